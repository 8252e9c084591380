// Tests of the defective-pixel filter: replacement methods, list operations and stored data.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "driver_framework/request_lists.h"
#include "filters/flt_defective_pixel.h"
#include "pixel_correction_fixture.h"
#include "support/sync.h"

namespace zo::test {
namespace {

using Pairs = std::vector<std::pair<int, int>>;

// Checks CFltDefectivePixel on small images whose results can be worked out by hand, and tests the
// coordinate lists and packed data it works from. A test fills two parallel vectors with List,
// sets m_mode, passes an image to Run and reads the result from that same image, because the
// filter replaces pixels in place. The filter holds pointers to the lists, the lock and m_max, so
// a test can change the lists or the limit without handing them over again.
class DefectivePixelTest : public PixelFilterTest {
 protected:
  void List(const Pairs& pixels) {
    // The vectors are refilled, not replaced, because m_filter keeps their addresses. Order is
    // kept as given, and m_max is not applied here.
    m_x.clear();
    m_y.clear();
    for (const auto& [x, y] : pixels) {
      m_x.push_back(x);
      m_y.push_back(y);
    }
  }
  Pairs Listed() const {
    Pairs p;
    // Goes by the length of m_x, so m_y must be at least as long.
    for (size_t i = 0; i < m_x.size(); ++i) p.emplace_back(m_x[i], m_y[i]);
    return p;
  }

