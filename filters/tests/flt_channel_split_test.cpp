// Channel split filter: planes below and beside each other, single channels, Bayer planes, deinterlace.
#include "filters/flt_channel_split.h"

#include <functional>

#include "geometry_test_support.h"

namespace zo::test {
namespace {

// Source of one plane: the byte offset of sample (x, y) in the input.
using SampleAt = std::function<size_t(int x, int y)>;

// One expected output plane. Width and height count samples, and bytes is the size of one sample.
// Expect lays the lines of every plane it is given one common pitch apart, so a plane with shorter
// lines, such as YUV411 chroma, cannot be described here and is compared by hand.
struct Plane {
  SampleAt at;
  int width, height, bytes;
  size_t destination;  // byte offset of the plane in the output
};

class ChannelSplitTest : public ::testing::Test {
 protected:
  void SetUp() override { m_filter.SetEnabled(true); }
  // Mode and index stay set in m_filter after the call. The outcome is checked with EXPECT, so a
  // layout comes back even when the filter did not apply. It can be the input itself, as with
  // planar RGB in mode 0.
  CImageLayout2D* Run(TestImage& in, int mode, int index = 0) {
    m_filter.m_mode = mode;
    m_filter.m_channelIndex = index;
    // Starts at a value that is not kApplied, so a filter that never reports an outcome is
    // noticed.
    int outcome = -1;
    CImageLayout2D* out = m_filter.Execute(&m_driver, nullptr, in.get(), outcome);
    EXPECT_EQ(outcome, kApplied);
    return out;
  }
  // Every plane sample must sit at its place in out, lines out.GetLinePitch(0) apart.
  void Expect(const TestImage& in, const CImageLayout2D& out, const std::vector<Plane>& planes, int pitch = 0) {
    // A pitch of 0 stands for the pitch of the output's first channel. Source bytes come from
    // in.original() and not from the live buffer. A failing ASSERT_EQ leaves just this helper: the
    // guard check is then skipped, but the calling test goes on.
    const size_t q = pitch ? pitch : out.GetLinePitch(0);
    for (size_t i = 0; i < planes.size(); ++i) {
      const Plane& p = planes[i];
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
          ASSERT_EQ(std::memcmp(Bytes(out) + p.destination + q * y + size_t(x) * p.bytes, &in.original()[p.at(x, y)],
                                p.bytes),
                    0)
              << "plane " << i << " at " << x << "," << y;
    }
    EXPECT_TRUE(GuardIntact(out));
  }
  // Offsets for samples interleaved in one packed plane; element is a byte offset inside the
  // pixel. With 3 bytes per pixel and element 2, sample (4, 1) lies at pitch + 14. The pitch is
  // captured by value, so the function does not refer to the layout later.
  static SampleAt Packed(const CImageLayout2D& l, int pixelBytes, int element) {
    const size_t pitch = l.GetLinePitch(0);
    return [=](int x, int y) { return pitch * y + size_t(x) * pixelBytes + element; };
  }

