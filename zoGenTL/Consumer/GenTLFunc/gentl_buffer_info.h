// zo::GenTLBufferInfo: what the stream layer reads back about one filled buffer, for the
// post-processing thread of the device function object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gentl/gentl.h"

namespace zo {

class ProcHeadTorvikRemoteDriver;
class StreamChannelData;

// Filled by zo::StreamChannelData::WaitForFilledBuffer (one stream) or by a stream's own buffer
// thread, which pushes one record per buffer into the function object's queue (two or more streams).
struct GenTLBufferInfo {
  static constexpr uint64_t kUnknown64 = ~uint64_t(0);

  bool isIncomplete = false;           // BUFFER_INFO_IS_INCOMPLETE
  uint32_t sizeFilled = 0;             // BUFFER_INFO_SIZE_FILLED, low 32 bits
  uint64_t sizeFilled64 = 0;           // BUFFER_INFO_SIZE_FILLED
  bool noNewData = false;              // !BUFFER_INFO_NEW_DATA
  bool timedOut = false;
  uint64_t frameID = 0;                // BUFFER_INFO_FRAMEID
  uint64_t missingPackets = 0;
  uint64_t packetsRecovered = 0;       // BUFFER_INFO_NUM_PACKETS_RECOVERED
  uint64_t resendRequestsIssued = 0;
  uint64_t packetPayloadSize = 0;
  uint64_t pixelFormatNamespace = kUnknown64;
  uint64_t pixelFormat = kUnknown64;   // all bits set: unknown
  uint64_t timestamp = 0;
  int32_t payloadType = 0;             // BUFFER_INFO_PAYLOADTYPE
  int32_t xOffset = 0;
  int32_t yOffset = 0;
  int32_t width = -1;                  // -1: unknown
  int32_t height = -1;                 // -1: unknown
  int32_t xPadding = 0;
  ProcHeadTorvikRemoteDriver* request = nullptr;  // BUFFER_INFO_USER_PTR
  bool isCorrupt = false;
  uint64_t chunkPayloadSize = 0;       // delivered chunk payload size
  bool producerInternalError = false;  // the producer could not process the buffer
  bool containsChunkData = false;      // BUFFER_INFO_CONTAINS_CHUNKDATA
  bool imagePresent = false;
  bool timestampIsNanoseconds = false;
  StreamChannelData* stream = nullptr; // the stream that delivered the buffer
  // Chunks and parts: what the stream read of the buffer beyond BUFFER_INFO_FULL.
  void* base = nullptr;                           // BUFFER_INFO_BASE: start of the whole buffer
  std::vector<ZO_BUFFER_PART_INFO_FULL> parts;    // multi-part, GenDC and JPEG buffers
  std::vector<SINGLE_CHUNK_DATA> chunks;          // the producer's chunk list (GenTL 1.3 and later)
  bool chunkLayoutChanged = true;                 // the chunk adapter must attach anew
};

using GenTLBufferInfoPtr = std::shared_ptr<GenTLBufferInfo>;

}  // namespace zo
