// The 8-bit bilinear kernel with its vector rows against the bilinear rules on images wide enough
// for the 16- and 32-pixel blocks and their tails.
#include <gtest/gtest.h>

#include <omp.h>

#include <cstdint>
#include <utility>

#include "bayer_linear_blocks.h"
#include "bayer_test_support.h"
#include "filters/bayer_kernels_linear.h"

namespace zo::test {
namespace {

const int kWidths[] = {2, 3, 17, 18, 19, 33, 34, 35, 49, 50, 51, 64, 65, 66, 67, 97, 130};
const int kHeights[] = {2, 3, 6};

Bgr At(const Plane& d, int x, int y) { return {d.at(x, y, 0), d.at(x, y, 1), d.at(x, y, 2)}; }

TEST(BayerLinearBlocks, EntryMatchesTheRulesWithAndWithoutGains) {
  // Many small images: a small team keeps the parallel regions cheap on a busy machine.
  const int team = omp_get_max_threads();
  omp_set_num_threads(2);
  std::uint16_t tables[3][256];
  for (int i = 0; i < 256; ++i) {
    tables[0][i] = std::uint16_t(i * 2 + 1);   // red, above a byte: only the low byte lands
    tables[1][i] = std::uint16_t(255 - i);      // green
    tables[2][i] = std::uint16_t(i / 3);        // blue
  }
  // A green table that keeps its values (a gain of 1) is left out of the lookups.
  std::uint16_t keep[256];
  for (int i = 0; i < 256; ++i) keep[i] = std::uint16_t(i);
  for (int parity = 0; parity < 4; ++parity)
    for (int w : kWidths)
      for (int h : kHeights)
        for (int step : {3, 4})
          for (const auto& [entries, greenKept] : {std::pair{0, false}, {200, false}, {256, false}, {256, true}}) {
            const std::uint16_t* green = greenKept ? keep : tables[1];
            SCOPED_TRACE(testing::Message() << "parity " << parity << " " << w << "x" << h << " step " << step
                                            << " entries " << entries << (greenKept ? " green kept" : ""));
            const Plane src = RandomMosaic(w, h, 1, 256, unsigned(parity * 1000 + w * 10 + h));
            Plane dst(w, h, step);
            if (entries)
              DemosaicLinear8Gain(parity, tables[0], green, tables[2], w, h, src.data(), src.pitch, dst.data(),
                                  dst.pitch, step, entries);
            else
              DemosaicLinear8(parity, w, h, src.data(), src.pitch, dst.data(), dst.pitch, step);
            const unsigned last = entries ? unsigned(entries - 1) : 0;
            auto map = [&](int c, int v) {
              const std::uint16_t* table = c == 1 ? green : tables[c];
              return entries ? int(std::uint8_t(table[std::min(unsigned(v), last)])) : v;
            };
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) {
                const Bgr r = LinearReference(src, parity, x, y);
                ASSERT_EQ(At(dst, x, y), (Bgr{map(2, r.b), map(1, r.g), map(0, r.r)})) << x << "," << y;
                if (step == 4) {
                  ASSERT_EQ(dst.at(x, y, 3), kGuardByte) << x << "," << y;
                }
              }
            ASSERT_EQ(dst.Trampled(step * w), 0);
          }
  omp_set_num_threads(team);
}

// Each vector row kernel, not only the widest one the processor runs.
TEST(BayerLinearBlocks, EveryRowKernelMatchesTheRules) {
  const bayer::LinearRowFn kernels[] = {&bayer::DispatchRow<bayer::Row16Of>, &bayer::DispatchRow<bayer::Row32Of>};
  const bool avx2 = __builtin_cpu_supports("avx2");
  for (int k = 0; k < (avx2 ? 2 : 1); ++k)
    for (int parity = 0; parity < 4; ++parity)
      for (int w : kWidths)
        for (int step : {3, 4}) {
          SCOPED_TRACE(testing::Message() << "kernel " << k << " parity " << parity << " width " << w << " step " << step);
          const int h = 4;
          const Plane src = RandomMosaic(w, h, 1, 256, unsigned(parity * 77 + w));
          Plane dst(w, h, step);
          for (int y = 0; y < h; ++y) {
            const bayer::Rows<std::uint8_t> rows = bayer::RowsAt(src.data(), src.pitch, y, h);
            const int end = kernels[k](rows, dst.data() + y * dst.pitch, w, parity ^ (2 * (y & 1)) ^ 1, step);
            ASSERT_EQ(end, w < 18 ? 1 : 1 + (w - 2) / 16 * 16) << "line " << y;
            for (int x = 1; x < end; ++x) ASSERT_EQ(At(dst, x, y), LinearReference(src, parity, x, y)) << x << "," << y;
            for (int x = end; x < w; ++x) ASSERT_EQ(dst.at(x, y, 0), kGuardByte) << x << "," << y;
          }
          ASSERT_EQ(dst.Trampled(step * w), 0);
        }
}

}  // namespace
}  // namespace zo::test
