// Text-to-integer conversions of MAC and serial texts: decimal, or hexadecimal by mode or "0x".
#pragma once

#include <cstdint>
#include <string>

namespace zo {

// Accumulates the digits from the last one backwards (weight 16 or 10 per position); in decimal
// mode a character that is not a decimal digit ends the accumulation.
uint64_t ParseTrailingDigits(const std::string& digits, bool hex);

// A leading "0x"/"0X" selects hexadecimal; the text is cut before its first non-hex character.
// 0 with the value, or -1 (value untouched) when more hex digits than the width holds were given.
int TextToUInt16(const std::string& text, uint16_t* value, bool hex);
int TextToUInt32(const std::string& text, uint32_t* value, bool hex);

}  // namespace zo
