// zo::CDriver: the object-model method front ends, the change handlers and the firmware-update progress call.
#include <link.h>

#include <cstring>

#include "driver_framework/device_entry.h"
#include "driver_framework/device_error_codes.h"
#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_method_stubs.h"
#include "driver_helpers.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

CDriver* DriverOf(const UParam* defaults, unsigned int count) {
  if (count == 0 || !defaults || defaults[0].type != ptPtr) return nullptr;
  return static_cast<CDriver*>(defaults[0].value.pVal);
}

int IntParam(const UParam* params, unsigned int count, unsigned int index, int fallback = 0) {
  return index < count && params ? params[index].value.intVal : fallback;
}

const char* TextParam(const UParam* params, unsigned int count, unsigned int index) {
  return index < count && params && params[index].type == ptString ? params[index].value.pStr : nullptr;
}

HOBJ HandleParam(const UParam* params, unsigned int count) {
  return count > 0 && params ? params[0].value.hObj : -1;
}

int Report(CDriver& driver, const char* function, int line, int code, const std::string& text) {
  return ReportDriverError(driver.GetLogWriter(), function, line, code, text);
}

// Runs call on the driver of the defaults; -2111 without one; an exception becomes its code (a zo::Ezo's
// own, -2122 for any other) and the last error.
template <typename Call>
int64_t Run(UParam* defaults, unsigned int defaultCount, Call call) {
  CDriver* driver = DriverOf(defaults, defaultCount);
  if (!driver) return DEV_HANDLE_INVALID;
  try {
    return call(*driver);
  } catch (...) {
    return ReportObjectHandlerException(driver->GetLogWriter(), __LINE__);
  }
}


// The front end shared by "CreateRequestControl@iss" and "CreateSetting@iss".
template <typename Create>
int64_t CreateNamedList(UParam* defaults, unsigned int defaultCount, UParam* params, unsigned int count,
                        const char* function, const char* emptySourceText, Create create) {
  CDriver* driver = DriverOf(defaults, defaultCount);
  if (!driver) return DEV_HANDLE_INVALID;
  const char* name = TextParam(params, count, 0);
  const char* source = TextParam(params, count, 1);
  if (!name || !source) {
    return Report(*driver, function, __LINE__, DEV_INPUT_PARAM_INVALID,
                  FormatString("At least one input parameter is invalid(unassigned): %p %p",
                               static_cast<const void*>(name), static_cast<const void*>(source)));
  }
  if (source[0] == '\0') return Report(*driver, function, __LINE__, DEV_INPUT_PARAM_INVALID, emptySourceText);
  try {
    const HOBJ created = create(*driver, name, source);
    if (count >= 3) {
      params[2].type = ptHandle;
      params[2].value.hObj = created;
    }
    return 0;
  } catch (const Ezo& e) {
    return Report(*driver, function, __LINE__, e.code(), e.message());
  }
}

// The front end shared by "LoadSettings@isii" and "SaveSettings@isii".
template <typename Operation>
int64_t SettingOperation(UParam* defaults, unsigned int defaultCount, UParam* params, unsigned int count,
                         const char* function, Operation operation) {
  CDriver* driver = DriverOf(defaults, defaultCount);
  if (!driver) return DEV_HANDLE_INVALID;
  const char* name = TextParam(params, count, 0);
  if (count == 0 || !name) return Report(*driver, function, __LINE__, DEV_INPUT_PARAM_INVALID, "No parameters specified");
  if (count != 3) {
    return Report(*driver, function, __LINE__, DEV_WRONG_INPUT_PARAM_COUNT,
                  FormatString("Invalid parameter count(got: %d, need: %d)", int(count), 3));
  }
  return Run(defaults, defaultCount, [&](CDriver& d) { return operation(d, name, params[1].value.intVal, params[2].value.intVal); });
}

}  // namespace

#define ZO_STUB(NAME) \
  int64_t DriverMethodStubs::NAME(HOBJ hMethod, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params, \
                                  unsigned int count)

ZO_STUB(CreateRequestControl) {
  (void)hMethod;
  return CreateNamedList(defaults, defaultCount, params, count, "zo::DriverCreateRequestControl",
                         "The name of the source request control must be specified",
                         [](CDriver& d, const char* name, const char* source) { return d.CreateRequestControl(name, source); });
}

