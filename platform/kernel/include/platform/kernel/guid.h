// Globally unique identifiers (device interface classes), shared by the kernel layer and user mode.
#pragma once

#include <cstdint>

namespace platform::kernel {

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend bool operator==(const GUID&, const GUID&) = default;
};

}  // namespace platform::kernel
