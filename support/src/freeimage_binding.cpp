// FreeImage bound at run time: opening the library, resolving the entry points, loading a file.
#include "support/freeimage_binding.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/debug_output.h"
#include "support/dynamic_library.h"
#include "support/exceptions.h"

namespace zo {

namespace {

// Marks the loaded object as never to be unloaded; the extra reference is dropped at once.
void KeepMapped(const DynamicLibrary& library) {
  const std::string path = library.path();
  if (path.empty()) return;
  if (void* pinned = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(pinned);
}

// Resolves symbols in turn and remembers the first one missing; later calls then do nothing.
class SymbolResolver {
 public:
  explicit SymbolResolver(const DynamicLibrary& library) : m_library(library) {}

  template <typename Pointer>
  void operator()(const char* symbol, Pointer& target) {
    if (m_missing) return;
    void* address = m_library.resolve(symbol);
    if (!address) {
      m_missing = symbol;
      return;
    }
    target = reinterpret_cast<Pointer>(address);
  }
  const char* missing() const { return m_missing; }

 private:
  const DynamicLibrary& m_library;
  const char* m_missing = nullptr;
};

void ResolveAll(SymbolResolver& resolve, FreeImageFunctions& f) {
  resolve("FreeImage_SetOutputMessage", f.FreeImage_SetOutputMessage);
  resolve("FreeImage_AllocateT", f.FreeImage_AllocateT);
  resolve("FreeImage_Unload", f.FreeImage_Unload);
  resolve("FreeImage_Load", f.FreeImage_Load);
  resolve("FreeImage_Save", f.FreeImage_Save);
  resolve("FreeImage_GetFormatFromFIF", f.FreeImage_GetFormatFromFIF);
  resolve("FreeImage_GetFIFFromFilename", f.FreeImage_GetFIFFromFilename);
  resolve("FreeImage_FIFSupportsReading", f.FreeImage_FIFSupportsReading);
  resolve("FreeImage_FIFSupportsWriting", f.FreeImage_FIFSupportsWriting);
  resolve("FreeImage_GetFileType", f.FreeImage_GetFileType);
  resolve("FreeImage_GetScanLine", f.FreeImage_GetScanLine);
  resolve("FreeImage_GetBPP", f.FreeImage_GetBPP);
  resolve("FreeImage_GetWidth", f.FreeImage_GetWidth);
  resolve("FreeImage_GetHeight", f.FreeImage_GetHeight);
  resolve("FreeImage_GetPalette", f.FreeImage_GetPalette);
}

void ResolveOptional(const DynamicLibrary& library, FreeImageFunctions& f) {
  f.TIFFSetErrorHandler = reinterpret_cast<freeimage::TIFFSetHandler_t>(library.resolve("TIFFSetErrorHandler"));
  f.TIFFSetWarningHandler = reinterpret_cast<freeimage::TIFFSetHandler_t>(library.resolve("TIFFSetWarningHandler"));
  if (!f.TIFFSetErrorHandler || !f.TIFFSetWarningHandler) f.TIFFSetErrorHandler = f.TIFFSetWarningHandler = nullptr;
}

void TiffToDebugOutput(const char* module, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  platform::OutputDebugText(std::string("libtiff: ") + (module ? module : "") + (module ? ": " : "") + text + "\n");
}

std::mutex g_tiffLock;  // guards the three below
int g_tiffScopes = 0;
freeimage::TIFFHandler g_tiffError = nullptr;
freeimage::TIFFHandler g_tiffWarning = nullptr;

}  // namespace

TiffMessageScope::TiffMessageScope(const FreeImageFunctions& functions) : m_functions(functions) {
  if (!functions.TIFFSetErrorHandler || !functions.TIFFSetWarningHandler) return;
  std::lock_guard<std::mutex> lock(g_tiffLock);
  if (g_tiffScopes++ == 0) {
    g_tiffError = functions.TIFFSetErrorHandler(&TiffToDebugOutput);
    g_tiffWarning = functions.TIFFSetWarningHandler(&TiffToDebugOutput);
  }
  m_active = true;
}

TiffMessageScope::~TiffMessageScope() {
  if (!m_active) return;
  std::lock_guard<std::mutex> lock(g_tiffLock);
  if (--g_tiffScopes == 0) {
    m_functions.TIFFSetErrorHandler(g_tiffError);
    m_functions.TIFFSetWarningHandler(g_tiffWarning);
  }
}

std::unique_ptr<DynamicLibrary> OpenFreeImageLibrary(const std::vector<std::string>& candidates) {
  for (const std::string& name : candidates) {
    auto library = std::make_unique<DynamicLibrary>(name, false);
    if (!library->isLoaded()) continue;
    KeepMapped(*library);
    return library;
  }
  return nullptr;
}

const char* ResolveFreeImageFunctions(const DynamicLibrary& library, FreeImageFunctions& functions) {
  FreeImageFunctions bound;
  SymbolResolver resolve(library);
  ResolveAll(resolve, bound);
  ResolveOptional(library, bound);
  if (!resolve.missing()) functions = bound;
  return resolve.missing();
}

void BindFreeImageFunctions(const DynamicLibrary& library, FreeImageFunctions& functions) {
  if (const char* missing = ResolveFreeImageFunctions(library, functions)) {
    throw EExportedSymbolNotFound(missing, library.name());
  }
}

freeimage::FIBITMAP* LoadFreeImageFile(const FreeImageFunctions& f, const char* fileName) {
  if (!f.FreeImage_GetFileType || !f.FreeImage_GetFIFFromFilename || !f.FreeImage_FIFSupportsReading ||
      !f.FreeImage_Load) {
    return nullptr;
  }
  const TiffMessageScope quiet(f);
  freeimage::FREE_IMAGE_FORMAT format = f.FreeImage_GetFileType(fileName, 0);
  if (format == freeimage::FIF_UNKNOWN) format = f.FreeImage_GetFIFFromFilename(fileName);
  if (format == freeimage::FIF_UNKNOWN || !f.FreeImage_FIFSupportsReading(format)) return nullptr;
  return f.FreeImage_Load(format, fileName, 0);
}

}  // namespace zo
