// The entry points: lists, the driver API table, overlapped pools and hot-plug over the active back end.
#include "platform/usbk/usbk.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "backend.h"

namespace platform::usbk {

namespace {

// Kept per thread, so a failure on one thread never shows up in UsbK_GetLastError on another.
thread_local uint32_t t_lastError = 0;

BOOL fail(uint32_t code) {
  t_lastError = code;
  return 0;
}
// Success also clears the code of an earlier failure, so a caller has to read UsbK_GetLastError
// before its next call on the same thread.
BOOL succeed() {
  t_lastError = 0;
  return 1;
}

// Every handle given out is registered with its kind, so a stale or foreign value is refused.
enum class Kind { List, Interface, Pool, Overlapped, Hotplug };
// The three helpers below hold this for one set operation and take no other lock meanwhile, so
// they can be called while another lock of this layer is held.
std::mutex g_handlesLock;  // leaf
// Built on first use, so it does not depend on the initialisation order of other globals. The kind
// is part of the key: a list handle passed where a pool is expected is not found.
std::set<std::pair<const void*, Kind>>& handles() {
  static std::set<std::pair<const void*, Kind>> set;
  return set;
}
void addHandle(const void* h, Kind k) {
  std::lock_guard<std::mutex> guard(g_handlesLock);
  handles().insert({h, k});
}
// Tells whether this call took the entry out. When two threads free one list, pool or hot-plug
// handle, one gets true and goes on to delete; the other gets false.
bool removeHandle(const void* h, Kind k) {
  std::lock_guard<std::mutex> guard(g_handlesLock);
  return handles().erase({h, k}) != 0;
}
// Compares the address without following it, so null or an arbitrary value can be tested.
bool isHandle(const void* h, Kind k) {
  std::lock_guard<std::mutex> guard(g_handlesLock);
  return handles().count({h, k}) != 0;
}

// LstK_MoveNext hands out pointers into records. The vector is not changed after LstK_Init, so
// they stay valid until LstK_Free.
struct ListHandle {
  std::vector<KLST_DEVINFO> records;
  size_t cursor = 0;  // 0: before the first record
};

// One opened device, shared by its interface handles and its pools; it lives until the last of
// them is gone. The interfaces are filled in by apiInit and not changed afterwards, which is why
// they are read without the lock.
struct Session {
  std::unique_ptr<DeviceIo> io;
  std::vector<InterfacePipes> interfaces;
  std::mutex lock;  // guards the policies
  // Keyed by the pipe ID with its direction bit, such as 0x81. A missing entry reads as 0.
  std::map<uint8_t, uint32_t> timeouts;
  std::map<uint8_t, bool> rawIO;
};

struct InterfaceHandle {
  std::shared_ptr<Session> session;
  size_t index = 0;  // into session->interfaces
};

struct Pool;
// The address of this object is the handle the caller holds. Its transfer is shared because Submit
// and Cancel receive the same pointer, and one Transfer serves one read after another through
// Start.
struct Overlapped {
  Pool* pool = nullptr;
  bool inUse = false;
  std::shared_ptr<Transfer> transfer = std::make_shared<Transfer>();
};

// Each Overlapped is allocated on its own, so its registered address stays the same while the
// vector grows. The session pointer keeps the device open even after the interface handle was
// freed.
struct Pool {
  std::shared_ptr<Session> session;
  std::mutex lock;  // guards inUse of the handles
  std::vector<std::unique_ptr<Overlapped>> handles;
};

// running counts the dispatches that have picked this handle and not finished with it; HotK_Free
// waits on idle until it is 0. callingThread lets HotK_Free notice that it was called from inside
// the callback.
struct Hotplug {
  KHOT_PARAMS params{};
  std::mutex lock;
  std::condition_variable idle;
  int running = 0;
  bool freed = false;
  std::thread::id callingThread;
};

std::mutex g_hotplugLock;  // guards g_hotplugs and the back end's listener
std::vector<Hotplug*> g_hotplugs;

InterfaceHandle* interfaceOf(KUSB_HANDLE h) {
  return isHandle(h, Kind::Interface) ? static_cast<InterfaceHandle*>(h) : nullptr;
}

// Returns 0 for a pipe without a policy. apiReadPipe turns that into a wait without limit,
// apiWritePipe hands it to the back end as it is. Takes the session lock itself, so it must not be
// called with that lock held.
uint32_t pipeTimeout(Session& s, uint8_t pipe) {
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.timeouts.find(pipe);
  return found == s.timeouts.end() ? 0 : found->second;
}

// Works in two passes: it collects the handles under g_hotplugLock, then calls them with no lock
// held. A callback may call HotK_Free, which takes both locks, so calling it under either one
// would deadlock.
void dispatchHotplug(const KLST_DEVINFO& info, int32_t plugType) {
  std::vector<Hotplug*> targets;
  {
    std::lock_guard<std::mutex> guard(g_hotplugLock);
    for (Hotplug* h : g_hotplugs) {
      // The order is g_hotplugLock first, then the lock of the handle. HotK_Free lets go of the
      // first before it takes the second, so the two cannot block each other.
      std::lock_guard<std::mutex> hg(h->lock);
      if (h->freed) continue;
      // Counted before the locks are released, so HotK_Free cannot delete the handle between this
      // pass and the callback.
      ++h->running;
      targets.push_back(h);
    }
  }
  for (Hotplug* h : targets) {
    // Each callback gets its own copy, so a change it makes to the record does not reach the next
    // one. The copy ends with the loop pass; a callback that needs the record later must copy it.
    KLST_DEVINFO copy = info;
    {
      std::lock_guard<std::mutex> hg(h->lock);
      h->callingThread = std::this_thread::get_id();
    }
    if (h->params.OnHotPlug) h->params.OnHotPlug(h, &copy, plugType);
    std::lock_guard<std::mutex> hg(h->lock);
    h->callingThread = std::thread::id();
    // Notified with the lock held: the waiter in HotK_Free cannot go on to delete the handle while
    // its condition variable is still in use here.
    if (--h->running == 0) h->idle.notify_all();
  }
}

// -- the driver API table ----------------------------------------------------------------------
BOOL apiInit(KUSB_HANDLE* handle, KLST_DEVINFO_HANDLE info) {
  if (!handle || !info) return fail(USBK_ERROR_INVALID_PARAMETER);
  uint32_t error = 0;
  // Until the handle is made, this local pointer is the sole owner, so every early return below
  // also destroys the opened device.
  auto session = std::make_shared<Session>();
  session->io = ActiveBackend().Open(*info, &error);
  // A back end that opens nothing and gives no reason is reported as a device that is not
  // connected.
  if (!session->io) return fail(error ? error : USBK_ERROR_DEVICE_NOT_CONNECTED);
  session->interfaces = session->io->Interfaces();
  if (session->interfaces.empty()) return fail(USBK_ERROR_NOT_SUPPORTED);
  // Init claims the first interface only. The others are claimed one by one in
  // apiGetAssociatedInterface.
  if (const uint32_t claim = session->io->Claim(session->interfaces[0].number)) return fail(claim);
  auto* h = new InterfaceHandle{session, 0};
  addHandle(h, Kind::Interface);
  *handle = h;
  return succeed();
}

// Gives back the interface of this handle. The device itself stays open as long as an associated
// handle or a pool still shares the session.
BOOL apiFree(KUSB_HANDLE handle) {
  InterfaceHandle* h = interfaceOf(handle);
  if (!h || !removeHandle(h, Kind::Interface)) return fail(USBK_ERROR_INVALID_HANDLE);
  h->session->io->Release(h->session->interfaces[h->index].number);
  delete h;
  return succeed();
}

BOOL apiGetAssociatedInterface(KUSB_HANDLE handle, uint8_t associatedIndex, KUSB_HANDLE* associated) {
  InterfaceHandle* h = interfaceOf(handle);
  if (!h || !associated) return fail(h ? USBK_ERROR_INVALID_PARAMETER : USBK_ERROR_INVALID_HANDLE);
  // Counted from the interface after this one: from the handle of apiInit (index 0),
  // associatedIndex 0 gives interface 1 and 1 gives interface 2. With two interfaces the second
  // request ends in NO_MORE_ITEMS.
  const size_t index = h->index + 1 + associatedIndex;
  if (index >= h->session->interfaces.size()) return fail(USBK_ERROR_NO_MORE_ITEMS);
  if (const uint32_t claim = h->session->io->Claim(h->session->interfaces[index].number)) return fail(claim);
  auto* a = new InterfaceHandle{h->session, index};
  addHandle(a, Kind::Interface);
  *associated = a;
  return succeed();
}

BOOL apiQueryPipe(KUSB_HANDLE handle, uint8_t altSetting, uint8_t pipeIndex, WINUSB_PIPE_INFORMATION* info) {
  InterfaceHandle* h = interfaceOf(handle);
  if (!h || !info) return fail(h ? USBK_ERROR_INVALID_PARAMETER : USBK_ERROR_INVALID_HANDLE);
  const auto& pipes = h->session->interfaces[h->index].pipes;
  // Alternate setting 0 is the one served. Any other setting gives the same code as an index past
  // the last pipe, so a caller that counts up stops at either.
  if (altSetting != 0 || pipeIndex >= pipes.size()) return fail(USBK_ERROR_NO_MORE_ITEMS);
  *info = pipes[pipeIndex];
  return succeed();
}

// Policies belong to the session, so handles of associated interfaces share them. A value longer
// than needed is accepted and its first bytes are used; one that is too short falls through to
// INVALID_PARAMETER.
BOOL apiSetPipePolicy(KUSB_HANDLE handle, uint8_t pipeId, uint32_t policy, uint32_t length, void* value) {
  InterfaceHandle* h = interfaceOf(handle);
  if (!h) return fail(USBK_ERROR_INVALID_HANDLE);
  if (!value) return fail(USBK_ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(h->session->lock);
  if (policy == USBK_PIPE_TRANSFER_TIMEOUT && length >= 4) {
    uint32_t ms = 0;
    // Copied bytewise because the caller's pointer need not be aligned for a uint32_t.
    std::memcpy(&ms, value, 4);
    h->session->timeouts[pipeId] = ms;
    return succeed();
  }
  if (policy == USBK_RAW_IO && length >= 1) {
    h->session->rawIO[pipeId] = *static_cast<uint8_t*>(value) != 0;
    return succeed();
  }
  return fail(USBK_ERROR_INVALID_PARAMETER);
}

// On entry length is the room in value and must be at least 4; on success it is set to the 4 bytes
// written. The maximum transfer size is the same for every pipe: 4 << 20 = 4194304 bytes.
BOOL apiGetPipePolicy(KUSB_HANDLE handle, uint8_t pipeId, uint32_t policy, uint32_t* length, void* value) {
  InterfaceHandle* h = interfaceOf(handle);
  if (!h) return fail(USBK_ERROR_INVALID_HANDLE);
  if (!length || !value || *length < 4) return fail(USBK_ERROR_INVALID_PARAMETER);
  uint32_t result = 0;
  if (policy == USBK_PIPE_TRANSFER_TIMEOUT) result = pipeTimeout(*h->session, pipeId);
  else if (policy == USBK_MAXIMUM_TRANSFER_SIZE) result = 4u << 20;
  else return fail(USBK_ERROR_INVALID_PARAMETER);
  std::memcpy(value, &result, 4);
  *length = 4;
  return succeed();
}

BOOL apiControlTransfer(KUSB_HANDLE handle, WINUSB_SETUP_PACKET setup, uint8_t* buffer, uint32_t length,
                        uint32_t* transferred, void* overlapped) {
  InterfaceHandle* h = interfaceOf(handle);
  if (!h) return fail(USBK_ERROR_INVALID_HANDLE);
  if (overlapped || (length && !buffer)) return fail(USBK_ERROR_INVALID_PARAMETER);
  uint32_t n = 0;
  const uint32_t error = h->session->io->Control(setup, buffer, length, &n);
  // The count is passed on before the error is looked at, so the caller also learns how much was
  // moved by a transfer that failed.
  if (transferred) *transferred = n;
  return error ? fail(error) : succeed();
}

// With an overlapped handle the read is queued and the call returns 0 with IO_PENDING, which is
// the normal outcome; OvlK_Wait delivers the result. Without one, a Transfer of its own is queued
// and waited for here.
BOOL apiReadPipe(KUSB_HANDLE handle, uint8_t pipeId, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                 void* overlapped) {
  InterfaceHandle* h = interfaceOf(handle);
  if (!h) return fail(USBK_ERROR_INVALID_HANDLE);
  if (!buffer && length) return fail(USBK_ERROR_INVALID_PARAMETER);
  if (transferred) *transferred = 0;
  if (overlapped) {
    if (!isHandle(overlapped, Kind::Overlapped)) return fail(USBK_ERROR_INVALID_HANDLE);
    auto* o = static_cast<Overlapped*>(overlapped);
    // Start would overwrite the buffer and length of a read the back end still works on.
    if (o->transfer->GetState() == Transfer::State::Pending) return fail(USBK_ERROR_RESOURCE_IN_USE);
    // Start has to come before Submit: Complete ignores a transfer that is not pending, so a
    // result arriving right after Submit would be lost.
    o->transfer->Start(pipeId, buffer, length);
    if (const uint32_t error = h->session->io->Submit(o->transfer)) {
      // A refused transfer gets no completion from the back end. Left pending, it would make
      // releaseOverlapped wait forever.
      o->transfer->Complete(error, 0);
      return fail(error);
    }
    return fail(USBK_ERROR_IO_PENDING);
  }
  auto transfer = std::make_shared<Transfer>();
  transfer->Start(pipeId, buffer, length);
  if (const uint32_t error = h->session->io->Submit(transfer)) return fail(error);
  const uint32_t timeout = pipeTimeout(*h->session, pipeId);
  // A policy of 0 becomes -1, a wait without limit; 250 waits 250 ms.
  if (!transfer->Wait(timeout == 0 ? -1 : static_cast<int32_t>(timeout))) {
    h->session->io->Abort(pipeId);
    // The buffer belongs to the caller, so this must not return before the transfer has ended;
    // until then the back end may still write to it.
    transfer->Wait(-1);
    return fail(USBK_ERROR_SEM_TIMEOUT);
  }
  if (transferred) *transferred = transfer->Transferred();
  return transfer->Error() ? fail(transfer->Error()) : succeed();
}

// Writes are synchronous: an overlapped handle is refused, and the time-out is left to the back
// end.
BOOL apiWritePipe(KUSB_HANDLE handle, uint8_t pipeId, const uint8_t* buffer, uint32_t length, uint32_t* transferred,
                  void* overlapped) {
  InterfaceHandle* h = interfaceOf(handle);
  if (!h) return fail(USBK_ERROR_INVALID_HANDLE);
  if ((!buffer && length) || overlapped) return fail(USBK_ERROR_INVALID_PARAMETER);
  uint32_t n = 0;
  const uint32_t error = h->session->io->Write(pipeId, buffer, length, pipeTimeout(*h->session, pipeId), &n);
  if (transferred) *transferred = n;
  return error ? fail(error) : succeed();
}

BOOL apiAbortPipe(KUSB_HANDLE handle, uint8_t pipeId) {
  InterfaceHandle* h = interfaceOf(handle);
  if (!h) return fail(USBK_ERROR_INVALID_HANDLE);
  h->session->io->Abort(pipeId);
  return succeed();
}

BOOL apiResetPipe(KUSB_HANDLE handle, uint8_t pipeId) {
  InterfaceHandle* h = interfaceOf(handle);
  if (!h) return fail(USBK_ERROR_INVALID_HANDLE);
  const uint32_t error = h->session->io->Reset(pipeId);
  return error ? fail(error) : succeed();
}

// A pending read is cancelled alone: the other reads of its pipe belong to other users.
void releaseOverlapped(Overlapped* o) {
  if (o->transfer->GetState() == Transfer::State::Pending) {
    o->pool->session->io->Cancel(o->transfer);
    // Cancel asks for the end, this waits for it. Afterwards the back end is done with the
    // caller's buffer, and Reset below takes effect, since it leaves a pending transfer alone.
    o->transfer->Wait(-1);
  }
  o->transfer->Reset();
  // The handle is marked free last. Otherwise OvlK_Duzudav could give it to another thread whose
  // new read would then meet the Reset above.
  std::lock_guard<std::mutex> guard(o->pool->lock);
  o->inUse = false;
}

}  // namespace

void SetLastError(uint32_t code) { t_lastError = code; }

// -- Transfer ------------------------------------------------------------------------------------
void Transfer::Start(uint8_t p, uint8_t* b, uint32_t n) {
  std::lock_guard<std::mutex> guard(m_lock);
  pipe = p;
  buffer = b;
  length = n;
  // Allowed from any state, so the caller has to rule out a pending transfer first. The old error
  // and count are cleared with it.
  m_state = State::Pending;
  m_error = 0;
  m_transferred = 0;
}

// The first completion wins. If a read ends with error 0 and 64 bytes and an abort comes just
// after, the result stays 0 and 64.
void Transfer::Complete(uint32_t error, uint32_t transferred) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_state != State::Pending) return;
    m_state = State::Done;
    m_error = error;
    m_transferred = transferred;
  }
  // Notified after the lock is released, so a woken waiter does not run straight into it.
  m_done.notify_all();
}

