// Resend arithmetic of a GVSP receiver that both receive paths (socket receiver and capture core)
// share: gaps, the threshold of later packets, the last id of a request and a leader's image size.
// Header-only and free of allocation, so the kernel-side capture core can use it as well.
#pragma once

#include <cstdint>

namespace zo::gvsp_resend {

// The count of a request for every packet from its first id on.
inline constexpr uint32_t kOpenEnded = 0xFFFFFFFFu;
inline constexpr uint32_t kLastPacketIdStandard = 0x00FFFFFFu;
inline constexpr uint32_t kLastPacketIdExtended = 0xFFFFFFFFu;

constexpr uint32_t LastPacketIdOf(bool extendedIds) {
  return extendedIds ? kLastPacketIdExtended : kLastPacketIdStandard;
}

// Ids a packet skipped when the next expected id was `next`: next .. id - 1 (0 unless it is ahead).
constexpr uint32_t GapBefore(uint32_t next, uint32_t id) { return id > next ? id - next : 0; }

// A jump of more ids than the maximum gap size gives the block up.
constexpr bool GapTooLarge(uint32_t gap, uint32_t maximumGap) { return gap > maximumGap; }

// `position` counts the stream just past its newest packet (the next packet id expected, or the
// count of packets received). What was marked missing below the limit had more than `threshold`
// places pass without it: it is lost rather than late, and due for a request.
constexpr int64_t ThresholdLimit(int64_t position, uint32_t threshold) {
  return position - int64_t{threshold};
}
constexpr bool PastThreshold(uint64_t position, uint64_t markedAt, uint32_t threshold) {
  return static_cast<int64_t>(markedAt) < ThresholdLimit(static_cast<int64_t>(position), threshold);
}

// Last id of a request for `count` ids from `first`; open-ended (or a count that would run past the
// id space) asks up to the id space's end.
constexpr uint32_t RequestLastId(uint32_t first, uint32_t count, bool extendedIds) {
  const uint32_t idLimit = LastPacketIdOf(extendedIds);
  if (count == kOpenEnded || count == 0 || uint64_t{first} + count - 1 >= idLimit) return idLimit;
  return first + count - 1;
}

// Bytes of an image a leader's geometry gives: lines with their padding, then the padding after
// them; UINT64_MAX when that does not fit 64 bits.
constexpr uint64_t ImageBytes(uint32_t pixelFormat, uint32_t width, uint32_t height, uint32_t xPadding,
                              uint32_t yPadding) {
  const uint64_t size = (pixelFormat >> 16) & 0xFF;
  const uint64_t bits = size > 1 ? size : 1;
  // 32-bit width by 8-bit pixel size: no wrap; the product with the height is checked.
  const uint64_t line = (uint64_t{width} * bits + 7) / 8 + xPadding;
  if (height != 0 && line > (UINT64_MAX - yPadding) / height) return UINT64_MAX;
  return line * height + yPadding;
}

}  // namespace zo::gvsp_resend
