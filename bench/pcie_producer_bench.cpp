// PCIe frames through pcietransport.cti and through devhub beside the DMA ring alone: the same
// simulated camera (writing only the trailer page, so that the host's cost per frame shows) first
// through pcikmd's ring with a client that waits and queues again, then through the producer as a
// GenTL consumer sees it (feeder, engine thread, trailer copy, info chunk, new-buffer event), then
// through the device manager, producerlink and the producer (requests in Raw). Each reports
// frames/s and CPU per frame; the table at the end puts them side by side.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devhub/devhub.h"
#include "busy_threads.h"
#include "devhub_request_loop.h"
#include "gentl_binding.h"
#include "pcikmd.h"
#include "pcikmd/pcikmd_ioctl.h"
#include "platform/devio.h"
#include "platform/genapi/node_map.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/wdf.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/factory.h"
#include "sim/pcie/microsequencer.h"
#include "sim/pcie/spi_flash.h"
#include "skip_case.h"

namespace {

namespace k = platform::kernel;
namespace ga = platform::genapi;
using gentltest::Api;

constexpr int kBuffers = 8;
// Image sizes are given in KiB, each 256 or 2048 pixels wide: 256 x 256 and 2048 x 2048 fit the
// simulated IMX253 (4112 x 3008), so devhub sets them through the camera's features; 2048 x 32768
// fits no sensor and is set through the registers by the ring and producer rows alone (the
// simulated camera writes the trailer page only).
size_t ImageBytes(const benchmark::State& state) { return size_t(state.range(0)) << 10; }
uint32_t WidthFor(size_t imageBytes) { return imageBytes >= (size_t(4) << 20) ? 2048 : 256; }
constexpr uint32_t kWidthRegister = 0x1010020, kHeightRegister = 0x1010024, kPixelFormatRegister = 0x10100DC;
constexpr uint32_t kRegistersValidRegister = 0x10001D0;
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint8_t kImx253Type = 56;

// The threads of --busy_threads, while they spin.
zo::bench::BusyThreads* g_busy = nullptr;

// The process's CPU time without that of the busy threads.
double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6 - (g_busy ? g_busy->CpuSeconds() : 0);
}

struct Result {
  double framesPerSecond = 0, cpuUsPerFrame = 0;
};
// By image size in KiB, one result per repetition: the ring alone, the producer and devhub.
std::map<int64_t, std::vector<Result>> g_ring, g_producer, g_devhub;
// The camera's serial number as the producer lists it.
std::string g_serial;

constexpr double kTableMinimumSeconds = 0.1;
// The ring and producer rows take frames for 1.5 s a repetition, so that a repetition is not decided
// by a few busy moments of the machine; their table counts only the runs of that length.
constexpr double kRepetitionSeconds = 1.5, kRepetitionTableSeconds = 0.9 * kRepetitionSeconds;

void Report(benchmark::State& state, int64_t frames, double seconds, double cpu, size_t frameBytes,
            std::vector<Result>* out, double tableMinimumSeconds = kTableMinimumSeconds) {
  Result r;
  r.framesPerSecond = seconds > 0 ? double(frames) / seconds : 0;
  r.cpuUsPerFrame = frames > 0 ? cpu * 1e6 / double(frames) : 0;
  // The benchmark's short runs that only size the iteration count are left out of the table.
  if (seconds >= tableMinimumSeconds) out->push_back(r);
  state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_frame"] = r.cpuUsPerFrame;
  state.SetBytesProcessed(frames * int64_t(frameBytes));
}

std::shared_ptr<sim::pcie::Camera> TrailerOnlyCamera(uint64_t imageBytes, uint32_t width) {
  sim::pcie::CameraSettings settings;
  settings.identity.revisionId = 4;
  settings.identity.subsystemId = 0x0A03;
  settings.atLocation = true;
  auto camera = std::make_shared<sim::pcie::Camera>(settings);
  auto flash = std::make_shared<sim::pcie::SpiFlash>();
  sim::pcie::FlashAtFactory(*camera, flash.get());  // its record names the core's firmware
  camera->Spi().Attach(flash);
  // A grey IMX253 on lanes that lock.
  camera->AttachImxSensor("IMX253");
  camera->Lvds().SetGoodWindow(300, 90);
  camera->SensorEeprom().Load(0, {kImx253Type, 0, 0, 0, 1, 0, 0, 0, 0, 0});  // type, grey, revision 1.0
  camera->Engine().SetTrailerOnly(true);
  camera->Engine().SetPayloadBytes(imageBytes);
  camera->Engine().SetTrailerPage([width](uint64_t frame, uint64_t bytes, uint8_t* page) {
    sim::pcie::TrailerFields fields;
    fields.width = width;
    fields.pixelFormat = kMono8;
    sim::pcie::FillTrailerPage(fields, frame, bytes, page);
  });
  camera->Engine().QueueFrames(-1);
  return camera;
}

// ---- the ring alone: a client of the pcikmd module doing what the producer's stream must do per
// frame and no more: the same camera and transfer size, the same queue requests (the page list kept
// between queues, as the producer asks) and wait requests through
// the device handle, a wait for each buffer in order on this thread and its queue on a second
// thread (the producer's feeder), one hand-off between them per frame ----
// The sequencer's control register, written through the device handle as the camera core does.
bool WriteSequencer(platform::devio::Handle& handle, uint32_t value) {
  platform::devio::OVERLAPPED at;
  at.Offset = pcikmd::REG_SEQUENCER_CONTROL;
  size_t written = 0;
  return handle.WriteFile(&value, sizeof value, &written, &at) == 0 && written == sizeof value;
}

int DeviceControl(platform::devio::Handle& handle, uint32_t code, KernelBufferRequest* request) {
  size_t returned = 0;
  return static_cast<int>(
      handle.DeviceIoControl(code, nullptr, 0, request, sizeof *request, &returned, nullptr));
}

// At most this many bytes of transfers are armed in the driver at once, as the producer's stream
// arms them (and never more than its 1024 buffers).
constexpr uint64_t kDriverBytesMaximum = 268435456;

