/*
 * Builds the metadata page that follows an image, turning the caller's fields into big-endian
 * words at fixed offsets in a zeroed buffer.
 */
#include "sim/pcie/microsequencer.h"

#include <chrono>
#include <cstring>

#include "support/byte_order.h"

namespace sim::pcie {

// The page must have room for 4096 bytes, all of which are overwritten; offsets not stored below
// stay zero.
void FillTrailerPage(const TrailerFields& f, uint64_t frame, uint64_t imageBytes, uint8_t* page) {
  std::memset(page, 0, 4096);
  // The camera's 1 MHz clock: the exposure ended now, as the trailer follows the image.
  const uint64_t end = f.exposureEnd ? *f.exposureEnd
                                     : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                                 .count());
  // Clamps at zero to avoid unsigned wrap. With end 100 and exposure 250, start is 0 and the
  // stored end becomes 250, so the difference still equals the exposure.
  const uint64_t start = end > f.exposureTicks ? end - f.exposureTicks : 0;
  zo::StoreBe64(page + 0x00, start);
  zo::StoreBe64(page + 0x08, start + f.exposureTicks);
  // The stored number is one above the frame passed in.
  zo::StoreBe64(page + 0x10, frame + 1);
  zo::StoreBe16(page + 0x42, f.lineStatus);
  for (int i = 0; i < 2; ++i) zo::StoreBe32(page + 0x44 + 4 * i, f.timers[i]);
  for (int i = 0; i < 4; ++i) zo::StoreBe32(page + 0x4C + 4 * i, f.counters[i]);
  zo::StoreBe32(page + 0x70, f.sequencerSet);
  zo::StoreBe32(page + 0x74, f.offsetX);
  zo::StoreBe32(page + 0x78, f.offsetY);
  zo::StoreBe32(page + 0x7C, f.width);
  for (int i = 0; i < 5; ++i) zo::StoreBe32(page + 0x84 + 4 * i, f.gains[i]);
  zo::StoreBe32(page + 0x98, f.customIdentifier);
  zo::StoreBe32(page + 0xA0, f.statusFlags);
  zo::StoreBe32(page + 0xA4, f.pixelFormat);
  // Keeps the low 32 bits of the image size.
  zo::StoreBe32(page + 0xA8, static_cast<uint32_t>(imageBytes));
}

}  // namespace sim::pcie
