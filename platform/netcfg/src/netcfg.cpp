// The network configuration over the registry store and the machine's interfaces: network service
// components are service keys (HKLM\SYSTEM\CurrentControlSet\Services\<name>) written when installed
// from an INF of the INF store; adapters are the Ethernet interfaces platform/ndis makes paths for;
// a binding path joins a service to an adapter, its state the service's binding setting.
#include "platform/netcfg.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com_server.h"
#include "platform/directory.h"
#include "platform/ndis/ndis.h"
#include "platform/ndis/network_path.h"
#include "platform/registry.h"
#include "platform/setupapi.h"

namespace platform {
namespace {

const std::string kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr const char* kLockFileName = "netcfg.lock";

// Compares without regard to case, so "StreamTap6" equals "streamtap6". The size check comes first
// because std::equal reads as many characters of b as a has. The unsigned char casts matter
// because std::tolower is undefined for negative values other than EOF, which a plain char above
// 0x7F can be.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A service name from an INF stays one key below Services, and one file name beside the kernel layer.
bool ValidServiceName(const std::string& name) {
  // "." and ".." consist of permitted characters, so the character test below would let them
  // through. They need this check of their own.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  // A backslash would address a deeper registry key and a slash another directory. "stream\tap"
  // and "../tap" both fail here, while "stream-tap_6.1" passes.
  return name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.") ==
         std::string::npos;
}

GUID RandomGuid() {
  GUID guid;
  uint8_t bytes[16] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(bytes, &now, sizeof now);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Sets the two top bits of the byte that becomes Data4[0] to binary 10, the GUID variant, and
  // keeps the other six. For example 0x00 becomes 0x80 and 0xFF becomes 0xBF.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::memcpy(&guid.Data1, bytes, 4);
  std::memcpy(&guid.Data2, bytes + 4, 2);
  std::memcpy(&guid.Data3, bytes + 6, 2);
  std::memcpy(guid.Data4, bytes + 8, 8);
  return guid;
}

// An adapter's instance GUID: the same for an interface name on every run.
GUID AdapterGuid(const std::string& interfaceName) {
  // FNV-1a over a fixed prefix and the interface name, with the starting value as parameter. The
  // prefix, the multiplier and both starting values are part of each adapter's identity: changing
  // any of them gives the adapters different GUIDs.
  auto fnv = [&](uint64_t basis) {
    uint64_t hash = basis;
    for (char c : "zo-netcfg-adapter:" + interfaceName) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001B3ull;
    }
    return hash;
  };
  // One 64-bit hash fills only half a GUID, so the same text is hashed twice from different
  // starting values. The first hash supplies Data1 to Data3, the second Data4.
  const uint64_t high = fnv(0xCBF29CE484222325ull), low = fnv(0x84222325CBF29CE4ull);
  GUID guid;
  guid.Data1 = static_cast<uint32_t>(high >> 32);
  guid.Data2 = static_cast<uint16_t>(high >> 16);
  // Keeps the low 12 bits of the hash and puts the version digit 5 above them. With high =
  // 0x1122334455667788, Data1 is 0x11223344, Data2 is 0x5566 and Data3 is 0x5788.
  guid.Data3 = static_cast<uint16_t>((high & 0x0FFF) | 0x5000);
  // Shifts run from 56 down to 0, so Data4 gets the most significant byte first whatever the
  // machine's byte order.
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(low >> (56 - 8 * i));
  guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
  return guid;
}

// Asks for type and size first, then reads into a buffer of that size. A missing value, one of
// another type and a failed read all come back as an empty string, so callers cannot tell them
// from a value that is really empty.
std::string ReadString(RegKey key, const std::string& name) {
  uint32_t type = 0, size = 0;
  if (RegQueryValue(key, name, &type, nullptr, &size) != kRegSuccess || (type != kRegSz && type != kRegExpandSz))
    return {};
  std::string value(size, '\0');
  if (RegQueryValue(key, name, &type, value.data(), &size) != kRegSuccess) return {};
  // The second query may report fewer bytes than the first, so the text is cut to what was read.
  // Stored terminators are then stripped: four bytes "abc\0" give "abc".
  value.resize(std::min<size_t>(size, value.size()));
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

// The size passed includes the terminating NUL, as registry strings are stored with it. ReadString
// takes it off again.
long WriteString(RegKey key, const std::string& name, const std::string& value) {
  return RegSetValue(key, name, kRegSz, value.c_str(), static_cast<uint32_t>(value.size() + 1));
}

// ---------------------------------------------------------------------------------------------
// The configuration as one client sees it between Initialize and Uninitialize
// ---------------------------------------------------------------------------------------------
enum class Change { None, Install, Remove };

// One installed service or one interface. Edits in a session touch only this record and its change
// mark; the registry follows in NetCfgObject::Apply.
struct Component {
  std::string id;           // "streamtap6"; an adapter's is its interface name
  std::string service;      // the service key's name (services only)
  std::string displayName;
  std::string infPath;      // the stored INF it came from
  GUID instance;
  GUID classGuid;
  bool adapter = false;
  uint32_t status = CM_PROB_NONE;
  Change change = Change::None;
  // A component marked Remove keeps its slot in the vector, so every search or enumeration has to
  // ask this before it shows an entry.
  bool present() const { return change != Change::Remove; }
};

// Holds indices and not pointers, because an install appends to the component vector and may move
// its elements in memory.
struct Path {
  size_t upper = 0, lower = 0;  // component indices: the service, the adapter
  bool enabled = true;
  // Set by BindingPathObject::Enable and cleared by Apply once the setting is stored. Disabling a
  // path and enabling it again leaves the mark set, so Apply then writes the value it already had.
  bool changed = false;
  std::string token() const;
};

struct Config {
  std::mutex mutex;  // guards everything below; objects handed out may be used from any thread
  bool initialized = false;
  bool writeLocked = false;
  std::vector<Component> components;  // indices stay valid: removed ones are only marked
  std::vector<Path> paths;
  // Gives for example "streamtap6->eth0". It takes no lock itself, so the caller must hold the
  // mutex.
  std::string Token(const Path& path) const {
    return components[path.upper].id + "->" + components[path.lower].id;
  }
};

std::vector<Component> LoadServices() {
  std::vector<Component> list;
  RegKey services = kRegInvalidKey;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kServicesKey, &services) != kRegSuccess) return list;
  std::string name;
  // The index advances even when a key cannot be opened or is not a network component, so one such
  // key does not end the walk.
  for (uint32_t i = 0; RegEnumKey(services, i, &name) == kRegSuccess; ++i) {
    RegKey key = kRegInvalidKey;
    if (RegOpenKey(services, name, &key) != kRegSuccess) continue;
    Component c;
    c.id = ReadString(key, "ComponentId");
    const auto classGuid = GuidFromString(ReadString(key, "ClassGUID"));
    const auto instance = GuidFromString(ReadString(key, "NetCfgInstanceId"));
    // The Services key also holds services that are not network components. Only a key with a
    // ComponentId and the network service class is taken, and these are two of the values
    // WriteService stores.
    if (!c.id.empty() && classGuid && *classGuid == GUID_DEVCLASS_NETSERVICE) {
      c.service = name;
      c.displayName = ReadString(key, "DisplayName");
      c.infPath = ReadString(key, "InfPath");
      c.classGuid = *classGuid;
      // A missing or unreadable instance id does not hide the service; it is listed with
      // GUID_NULL.
      c.instance = instance ? *instance : GUID_NULL;
      list.push_back(c);
    }
    RegCloseKey(key);
  }
  RegCloseKey(services);
  return list;
}

