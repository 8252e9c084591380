// Frames per second and CPU per frame from a simulated GigE Vision camera (sim/gev, in a child process)
// through the device manager, producerlink and the processing chain, beside the kit's producer alone
// (camtransport.cti driven with a DSGetBufferInfo loop) on the same sender. The process first moves into
// a network namespace of its own (sim::gev::NetLab): no packet reaches the machine's interfaces.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "devhub_request_loop.h"
#include "gentl/gentl.h"
#include "gev_camera.h"
#include "net_lab.h"
#include "skip_case.h"

namespace {

// Both roads use this count, as announced buffers in BM_ProducerAlone and as the argument to
// RunRequestLoop, so that neither has a deeper queue than the other.
constexpr size_t kBufferCount = 8;
constexpr uint32_t kWaitMs = 5000;

// Counts all threads of this process, so a producer's own receiving threads are included. The
// camera is a separate process and is not.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string OutputDirectory() {
  char path[4096] = {};
  // readlink does not end the text with a zero, so the string is built from the returned length.
  // If the link cannot be read, the current directory is used.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::filesystem::path(std::string(path, size_t(n))).parent_path().string() : ".";
}

// What each run measured, for the ratio at the end: "<road> <size>" -> frames per second.
std::map<std::string, double>& Results() {
  // Filled by Report during the runs and read by main once they are over. A repeated run of the
  // same case replaces the earlier figure.
  static std::map<std::string, double> results;
  return results;
}

// With 200 frames in 4 s and 1 s of CPU this gives 50 fps and 5000 us per frame. The check in
// front keeps both divisions away from zero and leaves no entry in Results, so main prints no
// ratio for that size.
void Report(benchmark::State& state, const std::string& key, size_t frames, double seconds, double cpu) {
  if (frames == 0 || seconds <= 0) {
    state.SkipWithError("no frames arrived");
    return;
  }
  state.counters["fps"] = double(frames) / seconds;
  state.counters["cpu_us_per_frame"] = cpu * 1e6 / double(frames);
  Results()[key] = double(frames) / seconds;
}

// -- the producer alone ---------------------------------------------------------------------------

#define ZO_BENCH_GENTL(X)                                                                                          \
  X(GCInitLib) X(GCCloseLib) X(TLOpen) X(TLClose) X(TLUpdateInterfaceList) X(TLGetNumInterfaces) X(TLGetInterfaceID) \
  X(TLOpenInterface) X(IFClose) X(IFUpdateDeviceList) X(IFGetNumDevices) X(IFGetDeviceID) X(IFOpenDevice)        \
  X(DevClose) X(DevGetPort) X(DevGetDataStreamID) X(DevOpenDataStream) X(GCWritePort) X(DSAllocAndAnnounceBuffer) \
  X(DSQueueBuffer) X(DSRevokeBuffer) X(DSStartAcquisition) X(DSStopAcquisition) X(DSFlushQueue) X(DSClose)         \
  X(DSGetBufferInfo) X(GCRegisterEvent) X(GCUnregisterEvent) X(EventGetData)

// The GenTL functions as pointers found at run time. One macro list both declares and binds them,
// so a function added to the list gets its member and its lookup together.
struct Producer {
// The leading :: names the function declared in the GenTL header, not the member of the same name,
// so each pointer has the exact signature.
#define ZO_DECLARE(name) decltype(&::name) name = nullptr;
  ZO_BENCH_GENTL(ZO_DECLARE)
#undef ZO_DECLARE
  bool Load(const std::string& path) {
    // RTLD_LOCAL keeps the producer's symbols from resolving references in libraries loaded later.
    // RTLD_NODELETE keeps the code mapped for the life of the process, so the pointers stay valid.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) return false;
#define ZO_BIND(name) name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));
    ZO_BENCH_GENTL(ZO_BIND)
#undef ZO_BIND
    return GCInitLib && EventGetData && DSGetBufferInfo;
  }
};

bool WriteRegister(Producer& p, PORT_HANDLE port, uint32_t address, uint32_t value) {
  // The register takes its most significant byte first, whatever the host's order: 640 is sent as
  // 00 00 02 80.
  const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  size_t size = 4;
  return p.GCWritePort(port, address, bytes, &size) == GC_ERR_SUCCESS;
}

