// Run-time binding of FreeImage: library search, entry points, load and save with format detection.
#include "freeimage_adapter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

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

// Behind FreeImage's I/O table when saving: a FILE* of ours, and the first error it met.
struct SaveStream {
  std::FILE* file = nullptr;
  int error = 0;
};

void noteError(SaveStream& stream) {
  if (stream.error == 0) stream.error = errno != 0 ? errno : EIO;
}

unsigned readProc(void* buffer, unsigned size, unsigned count, void* handle) {
  auto& stream = *static_cast<SaveStream*>(handle);
  const size_t done = std::fread(buffer, size, count, stream.file);
  if (done < count && std::ferror(stream.file)) noteError(stream);
  return unsigned(done);
}

unsigned writeProc(void* buffer, unsigned size, unsigned count, void* handle) {
  auto& stream = *static_cast<SaveStream*>(handle);
  errno = 0;
  const size_t done = std::fwrite(buffer, size, count, stream.file);
  if (done < count) noteError(stream);
  return unsigned(done);
}

int seekProc(void* handle, long offset, int origin) {
  auto& stream = *static_cast<SaveStream*>(handle);
  errno = 0;
  const int result = std::fseek(stream.file, offset, origin);
  if (result != 0) noteError(stream);
  return result;
}

long tellProc(void* handle) { return std::ftell(static_cast<SaveStream*>(handle)->file); }

// A new file beside fileName that nobody else uses; -1 with errno when none can be made.
int createSibling(const std::string& fileName, std::string& sibling) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    sibling = fileName + ".part" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = open(sibling.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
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
  m_saveToHandle = reinterpret_cast<SaveToHandle_t>(m_library->resolve("FreeImage_SaveToHandle"));
  if (!m_saveToHandle) {
    const std::string libraryName = m_library->name();
    release();
    throw devhub::EExportedSymbolNotFound("FreeImage_SaveToHandle", libraryName);
  }
  g_errorWriter = writer;
  FreeImage_SetOutputMessage(&errorHandler);
  m_loaded = true;
}

void FreeImageAdapter::release() {
  if (m_loaded && FreeImage_SetOutputMessage) FreeImage_SetOutputMessage(nullptr);
  m_loaded = false;
  static_cast<FreeImageFunctions&>(*this) = FreeImageFunctions{};
  m_saveToHandle = nullptr;
  m_library.reset();
}

freeimage::FIBITMAP* FreeImageAdapter::load(const char* fileName, std::string* problem) const {
  return LoadFreeImageFile(*this, fileName, problem);
}

// The image goes to a file beside the target first and takes its name once the last byte was
// written and the file closed: FreeImage's own file output does not see a write that fails when
// its buffer is flushed, which left short files on a full disk.
bool FreeImageAdapter::save(freeimage::FIBITMAP* bitmap, const char* fileName, freeimage::FREE_IMAGE_FORMAT format,
                            int* systemError) const {
  int ignored = 0;
  int& error = systemError ? *systemError : ignored;
  error = 0;
  if (!m_loaded) return false;
  const TiffMessageScope quiet(*this);
  if (format == freeimage::FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(fileName);
  if (format == freeimage::FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(format)) return false;
  // An existing file the caller may not write stays as it is, as an open for writing would refuse it.
  if (access(fileName, F_OK) == 0 && access(fileName, W_OK) != 0) {
    error = errno;
    return false;
  }
  std::string sibling;
  const int fd = createSibling(fileName, sibling);
  if (fd < 0) {
    error = errno;
    return false;
  }
  SaveStream stream;
  stream.file = fdopen(fd, "w+b");
  if (!stream.file) {
    error = errno;
    close(fd);
    unlink(sibling.c_str());
    return false;
  }
  freeimage::FreeImageIO io{&readProc, &writeProc, &seekProc, &tellProc};
  const bool stored = m_saveToHandle(format, bitmap, &io, &stream, 0) != 0;
  errno = 0;
  if (std::fflush(stream.file) != 0) noteError(stream);
  errno = 0;
  if (std::fclose(stream.file) != 0) noteError(stream);
  if (stored && stream.error == 0 && std::rename(sibling.c_str(), fileName) != 0) noteError(stream);
  if (!stored || stream.error != 0) {
    unlink(sibling.c_str());
    error = stream.error;
    return false;
  }
  return true;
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
