// Buffers: one announced GenTL buffer, its delivery information, its parts and chunks,
// and its port.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "module.h"
#include "support/instance_count.h"

namespace zo {

// State flags.
enum BufferStateFlag : uint32_t {
  // Each flag is a bit of its own, so that states combine in one word: 0x1 | 0x2 = 0x3 marks a
  // buffer that holds new data but is incomplete. Test with a mask, not with equality.
  bsfNewData = 0x1,
  bsfIncomplete = 0x2,
  bsfAcquiring = 0x4,
  bsfQueued = 0x8,
  bsfReserved = 0x10,
  bsfAborted = 0x20,
  bsfTimedOut = 0x40,
  bsfLeaderReceived = 0x80,
  bsfTrailerReceived = 0x100,
  bsfCorrupt = 0x200,
  bsfImagePresent = 0x400,
  bsfRequestFailed = 0x800,
  bsfDataLargerThanBuffer = 0x1000,
};

using BufferPartRecord = ZO_BUFFER_PART_INFO_FULL;
using BufferInfoFull = ZO_BUFFER_INFO_FULL;

// Abstract: a transport derives from it and supplies the chunk tag conversion, the pixel format
// namespace and whether a leader and a trailer are expected. The data stream deletes its buffers
// through this type.
class GenTLBuffer : public TransportLayerLibInternalPort {
 public:
  // memory null: the buffer allocates size bytes aligned to alignment (a power of two).
  GenTLBuffer(void* memory, uint64_t size, void* userData, uint64_t timestampFrequency, LogMsgWriter* logWriter,
              uint64_t alignment);
  ~GenTLBuffer() override;

  std::string GetModuleName() const override { return "TLBuffer"; }
  std::string GetPortID() const override;
  std::string GetPortName() const override { return "BufferPort"; }
  void Read(uint64_t address, void* buffer, uint64_t* size) override;
  void Write(uint64_t address, const void* buffer, uint64_t* size) override;

  // Operations of the transports.
  virtual void ConvertChunkTag(uint8_t* tag) = 0;
  virtual void GetInfo(int32_t command, void* buffer, size_t* size);
  virtual INFO_DATATYPE GetInfoType(int32_t command);
  virtual void GetPartInfo(uint32_t part, int32_t command, void* buffer, size_t* size);
  virtual INFO_DATATYPE GetPartInfoType(int32_t command);
  virtual void GetSegmentInfo(uint32_t segment, int32_t command, void* buffer, size_t* size);
  virtual INFO_DATATYPE GetSegmentInfoType(int32_t command);
  virtual uint64_t GetPixelFormatNamespace() const = 0;
  virtual uint64_t GetTransferSize() const { return sizeFilled; }
  // The stream calls this before it sets bsfQueued, each time it queues the buffer, and again when
  // a finished buffer is discarded undelivered. An override therefore can't expect the queued flag
  // to be set yet.
  virtual void ResetBufferInfo();
  // Answering false keeps the stream from marking a delivery incomplete because bsfLeaderReceived
  // is not set. IsTrailerExpected does the same for the trailer.
  virtual bool IsLeaderExpected() const = 0;
  virtual bool IsTrailerExpected() const = 0;

  void SetSizeFilled(uint64_t bytes);
  void SetImageGeometry(uint64_t x, uint64_t y, uint64_t w, uint64_t h);
  // Sets (set true) or clears the mask bits; whether any of them was set before.
  bool ModifyFlags(bool set, uint32_t mask);
  // The count is raised when the buffer is queued and released when a consumer takes it or the
  // output queue is discarded. While it is not zero the stream refuses to revoke or queue the
  // buffer.
  bool AddOutstanding();
  bool ReleaseOutstanding();
  uint32_t Outstanding() const;
  void GetChunkData(SINGLE_CHUNK_DATA* entries, size_t* count);
  void ParseChunks();
  uint32_t GetNumParts() const;
  void QueryPartInfo(uint32_t part, int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size);
  void QueryInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size);
  void QuerySegmentInfo(uint32_t segment, int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size);
  void FillFullInfo(BufferInfoFull& record) const;
  // Refers to the buffer's own vector, not to a copy, so the result must not be used after the
  // buffer is revoked.
  const std::vector<SINGLE_CHUNK_DATA>& Chunks() const { return m_chunks; }

  uint8_t* Base() const { return m_base; }
  uint64_t Size() const { return m_size; }
  void* UserData() const { return m_userData; }
  bool OwnsMemory() const { return m_ownMemory != nullptr; }
  uint64_t Alignment() const { return m_alignment; }
  uint64_t TimestampFrequency() const { return m_timestampFrequency; }
  // One atomic snapshot. To test several bits against each other, load once and test the result,
  // because another thread may change the flags between two calls.
  uint32_t Flags() const { return stateFlags.load(); }

  // Delivery fields, written by the streams while they fill the buffer.
  uint64_t xOffset = 0, yOffset = 0, width = 0, height = 0;
  uint64_t frameID = 0;
  std::atomic<uint32_t> stateFlags{0};  // written by the engine, read by the exports
  uint64_t sizeFilled;
  uint64_t dataSize = 0;
  uint32_t payloadType = 0;
  uint64_t pixelFormat = 0x01080001;
  // Overwritten with the stream's own setting on each delivery.
  uint32_t pixelEndianness = PIXELENDIANNESS_LITTLE;
  // On delivery the stream compares the first two: fewer received than expected means incomplete,
  // and any received at all means new data.
  uint64_t packetsExpected = 0, packetsReceived = 0, packetsRecovered = 0, resendRequests = 0;
  uint64_t xPadding = 0, yPadding = 0;
  uint64_t packetPayloadSize = 0;
  uint64_t timestamp = 0;
  uint32_t timeout = 0;
  uint64_t chunkPayloadSize = 0;
  uint64_t chunkLayoutID = 0;
  std::vector<BufferPartRecord> parts;

 private:
  void CheckAvailable(int32_t command) const;

  uint64_t m_userDataLength = 8;
  uint64_t m_size;
  void* m_userData;
  uint64_t m_alignment;
  // Empty when the caller supplied the memory. In that case a revoke hands m_base back to the
  // caller, who still owns it; otherwise the revoke reports null.
  std::unique_ptr<uint8_t[]> m_ownMemory;
  uint8_t* m_base = nullptr;
  uint64_t m_timestampFrequency;
  mutable std::mutex m_bufferLock;  // guards the outstanding count
  uint32_t m_outstanding = 0;
  LogMsgWriter* m_logWriter;
  std::vector<SINGLE_CHUNK_DATA> m_chunks;
  InstanceCounter m_instanceCounter{"GenTLBuffer"};
};

}  // namespace zo
