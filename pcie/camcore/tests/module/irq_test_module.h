// Test codes of the interrupt stand-in libzoirqtest.so ("\\.\zoirqtest"): a kernel module that
// takes pcikmd's three event registrations and sets a registered event on request, as pcikmd does
// from its interrupt handling.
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

}  // namespace zoirqtest
