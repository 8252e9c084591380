// Environment variables through the platform layer.
#include "support/environment.h"

#include "platform/process.h"

namespace zo {

bool GetEnvironmentString(const char* name, std::string* value) {
  if (!name) {
    return false;
  }
  std::optional<std::string> text = platform::GetEnv(name);
  if (!text) {
    return false;
  }
  if (value) {
    *value = std::move(*text);
  }
  return true;
}

bool GetEnvironmentString(const char* name, std::string& value) { return GetEnvironmentString(name, &value); }

}  // namespace zo
