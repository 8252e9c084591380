// Fuzz target of the chunk parser: device-given chunk lengths and payload sizes, tags
// read in host order or converted from network order in place as GigE Vision does.
// Input: 8 bytes chunk payload size (little-endian), 1 byte of flags (bit 0: network-order tags,
// bit 1: payload size taken modulo the buffer size + 16), then the buffer's bytes.
#include "fuzz_target.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "buffer.h"

namespace {

class FuzzBuffer : public zo::GenTLBuffer {
 public:
  FuzzBuffer(void* memory, uint64_t size, bool networkOrder)
      : zo::GenTLBuffer(memory, size, nullptr, 1000000000ull, nullptr, 1), m_networkOrder(networkOrder) {}
  std::string GetTLType() const override { return "Custom"; }
  void ConvertChunkTag(uint8_t* tag) override {
    if (!m_networkOrder) return;
    uint32_t words[2];
    std::memcpy(words, tag, 8);
    words[0] = ntohl(words[0]);
    words[1] = ntohl(words[1]);
    std::memcpy(tag, words, 8);
  }
  uint64_t GetPixelFormatNamespace() const override { return PIXELFORMAT_NAMESPACE_GEV; }
  bool IsLeaderExpected() const override { return true; }
  bool IsTrailerExpected() const override { return true; }

 private:
  bool m_networkOrder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  uint64_t payload = 0;
  std::memcpy(&payload, data, 8);
  const uint8_t flags = data[8];
  std::vector<uint8_t> memory(data + 9, data + size);
  uint8_t empty = 0;
  uint8_t* base = memory.empty() ? &empty : memory.data();
  if (flags & 2) payload %= memory.size() + 16;
  FuzzBuffer buffer(base, memory.size(), (flags & 1) != 0);
  buffer.chunkPayloadSize = payload;
  buffer.payloadType = PAYLOAD_TYPE_CHUNK_DATA;
  size_t count = 0;
  try {
    buffer.GetChunkData(nullptr, &count);
  } catch (const zo::Ezo&) {
    if (!buffer.Chunks().empty()) std::abort();  // a failed parse leaves the list empty
    return 0;
  }
  std::vector<SINGLE_CHUNK_DATA> entries(count);
  buffer.GetChunkData(entries.data(), &count);
  // The chunks tile the payload from its end to its start, each followed by its 8-byte tag.
  uint64_t end = payload;
  for (const SINGLE_CHUNK_DATA& entry : entries) {
    if (entry.ChunkOffset < 0) std::abort();
    if (static_cast<uint64_t>(entry.ChunkOffset) + entry.ChunkLength + 8 != end) std::abort();
    end = static_cast<uint64_t>(entry.ChunkOffset);
  }
  if (end != 0 || payload > memory.size()) std::abort();
  return 0;
}
