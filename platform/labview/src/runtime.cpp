// The LabVIEW run-time side: handle memory, the memory functions and library binding.
#include "platform/labview/runtime.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace platform::labview {
namespace {

// Stands in for the run time's memory manager. A handle is a pointer to a pointer, so
// NumericArrayResize can move the data block while the caller's handle stays the same. Strings and
// arrays share this layout, and the string helpers go through the same resize function a loaded
// library would call. This counter lets a test make those resizes fail.
std::atomic<int> g_failingResizes{0};

// 0 marks an unknown code, which NumericArrayResize turns into an argument error.
std::size_t elementSize(int32_t typeCode) {
  switch (typeCode) {
    case 5: return 1;
    case 6: return 2;
    case 7: return 4;
    case 8: return 8;
    default: return 0;
  }
}

}  // namespace

// The block is zeroed, so a new string has length 0 and a new array has dimensions 0.
void** newHandle(std::size_t bytes) {
  auto** handle = static_cast<void**>(std::malloc(sizeof(void*)));
  *handle = std::calloc(1, bytes);
  return handle;
}

void freeHandle(void* handle) {
  if (!handle) return;
  auto** h = static_cast<void**>(handle);
  std::free(*h);
  std::free(h);
}

LStrHandle newString() { return reinterpret_cast<LStrHandle>(newHandle(sizeof(int32_t))); }

// A null handle or an empty one reads as an empty string; otherwise cnt alone sets the length, so
// zero bytes inside are kept.
std::string text(LStrHandle handle) {
  return handle && *handle ? std::string(reinterpret_cast<const char*>((*handle)->str), std::size_t((*handle)->cnt))
                           : std::string();
}

void setText(LStrHandle handle, const std::string& value) {
  NumericArrayResize(5, 1, &handle, value.size());
  std::memcpy((*handle)->str, value.data(), value.size());
  (*handle)->cnt = int32_t(value.size());
}

// Replaces what is left of an earlier count, so 0 turns the failures off.
void failNextResizes(int count) { g_failingResizes = count; }

Library::Library(const std::string& path) {
  // RTLD_NOW makes an unresolved symbol fail here, not at the first call. RTLD_NODELETE keeps the
  // code mapped after dlclose, so bound function pointers stay valid.
  m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!m_library) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
}

Library::~Library() { dlclose(m_library); }

void* Library::symbol(const char* name) const {
  void* address = dlsym(m_library, name);
  if (!address) throw std::runtime_error(std::string("no export ") + name);
  return address;
}

}  // namespace platform::labview

extern "C" int32_t NumericArrayResize(int32_t typeCode, int32_t numDims, void* handle, std::size_t totalNewSize) {
  using namespace platform::labview;
  const std::size_t element = elementSize(typeCode);
  if (!handle || numDims < 1 || element == 0) return 1;  // argument error
  // Comes after the argument check, so a bad call does not use up a planned failure.
  if (g_failingResizes > 0) {
    --g_failingResizes;
    return kMemoryFull;
  }
  // The elements start after the dimension sizes, aligned to their own size.
  std::size_t header = sizeof(int32_t) * std::size_t(numDims);
  // Rounds up: one dimension with 8-byte elements takes 4 to 8, while two dimensions already give
  // 8.
  header = (header + element - 1) / element * element;
  auto** h = *static_cast<void***>(handle);
  // For example, 10 elements of code 6 in one dimension take 4 + 20 + 1 = 25 bytes. The dimension
  // sizes are left for the caller to write.
  const std::size_t bytes = header + element * totalNewSize + 1;
  if (!h) {
    h = newHandle(bytes);
    *static_cast<void***>(handle) = h;
    return kNoError;
  }
  // A failed realloc leaves the old block in place, so the handle stays valid with its former
  // contents.
  void* grown = std::realloc(*h, bytes);
  if (!grown) return kMemoryFull;
  *h = grown;
  return kNoError;
}

extern "C" void MoveBlock(const void* source, void* destination, std::size_t size) {
  // memmove, so source and destination may overlap.
  std::memmove(destination, source, size);
}
