// Mirror filter: whole-pixel flips, per-plane flips and per-channel flips through a plane.
#include "filters/flt_mirror.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "driver_framework/pixel_format.h"
#include "filters/strided_copy.h"
#include "filter_support.h"
#include "platform/ipp/copy.h"
#include "platform/ipp/geometry.h"
#include "support/exceptions.h"

namespace zo {
namespace {

namespace ipp = platform::ipp;
using filter_support::CheckStatus;
using filter_support::DataPointer;

constexpr const char* kExecute = "zo::CFltMirror::DoExecute";
constexpr const char* kApply = "zo::CFltMirror::ApplyFilter";
constexpr const char* kYUV422 = "zo::CFltMirror::ProcessYUV422PackedData";
constexpr const char* kChannel = "zo::CFltMirror::PackedChannelMirror";

// Mode 1 swaps lines about the horizontal axis and mode 2 swaps columns about the vertical one.
// Every other value, 0 included, yields both axes, so callers have to return on an effective mode
// of 0 first.
ipp::Axis AxisOf(int effectiveMode) {
  return effectiveMode == 1 ? ipp::AxsHorizontal : (effectiveMode == 2 ? ipp::AxsVertical : ipp::AxsBoth);
}

// Flips bit 1 of the parity, so 0 and 2 change places, as do 1 and 3; applying it twice restores
// the value. Anything outside 0 to 3 becomes -1.
int MapTopDown(int parity) {
  static const int kMap[4] = {2, 3, 0, 1};
  return parity >= 0 && parity <= 3 ? kMap[parity] : -1;
}

// Flips bit 0 of the parity: 0 and 1 change places, as do 2 and 3. Out-of-range values, including
// a -1 from MapTopDown, give -1.
int MapLeftRight(int parity) {
  static const int kMap[4] = {1, 0, 3, 2};
  return parity >= 0 && parity <= 3 ? kMap[parity] : -1;
}

template <class T>
T* At(T* base, std::ptrdiff_t bytes) {
  return reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(base) + bytes);
}

// Fixes the step at 2 so that the strided copy fits the split signature of PackedChannelMirror;
// r.width counts Y samples, not elements of the packed line.
ipp::Status GatherY_8u(const std::uint8_t* s, int sp, std::uint8_t* d, int dp, ipp::Size r) {
  return StridedGather_8u(s, sp, d, dp, r.width, r.height, 2);
}
// The merge counterpart of GatherY_8u, with the same step, so each Y sample returns to a Y
// position and the chroma between them is left alone.
ipp::Status ScatterY_8u(const std::uint8_t* s, int sp, std::uint8_t* d, int dp, ipp::Size r) {
  return StridedScatter_8u(s, sp, d, dp, r.width, r.height, 2);
}
ipp::Status GatherY_16u(const std::uint16_t* s, int sp, std::uint16_t* d, int dp, ipp::Size r) {
  return StridedGather_16u(s, sp, d, dp, r.width, r.height, 2);
}
ipp::Status ScatterY_16u(const std::uint16_t* s, int sp, std::uint16_t* d, int dp, ipp::Size r) {
  return StridedScatter_16u(s, sp, d, dp, r.width, r.height, 2);
}

// Four 16-bit elements of every macro-pixel rearranged: element k = element order[k] before.
void SwapMacroPixels16(std::uint8_t* data, int pitch, int macroPixels, int height, const int order[4]) {
#pragma omp parallel for schedule(static)
  for (int y = 0; y < height; ++y) {
    auto* p = reinterpret_cast<std::uint16_t*>(data + static_cast<std::ptrdiff_t>(pitch) * y);
    for (int m = 0; m < macroPixels; ++m, p += 4) {
      // The group is copied first because the elements are permuted in place; writing directly
      // would overwrite values still to be read. Order {2, 1, 0, 3} turns Y0 U Y1 V into Y1 U Y0
      // V.
      const std::uint16_t e[4] = {p[0], p[1], p[2], p[3]};
      for (int k = 0; k < 4; ++k) p[k] = e[order[k]];
    }
  }
}

// The data size of a 4:1:1 image can reach past its last line; those bytes are carried over (0
// where the source has none), so that every byte of the destination is written.
void CopyTrailingBytes(const std::uint8_t* src, const CImageLayout2D& source, std::uint8_t* dst,
                       const CImageLayout2D& destination) {
  // The source's height is used for both images, so the destination must have the same number of
  // lines; the two pitches may differ.
  const size_t h = static_cast<size_t>(source.GetHeight());
  const size_t srcUsed = static_cast<size_t>(source.GetLinePitch(0)) * h;
  const size_t dstUsed = static_cast<size_t>(destination.GetLinePitch(0)) * h;
  const size_t srcSize = source.GetDataSize(), dstSize = destination.GetDataSize();
  // Besides saving work, this keeps the unsigned subtractions below from wrapping around.
  if (dstSize <= dstUsed) return;
  // With 40 bytes past the last destination line and 20 past the last source line, 20 bytes are
  // copied and the other 20 are set to 0.
  const size_t carried = std::min(dstSize - dstUsed, srcSize > srcUsed ? srcSize - srcUsed : 0);
  std::memcpy(dst + dstUsed, src + srcUsed, carried);
  std::memset(dst + dstUsed + carried, 0, dstSize - dstUsed - carried);
}

// Element offset of a channel in a packed pixel and the channel mode that applies to it.
struct ChannelPart {
  // Counted in samples, not bytes: run16 adds it to a 16-bit pointer, so offset 2 means 4 bytes
  // there.
  int offset;
  // Index into m_mirrorModes, which follows the channel and not its place in the pixel.
  int modeIndex;
};

}  // namespace

