// Lost frames between two frame numbers of a USB2 camera's footers.
#pragma once

#include <cstdint>

namespace zo {

// The frames missing between the previous number and this one: a step of 0 or 1 loses none; a
// smaller number is a restarted counter (n - 1 lost); the wrap from INT64_MAX to 0 loses none.
uint64_t LostFramesBetween(bool previousValid, uint64_t previous, uint64_t n);

}  // namespace zo
