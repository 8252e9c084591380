// The auto exposure and gain controller on a simulated scene: brightness grows with exposure time
// and with gain (gain in 1/1000 dB), saturating at 100.
#include "camcore/acquisition_ctrl_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "camcore/register_map.h"

namespace {
int g_exposure = -1, g_gain = -1, g_outputs = 0;
}  // namespace

void SENSOR_SetAutoExpose(int exposure) { g_exposure = exposure, ++g_outputs; }
void SENSOR_SetAutoGain(int, int gain, int) { g_gain = gain, ++g_outputs; }
int IsSensorAcquisitionActive() { return 1; }

namespace {

struct Scene {
  double perMicrosecond;
  int Brightness(double exposure, double gain) const {
    return static_cast<int>(std::min(100.0, perMicrosecond * exposure * std::pow(10.0, gain / 20000.0)));
  }
};

class AutoExposure : public ::testing::Test {
 protected:
  void SetUp() override {
    g_exposure = g_gain = -1;
    g_outputs = 0;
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
      const int m = scene.Brightness(state.exposure, c.gainAutoOn ? std::max(c.lastGain, 0) : 0);
      seen.push_back(m);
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
  bool gainRoseBeforeFullExposure = false;
  for (int i = 0; i < 200; ++i) {
    const int m = dark.Brightness(state.exposure, std::max(c.lastGain, 0));
    c.gainPid.ki = c.gainLoopGain / 0.01;
    AutoExposureGainStep(&c, m, c.target);
    if (g_gain > 0 && g_exposure < c.exposureUpperLimit) gainRoseBeforeFullExposure = true;
  }
  EXPECT_FALSE(gainRoseBeforeFullExposure);
  EXPECT_EQ(g_exposure, 20000);
  EXPECT_GT(g_gain, 0);
  EXPECT_NEAR(dark.Brightness(g_exposure, g_gain), 50, 3);
}

TEST_F(AutoExposure, SettledControllerHoldsInsideTheTolerance) {
  c.exposureAutoOn = 1;
  AutoExposureGainStep(&c, 50, 50);
  AutoExposureGainStep(&c, 50, 50);  // exactly on target twice: settled
  const double held = state.exposure;
  for (int m : {49, 52, 48, 51}) AutoExposureGainStep(&c, m, 50);
  EXPECT_DOUBLE_EQ(state.exposure, held);
  AutoExposureGainStep(&c, 40, 50);  // leaves the tolerance
  EXPECT_GT(state.exposure, held);
}

TEST_F(AutoExposure, ZeroFrameRateSuppressesTheController) {
  DM_Init(nullptr);
  c.exposureAutoOn = 1;
  const uint32_t singleFrame = 3, scale = 100;
  std::memcpy(DM_GetSegmentAddress(0x1020000), &singleFrame, 4);
  std::memcpy(DM_GetSegmentAddress(0x100009C), &scale, 4);
  const AutoStatisticsResult dark{5};
  AcquisitionCtrlStatisticsCallback(&c, &dark);
  EXPECT_EQ(g_outputs, 0);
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
  const Case cases[] = {
      {0, 5, 5, 10, 10, 1, {0, 0, 2048, 1536}},
      {1, 5, 5, 10, 10, 1, {768, 576, 512, 384}},
      {2, 100, 200, 300, 400, 2, {200, 400, 600, 800}},
      {2, 2000, 1500, 400, 400, 1, {2000, 1500, 48, 36}},  // cut at the readout edge
      {7, 5, 5, 10, 10, 1, {0, 0, 100, 100}},
  };
  for (const Case& k : cases) {
    const StatisticsArea a = AutoFeatureStatisticsArea(k.mode, k.x, k.y, k.w, k.h, 2048, 1536, k.scale, k.scale);
    EXPECT_EQ((std::vector<int>{a.x, a.y, a.width, a.height}),
              (std::vector<int>{k.want.x, k.want.y, k.want.width, k.want.height}))
        << k.mode;
  }
}

}  // namespace
