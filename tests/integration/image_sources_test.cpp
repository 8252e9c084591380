// Where the virtual device hands its images to the processing chain and the chain to the application:
// image directories read through FreeImage, 16-bit PGM files, the format reinterpreter's buffer, the
// fourth byte of a demosaiced RGBx888Packed image, the empty mono buffer and a LUT on packed mono data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "virtual_device_fixture.h"

namespace integration {
namespace {

namespace fs = std::filesystem;

class ImageSources : public VirtualDevice {
 protected:
  void SetUp() override {
    VirtualDevice::SetUp();
    if (HasFatalFailure()) return;
    Set("Camera/FrameDelay_us", 0);
    m_dir = fs::temp_directory_path() / ("integration_images_" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    VirtualDevice::TearDown();
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(m_dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Makes name from raw samples with ImageMagick (rawFormat "gray" or "rgb", 16-bit samples most
  // significant byte first).
  void Convert(const std::string& rawFormat, int depth, int w, int h, const std::vector<std::uint8_t>& raw,
               const std::string& name) const {
    Write("raw.bin", raw);
    const std::string command = "convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth " +
                                std::to_string(depth) + " -endian MSB " + rawFormat + ":'" +
                                (m_dir / "raw.bin").string() + "' '" + name + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    fs::remove(m_dir / "raw.bin");
  }
  void UseDirectory(int imageTypes) {
    Set("Camera/TestMode", 12);
    Set("Camera/AoiMode", 0);  // Full: each image at its own size
    SetS("Camera/ImageDirectory", m_dir.c_str());
    Set("Camera/ImageType", imageTypes);
    SetS("Camera/BayerMosaicParity", "Undefined");  // grey files stay grey
  }
  static std::vector<int> Line(const Image& image, int y, std::size_t bytes) {
    std::vector<int> line;
    for (std::size_t i = 0; i < bytes; ++i) line.push_back(image.byteAt(y, i));
    return line;
  }

  fs::path m_dir;
};

const std::vector<std::uint8_t> kGrey{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};           // 4 x 3
const std::vector<std::uint8_t> kRgb{1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};  // 3 x 2

TEST_F(ImageSources, PngAndTiffDirectoriesAreReadThroughFreeImage) {
  // The binding is the enumerator's: with FreeImage on the machine the file types it reads are offered.
  std::vector<std::string> offered;
  for (const auto& [name, value] : Dictionary(Handle("Camera/ImageType"))) offered.push_back(name);
  EXPECT_EQ(offered, (std::vector<std::string>{"None", "BMP", "PGM", "PNG", "JPG", "TIFF"}));

  Convert("gray", 8, 4, 3, kGrey, "PNG:" + (m_dir / "a.png").string());
  Convert("rgb", 8, 3, 2, kRgb, "PNG24:" + (m_dir / "b.png").string());
  Convert("rgb", 8, 3, 2, kRgb, "TIFF:" + (m_dir / "c.tiff").string());
  // 16-bit grey: 0x0102, 0x0304, 0xA0B0, 0xFFFF.
  Convert("gray", 16, 2, 2, {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xFF, 0xFF}, "TIFF:" + (m_dir / "d.tif").string());
  if (HasFatalFailure()) return;
  UseDirectory(4 | 16);  // PNG and TIFF

  const Image grey = Acquire();
  ASSERT_EQ(grey.format, ibpfMono8);
  ASSERT_EQ(grey.width, 4);
  ASSERT_EQ(grey.height, 3);
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(Line(grey, y, 4), std::vector<int>(kGrey.begin() + 4 * y, kGrey.begin() + 4 * y + 4)) << y;
  for (const char* name : {"b.png", "c.tiff"}) {
    SCOPED_TRACE(name);
    const Image rgb = Acquire();
    ASSERT_EQ(rgb.format, ibpfRGB888Packed);
    ASSERT_EQ(rgb.width, 3);
    ASSERT_EQ(rgb.height, 2);
    EXPECT_EQ(Line(rgb, 0, 9), (std::vector<int>{3, 2, 1, 6, 5, 4, 9, 8, 7}));  // blue, green, red
    EXPECT_EQ(Line(rgb, 1, 9), (std::vector<int>{13, 12, 11, 16, 15, 14, 19, 18, 17}));
  }
  const Image deep = Acquire();
  ASSERT_EQ(deep.format, ibpfMono16);
  ASSERT_EQ(deep.width, 2);
  EXPECT_EQ(deep.at(0, 0, 0, 2), 0x0102);
  EXPECT_EQ(deep.at(0, 1, 0, 2), 0x0304);
  EXPECT_EQ(deep.at(0, 0, 1, 2), 0xA0B0);
  EXPECT_EQ(deep.at(0, 1, 1, 2), 0xFFFF);
  // Round robin: the first file again, now converted as the destination asks.
  SetS("ImageDestination/PixelFormat", "RGB888Packed");
  const Image again = Acquire();
  ASSERT_EQ(again.format, ibpfRGB888Packed);
  EXPECT_EQ(Line(again, 0, 6), (std::vector<int>{10, 10, 10, 20, 20, 20}));
}

// A 16-bit PGM stores its samples most significant byte first: they arrive in the host's order,
// limited to the format of the file's maximum, and the chain converts them from that format.
TEST_F(ImageSources, SixteenBitPgmSamplesArriveInTheHostsOrder) {
  const std::string header = "P5\n4 1\n4095\n";
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  for (std::uint8_t b : {0x00, 0x10, 0x01, 0x23, 0x0F, 0xFF, 0xFF, 0xFF}) bytes.push_back(b);
  Write("a.pgm", bytes);
  UseDirectory(2);
  const Image image = Acquire();
  ASSERT_EQ(image.format, ibpfMono12);
  ASSERT_EQ(image.width, 4);
  EXPECT_EQ(image.at(0, 0, 0, 2), 0x010);
  EXPECT_EQ(image.at(0, 1, 0, 2), 0x123);
  EXPECT_EQ(image.at(0, 2, 0, 2), 0xFFF);
  EXPECT_EQ(image.at(0, 3, 0, 2), 0xFFF);  // above the maximum: limited to it
  SetS("ImageDestination/PixelFormat", "Mono8");
  const Image mono = Acquire();
  ASSERT_EQ(mono.format, ibpfMono8);
  EXPECT_EQ(Line(mono, 0, 4), (std::vector<int>{0x01, 0x12, 0xFF, 0xFF}));
}

// Mono8 taken as RGB888Packed: a third of the width at the pitch of the mono lines, and a size that
// covers those lines, so that the request can be saved.
TEST_F(ImageSources, ReinterpretedImageCoversItsPitchAndSaves) {
  Set("Camera/TestMode", kHorizontalMonoRamp);
  Set("Camera/Aoi/W", 640);
  Set("Camera/Aoi/H", 480);
  SetS("ImageProcessing/FormatReinterpreter/FormatReinterpreterEnable", "On");
  SetS("ImageProcessing/FormatReinterpreter/FormatReinterpreterMode", "Mono8_To_RGB888Packed");
  const std::string file = (m_dir / "reinterpreted.bmp").string();
  int saved = 1;
  const Image image = AcquireFrom(m_drv, [&](int nr) { saved = DMR_ImageRequestSave(m_drv, nr, file.c_str(), 1); });
  ASSERT_EQ(image.format, ibpfRGB888Packed);
  EXPECT_EQ(image.width, 213);
  EXPECT_EQ(image.height, 480);
  ASSERT_EQ(image.linePitch.size(), 3u);
  for (int pitch : image.linePitch) EXPECT_EQ(pitch, 640);
  EXPECT_GE(image.data.size(), std::size_t(640 * 479 + 3 * 213));
  EXPECT_EQ(saved, DMR_NO_ERROR);
  EXPECT_TRUE(fs::exists(file));
}

// The demosaiced RGBx888Packed image carries 0 in the fourth byte of every pixel.
TEST_F(ImageSources, BayerIntoRGBx888PackedWritesTheFourthByte) {
  Set("Camera/TestMode", 11);  // BayerWhiteBalanceTestImage
  Set("Camera/Aoi/W", 64);
  Set("Camera/Aoi/H", 32);
  SetS("ImageDestination/PixelFormat", "RGBx888Packed");
  for (int frame = 0; frame < 2; ++frame) {
    const Image image = Acquire();
    ASSERT_EQ(image.format, ibpfRGBx888Packed);
    int written = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) written += image.byteAt(y, std::size_t(4 * x + 3)) != 0 ? 1 : 0;
    EXPECT_EQ(written, 0) << "pixels whose fourth byte is not 0";
  }
}

// Nothing is drawn into the empty mono buffer, so the memory it gets starts as 0.
TEST_F(ImageSources, EmptyMonoBufferHandsOutNoEarlierMemory) {
  Set("Camera/TestMode", 23);
  Set("Camera/Aoi/W", 256);
  Set("Camera/Aoi/H", 64);
  const Image image = Acquire();
  ASSERT_EQ(image.format, ibpfMono8);
  int nonZero = 0;
  for (std::uint8_t b : image.data) nonZero += b != 0 ? 1 : 0;
  EXPECT_EQ(nonZero, 0);
}

// A 12-bit LUT inverts a device's packed 12-bit mono data: the chain unpacks it for the LUT.
TEST_F(ImageSources, TwelveBitLutAppliesToPackedMono) {
  Set("Camera/TestMode", 18);  // HorizontalMono12Packed_V2Ramp
  Set("Camera/Aoi/W", 64);
  Set("Camera/Aoi/H", 8);
  SetS("ImageDestination/PixelFormat", "Mono12");
  const Image plain = Acquire();
  ASSERT_EQ(plain.format, ibpfMono12);
  const std::string lut = "ImageProcessing/LUTOperations/";
  SetS(lut + "LUTEnable", "On");
  SetS(lut + "LUTMode", "Interpolated");
  SetS(lut + "LUTInterpolationMode", "Linear");
  SetS(lut + "LUTMappingSoftware", "12To12");
  ASSERT_EQ(OBJ_SetI(Handle(lut + "LUTs/LUT-0/InputValues"), 4095, 1), 0);
  ASSERT_EQ(OBJ_SetI(Handle(lut + "LUTs/LUT-0/OutputValues"), 4095, 0), 0);
  const Image inverted = Acquire();
  ASSERT_EQ(inverted.format, ibpfMono12);
  int differ = 0;
  for (int y = 0; y < plain.height; ++y)
    for (int x = 0; x < plain.width; ++x)
      if (std::abs(inverted.at(0, x, y, 2) - (4095 - plain.at(0, x, y, 2))) > 1) ++differ;
  EXPECT_EQ(differ, 0) << "samples not inverted";
}

}  // namespace
}  // namespace integration
