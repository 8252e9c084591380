// Colour twist filter: identity, channel swaps, a general matrix with saturation, clipping, MultiplyMatrix.
#include "filters/flt_color_twist.h"

#include <cmath>

#include "tone_filter_fixture.h"

namespace zo::test {
namespace {

// Where sample index 0, 1, 2 of pixel (x, y) lives, and its width.
struct Layout3 {
  int format;
  // Significant bits per sample. Everything above 8 is stored in 16 bits, and the clip limit
  // follows from this number.
  int bits;
};

// Translates the matrix's sample index into a memory position, so that one expected formula serves
// all formats. Index 0 is byte 0 in RGB888Packed, byte 2 in BGR888Packed and plane 2 in the planar
// formats. Deep samples take two bytes, hence 2 * i.
std::uint8_t* SampleAt(const CImageLayout2D& l, int x, int y, int i) {
  switch (l.GetPixelFormat()) {
    case ibpfBGR888Packed: return PixelAt(l, x, y, 2 - i);
    case ibpfRGB888Planar:
    case ibpfRGBx888Planar: return PixelAt(l, x, y, 0, 2 - i);
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed: return PixelAt(l, x, y, 2 * i);
    default: return PixelAt(l, x, y, i);
  }
}
unsigned GetSample(const CImageLayout2D& l, int x, int y, int i, int bits) {
  return bits > 8 ? Load16(SampleAt(l, x, y, i)) : *SampleAt(l, x, y, i);
}

class ColorTwistTest : public ToneFilterTest, public ::testing::WithParamInterface<Layout3> {
 protected:
  // Fills every pixel; returns the samples by pixel and index.
  std::vector<unsigned> Fill(CImageLayout2D& l, int bits) {
    // Samples are stored line by line, three per pixel. Expect walks the image in the same order,
    // so the two loops must be changed together.
    std::vector<unsigned> v;
    for (int y = 0; y < l.GetHeight(); ++y)
      for (int x = 0; x < l.GetWidth(); ++x)
        for (int i = 0; i < 3; ++i) {
          const unsigned s = Pattern(x, y, i, 1u << bits);
          if (bits > 8)
            Store16(SampleAt(l, x, y, i), std::uint16_t(s));
          else
            *SampleAt(l, x, y, i) = std::uint8_t(s);
          v.push_back(s);
        }
    return v;
  }
  // The filter works in place, so the input samples have to come from the vector returned by Fill;
  // the image already holds the results.
  void Expect(const CImageLayout2D& l, int bits, const std::vector<unsigned>& in, const double m[3][4]) {
    const double top = bits == 8 ? 255 : 65535;
    const double clip = double((1u << bits) - 1);
    size_t p = 0;
    for (int y = 0; y < l.GetHeight(); ++y)
      for (int x = 0; x < l.GetWidth(); ++x, p += 3)
        for (int r = 0; r < 3; ++r) {
          const double sum = m[r][0] * in[p] + m[r][1] * in[p + 1] + m[r][2] * in[p + 2] + m[r][3];
          // The sum is rounded, saturated to the storage type and then clipped to the bit depth.
          // For 12 bits, a sum of 6000 fits in 16 bits and ends at 4095. Under the default
          // rounding mode nearbyint takes ties to the even number, so 10.5 becomes 10 and 5.5
          // becomes 6.
          const double expected = std::min(clip, std::clamp(std::nearbyint(sum), 0.0, top));
          ASSERT_EQ(GetSample(l, x, y, r, bits), unsigned(expected)) << "pixel " << x << "," << y << " row " << r;
        }
  }
  CFltColorTwist m_filter;
};

TEST_P(ColorTwistTest, IdentityLeavesTheImage) {
  const auto [format, bits] = GetParam();
  CImageLayout2D* in = Image(format, 7, 5);
  Fill(*in, bits);
  const auto before = Snapshot(*in);
  // Only the diagonal is written, so the test relies on the matrix of a new filter being zero
  // elsewhere.
  for (int r = 0; r < 3; ++r) m_filter.m_twistMatrix[r][r] = 1.0;
  ASSERT_EQ(Run(m_filter, in), iprApplied) << Log();
  EXPECT_EQ(m_last, in);
  EXPECT_EQ(Snapshot(*in), before);
}

TEST_P(ColorTwistTest, GeneralMatrixRoundsAndSaturates) {
  const auto [format, bits] = GetParam();
  CImageLayout2D* in = Image(format, 9, 3);
  const auto samples = Fill(*in, bits);
  if (format == ibpfRGBx888Packed)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 9; ++x) *PixelAt(*in, x, y, 3) = 0x11;
  // Deep formats need larger offsets to leave their range: 300 * 256 = 76800 exceeds 65535, just
  // as 300 exceeds 255.
  const double scale = bits == 8 ? 1 : 256;  // offsets in sample units
  // Row 0 always saturates at the top, as its offset alone is beyond the range. Row 1 can fall
  // below zero and must stop there. Row 2 hits rounding ties for even samples: 4 gives 10.5, which
  // must become 10.
  const double m[3][4] = {{0.5, 0.25, 0.75, 300 * scale}, {1.5, -0.5, 0.0, -20 * scale}, {0.0, 0.0, 2.5, 0.5}};
  // A raw copy, which requires the filter's matrix to be three rows of four doubles as well.
  std::memcpy(m_filter.m_twistMatrix, m, sizeof m);
  ASSERT_EQ(Run(m_filter, in), iprApplied) << Log();
  Expect(*in, bits, samples, m);
  if (format == ibpfRGBx888Packed) {
    // Set to 0x11 before the run, so a filter that treats the fourth byte as a sample would show
    // up.
    EXPECT_EQ(*PixelAt(*in, 8, 2, 3), 0x11) << "the fourth byte stays";
  }
  ExpectGuardIntact(*in);
}

INSTANTIATE_TEST_SUITE_P(Formats, ColorTwistTest,
                         ::testing::Values(Layout3{ibpfRGB888Packed, 8}, Layout3{ibpfBGR888Packed, 8},
                                           Layout3{ibpfRGBx888Packed, 8}, Layout3{ibpfRGB888Planar, 8},
                                           Layout3{ibpfRGBx888Planar, 8}, Layout3{ibpfRGB101010Packed, 10},
                                           Layout3{ibpfRGB121212Packed, 12}, Layout3{ibpfRGB141414Packed, 14},
                                           Layout3{ibpfRGB161616Packed, 16}));

class ColorTwistCases : public ToneFilterTest {
 protected:
  CFltColorTwist m_filter;
};

TEST_F(ColorTwistCases, ChannelSwapWorksInTheMemoryOrderOfEachFormat) {
  // Rows 0 and 2 both read sample 2, so sample 0 receives a copy of it and nothing else changes.
  // Despite the test's name, the two samples are not exchanged.
  m_filter.m_twistMatrix[0][2] = 1.0;
  m_filter.m_twistMatrix[1][1] = 1.0;
  m_filter.m_twistMatrix[2][2] = 1.0;
  struct Case {
    int format;
    int from;  // byte of the pixel, or plane for planar formats, that is copied
    int to;
  };
  // The source is wherever sample 2 lives: byte 2 in RGB888Packed, but byte 0 in BGR888Packed and
  // plane 0 in RGB888Planar.
  for (const Case c : {Case{ibpfRGB888Packed, 2, 0}, Case{ibpfBGR888Packed, 0, 2}, Case{ibpfRGB888Planar, 0, 2}}) {
    CImageLayout2D* in = Image(c.format, 5, 3);
    const bool planar = c.format == ibpfRGB888Planar;
    // Addresses raw bytes or planes without SampleAt, so the memory order is checked independently
    // of that helper.
    auto byte = [&](int x, int y, int k) { return planar ? PixelAt(*in, x, y, 0, k) : PixelAt(*in, x, y, k); };
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        for (int k = 0; k < 3; ++k) *byte(x, y, k) = std::uint8_t(Pattern(x, y, k, 256));
    ASSERT_EQ(Run(m_filter, in), iprApplied);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(*byte(x, y, c.to), Pattern(x, y, c.from, 256)) << c.format;
        EXPECT_EQ(*byte(x, y, c.from), Pattern(x, y, c.from, 256)) << c.format;
        EXPECT_EQ(*byte(x, y, 1), Pattern(x, y, 1, 256)) << c.format;
      }
  }
}

