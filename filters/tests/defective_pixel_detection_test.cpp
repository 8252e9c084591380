// Tests of defective-pixel detection: local-area means, thresholds, synthetic frames with known defects.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "driver_framework/request_lists.h"
#include "filters/flt_defective_pixel.h"
#include "local_area_means.h"
#include "pixel_correction_fixture.h"
#include "support/exceptions.h"
#include "support/sync.h"

namespace zo::test {
namespace {

using Pairs = std::vector<std::pair<int, int>>;

// The window of a pixel as the detection defines it, written out directly.
void DirectWindow(int c, int size, int n, int& lo, int& hi) {
  // Windows are half-open and 2n wide, and near an edge they shift inward rather than shrink. With
  // size 10 and n 4, c = 3 gives [0, 8), c = 5 gives [1, 9) and c = 7 gives [2, 10). Only an image
  // narrower than 2n cuts them shorter.
  if (c < n) {
    lo = 0;
    hi = std::min(2 * n, size);
  } else if (c > size - n) {
    lo = std::max(0, size - 2 * n);
    hi = size;
  } else {
    lo = c - n;
    hi = c + n;
  }
}

TEST(LocalAreaMeans, EqualTheDirectWindowMeans) {
  const int sizes[][2] = {{1, 1}, {3, 2}, {10, 8}, {37, 23}, {45, 41}};
  // Bit (y & 1) * 2 + (x & 1) selects one position of the 2x2 cell. 0x9 and 0x6 take the two
  // diagonals, the others a single position.
  const unsigned masks[] = {0x1, 0x2, 0x4, 0x8, 0x9, 0x6};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    // Half the shorter side, kept within 1 to 10: 10x8 gives 4, 37x23 gives 10, and 1x1 still
    // gives 1.
    const int n = std::min(std::max(std::min(w, h) / 2, 1), 10);
    std::vector<uint16_t> samples(size_t(w) * size_t(h) * 3);
    uint32_t seed = 12345;
    for (uint16_t& s : samples) s = uint16_t((seed = seed * 1664525u + 1013904223u) >> 16);
    const detection::SampleView<uint16_t> view{
        reinterpret_cast<const uint8_t*>(samples.data()), std::ptrdiff_t(w) * 6, 6, 3, w, h};
    // The first object is asked for means per channel over the full window, the second for means
    // over chosen cell positions. Both are moved through the rows in ascending order.
    detection::LocalAreaSums<uint16_t> whole(view, n, false), cells(view, n, true);
    for (int r = 0; r < h; ++r) {
      whole.MoveToRow(r);
      cells.MoveToRow(r);
      int r0, r1;
      DirectWindow(r, h, n, r0, r1);
      for (int c = 0; c < w; ++c) {
        int c0, c1;
        DirectWindow(c, w, n, c0, c1);
        for (int k = 0; k < 3; ++k) {
          uint64_t sum = 0;
          for (int y = r0; y < r1; ++y)
            for (int x = c0; x < c1; ++x) sum += view.At(x, y, k);
          ASSERT_EQ(whole.Mean(c, k), uint32_t(sum / uint64_t((r1 - r0) * (c1 - c0)))) << w << "x" << h;
        }
        for (unsigned mask : masks) {
          uint64_t sum = 0, count = 0;
          for (int y = r0; y < r1; ++y)
            for (int x = c0; x < c1; ++x)
              if (mask & (1u << ((y & 1) * 2 + (x & 1)))) {
                sum += view.At(x, y, 0);
                ++count;
              }
          // A mask can select nothing: the 1x1 image has only position 0, so mask 0x2 counts no
          // samples and the mean has to be 0.
          ASSERT_EQ(cells.MeanOf(c, mask), count ? uint32_t(sum / count) : 0u)
              << w << "x" << h << " mask " << mask;
        }
      }
    }
  }
}

// Runs a filter that shares its coordinate lists and list limit with the test through pointers.
// Detect does not empty the lists, so a test that detects more than once clears both in between.
// Listed pairs them by index and relies on equal lengths.
class DetectionTest : public PixelFilterTest {
 protected:
  Pairs Listed() const {
    Pairs p;
    for (size_t i = 0; i < m_x.size(); ++i) p.emplace_back(m_x[i], m_y[i]);
    return p;
  }
  Pairs Detect(CImageLayout2D* l, int mode) {
    m_filter.m_mode = mode;
    EXPECT_EQ(Run(m_filter, l), iprApplied);
    return Listed();
  }

