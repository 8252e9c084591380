// Stand-ins for the managers a test program does not link (the sensor controller, the sensor
// manager, the sequencer, the streaming manager, the timestamp manager, the sensor board's EEPROM), idle. Weak: where the test links the manager, its own
// definition is the one that runs.
#include <cstdint>

#include "camcore/frame_buffer.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_manager.h"
#include "camcore/sensor_manager_scaling.h"
#include "camcore/sequencer_ctrl_manager.h"
#include "camcore/streaming_manager.h"
#include "camcore/timestamp_manager.h"

__attribute__((weak)) uint64_t SensorManagerGetCurrentFrameId() { return 0; }
__attribute__((weak)) int SensorManagerResetFrameID() { return 0; }
__attribute__((weak)) int SM_IsStateAcquisitionActive() { return 0; }
__attribute__((weak)) uint64_t SensorManagerGetExposureForEvent() { return 0; }
__attribute__((weak)) uint64_t UTILS_IEEEGetTimestamp64_raw(int) { return 0; }
// No sensor board: its information is not there to read (the service test reports "not
// implemented") or write.
__attribute__((weak)) int SE_ReadDeviceInfoIntoCustomRegisters(uint32_t, uint32_t*, uint32_t*, char*) {
  return static_cast<int>(GENCP_NOT_IMPLEMENTED);
}
__attribute__((weak)) int SE_WriteSensorInfo(const uint8_t*, uint32_t) { return -1; }
__attribute__((weak)) int SE_UpdateSensorInfoFromHiddenGenICamRegisters(uint32_t, uint32_t) { return -1; }
// No sequencer: sequencer-set values are refused.
__attribute__((weak)) int SEQM_IsSequencerImplemented() { return 0; }
__attribute__((weak)) uint32_t SEQM_ValidateValueForSequencerSet(uint32_t, int32_t, int32_t, int64_t) {
  return GENCP_INVALID_PARAMETER;
}
__attribute__((weak)) void SEQM_UpdateValueInSequencerSet(uint32_t, int32_t, uint32_t, uint32_t) {}
__attribute__((weak)) void StreamingChannelSetDynVarPacket(uint32_t, uint32_t, uint32_t, uint8_t*) {}
__attribute__((weak)) int StreamingChannelGetMicroSequencerStatus() { return 0; }
__attribute__((weak)) void CheckSensorPLLUnlocked() {}
__attribute__((weak)) int32_t SM_BlockScanBlockCount() { return 0; }
__attribute__((weak)) uint32_t dualctrlmachine_read(void*, uint32_t) { return 0; }
__attribute__((weak)) sctrl_multi_dev* sensorGetGlobalSensorControllerHandle() { return nullptr; }
// No frame buffer: no unprocessed frames are kept.
__attribute__((weak)) uint32_t FB_SmartFrameRecall_RequestOrgAOI(uint64_t, uint64_t, uint32_t, uint32_t, uint32_t,
                                                                 uint32_t, uint32_t) {
  return GENCP_INVALID_PARAMETER;
}
