#include "sim/pcie/microsequencer.h"

#include <chrono>
#include <cstring>

namespace sim::pcie {
namespace {
void Be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void Be64(uint8_t* p, uint64_t v) {
  Be32(p, static_cast<uint32_t>(v >> 32));
  Be32(p + 4, static_cast<uint32_t>(v));
}
}  // namespace

void FillTrailerPage(const TrailerFields& f, uint64_t frame, uint64_t imageBytes, uint8_t* page) {
  std::memset(page, 0, 4096);
  // The camera's 1 MHz clock: the exposure ended now, as the trailer follows the image.
  const uint64_t end = f.exposureEnd ? *f.exposureEnd
                                     : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                                 .count());
  const uint64_t start = end > f.exposureTicks ? end - f.exposureTicks : 0;
  Be64(page + 0x00, start);
  Be64(page + 0x08, start + f.exposureTicks);
  Be64(page + 0x10, frame + 1);
  page[0x42] = static_cast<uint8_t>(f.lineStatus >> 8);
  page[0x43] = static_cast<uint8_t>(f.lineStatus);
  for (int i = 0; i < 2; ++i) Be32(page + 0x44 + 4 * i, f.timers[i]);
  for (int i = 0; i < 4; ++i) Be32(page + 0x4C + 4 * i, f.counters[i]);
  Be32(page + 0x70, f.sequencerSet);
  Be32(page + 0x74, f.offsetX);
  Be32(page + 0x78, f.offsetY);
  Be32(page + 0x7C, f.width);
  for (int i = 0; i < 5; ++i) Be32(page + 0x84 + 4 * i, f.gains[i]);
  Be32(page + 0x98, f.customIdentifier);
  Be32(page + 0xA0, f.statusFlags);
  Be32(page + 0xA4, f.pixelFormat);
  Be32(page + 0xA8, static_cast<uint32_t>(imageBytes));
}

}  // namespace sim::pcie
