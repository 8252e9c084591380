// The IMX178 driver on the simulated IMX178 (I2C) and the IMX183 driver on the simulated IMX226
// (type 70) and IMX183 (type 71) behind the sensor SPI master in mode 3, reached through the host
// port and pcikmd.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "camcore/capabilities.h"
#include "camcore/i2c.h"
#include "camcore/imx178.h"
#include "camcore/imx183.h"
#include "camcore/imx_common.h"
#include "camcore/imx_register_access.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/spi_simple.h"
#include "camcore/system_parameters.h"
#include "sensor_core_fixture.h"

// Tests two drivers on three simulated sensors: IMX178 over I2C, and IMX226 and IMX183 sharing one
// driver over SPI. The fixture's Init attaches a fresh sensor, selects type and board lanes, and
// runs the driver; with the clock step added, the register tables are written and the sensor
// leaves standby. Tests then change p or the register groups, call driver functions and compare
// the sensor's registers with values worked out by hand or by the drivers' own shutter row
// functions. Board settings come from a map in this code, which has to be filled before a driver
// starts.
void* sensortest::SensorControllerForTests() {
  sctrl_multi_set_reg_write_functions(&g_sensorCtrl20, sctrl_multi_io_write, 0);
  return &g_sensorCtrl20;
}

namespace {
std::map<int, int> g_system;  // GetAdditionalSystemParameter by selector
}  // namespace

// Defined outside the unnamed namespace, so the drivers link against it and tests can choose the
// answers. A selector that is not in the map reads as 0, and the lookup does not add an entry.
int GetAdditionalSystemParameter(int selector) {
  auto found = g_system.find(selector);
  return found == g_system.end() ? 0 : found->second;
}

