// Processor features and aligned allocation.
#include "platform/ipp/cpu.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace platform::ipp {
namespace {

// Checks that the reported processor features agree with the compiler's own detection and with the
// combined AVX2 and AVX-512 queries, and that allocations are aligned and refuse sizes below one.
TEST(IppCpu, X86_64FeaturesAreConsistent) {
  const std::uint64_t f = GetCpuFeatures();
  // Every x86-64 processor has these.
  EXPECT_NE(0u, f & CpuMMX);
  EXPECT_NE(0u, f & CpuSSE);
  EXPECT_NE(0u, f & CpuSSE2);
  EXPECT_EQ(f, GetCpuFeatures());
  // The processor bit alone is not enough: the operating system must also save the wide registers,
  // hence the second bit.
  EXPECT_EQ(HasAvx2(), (f & CpuAVX2) != 0 && (f & CpuAVXbyOS) != 0);
#if defined(__AVX2__)
  // Code built for AVX2 could not run on a processor without it.
  EXPECT_TRUE(HasAvx2());
#endif
  EXPECT_EQ(__builtin_cpu_supports("sse4.2") != 0, (f & CpuSSE42) != 0);
  EXPECT_EQ(__builtin_cpu_supports("avx2") != 0, (f & CpuAVX2) != 0);
  EXPECT_EQ(__builtin_cpu_supports("avx512f") != 0, (f & CpuAVX512F) != 0);
  EXPECT_EQ(__builtin_cpu_supports("avx512bw") != 0, (f & CpuAVX512BW) != 0);
  EXPECT_EQ(__builtin_cpu_supports("avx512vbmi") != 0, (f & CpuAVX512VBMI) != 0);
  const std::uint64_t all512 = CpuAVX512F | CpuAVX512BW | CpuAVX512VBMI | CpuAVX512byOS;
  EXPECT_EQ(HasAvx512(), (f & all512) == all512 && HasAvx2());
}

TEST(IppCpu, MallocAlignsTo64Bytes) {
  for (int bytes : {1, 63, 64, 1000, 1 << 20}) {
    std::uint8_t* p = Malloc(bytes);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % 64);
    // Writing the last byte touches the full requested length, not just the aligned start.
    p[bytes - 1] = 1;
    Free(p);
  }
  EXPECT_EQ(nullptr, Malloc(0));
  EXPECT_EQ(nullptr, Malloc(-5));
  Free(nullptr);
}

}  // namespace
}  // namespace platform::ipp
