// Fuzz target: firmware packages and their hash files. The first byte picks a hash file's text alone, or
// a whole package (a ZIP archive): its description read for a product, and every image checked against its
// ".sha1" and ".crc32b".
#include "fuzz_target.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware_package.h"
#include "support/zip_reader.h"

namespace {

// One scratch file per process, removed at exit (the name outlives the statics' destructors).
const std::string& scratchPath() {
  static char name[] = "/tmp/zo_firmware_hash_fuzz_XXXXXX.zou";
  static const std::string path = [] {
    const int fd = mkstemps(name, 4);
    if (fd >= 0) close(fd);
    std::atexit([] { std::remove(name); });
    return std::string(name);
  }();
  return path;
}

bool IsHashFile(const std::string& name) {
  for (const char* suffix : {".sha1", ".crc32b"}) {
    const std::string s(suffix);
    if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<uint8_t> bytes;
    if (zo::ParseHashText(text, bytes) && bytes.size() > text.size()) std::abort();
    (void)zo::FirmwareHashEntryBase(text);
    (void)zo::GetAlternativeProductText(text);
    return 0;
  }
  FILE* file = std::fopen(scratchPath().c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data + 1, 1, size - 1, file) == size - 1;
  std::fclose(file);
  if (!written) return 0;
  zo::ZipArchive archive(scratchPath());
  // The package as an update reads it: its description, the images suitable for a product.
  std::vector<zo::FirmwarePackageEntry> suitable;
  std::string highest, error;
  zo::PackageDescriptionFileParser::GetCompatibleFirmwareEntryFromZOU(scratchPath(), "HW-1234", zo::VersionInfo{1, 2, 0, 0},
                                                                      archive, "", suitable, highest, error);
  for (const std::string& name : archive.entryNames()) {
    if (IsHashFile(name)) continue;
    zo::ZipEntryBuffer buffer;
    size_t read = 0;
    if (!archive.readEntry(name, buffer, &read)) continue;
    const std::vector<uint8_t> image(buffer.data.get(), buffer.data.get() + read);
    const zo::PackageHashCheck check = zo::CheckImageAgainstPackageHashes(archive, name, image);
    if (check.ok && !check.error.empty()) std::abort();
  }
  return 0;
}
