// Builds a variant's image file at compile time: a configuration preamble naming the design, then
// deterministic filler, behind the file header with the bitstream's CRC-32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "fpga_image/fpga_image.h"

namespace fpga_image::detail {

constexpr uint32_t Crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

template <size_t N>
constexpr void Put32(std::array<uint8_t, N>& file, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Dummy words and the sync word a configuration port waits for, then the design's name.
template <size_t Bitstream>
constexpr std::array<uint8_t, kHeaderBytes + Bitstream> BuildImage(const char* design, uint32_t seed) {
  std::array<uint8_t, kHeaderBytes + Bitstream> file{};
  size_t at = kHeaderBytes;
  for (int i = 0; i < 16; ++i) file[at++] = 0xFF;
  constexpr uint8_t kSync[4] = {0xAA, 0x99, 0x55, 0x66};
  for (uint8_t b : kSync) file[at++] = b;
  for (const char* c = design; *c; ++c) file[at++] = static_cast<uint8_t>(*c);
  uint32_t state = seed;
  for (; at < file.size(); ++at) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    file[at] = static_cast<uint8_t>(state >> 24);
  }
  for (size_t i = 0; i < sizeof(kMagic); ++i) file[i] = static_cast<uint8_t>(kMagic[i]);
  Put32(file, 8, kHeaderBytes);
  Put32(file, 12, static_cast<uint32_t>(Bitstream));
  Put32(file, 16, Crc32(file.data() + kHeaderBytes, Bitstream));
  Put32(file, 20, kPackedFirmwareVersion);
  return file;
}

}  // namespace fpga_image::detail
