// Splits the lines of large images over a team of threads (as many as OpenMP's thread count, the
// setting callers make): fixed bands (for bodies that keep per-band state) or blocks of lines
// handed to whichever thread is free. Never inside a caller's OpenMP region or another split.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <memory>

#include "stream_store.h"
#include "thread_team.h"

namespace platform::ipp::detail {

// Below this many bytes touched a thread team costs more than it saves.
inline constexpr long long kParallelBytes = 1LL << 20;

inline bool runParallel(int lines, long long bytes) {
  return lines > 1 && bytes >= kParallelBytes && !omp_in_parallel() && !inTeam() && omp_get_max_threads() > 1;
}

// Calls body(first, end, band) for bands of lines [first, end) covering [0, lines), on the
// OpenMP threads (at most maxBands of them, numbered from 0) when the image is large. Bands are
// disjoint, so body may write its lines freely.
template <class Body>
void forEachBand(int lines, long long bytes, const Body& body, int maxBands = 1 << 30) {
  int bands = omp_get_max_threads();
  bands = bands < lines ? bands : lines;
  bands = bands < maxBands ? bands : maxBands;
  if (!runParallel(lines, bytes) || bands < 2) {
    body(0, lines, 0);
    return;
  }
  runTeam(bands, bands, [&](int b, int) {
    body(static_cast<int>(static_cast<long long>(lines) * b / bands),
         static_cast<int>(static_cast<long long>(lines) * (b + 1) / bands), b);
  });
}

// Blocks of lines in one stripe of the image per thread of a team: each thread takes the blocks
// of its own stripe in order, then those left in the stripes after it. Frame after frame a thread
// works the same lines, which its caches may still hold, and the blocks a team runs at one time
// lie apart in the frame: streamed output into a frame on large pages takes a quarter less time
// spread than side by side on some hosts, where a large page can lie behind one memory controller.
// A thread the system preempts leaves the rest of its stripe to the others. Threads' stripes go in
// bit-reversed order (0, 4, 2, 6, 1, ... of 8): thread 1 starts in the middle, 2 and 3 at the
// quarters, so that the first few threads of a team, all a busy host may run, split the frame into
// even runs of lines. By arrival, the helpers take those stripes in the order they come instead,
// whatever their numbers (the caller keeps stripe 0).
class StripedBlocks {
 public:
  StripedBlocks(int lines, int threads, bool byArrival = false)
      : m_byArrival(byArrival),
        m_lines(lines > 0 ? lines : 0),
        m_stripes(std::clamp(threads, 1, m_lines > 0 ? m_lines : 1)),
        m_perBlock(m_lines / (8 * m_stripes) > 1 ? m_lines / (8 * m_stripes) : 1),
        m_next(new Next[static_cast<std::size_t>(m_stripes)]) {}
  int stripes() const { return m_stripes; }
  // Threads that took at least one block (once the team has joined).
  int working() const { return m_working.load(std::memory_order_relaxed); }
  // Calls body(first, end) for the blocks thread `thread` (from 0) takes, until none is left.
  template <class Body>
  void take(int thread, const Body& body) {
    const int home =
        homeOf(m_byArrival && thread != 0 ? 1 + m_arrived.fetch_add(1, std::memory_order_relaxed) : thread);
    bool worked = false;
    for (int i = 0; i < m_stripes; ++i) {
      const int stripe = (home + i) % m_stripes;
      const int from = lineAt(stripe), to = lineAt(stripe + 1);
      for (;;) {
        const int first =
            from + m_next[static_cast<std::size_t>(stripe)].offset.fetch_add(m_perBlock, std::memory_order_relaxed);
        if (first >= to) break;
        if (!worked) {
          worked = true;
          m_working.fetch_add(1, std::memory_order_relaxed);
        }
        body(first, to - first > m_perBlock ? first + m_perBlock : to);
      }
    }
  }

