// SHA-1 digest (FIPS 180-4) of a byte sequence.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zo {

// Reset (or construction), Update any number of times, Final, GetDigest.
class SHA1 {
 public:
  static constexpr size_t kDigestSize = 20;

  SHA1();
  void Reset();
  void Update(const void* data, size_t count);
  // Pads, stores the digest and clears the running state.
  void Final();
  // Copies the 20 digest bytes; false, and nothing copied, for a null destination.
  bool GetDigest(uint8_t* destination) const;

 private:
  void Transform(const uint8_t block[64]);

  uint32_t m_state[5];
  uint32_t m_count[2];  // message length in bits: low, high
  uint8_t m_buffer[64];
  uint8_t m_digest[kDigestSize];
};

}  // namespace zo
