// zo::CPendra: construction, clean-up and the plug hooks of the USB device.
#include "pendra_driver.h"

#include <algorithm>
#include <string>

#include "device_pendra.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "driver_framework/request_queue.h"
#include "frame_gap.h"
#include "pendra_func.h"
#include "pendra_model_table.h"
#include "proc_head_pendra.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "zo_usb_exceptions.h"

namespace zo {

namespace {

constexpr int kInfoFirmwareVersionSlot = 5;
constexpr int kStatisticsRetransmitSlot = 16;
constexpr int kEntryProductSlot = 3;
constexpr int kStateInitializing = 2;

ComponentRef ListEntry(HOBJ list, const char* name) {
  HOBJ entry = ComponentRef::kNoObject;
  if (zoPropListFindComp(&entry, list, name, 0, 0, 0) != 0 || entry == ComponentRef::kNoObject)
    throw EInternalError(std::string("the driver lacks the entry ") + name);
  return ComponentRef(entry);
}

}  // namespace

CPendra::CPendra(DevicePendra& device) : CDriver(&device) {
  try {
    Construct(device);
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = GetLogWriter())
      log->writeError("%s: Exception while setting up the driver instance: %s(%d).\n", "zo::CPendra::CPendra",
                      e.message().c_str(), e.code());
    CPendraCleanup();
    throw;
  }
}

CPendra::~CPendra() { CPendraCleanup(); }

void CPendra::Construct(DevicePendra& device) {
  try {
    m_productWord = GetProductCode(device.slotRef(kEntryProductSlot).readStringValue());
  } catch (const Ezo&) {
    m_productWord = -1;
  }
  // A model the table does not know is taken by the product word the camera reports, never as 0: that is a
  // CCD head, and a camera of another sensor would be driven as one.
  if (m_productWord < 0) m_productWord = device.productType() & 0xF0FF;
  // "InitMode" exists only as a production feature of the entry.
  try {
    m_initMode = device.feature("InitMode").readI();
  } catch (const Ezo&) {
    m_initMode = 0;
  }
  m_usb = std::make_unique<CZoUsb>(GetLogWriter(), this, device.entryName(), 0xFFFFFFFFu);
  ComponentRef firmware = ComponentRef(GetInfoList()).registerProperty(
      "FirmwareVersion", vtInt, cfReadAccess | cfFixedSize, 1, "", kInfoFirmwareVersionSlot);
  firmware.setDocString("The version of the firmware in the device");
  firmware.writeI(-1);
  m_hFirmwareVersion = firmware.handle();
  CreateProcessingChain(new CPendraFunc(this), 0);
  RegisterRecommendedListsForUIs();
  CreateDefRequest();
  CreateImagingSubsystemLists(4, -1);
  CreateSetting("Base", "");
  ComponentRef retransmits = ComponentRef(GetStatisticsList()).registerProperty(
      "USBRetransmitCount", vtInt, cfReadAccess | cfFixedSize, 1, "", kStatisticsRetransmitSlot);
  retransmits.setDocString(
      "The number of USB retransmits issued due to temporary bus bandwidth shortages since this device has "
      "been initialised OR since the last reset of the statistical data");
  retransmits.writeI(0);
  m_hUSBRetransmitCount = retransmits.handle();
  InitExternalListAccessForAll();
  RegisterAcquisitionMethods();
  UpdateRequestArray();
  StartWorkerThread();
  LoadSystemFromDefault();
  UpdateFuncObjects();
  RegisterSystemSettingsHandler();
  if (m_usb->enable(1) != 0) throw EInternalError("Failed to enable USB device");
}

void CPendra::CPendraCleanup() noexcept {
  if (m_cleanedUp) return;
  m_cleanedUp = true;
  // Worker first, then the chain: nothing new reaches the camera while it closes.
  Shutdown();
  // The transfers talk to the USB device: they go before it.
  if (CPendraFunc* func = Func()) func->ReleaseTransfers();
  if (!m_usb) return;
  try {
    m_usb->enable(0);
  } catch (const EzoUSB& e) {
    if (LogMsgWriter* log = GetLogWriter())
      log->writeError("%s: ERROR!!! %s(%d)\n", "zo::CPendra::CPendraCleanup", e.message().c_str(), e.code());
  } catch (...) {
  }
  m_usb.reset();
}

void CPendra::InitExternalListAccessForAll() {
  const HOBJ first = ComponentRef(GetDriverDataList()).firstChild();
  for (CFuncObj* element = GetDeviceFuncObj(); element; element = element->GetSuccessor())
    element->InitExternalListAccess(first);
}

CProcHead* CPendra::CreateProcHead(HOBJ requestList) { return new ProcHeadPendra(requestList, this); }

void CPendra::RegisterAdditionalRequestProperties(HOBJ requestTemplate, RequestInfoDescriptorMap& map) {
  struct Item {
    uint16_t slot;
    const char* name;
    int type;
    int flags;
    const char* format;
    int shownByDefault;
  };
  static constexpr Item kItems[] = {
      {ProcHeadPendra::kTransferDelaySlot, "TransferDelay_us", vtInt, 21, "", 0},
      {ProcHeadPendra::kImageAverageSlot, "ImageAverage", vtDouble, 21, "", 0},
      {ProcHeadPendra::kIOStatesSlot, "IOStatesAtExposureStart", vtInt, 5, "0x%08x", 1},
  };
  try {
    const ComponentRef info = ListEntry(requestTemplate, "Info");
    for (const Item& item : kItems) {
      ComponentRef property = ComponentRef(info.handle()).registerProperty(item.name, item.type, item.flags, 1,
                                                                           item.format, item.slot);
      if (item.type == vtDouble) {
        property.writeF(-1.0);
      } else {
        property.writeI(item.slot == ProcHeadPendra::kTransferDelaySlot ? -1 : 0);
      }
      map[item.slot] = RequestInfoDescriptor{item.slot, item.name, 7, item.shownByDefault, nullptr};
    }
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = GetLogWriter())
      log->writeError("%s: Failed to register additional request properties(%s(%d)).\n",
                      "zo::CPendra::RegisterAdditionalRequestProperties", e.message().c_str(), e.code());
  }
}

