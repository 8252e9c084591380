// The camera core's debug output and its selection masks.
#pragma once

#include <cstdint>

#define ZO_CAMCORE_EXPORT __attribute__((visibility("default")))

extern "C" {
ZO_CAMCORE_EXPORT extern uint32_t g_dbgMask;
ZO_CAMCORE_EXPORT extern uint32_t g_dbgFlags;
}

// Formats into 512 bytes (at most 511 characters, cut) and writes it to the debug output.
void dbgOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An error report: "Error * " and then the message, as two writes.
void dbgError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The core's messages: to the kit's log (writer "camcore"), never to the application's stdout or stderr.
void coreLogInformation(const char* format, ...) __attribute__((format(printf, 1, 2)));
void coreLogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void coreLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Both return the previous value.
uint32_t dbgSetDebugMask(uint32_t mask);
uint32_t dbgSetDebugFlags(uint32_t flags);
