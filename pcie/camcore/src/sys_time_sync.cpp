// Host time synchronisation of the camera's IEEE 1588 timer.
#include "camcore/sys_time_sync.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "camcore/dbg_output.h"
#include "camcore/ieee1588_timer.h"
#include "camcore/timer_thread.h"
#include "platform/process.h"

namespace {

// An access record of its own for the timer core the timestamps read.
struct SyncRecord {
  IeeeTimerDevice timer{{nullptr, nullptr, "/dev/ieee1588_timer_0", 0x70000}, 1, 90, 0, 0, 0, 0, 0,
                        SYS_TIME_SYNC_NOMINAL_RATE, false};
  bool enabled = true;
  bool registered = false;
  bool setUp = false;
  double factor = 1.0;
  uint64_t lastTimer = 0;
  uint64_t lastHost = 0;
};

SyncRecord g_sync;
std::recursive_mutex g_syncLock;  // the timer thread's step against pushes from the register path
TimingRecord g_timing = {1000, 0};

constexpr uint64_t kFileTimeToUnixUs = 11644473600000000ull;

uint64_t ReadTimer() {
  IeeeTim_ReadTimer(&g_sync.timer, 0);
  return g_sync.timer.lastTime;
}

void BackToNominal() {
  IeeeTim_SetBestModuloValues(&g_sync.timer, SYS_TIME_SYNC_NOMINAL_RATE);
  g_sync.factor = 1.0;
}

void StepCallback(void*, void*) {
  std::lock_guard<std::recursive_mutex> guard(g_syncLock);
  if (g_sync.enabled) SysTimeSyncStep();
}

// The timer thread's callback lock is never taken under the sync lock: the thread holds it while it
// runs the step, which takes the sync lock.
int Init() {
  if (!TimerThreadIsRunning()) TT_CreateTimerThread();
  {
    std::lock_guard<std::recursive_mutex> guard(g_syncLock);
    g_sync.setUp = true;
    SysTimeSyncStep();
  }
  const int result = TimerThreadAddCallback(&g_timing, StepCallback);
  std::lock_guard<std::recursive_mutex> guard(g_syncLock);
  g_sync.registered = true;
  return result;
}

}  // namespace

int SysTimeSyncAdjust(uint64_t timerValue, uint64_t hostValue) {
  std::lock_guard<std::recursive_mutex> guard(g_syncLock);
  const int64_t offset = static_cast<int64_t>(hostValue - timerValue);
  if (std::llabs(offset) > SYS_TIME_SYNC_JUMP_US) {
    // The rate first: the divider's two words take effect one after the other, and between them
    // the timer runs at their mixture (with an unprogrammed numerator, seconds per microsecond),
    // which would spoil a time set before them.
    BackToNominal();
    g_sync.timer.lastTime = hostValue;
    g_sync.timer.lastSubCount = 0;
    // Setting the time rewrites the preload register: keep the reset value the timestamps set.
    if (const IeeeTimerDevice* shared = IeeeTim_Open(g_sync.timer.head.name)) g_sync.timer.preload = shared->preload;
    IeeeTim_Set_Time(&g_sync.timer);
    g_sync.lastTimer = g_sync.lastHost = hostValue;
    return 0;
  }
  const int64_t elapsed = static_cast<int64_t>(timerValue - g_sync.lastTimer);
  if (elapsed == 0) {
    dbgError("%s: no timer time has passed since the last step; the rate is left as it is.\n", __func__);
    return -1;
  }
  const double lastOffset = static_cast<double>(static_cast<int64_t>(g_sync.lastHost - g_sync.lastTimer));
  // An offset over a short interval (the periodic step just after a pushed or initial setting of the
  // time) would give any rate at all; no oscillator is that far off, so the rate stays in bounds.
  const double factor = std::clamp(
      (((lastOffset - 2.0 * static_cast<double>(offset)) / static_cast<double>(elapsed) + 1.0) * 0.01 + 0.99) *
          g_sync.factor,
      1.0 - SYS_TIME_SYNC_MAX_CORRECTION, 1.0 + SYS_TIME_SYNC_MAX_CORRECTION);
  const int result = IeeeTim_SetBestModuloValues(&g_sync.timer, factor * SYS_TIME_SYNC_NOMINAL_RATE);
  if (result == 0) g_sync.factor = factor;
  g_sync.lastTimer = timerValue;
  g_sync.lastHost = hostValue;
  return result;
}

int SysTimeSyncStep() {
  std::lock_guard<std::recursive_mutex> guard(g_syncLock);
  for (int attempt = 0; attempt < SYS_TIME_SYNC_READ_ATTEMPTS; ++attempt) {
    const uint64_t t1 = ReadTimer();
    platform::FILETIME now{};
    platform::GetSystemTimePreciseAsFileTime(&now);
    const uint64_t t2 = ReadTimer();
    if (t2 < t1 || t2 - t1 >= SYS_TIME_SYNC_READ_WINDOW_US) continue;
    const uint64_t fileTime = uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;
    SysTimeSyncAdjust(t1 + (t2 - t1) / 2, fileTime / 10 - kFileTimeToUnixUs);
    if (g_sync.registered) TimerThreadSignalEvent();
    return 0;
  }
  dbgError("%s: the timer reads lay too far apart %d times; this period is skipped.\n", __func__,
           SYS_TIME_SYNC_READ_ATTEMPTS);
  return -1;
}

int SysTimeSyncInit() { return Init(); }

void SysTimeSyncEnable(int on) {
  bool setUp = false;
  {
    std::lock_guard<std::recursive_mutex> guard(g_syncLock);
    setUp = g_sync.setUp;
  }
  if (!setUp) Init();
  std::lock_guard<std::recursive_mutex> guard(g_syncLock);
  g_sync.enabled = (on & 0xFF) != 0;
  if (g_sync.enabled) return;
  BackToNominal();
  g_sync.lastTimer = g_sync.lastHost = 0;
}

void SysTimeSync_adjustTimer(uint64_t hostTime) {
  std::lock_guard<std::recursive_mutex> guard(g_syncLock);
  SysTimeSyncAdjust(ReadTimer(), hostTime);
}

double SysTimeSyncCorrectionFactor() {
  std::lock_guard<std::recursive_mutex> guard(g_syncLock);
  return g_sync.factor;
}
