// The data stream base: buffer bookkeeping, the acquisition engine contract, delivery and the
// stream information.
#include <cstring>
#include "data_stream.h"

#include <algorithm>

#include "info_names.h"
#include "support/sync.h"

namespace zo {

namespace Regs = GenTL::Registers::DataStream;

// ---------------------------------------------------------------------------------------------
void EngineCompletion::Complete() {
  {
    // The flag changes under the lock so that a waiter can't test it, find it false and then miss
    // the notification. Notifying after the block lets the woken thread take the lock at once.
    std::lock_guard<std::mutex> guard(m_lock);
    m_completed = true;
  }
  m_done.notify_all();
}

// Stores code and text together with the completed flag under one lock, so a waiter that sees the
// completion also sees the reason. The code must not be 0, because Succeeded reads 0 as success.
void EngineCompletion::Fail(int code, const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failureCode = code;
    m_failureText = text;
    m_completed = true;
  }
  m_done.notify_all();
}

bool EngineCompletion::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  // The predicate covers a completion that came before the wait as well as spurious wake-ups.
  // False means that the time ran out with the command still unfinished.
  return m_done.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return m_completed; });
}

// Meaningful only after Wait has returned true; before that a code of 0 may just mean that nothing
// has been reported yet.
bool EngineCompletion::Succeeded(int* code, std::string* text) {
  std::lock_guard<std::mutex> guard(m_lock);
  *code = m_failureCode;
  *text = m_failureText;
  return m_failureCode == 0;
}

// ---------------------------------------------------------------------------------------------
DataStreamModule::DataStreamModule(uint16_t channelIndex, LogMsgWriter* logWriter)
    : TransportLayerLibInternalPort(mtDataStream, GenTL::hkDataStream),
      m_logWriter(logWriter),
      m_channelIndex(channelIndex),
      m_engineWakeUp(true, false, nullptr),
      m_commandQueue(0x7FFFFFFF, &m_engineWakeUp) {
  // The queue was given the engine's wake-up event as its observer. WaitForCommand sleeps on that
  // event, so a push has to signal it or the command would wait for the timeout.
  m_commandQueue.setObserverEnabled(true);
  RegisterBlock& r = Registers();
  // Defaults that hold until the transport calls InitStreamInfo. The announce maximum of
  // 0xFFFFFFFF amounts to no limit, and the alignment register is brought up to date when it is
  // read.
  r.SetU32(Regs::StreamBufferHandlingMode, 0);
  r.SetU32(Regs::zoResendResponseTimeoutMin, 1);
  r.SetU32(Regs::zoResendResponseTimeoutMax, 1000);
  r.SetU32(Regs::StreamAnnounceBufferMinimum, 1);
  r.SetU32(Regs::zoStreamAnnounceBufferMaximum, 0xFFFFFFFFu);
  r.SetU32(Regs::StreamBufferAlignment, 1);
}

// Ends the engine before it touches the buffers, since the engine may still be filling them. The
// buffers left in the map are then deleted whether or not they are outstanding, so no consumer may
// still use one.
DataStreamModule::~DataStreamModule() {
  if (m_logWriter) {
    m_logWriter->writeImportantInformation("%s(%d)(%s): Buffers delivered: %lld, blocks lost: %lld.\n",
                                           "zo::DataStreamModule::~DataStreamModule", __LINE__,
                                           Registers().String(Regs::StreamID, 128).c_str(),
                                           static_cast<long long>(Registers().U64(Regs::StreamDeliveredFrameCount)),
                                           static_cast<long long>(Registers().U64(Regs::StreamLostFrameCount)));
  }
  // Normally ended by Shutdown already (the transport's Listen must not outlive its object).
  m_engineThread.end(kInfinite);
  std::lock_guard<std::mutex> guard(m_bufferMapLock);
  for (GenTLBuffer* buffer : m_buffers) {
    // Waits for the current holders of the buffer's access lock before the object goes away.
    buffer->AccessLock().lockWrite();
    delete buffer;
  }
  m_buffers.clear();
}

std::string DataStreamModule::GetPortID() const { return Registers().String(Regs::StreamID, 128); }

uint64_t DataStreamModule::NumToAcquire() const {
  std::lock_guard<std::mutex> guard(m_bufferMapLock);
  return m_numToAcquire;
}

// ---------------------------------------------------------------------------------------------
uint32_t DataStreamModule::EngineRoutine(void* self) { return static_cast<DataStreamModule*>(self)->Listen(); }

// The registers are filled before the thread begins, so the engine finds its stream ID in place,
// for instance when GetPortID is used in a message. The engine thread enters through
// EngineRoutine, which turns the plain pointer back into the object and runs Listen until that
// returns.
void DataStreamModule::StartAcquisitionEngine(const std::string& streamID) {
  Registers().SetString(Regs::StreamID, 128, streamID);
  Registers().SetString(Regs::zoStreamDriverTechnology, 32, StreamDriverTechnology());
  m_engineThread.setPriority(GetEnginePriority());
  m_engineThread.beginEx(&DataStreamModule::EngineRoutine, 0x40000, this);
}

// Looks in the queue, sleeps until the wake-up event or the timeout, then looks again. False means
// no command, which is also the result when Shutdown sets the event merely to wake the engine, so
// the caller has to check for a stop request itself.
bool DataStreamModule::WaitForCommand(uint32_t timeoutMs, AcquisitionEngineCommand* command) {
  if (m_commandQueue.waitForItem(0, command) == kWaitSignalled) return true;
  m_engineWakeUp.waitFor(timeoutMs);
  // The reset comes before the second look on purpose. A command pushed before the reset is found
  // by that look, and one pushed after it sets the event again for the next call. Resetting after
  // the look could wipe out the signal of a command that nobody has seen.
  m_engineWakeUp.reset();
  return m_commandQueue.waitForItem(0, command) == kWaitSignalled;
}

