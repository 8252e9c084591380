// Stand-ins for the colour managers' registrations when their library is not linked in.
#include "camcore/acquisition_ctrl_manager.h"
#include "camcore/analog_ctrl_manager.h"
#include "camcore/color_trans_ctrl_manager.h"

__attribute__((weak)) int RegisterAnalogCtrlManager() { return 0; }
__attribute__((weak)) int RegisterColorTransCtrlManager(int, int) { return 0; }
__attribute__((weak)) int RegisterAcquisitionCtrlManager(double) { return 0; }