 private:
  struct alignas(64) Next {
    std::atomic<int> offset{0};  // of the stripe's next block from the stripe's first line
  };
  // The thread-th stripe (of a team of m_stripes threads) in bit-reversed order, skipping the
  // numbers past the last stripe.
  int homeOf(int thread) const {
    int bits = 0;
    while ((1 << bits) < m_stripes) ++bits;
    for (int i = 0, found = 0; i < 1 << bits; ++i) {
      int reversed = 0;
      for (int b = 0; b < bits; ++b) reversed |= (i >> b & 1) << (bits - 1 - b);
      if (reversed < m_stripes && found++ == thread % m_stripes) return reversed;
    }
    return 0;
  }
  int lineAt(int stripe) const { return static_cast<int>(static_cast<long long>(m_lines) * stripe / m_stripes); }
  bool m_byArrival;
  int m_lines, m_stripes, m_perBlock;
  std::unique_ptr<Next[]> m_next;
  std::atomic<int> m_arrived{0};  // helpers that have come to take blocks
  std::atomic<int> m_working{0};  // threads that took at least one block
};

// Whether at most half of the team took blocks in this thread's last striped job: on a busy host
// the workers that get a processor change from job to job, and those that come take home stripes
// in the order they come, so that the frame splits at the same lines every time.
inline thread_local bool t_fewTookPart = false;

// Calls body(first, end) for the striped blocks of [0, lines) on a team of up to `threads`.
template <class Body>
void runStripedBlocks(int lines, int threads, const Body& body) {
  StripedBlocks blocks(lines, threads, t_fewTookPart);
  runTeam(blocks.stripes(), blocks.stripes(), [&](int, int thread) { blocks.take(thread, body); });
  t_fewTookPart = 2 * blocks.working() <= blocks.stripes();
}

// Calls body(first, end) for blocks of lines [first, end) covering [0, lines), on the OpenMP
// threads when the image is large, as StripedBlocks hands them out.
template <class Body>
void forEachBlock(int lines, long long bytes, const Body& body) {
  if (!runParallel(lines, bytes)) {
    body(0, lines);
    return;
  }
  runStripedBlocks(lines, omp_get_max_threads(), body);
}

// As forEachBlock, for bodies that keep per-thread state: body(first, end, thread) with thread the
// number (from 0) of the calling thread in a team of at most maxThreads. Blocks shrink as the
// lines run out (a share of what is left, down to a few lines): the threads that wake first take
// large blocks and the team ends together, where blocks of one size left the last ones waiting.
template <class Body>
void forEachBlockOnThreads(int lines, long long bytes, const Body& body, int maxThreads) {
  const int threads = omp_get_max_threads() < maxThreads ? omp_get_max_threads() : maxThreads;
  if (!runParallel(lines, bytes) || threads < 2) {
    body(0, lines, 0);
    return;
  }
  constexpr int kFewest = 4;
  std::atomic<int> next{0};
  const int team = threads < lines ? threads : lines;
  runTeam(team, team, [&](int, int thread) {
    for (;;) {
      int first = next.load(std::memory_order_relaxed), size = 0;
      do {
        if (first >= lines) break;
        size = (lines - first) / (2 * threads);
        size = size > kFewest ? size : kFewest;
      } while (!next.compare_exchange_weak(first, first + size, std::memory_order_relaxed));
      if (first >= lines) break;
      body(first, first + size < lines ? first + size : lines, thread);
    }
  });
}

// Calls body(y) for every line in [0, lines), in blocks as forEachBlock hands them out.
template <class Body>
void forEachLine(int lines, long long bytes, const Body& body) {
  forEachBlock(lines, bytes, [&body](int first, int end) {
    for (int y = first; y < end; ++y) body(y);
  });
}

// Calls body(y, n) for the lines in [0, lines), in blocks as forEachBlock hands them out, for
// bodies that write with streamed stores when `stream`: body works on n pixels from the start of
// line y. Where the lines of `width` pixels follow one another without a gap (`contiguous`), a
// block of lines is one run, so that a line's end does not break the aligned stores. Each block
// ends with a store fence, so that its lines are complete when the threads join.
template <class Body>
void forEachStreamedRun(int lines, int width, bool contiguous, long long bytes, bool stream, const Body& body) {
  forEachBlock(lines, bytes, [&body, width, contiguous, stream](int first, int end) {
    const long long run = static_cast<long long>(end - first) * width;
    if (contiguous && run <= INT_MAX)
      body(first, static_cast<int>(run));
    else
      for (int y = first; y < end; ++y) body(y, width);
    if (stream) fenceStreams();
  });
}

// As forEachStreamedRun, line by line: body(y).
template <class Body>
void forEachStreamedLine(int lines, long long bytes, bool stream, const Body& body) {
  forEachStreamedRun(lines, 0, false, bytes, stream, [&body](int y, int) { body(y); });
}

}  // namespace platform::ipp::detail
