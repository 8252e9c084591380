// Packs values of n bits into 32-bit words, least significant bits first, and unpacks them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zo {

// Holds no data between calls that matters to the caller. Used by one thread at a time.
class CBitAlign {
 public:
  CBitAlign() = default;
  virtual ~CBitAlign() = default;

  // Appends floor(k * n / 32) + 1 words for k values; the last word is appended even when it holds
  // no value bits. Every value must be below 2^n; n is 1 to 32.
  void Pack(const std::vector<uint32_t>& values, uint32_t n, std::vector<uint32_t>& out);
  // Appends up to count values of n bits read from words to out; returns the number appended. Stops
  // when the words run out and before a value that ends exactly at the end of the last word.
  size_t Unpack(const std::vector<uint32_t>& words, std::vector<uint32_t>& out, uint32_t n, size_t count);

 private:
  uint32_t m_wordWidth = 32;
  uint32_t m_valueWidth = 0;
  uint32_t m_freeBits = 32;
};

}  // namespace zo
