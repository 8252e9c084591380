// Watermark filter: draws a cross-hair into an image, in place.
#include "filters/flt_watermark.h"

#include <algorithm>
#include <cstddef>

#include "driver_framework/pixel_format.h"
#include "support/exceptions.h"
#include "filter_support.h"

namespace zo {
namespace {

// The operation applied to each sample under the bars.
template <class T>
struct SampleOperation {
  int mode;
  T mask;
  T quarter;
  const int32_t* user;
  T operator()(T v, int element) const {
    switch (mode) {
      // Inverts within the bit depth: 200 becomes 55 in 8 bits, and 1000 becomes 23 in 10 bits.
      case 1: return T(mask & ~v);
      // Replaces the sample with the user value of its channel, cut to the bit depth. This is the
      // only mode that uses element.
      case 2: return T(mask & T(user[element]));
      // Adds a quarter of the range and wraps around: in 8 bits, 200 + 64 = 264 becomes 8, so
      // bright areas turn dark instead of saturating.
      default: return T(mask & T(v + quarter));
    }
  }
};

}  // namespace

CFltWatermark::CFltWatermark() : CFltBase("Watermark", false) {
  for (int format : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16, ibpfBGR888Packed, ibpfRGB888Packed,
                     ibpfRGB101010Packed, ibpfRGB121212Packed, ibpfRGB141414Packed, ibpfRGB161616Packed,
                     ibpfRGBx888Packed, ibpfRGB888Planar, ibpfRGBx888Planar, ibpfYUV422Packed, ibpfYUV422_10Packed,
                     ibpfYUV422_UYVYPacked, ibpfYUV422_UYVY_10Packed, ibpfYUV444_UYVPacked, ibpfYUV444_UYV_10Packed,
                     ibpfYUV444Packed, ibpfYUV444_10Packed, ibpfYUV422Planar})
    RegisterInputFormat(format);
}

CFltWatermark::~CFltWatermark() = default;

void CFltWatermark::SetUserColor(const std::vector<int>& colors) {
  // At most four values are taken. A shorter list changes only the leading entries and leaves the
  // others as they were.
  const size_t n = std::min<size_t>(colors.size(), 4);
  for (size_t i = 0; i < n; ++i) m_userColor[i] = colors[i];
}

template <class T>
void CFltWatermark::Draw(T* data, int x, int y, int width, int height, int linePitch, int elements, int pixelPitch,
                         int bitDepth, const int32_t* userColor) const {
  const int elementBits = int(sizeof(T)) * 8;
  // The full-width case is separate because a shift by the bit depth is needed only for samples
  // with unused upper bits: depth 10 in 16-bit samples gives 1023.
  const T mask = bitDepth < elementBits ? T((1u << bitDepth) - 1u) : T(~T(0));
  const SampleOperation<T> op{m_colorMode, mask, T(1u << (bitDepth - 2)), userColor};
  int n = 1;
  if (m_thicknessMode == 1) {
    n = m_thickness;
    // Keeps the bar above the last row: with height 480, y = 470 and thickness 20, n becomes 9.
    // The next line raises results below 1, so a bar at the very bottom is still one pixel thick.
    if (n > height - 1 - y) n = height - 1 - y;
    n = std::max(1, std::min(n, height - 1));
  }
  // The vertical bar stops at the right edge.
  const int columns = std::min(n, width - x);
  // Converts the pixel distance from bytes to samples, because the pointer arithmetic below counts
  // in T. Line pitch stays in bytes and is applied through a byte pointer.
  const int step = pixelPitch / int(sizeof(T));
  auto pixel = [&](int px, int py) {
    T* p = reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(data) + std::ptrdiff_t(linePitch) * py) +
           std::ptrdiff_t(step) * px;
    for (int k = 0; k < elements; ++k) p[k] = op(p[k], k);
  };
  // The vertical bar is drawn first, then the horizontal one. Pixels where they cross pass through
  // the operation twice, so an inverted 200 becomes 55 and then 200 again.
  for (int py = 0; py < height; ++py)
    for (int px = x; px < x + columns; ++px) pixel(px, py);
  for (int py = y; py < std::min(y + n, height); ++py)
    for (int px = 0; px < width; ++px) pixel(px, py);
}