  CCriticalSection m_lock;
  std::vector<int32_t> m_x, m_y;
  uint32_t m_max = 1024;
  // Declared last, so that everything it points to is built before it and destroyed after it.
  CFltDefectivePixel m_filter{&m_lock, &m_x, &m_y, &m_max};
};

// One replacement example: an image (row-major, channel 0), the listed pixels and what they become.
struct ReplaceCase {
  const char* name;
  // Goes unchanged into m_mode. In the table, 1 works from the left and right neighbours and 2
  // from a median of the surrounding pixels.
  int mode;
  int format;
  int w, h;
  bool bayer;
  std::vector<int> image;
  Pairs listed;
  // A listed pixel left out here goes unchecked, as (1, 1) does in the first left border case,
  // because the sweep over the image skips listed pixels.
  std::vector<std::pair<Pairs::value_type, int>> expected;  // pixel -> value
};

TEST_F(DefectivePixelTest, ReplacementExamples) {
  // clang-format off
  const std::vector<int> row = {7, 9, 100, 0, 0, 20, 40, 60};  // y = 1 of a 8 x 3 image
  auto image8x3 = [&](const std::vector<int>& line) {
    // The lines above and below hold other values than the middle one, so that reading the wrong
    // line shows in the result.
    std::vector<int> v(8, 1);
    v.insert(v.end(), line.begin(), line.end());
    v.insert(v.end(), 8, 2);
    return v;
  };
  // The neighbours of the centre are 10, 20, 30, 40, 60, 70, 80 and 90, so its median is (40 + 60)
  // / 2 = 50. Corner (0, 0) has only 20, 40 and 50, which gives 40.
  const std::vector<int> grid = {10, 20, 30, 40, 50, 60, 70, 80, 90};  // 3 x 3: 5 in the middle
  const std::vector<int> grid4 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // In row, pixel 3 alone becomes (100 + 0) / 2 = 50. With 3 and 4 both listed neither uses the
  // other, so 3 takes 100 and 4 takes 20. In a Bayer image the step is two columns, so pixel 4
  // becomes (100 + 40) / 2 = 70.
  const std::vector<ReplaceCase> cases = {
      {"3x1 neighbours listed", 1, ibpfMono8, 8, 3, false, image8x3(row), {{3, 1}, {4, 1}}, {{{3, 1}, 100}, {{4, 1}, 20}}},
      {"3x1 average", 1, ibpfMono8, 8, 3, false, image8x3(row), {{3, 1}}, {{{3, 1}, 50}}},
      {"3x1 left border copies 2s", 1, ibpfMono8, 8, 3, false, image8x3({5, 6, 50, 0, 0, 0, 0, 0}), {{0, 1}, {1, 1}},
       {{{0, 1}, 50}}},
      {"3x1 left border run of three keeps", 1, ibpfMono8, 8, 3, false, image8x3({5, 6, 50, 8, 0, 0, 0, 0}),
       {{0, 1}, {1, 1}, {2, 1}}, {{{0, 1}, 5}}},
      {"3x1 right border copies left", 1, ibpfMono16, 8, 3, false, image8x3(row), {{7, 1}}, {{{7, 1}, 40}}},
      {"3x1 Bayer step 2, column 1 is left border", 1, ibpfMono8, 8, 3, true, image8x3(row), {{1, 1}}, {{{1, 1}, 0}}},
      {"3x1 Bayer interior", 1, ibpfMono8, 8, 3, true, image8x3(row), {{4, 1}}, {{{4, 1}, 70}}},
      {"3x3 median corner: 3 values", 2, ibpfMono8, 3, 3, false, grid, {{0, 0}}, {{{0, 0}, 40}}},
      {"3x3 median edge: 5 values", 2, ibpfMono8, 3, 3, false, grid, {{1, 0}}, {{{1, 0}, 40}}},
      {"3x3 median inside: mean of the middle two", 2, ibpfMono8, 3, 3, false, grid, {{1, 1}}, {{{1, 1}, 50}}},
      {"3x3 median last row corner", 2, ibpfMono8, 3, 3, false, grid, {{2, 2}}, {{{2, 2}, 60}}},
      {"3x3 median Bayer last row keeps", 2, ibpfMono8, 4, 4, true, grid4, {{0, 3}}, {{{0, 3}, 13}}},
      {"3x3 median Bayer last row near the right border", 2, ibpfMono8, 4, 4, true, grid4, {{3, 3}},
       {{{3, 3}, 8}}},
      {"1-wide image 3x1 keeps", 1, ibpfMono8, 1, 3, false, {10, 20, 30}, {{0, 1}}, {{{0, 1}, 20}}},
      {"1-wide image median uses inside pixels", 2, ibpfMono8, 1, 3, false, {10, 99, 30}, {{0, 1}}, {{{0, 1}, 20}}},
      {"1-high image median", 2, ibpfMono8, 3, 1, false, {10, 99, 30}, {{1, 0}}, {{{1, 0}, 20}}},
      {"outside the image is skipped", 1, ibpfMono8, 3, 1, false, {10, 99, 30}, {{3, 0}, {1, 5}}, {{{1, 0}, 99}}},
  };
  // clang-format on
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_layouts.clear();
    CImageLayout2D* l = Mono(c.format, c.w, c.h, c.image);
    if (c.bayer) l->SetAttribute(kLayoutAttrBayerParity, 0);
    List(c.listed);
    m_filter.m_mode = c.mode;
    ASSERT_EQ(Run(m_filter, l), iprApplied);
    for (const auto& [pixel, value] : c.expected)
      EXPECT_EQ(Get(*l, pixel.first, pixel.second), value) << pixel.first;
    // Unlisted pixels and everything outside the lines stay.
    for (int i = 0; i < c.w * c.h; ++i) {
      const std::pair<int, int> p{i % c.w, i / c.w};
      // List and image coordinates agree here because the test gives its images no offsets.
      if (!ContainsPixel(p.first, p.second, m_x, m_y)) {
        EXPECT_EQ(Get(*l, p.first, p.second), c.image[size_t(i)]);
      }
    }
    EXPECT_EQ(Trampled(*l), 0);
  }
}

TEST_F(DefectivePixelTest, PackedChannelsAreReplacedOnTheirOwn) {
  for (int format : {ibpfRGB161616Packed, ibpfRGBx888Packed}) {
    SCOPED_TRACE(CImageLayout2D::GetPixelFormatAsString(format));
    m_layouts.clear();
    CImageLayout2D* l = Image(format, 4, 1);
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 3; ++k) Set(*l, x, 0, 10 * (x + 1) + k, k);
    // Marks the unused fourth byte of pixel 3, at offset 15. That pixel is replaced from its left
    // neighbour, so copying whole four-byte pixels would overwrite the mark.
    if (format == ibpfRGBx888Packed) Line(*l, 0)[3 * 4 + 3] = 0xEE;
    List({{1, 0}, {3, 0}});
    m_filter.m_mode = CFltDefectivePixel::dpm3x1Average;
    ASSERT_EQ(Run(m_filter, l), iprApplied);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(Get(*l, 1, 0, k), 20 + k);  // (10 + k + 30 + k) / 2
      EXPECT_EQ(Get(*l, 3, 0, k), 30 + k);  // last column: its left neighbour
    }
    if (format == ibpfRGBx888Packed) {
      EXPECT_EQ(Line(*l, 0)[3 * 4 + 3], 0xEE);
    }
    EXPECT_EQ(Trampled(*l), 0);
  }
}

