// The sensor manager: the register-map manager "SensorManager" that connects the GenICam registers
// to the sensor. It initialises the sensor and the features that depend on it, re-derives the
// sensor state after every write of its ranges, answers reads of its status registers, starts and
// stops the sensor controller on the acquisition commands and handles the controller's frame
// interrupt. Its callbacks run on the dispatcher's thread; the frame interrupt on the interrupt
// thread. Firmware-style: 0/-1.
#pragma once

#include <cstdint>

#include "camcore/register_map.h"

struct SensorManager;
struct SensorParameter;

// Read-only registers the manager keeps; those under their feature names in smreg.
inline constexpr uint32_t SM_RESULTING_FRAME_RATE = 0x1000478;  // frames per 100 s
inline constexpr uint32_t SM_PRETRIGGER_MAX = 0x1000098, SM_AOI_PARAMETER_CHANGED = 0x10002A4;
inline constexpr uint32_t SM_STATE_SUM = 0x1000380;
inline constexpr uint32_t SM_HEIGHT_MAX_VARIABLE = 0x1000020;
namespace smreg {
inline constexpr uint32_t zoAcquisitionMemoryMaxFrameCount = 0x100029C,
                          zoAcquisitionMemoryFrameCount = 0x10002A0;
// 32-bit floats, microseconds.
inline constexpr uint32_t zoExposureTimeError = 0x10003B0, zoExposureTimeIncrement = 0x10003B4,
                          zoExposureStartDelay = 0x10003B8;
// Sticky sums: word 2 from the run-time errors, 3 to 6 the last non-zero run-time error words.
inline constexpr uint32_t zoStat2SumRegister = 0x1000384, zoStat3SumRegister = 0x1000388,
                          zoStat4SumRegister = 0x100038C, zoStat5SumRegister = 0x1000390,
                          zoStat6SumRegister = 0x1000394;
inline constexpr uint32_t zoSensorTemperature = 0x10003A8, zoMSeqRegisterValue = 0x100037C;
// COMMON_RW service registers.
inline constexpr uint32_t zoInternalRegisterValue = 0x1070518, zoMSeqRegister = 0x107051C;
inline constexpr uint32_t zoLVDSSelection = 0x1070524, zoLVDSAlignment = 0x1070528;
inline constexpr uint32_t zoTestMin = 0x1070534, zoTestMax = 0x1070538;
}  // namespace smreg
inline constexpr uint32_t SM_SENSOR_REGISTER = 0x107050C, SM_SENSOR_REGISTER_VALUE = 0x1070510;
inline constexpr uint32_t SM_INTERNAL_REGISTER = 0x1070514, SM_STATE_SUM_RESET = 0x1070520;
inline constexpr uint32_t SM_RUN_TEST = 0x107052C, SM_TEST_NUMBER = 0x1070530;
// The command values of zoStateSumRegisterReset and zoStateSumRegister3Reset (both at 0x1070520);
// zoRunTest runs a test with the persistent entries' service-test gate value.
inline constexpr uint32_t SM_STATE_SUM_RESET_COMMAND = 0x5E7A5E01, SM_STATE_SUM3_RESET_COMMAND = 0x5E7A5E03;
// ZO_RW: the service word; the service code is the device control's service gate value.
inline constexpr uint32_t SM_SERVICE_WORD = 0x10802F0;

using SM_SCDMErrorCallback = void (*)(uint32_t errorFlags);

int RegisterSensorManager(int inhibitFpgaScaling, SM_SCDMErrorCallback errorCallback);
int UnregisterSensorManager();
int RegisterSensCtrlIRHandler();

int SensorManagerInitialize();
int SensorManagerPostInitialize();
int SensorManagerUninitialize();
int SensorManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* context);
int SensorManagerPostUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* context);
int SM_InitPixelFormatCaps();

// Frame event: callbacks run on the interrupt thread.
void SM_SensorCtrlInterruptHandler(void* context, void* argument);
void SM_UpdateHardwareOnFrame(void* context);
void SM_CheckSCDMRegErrorFlagAndReact();
uint32_t GetSensCtrlLazyIRQCount();
uint32_t GetSensCtrlStatusIRQCount();
using SM_HardwareClockCallback = void (*)(uint32_t);
SM_HardwareClockCallback SM_RegisterSetHardwareClockCallback(SM_HardwareClockCallback callback);

// Frame-event callbacks (the sequencer's), run on the interrupt thread: 0, or -1 before the manager's
// initialisation, for a null callback, with every slot taken or (unregister) when not registered.
using SM_SCDMCallback = void (*)(void* context);
int SM_RegisterSCDMCallback(SM_SCDMCallback callback, void* context);
int SM_UnregisterSCDMCallback(SM_SCDMCallback callback);

// Frame rates, frames per 100 s.
int32_t SM_CalculateMaxFrameRate();
// The frame-rate limit after an exposure change.
void SM_UpdateTemporaryFrameRate();
int SensorManagerUpdateFrameRate(SensorManager* record);
// The frame buffer's frame count for the current window into the read-only limits; returns it.
int32_t SensorManagerUpdateFrameBufferFrameCount();
int SensorManagerUpdateHardware(SensorManager* record);
int SensorManagerUpdateUserData();
int SM_UpdateTriggerConfiguration();
int32_t SENSOR_UpdateSensorRegisterAndDynRegsSynchronously(intptr_t a, intptr_t b, intptr_t c, intptr_t d);

// Pass-throughs.
int32_t SM_GetExposureStartDelay_ns();
int32_t SM_GetExposureTimeIncrement_ns();
int SM_IsStateAcquisitionActive();
// The exposure time of the frame being taken in ns: the IO events date its start with it.
uint64_t SensorManagerGetExposureForEvent();
int SM_SetStateAcquisitionStart();
int SM_SetStateAcquisitionStop();
int32_t SM_SetExactFramerate(int32_t framesPer100s);
int SensorManagerResetFrameID();
int32_t SensorManagerRecalcFrameRateForAverage(int32_t ignored, int32_t rate);
int sensorManagerIsPixelFormatYUV();

// ---- the status and service registers (sensor_manager_status.cpp) ----
// Before a read of the read-only and common segments: the status words.
void SM_RefreshStatusRegisters(uint32_t address, uint64_t length);
// After a write into COMMON_RW: the service registers.
void SM_HandleServiceRegisters(uint32_t address, uint64_t length);
// The service word changed: the service features become implemented or are withdrawn.
void SM_SwitchServiceFeatures(uint32_t serviceWord);
// Sticky words and run-time error words cleared (initialisation).
void SM_ClearStickyErrorWords();
// The service features are unlocked only by the service code and an administrator caller
// (DCM_ServiceCodeUnlocked, which the service gate shares).
bool SM_ServiceModeUnlocked(uint32_t serviceWord);

extern "C" {
// Run-time error words 3 to 6 the sensor manager reads and clears.
extern uint32_t g_RunTimeError3Detection, g_RunTimeError4Detection, g_RunTimeError5Detection,
    g_RunTimeError6Detection;
}

// The read-only limits of the window for the current factors (after SM_UpdateScaling).
void SM_UpdateScalingLimits();
