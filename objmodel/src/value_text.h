// Conversions between values and texts: format strings, number parsing, independent of the locale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"

namespace zo {

// Default format string of a value type ("%d", "%f", "0x%p", "%s", "%lld").
const char* defaultFormat(int valueType);
// A value as text. Null or unusable formats give the default rendering; the default double
// format gives the shortest text that reads back to the same value. text is the string value
// of type 4. Independent of the process locale.
std::string formatVal(int valueType, const UValue& cell, const std::string& text, const char* format);
// A dictionary text through a "%s"-style format (default when null or unusable).
std::string formatText(const std::string& text, const char* format, const char* defaultFormat);
// True when format holds exactly one conversion that fits valueType, and nothing unsafe.
bool isUsableFormat(const char* format, int valueType);
// Appends every number found in text (as 8-byte cells of valueType). Lenient: a token that does not
// convert is skipped, an int32 token is cut to 32 bits.
void parseNumbers(int valueType, const std::string& text, bool hexadecimal, std::vector<UValue>& output);
// The same scan for a text written to a property: for int32 every token must be a whole number
// (parseInt32Text with hexadecimal), for double a number within the range of a double, and the text must hold at
// least one; otherwise false, with the offending token (or the text) in bad and output unchanged.
// Other value types scan as parseNumbers.
bool parseNumbersChecked(int valueType, const std::string& text, bool hexadecimal, std::vector<UValue>& output,
                         std::string& bad);
int64_t parseInt64(const std::string& text, bool hexadecimal);
// A whole decimal int64 text (an 'I' method parameter); false when the text is no number.
bool parseDecimalInt64(const std::string& text, int64_t& value);
// A whole int32 text as "%i" reads it (decimal, hexadecimal after 0x, octal after a leading 0, optional
// sign), from -2^31 up to 0xFFFFFFFF (the unsigned bit pattern); false otherwise. hexadecimal (the
// property's format has x or X, as for int64) reads texts without a prefix in base 16, so that a
// property reads back what its format wrote.
bool parseInt32Text(const std::string& text, int32_t& value, bool hexadecimal = false);
bool parseDouble(const std::string& text, double& value);
bool parseHexPointer(const std::string& text, uint64_t& value);

}  // namespace zo
