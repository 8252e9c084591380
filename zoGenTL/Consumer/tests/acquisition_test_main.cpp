// Runs the acquisition tests in a child process with a temporary data directory, inside a network
// namespace of its own with a veth pair (sim::gev::NetLab): no packet reaches the machine's interfaces.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "acquisition_test_support.h"
#include "net_lab.h"

namespace {
constexpr const char kChildMarker[] = "ZO_PRODUCERLINK_ACQ_TEST_CHILD";
bool g_labReady = false;
}  // namespace

namespace acqtest {
bool LabReady() { return g_labReady; }
}  // namespace acqtest

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    // Before any thread starts.
    g_labReady = sim::gev::Lab().Build();
    if (!g_labReady) std::fprintf(stderr, "network lab: %s\n", sim::gev::Lab().error.c_str());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "producerlink_acq_XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path directory(pattern);
  std::filesystem::create_directories(directory / "Logs");
  {
    std::ofstream flags(directory / "Logs" / "zoDebugFlags.zod");
    flags << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DebugWriterList>\n"
          << "  <DebugWriter name=\"producerlink\" flags=\"111110\" outputmask=\"10\"/>\n"
          << "  <DebugWriter name=\"devhub\" flags=\"111110\" outputmask=\"10\"/>\n"
          << "  <DebugWriter name=\"camtransport\" flags=\"111110\" outputmask=\"10\"/>\n</DebugWriterList>\n";
  }
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", directory.c_str(), 1);
  setenv("ZO_DEBUG_OUTPUT_FILE", (directory / "debug_output.txt").c_str(), 1);
  setenv("ZO_PLATFORM_IPC_DIR", (directory / "ipc").c_str(), 1);
  setenv("ZO_REGISTRY_ROOT", (directory / "registry").c_str(), 1);
  setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", "simcam,usbcamdrv", 1);
  // The kit's producer comes from beside producerlink; nothing else on the search path.
  unsetenv("GENICAM_GENTL64_PATH");
  for (const char* name : {"ZOORVANT_DUZUDAV_DIR", "ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS"}) unsetenv(name);
  // The device manager loads producerlink only where a GenICam runtime root is set.
  std::filesystem::create_directories(directory / "genicam_root");
  setenv("GENICAM_ROOT", (directory / "genicam_root").c_str(), 1);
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
