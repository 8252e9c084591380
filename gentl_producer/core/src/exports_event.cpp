// Event functions.
#include <algorithm>
#include <cstring>
#include <optional>

#include "data_stream.h"
#include "device_module.h"
#include "events.h"
#include "frame.h"
#include "info_names.h"
#include "system_module.h"

using namespace GenTL;

namespace {

bool legacyMode() {
  SystemModule* system = SystemModule::Instance();
  return system && system->LegacyMode();
}

std::string typeText(int32_t type) { return NumberAndName(type, EventTypeToString(type)); }

[[noreturn]] void invalidModuleHandle(const void* handle) {
  throw zo::ETLInvalidHandle(zo::FormatString("Invalid handle(source pointer: 0x%s, destination pointer: 0x%s)",
                                              PtrText(handle).c_str(), PtrText(nullptr).c_str()));
}

bool isSupportedType(int32_t type) { return type == EVENT_ERROR || type == EVENT_NEW_BUFFER || type == EVENT_REMOTE_DEVICE; }

// The common checks of EventGetData, EventFlush and EventKill; returns the type part.
int32_t checkedEventType(EVENT_HANDLE handle, bool unsupportedWithName) {
  if (!handle) throw zo::ETLInvalidHandle("Invalid hEvent parameter(NULL)");
  const int32_t type = EventHandleType(handle);
  if (type < 0 || type > EVENT_MODULE) throw zo::ETLInvalidHandle(zo::FormatString("Invalid event type(%d)", type));
  if (!isSupportedType(type)) {
    if (unsupportedWithName) throw zo::ETLInvalidHandle(zo::FormatString("Unsupported event type(%s)", typeText(type).c_str()));
    throw zo::ETLInvalidHandle(zo::FormatString("Unsupported event type(%d)", type));
  }
  return type;
}

int32_t eventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout, bool& storeResult,
                     GlobalLockGuard& global) {
  if (!piSize) throw zo::ETLInvalidParameter("Invalid piSize parameter(NULL)");
  const int32_t type = checkedEventType(hEvent, false);
  switch (type) {
    case EVENT_ERROR: {
      ErrorHandler* handler = getErrorEventHandler(hEvent);
      const bool sizeQuery = pBuffer == nullptr;
      const bool fits = *piSize >= kErrorEventSize;
      ErrorEventMessage* message = nullptr;
      ErrorEventMessage snapshot{};  // copied under the queue lock: a message left queued may go meanwhile
      int waited;
      const auto access = handler->AccessLockHandle();
      access->lockRead();
      {
        ScopedGlobalUnlock unlocked;
        // A message stays queued for a size query or a buffer that is too small; the kill marker is taken.
        waited = handler->Queue().waitForItemIf(iTimeout, &message, [&](ErrorEventMessage* const& item) {
          if (item) snapshot = *item;
          return item == nullptr || (!sizeQuery && fits);
        });
        access->unlock();
      }
      if (waited == zo::GenTLQueue<ErrorEventMessage*>::kTimeout) return GC_ERR_TIMEOUT;
      if (waited != zo::GenTLQueue<ErrorEventMessage*>::kItem) return GC_ERR_NO_DATA;
      if (!message) return GC_ERR_ABORT;
      *piSize = kErrorEventSize;
      if (sizeQuery) return 0;
      if (!fits) {
        Log().writeError(
            "%s(%d): EVENT_ERROR: %d %s received, but there is not enough memory to pass the event to the user.\n",
            "GenTL::EventGetData", __LINE__, snapshot.iErrorCode, snapshot.sText);
        return GC_ERR_BUFFER_TOO_SMALL;
      }
      std::memcpy(pBuffer, &snapshot, kErrorEventSize);
      delete message;
      return 0;
    }
    case EVENT_NEW_BUFFER: {
      zo::DataStreamModule* stream = getNewBufferEventStream(hEvent);
      const size_t given = *piSize;
      *piSize = sizeof(EVENT_NEW_BUFFER_DATA);
      if (!pBuffer) return 0;  // a size query takes no buffer
      if (given < sizeof(EVENT_NEW_BUFFER_DATA)) return GC_ERR_BUFFER_TOO_SMALL;
      BUFFER_HANDLE buffer = nullptr;
      void* userData = nullptr;
      int waited;
      const auto access = stream->AccessLockHandle();
      access->lockRead();
      {
        // Nothing after the wait needs the global lock: unless an outer caller holds it too, it is not
        // taken back, so that the wait's end does not queue behind other calls.
        std::optional<ScopedGlobalUnlock> unlocked;
        if (!global.releaseForGood()) unlocked.emplace();
        waited = stream->WaitForNewBuffer(iTimeout, true, &buffer, &userData);
        access->unlock();
      }
      if (waited == 1) {
        EVENT_NEW_BUFFER_DATA data{buffer, userData};
        std::memcpy(pBuffer, &data, sizeof(data));
        return 0;
      }
      if (waited == 2) return GC_ERR_TIMEOUT;
      return GC_ERR_ABORT;
    }
    default: {  // EVENT_REMOTE_DEVICE
      GenTLDeviceEvent* source = getDeviceEvent(hEvent);
      bool signalled = true;
      if (iTimeout != 0 && source->QueueSize() == 0) {
        const auto access = source->WaitLockHandle();
        access->lockRead();
        {
          ScopedGlobalUnlock unlocked;
          signalled = source->WaitSignalled(iTimeout);
          access->unlock();
        }
        source = getDeviceEvent(hEvent);
      }
      if (source->ConsumeKill()) {
        storeResult = false;
        return GC_ERR_ABORT;
      }
      uint64_t bytes = 0;
      const bool queued = source->PeekMessageSize(&bytes);
      if (!signalled || (iTimeout == 0 && !queued)) return GC_ERR_TIMEOUT;
      const uint64_t maximum = source->GetMaxEventSize();
      if (!queued) {
        *piSize = maximum;
        return GC_ERR_NO_DATA;
      }
      if (!pBuffer) {
        *piSize = bytes;  // a size query leaves the message queued
        return 0;
      }
      if (*piSize < std::max(maximum, bytes)) {
        *piSize = std::max(maximum, bytes);
        return GC_ERR_BUFFER_TOO_SMALL;  // the message stays queued
      }
      uint64_t needed = 0;
      std::unique_ptr<DeviceEventMessage> message = source->PopMessageIfFits(*piSize, &needed);
      if (!message) {
        *piSize = needed ? std::max(maximum, needed) : maximum;
        return needed ? GC_ERR_BUFFER_TOO_SMALL : GC_ERR_NO_DATA;
      }
      if (!message->bytes.empty()) std::memcpy(pBuffer, message->bytes.data(), message->bytes.size());
      *piSize = message->bytes.size();
      return 0;
    }
  }
}

}  // namespace

