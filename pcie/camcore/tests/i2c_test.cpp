// I2C access through the real path: the FPGA master core's bus segments as sim/pcie saw them,
// missing acknowledges, the device probe, the sensor module and the I2C interface manager.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "camcore/i2c.h"
#include "camcore/i2c_interface_manager.h"
#include "debug_capture.h"

namespace {

using boardtest::BoardTest;
using Bytes = std::vector<uint8_t>;

// Acknowledges everything and answers 0x5A, 0x5B, ... to reads.
class Recorder final : public sim::pcie::I2cSlave {
 public:
  bool Start(bool) override { return true; }
  bool Write(uint8_t) override { return true; }
  uint8_t Read(bool) override { return m_next++; }
  void Stop() override {}

 private:
  uint8_t m_next = 0x5A;
};

class I2c : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    camera->I2c().Attach(1, 0x50, std::make_shared<Recorder>());
  }
};

TEST_F(I2c, SubAddressTypesOnTheBus) {
  struct Case {
    int32_t reg;
    int type;
    Bytes sent;  // after the address byte
  } cases[] = {
      {-1, 0, {0xEE}},              // no sub-address at all
      {0x12, 0, {0x12, 0xEE}},      // type 0 with a register: one byte
      {0x12, 1, {0x12, 0xEE}},
      {0x1234, 2, {0x12, 0x34, 0xEE}},
      {0x1234, 1, {0x34, 0xEE}},    // one byte: the low one
      {0x12, 3, {0x12, 0xEE}},      // behaves as one byte
  };
  for (const Case& c : cases) {
    camera->I2c().ClearSegments();
    const uint8_t data = 0xEE;
    EXPECT_EQ(safe_oim_i2c_write(1, 0x50, c.reg, c.type, 1, &data), 0) << c.reg << " type " << c.type;
    const auto segments = Segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].address, 0x50);
    EXPECT_EQ(segments[0].written, c.sent) << c.reg << " type " << c.type;
  }
}

TEST_F(I2c, ReadSendsTheRegisterThenReadsWithARepeatedStart) {
  uint8_t buffer[3] = {};
  ASSERT_EQ(safe_oim_i2c_read(1, 0x50, 0x1234, 2, 3, buffer), 0);
  EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x5A, 0x5B, 0x5C}));
  const auto segments = Segments();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].written, (Bytes{0x12, 0x34}));
  EXPECT_EQ(segments[1].address, 0x51);
  EXPECT_EQ(segments[1].read.size(), 3u);
  EXPECT_EQ(segments[1].sclHz, 100000u);
  EXPECT_TRUE(camera->Faults().empty());
}

TEST_F(I2c, MissingAcknowledgeAndUnmappedCore) {
  uint8_t buffer[4] = {1, 2, 3, 4};
  camera->Registers().ClearLog();
  EXPECT_EQ(safe_oim_i2c_read(1, 0x60, 0, 1, 4, buffer), -1);
  EXPECT_EQ(safe_oim_i2c_write(0, 0x60, 5, 1, 4, buffer), -1);
  for (const auto& s : Segments()) {
    EXPECT_FALSE(s.acknowledged);
    EXPECT_LE(s.written.size(), 1u) << "only the closing stop's byte follows an address nobody acknowledged";
  }
  // Each refused address is closed with stop + write (0x50).
  std::vector<uint32_t> commands;
  for (auto& w : camera->Registers().WriteLog())
    if (w.first == sim::pcie::kRegI2cCommand) commands.push_back(w.second);
  EXPECT_EQ(commands, (std::vector<uint32_t>{0x90, 0x50, 0x90, 0x50}));
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
  // Every failed transfer ended with a stop: the core saw no data outside a transfer.
  EXPECT_TRUE(camera->Faults().empty());
  fpgauio_cleanup();
  EXPECT_EQ(safe_oim_i2c_read(1, 0x50, 0, 1, 1, buffer), -2);
  EXPECT_EQ(oim_i2c_init(0, 0), -2);
}

// A master core that never leaves its busy state: the wait has a bound and the transfer fails.
TEST_F(I2c, StuckCoreFailsTheTransfer) {
  camera->Registers().ScriptReads(sim::pcie::kRegI2cStatus, std::vector<uint32_t>(1000, sim::pcie::kI2cStatusBusy));
  uint8_t byte = 0;
  EXPECT_EQ(safe_oim_i2c_read(1, 0x50, 0, 1, 1, &byte), -1);
  EXPECT_EQ(safe_oim_i2c_read(1, 0x50, 0, 1, 1, &byte), 0) << "the next transfer works again";
  EXPECT_EQ(byte, 0x5A);
}

