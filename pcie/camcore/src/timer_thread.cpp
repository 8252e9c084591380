// The timer thread: calls its periodic callbacks from a loop that waits one loop period at a time.
#include "camcore/timer_thread.h"

namespace {
// Runs periodic callbacks on one thread, which alternates between serving the callback manager and
// waiting on an event for a loop period. The create functions build the manager, the event and the
// thread, and TimerThreadSignalEvent cuts a wait short.
constexpr int kSlots = 10;
constexpr uint32_t kDefaultStack = 640;

CallbackMgr* g_timerCallbacks = nullptr;
osEvent* g_timerEvent = nullptr;
uint8_t g_timerRunning = 0;
osThread* g_timerThread = nullptr;
int g_timerLoopPeriodMs = 50;

int LoopPeriod() { return __atomic_load_n(&g_timerLoopPeriodMs, __ATOMIC_RELAXED); }
}  // namespace

void TimerThreadLoop(void*) {
  int r = 0;
  do {
    const int period = LoopPeriod();
    // The period counts as elapsed time only if the last wait returned 1; the first pass and other
    // wait results pass 0.
    if (g_timerCallbacks) cbmCallOnTimeout(g_timerCallbacks, r == 1 ? static_cast<uint32_t>(period) : 0);
    if (g_timerEvent) r = osEventWaitFor(g_timerEvent, period);
    else osSleep(static_cast<uint32_t>(period));  // never a loop without a wait
  } while (osFlagGet(&g_timerRunning));
}

osThread* TT_CreateTimerThreadWithStacksize(uint32_t stackSize) {
  // A second call returns the existing thread and ignores the new stack size.
  if (g_timerThread) return g_timerThread;
  g_timerCallbacks = cbmCreateCallbackMgr(kSlots);
  g_timerEvent = osEventCreate();
  g_timerThread = osThreadCreate(TimerThreadLoop, nullptr, &g_timerRunning, "24:Timer Thread", stackSize);
  // Releases the manager and event created above when the thread could not be started.
  if (g_timerThread == nullptr) TimerThreadDelete();
  return g_timerThread;
}

osThread* TT_CreateTimerThread() { return TT_CreateTimerThreadWithStacksize(kDefaultStack); }

int TimerThreadAddCallback(TimingRecord* record, cbmCallback callback) {
  return cbmRegisterCallback(g_timerCallbacks, callback, record);
}

int TimerThreadRemoveCallback(cbmCallback callback) { return cbmUnregisterCallback(g_timerCallbacks, callback); }

// A negative period becomes 0, and a running wait keeps its old length.
void TimerThreadSetLoopPeriod(int ms) { __atomic_store_n(&g_timerLoopPeriodMs, ms < 0 ? 0 : ms, __ATOMIC_RELAXED); }

void TimerThreadSetPriority(int prio) { osThreadSetPrio(g_timerThread, prio); }

void TimerThreadSignalEvent() {
  if (g_timerEvent) osEventSet(g_timerEvent);
}

bool TimerThreadIsRunning() { return g_timerThread != nullptr && osFlagGet(&g_timerRunning) != 0; }

void TimerThreadDelete() {
  // The thread goes first because its loop uses the manager and the event released below.
  osThreadDestroy(&g_timerThread);
  cbmDeleteCallbackMgr(g_timerCallbacks);
  g_timerCallbacks = nullptr;
  if (g_timerEvent) osEventDestroy(&g_timerEvent);
}
