// Polarised-data extraction filter: re-arranges, reduces or evaluates the pixel pattern of mono images.
#include "filters/flt_polarized_data.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <string>

#include "driver_framework/pixel_format.h"
#include "platform/ipp/color.h"
#include "support/exceptions.h"
#include "support/string_utils.h"
#include "filter_support.h"

namespace zo {

// Sizes that DoExecute computes to allocate the output and that Rearrange rebuilds from the real
// layouts before choosing the sample type. The window is clamped to the image, so an 8-wide window
// on a 6-wide image counts as 6.
struct CFltPolarizedDataExtraction::Geometry {
  int width;   // W
  int height;  // H
  int ww;      // window width, at most W
  int wh;      // window height, at most H
  int outWidth;
  int outHeight;
};

namespace {

constexpr const char* kDoExecute = "zo::CFltPolarizedDataExtraction::DoExecute";
constexpr const char* kRearrange = "zo::CFltPolarizedDataExtraction::Rearrange";
constexpr int kDevInputParamInvalid = -2112;

// acos(0) is half of pi, so doubling it gives pi. The loops take the value once before they start
// their threads.
double Pi() {
  static const double pi = 2.0 * std::acos(0.0);
  return pi;
}

// Samples of type T of an image whose lines are pitch bytes apart.
template <class T>
struct ConstView {
  const std::uint8_t* base;
  int pitch;
  // The pitch counts bytes, so the line is found on the byte pointer and only then indexed in
  // samples. With 16-bit samples and a pitch of 1280, (3, 2) lies at byte 2560 + 6. The cast
  // widens before the multiplication, which keeps the offset of tall images out of int range
  // limits.
  T operator()(int x, int y) const { return reinterpret_cast<const T*>(base + std::ptrdiff_t(pitch) * y)[x]; }
};

template <class T>
struct View {
  std::uint8_t* base;
  int pitch;
  T& operator()(int x, int y) const { return reinterpret_cast<T*>(base + std::ptrdiff_t(pitch) * y)[x]; }
};

template <class T>
ConstView<T> InputView(const CImageLayout2D& layout) {
  return {filter_support::DataPointer(layout), layout.GetLinePitch(0)};
}

template <class T>
View<T> OutputView(CImageLayout2D& layout, int channel = 0) {
  return {filter_support::DataPointer(layout) + layout.GetChannelOffset(channel), layout.GetLinePitch(channel)};
}

// Truncates toward zero like the processor's conversion: not-a-number gives INT_MIN; low byte kept.
std::uint8_t LowByteOfTruncated(double v) {
  // INT_MIN has a zero low byte, so not-a-number ends as 0. PseudoColor relies on this for blocks
  // without any signal.
  if (std::isnan(v)) return static_cast<std::uint8_t>(static_cast<unsigned>(INT_MIN) & 0xFFu);
  // Values above 255 wrap instead of saturating: 300.7 becomes 300, and its low byte is 44.
  return static_cast<std::uint8_t>(static_cast<unsigned>(static_cast<int>(v)) & 0xFFu);
}

// The mean of the neighbours inside the image; the sample itself when there are none.
template <class T>
T NeighbourMean(const ConstView<T>& in, int x, int y, int width, int height, bool horizontal, bool vertical) {
  unsigned sum = 0;
  int count = 0;
  // A direction that is switched off keeps offset 0 and runs its loop once. One flag therefore
  // visits two samples on a line or column, and both flags visit the four diagonal ones.
  const int dxs[2] = {horizontal ? -1 : 0, horizontal ? 1 : 0};
  const int dys[2] = {vertical ? -1 : 0, vertical ? 1 : 0};
  for (int iy = 0; iy < (vertical ? 2 : 1); ++iy)
    for (int ix = 0; ix < (horizontal ? 2 : 1); ++ix) {
      const int nx = x + dxs[ix];
      const int ny = y + dys[iy];
      // At a border this drops one side of a pair, so the count is the product of what is left per
      // direction: 0, 1, 2 or 4, but not 3. That is why the shifts below cover all cases.
      if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
      sum += in(nx, ny);
      ++count;
    }
  // Reached when the image is one sample wide or high in a direction that needs neighbours.
  if (count == 0) return in(x, y);
  // The shifts round down: 10 and 13 give 23 >> 1 = 11. Four 16-bit samples still fit the unsigned
  // sum.
  return T(count == 4 ? sum >> 2 : (count == 2 ? sum >> 1 : sum));
}

}  // namespace

CFltPolarizedDataExtraction::CFltPolarizedDataExtraction(CImageLayout2D* colorWorkLayout)
    : CFltPixelProcessingBase("PolarizedDataExtraction"), m_pColorWorkLayout(colorWorkLayout) {
  // Only mono formats are accepted, which lets the code below treat the input as a single channel
  // of 8-bit or 16-bit samples.
  for (int format : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16}) RegisterInputFormat(format);
}

