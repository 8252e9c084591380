// Stand-ins for what the video stream functions take from the sensor controller and the
// colour-transformation manager, replaced when their owners are linked in.
#include "camcore/sensor_ctrl_user_data.h"

__attribute__((weak)) int SensorCtrlGetUserDataElement(int, ControlChunk** out) {
  if (out) *out = nullptr;
  return -4;
}
__attribute__((weak)) int CCM_IsSmartFrameRecallEnabled() { return 0; }
