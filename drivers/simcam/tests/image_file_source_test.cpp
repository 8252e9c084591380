// The virtual device's image files: file choice, own PGM and BMP readers, FreeImage and hostile files.
#include "image_file_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver_framework/image_layout_2d.h"
#include "freeimage_adapter.h"
#include "skip_policy.h"
#include "support/exceptions.h"
#include "test_image_generator.h"

namespace zo {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory, puts files into it as raw bytes or through
// ImageMagick, and reads them back with ReadImageFromFile into the one layout the fixture keeps.
// The results are compared with sample values worked out by hand, so a swapped channel, flipped
// line or wrong offset shows up as different bytes. line() looks at whatever the last read()
// installed, so a test must first assert that the read succeeded. TearDown releases the shared
// FreeImage adapter before it deletes the files.
class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test programs running at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("simcam_images_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ReleaseFreeImageAdapterInstance();
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // anything reads it.
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Converts raw samples with ImageMagick into name; false when convert is missing or fails.
  bool convert(const std::string& rawFormat, int w, int h, const std::vector<uint8_t>& raw, const std::string& name) const {
    write("raw.bin", raw);
    // name goes to ImageMagick unchanged: callers pass a full path, optionally behind a format
    // prefix such as "BMP3:", while the raw input is placed in the test directory here.
    const std::string cmd = "convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 " + rawFormat +
                            ":'" + path("raw.bin") + "' '" + name + "' >/dev/null 2>&1";
    const bool ok = std::system(cmd.c_str()) == 0;
    fs::remove(path("raw.bin"));
    return ok;
  }
  bool read(const std::string& file, int x = 0, int y = 0, int w = 0, int h = 0, int mode = 0) {
    // Start from the fixture's own layout every time, whatever the pointer was left at by an
    // earlier read.
    layout_ = &storage_;
    return ReadImageFromFile(path(file), layout_, x, y, w, h, mode, nullptr, InstallHeapBuffer);
  }
  std::vector<uint8_t> line(int y, size_t bytes) const {
    // Steps by the line pitch, not by the width, so padding between lines never enters the
    // comparison. Neither y nor bytes is checked against the image.
    const uint8_t* d = layout_->GetDataPointer() + size_t(y) * size_t(layout_->GetLinePitch(0));
    return {d, d + bytes};
  }

  fs::path dir_;
  CImageLayout2D storage_{ibpfMono8};
  CImageLayout2D* layout_ = &storage_;
};

const std::vector<uint8_t> kGrey{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};  // 4 x 3
const std::vector<uint8_t> kRgb{1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};  // 3 x 2

TEST_F(ImageFiles, DirectoryIsDeliveredSortedRoundRobinWithPixels) {
  ASSERT_TRUE(convert("gray", 4, 3, kGrey, path("a.pgm")));
  ASSERT_TRUE(convert("rgb", 3, 2, kRgb, "BMP3:" + path("b.bmp")));
  write("c.txt", {1, 2, 3});
  // The counter carries the position from call to call: over two matching files, three calls give
  // a, b and a again, with frame ids 0, 1, 0. c.txt matches neither selected type and takes no
  // turn.
  uint32_t counter = 0;
  ImageFileChoice choice;
  const std::vector<std::pair<std::string, bool>> expected{{"a.pgm", false}, {"b.bmp", true}, {"a.pgm", false}};
  for (size_t i = 0; i < expected.size(); ++i) {
    ChooseImageFile(dir_.string(), iftBMP | iftPGM, counter, choice);
    EXPECT_EQ(choice.path, path(expected[i].first));
    EXPECT_EQ(choice.lastFile, expected[i].second);
    EXPECT_EQ(choice.frameId, int64_t(i % 2));
  }
  // With one BMP in the directory the choice must be b.bmp, however far the counter has advanced.
  ChooseImageFile(dir_.string(), iftBMP, counter, choice);
  EXPECT_EQ(choice.pixelFormat, ibpfRGB888Packed);

  ASSERT_TRUE(read("a.pgm"));
  ASSERT_EQ(layout_->GetPixelFormat(), ibpfMono8);
  ASSERT_EQ(layout_->GetWidth(), 4);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(line(y, 4), std::vector<uint8_t>(kGrey.begin() + 4 * y, kGrey.begin() + 4 * y + 4));

  ASSERT_TRUE(read("b.bmp"));
  ASSERT_EQ(layout_->GetPixelFormat(), ibpfRGB888Packed);
  EXPECT_EQ(line(0, 9), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7}));  // blue, green, red
  EXPECT_EQ(line(1, 9), (std::vector<uint8_t>{13, 12, 11, 16, 15, 14, 19, 18, 17}));
}

