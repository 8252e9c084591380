// Chunk adapters (GigE Vision trailer layout and generic chunk lists) and the generic event
// adapter: they put chunk or event data behind the node map's chunk and event ports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/genapi/interfaces.h"

namespace platform::genapi {

// One chunk of a buffer as a GenTL producer reports it.
struct SingleChunkData_t {
  uint64_t ChunkID = 0;
  ptrdiff_t ChunkOffset = 0;  // from the start of the buffer
  size_t ChunkLength = 0;
};

struct AttachStatistics_t {
  int NumChunkPorts = 0;
  int NumChunks = 0;
  int NumAttachedChunks = 0;
};

// Not thread-safe; the buffer stays the caller's and must live while it is attached.
class CChunkAdapter {
 public:
  explicit CChunkAdapter(INodeMap* pNodeMap = nullptr, int64_t maxChunkCacheSize = -1);
  virtual ~CChunkAdapter();
  CChunkAdapter(const CChunkAdapter&) = delete;
  CChunkAdapter& operator=(const CChunkAdapter&) = delete;

  void AttachNodeMap(INodeMap* pNodeMap);
  void DetachNodeMap();
  // Chunk ports answer NA again; their dependents are invalidated.
  void DetachBuffer();
  bool IsAttached() const { return m_base != nullptr; }

 protected:
  struct Chunk {
    uint64_t id;
    size_t offset;
    size_t length;
  };
  void Attach(uint8_t* base, const std::vector<Chunk>& chunks, AttachStatistics_t* statistics);
  void Rebase(uint8_t* base);

 private:
  INodeMap* m_map = nullptr;
  uint8_t* m_base = nullptr;
  std::vector<Chunk> m_chunks;
};

// GigE Vision: chunks trail each other, each followed by its ID and length (big-endian 32 bits),
// read from the end of the buffer.
class CChunkAdapterGEV : public CChunkAdapter {
 public:
  using CChunkAdapter::CChunkAdapter;
  bool CheckBufferLayout(const uint8_t* pBuffer, int64_t bufferLength);
  // Raises RuntimeException when the trailer does not describe the buffer.
  void AttachBuffer(uint8_t* pBuffer, int64_t bufferLength, AttachStatistics_t* pAttachStatistics = nullptr);
  // The same layout at another address (the buffer was copied or re-used).
  void UpdateBuffer(uint8_t* pBaseAddress) { Rebase(pBaseAddress); }

 private:
  static bool Parse(const uint8_t* buffer, int64_t length, std::vector<Chunk>& chunks);
};

// GenTL 1.3 and later: the producer lists the chunks.
class CChunkAdapterGeneric : public CChunkAdapter {
 public:
  using CChunkAdapter::CChunkAdapter;
  void AttachBuffer(void* pBuffer, const SingleChunkData_t* chunkData, int64_t numChunks,
                    AttachStatistics_t* pAttachStatistics = nullptr);
  void UpdateBuffer(void* pBaseAddress) { Rebase(static_cast<uint8_t*>(pBaseAddress)); }
};

// Puts an event's data behind the ports whose EventID matches; the data is copied and stays
// readable until the next event of that ID. Not thread-safe.
class CEventAdapterGeneric {
 public:
  explicit CEventAdapterGeneric(INodeMap* pNodeMap = nullptr) : m_map(pNodeMap) {}
  ~CEventAdapterGeneric();
  CEventAdapterGeneric(const CEventAdapterGeneric&) = delete;
  CEventAdapterGeneric& operator=(const CEventAdapterGeneric&) = delete;

  void AttachNodeMap(INodeMap* pNodeMap);
  void DetachNodeMap();
  // EventID in hexadecimal, as the description writes it.
  void DeliverMessage(const uint8_t msg[], uint32_t numBytes, const gcstring& eventID);
  void DeliverMessage(const uint8_t msg[], uint32_t numBytes, uint64_t eventID);

 private:
  INodeMap* m_map;
  std::map<INode*, std::vector<uint8_t>> m_data;
};

}  // namespace platform::genapi