namespace {

using namespace sensorregs;

constexpr uint32_t kAcLowLight = 0x668;

int32_t Slot(int slot, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0) {
  return g_pSensorFunction[slot](a, b, c, 0);
}

class Imx178183Test : public sensortest::SensorCoreTest {
 protected:
  void SetUp() override {
    // The map is global and outlives a fixture, so lane counts set by an earlier test are removed
    // before anything can read them.
    g_system.clear();
    SensorCoreTest::SetUp();
    // The drivers take their register tables from this map, so it has to be registered before the
    // first Init. TearDown withdraws it again.
    SensorSetInitValueReferences(SensorGetInitValueMapReference(), SensorGetInitValueMapNumOfElements());
    g_pSensorCtrlStruct->commonSegment = common;
    ASSERT_EQ(spi_simple_init(&g_spiSimple0), 0);
    spi_simple_set_reg_write_functions(&g_spiSimple0, spi_simple_io_write, 0);
  }
  void TearDown() override {
    IMXRegisterBurst(0);
    SensorSetInitValueReferences(nullptr, 0);
    // An I2C sensor occupies a bus address and must be detached for the next test. The pointer is
    // null when a test attached no sensor or released it, hence the first condition.
    if (sensor && sensor->Model().spiMode == 0) camera->I2c().Detach(sim::pcie::kSensorI2cBus, sim::pcie::kImxI2cAddress);
    SensorCoreTest::TearDown();
  }
  // The driver of the type on a fresh simulated sensor of the model; optionally with the clock
  // set-up that writes the tables and releases standby.
  void Init(const char* model, int32_t type, int boardLanes = 4, int revisionMajor = 1, bool clock = false) {
    if (sensor && sensor->Model().spiMode == 0) camera->I2c().Detach(sim::pcie::kSensorI2cBus, sim::pcie::kImxI2cAddress);
    sensor = camera->AttachImxSensor(model);
    g_system[1] = boardLanes;
    p->sensorInfo.type = static_cast<uint16_t>(type);
    p->sensorInfo.revisionMajor = static_cast<uint16_t>(revisionMajor);
    // Type 65 is reached over I2C, so its bus has to be selected before the driver makes its first
    // access.
    if (type == 65) {
      ASSERT_EQ(setSensorI2CModul(sim::pcie::kSensorI2cBus), 0);
    }
    EXPECT_EQ(type == 65 ? IMX178Init() : IMX183Init(), -1);
    if (clock) Slot(sensorslot::sensorSetPixelClock, Get(imageFormat, kIfcDeviceClockFrequency));
    sensor->ClearWrites();
  }
  // Value joins the bytes with the lowest address as the low byte: D4 07 00 at 0x3034 reads as
  // 0x07D4 = 2004.
  uint32_t Field(uint16_t address, int bytes, int shift, int width) {
    return (sensor->Value(address, bytes) >> shift) & ((1u << width) - 1);
  }
  // Looks inside longer writes too: three bytes written at 0x3034 also count as a write to 0x3036.
  bool Wrote(uint16_t address) {
    for (auto& w : sensor->Writes())
      if (w.address <= address && address < w.address + w.bytes.size()) return true;
    return false;
  }
  bool Cap(uint32_t group, uint32_t bit) { return CAPS_ReadBit(&caps, group, bit) == 1; }
  uint8_t common[1844] = {};
  std::shared_ptr<sim::pcie::ImxSensor> sensor;
};

TEST(Imx178183ShutterRow, SignedAndBounded) {
  struct Case {
    int32_t type;  // 65 IMX178, else IMX183's type
    int64_t frameLines, exposureUs;
    double rowTimeNs;
    bool fromTrigger;
    int32_t row;
  };
  // The row is the frame length less the exposure in rows, plus 4 for type 65, 2 for type 70 and 1
  // for type 71. For type 65, 10000 us at 10000 ns a row is 1000 rows: 3000 - 1000 + 4 = 2004. The
  // result is kept between 8 and 0x1FFFF, or 0xFFFC for type 70. Triggered exposure and a row time
  // of zero or less give 8.
  const Case cases[] = {
      {65, 3000, 29960, 10000, false, 8},    {65, 3000, 30000, 10000, false, 8},
      {65, 3000, 10000, 10000, false, 2004}, {65, 3000, 40000, 10000, false, 8},  // longer than the frame
      {65, 3000, 20000000, 10000, false, 8}, {65, 200000, 0, 10000, false, 0x1FFFF},
      {65, 3000, 10000, 10000, true, 8},     {65, 3000, 10000, 0, false, 8},
      {70, 3000, 10000, 10000, false, 2002}, {71, 3000, 10000, 10000, false, 2001},
      {71, 3000, 40000, 10000, false, 8},    {70, 100000, 0, 10000, false, 0xFFFC},
      {71, 3000, 10000, 10000, true, 8},     {70, 3000, 10000, -1, false, 8},
  };
  for (const Case& c : cases) {
    const int32_t row =
        c.type == 65 ? IMX178ShutterRow(c.frameLines, c.exposureUs, c.rowTimeNs, c.fromTrigger)
                     : IMX183ShutterRow(c.type, c.frameLines, c.exposureUs, c.rowTimeNs, c.fromTrigger);
    EXPECT_EQ(row, c.row) << c.type << " " << c.frameLines << " " << c.exposureUs << " " << c.rowTimeNs;
  }
}

TEST(Imx178183Gain, Imx183Register) {
  struct Case {
    int32_t gain;
    uint32_t reg;
  };
  // The values fit 2048 - 2048 / 10^(gain / 20), with the gain divided by the second argument and
  // the fraction of the quotient dropped. A gain of 6000 gives 2048 - 1026 = 1022. Above 27000 the
  // register stays at 1957, and a negative gain counts as 0.
  for (const Case& c : {Case{0, 0}, Case{30000, 1957}, Case{27000, 1957}, Case{6000, 1022}, Case{-3000, 0}})
    EXPECT_EQ(IMX183GainRegister(c.gain, 1000), c.reg) << c.gain;
  EXPECT_EQ(IMX183GainRegister(6000, 0), 1022u) << "a divisor of 0 counts as 1000";
}

TEST_F(Imx178183Test, Imx178InitLanesAndClockSetUp) {
  struct Case {
    int boardLanes;
    int32_t lanes, exposureMin, rateFactor, widthIncrement;
    uint32_t laneCode;
  };
  // The sensor's lane count follows the board's but is not a plain copy: a board value of 9 runs 8
  // lanes. The clock step is needed here because the table registers and the standby state are
  // checked.
  for (const Case& c :
       {Case{4, 4, 140, 1800, 4, 3}, Case{9, 8, 70, 350, 8, 1}, Case{10, 10, 70, 3200, 4, 0}}) {
    Init("IMX178", 65, c.boardLanes, 1, true);
    EXPECT_EQ(IMX178Lanes(), c.lanes);
    EXPECT_EQ(Get(readOnly, kRoExposureTimeMin), c.exposureMin) << c.boardLanes;
    EXPECT_EQ(Get(readOnly, kRoFrameRateMax), c.rateFactor * 100);
    EXPECT_EQ(p->widthIncrement, c.widthIncrement);
    EXPECT_FALSE(sensor->InStandby()) << c.boardLanes;
    EXPECT_EQ(Field(0x3004, 1, 0, 4), c.laneCode);
    EXPECT_EQ(Field(0x3059, 1, 4, 3), c.laneCode);
    EXPECT_EQ(Field(0x3005, 1, 0, 1), 0u) << "the 10-bit table";
    EXPECT_EQ(sensor->Register(0x3117), 0x0D);
    EXPECT_EQ(sensor->Register(0x3049), 0x0A) << "the common table";
    EXPECT_EQ(sensor->Register(0x301B), 0) << "zoLowLight on";
    EXPECT_EQ(Field(0x31A4, 1, 0, 1), 1u);
  }
  EXPECT_EQ(p->sensorWidth, 3096);
  EXPECT_EQ(p->sensorHeight, 2080);
  EXPECT_EQ(p->rollingShutterSensor, 1);
  EXPECT_EQ(Get(common, 0x700), 0x30000003);
  EXPECT_EQ(Get(acquisition, kAcShutterMode), 0);
  EXPECT_EQ(Get(acquisition, kAcLowLight), 1);
  EXPECT_EQ(Get(readOnly, kRoFrameRateMin), 5);
  EXPECT_FALSE(Cap(0x000, 23)) << "TriggerOverlap withdrawn";
  EXPECT_FALSE(Cap(0x144, 0));
  EXPECT_TRUE(Cap(0x278, 0));
  EXPECT_TRUE(Cap(0x278, 4));
  EXPECT_FALSE(Cap(0x278, 1)) << "no global reset before revision 2";
  EXPECT_EQ(p->shutterModeByDriver, 0);
  // A second start with revision 2 and no clock step shows that the global reset capability is
  // decided by the initialisation itself.
  Init("IMX178", 65, 4, 2);
  EXPECT_TRUE(Cap(0x278, 1));
  EXPECT_EQ(p->shutterModeByDriver, 1);
}

// The sensor board's record names the type; sensorInit runs its driver.
TEST_F(Imx178183Test, SensorInitRunsTheDriverOfTheType) {
  struct Case {
    const char* model;
    uint16_t type;
    int32_t width, hmax;
  };
  g_system[9] = 1;  // the sensor's I2C bus
  for (const Case& c :
       {Case{"IMX178", 65, 3096, 1005}, Case{"IMX226", 70, 4072, 1650}, Case{"IMX183", 71, 5544, 2190}}) {
    sensor = camera->AttachImxSensor(c.model);
    // The record is copied byte for byte into the simulated EEPROM, where sensorInit finds the
    // type. The test does not set p->sensorInfo itself, so a wrong lookup would start the wrong
    // driver.
    const SensorInfoRecord record = {c.type, 0, 1, 0, {0, 0}};
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    camera->SensorEeprom().Load(0, bytes);
    // The previous initialisation is ended first, so sensorInit starts over with the new record.
    // The parameter pointer is fetched again afterwards instead of relying on the old one.
    sensorUninit();
    ASSERT_EQ(sensorInit(&control, nullptr, sensortest::SensorControllerForTests()), 0);
    p = sensorGetSensorParameter();
    EXPECT_EQ(p->sensorWidth, c.width) << c.model;
    // No lane count was put in the map, so selector 1 reads 0. The expected lengths are the
    // four-lane ones of the line length tests below.
    EXPECT_EQ(Slot(sensorslot::sensorGetHMaxSetting), c.hmax) << c.model;
    EXPECT_EQ(g_imxAccessMode, c.type == 65 ? IMX_ACCESS_I2C : IMX_ACCESS_SPI3);
    if (c.type == 65) {
      // This test attaches its sensors without Init, so it also has to free the I2C address itself
      // before the next model is attached.
      camera->I2c().Detach(sim::pcie::kSensorI2cBus, sim::pcie::kImxI2cAddress);
    }
  }
  sensor.reset();
}

TEST_F(Imx178183Test, Imx178LineLengths) {
  struct Case {
    int boardLanes;
    int32_t bits, clock, hmax;
  };
  // More bits need a longer line. With ten lanes the length also follows the clock so that the row
  // time hardly moves: 420 clocks at 54 MHz and 580 at 74.25 MHz both take about 7.8 us.
  const Case cases[] = {{4, 10, 74250, 1005}, {4, 12, 74250, 1209}, {8, 10, 74250, 510},
                        {8, 12, 74250, 600},  {10, 10, 54000, 420}, {10, 10, 74250, 580},
                        {10, 12, 54000, 495}, {10, 12, 74250, 684}};
  for (const Case& c : cases) {
    Init("IMX178", 65, c.boardLanes);
    p->bitDepth = c.bits;
    p->pixelClock = c.clock;
    EXPECT_EQ(Slot(sensorslot::sensorGetHMaxSetting), c.hmax)
        << c.boardLanes << " " << c.bits << " " << c.clock;
  }
}

TEST_F(Imx178183Test, Imx178ExposureRowsGainAndBlackLevel) {
  Init("IMX178", 65, 4, 1, true);
  ASSERT_GT(p->rowTime, 0.0f);
  for (int32_t exposure : {10000, 100, 5000000}) {
    sensor->ClearWrites();
    ASSERT_EQ(Slot(sensorslot::sensorSetExpose, exposure), 0);
    // The total row count is read after the call, because setting the exposure can change the
    // frame length. A copy taken earlier could give a different row.
    const int32_t row = IMX178ShutterRow(g_imxTotalRows, exposure, p->rowTime, false);
    EXPECT_EQ(Field(0x3034, 3, 0, 17), static_cast<uint32_t>(row)) << exposure;
    EXPECT_EQ(IMXCommonGetSensorExposureStartDelay(), row);
    EXPECT_EQ(Get(acquisition, kAcExposureTime), exposure);
    EXPECT_TRUE(row >= 8 && row < 0x1FFFF) << "a long exposure does not land on the top row: " << row;
  }
  sensor->ClearWrites();
  Slot(sensorslot::sensorSetExpose, 5000000);
  EXPECT_FALSE(Wrote(0x3034)) << "an unchanged shutter row is not written again";

  // The sensor does not acknowledge the row (nor its retry): the next exposure tries again.
  ASSERT_EQ(Slot(sensorslot::sensorSetExpose, 20000), 0);
  const uint32_t row20000 = Field(0x3034, 3, 0, 17);
  // Puts another row in the sensor first. Otherwise the failed write of 20000 us could not be told
  // from a successful one.
  ASSERT_EQ(Slot(sensorslot::sensorSetExpose, 10000), 0);
  sensor->FailI2c(2);
  Slot(sensorslot::sensorSetExpose, 20000);
  EXPECT_NE(Field(0x3034, 3, 0, 17), row20000);
  // The same exposure must be written this time. If the driver had remembered the row that failed,
  // it would take it as unchanged and skip the write.
  Slot(sensorslot::sensorSetExpose, 20000);
  EXPECT_EQ(Field(0x3034, 3, 0, 17), row20000);

  // A clock set-up resets the sensor: an unchanged row is written again (the set-up exposes 1000 us
  // at the smallest height and 1000 frames per second before it restores the setting).
  p->windowHeight = p->minHeight;
  p->temporaryFrameRate = 100000;
  ASSERT_EQ(Slot(sensorslot::sensorSetExpose, 1000), 0);
  const uint32_t row1000 = Field(0x3034, 3, 0, 17);
  // Clears the row behind the driver's back, as a sensor reset would. The driver still remembers
  // row1000, so the register comes back only if the clock set-up makes it forget that value.
  for (uint16_t address : {0x3034, 0x3035, 0x3036}) sensor->SetRegister(address, 0);
  Slot(sensorslot::sensorSetPixelClock, 74250);
  EXPECT_EQ(Field(0x3034, 3, 0, 17), row1000);

  // Rolling shutter with flash: the readout of the window comes on top; no overflow at the top.
  Set(acquisition, kAcShutterMode, 4);
  p->windowHeight = 1000;
  for (int32_t exposure : {1000, 2147483647}) {
    ASSERT_EQ(Slot(sensorslot::sensorSetExpose, exposure), 0);
    // The readout is 1000 rows times the row time, converted from nanoseconds to microseconds. The
    // sum is formed in double and capped at 2147483647, since adding anything to that exposure
    // would overflow 32 bits. The acquisition register keeps the requested time, while
    // p->exposureTime holds the longer one.
    const double expected = std::min(1000.0 * p->rowTime / 1000 + exposure, 2147483647.0);
    EXPECT_NEAR(p->exposureTime, expected, 1) << exposure;
    EXPECT_EQ(Get(acquisition, kAcExposureTime), exposure);
    const int32_t row = IMX178ShutterRow(g_imxTotalRows, p->exposureTime, p->rowTime, false);
    EXPECT_EQ(Field(0x3034, 3, 0, 17), static_cast<uint32_t>(row)) << exposure;
  }
  Set(acquisition, kAcShutterMode, 0);

  // No frame rate or no clock: refused, nothing written.
  for (auto spoil : {&SensorParameter::temporaryFrameRate, &SensorParameter::pixelClock}) {
    const int32_t saved = p->*spoil;
    p->*spoil = 0;
    sensor->ClearWrites();
    EXPECT_EQ(Slot(sensorslot::sensorSetExpose, 20000), -1);
    EXPECT_TRUE(sensor->Writes().empty());
    p->*spoil = saved;
  }

  struct Gain {
    int32_t gain;
    uint32_t reg;
  };
  // The register takes the gain divided by 100, limited to 510, which still fits its 9 bits: 60000
  // would be 600. Negative gains count as 0.
  for (const Gain& g : {Gain{0, 0}, Gain{48000, 480}, Gain{60000, 510}, Gain{-1000, 0}}) {
    Slot(sensorslot::sensorSetGain, 0, g.gain);
    EXPECT_EQ(Field(0x301F, 2, 0, 9), g.reg) << g.gain;
  }
  p->bitDepth = 10;
  Slot(sensorslot::sensorSetBlackLevel, 0, 100000);
  EXPECT_EQ(Field(0x3015, 2, 0, 12), 1023u);
  p->bitDepth = 12;
  Slot(sensorslot::sensorSetBlackLevel, 0, 100000);
  EXPECT_EQ(Field(0x3015, 2, 0, 12), 4095u);
}

// A 10 us row (HMAX 1005 at 100.5 MHz) and a 30 ms frame period give a frame of 3000 rows.
TEST_F(Imx178183Test, Imx178ShutterRowTrace) {
  Init("IMX178", 65, 4, 1, true);
  p->bitDepth = 10;
  p->pixelClock = 100500;
  p->windowHeight = 2080;
  // 3333 is 33.33 frames per second, about 30003 us or 3000 rows of 10 us. The 2080 rows of the
  // window fit in that, so the rate and not the readout sets the frame length.
  p->temporaryFrameRate = 3333;
  p->triggerMode = 0;
  sensor->ClearWrites();
  ASSERT_EQ(Slot(sensorslot::sensorSetExpose, 10000), 0);
  EXPECT_FLOAT_EQ(p->rowTime, 10000.0f);
  EXPECT_EQ(g_imxTotalRows, 3000);
  auto writes = sensor->Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, 0x3034);
  // 10000 us is 1000 rows, so the row is 3000 - 1000 + 4 = 2004, or 0x07D4, sent low byte first in
  // a single three-byte write.
  EXPECT_EQ(writes[0].bytes, (std::vector<uint8_t>{0xD4, 0x07, 0x00})) << "shutter row 2004";
}

