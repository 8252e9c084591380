// Our GVSP receiver (camtransport.cti) beside libaravis' receiver on the same sender: sim/gev on a veth
// pair with jumbo frames, in a network namespace of its own (sim::gev::NetLab; nothing reaches the
// machine's interfaces). Ours runs twice: through UDP sockets, and through the capture driver
// (streamtap6 over the kernel layer's packet ring on the lab's host interface). Frames per second and
// CPU seconds per gigabyte received, at 1400-byte and jumbo (9000-byte) packets, without loss and with
// 1% of the payload packets lost and recovered by resend, each with the lab's receive coalescing off
// and on (GRO on the host end, as a network card with interrupt moderation; a socket that asks for it
// gets runs of datagrams as one message, a packet socket still sees each datagram).
// The simulator sends from this process, so two CPU figures are kept: the process's (sender included) and
// the receiver's alone, the CPU of the threads that the receiver created (its stream, heartbeat and
// control threads; for the capture driver also the packet-ring reader and the kernel layer's DPC thread,
// which also runs its timers). On a veth pair the kernel's receive work (softirq, and the copy into a
// packet ring) runs on the sending thread, for every receiver; a UDP socket's copy runs in its reader's
// receive call, so libaravis also runs through a UDP socket ("aravis-sockets", beside our socket path
// in the last lines). Each case runs three times unless
// --benchmark_repetitions says otherwise; the table at the end shows medians.
//
//   gev_aravis_reception_bench [google benchmark options]   (needs root for the network namespace)
#include <arv.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gev_bench_support.h"
#include "platform/kernel/wdm.h"
#include "skip_case.h"

namespace {

using gevbench::kBuffers;
using gevbench::kCameraAddress;
using gevbench::ProcessCpuSeconds;
constexpr uint32_t kWidth = 2448, kHeight = 2048;
constexpr uint64_t kWaitUs = 10000000;

std::unique_ptr<sim::gev::Camera> StartCamera(uint32_t packetSize) {
  return gevbench::StartCamera("gev_aravis_reception_bench", kWidth, kHeight, packetSize);
}

// Where the kernel layer looks for driver modules while a producer starts: a directory without any
// keeps the stream on sockets, the build's output directory lets it open the capture driver.
void UseKernelModules(bool captureDriver) {
  static const std::string none = [] {
    char pattern[] = "/tmp/gev_aravis_reception_bench.XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/nonexistent-kernel-modules");
  }();
  setenv("ZO_KERNEL_MODULE_DIR", captureDriver ? gentltest::OutputDirectory().c_str() : none.c_str(), 1);
}

// Our receiver: the producer opened on the lab's camera, its stream started with resend on, through
// sockets or through the capture driver. ok() only when the stream really uses the path asked for.
class OurReceiver {
 public:
  OurReceiver(sim::gev::Camera& camera, bool captureDriver)
      : m_receiver(Prepared(camera, captureDriver), size_t{kWidth} * kHeight),
        m_technology(m_receiver.ok() ? m_receiver.Technology() : "") {
    const char* wanted = captureDriver ? "Filter Driver" : "Socket API";
    if (m_receiver.ok() && m_technology != wanted)
      std::fprintf(stderr, "gev_aravis_reception_bench: the stream receives through \"%s\", not \"%s\"\n",
                   m_technology.c_str(), wanted);
    m_ok = m_receiver.ok() && m_technology == wanted;
  }
  bool ok() const { return m_ok; }
  // True when the block arrived whole.
  bool Frame(uint64_t block) { return m_receiver.Frame(block, kWaitUs / 1000); }

 private:
  static sim::gev::Camera& Prepared(sim::gev::Camera& camera, bool captureDriver) {
    UseKernelModules(captureDriver);  // before the producer's GCInitLib
    return camera;
  }
  gevbench::ProducerReceiver m_receiver;
  std::string m_technology;
  bool m_ok = false;
};