  CCriticalSection m_lock;
  std::vector<int32_t> m_x, m_y;
  uint32_t m_max = 1024;
  // Declared last, so the members it points to are constructed before it and destroyed after it.
  // Changing m_max later also reaches it.
  CFltDefectivePixel m_filter{&m_lock, &m_x, &m_y, &m_max};
};

// One synthetic frame: a noisy background with defects put at known places.
struct Frame {
  const char* name;
  int format;
  int parity;  // -1: not a Bayer image
  int scale;   // sample scale over 8 bits
  int leakyLimit;
};

constexpr int kW = 64, kH = 48;
const Pairs kHot = {{0, 0}, {31, 20}, {63, 47}};
const Pairs kCold = {{10, 30}, {50, 2}};
const Pairs kLeaky = {{40, 40}};
// Bayer frames keep the last two rows free: the median leaves the last row alone there.
const Pairs kBayerHot = {{3, 4}, {33, 21}};
const Pairs kBayerCold = {{20, 11}};

// Values run from 97 to 103.
int Background(int x, int y) { return 100 + (x * 7 + y * 13) % 7 - 3; }
// Bayer frames: a colour per cell position (parity 0: 1 = odd column of even rows, 2 = even column of odd
// rows).
int BayerBackground(int x, int y) {
  // Positions 0 and 3, one diagonal of the cell, share the base 100. Pixel (20, 11) has class 2
  // and noise 3 - 2, which gives 201.
  const int cls = (x & 1) ^ ((y & 1) * 2);
  return (cls == 1 ? 50 : cls == 2 ? 200 : 100) + (x * 7 + y * 13) % 5 - 2;
}

// Moves image coordinates by the layout's offset and orders them by row, then column, the order in
// which detection lists its finds. Pixel (63, 47) with offset (16, 4) becomes (79, 51).
Pairs Sorted(Pairs p, int dx, int dy) {
  for (auto& [x, y] : p) {
    x += dx;
    y += dy;
  }
  std::sort(p.begin(), p.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second, a.first) < std::tie(b.second, b.first);
  });
  return p;
}
Pairs Join(const Pairs& a, const Pairs& b) {
  Pairs all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

class SyntheticFrameTest : public DetectionTest {
 protected:
  CImageLayout2D* Make(const Frame& f) {
    CImageLayout2D* l = Image(f.format, kW, kH);
    const bool bayer = f.parity >= 0;
    const int channels = CImageLayout2D::GetChannelCount(f.format);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int k = 0; k < channels; ++k)
          Set(*l, x, y, (bayer ? BayerBackground(x, y) : Background(x, y)) * f.scale, k);
    // A packed frame carries each defect in one channel only.
    int channel = 0;
    // The channel counter runs on across the calls. In an RGB frame the three hot pixels land in
    // channels 0, 1 and 2, the cold ones in 0 and 1, and the leaky one in 2.
    auto put = [&](const Pairs& pixels, auto value) {
      for (const auto& [x, y] : pixels) Set(*l, x, y, value(x, y) * f.scale, channel++ % channels);
    };
    if (bayer) {
      put(kBayerHot, [](int x, int y) { return BayerBackground(x, y) * 8 / 5; });
      put(kBayerCold, [](int x, int y) { return BayerBackground(x, y) * 3 / 4; });
      l->SetAttribute(kLayoutAttrBayerParity, f.parity);
    } else {
      put(kHot, [](int, int) { return 250; });
      put(kCold, [](int, int) { return 20; });
      put(kLeaky, [](int, int) { return 112; });
    }
    // Starts from the current attributes, so the parity set above is kept when the offsets are
    // added.
    l->SetAttributes([&] {
      auto a = l->GetAttributes();
      a[kLayoutAttrOffsetX] = 16;
      a[kLayoutAttrOffsetY] = 4;
      return a;
    }());
    return l;
  }
};

