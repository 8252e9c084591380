// The RGB status LED on the FPGA's PWM block at 0xB0000: colours by status code, on and off for
// the device control manager, and a timer-thread callback that shows green while images flow and
// red or yellow for sensor-controller errors. The state words are plain (the callback runs on the
// timer thread, the rest on the entry points and the register-access path).
#pragma once

#include <cstdint>

inline constexpr uint32_t LED_PWM_BASE = 0xB0000;

// The result of TimerThreadAddCallback (the timer thread is started when it does not run).
int LedInit();
void LedEnable(bool on);
// The status current before the call; 12 changes nothing; while disabled the LED is dark and
// nothing is stored.
int LedSetStatus(int status);
// 0x0RRGGBB; bit 24 selects the second period pair.
void LedSetColor(uint32_t colour);
void LedTimerCallback(void* context, void* argument);
// Forgets the state (a process that loads the core again starts from here).
void LedReset();
