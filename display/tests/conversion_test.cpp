// Conversion of every display format into the display buffer, with the shift and saturation
// rules, checked against pixels the test computes on its own.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "imgview/imgview.h"

namespace {

// Source sample c of pixel (x, y), below 2^bits.
unsigned sample(int x, int y, int c, int bits) { return unsigned(37 * x + 91 * y + 53 * c + 11 + 1000 * c * c) % (1u << bits); }

// Owns the bytes of a test image. The display is given raw pointers into these planes, so a Source
// must outlive the display's use of it. The pitch is that of the first plane.
struct Source {
  std::vector<std::vector<std::uint8_t>> planes;
  int pitch = 0;
};

// Stores the low byte first: 0x0ABC becomes BC 0A. Higher bits than 16 are dropped.
void put16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}

// Clamping comes before rounding, so the result is within 0 to 255 whatever the colour formula
// yields.
int sat(double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); }
// For values that are already shifted: 300 becomes 255 instead of wrapping to 44.
unsigned sat8(unsigned v) { return std::min(v, 255u); }

// B, G, R of a YUV sample.
std::array<int, 3> bgr(int y, int u, int v) {
  // Chroma is centred on 128, so u = v = 128 adds nothing and all three results equal y.
  const double up = u - 128.0, vp = v - 128.0;
  // With y = 100, u = 138 and v = 128, up is 10: blue is 120.32, stored as 120, green is 96.06,
  // stored as 96, and red stays 100.
  return {sat(y + 2.032 * up), sat(y - 0.394 * up - 0.581 * vp), sat(y + 1.140 * vp)};
}

// One row of the parameter table. The test passes format, bits, userShift and width to the
// display, then compares what it reports with the expected fields and each pixel with expect.
struct Case {
  const char* name;
  int format;
  int bits;
  int userShift;
  int width;
  int expectedBits;
  int expectedShift;
  // Largest allowed difference per byte. The YUV cases allow 1, because the test's own values are
  // rounded from floating point; the others must match exactly.
  int tolerance;
  // Called with the case's width and kHeight when the test runs, not when the table is built.
  std::function<Source(int w, int h)> make;
  std::function<std::array<int, 3>(int x, int y)> expect;  // bytes of the display pixel
};

// More than one row, so that a wrong pitch shifts the later rows and shows up as wrong pixels.
constexpr int kHeight = 3;

// One plane of rowBytes per row, padded by 4 bytes; fill(row, x, y) writes pixel x.
Source packed(int w, int h, int rowBytes, const std::function<void(std::vector<std::uint8_t>&, std::size_t, int, int)>& fill) {
  // The callback gets the byte offset of the row, not of the pixel; it adds its own offset for x.
  Source s;
  // The extra 4 bytes make the pitch differ from the row length, so rows cannot be taken as
  // contiguous.
  s.pitch = rowBytes + 4;
  // Bytes that no fill writes keep 0xEE.
  s.planes.emplace_back(std::size_t(s.pitch) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) fill(s.planes[0], std::size_t(y) * s.pitch, x, y);
  return s;
}

// Monochrome display pixels have one byte, so only the first entry is compared; the zeros are
// placeholders.
std::array<int, 3> grey(unsigned v) { return {int(v), 0, 0}; }

