// The table of driver libraries the device manager may load, and the GenTL library's pre-load check.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace zo::devhub {

inline constexpr size_t kDriverEntryPointCount = 6;

struct DriverLibraryRow;
// 0 lets the row be loaded; any other value skips it. Writes its explanation into message.
using PreLoadCheck = int (*)(const DriverLibraryRow* row, std::ostream& message);

struct DriverLibraryRow {
  std::string libraryName;  // without ".dll"
  const char* entryPoints[kDriverEntryPointCount];
  int minMajor;
  int minMinor;
  int minBuild;
  bool reportIfMissing;
  PreLoadCheck preLoadCheck;
};

// The six entry points in binding order.
inline constexpr const char* kDriverEntryPointNames[kDriverEntryPointCount] = {
    "DriverClose", "DriverEnum", "DriverEnumClose", "DriverInit", "DriverGetParam", "DriverSetParam"};

// The fixed rows, in the order they are walked.
const std::vector<DriverLibraryRow>& DriverLibraryTable();

// Extra rows for tests, appended after the fixed ones. The variable names a comma-separated list of
// library base names, each optionally followed by "@major.minor.build" (its minimum version); the
// rows report a missing library. Names with a path or ".." are ignored, so a row can only name a
// library the loader finds by name. Unset in installations.
inline constexpr const char kTestDriverRowsVariable[] = "ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS";
// Comma-separated names of table rows that are not loaded (for example "simcam").
inline constexpr const char kSkippedDriverRowsVariable[] = "ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS";

// True when the row's library is named in kSkippedDriverRowsVariable.
bool IsSkippedDriverRow(const std::string& libraryName);
std::vector<DriverLibraryRow> TestDriverRows();

// The pre-load check of producerlink: always passes (0), the GenICam run time is part of the kit.
int CheckGenICamRuntime(const DriverLibraryRow* row, std::ostream& message);

}  // namespace zo::devhub
