// Run-time binding of FreeImage (libfreeimage.so.3) for the virtual device, one per process.
#include "freeimage_adapter.h"

#include <dlfcn.h>

#include <cstdlib>

#include "support/dynamic_library.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

constexpr const char kLibraryName[] = "libfreeimage.so.3";
constexpr const char kToolkitFolder[] = "Toolkits/FreeImage3160/bin/Release/FreeImage/";

std::unique_ptr<FreeImageAdapter> g_instance;

// FreeImage keeps process-wide state from its load-time initialisation that does not survive
// being unmapped: once loaded it stays mapped, and releasing the library only ends our use.
void KeepMapped(const DynamicLibrary& library) {
  const std::string file = library.path();
  if (!file.empty()) dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

template <typename Pointer>
void Resolve(const DynamicLibrary& library, const char* symbol, Pointer& target) {
  void* address = library.resolve(symbol);
  if (!address) throw EExportedSymbolNotFound(symbol, library.name());
  target = reinterpret_cast<Pointer>(address);
}

}  // namespace

FreeImageAdapter::FreeImageAdapter() = default;

FreeImageAdapter::~FreeImageAdapter() {
  if (m_available && pFreeImage_SetOutputMessage_) pFreeImage_SetOutputMessage_(nullptr);
  reset();
  m_library.reset();
}

void FreeImageAdapter::reset() {
  m_available = false;
  pFreeImage_SetOutputMessage_ = nullptr;
  pFreeImage_AllocateT_ = nullptr;
  pFreeImage_Unload_ = nullptr;
  pFreeImage_Load_ = nullptr;
  pFreeImage_Save_ = nullptr;
  pFreeImage_GetFormatFromFIF_ = nullptr;
  pFreeImage_GetFIFFromFilename_ = nullptr;
  pFreeImage_FIFSupportsReading_ = nullptr;
  pFreeImage_FIFSupportsWriting_ = nullptr;
  pFreeImage_GetFileType_ = nullptr;
  pFreeImage_GetScanLine_ = nullptr;
  pFreeImage_GetBPP_ = nullptr;
  pFreeImage_GetWidth_ = nullptr;
  pFreeImage_GetHeight_ = nullptr;
  pFreeImage_GetPalette_ = nullptr;
}

std::vector<std::string> FreeImageAdapter::CandidateNames() {
  std::vector<std::string> directories;
  GetLibrarySearchDirectories(directories);
  std::vector<std::string> names;
  for (const std::string& directory : directories) names.push_back(directory + kToolkitFolder + kLibraryName);
  names.emplace_back(kLibraryName);
  return names;
}

void FreeImageAdapter::bind(LogMsgWriter* writer) { bind(writer, CandidateNames()); }

void FreeImageAdapter::bind(LogMsgWriter* writer, const std::vector<std::string>& candidates) {
  m_writer = writer;
  reset();
  m_library.reset();
  for (const std::string& name : candidates) {
    auto library = std::make_unique<DynamicLibrary>(name, false);
    if (library->isLoaded()) {
      KeepMapped(*library);
      m_library = std::move(library);
      break;
    }
  }
  if (!m_library) throw ELibraryNotFound("Dynamic Library FreeImage not found on the system");
  resolveAll();
  pFreeImage_SetOutputMessage_(&FreeImageAdapter::errorHandler);
  m_available = true;
}

void FreeImageAdapter::resolveAll() {
  const DynamicLibrary& library = *m_library;
  Resolve(library, "FreeImage_SetOutputMessage", pFreeImage_SetOutputMessage_);
  Resolve(library, "FreeImage_AllocateT", pFreeImage_AllocateT_);
  Resolve(library, "FreeImage_Unload", pFreeImage_Unload_);
  Resolve(library, "FreeImage_Load", pFreeImage_Load_);
  Resolve(library, "FreeImage_Save", pFreeImage_Save_);
  Resolve(library, "FreeImage_GetFormatFromFIF", pFreeImage_GetFormatFromFIF_);
  Resolve(library, "FreeImage_GetFIFFromFilename", pFreeImage_GetFIFFromFilename_);
  Resolve(library, "FreeImage_FIFSupportsReading", pFreeImage_FIFSupportsReading_);
  Resolve(library, "FreeImage_FIFSupportsWriting", pFreeImage_FIFSupportsWriting_);
  Resolve(library, "FreeImage_GetFileType", pFreeImage_GetFileType_);
  Resolve(library, "FreeImage_GetScanLine", pFreeImage_GetScanLine_);
  Resolve(library, "FreeImage_GetBPP", pFreeImage_GetBPP_);
  Resolve(library, "FreeImage_GetWidth", pFreeImage_GetWidth_);
  Resolve(library, "FreeImage_GetHeight", pFreeImage_GetHeight_);
  Resolve(library, "FreeImage_GetPalette", pFreeImage_GetPalette_);
}

fi::FIBITMAP* FreeImageAdapter::loadImage(const std::string& path) const {
  if (!pFreeImage_GetFileType_ || !pFreeImage_GetFIFFromFilename_ || !pFreeImage_FIFSupportsReading_ ||
      !pFreeImage_Load_) {
    return nullptr;
  }
  fi::FREE_IMAGE_FORMAT format = pFreeImage_GetFileType_(path.c_str(), 0);
  if (format == fi::FIF_UNKNOWN) format = pFreeImage_GetFIFFromFilename_(path.c_str());
  if (format == fi::FIF_UNKNOWN || !pFreeImage_FIFSupportsReading_(format)) return nullptr;
  return pFreeImage_Load_(format, path.c_str(), 0);
}

// Called on the thread of the failing FreeImage call.
void FreeImageAdapter::errorHandler(fi::FREE_IMAGE_FORMAT format, const char* message) {
  FreeImageAdapter& adapter = FreeImageAdapterInstance();
  if (!adapter.m_writer) return;
  const char* name = "UNKNOWN";
  if (format != fi::FIF_UNKNOWN) {
    name = "UNBOUND FUNCTION POINTER 'pFreeImage_GetFormatFromFIF_'";
    if (adapter.pFreeImage_GetFormatFromFIF_) {
      const char* known = adapter.pFreeImage_GetFormatFromFIF_(format);
      name = known ? known : "";
    }
  }
  adapter.m_writer->writeError("%s: Format: '%s', Message: '%s'.\n", "zo::FreeImageAdapter::errorHandler", name,
                               message ? message : "");
}

FreeImageAdapter& FreeImageAdapterInstance() {
  if (!g_instance) g_instance = std::make_unique<FreeImageAdapter>();
  return *g_instance;
}

void ReleaseFreeImageAdapterInstance() { g_instance.reset(); }

int GetLibrarySearchDirectories(std::vector<std::string>& directories) {
  directories.clear();
  for (const char* variable : {"ZOORVANT_DUZUDAV_SOURCE_DIR", "ZOORVANT_DUZUDAV_DIR"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string directory(value);
    if (directory.back() != '/' && directory.back() != '\\') directory += '/';
    directories.push_back(directory);
  }
  return int(directories.size());
}

}  // namespace zo
