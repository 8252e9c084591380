// CRC-32 with its table, and the SHA-1 context copy.
#include "camcore/flash_hash.h"

#include <array>
#include <cstring>

namespace {
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kTable = MakeTable();
}  // namespace

uint32_t update_crc_32(uint32_t state, uint8_t byte) { return kTable[(state ^ byte) & 0xFF] ^ (state >> 8); }

uint32_t crc_32(const uint8_t* data, size_t length) {
  if (data == nullptr) return 0;
  uint32_t state = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) state = update_crc_32(state, data[i]);
  return ~state;
}

void HASH_Crc32bInit(uint32_t* state) { *state = 0xFFFFFFFFu; }

uint32_t HASH_Crc32bAddArray(uint32_t* state, const uint8_t* data, size_t length) {
  for (size_t i = 0; data && i < length; ++i) *state = update_crc_32(*state, data[i]);
  return *state;
}

uint32_t HASH_Crc32bAddChar(uint32_t* state, uint8_t byte) { return *state = update_crc_32(*state, byte); }

void HASH_Crc32bEnd(uint32_t* state) { *state = ~*state; }

uint32_t HASH_Crc32bCalculateAllInOneGo(const uint8_t* data, size_t length) { return crc_32(data, length); }

void HASH_Sha1CopyContext(const void* source, void* destination) {
  memcpy(destination, source, HASH_SHA1_CONTEXT_BYTES);
}
