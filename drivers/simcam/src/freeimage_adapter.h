// Run-time binding of FreeImage (libfreeimage.so.3) for the virtual device, one per process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/freeimage_binding.h"

namespace zo {

class DynamicLibrary;
class LogMsgWriter;

// The virtual device's short name for the FreeImage types.
namespace fi = freeimage;

// Bound once by the enumerator; readers only test available(). Not synchronised.
class FreeImageAdapter {
  // Declared first: the entry-point references below refer into it.
  FreeImageFunctions m_functions;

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
  // A bitmap, or null when unbound, of unknown format or unreadable; also null for what is not a regular
  // file or ends before its image data, with problem saying which (LoadFreeImageFile).
  fi::FIBITMAP* loadImage(const std::string& path, std::string* problem = nullptr) const;
  static void errorHandler(fi::FREE_IMAGE_FORMAT format, const char* message);

  // The installation roots' toolkit folders, then the system search.
  static std::vector<std::string> CandidateNames();

  // The bound entry points; null while unbound.
  fi::SetOutputMessage_t& pFreeImage_SetOutputMessage_ = m_functions.FreeImage_SetOutputMessage;
  fi::AllocateT_t& pFreeImage_AllocateT_ = m_functions.FreeImage_AllocateT;
  fi::Unload_t& pFreeImage_Unload_ = m_functions.FreeImage_Unload;
  fi::Load_t& pFreeImage_Load_ = m_functions.FreeImage_Load;
  fi::Save_t& pFreeImage_Save_ = m_functions.FreeImage_Save;
  fi::GetFormatFromFIF_t& pFreeImage_GetFormatFromFIF_ = m_functions.FreeImage_GetFormatFromFIF;
  fi::GetFIFFromFilename_t& pFreeImage_GetFIFFromFilename_ = m_functions.FreeImage_GetFIFFromFilename;
  fi::FIFSupports_t& pFreeImage_FIFSupportsReading_ = m_functions.FreeImage_FIFSupportsReading;
  fi::FIFSupports_t& pFreeImage_FIFSupportsWriting_ = m_functions.FreeImage_FIFSupportsWriting;
  fi::GetFileType_t& pFreeImage_GetFileType_ = m_functions.FreeImage_GetFileType;
  fi::GetScanLine_t& pFreeImage_GetScanLine_ = m_functions.FreeImage_GetScanLine;
  fi::GetUnsigned_t& pFreeImage_GetBPP_ = m_functions.FreeImage_GetBPP;
  fi::GetUnsigned_t& pFreeImage_GetWidth_ = m_functions.FreeImage_GetWidth;
  fi::GetUnsigned_t& pFreeImage_GetHeight_ = m_functions.FreeImage_GetHeight;
  fi::GetPalette_t& pFreeImage_GetPalette_ = m_functions.FreeImage_GetPalette;

 private:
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
