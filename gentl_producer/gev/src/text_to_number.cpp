// Text-to-integer conversions of MAC and serial texts.
#include "text_to_number.h"

namespace zo {
namespace {

// The digit part of text after an optional "0x"; switches hex on for the prefix.
std::string DigitPart(const std::string& text, bool& hex) {
  size_t start = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    hex = true;
    start = 2;
  }
  // The hex letters count here for decimal text too, so "12a3" stays whole; text that starts with
  // none of these gives an empty string.
  const size_t end = text.find_first_not_of("0123456789abcdefABCDEF", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

template <typename T>
int Convert(const std::string& text, T* value, bool hex, size_t maxHexDigits) {
  const std::string digits = DigitPart(text, hex);
  // Leading zeros count, the prefix does not. At most 4 or 8 hex digits fit the target type, so
  // the cast below loses nothing; on -1 the value stays untouched.
  if (digits.size() > maxHexDigits) return -1;
  *value = static_cast<T>(ParseTrailingDigits(digits, hex));
  return 0;
}

}  // namespace

// Sums from the last digit backwards, so decimal text ends at its last letter: "12a3" gives 3, but
// 0x12a3 with hex on. Empty text gives 0.
uint64_t ParseTrailingDigits(const std::string& digits, bool hex) {
  uint64_t result = 0;
  uint64_t weight = 1;
  for (size_t i = digits.size(); i-- > 0;) {
    const int digit = DigitValue(digits[i]);
    if (!hex && digit > 9) break;
    result += weight * static_cast<uint64_t>(digit);
    weight *= hex ? 16 : 10;
  }
  return result;
}

int TextToUInt16(const std::string& text, uint16_t* value, bool hex) { return Convert(text, value, hex, 4); }
int TextToUInt32(const std::string& text, uint32_t* value, bool hex) { return Convert(text, value, hex, 8); }

}  // namespace zo
