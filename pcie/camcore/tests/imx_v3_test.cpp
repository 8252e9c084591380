// The third-generation IMX driver on the simulated sensors behind the simulated camera's sensor
// SPI master, reached through the host port and pcikmd; started by sensorInit from the sensor
// board's EEPROM where the type has an init-value entry.
#include "camcore/imx_v3.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camcore/capabilities.h"
#include "camcore/i2c.h"
#include "camcore/imx_common.h"
#include "camcore/imx_register_access.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/spi_simple.h"
#include "camcore/system_parameters.h"
#include "debug_capture.h"
#include "sensor_core_fixture.h"

// Installs the I/O write function on each call and hands out the one global controller, which Init
// passes to sensorInit.
void* sensortest::SensorControllerForTests() {
  sctrl_multi_set_reg_write_functions(&g_sensorCtrl20, sctrl_multi_io_write, 0);
  return &g_sensorCtrl20;
}

namespace {

int g_systemParameter1 = 0;  // 8 or more: an 8-lane board

}  // namespace

// Stands outside the unnamed namespace so that the driver links against it. Selector 1 gives the
// board value that Init chooses, other selectors read as 0.
int GetAdditionalSystemParameter(int selector) { return selector == 1 ? g_systemParameter1 : 0; }

namespace {

using namespace sensorregs;
using imxregs::kIfcDualAdcMode;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAcGainMode = 0x1E8, kAcGainZoneDivider = 0x5EC, kAcExposureZoneDivider = 0x24,
                   kAcLowLight = 0x668, kRoIdOne = 0x3A0, kRoIdTwo = 0x3A4;

// Goes through the function table instead of calling the driver directly, so it also shows that
// the slot was installed. A slot left out ends in sensorFuncNotImplemented.
int32_t Slot(int slot, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0) {
  return g_pSensorFunction[slot](a, b, c, 0);
}

// A port expander on the sensor I2C bus: one port byte, read and written without a register.
class PortExpander : public sim::pcie::I2cSlave {
 public:
  bool Start(bool) override { return true; }
  bool Write(uint8_t byte) override {
    port = byte;
    ++writes;
    return true;
  }
  uint8_t Read(bool) override { return port; }
  void Stop() override {}
  // Starts with bit 7 set so that a test can see the driver change bit 0 and keep the rest of the
  // port.
  uint8_t port = 0x80;
  int writes = 0;
};

// Holds the state the tests share: the common segment, the attached sensor and helpers that read
// its registers and write log. Init has to run before a helper that uses the sensor, since the
// pointer is null until then.
class ImxV3Test : public sensortest::SensorCoreTest {
 protected:
  void SetUp() override {
    // The base fixture comes first because it provides the camera, the control structure and the
    // segments that the following lines extend.
    SensorCoreTest::SetUp();
    // The segment is entered in both the fixture's own structure and the one behind the global
    // pointer, so sensorInit and code that reads the global see the same memory.
    control.commonSegment = common;
    g_pSensorCtrlStruct->commonSegment = common;
    SensorSetInitValueReferences(SensorGetInitValueMapReference(), SensorGetInitValueMapNumOfElements());
    ASSERT_EQ(spi_simple_init(&g_spiSimple0), 0);
    spi_simple_set_reg_write_functions(&g_spiSimple0, spi_simple_io_write, 0);
  }
  void TearDown() override {
    IMXRegisterBurst(0);
    // The init-value references and the board setting live outside the fixture and would carry
    // over into the next test. The base fixture is taken down last, in the reverse order of SetUp.
    SensorSetInitValueReferences(nullptr, 0);
    g_systemParameter1 = 0;
    SensorCoreTest::TearDown();
  }
  // The sensor board names the type; the framework runs the driver (the types without an
  // init-value entry are started as sensorInit would start them with one).
  void Init(int32_t type, const char* model, bool colour = false, int lanes = 4) {
    g_systemParameter1 = lanes == 8 ? 8 : 0;
    // A null model attaches nothing, which lets a test run the start-up with no sensor answering.
    if (model) sensor = camera->AttachImxSensor(model);
    // Byte 0 of the record is the type and byte 2 the colour flag. It must be in the EEPROM before
    // sensorInit, which reads the type from there.
    const Bytes record = {
        static_cast<uint8_t>(type), 0, static_cast<uint8_t>(colour ? 1 : 0), 0, 3, 0, 0, 0, 0, 0};
    camera->SensorEeprom().Load(0, record);
    ASSERT_EQ(CAPS_STD_Open(&caps), 0);
    ASSERT_EQ(sensorInit(&control, nullptr, sensortest::SensorControllerForTests()), 0);
    // Without an entry sensorInit does not start the driver, so the steps are made by hand: type,
    // common configuration, driver init, then the power sequence. IMXv3Init returns -1 here
    // although it succeeds.
    if (!SensorDefinedInInitValueReferences(type)) {
      p->sensorInfo.type = static_cast<uint16_t>(type);
      IMXCommonConfig(type);
      EXPECT_EQ(IMXv3Init(), -1);
      IMXCommonDoPowerSequence();
    }
    // Drops what the start-up wrote, so the logs a test reads begin with its own calls.
    if (sensor) sensor->ClearWrites();
    camera->Registers().ClearLog();
  }
  // Reading empties the log. A call whose result is ignored therefore marks a starting point, and
  // the next call returns just the writes made since then.
  std::vector<std::pair<uint16_t, Bytes>> SensorWrites() {
    std::vector<std::pair<uint16_t, Bytes>> out;
    for (auto& w : sensor->Writes()) out.emplace_back(w.address, w.bytes);
    sensor->ClearWrites();
    return out;
  }
  // The values written to one address, in order (little-endian, as many bytes as were sent).
  std::vector<uint32_t> WritesTo(const std::vector<std::pair<uint16_t, Bytes>>& writes, uint16_t address) {
    std::vector<uint32_t> out;
    for (auto& w : writes) {
      if (w.first != address) continue;
      uint32_t v = 0;
      // Stops at four bytes because a further shift would reach the width of the 32-bit result.
      // Bytes E8 03 give 0x3E8, which is 1000.
      for (size_t k = 0; k < w.second.size() && k < 4; ++k) v |= uint32_t{w.second[k]} << (8 * k);
      out.push_back(v);
    }
    return out;
  }
  // Reads the register bytes as one number and cuts out width bits from shift upwards.
  // Field(0x0430, 2, 2, 8) on 0x32 gives 12, leaving out the low two bits. The width has to stay
  // below 32.
  uint32_t Field(uint16_t address, int bytes, int shift, int width) {
    return (sensor->Value(address, bytes) >> shift) & ((1u << width) - 1);
  }
  void Window(int32_t width, int32_t height, int32_t x, int32_t y) {
    p->windowWidth = width, p->windowHeight = height, p->windowOffsetX = x, p->windowOffsetY = y;
  }
  // Zeroed for each test, because the framework builds a new fixture object every time.
  uint8_t common[1844] = {};
  std::shared_ptr<sim::pcie::ImxSensor> sensor;
};

TEST_F(ImxV3Test, EachTypeGetsItsConstants) {
  struct Case {
    int32_t type;
    const char* model;
    int lanes;  // board lanes asked for
    int32_t width, height, usedLanes, rateConstant, areas, heightStep, bitDepth;
  };
  // The lanes of the board and the lanes used can differ. The IMX420 follows the board with 4 or
  // 8, the IMX432 stays at 4 on an 8-lane board, and the IMX992 uses 8 although 4 are asked for.
  const Case cases[] = {
      {63, "IMX420", 4, 3216, 2208, 4, 700, 8, 8, 10},    {63, "IMX420", 8, 3216, 2208, 8, 2300, 8, 8, 10},
      {64, "IMX428", 8, 3216, 2208, 8, 2150, 1, 8, 12},   {66, "IMX425", 4, 1600, 1104, 4, 2600, 8, 8, 10},
      {67, "IMX432", 8, 1600, 1104, 4, 1350, 1, 16, 12},  {69, "IMX342", 4, 6480, 4856, 4, 123456, 8, 8, 10},
      {72, "IMX430", 8, 1632, 1248, 4, 2850, 1, 8, 12},   {75, "IMX367", 8, 4432, 4432, 8, 1850, 8, 8, 10},
      {76, "IMX387", 4, 5472, 3080, 4, 123456, 8, 8, 10}, {95, "IMX990", 8, 1296, 1032, 4, 3000, 8, 8, 10},
      {97, "IMX992", 4, 2592, 2056, 8, 3000, 8, 4, 10},   {98, "IMX993", 4, 2080, 1544, 8, 1234, 8, 4, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Init(c.type, c.model, false, c.lanes);
    EXPECT_EQ(IMXv3Lanes(), c.usedLanes);
    EXPECT_EQ(p->sensorWidth, c.width);
    EXPECT_EQ(p->sensorHeight, c.height);
    // The width moves in steps of one pixel per lane in use, so this expectation follows the lane
    // count and not the type.
    EXPECT_EQ(p->widthIncrement, c.usedLanes);
    EXPECT_EQ(p->minWidth, 264);
    EXPECT_EQ(p->multiAreaCount, c.areas);
    EXPECT_EQ(p->heightIncrement, c.heightStep);
    EXPECT_EQ(p->bitDepth, c.bitDepth);
    EXPECT_EQ(Get(imageFormat, kIfcDigitizationBitDepth), c.bitDepth == 10 ? 0 : 4);
    EXPECT_EQ(CAPS_ReadBit(&caps, 600, 3), c.bitDepth == 10 ? 1 : 0) << "Bpp12 only with Auto";
    // The register holds a hundred times the constant: 700 for the IMX420 on 4 lanes reads as
    // 70000.
    EXPECT_EQ(Get(readOnly, kRoFrameRateMax), c.rateConstant * 100);
    EXPECT_EQ(Get(readOnly, kRoFrameRateMin), 4);
    EXPECT_EQ(Get(readOnly, kRoGainMax), 48000);
    EXPECT_EQ(Get(readOnly, kRoBlackLevelMax), 100000);
    EXPECT_EQ(Get(readOnly, kRoExposureTimeMax), 20000000);
    EXPECT_EQ(Get(imageFormat, kIfcDeviceClockFrequency), 74250);
    EXPECT_EQ(Get(acquisition, kAcLowLight), 1);
    EXPECT_EQ(Get(acquisition, kAcGainZoneDivider), 500);
    EXPECT_EQ(p->frameTriggerOutput, 7);
    EXPECT_EQ(CAPS_ReadBit(&caps, 8, 15), 1) << "BlackLevelAuto";
    EXPECT_EQ(CAPS_ReadBit(&caps, 220, 24), 1) << "ReverseX";
    EXPECT_EQ(CAPS_ReadBit(&caps, 180, 2), c.type <= 67 ? 1 : 0) << "zoMultiZone";
    EXPECT_EQ(CAPS_ReadBit(&caps, 592, 0), c.type >= 97 ? 1 : 0) << "zoLowLight";
    // Skips the three letters of the model name, so "IMX420" must read back as 420. This is the
    // 1a4, in hexadecimal, that the refusal message in the next test names.
    EXPECT_EQ(Get(readOnly, kRoIdTwo), std::stoi(c.model + 3)) << "identification read";
    EXPECT_EQ(g_pSensorFunction[sensorslot::sensorReadInternalInfo], IMXv3ReadIdRegisters);
    EXPECT_EQ(g_pSensorFunction[sensorslot::sensorSetPixelClock], IMXCommonSetClock);
    EXPECT_EQ(g_pSensorFunction[sensorslot::sensorRunControlSequence] != sensorFuncNotImplemented,
              c.type >= 97);
    EXPECT_TRUE(sensor->Faults().empty());
  }
  // Decimation only on the sensors that have it; binning on the grey ones.
  Init(64, "IMX428", true);
  EXPECT_EQ(p->binningCapabilities[6], 3);
  EXPECT_EQ(p->binningCapabilities[0], 1) << "no binning on a colour sensor";
  EXPECT_EQ(Get(readOnly, kReadOnlyPixelColorFilter), 1);
  EXPECT_EQ(p->maxDefectivePixelCount, 1536);
  // The grey IMX425 serves as the counterpart: its entry 6 is 1 where the IMX428 has 3.
  Init(66, "IMX425");
  EXPECT_EQ(p->binningCapabilities[6], 1);
}

TEST_F(ImxV3Test, ASensorThatDoesNotIdentifyAsItsTypeIsRefused) {
  struct Case {
    const char* model;  // null: nothing answers
  };
  for (const Case& c : {Case{"IMX428"}, Case{nullptr}}) {
    SCOPED_TRACE(c.model ? c.model : "no sensor");
    // Releases the sensor of the previous round, so that Init does not touch its write log when
    // nothing is attached.
    sensor.reset();
    // Has to exist before Init, because the message is printed while the sensor is being started.
    pcietest::DebugCapture log;
    Init(63, c.model);
    EXPECT_NE(log.text().find("sensor type 63 (IMX420) expects ID_TWO 1a4"), std::string::npos) << log.text();
    EXPECT_EQ(p->sensorWidth, 256) << "the unknown-sensor values";
    // The slot still holds the placeholder, which shows that the driver did not install its
    // functions after the mismatch.
    EXPECT_EQ(g_pSensorFunction[sensorslot::sensorReadInternalInfo], sensorFuncNotImplemented);
  }
}

TEST_F(ImxV3Test, TimingLookups) {
  struct Case {
    int32_t type;
    const char* model;
    int lanes, bits, clock, h1, v1, v3;
    int32_t hmax, vmax, gtwait, gsdly, blankRows;
  };
  // Blank rows combine a constant with GSDLY and GTWAIT. The IMX420 counts GTWAIT twice, so its
  // second row is 44 + 16 + 2 * 16 = 92. The other types here count it once: the IMX342 has 26 +
  // 18 + 34 = 78.
  const Case cases[] = {
      // IMX420, 8 lanes, 10 bits: blank rows 44 + 28 + 2 * 40.
      {63, "IMX420", 8, 10, 74250, 1, 1, 1, 186, 2320, 40, 28, 152},
      {63, "IMX420", 4, 12, 54000, 2, 1, 1, 466, 2284, 16, 16, 44 + 16 + 32},
      {63, "IMX420", 4, 10, 74250, 1, 2, 1, 356, 1164, 16, 12, 44 + 12 + 32},
      {63, "IMX420", 8, 12, 74250, 1, 1, 2, 240, 1184, 20, 16, 44 + 16 + 40},
      {64, "IMX428", 4, 12, 54000, 1, 1, 1, 905, 2248, 6, 6, 6 + 6 + 44},
      {69, "IMX342", 8, 12, 54000, 2, 2, 1, 470, 2494, 26, 18, 26 + 18 + 34},
      {95, "IMX990", 4, 12, 54000, 1, 1, 2, 707, 552, 6, 4, 6 + 4 + 26},
      {97, "IMX992", 8, 10, 74250, 1, 2, 1, 287, 2140, 38, 8, 38 + 8 + 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " case " + std::to_string(&c - cases));
    Init(c.type, c.model, false, c.lanes);
    // Set after Init, which puts the clock back to 74250 and chooses the bit depth itself.
    Set(imageFormat, kIfcDeviceClockFrequency, c.clock);
    p->bitDepth = c.bits;
    p->scaleH1 = c.h1, p->scaleV1 = c.v1, p->scaleV3 = c.v3;
    EXPECT_EQ(Slot(sensorslot::sensorGetHMaxSetting), c.hmax);
    EXPECT_EQ(Get(imageFormat, kIfcDeviceClockFrequency), c.clock) << "asking leaves the clock";
    EXPECT_EQ(Slot(sensorslot::sensorGetVMaxSetting), c.vmax);
    EXPECT_EQ(Slot(sensorslot::sensorGetGTWAITSetting), c.gtwait);
    EXPECT_EQ(Slot(sensorslot::sensorGetGSDLYSetting), c.gsdly);
    // The blank rows are a stored value, not an answer: they change when this slot runs, so it
    // must follow the changes to depth and scaling.
    Slot(sensorslot::sensorUpdateTimingConstants);
    EXPECT_EQ(p->driverTiming[kImxBlankRows], c.blankRows);
  }
  // Output delay rows: GTWAIT plus the delay constant; the IMX342 answers 41 for the first rows.
  Init(69, "IMX342");
  EXPECT_EQ(Slot(sensorslot::sensorGetOutputDelayRows, 1), 10 + 7);
  EXPECT_EQ(Slot(sensorslot::sensorGetOutputDelayRows, 0), 41);
}

TEST_F(ImxV3Test, ClockChangeInitialisesTheSensorAndReleasesStandby) {
  Init(63, "IMX420", false, 8);
  // Makes sure that the release seen further down is the work of the clock change and not of the
  // start-up.
  ASSERT_TRUE(sensor->InStandby());
  Slot(sensorslot::sensorSetPixelClock, 74250);
  auto writes = SensorWrites();
  EXPECT_FALSE(sensor->InStandby());
  // The common table: two fields of 0x0214 in one transfer; then the 10-bit table.
  EXPECT_EQ(WritesTo(writes, 0x0214), std::vector<uint32_t>{0x12});
  EXPECT_EQ(Field(0x0201, 1, 4, 2), 1u);
  EXPECT_EQ(sensor->Register(0x0B00), 0x3C);
  EXPECT_EQ(Field(0x0B04, 1, 0, 3), 0u) << "8 lanes";
  EXPECT_EQ(sensor->Register(0x0420), 82);
  EXPECT_EQ(sensor->Register(0x0421), 32);
  EXPECT_EQ(sensor->Register(0x0424), 82);
  EXPECT_EQ(sensor->Register(0x0426), 131);
  // Four registers, two addresses apart, rise by 17: 170, 187, 204 and 221.
  for (uint16_t i = 0; i < 4; ++i)
    EXPECT_EQ(sensor->Register(static_cast<uint16_t>(0x0B34 + 2 * i)), 170 + 17 * i);
  EXPECT_EQ(sensor->Register(0x0B25), 61);
  EXPECT_EQ(Field(0x0600, 1, 0, 1), 1u);
  EXPECT_EQ(sensor->Register(0x0304), 3);
  EXPECT_EQ(Field(0x0710, 1, 0, 1), 0u) << "low light on";
  // The same numbers as the first row of the timing lookups, now read back from the sensor. The
  // vertical value takes three bytes, the line length two.
  EXPECT_EQ(sensor->Value(0x02D4, 3), 2320u);
  EXPECT_EQ(sensor->Value(0x02D8, 2), 186u);
  EXPECT_EQ(sensor->Register(0x02E2), 40);
  EXPECT_EQ(sensor->Register(0x02E5), 40) << "GAINDLY is GTWAIT";
  EXPECT_EQ(sensor->Register(0x02E3), 28);
  // The controller takes the interface of 10 bits on 8 lanes.
  std::vector<uint32_t> interface;
  // The controller's log is read here, not the sensor's. The interface value 8 is written first
  // with bit 31 set and then without it, so both writes and their order matter.
  for (auto& w : Writes())
    if (w.first == 0x400) interface.push_back(w.second);
  EXPECT_EQ(interface, (std::vector<uint32_t>{0x80000008, 8}));

  // 12 bits at 54000 kHz.
  Set(imageFormat, kIfcDeviceClockFrequency, 54000);
  // The depth must be in place before the clock slot runs, because it selects the table that the
  // slot writes.
  p->bitDepth = 12;
  Slot(sensorslot::sensorSetPixelClock, 54000);
  EXPECT_EQ(Field(0x0208, 1, 0, 2), 1u);
  EXPECT_EQ(Field(0x0208, 1, 4, 2), 1u);
  EXPECT_EQ(sensor->Register(0x0420), 80);
  EXPECT_EQ(sensor->Register(0x0421), 22);
  EXPECT_FALSE(sensor->InStandby());
  EXPECT_TRUE(sensor->Faults().empty());
}

// The sensors that put out 12 bits only take their whole common table at the clock change, the
// 12-bit fields included, and leave standby.
TEST_F(ImxV3Test, TwelveBitOnlySensorsTakeTheirCommonTable) {
  const struct {
    int32_t type;
    const char* model;
  } cases[] = {{64, "IMX428"}, {67, "IMX432"}, {72, "IMX430"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    Init(c.type, c.model, false, 8);
    ASSERT_TRUE(sensor->InStandby());
    Slot(sensorslot::sensorSetPixelClock, 74250);
    const auto writes = SensorWrites();
    EXPECT_FALSE(sensor->InStandby());
    // One element means one transfer: both fields reach 0x0214 together instead of in two separate
    // writes.
    EXPECT_EQ(WritesTo(writes, 0x0214), std::vector<uint32_t>{0x12});
    EXPECT_EQ(Field(0x0201, 1, 4, 2), 1u);
    EXPECT_EQ(Field(0x0208, 1, 0, 2), 1u);
    EXPECT_EQ(Field(0x0208, 1, 4, 2), 1u);
    EXPECT_EQ(sensor->Register(0x0B00), 0x0F);
    EXPECT_EQ(sensor->Register(0x0440), 0x1E);
    EXPECT_TRUE(sensor->Faults().empty());
    // Gives each type a fresh camera and control structure. The closing SetUp leaves a fixture
    // standing for the TearDown that the test framework runs at the end.
    TearDown();
    SetUp();
  }
}

TEST_F(ImxV3Test, FrameworkUpdateStartsTheSensorAndAppliesTheZones) {
  Init(63, "IMX420");
  Set(acquisition, kAcExposureMode, 4);
  Set(acquisition, kAcExposureZoneDivider, 250);
  sensorUpdate();
  EXPECT_FALSE(sensor->InStandby());
  EXPECT_EQ(p->exposureMode, 4);
  // Exposure mode 4 appears as 2 in a two-bit field, and the divider of 250 as code 6. Both arrive
  // through sensorUpdate alone, without a direct call to a slot.
  EXPECT_EQ(Field(0x0600, 1, 1, 2), 2u);
  EXPECT_EQ(Field(0x0450, 1, 0, 3), 6u);
  EXPECT_EQ(Field(0x0710, 1, 0, 1), 0u);
  EXPECT_EQ(sensor->Value(0x02D4, 3), 2288u);
  // Nothing changed: a second update leaves the sensor alone.
  SensorWrites();
  sensorUpdate();
  EXPECT_TRUE(SensorWrites().empty());
}

TEST_F(ImxV3Test, LineLengthRegisterFollowsTheClock) {
  Init(63, "IMX420");
  Set(imageFormat, kIfcDeviceClockFrequency, 54000);
  p->bitDepth = 12;
  p->scaleH1 = 2;
  Window(1600, 1000, 0, 0);
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  // The exact result is 640.75 and the fraction is dropped. Multiplying has to come before
  // dividing: 74250 / 54000 in whole numbers is 1 and would leave the 466 unchanged.
  EXPECT_EQ(sensor->Value(0x02D8, 2), 640u) << "466 * 74250 / 54000";
  // A clock of 0 is refused: nothing divides by it and 0x02D8 keeps its value.
  Set(imageFormat, kIfcDeviceClockFrequency, 0);
  SensorWrites();
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  EXPECT_TRUE(WritesTo(SensorWrites(), 0x02D8).empty());
  p->temporaryFrameRate = 0;
  EXPECT_EQ(Slot(sensorslot::sensorCalculateMaxFPS), 0);
}

TEST_F(ImxV3Test, ForcedExposureEndShortensTheHeightAndRestoresIt) {
  Init(63, "IMX420");
  Window(3216, 1000, 0, 0);
  Slot(sensorslot::sensorForceExposureEnd);
  // Both writes are compared, in order. The register alone would end at 1000 and would not show
  // that the height was cut to 16 in between.
  EXPECT_EQ(WritesTo(SensorWrites(), 0x0326), (std::vector<uint32_t>{16, 1000}));
  EXPECT_EQ(p->windowHeight, 1000);
}

TEST_F(ImxV3Test, ReverseWindows) {
  struct Case {
    int32_t type;
    const char* model;
    int32_t reverseX, reverseY;
    uint32_t startColumn, startRow, direction;
    int32_t filter;
  };
  // 640 x 480 at (102, 100); 4 lanes. The IMX992 (8 lanes) reads inverted and adds 96 columns.
  const Case cases[] = {
      {63, "IMX420", 0, 0, 100, 100, 0, 1},
      {63, "IMX420", 1, 0, 3216 + 2 - 640 - 102, 100, 2, 3},
      {63, "IMX420", 0, 1, 100, 2208 - 100 - 480, 1, 1},
      {63, "IMX420", 1, 1, 3216 + 2 - 640 - 102, 2208 - 100 - 480, 3, 3},
      {97, "IMX992", 0, 0, 2592 + 6 - 640 - 102 + 96, 2056 - 100 - 480, 3, 3},
      {97, "IMX992", 1, 1, 96 + 96, 100, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.reverseX) + std::to_string(c.reverseY));
    Init(c.type, c.model, true);
    Set(imageFormat, kIfcReverseX, c.reverseX);
    Set(imageFormat, kIfcReverseY, c.reverseY);
    Window(640, 480, 102, 100);
    // Written again for each case, because the update replaces it with BayerGR8 when the columns
    // are read backwards.
    Set(imageFormat, kIfcPixelFormat, 0x01080009);  // BayerRG8
    Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
    // Read right to left the RG sensor gives BayerGR8.
    EXPECT_EQ(static_cast<uint32_t>(Get(imageFormat, kIfcPixelFormat)), c.filter == 3 ? 0x01080008u : 0x01080009u);
    EXPECT_EQ(Field(0x0320, 2, 0, 13), c.startColumn);
    EXPECT_EQ(Field(0x0322, 2, 0, 12), c.startRow);
    EXPECT_EQ(Field(0x0324, 2, 0, 13), 640u);
    // Colour: one height step of parity rows when read upside down.
    const uint32_t flipRows = c.direction & 1 ? static_cast<uint32_t>(p->heightIncrement) : 0;
    EXPECT_EQ(Field(0x0326, 2, 0, 12), flipRows + 480u);
    EXPECT_EQ(Field(0x0404, 1, 0, 2), c.direction);
    EXPECT_EQ(Get(readOnly, kReadOnlyPixelColorFilter), c.filter);
  }
  // The same direction again is not rewritten; decimation halves the start column.
  SensorWrites();
  p->scaleH3 = 2;
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  const auto writes = SensorWrites();
  EXPECT_TRUE(WritesTo(writes, 0x0404).empty());
  EXPECT_EQ(Field(0x0320, 2, 0, 13), (96u + 96u) / 2);
  EXPECT_EQ(Field(0x023C, 1, 0, 6), 16u);
}

TEST_F(ImxV3Test, EightAreas) {
  Init(63, "IMX420");
  Set(imageFormat, kIfcMultiAreaMode, 2);
  // An area is an enable flag with its first and last index, the last one included, so these are
  // 100 columns by 50 rows. The columns start 16 apart and overlap, the rows do not. Leaving out a
  // column range in one area and a row range in another shows that the two enables are
  // independent.
  for (int i = 0; i < 8; ++i) {
    p->columnAreas[i] = {i != 5, 16 * i, 16 * i + 99};
    p->rowAreas[i] = {i != 2, 200 * i, 200 * i + 49};
  }
  p->windowWidth = 800;
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  // Area i: column enable bit 2 (i mod 4), row enable bit 2 (i mod 4) + 1 of 0x0304 + i / 4.
  EXPECT_EQ(sensor->Register(0x0304), 0xDF);  // area 2 without rows
  EXPECT_EQ(sensor->Register(0x0305), 0xFB);  // area 5 without columns
  // Each area has its own block of registers, 8 addresses apart. The start or size of a disabled
  // range is not checked.
  for (uint16_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    if (i != 5) {
      EXPECT_EQ(Field(static_cast<uint16_t>(0x0320 + 8 * i), 2, 0, 13), 16u * i);
      EXPECT_EQ(Field(static_cast<uint16_t>(0x0324 + 8 * i), 2, 0, 13), 100u);
    }
    if (i != 2) {
      EXPECT_EQ(Field(static_cast<uint16_t>(0x0322 + 8 * i), 2, 0, 12), 200u * i);
      EXPECT_EQ(Field(static_cast<uint16_t>(0x0326 + 8 * i), 2, 0, 12), 50u);
    }
  }
  EXPECT_EQ(Field(0x0300, 1, 1, 1), 1u) << "overlapped areas";
  // The controller counts in groups of one pixel per lane: 800 columns on 4 lanes are 200.
  EXPECT_EQ(Ctrl(0x40C), 800u / 4);
  // Seven of the eight row ranges are enabled, which makes 350 rows on top of the 100 blank ones.
  EXPECT_EQ(Slot(sensorslot::sensorGetVMaxSetting), 100 + 7 * 50)
      << "blank rows and the enabled rows of the areas";
  // Back to one window: the area bits are reset.
  Set(imageFormat, kIfcMultiAreaMode, 0);
  Window(3216, 2208, 0, 0);
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  EXPECT_EQ(sensor->Register(0x0304), 3);
  EXPECT_EQ(sensor->Register(0x0305), 0);
  EXPECT_EQ(Field(0x0300, 1, 1, 1), 0u);
}

TEST_F(ImxV3Test, SensorSpecificWindowRegisters) {
  struct Case {
    int32_t type;
    const char* model;
    int lanes, bits, v1, v3;
    uint32_t reduction;  // 0x023C
    uint16_t address;    // a register of the type, 0: none
    uint32_t value;
  };
  // The IMX425 rows show that lanes and bit depth both select a value. The IMX430 rows change one
  // vertical factor at a time: 0x023C goes from 9 to 11 with the first and to 10 with the third.
  const Case cases[] = {
      {66, "IMX425", 8, 12, 1, 1, 8, 0x083E, 84},  // line length 122
      {66, "IMX425", 4, 12, 1, 1, 8, 0x083E, 82}, {66, "IMX425", 4, 10, 1, 1, 8, 0x080A, 16},
      {72, "IMX430", 4, 12, 1, 1, 9, 0, 0},       {72, "IMX430", 4, 12, 2, 1, 11, 0, 0},
      {72, "IMX430", 4, 12, 1, 2, 10, 0, 0},      {63, "IMX420", 4, 10, 1, 2, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " case " + std::to_string(&c - cases));
    Init(c.type, c.model, false, c.lanes);
    // Depth and scaling are set behind Init, which would otherwise overwrite them with the values
    // of the type.
    p->bitDepth = c.bits;
    p->scaleV1 = c.v1, p->scaleV3 = c.v3;
    Window(800, 600, 0, 0);
    Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
    EXPECT_EQ(Field(0x023C, 1, 0, 6), c.reduction);
    if (c.address) {
      EXPECT_EQ(sensor->Register(c.address), c.value);
    }
  }
  // The IMX420's 8 output-delay rows with V2 cancel its 8 rows fewer of the row count.
  EXPECT_EQ(Field(0x0326, 2, 0, 12), 600u);
  // The IMX990 doubles the height it reads by the third vertical factor.
  Init(95, "IMX990");
  p->scaleV3 = 2;
  Window(640, 500, 0, 0);
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  EXPECT_EQ(Field(0x0326, 2, 0, 12), 1000u);
  // One area only: the window of the multi-area result, with the IMX992's column offset.
  Init(97, "IMX992");
  Set(imageFormat, kIfcMultiAreaMode, 1);
  // The result holds width, height, column and row in this order. The window comes from here and
  // not from the window fields, and the IMX992 adds 96 to the column.
  p->multiAreaResult[0] = 800, p->multiAreaResult[1] = 600, p->multiAreaResult[2] = 16,
  p->multiAreaResult[3] = 32;
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  EXPECT_EQ(Field(0x0324, 2, 0, 13), 800u);
  EXPECT_EQ(Field(0x0326, 2, 0, 12), 600u);
  EXPECT_EQ(Field(0x0320, 2, 0, 13), 16u + 96u);
  EXPECT_EQ(Field(0x0322, 2, 0, 12), 32u);
  Set(imageFormat, kIfcMultiAreaMode, 0);
}

TEST_F(ImxV3Test, GainAndBlackLevelRegisters) {
  Init(63, "IMX420");
  struct GainCase {
    int32_t selector, gain;
    uint16_t address;
    uint32_t reg;
  };
  // The register takes a hundredth of the gain. 60000 is held at the maximum of 48000, hence 480,
  // and a negative gain becomes 0. Selector 16 goes to the second register, selectors 0 and 15 to
  // the first.
  for (const GainCase& c : {GainCase{0, 12000, 0x0714, 120}, GainCase{0, 60000, 0x0714, 480},
                            GainCase{16, 24000, 0x0716, 240}, GainCase{15, -100, 0x0714, 0}}) {
    Slot(sensorslot::sensorSetGain, c.selector, c.gain);
    EXPECT_EQ(Field(c.address, 2, 0, 9), c.reg) << c.gain;
  }
  struct BlackCase {
    int32_t type;
    const char* model;
    int32_t bits, level, maximum, autoMode;
    uint16_t address;
    uint32_t reg, autoByte, autoEnable;
  };
  // The level is scaled to the largest code of the bit depth and cut: 10 * 4095 / 100 = 409. At 10
  // bits the full level gives 1023. A level above the maximum stops at 4095, and a maximum of 0
  // gives 0.
  const BlackCase cases[] = {
      {63, "IMX420", 12, 10, 100, 0, 0x07C0, 409, 31, 0},
      {63, "IMX420", 10, 100000, 100000, 2, 0x07C0, 1023, 16, 1},
      {69, "IMX342", 12, 200000, 100000, 0, 0x07B4, 4095, 31, 0},
      {69, "IMX342", 12, 10, 0, 0, 0x07B4, 0, 31, 0},  // no maximum: no division
  };
  for (const BlackCase& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.level));
    Init(c.type, c.model);
    Set(readOnly, kRoBlackLevelMax, c.maximum);
    p->bitDepth = c.bits;
    // A value that no case expects, so that even the result 0 must have been written by the call.
    sensor->SetRegister(c.address, 0x55);
    Slot(sensorslot::sensorSetBlackLevel, 0, c.level, c.autoMode);
    EXPECT_EQ(Field(c.address, 2, 0, 12), c.reg);
    EXPECT_EQ(sensor->Register(0x0720), c.autoByte);
    EXPECT_EQ(sensor->Register(0x0740), c.autoEnable);
  }
}

