// The host's LabVIEW run-time functions, bound by name on first use or from a module the host names.
#include "labview_runtime.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "devhub/devhub.h"

namespace flowbridge {
namespace {

using ResizeFn = int32_t (*)(int32_t, int32_t, void*, std::size_t);
using MoveBlockFn = void (*)(const void*, void*, std::size_t);

// The bound functions; looked up in the host process at first use unless a module was bound.
struct Runtime {
  ResizeFn resize = nullptr;
  MoveBlockFn moveBlock = nullptr;
};

Runtime lookUp(void* module) {
  Runtime found;
  found.resize = reinterpret_cast<ResizeFn>(dlsym(module, "NumericArrayResize"));
  found.moveBlock = reinterpret_cast<MoveBlockFn>(dlsym(module, "MoveBlock"));
  return found;
}

std::mutex g_runtimeLock;  // guards g_runtime and g_bound
Runtime g_runtime;
bool g_bound = false;

// The host may load its run time after this library: a lookup that finds it incomplete is
// repeated at the next call rather than kept.
Runtime runtime() {
  std::lock_guard<std::mutex> lock(g_runtimeLock);
  if (!g_bound) {
    g_runtime = lookUp(RTLD_DEFAULT);
    g_bound = g_runtime.resize && g_runtime.moveBlock;
  }
  return g_runtime;
}

}  // namespace

int32_t bindRuntime(void* module) {
  const Runtime found = lookUp(module ? module : RTLD_DEFAULT);
  if (!found.resize || !found.moveBlock) return DMR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_runtimeLock);
  g_runtime = found;
  g_bound = true;
  return DMR_NO_ERROR;
}

bool resize(int32_t typeCode, int32_t numDims, void* handle, std::size_t elements) {
  const ResizeFn fn = runtime().resize;
  return fn && handle && fn(typeCode, numDims, handle, elements) == 0 && *static_cast<void**>(handle);
}

bool moveBlock(const void* source, void* destination, std::size_t size) {
  const MoveBlockFn fn = runtime().moveBlock;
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
