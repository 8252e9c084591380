// Synthetic test images of the virtual device: ramps, stripes, moving picture, Bayer and pixel tests.
#include "test_image_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "driver_framework/buffer.h"
#include "driver_framework/image_layout_2d.h"
#include "image_file_source.h"
#include "support/log_writer.h"

namespace zo {

namespace {

// Fills image layouts with synthetic test patterns, or loads a picture from a file and falls back
// to a pattern when that fails. Generate bundles the call's state in a Context and GenerateMode
// picks the generator, which installs a layout of the needed format and then writes through
// Surface. Ramp offset and picture position live in the generator object between calls, which is
// what makes the moving patterns move. Many patterns compute only the first line or line pair and
// copy it down, so the line pitch has to be final before the first store.
constexpr const char kGenerateImage[] = "zo::CVirtualDeviceFunc::GenerateImage";

// Every store goes through here, so no generator writes outside the image data.
class Surface {
 public:
  // A layout without a data pointer gets size 0, so put stores nothing and get returns 0.
  explicit Surface(CImageLayout2D& layout)
      : m_data(layout.GetDataPointer()), m_size(m_data ? layout.GetDataSize() : 0) {}
  bool valid() const { return m_data != nullptr; }
  size_t size() const { return m_size; }
  uint8_t* data() const { return m_data; }
  void put(size_t offset, int sampleSize, uint64_t value) {
    // Subtracting instead of adding keeps a huge offset from wrapping past the test. With 10
    // bytes, a 2-byte sample at offset 8 is stored, while one at offset 9 is dropped whole.
    if (offset > m_size || size_t(sampleSize) > m_size - offset) return;
    // Samples are stored low byte first whatever the host's byte order: 0x0123 in two bytes
    // becomes 0x23, 0x01. Bits above the sample size are lost.
    for (int i = 0; i < sampleSize; ++i) m_data[offset + size_t(i)] = uint8_t(value >> (8 * i));
  }
  uint64_t get(size_t offset, int sampleSize) const {
    if (offset > m_size || size_t(sampleSize) > m_size - offset) return 0;
    uint64_t value = 0;
    for (int i = 0; i < sampleSize; ++i) value |= uint64_t(m_data[offset + size_t(i)]) << (8 * i);
    return value;
  }
  void copy(size_t to, size_t from, size_t count) {
    // A source range that leaves the data cancels the copy, while a target range is cut at the
    // end: with 100 bytes, copying 20 to offset 90 writes 10.
    if (from > m_size || count > m_size - from || to > m_size) return;
    std::memmove(m_data + to, m_data + from, std::min(count, m_size - to));
  }
  void fill(uint8_t value) {
    if (m_data) std::memset(m_data, value, m_size);
  }

 private:
  uint8_t* m_data;
  size_t m_size;
};

struct Mask {
  bool r, g, b;
};
// Indexed by stripe: red only, green only, blue only, then all three channels.
constexpr std::array<Mask, 4> kStripeMasks{{{true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}}};

// Shifting a 64-bit value by 64 is undefined in C++, hence the separate case. 10 bits give 1023.
uint64_t MaxOfBits(int bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

// Copies line 0 .. count-1 of block starting at line first to every following line up to last. The
// lines done so far are copied at once, doubling them each time: a few large copies write an image
// much faster than one copy per line. What is done stays a whole number of blocks, so each line gets
// the line of its block as before.
void ReplicateLines(Surface& s, size_t pitch, int first, int blockLines, int last) {
  // An empty block would leave done at 0 and the loop below would never end.
  if (blockLines < 1) return;
  // For a block of 2 lines and last 7, starting at 0, the copies take 2 and then 3 lines, so done
  // runs 2, 4, 7. Source and target never overlap, because lines is at most done.
  for (int done = blockLines; first + done < last;) {
    const int lines = std::min(done, last - first - done);
    s.copy(size_t(first + done) * pitch, size_t(first) * pitch, size_t(lines) * pitch);
    done += lines;
  }
}

void StoreMasked(uint32_t rgb[3], uint32_t value, const Mask& mask) {
  rgb[0] = mask.r ? value : 0;
  rgb[1] = mask.g ? value : 0;
  rgb[2] = mask.b ? value : 0;
}

bool BayerVisible(int parity, int row, int column, const Mask& mask) {
  switch (BayerColour(parity, row & 1, column & 1)) {
    case 0: return mask.r;
    case 1: return mask.g;
    case 2: return mask.b;
    // BayerColour gives -1 for a parity outside 0 to 3; such an image shows the ramp in every
    // pixel.
    default: return true;
  }
}

// Start and line count of Bayer stripe k (even starts) or YUV stripe k.
std::pair<int, int> BayerStripe(int k, int height) {
  // Rounding down to an even count keeps each stripe start on an even line, so callers can use the
  // row within the stripe as the Bayer row. Height 20 gives stripes of 4, 4, 4 and 8 lines; below
  // height 8 the first three are empty and the last takes the whole image.
  const int each = (height / 8) * 2;
  return {k * each, k < 3 ? each : height - 3 * each};
}
std::pair<int, int> YuvStripe(int k, int height) {
  // The last stripe takes the remainder: height 10 gives 2, 2, 2 and 4 lines. Below height 4 the
  // first three stripes are empty, which callers skip.
  const int each = height / 4;
  return {k * each, k < 3 ? each : each + height % 4};
}

uint32_t ClipYuv(double value, int bits) {
  // Fractions are cut off before clamping: at 8 bits 117.4 becomes 117, -3.7 becomes 0 and 300.9
  // becomes 255.
  const double top = double(MaxOfBits(bits));
  return uint32_t(std::clamp(std::trunc(value), 0.0, top));
}

void CheckYuvBits(int bits, bool byteSamples) {
  // Has to run before YuvOffset, whose shift by bits - 1 needs at least one bit.
  if (bits < 1 || bits > (byteSamples ? 9 : 17)) throw std::invalid_argument("shift value too large for this data type");
}

double YuvOffset(int bits, bool byteSamples) {
  uint32_t half = uint32_t(1) << (bits - 1);
  // Keeps the offset within a byte: 8 bits give 128, while 9 bits give 256, which becomes 0.
  if (byteSamples) half %= 256;
  // The extra 0.5 turns the truncation in ClipYuv into rounding to nearest.
  return half + 0.5;
}

// Expects red, green, blue at indices 0 to 2. Green alone at 200 gives 117.4, stored as 117.
uint32_t LumaOf(const uint32_t rgb[3], int bits) { return ClipYuv(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2], bits); }

// The built-in picture and its palette, made once.
struct Picture {
  std::array<uint8_t, TestImageGenerator::kPictureWidth * TestImageGenerator::kPictureHeight> indices{};
  std::array<uint8_t, 256 * 3> palette{};
  Picture() {
    for (int i = 0; i < 256; ++i) {
      // Three bytes per entry, in red, green, blue order. Entry 100 is 100, 155, 188, the last
      // being 700 modulo 256.
      palette[size_t(3 * i)] = uint8_t(i);
      palette[size_t(3 * i + 1)] = uint8_t(255 - i);
      palette[size_t(3 * i + 2)] = uint8_t((i * 7) & 0xFF);
    }
    for (int y = 0; y < TestImageGenerator::kPictureHeight; ++y) {
      for (int x = 0; x < TestImageGenerator::kPictureWidth; ++x) {
        // The cast keeps the low 8 bits, so each index has a palette entry. For x 40 and y 10 the
        // terms are 170 and 3, and their exclusive or is 169.
        indices[size_t(y * TestImageGenerator::kPictureWidth + x)] = uint8_t((x * 3 + y * 5) ^ (x / 20 + y / 10));
      }
    }
  }
};
const Picture& BuiltInPicture() {
  // Built on the first call and shared read-only by all generators; C++ makes this initialisation
  // safe across threads.
  static const Picture picture;
  return picture;
}

struct HotColdPoint {
  int x, y;
  double factor;  // 0.5, 1/3 and 0.25 are integer divisions
  int divisor;    // > 0: integer division instead of the factor
};

struct HotColdGroup {
  bool (*applies)(int w, int h);
  std::vector<HotColdPoint> (*points)(int w, int h);
};

// The divisor decides how a point is applied: here it is above 0 and the factor 0.0 is ignored,
// while Mul leaves it at 0 so that the factor counts.
std::vector<HotColdPoint> Div(std::initializer_list<std::pair<int, int>> xy, int divisor) {
  std::vector<HotColdPoint> out;
  for (auto [x, y] : xy) out.push_back({x, y, 0.0, divisor});
  return out;
}
std::vector<HotColdPoint> Mul(std::initializer_list<std::pair<int, int>> xy, double factor) {
  std::vector<HotColdPoint> out;
  for (auto [x, y] : xy) out.push_back({x, y, factor, 0});
  return out;
}

const std::vector<HotColdGroup>& HotColdGroups() {
  // Each group tests the image size by itself, so a small image receives just the groups it
  // passes. Groups act in turn on the already changed image: at 3 x 3, pixel (1, 0) is multiplied
  // by 1.5 by two of them.
  static const std::vector<HotColdGroup> groups{
      {[](int w, int h) { return h > 102 && w > 51; },
       [](int, int) { return Div({{50, 100}, {49, 101}, {51, 101}, {50, 102}}, 2); }},
      {[](int w, int h) { return h > 152 && w > 25; }, [](int, int) { return Div({{25, 150}, {25, 152}}, 3); }},
      {[](int w, int h) { return h > 175 && w > 27; }, [](int, int) { return Div({{25, 175}, {27, 175}}, 4); }},
      {[](int w, int h) { return h >= 276 && w > 50; }, [](int, int) { return Div({{40, 275}, {50, 275}}, 2); }},
      {[](int w, int h) { return h >= 53 && w > 51; },
       [](int, int) { return Mul({{50, 50}, {49, 51}, {51, 51}, {50, 52}}, 1.5); }},
      {[](int w, int h) { return h > 152 && w > 50; }, [](int, int) { return Mul({{50, 150}, {50, 152}}, 1.1); }},
      {[](int w, int h) { return h > 175 && w > 57; }, [](int, int) { return Mul({{55, 175}, {57, 175}}, 1.2); }},
      {[](int w, int h) { return h >= 276 && w >= 71; }, [](int, int) { return Mul({{60, 275}, {70, 275}}, 1.4); }},
      {[](int w, int h) { return h >= 2 && w >= 2; },
       [](int, int) {
         return std::vector<HotColdPoint>{{0, 0, 1.7, 0}, {1, 0, 1.5, 0}, {0, 1, 1.5, 0}, {1, 1, 1.3, 0}};
       }},
      {[](int w, int h) { return h >= 2 && w > 21; },
       [](int w, int) {
         // Width 100 puts the group on columns 49, 50 and 51 of the top two lines, strongest in
         // the middle of the top line.
         const int m = w / 2;
         return std::vector<HotColdPoint>{{m - 1, 0, 1.5, 0}, {m, 0, 1.7, 0}, {m + 1, 0, 1.5, 0},
                                          {m - 1, 1, 1.3, 0}, {m, 1, 1.5, 0}, {m + 1, 1, 1.3, 0}};
       }},
      {[](int w, int h) { return h > 2 && w > 2; },
       [](int w, int) {
         return std::vector<HotColdPoint>{{w - 2, 0, 1.5, 0}, {w - 1, 0, 1.7, 0}, {w - 2, 1, 1.3, 0}, {w - 1, 1, 1.5, 0}};
       }},
      {[](int w, int h) { return h / 2 > 10 && w > 50; },
       [](int w, int h) {
         const int k = h / 2;
         return std::vector<HotColdPoint>{{0, k - 1, 1.5, 0},     {1, k - 1, 1.3, 0},     {0, k, 1.7, 0},
                                          {1, k, 1.5, 0},         {0, k + 1, 1.5, 0},     {1, k + 1, 1.3, 0},
                                          {w - 2, k - 1, 1.3, 0}, {w - 1, k - 1, 1.5, 0}, {w - 2, k, 1.5, 0},
                                          {w - 1, k, 1.7, 0},     {w - 2, k + 1, 1.3, 0}, {w - 1, k + 1, 1.5, 0}};
       }},
      {[](int w, int h) { return h > 2 && w > 2; },
       [](int, int h) {
         return std::vector<HotColdPoint>{{0, h - 2, 1.5, 0}, {1, h - 2, 1.3, 0}, {0, h - 1, 1.7, 0}, {1, h - 1, 1.5, 0}};
       }},
      {[](int w, int h) { return h / 2 > 10 && w > 21; },
       [](int w, int h) {
         const int m = w / 2;
         return std::vector<HotColdPoint>{{m - 1, h - 2, 1.3, 0}, {m, h - 2, 1.5, 0}, {m + 1, h - 2, 1.3, 0},
                                          {m - 1, h - 1, 1.5, 0}, {m, h - 1, 1.7, 0}, {m + 1, h - 1, 1.5, 0}};
       }},
      {[](int w, int h) { return h >= 3 && w >= 3; },
       [](int w, int h) {
         return std::vector<HotColdPoint>{
             {w - 2, h - 1, 1.5, 0}, {w - 1, h - 1, 1.7, 0}, {w - 2, h - 2, 1.3, 0}, {w - 1, h - 2, 1.5, 0}};
       }},
      {[](int w, int h) { return h > 52 && w > 75; },
       [](int, int) {
         return std::vector<HotColdPoint>{{74, 50, 1.3, 0}, {75, 50, 1.5, 0}, {76, 50, 1.3, 0},
                                          {74, 51, 1.5, 0}, {75, 51, 1.7, 0}, {76, 51, 1.5, 0},
                                          {74, 52, 1.3, 0}, {75, 52, 1.5, 0}, {76, 52, 1.3, 0}};
       }},
  };
  return groups;
}

void ApplyHotAndColdPixels(CImageLayout2D& layout) {
  Surface s(layout);
  const int w = layout.GetWidth(), h = layout.GetHeight();
  const int format = layout.GetPixelFormat();
  const int sampleSize = CImageLayout2D::GetChannelBitDepth(format) > 8 ? 2 : 1;
  const int channels = CImageLayout2D::GetChannelCount(format);
  const size_t pitch = size_t(layout.GetLinePitch(0));
  const size_t pixelPitch = CImageLayout2D::GetPixelPitch(format, 0);
  for (const HotColdGroup& group : HotColdGroups()) {
    if (!group.applies(w, h)) continue;
    for (const HotColdPoint& p : group.points(w, h)) {
      for (int c = 0; c < channels; ++c) {
        // A pixel's channels are taken as neighbouring samples, so this addressing suits mono and
        // packed formats, not planar ones.
        const size_t at = size_t(p.y) * pitch + size_t(p.x) * pixelPitch + size_t(c * sampleSize);
        const uint64_t sample = s.get(at, sampleSize);
        // Division stays in integers and a product is cut to an integer: a sample of 128 becomes
        // 42 with divisor 3 and 217 with factor 1.7.
        s.put(at, sampleSize, p.divisor > 0 ? sample / uint64_t(p.divisor) : uint64_t(double(sample) * p.factor));
      }
    }
  }
}

void BayerColourImage(CImageLayout2D& layout, int depth) {
  Surface s(layout);
  const int w = layout.GetWidth(), h = layout.GetHeight();
  // The pattern needs two lines, so a one-line image is left as installed.
  if (w < 1 || h < 2 || !s.valid()) return;
  const int sampleSize = layout.GetBytesPerPixelOfLayout();
  const int parity = GetLayoutBayerParity(layout);
  // Blue gets half the level of red and green, which makes the image visibly unbalanced: depth 8
  // gives 128, 128, 64 and depth 12 gives 2048, 2048, 1024.
  const uint64_t rgb[3] = {uint64_t(1) << (depth - 1), uint64_t(1) << (depth - 1), uint64_t(1) << std::max(0, depth - 2)};
  const size_t pitch = size_t(layout.GetLinePitch(0));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < w; ++x) {
      const int colour = BayerColour(parity, y & 1, x & 1);
      // An unknown parity yields colour -1, which is stored at the green level.
      s.put(size_t(y) * pitch + size_t(x * sampleSize), sampleSize, rgb[colour < 0 ? 1 : colour]);
    }
  }
  // Copying in blocks of two keeps even and odd lines in their Bayer rows.
  ReplicateLines(s, pitch, 0, 2, h);
}

void LeakyPixelImage(CImageLayout2D& layout) {
  Surface s(layout);
  s.fill(128);
  const int w = layout.GetWidth(), h = layout.GetHeight();
  if (!(w > 51 && h > 275)) return;
  const size_t pitch = size_t(layout.GetLinePitch(0));
  auto add = [&](std::initializer_list<std::pair<int, int>> points, int amount) {
    for (auto [x, y] : points) {
      const size_t at = size_t(y) * pitch + size_t(x);
      // Raises the grey in place, so 128 becomes 168, 163 or 158. Offsets count one byte per
      // pixel, which holds because the caller installs ibpfMono8.
      s.put(at, 1, (s.get(at, 1) + uint64_t(amount)) & 0xFF);
    }
  };
  add({{50, 100}, {49, 101}, {51, 101}, {50, 102}}, 40);
  add({{25, 150}, {25, 152}, {25, 154}, {25, 156}}, 35);
  add({{25, 175}, {27, 175}, {29, 175}, {31, 175}, {40, 275}, {50, 275}}, 30);
}

// Pixel n of a packed 12-bit stream.
void PutPacked12(Surface& s, int64_t n, uint32_t value, bool v2) {
  // Two pixels share three bytes, so pixels 4 and 5 both start from byte 6.
  const size_t at = size_t(3 * (n / 2));
  if (n & 1) {
    // The middle byte is shared, so each pixel replaces only its own half and keeps the other's.
    // An odd pixel 0x123 puts 3 in the upper half and 0x12 in the third byte, in both variants.
    s.put(at + 1, 1, (s.get(at + 1, 1) & 0x0F) | ((value & 0x0F) << 4));
    s.put(at + 2, 1, (value >> 4) & 0xFF);
  } else {
    // The variants differ in the even pixel only. For 0xABC, v2 stores 0xAB here and 0xC in the
    // middle byte, and v1 stores 0xBC here and 0xA there.
    s.put(at, 1, v2 ? (value >> 4) & 0xFF : value & 0xFF);
    const uint64_t low = v2 ? (value & 0x0F) : ((value >> 8) & 0x0F);
    s.put(at + 1, 1, (s.get(at + 1, 1) & 0xF0) | low);
  }
}

// Copies the line pair at even line first through count lines of a packed 12-bit image.
void CopyPacked12LinePairs(Surface& s, int first, int width, int count) {
  // Lines follow each other without a gap, and with an odd width a single line ends inside a byte.
  // A pair always fills whole bytes: width 5 gives 10 pixels in 15 bytes.
  const size_t block = size_t(3) * size_t(width);
  const size_t start = block * size_t(first / 2);
  size_t to = start + block;
  for (int i = 0; i < count / 2 - 1; ++i, to += block) s.copy(to, start, block);
  // An odd count leaves one single line, half a pair rounded up to whole bytes. With width 5 and 5
  // lines, the loop copies one pair and this adds 8 bytes.
  if (count > 2 && (count & 1)) s.copy(to, start, (block + 1) / 2);
}

}  // namespace

CImageLayout2D& InstallHeapBuffer(CImageLayout2D& layout, int format, int width, int height) {
  // A buffer that is already attached is kept, so repeated images reuse it.
  if (!layout.GetBuffer()) layout.AttachBuffer(std::make_unique<CPoolBuffer>(64));
  layout.Allocate(format, width, height);
  return layout;
}

uint64_t RampValue(int64_t c, int64_t length, int barWidth, int bits, double gain, bool wide) {
  if (length <= 0) return 0;
  const int64_t bar = barWidth > 0 ? barWidth : 1;
  // Rounds down to the start of the bar: position 13 with bars of 5 counts as 10. A bar width of 0
  // or less acts as 1.
  const int64_t q = c - (c % bar);
  int64_t r;
  if (wide) {
    // Scales the position to the sample range: 320 of 640 at 8 bits is 81920 / 640 = 128. Shifting
    // before dividing keeps the precision, and 64 bits leave room for deep samples; the other
    // branch does the same in 32 bits.
    r = bits >= 63 ? 0 : int64_t(uint64_t(q) << bits) / length;
  } else {
    const int32_t shifted = bits >= 32 ? 0 : int32_t(uint32_t(q) << bits);
    r = int64_t(shifted / int32_t(length));
  }
  const double v = std::trunc(double(r) * gain);
  if (v <= 0) return 0;
  const double top = double(MaxOfBits(bits));
  // A gain above 1 saturates instead of wrapping: 200 with gain 2 gives 255 at 8 bits.
  return v >= top ? MaxOfBits(bits) : uint64_t(v);
}

int BayerColour(int parity, int rowParity, int columnParity) {
  // One row per parity, listing the 2 x 2 cell line by line, with 0 for red, 1 for green and 2 for
  // blue. Parity 0 reads green, red over blue, green; row 0, column 1 is therefore red.
  static constexpr int kTable[4][4] = {{1, 0, 2, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 2, 0, 1}};
  if (parity < 0 || parity > 3) return -1;
  return kTable[parity][(rowParity & 1) * 2 + (columnParity & 1)];
}

int GetLayoutBayerParity(const CImageLayout2D& layout) {
  int32_t value = 0;
  // A layout without the attribute counts as parity 0.
  return layout.GetAttribute(kLayoutAttrBayerParity, value) ? value : 0;
}

void ApplyLinePadding(CImageLayout2D& layout, int padding) {
  if (padding <= 0) return;
  const int channels = layout.GetChannelCountOfLayout();
  // Planes lie back to back at the default offsets, which the layout does not let us move, so
  // wider lines would overlap the next plane: multi-plane images stay unpadded.
  if (channels > 1 && CImageLayout2D::IsPlanarFormat(layout.GetPixelFormat())) return;
  for (int c = 0; c < channels; ++c) layout.SetLinePitch(layout.GetLinePitch(c) + padding, c);
  // Interleaved channels share their lines, so the padding counts once per line and not once per
  // channel. A pitch of 640 with 480 lines and padding 16 becomes 656, and the data grows by 7680
  // bytes.
  const size_t dataSize = layout.GetDataSize() + size_t(layout.GetHeight()) * size_t(padding);
  layout.SetDataSize(dataSize);
  // The footer follows the image data, so the buffer must hold both after the growth.
  if (CBuffer* buffer = layout.GetBuffer()) buffer->EnsureSize(dataSize + layout.GetFooterSize());
}

Yuv RgbToYuvPixel(const uint32_t rgb[3], int bits, bool byteSamples) {
  CheckYuvBits(bits, byteSamples);
  const double o = YuvOffset(bits, byteSamples);
  const uint32_t y = LumaOf(rgb, bits);
  // Chroma is the scaled distance of blue and red from the already truncated luma. Blue alone at
  // 255 with 8 bits gives y 29, u 239 and v 103.
  return {y, ClipYuv((double(rgb[2]) - y) * 0.492 + o, bits), ClipYuv((double(rgb[0]) - y) * 0.877 + o, bits)};
}

Yuv RgbToYuvPair(const uint32_t rgb0[3], const uint32_t rgb1[3], int bits, bool byteSamples, uint32_t& y1) {
  CheckYuvBits(bits, byteSamples);
  const double o = YuvOffset(bits, byteSamples);
  const uint32_t y0 = LumaOf(rgb0, bits);
  y1 = LumaOf(rgb1, bits);
  // The pair shares one u and one v, taken from the mean of both pixels' differences. Blue 255
  // beside black gives 226 + 0, hence u 184, with lumas 29 and 0.
  const double du = (double(rgb0[2]) - y0) + (double(rgb1[2]) - y1);
  const double dv = (double(rgb0[0]) - y0) + (double(rgb1[0]) - y1);
  return {y0, ClipYuv(du * 0.5 * 0.492 + o, bits), ClipYuv(dv * 0.5 * 0.877 + o, bits)};
}

Yuv RgbToYuvQuad(const uint32_t rgb[4][3], int bits, bool byteSamples, uint32_t ys[4]) {
  CheckYuvBits(bits, byteSamples);
  const double o = YuvOffset(bits, byteSamples);
  double du = 0, dv = 0;
  for (int i = 0; i < 4; ++i) {
    ys[i] = LumaOf(rgb[i], bits);
    du += double(rgb[i][2]) - ys[i];
    dv += double(rgb[i][0]) - ys[i];
  }
  // Averages over four pixels; all lumas go out through ys, and the returned y repeats ys[0].
  return {ys[0], ClipYuv(du * 0.25 * 0.492 + o, bits), ClipYuv(dv * 0.25 * 0.877 + o, bits)};
}

// Holds references into the Generate call, so it must not outlive that call.
struct TestImageGenerator::Context {
  const TestImageParams& params;
  CImageLayout2D*& layout;
  const BufferInstaller& install;
  std::vector<std::string>& userData;
  double gain;
  int w, h;
  CImageLayout2D& Install(int format, bool padded) {
    // The installer may return another layout object. Storing its address here updates the
    // caller's pointer too, so code after an install must use the new layout and no older
    // reference.
    layout = &install(*layout, format, w, h);
    if (padded) ApplyLinePadding(*layout, params.paddingX);
    return *layout;
  }
};

TestImageGenerator::TestImageGenerator(LogMsgWriter* writer) : m_writer(writer) {}

const uint8_t* TestImageGenerator::PictureIndices() { return BuiltInPicture().indices.data(); }
const uint8_t* TestImageGenerator::PicturePalette() { return BuiltInPicture().palette.data(); }

void TestImageGenerator::AdvanceRampOffset(int n) {
  // Two steps per image: a ramp of length 5 starts at 0, 2, 4, 1, 3 and then at 0 again. The
  // horizontal and vertical modes share this offset although they wrap it at different lengths.
  if (n > 0) m_rampOffset = int32_t((int64_t(m_rampOffset) + 2) % n);
}

namespace {
void MoveAxis(uint32_t& pos, bool& forward, int extent, uint32_t size) {
  const uint32_t e = uint32_t(extent);
  if (extent <= int(size)) {
    pos = 0;
  } else if (forward) {
    // Turns back when the next step would leave the image. With 10 free pixels the position runs
    // 0, 3, 6, 9, 7, 4, 1, 0, 3.
    if (pos + size + 3 > e) {
      pos = e - size - 3;
      forward = false;
    } else {
      pos += 3;
    }
  } else if (pos == 0) {
    pos = 3;
    forward = true;
  } else {
    pos -= 3;
  }
  // Catches the unsigned wrap-around of the subtractions above. Stepping back from 1 gives a huge
  // number and becomes 0; with only 2 free pixels, both the turn and a step to 3 end here as well,
  // so the picture stays at 0.
  if (pos > e - size) pos = 0;
}
}  // namespace

void TestImageGenerator::MovePicture(int width, int height) {
  // Each axis bounces by itself, so the picture changes direction independently in x and y.
  MoveAxis(m_pictureX, m_xForward, width, kPictureWidth);
  MoveAxis(m_pictureY, m_yForward, height, kPictureHeight);
}

bool TestImageGenerator::Generate(const TestImageParams& params, CImageLayout2D*& layout, const BufferInstaller& install,
                                  std::vector<std::string>& userData) {
  // Converts the gain from decibels to an amplitude factor: 0 dB is 1 and 20 dB is 10.
  Context ctx{params, layout, install, userData, std::pow(10.0, params.gainDb / 20.0), params.width, params.height};
  if (params.testMode == tmImageDirectory) {
    ImageDirectory(ctx);
    return true;
  }
  return GenerateMode(params.testMode, ctx);
}

CImageLayout2D& TestImageGenerator::InstallMonoBuffer(Context& ctx) {
  // A depth without a case of its own, such as 11, ends up as Mono8. The ramp generators therefore
  // read the depth back from the layout instead of trusting the parameter.
  int format = ibpfMono8;
  switch (ctx.params.channelBitDepth) {
    case 10: format = ibpfMono10; break;
    case 12: format = ibpfMono12; break;
    case 14: format = ibpfMono14; break;
    case 16: format = ibpfMono16; break;
    case 32: format = ibpfMono32; break;
    default: break;
  }
  return ctx.Install(format, true);
}

bool TestImageGenerator::GenerateMode(int mode, Context& ctx) {
  // Selects the 10-bit YUV formats for depths 9 to 16; 8 and 32 use the byte formats.
  const bool wide = ctx.params.channelBitDepth > 8 && ctx.params.channelBitDepth <= 16;
  switch (mode) {
    case tmMovingRGBx888PackedImage: return MovingPicture(ctx, ibpfRGBx888Packed);
    case tmMovingRGB888PackedImage: return MovingPicture(ctx, ibpfRGB888Packed);
    case tmMovingRGBx888PlanarImage: return MovingPicture(ctx, ibpfRGBx888Planar);
    case tmMovingRGB101010PackedImage: return MovingPicture(ctx, ibpfRGB101010Packed);
    case tmMovingRGB121212PackedImage: return MovingPicture(ctx, ibpfRGB121212Packed);
    case tmMovingRGB141414PackedImage: return MovingPicture(ctx, ibpfRGB141414Packed);
    case tmMovingRGB161616PackedImage: return MovingPicture(ctx, ibpfRGB161616Packed);
    case tmMovingBGR888PackedImage: return MovingPicture(ctx, ibpfBGR888Packed);
    case tmMovingBGRPacked_V2Ramp: return MovingPicture(ctx, ibpfBGR101010Packed_V2);
    case tmMovingRGB888PlanarImage: return MovingPicture(ctx, ibpfRGB888Planar);
    case tmMovingMonoRamp: HorizontalMonoRamp(ctx, true); break;
    case tmHorizontalMonoRamp: HorizontalMonoRamp(ctx, false); break;
    case tmVerticalMonoRamp: VerticalMonoRamp(ctx, false); break;
    case tmMovingVerticalMonoRamp: VerticalMonoRamp(ctx, true); break;
    case tmMovingYUV422PackedRamp: Yuv422Stripes(ctx, wide ? ibpfYUV422_10Packed : ibpfYUV422Packed); break;
    case tmMovingYUV422_UYVYPackedRamp:
      Yuv422Stripes(ctx, wide ? ibpfYUV422_UYVY_10Packed : ibpfYUV422_UYVYPacked);
      break;
    case tmMovingYUV444PackedRamp: Yuv444Stripes(ctx, wide ? ibpfYUV444_10Packed : ibpfYUV444Packed); break;
    case tmMovingYUV444_UYVPackedRamp: Yuv444Stripes(ctx, wide ? ibpfYUV444_UYV_10Packed : ibpfYUV444_UYVPacked); break;
    case tmMovingYUV422PlanarRamp: Yuv422PlanarStripes(ctx); break;
    case tmYUV411_UYYVYY_Packed: Yuv411Stripes(ctx); break;
    case tmMovingBayerDataRamp: BayerStripes(ctx); break;
    case tmBayerWhiteBalanceTestImage: BayerColourImage(InstallMonoBuffer(ctx), ctx.params.channelBitDepth); break;
    case tmHotAndColdPixelTestImageBayer:
      BayerColourImage(InstallMonoBuffer(ctx), ctx.params.channelBitDepth);
      // Goes through ctx.layout, since the install on the line before may have replaced the layout
      // object.
      ApplyHotAndColdPixels(*ctx.layout);
      break;
    case tmHotAndColdPixelTestImageRGB888Packed: {
      CImageLayout2D& layout = ctx.Install(ibpfRGB888Packed, false);
      // The pixel changes multiply or divide, so they need a background other than 0 to show.
      Surface(layout).fill(128);
      ApplyHotAndColdPixels(layout);
      break;
    }
    case tmLeakyPixelTestImageMono8Bayer: LeakyPixelImage(ctx.Install(ibpfMono8, false)); break;
    // Installs the layout and writes no pattern into it.
    case tmEmptyMonoBuffer: InstallMonoBuffer(ctx); break;
    case tmHorizontalMono12Packed_V2Ramp: Packed12Ramp(ctx, ibpfMono12Packed_V2); break;
    case tmHorizontalMono12Packed_V1Ramp: Packed12Ramp(ctx, ibpfMono12Packed_V1); break;
    case tmHorizontalBayer12Packed_V1Ramp: Packed12BayerStripes(ctx, ibpfMono12Packed_V1); break;
    case tmHorizontalBayer12Packed_V2Ramp: Packed12BayerStripes(ctx, ibpfMono12Packed_V2); break;
    // An unknown mode still returns true and leaves the layout as it was.
    default: break;
  }
  return true;
}

bool TestImageGenerator::MovingPicture(Context& ctx, int format) {
  CImageLayout2D& layout = ctx.Install(format, format != ibpfBGR101010Packed_V2);
  if (ctx.w < 1 || ctx.h < 1) return true;
  // Moves before drawing, so the position stays inside the image even when its size changed since
  // the last call.
  MovePicture(ctx.w, ctx.h);
  Surface s(layout);
  const int d = CImageLayout2D::GetChannelBitDepth(format);
  const size_t pitch = size_t(layout.GetLinePitch(0));
  const size_t pixelPitch = CImageLayout2D::GetPixelPitch(format, 0);
  const bool wide16 = format == ibpfRGB101010Packed || format == ibpfRGB121212Packed || format == ibpfRGB141414Packed;
  if (wide16) {
    // White is written per sample, because filling with 255 would set bits above the 10, 12 or 14
    // in use. The 16-bit format uses every bit and takes the plain fill.
    for (size_t at = 0; at + 2 <= s.size(); at += 2) s.put(at, 2, MaxOfBits(d));
  } else if (format == ibpfBGR101010Packed_V2) {
    // Sets three 10-bit fields to their maximum and leaves the top two bits clear.
    for (size_t at = 0; at + 4 <= s.size(); at += 4) s.put(at, 4, 0x3FFFFFFF);
  } else {
    s.fill(255);
  }
  const Picture& picture = BuiltInPicture();
  // An image smaller than the picture shows its upper left part; MoveAxis holds the position at 0
  // in that case.
  const int rows = std::min(ctx.h, kPictureHeight), columns = std::min(ctx.w, kPictureWidth);
  for (int py = 0; py < rows; ++py) {
    for (int px = 0; px < columns; ++px) {
      const uint8_t* entry = &picture.palette[size_t(3) * picture.indices[size_t(py * kPictureWidth + px)]];
      uint32_t rgb[3];
      // Gain is applied and clipped at 8 bits, before deeper formats shift the value up: 200 with
      // gain 2 becomes 255.
      for (int i = 0; i < 3; ++i) rgb[i] = uint32_t(std::clamp(std::trunc(entry[i] * ctx.gain), 0.0, 255.0));
      const size_t x = m_pictureX + size_t(px), y = m_pictureY + size_t(py);
      const size_t at = y * pitch + x * pixelPitch;
      switch (format) {
        case ibpfRGB888Packed:
        case ibpfRGBx888Packed:
          // The formats named RGB hold blue at the lowest address, and the one named BGR holds red
          // there.
          for (int i = 0; i < 3; ++i) s.put(at + size_t(i), 1, rgb[2 - i]);
          break;
        case ibpfBGR888Packed:
          for (int i = 0; i < 3; ++i) s.put(at + size_t(i), 1, rgb[i]);
          break;
        case ibpfRGBx888Planar:
        case ibpfRGB888Planar:
          for (int i = 0; i < 3; ++i) {
            // Each plane has its own start and pitch, so the packed offset computed above does not
            // apply.
            s.put(size_t(layout.GetChannelOffset(i)) + y * size_t(layout.GetLinePitch(i)) + x, 1, rgb[i]);
          }
          break;
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed:
          // Shifting by d - 8 scales the 8-bit value to the sample depth: at 10 bits 255 becomes
          // 1020, just below the background's 1023.
          for (int i = 0; i < 3; ++i) s.put(at + size_t(2 * i), 2, uint64_t(rgb[2 - i]) << (d - 8));
          break;
        case ibpfBGR101010Packed_V2:
          // With d = 10 the shifts are 2, 12 and 22, which put red, green and blue at the top of
          // the fields starting at bits 0, 10 and 20.
          s.put(at, 4, (uint64_t(rgb[0]) << (d - 8)) | (uint64_t(rgb[1]) << (d + 2)) | (uint64_t(rgb[2]) << (d + 12)));
          break;
        default:
          // A format that GenerateMode passes in needs a case above; without one, the first pixel
          // ends the image here with false.
          if (m_writer) {
            m_writer->writeInternalError("%s: Unexpected pixel format(%s).\n", kGenerateImage,
                                         CImageLayout2D::GetPixelFormatAsString(format));
          }
          return false;
      }
    }
  }
  return true;
}

void TestImageGenerator::HorizontalMonoRamp(Context& ctx, bool moving) {
  CImageLayout2D& layout = InstallMonoBuffer(ctx);
  if (ctx.w < 1 || ctx.h < 1) return;
  Surface s(layout);
  const int sampleSize = layout.GetBytesPerPixelOfLayout();
  const int n = layout.GetChannelBitDepthOfLayout(0);
  const size_t pitch = size_t(layout.GetLinePitch(0));
  // A value holds for a whole bar: it is computed once at each bar's first column.
  const int64_t bar = ctx.params.barWidth > 0 ? ctx.params.barWidth : 1;
  int64_t c = moving ? m_rampOffset : 0;
  // Tracks the position within the bar so that the loop needs no division per pixel.
  int64_t inBar = c % bar;
  uint64_t value = RampValue(c, ctx.w, ctx.params.barWidth, n, ctx.gain, true);
  for (int x = 0; x < ctx.w; ++x) {
    s.put(size_t(x * sampleSize), sampleSize, value);
    const bool wraps = c + 1 >= ctx.w;  // also an offset left beyond a width that shrank
    const int64_t next = wraps ? (c + 1) % ctx.w : c + 1;
    inBar = wraps ? next % bar : (inBar + 1 == bar ? 0 : inBar + 1);
    // A wrap can cut a bar short, so it forces a new value too. Width 10 with bars of 4 gives
    // columns 0 to 3, 4 to 7 and 8 to 9 when the offset is 0.
    if (wraps || inBar == 0) value = RampValue(next, ctx.w, ctx.params.barWidth, n, ctx.gain, true);
    c = next;
  }
  // Has to come before the frame is inverted, or the inverted first line would be copied over the
  // whole image.
  ReplicateLines(s, pitch, 0, 1, ctx.h);
  if (!moving) return;
  // Inverting is a subtraction from the sample maximum, so at 8 bits 0 becomes 255 and 200 becomes
  // 55.
  const uint64_t m = MaxOfBits(std::min(n, 8 * sampleSize));
  auto invert = [&](int x, int y) {
    const size_t at = size_t(y) * pitch + size_t(x * sampleSize);
    s.put(at, sampleSize, m - s.get(at, sampleSize));
  };
  for (int line : {0, ctx.h - 1}) {
    for (int x = 0; x < ctx.w; ++x) invert(x, line);
  }
  // Leaves out the first and last line, whose end pixels are already inverted; a second inversion
  // would undo the first.
  for (int y = 1; y < ctx.h - 1; ++y) {
    invert(0, y);
    if (ctx.w > 1) invert(ctx.w - 1, y);
  }
  AdvanceRampOffset(ctx.w);
  // Comes last, because the stores above depend on the mono layout's pitch and sample size.
  if (ctx.params.raw && sampleSize == 1) layout.Allocate(ibpfRaw, ctx.w, ctx.h);
}

void TestImageGenerator::VerticalMonoRamp(Context& ctx, bool moving) {
  CImageLayout2D& layout = InstallMonoBuffer(ctx);
  if (ctx.w < 1 || ctx.h < 1) return;
  Surface s(layout);
  const int sampleSize = layout.GetBytesPerPixelOfLayout();
  const int n = layout.GetChannelBitDepthOfLayout(0);
  const size_t pitch = size_t(layout.GetLinePitch(0));
  int64_t c = moving ? m_rampOffset : 0;
  for (int y = 0; y < ctx.h; ++y, c = (c + 1) % ctx.h) {
    // The value depends on the line alone, so it is computed once and stored across the width. The
    // 64-bit calculation is used for 4-byte samples.
    const uint64_t value = RampValue(c, ctx.h, ctx.params.barWidth, n, ctx.gain, sampleSize == 4);
    for (int x = 0; x < ctx.w; ++x) s.put(size_t(y) * pitch + size_t(x * sampleSize), sampleSize, value);
  }
  if (!moving) return;
  const uint64_t m = MaxOfBits(std::min(n, 8 * sampleSize));
  auto invert = [&](int x, int y) {
    const size_t at = size_t(y) * pitch + size_t(x * sampleSize);
    s.put(at, sampleSize, m - s.get(at, sampleSize));
  };
  for (int line : {0, ctx.h - 1}) {
    for (int x = 0; x < ctx.w; ++x) invert(x, line);
  }
  for (int y = 1; y < ctx.h - 1; ++y) {
    invert(0, y);
    if (ctx.w > 1) invert(ctx.w - 1, y);
  }
  // Wraps at the height here, since the ramp runs down the image.
  AdvanceRampOffset(ctx.h);
}

void TestImageGenerator::BayerStripes(Context& ctx) {
  CImageLayout2D& layout = InstallMonoBuffer(ctx);
  if (ctx.w < 1 || ctx.h < 1) return;
  Surface s(layout);
  const int sampleSize = layout.GetBytesPerPixelOfLayout();
  const int n = layout.GetChannelBitDepthOfLayout(0);
  const size_t pitch = size_t(layout.GetLinePitch(0));
  const int parity = GetLayoutBayerParity(layout);
  for (int k = 0; k < 4; ++k) {
    const auto [first, lines] = BayerStripe(k, ctx.h);
    if (lines <= 0) continue;
    int64_t c = m_rampOffset % ctx.w;
    // A stripe can be a single line when the image has just one; otherwise two lines hold the full
    // Bayer pattern. The position runs on from the first row to the second, and after one full
    // width it is back at its start, so both rows show the same ramp.
    for (int row = 0; row < std::min(lines, 2); ++row) {
      for (int x = 0; x < ctx.w; ++x, c = (c + 1) % ctx.w) {
        const uint64_t v = BayerVisible(parity, row, x, kStripeMasks[size_t(k)])
                               ? RampValue(c, ctx.w, ctx.params.barWidth, n, ctx.gain, false)
                               : 0;
        s.put(size_t(first + row) * pitch + size_t(x * sampleSize), sampleSize, v);
      }
    }
    ReplicateLines(s, pitch, first, std::min(lines, 2), first + lines);
  }
  AdvanceRampOffset(ctx.w);
}

void TestImageGenerator::Packed12Ramp(Context& ctx, int format) {
  CImageLayout2D& layout = ctx.Install(format, false);
  if (ctx.w < 1 || ctx.h < 1) return;
  Surface s(layout);
  const bool v2 = format == ibpfMono12Packed_V2;
  // Both lines are written as one run of pixels, so with an odd width the second line starts
  // inside a byte.
  const int64_t pixels = ctx.h == 1 ? ctx.w : 2 * int64_t(ctx.w);
  for (int64_t i = 0; i < pixels; ++i) {
    PutPacked12(s, i, uint32_t(RampValue(i % ctx.w, ctx.w, ctx.params.barWidth, 12, ctx.gain, true)), v2);
  }
  if (ctx.h > 1) CopyPacked12LinePairs(s, 0, ctx.w, ctx.h);
}

void TestImageGenerator::Packed12BayerStripes(Context& ctx, int format) {
  // Fewer than 4 lines get the plain ramp, which starts at position 0; the offset still advances,
  // as it does for the stripes.
  if (ctx.h < 4) {
    Packed12Ramp(ctx, format);
    AdvanceRampOffset(ctx.w);
    return;
  }
  CImageLayout2D& layout = ctx.Install(format, false);
  if (ctx.w < 1) return;
  Surface s(layout);
  const bool v2 = format == ibpfMono12Packed_V2;
  const int parity = GetLayoutBayerParity(layout);
  for (int k = 0; k < 4; ++k) {
    const auto [first, lines] = BayerStripe(k, ctx.h);
    if (lines <= 0) continue;
    int64_t c = m_rampOffset % ctx.w;
    // No check for a one-line stripe is needed: from height 4 on, each stripe that is not empty
    // has at least two lines.
    for (int row = 0; row < 2; ++row) {
      for (int x = 0; x < ctx.w; ++x, c = (c + 1) % ctx.w) {
        const bool visible = BayerVisible(parity, row, x, kStripeMasks[size_t(k)]);
        const uint64_t v = visible ? std::min<uint64_t>(4095, RampValue(c, ctx.w, ctx.params.barWidth, 12, ctx.gain, false)) : 0;
        // Pixels are numbered through the whole image. As stripes start on even lines, the first
        // pixel of each falls on a byte boundary, which CopyPacked12LinePairs relies on.
        PutPacked12(s, int64_t(first + row) * ctx.w + x, uint32_t(v), v2);
      }
    }
    CopyPacked12LinePairs(s, first, ctx.w, lines);
  }
  AdvanceRampOffset(ctx.w);
}

void TestImageGenerator::Yuv422Stripes(Context& ctx, int format) {
  CImageLayout2D& layout = ctx.Install(format, true);
  if (ctx.w < 1 || ctx.h < 1) return;
  Surface s(layout);
  const bool byteSamples = format == ibpfYUV422Packed || format == ibpfYUV422_UYVYPacked;
  const int n = byteSamples ? 8 : 10, ss = byteSamples ? 1 : 2;
  const bool uyvy = format == ibpfYUV422_UYVYPacked || format == ibpfYUV422_UYVY_10Packed;
  // Sample positions within a group of two pixels: Y0, U, Y1, V, or U, Y0, V, Y1 for the UYVY
  // formats.
  const int posY0 = uyvy ? 1 : 0, posU = uyvy ? 0 : 1, posY1 = uyvy ? 3 : 2, posV = uyvy ? 2 : 3;
  const size_t pitch = size_t(layout.GetLinePitch(0));
  for (int k = 0; k < 4; ++k) {
    const auto [first, lines] = YuvStripe(k, ctx.h);
    if (lines <= 0) continue;
    const size_t line = size_t(first) * pitch;
    int64_t c = m_rampOffset % ctx.w;
    auto next = [&](uint32_t rgb[3]) {
      StoreMasked(rgb, uint32_t(RampValue(c, ctx.w, ctx.params.barWidth, n, ctx.gain, false)), kStripeMasks[size_t(k)]);
      c = (c + 1) % ctx.w;
    };
    for (int x = 0; x < ctx.w; x += 2) {
      // Two samples per pixel: column 4 starts at byte 8 with byte samples and at byte 16 with
      // 10-bit ones.
      const size_t at = line + size_t(x) * size_t(2 * ss);
      uint32_t a[3], b[3];
      next(a);
      if (x + 1 < ctx.w) {
        next(b);
        uint32_t y1 = 0;
        const Yuv yuv = RgbToYuvPair(a, b, n, byteSamples, y1);
        s.put(at + size_t(posY0 * ss), ss, yuv.y);
        s.put(at + size_t(posU * ss), ss, yuv.u);
        s.put(at + size_t(posY1 * ss), ss, y1);
        s.put(at + size_t(posV * ss), ss, yuv.v);
      } else {
        // With an odd width the last pixel has room for two samples only, its luma and u; v would
        // lie past the line's pixels.
        const Yuv yuv = RgbToYuvPixel(a, n, byteSamples);
        s.put(at + size_t(posY0 * ss), ss, yuv.y);
        s.put(at + size_t(posU * ss), ss, yuv.u);
      }
    }
    ReplicateLines(s, pitch, first, 1, first + lines);
  }
  AdvanceRampOffset(ctx.w);
}

