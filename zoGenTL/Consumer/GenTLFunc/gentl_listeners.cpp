// zo::CGenTLFunc: the error listener (device loss and return) and the remote-device event listener.
#include <chrono>
#include <cmath>
#include <thread>

#include "device_torvik.h"
#include "driver_framework/driver.h"
#include "genicam/genicam_adapter.h"
#include "gentl_event.h"
#include "gentl_func.h"
#include "gentl_func_helpers.h"
#include "gentl_value_names.h"
#include "platform/genapi/adapters.h"
#include "producer_adapter.h"
#include "support/exceptions.h"
#include "support/string_utils.h"

namespace zo {

using namespace platform::genapi;

namespace {
// 0x40000 is 262144 bytes, so each of the two listener threads gets a 256 KiB stack.
constexpr size_t kListenerStackSize = 0x40000;
constexpr unsigned kSystemStandbyHeartbeatEnable = 11;

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Results that a healthy wait also gives: it was aborted, as Kill does on a stop, or it ran out of
// time or brought no data. Both listeners go round again on these without logging.
bool IsQuietWaitResult(int32_t r) { return r == GC_ERR_ABORT || r == GC_ERR_TIMEOUT || r == GC_ERR_NO_DATA; }
}  // namespace

// The return value is the state before the call, not the outcome: a successful first enable
// returns false. A request for the state already in force changes nothing.
bool CGenTLFunc::EnableErrorEventListener(bool enable) {
  const bool wasRunning = m_errorListenerThread.isRunning();
  if (enable == wasRunning) return wasRunning;
  if (enable) {
    // A missing or unreadable entry reads as 0, so the listener starts only when the setting is
    // explicitly 1.
    if (ReadEntryI(m_pDevice->entryList(), dtsRegisterErrorEvent, 0) == 1) {
      // The event is registered here and handed over through the member; ThreadErrorListener moves
      // it out as its first step. If the thread cannot start, nobody would take it, so it is
      // released at once.
      m_errorEventForListener =
          std::make_unique<GenTLEvent<unsigned char>>(m_pProducer, m_pDevice->deviceHandle(), EVENT_ERROR, GetLog());
      if (!m_errorListenerThread.beginEx(&CGenTLFunc::ThreadErrorListener, kListenerStackSize, this))
        m_errorEventForListener.reset();
    }
  } else {
    // The waits are broken off first, so that the bounded join below does not have to sit out a
    // full listener wait.
    StopErrorListenerWaits();
    if (m_errorListenerThread.end(kApplicationWaitBound_ms) || !GetLog()) return wasRunning;
    // It ends on its own once the producer call in hand returns.
    GetLog()->writeWarning("%s: The error listener did not end within %u ms.\n", "zo::CGenTLFunc::EnableErrorEventListener",
                           kApplicationWaitBound_ms);
  }
  return wasRunning;
}

void CGenTLFunc::StartRemoteDeviceEventListener() {
  // The event is created once and kept, so a later restart of the thread waits on the same
  // registration. Without a valid handle no thread is started.
  if (!m_pRemoteDeviceEvent)
    m_pRemoteDeviceEvent = new GenTLEvent<unsigned char>(m_pProducer, m_pDevice->deviceHandle(), EVENT_REMOTE_DEVICE,
                                                         GetLog());
  if (m_pRemoteDeviceEvent->handle() && !m_eventListenerThread.isRunning()) {
    // A thread that ended on its own is joined before the next one starts.
    m_eventListenerThread.end(0xFFFFFFFFu);
    m_eventListenerThread.beginEx(&CGenTLFunc::ThreadEventListener, kListenerStackSize, this);
  }
}

void CGenTLFunc::LogUnexpectedWaitResult(GenTLEvent<unsigned char>& event, int32_t result) {
  if (GetLog())
    GetLog()->writeError("%s(%d): ERROR! Unexpected wait result during call to EventGetData( %p, %p, %p )(type: %s): "
                         "%s(%s).\n",
                         "zo::GenTLEvent<unsigned char>::Wait", __LINE__, event.handle(),
                         static_cast<const void*>(event.data()), static_cast<void*>(nullptr),
                         EventTypeToString(event.type()), GCErrorToString(result), event.GetLastErrorText().c_str());
}

// Disconnected: watches the access status until the device can be reached again. True once reconnected.
void CGenTLFunc::StopErrorListenerWaits() {
  // The stop flag must be set before the lock is taken. A thread in ErrorListenerPause then either
  // sees the flag when it tests its condition or is already waiting and gets the notification; the
  // other order could lose the wake-up. The lock also keeps the published event alive while Kill
  // runs on it.
  m_errorListenerThread.requestStop();
  std::lock_guard<std::mutex> guard(m_errorListenerLock);
  if (m_pErrorEvent) m_pErrorEvent->Kill();
  m_errorListenerWake.notify_all();
}

// True when the full time passed with the listener still wanted, false as soon as a stop is
// requested. The condition is tested again after each wake-up, so a spurious one does not shorten
// the pause.
bool CGenTLFunc::ErrorListenerPause(uint32_t ms) {
  std::unique_lock<std::mutex> guard(m_errorListenerLock);
  return !m_errorListenerWake.wait_for(guard, std::chrono::milliseconds(ms),
                                       [this] { return !m_errorListenerThread.isRunning(); });
}

// Makes a single attempt per call; the loop in ThreadErrorListener repeats it. The pause comes
// first, so a device that stays away is polled at the listener interval and not in a tight loop.
bool CGenTLFunc::TryReconnect() {
  const char* function = "zo::CGenTLFunc::ThreadErrorListener";
  if (!ErrorListenerPause(kListenerWait_ms)) return false;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  int32_t status = 0;
  size_t size = sizeof(status);
  const int32_t r =
      m_pProducer->pDevGetInfo_(m_pDevice->deviceHandle(), DEVICE_INFO_ACCESS_STATUS, &type, &status, &size);
  // The handle itself is dead, so the device is opened again. Even a successful open returns
  // false: the next round asks for the status through the new handle before any reconnect.
  if (r == GC_ERR_INVALID_HANDLE) {
    const int32_t reopened = m_pDevice->Open(DEVICE_ACCESS_READONLY);
    if (GetLog())
      GetLog()->writeError("%s(%d, %p): Result of attempt to re-open device: %d.\n", function, __LINE__,
                           static_cast<void*>(m_pCDriver), reopened);
    return false;
  }
  if (r != GC_ERR_SUCCESS) return false;
  // Relies on OPEN_READONLY being the highest access status known here; anything above it is
  // logged and treated as not reachable.
  if (status > DEVICE_ACCESS_STATUS_OPEN_READONLY) {
    if (GetLog()) GetLog()->writeWarning("%s: Unsupported access mode reported from GenTL producer: %d\n", function, status);
    return false;
  }
  if (status == DEVICE_ACCESS_STATUS_UNKNOWN || status == DEVICE_ACCESS_STATUS_NOACCESS ||
      status == DEVICE_ACCESS_STATUS_BUSY)
    return false;
  if (GetLog())
    GetLog()->writeImportantInformation("%s(%d, %p): Reconnecting to device.\n", function, __LINE__,
                                        static_cast<void*>(m_pCDriver));
  // The result decides the state of the loop: false keeps the listener in its disconnected state,
  // and another attempt follows after the next pause.
  const bool back = m_pDevice->ValidateConnection(std::string());
  if (GetLog())
    GetLog()->writeImportantInformation("%s(%d, %p): Reconnecting to device completed.\n", function, __LINE__,
                                        static_cast<void*>(m_pCDriver));
  return back;
}

// Connected: one wait for an error event. True when the device was reported lost.
bool CGenTLFunc::WaitForErrorEvent(GenTLEvent<unsigned char>& event) {
  const char* function = "zo::CGenTLFunc::ThreadErrorListener";
  const int32_t r = event.Wait(kListenerWait_ms);
  if (IsQuietWaitResult(r)) return false;
  if (r != GC_ERR_SUCCESS) {
    LogUnexpectedWaitResult(event, r);
    // Slows down a wait that fails immediately each time; with 10 ms per round the log gets at
    // most about 100 such errors a second.
    SleepMs(10);
    if (r == GC_ERR_INVALID_HANDLE) {
      if (GetLog()) GetLog()->writeError("%s(%d): Terminating thread.\n", function, __LINE__);
      // An invalid event handle will not recover, so the thread asks itself to stop. The loop ends
      // at its next isRunning check.
      m_errorListenerThread.requestStop();
    }
    return false;
  }
  int32_t code = 0;
  if (const int32_t q = event.GetDataInfo(EVENT_DATA_ID, code); q != GC_ERR_SUCCESS) {
    if (GetLog())
      GetLog()->writeError("%s(%d): ERROR during call to EventGetDataInfo(type: %s, info: %s): %s(%s).\n",
                           "zo::GenTLEvent<unsigned char>::GetDataInfo", __LINE__, EventTypeToString(event.type()),
                           EventInfoCmdToString(EVENT_DATA_ID), GCErrorToString(q), event.GetLastErrorText().c_str());
    return false;
  }
  // Only an access-denied error from our own producer counts as device loss. Other codes, and all
  // codes from other producers, are dropped without a reconnect cycle.
  if (code != GC_ERR_ACCESS_DENIED || !m_pProducer->isOwnProducer()) return false;
  std::string message;
  // The text is only for the log, so a failed read does not hold up the disconnect.
  event.GetDataInfoString(EVENT_DATA_VALUE, message);
  DisconnectLostDevice(function, __LINE__, message);
  return true;
}

void CGenTLFunc::DisconnectLostDevice(const char* function, int line, const std::string& message) {
  if (GetLog())
    GetLog()->writeImportantInformation("%s(%d, %p): Disconnecting from device. Error message: '%s'.\n", function, line,
                                        static_cast<void*>(m_pCDriver), message.c_str());
  // Set before Disconnect, so that other threads reading the flag while the disconnect is in
  // progress already see the loss.
  m_deviceLost.store(true);
  m_pDevice->Disconnect(true);
  if (GetLog())
    GetLog()->writeImportantInformation("%s(%d, %p): Disconnecting from device completed.\n", function, line,
                                        static_cast<void*>(m_pCDriver));
}

// False also covers "cannot tell": another producer, no device, no open handle or a failed query.
// Only a successful query that answers NOACCESS gives true.
bool CGenTLFunc::ProducerReportsDeviceUnreachable() const {
  if (!m_pProducer->isOwnProducer() || !m_pDevice) return false;
  const DEV_HANDLE device = m_pDevice->deviceHandle();
  if (!device) return false;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  int32_t status = 0;
  size_t size = sizeof(status);
  return m_pProducer->pDevGetInfo_(device, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size) == GC_ERR_SUCCESS &&
         status == DEVICE_ACCESS_STATUS_NOACCESS;
}

uint32_t CGenTLFunc::ThreadErrorListener(void* self) {
  auto* me = static_cast<CGenTLFunc*>(self);
  // The thread owns the event from here on, so it stays valid until the thread returns, even when
  // EnableErrorEventListener gave up waiting for the end.
  const std::unique_ptr<GenTLEvent<unsigned char>> owned = std::move(me->m_errorEventForListener);
  if (!owned || !owned->handle()) {
    // Clears the running state, so a later enable is not mistaken for a repeated one and can try
    // again.
    me->m_errorListenerThread.requestStop();
    return 0;
  }
  GenTLEvent<unsigned char>& event = *owned;
  // Published so that a stop ends the wait on it at once.
  struct Published {
    CGenTLFunc* owner;
    Published(CGenTLFunc* me, GenTLEvent<unsigned char>* event) : owner(me) {
      std::lock_guard<std::mutex> guard(owner->m_errorListenerLock);
      owner->m_pErrorEvent = event;
    }
    // Declared after the owning pointer, this object is destroyed before it: the shared pointer is
    // cleared under the lock first, and only then is the event freed. StopErrorListenerWaits can
    // therefore never kill a freed event.
    ~Published() {
      std::lock_guard<std::mutex> guard(owner->m_errorListenerLock);
      owner->m_pErrorEvent = nullptr;
    }
  } published(me, &event);
  // Selects which of the two steps a round runs. When a step throws, the assignment does not
  // happen, so the next round repeats the same step.
  bool disconnected = false;
  while (me->m_errorListenerThread.isRunning()) {
    try {
      if (disconnected)
        disconnected = !me->TryReconnect();
      else
        disconnected = me->WaitForErrorEvent(event);
    } catch (const Ezo& e) {
      if (me->GetLog())
        me->GetLog()->writeError("%s: ERROR: %s(%d)\n", "zo::CGenTLFunc::ThreadErrorListener", e.message().c_str(),
                                 e.code());
    }
  }
  return 0;
}

// -- remote-device events and the standby heartbeat --------------------------------------------

void CGenTLFunc::DeliverRemoteDeviceEvent(CEventAdapterGeneric& adapter) {
  std::string id;
  std::vector<unsigned char> data;
  if (m_pRemoteDeviceEvent->GetDataInfoString(EVENT_DATA_ID, id) != GC_ERR_SUCCESS) return;
  if (m_pRemoteDeviceEvent->GetDataInfoBuffer(EVENT_DATA_VALUE, data) != GC_ERR_SUCCESS) return;
  try {
    adapter.DeliverMessage(data.data(), uint32_t(data.size()), id);
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), "zo::CGenTLFunc::ThreadEventListener", __LINE__, e);
  }
}

