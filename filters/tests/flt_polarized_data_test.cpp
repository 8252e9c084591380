// Polarised-data extraction filter: every mode, linear interpolation, limits, sizes and failures.
#include "filters/flt_polarized_data.h"

#include <cmath>

#include "platform/ipp/color.h"
#include "tone_filter_fixture.h"

namespace zo::test {
namespace {

using Filter = CFltPolarizedDataExtraction;

// Wraps the filter for images of one channel, 8 or 16 bits per sample. Input makes a patterned
// image, Output runs the filter and checks the result's size, and Put and Get hide the sample
// width from the tests.
class PolarizedTest : public ToneFilterTest {
 protected:
  CImageLayout2D* Input(int format, int w, int h) {
    CImageLayout2D* in = Image(format, w, h);
    // The deeper formats fill just their significant bits, for example values below 4096 for
    // Mono12, so the samples are valid for the format.
    const unsigned limit = format == ibpfMono8 ? 256u : (1u << CImageLayout2D::GetChannelBitDepth(format));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Put(*in, x, y, Pattern(x, y, 0, limit));
    return in;
  }
  // Formats other than Mono8 are stored as 16-bit words, whatever their bit depth.
  static void Put(CImageLayout2D& l, int x, int y, unsigned v) {
    if (l.GetPixelFormat() == ibpfMono8)
      *PixelAt(l, x, y) = std::uint8_t(v);
    else
      Store16(PixelAt(l, x, y), std::uint16_t(v));
  }
  static unsigned Get(const CImageLayout2D& l, int x, int y) {
    return l.GetPixelFormat() == ibpfMono8 ? *PixelAt(l, x, y) : Load16(PixelAt(l, x, y));
  }
  // Runs the filter on in; the output, which must have the given size.
  const CImageLayout2D& Output(CImageLayout2D* in, int w, int h) {
    // The checks do not stop the test, because a function that returns a value cannot use the
    // fatal ones. The result refers to the layout of the latest run, so finish reading it before
    // running the filter again.
    EXPECT_EQ(Run(m_filter, in), iprApplied) << Log();
    EXPECT_NE(m_last, in);
    EXPECT_EQ(m_last->GetWidth(), w);
    EXPECT_EQ(m_last->GetHeight(), h);
    EXPECT_EQ(in->GetBuffer()->GetLockCount(), 0) << "the input is released";
    ExpectGuardIntact(*in);
    return *m_last;
  }
  // Must stay declared before the filter, which receives its address: members are built in this
  // order and destroyed in reverse.
  CImageLayout2D m_colorWork{ibpfMono8};
  Filter m_filter{&m_colorWork};
};

TEST_F(PolarizedTest, VerticalAndTwoByTwoOnASmallImage) {
  CImageLayout2D* in = Image(ibpfMono8, 4, 4);
  // Each value tells its origin, tens for the line and units for the column, so a misplaced pixel
  // can be read off directly.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) *PixelAt(*in, x, y) = std::uint8_t(10 * y + x);
  Output(in, 2, 8);
  // The mode is not set, so this also pins vertical with a 2x2 window as the default. Two lines
  // per window position follow each other: top left, top right, bottom left, bottom right.
  const int expectedVertical[8][2] = {{0, 2}, {20, 22}, {1, 3}, {21, 23}, {10, 12}, {30, 32}, {11, 13}, {31, 33}};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(*PixelAt(*m_last, x, y), expectedVertical[y][x]) << x << "," << y;

  in = Image(ibpfMono8, 4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) *PixelAt(*in, x, y) = std::uint8_t(10 * y + x);
  m_filter.m_mode = Filter::pdem2By2;
  Output(in, 4, 4);
  // The same four sub-images now form quadrants: the top left one holds 0, 2, 20, 22, which are
  // the top left pixels of the four windows.
  const int expected2By2[4][4] = {{0, 2, 1, 3}, {20, 22, 21, 23}, {10, 12, 11, 13}, {30, 32, 31, 33}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(*PixelAt(*m_last, x, y), expected2By2[y][x]) << x << "," << y;
}

// The last two numbers are the requested window width and height, which the test cuts to the image
// size where they are larger.
struct ArrangeCase {
  int format;
  int mode;
  int width, height, ww, wh;
};

class PolarizedArrangeTest : public PolarizedTest, public ::testing::WithParamInterface<ArrangeCase> {};

// Window position (wx, wy) of window (i, j) lands at out(column, line) as the mode places it.
TEST_P(PolarizedArrangeTest, PlacesEveryWindowPosition) {
  const ArrangeCase c = GetParam();
  CImageLayout2D* in = Input(c.format, c.width, c.height);
  m_filter.m_mode = c.mode;
  m_filter.m_windowWidth = c.ww;
  m_filter.m_windowHeight = c.wh;
  // The column lies inside windows that are at least two wide. For a window of width 1 it is
  // limited to column 0, as the line is limited below.
  m_filter.m_extractX = 1;
  m_filter.m_extractY = 5;  // beyond the window: the last window line
  const int ww = std::min(c.ww, c.width), wh = std::min(c.wh, c.height);
  // Partial windows at the right and bottom are dropped: a width of 7 with a window of 2 gives 3
  // columns.
  const int cols = c.width / ww, rows = c.height / wh;
  // The sizes come from the full image, not from the whole windows, except where cols or rows is
  // used. A 7x5 image with a 2x2 window gives 3x10 in vertical mode and 14x2 in horizontal mode.
  // The 2x2 arrangement keeps 7x5.
  int outW = c.width, outH = c.height;
  if (c.mode == Filter::pdemVertical) outW = cols, outH = c.height * ww;
  if (c.mode == Filter::pdemHorizontal) outW = c.width * wh, outH = rows;
  if (c.mode == Filter::pdemExtractSingle) outW = cols, outH = rows;
  const CImageLayout2D& out = Output(in, outW, outH);
  ASSERT_EQ(out.GetPixelFormat(), c.format);
  for (int wy = 0; wy < wh; ++wy)
    for (int wx = 0; wx < ww; ++wx) {
      // The single extraction writes one window position, so the others have no place in the
      // output to compare with.
      if (c.mode == Filter::pdemExtractSingle && (wx != std::min(1, ww - 1) || wy != wh - 1)) continue;
      // Numbers the window positions line by line; the vertical and horizontal modes place their
      // sub-images in this order.
      const int k = wy * ww + wx;
      for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
          int column = i, line = j;
          if (c.mode == Filter::pdemVertical) line = k * rows + j;
          // The multiplication comes before the division, so the start is rounded per block. For
          // width 7 and window 2 the blocks begin at 0, 3, 7 and 10, not at multiples of 3.
          // Writing k * (c.width / ww) would give other positions.
          if (c.mode == Filter::pdemHorizontal) column = k * c.width / ww + i;
          // Unlike the horizontal mode, the blocks here are packed by whole columns and rows, so
          // pixels left over by partial windows lie at the right and bottom edge of the output.
          if (c.mode == Filter::pdem2By2) column = wx * cols + i, line = wy * rows + j;
          ASSERT_EQ(Get(out, column, line), Get(*in, i * ww + wx, j * wh + wy))
              << "position " << wx << "," << wy << " window " << i << "," << j;
        }
    }
}

// Sizes that are not multiples of the window leave partial windows, and windows other than 2x2
// show that width and height are not mixed up.
INSTANTIATE_TEST_SUITE_P(
    Modes, PolarizedArrangeTest,
    ::testing::Values(ArrangeCase{ibpfMono8, Filter::pdemVertical, 7, 5, 2, 2},
                      ArrangeCase{ibpfMono12, Filter::pdemVertical, 9, 7, 3, 2},
                      ArrangeCase{ibpfMono8, Filter::pdemHorizontal, 7, 5, 2, 2},
                      ArrangeCase{ibpfMono16, Filter::pdemHorizontal, 10, 9, 3, 4},
                      ArrangeCase{ibpfMono8, Filter::pdemExtractSingle, 7, 5, 2, 2},
                      ArrangeCase{ibpfMono10, Filter::pdemExtractSingle, 9, 8, 1, 3},
                      ArrangeCase{ibpfMono8, Filter::pdem2By2, 7, 5, 2, 2},
                      ArrangeCase{ibpfMono14, Filter::pdem2By2, 8, 9, 4, 3},
                      ArrangeCase{ibpfMono8, Filter::pdemVertical, 1, 5, 2, 2}));  // window cut to the image

TEST_F(PolarizedTest, MinimumAndMeanPerWindow) {
  CImageLayout2D* in = Image(ibpfMono8, 5, 4);
  // The fifth column belongs to no whole window, so its small values must not influence the
  // results.
  const int v[4][5] = {{5, 12, 40, 41, 9}, {18, 30, 42, 43, 9}, {50, 60, 7, 8, 9}, {70, 80, 6, 3, 1}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) *PixelAt(*in, x, y) = std::uint8_t(v[y][x]);
  m_filter.m_mode = Filter::pdemMeanValue;
  // The first window holds 5, 12, 18 and 30. The limits 10 and 20 leave 12 and 18, whose mean is
  // 15. The second window holds 40 to 43, so nothing is left and the result is 0.
  m_filter.m_lowerLimit = 10;
  m_filter.m_upperLimit = 20;
  Output(in, 2, 2);
  EXPECT_EQ(*PixelAt(*m_last, 0, 0), 15);
  EXPECT_EQ(*PixelAt(*m_last, 1, 0), 0) << "no value inside the limits";

  in = Image(ibpfMono8, 5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) *PixelAt(*in, x, y) = std::uint8_t(v[y][x]);
  // The limits of 10 and 20 are still set but do not apply to the minimum: the first window gives
  // 5, which lies below the lower limit.
  m_filter.m_mode = Filter::pdemMinimumValue;
  Output(in, 2, 2);
  EXPECT_EQ(*PixelAt(*m_last, 0, 0), 5);
  EXPECT_EQ(*PixelAt(*m_last, 1, 0), 40);
  EXPECT_EQ(*PixelAt(*m_last, 0, 1), 50);
  EXPECT_EQ(*PixelAt(*m_last, 1, 1), 3) << "the whole last window counts";
}

TEST_F(PolarizedTest, AngleAndDegreeOfPolarisation) {
  struct Case {
    int format, mode, a, b, c, d, expected;
  };
  // With a, b over c, d the angle is (atan2(b - c, d - a) + pi) / 2pi and the degree is sqrt((d -
  // a)^2 + (b - c)^2) / (a + d), scaled to the maximum and cut to an integer. Case 1 gives 0.5 *
  // 255 = 127. For a + d = 0 the degree is 255 when b and c differ, and 0 when they are equal.
  const Case cases[] = {
      {ibpfMono8, Filter::pdemAngleOfPolarization, 40, 90, 90, 40, 127},
      {ibpfMono12, Filter::pdemAngleOfPolarization, 400, 900, 900, 400, 2047},
      {ibpfMono8, Filter::pdemAngleOfPolarization, 0, 0, 100, 0, 63},  // atan2(-100, 0) = -pi / 2
      {ibpfMono8, Filter::pdemDegreeOfPolarization, 100, 150, 50, 100, 127},
      {ibpfMono8, Filter::pdemDegreeOfPolarization, 0, 20, 10, 0, 255},
      {ibpfMono8, Filter::pdemDegreeOfPolarization, 0, 10, 10, 0, 0},
      {ibpfMono16, Filter::pdemDegreeOfPolarization, 1, 65535, 0, 1, 65535},  // capped at 1
  };
  for (const Case& c : cases) {
    CImageLayout2D* in = Image(c.format, 5, 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
        const int values[2][2] = {{c.a, c.b}, {c.c, c.d}};
        Put(*in, x, y, unsigned(values[y % 2][x % 2]));
      }
    m_filter.m_mode = c.mode;
    // A 4x4 window is requested, yet the output is 2x2 for the 5x5 image. These modes work on 2x2
    // cells whatever the window size; with 4x4 windows there would be one result.
    m_filter.m_windowWidth = 4;
    m_filter.m_windowHeight = 4;
    Output(in, 2, 2);
    // The cells hold the same four values, so one result stands for the rest. Taking the last one
    // also shows that the output is filled to its end.
    EXPECT_EQ(Get(*m_last, 1, 1), unsigned(c.expected)) << "mode " << c.mode << " a " << c.a;
  }
}

TEST_F(PolarizedTest, PseudoColourCombinesDegreeAndAngle) {
  const int w = 7, h = 5;
  CImageLayout2D* in = Input(ibpfMono10, w, h);
  Put(*in, 0, 0, 0), Put(*in, 1, 0, 0), Put(*in, 0, 1, 0), Put(*in, 1, 1, 0);  // a not-a-number cell
  Put(*in, 2, 0, 0), Put(*in, 3, 0, 700), Put(*in, 2, 1, 5), Put(*in, 3, 1, 0);  // L = 0, S = 1
  // The parity describes a mosaic, which the planar colour result no longer is; the test later
  // expects it to be gone.
  in->SetAttribute(kLayoutAttrBayerParity, 0);
  // The HLS bytes of each cell, then the conversion into planes.
  const double mi = 1023.0, pi = 2.0 * std::acos(0.0);
  std::vector<std::uint8_t> hls(size_t(3 * (w / 2) * (h / 2)));
  for (int j = 0; j < h / 2; ++j)
    for (int i = 0; i < w / 2; ++i) {
      const double a = Get(*in, 2 * i, 2 * j), b = Get(*in, 2 * i + 1, 2 * j);
      const double c = Get(*in, 2 * i, 2 * j + 1), d = Get(*in, 2 * i + 1, 2 * j + 1);
      const double L = (a + d) / mi, X = (d - a) / mi, Y = (b - c) / mi;
      // For an empty cell this is 0 / 0. The two comparisons below are false for such a value, so
      // it passes through unchanged and is turned into 0 when the bytes are made.
      double S = std::sqrt(X * X + Y * Y) / L;  // not a number stays so
      if (S > 1) S = 1;
      if (S < 0) S = 0;
      // Moves the angle from -pi..pi to 0..1. The value 1 is reached when Y is 0 and X is
      // negative.
      const double hue = (std::atan2(Y, X) + pi) / (2 * pi);
      const double q = L >= S ? S * (1 + L) : S + L - S * L, p = 2 * L - q;
      double v[3] = {q, (q - p) * hue + p, p};
      if (L == 0) v[0] = v[1] = v[2] = S;
      if (hue >= 1) v[0] = q, v[1] = q;
      // The value is tested before the conversion because turning a not-a-number into an int is
      // undefined. Values above 1 wrap instead of saturating: 1.2 * 255 = 306 becomes 50. They can
      // occur because a + d may be larger than the maximum.
      for (int k = 0; k < 3; ++k)
        hls[size_t(3 * (j * (w / 2) + i) + k)] = std::isnan(v[k]) ? 0 : std::uint8_t(int(v[k] * 255) & 0xFF);
    }
  // These check the reference itself, to be sure that the two special cells planted above are
  // really reached.
  EXPECT_EQ(hls[0], 0) << "not a number";
  EXPECT_EQ(hls[3], 255) << "L = 0 gives S = 1 in all three";
  EXPECT_EQ(hls[5], 255);
  std::vector<std::uint8_t> planes(size_t(3 * (w / 2) * (h / 2)));
  const int n = (w / 2) * (h / 2);
  // The converter delivers blue first while the expected image stores red first, so the plane
  // pointers are passed in reverse.
  std::uint8_t* dst[3] = {&planes[size_t(2 * n)], &planes[size_t(n)], &planes[0]};
  ASSERT_EQ(platform::ipp::HLSToBGR_8u_C3P3R(hls.data(), 3 * (w / 2), dst, w / 2, {w / 2, h / 2}), 0);

  m_filter.m_mode = Filter::pdemPseudoColorRepresentation;
  const CImageLayout2D& out = Output(in, w / 2, h / 2);
  EXPECT_EQ(out.GetPixelFormat(), ibpfRGB888Planar);
  EXPECT_FALSE(out.HasAttribute(kLayoutAttrBayerParity));
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < h / 2; ++j)
      for (int i = 0; i < w / 2; ++i)
        ASSERT_EQ(*PixelAt(out, i, j, 0, c), planes[size_t(c * n + j * (w / 2) + i)]) << "plane " << c << " " << i << "," << j;
  // The work layout may be without a buffer, but if it has one, the filter must have released it.
  EXPECT_TRUE(!m_colorWork.GetBuffer() || m_colorWork.GetBuffer()->GetLockCount() == 0);
}

// Linear interpolation of position (cx, cy) by the neighbour rules, written out case by case.
unsigned Interpolated(const CImageLayout2D& in, int x, int y, int cx, int cy) {
  const int w = in.GetWidth(), h = in.GetHeight();
  auto g = [&](int xx, int yy) { return in.GetPixelFormat() == ibpfMono8 ? *PixelAt(in, xx, yy) : Load16(PixelAt(in, xx, yy)); };
  // True when the pixel lies in a column or line of the other kind, so its value has to come from
  // neighbours. The pixel itself is used when both are false.
  const bool dx = x % 2 != cx, dy = y % 2 != cy;
  const bool edgeX = x == 0 || x == w - 1, edgeY = y == 0 || y == h - 1;
  const int ix = x == 0 ? 1 : w - 2, iy = y == 0 ? 1 : h - 2;  // the inner neighbour at an edge
  if (!dx && !dy) return g(x, y);
  // At the border one of the two neighbours is missing, so the inner one is taken alone. Inside,
  // the shift rounds down: 3 and 4 give 3.
  if (dx && !dy) return edgeX ? g(ix, y) : (g(x - 1, y) + g(x + 1, y)) >> 1;
  if (!dx && dy) return edgeY ? g(x, iy) : (g(x, y - 1) + g(x, y + 1)) >> 1;
  // In a corner just the diagonal inner pixel is left. Along an edge the two diagonal neighbours
  // on the inner side are averaged, and inside the image all four are.
  if (edgeX && edgeY) return g(ix, iy);
  if (edgeX) return (g(ix, y - 1) + g(ix, y + 1)) >> 1;
  if (edgeY) return (g(x - 1, iy) + g(x + 1, iy)) >> 1;
  return (g(x - 1, y - 1) + g(x + 1, y - 1) + g(x - 1, y + 1) + g(x + 1, y + 1)) >> 2;
}

TEST_F(PolarizedTest, LinearInterpolationBuildsFullPlanes) {
  const int w = 7, h = 6;
  CImageLayout2D* in = Input(ibpfMono12, w, h);
  // Stays set for the three runs below. With interpolation each window position yields a plane of
  // the full image size, so the vertical result is 4 * h lines high and the horizontal one 4 * w
  // wide.
  m_filter.m_interpolation = Filter::pdeimLinear;
  m_filter.m_mode = Filter::pdemExtractSingle;
  m_filter.m_extractX = 1;
  m_filter.m_extractY = 0;
  const CImageLayout2D& single = Output(in, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(Get(single, x, y), Interpolated(*in, x, y, 1, 0)) << x << "," << y;

  in = Input(ibpfMono8, w, h);
  m_filter.m_mode = Filter::pdemVertical;
  const CImageLayout2D& vertical = Output(in, w, 4 * h);
  // The order of the planes matches the window positions without interpolation: the column changes
  // faster than the line.
  const int positions[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int p = 0; p < 4; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(Get(vertical, x, p * h + y), Interpolated(*in, x, y, positions[p][0], positions[p][1]));

  in = Input(ibpfMono8, w, h);
  m_filter.m_mode = Filter::pdemHorizontal;
  const CImageLayout2D& horizontal = Output(in, 4 * w, h);
  for (int p = 0; p < 4; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(Get(horizontal, p * w + x, y), Interpolated(*in, x, y, positions[p][0], positions[p][1]));
}

TEST_F(PolarizedTest, RefusedInputsFailAndReleaseTheOutput) {
  CImageLayout2D* bayer = Input(ibpfMono8, 6, 4);
  bayer->SetAttribute(kLayoutAttrBayerParity, 1);
  // The refusal must leave the input as it was and pass it on, so both the pixels and the returned
  // layout are compared.
  const auto before = Snapshot(*bayer);
  m_filter.m_interpolation = Filter::pdeimLinear;
  EXPECT_EQ(Run(m_filter, bayer), iprFailed);
  EXPECT_EQ(m_last, bayer);
  EXPECT_EQ(Snapshot(*bayer), before);
  EXPECT_NE(Log().find("Linear interpolation for Bayer images is currently not supported by filter "
                       "PolarizedDataExtraction"),
            std::string::npos)
      << Log();
  CImageLayout2D* out = m_filter.GetCurrentOutputLayout();
  EXPECT_TRUE(!out->GetBuffer() || out->GetBuffer()->GetLockCount() == 0);

  // Interpolation is switched off so that the next failures come from the window and the mode, not
  // from the refusal above.
  m_filter.m_interpolation = Filter::pdeimOff;
  m_filter.m_windowWidth = 0;
  EXPECT_EQ(Run(m_filter, Input(ibpfMono8, 6, 4)), iprFailed) << "an empty window";
  // Restores a usable window, or the unknown mode would fail for the reason already tested.
  m_filter.m_windowWidth = 2;
  m_filter.m_mode = 9;
  EXPECT_EQ(Run(m_filter, Input(ibpfMono8, 6, 4)), iprFailed) << "an unknown mode";
  m_filter.m_mode = Filter::pdemPseudoColorRepresentation;
  // Null is accepted by the constructor. The pseudo-colour mode is the one that needs the work
  // layout here, and the run has to fail instead of using it.
  Filter noWork(nullptr);
  noWork.m_mode = Filter::pdemPseudoColorRepresentation;
  EXPECT_EQ(Run(noWork, Input(ibpfMono8, 6, 4)), iprFailed) << "no colour work layout";
  EXPECT_EQ(Run(m_filter, Image(ibpfRGB888Packed, 4, 4)), iprFailed) << "not registered";
  EXPECT_EQ(m_filter.GetSupportedInputFormats().size(), 5u);
}

}  // namespace
}  // namespace zo::test
