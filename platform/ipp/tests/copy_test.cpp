// Copies, fills, conversions and channel swaps: exact results, padding untouched.
#include "platform/ipp/copy.h"

#include <gtest/gtest.h>

#include "test_image.h"

namespace platform::ipp {
namespace {

using test::Image;

// Runs the copies, fills, conversions and channel swaps on small and wide test images and compares
// the result sample by sample with a value worked out from the source or from a snapshot taken
// before the call. The one-pointer channel copies share a signature, so they run as table rows
// through a single loop; the plane, fill, conversion and swap tests build their own images. Calls
// made in place need the snapshot first, because they overwrite their own source. The guard checks
// at the end cover what the sample loops do not read.
template <class T>
using CopyFn = Status (*)(const T*, int, T*, int, Size);

// Copies n channels from channel srcOff of an S-channel image into channel dstOff of a D-channel
// image; every other destination sample keeps its value.
template <class T>
struct ChannelCopyCase {
  // Goes into the trace, so a failure in the shared loop names the row that caused it.
  const char* name;
  CopyFn<T> fn;
  // Offsets count samples, since they are added to a T pointer. srcOff + n must stay within
  // srcChannels and dstOff + n within dstChannels, or the copy and the check would run into the
  // next pixel.
  int srcChannels, dstChannels, n, srcOff, dstOff;
};

// Source and destination are filled with different arguments, because a copied sample can be told
// from an untouched one only where the two images differ.
template <class T>
void runChannelCopies(const std::vector<ChannelCopyCase<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image<T> src(5, 3, c.srcChannels);
    Image<T> dst(5, 3, c.dstChannels);
    src.fill(1);
    dst.fill(2);
    // Taken after the fill and before the call, so it holds what the channels outside the copy
    // must still show.
    const Image<T> before = dst;
    // Moving the start pointer selects the channel; the copy then steps whole pixels from there. A
    // failed ASSERT leaves this function, so the remaining rows of the table do not run.
    ASSERT_EQ(StsNoErr, c.fn(src.data() + c.srcOff, src.step(), dst.data() + c.dstOff, dst.step(),
                             src.size()));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        for (int k = 0; k < c.dstChannels; ++k) {
          // Position of channel k within the copied run. For C1C3R with dstOff 2 and n 1, k = 0
          // and 1 give -2 and -1 and must keep their old value, while k = 2 gives 0 and must equal
          // source channel 0.
          const int from = k - c.dstOff;
          const T want = from >= 0 && from < c.n ? src.at(x, y, c.srcOff + from) : before.at(x, y, k);
          ASSERT_EQ(want, dst.at(x, y, k)) << x << "," << y << " channel " << k;
        }
    // The loop above reads only the 5 by 3 pixels, so a write past the end of a line shows up here
    // and not there.
    EXPECT_TRUE(dst.guardsIntact());
  }
}

// The rows that pick one channel of several use the last one, which puts the final access on the
// last sample of the line. C3AC4R copies 3 of 4 channels: k = 3 is not below n, so the fourth
// sample has to survive.
TEST(IppCopy, ChannelCopies8uMoveExactlyTheirChannels) {
  runChannelCopies<std::uint8_t>({
      {"C1R", Copy_8u_C1R, 1, 1, 1, 0, 0},
      {"C1C3R", Copy_8u_C1C3R, 1, 3, 1, 0, 2},
      {"C1C4R", Copy_8u_C1C4R, 1, 4, 1, 0, 3},
      {"C2C1R", Copy_8u_C2C1R, 2, 1, 1, 1, 0},
      {"C3C1R", Copy_8u_C3C1R, 3, 1, 1, 2, 0},
      {"C4C1R", Copy_8u_C4C1R, 4, 1, 1, 3, 0},
      {"AC4C3R", Copy_8u_AC4C3R, 4, 3, 3, 0, 0},
      {"C3AC4R", Copy_8u_C3AC4R, 3, 4, 3, 0, 0},
  });
}

// Most of these offsets lie inside the pixel, so samples on both sides of the written one must
// survive: C1C4R writes channel 2 and leaves 0, 1 and 3.
TEST(IppCopy, ChannelCopies16uMoveExactlyTheirChannels) {
  runChannelCopies<std::uint16_t>({
      {"C1R", Copy_16u_C1R, 1, 1, 1, 0, 0},
      {"C1C3R", Copy_16u_C1C3R, 1, 3, 1, 0, 1},
      {"C1C4R", Copy_16u_C1C4R, 1, 4, 1, 0, 2},
      {"C2C1R", Copy_16u_C2C1R, 2, 1, 1, 1, 0},
      {"C3C1R", Copy_16u_C3C1R, 3, 1, 1, 1, 0},
      {"C4C1R", Copy_16u_C4C1R, 4, 1, 1, 2, 0},
  });
}

// The same four planes serve both unpacking calls and then feed the packing calls, so the order of
// the steps matters.
TEST(IppCopy, PackedToPlanesAndBack) {
  Image<std::uint8_t> packed(7, 3, 4);
  packed.fill(3);
  std::vector<Image<std::uint8_t>> planes(4, Image<std::uint8_t>(7, 3, 1));
  std::uint8_t* dst[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
  // One step is passed for all the planes, which works because they have the same size and layout.
  ASSERT_EQ(StsNoErr, Copy_8u_C4P4R(packed.data(), packed.step(), dst, planes[0].step(), {7, 3}));
  Image<std::uint8_t> packed3(7, 3, 3);
  packed3.fill(4);
  // Overwrites planes 0 to 2 with new data. The pointer array still has a fourth entry, but a
  // three-plane copy must leave that plane as the call before wrote it.
  ASSERT_EQ(StsNoErr, Copy_8u_C3P3R(packed3.data(), packed3.step(), dst, planes[0].step(), {7, 3}));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(packed3.at(x, y, c), planes[c].at(x, y));
      // Plane 3 still comes from the four-channel image, while planes 0 to 2 now hold the
      // three-channel one.
      ASSERT_EQ(packed.at(x, y, 3), planes[3].at(x, y));
    }
  for (auto& p : planes) EXPECT_TRUE(p.guardsIntact());

  // Back, with plane 0 repeated as the fourth channel.
  const std::uint8_t* src4[4] = {planes[2].data(), planes[1].data(), planes[0].data(),
                                 planes[2].data()};
  Image<std::uint8_t> out4(7, 3, 4);
  ASSERT_EQ(StsNoErr, Copy_8u_P4C4R(src4, planes[0].step(), out4.data(), out4.step(), {7, 3}));
  Image<std::uint8_t> out3(7, 3, 3);
  ASSERT_EQ(StsNoErr, Copy_8u_P3C3R(src4, planes[0].step(), out3.data(), out3.step(), {7, 3}));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x)
      for (int c = 0; c < 3; ++c) {
        // The planes go in as 2, 1, 0, 2, so channel c holds plane 2 - c: channel 0 is channel 2
        // of packed3, and channel 3 repeats that same plane.
        ASSERT_EQ(packed3.at(x, y, 2 - c), out4.at(x, y, c));
        ASSERT_EQ(packed3.at(x, y, 2 - c), out3.at(x, y, c));
        ASSERT_EQ(packed3.at(x, y, 2), out4.at(x, y, 3));
      }
  EXPECT_TRUE(out4.guardsIntact());
  EXPECT_TRUE(out3.guardsIntact());
}

