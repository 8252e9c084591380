// Conversion of the current image into the display buffer, one routine per conversion kind.
#include <algorithm>
#include <cstring>

#include "image_display.h"
#include "platform/ipp/arithmetic.h"
#include "platform/ipp/color.h"
#include "platform/ipp/copy.h"
#include "platform/ipp/parallel.h"
#include "support/packed12.h"

namespace zo::imgview {

namespace ipp = platform::ipp;

namespace {

// Turns the current image into 8-bit data that the display can draw, choosing a routine by
// conversion kind. ConvertToDisplayBuffer is the way in: it either points the display buffer at
// the source plane or makes the conversion buffer large enough and runs a Converter on it. Samples
// deeper than 8 bits are shifted right, then clamped to 255. YUV kinds are first brought into a
// layout the library accepts, in the auxiliary or unpack buffer, and red and blue are swapped
// after the colour conversion. Those buffers belong to the display object and are shared by all
// kinds.
inline std::uint8_t saturate(unsigned v) { return std::uint8_t(std::min(v, 255u)); }

const std::uint16_t* words(const std::uint8_t* row) { return reinterpret_cast<const std::uint16_t*>(row); }

void swapRedBlue(std::uint8_t* image, int pitch, int w, int h) {
  static constexpr int order[3] = {2, 1, 0};
  ipp::SwapChannels_8u_C3IR(image, pitch, {w, h}, order);
}

}  // namespace

// Every kind reads the fields of one display; this keeps each step a screen long.
class Converter {
 public:
  // Copies sizes, pitches and pointers once, so it must be built after the conversion buffer has
  // been ensured and used before that buffer changes.
  explicit Converter(TImageDisplayPrivate& d)
      : d_(d), w_(d.imageWidth), h_(d.imageHeight), sp_(d.sourcePitch), dp_(d.displayPitch),
        src_(d.planes.empty() ? nullptr : d.planes[0]), out_(d.conversion.data) {}

  // False when the kind leaves the display buffer null.
  bool run() {
    switch (d_.conversionKind) {
      case 1: ipp::Copy_8u_C1R(src_, sp_, out_, dp_, {w_, h_}); return true;
      case 2: packed12(false); return true;
      case 3: packed12(true); return true;
      case 4: deepMono(w_); return true;
      // Takes the fourth byte of each four-byte pixel as a single grey channel.
      case 5: ipp::Copy_8u_C4C1R(src_ + 3, sp_, out_, dp_, {w_, h_}); return true;
      case 6: rgbToBgr(); return true;
      case 7: rgb101010(); return true;
      case 8: return planarRgb();
      case 9: return deepMono(3 * w_);
      // Pixels already in display order are copied as plain bytes, three per pixel here and four
      // in kind 11.
      case 10: ipp::Copy_8u_C1R(src_, sp_, out_, dp_, {3 * w_, h_}); return true;
      case 11: ipp::Copy_8u_C1R(src_, sp_, out_, dp_, {4 * w_, h_}); return true;
      case 12: uyvy(); return true;
      case 13:
      case 14: yuv444(); return true;
      case 15: yuyv(); return true;
      case 16: return planarYuv422();
      case 17: yuv411(); return true;
      default: return true;
    }
  }

 private:
  int shift() const { return d_.appliedShift; }
  // Brings the top bit down to bit 7: with msbIndex 11 the shift is 4, and 4095 becomes 255.
  // Meaningful only when deep() holds; the 8-bit paths do not use it.
  int chromaShift() const { return d_.msbIndex - 7; }
  bool deep() const { return d_.msbIndex > 7; }
  const std::uint8_t* plane(std::size_t i) const { return i < d_.planes.size() ? d_.planes[i] : nullptr; }
  bool aux(int w, int h, int element) { return d_.auxiliary.ensure(w, h, element, &d_.error); }

