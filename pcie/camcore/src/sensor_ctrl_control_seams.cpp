// Stand-ins for the clock, streaming-channel and IMX layers, replaced when their owners are
// linked in: the PLL gives the clock asked for, the micro-sequencer is idle.
#include "camcore/sensor_ctrl_control_seams.h"

#include <time.h>

__attribute__((weak)) int32_t set_int_pll_var(int32_t, int32_t clockKHz, int32_t, void*) { return clockKHz; }
__attribute__((weak)) int PLL_SetClockShift(int32_t) { return 0; }
__attribute__((weak)) int32_t internalSensorGetMaxControlPhaseShifts() { return 720; }
__attribute__((weak)) int StreamingChannelSetYTrailerSize(uint32_t) { return 0; }
__attribute__((weak)) uint32_t IMXCommonGetSensorSpecificReg() { return 0; }
__attribute__((weak)) uint32_t IMXCommonGetBlockscanLinesPerBlock() { return 0; }
__attribute__((weak)) uint32_t fpga_get_byte_length_of_io_info() { return 28; }
__attribute__((weak)) void fpgaSleep_ms(uint32_t ms) {
  const struct timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}