std::vector<Component> LoadAdapters() {
  std::vector<Component> list;
  for (const ndis::EthernetInterface& e : ndis::ListEthernetInterfaces()) {
    Component c;
    c.id = e.name;
    c.displayName = e.name;
    c.instance = AdapterGuid(e.name);
    c.classGuid = GUID_DEVCLASS_NET;
    c.adapter = true;
    // An interface that is down is still listed and still gets binding paths. Only its reported
    // status differs.
    c.status = e.up ? CM_PROB_NONE : CM_PROB_DISABLED;
    list.push_back(c);
  }
  return list;
}

// Paths of one service to every adapter, with the service's binding settings.
void AddPaths(Config& config, size_t service) {
  for (size_t a = 0; a < config.components.size(); ++a) {
    if (!config.components[a].adapter) continue;
    Path path;
    path.upper = service;
    path.lower = a;
    path.enabled = ndis::IsBindingEnabled(config.components[service].service, config.components[a].id);
    config.paths.push_back(path);
  }
}

// ---------------------------------------------------------------------------------------------
// COM objects
// ---------------------------------------------------------------------------------------------
template <typename T> constexpr const IID& IidOf();
// Ties each interface type to its IID so that ComObject can answer QueryInterface from its
// template arguments alone. The primary template has no body, so using ComObject with an interface
// that lacks a line here fails to build.
template <> constexpr const IID& IidOf<INetCfg>() { return IID_INetCfg; }
template <> constexpr const IID& IidOf<INetCfgLock>() { return IID_INetCfgLock; }
template <> constexpr const IID& IidOf<INetCfgClass>() { return IID_INetCfgClass; }
template <> constexpr const IID& IidOf<INetCfgClassSetup>() { return IID_INetCfgClassSetup; }
template <> constexpr const IID& IidOf<INetCfgComponent>() { return IID_INetCfgComponent; }
template <> constexpr const IID& IidOf<INetCfgComponentBindings>() { return IID_INetCfgComponentBindings; }
template <> constexpr const IID& IidOf<INetCfgBindingPath>() { return IID_INetCfgBindingPath; }
template <> constexpr const IID& IidOf<INetCfgBindingInterface>() { return IID_INetCfgBindingInterface; }
template <> constexpr const IID& IidOf<IEnumNetCfgComponent>() { return IID_IEnumNetCfgComponent; }
template <> constexpr const IID& IidOf<IEnumNetCfgBindingPath>() { return IID_IEnumNetCfgBindingPath; }
template <> constexpr const IID& IidOf<IEnumNetCfgBindingInterface>() { return IID_IEnumNetCfgBindingInterface; }

