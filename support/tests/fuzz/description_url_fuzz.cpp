// Fuzz target: GenICam description-URL lists of any content.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/description_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zo::GenICamURLParserDevice parser(nullptr);
  parser.parse(std::string(reinterpret_cast<const char*>(data), size));
  size_t total = 0;
  for (const auto& record : parser.records()) total += record.fileName.size();
  if (total > size) std::abort();  // a file name never outgrows its URL
  return 0;
}