// 12-bit pixels packed two in three bytes; V2 (format 7) has the high bits first.
Source packed12(int w, int h, bool highFirst) {
  // Twelve bits are one and a half bytes, rounded up for an odd width: 5 pixels take 8 bytes.
  const int rowBytes = (w * 3 + 1) / 2;
  return packed(w, h, rowBytes, [highFirst](std::vector<std::uint8_t>& b, std::size_t row, int x, int y) {
    const unsigned v = sample(x, y, 0, 12);
    // Start of the three bytes shared by pixels x and x + 1 of a pair; pixel 4 starts at byte 6.
    std::uint8_t* p = &b[row + 3 * std::size_t(x / 2)];
    if (x % 2 == 0) {
      // For the even pixel 0xABC, the first byte is AB with the high bits first and BC with the
      // low bits first. The remaining four bits, C or A, go into the low half of the middle byte.
      p[0] = std::uint8_t(highFirst ? v >> 4 : v);
      // The mask keeps the half of the middle byte that belongs to the odd pixel.
      p[1] = std::uint8_t((p[1] & 0xF0) | (highFirst ? v & 0x0F : v >> 8));
    } else {
      // The odd pixel is laid out alike in both orders: 0xABC puts C into the upper half of the
      // middle byte and AB into the third. The mask preserves the even pixel's half.
      p[1] = std::uint8_t((p[1] & 0x0F) | ((highFirst ? v & 0x0F : v & 0x0F) << 4));
      p[2] = std::uint8_t(v >> 4);
    }
  });
}

// Y0 U Y1 V (order 0) or U Y0 V Y1 (order 1), 8-bit or 16-bit samples of `bits`.
Source yuv422(int w, int h, int bits, bool uyvy) {
  const bool wide = bits > 8;
  // A pair holds four samples, two luma and two chroma, of one or two bytes each.
  const int pairBytes = wide ? 8 : 4;
  return packed(w, h, (w + 1) / 2 * pairBytes, [=](std::vector<std::uint8_t>& b, std::size_t row, int x, int y) {
    const std::size_t pair = row + std::size_t(x / 2) * pairBytes;
    // The even pixel of a pair writes U (sample 1) and the odd one V (sample 2). Both are taken at
    // x / 2, so yuv422Expect can recompute them from the pair number.
    const unsigned luma = sample(x, y, 0, bits), chroma = sample(x / 2, y, 1 + x % 2, bits);
    // These are sample positions within the pair: luma at 0 and 2 with chroma at 1 and 3, or the
    // other way round for uyvy. Wide samples double them to get byte offsets.
    const int yAt = uyvy ? 1 + 2 * (x % 2) : 2 * (x % 2), cAt = uyvy ? 2 * (x % 2) : 1 + 2 * (x % 2);
    if (wide) {
      put16(b, pair + 2 * yAt, luma);
      put16(b, pair + 2 * cAt, chroma);
    } else {
      b[pair + yAt] = std::uint8_t(luma);
      b[pair + cAt] = std::uint8_t(chroma);
    }
  });
}

// Pixel pairs share their chroma (the primitives' own tests cover odd widths).
std::array<int, 3> yuv422Expect(int x, int y, int bits, int lumaShift, int chromaShift, int w) {
  // The limit matters for an odd width, where the last pixel has no full pair and takes the chroma
  // of the pair before. At width 6, pixel 5 simply uses pair 2.
  const int pair = std::min(x / 2, w / 2 - 1);
  // Shifting comes before saturation: a 10-bit 1000 shifted by 1 is 500 and becomes 255.
  const auto u = sat8(sample(pair, y, 1, bits) >> chromaShift), v = sat8(sample(pair, y, 2, bits) >> chromaShift);
  return bgr(int(sat8(sample(x, y, 0, bits) >> lumaShift)), int(u), int(v));
}

// Three samples per pixel in the order given (0 Y, 1 U, 2 V).
Source yuv444(int w, int h, int bits, std::array<int, 3> order) {
  const bool wide = bits > 8;
  return packed(w, h, w * 3 * (wide ? 2 : 1), [=](std::vector<std::uint8_t>& b, std::size_t row, int x, int y) {
    for (int i = 0; i < 3; ++i) {
      // Order {1, 0, 2} therefore stores U, Y, V, while {0, 1, 2} stores Y, U, V.
      const unsigned v = sample(x, y, order[std::size_t(i)], bits);
      if (wide) {
        put16(b, row + 6 * std::size_t(x) + 2 * i, v);
      } else {
        b[row + 3 * std::size_t(x) + i] = std::uint8_t(v);
      }
    }
  });
}

