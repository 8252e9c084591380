// Our primitive and OpenCV's doing the same work in one benchmark, at one thread count for both.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <string>

namespace zo::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sets both thread pools for one benchmark and restores them afterwards.
class Threads {
 public:
  explicit Threads(int n) : m_omp(omp_get_max_threads()), m_cv(cv::getNumThreads()) {
    omp_set_num_threads(n);
    cv::setNumThreads(n);
  }
  ~Threads() {
    omp_set_num_threads(m_omp);
    cv::setNumThreads(m_cv);
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

 private:
  int m_omp, m_cv;
};

// Times ours in the benchmark loop (manual timing), then the peer for as many runs (at most 2 s).
// The two run one after the other rather than interleaved, so that neither thread pool spins
// while the other works. `ours` returns 0 on success; a first failing run skips the benchmark.
// The counters give both throughputs for `pixels` per run, "opencv_over_ours" and its inverse
// "ours_over_opencv".
inline void Compare(benchmark::State& state, int threadCount, double pixels, const std::function<int()>& ours,
                    const std::function<void()>& peer) {
  const Threads threads(threadCount);
  if (const int s = ours(); s != 0) {
    state.SkipWithError(("our primitive failed with status " + std::to_string(s)).c_str());
    return;
  }
  double oursSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(ours());
    benchmark::ClobberMemory();
    const double seconds = Seconds(Clock::now() - start);
    oursSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  peer();
  double peerSeconds = 0;
  int64_t peerRuns = 0;
  while (peerRuns < int64_t(state.iterations()) && peerSeconds < 2.0) {
    const auto start = Clock::now();
    peer();
    benchmark::ClobberMemory();
    peerSeconds += Seconds(Clock::now() - start);
    ++peerRuns;
  }
  const double oursPerRun = oursSeconds / double(state.iterations());
  const double peerPerRun = peerSeconds / double(peerRuns);
  state.counters["ours_Mpx_s"] = pixels / oursPerRun / 1e6;
  state.counters["opencv_Mpx_s"] = pixels / peerPerRun / 1e6;
  state.counters["opencv_over_ours"] = peerPerRun / oursPerRun;
  state.counters["ours_over_opencv"] = oursPerRun / peerPerRun;
}

}  // namespace zo::bench
