// The report of the processor's instruction-set features.
#include "driver_framework/cpu_features.h"

#include <iterator>
#include <string>

#include "platform/ipp/cpu.h"

namespace zo {

namespace {

// Bit i of the feature mask; the OS-support entry carries its own separator.
constexpr const char* kFeatureNames[] = {"MMX",    "SSE",   "SSE2",  "SSE3",   "SSSE3",
                                         "MOVBE",  "SSE41", "SSE42", "AVX",    "AVX support by OS, ",
                                         "AES",    "CLMUL", "ABR",   "RDRAND", "F16C",
                                         "AVX2",   "ADCOX", "RDSEED", "PREFETCHW", "SHA"};
constexpr unsigned kAvxByOsBit = 9;

std::string FeatureList(uint64_t mask) {
  if (mask == 0) return "None";
  std::string list;
  for (unsigned bit = 0; bit < std::size(kFeatureNames); ++bit) {
    if ((mask & (uint64_t{1} << bit)) == 0) continue;
    list += kFeatureNames[bit];
    if (bit != kAvxByOsBit) list += ", ";
  }
  if (list.size() >= 3) list.erase(list.size() - 2);
  return list;
}

}  // namespace

bool WriteCpuFeatureReport(int status, uint64_t mask, std::ostream* os, uint64_t* pMask) {
  const bool ok = status == 0;
  if (os) {
    if (ok)
      *os << "Detected CPU features = " << FeatureList(mask);
    else
      *os << "Failed to query CPU features (error code: " << status << ")";
  }
  if (pMask) *pMask = ok ? mask : 0;
  return ok;
}

bool WriteCpuFeatures(std::ostream* os, uint64_t* pMask) {
  // The platform query reads cpuid and cannot fail.
  return WriteCpuFeatureReport(0, platform::ipp::GetCpuFeatures(), os, pMask);
}

bool DescribeCpuFeatures(std::ostream& os) { return WriteCpuFeatures(&os, nullptr); }

}  // namespace zo
