// Stand-ins for the managers the custom command manager calls. Weak, so that a manager's own
// definition replaces them when linked in.
#include "camcore/custom_command_seams.h"

#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_user_data.h"

__attribute__((weak)) void SensorManagerUpdateFrameBufferFrameCount() {}
__attribute__((weak)) void SensorCtrlSetUpdateUserDataNecessary(int) {}
// No sensor controller user data.
__attribute__((weak)) int SensorCtrlGetUserDataElement(int, ControlChunk** out) {
  if (out) *out = nullptr;
  return -4;
}
