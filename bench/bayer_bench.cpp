// Bayer demosaicing of a 5-megapixel 8-bit mosaic against OpenCV's cvtColor in the same run.
//
// Each benchmark runs one of our kernels the way the Bayer engine picks it, then the OpenCV
// conversion of the same kind (bilinear or edge-aware) on the same mosaic, both at the thread
// count of the "threads" argument (omp_set_num_threads for ours, cv::setNumThreads for OpenCV).
// The reported time is ours; the counters give both throughputs in megapixels per second and
// "opencv_over_ours", OpenCV's time divided by ours (above 1: we are faster), and its inverse "ours_over_opencv".
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "filters/bayer_engine.h"
#include "platform/ipp/demosaic.h"
#include "platform/ipp/status.h"
#include "side_by_side.h"
#include "skip_case.h"

namespace {

namespace ipp = platform::ipp;
using zo::bench::Clock;
using zo::bench::Seconds;
using zo::bench::Threads;

constexpr int kWidth = 2448;
constexpr int kHeight = 2048;
constexpr double kPixels = double(kWidth) * kHeight;
// Parity 0 (G R / B G) is OpenCV's "GB" pattern.
constexpr int kParity = 0;
constexpr ipp::BayerGrid kGrid = ipp::BayerGRBG;

// An 8-bit image of bytesPerPixel bytes per pixel; the mosaic gets a fixed noisy pattern.
class Frame {
 public:
  explicit Frame(int bytesPerPixel)
      : m_bpp(bytesPerPixel), m_data(size_t(kWidth) * kHeight * size_t(bytesPerPixel)) {
    std::uint32_t s = 12345;
    for (auto& b : m_data) {
      s = s * 1664525u + 1013904223u;
      b = std::uint8_t(s >> 24);
    }
  }
  std::uint8_t* data() { return m_data.data(); }
  int pitch() const { return kWidth * m_bpp; }
  TIMAGE image(int bitsPerPixel, int channels) {
    TIMAGE t;
    t.pData = data();
    t.linePitch = pitch();
    t.width = kWidth;
    t.height = kHeight;
    t.pixelPitch = m_bpp;
    t.bitsPerPixel = std::int16_t(bitsPerPixel);
    t.channelCount = std::int16_t(channels);
    return t;
  }
  cv::Mat mat() { return cv::Mat(kHeight, kWidth, CV_8UC(m_bpp), data(), size_t(pitch())); }

 private:
  int m_bpp;
  std::vector<std::uint8_t> m_data;
};

// Ours (whatever it returns) beside the peer at the benchmark's "threads" argument.
void Compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& peer) {
  zo::bench::Compare(
      state, int(state.range(0)), kPixels,
      [&] {
        ours();
        return 0;
      },
      peer);
}

using Entry = void (BayerMosaicConversion::*)(const TIMAGE&, TIMAGE&, bool);

// One engine entry into bytesPerPixel-byte pixels beside cvtColor(code) into as many channels.
void EngineBeside(benchmark::State& state, Entry entry, std::uint32_t cpuFlags, int processors,
                  int bytesPerPixel, int code) {
  Frame mosaic(1), ours(bytesPerPixel), theirs(bytesPerPixel);
  BayerMosaicConversion engine(cpuFlags, processors);
  engine.SetBayerParity(kParity);
  const TIMAGE src = mosaic.image(8, 1);
  TIMAGE dst = ours.image(8 * bytesPerPixel, bytesPerPixel);
  cv::Mat in = mosaic.mat(), out = theirs.mat();
  Compare(
      state, [&] { (engine.*entry)(src, dst, false); }, [&] { cv::cvtColor(in, out, code); });
}

constexpr std::uint32_t kSimd = BayerMosaicConversion::kCpuSse2 | BayerMosaicConversion::kCpuMmx;

// ---- bilinear

// RGB888Packed: the portable bilinear kernel (the engine's only choice for three bytes).
void BM_Linear8To3(benchmark::State& state) {
  EngineBeside(state, &BayerMosaicConversion::ConvertLinear8To3, kSimd, 16, 3, cv::COLOR_BayerGB2BGR);
}

// RGBx888Packed with the portable kernel (many processors or no SIMD).
void BM_Linear8To4Portable(benchmark::State& state) {
  EngineBeside(state, &BayerMosaicConversion::ConvertLinear8To4, 0, 16, 4, cv::COLOR_BayerGB2BGRA);
}

// RGBx888Packed with the SSE2 kernel (fewer than four processors); it runs on the calling thread.
void BM_Linear8To4Sse2(benchmark::State& state) {
  EngineBeside(state, &BayerMosaicConversion::ConvertLinear8To4, kSimd, 2, 4, cv::COLOR_BayerGB2BGRA);
}

