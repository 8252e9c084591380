// Mirroring about each axis, for every sample layout, against a reference.
#include "platform/ipp/geometry.h"

#include <gtest/gtest.h>

#include <functional>

#include "test_image.h"

namespace platform::ipp {
namespace {

using test::Image;

// Flips images in place about each axis and compares every sample with the one at the mirrored
// position in a snapshot. Each row of a table gives a sample layout and the number of leading
// channels that move; one loop runs all rows over all axes and sizes. Channels past that number
// must stay where they were, which is how the AC4 form is checked.
template <class T>
struct MirrorCase {
  const char* name;
  int channels, mapped;
  std::function<Status(T*, int, Size, Axis)> fn;
};

// The default sizes cover an odd middle line and column, even sides, and a single column or row,
// where a flip about one of the axes changes nothing.
template <class T>
void runMirrors(const std::vector<MirrorCase<T>>& cases,
                const std::vector<Size>& sizes = {{5, 3}, {4, 4}, {1, 2}, {3, 1}}) {
  for (const auto& c : cases)
    for (Axis axis : {AxsHorizontal, AxsVertical, AxsBoth})
      for (Size size : sizes) {
        SCOPED_TRACE(testing::Message() << c.name << " axis " << axis << " " << size.width << "x"
                                        << size.height);
        Image<T> img(size.width, size.height, c.channels);
        img.fill(40);
        const auto before = img;
        ASSERT_EQ(StsNoErr, c.fn(img.data(), img.step(), size, axis));
        for (int y = 0; y < size.height; ++y)
          for (int x = 0; x < size.width; ++x) {
            // A flip about the horizontal axis keeps x and turns the lines over. For both axes on
            // a 5 by 3 image, (0, 0) comes from (4, 2) and the centre (2, 1) from itself.
            const int sx = axis == AxsHorizontal ? x : size.width - 1 - x;
            const int sy = axis == AxsVertical ? y : size.height - 1 - y;
            for (int k = 0; k < c.channels; ++k) {
              const T want = k < c.mapped ? before.at(sx, sy, k) : before.at(x, y, k);
              ASSERT_EQ(want, img.at(x, y, k)) << x << "," << y << " sample " << k;
            }
          }
        EXPECT_TRUE(img.guardsIntact());
      }
}

TEST(IppMirror, EightBitLayoutsFlipAboutEachAxis) {
  runMirrors<std::uint8_t>({{"C1", 1, 1, Mirror_8u_C1IR},
                            {"C3", 3, 3, Mirror_8u_C3IR},
                            {"C4", 4, 4, Mirror_8u_C4IR},
                            {"AC4 keeps the fourth byte", 4, 3, Mirror_8u_AC4IR}});
}

TEST(IppMirror, SixteenBitLayoutsFlipAboutEachAxis) {
  runMirrors<std::uint16_t>({{"C1", 1, 1, Mirror_16u_C1IR},
                             {"C3", 3, 3, Mirror_16u_C3IR},
                             {"C4", 4, 4, Mirror_16u_C4IR}});
}

// Lines of several whole 48-byte blocks plus a remainder, with an odd middle line.
TEST(IppMirror, WideLinesFlipLikeNarrowOnes) {
  // 97 three-byte pixels make 291 bytes, six blocks of 48 and 3 over; 64 make 192, exactly four.
  const std::vector<Size> wide = {{97, 5}, {64, 2}, {33, 3}};
  runMirrors<std::uint8_t>({{"C1", 1, 1, Mirror_8u_C1IR},
                            {"C3", 3, 3, Mirror_8u_C3IR},
                            {"C4", 4, 4, Mirror_8u_C4IR}},
                           wide);
  runMirrors<std::uint16_t>({{"C1", 1, 1, Mirror_16u_C1IR},
                             {"C3", 3, 3, Mirror_16u_C3IR},
                             {"C4", 4, 4, Mirror_16u_C4IR}},
                            wide);
}

TEST(IppMirror, RefusesUnknownAxis) {
  Image<std::uint8_t> img(3, 3, 1);
  EXPECT_EQ(StsBadArgErr, Mirror_8u_C1IR(img.data(), img.step(), {3, 3}, static_cast<Axis>(3)));
  // The step of 8 covers a line of three 16-bit samples, 6 bytes, so the pointer is the only thing
  // wrong.
  EXPECT_EQ(StsNullPtrErr, Mirror_16u_C1IR(nullptr, 8, {3, 3}, AxsBoth));
}

}  // namespace
}  // namespace platform::ipp