TEST_F(I2c, ProbeFindsTheBoardDevicesOnce) {
  camera->I2c().Detach(0, 0xA4);
  camera->I2c().Attach(0, 0xAE, std::make_shared<Recorder>());  // the sensor board's third choice
  camera->I2c().Detach(0, 0x34);
  pcietest::DebugCapture debug;
  I2cDeviceEntry entry;
  ASSERT_EQ(GetI2cDevice(I2C_MBD_EPR_BOOT, &entry), 0);
  EXPECT_EQ(entry.address, 0xA0u);
  EXPECT_EQ(entry.size, 256u);
  EXPECT_STREQ(entry.name, "I2C_MBD_EPR_BOOT");
  GetI2cDevice(I2C_MBD_EPR_BOOT_REG, &entry);
  EXPECT_EQ(entry.address, 0x30u);
  GetI2cDevice(I2C_MBD_EPR_SENSORDATA, &entry);
  EXPECT_EQ(entry.address, 0xAEu);
  EXPECT_FALSE(IsI2cDevicePresent(I2C_MBD_EPR_SENSOR_REG));
  const std::string text = debug.text();
  const std::string missing = "Error * GetI2cDevice, I2C_MBD_EPR_SENSOR_REG(5) not found\r\n";
  EXPECT_NE(text.find(missing), std::string::npos) << text;
  EXPECT_EQ(text.find(missing), text.rfind(missing)) << "logged once";
  // Later lookups do not probe again.
  const size_t segments = Segments().size();
  camera->I2c().Attach(0, 0x34, std::make_shared<Recorder>());
  EXPECT_FALSE(IsI2cDevicePresent(I2C_MBD_EPR_SENSOR_REG));
  EXPECT_EQ(Segments().size(), segments);
}

TEST_F(I2c, UnknownIdAddressesBusAndAddressDirectly) {
  I2cDeviceEntry entry;
  GetI2cDevice(0x00A20001, &entry);
  EXPECT_EQ(entry.id, -1);
  EXPECT_STREQ(entry.name, "I2C_UNKNOWN");
  EXPECT_EQ(entry.bus, 1u);
  EXPECT_EQ(entry.address, 0xA2u);
  EXPECT_EQ(entry.size, 0u);
}

TEST_F(I2c, RawAccessStaysOutOfTheIdentityRecord) {
  struct Case {
    uint32_t bus, address;
    int32_t reg;
    int count;
    bool refused;
  } cases[] = {
      {0, 0xA0, 0, 1, true},    {0, 0xA0, 187, 1, true},  {0, 0xA0, 188, 4, true},  // shares a page
      {0, 0xA0, 192, 8, false}, {0, 0xA0, 250, 8, true},                           // wraps to byte 0
      {0, 0xA0, -1, 1, true},   {0, 0xA1, 0, 1, true},    {1, 0xA0, 0, 1, false},
      {0, 0xA4, 0, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(I2cReachesProtectedArea(c.bus, c.address, c.reg, c.count), c.refused)
        << c.bus << " 0x" << std::hex << c.address << " " << std::dec << c.reg << "+" << c.count;
}

TEST_F(I2c, SensorModuleSelection) {
  uint8_t buffer[2] = {};
  EXPECT_EQ(sensori2c_read(0x50, 0, 1, buffer), -1);
  EXPECT_EQ(sensorI2cIoExpanderWrite(0x50, 0, buffer, 1), -1);
  EXPECT_EQ(setSensorI2CModul(2), -1);
  EXPECT_EQ(sensori2c_write(0x50, 0, 1, buffer), -1);
  EXPECT_TRUE(Segments().empty()) << "no module, no bus traffic";

  ASSERT_EQ(setSensorI2CModul(1), 0);
  EXPECT_EQ(sensori2c_write(0x50, 0x1234, 1, buffer), 0);
  EXPECT_EQ(sensori2c_write(0x50, 0xFF, 1, buffer), 0);
  EXPECT_EQ(sensorI2cIoExpanderWrite(0x50, 0x100, buffer, 1), 0);
  const auto segments = Segments();
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].written, (Bytes{0x12, 0x34, 0}));
  EXPECT_EQ(segments[1].written, (Bytes{0xFF, 0}));
  EXPECT_EQ(segments[2].written, (Bytes{0x01, 0x00, 0}));
  unsetSensorI2CModul();
  EXPECT_EQ(sensori2c_read(0x50, 0, 1, buffer), -1);
}

