// Stores that pass the caches for outputs too large to stay in them: a plain store first reads
// the line it writes, a streamed one does not, which saves a third of the memory traffic of a copy.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/ipp/cpu.h"

namespace platform::ipp::detail {

// Outputs of this many bytes or more are streamed; smaller ones are likely read again from the cache.
inline constexpr long long kStreamBytes = 1LL << 22;

inline bool streamOutput(long long dstBytes) { return dstBytes >= kStreamBytes; }

// True where `bytes` (a source and its output together) fit in the last-level cache.
inline bool fitsLastLevelCache(long long bytes) { return bytes <= LastLevelCacheBytes(); }

// Makes streamed stores visible to other threads; each thread calls it after its last one.
inline void fenceStreams() { _mm_sfence(); }

// Walks the address translation of the pages a store sweep is about to reach: each time the sweep
// passes a 4 KiB page boundary, one line two pages further on is touched (a non-temporal prefetch,
// which never faults). Streamed stores that miss the translation buffer wait for the page walk,
// which no hardware prefetcher starts ahead of them (long in a virtual machine); one touch per page
// moves the walk ahead for about 1.5 % more read traffic.
class PageAhead {
 public:
  static constexpr std::uintptr_t kPage = 4096;
  static constexpr std::uintptr_t kAhead = 2 * kPage;
  explicit PageAhead(const void* p)
      : m_next((reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1)) {}
  // p: the sweep's current address (rising).
  void at(const void* p) {
    if (reinterpret_cast<std::uintptr_t>(p) < m_next) return;
    _mm_prefetch(reinterpret_cast<const char*>(m_next + kAhead), _MM_HINT_NTA);
    m_next += kPage;
  }

 private:
  std::uintptr_t m_next;
};

// As PageAhead over [p, p + bytes) at once, for a line a routine then reads or writes in one go.
inline void touchPagesAhead(const void* p, std::size_t bytes) {
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
  for (std::uintptr_t page = (begin + PageAhead::kPage - 1) & ~(PageAhead::kPage - 1); page < begin + bytes;
       page += PageAhead::kPage)
    _mm_prefetch(reinterpret_cast<const char*>(page + PageAhead::kAhead), _MM_HINT_NTA);
}

// Bytes to skip from p to the next 16-byte boundary.
inline std::size_t toAlign16(const void* p) {
  return (16 - (reinterpret_cast<std::uintptr_t>(p) & 15u)) & 15u;
}

// Pixels of `bytesPerPixel` (3 or 1) from d to the first one that starts on a 16-byte boundary
// (3 x = -d mod 16 has x = 11 (-d) mod 16, as 3 * 11 = 1 mod 16).
inline int pixelsToAlign16(const void* d, int bytesPerPixel) {
  const std::size_t r = toAlign16(d);
  return bytesPerPixel == 3 ? static_cast<int>((11 * r) & 15u) : static_cast<int>(r);
}

// d[0, n) = s[0, n) with streamed stores for the aligned middle; s and d do not overlap.
inline void streamCopy(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
  std::size_t i = toAlign16(d);
  if (i > n) i = n;
  std::memcpy(d, s, i);
  PageAhead ahead(d + i);
  for (; i + 64 <= n; i += 64) {
    ahead.at(d + i);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
  }
  for (; i + 16 <= n; i += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
  std::memcpy(d + i, s + i, n - i);
}

}  // namespace platform::ipp::detail
