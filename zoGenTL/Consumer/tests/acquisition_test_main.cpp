// Runs the acquisition tests in a child process with a temporary data directory, inside a network
// namespace of its own with a veth pair (sim::gev::NetLab): no packet reaches the machine's interfaces.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "isolated_test_child.h"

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
  // A helper process that a test started: it stays in the test's network namespace.
  if (std::getenv("ZO_ACQ_TEST_HELPER")) {
    g_labReady = true;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  if (std::getenv(kChildMarker)) {
    // Before any thread starts.
    g_labReady = acqtest::BuildLab();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "producerlink_acq", [](const std::filesystem::path& directory) {
    zotest::WriteDebugFlags(directory, {"producerlink", "devhub", "camtransport"});
    zotest::UseKitProducerOnly(directory);
  });
}