CFltPolarizedDataExtraction::~CFltPolarizedDataExtraction() = default;

CImageLayout2D* CFltPolarizedDataExtraction::DoExecute(DriverServices* driver, CProcHead* request,
                                                       CImageLayout2D* input) {
  const int w = input->GetWidth();
  const int h = input->GetHeight();
  if (m_windowWidth < 1 || m_windowHeight < 1)
    RaiseProcessingErrorWithCode(kDoExecute, kDevInputParamInvalid,
                                 FormatString("Window %dx%d must be at least 1x1", m_windowWidth, m_windowHeight));
  Geometry g{w, h, std::min(m_windowWidth, w), std::min(m_windowHeight, h), 0, 0};
  const bool linear = m_interpolation == pdeimLinear;
  // Interpolation keeps the full image size per pattern position, while the plain modes shrink by
  // the window. For 640x480 and a 2x2 window, pdemVertical gives 640x1920 with interpolation and
  // 320x960 without. The divisions drop incomplete windows at the right and bottom edges. These
  // sizes must agree with the offsets that RearrangeSamples writes to.
  switch (m_mode) {
    case pdemVertical: g.outWidth = linear ? w : w / g.ww; g.outHeight = linear ? 4 * h : h * g.ww; break;
    case pdemHorizontal: g.outWidth = linear ? 4 * w : w * g.wh; g.outHeight = linear ? h : h / g.wh; break;
    case pdemExtractSingle: g.outWidth = linear ? w : w / g.ww; g.outHeight = linear ? h : h / g.wh; break;
    case pdemMinimumValue:
    case pdemMeanValue: g.outWidth = w / g.ww; g.outHeight = h / g.wh; break;
    case pdem2By2: g.outWidth = w; g.outHeight = h; break;
    case pdemAngleOfPolarization:
    case pdemDegreeOfPolarization:
    case pdemPseudoColorRepresentation: g.outWidth = w / 2; g.outHeight = h / 2; break;
    default: RaiseProcessingErrorWithCode(kDoExecute, kDevInputParamInvalid, FormatString("Unsupported mode %d", m_mode));
  }
  // Pseudo-colour output has three planes whatever the input depth; the other modes keep the mono
  // sample format, so input and output share one sample type.
  const int format = m_mode == pdemPseudoColorRepresentation ? int(ibpfRGB888Planar)
                                                             : GetChannelPixelFormat(input->GetPixelFormat());
  SetOutputFormat(format);
  filter_support::InstallOutputBuffer("zo::CFltPolarizedDataExtraction::DoExecute", driver, request,
                                      m_pCurrentOutputLayout, format, g.outWidth, g.outHeight);
  CImageLayout2D* const output = m_pCurrentOutputLayout;
  try {
    if (output != input) output->SetAttributes(input->GetAttributes());
    // This has to follow the copy of the attributes, which would otherwise bring the Bayer parity
    // back onto an image that is now RGB.
    if (m_mode == pdemPseudoColorRepresentation) output->RemoveAttribute(kLayoutAttrBayerParity);
    Rearrange(driver, *input);
  } catch (const Ezo&) {
    // On this path the input buffer is not released here; that happens only after Rearrange has
    // succeeded.
    if (output != input) output->ReleaseBuffer();
    throw;
  }
  input->ReleaseBuffer();
  return output;
}

