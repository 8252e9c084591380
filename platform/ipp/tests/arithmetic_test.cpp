// Constant arithmetic with scaling, shifts, thresholds and the mean: exact results.
#include "platform/ipp/arithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "test_image.h"

namespace platform::ipp {
namespace {

using test::Image;

// Has to match the function that a case's run calls; nothing else ties the two together.
enum class Op { Add, Sub, Mul };

// Reference: the exact value, divided by 2^scale, rounded half to even, saturated.
long long reference(Op op, long long x, long long v, int scale, long long maxValue) {
  // Sub is cut off at zero before scaling, as the sample types are unsigned. Products need 64
  // bits: 65535 * 65535 = 4294836225 is beyond a signed 32-bit integer.
  const long long raw = op == Op::Add ? x + v : op == Op::Sub ? std::max(x - v, 0LL) : x * v;
  // ldexp changes the exponent alone, so a half stays a half: 3 * 24 at scale 4 gives 72 / 16 =
  // 4.5. A negative scale multiplies, so -1 doubles the value.
  const double scaled = std::ldexp(static_cast<double>(raw), -scale);
  // nearbyint follows the current rounding mode, by default nearest with ties to even, which takes
  // 4.5 to 4; std::round would give 5.
  const long long r = static_cast<long long>(std::nearbyint(scaled));
  return std::min(std::max(r, 0LL), maxValue);
}

// One row of a table for runConstCases. values needs an entry for each of the first `mapped`
// samples; where mapped is below channels, as in the AC4 rows, the remaining sample has no
// constant and must come back unchanged.
template <class T>
struct ConstCase {
  const char* name;
  Op op;
  int channels;  // samples per pixel
  int mapped;    // samples changed per pixel
  std::vector<T> values;
  int scale;
  std::function<Status(const T*, T*, int, Size, int)> run;
};

template <class T>
void runConstCases(const std::vector<ConstCase<T>>& cases) {
  const long long maxValue = sizeof(T) == 1 ? 255 : 65535;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image<T> img(5, 3, c.channels);
    img.fill(static_cast<unsigned>(c.scale + 20));
    img.at(0, 0, 0) = static_cast<T>(maxValue);  // saturation at the top
    img.at(1, 0, 0) = 0;
    const auto before = img;
    // A fatal assertion returns from this helper alone: the rest of the table is skipped while the
    // calling test goes on.
    ASSERT_EQ(StsNoErr, c.run(c.values.data(), img.data(), img.step(), img.size(), c.scale));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        for (int k = 0; k < c.channels; ++k) {
          // The test on k comes first so that values[k] isn't read for an unmapped sample, for
          // which the vector has no element.
          const long long want = k < c.mapped ? reference(c.op, before.at(x, y, k), c.values[k],
                                                          c.scale, maxValue)
                                              : before.at(x, y, k);
          ASSERT_EQ(want, img.at(x, y, k)) << x << "," << y << " sample " << k;
        }
    EXPECT_TRUE(img.guardsIntact());
  }
}

TEST(IppArithmetic, EightBitConstantsScaleRoundHalfToEvenAndSaturate) {
  using T = std::uint8_t;
  // Single-channel functions take the constant by value, so a lambda unpacks v[0]; the
  // multi-channel ones take a pointer and fit run directly. In AddC C3, 255 + 255 at scale 1 is
  // exactly 255, so saturating before scaling would show.
  runConstCases<T>({
      {"AddC C1", Op::Add, 1, 1, {40}, 0,
       [](const T* v, T* p, int s, Size r, int sf) { return AddC_8u_C1IRSfs(v[0], p, s, r, sf); }},
      {"AddC C1 scale 1", Op::Add, 1, 1, {3}, 1,
       [](const T* v, T* p, int s, Size r, int sf) { return AddC_8u_C1IRSfs(v[0], p, s, r, sf); }},
      {"SubC C1", Op::Sub, 1, 1, {100}, 0,
       [](const T* v, T* p, int s, Size r, int sf) { return SubC_8u_C1IRSfs(v[0], p, s, r, sf); }},
      {"MulC C1 scale 4", Op::Mul, 1, 1, {24}, 4,
       [](const T* v, T* p, int s, Size r, int sf) { return MulC_8u_C1IRSfs(v[0], p, s, r, sf); }},
      {"MulC C1 scale 3", Op::Mul, 1, 1, {5}, 3,
       [](const T* v, T* p, int s, Size r, int sf) { return MulC_8u_C1IRSfs(v[0], p, s, r, sf); }},
      {"MulC C1 negative scale", Op::Mul, 1, 1, {1}, -1,
       [](const T* v, T* p, int s, Size r, int sf) { return MulC_8u_C1IRSfs(v[0], p, s, r, sf); }},
      {"AddC C4", Op::Add, 4, 4, {1, 50, 0, 200}, 0, AddC_8u_C4IRSfs},
      {"SubC C4", Op::Sub, 4, 4, {1, 50, 0, 200}, 0, SubC_8u_C4IRSfs},
      {"AddC C3", Op::Add, 3, 3, {9, 0, 255}, 1, AddC_8u_C3IRSfs},
      {"MulC C3", Op::Mul, 3, 3, {16, 20, 33}, 4, MulC_8u_C3IRSfs},
      {"MulC AC4", Op::Mul, 4, 3, {16, 20, 33}, 4, MulC_8u_AC4IRSfs},
      {"SubC AC4", Op::Sub, 4, 3, {7, 8, 9}, 0, SubC_8u_AC4IRSfs},
      {"MulC C4", Op::Mul, 4, 4, {17, 15, 16, 40}, 4, MulC_8u_C4IRSfs},
  });
}

TEST(IppArithmetic, SixteenBitConstantsScaleRoundHalfToEvenAndSaturate) {
  using T = std::uint16_t;
  // The factor 65535 at scale 16 needs the full product: for the sample 65535 it is 4294836225,
  // which divided by 65536 rounds to 65534.
  runConstCases<T>({
      {"AddC C1", Op::Add, 1, 1, {4000}, 0,
       [](const T* v, T* p, int s, Size r, int sf) { return AddC_16u_C1IRSfs(v[0], p, s, r, sf); }},
      {"SubC C1", Op::Sub, 1, 1, {30000}, 0,
       [](const T* v, T* p, int s, Size r, int sf) { return SubC_16u_C1IRSfs(v[0], p, s, r, sf); }},
      {"MulC C1 scale 4", Op::Mul, 1, 1, {21}, 4,
       [](const T* v, T* p, int s, Size r, int sf) { return MulC_16u_C1IRSfs(v[0], p, s, r, sf); }},
      {"MulC C1 large", Op::Mul, 1, 1, {65535}, 16,
       [](const T* v, T* p, int s, Size r, int sf) { return MulC_16u_C1IRSfs(v[0], p, s, r, sf); }},
      {"AddC C3", Op::Add, 3, 3, {1, 2, 60000}, 0, AddC_16u_C3IRSfs},
      {"SubC C3", Op::Sub, 3, 3, {1, 2, 60000}, 0, SubC_16u_C3IRSfs},
      {"MulC C3", Op::Mul, 3, 3, {16, 24, 9}, 4, MulC_16u_C3IRSfs},
      {"AddC C4", Op::Add, 4, 4, {0, 10, 20, 30}, 1, AddC_16u_C4IRSfs},
      {"SubC C4", Op::Sub, 4, 4, {0, 10, 20, 30}, 0, SubC_16u_C4IRSfs},
      {"MulC C4", Op::Mul, 4, 4, {16, 32, 8, 17}, 4, MulC_16u_C4IRSfs},
  });
}

// Literal results check the rounding without reference(). Truncation would give 1 for the first
// pixel and 7 for the last, and rounding halves up would give 5 for the middle one.
TEST(IppArithmetic, HalfwayProductsRoundToEven) {
  // 8-bit gain 1.5 (24 / 16): 1 -> 1.5 -> 2, 3 -> 4.5 -> 4, 5 -> 7.5 -> 8.
  Image<std::uint8_t> img(3, 1, 1);
  img.at(0, 0) = 1;
  img.at(1, 0) = 3;
  img.at(2, 0) = 5;
  ASSERT_EQ(StsNoErr, MulC_8u_C1IRSfs(24, img.data(), img.step(), {3, 1}, 4));
  EXPECT_EQ(2, img.at(0, 0));
  EXPECT_EQ(4, img.at(1, 0));
  EXPECT_EQ(8, img.at(2, 0));
}

TEST(IppArithmetic, ShiftsAndThresholds) {
  Image<std::uint16_t> img(5, 2, 1);
  // The comparison after the left shift is made in int, so samples have to stay below 4096: 4095
  // << 4 = 65520 fits 16 bits, 4096 << 4 = 65536 doesn't.
  img.fill(30, 4096);
  const auto before = img;
  ASSERT_EQ(StsNoErr, LShiftC_16u_C1IR(4, img.data(), img.step(), {5, 2}));
  for (int x = 0; x < 5; ++x) ASSERT_EQ(before.at(x, 1) << 4, img.at(x, 1));
  ASSERT_EQ(StsNoErr, RShiftC_16u_C1IR(6, img.data(), img.step(), {5, 2}));
  for (int x = 0; x < 5; ++x) ASSERT_EQ((before.at(x, 1) << 4) >> 6, img.at(x, 1));
  ASSERT_EQ(StsNoErr, LShiftC_16u_C1IR(0, img.data(), img.step(), {5, 2}));
  ASSERT_EQ(StsNoErr, RShiftC_16u_C1IR(16, img.data(), img.step(), {5, 2}));
  for (int x = 0; x < 5; ++x) ASSERT_EQ(0, img.at(x, 0));
  EXPECT_TRUE(img.guardsIntact());

  Image<std::uint16_t> rgb(5, 2, 3);
  rgb.fill(31);
  const auto rgbBefore = rgb;
  const std::uint16_t limits[3] = {1023, 4095, 65535};
  ASSERT_EQ(StsNoErr, Threshold_GT_16u_C3IR(rgb.data(), rgb.step(), {5, 2}, limits));
  Image<std::uint8_t> mono(5, 2, 1);
  mono.fill(32);
  const auto monoBefore = mono;
  ASSERT_EQ(StsNoErr, Threshold_GT_8u_C1IR(mono.data(), mono.step(), {5, 2}, 100));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) {
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(std::min(rgbBefore.at(x, y, c), limits[c]), rgb.at(x, y, c));
      ASSERT_EQ(std::min<int>(monoBefore.at(x, y), 100), mono.at(x, y));
    }
}

