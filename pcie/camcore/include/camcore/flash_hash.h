// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, initial all ones, final complement), the value
// zlib's crc32 gives, and the SHA-1 context copy of the flash users.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t update_crc_32(uint32_t state, uint8_t byte);
// 0 for null data.
uint32_t crc_32(const uint8_t* data, size_t length);

void HASH_Crc32bInit(uint32_t* state);
uint32_t HASH_Crc32bAddArray(uint32_t* state, const uint8_t* data, size_t length);
uint32_t HASH_Crc32bAddChar(uint32_t* state, uint8_t byte);
void HASH_Crc32bEnd(uint32_t* state);
uint32_t HASH_Crc32bCalculateAllInOneGo(const uint8_t* data, size_t length);

inline constexpr size_t HASH_SHA1_CONTEXT_BYTES = 104;
void HASH_Sha1CopyContext(const void* source, void* destination);
