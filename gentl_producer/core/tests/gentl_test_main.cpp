// Runs the tests in a child process with a fresh temporary data directory (log directory, ignore
// file), registry root and named-object store, and with the producer's log writer "camtransport"
// writing every level to a debug-output file that the tests can read (GENTL_TEST_DEBUG_OUTPUT).
#include <cstdlib>

#include <gtest/gtest.h>

#include "isolated_test_child.h"

namespace {

constexpr const char kChildMarker[] = "ZO_GENTL_TEST_CHILD";

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "gentl_test", [](const std::filesystem::path& directory) {
    zotest::WriteDebugFlags(directory, {"camtransport", "TestDev-000", "TestDev-001", "TestDev-002"});
    setenv("GENTL_TEST_DEBUG_OUTPUT", (directory / "debug_output.txt").c_str(), 1);
    unsetenv("GENICAM_GENTL64_PATH");
    unsetenv("ZO_GENTL_TESTTECH_LAYOUT");
  });
}