  GeometryDriver m_driver;
  CFltChannelSplit m_filter;
};

TEST_F(ChannelSplitTest, MonoWithoutParityIsCopiedInEveryMode) {
  for (int mode : {0, 1, 2}) {
    TestImage in(m_driver, ibpfMono8, 7, 5, 4);
    CImageLayout2D* out = Run(in, mode);
    // Even a plain copy must land in another layout, and the input's lock must be given up
    // afterwards. A failed run differs: there the input comes back with a lock count of 1.
    ASSERT_NE(out, in.get());
    EXPECT_EQ(out->GetWidth(), 7);
    EXPECT_EQ(out->GetHeight(), 5);
    EXPECT_EQ(in->GetBuffer()->GetLockCount(), 0);
    Expect(in, *out, {{Packed(*in, 1, 0), 7, 5, 1, 0}});
  }
}

TEST_F(ChannelSplitTest, BayerPlanesBelowBesideAndAlone) {
  TestImage small(m_driver, ibpfMono8, 4, 2);
  small->SetAttribute(kLayoutAttrBayerParity, 0);
  small->SetAttribute(kLayoutAttrOffsetX, 12);
  CImageLayout2D* out = Run(small, 0);
  ASSERT_EQ(out->GetWidth(), 2);
  ASSERT_EQ(out->GetHeight(), 4);
  const std::uint8_t* s = small.original().data();
  const std::uint8_t expected[8] = {s[0], s[2], s[1], s[3], s[4], s[6], s[5], s[7]};
  EXPECT_EQ(std::memcmp(Bytes(*out), expected, 8), 0);
  EXPECT_FALSE(out->HasAttribute(kLayoutAttrBayerParity)) << "the planes are no mosaic";
  EXPECT_TRUE(out->HasAttribute(kLayoutAttrOffsetX)) << "other attributes follow the image";

  const int w = 6, h = 4;
  for (int mode : {0, 1, 2}) {
    TestImage in(m_driver, ibpfMono16, w, h, 8);
    in->SetAttribute(kLayoutAttrBayerParity, 1);
    const size_t p = in->GetLinePitch(0);
    // Index 9 is beyond the four planes. In mode 2 it must select the last one, plane 3; modes 0
    // and 1 are expected to deliver all four regardless.
    out = Run(in, mode, 9);
    EXPECT_EQ(out->GetPixelFormat(), ibpfMono16);
    const int q = out->GetLinePitch(0);
    std::vector<Plane> planes;
    for (int i = 0; i < 4; ++i) {
      if (mode == 2 && i != 3) continue;
      const size_t at = mode == 0 ? size_t(i) * q * (h / 2) : (mode == 1 ? size_t(i) * (w / 2) * 2 : 0);
      planes.push_back({[=](int x, int y) { return p * (2 * y + i / 2) + size_t(2 * x + i % 2) * 2; }, w / 2, h / 2, 2,
                        at});
    }
    EXPECT_EQ(out->GetWidth(), mode == 1 ? 2 * w : w / 2);
    EXPECT_EQ(out->GetHeight(), mode == 0 ? 2 * h : h / 2);
    Expect(in, *out, planes);
  }
}

TEST_F(ChannelSplitTest, PackedTwelveBitBayerPlanesKeepTheirSamples) {
  TestImage in(m_driver, ibpfMono12Packed_V1, 4, 4);
  in->SetAttribute(kLayoutAttrBayerParity, 3);
  // Two samples share three bytes, and the middle byte holds the low four bits of the odd sample
  // in its upper half. Bytes 0x34 0x52 0x67 give 0x234 and 0x675. The index n runs on across
  // lines, which works because 4 and 2 samples fill whole lines of 6 and 3 bytes.
  auto sample = [](const std::uint8_t* d, int n) {
    const std::uint8_t* b = d + 3 * (n / 2);
    return n % 2 ? (b[1] >> 4) + (b[2] << 4) : b[0] + ((b[1] & 0x0F) << 8);
  };
  CImageLayout2D* out = Run(in, 0);
  ASSERT_EQ(out->GetPixelFormat(), ibpfMono12Packed_V1);
  // Neighbours in a plane are two samples apart in the input, so the filter has to repack them and
  // cannot copy bytes. For i = 3, r = 1, j = 0, output sample 14 must equal input sample 13.
  for (int i = 0; i < 4; ++i)
    for (int r = 0; r < 2; ++r)
      for (int j = 0; j < 2; ++j)
        EXPECT_EQ(sample(Bytes(*out), i * 4 + r * 2 + j), sample(in.original().data(), (2 * r + i / 2) * 4 + 2 * j + i % 2))
            << "plane " << i;
}

TEST_F(ChannelSplitTest, ThreeChannelPackedFormats) {
  struct Case {
    int format, pixelBytes, elementBytes;
    // order[k] is the position within the pixel of the element that becomes plane k. For
    // RGB888Packed, plane 0 is the last byte of the pixel.
    int order[3];
  };
  const Case cases[] = {{ibpfRGB888Packed, 3, 1, {2, 1, 0}},
                        {ibpfYUV444_UYVPacked, 3, 1, {1, 0, 2}},
                        {ibpfRGB121212Packed, 6, 2, {2, 1, 0}},
                        {ibpfYUV444_10Packed, 6, 2, {0, 1, 2}}};
  const int w = 7, h = 3;
  for (const Case& c : cases) {
    for (int mode : {0, 1}) {
      TestImage in(m_driver, c.format, w, h, 4);
      CImageLayout2D* out = Run(in, mode);
      EXPECT_EQ(out->GetWidth(), mode ? 3 * w : w);
      EXPECT_EQ(out->GetHeight(), mode ? h : 3 * h);
      const size_t q = out->GetLinePitch(0);
      std::vector<Plane> planes;
      for (int k = 0; k < 3; ++k)
        planes.push_back({Packed(*in, c.pixelBytes, c.order[k] * c.elementBytes), w, h, c.elementBytes,
                          mode ? size_t(k) * w * c.elementBytes : q * h * k});
      Expect(in, *out, planes);
      // The input's line padding must survive too, as the filter has no reason to write there.
      EXPECT_TRUE(in.PaddingIntact());
    }
    // An index outside 0 to 2 is moved to the nearest end: 7 selects channel 2 and -1 selects
    // channel 0.
    for (auto [index, channel] : {std::pair{7, 2}, std::pair{-1, 0}, std::pair{1, 1}}) {
      TestImage in(m_driver, c.format, w, h, 4);
      CImageLayout2D* out = Run(in, 2, index);
      Expect(in, *out, {{Packed(*in, c.pixelBytes, c.order[channel] * c.elementBytes), w, h, c.elementBytes, 0}});
    }
  }
}

TEST_F(ChannelSplitTest, RGBxPlanarAndTenBitPacked) {
  const int w = 5, h = 3;
  for (int mode : {0, 1}) {
    TestImage in(m_driver, ibpfRGBx888Packed, w, h, 4);
    CImageLayout2D* out = Run(in, mode);
    const size_t q = out->GetLinePitch(0);
    std::vector<Plane> planes;
    // The fourth byte becomes a plane of its own, and planes follow memory order here, whereas
    // RGB888Packed yields its last byte first.
    for (int k = 0; k < 4; ++k) planes.push_back({Packed(*in, 4, k), w, h, 1, mode ? size_t(k) * w : q * h * k});
    Expect(in, *out, planes);
  }
  {
    TestImage in(m_driver, ibpfRGB888Planar, w, h);
    // The three planes already lie below each other, so a new format and height are enough: 5 x 3
    // with three planes becomes 5 x 9 mono. No further install may be counted.
    const int installs = m_driver.installs;
    CImageLayout2D* out = Run(in, 0);
    EXPECT_EQ(out, in.get()) << "relabelled in place";
    EXPECT_EQ(m_driver.installs, installs);
    EXPECT_EQ(out->GetPixelFormat(), ibpfMono8);
    EXPECT_EQ(out->GetHeight(), 3 * h);
    EXPECT_EQ(std::memcmp(Bytes(*out), in.original().data(), size_t(3 * w * h)), 0);
    // The query is made with a format set by hand and with mode 0 left over from Run.
    m_filter.m_inputPixelFormat = ibpfRGB888Planar;
    EXPECT_FALSE(m_filter.RequiresOutputBuffer());
  }
  {
    TestImage in(m_driver, ibpfRGB888Planar, w, h);
    CImageLayout2D* out = Run(in, 1);
    std::vector<Plane> planes;
    // Side by side, the planes appear in reverse memory order: the leftmost one starts at input
    // byte 2 * 15 = 30.
    for (int k = 0; k < 3; ++k)
      planes.push_back({[=](int x, int y) { return size_t((2 - k) * w * h + y * w + x); }, w, h, 1, size_t(k) * w});
    Expect(in, *out, planes);
  }
  for (int mode : {0, 1}) {
    TestImage in(m_driver, ibpfBGR101010Packed_V2, w, h, 8);
    CImageLayout2D* out = Run(in, mode);
    EXPECT_EQ(out->GetPixelFormat(), ibpfMono10);
    const size_t q = out->GetLinePitch(0), p = in->GetLinePitch(0);
    // Expect cannot be used because the samples change their form: channel k sits in bits 10k to
    // 10k + 9 of a 32-bit word and comes out as a 16-bit value.
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          std::uint32_t word = 0;
          std::memcpy(&word, &in.original()[p * y + 4 * x], 4);
          std::uint16_t got = 0;
          std::memcpy(&got, Bytes(*out) + (mode ? size_t(k) * 2 * w : q * h * k) + q * y + 2 * x, 2);
          ASSERT_EQ(got, (word >> (10 * k)) & 0x3FF);
        }
  }
}

TEST_F(ChannelSplitTest, YUV422LumaAndChromaPlanes) {
  const int w = 6, h = 3;
  struct Case {
    int format, bytes, y, u, v;  // element offsets in the macro-pixel
  };
  for (const Case& c : {Case{ibpfYUV422Packed, 1, 0, 1, 3}, Case{ibpfYUV422_UYVYPacked, 1, 1, 0, 2},
                        Case{ibpfYUV422_10Packed, 2, 0, 1, 3}}) {
    for (int mode : {0, 1}) {
      TestImage in(m_driver, c.format, w, h, 4);
      CImageLayout2D* out = Run(in, mode);
      const size_t q = out->GetLinePitch(0), b = c.bytes;
      // Both chroma planes have half the width and lie next to each other. In mode 0 they share
      // the lines under the luma plane, V starting 3 elements after U; in mode 1 they start at
      // elements 6 and 9 of the line.
      const size_t u = mode ? b * w : q * h, v = u + b * (w / 2);
      Expect(in, *out,
             {{Packed(*in, int(2 * b), int(c.y * b)), w, h, c.bytes, 0},
              {Packed(*in, int(4 * b), int(c.u * b)), w / 2, h, c.bytes, u},
              {Packed(*in, int(4 * b), int(c.v * b)), w / 2, h, c.bytes, v}});
    }
  }
  TestImage uyvy(m_driver, ibpfYUV422_UYVYPacked, w, h, 4);
  // Index 1 must give luma, which in UYVY is byte 1 and every second byte after it.
  CImageLayout2D* out = Run(uyvy, 2, 1);
  EXPECT_EQ(out->GetWidth(), w) << "luma at full width";
  Expect(uyvy, *out, {{Packed(*uyvy, 2, 1), w, h, 1, 0}});
  TestImage planar(m_driver, ibpfYUV422Planar, 7, 3);
  out = Run(planar, 2, 2);
  // Chroma width is rounded down: 7 / 2 = 3.
  EXPECT_EQ(out->GetWidth(), 3);
  const size_t vAt = planar->GetChannelOffset(2), vPitch = planar->GetLinePitch(2);
  Expect(planar, *out, {{[=](int x, int y) { return vAt + vPitch * y + x; }, 3, 3, 1, 0}});
}

TEST_F(ChannelSplitTest, YUV411PlanesStayApartForAnyHeight) {
  for (int h : {2, 3, 4}) {
    TestImage in(m_driver, ibpfYUV411_UYYVYY_Packed, 8, h);
    CImageLayout2D* out = Run(in, 0);
    const size_t q = out->GetLinePitch(0), p = in->GetLinePitch(0);
    // Four pixels share six bytes, with U at byte 0 and V at byte 3. Pixel 5 has its luma at 6 + 2
    // = 8.
    static const int kY[4] = {1, 2, 4, 5};
    Expect(in, *out,
           {{[=](int x, int y) { return p * y + 6 * (x / 4) + kY[x % 4]; }, 8, h, 1, 0}});
    // The chroma planes have a pitch of a quarter line.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 2; ++x) {
        // U follows the last luma line and takes 2 * h bytes, then V begins at once. With height 3
        // that is 6 bytes, less than a luma line of 8, so V starts inside a line.
        ASSERT_EQ(Bytes(*out)[q * h + 2 * y + x], in.original()[p * y + 6 * x]) << "U of height " << h;
        ASSERT_EQ(Bytes(*out)[q * h + 2 * h + 2 * y + x], in.original()[p * y + 6 * x + 3]) << "V of height " << h;
      }
  }
}

