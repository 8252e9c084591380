// Stand-ins for the managers a test program does not link (the sensor controller, the sensor
// manager, the timestamp manager), idle. Weak: where the test links the manager, its own
// definition is the one that runs.
#include <cstdint>

#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_manager.h"
#include "camcore/timestamp_manager.h"

__attribute__((weak)) uint64_t SensorManagerGetCurrentFrameId() { return 0; }
__attribute__((weak)) int SM_IsStateAcquisitionActive() { return 0; }
__attribute__((weak)) uint64_t SensorManagerGetExposureForEvent() { return 0; }
__attribute__((weak)) uint64_t UTILS_IEEEGetTimestamp64_raw(int) { return 0; }
