// What the device-manager tests share: the output directory, the last error and the log so far.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "devhub/devhub.h"
#include "devhub_last_error.h"

namespace zo::devhub::test {

inline std::filesystem::path outputDirectory() {
  const char* directory = std::getenv("ZO_TEST_OUTPUT_DIR");
  return directory ? std::filesystem::path(directory) : std::filesystem::path(".");
}

// The code and text of the last error, for one comparison.
inline std::pair<int, std::string> lastError() {
  int code = 0;
  std::string text = lastErrorText(&code);
  return {code, text};
}

// The device manager's log as written so far to the debug-output file.
inline std::string readLog() {
  std::ifstream file(std::getenv("ZO_DEBUG_OUTPUT_FILE"));
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The log from a mark on.
class LogCapture {
 public:
  LogCapture() { mark(); }
  void mark() { m_offset = readLog().size(); }
  std::string text() const { return readLog().substr(m_offset); }
  bool contains(const std::string& line) const { return text().find(line) != std::string::npos; }

 private:
  size_t m_offset = 0;
};

}  // namespace zo::devhub::test
