// Every destination pixel format of the device manager, checked pixel by pixel against the grey image
// of the virtual device's static ramp: line pitch, sample layout and the grey-to-colour/YUV values.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "virtual_device_fixture.h"

namespace integration {
namespace {

// How the samples of one format lie in memory.
enum class Kind {
  Interleaved,  // samplesPerPixel samples of sampleBytes each per pixel, lines of channel 0
  Planar,       // one plane per channel, addressed by the channel records
  Yuv411,       // U Y Y V Y Y per four pixels
  Packed12V1,   // two 12-bit pixels in three bytes, one stream over the whole image
  Packed12V2,
};

// The expected memory contents of a format for a grey value g.
struct FormatModel {
  Kind kind;
  int sampleBytes;
  int lineBytesTimes2;  // minimum bytes per line of channel 0, times 2, per pixel
  // Interleaved: the samples of one pixel in memory order; planar: the value of each plane.
  std::vector<int> (*samples)(int g);
  int pixelBytes = 0;            // interleaved: bytes from one pixel to the next (0: samples x sampleBytes)
  bool halfWidthChroma = false;  // planar: planes 1 and 2 hold width / 2 samples
};

std::vector<int> Grey1(int g) { return {g}; }
template <int Shift>
std::vector<int> Grey1Wide(int g) {
  return {g << Shift};
}
std::vector<int> Grey3(int g) { return {g, g, g}; }
template <int Shift>
std::vector<int> Grey3Wide(int g) {
  return {g << Shift, g << Shift, g << Shift};
}
// 10-bit blue, green, red fields of one 32-bit word, red at bit 0.
std::vector<int> Bgr10Word(int g) {
  return {int(std::uint32_t(g << 2) | std::uint32_t(g << 12) | std::uint32_t(g << 22))};
}
std::vector<int> YuyvPixel(int g) { return {g, 128}; }
std::vector<int> UyvyPixel(int g) { return {128, g}; }
std::vector<int> YuyvPixel10(int g) { return {g << 2, 512}; }
std::vector<int> UyvyPixel10(int g) { return {512, g << 2}; }
std::vector<int> Yuv444(int g) { return {g, 128, 128}; }
std::vector<int> Uyv444(int g) { return {128, g, 128}; }
std::vector<int> Yuv444_10(int g) { return {g << 2, 512, 512}; }
std::vector<int> Uyv444_10(int g) { return {512, g << 2, 512}; }
std::vector<int> YuvPlanes(int g) { return {g, 128, 128}; }
std::vector<int> Mono12(int g) { return {g << 4}; }

const std::map<std::string, FormatModel>& Models() {
  static const std::map<std::string, FormatModel> models{
      {"Mono8", {Kind::Interleaved, 1, 2, Grey1}},
      {"Mono10", {Kind::Interleaved, 2, 4, Grey1Wide<2>}},
      {"Mono12", {Kind::Interleaved, 2, 4, Grey1Wide<4>}},
      {"Mono14", {Kind::Interleaved, 2, 4, Grey1Wide<6>}},
      {"Mono16", {Kind::Interleaved, 2, 4, Grey1Wide<8>}},
      {"RGB888Packed", {Kind::Interleaved, 1, 6, Grey3}},
      {"BGR888Packed", {Kind::Interleaved, 1, 6, Grey3}},
      {"RGBx888Packed", {Kind::Interleaved, 1, 8, Grey3, 4}},
      {"RGB101010Packed", {Kind::Interleaved, 2, 12, Grey3Wide<2>}},
      {"RGB121212Packed", {Kind::Interleaved, 2, 12, Grey3Wide<4>}},
      {"RGB141414Packed", {Kind::Interleaved, 2, 12, Grey3Wide<6>}},
      {"RGB161616Packed", {Kind::Interleaved, 2, 12, Grey3Wide<8>}},
      {"BGR101010Packed_V2", {Kind::Interleaved, 4, 8, Bgr10Word}},
      {"RGB888Planar", {Kind::Planar, 1, 2, Grey3}},
      {"RGBx888Planar", {Kind::Planar, 1, 2, Grey3}},
      {"YUV422Packed", {Kind::Interleaved, 1, 4, YuyvPixel}},
      {"YUV422_UYVYPacked", {Kind::Interleaved, 1, 4, UyvyPixel}},
      {"YUV422_10Packed", {Kind::Interleaved, 2, 8, YuyvPixel10}},
      {"YUV422_UYVY_10Packed", {Kind::Interleaved, 2, 8, UyvyPixel10}},
      {"YUV422Planar", {Kind::Planar, 1, 2, YuvPlanes, 0, true}},
      {"YUV444Packed", {Kind::Interleaved, 1, 6, Yuv444}},
      {"YUV444_UYVPacked", {Kind::Interleaved, 1, 6, Uyv444}},
      {"YUV444_10Packed", {Kind::Interleaved, 2, 12, Yuv444_10}},
      {"YUV444_UYV_10Packed", {Kind::Interleaved, 2, 12, Uyv444_10}},
      {"YUV411_UYYVYY_Packed", {Kind::Yuv411, 1, 3, Grey1}},
      {"Mono12Packed_V1", {Kind::Packed12V1, 1, 3, Mono12}},
      {"Mono12Packed_V2", {Kind::Packed12V2, 1, 3, Mono12}},
  };
  return models;
}

int LittleEndian(const Image& image, std::size_t pos, int bytes) {
  std::uint32_t v = 0;
  for (int b = bytes - 1; b >= 0; --b) v = v << 8 | image.data.at(pos + std::size_t(b));
  return int(v);
}

// The 12-bit value of pixel n of a packed stream starting at byte 0.
int Packed12(const Image& image, std::int64_t n, bool v2) {
  const std::size_t k = std::size_t(3 * (n / 2));
  const int b0 = image.data.at(k), b1 = image.data.at(k + 1), b2 = image.data.at(k + 2);
  if (n & 1) return (b1 >> 4) | b2 << 4;
  return v2 ? (b0 << 4 | (b1 & 0x0F)) : (b0 | (b1 & 0x0F) << 8);
}

// The samples actually delivered for pixel x, y, in the order of the model.
std::vector<int> Delivered(const Image& image, const FormatModel& m, int x, int y, std::size_t count) {
  std::vector<int> out;
  switch (m.kind) {
    case Kind::Interleaved: {
      const int pixelBytes = m.pixelBytes ? m.pixelBytes : int(count) * m.sampleBytes;
      const std::size_t base = std::size_t(y) * image.linePitch[0] + std::size_t(x) * pixelBytes;
      for (std::size_t s = 0; s < count; ++s)
        out.push_back(LittleEndian(image, base + s * m.sampleBytes, m.sampleBytes));
      break;
    }
    case Kind::Planar:
      for (std::size_t c = 0; c < count; ++c) {
        const bool half = m.halfWidthChroma && c > 0;
        if (half && (x & 1)) continue;
        out.push_back(image.at(int(c), half ? x / 2 : x, y));
      }
      break;
    case Kind::Yuv411: {
      static const int kY[4] = {1, 2, 4, 5};
      const std::size_t group = std::size_t(y) * image.linePitch[0] + std::size_t(6 * (x / 4));
      out.push_back(image.data.at(group + std::size_t(kY[x % 4])));
      if (x % 4 == 0) {
        out.push_back(image.data.at(group));
        out.push_back(image.data.at(group + 3));
      }
      break;
    }
    case Kind::Packed12V1:
    case Kind::Packed12V2:
      out.push_back(Packed12(image, std::int64_t(y) * image.width + x, m.kind == Kind::Packed12V2));
      break;
  }
  return out;
}

std::vector<int> Expected(const FormatModel& m, int g, int x) {
  std::vector<int> e = m.samples(g);
  if (m.kind == Kind::Planar && m.halfWidthChroma && (x & 1)) e.resize(1);
  if (m.kind == Kind::Yuv411 && x % 4 == 0) e = {g, 128, 128};
  return e;
}

class DestinationFormats : public VirtualDevice {
 protected:
  void SetUp() override {
    VirtualDevice::SetUp();
    if (HasFatalFailure()) return;
    Set("Camera/TestMode", kHorizontalMonoRamp);
  }
};

TEST_F(DestinationFormats, EveryFormatCarriesTheGreyImageInItsLayout) {
  const Image mono = Acquire();
  ASSERT_EQ(mono.format, ibpfMono8);
  ASSERT_EQ(mono.width % 4, 0);
  const HOBJ format = Handle("ImageDestination/PixelFormat");
  const auto entries = Dictionary(format);
  ASSERT_FALSE(entries.empty());
  for (const auto& [name, value] : entries) {
    SCOPED_TRACE(name);
    const std::string modelName = name == "Auto" || name == "Raw" ? "Mono8" : name;
    const auto found = Models().find(modelName);
    ASSERT_NE(found, Models().end()) << "no reference model for this destination format";
    const FormatModel& m = found->second;
    ASSERT_EQ(OBJ_SetI(format, value, 0), 0);
    const Image image = Acquire();
    ASSERT_EQ(image.width, mono.width);
    ASSERT_EQ(image.height, mono.height);
    ASSERT_FALSE(image.linePitch.empty());
    EXPECT_GE(image.linePitch[0] * 2, image.width * m.lineBytesTimes2);
    if (m.kind == Kind::Planar) {
      ASSERT_GE(image.channelOffset.size(), 3u);
      for (int c = 0; c < 3; ++c) {
        const int planeWidth = m.halfWidthChroma && c > 0 ? image.width / 2 : image.width;
        EXPECT_GE(image.linePitch[c], planeWidth * image.pixelPitch[c]) << "plane " << c;
      }
    }
    int mismatches = 0;
    for (int y = 0; y < image.height && mismatches < 5; y += 3) {
      for (int x = 0; x < image.width && mismatches < 5; ++x) {
        const std::vector<int> expected = Expected(m, mono.at(0, x, y), x);
        const std::vector<int> delivered = Delivered(image, m, x, y, expected.size());
        if (delivered != expected) {
          ++mismatches;
          ADD_FAILURE() << "pixel " << x << "," << y << ": sample 0 is " << delivered.at(0) << ", expected "
                        << expected.at(0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace integration
