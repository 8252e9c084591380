// zo::ProcHeadTorvikRemoteDriver: the request of a GenTL device with the producer state of its buffer.
#pragma once

#include <cstdint>

#include "driver_framework/proc_head.h"
#include "gentl/gentl.h"

namespace zo {

class StreamChannelData;

// The GenTL state is written by the thread that queues the request (worker thread, under the
// function object's request lock) and read by the post-processing thread once the buffer is back.
class ProcHeadTorvikRemoteDriver : public CProcHead {
 public:
  using CProcHead::CProcHead;

  // Forgets the announced buffer (handle, stream, generation, data pointer); revokes nothing.
  void ClearGenTLState() {
    m_hBuffer = nullptr;
    m_pStream = nullptr;
    m_streamGeneration = 0;
    m_pAnnouncedData = nullptr;
    m_announcedBytes = 0;
  }
  void ClearPacketStatistics() {
    m_packetsRecovered = 0;
    m_resendRequestsIssued = 0;
    m_sizeFilled64 = 0;
  }

  BUFFER_HANDLE m_hBuffer = nullptr;      // null while not announced
  StreamChannelData* m_pStream = nullptr; // the stream the buffer was announced on
  uint64_t m_streamGeneration = 0;        // that stream's generation at the announcement
  void* m_pAnnouncedData = nullptr;       // the data pointer given to DSAnnounceBuffer
  size_t m_announcedBytes = 0;            // and the size given with it
  // Packet statistics of the last filled buffer.
  uint64_t m_packetsRecovered = 0;
  uint64_t m_resendRequestsIssued = 0;
  uint64_t m_sizeFilled64 = 0;
};

}  // namespace zo