// Queues the addresses it is given, in order, on a thread of its own, while fewer than `cap` are in
// the driver (`inDriver` of them already are).
class Requeuer {
 public:
  Requeuer(platform::devio::Handle& handle, uint64_t length, uint32_t cap, uint32_t inDriver)
      : m_handle(handle), m_length(length), m_cap(cap), m_inDriver(inDriver) {
    m_thread = std::thread([this] { Run(); });
  }
  ~Requeuer() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
    }
    m_changed.notify_one();
    m_thread.join();
  }
  void Queue(uint64_t address) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_pending.push_back(address);
    }
    m_changed.notify_one();
  }
  // A buffer came back from the driver: its place may be taken.
  void Completed() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      --m_inDriver;
    }
    m_changed.notify_one();
  }
  bool Failed() const { return m_failed.load(); }
  // Waits until `count` addresses were queued in all: a buffer is waited for once it is in the
  // driver again, as the producer's engine waits only for what its feeder armed.
  void WaitQueued(uint64_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_queued.wait(guard, [&] { return m_done >= count || m_failed.load(); });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
      m_changed.wait(guard, [&] { return m_stop || (!m_pending.empty() && m_inDriver < m_cap); });
      if (m_stop) return;
      ++m_inDriver;
      const uint64_t address = m_pending.front();
      m_pending.pop_front();
      guard.unlock();
      KernelBufferRequest request{};
      request.userAddress = address;
      request.length = m_length;
      request.reserved[0] = PCIKMD_QUEUE_KEEP_PAGE_LIST;  // as the producer queues
      if (DeviceControl(m_handle, IOCTL_QUEUE_DMA_BUFFER, &request) != 0) m_failed.store(true);
      guard.lock();
      ++m_done;
      m_queued.notify_one();
    }
  }
  platform::devio::Handle& m_handle;
  const uint64_t m_length;
  const uint32_t m_cap;
  uint32_t m_inDriver;
  std::mutex m_lock;
  std::condition_variable m_changed, m_queued;
  std::deque<uint64_t> m_pending;
  uint64_t m_done = 0;
  bool m_stop = false;
  std::atomic<bool> m_failed{false};
  std::thread m_thread;
};

void BM_DmaRingAlone(benchmark::State& state) {
  const size_t imageBytes = ImageBytes(state);
  // The producer's transfer: the image and the trailer page.
  const size_t frameBytes = imageBytes + 4096;
  auto camera = TrailerOnlyCamera(imageBytes, WidthFor(imageBytes));
  k::RegisterPciDevice("pcikmd", camera);
  if (k::LoadDriver("pcikmd") != k::STATUS_SUCCESS) {
    k::UnregisterPciDevice("pcikmd", camera.get());
    return zobench::SkipCase(state, "the pcikmd module did not load (ZO_KERNEL_MODULE_DIR)");
  }
  const auto paths = platform::devio::GetDeviceInterfaceList(pcikmd::kInterfaceGuid, "");
  uint32_t error = 0;
  std::unique_ptr<platform::devio::Handle> handle;
  if (!paths.empty())
    handle = platform::devio::Handle::Open(
        paths[0], platform::devio::GENERIC_READ | platform::devio::GENERIC_WRITE,
        platform::devio::FILE_SHARE_READ | platform::devio::FILE_SHARE_WRITE, platform::devio::OPEN_EXISTING,
        0, error);
  if (handle) {
    std::vector<uint8_t*> buffers;
    bool queued = true;
    // The buffers past the driver's share wait on the second thread, as in the producer's outer queue.
    const uint32_t cap =
        static_cast<uint32_t>(std::min<uint64_t>(kBuffers, kDriverBytesMaximum / frameBytes));
    for (uint32_t i = 0; i < kBuffers; ++i) {
      buffers.push_back(static_cast<uint8_t*>(aligned_alloc(4096, frameBytes)));
      memset(buffers.back(), 0, frameBytes);
      if (i >= cap) continue;
      KernelBufferRequest request{};
      request.userAddress = reinterpret_cast<uint64_t>(buffers.back());
      request.length = frameBytes;
      request.reserved[0] = PCIKMD_QUEUE_KEEP_PAGE_LIST;
      queued = queued && DeviceControl(*handle, IOCTL_QUEUE_DMA_BUFFER, &request) == 0;
    }
    int64_t frames = 0;
    double seconds = 0, cpu = 0;
    if (!queued || !WriteSequencer(*handle, 1)) {
      zobench::SkipCase(state, "pcikmd refused a buffer");
    } else {
      Requeuer requeuer(*handle, frameBytes, cap, cap);
      for (uint32_t i = cap; i < kBuffers; ++i) requeuer.Queue(reinterpret_cast<uint64_t>(buffers[i]));
      size_t next = 0;
      const double cpu0 = CpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      for (auto _ : state) {
        KernelBufferRequest wait{};
        wait.userAddress = reinterpret_cast<uint64_t>(buffers[next]);
        wait.length = PCIKMD_WAIT_LENGTH_MARKER;
        wait.extra = 5000;
        wait.sequence = PCIKMD_WAIT_SEQUENCE_PRESET;
        if (frames >= cap) requeuer.WaitQueued(uint64_t(frames - cap + 1));
        if (requeuer.Failed() || DeviceControl(*handle, IOCTL_WAIT_DMA_BUFFER, &wait) != 0) {
          state.SkipWithError("a frame did not arrive");
          break;
        }
        requeuer.Completed();
        requeuer.Queue(wait.userAddress);
        next = (next + 1) % kBuffers;
        ++frames;
      }
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      cpu = CpuSeconds() - cpu0;
    }
    WriteSequencer(*handle, 0);
    for (uint8_t* b : buffers) {
      uint64_t address = reinterpret_cast<uint64_t>(b);
      size_t returned = 0;
      handle->DeviceIoControl(IOCTL_REVOKE_DMA_BUFFER, nullptr, 0, &address, PCIKMD_REVOKE_REQUEST_BYTES,
                              &returned, nullptr);
    }
    handle.reset();
    for (uint8_t* b : buffers) free(b);
    if (frames > 0)
      Report(state, frames, seconds, cpu, frameBytes, &g_ring[state.range(0)], kRepetitionTableSeconds);
  } else {
    zobench::SkipCase(state, "the pcikmd device cannot be opened");
  }
  k::UnloadDriver("pcikmd");
  k::UnregisterPciDevice("pcikmd", camera.get());
}
BENCHMARK(BM_DmaRingAlone)
    ->Arg(64)
    ->Arg(4096)
    ->Arg(65536)
    ->MinTime(kRepetitionSeconds)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// ---- the producer: a GenTL consumer of pcietransport.cti over the pcikmd module ----
