// The primitives' thread team: every part once, thread numbers within the team, exceptions, nesting
// and two callers at once; the callers' form of it; the blocks of lines it hands out.
#include "thread_team.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel_rows.h"
#include "platform/ipp/parallel.h"

namespace platform::ipp::detail {
namespace {

TEST(ThreadTeam, EveryPartRunsOnceOnAThreadOfTheTeam) {
  struct Case {
    int threads, parts;
  };
  for (const Case c : {Case{1, 5}, Case{2, 1}, Case{4, 100}, Case{8, 3}, Case{8, 64}, Case{3, 0}}) {
    std::vector<std::atomic<int>> runs(size_t(c.parts > 0 ? c.parts : 1));
    std::atomic<int> badThread{0};
    runTeam(c.threads, c.parts, [&](int index, int thread) {
      EXPECT_TRUE(inTeam());
      ++runs[size_t(index)];
      if (thread < 0 || thread >= c.threads) ++badThread;
    });
    EXPECT_FALSE(inTeam());
    for (int i = 0; i < c.parts; ++i)
      EXPECT_EQ(runs[size_t(i)].load(), 1) << c.threads << " x " << c.parts << ", part " << i;
    EXPECT_EQ(badThread.load(), 0) << c.threads << " x " << c.parts;
  }
}

TEST(ThreadTeam, APartsExceptionReachesTheCallerAndTheTeamGoesOn) {
  std::atomic<int> ran{0};
  EXPECT_THROW(runTeam(4, 40,
                       [&](int index, int) {
                         ++ran;
                         if (index == 17) throw std::runtime_error("part 17");
                       }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 40) << "the other parts still run";
  std::atomic<int> after{0};
  runTeam(4, 40, [&](int, int) { ++after; });
  EXPECT_EQ(after.load(), 40);
}

TEST(ThreadTeam, NestedJobsRunOnTheirCallerAndTwoCallersBothFinish) {
  std::atomic<int> inner{0}, innerOffThread{0};
  runTeam(4, 8, [&](int, int) {
    const std::thread::id self = std::this_thread::get_id();
    runTeam(4, 5, [&](int, int thread) {
      ++inner;
      if (thread != 0 || std::this_thread::get_id() != self) ++innerOffThread;
    });
  });
  EXPECT_EQ(inner.load(), 40);
  EXPECT_EQ(innerOffThread.load(), 0);

  // While one caller holds a team the other takes a second one; neither loses a part.
  std::atomic<int> total{0};
  auto caller = [&] {
    for (int round = 0; round < 50; ++round) runTeam(4, 16, [&](int, int) { ++total; });
  };
  std::thread other(caller);
  caller();
  other.join();
  EXPECT_EQ(total.load(), 2 * 50 * 16);
}

// Callers' parts: each once; inside a caller's OpenMP region all of them on the calling thread.
TEST(ThreadTeam, ForEachPartRunsEveryPartOnceAndStaysOnTheCallerInsideOpenMP) {
  std::vector<std::atomic<int>> runs(64);
  ForEachPart(4, 64, [&](int index) {
    EXPECT_TRUE(inTeam());
    ++runs[size_t(index)];
  });
  for (int i = 0; i < 64; ++i) EXPECT_EQ(runs[size_t(i)].load(), 1) << "part " << i;
  std::atomic<int> elsewhere{0}, ran{0}, callers{0};
#pragma omp parallel num_threads(2)
  {
    ++callers;
    const std::thread::id caller = std::this_thread::get_id();
    ForEachPart(4, 16, [&](int) {
      ++ran;
      if (std::this_thread::get_id() != caller) ++elsewhere;
    });
  }
  EXPECT_EQ(ran.load(), 16 * callers.load());
  if (callers.load() > 1) {
    EXPECT_EQ(elsewhere.load(), 0);
  }
}

// The callers' line blocks: every line once, on the team, also with fewer lines than threads; image
// lines on the caller alone for small images.
TEST(ThreadTeam, ForEachLineBlockRunsEveryLineOnce) {
  struct Case {
    int threads, lines;
  };
  for (const Case c : {Case{4, 2048}, Case{8, 7}, Case{1, 100}, Case{4, 0}}) {
    std::vector<std::atomic<int>> runs(size_t(c.lines));
    ForEachLineBlock(c.threads, c.lines, [&](int first, int end) {
      EXPECT_TRUE(inTeam());
      EXPECT_LT(first, end);
      for (int y = first; y < end; ++y) ++runs[size_t(y)];
    });
    for (int y = 0; y < c.lines; ++y)
      EXPECT_EQ(runs[size_t(y)].load(), 1) << c.lines << " lines on " << c.threads << " threads, line " << y;
  }
  // Image lines: a small image on the caller alone, a large one line by line once each.
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  ForEachImageLine(320, 240, [&](int) { elsewhere += std::this_thread::get_id() != caller; });
  EXPECT_EQ(elsewhere.load(), 0);
  std::vector<std::atomic<int>> lines(2048);
  ForEachImageLine(2448, 2048, [&](int y) { ++lines[size_t(y)]; });
  for (int y = 0; y < 2048; ++y) EXPECT_EQ(lines[size_t(y)].load(), 1) << "image line " << y;
}

// Striped blocks cover every line once, whichever thread takes them first; each thread's first
// block starts its own stripe, so that the blocks a team runs at one time lie apart in the image,
// and the stripes go out in bit-reversed order, so that the first threads split the image evenly.
TEST(ThreadTeam, StripedBlocksCoverEveryLineOnce) {
  struct Case {
    int lines, threads;
  };
  for (const Case c : {Case{2048, 8}, Case{1180, 4}, Case{1, 8}, Case{7, 8}, Case{100, 1}, Case{65, 8}, Case{0, 4}}) {
    const int stripes = StripedBlocks(c.lines, c.threads).stripes();
    ASSERT_GE(stripes, 1);
    ASSERT_LE(stripes, c.threads);
    std::vector<int> starts;
    for (int taker = 0; taker < stripes; ++taker) {
      // One thread takes every block (the others preempted); then a second finds none left.
      StripedBlocks blocks(c.lines, c.threads);
      std::vector<int> covered(size_t(c.lines), 0);
      int firstBlock = -1;
      blocks.take(taker, [&](int first, int end) {
        ASSERT_LE(0, first);
        ASSERT_LT(first, end);
        ASSERT_LE(end, c.lines);
        if (firstBlock < 0) firstBlock = first;
        for (int y = first; y < end; ++y) ++covered[size_t(y)];
      });
      int late = 0;
      blocks.take((taker + 1) % stripes, [&](int, int) { ++late; });
      EXPECT_EQ(late, 0);
      for (int y = 0; y < c.lines; ++y)
        ASSERT_EQ(covered[size_t(y)], 1) << c.lines << " lines, " << c.threads << " threads, taker " << taker
                                         << ", line " << y;
      starts.push_back(firstBlock);
    }
    if (c.lines == 0) continue;
    std::vector<int> stripeStarts;
    for (int k = 0; k < stripes; ++k) stripeStarts.push_back(int(static_cast<long long>(c.lines) * k / stripes));
    std::vector<int> sorted = starts;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, stripeStarts) << c.lines << " lines on " << c.threads << " threads: one stripe each";
    if (stripes == 8) {
      const int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
      for (int t = 0; t < 8; ++t) EXPECT_EQ(starts[size_t(t)], stripeStarts[size_t(order[t])]) << "thread " << t;
    }
  }
}

TEST(ThreadTeam, StripedBlocksByArrivalStartHelpersAtTheMiddleThenTheQuarters) {
  // Helpers take home stripes in the order they come, whatever their numbers; the caller keeps the
  // first stripe. Each next thread comes while the ones before hold their first block.
  StripedBlocks blocks(2048, 8, true);
  const int threads[] = {0, 6, 3, 7};
  std::vector<int> firsts, covered(2048, 0);
  std::function<void(int)> come = [&](int k) {
    blocks.take(threads[k], [&, k](int from, int end) {
      for (int y = from; y < end; ++y) ++covered[size_t(y)];
      if (int(firsts.size()) > k) return;
      firsts.push_back(from);
      if (k + 1 < 4) come(k + 1);
    });
  };
  come(0);
  EXPECT_EQ(firsts, (std::vector<int>{0, 1024, 512, 1536}));
  EXPECT_EQ(blocks.working(), 4);
  for (int y = 0; y < 2048; ++y) ASSERT_EQ(covered[size_t(y)], 1) << "line " << y;
}

}  // namespace
}  // namespace platform::ipp::detail
