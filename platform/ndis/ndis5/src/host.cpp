// The NDIS 5 host: wrapper, layered miniport and protocol registration, bindings to the lower
// adapters, configuration, miniport instances and the control device.
#include "platform/ndis5/host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host_state.h"

namespace platform::ndis::ndis5 {

namespace k = platform::kernel;
using host::Host;
using host::Instance;
using host::Lower;
using host::Open;
using host::TheHost;

namespace host {

// The local static is built on the first call, and C++ makes that initialization thread-safe, so
// whichever entry point runs first can create the host.
Host& TheHost() {
  static Host* instance = new Host;  // never destroyed: modules may unload at process exit
  return *instance;
}

// Turns a raw handle into a counted reference by comparing addresses. The handle is not
// dereferenced, so one that was already closed gives null, and the returned reference keeps the
// Open alive once the lock is gone.
std::shared_ptr<Open> FindOpen(NDIS_HANDLE bindingHandle) {
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  for (auto& o : h.opens)
    if (o.get() == bindingHandle) return o;
  return nullptr;
}

// Counts a caller in unless closing has begun. Each true result needs exactly one Leave, a false
// result none. The test and the increment share the mutex under which NdisCloseAdapter sets
// closing, so nobody gets in after its wait has seen zero.
bool Open::Enter() {
  std::lock_guard lock(mutex);
  if (closing) return false;
  ++active;
  return true;
}

void Open::Leave() {
  std::lock_guard lock(mutex);
  // With two callers inside, the first Leave goes from 2 to 1 and wakes nobody, the second reaches
  // 0 and notifies. It wakes all waiters because two closes of the same Open can be waiting
  // together.
  if (--active == 0) idle.notify_all();
}

namespace {

// Lives on the stack of BindLower or UnbindLower and travels through the driver as the bind or
// unbind context. When the handler returns pending, that frame has to stay until done is
// signalled.
struct BindRequest {
  NDIS_EVENT done;
  NDIS_STATUS status = NDIS_STATUS_PENDING;
};

void DriverUnloadTrampoline(DRIVER_OBJECT* driver) {
  PDRIVER_UNLOAD_HANDLER handler = nullptr;
  {
    // The handler is only looked up under the lock and called after it is released, since an
    // unload handler can call the deregistration functions below, which take the same mutex.
    Host& h = TheHost();
    std::lock_guard lock(h.mutex);
    for (auto& w : h.wrappers)
      if (w->driver == driver) handler = w->unload;
  }
  if (handler) handler(driver);
}

}  // namespace

// Offers a lower adapter to the protocol. The driver's handler is expected to call NdisOpenAdapter
// with the name it receives, and that call fills in lower->open. A lower that already has an open
// is skipped, so offering a path again starts no second bind.
void BindLower(Protocol* protocol, const std::shared_ptr<Lower>& lower) {
  {
    std::lock_guard lock(lower->mutex);
    if (lower->open) return;
  }
  BindRequest request;
  NdisInitializeEvent(&request.done);
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  // The address of config.path itself is passed, not a copy of the string:
  // NdisOpenProtocolConfiguration casts this pointer back to the ConfigSection to find the lower.
  // No lock is held here because NdisOpenAdapter takes both the host's and the lower's.
  protocol->chars.BindAdapterHandler(&status, &request, &lower->nameString, &lower->config.path, nullptr);
  // Pending means the driver will finish through NdisCompleteBindAdapter. A wait time of 0 means
  // no time limit, so request stays valid until then.
  if (status == NDIS_STATUS_PENDING) NdisWaitEvent(&request.done, 0);
}

void UnbindLower(const std::shared_ptr<Lower>& lower) {
  std::shared_ptr<Open> open;
  {
    std::lock_guard lock(lower->mutex);
    // The copied reference keeps the Open, and with it the handle's address, alive through the
    // unbind even if the driver closes the adapter inside its handler.
    open = lower->open;
  }
  if (!open) return;
  BindRequest request;
  NdisInitializeEvent(&request.done);
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  open->protocol->chars.UnbindAdapterHandler(&status, open->context, &request);
  if (status == NDIS_STATUS_PENDING) NdisWaitEvent(&request.done, 0);
  // A driver that kept its binding loses it now: nothing more reaches it.
  NDIS_STATUS closeStatus;
  // If the handler closed the adapter itself, FindOpen no longer lists this address and the call
  // returns at once. Because open is still held, the address cannot belong to a newer Open.
  NdisCloseAdapter(&closeStatus, open.get());
}

}  // namespace host

namespace {

// A null string or one without a buffer becomes empty, which callers treat as a missing name.
std::u16string ToU16(const NDIS_STRING* s) { return s && s->Buffer ? k::ToU16(*s) : std::u16string(); }

// The virtual miniport's instance name above a path: "\DEVICE\<protocol>_<interface>".
std::u16string DefaultInstanceName(const std::u16string& protocol, const std::string& pathName) {
  // Protocol "PASSTHRU" over path "eth0" gives "\DEVICE\PASSTHRU_eth0". The path name is widened
  // byte by byte, which suits ASCII names.
  return u"\\DEVICE\\" + protocol + u"_" + std::u16string(pathName.begin(), pathName.end());
}

// Makes s a view of storage without copying, so storage must outlive s and stay unmodified.
// Lengths count bytes without a terminator: "eth0" gives 8. They are 16 bits wide, so storage may
// hold at most 32767 characters.
void SetString(NDIS_STRING& s, std::u16string& storage) {
  s.Buffer = storage.data();
  s.Length = static_cast<uint16_t>(storage.size() * 2);
  s.MaximumLength = s.Length;
}

// Matches the device name, the one BindLower hands to the driver and NdisOpenAdapter gets back.
// The comparison is exact, including case.
std::shared_ptr<Lower> FindLower(const std::u16string& name) {
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  for (auto& l : h.lowers)
    if (l->name == name) return l;
  return nullptr;
}

std::shared_ptr<Lower> FindLowerByPath(const std::string& pathName) {
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  for (auto& l : h.lowers)
    if (l->pathName == pathName) return l;
  return nullptr;
}

// The first protocol whose bindings have started receives all paths; others are not considered.
// The pointer is owned by h.protocols and is valid only until NdisDeregisterProtocol removes the
// entry.
host::Protocol* BindingProtocol() {
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  for (auto& p : h.protocols)
    if (p->bindingsStarted) return p.get();
  return nullptr;
}

std::string Utf8(const std::u16string& s) {
  std::string out;
  // Each code unit from 0x80 up becomes one '?', so a surrogate pair gives two. Only ASCII names
  // pass through unchanged.
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Builds the record for one path without listing it; OfferPath does that. It is filled in place on
// the heap because nameString and config.path point into its own strings, which must not be
// reassigned afterwards.
std::shared_ptr<Lower> MakeLower(const std::shared_ptr<NetworkPath>& path, const std::u16string& protocol) {
  auto lower = std::make_shared<Lower>();
  lower->self = lower;
  lower->path = path;
  lower->pathName = path->name();
  lower->name = Utf16(path->deviceName());
  SetString(lower->nameString, lower->name);
  lower->configPath =
      u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + protocol + u"\\Parameters\\Adapters\\" + lower->name;
  SetString(lower->config.path, lower->configPath);
  // This back pointer is how a configuration handle opened from the section finds its adapter.
  lower->config.lower = lower.get();
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  // Options are copied once, here. A later SetLowerAdapterOptions reaches this path only after
  // WithdrawPath has dropped the record and a new one is made.
  if (auto it = h.options.find(lower->pathName); it != h.options.end()) lower->options = it->second;
  // There are three cases: upperBindingsMissing leaves instanceName empty, which makes
  // NdisReadConfiguration fail; a given upperBindings is used as it stands; an empty one falls
  // back to the default name.
  if (!lower->options.upperBindingsMissing)
    lower->instanceName = lower->options.upperBindings.empty() ? DefaultInstanceName(protocol, lower->pathName)
                                                               : lower->options.upperBindings;
  return lower;
}

// A path arrived (or is offered again): bind the binding protocol to it when its settings allow.
void OfferPath(const std::shared_ptr<NetworkPath>& path) {
  host::Protocol* protocol = BindingProtocol();
  if (!protocol || !IsBindingEnabled(Utf8(protocol->name), path->name())) return;
  std::shared_ptr<Lower> lower = FindLowerByPath(path->name());
  // A record can exist without an open, for instance after a failed bind. It is reused then, with
  // its name and options.
  if (!lower) {
    lower = MakeLower(path, protocol->name);
    Host& h = TheHost();
    std::lock_guard lock(h.mutex);
    // The record must be listed before BindLower runs, because NdisOpenAdapter, called from the
    // bind handler, looks it up in h.lowers.
    h.lowers.push_back(lower);
  }
  host::BindLower(protocol, lower);
}

void WithdrawPath(const std::shared_ptr<NetworkPath>& path) {
  std::shared_ptr<Lower> lower = FindLowerByPath(path->name());
  if (!lower) return;
  // Unbinding comes before removal and without the host lock, which NdisCloseAdapter takes itself.
  // The local reference keeps the lower alive until both are done.
  host::UnbindLower(lower);
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  h.lowers.erase(std::remove(h.lowers.begin(), h.lowers.end(), lower), h.lowers.end());
}

class HostPathWatcher : public PathWatcher {
 public:
  void OnPathArrival(const std::shared_ptr<NetworkPath>& path) override { OfferPath(path); }
  void OnPathRemoval(const std::shared_ptr<NetworkPath>& path) override { WithdrawPath(path); }
};

// The binding settings of a service changed: a binding protocol of that name leaves the paths
// switched off for it and binds to those switched on.
void OnBindingSettingsChanged(const std::string& service) {
  host::Protocol* protocol = BindingProtocol();
  if (!protocol || Utf8(protocol->name) != service) return;
  // The notice names only the service, so every present path is checked again. OfferPath leaves
  // bound paths alone, and WithdrawPath returns at once for a path without a record.
  for (auto& path : Paths()) {
    if (IsBindingEnabled(service, path->name()))
      OfferPath(path);
    else
      WithdrawPath(path);
  }
}

void StartBindings(host::Protocol* protocol) {
  AddBindingSettingsListener(&OnBindingSettingsChanged);
  bool watchNow = false;
  {
    Host& h = TheHost();
    std::lock_guard lock(h.mutex);
    // The flag must be set before any path is offered: OfferPath finds its protocol through
    // BindingProtocol, which skips protocols where it is clear.
    protocol->bindingsStarted = true;
    // Test and set happen under one lock, so a single caller gets watchNow and the watcher is
    // added once.
    watchNow = !h.watching;
    h.watching = true;
  }
  static HostPathWatcher watcher;  // stays registered for the life of the process
  if (watchNow) {
    AddPathWatcher(&watcher);  // offers the paths present now
    return;
  }
  // The watcher was registered by an earlier call and will not report present paths again, so they
  // are offered here directly.
  for (auto& path : Paths()) OfferPath(path);
}

}  // namespace

// ---- Host functions ----
void SetLowerAdapterOptions(const std::string& pathName, LowerAdapterOptions options) {
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  h.options[pathName] = std::move(options);
}

std::vector<std::string> BoundPathNames() {
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  std::vector<std::string> names;
  for (auto& l : h.lowers) {
    // The lower's mutex is taken inside the host's, the order NdisOpenAdapter also relies on.
    std::lock_guard lowerLock(l->mutex);
    if (l->open) names.push_back(l->pathName);
  }
  return names;
}

NDIS_STATUS SetLowerAdapterPower(const std::string& pathName, NDIS_DEVICE_POWER_STATE state) {
  std::shared_ptr<Lower> lower = FindLowerByPath(pathName);
  if (!lower) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  std::shared_ptr<Open> open;
  {
    std::lock_guard lock(lower->mutex);
    open = lower->open;
  }
  // A protocol without a PnPEventHandler gives the same status as a path that is unknown or not
  // bound.
  if (!open || !open->protocol->chars.PnPEventHandler) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  NET_PNP_EVENT event;
  event.NetEvent = NetEventSetPower;
  // Buffer points at this function's own parameter, so the handler may read the state only during
  // the call.
  event.Buffer = &state;
  event.BufferLength = sizeof state;
  return open->protocol->chars.PnPEventHandler(open->context, &event);
}

// Looks up by name, not by instance: the flags remain after NdisIMDeInitializeDeviceInstance. A
// name that never set attributes gives 0.
uint32_t MiniportAttributes(const std::u16string& instanceName) {
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  auto it = h.attributes.find(instanceName);
  return it == h.attributes.end() ? 0 : it->second;
}

// ---- Wrapper ----
void NdisMInitializeWrapper(NDIS_HANDLE* wrapperHandle, DRIVER_OBJECT* driver, const UNICODE_STRING*, void*) {
  auto wrapper = std::make_unique<host::Wrapper>();
  wrapper->driver = driver;
  // The driver object gets a fixed trampoline now, because the real handler arrives later through
  // NdisMRegisterUnloadHandler and is looked up at unload time.
  if (driver) driver->DriverUnload = host::DriverUnloadTrampoline;
  *wrapperHandle = wrapper.get();
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  h.wrappers.push_back(std::move(wrapper));
}

void NdisTerminateWrapper(NDIS_HANDLE wrapperHandle, void*) {
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  std::erase_if(h.wrappers, [&](auto& w) { return w.get() == wrapperHandle; });
}

void NdisMRegisterUnloadHandler(NDIS_HANDLE wrapperHandle, PDRIVER_UNLOAD_HANDLER handler) {
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  // The handle is used as it stands, so it must come from NdisMInitializeWrapper and not have been
  // terminated.
  static_cast<host::Wrapper*>(wrapperHandle)->unload = handler;
}

// ---- Layered miniport ----
NDIS_STATUS NdisIMRegisterLayeredMiniport(NDIS_HANDLE wrapperHandle, const NDIS_MINIPORT_CHARACTERISTICS* chars,
                                          uint32_t charsLength, NDIS_HANDLE* driverHandle) {
  *driverHandle = nullptr;
  // The order matters: the length is checked before any field is read. InitializeHandler and
  // HaltHandler are required because instances later call them without a null test.
  if (!wrapperHandle || !chars || charsLength < sizeof(NDIS_MINIPORT_CHARACTERISTICS) || chars->MajorNdisVersion != 5 ||
      !chars->InitializeHandler || !chars->HaltHandler)
    return NDIS_STATUS_FAILURE;
  auto miniport = std::make_unique<host::MiniportDriver>();
  miniport->wrapper = static_cast<host::Wrapper*>(wrapperHandle);
  miniport->chars = *chars;
  *driverHandle = miniport.get();
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  h.miniports.push_back(std::move(miniport));
  return NDIS_STATUS_SUCCESS;
}

void NdisIMDeregisterLayeredMiniport(NDIS_HANDLE driverHandle) {
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  // Protocols and queued initializations hold plain pointers to the driver, so both are cleared
  // before the erase below destroys it.
  for (auto& p : h.protocols)
    if (p->miniport == driverHandle) p->miniport = nullptr;
  std::erase_if(h.deferred, [&](auto& d) { return d.driver == driverHandle; });
  std::erase_if(h.miniports, [&](auto& m) { return m.get() == driverHandle; });
}

void NdisIMAssociateMiniport(NDIS_HANDLE driverHandle, NDIS_HANDLE protocolHandle) {
  auto* protocol = static_cast<host::Protocol*>(protocolHandle);
  {
    Host& h = TheHost();
    std::lock_guard lock(h.mutex);
    // The link is set in both directions before StartBindings, whose bind handlers may already
    // create miniport instances. The lock ends first because StartBindings takes it again.
    protocol->miniport = static_cast<host::MiniportDriver*>(driverHandle);
    protocol->miniport->protocol = protocol;
  }
  StartBindings(protocol);
}

namespace {

// Runs the driver's InitializeHandler for a new instance. The driver receives the plain Instance
// pointer as its adapter handle. On failure the instance is removed again, null is returned and
// *status holds the reason.
Instance* InitializeInstance(host::MiniportDriver* driver, const std::u16string& name, NDIS_HANDLE deviceContext,
                             NDIS_STATUS* status) {
  auto instance = std::make_shared<Instance>();
  instance->driver = driver;
  instance->name = name;
  instance->deviceContext = deviceContext;
  NdisInitializeEvent(&instance->requestDone);
  // The first lower whose instanceName matches supplies the packet stack count; without a match
  // the default stays. The lambda confines the host lock to this search.
  if (auto lower = [&] {
        Host& h = TheHost();
        std::lock_guard lock(h.mutex);
        for (auto& l : h.lowers)
          if (l->instanceName == name) return l;
        return std::shared_ptr<Lower>();
      }())
    instance->packetStacks = lower->options.packetStackLocations;
  NDIS_MEDIUM media[] = {NdisMedium802_5, NdisMedium802_3};
  NDIS_STATUS openError = NDIS_STATUS_SUCCESS;
  uint32_t selected = 0;
  // Taken before the move below empties instance; from then on h.instances owns the object.
  Instance* raw = instance.get();
  {
    Host& h = TheHost();
    std::lock_guard lock(h.mutex);  // listed first: the handler may indicate status already
    h.instances.push_back(std::move(instance));
  }
  *status = driver->chars.InitializeHandler(&openError, &selected, media, 2, raw, nullptr);
  // Only index 1, 802.3, is accepted. A handler that leaves selected at its initial 0 has chosen
  // 802.5 and is refused, and the range test keeps a value of 2 or more from indexing past media.
  if (*status == NDIS_STATUS_SUCCESS && (selected >= 2 || media[selected] != NdisMedium802_3))
    *status = NDIS_STATUS_UNSUPPORTED_MEDIA;
  if (*status != NDIS_STATUS_SUCCESS) {
    Host& h = TheHost();
    std::lock_guard lock(h.mutex);
    std::erase_if(h.instances, [&](auto& i) { return i.get() == raw; });
    return nullptr;
  }
  return raw;
}

// Deferral is an option of the lower that carries this instance name; a name no lower has starts
// immediately.
bool DefersInitialization(const std::u16string& name) {
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  for (auto& l : h.lowers)
    if (l->instanceName == name) return l->options.deferMiniportInitialize;
  return false;
}

}  // namespace

NDIS_STATUS NdisIMInitializeDeviceInstanceEx(NDIS_HANDLE driverHandle, const NDIS_STRING* instanceName,
                                             NDIS_HANDLE deviceContext) {
  auto* driver = static_cast<host::MiniportDriver*>(driverHandle);
  const std::u16string name = ToU16(instanceName);
  if (!driver || name.empty()) return NDIS_STATUS_FAILURE;
  if (DefersInitialization(name)) {
    Host& h = TheHost();
    std::lock_guard lock(h.mutex);
    // Success here means only that the start is queued. InitializeHandler runs when
    // RunDeferredInitializations is called.
    h.deferred.push_back({driver, name, deviceContext});
    return NDIS_STATUS_SUCCESS;
  }
  NDIS_STATUS status;
  InitializeInstance(driver, name, deviceContext, &status);
  return status;
}

void RunDeferredInitializations() {
  std::vector<Host::Deferred> deferred;
  {
    Host& h = TheHost();
    std::lock_guard lock(h.mutex);
    // The queue is emptied in one step and run without the lock, since the handlers call back into
    // this host. Starts queued meanwhile wait for the next call, and an entry taken here can no
    // longer be cancelled.
    deferred.swap(h.deferred);
  }
  for (auto& d : deferred) {
    NDIS_STATUS status;
    InitializeInstance(d.driver, d.name, d.deviceContext, &status);
  }
}

// Succeeds only while the start is still queued; for an instance already initialized, or an
// unknown name, it returns failure.
NDIS_STATUS NdisIMCancelInitializeDeviceInstance(NDIS_HANDLE driverHandle, const NDIS_STRING* instanceName) {
  const std::u16string name = ToU16(instanceName);
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  const size_t before = h.deferred.size();
  std::erase_if(h.deferred, [&](auto& d) { return d.driver == driverHandle && d.name == name; });
  return h.deferred.size() < before ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

NDIS_STATUS NdisIMDeInitializeDeviceInstance(NDIS_HANDLE miniportAdapterHandle) {
  auto* instance = static_cast<Instance*>(miniportAdapterHandle);
  {
    Host& h = TheHost();
    std::lock_guard lock(h.mutex);
    // The handle is compared by address before it is dereferenced, so an unlisted instance fails
    // here.
    if (std::none_of(h.instances.begin(), h.instances.end(), [&](auto& i) { return i.get() == instance; }))
      return NDIS_STATUS_FAILURE;
  }
  // The instance stays listed during the halt, because the driver may still use its handle there.
  // No lock is held, so the handler can call back.
  instance->driver->chars.HaltHandler(instance->adapterContext);
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  std::erase_if(h.instances, [&](auto& i) { return i.get() == instance; });
  return NDIS_STATUS_SUCCESS;
}

NDIS_HANDLE NdisIMGetDeviceContext(NDIS_HANDLE miniportAdapterHandle) {
  return static_cast<Instance*>(miniportAdapterHandle)->deviceContext;
}

void NdisMSetAttributesEx(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE miniportAdapterContext, uint32_t,
                          uint32_t attributeFlags, NDIS_INTERFACE_TYPE) {
  auto* instance = static_cast<Instance*>(miniportAdapterHandle);
  // This context is what HaltHandler receives later, so a driver sets it while initializing.
  instance->adapterContext = miniportAdapterContext;
  instance->attributes = attributeFlags;
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  h.attributes[instance->name] = attributeFlags;
}

// ---- Control device ----
namespace {
// Owns the characters that linkString points to. It lives on the heap at a fixed address until
// NdisMDeregisterDevice, which needs the link name again.
struct DeviceRegistration {
  DEVICE_OBJECT* device = nullptr;
  std::u16string link;
  NDIS_STRING linkString;
};
}  // namespace

NDIS_STATUS NdisMRegisterDevice(NDIS_HANDLE wrapperHandle, const NDIS_STRING* deviceName,
                                const NDIS_STRING* symbolicName, k::PDRIVER_DISPATCH* majorFunctions,
                                DEVICE_OBJECT** deviceObject, NDIS_HANDLE* ndisDeviceHandle) {
  *deviceObject = nullptr;
  *ndisDeviceHandle = nullptr;
  auto* wrapper = static_cast<host::Wrapper*>(wrapperHandle);
  if (!wrapper || !wrapper->driver) return NDIS_STATUS_FAILURE;
  DRIVER_OBJECT* driver = wrapper->driver;
  // The bound is inclusive because IRP_MJ_MAXIMUM_FUNCTION is itself a valid index. Null entries
  // keep the driver's existing dispatch routine.
  for (int i = 0; i <= k::IRP_MJ_MAXIMUM_FUNCTION; ++i)
    if (majorFunctions[i]) driver->MajorFunction[i] = majorFunctions[i];
  DEVICE_OBJECT* device = nullptr;
  NTSTATUS status = k::IoCreateDevice(driver, 0, deviceName, k::FILE_DEVICE_NETWORK, 0, false, &device);
  if (!k::NT_SUCCESS(status)) return status;
  auto registration = std::make_unique<DeviceRegistration>();
  registration->device = device;
  registration->link = ToU16(symbolicName);
  SetString(registration->linkString, registration->link);
  status = k::IoCreateSymbolicLink(&registration->linkString, deviceName);
  if (!k::NT_SUCCESS(status)) {
    k::IoDeleteDevice(device);
    return status;
  }
  // On Windows a device refuses opens while this flag is set, so it is cleared only after the link
  // exists.
  device->Flags &= ~k::DO_DEVICE_INITIALIZING;
  *deviceObject = device;
  *ndisDeviceHandle = registration.release();
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisMDeregisterDevice(NDIS_HANDLE ndisDeviceHandle) {
  // Takes back the ownership released at registration, so a handle may be passed only once. The
  // link goes before the device, so the name does not outlast its target.
  std::unique_ptr<DeviceRegistration> registration(static_cast<DeviceRegistration*>(ndisDeviceHandle));
  if (!registration) return NDIS_STATUS_FAILURE;
  k::IoDeleteSymbolicLink(&registration->linkString);
  k::IoDeleteDevice(registration->device);
  return NDIS_STATUS_SUCCESS;
}

// ---- Protocol ----
void NdisRegisterProtocol(NDIS_STATUS* status, NDIS_HANDLE* protocolHandle,
                          const NDIS_PROTOCOL_CHARACTERISTICS* chars, uint32_t charsLength) {
  *protocolHandle = nullptr;
  if (!chars || charsLength < sizeof(NDIS_PROTOCOL_CHARACTERISTICS) || chars->MajorNdisVersion != 5 ||
      !chars->BindAdapterHandler || !chars->UnbindAdapterHandler) {
    *status = NDIS_STATUS_FAILURE;
    return;
  }
  auto protocol = std::make_unique<host::Protocol>();
  protocol->chars = *chars;
  protocol->name = ToU16(&chars->Name);
  if (protocol->name.empty()) {
    *status = NDIS_STATUS_FAILURE;
    return;
  }
  // The name has been copied to protocol->name; the copied Name still points at the caller's
  // buffer, so it is cleared.
  protocol->chars.Name = {};
  *protocolHandle = protocol.get();
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  h.protocols.push_back(std::move(protocol));
  *status = NDIS_STATUS_SUCCESS;
}

void NdisDeregisterProtocol(NDIS_STATUS* status, NDIS_HANDLE protocolHandle) {
  auto* protocol = static_cast<host::Protocol*>(protocolHandle);
  std::vector<std::shared_ptr<Lower>> bound;
  {
    Host& h = TheHost();
    std::lock_guard lock(h.mutex);
    // With the flag cleared first, BindingProtocol no longer returns this protocol, so new path
    // arrivals are not offered to it while its bindings are being undone.
    protocol->bindingsStarted = false;
    for (auto& l : h.lowers) {
      std::lock_guard lowerLock(l->mutex);
      if (l->open && l->open->protocol == protocol) bound.push_back(l);
    }
  }
  // Lowers were collected under the lock and are unbound outside it, because UnbindLower ends in
  // NdisCloseAdapter, which takes the host mutex.
  for (auto& l : bound) host::UnbindLower(l);
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  if (protocol->miniport) protocol->miniport->protocol = nullptr;
  std::erase_if(h.protocols, [&](auto& p) { return p.get() == protocol; });
  *status = NDIS_STATUS_SUCCESS;
}

void NdisReEnumerateProtocolBindings(NDIS_HANDLE protocolHandle) {
  StartBindings(static_cast<host::Protocol*>(protocolHandle));
}

void NdisCompleteBindAdapter(NDIS_HANDLE bindContext, NDIS_STATUS status, NDIS_STATUS) {
  auto* request = static_cast<host::BindRequest*>(bindContext);
  request->status = status;
  // Signalling comes last: the waiter may return right away, and request, on its stack, is then
  // gone.
  NdisSetEvent(&request->done);
}

void NdisCompleteUnbindAdapter(NDIS_HANDLE unbindContext, NDIS_STATUS status) {
  NdisCompleteBindAdapter(unbindContext, status, status);
}

void NdisOpenAdapter(NDIS_STATUS* status, NDIS_STATUS* openErrorStatus, NDIS_HANDLE* bindingHandle,
                     uint32_t* selectedMediumIndex, const NDIS_MEDIUM* mediumArray, uint32_t mediumArraySize,
                     NDIS_HANDLE protocolHandle, NDIS_HANDLE protocolBindingContext, const NDIS_STRING* adapterName,
                     uint32_t, void*) {
  *bindingHandle = nullptr;
  *openErrorStatus = NDIS_STATUS_SUCCESS;
  std::shared_ptr<Lower> lower = FindLower(ToU16(adapterName));
  if (!lower) {
    *status = NDIS_STATUS_ADAPTER_NOT_FOUND;
    return;
  }
  const auto medium = static_cast<NDIS_MEDIUM>(static_cast<uint32_t>(lower->path->medium()));
  // Finds the first entry of the driver's list that equals the path's medium: {802.5, 802.3} over
  // an 802.3 path gives 1. Reaching the array size means no match, as an empty list also does.
  uint32_t index = 0;
  while (index < mediumArraySize && mediumArray[index] != medium) ++index;
  if (index == mediumArraySize) {
    *status = NDIS_STATUS_UNSUPPORTED_MEDIA;
    return;
  }
  auto open = std::make_shared<Open>();
  open->lower = lower;
  open->protocol = static_cast<host::Protocol*>(protocolHandle);
  open->context = protocolBindingContext;
  open->medium = medium;
  // One client per path: a second open fails here. No lock is held: the path calls into its client.
  if (!lower->path->Bind(lower.get())) {
    *status = NDIS_STATUS_FAILURE;
    return;
  }
  {
    std::lock_guard lock(lower->mutex);
    lower->open = open;
  }
  {
    Host& h = TheHost();  // the host lock is taken before a lower's, never inside it
    std::lock_guard hostLock(h.mutex);
    // FindOpen accepts the handle only from here on, so the Open is listed before the handle is
    // given to the driver.
    h.opens.push_back(open);
  }
  *selectedMediumIndex = index;
  *bindingHandle = open.get();
  *status = NDIS_STATUS_SUCCESS;
}

void NdisCloseAdapter(NDIS_STATUS* status, NDIS_HANDLE bindingHandle) {
  *status = NDIS_STATUS_SUCCESS;
  std::shared_ptr<Open> open = host::FindOpen(bindingHandle);
  if (!open) return;  // closed already
  std::shared_ptr<Lower> lower = open->lower;
  {
    std::unique_lock lock(open->mutex);
    // Two closes can both find the Open before it leaves the list. Both wait until it is idle, but
    // only the one that set closing does the teardown.
    const bool second = open->closing;
    open->closing = true;
    // The wait releases the mutex so Leave can count down. A thread must not close between its own
    // Enter and Leave, or the count would never reach zero.
    open->idle.wait(lock, [&] { return open->active == 0; });
    if (second) return;  // the first close finishes the work
  }
  {
    std::lock_guard lock(lower->mutex);
    if (lower->open == open) lower->open.reset();
  }
  {
    Host& h = TheHost();
    std::lock_guard hostLock(h.mutex);
    std::erase(h.opens, open);
  }
  lower->path->Unbind(lower.get());  // the path is free for the next open from here on
}

// ---- Configuration ----
namespace {
// Owns whatever NdisReadConfiguration hands out, until NdisCloseConfiguration. The vectors hold
// pointers, so growing them does not move a parameter or string already returned. lower is not
// owned and must outlive the handle.
struct Configuration {
  Lower* lower = nullptr;
  std::vector<std::unique_ptr<NDIS_CONFIGURATION_PARAMETER>> parameters;
  std::vector<std::unique_ptr<std::u16string>> strings;
};
}  // namespace

void NdisOpenProtocolConfiguration(NDIS_STATUS* status, NDIS_HANDLE* configurationHandle,
                                   NDIS_STRING* protocolSection) {
  *configurationHandle = nullptr;
  if (!protocolSection) {
    *status = NDIS_STATUS_FAILURE;
    return;
  }
  // Works only for the exact pointer passed to BindAdapterHandler, which is the path member inside
  // a ConfigSection. A driver's own copy of the string would not lead back to the lower.
  auto* section = reinterpret_cast<host::ConfigSection*>(protocolSection);
  auto configuration = std::make_unique<Configuration>();
  configuration->lower = section->lower;
  *configurationHandle = configuration.release();
  *status = NDIS_STATUS_SUCCESS;
}

void NdisReadConfiguration(NDIS_STATUS* status, NDIS_CONFIGURATION_PARAMETER** parameter,
                           NDIS_HANDLE configurationHandle, NDIS_STRING* keyword, NDIS_PARAMETER_TYPE type) {
  *parameter = nullptr;
  auto* configuration = static_cast<Configuration*>(configurationHandle);
  const std::u16string key = ToU16(keyword);
  // Only the string value UpperBindings can be read, matched with exact case. Any other keyword or
  // type fails, as does a lower with no instance name.
  if (!configuration || key != u"UpperBindings" || type != NdisParameterString ||
      configuration->lower->instanceName.empty()) {
    *status = NDIS_STATUS_FAILURE;
    return;
  }
  auto value = std::make_unique<std::u16string>(configuration->lower->instanceName);
  auto p = std::make_unique<NDIS_CONFIGURATION_PARAMETER>();
  p->ParameterType = NdisParameterString;
  SetString(p->StringData, *value);
  *parameter = p.get();
  // Moving a unique_ptr leaves its object in place, so StringData and the returned parameter stay
  // valid.
  configuration->strings.push_back(std::move(value));
  configuration->parameters.push_back(std::move(p));
  *status = NDIS_STATUS_SUCCESS;
}

void NdisCloseConfiguration(NDIS_HANDLE configurationHandle) { delete static_cast<Configuration*>(configurationHandle); }

}  // namespace platform::ndis::ndis5
