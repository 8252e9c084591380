// Stopping a benchmark case before its timed loop in a form that repetitions survive.
#pragma once

#include <benchmark/benchmark.h>

namespace zobench {

// Google Benchmark (1.7) checks that every repetition of a case ran as many iterations as the first,
// and a case that stopped before its loop ran none: one such repetition beside others that ran
// aborts the program under --benchmark_repetitions. The loop entered after the error runs no
// iteration and keeps the count. Call it only where the case has not entered its loop and does not
// enter it afterwards. A failed first repetition beside later ones that ran still trips the library
// (it takes the statistics of the first run), so a case waits for what it needs before it starts.
inline void SkipCase(benchmark::State& state, const char* message) {
  state.SkipWithError(message);
  for (auto _ : state) {
  }
}

}  // namespace zobench
