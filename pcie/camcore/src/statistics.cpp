// The statistics thread: woken by the statistics interrupt, it reads the histograms, computes the
// channel means and the brightness, hands the result to the registered callbacks and requests the
// next measurement while someone uses the statistics.
#include <atomic>
#include <cstring>
#include <mutex>

#include "camcore/dbg_output.h"
#include "camcore/fpgauio.h"
#include "camcore/interrupt_thread.h"
#include "camcore/osutils.h"
#include "camcore/vs_statistic.h"

namespace {

constexpr int kCallbackSlots = 4;
constexpr int kWaitMs = 1000;

struct ThreadContext {
  osEvent* wake = nullptr;
  std::atomic<int32_t> interruptCount{1};
  StatisticResult result = {};
  StatisticData data = {};
  std::atomic<int> brightnessMethod{0};
};

VsStatisticDevice* g_device = nullptr;
ThreadContext g_context;
CallbackMgr* g_callbacks = nullptr;
std::atomic<int> g_usage{0};
std::atomic<int> g_colourFilter{0};
std::atomic<float> g_gains[3] = {1.0f, 1.0f, 1.0f};
// The configuration bytes are written by callers and the thread: kept under one lock.
std::mutex g_configLock;
StatisticConfig g_config = {};
osThread* g_thread = nullptr;
uint8_t g_running = 0;
std::atomic<bool> g_started{false};
bool g_initialised = false;
uint32_t g_histogram[256];
std::mutex g_resultLock;
StatisticResult g_lastResult = {};

void ArmAndRequest() {
  std::lock_guard<std::mutex> guard(g_configLock);
  g_config.bytes[1] = 1;
  vs_statistic_configure(g_device, &g_config);
  vs_statistic_request_new_statistic(g_device);
}

// The driver's control shadow is shared with the callers: its reads go under the lock as well.
bool Done() {
  std::lock_guard<std::mutex> guard(g_configLock);
  return vs_statistic_is_done(g_device) != 0;
}

void SetConfigByte(int index, uint8_t value) {
  std::lock_guard<std::mutex> guard(g_configLock);
  g_config.bytes[index] = value;
  vs_statistic_configure(g_device, &g_config);
}

void ReadHistograms(StatisticData* data) {
  uint32_t bins, pointers[4];
  {
    std::lock_guard<std::mutex> guard(g_configLock);
    bins = vs_statistic_get_length(g_device);
    for (int n = 0; n < 4; ++n) pointers[n] = vs_statistic_get_pointer(g_device, n);
  }
  data->bins = bins;
  if (bins == 0 || (data->colour ? bins * 4 : bins) > 256) {
    data->bins = 0;
    return;
  }
  if (!data->colour) {
    IoBurstRead32(0, pointers[0], g_histogram, bins);
    data->histogramR = g_histogram;
    data->histogramG1 = data->histogramG2 = data->histogramB = nullptr;
    int64_t total = 0;
    for (uint32_t k = 0; k < bins; ++k) total += g_histogram[k];
    data->countG1 = static_cast<int32_t>(total);
    data->countR = data->countG2 = data->countB = 0;
    return;
  }
  uint32_t* blocks[4];
  for (int n = 0; n < 4; ++n) {
    blocks[n] = g_histogram + n * bins;
    IoBurstRead32(0, pointers[n], blocks[n], bins);
  }
  StatisticAssignChannels(g_colourFilter.load(), blocks, data);
}

void StatisticsIRQThread(void*) {
  int32_t processed = 0;
  while (osFlagGet(&g_running)) {
    if (osEventWaitFor(g_context.wake, kWaitMs) != 0) {
      // A measurement that ended without its interrupt (one raised before the driver had the
      // event) would stop the statistics for good: request the next one.
      if (g_usage.load() > 0 && osFlagGet(&g_running) && Done()) ArmAndRequest();
      continue;
    }
    if (processed == g_context.interruptCount.load()) continue;
    if (Done()) {
      StatisticData& data = g_context.data;
      {
        std::lock_guard<std::mutex> guard(g_configLock);
        data.colour = g_config.bytes[2] ? 1 : 0;
      }
      data.gainR = g_gains[0].load(), data.gainG = g_gains[1].load(), data.gainB = g_gains[2].load();
      data.pixelCount = vs_statistic_get_nr_of_pixels(g_device);
      ReadHistograms(&data);
      StatisticResult& result = g_context.result;
      StatisticChannelMeans(&data, &result);
      result.brightness = StatisticBrightness(&data, g_context.brightnessMethod.load());
      result.sequence = processed;
      {
        std::lock_guard<std::mutex> guard(g_resultLock);
        g_lastResult = result;
      }
      cbmCall(g_callbacks, &result);
      if (g_usage.load() > 0) ArmAndRequest();
    } else if (g_dbgMask & 0x2) {
      dbgOutput("%s:  Trying to read statistics but the component is NOT READY!\n", "statisticsIRQThread");
    }
    ++processed;
  }
}

// On the interrupt thread: acknowledge, configure again, count and wake the statistics thread.
void StatisticsInterrupt(void*, void*) {
  if (!g_started.load()) return;
  {
    std::lock_guard<std::mutex> guard(g_configLock);
    vs_statistic_ack_irq(g_device);
    vs_statistic_configure(g_device, &g_config);
  }
  g_context.interruptCount.fetch_add(1);
  osEventSet(g_context.wake);
}

void Report(const char* function, const char* caller, int result) {
  if (g_dbgMask & 0x2) dbgOutput("%s called by %s, %s\n", function, caller ? caller : "", result < 0 ? "FAILED" : "OK");
}

}  // namespace