// The plane layout is the scratch image through which MirrorChannels flips one channel at a time.
CFltMirror::CFltMirror(CImageLayout2D* planeLayout) : CFltBase("Mirror", false), m_pPlaneLayout(planeLayout) {
  for (int f : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16, ibpfBGR888Packed, ibpfRGB888Packed,
                ibpfRGB101010Packed, ibpfRGB121212Packed, ibpfRGB141414Packed, ibpfRGB161616Packed,
                ibpfRGBx888Packed, ibpfRGB888Planar, ibpfRGBx888Planar, ibpfYUV411_UYYVYY_Packed,
                ibpfYUV422Packed, ibpfYUV422_10Packed, ibpfYUV422_UYVYPacked, ibpfYUV422_UYVY_10Packed,
                ibpfYUV444_UYVPacked, ibpfYUV444_UYV_10Packed, ibpfYUV444Packed, ibpfYUV444_10Packed,
                ibpfYUV422Planar})
    RegisterInputFormat(f);
}

CFltMirror::~CFltMirror() = default;

// 4:1:1 is the one format written to a second image; all others are flipped in place. The answer
// depends on m_outputFormat, so it holds only once that has been set.
bool CFltMirror::RequiresOutputBuffer() const {
  return IsEnabled() && m_outputFormat == ibpfYUV411_UYYVYY_Packed;
}

void CFltMirror::SetMirrorModes(const int32_t modes[3]) {
  for (int i = 0; i < 3; ++i) m_mirrorModes[i] = modes[i];
}

// Drops each direction in which there are fewer than two samples to exchange, along with any
// unknown bits. Mode 3 on an image 1 wide and 480 high leaves only the top-down flip; 0 means
// there is nothing to do.
int CFltMirror::EffectiveMode(int mode, int width, int height) {
  if (width < 2) mode &= ~mmLeftRight;
  if (height < 2) mode &= ~mmTopDown;
  return mode & (mmLeftRight | mmTopDown);
}

