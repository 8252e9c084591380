// Per-thread last error of the object model: a code and a text of at most 8191 characters.
#pragma once

#include <string>

namespace zo {

inline constexpr size_t kLastErrorTextMax = 8191;

int lastErrorCode();
std::string lastErrorText();
// Stores code and text (cut to 8191 characters).
void setLastError(int code, const std::string& text);
void setLastErrorCode(int code);
// Code 0, "No error".
void resetLastError();

}  // namespace zo