TEST_F(ImxV3Test, ExposureZonesAndMultiExposure) {
  Init(63, "IMX420");
  struct Case {
    int32_t divider;
    int code;  // -1: nothing written
  };
  // Three of the dividers have a code. 400 and 0 have none, and then the zone register is left
  // alone while the exposure mode itself is still switched.
  for (const Case& c : {Case{125, 7}, Case{500, 4}, Case{1000, 0}, Case{400, -1}, Case{0, -1}}) {
    Set(acquisition, kAcExposureZoneDivider, c.divider);
    // Inside the loop, so that the empty list expected for an unknown divider is not filled by the
    // case before.
    SensorWrites();
    EXPECT_EQ(Slot(sensorslot::sensorSetExposeMode, 4), -1);
    const auto writes = SensorWrites();
    EXPECT_EQ(Field(0x0600, 1, 1, 2), 2u);
    if (c.code < 0)
      EXPECT_TRUE(WritesTo(writes, 0x0450).empty()) << c.divider;
    else
      EXPECT_EQ(WritesTo(writes, 0x0450), std::vector<uint32_t>{static_cast<uint32_t>(c.code)}) << c.divider;
  }
  EXPECT_EQ(p->exposureMode, 4);
  Slot(sensorslot::sensorSetExposeMode, 0);
  EXPECT_EQ(Field(0x0600, 1, 1, 2), 0u);

  // Multi exposure: on writes the count; off ends it with 1 between two strobes of 0x040C.
  Set(acquisition, kAcMultiExposureCount, 3);
  SensorWrites();
  EXPECT_EQ(Slot(sensorslot::sensorSetMultiExposure, 1), -1);
  EXPECT_EQ(WritesTo(SensorWrites(), 0x040E), std::vector<uint32_t>{3});
  EXPECT_EQ(p->driverTiming[kImxMultiExposureActive], 1);
  // The active flag set by the first call makes the second one return without a transfer.
  Slot(sensorslot::sensorSetMultiExposure, 1);
  EXPECT_TRUE(SensorWrites().empty()) << "already on";
  Slot(sensorslot::sensorSetMultiExposure, 0);
  const auto writes = SensorWrites();
  // The strobe register sees 1 and then 0, and the count is put back to 1, which ends the multiple
  // exposure.
  EXPECT_EQ(WritesTo(writes, 0x040C), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(WritesTo(writes, 0x040E).front(), 1u);
  EXPECT_EQ(p->driverTiming[kImxMultiExposureActive], 0);
}

TEST_F(ImxV3Test, GainZonesFollowTheRowAreas) {
  Init(63, "IMX420");
  Set(imageFormat, kIfcMultiAreaMode, 1);
  Set(readOnly, kRoHeightMax, 2000);
  p->rowAreas[0] = {1, 0, 399};
  p->rowAreas[1] = {1, 600, 899};
  p->rowAreas[2] = {1, 1200, 1599};
  // Its last row, 999, lies below the limit of 1000 that divider 500 gives. If disabled areas
  // counted, the index there would be 3 instead of 1.
  p->rowAreas[3] = {0, 0, 999};  // disabled
  struct Case {
    int32_t divider;
    int32_t index;
  };
  // Limit 2000 * divider / 1000: the last area ending at or before it, else the first after it.
  for (const Case& c : {Case{500, 1}, Case{100, 0}, Case{800, 2}, Case{450, 1}})
    EXPECT_EQ(IMXv3GainZoneBoundaryIndex(2000, c.divider), c.index) << c.divider;

  Set(acquisition, kAcGainMode, 4);
  Set(acquisition, kAcGainZoneDivider, 500);
  // Entries 15 and 16 are the gains of the two zones. They land in the two gain registers as 60
  // and 120.
  Set(acquisition, kAcGain + 4 * 15, 6000);
  Set(acquisition, kAcGain + 4 * 16, 12000);
  Slot(sensorslot::sensorSetGainMode, 4);
  EXPECT_EQ(Field(0x0703, 1, 0, 1), 1u);
  EXPECT_EQ(Field(0x0703, 1, 4, 3), 1u);
  EXPECT_EQ(Field(0x0714, 2, 0, 9), 60u);
  EXPECT_EQ(Field(0x0716, 2, 0, 9), 120u);
  // Only the boundary moves.
  Set(acquisition, kAcGainZoneDivider, 800);
  Slot(sensorslot::sensorUpdateSensor);
  EXPECT_EQ(Field(0x0703, 1, 4, 3), 2u);
  // Leaving the zone mode clears the fields and applies the common gain.
  Set(acquisition, kAcGainMode, 0);
  Set(acquisition, kAcGain, 24000);
  Slot(sensorslot::sensorUpdateSensor);
  // Seven bits cover both the enable in bit 0 and the boundary in bits 4 to 6.
  EXPECT_EQ(Field(0x0703, 1, 0, 7), 0u);
  EXPECT_EQ(Field(0x0714, 2, 0, 9), 240u);
  // The low-light switch.
  Set(acquisition, kAcLowLight, 0);
  Slot(sensorslot::sensorUpdateSensor);
  EXPECT_EQ(Field(0x0710, 1, 0, 1), 1u);
}

TEST_F(ImxV3Test, DualAdcModeWhenImplemented) {
  uint32_t bit = 27;
  Init(63, "IMX420");
  EXPECT_EQ(g_pSensorFunction[sensorslot::sensorSetDualAdcMode], sensorFuncNotImplemented);
  // The driver installs the slot during its init when the capability is present, so the bit is set
  // first and the init is run a second time.
  CAPS_SetBits(&caps, 220, &bit, 1);
  p->sensorInfo.type = 63;
  EXPECT_EQ(IMXv3Init(), -1);
  // Puts the fast-trigger bit into the register before the clock change reads it into the cache.
  // The mode field shares this register, and writing it must not lose that bit.
  sensor->SetRegister(0x0430, 0x02);
  Slot(sensorslot::sensorSetPixelClock, 74250);  // loads the caches
  Set(imageFormat, kIfcDualAdcMode, 1);
  Slot(sensorslot::sensorSetDualAdcMode);
  EXPECT_EQ(Field(0x0400, 1, 0, 2), 2u);
  EXPECT_EQ(sensor->Register(0x0704), 120);
  // The field starts above the fast-trigger bit: 12 shifted by two is 48, and with the bit kept
  // the low byte reads 50.
  EXPECT_EQ(Field(0x0430, 2, 2, 8), 12u);
  EXPECT_EQ(Field(0x0430, 1, 1, 1), 1u) << "the fast-trigger bit stays";
  EXPECT_EQ(Field(0x07A0, 1, 4, 3), 7u);
  EXPECT_EQ(Slot(sensorslot::sensorGetVMaxSetting), 4480);
  EXPECT_EQ(Slot(sensorslot::sensorGetBlackOrBlankRows, 4), 25 + 9);
  Slot(sensorslot::sensorUpdateTimingConstants);
  EXPECT_EQ(p->driverTiming[kImxBlankRows], 48 + 16 + 2 * 20);
  // Switching back has to restore the single-mode values, including the vertical length of 2288
  // that the type has on 4 lanes with 10 bits.
  Set(imageFormat, kIfcDualAdcMode, 0);
  Slot(sensorslot::sensorSetDualAdcMode);
  EXPECT_EQ(sensor->Register(0x0704), 240);
  EXPECT_EQ(Field(0x0430, 2, 2, 8), 16u);
  EXPECT_EQ(Slot(sensorslot::sensorGetVMaxSetting), 2288);
}

TEST_F(ImxV3Test, LowLatencyTriggerMakesTheSensorMasterWithFastTrigger) {
  struct Case {
    int32_t type;
    const char* model;
    uint16_t masterRegister;
  };
  for (const Case& c : {Case{63, "IMX420", 0x020C}, Case{69, "IMX342", 0x0210}}) {
    SCOPED_TRACE(c.model);
    Init(c.type, c.model);
    // Bit 0 is set beforehand because master mode clears it; starting from 0 the check would prove
    // nothing.
    sensor->SetRegister(c.masterRegister, 0x01);
    // Slot 16 answers 4 in the ordinary trigger mode and 0 once the low-latency mode is applied,
    // so it is asked before and after the update.
    EXPECT_EQ(g_pSensorFunction[16](0, 0, 0, 0), 4) << "exposure start delay without it";
    // The applied copy of TriggerMode is unknown: the update re-initialises the sensor for it.
    Set(acquisition, kAcTriggerMode, 2);
    Slot(sensorslot::sensorUpdateSensor);
    EXPECT_EQ(Field(c.masterRegister, 1, 0, 1), 0u) << "master mode on";
    EXPECT_EQ(Field(0x0430, 1, 1, 1), 1u) << "fast trigger";
    EXPECT_EQ(g_pSensorFunction[16](0, 0, 0, 0), 0);
    EXPECT_FALSE(sensor->InStandby());
  }
}

TEST_F(ImxV3Test, MasterPinThroughThePortExpander) {
  Init(63, "IMX420");
  Writes();
  // Interface mode 7: only the controller's pins.
  EXPECT_EQ(Slot(sensorslot::sensorSetMasterbit, 0x40, 7, 1), 0);
  // Switching the master on adds 0x20 to the base 0x40 and the interface mode 7, which makes 0x67.
  EXPECT_EQ(Ctrl(0x008), 0x40u | 0x20u | 7u);
  // Mode 6 drives the expander's bit 0 as well; without an expander the I2C error comes back.
  ASSERT_EQ(setSensorI2CModul(1), 0);
  EXPECT_NE(Slot(sensorslot::sensorSetMasterbit, 0x40, 6, 1), 0);
  auto expander = std::make_shared<PortExpander>();
  camera->I2c().Attach(1, 72, expander);
  EXPECT_EQ(Slot(sensorslot::sensorSetMasterbit, 0x60, 6, 1), 0);
  // Bit 0 is set and bit 7 is still there, so the driver reads the port before it writes it.
  EXPECT_EQ(expander->port, 0x81);
  // The base value carries 0x20 already, and switching off has to take it out: 0x60 becomes 0x40
  // plus the mode 6.
  EXPECT_EQ(Slot(sensorslot::sensorSetMasterbit, 0x60, 6, 0), 0);
  EXPECT_EQ(expander->port, 0x80);
  EXPECT_EQ(Ctrl(0x008), 0x40u | 6u);
  unsetSensorI2CModul();
}

TEST_F(ImxV3Test, Imx992PowerSequenceAndStandby) {
  Init(97, "IMX992");
  // The framework ran the sequence: pins cycled, then standby released through 0x1CD1 / 0x1CD3.
  EXPECT_EQ(Field(0x1CD1, 1, 3, 1), 1u);
  EXPECT_EQ(Field(0x1CD3, 1, 1, 1), 0u);
  // The two bits work in opposite directions: in standby the first is 0 and the second 1, and
  // release swaps them.
  Slot(sensorslot::sensorSetStandbyControl, 0);
  EXPECT_EQ(Field(0x1CD1, 1, 3, 1), 0u);
  EXPECT_EQ(Field(0x1CD3, 1, 1, 1), 1u);
  Slot(sensorslot::sensorSetStandbyControl, 1);
  EXPECT_EQ(Field(0x1CD1, 1, 3, 1), 1u);
  // Empties the controller's log so that the pin sequence below starts with the slot's own writes.
  Writes();
  Slot(sensorslot::sensorRunControlSequence);
  // The mask keeps two pins, 0x40 and 0x10. Both end up low in the second step, then 0x40 returns
  // before 0x10 rises, so the list checks the order and not just the final state.
  std::vector<uint32_t> pins;
  for (auto& w : Writes())
    if (w.first == 0x008) pins.push_back(w.second & 0x50);
  EXPECT_EQ(pins, (std::vector<uint32_t>{0x40, 0x00, 0x40, 0x50}));
  // Sensors other than the IMX992 and IMX993 have no such sequence.
  Init(63, "IMX420");
  EXPECT_EQ(g_pSensorFunction[sensorslot::sensorSetStandbyControl], sensorFuncNotImplemented);
}

}  // namespace
