// Event sources and event handle tables.
#include "events.h"

#include <cstring>

#include "data_stream.h"
#include "device_module.h"

// ---------------------------------------------------------------------------------------------
ErrorHandler::~ErrorHandler() {
  // Closing comes first, so a push that arrives during the drain is refused and PushEvent frees
  // that message itself. The queue holds raw pointers, so whatever is still in it has to be
  // deleted here; deleting a null kill marker does nothing.
  m_queue.close();
  ErrorEventMessage* message = nullptr;
  while (m_queue.tryPop(&message)) delete message;
}

void ErrorHandler::PushEvent(ErrorEventMessage* message) {
  // Any result other than kPushed means the queue did not take the pointer, so it is still owned
  // here and must be freed.
  if (m_queue.push(message) != zo::GenTLQueue<ErrorEventMessage*>::kPushed) delete message;
  // Counts every call, including kill markers and messages the queue refused.
  m_fired.fetch_add(1);
}

ErrorEventMessage* ErrorHandler::MakeMessage(int32_t code, const std::string& text) {
  // The braces zero the whole struct, so fields not set below read as 0. The caller owns the
  // result until it hands it to PushEvent.
  auto* message = new ErrorEventMessage{};
  message->iErrorCode = code;
  GenTL::CopyToFixedString(message->sText, sizeof(message->sText), text);
  return message;
}

// ---------------------------------------------------------------------------------------------
GenTLDeviceEvent::GenTLDeviceEvent() { GenTL::RegisterHandle(this, GenTL::hkDeviceEvent); }

GenTLDeviceEvent::~GenTLDeviceEvent() {
  // The order matters: once the handle is no longer live, getDeviceEventContainer rejects it. Kill
  // then wakes a pending wait, and the write lock is granted only after the shared holders have
  // let go. Only then are the table entry and the messages released.
  GenTL::UnregisterHandle(this, GenTL::hkDeviceEvent);
  Kill();
  m_waitLock->lockWrite();  // a pending EventGetData has returned
  RemoteDeviceEventTable().ReleaseObject(this);
  std::lock_guard<std::mutex> guard(m_lock);
  m_registered = false;
  m_kill = false;
  m_queue.clear();
  m_waitLock->unlock();
}

// The caller holds m_lock and the queue is not empty. Without an owner the message is discarded
// silently. The logged queue size is taken after the removal, so the 51st message is reported with
// 50 in the queue.
void GenTLDeviceEvent::DropOldestLocked() {
  std::unique_ptr<DeviceEventMessage> dropped = std::move(m_queue.front());
  m_queue.pop_front();
  if (!m_owner) return;
  const std::vector<char>& d = dropped->bytes;
  // The last field read below is be32(20), which covers bytes 20 to 23, so 24 bytes are the
  // minimum.
  if (d.size() < 24) {
    // Only the bytes the message has are read.
    m_owner->writeError(
        "%s: Dropped oldest remote device event as the message queues size limit(%d) has been reached. There are %d "
        "events in the queue right now. Dropped data: %zu bytes (shorter than an event packet)\n",
        "GenTLDeviceEvent::AddMessage", static_cast<int>(kSizeLimit), static_cast<int>(m_queue.size()), d.size());
    return;
  }
  // Going through uint8_t stops sign extension: where char is signed, 0x80 would otherwise become
  // 0xFFFFFF80 and spoil the combined values. Fields are big-endian, so bytes 0x12 0x34 give
  // 0x1234.
  auto u8 = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(d[at])); };
  auto be16 = [&](size_t at) { return (u8(at) << 8) | u8(at + 1); };
  auto be32 = [&](size_t at) { return (be16(at) << 16) | be16(at + 2); };
  m_owner->writeError(
      "%s: Dropped oldest remote device event as the message queues size limit(%d) has been reached. There are %d "
      "events in the queue right now. Dropped data: magic: 0x%02x flags: 0x%02x command: 0x%04x length: 0x%04x "
      "req_id: 0x%04x size: 0x%04x id: 0x%04x sc: 0x%04x blockId/reserved: 0x%04x blockId/ts(high): 0x%08x "
      "blockId/ts(low): 0x%08x\n",
      "GenTLDeviceEvent::AddMessage", static_cast<int>(kSizeLimit), static_cast<int>(m_queue.size()), u8(0), u8(1),
      be16(2), be16(4), be16(6), be16(8), be16(10), be16(12), be16(14), be32(16), be32(20));
}

