// Mirror filter: whole-pixel, per-plane and per-channel flips against a sample model, and the Bayer parity.
#include "filters/flt_mirror.h"

#include <functional>

#include "geometry_test_support.h"

namespace zo::test {
namespace {

// One channel of an image: sample x of line y starts at line + offset(x); `bytes` per sample.
struct Channel {
  // Maps a sample index to its byte position in the line. Chroma samples that are shared by
  // several pixels thus get an index of their own.
  std::function<size_t(int)> offset;
  // Counts samples of this channel, not pixels: a packed 4:2:2 line of 7 pixels has 3 U samples.
  int width;
  int bytes;
  // Bit 1 (value 2) flips left to right and bit 0 (value 1) flips top to bottom, so 3 turns the
  // channel by 180 degrees and 0 leaves it.
  int mode;
  size_t base = 0;  // plane start
  int pitch = 0;
};

// The channels of format as the filter flips them with modes (uniform: one mode for all).
std::vector<Channel> ChannelsOf(const CImageLayout2D& l, const int modes[3], bool uniform) {
  const int f = l.GetPixelFormat(), w = l.GetWidth(), pitch = l.GetLinePitch(0);
  std::vector<Channel> ch;
  // Builds one channel per interleaved sample. modeIndex tells which of the three modes applies to
  // the sample at that position; -1 gives mode 0, so the sample stays where it is. The lambdas
  // capture by value because the channels outlive this call.
  auto packed = [&](int pixelBytes, int es, std::vector<int> modeIndex) {
    for (size_t k = 0; k < modeIndex.size(); ++k)
      ch.push_back({[=](int x) { return size_t(x) * pixelBytes + k * es; }, w, es,
                    modeIndex[k] < 0 ? 0 : modes[modeIndex[k]], 0, pitch});
  };
  switch (f) {
    case ibpfMono8: packed(1, 1, {0}); break;
    case ibpfMono16: packed(2, 2, {0}); break;
    // The first byte takes modes[2] and the last takes modes[0], so the mode order is the reverse
    // of the byte order. The same holds for the 12-bit and the four-byte format.
    case ibpfRGB888Packed: packed(3, 1, {2, 1, 0}); break;
    case ibpfYUV444_UYVPacked: packed(3, 1, {1, 0, 2}); break;
    case ibpfRGB121212Packed: packed(6, 2, {2, 1, 0}); break;
    case ibpfRGBx888Packed: packed(4, 1, {2, 1, 0, -1}); break;
    // Each plane brings its own start and pitch. The chroma planes of 4:2:2 are half as wide,
    // rounded down: 3 samples for a width of 7.
    case ibpfRGB888Planar: case ibpfYUV422Planar:
      for (int c = 0; c < 3; ++c)
        ch.push_back({[](int x) { return size_t(x); }, (f == ibpfYUV422Planar && c) ? w / 2 : w, 1, modes[c],
                      size_t(l.GetChannelOffset(c)), l.GetLinePitch(c)});
      break;
    case ibpfYUV422Packed: case ibpfYUV422_10Packed: case ibpfYUV422_UYVYPacked: {
      const int es = f == ibpfYUV422_10Packed ? 2 : 1;
      const bool uFirst = f == ibpfYUV422_UYVYPacked;
      // Byte order Y U Y V puts Y at 0, U at 1 and V at 3; U Y V Y puts Y at 1, U at 0 and V at 2.
      // Luma repeats every two samples and chroma every four, which gives the factors 2 and 4
      // below.
      const int y = uFirst ? 1 : 0, u = uFirst ? 0 : 1, v = uFirst ? 2 : 3;
      // The whole-pixel path moves macro-pixels: a trailing half macro-pixel stays.
      ch.push_back({[=](int x) { return size_t(2 * x + y) * es; }, uniform ? w / 2 * 2 : w, es, modes[0], 0, pitch});
      ch.push_back({[=](int x) { return size_t(4 * x + u) * es; }, w / 2, es, modes[1], 0, pitch});
      ch.push_back({[=](int x) { return size_t(4 * x + v) * es; }, w / 2, es, modes[2], 0, pitch});
      break;
    }
    case ibpfYUV411_UYYVYY_Packed:
      // Four pixels share a group of six samples U Y Y V Y Y, so luma sits at 1, 2, 4 and 5. Pixel
      // 5 is the second of group 1 and lies at byte 6 + 2 = 8.
      ch.push_back({[](int x) {
        static const int kAt[4] = {1, 2, 4, 5};
        return size_t(6 * (x / 4) + kAt[x % 4]);
      }, w, 1, modes[0], 0, pitch});
      ch.push_back({[](int x) { return size_t(6 * x); }, w / 4, 1, modes[1], 0, pitch});
      ch.push_back({[](int x) { return size_t(6 * x + 3); }, w / 4, 1, modes[2], 0, pitch});
      break;
  }
  return ch;
}

// Expected pixels of a flip of `before` into a copy of it.
std::vector<std::uint8_t> Reference(const CImageLayout2D& l, const std::vector<std::uint8_t>& before,
                                    const int modes[3], bool uniform, int outPitch) {
  // Starting from a copy means that bytes no channel covers, such as line padding or a trailing
  // half macro-pixel, are expected to keep their content.
  std::vector<std::uint8_t> out = before;
  const int h = l.GetHeight();
  for (const Channel& c : ChannelsOf(l, modes, uniform)) {
    int m = c.mode;
    if (c.width < 2 || (uniform && l.GetPixelFormat() != ibpfYUV411_UYYVYY_Packed && c.width < 2)) m &= ~2;
    if (h < 2) m &= ~1;
    const int inPitch = c.pitch;
    // A zero outPitch means the flip is in place and both sides share the pitch. The 4:1:1 output
    // is a separate layout whose lines may be spaced differently.
    const int dstPitch = outPitch ? outPitch : inPitch;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < c.width; ++x) {
        // With 7 samples, target 1 takes source 5, and the middle sample 3 maps to itself. Lines
        // work the same way: in 5 lines, target 0 takes source 4.
        const int sx = (m & 2) ? c.width - 1 - x : x, sy = (m & 1) ? h - 1 - y : y;
        // The source is the untouched copy, not the output, so a sample that has already been
        // written cannot be read back as input.
        std::memcpy(&out[c.base + size_t(dstPitch) * y + c.offset(x)], &before[c.base + size_t(inPitch) * sy + c.offset(sx)],
                    c.bytes);
      }
  }
  return out;
}

struct Case {
  int format;
  int width;
  int height;
  int modes[3];
};

class MirrorTest : public ::testing::TestWithParam<Case> {};

// Runs one flip and compares the result byte for byte with the model, including what must not
// change. It also checks whether the result is in place and that buffers are unlocked and not
// overrun.
TEST_P(MirrorTest, FlipsEveryChannelByItsMode) {
  const Case& k = GetParam();
  GeometryDriver driver;
  // Work layout handed to the filter for flipping channels separately. It has to outlive the
  // filter, which gets its address.
  CImageLayout2D plane(ibpfMono8);
  CFltMirror filter(&plane);
  filter.SetEnabled(true);
  filter.SetMirrorModes(k.modes);
  const bool planar = CImageLayout2D::IsPlanarFormat(k.format);
  // Packed images get 4 extra bytes of padding so that writes beyond the line end show up; planar
  // images are made without it.
  TestImage in(driver, k.format, k.width, k.height, planar ? 0 : 4);
  const bool uniform = k.modes[0] == k.modes[1] && k.modes[1] == k.modes[2];
  const bool mono = k.format == ibpfMono8 || k.format == ibpfMono16;
  int modes[3] = {k.modes[0], k.modes[1], k.modes[2]};
  // A mono image has one channel, so the first mode decides and the others are ignored. The case
  // {3, 0, 2} is therefore expected to act like {3, 3, 3}.
  if (mono) modes[1] = modes[2] = modes[0];
  int outcome = -1;
  CImageLayout2D* out = filter.Execute(&driver, nullptr, in.get(), outcome);
  ASSERT_EQ(outcome, kApplied);
  EXPECT_EQ(plane.GetBuffer() ? plane.GetBuffer()->GetLockCount() : 0, 0) << "the plane buffer is released";
  const bool yuv411 = k.format == ibpfYUV411_UYYVYY_Packed;
  // The 4:1:1 format is written to a separate output, even with mode 0; the other formats are
  // flipped in place and return the input layout.
  EXPECT_EQ(out == in.get(), !yuv411);
  // The uniform flag matters for packed 4:2:2, where it shortens the luma channel to whole
  // macro-pixels. For the other formats the model gives the same result either way.
  std::vector<std::uint8_t> expected =
      Reference(*in, in.original(), modes, uniform || mono || planar, yuv411 ? out->GetLinePitch(0) : 0);
  // In place, the whole buffer is compared, padding included. For 4:1:1 the comparison covers the
  // output's own data size, and the expectation is cut to the same length.
  const size_t compare = yuv411 ? out->GetDataSize() : in.original().size();
  if (yuv411) expected.resize(compare);
  ASSERT_EQ(std::vector<std::uint8_t>(Bytes(*out), Bytes(*out) + compare), expected);
  if (!yuv411) {
    EXPECT_TRUE(in.PaddingIntact());
  }
  EXPECT_TRUE(GuardIntact(*out));
}

// Odd widths show the middle sample and the trailing half macro-pixel, while the single column and
// single line show flips that have nothing to swap. Mixed modes use the per-channel path, equal
// ones the whole-pixel path.
INSTANTIATE_TEST_SUITE_P(
    Formats, MirrorTest,
    ::testing::Values(Case{ibpfMono8, 7, 5, {1, 1, 1}}, Case{ibpfMono8, 7, 5, {3, 0, 2}}, Case{ibpfMono8, 1, 4, {3, 3, 3}},
                      Case{ibpfMono16, 7, 5, {2, 2, 2}}, Case{ibpfRGB888Packed, 7, 5, {3, 3, 3}},
                      Case{ibpfRGB888Packed, 7, 5, {0, 0, 2}}, Case{ibpfRGB888Packed, 7, 1, {1, 2, 3}},
                      Case{ibpfYUV444_UYVPacked, 5, 3, {2, 1, 0}}, Case{ibpfRGB121212Packed, 7, 5, {1, 1, 1}},
                      Case{ibpfRGB121212Packed, 7, 5, {2, 0, 3}}, Case{ibpfRGBx888Packed, 7, 5, {2, 2, 2}},
                      Case{ibpfRGBx888Packed, 7, 5, {1, 2, 0}}, Case{ibpfRGB888Planar, 7, 5, {1, 2, 3}},
                      Case{ibpfYUV422Planar, 7, 5, {2, 2, 1}}, Case{ibpfYUV422Packed, 7, 5, {2, 2, 2}},
                      Case{ibpfYUV422Packed, 7, 5, {3, 3, 3}}, Case{ibpfYUV422Packed, 7, 5, {2, 1, 0}},
                      Case{ibpfYUV422_UYVYPacked, 6, 3, {2, 2, 2}}, Case{ibpfYUV422_UYVYPacked, 6, 3, {0, 2, 1}},
                      Case{ibpfYUV422_10Packed, 7, 3, {3, 3, 3}}, Case{ibpfYUV422_10Packed, 7, 3, {1, 0, 2}},
                      Case{ibpfYUV411_UYYVYY_Packed, 8, 5, {2, 2, 2}}, Case{ibpfYUV411_UYYVYY_Packed, 8, 5, {3, 3, 3}},
                      Case{ibpfYUV411_UYYVYY_Packed, 8, 5, {0, 0, 0}}));

// The 4:1:1 flip as a model: whole groups U Y0 Y1 V Y2 Y3 are reordered, the bytes of a trailing
// partial group and the bytes behind the last line are carried over as they are.
std::vector<std::uint8_t> Reference411(const CImageLayout2D& in, const std::vector<std::uint8_t>& before,
                                       const CImageLayout2D& out, int mode) {
  // A line holds 12 bits per pixel: 7 pixels take 10 bytes, one whole group of 6 and 4 trailing
  // bytes.
  const int w = in.GetWidth(), h = in.GetHeight(), bytes = w * 3 / 2, groups = w / 4;
  const size_t inPitch = in.GetLinePitch(0), outPitch = out.GetLinePitch(0);
  const bool leftRight = (mode & 2) && w >= 2, topDown = (mode & 1) && h >= 2;
  // Bytes between the line content and the output pitch are not filled below, so zero is what the
  // comparison expects there.
  std::vector<std::uint8_t> expected(out.GetDataSize(), 0);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = &before[inPitch * (topDown ? h - 1 - y : y)];
    std::uint8_t* d = &expected[outPitch * y];
    // The line is copied whole first and the groups are then overwritten. This keeps the trailing
    // partial group in place without a case of its own.
    std::memcpy(d, s, size_t(bytes));
    // Group g takes its bytes from the opposite group. U and V keep their places within the group,
    // and the luma bytes swap as 1 with 5 and 2 with 4, because 6 - k mirrors them.
    for (int g = 0; leftRight && g < groups; ++g)
      for (int k = 0; k < 6; ++k) d[6 * g + k] = s[6 * (groups - 1 - g) + (k == 0 || k == 3 ? k : 6 - k)];
  }
  // The two data sizes can differ, so the copy stops at the end of the shorter one.
  for (size_t i = outPitch * h, j = inPitch * h; i < expected.size() && j < before.size(); ++i, ++j)
    expected[i] = before[j];
  return expected;
}

