// Runs the tests in a child process with a fresh temporary data directory (log directory, ignore
// file), registry root and named-object store, and with the producer's log writer "camtransport"
// writing every level to a debug-output file that the tests can read (GENTL_TEST_DEBUG_OUTPUT).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr const char kChildMarker[] = "ZO_GENTL_TEST_CHILD";

void writeDebugFlags(const std::filesystem::path& logDirectory) {
  std::filesystem::create_directories(logDirectory);
  std::ofstream file(logDirectory / "zoDebugFlags.zod");
  file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DebugWriterList>\n"
       << "  <DebugWriter name=\"camtransport\" flags=\"111110\" outputmask=\"10\"/>\n"
       << "  <DebugWriter name=\"TestDev-000\" flags=\"111110\" outputmask=\"10\"/>\n"
       << "  <DebugWriter name=\"TestDev-001\" flags=\"111110\" outputmask=\"10\"/>\n"
       << "  <DebugWriter name=\"TestDev-002\" flags=\"111110\" outputmask=\"10\"/>\n</DebugWriterList>\n";
}

int runChild(char** argv, const std::filesystem::path& directory) {
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", directory.c_str(), 1);
  setenv("ZO_DEBUG_OUTPUT_FILE", (directory / "debug_output.txt").c_str(), 1);
  setenv("GENTL_TEST_DEBUG_OUTPUT", (directory / "debug_output.txt").c_str(), 1);
  setenv("ZO_PLATFORM_IPC_DIR", (directory / "ipc").c_str(), 1);
  setenv("ZO_REGISTRY_ROOT", (directory / "registry").c_str(), 1);
  unsetenv("GENICAM_GENTL64_PATH");
  unsetenv("ZO_GENTL_TESTTECH_LAYOUT");
  setenv(kChildMarker, "1", 1);
  const pid_t child = fork();
  if (child == 0) {
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "gentl_test_XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path directory(pattern);
  writeDebugFlags(directory / "Logs");
  const int result = runChild(argv, directory);
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return result;
}