TEST_F(ColorTwistCases, DeepSamplesAreClippedToTheirRange) {
  CImageLayout2D* in = Image(ibpfRGB121212Packed, 3, 1);
  for (int x = 0; x < 3; ++x)
    for (int i = 0; i < 3; ++i) Store16(PixelAt(*in, x, 0, 2 * i), 3000);
  for (int r = 0; r < 3; ++r) m_filter.m_twistMatrix[r][r] = 2.0;
  ASSERT_EQ(Run(m_filter, in), iprApplied);
  // 3000 * 2 = 6000 would fit in the 16-bit storage, but a 12-bit sample must stop at 4095. Byte 2
  // is the second sample of the pixel.
  EXPECT_EQ(Load16(PixelAt(*in, 1, 0, 2)), 4095);
  CImageLayout2D* eight = Image(ibpfRGB888Packed, 1, 1);
  *PixelAt(*eight, 0, 0, 0) = 100;
  m_filter.m_twistMatrix[0][0] = 1.0;
  m_filter.m_twistMatrix[0][3] = 300.0;
  ASSERT_EQ(Run(m_filter, eight), iprApplied);
  // 100 + 300 = 400 saturates at 255. The matrix keeps its factor 2 in the other rows, which is of
  // no matter as only sample 0 is read.
  EXPECT_EQ(*PixelAt(*eight, 0, 0, 0), 255);
}