void DataStreamModule::CompleteCommand(const AcquisitionEngineCommand& command) {
  // A command may carry no completion when nobody waits for its result.
  if (command.completion) command.completion->Complete();
}

// GenTL error codes are negative, so GC_ERR_AMBIGUOUS is the lower end of the accepted range and
// GC_ERR_ERROR the upper. For example, -1011 (timeout) passes unchanged, while -2100 or a positive
// code becomes -1001. The result is never 0, which the completion would read as success.
void DataStreamModule::FailCommand(const AcquisitionEngineCommand& command, const Ezo& e) {
  // Codes of other families become the general GenTL error.
  const int code = e.code() <= GC_ERR_ERROR && e.code() >= GC_ERR_AMBIGUOUS ? e.code() : GC_ERR_ERROR;
  if (command.completion) command.completion->Fail(code, e.message());
}

// Hands a command to the engine thread and blocks until it is carried out, fails or times out. It
// must not be called on the engine thread, which would then wait for itself. The completion is
// shared between the two threads, so it stays valid for the engine even after this function has
// given up and thrown.
void DataStreamModule::RunEngineCommand(uint32_t type, uint32_t parameter, int mode, const char* what) {
  AcquisitionEngineCommand command;
  command.type = type;
  command.parameter = parameter;
  command.completion = std::make_shared<EngineCompletion>();
  if (m_commandQueue.push(command) != 0)
    throw ETLGeneralError(FormatString("The %s command could not be passed to the acquisition engine", what));
  // Called once the command is in the queue, so a transport that uses this hook to interrupt its
  // engine can rely on the command being there. The mode is 0 for start, 1 for stop and 2 for
  // flush.
  OnAcquisitionStartStop(mode);
  // A timeout does not withdraw the command: the engine may still carry it out later, so the
  // caller can't conclude that nothing has happened.
  if (!command.completion->Wait(m_engineTimeoutMs)) {
    throw ETLTimeout(FormatString("The acquisition engine of data stream %s did not carry out the %s command within %u ms",
                                  GetPortID().c_str(), what, m_engineTimeoutMs));
  }
  int code = 0;
  std::string text;
  // The engine's own error code is passed on to the caller, with the command and the stream added
  // to the text.
  if (!command.completion->Succeeded(&code, &text))
    throw ETransportLayer(FormatString("The acquisition engine of data stream %s could not carry out the %s command: %s",
                                       GetPortID().c_str(), what, text.c_str()),
                          code);
}

void DataStreamModule::InitStreamInfo(uint32_t streamType, uint32_t implementedBits, uint32_t announceMaximum) {
  RegisterBlock& r = Registers();
  r.SetU32(Regs::StreamType, streamType);
  // Clears the resend settings, so a transport that supports resends has to write its values after
  // this call.
  for (uint64_t address : {Regs::zoResendActive, Regs::zoResendMode, Regs::zoResendBatchingActive,
                           Regs::zoResendMaximumGapSize, Regs::zoResendThreshold, Regs::zoResendRequestCredits,
                           Regs::zoResendResponseTimeout, Regs::zoResendsPerTimeout})
    r.SetU32(address, 0);
  r.SetU32(Regs::AvailabilityVendor, 0);
  // A zero argument means "leave as it is": the payload availability keeps its value, and the
  // announce maximum stays at the constructor's 0xFFFFFFFF.
  if (implementedBits > 0) r.SetU32(Regs::AvailabilityPayload, implementedBits);
  if (announceMaximum > 0) r.SetU32(Regs::zoStreamAnnounceBufferMaximum, announceMaximum);
}

void DataStreamModule::AddLostFrames(uint64_t count) {
  // Reading, adding and writing back have to be one step, or two simultaneous reports could lose a
  // count. Statistic reads under the same lock.
  std::lock_guard<std::mutex> guard(m_bufferMapLock);
  Registers().SetU64(Regs::StreamLostFrameCount, Registers().U64(Regs::StreamLostFrameCount) + count);
}

// ---------------------------------------------------------------------------------------------
GenTLBuffer* DataStreamModule::AnnounceBufferChecked(void* memory, uint64_t size, void* userData,
                                                     BUFFER_HANDLE* phBuffer) {
  // Checked before anything is created; otherwise a buffer would be announced whose handle the
  // caller never learns.
  if (!phBuffer) throw ETLInvalidParameter("Invalid phBuffer parameter(NULL)");
  if (size == 0) throw ETLInvalidParameter("Invalid buffer size passed(0)");
  GenTLBuffer* buffer = AnnounceBuffer(memory, size, userData);
  *phBuffer = GenTL::ToHandle(buffer);
  return buffer;
}

