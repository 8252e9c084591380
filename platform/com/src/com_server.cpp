// In-process servers: registration in our registry store and activation by class id.
#include "platform/com_server.h"

#include <map>
#include <mutex>

#include "platform/module.h"
#include "platform/registry.h"

namespace platform {

namespace {

// Root, under HKEY_LOCAL_MACHINE, of the paths that registration writes and activation reads.
const std::string kClasses = "SOFTWARE\\Classes";

// A key of the store, closed on scope exit.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (m_key != kRegInvalidKey) RegCloseKey(m_key);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Use one create or open per Key object: a second would overwrite m_key, and the destructor
  // closes just the handle it finds there.
  bool create(const std::string& path) {
    uint32_t disposition = 0;
    return RegCreateKey(HKEY_LOCAL_MACHINE, path, kRegOptionNonVolatile, &m_key, &disposition) == kRegSuccess;
  }
  bool open(const std::string& path) { return RegOpenKey(HKEY_LOCAL_MACHINE, path, &m_key) == kRegSuccess; }
  bool setText(const std::string& name, const std::string& text) {
    // The stored size counts the terminating zero, which text() strips again on reading.
    return RegSetValue(m_key, name, kRegSz, text.c_str(), uint32_t(text.size() + 1)) == kRegSuccess;
  }
  // Asks for the size first, then reads into a buffer of that size. A missing value, a value of
  // another type and an empty one all give an empty string, so callers cannot tell them apart.
  std::string text(const std::string& name) const {
    uint32_t type = 0, size = 0;
    if (RegQueryValue(m_key, name, &type, nullptr, &size) != kRegSuccess || type != kRegSz || size == 0) return {};
    std::string value(size, '\0');
    if (RegQueryValue(m_key, name, &type, value.data(), &size) != kRegSuccess) return {};
    // The second query reports the size anew; the smaller of the two keeps the string within what
    // was allocated.
    value.resize(std::min<std::size_t>(size, value.size()));
    while (!value.empty() && value.back() == '\0') value.pop_back();
    return value;
  }