// IUnknown for objects with one or more interfaces; deleted on the last release. Thread-safe count.
template <typename First, typename... Rest>
class ComObject : public First, public Rest... {
 public:
  virtual ~ComObject() = default;
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered through First every time. An object with several interfaces contains
    // several IUnknown bases, and COM compares object identity by this pointer, so it must not
    // depend on the interface the caller asked through.
    if (iid == IID_IUnknown || iid == IidOf<First>()) {
      *ppv = static_cast<First*>(this);
    } else {
      (void)((iid == IidOf<Rest>() ? (*ppv = static_cast<Rest*>(this), true) : false) || ...);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++m_references; }
  uint32_t Release() override {
    // The count is kept in a local because the object, and m_references with it, may be gone after
    // the delete. The virtual destructor makes the delete reach the derived class.
    const uint32_t left = --m_references;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at one: whoever creates the object owns that reference and must release it or hand it
  // on.
  std::atomic<uint32_t> m_references{1};
};

// An enumeration over a snapshot of elements.
template <typename Enum, typename Element>
class Enumeration final : public ComObject<Enum> {
 public:
  // Takes over the reference each element already carries and adds none. The destructor gives them
  // back.
  explicit Enumeration(std::vector<Element*> elements) : m_elements(std::move(elements)) {}
  ~Enumeration() override {
    for (Element* e : m_elements) e->Release();
  }
  // Copies up to count elements, each with a reference the caller must release. With five
  // elements, Next(3) returns three and S_OK; a second Next(3) returns two, sets fetched to 2 and
  // returns S_FALSE.
  HRESULT Next(uint32_t count, Element** out, uint32_t* fetched) override {
    if (!out) return E_POINTER;
    uint32_t n = 0;
    for (; n < count && m_next < m_elements.size(); ++n, ++m_next) {
      out[n] = m_elements[m_next];
      out[n]->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t count) override {
    m_next = std::min(m_elements.size(), m_next + count);
    return m_next < m_elements.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_next = 0;
    return S_OK;
  }

 private:
  std::vector<Element*> m_elements;  // one reference each
  size_t m_next = 0;
};

class ComponentObject;
INetCfgComponent* MakeComponent(std::shared_ptr<Config> config, size_t index);

// A handle made of the shared Config and an index, with no copy of the component's data. Several
// handles may stand for one component, so pointers are no test for equality, and each handle keeps
// its Config alive.
class ComponentObject final : public ComObject<INetCfgComponent, INetCfgComponentBindings> {
 public:
  ComponentObject(std::shared_ptr<Config> config, size_t index) : m_config(std::move(config)), m_index(index) {}

  HRESULT GetDisplayName(LPWSTR* name) override {
    return Text([](const Component& c) { return c.displayName; }, name);
  }
  HRESULT GetId(LPWSTR* id) override {
    return Text([](const Component& c) { return c.id; }, id);
  }
  HRESULT GetBindName(LPWSTR* name) override {
    // The name used for binding: the service key's name for a service, the interface name for an
    // adapter.
    return Text([](const Component& c) { return c.adapter ? c.id : c.service; }, name);
  }
  HRESULT GetInstanceGuid(GUID* guid) override {
    return Read([&](const Component& c) { *guid = c.instance; }, guid);
  }
  HRESULT GetClassGuid(GUID* guid) override {
    return Read([&](const Component& c) { *guid = c.classGuid; }, guid);
  }
  HRESULT GetDeviceStatus(uint32_t* status) override {
    return Read([&](const Component& c) { *status = c.status; }, status);
  }
  HRESULT EnumBindingPaths(uint32_t flags, IEnumNetCfgBindingPath** paths) override;

  // Index and config are set in the constructor and not changed afterwards, so
  // ClassObject::DeInstall can compare the config before it takes the mutex.
  size_t index() const { return m_index; }
  const std::shared_ptr<Config>& config() const { return m_config; }

