// Fuzz target: ZIP archives of any content, every entry read both ways.
#include "fuzz_target.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/zip_reader.h"

namespace {

// One scratch file per process, removed at exit. Its name lives in an array without a destructor:
// the exit handler runs after the destructors of statics constructed after it was registered.
const std::string& scratchPath() {
  static char name[] = "/tmp/zo_zip_fuzz_XXXXXX";
  static const std::string path = [] {
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    std::atexit([] { std::remove(name); });
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(scratchPath().c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (!written) return 0;
  zo::ZipArchive zip(scratchPath());
  for (const auto& name : zip.entryNames()) {
    zo::ZipEntryBuffer buffer;
    size_t bytesRead = 0;
    zip.readEntry(name, buffer, &bytesRead);
    if (bytesRead > buffer.size) std::abort();
    std::string text;
    zip.readEntryToString(name, text);
  }
  return 0;
}
