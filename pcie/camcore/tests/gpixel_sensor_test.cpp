// The GPixel sensor driver on the simulated GPixel sensor behind the simulated camera's sensor SPI
// master, reached through the host port and pcikmd.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camcore/gpixel_sensor.h"
#include "camcore/imx_common.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/spi_simple.h"
#include "sensor_core_fixture.h"

// Each call puts sctrl_multi_io_write back as the controller's register write function before
// handing out the global controller, so a function installed earlier does not carry over.
void* sensortest::SensorControllerForTests() {
  sctrl_multi_set_reg_write_functions(&g_sensorCtrl20, sctrl_multi_io_write, 0);
  return &g_sensorCtrl20;
}

namespace {

using Bytes = std::vector<uint8_t>;
using sim::pcie::GpixelRegisterWrite;

}  // namespace

namespace sim::pcie {
// It has to live in the namespace of GpixelRegisterWrite: std::vector's own comparison finds it
// there by argument-dependent lookup, and the EXPECT_EQ checks on whole write lists depend on
// that.
static bool operator==(const GpixelRegisterWrite& a, const GpixelRegisterWrite& b) {
  return a.address == b.address && a.bytes == b.bytes;
}
}  // namespace sim::pcie

namespace {

// Two views of the same traffic: Frames() gives what went over the SPI wire, bit counts included,
// and SensorWrites() what the simulated sensor made of it. A refused access must show up in
// neither.
class GpixelTest : public sensortest::SensorCoreTest {
 protected:
  // The base class goes first because the camera is used here. The SPI master needs its write
  // function, and the sensor has to be attached, before a test sends its first frame.
  void SetUp() override {
    SensorCoreTest::SetUp();
    g_pSensorCtrlStruct->commonSegment = common;
    ASSERT_EQ(spi_simple_init(&g_spiSimple0), 0);
    spi_simple_set_reg_write_functions(&g_spiSimple0, spi_simple_io_write, 0);
    sensor = camera->AttachGpixelSensor("GMAX3265");
    ASSERT_EQ(GPixelInitRegisterAccess(1, 8), 0);
    // Discards whatever the setup sent, so a test's first Frames() holds its own commands alone.
    Frames();
  }
  void TearDown() override {
    // The loader is global. Without this, TestTables would still be installed for the tests that
    // run afterwards.
    SensorOverwriteInitValueLoader(SensorDefaultInitValueLoader);
    SensorCoreTest::TearDown();
  }
  // The sensor SPI master's commands since the last call.
  std::vector<sim::pcie::SensorSpiCommand> Frames() {
    auto all = camera->SensorSpi().Commands();
    // The master's log is never cleared here; seen marks how far it has been read, and the next
    // call starts from there.
    std::vector<sim::pcie::SensorSpiCommand> fresh(all.begin() + static_cast<long>(seen), all.end());
    seen = all.size();
    return fresh;
  }
  std::vector<GpixelRegisterWrite> SensorWrites() {
    auto w = sensor->Writes();
    // Unlike the command log, the sensor's list is emptied, so two checks in a row each see just
    // the writes made between them.
    sensor->ClearWrites();
    return w;
  }
  uint8_t common[1844] = {};
  size_t seen = 0;
  std::shared_ptr<sim::pcie::GpixelSensor> sensor;
};

TEST_F(GpixelTest, WriteFrameIsSeventeenBitsMostSignificantFirst) {
  ASSERT_EQ(GPixelRegisterWrite(GPixelRegDesc(0x12, 0, 8), 0xAB), 0);
  auto frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bits, 17u);
  // 1, 00010010, 10101011 on the wire; the master sends bit 0 of each byte first.
  const char* wire = "10001001010101011";
  for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ((frames[0].data >> i) & 1, uint64_t(wire[i] - '0')) << "bit " << i;
  // Wire bit i is bit i of data. The first eight wire bits 10001001 therefore read back as 0x91,
  // the next eight 01010101 as 0xAA, and the seventeenth as 0x01.
  EXPECT_EQ(frames[0].data, 0x01AA91u);
  EXPECT_EQ(SensorWrites(), (std::vector<GpixelRegisterWrite>{{0x12, {0xAB}}}));
  EXPECT_EQ(sensor->Register(0x12), 0xAB);
  EXPECT_TRUE(sensor->Faults().empty());
}

