// The filter host: binds each registered filter driver to the network paths (attach, restart,
// pause, detach) and carries the receive, return, send and OID paths of its filter modules.
#include "filter_host.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/debug_output.h"

namespace platform::ndis {
namespace k = platform::kernel;
namespace {

// Handles given out are plain object pointers. DriverOf and ModuleOf compare these tags before
// using one and return null on a mismatch, which the entry points treat as a bad handle.
constexpr uint32_t kDriverMagic = 0x56444446;  // "FDDV"
constexpr uint32_t kModuleMagic = 0x444F4D46;  // "FMOD"
// Only its address matters: ReceiveListOf recognises a path's list by this pointer in
// NdisPoolHandle. The integer is neither read nor written.
int g_receivePoolMarker;                       // NdisPoolHandle of lists that carry path frames

struct FilterModule;

// One registration. NdisFRegisterFilterDriver creates it and NdisFDeregisterFilterDriver deletes
// it, after detaching the modules that point to it.
struct FilterDriver {
  uint32_t magic = kDriverMagic;
  DRIVER_OBJECT* driverObject = nullptr;
  NDIS_HANDLE context = nullptr;
  // A copy of the caller's table. Its three name strings are repointed at the members below, so
  // they do not depend on the caller's buffers.
  NDIS_FILTER_DRIVER_CHARACTERISTICS ch;
  std::u16string friendlyName, uniqueName, serviceName;
  std::string service;
};

struct ReceiveBatch;

// A list carrying one frame of a path.
struct ReceiveList {
  // Must stay the first member: ReceiveListOf casts the address of this list to the ReceiveList
  // around it.
  NET_BUFFER_LIST nbl;
  NET_BUFFER nb;
  MDL mdl;
  ReceivedFrame frame;
  ReceiveBatch* batch = nullptr;
  // Set on the first return, so that a second return of the same list does not lower the batch's
  // count again.
  bool returned = false;
};

// The lists of one indication from a path; freed when every list is back and the call ended.
struct ReceiveBatch {
  // May hold more entries than the current chain uses; those past its end are left over from a
  // longer one. Lists point at each other and at their own parts, so the vector must not be
  // resized while a chain is out.
  std::vector<ReceiveList> lists;
  // The path lends these frames for the length of the call only, so none of the lists is expected
  // back and outstanding starts at 0.
  bool resources = false;
  size_t outstanding = 0;  // guarded by the module's mutex
  bool callEnded = false;
};

// One filter driver on one path. Its address is the NDIS handle the driver passes back in NdisF
// calls. Attach creates it and Detach deletes it, both with the host's control mutex held.
struct FilterModule : PathClient {
  uint32_t magic = kModuleMagic;
  FilterDriver* driver = nullptr;
  std::shared_ptr<NetworkPath> path;
  // The filter's own context, set by NdisFSetAttributes from within the attach handler. Still null
  // after that handler, it makes the attach fail.
  NDIS_HANDLE context = nullptr;
  // Goes from Attaching to Paused, then through Restarting to Running and through Pausing back to
  // Paused; Detaching and Detached end it. Frames from the path reach the filter only in Running.
  std::atomic<FilterModuleState> state{FilterModuleState::Attaching};
  std::u16string guidName, instanceName, miniportName;
  UNICODE_STRING guidNameString, instanceNameString, miniportNameString;

  std::mutex mutex;               // guards everything below
  std::condition_variable changed;
  int receiving = 0;              // receive calls into the filter now running
  std::map<NDIS_OID_REQUEST*, NDIS_STATUS> completedRequests;  // requests from above completed
  bool operationCompleted = false;                             // pending restart or pause done
  NDIS_STATUS operationStatus = NDIS_STATUS_SUCCESS;
  // A finished batch kept for the next indication: a path hands up many short chains, and each
  // would otherwise allocate and clear its lists afresh.
  ReceiveBatch* spareBatch = nullptr;

  ~FilterModule() override;
  void OnReceive(NetworkPath& from, ReceivedFrame* frames, size_t count, uint32_t flags) override;
};

// Lock order is control first, then lists. The lists mutex is held just to read or change the two
// vectors, not while a driver's handler runs, because handlers can call back into the host. The
// control mutex is recursive, so a thread that holds it can enter another operation that takes it.
struct Host : PathWatcher {
  std::recursive_mutex control;  // serialises registration, attach, restart, pause and detach
  std::mutex lists;              // guards drivers and modules
  std::vector<FilterDriver*> drivers;
  std::vector<FilterModule*> modules;
  bool watching = false;
  std::atomic<uint64_t> countMismatches{0};

