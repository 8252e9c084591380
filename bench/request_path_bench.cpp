// The request path beside its limits, in one run: the virtual device through the device manager
// against a plain loop filling the same buffers, 1 to 8 devices at once beside as many plain loops at
// once (and the cores each row keeps busy), and OBJ_GetI / OBJ_SetI at
// 1 and 8 threads against an atomic. Each figure is the median of several rounds. The devhub rows also
// show the context switches of the whole process per frame (getrusage: voluntary and involuntary).
//
//   request_path_bench [--rounds=N] [--seconds=S] [--only=frames|devices|calls|small|large] [--devices=N]
//
// --devices=N runs the devices rows for one device and N devices alone.
// --only=small and --only=large run the 640x480 or the 2448x2048 device alone, for a profiler.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devhub/devhub.h"
#include "objmodel/objmodel.h"

namespace {

constexpr int kRequests = 4;
constexpr int kWaitMs = 10000;
int g_rounds = 5;
std::string g_only;
int g_devices = 0;  // 0: the rows for 1, 2, 4 and 8 devices
double g_seconds = 0.6;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

// One opened virtual device, set to a Mono8 ramp of the given size without frame delay.
class Device {
 public:
  Device(const char* serial, int width, int height) {
    m_ok = DMR_GetDevice(&m_dev, dmdsmSerial, serial, 0, '\x01') == DMR_NO_ERROR &&
           DMR_OpenDevice(m_dev, &m_drv) == DMR_NO_ERROR &&
           DMR_FindList(m_drv, "Base", dmltSetting, 0, &m_base) == 0;
    m_ok = m_ok && set("Camera/FrameDelay_us", "0") && set("Camera/TestMode", "HorizontalMonoRamp") &&
           set("Camera/Aoi/W", std::to_string(width)) && set("Camera/Aoi/H", std::to_string(height));
  }
  ~Device() {
    if (m_drv != -1) DMR_CloseDevice(m_drv, m_dev);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  bool ok() const { return m_ok; }
  HOBJ handle(const char* path) const {
    HOBJ h = -1;
    return OBJ_GetHandle(m_base, path, &h) == 0 ? h : -1;
  }

  // Keeps kRequests requests queued until stop is set; returns the frames that arrived.
  long capture(const std::atomic<bool>& stop) {
    long done = 0;
    for (int i = 0; i < kRequests; ++i) DMR_ImageRequestSingle(m_drv, 0, nullptr);
    while (!stop.load(std::memory_order_relaxed)) {
      int nr = -1;
      if (DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr) != DMR_NO_ERROR) break;
      RequestResult result{};
      DMR_GetImageRequestResult(m_drv, nr, &result);
      DMR_ImageRequestUnlock(m_drv, nr);
      if (result.result == 0) ++done;
      DMR_ImageRequestSingle(m_drv, 0, nullptr);
    }
    for (int left = kRequests; left > 0; --left) {
      int nr = -1;
      if (DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr) != DMR_NO_ERROR) break;
      DMR_ImageRequestUnlock(m_drv, nr);
    }
    return done;
  }

 private:
  bool set(const std::string& path, const std::string& value) {
    const HOBJ h = handle(path.c_str());
    return h != -1 && OBJ_SetS(h, value.c_str(), 0) == 0;
  }
  HDEV m_dev = -1;
  HDRV m_drv = -1;
  HLIST m_base = -1;
  bool m_ok = false;
};

struct Rate {
  double fps = 0;
  double cpuUsPerFrame = 0;
  double switchesPerFrame = 0;  // context switches of the whole process, voluntary and not
};

long ContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Runs body(stop) on each of threads threads for g_seconds; body returns its frame count.
template <typename Body>
Rate RunRound(int threads, Body body) {
  std::atomic<bool> stop{false};
  std::vector<long> frames(size_t(threads), 0);
  std::vector<std::thread> workers;
  const long switches0 = ContextSwitches();
  const double cpu0 = ProcessCpuSeconds(), t0 = Now();
  for (int i = 0; i < threads; ++i) workers.emplace_back([&, i] { frames[size_t(i)] = body(i, stop); });
  std::this_thread::sleep_for(std::chrono::duration<double>(g_seconds));
  stop.store(true);
  for (auto& w : workers) w.join();
  const double wall = Now() - t0, cpu = ProcessCpuSeconds() - cpu0;
  const long switches = ContextSwitches() - switches0;
  long total = 0;
  for (long f : frames) total += f;
  if (total == 0) return {};
  return {double(total) / wall, cpu * 1e6 / double(total), double(switches) / double(total)};
}

