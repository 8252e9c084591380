// Pixels of the virtual device's synthetic test images.
#include "test_image_generator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "driver_framework/image_layout_2d.h"
#include "support/packed12.h"

namespace zo {
namespace {

// Receives a generated image. `layout` points at the frame's own storage, so a copied Frame would
// still refer to the one it was copied from.
struct Frame {
  CImageLayout2D storage{ibpfMono8};
  CImageLayout2D* layout = &storage;
  std::vector<std::string> userData;
  uint8_t at(size_t offset) const { return layout->GetDataPointer()[offset]; }
  // Copies the two bytes because an offset need not be aligned for uint16_t; the value is in the
  // host's byte order.
  uint16_t at16(size_t offset) const {
    uint16_t v;
    std::memcpy(&v, layout->GetDataPointer() + offset, 2);
    return v;
  }
  size_t pitch() const { return size_t(layout->GetLinePitch(0)); }
};

TestImageParams Params(int mode, int w, int h, int bar = 1) {
  TestImageParams p;
  p.testMode = mode;
  p.width = w;
  p.height = h;
  p.barWidth = bar;
  return p;
}

// Moving modes keep their offset in the generator, so a second call with the same generator gives
// the next position, while a new generator starts again at 0.
bool Gen(TestImageGenerator& g, const TestImageParams& p, Frame& f) {
  return g.Generate(p, f.layout, InstallHeapBuffer, f.userData);
}

// Reads one byte per column and steps by the pitch, so it fits 8-bit single-channel images with or
// without padding.
std::vector<std::vector<int>> Lines8(const Frame& f, int w, int h) {
  std::vector<std::vector<int>> lines(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) lines[size_t(y)].push_back(f.at(size_t(y) * f.pitch() + size_t(x)));
  return lines;
}

// The counter is rounded down to the start of its bar and scaled to the value range: 32 x 256 /
// 640 = 12.8 gives 12, and 639 falls back to 608, which gives 243. The last case needs the full
// unsigned 32-bit range.
TEST(RampValue, FollowsBarsBitsAndGain) {
  EXPECT_EQ(RampValue(0, 640, 32, 8, 1.0, true), 0u);
  EXPECT_EQ(RampValue(31, 640, 32, 8, 1.0, true), 0u);
  EXPECT_EQ(RampValue(32, 640, 32, 8, 1.0, true), 12u);
  EXPECT_EQ(RampValue(639, 640, 32, 8, 1.0, false), 243u);
  EXPECT_EQ(RampValue(2, 4, 1, 8, 1.9953, false), 255u);  // 128 x 6 dB clips
  EXPECT_EQ(RampValue(1, 4, 1, 8, 1.9953, false), 127u);
  EXPECT_EQ(RampValue(3, 4, 1, 32, 1.0, true), 3221225472u);
}

TEST(TestImageGenerator, HorizontalRampWithOddWidthAndPadding) {
  TestImageGenerator g;
  Frame f;
  TestImageParams p = Params(tmHorizontalMonoRamp, 5, 3);
  p.paddingX = 3;
  ASSERT_TRUE(Gen(g, p, f));
  EXPECT_EQ(f.pitch(), 8u);
  EXPECT_GE(f.layout->GetDataSize(), 24u);
  // Each step is 256 / 5 = 51.2, cut to whole numbers. The pitch of 8 is five pixels plus three
  // bytes of padding.
  const std::vector<int> ramp{0, 51, 102, 153, 204};
  for (const auto& line : Lines8(f, 5, 3)) EXPECT_EQ(line, ramp);
}

// Images made of one line or of a block of two lines repeated down to the last line: heights that
// are and are not a power of two times the block, with padding.
TEST(TestImageGenerator, RepeatedLinesReachTheLastLineOfEveryHeight) {
  for (int h : {1, 2, 3, 4, 5, 7, 8, 9, 33, 100, 481}) {
    for (int mode : {int(tmHorizontalMonoRamp), int(tmBayerWhiteBalanceTestImage)}) {
      TestImageGenerator g;
      Frame f;
      TestImageParams p = Params(mode, 6, h);
      p.paddingX = 3;
      ASSERT_TRUE(Gen(g, p, f));
      // The mono ramp repeats a single line and the white balance image a pair, so line y must
      // equal line y % block.
      const int block = mode == tmHorizontalMonoRamp ? 1 : 2;
      const auto lines = Lines8(f, 6, h);
      for (int y = 0; y < h; ++y)
        EXPECT_EQ(lines[size_t(y)], lines[size_t(y % block)])
            << "mode " << mode << " height " << h << " line " << y;
    }
  }
}

// The plain ramp is 0, 64, 128, 192. The top and bottom lines are inverted whole, the middle line
// only at its two ends, so 0 becomes 255 and 192 becomes 63. After two frames of width 4 the
// offset is 4 % 4 = 0.
TEST(TestImageGenerator, MovingMonoRampInvertsBorderAndMovesByTwo) {
  TestImageGenerator g;
  Frame f;
  ASSERT_TRUE(Gen(g, Params(tmMovingMonoRamp, 4, 3), f));
  EXPECT_EQ(Lines8(f, 4, 3), (std::vector<std::vector<int>>{{255, 191, 127, 63}, {255, 64, 128, 63}, {255, 191, 127, 63}}));
  ASSERT_TRUE(Gen(g, Params(tmMovingMonoRamp, 4, 1), f));
  EXPECT_EQ(Lines8(f, 4, 1)[0], (std::vector<int>{128, 192, 0, 64}));  // offset 2, one line inverted twice
  EXPECT_EQ(g.rampOffset(), 0);
}

// Every column of a ramp line holds RampValue of its counter: across bar edges, with bars wider than the
// line, with a moving offset and with an offset left beyond a width that shrank.
TEST(TestImageGenerator, HorizontalRampFollowsRampValueInEveryColumn) {
  struct Case {
    int mode, width, bar, movingFramesBefore, widthBefore;
  };
  const Case cases[] = {
      {tmHorizontalMonoRamp, 100, 32, 0, 0}, {tmHorizontalMonoRamp, 7, 3, 0, 0},
      {tmHorizontalMonoRamp, 5, 64, 0, 0},   {tmMovingMonoRamp, 50, 8, 7, 50},
      {tmMovingMonoRamp, 10, 3, 9, 40},  // offset 18 beyond the new width 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " bar " << c.bar << " frames " << c.movingFramesBefore);
    TestImageGenerator g;
    Frame f;
    // Each frame moves the offset by two, so nine frames of width 40 leave it at 18.
    for (int i = 0; i < c.movingFramesBefore; ++i) ASSERT_TRUE(Gen(g, Params(tmMovingMonoRamp, c.widthBefore, 1, c.bar), f));
    // Has to be read before the frame under test is generated, because generating it moves the
    // offset on.
    const int64_t offset = c.mode == tmMovingMonoRamp ? g.rampOffset() : 0;
    ASSERT_TRUE(Gen(g, Params(c.mode, c.width, 3, c.bar), f));
    // The middle line; a moving ramp inverts only its two border columns there.
    const std::vector<int> line = Lines8(f, c.width, 3)[1];
    // Starts at the raw offset and wraps only from the second column on: with offset 18 and width
    // 10 the counters run 18, 9, 0, 1 and so on.
    int64_t counter = offset;
    for (int x = 0; x < c.width; ++x, counter = (counter + 1) % c.width) {
      const int expected = int(RampValue(counter, c.width, c.bar, 8, 1.0, true));
      const bool inverted = c.mode == tmMovingMonoRamp && (x == 0 || x == c.width - 1);
      EXPECT_EQ(line[size_t(x)], inverted ? 255 - expected : expected) << "column " << x;
    }
  }
}

TEST(TestImageGenerator, RawFlagRelabelsEightBitRamp) {
  TestImageGenerator g;
  Frame f;
  TestImageParams p = Params(tmMovingMonoRamp, 4, 2);
  p.raw = true;
  ASSERT_TRUE(Gen(g, p, f));
  EXPECT_EQ(f.layout->GetPixelFormat(), ibpfRaw);
}

// Every line has one value, its index times 65536 / 4. The byte offset counts two bytes per pixel.
TEST(TestImageGenerator, VerticalRampSixteenBit) {
  TestImageGenerator g;
  Frame f;
  TestImageParams p = Params(tmVerticalMonoRamp, 3, 4);
  p.channelBitDepth = 16;
  ASSERT_TRUE(Gen(g, p, f));
  ASSERT_EQ(f.layout->GetPixelFormat(), ibpfMono16);
  const uint16_t expected[4] = {0, 16384, 32768, 49152};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(f.at16(size_t(y) * f.pitch() + size_t(2 * x)), expected[y]);
}

// 6 dB is a factor of about 1.995: 64 becomes 127.7 and is cut to 127, while 192 would become 383
// and stops at 255.
TEST(TestImageGenerator, GainClipsMonoRamp) {
  TestImageGenerator g;
  Frame f;
  TestImageParams p = Params(tmHorizontalMonoRamp, 4, 1);
  p.gainDb = 6;
  ASSERT_TRUE(Gen(g, p, f));
  EXPECT_EQ(Lines8(f, 4, 1)[0], (std::vector<int>{0, 127, 255, 255}));
}

// The parameters are the test mode, which picks the packing, and the image height.
class Packed12Ramp : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Packed12Ramp, EveryLineHoldsTheRamp) {
  const auto [mode, height] = GetParam();
  TestImageGenerator g;
  Frame f;
  ASSERT_TRUE(Gen(g, Params(mode, 3, height), f));
  const uint8_t* data = f.layout->GetDataPointer();
  // Three columns of 4096 / 3 = 1365.33 each, cut to whole numbers.
  const uint16_t ramp[3] = {0, 1365, 2730};
  // Samples are numbered through the whole image, as packed lines follow each other without a gap.
  // With width 3 a line therefore can begin in the middle of a byte.
  for (int64_t n = 0; n < 3 * height; ++n) {
    const uint16_t v = mode == tmHorizontalMono12Packed_V1Ramp ? ReadMono12Packed_V1Sample(data, n)
                                                               : ReadMono12Packed_V2Sample(data, n);
    EXPECT_EQ(v, ramp[n % 3]) << "pixel " << n;
  }
}

// Width 3 with an odd height gives an odd number of 12-bit samples, so the data ends with a sample
// that has no partner to share a byte with.
INSTANTIATE_TEST_SUITE_P(OddAndEvenHeights, Packed12Ramp,
                         ::testing::Combine(::testing::Values(int(tmHorizontalMono12Packed_V1Ramp),
                                                              int(tmHorizontalMono12Packed_V2Ramp)),
                                            ::testing::Values(1, 2, 3, 5)));

TEST(TestImageGenerator, BayerStripesMaskEachStripe) {
  TestImageGenerator g;
  Frame f;
  ASSERT_TRUE(Gen(g, Params(tmMovingBayerDataRamp, 4, 8), f));
  // No parity was set, so the generator uses its default pattern and does not write the attribute
  // back to the layout.
  EXPECT_FALSE(f.layout->HasAttribute(kLayoutAttrBayerParity));
  // Eight lines form four stripes of two: red, green, blue and white. Each keeps the ramp 0, 64,
  // 128, 192 only at pixels of its own colour. Column 0 is zero in all of them because the ramp
  // starts there.
  const std::vector<std::vector<int>> expected{{0, 64, 0, 192},   {0, 0, 0, 0},     {0, 0, 128, 0},  {0, 64, 0, 192},
                                               {0, 0, 0, 0},      {64 * 0, 0, 128, 0}, {0, 64, 128, 192}, {0, 64, 128, 192}};
  auto lines = Lines8(f, 4, 8);
  EXPECT_EQ(lines[0], expected[0]);  // red: odd columns of even rows under Green-red
  EXPECT_EQ(lines[1], expected[1]);
  EXPECT_EQ(lines[2], expected[2]);  // green
  EXPECT_EQ(lines[3], expected[3]);
  EXPECT_EQ(lines[4], expected[4]);  // blue: even columns of odd rows
  EXPECT_EQ(lines[5], (std::vector<int>{0, 0, 128, 0}));
  EXPECT_EQ(lines[6], expected[6]);  // white
  EXPECT_EQ(lines[7], expected[7]);
}

// With five lines nothing is masked: every line carries the full ramp.
TEST(TestImageGenerator, BayerStripesBelowEightLinesAreWhite) {
  TestImageGenerator g;
  Frame f;
  ASSERT_TRUE(Gen(g, Params(tmMovingBayerDataRamp, 4, 5), f));
  for (const auto& line : Lines8(f, 4, 5)) EXPECT_EQ(line, (std::vector<int>{0, 64, 128, 192}));
}

TEST(TestImageGenerator, PackedBayerBelowFourLinesIsPlainRamp) {
  TestImageGenerator g;
  Frame f;
  ASSERT_TRUE(Gen(g, Params(tmHorizontalBayer12Packed_V1Ramp, 3, 2), f));
  for (int64_t n = 0; n < 6; ++n) EXPECT_EQ(ReadMono12Packed_V1Sample(f.layout->GetDataPointer(), n), (n % 3) * 1365);
  // The offset has moved by two although the mode is named horizontal and the stripes were left
  // out.
  EXPECT_EQ(g.rampOffset(), 2);
}

TEST(TestImageGenerator, PackedBayerStripesUseParity) {
  TestImageGenerator g;
  Frame f;
  // Must be set before generating, since the stripes are masked according to it.
  f.storage.SetAttribute(kLayoutAttrBayerParity, 1);  // Red-green
  ASSERT_TRUE(Gen(g, Params(tmHorizontalBayer12Packed_V2Ramp, 2, 8), f));
  const uint8_t* d = f.layout->GetDataPointer();
  // Red stripe: only (even row, even column) is red.
  EXPECT_EQ(ReadMono12Packed_V2Sample(d, 0), 0);
  // Width 2 makes sample n lie in line n / 2, column n % 2. The ramp is 0 and 2048, so samples in
  // column 1 are the ones that show whether a stripe was masked.
  EXPECT_EQ(ReadMono12Packed_V2Sample(d, 1), 0);
  EXPECT_EQ(ReadMono12Packed_V2Sample(d, 2), 0);
  EXPECT_EQ(ReadMono12Packed_V2Sample(d, 3), 0);
  EXPECT_EQ(ReadMono12Packed_V2Sample(d, 5), 2048);  // green stripe, even row, odd column
  // White stripe (lines 6, 7): both columns.
  EXPECT_EQ(ReadMono12Packed_V2Sample(d, 13), 2048);
  EXPECT_EQ(ReadMono12Packed_V2Sample(d, 15), 2048);
  // Blue stripe line 5: odd row, odd column is blue.
  EXPECT_EQ(ReadMono12Packed_V2Sample(d, 11), 2048);
  EXPECT_EQ(ReadMono12Packed_V2Sample(d, 10), 0);
}

// Luma is 0.299 x red: 85 gives 25 and 170 gives 50. A pair shares chroma from its mean red of
// 42.5, hence 122 and 154; the last pixel has no partner and gets U = 103 from its own red.
TEST(TestImageGenerator, Yuv422OddWidthLastPixelGetsYAndU) {
  TestImageGenerator g;
  Frame f;
  ASSERT_TRUE(Gen(g, Params(tmMovingYUV422PackedRamp, 3, 4), f));
  // Red stripe, ramp 0, 85, 170.
  const std::vector<int> line0{0, 122, 25, 154, 50, 103};
  for (size_t i = 0; i < line0.size(); ++i) EXPECT_EQ(f.at(i), line0[i]) << i;
  Frame u;
  // A new generator is needed here, because the first one has already moved its ramp by two.
  TestImageGenerator g2;
  ASSERT_TRUE(Gen(g2, Params(tmMovingYUV422_UYVYPackedRamp, 3, 4), u));
  const std::vector<int> uyvy{122, 0, 154, 25, 103, 50};
  for (size_t i = 0; i < uyvy.size(); ++i) EXPECT_EQ(u.at(i), uyvy[i]) << i;
}

// A requested depth of 12 yields the 10-bit format, so chroma is centred near 512. Mean red 256
// gives U = 474 and V = 669, stored in the order Y, U, Y, V.
TEST(TestImageGenerator, Yuv422TenBitSamples) {
  TestImageGenerator g;
  Frame f;
  TestImageParams p = Params(tmMovingYUV422PackedRamp, 2, 4);
  p.channelBitDepth = 12;
  ASSERT_TRUE(Gen(g, p, f));
  ASSERT_EQ(f.layout->GetPixelFormat(), ibpfYUV422_10Packed);
  const uint16_t expected[4] = {0, 474, 153, 669};  // red ramp 0, 512 with 10-bit samples
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(f.at16(2 * i), expected[i]) << i;
}

// One group of four pixels takes six bytes: U, two lumas, V, two lumas. The 114 below is the sum
// of the four lumas and 270 the sum of red minus luma, each averaged by the factor 0.25.
TEST(TestImageGenerator, Yuv411ShortGroupStoresItsPixels) {
  TestImageGenerator g;
  Frame f;
  ASSERT_TRUE(Gen(g, Params(tmYUV411_UYYVYY_Packed, 4, 4), f));
  // Red stripe, ramp 0, 64, 128, 192: Y = 0, 19, 38, 57.
  EXPECT_EQ(f.at(1), 0);
  EXPECT_EQ(f.at(2), 19);
  EXPECT_EQ(f.at(4), 38);
  EXPECT_EQ(f.at(5), 57);
  EXPECT_EQ(f.at(0), 114);  // U = 128.5 - 114 x 0.25 x 0.492
  EXPECT_EQ(f.at(3), 187);  // V = 128.5 + 270 x 0.25 x 0.877
}

// The second pixel has red 128, which gives Y = 38, U = 109 and V = 207; the first is black with
// neutral chroma. Both modes hold the same values, with Y and U swapped.
TEST(TestImageGenerator, Yuv444SampleOrders) {
  for (const auto& [mode, order] : {std::pair{int(tmMovingYUV444PackedRamp), std::vector<int>{0, 128, 128, 38, 109, 207}},
                                    std::pair{int(tmMovingYUV444_UYVPackedRamp), std::vector<int>{128, 0, 128, 109, 38, 207}}}) {
    TestImageGenerator g;
    Frame f;
    ASSERT_TRUE(Gen(g, Params(mode, 2, 4), f));
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(f.at(i), order[i]) << mode << " byte " << i;
  }
}

// The largest shift accepted depends on the flag: 10 is already refused with true, while 17 still
// passes with false.
TEST(RgbToYuv, RejectsOversizedShift) {
  const uint32_t rgb[3] = {1, 2, 3};
  EXPECT_THROW(RgbToYuvPixel(rgb, 10, true), std::invalid_argument);
  EXPECT_THROW(RgbToYuvPixel(rgb, 18, false), std::invalid_argument);
  EXPECT_NO_THROW(RgbToYuvPixel(rgb, 17, false));
}

// The picture moves 3 columns per call. At width 400 it reaches 60 after 20 calls, turns round and
// is back at 0 after 40, so 43 calls show a full cycle and its restart. A width of 340 leaves no
// room to move.
TEST(TestImageGenerator, PictureMovesBackAndForth) {
  TestImageGenerator g;
  std::vector<uint32_t> xs;
  for (int i = 0; i < 43; ++i) {
    g.MovePicture(400, 70);
    xs.push_back(g.pictureX());
    EXPECT_EQ(g.pictureY(), 0u);
  }
  EXPECT_EQ(xs[0], 3u);
  EXPECT_EQ(xs[19], 60u);
  EXPECT_EQ(xs[20], 57u);
  EXPECT_EQ(xs[38], 3u);
  EXPECT_EQ(xs[39], 0u);
  EXPECT_EQ(xs[40], 3u);
  TestImageGenerator small;
  small.MovePicture(340, 60);
  EXPECT_EQ(small.pictureX(), 0u);
}

TEST(TestImageGenerator, MovingPictureOnWhite) {
  TestImageGenerator g;
  Frame f;
  ASSERT_TRUE(Gen(g, Params(tmMovingRGB888PackedImage, 342, 2), f));
  // Palette entries are stored red, green, blue, whereas the packed image starts with blue, so the
  // indices run backwards.
  const uint8_t* entry = TestImageGenerator::PicturePalette() + 3 * TestImageGenerator::PictureIndices()[0];
  EXPECT_EQ(f.at(0), entry[2]);  // blue, green, red
  EXPECT_EQ(f.at(2), entry[0]);
  // Column 341 lies to the right of the picture, where the background is white.
  EXPECT_EQ(f.at(3 * 341), 255);
  Frame p;
  ASSERT_TRUE(Gen(g, Params(tmMovingRGB888PlanarImage, 4, 2), p));
  EXPECT_EQ(p.at(size_t(p.layout->GetChannelOffset(2))), entry[2]);
  Frame v2;
  ASSERT_TRUE(Gen(g, Params(tmMovingBGRPacked_V2Ramp, 4, 1), v2));
  uint32_t word;
  std::memcpy(&word, v2.layout->GetDataPointer(), 4);
  // Each 8-bit colour is widened to 10 bits by a shift of 2 and placed at bit 0, 10 or 20, which
  // adds up to shifts of 2, 12 and 22.
  EXPECT_EQ(word, (uint32_t(entry[0]) << 2) | (uint32_t(entry[1]) << 12) | (uint32_t(entry[2]) << 22));
  Frame w16;
  ASSERT_TRUE(Gen(g, Params(tmMovingRGB121212PackedImage, 342, 1), w16));
  EXPECT_EQ(w16.at16(6 * 341), 4095);
  // Widening 8 bits to 12 is a shift of 4; white in the line above is the full 12-bit value 4095.
  EXPECT_EQ(w16.at16(0), entry[2] << 4);
}

// Under parity 1 the pixel in an odd line and odd column is blue, and it alone holds 64. The third
// line repeats the first, because the pattern is a block of two lines.
TEST(TestImageGenerator, BayerWhiteBalanceFollowsParity) {
  TestImageGenerator g;
  Frame f;
  f.storage.SetAttribute(kLayoutAttrBayerParity, 1);
  ASSERT_TRUE(Gen(g, Params(tmBayerWhiteBalanceTestImage, 2, 3), f));
  EXPECT_EQ(Lines8(f, 2, 3), (std::vector<std::vector<int>>{{128, 128}, {128, 64}, {128, 128}}));
}

TEST(TestImageGenerator, HotAndColdRgbAppliesGroupsBySize) {
  TestImageGenerator g;
  Frame f;
  ASSERT_TRUE(Gen(g, Params(tmHotAndColdPixelTestImageRGB888Packed, 100, 100), f));
  // Reads channel c of an interleaved pixel: three bytes per pixel, lines found through the pitch.
  auto px = [&](int x, int y, int c) { return int(f.at(size_t(y) * f.pitch() + size_t(3 * x + c))); };
  EXPECT_EQ(px(50, 50, 0), 192);   // group 5
  EXPECT_EQ(px(0, 0, 2), 217);     // group 9
  EXPECT_EQ(px(0, 49, 1), 192);    // group 12
  EXPECT_EQ(px(75, 51, 0), 217);   // group 16
  EXPECT_EQ(px(99, 99, 0), 217);   // group 15
  // A pixel outside the groups probed above keeps the background value.
  EXPECT_EQ(px(10, 10, 0), 128);
}

TEST(TestImageGenerator, LeakyPixels) {
  TestImageGenerator g;
  Frame f;
  ASSERT_TRUE(Gen(g, Params(tmLeakyPixelTestImageMono8Bayer, 51, 300), f));
  for (size_t i = 0; i < 51 * 300; ++i) ASSERT_EQ(f.at(i), 128);
  ASSERT_TRUE(Gen(g, Params(tmLeakyPixelTestImageMono8Bayer, 52, 276), f));
  EXPECT_EQ(f.at(100 * f.pitch() + 50), 168);
  EXPECT_EQ(f.at(156 * f.pitch() + 25), 163);
  EXPECT_EQ(f.at(275 * f.pitch() + 40), 158);
}

// The result is true although no buffer was installed, so success alone does not tell a caller
// that there is an image to read.
TEST(TestImageGenerator, UnknownModeInstallsNothing) {
  TestImageGenerator g;
  Frame f;
  EXPECT_TRUE(Gen(g, Params(31, 4, 4), f));
  EXPECT_EQ(f.layout->GetDataPointer(), nullptr);
}

// The load error does not fail the call. The user data gets the message first and the last-file
// flag second, and the image is the first frame of the moving mono ramp, whose top line is
// inverted.
TEST(TestImageGenerator, UnreadableFileFallsBackToRamp) {
  TestImageGenerator g;
  Frame f;
  TestImageParams p = Params(tmImageDirectory, 4, 2);
  p.imageFilePath = "/nonexistent/x.pgm";
  p.lastFile = true;
  ASSERT_TRUE(Gen(g, p, f));
  ASSERT_EQ(f.userData.size(), 2u);
  EXPECT_EQ(f.userData[0], "Failed to load '/nonexistent/x.pgm'. Will return test image instead");
  EXPECT_EQ(f.userData[1], "True");
  EXPECT_EQ(Lines8(f, 4, 2)[0], (std::vector<int>{255, 191, 127, 63}));
}

}  // namespace
}  // namespace zo
