// Number texts of the grid: formats are checked and rebuilt before any value goes through them.
#include "propgrid/number_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace propgrid {

namespace {

constexpr std::size_t kMaxFieldDigits = 3;  // width and precision stay below 1000

bool IsIntConversion(char c) { return std::strchr("diuxXo", c) != nullptr; }
bool IsDoubleConversion(char c) { return std::strchr("fFeEgGaA", c) != nullptr; }

// Copies literal text up to the next single '%'; "%%" stays as it is.
std::size_t CopyLiteral(const std::string& format, std::size_t i, std::string& out) {
  while (i < format.size()) {
    if (format[i] != '%') {
      out += format[i++];
    } else if (i + 1 < format.size() && format[i + 1] == '%') {
      out += "%%";
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

std::size_t CopyDigits(const std::string& format, std::size_t i, std::string& out, bool& ok) {
  const std::size_t start = i;
  while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) out += format[i++];
  if (i - start > kMaxFieldDigits) ok = false;
  return i;
}

std::size_t SkipLengthModifier(const std::string& format, std::size_t i) {
  for (const char* m : {"I64", "I32", "hh", "ll", "h", "l", "L", "q", "j", "z", "t"}) {
    if (format.compare(i, std::strlen(m), m) == 0) return i + std::strlen(m);
  }
  return i;
}

template <typename T>
std::string Print(const std::string& format, T value) {
  std::vector<char> buf(64);
  for (;;) {
    const int n = std::snprintf(buf.data(), buf.size(), format.c_str(), value);
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(static_cast<std::size_t>(n) + 1);
  }
}

}  // namespace

std::string DefaultNumberFormat(int valueType) {
  if (valueType == nvtInt32) return "%d";
  if (valueType == nvtInt64) return "%lld";
  return "%.255lg";
}

std::string CheckedNumberFormat(int valueType, const std::string& format) {
  std::string out;
  std::size_t i = CopyLiteral(format, 0, out);
  if (i >= format.size()) return std::string();  // no conversion at all
  out += format[i++];                            // '%'
  while (i < format.size() && std::strchr("-+ #0", format[i])) out += format[i++];
  bool ok = true;
  i = CopyDigits(format, i, out, ok);
  if (i < format.size() && format[i] == '.') {
    out += format[i++];
    i = CopyDigits(format, i, out, ok);
  }
  i = SkipLengthModifier(format, i);
  if (!ok || i >= format.size()) return std::string();
  const char conversion = format[i++];
  const bool fits = valueType == nvtDouble ? IsDoubleConversion(conversion) : IsIntConversion(conversion);
  if (!fits) return std::string();
  if (valueType == nvtInt64) out += "ll";
  out += conversion;
  const std::size_t rest = CopyLiteral(format, i, out);
  if (rest != format.size()) return std::string();  // a second conversion
  return out;
}

std::string FormatInt64Text(int64_t x, const std::string& format) {
  std::string checked = CheckedNumberFormat(nvtInt64, format);
  if (checked.empty()) checked = DefaultNumberFormat(nvtInt64);
  return Print(checked, static_cast<long long>(x));
}

std::string FormatNumberText(int valueType, double x, const std::string& format) {
  std::string checked = CheckedNumberFormat(valueType, format);
  if (checked.empty()) checked = DefaultNumberFormat(valueType);
  if (valueType == nvtInt32) {
    const double t = std::trunc(x);
    const int v = std::isnan(t) ? 0
                  : t <= std::numeric_limits<int>::min() ? std::numeric_limits<int>::min()
                  : t >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                          : static_cast<int>(t);
    return Print(checked, v);
  }
  if (valueType == nvtInt64) {
    const double t = std::trunc(x);
    const long long v = std::isnan(t) ? 0
                        : t <= -9223372036854775808.0 ? std::numeric_limits<long long>::min()
                        : t >= 9223372036854775807.0  ? std::numeric_limits<long long>::max()
                                                      : static_cast<long long>(t);
    return Print(checked, v);
  }
  return Print(checked, x);
}

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Signed 32-bit text: decimal within the signed range; hexadecimal also up to 0xffffffff, read as
// its bit pattern (the display of negative values writes such texts).
double ParseInt32(const std::string& text, bool hex) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const int base = hex ? 16 : 10;
  if (hex && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      i + 2 < text.size() && DigitValue(text[i + 2]) < 16)
    i += 2;
  uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && DigitValue(text[i]) < base; ++i, ++digits) {
    value = value * uint64_t(base) + uint64_t(DigitValue(text[i]));
    if (value > 0xffffffffULL) return 0;
  }
  if (digits == 0) return 0;
  if (hex) {
    if (negative) return value <= 0x80000000ULL ? -static_cast<double>(value) : 0;
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  if (negative) return value <= 0x80000000ULL ? -static_cast<double>(value) : 0;
  return value <= 0x7fffffffULL ? static_cast<double>(value) : 0;
}

double ParseDouble(std::string text) {
  for (char& c : text)
    if (c == ',') c = '.';
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '+' && i + 1 < text.size() && text[i + 1] != '-') ++i;
  double value = 0;
  const char* first = text.data() + i;
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end == first || std::isinf(value) || std::isnan(value)) return 0;
  return value;
}

}  // namespace

int64_t ParseInt64Text(const std::string& text, bool hexadecimal) {
  if (text.empty()) return 0;
  std::size_t i = 0;
  bool negative = false;
  int base = hexadecimal ? 16 : 10;
  if (text.size() >= 2) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      i = 2;
      base = 16;
    } else if (text[0] == '-') {
      negative = true;
      i = 1;
    }
  }
  uint64_t value = 0;
  for (; i < text.size() && DigitValue(text[i]) < base; ++i) value = value * uint64_t(base) + uint64_t(DigitValue(text[i]));
  if (negative) value = uint64_t(0) - value;
  return static_cast<int64_t>(value);
}

double ParseNumberText(int valueType, const std::string& text, const std::string& format) {
  const bool hex = format.find('x') != std::string::npos;
  if (valueType == nvtInt32) return ParseInt32(text, hex);
  if (valueType == nvtInt64) return static_cast<double>(ParseInt64Text(text, hex));
  return ParseDouble(text);
}

}  // namespace propgrid
