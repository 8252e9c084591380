// IMX register access, common control and frame timing on simulated IMX sensors behind the
// simulated camera's sensor SPI master and I2C bus, reached through the host port and pcikmd.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camcore/imx_common.h"
#include "camcore/imx_register_access.h"
#include "camcore/i2c.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/spi_simple.h"
#include "sensor_core_fixture.h"

// Binds the register writer before handing the controller out, so writes made through the returned
// object take the sctrl_multi_io_write path. The object is the global one; a caller borrows it and
// must not free it.
void* sensortest::SensorControllerForTests() {
  sctrl_multi_set_reg_write_functions(&g_sensorCtrl20, sctrl_multi_io_write, 0);
  return &g_sensorCtrl20;
}

namespace {

using sensortest::Trace;
using Bytes = std::vector<uint8_t>;

// Line length that HMax reports, in clocks. Tests change it to move the row time: 1000 clocks at a
// pixel clock of 74250 kHz last 13468 ns. SetUp puts 1000 back, because a global would otherwise
// carry one test's value into the next.
int32_t g_hmax = 1000;
int32_t HMax(intptr_t, intptr_t, intptr_t, intptr_t) { return g_hmax; }
int32_t Zero(intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }

// The two fields at 0x3000 share one byte: 5 in bits 0 to 2 and 2 in bits 3 to 6 give 5 | 2 << 3 =
// 0x15. The entry {1, 0} is the link to the table of the chosen bit depth, and {0, 0} ends the
// list.
const IMXRegisterInitValue kCommonTable[] = {
    {IMXRegDesc(0x3000, 0, 3), 5}, {IMXRegDesc(0x3000, 3, 4), 2}, {IMXRegDesc(0x3001, 0, 8), 0x10}, {1, 0}, {0, 0}};
// A 16-bit entry leaves as two bytes, low byte first: 0x34, then 0x12.
const IMXRegisterInitValue k10BitTable[] = {{IMXRegDesc(0x3010, 0, 16), 0x1234}, {0, 0}};
// Handler in the form of a sensor function slot; the bit depth arrives as the first argument. Only
// the 10-bit table is given, so a depth of 12 ends after the common entries.
int32_t InitStandardRegisters(intptr_t bitDepth, intptr_t, intptr_t, intptr_t) {
  return IMXRegisterInitializationLoop(kCommonTable, nullptr, k10BitTable, nullptr, static_cast<int32_t>(bitDepth));
}

// Joins the controller-side fixture with a simulated sensor. SetUp attaches no sensor, so a test
// that touches sensor registers must call Attach first, while tests of the controller's timing can
// do without one.
class ImxTest : public sensortest::SensorCoreTest {
 protected:
  void SetUp() override {
    SensorCoreTest::SetUp();
    // Backs the common segment with the fixture's own zeroed array, where the debug register tests
    // set and read their values. The pointer is valid only while this fixture lives.
    g_pSensorCtrlStruct->commonSegment = common;
    ASSERT_EQ(spi_simple_init(&g_spiSimple0), 0);
    spi_simple_set_reg_write_functions(&g_spiSimple0, spi_simple_io_write, 0);
    g_hmax = 1000;
    // These handlers stand in the slots by number. Tests that call IMXCommonInit store slot 13
    // again afterwards, so that HMax is in place whatever the init installs.
    g_pSensorFunction[13] = HMax;
    g_pSensorFunction[15] = Zero;
    g_pSensorFunction[47] = Zero;
    camera->Registers().ClearLog();
  }
  void TearDown() override {
    // Buffering is state of the register access and not of the fixture. A test that stops at a
    // failed ASSERT between switching it on and off would otherwise leave the next test's writes
    // held back.
    IMXRegisterBurst(0);
    SensorCoreTest::TearDown();
  }
  // A sensor of this model with the register access in its mode.
  void Attach(const char* model, int32_t type) {
    sensor = camera->AttachImxSensor(model);
    p->sensorInfo.type = static_cast<uint16_t>(type);
    // The access mode comes from the simulated model and not from the type number, so a test may
    // pass any type that suits the driver path it checks. Mode 0 means I2C; other values go to the
    // SPI access unchanged.
    const int mode = sensor->Model().spiMode;
    if (mode == 0) {
      ASSERT_EQ(setSensorI2CModul(sim::pcie::kSensorI2cBus), 0);
      // Selecting I2C is expected to answer -2 and not 0; the bus module must already be set up by
      // the call before it.
      ASSERT_EQ(IMXInitRegisterAccess(IMX_ACCESS_I2C), -2);
    } else {
      ASSERT_EQ(IMXInitRegisterAccess(mode), 0);
    }
    // Setting up the access may leave traffic behind. Clearing both logs here lets a test count
    // from zero, but the SPI command list is not cleared.
    sensor->ClearWrites();
    camera->Registers().ClearLog();
  }
  // The list keeps growing over repeated Attach calls, so callers remember its size first and
  // compare the difference.
  std::vector<sim::pcie::SensorSpiCommand> Spi() { return camera->SensorSpi().Commands(); }
  // Drains the list: a call returns only the writes since the previous call or the last Attach. A
  // second call in a row gives an empty list, so a test needing the writes twice must keep the
  // result.
  std::vector<sim::pcie::ImxRegisterWrite> SensorWrites() {
    auto w = sensor->Writes();
    sensor->ClearWrites();
    return w;
  }
  // Controller writes at one offset, in order.
  std::vector<uint32_t> CtrlWrites(const Trace& trace, uint32_t offset) {
    std::vector<uint32_t> out;
    for (auto& [at, value] : trace)
      if (at == offset) out.push_back(value);
    return out;
  }
  // Storage of the common segment. It starts as zeros in each test, since gtest builds a new
  // fixture object per test.
  uint8_t common[1844] = {};
  std::shared_ptr<sim::pcie::ImxSensor> sensor;
};

// On the IMX250 a write of 0x5A to 0x3000 is sent as 30 00 5A, and a read sets the top bit of the
// first byte: B0 00. The IMX183 puts a command byte in front, 81 for a write and 80 for a read,
// followed by 30 00 and the data.
TEST_F(ImxTest, SpiHeadersOfBothModes) {
  struct Case {
    const char* model;
    uint64_t read, write;  // the command bytes on the wire, first byte lowest
    uint32_t readBits, writeBits;
  };
  const Case cases[] = {
      {"IMX250", 0x0000B0, 0x5A0030, 24, 24},
      {"IMX183", 0x00003080, 0x5A003081, 32, 32},
  };
  for (const Case& c : cases) {
    Attach(c.model, 46);
    // The second model's commands are appended to the first one's, so indexes must count from
    // here.
    const size_t before = Spi().size();
    uint32_t value = 0;
    ASSERT_EQ(IMXRegisterWrite(IMXRegDesc(0x3000, 0, 8), 0x5A), 0);
    ASSERT_EQ(IMXRegisterRead(IMXRegDesc(0x3000, 0, 8), &value), 0);
    EXPECT_EQ(value, 0x5Au) << c.model;
    auto commands = Spi();
    ASSERT_EQ(commands.size(), before + 2);
    EXPECT_EQ(commands[before].bits, c.writeBits);
    EXPECT_EQ(commands[before].data, c.write) << c.model;
    EXPECT_EQ(commands[before + 1].bits, c.readBits);
    // The shift binds tighter than the mask. A 24-bit read keeps 0xFFFF, its two header bytes, and
    // a 32-bit read keeps 0xFFFFFF, its three; the final data byte of a read is left out of the
    // comparison.
    EXPECT_EQ(commands[before + 1].data & 0xFFFFFF >> (c.readBits == 24 ? 8 : 0), c.read) << c.model;
    EXPECT_TRUE(sensor->Faults().empty());
  }
}

// A descriptor holds the address in its upper 16 bits, then 8 bits of shift and 8 bits of length.
// The bytes sent are shift plus length rounded up: 0x30000409 is shift 4, length 9, so 13 bits and
// two bytes, and 0x1FF << 4 = 0x1FF0 goes out as F0 1F.
TEST_F(ImxTest, FieldsMoveTheirBytes) {
  Attach("IMX250", 46);
  // The upper bits start as ones to show that a plain write does not merge: the first case sends
  // 08 and not F8.
  sensor->SetRegister(0x3000, 0xF0);
  struct Case {
    uint32_t descriptor, value;
    Bytes sent;
  };
  const Case cases[] = {
      {0x30000301, 1, {0x08}},              // bit 3 alone, the other bits zero
      {0x3000000D, 0x1FFF, {0xFF, 0x1F}},   // 13 bits: two bytes
      {0x30000409, 0x1FF, {0xF0, 0x1F}},    // 9 bits at shift 4: two bytes
      {0x30000011, 0x1ABCD, {0xCD, 0xAB, 0x01}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(IMXRegisterWrite(c.descriptor, c.value), 0);
    auto writes = SensorWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].address, 0x3000);
    EXPECT_EQ(writes[0].bytes, c.sent) << std::hex << c.descriptor;
  }
  uint32_t value = 0;
  sensor->SetRegister(0x3000, 0xF9);
  // The descriptor names bit 3 alone, yet the result is neither shifted nor masked. A caller who
  // wants the field must extract it.
  ASSERT_EQ(IMXRegisterRead(0x30000301, &value), 0);
  EXPECT_EQ(value, 0xF9u) << "a read returns the whole byte";
}