TEST_F(SyntheticFrameTest, FindsExactlyThePlantedDefectsAndTheMedianRemovesThem) {
  const std::vector<Frame> frames = {
      {"Mono8", ibpfMono8, -1, 1, 10},
      {"Mono12", ibpfMono12, -1, 16, 100},
      {"RGB888Packed", ibpfRGB888Packed, -1, 1, 10},
      {"RGB121212Packed", ibpfRGB121212Packed, -1, 16, 100},
      {"Mono8 Bayer", ibpfMono8, 0, 1, 10},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.name);
    m_layouts.clear();
    CImageLayout2D* l = Make(f);
    const bool bayer = f.parity >= 0;
    const Pairs hot = bayer ? kBayerHot : kHot, cold = bayer ? kBayerCold : kCold;
    m_filter.m_leakyLimit = uint8_t(f.leakyLimit);
    struct ModeCase {
      int mode;
      Pairs expected;
    };
    std::vector<ModeCase> modes = {{CFltDefectivePixel::dpmCalibrateHot, hot},
                                   {CFltDefectivePixel::dpmCalibrateCold, cold},
                                   {CFltDefectivePixel::dpmCalibrateHotAndCold, Join(hot, cold)}};
    // Hot pixels also exceed the leaky limit, so both kinds are expected. Bayer frames are left
    // out because their colours lie much further than 10 from the common window mean.
    if (!bayer) modes.push_back({CFltDefectivePixel::dpmCalibrateLeaky, Join(kHot, kLeaky)});
    const std::vector<uint8_t> before = Pixels(*l);
    for (const ModeCase& m : modes) {
      SCOPED_TRACE(m.mode);
      m_x.clear();
      m_y.clear();
      EXPECT_EQ(Detect(l, m.mode), Sorted(m.expected, 16, 4));
      EXPECT_TRUE(Pixels(*l) == before) << "detection changed the image";
    }
    // Replace what hot-and-cold detection found, then nothing is left to find.
    m_x.clear();
    m_y.clear();
    // Detect again because the last mode above may have been the leaky one, whose list lacks the
    // cold pixels.
    Detect(l, CFltDefectivePixel::dpmCalibrateHotAndCold);
    m_filter.m_mode = CFltDefectivePixel::dpm3x3Median;
    ASSERT_EQ(Run(m_filter, l), iprApplied);
    for (const auto& [x, y] : Join(hot, cold)) {
      // Back within the background's noise around its base value.
      const int base = bayer ? BayerBackground(x, y) - (x * 7 + y * 13) % 5 + 2 : 100;
      // The tolerance is the noise amplitude times the sample scale: 3 * 16 = 48 around 1600 for
      // Mono12.
      for (int k = 0; k < CImageLayout2D::GetChannelCount(f.format); ++k)
        EXPECT_NEAR(Get(*l, x, y, k), base * f.scale, (bayer ? 2 : 3) * f.scale) << x << "," << y;
    }
    m_x.clear();
    m_y.clear();
    EXPECT_TRUE(Detect(l, CFltDefectivePixel::dpmCalibrateHotAndCold).empty());
    EXPECT_EQ(Trampled(*l), 0);
  }
}

TEST_F(SyntheticFrameTest, LeakyDetectionOnBayerUsesEverySampleOfTheWindow) {
  CImageLayout2D* l = Make({"Mono8 Bayer", ibpfMono8, 0, 1, 10});
  // The bound is then about 172: above the brightest hot pixel (163) and the cold one (150), but
  // below the 198 that the 200 colour reaches at its lowest.
  m_filter.m_leakyLimit = 60;
  // The window mean is about 110, so every pixel of the 200 colour is leaky but the cold one (150).
  Pairs expected;
  // Odd rows and even columns give 24 * 32 = 768 pixels, less the cold one. The 767 left fit the
  // list limit of 1024.
  for (int y = 1; y < kH; y += 2)
    for (int x = 0; x < kW; x += 2)
      if (std::make_pair(x, y) != kBayerCold[0]) expected.emplace_back(x + 16, y + 4);
  EXPECT_EQ(Detect(l, CFltDefectivePixel::dpmCalibrateLeaky), expected);
}

// A background of 100 whose window mean at (20, 20) stays exactly 100: compensating pixels beside
// the test pixel take up its deviation.
struct ThresholdCase {
  // Bounds are exclusive. With a mean of 100, a deviation of 15 finds cold pixels below 85 and hot
  // ones above 115, and a leaky limit of 50 finds pixels above 150. A deviation of 100 or more
  // leaves no cold value to find, not even 0.
  int mode;
  uint32_t deviation;
  uint8_t limit;
  int value;
  bool found;
};

TEST_F(DetectionTest, ThresholdsAroundAWindowMeanOf100) {
  const std::vector<ThresholdCase> cases = {
      {CFltDefectivePixel::dpmCalibrateCold, 15, 0, 84, true},
      {CFltDefectivePixel::dpmCalibrateCold, 15, 0, 85, false},
      {CFltDefectivePixel::dpmCalibrateHot, 15, 0, 116, true},
      {CFltDefectivePixel::dpmCalibrateHot, 15, 0, 115, false},
      {CFltDefectivePixel::dpmCalibrateLeaky, 15, 50, 151, true},
      {CFltDefectivePixel::dpmCalibrateLeaky, 15, 50, 150, false},
      {CFltDefectivePixel::dpmCalibrateCold, 100, 0, 0, false},
      {CFltDefectivePixel::dpmCalibrateHot, 100, 0, 201, true},
      {CFltDefectivePixel::dpmCalibrateHot, 100, 0, 200, false},
      {CFltDefectivePixel::dpmCalibrateCold, 150, 0, 0, false},
  };
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " value " << c.value);
    m_layouts.clear();
    m_x.clear();
    m_y.clear();
    CImageLayout2D* l = Mono(ibpfMono8, 40, 40, std::vector<int>(1600, 100));
    Set(*l, 20, 20, c.value);
    int rest = c.value - 100;  // spread the opposite over the pixels to the right
    for (int x = 21; rest != 0; ++x) {
      // The limits keep each compensating pixel within 0 to 255. For the value 201, rest is 101:
      // pixel 21 becomes 0 and pixel 22 becomes 99.
      const int step = rest > 0 ? std::min(rest, 100) : std::max(rest, -155);
      Set(*l, x, 20, 100 - step);
      rest -= step;
    }
    m_filter.m_coldHotDeviation = c.deviation;
    m_filter.m_leakyLimit = c.limit;
    EXPECT_EQ(Detect(l, c.mode), (c.found ? Pairs{{20, 20}} : Pairs{}));
  }
}