TEST_F(Imx178183Test, Imx178WindowAndReverse) {
  struct Case {
    int boardLanes;
    int32_t reverseX, reverseY, width, height, offsetX, offsetY;
    uint32_t widthReg, startColumn, startRow, direction;
  };
  // With four lanes, width 1002 becomes 1000 and offset 10 becomes 8. With ten lanes, width 1000
  // becomes 1020 and offset 30 becomes 20. A mirrored window starts at the sensor width less the
  // adjusted width and offset: 3096 - 1020 - 20 = 2056. 0xFF8 is what a 12-bit field holds for -8.
  const Case cases[] = {
      {4, 0, 1, 1000, 500, 0, 16, 1000, 0, 0xFF8, 1},
      {4, 0, 0, 1002, 500, 10, 16, 1000, 8, 16, 0},
      {4, 1, 0, 1000, 500, 8, 0, 1000, 3096 - 1000 - 8, 0, 2},
      {10, 1, 1, 1000, 400, 30, 4, 1020, 3096 - 1020 - 20, 4, 3},
  };
  for (const Case& c : cases) {
    Init("IMX178", 65, c.boardLanes);
    Set(imageFormat, kIfcReverseX, c.reverseX);
    Set(imageFormat, kIfcReverseY, c.reverseY);
    p->windowWidth = c.width, p->windowHeight = c.height;
    p->windowOffsetX = c.offsetX, p->windowOffsetY = c.offsetY;
    ASSERT_EQ(Slot(sensorslot::sensorUpdateScalingAndWindowInternal), 0);
    EXPECT_EQ(Field(0x319E, 2, 0, 12), c.widthReg) << c.width;
    EXPECT_EQ(Field(0x31A2, 2, 0, 13), static_cast<uint32_t>(c.height + 4));
    EXPECT_EQ(Field(0x319C, 2, 0, 12), c.startColumn);
    EXPECT_EQ(Field(0x31A0, 2, 0, 12), c.startRow) << c.offsetY;
    EXPECT_EQ(Field(0x300F, 1, 0, 2), c.direction);
    EXPECT_EQ(Field(0x302C, 3, 0, 17), 3062u);
    EXPECT_EQ(Field(0x3007, 1, 0, 1), 0u) << "the window update is released";
    if (c.boardLanes == 10) {
      EXPECT_EQ(p->payloadPixelCount, 1020 * 400);
    }
  }
}