// libaravis' receiver: the camera opened by its address, its packet size set, a stream with our buffers.
class AravisReceiver {
 public:
  AravisReceiver(sim::gev::Camera& camera, uint32_t packetSize, bool packetSocket = true) : m_camera(camera) {
    GError* error = nullptr;
    m_arv = arv_camera_new(kCameraAddress, &error);
    if (m_arv) {
      if (!packetSocket) arv_camera_gv_set_stream_options(m_arv, ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
      arv_camera_gv_set_packet_size_adjustment(m_arv, ARV_GV_PACKET_SIZE_ADJUSTMENT_NEVER);
      arv_camera_gv_set_packet_size(m_arv, gint(packetSize), error ? nullptr : &error);
    }
    if (m_arv && !error) m_stream = arv_camera_create_stream(m_arv, nullptr, nullptr, &error);
    if (m_stream) {
      for (int i = 0; i < kBuffers; ++i) arv_stream_push_buffer(m_stream, arv_buffer_new(size_t{kWidth} * kHeight, nullptr));
    }
    if (error) {
      std::fprintf(stderr, "gev_aravis_reception_bench: aravis: %s\n", error->message);
      g_clear_error(&error);
    }
  }
  ~AravisReceiver() {
    if (m_stream) g_object_unref(m_stream);
    if (m_arv) g_object_unref(m_arv);
  }
  bool ok() const { return m_stream != nullptr; }
  bool Frame(uint64_t block) {
    if (!m_camera.SendFrame(block)) return false;
    ArvBuffer* buffer = arv_stream_timeout_pop_buffer(m_stream, kWaitUs);
    if (!buffer) return false;
    const bool complete = arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS;
    arv_stream_push_buffer(m_stream, buffer);
    return complete;
  }

 private:
  sim::gev::Camera& m_camera;
  ArvCamera* m_arv = nullptr;
  ArvStream* m_stream = nullptr;
};

// One run of one case: frames per second, CPU seconds per gigabyte of the process and of the receiver's
// threads, the receiver's share of one core, and the fraction of frames that arrived whole.
struct Figures {
  double fps = 0, cpuPerGB = 0, receiverCpuPerGB = 0, receiverCores = 0, complete = 0;
  int64_t iterations = 0;
};
// "<receiver> packet <size> loss <n>%" -> its runs, for the table of medians at the end.
std::map<std::string, std::vector<Figures>>& Results() {
  static std::map<std::string, std::vector<Figures>> results;
  return results;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Google Benchmark first runs a case with few iterations to size it; the repetitions then all run
// the final count, so only runs of the largest count are measurements.
Figures Medians(const std::vector<Figures>& runs) {
  int64_t final = 0;
  for (const Figures& f : runs) final = std::max(final, f.iterations);
  auto of = [&](double Figures::*field) {
    std::vector<double> values;
    for (const Figures& f : runs)
      if (f.iterations == final) values.push_back(f.*field);
    return Median(values);
  };
  return {of(&Figures::fps), of(&Figures::cpuPerGB), of(&Figures::receiverCpuPerGB), of(&Figures::receiverCores),
          of(&Figures::complete), final};
}

// CPU seconds of the receiver's threads by thread name (threads without a name of their own carry the
// process's): where the receiver's time goes.
std::map<std::string, double> CpuByThreadName(const gevbench::ReceiverThreads& threads) {
  std::map<std::string, double> byName;
  for (long id : threads.Ids()) {
    const clockid_t clock = static_cast<clockid_t>((~static_cast<clockid_t>(id) << 3) | 6);
    timespec t{};
    if (clock_gettime(clock, &t) == 0)
      byName[gevbench::ThreadName(id)] += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }
  return byName;
}

// Times the receiver's threads went to sleep by thread name (their voluntary context switches).
std::map<std::string, double> SleepsByThreadName(const gevbench::ReceiverThreads& threads) {
  std::map<std::string, double> byName;
  for (long id : threads.Ids()) {
    FILE* status = std::fopen(("/proc/self/task/" + std::to_string(id) + "/status").c_str(), "r");
    if (!status) continue;
    char line[128];
    long sleeps = 0;
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &sleeps) == 1) break;
    std::fclose(status);
    byName[gevbench::ThreadName(id)] += double(sleeps);
  }
  return byName;
}

// Page faults (minor, major) of the receiver's threads, from their /proc stat lines.
std::pair<double, double> FaultsOf(const gevbench::ReceiverThreads& threads) {
  double minor = 0, major = 0;
  for (long id : threads.Ids()) {
    FILE* stat = std::fopen(("/proc/self/task/" + std::to_string(id) + "/stat").c_str(), "r");
    if (!stat) continue;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char* rest = read ? std::strrchr(line, ')') : nullptr;  // the name may hold spaces
    unsigned long minflt = 0, majflt = 0;
    if (rest && std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %lu %*u %lu", &minflt, &majflt) == 2) {
      minor += double(minflt);
      major += double(majflt);
    }
  }
  return {minor, major};
}

// Page faults (minor, major) of the whole process.
std::pair<double, double> ProcessFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {double(usage.ru_minflt), double(usage.ru_majflt)};
}