  // Rows start at the source pitch when it holds a packed row; a smaller pitch (0 from callers
  // that give none) reads the pixels as one run.
  void packed12(bool highFirst) {
    d_.computeAppliedShift();
    const int s = shift();
    // Two pixels take three bytes, rounded up for odd widths: 5 pixels need (15 + 1) / 2 = 8
    // bytes.
    const bool rows = sp_ >= (w_ * 3 + 1) / 2;
    ipp::ForEachImageLine(w_, h_, [&](int y) {
      const std::uint8_t* stream = rows ? src_ + std::size_t(y) * sp_ : src_;
      // In a single run the sample index continues across rows, so row 2 of a 5-pixel image starts
      // at sample 10, in the middle of a byte group.
      const std::int64_t first = rows ? 0 : std::int64_t(y) * w_;
      std::uint8_t* o = out_ + std::size_t(y) * dp_;
      for (int x = 0; x < w_; ++x) {
        const unsigned v = highFirst ? ReadMono12Packed_V2Sample(stream, first + x)
                                     : ReadMono12Packed_V1Sample(stream, first + x);
        o[x] = saturate(v >> s);
      }
    });
  }

  // Kinds 4 and 9: 16-bit samples, samplesPerRow per row, shifted and narrowed.
  bool deepMono(int samplesPerRow) {
    d_.computeAppliedShift();
    const bool haveAux = aux(samplesPerRow, h_, 2);
    if (d_.conversionKind == 9 && !haveAux) return false;
    if (!haveAux) return true;
    const ipp::Size roi{samplesPerRow, h_};
    if (shift() != 0) {
      auto* a = reinterpret_cast<std::uint16_t*>(d_.auxiliary.data);
      // The shift works in place, so it is done on a copy and the caller's source stays unchanged.
      ipp::Copy_16u_C1R(words(src_), sp_, a, d_.auxiliary.pitch, roi);
      ipp::RShiftC_16u_C1IR(std::uint32_t(shift()), a, d_.auxiliary.pitch, roi);
      ipp::Convert_16u8u_C1R(a, d_.auxiliary.pitch, out_, dp_, roi);
    } else {
      ipp::Convert_16u8u_C1R(words(src_), sp_, out_, dp_, roi);
    }
    return true;
  }

  void rgbToBgr() {
    ipp::Copy_8u_C1R(src_, sp_, out_, dp_, {3 * w_, h_});
    // Swaps in place, after the copy, so the source keeps its order.
    swapRedBlue(out_, dp_, w_, h_);
  }

  void rgb101010() {
    d_.computeAppliedShift();
    const int s = shift();
    ipp::ForEachImageLine(w_, h_, [&](int y) {
      const std::uint8_t* row = src_ + std::size_t(y) * sp_;
      std::uint8_t* o = out_ + std::size_t(y) * dp_;
      for (int x = 0; x < w_; ++x) {
        std::uint32_t word;
        // memcpy reads the word without requiring the row to be aligned to four bytes.
        std::memcpy(&word, row + 4 * x, 4);
        // Three 10-bit fields, the highest one first into the pixel; the top two bits of the word
        // are ignored. With a shift of 2, 1023 becomes 255.
        o[3 * x] = saturate(((word >> 20) & 0x3FF) >> s);
        o[3 * x + 1] = saturate(((word >> 10) & 0x3FF) >> s);
        o[3 * x + 2] = saturate((word & 0x3FF) >> s);
      }
    });
  }

  bool planarRgb() {
    if (!plane(1) || !plane(2)) return false;
    const std::uint8_t* const p[3] = {plane(0), plane(1), plane(2)};
    ipp::Copy_8u_P3C3R(p, sp_, out_, dp_, {w_, h_});
    return true;
  }

  // Kind 12: U Y0 V Y1 reordered to Y0 U Y1 V in the auxiliary buffer, then to colour.
  void uyvy() {
    d_.computeAppliedShift();
    if (aux(w_, h_, 4)) {
      const int s = shift(), cs = chromaShift();
      const bool wide = deep();
      std::uint8_t* a = d_.auxiliary.data;
      const int ap = d_.auxiliary.pitch;
      ipp::ForEachImageLine(w_, h_, [&](int y) {
        const std::uint8_t* row = src_ + std::size_t(y) * sp_;
        std::uint8_t* o = a + std::size_t(y) * ap;
        // Steps by pixel pairs, which share one U and one V. In a 5-pixel row the last step has x
        // = 4 and writes only bytes 8 and 9, a Y and the U.
        for (int x = 0; x < w_; x += 2) {
          const int pair = x / 2;
          const bool whole = x + 1 < w_;
          if (wide) {
            // Four 16-bit samples per pair: luma uses the applied shift, chroma its own.
            const std::uint16_t* in = words(row) + 4 * pair;
            o[2 * x] = saturate(unsigned(in[1]) >> s);
            o[2 * x + 1] = saturate(unsigned(in[0]) >> cs);
            if (whole) {
              o[2 * x + 2] = saturate(unsigned(in[3]) >> s);
              o[2 * x + 3] = saturate(unsigned(in[2]) >> cs);
            }
          } else {
            const std::uint8_t* in = row + 4 * pair;
            o[2 * x] = in[1];
            o[2 * x + 1] = in[0];
            if (whole) {
              o[2 * x + 2] = in[3];
              o[2 * x + 3] = in[2];
            }
          }
        }
      });
      ipp::YUV422ToRGB_8u_C2C3R(a, ap, out_, dp_, {w_, h_});
    }
    swapRedBlue(out_, dp_, w_, h_);
  }