// Chooses between three in-place routes (planes, whole pixels, single channels) and the 4:1:1
// route, which fills a new buffer and gives up the input.
CImageLayout2D* CFltMirror::DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) {
  const int format = input->GetPixelFormat();
  SetOutputFormat(format);
  if (format != ibpfYUV411_UYYVYY_Packed) {
    // A single pixel looks the same after any flip, so it is passed on untouched.
    if (input->GetWidth() > 1 || input->GetHeight() > 1) {
      if (CImageLayout2D::IsPlanarFormat(format))
        MirrorPlanes(*input);
      else if (m_mirrorModes[0] == m_mirrorModes[1] && m_mirrorModes[1] == m_mirrorModes[2])
        ApplyFilter(*input, m_mirrorModes[0]);
      else
        MirrorChannels(driver, *input);
    }
    m_pCurrentOutputLayout = input;
    return input;
  }
  // Flipping 4:1:1 groups needs a second image; every way through fills all of it.
  if (m_mirrorModes[0] != m_mirrorModes[1] || m_mirrorModes[1] != m_mirrorModes[2])
    RaiseProcessingError(kExecute, "Per-channel mirroring is not available for ibpfYUV411_UYYVYY_Packed");
  // From here on a failure must not leave a half-filled output buffer installed, hence the catch
  // that releases it and rethrows. The input has not been released at that point.
  try {
    filter_support::InstallOutputBuffer(kExecute, driver, request, m_pCurrentOutputLayout, m_outputFormat,
                                  input->GetWidth(), input->GetHeight());
    m_pCurrentOutputLayout->SetAttributes(input->GetAttributes());
    const bool single = input->GetWidth() <= 1 && input->GetHeight() <= 1;
    // ApplyFilter returns at once for mode 0, which would leave the new buffer unwritten. A plain
    // copy with mode 0 fills it instead.
    if (single || m_mirrorModes[0] == 0)
      ProcessYUV411PackedData(*input, *m_pCurrentOutputLayout, 0);
    else
      ApplyFilter(*input, m_mirrorModes[0]);
  } catch (...) {
    m_pCurrentOutputLayout->ReleaseBuffer();
    throw;
  }
  // Released only after the output is complete, because the flip reads from it to the very end.
  input->ReleaseBuffer();
  return m_pCurrentOutputLayout;
}

// Flips each of the three planes by its own mode, so a plane with mode 0 stays as it is while the
// others move.
void CFltMirror::MirrorPlanes(CImageLayout2D& layout) {
  const int format = layout.GetPixelFormat();
  const int w = layout.GetWidth(), h = layout.GetHeight();
  std::uint8_t* data = DataPointer(layout);
  filter_support::RequireData(kExecute, data);
  if (format == ibpfRGB888Planar || format == ibpfRGBx888Planar || format == ibpfYUV422Planar) {
    for (int channel = 0; channel < 3; ++channel) {
      const int mode = EffectiveMode(m_mirrorModes[channel], w, h);
      // In 4:2:2 the chroma width is half the image width, rounded up: 7 columns give 4 chroma
      // samples, or 3 if the plane's pitch is only 3 bytes.
      int width = w;
      // The chroma planes hold only the samples their line pitch has room for.
      if (format == ibpfYUV422Planar && channel > 0) width = std::min(w / 2 + w % 2, layout.GetLinePitch(channel));
      // Skips just this plane. It also keeps mode 0 away from AxisOf, which would read it as a
      // flip about both axes.
      if (mode == 0 || width < 1) continue;
      CheckStatus(kExecute,
                  ipp::Mirror_8u_C1IR(data + layout.GetChannelOffset(channel), layout.GetLinePitch(channel),
                                      {width, h}, AxisOf(mode)),
                  "ippiMirror_8u_C1IR");
    }
    return;
  }
  // Formats other than the three above get the first mode only, and ApplyFilter raises for any
  // format it does not list.
  ApplyFilter(layout, m_mirrorModes[0]);
}

