// Rotation filter: nearest-neighbour affine warp into the rotated bounding box.
#include "filters/flt_rotate.h"

#include <cstring>

#include "driver_framework/pixel_format.h"
#include "filter_support.h"
#include "platform/ipp/geometry.h"
#include "support/exceptions.h"

namespace zo {
namespace {

namespace ipp = platform::ipp;

constexpr const char* kExecute = "zo::CFltRotate::DoExecute";

// The warp primitive and channel count of each input format.
struct WarpClass {
  // Channels handled in one pass, so planar formats have 1 here.
  int channels;
  bool sixteenBit;
  // Makes Warp run once for each of three planes; the fourth component of a planar RGBx image is
  // not warped.
  bool planar;
};

// Returns false and leaves c unchanged for a format it does not know, which Warp turns into an
// exception.
bool FindWarpClass(int format, WarpClass& c) {
  switch (format) {
    case ibpfMono8: c = {1, false, false}; return true;
    case ibpfMono10: case ibpfMono12: case ibpfMono14: case ibpfMono16: c = {1, true, false}; return true;
    // Nearest-neighbour copies whole pixels without mixing components, so RGB, BGR and YUV orders
    // can share one primitive.
    case ibpfRGB888Packed: case ibpfBGR888Packed: case ibpfYUV444_UYVPacked: case ibpfYUV444Packed:
      c = {3, false, false};
      return true;
    case ibpfRGB101010Packed: case ibpfRGB121212Packed: case ibpfRGB141414Packed: case ibpfRGB161616Packed:
    case ibpfYUV444_UYV_10Packed: case ibpfYUV444_10Packed:
      c = {3, true, false};
      return true;
    case ibpfRGBx888Packed: c = {4, false, false}; return true;
    case ibpfRGBx888Planar: case ibpfRGB888Planar: c = {1, false, true}; return true;
    default: return false;
  }
}

// Warps one plane in a single call that covers the whole destination. It sets name before calling
// the primitive so that the caller can report which one failed. Steps are in bytes, also for
// 16-bit data.
int WarpOnce(const WarpClass& c, const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
             ipp::Size size, const ipp::WarpSpec* spec, std::uint8_t* buffer, const char*& name) {
  const ipp::Point origin{0, 0};
  const auto* s16 = reinterpret_cast<const std::uint16_t*>(src);
  auto* d16 = reinterpret_cast<std::uint16_t*>(dst);
  // Has to be tested before the plain sixteenBit case, which would otherwise treat three-channel
  // pixels as single samples.
  if (c.sixteenBit && c.channels == 3) {
    name = "ippiWarpAffineNearest_16u_C3R";
    return ipp::WarpAffineNearest_16u_C3R(s16, srcStep, d16, dstStep, origin, size, spec, buffer);
  }
  if (c.sixteenBit) {
    name = "ippiWarpAffineNearest_16u_C1R";
    return ipp::WarpAffineNearest_16u_C1R(s16, srcStep, d16, dstStep, origin, size, spec, buffer);
  }
  if (c.channels == 4) {
    name = "ippiWarpAffineNearest_8u_C4R";
    return ipp::WarpAffineNearest_8u_C4R(src, srcStep, dst, dstStep, origin, size, spec, buffer);
  }
  if (c.channels == 3) {
    name = "ippiWarpAffineNearest_8u_C3R";
    return ipp::WarpAffineNearest_8u_C3R(src, srcStep, dst, dstStep, origin, size, spec, buffer);
  }
  name = "ippiWarpAffineNearest_8u_C1R";
  return ipp::WarpAffineNearest_8u_C1R(src, srcStep, dst, dstStep, origin, size, spec, buffer);
}

int Truncated(double v) { return static_cast<int>(v); }

// Black in the input's own format: chroma samples of the YUV formats sit at their neutral mid-value.
void BorderValue(int format, double border[4]) {
  for (int i = 0; i < 4; ++i) border[i] = 0.0;
  // The mid-value is half the sample range, 128 for 8 bits and 512 for 10. Chroma sits at indexes
  // 1 and 2 in YUV order but at 0 and 2 in UYV order. Zero chroma would tint the corners green
  // instead of leaving them black.
  switch (format) {
    case ibpfYUV444Packed: border[1] = border[2] = 128.0; break;
    case ibpfYUV444_10Packed: border[1] = border[2] = 512.0; break;
    case ibpfYUV444_UYVPacked: border[0] = border[2] = 128.0; break;
    case ibpfYUV444_UYV_10Packed: border[0] = border[2] = 512.0; break;
    default: break;
  }
}

}  // namespace

CFltRotate::CFltRotate() : CFltBase("Rotate", false) {
  // Keep this list in step with FindWarpClass: a format registered only here would be accepted and
  // then fail in Warp.
  for (int f : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16, ibpfBGR888Packed, ibpfRGB888Packed,
                ibpfRGB101010Packed, ibpfRGB121212Packed, ibpfRGB141414Packed, ibpfRGB161616Packed,
                ibpfRGBx888Packed, ibpfRGB888Planar, ibpfRGBx888Planar, ibpfYUV444_UYVPacked,
                ibpfYUV444_UYV_10Packed, ibpfYUV444Packed, ibpfYUV444_10Packed})
    RegisterInputFormat(f);
}

