// zo::CTorvik: layout choice, chain, start/stop mode, statistics and the ordered end of a GenTL device.
#include "torvik_driver.h"

#include <algorithm>

#include "device_torvik.h"
#include "driver_framework/device_entry.h"
#include "driver_framework/device_func_obj.h"
#include "genicam/genicam_func.h"
#include "gentl_func.h"
#include "list_utils.h"
#include "platform/genapi/types.h"
#include "proc_head_torvik.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "torvik_variants.h"

namespace zo {

namespace {

constexpr int kLayoutDeviceSpecific = 1;
constexpr int kLayoutGenICam = 2;
constexpr int kStartStopUser = 1;

// Reads one integer from the device's entry list. A slot without an object and a read that throws
// Ezo both give the fallback, so the caller's default decides: a missing desInterfaceLayout counts
// as 1, the device specific layout.
int32_t ReadEntryInt(DeviceTorvik& device, int slot, int32_t fallback) {
  const HOBJ h = SlotOf(device.entryList(), unsigned(slot));
  if (h == ComponentRef::kNoObject) return fallback;
  try {
    return ComponentRef(h).readI();
  } catch (const Ezo&) {
    return fallback;
  }
}

// Asked only after CreateTorvikFunc returned null. A family listed here then ends in an exception,
// any other falls back to the GenICam function object.
bool IsDeviceSpecificFamily(int32_t family) {
  switch (family) {
    case 0x10002:
    case 0x10003:
    case 0x10005:
    case 0x10006:
    case 0x10007:
    case 0x10009:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A constructor that throws never gets its destructor run, so both handlers call Cleanup
// themselves before the exception leaves. GenApi exceptions are logged and leave as EInternalError
// with the same description.
CTorvik::CTorvik(DeviceTorvik& device) : CDriver(&device), m_pTorvik(&device) {
  const char* function = "zo::CTorvik::CTorvik";
  try {
    Construct(device);
  } catch (const Ezo&) {
    Cleanup();
    throw;
  } catch (const platform::genapi::GenericException& e) {
    if (GetLogWriter()) GetLogWriter()->writeError("%s: GenApi exception: %s.\n", function, e.GetDescription());
    Cleanup();
    throw EInternalError(e.GetDescription());
  }
}

CTorvik::~CTorvik() { Cleanup(); }

// Shared by the destructor and the failed constructor. The flag is set before Shutdown, so a
// second call returns at once, even one made from within Shutdown. Nothing may escape, because an
// exception leaving a noexcept function ends the process.
void CTorvik::Cleanup() noexcept {
  if (m_cleanedUp) return;
  m_cleanedUp = true;
  try {
    Shutdown();
  } catch (const Ezo& e) {
    if (GetLogWriter())
      GetLogWriter()->writeError("%s: ERROR!!! %s(%d)\n", "zo::CTorvik::Cleanup", e.message().c_str(), e.code());
  } catch (...) {
  }
  // Undoes the SetDriver(this) of Construct. It comes after Shutdown, so the device still refers
  // to this driver while that runs, and it is reached even when Shutdown threw.
  if (m_pTorvik) m_pTorvik->SetDriver(nullptr);
}

// Picks the function object from the layout entry and the device family. With layout 1 and no
// object from CreateTorvikFunc, family 0x10002 throws EFeatureNotAvailable, while 0x20000 logs a
// warning and gets a CGenICamFunc. A layout other than 1 or 2 throws EInternalError.
CGenTLFunc* CTorvik::CreateFunctionObject(DeviceTorvik& device) {
  const char* function = "zo::CTorvik::CTorvik";
  const int32_t layout = ReadEntryInt(device, desInterfaceLayout, kLayoutDeviceSpecific);
  if (layout == kLayoutDeviceSpecific) {
    if (GetLogWriter())
      GetLogWriter()->writeWarning(
          "%s: The 'DeviceSpecific' interface layout has been declared deprecated for GenICam compliant devices. "
          "Please use the 'GenICam' layout instead.\n",
          function);
    if (CGenTLFunc* func = CreateTorvikFunc(this, device.familyCode())) return func;
    if (IsDeviceSpecificFamily(device.familyCode()))
      throw EFeatureNotAvailable("The 'DeviceSpecific' interface layout is not available for this device(family 0x" +
                                 FormatString("%x", unsigned(device.familyCode())) +
                                 "); please select the 'GenICam' interface layout");
    if (GetLogWriter())
      GetLogWriter()->writeWarning(
          "%s: Unrecognized device type(%d) detected while device specific interface has been selected. Using "
          "GenICam interface\n",
          function, device.familyCode());
    return new CGenICamFunc(this);
  }
  if (layout == kLayoutGenICam) return new CGenICamFunc(this);
  throw EInternalError("Unsupported interface layout");
}

// The order matters: m_pFunc has to exist before the processing chain is built from it and before
// CreateSetting, which inspects its type. An exception from any step goes to the constructor's
// handlers, which clean up what was done so far.
void CTorvik::Construct(DeviceTorvik& device) {
  device.SetDriver(this);
  if (ComponentRef(SlotOf(device.entryList(), dtsDescriptionFileLocations)).listSize() == 0) device.UpdateDeviceState();
  m_pFunc = CreateFunctionObject(device);
  CreateProcessingChain(m_pFunc, 0);
  const bool userControlled = ReadEntryInt(device, desAcquisitionStartStopBehaviour, 0) == kStartStopUser;
  if (userControlled) {
    m_pFunc->SetUserControlledAcquisition(true);
    RegisterAcquisitionMethods();
  }
  RegisterRecommendedListsForUIs();
  CreateDefRequest();
  CreateImagingSubsystemLists(4, -1);
  // This is the first setting, so CreateSetting accepts it under the GenICam layout too.
  const HOBJ base = CreateSetting("Base", "");
  RegisterStatistics();
  m_pFunc->InitExternalListAccess(FindChildByName(base, "Camera"));
  m_pFunc->UpdateSettingFromDevice(base);
  RefreshSettingLists();
  UpdateRequestArray();
  LoadSystemFromDefault();
  StartWorkerThread();
  if (ShouldAutoLoadSettings(device)) AutoLoadSettings();
  UpdateFuncObjects();
  // Written only after the steps above succeeded; a construction that fails earlier never reports
  // the device as present here.
  ComponentRef(FindChildByName(GetInfoList(), "State")).writeI(dsPresent);
  RegisterSystemSettingCallbacks(userControlled);
}

// Only family 0x20000 with a firmware version starting with "0." is refused. A missing or
// unreadable version stays empty and so allows loading.
bool CTorvik::ShouldAutoLoadSettings(DeviceTorvik& device) {
  if (device.familyCode() != 0x20000) return true;
  const HOBJ h = SlotOf(device.entryList(), desFirmwareVersion);
  std::string version;
  try {
    if (h != ComponentRef::kNoObject) version = ComponentRef(h).readS();
  } catch (const Ezo&) {
  }
  // Searching backwards from position 0 can match only at the very start: "0.9" gives false,
  // "10.2" gives true although it contains "0.".
  return version.rfind("0.", 0) != 0;
}

void CTorvik::RegisterStatistics() {
  // The first two properties are looked up by name, the third is created here. OnStatistics later
  // writes through the stored handles and skips those that are missing.
  m_hLostImagesCount = FindChildByName(GetStatisticsList(), "LostImagesCount");
  m_hRetransmitCount = FindChildByName(GetStatisticsList(), "RetransmitCount");
  m_hMissingPacketsRecovered =
      ComponentRef(GetStatisticsList())
          .registerProperty("MissingPacketsRecovered", vtInt64, cfReadAccess | cfFixedSize, 1, "", 16)
          .writeI64(0)
          .setVisibility(1)
          .setDocString("The number of missing packets which have been recovered by the driver by sending "
                        "appropriate 'resend' commands to the device.")
          .handle();
}

void CTorvik::RegisterSystemSettingCallbacks(bool userControlled) {
  const HOBJ idle = FindChildByName(GetSystemBaseList(), "AcquisitionIdleTimeMax_ms");
  if (idle != ComponentRef::kNoObject) ComponentRef(idle).setFlag(userControlled, cfInvisible);
  // On the whole list: every entry the function object reads is covered, whoever created it.
  RegisterSystemSettingsHandler();
}

// Under the GenICam layout only one setting may exist: "Base" passes, the next call throws. Other
// layouts have no such limit. The flag is set after the base class call returns, so a first
// attempt that threw can be repeated.
HOBJ CTorvik::CreateSetting(const std::string& name, const std::string& parentName) {
  if (!dynamic_cast<CGenICamFunc*>(m_pFunc) || !m_baseSettingCreated) {
    const HOBJ setting = CDriver::CreateSetting(name, parentName);
    m_baseSettingCreated = true;
    return setting;
  }
  throw EFeatureNotAvailable("The current interface layout does not support the creation of multiple settings");
}

bool CTorvik::SupportsOptionalFeature(int id) {
  switch (id) {
    case 3:  // FrameID
    case 5:  // ExposeTime_us
    case 6:  // Gain_dB
    case 8:  // MissingData_pc
      return true;
    case 7:  // VideoChannel
      // Depends on the function object really created, not on the layout that was asked for, since
      // CreateFunctionObject may have fallen back to GenICam.
      return dynamic_cast<CTorvikFunc*>(m_pFunc) != nullptr;
    default:
      return false;
  }
}

// OnStatistics casts its request back to this type to reach the per-request packet counters.
CProcHead* CTorvik::CreateProcHead(HOBJ requestList) { return new ProcHeadTorvikRemoteDriver(requestList, this); }

void CTorvik::RegisterAdditionalRequestProperties(HOBJ requestTemplate, RequestInfoDescriptorMap& map) {
  if (m_pFunc) m_pFunc->RegisterAdditionalRequestProperties(requestTemplate, map);
}

void CTorvik::AmendRecommendedListsForUIs(std::vector<std::string>& paths) {
  if (dynamic_cast<CGenICamFunc*>(m_pFunc)) return;
  // Without an "Info" entry find returns the end and the insertion appends. With "Setting", "Info"
  // the result is "Setting", "IOSubSystem", "Info".
  auto info = std::find(paths.begin(), paths.end(), "Info");
  paths.insert(info, "IOSubSystem");
}

int CTorvik::AddCustomFuncObjects(std::vector<FuncObjInsertion>& /*records*/) { return 0; }

int CTorvik::OnUpdateSystemSettings() {
  // A CTorvikFunc reads from the system base list. Other function objects get the whole system
  // list, or the base list when there is none (-1).
  if (auto* torvik = dynamic_cast<CTorvikFunc*>(m_pFunc)) return torvik->UpdateSystemSettings(GetSystemBaseList());
  return m_pFunc ? m_pFunc->UpdateSystemSettings(GetSystemList() != -1 ? GetSystemList() : GetSystemBaseList()) : 0;
}

void CTorvik::OnStatistics(int /*result*/, CProcHead* request, bool reset) {
  if (!m_pFunc) return;
  if (reset) {
    // No count from zero up equals -1, so the next call writes the property even if the count is
    // unchanged.
    m_lostImagesWritten = -1;
    m_pFunc->ResetStreamStatistics();
    return;
  }
  // Written when it changed only; returned requests are published one at a time.
  const auto lost = int64_t(int32_t(m_pFunc->GetLostBufferCount()));
  // The count was narrowed to 32 bits first, so the comparison uses the value that is really
  // written. Counts of 7, 7 and 8 cause two writes.
  if (m_hLostImagesCount != ComponentRef::kNoObject && m_hLostImagesCount != 0 && lost != m_lostImagesWritten) {
    ComponentRef(m_hLostImagesCount).writeI(int32_t(lost));
    m_lostImagesWritten = lost;
  }
  auto* gentl = dynamic_cast<ProcHeadTorvikRemoteDriver*>(request);
  if (!gentl) return;
  // Adds one request's count to the running total: a stored 12 and a value of 3 give 15. A value
  // of 0 skips both the read and the write.
  auto add = [](HOBJ h, uint64_t value) {
    if (h == ComponentRef::kNoObject || h == 0 || value == 0) return;
    ComponentRef(h).writeI64(ComponentRef(h).readI64() + int64_t(value));
  };
  add(m_hRetransmitCount, gentl->m_resendRequestsIssued);
  add(m_hMissingPacketsRecovered, gentl->m_packetsRecovered);
}

}  // namespace zo
