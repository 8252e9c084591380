// The two variants of the simulated camera: the family code in the configuration space, the LVDS
// lanes the sensor controller offers, the FPGA clock of the I/O converter's debounce words, and
// the flash layout (the offsets the variant's core gives a reset non-volatile record) and the
// product name of its factory record.
#pragma once

#include <cstdint>

namespace sim::pcie {

enum class CameraVariant { T, B };

struct CameraVariantTraits {
  uint8_t familyCode;
  uint32_t lvdsLanes;
  uint32_t ioClockHz;
  // Golden image, firmware, user file, user sets, user data, reserved.
  uint32_t flashOffsets[6];
  const char* productName;  // of the factory's non-volatile record
};

inline constexpr CameraVariantTraits kCameraVariantT = {
    4, 4, 125000000, {0x000000, 0x200000, 0x600000, 0x640000, 0x740000, 0x750000}, "KTR DQ-RL"};
inline constexpr CameraVariantTraits kCameraVariantB = {
    1, 16, 150000000, {0x000000, 0x200000, 0x400000, 0x440000, 0x540000, 0x550000}, "KTR DQ-RL B-model"};

inline constexpr const CameraVariantTraits& TraitsOf(CameraVariant variant) {
  return variant == CameraVariant::B ? kCameraVariantB : kCameraVariantT;
}

}  // namespace sim::pcie
