// USB3 Vision stream reception: frames per second and bytes per second of the simulated camera
// through camtransport.cti (dlopen, DSStartAcquisition, NEW_BUFFER events, requeue), beside the
// simulator making the same blocks alone in process, its ceiling. Prints the ratio first.
//
//   u3v_stream_bench [--frames=N] [google benchmark options]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gentl_binding.h"
#include "sim/u3v/camera.h"
#include "skip_case.h"

namespace {

// The whole pool: the constructor queues eight buffers once, and Capture gives each one back after
// reading its state.
constexpr int kBuffers = 8;
constexpr uint64_t kWaitMs = 10000;
// Register addresses on the device's port, not sizes in pixels; the sizes are what gets written
// there.
constexpr uint64_t kWidth = 0x100000, kHeight = 0x100004;

// The producer with the simulated camera CAM1 opened and its stream started.
class Stream {
 public:
  // An early return leaves ok false and every handle not yet obtained null, which the destructor
  // relies on. The image size is written before the buffers are allocated, as their size follows
  // from it.
  Stream(uint32_t width, uint32_t height) {
    std::string error;
    if (!gentltest::Load(gentltest::OutputDirectory() + "/camtransport.cti", a, &error)) {
      std::fprintf(stderr, "u3v_stream_bench: %s\n", error.c_str());
      return;
    }
    bool8_t changed = 0;
    uint32_t count = 0;
    if (a.GCInitLib() != GC_ERR_SUCCESS || a.TLOpen(&tl) != GC_ERR_SUCCESS) return;
    a.TLUpdateInterfaceList(tl, &changed, 1000);
    a.TLGetNumInterfaces(tl, &count);
    for (uint32_t i = 0; i < count && !device; ++i) {
      char id[512];
      size_t size = sizeof(id);
      if (a.TLGetInterfaceID(tl, i, id, &size) != GC_ERR_SUCCESS || a.TLOpenInterface(tl, id, &iface) != GC_ERR_SUCCESS) continue;
      a.IFUpdateDeviceList(iface, &changed, 1000);
      a.IFOpenDevice(iface, "VID2A1E_PID0001_CAM1", DEVICE_ACCESS_CONTROL, &device);
    }
    PORT_HANDLE port = nullptr;
    if (!device || a.DevGetPort(device, &port) != GC_ERR_SUCCESS) return;
    // GCWritePort takes the size by pointer and may change it, so it is set again before the
    // second write.
    size_t size = 4;
    a.GCWritePort(port, kWidth, &width, &size);
    size = 4;
    a.GCWritePort(port, kHeight, &height, &size);
    char id[256];
    size = sizeof(id);
    if (a.DevGetDataStreamID(device, 0, id, &size) != GC_ERR_SUCCESS || a.DevOpenDataStream(device, id, &stream) != GC_ERR_SUCCESS)
      return;
    // One byte per pixel: 640 x 480 gives 307200 bytes. Widening first keeps the product out of
    // 32-bit arithmetic.
    payload = size_t{width} * height;
    for (int i = 0; i < kBuffers; ++i) {
      BUFFER_HANDLE b = nullptr;
      if (a.DSAllocAndAnnounceBuffer(stream, payload, nullptr, &b) != GC_ERR_SUCCESS || a.DSQueueBuffer(stream, b) != GC_ERR_SUCCESS)
        return;
    }
    // The event is registered before the start, so there is something to wait on from the first
    // filled buffer. Without a frame limit, acquisition runs until the destructor stops it.
    ok = a.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event) == GC_ERR_SUCCESS &&
         a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS;
  }
  // Releases in reverse order of opening, skipping what was never opened. The module goes last, as
  // the calls before it run code inside it.
  ~Stream() {
    if (stream) {
      a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_KILL);
      a.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
      a.DSClose(stream);
    }
    if (device) a.DevClose(device);
    if (iface) a.IFClose(iface);
    if (tl) a.TLClose(tl);
    if (a.module) {
      a.GCCloseLib();
      gentltest::Unload(a);
    }
  }
  // Frames that arrived complete.
  long Capture(long frames) {
    long done = 0;
    for (long i = 0; i < frames; ++i) {
      EVENT_NEW_BUFFER_DATA data{};
      size_t size = sizeof(data);
      if (a.EventGetData(event, &data, &size, kWaitMs) != GC_ERR_SUCCESS) break;
      // Starts as incomplete, so a query that fails without writing the flag does not count the
      // frame.
      bool8_t incomplete = 1;
      INFO_DATATYPE type;
      size = sizeof(incomplete);
      a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size);
      done += incomplete ? 0 : 1;
      // Incomplete buffers go back too; without this the eight would run out and the next wait
      // would last the full ten seconds.
      a.DSQueueBuffer(stream, data.BufferHandle);
    }
    return done;
  }
  bool ok = false;
  size_t payload = 0;

 private:
  gentltest::Api a;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE device = nullptr;
  DS_HANDLE stream = nullptr;
  EVENT_HANDLE event = nullptr;
};

