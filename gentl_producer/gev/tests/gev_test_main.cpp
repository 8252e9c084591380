// Runs the tests in a child process with a temporary data directory (log directory, registry
// root, named-object store). With ZO_GEV_TEST_LAB the child first moves into a network namespace
// of its own (sim::gev::NetLab) before any thread starts; tests skip where that is not possible.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "gev_test_support.h"
#include "isolated_test_child.h"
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
  return zotest::RunTestsInChild(argv, kChildMarker, "gev_test", [](const std::filesystem::path& directory) {
    zotest::WriteDebugFlags(directory, {"camtransport"});
    unsetenv("GENICAM_GENTL64_PATH");
  });
}