ZO_STUB(CreateSetting) {
  (void)hMethod;
  return CreateNamedList(defaults, defaultCount, params, count, "zo::DriverCreateSetting",
                         "The name of the source setting must be specified",
                         [](CDriver& d, const char* name, const char* source) { return d.CreateSetting(name, source); });
}

ZO_STUB(GetInstance) {
  (void)hMethod, (void)params, (void)count;
  CDriver* driver = DriverOf(defaults, defaultCount);
  if (!driver) return 0;
  // The address is for library code only (FindDriverInstance); callers outside get none.
  if (!DriverInstanceAccess::IsActive()) {
    objmodelSetLastError(DMR_EXECUTION_PROHIBITED, "'GetInstance@p' may only be called by library code");
    return 0;
  }
  return reinterpret_cast<intptr_t>(driver);
}

ZO_STUB(ImageRequestConfigure) {
  (void)hMethod;
  return Run(defaults, defaultCount, [&](CDriver& d) { return d.ImageRequestConfigure(IntParam(params, count, 0, -1)); });
}

ZO_STUB(ImageRequestResultQueueElementCount) {
  (void)hMethod;
  return Run(defaults, defaultCount,
             [&](CDriver& d) { return d.ImageRequestResultQueueElementCount(IntParam(params, count, 0)); });
}

ZO_STUB(ImageRequestReset) {
  (void)hMethod;
  return Run(defaults, defaultCount,
             [&](CDriver& d) { return d.ImageRequestReset(IntParam(params, count, 0), IntParam(params, count, 1)); });
}

ZO_STUB(ImageRequestSingle) {
  (void)hMethod;
  return Run(defaults, defaultCount, [&](CDriver& d) { return d.ImageRequestSingle(IntParam(params, count, 0)); });
}

ZO_STUB(ImageRequestUnlock) {
  (void)hMethod;
  return Run(defaults, defaultCount, [&](CDriver& d) { return d.ImageRequestUnlock(IntParam(params, count, 0, -1)); });
}

ZO_STUB(ImageRequestWaitFor) {
  (void)hMethod;
  return Run(defaults, defaultCount,
             [&](CDriver& d) { return d.ImageRequestWaitFor(IntParam(params, count, 0), IntParam(params, count, 1)); });
}

ZO_STUB(LoadDocFile) {
  (void)hMethod;
  const char* file = TextParam(params, count, 0);
  if (DriverOf(defaults, defaultCount) && !file) return DEV_INPUT_PARAM_INVALID;
  return Run(defaults, defaultCount, [&](CDriver& d) { return d.LoadDocFile(file); });
}

ZO_STUB(SaveDocFile) {
  (void)hMethod;
  const char* file = TextParam(params, count, 0);
  if (DriverOf(defaults, defaultCount) && !file) return DEV_INPUT_PARAM_INVALID;
  return Run(defaults, defaultCount, [&](CDriver& d) { return d.SaveDocFile(file); });
}

ZO_STUB(LoadSettings) {
  (void)hMethod;
  return SettingOperation(defaults, defaultCount, params, count, "zo::DriverLoadSettings",
                          [](CDriver& d, const char* name, int flags, int scope) {
                            return d.LoadSettings(name, flags, scope, true);
                          });
}

ZO_STUB(SaveSettings) {
  (void)hMethod;
  return SettingOperation(defaults, defaultCount, params, count, "zo::DriverSaveSettings",
                          [](CDriver& d, const char* name, int flags, int scope) {
                            return d.SaveSettings(name, flags, scope);
                          });
}

ZO_STUB(LoadSettingsFromDefault) {
  (void)hMethod, (void)params, (void)count;
  return Run(defaults, defaultCount, [](CDriver& d) { return d.LoadSettingsFromDefault(); });
}

ZO_STUB(SaveSettingsToDefault) {
  (void)hMethod, (void)params, (void)count;
  return Run(defaults, defaultCount, [](CDriver& d) { return d.SaveSettingsToDefault(); });
}

ZO_STUB(SaveSystemToDefault) {
  (void)hMethod, (void)params, (void)count;
  return Run(defaults, defaultCount, [](CDriver& d) { return d.SaveSystemToDefault(); });
}

ZO_STUB(AcquisitionStart) {
  (void)hMethod, (void)params, (void)count;
  return Run(defaults, defaultCount, [](CDriver& d) { return d.AcquisitionStart(); });
}