TEST_F(ImxTest, ReadModifyWriteWritesOnlyChanges) {
  Attach("IMX250", 46);
  sensor->SetRegister(0x0439, 0x34);
  sensor->SetRegister(0x043A, 0xE2);
  // Both bytes take part: 0x0439 and 0x043A form 0xE234, and its 12 bits from bit 4 are 0xE23, the
  // value asked for.
  ASSERT_EQ(IMXRegisterReadModifyWriteUncached(0x0439040C, 0xE23), 0);  // equal: the read only
  EXPECT_TRUE(SensorWrites().empty());
  // The field is the high nibble of 0x34, so 5 replaces the 3 and the byte becomes 0x54.
  ASSERT_EQ(IMXRegisterReadModifyWriteUncached(0x04390404, 0x5), 0);
  auto writes = SensorWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, (Bytes{0x54})) << "one whole byte, the low nibble kept";

  // Starts with a value the sensor does not hold, so the 0x54 found afterwards must come from the
  // read.
  uint32_t cache = 0xAA;
  EXPECT_EQ(IMXRegisterReadModifyWriteCached(0x04390404, 3, &cache, IMX_CACHE_READ), 0);
  EXPECT_EQ(cache, 0x54u);
  EXPECT_TRUE(SensorWrites().empty()) << "mode 1 never writes";
  // The merge starts from the cached 0x54: 3 goes into the high nibble and gives 0x34. The
  // identical call after it finds 0x34 already cached and sends nothing.
  EXPECT_EQ(IMXRegisterReadModifyWriteCached(0x04390404, 3, &cache, IMX_CACHE_MERGE), 0);
  EXPECT_EQ(cache, 0x34u);
  EXPECT_EQ(IMXRegisterReadModifyWriteCached(0x04390404, 3, &cache, IMX_CACHE_MERGE), 0);
  EXPECT_EQ(SensorWrites().size(), 1u) << "the second merge changes nothing";
  // Unlike the merge, this mode writes even though the field already holds 3, and it loses the low
  // nibble: 0x34 becomes 0x30 in the cache and in the sensor.
  EXPECT_EQ(IMXRegisterReadModifyWriteCached(0x04390404, 3, &cache, IMX_CACHE_WRITE_THROUGH), 0);
  EXPECT_EQ(cache, 0x30u);
  writes = SensorWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, (Bytes{0x30})) << "write-through zeroes the other bits";
  EXPECT_EQ(IMXRegisterReadModifyWriteCached(0x04390404, 3, nullptr, IMX_CACHE_MERGE), -1);
  EXPECT_TRUE(Spi().empty() || SensorWrites().empty());
}

