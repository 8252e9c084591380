// 10 GbE into camtransport.cti's socket receiver: sim/gev streams 2448 x 2048 Mono8 in 9000-byte packets
// over the lab's veth pair (network namespaces of their own, jumbo MTU; nothing reaches the machine's
// interfaces) from a thread of its own, paced at 1.30 GB/s of payload (10 GbE's 1.25 GB/s and 4% more, so
// that a receiver that keeps up shows at least 1.25) or unpaced (what the sender manages), with the lab's
// receive coalescing (GRO on the host end) off and on. For each case: the payload rate of the frames that
// arrived whole, frames per second, the fraction of sent frames that arrived whole, the CPU of the
// receiver's own threads (share of one core, seconds per GB) and the sender thread's share of a core.
// The sender hands runs of datagrams to the system with one send (UDP_SEGMENT); with coalescing off the
// device end of the pair cuts them into single datagrams (what a camera puts on the wire), with it on
// the host end gets the runs as a coalescing card would hand them on.
// On a veth pair the kernel's receive path up to the socket runs on the sending thread; the receiver's
// figure holds its reads (the copy into the buffer) and its bookkeeping.
// One more case offers what the sender manages unpaced with coalescing on, about twice the link's rate
// or more, to a receiver whose threads are pinned to one core (the sender stays off that core): under
// that overload the receiver drops whole frames and keeps the rest whole, at least 1.25 GB/s of them.
// Each case runs three times unless --benchmark_repetitions says otherwise; the table at the end shows
// medians and says whether the goal is met.
//
//   gev_10g_reception_bench [google benchmark options]   (needs root for the network namespace)
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gev_bench_support.h"
#include "skip_case.h"

namespace {

constexpr uint32_t kWidth = 2448, kHeight = 2048, kPacket = 9000;
constexpr double kFrameBytes = double(kWidth) * kHeight;
constexpr double kGoalBytesPerSecond = 1.25e9;
constexpr double kPacedBytesPerSecond = 1.30e9;
constexpr double kStreamSeconds = 3.0;
constexpr int kBuffers = 8;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::string LoadAverage() {
  char text[128] = {};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(text, sizeof(text), f)) text[0] = 0;
    std::fclose(f);
  }
  std::string s(text);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

struct Figures {
  double gbPerSecond = 0, fps = 0, complete = 0, rxCores = 0, rxCpuPerGB = 0, txCores = 0, offered = 0;
};
std::map<std::string, std::vector<Figures>>& Results() {
  static std::map<std::string, std::vector<Figures>> results;
  return results;
}
std::string CaseName(bool paced, bool gro, bool pinned = false) {
  return std::string(paced ? "paced 1.30 GB/s" : "unpaced") + ", gro " + (gro ? "on" : "off") +
         (pinned ? ", rx 1 core" : "");
}

// The receiver's threads on the last processor this process may use, the sender on the others.
bool PinReceiver(const std::vector<long>& receiverThreads, std::thread& sender) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) < 2) return false;
  int last = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) last = cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(last, &one);
  for (long id : receiverThreads)
    if (sched_setaffinity(static_cast<pid_t>(id), sizeof(one), &one) != 0) return false;
  CPU_CLR(last, &allowed);
  return pthread_setaffinity_np(sender.native_handle(), sizeof(allowed), &allowed) == 0;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Figures Medians(const std::vector<Figures>& runs) {
  auto of = [&](double Figures::*field) {
    std::vector<double> values;
    for (const Figures& f : runs) values.push_back(f.*field);
    return Median(values);
  };
  return {of(&Figures::gbPerSecond), of(&Figures::fps),        of(&Figures::complete), of(&Figures::rxCores),
          of(&Figures::rxCpuPerGB),  of(&Figures::txCores),    of(&Figures::offered)};
}