void CPendra::OnStatistics(int result, CProcHead* request, bool reset) {
  try {
    if (reset) {
      m_lastFrameValid = false;
      return;
    }
    const auto* pendra = dynamic_cast<const ProcHeadPendra*>(request);
    if (result == rrOK && pendra && !pendra->FrameNrFromFooter()) {
      // Without a footer the frame is not numbered: the frames until the next footer cannot be told lost.
      m_lastFrameValid = false;
      m_lastDiscardedFrames = pendra->DiscardedFramesBefore();
    } else if (result == rrOK && request) {
      const auto n = static_cast<uint64_t>(request->GetFrameNr());
      uint64_t lost = LostFramesBetween(m_lastFrameValid, m_lastFrame, n);
      // Frames the sensor discarded itself (after a change of gain or exposure) were never meant to arrive.
      const uint64_t discarded = pendra ? pendra->DiscardedFramesBefore() : m_lastDiscardedFrames;
      if (m_lastFrameValid && discarded > m_lastDiscardedFrames) {
        const uint64_t gap = discarded - m_lastDiscardedFrames;
        lost = lost > gap ? lost - gap : 0;
      }
      m_lastDiscardedFrames = discarded;
      if (lost > 0) {
        ComponentRef count = ListEntry(GetStatisticsList(), "LostImagesCount");
        count.writeI(static_cast<int32_t>(static_cast<uint32_t>(count.readI()) + static_cast<uint32_t>(lost)));
      }
      m_lastFrame = n;
      m_lastFrameValid = true;
    }
    // No retransmits are counted by the transfer yet.
    ComponentRef(m_hUSBRetransmitCount).writeI(0);
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = GetLogWriter())
      log->writeError("%s(%d): %s.\n", "zo::CPendra::OnStatistics", __LINE__, e.message().c_str());
  }
}

CPendraFunc* CPendra::Func() const { return dynamic_cast<CPendraFunc*>(GetDeviceFuncObj()); }

bool CPendra::PostDeviceControl(int code, const char* function, const char* what) {
  auto* done = new CRQDoneEvent;
  if (!QueueDeviceControl(code, 0, done)) {
    delete done;
    if (LogMsgWriter* log = GetLogWriter())
      log->writeError("%s: Failed to send %s message to event queue. Driver might be shutting down.\n", function,
                      what);
    return false;
  }
  // Bounded: a worker that is gone or stuck must not hang the PnP thread or the opener. The worker may
  // still complete the event later, so after a time-out it is left to it and never deleted here.
  if (done->waitFor(kDeviceControlWaitMs) != kWaitSignalled) {
    if (LogMsgWriter* log = GetLogWriter())
      log->writeError("%s: The %s message was not handled within %u ms.\n", function, what, kDeviceControlWaitMs);
    return false;
  }
  const bool carriedOut = done->carriedOut();
  delete done;
  return carriedOut;
}

int CPendra::DeviceOpenHook(int /*reserved*/, uint16_t firmwareVersion) {
  try {
    ListEntry(GetInfoList(), "State").writeI(kStateInitializing);
    UpdateSystemSettings();
    ComponentRef(m_hFirmwareVersion).writeI(firmwareVersion);
    CPendraFunc* func = Func();
    const bool passed = PostDeviceControl(dcArrival, "zo::CPendra::DeviceOpenHook", "device arrival");
    const int result = passed && func ? func->arrivalResult() : -1;
    if (!passed || result != 0) {
      if (LogMsgWriter* log = GetLogWriter())
        log->writeError("%s: ERROR!!! Failed to open device(%d).\n", "zo::CPendra::DeviceOpenHook", result);
      PostDeviceControl(dcRemoval, "zo::CPendra::DeviceOpenHook", "device removal");
      return result;
    }
    if (!m_settingsLoaded) {
      m_settingsLoaded = true;
      AutoLoadSettings();
    }
    UpdateFuncObjects();
    ListEntry(GetInfoList(), "State").writeI(dsPresent);
    return 0;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = GetLogWriter())
      log->writeError("%s: Exception: %s(%d)\n", "zo::CPendra::DeviceOpenHook", e.message().c_str(), e.code());
    return e.code();
  }
}

int CPendra::OnUpdateSystemSettings() {
  // Before the worker runs there is nobody to pass the settings to; the open hook applies them.
  if (!IsWorkerRunning()) return 0;
  PostDeviceControl(dcUpdateSystemSetting, "zo::CPendra::OnUpdateSystemSettings", "update system settings");
  return 0;
}

void CPendra::AdjustRecommendedListsForUIs(std::vector<std::string>& paths) {
  auto info = std::find(paths.begin(), paths.end(), "Info");
  paths.insert(info, "IOSubSystem");
}

int CPendra::DeviceRemoveHook(int /*reserved*/) {
  PostDeviceControl(dcRemoval, "zo::CPendra::DeviceRemoveHook", "device removal");
  return 0;
}

}  // namespace zo
