// Fuzz target of the look-up-table CSV reader: any bytes give aligned columns of clean values.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "imageproc/lut_file_import.h"

// Uses the first byte as reader settings and the rest as the CSV text, then checks the shape and
// the characters of the columns read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A first byte of 7 gives two columns and a limit of 3.
  const size_t columns = (data[0] & 1) + 1;
  const size_t limit = data[0] >> 1;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // An empty text passes its terminating null, as fmemopen may refuse size zero.
  std::FILE* file = fmemopen(text.data(), text.size() ? text.size() : 1, "r");
  if (file == nullptr) return 0;
  const zo::LUTFileContent content = zo::ReadLUTFile(file, columns, limit, nullptr);
  std::fclose(file);
  if (content.columns.size() != columns || content.columns[0].size() > limit + 1) __builtin_trap();
  for (const auto& column : content.columns) {
    if (column.size() != content.columns[0].size()) __builtin_trap();
    for (const std::string& value : column)
      if (value.empty() || value.find_first_of(",; \t\r\n") != std::string::npos) __builtin_trap();
  }
  return 0;
}
