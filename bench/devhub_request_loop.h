// The request loop of the devhub acquisition benchmarks: keeps `queued` image requests queued on an
// open device, waits for each in the benchmark loop, counts the good ones, unlocks and queues again.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>

#include "devhub/devhub.h"

namespace zo::bench {

struct RequestLoopResult {
  int64_t frames = 0;      // requests that came back with result 0
  double seconds = 0;      // wall time of the loop
  double cpuSeconds = 0;   // CPU time of the whole process during the loop
  int inFlight = 0;        // requests the driver took at the start (fewer than asked: too few requests)
};

inline double ProcessCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A request that does not come back within `waitMs` skips the benchmark ("no request within the
// wait") and ends the loop. The requests still queued are reset at the end.
inline RequestLoopResult RunRequestLoop(benchmark::State& state, HDRV drv, int queued, int waitMs) {
  RequestLoopResult r;
  for (int i = 0; i < queued; ++i) r.inFlight += DMR_ImageRequestSingle(drv, 0, nullptr) == DMR_NO_ERROR;
  const double cpu0 = ProcessCpuTime();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int nr = -1;
    if (DMR_ImageRequestWaitFor(drv, waitMs, 0, &nr) != DMR_NO_ERROR) {
      state.SkipWithError("no request within the wait");
      break;
    }
    RequestResult result{};
    DMR_GetImageRequestResult(drv, nr, &result);
    if (result.result == 0) ++r.frames;
    DMR_ImageRequestUnlock(drv, nr);
    DMR_ImageRequestSingle(drv, 0, nullptr);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpuSeconds = ProcessCpuTime() - cpu0;
  DMR_ImageRequestReset(drv, 0, 0);
  return r;
}

}  // namespace zo::bench