 private:
  template <typename Get>
  HRESULT Text(Get get, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(m_config->mutex);
    // This test must come before the indexing below. Uninitialize empties the vectors under the
    // same mutex, and a handle that outlives the session would otherwise index into an empty one.
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    *out = CoTaskMemDuplicate(Utf8ToUtf16(get(m_config->components[m_index])));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  template <typename Get>
  HRESULT Read(Get get, const void* out) {
    // The parameter serves only for the null check. The getter has captured the real pointer and
    // writes through it, which is why this check has to come first.
    if (!out) return E_POINTER;
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    get(m_config->components[m_index]);
    return S_OK;
  }

  std::shared_ptr<Config> m_config;
  size_t m_index;
};

INetCfgComponent* MakeComponent(std::shared_ptr<Config> config, size_t index) {
  return new ComponentObject(std::move(config), index);
}

class BindingInterfaceObject final : public ComObject<INetCfgBindingInterface> {
 public:
  BindingInterfaceObject(std::shared_ptr<Config> config, size_t path) : m_config(std::move(config)), m_path(path) {}
  HRESULT GetName(LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = CoTaskMemDuplicate(u"ethernet");
    return S_OK;
  }
  // The upper end of the interface is the service and the lower end the adapter. Each call returns
  // a new component object with one reference for the caller.
  HRESULT GetUpperComponent(INetCfgComponent** component) override { return End(component, true); }
  HRESULT GetLowerComponent(INetCfgComponent** component) override { return End(component, false); }

 private:
  HRESULT End(INetCfgComponent** component, bool upper) {
    if (!component) return E_POINTER;
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    const Path& path = m_config->paths[m_path];
    *component = MakeComponent(m_config, upper ? path.upper : path.lower);
    return S_OK;
  }
  std::shared_ptr<Config> m_config;
  size_t m_path;
};

class BindingPathObject final : public ComObject<INetCfgBindingPath> {
 public:
  BindingPathObject(std::shared_ptr<Config> config, size_t path) : m_config(std::move(config)), m_path(path) {}
  HRESULT IsEnabled() override {
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    return m_config->paths[m_path].enabled ? S_OK : S_FALSE;
  }
  // Changes only the session's record, and only under the write lock. Nothing reaches the registry
  // or a running driver before Apply.
  HRESULT Enable(int enable) override {
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    if (!m_config->writeLocked) return NETCFG_E_NO_WRITE_LOCK;
    Path& path = m_config->paths[m_path];
    // Any nonzero argument counts as enable, so 1 and -1 do the same. A call that asks for the
    // present state leaves the path unmarked, and Apply then has nothing to write for it.
    if (path.enabled != (enable != 0)) {
      path.enabled = enable != 0;
      path.changed = true;
    }
    return S_OK;
  }
  HRESULT GetPathToken(LPWSTR* token) override {
    if (!token) return E_POINTER;
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    *token = CoTaskMemDuplicate(Utf8ToUtf16(m_config->Token(m_config->paths[m_path])));
    return S_OK;
  }
  // The owner of a path is its upper component, the service.
  HRESULT GetOwner(INetCfgComponent** component) override {
    if (!component) return E_POINTER;
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    *component = MakeComponent(m_config, m_config->paths[m_path].upper);
    return S_OK;
  }
  HRESULT GetDepth(uint32_t* depth) override {
    if (!depth) return E_POINTER;
    *depth = 1;
    return S_OK;
  }
  // A path joins a service directly to an adapter, so the enumeration holds exactly one interface,
  // in line with the depth of 1 reported above.
  HRESULT EnumBindingInterfaces(IEnumNetCfgBindingInterface** interfaces) override {
    if (!interfaces) return E_POINTER;
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    std::vector<INetCfgBindingInterface*> list{new BindingInterfaceObject(m_config, m_path)};
    *interfaces = new Enumeration<IEnumNetCfgBindingInterface, INetCfgBindingInterface>(std::move(list));
    return S_OK;
  }

