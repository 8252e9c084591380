// A control code sent through platform/devio as an overlapped request and waited for: the error number,
// and the byte count when asked for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/devio.h"
#include "platform/sync.h"

namespace zotest {

inline uint32_t OverlappedControl(platform::devio::Handle& h, uint32_t code, const void* in, size_t inLength,
                                  void* out = nullptr, size_t outLength = 0, size_t* returned = nullptr) {
  size_t r = 0;
  auto event = platform::Event::create(true, false, nullptr);
  platform::devio::OVERLAPPED ov;
  ov.event = event.get();
  uint32_t e = h.DeviceIoControl(code, in, inLength, out, outLength, &r, &ov);
  if (e == platform::devio::ERROR_IO_PENDING) e = h.GetOverlappedResult(ov, &r, true);
  if (returned) *returned = r;
  return e;
}

}  // namespace zotest
