// Runs the tests in a child process whose device manager uses a fresh temporary data directory, with
// its log writer configured to write every level to a debug-output file the tests read.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr const char kChildMarker[] = "ZO_DEVHUB_TEST_CHILD";

void writeDebugFlags(const std::filesystem::path& logDirectory) {
  std::filesystem::create_directories(logDirectory);
  std::ofstream file(logDirectory / "zoDebugFlags.zod");
  file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DebugWriterList>\n"
       << "  <DebugWriter name=\"devhub\" flags=\"111110\" outputmask=\"10\"/>\n</DebugWriterList>\n";
}

// A known environment: no installation roots, no GenICam variables, no test driver rows.
void clearKitVariables() {
  for (const char* name : {"ZOORVANT_DUZUDAV_DIR", "ZOORVANT_DUZUDAV_SOURCE_DIR", "ZOORVANT_DUZUDAV_BUILD_X86_DIR",
                           "ZOORVANT_DUZUDAV_BUILD_CONFIGURATION", "ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "GENICAM_ROOT",
                           "GENICAM_ROOT_V2_4", "GENICAM_ROOT_V2_3"}) {
    unsetenv(name);
  }
}

int runChild(char** argv, const std::filesystem::path& directory) {
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", directory.c_str(), 1);
  setenv("ZO_DEBUG_OUTPUT_FILE", (directory / "debug_output.txt").c_str(), 1);
  // Named objects (device mutexes) of the child stay apart from other test runs.
  setenv("ZO_PLATFORM_IPC_DIR", (directory / "ipc").c_str(), 1);
  setenv(kChildMarker, "1", 1);
  clearKitVariables();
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
  std::string pattern = (std::filesystem::temp_directory_path() / "devhub_test_XXXXXX").string();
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