// 37 pixels: two 16-pixel shuffle blocks and a scalar tail; one grey plane fills all three.
TEST(IppCopy, WidePlanesInterleaveIntoPixels) {
  std::vector<Image<std::uint8_t>> planes(3, Image<std::uint8_t>(37, 2, 1));
  for (int c = 0; c < 3; ++c) planes[c].fill(20 + c);
  const std::uint8_t* distinct[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  // The same pointer three times: the planes may alias each other, as they are only read.
  const std::uint8_t* grey[3] = {planes[1].data(), planes[1].data(), planes[1].data()};
  for (const auto* src : {distinct, grey}) {
    Image<std::uint8_t> out(37, 2, 3);
    ASSERT_EQ(StsNoErr, Copy_8u_P3C3R(src, planes[0].step(), out.data(), out.step(), {37, 2}));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 37; ++x)
        for (int c = 0; c < 3; ++c) {
          // Compares the addresses of the pointer arrays, not their contents. On the second pass
          // src is grey and every channel must come from plane 1.
          const int plane = src == grey ? 1 : c;
          ASSERT_EQ(planes[plane].at(x, y), out.at(x, y, c)) << x << "," << y << " " << c;
        }
    EXPECT_TRUE(out.guardsIntact());
  }
}

// The planes are written through dst and read back through src, which points at the same memory,
// so the packed image returns only if both calls agree on the plane order.
TEST(IppCopy, SixteenBitPlanesRoundTrip) {
  Image<std::uint16_t> packed(5, 2, 3);
  packed.fill(5);
  std::vector<Image<std::uint16_t>> planes(3, Image<std::uint16_t>(5, 2, 1));
  std::uint16_t* dst[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  ASSERT_EQ(StsNoErr, Copy_16u_C3P3R(packed.data(), packed.step(), dst, planes[0].step(), {5, 2}));
  const std::uint16_t* src[3] = {dst[0], dst[1], dst[2]};
  Image<std::uint16_t> back(5, 2, 3);
  ASSERT_EQ(StsNoErr, Copy_16u_P3C3R(src, planes[0].step(), back.data(), back.step(), {5, 2}));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(packed.at(x, y, c), back.at(x, y, c));
  EXPECT_TRUE(back.guardsIntact());
}

TEST(IppCopy, SetFillsOnlyItsChannel) {
  Image<std::uint8_t> mono(5, 3, 1);
  // The image needs no fill first, because the call has to write every one of its samples.
  ASSERT_EQ(StsNoErr, Set_8u_C1R(128, mono.data(), mono.step(), {5, 3}));
  Image<std::uint8_t> rgb(5, 3, 3);
  rgb.fill(6);
  const auto before = rgb;
  // Starting one sample into the pixel makes channel 1 the target; channels 0 and 2 are compared
  // with the snapshot.
  ASSERT_EQ(StsNoErr, Set_8u_C3CR(7, rgb.data() + 1, rgb.step(), {5, 3}));
  Image<std::uint16_t> rgb16(5, 3, 3);
  rgb16.fill(7);
  const auto before16 = rgb16;
  // 512 does not fit in a byte: cut to 8 bits it would be 0, so the check also shows that the full
  // 16-bit value is stored.
  ASSERT_EQ(StsNoErr, Set_16u_C3CR(512, rgb16.data() + 2, rgb16.step(), {5, 3}));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      ASSERT_EQ(128, mono.at(x, y));
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(c == 1 ? 7 : before.at(x, y, c), rgb.at(x, y, c));
        ASSERT_EQ(c == 2 ? 512 : before16.at(x, y, c), rgb16.at(x, y, c));
      }
    }
  EXPECT_TRUE(mono.guardsIntact() && rgb.guardsIntact() && rgb16.guardsIntact());
}

