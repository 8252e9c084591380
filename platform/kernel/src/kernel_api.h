// Included first by every source of the layer: the layer's API gets default visibility, all else
// in the library stays hidden.
#pragma once

// The standard headers first, so that none of their templates gets the default visibility.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#pragma GCC visibility push(default)
#include "platform/kernel/event_handles.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/wdm.h"
#include "platform/kernel/pci_bus.h"
#pragma GCC visibility pop

namespace platform::kernel::detail {

// One line on stderr for driver faults and load failures: "kernel: ...".
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Case-insensitive ASCII comparison key for object names.
std::string NameKey(const std::string& name);

// The DPC thread's identity, so that a flush from inside a DPC does not wait for itself.
bool OnDpcThread();

// Cancels, with a report, every armed timer whose DPC routine lies in the module loaded at base:
// the module is about to be unloaded. Returns how many there were.
int CancelTimersOfModule(const void* base);

// The device of the enabled interface with that name key, or null. The device tables' objects
// lock may be held (it comes first).
const DEVICE_OBJECT* EnabledInterfaceDevice(const std::string& nameKey);
// Drops every interface of a device that goes away.
void ForgetDeviceInterfaces(const DEVICE_OBJECT* device);
// The instance a device's interfaces get instead of the "ROOT\<SERVICE>\<nnnn>" numbering.
void SetDeviceInstanceId(const DEVICE_OBJECT* device, const std::string& instanceId);
// The instance a device's interfaces are listed under; empty before it registered one.
std::string RegisteredInstanceId(const DEVICE_OBJECT* device);

}  // namespace platform::kernel::detail
