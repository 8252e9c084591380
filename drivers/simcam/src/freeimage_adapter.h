// Run-time binding of FreeImage (libfreeimage.so.3) for the virtual device, one per process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zo {

class DynamicLibrary;
class LogMsgWriter;

namespace fi {
struct FIBITMAP;
struct RGBQUAD {
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
using FREE_IMAGE_FORMAT = int;
using BOOL = int32_t;
inline constexpr FREE_IMAGE_FORMAT FIF_UNKNOWN = -1;
using OutputMessageFunction = void (*)(FREE_IMAGE_FORMAT format, const char* message);
}  // namespace fi

// Bound once by the enumerator; readers only test available(). Not synchronised.
class FreeImageAdapter {
 public:
  FreeImageAdapter();
  virtual ~FreeImageAdapter();
  FreeImageAdapter(const FreeImageAdapter&) = delete;
  FreeImageAdapter& operator=(const FreeImageAdapter&) = delete;

  // Tries the names of CandidateNames in order; throws zo::ELibraryNotFound (-2125) or
  // zo::EExportedSymbolNotFound (-2109) and then stays unavailable.
  void bind(LogMsgWriter* writer);
  void bind(LogMsgWriter* writer, const std::vector<std::string>& candidates);
  void reset();
  bool available() const { return m_available; }
  // A bitmap, or null when unbound, of unknown format or unreadable.
  fi::FIBITMAP* loadImage(const std::string& path) const;
  static void errorHandler(fi::FREE_IMAGE_FORMAT format, const char* message);

  // The installation roots' toolkit folders, then the system search.
  static std::vector<std::string> CandidateNames();

  void (*pFreeImage_SetOutputMessage_)(fi::OutputMessageFunction) = nullptr;
  fi::FIBITMAP* (*pFreeImage_AllocateT_)(int, int, int, int, unsigned, unsigned, unsigned) = nullptr;
  void (*pFreeImage_Unload_)(fi::FIBITMAP*) = nullptr;
  fi::FIBITMAP* (*pFreeImage_Load_)(fi::FREE_IMAGE_FORMAT, const char*, int) = nullptr;
  fi::BOOL (*pFreeImage_Save_)(fi::FREE_IMAGE_FORMAT, fi::FIBITMAP*, const char*, int) = nullptr;
  const char* (*pFreeImage_GetFormatFromFIF_)(fi::FREE_IMAGE_FORMAT) = nullptr;
  fi::FREE_IMAGE_FORMAT (*pFreeImage_GetFIFFromFilename_)(const char*) = nullptr;
  fi::BOOL (*pFreeImage_FIFSupportsReading_)(fi::FREE_IMAGE_FORMAT) = nullptr;
  fi::BOOL (*pFreeImage_FIFSupportsWriting_)(fi::FREE_IMAGE_FORMAT) = nullptr;
  fi::FREE_IMAGE_FORMAT (*pFreeImage_GetFileType_)(const char*, int) = nullptr;
  uint8_t* (*pFreeImage_GetScanLine_)(fi::FIBITMAP*, int) = nullptr;
  unsigned (*pFreeImage_GetBPP_)(fi::FIBITMAP*) = nullptr;
  unsigned (*pFreeImage_GetWidth_)(fi::FIBITMAP*) = nullptr;
  unsigned (*pFreeImage_GetHeight_)(fi::FIBITMAP*) = nullptr;
  fi::RGBQUAD* (*pFreeImage_GetPalette_)(fi::FIBITMAP*) = nullptr;

 private:
  void resolveAll();

  LogMsgWriter* m_writer = nullptr;
  std::unique_ptr<DynamicLibrary> m_library;
  bool m_available = false;
};

// The process-wide adapter, created unbound on first use.
FreeImageAdapter& FreeImageAdapterInstance();
void ReleaseFreeImageAdapterInstance();

// ZOORVANT_DUZUDAV_SOURCE_DIR and ZOORVANT_DUZUDAV_DIR when set, each ending in a separator.
int GetLibrarySearchDirectories(std::vector<std::string>& directories);

}  // namespace zo
