// The controller's results to the sensor facade, which programs the sensor (a file of its own, so a
// test that takes the results itself leaves it out).
#include <cstdint>

#include "camcore/acquisition_ctrl_manager.h"
#include "camcore/sensor_facade.h"

void SENSOR_SetAutoExpose(int exposureUs) { SENSOR_SetAutoExpose(static_cast<uint32_t>(exposureUs < 0 ? 0 : exposureUs)); }
void SENSOR_SetAutoGain(int selector, int gain, int flags) {
  SENSOR_SetAutoGain(static_cast<intptr_t>(selector), static_cast<int32_t>(gain), static_cast<intptr_t>(flags));
}
