// Every test mode of the virtual device into every destination format, through the device manager and
// the whole processing chain: the format, size, line pitch and data size of what arrives, and a few
// pixels against the image of the same frame that a twin device delivers without conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "virtual_device_fixture.h"

namespace integration {
namespace {

// Small enough that the moving picture of the colour modes stands still (it moves only inside an
// image larger than itself, 340 x 70), so that a frame of one device equals the frame of its twin.
constexpr int kWidth = 64;
constexpr int kHeight = 32;

enum class Kind { Mono, Rgb, Yuv };

// What one pixel says, in 8-bit units: the colour for RGB formats, the grey value for mono ones and
// the luma for all of them (the Y of YUV formats).
struct Pixel {
  Kind kind = Kind::Mono;
  double r = 0, g = 0, b = 0;
  double luma = 0;
  double u = 128, v = 128;  // YUV formats
  // The colour of a YUV pixel, as the conversions compute it (clipped to 0 .. 255).
  Pixel AsRgb() const {
    auto clip = [](double c) { return std::clamp(c, 0.0, 255.0); };
    Pixel p = *this;
    p.kind = Kind::Rgb;
    p.r = clip(luma + 1.140 * (v - 128));
    p.g = clip(luma - 0.394 * (u - 128) - 0.581 * (v - 128));
    p.b = clip(luma + 2.032 * (u - 128));
    return p;
  }
};

// The rules of a format: channel depth, and the bytes that one line of a given width needs.
struct Rule {
  const char* name;
  int format;
  Kind kind;
  int bits;
  double lineBytesPerPixel;  // channel 0 (the Y plane of YUV422Planar)
  bool planar;
};

const Rule kRules[] = {
    {"Mono8", ibpfMono8, Kind::Mono, 8, 1, false},
    {"Mono10", ibpfMono10, Kind::Mono, 10, 2, false},
    {"Mono12", ibpfMono12, Kind::Mono, 12, 2, false},
    {"Mono14", ibpfMono14, Kind::Mono, 14, 2, false},
    {"Mono16", ibpfMono16, Kind::Mono, 16, 2, false},
    {"Mono12Packed_V1", ibpfMono12Packed_V1, Kind::Mono, 12, 1.5, false},
    {"Mono12Packed_V2", ibpfMono12Packed_V2, Kind::Mono, 12, 1.5, false},
    {"RGB888Packed", ibpfRGB888Packed, Kind::Rgb, 8, 3, false},
    {"BGR888Packed", ibpfBGR888Packed, Kind::Rgb, 8, 3, false},
    {"RGBx888Packed", ibpfRGBx888Packed, Kind::Rgb, 8, 4, false},
    {"RGB101010Packed", ibpfRGB101010Packed, Kind::Rgb, 10, 6, false},
    {"RGB121212Packed", ibpfRGB121212Packed, Kind::Rgb, 12, 6, false},
    {"RGB141414Packed", ibpfRGB141414Packed, Kind::Rgb, 14, 6, false},
    {"RGB161616Packed", ibpfRGB161616Packed, Kind::Rgb, 16, 6, false},
    {"BGR101010Packed_V2", ibpfBGR101010Packed_V2, Kind::Rgb, 10, 4, false},
    {"RGB888Planar", ibpfRGB888Planar, Kind::Rgb, 8, 1, true},
    {"RGBx888Planar", ibpfRGBx888Planar, Kind::Rgb, 8, 1, true},
    {"YUV422Packed", ibpfYUV422Packed, Kind::Yuv, 8, 2, false},
    {"YUV422_UYVYPacked", ibpfYUV422_UYVYPacked, Kind::Yuv, 8, 2, false},
    {"YUV422_10Packed", ibpfYUV422_10Packed, Kind::Yuv, 10, 4, false},
    {"YUV422_UYVY_10Packed", ibpfYUV422_UYVY_10Packed, Kind::Yuv, 10, 4, false},
    {"YUV444Packed", ibpfYUV444Packed, Kind::Yuv, 8, 3, false},
    {"YUV444_UYVPacked", ibpfYUV444_UYVPacked, Kind::Yuv, 8, 3, false},
    {"YUV444_10Packed", ibpfYUV444_10Packed, Kind::Yuv, 10, 6, false},
    {"YUV444_UYV_10Packed", ibpfYUV444_UYV_10Packed, Kind::Yuv, 10, 6, false},
    {"YUV422Planar", ibpfYUV422Planar, Kind::Yuv, 8, 1, true},
    {"YUV411_UYYVYY_Packed", ibpfYUV411_UYYVYY_Packed, Kind::Yuv, 8, 1.5, false},
};

const Rule* RuleOf(int format) {
  for (const Rule& r : kRules)
    if (r.format == format) return &r;
  return nullptr;
}

// The destination's dictionary names each format by its short name.
const Rule* RuleNamed(const std::string& name) {
  for (const Rule& r : kRules)
    if (name == r.name) return &r;
  return nullptr;
}


int Byte(const Image& im, std::size_t pos) { return im.data.at(pos); }
int Word(const Image& im, std::size_t pos) { return im.data.at(pos) | im.data.at(pos + 1) << 8; }

// The pixel at x, y of an image in any format of the table.
Pixel Decode(const Image& im, const Rule& rule, int x, int y) {
  Pixel p;
  p.kind = rule.kind;
  const double scale = 1.0 / double(1 << (rule.bits - 8));
  const std::size_t line = std::size_t(im.channelOffset[0]) + std::size_t(y) * std::size_t(im.linePitch[0]);
  auto sample = [&](std::size_t pos) { return rule.bits == 8 ? Byte(im, pos) : Word(im, pos) * scale; };
  auto rgb = [&](double r, double g, double b) {
    p.r = r, p.g = g, p.b = b;
    p.luma = 0.299 * r + 0.587 * g + 0.114 * b;
  };
  switch (rule.format) {
    case ibpfMono12Packed_V1:
    case ibpfMono12Packed_V2: {
      const std::size_t k = line + std::size_t(3 * (x / 2));
      const int b0 = Byte(im, k), b1 = Byte(im, k + 1), b2 = Byte(im, k + 2);
      const int v = (x & 1) ? ((b1 >> 4) | b2 << 4)
                            : (rule.format == ibpfMono12Packed_V2 ? (b0 << 4 | (b1 & 0x0F)) : (b0 | (b1 & 0x0F) << 8));
      p.luma = p.g = v / 16.0;
      break;
    }
    case ibpfRGB888Packed:
    case ibpfRGBx888Packed:
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed: {
      const int bytes = rule.bits == 8 ? 1 : 2;
      const std::size_t at = line + std::size_t(x) * std::size_t(rule.lineBytesPerPixel);
      rgb(sample(at + 2 * bytes), sample(at + bytes), sample(at));
      break;
    }
    case ibpfBGR888Packed: {
      const std::size_t at = line + std::size_t(3 * x);
      rgb(Byte(im, at), Byte(im, at + 1), Byte(im, at + 2));
      break;
    }
    case ibpfBGR101010Packed_V2: {
      const std::size_t at = line + std::size_t(4 * x);
      const std::uint32_t w = std::uint32_t(Word(im, at)) | std::uint32_t(Word(im, at + 2)) << 16;
      rgb((w & 0x3FF) / 4.0, ((w >> 10) & 0x3FF) / 4.0, ((w >> 20) & 0x3FF) / 4.0);
      break;
    }
    case ibpfRGB888Planar:
    case ibpfRGBx888Planar:
      rgb(im.at(0, x, y), im.at(1, x, y), im.at(2, x, y));
      break;
    case ibpfYUV422Packed:
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVYPacked:
    case ibpfYUV422_UYVY_10Packed: {
      const int bytes = rule.bits == 8 ? 1 : 2;
      const bool uyvy = rule.format == ibpfYUV422_UYVYPacked || rule.format == ibpfYUV422_UYVY_10Packed;
      const std::size_t pair = line + std::size_t(4 * bytes * (x / 2));
      p.luma = sample(pair + std::size_t(bytes * ((uyvy ? 1 : 0) + 2 * (x & 1))));
      p.u = sample(pair + std::size_t(bytes * (uyvy ? 0 : 1)));
      p.v = sample(pair + std::size_t(bytes * (uyvy ? 2 : 3)));
      break;
    }
    case ibpfYUV444Packed:
    case ibpfYUV444_10Packed:
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444_UYV_10Packed: {
      const int bytes = rule.bits == 8 ? 1 : 2;
      const bool uyv = rule.format == ibpfYUV444_UYVPacked || rule.format == ibpfYUV444_UYV_10Packed;
      const std::size_t at = line + std::size_t(3 * bytes * x);
      p.luma = sample(at + std::size_t(uyv ? bytes : 0));
      p.u = sample(at + std::size_t(uyv ? 0 : bytes));
      p.v = sample(at + std::size_t(2 * bytes));
      break;
    }
    case ibpfYUV422Planar:
      p.luma = im.at(0, x, y);
      p.u = im.at(1, x / 2, y);
      p.v = im.at(2, x / 2, y);
      break;
    case ibpfYUV411_UYYVYY_Packed: {
      static const int kY[4] = {1, 2, 4, 5};
      const std::size_t group = line + std::size_t(6 * (x / 4));
      p.luma = Byte(im, group + std::size_t(kY[x % 4]));
      p.u = Byte(im, group);
      p.v = Byte(im, group + 3);
      break;
    }
    default:  // the mono formats
      p.luma = p.g = sample(line + std::size_t(x) * (rule.bits == 8 ? 1 : 2));
      break;
  }
  if (p.kind == Kind::Mono) p.r = p.b = p.g;
  return p;
}

// Format, size, pitch and data size of an image of the rule's format.
void ExpectLaidOut(const Image& im, const Rule& rule) {
  EXPECT_EQ(im.width, kWidth);
  EXPECT_EQ(im.height, kHeight);
  ASSERT_FALSE(im.linePitch.empty());
  const int lineBytes = int(std::ceil(rule.lineBytesPerPixel * im.width));
  EXPECT_GE(im.linePitch[0], lineBytes);
  const std::size_t end = std::size_t(im.channelOffset[0]) +
                          std::size_t(im.linePitch[0]) * std::size_t(im.height - 1) + std::size_t(lineBytes);
  EXPECT_GE(im.data.size(), end) << "the data size does not cover the last line";
  if (rule.planar) {
    ASSERT_GE(im.channelOffset.size(), 3u);
    for (std::size_t c = 1; c < 3; ++c) {
      const int planeWidth = rule.format == ibpfYUV422Planar ? im.width / 2 : im.width;
      EXPECT_GE(im.linePitch[c], planeWidth);
      EXPECT_GE(im.data.size(), std::size_t(im.channelOffset[c]) +
                                    std::size_t(im.linePitch[c]) * std::size_t(im.height - 1) + std::size_t(planeWidth))
          << "plane " << c;
    }
  }
}

int Failures() { return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// One row of the table: a test mode at a channel depth. Bayer modes deliver a mosaic (BayerMosaicParity
// keeps its default, Green-red); a colourful one shows colour once demosaiced. Modes without a TestMode
// entry are reached through the transfer format (Camera/PixelFormat).
enum Mosaic { kNone, kGrey, kColourful };
struct Mode {
  int testMode;
  int bits;
  Mosaic mosaic = kNone;
  int transferFormat = -1;  // Auto: the test mode decides
};

std::string NameOf(const Mode& m) { return std::to_string(m.testMode) + "_" + std::to_string(m.bits) + "bit"; }

const Mode kModes[] = {
    {0, 8},  {1, 8},  {2, 8},  {3, 8},  {3, 12}, {4, 8},  {4, 10}, {5, 8},  {6, 8},  {7, 8},  {8, 8},  {9, 8},
    {10, 8, kColourful},       {10, 12, kColourful},      {11, 8, kColourful},       {11, 16, kColourful},
    {13, 8, kGrey},            {14, 8}, {14, 10}, {15, 8}, {15, 14}, {16, 8}, {17, 8}, {18, 8}, {19, 8},
    {20, 8}, {20, 10}, {21, 8}, {21, 10}, {22, 8}, {23, 8}, {24, 8}, {25, 8, kColourful}, {26, 8, kColourful},
    {27, 8, kNone, ibpfYUV411_UYYVYY_Packed},  {28, 8},  {29, 8, kGrey},  {30, 8},
};

// The device under test converts into each destination format; its twin VD000002, set up alike, delivers
// the same frames as the device makes them (destination Auto, no colour processing).
class DeviceFormats : public VirtualDevice, public testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    VirtualDevice::SetUp();
    if (HasFatalFailure()) return;
    HDEV twin = -1;
    ASSERT_EQ(DMR_GetDevice(&twin, dmdsmSerial, "VD000002", 0, '*'), DMR_NO_ERROR);
    m_twinDev = twin;
    ASSERT_EQ(DMR_OpenDevice(m_twinDev, &m_twin), DMR_NO_ERROR);
    ASSERT_EQ(DMR_FindList(m_twin, "Base", dmltSetting, 0, &m_twinBase), DMR_NO_ERROR);
    const Mode& mode = GetParam();
    for (HLIST setting : {m_base, m_twinBase}) {
      SetIn(setting, "Camera/FrameDelay_us", 0);
      SetIn(setting, "Camera/Aoi/W", kWidth);
      SetIn(setting, "Camera/Aoi/H", kHeight);
      if (mode.transferFormat >= 0) {
        SetIn(setting, "Camera/PixelFormat", mode.transferFormat);
      } else {
        SetIn(setting, "Camera/TestMode", mode.testMode);
        SetIn(setting, "Camera/ChannelBitDepth", mode.bits);
      }
    }
    ASSERT_EQ(OBJ_SetS(HandleIn(m_twinBase, "ImageProcessing/ColorProcessing"), "Raw", 0), 0);
  }
  void TearDown() override {
    if (m_twin != -1) {
      EXPECT_EQ(DMR_CloseDevice(m_twin, m_twinDev), DMR_NO_ERROR);
    }
    VirtualDevice::TearDown();
  }
  static void SetIn(HLIST setting, const std::string& path, int value) {
    ASSERT_EQ(OBJ_SetI(HandleIn(setting, path), value, 0), 0) << path << " = " << value;
  }

