// Fuzz target of the INF reader: any bytes as an INF file, then the lookups the installation makes.
#include "fuzz_target.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/setupapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One scratch file for the run, removed at exit.
  struct Scratch {
    std::string path;
    // mkstemp fills in the X characters in place, so the pattern has to be a writable array and is
    // copied to path only afterwards. The descriptor is closed at once because each input reopens
    // the file by name.
    Scratch() {
      char pattern[] = "/tmp/zo-inf-fuzz-XXXXXX";
      const int fd = mkstemp(pattern);
      if (fd >= 0) close(fd);
      path = pattern;
    }
    ~Scratch() { unlink(path.c_str()); }
  };
  // Built on the first call and reused by later ones; opening with "wb" truncates, so no bytes of
  // the previous input remain.
  static const Scratch scratch;
  const std::string& path = scratch.path;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  // Closing flushes the buffered bytes before the reader opens the same path.
  std::fclose(file);
  platform::HINF inf = platform::SetupOpenInfFile(path.c_str(), nullptr, platform::INF_STYLE_WIN4, nullptr);
  if (!inf) return 0;
  platform::INFCONTEXT maker;
  for (bool more = platform::SetupFindFirstLine(inf, "Manufacturer", nullptr, &maker); more;
       more = platform::SetupFindNextLine(&maker, &maker)) {
    std::string models;
    if (!platform::SetupGetStringField(&maker, 1, &models)) continue;
    platform::INFCONTEXT model;
    for (bool line = platform::SetupFindFirstLine(inf, models.c_str(), nullptr, &model); line;
         line = platform::SetupFindNextLine(&model, &model)) {
      const uint32_t count = platform::SetupGetFieldCount(&model);
      // Runs from the key, field 0, to one past the last field, so the out-of-range answer is
      // exercised as well as the small buffer.
      for (uint32_t field = 0; field <= count + 1; ++field) {
        char small[8];
        uint32_t needed = 0;
        platform::SetupGetStringField(&model, field, small, sizeof small, &needed);
      }
    }
  }
  platform::SetupCloseInfFile(inf);
  return 0;
}