// Each pixel has its own chroma here, so no pair is looked up. Luma and chroma take separate
// shifts because some formats apply the user's shift to luma alone.
std::array<int, 3> yuv444Expect(int x, int y, int bits, int lumaShift, int chromaShift) {
  return bgr(int(sat8(sample(x, y, 0, bits) >> lumaShift)), int(sat8(sample(x, y, 1, bits) >> chromaShift)),
             int(sat8(sample(x, y, 2, bits) >> chromaShift)));
}

// Each plane gets its own width in samples and its own sample number. Unlike in packed, the caller
// chooses the pitch.
Source planes3(int w, int h, int pitch, const std::array<int, 3>& widths, const std::array<int, 3>& channel) {
  Source s;
  s.pitch = pitch;
  for (int p = 0; p < 3; ++p) {
    // A plane narrower than the image has half the pitch of the first: with w = 6 and pitch 8,
    // chroma planes of 3 samples use pitch 4.
    const int planePitch = p == 0 ? pitch : (widths[std::size_t(p)] < w ? pitch / 2 : pitch);
    s.planes.emplace_back(std::size_t(planePitch) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < widths[std::size_t(p)]; ++x)
        s.planes.back()[std::size_t(y) * planePitch + x] = std::uint8_t(sample(x, y, channel[std::size_t(p)], 8));
  }
  return s;
}

// Each sample fills a 16-bit word from its low end, so the unused high bits are zero.
Source mono16(int w, int h, int bits) {
  return packed(w, h, 2 * w, [bits](auto& b, std::size_t row, int x, int y) { put16(b, row + 2 * std::size_t(x), sample(x, y, 0, bits)); });
}

