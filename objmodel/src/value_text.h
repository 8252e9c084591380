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
// Appends every number found in text (as 8-byte cells of valueType).
void parseNumbers(int valueType, const std::string& text, bool hexadecimal, std::vector<UValue>& output);
int64_t parseInt64(const std::string& text, bool hexadecimal);
// Whole-text conversions for method parameters: false when the text is no number.
bool parseDecimalInt32(const std::string& text, int32_t& value);
bool parseDecimalInt64(const std::string& text, int64_t& value);
bool parseDouble(const std::string& text, double& value);
bool parseHexPointer(const std::string& text, uint64_t& value);

}  // namespace zo
