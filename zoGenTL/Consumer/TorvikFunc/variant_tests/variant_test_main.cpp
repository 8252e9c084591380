// Runs the variant tests in a child process with a temporary data directory, inside a network
// namespace of its own with a veth pair (sim::gev::NetLab): no packet reaches the machine's interfaces.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "isolated_test_child.h"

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
  return zotest::RunTestsInChild(argv, kChildMarker, "torvik_variant", [](const std::filesystem::path& directory) {
    setenv("ZO_TORVIK_VARIANT_TEST_DIR", directory.c_str(), 1);
  });
}
