// Acquisition of the simulated devices through the device manager's C interface: the pixels of every
// test mode, frame numbers and time stamps, pacing, time-outs, aborts, image files and closing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devhub/devhub.h"
#include "driver_framework/image_layout_2d.h"
#include "image_file_source.h"
#include "simcam_acquisition_fixture.h"
#include "test_image_generator.h"

namespace {

using simcam_test::Frame;
using SimcamAcquisition = simcam_test::SimcamDevice;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Pixels

// The image the generator makes for these parameters, from the same generator state.
struct Expected {
  zo::CImageLayout2D storage{zo::ibpfMono8};
  zo::CImageLayout2D* layout = &storage;
  std::vector<std::string> userData;
};

// Bytes of line y of channel c that belong to the image (the line padding excluded).
std::vector<uint8_t> LineOf(const uint8_t* data, size_t size, int format, int width, int pitch, int offset,
                            int y) {
  const bool planar = zo::CImageLayout2D::IsPlanarFormat(format);
  const int used = planar ? zo::CImageLayout2D::GetDefaultLinePitch(format, width, 1)
                          : zo::CImageLayout2D::GetDefaultLinePitch(format, width, 0);
  const size_t start = size_t(offset) + size_t(y) * size_t(pitch);
  if (start + size_t(used) > size) return {};
  return {data + start, data + start + used};
}

struct ModeCase {
  const char* testMode;     // TestMode text, or "" with a pixel format
  const char* pixelFormat;  // "Auto" or the transfer pixel format
  int mode;                 // the generator's mode
  int bits;
  bool padded;
};

// Every mode the generator knows, through the device and a padded odd-sized image, against the
// generator run beside it with the same sequence of frames.
TEST_F(SimcamAcquisition, EveryTestModeDeliversTheGeneratedPixels) {
  const ModeCase cases[] = {
      {"MovingRGBx888PackedImage", "Auto", 0, 8, true},
      {"MovingRGB888PackedImage", "Auto", 1, 8, true},
      {"MovingRGBx888PlanarImage", "Auto", 2, 8, true},
      {"MovingMonoRamp", "Auto", 3, 8, true},
      {"MovingMonoRamp", "Auto", 3, 12, true},
      {"MovingYUV422PackedRamp", "Auto", 4, 8, true},
      {"MovingYUV422PackedRamp", "Auto", 4, 10, true},
      {"MovingYUV422PlanarRamp", "Auto", 5, 8, false},
      {"MovingRGB101010PackedImage", "Auto", 6, 8, true},
      {"MovingRGB121212PackedImage", "Auto", 7, 8, true},
      {"MovingRGB141414PackedImage", "Auto", 8, 8, true},
      {"MovingRGB161616PackedImage", "Auto", 9, 8, true},
      {"MovingBayerDataRamp", "Auto", 10, 8, true},
      {"BayerWhiteBalanceTestImage", "Auto", 11, 10, true},
      {"LeakyPixelTestImageMono8Bayer", "Auto", 13, 8, false},
      {"MovingYUV422_UYVYPackedRamp", "Auto", 14, 8, true},
      {"HorizontalMonoRamp", "Auto", 15, 16, true},
      {"VerticalMonoRamp", "Auto", 16, 8, true},
      {"MovingVerticalMonoRamp", "Auto", 17, 14, true},
      {"HorizontalMono12Packed_V2Ramp", "Auto", 18, 8, false},
      {"MovingBGR888PackedImage", "Auto", 19, 8, true},
      {"MovingYUV444PackedRamp", "Auto", 20, 8, true},
      {"MovingYUV444_UYVPackedRamp", "Auto", 21, 10, true},
      {"MovingBGRPacked_V2Ramp", "Auto", 22, 8, false},
      {"HorizontalMono12Packed_V1Ramp", "Auto", 24, 8, false},
      {"HorizontalBayer12Packed_V1Ramp", "Auto", 25, 8, false},
      {"HorizontalBayer12Packed_V2Ramp", "Auto", 26, 8, false},
      {"", "YUV411_UYYVYY_Packed", 27, 8, false},
      {"MovingRGB888PlanarImage", "Auto", 28, 8, true},
      {"HotAndColdPixelTestImageBayer", "Auto", 29, 8, true},
      {"HotAndColdPixelTestImageRGB888Packed", "Auto", 30, 8, false},
  };
  constexpr int kPadding = 3, kBar = 4;
  set("Camera/TestImageBarWidth", std::to_string(kBar));
  set("Camera/Gain_dB", "1.5");
  zo::TestImageGenerator oracle;
  const std::pair<int, int> sizes[] = {{37, 11}, {6, 3}};
  for (const auto& [kWidth, kHeight] : sizes) {
    set("Camera/Aoi/W", std::to_string(kWidth));
    set("Camera/Aoi/H", std::to_string(kHeight));
    for (const ModeCase& c : cases) {
      SCOPED_TRACE(std::string(c.testMode) + " " + c.pixelFormat + " " + std::to_string(c.bits) + " " +
                   std::to_string(kWidth) + "x" + std::to_string(kHeight));
      set("Camera/PixelFormat", c.pixelFormat);
      if (*c.testMode) set("Camera/TestMode", c.testMode);
      if (std::string(c.pixelFormat) == "Auto") set("Camera/ChannelBitDepth", std::to_string(c.bits));
      if (c.padded) set("Camera/PaddingX", std::to_string(kPadding));
      const Frame got = capture();
      ASSERT_EQ(got.result, 0);
      zo::TestImageParams p;
      p.testMode = c.mode;
      p.channelBitDepth = c.bits;
      p.gainDb = 1.5;
      p.barWidth = kBar;
      p.width = kWidth;
      p.height = kHeight;
      int flags = 0;
      OBJ_GetFlags(handle("Camera/PaddingX"), &flags);
      p.paddingX = (flags & 0x10) ? 0 : kPadding;  // a hidden padding is not applied
      p.bayerMosaicParity = 0;
      Expected want;
      if (c.mode == 10 || c.mode == 11 || c.mode == 25 || c.mode == 26 || c.mode == 13 || c.mode == 29)
        want.storage.SetAttribute(zo::kLayoutAttrBayerParity, 0);
      ASSERT_TRUE(oracle.Generate(p, want.layout, zo::InstallHeapBuffer, want.userData));
      const zo::CImageLayout2D& w = *want.layout;
      ASSERT_EQ(got.format, int(w.GetPixelFormat()));
      ASSERT_EQ(got.width, kWidth);
      ASSERT_EQ(got.height, kHeight);
      const int channels =
          zo::CImageLayout2D::IsPlanarFormat(w.GetPixelFormat()) ? w.GetChannelCountOfLayout() : 1;
      ASSERT_EQ(got.pitch.size() >= size_t(channels), true);
      // Lines of 1.5 bytes per pixel are not byte-aligned: the image is one run of bytes.
      const bool continuous = w.GetPixelFormat() == zo::ibpfMono12Packed_V1 ||
                              w.GetPixelFormat() == zo::ibpfMono12Packed_V2 ||
                              w.GetPixelFormat() == zo::ibpfYUV411_UYYVYY_Packed;
      if (continuous) {
        // Only the bytes that hold pixels; the half byte after an odd pixel count is free.
        const size_t pixels = size_t(kWidth) * kHeight;
        const size_t used =
            w.GetPixelFormat() == zo::ibpfYUV411_UYYVYY_Packed ? w.GetDataSize() : (pixels * 3 + 1) / 2;
        ASSERT_GE(got.bytes.size(), used);
        std::vector<uint8_t> expected(w.GetDataPointer(), w.GetDataPointer() + used);
        std::vector<uint8_t> delivered(got.bytes.begin(), got.bytes.begin() + long(used));
        if (used != w.GetDataSize() && pixels % 2 == 1) {
          expected.back() &= 0x0F;
          delivered.back() &= 0x0F;
        }
        const auto diff = std::mismatch(delivered.begin(), delivered.end(), expected.begin());
        EXPECT_EQ(diff.first, delivered.end())
            << "first difference at byte " << (diff.first - delivered.begin()) << " of " << delivered.size();
        continue;
      }
      for (int ch = 0; ch < channels; ++ch) {
        EXPECT_EQ(got.pitch[size_t(ch)], w.GetLinePitch(ch)) << "channel " << ch;
        for (int y = 0; y < kHeight; ++y) {
          const auto a = LineOf(got.bytes.data(), got.bytes.size(), got.format, kWidth, got.pitch[size_t(ch)],
                                got.offset[size_t(ch)], y);
          const auto b = LineOf(w.GetDataPointer(), w.GetDataSize(), got.format, kWidth, w.GetLinePitch(ch),
                                w.GetChannelOffset(ch), y);
          ASSERT_FALSE(a.empty());
          ASSERT_EQ(a, b) << "channel " << ch << " line " << y;
        }
      }
    }
  }
}

// The ramp as defined, independent of the generator: bars of 8 pixels, 8 bits, moving 2 pixels a frame.
TEST_F(SimcamAcquisition, MovingRampAdvancesTwoPixelsPerFrameAndKeepsItsBars) {
  constexpr int kWidth = 64, kHeight = 5;
  set("Camera/Aoi/W", std::to_string(kWidth));
  set("Camera/Aoi/H", std::to_string(kHeight));
  set("Camera/TestImageBarWidth", "8");
  set("Camera/TestMode", "HorizontalMonoRamp");
  set("Camera/PaddingX", "5");
  const Frame fixed = capture();
  ASSERT_EQ(fixed.format, int(zo::ibpfMono8));
  ASSERT_EQ(fixed.pitch.at(0), kWidth + 5);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(fixed.bytes[size_t(y * (kWidth + 5) + x)], ((x - x % 8) << 8) / kWidth) << x << "," << y;
  set("Camera/TestMode", "MovingMonoRamp");
  for (int frame = 0; frame < 3; ++frame) {
    const Frame f = capture();
    const int row = 2;  // an inner line: only its first and last pixel are inverted
    for (int x = 1; x < kWidth - 1; ++x) {
      const int c = (x + 2 * frame) % kWidth;
      ASSERT_EQ(f.bytes[size_t(row * (kWidth + 5) + x)], ((c - c % 8) << 8) / kWidth) << "frame " << frame;
    }
    const int c0 = (2 * frame) % kWidth;
    EXPECT_EQ(f.bytes[size_t(row * (kWidth + 5))], 255 - ((c0 - c0 % 8) << 8) / kWidth);
  }
}

// ---------------------------------------------------------------------------------------------
// Request information, pacing, time-outs

TEST_F(SimcamAcquisition, FrameNumbersAndTimeStampsRiseWithTheFrameDelay) {
  set("Camera/Aoi/W", "32");
  set("Camera/Aoi/H", "8");
  set("Camera/FrameDelay_us", "20000");
  set("Camera/Gain_dB", "2.5");
  std::vector<Frame> frames;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) queue();
  for (int i = 0; i < 3; ++i) frames.push_back(take(wait()));
  for (int i = 0; i < 2; ++i) frames.push_back(capture());
  // Each frame waits out the delay before the next is made: a lower bound only, never a speed check.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5 * 20 - 5));
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].result, 0);
    EXPECT_EQ(frames[i].info.frameNr, int(i));
    EXPECT_EQ(frames[i].info.frameID, int(i) + 1);
    EXPECT_DOUBLE_EQ(frames[i].info.gain_dB, 2.5);
    if (i > 0) {
      EXPECT_GT(frames[i].info.timeStamp_us, frames[i - 1].info.timeStamp_us) << i;
    }
  }
}

