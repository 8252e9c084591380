// Format conversion: chroma placement of 4:2:2 and 4:1:1, packed 12-bit and BGR101010Packed_V2
// bit layouts, bit-depth rules, and the filter frame (in-place decision, failures).
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "flt_format_convert_support.h"
#include "format_convert_fixture.h"
#include "platform/ipp/cpu.h"
#include "skip_policy.h"
#include "support/exceptions.h"

namespace zo::test {
namespace {

// 16-bit samples, or bytes for 8-bit formats and the bit-packed ones.
bool WideSamples(int f) { return Bits(f) > 8 && !IsPacked12(f) && f != ibpfBGR101010Packed_V2; }

// Writes bytes (or 16-bit samples) into line y of a packed layout.
void PutLine(CImageLayout2D& l, int y, const std::vector<unsigned>& samples) {
  std::uint8_t* line = Bytes(l) + std::ptrdiff_t(l.GetLinePitch(0)) * y;
  const bool wide = WideSamples(l.GetPixelFormat());
  for (size_t i = 0; i < samples.size(); ++i) {
    if (wide)
      Store16(line + 2 * i, samples[i]);
    else
      line[i] = std::uint8_t(samples[i]);
  }
}
// Reads count samples, not pixels, from the start of the line in the given plane; asking for more
// than the line holds shows the bytes after it as well.
std::vector<unsigned> GetLine(const CImageLayout2D& l, int y, int count, int channel = 0) {
  const std::uint8_t* line =
      Bytes(l) + l.GetChannelOffset(channel) + std::ptrdiff_t(l.GetLinePitch(channel)) * y;
  const bool wide = WideSamples(l.GetPixelFormat());
  std::vector<unsigned> out;
  for (int i = 0; i < count; ++i) out.push_back(wide ? Load16(line + 2 * i) : line[i]);
  return out;
}
using V = std::vector<unsigned>;

class ConvertRoutines : public FormatConvertTest {
 protected:
  // Converts a one-line image given as raw samples; returns the output line as samples.
  V Convert(int from, int to, int width, const V& samples, int count) {
    CImageLayout2D* in = Image(from, width, 1);
    PutLine(*in, 0, samples);
    m_before = Snapshot(*in);
    CFltFormatConvert filter(m_scratch);
    // Has to come before Run, since it fills the filter's output buffer with the guard value. The
    // buffer is larger than the result needs, so a write beyond the image hits guard bytes.
    GuardOutput(filter, width, 1);
    EXPECT_EQ(Run(filter, in, to), iprApplied) << Log();
    // A result made in place sits in the source's buffer, where bytes outside the new lines can be
    // leftover source samples and not guard values; there the comparison is with the snapshot
    // taken before the run.
    EXPECT_EQ(GuardDamage(*m_last, m_last == in ? &m_before : nullptr), 0);
    // Copied out here because the filter, and with it an output layout of its own, dies when this
    // function returns.
    return GetLine(*m_last, 0, count);
  }
  std::vector<std::uint8_t> m_before;
  std::vector<std::unique_ptr<CFltFormatConvert>> m_filters;  // their own layouts hold results
};

// --- 4:1:1 and 4:2:2 chroma placement against references written here

TEST_F(ConvertRoutines, FourOneOneChromaIsReplicatedOverItsGroup) {
  // Two groups: U, Y0, Y1, V, Y2, Y3.
  const V src = {11, 1, 2, 21, 3, 4, 12, 5, 6, 22, 7, 8};
  // A group takes 6 bytes for 4 pixels. A 4:2:2 unit covers 2 pixels, so both units of the first
  // group repeat U 11 and V 21, and 4:4:4 repeats them four times.
  EXPECT_EQ(Convert(ibpfYUV411_UYYVYY_Packed, ibpfYUV422Packed, 8, src, 16),
            (V{1, 11, 2, 21, 3, 11, 4, 21, 5, 12, 6, 22, 7, 12, 8, 22}));
  EXPECT_EQ(Convert(ibpfYUV411_UYYVYY_Packed, ibpfYUV422_UYVYPacked, 8, src, 16),
            (V{11, 1, 21, 2, 11, 3, 21, 4, 12, 5, 22, 6, 12, 7, 22, 8}));
  EXPECT_EQ(Convert(ibpfYUV411_UYYVYY_Packed, ibpfYUV444_UYVPacked, 8, src, 24),
            (V{11, 1, 21, 11, 2, 21, 11, 3, 21, 11, 4, 21, 12, 5, 22, 12, 6, 22, 12, 7, 22, 12, 8, 22}));
  EXPECT_EQ(Convert(ibpfYUV411_UYYVYY_Packed, ibpfMono8, 8, src, 8), (V{1, 2, 3, 4, 5, 6, 7, 8}));
  CImageLayout2D* in = Image(ibpfYUV411_UYYVYY_Packed, 8, 1);
  PutLine(*in, 0, src);
  CFltFormatConvert filter(m_scratch);
  ASSERT_EQ(Run(filter, in, ibpfYUV422Planar), iprApplied);
  EXPECT_EQ(GetLine(*m_last, 0, 8, 0), (V{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(GetLine(*m_last, 0, 4, 1), (V{11, 11, 12, 12}));
  EXPECT_EQ(GetLine(*m_last, 0, 4, 2), (V{21, 21, 22, 22}));
}

TEST_F(ConvertRoutines, FourTwoTwoToFourOneOneKeepsTheFirstUnitsChroma) {
  // Y0 U Y1 V | Y2 U' Y3 V' | Y4 U'' Y5 V'': one group, pixels 4 and 5 are left alone.
  const V src = {1, 11, 2, 21, 3, 12, 4, 22, 5, 13, 6, 23};
  // A line of 6 pixels has 6 * 3 / 2 = 9 bytes in 4:1:1, of which only the one whole group is
  // written. Chroma is taken from the first unit, 11 and 21, and not averaged with 12 and 22.
  const V out = Convert(ibpfYUV422Packed, ibpfYUV411_UYYVYY_Packed, 6, src, 9);
  EXPECT_EQ(V(out.begin(), out.begin() + 6), (V{11, 1, 2, 21, 3, 4}));
  EXPECT_EQ(V(out.begin() + 6, out.end()), (V{kGuard, kGuard, kGuard}));
  EXPECT_EQ(Convert(ibpfYUV444Packed, ibpfYUV411_UYYVYY_Packed, 4,
                    V{1, 11, 21, 2, 12, 22, 3, 13, 23, 4, 14, 24}, 6),
            (V{11, 1, 2, 21, 3, 4}));
}

TEST_F(ConvertRoutines, OddFourTwoTwoLinesStayInsideTheirLine) {
  // Width 5: the last pixel has Y and U only, and takes V from the unit before.
  const V src = {1, 11, 2, 21, 3, 12, 4, 22, 5, 13};
  EXPECT_EQ(Convert(ibpfYUV422Packed, ibpfYUV444Packed, 5, src, 15),
            (V{1, 11, 21, 2, 11, 21, 3, 12, 22, 4, 12, 22, 5, 13, 22}));
  // Every pair trades places, the last one too, so flipping is exact at odd widths.
  EXPECT_EQ(Convert(ibpfYUV422Packed, ibpfYUV422_UYVYPacked, 5, src, 10),
            (V{11, 1, 21, 2, 12, 3, 22, 4, 13, 5}));
  // The chroma planes are half as wide: the last U has no place there.
  CImageLayout2D* in = Image(ibpfYUV422Packed, 5, 1);
  PutLine(*in, 0, src);
  CFltFormatConvert filter(m_scratch);
  GuardOutput(filter, 5, 1);
  ASSERT_EQ(Run(filter, in, ibpfYUV422Planar), iprApplied);
  EXPECT_EQ(GetLine(*m_last, 0, 5, 0), (V{1, 2, 3, 4, 5}));
  EXPECT_EQ(GetLine(*m_last, 0, 2, 1), (V{11, 12}));
  EXPECT_EQ(GetLine(*m_last, 0, 2, 2), (V{21, 22}));
  EXPECT_EQ(GuardDamage(*m_last), 0);
}

TEST_F(ConvertRoutines, PlanarFourTwoTwoChromaFollowsItsPixelPair) {
  // Runs one conversion of the same 5-pixel planar line. The chroma planes hold 5 / 2 = 2 samples
  // a line, so pixel 4 has none of its own. Each filter is kept, since its layout may hold the
  // result that m_last points to.
  auto run = [&](int to, int count) {
    CImageLayout2D* in = Image(ibpfYUV422Planar, 5, 1);
    for (int i = 0; i < 5; ++i) Bytes(*in)[i] = std::uint8_t(i + 1);
    std::uint8_t* u = Bytes(*in) + in->GetChannelOffset(1);
    std::uint8_t* v = Bytes(*in) + in->GetChannelOffset(2);
    u[0] = 11, u[1] = 12, v[0] = 21, v[1] = 22;
    m_filters.push_back(std::make_unique<CFltFormatConvert>(m_scratch));
    GuardOutput(*m_filters.back(), 5, 1);
    EXPECT_EQ(Run(*m_filters.back(), in, to), iprApplied) << Log();
    EXPECT_EQ(GuardDamage(*m_last), 0);
    return GetLine(*m_last, 0, count);
  };
  // The odd last pixel takes the chroma of the pair before; nothing is read past the chroma lines.
  EXPECT_EQ(run(ibpfYUV422Packed, 10), (V{1, 11, 2, 21, 3, 12, 4, 22, 5, 12}));
  EXPECT_EQ(run(ibpfYUV422_UYVYPacked, 10), (V{11, 1, 21, 2, 12, 3, 22, 4, 12, 5}));
  EXPECT_EQ(run(ibpfYUV444Packed, 15), (V{1, 11, 21, 2, 11, 21, 3, 12, 22, 4, 12, 22, 5, 12, 22}));
  // Pixels 0 to 3 make the one whole group; pixel 4 is not written, so byte 6 still holds the
  // guard value.
  EXPECT_EQ(run(ibpfYUV411_UYYVYY_Packed, 7), (V{11, 1, 2, 21, 3, 4, kGuard}));
}

TEST_F(ConvertRoutines, FourFourFourToFourTwoTwoAveragesDownAndKeepsTheOddTail) {
  // U of the pair 1 and 2 is 1; width 3 writes Y2 and U2 of the second unit only.
  const V src = {50, 1, 7, 60, 2, 9, 70, 5, 3};
  // V of the pair is (7 + 9) / 2 = 8, and U, (1 + 2) / 2, drops its half. Pixel 2 has no partner
  // and keeps its own U 5; its V 3 finds no place in the 6 samples of the line. The two samples
  // read beyond them must still be guards.
  const V out = Convert(ibpfYUV444Packed, ibpfYUV422Packed, 3, src, 8);
  EXPECT_EQ(V(out.begin(), out.begin() + 6), (V{50, 1, 60, 8, 70, 5}));
  EXPECT_EQ(V(out.begin() + 6, out.end()), (V{kGuard, kGuard}));
}

TEST_F(ConvertRoutines, TenBitFourTwoTwoToRGBTruncatesTheTermsAndUsesThePreviousVOnOddLines) {
  // Y0 U Y1 V | Y2 U': dU = -100, dV = 80 for the first unit; the third pixel takes that V.
  const V src = {400, 412, 500, 592, 600, 700};
  // Reference in the order the line stores: B, G, R. For Y 400, U 412, V 592 the terms are
  // int(91.2) = 91, int(-203.2) = -203 and int(7.08) = 7, giving 197, 393, 491. The cast cuts
  // toward zero; rounding down would make the blue term -204 and blue 196.
  auto bgr = [](int y, int u, int v) {
    const int du = u - 512, dv = v - 512;
    const int rv = int(1.14 * dv), bu = int(2.032 * du), g = int(0.581 * dv + 0.394 * du);
    auto c = [](int x) { return unsigned(x < 0 ? 0 : (x > 1023 ? 1023 : x)); };
    return V{c(y + bu), c(y - g), c(y + rv)};
  };
  V want;
  for (const V& p : {bgr(400, 412, 592), bgr(500, 412, 592), bgr(600, 700, 592)})
    want.insert(want.end(), p.begin(), p.end());
  EXPECT_EQ(Convert(ibpfYUV422_10Packed, ibpfRGB101010Packed, 3, src, 9), want);
}

TEST(FormatConvertKernels, YUVToRGBTruncatesTheSumAndClamps) {
  std::uint8_t r, g, b;
  CFltFormatConvert::YUV444ToRGBPixel(128, 128, 128, &r, &g, &b, 128, 255);
  EXPECT_EQ((V{r, g, b}), (V{128, 128, 128}));
  CFltFormatConvert::YUV444ToRGBPixel(0, 255, 128, &r, &g, &b, 128, 255);
  EXPECT_EQ((V{r, g, b}), (V{0, 0, 255}));
  // Here the sum is cut, not each term: with the 1.14 factor used above, 10 - 1.14 = 8.86 gives 8,
  // where cutting the term first would give 9.
  CFltFormatConvert::YUV444ToRGBPixel(10, 128, 127, &r, &g, &b, 128, 255);
  EXPECT_EQ(r, 8);
  std::uint16_t y, u, v;
  // Ten-bit values with centre 512 and maximum 1023. Red is far below the luma of 717, so V would
  // be negative and is clamped to 0.
  CFltFormatConvert::RGBToYUV444Pixel(0, 1023, 1023, &y, &u, &v, 512, 1023);
  EXPECT_EQ((V{y, u, v}), (V{717, 662, 0}));
}

TEST_F(ConvertRoutines, RoutinesRefuseMissingBuffersNarrowImagesAndUnknownDepths) {
  CFltFormatConvert filter(m_scratch);
  CImageLayout2D none(ibpfRaw);
  // This routine answers layouts without a buffer with std::invalid_argument; the 4:1:1 routine
  // below raises EImageProcessing for the same lack. Code that calls the routines directly has to
  // expect both.
  EXPECT_THROW(
      filter.ColorSpaceConversionPacked(none, none, 3, 3, &CFltFormatConvert::RGBToYUV444Pixel, false),
      std::invalid_argument);
  CImageLayout2D empty(ibpfYUV411_UYYVYY_Packed);
  try {
    filter.YUV411_UYYVYY_PackedToMono(empty, *Image(ibpfMono8, 4, 1));
    ADD_FAILURE() << "no buffer accepted";
  } catch (const EImageProcessing& e) {
    EXPECT_EQ(e.message(),
              "'zo::CFltFormatConvert::YUV411_UYYVYY_PackedToMono' raised an internal exception "
              "(additional information: Either source or destination pointer is null)");
  }
  // Three columns hold no whole 4:1:1 group. Through Execute the exception does not reach the
  // caller: it ends as iprFailed and a log entry, where the routine's name and the reason must be
  // found.
  CImageLayout2D* narrow = Filled(ibpfYUV411_UYYVYY_Packed, 3, 2);
  EXPECT_EQ(Run(filter, narrow, ibpfYUV444Packed), iprFailed);
  EXPECT_NE(
      Log().find(
          "'zo::CFltFormatConvert::YUV411PackedToYUV444Packed' raised an internal exception (errorCode: "
          "-2112, additional information: This function needs an input width greater than 3 in order "
          "to work)"),
      std::string::npos)
      << Log();
  EXPECT_EQ(Run(filter, Filled(ibpfYUV422Packed, 1, 2), ibpfYUV444Packed), iprFailed);
  EXPECT_NE(Log().find("This function needs an input width greater than 1 in order to work"),
            std::string::npos);
}

// --- packed 12-bit

TEST_F(ConvertRoutines, PackedTwelveBitLayoutsOfBothVersions) {
  // 0xABC and 0x123 share the middle byte. Version 1 puts the low 8 bits of the first sample in
  // byte 0 (0xBC) and its top nibble A in byte 1; version 2 puts the top 8 bits first (0xAB) and
  // the low nibble C in byte 1. The second sample is laid out alike in both: its low nibble 3 in
  // the high half of byte 1, the rest in byte 2.
  EXPECT_EQ(Convert(ibpfMono12, ibpfMono12Packed_V1, 2, V{0xABC, 0x123}, 3), (V{0xBC, 0x3A, 0x12}));
  EXPECT_EQ(Convert(ibpfMono12, ibpfMono12Packed_V2, 2, V{0xABC, 0x123}, 3), (V{0xAB, 0x3C, 0x12}));
  EXPECT_EQ(Convert(ibpfMono12Packed_V1, ibpfMono12, 2, V{0xBC, 0x3A, 0x12}, 2), (V{0xABC, 0x123}));
  EXPECT_EQ(Convert(ibpfMono12Packed_V2, ibpfMono12, 2, V{0xAB, 0x3C, 0x12}, 2), (V{0xABC, 0x123}));
  EXPECT_EQ(Convert(ibpfMono12Packed_V2, ibpfMono12Packed_V1, 2, V{0xAB, 0x3C, 0x12}, 3),
            (V{0xBC, 0x3A, 0x12}));
}

TEST_F(ConvertRoutines, PackingRunsOnAcrossLinesAndDropsBitsAboveEleven) {
  CImageLayout2D* in = Image(ibpfMono12, 3, 2);
  // The top nibble F of 0xFABC lies above bit 11 and must vanish; left in, it would spill into the
  // neighbour's half of byte 1.
  PutLine(*in, 0, {0xFABC, 0x123, 0x456});
  PutLine(*in, 1, {0x789, 0xDEF, 0x001});
  CImageLayout2D* out = Image(ibpfMono12Packed_V1, 3, 2);
  CFltFormatConvert::PackToMono12Packed_V1(*in, *out, 3, 2);
  // Pixel 3 (first of line 1) starts in the high nibble of byte 4.
  EXPECT_EQ(GetLine(*out, 0, 9), (V{0xBC, 0x3A, 0x12, 0x56, 0x94, 0x78, 0xEF, 0x1D, 0x00}));
  EXPECT_EQ(GuardDamage(*out), 0);
}

TEST_F(ConvertRoutines, PackingOddWidthsAcrossThreadsMatchesTheSerialStream) {
  // Odd width: every other line starts in the middle of a byte triple; lines run on many threads.
  const int w = 33, h = 1500;
  CImageLayout2D* in = Image(ibpfMono12, w, h);
  for (int y = 0; y < h; ++y) {
    V line;
    for (int x = 0; x < w; ++x) line.push_back(unsigned(x * 131 + y * 17) & 0xFFF);
    PutLine(*in, y, line);
  }
  std::vector<std::uint8_t> want((3 * size_t(w) * h + 1) / 2, 0);
  for (int n = 0; n < w * h; ++n) {
    const unsigned s = unsigned((n % w) * 131 + (n / w) * 17) & 0xFFF;
    std::uint8_t* p = want.data() + 3 * (n / 2);
    if (n & 1)
      p[1] = std::uint8_t((p[1] & 0x0F) | ((s & 0xF) << 4)), p[2] = std::uint8_t(s >> 4);
    else
      p[0] = std::uint8_t(s >> 4), p[1] = std::uint8_t((p[1] & 0xF0) | (s & 0xF));
  }
  for (int round = 0; round < 3; ++round) {
    CImageLayout2D* out = Image(ibpfMono12Packed_V2, w, h);
    CFltFormatConvert::PackToMono12Packed_V2(*in, *out, w, h);
    ASSERT_EQ(std::vector<std::uint8_t>(Bytes(*out), Bytes(*out) + want.size()), want);
    EXPECT_EQ(GuardDamage(*out), 0);
    EXPECT_EQ(out->GetPixelFormat(), ibpfMono12Packed_V2);
  }
}

// --- BGR101010Packed_V2

TEST_F(ConvertRoutines, TenBitBGRPutsRedLowAndBlueHigh) {
  // The three bytes are blue 16, green 32 and red 48; each is multiplied by 4 to reach 10 bits, so
  // red arrives as 192 in the lowest bits.
  const V packed = Convert(ibpfRGB888Packed, ibpfBGR101010Packed_V2, 1, V{16, 32, 48}, 4);
  const std::uint32_t word = packed[0] | (packed[1] << 8) | (packed[2] << 16) | (packed[3] << 24);
  EXPECT_EQ(word & 0x3FF, 192u);
  EXPECT_EQ((word >> 10) & 0x3FF, 128u);
  EXPECT_EQ((word >> 20) & 0x3FF, 64u);
  // 255 becomes 1020, or 0x3FC, in all three fields: the word is 0x3FCFF3FC, stored low byte
  // first, with the two top bits clear. Dropping 2 bits on the way back gives 255 again.
  const V grey = Convert(ibpfMono8, ibpfBGR101010Packed_V2, 1, V{255}, 4);
  EXPECT_EQ(grey, (V{0xFC, 0xF3, 0xCF, 0x3F}));
  EXPECT_EQ(Convert(ibpfBGR101010Packed_V2, ibpfRGB888Packed, 1, grey, 3), (V{255, 255, 255}));
  // The second pixel's word is 0x3FF, red alone, and the output line holds blue and green before
  // red, hence 0, 0, 1023.
  EXPECT_EQ(
      Convert(ibpfBGR101010Packed_V2, ibpfRGB101010Packed, 2, V{0xFF, 0xFF, 0xFF, 0x3F, 0xFF, 0x03, 0, 0}, 6),
      (V{1023, 1023, 1023, 0, 0, 1023}));
}

// --- bit depths and mono into YUV

TEST_F(ConvertRoutines, BitDepthShiftsAndTheirLimits) {
  CImageLayout2D* img = Image(ibpfMono12, 2, 1);
  PutLine(*img, 0, {0x123, 0xFFF});
  CFltFormatConvert::Mono16ToMono16(*img, 2, 1, 0, ibpfMono14);
  EXPECT_EQ(img->GetPixelFormat(), ibpfMono14);
  EXPECT_EQ(GetLine(*img, 0, 2), (V{0x123, 0xFFF}));
  // A shift beyond 8 either way is refused before anything is touched: format and samples are
  // checked again after each throw.
  for (int shift : {9, -9}) {
    try {
      CFltFormatConvert::Mono16ToMono16(*img, 2, 1, shift, ibpfMono16);
      ADD_FAILURE() << "shift " << shift << " accepted";
    } catch (const EImageProcessing& e) {
      EXPECT_NE(e.message().find("errorCode: -1"), std::string::npos) << e.message();
      EXPECT_NE(e.message().find("valid range: -8 ... 8"), std::string::npos) << e.message();
    }
    EXPECT_EQ(img->GetPixelFormat(), ibpfMono14);
    EXPECT_EQ(GetLine(*img, 0, 2), (V{0x123, 0xFFF}));
  }
  // 10 to 8 bits shifts right by 2, so 1023 gives 255 and 4 gives 1. 10 to 16 bits shifts left by
  // 6, so full scale ends at 0xFFC0 and not at 0xFFFF.
  EXPECT_EQ(Convert(ibpfMono10, ibpfMono8, 2, V{1023, 4}, 2), (V{255, 1}));
  EXPECT_EQ(Convert(ibpfMono10, ibpfMono16, 2, V{1023, 4}, 2), (V{0xFFC0, 0x100}));

  CImageLayout2D* wide = Image(ibpfMono16, 1, 1);
  CImageLayout2D* narrow = Image(ibpfMono8, 1, 1);
  PutLine(*wide, 0, {300});
  CFltFormatConvert::Mono16ToMono8(*wide, *narrow, 1, 1, 0);
  EXPECT_EQ(GetLine(*narrow, 0, 1), (V{255})) << "saturates";
  EXPECT_EQ(GetLine(*wide, 0, 1), (V{300})) << "the source is left as it was";

  CImageLayout2D* m32 = Image(ibpfMono32, 1, 1);
  Store32(Bytes(*m32), 0x12345);
  CImageLayout2D* m16 = Image(ibpfMono16, 1, 1);
  // Unlike the step to 8 bits, this one keeps the low 16 bits of the shifted value and does not
  // saturate: 0x12345 gives 0x2345, and 0x1234 after a shift by 4.
  CFltFormatConvert::Mono32ToMono16(*m32, *m16, 1, 1, 0);
  EXPECT_EQ(GetLine(*m16, 0, 1), (V{0x2345}));
  CFltFormatConvert::Mono32ToMono16(*m32, *m16, 1, 1, 4);
  EXPECT_EQ(GetLine(*m16, 0, 1), (V{0x1234}));
}

// Outputs of 4 MiB or more are streamed, from the first aligned sample of each line on, where they
// and their source outgrow the last-level cache (the last case, for caches of up to 64 MiB); the
// others stay in plain stores. Lines of every alignment keep the rule's values in both forms, and
// the bytes around them stay untouched.
TEST_F(ConvertRoutines, LargeBitDepthOutputsInLinesOfAnyAlignment) {
  struct Case {
    int width, height;
    unsigned shift;
  };
  const long long cache = std::min<long long>(platform::ipp::LastLevelCacheBytes(), 64LL << 20);
  // Source and output together take 3 bytes a pixel, so this many lines of 2053 pixels just
  // outgrow the cache: for 64 MiB, 67108864 / 6159 = 10896, plus 1. The floor of 1400 lines keeps
  // the 16-bit output above 4 MiB with smaller caches, at 5748400 bytes.
  const int tall = std::max(1400, int(cache / (3LL * 2053)) + 1);
  // The first two cases exceed 4 MiB (4194304 bytes) even in the 8-bit output: 2051 * 2046 =
  // 4196346 and 4099 * 1024 = 4197376.
  for (const Case c : {Case{2051, 2046, 0}, Case{4099, 1024, 8}, Case{2053, tall, 3}}) {
    CImageLayout2D* narrow = Image(ibpfMono8, c.width, c.height);
    CImageLayout2D* wide = Image(ibpfMono16, c.width, c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        Bytes(*narrow)[size_t(y) * size_t(narrow->GetLinePitch(0)) + size_t(x)] = std::uint8_t(x * 7 + y);
    CFltFormatConvert::Mono8ToMono16(*narrow, *wide, c.width, c.height, c.shift);
    EXPECT_EQ(GuardDamage(*wide), 0) << c.width << " x " << c.height;
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
      auto* line = reinterpret_cast<std::uint16_t*>(Bytes(*wide) + size_t(y) * size_t(wide->GetLinePitch(0)));
      for (int x = 0; x < c.width; ++x) {
        wrong += line[x] != std::uint16_t(std::uint8_t(x * 7 + y) << c.shift);
        line[x] = std::uint16_t(x * 13 + y * 5);  // the next conversion's input, above 255 too
      }
    }
    EXPECT_EQ(wrong, 0) << "widened, " << c.width << " x " << c.height;
    CFltFormatConvert::Mono16ToMono8(*wide, *narrow, c.width, c.height, c.shift);
    EXPECT_EQ(GuardDamage(*narrow), 0) << c.width << " x " << c.height;
    // Narrowing shifts first and then saturates: with shift 3, 1000 gives 125, while 2048 gives
    // 256 and is held at 255.
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        wrong += Bytes(*narrow)[size_t(y) * size_t(narrow->GetLinePitch(0)) + size_t(x)] !=
                 std::min(unsigned(std::uint16_t(x * 13 + y * 5)) >> c.shift, 255u);
    EXPECT_EQ(wrong, 0) << "narrowed, " << c.width << " x " << c.height;
  }
}

TEST_F(ConvertRoutines, MonoIntoYUVUsesNeutralChromaOfItsDepth) {
  EXPECT_EQ(Convert(ibpfMono8, ibpfYUV411_UYYVYY_Packed, 4, V{10, 20, 30, 40}, 6),
            (V{128, 10, 20, 128, 30, 40}));
  EXPECT_EQ(Convert(ibpfMono10, ibpfYUV422_10Packed, 2, V{7, 9}, 4), (V{7, 512, 9, 512}));
  EXPECT_EQ(Convert(ibpfMono10, ibpfYUV422_UYVY_10Packed, 2, V{7, 9}, 4), (V{512, 7, 512, 9}));
  CImageLayout2D* in = Image(ibpfMono12, 1, 1);
  PutLine(*in, 0, {100});
  CImageLayout2D* out = Image(ibpfYUV444_10Packed, 1, 1);
  CFltFormatConvert filter(m_scratch);
  // The positions say where in the triple each channel goes. The neutral chroma follows the 12-bit
  // source, 4096 / 2 = 2048, and not the 10-bit format of the output.
  const int positions[3] = {0, 1, 2};
  filter.Mono16ToYUV444Packed(*in, *out, positions, 1, 1);
  EXPECT_EQ(GetLine(*out, 0, 3), (V{100, 2048, 2048}));
}

// --- the filter frame

TEST(FormatConvertFrame, InPlaceRulesFollowTheFormatPair) {
  // The order of samples alone does not settle it: reordering 4:4:4 works in place at 8 bits but
  // needs its own output at 10. A pair whose result is larger, such as packed 12-bit to
  // ibpfMono12, or that gains a fourth plane, needs its own output too.
  struct Case {
    int from, to;
    bool separate;
  } cases[] = {{ibpfYUV422Packed, ibpfYUV422_UYVYPacked, false},
               {ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed, false},
               {ibpfYUV444Packed, ibpfYUV444_UYVPacked, false},
               {ibpfYUV444_10Packed, ibpfYUV444_UYV_10Packed, true},
               {ibpfRGB888Packed, ibpfBGR888Packed, false},
               {ibpfYUV422Planar, ibpfMono8, false},
               {ibpfRGBx888Planar, ibpfRGB888Planar, false},
               {ibpfRGB888Planar, ibpfRGBx888Planar, true},
               {ibpfMono10, ibpfMono16, false},
               {ibpfMono12Packed_V1, ibpfMono12, true},
               {ibpfRGB101010Packed, ibpfRGB161616Packed, false},
               {ibpfBGR101010Packed_V2, ibpfRGB101010Packed, true},
               {ibpfMono8, ibpfMono8, false},
               {ibpfMono8, ibpfRGBx888Packed, true}};
  CImageLayout2D* none[2] = {nullptr, nullptr};
  CFltFormatConvert filter(none);
  for (const Case& c : cases) {
    EXPECT_EQ(CFltFormatConvert::NeedsOutputBuffer(c.from, c.to), c.separate) << c.from << " -> " << c.to;
    filter.SetOutputFormat(c.to);
    filter.m_announcedInputFormat = c.from;
    // Enabling returns the decision for the announced pair, so both formats have to be set before
    // it; disabling returns false whatever the pair.
    EXPECT_EQ(filter.SetEnabled(true), c.separate);
    EXPECT_FALSE(filter.SetEnabled(false));
  }
  EXPECT_EQ(filter.GetName(), "FormatConvert");
  EXPECT_EQ(filter.GetSupportedInputFormats().size(), 27u);
  EXPECT_FALSE(filter.SupportsInputFormat(ibpfMono32));
}

TEST_F(ConvertRoutines, TheArrivingFormatDecidesWhetherToWorkInPlace) {
  CFltFormatConvert filter(m_scratch);
  filter.SetOutputFormat(ibpfYUV422_UYVYPacked);
  filter.m_announcedInputFormat = ibpfYUV422Packed;  // announced: a flip in place
  EXPECT_FALSE(filter.SetEnabled(true));
  CImageLayout2D* rgb = Filled(ibpfRGB888Packed, 6, 2);
  int outcome = -1;
  // Execute is called directly because Run would set the announced format to the real one and so
  // remove the mismatch under test.
  CImageLayout2D* result = filter.Execute(m_driver.get(), nullptr, rgb, outcome);
  ASSERT_EQ(outcome, iprApplied) << Log();
  EXPECT_NE(result, rgb) << "an RGB source needs its own output";
  EXPECT_EQ(result->GetPixelFormat(), ibpfYUV422_UYVYPacked);
  EXPECT_EQ(rgb->GetBuffer()->GetLockCount(), 0);

  filter.SetOutputFormat(ibpfYUV422Packed);
  filter.m_announcedInputFormat = ibpfRGB888Packed;  // announced: a new image
  CImageLayout2D* uyvy = Filled(ibpfYUV422_UYVYPacked, 6, 2);
  const Ideal first = Decode(*uyvy, 1, 1);
  result = filter.Execute(m_driver.get(), nullptr, uyvy, outcome);
  ASSERT_EQ(outcome, iprApplied) << Log();
  EXPECT_EQ(result, uyvy);
  EXPECT_EQ(Decode(*result, 1, 1).c[0], first.c[0]);
}

TEST_F(ConvertRoutines, AFailingConversionHandsTheSourceOnAsItCame) {
  // 4:2:2 needs two columns; the reordering of the source before the failing step is undone.
  struct Case {
    int from, to;
  } cases[] = {{ibpfRGB888Packed, ibpfYUV422Packed},
               {ibpfRGB888Packed, ibpfYUV422Planar},
               {ibpfYUV422_UYVYPacked, ibpfRGB888Packed},
               {ibpfYUV422_UYVY_10Packed, ibpfYUV444Packed},
               {ibpfRGB888Packed, ibpfMono32},
               {ibpfMono8, ibpfYUV444Planar}};
  for (const Case& c : cases) {
    // One column is too narrow for 4:2:2. The pair to ibpfMono32 fails for another reason, as the
    // log text checked after the loop says: there is no such conversion.
    CImageLayout2D* in = Filled(c.from, 1, 3);
    // The snapshot spans the padding too, so the comparison below also catches a restore that puts
    // back the samples but spoils the bytes between lines. Format and pitch are compared on their
    // own, as they live in the layout.
    const auto before = Snapshot(*in);
    const int pitch = in->GetLinePitch(0);
    CFltFormatConvert filter(m_scratch);
    const int outcome = Run(filter, in, c.to);
    const std::string pair = std::string(CImageLayout2D::GetPixelFormatAsString(c.from)) + " -> " +
                             CImageLayout2D::GetPixelFormatAsString(c.to);
    EXPECT_EQ(outcome, iprFailed) << pair;
    EXPECT_EQ(m_last, in) << pair;
    EXPECT_EQ(in->GetPixelFormat(), c.from) << pair;
    EXPECT_EQ(in->GetLinePitch(0), pitch) << pair;
    EXPECT_TRUE(Snapshot(*in) == before) << pair << ": the source was changed";
    // Either no output buffer was ever attached or the locks on it have been given back in spite
    // of the failure.
    EXPECT_TRUE(!filter.GetCurrentOutputLayout()->GetBuffer() ||
                filter.GetCurrentOutputLayout()->GetBuffer()->GetLockCount() == 0)
        << pair << ": the output buffer is released";
  }
  EXPECT_NE(Log().find("Cannot convert 'ibpfRGB888Packed' to 'ibpfMono32' in line"), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("zo::CFltFormatConvert::DoExecute: ERROR!!! internal error: -4002"),
            std::string::npos);
}

// A buffer whose memory cannot be had, failing with an exception outside the zo family.
class RefusingBuffer : public CBuffer {
 public:
  RefusingBuffer() : CBuffer(0, 0) {}
  void* Allocate(size_t, size_t&) override { throw std::runtime_error("no memory for the scratch"); }
  void Free(void*) override {}
  bool IsFromVariableSizePool() const override { return false; }
};

TEST_F(ConvertRoutines, ExceptionsOfAnyKindBecomeTheFailureResult) {
  m_scratch0.AttachBuffer(std::make_unique<RefusingBuffer>());
  CImageLayout2D* in = Filled(ibpfMono8, 5, 2);
  const auto before = Snapshot(*in);
  CFltFormatConvert filter(m_scratch);
  int outcome = -1;
  EXPECT_NO_THROW(outcome = Run(filter, in, ibpfRGB121212Packed));
  EXPECT_EQ(outcome, iprFailed);
  EXPECT_EQ(m_last, in);
  EXPECT_TRUE(Snapshot(*in) == before);
  EXPECT_NE(Log().find("no memory for the scratch"), std::string::npos) << Log();

  // Raised on a worker thread of a parallel region: carried out after the region.
  std::vector<int> done(64, 0);
  EXPECT_THROW(fc::ForLines(4096, 64,
                            [&](int y) {
                              if (y == 37) throw std::out_of_range("line 37");
                              done[size_t(y)] = 1;
                            }),
               std::out_of_range);
  EXPECT_EQ(done[36], 1);
}

TEST_F(ConvertRoutines, TheRequestsOwnBufferReceivesTheResult) {
  m_driver->BuildTemplates();
  auto request = m_driver->AddRequest();
  std::vector<std::uint8_t> memory(4096, 0);
  // The layout is given the vector's own memory, so the 9 result bytes appear in it without a
  // copy; the vector must not be resized while the layout uses it.
  request->GetUserLayout().AttachBuffer(std::make_unique<CUserSuppliedBuffer>(memory.data(), memory.size()));
  CImageLayout2D* in = Image(ibpfMono8, 3, 1);
  PutLine(*in, 0, {1, 2, 3});
  in->SetAttribute(kLayoutAttrOffsetX, 7);
  CFltFormatConvert filter(m_scratch);
  ASSERT_EQ(Run(filter, in, ibpfRGB888Packed, request.get()), iprApplied) << Log();
  EXPECT_EQ(m_last, &request->GetUserLayout());
  EXPECT_TRUE(request->IsUserBufferUsed());
  EXPECT_EQ(V(memory.begin(), memory.begin() + 9), (V{1, 1, 1, 2, 2, 2, 3, 3, 3}));
  int offsetX = 0;
  EXPECT_TRUE(m_last->GetAttribute(kLayoutAttrOffsetX, offsetX));
  EXPECT_EQ(offsetX, 7) << "the output carries the source's attributes";
}

TEST_F(ConvertRoutines, TheSameFormatPassesUntouched) {
  CImageLayout2D* in = Filled(ibpfRGB888Packed, 3, 2);
  in->SetAttribute(kLayoutAttrBayerParity, 2);
  const auto before = Snapshot(*in);
  CFltFormatConvert filter(m_scratch);
  ASSERT_EQ(Run(filter, in, ibpfRGB888Packed), iprApplied);
  EXPECT_EQ(m_last, in);
  EXPECT_EQ(filter.GetCurrentOutputLayout(), in);
  EXPECT_TRUE(Snapshot(*in) == before);
  EXPECT_TRUE(in->HasAttribute(kLayoutAttrBayerParity));
}

// Small images stay on the calling thread (a team costs more than their lines); large ones are
// split over the primitives' team, by ForLines and ForChunks alike. Every line is visited once
// either way.
TEST(ConvertLoops, SmallImagesRunOnTheCallingThread) {
  if (omp_get_max_threads() < 2) ZO_SKIP_MISSING() << "one OpenMP thread (one processor, or OMP_NUM_THREADS=1)";
  struct Case {
    int width, height;
    bool team;
  };
  // The border lies at 512 * 512 = 262144 pixels; 511 * 512 = 261632 still stays on the caller.
  for (const Case c : {Case{320, 240, false}, Case{511, 512, false}, Case{512, 512, true}, Case{2448, 2048, true}}) {
    std::vector<int> visits(size_t(c.height), 0);
    // On a team the caller's first chunk waits for a chunk on another thread, so that a team
    // whose caller would take every chunk alone shows as a time-out.
    const std::thread::id caller = std::this_thread::get_id();
    // Set by the workers and read by the caller, hence atomic. callerWaited is touched by the
    // caller alone and visits has one int per line, so plain types do there.
    std::atomic<bool> elsewhere{false};
    bool callerWaited = false;
    const auto visit = [&](int y) {
      if (std::this_thread::get_id() != caller) {
        elsewhere = true;
      } else if (c.team && !callerWaited) {
        callerWaited = true;
        // The limit turns a team that never starts into a failed expectation instead of an endless
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!elsewhere && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      }
      ++visits[size_t(y)];
    };
    fc::ForLines(c.width, c.height, visit);
    EXPECT_EQ(elsewhere.load(), c.team) << "lines, " << c.width << " x " << c.height;
    elsewhere = false;
    callerWaited = false;
    fc::ForChunks("loops", "chunk", c.width, c.height, [&](int first, int lines) {
      for (int y = first; y < first + lines; ++y) visit(y);
      return platform::ipp::StsNoErr;
    });
    EXPECT_EQ(elsewhere.load(), c.team) << "chunks, " << c.width << " x " << c.height;
    // One visit comes from each of the two loops; a count of 1 or 3 would mean a line was lost or
    // done twice.
    for (int y = 0; y < c.height; ++y)
      ASSERT_EQ(visits[size_t(y)], 2) << c.width << " x " << c.height << ", line " << y;
  }
}

// A failing chunk raises its status after every chunk has run; an exception in a chunk leaves
// ForChunks too.
TEST(ConvertLoops, AFailedOrThrowingChunkIsRaised) {
  std::atomic<int> lines{0};
  EXPECT_THROW(fc::ForChunks("loops", "chunk", 2448, 2048,
                             [&](int first, int count) {
                               lines += count;
                               return first == 0 ? platform::ipp::StsNoErr : platform::ipp::StsSizeErr;
                             }),
               EImageProcessing);
  EXPECT_EQ(lines.load(), 2048);
  EXPECT_THROW(fc::ForChunks("loops", "chunk", 2448, 2048,
                             [&](int first, int count) {
                               if (first <= 1000 && 1000 < first + count) throw std::out_of_range("line 1000");
                               return platform::ipp::StsNoErr;
                             }),
               std::out_of_range);
}

}  // namespace
}  // namespace zo::test
