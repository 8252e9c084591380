// Runs the tests in a child process with a temporary data directory (log directory, registry
// root, named-object store). With ZO_GEV_TEST_LAB the child first moves into a network namespace
// of its own (sim::gev::NetLab) before any thread starts; tests skip where that is not possible.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "gev_test_support.h"
#include "net_lab.h"

namespace {
constexpr const char kChildMarker[] = "ZO_GEV_TEST_CHILD";
}

namespace gevtest {
bool LabReady() {
#ifdef ZO_GEV_TEST_LAB
  static const bool ready = [] {
    if (sim::gev::Lab().deviceNamespace >= 0) return true;
    return false;
  }();
  return ready;
#else
  return false;
#endif
}
}  // namespace gevtest

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
#ifdef ZO_GEV_TEST_LAB
    if (!sim::gev::Lab().Build()) std::fprintf(stderr, "network lab: %s\n", sim::gev::Lab().error.c_str());
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "gev_test_XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path directory(pattern);
  std::filesystem::create_directories(directory / "Logs");
  {
    std::ofstream flags(directory / "Logs" / "zoDebugFlags.zod");
    flags << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DebugWriterList>\n"
          << "  <DebugWriter name=\"camtransport\" flags=\"111110\" outputmask=\"10\"/>\n</DebugWriterList>\n";
  }
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", directory.c_str(), 1);
  setenv("ZO_DEBUG_OUTPUT_FILE", (directory / "debug_output.txt").c_str(), 1);
  setenv("ZO_PLATFORM_IPC_DIR", (directory / "ipc").c_str(), 1);
  setenv("ZO_REGISTRY_ROOT", (directory / "registry").c_str(), 1);
  unsetenv("GENICAM_GENTL64_PATH");
  setenv(kChildMarker, "1", 1);
  const pid_t child = fork();
  if (child == 0) {
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  int status = 0;
  int result = 1;
  if (child > 0 && waitpid(child, &status, 0) == child) result = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return result;
}
