// Fuzz target: the Intel HEX reader of the FX2 images and the Xilinx .bit header reader.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "intel_hex.h"
#include "xilinx_bit.h"

// Feeds the same bytes to both parsers and aborts if a successful result points outside the input
// or a HEX block breaks its size or address limits. Edge bytes are read so that a memory checker
// notices bad pointers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HexImageReader r(reinterpret_cast<const char*>(data), size);
  uint64_t bytes = 0;
  ParseIntelHex(r, [](uint32_t a, uint32_t n) { return a + n > 0x2000; },
                [&](uint32_t a, bool, const uint8_t* d, uint32_t n) {
                  if (n == 0 || n > kHexMaxBlock || a > 0xFFFF) std::abort();
                  bytes += d[0] + d[n - 1];
                  // Fails now and then, so that the parser's early exit runs too.
                  return (bytes & 0xFF) == 0x17 ? -1 : 0;
                });
  XilinxBitHeader h;
  if (ParseXilinxBitHeader(data, size, h) == 0) {
    const uint8_t* end = data + size;
    if (h.data < data || h.data + h.dataLength > end) std::abort();
    for (int i = 0; i < 4; ++i)
      if (h.fields[i] + h.fieldLengths[i] > end) std::abort();
    if (h.dataLength) bytes += h.data[h.dataLength - 1];
  }
  return 0;
}
