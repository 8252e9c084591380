// The LabVIEW run-time side, for tests: string and array handles, the two memory functions a
// library finds by symbol in the host process, and binding a library's exports by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
// Resizes *handle (a string or array handle, allocated when null) to hold totalNewSize elements of
// the type code (5 uint8, 6 uint16, 7 uint32) after numDims int32 dimension sizes. 0 or 2 (no memory).
int32_t NumericArrayResize(int32_t typeCode, int32_t numDims, void* handle, std::size_t totalNewSize);
void MoveBlock(const void* source, void* destination, std::size_t size);
}

namespace platform::labview {

inline constexpr int32_t kNoError = 0;
inline constexpr int32_t kMemoryFull = 2;

struct LStr {
  int32_t cnt;
  uint8_t str[1];
};
using LStrHandle = LStr**;

template <typename T>
struct Array2D {
  int32_t dimSizes[2];
  T elt[1];
};
template <typename T>
using Array2DHandle = Array2D<T>**;

// Handles as the run time makes them, empty; free with freeHandle.
void** newHandle(std::size_t bytes);
LStrHandle newString();
template <typename T>
Array2DHandle<T> newArray2D() {
  return reinterpret_cast<Array2DHandle<T>>(newHandle(2 * sizeof(int32_t)));
}
void freeHandle(void* handle);

std::string text(LStrHandle handle);
void setText(LStrHandle handle, const std::string& text);

// Makes the next `count` resizes fail with kMemoryFull.
void failNextResizes(int count);

// A loaded library; `function` binds an export by name.
class Library {
 public:
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void* symbol(const char* name) const;
  template <typename F>
  F function(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }

 private:
  void* m_library = nullptr;
};

}  // namespace platform::labview