TEST_F(ImxTest, I2cAccessAndItsFailures) {
  Attach("IMX178", 65);
  EXPECT_EQ(camera->SensorSpi().Config(), 0u) << "the I2C mode leaves the SPI master unconfigured";
  uint32_t value = 0;
  ASSERT_EQ(IMXRegisterWrite(IMXRegDesc(0x3010, 0, 16), 0xBEEF), 0);
  ASSERT_EQ(IMXRegisterRead(IMXRegDesc(0x3010, 0, 16), &value), 0);
  EXPECT_EQ(value, 0xBEEFu);

  // A failed read writes nothing and reports the failure.
  sensor->SetRegister(0x3000, 0x07);
  // Drops the 0xBEEF write made above, which would otherwise make the check for an empty list
  // fail.
  sensor->ClearWrites();
  // Arms a single failure. One is enough to fail the read, so reads are not tried again as writes
  // are.
  sensor->FailI2c(1);
  EXPECT_EQ(IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x3000, 0, 3), 0), -1);
  EXPECT_TRUE(SensorWrites().empty());
  EXPECT_EQ(sensor->Register(0x3000), 0x07);
  uint32_t cache = 0;
  // The failure armed before was used up by the previous call, so this one needs its own.
  sensor->FailI2c(1);
  EXPECT_EQ(IMXRegisterReadModifyWriteCached(IMXRegDesc(0x3000, 0, 3), 0, &cache, IMX_CACHE_READ_MERGE), -1);
  EXPECT_TRUE(SensorWrites().empty());

  // A length the I2C path cannot assemble is an error; the caller's value stays.
  value = 0xFFFFFFFF;
  EXPECT_EQ(IMXRegisterRead(IMXRegDesc(0x3010, 0, 32), &value), -1);
  EXPECT_EQ(value, 0xFFFFFFFFu);

  // A write is tried again once.
  sensor->FailI2c(1);
  EXPECT_EQ(IMXRegisterWrite(IMXRegDesc(0x3011, 0, 8), 0x42), 0);
  EXPECT_EQ(sensor->Register(0x3011), 0x42);
  // Two failures use up the first try and its one repetition, so the error reaches the caller.
  sensor->FailI2c(2);
  EXPECT_NE(IMXRegisterWrite(IMXRegDesc(0x3011, 0, 8), 0x43), 0);
}

