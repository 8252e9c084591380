// Stand-ins for the sensor controller the LED watches, until the dual control machine's driver is
// linked: no controller, no error bits.
#include "camcore/dual_control_machine.h"

__attribute__((weak)) sensor_ctrl_multi_dev* g_sctrl_multi = nullptr;
__attribute__((weak)) uint32_t dualctrlmachine_read(sensor_ctrl_multi_dev*, uint32_t) { return 0; }