// A negative time-out waits without limit, 0 just looks. False means the transfer is still pending
// and still queued. An idle transfer counts as done and returns true at once, which is why
// OvlK_Wait tests for Idle beforehand.
bool Transfer::Wait(int32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  auto done = [&] { return m_state != State::Pending; };
  if (timeoutMs < 0) {
    m_done.wait(guard, done);
    return true;
  }
  return m_done.wait_for(guard, std::chrono::milliseconds(timeoutMs), done);
}

// A snapshot: Pending may turn into Done right after the return.
Transfer::State Transfer::GetState() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_state;
}
uint32_t Transfer::Error() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_error;
}
uint32_t Transfer::Transferred() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_transferred;
}
// Changes the state alone; error and count keep their values until the next Start. A pending
// transfer is left as it is.
void Transfer::Reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_state != State::Pending) m_state = State::Idle;
}

}  // namespace platform::usbk

using namespace platform::usbk;

// -- lists -----------------------------------------------------------------------------------------
extern "C" USBK_API BOOL LibK_LoadDriverAPI(KUSB_DRIVER_API* api, int32_t driverID) {
  if (!api) return fail(USBK_ERROR_INVALID_PARAMETER);
  // The table below is filled by position, so its order must match the members of KUSB_DRIVER_API.
  // apiAbortPipe and apiResetPipe have the same signature: swapping them would still compile.
  if (driverID != 0) return fail(USBK_ERROR_NOT_SUPPORTED);
  *api = KUSB_DRIVER_API{apiInit,         apiFree,    apiGetAssociatedInterface, apiQueryPipe,
                         apiSetPipePolicy, apiGetPipePolicy, apiControlTransfer, apiReadPipe,
                         apiWritePipe,    apiAbortPipe, apiResetPipe};
  return succeed();
}

