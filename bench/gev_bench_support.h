// What the GigE Vision reception benchmarks share: the lab with jumbo frames, a sim/gev camera in it,
// camtransport.cti's receiver on that camera with resend on, and the CPU time of the process and of
// the threads a receiver created.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gentl_binding.h"
#include "lab_receiver.h"
#include "gev_camera.h"
#include "net_lab.h"
#include "skip_case.h"

namespace gevbench {

constexpr const char* kCameraAddress = "10.77.0.2";
constexpr int kBuffers = 4;

inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Ids of this process's threads.
inline std::set<long> ThreadIds() {
  std::set<long> ids;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ids.insert(std::strtol(entry->d_name, nullptr, 10));
    closedir(tasks);
  }
  return ids;
}

// The name a thread gave itself ("comm"), empty when it is gone.
inline std::string ThreadName(long id) {
  std::string name;
  if (FILE* comm = std::fopen(("/proc/self/task/" + std::to_string(id) + "/comm").c_str(), "r")) {
    char text[32] = {};
    if (std::fgets(text, sizeof text, comm)) name = text;
    std::fclose(comm);
  }
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The threads that came into being since `before` was taken: the receiver's, when the receiver was
// built in between. The simulator's threads exist before, and it sends on the caller's thread.
// Threads that serve a receiver but outlive it (the kernel layer's DPC and timer threads start once
// per process) are named in `shared` and count whenever they exist.
class ReceiverThreads {
 public:
  explicit ReceiverThreads(std::set<std::string> shared = {}) : m_before(ThreadIds()), m_shared(std::move(shared)) {}
  void Collect() {
    m_ids.clear();
    for (long id : ThreadIds())
      if (!m_before.count(id) || m_shared.count(ThreadName(id))) m_ids.push_back(id);
  }
  // Whether a thread of that name is among those collected.
  bool Has(const std::string& name) const {
    return std::any_of(m_ids.begin(), m_ids.end(), [&](long id) { return ThreadName(id) == name; });
  }
  size_t Count() const { return m_ids.size(); }
  const std::vector<long>& Ids() const { return m_ids; }
  // CPU seconds (user and system) of those threads, from their per-thread clocks.
  double CpuSeconds() const {
    double total = 0;
    for (long id : m_ids) {
      // The kernel's per-thread CPU clock of a thread id (what pthread_getcpuclockid gives).
      const clockid_t clock = static_cast<clockid_t>((~static_cast<clockid_t>(id) << 3) | 6);
      timespec t{};
      if (clock_gettime(clock, &t) == 0) total += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }
    return total;
  }

 private:
  std::set<long> m_before;
  std::set<std::string> m_shared;
  std::vector<long> m_ids;
};

// The lab's camera sending width x height Mono8 in packets of packetSize bytes; null (and a line on
// stderr naming program) when it does not start.
// adjust may change the rest of the configuration (pacing, ids) before the camera starts.
inline std::unique_ptr<sim::gev::Camera> StartCamera(const char* program, uint32_t width, uint32_t height,
                                                     uint32_t packetSize,
                                                     const std::function<void(sim::gev::CameraConfig&)>& adjust = {}) {
  sim::gev::CameraConfig config;
  if (adjust) adjust(config);
  config.address = kCameraAddress;
  config.netmask = "255.255.255.0";
  config.netnsFd = sim::gev::Lab().deviceNamespace;
  config.packetSize = packetSize;
  auto camera = std::make_unique<sim::gev::Camera>(config);
  std::string error;
  if (!camera->Start(&error)) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return nullptr;
  }
  camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x00, width);
  camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x04, height);
  camera->SetRegister(sim::gev::Camera::kPayloadSize, width * height);
  return camera;
}

using ProducerReceiver = gevtest::ProducerReceiver;


// The lab's veth pair with jumbo frames on both ends; false (with a line naming program) without root.
inline bool BuildJumboLab(const char* program) {
  sim::gev::NetLab& lab = sim::gev::Lab();
  if (!lab.Build()) {
    std::fprintf(stderr, "%s: no network namespace (needs root): %s\n", program, lab.error.c_str());
    return false;
  }
  const std::string host = std::string("ip link set ") + sim::gev::NetLab::kHostAdapter + " mtu 9000";
  const std::string device = std::string("ip link set ") + sim::gev::NetLab::kDeviceAdapter + " mtu 9000";
  return std::system(host.c_str()) == 0 && lab.RunOnDeviceSide(device) == 0;
}

// Whether a case ran with the lab's receive coalescing on but without its flush timeout.
inline bool& CoalescingWithoutFlushTimeout() {
  static bool without = false;
  return without;
}

// The lab's receive coalescing for a case; false (the case stopped with an error) where it cannot be
// set. Where only the flush timeout is refused (in a user namespace), the case goes on and
// PrintCoalescingNote says so under the table.
inline bool SetReceiveCoalescing(benchmark::State& state, bool on) {
  switch (sim::gev::Lab().SetReceiveCoalescing(on)) {
    case sim::gev::NetLab::Coalescing::kSet:
      return true;
    case sim::gev::NetLab::Coalescing::kWithoutFlushTimeout:
      CoalescingWithoutFlushTimeout() = true;
      return true;
    case sim::gev::NetLab::Coalescing::kFailed:
      break;
  }
  zobench::SkipCase(state, "the lab's receive coalescing could not be set");
  return false;
}

inline void PrintCoalescingNote() {
  if (!CoalescingWithoutFlushTimeout()) return;
  std::printf(
      "gro on ran without gro_flush_timeout, which the kernel leaves to the machine's administrator (root "
      "of a user namespace may not set it): GRO flushed at the end of each receive poll instead\n");
}

// Sets up Google Benchmark with three repetitions of each case unless the command line names a count.
inline void InitializeRepeated(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=3";
  if (std::none_of(args.begin(), args.end(), [](const char* a) { return std::strstr(a, "benchmark_repetitions"); }))
    args.push_back(repetitions);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
}

}  // namespace gevbench
