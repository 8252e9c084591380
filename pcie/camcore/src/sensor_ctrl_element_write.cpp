// An element's block into the sensor controller's control RAM. The element and the controller's
// chunk share their layout; only the data pointer's constness differs.
#include "camcore/sensor_ctrl.h"

int SensorCtrlWriteUserDataElement(const ControlChunk* element) {
  return sctrl_multi_update_chunk(&g_sensorCtrl20, element);
}
