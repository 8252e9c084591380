// The sensor's response to its scene.
#include "sim/pcie/sensor_response.h"

#include <algorithm>
#include <cmath>

namespace sim::pcie {

// A factor that is zero, negative or NaN becomes 0, which maps each level to 0. The table is
// filled through Sample, so both give the same 8-bit result.
SensorResponse::SensorResponse(double factor) : m_factor(factor > 0 ? factor : 0) {
  for (uint32_t level = 0; level < 256; ++level) {
    m_levels[level] = static_cast<uint8_t>(Sample(level, 8));
    m_identity = m_identity && m_levels[level] == level;
  }
}

SensorResponse SensorResponse::Of(uint64_t exposureNs, double referenceUs, double gain) {
  // An exposure of 5,000,000 ns against a reference of 10,000 us gives 0.5.
  const double exposure =
      exposureNs != 0 && referenceUs > 0 ? static_cast<double>(exposureNs) / (referenceUs * 1000) : 1.0;
  return SensorResponse(exposure * gain);
}

uint32_t SensorResponse::Sample(uint32_t sample, uint32_t bits) const {
  const double full = static_cast<double>((1u << bits) - 1);
  // Rounding comes before the limit: at factor 1.5 an 8-bit 200 becomes 300 and is held at 255.
  return static_cast<uint32_t>(std::min(full, std::round(sample * m_factor)));
}

}  // namespace sim::pcie
