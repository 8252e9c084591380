// Stand-ins for the sensor manager's registration when its library is not linked in.
#include "camcore/sensor_manager.h"

__attribute__((weak)) int RegisterSensorManager(int, SM_SCDMErrorCallback) { return 0; }
__attribute__((weak)) int UnregisterSensorManager() { return 0; }
__attribute__((weak)) int RegisterSensCtrlIRHandler() { return 0; }
