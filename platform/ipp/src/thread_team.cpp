// Worker threads that look for work briefly between jobs, yielding, then sleep on an atomic wait.
#include "thread_team.h"

#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel_rows.h"
#include "platform/ipp/parallel.h"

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

// Waits until `value` differs from `seen` (looking again after each yield of the processor, then
// sleeping) and returns it. A waiter that yields instead of spinning leaves its processor to the
// threads that have work, its own team's among them when the host has more threads than cores.
template <class T>
T awaitChange(const std::atomic<T>& value, T seen) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    const T now = value.load(std::memory_order_acquire);
    if (now != seen) return now;
    if (std::chrono::steady_clock::now() > until) break;
    std::this_thread::yield();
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
    const std::uint32_t job = ++m_job;
    m_part = &part;
    m_error = nullptr;
    m_done.store(0, std::memory_order_relaxed);
    m_claim.store(claimWord(job, parts, 0), std::memory_order_release);
    for (int k = 0; k < threads - 1; ++k) {
      m_workers[size_t(k)]->ticket.store(job, std::memory_order_release);
      m_workers[size_t(k)]->ticket.notify_one();
    }
    work(0, job);
    // Only the parts are waited for: a helper that wakes late finds the job over and leaves it.
    for (int done = m_done.load(std::memory_order_acquire); done != parts;
         done = m_done.load(std::memory_order_acquire))
      awaitChange(m_done, done);
    m_part = nullptr;
    if (m_error) std::rethrow_exception(m_error);
    return true;
  }

  static constexpr int kMaxParts = 0xFFFF;

 private:
  struct Worker {
    std::atomic<std::uint32_t> ticket{0};  // the job the worker is asked to help with
    std::thread thread;
  };

  // The claim word: job number, part count and the next part to take, so that a helper sees in
  // one load whether its job is still on and a part is left (and reads nothing of a later job).
  static std::uint64_t claimWord(std::uint32_t job, int parts, int next) {
    return std::uint64_t(job) << 32 | std::uint64_t(parts) << 16 | std::uint64_t(next);
  }

  void serve(int number, std::atomic<std::uint32_t>& ticket) {
    std::uint32_t seen = 0;
    for (;;) {
      seen = awaitChange(ticket, seen);
      if (m_stop.load(std::memory_order_acquire)) return;
      work(number, seen);
    }
  }

  // Takes and runs parts of `job` until none is left or the job is another one.
  void work(int thread, std::uint32_t job) {
    const InTeamScope scope;
    std::uint64_t claim = m_claim.load(std::memory_order_acquire);
    for (;;) {
      const int parts = int((claim >> 16) & 0xFFFFu), next = int(claim & 0xFFFFu);
      if (std::uint32_t(claim >> 32) != job || next >= parts) return;
      if (!m_claim.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
        continue;
      // The job cannot end before this part is done, so its fields stay valid meanwhile.
      try {
        (*m_part)(next, thread);
      } catch (...) {
        std::lock_guard<std::mutex> lock(m_errorLock);
        if (!m_error) m_error = std::current_exception();
      }
      if (m_done.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) m_done.notify_one();
      claim = m_claim.load(std::memory_order_acquire);
    }
  }

  std::mutex m_use;  // one job at a time
  std::vector<std::unique_ptr<Worker>> m_workers;
  std::atomic<bool> m_stop{false};
  std::uint32_t m_job = 0;  // the last job's number (the caller's, under m_use)
  // The job: written before its claim word is published, read by the helpers after they claim.
  const std::function<void(int, int)>* m_part = nullptr;
  std::atomic<std::uint64_t> m_claim{0};
  std::atomic<int> m_done{0};  // parts ended
  std::mutex m_errorLock;      // guards m_error while the job runs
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
  if (parts <= Team::kMaxParts)
    for (int t = 0; t < kTeams; ++t)
      if (teams()[t].run(threads, parts, part)) return;
  const InTeamScope scope;
  for (int i = 0; i < parts; ++i) part(i, 0);
}

}  // namespace platform::ipp::detail

namespace platform::ipp {

void ForEachPart(int threads, int parts, const std::function<void(int)>& part) {
  detail::runTeam(omp_in_parallel() ? 1 : threads, parts, [&part](int index, int) { part(index); });
}

void ForEachLineBlock(int threads, int lineCount, const std::function<void(int, int)>& lines) {
  if (lineCount <= 0) return;
  detail::runStripedBlocks(lineCount, omp_in_parallel() ? 1 : threads, lines);
}

void ForEachImageLine(int width, int lineCount, const std::function<void(int)>& line) {
  constexpr long long kTeamPixels = 1LL << 18;
  const bool team = static_cast<long long>(width) * lineCount >= kTeamPixels;
  ForEachLineBlock(team ? omp_get_max_threads() : 1, lineCount, [&line](int first, int end) {
    for (int y = first; y < end; ++y) line(y);
  });
}

}  // namespace platform::ipp