TEST_F(SimcamAcquisition, RequestTimeoutShorterThanTheFrameDelayReturnsTimeout) {
  set("Camera/Aoi/W", "16");
  set("Camera/Aoi/H", "4");
  struct Case {
    const char* delay;
    const char* timeout;
    int result;
  };
  const Case cases[] = {{"20000", "5", 1}, {"20000", "20", 0}, {"999", "0", 0}, {"5000", "0", 0}};
  int64_t frameNr = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.delay) + " us, " + c.timeout + " ms");
    set("Camera/FrameDelay_us", c.delay);
    set("Camera/ImageRequestTimeout_ms", c.timeout);
    const Frame f = capture();
    EXPECT_EQ(f.result, c.result);
    EXPECT_EQ(f.info.frameNr, frameNr++);
    EXPECT_GT(f.info.timeStamp_us, 0);
  }
}

TEST_F(SimcamAcquisition, ResetAbortsTheDelayedAndTheQueuedRequests) {
  using simcam_test::WaitUntil;
  set("Camera/Aoi/W", "16");
  set("Camera/Aoi/H", "4");
  set("Camera/FrameDelay_us", "30000000");
  // Twice: the second round starts from requests that last ended aborted, so it can see the first of
  // them reach the generator (its result turns OK) before it resets.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<int> numbers;
    for (int i = 0; i < 4; ++i) {
      const int nr = queueRequest();
      ASSERT_GE(nr, 0);
      numbers.push_back(nr);
    }
    // All four are with the device: one in the frame delay, three queued behind it.
    ASSERT_TRUE(WaitUntil([&] {
      for (int nr : numbers)
        if (requestResult(nr).state != kRequestStateCapturing) return false;
      return true;
    }));
    if (round == 1) {
      ASSERT_TRUE(WaitUntil([&] { return takenByGenerator(numbers[0]); }));
    }
    ASSERT_EQ(DMR_ImageRequestReset(m_drv, 0, 0), DMR_NO_ERROR);
    for (int nr : numbers) EXPECT_EQ(requestResult(nr).result, 3) << nr;
  }
  // With nothing queued behind it the delayed request is aborted all the same: the reset does not
  // wait out its delay. The request last ended aborted; it is in the frame delay once the generator
  // has taken it up (its result turns OK).
  const int alone = queueRequest();
  ASSERT_GE(alone, 0);
  ASSERT_TRUE(WaitUntil([&] { return takenByGenerator(alone); }));
  ASSERT_EQ(DMR_ImageRequestReset(m_drv, 0, 0), DMR_NO_ERROR);
  ASSERT_TRUE(WaitUntil([&] { return requestResult(alone).state == 0; }));
  EXPECT_EQ(requestResult(alone).result, 3);
  // Every request is free again and the device goes on delivering.
  set("Camera/FrameDelay_us", "0");
  for (int i = 0; i < 4; ++i) queue();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(take(wait()).result, 0);
}

