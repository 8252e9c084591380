// The USB3 Vision data stream: SIRM set-up, engine commands, the wait thread and delivery.
#include "u3v_stream.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "frame.h"
#include "u3v_device.h"

namespace zo {

namespace {
// Also the limit for one block: PrepareCapture refuses a geometry with 65 transfers, because a
// buffer needs its handles all at once and could never get them.
constexpr uint32_t kPoolSize = 64;  // handles per stream (the libusbK pool)
}

DataStreamModuleU3V::DataStreamModuleU3V(uint16_t index, const EndpointData& pipe, ::DeviceModuleU3V* device)
    : DataStreamModule(index, device->LogWriter()),
      m_device(device),
      m_endpointAddress(pipe.endpointAddress),
      m_maxPacketSize(static_cast<uint16_t>(pipe.maxPacketSize)) {
  // Placeholder geometry until PrepareCapture computes the real one: one leader, one payload
  // transfer and one trailer make the 3 transfers per buffer.
  m_geometry.transferCount = 1;
  m_geometry.leaderSize = m_geometry.trailerSize = m_maxPacketSize;
  m_geometry.transfersPerBuffer = 3;
  InitStreamInfo(8, 0, 0);
  uint32_t siInfo = 0;
  // The conditions are evaluated in order, so the info register is read here just on devices of
  // version 1.2 or later, and the capability register when bit 0 of the info is set.
  if (m_device->IsU3VVersionAtLeast(1, 2) && ReadSirm(u3v::Sirm::Info, &siInfo, 4) && (siInfo & 1)) {
    uint32_t capability = 0;
    if (ReadSirm(u3v::Sirm::Capability2, &capability, 4))
      WriteSirm(u3v::Sirm::Configuration2, u3v::Configuration2For(capability));
  }
  SetMaxBulkTransferSize();
  // The device may still have its stream enabled from earlier use; the module starts with it
  // switched off.
  EnableStream(false);
}

// Both threads use this object's members, so they have to end before any member is destroyed.
DataStreamModuleU3V::~DataStreamModuleU3V() { StopThreads(); }

// ---------------------------------------------------------------------------------------------
bool DataStreamModuleU3V::ReadSirm(uint64_t offset, void* value, size_t size) {
  // Offsets are relative to the SIRM block of this stream's channel.
  return m_device->ReadRegister(m_device->SirmAddress(ChannelIndex()) + offset, value, size);
}

bool DataStreamModuleU3V::WriteSirm(uint64_t offset, uint32_t value) {
  return m_device->WriteRegister(m_device->SirmAddress(ChannelIndex()) + offset, value);
}

// Changes bit 0 and keeps the other bits: 0x6 becomes 0x7 when enabled and 0x6 again when
// disabled. If the register can't be read, nothing is written, since the other bits would be
// unknown; callers are not told.
void DataStreamModuleU3V::EnableStream(bool enable) {
  uint32_t control = 0;
  if (!ReadSirm(u3v::Sirm::Control, &control, 4)) return;
  WriteSirm(u3v::Sirm::Control, enable ? (control | 1u) : (control & ~1u));
}

void DataStreamModuleU3V::SetMaxBulkTransferSize() {
  m_maxBulkTransferSize = u3v::MaxBulkTransferSize(static_cast<int>(m_device->SpeedCode()));
  // The shift turns bytes into whole megabytes: 4194304 >> 20 is 4.
  LogWriter()->writeInformation(
      "%s(%d): Maximum bulk transfer size used for device '%s' on stream channel %u: %u MB(0x%08x bytes).\n",
      "zo::DataStreamModuleU3V::SetMaxBulkTransferSize", __LINE__, m_device->GetDeviceID().c_str(),
      static_cast<unsigned>(ChannelIndex()), m_maxBulkTransferSize >> 20, m_maxBulkTransferSize);
}

u3v::StreamGeometry DataStreamModuleU3V::Geometry() const {
  // The cast is needed to lock in a const method. The mutex is recursive, so code that already
  // holds the stream lock may call this too.
  std::lock_guard<std::recursive_mutex> guard(const_cast<std::recursive_mutex&>(m_streamLock));
  return m_geometry;
}

uint64_t DataStreamModuleU3V::TransfersInKernel() const {
  std::lock_guard<std::recursive_mutex> guard(const_cast<std::recursive_mutex&>(m_streamLock));
  return static_cast<uint64_t>(m_transfersInKernel);
}

// The count is signed and is added as it is, so a negative value takes transfers off again.
void DataStreamModuleU3V::AddTransfersInKernel(int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  m_transfersInKernel += count;
}

uint32_t DataStreamModuleU3V::ConvertPayloadType(uint32_t transportCode) const {
  return static_cast<uint32_t>(u3v::GenTLPayloadType(static_cast<uint16_t>(transportCode)));
}

// ---------------------------------------------------------------------------------------------
INFO_DATATYPE DataStreamModuleU3V::GetInfoType(int32_t command) { return DataStreamModule::GetInfoType(command); }

void DataStreamModuleU3V::GetInfo(int32_t command, void* buffer, size_t* size) {
  switch (command) {
    case STREAM_INFO_PAYLOAD_SIZE: {
      // Checked before the device is read, so a buffer that is too small costs no register access.
      // A null buffer is a query for the size and passes.
      if (buffer && *size < sizeof(size_t))
        throw ETLBufferTooSmall(FormatString("Buffer too small. Got %zu while %zu where needed", *size, sizeof(size_t)));
      uint64_t payload = 0;
      uint64_t length = 8;
      m_device->ReadRemote(m_device->SirmAddress(ChannelIndex()) + u3v::Sirm::RequiredPayloadSize, &payload, &length);
      return GenTL::copyUInt64ToBuffer(payload, buffer, size);
    }
    case STREAM_INFO_DEFINES_PAYLOADSIZE:
      if (buffer && *size == 0) throw ETLBufferTooSmall(FormatString("Buffer too small. Got %u while %u where needed", 0u, 1u));
      return GenTL::copyBool8ToBuffer(true, buffer, size);
    default:
      return DataStreamModule::GetInfo(command, buffer, size);
  }
}

// ---------------------------------------------------------------------------------------------
void DataStreamModuleU3V::QueueBuffer(GenTLBuffer* buffer) {
  {
    std::lock_guard<std::mutex> guard(m_inputLock);
    // The cast relies on the buffers of this stream being created as GenTLBufferU3V. The input
    // lock is released before the wake lock is taken, so the two are not held together.
    m_input.push_back(static_cast<GenTLBufferU3V*>(buffer));
  }
  WakeWaitThread();
}

uint64_t DataStreamModuleU3V::NumQueued() const {
  std::lock_guard<std::mutex> guard(m_inputLock);
  return m_input.size();
}

// Hands out buffers in the order they were queued. With an empty queue the caller's pointer stays
// unchanged.
bool DataStreamModuleU3V::TakeInput(GenTLBufferU3V** buffer) {
  std::lock_guard<std::mutex> guard(m_inputLock);
  if (m_input.empty()) return false;
  *buffer = m_input.front();
  m_input.pop_front();
  return true;
}

void DataStreamModuleU3V::WakeWaitThread() {
  {
    std::lock_guard<std::mutex> guard(m_wakeLock);
    // The flag keeps a wake-up that arrives while the wait thread is busy: its next wait finds the
    // flag set and returns at once.
    m_wakePending = true;
  }
  // Wakes everyone, because StopStreaming waits on the same condition variable as the wait thread.
  m_wake.notify_all();
}

void DataStreamModuleU3V::NoteDeviceGone() {
  // The exchange lets just the first caller go on, so the log entry, the unplug report and the
  // abort happen once, even if several transfers fail.
  if (m_deviceGone.exchange(true)) return;
  LogWriter()->writeError("%s: Device '%s' is gone; stream %u stops submitting buffers.\n", "zo::DataStreamModuleU3V::NoteDeviceGone",
                          m_device->GetDeviceID().c_str(), static_cast<unsigned>(ChannelIndex()));
  // Before the failed buffer is handed back: a consumer that asks the access status for it learns
  // that the device went, without waiting for the hot-plug notice.
  m_device->ReportUnplugged();
  // A consumer waiting for a buffer learns it now instead of at its time-out.
  OutputQueue().requestAbort();
}

// ---------------------------------------------------------------------------------------------
void DataStreamModuleU3V::PrepareCapture() {
  // Asks the device for its block sizes, derives the split into transfers, writes it back and then
  // enables the stream. A failure throws before the enable, so HandleCommand can report that the
  // start did not happen. m_geometry is replaced after all writes have succeeded.
  uint32_t siInfo = 0, requiredLeader = 0, requiredTrailer = 0;
  uint64_t requiredPayload = 0;
  if (!ReadSirm(u3v::Sirm::Info, &siInfo, 4) || !ReadSirm(u3v::Sirm::RequiredPayloadSize, &requiredPayload, 8) ||
      !ReadSirm(u3v::Sirm::RequiredLeaderSize, &requiredLeader, 4) ||
      !ReadSirm(u3v::Sirm::RequiredTrailerSize, &requiredTrailer, 4)) {
    throw ETLIOError(FormatString("Failed to read the streaming interface registers of device '%s'", m_device->GetDeviceID().c_str()));
  }
  u3v::GeometryInput in;
  in.siInfo = siInfo;
  in.maxPacketSize = m_maxPacketSize;
  in.requiredPayloadSize = requiredPayload;
  in.requiredLeaderSize = requiredLeader;
  in.requiredTrailerSize = requiredTrailer;
  in.maxBulkTransferSize = m_maxBulkTransferSize;
  u3v::StreamGeometry g;
  // The pool check is reached just when the geometry was computed without a problem, so it sees a
  // valid transfer count.
  if (u3v::ComputeGeometry(in, &g) != u3v::GeometryProblem::None || g.transfersPerBuffer > kPoolSize) {
    throw ETLInvalidParameter(FormatString(
        "Device '%s' asks for a block that cannot be transferred (payload %llu bytes, leader %u, trailer %u; at most %u "
        "transfers per buffer)",
        m_device->GetDeviceID().c_str(), static_cast<unsigned long long>(requiredPayload), requiredLeader, requiredTrailer, kPoolSize));
  }
  // The chain stops at the first refused write.
  const bool written = WriteSirm(u3v::Sirm::MaximumLeaderSize, g.leaderSize) &&
                       WriteSirm(u3v::Sirm::PayloadTransferSize, g.transferSize) &&
                       WriteSirm(u3v::Sirm::PayloadTransferCount, g.transferCount) &&
                       WriteSirm(u3v::Sirm::PayloadFinalTransfer1Size, g.finalTransfer1Size) &&
                       WriteSirm(u3v::Sirm::PayloadFinalTransfer2Size, g.finalTransfer2Size) &&
                       WriteSirm(u3v::Sirm::MaximumTrailerSize, g.trailerSize);
  if (!written)
    throw ETLIOError(FormatString("Failed to configure the streaming interface of device '%s'", m_device->GetDeviceID().c_str()));
  {
    std::lock_guard<std::recursive_mutex> guard(m_streamLock);
    // The size and count of every later submission come from this copy.
    // UpdateUsedKernelBufferCount uses it as well, so it must not change while buffers are in the
    // kernel.
    m_geometry = g;
    // Block IDs start anew with each run; without the reset, the first block would be compared
    // with the last one of the previous run.
    m_lastBlockId = 0;
  }
  // Comes last, so the device does not start sending before its transfer sizes are set.
  EnableStream(true);
}

// Called with the stream lock held.
void DataStreamModuleU3V::QueueBuffersInKernel() {
  // Handles are checked before a buffer is taken, so a buffer stays in the input queue, in its
  // place, while the pool is used up.
  while (!m_deviceGone.load() && HasFreeTransferHandles()) {
    GenTLBufferU3V* buffer = nullptr;
    if (!TakeInput(&buffer)) return;
    QueueOneBuffer(buffer);
  }
}

// Submits one buffer as a series of reads: leader, payload, trailer. With transferCount 2 and both
// final transfers in use there are 3 payload transfers, and 1 + 3 + 1 + 1 = 6 per buffer. The
// buffer ends up either in m_kernelQueue, fully submitted, or in the result queue with an error
// flag. Needs the stream lock.
void DataStreamModuleU3V::QueueOneBuffer(GenTLBufferU3V* buffer) {
  const char* fn = "zo::DataStreamModuleU3V::QueueBuffersInKernel";
  const u3v::StreamGeometry g = m_geometry;
  if (buffer->Size() < g.payloadSize) {
    LogWriter()->writeError(
        "%s: Error while trying to queue a request in kernel: The supplied buffer %p(%zu bytes) is too small. Bytes needed: %zu.\n", fn,
        static_cast<void*>(buffer), static_cast<size_t>(buffer->Size()), static_cast<size_t>(g.payloadSize));
    // Nothing of this buffer has reached the kernel, so it goes straight to the result queue.
    // PushKernelBufferToResultQueue would subtract transfers that were not counted.
    PushToResultQueue(buffer, bsfDataLargerThanBuffer);
    return;
  }
  const bool final2 = g.finalTransfer2Size != 0;
  const uint32_t payloadTransfers = g.transferCount + (g.finalTransfer1Size != 0 ? 1 : 0);
  // Read before BeginBlock and set again afterwards, so the queued state survives the start of a
  // new block.
  const uint32_t queuedFlag = buffer->Flags() & bsfQueued;
  buffer->BeginBlock(g);
  // Leader and trailer are left out; final transfer 2 is included. For 6 transfers per buffer this
  // gives 4.
  buffer->SetPayloadTransferCount(g.transfersPerBuffer - 2, final2);
  buffer->ModifyFlags(true, bsfAcquiring | queuedFlag);
  // Has to come before the submissions: they hand out pointers into the scratch memory, which a
  // later resize could move.
  buffer->ResizeScratch(g.leaderSize, g.finalTransfer2Size, g.trailerSize);

  // The handles for the whole block are collected before the first submission. A shortage thus
  // shows up while nothing is in the kernel, and releasing the handles is enough to undo it.
  bool handles = DuzudavOvlHandle(buffer, GenTLBufferU3V::htLeader, 0);
  for (uint32_t i = 0; handles && i < payloadTransfers; ++i) handles = DuzudavOvlHandle(buffer, GenTLBufferU3V::htPayload, i);
  if (handles && final2) handles = DuzudavOvlHandle(buffer, GenTLBufferU3V::htFinalTransfer2, 0);
  if (handles) handles = DuzudavOvlHandle(buffer, GenTLBufferU3V::htTrailer, 0);
  if (!handles) {
    LogWriter()->writeError("%s: Error while trying to queue a request in kernel: Failed to duzudav the needed amount of transfer handles.\n", fn);
    ReleaseBufferTransfers(buffer);
    buffer->ModifyFlags(false, bsfAcquiring);
    PushToResultQueue(buffer, bsfRequestFailed);
    return;
  }
  // Leader, payload transfers (final 1 last), final 2, trailer; a refusal ends the submission, so
  // that no later read of this buffer takes data meant for another.
  std::vector<bool> accepted;
  // Records one result per transfer in submission order, which is the layout LogQueueBufferError
  // expects. After a refusal the later ones are recorded as failed without being tried.
  auto submit = [&](uint8_t* memory, uint32_t size, int type, uint32_t index) {
    const bool ok = (accepted.empty() || accepted.back()) && QueueBufferInKernel(memory, size, buffer, type, index);
    accepted.push_back(ok);
  };
  submit(buffer->LeaderScratch().data(), g.leaderSize, GenTLBufferU3V::htLeader, 0);
  // The payload lands back to back in the user's buffer: with a transfer size of 1048576 and a
  // count of 2, the offsets are 0 and 1048576, and final transfer 1 starts at 2097152. The index
  // is widened first so that the product is computed in 64 bits.
  for (uint32_t j = 0; j < g.transferCount; ++j)
    submit(buffer->Base() + uint64_t{j} * g.transferSize, g.transferSize, GenTLBufferU3V::htPayload, j);
  if (g.finalTransfer1Size)
    submit(buffer->Base() + uint64_t{g.transferCount} * g.transferSize, g.finalTransfer1Size, GenTLBufferU3V::htPayload, g.transferCount);
  // Read into scratch memory and passed on by ProcessFinalTransfer2Packet, so the read itself does
  // not depend on the room left in the user's buffer.
  if (final2) submit(buffer->FinalTransfer2Scratch().data(), g.finalTransfer2Size, GenTLBufferU3V::htFinalTransfer2, 0);
  submit(buffer->TrailerScratch().data(), g.trailerSize, GenTLBufferU3V::htTrailer, 0);
  size_t queued = 0;
  for (bool ok : accepted) queued += ok ? 1 : 0;
  if (queued < g.transfersPerBuffer) {
    LogQueueBufferError(accepted, final2);
    // The push below subtracts a full buffer's worth of transfers, so the refused ones are added
    // first to keep the count balanced: with 4 of 6 accepted, 2 are added here and 6 are taken
    // off.
    AddTransfersInKernel(static_cast<int64_t>(g.transfersPerBuffer - queued));
    uint32_t result = bsfRequestFailed;
    // The transfers already accepted have to be ended before the buffer is handed back, as they
    // still point into its memory.
    AbortBufferTransfers(buffer, &result);
    buffer->ModifyFlags(false, bsfAcquiring);
    PushKernelBufferToResultQueue(buffer, result);
    return;
  }
  // Just fully submitted buffers get here. The queue keeps submission order, which is also the
  // order in which the pipe fills them.
  m_kernelQueue.push_back(buffer);
}

// Decodes the results by position: 6 entries with final transfer 2 in use mean the leader at 0, 6
// - 2 - 1 = 3 payload transfers at 1 to 3, final transfer 2 at 4 and the trailer at 5. Needs at
// least the leader and trailer entries, or the unsigned subtraction wraps.
void DataStreamModuleU3V::LogQueueBufferError(const std::vector<bool>& accepted, bool final2Used) {
  auto text = [](bool ok) { return ok ? "OK" : "FAILED"; };
  const size_t count = accepted.size();
  const size_t payloads = count - 2 - (final2Used ? 1 : 0);
  std::string payload = payloads > 1 ? "Payload buffers: " : "Payload buffer: ";
  for (size_t i = 0; i < payloads; ++i) payload += "[" + std::to_string(i) + "]: " + text(accepted[1 + i]) + ", ";
  LogWriter()->writeError("%s: Error while trying to queue a request in kernel: Leader: %s, %sFinalTransfer2: %s, Trailer: %s.\n",
                          "zo::DataStreamModuleU3V::QueueBuffersInKernel", text(accepted[0]), payload.c_str(),
                          final2Used ? text(accepted[count - 2]) : "NOT USED", text(accepted[count - 1]));
}

// ---------------------------------------------------------------------------------------------
void DataStreamModuleU3V::ProcessLeaderPacket(GenTLBufferU3V* buffer, size_t received) {
  // The length is capped at the scratch size, so the parser is not pointed past the memory that
  // was really filled. The trailer is handled the same way.
  buffer->ProcessLeader(buffer->LeaderScratch().data(), std::min(received, buffer->LeaderScratch().size()));
}

void DataStreamModuleU3V::ProcessPayloadPacket(GenTLBufferU3V* buffer, uint32_t index, size_t received) {
  buffer->ProcessPayloadTransfer(index, received);
}

void DataStreamModuleU3V::ProcessFinalTransfer2Packet(GenTLBufferU3V* buffer, size_t received) {
  auto& scratch = buffer->FinalTransfer2Scratch();
  // More data than the scratch memory holds can't be passed on. The transfer is logged and still
  // counted as received, but its content is dropped.
  if (received > scratch.size()) {
    LogWriter()->writeError(
        "%s: Received more data for 'finalTransfer2' than expected. Received: %u, capture buffer size: %zu, calculated copy buffer size: %zu.\n",
        "zo::DataStreamModuleU3V::ProcessFinalTransfer2Packet", static_cast<unsigned>(received), static_cast<size_t>(buffer->Size()),
        scratch.size());
    ++buffer->packetsReceived;
    return;
  }
  buffer->ProcessFinalTransfer2(scratch.data(), received);
}

void DataStreamModuleU3V::ProcessTrailerPacket(GenTLBufferU3V* buffer, size_t received) {
  buffer->ProcessTrailer(buffer->TrailerScratch().data(), std::min(received, buffer->TrailerScratch().size()));
}

// ---------------------------------------------------------------------------------------------
void DataStreamModuleU3V::UpdateUsedKernelBufferCount() {
  // Takes one buffer's worth of transfers off the count, however many of them really completed. A
  // count that would turn negative is logged and set to 0: with 4 in the kernel and 6 returning,
  // it becomes 0 and not -2.
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  const int64_t returning = m_geometry.transfersPerBuffer;
  if (m_transfersInKernel - returning < 0) {
    LogWriter()->writeError(
        "%s: BUG in acquisition engine! More buffers are returned than there have been requested?! Returning: %lld, queued in kernel right now: %lld\n",
        "zo::DataStreamModuleU3V::UpdateUsedKernelBufferCount", static_cast<long long>(returning),
        static_cast<long long>(m_transfersInKernel));
    m_transfersInKernel = 0;
  } else {
    m_transfersInKernel -= returning;
  }
}

// The way back for buffers that were counted as being in the kernel: settles the transfer count,
// looks for gaps in the block IDs and delivers the buffer.
void DataStreamModuleU3V::PushKernelBufferToResultQueue(GenTLBufferU3V* buffer, uint32_t flags) {
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  UpdateUsedKernelBufferCount();
  // An empty kernel queue is worth a warning just while acquisition runs; during a stop, or when a
  // single buffer was asked for, it is expected.
  if (!m_stopRequested.load() && m_transfersInKernel == 0 && NumToAcquire() != 1 && m_started.load())
    LogWriter()->writeWarning("%s: Kernel buffer queue underrun detected!\n", "zo::DataStreamModuleU3V::PushKernelBufferToResultQueue");
  const uint64_t block = buffer->frameID;
  // Counts the IDs skipped since the last block: after 10, block 14 means 14 - 10 - 1 = 3 lost
  // frames. An ID of 0 on either side, or one that is repeated or lower, adds nothing.
  if (block != 0 && m_lastBlockId != 0 && m_lastBlockId < block - 1) AddLostFrames(block - m_lastBlockId - 1);
  m_lastBlockId = block;
  buffer->ModifyFlags(false, bsfAcquiring);
  PushToResultQueue(buffer, flags | buffer->BlockResultFlags());
}

// Ends and delivers what is still in the kernel. The current buffer goes first, because it was
// taken from the front of the queue and is older than the rest; delivery thus stays in order.
void DataStreamModuleU3V::DrainKernelQueue(GenTLBufferU3V* current, uint32_t flags) {
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  if (current) {
    AbortBufferTransfers(current, &flags);
    PushKernelBufferToResultQueue(current, flags);
  }
  while (!m_kernelQueue.empty()) {
    GenTLBufferU3V* buffer = m_kernelQueue.front();
    m_kernelQueue.pop_front();
    uint32_t result = 0;
    AbortBufferTransfers(buffer, &result);
    PushKernelBufferToResultQueue(buffer, result);
  }
}

// Mode 1 puts buffers that are still marked as acquiring back into the input queue. Any other mode
// empties the input queue into the result queue, flagged as aborted.
void DataStreamModuleU3V::FlushQueue(uint32_t mode) {
  if (mode == 1) {
    VisitAnnounced([&](GenTLBuffer* buffer) {
      if (buffer->Flags() & bsfAcquiring) {
        buffer->ModifyFlags(false, bsfAcquiring);
        RequeueBuffer(buffer, true);
      }
      return false;
    });
    return;
  }
  GenTLBufferU3V* buffer = nullptr;
  while (TakeInput(&buffer)) {
    // These buffers may carry values from an earlier block; clearing them shows the consumer that
    // nothing was received.
    buffer->packetsReceived = 0;
    buffer->SetSizeFilled(0);
    PushToResultQueue(buffer, bsfAborted);
  }
}

// Unlike DrainKernelQueue, this sends the buffers back to the input side instead of delivering
// them, so they are available for the next start. The kernel count is reduced for each one all the
// same.
void DataStreamModuleU3V::RequeueOutstandingBuffers() {
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  while (!m_kernelQueue.empty()) {
    GenTLBufferU3V* buffer = m_kernelQueue.front();
    m_kernelQueue.pop_front();
    uint32_t flags = 0;
    AbortBufferTransfers(buffer, &flags);
    buffer->ModifyFlags(false, bsfAcquiring);
    UpdateUsedKernelBufferCount();
    if (buffer->Outstanding() == 0)
      LogWriter()->writeError("%s: BUG in acquisition engine! There is a buffer with an invalid usage count (0)?!\n",
                              "zo::DataStreamModuleU3V::RequeueOutstandingBuffers");
    RequeueBuffer(buffer, true);
  }
}

// Runs on the wait thread once the requested number of buffers is reached. The device is switched
// off before the pipe is aborted, so it does not send into a pipe that is being reset, and the
// leftover buffers are requeued last.
void DataStreamModuleU3V::StopAtCountReached() {
  m_started.store(false);
  EnableStream(false);
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  AbortAndResetStreamPipe();
  RequeueOutstandingBuffers();
}

// ---------------------------------------------------------------------------------------------
void DataStreamModuleU3V::StartWaitThread() {
  m_waitThread.setPriority(6);
  // The thread gets a plain pointer to this object, which therefore has to outlive it; StopThreads
  // sees to that.
  m_waitThread.beginEx(&DataStreamModuleU3V::WaitThreadRoutine, 0x40000, this);
}

uint32_t DataStreamModuleU3V::WaitThreadRoutine(void* self) {
  static_cast<DataStreamModuleU3V*>(self)->WaitForStreamData();
  return 0;
}

// Loop of the wait thread: take the oldest submitted buffer, wait for its transfers, handle a
// pending stop, then refill the kernel queue. It delivers the buffers, while HandleCommand on the
// command thread asks for stops through m_stopRequested and waits for m_stopDone.
void DataStreamModuleU3V::WaitForStreamData() {
  GenTLBufferU3V* current = nullptr;
  uint32_t currentFlags = 0;
  while (m_waitThread.isRunning()) {
    {
      // The lock covers just the removal. Waiting for the transfers happens without it, so that a
      // stop can take the lock and abort the pipe in the meantime.
      std::lock_guard<std::recursive_mutex> guard(m_streamLock);
      if (!m_kernelQueue.empty()) {
        current = m_kernelQueue.front();
        m_kernelQueue.pop_front();
      }
    }
    bool leaderFailed = false;
    if (current) {
      currentFlags = 0;
      // On true the buffer is done with and forgotten here; otherwise it stays in current, for the
      // drain in the stop branch or after the loop.
      if (CompleteBufferTransfers(current, &currentFlags, &leaderFailed)) current = nullptr;
    } else {
      // New input, a stop or the end wake the thread; the time-out bounds every other case.
      std::unique_lock<std::mutex> wake(m_wakeLock);
      m_wake.wait_for(wake, std::chrono::milliseconds(300), [this] { return m_wakePending; });
      m_wakePending = false;
    }
    bool stopHandled = false;
    {
      std::lock_guard<std::recursive_mutex> guard(m_streamLock);
      // A stop comes before the refill, so no new buffer is submitted between the request and the
      // drain. The request is cleared under the stream lock, which StopStreaming also holds for
      // its own check, so just one of them drains.
      if (m_stopRequested.load()) {
        DrainKernelQueue(current, currentFlags);
        current = nullptr;
        FlushQueue(m_stopValue);
        m_stopRequested.store(false);
        stopHandled = true;
      } else if (m_started.load() && m_waitThread.isRunning()) {
        QueueBuffersInKernel();
      }
    }
    if (stopHandled) {
      {
        // Set after the queues have been emptied, so a caller released by it finds the buffers
        // already delivered.
        std::lock_guard<std::mutex> wake(m_wakeLock);
        m_stopDone = true;
      }
      m_wake.notify_all();
    }
    // After a failed leader the stream is enabled again, but not when a stop was just handled,
    // acquisition has ended or the device is gone.
    if (leaderFailed && !stopHandled && m_started.load() && !m_deviceGone.load()) EnableStream(true);
    // The exchange consumes the request, so the limit is handled once.
    if (m_limitReached.exchange(false)) StopAtCountReached();
  }
  // Buffers still in the kernel when the thread is told to end are handed back, not left with
  // pending transfers.
  DrainKernelQueue(current, currentFlags);
}

// ---------------------------------------------------------------------------------------------
uint32_t DataStreamModuleU3V::Listen() {
  // Starts from a quiet state: the device stops sending and the pipe is cleared of what earlier
  // use may have left in it.
  EnableStream(false);
  {
    std::lock_guard<std::recursive_mutex> guard(m_streamLock);
    AbortAndResetStreamPipe();
  }
  while (EngineRunning()) {
    AcquisitionEngineCommand command;
    // The time-out of 200 ms lets the loop look at EngineRunning again even when no command
    // arrives.
    if (WaitForCommand(200, &command)) HandleCommand(command);
  }
  return 0;
}

// Carries out one command on the listening thread. A start that fails ends in FailCommand; start,
// stop and flush otherwise end in CompleteCommand, which for a running stream happens after
// StopStreaming has returned.
void DataStreamModuleU3V::HandleCommand(const AcquisitionEngineCommand& command) {
  auto requestStop = [&] {
    {
      std::lock_guard<std::recursive_mutex> guard(m_streamLock);
      m_stopValue = command.parameter;
    }
    {
      std::lock_guard<std::mutex> wake(m_wakeLock);
      m_stopDone = false;
    }
    // Set last: the wait thread acts on this flag, reads m_stopValue and sets m_stopDone. With the
    // flag set earlier, its m_stopDone could be overwritten by the reset above, and StopStreaming
    // would go on waiting.
    m_stopRequested.store(true);
  };
  switch (command.type) {
    case AcquisitionEngineCommand::kStart:
      // Starting a stream that already runs changes nothing and counts as success.
      if (!m_started.load()) {
        try {
          PrepareCapture();
          // Comes after PrepareCapture, because the wait thread submits buffers as soon as it sees
          // this flag and needs the new geometry for that.
          m_started.store(true);
          SetAcquisitionRunning(true);
          WakeWaitThread();
        } catch (const Ezo& e) {
          LogWriter()->writeError("%s: Error while preparing capture thread: %s(%d).\n", "zo::DataStreamModuleU3V::Listen",
                                  e.message().c_str(), e.code());
          // Not running: DSStartAcquisition reports the failure instead of success.
          FailCommand(command, e);
          return;
        }
      }
      break;
    case AcquisitionEngineCommand::kStop:
      if (m_started.load()) {
        requestStop();
        // Cleared before the wait for the drain, so the wait thread does not submit buffers again
        // after it has handled the stop.
        m_started.store(false);
        StopStreaming();
      }
      // Also done when m_started is already false, as after StopAtCountReached, which leaves this
      // state alone.
      SetAcquisitionRunning(false);
      break;
    case AcquisitionEngineCommand::kFlush:
      // While running, the wait thread does the flush, since it owns the buffer it is waiting for.
      // m_started stays true, so submission resumes afterwards and the stream just has to be
      // enabled again. When stopped, the queues can be flushed right here.
      if (m_started.load()) {
        requestStop();
        StopStreaming();
        EnableStream(true);
      } else {
        FlushQueue(command.parameter);
      }
      break;
    default:
      return;
  }
  CompleteCommand(command);
}

// Switches the device off, then aborts the pipe so that pending transfers end and the wait thread
// gets out of its wait, and finally blocks until that thread has drained the queues. The caller
// must have set the stop request first.
void DataStreamModuleU3V::StopStreaming() {
  EnableStream(false);
  {
    std::lock_guard<std::recursive_mutex> guard(m_streamLock);
    AbortAndResetStreamPipe();
  }
  WakeWaitThread();
  // The wait thread delivers what was in the kernel; without it (ended already) it is done here.
  std::unique_lock<std::mutex> wake(m_wakeLock);
  while (!m_stopDone) {
    if (!m_waitThread.isRunning()) {
      // Released before the stream lock is taken, so this path does not hold both locks at once.
      wake.unlock();
      std::lock_guard<std::recursive_mutex> guard(m_streamLock);
      if (m_stopRequested.exchange(false)) {
        DrainKernelQueue(nullptr, 0);
        FlushQueue(m_stopValue);
      }
      return;
    }
    // A thread that ends does not signal this variable, so the wait is limited to 200 ms and
    // isRunning is checked again.
    m_wake.wait_for(wake, std::chrono::milliseconds(200));
  }
}

void DataStreamModuleU3V::StopThreads() {
  // Makes repeated calls harmless: the destructor calls this too, perhaps after an earlier
  // explicit shutdown.
  if (m_threadsStopped) return;
  m_threadsStopped = true;
  // The stop is requested before the wake-up, so the thread finds it when it checks its loop
  // condition. Aborting the pipe frees it from a pending transfer; without that, the unlimited
  // wait below could last as long as the transfer does.
  m_waitThread.requestStop();
  WakeWaitThread();
  EnableStream(false);
  {
    std::lock_guard<std::recursive_mutex> guard(m_streamLock);
    AbortAndResetStreamPipe();
  }
  m_waitThread.end(kInfinite);
  Shutdown();
}

}  // namespace zo