// In the case comments s is the field's first bit plus its width, which decides how many bytes
// travel. A write takes 1 + 8 address bits + the data bits, and a read one bit more: 17 and 18 for
// one byte, 25 and 26 for two.
TEST_F(GpixelTest, FieldsMoveTheirBytesAndReadsComeBackRaw) {
  struct Case {
    int32_t setting;
    uint32_t descriptor, value;
    uint32_t writeBits, readBits;
    Bytes sent;
  };
  const Case cases[] = {
      {1, GPixelRegDesc(0x40, 4, 4), 0xA, 17, 18, {0xA0}},             // s = 8: one byte
      {1, GPixelRegDesc(0x40, 5, 4), 0xF, 25, 26, {0xE0, 0x01}},       // s = 9: two bytes
      {1, GPixelRegDesc(0x40, 0, 24), 0x123456, 33, 34, {0x56, 0x34, 0x12}},
      {2, GPixelRegDesc(0x40, 0, 8), 0x5A, 25, 26, {0x5A, 0x00}},      // setting 2: (8 + 15) / 8 bytes
  };
  for (const Case& c : cases) {
    ASSERT_EQ(GPixelInitRegisterAccess(c.setting, 8), 0);
    ASSERT_EQ(GPixelRegisterWrite(c.descriptor, c.value), 0);
    uint32_t raw = 0;
    ASSERT_EQ(GPixelRegisterRead(c.descriptor, &raw), 0);
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bits, c.writeBits) << std::hex << c.descriptor;
    EXPECT_EQ(frames[1].bits, c.readBits) << std::hex << c.descriptor;
    auto writes = SensorWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].address, 0x40);
    EXPECT_EQ(writes[0].bytes, c.sent) << std::hex << c.descriptor;
    uint32_t expected = 0;
    // The byte at the lowest address is the low one. The field at bit 5 with value 0xF is sent as
    // 0xF << 5 = 0x1E0, so bytes E0 01, and must read back as 0x1E0, not as 0xF.
    for (size_t k = 0; k < c.sent.size(); ++k) expected |= uint32_t{c.sent[k]} << (8 * k);
    EXPECT_EQ(raw, expected) << "the raw bytes, neither shifted nor masked";
  }
  EXPECT_TRUE(sensor->Faults().empty());
}

TEST_F(GpixelTest, AddressWidthsOfTheFrames) {
  struct Case {
    int32_t addressBits;
    uint32_t descriptor;
    uint32_t writeBits, readBits;
  };
  // The simulated sensor takes 8-bit addresses; the other widths are checked on the wire.
  const Case cases[] = {{7, GPixelRegDesc(0x55, 0, 8), 16, 17}, {15, GPixelRegDesc(0x2A55, 0, 8), 24, 25}};
  // The frame lengths follow 1 + address + 8: 16 bits for a 7-bit address and 24 for a 15-bit one,
  // plus one for the read. The value read is not compared, since the simulated sensor does not
  // take these widths.
  for (const Case& c : cases) {
    ASSERT_EQ(GPixelInitRegisterAccess(1, c.addressBits), 0);
    ASSERT_EQ(GPixelRegisterWrite(c.descriptor, 0xC3), 0);
    uint32_t raw = 0;
    ASSERT_EQ(GPixelRegisterRead(c.descriptor, &raw), 0);
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bits, c.writeBits);
    EXPECT_EQ(frames[1].bits, c.readBits);
    // Write: 1, the address, then 0xC3, all most significant bit first.
    const uint32_t a = static_cast<uint32_t>(c.addressBits);
    const uint32_t address = c.addressBits == 7 ? 0x55 : 0x2A55;
    auto bit = [&](uint32_t i) { return uint32_t((frames[0].data >> i) & 1); };
    EXPECT_EQ(bit(0), 1u);
    uint32_t got = 0, data = 0;
    // Shifting left while walking forward along the wire restores a number sent most significant
    // bit first.
    for (uint32_t i = 0; i < a; ++i) got = got << 1 | bit(1 + i);
    for (uint32_t i = 0; i < 8; ++i) data = data << 1 | bit(1 + a + i);
    EXPECT_EQ(got, address) << c.addressBits;
    EXPECT_EQ(data, 0xC3u) << c.addressBits;
    EXPECT_EQ((frames[1].data & 1), 0u) << "a read starts with 0";
  }
  // An address width without a write frame: reads send one bit before the data, writes nothing.
  ASSERT_EQ(GPixelInitRegisterAccess(1, 9), 0);
  EXPECT_EQ(GPixelRegisterWrite(GPixelRegDesc(0x12, 0, 8), 1), -1);
  uint32_t raw = 0;
  EXPECT_EQ(GPixelRegisterRead(GPixelRegDesc(0x12, 0, 8), &raw), 0);
  auto frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  // One leading bit and eight data bits, with no address between them. The read still reports
  // success.
  EXPECT_EQ(frames[0].bits, 9u);
}

