// Test support: the camera core's log lines, caught through a debug-flags file that sends the
// "camcore" writer to the debug output. Set up before any test runs, as the core reads its flags once.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/debug_output.h"

namespace pcietest {

struct CoreLogText {
  std::mutex lock;  // guards text
  std::string text;
};

inline CoreLogText& CoreLogState() {
  static CoreLogText state;
  return state;
}

// Everything the core logged so far.
inline std::string CoreLog() {
  CoreLogText& state = CoreLogState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.text;
}

class CoreLogCapture : public ::testing::Environment {
 public:
  void SetUp() override {
    m_directory = std::filesystem::temp_directory_path() / ("camcore_log_" + std::to_string(getpid()));
    std::filesystem::create_directories(m_directory / "Logs");
    std::ofstream(m_directory / "Logs" / "zoDebugFlags.zod")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DebugWriterList>\n"
        << "  <DebugWriter name=\"camcore\" flags=\"111110\" outputmask=\"10\"/>\n</DebugWriterList>\n";
    setenv("ZOORVANT_DUZUDAV_DATA_DIR", m_directory.c_str(), 1);
    m_previous = platform::SetDebugOutputSink([](std::string_view text) {
      CoreLogText& state = CoreLogState();
      std::lock_guard<std::mutex> guard(state.lock);
      state.text += text;
    });
  }
  void TearDown() override {
    platform::SetDebugOutputSink(m_previous);
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
  }

 private:
  std::filesystem::path m_directory;
  platform::DebugOutputSink m_previous;
};

inline ::testing::Environment* const g_coreLogCapture =
    ::testing::AddGlobalTestEnvironment(new CoreLogCapture);

}  // namespace pcietest