  // Kinds 13 (U Y V) and 14 (Y U V; also three planes Y, U, V).
  void yuv444() {
    d_.computeAppliedShift();
    const bool uyv = d_.conversionKind == 13;
    // Separate planes are used only for 8-bit kind 14; with missing planes the first one is read
    // as interleaved.
    const bool threePlanes = !uyv && d_.planes.size() >= 3 && plane(1) && plane(2) && !deep();
    const std::uint8_t* yuv = src_;
    int yuvPitch = sp_;
    // Interleaved 8-bit Y U V is already what the library expects and skips the auxiliary buffer.
    if (uyv || deep() || threePlanes) {
      if (!aux(w_, h_, 3)) {
        swapRedBlue(out_, dp_, w_, h_);
        return;
      }
      fillYuv444(uyv, threePlanes);
      yuv = d_.auxiliary.data;
      yuvPitch = d_.auxiliary.pitch;
    }
    ipp::YUVToRGB_8u_C3R(yuv, yuvPitch, out_, dp_, {w_, h_});
    swapRedBlue(out_, dp_, w_, h_);
  }

  void fillYuv444(bool uyv, bool threePlanes) {
    const int s = shift(), cs = chromaShift();
    const bool wide = deep();
    std::uint8_t* a = d_.auxiliary.data;
    const int ap = d_.auxiliary.pitch;
    // Only Y and U trade places between the two kinds; V is the third sample in both.
    const int yAt = uyv ? 1 : 0, uAt = uyv ? 0 : 1;
    const std::uint8_t* const p[3] = {plane(0), plane(1), plane(2)};
    ipp::ForEachImageLine(w_, h_, [&](int y) {
      const std::uint8_t* row = src_ + std::size_t(y) * sp_;
      std::uint8_t* o = a + std::size_t(y) * ap;
      for (int x = 0; x < w_; ++x) {
        if (threePlanes) {
          for (int c = 0; c < 3; ++c) o[3 * x + c] = p[c][std::size_t(y) * sp_ + x];
        } else if (wide) {
          const std::uint16_t* in = words(row) + 3 * x;
          o[3 * x] = saturate(unsigned(in[yAt]) >> s);
          o[3 * x + 1] = saturate(unsigned(in[uAt]) >> cs);
          o[3 * x + 2] = saturate(unsigned(in[2]) >> cs);
        } else {
          const std::uint8_t* in = row + 3 * x;
          o[3 * x] = in[yAt];
          o[3 * x + 1] = in[uAt];
          o[3 * x + 2] = in[2];
        }
      }
    });
  }

  // Kind 15: Y0 U Y1 V; 16-bit samples are shifted and narrowed first.
  void yuyv() {
    d_.computeAppliedShift();
    if (!deep()) {
      ipp::YUV422ToRGB_8u_C2C3R(src_, sp_, out_, dp_, {w_, h_});
      swapRedBlue(out_, dp_, w_, h_);
      return;
    }
    // The conversion buffer doubles as scratch space: two 16-bit samples per pixel fill exactly
    // the four bytes per pixel it is allocated with.
    auto* wide = reinterpret_cast<std::uint16_t*>(out_);
    const int widePitch = d_.conversion.pitch;
    const ipp::Size samples{2 * w_, h_};
    ipp::Copy_16u_C1R(words(src_), sp_, wide, widePitch, samples);
    if (shift() != 0) ipp::RShiftC_16u_C1IR(std::uint32_t(shift()), wide, widePitch, samples);
    // One four-byte element per pixel pair, rounded up: 5 pixels get 12 bytes for their 10
    // samples. The narrowed data needs a separate buffer because the colour step writes over the
    // scratch samples.
    if (aux((w_ + 1) / 2, h_, 4)) {
      ipp::Convert_16u8u_C1R(wide, widePitch, d_.auxiliary.data, d_.auxiliary.pitch, samples);
      ipp::YUV422ToRGB_8u_C2C3R(d_.auxiliary.data, d_.auxiliary.pitch, out_, dp_, {w_, h_});
    }
    swapRedBlue(out_, dp_, w_, h_);
  }

