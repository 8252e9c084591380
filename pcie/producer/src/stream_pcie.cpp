// The PCIe data stream: the outer, in-kernel and pipe queues, the feeder thread, the collection of
// completed DMA transfers with their trailer pages, and start, stop and flush.
#include "stream_pcie.h"

#include <chrono>
#include <cstring>

#include "device_module_pcie.h"
#include "frame.h"
#include "platform/thread.h"
#include "support/string_utils.h"

namespace Regs = GenTL::Registers::DataStream;

namespace zo {

namespace {
constexpr uint32_t kImagePresent = bsfImagePresent, kReturnedEmpty = bsfAborted, kTimedOut = bsfTimedOut,
                   kNotAccepted = bsfCorrupt, kTransferError = bsfCorrupt | bsfAborted, kFrameError = bsfRequestFailed;
constexpr uint32_t kPage = 4096;
constexpr int32_t kWaitSliceMs = 200;  // a wait ends this often so that stop and shutdown are seen
// The image chunk's tag behind the image: its id and the image size.
void WriteImageChunkTag(uint8_t* at, uint64_t imageSize) {
  const uint32_t tag[2] = {DataStreamModulePCIE::kImageChunkId, static_cast<uint32_t>(imageSize)};
  std::memcpy(at, tag, sizeof tag);
}

}  // namespace

void RevokedKeptBuffers::Add(uint64_t address) {
  std::lock_guard<std::mutex> guard(lock);
  addresses.push_back(address);
  pending.store(true);
}

std::vector<uint64_t> RevokedKeptBuffers::Take() {
  std::vector<uint64_t> taken;
  if (!pending.load()) return taken;
  std::lock_guard<std::mutex> guard(lock);
  taken.swap(addresses);
  pending.store(false);
  return taken;
}

GenTLBufferPCIE::~GenTLBufferPCIE() {
  if (kept.load() && revokedKept) revokedKept->Add(reinterpret_cast<uint64_t>(Base()));
}

void GenTLBufferPCIE::ResetBufferInfo() {
  GenTLBuffer::ResetBufferInfo();
  payloadType = PAYLOAD_TYPE_IMAGE;
  ModifyFlags(true, bsfImagePresent);
  packetsExpected = 1;
}

DataStreamModulePCIE::DataStreamModulePCIE(uint16_t channel, DeviceModulePCIE* device)
    : DataStreamModule(channel, device->LogWriter()), m_device(device), m_driver(device->LogWriter()) {
  InitStreamInfo(10, 0, 0);
  OpenDriver();
  m_feeder = std::thread([this] { FeederThread(); });
}

DataStreamModulePCIE::~DataStreamModulePCIE() {
  Shutdown();
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_feederRun.store(false);
    m_outerQueue.clear();
  }
  m_queueChanged.notify_all();
  if (m_feeder.joinable()) m_feeder.join();
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  {
    // Buffers armed while no acquisition ran are still the driver's: the device must not write
    // into them once their memory goes back to the consumer.
    std::lock_guard<std::mutex> feeding(m_feedLock);
    if (m_driver.IsOpen()) FlushKernelBufferQueue();
  }
  m_driver.Close();
}

bool DataStreamModulePCIE::OpenDriver() {
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  if (!m_driver.IsOpen()) m_driver.Open(m_device->DeviceIndex(), m_device->DeviceInstanceId().c_str());
  return m_driver.IsOpen();
}

void DataStreamModulePCIE::CloseDriver() {
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  std::lock_guard<std::mutex> feeding(m_feedLock);
  m_driver.Close();
}

void DataStreamModulePCIE::Read(uint64_t address, void* buffer, uint64_t* size) {
  if (*size && address < Regs::PayloadSize + 4 && address + *size > Regs::PayloadSize)
    Registers().SetU32(Regs::PayloadSize, m_device->GetPayloadSize());
  DataStreamModule::Read(address, buffer, size);
}

GenTLBuffer* DataStreamModulePCIE::CreateBuffer(void* memory, uint64_t size, void* userData) {
  auto* buffer = new GenTLBufferPCIE(memory, size, userData, m_device->GetTimestampFrequency(), LogWriter(),
                                     GetBufferAlignment());
  buffer->revokedKept = m_revokedKept;
  return buffer;
}

