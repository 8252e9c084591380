// Host time synchronisation: a timer-thread step every second steers the camera's IEEE 1588 timer
// to the host's UTC clock in microseconds since 1970, or a pushed host time steers it once.
#pragma once

#include <cstdint>

// Large offsets set the timer instead of steering its rate.
inline constexpr int64_t SYS_TIME_SYNC_JUMP_US = 300000;
// The two timer reads around the host clock must lie closer than this.
inline constexpr uint64_t SYS_TIME_SYNC_READ_WINDOW_US = 80000;
inline constexpr int SYS_TIME_SYNC_READ_ATTEMPTS = 10;
inline constexpr double SYS_TIME_SYNC_NOMINAL_RATE = 90.0;
// The most the rate is steered from nominal (1000 ppm, ten times a crystal's tolerance).
inline constexpr double SYS_TIME_SYNC_MAX_CORRECTION = 1e-3;

// The status of the timer-thread registration.
int SysTimeSyncInit();
// Only the low byte counts; off puts the timer back on its nominal rate.
void SysTimeSyncEnable(int on);
// Steers the timer to a host time pushed in microseconds.
void SysTimeSync_adjustTimer(uint64_t hostTime);
// One step of the periodic task; -1 when no pair of timer reads fits the window.
int SysTimeSyncStep();
// Steers the timer from its value (us) to the host's: 0, -1 for a zero time difference since the
// last step (nothing changes), or the divider search's result.
int SysTimeSyncAdjust(uint64_t timerValue, uint64_t hostValue);
// The rate correction now applied to the nominal rate.
double SysTimeSyncCorrectionFactor();
