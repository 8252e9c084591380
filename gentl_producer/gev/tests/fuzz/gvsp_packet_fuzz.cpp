// Fuzz target of the GVSP packet parsers: a datagram is read as a header, a leader (against a
// small buffer) and a trailer with the part count its own leader reading gave.
#include "fuzz_target.h"

#include <cstdint>
#include <vector>

#include "gvsp_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 9000) size = 9000;
  std::vector<uint8_t> bytes(data, data + size);  // exactly the input's size
  zo::GVSPHeaderInfo header;
  if (zo::ParseGVSPHeader(bytes.data(), bytes.size(), &header) != zo::GVSPVerdict::kOk) return 0;
  constexpr uint64_t kBuffer = 1 << 20;
  zo::GVSPLeaderInfo leader;
  size_t parts = 0;
  if (zo::ParseGVSPLeader(bytes.data(), bytes.size(), header, kBuffer, &leader) == zo::GVSPVerdict::kOk) {
    uint64_t end = 0;
    for (const auto& part : leader.parts) end = part.offset + part.dataSize;
    if (end > kBuffer || leader.dataSize > kBuffer) __builtin_trap();
    parts = leader.parts.size();
  }
  zo::GVSPTrailerInfo trailer;
  if (zo::ParseGVSPTrailer(bytes.data(), bytes.size(), header, parts, &trailer) == zo::GVSPVerdict::kOk &&
      trailer.parts.size() != parts && !trailer.parts.empty())
    __builtin_trap();
  (void)zo::TrimToJPEGEnd(bytes.data(), bytes.size());
  return 0;
}
