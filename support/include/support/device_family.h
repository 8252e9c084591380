// Rules that identify a camera family from its model name, serial number and MAC address.
#pragma once

#include <cstdint>
#include <string>

namespace zo {

// The maker's two organisationally unique identifiers (the MAC's top three bytes).
inline constexpr uint32_t kMakerOUIPrimary = 0x025A4F;
inline constexpr uint32_t kMakerOUISecondary = 0x025A50;

// Family code of a device; 0 when not identified. info is the manufacturer-specific
// information, ";"-separated, whose last piece may be the serial number.
int32_t IdentifyDeviceFamily(const std::string& modelName, const std::string& info, uint32_t macLow,
                             uint32_t macHigh);
// Family code from the MAC alone (48 bits in the low part of mac); 0 outside the maker's blocks.
int32_t ClassifyDeviceByMAC(uint64_t mac);
// The same with the MAC as its two register words.
inline int32_t GetDeviceFamilyFromMAC(uint32_t macLow, uint32_t macHigh) {
  return ClassifyDeviceByMAC((uint64_t(macHigh & 0xFFFF) << 32) | macLow);
}
bool IsMakerMACAddress(uint32_t macLow, uint32_t macHigh);
// The consumer's name for the same test.
inline bool IsOwnMakersMACAddress(uint32_t macLow, uint32_t macHigh) { return IsMakerMACAddress(macLow, macHigh); }

}  // namespace zo
