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
int32_t GetDeviceFamilyFromMAC(uint32_t macLow, uint32_t macHigh);
bool IsMakerMACAddress(uint32_t macLow, uint32_t macHigh);

}  // namespace zo