extern "C" {

GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
  return RunExport("GenTL::GCRegisterEvent", kCheckInit, [&](std::string&) {
    if (!phEvent) throw zo::ETLInvalidParameter("Invalid input parameter(NULL for phEvent)");
    TransportLayerLibInternalPort* module = findModule(hEventSrc);
    if (!module) invalidModuleHandle(hEventSrc);
    if (iEventID < 0 || iEventID > EVENT_MODULE)
      throw zo::ETLInvalidParameter(zo::FormatString("Invalid event type(%d)", iEventID));
    switch (iEventID) {
      case EVENT_ERROR: {
        DeviceModule* device = findOpenDevice(hEventSrc);
        if (!device) throw zo::ETLNotImplemented(zo::FormatString("Unsupported event type(%s)", typeText(iEventID).c_str()));
        *phEvent = device->RegisterErrorEvent();
        return 0;
      }
      case EVENT_NEW_BUFFER: {
        zo::DataStreamModule* stream = FindOpenStream(hEventSrc);
        if (!stream) {
          throw zo::ETLNotImplemented(zo::FormatString(
              "The event type(%s) is only supported for the data stream module", typeText(iEventID).c_str()));
        }
        if (stream->IsNewBufferEventRegistered()) {
          throw zo::ETLResourceAlreadyInUse(zo::FormatString(
              "A new buffer event has already been registered for data stream %s", stream->GetPortID().c_str()));
        }
        stream->RegisterNewBufferEvent();
        uint16_t index = 0;
        try {
          index = NewBufferEventTable().Allocate(ToHandle(stream));
        } catch (...) {
          stream->UnregisterNewBufferEvent();
          throw;
        }
        *phEvent = MakeEventHandle(EVENT_NEW_BUFFER, index);
        return 0;
      }
      case EVENT_REMOTE_DEVICE: {
        DeviceModule* device = getOpenDevice(hEventSrc);
        if (!device->HasMessageChannel()) throw zo::ETLNotImplemented("This device does not support a message channel");
        GenTLDeviceEvent* source = device->GetDeviceEvent();
        if (!source) {
          throw zo::ETLNotImplemented(
              zo::FormatString("This device (%s) has not instantiated an EventHandler", device->GetDeviceID().c_str()));
        }
        if (source->IsRegistered()) {
          throw zo::ETLResourceAlreadyInUse(
              zo::FormatString("A message event has already been registered for device %s", device->GetDeviceID().c_str()));
        }
        source->Register();
        uint16_t index = 0;
        try {
          index = RemoteDeviceEventTable().Allocate(source);
        } catch (...) {
          source->Unregister();
          throw;
        }
        *phEvent = MakeEventHandle(EVENT_REMOTE_DEVICE, index);
        return 0;
      }
      default:
        throw zo::ETLNotImplemented(zo::FormatString("Unsupported event type(%s)", typeText(iEventID).c_str()));
    }
  });
}

GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
  return RunExport("GenTL::GCUnregisterEvent", kCheckInit, [&](std::string&) {
    const bool legacy = legacyMode();
    if (!legacy && !findModule(hEventSrc)) invalidModuleHandle(hEventSrc);
    if (iEventID < 0 || iEventID > EVENT_MODULE)
      throw zo::ETLInvalidParameter(zo::FormatString("Invalid event type(%d)", iEventID));
    switch (iEventID) {
      case EVENT_ERROR: {
        DeviceModule* device = legacy ? getOpenDevice(hEventSrc) : findOpenDevice(hEventSrc);
        if (!device) throw zo::ETLNotImplemented(zo::FormatString("Unsupported event type(%s)", typeText(iEventID).c_str()));
        device->UnregisterErrorEvent();
        return 0;
      }
      case EVENT_NEW_BUFFER: {
        zo::DataStreamModule* stream = FindOpenStream(hEventSrc);
        if (!stream) {
          throw zo::ETLNotImplemented(zo::FormatString(
              "The event type(%s) is only supported for the data stream module", typeText(iEventID).c_str()));
        }
        stream->UnregisterNewBufferEvent();
        if (!NewBufferEventTable().ReleaseObject(ToHandle(stream))) throw zo::EInvalidInputData("object is not registered");
        return 0;
      }
      case EVENT_REMOTE_DEVICE: {
        DeviceModule* device = findOpenDevice(hEventSrc);
        if (!device) throw zo::ETLModuleNotInitialised(zo::FormatString("Invalid event type(%d)", EVENT_REMOTE_DEVICE));
        GenTLDeviceEvent* source = device->GetDeviceEvent();
        if (!source) {
          throw zo::ETLModuleNotInitialised(
              "Invalid handle(This device does not support events of type 'EVENT_REMOTE_DEVICE'");
        }
        source->Unregister();
        if (!RemoteDeviceEventTable().ReleaseObject(source)) throw zo::EInvalidInputData("object is not registered");
        return 0;
      }
      default:
        throw zo::ETLNotImplemented(zo::FormatString("Unsupported event type(%s)", typeText(iEventID).c_str()));
    }
  });
}

GC_API EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) {
  // Results are stored as the last error with an empty text (a kill of a remote-device event is not).
  GlobalLockGuard guard;
  const char* name = "GenTL::EventGetData";
  std::string message;
  int32_t result = 0;
  bool storeResult = true;
  try {
    CheckFrame(name, kCheckInit);
    result = eventGetData(hEvent, pBuffer, piSize, iTimeout, storeResult, guard);
  } catch (...) {
    result = ConvertCurrentException(message);
  }
  if (!storeResult) return result;
  return FinishExport(name, result, message);
}

GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                        INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) {
  return RunExport("GenTL::EventGetDataInfo", kCheckInit | kCheckTLOpen, [&](std::string&) {
    checkInfoPointers(piType, piOutSize);
    if (!pInBuffer) throw zo::ETLInvalidParameter("Invalid pInBuffer parameter(NULL)");
    const int32_t type = checkedEventType(hEvent, false);
    auto invalidCommand = [&]() {
      throw zo::ETLInvalidParameter(zo::FormatString("Invalid/unsupported event data info command(%d) for this event type(%s)",
                                                     iInfoCmd, typeText(type).c_str()));
    };
    switch (type) {
      case EVENT_ERROR: {
        if (iInSize < kErrorEventSize) {
          throw zo::ETLInvalidParameter(
              zo::FormatString("Invalid iInSize parameter(needed at least: %zu, got: %zu)", kErrorEventSize, iInSize));
        }
        ErrorEventMessage message;
        std::memcpy(&message, pInBuffer, sizeof(message));
        switch (iInfoCmd) {
          case EVENT_DATA_ID:
            *piType = INFO_DATATYPE_INT32;
            copyInt32ToBuffer(message.iErrorCode, pOutBuffer, piOutSize);
            return 0;
          case EVENT_DATA_VALUE:
            *piType = INFO_DATATYPE_STRING;
            if (pOutBuffer && *piOutSize >= ZO_GENTL_ERROR_EVENT_TEXT_SIZE)
              std::memcpy(pOutBuffer, message.sText, ZO_GENTL_ERROR_EVENT_TEXT_SIZE);
            *piOutSize = ZO_GENTL_ERROR_EVENT_TEXT_SIZE;
            return 0;
          case EVENT_DATA_NUMID:
            *piType = INFO_DATATYPE_UINT64;
            copyUInt64ToBuffer(static_cast<uint32_t>(message.iErrorCode), pOutBuffer, piOutSize);
            return 0;
          default:
            invalidCommand();
        }
        return 0;
      }
      case EVENT_NEW_BUFFER: {
        getNewBufferEventStream(hEvent);
        if (iInSize < sizeof(EVENT_NEW_BUFFER_DATA)) {
          throw zo::ETLInvalidParameter(zo::FormatString("Invalid iInSize parameter(needed: %zu, got: %zu)",
                                                         sizeof(EVENT_NEW_BUFFER_DATA), iInSize));
        }
        EVENT_NEW_BUFFER_DATA data;
        std::memcpy(&data, pInBuffer, sizeof(data));
        switch (iInfoCmd) {
          case EVENT_DATA_ID:
            *piType = INFO_DATATYPE_PTR;
            copyPtrToBuffer(data.BufferHandle, pOutBuffer, piOutSize);
            return 0;
          case EVENT_DATA_VALUE:
            *piType = INFO_DATATYPE_PTR;
            copyPtrToBuffer(data.pUserPointer, pOutBuffer, piOutSize);
            return 0;
          case EVENT_DATA_NUMID:
            *piType = INFO_DATATYPE_UINT64;
            throw zo::ETLResourceOrDataNotAvailable(zo::FormatString(
                "%s not available for this event type(%s)",
                NumberAndName(iInfoCmd, EventDataInfoCmdToString(iInfoCmd)).c_str(), typeText(type).c_str()));
          default:
            invalidCommand();
        }
        return 0;
      }
      default: {  // EVENT_REMOTE_DEVICE
        GenTLDeviceEvent* source = getDeviceEvent(hEvent);
        switch (iInfoCmd) {
          case EVENT_DATA_ID:
            *piType = INFO_DATATYPE_STRING;
            break;
          case EVENT_DATA_VALUE:
            *piType = INFO_DATATYPE_BUFFER;
            break;
          case EVENT_DATA_NUMID:
            *piType = INFO_DATATYPE_UINT64;
            break;
          default:
            invalidCommand();
        }
        source->GetEventDataInfo(pInBuffer, iInSize, iInfoCmd, pOutBuffer, piOutSize);
        return 0;
      }
    }
  });
}

GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return RunExport("GenTL::EventGetInfo", kCheckInit | kCheckTLOpen, [&](std::string&) {
    checkInfoPointers(piType, piSize);
    if (!hEvent) throw zo::ETLInvalidHandle("Invalid hEvent parameter(NULL)");
    const int32_t type = EventHandleType(hEvent);
    const bool validType = type >= 0 && type <= EVENT_MODULE;
    if (!legacyMode()) {
      if (!validType) {
        throw zo::ETLInvalidHandle(
            zo::FormatString("Invalid/unsupported event type(%d) for this operation(%d)", type, iInfoCmd));
      }
      if (type == EVENT_ERROR)
        getErrorEventHandler(hEvent);
      else if (type == EVENT_NEW_BUFFER)
        getNewBufferEventStream(hEvent);
      else if (type == EVENT_REMOTE_DEVICE)
        getDeviceEventContainer(hEvent);
      else
        throw zo::ETLInvalidHandle(zo::FormatString("Unsupported event type(%s) for this operation(%d)",
                                                    typeText(type).c_str(), iInfoCmd));
    }
    if (iInfoCmd == EVENT_EVENT_TYPE) {
      *piType = INFO_DATATYPE_INT32;
      copyInt32ToBuffer(type, pBuffer, piSize);
      return 0;
    }
    if (iInfoCmd < EVENT_NUM_IN_QUEUE || iInfoCmd > EVENT_INFO_DATA_SIZE_MAX) {
      throw zo::ETLInvalidParameter(zo::FormatString("Invalid/unsupported value for iInfoCmd(%s) in value section",
                                                     NumberAndName(iInfoCmd, EventInfoCmdToString(iInfoCmd)).c_str()));
    }
    if (!validType) {
      throw zo::ETLInvalidParameter(zo::FormatString("Invalid/unsupported event type(%s) for this operation(%d)",
                                                     typeText(type).c_str(), iInfoCmd));
    }
    if (!isSupportedType(type)) {
      throw zo::ETLInvalidParameter(
          zo::FormatString("Unsupported event type(%s) for this operation(%d)", typeText(type).c_str(), iInfoCmd));
    }
    uint64_t queued = 0, fired = 0, sizeMax = 0;
    if (type == EVENT_ERROR) {
      ErrorHandler* handler = getErrorEventHandler(hEvent);
      queued = handler->Queue().size();
      fired = handler->FiredCount();
      sizeMax = kErrorEventSize;
    } else if (type == EVENT_NEW_BUFFER) {
      zo::DataStreamModule* stream = getNewBufferEventStream(hEvent);
      queued = stream->OutputQueue().size();
      fired = stream->EventsFired();
      sizeMax = sizeof(EVENT_NEW_BUFFER_DATA);
    } else {
      GenTLDeviceEvent* source = getDeviceEventContainer(hEvent);
      queued = source->QueueSize();
      fired = source->FiredCount();
      sizeMax = source->GetMaxEventSize();
    }
    switch (iInfoCmd) {
      case EVENT_NUM_IN_QUEUE:
        *piType = INFO_DATATYPE_SIZET;
        copyUInt64ToBuffer(queued, pBuffer, piSize);
        break;
      case EVENT_NUM_FIRED:
        *piType = INFO_DATATYPE_UINT64;
        copyUInt64ToBuffer(fired, pBuffer, piSize);
        break;
      default:
        *piType = INFO_DATATYPE_SIZET;
        copyUInt64ToBuffer(sizeMax, pBuffer, piSize);
        break;
    }
    return 0;
  });
}

GC_API EventFlush(EVENT_HANDLE hEvent) {
  return RunExport("GenTL::EventFlush", kCheckInit, [&](std::string&) {
    if (!hEvent) throw zo::ETLInvalidHandle("Invalid hEvent parameter(NULL)");
    const int32_t type = EventHandleType(hEvent);
    if (type < 0 || type > EVENT_MODULE) throw zo::ETLInvalidHandle(zo::FormatString("Invalid event type(%d)", type));
    switch (type) {
      case EVENT_ERROR: {
        ErrorHandler* handler = getErrorEventHandler(hEvent);
        ErrorEventMessage* message = nullptr;
        while (handler->Queue().tryPop(&message)) delete message;
        return 0;
      }
      case EVENT_NEW_BUFFER:
        getNewBufferEventStream(hEvent)->DiscardOutputQueue();
        return 0;
      case EVENT_REMOTE_DEVICE: {
        GenTLDeviceEvent* source = getDeviceEvent(hEvent);
        while (source->PopMessage()) {
        }
        return 0;
      }
      default:
        throw zo::ETLInvalidHandle(zo::FormatString("Unsupported event type(%s).", typeText(type).c_str()));
    }
  });
}

GC_API EventKill(EVENT_HANDLE hEvent) {
  return RunExport("GenTL::EventKill", kCheckInit, [&](std::string&) {
    if (!hEvent) throw zo::ETLInvalidHandle("Invalid hEvent parameter(NULL)");
    const int32_t type = EventHandleType(hEvent);
    if (type < 0 || type > EVENT_MODULE) throw zo::ETLInvalidHandle(zo::FormatString("Invalid event type(%d)", type));
    switch (type) {
      case EVENT_ERROR:
        getErrorEventHandler(hEvent)->Queue().push(nullptr);
        return 0;
      case EVENT_NEW_BUFFER:
        getNewBufferEventStream(hEvent)->OutputQueue().requestAbort();
        return 0;
      case EVENT_REMOTE_DEVICE:
        getDeviceEvent(hEvent)->Kill();
        return 0;
      default:
        throw zo::ETLInvalidHandle(zo::FormatString("Unsupported event type(%s)", typeText(type).c_str()));
    }
  });
}

}  // extern "C"
