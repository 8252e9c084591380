// Warnings and errors of the setting operations, written to the library's log.
#pragma once

namespace zo {

void settingWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void settingError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zo