uint64_t DataStreamModulePCIE::GetBufferAlignment() const { return m_device->GetBufferAlignment(); }

uint64_t DataStreamModulePCIE::NumQueued() const {
  std::lock_guard<std::mutex> guard(const_cast<std::mutex&>(m_queueLock));
  return m_outerQueue.size() + m_kernelCount;
}

void DataStreamModulePCIE::GetInfo(int32_t command, void* buffer, size_t* size) {
  if (command == STREAM_INFO_PAYLOAD_SIZE) {
    const uint64_t value = m_device->GetPayloadSize();
    return GenTL::copyBytesToBuffer(&value, 8, buffer, size);
  }
  if (command == STREAM_INFO_DEFINES_PAYLOADSIZE) {
    const uint8_t value = 1;
    return GenTL::copyBytesToBuffer(&value, 1, buffer, size);
  }
  DataStreamModule::GetInfo(command, buffer, size);
}

INFO_DATATYPE DataStreamModulePCIE::GetInfoType(int32_t command) {
  if (command == STREAM_INFO_PAYLOAD_SIZE) return INFO_DATATYPE_SIZET;
  if (command == STREAM_INFO_DEFINES_PAYLOADSIZE) return INFO_DATATYPE_BOOL8;
  return DataStreamModule::GetInfoType(command);
}

// ---------------------------------------------------------------------------------------------
bool DataStreamModulePCIE::HasKernelRoom() const { return !m_flushing.load() && m_kernelCount < m_kernelMaximum; }

void DataStreamModulePCIE::RecomputeKernelMaximum() {
  const uint32_t transfer = m_device->GetTransferSize();
  if (transfer == 0) return;
  const uint64_t byBytes = kKernelBytesMaximum / transfer;
  std::lock_guard<std::mutex> guard(m_queueLock);
  m_kernelMaximum = static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(kKernelMaximum, byBytes)));
}

void DataStreamModulePCIE::CheckQueueAllowed() const {
  if (m_device->IsRemoved())
    throw ETLAccessDenied(FormatString("Device %s has been unplugged.", m_device->GetDeviceID().c_str()));
}

void DataStreamModulePCIE::NoticeDeviceGone() {
  if (m_device->CheckPresence() || m_endedByRemoval.exchange(true)) return;
  Flush();
}

void DataStreamModulePCIE::QueueBuffer(GenTLBuffer* buffer) {
  auto* pcie = static_cast<GenTLBufferPCIE*>(buffer);
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    if (m_outerQueue.size() < 2147483647u) m_outerQueue.push_back(pcie);
  }
  // The feeder arms it in the driver, before the start as well (arming it here was slower: this
  // thread then carries the consumer's work and the driver's queue request in turn).
  m_queueChanged.notify_all();
}

GenTLBufferPCIE* DataStreamModulePCIE::FindAnnounced(const std::function<bool(GenTLBufferPCIE*)>& match) const {
  return static_cast<GenTLBufferPCIE*>(
      VisitAnnounced([&](GenTLBuffer* known) { return match(static_cast<GenTLBufferPCIE*>(known)); }));
}

bool DataStreamModulePCIE::IsStillInKernel(GenTLBufferPCIE* buffer) const {
  return FindAnnounced([&](GenTLBufferPCIE* known) { return known == buffer && known->inKernel; }) != nullptr;
}

bool DataStreamModulePCIE::IsAnnounced(GenTLBuffer* buffer) const {
  try {
    return FindBuffer(GenTL::ToHandle(buffer)) == buffer;
  } catch (const Ezo&) {
    return false;
  }
}

void DataStreamModulePCIE::DeliverEmpty(GenTLBuffer* buffer, uint32_t flags) {
  if (!IsAnnounced(buffer)) return;
  buffer->packetsReceived = 0;
  buffer->SetSizeFilled(0);
  PushToResultQueue(buffer, flags);
}