CFltRotate::~CFltRotate() = default;

// Rotates about the image centre and measures the resulting bounding box. GetOutputDimension and
// DoExecute both use it, so the reported size and the allocated size agree. The coefficients still
// place the box wherever the rotation puts it, possibly at negative coordinates.
CFltRotate::Transform CFltRotate::ComputeTransform(const char* routine, int width, int height) const {
  Transform t{};
  // The integer division comes before the cast, so the centre is a whole pixel: a width of 641
  // gives 320.0.
  const double xc = static_cast<double>(width / 2);
  const double yc = static_cast<double>(height / 2);
  filter_support::CheckStatus(routine, ipp::GetRotateShift(xc, yc, m_angle, &t.shiftX, &t.shiftY), "ippiGetRotateShift");
  filter_support::CheckStatus(routine, ipp::GetRotateTransform(m_angle, t.shiftX, t.shiftY, t.coeffs),
                        "ippiGetRotateTransform");
  filter_support::CheckStatus(routine, ipp::GetAffineBound({0, 0, width, height}, t.bound, t.coeffs),
                        "ippiGetAffineBound");
  // The bound holds the coordinates of two opposite corners, so the pixel count is the span plus
  // one: a span of 639 gives 640. Fractions are cut off first, so 500.7 gives 501.
  const int dx = Truncated(t.bound[1][0] - t.bound[0][0]);
  const int dy = Truncated(t.bound[1][1] - t.bound[0][1]);
  t.width = (dx < 0 ? -dx : dx) + 1;
  t.height = (dy < 0 ? -dy : dy) + 1;
  return t;
}

void CFltRotate::GetOutputDimension(const CImageLayout2D* input, int* width, int* height) const {
  // With nothing to fill in, it returns before the input is looked at; otherwise either pointer
  // may be null on its own.
  if (!width && !height) return;
  filter_support::RequireData("zo::CFltRotate::GetOutputDimension", input);
  const Transform t =
      ComputeTransform("zo::CFltRotate::GetOutputDimension", input->GetWidth(), input->GetHeight());
  if (width) *width = t.width;
  if (height) *height = t.height;
}

