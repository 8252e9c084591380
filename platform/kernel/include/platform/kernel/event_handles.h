// The process's table of user-mode event handles, as a driver references a handle it is given: a
// client publishes an event before it hands the event's address to a driver as its handle, and
// withdraws it before the event goes. A driver accepts only a published handle and sets it through
// the table, so a bogus handle is refused and an event withdrawn meanwhile is never touched.
// Thread-safe; one table per process (the kernel layer is one shared library).
#pragma once

#include <cstdint>

namespace platform {
class Event;
}

namespace platform::kernel {

// The handle of an event is its address.
uint64_t PublishEventHandle(platform::Event* event);
void WithdrawEventHandle(platform::Event* event);
bool IsEventHandle(uint64_t handle);
// False (nothing set) when no published event has the handle.
bool SetEventByHandle(uint64_t handle);

}  // namespace platform::kernel
