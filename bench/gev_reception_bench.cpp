// GVSP reception through camtransport.cti from sim/gev on a veth pair with jumbo frames: frames per
// second and process CPU time per frame at 640 x 480 and 2448 x 2048 Mono8, without loss and with
// 1% of the payload packets lost and recovered by PACKETRESEND; beside a memcpy of the same bytes,
// the memory-bandwidth limit of any receiver that copies each packet once. The simulator sends from
// this process: cpu_ms/frame counts the process, rx_cpu_ms/frame only the threads the receiver
// created.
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

#include "gev_bench_support.h"
#include "skip_case.h"

namespace {

using gevbench::ProcessCpuSeconds;

void BM_GVSPReception(benchmark::State& state) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const auto height = static_cast<uint32_t>(state.range(1));
  const double loss = state.range(2) / 100.0;
  auto camera = gevbench::StartCamera("gev_reception_bench", width, height, 9000);
  if (!camera) return zobench::SkipCase(state, "the simulated camera did not start");
  gevbench::ReceiverThreads threads;
  gevbench::ProducerReceiver r(*camera, size_t{width} * height);
  if (!r.ok()) {
    zobench::SkipCase(state, "the producer did not open the simulated camera");
    return;
  }
  camera->SetStreamLoss(loss, 11);
  uint64_t block = 1;
  long complete = 0;
  threads.Collect();
  const double cpuStart = ProcessCpuSeconds();
  const double receiverStart = threads.CpuSeconds();
  for (auto _ : state) {
    if (r.Frame(block)) ++complete;
    block = block % 0xFFFF + 1;
  }
  const double cpu = ProcessCpuSeconds() - cpuStart;
  threads.Collect();
  const double receiverCpu = threads.CpuSeconds() - receiverStart;
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu_ms/frame"] = 1000.0 * cpu / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["rx_cpu_ms/frame"] =
      1000.0 * receiverCpu / static_cast<double>(std::max<int64_t>(1, state.iterations()));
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

}  // namespace

int main(int argc, char** argv) {
  if (!gevbench::BuildJumboLab("gev_reception_bench")) return 0;  // nothing to measure without the namespace; not a failure
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
