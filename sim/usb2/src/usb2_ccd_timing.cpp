// The head's timing sequencer: one pass of the timing program's loop, its visible pixels, its clocks and its
// footer.
#include "sim/usb2_ccd_timing.h"

#include <algorithm>
#include <cstring>

#include "sim/usb2_camera.h"

namespace sim::usb2 {

namespace {
constexpr uint32_t kJumpMask = 0x7FFF0000u, kJump = 0x375C0000u;
constexpr uint32_t kFooterCmos = 0x40040000u, kFooterCcd = 0x66C40000u, kCountMask = 0x1FFFu;
constexpr uint32_t kBlockStart = 0x10000u, kLineEnd = 0x20000u, kFifoWait = 0x2000u,
                   kPixelValid = 0x40000000u;

uint32_t wordAt(const uint8_t* ram, size_t i) {
  uint32_t w = 0;
  std::memcpy(&w, ram + 4 * i, 4);
  return w;
}

// Clocks a word takes: its duration, or one clock for a FIFO wait, which never waits here.
uint64_t clocksOf(uint32_t w) { return (w & kFifoWait) ? 1 : (w & 0x1FFFu) + 1; }

bool isJump(uint32_t w) { return (w & kJumpMask) == kJump; }
// A block header: a line-sequencer word (0x37, with or without the exposure flag) with bit 16.
bool isBlockStart(uint32_t w) { return (w & 0x7F000000u) == 0x37000000u && (w & kBlockStart) && !isJump(w); }
}  // namespace

bool DecodeCcdProgram(const uint8_t* ram, CcdFrame& frame) {
  size_t jump = 0;
  while (jump < kCcdTimingWords && !isJump(wordAt(ram, jump))) ++jump;
  if (jump == kCcdTimingWords) return false;
  const size_t loop = wordAt(ram, jump) & 0xFFu;
  if (loop >= jump) return false;
  frame = CcdFrame{};
  for (size_t i = loop; i < jump;) {
    const uint32_t w = wordAt(ram, i);
    if (!isBlockStart(w)) {
      frame.clocks += clocksOf(w);
      ++i;
      continue;
    }
    const uint64_t lines = (w & 0x1FFFu) + 1;
    uint64_t lineClocks = 0, pixels = 0;
    size_t j = i + 1;
    for (; j < jump; ++j) {
      const uint32_t b = wordAt(ram, j);
      lineClocks += clocksOf(b);
      if (b & kPixelValid) pixels += (b & 0x1FFFu) + 1;
      if (b & kLineEnd) break;
    }
    if (j == jump) return false;
    frame.clocks += lines * lineClocks;
    if (pixels > 0) {
      frame.width = std::max<uint32_t>(frame.width, static_cast<uint32_t>(pixels));
      frame.height += static_cast<uint32_t>(lines);
    }
    i = j + 1;
  }
  return true;
}

size_t ImageFooterBytes(const uint8_t* ram) {
  for (size_t i = 0; i < kCcdTimingWords; ++i) {
    const uint32_t w = wordAt(ram, i);
    if (isJump(w)) break;  // words past the loop are left from a longer program
    const uint32_t kind = w & 0xFFFF0000u;
    if (kind == kFooterCmos || kind == kFooterCcd) return std::min<size_t>(w & kCountMask, kImageFooterSize);
  }
  return 0;
}

}  // namespace sim::usb2