// Reads its target from m_pCurrentOutputLayout, so the output buffer must be installed before the
// call.
void CFltPolarizedDataExtraction::Rearrange(DriverServices* driver, const CImageLayout2D& input) {
  CImageLayout2D& output = *m_pCurrentOutputLayout;
  const int w = input.GetWidth();
  const int h = input.GetHeight();
  const Geometry g{w, h, std::min(m_windowWidth, w), std::min(m_windowHeight, h), output.GetWidth(),
                   output.GetHeight()};
  // An image one sample wide has an output width of 1 / 2 = 0 in the angle mode and ends here with
  // nothing written. The check also keeps zero out of the window divisions and clamp bounds in
  // RearrangeSamples.
  if (w <= 0 || h <= 0 || g.ww <= 0 || g.wh <= 0 || g.outWidth <= 0 || g.outHeight <= 0) return;
  filter_support::RequireData(kRearrange, filter_support::DataPointer(input));
  filter_support::RequireData(kRearrange, filter_support::DataPointer(output));
  if (input.GetPixelFormat() == ibpfMono8)
    RearrangeSamples<std::uint8_t>(driver, input, output, g);
  else
    RearrangeSamples<std::uint16_t>(driver, input, output, g);
}

// Builds a full-size image from the samples at one position (cx, cy) of the 2x2 pattern, each
// coordinate being 0 or 1. The configured window size plays no part. The destination pitch is in
// bytes although the pointer is typed, and the destination must not overlap the input, because
// neighbouring lines are read while others are written.
template <class T>
void CFltPolarizedDataExtraction::InterpolatePosition(const CImageLayout2D& input, T* destination,
                                                      int destinationPitch, int width, int height, int cx, int cy) {
  const ConstView<T> in = InputView<T>(input);
  const View<T> out{reinterpret_cast<std::uint8_t*>(destination), destinationPitch};
#pragma omp parallel for schedule(static)
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The parity tells in which direction the wanted samples lie. For position (1, 0), pixel (1,
      // 0) is copied, (2, 0) averages (1, 0) and (3, 0), (1, 1) averages (1, 0) and (1, 2), and
      // (2, 1) averages its four diagonals.
      const bool dx = (x & 1) != cx;
      const bool dy = (y & 1) != cy;
      out(x, y) = dx || dy ? NeighbourMean(in, x, y, width, height, dx, dy) : in(x, y);
    }
}

// The template body is in this source file, so code elsewhere can link only to the sample types
// instantiated here.
template void CFltPolarizedDataExtraction::InterpolatePosition<std::uint8_t>(const CImageLayout2D&, std::uint8_t*,
                                                                             int, int, int, int, int);
template void CFltPolarizedDataExtraction::InterpolatePosition<std::uint16_t>(const CImageLayout2D&,
                                                                              std::uint16_t*, int, int, int, int,
                                                                              int);

