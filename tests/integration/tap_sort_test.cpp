// The tap sort through the device manager: the virtual device attaches its tap geometry to images that
// it delivers in geometric order, and the "TapSort" step re-orders them by it when enabled.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "virtual_device_fixture.h"

namespace integration {
namespace {

constexpr int kVerticalMonoRamp = 16;

// Where the sort takes output pixel x, y of a W x H image from, for the geometries checked pixel by pixel.
struct Source {
  int x, y;
};
using SourceMap = Source (*)(int x, int y, int w, int h);

// Two taps from the left and the middle, interleaved pixel by pixel.
Source TwoTaps(int x, int y, int w, int) {
  return x < w / 2 ? Source{2 * x, y} : Source{2 * (x - w / 2) + 1, y};
}
// Two taps from both ends towards the middle.
Source TwoTapsFromTheEnds(int x, int y, int w, int) {
  return x < w / 2 ? Source{2 * x, y} : Source{2 * (w - 1 - x) + 1, y};
}
// Two line taps from the top and the bottom, each pair of lines one run of samples.
Source TwoLineTapsFromTheEnds(int x, int y, int w, int h) {
  const bool top = y < h / 2;
  const int group = top ? y : h - 1 - y;
  const int j = 2 * x + (top ? 0 : 1);
  return {j % w, 2 * group + j / w};
}

struct Geometry {
  const char* x;
  const char* y;
  bool sorts;                  // false: the geometry needs no sort and the image passes as it is
  SourceMap source = nullptr;  // the expected re-ordering, where checked pixel by pixel
};

class TapSort : public VirtualDevice {
 protected:
  // Images of both ramps, one fine step per pixel, so that any re-ordering of columns or lines shows.
  std::vector<Image> AcquireRamps() {
    Set("Camera/TestImageBarWidth", 1);
    std::vector<Image> images;
    for (int mode : {kHorizontalMonoRamp, kVerticalMonoRamp}) {
      Set("Camera/TestMode", mode);
      images.push_back(Acquire());
    }
    return images;
  }
  void CheckGeometry(const Geometry& g, const std::vector<Image>& geometric);
  void SetGeometry(const char* x, const char* y) {
    SetS("Camera/TapsXGeometry", x);
    SetS("Camera/TapsYGeometry", y);
  }
};

// The pixel values of an image without line padding, sorted: equal for any re-ordering of pixels.
std::vector<int> SortedPixels(const Image& image) {
  std::vector<int> values;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) values.push_back(image.at(0, x, y));
  std::sort(values.begin(), values.end());
  return values;
}

void ExpectReordered(const Image& sorted, const Image& geometric, SourceMap source) {
  for (int y = 0; y < sorted.height; ++y) {
    for (int x = 0; x < sorted.width; ++x) {
      const Source s = source(x, y, sorted.width, sorted.height);
      ASSERT_EQ(sorted.at(0, x, y), geometric.at(0, s.x, s.y)) << "output " << x << "," << y;
    }
  }
}

const Geometry kGeometries[] = {
    {"1X2", "1Y", false},        {"1X3", "1Y", false},
    {"1X4", "1Y", false},        {"1X8", "1Y", false},
    {"2X", "1Y", true, TwoTaps}, {"2XE", "1Y", true, TwoTapsFromTheEnds},
    {"2XM", "1Y", true},         {"3X", "1Y", true},
    {"4X", "1Y", true},          {"2X2", "1Y", true},
    {"2X2E", "1Y", true},        {"2X2M", "1Y", true},
    {"4XE", "1Y", true},         {"8X", "1Y", true},
    {"4X2", "1Y", true},         {"4X2E", "1Y", true},
    {"1X", "1Y2", true},         {"1X", "2YE", true, TwoLineTapsFromTheEnds},
    {"1X2", "1Y2", true},        {"2XE", "2YE", true},
    {"1X3", "1Y2", false},  // not a valid combination: logged, and the image passes unsorted
};

void TapSort::CheckGeometry(const Geometry& g, const std::vector<Image>& geometric) {
  SetS("ImageProcessing/TapSort/TapSortEnable", "On");
  SetGeometry(g.x, g.y);
  const std::vector<Image> sorted = AcquireRamps();
  SetS("ImageProcessing/TapSort/TapSortEnable", "Off");
  const std::vector<Image> unsorted = AcquireRamps();
  bool anyDiffers = false;
  for (std::size_t i = 0; i < geometric.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "horizontal ramp" : "vertical ramp");
    EXPECT_EQ(unsorted[i].data, geometric[i].data);
    ASSERT_EQ(sorted[i].format, ibpfMono8);
    ASSERT_EQ(sorted[i].width, geometric[i].width);
    ASSERT_EQ(sorted[i].height, geometric[i].height);
    EXPECT_EQ(SortedPixels(sorted[i]), SortedPixels(geometric[i])) << "the sort only moves pixels";
    anyDiffers = anyDiffers || sorted[i].data != geometric[i].data;
    if (g.source) ExpectReordered(sorted[i], geometric[i], g.source);
  }
  EXPECT_EQ(anyDiffers, g.sorts);
}

// One device session for the whole table: opening the device costs more than the images of a case.
TEST_F(TapSort, OnReordersByTheAttachedGeometryAndOffKeepsTheImage) {
  SetGeometry("1X", "1Y");
  const std::vector<Image> geometric = AcquireRamps();
  ASSERT_EQ(geometric[0].format, ibpfMono8);
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(std::string(g.x) + "_" + g.y);
    CheckGeometry(g, geometric);
  }
}

}  // namespace
}  // namespace integration
