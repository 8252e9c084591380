// Worker threads that spin briefly between jobs, then sleep on an atomic wait.
#include "thread_team.h"

#include <immintrin.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::ipp::detail {
namespace {

thread_local bool t_inTeam = false;

// Marks the calling thread as running parts until the scope ends.
class InTeamScope {
 public:
  InTeamScope() : m_outer(t_inTeam) { t_inTeam = true; }
  ~InTeamScope() { t_inTeam = m_outer; }
  InTeamScope(const InTeamScope&) = delete;
  InTeamScope& operator=(const InTeamScope&) = delete;

 private:
  bool m_outer;
};

// How long an idle worker looks for the next job before it sleeps: longer than the gap between
// the calls of a conversion chain, short against a frame period.
constexpr std::chrono::microseconds kSpin{200};

// Waits until `value` differs from `seen` (spinning first, then sleeping) and returns it.
template <class T>
T awaitChange(const std::atomic<T>& value, T seen) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (int round = 0;; ++round) {
    const T now = value.load(std::memory_order_acquire);
    if (now != seen) return now;
    if ((round & 63) == 63 && std::chrono::steady_clock::now() > until) break;
    _mm_pause();
  }
  for (;;) {
    value.wait(seen, std::memory_order_acquire);
    const T now = value.load(std::memory_order_acquire);
    if (now != seen) return now;
  }
}

class Team {
 public:
  Team() = default;
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;
  ~Team() {
    std::lock_guard<std::mutex> use(m_use);
    m_stop.store(true, std::memory_order_release);
    for (auto& w : m_workers) {
      w->ticket.fetch_add(1, std::memory_order_release);
      w->ticket.notify_one();
    }
    for (auto& w : m_workers) w->thread.join();
  }

  // False when another caller holds the team.
  bool run(int threads, int parts, const std::function<void(int, int)>& part) {
    std::unique_lock<std::mutex> use(m_use, std::try_to_lock);
    if (!use.owns_lock()) return false;
    while (int(m_workers.size()) < threads - 1) {
      auto w = std::make_unique<Worker>();
      const int number = int(m_workers.size()) + 1;
      w->thread = std::thread([this, number, ticket = &w->ticket] { serve(number, *ticket); });
      m_workers.push_back(std::move(w));
    }
    m_part = &part;
    m_parts = parts;
    m_error = nullptr;
    m_next.store(0, std::memory_order_relaxed);
    const int helpers = threads - 1;
    m_pending.store(helpers, std::memory_order_relaxed);
    for (int k = 0; k < helpers; ++k) {
      m_workers[size_t(k)]->ticket.fetch_add(1, std::memory_order_release);
      m_workers[size_t(k)]->ticket.notify_one();
    }
    work(0);
    for (int left = m_pending.load(std::memory_order_acquire); left != 0;
         left = m_pending.load(std::memory_order_acquire))
      awaitChange(m_pending, left);
    m_part = nullptr;
    if (m_error) std::rethrow_exception(m_error);
    return true;
  }

 private:
  struct Worker {
    std::atomic<std::uint32_t> ticket{0};
    std::thread thread;
  };

  void serve(int number, std::atomic<std::uint32_t>& ticket) {
    std::uint32_t seen = 0;
    for (;;) {
      seen = awaitChange(ticket, seen);
      if (m_stop.load(std::memory_order_acquire)) return;
      work(number);
      if (m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1) m_pending.notify_one();
    }
  }

  void work(int thread) {
    const InTeamScope scope;
    for (int i = m_next.fetch_add(1, std::memory_order_relaxed); i < m_parts;
         i = m_next.fetch_add(1, std::memory_order_relaxed)) {
      try {
        (*m_part)(i, thread);
      } catch (...) {
        std::lock_guard<std::mutex> lock(m_errorLock);
        if (!m_error) m_error = std::current_exception();
      }
    }
  }

  std::mutex m_use;  // one job at a time
  std::vector<std::unique_ptr<Worker>> m_workers;
  std::atomic<bool> m_stop{false};
  // The job: written before the tickets are raised, read by the workers after they see them.
  const std::function<void(int, int)>* m_part = nullptr;
  int m_parts = 0;
  std::atomic<int> m_next{0};
  std::atomic<int> m_pending{0};  // helpers still working
  std::mutex m_errorLock;         // guards m_error while the job runs
  std::exception_ptr m_error;
};

// Callers on different threads at once (several devices) each take a team of their own; beyond
// these, the parts run on the caller.
constexpr int kTeams = 4;

Team* teams() {
  static Team instances[kTeams];
  return instances;
}

}  // namespace

bool inTeam() { return t_inTeam; }

void runTeam(int threads, int parts, const std::function<void(int, int)>& part) {
  if (parts <= 0) return;
  threads = threads < parts ? threads : parts;
  if (threads < 2 || t_inTeam) {
    const InTeamScope scope;
    for (int i = 0; i < parts; ++i) part(i, 0);
    return;
  }
  for (int t = 0; t < kTeams; ++t)
    if (teams()[t].run(threads, parts, part)) return;
  const InTeamScope scope;
  for (int i = 0; i < parts; ++i) part(i, 0);
}

}  // namespace platform::ipp::detail
