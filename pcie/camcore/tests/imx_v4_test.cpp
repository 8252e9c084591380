// The fourth-generation IMX driver on the simulated IMX530, IMX531, IMX532 and IMX535 behind the
// simulated camera's sensor SPI master, reached through the host port and pcikmd.
#include "camcore/imx_v4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camcore/i2c.h"
#include "camcore/imx_common.h"
#include "camcore/imx_register_access.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/spi_simple.h"
#include "camcore/system_parameters.h"
#include "sensor_core_fixture.h"

// Tests that drive the sensor driver through its function table and then read back what reached
// the simulated sensor, the controller registers and the shared settings in p. A test first brings
// a model up, either directly with Init or through the framework with StartFramework. It then
// changes a setting or a field of p, calls a slot and compares registers. The settings segments,
// the function table and the system parameters are shared state, so the fixture resets or restores
// what a test may have redirected. Many checks rest on the write logs or on seeded register
// values, so the point at which a log is cleared or a register is seeded is part of the check.
void* sensortest::SensorControllerForTests() {
  sctrl_multi_set_reg_write_functions(&g_sensorCtrl20, sctrl_multi_io_write, 0);
  return &g_sensorCtrl20;
}

namespace {
// Global state across tests: SetUp zeroes it, so a lane count left by one test does not reach the
// next.
int g_systemParameter[16] = {};
}  // namespace

// The board's system parameters: 1 the lanes, 8 the slower clocks.
int GetAdditionalSystemParameter(int selector) {
  // A selector outside 0 to 15 reads as 0, the same answer as a parameter that was not set. The
  // function sits outside the unnamed namespaces so that code in other translation units can link
  // to it.
  return selector >= 0 && selector < 16 ? g_systemParameter[selector] : 0;
}

namespace {

using namespace sensorregs;
using namespace imxv4regs;
using Bytes = std::vector<uint8_t>;
using SensorLog = std::vector<std::pair<uint16_t, Bytes>>;

// Calls whatever function the table holds at that moment, so the driver must have been started
// first. The unused fourth argument is passed as 0.
int32_t Slot(int slot, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0) {
  return g_pSensorFunction[slot](a, b, c, 0);
}

// Keeps one simulated sensor per test and wraps the driver's start, so that a test body begins
// with a known lane count, type and empty logs.
class Imxv4Test : public sensortest::SensorCoreTest {
 protected:
  // Points the common settings at this fixture's own array and routes the SPI master's register
  // writes through spi_simple_io_write. Both are needed before a driver start can touch settings
  // or the sensor.
  void SetUp() override {
    for (int& v : g_systemParameter) v = 0;
    SensorCoreTest::SetUp();
    g_pSensorCtrlStruct->commonSegment = common;
    ASSERT_EQ(spi_simple_init(&g_spiSimple0), 0);
    spi_simple_set_reg_write_functions(&g_spiSimple0, spi_simple_io_write, 0);
  }
  // Restores the IMX532 line-length pointer even when a test ends early. Tests aim it at tables on
  // their own stack, which would otherwise leave it dangling for the next test.
  void TearDown() override {
    IMXRegisterBurst(0);
    IMX532HmaxValues = saved532Hmax;
    SensorCoreTest::TearDown();
  }
  void Attach(const std::string& model) { sensor = camera->AttachImxSensor(model); }
  // Starts the driver without the framework. Lanes, type and colour are set first because the
  // start depends on them. The expected -1 does not tell success from refusal: models that fall
  // back to width 256 return it too, so tests check p->sensorWidth for that. Both logs are emptied
  // at the end, so later checks see only later writes.
  void Init(const std::string& model, int32_t type, bool colour = false, int lanes = 4) {
    Attach(model);
    g_systemParameter[1] = lanes;
    p->sensorInfo.type = static_cast<uint16_t>(type);
    p->sensorInfo.colourMode = colour ? 1 : 0;
    EXPECT_EQ(IMXv4Init(), -1);
    SensorWrites();
    camera->Registers().ClearLog();
  }
  // Runs the register initialisation at a bit depth and the window update.
  void Apply(int32_t bits, int32_t scaleH1 = 1, int32_t scaleV1 = 1) {
    // The bit depth goes both into p and to the slot, and the scale factors are set before the
    // window update that uses them. The H3 and V3 factors are fixed at 1, so a test that needs
    // another value has to repeat these steps itself.
    p->bitDepth = bits;
    Slot(sensorslot::sensorInitializeStandardRegisters, bits);
    p->scaleH1 = scaleH1, p->scaleV1 = scaleV1, p->scaleH3 = p->scaleV3 = 1;
    Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  }
  // Returns the logged writes and empties the log, so two calls in a row do not see the same
  // write. Calls that drop the result are there to start a fresh log.
  SensorLog SensorWrites() {
    SensorLog out;
    for (auto& w : sensor->Writes()) out.emplace_back(w.address, w.bytes);
    sensor->ClearWrites();
    return out;
  }
  // A burst counts for each address it covers, not just its first: two bytes written at 0x0714
  // also match 0x0715. An entry without bytes matches nothing.
  static bool Wrote(const SensorLog& writes, uint16_t address) {
    for (auto& w : writes)
      if (w.first <= address && address < w.first + w.second.size()) return true;
    return false;
  }
  // Reads the given bytes as one value, then cuts out a bit field: shift 1 and width 8 drop bit 0
  // and keep bits 1 to 8. The width must stay below 32, since shifting 1u by 32 is undefined.
  uint32_t Field(uint16_t address, int bytes, int shift, int width) {
    return (sensor->Value(address, bytes) >> shift) & ((1u << width) - 1);
  }
  // The applied copies as the registers are now, so that an update sees only what a test changes.
  void SyncApplied() {
    // Call this before changing a setting. Called afterwards, it would copy the change into the
    // applied side as well and the update would find no difference.
    std::memcpy(sensorGetActAcquisitionReg(), acquisition, sizeof acquisition);
    std::memcpy(sensorGetActImageFormatCtrl(), imageFormat, sizeof imageFormat);
    std::memcpy(sensorGetActCommonRWReg(), common, sizeof common);
  }
  // A sensor info record in the sensor board's EEPROM and the framework started on it.
  void StartFramework(const std::string& model, uint16_t type, uint16_t colour) {
    // The record holds the type in bytes 0 and 1 and the colour mode in bytes 2 and 3, with the
    // rest zero. It must be loaded before sensorInit reads it. Unlike Init, this leaves the lane
    // parameter at 0, and the test of the IMX535 then expects the 4-lane values.
    Attach(model);
    std::vector<uint8_t> record(10, 0);
    std::memcpy(record.data(), &type, 2);
    std::memcpy(record.data() + 2, &colour, 2);
    camera->SensorEeprom().Load(0, record);
    SensorSetInitValueReferences(SensorGetInitValueMapReference(), SensorGetInitValueMapNumOfElements());
    ASSERT_EQ(sensorInit(&control, nullptr, sensortest::SensorControllerForTests()), 0);
  }

