// Colour twist filter: one affine 3 x 4 colour transformation of every pixel, in place.
#include "filters/flt_color_twist.h"

#include <cstddef>
#include <cstdint>

#include "driver_framework/pixel_format.h"
#include "platform/ipp/arithmetic.h"
#include "platform/ipp/color.h"
#include "support/exceptions.h"
#include "filter_support.h"

namespace zo {
namespace {

namespace ipp = platform::ipp;

// Multiplies the colour channels of each pixel by a 3 x 4 matrix whose fourth column is a constant
// term, overwriting the input buffer. DoExecute gets a float copy of the matrix from
// BuildSingleMatrix, picks an IPP primitive by pixel format and runs it band by band. Channel
// order is settled per format: BGR packed data gets a reordered matrix, planar data gets reordered
// plane pointers. Mono images pass through unchanged.
constexpr const char* kRoutine = "zo::CFltColorTwist::DoExecute";

// The cast comes before the multiplication so that pitch times line is not computed in int, which
// could overflow on large images.
std::uint8_t* LineAt(std::uint8_t* data, int pitch, int line) { return data + std::ptrdiff_t(pitch) * line; }

}  // namespace

// Each format registered here needs a case in DoExecute, mono included, because the switch throws
// on the rest.
CFltColorTwist::CFltColorTwist() : CFltBase("ColorTwist", false) {
  for (int format : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono12Packed_V1, ibpfMono12Packed_V2, ibpfMono14,
                     ibpfMono16, ibpfBGR888Packed, ibpfRGB888Packed, ibpfRGBx888Packed, ibpfRGB101010Packed,
                     ibpfRGB121212Packed, ibpfRGB141414Packed, ibpfRGB161616Packed, ibpfRGB888Planar,
                     ibpfRGBx888Planar})
    RegisterInputFormat(format);
}

CFltColorTwist::~CFltColorTwist() = default;

// Multiplies an m x n by an n x p matrix; the shared dimension n is the last size argument. The
// product is zeroed before the inputs are read, so it must not share storage with either of them.
void CFltColorTwist::MultiplyMatrix(int m, int p, int n, const double* const* left, const double* const* right,
                                    double* const* product) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < p; ++j) product[i][j] = 0.0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < p; ++j)
      for (int k = 0; k < n; ++k) product[i][j] += left[i][k] * right[k][j];
}

void CFltColorTwist::BuildSingleMatrix(int format, float matrix[3][4]) const {
  const bool reversed = format == ibpfBGR888Packed;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      const int row = reversed ? 2 - r : r;
      // Rows (outputs) and columns (inputs) are both mirrored, but the constant column 3 stays in
      // place: matrix[0][0] takes m_twistMatrix[2][2], matrix[0][3] takes m_twistMatrix[2][3].
      const int column = reversed && c < 3 ? 2 - c : c;
      matrix[r][c] = static_cast<float>(m_twistMatrix[row][column]);
    }
}

CImageLayout2D* CFltColorTwist::DoExecute(DriverServices*, CProcHead*, CImageLayout2D* input) {
  const int format = input->GetPixelFormat();
  const int pitch = input->GetLinePitch(0);
  const int width = input->GetWidth();
  float twist[3][4];
  BuildSingleMatrix(format, twist);
  // The buffer check comes before a band body derives any line address, and a band's failing
  // status is turned into an exception here.
  auto run = [&](auto body) {
    filter_support::RequireData(kRoutine, filter_support::DataPointer(*input));
    const filter_support::BandFailure failure = filter_support::ForEachBand(width, input->GetHeight(), body);
    if (failure.status != ipp::StsNoErr) RaiseProcessingErrorWithCode(kRoutine, failure.status, failure.what);
  };
  std::uint8_t* const data = filter_support::DataPointer(*input);
  switch (format) {
    case ibpfMono8:
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono12Packed_V1:
    case ibpfMono12Packed_V2:
    case ibpfMono14:
    case ibpfMono16: break;
    case ibpfRGB888Packed:
    case ibpfBGR888Packed:
      run([&](int first, int lines) -> filter_support::BandFailure {
        if (ipp::Status s = ipp::ColorTwist32f_8u_C3IR(LineAt(data, pitch, first), pitch, {width, lines}, twist))
          return {s, "(ippiColorTwist32f_8u_C3IR)"};
        return {};
      });
      break;
    case ibpfRGBx888Packed:
      // The AC4 variant leaves the fourth channel of each pixel as it was.
      run([&](int first, int lines) -> filter_support::BandFailure {
        if (ipp::Status s = ipp::ColorTwist32f_8u_AC4IR(LineAt(data, pitch, first), pitch, {width, lines}, twist))
          return {s, "(ippiColorTwist32f_8u_AC4IR)"};
        return {};
      });
      break;
    case ibpfRGB888Planar:
    case ibpfRGBx888Planar:
      run([&](int first, int lines) -> filter_support::BandFailure {
        // Planes are handed over as channels 2, 1, 0, which does for planar data what the mirrored
        // matrix does for BGR.
        std::uint8_t* const planes[3] = {LineAt(data + input->GetChannelOffset(2), pitch, first),
                                         LineAt(data + input->GetChannelOffset(1), pitch, first),
                                         LineAt(data + input->GetChannelOffset(0), pitch, first)};
        if (ipp::Status s = ipp::ColorTwist32f_8u_IP3R(planes, pitch, {width, lines}, twist))
          return {s, "(ippiColorTwist32f_8u_IP3R)"};
        return {};
      });
      break;
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed: {
      const bool clip = format != ibpfRGB161616Packed;
      const auto maxValue = static_cast<std::uint16_t>(input->GetMaxPixelValue());
      run([&](int first, int lines) -> filter_support::BandFailure {
        // The line address is formed in bytes before the cast, since the pitch counts bytes.
        auto* band = reinterpret_cast<std::uint16_t*>(LineAt(data, pitch, first));
        if (ipp::Status s = ipp::ColorTwist32f_16u_C3IR(band, pitch, {width, lines}, twist))
          return {s, "(ippiColorTwist32f_16u_C3IR)"};
        if (!clip) return {};
        // IPP saturates 16-bit results only at 65535, so formats with fewer bits need this second
        // pass. It treats the three interleaved channels as one: a width of 640 gives 1920 values
        // per line.
        if (ipp::Status s = ipp::Threshold_GT_16u_C1IR(band, pitch, {3 * width, lines}, maxValue))
          return {s, "(ippiThreshold_GT_16u_C1IR)"};
        return {};
      });
      break;
    }
    default: throw EInvalidInputFormat(GetName());
  }
  m_pCurrentOutputLayout = input;
  return input;
}

}  // namespace zo
