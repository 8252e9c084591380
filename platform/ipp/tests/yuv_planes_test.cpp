// The 16-byte vector forms of the plane-wise YUV formulas against the per-pixel rule, on every
// input triple, and on run lengths that leave a tail for the plain loop.
#include "yuv_planes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ipp/color.h"
#include "platform/ipp/color_order.h"
#include "platform/ipp/cpu.h"
#include "skip_policy.h"
#include "yuv422_encode.h"
#include "yuv_math.h"

namespace platform::ipp::detail {
namespace {

using PlanesFn = bool (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                          std::uint8_t*, std::uint8_t*, int);

// out[c][x] of the rule for inputs (a, b, x), x < 256, in the order the planes are given.
void RuleOf(bool toYuv, int a, int b, std::uint8_t (&out)[3][256]) {
  for (int x = 0; x < 256; ++x) {
    std::uint8_t rgb[3];
    if (toYuv) {
      const Yuv yuv = rgbToYuv(float(a), float(b), float(x));
      rgb[0] = to8u(yuv.y), rgb[1] = to8u(yuv.u), rgb[2] = to8u(yuv.v);
    } else {
      yuvToRgb(float(a), float(b), float(x), rgb);
    }
    for (int c = 0; c < 3; ++c) out[c][x] = rgb[c];
  }
}

void ExpectEveryTripleMatches(PlanesFn fn, bool toYuv, const char* name) {
  std::uint8_t p0[256], p1[256], p2[256], expected[3][256], got[3][256];
  for (int x = 0; x < 256; ++x) p2[x] = std::uint8_t(x);
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      for (int x = 0; x < 256; ++x) p0[x] = std::uint8_t(a), p1[x] = std::uint8_t(b);
      if (!fn(p0, p1, p2, got[0], got[1], got[2], 256)) ZO_SKIP_MISSING() << "processor has no SSE4.1";
      RuleOf(toYuv, a, b, expected);
      for (int c = 0; c < 3; ++c)
        for (int x = 0; x < 256; ++x)
          ASSERT_EQ(got[c][x], expected[c][x])
              << name << " (" << a << ", " << b << ", " << x << ") channel " << c;
    }
}

TEST(IppYuvPlanes, SixteenByteFormsMatchTheRuleOnEveryTriple) {
  ExpectEveryTripleMatches(rgbToYuvPlanes16, true, "RGB to YUV");
  ExpectEveryTripleMatches(yuvToRgbPlanes16, false, "YUV to RGB");
}

// Runs of any length: the vector blocks, then the plain loop for the rest; nothing past n.
TEST(IppYuvPlanes, SixteenByteFormsWriteExactlyTheRun) {
  for (int n : {1, 15, 16, 17, 31, 33, 100}) {
    std::vector<std::uint8_t> in(3 * 128);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::uint8_t(i * 37 + 11);
    for (bool toYuv : {true, false}) {
      std::vector<std::uint8_t> out(3 * 128, 0x5A);
      const PlanesFn fn = toYuv ? rgbToYuvPlanes16 : yuvToRgbPlanes16;
      if (!fn(&in[0], &in[128], &in[256], &out[0], &out[128], &out[256], n))
        ZO_SKIP_MISSING() << "processor has no SSE4.1";
      for (int x = 0; x < 128; ++x) {
        std::uint8_t rule[3];
        if (toYuv) {
          const Yuv yuv =
              rgbToYuv(float(in[size_t(x)]), float(in[size_t(128 + x)]), float(in[size_t(256 + x)]));
          rule[0] = to8u(yuv.y), rule[1] = to8u(yuv.u), rule[2] = to8u(yuv.v);
        } else {
          yuvToRgb(float(in[size_t(x)]), float(in[size_t(128 + x)]), float(in[size_t(256 + x)]), rule);
        }
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(out[size_t(128 * c + x)], x < n ? rule[c] : 0x5A)
              << "n " << n << " x " << x << " channel " << c;
      }
    }
  }
}

}  // namespace
}  // namespace platform::ipp::detail

