// The header of a Xilinx ".bit" configuration file.
#include "xilinx_bit.h"

#include <cstring>

namespace {
const uint8_t kPreamble[13] = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};
}

int ParseXilinxBitHeader(const uint8_t* file, size_t size, XilinxBitHeader& header) {
  header = XilinxBitHeader{};
  if (!file || size < sizeof kPreamble || std::memcmp(file, kPreamble, sizeof kPreamble) != 0) return -1;
  size_t pos = sizeof kPreamble;
  for (int i = 0; i < 4; ++i) {
    if (size - pos < 3) return -1;
    uint16_t n = static_cast<uint16_t>((file[pos + 1] << 8) | file[pos + 2]);
    pos += 3;
    if (size - pos < n) return -1;
    header.fields[i] = file + pos;
    header.fieldLengths[i] = n;
    pos += n;
  }
  if (size - pos < 5 || file[pos] != 'e') return -1;
  uint32_t n = (static_cast<uint32_t>(file[pos + 1]) << 24) | (static_cast<uint32_t>(file[pos + 2]) << 16) |
               (static_cast<uint32_t>(file[pos + 3]) << 8) | file[pos + 4];
  pos += 5;
  if (size - pos < n) return -1;  // the stream is shorter than its header says
  header.data = file + pos;
  header.dataLength = n;
  return 0;
}
