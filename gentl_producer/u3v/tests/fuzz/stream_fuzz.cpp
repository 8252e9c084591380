// Fuzz target: leader and trailer parsing and a block completed into a small buffer from one input
// (split into leader, payload and final 2 bytes, and trailer). ASan catches reads past what arrived.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "u3v_buffer.h"
#include "u3v_stream_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copies of exactly the bytes that arrived, so that any read past them is seen.
  const size_t third = size / 3;
  const std::vector<uint8_t> leaderBytes(data, data + third);
  const std::vector<uint8_t> final2Bytes(data + third, data + 2 * third);
  const std::vector<uint8_t> trailerBytes(data + 2 * third, data + size);
  u3v::Leader leader;
  u3v::ParseLeader(leaderBytes.data(), leaderBytes.size(), &leader);
  u3v::Trailer trailer;
  for (uint16_t type : {0x0001, 0x4001, 0x4000, 0x1001, 0x7777})
    u3v::ParseTrailer(trailerBytes.data(), trailerBytes.size(), type, &trailer);

  u3v::StreamGeometry g;
  if (u3v::ComputeGeometry({0, 64, 200, 52, 32, 64}, &g) != u3v::GeometryProblem::None) std::abort();
  GenTLBufferU3V buffer(nullptr, g.BufferBytes(), nullptr, 1000000000, nullptr, 64);
  buffer.BeginBlock(g);
  buffer.ProcessLeader(leaderBytes.data(), leaderBytes.size());
  for (uint32_t j = 0; j < g.transferCount + (g.finalTransfer1Size != 0); ++j)
    buffer.ProcessPayloadTransfer(j, j == 0 ? 64 : 0);
  buffer.ProcessFinalTransfer2(final2Bytes.data(), final2Bytes.size());
  buffer.ProcessTrailer(trailerBytes.data(), trailerBytes.size());
  if (buffer.sizeFilled > buffer.Size()) std::abort();  // never more filled than the buffer holds
  return 0;
}
