// Stand-ins for the managers a test program does not link (the sensor controller, the sensor
// manager, the sequencer, the streaming manager, the timestamp manager, the sensor board's EEPROM, the LED,
// acquisition and analog control, the colour managers, user sets, device control, time synchronisation), idle.
// Weak: where the test links the manager, its own
// definition is the one that runs.
#include <cstdint>

#include "camcore/acquisition_ctrl_manager.h"
#include "camcore/analog_ctrl_manager.h"
#include "camcore/color_trans_ctrl_manager.h"
#include "camcore/device_control.h"
#include "camcore/file_manager.h"
#include "camcore/frame_buffer.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_manager.h"
#include "camcore/sensor_manager_scaling.h"
#include "camcore/sequencer_ctrl_manager.h"
#include "camcore/status_led.h"
#include "camcore/streaming_manager.h"
#include "camcore/sys_time_sync.h"
#include "camcore/timestamp_manager.h"
#include "camcore/user_sets.h"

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
// The camera's sensor controller answers; its handle is a record of its own.
__attribute__((weak)) int allocateGlobalSensorControllerHandle() { return 0; }
__attribute__((weak)) sctrl_multi_dev* sensorGetGlobalSensorControllerHandle() {
  static sctrl_multi_dev controller{};
  return &controller;
}
__attribute__((weak)) spi_simple_dev* SCW_InitializeAndDisableHWDescriptor() { return nullptr; }
// No status LED, acquisition or analog control manager.
__attribute__((weak)) int LedInit() { return 0; }
__attribute__((weak)) int UnregisterAcquisitionCtrlManager() { return 0; }
__attribute__((weak)) int UnregisterAnalogCtrlManager() { return 0; }
// No frame buffer: no unprocessed frames are kept.
__attribute__((weak)) uint32_t FB_SmartFrameRecall_RequestOrgAOI(uint64_t, uint64_t, uint32_t, uint32_t, uint32_t,
                                                                 uint32_t, uint32_t) {
  return GENCP_INVALID_PARAMETER;
}

// The managers the dispatcher and the entry points register and start, for programs that test the
// core without them: each registers nothing, starts nothing and has nothing pending.
__attribute__((weak)) int RegisterDeviceControlManager() { return 0; }
__attribute__((weak)) int RegisterTimestampManager() { return 0; }
__attribute__((weak)) int UnregisterTimestampManager() { return 0; }
__attribute__((weak)) int RegisterFileManager() { return 0; }
__attribute__((weak)) int RegisterStreamingManager() { return 0; }
__attribute__((weak)) int UnregisterStreamingManager() { return 0; }
__attribute__((weak)) int RegisterSensorManager(int, SM_SCDMErrorCallback) { return 0; }
__attribute__((weak)) int UnregisterSensorManager() { return 0; }
__attribute__((weak)) int RegisterSensCtrlIRHandler() { return 0; }
__attribute__((weak)) int SEQM_RegisterSequencerCtrlManager() { return 0; }
__attribute__((weak)) int RegisterAnalogCtrlManager() { return 0; }
__attribute__((weak)) int RegisterColorTransCtrlManager(int, int) { return 0; }
__attribute__((weak)) int RegisterAcquisitionCtrlManager(double) { return 0; }
__attribute__((weak)) void InitUserSets(uint8_t*) {}
__attribute__((weak)) void DeInitUserSets() {}
__attribute__((weak)) bool UpdateUserSets(uint8_t*) { return true; }
__attribute__((weak)) void SensorFrameworkStartUp() {}
__attribute__((weak)) int LedSetStatus(int) { return 0; }
__attribute__((weak)) uint32_t GetProductOptions() { return 0; }
// No time synchronisation: the timer keeps its own time.
__attribute__((weak)) int SysTimeSyncInit() { return 0; }
__attribute__((weak)) void SysTimeSyncEnable(int) {}
__attribute__((weak)) void SysTimeSync_adjustTimer(uint64_t) {}
// No sequencer: the largest frame is the one Width and Height give.
__attribute__((weak)) void SEQM_CalculateBiggestDimensions(uint32_t* width, uint32_t* height) {
  *width = ReadField32(0x1010020);
  *height = ReadField32(0x1010024);
}
// No sensor controller: no block scan to end, no acquisition running.
__attribute__((weak)) int sensorManagerFinishBlockScan() { return 0; }
__attribute__((weak)) int IsSensorAcquisitionActive() { return 0; }
// No scaling layer and no sensor manager behind the sequencer: no frame events, no service mode.
__attribute__((weak)) int SM_SetScaling(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t, int32_t, int32_t, int32_t) {
  return 0;
}
__attribute__((weak)) int SM_UpdateScaling(SensorManager*) { return 0; }
__attribute__((weak)) void SM_UpdateTemporaryFrameRate() {}
__attribute__((weak)) int SM_RegisterSCDMCallback(SM_SCDMCallback, void*) { return -1; }
__attribute__((weak)) int SM_UnregisterSCDMCallback(SM_SCDMCallback) { return -1; }
__attribute__((weak)) bool SM_ServiceModeUnlocked(uint32_t) { return false; }
__attribute__((weak)) int32_t SensorManagerUpdateFrameBufferFrameCount() { return 0; }
