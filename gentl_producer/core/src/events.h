// Events: event handles and their tables, the error-event source ErrorHandler and the
// remote-device event source GenTLDeviceEvent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gentl_queue.h"
#include "module.h"
#include "support/instance_count.h"

template <typename T>
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void Update(const T& message) = 0;
};
using EventMessage = std::pair<const char*, uint64_t>;

// The data of one EVENT_ERROR event (516 bytes).
using ErrorEventMessage = ZO_EVENT_ERROR_DATA;
inline constexpr size_t kErrorEventSize = sizeof(ErrorEventMessage);
static_assert(kErrorEventSize == 516, "EVENT_ERROR data is 516 bytes");

// EVENT_ERROR source of one device: a queue of messages; a null pointer is the kill marker.
class ErrorHandler : public LockableProducerModule {
 public:
  ErrorHandler() = default;
  // Closes the queue and frees every message still queued.
  ~ErrorHandler() override;

  // Takes over the message (or queues the kill marker for null); a closed queue drops it.
  void PushEvent(ErrorEventMessage* message);
  static ErrorEventMessage* MakeMessage(int32_t code, const std::string& text);
  zo::GenTLQueue<ErrorEventMessage*>& Queue() { return m_queue; }
  uint64_t FiredCount() const { return m_fired.load(); }

 private:
  zo::GenTLQueue<ErrorEventMessage*> m_queue;
  std::atomic<uint64_t> m_fired{0};
  zo::InstanceCounter m_instanceCounter{"ErrorHandler"};
};

struct DeviceEventMessage {
  std::vector<char> bytes;
};

// EVENT_REMOTE_DEVICE source of one device; transports feed it through Observer::Update.
class GenTLDeviceEvent : public Observer<EventMessage> {
 public:
  static constexpr uint64_t kSizeLimit = 50;

  GenTLDeviceEvent();
  // Ends a pending wait, waits for it to return, releases the table entry and frees the messages.
  ~GenTLDeviceEvent() override;

  void Update(const EventMessage& message) override { AddMessage(message.first, message.second); }
  virtual void GetEventDataInfo(const void* inBuffer, size_t inSize, int32_t command, void* outBuffer,
                                size_t* outSize) = 0;
  virtual uint64_t GetMaxEventSize() const = 0;

  void AddMessage(const char* data, uint64_t bytes);
  std::unique_ptr<DeviceEventMessage> PopMessage();
  // Takes the oldest message only when it fits into capacity bytes (decided under the lock); null
  // otherwise, with *bytes its size (0 when none is queued).
  std::unique_ptr<DeviceEventMessage> PopMessageIfFits(uint64_t capacity, uint64_t* bytes);
  // The byte count of the oldest message; false when none is queued.
  bool PeekMessageSize(uint64_t* bytes) const;
  void Register();
  void Unregister();
  bool IsRegistered() const;
  void SetOwner(zo::LogMsgWriter* writer);
  void ClearOwner();
  size_t QueueSize() const;
  uint64_t FiredCount() const;

  // EventGetData: waits up to timeoutMs for the wait event; true when signalled.
  bool WaitSignalled(uint64_t timeoutMs);
  // EventKill: sets the kill flag and signals the wait event.
  void Kill();
  // Takes a pending kill; the wait event is reset when nothing is queued (no spinning caller).
  bool ConsumeKill();
  zo::CSingleWriteMultipleReadAccess& WaitLock() { return *m_waitLock; }
  std::shared_ptr<zo::CSingleWriteMultipleReadAccess> WaitLockHandle() const { return m_waitLock; }

 private:
  void DropOldestLocked();

  mutable std::mutex m_lock;
  std::condition_variable m_signal;
  bool m_registered = false;  // the wait event exists
  bool m_signalled = false;   // the (manual-reset) wait event's state
  bool m_kill = false;
  zo::LogMsgWriter* m_owner = nullptr;
  std::deque<std::unique_ptr<DeviceEventMessage>> m_queue;
  uint64_t m_fired = 0;
  // Held shared by a pending EventGetData, which keeps the object alive (see LockableProducerModule).
  std::shared_ptr<zo::CSingleWriteMultipleReadAccess> m_waitLock = std::make_shared<zo::CSingleWriteMultipleReadAccess>();
  zo::InstanceCounter m_instanceCounter{"GenTLDeviceEvent"};
};

// One process-wide table per supported event type (leaf lock of its own).
class EventHandleTable {
 public:
  static constexpr uint16_t kNone = 0xFFFF;
  // A free entry (most recently freed first) or a new one; zo::EContainerFull at 0xFFFF entries.
  uint16_t Allocate(void* object);
  // Releases the entry holding the object; false when there is none.
  bool ReleaseObject(const void* object);
  void* Lookup(uint16_t index) const;
  bool Contains(const void* object) const;
  size_t EntryCount() const;

 private:
  struct Entry {
    uint16_t nextFree;
    uint16_t ownIndex;
    void* object;
  };
  mutable std::mutex m_lock;
  std::vector<Entry> m_entries;
  uint16_t m_freeHead = kNone;
};

EventHandleTable& ErrorEventTable();
EventHandleTable& NewBufferEventTable();
EventHandleTable& RemoteDeviceEventTable();

inline EVENT_HANDLE MakeEventHandle(int32_t type, uint16_t index) {
  return reinterpret_cast<EVENT_HANDLE>(static_cast<uintptr_t>((static_cast<uint32_t>(type + 1) << 16) | index));
}
inline int32_t EventHandleType(EVENT_HANDLE handle) {
  return static_cast<int32_t>((reinterpret_cast<uintptr_t>(handle) >> 16)) - 1;
}
inline uint16_t EventHandleIndex(EVENT_HANDLE handle) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handle) & 0xFFFF);
}

namespace GenTL {
zo::DataStreamModule* getEventStream(EVENT_HANDLE handle);
zo::DataStreamModule* getNewBufferEventStream(EVENT_HANDLE handle);
ErrorHandler* getErrorEventHandler(EVENT_HANDLE handle);
GenTLDeviceEvent* getDeviceEventContainer(EVENT_HANDLE handle);
GenTLDeviceEvent* getDeviceEvent(EVENT_HANDLE handle);
}  // namespace GenTL