extern "C" USBK_API BOOL LstK_Init(KLST_HANDLE* list, uint32_t /*flags*/) {
  if (!list) return fail(USBK_ERROR_INVALID_PARAMETER);
  // The list is a snapshot; a device plugged in later appears in a new list.
  auto* l = new ListHandle{ActiveBackend().List(), 0};
  addHandle(l, Kind::List);
  *list = l;
  return succeed();
}

extern "C" USBK_API BOOL LstK_Count(KLST_HANDLE list, uint32_t* count) {
  if (!isHandle(list, Kind::List)) return fail(USBK_ERROR_INVALID_HANDLE);
  if (!count) return fail(USBK_ERROR_INVALID_PARAMETER);
  *count = static_cast<uint32_t>(static_cast<ListHandle*>(list)->records.size());
  return succeed();
}

extern "C" USBK_API BOOL LstK_MoveReset(KLST_HANDLE list) {
  if (!isHandle(list, Kind::List)) return fail(USBK_ERROR_INVALID_HANDLE);
  static_cast<ListHandle*>(list)->cursor = 0;
  return succeed();
}

// With two records the cursor goes 0, 1, 2 and the third call fails, leaving it at 2 until
// LstK_MoveReset. A null info skips a record.
extern "C" USBK_API BOOL LstK_MoveNext(KLST_HANDLE list, KLST_DEVINFO_HANDLE* info) {
  if (!isHandle(list, Kind::List)) return fail(USBK_ERROR_INVALID_HANDLE);
  auto* l = static_cast<ListHandle*>(list);
  if (l->cursor >= l->records.size()) return fail(USBK_ERROR_NO_MORE_ITEMS);
  if (info) *info = &l->records[l->cursor];
  ++l->cursor;
  return succeed();
}

