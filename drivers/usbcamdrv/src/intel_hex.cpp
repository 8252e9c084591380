// Intel HEX reader for the FX2 firmware images.
#include "intel_hex.h"

#include <string_view>
#include <vector>

namespace {

// Decodes Intel HEX text into address-tagged blocks and passes each to a writer callback.
// ParseIntelHex starts at the reader's cursor, takes one line at a time, verifies its checksum and
// joins consecutive data records in a Block. flush hands the block on when a record cannot extend
// it and once more at the end. Blocks written before an error stay written, and a second parse
// needs rewind first.
constexpr size_t kMaxLine = 511;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte at line[pos..pos+1]; -1 for a character that is no hex digit.
int hexByte(std::string_view line, size_t pos) {
  int hi = hexDigit(line[pos]), lo = hexDigit(line[pos + 1]);
  return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

// Reads one line from the cursor and consumes the CR/LF run behind it. False when it is too long.
bool readLine(HexImageReader& r, std::string_view& line) {
  const char* p = r.cursor;
  while (p < r.end && *p != '\r' && *p != '\n') ++p;
  if (static_cast<size_t>(p - r.cursor) > kMaxLine) return false;
  line = std::string_view(r.cursor, static_cast<size_t>(p - r.cursor));
  while (p < r.end && (*p == '\r' || *p == '\n')) ++p;
  r.cursor = p;
  return true;
}

struct Block {
  uint32_t start = 0;
  std::vector<uint8_t> data;
};

// An empty block succeeds without a callback, so the first record and an image without data need
// no special case.
int flush(Block& b, const HexRangeTest& test, const HexBlockWriter& writer) {
  if (b.data.empty()) return hexOK;
  uint32_t n = static_cast<uint32_t>(b.data.size());
  bool external = test ? test(b.start, n) : false;
  int r = writer ? writer(b.start, external, b.data.data(), n) : 0;
  b.data.clear();
  return r < 0 ? hexWriterFailed : hexOK;
}

}  // namespace

int ParseIntelHex(HexImageReader& image, const HexRangeTest& rangeTest, const HexBlockWriter& writer) {
  Block block;
  while (image.cursor < image.end) {
    std::string_view line;
    if (!readLine(image, line)) return hexLineTooLong;
    if (!line.empty() && line[0] == '#') continue;
    if (line.empty() || line[0] != ':') return hexNoColon;
    // 11 characters are the colon, eight header digits and two checksum digits, with no data.
    if (line.size() < 11) return hexLineTooShort;
    int count = hexByte(line, 1), ah = hexByte(line, 3), al = hexByte(line, 5), type = hexByte(line, 7);
    if (count < 0 || ah < 0 || al < 0 || type < 0) return hexBadChecksum;
    if (line.size() < 11 + 2 * static_cast<size_t>(count)) return hexLineTooShort;
    unsigned sum = static_cast<unsigned>(count + ah + al + type);
    uint8_t bytes[255];
    for (int i = 0; i < count; ++i) {
      int b = hexByte(line, 9 + 2 * static_cast<size_t>(i));
      if (b < 0) return hexBadChecksum;
      bytes[i] = static_cast<uint8_t>(b);
      sum += static_cast<unsigned>(b);
    }
    int check = hexByte(line, 9 + 2 * static_cast<size_t>(count));
    // All bytes plus the checksum must sum to 0 modulo 256: ":0100000055AA" gives 0x56 + 0xAA =
    // 0x100.
    if (check < 0 || ((sum + static_cast<unsigned>(check)) & 0xFF) != 0) return hexBadChecksum;
    if (type == 0x01) break;
    if (type != 0x00) return hexUnsupportedRecord;
    uint32_t address = static_cast<uint32_t>((ah << 8) | al);
    // With 16-byte records a block stops at 1008 bytes, because 1024 would exceed kHexMaxBlock;
    // the next record starts a new one.
    bool continues = !block.data.empty() && address == block.start + block.data.size() &&
                     block.data.size() + static_cast<size_t>(count) <= kHexMaxBlock;
    if (!continues) {
      if (int r = flush(block, rangeTest, writer); r != hexOK) return r;
      block.start = address;
    }
    block.data.insert(block.data.end(), bytes, bytes + count);
  }
  return flush(block, rangeTest, writer);
}