// Every size of a 4:1:1 image, whole groups or not, is written completely and only inside its buffer.
TEST(Mirror, YUV411OddSizesAreWrittenWholeAndInsideTheBuffer) {
  GeometryDriver driver;
  CImageLayout2D plane(ibpfMono8);
  for (int pad : {0, 2})
    for (int mode = 0; mode < 4; ++mode)
      for (int w = 1; w <= 13; ++w)
        for (int h = 1; h <= 5; ++h) {
          // A new filter per size starts without the output layout of the previous size, so a
          // buffer that is too small cannot be hidden by an earlier, larger one.
          CFltMirror filter(&plane);
          filter.SetEnabled(true);
          const int32_t modes[3] = {mode, mode, mode};
          filter.SetMirrorModes(modes);
          TestImage in(driver, ibpfYUV411_UYYVYY_Packed, w, h, pad);
          int outcome = -1;
          CImageLayout2D* out = filter.Execute(&driver, nullptr, in.get(), outcome);
          ASSERT_EQ(outcome, kApplied) << w << "x" << h << " mode " << mode;
          ASSERT_NE(out, in.get());
          // The guard comes before the comparison, so a write past the end is reported as such and
          // not as a content difference.
          ASSERT_TRUE(GuardIntact(*out)) << w << "x" << h << " mode " << mode << " pad " << pad;
          ASSERT_EQ(std::vector<std::uint8_t>(Bytes(*out), Bytes(*out) + out->GetDataSize()),
                    Reference411(*in, in.original(), *out, mode))
              << w << "x" << h << " mode " << mode << " pad " << pad;
        }
}

