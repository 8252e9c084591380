// The interrupt thread "99:Interrupt Thread": waits on the three events pcikmd sets for FPGA
// interrupts 1 (IO), 2 (statistics) and 3 (sensor controller) and calls their handlers on itself.
#pragma once

#include <cstdint>

#include "camcore/callback_manager.h"

namespace platform {
class Event;
}

// Numbers 1 to 3; the first call starts the thread. Any other number ends the process.
// Handlers run on the interrupt thread as handler(context, null).
void osRegisterIRQCallBack(uint32_t interruptNumber, void* context, cbmCallback handler);
void InterruptThreadPause();
void InterruptThreadUnpause();
void InterruptThreadDelete();
// Hands the three events to a reopened driver handle.
void ReRegisterInterruptEvents();
bool RegisterSomeEvent(uint32_t code, platform::Event** handle);
platform::Event* CreateSomeEvent(uint32_t code, int index);
void InterruptThread(void* argument);
