// Samples of the two packed 12-bit mono streams: pixels 2k and 2k+1 share the three bytes at 3k.
#pragma once

#include <cstdint>

namespace zo {

inline std::uint16_t ReadMono12Packed_V1Sample(const std::uint8_t* stream, std::int64_t n) {
  const std::uint8_t* p = stream + 3 * (n / 2);
  return (n & 1) ? std::uint16_t((p[1] >> 4) | (p[2] << 4)) : std::uint16_t(p[0] | ((p[1] & 0x0F) << 8));
}

inline std::uint16_t ReadMono12Packed_V2Sample(const std::uint8_t* stream, std::int64_t n) {
  const std::uint8_t* p = stream + 3 * (n / 2);
  return (n & 1) ? std::uint16_t((p[2] << 4) | (p[1] >> 4)) : std::uint16_t((p[0] << 4) | (p[1] & 0x0F));
}

}  // namespace zo