class RemotePort : public ga::IPort {
 public:
  RemotePort(Api& a, PORT_HANDLE port) : m_api(a), m_port(port) {}
  ga::EAccessMode GetAccessMode() const override { return ga::RW; }
  void Read(void* buffer, int64_t address, int64_t length) override {
    size_t size = static_cast<size_t>(length);
    if (m_api.GCReadPort(m_port, static_cast<uint64_t>(address), buffer, &size) != GC_ERR_SUCCESS)
      throw std::runtime_error("GCReadPort failed");
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    size_t size = static_cast<size_t>(length);
    if (m_api.GCWritePort(m_port, static_cast<uint64_t>(address), buffer, &size) != GC_ERR_SUCCESS)
      throw std::runtime_error("GCWritePort failed");
  }

 private:
  Api& m_api;
  PORT_HANDLE m_port;
};

bool WriteWord(Api& a, PORT_HANDLE port, uint64_t address, uint32_t value) {
  size_t size = 4;
  return a.GCWritePort(port, address, &value, &size) == GC_ERR_SUCCESS;
}

// The producer's session on the one camera, streaming once constructed; `error` names a failed step.
struct ProducerStream {
  // `before` runs on the remote port once the image format is set, before acquisition starts;
  // `bufferCount` buffers are announced and queued.
  ProducerStream(Api& api, uint32_t width, uint32_t height, std::function<bool(PORT_HANDLE)> before = nullptr,
                 int bufferCount = kBuffers)
      : a(api) {
    Start(width, height, before, bufferCount);
  }
  void Start(uint32_t width, uint32_t height, const std::function<bool(PORT_HANDLE)>& before, int bufferCount) {
    if (a.GCInitLib() != GC_ERR_SUCCESS || a.TLOpen(&tl) != GC_ERR_SUCCESS) return Fail("GCInitLib/TLOpen");
    bool8_t changed = 0;
    a.TLUpdateInterfaceList(tl, &changed, 1000);
    if (a.TLOpenInterface(tl, "zoPCIe_Interface", &ifh) != GC_ERR_SUCCESS) return Fail("TLOpenInterface");
    a.IFUpdateDeviceList(ifh, &changed, 1000);
    char id[256] = {};
    size_t size = sizeof(id);
    if (a.IFGetDeviceID(ifh, 0, id, &size) != GC_ERR_SUCCESS) return Fail("no camera");
    char serial[64] = {};
    INFO_DATATYPE serialType{};
    size = sizeof(serial);
    if (a.IFGetDeviceInfo(ifh, id, DEVICE_INFO_SERIAL_NUMBER, &serialType, serial, &size) == GC_ERR_SUCCESS)
      g_serial = serial;
    if (a.IFOpenDevice(ifh, id, DEVICE_ACCESS_CONTROL, &dev) != GC_ERR_SUCCESS) return Fail("IFOpenDevice");
    PORT_HANDLE port = nullptr;
    a.DevGetPort(dev, &port);
    if (!WriteWord(a, port, kPixelFormatRegister, kMono8) || !WriteWord(a, port, kWidthRegister, width) ||
        !WriteWord(a, port, kHeightRegister, height))
      return Fail("the image format registers");
    if (before && !before(port)) return Fail("the camera's set-up");
    size = 0;
    uint64_t fileSize = 0;
    INFO_DATATYPE type{};
    size = sizeof(fileSize);
    a.GCGetPortURLInfo(port, 0, URL_INFO_FILE_SIZE, &type, &fileSize, &size);
    std::vector<uint8_t> archive(fileSize);
    size = archive.size();
    if (fileSize == 0 || a.GCReadPort(port, 0xC0000000, archive.data(), &size) != GC_ERR_SUCCESS)
      return Fail("the description file");
    remote = std::make_unique<RemotePort>(a, port);
    try {
      map._LoadXMLFromZIPData(archive.data(), archive.size());
      map._Connect(remote.get(), "Device");
    } catch (...) {
      return Fail("the node map");
    }
    char streamID[256] = {};
    size = sizeof(streamID);
    a.DevGetDataStreamID(dev, 0, streamID, &size);
    if (a.DevOpenDataStream(dev, streamID, &ds) != GC_ERR_SUCCESS) return Fail("DevOpenDataStream");
    uint64_t payload = 0;
    size = sizeof(payload);
    a.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size);
    payloadBytes = payload;
    for (int i = 0; i < bufferCount; ++i) {
      BUFFER_HANDLE b = nullptr;
      if (a.DSAllocAndAnnounceBuffer(ds, static_cast<size_t>(payload), nullptr, &b) != GC_ERR_SUCCESS ||
          a.DSQueueBuffer(ds, b) != GC_ERR_SUCCESS)
        return Fail("the buffers");
      buffers.push_back(b);
    }
    a.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &newBuffer);
    if (a.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
      return Fail("DSStartAcquisition");
    uint32_t valid = 0;
    size = 4;
    a.GCReadPort(port, kRegistersValidRegister, &valid, &size);
    if (valid != 1) WriteWord(a, port, kRegistersValidRegister, 1);
    try {
      ga::CCommandPtr start = map._GetNode("AcquisitionStart");
      start->Execute();
    } catch (...) {
      return Fail("AcquisitionStart");
    }
  }
  ~ProducerStream() {
    if (ds) {
      a.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
      a.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
      if (newBuffer) a.GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
      for (BUFFER_HANDLE b : buffers) a.DSRevokeBuffer(ds, b, nullptr, nullptr);
      a.DSClose(ds);
    }
    if (dev) a.DevClose(dev);
    if (ifh) a.IFClose(ifh);
    if (tl) a.TLClose(tl);
    a.GCCloseLib();
  }
  void Fail(const char* step) { error = step; }

  Api& a;
  TL_HANDLE tl = nullptr;
  IF_HANDLE ifh = nullptr;
  DEV_HANDLE dev = nullptr;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE newBuffer = nullptr;
  std::vector<BUFFER_HANDLE> buffers;
  std::unique_ptr<RemotePort> remote;
  ga::CNodeMapRef map;
  uint64_t payloadBytes = 0;
  std::string error;
};