 private:
  RegKey m_key = kRegInvalidKey;
};

// Writes a key with its default text; false when the store refuses.
bool writeKey(const std::string& path, const std::string& defaultText) {
  Key key;
  return key.create(path) && key.setText("", defaultText);
}

bool deleteTree(const std::string& path) {
  const long rc = RegDeleteTree(HKEY_LOCAL_MACHINE, path);
  // A tree that is already gone counts as deleted, so unregistering twice succeeds.
  return rc == kRegSuccess || rc == kRegFileNotFound;
}

std::string versionText(uint16_t major, uint16_t minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

// Servers stay loaded once loaded: their objects may outlive any one activation.
struct LoadedServers {
  std::mutex mutex;  // guards byPath
  std::map<std::string, ModuleHandle> byPath;
};
LoadedServers& loadedServers() {
  static LoadedServers* servers = new LoadedServers;  // never destroyed: used until exit
  return *servers;
}

struct ProcessClasses {
  std::mutex mutex;  // guards byClass
  std::map<CLSID, IClassFactory*> byClass;
};
ProcessClasses& processClasses() {
  static ProcessClasses* classes = new ProcessClasses;  // never destroyed: used until exit
  return *classes;
}

}  // namespace

// No reference is taken on the factory, so the caller must keep it alive while the class can be
// requested. Registering the same class id again replaces the earlier factory.
void CoRegisterClassObject(REFCLSID clsid, IClassFactory* factory) {
  ProcessClasses& classes = processClasses();
  std::lock_guard lock(classes.mutex);
  classes.byClass[clsid] = factory;
}

// Each step runs only while ok is still true, so the first refused write stops the later ones.
// Keys written before it stay in the store; UnregisterClassServer removes them.
HRESULT RegisterClassServer(const ClassRegistration& r) {
  const std::string clsid = GuidToString(r.clsid);
  const std::string base = kClasses + "\\CLSID\\" + clsid;
  bool ok = writeKey(base, r.typeName);
  {
    Key server;
    ok = ok && server.create(base + "\\InprocServer32") && server.setText("", r.serverPath) &&
         (r.threadingModel.empty() || server.setText("ThreadingModel", r.threadingModel));
  }
  if (!r.progId.empty()) {
    ok = ok && writeKey(base + "\\ProgID", r.progId) && writeKey(kClasses + "\\" + r.progId, r.typeName) &&
         writeKey(kClasses + "\\" + r.progId + "\\CLSID", clsid);
  }
  if (r.control) {
    ok = ok && writeKey(base + "\\Control", "") && writeKey(base + "\\MiscStatus", "0") &&
         writeKey(base + "\\MiscStatus\\1", std::to_string(r.miscStatus));
  }
  // A negative value means no bitmap. Otherwise the text is the server path and the number: path
  // /a/b.so with 1 gives "/a/b.so, 1".
  if (r.toolboxBitmap >= 0)
    ok = ok && writeKey(base + "\\ToolboxBitmap32", r.serverPath + ", " + std::to_string(r.toolboxBitmap));
  if (r.typeLib != GUID_NULL) ok = ok && writeKey(base + "\\TypeLib", GuidToString(r.typeLib));
  if (!r.version.empty()) ok = ok && writeKey(base + "\\Version", r.version);
  return ok ? S_OK : E_ACCESSDENIED;
}

HRESULT UnregisterClassServer(REFCLSID clsid, const std::string& progId) {
  bool ok = deleteTree(kClasses + "\\CLSID\\" + GuidToString(clsid));
  // deleteTree stands before ok so that it runs even when the first deletion failed; the other
  // order would skip it.
  if (!progId.empty()) ok = deleteTree(kClasses + "\\" + progId) && ok;
  return ok ? S_OK : E_ACCESSDENIED;
}

std::string RegisteredServerPath(REFCLSID clsid) {
  Key key;
  if (!key.open(kClasses + "\\CLSID\\" + GuidToString(clsid) + "\\InprocServer32")) return {};
  return key.text("");
}

HRESULT RegisterTypeLib(const TypeLibRegistration& r) {
  const std::string libId = GuidToString(r.libId);
  const std::string base = kClasses + "\\TypeLib\\" + libId + "\\" + versionText(r.major, r.minor);
  std::string helpDir = r.path;
  // Keeps the directory part of the path: "/opt/kit/a.so" gives "/opt/kit", and a path without a
  // slash gives an empty text.
  helpDir = helpDir.substr(0, helpDir.find_last_of('/') == std::string::npos ? 0 : helpDir.find_last_of('/'));
  bool ok = writeKey(base, r.helpString) && writeKey(base + "\\0\\win32", r.path) && writeKey(base + "\\FLAGS", "0") &&
            writeKey(base + "\\HELPDIR", helpDir);
  for (const auto& itf : r.interfaces) {
    const std::string key = kClasses + "\\Interface\\" + GuidToString(itf.iid);
    ok = ok && writeKey(key, itf.name) && writeKey(key + "\\TypeLib", libId);
    Key typeLib;
    // writeKey set just the default text and closed its handle, so the key is opened again to add
    // the named Version value.
    ok = ok && typeLib.open(key + "\\TypeLib") && typeLib.setText("Version", versionText(r.major, r.minor));
  }
  return ok ? S_OK : E_ACCESSDENIED;
}

HRESULT UnRegisterTypeLib(const GUID& libId, uint16_t major, uint16_t minor, const std::vector<IID>& interfaces) {
  const std::string lib = kClasses + "\\TypeLib\\" + GuidToString(libId);
  bool ok = deleteTree(lib + "\\" + versionText(major, minor));
  // The library key is shared by its versions, so it goes only when no version subkey remains. The
  // handle is closed before the tree is deleted.
  uint32_t versions = 0, values = 0;
  RegKey key = kRegInvalidKey;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, lib, &key) == kRegSuccess) {
    const bool empty = RegQueryInfoKey(key, &versions, &values) == kRegSuccess && versions == 0;
    RegCloseKey(key);
    if (empty) ok = deleteTree(lib) && ok;
  }
  for (const IID& iid : interfaces) ok = deleteTree(kClasses + "\\Interface\\" + GuidToString(iid)) && ok;
  return ok ? S_OK : E_ACCESSDENIED;
}

// Looks first among the factories registered in this process, then for a server path in the
// registry store, loading that library on first use. Either way the reference returned in ppv
// belongs to the caller.
HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  {
    ProcessClasses& classes = processClasses();
    std::lock_guard lock(classes.mutex);
    auto it = classes.byClass.find(clsid);
    // QueryInterface runs with the mutex held, and the mutex is not recursive: a factory must not
    // register or request a class from within it.
    if (it != classes.byClass.end()) return it->second->QueryInterface(iid, ppv);
  }
  const std::string path = RegisteredServerPath(clsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  ModuleHandle module = nullptr;
  {
    LoadedServers& servers = loadedServers();
    // The lock is held across LoadLibrary so that two threads asking for the same path load and
    // record it once. Code that runs during the load must therefore not activate a registered
    // server itself.
    std::lock_guard lock(servers.mutex);
    auto it = servers.byPath.find(path);
    if (it == servers.byPath.end()) {
      // The registered value is a path: a bare name would search the caller's directories.
      if (path.find('/') == std::string::npos) return CO_E_DLLNOTFOUND;
      module = LoadLibrary(path);
      if (!module) return CO_E_DLLNOTFOUND;
      it = servers.byPath.emplace(path, module).first;
    }
    module = it->second;
  }
  auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(ResolveSymbol(module, "DllGetClassObject"));
  // The library stays in the map even without the entry point, so a later request finds the same
  // module and gets the same error.
  if (!getClassObject) return CO_E_ERRORINDLL;
  return getClassObject(clsid, iid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  const HRESULT hr = CoGetClassObject(clsid, context, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  const HRESULT created = factory->CreateInstance(outer, iid, ppv);
  // The factory is needed just for this one call and is released whether or not creation
  // succeeded; a created object keeps its own references.
  factory->Release();
  return created;
}

}  // namespace platform
