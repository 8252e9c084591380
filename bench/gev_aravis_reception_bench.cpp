// Our GVSP receiver (camtransport.cti's socket stream) beside libaravis' receiver on the same sender: sim/gev
// on a veth pair with jumbo frames, in a network namespace of its own (sim::gev::NetLab; nothing reaches the
// machine's interfaces). Frames per second and process CPU seconds per gigabyte received, at 1400-byte and
// jumbo (9000-byte) packets, without loss and with 1% of the payload packets lost and recovered by resend.
// The simulator sends from this process for both receivers, so its share of the CPU is the same on both sides.
//
//   gev_aravis_reception_bench [google benchmark options]   (needs root for the network namespace)
#include <arv.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gentl_binding.h"
#include "gev_camera.h"
#include "net_lab.h"

namespace {

constexpr const char* kCameraAddress = "10.77.0.2";
constexpr uint32_t kWidth = 2448, kHeight = 2048;
constexpr int kBuffers = 4;
constexpr uint64_t kWaitUs = 10000000;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::unique_ptr<sim::gev::Camera> StartCamera(uint32_t packetSize) {
  sim::gev::CameraConfig config;
  config.address = kCameraAddress;
  config.netmask = "255.255.255.0";
  config.netnsFd = sim::gev::Lab().deviceNamespace;
  config.packetSize = packetSize;
  auto camera = std::make_unique<sim::gev::Camera>(config);
  std::string error;
  if (!camera->Start(&error)) {
    std::fprintf(stderr, "gev_aravis_reception_bench: %s\n", error.c_str());
    return nullptr;
  }
  camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x00, kWidth);
  camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x04, kHeight);
  camera->SetRegister(sim::gev::Camera::kPayloadSize, kWidth * kHeight);
  return camera;
}

// Our receiver: the producer opened on the lab's camera, its stream started with resend on.
class OurReceiver {
 public:
  explicit OurReceiver(sim::gev::Camera& camera) : m_camera(camera) {
    std::string error;
    m_ok = gentltest::Load(gentltest::OutputDirectory() + "/camtransport.cti", m_a, &error) && Open();
    if (!m_ok) std::fprintf(stderr, "gev_aravis_reception_bench: our receiver did not start %s\n", error.c_str());
  }
  ~OurReceiver() {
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
  // True when the block arrived whole.
  bool Frame(uint64_t block) {
    if (!m_camera.SendFrame(block)) return false;
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    if (m_a.EventGetData(m_event, &data, &size, kWaitUs / 1000) != GC_ERR_SUCCESS) return false;
    bool8_t incomplete = 1;
    INFO_DATATYPE type;
    size = sizeof(incomplete);
    m_a.DSGetBufferInfo(m_stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size);
    return m_a.DSQueueBuffer(m_stream, data.BufferHandle) == GC_ERR_SUCCESS && !incomplete;
  }

 private:
  bool Open() {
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
    char streamID[256] = {};
    size = sizeof(streamID);
    if (m_a.DevGetDataStreamID(m_device, 0, streamID, &size) != GC_ERR_SUCCESS ||
        m_a.DevOpenDataStream(m_device, streamID, &m_stream) != GC_ERR_SUCCESS)
      return false;
    const uint32_t on = 1;
    size = sizeof(on);
    m_a.GCWritePort(m_stream, 0x1000004, &on, &size);  // zoResendActive
    m_memory.assign(kBuffers, std::vector<uint8_t>(size_t{kWidth} * kHeight));
    for (auto& m : m_memory) {
      BUFFER_HANDLE buffer = nullptr;
      m_a.DSAnnounceBuffer(m_stream, m.data(), m.size(), nullptr, &buffer);
      m_a.DSQueueBuffer(m_stream, buffer);
    }
    return m_a.GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_event) == GC_ERR_SUCCESS &&
           m_a.DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS;
  }

  sim::gev::Camera& m_camera;
  gentltest::Api m_a{};
  bool m_ok = false;
  TL_HANDLE m_tl = nullptr;
  IF_HANDLE m_iface = nullptr;
  DEV_HANDLE m_device = nullptr;
  DS_HANDLE m_stream = nullptr;
  EVENT_HANDLE m_event = nullptr;
  std::vector<std::vector<uint8_t>> m_memory;
};