// Checks the request, lets the transport create the buffer and enters it in the map. Null memory
// means that the buffer allocates its own, so the checks for duplicate and misaligned addresses
// apply to the caller's memory only. If a check or the creation throws, nothing has been entered.
GenTLBuffer* DataStreamModule::AnnounceBuffer(void* memory, uint64_t size, void* userData) {
  {
    std::lock_guard<std::mutex> guard(m_bufferMapLock);
    if (memory) {
      for (GenTLBuffer* existing : m_buffers) {
        // Only equal start addresses count as a duplicate. A block that starts inside an announced
        // one is not detected here.
        if (existing->Base() == memory) {
          throw ETLResourceAlreadyInUse(FormatString(
              "Memory location %s has already been announced and is currently attached to buffer %s",
              GenTL::PtrText(memory).c_str(), GenTL::PtrText(GenTL::ToHandle(existing)).c_str()));
        }
      }
    }
  }
  const uint64_t alignment = GetBufferAlignment();
  // An alignment of 0 turns the check off, which also keeps the modulo below from dividing by
  // zero.
  if (memory && alignment != 0) {
    // A power of two has a single bit set, so clearing its lowest bit leaves 0: 64 & 63 = 0
    // passes, while 48 & 47 = 32 is refused.
    if ((alignment & (alignment - 1)) != 0) throw std::invalid_argument("align: Invalid alignment");
    if (reinterpret_cast<uintptr_t>(memory) % alignment != 0) {
      throw ETLInvalidBuffer(FormatString(
          "Buffer memory(%s) is not aligned properly. This stream requires buffers to be aligned to %d byte boundaries",
          GenTL::PtrText(memory).c_str(), static_cast<int>(alignment)));
    }
  }
  const uint32_t maximum = Registers().U32(Regs::zoStreamAnnounceBufferMaximum);
  // With a maximum of 4, the fourth buffer is accepted at a count of 3 and the fifth is refused at
  // 4.
  if (GetAnnouncedCount() >= maximum) {
    throw ETLInvalidParameter(FormatString(
        "This data stream implementation does not support more than %u buffers being announced at a time", maximum));
  }
  OnBeforeCreateBuffer(memory, size, userData);
  GenTLBuffer* buffer = CreateBuffer(memory, size, userData);
  // Taken only now, so that the transport's hooks above run without the lock and may call methods
  // that take it, such as GetAnnouncedCount.
  std::lock_guard<std::mutex> guard(m_bufferMapLock);
  m_buffers.insert(buffer);
  Registers().SetU32(Regs::StreamAnnouncedBufferCount, static_cast<uint32_t>(m_buffers.size()));
  return buffer;
}

// Compares the handle with those of the announced buffers and never dereferences it, so a stale or
// foreign value ends in an exception. The result does not keep the buffer alive: a later revoke
// still deletes it.
GenTLBuffer* DataStreamModule::FindBuffer(const void* handle) const {
  std::lock_guard<std::mutex> guard(m_bufferMapLock);
  for (GenTLBuffer* buffer : m_buffers)
    if (GenTL::ToHandle(buffer) == handle) return buffer;
  throw ETLInvalidHandle("Invalid buffer handle(not announced)");
}

GenTLBuffer* DataStreamModule::GetBufferByIndex(uint32_t index) const {
  std::lock_guard<std::mutex> guard(m_bufferMapLock);
  // Has to come first: with no buffers, size() - 1 would wrap to a huge number and let any index
  // through.
  if (m_buffers.empty())
    throw ETLInvalidIndex(FormatString("Buffer index(%u) is invalid as there are no buffers allowed at the moment!", index));
  if (index > m_buffers.size() - 1) {
    throw ETLInvalidIndex(FormatString("Buffer index(%u) is greater than the maximum allowed(%u)!", index,
                                       static_cast<unsigned>(m_buffers.size() - 1)));
  }
  auto it = m_buffers.begin();
  // The index follows the container's iteration order and is no lasting identity: announcing or
  // revoking another buffer can shift it.
  std::advance(it, index);
  return *it;
}

// Calls visit for the announced buffers until it returns true, and returns that buffer, or null if
// none matched. The shared revoke lock keeps the buffers alive meanwhile, so visit must not revoke
// one: RevokeBuffer would wait for the lock held here.
GenTLBuffer* DataStreamModule::VisitAnnounced(const std::function<bool(GenTLBuffer*)>& visit) const {
  std::shared_lock<std::shared_mutex> noRevoke(m_revokeLock);
  std::vector<GenTLBuffer*> announced;
  {
    std::lock_guard<std::mutex> guard(m_bufferMapLock);
    // Works on a copy so that visit runs without the buffer-map lock and may use methods that take
    // it. Buffers announced later are not visited.
    announced.assign(m_buffers.begin(), m_buffers.end());
  }
  for (GenTLBuffer* buffer : announced)
    if (visit(buffer)) return buffer;
  return nullptr;
}

uint64_t DataStreamModule::GetAnnouncedCount() const {
  std::lock_guard<std::mutex> guard(m_bufferMapLock);
  return m_buffers.size();
}

// Counts from the flags on each call instead of keeping a counter, so the result is a momentary
// value that the engine may already be changing.
uint64_t DataStreamModule::CountAcquiringBuffers() const {
  std::lock_guard<std::mutex> guard(m_bufferMapLock);
  uint64_t count = 0;
  for (GenTLBuffer* buffer : m_buffers)
    if (buffer->Flags() & bsfAcquiring) ++count;
  return count;
}

