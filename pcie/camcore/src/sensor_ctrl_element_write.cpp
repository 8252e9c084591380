// The user-data elements as the sensor controller's chunks.
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_elements.h"

int SensorCtrlStoreUserDataElements(const ControlChunk* elements, int count) {
  g_sensorCtrl20.chunkCount = 0;
  for (int i = 0; i < count; ++i)
    if (sctrl_multi_add_chunk(&g_sensorCtrl20, elements[i].command, elements[i].length, elements[i].data) != 0)
      return -3;
  return 0;
}

// An element is rewritten where the program build laid out its chunk; before the program exists it
// has no place yet (the build writes it with the rest), and nothing is written.
int SensorCtrlWriteUserDataElement(const ControlChunk* element) {
  if (element == nullptr) return -1;
  for (uint32_t i = 0; i < g_sensorCtrl20.chunkCount; ++i) {
    ControlChunk& chunk = g_sensorCtrl20.chunks[i];
    if (chunk.data != element->data) continue;
    if (chunk.ramOffset == 0) return -1;
    chunk.length = element->length;
    return sctrl_multi_update_chunk(&g_sensorCtrl20, &chunk);
  }
  return -1;
}
