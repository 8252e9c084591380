// The header of a Xilinx ".bit" configuration file.
#pragma once

#include <cstddef>
#include <cstdint>

struct XilinxBitHeader {
  const uint8_t* fields[4] = {};  // design name, part name, date, time
  uint16_t fieldLengths[4] = {};
  const uint8_t* data = nullptr;  // configuration data
  uint32_t dataLength = 0;
};

// 0, or -1 when the preamble or the 'e' key is missing, or when a field or the configuration data
// reaches past the size bytes of the file.
int ParseXilinxBitHeader(const uint8_t* file, size_t size, XilinxBitHeader& header);
