// Stand-ins for the managers the custom command manager calls. Weak, so that a manager's own
// definition replaces them when linked in.
#include "camcore/custom_command_seams.h"

#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_user_data.h"

// No sequencer: sequencer-set values are refused.
__attribute__((weak)) int SEQM_IsSequencerImplemented() { return 0; }
__attribute__((weak)) int SEQM_ValidateValueForSequencerSet(int, int, int, int64_t) {
  return static_cast<int>(GENCP_INVALID_PARAMETER);
}
__attribute__((weak)) void SEQM_UpdateValueInSequencerSet(int, int, int, double) {}
// This variant's frame buffer keeps no unprocessed frames.
__attribute__((weak)) uint32_t FB_SmartFrameRecall_RequestOrgAOI(uint64_t, uint64_t, uint32_t, uint32_t, uint32_t,
                                                                 uint32_t, uint32_t) {
  return GENCP_INVALID_PARAMETER;
}
__attribute__((weak)) void SensorManagerUpdateFrameBufferFrameCount() {}
__attribute__((weak)) int StreamingChannelSetDynVarPacket(uint32_t, uint32_t, int, uint8_t*) { return 0; }
__attribute__((weak)) void SensorCtrlSetUpdateUserDataNecessary(int) {}
// No sensor controller user data.
__attribute__((weak)) int SensorCtrlGetUserDataElement(int, ControlChunk** out) {
  if (out) *out = nullptr;
  return -4;
}