void DataStreamModulePCIE::FeedKernel() {
  for (;;) {
    GenTLBufferPCIE* buffer = nullptr;
    uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> guard(m_queueLock);
      if (!HasKernelRoom() || m_outerQueue.empty()) return;
      buffer = m_outerQueue.front();
      m_outerQueue.pop_front();
      ++m_kernelCount;  // the slot is taken before the request, so a completion cannot undercount it
      generation = m_flushGeneration;
    }
    bool flushed = false;
    if (!QueueRawBufferInKernel(buffer, generation, &flushed)) {
      ReleaseKernelSlot();
      // A camera that went is reported before its buffer comes back, so that the consumer asking the
      // access status for the buffer learns why it failed.
      if (!flushed) m_device->CheckPresence();
      DeliverEmpty(buffer, (flushed ? kReturnedEmpty : kNotAccepted) | (buffer->Flags() & bsfDataLargerThanBuffer));
      if (!flushed) NoticeDeviceGone();
    }
  }
}

bool DataStreamModulePCIE::QueueRawBufferInKernel(GenTLBufferPCIE* buffer, uint64_t generation, bool* flushed) {
  const char* fn = "zo::DataStreamModulePCIE::QueueRawBufferInKernel";
  const uint32_t transfer = m_device->GetTransferSize();
  // The camera writes transfer bytes: never into a buffer smaller than that, never more than the
  // driver may hold at once.
  if (transfer == 0 || transfer > buffer->Size() || transfer > kKernelBytesMaximum) {
    LogWriter()->writeError("%s(%d): Buffer %p (%llu bytes) refused: the camera's transfer size is %u bytes%s.\n", fn,
                            __LINE__, static_cast<void*>(buffer->Base()), static_cast<unsigned long long>(buffer->Size()),
                            transfer, transfer > kKernelBytesMaximum ? ", above the driver's maximum" : "");
    if (transfer > buffer->Size()) buffer->ModifyFlags(true, bsfDataLargerThanBuffer);
    return false;
  }
  std::lock_guard<std::mutex> feeding(m_feedLock);
  // A flush that began after the buffer left the outer queue has already revoked what the driver
  // held: arming it now would leave it in the driver after the flush. (A flush counts up before it
  // takes m_feedLock, so the count read here is the one of every flush not yet through.)
  if (generation != m_flushGeneration.load()) {
    *flushed = true;
    return false;
  }
  DropRevokedPageLists();
  // The driver keeps the buffer's page list for its next queue (dropped by a revoke).
  KernelBufferRequest request{};
  request.userAddress = reinterpret_cast<uint64_t>(buffer->Base());
  request.length = transfer;
  request.extra = static_cast<int32_t>(buffer->timeout);  // the consumer's per-buffer value
  request.reserved[0] = PCIKMD_QUEUE_KEEP_PAGE_LIST;
  const int result = m_driver.IOCtl(IOCTL_QUEUE_DMA_BUFFER, &request, sizeof(request));
  if (result < 0) {
    LogWriter()->writeError("%s(%d): Queuing buffer %p failed - %d\n", fn, __LINE__, static_cast<void*>(buffer->Base()),
                            result);
    return false;
  }
  buffer->inKernel = true;
  buffer->kept.store(true);
  buffer->payloadType = PAYLOAD_TYPE_IMAGE;
  buffer->ModifyFlags(true, bsfAcquiring);
  PushPipeCommand(0, InKernel{request, buffer});
  return true;
}

void DataStreamModulePCIE::PushPipeCommand(uint8_t command, const InKernel& armed) {
  {
    // The armed buffer and the listener's command go together (command 0: a buffer was queued).
    std::lock_guard<std::mutex> q(m_pipeLock);
    m_inKernelQueue.push_back(armed);
    m_pipe.push_back(command);
  }
  m_pipeChanged.notify_one();  // the engine is its one waiter
}

void DataStreamModulePCIE::DropRevokedPageLists() {
  const std::vector<uint64_t> revoked = m_revokedKept->Take();
  if (!m_driver.IsOpen()) return;  // what the driver kept went with the handle
  for (uint64_t address : revoked)
    m_driver.IOCtl(IOCTL_REVOKE_DMA_BUFFER, &address, PCIKMD_REVOKE_REQUEST_BYTES);  // not queued: "not held"
}

void DataStreamModulePCIE::ReleaseKernelSlot() {
  bool waiting = false;
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    if (m_kernelCount > 0) --m_kernelCount;
    waiting = !m_outerQueue.empty();  // else the feeder has nothing to put into the slot
  }
  if (waiting) m_queueChanged.notify_all();  // the feeder may use the slot
}