int InitStatistics() {
  if (g_initialised) return 0;
  g_device = vs_statistic_open("/dev/vs_statistic_0");
  g_context.brightnessMethod = 0;
  g_context.interruptCount = 1;
  g_context.wake = osEventCreate();
  g_callbacks = cbmCreateCallbackMgr(kCallbackSlots);
  {
    std::lock_guard<std::mutex> guard(g_configLock);
    std::memset(&g_config, 0, sizeof g_config);
  }
  if (g_context.wake == nullptr || g_callbacks == nullptr) return -1;
  g_initialised = true;
  return 0;
}

int CreateStatisticThread() {
  if (g_thread != nullptr) return 0;
  g_thread = osThreadCreate(StatisticsIRQThread, nullptr, &g_running, "Statistic", 3072);
  if (g_thread == nullptr) return -1;
  g_started = true;
  return 0;
}

void DestroyStatisticThread() {
  g_started = false;
  if (g_thread == nullptr) return;
  osFlagSet(&g_running, 0);
  osEventSet(g_context.wake);  // ends the wait at once
  osThreadDestroy(&g_thread);
}

void StartStatisticThread() {}

void RegisterStatisticsIRHandler() {
  osRegisterIRQCallBack(vs_statistic_get_irq_nr(g_device), nullptr, StatisticsInterrupt);
  ArmAndRequest();
}

int statisticsRegisterCallback(cbmCallback callback, void* context, const char* callerName) {
  const int result = g_callbacks ? cbmRegisterCallback(g_callbacks, callback, context) : -1;
  Report("statisticsRegisterCallback", callerName, result);
  return result;
}

int statisticsUnregisterCallback(cbmCallback callback, const char* callerName) {
  const int result = g_callbacks ? cbmUnregisterCallback(g_callbacks, callback) : -1;
  Report("statisticsUnregisterCallback", callerName, result);
  return result;
}

void statisticsRequestUsage() {
  g_usage.fetch_add(1);
  ArmAndRequest();
}

int statisticsRevokeUsageRequest() {
  int usage = g_usage.load();
  while (usage > 0 && !g_usage.compare_exchange_weak(usage, usage - 1)) {
  }
  return usage > 0 ? usage - 1 : 0;
}

int setStatisticAOI(int32_t x, int32_t width, int32_t y, int32_t height, int colour, int twoField, int doubledRows) {
  std::lock_guard<std::mutex> guard(g_configLock);
  g_config.bytes[2] = colour ? 1 : 0;
  g_config.bytes[3] = twoField ? 1 : 0;
  g_config.bytes[4] = doubledRows ? 1 : 0;
  // The row layout of the area follows the mode bits: the control word first.
  vs_statistic_configure(g_device, &g_config);
  vs_statistic_set_aoi(g_device, x, y, width, height);
  vs_statistic_configure(g_device, &g_config);
  return 0;
}

int setStatisticDimension(uint32_t width, uint32_t height) {
  return vs_statistic_check_picture_size(g_device, width, height);
}

void setHighlightAOI(int on) { SetConfigByte(0, on ? 1 : 0); }
void setAllWhite(int on) { SetConfigByte(5, on == 1 ? 1 : 0); }
void setStatisticBrightnessMethod(int method) { g_context.brightnessMethod = method; }
void setStatisticColorFilter(int code) { g_colourFilter = code; }
void setStatisticsColorGain(float r, float g, float b) {
  g_gains[0] = r, g_gains[1] = g, g_gains[2] = b;
}

StatisticResult StatisticLastResult() {
  std::lock_guard<std::mutex> guard(g_resultLock);
  return g_lastResult;
}
