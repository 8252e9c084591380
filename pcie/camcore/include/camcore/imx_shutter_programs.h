// The sensor controller's second state machine programs for the IMX sensors: the words written
// to the control RAM at 0x1800 for each shutter mode (global shutter with and without multi
// exposure, PIV initialisation and PIV, rolling shutter, global reset of the IMX178 and IMX183).
// Waits that follow exposure and frame rate are dynamic registers, not program words.
#pragma once

#include <cstdint>

inline constexpr uint32_t kImxShutterProgramMaxWords = 240;  // control RAM up to the dynamic registers
inline constexpr int32_t kImxExposureTimed = 1, kImxExposureTriggerWidth = 3, kImxExposureMultiZone = 4;
inline constexpr int32_t kImxTypeImx178 = 65, kImxTypeImx183 = 71;

// Everything a program depends on.
struct ImxShutterSettings {
  uint32_t clockKHz;  // zoDeviceClockFrequency
  int32_t shutterMode;
  int32_t triggered;  // 0 free-running, 1 triggered
  int32_t exactFrameRate, sequencerMode, triggerOverlap;
  int32_t framesPerTrigger, blocksPerFrame;
  int32_t burstWhileTriggerActive, lowLatency;
  int32_t exposureMode;
  int32_t exposureTimeUs, exposureTimeMinUs;
  int32_t frameStartTriggerMode;
  int32_t exposureActiveShift;  // zoExposureActiveShiftEnable
  int32_t multiExposure;
  int32_t pivInitialised;
  int32_t sensorType;
  uint64_t shutterDelayUs;
  uint32_t shiftClampUs;
  uint8_t shiftAfterStart, shiftBeyondEnd, shiftBeyondExposure, leadBeyondEnd, leadBeyondRest;
  int32_t resetRows, transferRows;
  int32_t hmax;             // sensorGetHMaxSetting
  int32_t blackOrBlankRows;  // sensorGetBlackOrBlankRows (5)
};

// Builder state: 5 after a global-shutter or PIV program.
extern int32_t g_imxShutterProgramKind;

// The programs from explicit settings; the number of words (at most kImxShutterProgramMaxWords).
int IMXBuildGlobalShutterProgram(const ImxShutterSettings& s, uint32_t* buffer);
int IMXBuildRollingShutterProgram(const ImxShutterSettings& s, uint32_t* buffer);

// The programs for the current setting (the function-table slot sensorUpdateShutterTimingSM2).
// The rolling-shutter builder first sets the exposure through the sensor.
int IMXCommonUpdateGlobalShutterTimingSM2(uint32_t* buffer);
int IMXCommonUpdateRollingShutterTimingSM2(uint32_t* buffer);
// The shutter-timing slot: the program built into program (an ImxProgram); 0, or -1 without words.
int32_t IMXCommonBuildGlobalShutterProgram(intptr_t program, intptr_t, intptr_t, intptr_t);
int32_t IMXCommonBuildRollingShutterProgram(intptr_t program, intptr_t, intptr_t, intptr_t);
