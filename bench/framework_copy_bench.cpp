// Packed-to-planar copies of image buffers against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ipp/copy.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per memcpy of bytes, the best of a few runs.
double MemcpySeconds(size_t bytes) {
  // Filling both vectors touches their memory before the clock starts.
  std::vector<uint8_t> src(bytes, 1), dst(bytes);
  double best = 1e30;
  for (int run = 0; run < 20; ++run) {
    const auto start = Clock::now();
    std::memcpy(dst.data(), src.data(), bytes);
    // Makes the compiler treat the copied bytes as used, so the memcpy cannot be dropped; it stays
    // inside the timed span.
    benchmark::ClobberMemory();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  benchmark::DoNotOptimize(dst.data());
  return best;
}

// Times `copy` on a tightly packed image with one byte per channel, splitting it into Channels
// planes that lie one after another in a single buffer.
template <int Channels, typename Copy>
void RunPackedToPlanar(benchmark::State& state, Copy copy) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  // Widened before multiplying, so the product is not computed in int.
  const size_t plane = static_cast<size_t>(width) * height;
  std::vector<uint8_t> packed(plane * Channels);
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> planar(plane * Channels);
  uint8_t* planes[Channels];
  // For 640 x 480 a plane has 307200 bytes, so three planes start at 0, 307200 and 614400.
  for (int c = 0; c < Channels; ++c) planes[c] = planar.data() + plane * c;

  double ours = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Steps are bytes per row without padding: 1920 pixels of three channels give a source step of
    // 5760 and a plane step of 1920.
    copy(packed.data(), width * Channels, planes, width, platform::ipp::Size{width, height});
    benchmark::ClobberMemory();
    ours += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double perCall = ours / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packed.size()));
  // Mean time of a copy over the best memcpy of the same byte count; 1.0 means as fast as memcpy.
  // Measured after the loop, so it does not enter the benchmark's time.
  state.counters["x_memcpy"] = perCall / MemcpySeconds(packed.size());
}

void BM_Copy_8u_C3P3R(benchmark::State& state) {
  RunPackedToPlanar<3>(state, [](const uint8_t* src, int srcStep, uint8_t** dst, int dstStep, platform::ipp::Size roi) {
    platform::ipp::Copy_8u_C3P3R(src, srcStep, dst, dstStep, roi);
  });
}

void BM_Copy_8u_C4P4R(benchmark::State& state) {
  RunPackedToPlanar<4>(state, [](const uint8_t* src, int srcStep, uint8_t** dst, int dstStep, platform::ipp::Size roi) {
    platform::ipp::Copy_8u_C4P4R(src, srcStep, dst, dstStep, roi);
  });
}

void BM_Memcpy(benchmark::State& state) {
  // The third argument is bytes per pixel: 1920 * 1080 * 3 = 6220800 bytes, the amount the
  // three-channel copy reads at that size.
  const size_t bytes = static_cast<size_t>(state.range(0) * state.range(1) * state.range(2));
  std::vector<uint8_t> src(bytes, 1), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_Copy_8u_C3P3R)->Args({640, 480})->Args({1920, 1080})->Args({4096, 3000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy_8u_C4P4R)->Args({640, 480})->Args({1920, 1080})->Args({4096, 3000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Args({1920, 1080, 3})->Args({1920, 1080, 4})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