// Opens the first device of the first interface that lists one.
bool OpenFirstDevice(Producer& p, TL_HANDLE tl, IF_HANDLE& iface, DEV_HANDLE& device) {
  // The count and the IDs come from the list as last updated, so the update must come first. The
  // same holds for the devices of each interface below.
  p.TLUpdateInterfaceList(tl, nullptr, 1000);
  uint32_t count = 0;
  p.TLGetNumInterfaces(tl, &count);
  for (uint32_t i = 0; i < count; ++i) {
    char id[512] = {};
    size_t size = sizeof(id);
    if (p.TLGetInterfaceID(tl, i, id, &size) != GC_ERR_SUCCESS || p.TLOpenInterface(tl, id, &iface) != GC_ERR_SUCCESS)
      continue;
    p.IFUpdateDeviceList(iface, nullptr, 2000);
    uint32_t devices = 0;
    p.IFGetNumDevices(iface, &devices);
    char deviceID[512] = {};
    // GenTL uses the size both ways, capacity in and length out. It still holds the length of the
    // interface ID here and must be set again.
    size = sizeof(deviceID);
    if (devices > 0 && p.IFGetDeviceID(iface, 0, deviceID, &size) == GC_ERR_SUCCESS &&
        p.IFOpenDevice(iface, deviceID, DEVICE_ACCESS_CONTROL, &device) == GC_ERR_SUCCESS)
      return true;
    p.IFClose(iface);
    // Cleared after closing, so that the caller's clean-up does not close the same interface a
    // second time when no device is found.
    iface = nullptr;
  }
  return false;
}

void BM_ProducerAlone(benchmark::State& state) {
  const auto width = uint32_t(state.range(0));
  const auto height = uint32_t(state.range(1));
  static Producer p;
  // The benchmark function is called once per case or repetition, but the library is loaded only
  // once per process. GCInitLib and GCCloseLib, in contrast, are paired in each call.
  static const bool loaded = p.Load(OutputDirectory() + "/camtransport.cti");
  if (!loaded) return zobench::SkipCase(state, "camtransport.cti cannot be loaded");
  p.GCInitLib();
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE device = nullptr;
  PORT_HANDLE port = nullptr;
  DS_HANDLE stream = nullptr;
  // Each step needs the handle from the one before, and the chain stops at the first failure.
  // Handles not reached stay null, which the clean-up at the end relies on.
  if (p.TLOpen(&tl) != GC_ERR_SUCCESS || !OpenFirstDevice(p, tl, iface, device) ||
      p.DevGetPort(device, &port) != GC_ERR_SUCCESS) {
    zobench::SkipCase(state, "no camera");
  } else {
    // The image size and format are set before the buffers are announced, because the buffers are
    // sized for exactly one such image. Mono8 takes one byte per pixel, so 640 x 480 needs 307200
    // bytes.
    WriteRegister(p, port, sim::gev::Camera::kFeatureBase + 0x00, width);
    WriteRegister(p, port, sim::gev::Camera::kFeatureBase + 0x04, height);
    WriteRegister(p, port, sim::gev::Camera::kPixelFormat, sim::gev::Camera::kMono8);
    char streamID[256] = {};
    size_t size = sizeof(streamID);
    p.DevGetDataStreamID(device, 0, streamID, &size);
    p.DevOpenDataStream(device, streamID, &stream);
    std::vector<BUFFER_HANDLE> buffers(kBufferCount);
    for (BUFFER_HANDLE& b : buffers) {
      p.DSAllocAndAnnounceBuffer(stream, size_t(width) * height, nullptr, &b);
      p.DSQueueBuffer(stream, b);
    }
    EVENT_HANDLE event = nullptr;
    // Registered before acquisition starts, so that the first filled buffer already has an event
    // to signal.
    p.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event);
    // The receiving side starts before the camera is told to send; otherwise the first packets
    // could arrive with nobody to take them.
    p.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    WriteRegister(p, port, sim::gev::Camera::kAcquisitionStart, 1);
    size_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
      EVENT_NEW_BUFFER_DATA data{};
      size_t dataSize = sizeof(data);
      // One iteration is one delivered buffer. Five seconds without one ends the run with an
      // error, and the code after the loop still stops the stream and frees the buffers.
      if (p.EventGetData(event, &data, &dataSize, kWaitMs) != GC_ERR_SUCCESS) {
        state.SkipWithError("no buffer within the wait");
        break;
      }
      INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
      size_t filled = 0;
      size_t valueSize = sizeof(filled);
      p.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &valueSize);
      uint64_t frameID = 0;
      valueSize = sizeof(frameID);
      p.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameID, &valueSize);
      benchmark::DoNotOptimize(frameID);
      // Only buffers filled to the last byte count as frames. A partly filled one uses up an
      // iteration without raising the rate.
      if (filled == size_t(width) * height) ++frames;
      // Each buffer goes back to the queue at once. Without this the producer would run out after
      // kBufferCount images.
      p.DSQueueBuffer(stream, data.BufferHandle);
    }
    // Both readings are taken before the stop commands, so the tear-down is not charged to the
    // frames.
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    WriteRegister(p, port, sim::gev::Camera::kAcquisitionStop, 1);
    p.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    // Discarding takes the buffers out of the producer's queues, so that they can be revoked
    // below. That has to follow the stop, or buffers could still be filled.
    p.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    p.GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    for (BUFFER_HANDLE b : buffers) p.DSRevokeBuffer(stream, b, nullptr, nullptr);
    Report(state, "producer " + std::to_string(width), frames, seconds, cpu);
  }
  // Handles are closed from child to parent, the reverse of opening. This part also runs when no
  // camera was found, with whatever had been opened by then.
  if (stream) p.DSClose(stream);
  if (device) p.DevClose(device);
  if (iface) p.IFClose(iface);
  if (tl) p.TLClose(tl);
  p.GCCloseLib();
}

