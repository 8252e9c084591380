#include "sim/pcie/statistics_unit.h"

#include <algorithm>
#include <cstring>

#include "sim/pcie/host_memory.h"

namespace sim::pcie {

namespace {
constexpr uint32_t kFirstColumn = 1, kFirstRow = 2, kLastColumn = 3, kLastRow = 4, kPictureWidth = 5,
                   kPictureHeight = 6;
}  // namespace

StatisticsUnit::StatisticsUnit()
    : m_scene([](uint64_t frame, uint32_t x, uint32_t y, uint32_t width) {
        return SimPixel(frame, uint64_t(y) * width + x);
      }) {}

uint32_t StatisticsUnit::Read(uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint64_t r = offset - kStatisticsBase;
  if (r >= kStatisticsHistogram) {
    const uint64_t bin = (r - kStatisticsHistogram) / 4;
    return bin < 256 ? m_histogram[bin] : 0;
  }
  if (r == 0) ++m_acknowledges;
  return r / 4 < 9 ? m_registers[r / 4] : 0;
}

void StatisticsUnit::Write(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint64_t r = offset - kStatisticsBase;
  if (r / 4 < 9 && r % 4 == 0) m_registers[r / 4] = value;
}

void StatisticsUnit::SetInterrupt(std::function<void()> raise) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_raise = std::move(raise);
}

void StatisticsUnit::FrameEnd() {
  std::function<void()> raise;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint64_t frame = m_frame++;
    uint32_t& control = m_registers[0];
    if (!(control & kStatisticsRequest)) return;
    std::memset(m_histogram, 0, sizeof m_histogram);
    const uint32_t width = m_registers[kPictureWidth] * kStatisticsPixelsPerClock;
    const uint32_t height = m_registers[kPictureHeight];
    const uint32_t x0 = m_registers[kFirstColumn] * kStatisticsPixelsPerClock;
    const uint32_t x1 = std::min((m_registers[kLastColumn] + 1) * kStatisticsPixelsPerClock, width);
    // Two-field and doubled rows count the rows of both fields: the picture's rows are halves.
    const uint32_t rowShift = (control & (kStatisticsTwoField | kStatisticsDoubledRows)) ? 1 : 0;
    const uint32_t y0 = m_registers[kFirstRow] >> rowShift;
    const uint32_t y1 = std::min((m_registers[kLastRow] >> rowShift) + 1, height);
    const bool colour = (control & kStatisticsColour) != 0;
    const double scale = m_referenceUs > 0 ? m_exposureUs / m_referenceUs : 1.0;
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = x0; x < x1; ++x) {
        uint32_t level = 255;
        if (!(control & kStatisticsAllWhite))
          level = static_cast<uint32_t>(std::min(255.0, m_scene(frame, x, y, width) * scale));
        if (colour)
          ++m_histogram[((y & 1) * 2 + (x & 1)) * 64 + level / 4];
        else
          ++m_histogram[level];
      }
    }
    control &= ~kStatisticsRequest;
    ++m_measurements;
    if (control & kStatisticsArmed) raise = m_raise;
  }
  if (raise) raise();
}

void StatisticsUnit::SetScene(Scene scene) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_scene = std::move(scene);
}
void StatisticsUnit::SetExposure(double exposureUs, double referenceUs) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_exposureUs = exposureUs;
  m_referenceUs = referenceUs;
}
double StatisticsUnit::ExposureUs() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_exposureUs;
}
uint64_t StatisticsUnit::Measurements() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_measurements;
}
uint64_t StatisticsUnit::Acknowledges() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_acknowledges;
}
uint32_t StatisticsUnit::Control() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_registers[0];
}

}  // namespace sim::pcie
