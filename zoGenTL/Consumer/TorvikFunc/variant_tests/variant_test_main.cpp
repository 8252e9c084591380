// Runs the variant tests in a child process with a temporary data directory, inside a network
// namespace of its own with a veth pair (sim::gev::NetLab): no packet reaches the machine's interfaces.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "net_lab.h"
#include "variant_fixture.h"

namespace {
constexpr const char kChildMarker[] = "ZO_TORVIK_VARIANT_TEST_CHILD";
bool g_labReady = false;
}  // namespace

namespace varianttest {
bool LabReady() { return g_labReady; }
}  // namespace varianttest

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    g_labReady = sim::gev::Lab().Build();  // before any thread starts
    if (!g_labReady) std::fprintf(stderr, "network lab: %s\n", sim::gev::Lab().error.c_str());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "torvik_variant_XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path directory(pattern);
  std::filesystem::create_directories(directory / "Logs");
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", directory.c_str(), 1);
  setenv("ZO_DEBUG_OUTPUT_FILE", (directory / "debug_output.txt").c_str(), 1);
  setenv("ZO_PLATFORM_IPC_DIR", (directory / "ipc").c_str(), 1);
  setenv("ZO_REGISTRY_ROOT", (directory / "registry").c_str(), 1);
  setenv("ZO_TORVIK_VARIANT_TEST_DIR", directory.c_str(), 1);
  setenv(kChildMarker, "1", 1);
  const pid_t child = fork();
  if (child == 0) {
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  int status = 0;
  int result = 1;
  if (child > 0 && waitpid(child, &status, 0) == child) result = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  if (!std::getenv("ZO_KEEP_TEST_DIRECTORY")) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  } else {
    std::fprintf(stderr, "test directory: %s\n", directory.c_str());
  }
  return result;
}
