// Fuzz target: the readers of outside input in producerlink. The first byte picks one:
// 0 the producer configuration file (imported and repaired as at start-up), 1 a firmware package
// description with the choice of an image, 2 a product key pattern and a product text ("pattern\ntext").
#include "fuzz_target.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bounded_regex.h"
#include "firmware_package.h"
#include "objmodel/objmodel.h"
#include "support/exceptions.h"
#include "torvik_enumerator.h"

namespace {

// Makes the scratch directory once per process and hands out the same file path on later calls.
// mkdtemp replaces the six X characters in place, so the pattern is copied into a writable,
// zero-terminated buffer first.
const std::string& ConfigurationPath() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zo_producerlink_fuzz.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) __builtin_trap();
    static const std::string directory(buffer.data());
    // The directory string is constructed before this handler is registered, so the handler runs
    // before that string is destroyed. rmdir takes only an empty directory, hence the file goes
    // first.
    std::atexit([] {
      std::remove((directory + "/GenTLProducerConfigurationData.xml").c_str());
      ::rmdir(directory.c_str());
    });
    return directory + "/GenTLProducerConfigurationData.xml";
  }();
  return path;
}

void Configuration(const std::string& text) {
  FILE* file = std::fopen(ConfigurationPath().c_str(), "wb");
  if (!file) return;
  std::fwrite(text.data(), 1, text.size(), file);
  // The import is given only the path, so the buffered bytes have to reach the file before it is
  // called.
  std::fclose(file);
  HLIST parent = -1;
  if (zoPropListCreate(&parent, "ProducersConfiguration", 0, cfReadAccess | cfWriteAccess, 0) != 0) return;
  try {
    zo::ImportProducerConfiguration(parent, ConfigurationPath());
  } catch (const zo::Ezo&) {
  }
  zoPropListDelete(parent, 1);
}

void Package(const std::string& text) {
  zo::PackageDescriptionFileParser parser;
  parser.ParseDescription(text);
  std::vector<zo::FirmwarePackageEntry> entries = parser.entries();
  zo::SortFirmwareEntries(entries);
  zo::SelectCompatibleEntries(entries, "DQ-J100", "XYZ", zo::ParseVersionInfo("1.0"));
}

// Further newlines stay in the text: "a.c\nabc\n" gives the pattern a.c and the text abc with its
// newline. Without a newline the whole input is the pattern, because substr then gets npos as its
// length.
void Pattern(const std::string& text) {
  const size_t split = text.find('\n');
  zo::BoundedRegexMatch(text.substr(0, split), split == std::string::npos ? std::string() : text.substr(split + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: Configuration(text); break;
    case 1: Package(text); break;
    default: Pattern(text); break;
  }
  return 0;
}
