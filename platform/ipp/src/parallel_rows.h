// Splits the lines of large images over a team of threads (as many as OpenMP's thread count, the
// setting callers make): fixed bands (for bodies that keep per-band state) or blocks of lines
// handed to whichever thread is free. Never inside a caller's OpenMP region or another split.
#pragma once

#include <omp.h>

#include <atomic>
#include <climits>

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

// Blocks of `lines` lines, several per thread, as parts of a team of `threads`, in order or
// spread: the parts taken one after another then lie a share of the image apart (the image in one
// stripe per thread, the parts going round the stripes), so that the blocks a team runs at one time
// are spread over the frame. Streamed output into a frame on large pages takes a quarter less time
// spread than side by side on some hosts, where a large page can lie behind one memory controller.
class LineBlocks {
 public:
  LineBlocks(int lines, int threads, bool spread)
      : m_lines(lines > 0 ? lines : 0),
        m_stripes(spread && threads > 1 ? threads : 1),
        m_perBlock(m_lines / (8 * threads) > 1 ? m_lines / (8 * threads) : 1) {
    const int blocks = (m_lines + m_perBlock - 1) / m_perBlock;
    m_perStripe = (blocks + m_stripes - 1) / m_stripes;
  }
  int parts() const { return m_stripes * m_perStripe; }
  // The lines [first, end) of part k; empty for the parts past the last line.
  void lines(int k, int& first, int& end) const {
    const long long block = static_cast<long long>(k % m_stripes) * m_perStripe + k / m_stripes;
    const long long from = block * m_perBlock, to = from + m_perBlock;
    first = static_cast<int>(from < m_lines ? from : m_lines);
    end = static_cast<int>(to < m_lines ? to : m_lines);
  }

 private:
  int m_lines, m_stripes, m_perBlock, m_perStripe = 0;
};

// Calls body(first, end) for blocks of lines [first, end) covering [0, lines), on the OpenMP
// threads when the image is large. The blocks, several per thread, go to whichever thread is
// free, so that a thread the system preempts on a busy machine delays the others less; in order,
// or `spread` as LineBlocks hands them out.
template <class Body>
void forEachBlock(int lines, long long bytes, const Body& body, bool spread = false) {
  const int threads = omp_get_max_threads();
  if (!runParallel(lines, bytes)) {
    body(0, lines);
    return;
  }
  const LineBlocks blocks(lines, threads, spread);
  runTeam(threads, blocks.parts(), [&](int k, int) {
    int first = 0, end = 0;
    blocks.lines(k, first, end);
    if (first < end) body(first, end);
  });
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
// ends with a store fence, so that its lines are complete when the threads join. Streamed blocks
// go out spread over the image.
template <class Body>
void forEachStreamedRun(int lines, int width, bool contiguous, long long bytes, bool stream, const Body& body) {
  forEachBlock(
      lines, bytes,
      [&body, width, contiguous, stream](int first, int end) {
        const long long run = static_cast<long long>(end - first) * width;
        if (contiguous && run <= INT_MAX)
          body(first, static_cast<int>(run));
        else
          for (int y = first; y < end; ++y) body(y, width);
        if (stream) fenceStreams();
      },
      stream);
}

// As forEachStreamedRun, line by line: body(y).
template <class Body>
void forEachStreamedLine(int lines, long long bytes, bool stream, const Body& body) {
  forEachStreamedRun(lines, 0, false, bytes, stream, [&body](int y, int) { body(y); });
}

}  // namespace platform::ipp::detail