// One listed pixel makes this mode rewrite the 3 x 3 block around it from the ring of pixels two
// steps away.
TEST_F(DefectivePixelTest, RingReplacementOfTheBlock) {
  CImageLayout2D* l = Image(ibpfRGB888Packed, 7, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x)
      for (int k = 0; k < 3; ++k) Set(*l, x, y, 200, k);
  // Only the middles of the ring's four sides differ from 200. The centre averages them to (100 +
  // 0 + 0 + 0) / 4 = 25, while the pixels beside it stay 200 because they do not use the nearest
  // middle.
  for (int k = 0; k < 3; ++k) {
    Set(*l, 3, 1, 100, k);  // (0, -2)
    Set(*l, 1, 3, 0, k);    // (-2, 0)
    Set(*l, 5, 3, 0, k);    // (2, 0)
    Set(*l, 3, 5, 0, k);    // (0, 2)
  }
  List({{3, 3}});
  m_filter.m_mode = CFltDefectivePixel::dpmReplaceAfter3x3Filter;
  ASSERT_EQ(Run(m_filter, l), iprApplied);
  EXPECT_EQ(Get(*l, 3, 3, 1), 25);
  EXPECT_EQ(Get(*l, 3, 2, 2), 200);  // (0, -1): (-1, -2) and (1, -2)
  EXPECT_EQ(Get(*l, 2, 3, 0), 200);  // (-1, 0): (-2, -1) and (-2, 1)
  EXPECT_EQ(Get(*l, 4, 2, 0), 200);  // corners from the ring's corners
  EXPECT_EQ(Trampled(*l), 0);

  // At the top-left corner only the block's inner part is written.
  m_layouts.clear();
  l = Image(ibpfRGB888Packed, 5, 5);
  // 10 * x + y is different for each pixel of this image, so a result points to the two pixels
  // read. For (1, 1) that is (21 + 12) >> 1 = 16, rounded down.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) Set(*l, x, y, 10 * x + y);
  List({{0, 0}});
  ASSERT_EQ(Run(m_filter, l), iprApplied);
  EXPECT_EQ(Get(*l, 0, 0), (2 + 20) >> 1);   // (0, 2) and (2, 0)
  EXPECT_EQ(Get(*l, 1, 0), (20 + 21) >> 1);  // (+1, 0): (2, top -> 0) and (2, 1)
  EXPECT_EQ(Get(*l, 0, 1), (2 + 12) >> 1);   // (0, +1): (left -> 0, 2) and (1, 2)
  EXPECT_EQ(Get(*l, 1, 1), (21 + 12) >> 1);  // (+1, +1): (2, 1) and (1, 2)
  EXPECT_EQ(Trampled(*l), 0);
}

TEST_F(DefectivePixelTest, RingReplacementRefusesWhatItCannotDo) {
  m_filter.m_mode = CFltDefectivePixel::dpmReplaceAfter3x3Filter;
  // With an empty list the filter would be disabled, so one pixel is listed to reach the checks.
  List({{1, 1}});
  CImageLayout2D* small = Image(ibpfRGB888Packed, 3, 2);
  EXPECT_EQ(Run(m_filter, small), iprFailed);
  EXPECT_NE(Log().find("the minimum image size is 3x3. Here we got 3x2"), std::string::npos) << Log();
  // 5 x 5 is large enough, so here it is the format that fails.
  CImageLayout2D* mono = Image(ibpfMono8, 5, 5);
  EXPECT_EQ(Run(m_filter, mono), iprFailed);
  EXPECT_NE(Log().find("Invalid input format(ibpfMono8) reached filter DefectivePixel in "
                       "'ReplaceDefectivePixelAfter3x3Filter' mode"),
            std::string::npos)
      << Log();
}

