// Watermark filter: bar position and colour per format, thickness and edges, the colour modes.
#include "filters/flt_watermark.h"

#include "tone_filter_fixture.h"

namespace zo::test {
namespace {

// The samples the cross-hair changes in each pixel of a format: plane, byte offset from the
// pixel start, width, bytes from pixel to pixel; and the bit depth.
struct Element {
  int plane;
  int offset;
  bool wide;
  int step;
};
struct FormatCase {
  int format;
  int bits;
  std::vector<Element> elements;
};

std::uint8_t* ElementAt(const CImageLayout2D& l, int x, int y, const Element& e) {
  return Bytes(l) + l.GetChannelOffset(e.plane) + std::ptrdiff_t(l.GetLinePitch(e.plane)) * y + e.step * x + e.offset;
}

class WatermarkFormatTest : public ToneFilterTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(WatermarkFormatTest, BrightensTheCentredBarsAndNothingElse) {
  const FormatCase& c = GetParam();
  const int w = 9, h = 7;  // bars at column 4 and line 3
  CImageLayout2D* in = Image(c.format, w, h);
  // Every byte of the image gets a value; the bars may change only the listed samples.
  const int planes = CImageLayout2D::IsPlanarFormat(c.format) ? in->GetChannelCountOfLayout() : 1;
  // Filling whole lines byte by byte also sets the bits above the sample depth and the samples
  // that the case does not list, such as 4:2:2 chroma, so that a stray write to them shows.
  for (int p = 0; p < planes; ++p)
    for (int y = 0; y < h; ++y)
      for (int b = 0; b < CImageLayout2D::GetDefaultLinePitch(c.format, w, p); ++b)
        Bytes(*in)[in->GetChannelOffset(p) + y * in->GetLinePitch(p) + b] = std::uint8_t(Pattern(b, y, p, 256) | 1);
  const auto before = Snapshot(*in);
  CFltWatermark filter;
  ASSERT_EQ(Run(filter, in), iprApplied) << Log();
  ASSERT_EQ(m_last, in);
  std::vector<bool> expectChange(before.size(), false);
  // For 10 bits the mask is 1023 and a quarter of the range 256; for 8 bits they are 255 and 64.
  const unsigned mask = (1u << c.bits) - 1, quarter = 1u << (c.bits - 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The crossing at pixel 4,3 belongs to both bars and counts two hits, so it is brightened
      // twice.
      const int hits = (x == 4) + (y == 3);
      for (const Element& e : c.elements) {
        std::uint8_t* p = ElementAt(*in, x, y, e);
        const size_t at = size_t(p - Bytes(*in));
        const unsigned old = e.wide ? unsigned(before[at] | (before[at + 1] << 8)) : before[at];
        // The sum wraps at the bit depth and does not saturate: an 8-bit 201 becomes 201 + 128 -
        // 256 = 73 at the crossing. In wide samples a hit also clears the bits above the depth:
        // 0xF3FF at 10 bits turns into 0x0FF, while a sample off the bars keeps all its 16 bits.
        const unsigned expected = hits ? (old + hits * quarter) & mask : old;
        ASSERT_EQ(e.wide ? Load16(p) : *p, expected) << "pixel " << x << "," << y << " offset " << e.offset;
        // Marked for every pixel, hit or not, because the assertion above has already judged this
        // sample. What stays unmarked, such as 4:2:2 chroma or the fourth byte of
        // ibpfRGBx888Packed, is compared with the snapshot below.
        expectChange[at] = true;
        if (e.wide) expectChange[at + 1] = true;
      }
    }
  const auto after = Snapshot(*in);
  for (size_t i = 0; i < after.size(); ++i)
    if (!expectChange[i]) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i << " is no bar sample";
    }
}

const std::vector<Element> kMono8 = {{0, 0, false, 1}};
const std::vector<Element> kMono16 = {{0, 0, true, 2}};
const std::vector<Element> kPacked8 = {{0, 0, false, 3}, {0, 1, false, 3}, {0, 2, false, 3}};
const std::vector<Element> kRGBx = {{0, 0, false, 4}, {0, 1, false, 4}, {0, 2, false, 4}};
const std::vector<Element> kPacked16 = {{0, 0, true, 6}, {0, 2, true, 6}, {0, 4, true, 6}};
const std::vector<Element> kPlanar = {{0, 0, false, 1}, {1, 0, false, 1}, {2, 0, false, 1}};

// The 4:2:2 formats list luma only: byte 0 of each two in ibpfYUV422Packed, byte 1 in the UYVY
// order, and twice these offsets with 16-bit samples. The 4:4:4 formats list all three samples, so
// there the bars change chroma too.
INSTANTIATE_TEST_SUITE_P(
    Formats, WatermarkFormatTest,
    ::testing::Values(FormatCase{ibpfMono8, 8, kMono8}, FormatCase{ibpfMono10, 10, kMono16},
                      FormatCase{ibpfMono12, 12, kMono16}, FormatCase{ibpfMono14, 14, kMono16},
                      FormatCase{ibpfMono16, 16, kMono16}, FormatCase{ibpfBGR888Packed, 8, kPacked8},
                      FormatCase{ibpfRGB888Packed, 8, kPacked8}, FormatCase{ibpfRGBx888Packed, 8, kRGBx},
                      FormatCase{ibpfRGB101010Packed, 10, kPacked16}, FormatCase{ibpfRGB121212Packed, 12, kPacked16},
                      FormatCase{ibpfRGB141414Packed, 14, kPacked16}, FormatCase{ibpfRGB161616Packed, 16, kPacked16},
                      FormatCase{ibpfRGB888Planar, 8, kPlanar}, FormatCase{ibpfRGBx888Planar, 8, kPlanar},
                      FormatCase{ibpfYUV422Packed, 8, {{0, 0, false, 2}}},
                      FormatCase{ibpfYUV422_UYVYPacked, 8, {{0, 1, false, 2}}},
                      FormatCase{ibpfYUV422_10Packed, 10, {{0, 0, true, 4}}},
                      FormatCase{ibpfYUV422_UYVY_10Packed, 10, {{0, 2, true, 4}}},
                      FormatCase{ibpfYUV444_UYVPacked, 8, kPacked8}, FormatCase{ibpfYUV444Packed, 8, kPacked8},
                      FormatCase{ibpfYUV444_UYV_10Packed, 10, kPacked16},
                      FormatCase{ibpfYUV444_10Packed, 10, kPacked16}, FormatCase{ibpfYUV422Planar, 8, kMono8}));

class WatermarkTest : public ToneFilterTest {
 protected:
  // The columns and the lines the filter changed over their full length in a constant image.
  void Bars(int w, int h, std::vector<int>& columns, std::vector<int>& lines) {
    CImageLayout2D* in = Image(ibpfMono8, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) *PixelAt(*in, x, y) = 10;
    // A fatal assertion leaves only this helper; the caller goes on with its empty vectors, which
    // then fail the comparison as well.
    ASSERT_EQ(Run(m_filter, in), iprApplied);
    columns.clear();
    lines.clear();
    for (int x = 0; x < w; ++x) {
      bool all = true;
      // In the default colour mode a bar turns 10 into 74 and the crossing into 138, so any value
      // other than 10 counts as changed. A column that merely meets the horizontal bar has
      // unchanged lines too and is not reported.
      for (int y = 0; y < h; ++y) all = all && *PixelAt(*in, x, y) != 10;
      if (all) columns.push_back(x);
    }
    for (int y = 0; y < h; ++y) {
      bool all = true;
      for (int x = 0; x < w; ++x) all = all && *PixelAt(*in, x, y) != 10;
      if (all) lines.push_back(y);
    }
    ExpectGuardIntact(*in);
  }
  CFltWatermark m_filter;
};

TEST_F(WatermarkTest, StandardModeWrapsAroundOnAFullSizeImage) {
  CImageLayout2D* in = Image(ibpfMono8, 640, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) *PixelAt(*in, x, y) = 200;
  ASSERT_EQ(Run(m_filter, in), iprApplied);
  // On a bar 200 + 64 = 264 wraps to 8; the crossing gets 200 + 128 = 328, which wraps to 72.
  EXPECT_EQ(*PixelAt(*in, 319, 0), 8);
  EXPECT_EQ(*PixelAt(*in, 0, 239), 8);
  EXPECT_EQ(*PixelAt(*in, 319, 239), 72);
  EXPECT_EQ(*PixelAt(*in, 318, 238), 200);
  EXPECT_EQ(*PixelAt(*in, 320, 240), 200);
}

TEST_F(WatermarkTest, InvertedAndUserColours) {
  CImageLayout2D* mono12 = Image(ibpfMono12, 5, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) Store16(PixelAt(*mono12, x, y), 1000);
  m_filter.m_colorMode = 1;
  ASSERT_EQ(Run(m_filter, mono12), iprApplied);
  // The inversion stays within 12 bits: 4095 - 1000 = 3095.
  EXPECT_EQ(Load16(PixelAt(*mono12, 2, 0)), 3095);
  EXPECT_EQ(Load16(PixelAt(*mono12, 2, 2)), 1000) << "inverted twice";

  m_filter.m_colorMode = 2;
  struct Case {
    int format;
    int color;
    unsigned expected;
  };
  // A colour too large for the format is cut by depth: 8 bits saturate, 0x1FF to 255; 10 bits hold
  // 0x1FF as it is; 16 bits keep the low part, 0x12345 to 0x2345.
  for (const Case c : {Case{ibpfMono8, 0x1FF, 255}, Case{ibpfMono10, 0x1FF, 511}, Case{ibpfMono16, 0x12345, 0x2345}}) {
    CImageLayout2D* in = Image(c.format, 3, 3);
    m_filter.SetUserColor({c.color});
    ASSERT_EQ(Run(m_filter, in), iprApplied);
    const unsigned crossing = c.format == ibpfMono8 ? *PixelAt(*in, 1, 1) : Load16(PixelAt(*in, 1, 1));
    EXPECT_EQ(crossing, c.expected) << c.format;
  }
  // Packed colour takes one entry per sample, each plane of a planar image the entry of its channel.
  m_filter.SetUserColor({1, 2, 3, 4, 5});
  EXPECT_EQ(m_filter.m_userColor[3], 4);
  CImageLayout2D* rgb = Image(ibpfRGB888Packed, 3, 3);
  CImageLayout2D* planar = Image(ibpfRGB888Planar, 3, 3);
  ASSERT_EQ(Run(m_filter, rgb), iprApplied);
  ASSERT_EQ(Run(m_filter, planar), iprApplied);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(*PixelAt(*rgb, 1, 0, k), k + 1);
    EXPECT_EQ(*PixelAt(*planar, 1, 0, 0, k), k + 1);
  }
  // An empty list leaves the stored colours as they were, so entry 0 still holds the 1 set above.
  m_filter.SetUserColor({});
  EXPECT_EQ(m_filter.m_userColor[0], 1);
}