// Arguments: the lab's receive coalescing (0 off, 1 on), pacing (0 none, 1 at kPacedBytesPerSecond), the
// receiver's threads pinned to one core (0 no, 1 yes).
void BM_TenGigabitReception(benchmark::State& state) {
  const bool gro = state.range(0) != 0, paced = state.range(1) != 0, pinned = state.range(2) != 0;
  if (!gevbench::SetReceiveCoalescing(state, gro)) return;
  // The sender's runs: with coalescing off the device end cuts them into single datagrams, what a camera
  // puts on the wire; with it on they reach the host end whole, as runs of the size a coalescing card
  // hands on (7 jumbo datagrams, 62.8 kB), without cutting and merging them again on the sending thread.
  if (!sim::gev::Lab().SetDeviceSegmentation(gro))
    return zobench::SkipCase(state, "the device end's segmentation could not be set");
  // The camera paces datagrams; a payload packet carries kPacket - 36 of its kPacket - 28 bytes.
  const double datagramRate = kPacedBytesPerSecond * (kPacket - 28) / (kPacket - 36);
  auto camera = gevbench::StartCamera("gev_10g_reception_bench", kWidth, kHeight, kPacket,
                                      [&](sim::gev::CameraConfig& c) {
                                        c.streamBytesPerSecond = paced ? static_cast<uint64_t>(datagramRate) : 0;
                                        c.streamSegmentOffload = true;
                                      });
  if (!camera) return zobench::SkipCase(state, "the simulated camera did not start");

  // The sender thread exists before the receiver, so it does not count among the receiver's threads.
  std::atomic<bool> go{false}, abandoned{false};
  std::atomic<int64_t> sent{0};
  std::atomic<bool> sending{true};
  double senderCpu = 0;
  std::chrono::steady_clock::time_point start;
  std::thread sender([&] {
    go.wait(false);
    if (abandoned.load()) return;
    const double cpu = ThreadCpuSeconds();
    uint64_t block = 1;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < kStreamSeconds) {
      if (camera->SendFrame(block)) sent.fetch_add(1);
      block = block % 0xFFFF + 1;
    }
    senderCpu = ThreadCpuSeconds() - cpu;
    sending.store(false);
  });
  struct Join {
    std::thread& t;
    std::atomic<bool>& go;
    std::atomic<bool>& abandoned;
    ~Join() {
      if (!go.load()) abandoned.store(true);
      go.store(true);
      go.notify_all();
      t.join();
    }
  } join{sender, go, abandoned};

  gevbench::ReceiverThreads threads;
  gevbench::ProducerReceiver r(*camera, size_t{kWidth} * kHeight, kBuffers);
  if (!r.ok()) return zobench::SkipCase(state, "the producer did not open the simulated camera");
  threads.Collect();
  if (pinned && !PinReceiver(threads.Ids(), sender))
    return zobench::SkipCase(state, "the receiver could not be pinned");

  for (auto _ : state) {
    const double receiverStart = threads.CpuSeconds();
    start = std::chrono::steady_clock::now();
    go.store(true);
    go.notify_all();
    int64_t delivered = 0, complete = 0;
    auto last = start;
    // Until the sender is done and every frame it sent came, or none comes for a while.
    while (sending.load() || delivered < sent.load()) {
      const auto d = r.Receive(2000);
      if (d == gevbench::ProducerReceiver::Delivery::kNone) {
        if (!sending.load()) break;
        continue;
      }
      ++delivered;
      if (d == gevbench::ProducerReceiver::Delivery::kComplete) ++complete;
      last = std::chrono::steady_clock::now();
    }
    const double seconds = std::chrono::duration<double>(last - start).count();
    threads.Collect();  // a thread started during the run counts with all of its time
    const double receiverCpu = threads.CpuSeconds() - receiverStart;
    const double frames = double(std::max<int64_t>(1, sent.load()));
    const double gigabytes = double(complete) * kFrameBytes / 1e9;
    Figures f;
    f.gbPerSecond = gigabytes / seconds;
    f.fps = double(complete) / seconds;
    f.complete = double(complete) / frames;
    f.rxCores = receiverCpu / seconds;
    f.rxCpuPerGB = gigabytes > 0 ? receiverCpu / gigabytes : 0;
    f.txCores = senderCpu / seconds;
    f.offered = double(sent.load()) * kFrameBytes / 1e9 / kStreamSeconds;
    state.counters["GB/s"] = f.gbPerSecond;
    state.counters["Gbit/s"] = f.gbPerSecond * 8;
    state.counters["frames/s"] = f.fps;
    state.counters["complete"] = f.complete;
    state.counters["rx_cores"] = f.rxCores;
    state.counters["rx_cpu_s/GB"] = f.rxCpuPerGB;
    state.counters["tx_cores"] = f.txCores;
    state.counters["offered_GB/s"] = f.offered;
    Results()[CaseName(paced, gro, pinned)].push_back(f);
  }
}