// ---------------------------------------------------------------------------------------------
// Image files

void WritePgm(const fs::path& path, int w, int h, uint8_t seed) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n# test\n" << w << " " << h << "\n255\n";
  for (int i = 0; i < w * h; ++i) out.put(char(uint8_t(seed + i)));
}

// Grey BMP, bottom-up, lines padded to 4 bytes: 8-bit with a grey palette, or 24-bit (bytesPerPixel 3).
void WriteBmp(const fs::path& path, int w, int h, uint8_t seed, int bytesPerPixel = 1) {
  const int line = (bytesPerPixel * w + 3) & ~3;
  const uint32_t dataOffset = 14 + 40 + (bytesPerPixel == 1 ? 1024 : 0);
  const uint32_t size = dataOffset + uint32_t(line * h);
  std::vector<uint8_t> b(size, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put16(0, 0x4D42);
  put32(2, size);
  put32(10, dataOffset);
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  put16(26, 1);
  put16(28, uint16_t(8 * bytesPerPixel));
  put32(34, uint32_t(line * h));
  if (bytesPerPixel == 1) {
    put32(46, 256);
    for (int i = 0; i < 256; ++i) b[54 + size_t(i) * 4] = b[55 + size_t(i) * 4] = b[56 + size_t(i) * 4] = uint8_t(i);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < bytesPerPixel; ++k)
        b[dataOffset + size_t((h - 1 - y) * line + bytesPerPixel * x + k)] = uint8_t(seed + y * w + x);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST_F(SimcamAcquisition, ImageDirectoryDeliversTheFilesInSortedOrder) {
  const fs::path dir = fs::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "images";
  fs::create_directories(dir);
  WritePgm(dir / "a.pgm", 7, 5, 10);
  WriteBmp(dir / "b.bmp", 9, 3, 100);
  set("Camera/TestMode", "ImageDirectory");
  set("Camera/ImageDirectory", dir.string());
  set("Camera/ImageType", "BMP");
  ASSERT_EQ(OBJ_SetI(handle("Camera/ImageType"), 3, 0), 0);
  set("Camera/AoiMode", "Full");
  set("Camera/BayerMosaicParity", "Undefined");
  struct Want {
    int w, h;
    uint8_t seed;
    int frameId;
  };
  const Want wants[] = {{7, 5, 10, 0}, {9, 3, 100, 1}, {7, 5, 10, 0}};
  for (const Want& want : wants) {
    const Frame f = capture();
    ASSERT_EQ(f.result, 0);
    ASSERT_EQ(f.format, int(zo::ibpfMono8));
    ASSERT_EQ(f.width, want.w);
    ASSERT_EQ(f.height, want.h);
    EXPECT_EQ(f.info.frameID, want.frameId);
    const std::string name = want.frameId == 0 ? "a.pgm" : "b.bmp";
    EXPECT_EQ(f.userData,
              (std::vector<std::string>{(dir / name).string(), want.frameId == 1 ? "True" : "False"}));
    for (int y = 0; y < want.h; ++y)
      for (int x = 0; x < want.w; ++x)
        ASSERT_EQ(f.bytes[size_t(y * f.pitch[0] + x)], uint8_t(want.seed + y * want.w + x)) << x << "," << y;
  }
  // A directory without files: a test pattern of the AOI size, FrameID following the frame number.
  set("Camera/ImageDirectory", (dir / "missing").string());
  set("Camera/AoiMode", "User");
  set("Camera/Aoi/W", "20");
  set("Camera/Aoi/H", "6");
  const Frame f = capture();
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.width, 20);
  EXPECT_EQ(f.height, 6);
  EXPECT_EQ(f.info.frameID, f.info.frameNr + 1);
  ASSERT_EQ(f.userData.size(), 2u);
  EXPECT_EQ(f.userData[0], "Failed to load ''. Will return test image instead");
  fs::remove_all(dir);
}

// Files the directory cannot use each give the test pattern with their failure, at once, and the files
// after them come as before: a FIFO planted under an image name, a BMP and a PGM cut short (whose
// missing pixels were made up, or taken from the header).
TEST_F(SimcamAcquisition, ImageDirectoryRefusesPlantedAndCutFilesAndGoesOn) {
  const fs::path dir = fs::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "planted";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(mkfifo((dir / "a.png").c_str(), 0600), 0);
  WriteBmp(dir / "b.bmp", 16, 16, 100, 3);
  fs::resize_file(dir / "b.bmp", fs::file_size(dir / "b.bmp") / 2);
  WritePgm(dir / "c.pgm", 30, 2, 40);  // 60 samples after a header of 18 bytes
  fs::resize_file(dir / "c.pgm", fs::file_size(dir / "c.pgm") - 5);
  WritePgm(dir / "d.pgm", 7, 5, 10);
  set("Camera/TestMode", "ImageDirectory");
  set("Camera/ImageDirectory", dir.string());
  ASSERT_EQ(OBJ_SetI(handle("Camera/ImageType"), 1 | 2 | 4, 0), 0);  // BMP, PGM, PNG
  set("Camera/AoiMode", "Full");
  set("Camera/BayerMosaicParity", "Undefined");
  alarm(120);  // a wait on the FIFO ends the test program instead of hanging it
  for (int round = 0; round < 2; ++round) {
    for (const char* name : {"a.png", "b.bmp", "c.pgm"}) {
      SCOPED_TRACE(name);
      const Frame f = capture();
      EXPECT_EQ(f.result, 0);
      ASSERT_FALSE(f.userData.empty());
      EXPECT_EQ(f.userData[0], "Failed to load '" + (dir / name).string() + "'. Will return test image instead");
    }
    const Frame good = capture();
    ASSERT_EQ(good.result, 0);
    ASSERT_EQ(good.width, 7);
    ASSERT_EQ(good.height, 5);
    EXPECT_EQ(good.userData, (std::vector<std::string>{(dir / "d.pgm").string(), "True"}));
    EXPECT_EQ(good.bytes[size_t(4 * good.pitch[0] + 6)], uint8_t(10 + 34));
  }
  alarm(0);
  fs::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// Buffer parts and pseudo methods

TEST_F(SimcamAcquisition, BufferPartsHoldTheImageTheJpegAndTheRamp) {
  set("Camera/Aoi/W", "24");
  set("Camera/Aoi/H", "6");
  struct Case {
    int count;
    std::vector<std::pair<int, int>> sizes;  // width, height of each part
  };
  const Case cases[] = {
      {0, {}}, {1, {{24, 6}}}, {2, {{24, 6}, {590, 509}}}, {3, {{24, 6}, {590, 509}, {256, 64}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_EQ(OBJ_SetI(handle("Camera/BufferPartCount"), c.count, 0), 0);
    ASSERT_GE(queue(), 0);
    const int nr = wait();
    HLIST request = -1;
    ASSERT_EQ(DMR_FindList(m_drv, ("Entry " + std::to_string(nr)).c_str(), dmltRequest, 0, &request), 0);
    ASSERT_NE(request, -1) << "Entry " << nr;
    HOBJ parts = -1;
    ASSERT_EQ(OBJ_GetHandle(request, "BufferParts", &parts), 0);
    ASSERT_NE(parts, -1);
    unsigned int found = 0;
    HOBJ part = -1;
    for (OBJ_GetFirstChild(parts, &part); part != -1 && found < c.sizes.size(); ++found) {
      HOBJ width = -1, height = -1;
      ASSERT_EQ(OBJ_GetHandle(part, "Width", &width), 0);
      ASSERT_EQ(OBJ_GetHandle(part, "Height", &height), 0);
      int64_t w = 0, h = 0;
      EXPECT_EQ(OBJ_GetI64(width, &w, 0), 0);
      EXPECT_EQ(OBJ_GetI64(height, &h, 0), 0);
      EXPECT_EQ(w, c.sizes[found].first) << "part " << found;
      EXPECT_EQ(h, c.sizes[found].second) << "part " << found;
      HOBJ next = -1;
      if (OBJ_GetNextSibling(part, &next) != 0) break;
      part = next;
    }
    EXPECT_EQ(found, c.sizes.size());
    take(nr);
  }
}

TEST_F(SimcamAcquisition, PseudoMethodWritesItsParametersAsText) {
  HOBJ method = -1;
  ASSERT_EQ(OBJ_GetHandle(m_base, "Camera/PseudoFeatures/PseudoMethod@iiIfs", &method), 0);
  int result = -1;
  ASSERT_EQ(OBJ_Execute(method, "1 2 0.5 abc", " ", &result), 0);
  EXPECT_EQ(result, 0);
  char text[256] = {};
  EXPECT_EQ(OBJ_GetSFormatted(handle("Camera/PseudoFeatures/PseudoMethodStringBuffer"), text, sizeof(text),
                              nullptr, 0),
            0);
  EXPECT_STREQ(text, "1 2 0.500000 abc");
}

TEST_F(SimcamAcquisition, LayoutOnlyRequestProducesNoImage) {
  set("Camera/Aoi/W", "30");
  set("Camera/Aoi/H", "7");
  set("Camera/PaddingX", "2");
  HLIST control = -1;
  ASSERT_EQ(DMR_FindList(m_drv, "Base", dmltRequestCtrl, 0, &control), 0);
  HOBJ mode = -1;
  ASSERT_EQ(OBJ_GetHandle(control, "Mode", &mode), 0);
  ASSERT_EQ(OBJ_SetI(mode, 4, 0), 0);
  EXPECT_EQ(DMR_ImageRequestSingle(m_drv, 0, nullptr), DMR_NO_ERROR);
  int nr = -1;
  EXPECT_NE(DMR_ImageRequestWaitFor(m_drv, 100, 0, &nr), DMR_NO_ERROR) << "a layout request is not delivered";
  ASSERT_EQ(OBJ_SetI(mode, 0, 0), 0);
  const Frame f = capture();
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.width, 30);
  EXPECT_EQ(f.pitch.at(0), 32);
}

// A buffer that cannot hold the image makes the request fail with result Error; the device goes on.
TEST_F(SimcamAcquisition, ImageThatCannotBeInstalledFailsOnlyItsRequest) {
  set("Camera/Aoi/W", "64");
  set("Camera/Aoi/H", "32");
  ASSERT_EQ(DMR_ImageRequestConfigure(m_drv, 0, 0, nullptr), DMR_NO_ERROR);
  HLIST request = -1;
  ASSERT_EQ(DMR_FindList(m_drv, "Entry 0", dmltRequest, 0, &request), 0);
  HOBJ memoryMode = -1, size = -1, data = -1;
  ASSERT_EQ(OBJ_GetHandle(request, "Image/MemoryMode", &memoryMode), 0);
  ASSERT_EQ(OBJ_GetHandle(request, "Image/Size", &size), 0);
  ASSERT_EQ(OBJ_GetHandle(request, "Image/Data", &data), 0);
  alignas(4096) static uint8_t tooSmall[4096];
  ASSERT_EQ(OBJ_SetI(memoryMode, 1, 0), 0);
  ASSERT_EQ(OBJ_SetI(size, 256, 0), 0);
  ASSERT_EQ(OBJ_SetP(data, tooSmall, 0), 0);
  ASSERT_EQ(DMR_ImageRequestUnlock(m_drv, 0), DMR_NO_ERROR);
  HLIST control = -1;
  HOBJ requestToUse = -1;
  ASSERT_EQ(DMR_FindList(m_drv, "Base", dmltRequestCtrl, 0, &control), 0);
  ASSERT_EQ(OBJ_GetHandle(control, "RequestToUse", &requestToUse), 0);
  ASSERT_EQ(OBJ_SetI(requestToUse, 0, 0), 0);
  const Frame failed = capture();
  EXPECT_EQ(failed.result, 2);
  ASSERT_EQ(OBJ_SetI(requestToUse, 1, 0), 0);
  const Frame next = capture();
  EXPECT_EQ(next.result, 0);
  EXPECT_EQ(next.width, 64);
  EXPECT_EQ(next.info.frameNr, failed.info.frameNr + 1);
}

}  // namespace
