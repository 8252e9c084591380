// FreeImage (libfreeimage.so.3) bound at run time: its types, the entry-point table and its resolution.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zo {

class DynamicLibrary;

namespace freeimage {

struct FIBITMAP;
struct RGBQUAD {
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
using FREE_IMAGE_FORMAT = int;
using FREE_IMAGE_TYPE = int;
using BOOL = int32_t;

inline constexpr FREE_IMAGE_FORMAT FIF_UNKNOWN = -1;
inline constexpr FREE_IMAGE_FORMAT FIF_BMP = 0;
inline constexpr FREE_IMAGE_FORMAT FIF_JPEG = 2;
inline constexpr FREE_IMAGE_FORMAT FIF_PNG = 13;
inline constexpr FREE_IMAGE_FORMAT FIF_TIFF = 18;
inline constexpr FREE_IMAGE_TYPE FIT_BITMAP = 1;
inline constexpr FREE_IMAGE_TYPE FIT_UINT16 = 2;
inline constexpr FREE_IMAGE_TYPE FIT_RGB16 = 9;

using OutputMessageFunction = void (*)(FREE_IMAGE_FORMAT format, const char* message);
using SetOutputMessage_t = void (*)(OutputMessageFunction function);
using AllocateT_t = FIBITMAP* (*)(FREE_IMAGE_TYPE type, int width, int height, int bpp, unsigned redMask,
                                  unsigned greenMask, unsigned blueMask);
using Unload_t = void (*)(FIBITMAP* bitmap);
using Load_t = FIBITMAP* (*)(FREE_IMAGE_FORMAT format, const char* fileName, int flags);
using Save_t = BOOL (*)(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, const char* fileName, int flags);
using GetFormatFromFIF_t = const char* (*)(FREE_IMAGE_FORMAT format);
using GetFIFFromFilename_t = FREE_IMAGE_FORMAT (*)(const char* fileName);
using FIFSupports_t = BOOL (*)(FREE_IMAGE_FORMAT format);
using GetFileType_t = FREE_IMAGE_FORMAT (*)(const char* fileName, int size);
using GetScanLine_t = unsigned char* (*)(FIBITMAP* bitmap, int scanLine);
using GetUnsigned_t = unsigned (*)(FIBITMAP* bitmap);
using GetPalette_t = RGBQUAD* (*)(FIBITMAP* bitmap);

// FreeImage's I/O table (FreeImageIO): loads and saves through handles of our own.
using ReadProc = unsigned (*)(void* buffer, unsigned size, unsigned count, void* handle);
using WriteProc = unsigned (*)(void* buffer, unsigned size, unsigned count, void* handle);
using SeekProc = int (*)(void* handle, long offset, int origin);
using TellProc = long (*)(void* handle);
struct FreeImageIO {
  ReadProc read;
  WriteProc write;
  SeekProc seek;
  TellProc tell;
};
using GetFileTypeFromHandle_t = FREE_IMAGE_FORMAT (*)(FreeImageIO* io, void* handle, int size);
using LoadFromHandle_t = FIBITMAP* (*)(FREE_IMAGE_FORMAT format, FreeImageIO* io, void* handle, int flags);
// libtiff's, which FreeImage's TIFF plug-in reports through.
using TIFFHandler = void (*)(const char* module, const char* format, va_list args);
using TIFFSetHandler_t = TIFFHandler (*)(TIFFHandler handler);

}  // namespace freeimage

// The entry points in use, each named after its symbol; all null until bound.
struct FreeImageFunctions {
  freeimage::SetOutputMessage_t FreeImage_SetOutputMessage = nullptr;
  freeimage::AllocateT_t FreeImage_AllocateT = nullptr;
  freeimage::Unload_t FreeImage_Unload = nullptr;
  freeimage::Load_t FreeImage_Load = nullptr;
  freeimage::Save_t FreeImage_Save = nullptr;
  freeimage::GetFormatFromFIF_t FreeImage_GetFormatFromFIF = nullptr;
  freeimage::GetFIFFromFilename_t FreeImage_GetFIFFromFilename = nullptr;
  freeimage::FIFSupports_t FreeImage_FIFSupportsReading = nullptr;
  freeimage::FIFSupports_t FreeImage_FIFSupportsWriting = nullptr;
  freeimage::GetFileType_t FreeImage_GetFileType = nullptr;
  freeimage::GetScanLine_t FreeImage_GetScanLine = nullptr;
  freeimage::GetUnsigned_t FreeImage_GetBPP = nullptr;
  freeimage::GetUnsigned_t FreeImage_GetWidth = nullptr;
  freeimage::GetUnsigned_t FreeImage_GetHeight = nullptr;
  freeimage::GetPalette_t FreeImage_GetPalette = nullptr;
  // Loading reads through a descriptor of ours, so that only a regular file is read, and looks at the
  // header alone first where the format allows.
  freeimage::GetFileTypeFromHandle_t FreeImage_GetFileTypeFromHandle = nullptr;
  freeimage::LoadFromHandle_t FreeImage_LoadFromHandle = nullptr;
  freeimage::FIFSupports_t FreeImage_FIFSupportsNoPixels = nullptr;
  // Optional: found when FreeImage uses a shared libtiff.
  freeimage::TIFFSetHandler_t TIFFSetErrorHandler = nullptr;
  freeimage::TIFFSetHandler_t TIFFSetWarningHandler = nullptr;
};

// Around a FreeImage load or save: libtiff's process-wide error and warning handlers, which print to the
// standard error (FreeImage's TIFF plug-in raises dozens of harmless "TIFFFieldWithTag: Internal error,
// unknown tag" errors for every TIFF file), send their text to the system debug output instead. The
// handlers found before the first scope are put back when the last one ends. Thread-safe.
class TiffMessageScope {
 public:
  explicit TiffMessageScope(const FreeImageFunctions& functions);
  ~TiffMessageScope();
  TiffMessageScope(const TiffMessageScope&) = delete;
  TiffMessageScope& operator=(const TiffMessageScope&) = delete;

 private:
  const FreeImageFunctions& m_functions;
  bool m_active = false;
};

// The first of candidates that loads, kept mapped for the rest of the process: FreeImage's
// load-time state does not survive being unmapped. Null when none loads.
std::unique_ptr<DynamicLibrary> OpenFreeImageLibrary(const std::vector<std::string>& candidates);

// Binds all entry points or none: returns the first symbol missing from library and leaves
// functions untouched, else fills functions and returns null.
const char* ResolveFreeImageFunctions(const DynamicLibrary& library, FreeImageFunctions& functions);

// As ResolveFreeImageFunctions; a missing symbol throws zo::EExportedSymbolNotFound (-2109)
// naming the symbol and the library.
void BindFreeImageFunctions(const DynamicLibrary& library, FreeImageFunctions& functions);

// The file's format from its content, else from its name; null when the table is unbound, the
// format is unknown or unreadable, or loading fails. Only a regular file is opened (a FIFO is never
// waited for); a file that ends before the data its format announces is refused (FreeImage would make
// up the missing pixels), and so is a header that claims an image larger than kMaxFreeImageBitmapBytes,
// before FreeImage allocates it. problem, when given, receives the reason for those refusals ("it is a
// FIFO, not a regular file", ...) and is cleared otherwise.
inline constexpr uint64_t kMaxFreeImageBitmapBytes = 0x7FFFFFFF;  // no image record of the kit holds more
freeimage::FIBITMAP* LoadFreeImageFile(const FreeImageFunctions& functions, const char* fileName,
                                       std::string* problem = nullptr);

}  // namespace zo
