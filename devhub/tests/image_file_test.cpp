// Image files: each format written and read back, files of other programs, conversions, failures.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhub/devhub.h"
#include "freeimage_adapter.h"
#include "freeimage_image_builder.h"
#include "media_test_support.h"
#include "skip_policy.h"

using media_test::ImageHolder;
using media_test::TempDir;

namespace {

// File-format selectors of DMR_SaveImageBuffer.
constexpr int iffAuto = -1;
// Saves take these as plain ints. With iffAuto the format follows the file name's extension, which
// is why a save to `.unknownext` further down fails with it.
constexpr int iffBMP = 1;
constexpr int iffJPEG = 2;
constexpr int iffPNG = 13;
constexpr int iffTIFF = 18;

// The cast wraps modulo 256: (5,2,0) gives 253, while (5,2,2) gives 393 - 256 = 137. The different
// steps for x, y and c make swapped channels, rows or columns visible.
unsigned char patternByte(int x, int y, int c) { return static_cast<unsigned char>(x * 40 + y * 25 + c * 70 + 3); }

// Smooth enough that JPEG keeps every sample close.
unsigned char smoothByte(int x, int y, int c) { return static_cast<unsigned char>(60 + x * 4 + y * 3 + c * 30); }

// Assumes one byte per sample and lines without padding. Channel c is the byte's place in the
// buffer, so for a colour image pattern channel 0 lands in the blue byte; writePPM uses the same
// functions with channel 0 as red.
void fill(ImageHolder& image, unsigned char (*pattern)(int, int, int)) {
  const ImageBuffer& b = *image.buffer;
  const int bpp = b.iBytesPerPixel;
  for (int y = 0; y < b.iHeight; ++y) {
    for (int x = 0; x < b.iWidth; ++x) {
      for (int c = 0; c < bpp; ++c) image.bytes()[(y * b.iWidth + x) * bpp + c] = pattern(x, y, c);
    }
  }
}

// Tests that create or decode files through ImageMagick ask this first, since without the programs
// their failures would say nothing about the device manager.
bool toolsPresent() { return media_test::haveTool("convert") && media_test::haveTool("identify"); }

// Both arguments stand in single quotes for the shell, which keeps percent signs and spaces intact
// but means that neither may contain a single quote.
std::string identify(const std::string& file, const char* format) {
  return media_test::runCommand(std::string("identify -format '") + format + "' '" + file + "' 2>/dev/null");
}

// Writes a binary PPM (8-bit) for ImageMagick to convert.
void writePPM(const std::string& file, int w, int h, unsigned char (*pattern)(int, int, int)) {
  // The header is text and the samples are raw bytes in red, green, blue order, so binary mode and
  // put() are needed; formatted output would write numbers instead.
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) out.put(static_cast<char>(pattern(x, y, c)));
    }
  }
}

// One way of saving, with the precision it must keep. The tolerance also picks the test pattern: 0
// means exact comparison of the steep patternByte, anything else means smoothByte.
struct FileCase {
  const char* name;
  int selector;
  const char* extension;
  int tolerance;
};

// The fixture has no state of its own; it only carries the FileCase that the suite instantiation
// below hands in.
class ImageFileRoundTrip : public testing::TestWithParam<FileCase> {};

TEST_P(ImageFileRoundTrip, ColourAndGreyComeBackWithTheirPixels) {
  if (!toolsPresent()) ZO_SKIP_MISSING() << "ImageMagick's convert and identify are needed";
  const FileCase& param = GetParam();
  TempDir dir;
  const int tolerance = param.tolerance;
  // On 13 x 7 pixels smoothByte runs from 60 to 60 + 48 + 18 + 60 = 186 and so does not wrap. A
  // wrap from 255 to 0 would be a hard edge, which JPEG smears beyond the tolerance.
  auto pattern = tolerance ? smoothByte : patternByte;
  for (const TImageBufferPixelFormat format : {ibpfRGB888Packed, ibpfMono8}) {
    SCOPED_TRACE(format);
    // A line of 13 pixels takes 39 bytes in colour and 13 in grey, neither a multiple of 4, while
    // BMP pads its lines to 4 bytes. Mishandled padding or exchanged width and height would
    // therefore show.
    ImageHolder image(format, 13, 7);
    ASSERT_NE(image.buffer, nullptr);
    fill(image, pattern);
    const std::string file = dir.file(std::string("image") + std::to_string(format) + param.extension);
    ASSERT_EQ(DMR_SaveImageBuffer(image.buffer, file.c_str(), param.selector), DMR_NO_ERROR)
        << media_test::lastErrorText();

    const bool colour = format == ibpfRGB888Packed;
    // ImageMagick serves as an independent reader. If saving and loading made the same mistake,
    // such as both swapping red and blue, the round trip alone would still look right.
    const media_test::DecodedImage seen = media_test::readWithImageMagick(file, colour, 8);
    ASSERT_EQ(seen.width, 13);
    ASSERT_EQ(seen.height, 7);
    ImageHolder loaded;
    ASSERT_EQ(DMR_LoadImageBuffer(&loaded.buffer, file.c_str(), 0), DMR_NO_ERROR) << media_test::lastErrorText();
    // JPEG stores grey as 8-bit grey too; every format here gives the buffer's own format back.
    ASSERT_EQ(loaded.buffer->pixelFormat, format);
    // ASSERT on format and size, because the loops below index the loaded bytes by these
    // dimensions.
    ASSERT_EQ(loaded.buffer->iWidth, 13);
    ASSERT_EQ(loaded.buffer->iHeight, 7);
    const int bpp = image.buffer->iBytesPerPixel;
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 13; ++x) {
        for (int c = 0; c < bpp; ++c) {
          const int expected = pattern(x, y, c);
          // The buffer holds blue, green, red; the file's red is byte 2.
          const int outside = static_cast<int>(seen.at(x, y, colour ? 2 - c : 0));
          // The loaded image is indexed with 13 pixels per line and no gap, so this also expects
          // the loader to drop any padding the file has.
          const int inside = loaded.bytes()[(y * 13 + x) * bpp + c];
          EXPECT_NEAR(outside, expected, tolerance) << x << "," << y << "," << c;
          EXPECT_NEAR(inside, expected, tolerance) << x << "," << y << "," << c;
        }
      }
    }
  }
}

