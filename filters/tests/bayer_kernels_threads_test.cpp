// Concurrent use of the vector Bayer kernels, which share one read-only constant table.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "bayer_test_support.h"
#include "filters/bayer_kernels_simd.h"

namespace zo::test {
namespace {

// Four threads convert the same mosaic at once with the SSE2 kernels, each with its own parity and
// gains, and must reproduce what the scalar kernels gave for those settings. The scalar images are
// built on the main thread before a worker starts and are only read afterwards. Workers just count
// differences; the main thread asserts once it has joined them.
TEST(BayerSimdKernelThreads, ConcurrentConversionsKeepTheirOwnGains) {
  constexpr int kThreads = 4;
  const Plane src = RandomMosaic(45, 9, 1, 256, 42);
  std::vector<Plane> expectedRgbx, expectedYuv;
  for (int t = 0; t < kThreads; ++t) {
    const float gain = 1.0f + 0.5f * float(t);
    expectedRgbx.emplace_back(45, 9, 4);
    expectedYuv.emplace_back(45, 9, 2);
    DemosaicToRgbxScalar(t, gain, 1.0f, 2.0f - 0.25f * float(t), 45, 9, src.data(), src.pitch,
                         expectedRgbx.back().data(), expectedRgbx.back().pitch, 4, 16);
    DemosaicToYuv422Scalar(t, gain, 1.0f, 1.0f, 1.0f, gain, t % 2 == 0, 45, 9, src.data(), src.pitch,
                           expectedYuv.back().data(), expectedYuv.back().pitch, 16);
  }
  // One element per thread, so the workers write to different ints and need no lock.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const float gain = 1.0f + 0.5f * float(t);
      for (int round = 0; round < 20; ++round) {
        // Fresh planes each round: a pixel left unwritten keeps its guard byte instead of an
        // earlier round's correct result.
        Plane rgbx(45, 9, 4), yuv(45, 9, 2);
        DemosaicToRgbxSse2(t, gain, 1.0f, 2.0f - 0.25f * float(t), 45, 9, src.data(), src.pitch, rgbx.data(),
                           rgbx.pitch);
        DemosaicToYuv422Sse2(t, gain, 1.0f, 1.0f, 1.0f, gain, t % 2 == 0, 45, 9, src.data(), src.pitch,
                             yuv.data(), yuv.pitch);
        mismatches[size_t(t)] += rgbx.mem != expectedRgbx[size_t(t)].mem;
        mismatches[size_t(t)] += yuv.mem != expectedYuv[size_t(t)].mem;
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}

}  // namespace
}  // namespace zo::test