// Transfers and speed changes of three threads on the two buses never interleave on the one
// master core.
TEST_F(I2c, TheBusesShareOneLock) {
  camera->I2c().Attach(0, 0x52, std::make_shared<Recorder>());
  auto worker = [](uint32_t bus, uint32_t address) {
    uint8_t data[4] = {1, 2, 3, 4};
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(safe_oim_i2c_write(bus, address, 7, 1, 4, data), 0);
      EXPECT_EQ(safe_oim_i2c_read(bus, address, 7, 1, 4, data), 0);
    }
  };
  std::thread a(worker, 0, 0x52), b(worker, 1, 0x50);
  // A speed change of bus 1 reprograms the core as well.
  std::thread c([] {
    for (int i = 0; i < 40; ++i) EXPECT_EQ(I2cCustomConfig(i % 2 ? 400 : 100), 0u);
  });
  a.join();
  b.join();
  c.join();
  EXPECT_TRUE(camera->Faults().empty());
  for (const auto& s : Segments()) EXPECT_TRUE(s.acknowledged) << "bus " << s.bus << " 0x" << std::hex << int(s.address);
}

// The interface manager on its two segments' memory, as the register map hands them over.
class I2cInterface : public I2c {
 protected:
  void SetUp() override {
    I2c::SetUp();
    ASSERT_EQ(I2cInterfaceManagerInitialize(commonRw.data(), zoW.data(), 0x100, nullptr), 0);
  }
  uint32_t& Reg(uint32_t address) {
    if (address >= I2C_IF_ZO_W_SEGMENT) return *reinterpret_cast<uint32_t*>(&zoW[address - I2C_IF_ZO_W_SEGMENT]);
    return *reinterpret_cast<uint32_t*>(&commonRw[address - I2C_IF_COMMON_RW_SEGMENT]);
  }
  uint8_t* Buffer() { return &commonRw[I2C_IF_BUFFER - I2C_IF_COMMON_RW_SEGMENT]; }
  uint32_t Write(uint32_t address, uint32_t value) {
    Reg(address) = value;
    return I2cInterfaceManagerUpdate(address, 4, I2C_IF_ACCESS_WRITE);
  }
  std::vector<uint8_t> commonRw = std::vector<uint8_t>(0x200);
  std::vector<uint8_t> zoW = std::vector<uint8_t>(0x100);
};

TEST_F(I2cInterface, DefaultsAfterInitialize) {
  EXPECT_EQ(Reg(I2C_IF_ENABLE), 1u);
  EXPECT_EQ(Reg(I2C_IF_SPEED), 100u);
  EXPECT_EQ(Reg(I2C_IF_DEVICE_ADDRESS), 2u);
  EXPECT_EQ(Reg(I2C_IF_BYTES_TO_READ), 0u);
}

TEST_F(I2cInterface, ReadWriteCommandsAndTheirBounds) {
  struct Case {
    uint32_t command, count, value;
    uint32_t status;
    size_t segments;
  } cases[] = {
      {I2C_IF_WRITE, 33, 0, 0x8002, 0},
      {I2C_IF_READ, 33, 0, 0x8002, 0},  // reads are bounded like writes
      {I2C_IF_WRITE, 2, 1, 0, 0},       // a value other than 0 does nothing
      {I2C_IF_READ, 2, 7, 0, 0},
      {I2C_IF_WRITE, 32, 0, 0, 1},
      {I2C_IF_READ, 32, 0, 0, 2},
  };
  Reg(I2C_IF_DEVICE_ADDRESS) = 0x50;
  Reg(I2C_IF_SUB_ADDRESS) = 0x10;
  for (const Case& c : cases) {
    camera->I2c().ClearSegments();
    Reg(c.command == I2C_IF_WRITE ? I2C_IF_BYTES_TO_WRITE : I2C_IF_BYTES_TO_READ) = c.count;
    EXPECT_EQ(Write(c.command, c.value), c.status) << std::hex << c.command << " " << std::dec << c.count;
    EXPECT_EQ(Reg(c.command), 0xFFFFFFFFu);
    EXPECT_EQ(Segments().size(), c.segments) << std::hex << c.command << " " << std::dec << c.count;
  }
}

TEST_F(I2cInterface, ReadClearsTheRestOfTheBufferAndFailuresAreErrors) {
  Reg(I2C_IF_DEVICE_ADDRESS) = 0x50;
  Reg(I2C_IF_SUB_ADDRESS) = 0xFFFFFFFF;  // none
  memset(Buffer(), 0x77, 32);
  Reg(I2C_IF_BYTES_TO_READ) = 3;
  EXPECT_EQ(Write(I2C_IF_READ, 0), 0u);
  EXPECT_EQ(Bytes(Buffer(), Buffer() + 4), (Bytes{0x5A, 0x5B, 0x5C, 0}));
  for (int i = 3; i < 32; ++i) EXPECT_EQ(Buffer()[i], 0) << i;
  ASSERT_EQ(Segments().size(), 1u) << "no sub-address: the read address alone";
  EXPECT_EQ(Segments()[0].address, 0x51);

  Reg(I2C_IF_DEVICE_ADDRESS) = 0x60;  // nobody there
  EXPECT_EQ(Write(I2C_IF_READ, 0), 0x8FFFu);
  Reg(I2C_IF_BYTES_TO_WRITE) = 1;
  EXPECT_EQ(Write(I2C_IF_WRITE, 0), 0x8FFFu);
}