// Expects coefficients that already move the box to the origin, as DoExecute prepares them. The
// IPP steps build on each other: the spec must be initialised before the buffer size can be asked
// for, and both blocks must live until the last plane is done.
void CFltRotate::Warp(const CImageLayout2D& input, CImageLayout2D& output, const Transform& t) const {
  WarpClass c{};
  if (!FindWarpClass(input.GetPixelFormat(), c)) throw EInvalidInputFormat(m_name);
  const ipp::Size src{input.GetWidth(), input.GetHeight()};
  const ipp::Size dst{output.GetWidth(), output.GetHeight()};
  // Must match the sample size that FindWarpClass reports, because WarpOnce picks the primitive
  // from that while the spec is set up from this type.
  const ipp::DataType type = input.GetChannelBitDepthOfLayout(0) <= 8 ? ipp::Data8u : ipp::Data16u;
  int specSize = 0, initSize = 0;
  filter_support::CheckStatus(kExecute,
                        ipp::WarpAffineGetSize(src, dst, type, t.coeffs, ipp::InterLinear, ipp::WarpForward,
                                               ipp::BorderConst, &specSize, &initSize),
                        "ippiWarpAffineGetSize");
  filter_support::PrimitiveBlock spec(specSize);
  filter_support::RequireData(kExecute, spec.get());
  double border[4];
  BorderValue(input.GetPixelFormat(), border);
  auto* warpSpec = reinterpret_cast<ipp::WarpSpec*>(spec.get());
  // The border colour is stored in the spec, so it has to be filled in beforehand. Destination
  // pixels that map outside the source receive it.
  filter_support::CheckStatus(kExecute,
                        ipp::WarpAffineNearestInit(src, dst, type, t.coeffs, ipp::WarpForward, c.channels,
                                                   ipp::BorderConst, border, 0, warpSpec),
                        "ippiWarpAffineNearestInit");
  int bufferSize = 0;
  // Asks for the full destination size because WarpOnce processes it as one tile.
  filter_support::CheckStatus(kExecute, ipp::WarpGetBufferSize(warpSpec, dst, &bufferSize), "ippiWarpGetBufferSize");
  filter_support::PrimitiveBlock buffer(bufferSize);
  filter_support::RequireData(kExecute, buffer.get());
  const std::uint8_t* s = filter_support::DataPointer(input);
  std::uint8_t* d = filter_support::DataPointer(output);
  filter_support::RequireData(kExecute, s);
  const int planes = c.planar ? 3 : 1;
  // One spec and one buffer serve all passes, since the planes have equal size and the passes run
  // one after another.
  for (int p = 0; p < planes; ++p) {
    const char* name = "";
    const int status = WarpOnce(c, s + input.GetChannelOffset(p), input.GetLinePitch(0),
                                d + output.GetChannelOffset(p), output.GetLinePitch(0), dst, warpSpec,
                                buffer.get(), name);
    filter_support::CheckStatus(kExecute, status, name);
  }
}

CImageLayout2D* CFltRotate::DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) {
  // Checked before any output buffer is requested, so there is nothing to undo when it throws.
  if (input->GetWidth() < 2 || input->GetHeight() < 2)
    throw EImageProcessing("Rotation filter requires an input image with at least 2x2 pixels");
  Transform t = ComputeTransform(kExecute, input->GetWidth(), input->GetHeight());
  // Rebuilds the coefficients with the box's first corner subtracted from the shift, so that it
  // lands on pixel (0, 0). A shift of 100 with a left edge at -25 becomes 125. The size is
  // unaffected, so t.width and t.height remain valid.
  filter_support::CheckStatus(kExecute,
                        ipp::GetRotateTransform(m_angle, t.shiftX - t.bound[0][0], t.shiftY - t.bound[0][1],
                                                t.coeffs),
                        "ippiGetRotateTransform");
  SetOutputFormat(input->GetPixelFormat());
  try {
    filter_support::InstallOutputBuffer(kExecute, driver, request, m_pCurrentOutputLayout, m_outputFormat, t.width,
                                  t.height);
    CImageLayout2D& output = *m_pCurrentOutputLayout;
    // Clears old content before warping, as Warp does not write every byte, for example the spare
    // plane of planar RGBx.
    std::memset(filter_support::DataPointer(output), 0, output.GetDataSize());
    if (&output != input) output.SetAttributes(input->GetAttributes());
    Warp(*input, output, t);
  } catch (...) {
    // The pointer is tested because installing the buffer is itself inside the try block and may
    // fail before there is a layout.
    if (m_pCurrentOutputLayout) m_pCurrentOutputLayout->ReleaseBuffer();
    throw;
  }
  // Released only now, because Warp reads from it until its last plane.
  input->ReleaseBuffer();
  return m_pCurrentOutputLayout;
}

}  // namespace zo
