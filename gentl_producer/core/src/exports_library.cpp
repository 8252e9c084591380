// Library functions and TLIZO_GCSetParam.
#include <memory>

#include "frame.h"
#include "module.h"
#include "support/instance_count.h"
#include "system_module.h"

using namespace GenTL;

namespace {

// Runs a query on the system module, or on a temporary one (destroyed again) when none exists.
template <typename Query>
void WithSystemModule(Query&& query) {
  if (SystemModule* system = SystemModule::Instance()) {
    query(*system);
    return;
  }
  std::unique_ptr<SystemModule> temporary(SystemModule::Create(CreateInterfaceEnumerators()));
  query(*temporary);
}

}  // namespace

extern "C" {

GC_API GCInitLib(void) {
  return RunExport("GenTL::GCInitLib", 0, [&](std::string&) {
    if (State().initialised) throw zo::ETLResourceAlreadyInUse(std::string("GenTL::GCInitLib") + " should only be called once");
    State().initialised = true;
    return 0;
  });
}

GC_API GCCloseLib(void) {
  return RunExport("GenTL::GCCloseLib", kCheckInit, [&](std::string&) {
    if (SystemModule* system = SystemModule::Instance()) {
      system->AccessLock().lockWrite();  // port accesses in progress end first
      delete system;
    }
    State().tlOpen = false;
    StoreLastError(0, "No error");
    if (GetModuleDescriptionTable(false)) FreeModuleDescriptionTable();
    State().initialised = false;
    zo::ReportObjectInstances("camtransport", [](const std::string& line) { Log().writeImportantInformation("%s", line.c_str()); });
    return 0;
  });
}

GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return RunExport("GenTL::GCGetInfo", kCheckInit, [&](std::string&) {
    WithSystemModule([&](SystemModule& system) { system.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
    return 0;
  });
}

GC_API GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
  // Never stores a last error itself: its own failures are only returned and logged.
  GlobalLockGuard guard;
  const char* name = "GenTL::GCGetLastError";
  std::string message;
  int32_t result = 0;
  try {
    CheckFrame(name, kCheckInit);
    if (!piErrorCode || !piSize)
      throw zo::ETLInvalidParameter("Invalid pointers ('piErrorCode' and 'piSize' must not be 0)");
    *piErrorCode = LastErrorCode();
    copyStringToBuffer(LastErrorText(), sErrText, piSize);
  } catch (...) {
    result = ConvertCurrentException(message);
  }
  if (result != 0 && !message.empty()) Log().writeError("%s: %s.\n", name, message.c_str());
  return result;
}

GC_API TLIZO_GCSetParam(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, const void* pBuffer, size_t* piSize) {
  return RunExport("GenTL::TLIZO_GCSetParam", kCheckInit, [&](std::string&) {
    checkInfoPointers(piType, piSize);
    CheckBufferPointer(pBuffer);
    WithSystemModule([&](SystemModule& system) { system.SetParam(iInfoCmd, piType, pBuffer, piSize); });
    return 0;
  });
}

}  // extern "C"