BENCHMARK(BM_TenGigabitReception)->ArgsProduct({{0, 1}, {1, 0}, {0}})->Args({1, 0, 1})->Iterations(1)
    ->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!gevbench::BuildJumboLab("gev_10g_reception_bench")) return 0;  // nothing to measure without the namespace; not a failure
  gevbench::InitializeRepeated(argc, argv);
  const std::string loadBefore = LoadAverage();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nmachine load (1, 5, 15 min) before %s, after %s; %u processors\n", loadBefore.c_str(),
              LoadAverage().c_str(), std::thread::hardware_concurrency());
  std::printf("medians of the runs, %ux%u Mono8, %u-byte packets; GB/s of frames whole, offered: GB/s sent\n"
              "%-37s %7s %8s %9s %9s %9s %11s %9s %8s\n", kWidth, kHeight, kPacket, "case", "GB/s", "Gbit/s",
              "frames/s", "complete", "rx cores", "rx cpu s/GB", "tx cores", "offered");
  for (const auto& [name, runs] : Results()) {
    const Figures f = Medians(runs);
    std::printf("%-37s %7.3f %8.2f %9.1f %9.3f %9.3f %11.3f %9.3f %8.3f\n", name.c_str(), f.gbPerSecond,
                f.gbPerSecond * 8, f.fps, f.complete, f.rxCores, f.rxCpuPerGB, f.txCores, f.offered);
  }
  gevbench::PrintCoalescingNote();
  for (bool gro : {false, true}) {
    const auto it = Results().find(CaseName(true, gro));
    if (it == Results().end()) continue;
    const Figures f = Medians(it->second);
    const bool rate = f.gbPerSecond >= kGoalBytesPerSecond / 1e9, whole = f.complete >= 1.0, core = f.rxCores <= 1.0;
    std::printf("goal (>= 1.25 GB/s, every frame whole, receiver threads <= 1.0 core), gro %s: %s (%.3f GB/s%s, "
                "%.2f of a core%s%s)\n",
                gro ? "on" : "off", rate && whole && core ? "MET" : "NOT MET", f.gbPerSecond,
                rate ? "" : " is below 1.25", f.rxCores, core ? "" : " is above 1.0",
                whole ? "" : ", frames were lost or incomplete");
    if (!rate && f.txCores >= 0.9 && whole)
      std::printf("  the sender used %.2f of a core: it, not the receiver, fell short of the rate\n", f.txCores);
  }
  // Unpaced, coalescing must cost no frames: at least the rate without it, 95% of the frames whole.
  const auto off = Results().find(CaseName(false, false)), on = Results().find(CaseName(false, true));
  if (off != Results().end() && on != Results().end()) {
    const Figures a = Medians(off->second), b = Medians(on->second);
    const bool met = b.gbPerSecond >= a.gbPerSecond && b.complete >= 0.95;
    std::printf("goal (unpaced, gro on >= gro off's %.3f GB/s, >= 95%% of the frames whole): %s (%.3f GB/s, %.1f%% "
                "whole)\n", a.gbPerSecond, met ? "MET" : "NOT MET", b.gbPerSecond, b.complete * 100);
  }
  // Overload: what is taken stays whole, at the link's rate or more.
  const auto pinned = Results().find(CaseName(false, true, true));
  if (pinned != Results().end()) {
    const Figures f = Medians(pinned->second);
    const bool overload = f.offered >= 2 * kGoalBytesPerSecond / 1e9, met = f.gbPerSecond >= kGoalBytesPerSecond / 1e9;
    std::printf("goal (offered >= 2.5 GB/s, receiver on one core, >= 1.25 GB/s of frames whole): %s (offered %.3f "
                "GB/s%s, %.3f GB/s whole, %.1f%% of the frames)\n", met && overload ? "MET" : "NOT MET", f.offered,
                overload ? "" : ", the sender fell short of twice the link's rate", f.gbPerSecond, f.complete * 100);
  }
  return 0;
}
