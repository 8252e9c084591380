// The USB3 Vision stream's transfers over the USB layer.
#include "u3v_stream_libusbk.h"

#include <chrono>

#include "frame.h"
#include "u3v_device_libusbk.h"

namespace zo {

namespace {
constexpr uint32_t kErrorWaitTimeout = 258;
constexpr uint32_t kErrorNotFound = 1168;
// Waits on a read are cut into slices of this length so that WaitForTransfer can check between
// them whether the wait thread is still meant to run.
constexpr int64_t kWaitSliceMs = 200;
// The error of the calling thread's last WaitAndRelease (the release itself clears the layer's own).
thread_local uint32_t t_lastWaitError = 0;
}  // namespace

// ---------------------------------------------------------------------------------------------
void GenTLBufferU3V_libusbK::ResetBufferInfo() {
  GenTLBufferU3V::ResetBufferInfo();
  // Overwriting a slot forgets any handle stored in it without putting it back into m_handleQueue,
  // so the buffer's transfers must have been released before this runs.
  for (Slot* slot : {&m_leader, &m_final2, &m_trailer}) *slot = Slot{};
  for (Slot& slot : m_payload) slot = Slot{};
}

void GenTLBufferU3V_libusbK::SetPayloadTransferCount(uint32_t n, bool final2Used) {
  GenTLBufferU3V::SetPayloadTransferCount(n, final2Used);
  // With a final transfer 2 in use, n includes it, and since it has its own slot the vector gets
  // one entry fewer: n = 5 gives 4 payload slots. As in ResetBufferInfo, handles still held by the
  // old slots would be lost.
  m_payload.assign(final2Used && n > 0 ? n - 1 : n, Slot{});
}

// The returned pointer goes straight into the buffer, so a payload slot's pointer must not be kept
// across SetPayloadTransferCount, which rebuilds the vector. A payload index past the end or an
// unknown type yields nullptr, and callers treat that as "no such transfer".
GenTLBufferU3V_libusbK::Slot* GenTLBufferU3V_libusbK::GetOvlHandle(int type, uint32_t index) {
  switch (type) {
    case htLeader: return &m_leader;
    case htPayload: return index < m_payload.size() ? &m_payload[index] : nullptr;
    case htFinalTransfer2: return &m_final2;
    case htTrailer: return &m_trailer;
    default: return nullptr;
  }
}

uint8_t GenTLBufferU3V_libusbK::GetTransferState(int type, uint32_t index) {
  Slot* slot = GetOvlHandle(type, index);
  return slot ? slot->state : 0;
}

void GenTLBufferU3V_libusbK::SetTransferState(uint8_t value, int type, uint32_t index) {
  if (Slot* slot = GetOvlHandle(type, index)) slot->state = value;
}

// ---------------------------------------------------------------------------------------------
DataStreamModuleU3V_libusbK::DataStreamModuleU3V_libusbK(uint16_t index, KUSB_HANDLE streamInterfaceHandle,
                                                         const EndpointData& pipe, ::DeviceModuleU3V_libusbK* device)
    : DataStreamModuleU3V(index, pipe, device), m_usbDevice(device), streamInterfaceHandle_(streamInterfaceHandle) {
  const char* fn = "zo::DataStreamModuleU3V_libusbK::DataStreamModuleU3V_libusbK";
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  if (!usbk->pOvlK_Init_(&hKernelBufferPool_, streamInterfaceHandle_, OVL_POOL_SIZE_, KOVL_POOL_FLAG_NONE)) {
    hKernelBufferPool_ = nullptr;
    LogLibusbKCallFailure(Log(), fn, "libusbKAdapter::Instance()->pOvlK_Init_",
                          "( &hKernelBufferPool_, streamInterfaceHandle_, OVL_POOL_SIZE_, KOVL_POOL_FLAG_NONE )", usbk->LastError());
  }
  // The handles are drawn from the pool once, here. From then on they only move between
  // m_handleQueue and the buffers' slots. If the pool runs out early the stream works with the
  // handles obtained so far.
  for (int i = 0; hKernelBufferPool_ && i < OVL_POOL_SIZE_; ++i) {
    KOVL_HANDLE hOvl = nullptr;
    if (!usbk->pOvlK_Duzudav_(&hOvl, hKernelBufferPool_)) {
      LogLibusbKCallFailure(Log(), fn, "libusbKAdapter::Instance()->pOvlK_Duzudav_", "( &hOvl, hKernelBufferPool_ )", usbk->LastError());
      break;
    }
    m_handleQueue.push_back(hOvl);
  }
  // Started last, and from this constructor rather than the base's: the thread depends on this
  // class's overrides and on the handle queue filled above.
  StartWaitThread();
}

// The thread has to be stopped while this part of the object still exists, because the transfer
// operations it uses are pure virtual in the base class.
DataStreamModuleU3V_libusbK::~DataStreamModuleU3V_libusbK() { FreeKernelBufferPool(); }

LogMsgWriter& DataStreamModuleU3V_libusbK::Log() const { return LogWriter() ? *LogWriter() : GenTL::Log(); }

// The static_casts to GenTLBufferU3V_libusbK throughout this class rely on the stream's buffers
// being created here.
GenTLBuffer* DataStreamModuleU3V_libusbK::CreateBuffer(void* memory, uint64_t size, void* userData) {
  return new GenTLBufferU3V_libusbK(memory, size, userData, m_usbDevice->GetTimestampFrequency(), LogWriter(), MaxPacketSize());
}

void DataStreamModuleU3V_libusbK::FreeKernelBufferPool() {
  // Must come before the stream lock is taken. The wait thread takes that lock itself when it
  // delivers a buffer, so waiting for its end with the lock held could block both.
  StopThreads();
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  const char* fn = "zo::DataStreamModuleU3V_libusbK::FreeKernelBufferPool";
  std::deque<KOVL_HANDLE> handles;
  {
    std::lock_guard<std::mutex> h(m_handleLock);
    // Emptying the queue under its lock lets the release calls below run without holding it.
    handles.swap(m_handleQueue);
  }
  for (KOVL_HANDLE hOvl : handles)
    if (!usbk->pOvlK_Release_(hOvl))
      LogLibusbKCallFailure(Log(), fn, "libusbKAdapter::Instance()->pOvlK_Release_", "( hOvl )", usbk->LastError());
  if (hKernelBufferPool_ && !usbk->pOvlK_Free_(hKernelBufferPool_))
    LogLibusbKCallFailure(Log(), fn, "libusbKAdapter::Instance()->pOvlK_Free_", "( hKernelBufferPool_ )", usbk->LastError());
  // With the pointer cleared and the queue empty, a second call finds nothing to free.
  hKernelBufferPool_ = nullptr;
  // Adding the negated current count brings the counter to zero.
  AddTransfersInKernel(-static_cast<int64_t>(TransfersInKernel()));
}

size_t DataStreamModuleU3V_libusbK::FreeHandleCount() const {
  std::lock_guard<std::mutex> guard(m_handleLock);
  return m_handleQueue.size();
}

// ---------------------------------------------------------------------------------------------
bool DataStreamModuleU3V_libusbK::DuzudavOvlHandle(GenTLBufferU3V* buffer, int type, uint32_t index) {
  auto* slot = static_cast<GenTLBufferU3V_libusbK*>(buffer)->GetOvlHandle(type, index);
  if (!slot) return false;
  std::lock_guard<std::mutex> guard(m_handleLock);
  if (m_handleQueue.empty()) return false;
  // Any handle already in the slot would be overwritten and lost, so the slot must be empty. On
  // failure the slot stays as it was.
  slot->handle = m_handleQueue.front();
  m_handleQueue.pop_front();
  return true;
}

bool DataStreamModuleU3V_libusbK::HasFreeTransferHandles() const {
  // Compares against the need of a whole buffer, since handles are taken one part at a time: with
  // 6 transfers per buffer and 5 free handles the answer is false, and no buffer needs to be
  // started that could not get all its parts.
  const uint32_t needed = Geometry().transfersPerBuffer;
  return FreeHandleCount() >= needed;
}

void DataStreamModuleU3V_libusbK::ReleaseOvlHandle(GenTLBufferU3V* buffer, int type, uint32_t index) {
  auto* slot = static_cast<GenTLBufferU3V_libusbK*>(buffer)->GetOvlHandle(type, index);
  if (!slot || !slot->handle) return;
  KOVL_HANDLE hOvl = slot->handle;
  // Clearing the slot first makes a repeated release of the same part a no-op, which
  // CompleteBufferTransfers relies on in its leader error path.
  slot->handle = nullptr;
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  // The handle is reset before it goes back into the queue, where another buffer can pick it up at
  // once. It is returned even if the reset fails, so the number of handles in circulation does not
  // shrink.
  if (!usbk->pOvlK_ReUse_(hOvl))
    LogLibusbKCallFailure(Log(), "zo::DataStreamModuleU3V_libusbK::ReleaseOvlHandle", "libusbKAdapter::Instance()->pOvlK_ReUse_",
                          "( hOvl )", usbk->LastError());
  std::lock_guard<std::mutex> guard(m_handleLock);
  m_handleQueue.push_back(hOvl);
}

// Only gives handles back; it neither waits for nor cancels a read. Reads still in flight have to
// be ended first, for instance with AbortBufferTransfers.
void DataStreamModuleU3V_libusbK::ReleaseBufferTransfers(GenTLBufferU3V* buffer) {
  auto* b = static_cast<GenTLBufferU3V_libusbK*>(buffer);
  ReleaseOvlHandle(b, GenTLBufferU3V::htLeader, 0);
  for (uint32_t i = 0; i < b->GetPayloadTransferCount(); ++i) ReleaseOvlHandle(b, GenTLBufferU3V::htPayload, i);
  ReleaseOvlHandle(b, GenTLBufferU3V::htFinalTransfer2, 0);
  ReleaseOvlHandle(b, GenTLBufferU3V::htTrailer, 0);
}

bool DataStreamModuleU3V_libusbK::QueueBufferInKernel(uint8_t* memory, uint32_t size, GenTLBufferU3V* buffer, int type,
                                                      uint32_t index) {
  const char* fn = "zo::DataStreamModuleU3V_libusbK::QueueBufferInKernel";
  auto* b = static_cast<GenTLBufferU3V_libusbK*>(buffer);
  auto* slot = b->GetOvlHandle(type, index);
  if (!slot || !slot->handle) return false;
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  KUSB_DRIVER_API& usb = m_usbDevice->GetImpl()->Usb_;
  // An overlapped read normally returns zero with USBK_ERROR_IO_PENDING, which means it was
  // accepted. Immediate success is treated the same, as the result is still collected through the
  // handle. The memory has to stay valid until then. After a real failure the handle remains in
  // the slot for the caller to release.
  if (!usb.ReadPipe(streamInterfaceHandle_, EndpointAddress(), memory, size, nullptr, slot->handle)) {
    const uint32_t error = usbk->LastError();
    if (error != USBK_ERROR_IO_PENDING) {
      LogLibusbKCallFailure(Log(), fn, "dynamic_cast<DeviceModuleU3V_libusbK*>( pDevice_ )->GetImpl()->Usb_.ReadPipe",
                            "( streamInterfaceHandle_, pipe_.getEndpointAddress(), pBuffer, bufferSize, 0, hOvl )", error);
      Log().writeError("%s: Error while trying to queue '%s' index %u in kernel. Error code: 0x%08x(%d)\n", fn,
                       GenTLBufferU3V::THandleTypeToString(type).c_str(), index, error, static_cast<int>(error));
      slot->state = 0;
      if (error == USBK_ERROR_DEVICE_NOT_CONNECTED) NoteDeviceGone();
      return false;
    }
  }
  AddTransfersInKernel(1);
  // State 1 marks a submitted read; WaitAndRelease waits only on slots in this state.
  slot->state = 1;
  return true;
}

// ---------------------------------------------------------------------------------------------
bool DataStreamModuleU3V_libusbK::WaitForTransfer(KOVL_HANDLE handle, int64_t timeoutMs, bool cancel, uint32_t* transferred) {
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  // A negative time-out waits until the read ends or the thread is stopped, zero skips the loop
  // and makes just the single poll at the end, and a positive one is split up: 450 ms becomes
  // waits of about 200, 200 and 50 ms.
  while (timeoutMs != 0) {
    int64_t slice = kWaitSliceMs;
    if (timeoutMs > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      slice = std::min<int64_t>(slice, left);
    }
    if (usbk->pOvlK_Wait_(handle, static_cast<int32_t>(slice), 0, transferred)) return true;
    // USBK_ERROR_IO_INCOMPLETE only says that the slice ran out, so the loop goes on. Another
    // error means the read itself has ended.
    if (usbk->LastError() != USBK_ERROR_IO_INCOMPLETE || !WaitThreadRunning()) break;
  }
  // With a zero time-out no wait has been made yet, so the last error belongs to some earlier call
  // and must not be judged here.
  if (usbk->LastError() != USBK_ERROR_IO_INCOMPLETE && timeoutMs != 0) return false;  // the read ended with an error
  // One last look without waiting picks up a read that finished just now; if it is still pending
  // and cancel is set, it is cancelled.
  return usbk->pOvlK_Wait_(handle, 0, cancel ? KOVL_WAIT_FLAG_CANCEL_ON_TIMEOUT : 0, transferred) != 0;
}

bool DataStreamModuleU3V_libusbK::WaitAndRelease(GenTLBufferU3V* buffer, int type, uint32_t index, int64_t timeoutMs,
                                                 bool cancel, uint32_t* transferred) {
  auto* slot = static_cast<GenTLBufferU3V_libusbK*>(buffer)->GetOvlHandle(type, index);
  *transferred = 0;
  bool done = false;
  // Preset for a slot without a submitted read, so that such a part is reported as failed rather
  // than as an empty success.
  uint32_t error = USBK_ERROR_INVALID_HANDLE;
  if (slot && slot->handle && slot->state == 1) {
    done = WaitForTransfer(slot->handle, timeoutMs, cancel, transferred);
    error = done ? 0 : libusbKAdapter::Instance()->LastError();
    slot->state = 0;
  }
  // The handle is given back whatever the outcome. A caller whose read may still be pending
  // therefore has to pass cancel = true, or the handle would be reused under a live read.
  ReleaseOvlHandle(buffer, type, index);
  t_lastWaitError = error;
  return done;
}

int DataStreamModuleU3V_libusbK::HandleStreamReadErrors(uint32_t* flags, GenTLBufferU3V* buffer, int type, uint32_t index) {
  // Reads the value left by the same thread's last WaitAndRelease, so it has to be called directly
  // after the failure it describes. An error obtained in another way must be stored there first,
  // as the leader path does.
  const uint32_t error = t_lastWaitError;
  if (error == 0) return 0;
  *flags |= bsfIncomplete;
  switch (error) {
    case USBK_ERROR_GEN_FAILURE:
    // A stop makes outstanding reads fail this way too, so the same code counts as aborted during
    // a stop and as corrupt data otherwise.
    case kErrorNotFound: *flags |= StopPending() ? bsfAborted : bsfCorrupt; break;
    case kErrorWaitTimeout: *flags |= bsfTimedOut; break;
    case USBK_ERROR_OPERATION_ABORTED: *flags |= bsfAborted; break;
    case USBK_ERROR_IO_INCOMPLETE: break;
    case USBK_ERROR_CANCELLED: {
      // A cancelled read does not tell why it was cancelled, so the time since the buffer's wait
      // began decides. With a time-out of 1000 ms, 1003 ms elapsed gives timed out and 400 ms
      // gives aborted; with no time-out it is always aborted.
      const double elapsedMs = buffer->WaitWatch().elapsed() * 1000.0;
      *flags |= (buffer->timeout != 0 && elapsedMs > buffer->timeout) ? bsfTimedOut : bsfAborted;
      break;
    }
    case USBK_ERROR_DEVICE_NOT_CONNECTED:
      NoteDeviceGone();
      *flags |= bsfCorrupt;
      break;
    default:
      *flags |= bsfCorrupt;
      Log().writeError("%s(%d): An unexpected system error did occur: 0x%08x(%d)(%s) while processing '%s'(%u) of the current buffer.\n",
                       "zo::DataStreamModuleU3V_libusbK::HandleStreamReadErrors", __LINE__, error, static_cast<int>(error),
                       SystemErrorText(error).c_str(), GenTLBufferU3V::THandleTypeToString(type).c_str(), index);
  }
  return 0;
}

void DataStreamModuleU3V_libusbK::AbortBufferTransfers(GenTLBufferU3V* buffer, uint32_t* flags) {
  auto* b = static_cast<GenTLBufferU3V_libusbK*>(buffer);
  auto abort = [&](int type, uint32_t index) {
    auto* slot = b->GetOvlHandle(type, index);
    if (!slot || !slot->handle) return;
    uint32_t n = 0;
    // Remembered beforehand because WaitAndRelease clears the state. A part that has a handle but
    // was never submitted just returns it and adds no error flags.
    const bool submitted = slot->state == 1;
    if (!WaitAndRelease(b, type, index, 0, true, &n) && submitted) HandleStreamReadErrors(flags, b, type, index);
  };
  abort(GenTLBufferU3V::htLeader, 0);
  for (uint32_t i = 0; i < b->GetPayloadTransferCount(); ++i) abort(GenTLBufferU3V::htPayload, i);
  abort(GenTLBufferU3V::htFinalTransfer2, 0);
  abort(GenTLBufferU3V::htTrailer, 0);
}

void DataStreamModuleU3V_libusbK::AbortAndResetStreamPipe() {
  const char* fn = "zo::DataStreamModuleU3V_libusbK::AbortAndResetStreamPipe";
  KUSB_DRIVER_API& usb = m_usbDevice->GetImpl()->Usb_;
  if (!usb.AbortPipe) return;
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  if (!usb.AbortPipe(streamInterfaceHandle_, EndpointAddress()))
    LogLibusbKCallFailure(Log(), fn, "pU3VImpl_->Usb_.AbortPipe", "( streamInterfaceHandle_, pipe_.getEndpointAddress() )", usbk->LastError());
  // The halt stands between abort and reset because ResetPipe clears a stall; a halt after it
  // would leave the endpoint stalled. Failures are logged and the sequence carries on.
  m_usbDevice->HaltEndpoint(EndpointAddress());
  if (!usb.ResetPipe(streamInterfaceHandle_, EndpointAddress()))
    LogLibusbKCallFailure(Log(), fn, "pU3VImpl_->Usb_.ResetPipe", "( streamInterfaceHandle_, pipe_.getEndpointAddress() )", usbk->LastError());
}

// ---------------------------------------------------------------------------------------------
bool DataStreamModuleU3V_libusbK::CompleteBufferTransfers(GenTLBufferU3V* buffer, uint32_t* flags, bool* leaderFailed) {
  auto* b = static_cast<GenTLBufferU3V_libusbK*>(buffer);
  b->WaitWatch().restart();
  // A buffer time-out of 0 means no limit. The value applies to each part's wait separately, not
  // to the buffer as a whole.
  int64_t t = b->timeout != 0 ? static_cast<int64_t>(b->timeout) : -1;
  uint32_t n = 0;
  // Leader: a time-out stops the device's streaming and ends the wait for every other part at once.
  auto* leader = b->GetOvlHandle(GenTLBufferU3V::htLeader, 0);
  // Waits without cancelling, so that on a time-out the device's streaming is switched off before
  // the leader read is cancelled below.
  if (leader->handle && WaitForTransfer(leader->handle, t, false, &n)) {
    leader->state = 0;
    ReleaseOvlHandle(b, GenTLBufferU3V::htLeader, 0);
    ProcessLeaderPacket(b, n);
  } else {
    // Fetched before EnableStream, whose own calls could replace the layer's last error.
    const uint32_t error = libusbKAdapter::Instance()->LastError();
    EnableStream(false);
    *leaderFailed = true;
    const bool pending = error == USBK_ERROR_IO_INCOMPLETE || error == USBK_ERROR_IO_PENDING;
    if (pending) {
      *flags |= StopPending() ? bsfAborted : bsfTimedOut;
    } else {
      t_lastWaitError = error;
      HandleStreamReadErrors(flags, b, GenTLBufferU3V::htLeader, 0);
    }
    // From here on the remaining parts are only polled and cancelled, not waited for.
    t = 0;
    // The leader may have arrived after the wait expired. It is then processed normally, but the
    // flags and leaderFailed set above stay.
    if (pending && WaitAndRelease(b, GenTLBufferU3V::htLeader, 0, 0, true, &n)) {
      ProcessLeaderPacket(b, n);
    } else {
      if (pending) HandleStreamReadErrors(flags, b, GenTLBufferU3V::htLeader, 0);
      leader->state = 0;
      ReleaseOvlHandle(b, GenTLBufferU3V::htLeader, 0);
      // The buffer is not delivered, and its payload, final transfer 2 and trailer slots may still
      // hold handles, which are left to the caller.
      if (!WaitThreadRunning()) return false;
    }
    // A halted pipe stays halted until it is reset; the other reads go with it.
    if (error == USBK_ERROR_GEN_FAILURE && !StopPending()) {
      std::lock_guard<std::recursive_mutex> guard(m_streamLock);
      AbortAndResetStreamPipe();
    }
  }
  // Goes through all payload parts even after a failure, since each needs its read ended and its
  // handle returned. The first failure sets t to 0: if part 1 of 4 times out after 1000 ms, parts
  // 2 and 3 are polled at once instead of adding up to 2000 ms.
  for (uint32_t i = 0; i < b->GetPayloadTransferCount(); ++i) {
    if (WaitAndRelease(b, GenTLBufferU3V::htPayload, i, t, true, &n)) {
      ProcessPayloadPacket(b, i, n);
    } else {
      HandleStreamReadErrors(flags, b, GenTLBufferU3V::htPayload, i);
      t = 0;
    }
  }
  if (!WaitThreadRunning()) return false;
  if (b->Geometry().finalTransfer2Size != 0) {
    if (WaitAndRelease(b, GenTLBufferU3V::htFinalTransfer2, 0, t, true, &n)) {
      ProcessFinalTransfer2Packet(b, n);
    } else {
      HandleStreamReadErrors(flags, b, GenTLBufferU3V::htFinalTransfer2, 0);
      t = 0;
      if (!WaitThreadRunning()) return false;
    }
  }
  if (WaitAndRelease(b, GenTLBufferU3V::htTrailer, 0, t, true, &n)) {
    ProcessTrailerPacket(b, n);
  } else {
    HandleStreamReadErrors(flags, b, GenTLBufferU3V::htTrailer, 0);
    if (!WaitThreadRunning()) return false;
  }
  // This function takes the stream lock only for the delivery, not for the waits, which can last
  // as long as the time-out or longer.
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  // A buffer with failed parts is delivered as well; the collected flags tell the receiver what
  // went wrong.
  PushKernelBufferToResultQueue(b, *flags);
  // The handles just released can serve the next waiting buffers. During a stop nothing is
  // submitted, as those reads would only have to be cancelled again.
  if (Started() && !StopPending()) QueueBuffersInKernel();
  return true;
}

}  // namespace zo
