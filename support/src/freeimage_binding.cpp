// FreeImage bound at run time: opening the library, resolving the entry points, loading a file.
#include "support/freeimage_binding.h"

#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/debug_output.h"
#include "support/dynamic_library.h"
#include "support/exceptions.h"
#include "support/regular_file.h"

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
  resolve("FreeImage_GetFileTypeFromHandle", f.FreeImage_GetFileTypeFromHandle);
  resolve("FreeImage_LoadFromHandle", f.FreeImage_LoadFromHandle);
  resolve("FreeImage_FIFSupportsNoPixels", f.FreeImage_FIFSupportsNoPixels);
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

// A file FreeImage reads through our handle, and whether it asked for bytes the file does not have.
// A stream decoder filling its buffer one byte element at a time gets less at the end of a whole file;
// only its next read, which finds nothing left, says the file ended early.
struct LoadStream {
  std::FILE* file = nullptr;
  bool endedEarly = false;
};

unsigned loadRead(void* buffer, unsigned size, unsigned count, void* handle) {
  auto& stream = *static_cast<LoadStream*>(handle);
  if (size == 0 || count == 0) return 0;
  const size_t wanted = size_t(size) * count;
  const size_t got = std::fread(buffer, 1, wanted, stream.file);
  if (got < wanted && (got == 0 || size > 1)) stream.endedEarly = true;
  return unsigned(got / size);
}

unsigned loadWrite(void*, unsigned, unsigned, void*) { return 0; }

int loadSeek(void* handle, long offset, int origin) {
  return std::fseek(static_cast<LoadStream*>(handle)->file, offset, origin);
}

long loadTell(void* handle) { return std::ftell(static_cast<LoadStream*>(handle)->file); }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

constexpr int kLoadNoPixels = 0x8000;  // FIF_LOAD_NOPIXELS: the header and metadata only

// Why the image the header announces is refused before its pixels are allocated; empty when it is not.
std::string OversizedImage(const FreeImageFunctions& f, freeimage::FREE_IMAGE_FORMAT format, freeimage::FreeImageIO& io,
                           LoadStream& stream) {
  if (!f.FreeImage_FIFSupportsNoPixels(format)) return {};
  freeimage::FIBITMAP* header = f.FreeImage_LoadFromHandle(format, &io, &stream, kLoadNoPixels);
  if (!header) return {};
  const uint64_t width = f.FreeImage_GetWidth(header), height = f.FreeImage_GetHeight(header);
  const uint64_t bits = f.FreeImage_GetBPP(header);
  f.FreeImage_Unload(header);
  if ((width * bits + 31) / 32 * 4 * height <= kMaxFreeImageBitmapBytes) return {};
  char text[160];
  std::snprintf(text, sizeof text, "its image of %llux%llu pixels at %llu bits per pixel is larger than 2 GiB",
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                static_cast<unsigned long long>(bits));
  return text;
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

freeimage::FIBITMAP* LoadFreeImageFile(const FreeImageFunctions& f, const char* fileName, std::string* problem) {
  if (problem) problem->clear();
  if (!f.FreeImage_GetFileTypeFromHandle || !f.FreeImage_LoadFromHandle || !f.FreeImage_FIFSupportsNoPixels ||
      !fileName) {
    return nullptr;
  }
  std::string kind;
  const std::unique_ptr<std::FILE, FileCloser> file(OpenRegularFileForReading(fileName, "rb", &kind));
  if (!file) {
    if (problem && !kind.empty()) *problem = "it is " + kind + ", not a regular file";
    return nullptr;
  }
  const TiffMessageScope quiet(f);
  LoadStream stream{file.get()};
  freeimage::FreeImageIO io{&loadRead, &loadWrite, &loadSeek, &loadTell};
  freeimage::FREE_IMAGE_FORMAT format = f.FreeImage_GetFileTypeFromHandle(&io, &stream, 0);
  if (format == freeimage::FIF_UNKNOWN) format = f.FreeImage_GetFIFFromFilename(fileName);
  if (format == freeimage::FIF_UNKNOWN || !f.FreeImage_FIFSupportsReading(format)) return nullptr;
  // The signature probes may read past the end of a short file; only the loads themselves count.
  std::rewind(file.get());
  stream.endedEarly = false;
  if (std::string oversized = OversizedImage(f, format, io, stream); !oversized.empty()) {
    if (problem) *problem = std::move(oversized);
    return nullptr;
  }
  freeimage::FIBITMAP* bitmap = nullptr;
  if (!stream.endedEarly) {
    std::rewind(file.get());
    bitmap = f.FreeImage_LoadFromHandle(format, &io, &stream, 0);
  }
  if (!stream.endedEarly) return bitmap;
  if (bitmap) f.FreeImage_Unload(bitmap);
  if (problem) *problem = "the file ends before the image data it announces (truncated or damaged)";
  return nullptr;
}

}  // namespace zo