ZO_STUB(AcquisitionStop) {
  (void)hMethod, (void)params, (void)count;
  return Run(defaults, defaultCount, [](CDriver& d) { return d.AcquisitionStop(); });
}

ZO_STUB(ResetStatistics) {
  (void)params, (void)count;
  return Run(defaults, defaultCount, [&](CDriver& d) { return d.ResetStatistics(hMethod); });
}

ZO_STUB(MemoryInitPatternLoad) {
  (void)params, (void)count;
  return Run(defaults, defaultCount, [&](CDriver& d) { return d.MemoryInitPatternLoad(hMethod); });
}

ZO_STUB(MemoryInitChanged) {
  (void)hMethod;
  return Run(defaults, defaultCount, [&](CDriver& d) { return d.MemoryInitFeatureChanged(HandleParam(params, count)); });
}

ZO_STUB(AoiChanged) {
  (void)hMethod;
  return Run(defaults, defaultCount, [&](CDriver& d) { return d.DriverAOIPropChanged(HandleParam(params, count)); });
}

ZO_STUB(RequestControlChanged) {
  (void)hMethod;
  return Run(defaults, defaultCount,
             [&](CDriver& d) { return d.DriverRequestControlPropChanged(HandleParam(params, count)); });
}

ZO_STUB(UpdateSystemSettings) {
  (void)hMethod, (void)params, (void)count;
  return Run(defaults, defaultCount, [](CDriver& d) { return d.UpdateSystemSettings(); });
}

#undef ZO_STUB

// ---------------------------------------------------------------------------------------------
// Change handlers and services

int CDriver::DriverAOIPropChanged(HOBJ aoi) {
  try {
    // The handler runs for the list itself or for one of its entries.
    UParam out{};
    const bool isList = zoCompGetParam(aoi, cpType, nullptr, 0, &out, 1, 0) == 0 && out.value.intVal == ctList;
    int v[4];
    for (unsigned int i = 0; i < 4; ++i) {
      v[i] = ComponentRef(isList ? detail::EntryAt(aoi, i) : detail::SiblingAt(aoi, i)).readI();
    }
    const std::string text = FormatString("X:%d Y:%d W:%d H:%d", v[0], v[1], v[2], v[3]);
    if (isList) {
      ComponentRef(aoi).setContentDescription(text);
    } else if (zoCompGetParam(aoi, cpParent, nullptr, 0, &out, 1, 0) == 0) {
      ComponentRef(out.value.hObj).setContentDescription(text);
    }
    return 0;
  } catch (const Ezo& e) {
    return ReportError("zo::CDriver::DriverAOIPropChanged", __LINE__, e.code(), e.message());
  }
}

int CDriver::UpdateSystemSettings() {
  try {
    const HOBJ system = m_hSystem != -1 ? m_hSystem : m_hSystemBase;
    const size_t held = m_requestArraySize.load();
    if (!m_fittingRequestCount.load() && held != 0 &&
        size_t(std::max(1, ComponentRef(detail::EntryAt(system, 1)).readI())) != held)
      m_requestCountFollowsRate.store(false);  // the application's own count from now on
    UpdateRequestArray();
    m_workerThread.setPriority(ComponentRef(detail::EntryAt(system, 0)).readI());
    const HOBJ control = detail::EntryAt(system, 3);
    m_imageProcessingOptimization = ComponentRef(detail::EntryAt(control, 0)).readI();
    if (m_pDevice->IsUserControlledImageProcessingEnabled()) {
      m_imageProcessingMode = ComponentRef(detail::EntryAt(control, 1)).readI();
    }
    return OnUpdateSystemSettings();
  } catch (const Ezo& e) {
    return ReportError("zo::CDriver::UpdateSystemSettings", __LINE__, e.code(),
                       FormatString("Failed to update system settings(%s/%d)", e.message().c_str(), e.code()));
  }
}

namespace {

using ProgressListener = int32_t (*)(void* userData, const void* record, int32_t size);

#pragma pack(push, 1)
struct FirmwareUpdateProgressRecord {
  int32_t size;
  int32_t progress;
  int32_t detail;
  double elapsed;
};
#pragma pack(pop)
static_assert(sizeof(FirmwareUpdateProgressRecord) == 20);

struct CodeSearch {
  uintptr_t address;
  bool found;
};

int FindInExecutableSegment(dl_phdr_info* info, size_t, void* data) {
  auto& search = *static_cast<CodeSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum && !search.found; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
    const uintptr_t start = info->dlpi_addr + header.p_vaddr;
    search.found = search.address >= start && search.address < start + header.p_memsz;
  }
  return search.found ? 1 : 0;
}

