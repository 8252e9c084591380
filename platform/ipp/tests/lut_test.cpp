// Look-up tables: nearest, linear and cubic mappings, channel forms and refusals.
#include "platform/ipp/lut.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/ipp/cpu.h"
#include "test_image.h"

namespace platform::ipp {
namespace {

using test::Image;

// Builds look-up table specs, applies them in place and compares each sample with a listed value,
// a formula or the same table applied to one sample at a time. A spec is made in a fixed order:
// ask for its size, allocate that much, initialise it from levels and values, then apply it. The
// smart pointer releases it with Free, the counterpart of the Malloc that supplied it. The line
// tests use odd widths and padded lines to cover whole words, leftovers and the bytes between
// lines.
struct SpecDeleter {
  void operator()(LUTSpec* p) const { Free(p); }
};
using SpecPtr = std::unique_ptr<LUTSpec, SpecDeleter>;

// One table for every channel; the spec is ready for the apply call.
SpecPtr makeSpec(InterpolationType type, DataType data, Channels channels,
                 const std::vector<std::int32_t>& levels, const std::vector<std::int32_t>& values,
                 Status* status = nullptr) {
  // Count and pointers are repeated for three channels, so the same helper serves the one-channel,
  // three-channel and AC4 forms.
  const int n = static_cast<int>(levels.size());
  const int nLevels[3] = {n, n, n};
  int size = 0;
  // Only the counts are looked at here, not the levels themselves, so a table with bad levels
  // still gets a size and is turned down later by the init call. The 4 by 4 size is no limit on
  // use: the tests apply such specs to lines of 4096 samples.
  EXPECT_EQ(StsNoErr, LUT_GetSize(type, data, channels, {4, 4}, nLevels, &size));
  SpecPtr spec(reinterpret_cast<LUTSpec*>(Malloc(size)));
  const std::int32_t* v[3] = {values.data(), values.data(), values.data()};
  const std::int32_t* l[3] = {levels.data(), levels.data(), levels.data()};
  const Status s = data == Data8u ? LUT_Init_8u(type, channels, {4, 4}, v, l, nLevels, spec.get())
                                  : LUT_Init_16u(type, channels, {4, 4}, v, l, nLevels, spec.get());
  // A caller that passes status judges the outcome itself, which lets a test hand in a table that
  // must be refused. The spec is returned even then and is still freed.
  if (status != nullptr)
    *status = s;
  else
    EXPECT_EQ(StsNoErr, s);
  return spec;
}

struct MapCase {
  const char* name;
  InterpolationType type;
  std::vector<std::int32_t> levels, values;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> samples;  // in -> out
};

// Nearest takes the value of the highest level not above the input: 999 lies between 100 and 1000
// and gives 20. Inputs below the first level stay as they are, and those from the last level on
// take the last value. Linear works between two levels: 150 gives 1000 - 500 * 50 / 100 = 750.
// Results are rounded, so 1/3 becomes 0 and 2/3 becomes 1, and then limited to 0 to 65535.
TEST(IppLut, SixteenBitMappingsFollowTheInterpolationType) {
  // The quadratic's values are x * x / 10, so a cubic through them must return that curve between
  // the levels too: 12 gives 14.4, stored as 14; 15 gives 22.5, stored as 23; and 33 gives 108.9,
  // stored as 109. The straight line is 2 * x, so 27 gives 54.
  const std::vector<MapCase> cases = {
      {"nearest",
       InterNearest,
       {10, 100, 1000, 4096},
       {10, 20, 30, 40},
       {{5, 5}, {10, 10}, {50, 10}, {100, 20}, {999, 20}, {4095, 30}, {4096, 40}, {60000, 40}}},
      {"linear",
       InterLinear,
       {0, 100, 200},
       {0, 1000, 500},
       {{0, 0}, {25, 250}, {50, 500}, {150, 750}, {200, 500}, {300, 500}}},
      {"linear rounds to nearest", InterLinear, {0, 3}, {0, 1}, {{1, 0}, {2, 1}, {3, 1}}},
      {"linear saturates", InterLinear, {0, 10}, {-100, 70000}, {{0, 0}, {10, 65535}}},
      {"cubic reproduces a quadratic",
       InterCubic,
       {0, 10, 20, 30, 40},
       {0, 10, 40, 90, 160},
       {{12, 14}, {15, 23}, {33, 109}, {40, 160}, {2, 0}}},
      {"cubic on a straight line", InterCubic, {0, 10, 20, 30}, {0, 20, 40, 60}, {{15, 30}, {27, 54}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto spec = makeSpec(c.type, Data16u, C1, c.levels, c.values);
    const int n = static_cast<int>(c.samples.size());
    Image<std::uint16_t> img(n, 1, 1);
    for (int i = 0; i < n; ++i) img.at(i, 0) = c.samples[i].first;
    // The mapping overwrites the image, so the inputs are taken from the case again when results
    // are compared.
    ASSERT_EQ(StsNoErr, LUT_16u_C1IR(img.data(), img.step(), {n, 1}, spec.get()));
    for (int i = 0; i < n; ++i) EXPECT_EQ(c.samples[i].second, img.at(i, 0)) << c.samples[i].first;
    EXPECT_TRUE(img.guardsIntact());
  }
}

// With a level at every integer, an input picks the entry of the same index: 1000 gives 4095 -
// 1000 = 3095.
TEST(IppLut, IdentityLevelsSelectTheValueEntry) {
  std::vector<std::int32_t> levels(4097), values(4096);
  for (int i = 0; i <= 4096; ++i) levels[i] = i;
  for (int i = 0; i < 4096; ++i) values[i] = 4095 - i;
  // Drops level 4096, so 4095 is now the last level and must still yield its own value, 0.
  levels.resize(4096);  // as many levels as values
  const auto spec = makeSpec(InterNearest, Data16u, C1, levels, values);
  Image<std::uint16_t> ramp(4096, 1, 1);
  for (int i = 0; i < 4096; ++i) ramp.at(i, 0) = static_cast<std::uint16_t>(i);
  ASSERT_EQ(StsNoErr, LUT_16u_C1IR(ramp.data(), ramp.step(), {4096, 1}, spec.get()));
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(4095 - i, ramp.at(i, 0));
}

TEST(IppLut, ChannelFormsMapTheirColourSamplesOnly) {
  std::vector<std::int32_t> levels(256), values(256);
  for (int i = 0; i < 256; ++i) {
    levels[i] = i;
    values[i] = 255 - i;
  }
  Image<std::uint8_t> mono(5, 3, 1), c3(5, 3, 3), ac4(5, 3, 4);
  mono.fill(90);
  c3.fill(91);
  ac4.fill(92);
  const auto m0 = mono, c0 = c3, a0 = ac4;
  // The unnamed spec lives until the end of the full expression that holds the call, so the raw
  // pointer stays valid while the samples are mapped.
  ASSERT_EQ(StsNoErr, LUT_8u_C1IR(mono.data(), mono.step(), {5, 3},
                                  makeSpec(InterNearest, Data8u, C1, levels, values).get()));
  ASSERT_EQ(StsNoErr, LUT_8u_C3IR(c3.data(), c3.step(), {5, 3},
                                  makeSpec(InterNearest, Data8u, C3, levels, values).get()));
  // Levels lie one apart, so every 8-bit input falls on a level and linear gives the same entries
  // as nearest. The fourth sample is not mapped and is compared with the snapshot.
  ASSERT_EQ(StsNoErr, LUT_8u_AC4IR(ac4.data(), ac4.step(), {5, 3},
                                   makeSpec(InterLinear, Data8u, AC4, levels, values).get()));
  Image<std::uint16_t> w(5, 3, 3);
  w.fill(93, 256);
  const auto w0 = w;
  ASSERT_EQ(StsNoErr, LUT_16u_C3IR(w.data(), w.step(), {5, 3},
                                   makeSpec(InterNearest, Data16u, C3, levels, values).get()));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      ASSERT_EQ(255 - m0.at(x, y), mono.at(x, y));
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(255 - c0.at(x, y, c), c3.at(x, y, c));
        ASSERT_EQ(255 - a0.at(x, y, c), ac4.at(x, y, c));
        ASSERT_EQ(w0.at(x, y, c) == 255 ? 0 : 255 - w0.at(x, y, c), w.at(x, y, c));
      }
      ASSERT_EQ(a0.at(x, y, 3), ac4.at(x, y, 3));
    }
  EXPECT_TRUE(mono.guardsIntact() && c3.guardsIntact() && ac4.guardsIntact() && w.guardsIntact());
}

// A line goes through the byte tables eight samples at a time; each sample must come out as the
// same table maps it alone, on widths around the word size and with padded lines.
TEST(IppLut, EightBitLinesMatchSampleBySampleMapping) {
  // Uneven levels with rising and falling values make the table far from an identity: 100 gives
  // 190 - 150 * 20 / 120 = 165.
  const SpecPtr spec = makeSpec(InterLinear, Data8u, C1, {0, 17, 80, 200, 255}, {255, 3, 190, 40, 128});
  for (int width : {1, 7, 8, 9, 15, 16, 17, 31, 33, 301}) {
    // Five spare bytes end each line. They are filled like the samples, and comparing the whole
    // vectors shows that they were left alone.
    const int step = width + 5;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(step) * 3);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
    auto expected = image;
    // The reference is built with 1 by 1 images, which never hold a full word of eight samples.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(StsNoErr, LUT_8u_C1IR(&expected[static_cast<std::size_t>(y * step + x)], 1, {1, 1}, spec.get()));
    ASSERT_EQ(StsNoErr, LUT_8u_C1IR(image.data(), step, {width, 3}, spec.get()));
    ASSERT_EQ(expected, image) << "width " << width;
  }
}

// Three-channel lines go eight pixels per three words, or as one run of samples when the
// channels share a table; both must map each sample through its own channel's table, and leave
// the line padding alone.
TEST(IppLut, ThreeChannelLinesMatchPixelByPixelMapping) {
  const std::int32_t levels[5] = {0, 17, 80, 200, 255};
  const std::int32_t red[5] = {255, 3, 190, 40, 128}, green[5] = {0, 200, 10, 250, 5},
                     blue[5] = {30, 30, 220, 0, 255};
  // Each channel has its own values, so a sample sent through a neighbour's table comes out wrong.
  // The shared set passes one array three times and takes the other route.
  const int nLevels[3] = {5, 5, 5};
  const std::int32_t* l[3] = {levels, levels, levels};
  const std::int32_t* distinct[3] = {red, green, blue};
  const std::int32_t* shared[3] = {green, green, green};
  for (const auto* values : {distinct, shared}) {
    int size = 0;
    ASSERT_EQ(StsNoErr, LUT_GetSize(InterLinear, Data8u, C3, {4, 4}, nLevels, &size));
    SpecPtr spec(reinterpret_cast<LUTSpec*>(Malloc(size)));
    ASSERT_EQ(StsNoErr, LUT_Init_8u(InterLinear, C3, {4, 4}, values, l, nLevels, spec.get()));
    // Eight pixels are 24 bytes, or three words of eight. 8 and 16 fill whole groups, 7 stays
    // below one, and 301 is 37 groups and 5 pixels over.
    for (int width : {1, 7, 8, 9, 16, 17, 33, 301}) {
      const int step = 3 * width + 5;
      std::vector<std::uint8_t> image(static_cast<std::size_t>(step) * 3);
      for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
      auto expected = image;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(StsNoErr,
                    LUT_8u_C3IR(&expected[static_cast<std::size_t>(y * step + 3 * x)], 3, {1, 1}, spec.get()));
      ASSERT_EQ(StsNoErr, LUT_8u_C3IR(image.data(), step, {width, 3}, spec.get()));
      // Compares the pointer arrays' addresses to say which of the two sets was in use.
      ASSERT_EQ(expected, image) << "width " << width << (values == shared ? ", shared table" : "");
    }
  }
}

TEST(IppLut, RefusesBadTablesAndMismatchedSpecs) {
  Status s = StsNoErr;
  // The levels fall from 5 to 3, but they must rise. Asking for the status keeps the helper from
  // reporting the refusal as a failure.
  makeSpec(InterLinear, Data16u, C1, {0, 5, 3}, {1, 2, 3}, &s);
  EXPECT_EQ(StsLUTNofLevelsErr, s);
  int size = 0;
  // A single level bounds no interval, so two is the smallest count used for the other size
  // queries.
  const int one[1] = {1};
  EXPECT_EQ(StsLUTNofLevelsErr, LUT_GetSize(InterLinear, Data16u, C1, {4, 4}, one, &size));
  const int two[1] = {2};
  EXPECT_EQ(StsInterpolationErr,
            LUT_GetSize(static_cast<InterpolationType>(3), Data16u, C1, {4, 4}, two, &size));
  EXPECT_EQ(StsBadArgErr,
            LUT_GetSize(InterLinear, Data16u, static_cast<Channels>(2), {4, 4}, two, &size));
  EXPECT_EQ(StsSizeErr, LUT_GetSize(InterLinear, Data16u, C1, {0, 4}, two, &size));
  // The spec remembers the data type and channel form it was made for: the three-channel and the
  // 8-bit call below both turn it down, although pointers and sizes are in order.
  const auto spec = makeSpec(InterNearest, Data16u, C1, {0, 10}, {1, 2});
  Image<std::uint16_t> img(3, 1, 3);
  EXPECT_EQ(StsBadArgErr, LUT_16u_C3IR(img.data(), img.step(), {3, 1}, spec.get()));
  Image<std::uint8_t> b(3, 1, 1);
  EXPECT_EQ(StsBadArgErr, LUT_8u_C1IR(b.data(), b.step(), {3, 1}, spec.get()));
  EXPECT_EQ(StsNullPtrErr, LUT_16u_C1IR(img.data(), img.step(), {3, 1}, nullptr));
}

}  // namespace
}  // namespace platform::ipp
