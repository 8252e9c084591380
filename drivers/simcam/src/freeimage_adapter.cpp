// Run-time binding of FreeImage (libfreeimage.so.3) for the virtual device, one per process.
#include "freeimage_adapter.h"

#include <cstdlib>

#include "support/dynamic_library.h"
#include "support/exceptions.h"
#include "support/freeimage_binding.h"
#include "support/log_writer.h"

namespace zo {

namespace {

// Loads FreeImage at run time, keeps its entry points in one function table and forwards its error
// messages to a log writer. The search directories come from two environment variables;
// CandidateNames turns them into library paths, and bind opens one of these, fills the table and
// installs errorHandler. errorHandler is a plain callback without an object, so it finds the
// writer through the shared g_instance. That instance is created on first use without a lock and
// lives until it is released explicitly.
constexpr const char kLibraryName[] = "libfreeimage.so.3";
constexpr const char kToolkitFolder[] = "Toolkits/FreeImage3160/bin/Release/FreeImage/";

// Not a static object: an enumerator destroyed at process exit (an application that never closed
// devhub) releases it after the static objects of this library are gone.
FreeImageAdapter* g_instance = nullptr;

}  // namespace

FreeImageAdapter::FreeImageAdapter() = default;

FreeImageAdapter::~FreeImageAdapter() {
  // Takes the handler back while the library is still loaded. The pointers are cleared next and
  // the library is released last, so none of them outlives the code it refers to.
  if (m_available && pFreeImage_SetOutputMessage_) pFreeImage_SetOutputMessage_(nullptr);
  reset();
  m_library.reset();
}

// Assigns the table in place, so the public references in the header read null afterwards. The
// library and the writer stay as they are.
void FreeImageAdapter::reset() {
  m_available = false;
  m_functions = FreeImageFunctions{};
}

std::vector<std::string> FreeImageAdapter::CandidateNames() {
  std::vector<std::string> directories;
  GetLibrarySearchDirectories(directories);
  std::vector<std::string> names;
  for (const std::string& directory : directories) names.push_back(directory + kToolkitFolder + kLibraryName);
  // The bare name comes last and leaves the search to the system's loader.
  names.emplace_back(kLibraryName);
  return names;
}

void FreeImageAdapter::bind(LogMsgWriter* writer) { bind(writer, CandidateNames()); }

void FreeImageAdapter::bind(LogMsgWriter* writer, const std::vector<std::string>& candidates) {
  m_writer = writer;
  reset();
  m_library.reset();
  m_library = OpenFreeImageLibrary(candidates);
  if (!m_library) throw ELibraryNotFound("Dynamic Library FreeImage not found on the system");
  BindFreeImageFunctions(*m_library, m_functions);
  pFreeImage_SetOutputMessage_(&FreeImageAdapter::errorHandler);
  // Set only after opening and binding succeeded; an exception from either leaves the adapter
  // unavailable.
  m_available = true;
}

fi::FIBITMAP* FreeImageAdapter::loadImage(const std::string& path, std::string* problem) const {
  return LoadFreeImageFile(m_functions, path.c_str(), problem);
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
  if (!g_instance) g_instance = new FreeImageAdapter();
  return *g_instance;
}

void ReleaseFreeImageAdapterInstance() {
  delete g_instance;
  g_instance = nullptr;
}

int GetLibrarySearchDirectories(std::vector<std::string>& directories) {
  directories.clear();
  for (const char* variable : {"ZOORVANT_DUZUDAV_SOURCE_DIR", "ZOORVANT_DUZUDAV_DIR"}) {
    const char* value = std::getenv(variable);
    // An empty variable counts as unset; otherwise it would add "/" as a directory.
    if (!value || !*value) continue;
    std::string directory(value);
    if (directory.back() != '/' && directory.back() != '\\') directory += '/';
    directories.push_back(directory);
  }
  return int(directories.size());
}

}  // namespace zo
