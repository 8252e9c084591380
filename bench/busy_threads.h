// Threads that keep processors busy beside a benchmark, a repeatable stand-in for a loaded host,
// and the "--busy_threads=N" option that asks for them.
#pragma once

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace zo::bench {

// Spins `count` threads at the normal priority until destroyed.
class BusyThreads {
 public:
  explicit BusyThreads(int count) {
    for (int i = 0; i < count; ++i)
      m_threads.emplace_back([this] {
        std::uint64_t x = 1;
        while (!m_stop.load(std::memory_order_relaxed)) x = x * 6364136223846793005ULL + 1;
        benchmark::DoNotOptimize(x);
      });
  }
  ~BusyThreads() {
    m_stop = true;
    for (auto& t : m_threads) t.join();
  }
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;

  // The CPU time the busy threads used so far, so that a benchmark can leave it out of its own.
  double CpuSeconds() {
    double sum = 0;
    for (auto& t : m_threads) {
      clockid_t clock{};
      timespec used{};
      if (pthread_getcpuclockid(t.native_handle(), &clock) == 0 && clock_gettime(clock, &used) == 0)
        sum += double(used.tv_sec) + double(used.tv_nsec) * 1e-9;
    }
    return sum;
  }

 private:
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;
};

// Takes "--busy_threads=N" out of the arguments and returns N (0 without it); -1 after a message
// for a value that is not a count from 0 to 1024.
inline int TakeBusyThreads(int& argc, char** argv) {
  static constexpr char kFlag[] = "--busy_threads=";
  int busy = 0, kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
      char* end = nullptr;
      const long n = std::strtol(argv[i] + sizeof kFlag - 1, &end, 10);
      if (end == argv[i] + sizeof kFlag - 1 || *end != '\0' || n < 0 || n > 1024) {
        std::fprintf(stderr, "--busy_threads takes a count from 0 to 1024, not \"%s\"\n", argv[i] + sizeof kFlag - 1);
        return -1;
      }
      busy = int(n);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return busy;
}

}  // namespace zo::bench
