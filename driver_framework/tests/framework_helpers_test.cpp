// Tests of the processor-feature report, the processing-error helper and device-control names.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "driver_framework/cpu_features.h"
#include "driver_framework/framework_helpers.h"
#include "platform/ipp/cpu.h"
#include "support/exceptions.h"

namespace {

// Names appear in the order of their bits: 0x1, 0x4 and 0x200 are bits 0, 2 and 9. The word None
// stands for a mask of 0 only; bit 20 has no name and gives an empty list. The mask 0xFFFFF covers
// the 20 named bits.
TEST(CpuFeatures, ReportListsTheNamesOfTheSetBits) {
  struct Case {
    uint64_t mask;
    const char* list;
  };
  const Case cases[] = {
      {0x1 | 0x4 | 0x200, "MMX, SSE2, AVX support by OS"},
      {0, "None"},
      {uint64_t{1} << 20, ""},
      {0x200, "AVX support by OS"},
      {0x200 | 0x400, "AVX support by OS, AES"},
      {0xFFFFF, "MMX, SSE, SSE2, SSE3, SSSE3, MOVBE, SSE41, SSE42, AVX, AVX support by OS, AES, CLMUL, ABR, "
                "RDRAND, F16C, AVX2, ADCOX, RDSEED, PREFETCHW, SHA"},
  };
  for (const Case& c : cases) {
    std::ostringstream text;
    uint64_t mask = 0;
    EXPECT_TRUE(zo::WriteCpuFeatureReport(0, c.mask, &text, &mask));
    EXPECT_EQ(text.str(), std::string("Detected CPU features = ") + c.list);
    EXPECT_EQ(mask, c.mask);
  }
}

// After a failed query the feature bits passed in are ignored: the output mask is overwritten with
// 0, not left at 99. Both output pointers may be null.
TEST(CpuFeatures, FailedQueryIsReportedWithItsCode) {
  std::ostringstream text;
  uint64_t mask = 99;
  EXPECT_FALSE(zo::WriteCpuFeatureReport(-7, 0xFF, &text, &mask));
  EXPECT_EQ(text.str(), "Failed to query CPU features (error code: -7)");
  EXPECT_EQ(mask, 0u);
  EXPECT_FALSE(zo::WriteCpuFeatureReport(-7, 0xFF, nullptr, nullptr));
}

TEST(CpuFeatures, ThisProcessorIsReported) {
  std::ostringstream text;
  uint64_t mask = 0;
  EXPECT_TRUE(zo::WriteCpuFeatures(&text, &mask));
  EXPECT_EQ(mask, platform::ipp::GetCpuFeatures());
  // Searching backwards from position 0 can match only at the start, which makes this a test for
  // the prefix.
  EXPECT_EQ(text.str().rfind("Detected CPU features = ", 0), 0u);
#if defined(__x86_64__)
  // SSE2 belongs to the base instruction set of x86-64, so it must be reported on any such
  // processor.
  EXPECT_NE(text.str().find("SSE2"), std::string::npos);
#endif
  std::ostringstream described;
  EXPECT_TRUE(zo::DescribeCpuFeatures(described));
  EXPECT_EQ(described.str(), text.str());
}

// The free function builds the same message and code as the filter's static helper of that name.
TEST(FrameworkHelpers, ProcessingErrorCarriesNameCodeAndInformation) {
  try {
    zo::RaiseProcessingErrorWithCode("ippiCopy", -6, "roi 0x0");
    FAIL() << "nothing raised";
  } catch (const zo::EImageProcessing& e) {
    EXPECT_EQ(e.code(), -4002);
    EXPECT_EQ(e.message(), "'ippiCopy' raised an internal exception (errorCode: -6, additional information: roi 0x0)");
  }
}

// Unknown codes are printed in hexadecimal, padded to at least four digits: 5 becomes 0x0005,
// while 0x12345 keeps its five. A negative code appears as its unsigned 32-bit value.
TEST(FrameworkHelpers, DeviceControlCodeNames) {
  EXPECT_EQ(zo::DeviceControlCodeToString(0), "dcUNDEFINED");
  EXPECT_EQ(zo::DeviceControlCodeToString(1), "dcArrival");
  EXPECT_EQ(zo::DeviceControlCodeToString(2), "dcRemoval");
  EXPECT_EQ(zo::DeviceControlCodeToString(3), "dcUpdateSystemSetting");
  EXPECT_EQ(zo::DeviceControlCodeToString(4), "dcAbort");
  EXPECT_EQ(zo::DeviceControlCodeToString(5), "UNKNOWN DEVICE CONTROL(0x0005)");
  EXPECT_EQ(zo::DeviceControlCodeToString(0x12345), "UNKNOWN DEVICE CONTROL(0x12345)");
  EXPECT_EQ(zo::DeviceControlCodeToString(-1), "UNKNOWN DEVICE CONTROL(0xffffffff)");
}

}  // namespace