// -- through the device manager -------------------------------------------------------------------

HOBJ Setting(HLIST base, const char* path) {
  HOBJ h = -1;
  return OBJ_GetHandle(base, path, &h) == 0 ? h : -1;
}

void BM_DevhubAcquisition(benchmark::State& state) {
  const auto width = std::to_string(state.range(0));
  const auto height = std::to_string(state.range(1));
  HDMR hDmr = 0;
  HDEV dev = -1;
  HDRV drv = -1;
  HLIST base = -1;
  if (DMR_Init(&hDmr) != DMR_NO_ERROR) return zobench::SkipCase(state, "DMR_Init failed");
  // The camera may not be in the manager's list at first, so the search by serial number is
  // repeated up to 20 times, with a list update after each miss.
  for (int attempt = 0; attempt < 20 && dev == -1; ++attempt) {
    if (DMR_GetDevice(&dev, dmdsmSerial, "GS000001", 0, '\x01') != DMR_NO_ERROR) {
      dev = -1;
      DMR_UpdateDeviceList(0, 0);
    }
  }
  if (dev == -1 || DMR_OpenDevice(dev, &drv) != DMR_NO_ERROR ||
      DMR_FindList(drv, "Base", dmltSetting, 0, &base) != DMR_NO_ERROR) {
    // From here on every way out must call DMR_Close, to match the successful DMR_Init above.
    DMR_Close();
    return zobench::SkipCase(state, "the camera cannot be opened through the device manager");
  }
  // The size and format are written before the request loop starts, and they match what
  // BM_ProducerAlone writes to the registers. Otherwise the ratio printed at the end would compare
  // different images.
  OBJ_SetS(Setting(base, "Camera/GenICam/ImageFormatControl/Width"), width.c_str(), 0);
  OBJ_SetS(Setting(base, "Camera/GenICam/ImageFormatControl/Height"), height.c_str(), 0);
  OBJ_SetS(Setting(base, "Camera/GenICam/ImageFormatControl/PixelFormat"), "Mono8", 0);
  OBJ_SetS(Setting(base, "ImageDestination/PixelFormat"), "Raw", 0);
  const zo::bench::RequestLoopResult r = zo::bench::RunRequestLoop(state, drv, int(kBufferCount), int(kWaitMs));
  // The frames and both times come from the request loop's own measurement, so opening the device
  // and changing settings do not count. The key must keep the form "devhub <width>", which main
  // looks up.
  Report(state, "devhub " + width, size_t(r.frames), r.seconds, r.cpuSeconds);
  DMR_CloseDevice(drv, dev);
  DMR_Close();
}

