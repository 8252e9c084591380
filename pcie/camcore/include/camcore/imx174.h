// The IMX174 global-shutter sensor driver (sensor types 39 and 45) on the IMX common layer:
// register tables, line length, maximum frame rate, gain, black level, window, reverse and up to
// four areas. Global state, run on the framework's sensor thread.
#pragma once

#include <cstdint>

// Fills the function table and the parameter record; returns -1, which the framework ignores.
int IMX174Init();
int32_t IMX174SetBlackLevel(intptr_t, intptr_t level, intptr_t autoMode, intptr_t);

// The lane count IMX174Init chose (2, 4 or 8).
int32_t IMX174Lanes();
