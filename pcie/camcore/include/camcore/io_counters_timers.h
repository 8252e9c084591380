// Counters, timers and logic gates of the IO program generator, run inside the IO manager's callbacks.
#pragma once

#include <cstdint>

#include "camcore/io_prog_gen.h"

inline constexpr uint32_t CT_COUNTER_EVENT_SOURCE = 0x10E0000;
inline constexpr uint32_t CT_COUNTER_EVENT_ACTIVATION = 0x10E0020;
inline constexpr uint32_t CT_COUNTER_RESET_SOURCE = 0x10E0040;
inline constexpr uint32_t CT_COUNTER_RESET_ACTIVATION = 0x10E0060;
inline constexpr uint32_t CT_COUNTER_TRIGGER_SOURCE = 0x10E0080;
inline constexpr uint32_t CT_COUNTER_TRIGGER_ACTIVATION = 0x10E00A0;
inline constexpr uint32_t CT_COUNTER_DURATION = 0x10E00C0;
inline constexpr uint32_t CT_COUNTER_VALUE = 0x10E00E0;
inline constexpr uint32_t CT_COUNTER_RESET = 0x10E0100;
inline constexpr uint32_t CT_TIMER_TRIGGER_SOURCE = 0x10E0120;
inline constexpr uint32_t CT_TIMER_TRIGGER_ACTIVATION = 0x10E0128;
inline constexpr uint32_t CT_TIMER_DURATION = 0x10E0130;
inline constexpr uint32_t CT_TIMER_DELAY = 0x10E0138;
inline constexpr uint32_t CT_TIMER_VALUE = 0x10E0140;
inline constexpr uint32_t CT_TIMER_RESET = 0x10E0148;
inline constexpr uint32_t CT_COUNTER_VALUE_AT_RESET = 0x10002B0;
inline constexpr uint32_t CT_COUNTER_MAXIMUM = 0x1000090;
inline constexpr uint32_t GATE_AND_SOURCE1 = 0x10F0000;
inline constexpr uint32_t GATE_AND_SOURCE2 = 0x10F0020;
inline constexpr uint32_t GATE_OR_SOURCE1 = 0x10F0040;  // then 2..4 at +0x10 each

// Segment memory the handlers work on (CNTTIM_RW, ADV_RW, COMMONREADONLY) and the constant sources.
void CounterTimerAttach(uint8_t* cntTim, uint8_t* adv, uint8_t* commonRo, const IopgSourceRef& high,
                        const IopgSourceRef& low);
void CounterTimerCapabilities();  // the explicit groups; before the maps' capability bits
void CounterTimerMapCapabilities();  // the maps' groups and their copies
void CounterTimerDefaults();          // CNTTIM_RW defaults, shadow cleared
void LogicGateDefaults();             // ADV_RW gate defaults and the counter maximum, shadow cleared

void CounterTimerUpdate(uint32_t address, uint64_t length);
void CounterUpdate();
void TimerUpdate();
void CounterResetUpdate();
void TimerResetUpdate();
void CounterTimerRead();
void ANDORMatrixUpdate();
void SetCounterDurationAndReset(int32_t counter, uint32_t duration, int32_t reset);
uint32_t GetCounterValue();
