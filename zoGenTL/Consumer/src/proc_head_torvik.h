// zo::ProcHeadTorvikRemoteDriver: the request of a GenTL device, with the GenTL state of its buffer.
#pragma once

#include <cstdint>

#include "driver_framework/proc_head.h"
#include "gentl/gentl.h"

namespace zo {

class StreamChannelData;

// The buffer binding is changed by the acquisition engine's threads under the stream lock.
class ProcHeadTorvikRemoteDriver : public CProcHead {
 public:
  ProcHeadTorvikRemoteDriver(HOBJ requestList, DriverServices* driver) : CProcHead(requestList, driver) {}
  // Revokes a still announced buffer while the driver has a device function object.
  ~ProcHeadTorvikRemoteDriver() override;
  // The bytes the producer delivered.
  uint64_t GetBufferSize() const override { return m_deliveredSize; }

  // Before a buffer is prepared: forget stream, generation and shared buffer.
  void ClearStreamBinding();
  // Revokes an announced buffer at its stream, then clears the binding.
  void RevokeBuffer();

  uint64_t m_deliveredSize = 0;
  BUFFER_HANDLE m_hBuffer = nullptr;
  StreamChannelData* m_pStream = nullptr;
  uint32_t m_streamGeneration = 0;
  void* m_pBufferAddress = nullptr;
  bool m_sharedBuffer = false;
  uint64_t m_packetsRecovered = 0;
  uint64_t m_retransmitsIssued = 0;
};

}  // namespace zo
