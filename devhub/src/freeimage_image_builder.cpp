// Conversions between image buffers and FreeImage bitmaps, and the process-wide builder.
#include "freeimage_image_builder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "devhub/dmr_errors.h"
#include "devhub_exceptions.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "freeimage_adapter.h"
#include "image_record_check.h"
#include "image_save_conversions.h"
#include "pixel_format_names.h"

namespace zo {

namespace {

using freeimage::FIBITMAP;

// Turns image files into image buffers and back, with FreeImage bitmaps as the step in between.
// Loading picks a pixel format from the bitmap's depth and palette, allocates the buffer and
// copies row by row; saving checks the record, allocates a bitmap of matching kind, has each row
// converted and hands it to the adapter. FreeImage counts scan lines from the bottom, so both
// directions mirror the row index. The mutex covers creating and destroying the builder but not
// the conversions, so these must have returned before the builder is destroyed.
std::mutex g_builderMutex;  // guards g_builder, and with it the process-wide FreeImage adapter
std::unique_ptr<FreeImageImageBuilder> g_builder;

// The builder's constructor calls this under g_builderMutex before a conversion can run, so the
// unsynchronised first-use creation has already happened when conversions call it without the
// lock.
FreeImageAdapter& adapter() { return FreeImageAdapterInstance(); }

// Unloads the bitmap on every way out.
struct BitmapHolder {
  // Takes ownership of the bitmap; null is allowed and is how callers detect a failed load or
  // allocation.
  explicit BitmapHolder(FIBITMAP* b) : bitmap(b) {}
  ~BitmapHolder() {
    if (bitmap) adapter().FreeImage_Unload(bitmap);
  }
  // A copy would unload the same bitmap a second time.
  BitmapHolder(const BitmapHolder&) = delete;
  BitmapHolder& operator=(const BitmapHolder&) = delete;
  FIBITMAP* bitmap;
};

// Returns the code it records, so a failure path can set the last error and leave in one
// statement.
int fail(int code, const std::string& text) {
  devhub::SetLastError(code, text);
  return code;
}

int notLoaded() { return fail(DMR_LIBRARY_NOT_FOUND, "FreeImage-lib could not be loaded"); }

int pixelFormatForDepth(unsigned bitsPerPixel) {
  switch (bitsPerPixel) {
    case 8: return ibpfMono8;
    case 16: return ibpfMono16;
    case 24: return ibpfRGB888Packed;
    case 32: return ibpfRGBx888Packed;
    case 48: return ibpfRGB161616Packed;
    // Depths without a matching buffer format, such as 1 or 4 bits, give -1, which the loader
    // reports as unsupported.
    default: return -1;
  }
}

// The colours an 8-bit bitmap's indices stand for: its palette, or none for a plain grey ramp.
struct IndexColours {
  const freeimage::RGBQUAD* palette = nullptr;
  bool grey = true;  // every entry has red = green = blue
};

IndexColours indexColoursOf(FIBITMAP* bitmap) {
  IndexColours colours;
  const freeimage::RGBQUAD* palette = adapter().FreeImage_GetPalette(bitmap);
  // Without a palette the indices are the grey values themselves, so the defaults (grey, no
  // palette) select a plain copy.
  if (!palette) return colours;
  bool ramp = true;
  for (int i = 0; i < 256; ++i) {
    const freeimage::RGBQUAD& entry = palette[i];
    // An inverted grey palette, where entry 0 is 255, 255, 255, keeps grey true but is no ramp:
    // the image becomes Mono8 with its values looked up in the palette. One coloured entry is
    // enough to make the whole image RGB888Packed.
    if (entry.rgbRed != entry.rgbGreen || entry.rgbRed != entry.rgbBlue) colours.grey = false;
    if (entry.rgbRed != i || entry.rgbGreen != i || entry.rgbBlue != i) ramp = false;
  }
  if (!ramp) colours.palette = palette;
  return colours;
}

// Indices become their palette's grey values (Mono8) or blue, green, red bytes (RGB888Packed).
void copyIndexedScanLine(const ImageBuffer& buffer, const freeimage::RGBQUAD* palette, const uint8_t* scanLine,
                         uint8_t* row) {
  // A palette with entry 7 = red 10, green 20, blue 30 turns index 7 into the bytes 30, 20, 10.
  // For Mono8 any of the three components would do, because that format is chosen only when they
  // are equal.
  for (int x = 0; x < buffer.iWidth; ++x) {
    const freeimage::RGBQUAD& colour = palette[scanLine[x]];
    if (buffer.pixelFormat == ibpfMono8) {
      row[x] = colour.rgbRed;
      continue;
    }
    row[3 * x] = colour.rgbBlue;
    row[3 * x + 1] = colour.rgbGreen;
    row[3 * x + 2] = colour.rgbRed;
  }
}

void copyScanLine(const ImageBuffer& buffer, const uint8_t* scanLine, uint8_t* row) {
  if (buffer.pixelFormat != ibpfRGB161616Packed) {
    // Copies the pixels alone, not the line padding, since the scan line and the buffer row may be
    // padded differently.
    std::memcpy(row, scanLine, static_cast<size_t>(buffer.iWidth) * static_cast<size_t>(buffer.iBytesPerPixel));
    return;
  }
  // Red, green, blue words of the file become words 2, 1, 0 of the buffer pixel.
  for (int x = 0; x < buffer.iWidth; ++x) {
    for (int k = 0; k < 3; ++k) std::memcpy(row + 6 * x + 2 * (2 - k), scanLine + 6 * x + 2 * k, 2);
  }
}

// The FreeImage format for a selector, and whether the target is BMP or JPEG (selector 1 or 2).
freeimage::FREE_IMAGE_FORMAT resolveFormat(int& selector, const char* fileName) {
  // Fixed selectors ignore the file name's extension.
  switch (selector) {
    case 1: return freeimage::FIF_BMP;
    case 2: return freeimage::FIF_JPEG;
    case 13: return freeimage::FIF_PNG;
    case 18: return freeimage::FIF_TIFF;
    default: break;
  }
  const freeimage::FREE_IMAGE_FORMAT format = adapter().FreeImage_GetFIFFromFilename(fileName);
  // Writing the selector back tells the caller whether the target takes 8 bits per component: -1
  // with a name ending in .jpg becomes 2. Other unlisted selectors keep their value, although the
  // format still comes from the name.
  if (selector == -1) {
    if (format == freeimage::FIF_BMP) selector = 1;
    if (format == freeimage::FIF_JPEG) selector = 2;
    if (format == freeimage::FIF_PNG) selector = 13;
    if (format == freeimage::FIF_TIFF) selector = 18;
  }
  return format;
}

int refusePixelFormat(const ImageBuffer& buffer) {
  char text[256];
  std::snprintf(text, sizeof text, "Unsupported pixel format value(%s(%d))",
                devhub::pixelFormatName(buffer.pixelFormat), buffer.pixelFormat);
  devhub::Log().writeError("%s(%d): %s.\n", "zo::FreeImageImageBuilder::saveImageBuffer", __LINE__, text);
  return fail(DEV_INPUT_PARAM_INVALID, text);
}

}  // namespace

// An exception from init leaves no builder behind, so g_builder stays empty and the next call
// starts afresh.
FreeImageImageBuilder::FreeImageImageBuilder() { adapter().init(&devhub::Log()); }

int FreeImageImageBuilder::loadImageBuffer(ImageBuffer** ppBuffer, const char* fileName) const {
  if (!adapter().isLoaded()) return notLoaded();
  std::string problem;
  BitmapHolder holder(adapter().load(fileName, &problem));
  if (!holder.bitmap) {
    const std::string text = "File '" + std::string(fileName) + "' could not be loaded";
    return fail(DMR_FILE_ACCESS_ERROR, problem.empty() ? text : text + ": " + problem);
  }
  const unsigned depth = adapter().FreeImage_GetBPP(holder.bitmap);
  // The palette is examined for 8-bit bitmaps only; for other depths the defaults let the depth
  // alone decide the format.
  const IndexColours colours = depth == 8 ? indexColoursOf(holder.bitmap) : IndexColours{};
  const int format = colours.grey ? pixelFormatForDepth(depth) : ibpfRGB888Packed;
  if (format < 0) {
    char text[4200];
    // The output is cut at the array's size if the file name is very long.
    std::snprintf(text, sizeof text, "Unsupported bit depth(%u) detected in file '%s'", depth, fileName);
    devhub::Log().writeError("%s(%d): %s.\n", "zo::FreeImageImageBuilder::loadImageBuffer", __LINE__, text);
    return fail(DEV_UNSUPPORTED_PARAMETER, text);
  }
  const auto width = static_cast<int>(adapter().FreeImage_GetWidth(holder.bitmap));
  const auto height = static_cast<int>(adapter().FreeImage_GetHeight(holder.bitmap));
  // The new record stays in this local until the rows are copied, so the failure returns leave
  // *ppBuffer as it was.
  ImageBuffer* buffer = nullptr;
  // The allocation's own code is passed on unchanged, and the holder still unloads the bitmap.
  if (const int code = DMR_AllocImageBuffer(&buffer, static_cast<TImageBufferPixelFormat>(format), width, height)) {
    return code;
  }
  const int64_t pitch = buffer->pChannels[0].iLinePitch;
  for (int r = 0; r < height; ++r) {
    const uint8_t* scanLine = adapter().FreeImage_GetScanLine(holder.bitmap, height - 1 - r);
    uint8_t* row = static_cast<uint8_t*>(buffer->vpData) + r * pitch;
    if (colours.palette) {
      copyIndexedScanLine(*buffer, colours.palette, scanLine, row);
    } else {
      copyScanLine(*buffer, scanLine, row);
    }
  }
  *ppBuffer = buffer;
  return DMR_NO_ERROR;
}

int FreeImageImageBuilder::saveImageBuffer(const ImageBuffer* pBuffer, const char* fileName, int format) const {
  if (!adapter().isLoaded()) return notLoaded();
  const ImageBuffer& buffer = *pBuffer;
  int selector = format;
  // May change selector, so it has to run before eightBitTarget is derived from it.
  const freeimage::FREE_IMAGE_FORMAT fiFormat = resolveFormat(selector, fileName);
  const bool eightBitTarget = selector == 1 || selector == 2;
  // Has to precede the layout check, which lets formats of unknown layout pass.
  if (!devhub::isSavablePixelFormat(buffer.pixelFormat)) return refusePixelFormat(buffer);
  // convertRow does no bounds checks; this check is what keeps its reads inside the pixel data.
  if (const int code = devhub::CheckImageRecordLayout(buffer, "stored")) return code;
  // The bitmap kind and the row conversion must get the same eightBitTarget, otherwise the rows
  // written would not match the scan line's width.
  const devhub::SaveBitmapKind kind = devhub::saveBitmapKind(buffer.pixelFormat, eightBitTarget);
  BitmapHolder holder(
      adapter().FreeImage_AllocateT(kind.imageType, buffer.iWidth, buffer.iHeight, kind.bitsPerPixel, 0, 0, 0));
  if (!holder.bitmap) {
    return fail(DMR_INTERNAL_ERROR, "Failed to allocate internal image structure for storing image to file '" +
                                        std::string(fileName) + "'");
  }
  for (int r = 0; r < buffer.iHeight; ++r) {
    devhub::convertRow(buffer, r, eightBitTarget, adapter().FreeImage_GetScanLine(holder.bitmap, buffer.iHeight - 1 - r));
  }
  int systemError = 0;
  if (!adapter().save(holder.bitmap, fileName, fiFormat, &systemError)) {
    char text[4400];
    std::snprintf(text, sizeof text, "Failed to store image with format '%s'(%dx%d)to file '%s'",
                  devhub::pixelFormatName(buffer.pixelFormat), buffer.iWidth, buffer.iHeight, fileName);
    std::string message = text;
    // The system's reason, so that a full disk or a folder without write access is named as such.
    if (systemError != 0) {
      // strerrorname_np returns null for a number it does not know, hence the fallback. A full
      // disk ends the message with "No space left on device (ENOSPC)".
      const char* name = strerrorname_np(systemError);
      message += std::string(": ") + std::strerror(systemError) + " (" + (name ? name : "errno") + ")";
    }
    return fail(DMR_INTERNAL_ERROR, message);
  }
  return DMR_NO_ERROR;
}

FreeImageImageBuilder& ensureFreeImageImageBuilder() {
  std::lock_guard<std::mutex> lock(g_builderMutex);
  if (g_builder) return *g_builder;
  // nothrow covers the memory for the object only; exceptions from the constructor still pass
  // through to the caller.
  FreeImageImageBuilder* builder = new (std::nothrow) FreeImageImageBuilder;
  if (!builder) throw EDeviceManager("Internal error! Cannot allocate FreeImage adapter", DEV_INTERNAL_ERROR);
  g_builder.reset(builder);
  return *g_builder;
}

void destroyFreeImageImageBuilder() {
  std::lock_guard<std::mutex> lock(g_builderMutex);
  g_builder.reset();
  // Runs under the same lock, so no other thread can create a new builder between the two steps.
  ReleaseFreeImageAdapter();
}

}  // namespace zo
