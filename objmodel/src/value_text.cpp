// Value texts: safe printf-style formats in the C locale, shortest round-trip doubles, number parsing.
#include "value_text.h"

#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>

namespace zo {

namespace {

// The classic locale, used for every number text whatever the process locale is.
locale_t classicLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

class ClassicLocaleScope {
 public:
  ClassicLocaleScope() : m_previous(uselocale(classicLocale())) {}
  ~ClassicLocaleScope() { uselocale(m_previous); }
  ClassicLocaleScope(const ClassicLocaleScope&) = delete;
  ClassicLocaleScope& operator=(const ClassicLocaleScope&) = delete;

 private:
  locale_t m_previous;
};

// One printf conversion found in a format: where it is and its parts.
struct Conversion {
  size_t start = 0;  // index of '%'
  size_t end = 0;    // one past the conversion letter
  std::string flagsWidthPrecision;
  char letter = 0;
};

// Finds the single conversion of a format; false for none, several, '*' or '%n'.
bool findConversion(const char* format, Conversion& out) {
  int found = 0;
  for (size_t i = 0; format[i]; ++i) {
    if (format[i] != '%') {
      continue;
    }
    if (format[i + 1] == '%') {
      ++i;
      continue;
    }
    Conversion c;
    c.start = i;
    size_t j = i + 1;
    while (format[j] && std::strchr("-+ #0", format[j])) {
      ++j;
    }
    while (format[j] >= '0' && format[j] <= '9') {
      ++j;
    }
    if (format[j] == '.') {
      ++j;
      while (format[j] >= '0' && format[j] <= '9') {
        ++j;
      }
    }
    c.flagsWidthPrecision.assign(format + i + 1, format + j);
    if (c.flagsWidthPrecision.size() > 8) {
      return false;
    }
    while (format[j] && std::strchr("hlLqjzt", format[j])) {
      ++j;
    }
    if (!format[j] || !std::strchr("diouxXcfFeEgGaAsp", format[j])) {
      return false;
    }
    c.letter = format[j];
    c.end = j + 1;
    out = c;
    ++found;
    i = j;
  }
  return found == 1;
}

bool letterFits(char letter, int valueType) {
  switch (valueType) {
    case vtInt: return std::strchr("diouxXc", letter) != nullptr;
    case vtInt64: return std::strchr("diouxX", letter) != nullptr;
    case vtDouble: return std::strchr("fFeEgGaA", letter) != nullptr;
    case vtPtr: return std::strchr("pdiuxX", letter) != nullptr;
    case vtString: return letter == 's';
    default: return false;
  }
}

template <typename T>
std::string printOne(const std::string& format, T value) {
  ClassicLocaleScope classic;
  char small[128];
  const int n = std::snprintf(small, sizeof small, format.c_str(), value);
  if (n < 0) {
    return {};
  }
  if (static_cast<size_t>(n) < sizeof small) {
    return std::string(small, static_cast<size_t>(n));
  }
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format.c_str(), value);
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string shortestDouble(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The format with its conversion rewritten for the argument type that is actually passed.
std::string rewritten(const char* format, const Conversion& c, const char* lengthAndLetter) {
  std::string out(format, c.start);
  out += '%';
  out += c.flagsWidthPrecision;
  out += lengthAndLetter;
  out += format + c.end;
  return out;
}

std::string formatChecked(int valueType, const UValue& cell, const std::string& text, const char* format) {
  Conversion c;
  findConversion(format, c);
  switch (valueType) {
    case vtInt: {
      const char letter[2] = {c.letter, 0};
      return printOne(rewritten(format, c, letter), cell.intVal);
    }
    case vtInt64: {
      const char letter[4] = {'l', 'l', c.letter, 0};
      return printOne(rewritten(format, c, letter), static_cast<long long>(cell.int64Val));
    }
    case vtDouble:
      if (std::strcmp(format, "%f") == 0) {
        return shortestDouble(cell.doubleVal);
      }
      {
        const char letter[2] = {c.letter, 0};
        return printOne(rewritten(format, c, letter), cell.doubleVal);
      }
    case vtPtr: {
      if (c.letter == 'p') {
        // The same text on every platform: 16 upper-case hex digits.
        std::string out(format, c.start);
        out += "%016llX";
        out += format + c.end;
        return printOne(out, static_cast<unsigned long long>(cell.uint64Val));
      }
      const char letter[4] = {'l', 'l', c.letter, 0};
      return printOne(rewritten(format, c, letter), static_cast<unsigned long long>(cell.uint64Val));
    }
    case vtString: return printOne(rewritten(format, c, "s"), text.c_str());
    default: return {};
  }
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

uint64_t accumulate(const char* s, unsigned base) {
  size_t n = 0;
  while (s[n] && isHexDigit(s[n])) {
    ++n;
  }
  uint64_t value = 0;
  uint64_t place = 1;
  for (size_t i = n; i-- > 0;) {
    const int digit = hexValue(s[i]);
    if (base == 10 && digit > 9) {
      break;
    }
    value += static_cast<uint64_t>(digit) * place;
    place *= base;
  }
  return value;
}

}  // namespace

const char* defaultFormat(int valueType) {
  switch (valueType) {
    case vtInt: return "%d";
    case vtDouble: return "%f";
    case vtPtr: return "0x%p";
    case vtString: return "%s";
    case vtInt64: return "%lld";
    default: return "";
  }
}

bool isUsableFormat(const char* format, int valueType) {
  Conversion c;
  return format && findConversion(format, c) && letterFits(c.letter, valueType);
}

std::string formatVal(int valueType, const UValue& cell, const std::string& text, const char* format) {
  if (valueType < vtInt || valueType > vtInt64) {
    return {};
  }
  const char* chosen = isUsableFormat(format, valueType) ? format : defaultFormat(valueType);
  return formatChecked(valueType, cell, text, chosen);
}

std::string formatText(const std::string& text, const char* format, const char* fallback) {
  const char* chosen = isUsableFormat(format, vtString) ? format : fallback;
  return formatChecked(vtString, UValue{}, text, chosen);
}

void parseNumbers(int valueType, const std::string& text, bool hexadecimal, std::vector<UValue>& output) {
  static const char* const intStart = "0123456789abcdefABCDEF-";
  static const char* const intBody = "0123456789abcdefABCDEFx";
  size_t pos = 0;
  while (pos < text.size()) {
    if (valueType == vtDouble) {
      pos = text.find_first_of("0123456789-+.", pos);
      if (pos == std::string::npos) {
        return;
      }
      size_t end = pos + 1;
      while (end < text.size() && (std::strchr("0123456789,.eE", text[end]) ||
                                   ((text[end] == '-' || text[end] == '+') && (text[end - 1] | 0x20) == 'e'))) {
        ++end;
      }
      double value = 0;
      if (parseDouble(text.substr(pos, end - pos), value) ||
          std::from_chars(text.data() + pos + (text[pos] == '+'), text.data() + end, value).ec == std::errc()) {
        UValue cell{};
        cell.doubleVal = value;
        output.push_back(cell);
      }
      pos = end;
      continue;
    }
    if (valueType != vtInt && valueType != vtPtr && valueType != vtInt64) {
      return;
    }
    pos = text.find_first_of(intStart, pos);
    if (pos == std::string::npos) {
      return;
    }
    size_t end = pos + 1;
    while (end < text.size() && std::strchr(intBody, text[end])) {
      ++end;
    }
    const std::string token = text.substr(pos, end - pos);
    pos = end;
    UValue cell{};
    if (valueType == vtInt64) {
      cell.int64Val = parseInt64(token, hexadecimal);
      output.push_back(cell);
      continue;
    }
    char* stop = nullptr;
    const long long parsed = std::strtoll(token.c_str(), &stop, 0);
    if (stop == token.c_str()) {
      continue;
    }
    if (valueType == vtInt) {
      cell.intVal = static_cast<int32_t>(parsed);
    } else {
      cell.int64Val = parsed;
    }
    output.push_back(cell);
  }
}

int64_t parseInt64(const std::string& text, bool hexadecimal) {
  if (text.empty()) {
    return 0;
  }
  const unsigned base = hexadecimal ? 16 : 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return static_cast<int64_t>(accumulate(text.c_str() + 2, 16));
  }
  if (text[0] == '-') {
    return static_cast<int64_t>(0 - accumulate(text.c_str() + 1, base));
  }
  return static_cast<int64_t>(accumulate(text.c_str(), base));
}

namespace {
template <typename T>
bool parseWholeDecimal(const std::string& text, T& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') {
    ++begin;
  }
  const auto result = std::from_chars(begin, end, value, 10);
  return result.ec == std::errc() && result.ptr == end && begin != end;
}

// The token characters of the lenient scan.
constexpr const char* kIntStart = "0123456789abcdefABCDEF-";
constexpr const char* kIntBody = "0123456789abcdefABCDEFx";
constexpr const char* kDoubleStart = "0123456789-+.";

bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// One double token as parseNumbers reads it (a comma ends the number); false when nothing converts or the
// value is outside the range of a double.
bool parseDoubleToken(const std::string& token, double& value) {
  if (parseDouble(token, value)) {
    return true;
  }
  const char* begin = token.data() + (!token.empty() && token[0] == '+');
  const auto result = std::from_chars(begin, token.data() + token.size(), value);
  return result.ec == std::errc();
}
}  // namespace

bool parseDecimalInt64(const std::string& text, int64_t& value) { return parseWholeDecimal(text, value); }

bool parseInt32Text(const std::string& text, int32_t& value, bool hexadecimal) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const bool negative = begin != end && *begin == '-';
  if (begin != end && (*begin == '-' || *begin == '+')) {
    ++begin;
  }
  int base = hexadecimal ? 16 : 10;
  if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
    base = 16;
    begin += 2;
  } else if (!hexadecimal && end - begin > 1 && begin[0] == '0') {
    base = 8;
    ++begin;
  }
  uint64_t magnitude = 0;
  const auto result = std::from_chars(begin, end, magnitude, base);
  if (begin == end || result.ec != std::errc() || result.ptr != end) {
    return false;
  }
  // Signed texts down to INT32_MIN; unsigned ones up to 0xFFFFFFFF, the bit pattern a "%u" or "%x" format
  // writes for a negative value.
  if (negative ? magnitude > 0x80000000ull : magnitude > 0xFFFFFFFFull) {
    return false;
  }
  value = static_cast<int32_t>(static_cast<uint32_t>(negative ? 0 - magnitude : magnitude));
  return true;
}