template <typename Receiver>
Figures Measure(benchmark::State& state, Receiver& r, sim::gev::Camera& camera, gevbench::ReceiverThreads& threads) {
  camera.SetStreamLoss(state.range(1) / 100.0, 11);
  uint64_t block = 1;
  // A few frames outside the measurement: every receiver is measured with each of its buffers in use.
  for (int i = 0; i < 2 * kBuffers; ++i) r.Frame(block++);
  long complete = 0;
  threads.Collect();
  const double cpuStart = ProcessCpuSeconds();
  const double receiverStart = threads.CpuSeconds();
  const std::map<std::string, double> byNameStart = CpuByThreadName(threads);
  const std::map<std::string, double> sleepsStart = SleepsByThreadName(threads);
  const auto faultsStart = FaultsOf(threads);
  const auto processFaultsStart = ProcessFaults();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (r.Frame(block)) ++complete;
    block = block % 0xFFFF + 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - cpuStart;
  threads.Collect();  // a thread started during the run counts with all of its time
  const double receiverCpu = threads.CpuSeconds() - receiverStart;
  const std::map<std::string, double> byNameEnd = CpuByThreadName(threads);
  const std::map<std::string, double> sleepsEnd = SleepsByThreadName(threads);
  const auto faultsEnd = FaultsOf(threads);
  const auto processFaultsEnd = ProcessFaults();
  const double frames = double(std::max<int64_t>(1, state.iterations()));
  const double gigabytes = frames * double(kWidth) * kHeight / 1e9;
  Figures f{frames / seconds, cpu / gigabytes, receiverCpu / gigabytes, receiverCpu / seconds,
            double(complete) / frames, state.iterations()};
  state.counters["frames/s"] = f.fps;
  state.counters["cpu_s/GB"] = f.cpuPerGB;
  state.counters["rx_cpu_s/GB"] = f.receiverCpuPerGB;
  state.counters["rx_cores"] = f.receiverCores;
  state.counters["rx_threads"] = double(threads.Count());
  state.counters["complete"] = f.complete;
  // Page faults per frame in the measured interval: the receiver's threads, and the whole process.
  state.counters["rx_minflt"] = (faultsEnd.first - faultsStart.first) / frames;
  state.counters["rx_majflt"] = (faultsEnd.second - faultsStart.second) / frames;
  state.counters["minflt"] = (processFaultsEnd.first - processFaultsStart.first) / frames;
  // The receiver's CPU per gigabyte by thread ("rx:<name>"); a thread started during the run counts whole.
  for (const auto& [name, end] : byNameEnd) {
    const auto atStart = byNameStart.find(name);
    state.counters["rx:" + name] = (end - (atStart == byNameStart.end() ? 0.0 : atStart->second)) / gigabytes;
  }
  // Its sleeps per frame by thread ("sleeps:<name>"): how many wake-ups a frame costs.
  for (const auto& [name, end] : sleepsEnd) {
    const auto atStart = sleepsStart.find(name);
    state.counters["sleeps:" + name] =
        (end - (atStart == sleepsStart.end() ? 0.0 : atStart->second)) / frames;
  }
  return f;
}

// A run's figures into the table of medians.
void Record(benchmark::State& state, const char* name, const Figures& f) {
  Results()[std::string(name) + " packet " + std::to_string(state.range(0)) + " loss " +
            std::to_string(state.range(1)) + "% gro " + (state.range(2) ? "on" : "off")].push_back(f);
}

// The lab's receive coalescing as the case asks (argument 2); false when it cannot be set.
bool SetCoalescing(benchmark::State& state) { return gevbench::SetReceiveCoalescing(state, state.range(2) != 0); }

void BM_OurReceiver(benchmark::State& state) {
  if (!SetCoalescing(state)) return;
  auto camera = StartCamera(uint32_t(state.range(0)));
  if (!camera) return zobench::SkipCase(state, "no camera");
  gevbench::ReceiverThreads threads;
  OurReceiver r(*camera, false);
  if (!r.ok()) return zobench::SkipCase(state, "our socket receiver did not start");
  Record(state, "ours-sockets", Measure(state, r, *camera, threads));
}

// The kernel layer's DPC thread (it runs the timers too); it starts with the first driver and serves it for
// the rest of the process.
const std::set<std::string> kKernelThreads = {"zo-kdpc"};
constexpr const char* kPacketRingReader = "zo-ndis-rx";

void BM_OurDriverReceiver(benchmark::State& state) {
  if (!SetCoalescing(state)) return;
  auto camera = StartCamera(uint32_t(state.range(0)));
  if (!camera) return zobench::SkipCase(state, "no camera");
  {
    gevbench::ReceiverThreads threads(kKernelThreads);
    OurReceiver r(*camera, true);
    if (!r.ok())
      return zobench::SkipCase(state, "our receiver did not stream through the capture driver (needs CAP_NET_RAW)");
    const Figures f = Measure(state, r, *camera, threads);
    // The frames came off the driver's packet ring, not from a socket left behind.
    if (!threads.Has(kPacketRingReader)) return state.SkipWithError("no packet-ring reader thread ran");
    Record(state, "ours-driver", f);
  }
  // A started driver stays loaded, as a service does; stopped here, so that no other case finds its
  // packet socket on the lab's interface and each case starts it anew.
  platform::kernel::UnloadDriver("streamtap6");
  const std::set<long> left = gevbench::ThreadIds();
  if (std::any_of(left.begin(), left.end(), [](long id) { return gevbench::ThreadName(id) == kPacketRingReader; }))
    state.SkipWithError("the capture driver's packet-ring reader outlived its unload");
}

