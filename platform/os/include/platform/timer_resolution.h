// Requests of a minimum system timer resolution around code that paces itself with short waits.
#pragma once

namespace platform {

// Result codes of the two calls.
inline constexpr unsigned kTimerNoError = 0;
inline constexpr unsigned kTimerNoCanDo = 97;  // the period is not a valid resolution

// Each successful timeBeginPeriod(ms) is matched by timeEndPeriod with the same period.
// Thread-safe. Both refuse a period of 0 with kTimerNoCanDo.
unsigned timeBeginPeriod(unsigned periodMs);
unsigned timeEndPeriod(unsigned periodMs);

}  // namespace platform