// Takes the buffer out of the map and destroys it. The revoke lock comes first and waits for a
// running VisitAnnounced; the map lock then keeps the buffer from being queued between the check
// and the removal.
void DataStreamModule::RevokeBuffer(GenTLBuffer* buffer, void** ppBuffer, void** ppPrivate) {
  std::unique_lock<std::shared_mutex> revoking(m_revokeLock);
  std::lock_guard<std::mutex> guard(m_bufferMapLock);
  auto found = m_buffers.find(buffer);
  if (found == m_buffers.end()) throw ETLInvalidBuffer("Invalid buffer(not announced)");
  // Outstanding covers the whole way from queueing to the consumer, including the wait in the
  // output queue where bsfQueued is already cleared. The flag alone would not be enough here.
  if (buffer->Outstanding() != 0) throw ETLBusy("A queued buffer can't be revoked");
  m_buffers.erase(found);
  Registers().SetU32(Regs::StreamAnnouncedBufferCount, static_cast<uint32_t>(m_buffers.size()));
  // Only memory that the caller supplied is handed back. For the buffer's own allocation the
  // caller gets null, because that memory disappears with the buffer. Both values must be read
  // before the delete.
  if (ppBuffer) *ppBuffer = buffer->OwnsMemory() ? nullptr : buffer->Base();
  if (ppPrivate) *ppPrivate = buffer->UserData();
  buffer->AccessLock().lockWrite();
  delete buffer;
}

void DataStreamModule::QueueAnnouncedBuffer(GenTLBuffer* buffer) {
  CheckQueueAllowed();
  {
    std::lock_guard<std::mutex> guard(m_bufferMapLock);
    // The pointer is looked up before it is used, and the lock is held until the buffer is
    // outstanding, so a revoke can't slip in between.
    if (m_buffers.find(buffer) == m_buffers.end()) throw ETLInvalidBuffer("Invalid buffer(not announced)");
    // A buffer that is queued, being filled or waiting in the output queue is refused.
    if ((buffer->Flags() & bsfQueued) || buffer->Outstanding() != 0) {
      throw ETLResourceAlreadyInUse(
          FormatString("Buffer %s is queued already", GenTL::PtrText(GenTL::ToHandle(buffer)).c_str()));
    }
    ++m_pendingCount;
    buffer->AddOutstanding();
    // Old delivery data is reset first and bsfQueued set afterwards, so that the reset can't take
    // the new flag away again.
    buffer->ResetBufferInfo();
    buffer->ModifyFlags(true, bsfQueued);
  }
  // Outstanding from here on: a revoke refuses it and a second queue of it is refused above, so the
  // transport takes it without the buffer-map lock (its own work never holds up the engine's look-ups).
  QueueBuffer(buffer);
}

// Gives a buffer back to the transport without the checks of QueueAnnouncedBuffer. Pass
// alreadyPending as true if the buffer still holds its pending and outstanding counts; counting it
// twice would leave it outstanding after the consumer has taken it, and it could no longer be
// revoked.
void DataStreamModule::RequeueBuffer(GenTLBuffer* buffer, bool alreadyPending) {
  if (!buffer) return;
  if (!alreadyPending) {
    std::lock_guard<std::mutex> guard(m_bufferMapLock);
    ++m_pendingCount;
    buffer->AddOutstanding();
  }
  buffer->ResetBufferInfo();
  buffer->ModifyFlags(true, bsfQueued);
  QueueBuffer(buffer);
}

// Queues the announced buffers that are idle. They are claimed under the lock in one pass and
// handed to the transport after it is released, as a direct queue does; being outstanding by then,
// they can't be revoked in between.
void DataStreamModule::RequeueUnqueuedBuffers() {
  std::vector<GenTLBuffer*> taken;
  {
    std::lock_guard<std::mutex> guard(m_bufferMapLock);
    for (GenTLBuffer* buffer : m_buffers) {
      if ((buffer->Flags() & bsfQueued) || buffer->Outstanding() != 0) continue;
      ++m_pendingCount;
      buffer->AddOutstanding();
      buffer->ResetBufferInfo();
      buffer->ModifyFlags(true, bsfQueued);
      taken.push_back(buffer);
    }
  }
  for (GenTLBuffer* buffer : taken) QueueBuffer(buffer);
}

