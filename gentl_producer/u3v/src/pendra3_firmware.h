// Firmware versions and images of the maker's USB3 cameras: the "FW" entry of the manufacturer
// info, version texts ("Name-a.b.c.d"), normalisation and comparison, the two flash images and
// the section walk of a boot image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pendra3 {

inline constexpr uint32_t kVendorA = 0x7B3D, kVendorB = 0x6C1E, kProduct = 0x5533, kBootloaderProduct = 0x5531;
inline bool IsPendra3(uint32_t vendorId, uint32_t productId) {
  return (vendorId == kVendorA || vendorId == kVendorB) && productId == kProduct;
}

struct FirmwareVersion {
  int major = -1, minor = -1, subminor = -1, build = -1;
  bool operator==(const FirmwareVersion&) const = default;
  bool operator<(const FirmwareVersion& other) const;
  std::string ToString() const;
  // Major 0 takes the build number, which becomes 0; true when it did.
  bool Normalise();
};

// Exactly four dot-separated numbers; anything else leaves all fields at -1.
FirmwareVersion ParseVersion(const std::string& text);
// "Name-a.b.c.d": exactly two parts at '-'.
FirmwareVersion ParseVersionText(const std::string& text);
// The value of the "FW" entry of "KEY=VALUE;KEY=VALUE", parsed; -1s without one.
FirmwareVersion VersionFromManufacturerInfo(const std::string& info);
// The outdated rule: 1.0.0.0, or a normalised version below 2.21.829.0.
bool IsBootProgrammerOutdated(FirmwareVersion version);

inline constexpr const char* kBootProgrammerVersion = "U3VBootProgrammer-0.54.3650.2";
inline constexpr size_t kBootProgrammerSize = 258324;
inline constexpr const char* kBootLoaderVersion = "usbcamdrv3Bootloader-0.32.1667.2";
inline constexpr size_t kBootLoaderSize = 23936;

// Loads an image file named after its version text (".img") from ZO_U3V_FIRMWARE_DIR, else the
// producer's directory; it must have exactly the expected size. False with the reason otherwise.
bool LoadImage(const char* versionText, size_t expectedSize, std::vector<uint8_t>& image, std::string& error);

struct BootSection {
  uint32_t address = 0;
  size_t offset = 0;  // of the data in the image
  size_t length = 0;  // bytes
};
// The sections of a boot image after its 4-byte header, up to the terminating one whose address
// is the entry point. False when a section runs past the image or no terminating section comes.
bool WalkBootImage(const std::vector<uint8_t>& image, std::vector<BootSection>& sections, uint32_t* entry);

}  // namespace pendra3