// libaravis' receiver: the camera opened by its address, its packet size set, a stream with our buffers.
class AravisReceiver {
 public:
  AravisReceiver(sim::gev::Camera& camera, uint32_t packetSize) : m_camera(camera) {
    GError* error = nullptr;
    m_arv = arv_camera_new(kCameraAddress, &error);
    if (m_arv) {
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

// "<receiver> <packet> <loss>" -> frames per second and CPU seconds per gigabyte, for the table at the end.
struct Figures {
  double fps = 0, cpuPerGB = 0, complete = 0;
};
std::map<std::string, Figures>& Results() {
  static std::map<std::string, Figures> results;
  return results;
}

template <typename Receiver>
void Measure(benchmark::State& state, const char* name, Receiver& r, sim::gev::Camera& camera) {
  camera.SetStreamLoss(state.range(1) / 100.0, 11);
  uint64_t block = 1;
  long complete = 0;
  const double cpuStart = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (r.Frame(block)) ++complete;
    block = block % 0xFFFF + 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - cpuStart;
  const double frames = double(std::max<int64_t>(1, state.iterations()));
  const double gigabytes = frames * double(kWidth) * kHeight / 1e9;
  Figures f{frames / seconds, cpu / gigabytes, double(complete) / frames};
  state.counters["frames/s"] = f.fps;
  state.counters["cpu_s/GB"] = f.cpuPerGB;
  state.counters["complete"] = f.complete;
  Results()[std::string(name) + " packet " + std::to_string(state.range(0)) + " loss " +
            std::to_string(state.range(1)) + "%"] = f;
}

void BM_OurReceiver(benchmark::State& state) {
  auto camera = StartCamera(uint32_t(state.range(0)));
  if (!camera) return state.SkipWithError("no camera");
  OurReceiver r(*camera);
  if (!r.ok()) return state.SkipWithError("our receiver did not start");
  Measure(state, "ours", r, *camera);
}

void BM_AravisReceiver(benchmark::State& state) {
  auto camera = StartCamera(uint32_t(state.range(0)));
  if (!camera) return state.SkipWithError("no camera");
  AravisReceiver r(*camera, uint32_t(state.range(0)));
  if (!r.ok()) return state.SkipWithError("aravis did not open the camera");
  Measure(state, "aravis", r, *camera);
}

// Arguments: packet size, loss in percent.
BENCHMARK(BM_OurReceiver)->Args({1400, 0})->Args({1400, 1})->Args({9000, 0})->Args({9000, 1})
    ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AravisReceiver)->Args({1400, 0})->Args({1400, 1})->Args({9000, 0})->Args({9000, 1})
    ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

bool BuildLab() {
  sim::gev::NetLab& lab = sim::gev::Lab();
  if (!lab.Build()) {
    std::fprintf(stderr, "gev_aravis_reception_bench: no network namespace (needs root): %s\n", lab.error.c_str());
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
  std::printf("\n%-32s %12s %12s %10s\n", "receiver", "frames/s", "cpu s/GB", "complete");
  for (const auto& [name, f] : Results()) std::printf("%-32s %12.1f %12.3f %10.3f\n", name.c_str(), f.fps, f.cpuPerGB, f.complete);
  for (const char* packet : {"1400", "9000"})
    for (const char* loss : {"0%", "1%"}) {
      const std::string tail = std::string(" packet ") + packet + " loss " + loss;
      const auto ours = Results().find("ours" + tail), theirs = Results().find("aravis" + tail);
      if (ours != Results().end() && theirs != Results().end() && theirs->second.fps > 0 && theirs->second.cpuPerGB > 0)
        std::printf("packet %s loss %s: frame rate ours/aravis %.2f, CPU per GB ours/aravis %.2f\n", packet, loss,
                    ours->second.fps / theirs->second.fps, ours->second.cpuPerGB / theirs->second.cpuPerGB);
    }
  return 0;
}
