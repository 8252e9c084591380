// Reading environment variables.
#pragma once

#include <string>

namespace zo {

// True and value filled when the variable is set (an empty value counts as set); false and value
// unchanged when it is not set or name is null.
bool GetEnvironmentString(const char* name, std::string& value);
// The same; value may be null to test only.
bool GetEnvironmentString(const char* name, std::string* value);

}  // namespace zo
