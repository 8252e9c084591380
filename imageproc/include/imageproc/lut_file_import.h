// Import of a look-up table's values from a CSV text file: the body of a LUT list's "Import@i".
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "support/access_layer.h"

namespace zo {

class LogMsgWriter;

// What a LUT file holds: column k carries value k of every entry read, as text.
struct LUTFileContent {
  std::vector<std::vector<std::string>> columns;
  int result = 0;  // 0, or -2035 (PROPHANDLING_INVALID_FILE_CONTENT) after an entry with too few values
};

// Reads whitespace-separated entries of ',' or ';' separated values until the end of file, until
// column 0 holds more than rowLimit rows, or up to the first entry with fewer than columnCount values.
// Values beyond columnCount are dropped. log may be null.
LUTFileContent ReadLUTFile(std::FILE* file, size_t columnCount, size_t rowLimit, LogMsgWriter* log);

// Fills the Direct values or the Interpolated pairs of the LUT list that owns method (its "Import@i")
// from the file its FileName names, by the "LUTMode" of the front end's list. Returns 0 or an error
// code; after a failure the LUT's values are as before the call. Runs on the caller's thread; the
// object model locks each property access. log may be null.
int ImportLUTFile(HOBJ method, LogMsgWriter* log);

}  // namespace zo
