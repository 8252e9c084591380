// The FPGA code's sleep.
#include "camcore/clock_phase.h"
#include "camcore/osutils.h"

void fpgaSleep_ms(uint32_t ms) { osSleep(ms); }