// The iteration counts are fixed: 2000 small images or 200 large ones, about 0.6 GB and 1.0 GB of
// pixels. Real time is used because the measuring thread spends time waiting for frames, which its
// CPU time would not show.
BENCHMARK(BM_ProducerAlone)->Args({640, 480})->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProducerAlone)->Args({2448, 2048})->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DevhubAcquisition)->Args({640, 480})->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DevhubAcquisition)->Args({2448, 2048})->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The camera runs in a child process so that its sender's CPU time is not counted as ours. Returns once
// the camera serves (a first case must not look for it earlier), -1 when it did not start.
pid_t StartCameraProcess() {
  // The pipe carries a single byte, from the child to the parent, once the camera has started.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  // Taken by the parent and also when fork fails with -1. The two are told apart below by the sign
  // of child.
  if (child != 0) {
    // The parent must give up its own write end before reading. Then, if the child exits without
    // writing, read returns 0; with the end still open it would wait forever.
    close(ready[1]);
    char started = 0;
    const bool ok = child > 0 && read(ready[0], &started, 1) == 1;
    close(ready[0]);
    if (ok) return child;
    // Collects the child that failed to start, so that no zombie is left behind.
    if (child > 0) waitpid(child, nullptr, 0);
    return -1;
  }
  close(ready[0]);
  sim::gev::CameraConfig config;
  config.address = sim::gev::NetLab::kDeviceAddress;
  config.netmask = sim::gev::NetLab::kNetmask;
  config.netnsFd = sim::gev::Lab().deviceNamespace;
  config.frameIntervalUs = 0;
  config.heartbeatTimeoutMs = 10000;
  sim::gev::Camera camera(config);
  std::string error;
  if (!camera.Start(&error)) {
    std::fprintf(stderr, "camera: %s\n", error.c_str());
    // _exit leaves at once, without running the exit handlers or flushing the stdio buffers that
    // the child copied from the parent.
    _exit(1);
  }
  const char started = 1;
  if (write(ready[1], &started, 1) != 1) _exit(1);
  close(ready[1]);
  // The camera object lives on this stack frame, so the child must never return from here. pause
  // comes back after a handled signal, hence the loop; main ends the child with SIGTERM.
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  // The lab comes first because the child takes its device namespace from it. Without the rights
  // to build one there is nothing to measure, and the exit code 0 does not count as a failure.
  if (!sim::gev::Lab().Build()) {
    std::fprintf(stderr, "gev_acquisition_bench needs a network namespace of its own (root): %s\n",
                 sim::gev::Lab().error.c_str());
    return 0;
  }
  const std::filesystem::path data = std::filesystem::temp_directory_path() / ("gev_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(data);
  // The environment is set before the fork and before any benchmark runs, so the camera process
  // inherits it and the libraries see it at their first use. The process ID in the directory name
  // keeps runs at the same time apart.
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", data.c_str(), 1);
  setenv("ZO_PLATFORM_IPC_DIR", (data / "ipc").c_str(), 1);
  setenv("ZO_REGISTRY_ROOT", (data / "registry").c_str(), 1);
  setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", "simcam,usbcamdrv", 1);
  // GENICAM_GENTL64_PATH lists the directories in which GenTL consumers look for producers.
  // Clearing it keeps producers installed on the machine out of the measurement.
  for (const char* name : {"GENICAM_GENTL64_PATH", "GENICAM_ROOT", "GENICAM_ROOT_V2_4", "GENICAM_ROOT_V2_3"}) unsetenv(name);
  const pid_t camera = StartCameraProcess();
  if (camera < 0) {
    std::fprintf(stderr, "gev_acquisition_bench: the simulated camera did not start\n");
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The camera is stopped only after the last benchmark, and the wait collects the child before
  // its data directory is removed.
  kill(camera, SIGTERM);
  waitpid(camera, nullptr, 0);
  // These are the widths used in the result keys, so a new image size needs an entry here to get a
  // ratio. A size is left out when only one road ran, for instance under a benchmark filter. 90
  // fps against 100 prints 0.90.
  for (const char* size : {"640", "2448"}) {
    const auto& r = Results();
    const auto devhub = r.find(std::string("devhub ") + size);
    const auto producer = r.find(std::string("producer ") + size);
    if (devhub != r.end() && producer != r.end() && producer->second > 0)
      std::printf("width %s: devhub %.1f fps, producer alone %.1f fps, ratio %.2f\n", size, devhub->second,
                  producer->second, devhub->second / producer->second);
  }
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  return 0;
}
