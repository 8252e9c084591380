// CRC-32 of IEEE 802.3 (the checksum zlib's crc32 computes), table-driven.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zo {

// Reentrant once constructed: Calculate only reads the table.
class Crc32 {
 public:
  Crc32();
  ~Crc32();
  Crc32(const Crc32&) = delete;
  Crc32& operator=(const Crc32&) = delete;

  // Writes the CRC of length bytes at data into crc and returns 0; for null data writes
  // 0xFFFFFFFF and returns 1. Zero bytes give 0.
  int32_t Calculate(const void* data, size_t length, uint32_t& crc) const;

 private:
  std::unique_ptr<uint32_t[]> m_table;  // 256 entries
};

}  // namespace zo