TEST_F(I2cInterface, SpeedProgramsBusOne) {
  EXPECT_EQ(Write(I2C_IF_SPEED, 400), 0u);
  Reg(I2C_IF_DEVICE_ADDRESS) = 0x50;
  Reg(I2C_IF_BYTES_TO_WRITE) = 1;
  EXPECT_EQ(Write(I2C_IF_WRITE, 0), 0u);
  ASSERT_FALSE(Segments().empty());
  // The prescaler rounds up: never above the speed asked for.
  EXPECT_LE(Segments().back().sclHz, 400000u);
  EXPECT_GT(Segments().back().sclHz, 380000u);
  EXPECT_TRUE(camera->Faults().empty());
  // Bus 0 keeps its own speed.
  uint8_t byte = 0;
  camera->I2c().ClearSegments();
  EXPECT_EQ(safe_oim_i2c_read(0, 0xA0, 0, 1, 1, &byte), 0);
  EXPECT_EQ(Segments().back().sclHz, 100000u);
}

}  // namespace

namespace {

// The prescaler as the core's registers take it: input clock / (5 x SCL), low and high byte.
TEST_F(I2c, PrescalerBytes) {
  struct Case {
    uint32_t sclHz;
    uint32_t low, high;
  };
  const Case cases[] = {{0, 0xFA, 0x00}, {100000, 0xFA, 0x00}, {400000, 0x3F, 0x00}, {1000, 0xA8, 0x61},
                        {100, 0xFF, 0xFF}};  // slower than the register reaches: its slowest
  for (const Case& c : cases) {
    camera->Registers().ClearLog();
    ASSERT_EQ(oim_i2c_init(1, c.sclHz), 0);
    std::vector<std::pair<uint64_t, uint32_t>> prescale;
    for (auto& w : camera->Registers().WriteLog())
      if (w.first == sim::pcie::kRegI2cPrescaleLow || w.first == sim::pcie::kRegI2cPrescaleHigh) prescale.push_back(w);
    EXPECT_EQ(prescale, (std::vector<std::pair<uint64_t, uint32_t>>{{sim::pcie::kRegI2cPrescaleLow, c.low},
                                                                    {sim::pcie::kRegI2cPrescaleHigh, c.high}}))
        << c.sclHz;
  }
}

// A missing acknowledge on the last byte still ends the transfer with a stop.
class Refuser final : public sim::pcie::I2cSlave {
 public:
  bool Start(bool) override { return true; }
  bool Write(uint8_t) override { return ++m_bytes < 3; }
  uint8_t Read(bool) override { return 0; }
  void Stop() override { ++stops; }
  int stops = 0;

 private:
  int m_bytes = 0;
};

TEST_F(I2c, MissingAcknowledgeOnTheLastByteStops) {
  auto refuser = std::make_shared<Refuser>();
  camera->I2c().Attach(1, 0x70, refuser);
  const uint8_t data[2] = {1, 2};
  EXPECT_EQ(oim_i2c_write(1, 0x70, 0x10, 2, data), -1);
  EXPECT_EQ(refuser->stops, 1);
  EXPECT_EQ(oim_i2c_write(1, 0x50, 0x10, 0, data), 0) << "the next transfer starts cleanly";
  EXPECT_TRUE(camera->Faults().empty());
}

}  // namespace

namespace {

TEST_F(I2c, WithoutTheRegisterBlockNothingMoves) {
  const uint32_t saved = baseaddresses;
  baseaddresses = I2C_CORE_ABSENT;
  camera->Registers().ClearLog();
  uint8_t byte = 0;
  EXPECT_EQ(oim_i2c_init(1, 0), -2);
  EXPECT_EQ(oim_i2c_read(1, 0x50, 0, 1, &byte), -2);
  EXPECT_EQ(oim_i2c_write(1, 0x50, 0, 1, &byte), -2);
  EXPECT_TRUE(camera->Registers().WriteLog().empty());
  baseaddresses = saved;
  EXPECT_EQ(oim_i2c_read(1, 0x50, 0, 1, &byte), 0);
}

}  // namespace