TEST_F(ImageFiles, EmptyDirectoryGivesEmptyPath) {
  uint32_t counter = 5;
  ImageFileChoice choice;
  // A value other than the default shows that a search without a result leaves frameId alone.
  choice.frameId = 7;
  ChooseImageFile(path("missing"), 31, counter, choice);
  EXPECT_EQ(choice.path, "");
  EXPECT_FALSE(choice.lastFile);
  EXPECT_EQ(choice.frameId, 7);
  EXPECT_FALSE(read("missing/none.pgm"));
}

TEST_F(ImageFiles, FullAndUserModes) {
  ASSERT_TRUE(convert("gray", 4, 3, kGrey, path("a.pgm")));
  // In mode 0 the size arguments are 0 and the rest of the image after the offset is delivered: 4
  // - 1 = 3 by 3 - 1 = 2, starting at sample 1 * 4 + 1 = 5, which is 60.
  ASSERT_TRUE(read("a.pgm", 1, 1, 0, 0, 0));
  EXPECT_EQ(layout_->GetWidth(), 3);
  EXPECT_EQ(layout_->GetHeight(), 2);
  EXPECT_EQ(line(0, 3), (std::vector<uint8_t>{60, 70, 80}));
  EXPECT_EQ(line(1, 3), (std::vector<uint8_t>{100, 110, 120}));
  // Mode 1 delivers the requested 6 x 4 even though the file has 4 x 3: the two extra columns and
  // the extra line are zero.
  ASSERT_TRUE(read("a.pgm", 0, 0, 6, 4, 1));
  EXPECT_EQ(line(0, 6), (std::vector<uint8_t>{10, 20, 30, 40, 0, 0}));
  EXPECT_EQ(line(3, 6), (std::vector<uint8_t>(6, 0)));
}

TEST_F(ImageFiles, PgmTenBitAndExtraHeaderValue) {
  // The 9 after the maximum must be skipped with the header; taken as pixel data it would shift
  // both samples.
  std::string header = "P5\n# comment\n2 1 1023 9\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (uint8_t b : {0x03, 0xFF, 0x00, 0x01}) bytes.push_back(b);
  write("t.pgm", bytes);
  ASSERT_TRUE(read("t.pgm"));
  EXPECT_EQ(layout_->GetPixelFormat(), ibpfMono10);
  // Stored most significant byte first, delivered in the host's order: 1023 and 1.
  uint16_t samples[2];
  std::memcpy(samples, layout_->GetDataPointer(), sizeof samples);
  EXPECT_EQ(samples[0], 1023);
  EXPECT_EQ(samples[1], 1);
}