// Flips whole pixels with one mode and then corrects the Bayer parity attribute to match the new
// first line and column. In-place work for every format but 4:1:1, which is written to the current
// output layout.
void CFltMirror::ApplyFilter(CImageLayout2D& layout, int mode) {
  if (mode == 0) return;
  const int format = layout.GetPixelFormat();
  const int w = layout.GetWidth(), h = layout.GetHeight();
  std::uint8_t* data = DataPointer(layout);
  filter_support::RequireData(kApply, data);
  const int pitch = layout.GetLinePitch(0);
  const int effective = EffectiveMode(mode, w, h);
  const ipp::Size roi{w, h};
  auto* data16 = reinterpret_cast<std::uint16_t*>(data);
  // Orders for the left-right flip of a 4:2:2 group. They exchange the two Y samples and keep U
  // and V where they are: elements 0 and 2 swap if Y comes first, 1 and 3 if U comes first.
  static const int kYFirst[4] = {2, 1, 0, 3};
  static const int kUFirst[4] = {0, 3, 2, 1};
  switch (format) {
    case ibpfMono8:
      if (effective) CheckStatus(kApply, ipp::Mirror_8u_C1IR(data, pitch, roi, AxisOf(effective)), "ippiMirror_8u_C1IR");
      break;
    case ibpfMono10: case ibpfMono12: case ibpfMono14: case ibpfMono16:
      if (effective)
        CheckStatus(kApply, ipp::Mirror_16u_C1IR(data16, pitch, roi, AxisOf(effective)), "ippiMirror_16u_C1IR");
      break;
    // The AC4 primitive moves three bytes per pixel; the fourth stays at its place in the image.
    case ibpfRGBx888Packed:
      if (effective)
        CheckStatus(kApply, ipp::Mirror_8u_AC4IR(data, pitch, roi, AxisOf(effective)), "ippiMirror_8u_AC4IR");
      break;
    // Pixels move as a unit of three samples, so the channel order makes no difference and all
    // these formats share one call.
    case ibpfRGB888Packed: case ibpfBGR888Packed: case ibpfYUV444_UYVPacked: case ibpfYUV444Packed:
      if (effective) CheckStatus(kApply, ipp::Mirror_8u_C3IR(data, pitch, roi, AxisOf(effective)), "ippiMirror_8u_C3IR");
      break;
    case ibpfRGB101010Packed: case ibpfRGB121212Packed: case ibpfRGB141414Packed: case ibpfRGB161616Packed:
    case ibpfYUV444_UYV_10Packed: case ibpfYUV444_10Packed:
      if (effective)
        CheckStatus(kApply, ipp::Mirror_16u_C3IR(data16, pitch, roi, AxisOf(effective)), "ippiMirror_16u_C3IR");
      break;
    // The raw mode is passed on because ProcessYUV422PackedData works out the effective mode from
    // groups, not from pixels.
    case ibpfYUV422Packed: case ibpfYUV422_10Packed: ProcessYUV422PackedData(layout, kYFirst, mode); break;
    case ibpfYUV422_UYVYPacked: case ibpfYUV422_UYVY_10Packed: ProcessYUV422PackedData(layout, kUFirst, mode); break;
    case ibpfYUV411_UYYVYY_Packed:
      // Needs the buffer that DoExecute installs beforehand, as 4:1:1 data is written there and
      // not back into layout.
      filter_support::RequireData(kApply, m_pCurrentOutputLayout);
      ProcessYUV411PackedData(layout, *m_pCurrentOutputLayout, mode);
      break;
    default: throw EInvalidInputFormat(m_name);
  }
  int32_t parity = 0;
  // Images without a parity attribute are finished here; none is added to them.
  if (!layout.GetAttribute(kLayoutAttrBayerParity, parity)) return;
  const bool evenW = w >= 2 && w % 2 == 0, evenH = h >= 2 && h % 2 == 0;
  if (mode == 1 && evenH) parity = MapTopDown(parity);
  if (mode == 2 && evenW) parity = MapLeftRight(parity);
  // The two maps flip different bits, so their order does not matter: parity 0 becomes 1 and then
  // 3 if both extents are even.
  if (mode == 3) {
    if (evenW) parity = MapLeftRight(parity);
    if (evenH) parity = MapTopDown(parity);
  }
  layout.SetAttribute(kLayoutAttrBayerParity, parity);
}

