// DMA ring throughput: frames through pcikmd's ring from the simulated camera, which writes only
// the trailer page, so that the driver's own cost per frame shows (queue, doorbell, interrupt,
// completion walk, wait). Beside it, a plain memcpy of the same frame bytes: what moving the
// image would cost the CPU had the device not written it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pcikmd.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/wdf.h"
#include "sim/pcie/camera.h"
#include "skip_case.h"

namespace {

namespace k = platform::kernel;

// Runs the driver against a simulated camera and reports frame rate and CPU time per frame, next
// to a memcpy of equal size. Ring sets up the camera, driver and open device in its constructor
// and undoes that in its destructor. Between the two, the benchmark queues buffers, starts the
// sequencer, then waits for each buffer in turn and queues it again. CPU time is user plus system
// time of the whole process, so work on other threads counts too.
double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

k::NTSTATUS Entry(k::DRIVER_OBJECT* driver, const k::UNICODE_STRING* path) {
  k::WDF_DRIVER_CONFIG config;
  config.EvtDriverDeviceAdd = pcikmd::DeviceAdd;
  return k::WdfDriverCreate(driver, path, &config, nullptr);
}

// The camera is configured and registered before the driver loads, so the driver finds it ready.
// If setup stops early, ext or device can stay null, which the benchmark checks before using
// either.
struct Ring {
  Ring() {
    camera = std::make_shared<sim::pcie::Camera>();
    camera->Engine().SetTrailerOnly(true);
    camera->Engine().QueueFrames(-1);
    k::RegisterPciDevice("pcikmd", camera);
    k::LoadBuiltInDriver("pcikmd", Entry);
    ext = pcikmd::FindDevice(camera.get());
    // A client holds the device open, as the producer does while it streams.
    const auto links = k::IoGetDeviceInterfaces(pcikmd::kInterfaceGuid);
    // The lookup takes the link without its first four characters.
    if (links.empty() || k::ReferenceDeviceByInterfaceName(links[0].substr(4), &device) != k::STATUS_SUCCESS) return;
    file.DeviceObject = device;
    Send(k::IRP_MJ_CREATE);
  }
  void Send(uint8_t major) {
    // The request lives in this stack frame, so it has to be finished when IoCallDriver returns.
    k::IRP irp;
    irp.stack.MajorFunction = major;
    irp.stack.FileObject = &file;
    k::IoCallDriver(device, &irp);
  }
  ~Ring() {
    // Cleanup goes before close, and the reference is dropped after both; the driver is unloaded
    // before its camera is unregistered.
    if (device != nullptr) {
      Send(k::IRP_MJ_CLEANUP);
      Send(k::IRP_MJ_CLOSE);
      k::ReleaseDevice(device);
    }
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
  }
  std::shared_ptr<sim::pcie::Camera> camera;
  pcikmd::DEVICE_EXTENSION* ext = nullptr;
  k::DEVICE_OBJECT* device = nullptr;
  k::FILE_OBJECT file;
};

void BM_DmaRing(benchmark::State& state) {
  // The argument is in MiB: 4 becomes 4194304 bytes. Any whole MiB is also a multiple of the 4096
  // alignment asked for below.
  const size_t frameBytes = size_t(state.range(0)) << 20;
  constexpr int kBuffers = 8;
  Ring ring;
  if (ring.ext == nullptr || ring.device == nullptr)
    return zobench::SkipCase(state, "pcikmd did not add the simulated camera");
  std::vector<uint8_t*> buffers;
  for (int i = 0; i < kBuffers; ++i) buffers.push_back(static_cast<uint8_t*>(aligned_alloc(4096, frameBytes)));
  for (uint8_t* b : buffers) {
    // Touching every page here keeps first-use page faults out of the timed loop.
    memset(b, 0, frameBytes);
    pcikmd::QueueBuffer(ring.ext, reinterpret_cast<uint64_t>(b), frameBytes, k::UserMode);
  }
  // Started only once all eight buffers are queued, so the first frames have somewhere to go.
  pcikmd::WriteRegister(ring.ext, pcikmd::REG_SEQUENCER_CONTROL, 1);
  size_t next = 0;
  int64_t frames = 0;
  const double cpu0 = CpuSeconds();
  for (auto _ : state) {
    const auto address = reinterpret_cast<uint64_t>(buffers[next]);
    uint32_t bytes = 0, sequence = 0;
    // Waits follow the order of queueing, so the buffer at next is the one queued longest ago.
    if (pcikmd::WaitBuffer(ring.ext, address, 5000, &bytes, &sequence) != k::STATUS_SUCCESS)
      return state.SkipWithError("a frame did not arrive");
    pcikmd::QueueBuffer(ring.ext, address, frameBytes, k::UserMode);
    // Wraps from 7 back to 0.
    next = (next + 1) % kBuffers;
    ++frames;
  }
  // Read before the sequencer stops, so teardown is not charged to the frames.
  const double cpu = CpuSeconds() - cpu0;
  pcikmd::WriteRegister(ring.ext, pcikmd::REG_SEQUENCER_CONTROL, 0);
  // Every buffer is revoked before any is freed, so the driver no longer holds an address whose
  // memory is gone.
  for (uint8_t* b : buffers) pcikmd::RevokeBuffer(ring.ext, reinterpret_cast<uint64_t>(b));
  for (uint8_t* b : buffers) free(b);
  state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  // For example, 0.002 CPU seconds over 100 frames gives 20 microseconds each; the test avoids
  // dividing by zero.
  state.counters["cpu_us_per_frame"] = frames > 0 ? cpu * 1e6 / double(frames) : 0;
  state.SetBytesProcessed(frames * int64_t(frameBytes));
}
BENCHMARK(BM_DmaRing)->Arg(4)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfTheFrame(benchmark::State& state) {
  const size_t frameBytes = size_t(state.range(0)) << 20;
  std::vector<uint8_t> from(frameBytes, 1), to(frameBytes);
  int64_t frames = 0;
  const double cpu0 = CpuSeconds();
  for (auto _ : state) {
    memcpy(to.data(), from.data(), frameBytes);
    // Makes the compiler treat the copied bytes as observed, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
    ++frames;
  }
  const double cpu = CpuSeconds() - cpu0;
  state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_frame"] = frames > 0 ? cpu * 1e6 / double(frames) : 0;
  state.SetBytesProcessed(frames * int64_t(frameBytes));
}
// Same sizes, time base and unit as the ring case, so the rows compare directly.
BENCHMARK(BM_MemcpyOfTheFrame)->Arg(4)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