void BM_AravisReceiver(benchmark::State& state) {
  if (!SetCoalescing(state)) return;
  auto camera = StartCamera(uint32_t(state.range(0)));
  if (!camera) return zobench::SkipCase(state, "no camera");
  gevbench::ReceiverThreads threads;
  AravisReceiver r(*camera, uint32_t(state.range(0)));
  if (!r.ok()) return zobench::SkipCase(state, "aravis did not open the camera");
  Record(state, "aravis", Measure(state, r, *camera, threads));
}

// libaravis through a UDP socket, as our socket path: its kernel copy then runs in its stream thread
// as ours does (through its packet-socket ring the copy runs on the sending thread, outside its figure).
void BM_AravisSocketReceiver(benchmark::State& state) {
  if (!SetCoalescing(state)) return;
  auto camera = StartCamera(uint32_t(state.range(0)));
  if (!camera) return zobench::SkipCase(state, "no camera");
  gevbench::ReceiverThreads threads;
  AravisReceiver r(*camera, uint32_t(state.range(0)), false);
  if (!r.ok()) return zobench::SkipCase(state, "aravis did not open the camera");
  Record(state, "aravis-sockets", Measure(state, r, *camera, threads));
}

// Arguments: packet size, loss in percent, the lab's receive coalescing (0 off, 1 on).
BENCHMARK(BM_OurReceiver)->ArgsProduct({{1400, 9000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OurDriverReceiver)->ArgsProduct({{1400, 9000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AravisReceiver)->ArgsProduct({{1400, 9000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AravisSocketReceiver)->ArgsProduct({{1400, 9000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!gevbench::BuildJumboLab("gev_aravis_reception_bench")) return 0;  // nothing to measure without the namespace; not a failure
  gevbench::InitializeRepeated(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nmedians of %s\n%-42s %9s %11s %11s %9s %9s\n", "the runs", "receiver", "frames/s", "cpu s/GB",
              "rx cpu s/GB", "rx cores", "complete");
  for (const auto& [name, runs] : Results()) {
    const Figures f = Medians(runs);
    std::printf("%-42s %9.1f %11.3f %11.3f %9.2f %9.3f\n", name.c_str(), f.fps, f.cpuPerGB, f.receiverCpuPerGB,
                f.receiverCores, f.complete);
  }
  gevbench::PrintCoalescingNote();
  for (const char* gro : {"off", "on"})
    for (const char* packet : {"1400", "9000"})
      for (const char* loss : {"0%", "1%"}) {
        const std::string tail = std::string(" packet ") + packet + " loss " + loss + " gro " + gro;
        const auto theirs = Results().find("aravis" + tail);
        if (theirs == Results().end()) continue;
        const Figures t = Medians(theirs->second);
        if (t.fps <= 0 || t.cpuPerGB <= 0 || t.receiverCpuPerGB <= 0) continue;
        for (const char* receiver : {"ours-sockets", "ours-driver"}) {
          const auto ours = Results().find(receiver + tail);
          if (ours == Results().end()) continue;
          const Figures o = Medians(ours->second);
          std::printf("packet %s loss %s gro %s: %s/aravis frame rate %.2f, CPU per GB %.2f (process) "
                      "%.2f (receiver)\n",
                      packet, loss, gro, receiver, o.fps / t.fps, o.cpuPerGB / t.cpuPerGB,
                      o.receiverCpuPerGB / t.receiverCpuPerGB);
        }
      }
  // The socket path beside libaravis through a UDP socket: both pay their kernel copy on their own threads.
  for (const auto& [name, runs] : Results()) {
    if (name.rfind("ours-sockets", 0) != 0) continue;
    const std::string tail = name.substr(std::strlen("ours-sockets"));
    const auto theirs = Results().find("aravis-sockets" + tail);
    if (theirs == Results().end()) continue;
    const Figures o = Medians(runs), t = Medians(theirs->second);
    if (t.fps <= 0 || t.cpuPerGB <= 0 || t.receiverCpuPerGB <= 0) continue;
    std::printf(
        "%s: ours-sockets/aravis-sockets frame rate %.2f, CPU per GB %.2f (process) %.2f (receiver)\n",
        tail.c_str() + 1, o.fps / t.fps, o.cpuPerGB / t.cpuPerGB, o.receiverCpuPerGB / t.receiverCpuPerGB);
  }
  return 0;
}
