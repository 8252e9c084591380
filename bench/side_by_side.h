// Our primitive and OpenCV's doing the same work in one benchmark, at one thread count for both.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "skip_case.h"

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

// Times ours in the benchmark loop (manual timing) and the peer in alternating blocks of a few runs
// each, so that a change in a shared machine's load falls on both sides, and takes each side's
// median run time, so that a preempted run does not count. A block's first run may meet the other
// pool's idle workers still spinning; the medians drop it. `ours` returns 0 on success; a first
// failing run skips the benchmark. The counters give both throughputs for `pixels` per run, both
// run times, "opencv_over_ours" and its inverse "ours_over_opencv".
inline void Compare(benchmark::State& state, int threadCount, double pixels, const std::function<int()>& ours,
                    const std::function<void()>& peer) {
  constexpr int kBlock = 5;
  const Threads threads(threadCount);
  if (const int s = ours(); s != 0) {
    zobench::SkipCase(state, ("our primitive failed with status " + std::to_string(s)).c_str());
    return;
  }
  peer();
  std::vector<double> oursRuns, peerRuns;
  auto timed = [](const auto& work) {
    const auto start = Clock::now();
    work();
    benchmark::ClobberMemory();
    return Seconds(Clock::now() - start);
  };
  int inBlock = 0;
  for (auto _ : state) {
    const double seconds = timed([&] { benchmark::DoNotOptimize(ours()); });
    oursRuns.push_back(seconds);
    state.SetIterationTime(seconds);
    if (++inBlock == kBlock) {
      for (int i = 0; i < kBlock; ++i) peerRuns.push_back(timed(peer));
      inBlock = 0;
    }
  }
  for (int i = 0; i < inBlock; ++i) peerRuns.push_back(timed(peer));
  auto median = [](std::vector<double>& runs) {
    std::nth_element(runs.begin(), runs.begin() + std::ptrdiff_t(runs.size() / 2), runs.end());
    return runs[runs.size() / 2];
  };
  const double oursPerRun = median(oursRuns), peerPerRun = median(peerRuns);
  state.counters["ours_Mpx_s"] = pixels / oursPerRun / 1e6;
  state.counters["opencv_Mpx_s"] = pixels / peerPerRun / 1e6;
  state.counters["ours_us"] = 1e6 * oursPerRun;
  state.counters["opencv_us"] = 1e6 * peerPerRun;
  state.counters["opencv_over_ours"] = peerPerRun / oursPerRun;
  state.counters["ours_over_opencv"] = oursPerRun / peerPerRun;
}

}  // namespace zo::bench