TEST(IppArithmetic, MeanOfRegionIgnoresPadding) {
  Image<std::uint8_t> a(5, 3, 1);
  Image<std::uint16_t> b(5, 3, 1);
  double sumA = 0, sumB = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      // The largest values, 4 * 50 + 2 = 202 and 4 * 16000 + 2 = 64002, fit their types. The means
      // are 1515 / 15 = 101 and 480015 / 15 = 32001.
      a.at(x, y) = static_cast<std::uint8_t>(x * 50 + y);
      b.at(x, y) = static_cast<std::uint16_t>(x * 16000 + y);
      sumA += a.at(x, y);
      sumB += b.at(x, y);
    }
  double mean = 0;
  ASSERT_EQ(StsNoErr, Mean_8u_C1R(a.data(), a.step(), {5, 3}, &mean));
  EXPECT_DOUBLE_EQ(sumA / 15, mean);
  ASSERT_EQ(StsNoErr, Mean_16u_C1R(b.data(), b.step(), {5, 3}, &mean));
  EXPECT_DOUBLE_EQ(sumB / 15, mean);
  EXPECT_EQ(StsNullPtrErr, Mean_8u_C1R(a.data(), a.step(), {5, 3}, nullptr));
  EXPECT_EQ(StsSizeErr, Mean_8u_C1R(a.data(), a.step(), {0, 3}, &mean));
  EXPECT_EQ(StsNullPtrErr, AddC_8u_C3IRSfs(nullptr, a.data(), a.step(), {1, 1}, 0));
  const std::uint16_t ones[3] = {1, 1, 1};
  // Five pixels of three 16-bit samples take 30 bytes, more than the step of 8. b has one channel,
  // so the call has to be refused before it touches the pixels.
  EXPECT_EQ(StsStepErr, MulC_16u_C3IRSfs(ones, b.data(), 8, {5, 3}, 0));
}

}  // namespace
}  // namespace platform::ipp