template <typename Body>
Rate MedianRate(int threads, Body body) {
  std::vector<double> fps, cpu, switches;
  for (int r = 0; r < g_rounds; ++r) {
    const Rate rate = RunRound(threads, body);
    fps.push_back(rate.fps);
    cpu.push_back(rate.cpuUsPerFrame);
    switches.push_back(rate.switchesPerFrame);
  }
  return {Median(fps), Median(cpu), Median(switches)};
}

// The peer: the same ramp written into kRequests buffers of the same size in a plain loop, on each of
// threads threads with buffers of its own.
class PlainLoops {
 public:
  PlainLoops(int width, int height, int threads)
      : m_w(size_t(width)),
        m_h(size_t(height)),
        m_buffers(size_t(threads), std::vector<std::vector<uint8_t>>(kRequests, std::vector<uint8_t>(m_w * m_h))) {}

  long run(int thread, const std::atomic<bool>& stop) {
    long frames = 0;
    std::vector<std::vector<uint8_t>>& own = m_buffers[size_t(thread)];
    while (!stop.load(std::memory_order_relaxed)) {
      std::vector<uint8_t>& b = own[size_t(frames) % own.size()];
      for (size_t x = 0; x < m_w; ++x) b[x] = uint8_t(((x - x % 32) << 8) / m_w);
      for (size_t y = 1; y < m_h; ++y) std::memcpy(b.data() + y * m_w, b.data(), m_w);
      benchmark::DoNotOptimize(b.data());
      benchmark::ClobberMemory();
      ++frames;
    }
    return frames;
  }

 private:
  size_t m_w, m_h;
  std::vector<std::vector<std::vector<uint8_t>>> m_buffers;
};

Rate PlainLoop(int width, int height) {
  PlainLoops loops(width, height, 1);
  return MedianRate(1, [&](int thread, const std::atomic<bool>& stop) { return loops.run(thread, stop); });
}

std::string Serial(int i) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "VD%06d", i + 1);
  return serial;
}

bool OpenDevices(std::vector<std::unique_ptr<Device>>& devices, int count, int width, int height) {
  for (int i = 0; i < count; ++i) {
    devices.push_back(std::make_unique<Device>(Serial(i).c_str(), width, height));
    if (!devices.back()->ok()) {
      std::fprintf(stderr, "request_path_bench: %s could not be opened\n", Serial(i).c_str());
      return false;
    }
  }
  return true;
}

Rate Devices(int count, int width, int height) {
  std::vector<std::unique_ptr<Device>> devices;
  if (!OpenDevices(devices, count, width, height)) return {};
  return MedianRate(count,
                    [&](int i, const std::atomic<bool>& stop) { return devices[size_t(i)]->capture(stop); });
}

// The devices rows: every round runs each count of devices and then as many plain loops, one after
// the other, so that all counts see the same load of the machine; the figures are the medians of the
// rounds. The devices not in a count stay open and idle.
struct CountRates {
  Rate devices, loops;
};

std::vector<CountRates> DevicesAndLoops(const std::vector<int>& counts, int width, int height) {
  const int most = *std::max_element(counts.begin(), counts.end());
  std::vector<std::unique_ptr<Device>> devices;
  if (!OpenDevices(devices, most, width, height)) return {};
  PlainLoops loops(width, height, most);
  std::vector<std::vector<Rate>> devicesRounds(counts.size()), loopsRounds(counts.size());
  for (int r = 0; r < g_rounds; ++r) {
    for (size_t c = 0; c < counts.size(); ++c) {
      devicesRounds[c].push_back(RunRound(
          counts[c], [&](int i, const std::atomic<bool>& stop) { return devices[size_t(i)]->capture(stop); }));
      loopsRounds[c].push_back(
          RunRound(counts[c], [&](int i, const std::atomic<bool>& stop) { return loops.run(i, stop); }));
    }
  }
  const auto median = [](const std::vector<Rate>& rounds) {
    std::vector<double> fps, cpu, switches;
    for (const Rate& rate : rounds) {
      fps.push_back(rate.fps);
      cpu.push_back(rate.cpuUsPerFrame);
      switches.push_back(rate.switchesPerFrame);
    }
    return Rate{Median(fps), Median(cpu), Median(switches)};
  };
  std::vector<CountRates> rates;
  for (size_t c = 0; c < counts.size(); ++c) rates.push_back({median(devicesRounds[c]), median(loopsRounds[c])});
  return rates;
}

