// Timer-resolution requests: Linux timers already resolve well below a millisecond.
#include "platform/timer_resolution.h"

namespace platform {

// Nothing to change on Linux; only the period is checked.
unsigned timeBeginPeriod(unsigned periodMs) { return periodMs == 0 ? kTimerNoCanDo : kTimerNoError; }

unsigned timeEndPeriod(unsigned periodMs) { return periodMs == 0 ? kTimerNoCanDo : kTimerNoError; }

}  // namespace platform
