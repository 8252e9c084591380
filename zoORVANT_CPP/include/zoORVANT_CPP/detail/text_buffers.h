// Text buffers of the wrapper: the growing buffer for texts of unknown length and the string query.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devhub/devhub.h"

namespace zoORVANT::duzudav::detail {

inline constexpr int kInputBufferTooSmall = -2031;
inline constexpr std::size_t kInitialTextBufferSize = 8192;
inline constexpr std::size_t kTextBufferGrowth = 6;
// A device that keeps answering "too small" must not make us allocate without end.
inline constexpr std::size_t kMaxTextBufferSize = std::size_t(64) * 1024 * 1024;

// The next size of a growing buffer: six times the size, clamped to the cap (never overflows).
inline std::size_t grownTextBufferSize(std::size_t size) {
  if (size == 0) return kInitialTextBufferSize;
  return size >= kMaxTextBufferSize / kTextBufferGrowth ? kMaxTextBufferSize : size * kTextBufferGrowth;
}

// The text in buf up to its terminating zero, never past the buffer's end.
inline std::string textOf(const std::vector<char>& buf) {
  return std::string(buf.data(), strnlen(buf.data(), buf.size()));
}

// Calls call(buffer, size) with a buffer that grows six-fold while the call answers -2031, up to the
// cap; then the call's last result stands. On success text holds the buffer's text.
template <typename Call>
int readGrowingText(Call call, std::string& text) {
  std::vector<char> buf(kInitialTextBufferSize, '\0');
  int result = call(buf.data(), buf.size());
  while (result == kInputBufferTooSmall && buf.size() < kMaxTextBufferSize) {
    buf.assign(grownTextBufferSize(buf.size()), '\0');
    result = call(buf.data(), buf.size());
  }
  if (result == 0) text = textOf(buf);
  return result;
}

// As readGrowingText for calls that report the size they need through a size variable
// (call(buffer, &size)): the next buffer is six times that size, within the cap.
template <typename Call>
int readSizedText(Call call, std::string& text) {
  std::vector<char> buf(kInitialTextBufferSize, '\0');
  std::size_t size = buf.size();
  int result = call(buf.data(), &size);
  while (result == kInputBufferTooSmall && buf.size() < kMaxTextBufferSize) {
    const std::size_t needed = size > buf.size() ? size : buf.size();
    if (needed > kMaxTextBufferSize) break;
    buf.assign(grownTextBufferSize(needed), '\0');
    size = buf.size();
    result = call(buf.data(), &size);
  }
  if (result == 0) text = textOf(buf);
  return result;
}

// Allocation callback of OBJ_GetSWithInplaceConstruction: a malloc'ed copy of the text.
inline char* copyQueriedText(const char* text, std::size_t size) {
  char* copy = static_cast<char*>(std::malloc(size ? size : 1));
  if (!copy) return nullptr;
  if (size && text) {
    std::memcpy(copy, text, size);
    copy[size - 1] = '\0';
  } else {
    copy[0] = '\0';
  }
  return copy;
}

// String query number what of hObj (0 name, 1 documentation, ...); the result code of the call.
inline int queryString(HOBJ hObj, int what, int reserved, int index, std::string& text) {
  char* result = nullptr;
  (void)reserved;  // passed as 0 by every caller; the device manager does not use it
  const int rc = OBJ_GetSWithInplaceConstruction(hObj, what, &result, &copyQueriedText, nullptr, index);
  if (rc == 0) text = result ? std::string(result) : std::string();
  std::free(result);
  return rc;
}

}  // namespace zoORVANT::duzudav::detail
