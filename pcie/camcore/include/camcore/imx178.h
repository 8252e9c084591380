// The IMX178 rolling-shutter sensor driver (sensor type 65, I2C with 16-bit register addresses) on
// the IMX common layer: register tables, line length, gain, black level, exposure by shutter row,
// global reset and rolling shutter with flash, window and reverse. Global state, run on the
// framework's sensor thread.
#pragma once

#include <cstdint>

// Fills the function table and the parameter record; returns -1, which the framework ignores.
int IMX178Init();

// The lane count IMX178Init chose (4, 8 or 10).
int32_t IMX178Lanes();
// The shutter row for an exposure: frame length minus the exposure in rows plus 4, computed
// signed, 8 at least (also when the exposure comes from the trigger) and 0x1FFFF at most. A row
// time of 0 or less gives 8.
int32_t IMX178ShutterRow(int64_t frameLines, int64_t exposureUs, double rowTimeNs, bool exposureFromTrigger);
