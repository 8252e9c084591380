// The IMX174 driver on the simulated IMX174 behind the simulated camera's sensor SPI master,
// reached through the host port and pcikmd.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "camcore/capabilities.h"
#include "camcore/imx174.h"
#include "camcore/imx_common.h"
#include "camcore/imx_register_access.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/spi_simple.h"
#include "sensor_core_fixture.h"

// Runs the IMX174 driver against a simulated sensor and checks the registers, controller words and
// parameters it leaves behind. A test initialises the driver for a sensor type, sets fields of the
// shared parameter block p or of the register groups, and calls entries of the g_pSensorFunction
// table. Results are read back from the simulated sensor, or from a write log that was emptied
// beforehand so that it shows just the calls under test. The controller handed to the fixture here
// has its register writes routed through sctrl_multi_io_write before it is returned.
void* sensortest::SensorControllerForTests() {
  sctrl_multi_set_reg_write_functions(&g_sensorCtrl20, sctrl_multi_io_write, 0);
  return &g_sensorCtrl20;
}

namespace {

using Bytes = std::vector<uint8_t>;

// Calls through the function table, so the test takes the same path as the core. IMX174Init must
// have run first, because the entries checked here are the ones the driver installed.
int32_t Slot(int slot, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0) { return g_pSensorFunction[slot](a, b, c, 0); }

class Imx174Test : public sensortest::SensorCoreTest {
 protected:
  void SetUp() override {
    SensorCoreTest::SetUp();
    // The segment is memory of the fixture. GoogleTest builds a new fixture object for each test,
    // so the driver starts from zeroed bytes and nothing carries over.
    g_pSensorCtrlStruct->commonSegment = common;
    ASSERT_EQ(spi_simple_init(&g_spiSimple0), 0);
    spi_simple_set_reg_write_functions(&g_spiSimple0, spi_simple_io_write, 0);
    sensor = camera->AttachImxSensor("IMX174");
  }
  void TearDown() override {
    // The burst setting lives outside the fixture, so it is put back to 0 here. TearDown also runs
    // after a failed ASSERT, which keeps the next test independent of this one.
    IMXRegisterBurst(0);
    SensorCoreTest::TearDown();
  }
  // Type and colour mode have to be in the parameter block before the driver starts, since it
  // picks lanes and tables by type. Success is reported as -1. Both logs are emptied afterwards,
  // so later checks do not see the writes of the initialisation.
  void Init(int32_t type, bool colour = false) {
    p->sensorInfo.type = static_cast<uint16_t>(type);
    p->sensorInfo.colourMode = colour ? 1 : 0;
    EXPECT_EQ(IMX174Init(), -1);
    sensor->ClearWrites();
    camera->Registers().ClearLog();
  }
  // The sensor's writes since the last call, as (address, bytes).
  std::vector<std::pair<uint16_t, Bytes>> SensorWrites() {
    std::vector<std::pair<uint16_t, Bytes>> out;
    for (auto& w : sensor->Writes()) out.emplace_back(w.address, w.bytes);
    sensor->ClearWrites();
    return out;
  }
  // Compares the start address of a write. A two-byte write at 0x0305 is found under 0x0305 but
  // not under 0x0306, so a check for a missing write has to name the address where that write
  // would begin.
  bool Wrote(const std::vector<std::pair<uint16_t, Bytes>>& writes, uint16_t address) {
    for (auto& w : writes)
      if (w.first == address) return true;
    return false;
  }
  // Cuts a bit field out of a register value: with 0x30 in the register, a shift of 4 and a width
  // of 3 give 3. The width must stay below 32, because shifting 1u by 32 is undefined.
  uint32_t Field(uint16_t address, int bytes, int shift, int width) {
    return (sensor->Value(address, bytes) >> shift) & ((1u << width) - 1);
  }
  uint8_t common[1844] = {};
  std::shared_ptr<sim::pcie::ImxSensor> sensor;
};

TEST_F(Imx174Test, InitWritesTheTablesAndReleasesStandby) {
  struct Case {
    int32_t type, lanes, outputDelay;
    uint32_t hmax, laneCode, laneMode, laneMask, blockScanLine;
  };
  // Without an 8-lane board type 39 runs 4 lanes; type 45 always 2 (full width: 1260). The
  // block-scan line length is the sensor width per data lane.
  for (const Case& c : {Case{39, 4, 25, 720, 3, 1, 0xFFFFFFF0, 1936 / 4}, Case{45, 2, 0, 1260, 4, 2, 0xFFFFFFFC, 1936 / 2}}) {
    // The Init helper is not used because the window width must be known first: for type 45 the
    // line length written during initialisation depends on it, while type 39 gets 720.
    p->sensorInfo.type = static_cast<uint16_t>(c.type);
    p->windowWidth = 1936;
    EXPECT_EQ(IMX174Init(), -1);
    EXPECT_EQ(IMX174Lanes(), c.lanes) << c.type;
    EXPECT_FALSE(sensor->InStandby()) << c.type;
    EXPECT_TRUE(sensor->Faults().empty());
    EXPECT_EQ(sensor->Value(0x021A, 2), c.hmax) << c.type;
    EXPECT_EQ(Field(0x021C, 1, 4, 3), c.laneCode);
    EXPECT_EQ(Field(0x0205, 1, 4, 4), c.laneMode);
    EXPECT_EQ(Field(0x0213, 1, 0, 1), 1u);
    // The controller: the sensor's own lanes, the sensor-specific bit 9 in the interface word.
    EXPECT_EQ(Ctrl(kImxCtrlLaneMask), c.laneMask) << c.type;
    EXPECT_EQ(Ctrl(kImxCtrlInterface) & 0x200, 0x200u) << c.type;
    EXPECT_EQ(Field(0x0300, 1, 0, 2), 3u) << "the first window enabled";
    // The 10-bit table merged into the common one.
    EXPECT_EQ(sensor->Register(0x0568), 0x22);
    EXPECT_EQ(sensor->Register(0x0575), 0x0B);
    EXPECT_EQ(Field(0x02BC, 2, 4, 12), 0x43u);
    EXPECT_EQ(Field(0x041A, 1, 0, 4), 0xFu);
    EXPECT_EQ(p->bitDepth, 10);
    EXPECT_EQ(p->sensorWidth, 1936);
    EXPECT_EQ(p->sensorHeight, 1216);
    EXPECT_EQ(p->multiAreaCount, 4);
    EXPECT_EQ(p->widthIncrement, 4);
    // Type 45 has to recompute its line length when the width changes. Type 39 does not, so its
    // flag stays 0.
    EXPECT_EQ(p->needsHmaxUpdateForWidth, c.type == 45 ? 1 : 0);
    // The framework's trigger handling: trigger modes forwarded, mode changes without suspending.
    EXPECT_EQ(p->frameBurstAsFrameTrigger, 1);
    EXPECT_EQ(p->triggerWidthWithGlobalReset, 1);
    EXPECT_EQ(Get(imageFormat, sensorregs::kIfcDeviceClockFrequency), 74250);
    EXPECT_EQ(Get(readOnly, sensorregs::kRoExposureTimeMax), 20000000);
    EXPECT_EQ(Get(readOnly, sensorregs::kRoBlackLevelMax), 100000);
    EXPECT_EQ(Get(acquisition, sensorregs::kAcBlackLevelAuto), 2);
    // The driver's features are marked implemented: ReverseX/Y, the 74.25 MHz clock, Bpp10 and Bpp12.
    for (auto [group, bit] : {std::pair{0x0DCu, 24u}, {0x0DCu, 25u}, {0x180u, 23u}, {0x258u, 2u}, {0x258u, 3u}})
      EXPECT_EQ(CAPS_ReadBit(&caps, group, bit), 1) << std::hex << group << " bit " << std::dec << bit;
    // Output delay rows by type; each call clears the extra rows.
    EXPECT_EQ(Slot(sensorslot::sensorGetOutputDelayRows), c.outputDelay);
    // These two entries must point to the shared functions themselves, not to versions of this
    // driver.
    EXPECT_EQ(g_pSensorFunction[36], IMXCommonSetClock);
    EXPECT_EQ(g_pSensorFunction[3], IMXCommonSCDMSetDynamicRegisters);
    // Block scan: the controller cuts lines of the sensor width per data lane.
    constexpr uint32_t kBlockscanWord = 259 * 4;
    // With three blocks the upper half of the controller word reads 2. The lower half holds the
    // line length, 1936 / 4 = 484 for type 39 and 1936 / 2 = 968 for type 45. Going back to scan
    // type 0 clears the upper half and keeps the lower one.
    Set(imageFormat, sensorregs::kIfcBlockscanLinesPerBlock, 100);
    Set(imageFormat, sensorregs::kIfcBlockscanBlockCount, 3);
    Set(imageFormat, sensorregs::kIfcDeviceScanType, sensorregs::zoBlockscan);
    IMXCommonUpdate();
    EXPECT_EQ(Ctrl(kBlockscanWord), 2u << 16 | c.blockScanLine) << c.type;
    Set(imageFormat, sensorregs::kIfcDeviceScanType, 0);
    IMXCommonUpdate();
    EXPECT_EQ(Ctrl(kBlockscanWord), c.blockScanLine) << c.type;
  }
}

TEST_F(Imx174Test, TwelveBitTableAndLineLengths) {
  Init(45);
  p->bitDepth = 12;
  // This entry takes the bit depth as its argument and writes the matching table to the sensor.
  // The same depth is put in p->bitDepth, which the line length lookup below depends on.
  g_pSensorFunction[19](12, 0, 0, 0);
  EXPECT_EQ(sensor->Register(0x0568), 0x11);
  EXPECT_EQ(Field(0x02D1, 2, 4, 12), 0xF0u);
  EXPECT_EQ(Field(0x0214, 1, 0, 1), 1u);
  struct Case {
    int32_t width, bits, hmax;
  };
  // The line length rises in steps with the width. 1011/1012 and 1399/1400 sit on either side of a
  // step, so a comparison that is off by one shows up. Twelve bits need 12/10 of the clocks: 1260
  // becomes 1512 at full width.
  const Case cases[] = {{1500, 12, 1296}, {1011, 10, 660}, {1012, 10, 780}, {1399, 10, 960},
                        {1400, 10, 1080}, {1799, 10, 1200}, {1936, 10, 1260}, {1936, 12, 1512}};
  for (const Case& c : cases) {
    p->windowWidth = c.width;
    p->bitDepth = c.bits;
    EXPECT_EQ(Slot(sensorslot::sensorGetHMaxSetting), c.hmax) << c.width << " " << c.bits;
  }
}

TEST_F(Imx174Test, LineLengthFollowsTheWidthToTheSensor) {
  Init(45);  // two lanes: the line length follows the width
  p->bitDepth = 10, p->windowWidth = 1936, p->windowHeight = 480, p->pixelClock = 74250;
  Set(imageFormat, sensorregs::kIfcMultiAreaMode, 0);
  g_pSensorFunction[19](10, 0, 0, 0);
  EXPECT_EQ(Field(0x021A, 2, 0, 16), 1260u);
  // The widths go from narrow to full, so the last pass must bring back the 1260 checked after the
  // loop. The row time is in nanoseconds and the clock in kHz: 1260 * 1e6 / 74250 is about 16970
  // ns.
  for (int32_t width : {1000, 1500, 1936}) {
    p->windowWidth = width;
    Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
    Slot(sensorslot::sensorCalculateMaxFPS);
    // The row time the core computes is the one of the line length the sensor holds.
    EXPECT_NEAR(p->rowTime, Field(0x021A, 2, 0, 16) * 1e6 / 74250, 1.0) << width;
  }
  EXPECT_EQ(Field(0x021A, 2, 0, 16), 1260u);
}

TEST_F(Imx174Test, BlackLevelAndGainRegisters) {
  Init(39);
  struct Case {
    int32_t adcBits, level, autoMode;
    uint32_t reg, autoBit;
  };
  // A level of 100000 stands for full scale of the bit depth. 50000 at 12 bits gives 4095 / 2 =
  // 2047.5, stored as 2047. Values outside the range are clamped to 0 or full scale, and the
  // automatic bit is set for mode 2 but not for mode 0.
  const Case cases[] = {{12, 100000, 2, 4095, 1}, {10, 100000, 0, 1023, 0}, {12, 50000, 0, 2047, 0},
                        {12, -5, 2, 0, 1}, {12, 200000, 0, 4095, 0}};
  for (const Case& c : cases) {
    p->bitDepth = c.adcBits;
    Slot(sensorslot::sensorSetBlackLevel, 0, c.level, c.autoMode);
    EXPECT_EQ(Field(0x0458, 2, 0, 12), c.reg) << c.adcBits << " " << c.level;
    EXPECT_EQ(Field(0x0228, 1, 0, 1), c.autoBit);
  }
  struct GainCase {
    int32_t gain;
    uint32_t reg;
  };
  // The register holds the gain divided by 100, so 12000 gives 120. It stops at 480, which is why
  // 60000 reads the same as 48000.
  for (const GainCase& c : {GainCase{0, 0}, GainCase{12000, 120}, GainCase{48000, 480}, GainCase{60000, 480}}) {
    Slot(sensorslot::sensorSetGain, 0, c.gain);
    EXPECT_EQ(Field(0x0404, 2, 0, 10), c.reg) << c.gain;
  }
}

TEST_F(Imx174Test, ReverseWindows) {
  struct Case {
    int32_t reverseX, reverseY;
    uint32_t startColumn, startRow, direction;
    int32_t filter;
  };
  // Window 640 x 480 at (102, 100) on the 1936 x 1216 sensor, 4 lanes.
  const Case cases[] = {
      {0, 0, 100, 100, 0, 1},
      {1, 0, 102 % 4 + 1936 - 640 - 102, 100, 2, 3},
      {0, 1, 100, 1216 - 100 - 480, 1, 1},
      {1, 1, 2 + 1936 - 640 - 102, 1216 - 100 - 480, 3, 3},
  };
  Init(39, true);
  // The format is set once, before the loop. The driver rewrites it whenever the horizontal
  // direction changes, and the cases switch reverseX to and fro, so both conversions are
  // exercised.
  Set(imageFormat, sensorregs::kIfcPixelFormat, 0x01080009);  // BayerRG8
  for (const Case& c : cases) {
    Set(imageFormat, sensorregs::kIfcReverseX, c.reverseX);
    Set(imageFormat, sensorregs::kIfcReverseY, c.reverseY);
    Set(imageFormat, sensorregs::kIfcMultiAreaMode, 0);
    p->windowWidth = 640, p->windowHeight = 480, p->windowOffsetX = 102, p->windowOffsetY = 100;
    Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
    // Columns must start on a multiple of 4 here. Read forwards, offset 102 is rounded down to
    // 100. Mirrored, the distance from the other edge is 1936 - 640 - 102 = 1194, and adding the
    // remainder 102 % 4 = 2 gives 1196, again a multiple of 4.
    EXPECT_EQ(Field(0x0301, 2, 0, 11), c.startColumn) << c.reverseX << c.reverseY;
    EXPECT_EQ(Field(0x0303, 2, 0, 11), c.startRow) << c.reverseX << c.reverseY;
    EXPECT_EQ(Field(0x0305, 2, 0, 11), 640u);
    // Bit 1 of the direction stands for reverseX and bit 0 for reverseY.
    EXPECT_EQ(Field(0x0216, 1, 0, 2), c.direction);
    EXPECT_EQ(Get(readOnly, sensorregs::kReadOnlyPixelColorFilter), c.filter);
    // Read right to left the RG sensor gives BayerGR8, and BayerRG8 again the other way.
    EXPECT_EQ(static_cast<uint32_t>(Get(imageFormat, sensorregs::kIfcPixelFormat)), c.reverseX ? 0x01080008u : 0x01080009u)
        << c.reverseX << c.reverseY;
    const uint32_t flipRows = c.reverseY ? 2 : 0;  // colour: one row pair of parity
    EXPECT_EQ(Field(0x0307, 2, 0, 11), flipRows + 480u);
    EXPECT_EQ(Field(0x0217, 2, 0, 12), 1254u) << "the frame length of the single area";
  }
  // The same direction again: 0x0216 is not written twice.
  SensorWrites();
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  EXPECT_FALSE(Wrote(SensorWrites(), 0x0216));
  // The height alone.
  p->windowHeight = 200;
  EXPECT_EQ(Slot(sensorslot::sensorUpdateHeightInternal), -1);
  // The last case left reverseY on with a colour sensor, so the two parity rows are still added:
  // 200 + 2 = 202.
  EXPECT_EQ(Field(0x0307, 2, 0, 11), 202u);
}

TEST_F(Imx174Test, AtMostFourAreas) {
  Init(39);
  Set(imageFormat, sensorregs::kIfcMultiAreaMode, 1);
  p->enabledAreaCount = 5;
  for (int j = 0; j < 5; ++j) {
    // An area is an enable flag with its first and last position, both inclusive: 16 * j to 16 * j
    // + 99 is 100 columns. The area at index 2 has its row direction switched off to test a
    // half-enabled area.
    p->columnAreas[j] = {1, 16 * j, 16 * j + 99};
    p->rowAreas[j] = {j != 2, 200 * j, 200 * j + 49};
  }
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  const auto writes = SensorWrites();
  for (int j = 0; j < 4; ++j) {
    // An area takes nine registers, so the four start at 0x0300, 0x0309, 0x0312 and 0x031B, and a
    // fifth would begin at 0x0324. In the enable register bit 0 is the column direction and bit 1
    // the row direction.
    const uint16_t base = static_cast<uint16_t>(0x0300 + 9 * j);
    EXPECT_EQ(Field(base, 1, 0, 2), j != 2 ? 3u : 1u) << j;
    EXPECT_EQ(Field(base + 1, 2, 0, 11), 16u * j);
    EXPECT_EQ(Field(base + 5, 2, 0, 11), 100u);
    if (j != 2) {
      EXPECT_EQ(Field(base + 3, 2, 0, 11), 200u * j);
      EXPECT_EQ(Field(base + 7, 2, 0, 11), 50u);
    }
  }
  EXPECT_FALSE(Wrote(writes, 0x0312 + 3)) << "a disabled row direction only clears its bit";
  for (uint16_t a = 0x0324; a <= 0x032C; ++a) EXPECT_FALSE(Wrote(writes, a)) << "no fifth area";
  // A merge leaves three areas: the fourth is disabled on the sensor.
  p->enabledAreaCount = 3;
  p->columnAreas[3] = {0, 0, 0};
  p->rowAreas[3] = {0, 0, 0};
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  EXPECT_EQ(Field(0x0300 + 9 * 3, 1, 0, 2), 0u) << "the dropped area";
  EXPECT_EQ(Field(0x0300 + 9 * 1, 1, 0, 2), 3u);
  // One area: back to the single window.
  p->enabledAreaCount = 1;
  p->windowWidth = 320, p->windowHeight = 240, p->windowOffsetX = 8, p->windowOffsetY = 4;
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  EXPECT_EQ(Field(0x0300, 1, 0, 2), 3u);
  EXPECT_EQ(Field(0x0309, 1, 0, 2), 0u) << "the cached enables re-written";
  EXPECT_EQ(Field(0x0305, 2, 0, 11), 320u);
  EXPECT_EQ(Field(0x0303, 2, 0, 11), 4u);
}

TEST_F(Imx174Test, PendingUpdateRecomputesTimingAndWindow) {
  Init(39);
  p->pixelClock = 74250, p->windowWidth = 640, p->windowHeight = 480, p->exposureTime = 1000;
  p->temporaryFrameRate = 1000;
  struct Case {
    int32_t pending;
    bool recomputed;
  };
  for (const Case& c : {Case{3, true}, Case{0, false}}) {
    p->updateFlags = c.pending;
    // Both results are dropped on purpose: reading the logs empties them, so the checks see what
    // slot 44 writes.
    Writes();
    SensorWrites();
    EXPECT_EQ(g_pSensorFunction[44](0, 0, 0, 0), 0);
    const auto trace = Writes();
    bool lineTiming = false;
    for (auto& [at, value] : trace)
      if (at == kImxCtrlLineTiming && value == ((720u - 26) << 16 | 0x18)) lineTiming = true;
    EXPECT_TRUE(lineTiming) << "the controller timing is rewritten either way";
    EXPECT_EQ(Wrote(SensorWrites(), 0x0305), c.recomputed) << c.pending;
    EXPECT_EQ(p->updateFlags, 0);
  }
  EXPECT_EQ(Field(0x0305, 2, 0, 11), 640u);
}

TEST_F(Imx174Test, MaxFrameRateRefusesZeroClockAndRate) {
  Init(39);
  p->windowHeight = 1216;
  p->exposureTime = 1000;
  p->temporaryFrameRate = 1000;
  p->pixelClock = 74250;
  const int32_t fps = Slot(sensorslot::sensorCalculateMaxFPS);
  // 720 clocks at 74.25 MHz: 9697 ns a row; (1216 + 38) rows = 12161 us, and a pad of two rows.
  EXPECT_NEAR(p->rowTime, 9697.0f, 1.0f);
  // Rates are in hundredths of a frame per second, so a period in microseconds turns into a rate
  // as 1e8 / period. 12180 us gives about 8210, or 82.1 frames per second.
  EXPECT_NEAR(fps, 1e8 / (12161 + 19.39), 1);
  EXPECT_NEAR(p->frameDuration, 100000 + 1000, 1) << "the period limited by the rate, and the exposure";
  p->exposureTime = 20000;  // the exposure now sets the period
  // 20000 us is longer than the 12161 us readout, so the period becomes the exposure plus 38 rows
  // (38 * 9.697 = 368.5 us) and the same pad of two rows.
  EXPECT_NEAR(Slot(sensorslot::sensorCalculateMaxFPS), 1e8 / (20000 + 368.5 + 19.39), 1);
  // A window reads its own rows.
  p->exposureTime = 1000, p->windowHeight = 256;
  EXPECT_NEAR(Slot(sensorslot::sensorCalculateMaxFPS), 1e8 / ((256 + 38 + 2) * 9.697), 1);
  p->temporaryFrameRate = 0;
  EXPECT_GT(Slot(sensorslot::sensorCalculateMaxFPS), 0) << "no frame-rate limit: the sensor's own period";
  EXPECT_EQ(IMXCommonSCDMSetDynamicRegisters(0, 0, 0, 0), -1) << "a zero frame rate is not written";
  // The rate is restored before the clock is zeroed, so the refusals that follow can be put down
  // to the clock alone.
  p->temporaryFrameRate = 1000;
  p->pixelClock = 0;
  EXPECT_EQ(Slot(sensorslot::sensorCalculateMaxFPS), 0) << "a zero clock gives no line time";
  EXPECT_EQ(IMXCommonSCDMSetDynamicRegisters(0, 0, 0, 0), -1);
}

}  // namespace