TEST_F(Imx178183Test, Imx178GlobalResetAndBack) {
  Init("IMX178", 65, 4, 2, true);
  sensor->SetRegister(0x305E, 0x03);  // bits the mode leaves alone, read into the shadow
  g_pSensorFunction[19](10, 0, 0, 0);
  // 8 s is allowed in rolling shutter but lies above the 6 s limit of global reset, so the mode
  // change has to shorten it.
  Set(acquisition, kAcExposureTime, 8000000);
  Set(acquisition, kAcShutterMode, 1);
  Slot(sensorslot::sensorUpdateSensor);
  EXPECT_EQ(Field(0x300C, 1, 0, 2), 3u);
  EXPECT_EQ(Field(0x3012, 1, 0, 2), 1u);
  EXPECT_EQ(Field(0x305E, 1, 4, 4), 0xFu);
  EXPECT_EQ(Get(readOnly, kRoExposureTimeMax), 6000000);
  // The lowest rate follows from the longest exposure in hundredths of a frame per second: 1e8 /
  // 6000000 gives 16, and 1e8 / 20000000 gives the 5 expected after switching back.
  EXPECT_EQ(Get(readOnly, kRoFrameRateMin), 16);
  EXPECT_LE(Get(acquisition, kAcExposureTime), 6000000) << "the exposure is clamped to the new maximum";
  ASSERT_GT(p->rowTime, 0.0f);
  const uint32_t lines = Field(0x3037, 3, 0, 20);
  // In this mode the sensor gets the exposure as a number of rows, with the fraction dropped, and
  // not as a start row counted from the end of the frame.
  EXPECT_EQ(lines, static_cast<uint32_t>(static_cast<double>(p->exposureTime) * 1000.0 / p->rowTime));
  EXPECT_EQ(Slot(sensorslot::sensorGetBlackOrBlankRows, 1), 19 + 2);

  Set(acquisition, kAcShutterMode, 0);
  Slot(sensorslot::sensorUpdateSensor);
  EXPECT_EQ(Field(0x300C, 1, 0, 2), 0u);
  EXPECT_EQ(Field(0x3012, 1, 0, 2), 0u);
  // The whole byte must be back at 0x03. The mode set the upper four bits, so this shows that they
  // were cleared and the lower ones kept.
  EXPECT_EQ(Field(0x305E, 1, 0, 8), 0x03u);
  EXPECT_EQ(Get(readOnly, kRoExposureTimeMax), 20000000);
  EXPECT_EQ(Get(readOnly, kRoFrameRateMin), 5);
  EXPECT_EQ(Slot(sensorslot::sensorGetBlackOrBlankRows, 2), 32);

  // zoLowLight off writes the row count.
  Set(acquisition, kAcLowLight, 0);
  Slot(sensorslot::sensorUpdateSensor);
  EXPECT_EQ(sensor->Register(0x301B), 30);
}