// ---------------------------------------------------------------------------------------------
void DataStreamModule::PushToResultQueue(GenTLBuffer* buffer, uint32_t flags) {
  // Works out the final state of a filled or aborted buffer, updates the counts and puts it in the
  // output queue. The caller's flags, such as bsfAborted, are joined with what the buffer's own
  // fields show.
  if (!buffer) return;
  uint32_t result = flags;
  // One received packet is enough for new data, so a buffer can be both new and incomplete: 98 of
  // 100 packets give 0x1 | 0x2 = 0x3.
  if (buffer->packetsReceived != 0) result |= bsfNewData;
  const uint32_t state = buffer->Flags();
  // An aborted buffer is still marked incomplete, but no error is logged, since missing packets
  // are to be expected then.
  const bool aborted = (flags & bsfAborted) != 0;
  // A missing leader or trailer is tested first, so that the log names it. The packet count is
  // looked at only if both are there or not expected.
  if ((buffer->IsLeaderExpected() && !(state & bsfLeaderReceived)) ||
      (buffer->IsTrailerExpected() && !(state & bsfTrailerReceived))) {
    result |= bsfIncomplete;
    if (!aborted && m_logWriter) {
      m_logWriter->writeError(
          "%s(%d)(%d): Got %lld packets of %lld expected for block 0x%llx (leader is %s, trailer is %s)(lost block "
          "count: %lld). %lld packets have been recovered from %lld resend commands issued.\n",
          "zo::DataStreamModule::PushToResultQueue", __LINE__, static_cast<int>(m_channelIndex),
          static_cast<long long>(buffer->packetsReceived), static_cast<long long>(buffer->packetsExpected),
          static_cast<unsigned long long>(buffer->frameID), (state & bsfLeaderReceived) ? "there" : "missing",
          (state & bsfTrailerReceived) ? "there" : "missing",
          static_cast<long long>(Registers().U64(Regs::StreamLostFrameCount)),
          static_cast<long long>(buffer->packetsRecovered), static_cast<long long>(buffer->resendRequests));
    }
  } else if (buffer->packetsExpected > buffer->packetsReceived) {
    result |= bsfIncomplete;
    if (!aborted && m_logWriter) {
      m_logWriter->writeError(
          "%s(%d)(%d): Got %lld packets of %lld expected for block 0x%llx (lost block count: %lld). %lld packets have "
          "been recovered from %lld resend commands issued.\n",
          "zo::DataStreamModule::PushToResultQueue", __LINE__, static_cast<int>(m_channelIndex),
          static_cast<long long>(buffer->packetsReceived), static_cast<long long>(buffer->packetsExpected),
          static_cast<unsigned long long>(buffer->frameID),
          static_cast<long long>(Registers().U64(Regs::StreamLostFrameCount)),
          static_cast<long long>(buffer->packetsRecovered), static_cast<long long>(buffer->resendRequests));
    }
  }
  // Results left from an earlier delivery go first, then the new ones are set. The leader and
  // trailer bits are not in the mask and stay readable for the consumer. From here on only the
  // outstanding count shows that the buffer is in use.
  buffer->ModifyFlags(false, bsfNewData | bsfIncomplete | bsfQueued | bsfAborted | bsfTimedOut | bsfDataLargerThanBuffer);
  buffer->ModifyFlags(true, result);
  buffer->pixelEndianness = m_pixelEndianness;

  {
    // Where both locks are needed, the delivery lock comes before the buffer-map lock. Taking them
    // the other way round elsewhere could deadlock.
    std::lock_guard<std::mutex> delivery(m_deliveryLock);
    std::lock_guard<std::mutex> bufferMap(m_bufferMapLock);
    // Pending means queued but not yet finished, so the count drops here and not when the consumer
    // takes the buffer. The test keeps the unsigned count from wrapping below 0.
    if (m_pendingCount) --m_pendingCount;
    // 0 means no limit, and then nothing is counted.
    if (m_numToAcquire != 0) {
      ++m_deliveredSinceStart;
      // Equality makes the hook run once per start: with a limit of 3 it runs on the third buffer
      // and not on a fourth that was already under way. Aborted buffers count too. The hook runs
      // with both locks held, so it must not take either of them or call a method that does, such
      // as NumToAcquire.
      if (m_deliveredSinceStart == m_numToAcquire) OnAcquisitionLimitReached();
    }
  }
  // Counted before the push: a consumer that has taken the event sees it in the fired count.
  m_eventsFired.fetch_add(1);
  // Pushed without the locks, so that the woken consumer does not wait for them; the buffer stays
  // outstanding (not revocable) until the consumer takes it, and is counted as delivered then.
  m_outputQueue.push(buffer);
}

// Takes the next finished buffer, waiting up to the timeout, and returns the queue's result code.
// Both output pointers may be null, and they are written only when a buffer was taken.
int DataStreamModule::WaitForNewBuffer(uint64_t timeoutMs, bool countDelivery, BUFFER_HANDLE* buffer,
                                       void** userData) {
  GenTLBuffer* taken = nullptr;
  const int result = m_outputQueue.waitForItem(timeoutMs, &taken);
  if (result == GenTLQueue<GenTLBuffer*>::kItem) {
    if (buffer) *buffer = GenTL::ToHandle(taken);
    // Read while the buffer is still outstanding. After the release below another thread may
    // revoke it, and taken must not be touched any more.
    if (userData) *userData = taken->UserData();
    taken->ModifyFlags(false, bsfQueued);
    std::lock_guard<std::mutex> delivery(m_deliveryLock);
    taken->ReleaseOutstanding();
    // Lets a caller take a buffer without raising the delivered statistic.
    if (countDelivery)
      Registers().SetU64(Regs::StreamDeliveredFrameCount, Registers().U64(Regs::StreamDeliveredFrameCount) + 1);
  }
  return result;
}

// Discarded buffers were never handed out, so the delivered count stays as it is.
void DataStreamModule::DiscardOutputQueue() {
  GenTLBuffer* buffer = nullptr;
  // tryPop does not wait, so the loop ends as soon as the queue is empty. Releasing the count
  // makes the buffers available for queueing again, but they are not queued here.
  while (m_outputQueue.tryPop(&buffer)) {
    {
      std::lock_guard<std::mutex> delivery(m_deliveryLock);
      buffer->ReleaseOutstanding();
    }
    buffer->ResetBufferInfo();
  }
}

// Goes through the engine, because the engine thread is the one working with the queued buffers.
// It returns when the engine has reported the flush as done.
void DataStreamModule::FlushInputToOutput() { RunEngineCommand(AcquisitionEngineCommand::kFlush, 0, 2, "flush"); }

void DataStreamModule::DiscardAll() {
  // The order matters: the flush moves the queued buffers to the output queue, and only then does
  // the discard reach them too.
  FlushInputToOutput();
  DiscardOutputQueue();
}

