// Software scaler filter: nearest, linear or cubic resize of an image or its area of interest.
#include "filters/flt_soft_scaler.h"

#include <algorithm>
#include <string>

#include "driver_framework/pixel_format.h"
#include "filter_support.h"
#include "platform/ipp/arithmetic.h"
#include "platform/ipp/copy.h"
#include "platform/ipp/cpu.h"
#include "platform/ipp/geometry.h"
#include "support/exceptions.h"

namespace zo {
namespace {

namespace ipp = platform::ipp;
using filter_support::CheckStatus;
using filter_support::DataPointer;

constexpr const char* kExecute = "zo::CFltSoftScaler::DoExecute";
constexpr const char* kAllocate = "zo::FltSoftScalerImpl::allocateExternalResizeBuffer";
constexpr const char* kAllocateYUV = "zo::FltSoftScalerImpl::allocateExternalResizeBufferYUV422";

// Sample size and channel count of the resize of each input format.
struct ResizeKind {
  bool sixteenBit;
  int channels;
  bool planar;
};

// Returns false and leaves k alone for formats it does not list. The packed 4:2:2 formats are
// among them, because DoExecute sends those to ResizeYUV422. Planar formats count as one channel,
// since each plane is resized separately.
bool FindResizeKind(int format, ResizeKind& k) {
  switch (format) {
    case ibpfMono8: k = {false, 1, false}; return true;
    case ibpfMono10: case ibpfMono12: case ibpfMono14: case ibpfMono16: k = {true, 1, false}; return true;
    case ibpfRGBx888Packed: k = {false, 4, false}; return true;
    case ibpfRGB888Planar: case ibpfRGBx888Planar: k = {false, 1, true}; return true;
    case ibpfRGB888Packed: case ibpfBGR888Packed: case ibpfYUV444_UYVPacked: case ibpfYUV444Packed:
      k = {false, 3, false};
      return true;
    case ibpfRGB101010Packed: case ibpfRGB121212Packed: case ibpfRGB141414Packed: case ibpfRGB161616Packed:
    case ibpfYUV444_UYV_10Packed: case ibpfYUV444_10Packed:
      k = {true, 3, false};
      return true;
    default: return false;
  }
}

// The primitive a resize runs, by bit depth, channel count and interpolation, as error texts name it.
std::string PrimitiveName(int interpolation, const ResizeKind& k) {
  static const char* const k8u[3][3] = {
      {"ippiResizeNearest_8u_C1R", "ippiResizeLinear_8u_C1R", "ippiResizeCubic_8u_C1R"},
      {"ippiResizeNearest_8u_C3R", "ippiResizeLinear_8u_C3R", "ippiResizeCubic_8u_C3R"},
      {"ippiResizeNearest_8u_C4R", "ippiResizeLinear_8u_C4R", "ippiResizeCubic_8u_C4R"}};
  static const char* const k16u[2][3] = {
      {"ippiResizeNearest_16u_C1R", "ippiResizeLinear_16u_C1R", "ippiResizeCubic_16u_C1R"},
      {"ippiResizeNearest_16u_C3R", "ippiResizeLinear_16u_C3R", "ippiResizeCubic_16u_C3R"}};
  // Anything other than linear or cubic selects the nearest-neighbour name, the same fallback that
  // ResizeOnce8 and ResizeOnce16 use, so the error text names the primitive that actually ran.
  const int method = interpolation == ipp::InterLinear ? 1 : (interpolation == ipp::InterCubic ? 2 : 0);
  if (k.sixteenBit) return k16u[k.channels == 1 ? 0 : 1][method];
  return k8u[k.channels == 1 ? 0 : (k.channels == 3 ? 1 : 2)][method];
}

using Nearest8 = ipp::Status (*)(const std::uint8_t*, int, std::uint8_t*, int, ipp::Point, ipp::Size,
                                 const ipp::ResizeSpec*, std::uint8_t*);
using Filtered8 = ipp::Status (*)(const std::uint8_t*, int, std::uint8_t*, int, ipp::Point, ipp::Size,
                                  ipp::BorderType, const std::uint8_t*, const ipp::ResizeSpec*, std::uint8_t*);
using Nearest16 = ipp::Status (*)(const std::uint16_t*, int, std::uint16_t*, int, ipp::Point, ipp::Size,
                                  const ipp::ResizeSpec*, std::uint8_t*);
using Filtered16 = ipp::Status (*)(const std::uint16_t*, int, std::uint16_t*, int, ipp::Point, ipp::Size,
                                   ipp::BorderType, const std::uint16_t*, const ipp::ResizeSpec*, std::uint8_t*);

// Runs one 8-bit resize of a whole destination, starting at offset {0, 0}. The specification must
// have been initialized for the same interpolation, because the choice of primitive here depends
// on the mode alone.
int ResizeOnce8(int interpolation, int channels, const std::uint8_t* s, int sp, std::uint8_t* d, int dp,
                ipp::Size size, const ipp::ResizeSpec* spec, std::uint8_t* buffer) {
  // Table order is C1, C3, C4: a channel count other than 1 or 3 selects the four-channel
  // primitives.
  const int i = channels == 1 ? 0 : (channels == 3 ? 1 : 2);
  static const Nearest8 kNearest[3] = {ipp::ResizeNearest_8u_C1R, ipp::ResizeNearest_8u_C3R, ipp::ResizeNearest_8u_C4R};
  static const Filtered8 kLinear[3] = {ipp::ResizeLinear_8u_C1R, ipp::ResizeLinear_8u_C3R, ipp::ResizeLinear_8u_C4R};
  static const Filtered8 kCubic[3] = {ipp::ResizeCubic_8u_C1R, ipp::ResizeCubic_8u_C3R, ipp::ResizeCubic_8u_C4R};
  // BorderRepl repeats edge pixels where the filter reaches beyond the source, so no border value
  // is needed and nullptr is passed. The nearest primitives take no border arguments at all.
  if (interpolation == ipp::InterLinear) return kLinear[i](s, sp, d, dp, {0, 0}, size, ipp::BorderRepl, nullptr, spec, buffer);
  if (interpolation == ipp::InterCubic) return kCubic[i](s, sp, d, dp, {0, 0}, size, ipp::BorderRepl, nullptr, spec, buffer);
  return kNearest[i](s, sp, d, dp, {0, 0}, size, spec, buffer);
}

// The 16-bit counterpart has only C1 and C3 tables, which suffices because FindResizeKind gives no
// 16-bit format four channels. The steps sp and dp are still in bytes, not samples.
int ResizeOnce16(int interpolation, int channels, const std::uint16_t* s, int sp, std::uint16_t* d, int dp,
                 ipp::Size size, const ipp::ResizeSpec* spec, std::uint8_t* buffer) {
  const int i = channels == 1 ? 0 : 1;
  static const Nearest16 kNearest[2] = {ipp::ResizeNearest_16u_C1R, ipp::ResizeNearest_16u_C3R};
  static const Filtered16 kLinear[2] = {ipp::ResizeLinear_16u_C1R, ipp::ResizeLinear_16u_C3R};
  static const Filtered16 kCubic[2] = {ipp::ResizeCubic_16u_C1R, ipp::ResizeCubic_16u_C3R};
  if (interpolation == ipp::InterLinear) return kLinear[i](s, sp, d, dp, {0, 0}, size, ipp::BorderRepl, nullptr, spec, buffer);
  if (interpolation == ipp::InterCubic) return kCubic[i](s, sp, d, dp, {0, 0}, size, ipp::BorderRepl, nullptr, spec, buffer);
  return kNearest[i](s, sp, d, dp, {0, 0}, size, spec, buffer);
}

// Start and length of the AOI along one axis of an input of `size` pixels.
void ClampArea(int aoiStart, int aoiLength, int size, int& start, int& length) {
  // With size 640, a start of 600 and a length of 100 keep the start and shorten the length to 40.
  // A start of 638 with length 10 first gets length max(2, 4) = 4 and then start 636, so the area
  // ends exactly at the image edge.
  length = aoiLength;
  if (aoiStart + aoiLength > size) length = std::max(size - aoiStart, 4);
  start = aoiStart >= size - 3 ? size - 4 : aoiStart;
  // Negative or empty requests: keep the area inside the image.
  start = std::clamp(start, 0, size - 1);
  // Depends on the final start, so it has to come last. A request of -5 pixels becomes 1, and
  // start + length never exceeds size.
  length = std::clamp(length, 1, size - start);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FltSoftScalerImpl

FltSoftScalerImpl::~FltSoftScalerImpl() {
  // The three blocks are raw allocations from ipp::Malloc owned by this object, so they have to go
  // back through ipp::Free.
  ipp::Free(m_pInitBuf);
  ipp::Free(m_pSpec);
  ipp::Free(m_pBuffer);
}

// Provides the specification and init blocks, reusing them while both sizes stay the same. New
// blocks have no defined contents, so the caller must run an Init primitive before the
// specification is used.
void FltSoftScalerImpl::ResizeBlocks(const char* routine, int specSize, int initBufSize) {
  // A change in either size replaces both blocks. Frames of constant geometry and mode therefore
  // cause no new allocations.
  if (specSize != m_specSize || initBufSize != m_initBufSize) {
    ipp::Free(m_pSpec);
    ipp::Free(m_pInitBuf);
    m_pSpec = ipp::Malloc(specSize);
    m_pInitBuf = ipp::Malloc(initBufSize);
    // A failed allocation records size 0, so the next request for a nonzero size differs from the
    // record and tries again instead of reusing a null block.
    m_specSize = m_pSpec ? specSize : 0;
    m_initBufSize = m_pInitBuf ? initBufSize : 0;
  }
  // A resize must never run over a specification that could not be built.
  if (!m_pSpec || (initBufSize > 0 && !m_pInitBuf))
    CFltBase::RaiseProcessingErrorWithCode(routine, ipp::StsNoMemErr, "(ippMalloc)");
}

void FltSoftScalerImpl::ResizeWorkBuffer(const char* routine, int bufferSize) {
  // The null test also forces an allocation when the requested size equals the recorded one but no
  // block exists yet.
  if (bufferSize != m_bufferSize || !m_pBuffer) {
    ipp::Free(m_pBuffer);
    m_pBuffer = ipp::Malloc(bufferSize);
    m_bufferSize = m_pBuffer ? bufferSize : 0;
  }
  if (!m_pBuffer) CFltBase::RaiseProcessingErrorWithCode(routine, ipp::StsNoMemErr, "(ippMalloc)");
}

// Prepares everything a resize from the m_src size to the m_dst size needs. The order is fixed:
// the sizes are queried first, then the blocks are allocated, the specification is initialized,
// and the work buffer size is read from that specification.
void FltSoftScalerImpl::allocateExternalResizeBuffer(bool sixteenBit, int channels) {
  const ipp::Size src{m_srcWidth, m_srcHeight}, dst{m_dstWidth, m_dstHeight};
  const auto type = static_cast<ipp::InterpolationType>(m_interpolation);
  int specSize = 0, initSize = 0;
  CheckStatus(kAllocate,
              sixteenBit ? ipp::ResizeGetSize_16u(src, dst, type, 0, &specSize, &initSize)
                         : ipp::ResizeGetSize_8u(src, dst, type, 0, &specSize, &initSize),
              "pGetSize");
  ResizeBlocks(kAllocate, specSize, initSize);
  auto* spec = reinterpret_cast<ipp::ResizeSpec*>(m_pSpec);
  // Initialization runs on every call, even when the blocks were reused, because a different
  // geometry or mode can need blocks of the same size.
  if (m_interpolation == ipp::InterLinear) {
    CheckStatus(kAllocate, sixteenBit ? ipp::ResizeLinearInit_16u(src, dst, spec) : ipp::ResizeLinearInit_8u(src, dst, spec),
                "pLinearInit");
  } else if (m_interpolation == ipp::InterCubic) {
    // Cubic is the only mode here that uses the init buffer. The two 1.0f arguments are the B and
    // C parameters of the IPP cubic filter and shape its kernel.
    CheckStatus(kAllocate,
                sixteenBit ? ipp::ResizeCubicInit_16u(src, dst, 1.0f, 1.0f, spec, m_pInitBuf)
                           : ipp::ResizeCubicInit_8u(src, dst, 1.0f, 1.0f, spec, m_pInitBuf),
                "pCubicInit");
  } else {
    CheckStatus(kAllocate,
                sixteenBit ? ipp::ResizeNearestInit_16u(src, dst, spec) : ipp::ResizeNearestInit_8u(src, dst, spec),
                "pNearestInit");
  }
  int bufferSize = 0;
  CheckStatus(kAllocate,
              sixteenBit ? ipp::ResizeGetBufferSize_16u(spec, dst, channels, &bufferSize)
                         : ipp::ResizeGetBufferSize_8u(spec, dst, channels, &bufferSize),
              "pGetBufferSize");
  ResizeWorkBuffer(kAllocate, bufferSize);
}

// Follows the same sequence as allocateExternalResizeBuffer and shares its blocks, but builds a
// ResizeYUV422Spec. The block's type is not recorded, so each resize has to run its own allocate
// method first.
void FltSoftScalerImpl::allocateExternalResizeBufferYUV422() {
  const ipp::Size src{m_srcWidth, m_srcHeight}, dst{m_dstWidth, m_dstHeight};
  int specSize = 0, initSize = 0;
  CheckStatus(kAllocateYUV,
              ipp::ResizeYUV422GetSize(src, dst, static_cast<ipp::InterpolationType>(m_interpolation), 0, &specSize,
                                       &initSize),
              "ippiResizeYUV422GetSize");
  ResizeBlocks(kAllocateYUV, specSize, initSize);
  auto* spec = reinterpret_cast<ipp::ResizeYUV422Spec*>(m_pSpec);
  // Linear and cubic share the linear initializer. ResizeYUV422 tests the same condition when it
  // picks the primitive; the two must stay in step, or a primitive would run over a specification
  // of another kind.
  if (m_interpolation == ipp::InterLinear || m_interpolation == ipp::InterCubic)
    CheckStatus(kAllocateYUV, ipp::ResizeYUV422LinearInit(src, dst, spec), "ippiResizeYUV422LinearInit");
  else
    CheckStatus(kAllocateYUV, ipp::ResizeYUV422NearestInit(src, dst, spec), "ippiResizeYUV422NearestInit");
  int bufferSize = 0;
  CheckStatus(kAllocateYUV, ipp::ResizeYUV422GetBufSize(spec, dst, &bufferSize), "ippiResizeYUV422GetBufSize");
  ResizeWorkBuffer(kAllocateYUV, bufferSize);
}

// ---------------------------------------------------------------------------------------------
// CFltSoftScaler

CFltSoftScaler::CFltSoftScaler() : CFltBase("SoftScaler", false), m_pImpl(std::make_unique<FltSoftScalerImpl>()) {
  // Each format registered here has a path in DoExecute: the two packed 4:2:2 formats go to
  // ResizeYUV422 and the rest are listed in FindResizeKind. A new format needs both, otherwise
  // Resize throws EInvalidInputFormat.
  for (int f : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16, ibpfBGR888Packed, ibpfRGB888Packed,
                ibpfRGB101010Packed, ibpfRGB121212Packed, ibpfRGB141414Packed, ibpfRGB161616Packed,
                ibpfRGBx888Packed, ibpfRGB888Planar, ibpfRGBx888Planar, ibpfYUV422Packed, ibpfYUV422_UYVYPacked,
                ibpfYUV444_UYVPacked, ibpfYUV444_UYV_10Packed, ibpfYUV444Packed, ibpfYUV444_10Packed})
    RegisterInputFormat(f);
}

CFltSoftScaler::~CFltSoftScaler() = default;

void CFltSoftScaler::SetInterpolationMode(int mode) {
  static const int kTypes[3] = {ipp::InterNearest, ipp::InterLinear, ipp::InterCubic};
  // Modes 0, 1 and 2 select nearest, linear and cubic. Any other value is ignored and the previous
  // mode stays in force.
  if (mode >= 0 && mode <= 2) m_pImpl->m_interpolation = kTypes[mode];
}

void CFltSoftScaler::SetDestinationSize(int width, int height) {
  m_pImpl->m_dstWidth = width;
  m_pImpl->m_dstHeight = height;
}

void CFltSoftScaler::GetDestinationSize(int* width, int* height) const {
  // Either pointer may be null when the caller wants only one dimension.
  if (width) *width = m_pImpl->m_dstWidth;
  if (height) *height = m_pImpl->m_dstHeight;
}

// The values are stored unchecked, because the size of the input is not known yet.
// SelectSourceArea fits them to each image, so the same request can yield different areas for
// inputs of different sizes.
void CFltSoftScaler::SetAOI(int x, int y, int width, int height) {
  m_pImpl->m_aoiX = x;
  m_pImpl->m_aoiY = y;
  m_pImpl->m_aoiWidth = width;
  m_pImpl->m_aoiHeight = height;
}

void CFltSoftScaler::SetAOIEnable(bool enabled) { m_pImpl->m_aoiEnabled = enabled ? 1 : 0; }

// Stores the source size in the implementation object, where the allocate methods read it, and
// returns the byte offset of the area's first pixel. It therefore has to run before either resize
// method.
std::ptrdiff_t CFltSoftScaler::SelectSourceArea(const CImageLayout2D& input) {
  FltSoftScalerImpl& s = *m_pImpl;
  const int f = input.GetPixelFormat();
  if (!s.m_aoiEnabled) {
    s.m_srcWidth = input.GetWidth();
    s.m_srcHeight = input.GetHeight();
    return 0;
  }
  // The area is kept at least 4 pixels wide and high, so smaller inputs have no room for it.
  if (input.GetWidth() < 4 || input.GetHeight() < 4)
    throw EImageProcessing("Software scaler needs an input of at least 4x4 pixels for its area of interest, got " +
                           std::to_string(input.GetWidth()) + "x" + std::to_string(input.GetHeight()));
  int x = 0, y = 0;
  ClampArea(s.m_aoiX, s.m_aoiWidth, input.GetWidth(), x, s.m_srcWidth);
  ClampArea(s.m_aoiY, s.m_aoiHeight, input.GetHeight(), y, s.m_srcHeight);
  // A 4:2:2 area starts on a macro-pixel.
  if (f == ibpfYUV422Packed || f == ibpfYUV422_UYVYPacked) x &= ~1;
  // In a planar layout one step to the right is one byte within each plane, whatever the number of
  // channels.
  const int bytesPerPixel = CImageLayout2D::IsPlanarFormat(f) ? 1 : input.GetBytesPerPixelOfLayout();
  // For x = 100, y = 50, 3 bytes per pixel and a line pitch of 1920, the offset is 300 + 96000 =
  // 96300. Resize adds the same offset to each plane, which relies on the planes sharing the pitch
  // of plane 0.
  return static_cast<std::ptrdiff_t>(x) * bytesPerPixel + static_cast<std::ptrdiff_t>(y) * input.GetLinePitch(0);
}

CImageLayout2D* CFltSoftScaler::DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) {
  // The scaled image keeps the input's format; any other would not fit the buffer.
  if (m_outputFormat != input->GetPixelFormat() || !m_pCurrentOutputLayout) SetOutputFormat(input->GetPixelFormat());
  // Done outside the try block: an input too small for its area throws here, before an output
  // buffer has been requested.
  const std::ptrdiff_t start = SelectSourceArea(*input);
  bool installed = false;
  try {
    installed = true;
    filter_support::InstallOutputBuffer(kExecute, driver, request, m_pCurrentOutputLayout, m_outputFormat,
                                  m_pImpl->m_dstWidth, m_pImpl->m_dstHeight);
    m_pCurrentOutputLayout->SetAttributes(input->GetAttributes());
    const int f = input->GetPixelFormat();
    if (f == ibpfYUV422Packed || f == ibpfYUV422_UYVYPacked)
      ResizeYUV422(*input, start, *m_pCurrentOutputLayout);
    else
      Resize(*input, start, *m_pCurrentOutputLayout);
  } catch (...) {
    // Gives up the partly written output before passing the error on. The input is not released on
    // this path.
    if (installed && m_pCurrentOutputLayout) m_pCurrentOutputLayout->ReleaseBuffer();
    throw;
  }
  input->ReleaseBuffer();
  return m_pCurrentOutputLayout;
}

// Resizes all formats except packed 4:2:2, with one primitive call for packed and mono images and
// one per colour plane for planar ones.
void CFltSoftScaler::Resize(const CImageLayout2D& input, std::ptrdiff_t start, CImageLayout2D& output) {
  ResizeKind k{};
  const int f = input.GetPixelFormat();
  if (!FindResizeKind(f, k)) throw EInvalidInputFormat(m_name);
  FltSoftScalerImpl& s = *m_pImpl;
  // May replace the specification and work buffer blocks, so m_pSpec and m_pBuffer must not be
  // read before this call.
  s.allocateExternalResizeBuffer(k.sixteenBit, k.channels);
  const std::uint8_t* src = DataPointer(input);
  std::uint8_t* dst = DataPointer(output);
  filter_support::RequireData(kExecute, src);
  const ipp::Size size{s.m_dstWidth, s.m_dstHeight};
  const auto* spec = reinterpret_cast<const ipp::ResizeSpec*>(s.m_pSpec);
  const std::string name = PrimitiveName(s.m_interpolation, k);
  // One specification serves all three planes because they have the same size. For
  // ibpfRGBx888Planar, too, only the first three planes are resized.
  const int planes = k.planar ? 3 : 1;
  for (int p = 0; p < planes; ++p) {
    const std::uint8_t* from = src + start + input.GetChannelOffset(p);
    std::uint8_t* to = dst + output.GetChannelOffset(p);
    const int sp = input.GetLinePitch(p), dp = output.GetLinePitch(p);
    const int status =
        k.sixteenBit ? ResizeOnce16(s.m_interpolation, k.channels, reinterpret_cast<const std::uint16_t*>(from), sp,
                                    reinterpret_cast<std::uint16_t*>(to), dp, size, spec, s.m_pBuffer)
                     : ResizeOnce8(s.m_interpolation, k.channels, from, sp, to, dp, size, spec, s.m_pBuffer);
    CheckStatus(kExecute, status, name.c_str());
  }
  // Only cubic can produce values beyond its input samples. Formats with 8 or 16 significant bits
  // fill their sample type, where saturation already limits the result, so only 10, 12 and 14-bit
  // data go on to the threshold.
  if (s.m_interpolation != ipp::InterCubic || !k.sixteenBit || f == ibpfMono16 || f == ibpfRGB161616Packed) return;
  // Cubic overshoot must not leave the value range of the format.
  const auto maximum = static_cast<std::uint16_t>(output.GetMaxPixelValue());
  auto* d16 = reinterpret_cast<std::uint16_t*>(dst);
  if (k.channels == 1) {
    // With a maximum of 4095, an overshoot to 4200 is set back to 4095. One call covers the whole
    // image, since no 16-bit format here is planar.
    CheckStatus(kExecute, ipp::Threshold_GT_16u_C1IR(d16, output.GetLinePitch(0), size, maximum),
                "ippiThreshold_GT_16u_C1IR");
  } else {
    const std::uint16_t limits[3] = {maximum, maximum, maximum};
    CheckStatus(kExecute, ipp::Threshold_GT_16u_C3IR(d16, output.GetLinePitch(0), size, limits),
                "ippiThreshold_GT_16u_C3IR");
  }
}

// Has the primitives work on YUYV order; UYVY data is reordered before the resize and its result
// is put back afterwards.
void CFltSoftScaler::ResizeYUV422(const CImageLayout2D& input, std::ptrdiff_t start, CImageLayout2D& output) {
  FltSoftScalerImpl& s = *m_pImpl;
  const bool uFirst = input.GetPixelFormat() == ibpfYUV422_UYVYPacked;
  std::uint8_t* src = DataPointer(input);
  std::uint8_t* dst = DataPointer(output);
  filter_support::RequireData(kExecute, src);
  // Exchanges the bytes within each pair, turning U Y0 V Y1 into Y0 U Y1 V. The permutation is its
  // own inverse, so the same table serves both directions.
  static const int kSwap[4] = {1, 0, 3, 2};
  // Each four-byte group is one macro-pixel of two pixels, hence half the width: 640 pixels are
  // 320 groups. The swap runs over the whole image in the input's own buffer, and start stays
  // valid because an even x falls on a group boundary.
  if (uFirst)
    CheckStatus(kExecute,
                ipp::SwapChannels_8u_C4IR(src, input.GetLinePitch(0), {input.GetWidth() / 2, input.GetHeight()}, kSwap),
                "ippiSwapChannels_8u_C4IR");
  s.allocateExternalResizeBufferYUV422();
  const ipp::Size size{s.m_dstWidth, s.m_dstHeight};
  const auto* spec = reinterpret_cast<const ipp::ResizeYUV422Spec*>(s.m_pSpec);
  if (s.m_interpolation == ipp::InterLinear || s.m_interpolation == ipp::InterCubic)
    CheckStatus(kExecute,
                ipp::ResizeYUV422Linear_8u_C2R(src + start, input.GetLinePitch(0), dst, output.GetLinePitch(0), {0, 0},
                                               size, ipp::BorderRepl, nullptr, spec, s.m_pBuffer),
                "ippiResizeYUV422Linear_8u_C2R");
  else
    CheckStatus(kExecute,
                ipp::ResizeYUV422Nearest_8u_C2R(src + start, input.GetLinePitch(0), dst, output.GetLinePitch(0), {0, 0},
                                                size, spec, s.m_pBuffer),
                "ippiResizeYUV422Nearest_8u_C2R");
  // Restores UYVY order in the output, so that the data agrees with the format the output layout
  // was given.
  if (uFirst)
    CheckStatus(kExecute, ipp::SwapChannels_8u_C4IR(dst, output.GetLinePitch(0), {size.width / 2, size.height}, kSwap),
                "ippiSwapChannels_8u_C4IR");
}

}  // namespace zo