void DataStreamModulePCIE::FeederThread() {
  // The buffers go back to the camera at the engine's priority: at normal priority a loaded machine
  // keeps a queued buffer from the driver for milliseconds while the camera runs out of buffers.
  platform::SetCurrentThreadPriority(GetEnginePriority());
  while (m_feederRun.load()) {
    {
      std::unique_lock<std::mutex> guard(m_queueLock);
      // Waits for a buffer to feed and a free slot in the driver, bounded so the running flag is seen.
      m_queueChanged.wait_for(guard, std::chrono::milliseconds(300), [&] {
        return !m_feederRun.load() || (!m_outerQueue.empty() && HasKernelRoom());
      });
      if (!m_feederRun.load()) return;
      if (m_outerQueue.empty() || !HasKernelRoom()) continue;
    }
    if (!AcquisitionRunning()) RecomputeKernelMaximum();
    FeedKernel();
  }
}

// ---------------------------------------------------------------------------------------------
uint32_t DataStreamModulePCIE::Listen() {
  while (EngineRunning()) {
    if (!m_device->WaitAcquisitionStarted(100)) continue;
    m_lastFrameId = 0;
    while (EngineRunning() && AcquisitionRunning()) {
      uint8_t command = 0;
      {
        std::unique_lock<std::mutex> guard(m_pipeLock);
        if (!m_pipeChanged.wait_for(guard, std::chrono::milliseconds(100), [&] { return !m_pipe.empty(); })) continue;
        command = m_pipe.front();
        m_pipe.pop_front();
      }
      if (command != 0) {
        LogWriter()->writeError("%s(%d): Received unhandled pipe command: %d.\n", "zo::DataStreamModulePCIE::Listen",
                                __LINE__, command);
        continue;
      }
      bool failed = false;
      {
        std::lock_guard<std::mutex> holding(m_dequeueLock);
        uint32_t flags = kImagePresent;
        bool deliver = false;
        GenTLBufferPCIE* buffer = DeQueueRawBufferFromKernel(&flags, &deliver);
        if (!buffer) continue;
        if (deliver) {
          if (flags & kImagePresent) {
            buffer->packetsReceived = 1;
            buffer->SetImageGeometry(m_summary.offsetX, m_summary.offsetY, m_summary.width, m_summary.height);
            buffer->pixelFormat = m_summary.pixelFormat;
            buffer->xPadding = buffer->yPadding = 0;
          } else {
            buffer->packetsReceived = 0;
            buffer->SetSizeFilled(0);
          }
          failed = (flags & kTransferError) == kTransferError;
          if (failed) m_device->CheckPresence();  // reported before the buffer, as in FeedKernel
          PushToResultQueue(buffer, flags);
          ReleaseKernelSlot();  // a buffer the flush delivered had its slot returned there
        }
      }
      if (failed) NoticeDeviceGone();
    }
  }
  return 0;
}

GenTLBufferPCIE* DataStreamModulePCIE::DeQueueRawBufferFromKernel(uint32_t* resultFlags, bool* deliver) {
  const char* fn = "zo::DataStreamModulePCIE::DeQueueRawBufferFromKernel";
  KernelBufferRequest queued{};
  GenTLBufferPCIE* buffer = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_pipeLock);
    if (m_inKernelQueue.empty()) return nullptr;
    queued = m_inKernelQueue.front().request;
    buffer = m_inKernelQueue.front().buffer;
    m_inKernelQueue.pop_front();
  }
  // The buffer armed for this request, unless it was revoked since; else any announced one at its address.
  const GenTLBufferPCIE* armed = buffer;
  auto atAddress = [&](const GenTLBufferPCIE* known) {
    return reinterpret_cast<uint64_t>(known->Base()) == queued.userAddress;
  };
  buffer = FindAnnounced([&](GenTLBufferPCIE* known) { return known == armed && atAddress(known); });
  if (!buffer) buffer = FindAnnounced(atAddress);
  if (!buffer) {
    ReleaseKernelSlot();  // its slot comes back although nobody can take the buffer any more
    return nullptr;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_streamLock);
    if (!IsStillInKernel(buffer)) {
      // A flush revoked and delivered it already.
      *deliver = false;
      return buffer;
    }
  }
  KernelBufferRequest wait{};
  int result = 0;
  for (;;) {
    wait = KernelBufferRequest{};
    wait.userAddress = queued.userAddress;
    wait.length = PCIKMD_WAIT_LENGTH_MARKER;
    wait.extra = kWaitSliceMs;
    wait.sequence = PCIKMD_WAIT_SEQUENCE_PRESET;
    result = m_driver.IOCtl(IOCTL_WAIT_DMA_BUFFER, &wait, sizeof(wait));
    // The buffer stays queued after a time-out: wait again while the acquisition runs.
    if (result != -138 || !AcquisitionRunning() || !EngineRunning()) break;
    std::lock_guard<std::recursive_mutex> guard(m_streamLock);
    if (!IsStillInKernel(buffer)) break;
  }
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  if (!IsStillInKernel(buffer)) {
    *deliver = false;  // the flush that revoked it delivered it
    return buffer;
  }
  buffer->inKernel = false;
  *deliver = true;
  if (result < 0) {
    LogWriter()->writeError("%s(%d): DeQueueing buffer %p failed, result=%d.\n", fn, __LINE__,
                            static_cast<void*>(buffer->Base()), result);
    *resultFlags = result == -138 ? kTimedOut : result == -2 ? kFrameError : kTransferError;
    return buffer;
  }
  if (ExtractAdditionalInfo(buffer, wait.bytesDone, queued.length) == 0) *resultFlags = kFrameError;
  *resultFlags |= buffer->Flags() & (bsfDataLargerThanBuffer);
  return buffer;
}