TEST_F(Imx178183Test, Imx183InitAndModeRegisters) {
  struct Case {
    const char* model;
    int32_t type;
    uint8_t commonReg, bits12Reg, mode5, mode6;
    int32_t width, blankRows, red, blue;
  };
  // One driver serves both models, and the type selects the table, the mode registers and the
  // colour defaults. Running both through the same checks catches a value taken from the wrong
  // type.
  for (const Case& c : {Case{"IMX226", 70, 0x0E, 0x40, 7, 0, 4072, 35, 1800, 2190},
                        Case{"IMX183", 71, 0x0A, 0x44, 3, 0x10, 5544, 34, 1670, 2290}}) {
    Init(c.model, c.type, 4, 1, true);
    EXPECT_TRUE(sensor->Faults().empty()) << c.model;
    EXPECT_FALSE(sensor->InStandby()) << c.model;
    EXPECT_EQ(sensor->Register(0x0031), c.commonReg) << "the type's table from the init-value map";
    EXPECT_EQ(sensor->Register(0x0083), c.bits12Reg) << "12-bit";
    EXPECT_EQ(sensor->Register(0x0001), 0x10);
    EXPECT_EQ(sensor->Register(0x0003), 0x33) << "4 lanes";
    EXPECT_EQ(sensor->Register(0x0005), c.mode5);
    EXPECT_EQ(sensor->Register(0x0006), c.mode6);
    EXPECT_EQ(p->sensorWidth, c.width);
    EXPECT_EQ(p->bitDepth, 12);
    EXPECT_EQ(p->shutterModeByDriver, 1);
    EXPECT_EQ(Cap(0x278, 1), c.type == 71) << "global reset on type 71 only";
    EXPECT_FALSE(Cap(0x000, 23));
    EXPECT_EQ(Get(imageFormat, kIfcDeviceClockFrequency), 72000);
    EXPECT_EQ(Get(common, 0x700), 2);
    EXPECT_EQ(Slot(sensorslot::sensorGetBlackOrBlankRows, 2), c.blankRows);
    EXPECT_EQ(p->balanceRatioRedDefault, c.red);
    EXPECT_EQ(p->balanceRatioBlueDefault, c.blue);
    EXPECT_EQ(p->allowsTriggerOverlap, 0);
    EXPECT_EQ(p->triggerWidthWithGlobalReset, 1) << "TriggerWidth with global reset does not suspend";
  }
  EXPECT_EQ(p->maxHeightWithSensorBinning, 1840);
}

