// zo::CVirtualDeviceDriver: the driver object of one opened simulated device.
#include "virtual_device_driver.h"

#include <string>

#include "device_virtual.h"
#include "driver_framework/mem_mgr.h"
#include "proc_head_virtual_device.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "tap_sort_func.h"
#include "virtual_device_func.h"

namespace zo {

namespace {

// The slot is both the position of the property in the "Info" list and the key in the descriptor
// map, so the two must stay equal.
constexpr uint16_t kUserDataInfoSlot = 10;

// Throws when the entry is missing. Called from Construct, that ends the construction of the
// driver.
void WriteInfoEntry(HOBJ info, const char* name, int value) {
  const HOBJ entry = FindChildByName(info, name);
  if (entry == ComponentRef::kNoObject)
    throw EInternalError(std::string("the driver's \"Info\" list lacks ") + name);
  ComponentRef(entry).writeI(value);
}

}  // namespace

// The base class is complete when the body runs, so virtual calls made during Construct reach the
// overrides of this class, such as CreateProcHead.
CVirtualDeviceDriver::CVirtualDeviceDriver(DeviceVirtual& device) : CDriver(&device) {
  try {
    Construct(device);
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = device.logWriter())
      log->writeError("%s: Exception while setting up the driver instance: %s(%d).\n",
                      "zo::CVirtualDeviceDriver::CVirtualDeviceDriver", e.message().c_str(), e.code());
    // The destructor of this class does not run for an object whose constructor throws. Shutdown
    // is therefore called here, while the object still has its own type, and the exception then
    // goes on to the caller.
    Shutdown();
    throw;
  }
}

// The framework's ordered end (zo::CDriver::Shutdown) has run by now, through DriverClose or the base.
CVirtualDeviceDriver::~CVirtualDeviceDriver() = default;

CProcHead* CVirtualDeviceDriver::CreateProcHead(HOBJ requestList) {
  return new ProcHeadVirtualDevice(requestList, this);
}

void CVirtualDeviceDriver::Construct(DeviceVirtual& /*device*/) {
  auto* func = new CVirtualDeviceFunc(this);
  // The chain is built around the device function, which has to exist first.
  CreateProcessingChain(func, 0);
  RegisterRecommendedListsForUIs();
  CreateDefRequest();
  CreateImagingSubsystemLists(4, -1);
  CreateSetting("Base", "");
  RegisterAcquisitionMethods();
  UpdateRequestArray();
  // The handler registered last applies what this loads.
  LoadSystemFromDefault();
  // The thread starts after the chain, the default request, the "Base" setting and the loaded
  // system settings are in place.
  StartWorkerThread();
  AutoLoadSettings();
  UpdateFuncObjects();
  // A throw in an earlier step skips this write, so the state is set to present only after those
  // steps succeeded.
  WriteInfoEntry(GetInfoList(), "State", dsPresent);
  SetBufferAlignment(kMemoryModeHeap, kBufferAlignment);
  // Publishes the same constant that was just applied to the heap memory mode, so the "Info" list
  // and the allocation agree.
  WriteInfoEntry(GetInfoList(), "CaptureBufferAlignment", kBufferAlignment);
  RegisterSystemSettingsHandler();
}

// A failure is logged and not passed on, so the caller continues without the "UserData" item.
void CVirtualDeviceDriver::RegisterAdditionalRequestProperties(HOBJ requestTemplate,
                                                               RequestInfoDescriptorMap& map) {
  try {
    const HOBJ info = FindChildByName(requestTemplate, "Info");
    if (info == ComponentRef::kNoObject) throw EInternalError("the request template has no \"Info\" list");
    ComponentRef(info)
        .registerProperty("UserData", vtString, cfReadAccess, 1, "", kUserDataInfoSlot)
        .setDocString("A property containing arbitrary user data bound to this request");
    // Entered after the property was registered; if that throws, the map does not name a slot
    // without a property.
    map[kUserDataInfoSlot] = RequestInfoDescriptor{kUserDataInfoSlot, "UserData", 7, 1, nullptr};
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = GetDevice() ? GetDevice()->logWriter() : GetLogWriter())
      log->writeError("%s: Failed to register additional request properties(%s(%d)).\n",
                      "zo::CVirtualDeviceDriver::RegisterAdditionalRequestProperties", e.message().c_str(),
                      e.code());
  }
}

// The return value equals the number of records pushed, so another insertion has to raise it.
int CVirtualDeviceDriver::AddCustomFuncObjects(std::vector<FuncObjInsertion>& records) {
  records.push_back({CreateTapSortFunc(*this), foiFlatField, CTapSortFunc::kChainId});
  return 1;
}

}  // namespace zo