uint64_t DataStreamModulePCIE::ExtractAdditionalInfo(GenTLBufferPCIE* buffer, uint64_t bytesDone,
                                                     uint64_t transfer) {
  const char* fn = "zo::DataStreamModulePCIE::ExtractAdditionalInfo";
  // The trailer page ends the transfer the buffer was armed for.
  const uint64_t size = buffer->Size();
  // The trailer page lies inside the transfer; the transfer inside the announced buffer.
  if (transfer == 0 || transfer > size || bytesDone > size) {
    LogWriter()->writeError("%s(%d): Transfer of %llu bytes (%llu done) does not fit buffer %p of %llu bytes.\n", fn,
                            __LINE__, static_cast<unsigned long long>(transfer), static_cast<unsigned long long>(bytesDone),
                            static_cast<void*>(buffer->Base()), static_cast<unsigned long long>(size));
    buffer->ModifyFlags(true, bsfDataLargerThanBuffer);
    return 0;
  }
  const uint64_t trailerOffset = (transfer - 1) / kPage * kPage;
  if (trailerOffset + kPage > size) {
    buffer->ModifyFlags(true, bsfDataLargerThanBuffer);
    return 0;
  }
  uint8_t trailer[kPage];
  std::memcpy(trailer, buffer->Base() + trailerOffset, kPage);
  uint8_t chunk[kPage] = {};
  const int chunkLength = m_device->CallConstructInfoChunk(chunk, trailer, &m_summary);
  if (chunkLength <= 0 || chunkLength > static_cast<int>(kPage)) {
    LogWriter()->writeError("%s(%d): Error in chunk data format.\n", fn, __LINE__);
    return 0;
  }
  buffer->frameID = m_summary.frameId;
  buffer->timestamp = m_summary.timestamp;
  if (m_summary.frameId != 0 && m_lastFrameId != 0 && m_lastFrameId < m_summary.frameId - 1)
    AddLostFrames(m_summary.frameId - m_lastFrameId - 1);
  m_lastFrameId = m_summary.frameId;
  const uint64_t roundedTransfer = (transfer + kPage - 1) / kPage * kPage;
  uint64_t imageSize = 0, appended = 0;
  const bool fits = m_summary.dataSize >= kPage && m_summary.dataSize <= roundedTransfer &&
                    m_summary.dataSize - kPage + 8 + uint64_t(chunkLength) <= size;
  if (!fits) {
    buffer->ModifyFlags(true, bsfDataLargerThanBuffer);
    imageSize = transfer > kPage ? transfer - kPage : 0;
    buffer->chunkPayloadSize = 0;
  } else {
    imageSize = m_summary.dataSize - kPage;
    WriteImageChunkTag(buffer->Base() + imageSize, imageSize);
    std::memcpy(buffer->Base() + imageSize + 8, chunk, static_cast<size_t>(chunkLength));
    if (m_summary.statusFlags & (1u << 15)) {
      appended = 8 + static_cast<uint64_t>(chunkLength);
      buffer->chunkPayloadSize = imageSize + appended;
    } else {
      buffer->chunkPayloadSize = 0;
    }
  }
  buffer->SetSizeFilled(imageSize + appended);
  buffer->dataSize = imageSize + appended;
  return imageSize;
}