void CGenTLFunc::StandbyHeartbeat(HeartbeatState& state) {
  if (!IsReadableNode(state.timeout)) return;
  // 0 means not yet worked out. Half the smallest timeout leaves room for a late round: a minimum
  // of 10 gives 5 s. A minimum of 1 halves to 0 and is raised to 1, which also prevents a
  // heartbeat on every round.
  if (state.interval_s == 0) {
    state.interval_s = state.timeout->GetMin() / 2;
    if (state.interval_s <= 0) state.interval_s = 1;
  }
  if (state.watch.elapsed() < double(state.interval_s)) return;
  // Restarted before the reads, so a disabled heartbeat or a read that throws also waits a full
  // interval before the next try.
  state.watch.restart();
  // The entry handle is cached and looked up again only when it is missing or no longer valid.
  if (state.enable == -1 || !ComponentRef(state.enable).isValid())
    state.enable = SlotOf(m_pCDriver->GetSystemBaseList(), kSystemStandbyHeartbeatEnable);
  // The value is discarded; what matters is the access. The second argument makes GenApi bypass
  // its cache, since a cached value would not reach the device.
  if (state.enable != -1 && ComponentRef(state.enable).readI() != 0) state.timeout->GetValue(false, true);
}

uint32_t CGenTLFunc::ThreadEventListener(void* self) {
  auto* me = static_cast<CGenTLFunc*>(self);
  INodeMap* map = me->m_mandatoryFeatures.m_pNodeMap;
  CEventAdapterGeneric adapter(map);
  HeartbeatState heartbeat;
  if (map) {
    CIntegerPtr timeout = map->GetNode("zoDeviceStandbyTimeout");
    // Without an implemented node the timeout is left alone, and StandbyHeartbeat returns at its
    // first check.
    if (IsImplementedNode(timeout)) heartbeat.timeout = timeout;
  }
  while (me->m_eventListenerThread.isRunning()) {
    try {
      // The bounded wait also paces the rest of the loop: the stop flag and the heartbeat are
      // looked at after each wait, even when no event arrives.
      const int32_t r = me->m_pRemoteDeviceEvent->Wait(kListenerWait_ms);
      if (r == GC_ERR_SUCCESS) {
        me->DeliverRemoteDeviceEvent(adapter);
      } else if (!IsQuietWaitResult(r)) {
        me->LogUnexpectedWaitResult(*me->m_pRemoteDeviceEvent, r);
        SleepMs(10);
      }
      me->StandbyHeartbeat(heartbeat);
    } catch (const Ezo& e) {
      if (me->GetLog())
        me->GetLog()->writeError("%s(%d): %s(%d).\n", "zo::CGenTLFunc::ThreadEventListener", __LINE__,
                                 e.message().c_str(), e.code());
    } catch (const GenericException& e) {
      LogGenApiException(me->GetLog(), "zo::CGenTLFunc::ThreadEventListener", __LINE__, e);
    }
  }
  // Unhooks the adapter from the node map before the adapter goes out of scope with this function.
  adapter.DetachNodeMap();
  return 0;
}

}  // namespace zo
