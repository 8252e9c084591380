// Chunk and event adapters: attach data to the chunk and event ports and tell their dependents.
#include "platform/genapi/adapters.h"

#include <algorithm>
#include <cstdlib>

#include "node_map_impl.h"
#include "register_nodes.h"
#include "support/byte_order.h"

namespace platform::genapi {

namespace {

detail::NodeMapImpl& Impl(INodeMap* map) {
  auto* impl = dynamic_cast<detail::NodeMapImpl*>(map);
  if (!impl) throw LogicalErrorException("The adapter has no node map attached");
  return *impl;
}

}  // namespace

CChunkAdapter::CChunkAdapter(INodeMap* pNodeMap, int64_t) : m_map(pNodeMap) {}

CChunkAdapter::~CChunkAdapter() {
  try {
    // An exception leaving a destructor would end the program. A map still attached here must be
    // alive, since its ports are visited.
    if (m_map) DetachBuffer();
  } catch (...) {
    // Nothing to tell from a destructor.
  }
}

void CChunkAdapter::AttachNodeMap(INodeMap* pNodeMap) {
  if (m_map) throw RuntimeException("The chunk adapter has a node map already");
  m_map = pNodeMap;
}

void CChunkAdapter::DetachNodeMap() {
  // Must come before m_map is cleared: DetachBuffer returns at once without a map, and the ports
  // would keep pointing into the buffer.
  DetachBuffer();
  m_map = nullptr;
}

void CChunkAdapter::Attach(uint8_t* base, const std::vector<Chunk>& chunks, AttachStatistics_t* statistics) {
  detail::NodeMapImpl& map = Impl(m_map);
  // Held for the whole pass, so no reader under the lock finds some ports on the new buffer and
  // others on the old.
  detail::MapLock lock(map);
  m_base = base;
  m_chunks = chunks;
  AttachStatistics_t stats;
  stats.NumChunks = static_cast<int>(chunks.size());
  for (detail::PortNode* port : map.ports()) {
    if (!port->IsChunkPort()) continue;
    ++stats.NumChunkPorts;
    // With duplicate IDs the first entry wins. The GEV parser lists chunks from the end of the
    // buffer, so there it is the last one in memory.
    auto it = std::find_if(chunks.begin(), chunks.end(), [port](const Chunk& c) { return c.id == port->ChunkId(); });
    if (it != chunks.end()) {
      port->AttachData(base + it->offset, it->length);
      ++stats.NumAttachedChunks;
    } else {
      // Without this the port would go on serving data of the previous buffer.
      port->DetachData();
    }
    map.NodeChanged(port, false);
  }
  if (statistics) *statistics = stats;
}

void CChunkAdapter::Rebase(uint8_t* base) {
  if (!m_base) throw LogicalErrorException("UpdateBuffer without an attached buffer");
  // A copy, because Attach assigns to m_chunks while it still uses its argument. The offsets are
  // relative, so they fit the new base as long as the layout is the same.
  const std::vector<Chunk> chunks = m_chunks;
  Attach(base, chunks, nullptr);
}

void CChunkAdapter::DetachBuffer() {
  if (!m_map) return;
  detail::NodeMapImpl& map = Impl(m_map);
  detail::MapLock lock(map);
  for (detail::PortNode* port : map.ports()) {
    if (!port->IsChunkPort() || !port->Attached()) continue;
    port->DetachData();
    map.NodeChanged(port, false);
  }
  m_base = nullptr;
  m_chunks.clear();
}

// Example with 28 bytes: the trailer at 20 gives length 4, so the chunk starts at 28 - 12 = 16;
// the trailer at 8 gives length 8, so the next starts at 16 - 16 = 0 and the walk ends. A false
// result can leave a partial list.
bool CChunkAdapterGEV::Parse(const uint8_t* buffer, int64_t length, std::vector<Chunk>& chunks) {
  chunks.clear();
  if (!buffer || length < 8) return false;
  // Every step consumes at least the 8 trailer bytes, so the walk ends within length / 8 steps.
  uint64_t pos = static_cast<uint64_t>(length);
  while (pos > 0) {
    if (pos < 8) return false;
    const uint32_t id = zo::LoadBe32(buffer + pos - 8);
    const uint32_t len = zo::LoadBe32(buffer + pos - 4);
    // pos is at least 8 here, so the subtraction cannot wrap; a longer chunk would push pos below
    // zero.
    if (len > pos - 8) return false;
    pos -= 8 + static_cast<uint64_t>(len);
    chunks.push_back({id, static_cast<size_t>(pos), len});
  }
  return true;
}

bool CChunkAdapterGEV::CheckBufferLayout(const uint8_t* pBuffer, int64_t bufferLength) {
  std::vector<Chunk> chunks;
  return Parse(pBuffer, bufferLength, chunks);
}

void CChunkAdapterGEV::AttachBuffer(uint8_t* pBuffer, int64_t bufferLength, AttachStatistics_t* statistics) {
  std::vector<Chunk> chunks;
  // Parsed before anything is attached, so a bad trailer leaves the earlier attachment in place.
  if (!Parse(pBuffer, bufferLength, chunks))
    throw RuntimeException("Chunk trailer of a " + std::to_string(bufferLength) + "-byte buffer does not describe it");
  Attach(pBuffer, chunks, statistics);
}

void CChunkAdapterGeneric::AttachBuffer(void* pBuffer, const SingleChunkData_t* chunkData, int64_t numChunks,
                                        AttachStatistics_t* statistics) {
  if (!pBuffer || (numChunks > 0 && !chunkData) || numChunks < 0 || numChunks > 65536)
    throw InvalidArgumentException("AttachBuffer: no buffer, or a chunk list of " + std::to_string(numChunks) + " entries");
  std::vector<Chunk> chunks;
  for (int64_t i = 0; i < numChunks; ++i) {
    if (chunkData[i].ChunkOffset < 0) throw InvalidArgumentException("AttachBuffer: a chunk with a negative offset");
    chunks.push_back({chunkData[i].ChunkID, static_cast<size_t>(chunkData[i].ChunkOffset), chunkData[i].ChunkLength});
  }
  Attach(static_cast<uint8_t*>(pBuffer), chunks, statistics);
}

CEventAdapterGeneric::~CEventAdapterGeneric() {
  try {
    DetachNodeMap();
  } catch (...) {
    // Nothing to tell from a destructor.
  }
}

void CEventAdapterGeneric::AttachNodeMap(INodeMap* pNodeMap) {
  if (m_map) throw RuntimeException("The event adapter has a node map already");
  m_map = pNodeMap;
}

void CEventAdapterGeneric::DetachNodeMap() {
  if (!m_map) return;
  detail::NodeMapImpl& map = Impl(m_map);
  detail::MapLock lock(map);
  for (detail::PortNode* port : map.ports())
    if (port->IsEventPort()) port->DetachData();
  // Only after the ports let go, since they point into these vectors.
  m_data.clear();
  m_map = nullptr;
}

void CEventAdapterGeneric::DeliverMessage(const uint8_t msg[], uint32_t numBytes, const gcstring& eventID) {
  char* end = nullptr;
  const uint64_t id = std::strtoull(eventID.c_str(), &end, 16);
  // strtoull stops at the first character that is no hex digit, so *end shows trailing text;
  // "9001" and "0x9001" give the same ID. An empty string leaves *end at zero and needs its own
  // test.
  if (eventID.empty() || *end) throw InvalidArgumentException("Event ID \"" + eventID.substr(0, 32) + "\" is not hexadecimal");
  DeliverMessage(msg, numBytes, id);
}

void CEventAdapterGeneric::DeliverMessage(const uint8_t msg[], uint32_t numBytes, uint64_t eventID) {
  if (!msg && numBytes) throw InvalidArgumentException("DeliverMessage: no data");
  detail::NodeMapImpl& map = Impl(m_map);
  detail::MapLock lock(map);
  for (detail::PortNode* port : map.ports()) {
    if (!port->IsEventPort()) continue;
    char* end = nullptr;
    const std::string text = port->GetEventID();
    if (std::strtoull(text.c_str(), &end, 16) != eventID || *end) continue;
    std::vector<uint8_t>& data = m_data[port];
    // assign can move the storage, so AttachData must follow with the new address; the lock keeps
    // readers out in between.
    data.assign(msg, msg + numBytes);
    port->AttachData(data.data(), data.size());
    map.NodeChanged(port, false);
  }
}

}  // namespace platform::genapi