TEST_F(ImageFiles, PgmSamplesStayWithinTheirFormat) {
  // Maximum 4095 (Mono12): a sample above it is limited to 4095, the others arrive as they are.
  std::string header = "P5\n3 1 4095\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  // Big-endian pairs: 0x0FFF is 4095, 0xFFFF is 65535 and gets limited, 0x0102 is 258 (a swapped
  // read would give 513).
  for (uint8_t b : {0x0F, 0xFF, 0xFF, 0xFF, 0x01, 0x02}) bytes.push_back(b);
  write("t.pgm", bytes);
  ASSERT_TRUE(read("t.pgm"));
  EXPECT_EQ(layout_->GetPixelFormat(), ibpfMono12);
  uint16_t samples[3];
  std::memcpy(samples, layout_->GetDataPointer(), sizeof samples);
  EXPECT_EQ(samples[0], 4095);
  EXPECT_EQ(samples[1], 4095);
  EXPECT_EQ(samples[2], 258);
  EXPECT_EQ(GetImageFilePixelFormat(path("t.pgm")), ibpfMono12);
}

TEST_F(ImageFiles, BmpNegativeHeightIsTopDown) {
  std::vector<uint8_t> bmp(54, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  bmp[0] = 'B', bmp[1] = 'M';
  // Little-endian header fields: pixel data offset at 10, info header size at 14, width at 18,
  // height at 22, bits per pixel at 28. Fields left at zero must not stop the reader.
  put32(10, 54);
  put32(14, 40);
  put32(18, 1);
  // Stored as 0xFFFFFFFE, which is -2 when read as a signed height.
  put32(22, uint32_t(-2));
  bmp[28] = 24;
  // One 3-byte pixel per line, padded to 4 bytes; the first stored line is the top one.
  for (uint8_t b : {1, 2, 3, 0, 4, 5, 6, 0}) bmp.push_back(b);
  write("n.bmp", bmp);
  ASSERT_TRUE(read("n.bmp"));
  EXPECT_EQ(line(0, 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(line(1, 3), (std::vector<uint8_t>{4, 5, 6}));
}

TEST_F(ImageFiles, DamagedFilesAreErrors) {
  // Missing maximum value, 10^10 declared samples with 8 bytes present, negative height, cut
  // header, and 32 at offset 28 (2 + 26), the bits per pixel, in a header of 54 bytes.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"tiny.pgm", "P5\n1 1\n"},
      {"huge.pgm", "P5\n100000 100000 255\nabcdefgh"},
      {"neg.pgm", "P5\n4 -2 255\nabcdefgh"},
      {"short.bmp", "BM short"},
      {"bits.bmp", std::string("BM") + std::string(26, '\0') + std::string(1, 32) + std::string(25, '\0')},
  };
  for (const auto& [name, text] : cases) {
    write(name, std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_FALSE(read(name)) << name;
  }
  std::vector<uint8_t> bmp(54, 0);
  // Width and height are both 0x7FFFFFFF; at 3 bytes per pixel a line would take 6442450941 bytes,
  // more than 32 bits can hold.
  bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[18] = 0xFF, bmp[19] = 0xFF, bmp[20] = 0xFF, bmp[21] = 0x7F;
  bmp[22] = 0xFF, bmp[23] = 0xFF, bmp[24] = 0xFF, bmp[25] = 0x7F, bmp[28] = 24;
  write("wide.bmp", bmp);
  EXPECT_FALSE(read("wide.bmp"));
  write("nop5.pgm", std::vector<uint8_t>(20, 'x'));
  EXPECT_TRUE(read("nop5.pgm"));  // not a binary PGM: nothing installed
  EXPECT_EQ(layout_->GetDataPointer(), nullptr);
  // A one-pixel-wide BMP with offsets beyond it reads inside the file's lines.
  std::vector<uint8_t> narrow(54, 0);
  // 1 x 2 pixels of 8 bits, stored bottom-up, so 9 is the top pixel and 7 the one below it.
  narrow[0] = 'B', narrow[1] = 'M', narrow[10] = 54, narrow[18] = 1, narrow[22] = 2, narrow[28] = 8;
  for (uint8_t b : {7, 0, 0, 0, 9, 0, 0, 0}) narrow.push_back(b);
  write("narrow.bmp", narrow);
  EXPECT_TRUE(read("narrow.bmp", 5, 5, 4, 4, 1));
  EXPECT_EQ(line(0, 1), std::vector<uint8_t>{9});
  EXPECT_TRUE(read("narrow.bmp", 5, 5, 0, 0, 0));
}

TEST_F(ImageFiles, FreeImageMissingIsAnErrorAndLeavesOwnReaders) {
  FreeImageAdapter& adapter = FreeImageAdapterInstance();
  try {
    // The test directory holds no such file, so bind has to throw; the calls below then report
    // failure through null and 0 instead of an exception.
    adapter.bind(nullptr, {path("libnothing.so")});
    FAIL() << "bound a missing library";
  } catch (const Ezo& e) {
    EXPECT_EQ(e.code(), -2125);
  }
  EXPECT_FALSE(adapter.available());
  EXPECT_EQ(adapter.loadImage(path("x.png")), nullptr);
  EXPECT_EQ(GetImageFileBitDepth(path("x.png")), 0);
  write("x.png", {1, 2, 3});
  EXPECT_TRUE(read("x.png"));  // a FreeImage-only type without FreeImage reads nothing
  EXPECT_EQ(layout_->GetDataPointer(), nullptr);
}

TEST_F(ImageFiles, FreeImageReadsPngAndBmp) {
  FreeImageAdapter& adapter = FreeImageAdapterInstance();
  try {
    adapter.bind(nullptr);
  } catch (const Ezo& e) {
    ZO_SKIP_MISSING() << "FreeImage not available: " << e.message();
  }
  // The prefix fixes the file at 24 bits; ImageMagick could otherwise pick a palette for so few
  // colours.
  ASSERT_TRUE(convert("rgb", 3, 2, kRgb, "PNG24:" + path("c.png")));
  ASSERT_TRUE(convert("rgb", 3, 2, kRgb, "BMP3:" + path("b.bmp")));
  EXPECT_EQ(GetImageFileBitDepth(path("c.png")), 24);
  // PNG keeps red first, yet both files must arrive as blue, green, red, and the BMP with the same
  // bytes as in the directory test, which binds no FreeImage.
  for (const char* name : {"c.png", "b.bmp"}) {
    ASSERT_TRUE(read(name)) << name;
    ASSERT_EQ(layout_->GetPixelFormat(), ibpfRGB888Packed);
    EXPECT_EQ(line(0, 9), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7})) << name;
    EXPECT_EQ(line(1, 9), (std::vector<uint8_t>{13, 12, 11, 16, 15, 14, 19, 18, 17})) << name;
  }
  ASSERT_TRUE(convert("gray", 4, 3, kGrey, "PNG8:" + path("g.png")));
  // Same crop as in the PGM test, so offsets must mean the same for images loaded through
  // FreeImage.
  ASSERT_TRUE(read("g.png", 1, 1, 0, 0, 0));
  EXPECT_EQ(layout_->GetPixelFormat(), ibpfMono8);
  EXPECT_EQ(line(0, 3), (std::vector<uint8_t>{60, 70, 80}));
}

TEST(LibrarySearchDirectories, AppendsSeparators) {
  ::setenv("ZOORVANT_DUZUDAV_SOURCE_DIR", "", 1);
  ::setenv("ZOORVANT_DUZUDAV_DIR", "/opt/d", 1);
  std::vector<std::string> dirs;
  // These checks are EXPECT, not ASSERT, so the process-wide variables are unset even when one
  // fails.
  EXPECT_EQ(GetLibrarySearchDirectories(dirs), 1);
  EXPECT_EQ(dirs, std::vector<std::string>{"/opt/d/"});
  // Candidates from the search directories come ahead of the others.
  EXPECT_EQ(FreeImageAdapter::CandidateNames().front(), "/opt/d/Toolkits/FreeImage3160/bin/Release/FreeImage/libfreeimage.so.3");
  ::unsetenv("ZOORVANT_DUZUDAV_SOURCE_DIR");
  ::unsetenv("ZOORVANT_DUZUDAV_DIR");
}

}  // namespace
}  // namespace zo