template <class T>
void CFltPolarizedDataExtraction::RearrangeSamples(DriverServices* driver, const CImageLayout2D& input,
                                                   CImageLayout2D& output, const Geometry& g) {
  const ConstView<T> in = InputView<T>(input);
  const View<T> out = OutputView<T>(output);
  const int W = g.width, H = g.height, ww = g.ww, wh = g.wh;
  const int cols = W / ww;   // windows per line
  const int rows = H / wh;   // window lines
  const bool linear = m_interpolation == pdeimLinear;
  // The comparison depends on the numeric order of the modes: the three that DoExecute enlarges
  // for interpolation must not lie above pdemExtractSingle, and the remaining ones must.
  if (linear && m_mode <= pdemExtractSingle) {
    // Only interpolation refuses Bayer input; without it these three modes merely move samples.
    if (input.HasAttribute(kLayoutAttrBayerParity))
      throw EInvalidInputFormat(FormatString(
          "Linear interpolation for Bayer images is currently not supported by filter %s", GetName().c_str()));
    std::uint8_t* const base = out.base;
    const int pitch = out.pitch;
    // Position p fills section p of the output. The order is left to right, then top to bottom,
    // the same as k gives in the plain path for a 2x2 window.
    const int positions[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    if (m_mode == pdemExtractSingle) {
      InterpolatePosition(input, reinterpret_cast<T*>(base), pitch, W, H, m_extractX != 0 ? 1 : 0,
                          m_extractY % 2 != 0 ? 1 : 0);
      return;
    }
    for (int p = 0; p < 4; ++p) {
      // Sections are stacked H lines apart or set side by side W samples apart. For 16-bit samples
      // and W = 640, section 2 starts 2560 bytes into each line.
      std::uint8_t* start = m_mode == pdemVertical ? base + std::ptrdiff_t(pitch) * H * p
                                                   : base + std::ptrdiff_t(sizeof(T)) * W * p;
      InterpolatePosition(input, reinterpret_cast<T*>(start), pitch, W, H, positions[p][0], positions[p][1]);
    }
    return;
  }
  switch (m_mode) {
    case pdemVertical:
    case pdemHorizontal:
    case pdem2By2: {
      const int mode = m_mode;
#pragma omp parallel for schedule(static)
      for (int j = 0; j < rows; ++j)
        for (int wy = 0; wy < wh; ++wy)
          for (int wx = 0; wx < ww; ++wx) {
            // Numbers the positions inside the window line by line. Each one becomes its own small
            // image of cols by rows samples, and different j write to different output lines, so
            // the threads do not collide.
            const int k = wy * ww + wx;
            int line = j, column = 0;
            if (mode == pdemVertical) line = k * rows + j;
            // Multiplying before dividing makes each window line start at a multiple of W even if
            // ww does not divide it: with W = 7 and ww = 2, k = 2 starts at column 7, where k *
            // cols would give 6. The wide type holds the product.
            if (mode == pdemHorizontal) column = int((long long)k * W / ww);
            if (mode == pdem2By2) line = j + wy * rows, column = wx * cols;
            for (int x = 0; x < cols; ++x) out(column + x, line) = in(x * ww + wx, j * wh + wy);
          }
      break;
    }
    case pdemExtractSingle: {
      // A position outside the window falls back to the nearest edge, so 5 in a 2-wide window
      // reads column 1.
      const int cx = std::clamp(m_extractX, 0, ww - 1);
      const int cy = std::clamp(m_extractY, 0, wh - 1);
#pragma omp parallel for schedule(static)
      for (int y = 0; y < g.outHeight; ++y)
        for (int x = 0; x < g.outWidth; ++x) out(x, y) = in(x * ww + cx, y * wh + cy);
      break;
    }
    case pdemMinimumValue:
    case pdemMeanValue: {
      const bool mean = m_mode == pdemMeanValue;
      // Both limits are inclusive and affect only the mean. Samples 10, 20, 250 and 30 with limits
      // 0 and 200 give a mean of 60 / 3 = 20; the minimum looks at all four.
      const uint32_t lower = m_lowerLimit, upper = m_upperLimit;
#pragma omp parallel for schedule(static)
      for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
          unsigned long long sum = 0;
          unsigned count = 0;
          // Starts at the largest value of T, 255 or 65535, so the first sample can replace it.
          T minimum = T(~T(0));
          for (int wy = 0; wy < wh; ++wy)
            for (int wx = 0; wx < ww; ++wx) {
              const T v = in(i * ww + wx, j * wh + wy);
              minimum = std::min(minimum, v);
              if (uint32_t(v) >= lower && uint32_t(v) <= upper) sum += v, ++count;
            }
          // A window with no sample inside the limits has mean 0, which also avoids dividing by
          // zero.
          out(i, j) = mean ? T(count ? sum / count : 0) : minimum;
        }
      break;
    }
    case pdemAngleOfPolarization:
    case pdemDegreeOfPolarization: {
      const bool angle = m_mode == pdemAngleOfPolarization;
      const double M = output.GetMaxPixelValue();
      const double pi = Pi();
#pragma omp parallel for schedule(static)
      for (int j = 0; j < g.outHeight; ++j)
        for (int i = 0; i < g.outWidth; ++i) {
          // These modes work on fixed 2x2 blocks: a and b on the upper line, c and d on the lower
          // one. Doubles let the differences below go negative.
          const double a = in(2 * i, 2 * j), b = in(2 * i + 1, 2 * j);
          const double c = in(2 * i, 2 * j + 1), d = in(2 * i + 1, 2 * j + 1);
          double v;
          if (angle) {
            // Maps the range from -pi to pi onto 0 to M. With M = 255, equal diagonals give angle
            // 0 and 127.5, stored as 127.
            v = (std::atan2(b - c, d - a) + pi) / (2.0 * pi) * M;
          } else if (a + d == 0.0) {
            // Samples cannot be negative, so a and d are both 0 here and the ratio has no divisor.
            // Any difference between b and c then counts as full scale.
            v = b != c ? M : 0.0;
          } else {
            const double r = std::sqrt((d - a) * (d - a) + (b - c) * (b - c)) / (d + a);
            // The divisor uses only a and d, so the ratio can exceed 1: a = d = 10, b = 200, c = 0
            // gives 200 / 20 = 10, limited to 1.
            v = std::clamp(r, 0.0, 1.0) * M;
          }
          out(i, j) = T(std::trunc(v));
        }
      break;
    }
    case pdemPseudoColorRepresentation: PseudoColor<T>(driver, input, output, g); break;
    default: break;
  }
}

