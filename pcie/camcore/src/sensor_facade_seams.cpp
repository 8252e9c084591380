// Stand-ins for the I/O programmer, the streaming channel and the sensor controller's user-data
// transfer, replaced when their owners are linked in.
#include "camcore/sensor_facade_seams.h"

__attribute__((weak)) int ipguAcquisitionStart() { return 0; }
__attribute__((weak)) void SensorCtrlSetUpdateUserDataNecessary(int) {}
__attribute__((weak)) int SensorCtrlUpdateUserDataElements() { return 0; }
