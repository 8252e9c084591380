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
#include "gev_camera.h"
#include "net_lab.h"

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

// camtransport.cti opened on the lab's camera, its stream started with resend on and `buffers` buffers
// of imageBytes.
class ProducerReceiver {
 public:
  ProducerReceiver(sim::gev::Camera& camera, size_t imageBytes, int buffers = kBuffers)
      : m_camera(camera), m_image(imageBytes), m_buffers(buffers) {
    std::string error;
    m_ok = gentltest::Load(gentltest::OutputDirectory() + "/camtransport.cti", m_a, &error) && Open();
    if (!m_ok) std::fprintf(stderr, "the producer did not open the simulated camera %s\n", error.c_str());
  }
  ~ProducerReceiver() {
    if (m_stream) {
      m_a.DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT);
      m_a.GCUnregisterEvent(m_stream, EVENT_NEW_BUFFER);
      m_a.DSFlushQueue(m_stream, ACQ_QUEUE_ALL_DISCARD);
      m_a.DSClose(m_stream);
    }
    if (m_device) m_a.DevClose(m_device);
    if (m_iface) m_a.IFClose(m_iface);
    if (m_tl) m_a.TLClose(m_tl);
    if (m_a.GCCloseLib) m_a.GCCloseLib();
  }
  ProducerReceiver(const ProducerReceiver&) = delete;
  ProducerReceiver& operator=(const ProducerReceiver&) = delete;
  bool ok() const { return m_ok; }
  size_t ImageSize() const { return m_image; }
  // What the stream receives through: "Socket API" or "Filter Driver" (the capture driver).
  std::string Technology() {
    char text[33] = {};
    size_t size = 32;
    const uint64_t zoStreamDriverTechnology = 0x20000A0;
    if (!m_stream || m_a.GCReadPort(m_stream, zoStreamDriverTechnology, text, &size) != GC_ERR_SUCCESS) return "";
    return text;
  }

  // One frame sent and received whole; false when it did not arrive within timeout_ms or arrived incomplete.
  bool Frame(uint64_t block, uint64_t timeout_ms = 10000) {
    return m_camera.SendFrame(block) && Receive(timeout_ms) == Delivery::kComplete;
  }

  // The next delivered buffer, queued again at once: whole, incomplete, or none within timeout_ms.
  enum class Delivery { kNone, kIncomplete, kComplete };
  Delivery Receive(uint64_t timeout_ms) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    if (m_a.EventGetData(m_event, &data, &size, timeout_ms) != GC_ERR_SUCCESS) return Delivery::kNone;
    bool8_t incomplete = 1;
    INFO_DATATYPE type;
    size = sizeof(incomplete);
    m_a.DSGetBufferInfo(m_stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size);
    return m_a.DSQueueBuffer(m_stream, data.BufferHandle) == GC_ERR_SUCCESS && !incomplete ? Delivery::kComplete
                                                                                           : Delivery::kIncomplete;
  }

 private:
  bool Open() {
    bool8_t changed = 0;
    if (m_a.GCInitLib() != GC_ERR_SUCCESS || m_a.TLOpen(&m_tl) != GC_ERR_SUCCESS) return false;
    m_a.TLUpdateInterfaceList(m_tl, &changed, 1000);
    std::string ifaceID = gentltest::InterfaceIDContaining(m_a, m_tl, sim::gev::NetLab::kHostAdapter);
    if (m_a.TLOpenInterface(m_tl, ifaceID.c_str(), &m_iface) != GC_ERR_SUCCESS) return false;
    m_a.IFUpdateDeviceList(m_iface, &changed, 500);
    char deviceID[256] = {};
    size_t size = sizeof(deviceID);
    if (m_a.IFGetDeviceID(m_iface, 0, deviceID, &size) != GC_ERR_SUCCESS ||
        m_a.IFOpenDevice(m_iface, deviceID, DEVICE_ACCESS_CONTROL, &m_device) != GC_ERR_SUCCESS)
      return false;
    char streamID[256] = {};
    size = sizeof(streamID);
    if (m_a.DevGetDataStreamID(m_device, 0, streamID, &size) != GC_ERR_SUCCESS ||
        m_a.DevOpenDataStream(m_device, streamID, &m_stream) != GC_ERR_SUCCESS)
      return false;
    const uint32_t on = 1;
    size = sizeof(on);
    m_a.GCWritePort(m_stream, 0x1000004, &on, &size);  // zoResendActive
    m_memory.assign(static_cast<size_t>(m_buffers), std::vector<uint8_t>(m_image));
    for (auto& m : m_memory) {
      BUFFER_HANDLE buffer = nullptr;
      m_a.DSAnnounceBuffer(m_stream, m.data(), m.size(), nullptr, &buffer);
      m_a.DSQueueBuffer(m_stream, buffer);
    }
    return m_a.GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_event) == GC_ERR_SUCCESS &&
           m_a.DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS;
  }

  sim::gev::Camera& m_camera;
  size_t m_image;
  int m_buffers;
  gentltest::Api m_a{};
  bool m_ok = false;
  TL_HANDLE m_tl = nullptr;
  IF_HANDLE m_iface = nullptr;
  DEV_HANDLE m_device = nullptr;
  DS_HANDLE m_stream = nullptr;
  EVENT_HANDLE m_event = nullptr;
  std::vector<std::vector<uint8_t>> m_memory;
};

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
