// What the sensor makes of the light in front of it: a scene's levels are what the sensor gives at
// the scene's reference exposure without gain; a frame's exposure against that reference and the
// sensor's analogue gain scale them, rounded and clipped at full scale.
#pragma once

#include <array>
#include <cstdint>

namespace sim::pcie {

class SensorResponse {
 public:
  explicit SensorResponse(double factor = 1.0);
  // The exposure (ns, 0: none programmed) against the reference (us), times a linear gain.
  static SensorResponse Of(uint64_t exposureNs, double referenceUs, double gain);
  double Factor() const { return m_factor; }
  uint8_t Level(uint8_t level) const { return m_levels[level]; }
  // A sample of `bits` bits.
  uint32_t Sample(uint32_t sample, uint32_t bits) const;
  // Every 8-bit level comes out as it went in.
  bool Identity() const { return m_identity; }
  const std::array<uint8_t, 256>& Levels() const { return m_levels; }

 private:
  double m_factor;
  std::array<uint8_t, 256> m_levels;
  bool m_identity = true;
};

}  // namespace sim::pcie
