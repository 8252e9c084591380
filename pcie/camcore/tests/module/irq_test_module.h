// Test codes of the interrupt stand-in libzoirqtest.so ("\\.\zoirqtest"): a kernel module that
// takes pcikmd's three event registrations and sets a registered event on request, as pcikmd does
// from its interrupt handling, and serves a register window behind an interface of pcikmd's class.
#pragma once

#include <cstdint>

#include "platform/kernel/wdm.h"

namespace zoirqtest {

namespace k = platform::kernel;

// Input u32 interrupt number 1..3: sets that interrupt's registered event.
inline constexpr uint32_t IOCTL_IRQTEST_FIRE =
    k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x900, k::METHOD_BUFFERED, k::FILE_ANY_ACCESS);
// Output u32: bit n-1 set while interrupt n has an event; bit 8 + n-1 while that event is signalled.
inline constexpr uint32_t IOCTL_IRQTEST_STATE =
    k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x901, k::METHOD_BUFFERED, k::FILE_ANY_ACCESS);

// Input u32 enable: enables or disables the device's interface of pcikmd's class (instance
// ROOT\ZOIRQTEST\0000, registered disabled at load); the status IoSetDeviceInterfaceState gave.
// Reads and writes are pcikmd's register window: 4-byte multiples, at most PCIKMD_MAX_READ_BYTES
// and PCIKMD_MAX_WRITE_BYTES, kept per byte offset (kRegisters registers); unwritten ones read
// kUnwrittenRegister.
inline constexpr uint32_t IOCTL_IRQTEST_PUBLISH =
    k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x902, k::METHOD_BUFFERED, k::FILE_ANY_ACCESS);
inline constexpr uint32_t kRegisters = 512;
inline constexpr uint32_t kUnwrittenRegister = 0xFFFFFFFFu;

}  // namespace zoirqtest
