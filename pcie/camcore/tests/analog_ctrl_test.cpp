// White balance through the register map into the white-balance function's user-data block.
#include "camcore/analog_ctrl_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "camcore/capabilities.h"
#include "camcore/feature_caps.h"
#include "camcore/imx25x.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/video_stream.h"

namespace {
AnalogSensorDefaults g_sensor = {0, 0, 0, 0, 0, 1000, 1000, 1000, 1000, 1000};
}  // namespace

// The sensor's white-balance defaults as the test sets them (the program links with
// --wrap=_Z24AnalogCtrlSensorDefaultsv: no IMX250 driver is running).
const AnalogSensorDefaults* SensorDefaults() __asm__("__wrap__Z24AnalogCtrlSensorDefaultsv");
const AnalogSensorDefaults* SensorDefaults() { return &g_sensor; }

namespace {

// The white-balance function's user-data block in the sensor controller's elements.
uint8_t* WhiteBalanceData() {
  ControlChunk* element = nullptr;
  EXPECT_EQ(SensorCtrlGetUserDataElement(g_UserDataElementIndexWhiteBalance, &element), 0);
  return element ? element->data : nullptr;
}

class WhiteBalance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DM_Init(nullptr);
    ASSERT_EQ(RegisterAnalogCtrlManager(), 0);
    ASSERT_EQ(SensorCtrlAllocateUserDataElements(), 0);
    ASSERT_EQ(video_stream_whitebalance_init(&g_videoStreamWhiteBalance0), 0);  // as the start-up does
    g_FpgaLoaded = g_InitializeDone = g_PostInitializeDone = 1;
  }
  // A sensor with the given colour filter code, initialised.
  void Start(uint32_t filterCode) {
    g_bDMInitialized = 0;
    std::memcpy(DM_GetSegmentAddress(ANA_COLOUR_FILTER_CODE), &filterCode, 4);
    std::memset(WhiteBalanceData(), 0xEE, 16);
    ASSERT_EQ(DM_CallAllInitializeFunctions(0), 0);
    const uint32_t idle = 0xFFFFFFFFu;
    std::memcpy(DM_GetSegmentAddress(ACQUISITION_COMMAND_REGISTER), &idle, 4);
    g_bDMInitialized = 1;
  }
  void TearDown() override { g_bDMInitialized = 0; }
  uint32_t WriteRatio(uint32_t address, float value) {
    uint32_t written = 0;
    return DM_WriteMemory(address, &value, 4, &written);
  }
  float Ratio(uint32_t address) {
    float value = 0;
    EXPECT_EQ(DM_ReadMemory(address, &value, 4), 0u);
    return value;
  }
  // The four gains (1/256) and the control word as the white-balance function left them.
  std::vector<uint16_t> Block() {
    uint16_t words[5];
    std::memcpy(words, WhiteBalanceData(), sizeof words);
    return {words, words + 5};
  }
};

TEST_F(WhiteBalance, RatiosBecomeCoefficientsDividedByTheSmallest) {
  Start(1);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_MAX), 255.9999f);
  ASSERT_EQ(WriteRatio(ANA_BALANCE_RATIO_RED, 0.8f), 0u);
  ASSERT_EQ(WriteRatio(ANA_BALANCE_RATIO_BLUE, 1.6f), 0u);
  // Coefficients 10000, 12500, 12500, 20000 in 1/256 steps; map of code 1: C, A, D, B.
  EXPECT_EQ(Block(), (std::vector<uint16_t>{1, 320, 256, 512, 320}));
}

TEST_F(WhiteBalance, RatioThatWouldDivideByZeroIsRefused) {
  Start(1);
  ASSERT_EQ(WriteRatio(ANA_BALANCE_RATIO_RED, 0.5f), 0u);
  const std::vector<uint16_t> before = Block();
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(WriteRatio(ANA_BALANCE_RATIO_RED, bad), GENCP_INVALID_PARAMETER) << bad;
    EXPECT_EQ(WriteRatio(ANA_BALANCE_RATIO_BLUE, bad), GENCP_INVALID_PARAMETER) << bad;
  }
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_RED), 0.5f);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_BLUE), 1.0f);
  EXPECT_EQ(Block(), before);
  // A block write with one bad ratio stores none of them.
  const float three[] = {2.0f, 0.0f, 1.0f};
  uint32_t written = 0;
  EXPECT_EQ(DM_WriteMemory(ANA_BALANCE_RATIO_RED, three, sizeof three, &written), GENCP_INVALID_PARAMETER);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_RED), 0.5f);
}

