// What the sensor controller control takes from the clock, streaming-channel and IMX layers;
// each is defined by its owner (weak stand-ins until then).
#pragma once

#include <cstdint>

// The PLL's output clock in kHz for the asked clock; output 1 is the second PLL.
int32_t set_int_pll_var(int32_t pllSelect, int32_t clockKHz, int32_t output, void* systemSwitches);
int PLL_SetClockShift(int32_t steps);
int32_t internalSensorGetMaxControlPhaseShifts();
int StreamingChannelSetYTrailerSize(uint32_t lines);
uint32_t IMXCommonGetSensorSpecificReg();
// Lines of one block in block-scan mode.
uint32_t IMXCommonGetBlockscanLinesPerBlock();
uint32_t fpga_get_byte_length_of_io_info();
void fpgaSleep_ms(uint32_t ms);
