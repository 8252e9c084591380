// Run-time binding of FreeImage (libfreeimage.so.3), one per process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zo {

class DynamicLibrary;
class LogMsgWriter;

namespace freeimage {

struct FIBITMAP;
struct RGBQUAD;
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

}  // namespace freeimage

// The entry points are bound together; a failed init leaves the adapter unloaded. Init and
// release run under the image-file builder's creation lock; the bound functions are FreeImage's.
class FreeImageAdapter {
 public:
  FreeImageAdapter();
  ~FreeImageAdapter();
  FreeImageAdapter(const FreeImageAdapter&) = delete;
  FreeImageAdapter& operator=(const FreeImageAdapter&) = delete;

  // Loads and binds; throws zo::ELibraryNotFound (-2125) or EExportedSymbolNotFound (-2109).
  void init(LogMsgWriter* writer);
  bool isLoaded() const { return m_loaded; }
  // The file's format from its content, else from its name; null when unknown or unreadable.
  freeimage::FIBITMAP* load(const char* fileName) const;
  // Stores with default options; format FIF_UNKNOWN takes it from the file name.
  bool save(freeimage::FIBITMAP* bitmap, const char* fileName, freeimage::FREE_IMAGE_FORMAT format) const;

  // The names tried in order: the installation roots' toolkit folders, then the system search.
  static std::vector<std::string> candidateNames();
  // Tests: leave out the system search.
  static void setSystemSearchEnabled(bool enabled);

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

 private:
  void release();
  void bind();

  std::unique_ptr<DynamicLibrary> m_library;
  bool m_loaded = false;
};

// The process-wide adapter, created unloaded on first use. Not synchronised: callers hold the
// image-file builder's creation lock.
FreeImageAdapter& FreeImageAdapterInstance();
// Destroys the process-wide adapter, which releases FreeImage.
void ReleaseFreeImageAdapter();

}  // namespace zo