void BM_Producer(benchmark::State& state) {
  const size_t imageBytes = ImageBytes(state);
  auto camera = TrailerOnlyCamera(imageBytes, WidthFor(imageBytes));
  k::RegisterPciDevice("pcikmd", camera);
  if (k::LoadDriver("pcikmd") != k::STATUS_SUCCESS) {
    k::UnregisterPciDevice("pcikmd", camera.get());
    return zobench::SkipCase(state, "the pcikmd module did not load (ZO_KERNEL_MODULE_DIR)");
  }
  Api& a = gentltest::LoadedProducer(gentltest::OutputDirectory() + "/pcietransport.cti");
  {
    const uint32_t width = WidthFor(imageBytes);
    ProducerStream stream(a, width, static_cast<uint32_t>(imageBytes / width));
    if (!stream.error.empty()) {
      zobench::SkipCase(state, ("the producer's stream: " + stream.error).c_str());
    } else {
      int64_t frames = 0;
      const double cpu0 = CpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      for (auto _ : state) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof(data);
        if (a.EventGetData(stream.newBuffer, &data, &size, 5000) != GC_ERR_SUCCESS) {
          state.SkipWithError("a frame did not arrive");
          break;
        }
        a.DSQueueBuffer(stream.ds, data.BufferHandle);
        ++frames;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      Report(state, frames, seconds, CpuSeconds() - cpu0, stream.payloadBytes, &g_producer[state.range(0)],
             kRepetitionTableSeconds);
      state.counters["payload_bytes"] = double(stream.payloadBytes);
    }
  }
  k::UnloadDriver("pcikmd");
  k::UnregisterPciDevice("pcikmd", camera.get());
}
BENCHMARK(BM_Producer)
    ->Arg(64)
    ->Arg(4096)
    ->Arg(65536)
    ->MinTime(kRepetitionSeconds)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// ---- devhub: the device manager over producerlink and pcietransport.cti ----
HOBJ Setting(HLIST base, const char* path) {
  HOBJ h = -1;
  return OBJ_GetHandle(base, path, &h) == 0 ? h : -1;
}