TEST_F(WatermarkTest, PositionAndThickness) {
  struct Case {
    int positionMode, x, y, thicknessMode, thickness, width, height;
    std::vector<int> columns, lines;
  };
  // Centred bars are expected to start at (size - thickness) / 2, so 9 wide and 3 thick gives
  // column 3. In position mode 1 the start is position - thickness / 2, as in 10 - 5 / 2 = 8, and
  // a position of 50, beyond the image, lands on the last column and line. Mode 7 ignores the
  // position and starts at 0.
  const Case cases[] = {
      {0, 0, 0, 0, 1, 9, 7, {4}, {3}},
      {0, 0, 0, 0, 3, 9, 7, {3}, {2}},  // the thickness centres even when the bars are thin
      {1, 10, 10, 1, 5, 21, 17, {8, 9, 10, 11, 12}, {8, 9, 10, 11, 12}},
      {1, 50, 50, 0, 1, 9, 7, {8}, {6}},
      {1, 3, 5, 1, 4, 9, 7, {1, 2, 3}, {3, 4, 5}},         // cut above the last line
      {1, 8, 6, 1, 5, 9, 17, {6, 7, 8}, {4, 5, 6, 7, 8}},  // cut at the right edge
      {7, 5, 5, 1, 2, 9, 7, {0, 1}, {0, 1}},
      {0, 0, 0, 1, 9, 9, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0}},
  };
  for (const Case& c : cases) {
    // m_filter carries its settings from case to case, so each case sets all five fields.
    m_filter.m_positionMode = c.positionMode;
    m_filter.m_positionX = c.x;
    m_filter.m_positionY = c.y;
    m_filter.m_thicknessMode = c.thicknessMode;
    m_filter.m_thickness = c.thickness;
    std::vector<int> columns, lines;
    Bars(c.width, c.height, columns, lines);
    EXPECT_EQ(columns, c.columns) << "case at " << c.x << "," << c.y << " thickness " << c.thickness;
    EXPECT_EQ(lines, c.lines) << "case at " << c.x << "," << c.y << " thickness " << c.thickness;
  }
}

TEST_F(WatermarkTest, OtherLayoutsDrawNothingAndMissingMemoryFails) {
  CImageLayout2D* in = Image(ibpfMono8, 5, 5);
  const auto before = Snapshot(*in);
  m_filter.m_layout = 1;
  EXPECT_EQ(Run(m_filter, in), iprApplied);
  EXPECT_EQ(Snapshot(*in), before);
  m_filter.m_layout = 0;
  CImageLayout2D empty(ibpfMono8);
  empty.Allocate(ibpfMono8, 4, 4);
  EXPECT_EQ(Run(m_filter, &empty), iprFailed);
  // The format suite above has 23 cases as well; a format added to the filter changes this number
  // and needs a case there.
  EXPECT_EQ(m_filter.GetSupportedInputFormats().size(), 23u);
  EXPECT_FALSE(m_filter.SupportsInputFormat(ibpfYUV411_UYYVYY_Packed));
}

}  // namespace
}  // namespace zo::test
