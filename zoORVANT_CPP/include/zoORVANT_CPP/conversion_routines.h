// Conversions for the capture filter: exposure time to a power-of-two exponent of seconds, and
// text between narrow and wide characters.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace zoORVANT {
namespace duzudav {

// The exponent e with 2^e seconds closest from above (for short times) or below (for long times)
// to the exposure time; times up to 1 us give -20.
inline int exposureTimeToExponent(double exposureTime_us) {
  // Halving infinity never reaches 1.
  const double time_us = std::min(exposureTime_us, std::numeric_limits<double>::max());
  double seconds = std::max(1.0, time_us) / 1000000.0;
  int count = 0;
  if (seconds < 1.0) {
    for (; seconds < 1.0; seconds *= 2.0) ++count;
    return -count;
  }
  for (; seconds > 1.0; seconds /= 2.0) ++count;
  return count;
}

// One conversion between narrow text (the current locale's code page) and wide text. Owns the
// buffer it converts into; the source text stays the caller's and must outlive the record.
class WideCharBuffer {
 public:
  // Converts narrow text into wide text; a length of 0 takes the text's own length.
  explicit WideCharBuffer(const char* text, int length = 0) {
    if (!text) return;
    m_narrowText = text;
    const unsigned int capacity = capacityFor(length == 0 ? std::strlen(text) : checked(length));
    m_wideBuffer = std::make_unique<wchar_t[]>(capacity);
    m_wideCapacity = capacity;
    std::swprintf(m_wideBuffer.get(), capacity, L"%s", text);
    m_wideBuffer[capacity - 1] = L'\0';
    m_wideText = m_wideBuffer.get();
  }

  // Converts wide text into narrow text; a length of 0 takes the text's own length.
  explicit WideCharBuffer(const wchar_t* text, int length = 0) {
    if (!text) return;
    m_wideText = text;
    const unsigned int capacity = capacityFor(length == 0 ? std::wcslen(text) : checked(length));
    m_narrowBuffer = std::make_unique<char[]>(capacity);
    m_narrowCapacity = capacity;
    // Cut to the capacity; a text that cannot be converted leaves an empty one.
    if (std::snprintf(m_narrowBuffer.get(), capacity, "%ls", text) < 0) m_narrowBuffer[0] = '\0';
    m_narrowBuffer[capacity - 1] = '\0';
    m_narrowText = m_narrowBuffer.get();
  }

  WideCharBuffer(const WideCharBuffer&) = delete;
  WideCharBuffer& operator=(const WideCharBuffer&) = delete;

  const wchar_t* wideText() const { return m_wideText; }
  const char* narrowText() const { return m_narrowText; }
  // Capacities of the owned buffers including their terminator; 0 for a side the record does not own.
  unsigned int wideCapacity() const { return m_wideCapacity; }
  unsigned int narrowCapacity() const { return m_narrowCapacity; }
  bool ownsWideBuffer() const { return m_wideBuffer != nullptr; }
  bool ownsNarrowBuffer() const { return m_narrowBuffer != nullptr; }

 private:
  static std::size_t checked(int length) {
    if (length < 0) {
      throw std::invalid_argument("WideCharBuffer: length " + std::to_string(length) + " is negative");
    }
    return static_cast<std::size_t>(length);
  }
  static unsigned int capacityFor(std::size_t length) {
    if (length >= std::numeric_limits<unsigned int>::max()) {
      throw std::length_error("WideCharBuffer: text of " + std::to_string(length) +
                              " characters is too long");
    }
    return static_cast<unsigned int>(length + 1);
  }

  // Fields in the record's order: each side's capacity and owned buffer, then the two text views.
  unsigned int m_wideCapacity = 0;
  std::unique_ptr<wchar_t[]> m_wideBuffer;
  unsigned int m_narrowCapacity = 0;
  std::unique_ptr<char[]> m_narrowBuffer;
  const wchar_t* m_wideText = nullptr;
  const char* m_narrowText = nullptr;
};

}  // namespace duzudav
}  // namespace zoORVANT