// Builds the table in the field order of Case. An odd width of 5 makes the display pad its rows,
// while the cases with shared chroma use 6.
std::vector<Case> cases() {
  std::vector<Case> c;
  // The inner lambdas capture by value because they are stored in the table and run after this
  // function has returned.
  auto mono = [&](const char* name, int bits, int shift, int expectedShift) {
    c.push_back({name, 2, bits, shift, 5, 8, expectedShift, 0, [bits](int w, int h) { return mono16(w, h, bits); },
                 [bits, expectedShift](int x, int y) { return grey(sat8(sample(x, y, 0, bits) >> expectedShift)); }});
  };
  // Eight bits need no shift, but the source pitch is 9 for 5 pixels, so the rows have to be
  // copied.
  c.push_back({"mono8 copied", 2, 8, 0, 5, 8, 0, 0,
               [](int w, int h) { return packed(w, h, w, [](auto& b, std::size_t r, int x, int y) { b[r + x] = std::uint8_t(sample(x, y, 0, 8)); }); },
               [](int x, int y) { return grey(sample(x, y, 0, 8)); }});
  // Without a user shift, the excess over 8 bits is shifted away: 10 - 8 = 2.
  mono("mono10", 10, 0, 2);
  mono("mono12 top bits", 12, 0, 4);
  // A user shift of 4 cancels the excess of 4, so nothing is shifted and samples above 255 show as
  // 255.
  mono("mono12 low bits saturated", 12, 4, 0);
  // The applied shift stops at 0: 4 - 8 does not turn into a left shift.
  mono("mono12 shift above the excess", 12, 8, 0);
  // The excess is 6 and the user takes back 2, which leaves 4.
  mono("mono14 shift 2", 14, 2, 4);
  mono("mono16", 16, 0, 8);
  // Only the last of the four bytes is shown, and the reported shift stays 0.
  c.push_back({"mono32 top byte", 2, 32, 0, 5, 8, 0, 0,
               [](int w, int h) { return packed(w, h, 4 * w, [](auto& b, std::size_t r, int x, int y) {
                 // Every byte comes from a different sample number, so choosing the wrong byte is
                 // likely to show.
                 for (int i = 0; i < 4; ++i) b[r + 4 * std::size_t(x) + i] = std::uint8_t(sample(x, y, i, 8)); }); },
               [](int x, int y) { return grey(sample(x, y, 3, 8)); }});
  for (int shift : {0, 4}) {
    // The packed formats follow the same rule as mono: the excess of 4 bits less the user's shift.
    const int applied = 4 - shift;
    c.push_back({shift ? "packed12 high first, shift 4" : "packed12 high first", 7, 12, shift, 5, 8, applied, 0,
                 [](int w, int h) { return packed12(w, h, true); },
                 [applied](int x, int y) { return grey(sat8(sample(x, y, 0, 12) >> applied)); }});
    c.push_back({shift ? "packed12 low first, shift 4" : "packed12 low first", 12, 12, shift, 5, 8, applied, 0,
                 [](int w, int h) { return packed12(w, h, false); },
                 [applied](int x, int y) { return grey(sat8(sample(x, y, 0, 12) >> applied)); }});
  }
  // Returns a fill that writes sample i to byte i of the pixel. With four bytes, the last is
  // written too but not compared.
  auto bgrFill = [](int bytes) {
    return [bytes](auto& b, std::size_t r, int x, int y) {
      for (int i = 0; i < bytes; ++i) b[r + std::size_t(bytes) * x + i] = std::uint8_t(sample(x, y, i, 8));
    };
  };
  auto same = [](int x, int y) { return std::array<int, 3>{int(sample(x, y, 0, 8)), int(sample(x, y, 1, 8)), int(sample(x, y, 2, 8))}; };
  // Five pixels take 15 bytes. The source pitch is 19 and the display pitch 16, so the rows must
  // be moved one by one.
  c.push_back({"BGR24 padded rows", 0, 24, 0, 5, 24, 0, 0, [=](int w, int h) { return packed(w, h, 3 * w, bgrFill(3)); }, same});
  c.push_back({"BGRx32 padded rows", 0, 32, 0, 5, 32, 0, 0, [=](int w, int h) { return packed(w, h, 4 * w, bgrFill(4)); }, same});
  // The source is filled as for BGR24, but the expected bytes come in reverse order: samples 2, 1,
  // 0.
  c.push_back({"RGB24 swapped", 8, 24, 0, 5, 24, 0, 0, [=](int w, int h) { return packed(w, h, 3 * w, bgrFill(3)); },
               [](int x, int y) { return std::array<int, 3>{int(sample(x, y, 2, 8)), int(sample(x, y, 1, 8)), int(sample(x, y, 0, 8))}; }});
  c.push_back({"three planes interleaved", 1, 8, 0, 5, 24, 0, 0, [](int w, int h) { return planes3(w, h, 8, {w, w, w}, {0, 1, 2}); }, same});
  for (int bits : {30, 48}) {
    // The depth counts all three channels: 30 bits are 10 per channel with a shift of 2, and 48
    // bits are 16 with a shift of 8.
    const int applied = bits / 3 - 8;
    c.push_back({bits == 30 ? "BGR 10-bit words" : "BGR 16-bit words", 5, bits, 0, 5, 24, applied, 0,
                 [bits](int w, int h) { return packed(w, h, 6 * w, [bits](auto& b, std::size_t r, int x, int y) {
                   for (int i = 0; i < 3; ++i) put16(b, r + 6 * std::size_t(x) + 2 * i, sample(x, y, i, bits / 3)); }); },
                 [bits, applied](int x, int y) {
                   return std::array<int, 3>{int(sat8(sample(x, y, 0, bits / 3) >> applied)), int(sat8(sample(x, y, 1, bits / 3) >> applied)),
                                             int(sat8(sample(x, y, 2, bits / 3) >> applied))}; }});
  }
  // Ten bits per channel have an excess of 2; the user shift of 1 leaves 1.
  c.push_back({"RGB 10-10-10 in a word", 11, 30, 1, 5, 24, 1, 0,
               [](int w, int h) { return packed(w, h, 4 * w, [](auto& b, std::size_t r, int x, int y) {
                 // Sample 0, expected as the first display byte, sits in the top ten of the 30
                 // bits and sample 2 in the lowest ten.
                 const std::uint32_t word = sample(x, y, 2, 10) | (sample(x, y, 1, 10) << 10) | (sample(x, y, 0, 10) << 20);
                 std::memcpy(&b[r + 4 * std::size_t(x)], &word, 4); }); },
               [](int x, int y) { return std::array<int, 3>{int(sat8(sample(x, y, 0, 10) >> 1)), int(sat8(sample(x, y, 1, 10) >> 1)), int(sat8(sample(x, y, 2, 10) >> 1))}; }});
  // YUV: luma and chroma shifts differ between the kinds.
  c.push_back({"YUV422 8-bit", 3, 16, 0, 6, 24, 0, 1, [](int w, int h) { return yuv422(w, h, 8, false); },
               [](int x, int y) { return yuv422Expect(x, y, 8, 0, 0, 6); }});
  c.push_back({"YUV422 10-bit, chroma shifted like luma", 3, 20, 1, 6, 24, 1, 1, [](int w, int h) { return yuv422(w, h, 10, false); },
               [](int x, int y) { return yuv422Expect(x, y, 10, 1, 1, 6); }});
  c.push_back({"UYVY 8-bit", 6, 16, 0, 6, 24, 0, 1, [](int w, int h) { return yuv422(w, h, 8, true); },
               [](int x, int y) { return yuv422Expect(x, y, 8, 0, 0, 6); }});
  // Luma is shifted by 2 - 1 = 1 but chroma by the whole excess of 2. The reported shift is the
  // one for luma.
  c.push_back({"UYVY 10-bit, chroma by the excess", 6, 20, 1, 6, 24, 1, 1, [](int w, int h) { return yuv422(w, h, 10, true); },
               [](int x, int y) { return yuv422Expect(x, y, 10, 1, 2, 6); }});
  // The chroma planes are three samples wide with half the luma pitch, 4 instead of 8.
  c.push_back({"YUV422 planar", 4, 8, 0, 6, 24, 0, 1, [](int w, int h) { return planes3(w, h, 8, {w, w / 2, w / 2}, {0, 1, 2}); },
               [](int x, int y) { return yuv422Expect(x, y, 8, 0, 0, 6); }});
  c.push_back({"UYV 8-bit", 9, 24, 0, 5, 24, 0, 1, [](int w, int h) { return yuv444(w, h, 8, {1, 0, 2}); },
               [](int x, int y) { return yuv444Expect(x, y, 8, 0, 0); }});
  c.push_back({"UYV 10-bit", 9, 30, 0, 5, 24, 2, 1, [](int w, int h) { return yuv444(w, h, 10, {1, 0, 2}); },
               [](int x, int y) { return yuv444Expect(x, y, 10, 2, 2); }});
  c.push_back({"YUV444 8-bit", 10, 24, 0, 5, 24, 0, 1, [](int w, int h) { return yuv444(w, h, 8, {0, 1, 2}); },
               [](int x, int y) { return yuv444Expect(x, y, 8, 0, 0); }});
  // The user shift of 2 cancels the luma excess, so bright luma saturates, while chroma is still
  // shifted by 2.
  c.push_back({"YUV444 10-bit, user shift on luma only", 10, 30, 2, 5, 24, 0, 1, [](int w, int h) { return yuv444(w, h, 10, {0, 1, 2}); },
               [](int x, int y) { return yuv444Expect(x, y, 10, 0, 2); }});
  // Format and depth equal those of the packed case above; here the samples come in three planes.
  c.push_back({"YUV444 three planes", 10, 24, 0, 5, 24, 0, 1, [](int w, int h) { return planes3(w, h, 8, {w, w, w}, {0, 1, 2}); },
               [](int x, int y) { return yuv444Expect(x, y, 8, 0, 0); }});
  // 4:1:1 of width 6: one group and a remainder of two that takes the group's V.
  c.push_back({"YUV411 remainder of two", 13, 12, 0, 6, 24, 0, 1,
               [](int w, int h) { return packed(w, h, 9, [](auto& b, std::size_t r, int x, int y) {
                 const int g = x / 4, i = x % 4;
                 // A group of four pixels takes six bytes: U Y0 Y1 V Y2 Y3.
                 const int yAt[4] = {1, 2, 4, 5};
                 b[r + 6 * std::size_t(g) + std::size_t(yAt[i])] = std::uint8_t(sample(x, y, 0, 8));
                 if (i == 0) b[r + 6 * std::size_t(g)] = std::uint8_t(sample(g, y, 1, 8));
                 // The V byte exists only when the whole group fits. For x = 4, 4 + 3 is not below
                 // 6, and byte 9 would already be row padding.
                 if (i == 0 && x + 3 < 6) b[r + 6 * std::size_t(g) + 3] = std::uint8_t(sample(g, y, 2, 8)); }); },
               [](int x, int y) { return bgr(int(sample(x, y, 0, 8)), int(sample(x / 4, y, 1, 8)), int(sample(0, y, 2, 8))); }});
  return c;
}

