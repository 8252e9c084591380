// The timer thread "24:Timer Thread": periodic callbacks on a loop of 50 ms (by default).
#pragma once

#include <cstdint>

#include "camcore/callback_manager.h"
#include "camcore/osutils.h"

osThread* TT_CreateTimerThread();
osThread* TT_CreateTimerThreadWithStacksize(uint32_t stackSize);
// The record is the callback's context; it must outlive the registration.
int TimerThreadAddCallback(TimingRecord* record, cbmCallback callback);
int TimerThreadRemoveCallback(cbmCallback callback);
void TimerThreadSetLoopPeriod(int ms);
void TimerThreadSetPriority(int prio);
// Runs the loop once early, without advancing the timers.
void TimerThreadSignalEvent();
bool TimerThreadIsRunning();
void TimerThreadDelete();
void TimerThreadLoop(void* argument);
