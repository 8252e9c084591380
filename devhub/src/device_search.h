// Device search: the wildcard comparison of device properties with a pattern.
#pragma once

#include <string>

namespace zo::devhub {

// 0 when value matches pattern, -1 otherwise. The wildcard stands for exactly one character; a
// final wildcard also stands for any longer rest. Bytes are compared, so case counts.
int matchesPattern(const std::string& value, const std::string& pattern, char wildcard);

}  // namespace zo::devhub