extern "C" USBK_API BOOL LstK_Free(KLST_HANDLE list) {
  if (!removeHandle(list, Kind::List)) return fail(USBK_ERROR_INVALID_HANDLE);
  delete static_cast<ListHandle*>(list);
  return succeed();
}

// -- overlapped pools --------------------------------------------------------------------------------
extern "C" USBK_API BOOL OvlK_Init(KOVL_POOL_HANDLE* pool, KUSB_HANDLE handle, int32_t count, uint32_t /*flags*/) {
  InterfaceHandle* h = interfaceOf(handle);
  if (!h) return fail(USBK_ERROR_INVALID_HANDLE);
  if (!pool || count <= 0 || count > 512) return fail(USBK_ERROR_INVALID_PARAMETER);
  auto* p = new Pool;
  // The pool keeps the session, not the interface handle, so it goes on working after that handle
  // is freed.
  p->session = h->session;
  for (int32_t i = 0; i < count; ++i) {
    auto o = std::make_unique<Overlapped>();
    o->pool = p;
    // Each handle is registered by itself, so the wait and release calls can check it without
    // being given the pool.
    addHandle(o.get(), Kind::Overlapped);
    p->handles.push_back(std::move(o));
  }
  addHandle(p, Kind::Pool);
  *pool = p;
  return succeed();
}

