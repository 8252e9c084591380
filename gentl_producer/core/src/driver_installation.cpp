// The capture-driver installation and binding exports: install and remove the capture driver as
// a network service component and switch its binding per network adapter, through the network
// configuration and the INF store of platform/netcfg. Results of the system are carried as HRESULT
// values with a composed text and become GenTL codes only at the exports.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "frame.h"
#include "netcfg_helpers.h"
#include "platform/com_server.h"
#include "platform/netcfg.h"
#include "platform/registry.h"
#include "platform/setupapi.h"
#include "support/string_utils.h"

using namespace GenTL;
using platform::HRESULT;

namespace {

constexpr uint32_t kWriteLockTimeoutMs = 5000;
constexpr size_t kMaxPath = 260;
constexpr size_t kMaxErrorText = 1024;
constexpr const char* kSettingsKey = "SOFTWARE\\Ostrand\\Settings";
constexpr const char* kDriverSourceValue = "GEV_DRIVER_SOURCE_PATH";

// Holds one reference of a COM interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** out() {
    reset();
    return &m_p;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  T* operator->() const { return m_p; }
  T* get() const { return m_p; }
  void reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }

 private:
  T* m_p = nullptr;
};

// A text the system handed out in task memory.
std::string TakeText(platform::LPWSTR text) {
  if (!text) return {};
  std::string result = platform::Utf16ToUtf8(text);
  platform::CoTaskMemFree(text);
  return result;
}

std::u16string Wide(const std::string& text) {
  std::u16string wide = platform::Utf8ToUtf16(text);
  if (wide.size() > kMaxPath - 1) wide.resize(kMaxPath - 1);
  return wide;
}

// The error text of a step: the code, the step's message and the system's explanation, built wide
// and cut to 1024 characters.
std::string ErrorText(HRESULT code, const std::string& message) {
  std::string text;
  if (code != 0) text = zo::FormatString("Error 0x%08x: ", static_cast<unsigned>(code));
  text += message;
  const std::string cause = platform::SystemMessageText(code);
  if (!cause.empty()) text += " Possible cause: " + cause;
  std::u16string wide = platform::Utf8ToUtf16(text);
  if (wide.size() > kMaxErrorText) wide.resize(kMaxErrorText);
  return platform::Utf16ToUtf8(wide);
}

// The export's result for an HRESULT: the text goes to the frame's message.
int32_t MapResult(HRESULT hr, const std::string& text, std::string& message) {
  if (hr == platform::S_OK) return 0;
  message = text;
  return hr == platform::E_ACCESSDENIED ? GC_ERR_ACCESS_DENIED : GC_ERR_ERROR;
}