TEST(Mirror, BayerParityFollowsTheFlip) {
  struct ParityCase {
    int width, height, mode, before, after;
  };
  // A flip changes the parity when the flipped size is even, because the first line or column then
  // comes from one of the other kind. Left to right toggles bit 0 and top to bottom bit 1: on 4x4,
  // mode 3 turns 1 into 2. With odd sizes the parity stays. The values -1 and 9 both end as -1.
  const ParityCase cases[] = {{4, 4, 1, 0, 2}, {4, 5, 1, 0, 0}, {4, 4, 3, 1, 2}, {4, 4, 2, 2, 3},
                              {5, 4, 2, 2, 2}, {4, 4, 1, -1, -1}, {4, 4, 3, 9, -1}};
  GeometryDriver driver;
  CImageLayout2D plane(ibpfMono8);
  for (const ParityCase& c : cases) {
    CFltMirror filter(&plane);
    filter.SetEnabled(true);
    const int32_t modes[3] = {c.mode, c.mode, c.mode};
    filter.SetMirrorModes(modes);
    TestImage in(driver, ibpfMono8, c.width, c.height);
    in->SetAttribute(kLayoutAttrBayerParity, c.before);
    int outcome = -1;
    // The returned layout is not needed: Mono8 is flipped in place, so the new parity is found on
    // the input.
    filter.Execute(&driver, nullptr, in.get(), outcome);
    int32_t parity = 0;
    EXPECT_TRUE(in->GetAttribute(kLayoutAttrBayerParity, parity));
    EXPECT_EQ(parity, c.after) << c.width << "x" << c.height << " mode " << c.mode;
  }
  CFltMirror filter(&plane);
  filter.SetEnabled(true);
  const int32_t modes[3] = {3, 3, 3};
  filter.SetMirrorModes(modes);
  TestImage plain(driver, ibpfMono8, 4, 4);
  int outcome = -1;
  filter.Execute(&driver, nullptr, plain.get(), outcome);
  // An image without the attribute must not gain one from the flip, since other code can test for
  // its presence.
  EXPECT_FALSE(plain->HasAttribute(kLayoutAttrBayerParity));
}