class DisplayConversion : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(DisplayConversion, DisplayBufferHoldsTheExpectedPixels) {
  const Case& c = GetParam();
  TImageDisplay* display = zoDispInit(nullptr);
  ASSERT_NE(display, nullptr);
  // Kept until the end of the test, since planes holds only raw pointers into it.
  const Source source = c.make(c.width, kHeight);
  std::vector<const void*> planes;
  for (const auto& p : source.planes) planes.push_back(p.data());
  // Set before the image, so that the image's conversion already uses it.
  zoDispSetShift(display, c.userShift);
  zoDispSetImageEx(display, planes.data(), std::uint32_t(planes.size()), c.format, c.width, kHeight, c.bits, source.pitch);
  void* data = nullptr;
  int bits = 0, pitch = 0;
  zoDispGetImage(display, &data, nullptr, nullptr, &bits, &pitch);
  ASSERT_NE(data, nullptr);
  // Every case needs a conversion or a row copy, so the display must not hand back the caller's
  // memory.
  EXPECT_NE(data, planes[0]);
  ASSERT_EQ(bits, c.expectedBits);
  // Display rows are rounded up to a multiple of 4 bytes: 5 bytes become 8, and 18 become 20.
  EXPECT_EQ(pitch, (c.width * bits / 8 + 3) & ~3);
  EXPECT_EQ(zoDispGetAppliedShift(display), c.expectedShift);
  const int bytes = bits / 8;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const auto want = c.expect(x, y);
      const auto* px = static_cast<const std::uint8_t*>(data) + std::size_t(y) * pitch + std::size_t(x) * bytes;
      // Mono pixels have one byte to compare; for 32-bit pixels the fourth byte is left out.
      for (int i = 0; i < std::min(bytes, 3); ++i)
        ASSERT_NEAR(px[i], want[std::size_t(i)], c.tolerance) << "pixel " << x << "," << y << " byte " << i;
    }
  }
  EXPECT_EQ(zoDispGetError(display), DISP_NO_ERROR);
  zoDispDeinit(&display);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DisplayConversion, ::testing::ValuesIn(cases()),
                         [](const auto& p) {
                           std::string name = p.param.name;
                           // GoogleTest accepts only letters, digits and underscores here, so case
                           // names must still differ after this replacement. The cast keeps
                           // negative char values out of isalnum.
                           for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });
