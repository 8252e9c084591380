// Pixel-format conversion filter: YUV sources (4:1:1, 4:2:2 packed and planar, 4:4:4) and the planar table.
//
// Lines whose width does not fill the last 4:2:2 unit or 4:1:1 group are read and written only
// inside the line: a missing luma sample reads as 0, missing chroma as the previous unit's or neutral.
#include <algorithm>
#include <stdexcept>

#include "filters/flt_format_convert.h"
#include "flt_format_convert_support.h"
#include "platform/ipp/color.h"
#include "platform/ipp/color_order.h"
#include "platform/ipp/copy.h"
#include "support/exceptions.h"

namespace zo {

using namespace fc;
namespace ipp = platform::ipp;

namespace {

// Rewrites YUV images into other YUV layouts, RGB or mono. Many routines check the buffers and
// then run a lambda over the lines through ForLines, using small helpers that say where Y, U and V
// of a pixel sit; others hand the whole region to an image primitive and check its status.
// ConvertYUV422Planar picks the steps for a planar 4:2:2 source by the output format and borrows
// Scratch(0) when it needs two steps. The format flip and the wider mono outputs alter the source
// in place and give NoteSourceChange a callback that reverses the change.
constexpr int kInputParamInvalid = -2112;  // DEV_INPUT_PARAM_INVALID
const int kReverse[3] = {2, 1, 0};
const int kKeep[3] = {0, 1, 2};
// Entry 0 is the position of Y inside a three-sample pixel, entry 1 that of U, entry 2 that of V.
// So kUYV, {1, 0, 2}, stores U first, Y second and V third.
const int kYUV[3] = {0, 1, 2};
const int kUYV[3] = {1, 0, 2};

// The width must be strictly greater than the minimum: with 3, a width of 4 passes and 3 is
// refused. Callers pass 3 or 1, the two values the message texts cover.
void RequireWidth(const char* routine, int width, int minimum) {
  if (width > minimum) return;
  CFltBase::RaiseProcessingErrorWithCode(
      Name(routine), kInputParamInvalid,
      minimum == 3 ? "This function needs an input width greater than 3 in order to work"
                   : "This function needs an input width greater than 1 in order to work");
}

// Takes the depth less one as an unsigned number, so a depth of 0 arrives as 255 or 65535 after
// the caller's cast and is refused too. Callers run this before they shift by depth - 1, since a
// shift by a negative count is undefined.
void RequireDepth(unsigned depthMinusOne, unsigned limit) {
  if (depthMinusOne > limit) throw std::invalid_argument("shift value too large for this data type");
}

// One 4:1:1 line: Y, U and V of each pixel, read only from the bytes the line has.
struct Line411 {
  const std::uint8_t* p;
  // Length of the line in bytes. Four pixels share six bytes, so the product rounds down for an
  // odd width: 5 pixels give 7 bytes.
  int bytes;
  int y[4], u, v;
  // Sets the offsets inside a six-byte group. Luma first means Y Y U Y Y V, otherwise the group is
  // U Y Y V Y Y; y[] holds the places of the four lumas, u and v those of the shared chroma.
  Line411(const std::uint8_t* line, int width, bool lumaFirst) : p(line), bytes(width * 3 / 2) {
    static const int yFirst[4] = {0, 1, 3, 4};
    static const int uFirst[4] = {1, 2, 4, 5};
    for (int k = 0; k < 4; ++k) y[k] = lumaFirst ? yFirst[k] : uFirst[k];
    u = lumaFirst ? 2 : 0;
    v = lumaFirst ? 5 : 3;
  }
  // Guards the reads of a cut-off last group. With width 5 and luma first, pixel 4 has Y at offset
  // 6, inside the 7 bytes, but U at 8 and V at 11, so both chroma values become 128.
  int At(int offset, int missing) const { return offset < bytes ? p[offset] : missing; }
  // i / 4 selects the group and i % 4 the luma inside it. For pixel 6 in U-first order that is 6 *
  // 1 + 4 = 10. U and V ignore i % 4, which gives the four pixels of a group the same chroma.
  int Y(int i) const { return At(6 * (i / 4) + y[i % 4], 0); }
  int U(int i) const { return At(6 * (i / 4) + u, 128); }
  int V(int i) const { return At(6 * (i / 4) + v, 128); }
};

}  // namespace

// --- packed colour-space conversion and its YUV-to-RGB kernel

namespace {

// Runs a per-pixel kernel over packed three-sample lines. in[] and out[] map the kernel's first,
// second and third value to positions in the pixel; the steps count samples, not bytes, so a step
// of 4 skips a fourth sample that is neither read nor written.
template <class Sample, class Kernel>
void ConvertPacked(CImageLayout2D& source, CImageLayout2D& destination, const int in[3], const int out[3],
                   int sourceStep, int destinationStep, Kernel kernel) {
  const int d = Depth(source);
  // The cast matches the sample type, and the check stands before the shifts below because they
  // use d - 1 and d as shift counts.
  RequireDepth(sizeof(Sample) == 1 ? unsigned(std::uint8_t(d - 1)) : unsigned(std::uint16_t(d - 1)),
               sizeof(Sample) == 1 ? 8u : 16u);
  // The offset is the chroma value that means no colour and the maximum is the largest sample: 128
  // and 255 at 8 bits, 512 and 1023 at 10 bits.
  const int offset = 1 << (d - 1);
  const int maximum = (1 << d) - 1;
  RequireBuffers(Name("ColorSpaceConversionPacked"), source, destination);
  const int width = source.GetWidth();
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const Sample* s = LineAs<Sample>(source, y);
    Sample* t = LineAs<Sample>(destination, y);
    for (int x = 0; x < width; ++x, s += sourceStep, t += destinationStep)
      kernel(s[in[0]], s[in[1]], s[in[2]], t + out[0], t + out[1], t + out[2], offset, maximum);
  });
}

// Converts one pixel with floating-point weights and cuts the fraction only from the finished sum.
// With offset 128, y = 100, u = 128 and v = 138, dv is 10 and du is 0, so r = 111.4 becomes 111, g
// = 94.19 becomes 94 and b stays 100.
template <class Sample>
void YUVToRGB(int y, int u, int v, Sample* r, Sample* g, Sample* b, int offset, int maximum) {
  const int du = u - offset;
  const int dv = v - offset;
  const auto clamp = [maximum](double value) {
    // The cast drops the fraction towards zero, so -0.5 already becomes 0. The limits are applied
    // to the wide integer before it is narrowed to Sample, as narrowing first would wrap a value
    // such as 260 to 4 in 8 bits.
    const auto n = static_cast<long long>(value);
    return Sample(n < 0 ? 0 : (n > maximum ? maximum : n));
  };
  *r = clamp(y + 1.14 * dv);
  *g = clamp((y - 0.394 * du) - 0.581 * dv);
  *b = clamp(y + 2.032 * du);
}

}  // namespace

void CFltFormatConvert::ColorSpaceConversionPacked(CImageLayout2D& source, CImageLayout2D& destination,
                                                   int sourceStep, int destinationStep, Kernel16 kernel,
                                                   bool uyv) {
  // This overload fixes the input order: the kernel's first value comes from sample 2 of the
  // source pixel and its third from sample 0. The uyv flag only moves the kernel's outputs,
  // swapping the places of the first two.
  static const int in[3] = {2, 1, 0};
  ConvertPacked<std::uint16_t>(source, destination, in, uyv ? kUYV : kYUV, sourceStep, destinationStep,
                               kernel);
}

// The kernel type selects this overload, and with it the sample size: the pitches stay in bytes,
// but the samples and both steps are read as 8-bit units here and as 16-bit units in the Kernel16
// overloads.
void CFltFormatConvert::ColorSpaceConversionPacked(CImageLayout2D& source, CImageLayout2D& destination,
                                                   const int sourceOrder[3], const int destinationOrder[3],
                                                   int sourceStep, int destinationStep, Kernel8 kernel) {
  ConvertPacked<std::uint8_t>(source, destination, sourceOrder, destinationOrder, sourceStep, destinationStep,
                              kernel);
}

void CFltFormatConvert::ColorSpaceConversionPacked(CImageLayout2D& source, CImageLayout2D& destination,
                                                   const int sourceOrder[3], const int destinationOrder[3],
                                                   int sourceStep, int destinationStep, Kernel16 kernel) {
  ConvertPacked<std::uint16_t>(source, destination, sourceOrder, destinationOrder, sourceStep,
                               destinationStep, kernel);
}

// Has the argument list that ConvertPacked uses to call its kernel with 8-bit samples. The
// overload below differs only in writing 16-bit samples, and both share the arithmetic of
// YUVToRGB.
void CFltFormatConvert::YUV444ToRGBPixel(int y, int u, int v, std::uint8_t* r, std::uint8_t* g,
                                         std::uint8_t* b, int offset, int maximum) {
  YUVToRGB(y, u, v, r, g, b, offset, maximum);
}

void CFltFormatConvert::YUV444ToRGBPixel(int y, int u, int v, std::uint16_t* r, std::uint16_t* g,
                                         std::uint16_t* b, int offset, int maximum) {
  YUVToRGB(y, u, v, r, g, b, offset, maximum);
}

// --- 4:1:1 sources

void CFltFormatConvert::YUV411PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                   bool sourceLumaFirst, bool destinationLumaFirst) {
  RequireBuffers(Name("YUV411PackedToYUV422Packed"), source, destination);
  const int width = source.GetWidth();
  RequireWidth("YUV411PackedToYUV422Packed", width, 3);
  // b is the chroma position within a two-byte pixel, and 1 - b the luma position.
  const int b = destinationLumaFirst ? 1 : 0;
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const Line411 in(Line(source, y), width, sourceLumaFirst);
    std::uint8_t* out = Line(destination, y);
    for (int i = 0; i < width; ++i) {
      out[2 * i + 1 - b] = std::uint8_t(in.Y(i));
      // Even pixels carry U and odd ones V, so one group's chroma is written twice. Pixels 0 to 3
      // in luma-first order come out as Y0 U0 Y1 V0 Y2 U0 Y3 V0.
      out[2 * i + b] = std::uint8_t(i % 2 == 0 ? in.U(i) : in.V(i));
    }
  });
}

void CFltFormatConvert::YUV411PackedToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                   bool sourceLumaFirst, const int order[3]) {
  RequireBuffers(Name("YUV411PackedToYUV444Packed"), source, destination);
  const int width = source.GetWidth();
  RequireWidth("YUV411PackedToYUV444Packed", width, 3);
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const Line411 in(Line(source, y), width, sourceLumaFirst);
    std::uint8_t* out = Line(destination, y);
    for (int i = 0; i < width; ++i) {
      // order[] gives the places of Y, U and V in the output pixel. The four pixels of a group get
      // the same U and V, with no interpolation between groups.
      out[3 * i + order[0]] = std::uint8_t(in.Y(i));
      out[3 * i + order[1]] = std::uint8_t(in.U(i));
      out[3 * i + order[2]] = std::uint8_t(in.V(i));
    }
  });
}

void CFltFormatConvert::YUV411_UYYVYY_PackedToMono(CImageLayout2D& source, CImageLayout2D& destination) {
  RequireBuffers(Name("YUV411_UYYVYY_PackedToMono"), source, destination);
  const int width = source.GetWidth();
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    // The false argument selects the U Y Y V Y Y offsets, so only luma-second groups are
    // understood here. A luma byte beyond the end of a short line is written as 0.
    const Line411 in(Line(source, y), width, false);
    std::uint8_t* out = Line(destination, y);
    for (int i = 0; i < width; ++i) out[i] = std::uint8_t(in.Y(i));
  });
}

void CFltFormatConvert::YUV411_UYYVYY_PackedToYUV422Planar(CImageLayout2D& source,
                                                           CImageLayout2D& destination) {
  RequireBuffers(Name("YUV411_UYYVYY_PackedToYUV422Planar"), source, destination);
  const int width = source.GetWidth();
  const int chroma = width / 2;  // samples of a chroma plane line
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const Line411 in(Line(source, y), width, false);
    std::uint8_t* py = Line(destination, y, 0);
    std::uint8_t* pu = Line(destination, y, 1);
    std::uint8_t* pv = Line(destination, y, 2);
    for (int i = 0; i < width; ++i) {
      py[i] = std::uint8_t(in.Y(i));
      const int g = i / 4;
      // Runs once a group, at its first pixel, and fills the two chroma samples that cover four
      // pixels. The test against chroma keeps a short last group inside the plane: at width 6 the
      // planes have 3 samples, so group 1 writes k = 2 and skips k = 3. Its U is read at byte 6,
      // while V would sit at byte 9 of a 9-byte line and becomes 128.
      for (int k = 2 * g; k < 2 * g + 2 && k < chroma && i % 4 == 0; ++k) {
        pu[k] = std::uint8_t(in.U(i));
        pv[k] = std::uint8_t(in.V(i));
      }
    }
  });
}

// --- packed 4:2:2 sources

namespace {

// Sample positions of a 4:2:2 line; the last pixel of an odd line takes V of the unit before.
struct Line422Layout {
  int width;
  // Used as a number in the index sums: luma sits at 1 - f within its pair and chroma at f.
  int f;  // 1 for Y-first
  int Y(int i) const { return 2 * i + (1 - f); }
  // Two pixels share a unit of four samples. In Y-first order pixels 2 and 3 both read U at 4 * 1
  // + 1 = 5.
  int U(int i) const { return 4 * (i / 2) + f; }
  // -1 when the line has no V sample for this pixel.
  int V(int i) const {
    // The pair has a V only if its second pixel is inside the line. At width 5, pixel 4 is in pair
    // 2 and 2 * 2 + 1 is not below 5, so unit 1 is used: in Y-first order that is sample 7, the
    // last V of the line.
    const int unit = (2 * (i / 2) + 1 < width) ? i / 2 : i / 2 - 1;
    return unit < 0 ? -1 : 4 * unit + f + 2;
  }
};

// Indexes with at.V(i) without testing for -1, so the width must be at least 2. Both callers
// ensure this through RequireWidth with a minimum of 1. Chroma is repeated for the two pixels of a
// pair, not interpolated.
template <class Sample>
void YUV422To444(CImageLayout2D& source, CImageLayout2D& destination, bool lumaFirst, const int order[3]) {
  const int width = source.GetWidth();
  const Line422Layout at{width, lumaFirst ? 1 : 0};
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const int n = width;
    const Sample* in = LineAs<Sample>(source, y);
    Sample* out = LineAs<Sample>(destination, y);
    for (int i = 0; i < n; ++i) {
      out[3 * i + order[0]] = in[at.Y(i)];
      out[3 * i + order[1]] = in[at.U(i)];
      out[3 * i + order[2]] = in[at.V(i)];
    }
  });
}

}  // namespace

void CFltFormatConvert::YUV422PackedToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                   bool lumaFirst, const int order[3]) {
  RequireBuffers(Name("YUV422PackedToYUV444Packed"), source, destination);
  RequireWidth("YUV422PackedToYUV444Packed", source.GetWidth(), 1);
  YUV422To444<std::uint8_t>(source, destination, lumaFirst, order);
}

// Same checks as the 8-bit routine, including the routine name used in errors; only the sample
// type changes. Sample values are copied as they are, without scaling to another depth.
void CFltFormatConvert::YUV422PackedToYUV444Packed16(CImageLayout2D& source, CImageLayout2D& destination,
                                                     bool lumaFirst, const int order[3]) {
  RequireBuffers(Name("YUV422PackedToYUV444Packed"), source, destination);
  RequireWidth("YUV422PackedToYUV444Packed", source.GetWidth(), 1);
  YUV422To444<std::uint16_t>(source, destination, lumaFirst, order);
}

void CFltFormatConvert::YUV422PackedToRGBPacked(CImageLayout2D& source, CImageLayout2D& destination,
                                                bool lumaFirst) {
  RequireBuffers(Name("YUV422PackedToRGBPacked"), source, destination);
  const int width = source.GetWidth();
  // A line of one pixel has no V sample, and at.V would return -1. Such an image is left without
  // output and without an error.
  if (width / 2 == 0) return;
  const int d = Depth(source);
  RequireDepth(unsigned(std::uint16_t(d - 1)), 16);
  const int offset = 1 << (d - 1);
  const int maximum = (1 << d) - 1;
  const Line422Layout at{width, lumaFirst ? 1 : 0};
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const std::uint16_t* in = LineAs<std::uint16_t>(source, y);
    std::uint16_t* out = LineAs<std::uint16_t>(destination, y);
    // Works on whole numbers, since the chroma terms are already cut to int, and limits the sum
    // before it is stored in 16 bits.
    const auto clamp = [maximum](int v) { return std::uint16_t(v < 0 ? 0 : (v > maximum ? maximum : v)); };
    for (int i = 0; i < width; ++i) {
      const int du = in[at.U(i)] - offset;
      const int dv = in[at.V(i)] - offset;
      // Here each chroma term loses its fraction before it meets the luma, unlike in YUVToRGB, so
      // results can differ by one. With luma 100, dv = 10 and du = 0, the green term 5.81 becomes
      // 5 and green is 95, where YUVToRGB gives 94.
      const auto rv = static_cast<int>(1.14 * dv);
      const auto bu = static_cast<int>(2.032 * du);
      const auto g = static_cast<int>(0.581 * dv + 0.394 * du);
      const int luma = in[at.Y(i)];
      // The output order is blue, green, red.
      out[3 * i] = clamp(luma + bu);
      out[3 * i + 1] = clamp(luma - g);
      out[3 * i + 2] = clamp(luma + rv);
    }
  });
}

void CFltFormatConvert::YUV422PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination) {
  const int format = source.GetPixelFormat();
  // Other formats return before the buffer check, so they neither raise an error nor touch the
  // destination.
  if (format != ibpfYUV422Packed && format != ibpfYUV422_UYVYPacked) return;
  RequireBuffers(Name("YUV422PackedToYUV422Planar"), source, destination);
  const int width = source.GetWidth();
  const int luma = format == ibpfYUV422Packed ? 0 : 1;
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const std::uint8_t* in = Line(source, y);
    std::uint8_t* py = Line(destination, y, 0);
    std::uint8_t* pu = Line(destination, y, 1);
    std::uint8_t* pv = Line(destination, y, 2);
    const int n = width, l = luma;
    // Each pass takes one four-byte unit, which holds two lumas and one U and V. With l = 0 the
    // bytes are Y U Y V, with l = 1 they are U Y V Y; 1 - l and 3 - l find the chroma in either.
    for (int k = 0; k < n / 2; ++k) {
      py[2 * k] = in[4 * k + l];
      pu[k] = in[4 * k + 1 - l];
      py[2 * k + 1] = in[4 * k + 2 + l];
      pv[k] = in[4 * k + 3 - l];
    }
    // An odd line's last U has no place in the half-width chroma planes.
    if (n % 2) py[n - 1] = in[2 * (n - 1) + l];
  });
}

void CFltFormatConvert::YUV422PackedToYUV411_UYYVYY_Packed(CImageLayout2D& source,
                                                           CImageLayout2D& destination, bool lumaFirst) {
  RequireBuffers(Name("YUV422PackedToYUV411_UYYVYY_Packed"), source, destination);
  const int width = source.GetWidth();
  RequireWidth("YUV422PackedToYUV411_UYYVYY_Packed", width, 1);
  // Each table picks six of the eight bytes of two 4:2:2 units and puts them in U Y Y V Y Y order.
  // In U-first input, bytes 0 and 2 are U and V of the first pair and 1, 3, 5, 7 the four lumas.
  // The second pair's chroma is dropped, not averaged in.
  static const int uFirst[6] = {0, 1, 3, 2, 5, 7};
  static const int yFirst[6] = {1, 0, 2, 3, 4, 6};
  const int* pick = lumaFirst ? yFirst : uFirst;
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const std::uint8_t* in = Line(source, y);
    std::uint8_t* out = Line(destination, y);
    const int n = width;
    // n / 4 counts whole groups, so a width of 10 writes 12 bytes, for pixels 0 to 7.
    for (int m = 0; m < n / 4; ++m)
      for (int k = 0; k < 6; ++k) out[6 * m + k] = in[8 * m + pick[k]];
  });
}

void CFltFormatConvert::YUV422PackedToMono(CImageLayout2D& source, CImageLayout2D& destination) {
  RequireBuffers(Name("YUV422PackedToMono"), source, destination);
  const int depth = Depth(source);
  if (depth == 8) {
    const int pitch = Pitch(destination);
    // Must come before the planes are listed: the pointers are taken from m_neutralChroma
    // afterwards, so they match the buffer as the call leaves it.
    PrepareUVMonoBuffer(pitch * destination.GetHeight(), false, destination);
    // The primitive splits a line into three planes, but only luma is wanted. Both chroma planes
    // therefore point at the same member buffer, where V may overwrite U.
    std::uint8_t* const planes[3] = {Data(destination), m_neutralChroma.data(), m_neutralChroma.data()};
    const int steps[3] = {pitch, pitch, pitch};
    CheckStatus(
        Name("YUV422PackedToMono"),
        ipp::YCbCr422_8u_C2P3R(Data(source), Pitch(source), planes, steps, {m_regionWidth, m_regionHeight}),
        "ippiYCbCr422_8u_C2P3R");
    return;
  }
  // Other depths return without writing anything and without an error.
  if (depth != 10 && depth != 12 && depth != 14 && depth != 16) return;
  const int width = source.GetWidth();
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const std::uint16_t* in = LineAs<std::uint16_t>(source, y);
    std::uint16_t* out = LineAs<std::uint16_t>(destination, y);
    // Takes the first sample of each pair, so wide sources must have luma first.
    for (int i = 0; i < width; ++i) out[i] = in[2 * i];
  });
}

namespace {

// Packed 4:2:2 in the source's sample order to three-byte pixels of the given channel order.
void DecodeYUV422Packed(const std::string& routine, CImageLayout2D& source, CImageLayout2D& destination,
                        ipp::Size roi, const int order[3]) {
  // The flag tells the primitive whether chroma comes first, so one call serves both sample
  // orders. The size comes from the caller's region and not from the layouts, which must cover it.
  CheckStatus(routine,
              ipp::YUV422ToRGB_8u_C2C3R(Data(source), Pitch(source), Data(destination), Pitch(destination), roi,
                                        source.GetPixelFormat() == ibpfYUV422_UYVYPacked, order),
              "ippiYUV422ToRGB_8u_C2C3R");
}

}  // namespace

void CFltFormatConvert::YUV422PackedToBGR888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  // The two public routines differ only in the channel order they pass: this one keeps the
  // primitive's order, the RGB one reverses it.
  DecodeYUV422Packed(Name("YUV422PackedToBGR888Packed"), source, destination, {m_regionWidth, m_regionHeight},
                     kKeep);
}

void CFltFormatConvert::YUV422PackedToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  DecodeYUV422Packed(Name("YUV422PackedToRGB888Packed"), source, destination, {m_regionWidth, m_regionHeight},
                     kReverse);
}

namespace {

// Turns U0 Y0 V0 Y1 into Y0 U0 Y1 V0 and back again. The swap is its own inverse, which lets the
// format flip undo itself by running it a second time.
template <class Sample>
void FlipPairs(CImageLayout2D& layout) {
  const int width = layout.GetWidth();
  ForLines(layout.GetWidth(), layout.GetHeight(), [&](int y) {
    const int n = width;
    Sample* p = LineAs<Sample>(layout, y);
    for (int k = 0; k < n; ++k) std::swap(p[2 * k], p[2 * k + 1]);
  });
}

// Pairs each listed format with its counterpart in the other sample order. Any other format maps
// to itself, and Relabel then returns at once.
int FlippedFormat(int format) {
  switch (format) {
    case ibpfYUV422Packed:
      return ibpfYUV422_UYVYPacked;
    case ibpfYUV422_UYVYPacked:
      return ibpfYUV422Packed;
    case ibpfYUV422_10Packed:
      return ibpfYUV422_UYVY_10Packed;
    case ibpfYUV422_UYVY_10Packed:
      return ibpfYUV422_10Packed;
    default:
      return format;
  }
}

}  // namespace

void CFltFormatConvert::YUV422PackedFormatFlip(CImageLayout2D& layout, bool relabel) {
  // Every sample pair of a line trades places, the last pixel of an odd line included.
  const int depth = Depth(layout);
  // The depth is captured by value, so a later run uses the same sample size whatever format the
  // layout carries by then. The null test inside also covers a later run, when the buffer may no
  // longer be there.
  auto flip = [&layout, depth] {
    if (!Data(layout)) return;
    if (depth == 8) FlipPairs<std::uint8_t>(layout);
    if (depth == 10 || depth == 12 || depth == 14 || depth == 16) FlipPairs<std::uint16_t>(layout);
  };
  if (!Data(layout))
    CFltBase::RaiseProcessingError(Name("YUV422PackedFormatFlip"),
                                   "Either source or destination pointer is null");
  flip();
  // The old format is read before Relabel replaces it, because the callback below needs it to
  // restore the label.
  const int format = layout.GetPixelFormat();
  if (relabel) Relabel(layout, FlippedFormat(format));
  // The callback holds its own copies of flip and format, since both are locals of this call. The
  // layout is held by reference and must outlive the callback.
  NoteSourceChange(layout, [&layout, flip, format] {
    flip();
    Relabel(layout, format);
  });
}

// --- planar 4:2:2 sources

namespace {

// Chroma index of pixel i in a half-width plane; an odd line's last pixel uses the pair before.
int ChromaIndex(int i, int width) { return std::min(i / 2, width / 2 - 1); }

}  // namespace

void CFltFormatConvert::YUV422PlanarToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                   bool lumaFirst, bool sixteenBit) {
  RequireBuffers(Name("YUV422PlanarToYUV422Packed"), source, destination);
  const int width = source.GetWidth();
  const int luma = lumaFirst ? 0 : 1;
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const std::uint8_t* py = Line(source, y, 0);
    const std::uint8_t* pu = Line(source, y, 1);
    const std::uint8_t* pv = Line(source, y, 2);
    std::uint8_t* out8 = Line(destination, y);
    // Both pointers start at the same byte address, as the line pitch is in bytes; only the index
    // unit differs. The flag sixteenBit decides which one is used, so it must agree with the
    // destination's format.
    auto* out16 = reinterpret_cast<std::uint16_t*>(out8);
    for (int i = 0; i < width; ++i) {
      const int c = ChromaIndex(i, width);
      const std::uint8_t chroma = c < 0 ? 128 : (i % 2 == 0 ? pu : pv)[c];
      if (sixteenBit) {
        // The 8-bit value is stored unscaled in a 16-bit sample. ConvertYUV422Planar brings it to
        // the output depth in a second step.
        out16[2 * i + luma] = py[i];
        out16[2 * i + 1 - luma] = chroma;
      } else {
        out8[2 * i + luma] = py[i];
        out8[2 * i + 1 - luma] = chroma;
      }
    }
  });
}

void CFltFormatConvert::YUV422PlanarToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                   const int planes[3], const int order[3]) {
  RequireBuffers(Name("YUV422PlanarToYUV444Packed"), source, destination);
  const int width = source.GetWidth();
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    // planes[] names the source channel that holds Y, U and V, and order[] their places in the
    // output pixel, so input and output order can be chosen separately.
    const std::uint8_t* py = Line(source, y, planes[0]);
    const std::uint8_t* pu = Line(source, y, planes[1]);
    const std::uint8_t* pv = Line(source, y, planes[2]);
    std::uint8_t* out = Line(destination, y);
    for (int i = 0; i < width; ++i) {
      const int c = ChromaIndex(i, width);
      out[3 * i + order[0]] = py[i];
      out[3 * i + order[1]] = c < 0 ? 128 : pu[c];
      out[3 * i + order[2]] = c < 0 ? 128 : pv[c];
    }
  });
}

void CFltFormatConvert::YUV422PlanarToYUV411_UYYVYY_Packed(CImageLayout2D& source,
                                                           CImageLayout2D& destination) {
  RequireBuffers(Name("YUV422PlanarToYUV411_UYYVYY_Packed"), source, destination);
  const int width = source.GetWidth();
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const std::uint8_t* py = Line(source, y, 0);
    const std::uint8_t* pu = Line(source, y, 1);
    const std::uint8_t* pv = Line(source, y, 2);
    std::uint8_t* out = Line(destination, y);
    for (int k = 0; k < width / 2; ++k) {
      // Two pixels fill three bytes, and chroma takes the first: U for an even pair, V for an odd
      // one. V comes from index k - 1, so both values belong to the first pair of the group of
      // four. Pairs 2 and 3 thus use pu[2] and pv[2].
      out[3 * k] = k % 2 == 0 ? pu[k] : pv[k - 1];
      out[3 * k + 1] = py[2 * k];
      out[3 * k + 2] = py[2 * k + 1];
    }
  });
}

namespace {

struct Planes422 {
  const std::uint8_t* planes[3];
  int steps[3];
  explicit Planes422(const CImageLayout2D& l)
      : planes{Line(l, 0, 0), Line(l, 0, 1), Line(l, 0, 2)}, steps{Pitch(l, 0), Pitch(l, 1), Pitch(l, 2)} {}
};

}  // namespace

void CFltFormatConvert::YUV422PlanarToBGR888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  const Planes422 in(source);
  CheckStatus(Name("YUV422PlanarToBGR888Packed"),
              ipp::YUV422ToRGB_8u_P3C3R(in.planes, in.steps, Data(destination), Pitch(destination),
                                        {m_regionWidth, m_regionHeight}),
              "ippiYUV422ToRGB_8u_P3C3R");
}

void CFltFormatConvert::YUV422PlanarToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  const std::string routine = Name("YUV422PlanarToRGB888Packed");
  const Planes422 in(source);
  CheckStatus(routine,
              ipp::YUV422ToRGB_8u_P3C3R(in.planes, in.steps, Data(destination), Pitch(destination),
                                        {m_regionWidth, m_regionHeight}),
              "ippiYUV422ToRGB_8u_P3C3R");
  // The conversion is the same call as for BGR, so the channels are then reversed in place within
  // the region. The swap may only follow a successful conversion, and CheckStatus stands between
  // them for that.
  CheckStatus(routine,
              ipp::SwapChannels_8u_C3IR(Data(destination), Pitch(destination),
                                        {m_regionWidth, m_regionHeight}, kReverse),
              "ippiSwapChannels_8u_C3IR");
}

void CFltFormatConvert::YUV422PlanarToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination) {
  const Planes422 in(source);
  // The primitive gets one pitch for the three output planes, that of channel 0, so the planes
  // must share it.
  std::uint8_t* const out[3] = {Line(destination, 0, 0), Line(destination, 0, 1), Line(destination, 0, 2)};
  CheckStatus(
      Name("YUV422PlanarToRGBx888Planar"),
      ipp::YUV422ToRGB_8u_P3R(in.planes, in.steps, out, Pitch(destination), {m_regionWidth, m_regionHeight}),
      "ippiYUV422ToRGB_8u_P3R");
}

void CFltFormatConvert::YUV422PlanarToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                    DriverServices* driver) {
  const std::string routine = Name("YUV422PlanarToRGBx888Packed");
  // Occupies Scratch(0) until this routine returns. A caller must not hold the same scratch layout
  // when it calls.
  ScratchScope s1(driver, Scratch(0), ibpfRGBx888Packed, source.GetWidth(), source.GetHeight());
  const Planes422 in(source);
  const ipp::Size roi{m_regionWidth, m_regionHeight};
  CheckStatus(routine, ipp::YUV422ToRGB_8u_P3AC4R(in.planes, in.steps, Data(*s1), Pitch(*s1), roi),
              "ippiYUV422ToRGB_8u_P3AC4R");
  // Reverses the channel order while copying from the scratch buffer, so the destination is
  // written in one pass.
  CheckStatus(
      routine,
      ipp::SwapChannels_8u_AC4R(Data(*s1), Pitch(*s1), Data(destination), Pitch(destination), roi, kReverse),
      "ippiSwapChannels_8u_AC4R");
}

void CFltFormatConvert::YUV422PlanarToMono12Packed(DriverServices* driver, CImageLayout2D& source,
                                                   PackRoutine pack) {
  const int oldFormat = source.GetPixelFormat();
  // Makes channel 0, the Y plane, readable as a Mono8 image without copying it; Relabel keeps its
  // line pitch.
  Relabel(source, ibpfMono8);
  // Registered straight after the change and before ScratchScope, which can throw, so the old
  // format is already on record if a later step fails.
  NoteSourceChange(source, [&source, oldFormat] { Relabel(source, oldFormat); });
  ScratchScope s1(driver, Scratch(0), ibpfMono12, source.GetWidth(), source.GetHeight());
  // The last argument is the number of bits gained over 8. pack then reads the 16-bit samples from
  // the scratch buffer and writes them to Out(), so s1 must live until it returns.
  Mono8ToMono16(source, *s1, source.GetWidth(), source.GetHeight(), unsigned(Bits(m_outputFormat) - 8));
  pack(*s1, Out(), m_regionWidth, m_regionHeight);
}

// --- packed 4:4:4 sources

void CFltFormatConvert::YUV444PackedToMono(CImageLayout2D& source, CImageLayout2D& destination,
                                           int yPosition) {
  RequireBuffers(Name("YUV444PackedToMono"), source, destination);
  const int width = source.GetWidth();
  // Depths above 8 are held in 16-bit samples. yPosition counts samples, so the same value works
  // for both sizes: 0 for Y U V pixels and 1 for U Y V.
  const bool wide = Depth(source) > 8;
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const int n = width, at = yPosition;
    if (wide) {
      const std::uint16_t* in = LineAs<std::uint16_t>(source, y);
      std::uint16_t* out = LineAs<std::uint16_t>(destination, y);
      for (int i = 0; i < n; ++i) out[i] = in[3 * i + at];
    } else {
      const std::uint8_t* in = Line(source, y);
      std::uint8_t* out = Line(destination, y);
      for (int i = 0; i < n; ++i) out[i] = in[3 * i + at];
    }
  });
}

namespace {

// o[] gives the places of Y, U and V in a source pixel. q[] gives the output places of first luma,
// U, second luma and V within a unit, in that order.
template <class Sample>
void YUV444To422(CImageLayout2D& source, CImageLayout2D& destination, const int o[3], const int q[4]) {
  const int width = source.GetWidth();
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const Sample* in = LineAs<Sample>(source, y);
    Sample* out = LineAs<Sample>(destination, y);
    const int n = width;
    for (int k = 0; k < n / 2; ++k) {
      const Sample* a = in + 6 * k;
      const Sample* b = a + 3;
      Sample* u = out + 4 * k;
      u[q[0]] = a[o[0]];
      // Chroma is the mean of the two pixels, rounded down: 100 and 103 give 101. The sum is
      // formed as int, so two large 16-bit samples do not overflow.
      u[q[1]] = Sample((a[o[1]] + b[o[1]]) >> 1);
      u[q[2]] = b[o[0]];
      u[q[3]] = Sample((a[o[2]] + b[o[2]]) >> 1);
    }
    // The last pixel of an odd line has room for two samples only, its luma and U. U is copied, as
    // there is no second pixel to average with. At width 5 it goes from sample 12 on to output
    // sample 8 on.
    if (width % 2) {
      const Sample* a = in + 3 * (width - 1);
      Sample* u = out + 4 * (width / 2);
      u[q[0]] = a[o[0]];
      u[q[1]] = a[o[1]];
    }
  });
}

}  // namespace

void CFltFormatConvert::YUV444PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                                   const int sourceOrder[3],
                                                   const int destinationPositions[4]) {
  RequireBuffers(Name("YUV444PackedToYUV422Packed"), source, destination);
  if (Depth(source) > 8)
    YUV444To422<std::uint16_t>(source, destination, sourceOrder, destinationPositions);
  else
    YUV444To422<std::uint8_t>(source, destination, sourceOrder, destinationPositions);
}

void CFltFormatConvert::YUV444PackedToYUV411_UYYVYY_Packed(CImageLayout2D& source,
                                                           CImageLayout2D& destination, bool yFirst) {
  RequireBuffers(Name("YUV444PackedToYUV411_UYYVYY_Packed"), source, destination);
  // The tables pick six of the twelve bytes of four pixels and give U Y Y V Y Y. For U Y V input,
  // 0 and 2 are U and V of the first pixel and 1, 4, 7, 10 the lumas. The chroma of the other
  // three pixels is dropped.
  static const int uyv[6] = {0, 1, 4, 2, 7, 10};
  static const int yuv[6] = {1, 0, 3, 2, 6, 9};
  const int* pick = yFirst ? yuv : uyv;
  const int width = source.GetWidth();
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const std::uint8_t* in = Line(source, y);
    std::uint8_t* out = Line(destination, y);
    const int n = width;
    for (int m = 0; m < n / 4; ++m)
      for (int k = 0; k < 6; ++k) out[6 * m + k] = in[12 * m + pick[k]];
  });
}

// --- the YUV422Planar table

void CFltFormatConvert::ConvertYUV422Planar(DriverServices* driver, CImageLayout2D& source) {
  static const int planes[3] = {0, 1, 2};
  const int w = source.GetWidth(), h = source.GetHeight();
  const int f = m_outputFormat;
  CImageLayout2D& out = Out();
  const int oldFormat = source.GetPixelFormat();
  switch (f) {
    case ibpfMono8:
      // Writes nothing to out: the source itself is relabelled, so its Y plane stands as the Mono8
      // image.
      return Relabel(source, ibpfMono8);
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono16:
      Relabel(source, ibpfMono8);
      // The lambda captures the old format by value because it is a local here. Mono8ToMono16 then
      // reads the relabelled source, so the relabel must come first.
      NoteSourceChange(source, [&source, oldFormat] { Relabel(source, oldFormat); });
      return Mono8ToMono16(source, out, w, h, unsigned(Bits(f) - 8));
    case ibpfRGBx888Packed:
      return YUV422PlanarToRGBx888Packed(source, out, driver);
    case ibpfRGB888Packed:
      return YUV422PlanarToRGB888Packed(source, out);
    case ibpfBGR888Packed:
      return YUV422PlanarToBGR888Packed(source, out);
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
      return YUV422PlanarToRGBx888Planar(source, out);
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
    case ibpfBGR101010Packed_V2: {
      // The scratch holds the 8-bit RGB image and must last until the second step has read it. The
      // return statements finish that call before s1 is destroyed.
      ScratchScope s1(driver, Scratch(0), ibpfRGB888Packed, w, h);
      YUV422PlanarToRGB888Packed(source, *s1);
      if (f != ibpfBGR101010Packed_V2) return Widen(*s1, 3);
      return PackToBGR101010Packed_V2_FromRGB888(*s1, out, m_regionWidth, m_regionHeight, kReverse, 3);
    }
    case ibpfYUV422Packed:
      return YUV422PlanarToYUV422Packed(source, out, true, false);
    case ibpfYUV422_UYVYPacked:
      return YUV422PlanarToYUV422Packed(source, out, false, false);
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
      YUV422PlanarToYUV422Packed(source, out, f == ibpfYUV422_10Packed, true);
      // The second step works on out in place. Each pixel has a luma and a chroma sample, so a
      // line is treated as 2 * width mono samples; Bits(f) - 8 is the gain in depth, 2 for ten
      // bits.
      return Mono16ToMono16(out, 2 * out.GetWidth(), out.GetHeight(), Bits(f) - 8, f);
    case ibpfYUV444_UYVPacked:
      return YUV422PlanarToYUV444Packed(source, out, planes, kUYV);
    case ibpfYUV444Packed:
      return YUV422PlanarToYUV444Packed(source, out, planes, kYUV);
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444_10Packed: {
      // The scratch carries the UYV label for both outputs. The real sample order comes from the
      // order array in the next call, which must follow f because Widen is not told about it.
      ScratchScope s1(driver, Scratch(0), ibpfYUV444_UYVPacked, w, h);
      YUV422PlanarToYUV444Packed(source, *s1, planes, f == ibpfYUV444_10Packed ? kYUV : kUYV);
      return Widen(*s1, 3);
    }
    case ibpfYUV411_UYYVYY_Packed:
      return YUV422PlanarToYUV411_UYYVYY_Packed(source, out);
    case ibpfMono12Packed_V2:
      // Both packed outputs share one routine and differ only in the packing function they pass.
      return YUV422PlanarToMono12Packed(driver, source, &PackToMono12Packed_V2);
    case ibpfMono12Packed_V1:
      return YUV422PlanarToMono12Packed(driver, source, &PackToMono12Packed_V1);
    default:
      // Reached before any change to the source, so the error reports the format it came in with.
      RaiseConversionError(Name("DoExecute"), __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
  }
}

}  // namespace zo
