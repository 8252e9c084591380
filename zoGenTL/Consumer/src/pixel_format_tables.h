// GenICam pixel format codes (PFNC and the older GigE Vision values) and the framework's pixel formats.
#pragma once

#include <cstdint>
#include <string>

namespace zo {

// PFNC code of a name (exact, case-sensitive); 0 for a name that is not in the table.
uint32_t GetPFNCFromName(const std::string& name);
// 0 GR, 1 RG, 2 BG, 3 GB for Bayer codes; -1 otherwise.
int32_t GetBayerParityFromPFNC(uint32_t code);
bool IsBayerPFNC(uint32_t code);
bool IsMonoPFNC(uint32_t code);
bool IsRGBPFNC(uint32_t code);
bool IsYUVPFNC(uint32_t code);
bool IsSupportedPFNC(uint32_t code);
// The framework format (TImageBufferPixelFormat) of a code. A code that the table does not name falls back
// by its bits per pixel only when those fill whole bytes: a packed code is never read as an unpacked one.
int32_t GetRawFormatFromPFNC(uint32_t code);

// The namespace-aware forms: namespace 1 (GigE Vision) and 4 (PFNC 32 bit) only.
int32_t GetPixelFormatFromName(int64_t pixelFormatNamespace, const std::string& name);
int32_t GetRawFormatFromPixelFormat(int64_t pixelFormatNamespace, uint32_t code);
uint32_t GetPixelFormatFromRawFormat(int64_t pixelFormatNamespace, int32_t rawFormat, int32_t bayerParity);
int32_t GetBayerParityFromPixelFormat(int64_t pixelFormatNamespace, uint32_t code);
bool IsBayerPixelFormat(int64_t pixelFormatNamespace, uint32_t code);
bool IsMonoPixelFormat(int64_t pixelFormatNamespace, uint32_t code);
bool IsRGBPixelFormat(int64_t pixelFormatNamespace, uint32_t code);
bool IsYUVPixelFormat(int64_t pixelFormatNamespace, uint32_t code);
bool IsSupportedPixelFormat(int64_t pixelFormatNamespace, uint32_t code);

}  // namespace zo
