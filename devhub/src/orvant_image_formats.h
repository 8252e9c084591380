// How each pixel format becomes a buffer of the older image library: allocation, filling, reuse, layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "devhub/image_buffer.h"

namespace zo::devhub::orvant {

// The allocation family decides the entry point, the bands and the messages.
enum class Allocation {
  Mono8,         // PKL_BufAlloc2D, 8-bit
  Mono16,        // PKL_BufAlloc2D, 16-bit (Mono10 ... Mono16, packed 12-bit)
  Mono32,        // PKL_BufAlloc2D, 32-bit, never with a Bayer parity
  ThreeBands,    // PKL_BufAlloc, RGB and YUV 4:4:4
  Subsampled8,   // PKL_BufAlloc, 8-bit 4:2:2 and 4:1:1, never with caller memory
  Subsampled16,  // PKL_BufAlloc, 10-bit 4:2:2, never with caller memory
};

// How the buffer receives the pixels.
enum class Filling {
  Mono,            // plane 0 copied
  Mono12Packed,    // unpacked into a 16-bit plane
  Planar,          // planes copied
  Packed8,         // three bytes per pixel split into planes
  PackedRGBx,      // four bytes per pixel, three of them split into planes
  Packed16,        // three words per pixel split into planes
  BGR101010,       // one 32-bit word per pixel, three 10-bit fields
  YUV422Packed8,   // pairs widened to three full planes
  YUV422Packed16,  // pairs of words widened to three full planes
  YUV411Packed,    // groups of four pixels widened to three full planes
  YUV422Planar,    // the chroma planes widened
};

struct FormatTraits {
  int pixelFormat;
  Allocation allocation;
  Filling filling;
  // Data type of the allocation: 2, 4 or 6.
  int dataType;
  // Set with control code 21 after allocation; 0 for none.
  int bitsPerSample;
  // Mode bit 1 may let the buffer use the source memory.
  bool callerMemory;
  // Data type a kept buffer must have; 0 when reuse is refused.
  int reuseDataType;
  // Source element of each pixel that plane k receives (packed three-component formats).
  std::array<int, 3> elements;
  // The packed 12-bit layout (Filling::Mono12Packed only).
  bool packedV2;
};

// Null for the formats the builder refuses (ibpfRaw, ibpfAuto, 19 and values outside the enumeration).
const FormatTraits* findFormatTraits(int pixelFormat);

// True for the packed formats whose filling with caller memory rewrites the source as planes.
bool splitsIntoPlanes(const FormatTraits& traits);
// Bands of the buffer a format gets (1 or 3).
int bandCount(const FormatTraits& traits);
// Usage type of the buffer a format gets for a Bayer parity: 15 only for the Bayer-capable mono formats
// with a parity, else 1.
int usageType(const FormatTraits& traits, int bayerParity);

// Checks that the record describes pixel data the filling may read (and, with caller memory, rewrite)
// without leaving iSize bytes from vpData. Empty when it does, else the reason.
std::string checkSourceLayout(const ImageBuffer& source, const FormatTraits& traits, bool callerMemoryInUse);

}  // namespace zo::devhub::orvant
