// Globally unique identifiers (device interface classes), shared by the kernel layer and user mode.
#pragma once

#include <cstdint>
#include <string>

namespace platform::kernel {

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend bool operator==(const GUID&, const GUID&) = default;
};

// "{9C074898-878A-4568-AD6F-7C8A1BCD002A}"
std::string GuidText(const GUID& guid);
// The GUID of such a text (braces required, any case); false for anything else.
bool GuidFromText(const std::string& text, GUID* guid);

}  // namespace platform::kernel