void GenTLDeviceEvent::AddMessage(const char* data, uint64_t bytes) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Without a registration the message is discarded and not counted in m_fired.
    if (!m_registered) return;
    auto message = std::make_unique<DeviceEventMessage>();
    // Null or zero-length data still queues a message, with no bytes in it.
    if (data && bytes) message->bytes.assign(data, data + bytes);
    m_queue.push_back(std::move(message));
    while (m_queue.size() > kSizeLimit) DropOldestLocked();
    m_signalled = true;
    ++m_fired;
  }
  m_signal.notify_all();
}

std::unique_ptr<DeviceEventMessage> GenTLDeviceEvent::PopMessage() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_queue.empty()) return nullptr;
  std::unique_ptr<DeviceEventMessage> message = std::move(m_queue.front());
  m_queue.pop_front();
  // The event is manual-reset, so it stays signalled until the last message is taken. A pending
  // kill also keeps it signalled, so that the next wait returns and ConsumeKill can find it.
  if (m_queue.empty() && m_registered && !m_kill) m_signalled = false;
  return message;
}

std::unique_ptr<DeviceEventMessage> GenTLDeviceEvent::PopMessageIfFits(uint64_t capacity, uint64_t* bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  // The size is read before the move below empties the slot. With a 40-byte message and capacity
  // 24, *bytes becomes 40, null is returned and the message stays at the front for a retry.
  if (bytes) *bytes = m_queue.empty() ? 0 : m_queue.front()->bytes.size();
  if (m_queue.empty() || m_queue.front()->bytes.size() > capacity) return nullptr;
  std::unique_ptr<DeviceEventMessage> message = std::move(m_queue.front());
  m_queue.pop_front();
  if (m_queue.empty() && m_registered && !m_kill) m_signalled = false;
  return message;
}

bool GenTLDeviceEvent::PeekMessageSize(uint64_t* bytes) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_queue.empty()) return false;
  if (bytes) *bytes = m_queue.front()->bytes.size();
  return true;
}

void GenTLDeviceEvent::Register() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_registered = true;
  // Unregister leaves queued messages in place, so a new registration starts out signalled if any
  // remain.
  m_signalled = !m_queue.empty();
  m_kill = false;
}

void GenTLDeviceEvent::Unregister() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_registered) throw zo::ETLModuleNotInitialised("Trying to remove an unregistered event from the message channel");
  }
  // A pending wait ends first (it returns GC_ERR_ABORT), then the wait event goes.
  Kill();
  // Taken without holding m_lock, because a waiter needs m_lock to wake up and return before it
  // can give up its shared hold.
  m_waitLock->lockWrite();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_registered = false;
    m_signalled = false;
    m_kill = false;
  }
  m_waitLock->unlock();
}

bool GenTLDeviceEvent::IsRegistered() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_registered;
}

void GenTLDeviceEvent::SetOwner(zo::LogMsgWriter* writer) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_owner = writer;
}

void GenTLDeviceEvent::ClearOwner() {
  // Drops are logged under the same lock, so once this returns no drop message is still being
  // written through the old owner.
  std::lock_guard<std::mutex> guard(m_lock);
  m_owner = nullptr;
}

size_t GenTLDeviceEvent::QueueSize() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_queue.size();
}

uint64_t GenTLDeviceEvent::FiredCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_fired;
}

bool GenTLDeviceEvent::WaitSignalled(uint64_t timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  if (!m_registered) return false;
  // 2^40 ms is about 35 years and counts as endless. Larger values must not reach wait_for:
  // UINT64_MAX would turn into -1 ms and time out at once.
  if (timeoutMs >= (1ULL << 40)) {
    m_signal.wait(guard, [this] { return m_signalled || !m_registered; });
    return m_signalled;
  }
  // The predicate also ends the wait when the registration goes away, so m_signalled is tested
  // again to report false in that case. A timeout of 0 just polls the state.
  return m_signal.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return m_signalled || !m_registered; }) &&
         m_signalled;
}

void GenTLDeviceEvent::Kill() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_registered) return;
    // This is a flag, not a count: several kills before one ConsumeKill merge into one.
    m_kill = true;
    m_signalled = true;
  }
  m_signal.notify_all();
}

bool GenTLDeviceEvent::ConsumeKill() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_kill) return false;
  m_kill = false;
  // With messages still queued the event stays signalled, so the next wait returns for them at
  // once.
  if (m_queue.empty()) m_signalled = false;
  return true;
}