TEST(Mirror, RefusedCasesFailWithTheInputPassedOn) {
  GeometryDriver driver;
  // Construction without a plane layout is allowed. The failure comes at execution, when three
  // different modes call for the per-channel path.
  CFltMirror noPlane(nullptr);
  noPlane.SetEnabled(true);
  const int32_t differing[3] = {1, 0, 2};
  noPlane.SetMirrorModes(differing);
  TestImage rgb(driver, ibpfRGB888Packed, 4, 4);
  int outcome = -1;
  EXPECT_EQ(noPlane.Execute(&driver, nullptr, rgb.get(), outcome), rgb.get());
  EXPECT_EQ(outcome, kFailed) << "no plane layout for the per-channel path";

  CImageLayout2D plane(ibpfMono8);
  CFltMirror filter(&plane);
  filter.SetEnabled(true);
  filter.SetMirrorModes(differing);
  TestImage yuv411(driver, ibpfYUV411_UYYVYY_Packed, 8, 2);
  EXPECT_EQ(filter.Execute(&driver, nullptr, yuv411.get(), outcome), yuv411.get());
  EXPECT_EQ(outcome, kFailed) << "per-channel 4:1:1 is not available";
  // The input keeps its one lock because it is passed on as the result; releasing it here would
  // leave the next user with an unlocked buffer.
  EXPECT_EQ(yuv411->GetBuffer()->GetLockCount(), 1);
  // The refusal may come before an output buffer exists, so a missing buffer is accepted as well
  // as an unlocked one.
  const CBuffer* output = filter.GetCurrentOutputLayout()->GetBuffer();
  EXPECT_TRUE(!output || output->GetLockCount() == 0) << "nothing installed stays locked";
}

}  // namespace
}  // namespace zo::test