  uint8_t common[1844] = {};
  // Null until Attach runs, so the log and register helpers may only be used after a model is
  // attached.
  std::shared_ptr<sim::pcie::ImxSensor> sensor;
  // Taken when the fixture is constructed, before a test body can redirect the pointer, so it
  // holds the table that was in place at the start.
  const TIMXv4Timing32* saved532Hmax = IMX532HmaxValues;
};

// Follows a whole start: the EEPROM record selects the model, sensorInit fills the geometry,
// limits and function table, and the pixel clock slot then writes the sensor and controller
// registers.
TEST_F(Imxv4Test, FrameworkStartsTheIMX535AndTheClockChangeInitialisesIt) {
  StartFramework("IMX535", 84, 0);
  char message[128] = {};
  GetSensorMessage(message);
  // This text marks a start without complaint. A refused model leaves its name and the reason here
  // instead.
  EXPECT_STREQ(message, "No Message\n");
  EXPECT_EQ(p->sensorWidth, 4128);
  EXPECT_EQ(p->sensorHeight, 3008);
  EXPECT_EQ(p->widthIncrement, 4);
  EXPECT_EQ(p->heightIncrement, 16);
  EXPECT_EQ(p->minWidth, 608);
  EXPECT_EQ(p->multiAreaCount, 8);
  EXPECT_EQ(p->maxDefectivePixelCount, 1536);
  EXPECT_EQ(p->settleTime, 50);
  EXPECT_EQ(p->frameTriggerOutput, 7);
  EXPECT_EQ(p->balanceRatioRedDefault, 2120);
  EXPECT_EQ(p->balanceRatioBlueDefault, 2630);
  // Gains are in thousandths of a decibel and the gain register in tenths, so this limit of 48 dB
  // appears as 480 in the gain checks of the other tests.
  EXPECT_EQ(Get(readOnly, kRoGainMax), 48000);
  EXPECT_EQ(Get(readOnly, kRoFrameRateMax), 2150 * 100) << "4 lanes, monochrome";
  EXPECT_EQ(Get(readOnly, kRoWidthIncrement), 16);
  EXPECT_EQ(Get(readOnly, kRoBlackLevelMax), 100000);
  EXPECT_EQ(Get(imageFormat, zoDualAdcCompression), 4);
  EXPECT_EQ(Get(imageFormat, zoThresholdDataSelection), 4095);
  EXPECT_EQ(Get(acquisition, kAcShutterMode), 2);
  EXPECT_EQ(Get(acquisition, kAcGainHorizontalZoneDivider), 500);
  EXPECT_EQ(CAPS_ReadBit(&caps, 220, 27), 1) << "zoDualAdcMode";
  EXPECT_EQ(CAPS_ReadBit(&caps, 632, 5), 1) << "zoPivShutter";
  EXPECT_EQ(CAPS_ReadBit(&caps, 632, 2), 1) << "zoGlobalShutter";
  EXPECT_EQ(CAPS_ReadBit(&caps, 600, 1), 0) << "no 8-bit digitisation";
  EXPECT_EQ(g_pSensorFunction[1], IMXCommonCalculateMaxFPS);
  EXPECT_EQ(g_pSensorFunction[39], IMXv4ReadIdRegisters);

  // The IDs the driver probes: bytes 0x0A0C to 0x0A10 with their other bits set.
  EXPECT_EQ(ReadInternalSensorInfo(), 0);
  EXPECT_EQ(Get(readOnly, kRoImxSensorIdOne), 0xB4);
  EXPECT_EQ(Get(readOnly, kRoImxSensorIdTwo), 0x535);

  // Both logs are emptied here so that the missing 0x084C write and the last line timing are
  // judged on the clock change alone.
  sensor->ClearWrites();
  Writes();
  EXPECT_EQ(Slot(sensorslot::sensorSetPixelClock, 74250), -1);
  EXPECT_FALSE(sensor->InStandby());
  EXPECT_TRUE(sensor->Faults().empty());
  struct Expected {
    uint16_t address;
    uint32_t value;
  };
  // Type 84 at 74250 kHz, 4 lanes, 10 bits.
  for (const Expected& e :
       {Expected{0x0702, 8}, Expected{0x042B, 2}, Expected{0x1256, 35}, Expected{0x1296, 35},
        Expected{0x0214, 10}, Expected{0x0215, 34}, Expected{0x0216, 177}, Expected{0x0218, 64},
        Expected{0x0219, 4}, Expected{0x021B, 58}, Expected{0x041C, 128}, Expected{0x0422, 224},
        Expected{0x0426, 32}, Expected{0x0810, 15}, Expected{0x0B3A, 221}, Expected{0x0C00, 193},
        Expected{0x0304, 3}, Expected{0x0305, 0}})
    EXPECT_EQ(sensor->Register(e.address), e.value) << std::hex << e.address;
  EXPECT_EQ(Field(0x0B04, 1, 0, 3), 2u);
  // These three bits carry the trigger and shutter mode: 1 in global shutter, 2 with fast trigger
  // mode 1 and 4 in PIV, as the later tests show.
  EXPECT_EQ(Field(0x0600, 1, 0, 3), 1u);
  // The timing registers of index 1, 10 bits.
  EXPECT_EQ(sensor->Value(0x02D8, 2), 124u);
  EXPECT_EQ(sensor->Value(0x02D4, 3), 3212u);
  EXPECT_EQ(sensor->Register(0x02E2), 12);
  EXPECT_EQ(sensor->Register(0x02E3), 64);
  EXPECT_EQ(sensor->Register(0x02E6), 28);
  EXPECT_FALSE(Wrote(SensorWrites(), 0x084C)) << "the IMX535 has no chip ID 8 set";
  // The controller: extended interface configuration for 10 bits, 4 lanes.
  EXPECT_EQ(Ctrl(kImxCtrlInterface), 0x208u);
  // The mask has a zero for each lane in use, so 4 lanes clear the low four bits.
  EXPECT_EQ(Ctrl(kImxCtrlLaneMask), 0xFFFFFFF0u);
  // The register may be written several times, so the loop keeps the last value. Without a write
  // it stays 0 and the check fails.
  uint32_t lineTiming = 0;
  for (auto& [offset, value] : Writes())
    if (offset == kImxCtrlLineTiming) lineTiming = value;
  // The upper half is the line length less 26: 124 - 26 = 98, or 0x62, which gives 0x00620018.
  EXPECT_EQ(lineTiming, (124u - 26) << 16 | 0x18) << "the controller's last line timing";
}

// Checks that the timing written to the sensor, the row counts derived from it and the line length
// reported by the driver agree for several lane, depth, colour and scale choices.
TEST_F(Imxv4Test, TimingCellsOfTheIMX530AndIMX535) {
  struct Case {
    const char* model;
    int32_t type;
    bool colour;
    int lanes, bits, scaleH1, scaleV1;
    uint32_t hmax, vmax, gmrwt, gtwait, gsdly;
    // blankRows is a base row count plus gtwait, gmrwt and gsdly: the first case gives 100 + 28 +
    // 12 + 44 = 184. fallRows is gtwait + gmrwt + 9, there 28 + 12 + 9 = 49.
    int32_t blankRows, fallRows;
  };
  const Case cases[] = {
      {"IMX530", 74, false, 8, 10, 1, 1, 151, 4792, 12, 28, 44, 184, 49},
      {"IMX530", 74, false, 8, 10, 2, 1, 81, 4792, 12, 28, 44, 184, 49},
      {"IMX530", 74, false, 8, 12, 1, 2, 209, 2496, 16, 40, 64, 72 + 40 + 16 + 64, 40 + 16 + 9},
      {"IMX530", 74, true, 4, 12, 2, 2, 209, 2428, 12, 20, 32, 60 + 20 + 12 + 32, 20 + 12 + 9},
      {"IMX535", 84, false, 4, 10, 1, 1, 124, 3212, 12, 64, 28, 104 + 64 + 12 + 28, 64 + 12 + 9},
      {"IMX535", 84, true, 8, 12, 2, 2, 139, 1684, 12, 76, 32, 61 + 76 + 12 + 32, 76 + 12 + 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " bits " + std::to_string(c.bits) + " H1 " +
                 std::to_string(c.scaleH1));
    Init(c.model, c.type, c.colour, c.lanes);
    Apply(c.bits, c.scaleH1, c.scaleV1);
    EXPECT_EQ(sensor->Value(0x02D8, 2), c.hmax);
    EXPECT_EQ(sensor->Value(0x02D4, 3), c.vmax);
    EXPECT_EQ(sensor->Register(0x02E2), c.gmrwt);
    EXPECT_EQ(sensor->Register(0x02E3), c.gtwait);
    EXPECT_EQ(sensor->Register(0x02E6), c.gsdly);
    // The two slots fill the driverTiming entries read below, so they must run after Apply has
    // chosen the timing for this case.
    Slot(sensorslot::sensorUpdateTimingConstants);
    Slot(sensorslot::sensorUpdateTriggerFallProhibitedPeriod);
    EXPECT_EQ(p->driverTiming[kImxBlankRows], c.blankRows);
    EXPECT_EQ(p->driverTiming[overheadRows], c.fallRows);
    // The getter must report the same line length that was written to 0x02D8, since other timing
    // is worked out from it.
    EXPECT_EQ(Slot(sensorslot::sensorGetHMaxSetting), static_cast<int32_t>(c.hmax));
  }
}

TEST_F(Imxv4Test, ChipId8RowFollowsTheLineLength) {
  // IMX530, 8 lanes, 10 bits, scaleH1 2: line length 81, the first row writes zeros, then the
  // two 255 writes follow because scaleH3 is not 2.
  Init("IMX530", 74, false, 8);
  // The seed 0x11 differs from each expected value, so a zero below proves a write rather than an
  // untouched register.
  for (uint16_t a : {0x084C, 0x084E, 0x084F, 0x0874, 0x0876, 0x0877, 0x089C, 0x089E, 0x089F})
    sensor->SetRegister(a, 0x11);
  Apply(10, 2);
  // 0x084E and 0x0876 are left out because the later 255 writes replace their zeros. 0x089E stays
  // in: the third group gets no such write.
  for (uint16_t a : {0x084C, 0x084F, 0x0874, 0x0877, 0x089C, 0x089E, 0x089F})
    EXPECT_EQ(sensor->Register(a), 0) << a;
  EXPECT_EQ(sensor->Register(0x084E), 255);
  EXPECT_EQ(sensor->Register(0x0876), 255);

  // The IMX532's line length comes through its exported pointer: a test table gives 900 and 10000.
  struct Case {
    int32_t hmax;
    bool written;
    uint8_t control, low, high;
  };
  // The length selects a row of settings shared by all three register groups. 10000 lies beyond
  // the rows, so nothing is written and the 0x11 seeds remain.
  for (const Case& c : {Case{900, true, 0x73, 0x74, 0x03}, Case{2400, true, 0x73, 0x19, 0x0C},
                        Case{10000, false, 0x11, 0x11, 0x11}}) {
    TIMXv4Timing32 table[kImxv4Rows];
    // All six cells of a row hold the same length, so the result does not depend on which cell the
    // lanes, depth or colour select.
    for (int i = 0; i < kImxv4Rows; ++i) table[i] = {i, {c.hmax, c.hmax, c.hmax}, {c.hmax, c.hmax, c.hmax}};
    // The pointer must be set before Init, because a start already examines the line lengths and
    // refuses a zero one.
    IMX532HmaxValues = table;
    Init("IMX532", 81);
    for (uint16_t a : {0x084C, 0x084E, 0x084F, 0x0874, 0x0876, 0x0877, 0x089C, 0x089E, 0x089F})
      sensor->SetRegister(a, 0x11);
    p->bitDepth = 10;
    Slot(sensorslot::sensorInitializeStandardRegisters, 10);
    // The 255 writes go to 0x084E and 0x0876, which are base + 2 of the first two groups, so they
    // would hide the low values checked below.
    p->scaleH1 = p->scaleV1 = 1, p->scaleH3 = p->scaleV3 = 2;  // no 255 writes
    Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
    EXPECT_EQ(sensor->Value(0x02D8, 2), static_cast<uint32_t>(c.hmax));
    for (uint16_t base : {0x084C, 0x0874, 0x089C}) {
      EXPECT_EQ(sensor->Register(base), c.control) << c.hmax;
      EXPECT_EQ(sensor->Register(base + 2), c.low) << c.hmax;
      EXPECT_EQ(sensor->Register(base + 3), c.high) << c.hmax;
    }
    // Restored while the table is still alive, as it goes out of scope at the end of this pass.
    IMX532HmaxValues = saved532Hmax;
  }
}

// Switches dual-ADC mode on and off and checks that the mode registers, the gain limit and the
// line length follow in both directions.
TEST_F(Imxv4Test, DualAdcModeOnTheIMX535) {
  Init("IMX535", 84);
  Apply(12);
  // An unfilled slot would make the calls below do nothing useful, so the test stops here with a
  // clear cause.
  ASSERT_NE(g_pSensorFunction[sensorslot::sensorSetDualAdcMode], sensorFuncNotImplemented);
  // Setting the value only stores it. The slot call that follows reads it and writes the sensor.
  Set(imageFormat, imxregs::kIfcDualAdcMode, 1);
  Slot(sensorslot::sensorSetDualAdcMode);
  EXPECT_TRUE(IMXv4DualAdcActive());
  EXPECT_EQ(Field(0x0400, 1, 0, 2), 3u);
  EXPECT_EQ(Field(0x0410, 1, 6, 1), 1u);
  EXPECT_EQ(Field(0x0410, 1, 0, 3), 4u) << "zoAddHighGain 24 / 6";
  EXPECT_EQ(Field(0x0412, 2, 0, 13), 4095u);
  // Two compression points share one register, the second in the high nibble: 13 and 9 give 0xD9.
  // The two gains in 0x0415 are packed alike, so 8 and 4 give 0x84.
  EXPECT_EQ(sensor->Register(0x0414), 13 * 16 + 9);
  EXPECT_EQ(sensor->Register(0x0415), 8 * 16 + 4);
  EXPECT_EQ(Field(0x043C, 2, 1, 8), 12u);
  EXPECT_EQ(Field(0x043E, 1, 2, 6), 12u);
  EXPECT_EQ(sensor->Register(0x151E), 22);
  EXPECT_EQ(sensor->Register(0x08E8), 9);
  EXPECT_EQ(Get(readOnly, kRoGainMax), 54000);
  EXPECT_EQ(sensor->Value(0x02D8, 2), 380u) << "the dual-ADC line length";
  EXPECT_EQ(sensor->Register(0x0721), 81);
  EXPECT_EQ(sensor->Register(0x0746), 84);
  // 60 dB: 540 in dual-ADC mode, 480 without.
  Slot(sensorslot::sensorSetGain, 0, 60000);
  // The field is read ten bits wide because 540 does not fit in nine: cut to nine bits it would
  // read 540 - 512 = 28.
  EXPECT_EQ(Field(0x0714, 2, 0, 10), 540u) << "the dual-ADC limit arrives whole";
  // The dual-ADC line length is the same for both lane counts and for colour and monochrome. The
  // last pass leaves an 8-lane colour sensor in dual-ADC mode, on which the switch-off checks
  // below run.
  for (int lanes : {4, 8})
    for (bool colour : {false, true}) {
      Init("IMX535", 84, colour, lanes);
      Set(imageFormat, imxregs::kIfcDualAdcMode, 1);
      Slot(sensorslot::sensorSetDualAdcMode);
      EXPECT_EQ(Slot(sensorslot::sensorGetHMaxSetting), 380) << lanes << colour;
    }

  Set(imageFormat, imxregs::kIfcDualAdcMode, 0);
  Slot(sensorslot::sensorSetDualAdcMode);
  EXPECT_FALSE(IMXv4DualAdcActive());
  EXPECT_EQ(Field(0x0400, 1, 0, 2), 0u);
  EXPECT_EQ(Field(0x0410, 1, 6, 1), 0u);
  EXPECT_EQ(sensor->Register(0x0414), 0);
  EXPECT_EQ(Field(0x043C, 2, 1, 8), 24u);
  EXPECT_EQ(Field(0x043E, 1, 2, 6), 22u);
  EXPECT_EQ(sensor->Register(0x151F), 2);
  EXPECT_EQ(sensor->Register(0x08E8), 45);
  EXPECT_EQ(Get(readOnly, kRoGainMax), 48000);
  // The same request of 60 dB now stops at the lower limit, which shows that the switch-off also
  // restored the limit used by the gain slot.
  Slot(sensorslot::sensorSetGain, 0, 60000);
  EXPECT_EQ(Field(0x0714, 2, 0, 10), 480u);
}

// Changes only settings and lets the general update find the differences, instead of calling the
// dual-ADC slot for each change.
TEST_F(Imxv4Test, CompressionCurveThroughTheUpdate) {
  Init("IMX535", 84);
  Apply(12);
  Set(imageFormat, imxregs::kIfcDualAdcMode, 1);
  Slot(sensorslot::sensorSetDualAdcMode);
  SyncApplied();
  Set(imageFormat, zoDualAdcCompression, 6);
  Slot(sensorslot::sensorUpdateSensor);
  // The update writes the curve's points and gains back into the settings, so a reader sees the
  // values in use and not just the curve number.
  EXPECT_EQ(Get(imageFormat, zoGradationCompressionPoint1), 6);
  EXPECT_EQ(Get(imageFormat, zoGradationCompressionGain1), 1);
  EXPECT_EQ(Get(imageFormat, zoGradationCompressionPoint2), 10);
  EXPECT_EQ(Get(imageFormat, zoGradationCompressionGain2), 5);
  // Second point 10 in the high nibble and first point 6 in the low one give 0xA6. Gains 5 and 1
  // give 0x51 in the same way.
  EXPECT_EQ(sensor->Register(0x0414), 0xA6);
  EXPECT_EQ(sensor->Register(0x0415), 0x51);
  // Curve 0 after a curve: the four settings return to 0, the high gain, threshold and analog
  // gain are written from their own settings.
  Set(imageFormat, zoDualAdcCompression, 0);
  Set(imageFormat, zoAddHighGain, 12);
  Set(imageFormat, zoThresholdDataSelection, 1000);
  Set(imageFormat, zoAnalogGain, 300);
  Slot(sensorslot::sensorUpdateSensor);
  EXPECT_EQ(Get(imageFormat, zoGradationCompressionPoint1), 0);
  EXPECT_EQ(sensor->Register(0x0414), 0);
  EXPECT_EQ(sensor->Register(0x0415), 0);
  // The register holds the high gain in steps of 6, so 12 is written as 2.
  EXPECT_EQ(Field(0x0410, 1, 0, 3), 2u);
  EXPECT_EQ(Field(0x0412, 2, 0, 13), 1000u);
  EXPECT_EQ(Field(0x0704, 2, 0, 9), 300u);
  // Nothing changed: nothing written.
  SensorWrites();
  SyncApplied();
  Slot(sensorslot::sensorUpdateSensor);
  EXPECT_FALSE(Wrote(SensorWrites(), 0x0414));
}

// Covers what PIV mode changes: a much lower exposure maximum, exposure counted in stepped rows,
// two separate gains and the return to global shutter.
TEST_F(Imxv4Test, PivShutterExposureAndGains) {
  Init("IMX530", 74, false, 8);
  Apply(10);
  Set(acquisition, kAcShutterMode, kShutterModePiv);
  // 1000 us is chosen above the PIV maximum, so that entering the mode has to lower the stored
  // setting to 496.
  Set(acquisition, kAcExposureTime, 1000);
  p->rowTime = 2000.0f;
  Slot(sensorslot::sensorSetShutterMode, kShutterModePiv);
  EXPECT_EQ(Field(0x0600, 1, 0, 3), 4u);
  EXPECT_EQ(sensor->Register(0x05A4), 96);
  EXPECT_EQ(sensor->Register(0x0636) & 0x3F, 0x1C);
  EXPECT_EQ(sensor->Register(0x0306), 3);
  EXPECT_EQ(Get(readOnly, kRoExposureTimeMax), 496);
  EXPECT_EQ(Get(acquisition, kAcExposureTime), 496) << "lowered to the PIV maximum";
  EXPECT_EQ(p->shutterMode, kShutterModePiv);

  struct Case {
    int32_t exposure, scaleCode;
    uint32_t rows;
  };
  // rowTime 2000 ns, GMRWT 12: 100 us gives 51 - 12 = 39 rows, stepped by 4 (or 8 with a scale code).
  for (const Case& c : {Case{100, 0, 40}, Case{120, 0, 52}, Case{120, 1, 56}, Case{1, 0, 8}}) {
    // The scale code is what the last window update wrote to 0x023C.
    p->scaleH1 = p->scaleV1 = c.scaleCode ? 2 : 1;
    Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
    // Put back to 1 before the exposure call, so the 56 rows of the third case can only come from
    // the code in the register and not from these fields.
    p->scaleH1 = p->scaleV1 = 1;
    p->rowTime = 2000.0f;
    EXPECT_EQ(Slot(sensorslot::sensorSetExpose, c.exposure), 0);
    EXPECT_EQ(sensor->Register(0x02E0), c.rows) << c.exposure << " " << c.scaleCode;
    EXPECT_EQ(Field(0x05C0, 2, 0, 14), 152u);
  }
  p->rowTime = 0;
  // The seed shows that a refused exposure leaves the old register value in place, besides
  // returning -1.
  sensor->SetRegister(0x02E0, 0x77);
  EXPECT_EQ(Slot(sensorslot::sensorSetExpose, 100), -1) << "no row time: refused";
  EXPECT_EQ(sensor->Register(0x02E0), 0x77);

  // Gains of the two exposures through the gain pointers.
  uint32_t gains[2] = {12000, 70000};
  // With both pointers set, the 30000 passed to the slot is not used: 12000 gives 120, and 70000
  // is held at the limit of 480. The array must outlive the calls that read it.
  p->firstGain = &gains[0];
  p->secondGain = &gains[1];
  Slot(sensorslot::sensorSetGain, 0, 30000);
  EXPECT_EQ(Field(0x0714, 2, 0, 9), 120u);
  EXPECT_EQ(Field(0x0716, 2, 0, 9), 480u);

  // A shutter-mode change through the update: back to global shutter, then PIV again, where
  // the exposure is re-applied in rows.
  SyncApplied();
  Set(acquisition, kAcShutterMode, 2);
  Slot(sensorslot::sensorUpdateSensor);
  EXPECT_EQ(p->shutterMode, 2);
  EXPECT_EQ(Field(0x0600, 1, 0, 3), 1u);
  // Synced again so that the second update sees a change from mode 2 back to PIV.
  SyncApplied();
  Set(acquisition, kAcShutterMode, kShutterModePiv);
  Set(acquisition, kAcExposureTime, 100);
  p->rowTime = 2000.0f;
  // Zeroed so that the 40 below proves the update wrote the exposure again: 100 us at 2000 ns a
  // row, as in the first case above.
  sensor->SetRegister(0x02E0, 0);
  Slot(sensorslot::sensorUpdateSensor);
  EXPECT_EQ(p->shutterMode, kShutterModePiv);
  EXPECT_EQ(Field(0x0600, 1, 0, 3), 4u);
  EXPECT_EQ(sensor->Register(0x02E0), 40) << "the exposure applied again after the mode change";

  Set(acquisition, kAcShutterMode, 2);
  Slot(sensorslot::sensorSetShutterMode, 2);
  EXPECT_EQ(Field(0x0600, 1, 0, 3), 1u);
  EXPECT_EQ(sensor->Register(0x0636) & 0x07, 1);
  // Leaving PIV must lift the 496 us maximum again, or long exposures would stay cut off.
  EXPECT_EQ(Get(readOnly, kRoExposureTimeMax), 20000000);
}

// Checks how one requested window becomes sensor columns and rows under mirroring, then the
// register layout and reset of the multi-area mode.
TEST_F(Imxv4Test, WindowMirroringAndExtraColumns) {
  Init("IMX535", 84, true);
  Apply(10);
  struct Case {
    int32_t reverseX, reverseY, width;
    uint32_t columns, column, row, height, direction;
    int32_t filter;
  };
  // 1024 x 480 at (102, 100) on the 4128 x 3008 colour sensor, 4 lanes, height steps of 16.
  const Case cases[] = {
      {0, 0, 1024, 1032, 100, 100, 480, 0, 1},
      {1, 0, 1024, 1032, 4128 + 2 - 1024 - 102, 100, 480, 2, 3},
      {0, 1, 1024, 1032, 100, 3008 - 100 - 480, 496, 1, 1},
      {1, 1, 1024, 1032, 4128 + 2 - 1024 - 102, 3008 - 100 - 480, 496, 3, 3},
      {0, 0, 4128, 4128, 100, 100, 480, 0, 1},
  };
  for (const Case& c : cases) {
    Set(imageFormat, kIfcReverseX, c.reverseX);
    Set(imageFormat, kIfcReverseY, c.reverseY);
    Set(imageFormat, kIfcPixelFormat, 0x01080009);  // BayerRG8
    p->windowWidth = c.width, p->windowHeight = 480, p->windowOffsetX = 102, p->windowOffsetY = 100;
    SensorWrites();
    Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
    const SensorLog writes = SensorWrites();
    EXPECT_EQ(Field(0x0324, 2, 0, 13), c.columns) << c.reverseX << c.reverseY << c.width;
    EXPECT_EQ(Field(0x0320, 2, 0, 13), c.column) << c.reverseX << c.reverseY;
    EXPECT_EQ(Field(0x0322, 2, 0, 13), c.row) << c.reverseX << c.reverseY;
    EXPECT_EQ(Field(0x0326, 2, 0, 13), c.height) << "flip rows, rounded up to 16";
    EXPECT_EQ(Field(0x0404, 1, 0, 2), c.direction);
    EXPECT_EQ(Get(readOnly, kReadOnlyPixelColorFilter), c.filter);
    // These two totals stay at the full sensor width in all the cases, whatever window is asked
    // for.
    EXPECT_EQ(sensor->Value(0x02D0, 2), 4128u);
    EXPECT_EQ(sensor->Value(0x02D2, 2), 4128u);
  }
  // The direction code is rewritten only when it changes.
  SensorWrites();
  // Repeats the update with the last case unchanged, so the direction code is the same as before.
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  EXPECT_FALSE(Wrote(SensorWrites(), 0x0404));

  // Two areas of the multi-area mode: their enables and sizes.
  Set(imageFormat, kIfcMultiAreaMode, 1);
  // An area is an enable flag with its first and last position, both included: 0 to 999 is 1000
  // columns and 16 to 215 is 200 rows. No extra colour columns are added here.
  p->columnAreas[0] = {1, 0, 999};
  p->rowAreas[0] = {1, 16, 215};
  p->columnAreas[5] = {1, 2000, 2499};
  p->rowAreas[5] = {0, 0, 0};
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  EXPECT_EQ(sensor->Register(0x0304), 0x03);
  // Each area has a column bit and a row bit, four areas to a byte. Area 5 is the second in
  // 0x0305, so its column bit is bit 2, or 0x04.
  EXPECT_EQ(sensor->Register(0x0305), 0x04) << "area 5: column bit only";
  EXPECT_EQ(Field(0x0324, 2, 0, 13), 1000u);
  EXPECT_EQ(Field(0x0326, 2, 0, 13), 200u);
  // The areas' register groups are 8 bytes apart, so area 5 starts 5 * 8 = 40 after 0x0320.
  EXPECT_EQ(Field(0x0320 + 40 + 4, 2, 0, 13), 500u);
  EXPECT_EQ(Field(0x0320 + 40, 2, 0, 13), 2000u);
  // Back to the single window: the area enables and the mode bit are reset.
  Set(imageFormat, kIfcMultiAreaMode, 0);
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  EXPECT_EQ(sensor->Register(0x0304), 3);
  EXPECT_EQ(sensor->Register(0x0305), 0);
}

// Checks the smaller slots one after another on a single sensor, so fields of p changed for one
// check are put back before the next.
TEST_F(Imxv4Test, RowsDelaysBlackLevelAndModes) {
  Init("IMX530", 74, false, 8);
  Apply(10);
  // Output delay: 21 - 4 + GTWAIT 28; exposure start delay 4 + GMRWT 12, none with low latency.
  EXPECT_EQ(Slot(sensorslot::sensorGetOutputDelayRows, 0), 46);
  EXPECT_EQ(Slot(sensorslot::sensorGetOutputDelayRows, 1), 45);
  EXPECT_EQ(Slot(sensorslot::sensorGetOutputDelayRows, 2), 0);
  EXPECT_EQ(Slot(sensorslot::sensorGetExposureStartDelay), 16);
  p->driverTiming[kImxLowLatencyTrigger] = 1;
  EXPECT_EQ(Slot(sensorslot::sensorGetExposureStartDelay), 0);
  p->driverTiming[kImxLowLatencyTrigger] = 0;
  // Black rows with vertical reduction: 32 fewer on a monochrome sensor.
  EXPECT_EQ(Slot(sensorslot::sensorGetBlackOrBlankRows, 1), 64);
  p->scaleV1 = 2;
  EXPECT_EQ(Slot(sensorslot::sensorGetBlackOrBlankRows, 1), 32);
  // The getter works from the current scale fields: no window update has run since scaleV1
  // changed.
  EXPECT_EQ(static_cast<uint32_t>(Slot(sensorslot::sensorGetVMaxSetting)), 2536u);
  p->scaleV1 = 1;

  struct BlackCase {
    int32_t bits, level, autoMode;
    uint32_t reg, control, autoValue;
  };
  // The level is a share of full scale at the bit depth, with 100000 as the whole: 50000 at 10
  // bits is 1023 / 2, cut to 511. Negative levels become 0 and 200000 is held at 4095.
  for (const BlackCase& c : {BlackCase{12, 100000, 2, 4095, 16, 1}, BlackCase{10, 50000, 0, 511, 31, 0},
                             BlackCase{12, -5, 0, 0, 31, 0}, BlackCase{12, 200000, 2, 4095, 16, 1}}) {
    p->bitDepth = c.bits;
    Slot(sensorslot::sensorSetBlackLevel, 0, c.level, c.autoMode);
    EXPECT_EQ(Field(0x07B4, 2, 0, 12), c.reg) << c.bits << " " << c.level;
    EXPECT_EQ(sensor->Register(0x0720), c.control);
    EXPECT_EQ(sensor->Register(0x0740), c.autoValue);
  }
  // Fast trigger: mode 1 gives 2, mode 0 gives 1, other modes change nothing.
  for (auto [mode, field] : {std::pair{1, 2u}, std::pair{0, 1u}, std::pair{3, 1u}}) {
    Slot(sensorslot::sensorSetFastTriggerMode, mode);
    EXPECT_EQ(Field(0x0600, 1, 0, 3), field) << mode;
  }
  // The sensor bit is the inverse of the argument: master mode on clears it, off sets it.
  Slot(sensorslot::sensorSetMasterMode, 1);
  EXPECT_EQ(Field(0x0210, 1, 0, 1), 0u);
  Slot(sensorslot::sensorSetMasterMode, 0);
  EXPECT_EQ(Field(0x0210, 1, 0, 1), 1u);
  Slot(sensorslot::sensorSetMasterbit, 0x50, 7, 1);
  EXPECT_EQ(Ctrl(kImxCtrlPins), 0x77u);
  Slot(sensorslot::sensorSetMasterbit, 0x70, 7, 0);
  EXPECT_EQ(Ctrl(kImxCtrlPins), 0x57u);

  // Multi exposure switches control bit 8 and the sensor's exposure count.
  Set(acquisition, kAcMultiExposureCount, 3);
  p->temporaryFrameRate = 1000, p->pixelClock = 74250;
  // Bit 8 is set beforehand so that switching on can be seen to clear it. Switching off sets it
  // again.
  camera->SensorCtrl().SetWord(0, 0x100);
  EXPECT_EQ(Slot(sensorslot::sensorSetMultiExposure, 1), -1);
  EXPECT_EQ(Ctrl(0) & 0x100, 0u);
  EXPECT_EQ(Field(0x040E, 2, 0, 12), 3u);
  EXPECT_EQ(p->driverTiming[kImxMultiExposureActive], 1);
  SensorWrites();
  // The -1 is returned for both directions although the registers do change, so it is no sign of
  // refusal. The count goes back to 1 even though the setting still holds 3.
  EXPECT_EQ(Slot(sensorslot::sensorSetMultiExposure, 0), -1);
  EXPECT_EQ(Ctrl(0) & 0x100, 0x100u);
  EXPECT_EQ(Field(0x040E, 2, 0, 12), 1u);
  EXPECT_EQ(sensor->Register(0x040C), 0);
  EXPECT_EQ(p->driverTiming[kImxMultiExposureActive], 0);
  const SensorLog writes = SensorWrites();
  // Stops the test before writes[0] is read from an empty log.
  ASSERT_GE(writes.size(), 3u);
  // The first write raises 0x040C to 1 and the register ends at 0, so the switch holds it at 1 for
  // a time and must release it again.
  EXPECT_EQ(writes[0], (std::pair<uint16_t, Bytes>{0x040C, {1}}));
}

// Covers cases where timing is absent or zero. The driver must refuse or skip them rather than
// write a made-up value to the sensor.
TEST_F(Imxv4Test, SensorsWithoutTimingAreRefusedAtStart) {
  // This build's tables hold no timing for the second group: the framework starts the IMX540
  // as an unknown sensor and names the reason; nothing reaches the sensor.
  StartFramework("IMX540", 77, 0);
  char message[128] = {};
  GetSensorMessage(message);
  EXPECT_NE(std::string(message).find("IMX540"), std::string::npos) << message;
  EXPECT_NE(std::string(message).find("sensor not started"), std::string::npos) << message;
  EXPECT_EQ(p->sensorWidth, 256) << "the unknown-sensor fallback";
  EXPECT_EQ(g_pSensorFunction[39](0, 0, 0, 0), -1) << "no driver slot filled";
  EXPECT_TRUE(sensor->Writes().empty());

  // The same refusal when the driver is started directly: the width shows it, because Init expects
  // -1 either way.
  for (const auto& [model, type] :
       {std::pair{"IMX541", 78}, std::pair{"IMX542", 79}, std::pair{"IMX545", 87}, std::pair{"IMX546", 88},
        std::pair{"IMX547", 89}, std::pair{"IMX548", 90}}) {
    Init(model, type);
    EXPECT_EQ(p->sensorWidth, 256) << model;
  }
  // A zero line length is refused the same way.
  TIMXv4Timing32 zero[kImxv4Rows];
  for (int i = 0; i < kImxv4Rows; ++i) zero[i] = {i, {0, 0, 0}, {0, 0, 0}};
  IMX532HmaxValues = zero;
  Init("IMX532", 81);
  EXPECT_EQ(p->sensorWidth, 256);
  IMX532HmaxValues = saved532Hmax;

  // A zero frame rate gives no frame timing: no maximum, no dynamic registers.
  Init("IMX530", 74, false, 8);
  Apply(10);
  p->pixelClock = 74250, p->windowHeight = 4608, p->exposureTime = 1000, p->temporaryFrameRate = 0;
  EXPECT_EQ(g_pSensorFunction[1](0, 0, 0, 0), 0);
  EXPECT_EQ(g_pSensorFunction[3](0, 0, 0, 0), -1);
  // Only the frame rate changes, so the positive maximum shows that the zero rate alone caused the
  // result above.
  p->temporaryFrameRate = 1000;
  EXPECT_GT(g_pSensorFunction[1](0, 0, 0, 0), 0);

  // A missing cell of a depth the driver does not offer (8 bits of the IMX531) never reaches
  // its register.
  Init("IMX531", 80, false, 8);
  EXPECT_EQ(p->sensorWidth, 4512);
  // The seed must survive: the depth has no value for this register, while the line length for the
  // same depth exists and is still written as 145.
  sensor->SetRegister(0x02E2, 0x55);
  Apply(8);
  EXPECT_EQ(sensor->Register(0x02E2), 0x55);
  EXPECT_EQ(sensor->Value(0x02D8, 2), 145u);
}

}  // namespace
