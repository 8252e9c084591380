// Run-time binding of FreeImage (libfreeimage.so.3), one per process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/freeimage_binding.h"

namespace zo {

class DynamicLibrary;
class LogMsgWriter;

// The entry points are bound together; a failed init leaves the adapter unloaded. Init and
// release run under the image-file builder's creation lock; the bound functions are FreeImage's.
class FreeImageAdapter : public FreeImageFunctions {
 public:
  FreeImageAdapter();
  ~FreeImageAdapter();
  FreeImageAdapter(const FreeImageAdapter&) = delete;
  FreeImageAdapter& operator=(const FreeImageAdapter&) = delete;

  // Loads and binds; throws zo::ELibraryNotFound (-2125) or EExportedSymbolNotFound (-2109).
  void init(LogMsgWriter* writer);
  bool isLoaded() const { return m_loaded; }
  // The file's format from its content, else from its name; null when unknown or unreadable, and for
  // what is not a regular file or ends before its image data (problem says which, LoadFreeImageFile).
  freeimage::FIBITMAP* load(const char* fileName, std::string* problem = nullptr) const;
  // Stores with default options; format FIF_UNKNOWN takes it from the file name. The file appears
  // under its name only once every byte was written; a failed save leaves what was there before.
  // systemError, when given, receives the errno of the write that failed (0: FreeImage refused).
  bool save(freeimage::FIBITMAP* bitmap, const char* fileName, freeimage::FREE_IMAGE_FORMAT format,
            int* systemError = nullptr) const;

  // The names tried in order: the installation roots' toolkit folders, then the system search.
  static std::vector<std::string> candidateNames();
  // Tests: leave out the system search.
  static void setSystemSearchEnabled(bool enabled);

 private:
  void release();

  // FreeImage_SaveToHandle: saving through our own I/O sees every failed write.
  using SaveToHandle_t = freeimage::BOOL (*)(freeimage::FREE_IMAGE_FORMAT format, freeimage::FIBITMAP* bitmap,
                                             freeimage::FreeImageIO* io, void* handle, int flags);

  std::unique_ptr<DynamicLibrary> m_library;
  SaveToHandle_t m_saveToHandle = nullptr;
  bool m_loaded = false;
};

// The process-wide adapter, created unloaded on first use. Not synchronised: callers hold the
// image-file builder's creation lock.
FreeImageAdapter& FreeImageAdapterInstance();
// Destroys the process-wide adapter, which releases FreeImage.
void ReleaseFreeImageAdapter();

}  // namespace zo
