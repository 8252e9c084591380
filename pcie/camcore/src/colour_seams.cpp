// Stand-in for the analog control manager's registration when its library is not linked in.
#include "camcore/analog_ctrl_manager.h"

__attribute__((weak)) int RegisterAnalogCtrlManager() { return 0; }
