// Symbolic names of GenTL values (results, info commands, data types, event types) for log messages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zo {

// Each returns a constant text, or for an unlisted value a fallback formatted into a 64-byte static buffer
// of its own; that text is overwritten by the next unlisted value, so use it at once.
const char* AcqQueueTypeToString(int32_t value);
const char* BufferInfoCmdToString(int32_t value);
const char* BufferPartInfoCmdToString(int32_t value);
const char* DeviceInfoCmdToString(int32_t value);
const char* EventInfoCmdToString(int32_t value);
const char* EventTypeToString(int32_t value);
const char* GCErrorToString(int32_t value);
const char* InfoDataTypeToString(int32_t value);
const char* InterfaceInfoCmdToString(int32_t value);
const char* PortInfoCmdToString(int32_t value);
const char* StreamInfoCmdToString(int32_t value);
const char* TLInfoCmdToString(int32_t value);
const char* URLInfoCmdToString(int32_t value);
const char* GenApiAccessModeToString(int32_t value);

// printf into a fixed buffer, cut to fit; the length written, or -1 on an error.
int FormatToBuffer(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace zo
