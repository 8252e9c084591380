// The third-generation global-shutter IMX sensor driver (sensor types 63, 64, 66, 67, 69, 72, 75,
// 76, 95, 97 and 98) on the IMX common layer: per-sensor constants and timing lookups, register
// initialisation, window and eight areas, gain and exposure zones, black level, multi exposure,
// dual-ADC mode, master and trigger control, the IMX992/IMX993 power and standby sequences and the
// sensor identification. Global state, run on the framework's sensor thread.
#pragma once

#include <cstdint>

// Fills the parameter record and the function table; -1, which the framework ignores. A sensor
// whose identification does not answer its type is refused: the unknown-sensor values apply.
int IMXv3Init();

int32_t IMXv3ReadIdRegisters(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t IMXv3SetBlackLevel(intptr_t selector, intptr_t level, intptr_t autoMode, intptr_t);
int32_t IMXv3SetExposeMode(intptr_t mode, intptr_t, intptr_t, intptr_t);
int32_t IMXv3SetMasterbit(intptr_t pinFlags, intptr_t modeValue, intptr_t master, intptr_t);
int32_t IMXv3SetMultiExposure(intptr_t on, intptr_t, intptr_t, intptr_t);

// The lane count IMXv3Init chose (4 or 8).
int32_t IMXv3Lanes();
// The code of an exposure zone divider (125 .. 1000 in steps of 125: 7 .. 0); -1 for other values.
int32_t IMXv3DividerCode(int32_t divider);
// The row area holding the gain zone boundary for a divider in thousandths of the height maximum.
int32_t IMXv3GainZoneBoundaryIndex(int32_t heightMax, int32_t divider);
// The chip identification a type answers with (ID two: the model number); 0 for other types.
uint32_t IMXv3ExpectedIdTwo(int32_t type);
