// The image statistics function and thread through the host port, pcikmd and sim/pcie's
// statistics unit: register layout, histograms of known images, the interrupt path, and auto
// exposure converging on the simulated scene through it.
#include "camcore/vs_statistic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "camcore/acquisition_ctrl_manager.h"
#include "camcore/dispatcher.h"
#include "camcore/interrupt_thread.h"
#include "camcore/osutils.h"
#include "camcore/register_map.h"
#include "sim/pcie/host_memory.h"
#include "sim/pcie/statistics_unit.h"

namespace {

sim::pcie::Camera* g_camera = nullptr;
constexpr double kReferenceExposureUs = 2000;

}  // namespace

// The sensor integrates what auto exposure asks for: the simulated scene follows it.
void SENSOR_SetAutoExpose(int exposureUs) {
  if (g_camera) g_camera->Statistics().SetExposure(exposureUs, kReferenceExposureUs);
}

void SENSOR_SetAutoGain(int, int, int) {}

namespace {

using sim::pcie::kStatisticsBase;

void SetRegister(uint32_t address, uint32_t value) { std::memcpy(DM_GetSegmentAddress(address), &value, 4); }
void WriteRegister(uint32_t address, uint32_t value) {
  uint32_t written = 0;
  ASSERT_EQ(DM_WriteMemory(address, &value, 4, &written), 0u);
}

bool Within(const std::function<bool()>& condition, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ---- computations on histograms ----

struct Histograms {
  std::vector<uint32_t> bins;
  uint32_t* blocks[4];
  StatisticData data = {};
  explicit Histograms(bool colour) : bins(256, 0) {
    for (int i = 0; i < 4; ++i) blocks[i] = bins.data() + 64 * i;
    data.colour = colour;
    data.bins = colour ? 64 : 256;
    data.gainR = data.gainG = data.gainB = 1;
  }
  void Mono() {
    data.histogramR = bins.data();
    data.countG1 = 0;
    for (uint32_t v : bins) data.countG1 += static_cast<int32_t>(v);
  }
};

TEST(StatisticComputation, BrightnessAtTheEdgesOfAMonochromeHistogram) {
  struct Case {
    uint32_t bin;
    int32_t mean, percentile;
  };
  for (const Case& c : {Case{255, 100, 100}, Case{0, 0, 0}, Case{127, 50, 50}}) {
    Histograms h(false);
    h.bins[c.bin] = 1000;
    h.Mono();
    EXPECT_EQ(StatisticBrightness(&h.data, 1), c.mean) << c.bin;
    EXPECT_EQ(StatisticBrightness(&h.data, 0), c.percentile) << c.bin;
  }
  Histograms empty(false);
  empty.Mono();
  EXPECT_EQ(StatisticBrightness(&empty.data, 0), 0);
  EXPECT_EQ(StatisticBrightness(&empty.data, 1), 0);
}

TEST(StatisticComputation, PercentileTakesTheBinWhereTheTopTwelvePercentEnd) {
  Histograms h(false);
  h.bins[250] = 10;  // 10 % only
  h.bins[100] = 90;
  h.Mono();
  EXPECT_EQ(StatisticBrightness(&h.data, 0), 101 * 100 / 256);
}

TEST(StatisticComputation, ChannelsFollowTheColourFilterCode) {
  // Hardware block i holds level 40 + i in bin i + 1.
  struct Case {
    int code;
    int r, g1, g2, b;  // the block each channel gets
  };
  for (const Case& c : {Case{1, 1, 0, 3, 2}, Case{2, 3, 2, 1, 0}, Case{4, 2, 0, 3, 1}, Case{3, 0, 1, 2, 3},
                        Case{0, 0, 1, 2, 3}}) {
    Histograms h(true);
    for (int i = 0; i < 4; ++i) h.blocks[i][i + 1] = 10 * (i + 1);
    StatisticAssignChannels(c.code, h.blocks, &h.data);
    EXPECT_EQ(h.data.histogramR, h.blocks[c.r]) << c.code;
    EXPECT_EQ(h.data.histogramG1, h.blocks[c.g1]) << c.code;
    EXPECT_EQ(h.data.histogramG2, h.blocks[c.g2]) << c.code;
    EXPECT_EQ(h.data.histogramB, h.blocks[c.b]) << c.code;
    EXPECT_EQ(h.data.countR, 10 * (c.r + 1)) << c.code;
    EXPECT_EQ(h.data.countB, 10 * (c.b + 1)) << c.code;
  }
}

TEST(StatisticComputation, RedGainOfTwoHalvesASaturatedMean) {
  Histograms h(true);
  h.blocks[0][63] = 500;
  h.blocks[1][25] = 500;
  StatisticAssignChannels(0, h.blocks, &h.data);
  h.data.gainR = 2;
  StatisticResult r = {};
  StatisticChannelMeans(&h.data, &r);
  EXPECT_FLOAT_EQ(r.meanR, 127.5f);
  EXPECT_FLOAT_EQ(r.meanG1, 101.5f);
  EXPECT_FLOAT_EQ(r.meanG2, 0.0f) << "an empty channel has mean 0";
  h.data.colour = 0;
  StatisticChannelMeans(&h.data, &r);
  EXPECT_EQ(r.meanR, 0.0f) << "monochrome has no channel means";
}

// ---- sim/pcie's statistics unit: its counting of the streamed image by runs against pixel by pixel ----

TEST(SimStatisticsUnit, DefaultSceneCountsMatchPixelByPixel) {
  using namespace sim::pcie;
  struct Case {
    uint32_t control, firstColumn, firstRow, lastColumn, lastRow, widthClocks, height, skipFrames;
    double exposureUs, referenceUs;
  };
  const Case cases[] = {
      {kStatisticsRequest, 0, 0, 39, 479, 40, 480, 0, 0, 0},  // whole 640 x 480, rows across 4 KiB blocks
      {kStatisticsRequest | kStatisticsColour, 2, 3, 20, 301, 40, 480, 5, 0, 0},
      {kStatisticsRequest | kStatisticsColour, 1, 1, 600, 40, 600, 50, 200, 3000, 2000},  // rows of several blocks
      {kStatisticsRequest | kStatisticsTwoField, 0, 20, 15, 941, 16, 500, 1, 1000, 2000},
      {kStatisticsRequest | kStatisticsDoubledRows | kStatisticsColour, 3, 7, 9, 99, 10, 64, 9, 0, 0},
      {kStatisticsRequest | kStatisticsAllWhite, 0, 0, 7, 9, 8, 10, 0, 0, 0},
      {kStatisticsRequest, 5, 0, 4, 9, 8, 10, 0, 0, 0},  // an empty area
      {kStatisticsRequest, 0, 0, 99, 9, 8, 10, 0, 0, 0},  // last column beyond the picture
  };
  for (const Case& c : cases) {
    StatisticsUnit byRuns, byPixel;
    byPixel.SetScene([](uint64_t frame, uint32_t x, uint32_t y, uint32_t width) {
      return SimPixel(frame, uint64_t(y) * width + x);
    });
    for (StatisticsUnit* unit : {&byRuns, &byPixel}) {
      unit->SetExposure(c.exposureUs, c.referenceUs);
      for (uint32_t f = 0; f < c.skipFrames; ++f) unit->FrameEnd();
      const uint32_t words[] = {c.control, c.firstColumn, c.firstRow, c.lastColumn, c.lastRow, c.widthClocks, c.height};
      for (uint32_t i = 7; i-- > 0;) unit->Write(kStatisticsBase + 4 * i, words[i]);
      unit->FrameEnd();
      EXPECT_EQ(unit->Measurements(), 1u);
    }
    uint64_t total = 0;
    for (uint32_t bin = 0; bin < 256; ++bin) {
      const uint64_t at = kStatisticsBase + kStatisticsHistogram + 4 * bin;
      const uint32_t expected = byPixel.Read(at);
      total += expected;
      ASSERT_EQ(byRuns.Read(at), expected) << "bin " << bin << " of case with control " << c.control
                                           << " and picture " << c.widthClocks << " clocks";
    }
    if (c.firstColumn <= c.lastColumn) {
      EXPECT_GT(total, 0u) << "the case counts pixels";
    }
  }
}

// ---- the FPGA function on sim/pcie ----

class StatisticsOnSim : public boardtest::BoardTest {
 protected:
  void SetUp() override {
    settings.barLength = 0x100000;
    BoardTest::SetUp();
    g_camera = camera.get();
    ASSERT_EQ(vs_statistic_init(&g_vsStatistic0), 0);
    d = vs_statistic_open("/dev/vs_statistic_0");
    ASSERT_NE(d, nullptr);
    d->control = 0;
  }
  void TearDown() override {
    g_camera = nullptr;
    BoardTest::TearDown();
  }
  uint32_t Reg(uint32_t offset) { return camera->Read32(kStatisticsBase + offset); }
  VsStatisticDevice* d = nullptr;
};

TEST_F(StatisticsOnSim, AreaRowsFollowTheRowMode) {
  ASSERT_EQ(vs_statistic_check_picture_size(d, 640, 480), 0);
  EXPECT_EQ(Reg(0x14), 40u);
  EXPECT_EQ(Reg(0x18), 480u);
  struct Case {
    uint8_t twoField, doubled;
    std::vector<uint32_t> rows;  // 0x08, 0x10, 0x1C, 0x20
  };
  for (const Case& c : {Case{0, 0, {10, 109, 0, 0}}, Case{1, 0, {20, 218, 742, 940}}, Case{0, 1, {20, 218, 0, 0}}}) {
    for (uint32_t r : {0x1Cu, 0x20u}) camera->Write32(kStatisticsBase + r, 0);
    StatisticConfig config = {};
    config.bytes[3] = c.twoField, config.bytes[4] = c.doubled;
    ASSERT_EQ(vs_statistic_configure(d, &config), 0);
    ASSERT_EQ(vs_statistic_set_aoi(d, 32, 10, 320, 100), 0);
    EXPECT_EQ(Reg(0x04), 2u);
    EXPECT_EQ(Reg(0x0C), 21u);
    EXPECT_EQ((std::vector<uint32_t>{Reg(0x08), Reg(0x10), Reg(0x1C), Reg(0x20)}), c.rows);
  }
  EXPECT_EQ(vs_statistic_get_nr_of_pixels(d), 320 * 100 / 16);
}

TEST_F(StatisticsOnSim, ConfigurationBitsPointersAndPictureLimit) {
  StatisticConfig config = {{1, 1, 1, 0, 0, 1}};
  ASSERT_EQ(vs_statistic_configure(d, &config), 0);
  EXPECT_EQ(Reg(0x00), (1u << 1) | (1u << 3) | (1u << 2) | (1u << 4));
  EXPECT_EQ(vs_statistic_get_length(d), 64u);
  EXPECT_EQ(vs_statistic_get_pointer(d, 3), 0xA2000u + 3 * 64 * 4);
  ASSERT_EQ(vs_statistic_request_new_statistic(d), 0);
  EXPECT_EQ(vs_statistic_is_done(d), 0);
  camera->Statistics().FrameEnd();
  EXPECT_EQ(vs_statistic_is_done(d), 1);
  config = {};
  ASSERT_EQ(vs_statistic_configure(d, &config), 0);
  EXPECT_EQ(vs_statistic_get_length(d), 256u);
  EXPECT_EQ(vs_statistic_get_pointer(d, 3), 0xA2000u);

  VsStatisticDevice small = *d;
  small.log2MaxPixels = 10;  // 1024 × 16 pixels at most
  EXPECT_EQ(vs_statistic_check_picture_size(&small, 128, 129), -1);
  EXPECT_EQ(vs_statistic_check_picture_size(&small, 128, 128), 0);
  EXPECT_EQ(vs_statistic_is_done(nullptr), 0);
  EXPECT_EQ(vs_statistic_get_nr_of_pixels(nullptr), -1);
  EXPECT_EQ(vs_statistic_get_irq_nr(d), 2u);
}

// ---- the statistics thread on sim/pcie ----

std::atomic<int> g_results{0};
StatisticResult g_result;
std::mutex g_resultLock;
void Collect(void*, void* result) {
  std::lock_guard<std::mutex> guard(g_resultLock);
  g_result = *static_cast<const StatisticResult*>(result);
  ++g_results;
}

class StatisticsThread : public StatisticsOnSim {
 protected:
  void SetUp() override {
    StatisticsOnSim::SetUp();
    ASSERT_EQ(InitStatistics(), 0);
    ASSERT_EQ(CreateStatisticThread(), 0);
    RegisterStatisticsIRHandler();
    while (statisticsRevokeUsageRequest() > 0) {
    }
    g_results = 0;
  }
  void TearDown() override {
    statisticsUnregisterCallback(Collect, "test");
    while (statisticsRevokeUsageRequest() > 0) {
    }
    DestroyStatisticThread();
    InterruptThreadDelete();
    StatisticsOnSim::TearDown();
  }
  // Ends frames until the next result arrives.
  StatisticResult NextResult() {
    const int before = g_results.load();
    EXPECT_TRUE(Within([&] {
      if (g_results.load() > before) return true;
      camera->Statistics().FrameEnd();
      return false;
    })) << "no statistics result, measurements " << camera->Statistics().Measurements();
    std::lock_guard<std::mutex> guard(g_resultLock);
    return g_result;
  }
};

TEST_F(StatisticsThread, MeansOfAKnownBayerImage) {
  // Levels by Bayer site (x, y) of each 2 x 2 cell: (0, 0) 253 (bin 63), (1, 0) 101 and (0, 1) 102
  // (bin 25), (1, 1) 50 (bin 12).
  camera->Statistics().SetScene([](uint64_t, uint32_t x, uint32_t y, uint32_t) -> uint8_t {
    static const uint8_t levels[2][2] = {{253, 101}, {102, 50}};
    return levels[y & 1][x & 1];
  });
  ASSERT_EQ(statisticsRegisterCallback(Collect, nullptr, "test"), 0);
  ASSERT_EQ(setStatisticDimension(64, 32), 0);
  struct Case {
    int code;
    float r, g1, g2, b;
  };
  // The code is the sensor's PixelColorFilter: red at (0, 0) for RG, (0, 1) for GB, (1, 0) for GR,
  // (1, 1) for BG; red gain 2 halves a red mean of 253.5 to 127.5.
  for (const Case& c : {Case{1, 127.5f, 101.5f, 101.5f, 49.5f}, Case{2, 101.5f, 49.5f, 253.5f, 101.5f},
                        Case{3, 101.5f, 253.5f, 49.5f, 101.5f}, Case{4, 49.5f, 101.5f, 101.5f, 253.5f}}) {
    setStatisticColorFilter(c.code);
    setStatisticsColorGain(2, 1, 1);
    ASSERT_EQ(setStatisticAOI(0, 64, 0, 32, 1, 0, 0), 0);
    statisticsRequestUsage();
    const StatisticResult r = NextResult();
    EXPECT_FLOAT_EQ(r.meanR, c.r) << c.code;
    EXPECT_FLOAT_EQ(r.meanG1 + r.meanG2, c.g1 + c.g2) << c.code;
    EXPECT_FLOAT_EQ(r.meanB, c.b) << c.code;
    statisticsRevokeUsageRequest();
  }
}

TEST_F(StatisticsThread, BrightnessOfTheStreamedImageAndUsageEndsMeasurements) {
  ASSERT_EQ(statisticsRegisterCallback(Collect, nullptr, "test"), 0);
  ASSERT_EQ(setStatisticDimension(256, 16), 0);
  ASSERT_EQ(setStatisticAOI(32, 128, 4, 8, 0, 0, 0), 0);
  setStatisticBrightnessMethod(1);
  // The streamed image of frame 0 whichever frame the measurement lands on.
  const uint64_t frame = 0;
  camera->Statistics().SetScene([](uint64_t, uint32_t x, uint32_t y, uint32_t width) {
    return static_cast<uint8_t>(sim::pcie::SimPixel(frame, uint64_t(y) * width + x));
  });
  statisticsRequestUsage();
  const StatisticResult r = NextResult();
  double sum = 0;
  for (uint32_t y = 4; y < 12; ++y)
    for (uint32_t x = 32; x < 160; ++x) sum += sim::pcie::SimPixel(frame, uint64_t(y) * 256 + x) + 1;
  EXPECT_EQ(r.brightness, static_cast<int32_t>(sum / (128 * 8) * 100 / 256));
  EXPECT_EQ(r.meanR, 0.0f);

  // Without users the measurement under way is the last.
  EXPECT_EQ(statisticsRevokeUsageRequest(), 0);
  EXPECT_EQ(statisticsRevokeUsageRequest(), 0) << "not below 0";
  NextResult();
  osSleep(50);
  const uint64_t measured = camera->Statistics().Measurements();
  for (int i = 0; i < 5; ++i) camera->Statistics().FrameEnd();
  EXPECT_EQ(camera->Statistics().Control() & 1, 0u) << "no measurement requested";
  EXPECT_EQ(camera->Statistics().Measurements(), measured);
  setStatisticBrightnessMethod(0);
}

// Auto exposure on the statistics results: brightness follows the exposure the controller sets.
class AutoExposureThroughStatistics : public StatisticsThread {
 protected:
  void SetUp() override {
    StatisticsThread::SetUp();
    DM_Init(nullptr);
    if (!s_registered) {
      ASSERT_EQ(RegisterAcquisitionCtrlManager(1.0), 0);
      s_registered = true;
    }
    g_FpgaLoaded = g_InitializeDone = g_PostInitializeDone = 1;
    for (auto [address, value] : {std::pair{0x10001E0u, 256u}, {0x10001E4u, 64u}, {0x1010020u, 256u},
                                  {0x1010024u, 64u}, {0x100003Cu, 15u}, {0x1000040u, 100000u},
                                  {0x1000058u, 2400u}, {0x1020018u, 200u}, {0x1000478u, 3000u},
                                  {0x100009Cu, 100u}, {0x1020000u, 3u}})
      SetRegister(address, value);
    camera->Statistics().SetExposure(200, kReferenceExposureUs);
    g_bDMInitialized = 0;
    ASSERT_EQ(DM_CallAllInitializeFunctions(0), 0);
    SetRegister(ACQUISITION_COMMAND_REGISTER, 0xFFFFFFFFu);  // idle: writes reach the managers
    g_bDMInitialized = 1;
  }
  void TearDown() override {
    WriteRegister(0x1020028, 0);
    g_bDMInitialized = 0;
    StatisticsThread::TearDown();
  }
  static bool s_registered;
};
bool AutoExposureThroughStatistics::s_registered = false;

TEST_F(AutoExposureThroughStatistics, ConvergesOnTheSimulatedScene) {
  ASSERT_EQ(statisticsRegisterCallback(Collect, nullptr, "test"), 0);
  WriteRegister(0x1020028, 1);  // ExposureAuto Continuous: requests the statistics
  std::vector<int> seen;
  for (int i = 0; i < 40; ++i) seen.push_back(NextResult().brightness);
  EXPECT_LT(seen.front(), 20) << "a dark start";
  EXPECT_NEAR(seen.back(), 50, 2);
  EXPECT_GT(camera->Statistics().ExposureUs(), 200);
  // Switching auto exposure off ends the measurements after the one under way.
  WriteRegister(0x1020028, 0);
  NextResult();
  osSleep(50);
  EXPECT_EQ(camera->Statistics().Control() & 1, 0u);
}

}  // namespace