TEST_F(WhiteBalance, MonochromeSensorWritesZeroCoefficients) {
  Start(0);
  EXPECT_EQ(Block(), (std::vector<uint16_t>{0, 0, 0, 0, 0})) << "all gains 0: the function is off";
}

TEST_F(WhiteBalance, AutoOnceMeasuresThenTurnsOff) {
  Start(1);
  uint32_t written = 0;
  const uint32_t once = 1;
  ASSERT_EQ(DM_WriteMemory(ANA_BALANCE_WHITE_AUTO, &once, 4, &written), 0u);
  // Too dark: the ratios stay, the feature returns to Off.
  WhiteBalanceMeans dark = {1.0f, 2.0f, 2.0f, 1.5f};
  AutoWhiteBalance(nullptr, &dark);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_RED), 1.0f);
  uint32_t mode = 9;
  DM_ReadMemory(ANA_BALANCE_WHITE_AUTO, &mode, 4);
  EXPECT_EQ(mode, 0u);
  // A measurable scene: red = green / r, blue = green / b; a zero mean is never divided by.
  ASSERT_EQ(DM_WriteMemory(ANA_BALANCE_WHITE_AUTO, &once, 4, &written), 0u);
  WhiteBalanceMeans scene = {50.0f, 100.0f, 100.0f, 80.0f};
  AutoWhiteBalance(nullptr, &scene);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_RED), 2.0f);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_BLUE), 1.25f);
  ASSERT_EQ(DM_WriteMemory(ANA_BALANCE_WHITE_AUTO, &once, 4, &written), 0u);
  WhiteBalanceMeans zero = {0.0f, 100.0f, 100.0f, 0.0f};
  AutoWhiteBalance(nullptr, &zero);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_RED), 2.0f);
}

TEST_F(WhiteBalance, AutoWithTheGreenEntryTakesTheSecondGreenAsReference) {
  ASSERT_EQ(CAPS_STD_Open(&g_capabilityStore), 0);
  const featurecaps::Bit green = featurecaps::kBalanceRatioGreen;
  ASSERT_EQ(CAPS_SetBits(&g_capabilityStore, green.group, &green.bit, 1), 0);
  Start(1);
  uint32_t written = 0;
  const uint32_t once = 1;
  ASSERT_EQ(DM_WriteMemory(ANA_BALANCE_WHITE_AUTO, &once, 4, &written), 0u);
  WhiteBalanceMeans scene = {50.0f, 80.0f, 100.0f, 40.0f};
  AutoWhiteBalance(nullptr, &scene);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_RED), 2.0f);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_GREEN), 1.25f);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_BLUE), 2.5f);
  // Clamped to the ratio range, like red and blue.
  ASSERT_EQ(DM_WriteMemory(ANA_BALANCE_WHITE_AUTO, &once, 4, &written), 0u);
  WhiteBalanceMeans tiny = {50.0f, 60000.0f, 100.0f, 40.0f};
  AutoWhiteBalance(nullptr, &tiny);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_GREEN), Ratio(ANA_BALANCE_RATIO_MIN));
  ASSERT_EQ(CAPS_STD_Open(&g_capabilityStore), 0);  // zeroed again for the other tests
}

TEST_F(WhiteBalance, CalibratedSensorIsNeutralAboveFourDecibels) {
  g_sensor.calibratedGain = g_sensor.calibrationValid = 1;
  g_sensor.calibratedRed = 1500, g_sensor.calibratedBlue = 2000;
  Start(0);
  const uint32_t scale = 100;
  std::memcpy(DM_GetSegmentAddress(0x10000A4), &scale, 4);
  uint32_t written = 0;
  const uint32_t low = 300, high = 500;
  ASSERT_EQ(DM_WriteMemory(0x10201F0, &low, 4, &written), 0u);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_RED), 1.5f);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_BLUE), 2.0f);
  ASSERT_EQ(DM_WriteMemory(0x10201F0, &high, 4, &written), 0u);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_RED), 1.0f);
  EXPECT_FLOAT_EQ(Ratio(ANA_BALANCE_RATIO_BLUE), 1.0f);
  g_sensor = {0, 0, 0, 0, 0, 1000, 1000, 1000, 1000, 1000};
}

}  // namespace
