// Test programs that run their tests in a child process of their own: a fresh temporary data
// directory for the device manager, its own named objects and registry, removed afterwards.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>

namespace zotest {

// The log writers named here write every level to the debug-output file of the directory.
inline void WriteDebugFlags(const std::filesystem::path& directory, std::initializer_list<const char*> writers) {
  std::filesystem::create_directories(directory / "Logs");
  std::ofstream flags(directory / "Logs" / "zoDebugFlags.zod");
  flags << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DebugWriterList>\n";
  for (const char* name : writers) flags << "  <DebugWriter name=\"" << name << "\" flags=\"111110\" outputmask=\"10\"/>\n";
  flags << "</DebugWriterList>\n";
}

// GenTL devices through the kit's own producer alone: producerlink finds camtransport.cti beside it and
// nothing on the search path; the other driver libraries stay out. No GenICam variable is set, as for a
// user: the GenICam node map is part of the kit.
inline void UseKitProducerOnly(const std::filesystem::path&) {
  setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", "simcam,usbcamdrv", 1);
  for (const char* name : {"GENICAM_GENTL64_PATH", "ZOORVANT_DUZUDAV_DIR", "ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS",
                           "GENICAM_ROOT", "GENICAM_ROOT_V2_4", "GENICAM_ROOT_V2_3"})
    unsetenv(name);
}

// In the parent: makes the directory (prefix names it), sets the child's environment, lets prepare add to
// it, runs this program again with childMarker set and returns its exit code; the directory is removed
// unless ZO_KEEP_TEST_DIRECTORY is set. The child sees childMarker and runs its tests instead.
inline int RunTestsInChild(char** argv, const char* childMarker, const char* prefix,
                           const std::function<void(const std::filesystem::path&)>& prepare = {}) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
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
  if (prepare) prepare(directory);
  setenv(childMarker, "1", 1);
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

}  // namespace zotest