TEST_F(DetectionTest, SmallImagesShrinkTheLocalArea) {
  CImageLayout2D* small = Mono(ibpfMono8, 10, 8, std::vector<int>(80, 100));
  // The last pixel of both axes, where the window is pushed fully inward.
  Set(*small, 9, 7, 200);
  EXPECT_EQ(Detect(small, CFltDefectivePixel::dpmCalibrateHot), (Pairs{{9, 7}}));
  EXPECT_NE(Log().find("Forcefully decreasing local area size from 10x10 to 4x4 due to small input image "
                       "size(10x8)!"),
            std::string::npos)
      << Log();
  // Drop the first message, or the search below would find it again.
  m_capture->clear();
  CImageLayout2D* large = Mono(ibpfMono8, 40, 40, std::vector<int>(1600, 100));
  Detect(large, CFltDefectivePixel::dpmCalibrateHot);
  EXPECT_EQ(Log().find("Forcefully"), std::string::npos) << Log();

  m_x.clear();
  m_y.clear();
  // The window holds just the pixel itself, so the mean equals its value and nothing deviates.
  CImageLayout2D* single = Mono(ibpfMono8, 1, 1, {255});
  EXPECT_TRUE(Detect(single, CFltDefectivePixel::dpmCalibrateHotAndCold).empty());
}

TEST_F(DetectionTest, ListLimitStopsDetection) {
  CImageLayout2D* l = Mono(ibpfMono8, 40, 40, std::vector<int>(1600, 100));
  // Given in row order, so a limit of 3 must keep the first three.
  const Pairs hot = {{30, 1}, {5, 3}, {2, 20}, {39, 20}, {7, 39}};
  for (const auto& [x, y] : hot) Set(*l, x, y, 250);

  m_max = 2;
  // Entries already present count towards the limit: two of two leave no room.
  m_x = {9, 1};
  m_y = {9, 1};
  EXPECT_EQ(Detect(l, CFltDefectivePixel::dpmCalibrateHot), (Pairs{{9, 9}, {1, 1}}))
      << "full: unchanged, unsorted";

  m_max = 3;
  const int team = omp_get_max_threads();
  // The same three pixels are required whichever thread finds its defects first. EXPECT rather
  // than ASSERT lets the loop finish, so the team size is restored.
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    m_x.clear();
    m_y.clear();
    EXPECT_EQ(Detect(l, CFltDefectivePixel::dpmCalibrateHot), (Pairs{{30, 1}, {5, 3}, {2, 20}})) << threads;
  }
  omp_set_num_threads(team);
}

TEST_F(DetectionTest, SameListWithOneAndFourThreadsOnALargeFrame) {
  CImageLayout2D* l = Image(ibpfMono16, 300, 400);
  // Spikes of 900 fall on one column in 97, at least three per row. That makes 1200 or more, above
  // the limit of 1024, so the cut must not depend on the thread count either.
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 300; ++x)
      Set(*l, x, y, 1000 + (x * 7 + y * 13) % 50 + ((x * 31 + y * 17) % 97 == 0 ? 900 : 0));
  std::vector<Pairs> lists;
  const int team = omp_get_max_threads();
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    m_x.clear();
    m_y.clear();
    lists.push_back(Detect(l, CFltDefectivePixel::dpmCalibrateHotAndCold));
  }
  omp_set_num_threads(team);
  // Two empty or nearly empty lists would also be equal, so require a real number of finds.
  EXPECT_GT(lists[0].size(), 100u);
  EXPECT_EQ(lists[0], lists[1]);
}

TEST_F(DetectionTest, FormatOutsideTheClassesIsRefused) {
  CImageLayout2D* planar = Image(ibpfRGB888Planar, 4, 4);
  // Set before the call because the expected message names the mode.
  m_filter.m_mode = CFltDefectivePixel::dpmCalibrateHot;
  try {
    m_filter.DetectDefectivePixels(planar, nullptr);
    FAIL() << "no exception";
  } catch (const EInvalidInputFormat& e) {
    EXPECT_NE(e.message().find("Invalid input format(ibpfRGB888Planar) reached filter DefectivePixel in "
                               "'CalibrateHotPixel' mode"),
              std::string::npos)
        << e.message();
  }
}

}  // namespace
}  // namespace zo::test