// Treats two pixels as one four-element group. With an odd width the last column belongs to no
// whole group and is not moved: 7 pixels give 3 groups.
void CFltMirror::ProcessYUV422PackedData(CImageLayout2D& layout, const int order[4], int mode) {
  const int macroPixels = layout.GetWidth() / 2, h = layout.GetHeight();
  const int effective = EffectiveMode(mode, macroPixels, h);
  if (effective == 0) return;
  std::uint8_t* data = DataPointer(layout);
  filter_support::RequireData(kYUV422, data);
  const int pitch = layout.GetLinePitch(0);
  const int depth = layout.GetChannelBitDepthOfLayout(0);
  const ipp::Size roi{macroPixels, h};
  // The depth decides the element size. A depth below 8 or above 16 matches neither branch and
  // leaves the samples unchanged.
  if (depth == 8) {
    CheckStatus(kYUV422, ipp::Mirror_8u_C4IR(data, pitch, roi, AxisOf(effective)), "ippiMirror_8u_C4IR");
    // The mirror moves groups whole, so the Y samples inside each are still in the old order. Y0
    // U0 Y1 V0, Y2 U2 Y3 V2 first becomes Y2 U2 Y3 V2, Y0 U0 Y1 V0, and the swap then gives Y3 U2
    // Y2 V2, Y1 U0 Y0 V0.
    if (effective & mmLeftRight)
      CheckStatus(kYUV422, ipp::SwapChannels_8u_C4IR(data, pitch, roi, order), "ippiSwapChannels_8u_C4IR");
  } else if (depth > 8 && depth <= 16) {
    CheckStatus(kYUV422,
                ipp::Mirror_16u_C4IR(reinterpret_cast<std::uint16_t*>(data), pitch, roi, AxisOf(effective)),
                "ippiMirror_16u_C4IR");
    // Same second step as for 8 bits, done by the local helper. A top-down flip alone does not
    // disturb the order within a group.
    if (effective & mmLeftRight) SwapMacroPixels16(data, pitch, macroPixels, h, order);
  }
}

// Copies each line to its target line, with the groups reversed if asked. Source and destination
// must be different buffers, since lines are written while others are still being read. Mode 0
// makes this a plain copy.
void CFltMirror::ProcessYUV411PackedData(const CImageLayout2D& source, CImageLayout2D& destination, int mode) {
  const int w = source.GetWidth(), h = source.GetHeight();
  const int effective = EffectiveMode(mode, w, h);
  const std::uint8_t* src = DataPointer(source);
  std::uint8_t* dst = DataPointer(destination);
  filter_support::RequireData("zo::CFltMirror::ProcessYUV411PackedData", src);
  filter_support::RequireData("zo::CFltMirror::ProcessYUV411PackedData", dst);
  // Four pixels take 6 bytes. A width of 10 gives 15 bytes per line: two whole groups in the first
  // 12 and 3 bytes of a partial one.
  const int bytes = w * 3 / 2;
  // Only whole groups are reordered; the bytes of a trailing partial group stay at the line's end.
  const int groups = w / 4;
  const int srcPitch = source.GetLinePitch(0), dstPitch = destination.GetLinePitch(0);
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(srcPitch) * y;
    // Each source line has a target line of its own, so the parallel iterations never write to the
    // same line.
    const int target = (effective & mmTopDown) ? h - 1 - y : y;
    std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(dstPitch) * target;
    if (!(effective & mmLeftRight)) {
      std::memcpy(d, s, static_cast<size_t>(bytes));
      continue;
    }
    for (int g = 0; g < groups; ++g) {
      const std::uint8_t* sg = s + 6 * g;
      // With 3 groups, group 0 is written at byte 12, group 1 at byte 6 and group 2 at byte 0.
      std::uint8_t* dg = d + 6 * (groups - 1 - g);
      // A group is U Y0 Y1 V Y2 Y3. Bytes 0 and 3 hold the chroma shared by all four pixels and
      // keep their places; the Y samples at 1, 2, 4 and 5 are reversed.
      dg[0] = sg[0];
      dg[1] = sg[5];
      dg[2] = sg[4];
      dg[3] = sg[3];
      dg[4] = sg[2];
      dg[5] = sg[1];
    }
    std::memcpy(d + 6 * groups, s + 6 * groups, static_cast<size_t>(bytes - 6 * groups));
  }
  CopyTrailingBytes(src, source, dst, destination);
}

