// What the shutter programs take from the IMX common layer: its global-shutter timing flags and
// the current setting. Weak stand-ins answer from the sensor parameter record and the registers
// until the common layer is linked.
#pragma once

#include <cstdint>

#include "camcore/imx_shutter_programs.h"

extern uint8_t g_imxShiftAfterStart, g_imxShiftBeyondEnd, g_imxShiftBeyondExposure;
extern uint8_t g_imxLeadBeyondEnd, g_imxLeadBeyondRest;
extern uint32_t g_imxShiftClampUs;

// Fills the settings the programs are built from.
void IMXCommonGetShutterSettings(ImxShutterSettings* settings);
