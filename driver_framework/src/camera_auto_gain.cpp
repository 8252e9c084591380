// The brightness measurement and PID controller of the software auto gain and exposure control.
#include "driver_framework/camera_auto_gain.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "driver_framework/buffer.h"
#include "driver_framework/framework_helpers.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/pixel_format.h"
#include "platform/ipp/mean_packed.h"

namespace zo {
namespace {

constexpr const char* kCalculate = "zo::CAutoGain::Calculate";
// Packed areas from this many pixels on are split into bands of lines, one thread each.
constexpr int64_t kParallelPixels = int64_t(1) << 20;
constexpr int kMinLinesPerBand = 16;
constexpr int kMaxBands = 16;

// Moves and shrinks one side of the area into [0, size); the area keeps at least one pixel.
void ClipSide(int32_t& position, int32_t& length, int32_t size) {
  if (length > size) {
    position = 0;
    length = size;
  }
  if (length < 1) length = 1;
  if (position < 0) position = 0;
  if (int64_t(position) + length > size) position = size - length;
}

bool IsPacked12(int format) { return format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2; }

// Bytes of one line that pixels 0 .. pixels - 1 occupy.
int64_t LineBytes(int format, int64_t pixels, int bytesPerPixel) {
  return IsPacked12(format) ? platform::ipp::PackedLineBytes12(pixels) : pixels * bytesPerPixel;
}

using PackedSum = platform::ipp::Status (*)(const uint8_t*, int, platform::ipp::Rect, uint64_t*);

// Sum of a packed area. Large areas are split into bands of lines; each band is summed on its own
// thread into its own partial sum, and the partial sums are added after every thread has joined.
platform::ipp::Status SumPacked(PackedSum sum, const uint8_t* data, int pitch, platform::ipp::Rect area,
                                uint64_t& total) {
  const int64_t pixels = int64_t(area.width) * area.height;
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  const int bands = std::min({cores, kMaxBands, std::max(1, area.height / kMinLinesPerBand)});
  if (pixels < kParallelPixels || bands < 2) return sum(data, pitch, area, &total);
  const int linesPerBand = area.height / bands;
  std::vector<uint64_t> partial(size_t(bands), 0);
  std::vector<platform::ipp::Status> status(size_t(bands), platform::ipp::StsNoErr);
  const auto band = [&](int b) {
    const int first = b * linesPerBand;
    const int lines = b == bands - 1 ? area.height - first : linesPerBand;
    status[size_t(b)] = sum(data, pitch, platform::ipp::Rect{area.x, area.y + first, area.width, lines},
                            &partial[size_t(b)]);
  };
  std::vector<std::thread> workers;
  try {
    for (int b = 1; b < bands; ++b) workers.emplace_back(band, b);
  } catch (const std::system_error&) {
    // No further thread: the caller sums the remaining bands itself.
  }
  band(0);
  for (int b = int(workers.size()) + 1; b < bands; ++b) band(b);
  for (std::thread& worker : workers) worker.join();
  total = 0;
  for (int b = 0; b < bands; ++b) {
    if (status[size_t(b)] != platform::ipp::StsNoErr) return status[size_t(b)];
    total += partial[size_t(b)];
  }
  return platform::ipp::StsNoErr;
}

platform::ipp::Status SumPackedArea(int format, const uint8_t* data, int pitch, platform::ipp::Rect area,
                                    uint64_t& sum, const char*& primitive) {
  const bool v1 = format == ibpfMono12Packed_V1;
  primitive = v1 ? "(Sum_12u_Packed_V1_C1R)" : "(Sum_12u_Packed_V2_C1R)";
  return SumPacked(v1 ? platform::ipp::Sum_12u_Packed_V1_C1R : platform::ipp::Sum_12u_Packed_V2_C1R, data, pitch,
                   area, sum);
}

// Exact integer sums of 8- or 16-bit samples, read in place through the line pitch.
platform::ipp::Status SumPlainArea(int bytesPerPixel, const uint8_t* data, int pitch, platform::ipp::Rect area,
                                   uint64_t& sum, const char*& primitive) {
  const uint8_t* start = data + int64_t(area.y) * pitch + int64_t(area.x) * bytesPerPixel;
  const platform::ipp::Size size{area.width, area.height};
  if (bytesPerPixel == 1) {
    primitive = "(ippiMean_8u_C1R)";
    return platform::ipp::Sum_8u_C1R(start, pitch, size, &sum);
  }
  primitive = "(ippiMean_16u_C1R)";
  return platform::ipp::Sum_16u_C1R(reinterpret_cast<const uint16_t*>(start), pitch, size, &sum);
}

}  // namespace

CAutoGain::CAutoGain() {
  RecomputeCoefficients();
  SetSampleTime(0.05);
}

void CAutoGain::RecomputeCoefficients() {
  m_q0 = m_kp + m_t / (2.0 * m_ti) + m_td / m_t;
  m_q1 = -m_kp + m_t / (2.0 * m_ti) - 2.0 * m_td / m_t;
  m_q2 = m_td / m_t;
}

void CAutoGain::ResetHistory() { m_e0 = m_e1 = m_e2 = m_u0 = m_u1 = 0.0; }

void CAutoGain::SetProportionalGain(double kp) {
  if (kp == m_kp) return;
  m_kp = kp;
  RecomputeCoefficients();
  ResetHistory();
}

void CAutoGain::SetIntegralTime(double ti) {
  if (ti == m_ti || ti == 0.0) return;
  m_ti = ti;
  RecomputeCoefficients();
  ResetHistory();
}

void CAutoGain::SetDerivativeTime(double td) {
  if (td == m_td) return;
  m_td = td;
  RecomputeCoefficients();
  ResetHistory();
}

void CAutoGain::SetSampleTime(double t) {
  if (t == m_t || t <= 0.0) return;
  m_t = t;
  RecomputeCoefficients();
}

void CAutoGain::SetAOI(int32_t left, int32_t top, int32_t width, int32_t height) {
  m_aoi = AutoControlAoi{left, top, width, height};
}

double CAutoGain::ControllerStep(double measurement) {
  const double e = m_setpoint - measurement;
  double u = m_u0 + m_q0 * e + m_q1 * m_e0 + m_q2 * m_e1;
  m_e2 = m_e1;
  m_e1 = m_e0;
  m_e0 = e;
  m_u1 = m_u0;
  m_u0 = u;
  if (u >= m_setpoint) {
    u = m_setpoint - 0.01;
    m_u0 = u;
  }
  return u;
}

void CAutoGain::ClipAoi(int32_t width, int32_t height) {
  ClipSide(m_aoi.left, m_aoi.width, width);
  ClipSide(m_aoi.top, m_aoi.height, height);
}

bool CAutoGain::MeasureMean(const CImageLayout2D& layout, double& mean) {
  const int format = layout.GetPixelFormat();
  const int bytesPerPixel = IsPacked12(format) ? 0 : layout.GetBytesPerPixelOfLayout();
  if (!IsPacked12(format) && bytesPerPixel != 1 && bytesPerPixel != 2) return false;
  const int32_t width = layout.GetWidth();
  const int32_t height = layout.GetHeight();
  if (width <= 0 || height <= 0)
    RaiseProcessingErrorWithCode(kCalculate, platform::ipp::StsSizeErr, "(empty image)");
  const uint8_t* data = layout.GetDataPointer();
  if (data == nullptr) RaiseProcessingErrorWithCode(kCalculate, platform::ipp::StsNullPtrErr, "(no image buffer)");
  ClipAoi(width, height);
  const int pitch = layout.GetLinePitch(0);
  const int64_t needed = int64_t(m_aoi.top + m_aoi.height - 1) * pitch +
                         LineBytes(format, int64_t(m_aoi.left) + m_aoi.width, bytesPerPixel);
  if (pitch <= 0 || needed > int64_t(layout.GetDataSize()))
    RaiseProcessingErrorWithCode(kCalculate, platform::ipp::StsStepErr, "(image data smaller than its layout)");
  uint64_t sum = 0;
  const platform::ipp::Rect area{m_aoi.left, m_aoi.top, m_aoi.width, m_aoi.height};
  const char* primitive = "";
  const platform::ipp::Status status = IsPacked12(format) ? SumPackedArea(format, data, pitch, area, sum, primitive)
                                                          : SumPlainArea(bytesPerPixel, data, pitch, area, sum, primitive);
  mean = double(sum) / (double(m_aoi.width) * double(m_aoi.height));
  if (status != platform::ipp::StsNoErr) RaiseProcessingErrorWithCode(kCalculate, status, primitive);
  return true;
}

double CAutoGain::Calculate(const CImageLayout2D& layout) {
  double mean = 0.0;
  if (!MeasureMean(layout, mean)) return 1.0;
  const double u = ControllerStep(mean);
  return m_setpoint / (m_setpoint - u);
}

}  // namespace zo
