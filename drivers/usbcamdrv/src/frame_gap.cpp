// Lost frames between two frame numbers of a USB2 camera's footers.
#include "frame_gap.h"

namespace zo {

uint64_t LostFramesBetween(bool previousValid, uint64_t previous, uint64_t n) {
  constexpr uint64_t kInt64Max = 0x7FFFFFFFFFFFFFFFull;
  if (!previousValid || n == previous || n == previous + 1) return 0;
  if (n == 0 && previous == kInt64Max) return 0;
  if (n > previous) return n - previous - 1;
  return n == 0 ? 0 : n - 1;
}

}  // namespace zo
