// GVSP reception through camtransport.cti from sim/gev on a veth pair with jumbo frames: frames per
// second and process CPU time per frame at 640 x 480 and 2448 x 2048 Mono8, without loss and with
// 1% of the payload packets lost and recovered by PACKETRESEND; beside a memcpy of the same bytes,
// the memory-bandwidth limit of any receiver that copies each packet once. The counters include the
// simulator's sending, which runs in this process; the ratio to memcpy is an upper bound of the
// receiver's share.
//
//   gev_reception_bench [google benchmark options]   (needs root for the network namespace)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gentl_binding.h"
#include "gev_camera.h"
#include "net_lab.h"

namespace {

constexpr const char* kCameraAddress = "10.77.0.2";
constexpr int kBuffers = 4;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The producer opened on the lab's camera, its stream started with resend on.
class Reception {
 public:
  Reception(uint32_t width, uint32_t height) : m_image(size_t{width} * height) {
    sim::gev::CameraConfig config;
    config.address = kCameraAddress;
    config.netmask = "255.255.255.0";
    config.netnsFd = sim::gev::Lab().deviceNamespace;
    config.packetSize = 9000;
    m_camera = std::make_unique<sim::gev::Camera>(config);
    std::string error;
    if (!m_camera->Start(&error) || !gentltest::Load(gentltest::OutputDirectory() + "/camtransport.cti", m_a, &error)) {
      std::fprintf(stderr, "gev_reception_bench: %s\n", error.c_str());
      return;
    }
    m_ok = Open(width, height);
  }
  ~Reception() {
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
  bool ok() const { return m_ok; }
  size_t ImageSize() const { return m_image; }
  sim::gev::Camera& Camera() { return *m_camera; }

  // One frame sent and received whole; false when it did not arrive or arrived incomplete.
  bool Frame(uint64_t block) {
    if (!m_camera->SendFrame(block)) return false;
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    if (m_a.EventGetData(m_event, &data, &size, 10000) != GC_ERR_SUCCESS) return false;
    bool8_t incomplete = 1;
    INFO_DATATYPE type;
    size = sizeof(incomplete);
    m_a.DSGetBufferInfo(m_stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size);
    return m_a.DSQueueBuffer(m_stream, data.BufferHandle) == GC_ERR_SUCCESS && !incomplete;
  }

 private:
  bool Open(uint32_t width, uint32_t height) {
    bool8_t changed = 0;
    if (m_a.GCInitLib() != GC_ERR_SUCCESS || m_a.TLOpen(&m_tl) != GC_ERR_SUCCESS) return false;
    m_a.TLUpdateInterfaceList(m_tl, &changed, 1000);
    uint32_t count = 0;
    m_a.TLGetNumInterfaces(m_tl, &count);
    std::string ifaceID;
    for (uint32_t i = 0; i < count; ++i) {
      char id[512] = {};
      size_t size = sizeof(id);
      m_a.TLGetInterfaceID(m_tl, i, id, &size);
      if (std::string(id).find(sim::gev::NetLab::kHostAdapter) != std::string::npos) ifaceID = id;
    }
    if (m_a.TLOpenInterface(m_tl, ifaceID.c_str(), &m_iface) != GC_ERR_SUCCESS) return false;
    m_a.IFUpdateDeviceList(m_iface, &changed, 500);
    char deviceID[256] = {};
    size_t size = sizeof(deviceID);
    if (m_a.IFGetDeviceID(m_iface, 0, deviceID, &size) != GC_ERR_SUCCESS ||
        m_a.IFOpenDevice(m_iface, deviceID, DEVICE_ACCESS_CONTROL, &m_device) != GC_ERR_SUCCESS)
      return false;
    PORT_HANDLE port = nullptr;
    m_a.DevGetPort(m_device, &port);
    for (const auto& [offset, value] : {std::pair<uint32_t, uint32_t>{0, width}, {4, height}}) {
      const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                                static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
      size = 4;
      m_a.GCWritePort(port, sim::gev::Camera::kFeatureBase + offset, bytes, &size);
    }
    char streamID[256] = {};
    size = sizeof(streamID);
    if (m_a.DevGetDataStreamID(m_device, 0, streamID, &size) != GC_ERR_SUCCESS ||
        m_a.DevOpenDataStream(m_device, streamID, &m_stream) != GC_ERR_SUCCESS)
      return false;
    const uint32_t on = 1;
    size = sizeof(on);
    m_a.GCWritePort(m_stream, 0x1000004, &on, &size);  // zoResendActive
    m_memory.assign(kBuffers, std::vector<uint8_t>(m_image));
    for (auto& m : m_memory) {
      BUFFER_HANDLE buffer = nullptr;
      m_a.DSAnnounceBuffer(m_stream, m.data(), m.size(), nullptr, &buffer);
      m_a.DSQueueBuffer(m_stream, buffer);
    }
    return m_a.GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_event) == GC_ERR_SUCCESS &&
           m_a.DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS;
  }

  size_t m_image;
  std::unique_ptr<sim::gev::Camera> m_camera;
  gentltest::Api m_a{};
  bool m_ok = false;
  TL_HANDLE m_tl = nullptr;
  IF_HANDLE m_iface = nullptr;
  DEV_HANDLE m_device = nullptr;
  DS_HANDLE m_stream = nullptr;
  EVENT_HANDLE m_event = nullptr;
  std::vector<std::vector<uint8_t>> m_memory;
};

void BM_GVSPReception(benchmark::State& state) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const auto height = static_cast<uint32_t>(state.range(1));
  const double loss = state.range(2) / 100.0;
  Reception r(width, height);
  if (!r.ok()) {
    state.SkipWithError("the producer did not open the simulated camera");
    return;
  }
  r.Camera().SetStreamLoss(loss, 11);
  uint64_t block = 1;
  long complete = 0;
  const double cpuStart = ProcessCpuSeconds();
  for (auto _ : state) {
    if (r.Frame(block)) ++complete;
    block = block % 0xFFFF + 1;
  }
  const double cpu = ProcessCpuSeconds() - cpuStart;
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu_ms/frame"] = 1000.0 * cpu / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["complete"] = static_cast<double>(complete) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.ImageSize()));
}

// The peer: one memcpy of the frame.
void BM_MemcpyOfAFrame(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0) * state.range(1));
  std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

BENCHMARK(BM_GVSPReception)->Args({640, 480, 0})->Args({640, 480, 1})->Args({2448, 2048, 0})->Args({2448, 2048, 1})
    ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_MemcpyOfAFrame)->Args({640, 480})->Args({2448, 2048})->Unit(benchmark::kMillisecond);

// Jumbo frames on both ends of the lab's veth pair.
bool BuildLab() {
  sim::gev::NetLab& lab = sim::gev::Lab();
  if (!lab.Build()) {
    std::fprintf(stderr, "gev_reception_bench: no network namespace (needs root): %s\n", lab.error.c_str());
    return false;
  }
  const std::string host = std::string("ip link set ") + sim::gev::NetLab::kHostAdapter + " mtu 9000";
  const std::string device = std::string("ip link set ") + sim::gev::NetLab::kDeviceAdapter + " mtu 9000";
  return std::system(host.c_str()) == 0 && lab.RunOnDeviceSide(device) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!BuildLab()) return 0;  // nothing to measure without the namespace; not a failure
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