// Ends every pending read before the pool is deleted, so it can block until the back end has
// finished them. The read buffers must stay valid until it returns.
extern "C" USBK_API BOOL OvlK_Free(KOVL_POOL_HANDLE pool) {
  if (!removeHandle(pool, Kind::Pool)) return fail(USBK_ERROR_INVALID_HANDLE);
  auto* p = static_cast<Pool*>(pool);
  for (auto& o : p->handles) {
    removeHandle(o.get(), Kind::Overlapped);
    releaseOverlapped(o.get());
  }
  delete p;
  return succeed();
}

// Gives out the first handle not in use, with its transfer set back to idle. The search and the
// marking share one lock, so two threads cannot get the same handle.
extern "C" USBK_API BOOL OvlK_Duzudav(KOVL_HANDLE* overlapped, KOVL_POOL_HANDLE pool) {
  if (!isHandle(pool, Kind::Pool)) return fail(USBK_ERROR_INVALID_HANDLE);
  if (!overlapped) return fail(USBK_ERROR_INVALID_PARAMETER);
  auto* p = static_cast<Pool*>(pool);
  std::lock_guard<std::mutex> guard(p->lock);
  for (auto& o : p->handles) {
    if (o->inUse) continue;
    o->inUse = true;
    o->transfer->Reset();
    *overlapped = o.get();
    return succeed();
  }
  return fail(USBK_ERROR_NO_MORE_ITEMS);
}

