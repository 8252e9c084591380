// CRC-32 with the reflected polynomial 0xEDB88320, preset 0xFFFFFFFF and final complement.
#include "driver_framework/crc32.h"

namespace zo {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

}  // namespace

Crc32::Crc32() : m_table(new uint32_t[256]) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t entry = i;
    for (int bit = 0; bit < 8; ++bit) entry = (entry & 1u) ? (entry >> 1) ^ kPolynomial : entry >> 1;
    m_table[i] = entry;
  }
}

Crc32::~Crc32() = default;

int32_t Crc32::Calculate(const void* data, size_t length, uint32_t& crc) const {
  if (!data) {
    crc = 0xFFFFFFFFu;
    return 1;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t value = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) value = (value >> 8) ^ m_table[(value ^ bytes[i]) & 0xFFu];
  crc = ~value;
  return 0;
}

}  // namespace zo
