// The auto exposure and gain controller on a simulated scene: brightness grows with exposure time
// and with gain (gain in 1/1000 dB), saturating at 100.
#include "camcore/acquisition_ctrl_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "camcore/register_map.h"
#include "map_fixture.h"

namespace {
// -1 marks an output that has not been called since SetUp, and g_outputs counts the calls of both
// outputs together.
int g_exposure = -1, g_gain = -1, g_outputs = 0;
}  // namespace

// The controller's two outputs are defined here, so a test sees the exposure and gain it sets
// without a sensor.
void SENSOR_SetAutoExpose(int exposure) { g_exposure = exposure, ++g_outputs; }
void SENSOR_SetAutoGain(int, int gain, int) { g_gain = gain, ++g_outputs; }

namespace {

struct Scene {
  double perMicrosecond;
  int Brightness(double exposure, double gain) const {
    // 20000 is 20 dB, a factor of ten. At 0.001 per µs, 20000 µs give 20, and a gain of 8000
    // multiplies that by about 2.51, so 50.2 is cut to 50.
    return static_cast<int>(std::min(100.0, perMicrosecond * exposure * std::pow(10.0, gain / 20000.0)));
  }
};

class AutoExposure : public ::testing::Test {
 protected:
  void SetUp() override {
    g_exposure = g_gain = -1;
    g_outputs = 0;
    // Zeroing leaves both auto switches off and the last gain at 0, so a test turns on just the
    // autos it wants.
    std::memset(&c, 0, sizeof c);
    state = {0.15, 0.5, 1.0, 0, 1000, 20000, 10};
    c.exposureState = &state;
    c.target = 50;
    c.tolerance = 2;
    c.exposureSensitivity = 50;
    c.exposureLowerLimit = 10, c.exposureUpperLimit = 20000;
    c.gainLowerLimit = 0, c.gainUpperLimit = 24000;
    c.gainLoopGain = 120;
    c.lastExposure = 1000;
    PIDControllerInit(&c.gainPid, 0.01, 120, 0, 0, 24000, 0);
  }
  // Runs the loop on the scene; the brightness of each step.
  std::vector<int> Run(const Scene& scene, int steps) {
    std::vector<int> seen;
    for (int i = 0; i < steps; ++i) {
      // The gain brightens the scene while gain auto is on; a negative last gain counts as none.
      const int m = scene.Brightness(state.exposure, c.gainAutoOn ? std::max(c.lastGain, 0) : 0);
      seen.push_back(m);
      // The integral factor is the loop gain over the 0.01 given to PIDControllerInit: 120 / 0.01
      // = 12000.
      c.gainPid.ki = c.gainLoopGain / 0.01;
      AutoExposureGainStep(&c, m, c.target);
    }
    return seen;
  }
  AutoControlContext c;
  ExposureControllerState state;
};

TEST_F(AutoExposure, ExposureAloneConvergesOnTheTarget) {
  c.exposureAutoOn = 1;
  // The controller state carries over from scene to scene. The target needs 5000, then 250, then
  // 12500 µs, all inside the limits 10 to 20000; the second scene starts saturated at 100 because
  // it still has the long exposure of the first.
  for (double scene : {0.01, 0.2, 0.004}) {
    const std::vector<int> seen = Run({scene}, 60);
    EXPECT_NEAR(seen.back(), 50, 2) << scene;
    EXPECT_EQ(g_gain, -1) << "gain auto is off";
  }
}

TEST_F(AutoExposure, LowGainRaisesExposureFirstThenHandsOverToGain) {
  c.exposureAutoOn = c.gainAutoOn = 1;
  c.prioritization = 0;
  // 20000 µs give only 20: the gain has to make up the rest.
  const Scene dark{0.001};
  // The loop is written out instead of calling Run because the order of the two outputs has to be
  // checked after every step; the final values could not show it.
  bool gainRoseBeforeFullExposure = false;
  for (int i = 0; i < 200; ++i) {
    const int m = dark.Brightness(state.exposure, std::max(c.lastGain, 0));
    c.gainPid.ki = c.gainLoopGain / 0.01;
    AutoExposureGainStep(&c, m, c.target);
    if (g_gain > 0 && g_exposure < c.exposureUpperLimit) gainRoseBeforeFullExposure = true;
  }
  EXPECT_FALSE(gainRoseBeforeFullExposure);
  EXPECT_EQ(g_exposure, 20000);
  // From 20 to 50 is a factor of 2.5, so the gain has to settle near 7960, well below its limit of
  // 24000.
  EXPECT_GT(g_gain, 0);
  EXPECT_NEAR(dark.Brightness(g_exposure, g_gain), 50, 3);
}

TEST_F(AutoExposure, SettledControllerHoldsInsideTheTolerance) {
  c.exposureAutoOn = 1;
  AutoExposureGainStep(&c, 50, 50);
  AutoExposureGainStep(&c, 50, 50);  // exactly on target twice: settled
  const double held = state.exposure;
  // 48 and 52 are exactly the tolerance of 2 away from the target, so the bounds themselves still
  // count as inside.
  for (int m : {49, 52, 48, 51}) AutoExposureGainStep(&c, m, 50);
  EXPECT_DOUBLE_EQ(state.exposure, held);
  AutoExposureGainStep(&c, 40, 50);  // leaves the tolerance
  EXPECT_GT(state.exposure, held);
}

TEST_F(AutoExposure, ZeroFrameRateSuppressesTheController) {
  DM_Init(nullptr);
  c.exposureAutoOn = 1;
  // These values go straight into segment memory. The frame rate at 0x1000478 is left unset until
  // the second callback, and the same dark result is used both times, so the rate alone makes the
  // difference.
  const uint32_t singleFrame = 3, scale = 100;
  std::memcpy(DM_GetSegmentAddress(0x1020000), &singleFrame, 4);
  std::memcpy(DM_GetSegmentAddress(0x100009C), &scale, 4);
  const AutoStatisticsResult dark{5};
  AcquisitionCtrlStatisticsCallback(&c, &dark);
  EXPECT_EQ(g_outputs, 0);
  // 3000 over the scale of 100 is 30 Hz, which becomes the sample time of 1/30 s. One output
  // follows, since gain auto is off.
  const uint32_t thirtyHz = 3000;
  std::memcpy(DM_GetSegmentAddress(0x1000478), &thirtyHz, 4);
  AcquisitionCtrlStatisticsCallback(&c, &dark);
  EXPECT_EQ(g_outputs, 1);
  EXPECT_NEAR(c.gainPid.sampleTime, 1.0 / 30, 1e-12);
}

TEST(AutoFeatureArea, ModesAndCutting) {
  struct Case {
    uint32_t mode, x, y, w, h;
    int scale;
    StatisticsArea want;
  };
  // Mode 0 takes the whole readout. Mode 1 takes a centred quarter of each side: 2048 / 4 = 512,
  // starting at (2048 - 512) / 2 = 768. Mode 2 multiplies the given area by the scale and cuts it:
  // 2048 - 2000 leaves 48 of 400 columns. An unknown mode gives 100 x 100 at the origin.
  const Case cases[] = {
      {0, 5, 5, 10, 10, 1, {0, 0, 2048, 1536}},
      {1, 5, 5, 10, 10, 1, {768, 576, 512, 384}},
      {2, 100, 200, 300, 400, 2, {200, 400, 600, 800}},
      {2, 2000, 1500, 400, 400, 1, {2000, 1500, 48, 36}},  // cut at the readout edge
      {7, 5, 5, 10, 10, 1, {0, 0, 100, 100}},
  };
  for (const Case& k : cases) {
    const StatisticsArea a = AutoFeatureStatisticsArea(k.mode, k.x, k.y, k.w, k.h, 2048, 1536, k.scale, k.scale);
    // Vectors bring their own comparison and print all four numbers on a failure.
    EXPECT_EQ((std::vector<int>{a.x, a.y, a.width, a.height}),
              (std::vector<int>{k.want.x, k.want.y, k.want.width, k.want.height}))
        << k.mode;
  }
}

class AcquisitionCtrl : public maptest::MapFixture {
 protected:
  static void SetUpTestSuite() {
    DM_Init(nullptr);
    ASSERT_EQ(RegisterAcquisitionCtrlManager(1.0), 0);
    g_FpgaLoaded = g_InitializeDone = g_PostInitializeDone = 1;
  }
  void SetUp() override {
    // These must be in place before Start, because the defaults are derived from them: the readout
    // size, the exposure minimum 15 and the gain maximum 2400. The 9 is there to be replaced by 1.
    for (auto [address, value] : {std::pair{0x10001E0u, 2048u}, {0x10001E4u, 1536u}, {0x1010020u, 2048u},
                                  {0x1010024u, 1536u}, {0x100003Cu, 15u}, {0x1000058u, 2400u},
                                  {0x1020018u, 5000u}, {0x10201DCu, 9u}})
      Set(address, value);
    Start();
  }
  // The order is mode, x, y, width, height; the three area groups are compared in this form.
  static std::vector<uint32_t> Group(uint32_t mode, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return {Get(mode), Get(x), Get(y), Get(w), Get(h)};
  }
  static std::vector<uint32_t> ExposureGroup() { return Group(0x1020044, 0x1020050, 0x1020054, 0x1020058, 0x102005C); }
  static std::vector<uint32_t> GainGroup() { return Group(0x1020410, 0x1020498, 0x10204DC, 0x1020520, 0x1020564); }
  static std::vector<uint32_t> BalanceGroup() { return Group(0x10206A0, 0x10206A4, 0x10206A8, 0x10206AC, 0x10206B0); }
};

TEST_F(AcquisitionCtrl, InitializeGivesTheDeviceAutoDefaults) {
  // The default area starts at a tenth of the readout and covers eight tenths, both rounded down:
  // 2048 gives 204 and 1638, 1536 gives 153 and 1228.
  EXPECT_EQ(ExposureGroup(), (std::vector<uint32_t>{0, 204, 153, 1638, 1228}));
  EXPECT_EQ(GainGroup(), ExposureGroup());
  EXPECT_EQ(Get(0x102002C), 15u);     // lower limit = ExposureTime minimum
  EXPECT_EQ(Get(0x1020030), 20000u);  // upper limit
  EXPECT_EQ(Get(0x10202BC), 2400u);   // gain upper limit = Gain maximum
  EXPECT_EQ(Get(0x10201DC), 1u);      // AcquisitionBurstFrameCount
  EXPECT_EQ(Get(0x1190004), 2u);      // tolerance
}

TEST_F(AcquisitionCtrl, AreaGroupsStayEqualAndTheStatisticsAreaIsCut) {
  for (auto [r, v] : {std::pair{0x1020498u, 100u}, {0x10204DCu, 50u}, {0x1020520u, 400u}, {0x1020564u, 300u}})
    Write(r, v);
  Write(0x1020410, 2);  // zoUser, in the gain group
  EXPECT_EQ(ExposureGroup(), (std::vector<uint32_t>{2, 100, 50, 400, 300}));
  EXPECT_EQ(BalanceGroup(), ExposureGroup());
  Write(0x1020050, 1900);  // past the readout: cut for the statistics, kept in the registers
  // 2048 - 1900 leaves 148 columns, while the width register keeps the 400 that was written.
  EXPECT_EQ(AcquisitionCtrlStatisticsArea().width, 148);
  EXPECT_EQ(Get(0x1020058), 400u);
  Write(0x1020044, 1);  // zoCenter
  const StatisticsArea a = AcquisitionCtrlStatisticsArea();
  EXPECT_EQ((std::vector<int>{a.x, a.width, a.y, a.height}), (std::vector<int>{768, 512, 576, 384}));
}

TEST_F(AcquisitionCtrl, SwitchingAutosOnSeedsTheController) {
  Write(0x1020454, 30);  // zoGainAutoSensitivity
  Write(0x1020028, 1);   // ExposureAuto
  AutoControlContext* c = AcquisitionCtrlContext();
  EXPECT_EQ(c->exposureAutoOn, 1);
  EXPECT_EQ(c->gainLoopGain, 80);
  EXPECT_EQ(c->target, 50);
  // The controller starts from the exposure in 0x1020018, which SetUp put at 5000, so switching
  // auto on causes no jump.
  EXPECT_DOUBLE_EQ(c->exposureState->exposure, 5000);
  Write(0x1020048, 1);  // zoShortExposure with gain auto on: exposure starts at its lower limit
  Write(0x1020234, 1);
  // The first write of 1 came before gain auto was on. Switching off and on again makes a fresh
  // change with gain auto on, and the exposure then starts at 15, the limit derived in the
  // initialisation.
  Write(0x1020048, 0);
  Write(0x1020048, 1);
  EXPECT_DOUBLE_EQ(c->exposureState->exposure, 15);
  Write(0x1020388, 70);  // zoGainAutoAverageGrey sets the exposure target too
  EXPECT_EQ(Get(0x102003C), 70u);
  EXPECT_EQ(c->target, 70);
}

}  // namespace
