// Conversion of one image buffer row into a FreeImage scan line when saving.
#pragma once

#include <cstdint>
#include <string>

#include "devhub/image_buffer.h"

namespace zo::devhub {

// The bitmap a pixel format is stored in, for a BMP/JPEG target (8-bit grey or 24-bit colour)
// or any other target.
struct SaveBitmapKind {
  int imageType;  // FreeImage FIT_ value
  int bitsPerPixel;
};

// False for formats that cannot be stored (outside 1..30, ibpfMono32, 19).
bool isSavablePixelFormat(int pixelFormat);
// True for the formats checkSourceLayout knows the layout of: the savable ones and ibpfMono32.
bool hasKnownLayout(int pixelFormat);
SaveBitmapKind saveBitmapKind(int pixelFormat, bool eightBitTarget);
// Empty when the buffer's channels, pitches and size cover every byte the conversion reads;
// otherwise why not.
std::string checkSourceLayout(const ImageBuffer& buffer);
// Writes row r of the buffer into scanLine (a bitmap of saveBitmapKind's kind).
void convertRow(const ImageBuffer& buffer, int r, bool eightBitTarget, uint8_t* scanLine);

}  // namespace zo::devhub