// Calls per second in all and ns per call on each thread.
struct CallRate {
  double callsPerSecond = 0;
  double nsPerCall = 0;
};

template <typename Call>
CallRate MedianCalls(int threads, Call call) {
  const Rate rate = MedianRate(threads, [&](int, const std::atomic<bool>& stop) {
    long calls = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      for (int k = 0; k < 256; ++k) call();
      calls += 256;
    }
    return calls;
  });
  return {rate.fps, 1e9 * threads / rate.fps};
}

void PrintCalls(const char* name, const CallRate& one, const CallRate& eight) {
  std::printf("| %-22s | %8.1f ns | %8.1f ns | %8.1f M/s | %8.1f M/s | %5.2fx |\n", name, one.nsPerCall,
              eight.nsPerCall, one.callsPerSecond * 1e-6, eight.callsPerSecond * 1e-6,
              eight.callsPerSecond / one.callsPerSecond);
}

void WriteFeaturesFile(const std::filesystem::path& dir, int deviceCount) {
  std::filesystem::create_directories(dir);
  HOBJ root = -1, simcam = -1;
  zoPropListCreate(&root, "Features", 0, cfReadAccess | cfWriteAccess, 0);
  zoPropListCreate(&simcam, "simcam", 0, cfReadAccess | cfWriteAccess, 0);
  int slot = OBJMODEL_REGISTER_APPEND;
  zoPropListRegisterList(root, simcam, &slot, 1);
  HOBJ count = OBJMODEL_REGISTER_APPEND;
  zoPropListRegisterProp(simcam, "DeviceCount", vtInt, 1, cfReadAccess | cfWriteAccess, "", &count, 0);
  UValue value{};
  value.intVal = deviceCount;
  ValBuffer buffer{vtInt, 1, &value};
  zoPropSetVal(count, &buffer, 0, smPlain, nullptr, 0, 0);
  zoPropListExport(root, (dir / "features.xml").c_str(), sfFile | sfIncludeReadOnly, 0, 0);
  zoPropListDelete(root, 1);
}

// A data directory of our own with eight virtual devices and the devices' interprocess locks inside
// it, so nothing of the user's is touched and two runs at once do not take each other's devices. The
// directory goes when the run ends.
struct BenchDirectory {
  std::filesystem::path path;
  ~BenchDirectory() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};
BenchDirectory g_directory;

