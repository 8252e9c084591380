// Number texts of the grid: checked printf-style formats, formatting and parsing by value type.
#pragma once

#include <cstdint>
#include <string>

namespace propgrid {

// Value types of a numeric control: 0 floating point, 1 32-bit integer, 2 64-bit integer.
enum NumberValueType : int { nvtDouble = 0, nvtInt32 = 1, nvtInt64 = 2 };

// A format from a device or the object model, rebuilt so that it holds exactly one conversion that
// fits the value type (length modifiers replaced by our own); empty when it does not fit.
std::string CheckedNumberFormat(int valueType, const std::string& format);
// The format used when a row brings none or one that does not fit: "%d", "%lld", "%.255lg".
std::string DefaultNumberFormat(int valueType);

// x as text through the checked format (the default one when the format does not fit).
std::string FormatNumberText(int valueType, double x, const std::string& format);
std::string FormatInt64Text(int64_t x, const std::string& format);
// The number at the start of text; the format only decides the base of integer texts ("x" = 16).
double ParseNumberText(int valueType, const std::string& text, const std::string& format);
// Optional "0x" prefix or "-", digits of the base; wraps on overflow.
int64_t ParseInt64Text(const std::string& text, bool hexadecimal);

}  // namespace propgrid