  void OnPathArrival(const std::shared_ptr<NetworkPath>& path) override;
  void OnPathRemoval(const std::shared_ptr<NetworkPath>& path) override;
};

Host& TheHost() {
  static Host* host = new Host;  // lives to the end of the process, as the paths do
  return *host;
}

// The format must take a string first and then at most two %llu values. Text beyond 511 characters
// is cut off.
void Debug(const char* format, const std::string& a, unsigned long long b = 0, unsigned long long c = 0) {
  char text[512];
  std::snprintf(text, sizeof text, format, a.c_str(), b, c);
  platform::OutputDebugText(text);
}

FilterModule* ModuleOf(NDIS_HANDLE handle) {
  auto* module = static_cast<FilterModule*>(handle);
  return module && module->magic == kModuleMagic ? module : nullptr;
}

FilterDriver* DriverOf(NDIS_HANDLE handle) {
  auto* driver = static_cast<FilterDriver*>(handle);
  return driver && driver->magic == kDriverMagic ? driver : nullptr;
}

// Borrows the string's storage, so the string must outlive the result and keep its size. Lengths
// are in bytes without a terminator: 4 characters give 8. The 16-bit field holds at most 32767
// characters.
UNICODE_STRING View(std::u16string& text) {
  UNICODE_STRING s;
  s.Buffer = text.data();
  s.Length = s.MaximumLength = static_cast<uint16_t>(text.size() * 2);
  return s;
}

// Turns each byte into one UTF-16 unit without decoding, so the input is expected to be ASCII.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Returns a copy in attach order. Callers may therefore detach modules while walking it, although
// Detach takes the lists mutex and erases from host.modules.
std::vector<FilterModule*> ModulesOn(const std::string& pathName) {
  Host& host = TheHost();
  std::lock_guard lock(host.lists);
  std::vector<FilterModule*> found;
  for (FilterModule* m : host.modules)
    if (m->path->name() == pathName) found.push_back(m);
  return found;
}

// ---- Receive ----

uint32_t ToNdisReceiveFlags(uint32_t pathFlags) {
  // Only these two flags have a counterpart on the other side; other bits are dropped, here and in
  // the reverse mapping.
  uint32_t flags = 0;
  if (pathFlags & kPathReceiveResources) flags |= NDIS_RECEIVE_FLAGS_RESOURCES;
  if (pathFlags & kPathReceiveDispatchLevel) flags |= NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL;
  return flags;
}

uint32_t ToPathReceiveFlags(uint32_t ndisFlags) {
  uint32_t flags = 0;
  if (ndisFlags & NDIS_RECEIVE_FLAGS_RESOURCES) flags |= kPathReceiveResources;
  if (ndisFlags & NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL) flags |= kPathReceiveDispatchLevel;
  return flags;
}

// Returns null for a list the filter allocated itself; its data then has to be gathered from its
// buffers.
ReceiveList* ReceiveListOf(NET_BUFFER_LIST* nbl) {
  return nbl->NdisPoolHandle == &g_receivePoolMarker ? reinterpret_cast<ReceiveList*>(nbl) : nullptr;
}

// Copies the data of a list the filter built itself.
std::vector<uint8_t> Gather(NET_BUFFER* nb) {
  std::vector<uint8_t> bytes;
  if (!nb) return bytes;
  bytes.resize(nb->DataLength);
  // NdisGetDataBuffer returns a pointer into the buffer when the data is contiguous and otherwise
  // copies it into the storage passed in. Only the first case needs the copy below. Null means the
  // data could not be supplied, and the result is then empty.
  void* data = NdisGetDataBuffer(nb, nb->DataLength, bytes.data(), 1, 0);
  if (!data) bytes.clear();
  else if (data != bytes.data()) std::memcpy(bytes.data(), data, bytes.size());
  return bytes;
}

// With the module's mutex held.
void FreeBatchIfDone(FilterModule& module, ReceiveBatch* batch, std::unique_lock<std::mutex>& lock) {
  // Both the end of OnReceive and the return of lists call this, and whichever comes last finishes
  // the batch. If a filter returns all 3 lists inside its receive handler, outstanding is 0 but
  // callEnded is false, so the batch stays until OnReceive ends. If it keeps one, the later return
  // finishes it.
  if (batch->outstanding != 0 || !batch->callEnded) return;
  if (module.spareBatch == nullptr) {
    module.spareBatch = batch;
    return;
  }
  lock.unlock();
  delete batch;
  lock.lock();
}

FilterModule::~FilterModule() { delete spareBatch; }

void FilterModule::OnReceive(NetworkPath& from, ReceivedFrame* frames, size_t count, uint32_t flags) {
  bool running;
  ReceiveBatch* batch = nullptr;
  {
    // The state check and the increment share one lock with Pause's change to Pausing. A call is
    // thus either counted, and Pause waits for it, or sees the new state and bypasses the filter.
    std::lock_guard lock(mutex);
    running = state.load() == FilterModuleState::Running;
    if (running) {
      ++receiving;
      // Takes the spare out of the module, so a second receive call running at the same time finds
      // null and allocates its own batch.
      std::swap(batch, spareBatch);
    }
  }
  // While the filter is not running, the path keeps working without it. The frames must still be
  // given back here, unless they were only lent for the call.
  if (!running) {  // straight to the stack
    from.IndicateToStack(frames, count, flags);
    if (!(flags & kPathReceiveResources)) from.ReturnFrames(frames, count);
    return;
  }
  if (batch == nullptr) batch = new ReceiveBatch;
  batch->resources = (flags & kPathReceiveResources) != 0;
  batch->callEnded = false;
  // The lists only grow: a shorter chain reuses the front of them (each is set afresh below), and
  // a longer one after it does not clear again what it sets anyway.
  if (batch->lists.size() < count) batch->lists.resize(count);
  // With 5 frames the count starts at 5 and drops as lists return. For lent frames it starts at 0,
  // so the batch is finished as soon as the call ends.
  batch->outstanding = batch->resources ? 0 : count;
  for (size_t i = 0; i < count; ++i) {
    ReceiveList& r = batch->lists[i];
    // Each part afresh, as `ReceiveList{}` would, but in stores the compiler places itself.
    r.nbl = NET_BUFFER_LIST{};
    r.nb = NET_BUFFER{};
    r.mdl = MDL{};
    // A copy, because the list may come back after this call, when the caller's array may be gone;
    // the return path hands this record to ReturnFrames.
    r.frame = frames[i];
    r.batch = batch;
    r.returned = false;
    // The filter sees the path's bytes in place, without a copy, so what it writes through the MDL
    // changes the frame itself.
    r.mdl.virtualAddress = const_cast<uint8_t*>(frames[i].data);
    r.mdl.byteCount = frames[i].length;
    r.mdl.nonPaged = true;
    r.nb.MdlChain = r.nb.CurrentMdl = &r.mdl;
    r.nb.DataLength = frames[i].length;
    r.nbl.FirstNetBuffer = &r.nb;
    r.nbl.NdisPoolHandle = &g_receivePoolMarker;
    r.nbl.SourceHandle = this;
    NET_BUFFER_LIST_INFO(&r.nbl, TcpIpChecksumNetBufferListInfo) =
        reinterpret_cast<void*>(uintptr_t(frames[i].checksumInfo));
    // The chain ends at count, not at the size of the vector. If an earlier chain left 32 entries
    // and 3 frames arrive, entries 0 to 2 are linked and entry 2 ends the chain.
    r.nbl.Next = i + 1 < count ? &batch->lists[i + 1].nbl : nullptr;
  }
  const bool dispatch = (flags & kPathReceiveDispatchLevel) != 0;
  k::KIRQL old = 0;
  // The filter is told through the flags that it runs at dispatch level, so the level is raised to
  // match for the length of the handler.
  if (dispatch) k::KeRaiseIrql(k::DISPATCH_LEVEL, &old);
  // An empty indication makes no call into the filter; its batch then finishes at once below.
  if (count) driver->ch.ReceiveNetBufferListsHandler(context, &batch->lists[0].nbl, NDIS_DEFAULT_PORT_NUMBER,
                                                     static_cast<uint32_t>(count), ToNdisReceiveFlags(flags));
  if (dispatch) k::KeLowerIrql(old);
  std::unique_lock lock(mutex);
  batch->callEnded = true;
  FreeBatchIfDone(*this, batch, lock);
  // Lowered last: Pause waits for 0, and Detach goes on to delete the module after Pause, so
  // nothing of the module may be needed once this count is given up.
  if (--receiving == 0) changed.notify_all();
}

// ---- Attach, restart, pause, detach ----

NDIS_STATUS WaitForOperation(FilterModule& module, NDIS_STATUS status) {
  // A pending status means the filter reports the end through NdisFRestartComplete or
  // NdisFPauseComplete. That can happen before its handler has even returned; the flag stays set,
  // so the wait then ends immediately. It is cleared afterwards, or the next restart or pause
  // would take this result for its own.
  if (status != NDIS_STATUS_PENDING) return status;
  std::unique_lock lock(module.mutex);
  module.changed.wait(lock, [&] { return module.operationCompleted; });
  module.operationCompleted = false;
  return module.operationStatus;
}

// Acts only on a paused module; in other states it changes nothing and reports success.
NDIS_STATUS Restart(FilterModule& module) {
  if (module.state.load() != FilterModuleState::Paused) return NDIS_STATUS_SUCCESS;
  module.state = FilterModuleState::Restarting;
  // These structures live on the stack, yet the filter may use them while its restart is pending,
  // because WaitForOperation does not return before the filter has completed.
  NDIS_RESTART_GENERAL_ATTRIBUTES general;
  general.MtuSize = module.path->mtu();
  general.MaxXmitLinkSpeed = general.MaxRcvLinkSpeed = module.path->linkSpeedBitsPerSecond();
  general.LookaheadSize = module.path->mtu();
  module.path->mac(general.CurrentMacAddress);
  NDIS_RESTART_ATTRIBUTES attributes;
  attributes.Oid = OID_GEN_MINIPORT_RESTART_ATTRIBUTES;
  attributes.DataLength = sizeof general;
  attributes.Data = &general;
  NDIS_FILTER_RESTART_PARAMETERS parameters;
  parameters.MiniportMediaType = module.path->medium();
  parameters.RestartAttributes = &attributes;
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  if (module.driver->ch.RestartHandler)
    status = WaitForOperation(module, module.driver->ch.RestartHandler(module.context, &parameters));
  // The filter can change the lookahead through the attributes it was given, so the value is read
  // back after the handler and passed to the path. Zero leaves the path's setting alone, and the
  // result of the call does not affect the restart.
  if (status == NDIS_STATUS_SUCCESS && general.LookaheadSize != 0) {
    uint32_t read = 0, needed = 0;
    module.path->SetInformation(OID_GEN_CURRENT_LOOKAHEAD, &general.LookaheadSize, 4, &read, &needed);
  }
  // A failed restart goes back to Paused, from where it can be tried again.
  module.state = status == NDIS_STATUS_SUCCESS ? FilterModuleState::Running : FilterModuleState::Paused;
  return status;
}

// Acts only on a running module, so pausing twice, or detaching a module that is already paused,
// does not call the handler again.
NDIS_STATUS Pause(FilterModule& module) {
  if (module.state.load() != FilterModuleState::Running) return NDIS_STATUS_SUCCESS;
  {
    // No receive call may be running in the filter when its pause handler runs.
    std::unique_lock lock(module.mutex);
    // From here on new frames go straight to the stack; the wait covers calls that were counted
    // before the change.
    module.state = FilterModuleState::Pausing;
    module.changed.wait(lock, [&] { return module.receiving == 0; });
  }
  NDIS_FILTER_PAUSE_PARAMETERS parameters;
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  if (module.driver->ch.PauseHandler)
    status = WaitForOperation(module, module.driver->ch.PauseHandler(module.context, &parameters));
  // The module ends up paused whatever status the handler gave; the status is only passed on to
  // the caller.
  module.state = FilterModuleState::Paused;
  return status;
}

// The caller holds the control mutex, and the pointer is dead afterwards. The order matters: the
// filter is paused before its detach handler runs, and the path is unbound before the delete so
// that it keeps no pointer to a freed client.
void Detach(FilterModule* module) {
  Host& host = TheHost();
  Pause(*module);
  module->state = FilterModuleState::Detaching;
  module->driver->ch.DetachHandler(module->context);
  module->state = FilterModuleState::Detached;
  module->path->Unbind(module);
  {
    std::lock_guard lock(host.lists);
    host.modules.erase(std::remove(host.modules.begin(), host.modules.end(), module), host.modules.end());
  }
  delete module;
}

NDIS_STATUS Attach(FilterDriver* driver, const std::shared_ptr<NetworkPath>& path) {
  Host& host = TheHost();
  // A binding that is switched off is reported as not accepted, and no module is created.
  if (!IsBindingEnabled(driver->service, path->name())) return NDIS_STATUS_NOT_ACCEPTED;
  // Attaching twice is harmless: a driver already on the path keeps its module and success is
  // returned.
  for (FilterModule* m : ModulesOn(path->name()))
    if (m->driver == driver) return NDIS_STATUS_SUCCESS;
  auto* module = new FilterModule;
  module->driver = driver;
  module->path = path;
  module->miniportName = Widen(path->deviceName());
  // A device name D and a unique name U give D-U-0000.
  module->guidName = module->miniportName + u"-" + driver->uniqueName + u"-0000";
  module->instanceName = Widen(path->instanceName());
  // The views are taken only once the strings are final, since a later change could move their
  // storage. The attach parameters point at these members, which live as long as the module.
  module->guidNameString = View(module->guidName);
  module->instanceNameString = View(module->instanceName);
  module->miniportNameString = View(module->miniportName);
  if (!path->Bind(module)) {  // another client has the path
    delete module;
    return NDIS_STATUS_NOT_ACCEPTED;
  }
  NDIS_FILTER_ATTACH_PARAMETERS parameters;
  parameters.IfIndex = parameters.BaseMiniportIfIndex = path->interfaceIndex();
  parameters.NetLuid = path->interfaceIndex();
  parameters.FilterModuleGuidName = &module->guidNameString;
  parameters.BaseMiniportInstanceName = &module->instanceNameString;
  parameters.BaseMiniportName = &module->miniportNameString;
  parameters.MediaConnectState = path->connected() ? NdisMediaStateConnected : NdisMediaStateDisconnected;
  parameters.XmitLinkSpeed = parameters.RcvLinkSpeed = path->linkSpeedBitsPerSecond();
  parameters.MiniportMediaType = path->medium();
  parameters.MtuSize = path->mtu();
  parameters.LookaheadSize = path->mtu();
  path->mac(parameters.CurrentMacAddress);
  path->mac(parameters.PermanentMacAddress);
  {
    std::lock_guard lock(host.lists);
    host.modules.push_back(module);  // NdisF calls of the attach handler find it
  }
  const NDIS_STATUS status = driver->ch.AttachHandler(module, driver->context, &parameters);
  // The handler must both succeed and have called NdisFSetAttributes; success without a context is
  // turned into a failure below. Either way the path is unbound and the module leaves the host's
  // list before it is deleted.
  if (status != NDIS_STATUS_SUCCESS || !module->context) {
    if (status == NDIS_STATUS_SUCCESS) Debug("%s: attach succeeded without filter attributes\n", driver->service);
    module->state = FilterModuleState::Detached;
    path->Unbind(module);
    {
      std::lock_guard lock(host.lists);
      host.modules.erase(std::remove(host.modules.begin(), host.modules.end(), module), host.modules.end());
    }
    delete module;
    return status == NDIS_STATUS_SUCCESS ? NDIS_STATUS_FAILURE : status;
  }
  // Restart does nothing unless the state is Paused, so this must come first. If the restart
  // fails, the module stays attached and paused, and the caller gets the failure status.
  module->state = FilterModuleState::Paused;
  return Restart(*module);
}

}  // namespace

void Host::OnPathArrival(const std::shared_ptr<NetworkPath>& path) {
  std::lock_guard control_(control);
  std::vector<FilterDriver*> list;
  {
    // The list is copied because Attach takes this mutex itself, and it is not recursive.
    std::lock_guard lock(lists);
    list = drivers;
  }
  for (FilterDriver* d : list) Attach(d, path);
}

void Host::OnPathRemoval(const std::shared_ptr<NetworkPath>& path) {
  std::lock_guard control_(control);
  // Names select the candidates, but the path object decides: a module bound to a different path
  // object of the same name is left alone.
  for (FilterModule* m : ModulesOn(path->name()))
    if (m->path == path) Detach(m);
}

DRIVER_OBJECT* DriverObjectOfHandle(NDIS_HANDLE handle) {
  FilterDriver* driver = DriverOf(handle);
  return driver ? driver->driverObject : nullptr;
}

// ---- Registration ----

NDIS_STATUS NdisFRegisterFilterDriver(DRIVER_OBJECT* driverObject, NDIS_HANDLE filterDriverContext,
                                      const NDIS_FILTER_DRIVER_CHARACTERISTICS* ch,
                                      NDIS_HANDLE* ndisFilterDriverHandle) {
  // Cleared before the checks, so a failed registration leaves the caller with a null handle.
  if (ndisFilterDriverHandle) *ndisFilterDriverHandle = nullptr;
  // Attach, detach, receive, return and send completion are required because they are called
  // without a null check elsewhere. The restart, pause and OID handlers may be null and are tested
  // where they are used.
  if (!driverObject || !ch || !ndisFilterDriverHandle || !ch->AttachHandler || !ch->DetachHandler ||
      !ch->ReceiveNetBufferListsHandler || !ch->ReturnNetBufferListsHandler ||
      !ch->SendNetBufferListsCompleteHandler || ch->MajorNdisVersion != 6 || !ch->ServiceName.Buffer)
    return NDIS_STATUS_INVALID_PARAMETER;
  Host& host = TheHost();
  std::lock_guard control(host.control);
  auto* driver = new FilterDriver;
  driver->driverObject = driverObject;
  driver->context = filterDriverContext;
  driver->ch = *ch;
  driver->friendlyName = k::ToU16(ch->FriendlyName);
  driver->uniqueName = k::ToU16(ch->UniqueName);
  driver->serviceName = k::ToU16(ch->ServiceName);
  driver->service = k::ToUtf8(ch->ServiceName);
  // The copied table still points at the caller's buffers; from here it refers to the driver's own
  // strings.
  driver->ch.FriendlyName = View(driver->friendlyName);
  driver->ch.UniqueName = View(driver->uniqueName);
  driver->ch.ServiceName = View(driver->serviceName);
  {
    std::lock_guard lock(host.lists);
    host.drivers.push_back(driver);
  }
  *ndisFilterDriverHandle = driver;
  // The handle is stored before any attach, because attach handlers run inside this call and may
  // already need it. The first driver starts the path watcher; later ones attach to the current
  // paths directly.
  if (!host.watching) {
    host.watching = true;
    AddPathWatcher(&host);  // attaches to the paths present
  } else {
    for (auto& path : Paths()) Attach(driver, path);
  }
  // A refused or failed attach does not fail the registration; the driver stays listed for paths
  // that arrive later.
  return NDIS_STATUS_SUCCESS;
}

void NdisFDeregisterFilterDriver(NDIS_HANDLE ndisFilterDriverHandle) {
  FilterDriver* driver = DriverOf(ndisFilterDriverHandle);
  if (!driver) return;
  Host& host = TheHost();
  std::lock_guard control(host.control);
  // Collected first and detached after the lock is released, since Detach takes the same mutex.
  std::vector<FilterModule*> mine;
  {
    std::lock_guard lock(host.lists);
    for (FilterModule* m : host.modules)
      if (m->driver == driver) mine.push_back(m);
  }
  for (FilterModule* m : mine) Detach(m);
  bool last;
  {
    // The driver leaves the list only after its modules are gone. The control mutex is held
    // throughout, so a path arriving meanwhile cannot attach it again.
    std::lock_guard lock(host.lists);
    host.drivers.erase(std::remove(host.drivers.begin(), host.drivers.end(), driver), host.drivers.end());
    last = host.drivers.empty();
  }
  if (last && host.watching) {
    RemovePathWatcher(&host);
    host.watching = false;
  }
  driver->magic = 0;
  delete driver;
}

// Meant to be called from the attach handler: Attach fails when no context has been set by the
// time that handler returns.
NDIS_STATUS NdisFSetAttributes(NDIS_HANDLE ndisFilterHandle, NDIS_HANDLE filterModuleContext,
                               NDIS_FILTER_ATTRIBUTES*) {
  FilterModule* module = ModuleOf(ndisFilterHandle);
  if (!module || !filterModuleContext) return NDIS_STATUS_INVALID_PARAMETER;
  module->context = filterModuleContext;
  return NDIS_STATUS_SUCCESS;
}

// Serves both restart and pause, as at most one of them is pending on a module. It can be called
// from another thread or from within the handler itself.
void NdisFRestartComplete(NDIS_HANDLE ndisFilterHandle, NDIS_STATUS status) {
  FilterModule* module = ModuleOf(ndisFilterHandle);
  if (!module) return;
  std::lock_guard lock(module->mutex);
  module->operationCompleted = true;
  module->operationStatus = status;
  module->changed.notify_all();
}

void NdisFPauseComplete(NDIS_HANDLE ndisFilterHandle) { NdisFRestartComplete(ndisFilterHandle, NDIS_STATUS_SUCCESS); }

// ---- Data paths ----

void NdisFIndicateReceiveNetBufferLists(NDIS_HANDLE ndisFilterHandle, NET_BUFFER_LIST* lists, NDIS_PORT_NUMBER,
                                        uint32_t numberOfLists, uint32_t receiveFlags) {
  FilterModule* module = ModuleOf(ndisFilterHandle);
  if (!module || !lists) return;
  std::vector<ReceivedFrame> frames;
  std::vector<std::vector<uint8_t>> copies;  // data of lists the filter built itself
  for (NET_BUFFER_LIST* nbl = lists; nbl; nbl = nbl->Next) {
    // A path's own list goes up as the frame record it arrived with; the current fields of its
    // NET_BUFFER are not consulted.
    if (ReceiveList* r = ReceiveListOf(nbl)) {
      frames.push_back(r->frame);
      continue;
    }
    copies.push_back(Gather(nbl->FirstNetBuffer));
    ReceivedFrame f;
    // The pointer survives later push_backs: when the outer vector grows, the inner vectors are
    // moved and keep their heap storage.
    f.data = copies.back().data();
    f.length = static_cast<uint32_t>(copies.back().size());
    frames.push_back(f);
  }
  // The chain as walked decides what goes up. A chain of 3 declared as 2 still delivers 3 frames,
  // and the difference is counted and logged.
  if (frames.size() != numberOfLists) {
    TheHost().countMismatches.fetch_add(1);
    Debug("%s: receive indication of %llu lists declared as %llu\n", module->driver->service, frames.size(),
          numberOfLists);
  }
  module->path->IndicateToStack(frames.data(), frames.size(), ToPathReceiveFlags(receiveFlags));
  // The protocols above keep nothing: without the resources flag the lists come back at once.
  if (!(receiveFlags & NDIS_RECEIVE_FLAGS_RESOURCES) && module->driver->ch.ReturnNetBufferListsHandler) {
    const uint32_t flags = (receiveFlags & NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL) ? NDIS_RETURN_FLAGS_DISPATCH_LEVEL : 0;
    module->driver->ch.ReturnNetBufferListsHandler(module->context, lists, flags);
  }
}

void NdisFReturnNetBufferLists(NDIS_HANDLE ndisFilterHandle, NET_BUFFER_LIST* lists, uint32_t) {
  FilterModule* module = ModuleOf(ndisFilterHandle);
  if (!module) return;
  // The batches the lists came from: nearly always one, kept without an allocation.
  ReceiveBatch* firstTouched = nullptr;
  std::vector<ReceiveBatch*> touched;
  // The frames go back to the path in runs, not one call each.
  constexpr size_t kRun = 64;
  // Returning 150 lists makes two calls of 64 frames and a last one of 22. The array is on the
  // stack, so no allocation is needed.
  ReceivedFrame run[kRun];
  size_t inRun = 0;
  std::unique_lock lock(module->mutex);
  for (NET_BUFFER_LIST* nbl = lists; nbl;) {
    NET_BUFFER_LIST* next = nbl->Next;
    ReceiveList* r = ReceiveListOf(nbl);
    // Rejects lists the filter built itself, lists already returned and lists lent only for the
    // call. They are logged and skipped, so the batch counts stay right.
    if (!r || r->returned || r->batch->resources) {
      Debug("%s: a list returned that the path did not indicate or that was returned already\n",
            module->driver->service);
    } else {
      r->returned = true;
      run[inRun++] = r->frame;
      if (inRun == kRun) {
        module->path->ReturnFrames(run, inRun);
        inRun = 0;
      }
      --r->batch->outstanding;
      // Batches are only noted here and finished after the loop. The lists still to be walked may
      // lie in the same batch, so freeing it now would cut the chain.
      if (firstTouched == nullptr) {
        firstTouched = r->batch;
      } else if (r->batch != firstTouched && (touched.empty() || touched.back() != r->batch) &&
                 std::find(touched.begin(), touched.end(), r->batch) == touched.end()) {
        touched.push_back(r->batch);
      }
    }
    nbl = next;
  }
  if (inRun > 0) module->path->ReturnFrames(run, inRun);
  if (firstTouched) FreeBatchIfDone(*module, firstTouched, lock);
  for (ReceiveBatch* b : touched) FreeBatchIfDone(*module, b, lock);
}

namespace {
// Completes one list that was sent down once every buffer of it has left.
struct SendRecord {
  FilterModule* module;
  NET_BUFFER_LIST* nbl;
  // Buffers still to finish, plus one held by the sending loop.
  std::atomic<int> left;
  std::atomic<NDIS_STATUS> status{NDIS_STATUS_SUCCESS};
  uint32_t flags;
};

void CompleteSendPart(SendRecord* record, NDIS_STATUS status) {
  // Stored before the count drops, so the part that finishes last sees it. When several buffers
  // fail, the failure stored last is reported.
  if (status != NDIS_STATUS_SUCCESS) record->status.store(status);
  // fetch_sub returns the value before the decrement, so exactly one part sees 1 and completes the
  // list, whichever thread it runs on.
  if (record->left.fetch_sub(1) != 1) return;
  record->nbl->Status = record->status.load();
  record->nbl->Next = nullptr;
  // Copied out because the record is deleted before the filter's handler is called.
  FilterModule* module = record->module;
  const uint32_t flags = record->flags;
  NET_BUFFER_LIST* nbl = record->nbl;
  delete record;
  module->driver->ch.SendNetBufferListsCompleteHandler(module->context, nbl, flags);
}
}  // namespace

void NdisFSendNetBufferLists(NDIS_HANDLE ndisFilterHandle, NET_BUFFER_LIST* lists, NDIS_PORT_NUMBER,
                             uint32_t sendFlags) {
  FilterModule* module = ModuleOf(ndisFilterHandle);
  if (!module) return;
  const uint32_t completeFlags =
      (sendFlags & NDIS_SEND_FLAGS_DISPATCH_LEVEL) ? NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL : 0;
  for (NET_BUFFER_LIST* nbl = lists; nbl;) {
    // Read before sending: completion clears Next and hands the list back to the filter, which may
    // free it.
    NET_BUFFER_LIST* next = nbl->Next;
    int buffers = 0;
    for (NET_BUFFER* nb = nbl->FirstNetBuffer; nb; nb = nb->Next) ++buffers;
    // Two buffers start the count at 3. Even if both complete inside Send, 1 remains until the
    // loop has ended, so the list cannot go back to the filter while the loop still reads
    // nb->Next.
    auto* record = new SendRecord{module, nbl, {buffers + 1}, {NDIS_STATUS_SUCCESS}, completeFlags};
    for (NET_BUFFER* nb = nbl->FirstNetBuffer; nb; nb = nb->Next) {
      std::vector<uint8_t> frame = Gather(nb);
      // Catches a frame too short for an Ethernet header and a gather that failed and came back
      // empty. Only this buffer is skipped; the others are still sent, but the list as a whole
      // reports the failure.
      if (frame.size() < kEthernetHeaderSize || frame.size() != nb->DataLength) {
        CompleteSendPart(record, NDIS_STATUS_INVALID_PARAMETER);
        continue;
      }
      // The bytes live only until the end of this pass: they are valid during Send, not in a
      // callback that runs later.
      module->path->Send(frame.data(), frame.size(), [record](NDIS_STATUS s) { CompleteSendPart(record, s); });
    }
    // Gives up the loop's own share, which completes the list if its buffers are already done. A
    // list without buffers starts at 1 and is completed here as invalid.
    CompleteSendPart(record, buffers ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_PARAMETER);
    nbl = next;
  }
}

void NdisFSendNetBufferListsComplete(NDIS_HANDLE ndisFilterHandle, NET_BUFFER_LIST* lists, uint32_t) {
  // Nothing above the filters sends through them on Linux (the system's stack sends directly), so
  // no list can come back up here.
  FilterModule* module = ModuleOf(ndisFilterHandle);
  if (module && lists) Debug("%s: send completion of a list nobody above sent\n", module->driver->service);
}

void NdisFCancelSendNetBufferLists(NDIS_HANDLE, void*) {}  // sends complete at once; nothing waits

// The path answers in the return value; no completion handler of the filter is called for these
// requests.
NDIS_STATUS NdisFOidRequest(NDIS_HANDLE ndisFilterHandle, NDIS_OID_REQUEST* request) {
  FilterModule* module = ModuleOf(ndisFilterHandle);
  if (!module || !request) return NDIS_STATUS_INVALID_PARAMETER;
  auto& d = request->DATA;
  switch (request->RequestType) {
    case NdisRequestQueryInformation:
    case NdisRequestQueryStatistics:
      return module->path->QueryInformation(d.QUERY_INFORMATION.Oid, d.QUERY_INFORMATION.InformationBuffer,
                                            d.QUERY_INFORMATION.InformationBufferLength,
                                            &d.QUERY_INFORMATION.BytesWritten, &d.QUERY_INFORMATION.BytesNeeded);
    case NdisRequestSetInformation:
      return module->path->SetInformation(d.SET_INFORMATION.Oid, d.SET_INFORMATION.InformationBuffer,
                                          d.SET_INFORMATION.InformationBufferLength, &d.SET_INFORMATION.BytesRead,
                                          &d.SET_INFORMATION.BytesNeeded);
    case NdisRequestMethod:
      // The byte counts are cleared so the caller does not read stale values from a request that
      // was not carried out.
      d.METHOD_INFORMATION.BytesWritten = d.METHOD_INFORMATION.BytesRead = d.METHOD_INFORMATION.BytesNeeded = 0;
      return NDIS_STATUS_NOT_SUPPORTED;
  }
  return NDIS_STATUS_NOT_SUPPORTED;
}

void NdisFOidRequestComplete(NDIS_HANDLE ndisFilterHandle, NDIS_OID_REQUEST* request, NDIS_STATUS status) {
  FilterModule* module = ModuleOf(ndisFilterHandle);
  if (!module) return;
  std::lock_guard lock(module->mutex);
  // Keyed by the request's address. The entry stays until OidRequestFromAbove collects it, so
  // completing before the wait begins loses nothing.
  module->completedRequests[request] = status;
  module->changed.notify_all();
}

void NdisFCancelOidRequest(NDIS_HANDLE, void*) {}  // requests below are answered at once

NDIS_STATUS NdisOpenConfigurationEx(const NDIS_CONFIGURATION_OBJECT* object, NDIS_HANDLE* configurationHandle) {
  if (configurationHandle) *configurationHandle = nullptr;
  // On success the caller owns a heap copy of the object and must release it with
  // NdisCloseConfiguration.
  if (!object || !configurationHandle) return NDIS_STATUS_INVALID_PARAMETER;
  *configurationHandle = new NDIS_CONFIGURATION_OBJECT(*object);
  return NDIS_STATUS_SUCCESS;
}

void NdisCloseConfiguration(NDIS_HANDLE configurationHandle) {
  delete static_cast<NDIS_CONFIGURATION_OBJECT*>(configurationHandle);
}

// ---- Test control ----

FilterModuleState GetFilterModuleState(const std::string& service, const std::string& pathName) {
  // Waits for a transition in progress under this mutex to end. Detached is also the answer for an
  // unknown service or path.
  std::lock_guard control(TheHost().control);
  for (FilterModule* m : ModulesOn(pathName))
    if (m->driver->service == service) return m->state.load();
  return FilterModuleState::Detached;
}

NDIS_STATUS PauseFilterModules(const std::string& pathName) {
  std::lock_guard control(TheHost().control);
  // One failure does not stop the loop: the remaining modules are still paused, and the last
  // failure is what the caller gets. Restarting and attaching by path name work the same way.
  NDIS_STATUS result = NDIS_STATUS_SUCCESS;
  for (FilterModule* m : ModulesOn(pathName))
    if (NDIS_STATUS s = Pause(*m); s != NDIS_STATUS_SUCCESS) result = s;
  return result;
}

NDIS_STATUS RestartFilterModules(const std::string& pathName) {
  std::lock_guard control(TheHost().control);
  NDIS_STATUS result = NDIS_STATUS_SUCCESS;
  for (FilterModule* m : ModulesOn(pathName))
    if (NDIS_STATUS s = Restart(*m); s != NDIS_STATUS_SUCCESS) result = s;
  return result;
}

NDIS_STATUS DetachFilterModules(const std::string& pathName) {
  std::lock_guard control(TheHost().control);
  for (FilterModule* m : ModulesOn(pathName)) Detach(m);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS AttachFilterModules(const std::string& pathName) {
  Host& host = TheHost();
  std::lock_guard control(host.control);
  std::shared_ptr<NetworkPath> path = FindPath(pathName);
  if (!path) return NDIS_STATUS_INVALID_PARAMETER;
  std::vector<FilterDriver*> list;
  {
    std::lock_guard lock(host.lists);
    list = host.drivers;
  }
  NDIS_STATUS result = NDIS_STATUS_SUCCESS;
  // A driver whose binding to this path is switched off counts as a failure in the result, since
  // Attach reports it as not accepted.
  for (FilterDriver* d : list)
    if (NDIS_STATUS s = Attach(d, path); s != NDIS_STATUS_SUCCESS) result = s;
  return result;
}

void ApplyBindingSettings(const std::string& service) {
  NotifyBindingSettingsChanged(service);  // the other hosts first
  Host& host = TheHost();
  std::lock_guard control(host.control);
  FilterDriver* driver = nullptr;
  std::vector<FilterModule*> modules;
  {
    std::lock_guard lock(host.lists);
    for (FilterDriver* d : host.drivers)
      if (d->service == service) driver = d;
    for (FilterModule* m : host.modules)
      if (driver && m->driver == driver) modules.push_back(m);
  }
  if (!driver) return;
  // Modules whose binding is now off go first. The attach loop after it needs no check of its own,
  // because Attach refuses disabled bindings.
  for (FilterModule* m : modules)
    if (!IsBindingEnabled(service, m->path->name())) Detach(m);
  for (auto& path : Paths()) Attach(driver, path);  // a path it is on already stays as it is
}

NDIS_STATUS OidRequestFromAbove(const std::string& pathName, NDIS_OID_REQUEST* request) {
  std::vector<FilterModule*> modules = ModulesOn(pathName);
  std::shared_ptr<NetworkPath> path = FindPath(pathName);
  if (modules.empty()) {
    if (!path || !request) return NDIS_STATUS_INVALID_PARAMETER;
    return NDIS_STATUS_NOT_SUPPORTED;
  }
  // Only the module attached first on the path receives the request; whether it goes further down
  // is up to that filter's handler, through NdisFOidRequest.
  FilterModule* module = modules.front();
  // A filter without an OID handler is passed over, and the path answers directly.
  if (!module->driver->ch.OidRequestHandler) return NdisFOidRequest(module, request);
  const NDIS_STATUS status = module->driver->ch.OidRequestHandler(module->context, request);
  if (status != NDIS_STATUS_PENDING) return status;
  std::unique_lock lock(module->mutex);
  // The condition looks for this request's own entry, because the same variable is also signalled
  // for pauses, restarts and other requests.
  module->changed.wait(lock, [&] { return module->completedRequests.count(request) != 0; });
  const NDIS_STATUS final = module->completedRequests[request];
  // Removed so that a later request at the same address does not pick up this old result.
  module->completedRequests.erase(request);
  return final;
}

uint64_t ReceiveCountMismatches() { return TheHost().countMismatches.load(); }

}  // namespace platform::ndis