TEST(IppConvert, WidensAndSaturatesWhenNarrowing) {
  Image<std::uint8_t> a(5, 2, 1);
  a.fill(8);
  Image<std::uint16_t> wide(5, 2, 1);
  ASSERT_EQ(StsNoErr, Convert_8u16u_C1R(a.data(), a.step(), wide.data(), wide.step(), {5, 2}));
  // Looks at the second line, which is right only if both steps were applied.
  for (int x = 0; x < 5; ++x) ASSERT_EQ(a.at(x, 1), wide.at(x, 1));
  const std::uint16_t samples[] = {0, 1, 254, 255, 256, 4095, 65535};
  Image<std::uint16_t> s(7, 1, 1);
  for (int x = 0; x < 7; ++x) s.at(x, 0) = samples[x];
  Image<std::uint8_t> narrow(7, 1, 1);
  ASSERT_EQ(StsNoErr, Convert_16u8u_C1R(s.data(), s.step(), narrow.data(), narrow.step(), {7, 1}));
  // 256 is the sample that tells saturation from truncation: its low byte is 0, whereas 4095 and
  // 65535 have a low byte of 255 and would look the same either way.
  const std::uint8_t want[] = {0, 1, 254, 255, 255, 255, 255};
  for (int x = 0; x < 7; ++x) EXPECT_EQ(want[x], narrow.at(x, 0));
  EXPECT_TRUE(wide.guardsIntact() && narrow.guardsIntact());
}