// ---------------------------------------------------------------------------------------------
uint16_t EventHandleTable::Allocate(void* object) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Free entries form a linked list through nextFree. After releasing 2 and then 5, the head is 5
  // and its nextFree is 2, so the next calls return 5, then 2.
  if (m_freeHead != kNone) {
    const uint16_t index = m_freeHead;
    m_freeHead = m_entries[index].nextFree;
    m_entries[index] = {kNone, index, object};
    return index;
  }
  // The highest index handed out is 0xFFFE, which keeps 0xFFFF free to mean kNone.
  if (m_entries.size() >= 0xFFFF) throw zo::EContainerFull();
  const uint16_t index = static_cast<uint16_t>(m_entries.size());
  m_entries.push_back({kNone, index, object});
  return index;
}

bool EventHandleTable::ReleaseObject(const void* object) {
  // Free entries hold a null object, so a null argument would match one and link it into the free
  // list a second time.
  if (!object) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i].object == object) {
      // The entry is reused, not erased, so the indices held in other handles stay valid.
      m_entries[i] = {m_freeHead, kNone, nullptr};
      m_freeHead = static_cast<uint16_t>(i);
      return true;
    }
  }
  return false;
}

void* EventHandleTable::Lookup(uint16_t index) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Gives null for an index never handed out and for a released entry.
  return index < m_entries.size() ? m_entries[index].object : nullptr;
}

bool EventHandleTable::Contains(const void* object) const {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const Entry& e : m_entries)
    if (e.object == object) return true;
  return false;
}

size_t EventHandleTable::EntryCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Includes released entries, as the vector never shrinks.
  return m_entries.size();
}

EventHandleTable& ErrorEventTable() {
  static EventHandleTable table;
  return table;
}
EventHandleTable& NewBufferEventTable() {
  static EventHandleTable table;
  return table;
}
EventHandleTable& RemoteDeviceEventTable() {
  static EventHandleTable table;
  return table;
}

// ---------------------------------------------------------------------------------------------
namespace GenTL {

zo::DataStreamModule* getEventStream(EVENT_HANDLE handle) {
  // The low 16 bits of the handle are the table index: type 1 with index 3 is 0x20003 and looks up
  // entry 3. FindOpenStream then turns the stored pointer into a stream, or null if it is not
  // open.
  void* object = NewBufferEventTable().Lookup(EventHandleIndex(handle));
  zo::DataStreamModule* stream = object ? FindOpenStream(object) : nullptr;
  if (!stream) throw zo::ETLInvalidHandle("Invalid data stream handle");
  return stream;
}

zo::DataStreamModule* getNewBufferEventStream(EVENT_HANDLE handle) {
  zo::DataStreamModule* stream = getEventStream(handle);
  if (!stream->IsNewBufferEventRegistered()) throw zo::ETLInvalidHandle("No new buffer event has been registered");
  return stream;
}

ErrorHandler* getErrorEventHandler(EVENT_HANDLE handle) {
  void* object = ErrorEventTable().Lookup(EventHandleIndex(handle));
  if (!object || !IsLiveHandle(object, hkDevice)) throw zo::ETLInvalidHandle("Invalid device handle");
  // A void pointer may only be cast back to the type it was stored as, here
  // TransportLayerBasePort; the second cast then applies any base-class offset. Objects put in
  // ErrorEventTable must therefore be stored through that base.
  auto* device = static_cast<DeviceModule*>(static_cast<TransportLayerBasePort*>(object));
  ErrorHandler* handler = device->GetErrorHandler();
  if (!handler) throw zo::ETLInvalidHandle("Invalid error event handle");
  return handler;
}

// Also succeeds for a source whose event is not registered; getDeviceEvent adds that check.
GenTLDeviceEvent* getDeviceEventContainer(EVENT_HANDLE handle) {
  void* object = RemoteDeviceEventTable().Lookup(EventHandleIndex(handle));
  if (!object || !IsLiveHandle(object, hkDeviceEvent)) throw zo::ETLInvalidHandle("Invalid device-Event container handle");
  return static_cast<GenTLDeviceEvent*>(object);
}

GenTLDeviceEvent* getDeviceEvent(EVENT_HANDLE handle) {
  GenTLDeviceEvent* source = getDeviceEventContainer(handle);
  if (!source->IsRegistered()) throw zo::ETLInvalidHandle("Invalid device-Event handle");
  return source;
}

}  // namespace GenTL