// ---------------------------------------------------------------------------------------------
void DataStreamModulePCIE::FlushKernelBufferQueue() {
  {
    std::lock_guard<std::mutex> guard(m_pipeLock);
    m_inKernelQueue.clear();
  }
  FindAnnounced([&](GenTLBufferPCIE* buffer) {
    if (!buffer->inKernel) return false;
    uint64_t address = reinterpret_cast<uint64_t>(buffer->Base());
    const int result = m_driver.IOCtl(IOCTL_REVOKE_DMA_BUFFER, &address, PCIKMD_REVOKE_REQUEST_BYTES);
    buffer->kept.store(false);  // a revoke drops the kept page list too
    // A camera that went away took its transfers with it: the driver holds none of them any more.
    if (result >= 0 || result == -19 || m_device->IsRemoved()) {
      ReleaseKernelSlot();
      buffer->inKernel = false;
      DeliverEmpty(buffer, result >= 0 ? kReturnedEmpty : kNotAccepted);
    } else {
      buffer->ModifyFlags(true, bsfAborted);
    }
    return false;
  });
  // The page lists the driver keeps go as well: the next start builds them again.
  DropRevokedPageLists();
  FindAnnounced([&](GenTLBufferPCIE* buffer) {
    if (buffer->inKernel || !buffer->kept.exchange(false) || !m_driver.IsOpen()) return false;
    uint64_t address = reinterpret_cast<uint64_t>(buffer->Base());
    m_driver.IOCtl(IOCTL_REVOKE_DMA_BUFFER, &address, PCIKMD_REVOKE_REQUEST_BYTES);  // "not held": only kept
    return false;
  });
  std::lock_guard<std::mutex> guard(m_queueLock);
  if (m_kernelCount > 0)
    LogWriter()->writeError("%s(%d): We shouldn't have any buffers in the kernel now -something went wrong: kernelPoolBuffersUsed_=%d\n",
                            "zo::DataStreamModulePCIE::FlushKernelBufferQueue", __LINE__, static_cast<int>(m_kernelCount));
}

void DataStreamModulePCIE::FlushOuterBufferQueue() {
  std::deque<GenTLBufferPCIE*> taken;
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    taken.swap(m_outerQueue);
  }
  for (GenTLBufferPCIE* buffer : taken) DeliverEmpty(buffer, kReturnedEmpty);
}

void DataStreamModulePCIE::Flush() {
  m_flushing.store(true);
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    ++m_flushGeneration;
  }
  {
    std::lock_guard<std::mutex> guard(m_pipeLock);
    m_pipe.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_streamLock);
    std::lock_guard<std::mutex> feeding(m_feedLock);
    FlushKernelBufferQueue();
    FlushOuterBufferQueue();
    OpenDriver();
    uint32_t zero = 0;
    m_driver.IOCtl(IOCTL_ABORT_DMA, &zero, PCIKMD_ABORT_REQUEST_BYTES);
  }
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_flushing.store(false);
  }
  m_queueChanged.notify_all();  // buffers queued during the flush can be fed now
}

void DataStreamModulePCIE::OnAcquisitionStartStop(int /*mode*/) {
  AcquisitionEngineCommand command;
  if (!WaitForCommand(0, &command)) return;
  switch (command.type) {
    case AcquisitionEngineCommand::kStart:
      SetAcquisitionRunning(true);
      m_queueChanged.notify_all();
      m_pipeChanged.notify_all();
      break;
    case AcquisitionEngineCommand::kStop:
      SetAcquisitionRunning(false);
      Flush();
      { std::lock_guard<std::mutex> engineDone(m_dequeueLock); }
      break;
    case AcquisitionEngineCommand::kFlush: {
      const bool running = AcquisitionRunning();
      if (running) m_device->StopMicrosequencer(1000);
      Flush();
      { std::lock_guard<std::mutex> engineDone(m_dequeueLock); }
      if (running) m_device->StartMicrosequencer();
      break;
    }
    default:
      return;
  }
  CompleteCommand(command);
}

}  // namespace zo
