// SHA-1 digest (FIPS 180-4).
#include "support/sha1.h"

#include <cstring>

namespace zo {

namespace {

uint32_t rotl(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

uint32_t loadBigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void storeBigEndian(uint32_t value, uint8_t* p) {
  p[0] = uint8_t(value >> 24);
  p[1] = uint8_t(value >> 16);
  p[2] = uint8_t(value >> 8);
  p[3] = uint8_t(value);
}

}  // namespace

SHA1::SHA1() : m_digest{} { Reset(); }

void SHA1::Reset() {
  m_state[0] = 0x67452301u;
  m_state[1] = 0xEFCDAB89u;
  m_state[2] = 0x98BADCFEu;
  m_state[3] = 0x10325476u;
  m_state[4] = 0xC3D2E1F0u;
  m_count[0] = m_count[1] = 0;
  std::memset(m_buffer, 0, sizeof(m_buffer));
}

void SHA1::Transform(const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = loadBigEndian(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d), k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d, k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d, k = 0xCA62C1D6u;
    }
    const uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d, d = c, c = rotl(b, 30), b = a, a = t;
  }
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
  m_state[4] += e;
}

void SHA1::Update(const void* data, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t used = (m_count[0] >> 3) & 63;
  const uint64_t bits = (uint64_t(m_count[1]) << 32 | m_count[0]) + (uint64_t(count) << 3);
  m_count[0] = uint32_t(bits);
  m_count[1] = uint32_t(bits >> 32);
  while (count > 0) {
    const size_t take = count < 64 - used ? count : 64 - used;
    std::memcpy(m_buffer + used, bytes, take);
    used += take, bytes += take, count -= take;
    if (used == 64) {
      Transform(m_buffer);
      used = 0;
    }
  }
}

void SHA1::Final() {
  uint8_t length[8];
  storeBigEndian(m_count[1], length);
  storeBigEndian(m_count[0], length + 4);
  const uint8_t pad = 0x80;
  Update(&pad, 1);
  const uint8_t zero = 0;
  while (((m_count[0] >> 3) & 63) != 56) Update(&zero, 1);
  Update(length, sizeof(length));
  for (int i = 0; i < 5; ++i) storeBigEndian(m_state[i], m_digest + 4 * i);
  std::memset(m_state, 0, sizeof(m_state));
  m_count[0] = m_count[1] = 0;
  std::memset(m_buffer, 0, sizeof(m_buffer));
}

bool SHA1::GetDigest(uint8_t* destination) const {
  if (destination == nullptr) return false;
  std::memcpy(destination, m_digest, kDigestSize);
  return true;
}

}  // namespace zo