// Starts the engine with a limit on the number of buffers, 0 for none. The running flag is only
// tested here, not set.
void DataStreamModule::StartAcquisition(uint64_t numToAcquire) {
  if (m_acquisitionRunning.load())
    throw ETLResourceAlreadyInUse("The acquisition for this data stream is already running");
  {
    // Set before the command is sent, so that the first finished buffer is already measured
    // against the new limit. The lost count starts again at 0, while the delivered count carries
    // on.
    std::lock_guard<std::mutex> guard(m_bufferMapLock);
    m_numToAcquire = numToAcquire;
    m_deliveredSinceStart = 0;
    Registers().SetU64(Regs::StreamLostFrameCount, 0);
  }
  RunEngineCommand(AcquisitionEngineCommand::kStart, 0, 0, "start");
}

void DataStreamModule::StopAcquisition(uint32_t flags) {
  if (!m_acquisitionRunning.load()) {
    throw ETLResourceAlreadyInUse(
        "The acquisition has already been terminated or it has not been started for this data stream");
  }
  RunEngineCommand(AcquisitionEngineCommand::kStop, flags, 1, "stop");
  // Reached only when the engine has confirmed the stop. Dropping the valid flags ends the frozen
  // state of the flow table and the prefetch descriptor; their bytes stay in place.
  std::lock_guard<std::mutex> guard(m_flowLock);
  m_flowTableValid = false;
  m_prefetchValid = false;
}

// Stops the acquisition, ends the engine thread and closes the output queue. It has to run while
// the transport's object is still complete, because the engine executes the transport's code.
void DataStreamModule::Shutdown() {
  if (m_acquisitionRunning.load()) {
    try {
      StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
    } catch (const Ezo& e) {
      // A failed stop is logged and not passed on, since the thread still has to be ended.
      if (m_logWriter) m_logWriter->writeError("%s: %s.\n", "zo::DataStreamModule::Shutdown", e.message().c_str());
    }
    m_acquisitionRunning.store(false);
  }
  // Woken rather than left to see the flag at the end of its wait for a command.
  m_engineThread.requestStop();
  m_engineWakeUp.set();
  // The first wait is limited only so that a slow end gets logged. The second has no limit,
  // because going on with the engine still running would let it use a destroyed object.
  if (!m_engineThread.end(m_engineTimeoutMs)) {
    if (m_logWriter) {
      m_logWriter->writeWarning("%s: The acquisition engine of data stream %s did not end within %u ms.\n",
                                "zo::DataStreamModule::Shutdown", GetPortID().c_str(), m_engineTimeoutMs);
    }
    m_engineThread.end(kInfinite);
  }
  // Closed last, when the engine can no longer push anything.
  m_outputQueue.close();
}

// ---------------------------------------------------------------------------------------------
void DataStreamModule::RegisterNewBufferEvent() {
  // Test and set happen under one lock, so of two simultaneous registrations one succeeds and the
  // other gets the exception. A stream has a single new buffer event.
  std::lock_guard<std::mutex> guard(m_deliveryLock);
  if (m_newBufferRegistered) {
    throw ETLResourceAlreadyInUse(FormatString("A new buffer event has already been registered for data stream %s",
                                               GetPortID().c_str()));
  }
  m_newBufferRegistered = true;
}

void DataStreamModule::UnregisterNewBufferEvent() {
  std::lock_guard<std::mutex> guard(m_deliveryLock);
  if (!m_newBufferRegistered) throw ETLInvalidHandle("Trying to remove an unregistered event from the stream");
  m_newBufferRegistered = false;
}

bool DataStreamModule::IsNewBufferEventRegistered() const {
  std::lock_guard<std::mutex> guard(m_deliveryLock);
  return m_newBufferRegistered;
}

// ---------------------------------------------------------------------------------------------
void DataStreamModule::Read(uint64_t address, void* buffer, uint64_t* size) {
  // Some registers mirror values that live elsewhere. Those touched by the requested range are
  // refreshed first, then the base class copies the bytes.
  const uint64_t end = address + *size;
  // Half-open ranges: a read of 8 bytes from reg - 4 ends at reg + 4 and touches a 4-byte register
  // at reg, while a read that ends exactly at reg does not. A read of size 0 refreshes nothing.
  auto overlaps = [&](uint64_t reg, uint64_t length) { return *size && address < reg + length && end > reg; };
  RegisterBlock& r = Registers();
  if (overlaps(Regs::StreamInputBufferCount, 4)) r.SetU32(Regs::StreamInputBufferCount, static_cast<uint32_t>(NumQueued()));
  if (overlaps(Regs::StreamOutputBufferCount, 4))
    r.SetU32(Regs::StreamOutputBufferCount, static_cast<uint32_t>(m_outputQueue.size()));
  if (overlaps(Regs::StreamStartedFrameCount, 8)) r.SetU64(Regs::StreamStartedFrameCount, CountAcquiringBuffers());
  if (overlaps(Regs::StreamIsGrabbing, 4)) r.SetU32(Regs::StreamIsGrabbing, m_acquisitionRunning.load() ? 1 : 0);
  if (overlaps(Regs::StreamBufferAlignment, 4))
    r.SetU32(Regs::StreamBufferAlignment, static_cast<uint32_t>(GetBufferAlignment()));
  TransportLayerLibInternalPort::Read(address, buffer, size);
}

uint64_t DataStreamModule::Statistic(uint64_t address) const {
  std::lock_guard<std::mutex> guard(m_bufferMapLock);
  return Registers().U64(address);
}

