// A register's 32-bit field in the map's segment memory, as managers read and set it directly
// (no Update callbacks run). A register outside every segment reads 0 and ignores writes.
#pragma once

#include <cstdint>
#include <cstring>

#include "camcore/register_map.h"

inline uint32_t ReadField32(uint32_t address) {
  uint32_t value = 0;
  if (const uint8_t* field = DM_GetSegmentAddress(address)) std::memcpy(&value, field, sizeof(value));
  return value;
}
inline void WriteField32(uint32_t address, uint32_t value) {
  if (uint8_t* field = DM_GetSegmentAddress(address)) std::memcpy(field, &value, sizeof(value));
}
inline float ReadFieldFloat(uint32_t address) {
  const uint32_t bits = ReadField32(address);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}
inline void WriteFieldFloat(uint32_t address, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  WriteField32(address, bits);
}
// Whether a write of length bytes at address touches [base, base + size); a length of 0 counts as
// one byte.
inline bool WriteOverlaps(uint32_t address, uint64_t length, uint32_t base, uint32_t size) {
  return address < uint64_t{base} + size && uint64_t{address} + (length ? length : 1) > base;
}
