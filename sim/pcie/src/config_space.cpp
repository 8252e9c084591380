// Configuration space of the simulated camera.
#include "sim/pcie/config_space.h"

#include <algorithm>
#include <cstring>

namespace sim::pcie {

namespace {
constexpr uint8_t kPowerManagement = 0x40, kMsi = 0x50, kExpress = 0x70;
}

ConfigSpace::ConfigSpace(const Identity& id, const LinkSettings& link, uint64_t barAddress, uint32_t msiMessages)
    : m_bytes(4096, 0) {
  Put16(0x00, id.vendorId);
  Put16(0x02, id.deviceId);
  Put16(0x04, 0x0006);  // memory space, bus master
  Put16(0x06, 0x0010);  // capability list
  m_bytes[0x08] = id.revisionId;
  // Covers 0x08 to 0x0B, so the revision is merged in again: revision 1 gives 0x04800001.
  Put32(0x08, uint32_t(0x048000) << 8 | id.revisionId);  // multimedia, other
  m_bytes[0x0E] = 0;  // type 0 header
  Put32(0x10, static_cast<uint32_t>(barAddress) | 0x4);  // 64-bit memory BAR
  Put32(0x14, static_cast<uint32_t>(barAddress >> 32));
  Put16(0x2C, id.vendorId);
  Put16(0x2E, id.subsystemId);
  // Head of the capability chain: 0x34 leads to 0x40, then 0x50, then 0x70, or ends at MSI when
  // its next pointer is 0.
  m_bytes[0x34] = kPowerManagement;
  m_bytes[0x3D] = 1;  // INTA
  // Power management, then MSI, then (optionally) PCI Express.
  m_bytes[kPowerManagement] = 0x01;
  m_bytes[kPowerManagement + 1] = kMsi;
  Put16(kPowerManagement + 2, 0x0003);
  m_bytes[kMsi] = 0x05;
  m_bytes[kMsi + 1] = link.expressCapability ? kExpress : 0;
  uint32_t log2 = 0;
  while ((1u << log2) < std::max<uint32_t>(msiMessages, 1)) ++log2;
  // The message count is rounded up to a power of two: 5 messages give log2 = 3 and 0x00B7, with 8
  // vectors both offered and enabled. Zero messages give 0x0080, MSI present but disabled.
  Put16(kMsi + 2, static_cast<uint16_t>(0x0080 | log2 << 1 | (msiMessages > 0 ? log2 << 4 | 1 : 0)));
  if (link.expressCapability) {
    m_bytes[kExpress] = 0x10;
    Put16(kExpress + 2, 0x0002);              // version 2, endpoint
    Put32(kExpress + 4, 0x00008002);          // up to 512-byte payloads
    // Masks keep an oversized code out of its neighbours: payload code 1 and read request code 2
    // give 0x2020.
    Put16(kExpress + 8, static_cast<uint16_t>((link.maxPayloadCode & 7) << 5 | (link.maxReadRequestCode & 7) << 12));
    Put32(kExpress + 0x0C, (link.width & 0x3F) << 4 | (link.speedCode & 0xF));
    // Same width and speed as the capability above, so the link reports itself trained to its
    // maximum: width 4, speed 2 is 0x42.
    Put16(kExpress + 0x12, static_cast<uint16_t>((link.width & 0x3F) << 4 | (link.speedCode & 0xF)));
  }
  if (link.serialNumber) {
    // Without a serial number 0x100 stays zero, which reads as an empty extended capability list.
    Put32(0x100, 0x0003 | 1u << 16);  // Device Serial Number, version 1, last
    Put32(0x104, static_cast<uint32_t>(*link.serialNumber));
    Put32(0x108, static_cast<uint32_t>(*link.serialNumber >> 32));
  }
}

// Takes the bytes as they come; their count sets where Read ends.
ConfigSpace::ConfigSpace(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

size_t ConfigSpace::Read(uint32_t offset, void* data, size_t length) const {
  if (offset >= m_bytes.size()) return 0;
  // The check above keeps this subtraction from wrapping. With 4096 bytes, 4 bytes asked at 4094
  // return 2.
  const size_t n = std::min(length, m_bytes.size() - offset);
  memcpy(data, m_bytes.data() + offset, n);
  return n;
}

void ConfigSpace::Put16(uint32_t offset, uint16_t value) {
  // Low byte first whatever the host's byte order; the caller keeps offset + 1 inside m_bytes.
  m_bytes[offset] = static_cast<uint8_t>(value);
  m_bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void ConfigSpace::Put32(uint32_t offset, uint32_t value) {
  Put16(offset, static_cast<uint16_t>(value));
  Put16(offset + 2, static_cast<uint16_t>(value >> 16));
}

}  // namespace sim::pcie