// White-balance gains (a table per colour) beside OpenCV's demosaic followed by cv::LUT with the
// same three tables: the work a user of OpenCV does for the same image.
void BM_Linear8To3Gains(benchmark::State& state) {
  Frame mosaic(1), ours(3), theirs(3);
  BayerMosaicConversion engine(kSimd, 16);
  engine.SetBayerParity(kParity);
  engine.SetGainsAndOffsets(1.2, 0, 1.0, 0, 1.7, 0, 8);
  const TIMAGE src = mosaic.image(8, 1);
  TIMAGE dst = ours.image(24, 3);
  cv::Mat in = mosaic.mat(), out = theirs.mat();
  cv::Mat lut(1, 256, CV_8UC3);
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c)  // blue, green, red: the engine's tables are red, green, blue
      lut.at<cv::Vec3b>(0, i)[c] = std::uint8_t(engine.GainTable(2 - c)[i]);
  auto peer = [&] {
    cv::cvtColor(in, out, cv::COLOR_BayerGB2BGR);
    cv::LUT(out, lut, out);
  };
  // Ours must be our plain demosaic mapped through the tables.
  Frame plain(3);
  BayerMosaicConversion noGains(kSimd, 16);
  noGains.SetBayerParity(kParity);
  TIMAGE plainDst = plain.image(24, 3);
  noGains.ConvertLinear8To3(src, plainDst);
  cv::Mat expected = plain.mat();
  cv::LUT(expected, lut, expected);
  engine.ConvertLinear8To3(src, dst);
  if (cv::norm(ours.mat(), expected, cv::NORM_INF) != 0) {
    state.SkipWithError("the gains differ from the plain demosaic mapped through the tables");
    return;
  }
  Compare(
      state, [&] { engine.ConvertLinear8To3(src, dst); }, peer);
}

// ---- edge-aware

void BM_EdgeSensing(benchmark::State& state) {
  EngineBeside(state, &BayerMosaicConversion::ConvertAdaptiveEdgeSensing, kSimd, 16, 3,
               cv::COLOR_BayerGB2BGR_EA);
}

void BM_EdgeSensingPlus(benchmark::State& state) {
  Frame mosaic(1), ours(3), theirs(3);
  BayerMosaicConversion engine(kSimd, 16);
  engine.SetBayerParity(kParity);
  engine.SetSharpenParameters(10, 10.0, 8);
  const TIMAGE src = mosaic.image(8, 1);
  TIMAGE dst = ours.image(24, 3);
  cv::Mat in = mosaic.mat(), out = theirs.mat();
  Compare(
      state, [&] { engine.ConvertAdaptiveEdgeSensingPlus(src, dst); },
      [&] { cv::cvtColor(in, out, cv::COLOR_BayerGB2BGR_EA); });
}

// Adaptive homogeneity-directed demosaicing as the filter calls it (RGB out, channels swapped after),
// in a work buffer of the size the primitive asks for at the benchmark's thread count.
void BM_Ahd(benchmark::State& state) {
  Frame mosaic(1), ours(3), theirs(3);
  const Threads threads(int(state.range(0)));
  int bytes = 0;
  ipp::DemosaicAHDGetBufferSize({kWidth, kHeight}, &bytes);
  std::vector<std::uint8_t> work(size_t(bytes > 0 ? bytes : 1));
  cv::Mat in = mosaic.mat(), out = theirs.mat();
  auto ahd = [&] {
    return ipp::DemosaicAHDWithBuffer_8u_C1C3R(mosaic.data(), {0, 0, kWidth, kHeight}, {kWidth, kHeight},
                                               mosaic.pitch(), ours.data(), ours.pitch(), kGrid, work.data(),
                                               bytes);
  };
  if (const ipp::Status s = ahd(); s != ipp::StsNoErr) {
    zobench::SkipCase(state, ("DemosaicAHD_8u_C1C3R failed with status " + std::to_string(int(s))).c_str());
    return;
  }
  Compare(state, ahd, [&] { cv::cvtColor(in, out, cv::COLOR_BayerGB2BGR_EA); });
}

// ---- several devices at once: each device's filter calls the SSE2 YUV422 kernel on its own thread

// One device: an engine of its own with a mosaic and an output frame.
struct Device {
  Frame mosaic{1}, out{2};
  BayerMosaicConversion engine{kSimd, 16};
  Device() { engine.SetBayerParity(kParity); }
  void Convert() {
    const TIMAGE src = mosaic.image(8, 1);
    TIMAGE dst = out.image(16, 2);
    engine.ConvertToYUV422(src, dst, false);
  }
};

// Reports "together_over_alone": the time of `devices` conversions started at once on as many
// threads, divided by one conversion alone, both measured in each iteration (1.0: no waiting).
void BM_DevicesYuv422AtOnce(benchmark::State& state) {
  const int devices = int(state.range(0));
  std::vector<std::unique_ptr<Device>> all;
  for (int d = 0; d < devices; ++d) all.push_back(std::make_unique<Device>());
  all[0]->Convert();
  double alone = 0, together = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    all[0]->Convert();
    alone += Seconds(Clock::now() - start);
    start = Clock::now();
    std::vector<std::thread> threads;
    for (int d = 0; d < devices; ++d) threads.emplace_back([&all, d] { all[size_t(d)]->Convert(); });
    for (std::thread& t : threads) t.join();
    const double seconds = Seconds(Clock::now() - start);
    together += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["alone_ms"] = 1e3 * alone / double(state.iterations());
  state.counters["together_over_alone"] = together / alone;
}

void Configure(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

}  // namespace

BENCHMARK(BM_Linear8To3)->Apply(Configure);
BENCHMARK(BM_Linear8To4Portable)->Apply(Configure);
BENCHMARK(BM_Linear8To4Sse2)->Apply(Configure);
BENCHMARK(BM_Linear8To3Gains)->Apply(Configure);
BENCHMARK(BM_EdgeSensing)->Apply(Configure);
BENCHMARK(BM_EdgeSensingPlus)->Apply(Configure);
BENCHMARK(BM_Ahd)->Apply(Configure);
BENCHMARK(BM_DevicesYuv422AtOnce)
    ->ArgName("devices")
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("frame",
                              std::to_string(kWidth) + "x" + std::to_string(kHeight) + " 8-bit mosaic");
  benchmark::AddCustomContext("processors", std::to_string(omp_get_num_procs()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
