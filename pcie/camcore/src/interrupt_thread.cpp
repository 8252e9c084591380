// The interrupt thread: FPGA interrupts arrive as named events that pcikmd sets.
#include "camcore/interrupt_thread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "camcore/dbg_output.h"
#include "camcore/fpgauio.h"
#include "camcore/osutils.h"
#include "platform/devio.h"
#include "platform/kernel/event_handles.h"
#include "platform/sync.h"

namespace devio = platform::devio;

namespace {
constexpr int kEvents = 3;
constexpr uint32_t kWaitMs = 100;
const uint32_t kRegisterCodes[kEvents] = {IOCTL_SET_IO_EVENT, IOCTL_SET_STATISTIC_EVENT, IOCTL_SET_SC_EVENT};
const char* const kEventNames[kEvents] = {"IOEvent%d", "STATISTICEvent%d", "SCEvent%d"};

// What one interrupt thread uses. The thread gets its own: one that outlives its stop keeps it and
// frees it when it ends, while a new thread may start with another.
struct Machinery {
  uint8_t running = 0;
  CallbackMgr* callbacks = nullptr;
  osEvent* wake = nullptr;    // set by an unpause: a paused thread resumes at once
  std::atomic<int> state{0};  // kRunning, then kEnded by the thread or kAbandoned by the delete
};
constexpr int kRunning = 1, kEnded = 2, kAbandoned = 3;

void FreeMachinery(Machinery* m) {
  cbmDeleteCallbackMgr(m->callbacks);
  if (m->wake) osEventDestroy(&m->wake);
  delete m;
}

osThread* g_interruptThread = nullptr;
uint8_t g_interruptPaused = 0;
CallbackMgr* g_interruptCallbacks = nullptr;
osEvent* g_interruptWake = nullptr;
platform::Event* g_interruptEvents[kEvents] = {};
// The events outlive the thread: pcikmd keeps their addresses until release-all, so they live as
// long as this loaded copy of the core.
std::unique_ptr<platform::Event> g_eventStore[kEvents];
// Interrupt threads that have not ended yet, also those a delete left to run. The events above go
// at unload only once they have ended (or after 5 s).
std::atomic<int> g_liveThreads{0};
Machinery* g_machinery = nullptr;
struct ThreadsEnded {
  ~ThreadsEnded() {
    // The running thread is joined: a thread still on its way out must not outlive the copy (nor be
    // caught half gone by whatever runs at process exit after this).
    InterruptThreadDelete();
    for (int i = 0; i < 500 && g_liveThreads.load() > 0; ++i) osSleep(10);
  }
} g_threadsEnded;

bool CreateMachinery() {
  osFlagSet(&g_interruptPaused, 1);
  auto* m = new Machinery;
  m->callbacks = cbmCreateCallbackMgr(4);
  m->wake = osEventCreate();
  if (m->callbacks == nullptr || m->wake == nullptr) {
    FreeMachinery(m);
    return false;
  }
  m->state.store(kRunning);
  g_liveThreads.fetch_add(1);
  g_interruptThread = osThreadCreate(InterruptThread, m, &m->running, "99:Interrupt Thread", 640);
  if (g_interruptThread == nullptr) {
    g_liveThreads.fetch_sub(1);
    FreeMachinery(m);
    return false;
  }
  g_machinery = m;
  g_interruptCallbacks = m->callbacks;
  g_interruptWake = m->wake;
  osThreadSetPrio(g_interruptThread, 2);
  return true;
}

void Serve(CallbackMgr* callbacks, int first) {
  for (int i = first; i < kEvents; ++i) {
    platform::Event* event = g_interruptEvents[i];
    if (event == nullptr || event->wait(0) != platform::kWaitSignalled) continue;
    // Before the handler: an interrupt raised while it runs sets the event again and is served next.
    event->reset();
    cbmCallAtIndex(callbacks, i + 1, nullptr);
  }
}
}  // namespace

platform::Event* CreateSomeEvent(uint32_t code, int index) {
  if (index < 0 || index >= kEvents) return nullptr;
  // pcikmd runs in this process and takes the event's address, so the event stays unnamed: a
  // machine-wide name would let another process's core of the same index reset our interrupts.
  if (!g_eventStore[index]) g_eventStore[index] = platform::Event::create(true, false, nullptr);
  if (!g_eventStore[index]) {
    dbgError("%s(): CreateEvent error = %d\n", __func__, errno);
    return nullptr;
  }
  platform::Event* raw = g_eventStore[index].get();
  raw->reset();
  // A thread left running by a delete may still serve this slot: it already holds the same event.
  if (g_interruptEvents[index] != raw) g_interruptEvents[index] = raw;
  if (g_dbgMask & 0x2) {
    char name[32];
    snprintf(name, sizeof(name), kEventNames[index], static_cast<int>(g_devIndex));
    dbgOutput("%s(): Waiting for %s...\n", __func__, name);
  }
  if (!RegisterSomeEvent(code, &g_interruptEvents[index])) return nullptr;
  return raw;
}