// Both overloads pass the whole colour array, so channel k of a packed pixel uses m_userColor[k].
void CFltWatermark::DrawCrossHair(std::uint8_t* data, int x, int y, int width, int height, int linePitch,
                                  int elements, int pixelPitch, int bitDepth) const {
  Draw(data, x, y, width, height, linePitch, elements, pixelPitch, bitDepth, m_userColor);
}

void CFltWatermark::DrawCrossHair(std::uint16_t* data, int x, int y, int width, int height, int linePitch,
                                  int elements, int pixelPitch, int bitDepth) const {
  Draw(data, x, y, width, height, linePitch, elements, pixelPitch, bitDepth, m_userColor);
}

void CFltWatermark::DrawByFormat(CImageLayout2D& input, int x, int y) {
  const int format = input.GetPixelFormat();
  const int w = input.GetWidth();
  const int h = input.GetHeight();
  const int pitch = input.GetLinePitch(0);
  const int channels = input.GetChannelCountOfLayout();
  const int pixelPitch = int(CImageLayout2D::GetPixelPitch(format, 0));
  const int depth = input.GetChannelBitDepthOfLayout(0);
  std::uint8_t* data = filter_support::DataPointer(input);
  filter_support::RequireData("zo::CFltWatermark::DoExecute", data);
  auto* data16 = reinterpret_cast<std::uint16_t*>(data);
  switch (format) {
    case ibpfMono8:
    case ibpfRGBx888Packed:
    case ibpfRGB888Packed:
    case ibpfBGR888Packed:
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444Packed: DrawCrossHair(data, x, y, w, h, pitch, channels, pixelPitch, depth); break;
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono16:
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444_10Packed: DrawCrossHair(data16, x, y, w, h, pitch, channels, pixelPitch, depth); break;
    // In the 4:2:2 formats only luminance is drawn: one element per pixel, with a pixel pitch that
    // steps over the chroma samples. UYVY orders begin with chroma, so their data pointer is
    // advanced by one sample.
    case ibpfYUV422Packed: DrawCrossHair(data, x, y, w, h, pitch, 1, 2, depth); break;
    case ibpfYUV422Planar: DrawCrossHair(data, x, y, w, h, pitch, 1, 1, depth); break;
    case ibpfYUV422_UYVYPacked: DrawCrossHair(data + 1, x, y, w, h, pitch, 1, 2, depth); break;
    case ibpfYUV422_10Packed: DrawCrossHair(data16, x, y, w, h, pitch, 1, 4, depth); break;
    case ibpfYUV422_UYVY_10Packed: DrawCrossHair(data16 + 1, x, y, w, h, pitch, 1, 4, depth); break;
    case ibpfRGB888Planar:
    case ibpfRGBx888Planar: {
      // Each plane is drawn with the user intensity of its own channel.
      for (int c = 0; c < channels; ++c)
        Draw(data + input.GetChannelOffset(c), x, y, w, h, pitch, 1, 1, depth, &m_userColor[c]);
      break;
    }
    default: throw EInvalidInputFormat(GetName());
  }
}

CImageLayout2D* CFltWatermark::DoExecute(DriverServices*, CProcHead*, CImageLayout2D* input) {
  const int w = input->GetWidth();
  const int h = input->GetHeight();
  // Widened to 64 bits so that subtracting half the thickness from a position cannot overflow
  // before the clamp.
  const long long t = m_thickness;
  int x = 0;
  int y = 0;
  if (m_positionMode == 0 || m_positionMode == 1) {
    // Mode 0 centres the bars: width 640 and thickness 20 give x = 310. Mode 1 treats the position
    // as the middle of the bar, so position 5 gives -5, which is clamped to 0. Other modes keep
    // the top left corner.
    const long long px = m_positionMode == 0 ? (w - t) / 2 : m_positionX - t / 2;
    const long long py = m_positionMode == 0 ? (h - t) / 2 : m_positionY - t / 2;
    x = int(std::clamp<long long>(px, 0, w - 1));
    y = int(std::clamp<long long>(py, 0, h - 1));
  }
  // Any other layout value passes the image through undrawn.
  if (m_layout == 0) {
    try {
      DrawByFormat(*input, x, y);
    } catch (const EFilter&) {
      // Only the filter's own layout can hold a buffer of this filter's making.
      if (m_pCurrentOutputLayout == &m_outputLayout) m_outputLayout.ReleaseBuffer();
      throw;
    }
  }
  // The input itself becomes the output, so it is returned with its buffer still held instead of
  // being released.
  m_pCurrentOutputLayout = input;
  return input;
}

}  // namespace zo
