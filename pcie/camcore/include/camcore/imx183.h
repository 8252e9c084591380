// The IMX183 rolling-shutter sensor driver (sensor types 70 and 71, SPI with a leading byte) on the
// IMX common layer: register tables from the init-value map, mode registers, line length, gain,
// black level, exposure by shutter row, global reset (type 71) and rolling shutter with flash, the
// full-width window with in-sensor 2 x 2 binning (type 71). Global state, run on the framework's
// sensor thread.
#pragma once

#include <cstdint>

// Fills the function table and the parameter record; returns -1, which the framework ignores.
int IMX183Init();
int32_t IMX183SetBlackLevel(intptr_t, intptr_t level, intptr_t, intptr_t);
int32_t IMX183SetExpose(intptr_t exposureUs, intptr_t, intptr_t, intptr_t);

// The lane count IMX183Init chose (4, 8 or 10).
int32_t IMX183Lanes();
// The shutter row of type 70 or 71: frame length (plus 1 on type 70) minus the exposure in rows
// plus 1, computed signed, within 8 ... 0xFFFC; 8 when the exposure comes from the trigger or the
// row time is 0 or less.
int32_t IMX183ShutterRow(int32_t type, int64_t frameLines, int64_t exposureUs, double rowTimeNs,
                         bool exposureFromTrigger);
// The gain register: 2048 - trunc(2048 * 10^(-dB / 20)) for gain / divisor dB, 0 ... 1957.
uint32_t IMX183GainRegister(int32_t gain, int32_t divisor);