void BM_Devhub(benchmark::State& state) {
  const size_t imageBytes = ImageBytes(state);
  if (g_serial.empty())
    return zobench::SkipCase(state, "the producer listed no serial number (BM_Producer runs first)");
  auto camera = TrailerOnlyCamera(imageBytes, WidthFor(imageBytes));
  k::RegisterPciDevice("pcikmd", camera);
  if (k::LoadDriver("pcikmd") != k::STATUS_SUCCESS) {
    k::UnregisterPciDevice("pcikmd", camera.get());
    return zobench::SkipCase(state, "the pcikmd module did not load (ZO_KERNEL_MODULE_DIR)");
  }
  HDMR hDmr = 0;
  HDEV dev = -1;
  HDRV drv = -1;
  HLIST base = -1;
  if (DMR_Init(&hDmr) == DMR_NO_ERROR) {
    for (int attempt = 0; attempt < 20 && dev == -1; ++attempt) {
      if (DMR_GetDevice(&dev, dmdsmSerial, g_serial.c_str(), 0, '\x01') != DMR_NO_ERROR) {
        dev = -1;
        DMR_UpdateDeviceList(0, 0);
      }
    }
    int opened = DMR_NO_ERROR;
    if (dev == -1 || (opened = DMR_OpenDevice(dev, &drv)) != DMR_NO_ERROR ||
        (opened = DMR_FindList(drv, "Base", dmltSetting, 0, &base)) != DMR_NO_ERROR) {
      zobench::SkipCase(state, (dev == -1 ? "the device manager does not list the camera " + g_serial
                                          : "the camera cannot be opened through the device manager (" +
                                                std::string(DMR_ErrorCodeToString(opened)) + ")")
                                   .c_str());
    } else {
      const std::string width = std::to_string(WidthFor(imageBytes)),
                        height = std::to_string(imageBytes / WidthFor(imageBytes));
      const char* const missing = [&]() -> const char* {
        for (const char* path :
             {"Camera/GenICam/ImageFormatControl/PixelFormat", "Camera/GenICam/ImageFormatControl/Width",
              "Camera/GenICam/ImageFormatControl/Height", "ImageDestination/PixelFormat"})
          if (Setting(base, path) == -1) return path;
        return nullptr;
      }();
      if (missing) {
        zobench::SkipCase(state, (std::string("the device manager lists no setting ") + missing).c_str());
      } else {
        OBJ_SetS(Setting(base, "Camera/GenICam/ImageFormatControl/PixelFormat"), "Mono8", 0);
        OBJ_SetS(Setting(base, "Camera/GenICam/ImageFormatControl/Width"), width.c_str(), 0);
        OBJ_SetS(Setting(base, "Camera/GenICam/ImageFormatControl/Height"), height.c_str(), 0);
        OBJ_SetS(Setting(base, "ImageDestination/PixelFormat"), "Raw", 0);
        // The same image as the other rows, or none: a camera that limits the size would make the
        // row compare smaller frames.
        int64_t takenWidth = 0, takenHeight = 0;
        OBJ_GetI64(Setting(base, "Camera/GenICam/ImageFormatControl/Width"), &takenWidth, 0);
        OBJ_GetI64(Setting(base, "Camera/GenICam/ImageFormatControl/Height"), &takenHeight, 0);
        if (uint64_t(takenWidth) * uint64_t(takenHeight) != imageBytes) {
          zobench::SkipCase(state, ("the camera's features give " + std::to_string(takenWidth) + " x " +
                                    std::to_string(takenHeight) + ", not " + width + " x " + height)
                                       .c_str());
        } else {
          const double busy0 = g_busy ? g_busy->CpuSeconds() : 0;
          const zo::bench::RequestLoopResult r = zo::bench::RunRequestLoop(state, drv, kBuffers, 5000);
          const double busy = g_busy ? g_busy->CpuSeconds() - busy0 : 0;
          Report(state, r.frames, r.seconds, r.cpuSeconds - busy, imageBytes, &g_devhub[state.range(0)]);
          state.counters["requests_in_flight"] = r.inFlight;
        }
      }
      DMR_CloseDevice(drv, dev);
    }
    DMR_Close();
  } else {
    zobench::SkipCase(state, "DMR_Init failed");
  }
  k::UnloadDriver("pcikmd");
  k::UnregisterPciDevice("pcikmd", camera.get());
}
// A fixed count of frames: repetitions of one row must agree on it to be summarised (interleaved too).
BENCHMARK(BM_Devhub)->Arg(64)->Arg(4096)->Iterations(30000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- at the camera's own rate: the simulated camera (its sensor on the board, free-running)
// streams at the rate the camera core programs into the sensor controller's frame-rate generator
// with the shortest exposure and the highest frame rate asked for (the core gives its top rate), as
// long as its shutter program and the sensor's readout allow; devhub, the producer alone
// and the ring alone (the same camera paced at the period the core programmed) take a fixed count
// of frames; lost frames are those the camera sent with no buffer armed (for devhub also the gaps
// in the frame ids from its first frame on, the queueing of its requests included). devhub keeps as many
// requests queued as its "RequestCount" gives a program that leaves it alone, and the other two
// rows use as many buffers ("reqs" in the table). The camera writes only the trailer page, so that
// the host's cost shows. "--busy_threads=N" spins N threads beside them. ----
struct RateCase {
  const char* name;
  const char* sensor;
  uint8_t sensorType;
  uint32_t width, height;
  int64_t frames;       // per repetition, on each path
  bool ownTrailerPage;  // the camera writes no trailer of the core's layout for this sensor
};
const RateCase kRateCases[] = {
    {"IMX174_full", "IMX174", 39, 1936, 1216, 10000, false},
    {"IMX174_window", "IMX174", 39, 256, 128, 10000, false},
    // The largest sensor the simulated camera carries that the T core serves.
    {"IMX530_full", "IMX530", 74, 5328, 4608, 10000, true},
};
constexpr uint32_t kExposureRegister = 0x1020018, kExposureMinimumRegister = 0x100003C,
                   kFrameRateRegister = 0x10201BC, kResultingFrameRateRegister = 0x1000478;

struct RateResult {
  double framesPerSecond = 0, cpuUsPerFrame = 0, cpuMsPerGB = 0;
  uint64_t lost = 0, incomplete = 0;
};
// One result per repetition of each row.
struct RateRow {
  std::vector<RateResult> ring, producer, devhub;
  double resultingRate = 0;
  uint64_t periodNs = 0;  // the period the camera runs at
  // The requests devhub keeps by default for this camera with the row's settings (its "RequestCount"
  // once the first request sized it); the producer and the ring rows use as many buffers.
  int requests = 0;
};
std::map<std::string, RateRow> g_rate;

void ReportRate(benchmark::State& state, int64_t frames, double seconds, double cpu, size_t frameBytes,
                uint64_t lost, uint64_t incomplete, std::vector<RateResult>* results) {
  RateResult* out = &results->emplace_back();
  out->framesPerSecond = seconds > 0 ? double(frames) / seconds : 0;
  out->cpuUsPerFrame = frames > 0 ? cpu * 1e6 / double(frames) : 0;
  out->cpuMsPerGB = frames > 0 ? cpu * 1e3 / (double(frames) * double(frameBytes) / 1e9) : 0;
  out->lost = lost;
  out->incomplete = incomplete;
  state.counters["frames_per_s"] = out->framesPerSecond;
  state.counters["cpu_us_per_frame"] = out->cpuUsPerFrame;
  state.counters["cpu_ms_per_GB"] = out->cpuMsPerGB;
  state.counters["lost"] = double(lost);
  state.counters["incomplete"] = double(incomplete);
  state.SetBytesProcessed(frames * int64_t(frameBytes));
  // The row holds only with every frame delivered whole.
  if (lost != 0 || incomplete != 0) state.SetLabel("NOT HELD: frames lost or incomplete");
}

std::shared_ptr<sim::pcie::Camera> CameraAtItsRate(const RateCase& c) {
  sim::pcie::CameraSettings settings;
  settings.identity.revisionId = 4;
  settings.identity.subsystemId = 0x0A03;
  settings.atLocation = true;
  settings.freeRunning = true;
  auto camera = std::make_shared<sim::pcie::Camera>(settings);
  auto flash = std::make_shared<sim::pcie::SpiFlash>();
  sim::pcie::FlashAtFactory(*camera, flash.get());
  camera->Spi().Attach(flash);
  camera->AttachImxSensor(c.sensor);
  camera->Lvds().SetGoodWindow(300, 90);
  camera->SensorEeprom().Load(0, {c.sensorType, 0, 0, 0, 1, 0, 0, 0, 0, 0});  // type, grey, revision 1.0
  camera->Engine().SetTrailerOnly(true);
  if (c.ownTrailerPage) {
    const uint32_t width = c.width;
    camera->Engine().SetTrailerPage([width](uint64_t frame, uint64_t bytes, uint8_t* page) {
      sim::pcie::TrailerFields fields;
      fields.width = width;
      fields.pixelFormat = kMono8;
      sim::pcie::FillTrailerPage(fields, frame, bytes, page);
    });
  }
  return camera;
}

// The highest frame rate the frame-rate register takes; the core runs at its top rate then.
constexpr uint32_t kHighestRate = 0xFFFFFFFFu;

// The shortest exposure and the highest rate asked for, through the registers.
bool AskTopRate(Api& a, PORT_HANDLE port) {
  uint32_t minimum = 0;
  size_t size = 4;
  if (a.GCReadPort(port, kExposureMinimumRegister, &minimum, &size) != GC_ERR_SUCCESS) return false;
  if (!WriteWord(a, port, kExposureRegister, minimum)) return false;
  return WriteWord(a, port, kFrameRateRegister, kHighestRate);
}

void BM_RateProducer(benchmark::State& state, const RateCase* c) {
  RateRow& row = g_rate[c->name];
  if (row.requests <= 0) return zobench::SkipCase(state, "no request count (the devhub row runs first)");
  auto camera = CameraAtItsRate(*c);
  k::RegisterPciDevice("pcikmd", camera);
  if (k::LoadDriver("pcikmd") != k::STATUS_SUCCESS) {
    k::UnregisterPciDevice("pcikmd", camera.get());
    return zobench::SkipCase(state, "the pcikmd module did not load (ZO_KERNEL_MODULE_DIR)");
  }
  Api& a = gentltest::LoadedProducer(gentltest::OutputDirectory() + "/pcietransport.cti");
  {
    uint32_t resulting = 0;
    ProducerStream stream(a, c->width, c->height, [&](PORT_HANDLE port) {
      if (!AskTopRate(a, port)) return false;
      size_t size = 4;
      return a.GCReadPort(port, kResultingFrameRateRegister, &resulting, &size) == GC_ERR_SUCCESS;
    }, row.requests);
    if (!stream.error.empty()) {
      zobench::SkipCase(state, ("the producer's stream: " + stream.error).c_str());
    } else {
      row.resultingRate = resulting / 100.0;
      int64_t frames = 0, incomplete = 0;
      // The first frame starts the count, once the camera streams at its programmed rate.
      EVENT_NEW_BUFFER_DATA first{};
      size_t size = sizeof(first);
      if (a.EventGetData(stream.newBuffer, &first, &size, 5000) == GC_ERR_SUCCESS)
        a.DSQueueBuffer(stream.ds, first.BufferHandle);
      row.periodNs = camera->Timing().PeriodNs();
      const uint64_t dropped0 = camera->Engine().FramesDropped();
      const double cpu0 = CpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      for (auto _ : state) {
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof(data);
        if (a.EventGetData(stream.newBuffer, &data, &size, 5000) != GC_ERR_SUCCESS) {
          state.SkipWithError("a frame did not arrive");
          break;
        }
        bool8_t isIncomplete = 0;
        INFO_DATATYPE type{};
        size_t infoSize = sizeof(isIncomplete);
        a.DSGetBufferInfo(stream.ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &isIncomplete, &infoSize);
        incomplete += isIncomplete != 0;
        a.DSQueueBuffer(stream.ds, data.BufferHandle);
        ++frames;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ReportRate(state, frames, seconds, CpuSeconds() - cpu0, size_t(c->width) * c->height,
                 camera->Engine().FramesDropped() - dropped0, uint64_t(incomplete), &row.producer);
      state.counters["programmed_period_us"] = double(row.periodNs) / 1000;
      state.counters["resulting_rate_per_s"] = row.resultingRate;
      state.counters["buffers"] = row.requests;
    }
  }
  k::UnloadDriver("pcikmd");
  k::UnregisterPciDevice("pcikmd", camera.get());
}

// The driver's "RequestCount" (system settings), or 0.
int RequestCount(HDRV drv) {
  HLIST system = -1;
  HOBJ count = -1;
  int value = 0;
  if (DMR_FindList(drv, nullptr, dmltSystemSettings, 0, &system) != DMR_NO_ERROR ||
      OBJ_GetHandle(system, "RequestCount", &count) != DMR_NO_ERROR || OBJ_GetI(count, &value, 0) != DMR_NO_ERROR)
    return 0;
  return value;
}

void BM_RateDevhub(benchmark::State& state, const RateCase* c) {
  RateRow& row = g_rate[c->name];
  auto camera = CameraAtItsRate(*c);
  k::RegisterPciDevice("pcikmd", camera);
  if (k::LoadDriver("pcikmd") != k::STATUS_SUCCESS) {
    k::UnregisterPciDevice("pcikmd", camera.get());
    return zobench::SkipCase(state, "the pcikmd module did not load (ZO_KERNEL_MODULE_DIR)");
  }
  HDMR hDmr = 0;
  HDEV dev = -1;
  HDRV drv = -1;
  HLIST base = -1;
  if (DMR_Init(&hDmr) == DMR_NO_ERROR) {
    // The first of the rows on this camera: found by its family, as only it is on the bus.
    for (int attempt = 0; attempt < 20 && dev == -1; ++attempt) {
      if (DMR_GetDevice(&dev, dmdsmFamily, "pcikmd", 0, '*') != DMR_NO_ERROR) {
        dev = -1;
        DMR_UpdateDeviceList(0, 0);
      }
    }
    if (dev == -1 || DMR_OpenDevice(dev, &drv) != DMR_NO_ERROR ||
        DMR_FindList(drv, "Base", dmltSetting, 0, &base) != DMR_NO_ERROR) {
      zobench::SkipCase(state, "the camera cannot be opened through the device manager");
    } else {
      const char* const paths[] = {"Camera/GenICam/ImageFormatControl/PixelFormat",
                                   "Camera/GenICam/ImageFormatControl/Width",
                                   "Camera/GenICam/ImageFormatControl/Height",
                                   "Camera/GenICam/zoSensorControl/ExposureTime",
                                   "Camera/GenICam/zoSensorControl/AcquisitionFrameRate",
                                   "ImageDestination/PixelFormat"};
      const char* missing = nullptr;
      for (const char* path : paths)
        if (!missing && Setting(base, path) == -1) missing = path;
      if (missing) {
        zobench::SkipCase(state, (std::string("the device manager lists no setting ") + missing).c_str());
      } else {
        OBJ_SetS(Setting(base, paths[0]), "Mono8", 0);
        OBJ_SetS(Setting(base, paths[1]), std::to_string(c->width).c_str(), 0);
        OBJ_SetS(Setting(base, paths[2]), std::to_string(c->height).c_str(), 0);
        OBJ_SetS(Setting(base, paths[5]), "Raw", 0);
        int64_t minimum = 0;
        OBJ_GetI64(Setting(base, paths[3]), &minimum, -2);  // its minimum
        OBJ_SetI64(Setting(base, paths[3]), minimum, 0);
        OBJ_SetI64(Setting(base, paths[4]), kHighestRate, 0);
        int64_t takenWidth = 0, takenHeight = 0;
        OBJ_GetI64(Setting(base, paths[1]), &takenWidth, 0);
        OBJ_GetI64(Setting(base, paths[2]), &takenHeight, 0);
        if (uint64_t(takenWidth) != c->width || uint64_t(takenHeight) != c->height) {
          zobench::SkipCase(state, "the camera's features give another image size");
        } else {
          // Every request the driver keeps by default queued, as a host program that does not set
          // "RequestCount" gets them (the first one sizes the count for the frame rate); the count
          // starts with the first frame back. Frames lost while the requests were being queued show
          // as gaps in the frame ids from that frame on.
          while (DMR_ImageRequestSingle(drv, 0, nullptr) == DMR_NO_ERROR) {
          }
          row.requests = RequestCount(drv);
          int nr = -1;
          int64_t lastFrameID = 0;
          uint64_t gaps = 0;
          const auto countGap = [&](int number) {
            RequestInfo info{};
            if (DMR_GetImageRequestInfoEx(drv, number, &info, sizeof(info), 0, 0) != DMR_NO_ERROR) return;
            if (lastFrameID != 0 && info.frameID > lastFrameID + 1) gaps += uint64_t(info.frameID - lastFrameID - 1);
            lastFrameID = info.frameID;
          };
          if (DMR_ImageRequestWaitFor(drv, 5000, 0, &nr) == DMR_NO_ERROR) {
            countGap(nr);
            DMR_ImageRequestUnlock(drv, nr);
            DMR_ImageRequestSingle(drv, 0, nullptr);
          }
          row.periodNs = camera->Timing().PeriodNs();
          const uint64_t dropped0 = camera->Engine().FramesDropped();
          int64_t frames = 0, incomplete = 0;
          const double cpu0 = CpuSeconds();
          const auto start = std::chrono::steady_clock::now();
          for (auto _ : state) {
            if (DMR_ImageRequestWaitFor(drv, 5000, 0, &nr) != DMR_NO_ERROR) {
              state.SkipWithError("no request within the wait");
              break;
            }
            RequestResult result{};
            DMR_GetImageRequestResult(drv, nr, &result);
            result.result == 0 ? ++frames : ++incomplete;
            countGap(nr);
            DMR_ImageRequestUnlock(drv, nr);
            DMR_ImageRequestSingle(drv, 0, nullptr);
          }
          const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          const double cpu = CpuSeconds() - cpu0;
          DMR_ImageRequestReset(drv, 0, 0);
          ReportRate(state, frames + incomplete, seconds, cpu, size_t(c->width) * c->height,
                     std::max<uint64_t>(gaps, camera->Engine().FramesDropped() - dropped0), uint64_t(incomplete),
                     &row.devhub);
          state.counters["programmed_period_us"] = double(camera->SensorCtrl().FramePeriodNs()) / 1000;
          state.counters["requests"] = row.requests;
        }
      }
      DMR_CloseDevice(drv, dev);
    }
    DMR_Close();
  } else {
    zobench::SkipCase(state, "DMR_Init failed");
  }
  k::UnloadDriver("pcikmd");
  k::UnregisterPciDevice("pcikmd", camera.get());
}

// The ring alone, the camera paced at the period the core programmed in the producer's row.
void BM_RateRing(benchmark::State& state, const RateCase* c) {
  RateRow& row = g_rate[c->name];
  if (row.periodNs == 0 || row.requests <= 0)
    return zobench::SkipCase(state, "no programmed period or request count (the devhub row runs first)");
  const uint32_t bufferCount = uint32_t(row.requests);
  const size_t imageBytes = size_t(c->width) * c->height;
  const size_t frameBytes = (imageBytes + 4095) / 4096 * 4096 + 4096;
  sim::pcie::CameraSettings settings;
  settings.identity.revisionId = 4;
  settings.atLocation = true;
  auto camera = std::make_shared<sim::pcie::Camera>(settings);
  camera->Engine().SetTrailerOnly(true);
  camera->Engine().SetPayloadBytes(imageBytes);
  const uint32_t width = c->width;
  camera->Engine().SetTrailerPage([width](uint64_t frame, uint64_t bytes, uint8_t* page) {
    sim::pcie::TrailerFields fields;
    fields.width = width;
    fields.pixelFormat = kMono8;
    sim::pcie::FillTrailerPage(fields, frame, bytes, page);
  });
  k::RegisterPciDevice("pcikmd", camera);
  if (k::LoadDriver("pcikmd") != k::STATUS_SUCCESS) {
    k::UnregisterPciDevice("pcikmd", camera.get());
    return zobench::SkipCase(state, "the pcikmd module did not load (ZO_KERNEL_MODULE_DIR)");
  }
  const auto paths = platform::devio::GetDeviceInterfaceList(pcikmd::kInterfaceGuid, "");
  uint32_t error = 0;
  std::unique_ptr<platform::devio::Handle> handle;
  if (!paths.empty())
    handle = platform::devio::Handle::Open(
        paths[0], platform::devio::GENERIC_READ | platform::devio::GENERIC_WRITE,
        platform::devio::FILE_SHARE_READ | platform::devio::FILE_SHARE_WRITE, platform::devio::OPEN_EXISTING, 0,
        error);
  if (!handle) {
    zobench::SkipCase(state, "the pcikmd device cannot be opened");
  } else {
    std::vector<uint8_t*> buffers;
    bool queued = true;
    // The buffers past the driver's share wait on the second thread, as in the producer's outer queue.
    const uint32_t cap =
        static_cast<uint32_t>(std::min<uint64_t>(bufferCount, kDriverBytesMaximum / frameBytes));
    for (uint32_t i = 0; i < bufferCount; ++i) {
      buffers.push_back(static_cast<uint8_t*>(aligned_alloc(4096, frameBytes)));
      memset(buffers.back(), 0, frameBytes);
      if (i >= cap) continue;
      KernelBufferRequest request{};
      request.userAddress = reinterpret_cast<uint64_t>(buffers.back());
      request.length = frameBytes;
      request.reserved[0] = PCIKMD_QUEUE_KEEP_PAGE_LIST;
      queued = queued && DeviceControl(*handle, IOCTL_QUEUE_DMA_BUFFER, &request) == 0;
    }
    if (!queued || !WriteSequencer(*handle, 1)) {
      zobench::SkipCase(state, "pcikmd refused a buffer");
    } else {
      Requeuer requeuer(*handle, frameBytes, cap, cap);
      for (uint32_t i = cap; i < bufferCount; ++i) requeuer.Queue(reinterpret_cast<uint64_t>(buffers[i]));
      camera->Engine().SetFreeRunning(true, row.periodNs, -1);
      size_t next = 0;
      int64_t frames = 0;
      uint64_t waits = 0;
      auto waitNext = [&]() {
        // A buffer is waited for once it is in the driver again.
        if (waits >= cap) requeuer.WaitQueued(waits - cap + 1);
        ++waits;
        KernelBufferRequest wait{};
        wait.userAddress = reinterpret_cast<uint64_t>(buffers[next]);
        wait.length = PCIKMD_WAIT_LENGTH_MARKER;
        wait.extra = 5000;
        wait.sequence = PCIKMD_WAIT_SEQUENCE_PRESET;
        if (requeuer.Failed() || DeviceControl(*handle, IOCTL_WAIT_DMA_BUFFER, &wait) != 0) return false;
        requeuer.Completed();
        requeuer.Queue(wait.userAddress);
        next = (next + 1) % bufferCount;
        return true;
      };
      bool ok = waitNext();
      const uint64_t dropped0 = camera->Engine().FramesDropped();
      const double cpu0 = CpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      for (auto _ : state) {
        if (!ok || !waitNext()) {
          state.SkipWithError("a frame did not arrive");
          break;
        }
        ++frames;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double cpu = CpuSeconds() - cpu0;
      camera->Engine().SetFreeRunning(false, 0, 0);
      ReportRate(state, frames, seconds, cpu, imageBytes, camera->Engine().FramesDropped() - dropped0, 0, &row.ring);
    }
    WriteSequencer(*handle, 0);
    for (uint8_t* b : buffers) {
      uint64_t address = reinterpret_cast<uint64_t>(b);
      size_t returned = 0;
      handle->DeviceIoControl(IOCTL_REVOKE_DMA_BUFFER, nullptr, 0, &address, PCIKMD_REVOKE_REQUEST_BYTES,
                              &returned, nullptr);
    }
    handle.reset();
    for (uint8_t* b : buffers) free(b);
  }
  k::UnloadDriver("pcikmd");
  k::UnregisterPciDevice("pcikmd", camera.get());
}

void RegisterRateRows() {
  for (const RateCase& c : kRateCases) {
    // devhub first: the other two use the request count it finds.
    benchmark::RegisterBenchmark((std::string("BM_RateDevhub/") + c.name).c_str(), BM_RateDevhub, &c)
        ->Iterations(c.frames)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("BM_RateProducer/") + c.name).c_str(), BM_RateProducer, &c)
        ->Iterations(c.frames)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("BM_RateRing/") + c.name).c_str(), BM_RateRing, &c)
        ->Iterations(c.frames)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

// The median of one figure of a row's repetitions.
double MedianOf(const std::vector<RateResult>& results, double RateResult::*field) {
  std::vector<double> v;
  for (const RateResult& r : results) v.push_back(r.*field);
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
uint64_t MostOf(const std::vector<RateResult>& results, uint64_t RateResult::*field) {
  uint64_t most = 0;
  for (const RateResult& r : results) most = std::max(most, r.*field);
  return most;
}

void PrintRateRows() {
  if (g_rate.empty()) return;
  // Medians of the repetitions; lost and incomplete are the most any repetition had, and a row
  // holds only when no repetition of devhub, the producer or the ring lost a frame.
  std::printf("\nat the camera's own rate (Mono8, shortest exposure), medians of the repetitions\n%-14s %9s %10s "
              "%9s %9s %9s %5s %5s %5s %5s %5s %10s %10s %10s %10s %10s %10s %4s %5s\n",
              "case", "cam f/s", "period us", "reqs", "ring f/s", "prod f/s", "dhub f/s", "lost", "incpl",
              "plost", "rlost", "ring us/f", "prod us/f", "dhub us/f", "ring ms/GB", "prod ms/GB", "dhub ms/GB", "runs",
              "held");
  for (const auto& [name, r] : g_rate) {
    const uint64_t lost = MostOf(r.devhub, &RateResult::lost), incomplete = MostOf(r.devhub, &RateResult::incomplete),
                   producerLost = MostOf(r.producer, &RateResult::lost) + MostOf(r.producer, &RateResult::incomplete),
                   ringLost = MostOf(r.ring, &RateResult::lost);
    const bool held = !r.devhub.empty() && lost == 0 && incomplete == 0 && producerLost == 0 && ringLost == 0;
    std::printf("%-14s %9.1f %10.1f %5d %9.1f %9.1f %9.1f %5llu %5llu %5llu %5llu %10.1f %10.1f %10.1f %10.1f %10.1f "
                "%10.1f %4zu %5s\n",
                name.c_str(), r.resultingRate, double(r.periodNs) / 1000, r.requests,
                MedianOf(r.ring, &RateResult::framesPerSecond), MedianOf(r.producer, &RateResult::framesPerSecond),
                MedianOf(r.devhub, &RateResult::framesPerSecond), static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(incomplete), static_cast<unsigned long long>(producerLost),
                static_cast<unsigned long long>(ringLost), MedianOf(r.ring, &RateResult::cpuUsPerFrame),
                MedianOf(r.producer, &RateResult::cpuUsPerFrame), MedianOf(r.devhub, &RateResult::cpuUsPerFrame),
                MedianOf(r.ring, &RateResult::cpuMsPerGB), MedianOf(r.producer, &RateResult::cpuMsPerGB),
                MedianOf(r.devhub, &RateResult::cpuMsPerGB), r.devhub.size(), held ? "yes" : "NO");
  }
}

// The median of each figure over the repetitions.
Result Median(const std::map<int64_t, std::vector<Result>>& results, int64_t mib) {
  const auto found = results.find(mib);
  if (found == results.end() || found->second.empty()) return Result();
  std::vector<double> rates, cpus;
  for (const Result& r : found->second) {
    rates.push_back(r.framesPerSecond);
    cpus.push_back(r.cpuUsPerFrame);
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  return Result{median(rates), median(cpus)};
}

void PrintSideBySide() {
  std::printf("\nmedians of the repetitions\n%-9s %12s %12s %12s %9s %9s %12s %12s %12s\n", "image KiB",
              "ring f/s", "producer f/s", "devhub f/s", "prod/ring", "dhub/ring", "ring CPU us",
              "prod CPU us", "dhub CPU us");
  for (const auto& entry : g_ring) {
    const int64_t mib = entry.first;
    const Result ring = Median(g_ring, mib), producer = Median(g_producer, mib),
                 devhub = Median(g_devhub, mib);
    auto over = [&](const Result& r) {
      return ring.framesPerSecond > 0 ? r.framesPerSecond / ring.framesPerSecond : 0;
    };
    // A size without a devhub row shows dashes there.
    const bool hub = devhub.framesPerSecond > 0;
    char hubRate[16] = "-", hubRatio[16] = "-", hubCpu[16] = "-";
    if (hub) {
      std::snprintf(hubRate, sizeof hubRate, "%.1f", devhub.framesPerSecond);
      std::snprintf(hubRatio, sizeof hubRatio, "%.3f", over(devhub));
      std::snprintf(hubCpu, sizeof hubCpu, "%.1f", devhub.cpuUsPerFrame);
    }
    std::printf("%-9lld %12.1f %12.1f %12s %9.3f %9s %12.1f %12.1f %12s\n", static_cast<long long>(mib),
                ring.framesPerSecond, producer.framesPerSecond, hubRate, over(producer), hubRatio,
                ring.cpuUsPerFrame, producer.cpuUsPerFrame, hubCpu);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The private core copies go to a data directory of this run.
  std::string data = (std::filesystem::temp_directory_path() / "pcie_producer_bench_XXXXXX").string();
  if (!mkdtemp(data.data())) return 1;
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", data.c_str(), 1);
  if (!std::getenv("ZO_KERNEL_MODULE_DIR"))
    setenv("ZO_KERNEL_MODULE_DIR", gentltest::OutputDirectory().c_str(), 1);
  // producerlink finds the producer beside it; only the kit's own producers are loaded.
  // (by full path: a relative folder in the search path is ignored)
  setenv("GENICAM_GENTL64_PATH", std::filesystem::absolute(gentltest::OutputDirectory()).c_str(), 1);
  setenv("ZO_PLATFORM_IPC_DIR", (data + "/ipc").c_str(), 1);
  setenv("ZO_REGISTRY_ROOT", (data + "/registry").c_str(), 1);
  setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", "simcam,usbcamdrv", 1);
  const int busy = zo::bench::TakeBusyThreads(argc, argv);
  if (busy < 0) return 1;
  RegisterRateRows();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("busy_threads", std::to_string(busy));
  {
    zo::bench::BusyThreads load(busy);
    g_busy = &load;
    benchmark::RunSpecifiedBenchmarks();
    g_busy = nullptr;
  }
  benchmark::Shutdown();
  PrintSideBySide();
  PrintRateRows();
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  return 0;
}