// The handle stays registered, as the pool still owns it, and OvlK_Duzudav can give it out again.
extern "C" USBK_API BOOL OvlK_Release(KOVL_HANDLE overlapped) {
  if (!isHandle(overlapped, Kind::Overlapped)) return fail(USBK_ERROR_INVALID_HANDLE);
  releaseOverlapped(static_cast<Overlapped*>(overlapped));
  return succeed();
}

// A time-out without the cancel flag leaves the read queued, so the caller can wait again. With
// the flag the read is cancelled and its end awaited. A finished transfer stays finished, so a
// repeated wait gives the same result.
extern "C" USBK_API BOOL OvlK_Wait(KOVL_HANDLE overlapped, int32_t timeoutMs, uint32_t flags, uint32_t* transferred) {
  if (!isHandle(overlapped, Kind::Overlapped)) return fail(USBK_ERROR_INVALID_HANDLE);
  auto* o = static_cast<Overlapped*>(overlapped);
  if (transferred) *transferred = 0;
  // Nothing was started on this handle; Transfer::Wait would return at once with the result of an
  // earlier read.
  if (o->transfer->GetState() == Transfer::State::Idle) return fail(USBK_ERROR_INVALID_PARAMETER);
  if (!o->transfer->Wait(timeoutMs)) {
    if (!(flags & KOVL_WAIT_FLAG_CANCEL_ON_TIMEOUT)) return fail(USBK_ERROR_IO_INCOMPLETE);
    const bool cancelled = o->pool->session->io->Cancel(o->transfer);
    o->transfer->Wait(-1);
    if (transferred) *transferred = o->transfer->Transferred();
    const uint32_t error = o->transfer->Error();
    if (error == 0) return succeed();  // it completed before the cancel took
    // CANCELLED is reported when the cancel of this call ended the read. Any other error, such as
    // an unplugged device, keeps its own code.
    return fail(cancelled && error == USBK_ERROR_OPERATION_ABORTED ? USBK_ERROR_CANCELLED : error);
  }
  if (transferred) *transferred = o->transfer->Transferred();
  return o->transfer->Error() ? fail(o->transfer->Error()) : succeed();
}