void TestImageGenerator::Yuv444Stripes(Context& ctx, int format) {
  CImageLayout2D& layout = ctx.Install(format, true);
  if (ctx.w < 1 || ctx.h < 1) return;
  Surface s(layout);
  const bool byteSamples = format == ibpfYUV444Packed || format == ibpfYUV444_UYVPacked;
  const int n = byteSamples ? 8 : 10, ss = byteSamples ? 1 : 2;
  const bool uyv = format == ibpfYUV444_UYVPacked || format == ibpfYUV444_UYV_10Packed;
  const size_t pitch = size_t(layout.GetLinePitch(0));
  for (int k = 0; k < 4; ++k) {
    const auto [first, lines] = YuvStripe(k, ctx.h);
    if (lines <= 0) continue;
    int64_t c = m_rampOffset % ctx.w;
    for (int x = 0; x < ctx.w; ++x, c = (c + 1) % ctx.w) {
      uint32_t rgb[3];
      StoreMasked(rgb, uint32_t(RampValue(c, ctx.w, ctx.params.barWidth, n, ctx.gain, false)), kStripeMasks[size_t(k)]);
      const Yuv yuv = RgbToYuvPixel(rgb, n, byteSamples);
      const uint32_t samples[3] = {uyv ? yuv.u : yuv.y, uyv ? yuv.y : yuv.u, yuv.v};
      // Three samples per pixel and no sharing of chroma: column 10 starts at byte 30, or at byte
      // 60 with 10-bit samples.
      const size_t at = size_t(first) * pitch + size_t(x) * size_t(3 * ss);
      for (int i = 0; i < 3; ++i) s.put(at + size_t(i * ss), ss, samples[i]);
    }
    ReplicateLines(s, pitch, first, 1, first + lines);
  }
  AdvanceRampOffset(ctx.w);
}

void TestImageGenerator::Yuv422PlanarStripes(Context& ctx) {
  CImageLayout2D& layout = ctx.Install(ibpfYUV422Planar, false);
  if (ctx.w < 1 || ctx.h < 1) return;
  Surface s(layout);
  size_t offsets[3], pitches[3];
  for (int i = 0; i < 3; ++i) {
    offsets[i] = size_t(layout.GetChannelOffset(i));
    pitches[i] = size_t(layout.GetLinePitch(i));
  }
  for (int k = 0; k < 4; ++k) {
    const auto [first, lines] = YuvStripe(k, ctx.h);
    if (lines <= 0) continue;
    int64_t c = m_rampOffset % ctx.w;
    auto next = [&](uint32_t rgb[3]) {
      StoreMasked(rgb, uint32_t(RampValue(c, ctx.w, ctx.params.barWidth, 8, ctx.gain, false)), kStripeMasks[size_t(k)]);
      c = (c + 1) % ctx.w;
    };
    auto lineOf = [&](int plane, int y) { return offsets[plane] + size_t(y) * pitches[plane]; };
    for (int x = 0; x < ctx.w; x += 2) {
      uint32_t a[3], b[3];
      next(a);
      if (x + 1 < ctx.w) {
        next(b);
        uint32_t y1 = 0;
        const Yuv yuv = RgbToYuvPair(a, b, 8, true, y1);
        s.put(lineOf(0, first) + size_t(x), 1, yuv.y);
        s.put(lineOf(0, first) + size_t(x + 1), 1, y1);
        // The chroma planes hold one sample per two columns, so columns 6 and 7 share position 3.
        s.put(lineOf(1, first) + size_t(x / 2), 1, yuv.u);
        s.put(lineOf(2, first) + size_t(x / 2), 1, yuv.v);
      } else {
        // The last pixel of an odd width gets its luma alone; no chroma is stored for it.
        s.put(lineOf(0, first) + size_t(x), 1, RgbToYuvPixel(a, 8, true).y);
      }
    }
    for (int plane = 0; plane < 3; ++plane) {
      // The planes are copied one by one, since each has its own start and pitch.
      for (int y = first + 1; y < first + lines; ++y) s.copy(lineOf(plane, y), lineOf(plane, first), pitches[plane]);
    }
  }
  AdvanceRampOffset(ctx.w);
}

void TestImageGenerator::Yuv411Stripes(Context& ctx) {
  CImageLayout2D& layout = ctx.Install(ibpfYUV411_UYYVYY_Packed, false);
  if (ctx.w < 1 || ctx.h < 1) return;
  Surface s(layout);
  // A short last group leaves bytes of each line unwritten: they are 0, not whatever the buffer held.
  if (ctx.w % 4 != 0) s.fill(0);
  const size_t pitch = size_t(layout.GetLinePitch(0));
  for (int k = 0; k < 4; ++k) {
    const auto [first, lines] = YuvStripe(k, ctx.h);
    if (lines <= 0) continue;
    int64_t c = m_rampOffset % ctx.w;
    for (int x = 0; x < ctx.w; x += 4) {
      uint32_t rgb[4][3], ys[4];
      // All four pixels are computed even in a short last group, so its chroma also averages ramp
      // values that wrapped round to the start.
      for (int i = 0; i < 4; ++i, c = (c + 1) % ctx.w) {
        StoreMasked(rgb[i], uint32_t(RampValue(c, ctx.w, ctx.params.barWidth, 8, ctx.gain, false)), kStripeMasks[size_t(k)]);
      }
      const Yuv yuv = RgbToYuvQuad(rgb, 8, true, ys);
      // Four pixels take six bytes, so the group at column 8 starts at byte 12.
      const size_t line = size_t(first) * pitch, at = line + size_t(x / 4) * 6;
      const int present = std::min(4, ctx.w - x);
      // Group bytes U, Y0, Y1, V, Y2, Y3; a short group stores only the samples of its pixels.
      const std::pair<int, uint32_t> samples[6] = {{1, ys[0]}, {2, ys[1]}, {2, yuv.u}, {3, ys[2]}, {4, yuv.v}, {4, ys[3]}};
      const int positions[6] = {1, 2, 0, 4, 3, 5};
      for (int i = 0; i < 6; ++i) {
        const size_t pos = at + size_t(positions[i]);
        // The first number of a pair tells how many pixels must be present for its sample. With 2
        // present, Y0, Y1 and U are stored; the second test keeps a group from running into the
        // next line.
        if (samples[i].first <= present && pos < line + pitch) s.put(pos, 1, samples[i].second);
      }
    }
    ReplicateLines(s, pitch, first, 1, first + lines);
  }
  AdvanceRampOffset(ctx.w);
}

void TestImageGenerator::ImageDirectory(Context& ctx) {
  const TestImageParams& p = ctx.params;
  // The list is rebuilt for each image and ends with two entries: the file path or the failure
  // text, then whether this was the last file.
  ctx.userData.clear();
  const bool ok = ReadImageFromFile(p.imageFilePath, ctx.layout, p.aoiX, p.aoiY, p.width, p.height, p.aoiMode,
                                    m_writer, ctx.install);
  if (ok) {
    ctx.userData.push_back(p.imageFilePath);
  } else {
    ctx.userData.push_back("Failed to load '" + p.imageFilePath + "'. Will return test image instead");
    // Calls GenerateMode directly, so the fallback pattern uses the same Context and the messages
    // already collected are kept. Parity -1 selects the mono ramp and any other value the Bayer
    // stripes.
    GenerateMode(p.bayerMosaicParity == -1 ? tmMovingMonoRamp : tmMovingBayerDataRamp, ctx);
  }
  ctx.userData.push_back(p.lastFile ? "True" : "False");
}

}  // namespace zo
