// The calling thread's last device-manager error, for the tests' checks and messages.
#pragma once

#include <cstddef>
#include <string>

#include "devhub/devhub.h"

namespace zo::devhub::test {

// The text of the last error ("<failed>" when it cannot be read); its code into *code.
inline std::string lastErrorText(int* code = nullptr) {
  int ignored = 0;
  size_t size = 0;
  if (DMR_GetLastError(code ? code : &ignored, nullptr, &size) != 0) return "<failed>";
  std::string text(size, '\0');
  DMR_GetLastError(code ? code : &ignored, text.data(), &size);
  text.resize(size ? size - 1 : 0);
  return text;
}

}  // namespace zo::devhub::test
