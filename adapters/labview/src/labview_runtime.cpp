// The host's LabVIEW run-time functions, bound by name on first use.
#include "labview_runtime.h"

#include <dlfcn.h>

#include <cstring>

#include "devhub/devhub.h"

namespace flowbridge {
namespace {

using ResizeFn = int32_t (*)(int32_t, int32_t, void*, std::size_t);
using MoveBlockFn = void (*)(const void*, void*, std::size_t);

template <typename F>
F runtimeFunction(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

bool resize(int32_t typeCode, int32_t numDims, void* handle, std::size_t elements) {
  static const auto fn = runtimeFunction<ResizeFn>("NumericArrayResize");
  return fn && handle && fn(typeCode, numDims, handle, elements) == 0 && *static_cast<void**>(handle);
}

bool moveBlock(const void* source, void* destination, std::size_t size) {
  static const auto fn = runtimeFunction<MoveBlockFn>("MoveBlock");
  if (!fn) return false;
  fn(source, destination, size);
  return true;
}

int32_t returnString(LStrHandle handle, const char* text) {
  const std::size_t length = std::strlen(text);
  // A handle that could not grow must not be written past its old end.
  if (!resize(kTypeU8, 1, &handle, length + 1) || !*handle) return DMR_OUT_OF_MEMORY;
  if (!moveBlock(text, (*handle)->str, length + 1)) return DMR_OUT_OF_MEMORY;
  (*handle)->cnt = int32_t(length);
  return DMR_NO_ERROR;
}

}  // namespace flowbridge