// The ceiling: the simulated camera making the blocks in process, with nothing in between.
class SimulatorAlone {
 public:
  // Uses the same width * height as Stream's payload, so both sides make images of equal size.
  SimulatorAlone(uint32_t width, uint32_t height) : camera(sim::u3v::CameraConfig{}) {
    write(sim::u3v::FeatureRegs::Width, width);
    write(sim::u3v::FeatureRegs::Height, height);
    write(sim::u3v::Map::SIRM + 0x1C, width * height);
    write(sim::u3v::Map::SIRM + 0x20, 1);
    write(sim::u3v::Map::SIRM + 0x18, 1024);
    write(sim::u3v::Map::SIRM + 0x2C, 1024);
    write(sim::u3v::Map::SIRM + 0x04, 1);
  }
  // Adds up all transfers of the block, so the result can exceed the image's bytes; the caller
  // uses it only to keep the work from being optimized away.
  size_t Block() {
    const sim::u3v::StreamBlock block = camera.NextBlock();
    size_t bytes = 0;
    for (const auto& t : block.transfers) bytes += t.size();
    return bytes;
  }

 private:
  // Sends one register write as a 24-byte command: the address goes into bytes 12 to 19, lowest
  // byte first (0x1234 becomes 0x34, 0x12 and six zeros), and the value into the last four.
  void write(uint64_t address, uint32_t value) {
    uint8_t cmd[24] = {0x55, 0x33, 0x56, 0x43, 0, 0x40, 0x02, 0x08, 12, 0, 1, 0};
    for (int i = 0; i < 8; ++i) cmd[12 + i] = static_cast<uint8_t>(address >> (8 * i));
    std::memcpy(cmd + 20, &value, 4);
    sim::u3v::Output out;
    camera.HandleCommand(cmd, sizeof(cmd), out);
  }
  sim::u3v::Camera camera;
};

// One iteration is 16 frames here but a single block in BM_SimulatorAloneMono8, so compare the fps
// counters, not the times per iteration. Opening the stream is not timed.
void BM_U3VStreamMono8(benchmark::State& state) {
  Stream stream(uint32_t(state.range(0)), uint32_t(state.range(1)));
  if (!stream.ok) {
    zobench::SkipCase(state, "the simulated camera could not be streamed");
    return;
  }
  long frames = 0;
  for (auto _ : state) frames += stream.Capture(16);
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(frames) * state.range(0) * state.range(1));
}

void BM_SimulatorAloneMono8(benchmark::State& state) {
  SimulatorAlone camera(uint32_t(state.range(0)), uint32_t(state.range(1)));
  long frames = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(camera.Block());
    ++frames;
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(frames) * state.range(0) * state.range(1));
}

// Wall time is needed because the calling thread mostly blocks in Capture; rates over its CPU time
// alone would come out far too high.
BENCHMARK(BM_U3VStreamMono8)->Args({640, 480})->Args({2448, 2048})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulatorAloneMono8)->Args({640, 480})->Args({2448, 2048})->Unit(benchmark::kMillisecond);

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Frames per second through the producer and of the simulator alone at 640 x 480, and their ratio.
int ReportRatio(long frames) {
  Stream stream(640, 480);
  if (!stream.ok) {
    std::fprintf(stderr, "u3v_stream_bench: the simulated camera could not be streamed\n");
    return 1;
  }
  // Taken after the stream is open, so loading and opening do not lower the rate.
  auto start = std::chrono::steady_clock::now();
  const long done = stream.Capture(frames);
  const double streamFps = double(done) / Seconds(start);
  SimulatorAlone camera(640, 480);
  start = std::chrono::steady_clock::now();
  for (long i = 0; i < frames; ++i) benchmark::DoNotOptimize(camera.Block());
  const double aloneFps = double(frames) / Seconds(start);
  std::printf("640 x 480 Mono8: %ld of %ld frames complete; %.0f fps through the producer, %.0f fps of the simulator alone "
              "(ratio %.2f)\n",
              done, frames, streamFps, aloneFps, streamFps / aloneFps);
  // A single incomplete or missing frame makes this 1, which main returns as the exit code.
  return done == frames ? 0 : 1;
}

// Fresh directories and the simulator behind the USB layer, set before the producer is loaded.
void UseSimulatedCamera() {
  char pattern[] = "/tmp/u3v-bench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return;
  const std::string root(dir);
  // The last argument 0 keeps a directory the caller has already set, while the 1 on the backend
  // and device list forces the simulator whatever the environment says.
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", root.c_str(), 0);
  setenv("ZO_PLATFORM_IPC_DIR", (root + "/ipc").c_str(), 0);
  setenv("ZO_REGISTRY_ROOT", (root + "/registry").c_str(), 0);
  setenv("ZO_USBK_SIM_ROOT", (root + "/usb").c_str(), 0);
  setenv("ZO_USBK_BACKEND", "sim", 1);
  setenv("ZO_USBK_SIM_DEVICES", "CAM1", 1);
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 2000;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    // Takes out our own option and leaves the program name and the rest for the library:
    // "--frames=500" is parsed from its tenth character on, giving 500.
    if (std::strncmp(argv[i], "--frames=", 9) == 0) {
      frames = std::strtol(argv[i] + 9, nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  UseSimulatedCamera();
  const int ratioResult = ReportRatio(frames);
  int count = int(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return ratioResult;
}