namespace platform::ipp {
namespace {

// The 16-byte 4:2:2 encoder in every channel order against the rule (U and V: the rounded mean
// of a pair's); it encodes whole groups of eight and writes nothing past them.
TEST(IppYuvPacked, FourTwoTwoEncoderMatchesTheRule) {
  if ((GetCpuFeatures() & CpuSSE41) == 0) ZO_SKIP_MISSING() << "processor has no SSE4.1";
  const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int width : {1, 7, 8, 9, 16, 23, 301}) {
    std::vector<std::uint8_t> s(std::size_t(3 * width));
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::uint8_t(i * 89 + i / 5);
    for (std::size_t i = 0; i + 2 < s.size(); i += 15) s[i] = 255, s[i + 1] = 0;  // chroma at its limits
    for (const auto& order : orders) {
      std::vector<std::uint8_t> d(std::size_t(2 * width), 0x5A);
      const int done = detail::encodePacked422Sse41(s.data(), width, order, d.data());
      ASSERT_EQ(done, width / 8 * 8);
      for (int k = 0; k < done / 2; ++k) {
        detail::Yuv t[2];
        for (int j = 0; j < 2; ++j) {
          const std::uint8_t* p = &s[std::size_t(3 * (2 * k + j))];
          t[j] = detail::rgbToYuv(float(p[order[0]]), float(p[order[1]]), float(p[order[2]]));
        }
        const std::uint8_t expected[4] = {detail::to8u(t[0].y), detail::to8u(0.5f * (t[0].u + t[1].u)),
                                          detail::to8u(t[1].y), detail::to8u(0.5f * (t[0].v + t[1].v))};
        for (int i = 0; i < 4; ++i)
          ASSERT_EQ(d[std::size_t(4 * k + i)], expected[i])
              << "width " << width << " pair " << k << " byte " << i;
      }
      for (std::size_t i = std::size_t(2 * done); i < d.size(); ++i) ASSERT_EQ(d[i], 0x5A) << "written past";
    }
  }
}

// Packed pixels in every source and destination channel order against the per-pixel rule, on
// lines of vector blocks and a tail, into a second image and in place.
TEST(IppYuvPacked, EveryChannelOrderMatchesTheRule) {
  const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const int w = 53, h = 3, step = 3 * w + 5;
  std::vector<std::uint8_t> src(std::size_t(step) * h);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t(i * 101 + i / 7);
  for (bool toYuv : {true, false})
    for (const auto& so : orders)
      for (const auto& dOrder : orders) {
        std::vector<std::uint8_t> dst(src.size(), 0x5A), inPlace = src;
        auto run = [&](const std::uint8_t* s, std::uint8_t* d) {
          return toYuv ? RGBToYUV_8u_C3R(s, step, d, step, {w, h}, so, dOrder)
                       : YUVToRGB_8u_C3R(s, step, d, step, {w, h}, so, dOrder);
        };
        ASSERT_EQ(run(src.data(), dst.data()), StsNoErr);
        ASSERT_EQ(run(inPlace.data(), inPlace.data()), StsNoErr);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &src[std::size_t(y * step + 3 * x)];
            std::uint8_t rule[3];
            if (toYuv) {
              const detail::Yuv yuv = detail::rgbToYuv(float(p[so[0]]), float(p[so[1]]), float(p[so[2]]));
              rule[0] = detail::to8u(yuv.y), rule[1] = detail::to8u(yuv.u), rule[2] = detail::to8u(yuv.v);
            } else {
              detail::yuvToRgb(float(p[so[0]]), float(p[so[1]]), float(p[so[2]]), rule);
            }
            for (int c = 0; c < 3; ++c) {
              const std::size_t at = std::size_t(y * step + 3 * x + c);
              ASSERT_EQ(dst[at], rule[dOrder[c]])
                  << (toYuv ? "to YUV" : "to RGB") << " x " << x << " c " << c;
              ASSERT_EQ(inPlace[at], rule[dOrder[c]]) << "in place, x " << x << " c " << c;
            }
          }
        for (int y = 0; y < h; ++y)
          for (int i = 3 * w; i < step; ++i)
            ASSERT_EQ(dst[std::size_t(y * step + i)], 0x5A) << "padding written";
      }
}

// The three-operand form of the 16-byte 4:2:2 encoder gives the legacy form's bytes (the same
// operations), in every channel order, and also stops after the last whole group of eight.
TEST(IppYuvPacked, FourTwoTwoEncoderFormsAgree) {
  const std::uint64_t avx = CpuAVX | CpuAVXbyOS;
  if ((GetCpuFeatures() & avx) != avx || (GetCpuFeatures() & CpuSSE41) == 0)
    ZO_SKIP_MISSING() << "processor has no AVX";
  const int orders[3][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
  for (int width : {7, 8, 15, 64, 2448}) {
    std::vector<std::uint8_t> s(std::size_t(3 * width));
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::uint8_t(i * 131 + i / 7);
    for (const auto& order : orders) {
      std::vector<std::uint8_t> legacy(std::size_t(2 * width), 0x5A), vex(legacy);
      const int done = detail::encodePacked422Sse41(s.data(), width, order, legacy.data());
      ASSERT_EQ(detail::encodePacked422Avx128(s.data(), width, order, vex.data()), done) << "width " << width;
      ASSERT_EQ(vex, legacy) << "width " << width << ", order " << order[0] << order[1] << order[2];
    }
  }
}

}  // namespace
}  // namespace platform::ipp
