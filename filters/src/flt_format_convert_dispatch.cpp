// Pixel-format conversion filter: dispatchers of the 16-bit mono, 3 x 16-bit RGB and YUV source families.
#include "filters/flt_format_convert.h"
#include "flt_format_convert_support.h"
#include "platform/ipp/color.h"
#include "platform/ipp/color_order.h"
#include "platform/ipp/copy.h"

namespace zo {

using namespace fc;
namespace ipp = platform::ipp;

namespace {

// Handles the 16-bit mono, 3 x 16-bit RGB and YUV sources, with one handler per family that picks
// the steps for m_outputFormat. A handler first takes targets it can reach directly, then falls
// back to chains over 8-bit intermediates in Scratch(0) and, if a second one is needed,
// Scratch(1). Results go to Out(), except for the pairs that NeedsOutputBuffer reports as
// in-place, which are changed inside the source. Targets without a route end in
// RaiseConversionError.
const int kReverse[3] = {2, 1, 0};
const int kKeep[3] = {0, 1, 2};
// Position of Y, U and V in a U-first pixel. Used as a swap order it exchanges the first two
// channels, and using it twice restores the original.
const int kUYV[3] = {1, 0, 2};
const int kYFirst422[4] = {0, 1, 2, 3};
// Slots of Y0, U, Y1 and V within a pair of pixels. With {1, 0, 3, 2} the pair is stored as U, Y0,
// V, Y1; the table above gives Y0, U, Y1, V.
const int kUFirst422[4] = {1, 0, 3, 2};

// This test and IsRGB16 must accept the same formats as their namesakes used by NeedsOutputBuffer.
// If they drift apart, a handler changes the source while DoExecute expects the result in a
// separate output, or the other way round.
bool IsDeepMono(int f) { return f == ibpfMono10 || f == ibpfMono12 || f == ibpfMono14 || f == ibpfMono16; }
bool IsRGB16(int f) {
  return f == ibpfRGB101010Packed || f == ibpfRGB121212Packed || f == ibpfRGB141414Packed ||
         f == ibpfRGB161616Packed;
}
// Gives the mono format for a depth, with 16 bits as the answer for anything other than 10, 12 or
// 14.
int MonoOfBits(int bits) {
  switch (bits) {
    case 10:
      return ibpfMono10;
    case 12:
      return ibpfMono12;
    case 14:
      return ibpfMono14;
    default:
      return ibpfMono16;
  }
}
bool IsPacked12(int f) { return f == ibpfMono12Packed_V1 || f == ibpfMono12Packed_V2; }
// Returns the V2 routine for any format that is not V1, so test with IsPacked12 before calling.
CFltFormatConvert::PackRoutine PackFor(int f) {
  return f == ibpfMono12Packed_V1 ? &CFltFormatConvert::PackToMono12Packed_V1
                                  : &CFltFormatConvert::PackToMono12Packed_V2;
}

}  // namespace

// Shifts in place for deep mono targets and reaches the rest through the source at a matching
// depth or an 8-bit copy. Overwriting the source is acceptable even with a separate output: on
// success DoExecute releases it, and on failure the undo recorded by Shift runs.
void CFltFormatConvert::Handle2ByteMonoConversions(DriverServices* driver, CImageLayout2D& source) {
  const std::string routine = Name("Handle2ByteMonoConversions");
  const int f = m_outputFormat;
  const int b = Depth(source);
  const int bits = IsPacked12(f) ? 12 : Bits(f);
  CImageLayout2D& out = Out();
  const int w = source.GetWidth(), h = source.GetHeight();
  // Number of low bits that do not fit into 8, for example 4 for a Mono12 source.
  const unsigned narrow = unsigned(b - 8);
  if (f == source.GetPixelFormat()) return;
  if (f == ibpfMono8) return Mono16ToMono8(source, out, narrow);
  if (IsDeepMono(f)) {
    // In-place pair, so the result stays in the source. Mono10 to Mono12 passes +2 and Mono14 to
    // Mono10 passes -4.
    if (bits != b) Mono16ToMono16(source, m_regionWidth, m_regionHeight, bits - b, f);
    return;
  }
  if (IsRGB16(f)) {
    // Brings the samples to the target depth first, since the next step copies grey values into
    // three channels without a depth argument.
    if (bits != b) Shift(source, 1, bits, MonoOfBits(bits));
    return Mono16ToRGB16Packed(source, out);
  }
  if (IsPacked12(f)) return Mono16ToMono12Packed(source, PackFor(f));
  // Each of the three output channels reads sample 0 of a one-sample pixel, which makes the packed
  // colour pixel grey.
  static const int grey[3] = {0, 0, 0};
  static const int yuv[3] = {0, 1, 2};
  switch (f) {
    case ibpfBGR101010Packed_V2:
      // The packed target holds 10 bits per channel, so other depths are shifted first: a Mono16
      // source by -6.
      if (b != 10) Shift(source, 1, 10, ibpfMono10);
      return PackToBGR101010Packed_V2(source, out, m_regionWidth, m_regionHeight, grey, 1);
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
      if (b != 10) Shift(source, 1, 10, ibpfMono10);
      return MonoToYUV422Packed(source, out, f == ibpfYUV422_10Packed);
    case ibpfYUV444_UYVPacked:
      return MonoToYUV444Packed(driver, source, kUYV);
    case ibpfYUV444Packed:
      return MonoToYUV444Packed(driver, source, yuv);
    case ibpfYUV444_UYV_10Packed:
      return MonoToYUV444_10Packed(source, kUYV);
    case ibpfYUV444_10Packed:
      return MonoToYUV444_10Packed(source, yuv);
    case ibpfYUV444Planar:
    case ibpfMono32:
      // Rejected before a scratch buffer is taken. The call throws, so control does not run on
      // into the default label.
      RaiseConversionError(routine, __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
    default:
      break;
  }
  {
    // The remaining targets start from 8-bit mono. The braces end the scratch scope before the
    // final flip, which needs only the output.
    ScratchScope s1(driver, Scratch(0), ibpfMono8, w, h);
    Mono16ToMono8(source, *s1, narrow);
    switch (f) {
      case ibpfRGBx888Packed:
        return Mono8ToRGBx888Packed(*s1, out);
      // One routine serves both orders, because grey pixels have equal channels and swapping red
      // and blue changes nothing.
      case ibpfRGB888Packed:
      case ibpfBGR888Packed:
        return Mono8ToRGB888Packed(*s1, out);
      case ibpfRGBx888Planar:
      case ibpfRGB888Planar:
        return Mono8ToRGBx888Planar(*s1, out);
      case ibpfYUV422Packed:
      case ibpfYUV422_UYVYPacked:
        // Leaves the switch instead of returning, because the result is Y-first and the U-first
        // target still needs the flip after the block.
        Mono8ToYUV422Packed(*s1, out);
        break;
      case ibpfYUV422Planar:
        return Mono8ToYUV422Planar(*s1, out);
      case ibpfYUV411_UYYVYY_Packed:
        return Mono8ToYUV411_UYYVYY_Packed(*s1, out);
      default:
        RaiseConversionError(routine, __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
    }
  }
  if (f == ibpfYUV422_UYVYPacked) YUV422PackedFormatFlip(out, false);
}

// Follows the same plan as the mono handler, with three samples per pixel. Direct routes keep the
// full depth; what is left goes through an 8-bit RGB copy in Scratch(0).
void CFltFormatConvert::Handle2ByteRGBConversions(DriverServices* driver, CImageLayout2D& source) {
  const std::string routine = Name("Handle2ByteRGBConversions");
  const int f = m_outputFormat;
  const int b = Depth(source);
  CImageLayout2D& out = Out();
  const int w = source.GetWidth(), h = source.GetHeight();
  if (f == source.GetPixelFormat()) return;
  if (f == ibpfMono8) {
    ScratchScope s2(driver, Scratch(1), ibpfMono16, w, h);
    RGBPackedToMonoNoAlpha(source, *s2, driver, kReverse);
    // The depth comes from the RGB source, not from the scratch label. A 12-bit source leaves
    // 12-bit values in the Mono16 scratch, so 4 bits must go; going by the label would remove 8
    // and darken the image.
    return Mono16ToMono8(*s2, out, unsigned(b - 8));
  }
  if (IsDeepMono(f)) {
    RGBPackedToMonoNoAlpha(source, out, driver, kReverse);
    // The mono values arrive in the depth of the source. From 10-bit RGB to Mono12 the output is
    // therefore shifted by 2 afterwards, in its own buffer.
    if (b != Bits(f)) Mono16ToMono16(out, out.GetWidth(), out.GetHeight(), Bits(f) - b, f);
    return;
  }
  if (IsRGB16(f)) {
    // In-place pair: three samples per pixel are shifted inside the source, and Out() is not
    // touched.
    if (b != Bits(f)) Shift(source, 3, Bits(f), f);
    return;
  }
  if (IsPacked12(f)) return RGB16PackedToMono12Packed(driver, source, PackFor(f));
  switch (f) {
    case ibpfRGB888Packed:
      return Narrow(source, out, 3);
    case ibpfBGR888Packed:
      Narrow(source, out, 3);
      // Swaps red and blue within the output, so the source needs no undo.
      return RGB888PackedToBGR888Packed(out);
    case ibpfBGR101010Packed_V2:
      // Both this target and the 10-bit 4:4:4 ones below expect 10-bit input, so a deeper source
      // is reduced in place, for example by -2 from 12 bits.
      if (b != 10) Shift(source, 3, 10, ibpfRGB101010Packed);
      return PackToBGR101010Packed_V2(source, out, m_regionWidth, m_regionHeight, kReverse, 3);
    case ibpfYUV444_10Packed:
    case ibpfYUV444_UYV_10Packed:
      if (b != 10) Shift(source, 3, 10, ibpfRGB101010Packed);
      return ColorSpaceConversionPacked(source, out, 3, 3, &RGBToYUV444Pixel, f == ibpfYUV444_UYV_10Packed);
    case ibpfYUV444Planar:
    case ibpfMono32:
      RaiseConversionError(routine, __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
    default:
      break;
  }
  {
    // From here on the colours have 8 bits. The 10-bit 4:2:2 targets below are widened from this
    // copy, so their two extra bits carry no additional detail from the source.
    ScratchScope s1(driver, Scratch(0), ibpfRGB888Packed, w, h);
    Narrow(source, *s1, 3);
    switch (f) {
      case ibpfRGBx888Packed:
        return RGB888PackedToRGBx888Packed(*s1, out);
      case ibpfRGBx888Planar:
      case ibpfRGB888Planar:
        return RGB888PackedToRGBx888Planar(*s1, out);
      case ibpfYUV422Packed:
      case ibpfYUV422_UYVYPacked:
        RGB888PackedToYUV422Packed(*s1, out);
        break;
      case ibpfYUV422Planar:
        return RGB888PackedToYUV422Planar(*s1, out);
      case ibpfYUV444Packed:
      case ibpfYUV444_UYVPacked:
        // The last table decides where Y, U and V are written, so the U-first target needs no flip
        // afterwards.
        return CheckStatus(routine,
                           ipp::RGBToYUV_8u_C3R(Data(*s1), Pitch(*s1), Data(out), Pitch(out),
                                                {m_regionWidth, m_regionHeight}, kReverse,
                                                f == ibpfYUV444_UYVPacked ? kUYV : kKeep),
                           "ippiRGBToYUV_8u_C3R");
      case ibpfYUV422_10Packed:
      case ibpfYUV422_UYVY_10Packed:
      case ibpfYUV411_UYYVYY_Packed: {
        // The second scratch layout holds the 4:2:2 image, unless it already holds this source,
        // whose samples are no longer needed then; the request's source itself is never overwritten.
        const bool reuse = &source == &Scratch(1);
        // Stays empty in the reuse case, so the scope that owns the slot remains with the caller.
        // Otherwise it holds the slot until this case ends.
        std::unique_ptr<ScratchScope> s2;
        if (reuse)
          source.Allocate(ibpfYUV422Packed, w, h);
        else
          s2 = std::make_unique<ScratchScope>(driver, Scratch(1), ibpfYUV422Packed, w, h);
        CImageLayout2D& yuv = Scratch(1);
        RGB888PackedToYUV422Packed(*s1, yuv);
        // Must come before the flip below, because the flag states that the samples are Y-first.
        if (f == ibpfYUV411_UYYVYY_Packed) return YUV422PackedToYUV411_UYYVYY_Packed(yuv, out, true);
        // Reordering while the samples are still 8-bit keeps the flip in the scratch layout; Widen
        // preserves the order it finds.
        if (f == ibpfYUV422_UYVY_10Packed) YUV422PackedFormatFlip(yuv, false);
        return Widen(yuv, 2);
      }
      default:
        RaiseConversionError(routine, __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
    }
  }
  // Reached only through the break of the 8-bit 4:2:2 cases, whose conversion writes Y-first
  // pairs.
  if (f == ibpfYUV422_UYVYPacked) YUV422PackedFormatFlip(out, false);
}

// Expands the shared chroma of 4:1:1 step by step: straight to YUV targets, and through 4:2:2 for
// the RGB ones. The source has 8-bit samples, so deeper targets are produced in 8 bits first and
// widened at the end.
void CFltFormatConvert::HandleYUV411_UYYVYYPackedConversions(DriverServices* driver, CImageLayout2D& source) {
  const std::string routine = Name("HandleYUV411_UYYVYYPackedConversions");
  const int f = m_outputFormat;
  CImageLayout2D& out = Out();
  const int w = source.GetWidth(), h = source.GetHeight();
  static const int yuv[3] = {0, 1, 2};
  if (f == source.GetPixelFormat()) return;
  if (f == ibpfMono8) return YUV411_UYYVYY_PackedToMono(source, out);
  if (IsDeepMono(f)) {
    ScratchScope s1(driver, Scratch(0), ibpfMono8, w, h);
    YUV411_UYYVYY_PackedToMono(source, *s1);
    return Widen(*s1, 1);
  }
  if (IsPacked12(f))
    return ConvertViaMono8ToMono12Packed(driver, source, &CFltFormatConvert::YUV411_UYYVYY_PackedToMono,
                                         PackFor(f));
  switch (f) {
    case ibpfYUV422Packed:
      return YUV411PackedToYUV422Packed(source, out, false, true);
    case ibpfYUV422_UYVYPacked:
      return YUV411PackedToYUV422Packed(source, out, false, false);
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed: {
      const bool yFirst = f == ibpfYUV422_10Packed;
      // The scratch is written in the order of the target, so Widen can copy it sample by sample
      // and no flip is needed afterwards.
      ScratchScope s1(driver, Scratch(0), yFirst ? ibpfYUV422Packed : ibpfYUV422_UYVYPacked, w, h);
      YUV411PackedToYUV422Packed(source, *s1, false, yFirst);
      return Widen(*s1, 2);
    }
    case ibpfYUV422Planar:
      return YUV411_UYYVYY_PackedToYUV422Planar(source, out);
    case ibpfYUV444_UYVPacked:
      return YUV411PackedToYUV444Packed(source, out, false, kUYV);
    case ibpfYUV444Packed:
      return YUV411PackedToYUV444Packed(source, out, false, yuv);
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444_10Packed: {
      // The scratch carries the U-first label for both targets. Only its three 8-bit samples per
      // pixel matter here; the real order comes from the table passed in the next call.
      ScratchScope s1(driver, Scratch(0), ibpfYUV444_UYVPacked, w, h);
      YUV411PackedToYUV444Packed(source, *s1, false, f == ibpfYUV444_10Packed ? yuv : kUYV);
      return Widen(*s1, 3);
    }
    case ibpfYUV444Planar:
    case ibpfMono32:
      RaiseConversionError(routine, __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
    default:
      break;
  }
  // RGB targets take the route 4:1:1 to 4:2:2 to RGB888Packed. The two 8-bit packed RGB targets
  // leave after the first scratch, while the others need the second one as input for the last
  // step.
  ScratchScope s1(driver, Scratch(0), ibpfYUV422Packed, w, h);
  YUV411PackedToYUV422Packed(source, *s1, false, true);
  if (f == ibpfRGB888Packed) return YUV422PackedToRGB888Packed(*s1, out);
  if (f == ibpfBGR888Packed) return YUV422PackedToBGR888Packed(*s1, out);
  ScratchScope s2(driver, Scratch(1), ibpfRGB888Packed, w, h);
  YUV422PackedToRGB888Packed(*s1, *s2);
  // The original format is passed along for the error text, because the layout handed over is
  // labelled as the intermediate.
  FinishFromRGB888Packed(*s2, routine, source.GetPixelFormat());
}

// The last step of the YUV 4:2:2 paths: from the RGB888Packed intermediate to the output format.
void CFltFormatConvert::FinishFromRGB888Packed(CImageLayout2D& rgb, const std::string& routine, int sourceFormat) {
  const int f = m_outputFormat;
  CImageLayout2D& out = Out();
  switch (f) {
    case ibpfRGBx888Packed:
      return RGB888PackedToRGBx888Packed(rgb, out);
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
      return RGB888PackedToRGBx888Planar(rgb, out);
    case ibpfBGR101010Packed_V2:
      return PackToBGR101010Packed_V2_FromRGB888(rgb, out, rgb.GetWidth(), rgb.GetHeight(), kReverse, 3);
    default:
      // Turns 8-bit colours into 10 to 16 bits by widening three samples per pixel, so a 14-bit
      // target gets a difference of 6.
      if (IsRGB16(f)) return Widen(rgb, 3);
      RaiseConversionError(routine, __LINE__, sourceFormat, out.GetPixelFormat());
  }
}

// Serves Y-first and U-first sources, with yFirst read from the source label on entry. The mono
// and planar steps take no order argument; for those targets ConvertYUV422UFirst flips a U-first
// source before it calls here.
void CFltFormatConvert::HandleYUV422PackedConversions(DriverServices* driver, CImageLayout2D& source) {
  const std::string routine = Name("HandleYUV422PackedConversions");
  const int f = m_outputFormat;
  CImageLayout2D& out = Out();
  const int w = source.GetWidth(), h = source.GetHeight();
  const bool yFirst = source.GetPixelFormat() == ibpfYUV422Packed;
  static const int yuv[3] = {0, 1, 2};
  if (f == ibpfMono8) return YUV422PackedToMono(source, out);
  if (IsDeepMono(f)) {
    ScratchScope s1(driver, Scratch(0), ibpfMono8, w, h);
    YUV422PackedToMono(source, *s1);
    return Widen(*s1, 1);
  }
  if (IsPacked12(f))
    return ConvertViaMono8ToMono12Packed(driver, source, &CFltFormatConvert::YUV422PackedToMono, PackFor(f));
  switch (f) {
    case ibpfYUV422Packed:
    case ibpfYUV422_UYVYPacked:
      // In-place pair, so the source is flipped and no output is written.
      if (source.GetPixelFormat() != f) YUV422PackedFormatFlip(source, false);
      return;
    case ibpfYUV422_10Packed:
      // Widens in source order, then flips the output if the orders differ: U Y V Y becomes Y U Y
      // V. Working on the output leaves the source as it was.
      Widen(source, 2);
      if (!yFirst) YUV422PackedFormatFlip(out, false);
      return;
    case ibpfYUV422_UYVY_10Packed:
      Widen(source, 2);
      if (yFirst) YUV422PackedFormatFlip(out, false);
      return;
    case ibpfYUV422Planar:
      return YUV422PackedToYUV422Planar(source, out);
    case ibpfRGB888Packed:
      return YUV422PackedToRGB888Packed(source, out);
    case ibpfBGR888Packed:
      return YUV422PackedToBGR888Packed(source, out);
    case ibpfYUV444_UYVPacked:
      return YUV422PackedToYUV444Packed(source, out, yFirst, kUYV);
    case ibpfYUV444Packed:
      return YUV422PackedToYUV444Packed(source, out, yFirst, yuv);
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444_10Packed: {
      // The label is the same for both orders, since Widen sees only samples. The table in the
      // next call sets the order that the output keeps.
      ScratchScope s1(driver, Scratch(0), ibpfYUV444_UYVPacked, w, h);
      YUV422PackedToYUV444Packed(source, *s1, yFirst, f == ibpfYUV444_10Packed ? yuv : kUYV);
      return Widen(*s1, 3);
    }
    case ibpfYUV411_UYYVYY_Packed:
      return YUV422PackedToYUV411_UYYVYY_Packed(source, out, yFirst);
    case ibpfYUV444Planar:
    case ibpfMono32:
      RaiseConversionError(routine, __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
    default:
      break;
  }
  // Only RGB-type targets get this far, and unsupported ones are rejected by the last step.
  ScratchScope s1(driver, Scratch(0), ibpfRGB888Packed, w, h);
  YUV422PackedToRGB888Packed(source, *s1);
  FinishFromRGB888Packed(*s1, routine, source.GetPixelFormat());
}

// Keeps 10 bits for mono, RGB and YUV targets deeper than 8 bits and narrows to 8 only for the
// rest. Packed YUV targets may arrive with a U-first source, which is why yFirst is passed on; for
// the others ConvertYUV422_10UFirst has already flipped the source.
void CFltFormatConvert::HandleYUV422_10PackedConversions(DriverServices* driver, CImageLayout2D& source) {
  const std::string routine = Name("HandleYUV422_10PackedConversions");
  const int f = m_outputFormat;
  CImageLayout2D& out = Out();
  const int w = source.GetWidth(), h = source.GetHeight();
  const bool yFirst = source.GetPixelFormat() == ibpfYUV422_10Packed;
  static const int yuv[3] = {0, 1, 2};
  if (IsDeepMono(f)) {
    YUV422PackedToMono(source, out);
    // The extracted luma has 10 bits, so Mono12 needs +2, Mono14 +4 and Mono16 +6, while Mono10 is
    // finished.
    if (Bits(f) != 10) Mono16ToMono16(out, out.GetWidth(), out.GetHeight(), Bits(f) - 10, f);
    return;
  }
  if (IsPacked12(f)) return YUV422_10PackedToMono12Packed(driver, source, PackFor(f));
  switch (f) {
    case ibpfYUV422Packed:
      // Narrows first and flips the 8-bit output afterwards, so a failure in between leaves the
      // source unchanged.
      Narrow(source, out, 2);
      if (!yFirst) YUV422PackedFormatFlip(out, false);
      return;
    case ibpfYUV422_UYVYPacked:
      Narrow(source, out, 2);
      if (yFirst) YUV422PackedFormatFlip(out, false);
      return;
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
      // In-place pair: the result is the flipped source.
      if (source.GetPixelFormat() != f) YUV422PackedFormatFlip(source, false);
      return;
    case ibpfYUV444_UYV_10Packed:
      return YUV422PackedToYUV444Packed16(source, out, yFirst, kUYV);
    case ibpfYUV444_10Packed:
      return YUV422PackedToYUV444Packed16(source, out, yFirst, yuv);
    case ibpfBGR101010Packed_V2: {
      // Decodes to 10-bit RGB first, because the packing routine takes three separate samples per
      // pixel and joins them.
      ScratchScope s1(driver, Scratch(0), ibpfRGB101010Packed, w, h);
      YUV422PackedToRGBPacked(source, *s1, true);
      return PackToBGR101010Packed_V2(*s1, out, (*s1).GetWidth(), (*s1).GetHeight(), kReverse, 3);
    }
    case ibpfYUV444Planar:
    case ibpfMono32:
      RaiseConversionError(routine, __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
    default:
      break;
  }
  if (IsRGB16(f)) {
    YUV422PackedToRGBPacked(source, out, true);
    // The decoding delivers 10-bit channels; the output is then shifted as 3 * width samples per
    // row, for example by +6 for the 16-bit target.
    if (Bits(f) != 10) Mono16ToMono16(out, 3 * out.GetWidth(), out.GetHeight(), Bits(f) - 10, f);
    return;
  }
  // The scratch is labelled Y-first, but Narrow keeps the order of the source. The packed YUV
  // cases below therefore pass yFirst, taken from the source, and do not rely on the scratch
  // label.
  ScratchScope s1(driver, Scratch(0), ibpfYUV422Packed, w, h);
  Narrow(source, *s1, 2);
  switch (f) {
    case ibpfMono8:
      return YUV422PackedToMono(*s1, out);
    case ibpfYUV422Planar:
      return YUV422PackedToYUV422Planar(*s1, out);
    case ibpfRGB888Packed:
      return YUV422PackedToRGB888Packed(*s1, out);
    case ibpfBGR888Packed:
      return YUV422PackedToBGR888Packed(*s1, out);
    case ibpfYUV444_UYVPacked:
      return YUV422PackedToYUV444Packed(*s1, out, yFirst, kUYV);
    case ibpfYUV444Packed:
      return YUV422PackedToYUV444Packed(*s1, out, yFirst, yuv);
    case ibpfYUV411_UYYVYY_Packed:
      return YUV422PackedToYUV411_UYYVYY_Packed(*s1, out, yFirst);
    default:
      break;
  }
  // The 8-bit targets with four channels or separate planes need an RGB copy in the second
  // scratch, while the first still holds the narrowed YUV samples being read.
  ScratchScope s2(driver, Scratch(1), ibpfRGB888Packed, w, h);
  YUV422PackedToRGB888Packed(*s1, *s2);
  if (f == ibpfRGBx888Packed) return RGB888PackedToRGBx888Packed(*s2, out);
  if (f == ibpfRGBx888Planar || f == ibpfRGB888Planar) return RGB888PackedToRGBx888Planar(*s2, out);
  RaiseConversionError(routine, __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
}

// The order table gives the positions of Y, U and V in the source, so order[0] is the index of
// luma: 0 for Y-first and 1 for U-first. This lets one routine read both layouts, and it must
// match the source label, which some branches test instead.
void CFltFormatConvert::HandleYUV444PackedConversions(DriverServices* driver, CImageLayout2D& source,
                                                      const int order[3]) {
  const std::string routine = Name("HandleYUV444PackedConversions");
  const int f = m_outputFormat;
  CImageLayout2D& out = Out();
  const int w = source.GetWidth(), h = source.GetHeight();
  const int sf = source.GetPixelFormat();
  const ipp::Size roi{m_regionWidth, m_regionHeight};
  // Reads the source in its own channel order and writes RGB (kKeep) or BGR (kReverse) pixels.
  auto yuvToRGB = [&](CImageLayout2D& to, const int* rgbOrder) {
    CheckStatus(routine,
                ipp::YUVToRGB_8u_C3R(Data(source), Pitch(source), Data(to), Pitch(to), roi, order, rgbOrder),
                "ippiYUVToRGB_8u_C3R");
  };
  if (f == ibpfMono8) return YUV444PackedToMono(source, out, order[0]);
  if (IsDeepMono(f)) {
    ScratchScope s1(driver, Scratch(0), ibpfMono8, w, h);
    YUV444PackedToMono(source, *s1, order[0]);
    return Widen(*s1, 1);
  }
  if (IsPacked12(f)) return YUV444PackedToMono12Packed(driver, source, order, PackFor(f));
  switch (f) {
    case ibpfRGBx888Packed:
      // Reads 3 and writes 4 samples per pixel. The cast selects the 8-bit version of the
      // overloaded pixel function.
      return ColorSpaceConversionPacked(source, out, order, kReverse, 3, 4,
                                        static_cast<Kernel8>(&YUV444ToRGBPixel));
    case ibpfRGB888Packed:
      // RGB888Packed takes kReverse and BGR888Packed takes kKeep. The names alone suggest the
      // opposite, so keep the two tables paired with their formats as they are.
      return yuvToRGB(out, kReverse);
    case ibpfBGR888Packed:
      return yuvToRGB(out, kKeep);
    case ibpfYUV422Packed:
      return YUV444PackedToYUV422Packed(source, out, order, kYFirst422);
    case ibpfYUV422_UYVYPacked:
      return YUV444PackedToYUV422Packed(source, out, order, kUFirst422);
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
    case ibpfYUV422Planar: {
      ScratchScope s1(driver, Scratch(0), ibpfYUV422Packed, w, h);
      // Only the U-first 10-bit target gets U-first pairs. The planar split needs Y-first input,
      // and Widen keeps whichever order was written.
      YUV444PackedToYUV422Packed(source, *s1, order, f == ibpfYUV422_UYVY_10Packed ? kUFirst422 : kYFirst422);
      if (f == ibpfYUV422Planar) return YUV422PackedToYUV422Planar(*s1, out);
      return Widen(*s1, 2);
    }
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444Packed:
      // In-place pair: exchanging the first two channels turns Y U V into U Y V and back.
      if (sf != f) SwapInPlace(routine, source, kUYV);
      return;
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444_10Packed:
      // Swaps when exactly one side is U-first. From YUV444Packed to the U-first 10-bit target the
      // test is true != false, so a swap is needed; with equal orders it is skipped. SwapInPlace
      // records an undo, since Widen can still fail.
      if ((f == ibpfYUV444_UYV_10Packed) != (sf == ibpfYUV444_UYVPacked)) SwapInPlace(routine, source, kUYV);
      return Widen(source, 3);
    case ibpfYUV411_UYYVYY_Packed:
      return YUV444PackedToYUV411_UYYVYY_Packed(source, out, sf == ibpfYUV444Packed);
    case ibpfYUV444Planar:
    case ibpfMono32:
      RaiseConversionError(routine, __LINE__, sf, out.GetPixelFormat());
    default:
      break;
  }
  // Shared start for the planar, deep RGB and packed 10-bit RGB targets, which are built from
  // 8-bit RGB.
  ScratchScope s1(driver, Scratch(0), ibpfRGB888Packed, w, h);
  yuvToRGB(*s1, kReverse);
  if (f == ibpfRGBx888Planar || f == ibpfRGB888Planar) return RGB888PackedToRGBx888Planar(*s1, out);
  if (IsRGB16(f)) return Widen(*s1, 3);
  if (f == ibpfBGR101010Packed_V2) return PackToBGR101010Packed_V2_FromRGB888(*s1, out, w, h, kReverse, 3);
  RaiseConversionError(routine, __LINE__, sf, out.GetPixelFormat());
}

// Decodes deep targets directly from the 10-bit samples and narrows to 8 bits only for 8-bit ones.
// As in the 8-bit handler, the order table tells where Y, U and V lie in the source.
void CFltFormatConvert::HandleYUV444_10PackedConversions(DriverServices* driver, CImageLayout2D& source,
                                                         const int order[3]) {
  const std::string routine = Name("HandleYUV444_10PackedConversions");
  const int f = m_outputFormat;
  CImageLayout2D& out = Out();
  const int w = source.GetWidth(), h = source.GetHeight();
  const int sf = source.GetPixelFormat();
  const auto kernel8 = static_cast<Kernel8>(&YUV444ToRGBPixel);
  const auto kernel16 = static_cast<Kernel16>(&YUV444ToRGBPixel);
  // Copies the source to another layout with the first two channels exchanged. The source stays
  // unchanged, so no undo has to be recorded.
  auto swap16 = [&](CImageLayout2D& to) {
    CheckStatus(routine,
                ipp::SwapChannels_16u_C3R(reinterpret_cast<const std::uint16_t*>(Data(source)), Pitch(source),
                                          reinterpret_cast<std::uint16_t*>(Data(to)), Pitch(to),
                                          {m_regionWidth, m_regionHeight}, kUYV),
                "ippiSwapChannels_16u_C3R");
  };
  if (IsDeepMono(f)) {
    YUV444PackedToMono(source, out, order[0]);
    if (Bits(f) != 10) Mono16ToMono16(out, out.GetWidth(), out.GetHeight(), Bits(f) - 10, f);
    return;
  }
  if (IsPacked12(f)) return YUV444_10PackedToMono12Packed(driver, source, order, PackFor(f));
  if (IsRGB16(f) || f == ibpfBGR101010Packed_V2) {
    if (IsRGB16(f)) {
      ColorSpaceConversionPacked(source, out, order, kReverse, 3, 3, kernel16);
      // Channels come out with 10 bits, so deeper RGB targets are shifted afterwards within the
      // output, counting three samples per pixel.
      if (Bits(f) != 10) Mono16ToMono16(out, 3 * out.GetWidth(), out.GetHeight(), Bits(f) - 10, f);
      return;
    }
    ScratchScope s1(driver, Scratch(0), ibpfRGB101010Packed, w, h);
    ColorSpaceConversionPacked(source, *s1, order, kReverse, 3, 3, kernel16);
    return PackToBGR101010Packed_V2(*s1, out, (*s1).GetWidth(), (*s1).GetHeight(), kReverse, 3);
  }
  switch (f) {
    case ibpfYUV422_10Packed:
      return YUV444PackedToYUV422Packed(source, out, order, kYFirst422);
    case ibpfYUV422_UYVY_10Packed:
      return YUV444PackedToYUV422Packed(source, out, order, kUFirst422);
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444Packed:
      // True when exactly one side is U-first. The swap goes into a 16-bit scratch before
      // narrowing; its 10-bit label matters, because Narrow derives the 2 bits to drop from it.
      if ((f == ibpfYUV444_UYVPacked) != (sf == ibpfYUV444_UYV_10Packed)) {
        ScratchScope s1(driver, Scratch(0), ibpfYUV444_10Packed, w, h);
        swap16(*s1);
        return Narrow(*s1, out, 3);
      }
      return Narrow(source, out, 3);
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444_10Packed:
      // This pair is not among the in-place ones, so the swapped pixels go to Out(). The swap is
      // unconditional and relies on source and target format being different, which DoExecute
      // ensures by returning early for equal formats.
      return swap16(out);
    case ibpfYUV444Planar:
    case ibpfMono32:
      RaiseConversionError(routine, __LINE__, sf, out.GetPixelFormat());
    default:
      break;
  }
  // The label says Y-first, but the narrowed samples keep the order of the source. That is why the
  // steps below go on using the order table.
  ScratchScope s1(driver, Scratch(0), ibpfYUV444Packed, w, h);
  Narrow(source, *s1, 3);
  switch (f) {
    case ibpfMono8:
      return YUV444PackedToMono(*s1, out, order[0]);
    case ibpfRGBx888Packed:
      return ColorSpaceConversionPacked(*s1, out, order, kReverse, 3, 4, kernel8);
    case ibpfRGB888Packed:
      return ColorSpaceConversionPacked(*s1, out, order, kReverse, 3, 3, kernel8);
    case ibpfBGR888Packed:
      return ColorSpaceConversionPacked(*s1, out, order, kKeep, 3, 3, kernel8);
    case ibpfYUV422Packed:
      return YUV444PackedToYUV422Packed(*s1, out, order, kYFirst422);
    case ibpfYUV422_UYVYPacked:
      return YUV444PackedToYUV422Packed(*s1, out, order, kUFirst422);
    case ibpfYUV411_UYYVYY_Packed:
      // Asks the format of the source, not of the scratch, whose label would report Y-first in
      // both cases.
      return YUV444PackedToYUV411_UYYVYY_Packed(*s1, out, sf == ibpfYUV444_10Packed);
    default:
      break;
  }
  if (f == ibpfRGBx888Planar || f == ibpfRGB888Planar) {
    // Splitting into planes starts from packed RGB, so the decoded pixels need the second scratch
    // while the first is being read.
    ScratchScope s2(driver, Scratch(1), ibpfRGB888Packed, w, h);
    ColorSpaceConversionPacked(*s1, *s2, order, kReverse, 3, 3, kernel8);
    return RGB888PackedToRGBx888Planar(*s2, out);
  }
  if (f == ibpfYUV422Planar) {
    ScratchScope s2(driver, Scratch(1), ibpfYUV422Packed, w, h);
    // Written Y-first whatever the source order was, as the planar split takes no order argument.
    YUV444PackedToYUV422Packed(*s1, *s2, order, kYFirst422);
    return YUV422PackedToYUV422Planar(*s2, out);
  }
  RaiseConversionError(routine, __LINE__, sf, out.GetPixelFormat());
}

}  // namespace zo