TEST_F(GpixelTest, InvalidDescriptorsSendNothing) {
  uint32_t raw = 7;
  struct Case {
    int32_t setting;
    uint32_t descriptor;
  };
  const Case cases[] = {
      {1, GPixelRegDesc(0x10, 1, 24)},   // s = 25
      {1, GPixelRegDesc(0x10, 0, 0)},    // no bits
      {2, GPixelRegDesc(0x10, 8, 9)},    // s = 17 with 16-bit registers
      {3, GPixelRegDesc(0x10, 0, 8)},    // no such register width
  };
  for (const Case& c : cases) {
    // Setting 3 is accepted here; the refusal comes with the accesses that follow.
    ASSERT_EQ(GPixelInitRegisterAccess(c.setting, 8), 0);
    EXPECT_EQ(GPixelRegisterWrite(c.descriptor, 1), -1) << std::hex << c.descriptor;
    EXPECT_EQ(GPixelRegisterRead(c.descriptor, &raw), -1) << std::hex << c.descriptor;
    EXPECT_EQ(GPixelRegisterReadModifyWrite(c.descriptor, 1), -1) << std::hex << c.descriptor;
  }
  ASSERT_EQ(GPixelInitRegisterAccess(1, 8), 0);
  EXPECT_EQ(GPixelRegisterRead(GPixelRegDesc(0x10, 0, 8), nullptr), -1);
  // Checked once after all cases, this also shows that GPixelInitRegisterAccess itself sends no
  // frame.
  EXPECT_TRUE(Frames().empty());
  // A refused read leaves the caller's variable as it was.
  EXPECT_EQ(raw, 7u);
}

TEST_F(GpixelTest, ReadModifyWriteTouchesOnlyItsField) {
  sensor->SetRegister(0xD0, 0x3C);
  sensor->SetRegister(0xD1, 0x81);
  // Bits 4-7 of 0xD0 := 4: the low nibble stays.
  ASSERT_EQ(GPixelRegisterReadModifyWrite(GPixelRegDesc(0xD0, 4, 4), 4), 0);
  EXPECT_EQ(SensorWrites(), (std::vector<GpixelRegisterWrite>{{0xD0, {0x4C}}}));
  // The value a field already holds: one read, no write frame.
  Frames();
  ASSERT_EQ(GPixelRegisterReadModifyWrite(GPixelRegDesc(0xD0, 4, 4), 4), 0);
  auto frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bits, 18u) << "only the read";
  EXPECT_TRUE(SensorWrites().empty());
  // A field across two registers rewrites both bytes; a value wider than the field stays in it.
  ASSERT_EQ(GPixelRegisterReadModifyWrite(GPixelRegDesc(0xD0, 6, 4), 0xFF), 0);
  EXPECT_EQ(SensorWrites(), (std::vector<GpixelRegisterWrite>{{0xD0, {0xCC, 0x83}}}));
  // A failed read writes nothing.
  g_spiSimple0.head.name = "/dev/gone";
  EXPECT_EQ(GPixelInitRegisterAccess(1, 8), -1);
  // The name is valid again before the access, so the -1 below comes from the failed
  // initialization: access stays unusable until GPixelInitRegisterAccess succeeds again.
  g_spiSimple0.head.name = "/dev/spi_simple_0";
  EXPECT_EQ(GPixelRegisterReadModifyWrite(GPixelRegDesc(0xD0, 0, 4), 1), -1);
  EXPECT_TRUE(SensorWrites().empty());
}

