// Objects the library makes at load and destroys at unload: the log writer, the call
// statistics of the display exports and the lock of the display windows.
#pragma once

#include <mutex>

#include "support/log_writer.h"

namespace zo::imgview {

LogMsgWriter& ImgviewLog();
// name must be a constant string (its address is the key).
void CountCall(const char* name);
// Serialises the window functions with each other and with a window thread's clean-up.
std::recursive_mutex& WindowLock();
// At unload: asks every display window to end and waits (bounded) until their threads have.
void EndWindowThreads();

}  // namespace zo::imgview