bool parseNumbersChecked(int valueType, const std::string& text, bool hexadecimal, std::vector<UValue>& output,
                         std::string& bad) {
  if (valueType != vtInt && valueType != vtDouble) {
    parseNumbers(valueType, text, hexadecimal, output);
    return true;
  }
  const size_t before = output.size();
  size_t pos = 0;
  while (pos < text.size()) {
    pos = text.find_first_of(valueType == vtInt ? kIntStart : kDoubleStart, pos);
    if (pos == std::string::npos) {
      break;
    }
    size_t end = pos + 1;
    if (valueType == vtInt) {
      while (end < text.size() && std::strchr(kIntBody, text[end])) {
        ++end;
      }
    } else {
      while (end < text.size() && (std::strchr("0123456789,.eE", text[end]) ||
                                   ((text[end] == '-' || text[end] == '+') && (text[end - 1] | 0x20) == 'e'))) {
        ++end;
      }
    }
    const std::string token = text.substr(pos, end - pos);
    pos = end;
    UValue cell{};
    const bool converted =
        valueType == vtInt ? parseInt32Text(token, cell.intVal, hexadecimal) : parseDoubleToken(token, cell.doubleVal);
    if (!converted) {
      bad = token;
      output.resize(before);
      return false;
    }
    output.push_back(cell);
  }
  if (output.size() == before) {
    bad = isBlank(text) ? text : text.substr(0, 64);
    return false;
  }
  return true;
}

bool parseDouble(const std::string& text, double& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') {
    ++begin;
  }
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() && result.ptr == end && begin != end;
}

bool parseHexPointer(const std::string& text, uint64_t& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto result = std::from_chars(begin, end, value, 16);
  return result.ec == std::errc() && result.ptr == end && begin != end;
}

}  // namespace zo
