// Defective-pixel detection on a 5-megapixel frame against OpenCV's box filter over the same windows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "driver_framework/buffer.h"
#include "driver_framework/image_layout_2d.h"
#include "filters/flt_defective_pixel.h"
#include "support/sync.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 2592, kHeight = 1944;  // 5 megapixels

// A noisy frame with a few hot and cold pixels.
template <class T>
void Fill(uint8_t* data, int pitch, int scale) {
  for (int y = 0; y < kHeight; ++y) {
    // The pitch counts bytes, so the row address is worked out on the byte pointer and cast to T
    // afterwards.
    T* line = reinterpret_cast<T*>(data + std::ptrdiff_t(pitch) * y);
    for (int x = 0; x < kWidth; ++x) {
      // Background noise from 95 to 105, computed from the coordinates alone so that every run
      // sees the same frame: x = 1, y = 1 gives 100 + 20 % 11 - 5 = 104.
      int v = 100 + (x * 7 + y * 13) % 11 - 5;
      if ((x * 31 + y * 17) % 10007 == 0) v = 250;
      // Tested after the hot case, so cold wins where both match, as at (0, 0). With scale 16 the
      // brightest value is 250 * 16 = 4000, still within 12 bits.
      if ((x * 17 + y * 31) % 10009 == 0) v = 10;
      line[x] = T(v * scale);
    }
  }
}

// Seconds per 20 x 20 normalised box filter of the frame (the detection's window), best of a few runs.
double BoxFilterSeconds(int cvType, int scale) {
  cv::Mat src(kHeight, kWidth, cvType), dst;
  if (cvType == CV_8UC1)
    Fill<uint8_t>(src.data, int(src.step), scale);
  else
    Fill<uint16_t>(src.data, int(src.step), scale);
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    // Depth -1 keeps the source depth. The first run also allocates dst, a cost that taking the
    // minimum leaves out.
    cv::boxFilter(src, dst, -1, cv::Size(20, 20), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  benchmark::DoNotOptimize(dst.data);
  return best;
}

void BM_DetectDefectivePixels(benchmark::State& state) {
  const int format = int(state.range(0));
  const bool wide = format != ibpfMono8;
  zo::CImageLayout2D layout(format);
  layout.AttachBuffer(std::make_unique<zo::CPoolBuffer>(64));
  layout.Allocate(format, kWidth, kHeight);
  // The size comes from the layout, so this follows Allocate; it precedes Fill, which writes
  // through the data pointer.
  layout.GetBuffer()->EnsureSize(layout.GetDataSize());
  if (wide)
    Fill<uint16_t>(layout.GetDataPointer(), layout.GetLinePitch(0), 16);
  else
    Fill<uint8_t>(layout.GetDataPointer(), layout.GetLinePitch(0), 1);

  zo::CCriticalSection lock;
  std::vector<int32_t> xs, ys;
  uint32_t maximum = 65536;
  // The filter gets the addresses of these locals, which are declared before it and so outlive it.
  zo::CFltDefectivePixel filter(&lock, &xs, &ys, &maximum);
  filter.m_mode = zo::CFltDefectivePixel::dpmCalibrateHotAndCold;
  double ours = 0;
  for (auto _ : state) {
    // Emptied outside the span added to `ours`, so "found" reports the last iteration and not a
    // sum over all of them.
    xs.clear();
    ys.clear();
    const auto start = Clock::now();
    filter.DetectDefectivePixels(&layout, nullptr);
    ours += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double perCall = ours / double(state.iterations());
  state.counters["found"] = double(xs.size());
  // Mean time of a detection over the best time of a box filter on the same pattern and depth: 30
  // ms against 10 ms gives 3. The filter runs here, after the timed loop.
  state.counters["x_boxFilter"] = perCall / BoxFilterSeconds(wide ? CV_16UC1 : CV_8UC1, wide ? 16 : 1);
}

void BM_BoxFilter20x20(benchmark::State& state) {
  const bool wide = state.range(0) != ibpfMono8;
  cv::Mat src(kHeight, kWidth, wide ? CV_16UC1 : CV_8UC1), dst;
  if (wide)
    Fill<uint16_t>(src.data, int(src.step), 16);
  else
    Fill<uint8_t>(src.data, int(src.step), 1);
  for (auto _ : state) {
    cv::boxFilter(src, dst, -1, cv::Size(20, 20), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
}

}  // namespace

BENCHMARK(BM_DetectDefectivePixels)->Arg(ibpfMono8)->Arg(ibpfMono12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxFilter20x20)->Arg(ibpfMono8)->Arg(ibpfMono12)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
