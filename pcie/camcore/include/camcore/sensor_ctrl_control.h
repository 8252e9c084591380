// Sensor controller control: the dual control machine's registers at the sensor controller's base,
// starting and stopping frame sending with the wait for idle, suspend and resume, the frame id,
// the trigger and acquisition modes in the sensor parameter record, the clock and exact frame rate,
// and sensorUpdate. Runs on the dispatcher's thread (the frame id read also from interrupt
// context); no locks.
#pragma once

#include <cstdint>

#include "camcore/sensor_ctrl.h"

inline constexpr uint32_t kCtrlControlWord = 0, kCtrlErrorFlags = 4, kCtrlAcqEndMode = 24,
                          kCtrlBlocksSent = 64, kCtrlFrameCount = 72, kCtrlStatus = 128,
                          kCtrlFrameIdLow = 132, kCtrlFrameIdHigh = 136, kCtrlSensorSpecific = 1024;
inline constexpr uint32_t kCtrlRunning = 0x1, kCtrlStopRequest = 0x40, kCtrlIdle = 0x200,
                          kCtrlResetFrameNumber = 0x400, kCtrlInternalStart = 0x8000000,
                          kCtrlFrameRateLimit = 0x20000000, kStatusTriggerReady = 0x400;

uint32_t dualctrlmachine_read(void* controller, uint32_t offset);
int dualctrlmachine_write(void* controller, uint32_t offset, uint32_t value);

int sensorStartDualCtrlMachine();
int sensorStopDualCtrlMachine();
int sensorStartDualCtrlMachineAfterForcedExposureEnd(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
int sensorStopDualCtrlMachineWithForcedExposureEnd(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
int sensorSetStopAcquisition(uint32_t on);
int sensorInternalStart(uint32_t on);
int sensorSendResetFrameNumber();
int sensorSendStart(uint32_t count, uint32_t startNow);
int sensorSendStop();
int sensorSendWaitForIdle(int32_t timeoutMs);
int sensorSendSuspend();
int sensorSendResume();
int sensorManagerFinishBlockScan();
int IsSensorAcquisitionActive();
int IsSensorCtrlIdle();
int sensorWaitForTriggerReadySignal(int32_t maxRetries);
uint64_t SensorManagerGetCurrentFrameId();

int sensorSetAcquisitionTriggerMode(int32_t mode);
int sensorSetAcquisitionEndMode(int32_t mode);
int sensorSetSequencerMode(int32_t mode);
int sensorSetTestmode(intptr_t a, intptr_t mode);

int set_int_pll2(int32_t clockKHz);
int sensorSetTemporaryFrameRate(int32_t rate);
int32_t sensorCheckNewFrameRate(int32_t rate, int32_t unclampedRate);

// Default slots of the sensor function table.
int32_t sensorSetAcqTrigMode(intptr_t mode, intptr_t, intptr_t, intptr_t);
int32_t sensorSetAcqEndMode(intptr_t mode, intptr_t, intptr_t, intptr_t);
int32_t sensorSetExactFramerate(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t sensorSetClock(intptr_t clockKHz, intptr_t, intptr_t, intptr_t);
int32_t sensorSetTrigMode(intptr_t mode, intptr_t overlap, intptr_t frames, intptr_t value);
int sensorSetFrameRate(int32_t framesPer100s);
// The dual control machine's reset state.
int init_dualctrlmachine();

int32_t sensorUpdate();
int32_t sensorUpdateCtrlMachine(intptr_t sensorManager, intptr_t mode);
int32_t sensorRewriteCtrlMachineTiming();

int init_SensCtrlMulti_CtrlRam(sctrl_multi_dev* controller, uint16_t width, uint16_t height, uint32_t pixels);
int set_SensCtrlMulti_dyndimensions(sctrl_multi_dev* controller, uint16_t width, uint16_t height,
                                    uint32_t pixels);
int set_SensCtrlMulti_exactFrameRate(sctrl_multi_dev* controller, int32_t framesPer1000s, uint32_t output);
int set_SensCtrlMulti_tapsorter(sctrl_multi_dev* controller, uint16_t mode);
int set_SensCtrlMulti_LvdsReset(sctrl_multi_dev* controller, uint32_t hold);

// The saved acquisition count of the last suspend.
uint32_t sensorGetSavedAcquisitionCount();