TEST_F(GpixelTest, ChipIdIsReadOnly) {
  uint32_t id = 0;
  ASSERT_EQ(GPixelRegisterRead(GPixelRegDesc(0xFE, 0, 16), &id), 0);
  EXPECT_EQ(id, 0x3265u);
  // The write returns 0 although the sensor ignores it: the result tells that the frame was sent,
  // not that the register changed. Had it taken effect, the next read would give 0x3200.
  ASSERT_EQ(GPixelRegisterWrite(GPixelRegDesc(0xFE, 0, 8), 0), 0);
  ASSERT_EQ(GPixelRegisterRead(GPixelRegDesc(0xFE, 0, 16), &id), 0);
  EXPECT_EQ(id, 0x3265u);
}

// The two rows for 0x11 fill its low and high nibble separately. The {1, 0} and {0, 0} rows are
// markers and cause no write.
const GPixelRegisterInitValue kCommon[] = {
    {GPixelRegDesc(0x10, 0, 8), 0x11}, {GPixelRegDesc(0x11, 0, 4), 0x2}, {GPixelRegDesc(0x11, 4, 4), 0x3}, {1, 0}, {0, 0}};
const GPixelRegisterInitValue k8Bit[] = {{GPixelRegDesc(0x20, 0, 8), 0x08}, {0, 0}};
// The row for 0x21 stands behind the marker with a nonzero value, so playing it by mistake would
// show up as an extra write.
const GPixelRegisterInitValue k10Bit[] = {{GPixelRegDesc(0x20, 0, 8), 0x0A}, {1, 0}, {GPixelRegDesc(0x21, 0, 8), 1}, {0, 0}};
const GPixelRegisterInitValue k12Bit[] = {{GPixelRegDesc(0x20, 0, 8), 0x0C}, {0, 0}};

TEST_F(GpixelTest, InitializationLoopFollowsTheBitDepth) {
  struct Case {
    int32_t bitDepth;
    std::vector<GpixelRegisterWrite> tail;  // after the common part
  };
  const Case cases[] = {
      {8, {{0x20, {0x08}}}},
      {10, {{0x20, {0x0A}}}},  // a marker inside the bit-depth table ends the walk
      {12, {{0x20, {0x0C}}}},
      {14, {}},
  };
  for (const Case& c : cases) {
    // A field that already holds its value is not written again. Without zeroing, the second round
    // would find 0x11 in 0x10 and the expected writes would be missing.
    for (uint16_t a : {0x10, 0x11, 0x20, 0x21}) sensor->SetRegister(a, 0);
    EXPECT_EQ(GPixelRegisterInitializationLoop(kCommon, k8Bit, k10Bit, k12Bit, c.bitDepth), 0);
    // 0x11 appears twice: first 0x02, then 0x3 << 4 with the low nibble kept, 0x32.
    std::vector<GpixelRegisterWrite> expected = {{0x10, {0x11}}, {0x11, {0x02}}, {0x11, {0x32}}};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(SensorWrites(), expected) << c.bitDepth;
  }
  // The result is the last write's.
  const GPixelRegisterInitValue bad[] = {{GPixelRegDesc(0x10, 0, 8), 1}, {GPixelRegDesc(0x10, 20, 8), 1}, {0, 0}};
  EXPECT_EQ(GPixelRegisterInitializationLoop(bad, nullptr, nullptr, nullptr, 10), -1);
  EXPECT_EQ(GPixelRegisterInitializationLoop(nullptr, nullptr, nullptr, nullptr, 10), 0);
}

