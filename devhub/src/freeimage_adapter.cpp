// Run-time binding of FreeImage: library search, entry points, load and save with format detection.
#include "freeimage_adapter.h"

#include <atomic>

#include "devhub_exceptions.h"
#include "environment_setup.h"
#include "keep_mapped.h"
#include "support/dynamic_library.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

constexpr const char kLibraryName[] = "libfreeimage.so.3";
constexpr const char kToolkitFolder[] = "Toolkits/FreeImage3160/bin/Release/FreeImage/";

std::atomic<bool> g_systemSearchEnabled{true};
std::atomic<LogMsgWriter*> g_errorWriter{nullptr};
std::unique_ptr<FreeImageAdapter> g_adapter;

// Called on the thread of the failing FreeImage call.
void errorHandler(freeimage::FREE_IMAGE_FORMAT format, const char* message) {
  LogMsgWriter* writer = g_errorWriter.load();
  if (!writer) return;
  const char* name = "UNKNOWN";
  if (format != freeimage::FIF_UNKNOWN && g_adapter && g_adapter->FreeImage_GetFormatFromFIF) {
    if (const char* known = g_adapter->FreeImage_GetFormatFromFIF(format)) name = known;
  }
  writer->writeError("%s: Format: '%s', Message: '%s'.\n", "zo::FreeImageAdapter::errorHandler", name,
                     message ? message : "");
}

template <typename Pointer>
void bindSymbol(const DynamicLibrary& library, const char* symbol, Pointer& target) {
  void* address = library.resolve(symbol);
  if (!address) throw devhub::EExportedSymbolNotFound(symbol, library.name());
  target = reinterpret_cast<Pointer>(address);
}

}  // namespace

FreeImageAdapter::FreeImageAdapter() = default;
FreeImageAdapter::~FreeImageAdapter() { release(); }

void FreeImageAdapter::setSystemSearchEnabled(bool enabled) { g_systemSearchEnabled = enabled; }

std::vector<std::string> FreeImageAdapter::candidateNames() {
  std::vector<std::string> names;
  for (const std::string& root : devhub::GetInstallationRoots()) names.push_back(root + kToolkitFolder + kLibraryName);
  if (g_systemSearchEnabled) names.emplace_back(kLibraryName);
  return names;
}

void FreeImageAdapter::init(LogMsgWriter* writer) {
  release();
  for (const std::string& name : candidateNames()) {
    auto library = std::make_unique<DynamicLibrary>(name, false);
    if (library->isLoaded()) {
      devhub::keepMapped(*library);
      m_library = std::move(library);
      break;
    }
  }
  if (!m_library) throw ELibraryNotFound(std::string("Dynamic Library ") + kLibraryName + " not found on the system");
  try {
    bind();
  } catch (...) {
    release();
    throw;
  }
  g_errorWriter = writer;
  FreeImage_SetOutputMessage(&errorHandler);
  m_loaded = true;
}

void FreeImageAdapter::bind() {
  const DynamicLibrary& library = *m_library;
  bindSymbol(library, "FreeImage_SetOutputMessage", FreeImage_SetOutputMessage);
  bindSymbol(library, "FreeImage_AllocateT", FreeImage_AllocateT);
  bindSymbol(library, "FreeImage_Unload", FreeImage_Unload);
  bindSymbol(library, "FreeImage_Load", FreeImage_Load);
  bindSymbol(library, "FreeImage_Save", FreeImage_Save);
  bindSymbol(library, "FreeImage_GetFormatFromFIF", FreeImage_GetFormatFromFIF);
  bindSymbol(library, "FreeImage_GetFIFFromFilename", FreeImage_GetFIFFromFilename);
  bindSymbol(library, "FreeImage_FIFSupportsReading", FreeImage_FIFSupportsReading);
  bindSymbol(library, "FreeImage_FIFSupportsWriting", FreeImage_FIFSupportsWriting);
  bindSymbol(library, "FreeImage_GetFileType", FreeImage_GetFileType);
  bindSymbol(library, "FreeImage_GetScanLine", FreeImage_GetScanLine);
  bindSymbol(library, "FreeImage_GetBPP", FreeImage_GetBPP);
  bindSymbol(library, "FreeImage_GetWidth", FreeImage_GetWidth);
  bindSymbol(library, "FreeImage_GetHeight", FreeImage_GetHeight);
  bindSymbol(library, "FreeImage_GetPalette", FreeImage_GetPalette);
}

void FreeImageAdapter::release() {
  if (m_loaded && FreeImage_SetOutputMessage) FreeImage_SetOutputMessage(nullptr);
  m_loaded = false;
  FreeImage_SetOutputMessage = nullptr;
  FreeImage_AllocateT = nullptr;
  FreeImage_Unload = nullptr;
  FreeImage_Load = nullptr;
  FreeImage_Save = nullptr;
  FreeImage_GetFormatFromFIF = nullptr;
  FreeImage_GetFIFFromFilename = nullptr;
  FreeImage_FIFSupportsReading = nullptr;
  FreeImage_FIFSupportsWriting = nullptr;
  FreeImage_GetFileType = nullptr;
  FreeImage_GetScanLine = nullptr;
  FreeImage_GetBPP = nullptr;
  FreeImage_GetWidth = nullptr;
  FreeImage_GetHeight = nullptr;
  FreeImage_GetPalette = nullptr;
  m_library.reset();
}

freeimage::FIBITMAP* FreeImageAdapter::load(const char* fileName) const {
  if (!FreeImage_GetFileType || !FreeImage_GetFIFFromFilename || !FreeImage_FIFSupportsReading || !FreeImage_Load) {
    return nullptr;
  }
  freeimage::FREE_IMAGE_FORMAT format = FreeImage_GetFileType(fileName, 0);
  if (format == freeimage::FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(fileName);
  if (format == freeimage::FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) return nullptr;
  return FreeImage_Load(format, fileName, 0);
}

bool FreeImageAdapter::save(freeimage::FIBITMAP* bitmap, const char* fileName,
                            freeimage::FREE_IMAGE_FORMAT format) const {
  if (!m_loaded) return false;
  if (format == freeimage::FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(fileName);
  if (format == freeimage::FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(format)) return false;
  return FreeImage_Save(format, bitmap, fileName, 0) != 0;
}

FreeImageAdapter& FreeImageAdapterInstance() {
  if (!g_adapter) g_adapter = std::make_unique<FreeImageAdapter>();
  return *g_adapter;
}

void ReleaseFreeImageAdapter() {
  g_errorWriter = nullptr;
  g_adapter.reset();
}

}  // namespace zo