TEST_F(DefectivePixelTest, SensorCoordinatesUseTheImageOffsets) {
  CImageLayout2D* l = Mono(ibpfMono8, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  l->SetAttributes({{kLayoutAttrOffsetX, 100}, {kLayoutAttrOffsetY, 20}});
  // Entries are sensor positions: (101, 21) less the offsets (100, 20) is image pixel (1, 1),
  // while the entry (1, 1) falls at (-99, -19), outside the image.
  List({{101, 21}, {1, 1}});
  m_filter.m_mode = CFltDefectivePixel::dpm3x1Average;
  ASSERT_EQ(Run(m_filter, l), iprApplied);
  EXPECT_EQ(Get(*l, 1, 1), (5 + 7) >> 1);
  EXPECT_EQ(Get(*l, 1, 0), 2);
}

TEST_F(DefectivePixelTest, OffsetsAreInsertedWhenAbsent) {
  CImageLayout2D* l = Mono(ibpfMono8, 3, 1, {1, 2, 3});
  List({{1, 0}});
  m_filter.m_mode = CFltDefectivePixel::dpm3x1Average;
  ASSERT_EQ(Run(m_filter, l), iprApplied);
  // The missing attributes are written to the input layout itself, so they remain visible after
  // the run.
  EXPECT_TRUE(l->HasAttribute(kLayoutAttrOffsetX));
  EXPECT_TRUE(l->HasAttribute(kLayoutAttrOffsetY));
}

TEST_F(DefectivePixelTest, ReplacementModesWithAnEmptyListAreDisabled) {
  for (int mode : {1, 2, 8}) {
    m_filter.m_mode = mode;
    EXPECT_FALSE(m_filter.IsEnabled()) << mode;
  }
  // Calibration does not start from listed pixels, so the same empty list leaves it enabled.
  m_filter.m_mode = CFltDefectivePixel::dpmCalibrateHot;
  EXPECT_TRUE(m_filter.IsEnabled());
  List({{0, 0}});
  m_filter.m_mode = CFltDefectivePixel::dpm3x3Median;
  EXPECT_TRUE(m_filter.IsEnabled());
}

// Clusters of listed pixels that read each other, spread over a large image.
TEST_F(DefectivePixelTest, SameResultWithOneAndFourThreads) {
  // The thread limit is saved and put back after each comparison, because omp_set_num_threads
  // would otherwise carry over into later tests.
  const int w = 97, h = 600, team = omp_get_max_threads();
  Pairs listed;
  for (int y = 0; y < h; y += 5)
    for (int x = (y * 7) % 5; x < w; x += 11) {
      // Each cluster has three entries, with 9 clusters on each of 120 rows, 3240 entries in all.
      // That exceeds m_max, which limits adding and merging but not what List writes.
      listed.emplace_back(x, y);
      listed.emplace_back(x + 1, y);
      if (y + 1 < h) listed.emplace_back(x, y + 1);
    }
  for (const auto& [format, bayer] :
       std::vector<std::pair<int, bool>>{{ibpfMono8, false}, {ibpfMono12, true}, {ibpfRGB888Packed, false}}) {
    for (int mode : {1, 2, 8}) {
      if (mode == 8 && format != ibpfRGB888Packed) continue;
      SCOPED_TRACE(std::string(CImageLayout2D::GetPixelFormatAsString(format)) + " mode " +
                   std::to_string(mode));
      std::vector<std::vector<uint8_t>> results;
      // The image is built anew for each thread count, because a run has already replaced the
      // listed pixels of the previous one.
      for (int threads : {1, 4}) {
        m_layouts.clear();
        CImageLayout2D* l = Image(format, w, h);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int k = 0; k < (format == ibpfRGB888Packed ? 3 : 1); ++k)
              Set(*l, x, y, (x * 31 + y * 17 + k * 5) % 251);
        if (bayer) l->SetAttribute(kLayoutAttrBayerParity, 1);
        List(listed);
        // The loops emit (0, 0), (1, 0), (0, 1), (11, 0), which is in order neither by row nor by
        // column.
        SortDefectivePixelLists(m_x, m_y);
        m_filter.m_mode = mode;
        omp_set_num_threads(threads);
        ASSERT_EQ(Run(m_filter, l), iprApplied);
        results.push_back(Pixels(*l));
        EXPECT_EQ(Trampled(*l), 0);
      }
      omp_set_num_threads(team);
      EXPECT_TRUE(results[0] == results[1]);
    }
  }
}

TEST_F(DefectivePixelTest, ListOperations) {
  m_max = 3;
  EXPECT_TRUE(m_filter.AddDefectivePixel(5, 1));
  // True means that the pixel is in the list, not that the list grew.
  EXPECT_TRUE(m_filter.AddDefectivePixel(5, 1));  // present: nothing added
  EXPECT_TRUE(m_filter.AddDefectivePixel(-2, 0));
  EXPECT_TRUE(m_filter.AddDefectivePixel(4, 1));
  EXPECT_FALSE(m_filter.AddDefectivePixel(9, 9));  // full
  EXPECT_EQ(Listed(), (Pairs{{5, 1}, {-2, 0}, {4, 1}}));
  EXPECT_TRUE(ContainsPixel(-2, 0, m_x, m_y));
  EXPECT_FALSE(ContainsPixel(0, -2, m_x, m_y));
  SortDefectivePixelLists(m_x, m_y);
  EXPECT_EQ(Listed(), (Pairs{{-2, 0}, {4, 1}, {5, 1}}));
  m_y.pop_back();  // lengths differ: left alone
  SortDefectivePixelLists(m_x, m_y);
  // Compares m_x alone, because Listed would now read past the end of m_y.
  EXPECT_EQ(m_x, (std::vector<int32_t>{-2, 4, 5}));
}