bool RegisterSomeEvent(uint32_t code, platform::Event** handle) {
  if (handle == nullptr || *handle == nullptr) return false;
  // The driver runs in this process: the event's address, published as a handle, is its handle.
  const uint64_t value = platform::kernel::PublishEventHandle(*handle);
  uint32_t error = devio::ERROR_INVALID_HANDLE;
  if (g_hFPGADevice != FPGA_INVALID_HANDLE && g_hFPGADevice != nullptr) {
    size_t returned = 0;
    error = static_cast<devio::Handle*>(g_hFPGADevice)
                ->DeviceIoControl(code, &value, sizeof(value), nullptr, 0, &returned, nullptr);
  }
  if (error != devio::ERROR_SUCCESS) {
    dbgError("%s(): Ioctl failed with code 0x%x.\n", __func__, error);
    return false;
  }
  return true;
}

void ReRegisterInterruptEvents() {
  for (int i = 0; i < kEvents; ++i) RegisterSomeEvent(kRegisterCodes[i], &g_interruptEvents[i]);
}

void RunInterruptLoop(void* argument);

void InterruptThread(void* argument) {
  auto* m = static_cast<Machinery*>(argument);
  RunInterruptLoop(m);
  // Left to run by a delete that could not wait for it: its machinery is the thread's to free.
  if (m->state.exchange(kEnded) == kAbandoned) FreeMachinery(m);
  g_liveThreads.fetch_sub(1);
}

void RunInterruptLoop(void* argument) {
  auto* m = static_cast<Machinery*>(argument);
  for (int i = 0; i < kEvents; ++i) {
    if (CreateSomeEvent(kRegisterCodes[i], i) == nullptr) {
      dbgError("%s(): Cannot create or register an event.\n", "InterruptThread");
      return;
    }
    if (g_dbgMask & 0x2) dbgOutput("%s(): Created and registered an event.\n", "InterruptThread");
  }
  platform::SyncObject* objects[kEvents] = {g_interruptEvents[0], g_interruptEvents[1], g_interruptEvents[2]};
  while (osFlagGet(&m->running)) {
    const int first = platform::waitForAny(objects, kEvents, kWaitMs);
    if (first < 0 || first >= kEvents) continue;
    if (osFlagGet(&g_interruptPaused)) {
      // The event stays signalled: wait for the unpause instead of spinning on it.
      osEventWaitFor(m->wake, static_cast<int>(kWaitMs));
      continue;
    }
    Serve(m->callbacks, first);
  }
  if (g_dbgMask & 0x2) dbgOutput("Exiting %s() loop.\n", "InterruptThread");
}

void osRegisterIRQCallBack(uint32_t interruptNumber, void* context, cbmCallback handler) {
  if (interruptNumber < 1 || interruptNumber > 3) {
    coreLogError("===== TRYING TO REGISTER AN UNKNOWN INTERRUPT NUMBER: %d: HALT\n",
                 static_cast<int>(interruptNumber));
    osFatalError(__func__, __LINE__);
  }
  if (g_interruptCallbacks == nullptr && !CreateMachinery()) {
    dbgError("%s(): Cannot start the interrupt thread.\n", __func__);
    return;
  }
  cbmRegisterCallbackAtIndex(g_interruptCallbacks, handler, static_cast<int>(interruptNumber), context);
  InterruptThreadUnpause();
}

void InterruptThreadPause() { osFlagSet(&g_interruptPaused, 1); }

void InterruptThreadUnpause() {
  osFlagSet(&g_interruptPaused, 0);
  if (g_interruptWake) osEventSet(g_interruptWake);
}

void InterruptThreadDelete() {
  osThreadDestroy(&g_interruptThread);
  Machinery* m = g_machinery;
  g_machinery = nullptr;
  g_interruptCallbacks = nullptr;
  g_interruptWake = nullptr;
  if (m == nullptr) return;
  // A thread that did not end within its stop still uses the machinery: it frees it at its end.
  if (m->state.exchange(kAbandoned) == kEnded) FreeMachinery(m);
}