INFO_DATATYPE DataStreamModule::GetInfoType(int32_t command) {
  switch (command) {
    case STREAM_INFO_ID:
    case STREAM_INFO_TLTYPE:
      return INFO_DATATYPE_STRING;
    case STREAM_INFO_NUM_DELIVERED:
    case STREAM_INFO_NUM_UNDERRUN:
    case STREAM_INFO_NUM_STARTED:
    case STREAM_INFO_NUM_PENDING:
      return INFO_DATATYPE_UINT64;
    case STREAM_INFO_NUM_ANNOUNCED:
    case STREAM_INFO_NUM_QUEUED:
    case STREAM_INFO_NUM_AWAIT_DELIVERY:
    case STREAM_INFO_PAYLOAD_SIZE:
    case STREAM_INFO_NUM_CHUNKS_MAX:
    case STREAM_INFO_BUF_ANNOUNCE_MIN:
    case STREAM_INFO_BUF_ALIGNMENT:
    case STREAM_INFO_NUM_ANNOUNCE_MAX:
      return INFO_DATATYPE_SIZET;
    case STREAM_INFO_IS_GRABBING:
    case STREAM_INFO_DEFINES_PAYLOADSIZE:
    // Has a type for the sake of SetParam, which reports it. GetInfo has no value for this command
    // and throws.
    case STREAM_INFO_DO_RESET_STATISTICS:
      return INFO_DATATYPE_BOOL8;
    case STREAM_INFO_FLOW_TABLE:
    case STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR:
      return INFO_DATATYPE_BUFFER;
    default:
      throw ETLInvalidParameter(FormatString("Unsupported value for iInfoCmd(%s) in type section",
                                             GenTL::NumberAndName(command, GenTL::StreamInfoCmdToString(command)).c_str()));
  }
}

void DataStreamModule::GetInfo(int32_t command, void* buffer, size_t* size) {
  switch (command) {
    case STREAM_INFO_ID:
      return GenTL::copyStringToBuffer(GetPortID(), buffer, size);
    case STREAM_INFO_NUM_DELIVERED:
      return GenTL::copyUInt64ToBuffer(Statistic(Regs::StreamDeliveredFrameCount), buffer, size);
    case STREAM_INFO_NUM_UNDERRUN:
      return GenTL::copyUInt64ToBuffer(Statistic(Regs::StreamLostFrameCount), buffer, size);
    case STREAM_INFO_NUM_ANNOUNCED:
      return GenTL::copyUInt64ToBuffer(GetAnnouncedCount(), buffer, size);
    case STREAM_INFO_NUM_QUEUED:
      return GenTL::copyUInt64ToBuffer(NumQueued(), buffer, size);
    case STREAM_INFO_NUM_AWAIT_DELIVERY:
      return GenTL::copyUInt64ToBuffer(m_outputQueue.size(), buffer, size);
    case STREAM_INFO_NUM_STARTED:
      return GenTL::copyUInt64ToBuffer(CountAcquiringBuffers(), buffer, size);
    case STREAM_INFO_PAYLOAD_SIZE:
      // Goes with the false reported for STREAM_INFO_DEFINES_PAYLOADSIZE below; a stream that
      // changes one answer has to change the other as well.
      throw ETLNotImplemented(
          "This data stream doesn't define a custom payload size. Query the payload size from the device instead");
    case STREAM_INFO_IS_GRABBING:
      return GenTL::copyBool8ToBuffer(m_acquisitionRunning.load(), buffer, size);
    case STREAM_INFO_DEFINES_PAYLOADSIZE:
      return GenTL::copyBool8ToBuffer(false, buffer, size);
    case STREAM_INFO_TLTYPE:
      return GenTL::copyStringToBuffer(GetTLType(), buffer, size);
    case STREAM_INFO_NUM_CHUNKS_MAX:
      return GenTL::copyUInt64ToBuffer(0, buffer, size);
    case STREAM_INFO_BUF_ANNOUNCE_MIN:
      return GenTL::copyUInt64ToBuffer(1, buffer, size);
    case STREAM_INFO_BUF_ALIGNMENT:
      return GenTL::copyUInt64ToBuffer(GetBufferAlignment(), buffer, size);
    case STREAM_INFO_FLOW_TABLE: {
      // Refreshed before the lock is taken: a refresh that stores its result through SetFlowTable
      // locks the same mutex, which is not recursive. The prefetch descriptor below follows the
      // same order.
      RefreshFlowTable();
      std::lock_guard<std::mutex> guard(m_flowLock);
      return GenTL::copyBytesToBuffer(m_flowTable.data(), m_flowTable.size(), buffer, size);
    }
    case STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR: {
      UpdateGenDCPrefetchDescriptor();
      std::lock_guard<std::mutex> guard(m_flowLock);
      return GenTL::copyBytesToBuffer(m_prefetchDescriptor.data(), m_prefetchDescriptor.size(), buffer, size);
    }
    case STREAM_INFO_NUM_PENDING: {
      uint64_t pending;
      {
        // The lock covers only the reading of the count; the copy to the caller's memory is done
        // without it.
        std::lock_guard<std::mutex> guard(m_bufferMapLock);
        pending = m_pendingCount;
      }
      return GenTL::copyUInt64ToBuffer(pending, buffer, size);
    }
    case STREAM_INFO_NUM_ANNOUNCE_MAX:
      return GenTL::copyUInt64ToBuffer(Registers().U32(Regs::zoStreamAnnounceBufferMaximum), buffer, size);
    default:
      throw ETLInvalidParameter(FormatString("Unsupported value for iInfoCmd(%s) in value section",
                                             GenTL::NumberAndName(command, GenTL::StreamInfoCmdToString(command)).c_str()));
  }
}

void DataStreamModule::QueryInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  // The pointers are checked first because the type is written right away. If GetInfo then throws,
  // the type has already been stored.
  GenTL::checkInfoPointers(type, size);
  *type = GetInfoType(command);
  GetInfo(command, buffer, size);
}