std::string ExecutablePath() {
  char path[kMaxPath] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Getting and releasing the network configuration
// ---------------------------------------------------------------------------------------------
struct NetConfig {
  ComPtr<platform::INetCfg> cfg;
  bool locked = false;
};

HRESULT GetNetConfig(bool withLock, NetConfig& config, std::string* holder) {
  HRESULT hr = platform::CoInitializeEx(nullptr, platform::COINIT_MULTITHREADED);
  if (hr != platform::S_OK && hr != platform::S_FALSE) return hr;
  platform::RegisterNetCfgClass();
  hr = platform::CoCreateInstance(platform::CLSID_CNetCfg, nullptr, platform::CLSCTX_INPROC_SERVER,
                                  platform::IID_INetCfg, config.cfg.outVoid());
  ComPtr<platform::INetCfgLock> lock;
  if (platform::SUCCEEDED(hr) && withLock) {
    hr = config.cfg->QueryInterface(platform::IID_INetCfgLock, lock.outVoid());
    if (platform::SUCCEEDED(hr)) {
      platform::LPWSTR other = nullptr;
      hr = lock->AcquireWriteLock(kWriteLockTimeoutMs, Wide(ExecutablePath()).c_str(), &other);
      const std::string otherText = TakeText(other);
      if (hr == platform::S_FALSE) {
        hr = platform::NETCFG_E_NO_WRITE_LOCK;
        if (holder) *holder = otherText;
      }
      config.locked = platform::SUCCEEDED(hr);
    }
  }
  if (platform::SUCCEEDED(hr)) {
    hr = config.cfg->Initialize(nullptr);
    if (platform::FAILED(hr) && config.locked) {
      lock->ReleaseWriteLock();
      config.locked = false;
    }
  }
  if (platform::FAILED(hr)) {
    lock.reset();
    config.cfg.reset();
    platform::CoUninitialize();
  }
  return hr;
}

HRESULT ReleaseNetConfig(NetConfig& config) {
  HRESULT hr = config.cfg->Uninitialize();
  if (config.locked) {
    ComPtr<platform::INetCfgLock> lock;
    if (platform::SUCCEEDED(config.cfg->QueryInterface(platform::IID_INetCfgLock, lock.outVoid())))
      lock->ReleaseWriteLock();
    config.locked = false;
  }
  config.cfg.reset();
  platform::CoUninitialize();
  return hr;
}

std::string NetConfigFailureText(HRESULT hr, const std::string& holder, const char* otherText) {
  if (!holder.empty()) return ErrorText(hr, zo::FormatString("%s currently holds the lock, try later.", holder.c_str()));
  return ErrorText(hr, otherText);
}

// ---------------------------------------------------------------------------------------------
// Parameter checks
// ---------------------------------------------------------------------------------------------
void CheckPointerReserved(const void* reserved) {
  if (reserved) throw zo::ETLInvalidParameter("Invalid pReserved parameter. Must be 0 currently");
}
void CheckIntegerReserved(int64_t reserved) {
  if (reserved != 0) throw zo::ETLInvalidParameter("Invalid reserved parameter. Must be 0 currently");
}
void CheckDriverID(const char* id) {
  if (!id) throw zo::ETLInvalidParameter("Invalid driver identifier(NULL)");
}
void CheckReadable(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (!file) throw zo::ETLInvalidParameter(zo::FormatString("Could not open file '%s'", path));
  std::fclose(file);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// ---------------------------------------------------------------------------------------------
// Installing
// ---------------------------------------------------------------------------------------------
HRESULT ReadComponentID(const std::string& infPath, std::string* componentID) {
  platform::HINF inf = platform::SetupOpenInfFile(infPath.c_str(), nullptr, platform::INF_STYLE_WIN4, nullptr);
  bool ok = inf != nullptr;
  platform::INFCONTEXT context;
  std::string models;
  ok = ok && platform::SetupFindFirstLine(inf, "Manufacturer", nullptr, &context) &&
       platform::SetupGetStringField(&context, 1, &models) &&
       platform::SetupFindFirstLine(inf, models.c_str(), nullptr, &context) &&
       platform::SetupGetStringField(&context, 2, componentID);
  const uint32_t error = platform::SetupGetLastError();
  if (inf) platform::SetupCloseInfFile(inf);
  if (ok) return platform::S_OK;
  return error != 0 ? platform::HRESULT_FROM_WIN32(error) : platform::E_FAIL;
}

// Copies one file into the INF store: S_OK, a failure with its error number, or S_FALSE for a
// failure without one.
HRESULT CopyIntoStore(const std::string& path) {
  platform::SetupSetLastError(0);
  if (platform::SetupCopyOEMInfW(platform::Utf8ToUtf16(path).c_str(), platform::Utf8ToUtf16(FolderOf(path)).c_str(),
                                 platform::SPOST_PATH, 0))
    return platform::S_OK;
  const uint32_t error = platform::SetupGetLastError();
  return error != 0 ? platform::HRESULT_FROM_WIN32(error) : platform::S_FALSE;
}

HRESULT InstallComponent(NetConfig& config, const std::string& infPath, const std::vector<std::string>& additional,
                         const std::string& componentID, std::string& text) {
  HRESULT hr = CopyIntoStore(infPath);
  if (platform::FAILED(hr)) {
    text = ErrorText(hr, "");
    return hr;
  }
  if (hr == platform::S_OK) {
    for (const std::string& file : additional) {
      hr = CopyIntoStore(file);
      if (platform::FAILED(hr)) {
        text = ErrorText(hr, "");
        return hr;
      }
      if (hr == platform::S_FALSE) break;
    }
  }
  ComPtr<platform::INetCfgClassSetup> setup;
  hr = config.cfg->QueryNetCfgClass(&platform::GUID_DEVCLASS_NETSERVICE, platform::IID_INetCfgClassSetup,
                                    setup.outVoid());
  if (platform::SUCCEEDED(hr)) {
    platform::OBO_TOKEN token;
    token.Type = platform::OBO_USER;
    hr = setup->Install(Wide(componentID).c_str(), &token, 0, 0, nullptr, nullptr, nullptr);
  }
  if (platform::SUCCEEDED(hr)) hr = config.cfg->Apply();
  if (hr == platform::NETCFG_S_REBOOT || platform::SUCCEEDED(hr)) return platform::S_OK;
  if (hr != platform::HRESULT_FROM_WIN32(platform::ERROR_CANCELLED))
    text = ErrorText(hr, "Couldn't install the network component.");
  return hr;
}

// The install export's body after the frame: the checks, then the installation.
int32_t InstallDriver(const char* infPath, const char** additionalFiles, size_t additionalCount, void* pReserved,
                      int64_t iReserved, std::string& message) {
  CheckPointerReserved(pReserved);
  CheckIntegerReserved(iReserved);
  if (!infPath) throw zo::ETLInvalidParameter("Invalid file name pointer(NULL)");
  CheckReadable(infPath);
  std::vector<std::string> additional;
  for (size_t i = 0; i < additionalCount; ++i) {
    if (!additionalFiles || !additionalFiles[i])
      throw zo::ETLInvalidParameter("Invalid file name pointer(NULL) while processing additional files");
    CheckReadable(additionalFiles[i]);
    additional.push_back(additionalFiles[i]);
  }
  std::string componentID, text;
  HRESULT hr = ReadComponentID(infPath, &componentID);
  if (platform::FAILED(hr)) return MapResult(hr, ErrorText(hr, zo::FormatString("Error reading the INF file %s.", infPath)), message);
  NetConfig config;
  std::string holder;
  hr = GetNetConfig(true, config, &holder);
  if (platform::FAILED(hr))
    return MapResult(hr, NetConfigFailureText(hr, holder, "Couldn't the get notify object interface."), message);
  hr = InstallComponent(config, infPath, additional, componentID, text);
  ReleaseNetConfig(config);
  return MapResult(hr, text, message);
}

// ---------------------------------------------------------------------------------------------
// Removing
// ---------------------------------------------------------------------------------------------
HRESULT RemoveComponent(NetConfig& config, const std::string& id, std::string& text) {
  const char* name = id.c_str();
  ComPtr<platform::INetCfgComponent> component;
  HRESULT hr = config.cfg->FindComponent(Wide(id).c_str(), component.out());
  if (hr != platform::S_OK) {
    text = ErrorText(hr, zo::FormatString("Couldn't get an interface pointer to %s.", name));
    return hr;
  }
  platform::GUID classGuid;
  hr = component->GetClassGuid(&classGuid);
  if (platform::FAILED(hr)) {
    text = ErrorText(hr, zo::FormatString("Couldn't get the class GUID of %s.", name));
    return hr;
  }
  ComPtr<platform::INetCfgClass> netClass;
  hr = config.cfg->QueryNetCfgClass(&classGuid, platform::IID_INetCfgClass, netClass.outVoid());
  if (platform::FAILED(hr)) {
    text = ErrorText(hr, zo::FormatString("Couldn't get a pointer to class interface of %s.", name));
    return hr;
  }
  ComPtr<platform::INetCfgClassSetup> setup;
  hr = netClass->QueryInterface(platform::IID_INetCfgClassSetup, setup.outVoid());
  if (platform::FAILED(hr)) {
    text = ErrorText(hr, "Couldn't get an interface to setup class.");
    return hr;
  }
  platform::OBO_TOKEN token;
  token.Type = platform::OBO_USER;
  hr = setup->DeInstall(component.get(), &token, nullptr);
  if (hr != platform::S_OK && hr != platform::NETCFG_S_REBOOT) {
    text = ErrorText(hr, zo::FormatString("Failed to uninstall %s.", name));
    return hr;
  }
  hr = config.cfg->Apply();
  if (hr != platform::S_OK && hr != platform::NETCFG_S_REBOOT) {
    text = ErrorText(hr, zo::FormatString("Couldn't apply the changes after uninstalling %s.", name));
    return hr;
  }
  return platform::S_OK;
}

// ---------------------------------------------------------------------------------------------
// The binding list (under the global lock)
// ---------------------------------------------------------------------------------------------
struct BindingRecord {
  std::string adapterName;
  std::string instanceGuid;
  std::string pathToken;
  std::string driverID;
  bool enabled = false;
  uint32_t deviceStatus = 0;
};
std::vector<BindingRecord>& BindingList() {
  static auto* list = new std::vector<BindingRecord>;  // process-wide; outlives the exports
  return *list;
}

std::string InstanceGuidText(const platform::GUID& g) {
  std::string text = zo::FormatString("{%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                                      static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                                      g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// One record per binding interface of every path below the component.
void AppendBindings(platform::INetCfgComponent* component, const std::string& driverID,
                    std::vector<BindingRecord>& list) {
  ComPtr<platform::IEnumNetCfgBindingPath> paths;
  if (platform::FAILED(zo::GetBindingPaths(component, platform::EBP_BELOW, paths.out()))) return;
  for (;;) {
    ComPtr<platform::INetCfgBindingPath> path;
    if (paths->Next(1, path.out(), nullptr) != platform::S_OK) break;
    ComPtr<platform::IEnumNetCfgBindingInterface> interfaces;
    if (platform::FAILED(zo::GetBindingInterfaces(path.get(), interfaces.out()))) continue;
    platform::LPWSTR tokenText = nullptr;
    path->GetPathToken(&tokenText);
    const std::string token = TakeText(tokenText);
    const bool enabled = path->IsEnabled() == platform::S_OK;
    for (;;) {
      ComPtr<platform::INetCfgBindingInterface> bindingInterface;
      if (interfaces->Next(1, bindingInterface.out(), nullptr) != platform::S_OK) break;
      ComPtr<platform::INetCfgComponent> lower;
      if (platform::FAILED(bindingInterface->GetLowerComponent(lower.out()))) continue;
      BindingRecord record;
      platform::LPWSTR name = nullptr;
      lower->GetDisplayName(&name);
      record.adapterName = TakeText(name);
      platform::GUID guid;
      if (platform::SUCCEEDED(lower->GetInstanceGuid(&guid))) record.instanceGuid = InstanceGuidText(guid);
      lower->GetDeviceStatus(&record.deviceStatus);
      record.pathToken = token;
      record.driverID = driverID;
      record.enabled = enabled;
      list.push_back(record);
    }
  }
}

HRESULT CollectBindings(NetConfig& config, const std::string& driverID, std::vector<BindingRecord>& list,
                        std::string& text) {
  ComPtr<platform::IEnumNetCfgComponent> components;
  HRESULT hr = zo::GetClassComponents(config.cfg.get(), platform::GUID_DEVCLASS_NETSERVICE, components.out());
  if (platform::FAILED(hr)) {
    text = ErrorText(hr, "Couldn't get the component enumerator interface.");
    return hr;
  }
  for (;;) {
    ComPtr<platform::INetCfgComponent> component;
    if (components->Next(1, component.out(), nullptr) != platform::S_OK) break;
    platform::LPWSTR id = nullptr;
    if (platform::FAILED(component->GetId(&id))) continue;
    if (TakeText(id) == driverID) {
      AppendBindings(component.get(), driverID, list);
      break;
    }
  }
  return platform::S_OK;
}

BindingRecord& RecordAt(size_t index) {
  std::vector<BindingRecord>& list = BindingList();
  if (index >= list.size())
    throw zo::ETLInvalidIndex(zo::FormatString("Invalid index(%zu) parameter(maximum: %zu)", index, list.size()));
  return list[index];
}

constexpr int32_t kBindingAdapterName = 0;
constexpr int32_t kBindingPathToken = 1;
constexpr int32_t kBindingEnabled = 2;
constexpr int32_t kBindingInstanceGuid = 3;

// Enables or disables the record's binding path; the record follows on success.
HRESULT ConfigurePath(BindingRecord& record, bool enable, std::string& text) {
  const char* verb = enable ? "enable" : "disable";
  NetConfig config;
  std::string holder;
  HRESULT hr = GetNetConfig(true, config, &holder);
  if (platform::FAILED(hr)) {
    text = NetConfigFailureText(hr, holder, "Couldn't get the notify object interface.");
    return hr;
  }
  const std::u16string token = platform::Utf8ToUtf16(record.pathToken);
  auto body = [&]() -> HRESULT {
    ComPtr<platform::INetCfgComponent> component;
    HRESULT result = config.cfg->FindComponent(Wide(record.driverID).c_str(), component.out());
    if (result != platform::S_OK) {
      text = ErrorText(result, zo::FormatString("Couldn't get an interface pointer to %s.", record.driverID.c_str()));
      return result;
    }
    ComPtr<platform::IEnumNetCfgBindingPath> paths;
    result = zo::GetBindingPaths(component.get(), platform::EBP_BELOW, paths.out());
    if (platform::FAILED(result)) {
      text = ErrorText(result, "Couldn't get the binding path enumerator interface.");
      return result;
    }
    ComPtr<platform::INetCfgBindingPath> match;
    for (;;) {
      ComPtr<platform::INetCfgBindingPath> path;
      if (paths->Next(1, path.out(), nullptr) != platform::S_OK) break;
      platform::LPWSTR pathToken = nullptr;
      if (platform::SUCCEEDED(path->GetPathToken(&pathToken)) && platform::Utf8ToUtf16(TakeText(pathToken)) == token) {
        path->AddRef();
        *match.out() = path.get();
        break;
      }
    }
    if (!match.get()) return platform::S_OK;  // no such path any more: nothing to change
    result = match->Enable(enable ? 1 : 0);
    if (platform::FAILED(result)) {
      text = ErrorText(result, zo::FormatString("Failed to %s the binding path.", verb));
      return result;
    }
    result = config.cfg->Apply();
    if (platform::FAILED(result)) {
      text = ErrorText(result, "Failed to apply changes to the binding path.");
      return result;
    }
    record.enabled = enable;
    const HRESULT state = match->IsEnabled();
    if ((state == platform::S_OK && enable) || (state == platform::S_FALSE && !enable)) return platform::S_OK;
    result = platform::FAILED(state) ? state : GC_ERR_ERROR;
    text = ErrorText(result, zo::FormatString("Failed to %s the binding path. Please note that interfaces that are part "
                                              "of an LAG group cannot be configured individually!",
                                              verb));
    return result;
  };
  hr = body();
  ReleaseNetConfig(config);
  return hr;
}

}  // namespace

extern "C" {

GC_API TLIZO_InstallDriver(const char* pINFFilePath, const char** ppAdditionalFiles, size_t iAdditionalFileCount,
                           void* pReserved, int64_t iReserved) {
  return RunExport("GenTL::TLIZO_InstallDriver", kCheckInit, [&](std::string& message) {
    return InstallDriver(pINFFilePath, ppAdditionalFiles, iAdditionalFileCount, pReserved, iReserved, message);
  });
}

GC_API TLIZO_InstallDriverFromRegistry(void) {
  // Needs no prior initialisation: opens the library itself and leaves it closed.
  return RunExport("GenTL::TLIZO_InstallDriverFromRegistry", 0, [&](std::string& message) -> int32_t {
    GCInitLib();  // "already initialised" is fine
    struct CloseAtEnd {
      ~CloseAtEnd() { GCCloseLib(); }
    } closeAtEnd;
    GlobalLockGuard guard;
    platform::RegKey key = platform::kRegInvalidKey;
    if (platform::RegOpenKey(platform::HKEY_LOCAL_MACHINE, kSettingsKey, &key) != platform::kRegSuccess) return 0;
    uint32_t type = 0, size = 0;
    if (platform::RegQueryValue(key, kDriverSourceValue, &type, nullptr, &size) != platform::kRegSuccess) {
      platform::RegCloseKey(key);
      throw zo::ETLGeneralError(zo::FormatString("Can't query '%s' value size of '%s'. Installation failed!",
                                                 kDriverSourceValue, kSettingsKey));
    }
    std::vector<char> path(size + 1, '\0');
    if (platform::RegQueryValue(key, kDriverSourceValue, &type, path.data(), &size) != platform::kRegSuccess) {
      platform::RegCloseKey(key);
      throw zo::ETLGeneralError(
          zo::FormatString("Can't query %s value of %s. Installation failed!\n", kDriverSourceValue, kSettingsKey));
    }
    platform::RegCloseKey(key);
    return InstallDriver(path.data(), nullptr, 0, nullptr, 0, message);
  });
}

GC_API TLIZO_RemoveDriver(const char* pDriverID, void* pReserved, int64_t iReserved) {
  return RunExport("GenTL::TLIZO_RemoveDriver", kCheckInit, [&](std::string& message) {
    CheckPointerReserved(pReserved);
    CheckIntegerReserved(iReserved);
    CheckDriverID(pDriverID);
    NetConfig config;
    std::string holder, text;
    HRESULT hr = GetNetConfig(true, config, &holder);
    if (platform::FAILED(hr))
      return MapResult(hr, NetConfigFailureText(hr, holder, "Couldn't get the notify object interface."), message);
    hr = RemoveComponent(config, pDriverID, text);
    ReleaseNetConfig(config);
    return MapResult(hr, text, message);
  });
}

GC_API TLIZO_IsDriverInstalled(const char* pDriverID, bool8_t* pboIsInstalled, void* pReserved, int64_t iReserved) {
  return RunExport("GenTL::TLIZO_IsDriverInstalled", kCheckInit, [&](std::string& message) -> int32_t {
    CheckIntegerReserved(iReserved);
    CheckPointerReserved(pReserved);
    if (!pboIsInstalled) throw zo::ETLInvalidParameter("Invalid pboIsInstalled parameter(NULL)");
    CheckDriverID(pDriverID);
    NetConfig config;
    std::string holder;
    HRESULT hr = GetNetConfig(false, config, &holder);
    if (platform::FAILED(hr)) {
      message = NetConfigFailureText(hr, holder, "Couldn't get the notify object interface.");
      return GC_ERR_ERROR;
    }
    *pboIsInstalled = config.cfg->FindComponent(Wide(pDriverID).c_str(), nullptr) == platform::S_OK ? 1 : 0;
    return platform::FAILED(ReleaseNetConfig(config)) ? GC_ERR_ERROR : 0;
  });
}

GC_API TLIZO_CreateBindingList(const char* pDriverID, size_t* piNumBindings, void* pReserved, int64_t iReserved) {
  return RunExport("GenTL::TLIZO_CreateBindingList", kCheckInit, [&](std::string& message) -> int32_t {
    CheckIntegerReserved(iReserved);
    CheckPointerReserved(pReserved);
    CheckDriverID(pDriverID);
    if (!BindingList().empty())
      throw zo::ETLGeneralError("The current binding list must be deleted before calling this function again");
    NetConfig config;
    std::string holder, text;
    HRESULT hr = GetNetConfig(false, config, &holder);
    if (platform::FAILED(hr)) {
      text = NetConfigFailureText(hr, holder, "Couldn't get the notify object interface.");
    } else {
      hr = CollectBindings(config, pDriverID, BindingList(), text);
      ReleaseNetConfig(config);
    }
    if (platform::FAILED(hr)) {
      Log().writeError("%s: Failed to create binding list for %s.\n", "GenTL::TLIZO_CreateBindingList", pDriverID);
      message = text;
      return GC_ERR_ERROR;
    }
    if (piNumBindings) *piNumBindings = BindingList().size();
    return 0;
  });
}

GC_API TLIZO_DeleteBindingList(void* pReserved, int64_t iReserved) {
  return RunExport("GenTL::TLIZO_DeleteBindingList", kCheckInit, [&](std::string&) {
    CheckIntegerReserved(iReserved);
    CheckPointerReserved(pReserved);
    BindingList().clear();
    return 0;
  });
}

GC_API TLIZO_QueryBindingInfo(size_t iIndex, int32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                              size_t* piSize) {
  const char* name = "GenTL::TLIZO_QueryBindingInfo";
  return RunExport(name, kCheckInit, [&](std::string&) {
    const BindingRecord& record = RecordAt(iIndex);
    if (!piType && !piSize)
      throw zo::ETLInvalidParameter(
          "Both the data type pointer (piType) as well as the buffer size pointer (piSize) are invalid");
    const bool text = iInfoCmd == kBindingAdapterName || iInfoCmd == kBindingPathToken || iInfoCmd == kBindingInstanceGuid;
    if (piType) *piType = text ? INFO_DATATYPE_STRING : INFO_DATATYPE_BOOL8;
    if (!piSize) return 0;
    switch (iInfoCmd) {
      case kBindingAdapterName: copyStringToBuffer(record.adapterName, pBuffer, piSize); break;
      case kBindingPathToken: copyStringToBuffer(record.pathToken, pBuffer, piSize); break;
      case kBindingInstanceGuid: copyStringToBuffer(record.instanceGuid, pBuffer, piSize); break;
      case kBindingEnabled: copyBool8ToBuffer(record.enabled, pBuffer, piSize); break;
      default: Log().writeWarning("%s: Feature not implemented.\n", name); break;
    }
    return 0;
  });
}

GC_API TLIZO_ConfigureBindingPath(size_t iIndex, int32_t iInfoCmd, const void* pBuffer) {
  const char* name = "GenTL::TLIZO_ConfigureBindingPath";
  return RunExport(name, kCheckInit, [&](std::string& message) {
    BindingRecord& record = RecordAt(iIndex);
    CheckBufferPointer(pBuffer);
    if (iInfoCmd != kBindingEnabled) {
      Log().writeWarning("%s: Feature not implemented.\n", name);
      return 0;
    }
    const bool enable = *static_cast<const uint8_t*>(pBuffer) != 0;
    std::string text;
    const HRESULT hr = ConfigurePath(record, enable, text);
    return MapResult(hr, text, message);
  });
}

}  // extern "C"
