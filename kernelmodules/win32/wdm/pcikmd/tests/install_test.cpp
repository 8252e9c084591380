// pcikmd installed the way a user installs it (zo-pcikmd-install) and reached by a program that only
// lists or opens its interface through devio: no module directory named, no load call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/module.h"
#include "platform/registry.h"
#include "skip_policy.h"

namespace {

const std::string kPath = "\\\\?\\ROOT#PCIKMD#0000#{9C074898-878A-4568-AD6F-7C8A1BCD002A}";
const std::string kCamera = kPath + "\nfamily 0x21 (error 0)\n";

class PcikmdInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "pcikmd_install_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
    setenv("ZO_REGISTRY_ROOT", (directory / "registry").c_str(), 1);
    setenv("ZO_DEBUG_OUTPUT_FILE", (directory / "debug_output.txt").c_str(), 1);
    setenv("ZO_PCIKMD_DEVICES", "simulated", 1);
    unsetenv("ZO_KERNEL_MODULE_DIR");  // the module is found where the kit keeps it
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  // A program of the output directory with its arguments: exit status, standard output in *out.
  static int Run(const std::string& command, std::string* out) {
    const std::string program = platform::ExecutablePath();
    const std::string line = program.substr(0, program.rfind('/') + 1) + command;
    out->clear();
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out->append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path directory;
};

TEST_F(PcikmdInstall, AnInstalledDriverStartsForTheFirstClientThatListsOrOpensItsInterface) {
  std::string out;
  // Built beside the kernel layer but not installed: nothing runs it.
  EXPECT_EQ(Run("pcikmd_client", &out), 0);
  EXPECT_EQ(out, "no camera\n");
  EXPECT_EQ(Run("pcikmd_client '" + kPath + "'", &out), 1);
  EXPECT_EQ(out, "open failed 2\n");

  ASSERT_EQ(Run("zo-pcikmd-install", &out), 0) << out;
  const std::string registry = (directory / "registry").string();
  EXPECT_NE(out.find(" into the registry store " + registry + " (service key HKLM\\SYSTEM\\CurrentControlSet\\Services"
                     "\\pcikmd, INF copies in " + registry + "/"),
            std::string::npos)
      << "the install does not say where it went: " << out;
  EXPECT_EQ(Run("pcikmd_client", &out), 0);
  EXPECT_EQ(out, kCamera);
  // An open of a known path starts it as well, without a listing first.
  EXPECT_EQ(Run("pcikmd_client '" + kPath + "'", &out), 0);
  EXPECT_EQ(out, "family 0x21 (error 0)\n");

  ASSERT_EQ(Run("zo-pcikmd-install --remove", &out), 0) << out;
  EXPECT_EQ(Run("pcikmd_client", &out), 0);
  EXPECT_EQ(out, "no camera\n");
}

// A store the user may not write: the message names it and the way to one of the user's own.
TEST_F(PcikmdInstall, AStoreTheUserMayNotWriteIsNamed) {
  const std::filesystem::path locked = directory / "locked";
  std::filesystem::create_directories(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                           std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  setenv("ZO_REGISTRY_ROOT", (locked / "registry").c_str(), 1);
  const std::string program = platform::ExecutablePath();
  const std::string outDirectory = program.substr(0, program.rfind('/'));
  std::string line = outDirectory + "/zo-pcikmd-install 2>&1";
  // Root writes into any folder: the tool then runs as an unprivileged user, on a view of the output
  // directory that user can reach wherever the build tree lies.
  if (geteuid() == 0) {
    std::filesystem::permissions(directory, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const std::string view = (directory / "kit").string();
    line = "bash '" ZO_RUN_AS_USER "' '" + outDirectory + "' '" + view + "' '" + view + "/zo-pcikmd-install' 2>&1";
  }
  std::string out;
  FILE* pipe = popen(line.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (exitCode == 125) ZO_SKIP_MISSING() << out;
  EXPECT_EQ(exitCode, 1) << out;
  EXPECT_NE(out.find("Access is denied"), std::string::npos) << out;
  EXPECT_NE(out.find("this user may not write the registry store " + (locked / "registry").string() + " ("),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("ZO_REGISTRY_ROOT=DIR installs into a folder of your own"), std::string::npos) << out;
}

TEST_F(PcikmdInstall, PlantedClassEntriesAndBrokenInfsStartNothing) {
  std::string out;
  ASSERT_EQ(Run("zo-pcikmd-install", &out), 0) << out;
  // Service names planted beside pcikmd's that would reach outside the module directory, or name
  // a service that was never installed.
  platform::RegKey key = platform::kRegInvalidKey;
  ASSERT_EQ(platform::RegCreateKey(platform::HKEY_LOCAL_MACHINE,
                                   "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
                                   "{9C074898-878A-4568-AD6F-7C8A1BCD002A}",
                                   platform::kRegOptionNonVolatile, &key, nullptr),
            platform::kRegSuccess);
  for (const char* planted : {"../../tmp/evil", "..", "", "zokerneltest"})
    EXPECT_EQ(platform::RegSetValue(key, planted, platform::kRegSz, "", 1), platform::kRegSuccess) << planted;
  platform::RegCloseKey(key);
  EXPECT_EQ(Run("pcikmd_client", &out), 0);
  EXPECT_EQ(out, kCamera);

  // An INF that adds no service, and one that is not there, install nothing.
  const std::string empty = (directory / "empty.inf").string();
  std::ofstream(empty) << "[Version]\nSignature = \"$Windows NT$\"\n[Manufacturer]\nMaker = Models\n[Models]\n";
  EXPECT_EQ(Run("zo-pcikmd-install " + empty + " 2>&1", &out), 1);
  EXPECT_NE(out.find("cannot install the driver of " + empty), std::string::npos) << out;
  EXPECT_EQ(Run("zo-pcikmd-install " + (directory / "missing.inf").string() + " 2>&1", &out), 1);
  EXPECT_NE(out.find("cannot install"), std::string::npos) << out;
}

}  // namespace