void DataStreamModule::SetInfo(int32_t command, const void* /*buffer*/, size_t /*size*/) {
  // The only command that can be set. It acts as a trigger, so the contents of the caller's buffer
  // are ignored.
  if (command == STREAM_INFO_DO_RESET_STATISTICS) {
    ResetStatistics();
    return;
  }
  throw ETLInvalidParameter(FormatString("Unsupported value for iInfoCmd(%s) in value section",
                                         GenTL::NumberAndName(command, GenTL::StreamInfoCmdToString(command)).c_str()));
}

void DataStreamModule::SetParam(int32_t command, INFO_DATATYPE* type, const void* buffer, size_t size) {
  // The type is optional here, unlike in QueryInfo. When it is given, an unknown command already
  // fails in GetInfoType; without it, SetInfo raises the error.
  if (type) *type = GetInfoType(command);
  SetInfo(command, buffer, size);
}

// ---------------------------------------------------------------------------------------------
void DataStreamModule::RefreshFlowTable() {
  // The answer for streams without flows. A stream that has them replaces this method and stores
  // its table with SetFlowTable; GetNumFlows and the flow table query call it before they read.
  throw ETLNotImplemented("The number of flows cannot be queried for this data stream");
}

void DataStreamModule::UpdateGenDCPrefetchDescriptor() {
  throw ETLNotImplemented("The GenDC prefetch descriptor cannot be queried for this data stream");
}

void DataStreamModule::SetFlowTable(const std::vector<uint8_t>& table) {
  std::lock_guard<std::mutex> guard(m_flowLock);
  m_flowTable = table;
  m_flowTableValid = true;
}

void DataStreamModule::SetPrefetchDescriptor(const std::vector<uint8_t>& descriptor) {
  std::lock_guard<std::mutex> guard(m_flowLock);
  m_prefetchDescriptor = descriptor;
  m_prefetchValid = true;
}

// Unlike StopAcquisition, this also removes the bytes, so GetNumFlows finds fewer than 16 and
// returns 0 unless the refresh stores a new table.
void DataStreamModule::ClearFlowTable() {
  std::lock_guard<std::mutex> guard(m_flowLock);
  m_flowTable.clear();
  m_flowTableValid = false;
}

bool DataStreamModule::FlowTableFrozen() {
  std::lock_guard<std::mutex> guard(m_flowLock);
  // Frozen only while an acquisition runs with a table already stored. A running stream without a
  // valid table may still get one.
  return m_flowTableValid && AcquisitionRunning();
}

bool DataStreamModule::PrefetchDescriptorFrozen() {
  std::lock_guard<std::mutex> guard(m_flowLock);
  return m_prefetchValid && AcquisitionRunning();
}

uint32_t DataStreamModule::GetNumFlows() {
  RefreshFlowTable();
  std::lock_guard<std::mutex> guard(m_flowLock);
  // The entries begin at byte 16, and the flow count sits in bytes 12 to 15. A shorter table can't
  // hold the count, so it has no flows.
  if (m_flowTable.size() < 16) return 0;
  uint32_t count = 0;
  // Copied bytewise because the vector's data need not be aligned for a 32-bit read at this
  // offset. The value is taken in the host's byte order.
  std::memcpy(&count, m_flowTable.data() + 12, 4);
  // Only the flows whose size field lies inside the table are counted.
  const uint64_t fit = (m_flowTable.size() - 16) / 8;
  return static_cast<uint32_t>(std::min<uint64_t>(count, fit));
}

INFO_DATATYPE DataStreamModule::GetFlowInfoType(int32_t command) {
  if (command == FLOW_INFO_SIZE) return INFO_DATATYPE_SIZET;
  throw ETLInvalidParameter(FormatString("Unsupported value for iInfoCmd(%s) in type section",
                                         GenTL::NumberAndName(command, GenTL::FlowInfoCmdToString(command)).c_str()));
}

void DataStreamModule::GetFlowInfo(uint32_t flow, int32_t command, void* buffer, size_t* size) {
  // Fetching the count also refreshes the table from which the size is read below.
  const uint32_t count = GetNumFlows();
  if (flow >= count) {
    throw ETLInvalidIndex(FormatString("Cannot query information for flow %u. The current setup contains %u flows only",
                                       flow, count));
  }
  if (command != FLOW_INFO_SIZE) {
    throw ETLInvalidParameter(FormatString("Unsupported value for iInfoCmd(%s) in value section",
                                           GenTL::NumberAndName(command, GenTL::FlowInfoCmdToString(command)).c_str()));
  }
  uint64_t flowSize = 0;
  {
    std::lock_guard<std::mutex> guard(m_flowLock);
    // Each flow has an 8-byte size behind the header: flow 2 is at 16 + 8 * 2 = 32 and ends at
    // byte 39, the last of a 40-byte table with three flows. The cast makes the multiplication run
    // in size_t.
    std::memcpy(&flowSize, m_flowTable.data() + 16 + 8 * size_t(flow), 8);
  }
  GenTL::copyUInt64ToBuffer(flowSize, buffer, size);
}

void DataStreamModule::QueryFlowInfo(uint32_t flow, int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  // As in QueryInfo, the type is stored before the value is fetched, so it is set even when the
  // flow index turns out to be invalid.
  GenTL::checkInfoPointers(type, size);
  *type = GetFlowInfoType(command);
  GetFlowInfo(flow, command, buffer, size);
}

}  // namespace zo