  bool planarYuv422() {
    if (!plane(1) || !plane(2)) return false;
    const std::uint8_t* const p[3] = {plane(0), plane(1), plane(2)};
    // Each chroma plane has half as many samples per row, so its pitch is taken as half the luma
    // pitch.
    const int pitches[3] = {sp_, sp_ / 2, sp_ / 2};
    ipp::YUV422ToRGB_8u_P3C3R(p, pitches, out_, dp_, {w_, h_});
    swapRedBlue(out_, dp_, w_, h_);
    return true;
  }

  // Kind 17: U Y0 Y1 V Y2 Y3 to Y0 U Y1 V Y2 U Y3 V, then as kind 15.
  void yuv411() {
    if (d_.unpack.ensure(2 * w_, h_, 1, &d_.error)) {
      std::uint8_t* u = d_.unpack.data;
      const int up = d_.unpack.pitch;
      ipp::ForEachImageLine(w_, h_,
                            [&](int y) { unpack411Row(src_ + std::size_t(y) * sp_, u + std::size_t(y) * up, w_); });
      ipp::YUV422ToRGB_8u_C2C3R(u, up, out_, dp_, {w_, h_});
    }
    swapRedBlue(out_, dp_, w_, h_);
  }

  // Rows narrower than one group carry no V of an earlier group: neutral chroma (128) stands in.
  static void unpack411Row(const std::uint8_t* in, std::uint8_t* o, int w) {
    const int groups = w / 4;
    for (int g = 0; g < groups; ++g, in += 6, o += 8) {
      const std::uint8_t u = in[0], v = in[3];
      const std::uint8_t out[8] = {in[1], u, in[2], v, in[4], u, in[5], v};
      std::memcpy(o, out, 8);
    }
    // After the loop, in points behind the last full group, so in[-3] is that group's V. For w =
    // 6, one group is unpacked, and pixels 4 and 5 take their own U with the V of pixels 0 to 3.
    const std::uint8_t previousV = groups > 0 ? in[-3] : 128;
    switch (w % 4) {
      case 1: o[0] = in[1], o[1] = in[0]; break;
      case 2: o[0] = in[1], o[1] = in[0], o[2] = in[2], o[3] = previousV; break;
      case 3: o[0] = in[1], o[1] = in[0], o[2] = in[2], o[3] = in[3], o[4] = in[4], o[5] = in[0]; break;
      default: break;
    }
  }

  TImageDisplayPrivate& d_;
  const int w_, h_, sp_, dp_;
  const std::uint8_t* src_;
  std::uint8_t* out_;
};

bool TImageDisplayPrivate::ensureConversionBuffer() {
  // Either dimension alone can make it too small; a larger buffer is kept, so 640 by 480 also
  // serves an image of 320 by 240.
  const bool tooSmall = !conversion.data || conversion.width < imageWidth || conversion.height < imageHeight;
  if (tooSmall && !(conversion.width == imageWidth && conversion.height == imageHeight)) {
    conversion.release();
    // Four bytes per pixel cover the widest output, kind 11, and the 16-bit scratch use in kind
    // 15.
    conversion.ensure(imageWidth, imageHeight, 4, &error);
  }
  return conversion.data != nullptr;
}

void TImageDisplayPrivate::ConvertToDisplayBuffer() {
  // A display buffer that is already set counts as converted, so it must be reset to null before a
  // new image can be converted.
  if (displayBuffer || !holdsPlanes) return;
  const std::uint8_t* first = planes.empty() ? nullptr : planes[0];
  if (conversionKind == 0 || !first) {
    // No copy is made here: the display buffer is the source plane itself and is valid only as
    // long as that plane.
    displayBuffer = const_cast<std::uint8_t*>(first);  // drawn from, never written
    return;
  }
  if (!ensureConversionBuffer()) return;
  Converter converter(*this);
  if (converter.run()) displayBuffer = conversion.data;
}

}  // namespace zo::imgview
