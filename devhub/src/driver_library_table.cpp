// The table of driver libraries, the test rows and the GenTL library's pre-load check.
#include "driver_library_table.h"

#include <algorithm>
#include <cstdio>

#include "devhub/dmr_errors.h"
#include "environment_setup.h"
#include "platform/process.h"
#include "support/string_utils.h"

namespace zo::devhub {

namespace {

DriverLibraryRow makeRow(const std::string& name, int major, int minor, int build, bool report,
                         PreLoadCheck check = nullptr) {
  return DriverLibraryRow{name,
                          {kDriverEntryPointNames[0], kDriverEntryPointNames[1], kDriverEntryPointNames[2],
                           kDriverEntryPointNames[3], kDriverEntryPointNames[4], kDriverEntryPointNames[5]},
                          major,
                          minor,
                          build,
                          report,
                          check};
}

bool isPlainLibraryName(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

}  // namespace

const std::vector<DriverLibraryRow>& DriverLibraryTable() {
  static const std::vector<DriverLibraryRow> table{
      makeRow("usbcamdrv", 1, 4, 2, true),
      makeRow("zoKelvanefg", 0, 0, 0, true),
      makeRow("producerlink", 0, 0, 0, true, &CheckGenICamRuntime),
      makeRow("zoBrintfg", 0, 0, 0, true),
      makeRow("zoGorsefg", 0, 0, 0, true),
      makeRow("simcam", 0, 0, 0, true),
      makeRow("zoV4L", 0, 0, 0, false),
      makeRow("Quessa", 0, 0, 0, false),
      makeRow("Ulmet", 0, 0, 0, false),
  };
  return table;
}

bool IsSkippedDriverRow(const std::string& libraryName) {
  const auto value = platform::GetEnv(kSkippedDriverRowsVariable);
  if (!value) return false;
  std::vector<std::string> names;
  SplitString(*value, ",", names);
  return std::find(names.begin(), names.end(), libraryName) != names.end();
}

std::vector<DriverLibraryRow> TestDriverRows() {
  std::vector<DriverLibraryRow> rows;
  const auto value = platform::GetEnv(kTestDriverRowsVariable);
  if (!value) return rows;
  std::vector<std::string> entries;
  SplitString(*value, ",", entries);
  for (const std::string& entry : entries) {
    const size_t at = entry.find('@');
    const std::string name = entry.substr(0, at);
    if (!isPlainLibraryName(name)) continue;
    int major = 0, minor = 0, build = 0;
    if (at != std::string::npos) std::sscanf(entry.c_str() + at + 1, "%d.%d.%d", &major, &minor, &build);
    rows.push_back(makeRow(name, major, minor, build, true));
  }
  return rows;
}

// The GenICam node map is part of the kit and linked into producerlink, so the run time is always
// there: no GenICam variable decides whether producerlink is loaded.
int CheckGenICamRuntime(const DriverLibraryRow*, std::ostream&) { return 0; }

}  // namespace zo::devhub
