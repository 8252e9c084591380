// Synthetic test images of the virtual device: ramps, stripes, moving picture, Bayer and pixel tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zo {

class CImageLayout2D;
class LogMsgWriter;

// Values of the TestMode feature.
enum TTestMode : int {
  tmMovingRGBx888PackedImage = 0,
  tmMovingRGB888PackedImage = 1,
  tmMovingRGBx888PlanarImage = 2,
  tmMovingMonoRamp = 3,
  tmMovingYUV422PackedRamp = 4,
  tmMovingYUV422PlanarRamp = 5,
  tmMovingRGB101010PackedImage = 6,
  tmMovingRGB121212PackedImage = 7,
  tmMovingRGB141414PackedImage = 8,
  tmMovingRGB161616PackedImage = 9,
  tmMovingBayerDataRamp = 10,
  tmBayerWhiteBalanceTestImage = 11,
  tmImageDirectory = 12,
  tmLeakyPixelTestImageMono8Bayer = 13,
  tmMovingYUV422_UYVYPackedRamp = 14,
  tmHorizontalMonoRamp = 15,
  tmVerticalMonoRamp = 16,
  tmMovingVerticalMonoRamp = 17,
  tmHorizontalMono12Packed_V2Ramp = 18,
  tmMovingBGR888PackedImage = 19,
  tmMovingYUV444PackedRamp = 20,
  tmMovingYUV444_UYVPackedRamp = 21,
  tmMovingBGRPacked_V2Ramp = 22,
  tmEmptyMonoBuffer = 23,
  tmHorizontalMono12Packed_V1Ramp = 24,
  tmHorizontalBayer12Packed_V1Ramp = 25,
  tmHorizontalBayer12Packed_V2Ramp = 26,
  tmYUV411_UYYVYY_Packed = 27,
  tmMovingRGB888PlanarImage = 28,
  tmHotAndColdPixelTestImageBayer = 29,
  tmHotAndColdPixelTestImageRGB888Packed = 30
};

// Installs a buffer of format and size in layout and returns the layout that now holds the image
// (a driver may hand back the request's user-supplied layout instead).
using BufferInstaller = std::function<CImageLayout2D&(CImageLayout2D& layout, int format, int width, int height)>;

// Attaches a heap buffer when the layout has none, then lays it out.
CImageLayout2D& InstallHeapBuffer(CImageLayout2D& layout, int format, int width, int height);

// The inputs of one image, copied from the request's data record.
struct TestImageParams {
  int testMode = tmMovingMonoRamp;
  int channelBitDepth = 8;
  double gainDb = 0.0;
  int barWidth = 32;
  int bayerMosaicParity = -1;  // the setting's feature; the buffer's attribute decides the masking
  int width = 0;
  int height = 0;
  int paddingX = 0;
  bool raw = false;
  // Image directory mode.
  std::string imageFilePath;
  bool lastFile = false;
  int aoiX = 0;
  int aoiY = 0;
  int aoiMode = 0;  // 0 Full, 1 User
};

// Ramp sample for counter c on a line of length L: bars of width B, n bits, gain g.
uint64_t RampValue(int64_t c, int64_t length, int barWidth, int bits, double gain, bool wide);

// Colour at a raw Bayer position: 0 R, 1 G, 2 B; -1 for a parity outside 0..3.
int BayerColour(int parity, int rowParity, int columnParity);

// The Bayer parity attribute of layout, 0 when it has none.
int GetLayoutBayerParity(const CImageLayout2D& layout);

// Grows every line by padding bytes (a no-op for 0).
void ApplyLinePadding(CImageLayout2D& layout, int padding);

// RGB to YUV: byte samples accept n 1..9, 16-bit samples 1..17; others throw std::invalid_argument.
struct Yuv {
  uint32_t y, u, v;
};
Yuv RgbToYuvPixel(const uint32_t rgb[3], int bits, bool byteSamples);
Yuv RgbToYuvPair(const uint32_t rgb0[3], const uint32_t rgb1[3], int bits, bool byteSamples, uint32_t& y1);
// Y of all four in ys.
Yuv RgbToYuvQuad(const uint32_t rgb[4][3], int bits, bool byteSamples, uint32_t ys[4]);

// The generator state of one opened device. Bound to the device's generator thread.
class TestImageGenerator {
 public:
  explicit TestImageGenerator(LogMsgWriter* writer = nullptr);

  // Installs the buffer of the mode in layout (which then points at the layout holding the image)
  // and fills it; userData receives the strings of the image directory mode. Layout errors throw;
  // an internal error (a format no generator knows) is logged and gives false.
  bool Generate(const TestImageParams& params, CImageLayout2D*& layout, const BufferInstaller& install,
                std::vector<std::string>& userData);

  void AdvanceRampOffset(int n);
  int32_t rampOffset() const { return m_rampOffset; }
  void setRampOffset(int32_t offset) { m_rampOffset = offset; }
  uint32_t pictureX() const { return m_pictureX; }
  uint32_t pictureY() const { return m_pictureY; }
  // Moves the built-in picture one step for an image of width x height.
  void MovePicture(int width, int height);

  static constexpr int kPictureWidth = 340;
  static constexpr int kPictureHeight = 70;
  // The built-in picture: one palette index per pixel, and its 256 red, green, blue entries.
  static const uint8_t* PictureIndices();
  static const uint8_t* PicturePalette();

 private:
  struct Context;
  bool GenerateMode(int mode, Context& ctx);
  // Installs a mono buffer of the channel bit depth's format (Mono8 for unknown depths), padded.
  CImageLayout2D& InstallMonoBuffer(Context& ctx);
  bool MovingPicture(Context& ctx, int format);
  void HorizontalMonoRamp(Context& ctx, bool moving);
  void VerticalMonoRamp(Context& ctx, bool moving);
  void BayerStripes(Context& ctx);
  void Packed12Ramp(Context& ctx, int format);
  void Packed12BayerStripes(Context& ctx, int format);
  void Yuv422Stripes(Context& ctx, int format);
  void Yuv444Stripes(Context& ctx, int format);
  void Yuv422PlanarStripes(Context& ctx);
  void Yuv411Stripes(Context& ctx);
  void ImageDirectory(Context& ctx);

  LogMsgWriter* m_writer;
  int32_t m_rampOffset = 0;
  uint32_t m_pictureX = 0;
  uint32_t m_pictureY = 0;
  bool m_xForward = true;
  bool m_yForward = true;
};

}  // namespace zo