TEST_F(Imx178183Test, Imx183LineLengthsAndBlackRows) {
  struct Case {
    int32_t type;
    int boardLanes;
    int32_t bits, binning, reverseY, hmax, blackRows;
  };
  // Neither type has a line length for 8 lanes, which is reported as -1, yet the black rows are
  // still given. Binning by 2 leaves 4 black rows. The one case with 16 is type 70 with four
  // lanes, 12 bits and reverseY.
  const Case cases[] = {
      {70, 4, 10, 1, 0, 1465, 18}, {70, 4, 12, 1, 1, 1650, 16}, {70, 10, 10, 1, 1, 585, 18},
      {70, 10, 12, 1, 0, 660, 18}, {71, 4, 12, 1, 0, 2190, 18}, {71, 4, 10, 2, 0, 915, 4},
      {71, 10, 10, 2, 0, 365, 4},  {71, 10, 12, 2, 0, 366, 4},  {71, 10, 12, 1, 0, 876, 18},
      {70, 8, 12, 1, 0, -1, 18},   {71, 8, 10, 1, 0, -1, 18},
  };
  for (const Case& c : cases) {
    Init(c.type == 70 ? "IMX226" : "IMX183", c.type, c.boardLanes);
    p->bitDepth = c.bits;
    p->scaleH1 = p->scaleV1 = c.binning;
    Set(imageFormat, kIfcReverseY, c.reverseY);
    EXPECT_EQ(Slot(sensorslot::sensorGetHMaxSetting), c.hmax)
        << c.type << " " << c.boardLanes << " " << c.bits << " " << c.binning;
    EXPECT_EQ(Slot(sensorslot::sensorGetBlackOrBlankRows, 1), c.blackRows) << c.type << " " << c.boardLanes;
  }
}