// AutoPNG repeats the PNG case with the format taken from the extension. The lambda's names become
// part of the test names, so they must be unique and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ImageFileRoundTrip,
                         testing::Values(FileCase{"BMP", iffBMP, ".bmp", 0}, FileCase{"PNG", iffPNG, ".png", 0},
                                         FileCase{"TIFF", iffTIFF, ".tif", 0}, FileCase{"JPEG", iffJPEG, ".jpg", 6},
                                         FileCase{"AutoPNG", iffAuto, ".png", 0}),
                         [](const testing::TestParamInfo<FileCase>& p) { return p.param.name; });

// Callers compiled separately rely on these offsets, so a reordered or resized member breaks them
// without a compile error. The numbers assume 8-byte pointers: pChannels at 40 plus 8 bytes makes
// the 48 of ImageBuffer.
TEST(ImageFile, RecordsHaveTheLayoutOfThe64BitInterface) {
  EXPECT_EQ(sizeof(ChannelData), 8204u);
  EXPECT_EQ(offsetof(ChannelData, szChannelDesc), 12u);
  EXPECT_EQ(sizeof(ImageBuffer), 48u);
  // From offset 12 to the end of ChannelData at 8204 there are 8192 bytes, which the description
  // starts.
  EXPECT_EQ(offsetof(ImageBuffer, vpData), 24u);
  EXPECT_EQ(offsetof(ImageBuffer, iChannelCount), 32u);
  EXPECT_EQ(offsetof(ImageBuffer, pChannels), 40u);
}

// One 16-bit image goes to two formats that can hold its depth and one that is written with 8 bits
// per sample.
TEST(ImageFile, Mono16KeepsItsDepthInPngAndTiffAndGivesTheHighByteInBmp) {
  if (!toolsPresent()) ZO_SKIP_MISSING() << "ImageMagick's convert and identify are needed";
  TempDir dir;
  ImageHolder image(ibpfMono16, 5, 3);
  // The largest value is 1000 + 14 * 4099 = 58386, still within 16 bits. The step is 0x1003, which
  // changes both bytes, so lost low bytes or swapped byte order would show.
  for (int i = 0; i < 15; ++i) image.words()[i] = static_cast<uint16_t>(1000 + i * 4099);
  for (const char* extension : {".png", ".tif"}) {
    const std::string file = dir.file(std::string("mono16") + extension);
    ASSERT_EQ(DMR_SaveImageBuffer(image.buffer, file.c_str(), iffAuto), DMR_NO_ERROR) << media_test::lastErrorText();
    // `%z` is the depth of the file as ImageMagick sees it; a file stored with 8 bits must not
    // pass as a 16-bit one.
    EXPECT_EQ(identify(file, "%z"), "16");
    const media_test::DecodedImage seen = media_test::readWithImageMagick(file, false, 16);
    ASSERT_EQ(seen.values.size(), 15u);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(seen.values[i], image.words()[i]) << extension << " " << i;
    ImageHolder loaded;
    ASSERT_EQ(DMR_LoadImageBuffer(&loaded.buffer, file.c_str(), 0), DMR_NO_ERROR);
    ASSERT_EQ(loaded.buffer->pixelFormat, ibpfMono16);
    // 30 bytes are 15 pixels of two bytes each.
    EXPECT_EQ(std::memcmp(loaded.words(), image.words(), 30), 0) << extension;
  }
  const std::string bmp = dir.file("mono16.bmp");
  ASSERT_EQ(DMR_SaveImageBuffer(image.buffer, bmp.c_str(), iffBMP), DMR_NO_ERROR);
  const media_test::DecodedImage seen = media_test::readWithImageMagick(bmp, false, 8);
  ASSERT_EQ(seen.values.size(), 15u);
  // The low byte is cut off, not rounded: 1000 / 256 is about 3.9, and the expected sample is 3.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(seen.values[i], image.words()[i] >> 8u) << i;
}

// FreeImage's TIFF plug-in reports dozens of harmless libtiff errors per file ("TIFFFieldWithTag: Internal
// error, unknown tag ..."): they go to the debug output, not to the application's standard error.
TEST(ImageFile, TiffSavesAndLoadsWriteNothingToStandardError) {
  TempDir dir;
  ImageHolder image(ibpfRGB888Packed, 6, 4);
  const std::string file = dir.file("quiet.tif");
  const std::string captured = dir.file("stderr.txt");
  // Text already buffered goes out to the real standard error now; otherwise it would end up in
  // the captured file.
  std::fflush(stderr);
  // The redirection works on the file descriptor, so it catches C stdio as well as direct writes
  // from a library. This duplicate is what brings the original back.
  const int saved = dup(STDERR_FILENO);
  const int sink = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Checked before dup2, so that a failure returns with standard error still in place.
  ASSERT_GE(sink, 0);
  dup2(sink, STDERR_FILENO);
  // Both return codes are only stored here and checked after the descriptor is restored; an ASSERT
  // in between would leave the test with its standard error still redirected.
  const int saveCode = DMR_SaveImageBuffer(image.buffer, file.c_str(), iffTIFF);
  ImageHolder loaded;
  const int loadCode = DMR_LoadImageBuffer(&loaded.buffer, file.c_str(), 0);
  // Must come before the second dup2, or text still in the buffer would go to the terminal and
  // escape the check.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(sink);
  ASSERT_EQ(saveCode, DMR_NO_ERROR) << media_test::lastErrorText();
  ASSERT_EQ(loadCode, DMR_NO_ERROR) << media_test::lastErrorText();
  EXPECT_EQ(loaded.buffer->iWidth, 6);
  std::ifstream in(captured);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only text containing "TIFF" counts as a failure; other output on standard error during the two
  // calls does not.
  EXPECT_EQ(text.find("TIFF"), std::string::npos) << text;
}