// Index 0 is the common table, 1 to 3 those for 8, 10 and 12 bits. The local array holds pointers
// to file-scope tables, so the returned one stays valid.
const void* TestTables(int32_t type, int32_t index) {
  if (type != 100) return nullptr;
  const void* tables[] = {kCommon, k8Bit, k10Bit, k12Bit};
  return index >= 0 && index < 4 ? tables[index] : nullptr;
}

TEST_F(GpixelTest, InitPlaysTheTablesBetweenTheResetSteps) {
  SensorOverwriteInitValueLoader(TestTables);
  // Bit 0 is set beforehand so that the last expected write, 0x03, proves that init adds bit 1 and
  // keeps the rest.
  sensor->SetRegister(0x00, 0x01);
  // Cleared first, so the 1 checked below must come from the init.
  p->registerAccessForDebugging = 0;
  ASSERT_EQ(GMAX3265Init(), 0);
  const std::vector<GpixelRegisterWrite> expected = {
      {0xD0, {0x40}}, {0x10, {0x11}}, {0x11, {0x02}}, {0x11, {0x32}}, {0x20, {0x0A}}, {0xD0, {0x00}}, {0x00, {0x03}}};
  EXPECT_EQ(SensorWrites(), expected);
  EXPECT_EQ(DoesSensorSupportRegisterAccessForDebugging(), 1);
  EXPECT_EQ(g_pSensorFunction[46], &GMAX3265Update);
  EXPECT_EQ(camera->SensorSpi().Config() & 0xFF, 4u) << "10 MHz from the 100 MHz input";
}

TEST_F(GpixelTest, ConfigPulsesThePinState) {
  Writes();
  ASSERT_EQ(GPixelCommonConfig(100), 0);
  // The two values differ in bit 4 alone: it goes low, then high, while the other bits hold.
  const sensortest::Trace expected = {{0x008, 0x47}, {0x008, 0x57}};
  EXPECT_EQ(Writes(), expected);
}

TEST_F(GpixelTest, DebugRegisterAccessThroughTheUpdateSlot) {
  SensorOverwriteInitValueLoader(TestTables);
  ASSERT_EQ(GMAX3265Init(), 0);
  SensorWrites();
  sensor->SetRegister(0x42, 0x5A);
  const int readsBefore = sensor->Reads();
  // A new descriptor makes the next update read, and a changed value makes it write. The update
  // returns -1 even when the read worked, so the outcome has to be taken from the value register.
  Set(common, imxregs::kCommonSensorRegister, static_cast<int32_t>(GPixelRegDesc(0x42, 4, 4)));
  EXPECT_EQ(sensorUpdate(), -1);
  EXPECT_EQ(Get(common, imxregs::kCommonSensorRegisterValue), 0x5A) << "the raw byte";
  EXPECT_EQ(sensorUpdate(), -1);
  EXPECT_EQ(sensor->Reads(), readsBefore + 1) << "the same descriptor twice reads once";
  EXPECT_TRUE(SensorWrites().empty());
  // A new value goes to the field.
  Set(common, imxregs::kCommonSensorRegisterValue, 0x3);
  sensorUpdate();
  EXPECT_EQ(SensorWrites(), (std::vector<GpixelRegisterWrite>{{0x42, {0x3A}}}));
  // A descriptor that cannot be read gives -1.
  Set(common, imxregs::kCommonSensorRegister, static_cast<int32_t>(GPixelRegDesc(0x42, 20, 8)));
  sensorUpdate();
  EXPECT_EQ(Get(common, imxregs::kCommonSensorRegisterValue), -1);
  EXPECT_TRUE(SensorWrites().empty());
}

}  // namespace