 private:
  std::shared_ptr<Config> m_config;
  size_t m_path;
};

// Defined here because it creates BindingPathObject, which must be a complete type by then. Paths
// with a removed end are left out, although they stay in the vector to keep the indices valid.
HRESULT ComponentObject::EnumBindingPaths(uint32_t flags, IEnumNetCfgBindingPath** paths) {
  if (!paths) return E_POINTER;
  *paths = nullptr;
  std::lock_guard lock(m_config->mutex);
  if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
  std::vector<INetCfgBindingPath*> list;
  for (size_t i = 0; i < m_config->paths.size(); ++i) {
    const Path& path = m_config->paths[i];
    if (!m_config->components[path.upper].present() || !m_config->components[path.lower].present()) continue;
    // The flags say which side of this component to look at. A service is the upper end of its
    // paths and finds them with EBP_BELOW; an adapter is the lower end and finds them with
    // EBP_ABOVE. With neither flag the enumeration is empty.
    if (((flags & EBP_BELOW) && path.upper == m_index) || ((flags & EBP_ABOVE) && path.lower == m_index))
      list.push_back(new BindingPathObject(m_config, i));
  }
  *paths = new Enumeration<IEnumNetCfgBindingPath, INetCfgBindingPath>(std::move(list));
  return S_OK;
}

// Components of a class (or of every class), present ones only. Called with the mutex held.
IEnumNetCfgComponent* EnumerateComponents(const std::shared_ptr<Config>& config, const GUID* classGuid) {
  std::vector<INetCfgComponent*> list;
  for (size_t i = 0; i < config->components.size(); ++i) {
    const Component& c = config->components[i];
    if (c.present() && (!classGuid || c.classGuid == *classGuid)) list.push_back(MakeComponent(config, i));
  }
  return new Enumeration<IEnumNetCfgComponent, INetCfgComponent>(std::move(list));
}

// A null classGuid searches every class. The component pointer is optional, so a caller may merely
// ask whether the id is there: S_OK if it is, S_FALSE if not.
HRESULT FindIn(const std::shared_ptr<Config>& config, const GUID* classGuid, LPCWSTR id,
               INetCfgComponent** component) {
  if (!id) return E_POINTER;
  if (component) *component = nullptr;
  std::lock_guard lock(config->mutex);
  if (!config->initialized) return NETCFG_E_NOT_INITIALIZED;
  const std::string wanted = Utf16ToUtf8(id);
  for (size_t i = 0; i < config->components.size(); ++i) {
    const Component& c = config->components[i];
    if (c.present() && SameText(c.id, wanted) && (!classGuid || c.classGuid == *classGuid)) {
      if (component) *component = MakeComponent(config, i);
      return S_OK;
    }
  }
  return S_FALSE;
}

// The component of the INF store that has this id: its service, display name and INF.
struct InfComponent {
  std::string id, service, displayName, infPath;
  GUID classGuid;
};

// Follows the INF from the Manufacturer section to each models section it names, and there looks
// for the id. In a line such as "Desc = Tap.Install, streamtap6", field 0 is the description,
// field 1 the install section and field 2 the component id.
bool ReadInfComponent(const std::string& infPath, const std::string& id, InfComponent* out) {
  HINF inf = SetupOpenInfFile(infPath.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  if (!inf) return false;
  std::string text;
  INFCONTEXT at;
  bool found = false;
  GUID classGuid = GUID_NULL;
  // An INF without a readable class GUID keeps GUID_NULL. It can still be found by id, but
  // ClassObject::Install then refuses it because the class does not match.
  if (SetupFindFirstLine(inf, "Version", "ClassGUID", &at) && SetupGetStringField(&at, 1, &text))
    classGuid = GuidFromString(text).value_or(GUID_NULL);
  INFCONTEXT maker;
  for (bool more = SetupFindFirstLine(inf, "Manufacturer", nullptr, &maker); more && !found;
       more = SetupFindNextLine(&maker, &maker)) {
    std::string models;
    if (!SetupGetStringField(&maker, 1, &models)) continue;
    INFCONTEXT model;
    for (bool line = SetupFindFirstLine(inf, models.c_str(), nullptr, &model); line && !found;
         line = SetupFindNextLine(&model, &model)) {
      std::string componentId, install, description;
      if (!SetupGetStringField(&model, 2, &componentId) || !SameText(componentId, id)) continue;
      SetupGetStringField(&model, 1, &install);
      SetupGetStringField(&model, 0, &description);
      // The service is named after the component unless the install section's ".Services" section
      // has an AddService line. For "Tap.Install" the section looked up is "Tap.Install.Services".
      std::string service = componentId;
      INFCONTEXT add;
      if (SetupFindFirstLine(inf, (install + ".Services").c_str(), "AddService", &add))
        SetupGetStringField(&add, 1, &service);
      *out = {componentId, service, description, infPath, classGuid};
      found = true;
    }
  }
  SetupCloseInfFile(inf);
  return found;
}

bool FindInStore(const std::string& id, InfComponent* out) {
  const std::string store = InfStoreDirectory();
  DIR* dir = store.empty() ? nullptr : opendir(store.c_str());
  if (!dir) return false;
  // The INF copied last comes first: a newer package of a component wins over the one before.
  std::vector<std::pair<struct timespec, std::string>> files;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st {};
    // The length test leaves out a file named just ".inf". A file that cannot be examined is
    // passed over and does not end the search.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".inf") == 0 && stat((store + "/" + name).c_str(), &st) == 0)
      files.emplace_back(st.st_mtim, name);
  }
  closedir(dir);
  // Seconds are compared first, then nanoseconds. Files with equal times are ordered by name, so
  // the choice does not depend on the order readdir returns them in.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec > b.first.tv_sec;
    if (a.first.tv_nsec != b.first.tv_nsec) return a.first.tv_nsec > b.first.tv_nsec;
    return a.second < b.second;
  });
  for (const auto& file : files)
    if (ReadInfComponent(store + "/" + file.second, id, out)) return true;
  return false;
}

class NetCfgObject;

// The view of one class over a session's Config. It holds that Config and not the NetCfgObject, so
// after Uninitialize its methods fail even if the NetCfgObject is initialized again.
class ClassObject final : public ComObject<INetCfgClass, INetCfgClassSetup> {
 public:
  ClassObject(std::shared_ptr<Config> config, const GUID& classGuid) : m_config(std::move(config)), m_class(classGuid) {}
  HRESULT FindComponent(LPCWSTR id, INetCfgComponent** component) override {
    return FindIn(m_config, &m_class, id, component);
  }
  HRESULT EnumComponents(IEnumNetCfgComponent** components) override {
    if (!components) return E_POINTER;
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    *components = EnumerateComponents(m_config, &m_class);
    return S_OK;
  }
  HRESULT Install(LPCWSTR id, OBO_TOKEN* token, uint32_t, uint32_t, LPCWSTR, LPCWSTR,
                  INetCfgComponent** component) override {
    if (component) *component = nullptr;
    if (!id || !token) return E_POINTER;
    InfComponent found;
    // The store is searched before the mutex is taken, so other threads do not wait for the file
    // reads. The outcome is not reported until the session and write lock checks have passed.
    const bool inStore = FindInStore(Utf16ToUtf8(id), &found);
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    if (!m_config->writeLocked) return NETCFG_E_NO_WRITE_LOCK;
    if (!inStore || found.classGuid != m_class) return static_cast<HRESULT>(ERROR_NO_DRIVER_SELECTED);
    if (!ValidServiceName(found.service)) return E_INVALIDARG;
    for (size_t i = 0; i < m_config->components.size(); ++i) {
      Component& c = m_config->components[i];
      // A match on either name counts, because two components with one service name would write to
      // the same key. A component marked Remove does not count, so a service can be removed and
      // installed again in one session.
      if (!c.adapter && (SameText(c.id, found.id) || SameText(c.service, found.service)) && c.present()) {
        if (component) *component = MakeComponent(m_config, i);  // installed already: as it is
        return S_OK;
      }
    }
    Component c;
    c.id = found.id;
    c.service = found.service;
    c.displayName = found.displayName;
    c.infPath = found.infPath;
    c.classGuid = m_class;
    // A service gets a new instance GUID for each installation. Apply stores it as
    // NetCfgInstanceId, and later sessions read it back from there.
    c.instance = RandomGuid();
    c.change = Change::Install;
    // Appending keeps the existing indices valid. It also puts a reinstalled service after its
    // entry marked Remove, so Apply, which goes through the vector in order, deletes the old key
    // before it writes the new one.
    m_config->components.push_back(c);
    const size_t index = m_config->components.size() - 1;
    AddPaths(*m_config, index);
    if (component) *component = MakeComponent(m_config, index);
    return S_OK;
  }
  HRESULT DeInstall(INetCfgComponent* component, OBO_TOKEN* token, LPWSTR* refs) override {
    if (refs) *refs = nullptr;
    if (!component || !token) return E_POINTER;
    // The cast rejects component objects of another implementation. The config comparison rejects
    // those of another session, whose index would point to an unrelated entry in this vector.
    auto* object = dynamic_cast<ComponentObject*>(component);
    if (!object || object->config() != m_config) return E_INVALIDARG;
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    if (!m_config->writeLocked) return NETCFG_E_NO_WRITE_LOCK;
    Component& c = m_config->components[object->index()];
    if (c.adapter || c.classGuid != m_class || !c.present()) return E_INVALIDARG;
    c.change = Change::Remove;  // one installed in this session is simply not written
    return S_OK;
  }

