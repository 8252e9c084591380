// Runs the tests in a child process whose device manager uses a fresh temporary data directory, with
// its log writer configured to write every level to a debug-output file the tests read.
#include <cstdlib>

#include <gtest/gtest.h>

#include "isolated_test_child.h"

namespace {

constexpr const char kChildMarker[] = "ZO_DEVHUB_TEST_CHILD";

// A known environment: no installation roots, no GenICam variables, no test driver rows.
void clearKitVariables() {
  for (const char* name : {"ZOORVANT_DUZUDAV_DIR", "ZOORVANT_DUZUDAV_SOURCE_DIR", "ZOORVANT_DUZUDAV_BUILD_X86_DIR",
                           "ZOORVANT_DUZUDAV_BUILD_CONFIGURATION", "ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "GENICAM_ROOT",
                           "GENICAM_ROOT_V2_4", "GENICAM_ROOT_V2_3"}) {
    unsetenv(name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "devhub_test", [](const std::filesystem::path& directory) {
    zotest::WriteDebugFlags(directory, {"devhub", "producerlink"});
    clearKitVariables();
  });
}
