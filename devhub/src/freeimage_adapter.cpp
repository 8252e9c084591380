// Run-time binding of FreeImage: library search, entry points, load and save with format detection.
#include "freeimage_adapter.h"

#include <atomic>

#include "devhub_exceptions.h"
#include "environment_setup.h"
#include "support/dynamic_library.h"
#include "support/exceptions.h"
#include "support/freeimage_binding.h"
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
  m_library = OpenFreeImageLibrary(candidateNames());
  if (!m_library) throw ELibraryNotFound(std::string("Dynamic Library ") + kLibraryName + " not found on the system");
  if (const char* missing = ResolveFreeImageFunctions(*m_library, *this)) {
    const std::string libraryName = m_library->name();
    release();
    throw devhub::EExportedSymbolNotFound(missing, libraryName);
  }
  g_errorWriter = writer;
  FreeImage_SetOutputMessage(&errorHandler);
  m_loaded = true;
}

void FreeImageAdapter::release() {
  if (m_loaded && FreeImage_SetOutputMessage) FreeImage_SetOutputMessage(nullptr);
  m_loaded = false;
  static_cast<FreeImageFunctions&>(*this) = FreeImageFunctions{};
  m_library.reset();
}

freeimage::FIBITMAP* FreeImageAdapter::load(const char* fileName) const {
  return LoadFreeImageFile(*this, fileName);
}

bool FreeImageAdapter::save(freeimage::FIBITMAP* bitmap, const char* fileName,
                            freeimage::FREE_IMAGE_FORMAT format) const {
  if (!m_loaded) return false;
  const TiffMessageScope quiet(*this);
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