// Flips one channel of a packed image: split copies it into the plane, flip mirrors the plane,
// merge writes it back between the other channels. The channel pointer already includes the
// channel's offset, and split and merge must use the same spacing.
template <class T>
void CFltMirror::PackedChannelMirror(T* channel, int pitch, T* plane, int planePitch, int width, int height,
                                     int mode, SplitFn<T> split, FlipFn<T> flip, SplitFn<T> merge) {
  const int effective = EffectiveMode(mode, width, height);
  if (effective == 0 || width < 1) return;
  const ipp::Size roi{width, height};
  // The split overwrites width by height samples of the plane, so nothing left by the previous
  // channel reaches the merge and one plane can serve them all in turn.
  CheckStatus(kChannel, split(channel, pitch, plane, planePitch, roi), "pSplitFn");
  CheckStatus(kChannel, flip(plane, planePitch, roi, AxisOf(effective)), "pMirrorFn");
  CheckStatus(kChannel, merge(plane, planePitch, channel, pitch, roi), "pMergeFn");
}

// Used when the three modes differ. Sends each channel through the scratch plane with its own
// mode, so the channels of a pixel can end up at different places.
void CFltMirror::MirrorChannels(DriverServices* driver, CImageLayout2D& layout) {
  const int format = layout.GetPixelFormat();
  const int w = layout.GetWidth(), h = layout.GetHeight();
  const int depth = layout.GetChannelBitDepthOfLayout(0);
  // The plane takes the sample size of the image; any depth not listed falls back to 8 bits.
  const int planeFormat = depth == 10   ? ibpfMono10
                          : depth == 12 ? ibpfMono12
                          : depth == 14 ? ibpfMono14
                          : depth == 16 ? ibpfMono16
                                        : ibpfMono8;
  if (format == ibpfYUV411_UYYVYY_Packed) return;
  std::uint8_t* data = DataPointer(layout);
  filter_support::RequireData(kExecute, data);
  const int pitch = layout.GetLinePitch(0);
  // The plane has full image size, which also covers the half-width chroma of 4:2:2. Its data
  // pointer and pitch are read after this line because the scope prepares the buffer.
  filter_support::WorkBufferScope scope(kExecute, driver, m_pPlaneLayout, planeFormat, w, h,
                                        filter_support::BufferDeletionMode(driver));
  std::uint8_t* plane = DataPointer(*m_pPlaneLayout);
  const int planePitch = m_pPlaneLayout->GetLinePitch(0);
  auto* data16 = reinterpret_cast<std::uint16_t*>(data);
  auto* plane16 = reinterpret_cast<std::uint16_t*>(plane);

  auto run8 = [&](std::initializer_list<ChannelPart> parts, SplitFn<std::uint8_t> split,
                  SplitFn<std::uint8_t> merge) {
    for (const ChannelPart& p : parts)
      PackedChannelMirror<std::uint8_t>(data + p.offset, pitch, plane, planePitch, w, h, m_mirrorModes[p.modeIndex],
                                        split, ipp::Mirror_8u_C1IR, merge);
  };
  // Offsets here count 16-bit elements, while both pitches are still passed unchanged.
  auto run16 = [&](std::initializer_list<ChannelPart> parts) {
    for (const ChannelPart& p : parts)
      PackedChannelMirror<std::uint16_t>(data16 + p.offset, pitch, plane16, planePitch, w, h,
                                         m_mirrorModes[p.modeIndex], ipp::Copy_16u_C3C1R, ipp::Mirror_16u_C1IR,
                                         ipp::Copy_16u_C1C3R);
  };
  // Y at yOffset, every second element; U and V every fourth element of the macro-pixel.
  auto run422 = [&](int yOffset, int uOffset, int vOffset, bool sixteen) {
    if (!sixteen) {
      PackedChannelMirror<std::uint8_t>(data + yOffset, pitch, plane, planePitch, w, h, m_mirrorModes[0],
                                        GatherY_8u, ipp::Mirror_8u_C1IR, ScatterY_8u);
      // U and V come once per group, so their planes are w / 2 wide and the effective mode is
      // worked out from that width.
      for (auto [offset, index] : {std::pair{uOffset, 1}, std::pair{vOffset, 2}})
        PackedChannelMirror<std::uint8_t>(data + offset, pitch, plane, planePitch, w / 2, h, m_mirrorModes[index],
                                          ipp::Copy_8u_C4C1R, ipp::Mirror_8u_C1IR, ipp::Copy_8u_C1C4R);
      return;
    }
    PackedChannelMirror<std::uint16_t>(data16 + yOffset, pitch, plane16, planePitch, w, h, m_mirrorModes[0],
                                       GatherY_16u, ipp::Mirror_16u_C1IR, ScatterY_16u);
    for (auto [offset, index] : {std::pair{uOffset, 1}, std::pair{vOffset, 2}})
      PackedChannelMirror<std::uint16_t>(data16 + offset, pitch, plane16, planePitch, w / 2, h,
                                         m_mirrorModes[index], ipp::Copy_16u_C4C1R, ipp::Mirror_16u_C1IR,
                                         ipp::Copy_16u_C1C4R);
  };

  switch (format) {
    // The modes run opposite to the memory order: element 0 follows mode 2 and element 2 follows
    // mode 0.
    case ibpfRGBx888Packed: run8({{0, 2}, {1, 1}, {2, 0}}, ipp::Copy_8u_C4C1R, ipp::Copy_8u_C1C4R); break;
    case ibpfRGB888Packed: run8({{0, 2}, {1, 1}, {2, 0}}, ipp::Copy_8u_C3C1R, ipp::Copy_8u_C1C3R); break;
    case ibpfBGR888Packed: case ibpfYUV444Packed:
      run8({{0, 0}, {1, 1}, {2, 2}}, ipp::Copy_8u_C3C1R, ipp::Copy_8u_C1C3R);
      break;
    // U is stored first but follows mode 1, and Y in the middle follows mode 0.
    case ibpfYUV444_UYVPacked: run8({{0, 1}, {1, 0}, {2, 2}}, ipp::Copy_8u_C3C1R, ipp::Copy_8u_C1C3R); break;
    case ibpfRGB101010Packed: case ibpfRGB121212Packed: case ibpfRGB141414Packed: case ibpfRGB161616Packed:
      run16({{0, 2}, {1, 1}, {2, 0}});
      break;
    case ibpfYUV444_UYV_10Packed: run16({{0, 1}, {1, 0}, {2, 2}}); break;
    case ibpfYUV444_10Packed: run16({{0, 0}, {1, 1}, {2, 2}}); break;
    // Elements are Y U Y V, so Y starts at 0, U at 1 and V at 3. The UYVY formats hold U Y V Y and
    // start at 1, 0 and 2.
    case ibpfYUV422Packed: run422(0, 1, 3, false); break;
    case ibpfYUV422_UYVYPacked: run422(1, 0, 2, false); break;
    case ibpfYUV422_10Packed: run422(0, 1, 3, true); break;
    case ibpfYUV422_UYVY_10Packed: run422(1, 0, 2, true); break;
    default: throw EInvalidInputFormat(m_name);
  }
}

}  // namespace zo
