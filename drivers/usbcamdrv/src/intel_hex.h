// Intel HEX reader for the FX2 firmware images: data records gathered into blocks of up to 1023 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Image reader state: the text and the read cursor.
struct HexImageReader {
  const char* start = nullptr;
  const char* end = nullptr;
  const char* cursor = nullptr;
  HexImageReader() = default;
  HexImageReader(const char* text, size_t length) : start(text), end(text + length), cursor(text) {}
  void rewind() { cursor = start; }
};

inline constexpr uint32_t kHexMaxBlock = 1023;

// Results of ParseIntelHex.
enum THexResult : int {
  hexOK = 0,
  hexWriterFailed = -1,
  hexNoColon = -2,
  hexUnsupportedRecord = -3,
  hexLineTooShort = -4,
  hexBadChecksum = -5,  // checksum mismatch or a character that is no hex digit
  hexLineTooLong = -6   // more than 511 characters
};

// Answers whether a block lies (partly) outside the internal RAM; may be empty (then: false).
using HexRangeTest = std::function<bool(uint32_t address, uint32_t length)>;
// Receives each block; a negative answer ends the parse with hexWriterFailed.
using HexBlockWriter = std::function<int(uint32_t address, bool external, const uint8_t* data, uint32_t length)>;

int ParseIntelHex(HexImageReader& image, const HexRangeTest& rangeTest, const HexBlockWriter& writer);
