// The host's LabVIEW run-time functions, found by symbol in the process that loaded flowbridge.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flowbridge {

inline constexpr int32_t kTypeU8 = 5;
inline constexpr int32_t kTypeU16 = 6;
inline constexpr int32_t kTypeU32 = 7;

struct LStr {
  int32_t cnt;
  uint8_t str[1];
};
using LStrHandle = LStr**;

// Binds the run-time functions from module (a handle of dlopen; null: the host process). 0, or
// DMR_INVALID_PARAMETER (the binding unchanged) when the module lacks one of them. Thread-safe.
int32_t bindRuntime(void* module);

// Each returns false when the run time lacks the function or reports a failure.
bool resize(int32_t typeCode, int32_t numDims, void* handle, std::size_t elements);
bool moveBlock(const void* source, void* destination, std::size_t size);

// Returns text into a string handle; DMR_OUT_OF_MEMORY when the handle cannot be resized.
int32_t returnString(LStrHandle handle, const char* text);

}  // namespace flowbridge