extern "C" USBK_API BOOL OvlK_WaitAndRelease(KOVL_HANDLE overlapped, int32_t timeoutMs, uint32_t* transferred) {
  if (!isHandle(overlapped, Kind::Overlapped)) return fail(USBK_ERROR_INVALID_HANDLE);
  auto* o = static_cast<Overlapped*>(overlapped);
  if (o->transfer->GetState() == Transfer::State::Pending) o->transfer->Wait(timeoutMs);
  // Read before the release: afterwards the handle may go to another caller, whose Start sets the
  // count to 0.
  if (transferred) *transferred = o->transfer->Transferred();
  releaseOverlapped(o);
  return succeed();
}

// The handle stays with its holder, ready for another read, whereas OvlK_Release returns it to the
// pool.
extern "C" USBK_API BOOL OvlK_ReUse(KOVL_HANDLE overlapped) {
  if (!isHandle(overlapped, Kind::Overlapped)) return fail(USBK_ERROR_INVALID_HANDLE);
  auto* o = static_cast<Overlapped*>(overlapped);
  if (o->transfer->GetState() == Transfer::State::Pending) return fail(USBK_ERROR_RESOURCE_IN_USE);
  o->transfer->Reset();
  return succeed();
}

// -- hot-plug ----------------------------------------------------------------------------------------
extern "C" USBK_API BOOL HotK_Init(KHOT_HANDLE* hotHandle, KHOT_PARAMS* params) {
  if (!hotHandle || !params || !params->OnHotPlug) return fail(USBK_ERROR_INVALID_PARAMETER);
  auto* h = new Hotplug;
  h->params = *params;
  addHandle(h, Kind::Hotplug);
  std::lock_guard<std::mutex> guard(g_hotplugLock);
  g_hotplugs.push_back(h);
  // One listener serves all handles, so it is set with the first one; dispatchHotplug spreads the
  // events.
  if (g_hotplugs.size() == 1) ActiveBackend().SetHotplugListener(dispatchHotplug);
  *hotHandle = h;
  return succeed();
}