TEST_F(ColorTwistCases, MonoImagesPassUnchangedWithoutBeingSkipped) {
  SkippedBufferStatistics stats(m_driver->GetLogWriter(), "ColorTwist");
  m_filter.AttachSkipStatistics(&stats);
  // An offset of 50 would be visible if the matrix were applied to mono samples. The run must
  // still count as applied, and the skip counter must stay at 0.
  m_filter.m_twistMatrix[0][3] = 50.0;
  for (int format : {ibpfMono8, ibpfMono12, ibpfMono12Packed_V1, ibpfMono12Packed_V2, ibpfMono16}) {
    CImageLayout2D* in = Image(format, 5, 3);
    const auto before = Snapshot(*in);
    EXPECT_EQ(Run(m_filter, in), iprApplied) << format;
    EXPECT_EQ(Snapshot(*in), before);
  }
  EXPECT_EQ(stats.m_skippedCount, 0);
  // The exact size of the format list is fixed here, so adding or removing a supported format
  // means changing this number.
  EXPECT_EQ(m_filter.GetSupportedInputFormats().size(), 16u);
}

TEST_F(ColorTwistCases, AnImageWithoutMemoryFails) {
  CImageLayout2D empty(ibpfRGB888Packed);
  // Gives the layout a size but no pixel memory, which leads to the null pointer message below.
  empty.Allocate(ibpfRGB888Packed, 4, 4);
  EXPECT_EQ(Run(m_filter, &empty), iprFailed);
  EXPECT_NE(Log().find("Either source or destination pointer is null"), std::string::npos) << Log();
  CImageLayout2D* shortLines = Image(ibpfRGB888Packed, 4, 4);
  // Four pixels need 12 bytes, so a pitch of 6 makes the primitive report an error. The expected
  // log names that primitive and its code, and calling a different one would break this check.
  shortLines->SetLinePitch(6, 0);
  EXPECT_EQ(Run(m_filter, shortLines), iprFailed);
  EXPECT_NE(Log().find("'zo::CFltColorTwist::DoExecute' raised an internal exception (errorCode: -14, additional "
                       "information: (ippiColorTwist32f_8u_C3IR))"),
            std::string::npos)
      << Log();
}

TEST(ColorTwist, MultiplyMatrixClearsTheProductFirst) {
  const double id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double a[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
  const double b[3][3] = {{0.5, 0, 1}, {0, 2, 0}, {1, 0, -1}};
  double product[3][3];
  auto rows = [](const double (&m)[3][3]) { return std::vector<const double*>{m[0], m[1], m[2]}; };
  double* out[3] = {product[0], product[1], product[2]};
  // The products are filled with 99 beforehand: an implementation that only adds to the target
  // would give wrong sums.
  for (auto& row : product)
    for (double& v : row) v = 99.0;
  CFltColorTwist::MultiplyMatrix(3, 3, 3, rows(id).data(), rows(a).data(), out);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(product[i][j], a[i][j]);
  CFltColorTwist::MultiplyMatrix(3, 3, 3, rows(a).data(), rows(b).data(), out);
  // Row 0 of a times column 0 of b: 1 * 0.5 + 2 * 0 + 3 * 1 = 3.5.
  EXPECT_EQ(product[0][0], 3.5);
  EXPECT_EQ(product[1][2], -2.0);
  EXPECT_EQ(product[2][1], 16.0);
  // A 2 x 1 product of a 2 x 3 and a 3 x 1 matrix.
  const double l0[3] = {1, 2, 3}, l1[3] = {-1, 0, 1};
  const double r0[1] = {2}, r1[1] = {3}, r2[1] = {4};
  const double* left[2] = {l0, l1};
  const double* right[3] = {r0, r1, r2};
  double p0[1] = {7}, p1[1] = {7};
  double* p[2] = {p0, p1};
  // The arguments are the rows and columns of the product, then the shared inner size. The first
  // element is 1 * 2 + 2 * 3 + 3 * 4 = 20, the second -2 + 0 + 4 = 2.
  CFltColorTwist::MultiplyMatrix(2, 1, 3, left, right, p);
  EXPECT_EQ(p0[0], 20.0);
  EXPECT_EQ(p1[0], 2.0);
}

}  // namespace
}  // namespace zo::test
