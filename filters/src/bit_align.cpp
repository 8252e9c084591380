// Packs values of n bits into 32-bit words, least significant bits first, and unpacks them.
#include "filters/bit_align.h"

namespace zo {
namespace {

uint64_t Mask(uint32_t n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

}  // namespace

void CBitAlign::Pack(const std::vector<uint32_t>& values, uint32_t n, std::vector<uint32_t>& out) {
  m_valueWidth = n;
  m_freeBits = m_wordWidth;
  uint64_t current = 0;  // bits not yet appended, lowest first
  for (uint32_t value : values) {
    const uint32_t used = m_wordWidth - m_freeBits;
    current |= (uint64_t(value) & Mask(n)) << used;
    if (n < m_freeBits) {
      m_freeBits -= n;
      continue;
    }
    out.push_back(uint32_t(current));
    current >>= m_wordWidth;
    m_freeBits = m_wordWidth - (n - m_freeBits);
  }
  out.push_back(uint32_t(current));
}

size_t CBitAlign::Unpack(const std::vector<uint32_t>& words, std::vector<uint32_t>& out, uint32_t n,
                         size_t count) {
  m_valueWidth = n;
  const uint64_t totalBits = uint64_t(words.size()) * m_wordWidth;
  uint64_t pos = 0;
  size_t produced = 0;
  // A value must end before the last word ends: the writer always appends one word more.
  while (produced < count && n > 0 && pos + n < totalBits) {
    const size_t index = size_t(pos / m_wordWidth);
    const uint32_t shift = uint32_t(pos % m_wordWidth);
    uint64_t bits = words[index];
    if (index + 1 < words.size()) bits |= uint64_t(words[index + 1]) << m_wordWidth;
    out.push_back(uint32_t((bits >> shift) & Mask(n)));
    pos += n;
    ++produced;
  }
  m_freeBits = m_wordWidth - uint32_t(pos % m_wordWidth);
  return produced;
}

}  // namespace zo
