// Channel split filter: channels as planes below or beside each other, or one channel alone.
#include "filters/flt_channel_split.h"

#include <algorithm>
#include <cstring>

#include "driver_framework/pixel_format.h"
#include "filters/strided_copy.h"
#include "filter_support.h"
#include "platform/ipp/copy.h"
#include "support/exceptions.h"
#include "support/string_utils.h"

namespace zo {
namespace {

namespace ipp = platform::ipp;
using filter_support::CheckStatus;
using filter_support::DataPointer;

// These names are passed to the data and status checks, so a failure reports the operation it
// happened in.
constexpr const char* kSplit = "zo::CFltChannelSplit::DoExecuteChannelSplit";
constexpr const char* kExtract = "zo::CFltChannelSplit::DoExecuteExtractSingle";
constexpr const char* kInvalidMode = "Invalid channel split mode for this code branch(internal error)";

// The two packed 12-bit layouts count as mono too. Code that steps through samples by whole bytes
// must therefore sort them out first, as CopyMonoImage and Process_Bayer_DataChannel do.
bool IsMonoFormat(int f) {
  return f == ibpfMono8 || f == ibpfMono10 || f == ibpfMono12 || f == ibpfMono14 || f == ibpfMono16 ||
         f == ibpfMono12Packed_V1 || f == ibpfMono12Packed_V2;
}

bool IsPacked12(int f) { return f == ibpfMono12Packed_V1 || f == ibpfMono12Packed_V2; }

// The parity attribute alone tells a mosaic from a plain grey image, as both carry a mono pixel
// format. DoExecute removes it from the output because a single plane has no mosaic pattern left.
bool IsBayer(const CImageLayout2D& layout) {
  return IsMonoFormat(layout.GetPixelFormat()) && layout.HasAttribute(kLayoutAttrBayerParity);
}

bool IsYUV422Packed(int f) {
  return f == ibpfYUV422Packed || f == ibpfYUV422_UYVYPacked || f == ibpfYUV422_10Packed ||
         f == ibpfYUV422_UYVY_10Packed;
}

// Position p of the planes receives element order[p] of each three-element pixel.
const int* OrderOf(int f) {
  // For a U-Y-V pixel, {1, 0, 2} puts element 1 (Y) in the first plane, element 0 (U) in the
  // second and element 2 (V) in the third. The arrays are static, so the returned pointer stays
  // valid.
  static const int kReversed[3] = {2, 1, 0}, kStraight[3] = {0, 1, 2}, kUYV[3] = {1, 0, 2};
  switch (f) {
    case ibpfRGB888Packed: case ibpfRGB101010Packed: case ibpfRGB121212Packed: case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
      return kReversed;
    case ibpfBGR888Packed: case ibpfYUV444Packed: case ibpfYUV444_10Packed: return kStraight;
    case ibpfYUV444_UYVPacked: case ibpfYUV444_UYV_10Packed: return kUYV;
    // A null result doubles as the test for "not a three-element packed format" in both dispatch
    // chains.
    default: return nullptr;
  }
}

// Tested before OrderOf in the dispatch chains. A format that has an order but is not listed here
// is handled as 16-bit samples.
bool Is3Channel8(int f) {
  return f == ibpfRGB888Packed || f == ibpfBGR888Packed || f == ibpfYUV444Packed || f == ibpfYUV444_UYVPacked;
}

// Element offsets of Y, U and V in a 4:2:2 macro-pixel (in samples of the format).
void YUV422Offsets(int f, int& y, int& u, int& v) {
  // Y-first formats give y=0, u=1, v=3 and U-first formats give y=1, u=0, v=2. Luma then repeats
  // every 2 samples and each chroma component every 4.
  const bool uFirst = f == ibpfYUV422_UYVYPacked || f == ibpfYUV422_UYVY_10Packed;
  y = uFirst ? 1 : 0;
  u = uFirst ? 0 : 1;
  v = uFirst ? 2 : 3;
}

// Takes every second sample of a line. The signature matches the copy function that CopyChannel
// expects, so Bayer planes go through the same path as ordinary channels.
ipp::Status Gather2_8u(const std::uint8_t* s, int sp, std::uint8_t* d, int dp, ipp::Size r) {
  return StridedGather_8u(s, sp, d, dp, r.width, r.height, 2);
}
ipp::Status Gather2_16u(const std::uint16_t* s, int sp, std::uint16_t* d, int dp, ipp::Size r) {
  return StridedGather_16u(s, sp, d, dp, r.width, r.height, 2);
}

// Two samples share three bytes, so n / 2 picks the group and the parity of n picks the half. With
// bytes 34 A2 7F (hex) the even sample is 0x234 and the odd one 0x7FA. The index counts samples
// from p, without regard to line pitch.
int ReadV1(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t* b = p + 3 * (n / 2);
  return n % 2 == 0 ? b[0] + ((b[1] & 0x0F) << 8) : (b[1] >> 4) + (b[2] << 4);
}
// Differs from ReadV1 only in the even sample, whose first byte holds the upper eight bits: bytes
// 34 A2 7F (hex) give 0x342, then 0x7FA.
int ReadV2(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t* b = p + 3 * (n / 2);
  return n % 2 == 0 ? (b[0] << 4) + (b[1] & 0x0F) : (b[2] << 4) + (b[1] >> 4);
}
// Both packed layouts store the odd sample alike, hence one writer. The low nibble of the middle
// byte belongs to the even neighbour and is kept, which makes this a read-modify-write: two
// threads must not write the two samples of one group at the same time.
void WriteOdd(std::uint8_t* b, int v) {
  b[1] = static_cast<std::uint8_t>((b[1] & 0x0F) | ((v & 0x0F) << 4));
  b[2] = static_cast<std::uint8_t>(v >> 4);
}
void WriteV1(std::uint8_t* p, std::size_t n, int v) {
  std::uint8_t* b = p + 3 * (n / 2);
  if (n % 2) return WriteOdd(b, v);
  b[0] = static_cast<std::uint8_t>(v);
  // The upper nibble belongs to the odd sample of the group and is preserved, so the two samples
  // can be written in either order.
  b[1] = static_cast<std::uint8_t>((b[1] & 0xF0) | ((v >> 8) & 0x0F));
}
void WriteV2(std::uint8_t* p, std::size_t n, int v) {
  std::uint8_t* b = p + 3 * (n / 2);
  if (n % 2) return WriteOdd(b, v);
  // The first byte takes the upper eight bits and the middle byte the lower four: 0x342 is stored
  // as 0x34 and a low nibble of 2.
  b[0] = static_cast<std::uint8_t>(v >> 4);
  b[1] = static_cast<std::uint8_t>((b[1] & 0xF0) | (v & 0x0F));
}

[[noreturn]] void RaiseInvalidFormat(const CImageLayout2D& input, const std::string& filter) {
  throw EInvalidInputFormat(FormatString("Invalid input format(%s) reached filter %s",
                                         CImageLayout2D::GetPixelFormatAsString(input.GetPixelFormat()),
                                         filter.c_str()));
}

std::ptrdiff_t LineOffset(int pitch, int y) { return static_cast<std::ptrdiff_t>(pitch) * y; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CFltPixelProcessingBase

CFltPixelProcessingBase::~CFltPixelProcessingBase() = default;

int CFltPixelProcessingBase::GetChannelPixelFormat(int format) {
  // Single-channel formats keep their exact layout, so packed 12-bit input produces packed 12-bit
  // output. Multi-channel formats map to the unpacked mono format of their bit depth, with 8 bits
  // as the fallback.
  if (CImageLayout2D::GetChannelCount(format) == 1) return format;
  switch (CImageLayout2D::GetChannelBitDepth(format)) {
    case 10: return ibpfMono10;
    case 12: return ibpfMono12;
    case 14: return ibpfMono14;
    case 16: return ibpfMono16;
    default: return ibpfMono8;
  }
}

// ---------------------------------------------------------------------------------------------
// CFltChannelSplit: set-up

CFltChannelSplit::CFltChannelSplit() : CFltPixelProcessingBase("ChannelSplit") {
  // Each format registered here has a branch in both DoExecuteChannelSplit and
  // DoExecuteExtractSingle. A new entry needs one in each, and OutputSize must give it a fitting
  // size.
  for (int f : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono12Packed_V1, ibpfMono12Packed_V2, ibpfMono14,
                ibpfMono16, ibpfBGR888Packed, ibpfBGR101010Packed_V2, ibpfRGBx888Packed, ibpfRGB888Packed,
                ibpfRGB101010Packed, ibpfRGB121212Packed, ibpfRGB141414Packed, ibpfRGB161616Packed,
                ibpfRGB888Planar, ibpfRGBx888Planar, ibpfYUV411_UYYVYY_Packed, ibpfYUV422Packed,
                ibpfYUV422_10Packed, ibpfYUV422_UYVYPacked, ibpfYUV422_UYVY_10Packed, ibpfYUV444_UYVPacked,
                ibpfYUV444_UYV_10Packed, ibpfYUV444Packed, ibpfYUV444_10Packed, ibpfYUV422Planar})
    RegisterInputFormat(f);
}

CFltChannelSplit::~CFltChannelSplit() = default;

// Planar RGB in vertical mode is the one case done in place, by describing the input buffer anew.
// This must agree with the early return in DoExecuteChannelSplit, as the other branches write to
// the installed output layout.
bool CFltChannelSplit::NeedsOutputBuffer(int format) const {
  return !((format == ibpfRGB888Planar || format == ibpfRGBx888Planar) && m_mode == csmVertical);
}

bool CFltChannelSplit::RequiresOutputBuffer() const { return IsEnabled() && NeedsOutputBuffer(m_inputPixelFormat); }

// Gives the factor by which OutputSize grows the image, which is not always the number of planes.
// Bayer has four planes but yields 2, because each is halved in both directions. For 4:2:2 the two
// half-width chroma planes together fill the area of one luma plane, so the result is 2 as well.
int CFltChannelSplit::SplitChannelCount(const CImageLayout2D& input) {
  const int f = input.GetPixelFormat();
  if (IsMonoFormat(f)) return IsBayer(input) ? 2 : 1;
  if (f == ibpfRGBx888Packed) return 4;
  if (IsYUV422Packed(f) || f == ibpfYUV422Planar || f == ibpfYUV411_UYYVYY_Packed) return 2;
  return input.GetChannelCountOfLayout();
}

int CFltChannelSplit::EffectiveChannelIndex(const CImageLayout2D& input) const {
  const int f = input.GetPixelFormat();
  // RGBx and Bayer offer four choices whatever the layout's channel count says. Out-of-range
  // settings are clamped rather than rejected: on a Bayer image, index 7 selects plane 3 and index
  // -1 selects plane 0.
  const int highest = (f == ibpfRGBx888Packed || IsBayer(input)) ? 3 : input.GetChannelCountOfLayout() - 1;
  return std::clamp(m_channelIndex, 0, highest);
}

void CFltChannelSplit::OutputSize(const CImageLayout2D& input, int& width, int& height) const {
  const int f = input.GetPixelFormat();
  const int w = input.GetWidth(), h = input.GetHeight(), n = SplitChannelCount(input);
  // For Bayer n is 2, so a 640 x 480 mosaic becomes 320 x 960 in vertical mode, 1280 x 240 in
  // horizontal mode and 320 x 240 for a single plane. For plain mono n is 1 and the size does not
  // change.
  if (IsMonoFormat(f)) {
    width = m_mode == csmHorizontal ? w * n : w / n;
    height = m_mode == csmVertical ? h * n : h / n;
    return;
  }
  height = h;
  if (m_mode == csmVertical) {
    width = w;
    // Rounded up, so that the chroma planes of an odd line count fit.
    height = f == ibpfYUV411_UYYVYY_Packed ? (3 * h + 1) / 2 : n * h;
    return;
  }
  if (m_mode == csmHorizontal) {
    // Luma takes w bytes per line and the two chroma planes w / 4 each, so 640 pixels need 960.
    // The product is formed in unsigned arithmetic, where it cannot cause signed overflow.
    width = f == ibpfYUV411_UYYVYY_Packed ? static_cast<int>((3u * static_cast<unsigned>(w)) / 2u) : n * w;
    return;
  }
  const int c = EffectiveChannelIndex(input);
  width = w;
  // Index 0 is luma in these formats and keeps the full width; the chroma channels have one sample
  // per two pixels.
  if (f == ibpfYUV422Packed || f == ibpfYUV422Planar || f == ibpfYUV422_10Packed) width = c == 0 ? w : w / 2;
  // The index follows memory order in U-first formats, so luma is index 1 here. ExtractYUV422
  // relies on the same numbering.
  if (f == ibpfYUV422_UYVYPacked || f == ibpfYUV422_UYVY_10Packed) width = c == 1 ? w : w / 2;
  // A group is U Y Y V Y Y, so a trailing partial group may hold a U but no V. With w = 6 there
  // are two U samples and one V sample. The lower bound of 1 keeps very narrow images from getting
  // a width of zero.
  if (f == ibpfYUV411_UYYVYY_Packed) width = c == 0 ? w : (c == 1 ? (w + 3) / 4 : std::max(1, (w + 1) / 4));
}

// ---------------------------------------------------------------------------------------------
// CFltChannelSplit: execution

CImageLayout2D* CFltChannelSplit::DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) {
  // The range test relies on csmVertical being the lowest mode and csmExtractSingle the highest.
  // It runs before any buffer is touched.
  if (m_mode < csmVertical || m_mode > csmExtractSingle)
    RaiseProcessingError("zo::CFltChannelSplit::DoExecute", FormatString("Invalid channel split mode(%d)", m_mode));
  const int format = input->GetPixelFormat();
  // Must precede the buffer installation, which is passed m_outputFormat.
  SetOutputFormat(GetChannelPixelFormat(format));
  int width = 0, height = 0;
  OutputSize(*input, width, height);
  bool installed = false;
  bool toOutput = false;
  CImageLayout2D* result = input;
  try {
    if (NeedsOutputBuffer(format)) {
      // Set before the call, so that the handler below also cleans up when the installation itself
      // fails halfway. The pointer test there covers a failure before a layout exists.
      installed = true;
      filter_support::InstallOutputBuffer("zo::CFltChannelSplit::DoExecute", driver, request, m_pCurrentOutputLayout,
                                    m_outputFormat, width, height);
      // The planes are no longer a mosaic.
      m_pCurrentOutputLayout->SetAttributes(input->GetAttributes());
      m_pCurrentOutputLayout->RemoveAttribute(kLayoutAttrBayerParity);
    }
    // The return value tells where the result lies: true for the output layout, false when the
    // input layout itself is the result.
    toOutput = m_mode == csmExtractSingle ? DoExecuteExtractSingle(*input) : DoExecuteChannelSplit(*input);
    result = toOutput ? m_pCurrentOutputLayout : input;
    // Two lines are joined into one, so 640 x 480 becomes 1280 x 240 and the pixel count stays the
    // same for an even height. This is applied to whichever layout carries the result, and stays
    // inside the try block so that a failure still releases the output buffer.
    if (m_deinterlace) result->Allocate(result->GetPixelFormat(), result->GetWidth() * 2, result->GetHeight() / 2);
  } catch (...) {
    // Only the output is released on failure; the input keeps its buffer when the exception leaves
    // this method.
    if (installed && m_pCurrentOutputLayout) m_pCurrentOutputLayout->ReleaseBuffer();
    throw;
  }
  // The input is let go only after everything has succeeded. When toOutput is false it is the
  // returned layout and must keep its data.
  if (toOutput) input->ReleaseBuffer();
  return result;
}

// Arranges all planes in one image and returns true if they were written to the output layout.
// DoExecute must have installed that layout beforehand, except for planar RGB in vertical mode,
// which returns before the output is used.
bool CFltChannelSplit::DoExecuteChannelSplit(CImageLayout2D& input) {
  if (m_mode != csmVertical && m_mode != csmHorizontal) RaiseProcessingError(kSplit, kInvalidMode);
  const int f = input.GetPixelFormat();
  const int w = input.GetWidth(), h = input.GetHeight();
  if (f == ibpfRGB888Planar || f == ibpfRGBx888Planar) {
    if (m_mode == csmVertical) {
      // The planes already lie below each other.
      input.Allocate(ibpfMono8, w, 3 * h);
      return false;
    }
  }
  if (!IsMonoFormat(f) && !OrderOf(f) && f != ibpfRGBx888Packed && !IsYUV422Packed(f) && f != ibpfYUV422Planar &&
      f != ibpfRGB888Planar && f != ibpfRGBx888Planar && f != ibpfBGR101010Packed_V2 &&
      f != ibpfYUV411_UYYVYY_Packed) {
    // An unlisted format with a single channel has nothing to split, so the input is handed on
    // unchanged. With several channels it is an error.
    if (input.GetChannelCountOfLayout() == 1) return false;
    RaiseInvalidFormat(input, m_name);
  }
  CImageLayout2D& output = *m_pCurrentOutputLayout;
  const std::uint8_t* src = DataPointer(input);
  std::uint8_t* dst = DataPointer(output);
  filter_support::RequireData(kSplit, src);
  filter_support::RequireData(kSplit, dst);
  const int p = input.GetLinePitch(0), q = output.GetLinePitch(0);
  const bool vertical = m_mode == csmVertical;
  if (IsMonoFormat(f)) {
    if (IsBayer(input))
      Process_Bayer_Data(input, output);
    else
      CopyMonoImage(input, output);
  } else if (f == ibpfRGBx888Packed) {
    // The four planes follow the byte order of the pixel, and the fourth byte gets a plane of its
    // own. Beside each other they start at bytes 0, w, 2w and 3w of the same output lines, so one
    // pitch serves them all.
    std::uint8_t* planes[4];
    for (int k = 0; k < 4; ++k) planes[k] = dst + (vertical ? LineOffset(q, k * h) : k * w);
    CheckStatus(kSplit, ipp::Copy_8u_C4P4R(src, p, planes, q, {w, h}), "ippiCopy_8u_C4P4R");
  } else if (IsYUV422Packed(f)) {
    SplitYUV422(input, output);
  } else if (f == ibpfYUV422Planar) {
    // U and V share the area of one luma plane: V starts w / 2 bytes to the right of U in both
    // modes. For w = 640 in horizontal mode the planes start at 0, 640 and 960.
    const std::ptrdiff_t u = vertical ? LineOffset(q, h) : w;
    const std::ptrdiff_t v = vertical ? LineOffset(q, h) + w / 2 : w + w / 2;
    const std::ptrdiff_t at[3] = {0, u, v};
    for (int c = 0; c < 3; ++c)
      CheckStatus(kSplit,
                  ipp::Copy_8u_C1R(src + input.GetChannelOffset(c), input.GetLinePitch(c), dst + at[c], q,
                                   {c == 0 ? w : w / 2, h}),
                  "ippiCopy_8u_C1R");
  } else if (f == ibpfRGB888Planar || f == ibpfRGBx888Planar) {
    // The planes are placed in reverse, plane 2 leftmost and plane 0 rightmost. This is the same
    // reversal that OrderOf gives the packed RGB formats.
    for (int c = 2, column = 0; c >= 0; --c, column += w)
      CheckStatus(kSplit,
                  ipp::Copy_8u_C1R(src + input.GetChannelOffset(c), input.GetLinePitch(c), dst + column, q, {w, h}),
                  "ippiCopy_8u_C1R");
  } else if (Is3Channel8(f)) {
    Process_xu_C3_Data(src, w, h, p, dst, q, OrderOf(f), ipp::Copy_8u_C3P3R);
  } else if (OrderOf(f)) {
    // The 8-bit formats were taken by the branch above, so what still has an order here is stored
    // as 16-bit samples.
    Process_xu_C3_Data(reinterpret_cast<const std::uint16_t*>(src), w, h, p, reinterpret_cast<std::uint16_t*>(dst),
                       q, OrderOf(f), ipp::Copy_16u_C3P3R);
  } else if (f == ibpfBGR101010Packed_V2) {
    Process_BGR101010Packed_V2_Data(input, output);
  } else {
    // The format check at the top leaves only 4:1:1 for this branch. A format added there without
    // its own branch would end up here and be read wrongly.
    SplitYUV411(input, output);
  }
  return true;
}

void CFltChannelSplit::SplitYUV422(const CImageLayout2D& input, CImageLayout2D& output) {
  const int f = input.GetPixelFormat();
  const int w = input.GetWidth(), h = input.GetHeight();
  const int p = input.GetLinePitch(0), q = output.GetLinePitch(0);
  const bool sixteen = f == ibpfYUV422_10Packed || f == ibpfYUV422_UYVY_10Packed;
  // Bytes per sample. The offsets y, u and v count samples while uAt and vAt count bytes, which is
  // why the 16-bit path adds the former to s16 and the latter to the byte pointer dst.
  const int b = sixteen ? 2 : 1;
  int y = 0, u = 0, v = 0;
  YUV422Offsets(f, y, u, v);
  const std::uint8_t* src = DataPointer(input);
  std::uint8_t* dst = DataPointer(output);
  // With w = 640 in horizontal mode U and V start at bytes 640 and 960 for 8-bit data, and at 1280
  // and 1920 for 16-bit data.
  const std::ptrdiff_t uAt = m_mode == csmVertical ? LineOffset(q, h) : std::ptrdiff_t(b) * w;
  const std::ptrdiff_t vAt = uAt + std::ptrdiff_t(b) * (w / 2);
  const ipp::Size chroma{w / 2, h};
  if (!sixteen) {
    CheckStatus(kSplit, StridedGather_8u(src + y, p, dst, q, w, h, 2), "ippiCopy_8u_C2C1R");
    // Starting at sample u or v turns the wanted component into the first of each four-sample
    // pixel, the one this copy extracts. It yields one value per macro-pixel, hence the width of w
    // / 2.
    CheckStatus(kSplit, ipp::Copy_8u_C4C1R(src + u, p, dst + uAt, q, chroma), "ippiCopy_8u_C4C1R");
    CheckStatus(kSplit, ipp::Copy_8u_C4C1R(src + v, p, dst + vAt, q, chroma), "ippiCopy_8u_C4C1R");
    return;
  }
  const auto* s16 = reinterpret_cast<const std::uint16_t*>(src);
  CheckStatus(kSplit, StridedGather_16u(s16 + y, p, reinterpret_cast<std::uint16_t*>(dst), q, w, h, 2),
              "ippiCopy_16u_C2C1R");
  CheckStatus(kSplit, ipp::Copy_16u_C4C1R(s16 + u, p, reinterpret_cast<std::uint16_t*>(dst + uAt), q, chroma),
              "ippiCopy_16u_C4C1R");
  CheckStatus(kSplit, ipp::Copy_16u_C4C1R(s16 + v, p, reinterpret_cast<std::uint16_t*>(dst + vAt), q, chroma),
              "ippiCopy_16u_C4C1R");
}

void CFltChannelSplit::SplitYUV411(const CImageLayout2D& input, CImageLayout2D& output) {
  // Only complete groups of four pixels, six bytes each, are converted; up to three pixels at the
  // end of a line are left out.
  const int w = input.GetWidth(), h = input.GetHeight(), groups = w / 4;
  const int p = input.GetLinePitch(0), q = output.GetLinePitch(0);
  const std::uint8_t* src = DataPointer(input);
  std::uint8_t* dst = DataPointer(output);
  // Pixels of a trailing partial group have no place in the planes; they stay 0.
  std::memset(dst, 0, output.GetDataSize());
  const bool vertical = m_mode == csmVertical;
  // In vertical mode the chroma lines are packed tightly, four to an output line. With q = 640 a
  // chroma line takes 160 bytes, so U and V together fill h / 2 output lines, matching the height
  // from OutputSize. In horizontal mode they lie to the right of luma and use the full pitch.
  const int chromaPitch = vertical ? q / 4 : q;
  std::uint8_t* uPlane = vertical ? dst + LineOffset(q, h) : dst + w;
  std::uint8_t* vPlane = vertical ? uPlane + LineOffset(chromaPitch, h) : dst + w + w / 4;
  filter_support::ForEachLine(w, h, [&](int y) {
    const std::uint8_t* s = src + LineOffset(p, y);
    std::uint8_t* yl = dst + LineOffset(q, y);
    std::uint8_t* ul = uPlane + LineOffset(chromaPitch, y);
    std::uint8_t* vl = vPlane + LineOffset(chromaPitch, y);
    // One group is stored as U Y Y V Y Y: bytes 0 and 3 are chroma, and bytes 1, 2, 4 and 5 are
    // the four luma samples in pixel order. Each line writes to its own byte ranges, so no line
    // depends on another.
    for (int g = 0; g < groups; ++g, s += 6) {
      ul[g] = s[0];
      vl[g] = s[3];
      yl[4 * g] = s[1];
      yl[4 * g + 1] = s[2];
      yl[4 * g + 2] = s[4];
      yl[4 * g + 3] = s[5];
    }
  });
}

// ---------------------------------------------------------------------------------------------
// CFltChannelSplit: extraction of one channel

bool CFltChannelSplit::DoExecuteExtractSingle(CImageLayout2D& input) {
  const int f = input.GetPixelFormat();
  if (!IsMonoFormat(f) && !OrderOf(f) && f != ibpfRGBx888Packed && !IsYUV422Packed(f) && f != ibpfYUV422Planar &&
      f != ibpfRGB888Planar && f != ibpfRGBx888Planar && f != ibpfBGR101010Packed_V2 &&
      f != ibpfYUV411_UYYVYY_Packed) {
    if (input.GetChannelCountOfLayout() == 1) return false;
    RaiseInvalidFormat(input, m_name);
  }
  CImageLayout2D& output = *m_pCurrentOutputLayout;
  const std::uint8_t* src = DataPointer(input);
  std::uint8_t* dst = DataPointer(output);
  filter_support::RequireData(kExtract, src);
  filter_support::RequireData(kExtract, dst);
  const int w = input.GetWidth(), h = input.GetHeight();
  const int p = input.GetLinePitch(0), q = output.GetLinePitch(0);
  // The clamped index has to be used from here on, since OutputSize chose the width from the same
  // value and OrderOf's table is indexed with it.
  const int c = EffectiveChannelIndex(input);
  if (IsMonoFormat(f)) {
    if (IsBayer(input))
      Process_Bayer_DataChannel(input, output, 0, c);
    else
      CopyMonoImage(input, output);
  } else if (f == ibpfRGBx888Packed) {
    // Moving the source by c bytes makes the wanted byte the first of each pixel. The index
    // follows memory order here.
    CheckStatus(kExtract, ipp::Copy_8u_C4C1R(src + c, p, dst, q, {w, h}), "ippiCopy_8u_C4C1R");
  } else if (IsYUV422Packed(f)) {
    ExtractYUV422(input, output, c);
  } else if (f == ibpfRGB888Planar || f == ibpfRGBx888Planar || f == ibpfYUV422Planar) {
    // Line by line with the plane's pitch: a 4:2:2 chroma plane of an odd width is w / 2 wide.
    const int width = (f == ibpfYUV422Planar && c > 0) ? w / 2 : w;
    CheckStatus(kExtract,
                ipp::Copy_8u_C1R(src + input.GetChannelOffset(c), input.GetLinePitch(c), dst, q, {width, h}),
                "ippiCopy_8u_C1R");
  } else if (Is3Channel8(f)) {
    // The index counts planes in split order, not bytes in memory: for packed RGB, channel 0 is
    // element 2 of the pixel, the same one that comes first in a split image.
    CopyChannel(src + OrderOf(f)[c], w, h, p, dst, q, ipp::Copy_8u_C3C1R);
  } else if (OrderOf(f)) {
    CopyChannel(reinterpret_cast<const std::uint16_t*>(src) + OrderOf(f)[c], w, h, p,
                reinterpret_cast<std::uint16_t*>(dst), q, ipp::Copy_16u_C3C1R);
  } else if (f == ibpfBGR101010Packed_V2) {
    filter_support::ForEachLine(w, h, [&](int y) {
      const auto* s = reinterpret_cast<const std::uint32_t*>(src + LineOffset(p, y));
      auto* d = reinterpret_cast<std::uint16_t*>(dst + LineOffset(q, y));
      // Channel c occupies ten bits from bit 10 * c of a 32-bit word. The word 0x300805 gives 5, 2
      // and 3 for c = 0, 1 and 2.
      for (int x = 0; x < w; ++x) d[x] = static_cast<std::uint16_t>((s[x] >> (10 * c)) & 0x3FF);
    });
  } else {
    ExtractYUV411(input, output, c);
  }
  return true;
}

void CFltChannelSplit::ExtractYUV422(const CImageLayout2D& input, CImageLayout2D& output, int c) {
  const int f = input.GetPixelFormat();
  const int w = input.GetWidth(), h = input.GetHeight();
  const int p = input.GetLinePitch(0), q = output.GetLinePitch(0);
  const bool sixteen = f == ibpfYUV422_10Packed || f == ibpfYUV422_UYVY_10Packed;
  int offsets[3] = {0, 0, 0};
  YUV422Offsets(f, offsets[0], offsets[1], offsets[2]);
  // Channel index c names memory order: the luma index is 0 for Y-first and 1 for U-first formats.
  const bool uFirst = offsets[0] == 1;
  const int yIndex = uFirst ? 1 : 0;
  // Maps the memory-order index to a sample offset: U-first formats give 0, 1, 2 and Y-first
  // formats give 0, 1, 3. Only the third channel differs, because a second luma sample lies before
  // V in Y-first data.
  const int element = c == yIndex ? offsets[0] : (uFirst ? (c == 0 ? offsets[1] : offsets[2]) : offsets[c]);
  const std::uint8_t* src = DataPointer(input);
  std::uint8_t* dst = DataPointer(output);
  if (!sixteen) {
    if (c == yIndex)
      CheckStatus(kExtract, StridedGather_8u(src + element, p, dst, q, w, h, 2), "ippiCopy_8u_C2C1R");
    else
      CheckStatus(kExtract, ipp::Copy_8u_C4C1R(src + element, p, dst, q, {w / 2, h}), "ippiCopy_8u_C4C1R");
    return;
  }
  // The offset is added after the cast, so it counts 16-bit samples, while the pitches remain in
  // bytes.
  const auto* s16 = reinterpret_cast<const std::uint16_t*>(src) + element;
  auto* d16 = reinterpret_cast<std::uint16_t*>(dst);
  if (c == yIndex)
    CheckStatus(kExtract, StridedGather_16u(s16, p, d16, q, w, h, 2), "ippiCopy_16u_C2C1R");
  else
    CheckStatus(kExtract, ipp::Copy_16u_C4C1R(s16, p, d16, q, {w / 2, h}), "ippiCopy_16u_C4C1R");
}

void CFltChannelSplit::ExtractYUV411(const CImageLayout2D& input, CImageLayout2D& output, int c) {
  const int w = input.GetWidth(), h = input.GetHeight();
  const int p = input.GetLinePitch(0), q = output.GetLinePitch(0);
  const std::uint8_t* src = DataPointer(input);
  std::uint8_t* dst = DataPointer(output);
  // Samples a trailing partial group lacks stay 0.
  std::memset(dst, 0, output.GetDataSize());
  // For luma this counts pairs of pixels, for chroma single samples. Unlike SplitYUV411, a partial
  // group is used as far as it goes: with w = 7, three pairs fill pixels 0 to 5, pixel 6 stays 0,
  // and there are two U and two V samples.
  const int count = c == 0 ? w / 2 : (c == 1 ? (w + 3) / 4 : (w + 1) / 4);
  filter_support::ForEachLine(w, h, [&](int y) {
    const std::uint8_t* s = src + LineOffset(p, y);
    std::uint8_t* d = dst + LineOffset(q, y);
    for (int i = 0; i < count; ++i) {
      if (c == 0) {
        // Each group holds two luma pairs, starting at bytes 1 and 4. Pairs 0, 1, 2 and 3 are
        // therefore read from bytes 1, 4, 7 and 10.
        const std::uint8_t* pair = s + 6 * (i / 2) + 1 + 3 * (i % 2);
        d[2 * i] = pair[0];
        d[2 * i + 1] = pair[1];
      } else {
        d[i] = s[6 * i + (c == 1 ? 0 : 3)];
      }
    }
  });
}

// ---------------------------------------------------------------------------------------------
// CFltChannelSplit: building blocks

void CFltChannelSplit::Process_Bayer_Data(const CImageLayout2D& input, CImageLayout2D& output) {
  if (m_mode != csmVertical && m_mode != csmHorizontal)
    RaiseProcessingError("zo::CFltChannelSplit::Process_Bayer_Data", kInvalidMode);
  const int h = input.GetHeight(), w = input.GetWidth();
  // Scales the horizontal offset from samples to bytes. The packed 12-bit route receives no offset
  // and works out its own sample positions from the mode and plane number.
  const std::size_t b = static_cast<std::size_t>(input.GetBytesPerPixelOfLayout());
  for (int i = 0; i < 4; ++i) {
    // Beside each other the planes are w / 2 samples apart, whatever the input's line padding.
    const std::size_t offset = m_mode == csmVertical
                                   ? static_cast<std::size_t>(i) * output.GetLinePitch(0) * static_cast<std::size_t>(h / 2)
                                   : static_cast<std::size_t>(i) * static_cast<std::size_t>(w / 2) * b;
    Process_Bayer_DataChannel(input, output, offset, i);
  }
}

// Copies one of the four mosaic positions to the given byte offset in the output. Plane 0 is the
// top left sample of each 2 x 2 cell, 1 the top right, 2 the bottom left and 3 the bottom right.
void CFltChannelSplit::Process_Bayer_DataChannel(const CImageLayout2D& input, CImageLayout2D& output,
                                                 std::size_t offset, int plane) {
  const int f = input.GetPixelFormat();
  if (f == ibpfMono12Packed_V1) return Process_Bayer_DataChannel_Mono12Packed(input, output, plane, ReadV1, WriteV1);
  if (f == ibpfMono12Packed_V2) return Process_Bayer_DataChannel_Mono12Packed(input, output, plane, ReadV2, WriteV2);
  const int b = input.GetBytesPerPixelOfLayout();
  if (b != 1 && b != 2)
    RaiseProcessingError("zo::CFltChannelSplit::Process_Bayer_DataChannel",
                         "Invalid bit depth for this code branch(internal error)");
  const int p = input.GetLinePitch(0), q = output.GetLinePitch(0);
  // Planes 0 and 1 start on the first line, 2 and 3 one pitch further down. For 16-bit data plane
  // 3 begins at byte p + 2.
  const std::uint8_t* src = DataPointer(input) + (plane < 2 ? plane * b : p + (plane - 2) * b);
  std::uint8_t* dst = DataPointer(output) + offset;
  // Integer division drops an odd last column or line, which has no complete cell. Doubling the
  // source pitch skips the lines of the other two planes, and the gather functions skip the
  // samples in between.
  const int w = input.GetWidth() / 2, h = input.GetHeight() / 2;
  if (b == 1)
    CopyChannel(src, w, h, 2 * p, dst, q, Gather2_8u);
  else
    CopyChannel(reinterpret_cast<const std::uint16_t*>(src), w, h, 2 * p, reinterpret_cast<std::uint16_t*>(dst), q,
                Gather2_16u);
}

// Works with sample numbers over the whole image, because 12-bit samples do not start on byte
// boundaries. Both images are taken as gapless runs of samples, so no line pitch enters the
// calculation. The reader and writer passed in decide the packing.
void CFltChannelSplit::Process_Bayer_DataChannel_Mono12Packed(const CImageLayout2D& input, CImageLayout2D& output,
                                                              int plane, ReadSampleFn read, WriteSampleFn write) {
  if (m_mode < csmVertical || m_mode > csmExtractSingle)
    RaiseProcessingError("zo::CFltChannelSplit::Process_Bayer_DataChannel_Mono12Packed", kInvalidMode);
  const std::size_t w = static_cast<std::size_t>(input.GetWidth());
  const int pw = input.GetWidth() / 2, ph = input.GetHeight() / 2;
  const std::uint8_t* src = DataPointer(input);
  std::uint8_t* dst = DataPointer(output);
  // Bit 0 of the plane number selects the column within the 2 x 2 cell and bit 1 the line.
  const std::size_t column = static_cast<std::size_t>(plane & 1), row = static_cast<std::size_t>(plane >> 1);
  const int mode = m_mode;
  // Plane lines of an odd sample count share their edge bytes: then one thread writes them all.
#pragma omp parallel for schedule(static) if (pw % 2 == 0)
  for (int r = 0; r < ph; ++r) {
    const std::size_t line = static_cast<std::size_t>(r);
    std::size_t d = mode == csmVertical     ? static_cast<std::size_t>(plane) * pw * ph + line * pw
                    : mode == csmHorizontal ? line * 2 * w + static_cast<std::size_t>(plane) * pw
                                            : line * pw;
    // For an 8 x 4 image, line r = 1 of plane 2 reads from sample (2 + 1) * 8 = 24. It is written
    // from sample 20 in vertical mode, 24 in horizontal mode and 4 when extracted alone.
    const std::size_t s = (2 * line + row) * w + column;
    for (int j = 0; j < pw; ++j, ++d) write(dst, d, read(src, s + 2 * static_cast<std::size_t>(j)));
  }
}

void CFltChannelSplit::Process_xu_C3_Data(const std::uint8_t* source, int width, int height, int sourcePitch,
                                          std::uint8_t* destination, int destinationPitch, const int order[3],
                                          Copy8P3Fn copy) {
  if (m_mode != csmVertical && m_mode != csmHorizontal)
    RaiseProcessingError("zo::CFltChannelSplit::Process_xu_C3_Data", kInvalidMode);
  // The copy function writes element k of a pixel to planes[k], so the table is filled through
  // order. For packed RGB, order[0] is 2 and planes[2] thus points to the start of the
  // destination.
  std::uint8_t* planes[3];
  for (int p = 0; p < 3; ++p)
    planes[order[p]] = destination + (m_mode == csmVertical ? LineOffset(destinationPitch, p * height) : p * width);
  CheckStatus("zo::CFltChannelSplit::Process_xu_C3_Data", copy(source, sourcePitch, planes, destinationPitch,
                                                                {width, height}), "pCopyFunc");
}

void CFltChannelSplit::Process_xu_C3_Data(const std::uint16_t* source, int width, int height, int sourcePitch,
                                          std::uint16_t* destination, int destinationPitch, const int order[3],
                                          Copy16P3Fn copy) {
  if (m_mode != csmVertical && m_mode != csmHorizontal)
    RaiseProcessingError("zo::CFltChannelSplit::Process_xu_C3_Data", kInvalidMode);
  std::uint16_t* planes[3];
  // Pitches and offsets are in bytes even for 16-bit samples, so addresses are computed on a byte
  // pointer. Beside each other the planes are 2 * width bytes apart.
  auto* base = reinterpret_cast<std::uint8_t*>(destination);
  for (int p = 0; p < 3; ++p)
    planes[order[p]] = reinterpret_cast<std::uint16_t*>(
        base + (m_mode == csmVertical ? LineOffset(destinationPitch, p * height) : std::ptrdiff_t(2) * p * width));
  CheckStatus("zo::CFltChannelSplit::Process_xu_C3_Data", copy(source, sourcePitch, planes, destinationPitch,
                                                                {width, height}), "pCopyFunc");
}

void CFltChannelSplit::Process_BGR101010Packed_V2_Data(const CImageLayout2D& input, CImageLayout2D& output) {
  if (m_mode != csmVertical && m_mode != csmHorizontal)
    RaiseProcessingError("zo::CFltChannelSplit::Process_BGR101010Packed_V2_Data", kInvalidMode);
  const int w = input.GetWidth(), h = input.GetHeight();
  const int p = input.GetLinePitch(0), q = output.GetLinePitch(0);
  const std::uint8_t* src = DataPointer(input);
  std::uint8_t* dst = DataPointer(output);
  std::uint8_t* planes[3];
  // Plane k receives the field starting at bit 10 * k, lowest field first. The output samples take
  // two bytes each, so planes beside each other are 2 * w bytes apart.
  for (int k = 0; k < 3; ++k) planes[k] = dst + (m_mode == csmVertical ? LineOffset(q, k * h) : std::ptrdiff_t(2) * k * w);
  filter_support::ForEachLine(w, h, [&](int y) {
    const auto* s = reinterpret_cast<const std::uint32_t*>(src + LineOffset(p, y));
    for (int k = 0; k < 3; ++k) {
      auto* d = reinterpret_cast<std::uint16_t*>(planes[k] + LineOffset(q, y));
      for (int x = 0; x < w; ++x) d[x] = static_cast<std::uint16_t>((s[x] >> (10 * k)) & 0x3FF);
    }
  });
}

// Single place where a one-channel copy has its status checked. The function passed in defines the
// step between source samples, whereas width and height describe the destination.
void CFltChannelSplit::CopyChannel(const std::uint8_t* source, int width, int height, int sourcePitch,
                                   std::uint8_t* destination, int destinationPitch, Copy8Fn copy) {
  CheckStatus("zo::CFltChannelSplit::CopyChannel", copy(source, sourcePitch, destination, destinationPitch,
                                                        {width, height}), "pCopyFunc");
}

// Both pitches are in bytes although the pointers are to 16-bit samples.
void CFltChannelSplit::CopyChannel(const std::uint16_t* source, int width, int height, int sourcePitch,
                                   std::uint16_t* destination, int destinationPitch, Copy16Fn copy) {
  CheckStatus("zo::CFltChannelSplit::CopyChannel", copy(source, sourcePitch, destination, destinationPitch,
                                                        {width, height}), "pCopyFunc");
}

void CFltChannelSplit::CopyMonoImage(const CImageLayout2D& input, CImageLayout2D& output) {
  const std::uint8_t* src = DataPointer(input);
  std::uint8_t* dst = DataPointer(output);
  if (IsPacked12(input.GetPixelFormat())) {
    // Packed samples have no whole number of bytes, so the buffer is copied as one block with its
    // line layout unchanged. The smaller of the two sizes limits the copy, so it neither reads nor
    // writes past a buffer.
    std::memcpy(dst, src, std::min(input.GetDataSize(), output.GetDataSize()));
    return;
  }
  const int w = input.GetWidth(), h = input.GetHeight();
  const int p = input.GetLinePitch(0), q = output.GetLinePitch(0);
  // Anything other than one byte per pixel is copied as 16-bit samples, which covers the 10, 12,
  // 14 and 16-bit mono formats once the packed ones have been dealt with above.
  if (input.GetBytesPerPixelOfLayout() == 1)
    CopyChannel(src, w, h, p, dst, q, ipp::Copy_8u_C1R);
  else
    CopyChannel(reinterpret_cast<const std::uint16_t*>(src), w, h, p, reinterpret_cast<std::uint16_t*>(dst), q,
                ipp::Copy_16u_C1R);
}

}  // namespace zo