// Works in two passes: the threads fill a packed three-byte work image, one pixel per 2x2 block,
// and a single IPP call then converts it into the output planes.
template <class T>
void CFltPolarizedDataExtraction::PseudoColor(DriverServices* driver, const CImageLayout2D& input,
                                              CImageLayout2D& output, const Geometry& g) {
  filter_support::RequireData(kRearrange, m_pColorWorkLayout);
  // Sizes the work image, so its pointer and pitch are fetched only after this line.
  filter_support::WorkBufferScope scope(kRearrange, driver, m_pColorWorkLayout, ibpfRGB888Packed, g.outWidth,
                                        g.outHeight, 1);
  const ConstView<T> in = InputView<T>(input);
  std::uint8_t* const temp = filter_support::DataPointer(*m_pColorWorkLayout);
  const int tempPitch = m_pColorWorkLayout->GetLinePitch(0);
  // Full scale of the input depth, 255 for 8 bits and 4095 for 12, so the values below do not
  // depend on the format.
  const double Mi = double((1u << input.GetChannelBitDepthOfLayout(0)) - 1u);
  const double pi = Pi();
#pragma omp parallel for schedule(static)
  for (int j = 0; j < g.outHeight; ++j)
    for (int i = 0; i < g.outWidth; ++i) {
      const double a = in(2 * i, 2 * j), b = in(2 * i + 1, 2 * j);
      const double c = in(2 * i, 2 * j + 1), d = in(2 * i + 1, 2 * j + 1);
      const double L = (a + d) / Mi, X = (d - a) / Mi, Y = (b - c) / Mi;
      // With L = 0 this is infinite if b and c differ and not-a-number if they are equal. The
      // comparisons below turn infinity into 1 but let not-a-number through, and
      // LowByteOfTruncated stores that as 0.
      double S = std::sqrt(X * X + Y * Y) / L;
      if (S > 1.0) S = 1.0;
      if (S < 0.0) S = 0.0;
      const double hue = (std::atan2(Y, X) + pi) / (2.0 * pi);
      const double q = L >= S ? S * (1.0 + L) : S + L - S * L;
      const double p = 2.0 * L - q;
      double v[3];
      // The L = 0 case must come first, since q and p are then built from an S that may not be a
      // number.
      if (L == 0.0)
        v[0] = v[1] = v[2] = S;
      else if (hue < 1.0)
        v[0] = q, v[1] = (q - p) * hue + p, v[2] = p;
      else
        v[0] = (q - p) + p, v[1] = q, v[2] = p;
      std::uint8_t* px = temp + std::ptrdiff_t(tempPitch) * j + 3 * i;
      for (int k = 0; k < 3; ++k) px[k] = LowByteOfTruncated(v[k] * 255.0);
    }
  std::uint8_t* const base = filter_support::DataPointer(output);
  // The primitive writes blue, green, red, whereas the output stores red first, so the plane
  // pointers are passed in reverse channel order.
  std::uint8_t* const planes[3] = {base + output.GetChannelOffset(2), base + output.GetChannelOffset(1),
                                   base + output.GetChannelOffset(0)};
  // Any nonzero status raises, including the positive ones that IPP uses for warnings.
  if (platform::ipp::Status s = platform::ipp::HLSToBGR_8u_C3P3R(temp, tempPitch, planes, output.GetLinePitch(0),
                                                                 {g.outWidth, g.outHeight}))
    RaiseProcessingErrorWithCode(kRearrange, s, "(ippiHLSToBGR_8u_C3P3R)");
}

}  // namespace zo