// A 10-bit sample is shifted to fill the target's depth: up by 6 bits for 16, down by 2 bits for
// 8.
TEST(ImageFile, Mono10IsScaledToSixteenBitsInTiffAndToEightInBmp) {
  if (!toolsPresent()) ZO_SKIP_MISSING() << "ImageMagick's convert and identify are needed";
  TempDir dir;
  ImageHolder image(ibpfMono10, 4, 2);
  // The values run from 0 to 7 * 146 = 1022, just under the 10-bit maximum of 1023.
  for (int i = 0; i < 8; ++i) image.words()[i] = static_cast<uint16_t>(i * 146);
  const std::string tiff = dir.file("mono10.tif");
  const std::string bmp = dir.file("mono10.bmp");
  ASSERT_EQ(DMR_SaveImageBuffer(image.buffer, tiff.c_str(), iffTIFF), DMR_NO_ERROR);
  ASSERT_EQ(DMR_SaveImageBuffer(image.buffer, bmp.c_str(), iffBMP), DMR_NO_ERROR);
  const media_test::DecodedImage wide = media_test::readWithImageMagick(tiff, false, 16);
  const media_test::DecodedImage narrow = media_test::readWithImageMagick(bmp, false, 8);
  ASSERT_EQ(wide.values.size(), 8u);
  ASSERT_EQ(narrow.values.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    // Sample 1 is 146, which becomes 146 * 64 = 9344 in the TIFF and 146 / 4 = 36 in the BMP, with
    // the remainder dropped.
    EXPECT_EQ(wide.values[i], image.words()[i] * 64u);
    EXPECT_EQ(narrow.values[i], image.words()[i] / 4u);
  }
}

TEST(ImageFile, LoadsFilesMadeByImageMagick) {
  if (!toolsPresent()) ZO_SKIP_MISSING() << "ImageMagick's convert and identify are needed";
  TempDir dir;
  const std::string ppm = dir.file("source.ppm");
  // In this source channel 0 is red, so the expectations below name a colour by its file channel
  // and find it at byte 2 - channel in the buffer.
  writePPM(ppm, 6, 4, patternByte);
  const std::string png = dir.file("made.png");
  const std::string tiff48 = dir.file("made48.tif");
  const std::string alpha = dir.file("alpha.png");
  // The `PNG24:` and `PNG32:` prefixes fix the pixel layout; without them ImageMagick may choose a
  // palette or another type that suits the content.
  ASSERT_EQ(std::system(("convert '" + ppm + "' 'PNG24:" + png + "'").c_str()), 0);
  ASSERT_EQ(std::system(("convert '" + ppm + "' -depth 16 '" + tiff48 + "'").c_str()), 0);
  ASSERT_EQ(std::system(("convert '" + ppm + "' -alpha set -channel A -evaluate set 50% 'PNG32:" + alpha + "'").c_str()), 0);

  ImageHolder colour;
  ASSERT_EQ(DMR_LoadImageBuffer(&colour.buffer, png.c_str(), 0), DMR_NO_ERROR) << media_test::lastErrorText();
  ASSERT_EQ(colour.buffer->pixelFormat, ibpfRGB888Packed);
  ASSERT_EQ(colour.buffer->iWidth, 6);
  ASSERT_EQ(colour.buffer->iHeight, 4);
  // Pixel (5,2) is number 17 of the buffer. Its red is patternByte(5,2,0) = 253 and its blue 137,
  // so a swap of the two cannot go unnoticed.
  EXPECT_EQ(colour.bytes()[(2 * 6 + 5) * 3 + 2], patternByte(5, 2, 0));  // red
  EXPECT_EQ(colour.bytes()[(2 * 6 + 5) * 3 + 0], patternByte(5, 2, 2));  // blue

  ImageHolder deep;
  ASSERT_EQ(DMR_LoadImageBuffer(&deep.buffer, tiff48.c_str(), 0), DMR_NO_ERROR) << media_test::lastErrorText();
  ASSERT_EQ(deep.buffer->pixelFormat, ibpfRGB161616Packed);
  const uint16_t* pixel = deep.words() + (1 * 6 + 3) * 3;
  // Widening 8 bits to 16 repeats the byte, which is a multiplication by 257: blue 288 - 256 = 32
  // becomes 8224, red 148 becomes 38036.
  EXPECT_EQ(pixel[0], patternByte(3, 1, 2) * 257u);  // word 0 holds blue
  EXPECT_EQ(pixel[2], patternByte(3, 1, 0) * 257u);
  // Stored again as TIFF, the file has red, green, blue in its own order.
  const std::string again = dir.file("again48.tif");
  // The loader turned the file's order into blue, green, red; saving has to turn it back, which
  // ImageMagick's view of the new file confirms.
  ASSERT_EQ(DMR_SaveImageBuffer(deep.buffer, again.c_str(), iffTIFF), DMR_NO_ERROR);
  const media_test::DecodedImage seen = media_test::readWithImageMagick(again, true, 16);
  ASSERT_EQ(seen.values.size(), 72u);
  EXPECT_EQ(seen.at(3, 1, 0), patternByte(3, 1, 0) * 257u);
  EXPECT_EQ(seen.at(3, 1, 2), patternByte(3, 1, 2) * 257u);

  ImageHolder withAlpha;
  ASSERT_EQ(DMR_LoadImageBuffer(&withAlpha.buffer, alpha.c_str(), 0), DMR_NO_ERROR) << media_test::lastErrorText();
  ASSERT_EQ(withAlpha.buffer->pixelFormat, ibpfRGBx888Packed);
  // Half of 255 is 127.5, so either rounding is accepted. Byte 3 of each pixel carries the file's
  // alpha.
  EXPECT_NEAR(withAlpha.bytes()[3], 128, 1);
}