// 150 is 2 * 64 + 22 and 211 is 3 * 64 + 19, so both leave pixels after the 64-pixel steps, while
// 64 leaves none. The order 0, 0, 2 repeats one channel and drops another: a pixel 10, 20, 30
// becomes 10, 10, 30.
TEST(IppSwapChannels, ReordersInPlaceAndIntoDestination) {
  struct Case {
    // order[c] is the source channel that ends up in channel c. Three-entry cases leave the fourth
    // entry zero, and the checks do not read it.
    int order[4];
  };
  // 37 pixels run the 16-byte shuffle path and its scalar tail; 64, 150 and 211 the 64-pixel
  // steps where the processor has them, then the 16-byte blocks and the scalar tail.
  for (const Size size : {Size{5, 3}, Size{37, 2}, Size{64, 2}, Size{150, 3}, Size{211, 2}})
    for (const Case c3 : {Case{{2, 1, 0}}, Case{{1, 0, 2}}, Case{{0, 0, 2}}}) {
      SCOPED_TRACE(testing::Message() << size.width << " " << c3.order[0] << c3.order[1] << c3.order[2]);
      Image<std::uint8_t> img(size.width, size.height, 3);
      img.fill(9);
      // The swap below works in place, so this is the only record of the source. The 16-bit form
      // has a separate destination and is compared with src16 itself.
      const auto before = img;
      ASSERT_EQ(StsNoErr, SwapChannels_8u_C3IR(img.data(), img.step(), size, c3.order));
      Image<std::uint16_t> src16(size.width, size.height, 3), dst16(size.width, size.height, 3);
      src16.fill(10);
      ASSERT_EQ(StsNoErr, SwapChannels_16u_C3R(src16.data(), src16.step(), dst16.data(),
                                               dst16.step(), size, c3.order));
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
          for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(before.at(x, y, c3.order[c]), img.at(x, y, c)) << x << "," << y;
            ASSERT_EQ(src16.at(x, y, c3.order[c]), dst16.at(x, y, c));
          }
      EXPECT_TRUE(img.guardsIntact() && dst16.guardsIntact());
    }
  for (const Size size : {Size{3, 2}, Size{19, 2}}) {
    Image<std::uint8_t> yuyv(size.width, size.height, 4);
    yuyv.fill(11);
    const auto before = yuyv;
    const int order4[4] = {1, 0, 3, 2};
    ASSERT_EQ(StsNoErr, SwapChannels_8u_C4IR(yuyv.data(), yuyv.step(), size, order4));
    Image<std::uint8_t> ac4(size.width, size.height, 4);
    ac4.fill(12);
    const auto ac4Before = ac4;
    const int order3[3] = {2, 1, 0};
    // Reads from the snapshot, because yuyv has already been reordered. Only three channels are
    // mapped, so the fourth sample of the destination must keep its own earlier value rather than
    // take the source's.
    ASSERT_EQ(StsNoErr, SwapChannels_8u_AC4R(before.data(), before.step(), ac4.data(), ac4.step(),
                                             size, order3));
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        for (int c = 0; c < 4; ++c) ASSERT_EQ(before.at(x, y, order4[c]), yuyv.at(x, y, c));
        for (int c = 0; c < 3; ++c) ASSERT_EQ(before.at(x, y, 2 - c), ac4.at(x, y, c));
        ASSERT_EQ(ac4Before.at(x, y, 3), ac4.at(x, y, 3));
      }
    EXPECT_TRUE(yuyv.guardsIntact() && ac4.guardsIntact());
  }
}

TEST(IppCopy, RefusesBadArguments) {
  Image<std::uint8_t> a(5, 3, 3), b(5, 3, 3);
  // Index 3 lies outside a three-channel pixel. In a four-sample pixel it exists but is the alpha,
  // which the AC4 form refuses as a source.
  const int bad[3] = {0, 3, 1};
  const int good[3] = {2, 1, 0};
  struct Case {
    const char* name;
    Status got, want;
  };
  // The calls run here, in order, while the array is initialised; the loop below only compares.
  // The step of 14 is one byte short of a line of 5 * 3 = 15. The closing valid order shows that
  // the refusals come from the arguments and not from the image.
  const Case cases[] = {
      {"null source", Copy_8u_C1R(nullptr, a.step(), b.data(), b.step(), {5, 3}), StsNullPtrErr},
      {"null destination", Copy_8u_C3AC4R(a.data(), a.step(), nullptr, b.step(), {5, 3}),
       StsNullPtrErr},
      {"zero width", Copy_8u_C1R(a.data(), a.step(), b.data(), b.step(), {0, 3}), StsSizeErr},
      {"negative height", Set_8u_C1R(1, b.data(), b.step(), {5, -1}), StsSizeErr},
      {"step below line", Copy_8u_C1C3R(a.data(), a.step(), b.data(), 14, {5, 3}), StsStepErr},
      {"zero step", Set_8u_C3CR(1, b.data(), 0, {5, 3}), StsStepErr},
      {"null plane array", Copy_8u_C3P3R(a.data(), a.step(), nullptr, 5, {5, 3}), StsNullPtrErr},
      {"order outside pixel", SwapChannels_8u_C3IR(a.data(), a.step(), {5, 3}, bad),
       StsChannelOrderErr},
      {"null order", SwapChannels_8u_C3IR(a.data(), a.step(), {5, 3}, nullptr), StsNullPtrErr},
      {"alpha as source", SwapChannels_8u_AC4R(a.data(), 20, b.data(), 20, {3, 3}, bad),
       StsChannelOrderErr},
      {"good order", SwapChannels_8u_C3IR(a.data(), a.step(), {5, 3}, good), StsNoErr},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got) << c.name;
}

}  // namespace
}  // namespace platform::ipp