TEST_F(Imx178183Test, Imx183GainBlackLevelAndExposure) {
  Init("IMX226", 70, 4, 1, true);
  struct Gain {
    int32_t bits, gain;
    uint32_t reg, v;
  };
  // At 12 bits the second value is 60 at both ends of the gain range. At 10 bits it rises with the
  // gain, from 30 at 0 to 47 at 30000. Register 0x0356 has to follow it, one lower.
  for (const Gain& g : {Gain{12, 0, 0, 60}, Gain{12, 30000, 1957, 60}, Gain{10, 0, 0, 30},
                        Gain{10, 6000, 1022, 32}, Gain{10, 14000, 1640, 39}, Gain{10, 30000, 1957, 47}}) {
    p->bitDepth = g.bits;
    Slot(sensorslot::sensorSetGain, 0, g.gain);
    EXPECT_EQ(Field(0x0009, 2, 0, 11), g.reg) << g.gain;
    EXPECT_EQ(Field(0x0352, 2, 0, 9), g.v) << g.bits << " " << g.gain;
    EXPECT_EQ(Field(0x0356, 2, 0, 9), g.v - 1);
  }
  // A level past the 8-bit register is capped, not wrapped.
  struct Level {
    int32_t bits, level;
    uint8_t reg;
  };
  // At 10 bits, 10000 is a tenth of full scale: 1023 / 10 = 102.3, stored as 102.
  for (const Level& l : {Level{12, 50013, 255}, Level{10, 10000, 102}, Level{12, 0, 0}}) {
    p->bitDepth = l.bits;
    EXPECT_EQ(IMX183SetBlackLevel(0, l.level, 0, 0), 0);
    EXPECT_EQ(sensor->Register(0x0045), l.reg) << l.level;
  }

  p->bitDepth = 12;
  for (int32_t exposure : {10000, 19000000}) {
    ASSERT_EQ(IMX183SetExpose(exposure, 0, 0, 0), 0);
    ASSERT_GT(p->rowTime, 0.0f);
    const int32_t row = IMX183ShutterRow(70, g_imxTotalRows, exposure, p->rowTime, false);
    EXPECT_EQ(sensor->Value(0x000B, 2), static_cast<uint32_t>(row)) << exposure;
    // This driver reports a start delay six rows longer than the shutter row, unlike the IMX178,
    // where the two are equal.
    EXPECT_EQ(IMXCommonGetSensorExposureStartDelay(), row + 6);
    EXPECT_TRUE(row >= 8 && row < 0xFFFC) << "a long exposure does not land on the top row: " << row;
  }
}

TEST_F(Imx178183Test, Imx183WithoutLineLengthWritesNoShutterRow) {
  Init("IMX183", 71, 8);  // 8 lanes: no line length for this sensor
  EXPECT_EQ(Slot(sensorslot::sensorGetHMaxSetting), -1);
  // Without a line length there is no row time to turn the exposure into rows. The driver must
  // report that and leave the old shutter row alone.
  EXPECT_EQ(IMX183SetExpose(10000, 0, 0, 0), -1);
  EXPECT_FALSE(Wrote(0x000B));
}

TEST_F(Imx178183Test, MaxFrameRateCountsTheRowsTheSensorReads) {
  // The IMX183 and IMX226 read every row whatever the window; the IMX178 reads the window's.
  for (const auto& [model, type, windowed] : {std::tuple{"IMX183", 71, false}, std::tuple{"IMX226", 70, false},
                                              std::tuple{"IMX178", 65, true}}) {
    SCOPED_TRACE(model);
    Init(model, type, 4, 1, true);
    Set(acquisition, kAcShutterMode, 0);
    // An exposure of 100 us and a limit of 1 frame per second keep both out of the way, so the row
    // count read from the sensor decides the result.
    p->exposureTime = 100, p->temporaryFrameRate = 100;
    p->windowHeight = p->sensorHeight;
    const int32_t full = IMXCommonCalculateMaxFPS(0, 0, 0, 0);
    p->windowHeight = 256;
    const int32_t window = IMXCommonCalculateMaxFPS(0, 0, 0, 0);
    ASSERT_GT(full, 0);
    if (windowed)
      EXPECT_GT(window, 2 * full);
    else
      EXPECT_EQ(window, full);
  }
}