// An 8-bit PNG of colour type 3 (palette) or an 8-bit BMP, which always has a palette.
bool isIndexed(const std::string& file) {
  // The buffer starts zeroed, so a file too short or missing gives false instead of a judgement on
  // undefined bytes.
  std::ifstream in(file, std::ios::binary);
  unsigned char head[30] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // Byte 28 is the low byte of a BMP's bits per pixel. In a PNG, bytes 24 and 25 follow the
  // signature, the chunk head, the width and the height, and hold the bit depth and colour type.
  if (head[0] == 'B' && head[1] == 'M') return head[28] == 8;
  return head[1] == 'P' && head[24] == 8 && head[25] == 3;
}

// Indexed-colour files (ImageMagick writes PNG8 and 8-bit BMPs with a palette): the pixels are the
// palette's colours, grey ones as Mono8, others as blue, green, red bytes.
TEST(ImageFile, PaletteFilesLoadWithTheirColours) {
  if (!toolsPresent()) ZO_SKIP_MISSING() << "ImageMagick's convert and identify are needed";
  TempDir dir;
  const std::string pgm = dir.file("grey.pgm");
  {
    // The inner block closes the stream, so that the whole file is on disk before convert reads
    // it.
    std::ofstream out(pgm, std::ios::binary);
    out << "P5\n6 4\n255\n";
    // The greys fall from 250 to 89. All of them are above 23, the highest index a palette of 24
    // colours needs, so a loader that returned indices instead of colours would be caught.
    for (int i = 0; i < 24; ++i) out.put(static_cast<char>(250 - 7 * i));
  }
  const std::string ppm = dir.file("colour.ppm");
  writePPM(ppm, 6, 4, patternByte);
  struct Case {
    const char* name;
    // A reference to pgm or ppm, which are declared before the table and so outlive it.
    const std::string& source;
    const char* type;
    int format;
  };
  const Case cases[] = {{"grey.png", pgm, "PNG8", ibpfMono8},
                        {"grey.bmp", pgm, "BMP3", ibpfMono8},
                        {"colour.png", ppm, "PNG8", ibpfRGB888Packed},
                        {"colour.bmp", ppm, "BMP3", ibpfRGB888Packed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(c.name);
    // `-type Palette` asks for indexed colour even for the grey source.
    const std::string command = "convert '" + c.source + "' -type Palette -compress none '" + c.type + ":" + file + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Without this check the test could pass on a grey or true-colour file and say nothing about
    // palettes.
    ASSERT_TRUE(isIndexed(file));
    ImageHolder image;
    ASSERT_EQ(DMR_LoadImageBuffer(&image.buffer, file.c_str(), 0), DMR_NO_ERROR) << media_test::lastErrorText();
    ASSERT_EQ(image.buffer->pixelFormat, c.format);
    ASSERT_EQ(image.buffer->iWidth, 6);
    ASSERT_EQ(image.buffer->iHeight, 4);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        if (c.format == ibpfMono8) {
          ASSERT_EQ(image.bytes()[y * 6 + x], 250 - 7 * (y * 6 + x)) << x << "," << y;
          continue;
        }
        // The buffer's byte k is channel 2 - k of the PPM: k = 0 is blue, which writePPM took from
        // pattern channel 2.
        for (int k = 0; k < 3; ++k)  // blue, green, red
          ASSERT_EQ(image.bytes()[(y * 6 + x) * 3 + k], patternByte(x, y, 2 - k)) << x << "," << y << "," << k;
      }
    }
  }
}

