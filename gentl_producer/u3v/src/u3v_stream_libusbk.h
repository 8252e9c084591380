// The USB3 Vision stream's transfers over the USB layer: a pool of 64 overlapped handles, one read
// per part of a block, waits with time-outs and cancellation, and the failure classification.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "libusbk_adapter.h"
#include "u3v_stream.h"

class DeviceModuleU3V_libusbK;

namespace zo {

// A U3V buffer with one overlapped handle and one state per transfer of its block.
class GenTLBufferU3V_libusbK : public GenTLBufferU3V {
 public:
  struct Slot {
    KOVL_HANDLE handle = nullptr;
    uint8_t state = 0;  // 1: read submitted
  };
  using GenTLBufferU3V::GenTLBufferU3V;

  void ResetBufferInfo() override;
  void SetPayloadTransferCount(uint32_t n, bool final2Used) override;
  uint8_t GetTransferState(int type, uint32_t index);
  void SetTransferState(uint8_t value, int type, uint32_t index);
  size_t GetPayloadTransferCount() const { return m_payload.size(); }
  // The slot of a transfer; null for an unknown type or index.
  Slot* GetOvlHandle(int type, uint32_t index);

 private:
  Slot m_leader, m_final2, m_trailer;
  std::vector<Slot> m_payload;  // payload transfers, final transfer 1 last
};

class DataStreamModuleU3V_libusbK : public DataStreamModuleU3V {
 public:
  static constexpr int32_t OVL_POOL_SIZE_ = 64;

  DataStreamModuleU3V_libusbK(uint16_t index, KUSB_HANDLE streamInterfaceHandle, const EndpointData& pipe,
                              ::DeviceModuleU3V_libusbK* device);
  ~DataStreamModuleU3V_libusbK() override;

  GenTLBuffer* CreateBuffer(void* memory, uint64_t size, void* userData) override;
  std::string StreamDriverTechnology() const override { return "libusbK Kernel Streaming"; }
  // Ends the threads and gives every handle back before the stream interface handle goes.
  void FreeKernelBufferPool();
  size_t FreeHandleCount() const;

 protected:
  void AbortBufferTransfers(GenTLBufferU3V* buffer, uint32_t* flags) override;
  bool QueueBufferInKernel(uint8_t* memory, uint32_t size, GenTLBufferU3V* buffer, int type, uint32_t index) override;
  bool DuzudavOvlHandle(GenTLBufferU3V* buffer, int type, uint32_t index) override;
  bool HasFreeTransferHandles() const override;
  void AbortAndResetStreamPipe() override;
  bool CompleteBufferTransfers(GenTLBufferU3V* buffer, uint32_t* flags, bool* leaderFailed) override;
  void ReleaseBufferTransfers(GenTLBufferU3V* buffer) override;

 private:
  // 0 always; adds the flags the thread's last system error stands for.
  int HandleStreamReadErrors(uint32_t* flags, GenTLBufferU3V* buffer, int type, uint32_t index);
  void ReleaseOvlHandle(GenTLBufferU3V* buffer, int type, uint32_t index);
  // Waits for one read; timeoutMs < 0 without limit (in slices, so that the end of the wait
  // thread is noticed), 0 not at all. With cancel a read still pending at the end is cancelled.
  bool WaitForTransfer(KOVL_HANDLE handle, int64_t timeoutMs, bool cancel, uint32_t* transferred);
  bool WaitAndRelease(GenTLBufferU3V* buffer, int type, uint32_t index, int64_t timeoutMs, bool cancel, uint32_t* transferred);
  LogMsgWriter& Log() const;

  ::DeviceModuleU3V_libusbK* m_usbDevice;
  KUSB_HANDLE streamInterfaceHandle_;
  KOVL_POOL_HANDLE hKernelBufferPool_ = nullptr;
  mutable std::mutex m_handleLock;  // leaf: the free handles
  std::deque<KOVL_HANDLE> m_handleQueue;
};

}  // namespace zo
