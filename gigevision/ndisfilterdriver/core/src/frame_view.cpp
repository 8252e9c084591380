// Copies out of a received frame's buffer chain.
#include "capcore/capture_adapter.h"

#include <algorithm>
#include <bit>
#include <cstring>

// ThreadSanitizer does not see streamed stores: its builds copy plainly.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GVCAP_THREAD_SANITIZER 1
#endif
#endif
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(GVCAP_THREAD_SANITIZER)
#include <cpuid.h>
#include <immintrin.h>
#define GVCAP_STREAMED_STORES 1
#endif

namespace gvcap {
namespace {

// Hands copy(done, source, bytes) each segment's part of [offset, offset + length) in order, done
// being the bytes handed before; stops at a segment without data. The bytes handed in all.
template <typename Copy>
uint32_t ForEachFramePart(const FrameView& frame, uint32_t offset, uint32_t length, Copy&& copy) {
  uint32_t copied = 0;
  for (uint32_t i = 0; i < frame.segmentCount && copied < length; ++i) {
    const FrameSegment& segment = frame.segments[i];
    if (segment.data == nullptr) break;
    if (offset >= segment.length) {
      offset -= segment.length;
      continue;
    }
    const uint32_t take = std::min(segment.length - offset, length - copied);
    copy(copied, segment.data + offset, take);
    copied += take;
    offset = 0;
  }
  return copied;
}

}  // namespace

uint32_t CopyFromFrame(const FrameView& frame, uint32_t offset, void* destination, uint32_t length) {
  auto* out = static_cast<uint8_t*>(destination);
  return ForEachFramePart(frame, offset, length, [out](uint32_t done, const uint8_t* source, uint32_t bytes) {
    std::memcpy(out + done, source, bytes);
  });
}

uint32_t FrameBytesAvailable(const FrameView& frame) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < frame.segmentCount; ++i) {
    if (frame.segments[i].data == nullptr) break;
    total += frame.segments[i].length;
  }
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

namespace {

uint16_t Fold(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

// The folded sum of the big-endian 16-bit words of bytes (a last odd byte is a high byte): summed in
// the machine's order eight bytes a step and turned at the end, as the Internet checksum allows.
uint16_t SumOfWords(const uint8_t* p, uint32_t bytes) {
  uint64_t sum = 0;
  for (; bytes >= 8; p += 8, bytes -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    sum += (w & 0xFFFFFFFFu) + (w >> 32);
  }
  for (; bytes >= 2; p += 2, bytes -= 2) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    sum += w;
  }
  if (bytes) {
    const uint8_t last[2] = {p[0], 0};
    uint16_t w;
    std::memcpy(&w, last, 2);
    sum += w;
  }
  const uint16_t folded = Fold(sum);
  if constexpr (std::endian::native == std::endian::little) return static_cast<uint16_t>(folded << 8 | folded >> 8);
  return folded;
}

}  // namespace

uint64_t FrameChecksumSum(const FrameView& frame, uint32_t offset, uint32_t length) {
  uint64_t sum = 0;
  ForEachFramePart(frame, offset, length, [&sum](uint32_t done, const uint8_t* p, uint32_t bytes) {
    const uint16_t part = SumOfWords(p, bytes);
    // A part that starts at an odd place holds its words' bytes the other way round.
    sum += (done & 1) ? static_cast<uint16_t>(part << 8 | part >> 8) : part;
  });
  return sum;
}

namespace {

#ifdef GVCAP_STREAMED_STORES
// The whole destination lines of a copy, written around the cache (out is line-aligned).
void StreamLines(uint8_t* out, const uint8_t* in, uint32_t lines) {
  for (; lines != 0; --lines, out += 64, in += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 48), d);
  }
}

__attribute__((target("avx"))) void StreamLinesAvx(uint8_t* out, const uint8_t* in, uint32_t lines) {
  // Two lines a step: a payload packet's run of lines is rarely even, the last one goes alone.
  for (; lines >= 2; lines -= 2, out += 128, in += 128) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 96));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out), a);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out + 32), b);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out + 64), c);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out + 96), d);
  }
  if (lines != 0) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out), a);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out + 32), b);
  }
}