void PrepareEnvironment() {
  char pattern[] = "/tmp/request-path-bench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return;
  g_directory.path = dir;
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", dir, 1);
  setenv("ZO_PLATFORM_IPC_DIR", (g_directory.path / "ipc").c_str(), 1);
  const std::filesystem::path features = std::filesystem::path(dir) / "features";
  objmodelLibInit();
  WriteFeaturesFile(features, 8);
  objmodelLibDone();
  setenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR", features.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) g_rounds = std::max(1, std::atoi(argv[i] + 9));
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) g_seconds = std::max(0.05, std::atof(argv[i] + 10));
    if (std::strncmp(argv[i], "--only=", 7) == 0) g_only = argv[i] + 7;
    if (std::strncmp(argv[i], "--devices=", 10) == 0) g_devices = std::clamp(std::atoi(argv[i] + 10), 1, 8);
  }
  PrepareEnvironment();
  HDMR hDmr = 0;
  if (DMR_Init(&hDmr) != DMR_NO_ERROR) {
    std::fprintf(stderr, "request_path_bench: DMR_Init failed\n");
    return 1;
  }
  std::printf("request path: median of %d rounds of %.2f s; %u cores; load average %s at start\n\n", g_rounds,
              g_seconds, std::thread::hardware_concurrency(), Load().c_str());

  const auto wanted = [](const char* section) { return g_only.empty() || g_only == section; };
  if (g_only == "small" || g_only == "large") {
    const bool small = g_only == "small";
    const Rate dev = small ? Devices(1, 640, 480) : Devices(1, 2448, 2048);
    std::printf("%s Mono8 through devhub: %.0f frames/s, %.1f us CPU per frame, %.2f context switches per frame\n",
                small ? "640x480" : "2448x2048", dev.fps, dev.cpuUsPerFrame, dev.switchesPerFrame);
  }
  if (wanted("frames")) {
    std::printf(
        "| image | devhub frames/s | CPU/frame | switches/frame | plain loop frames/s | CPU/frame | rate vs loop | goal "
        "|\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (auto [w, h] : {std::pair{640, 480}, std::pair{2448, 2048}}) {
      const Rate dev = Devices(1, w, h);
      const Rate loop = PlainLoop(w, h);
      const bool small = w == 640;
      std::printf("| %dx%d Mono8 | %.0f | %.1f us | %.2f | %.0f | %.1f us | %.2f | %s |\n", w, h, dev.fps,
                  dev.cpuUsPerFrame, dev.switchesPerFrame, loop.fps, loop.cpuUsPerFrame, dev.fps / loop.fps,
                  small ? ">= 40000 frames/s, <= 25 us fixed CPU" : ">= 0.90 of the loop");
      if (small)
        std::printf("|  | fixed CPU per frame (devhub - loop): %.1f us | | | | | | |\n",
                    dev.cpuUsPerFrame - loop.cpuUsPerFrame);
    }
  }
  if (wanted("devices")) {
    // Cores busy is the process's CPU time over the wall time: a row whose cores busy reach what the
    // machine has free is held by the cores. The plain loops beside each row show what n threads of
    // pure image writing get out of the machine at that moment. The counts run interleaved, round by
    // round (DevicesAndLoops).
    std::printf(
        "\n| devices at once (640x480) | frames/s in all | CPU/frame | cores busy | switches/frame | vs one device "
        "| plain loops at once | vs one loop | goal |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    std::vector<int> counts = g_devices > 0 ? std::vector<int>{1, g_devices} : std::vector<int>{1, 2, 4, 8};
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    const std::vector<CountRates> rates = DevicesAndLoops(counts, 640, 480);
    const double one = rates.empty() ? 0.0 : rates[0].devices.fps;
    const double oneLoop = rates.empty() ? 0.0 : rates[0].loops.fps;
    for (size_t c = 0; c < rates.size(); ++c) {
      const int n = counts[c];
      const Rate& r = rates[c].devices;
      const Rate& loop = rates[c].loops;
      std::printf("| %d | %.0f | %.1f us | %.2f | %.2f | %.2fx | %.0f | %.2fx | %s |\n", n, r.fps, r.cpuUsPerFrame,
                  r.fps * r.cpuUsPerFrame * 1e-6, r.switchesPerFrame, one > 0 ? r.fps / one : 0.0, loop.fps,
                  oneLoop > 0 ? loop.fps / oneLoop : 0.0, n == 8 ? ">= 5x" : "");
    }
  }
  if (wanted("calls")) {
    std::printf("\n| call | 1 thread | 8 threads (each) | 1 thread | 8 threads | 8 vs 1 |\n");
    std::printf("|---|---|---|---|---|---|\n");
    {
      Device device(Serial(0).c_str(), 640, 480);
      const HOBJ width = device.handle("Camera/Aoi/W");
      const HOBJ delay = device.handle("Camera/FrameDelay_us");
      if (!device.ok() || width == -1 || delay == -1) {
        std::fprintf(stderr, "request_path_bench: no property to read\n");
        return 1;
      }
      struct alignas(64) Padded {
        std::atomic<int> value{0};
      };
      static Padded shared;
      auto atomicLoad = [] { benchmark::DoNotOptimize(shared.value.load(std::memory_order_acquire)); };
      auto atomicStore = [] { shared.value.store(1, std::memory_order_release); };
      auto getI = [width] {
        int v = 0;
        OBJ_GetI(width, &v, 0);
        benchmark::DoNotOptimize(v);
      };
      auto setI = [delay] { OBJ_SetI(delay, 0, 0); };
      PrintCalls("atomic load", MedianCalls(1, atomicLoad), MedianCalls(8, atomicLoad));
      PrintCalls("OBJ_GetI", MedianCalls(1, getI), MedianCalls(8, getI));
      PrintCalls("atomic store", MedianCalls(1, atomicStore), MedianCalls(8, atomicStore));
      PrintCalls("OBJ_SetI", MedianCalls(1, setI), MedianCalls(8, setI));
    }
  }
  std::printf("\ngoals: OBJ_GetI below 100 ns at 1 thread, 8 threads at least 6x the calls of 1\n");
  std::printf("load average %s at end\n", Load().c_str());
  DMR_Close();
  return 0;
}