// Returns once no callback of this handle runs, unless called from inside one.
extern "C" USBK_API BOOL HotK_Free(KHOT_HANDLE hotHandle) {
  if (!removeHandle(hotHandle, Kind::Hotplug)) return fail(USBK_ERROR_INVALID_HANDLE);
  auto* h = static_cast<Hotplug*>(hotHandle);
  bool last = false;
  {
    std::lock_guard<std::mutex> guard(g_hotplugLock);
    // New dispatches no longer find the handle after this. Those that already collected it are
    // counted in running.
    g_hotplugs.erase(std::remove(g_hotplugs.begin(), g_hotplugs.end(), h), g_hotplugs.end());
    last = g_hotplugs.empty();
  }
  bool idle = false;
  {
    std::unique_lock<std::mutex> hg(h->lock);
    h->freed = true;
    // Inside its own callback running includes the caller, so a wait here would never end.
    if (h->callingThread != std::this_thread::get_id()) h->idle.wait(hg, [&] { return h->running == 0; });
    idle = h->running == 0;
  }
  if (last) ActiveBackend().SetHotplugListener(nullptr);
  if (idle) delete h;  // a handle freed from inside its own callback stays allocated
  return succeed();
}

// -- additions ---------------------------------------------------------------------------------------
extern "C" USBK_API uint32_t UsbK_GetLastError(void) { return t_lastError; }

extern "C" USBK_API BOOL UsbK_GetTopologyRoot(char* buffer, size_t size) {
  const std::string root = ActiveBackend().TopologyRoot();
  // The final zero needs room too: a root of 3 characters fails with size 3 and fits with size 4.
  if (!buffer || size <= root.size()) return fail(USBK_ERROR_BAD_LENGTH);
  std::memcpy(buffer, root.c_str(), root.size() + 1);
  return succeed();
}

// The device is named by its topology name, so no open interface handle is needed.
extern "C" USBK_API BOOL UsbK_GetStringDescriptor(const char* topologyName, uint8_t index, uint16_t languageID,
                                                  uint8_t* buffer, uint32_t length, uint32_t* transferred) {
  if (!topologyName || !buffer) return fail(USBK_ERROR_INVALID_PARAMETER);
  uint32_t n = 0;
  const uint32_t error = ActiveBackend().StringDescriptor(topologyName, index, languageID, buffer, length, &n);
  if (transferred) *transferred = n;
  return error ? fail(error) : succeed();
}

extern "C" USBK_API const char* UsbK_BackendName(void) { return ActiveBackend().Name(); }

// Returns 0 or 1 without fail or succeed, so asking for the problem keeps the error code of the
// call that failed before.
extern "C" USBK_API BOOL UsbK_GetBackendProblem(char* buffer, size_t size) {
  const std::string problem = ActiveBackend().Problem();
  if (problem.empty() || !buffer || size == 0) return 0;
  // A long text is cut, not refused: with size 8, 7 characters and the final zero are written.
  const size_t n = std::min(problem.size(), size - 1);
  std::memcpy(buffer, problem.data(), n);
  buffer[n] = 0;
  return 1;
}

extern "C" USBK_API BOOL UsbKSim_Command(const char* command) {
  if (!command) return fail(USBK_ERROR_INVALID_PARAMETER);
  // A command that is unknown and one that is rejected give the same code, as the back end answers
  // with a plain yes or no.
  return ActiveBackend().Command(command) ? succeed() : fail(USBK_ERROR_NOT_SUPPORTED);
}