TEST_F(DefectivePixelTest, BitPackingRoundTrip) {
  const std::vector<uint32_t> values = {0xABC, 1, 0xFFF, 0x800, 7, 0x123, 0x456, 0x789};
  CBitAlign packer;
  std::vector<uint32_t> words;
  packer.Pack(values, 12, words);
  // Eight values of 12 bits fill exactly three words, and Pack adds an empty fourth.
  ASSERT_EQ(words.size(), 4u);
  // Values are packed from the low bits up. The third starts at bit 24, so only 8 of its 12 bits
  // fit here and the rest go into the next word.
  EXPECT_EQ(words[0], 0xABCu | (1u << 12) | (0xFFu << 24));
  EXPECT_EQ(words[3], 0u);
  std::vector<uint32_t> back;
  EXPECT_EQ(packer.Unpack(words, back, 12, 8), 8u);
  EXPECT_EQ(back, values);
  back.clear();
  // The eighth value ends exactly with the third word, yet it is returned only when another word
  // follows. The empty word is therefore part of the layout.
  EXPECT_EQ(packer.Unpack({words.begin(), words.begin() + 3}, back, 12, 8), 7u);
  back.clear();
  std::vector<uint32_t> odd;
  packer.Pack({1, 2, 3}, 32, odd);  // full words, then one empty word
  EXPECT_EQ(odd, (std::vector<uint32_t>{1, 2, 3, 0}));
  EXPECT_EQ(packer.Unpack(odd, back, 32, 10), 3u);
}

// Builds a 16-byte header followed by the coordinates as packed 12-bit values, so each must lie in
// 0 to 4095. x and y alternate: {9, 4, 7, 0} stands for the pixels (9, 4) and (7, 0). The 16-bit
// count at byte 2 counts coordinates, not pixels.
std::vector<uint8_t> LegacyBlob(const std::vector<uint32_t>& coordinates, size_t extraBytes = 0) {
  CBitAlign packer;
  std::vector<uint32_t> words;
  packer.Pack(coordinates, 12, words);
  std::vector<uint8_t> blob(16 + words.size() * 4 + extraBytes, 0);
  const uint16_t count = uint16_t(coordinates.size());
  std::memcpy(blob.data() + 2, &count, 2);
  std::memcpy(blob.data() + 16, words.data(), words.size() * 4);
  return blob;
}

TEST_F(DefectivePixelTest, StoredDataMergesSortedUpToTheMaximum) {
  List({{7, 0}});
  const std::vector<uint8_t> blob = LegacyBlob({9, 4, 7, 0, 3, 4, 1, 2});
  m_filter.ParseLegacyBlob(blob.data(), blob.size());
  // (7, 0) was already listed, so four stored pixels add only three. The result is ordered by y,
  // then x, which puts (7, 0) before (1, 2).
  EXPECT_EQ(Listed(), (Pairs{{7, 0}, {1, 2}, {3, 4}, {9, 4}}));

  // Leaves room for one more pixel. Stored order decides which one gets in, so (9, 4) is added and
  // the later ones are dropped.
  m_max = 2;
  List({{7, 0}});
  m_filter.ParseLegacyBlob(blob.data(), blob.size());
  EXPECT_EQ(Listed(), (Pairs{{7, 0}, {9, 4}}));
}

TEST_F(DefectivePixelTest, ShortStoredDataMergesNothing) {
  List({{5, 5}, {1, 1}});
  // At most 3 bytes follow the 16-byte header, less than one packed word, so nothing can be read
  // although the count says 2.
  std::vector<uint8_t> blob(19, 0);
  blob[2] = 2;
  for (size_t size : {size_t(0), size_t(16), size_t(17), size_t(19)}) {
    m_filter.ParseLegacyBlob(blob.data(), size);
    EXPECT_EQ(m_x.size(), 2u) << size;
  }
  m_filter.ParseLegacyBlob(nullptr, 100);
  EXPECT_EQ(m_x.size(), 2u);
  // A count larger than the words hold stops at the words.
  std::vector<uint8_t> lying = LegacyBlob({3, 3});
  // Raises the count from 2 to 200. Two coordinates use 24 bits of their word and the 8 left over
  // are too few for a third, so only (3, 3) is added.
  lying[2] = 200;
  m_filter.ParseLegacyBlob(lying.data(), lying.size());
  EXPECT_EQ(Listed(), (Pairs{{1, 1}, {3, 3}, {5, 5}}));
}

}  // namespace
}  // namespace zo::test