TEST_F(Imx178183Test, Imx183GlobalResetOfType71) {
  Init("IMX183", 71, 4, 1, true);
  // 500 us is above the rolling shutter minimum of 490 but below the 560 of global reset, so
  // entering the mode has to lengthen it.
  Set(acquisition, kAcExposureTime, 500);
  Set(acquisition, kAcShutterMode, 1);
  Slot(sensorslot::sensorUpdateSensor);
  EXPECT_EQ(p->globalResetActive, 1);
  EXPECT_EQ(p->needsUpdateForTriggerSelection, 1);
  EXPECT_EQ(Get(readOnly, kRoExposureTimeMin), 560);
  EXPECT_GE(Get(acquisition, kAcExposureTime), 560);
  EXPECT_EQ(IMXCommonGetSensorExposureStartDelay(), 6);
  EXPECT_EQ(sensor->Value(0x000B, 2), 0u);

  // The controller never gets ready: given up, the reset not started.
  camera->SensorCtrl().SetWord(0x80 / 4, 0);
  p->frameDuration = 20000;
  sensor->ClearWrites();
  EXPECT_EQ(Slot(sensorslot::sensorForceGlobalResetToStart), -1);
  EXPECT_FALSE(Wrote(0x0008));
  camera->SensorCtrl().SetWord(0x80 / 4, 1u << 16);
  EXPECT_EQ(Slot(sensorslot::sensorForceGlobalResetToStart), 0);
  EXPECT_EQ(Field(0x0008, 1, 0, 1), 1u);
  // Returning to rolling shutter clears the start bit that the previous call set in register
  // 0x0008.
  EXPECT_EQ(Slot(sensorslot::sensorForceRollingShutterBeforeStart), 0);
  EXPECT_EQ(Field(0x0008, 1, 0, 1), 0u);

  Set(acquisition, kAcShutterMode, 0);
  Slot(sensorslot::sensorUpdateSensor);
  EXPECT_EQ(p->globalResetActive, 0);
  EXPECT_EQ(Get(readOnly, kRoExposureTimeMin), 490);
}

TEST_F(Imx178183Test, Imx183WindowBinningAndReverse) {
  Init("IMX183", 71, 4);
  struct Case {
    int32_t binning, reverseY;
    uint8_t mode4, binReg, direction;
    int32_t blankRows, pixels;
  };
  // The payload counts the pixels the sensor sends, which is wider than the 5544 columns of the
  // image. Binning by 2 halves both directions and takes off 4 rows: 2820 * (1846 - 4).
  for (const Case& c :
       {Case{2, 0, 0x19, 2, 0, 24, 2820 * (3692 / 2 - 4)}, Case{1, 1, 0, 0, 1, 34, 5640 * 3692}}) {
    p->scaleH1 = p->scaleV1 = c.binning;
    p->bitDepth = 12;
    Set(imageFormat, kIfcReverseY, c.reverseY);
    ASSERT_EQ(Slot(sensorslot::sensorUpdateScalingAndWindowInternal), 0);
    EXPECT_EQ(sensor->Register(0x0004), c.mode4) << c.binning;
    EXPECT_EQ(sensor->Register(0x0006), c.binning == 2 ? 80 : 0x10);
    EXPECT_EQ(Field(0x0011, 1, 0, 3), c.binReg);
    EXPECT_EQ(Field(0x001A, 1, 0, 1), c.direction);
    EXPECT_EQ(Slot(sensorslot::sensorGetBlackOrBlankRows, 3), c.blankRows);
    EXPECT_EQ(p->payloadPixelCount, c.pixels);
  }
  // No window is set before the update: the payload is the full 4160 x 3044 readout, again wider
  // than the 4072 columns of the image.
  Init("IMX226", 70, 10);
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  EXPECT_EQ(p->payloadPixelCount, 4160 * 3044);
}

TEST_F(Imx178183Test, FrameRateChecks) {
  struct Case {
    int32_t type, exposure, requested, result;
  };
  // Rates are in hundredths of a frame per second. A request that is too low is raised to a
  // minimum that depends on type and exposure: for type 70, 50 becomes 170 at 499999 us but 100 at
  // 500000. For types 65 and 70, an exposure of one second returns the second argument, 777,
  // instead. A high enough request passes unchanged.
  const Case cases[] = {{65, 1000000, 50, 777}, {65, 999999, 50, 100}, {65, 100, 250, 250},
                        {70, 1000000, 50, 777}, {70, 500000, 50, 100}, {70, 499999, 50, 170},
                        {71, 100, 50, 130},     {71, 100, 400, 400}};
  for (const Case& c : cases) {
    Init(c.type == 65 ? "IMX178" : c.type == 70 ? "IMX226" : "IMX183", c.type);
    p->exposureTime = c.exposure;
    EXPECT_EQ(sensorCheckNewFrameRate(c.requested, 777), c.result) << c.type << " " << c.exposure;
  }
}

}  // namespace