// A listener is only called when library code set it (the property is not writable by callers)
// and it points into the code of a loaded module.
bool IsTrustedListener(HOBJ property, void* address) {
  if (!address || (detail::GetFlags(property) & cfWriteAccess) != 0) return false;
  CodeSearch search{reinterpret_cast<uintptr_t>(address), false};
  dl_iterate_phdr(FindInExecutableSegment, &search);
  return search.found;
}

}  // namespace

int CDriver::DoFirmwareUpdateInfoCallback(int progress, int detail, double elapsed) {
  static const char* const kName = "zo::CDriver::DoFirmwareUpdateInfoCallback";
  try {
    const HOBJ system = m_hSystem != -1 ? m_hSystem : m_hSystemBase;
    const HOBJ update = detail::EntryAt(system, 4);
    if (update == -1) return 0;
    const HOBJ listenerProp = detail::EntryAt(update, 3);
    void* const address = listenerProp == -1 ? nullptr : detail::ReadPointer(listenerProp);
    if (!address) return 0;
    if (!IsTrustedListener(listenerProp, address)) {
      return ReportError(kName, __LINE__, DMR_EXECUTION_PROHIBITED,
                         "The firmware update progress listener was not set by library code or does not point to "
                         "code; it is not called");
    }
    void* const userData = detail::ReadPointer(detail::EntryAt(update, 4));
    FirmwareUpdateProgressRecord record{20, progress, detail, elapsed};
    ProgressListener listener = nullptr;
    std::memcpy(&listener, &address, sizeof(listener));
    const int32_t result = listener(userData, &record, 20);
    if (result == 0) return 0;
    const std::string text = FormatString(
        "The user application did return %d, which is different from 'fuaContinue'(%d). Terminating the update "
        "procedure now! To make sure the device is usable, you have to perform a complete update.",
        result, 0);
    const HOBJ status = detail::EntryAt(update, 10);
    if (status != -1) ComponentRef(status).writeS(text);
    ReportError(kName, __LINE__, DMR_EXECUTION_FAILED, FormatString("%s: %s\n", kName, text.c_str()));
    return result;
  } catch (const Ezo& e) {
    return ReportError(kName, __LINE__, e.code(), e.message());
  }
}

HOBJ CDriver::CreateIOSubSystemList(HOBJ parent) {
  ComponentRef list = ComponentRef(parent).createList("IOSubSystem", 0, cfReadAccess | cfWriteAccess, 1);
  list.setDisplayName("Digital I/O").setDocString("Digital I/O related features");
  return list.handle();
}

HOBJ CDriver::RegisterRecommendedListsForUIs() {
  ComponentRef p = ComponentRef(m_hInfo).registerProperty("RecommendedListsForUIs", vtString,
                                                          cfReadAccess | cfShouldBeDisplayedAsList, 1, "", 10);
  p.setDocString("This property contains a list of categories that are recommended to be accessible by a dynamically "
                 "created user interface")
      .setDisplayName("Recommended Lists For User Interfaces")
      .setVisibility(cvGuru);
  std::vector<std::string> paths = {"ImagingSubsystem/Setting", "ImagingSubsystem/ImageRequestCtrl", "Info",
                                    "Statistics", "System"};
  AdjustRecommendedListsForUIs(paths);
  detail::SetValueCount(p.handle(), unsigned(paths.size()));
  for (size_t i = 0; i < paths.size(); ++i) p.writeS(paths[i], int(i));
  return p.handle();
}

void CDriver::RefreshColorProcessingMode() {
  if (m_hBaseSetting == -1) return;
  const HOBJ processing = detail::EntryAt(m_hBaseSetting, 3);
  const HOBJ mode = processing == -1 ? -1 : detail::EntryAt(processing, 10);
  if (mode == -1) return;
  for (int value : {1, 0}) {
    UParam in{};
    in.type = ptInt;
    in.value.intVal = value;
    zoCompSetParam(mode, cpCallbackMethodSuppressed, &in, 1, 1);
  }
}

}  // namespace zo