 private:
  std::shared_ptr<Config> m_config;
  GUID m_class;
};

// ---------------------------------------------------------------------------------------------
// The write lock: a file beside the registry store, flock'ed, holding its holder's description
// ---------------------------------------------------------------------------------------------
class WriteLock {
 public:
  ~WriteLock() { Release(); }
  HRESULT Acquire(uint32_t timeoutMs, const std::string& description, std::string* holder) {
    // Acquiring again while the lock is held succeeds at once and keeps the first description.
    if (m_fd >= 0) return S_OK;
    const std::string root = RegistryRoot();
    if (root.empty()) return E_ACCESSDENIED;
    const std::string system = root + "/system";
    if (!CreateDirectories(system) || access(system.c_str(), W_OK) != 0) return E_ACCESSDENIED;
    // The file is left in place on release. If it were unlinked, a waiter with the old file open
    // and a newcomer creating another could both hold a lock. O_CLOEXEC keeps a program started by
    // exec from holding the lock on.
    const int fd = open((root + "/" + kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return E_ACCESSDENIED;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Tries first and checks the deadline afterwards, so a timeout of 0 still makes one attempt.
    // With 50 ms the attempts fall at about 0, 20, 40 and 60 ms, and the last one gives up with
    // S_FALSE.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        close(fd);
        return E_ACCESSDENIED;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        if (holder) *holder = ReadHolder(fd);
        close(fd);
        return S_FALSE;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The old text is cut off first, or the tail of a longer description would remain behind a
    // shorter one. An empty description is accepted, as writing zero bytes is no error. On failure
    // the close also drops the lock just taken.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, description.data(), description.size(), 0) < 0) {
      close(fd);
      return E_ACCESSDENIED;
    }
    m_fd = fd;
    return S_OK;
  }
  void Release() {
    if (m_fd < 0) return;
    if (ftruncate(m_fd, 0) != 0) {
      // the description stays until the next holder writes its own
    }
    close(m_fd);  // closing drops the flock
    m_fd = -1;
  }
  bool held() const { return m_fd >= 0; }
  // Returns at most the first 1024 bytes. pread takes an explicit offset, so the descriptor's file
  // position plays no part.
  static std::string ReadHolder(int fd) {
    char text[1024];
    const ssize_t n = pread(fd, text, sizeof text, 0);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
  }
  // The holder's description when another client holds it; empty when free.
  static std::string Holder() {
    const int fd = open((RegistryRoot() + "/" + kLockFileName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    std::string holder;
    // Probes with a shared lock, which fails against a holder's exclusive one. Two probes at the
    // same moment can both succeed, so neither takes the other for a holder. The close below drops
    // the probe's lock at once.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) holder = ReadHolder(fd);
    close(fd);
    return holder;
  }

 private:
  int m_fd = -1;
};

// The order of calls is AcquireWriteLock, Initialize, changes, Apply, Uninitialize,
// ReleaseWriteLock. The lock methods refuse while a session is initialized, so the right to write
// cannot change in the middle of one. Without the lock a session can still be read.
class NetCfgObject final : public ComObject<INetCfg, INetCfgLock> {
 public:
  NetCfgObject() : m_config(std::make_shared<Config>()) {}
  ~NetCfgObject() override {
    Uninitialize();
    m_lock.Release();
  }

  HRESULT AcquireWriteLock(uint32_t timeoutMs, LPCWSTR description, LPWSTR* holder) override {
    if (holder) *holder = nullptr;
    std::lock_guard lock(m_config->mutex);
    if (m_config->initialized) return NETCFG_E_ALREADY_INITIALIZED;
    std::string other;
    const HRESULT hr = m_lock.Acquire(timeoutMs, description ? Utf16ToUtf8(description) : std::string(), &other);
    if (hr == S_FALSE && holder) *holder = CoTaskMemDuplicate(Utf8ToUtf16(other));
    m_config->writeLocked = m_lock.held();
    return hr;
  }
  HRESULT ReleaseWriteLock() override {
    std::lock_guard lock(m_config->mutex);
    if (m_config->initialized) return NETCFG_E_ALREADY_INITIALIZED;
    m_lock.Release();
    m_config->writeLocked = false;
    return S_OK;
  }
  HRESULT IsWriteLocked(LPWSTR* holder) override {
    if (holder) *holder = nullptr;
    // The probe is skipped when this object holds the lock. An flock belongs to the open file, so
    // a second open here would conflict with our own lock and report our description as another
    // holder's.
    const std::string other = m_lock.held() ? std::string() : WriteLock::Holder();
    if (!m_lock.held() && other.empty()) return S_FALSE;
    if (holder) *holder = CoTaskMemDuplicate(Utf8ToUtf16(other));
    return S_OK;
  }

  HRESULT Initialize(void*) override {
    std::vector<Component> services = LoadServices();
    std::vector<Component> adapters = LoadAdapters();
    std::lock_guard lock(m_config->mutex);
    if (m_config->initialized) return NETCFG_E_ALREADY_INITIALIZED;
    m_config->components = std::move(adapters);
    // Adapters come first, then services. Two adapters and three services take the indices 0 to 1
    // and 2 to 4 and give six paths. The set of adapters stays as it is now until the next
    // Initialize.
    m_config->components.insert(m_config->components.end(), services.begin(), services.end());
    m_config->paths.clear();
    for (size_t i = 0; i < m_config->components.size(); ++i)
      if (!m_config->components[i].adapter) AddPaths(*m_config, i);
    m_config->initialized = true;
    return S_OK;
  }
  HRESULT Uninitialize() override {
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    // Objects still held by callers see NETCFG_E_NOT_INITIALIZED from now on.
    auto fresh = std::make_shared<Config>();
    // The file lock outlives the session, so the mark moves to the new Config. A client can
    // initialize again without acquiring the lock a second time.
    fresh->writeLocked = m_config->writeLocked;
    m_config->initialized = false;
    m_config->paths.clear();
    m_config->components.clear();
    // Must come before m_config is replaced. The guard above still has to unlock the old Config's
    // mutex, and m_retired keeps that Config alive even when no handed-out object refers to it.
    m_retired = m_config;
    m_config = fresh;
    return S_OK;
  }
  HRESULT Apply() override;
  HRESULT Cancel() override {
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    return S_OK;
  }
  HRESULT EnumComponents(const GUID* classGuid, IEnumNetCfgComponent** components) override {
    if (!components) return E_POINTER;
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    *components = EnumerateComponents(m_config, classGuid);
    return S_OK;
  }
  HRESULT FindComponent(LPCWSTR id, INetCfgComponent** component) override {
    return FindIn(m_config, nullptr, id, component);
  }
  HRESULT QueryNetCfgClass(const GUID* classGuid, REFIID iid, void** object) override {
    if (!object || !classGuid) return E_POINTER;
    *object = nullptr;
    {
      std::lock_guard lock(m_config->mutex);
      if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    }
    if (*classGuid != GUID_DEVCLASS_NETSERVICE && *classGuid != GUID_DEVCLASS_NET) return E_INVALIDARG;
    auto* created = new ClassObject(m_config, *classGuid);
    // The object starts with one reference and a successful query adds the caller's. The Release
    // below drops the first, leaving one for the caller, or deletes the object when the interface
    // is not supported.
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
  }

 private:
  std::shared_ptr<Config> m_config;
  std::shared_ptr<Config> m_retired;  // the last session's, kept for objects still held
  WriteLock m_lock;
};

// Once one write fails the remaining values are skipped, the key is still closed and the first
// error is returned. Apply then leaves the component marked Install, so another Apply writes the
// whole set again.
long WriteService(const Component& c) {
  RegKey key = kRegInvalidKey;
  long rc = RegCreateKey(HKEY_LOCAL_MACHINE, kServicesKey + "\\" + c.service, kRegOptionNonVolatile, &key, nullptr);
  if (rc != kRegSuccess) return rc;
  const uint32_t kernelDriver = 1;
  for (const auto& [name, value] :
       {std::pair<const char*, std::string>{"ComponentId", c.id}, {"DisplayName", c.displayName},
        {"ClassGUID", GuidToString(c.classGuid)}, {"NetCfgInstanceId", GuidToString(c.instance)},
        {"InfPath", c.infPath}})
    if (rc == kRegSuccess) rc = WriteString(key, name, value);
  if (rc == kRegSuccess) rc = RegSetValue(key, "Type", kRegDword, &kernelDriver, sizeof kernelDriver);
  RegCloseKey(key);
  return rc;
}

HRESULT NetCfgObject::Apply() {
  std::vector<std::string> rebound;
  {
    std::lock_guard lock(m_config->mutex);
    if (!m_config->initialized) return NETCFG_E_NOT_INITIALIZED;
    if (!m_config->writeLocked) return NETCFG_E_NO_WRITE_LOCK;
    // Components are handled before paths, so a newly installed service has its key before its
    // binding settings are written.
    for (Component& c : m_config->components) {
      long rc = kRegSuccess;
      if (c.change == Change::Install) rc = WriteService(c);
      if (c.change == Change::Remove) {
        rc = RegDeleteTree(HKEY_LOCAL_MACHINE, kServicesKey + "\\" + c.service);
        // A key that does not exist counts as removed. That is the normal case for a service
        // installed and removed again before any Apply.
        if (rc == kRegFileNotFound) rc = kRegSuccess;
      }
      if (rc != kRegSuccess) return HRESULT_FROM_WIN32(static_cast<uint32_t>(rc));
      // Without this a later Apply in the same session would write the service again.
      if (c.change == Change::Install) c.change = Change::None;
    }
    for (Path& path : m_config->paths) {
      if (!path.changed) continue;
      const Component& service = m_config->components[path.upper];
      // Binding changes made to a service that was then removed are not stored.
      if (!service.present()) continue;
      const long rc = ndis::SetBindingEnabled(service.service, m_config->components[path.lower].id, path.enabled);
      if (rc != kRegSuccess) return HRESULT_FROM_WIN32(static_cast<uint32_t>(rc));
      path.changed = false;
      // A service with changes on several adapters is listed once, so its driver is told once. The
      // names are copied out so that the calls below run after the mutex is released.
      if (std::find(rebound.begin(), rebound.end(), service.service) == rebound.end())
        rebound.push_back(service.service);
    }
  }
  // A running driver follows its new bindings at once, as after the system's binding engine.
  for (const std::string& service : rebound) ndis::ApplyBindingSettings(service);
  return S_OK;
}

class NetCfgFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  // The factory is a static object that is never deleted, so the count is constant and
  // QueryInterface adds no reference.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new NetCfgObject;
    const HRESULT hr = object->QueryInterface(iid, ppv);
    object->Release();
    return hr;
  }
  HRESULT LockServer(int) override { return S_OK; }
};

}  // namespace

void RegisterNetCfgClass() {
  static NetCfgFactory factory;  // lives for the process, as the system's class does
  static std::once_flag once;
  // May be called repeatedly and from several threads; the class is registered once.
  std::call_once(once, [] { CoRegisterClassObject(CLSID_CNetCfg, &factory); });
}

}  // namespace platform
