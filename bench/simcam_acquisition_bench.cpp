// Frames per second and CPU time per frame of a simulated device through the device manager, beside a
// plain loop that fills buffers of the same size; first the peak memory after 1,000 and after N frames.
//
//   simcam_acquisition_bench [--frames=N] [google benchmark options]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "skip_case.h"

namespace {

constexpr int kRequests = 4;
constexpr int kWaitMs = 10000;

// The device manager with VD000001 opened and set to a Mono8 ramp of the given size without delay.
class OpenDevice {
 public:
  OpenDevice(int width, int height) {
    HDMR hDmr = 0;
    m_ok = DMR_Init(&hDmr) == DMR_NO_ERROR &&
           DMR_GetDevice(&m_dev, dmdsmSerial, "VD000001", 0, '\x01') == DMR_NO_ERROR &&
           DMR_OpenDevice(m_dev, &m_drv) == DMR_NO_ERROR &&
           DMR_FindList(m_drv, "Base", dmltSetting, 0, &m_base) == 0;
    m_ok = m_ok && set("Camera/FrameDelay_us", "0") && set("Camera/TestMode", "HorizontalMonoRamp") &&
           set("Camera/Aoi/W", std::to_string(width)) && set("Camera/Aoi/H", std::to_string(height));
  }
  ~OpenDevice() {
    if (m_drv != -1) DMR_CloseDevice(m_drv, m_dev);
    DMR_Close();
  }
  bool ok() const { return m_ok; }
  // Keeps kRequests requests queued and returns the number of frames that arrived.
  long capture(long frames) {
    long done = 0;
    int queued = 0;
    for (; queued < kRequests && queued < frames; ++queued) DMR_ImageRequestSingle(m_drv, 0, nullptr);
    while (done < frames) {
      int nr = -1;
      if (DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr) != DMR_NO_ERROR) break;
      RequestResult result{};
      DMR_GetImageRequestResult(m_drv, nr, &result);
      DMR_ImageRequestUnlock(m_drv, nr);
      if (result.result == 0) ++done;
      if (queued < frames) {
        DMR_ImageRequestSingle(m_drv, 0, nullptr);
        ++queued;
      }
    }
    for (int nr = 0; DMR_ImageRequestWaitFor(m_drv, 0, 0, &nr) == DMR_NO_ERROR;)
      DMR_ImageRequestUnlock(m_drv, nr);
    return done;
  }

 private:
  bool set(const std::string& path, const std::string& value) {
    HOBJ h = -1;
    return OBJ_GetHandle(m_base, path.c_str(), &h) == 0 && OBJ_SetS(h, value.c_str(), 0) == 0;
  }
  HDEV m_dev = -1;
  HDRV m_drv = -1;
  HLIST m_base = -1;
  bool m_ok = false;
};

// All threads of the process: the device works on its own threads.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_SimcamMono8(benchmark::State& state) {
  OpenDevice device(int(state.range(0)), int(state.range(1)));
  if (!device.ok()) {
    zobench::SkipCase(state, "VD000001 could not be opened");
    return;
  }
  long frames = 0;
  const double cpuStart = ProcessCpuSeconds();
  for (auto _ : state) frames += device.capture(32);
  const double cpu = ProcessCpuSeconds() - cpuStart;
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_frame"] = frames > 0 ? cpu * 1e6 / double(frames) : 0.0;
  state.SetBytesProcessed(int64_t(frames) * state.range(0) * state.range(1));
}

// The peer: the same ramp written into buffers of the same size in a plain loop.
void BM_PlainLoopMono8(benchmark::State& state) {
  const size_t width = size_t(state.range(0)), height = size_t(state.range(1));
  std::vector<std::vector<uint8_t>> buffers(kRequests, std::vector<uint8_t>(width * height));
  long frames = 0;
  const double cpuStart = ProcessCpuSeconds();
  for (auto _ : state) {
    std::vector<uint8_t>& b = buffers[size_t(frames) % buffers.size()];
    for (size_t x = 0; x < width; ++x) b[x] = uint8_t(((x - x % 32) << 8) / width);
    for (size_t y = 1; y < height; ++y) std::memcpy(b.data() + y * width, b.data(), width);
    benchmark::DoNotOptimize(b.data());
    ++frames;
  }
  const double cpu = ProcessCpuSeconds() - cpuStart;
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_frame"] = frames > 0 ? cpu * 1e6 / double(frames) : 0.0;
  state.SetBytesProcessed(int64_t(frames) * state.range(0) * state.range(1));
}

BENCHMARK(BM_SimcamMono8)
    ->Args({640, 480})
    ->Args({2448, 2048})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopMono8)->Args({640, 480})->Args({2448, 2048})->Unit(benchmark::kMillisecond);

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Peak memory after 1,000 frames and after frames in all, at 640 x 480: it should not grow.
int ReportPeakMemory(long frames) {
  OpenDevice device(640, 480);
  if (!device.ok()) {
    std::fprintf(stderr, "simcam_acquisition_bench: VD000001 could not be opened\n");
    return 1;
  }
  const long first = device.capture(1000);
  const long early = PeakRssKiB();
  const long rest = device.capture(frames > 1000 ? frames - 1000 : 0);
  const long late = PeakRssKiB();
  std::printf("peak RSS after %ld frames: %ld KiB; after %ld frames: %ld KiB (growth %+ld KiB)\n", first,
              early, first + rest, late, late - early);
  return first + rest == std::max(frames, 1000L) ? 0 : 1;
}

// A data directory of our own, so the device manager touches nothing of the user's.
void UseTemporaryDataDirectory() {
  if (std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) return;
  char pattern[] = "/tmp/simcam-bench-XXXXXX";
  if (const char* dir = mkdtemp(pattern)) setenv("ZOORVANT_DUZUDAV_DATA_DIR", dir, 1);
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 20000;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frames=", 9) == 0) {
      frames = std::strtol(argv[i] + 9, nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  UseTemporaryDataDirectory();
  // First, so the peak is the device's own and not that of the larger images of the benchmarks.
  const int memoryResult = ReportPeakMemory(frames);
  int count = int(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return memoryResult;
}
