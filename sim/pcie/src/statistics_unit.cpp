#include "sim/pcie/statistics_unit.h"

#include <algorithm>
#include <cstring>

#include "sim/pcie/host_memory.h"

namespace sim::pcie {

namespace {
// The colour histogram block of a Bayer site: each row pair's odd column first, so that blocks
// 0-3 hold the sites (1, 0), (0, 0), (1, 1), (0, 1).
uint32_t Block(uint32_t x, uint32_t y) { return (y & 1) * 2 + ((x & 1) ^ 1); }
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

void StatisticsUnit::Count(uint32_t x, uint32_t y, uint32_t level, bool colour) {
  if (colour)
    ++m_histogram[Block(x, y) * 64 + level / 4];
  else
    ++m_histogram[level];
}

void StatisticsUnit::FrameEnd(const SensorResponse& response, const Scene& streamed) {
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
    const bool allWhite = (control & kStatisticsAllWhite) != 0;
    uint32_t levels[256];
    for (uint32_t raw = 0; raw < 256; ++raw)
      levels[raw] = allWhite ? 255 : response.Level(static_cast<uint8_t>(std::min(255.0, raw * scale)));
    if (allWhite || (m_simPixels && !streamed)) {
      CountSimPixels(frame, width, x0, x1, y0, y1, colour, levels);
    } else if (m_simPixels) {
      for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) Count(x, y, streamed(frame, x, y, width), colour);
    } else {
      for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) Count(x, y, levels[m_scene(frame, x, y, width)], colour);
    }
    control &= ~kStatisticsRequest;
    ++m_measurements;
    if (control & kStatisticsArmed) raise = m_raise;
  }
  if (raise) raise();
}

// Along a row the offsets y * width + x run contiguously, and within one 4 KiB block of offsets
// SimPixel is base + 7 * offset (mod 256), base = frame * 31 + offset / 4096. So a run of offsets
// inside one block visits u = offset mod 256 in whole cycles plus one arc, each u once per cycle:
// the run is a count of cycles and two marks in a difference table over u, kept per key (row
// parity, parity of the row's first offset, base). The tables then give each pixel value's count;
// the column parity of u is u's parity against the row's first offset.
void StatisticsUnit::CountSimPixels(uint64_t frame, uint32_t width, uint32_t x0, uint32_t x1, uint32_t y0,
                                    uint32_t y1, bool colour, const uint32_t* levels) {
  constexpr size_t kKeys = 4 * 256, kEdges = 257;
  if (m_runEdges.empty()) {
    m_runEdges.assign(kKeys * kEdges, 0);
    m_runCycles.assign(kKeys, 0);
  }
  m_runKeys.clear();
  std::vector<bool> used(kKeys, false);
  for (uint32_t y = y0; y < y1 && x0 < x1; ++y) {
    const uint64_t rowStart = uint64_t(y) * width;
    const uint32_t parities = ((y & 1) * 2 + uint32_t(rowStart & 1)) * 256;
    for (uint64_t s = rowStart + x0, end = rowStart + x1; s < end;) {
      const uint64_t runEnd = std::min(end, (s | 4095) + 1);
      const uint32_t key = parities + uint32_t((frame * 31 + (s >> 12)) & 255);
      if (!used[key]) {
        used[key] = true;
        m_runKeys.push_back(static_cast<uint16_t>(key));
      }
      const uint64_t length = runEnd - s;
      m_runCycles[key] += int64_t(length / 256);
      const uint32_t first = uint32_t(s & 255), arc = uint32_t(length % 256);
      int64_t* edges = &m_runEdges[key * kEdges];
      if (arc > 0) {
        ++edges[first];
        if (first + arc <= 256) {
          --edges[first + arc];
        } else {
          --edges[256];
          ++edges[0];
          --edges[first + arc - 256];
        }
      }
      s = runEnd;
    }
  }
  for (const uint16_t key : m_runKeys) {
    const uint32_t base = key & 255, rowParity = key >> 9, startParity = (key >> 8) & 1;
    int64_t* edges = &m_runEdges[key * kEdges];
    int64_t count = m_runCycles[key];
    for (uint32_t u = 0; u < 256; ++u) {
      count += edges[u];
      if (count != 0) {
        const uint32_t level = levels[(base + 7 * u) & 255];
        const uint32_t column = (u ^ startParity) & 1;
        if (colour)
          m_histogram[Block(column, rowParity) * 64 + level / 4] += static_cast<uint32_t>(count);
        else
          m_histogram[level] += static_cast<uint32_t>(count);
      }
    }
    std::fill(edges, edges + kEdges, 0);
    m_runCycles[key] = 0;
  }
}

void StatisticsUnit::SetScene(Scene scene) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_scene = std::move(scene);
  m_simPixels = false;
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
