// Processor features and 64-byte aligned memory for image buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::ipp {

inline constexpr std::uint64_t CpuMMX = 1u << 0;
inline constexpr std::uint64_t CpuSSE = 1u << 1;
inline constexpr std::uint64_t CpuSSE2 = 1u << 2;
inline constexpr std::uint64_t CpuSSE3 = 1u << 3;
inline constexpr std::uint64_t CpuSSSE3 = 1u << 4;
inline constexpr std::uint64_t CpuMOVBE = 1u << 5;
inline constexpr std::uint64_t CpuSSE41 = 1u << 6;
inline constexpr std::uint64_t CpuSSE42 = 1u << 7;
inline constexpr std::uint64_t CpuAVX = 1u << 8;
inline constexpr std::uint64_t CpuAVXbyOS = 1u << 9;  // the OS saves the AVX registers (XGETBV)
inline constexpr std::uint64_t CpuAES = 1u << 10;
inline constexpr std::uint64_t CpuCLMUL = 1u << 11;
inline constexpr std::uint64_t CpuABR = 1u << 12;  // LZCNT (advanced bit manipulation)
inline constexpr std::uint64_t CpuRDRAND = 1u << 13;
inline constexpr std::uint64_t CpuF16C = 1u << 14;
inline constexpr std::uint64_t CpuAVX2 = 1u << 15;
inline constexpr std::uint64_t CpuADCOX = 1u << 16;
inline constexpr std::uint64_t CpuRDSEED = 1u << 17;
inline constexpr std::uint64_t CpuPREFETCHW = 1u << 18;
inline constexpr std::uint64_t CpuSHA = 1u << 19;
inline constexpr std::uint64_t CpuAVX512F = 1u << 20;
inline constexpr std::uint64_t CpuAVX512BW = 1u << 21;
inline constexpr std::uint64_t CpuAVX512VBMI = 1u << 22;
inline constexpr std::uint64_t CpuAVX512byOS = 1u << 23;  // the OS saves the opmask and 512-bit registers

// Features of the processor this runs on, read once (cpuid, xgetbv). Thread-safe.
std::uint64_t GetCpuFeatures();

// True when AVX2 code may run: the processor has it and the OS saves its registers.
bool HasAvx2();

// True when 512-bit code with byte and word operations and byte permutes (AVX-512 F, BW, VBMI)
// may run: the processor has them and the OS saves their registers.
bool HasAvx512();

// The size in bytes of the last-level cache the first processor shares, read once (0 where the
// system does not say). The kernel's cache description comes first: the C library's figure can be
// the sum of all caches of that level (eight times the real one in some virtual machines).
long long LastLevelCacheBytes();

// 64-byte aligned block of `bytes` bytes, or null when bytes <= 0 or memory is short.
std::uint8_t* Malloc(int bytes);
// Frees a block from Malloc; null is allowed.
void Free(void* block);

}  // namespace platform::ipp
