// Processor features from cpuid and xgetbv, the last-level cache's size, and 64-byte aligned
// allocation.
#include "platform/ipp/cpu.h"

#include <cpuid.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::ipp {
namespace {

// Reads raw cpuid registers, turns them into one feature mask and caches it for the process;
// HasAvx2 and HasAvx512 answer from that mask. Processor support and operating system support are
// separate bits, and both are needed before vector code may run. The cache size is likewise found
// once, from the kernel's files first and sysconf second.
struct Regs {
  unsigned a = 0, b = 0, c = 0, d = 0;
};

Regs cpuid(unsigned leaf, unsigned sub = 0) {
  Regs r;
  // An unsupported leaf gives all zeros, which later reads as no features.
  if (!__get_cpuid_count(leaf, sub, &r.a, &r.b, &r.c, &r.d)) r = Regs{};
  return r;
}

bool bit(unsigned reg, int n) { return ((reg >> n) & 1u) != 0; }

std::uint64_t featuresOf(const Regs& l1, const Regs& l7, const Regs& ext, unsigned xcr0) {
  struct Flag {
    unsigned reg;
    int bit;
    std::uint64_t mask;
  };
  const Flag flags[] = {
      {l1.d, 23, CpuMMX},      {l1.d, 25, CpuSSE},       {l1.d, 26, CpuSSE2},  {l1.c, 0, CpuSSE3},
      {l1.c, 9, CpuSSSE3},     {l1.c, 22, CpuMOVBE},     {l1.c, 19, CpuSSE41}, {l1.c, 20, CpuSSE42},
      {l1.c, 28, CpuAVX},      {l1.c, 25, CpuAES},       {l1.c, 1, CpuCLMUL},  {ext.c, 5, CpuABR},
      {l1.c, 30, CpuRDRAND},   {l1.c, 29, CpuF16C},      {l7.b, 5, CpuAVX2},   {l7.b, 19, CpuADCOX},
      {l7.b, 18, CpuRDSEED},   {ext.c, 8, CpuPREFETCHW}, {l7.b, 29, CpuSHA},   {l7.b, 16, CpuAVX512F},
      {l7.b, 30, CpuAVX512BW}, {l7.c, 1, CpuAVX512VBMI},
  };
  std::uint64_t mask = 0;
  for (const Flag& f : flags)
    if (bit(f.reg, f.bit)) mask |= f.mask;
  // Bits 1 and 2 stand for the SSE and AVX register states; both must be saved. An xcr0 of 0x7
  // sets this flag but not the AVX-512 one, which needs bits 5 to 7 as well.
  if ((xcr0 & 0x6u) == 0x6u) mask |= CpuAVXbyOS;
  if ((xcr0 & 0xE6u) == 0xE6u) mask |= CpuAVX512byOS;  // SSE, AVX, opmask and both zmm halves
  return mask;
}

// The register states the OS saves (XCR0), or none without OSXSAVE.
unsigned savedStates(const Regs& l1) {
  // Bit 27 is OSXSAVE. Without it xgetbv raises an invalid-opcode fault, so this test must come
  // first.
  if (!bit(l1.c, 27)) return 0;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return lo;
}

std::uint64_t detect() {
  const unsigned maxLeaf = __get_cpuid_max(0, nullptr);
  const Regs l1 = maxLeaf >= 1 ? cpuid(1) : Regs{};
  const Regs l7 = maxLeaf >= 7 ? cpuid(7, 0) : Regs{};
  // Extended leaves have their own maximum, queried separately from the basic range.
  const Regs ext = static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000001u ? cpuid(0x80000001u) : Regs{};
  return featuresOf(l1, l7, ext, savedStates(l1));
}

}  // namespace

std::uint64_t GetCpuFeatures() {
  // A function-local static is initialised once, even when several threads arrive together.
  static const std::uint64_t features = detect();
  return features;
}

bool HasAvx2() {
  const std::uint64_t f = GetCpuFeatures();
  return (f & CpuAVX2) != 0 && (f & CpuAVXbyOS) != 0;
}

bool HasAvx512() {
  const std::uint64_t f = GetCpuFeatures();
  const std::uint64_t all = CpuAVX512F | CpuAVX512BW | CpuAVX512VBMI | CpuAVX512byOS;
  return (f & all) == all && HasAvx2();
}

std::uint8_t* Malloc(int bytes) {
  if (bytes <= 0) return nullptr;
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128. The cast
  // precedes the addition so that it cannot overflow int.
  const std::size_t rounded = (static_cast<std::size_t>(bytes) + 63u) & ~std::size_t{63};
  return static_cast<std::uint8_t*>(std::aligned_alloc(64, rounded));
}

void Free(void* block) { std::free(block); }

namespace {

// The first line of a small system file, or "" where it cannot be read.
std::string firstLine(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return {};
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, f) != nullptr;
  std::fclose(f);
  return read ? std::string(text) : std::string();
}

// The size of the highest cache level the kernel describes for the first processor ("32768K").
long long kernelLastLevelCacheBytes() {
  long long bytes = 0;
  int highest = 0;
  for (int index = 0; index < 16; ++index) {
    const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
    const std::string level = firstLine(dir + "level");
    if (level.empty()) break;
    // Instruction caches are skipped; data and unified ones count.
    if (firstLine(dir + "type").rfind("Instruction", 0) == 0) continue;
    const std::string size = firstLine(dir + "size");
    char* end = nullptr;
    // Parsing stops at the unit letter, so "32768K" gives 32768 and then 33554432 bytes. An empty
    // string gives 0 and is skipped.
    long long value = std::strtoll(size.c_str(), &end, 10);
    if (value <= 0) continue;
    if (*end == 'K') value <<= 10;
    if (*end == 'M') value <<= 20;
    if (const int l = std::atoi(level.c_str()); l >= highest) highest = l, bytes = value;
  }
  return bytes;
}

}  // namespace

long long LastLevelCacheBytes() {
  static const long long bytes = [] {
    if (const long long kernel = kernelLastLevelCacheBytes(); kernel > 0) return kernel;
    long v = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (v <= 0) v = sysconf(_SC_LEVEL2_CACHE_SIZE);
    // Zero means the size is unknown.
    return v > 0 ? static_cast<long long>(v) : 0LL;
  }();
  return bytes;
}

}  // namespace platform::ipp