TEST_F(ChannelSplitTest, DeinterlaceJoinsLinePairs) {
  TestImage in(m_driver, ibpfMono8, 8, 6);
  m_filter.m_deinterlace = true;
  CImageLayout2D* out = Run(in, 0);
  EXPECT_EQ(out->GetWidth(), 16);
  EXPECT_EQ(out->GetHeight(), 3);
  // Joining two unpadded lines end to end moves no byte, so all 48 bytes keep their order while
  // the shape goes from 8 x 6 to 16 x 3.
  EXPECT_EQ(std::memcmp(Bytes(*out), in.original().data(), 48), 0);
}

TEST_F(ChannelSplitTest, UnknownModeFailsWithoutTouchingTheInput) {
  TestImage in(m_driver, ibpfRGB888Packed, 4, 2);
  m_filter.m_mode = 5;
  int outcome = -1;
  EXPECT_EQ(m_filter.Execute(&m_driver, nullptr, in.get(), outcome), in.get());
  EXPECT_EQ(outcome, kFailed);
  EXPECT_EQ(in->GetBuffer()->GetLockCount(), 1);
  // These lookups need no image. A colour format maps to the mono format of the same depth, while
  // a packed mono format maps to itself.
  EXPECT_EQ(CFltPixelProcessingBase::GetChannelPixelFormat(ibpfYUV422_10Packed), ibpfMono10);
  EXPECT_EQ(CFltPixelProcessingBase::GetChannelPixelFormat(ibpfMono12Packed_V2), ibpfMono12Packed_V2);
  EXPECT_EQ(CFltPixelProcessingBase::GetChannelPixelFormat(ibpfRGB141414Packed), ibpfMono14);
}

}  // namespace
}  // namespace zo::test
