// Fuzz target: the GenDC container of a filled buffer (device data) read into part records. Every part
// must lie inside the given bytes.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream_channel_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  std::vector<zo::BufferPartRecord> parts;
  zo::ParseGenDCContainer(copy.data(), copy.size(), parts);
  for (const zo::BufferPartRecord& part : parts) {
    const auto* base = static_cast<const uint8_t*>(part.pBase);
    if (base < copy.data() || base + part.iDataSize > copy.data() + copy.size()) __builtin_trap();
    volatile uint8_t sink = part.iDataSize ? base[part.iDataSize - 1] : 0;
    (void)sink;
  }
  return 0;
}