// A little-endian grey TIFF of w x h pixels in one uncompressed strip at stripOffset; the file ends
// after its directory unless withPixels.
std::vector<unsigned char> greyTiff(int w, int h, uint32_t stripOffset, bool withPixels) {
  // Little-endian mark, the number 42, then the offset of the directory, which follows at once at
  // byte 8.
  std::vector<unsigned char> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](unsigned v) {
    b.insert(b.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  // TIFF wants the entries in ascending tag order. Tag 278 equals the height, so a single strip
  // holds every row, and 279 is its length in bytes, one per pixel.
  const std::pair<unsigned, uint32_t> tags[] = {{256, uint32_t(w)}, {257, uint32_t(h)}, {258, 8},
                                                {259, 1},           {262, 1},           {273, stripOffset},
                                                {277, 1},           {278, uint32_t(h)}, {279, uint32_t(w * h)}};
  // This count has to match the number of entries in tags.
  put16(9);
  for (const auto& [tag, value] : tags) {
    put16(tag);
    put16(4);  // LONG
    put32(1);
    put32(value);
  }
  // A next-directory offset of 0 ends the chain. The file is now 8 + 2 + 9 * 12 + 4 = 122 bytes
  // long.
  put32(0);
  if (withPixels) {
    // Zeros fill the gap up to the strip. With pixels, stripOffset must be at least 122, since a
    // smaller value would make resize cut off the directory.
    b.resize(stripOffset);
    for (int i = 0; i < w * h; ++i) b.push_back(static_cast<unsigned char>(i));
  }
  return b;
}

// The stream is a temporary that closes at the end of the statement, so the file is complete when
// the function returns.
void writeBytes(const std::string& file, const std::vector<unsigned char>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Stream-buffer iterators take the bytes unformatted, so whitespace values are kept. A file that
// cannot be opened gives an empty vector.
std::vector<unsigned char> readBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files that end before their pixels, pixels placed past the end, a header claiming gigabytes, and things
// that are not files: each is refused at once with its reason, where FreeImage would make up the missing
// pixels, allocate the claimed image or wait for a writer.
TEST(ImageFile, DamagedAndPlantedFilesAreRefusedAtOnce) {
  if (!toolsPresent()) ZO_SKIP_MISSING() << "ImageMagick's convert and identify are needed";
  TempDir dir;
  const std::string ppm = dir.file("source.ppm");
  writePPM(ppm, 16, 16, smoothByte);
  const std::string bmp = dir.file("whole.bmp");
  const std::string jpeg = dir.file("whole.jpg");
  ASSERT_EQ(std::system(("convert '" + ppm + "' 'BMP3:" + bmp + "'").c_str()), 0);
  ASSERT_EQ(std::system(("convert '" + ppm + "' '" + jpeg + "'").c_str()), 0);
  writeBytes(dir.file("whole.tif"), greyTiff(4, 2, 200, true));
  // The undamaged files must load first; otherwise the refusals below could come from something
  // other than the damage.
  for (const std::string& whole : {bmp, jpeg, dir.file("whole.tif")}) {
    ImageHolder image;
    EXPECT_EQ(DMR_LoadImageBuffer(&image.buffer, whole.c_str(), 0), DMR_NO_ERROR) << whole;
  }

  const std::vector<unsigned char> bmpBytes = readBytes(bmp);
  const std::vector<unsigned char> jpegBytes = readBytes(jpeg);
  // Half of the 54-byte header plus 16 * 16 * 3 pixel bytes is 411, so the header stays whole and
  // only pixels are missing.
  writeBytes(dir.file("cut.bmp"), {bmpBytes.begin(), bmpBytes.begin() + std::ptrdiff_t(bmpBytes.size() / 2)});
  writeBytes(dir.file("cut.jpg"), {jpegBytes.begin(), jpegBytes.begin() + std::ptrdiff_t(jpegBytes.size() / 2)});
  std::vector<unsigned char> farBmp = bmpBytes;
  // The pixel offset is a little-endian number in bytes 10 to 13. Byte 12 counts units of 65536,
  // and 0x10 of them make 1 MiB on top of the 54 already there.
  farBmp[12] = 0x10;  // pixel data at 1 MiB + 54
  writeBytes(dir.file("far.bmp"), farBmp);
  writeBytes(dir.file("far.tif"), greyTiff(4, 2, 1 << 20, false));
  std::vector<unsigned char> hugeBmp = bmpBytes;
  // 0xEA60 is 60000, written low byte first; the upper two bytes of each number are already 0. The
  // image would need 60000 * 60000 * 3 = 10.8 billion bytes, far above 2 GiB.
  for (const int at : {18, 22}) {  // width and height 60000, which FreeImage would allocate
    hugeBmp[at] = 0x60;
    hugeBmp[at + 1] = 0xEA;
  }
  writeBytes(dir.file("huge.bmp"), hugeBmp);
  // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // without end.
  ASSERT_EQ(mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder.png"));

  const std::string truncated = "the file ends before the image data it announces (truncated or damaged)";
  const std::pair<const char*, std::string> cases[] = {{"cut.bmp", truncated},
                                                       {"cut.jpg", truncated},
                                                       {"far.bmp", truncated},
                                                       {"far.tif", truncated},
                                                       {"huge.bmp",
                                                        "its image of 60000x60000 pixels at 24 bits per "
                                                        "pixel is larger than 2 GiB"},
                                                       {"pipe.png", "it is a FIFO, not a regular file"},
                                                       {"folder.png", "it is a directory, not a regular file"}};
  alarm(120);  // a wait on the FIFO ends the test program instead of hanging it
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    const std::string file = dir.file(name);
    ImageHolder image;
    EXPECT_EQ(DMR_LoadImageBuffer(&image.buffer, file.c_str(), 0), DMR_FILE_ACCESS_ERROR);
    // The whole text is compared, so the reason must be the specific one for each kind of file and
    // not merely some access error.
    EXPECT_EQ(media_test::lastErrorText(), "File '" + file + "' could not be loaded: " + reason);
    // A refused load leaves the caller's pointer null, so there is nothing to release.
    EXPECT_EQ(image.buffer, nullptr);
  }
  // Cancels the pending alarm, which would otherwise end the program during a later test.
  alarm(0);
}

struct YuvCase {
  TImageBufferPixelFormat format;
  unsigned char bytes[4];  // two pixels
  // Red, green and blue of the first pixel, in the order DecodedImage gives them.
  unsigned expectedRGB[3];
};

TEST(ImageFile, YuvIsStoredAsRgbWithClamping) {
  if (!toolsPresent()) ZO_SKIP_MISSING() << "ImageMagick's convert and identify are needed";
  TempDir dir;
  // The first two rows are the same grey in the two byte orders, luma first and chroma first. Luma
  // 16 stays 16, so no stretching from video range takes place. In the third, red and blue would
  // exceed 255 and are clamped, while green drops from 250 to 126.
  const YuvCase cases[] = {
      {ibpfYUV422Packed, {16, 128, 16, 128}, {16, 16, 16}},
      {ibpfYUV422_UYVYPacked, {128, 16, 128, 16}, {16, 16, 16}},
      {ibpfYUV422Packed, {250, 255, 250, 255}, {255, 126, 255}},
  };
  for (const YuvCase& c : cases) {
    ImageHolder image(c.format, 2, 1);
    std::memcpy(image.bytes(), c.bytes, 4);
    const std::string file = dir.file("yuv.bmp");
    ASSERT_EQ(DMR_SaveImageBuffer(image.buffer, file.c_str(), iffBMP), DMR_NO_ERROR) << media_test::lastErrorText();
    const media_test::DecodedImage seen = media_test::readWithImageMagick(file, true, 8);
    ASSERT_EQ(seen.values.size(), 6u);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(seen.at(0, 0, s), c.expectedRGB[s]) << c.format << " " << s;
  }
}

// Every storable format reaches a file in both bitmap kinds, reading only inside its record.
TEST(ImageFile, EveryStorableFormatIsWrittenInBothDepths) {
  TempDir dir;
  for (int value = 1; value <= 30; ++value) {
    // Mono32 is left out because a save refuses it, as RefusesWhatItCannotStoreOrLoad checks.
    if (value == ibpfMono32 || value == 19) continue;
    SCOPED_TRACE(value);
    // Packed YUV formats share chroma among groups of two or four pixels; a width of 8 holds whole
    // groups of both sizes.
    ImageHolder image(static_cast<TImageBufferPixelFormat>(value), 8, 3);
    ASSERT_NE(image.buffer, nullptr);
    for (int i = 0; i < image.buffer->iSize; ++i) image.bytes()[i] = static_cast<unsigned char>(i * 37);
    // Only the return code counts here; what the pixels become is checked by the tests for single
    // formats. Each pass overwrites the two files of the one before.
    EXPECT_EQ(DMR_SaveImageBuffer(image.buffer, dir.file("all.bmp").c_str(), iffBMP), DMR_NO_ERROR)
        << media_test::lastErrorText();
    EXPECT_EQ(DMR_SaveImageBuffer(image.buffer, dir.file("all.tif").c_str(), iffTIFF), DMR_NO_ERROR)
        << media_test::lastErrorText();
  }
}

TEST(ImageFile, PlanarRgbAndYuv411TakeTheirSamplesFromTheRightPlaces) {
  if (!toolsPresent()) ZO_SKIP_MISSING() << "ImageMagick's convert and identify are needed";
  TempDir dir;
  ImageHolder planar(ibpfRGB888Planar, 2, 1);
  // Each plane has 2 bytes, so pixel 1 takes bytes 1, 3 and 5: 201, 101, 11. Reading the same
  // bytes as packed pixels would give it 101, 10, 11.
  const unsigned char planes[6] = {200, 201, 100, 101, 10, 11};  // R plane, G plane, B plane
  std::memcpy(planar.bytes(), planes, 6);
  const std::string file = dir.file("planar.bmp");
  ASSERT_EQ(DMR_SaveImageBuffer(planar.buffer, file.c_str(), iffBMP), DMR_NO_ERROR);
  media_test::DecodedImage seen = media_test::readWithImageMagick(file, true, 8);
  ASSERT_EQ(seen.values.size(), 6u);
  EXPECT_EQ(seen.at(1, 0, 0), 201u);
  EXPECT_EQ(seen.at(1, 0, 1), 101u);
  EXPECT_EQ(seen.at(1, 0, 2), 11u);

  // Two groups U Y0 Y1 V Y2 Y3: grey chroma in the first, strong red in the second.
  ImageHolder yuv411(ibpfYUV411_UYYVYY_Packed, 8, 1);
  // Each group of six bytes covers four pixels with one U and one V. Only V of the second group
  // differs from the neutral 128, so the change to red must begin exactly at pixel 4.
  const unsigned char groups[12] = {128, 100, 100, 128, 100, 100, 128, 100, 100, 228, 100, 100};
  std::memcpy(yuv411.bytes(), groups, 12);
  const std::string file411 = dir.file("yuv411.bmp");
  ASSERT_EQ(DMR_SaveImageBuffer(yuv411.buffer, file411.c_str(), iffBMP), DMR_NO_ERROR);
  seen = media_test::readWithImageMagick(file411, true, 8);
  ASSERT_EQ(seen.values.size(), 24u);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(seen.at(x, 0, 0), 100u) << x;
  for (int x = 4; x < 8; ++x) EXPECT_EQ(seen.at(x, 0, 0), 214u) << x;  // 100 + 1.14 * 100
}

TEST(ImageFile, RefusesWhatItCannotStoreOrLoad) {
  if (!toolsPresent()) ZO_SKIP_MISSING() << "ImageMagick's convert and identify are needed";
  TempDir dir;
  ImageHolder mono32(ibpfMono32, 4, 4);
  const std::string file = dir.file("refused.png");
  EXPECT_EQ(DMR_SaveImageBuffer(mono32.buffer, file.c_str(), iffPNG), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(media_test::lastErrorText(), "Unsupported pixel format value(ibpfMono32(11))");
  // The format is refused before the file is created, so no empty file is left under the name.
  EXPECT_FALSE(std::filesystem::exists(file));

  ImageHolder mono8(ibpfMono8, 4, 4);
  std::memset(mono8.bytes(), 7, 16);
  const std::string unknown = dir.file("image.unknownext");
  EXPECT_EQ(DMR_SaveImageBuffer(mono8.buffer, unknown.c_str(), iffAuto), DMR_INTERNAL_ERROR);
  // The comparison is exact, including the missing space before "to"; a change of the message's
  // wording has to be made here and in expectedText as well.
  EXPECT_EQ(media_test::lastErrorText(), "Failed to store image with format 'ibpfMono8'(4x4)to file '" + unknown + "'");

  // A record whose size does not cover its lines is refused, never read past its end.
  mono8.buffer->iSize = 15;
  // 4 x 4 pixels of one byte need 16. Each altered member is put back before the next one is
  // changed, so every refusal has a single cause.
  EXPECT_EQ(DMR_SaveImageBuffer(mono8.buffer, file.c_str(), iffPNG), DEV_INPUT_PARAM_INVALID);
  mono8.buffer->iSize = 16;
  mono8.buffer->iChannelCount = 0;
  EXPECT_EQ(DMR_SaveImageBuffer(mono8.buffer, file.c_str(), iffPNG), DEV_INPUT_PARAM_INVALID);
  mono8.buffer->iChannelCount = 1;
  mono8.buffer->iWidth = 0;
  EXPECT_EQ(DMR_SaveImageBuffer(mono8.buffer, file.c_str(), iffPNG), DEV_INPUT_PARAM_INVALID);
  // The record is whole again here, as the later checks and the holder still use it.
  mono8.buffer->iWidth = 4;

  // A null argument gives DMR_INVALID_PARAMETER, unlike the DEV_INPUT_PARAM_INVALID of a record
  // whose contents do not fit together.
  EXPECT_EQ(DMR_SaveImageBuffer(nullptr, file.c_str(), iffPNG), DMR_INVALID_PARAMETER);
  EXPECT_EQ(media_test::lastErrorText(), "Invalid value for 'pBuffer'(NULL)");
  EXPECT_EQ(DMR_SaveImageBuffer(mono8.buffer, nullptr, iffPNG), DMR_INVALID_PARAMETER);
  EXPECT_EQ(media_test::lastErrorText(), "Invalid value for 'pFileName'(NULL)");

  const std::string ppm = dir.file("bits.ppm");
  const std::string oneBit = dir.file("one_bit.png");
  writePPM(ppm, 8, 8, patternByte);
  ASSERT_EQ(std::system(("convert '" + ppm + "' -monochrome -depth 1 '" + oneBit + "'").c_str()), 0);
  ImageHolder loaded;
  // The file itself is intact; it is the depth of 1 bit that is refused, hence a code other than
  // DMR_FILE_ACCESS_ERROR.
  EXPECT_EQ(DMR_LoadImageBuffer(&loaded.buffer, oneBit.c_str(), 0), DEV_UNSUPPORTED_PARAMETER);
  EXPECT_EQ(media_test::lastErrorText(), "Unsupported bit depth(1) detected in file '" + oneBit + "'");
  EXPECT_EQ(loaded.buffer, nullptr);
  const std::string missing = dir.file("missing.png");
  EXPECT_EQ(DMR_LoadImageBuffer(&loaded.buffer, missing.c_str(), 0), DMR_FILE_ACCESS_ERROR);
  // A file that does not exist gets the bare sentence, without the ": reason" that follows for
  // damaged files.
  EXPECT_EQ(media_test::lastErrorText(), "File '" + missing + "' could not be loaded");
  EXPECT_EQ(DMR_LoadImageBuffer(nullptr, missing.c_str(), 0), DMR_INVALID_PARAMETER);
  // The load must refuse a pointer that already refers to an image, since overwriting it would
  // lose that image. The file is missing too, so the code also shows that the pointer is checked
  // first.
  ImageBuffer* notNull = mono8.buffer;
  EXPECT_EQ(DMR_LoadImageBuffer(&notNull, missing.c_str(), 0), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(media_test::lastErrorText(), "'*ppBuffer' must be 0");
}

// Saves that cannot write their whole file: each fails with the file and the system's reason, no
// short file is left under the name, and an older file of that name stays as it was.
class ImageFileSaveFailure : public testing::Test {
 protected:
  // Noise, so that PNG cannot squeeze it: each file takes about its pixels' size.
  static void fillNoise(ImageHolder& image, unsigned seed) {
    // Writes one byte per pixel, so it suits 8-bit images only. The same seed gives the same
    // picture.
    for (int i = 0; i < image.buffer->iWidth * image.buffer->iHeight; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The low bits of such a generator repeat after a few steps, and PNG would compress them;
      // bits 16 to 23 vary enough.
      image.bytes()[i] = static_cast<unsigned char>(seed >> 16);
    }
  }
  static std::string expectedText(const std::string& file, int size, const char* reason) {
    // Only for square Mono8 images, as one size serves for both dimensions.
    return "Failed to store image with format 'ibpfMono8'(" + std::to_string(size) + "x" + std::to_string(size) +
           ")to file '" + file + "': " + reason;
  }
  // The files in dir; a part of a failed save must not stay behind.
  static std::vector<std::string> filesIn(const std::filesystem::path& dir) {
    // The directory is listed in no particular order, so callers compare a single name, emptiness
    // or the count.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
  }
  // The file loads back with the image's pixels.
  static void expectStored(const std::string& file, const ImageHolder& image) {
    ImageHolder loaded;
    // ASSERT leaves only this helper; the calling test goes on with its next check.
    ASSERT_EQ(DMR_LoadImageBuffer(&loaded.buffer, file.c_str(), 0), DMR_NO_ERROR) << file;
    ASSERT_EQ(loaded.buffer->iWidth, image.buffer->iWidth);
    EXPECT_EQ(std::memcmp(loaded.bytes(), image.bytes(), size_t(image.buffer->iSize)), 0) << file;
  }
};

TEST_F(ImageFileSaveFailure, FileSizeLimitKeepsTheOlderFile) {
  TempDir dir;
  // 64 x 64 noise bytes take about 4 KiB and 128 x 128 about 16 KiB. The limit of 8192 lies
  // between them, so the newer image cannot be written whole.
  ImageHolder older(ibpfMono8, 64, 64);
  fillNoise(older, 1);
  ImageHolder newer(ibpfMono8, 128, 128);
  fillNoise(newer, 2);
  const std::string file = dir.file("limited.png");
  ASSERT_EQ(DMR_SaveImageBuffer(older.buffer, file.c_str(), iffPNG), DMR_NO_ERROR) << media_test::lastErrorText();
  // A write past the limit fails with EFBIG (its signal ignored) as a write to a full disk does with ENOSPC.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  // The default action of SIGXFSZ ends the process; ignored, the write returns an error that the
  // save can report.
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit unchanged = limit;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without privileges.
  limit.rlim_cur = 8192;
  setrlimit(RLIMIT_FSIZE, &limit);
  const int code = DMR_SaveImageBuffer(newer.buffer, file.c_str(), iffPNG);
  // The text is taken before any other call can replace it, and the checks wait until limit and
  // signal are back, since the limit applies to every file the process writes, including a test
  // report.
  const std::string text = media_test::lastErrorText();
  setrlimit(RLIMIT_FSIZE, &unchanged);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(code, DMR_INTERNAL_ERROR);
  EXPECT_EQ(text, expectedText(file, 128, "File too large (EFBIG)"));
  // A single name in the folder means that the failed save left no partial or temporary file
  // behind.
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"limited.png"});
  expectStored(file, older);
}

TEST_F(ImageFileSaveFailure, UnwritableFolderNamesTheFileAndPermission) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder: run_save_failure_test.sh runs this as a user";
  TempDir dir;
  ImageHolder image(ibpfMono8, 16, 16);
  fillNoise(image, 3);
  // Read and execute permission still let the folder be listed and entered, but no file can be
  // created in it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const std::string file = dir.file("denied.png");
  EXPECT_EQ(DMR_SaveImageBuffer(image.buffer, file.c_str(), iffPNG), DMR_INTERNAL_ERROR);
  EXPECT_EQ(media_test::lastErrorText(), expectedText(file, 16, "Permission denied (EACCES)"));
  // Given back before the folder is listed and before TempDir goes out of scope, as removing
  // entries needs write permission.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

// On a small file system of its own (ZO_TEST_FULL_DIR, which run_save_failure_test.sh mounts): saves
// go on until the disk is full; the first that does not fit fails with ENOSPC, every earlier one is whole.
TEST_F(ImageFileSaveFailure, FullDiskFailsWithNoSpaceAndEverySavedFileIsWhole) {
  const char* full = std::getenv("ZO_TEST_FULL_DIR");
  if (!full || !*full) GTEST_SKIP() << "needs ZO_TEST_FULL_DIR, a small tmpfs (run_save_failure_test.sh mounts one)";
  const std::filesystem::path dir(full);
  std::vector<std::string> saved;
  int code = DMR_NO_ERROR;
  std::string file;
  ImageHolder image(ibpfMono8, 64, 64);
  fillNoise(image, 4);
  // The bound keeps the test from running on if the directory is not a small file system: 10000
  // images of 4096 noise bytes are about 40 MB. The loop stops at the first failure, so file still
  // holds the name that failed.
  for (int i = 0; i < 10000 && code == DMR_NO_ERROR; ++i) {
    file = (dir / ("image_" + std::to_string(i) + ".png")).string();
    code = DMR_SaveImageBuffer(image.buffer, file.c_str(), iffPNG);
    if (code == DMR_NO_ERROR) saved.push_back(file);
  }
  ASSERT_EQ(code, DMR_INTERNAL_ERROR) << "the disk never filled";
  EXPECT_EQ(media_test::lastErrorText(), expectedText(file, 64, "No space left on device (ENOSPC)"));
  EXPECT_FALSE(std::filesystem::exists(file));
  // Equal counts mean that no remains of the failed save exist. The directory must be empty at the
  // start for this to hold.
  EXPECT_EQ(filesIn(dir).size(), saved.size());
  for (const std::string& name : saved) expectStored(name, image);
}

TEST(ImageFile, MissingFreeImageGivesLibraryNotFoundAndALaterCallLoadsIt) {
  TempDir dir;
  // Earlier tests may have loaded FreeImage already; with the builder destroyed, the next save has
  // to look for the library again.
  zo::destroyFreeImageImageBuilder();
  zo::FreeImageAdapter::setSystemSearchEnabled(false);
  // With the system search off and this folder empty, no place is left where the library could be
  // found.
  setenv("ZOORVANT_DUZUDAV_DIR", dir.path().c_str(), 1);
  ImageHolder mono8(ibpfMono8, 2, 2);
  std::memset(mono8.bytes(), 0, 4);
  const std::string file = dir.file("x.png");
  EXPECT_EQ(DMR_SaveImageBuffer(mono8.buffer, file.c_str(), iffPNG), DMR_LIBRARY_NOT_FOUND);
  EXPECT_EQ(media_test::lastErrorText(), "Dynamic Library libfreeimage.so.3 not found on the system");
  ImageHolder loaded;
  // The file was never written, yet the missing library is what gets reported, so it is looked for
  // before the file.
  EXPECT_EQ(DMR_LoadImageBuffer(&loaded.buffer, file.c_str(), 0), DMR_LIBRARY_NOT_FOUND);
  // Both settings are process-wide and would affect later tests if left in place.
  unsetenv("ZOORVANT_DUZUDAV_DIR");
  zo::FreeImageAdapter::setSystemSearchEnabled(true);
  // The same process has just failed twice to find the library, so success here shows that the
  // failure is not remembered.
  EXPECT_EQ(DMR_SaveImageBuffer(mono8.buffer, file.c_str(), iffPNG), DMR_NO_ERROR) << media_test::lastErrorText();
  zo::destroyFreeImageImageBuilder();
}

}  // namespace
