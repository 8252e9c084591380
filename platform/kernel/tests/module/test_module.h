// Control codes and counters of the test module libzokerneltest.so ("\\.\zokerneltest").
#pragma once

#include <cstdint>

#include "platform/kernel/wdm.h"

namespace zokerneltest {

namespace k = platform::kernel;

// Input {u32 claimed byte count, ...}: the module fills the whole system buffer with 0xA5 and
// answers Information = the claimed count.
inline constexpr uint32_t IOCTL_TEST_FILL =
    k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x800, k::METHOD_BUFFERED, k::FILE_ANY_ACCESS);
// Output: Counters.
inline constexpr uint32_t IOCTL_TEST_COUNTERS =
    k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x801, k::METHOD_BUFFERED, k::FILE_ANY_ACCESS);
// Input u32 milliseconds: one timer DPC after that time completes every waiting read and held request.
inline constexpr uint32_t IOCTL_TEST_RELEASE_LATER =
    k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x802, k::METHOD_BUFFERED, k::FILE_ANY_ACCESS);
// Pends without a cancel routine (cleanup leaves it alone); the timer DPC completes it with
// output u32 0x600DF00D.
inline constexpr uint32_t IOCTL_TEST_HOLD =
    k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x803, k::METHOD_BUFFERED, k::FILE_ANY_ACCESS);
// Completes the request twice: a driver fault the layer must stop.
inline constexpr uint32_t IOCTL_TEST_COMPLETE_TWICE =
    k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x804, k::METHOD_BUFFERED, k::FILE_ANY_ACCESS);
// Output direct: the module writes 0x3C over the whole output descriptor.
inline constexpr uint32_t IOCTL_TEST_OUT_DIRECT =
    k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x805, k::METHOD_OUT_DIRECT, k::FILE_ANY_ACCESS);

// Sets a periodic timer that the unload routine leaves set: a module fault the layer must contain.
inline constexpr uint32_t IOCTL_TEST_LEAVE_TIMER =
    k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x806, k::METHOD_BUFFERED, k::FILE_ANY_ACCESS);

// Cancels the release timer and waits for its DPC: nothing released later reaches the next test.
inline constexpr uint32_t IOCTL_TEST_QUIESCE =
    k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x807, k::METHOD_BUFFERED, k::FILE_ANY_ACCESS);

// Reads pend with a cancel routine; the timer DPC fills each with its byte index (i & 0xFF).

// Two window devices, one buffered and one direct, each with an interface of kWindowInterfaceClass
// (reference strings "buffered" and "direct", instances ROOT\ZOKERNELTEST\0000 and 0001), enabled
// at load. Reads and writes complete at once: a write keeps each byte under its byte offset
// (at most kWindowBytes bytes), a read gives the kept bytes and kUnwritten elsewhere.
inline constexpr k::GUID kWindowInterfaceClass = {
    0x5A0C1D2Eu, 0x3F4Bu, 0x4A6Cu, {0x8Du, 0x9Eu, 0xA0u, 0xB1u, 0xC2u, 0xD3u, 0xE4u, 0xF5u}};
inline constexpr uint32_t kWindowBytes = 256;
inline constexpr uint8_t kUnwritten = 0xEE;
// On the control device. Input u32 window (0 buffered, 1 direct), u32 enable: sets that window's
// interface state; output u32: the status IoSetDeviceInterfaceState answered.
inline constexpr uint32_t IOCTL_TEST_WINDOW_INTERFACE =
    k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x808, k::METHOD_BUFFERED, k::FILE_ANY_ACCESS);

struct Counters {
  uint32_t creates;
  uint32_t cleanups;
  uint32_t closes;
  uint32_t closesWithRequestsOutstanding;  // a close that came before the handle's last completion
  uint32_t readsCancelled;
  uint32_t completedByTimer;
  uint32_t waiting;  // reads and held requests not yet completed
};

inline constexpr uint32_t kHandleTag = k::PoolTag("zoTF");

}  // namespace zokerneltest