// A descriptor of no bytes (what the debug register access holds before the host sets one), of
// more bytes than the result holds or with a shift past its byte group fails without a transfer,
// in every access mode.
TEST_F(ImxTest, ReadsOfNoBytesOrTooManyStayOffTheBus) {
  struct Case {
    const char* model;
    int32_t type;
    uint32_t descriptor;
  };
  const Case cases[] = {
      {"IMX250", 46, 0},
      {"IMX250", 46, IMXRegDesc(0x3000, 0, 40)},
      {"IMX183", 71, 0},
      {"IMX183", 71, IMXRegDesc(0x3000, 4, 32)},
      {"IMX178", 65, 0},
      {"IMX178", 65, IMXRegDesc(0x3000, 0, 32)},
      {"IMX178", 65, IMXRegDesc(0x3000, 31, 255)},  // 36 bytes
      {"IMX250", 46, IMXRegDesc(0x3000, 32, 4)},     // would wrap to shift 0
      {"IMX178", 65, IMXRegDesc(0x3000, 36, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " " << std::hex << c.descriptor);
    Attach(c.model, c.type);
    const size_t commands = Spi().size();
    // Attaching an I2C sensor can put segments on the bus. Clearing them here means that anything
    // found after the read came from the read.
    camera->I2c().ClearSegments();
    // A value the failed read must leave alone; zero could not be told from a read that cleared
    // the result.
    uint32_t value = 0xFFFFFFFF;
    EXPECT_EQ(IMXRegisterRead(c.descriptor, &value), -1);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(Spi().size(), commands);
    EXPECT_TRUE(camera->I2c().Segments().empty());
    EXPECT_TRUE(sensor->Faults().empty());
  }
}

// The limit counts the whole byte group and not the field length: 24 bits at shift 4 span 28 bits,
// hence four bytes, and are refused. The check must come before either bus is used, so both logs
// are examined.
TEST_F(ImxTest, WritesOfMoreThanThreeBytesStayOffTheBus) {
  const struct {
    const char* model;
    int32_t type;
    uint32_t descriptor;
  } cases[] = {
      {"IMX250", 46, IMXRegDesc(0x3000, 0, 32)},
      {"IMX183", 71, IMXRegDesc(0x3000, 4, 24)},     // 28 bits: four bytes
      {"IMX178", 65, IMXRegDesc(0x3000, 31, 255)},  // 36 bytes
      {"IMX250", 46, IMXRegDesc(0x3000, 32, 4)},     // a shift past the byte group
      {"IMX178", 65, IMXRegDesc(0x3000, 255, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " " << std::hex << c.descriptor);
    Attach(c.model, c.type);
    const size_t commands = Spi().size();
    camera->I2c().ClearSegments();
    EXPECT_EQ(IMXRegisterWrite(c.descriptor, 0xFFFFFFFF), -1);
    EXPECT_EQ(Spi().size(), commands);
    EXPECT_TRUE(camera->I2c().Segments().empty());
    EXPECT_TRUE(sensor->Faults().empty());
  }
}

// Neighbouring entries of the same address must reach the sensor as one write of 0x15. Sent one by
// one, the second would zero the bits of the first, because a plain write does not keep the other
// bits.
TEST_F(ImxTest, InitTablesMergeFieldsOfOneAddress) {
  Attach("IMX250", 46);
  struct Case {
    int32_t bitDepth;
    std::vector<std::pair<uint16_t, Bytes>> writes;
  };
  const Case cases[] = {
      {10, {{0x3000, {0x15}}, {0x3001, {0x10}}, {0x3010, {0x34, 0x12}}}},
      {12, {{0x3000, {0x15}}, {0x3001, {0x10}}}},  // no 12-bit table: ends at the link
  };
  for (const Case& c : cases) {
    ASSERT_EQ(InitStandardRegisters(c.bitDepth, 0, 0, 0), 0);
    std::vector<std::pair<uint16_t, Bytes>> got;
    for (auto& w : SensorWrites()) got.emplace_back(w.address, w.bytes);
    EXPECT_EQ(got, c.writes) << c.bitDepth;
  }
}

TEST_F(ImxTest, BurstHoldsWritesUntilFlush) {
  Attach("IMX250", 46);
  ASSERT_EQ(IMXRegisterBurst(1), 0);
  for (uint16_t a = 0; a < 30; ++a) ASSERT_EQ(IMXRegisterWrite(IMXRegDesc(0x3100 + a, 0, 8), a), 0);
  // Some writes may already have left by now, so only fewer than 30 is required. Reading the list
  // also drains it.
  const size_t held = SensorWrites().size();
  EXPECT_LT(held, 30u) << "buffered writes do not go out one by one";
  ASSERT_EQ(IMXRegisterFlush(), 0);
  ASSERT_EQ(IMXRegisterBurst(0), 0);
  // Looks at the model's registers directly, so it proves that each value arrived and not merely
  // that a transfer took place.
  for (uint16_t a = 0; a < 30; ++a) EXPECT_EQ(sensor->Register(0x3100 + a), a);
  EXPECT_TRUE(camera->SensorSpi().Faults().empty());
}

// The standby register depends on the type. The IMX183 and IMX226 need two writes to address 0: 02
// then 00, and 06 then 04, where bit 1 is cleared only by the second and the IMX226 keeps bit 2
// set in both.
TEST_F(ImxTest, StandbyByType) {
  struct Case {
    const char* model;
    int32_t type;
    std::vector<std::pair<uint16_t, Bytes>> off;  // the writes of standby off
  };
  const Case cases[] = {
      {"IMX250", 46, {{0x0200, {0x00}}}},
      {"IMX178", 65, {{0x3000, {0x00}}}},
      {"IMX183", 71, {{0x0000, {0x02}}, {0x0000, {0x00}}}},
      {"IMX226", 70, {{0x0000, {0x06}}, {0x0000, {0x04}}}},
  };
  for (const Case& c : cases) {
    Attach(c.model, c.type);
    EXPECT_TRUE(sensor->InStandby()) << c.model;
    ASSERT_EQ(IMXCommonSetSensorStandbyMode(0), 0);
    EXPECT_FALSE(sensor->InStandby()) << c.model;
    std::vector<std::pair<uint16_t, Bytes>> got;
    for (auto& w : SensorWrites()) got.emplace_back(w.address, w.bytes);
    EXPECT_EQ(got, c.off) << c.model;
    ASSERT_EQ(IMXCommonResetSensorAndSetStandbyMode(), 0);
    EXPECT_TRUE(sensor->InStandby()) << c.model;
    EXPECT_EQ(g_imxPinFlags & 0x50, 0x50u) << "reset released, sync outputs off";
    if (c.type == 65) {
      // The I2C sensor sits at a fixed bus address. Both the driver's module and the simulated
      // device are removed before the next row attaches an SPI model.
      unsetSensorI2CModul();
      camera->I2c().Detach(sim::pcie::kSensorI2cBus, sim::pcie::kImxI2cAddress);
    }
  }
}

// Runs the whole clock change for several sensors and checks three results: the controller's
// interface setup, the initialised sensor and the user's settings, which must survive.
TEST_F(ImxTest, ClockChangeReinitialisesTheSensor) {
  struct Case {
    const char* model;
    int32_t type, bitDepth, lanes;
    int32_t pll;
    uint32_t config;
    // Zero bits mark the lanes in use: 4 lanes give 0xFFFFFFF0, 10 lanes 0xFFFFFC00.
    uint32_t laneMask;
    // Zero means that the width step serves as the lane count. The value is stored for every row,
    // so an earlier row's ten lanes cannot remain.
    int32_t dataLanes = 0;  // the driver's lane count where it differs from the width step
  };
  const Case cases[] = {
      {"IMX178", 65, 12, 4, 5, 6, 0xFFFFFFF0},
      {"IMX420", 63, 10, 8, 4, 8, 0xFFFFFF00},
      {"IMX250", 46, 8, 4, 6, 16, 0xFFFFFFF0},
      {"IMX178", 65, 10, 4, 4, 4, 0xFFFFFC00, 10},   // ten lanes in width steps of 4
      {"IMX226", 70, 10, 4, 4, 0x64, 0xFFFFFC00, 10},
  };
  for (const Case& c : cases) {
    Attach(c.model, c.type);
    ASSERT_EQ(IMXCommonInit(), 0);
    // Stored after IMXCommonInit, so that the clock change runs these handlers. Slot 19 supplies
    // the init tables and slot 32 the exposure.
    g_pSensorFunction[13] = HMax;
    g_pSensorFunction[19] = InitStandardRegisters;
    g_pSensorFunction[32] = IMXCommonSetExpose;
    p->bitDepth = c.bitDepth;
    p->widthIncrement = c.lanes;
    g_imxDataLanes = c.dataLanes;
    // Recognisable user settings; the checks at the end of the loop want the same numbers back
    // after the re-initialisation.
    p->sensorWidth = 2048, p->minHeight = 8, p->windowWidth = 640, p->windowHeight = 480;
    p->scaleH1 = 2;
    p->temporaryFrameRate = 3000;
    Set(acquisition, sensorregs::kAcExposureTime, 5000);
    // The result of a completed change is -1 here: the checks below still find the sensor
    // initialised and out of standby. It must not be read as a failure.
    EXPECT_EQ(IMXCommonSetClock(74250, 0, 0, 0), -1);
    EXPECT_EQ(p->pllSelect, c.pll) << c.model;
    const Trace trace = Writes();
    // The configuration is written twice, first with bit 31 set and then without it: for 6 that is
    // 0x80000006, then 6.
    EXPECT_EQ(CtrlWrites(trace, kImxCtrlInterface), (std::vector<uint32_t>{0x80000000u | c.config, c.config})) << c.model;
    EXPECT_EQ(IMXCommonGetSensorSpecificReg(), c.config);
    EXPECT_EQ(CtrlWrites(trace, kImxCtrlLaneMask), std::vector<uint32_t>{c.laneMask});
    EXPECT_EQ(CtrlWrites(trace, kImxCtrlClockChange), std::vector<uint32_t>{0});
    // The sensor: the merged init table, then out of standby; the user's setting back.
    EXPECT_EQ(sensor->Register(0x3001), 0x10) << c.model;
    if (c.bitDepth == 10) {
      EXPECT_EQ(sensor->Value(0x3010, 2), 0x1234u);
    }
    EXPECT_FALSE(sensor->InStandby()) << c.model;
    EXPECT_EQ(p->windowWidth, 640);
    EXPECT_EQ(p->windowHeight, 480);
    EXPECT_EQ(p->scaleH1, 2);
    EXPECT_EQ(p->temporaryFrameRate, 3000);
    EXPECT_EQ(p->exposureTime, 5000);
    EXPECT_EQ(p->updateFlags, 3);
    EXPECT_EQ(g_imxPinFlags & 0x90, 0x90u) << "reset released and the controller run";
    if (c.type == 65) {
      unsetSensorI2CModul();
      camera->I2c().Detach(sim::pcie::kSensorI2cBus, sim::pcie::kImxI2cAddress);
    }
  }
}

// Starting from 0x40, every listed type ends with bits 5 and 2 set, while the two lowest bits
// depend on the type. Type 63 also looks at the major revision: 2 gives 0x66, 3 gives 0x67. Type
// 97 is the one that loses bit 6.
TEST_F(ImxTest, ConfigChoosesTheInterfaceMode) {
  struct Case {
    int32_t type, major;
    uint32_t pins;
  };
  const Case cases[] = {{63, 2, 0x66}, {63, 3, 0x67}, {71, 1, 0x65}, {97, 1, 0x27}, {80, 1, 0x67}, {82, 1, 0x64}, {46, 1, 0x64}};
  for (const Case& c : cases) {
    // The call changes this word in place, so each row needs the same start value.
    g_imxPinFlags = 0x40;
    p->sensorInfo.revisionMajor = static_cast<uint16_t>(c.major);
    IMXCommonConfig(c.type);
    const Trace trace = Writes();
    EXPECT_EQ(CtrlWrites(trace, kImxCtrlPins), std::vector<uint32_t>{c.pins}) << c.type;
    EXPECT_EQ(CtrlWrites(trace, 0x014), std::vector<uint32_t>{0x2000});
    EXPECT_EQ(CtrlWrites(trace, kImxCtrlBlackRows), std::vector<uint32_t>{11});
  }
}

TEST_F(ImxTest, ForcedExposureEndPatchesOnlyAGlobalShutterProgram) {
  Attach("IMX250", 46);
  ASSERT_EQ(IMXCommonInit(), 0);
  g_pSensorFunction[13] = HMax;
  IMXCommonUndoForceExposureEnd(0, 0, 0, 0);
  IMXCommonForceExposureEnd(0, 0, 0, 0);
  Trace trace = Writes();
  EXPECT_TRUE(CtrlWrites(trace, kImxCtrlProgram).empty()) << "no program built yet";
  // Without a program both calls still write the line timing, and the word is the same for the
  // two: 974 in the upper half, 0x18 in the lower.
  EXPECT_EQ(CtrlWrites(trace, kImxCtrlLineTiming), (std::vector<uint32_t>{974u << 16 | 0x18, 974u << 16 | 0x18}));

  // Marks the program as a global-shutter one, the kind the patch applies to, without building
  // one.
  IMXCommonGetProgram()->kind = 5;
  Set(imageFormat, sensorregs::kIfcDeviceClockFrequency, 74250);
  struct Case {
    int32_t minimum;
    uint32_t first;
  };
  // The count is four times the minimum exposure in clocks: 4 * 10 us * 74.25 = 2970. For 100 us
  // it would be 29700, more than the 12 bits hold, so 4095 is written.
  for (const Case& c : {Case{10, 2970u << 16 | 0x22}, Case{100, 4095u << 16 | 0x22}}) {
    Set(readOnly, sensorregs::kRoExposureTimeMin, c.minimum);
    p->windowHeight = 480;
    IMXCommonForceExposureEnd(0, 0, 0, 0);
    trace = Writes();
    EXPECT_EQ(CtrlWrites(trace, kImxCtrlProgram), std::vector<uint32_t>{c.first});
    EXPECT_EQ(CtrlWrites(trace, kImxCtrlProgram + 4), std::vector<uint32_t>{0x60001000});
    EXPECT_EQ(CtrlWrites(trace, kImxCtrlProgram + 0x10), std::vector<uint32_t>{0x20000003});
    EXPECT_TRUE(CtrlWrites(trace, kImxCtrlProgram + 0xC).empty());
    EXPECT_EQ(p->windowHeight, 480) << "the area height comes back";
  }
  IMXCommonUndoForceExposureEnd(0, 0, 0, 0);
  trace = Writes();
  // Undoing fills these four words with one and the same value, whatever the forced end had put
  // there.
  for (uint32_t at : {0x0u, 0x4u, 0x8u, 0x10u}) EXPECT_EQ(CtrlWrites(trace, kImxCtrlProgram + at), std::vector<uint32_t>{0x0001002A});
}

int g_clockChanges = 0;
// Takes the place of the clock handler and only counts, so a requested re-initialisation can be
// seen without running it. It answers -1, as IMXCommonSetClock does.
int32_t CountClock(intptr_t, intptr_t, intptr_t, intptr_t) {
  ++g_clockChanges;
  return -1;
}
int g_programBuilds = 0;
// The program's address comes as an integer in the first argument. The builder must set count as
// well as the words; this one yields 0x11 and 0x22, which are looked for at the program's first
// two offsets.
int32_t BuildTwoWords(intptr_t program, intptr_t, intptr_t, intptr_t) {
  auto* out = reinterpret_cast<ImxProgram*>(program);
  out->words[0] = 0x11;
  out->words[1] = 0x22;
  out->count = 2;
  ++g_programBuilds;
  return 0;
}

TEST_F(ImxTest, UpdateAppliesChangedSettings) {
  Attach("IMX250", 46);
  ASSERT_EQ(IMXCommonInit(), 0);
  g_pSensorFunction[13] = HMax;
  g_pSensorFunction[sensorslot::sensorSetPixelClock] = CountClock;
  g_pSensorFunction[32] = IMXCommonSetExpose;
  Set(acquisition, sensorregs::kAcShutterMode, 0);
  p->pixelClock = 74250, p->temporaryFrameRate = 1000, p->windowHeight = 100;
  sensorGetActAcquisitionReg()[sensorregs::kAcTriggerMode / 4] = 0;  // the framework applies the trigger
  // The first update takes up the settings made so far. Counter and log are cleared after it, so
  // later checks see only changes made on purpose.
  IMXCommonUpdate();
  g_clockChanges = 0;
  Writes();

  // The debug register access: a read into the value register, a value written back merged.
  sensor->SetRegister(0x3014, 0xA5);
  Set(common, imxregs::kCommonSensorRegister, static_cast<int32_t>(IMXRegDesc(0x3014, 4, 4)));
  IMXCommonUpdate();
  EXPECT_EQ(Get(common, imxregs::kCommonSensorRegisterValue), 0xA5);
  // The value goes into the high nibble of 0xA5 and the low one is kept: 3 << 4 | 5 = 0x35.
  Set(common, imxregs::kCommonSensorRegisterValue, 0x3);
  IMXCommonUpdate();
  EXPECT_EQ(sensor->Register(0x3014), 0x35);
  IMXCommonUpdate();
  // The list has not been drained since Attach, so the one write covers the init and all updates
  // up to here.
  EXPECT_EQ(SensorWrites().size(), 1u) << "nothing changed: nothing written again";
  // A descriptor shifted past its byte group reads -1 and its value writes nothing.
  Set(common, imxregs::kCommonSensorRegister, static_cast<int32_t>(IMXRegDesc(0x3014, 36, 4)));
  IMXCommonUpdate();
  EXPECT_EQ(Get(common, imxregs::kCommonSensorRegisterValue), -1);
  Set(common, imxregs::kCommonSensorRegisterValue, 0x3);
  IMXCommonUpdate();
  EXPECT_TRUE(SensorWrites().empty());
  EXPECT_EQ(sensor->Register(0x3014), 0x35);

  // A bit depth the clock was not set up for re-initialises the sensor through the clock.
  Set(imageFormat, sensorregs::kIfcPixelFormat, 0x01100003);
  IMXCommonUpdate();
  EXPECT_EQ(p->bitDepth, 10);
  EXPECT_EQ(g_clockChanges, 1);

  // Multi-zone exposure uses the longer zone.
  p->exposureMode = imxregs::kExposureModeMultiZone;
  Set(acquisition, imxregs::kAcExposureTimeZone0, 300);
  Set(acquisition, imxregs::kAcExposureTimeZone1, 500);
  IMXCommonUpdate();
  EXPECT_EQ(p->exposureTime, 500);
}

TEST_F(ImxTest, TimingLoadStopsTheControllerAndWritesTheProgram) {
  Attach("IMX250", 46);
  ASSERT_EQ(IMXCommonInit(), 0);
  g_pSensorFunction[13] = HMax;
  g_pSensorFunction[sensorslot::sensorUpdateShutterTimingSM2] = BuildTwoWords;
  g_pSensorFunction[3] = IMXCommonSCDMSetDynamicRegisters;
  p->pixelClock = 74250, p->temporaryFrameRate = 1000, p->windowHeight = 100, p->exposureTime = 1000;
  // Computes the row time that the timing load works with, so it has to run first; its own writes
  // are dropped next.
  IMXCommonCalculateMaxFPS(0, 0, 0, 0);
  Writes();
  g_programBuilds = 0;
  ASSERT_EQ(IMXCommonSCDMUpdateTiming(), 0);
  const Trace trace = Writes();
  ASSERT_FALSE(trace.empty());
  // The order matters: the very first write must be the stop at offset 0, so that program and
  // timing never change under a running controller.
  EXPECT_EQ(trace.front().first, 0u);
  EXPECT_EQ(trace.front().second & 0x51, 0x40u) << "stopped: run and bit 4 clear, stop set";
  EXPECT_EQ(CtrlWrites(trace, kImxCtrlLineTiming), std::vector<uint32_t>{974u << 16 | 0x18});
  EXPECT_EQ(CtrlWrites(trace, kImxCtrlDynRegisters + 4).size(), 1u);
  EXPECT_EQ(CtrlWrites(trace, kImxCtrlProgram), std::vector<uint32_t>{0x11});
  EXPECT_EQ(CtrlWrites(trace, kImxCtrlProgram + 4), std::vector<uint32_t>{0x22});
  EXPECT_EQ(IMXCommonGetProgram()->kind, 5) << "a global-shutter program";
  // PIV: the initialisation program runs once before the program proper.
  Set(acquisition, sensorregs::kAcShutterMode, sensorregs::kShutterModePiv);
  ASSERT_EQ(IMXCommonSCDMUpdateTiming(), 0);
  // One build came from the first load; the first PIV load adds two, initialisation and proper
  // program, making 3. The next load needs only the proper program, so the count ends at 4.
  EXPECT_EQ(g_programBuilds, 3);
  ASSERT_EQ(IMXCommonSCDMUpdateTiming(), 0);
  EXPECT_EQ(g_programBuilds, 4);
}

// ---- frame timing ----

class ImxTiming : public ImxTest {
 protected:
  // Common starting point: rows of 13468 ns, a window of 100 rows and 1000 us of exposure. The
  // frame rate is in hundredths per second, so 1000 is a frame of 100000 us. The final Writes()
  // drops what the init logged.
  void SetUp() override {
    ImxTest::SetUp();
    ASSERT_EQ(IMXCommonInit(), 0);
    g_pSensorFunction[13] = HMax;
    p->pixelClock = 74250;
    p->temporaryFrameRate = 1000;
    p->windowHeight = 100;
    p->exposureTime = 1000;
    Writes();
  }
  // Collects the eight 32-bit dynamic registers in the order written, so an index equals the
  // register number only while they are written in ascending order. It drains the log: other
  // writes made before the call are lost.
  std::vector<uint32_t> Dynamic() {
    std::vector<uint32_t> regs;
    for (auto& [at, value] : Writes())
      if (at >= kImxCtrlDynRegisters && at < kImxCtrlDynRegisters + 32) regs.push_back(value);
    return regs;
  }
};

TEST_F(ImxTiming, RowTimeAndRollingShutterRows) {
  Set(acquisition, sensorregs::kAcShutterMode, 0);
  EXPECT_GT(IMXCommonCalculateMaxFPS(0, 0, 0, 0), 0);
  EXPECT_NEAR(p->rowTime, 13468.0f, 0.5f);
  ASSERT_EQ(IMXCommonSCDMSetDynamicRegisters(0, 0, 0, 0), 0);
  auto regs = Dynamic();
  ASSERT_EQ(regs.size(), 8u);
  // 1000 us / 13.468 us = 74.25, so 74 whole rows.
  EXPECT_EQ(regs[0], 73u) << "74 rows of exposure, less one";
  for (size_t n = 2; n < 8; ++n) EXPECT_EQ(regs[n], 0u);
  // An exposure shorter than the blank rows: no exposure rows, the rest corrects register 1.
  p->driverTiming[kImxBlankRows] = 100;
  ASSERT_EQ(IMXCommonSCDMSetDynamicRegisters(0, 0, 0, 0), 0);
  regs = Dynamic();
  EXPECT_EQ(regs[0], 0u);
  // The rows left beside the exposure. The 74 exposure rows fall 26 short of the 100 blank rows,
  // and register 1 gives up those 26 as well, leaving the total less 100.
  const int32_t extra = g_imxTotalRows - 74;
  EXPECT_EQ(static_cast<int32_t>(regs[1]), extra - (100 - 74));
}

TEST_F(ImxTiming, ReadoutCountsTheRowsTheSensorReads) {
  Set(acquisition, sensorregs::kAcShutterMode, 0);
  struct Case {
    int32_t areaMode, areaCount, areaHeight, dualMode, dualDirection, rows;
  } cases[] = {
      {0, 0, 0, 0, 0, 100},    // the window
      {0, 0, 0, 1, 1, 200},    // dual output one above the other: twice the rows
      {0, 0, 0, 1, 2, 100},    // side by side: the same rows
      {1, 1, 300, 0, 0, 300},  // one area of the multi-area mode: its height
  };
  for (const Case& c : cases) {
    Set(imageFormat, sensorregs::kIfcMultiAreaMode, c.areaMode);
    // Element 1 of the result holds the area's height. The window stays at 100 rows, so 300 can
    // only come from here. Every row sets all the fields, which keeps the previous case out.
    p->multiAreaCount = c.areaCount, p->multiAreaResult[1] = c.areaHeight;
    p->dualOutputMode = c.dualMode, p->dualOutputDirection = c.dualDirection;
    EXPECT_GT(IMXCommonCalculateMaxFPS(0, 0, 0, 0), 0);
    EXPECT_NEAR(p->readoutTime, static_cast<float>(c.rows) * p->rowTime, 1.0f) << c.areaMode << c.dualMode << c.dualDirection;
  }
}

TEST_F(ImxTiming, TriggerWidthWaitsOnlyTheProhibitedPeriod) {
  Set(acquisition, sensorregs::kAcShutterMode, 0);
  IMXCommonCalculateMaxFPS(0, 0, 0, 0);
  // Nine overhead rows count as ten in the waiting time worked out below.
  p->driverTiming[overheadRows] = 9;
  p->exposureMode = imxregs::kExposureModeTriggerWidth;
  p->triggerMode = 1;
  ASSERT_EQ(IMXCommonSCDMSetDynamicRegisters(0, 0, 0, 0), 0);
  // tExtra = 10 rows of 13468 ns = 134 us: 9 whole rows.
  EXPECT_EQ(Dynamic()[1], 9u);
  // Only the exposure mode changes; trigger mode and overhead stay, so the longer wait is due to
  // the timed exposure.
  p->exposureMode = 0;
  ASSERT_EQ(IMXCommonSCDMSetDynamicRegisters(0, 0, 0, 0), 0);
  EXPECT_GT(Dynamic()[1], 9u) << "timed exposure waits out the readout";
}

TEST_F(ImxTiming, GlobalShutterWaitsAndZones) {
  Set(acquisition, sensorregs::kAcShutterMode, 2);
  IMXCommonCalculateMaxFPS(0, 0, 0, 0);
  // Multi-zone: 300 and 500 us.
  p->exposureMode = imxregs::kExposureModeMultiZone;
  Set(acquisition, imxregs::kAcExposureTimeZone0, 300);
  Set(acquisition, imxregs::kAcExposureTimeZone1, 500);
  ASSERT_EQ(IMXCommonSCDMSetDynamicRegisters(0, 0, 0, 0), 0);
  auto regs = Dynamic();
  ASSERT_EQ(regs.size(), 8u);
  // The first zone in clocks: 300 us * 74.25 = 22275. Register 5 holds the difference to the
  // second: 200 us * 74.25 = 14850.
  EXPECT_EQ(regs[1], 22275u);
  EXPECT_EQ(regs[5], 14850u);
  EXPECT_EQ(regs[6], 1u);
  EXPECT_EQ(regs[7], 0u);
  // Sequencer mode: a short wait becomes 1024 clocks, a long one loses 10000.
  p->exposureMode = 0;
  p->sequencerMode = 1;
  g_hmax = 1000000;  // G = 0: register 3 holds the whole wait
  struct Case {
    int32_t frameRate;
    uint32_t wait;
  };
  IMXCommonCalculateMaxFPS(0, 0, 0, 0);
  // Has to follow the calculation, which fills in the readout time again. With both at zero the
  // wait depends on frame rate and exposure alone.
  p->timingRowsTime = p->readoutTime = 0;
  p->exposureTime = 10;
  // tExtra = 1e8 / rate - 10 us; Dwait = (tExtra - 2) * 74250 / 1000.
  for (const Case& c : {Case{100000000 / 160, 1024}, Case{100000000 / 1000, (988 * 74250) / 1000 - 10000}}) {
    p->temporaryFrameRate = c.frameRate;
    ASSERT_EQ(IMXCommonSCDMSetDynamicRegisters(0, 0, 0, 0), 0);
    regs = Dynamic();
    EXPECT_EQ(regs[3], c.wait) << c.frameRate;
  }
}

TEST_F(ImxTiming, ShiftChangesReloadTheController) {
  Set(acquisition, sensorregs::kAcShutterMode, 2);
  g_pSensorFunction[3] = IMXCommonSCDMSetDynamicRegisters;
  IMXCommonCalculateMaxFPS(0, 0, 0, 0);
  // The first call takes up the current settings and may write; only the repeated one must stay
  // silent.
  IMXCommonUpdateGlobalShutterTiming();
  Writes();
  IMXCommonUpdateGlobalShutterTiming();
  EXPECT_TRUE(Writes().empty()) << "nothing changed";
  // Enabling the shift reloads the timing (the controller is suspended and stopped for it).
  Set(acquisition, imxregs::kAcExposureActiveShiftEnable, 1);
  Set(acquisition, imxregs::kAcExposureActiveShift, 200);
  IMXCommonUpdateGlobalShutterTiming();
  const Trace trace = Writes();
  EXPECT_FALSE(CtrlWrites(trace, kImxCtrlLineTiming).empty()) << "timing reloaded";
  // Set while the shift is positive. Going from 200 to 300 leaves it as it is, which is why the
  // dynamic registers alone are enough next.
  EXPECT_EQ(g_imxShiftAfterStart, 1);
  // Another positive shift: only the dynamic registers.
  Set(acquisition, imxregs::kAcExposureActiveShift, 300);
  IMXCommonUpdateGlobalShutterTiming();
  const Trace second = Writes();
  EXPECT_TRUE(CtrlWrites(second, kImxCtrlLineTiming).empty());
  EXPECT_FALSE(CtrlWrites(second, kImxCtrlDynRegisters).empty());
}

// Frame rate, line length and clock are each zero once. The calculation answers 0, and the
// register update must refuse with -1 before it writes anything.
TEST_F(ImxTiming, ZeroRatesAreRefused) {
  struct Case {
    int32_t frameRate, hmax, clock;
  };
  for (const Case& c : {Case{0, 1000, 74250}, Case{1000, 0, 74250}, Case{1000, 1000, 0}}) {
    // All three are stored for each case, so the zero of the case before does not linger.
    p->temporaryFrameRate = c.frameRate;
    g_hmax = c.hmax;
    p->pixelClock = c.clock;
    EXPECT_EQ(IMXCommonCalculateMaxFPS(0, 0, 0, 0), 0);
    EXPECT_EQ(IMXCommonSCDMSetDynamicRegisters(0, 0, 0, 0), -1);
    EXPECT_TRUE(Dynamic().empty()) << "nothing written";
  }
}

// An area holds an enable flag, its first row and its last row, both included. Areas 0 and 2 give
// 100 + 50 rows, area 1 is off, and the 10 blank rows make 160. Mode 0 passes the argument
// through, and mode 3 is answered with 0xFFFFFFFF.
TEST_F(ImxTiming, FrameLengthOfAreas) {
  p->multiAreaCount = 4;
  p->rowAreas[0] = {1, 100, 199};
  p->rowAreas[1] = {0, 200, 299};
  p->rowAreas[2] = {1, 300, 349};
  p->driverTiming[kImxBlankRows] = 10;
  struct Case {
    int32_t mode;
    uint32_t rows;
  };
  for (const Case& c : {Case{0, 1234}, Case{1, 160}, Case{2, 160}, Case{3, 0xFFFFFFFF}}) {
    Set(imageFormat, sensorregs::kIfcMultiAreaMode, c.mode);
    EXPECT_EQ(IMXCommonCalculateVMax(1234), c.rows) << c.mode;
  }
  // The result is 100 and not 110: the blank rows are not added for a single area.
  p->multiAreaCount = 1;
  Set(imageFormat, sensorregs::kIfcMultiAreaMode, 1);
  EXPECT_EQ(IMXCommonCalculateVMax(1234), 100u) << "a single-area sensor gives its area height";
}

// Needs no fixture, since the choice depends on the arguments alone. An explicit digitization wins
// over the pixel format, as when kBitDepthBpp8 gives 8 for a 10-bit format, but recall gives 12 in
// both of its rows.
TEST(ImxBitDepth, ChosenFromTheSettings) {
  using namespace imxregs;
  struct Case {
    int32_t digitization;
    uint32_t format;
    bool recall, bpp8, dual;
    int32_t depth;
  };
  const Case cases[] = {
      {0, 0x01100003, false, true, false, 10}, {0, 0x01100003, true, true, false, 12},
      {0, 0x01080001, false, true, false, 8},  {0, 0x01080009, false, false, false, 10},
      {0, 0x01100010, false, true, false, 12}, {kBitDepthBpp8, 0x01100003, false, true, false, 8},
      {kBitDepthBpp10, 0, true, true, true, 12},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IMXCommonChooseBitDepth(c.digitization, c.format, c.recall, c.bpp8, c.dual), c.depth) << std::hex << c.format;
  // No PLL choice belongs to a depth of 14, so the second argument comes back unchanged.
  EXPECT_EQ(IMXCommonPllSelectForBitDepth(14, 3), 3);
}

}  // namespace
