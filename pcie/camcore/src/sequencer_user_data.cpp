#include "sequencer_user_data.h"

#include "camcore/sensor_ctrl_elements.h"

void SequencerPublishActiveSet(uint32_t set) {
  // The word is written and sent under one hold of the user-data lock.
  const SensorCtrlUserDataGuard guard;
  ControlChunk* area = nullptr;
  if (SensorCtrlGetUserDataElement(g_UserDataElementIndexAoiAndSequencerSet, &area) == 0 && area && area->data) {
    for (int i = 0; i < 4; ++i) area->data[i] = static_cast<uint8_t>(set >> (24 - 8 * i));  // big-endian
  }
  SensorCtrlUpdateUserDataElements();
}

void SequencerAreaAndSetOnly() { SensorCtrlUpdateAOIAndSequencerSetOnly(); }