  HDEV m_twinDev = -1;
  HDRV m_twin = -1;
  HLIST m_twinBase = -1;
};

TEST_P(DeviceFormats, EveryDestinationFormatArrivesConverted) {
  const Mode& mode = GetParam();
  const HOBJ destination = Handle("ImageDestination/PixelFormat");
  const auto entries = Dictionary(destination);
  ASSERT_GT(entries.size(), 20u);
  for (const auto& [name, value] : entries) {
    SCOPED_TRACE("destination " + name);
    ASSERT_EQ(OBJ_SetI(destination, value, 0), 0);
    const Image source = AcquireFrom(m_twin);
    const Image image = Acquire();
    const Rule* sourceRule = RuleOf(source.format);
    ASSERT_NE(sourceRule, nullptr) << "the twin delivered format " << source.format;
    ExpectLaidOut(source, *sourceRule);
    const bool keeps = name == "Auto" || name == "Raw";
    const Rule* rule = RuleOf(image.format);
    const Rule* wanted = keeps ? rule : RuleNamed(name);
    ASSERT_NE(wanted, nullptr) << "no rule for this destination format";
    if (rule != wanted) {  // the other destinations may still tell more
      ADD_FAILURE() << "arrived as " << (rule ? rule->name : std::to_string(image.format));
      continue;
    }
    const int failures = Failures();
    ExpectLaidOut(image, *rule);
    if (Failures() != failures) continue;
    // A few pixels, against the twin's frame: the same colour where an RGB image arrives (a grey one for
    // mono sources, the colour of Y, U and V for YUV sources), the same luma where a mono or YUV image
    // arrives. A mosaic has no colour of its own to compare with: made colour, it must show some.
    int coloured = 0, mismatches = 0;
    std::string first;
    for (int y : {1, 10, 17, 30}) {
      for (int x : {0, 7, 21, 33, 50, 63}) {
        const Pixel made = Decode(source, *sourceRule, x, y);
        const Pixel got = Decode(image, *rule, x, y);
        const Pixel want = made.kind == Kind::Yuv && got.kind == Kind::Rgb ? made.AsRgb() : made;
        if (std::max({got.r, got.g, got.b}) - std::min({got.r, got.g, got.b}) > 8) ++coloured;
        if (mode.mosaic != kNone) continue;
        const bool colour = got.kind == Kind::Rgb;
        const double tolerance = made.kind == Kind::Yuv ? 3.5 : 1.5;  // YUV: rounding of the conversion
        const bool same = colour ? std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                                       std::abs(got.b - want.b) <= tolerance
                                 : std::abs(got.luma - want.luma) <= 4.5;
        if (same) continue;
        if (mismatches++ == 0)
          first = "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " +
                  (colour ? "RGB " + std::to_string(got.r) + " " + std::to_string(got.g) + " " + std::to_string(got.b) +
                                ", expected " + std::to_string(want.r) + " " + std::to_string(want.g) + " " +
                                std::to_string(want.b)
                          : "luma " + std::to_string(got.luma) + ", expected " + std::to_string(want.luma));
      }
    }
    EXPECT_EQ(mismatches, 0) << first;
    if (mode.mosaic == kColourful && rule->kind == Kind::Rgb) {
      EXPECT_GT(coloured, 0) << "a Bayer mosaic arrived grey";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TestModes, DeviceFormats, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<Mode>& p) { return NameOf(p.param); });

}  // namespace
}  // namespace integration
