// Where a completed read request tells which block it was bound to, for the drivers and the
// transport alike: a little-endian u64 in the statistics copy that follows the trailer bytes of
// area 2. 0 when the request was never bound to a block, or from a driver that does not write it.
#pragma once

#include <cstdint>

namespace gvcap_layout {

inline constexpr uint32_t kTrailerBytes = 8192;        // trailer part of area 2
inline constexpr uint32_t kStatisticsCopyBytes = 128;  // the statistics copy behind it
inline constexpr uint32_t kCopyBlockIdOffset = 56;     // within the copy

}  // namespace gvcap_layout
