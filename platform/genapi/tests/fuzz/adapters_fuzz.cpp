// Fuzz target: chunk data and events of any content behind a description with chunk and event ports.
// The first byte picks the GigE Vision chunk layout, a generic chunk list (records of ID, offset and
// length taken from the input) or an event; then every feature is read. Only GenICam exceptions may
// come out.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../memory_port.h"
#include "platform/genapi/adapters.h"
#include "platform/genapi/node_map.h"

using namespace platform::genapi;

namespace {

const char kXml[] = R"(<RegisterDescription ModelName="F" VendorName="T">
  <Category Name="Root"><pFeature>ChunkWidth</pFeature></Category>
  <Port Name="Device"/>
  <Port Name="ChunkA"><ChunkID>1</ChunkID></Port>
  <Port Name="ChunkB"><ChunkID>0x5678</ChunkID></Port>
  <Port Name="EventPort"><EventID>9001</EventID></Port>
  <IntReg Name="ChunkWidth"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>ChunkA</pPort></IntReg>
  <IntReg Name="ChunkTimestamp"><Address>4</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>ChunkA</pPort></IntReg>
  <IntReg Name="ChunkGain"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>ChunkB</pPort>
    <Endianess>BigEndian</Endianess></IntReg>
  <StringReg Name="ChunkText"><Address>2</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>ChunkB</pPort></StringReg>
  <Integer Name="ChunkWidthView"><pValue>ChunkWidth</pValue></Integer>
  <IntReg Name="EventTimestamp"><Address>0</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>EventPort</pPort></IntReg>
  <IntReg Name="EventFar"><Address>0x7FFFFFFFFFFFFFF0</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>EventPort</pPort></IntReg>
</RegisterDescription>)";

template <typename T>
T Take(const uint8_t*& data, size_t& size) {
  T value{};
  const size_t n = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

void ReadAll(CNodeMapRef& map) {
  NodeList_t nodes;
  map._GetNodes(nodes);
  for (INode* n : nodes) {
    try {
      if (!IsReadable(n)) continue;
      if (CValuePtr v = n) v->ToString();
    } catch (const GenericException&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static CNodeMapRef* map = [] {
    auto* m = new CNodeMapRef;
    m->_LoadXMLFromString(kXml);
    static MemoryPort port(64);
    m->_Connect(&port);
    return m;
  }();
  const uint8_t mode = Take<uint8_t>(data, size) % 3;
  try {
    if (mode == 0) {
      std::vector<uint8_t> buffer(data, data + size);
      CChunkAdapterGEV adapter(map->_Ptr());
      if (adapter.CheckBufferLayout(buffer.data(), int64_t(buffer.size()))) {
        adapter.AttachBuffer(buffer.data(), int64_t(buffer.size()));
        ReadAll(*map);
        adapter.DetachBuffer();
      }
    } else if (mode == 1) {
      // Up to 8 records of ID, offset and length, then the buffer.
      const uint8_t count = Take<uint8_t>(data, size) % 9;
      std::vector<SingleChunkData_t> chunks(count);
      for (SingleChunkData_t& chunk : chunks) {
        chunk.ChunkID = Take<uint16_t>(data, size);
        chunk.ChunkOffset = Take<int32_t>(data, size);
        chunk.ChunkLength = Take<uint32_t>(data, size);
      }
      std::vector<uint8_t> buffer(data, data + size);
      // The adapter is given no buffer size: its caller keeps the chunks inside the buffer.
      std::erase_if(chunks, [&](const SingleChunkData_t& c) {
        return c.ChunkOffset < 0 || size_t(c.ChunkOffset) > buffer.size() || c.ChunkLength > buffer.size() - size_t(c.ChunkOffset);
      });
      CChunkAdapterGeneric adapter(map->_Ptr());
      adapter.AttachBuffer(buffer.data(), chunks.data(), int64_t(chunks.size()));
      ReadAll(*map);
      adapter.DetachBuffer();
    } else {
      const uint64_t id = Take<uint8_t>(data, size) & 1 ? 9001 : Take<uint16_t>(data, size);
      CEventAdapterGeneric adapter(map->_Ptr());
      adapter.DeliverMessage(data, uint32_t(size), id);
      ReadAll(*map);
    }
  } catch (const GenericException&) {
  }
  return 0;
}
