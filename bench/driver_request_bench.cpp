// Requests through a driver object with an empty chain: latency of one request and requests per second,
// against the plain hand-off of one item to a worker thread and back (the floor of any such engine).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "driver_framework/device_entry.h"
#include "driver_framework/device_func_obj.h"
#include "driver_framework/driver.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "support/access_layer.h"

namespace {

// Measures what the driver framework itself costs per request, with a capture step that only
// installs a small buffer and passes the request on. Bench() builds one device and one driver at
// first use, and both driver benchmarks share them, so each has to collect and unlock the requests
// it queued before it returns. One benchmark keeps a single request under way, the other a fixed
// number. A bare exchange between two threads serves as the yardstick, and main prints the ratio
// from the times its reporter collected.
class BenchDevice : public zo::DeviceBase {
 public:
  explicit BenchDevice(HOBJ list)
      : DeviceBase(list, "BenchProduct", "BenchModel", "BenchFamily", "Bench Family", "BENCH01", "none", "1.0", 1, 0,
                   zo::dsPresent, 1, "1", "bench", 8) {}
  std::string GetDriverLibName() const override { return "none"; }
};

// Captures a 64 x 64 Mono8 image without touching its pixels.
class BenchFuncObj : public zo::CDeviceFuncObj {
 public:
  explicit BenchFuncObj(zo::CDriver* driver) : CDeviceFuncObj(driver), m_driver(driver) {}
  int Execute(zo::CProcHead* request) override {
    zo::CImageLayout2D& layout = request->GetCaptureLayout();
    // The buffer goes into the request's own capture layout, which then becomes the current image;
    // the result is set before the successor runs. The call on GetSuccessor() needs another object
    // after this one in the chain.
    m_driver->InstallBuffer(&layout, zo::ibpfMono8, 64, 64, 0, zo::kMemoryModeHeap, 0, 0, true);
    request->SetCurrentImageLayout(&layout);
    request->SetRequestResult(zo::rrOK);
    return GetSuccessor()->Execute(request);
  }
  CFuncObjData* CreateData() override { return new CDeviceFuncData; }
  int GetRawFormat(int) override { return zo::ibpfMono8; }

 private:
  // Not owned: it is the driver whose constructor creates this object.
  zo::CDriver* m_driver;
};

class BenchDriver : public zo::CDriver {
 public:
  explicit BenchDriver(zo::DeviceBase& device) : CDriver(&device) {
    CreateProcessingChain(new BenchFuncObj(this), 0);
    CreateDefRequest();
    CreateImagingSubsystemLists(4, -1);
    CreateSetting("Base", "");
    UpdateRequestArray();
    // Started after the chain, the default request, the lists and the request array are set up, so
    // the thread does not run beside those steps.
    StartWorkerThread();
    RegisterSystemSettingsHandler();
  }
  // Stops the worker while the whole object still exists; the base class destructor runs after
  // this body.
  ~BenchDriver() override { StopWorkerThread(); }
};

// One device and driver for the whole run, in a temporary data directory.
struct Setup {
  Setup() {
    // mkdtemp replaces the X characters in place, so it needs a writable string; dir stays empty
    // if it fails.
    std::string pattern = (std::filesystem::temp_directory_path() / "zo-driver-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data()) ? pattern : std::string();
    ::setenv("ZOORVANT_DUZUDAV_DATA_DIR", dir.c_str(), 1);
    ::setenv("ZO_PLATFORM_IPC_DIR", dir.c_str(), 1);
    HOBJ l = -1;
    zoPropListCreate(&l, "BenchDevices", 0, cfReadAccess | cfWriteAccess, 0);
    list = zo::ComponentRef::RegisterClonedList(zo::ComponentRef(0).contentList(), l, 0xFFFE);
    // The device is built on the cloned list and the driver on the device, so the order is fixed.
    device = std::make_unique<BenchDevice>(list);
    driver = std::make_unique<BenchDriver>(*device);
  }
  // Takes things down in reverse: the driver refers to the device, and the device was built on the
  // list.
  ~Setup() {
    driver.reset();
    device.reset();
    zo::ComponentRef(list).deleteListIfValid();
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  HOBJ list = -1;
  std::unique_ptr<BenchDevice> device;
  std::unique_ptr<BenchDriver> driver;
};

// Built at the first call and destroyed at program exit; a run that selects just the hand-off
// benchmark never creates it.
Setup& Bench() {
  static Setup setup;
  return setup;
}

void BM_DriverRequestLatency(benchmark::State& state) {
  zo::CDriver& driver = *Bench().driver;
  for (auto _ : state) {
    driver.ImageRequestSingle(0);
    const int n = driver.ImageRequestWaitFor(1000, 0);
    driver.ImageRequestUnlock(n);
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time, because the calling thread mostly waits for the worker. It also adds "/real_time" to
// the name, which main looks up.
BENCHMARK(BM_DriverRequestLatency)->UseRealTime();

void BM_DriverRequestThroughput(benchmark::State& state) {
  zo::CDriver& driver = *Bench().driver;
  const int inFlight = int(state.range(0));
  for (int i = 0; i < inFlight; ++i) driver.ImageRequestSingle(0);
  for (auto _ : state) {
    const int n = driver.ImageRequestWaitFor(1000, 0);
    driver.ImageRequestUnlock(n);
    // One request back, one queued: with Arg(4) the number in flight returns to 4 at the end of
    // each iteration.
    driver.ImageRequestSingle(0);
  }
  // Drains the requests still in flight, so the shared driver is left without any from this
  // benchmark.
  for (int i = 0; i < inFlight; ++i) driver.ImageRequestUnlock(driver.ImageRequestWaitFor(1000, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DriverRequestThroughput)->Arg(4)->UseRealTime();

// The peer: one item to a worker thread and back through a mutex and two condition variables.
void BM_ThreadHandOff(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable toWorker, toCaller;
  int sent = 0, returned = 0;
  bool stop = false;
  std::thread worker([&] {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      // Waiting releases the lock, which lets the caller raise `sent`. With sent = 1 and returned
      // = 0 the worker wakes and makes returned 1, which ends the caller's wait.
      toWorker.wait(guard, [&] { return stop || sent > returned; });
      if (stop) return;
      ++returned;
      toCaller.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> guard(lock);
    ++sent;
    toWorker.notify_one();
    toCaller.wait(guard, [&] { return returned == sent; });
  }
  {
    // Set under the lock, so the change cannot fall between the worker's test of the condition and
    // its sleep, where the notification would be lost.
    std::lock_guard<std::mutex> guard(lock);
    stop = true;
  }
  toWorker.notify_one();
  worker.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreadHandOff)->UseRealTime();

// Remembers each benchmark's real time per iteration for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Keyed by full name; if a name is reported again, the later time replaces the earlier one.
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto peer = reporter.times.find("BM_ThreadHandOff/real_time");
  const auto latency = reporter.times.find("BM_DriverRequestLatency/real_time");
  // A benchmark filter can leave either entry out, and then no ratio is printed. 12000 ns against
  // 4000 ns prints 3.0x.
  if (peer != reporter.times.end() && latency != reporter.times.end() && peer->second > 0) {
    std::printf("driver request latency / thread hand-off: %.1fx\n", latency->second / peer->second);
  }
  benchmark::Shutdown();
  return 0;
}
