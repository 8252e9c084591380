// The camera's PCI configuration space: the type 0 header, the capability list (power
// management, MSI, PCI Express) and the extended Device Serial Number capability.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sim::pcie {

struct LinkSettings {
  uint32_t maxPayloadCode = 1;      // Device Control bits 5-7: 128 << code bytes
  uint32_t maxReadRequestCode = 2;  // Device Control bits 12-14
  uint32_t speedCode = 3;           // Link Status bits 0-3 (3: 8 GT/s)
  uint32_t width = 4;               // Link Status bits 4-9
  bool expressCapability = true;    // without it no PCI Express capability is listed
  std::optional<uint64_t> serialNumber = 0x0011223344556677ull;
};

struct Identity {
  uint16_t vendorId = 0x5A4F;
  uint16_t deviceId = 0x7014;
  uint8_t revisionId = 0x21;      // the camera family
  uint16_t subsystemId = 0x0107;  // the FPGA version
};

class ConfigSpace {
 public:
  // A 4096-byte space built from the settings; the BAR holds barAddress.
  ConfigSpace(const Identity& identity, const LinkSettings& link, uint64_t barAddress, uint32_t msiMessages);
  // A space read elsewhere (a sysfs dump of 64, 256 or 4096 bytes), used as it stands.
  explicit ConfigSpace(std::vector<uint8_t> bytes);

  // Bytes copied: fewer at the end of the space.
  size_t Read(uint32_t offset, void* data, size_t length) const;
  size_t Size() const { return m_bytes.size(); }

 private:
  void Put16(uint32_t offset, uint16_t value);
  void Put32(uint32_t offset, uint32_t value);
  std::vector<uint8_t> m_bytes;
};

}  // namespace sim::pcie