// Up to 64 bytes through the cache, with two overlapping moves of the largest size that fits.
inline void CopySmall(uint8_t* out, const uint8_t* in, uint32_t length) {
  if (length >= 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + length - 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + length - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + length - 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + length - 16), d);
  } else if (length >= 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + length - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + length - 16), b);
  } else if (length >= 8) {
    uint64_t a, b;
    std::memcpy(&a, in, 8);
    std::memcpy(&b, in + length - 8, 8);
    std::memcpy(out, &a, 8);
    std::memcpy(out + length - 8, &b, 8);
  } else {
    for (uint32_t i = 0; i < length; ++i) out[i] = in[i];
  }
}

// Whether the processor fetches a line for writing on request (prefetchw).
bool HasPrefetchForWrite() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_PRFCHW) != 0;
}

// Asks for the line at p in a state that takes stores.
inline void PrefetchForWrite(const uint8_t* p) { asm volatile("prefetchw %0" : : "m"(*p)); }

// Read once, when the library loads.
struct ProcessorFeatures {
  bool avx;
  bool prefetchForWrite;
};
const ProcessorFeatures kFeatures = [] {
  __builtin_cpu_init();
  return ProcessorFeatures{__builtin_cpu_supports("avx") != 0, HasPrefetchForWrite()};
}();

// Copies with whole destination lines written around the cache; the partial lines at both ends go
// through it, so neighbouring packets that share a line both find it there.
// Stores leave the core in order, so a partial line still being fetched would hold up every store
// behind it: both are asked for before the whole lines stream (of a run of payload packets, the end
// line is the one that misses; the next packet finds it cached as its start).
void StreamedCopy(uint8_t* out, const uint8_t* in, uint32_t length) {
  const bool avx = kFeatures.avx;
  const bool prefetchForWrite = kFeatures.prefetchForWrite;
  const uint32_t head = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(out) & 63);
  if (prefetchForWrite && length != 0) {
    if (head != 0) PrefetchForWrite(out);
    if (((reinterpret_cast<uintptr_t>(out) + length) & 63) != 0) PrefetchForWrite(out + length - 1);
  }
  if (length < head + 128) {
    std::memcpy(out, in, length);
    return;
  }
  CopySmall(out, in, head);
  out += head;
  in += head;
  length -= head;
  const uint32_t lines = length / 64;
  if (avx) {
    StreamLinesAvx(out, in, lines);
  } else {
    StreamLines(out, in, lines);
  }
  CopySmall(out + lines * 64, in + lines * 64, length % 64);
}
#endif

}  // namespace

uint32_t CopyPayloadFromFrame(CaptureAdapter& adapter, const FrameView& frame, uint32_t offset,
                              uint8_t* destination, uint32_t length) {
#ifdef GVCAP_STREAMED_STORES
  if (!adapter.streamedStores) return CopyFromFrame(frame, offset, destination, length);
  adapter.pendingStreamedStores = true;
  // The usual frame: one segment that holds the whole part asked for.
  if (frame.segmentCount != 0 && frame.segments[0].data != nullptr && offset <= frame.segments[0].length &&
      length <= frame.segments[0].length - offset) {
    StreamedCopy(destination, frame.segments[0].data + offset, length);
    return length;
  }
  const uint32_t copied = ForEachFramePart(
      frame, offset, length, [destination](uint32_t done, const uint8_t* source, uint32_t bytes) {
        StreamedCopy(destination + done, source, bytes);
      });
  return copied;
#else
  (void)adapter;
  return CopyFromFrame(frame, offset, destination, length);
#endif
}

void FenceStreamedStores(CaptureAdapter& adapter) {
#ifdef GVCAP_STREAMED_STORES
  if (!adapter.pendingStreamedStores) return;
  _mm_sfence();
  adapter.pendingStreamedStores = false;
#else
  (void)adapter;
#endif
}

}  // namespace gvcap
