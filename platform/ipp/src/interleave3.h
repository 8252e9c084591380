// Packs 8-bit planes of one line into three-byte pixels and splits packed pixels into planes.
#pragma once

#include <cstdint>

namespace platform::ipp::detail {

// d[3x + c] = plane c [x] for x < width. The planes may be the same line. With `stream` the
// stores pass the caches (see stream_store.h); the caller fences before others read d.
void interleave3Line(const std::uint8_t* p0, const std::uint8_t* p1, const std::uint8_t* p2, std::uint8_t* d,
                     int width, bool stream = false);

// plane c [x] = s[3x + c] for x < width. `large` (for images larger than the caches) fetches the
// pixels ahead of the hardware's guess and, where the three plane lines share one alignment, streams
// the planes; the caller fences before others read them.
void deinterleave3Line(const std::uint8_t* s, std::uint8_t* p0, std::uint8_t* p1, std::uint8_t* p2, int width,
                       bool large = false);

// As deinterleave3Line, the planes streamed in 32-byte stores where AVX2 is there and the three
// planes share one alignment (else plainly): for a run of whole lines without gaps between them,
// whose aligned stores then do not break at the lines' ends. The caller fences as above.
void deinterleave3Streamed(const std::uint8_t* s, std::uint8_t* p0, std::uint8_t* p1, std::uint8_t* p2, int width);

// plane c [x] = s[4x + c] for x < width (four planes).
void deinterleave4Line(const std::uint8_t* s, std::uint8_t* const p[4], int width);

// d[3x + c] = s[4x + c] for c < 3: drops the fourth byte of each pixel; `stream` as above.
void dropFourthLine(const std::uint8_t* s, std::uint8_t* d, int width, bool stream = false);

// The streamed (large) forms of the three moves above in the legacy SSSE3 encoding, which those take
// only on processors without AVX; where AVX is there they run the same operations in VEX form.
void interleave3LineLegacy(const std::uint8_t* p0, const std::uint8_t* p1, const std::uint8_t* p2,
                           std::uint8_t* d, int width);
void deinterleave3LineLegacy(const std::uint8_t* s, std::uint8_t* p0, std::uint8_t* p1, std::uint8_t* p2,
                             int width);
void dropFourthLineLegacy(const std::uint8_t* s, std::uint8_t* d, int width);

}  // namespace platform::ipp::detail
