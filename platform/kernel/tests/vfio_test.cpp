// The vfio-pci back end's refusals: each names what is missing. A planted sysfs and /dev/vfio
// stand in for the machine's (this machine has no device bound to vfio-pci).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/kernel/vfio_pci.h"
#include "platform/process.h"
#include "skip_policy.h"

namespace {

namespace fs = std::filesystem;
using platform::kernel::OpenVfioPciDevice;
using platform::kernel::VfioPaths;

// Each test plants just enough of a fake device tree to get OpenVfioPciDevice one step further,
// then checks that the error names the next obstacle. The fixture points the back end at a
// temporary directory through VfioPaths, and its helpers add the IOMMU group link and the device
// nodes one at a time. One test repeats the open in a child process without root rights, and the
// last one uses the machine's real PCI devices with the default paths.
class VfioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart; a leftover directory of
    // the same name is removed first.
    root = fs::temp_directory_path() / ("zo-vfio-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "devices" / "0000:03:00.0");
    fs::create_directories(root / "dev");
    paths.sysfs = (root / "devices").string();
    paths.dev = (root / "dev").string();
  }
  void TearDown() override { fs::remove_all(root); }
  // The link's target does not exist and need not: the tests only expect its last component, 7, as
  // the group's node name under dev.
  void Group() { fs::create_symlink("../../kernel/iommu_groups/7", root / "devices" / "0000:03:00.0" / "iommu_group"); }
  void Touch(const char* name) {
    std::ofstream(root / "dev" / name).put('x');
    // Set explicitly so that the umask plays no part; only the owner can open the file, which the
    // permission test relies on.
    chmod((root / "dev" / name).c_str(), 0600);
  }
  // Also checks that the open failed, so each use tests both the null result and the message.
  std::string Error(const std::string& location = "0000:03:00.0") {
    std::string error;
    EXPECT_EQ(OpenVfioPciDevice(location, &error, paths), nullptr);
    return error;
  }
  fs::path root;
  VfioPaths paths;
};

// The steps build on each other: every planted piece removes one refusal and exposes the next, so
// their order matters.
TEST_F(VfioTest, EachMissingPieceIsNamed) {
  EXPECT_NE(Error("03:00").find("not a PCI location"), std::string::npos);
  EXPECT_NE(Error("0000:04:00.0").find("no PCI device 0000:04:00.0"), std::string::npos);
  EXPECT_NE(Error().find("no IOMMU group for 0000:03:00.0"), std::string::npos) << Error();
  Group();
  EXPECT_NE(Error().find("no " + paths.dev + "/vfio: load the vfio-pci module"), std::string::npos) << Error();
  Touch("vfio");
  EXPECT_NE(Error().find("no " + paths.dev + "/7: bind 0000:03:00.0 to vfio-pci"), std::string::npos) << Error();
  Touch("7");
  // Both nodes now open, but they are ordinary files that answer no VFIO request, so this is as
  // far as a planted tree gets.
  EXPECT_NE(Error().find("offers no type 1 IOMMU"), std::string::npos) << Error();
}

TEST_F(VfioTest, NoPermissionIsNamed) {
  if (geteuid() != 0 || !platform::InMachineUserNamespace())
    ZO_SKIP_MISSING() << "needs root of the machine to plant files another user cannot open";
  Group();
  Touch("vfio");
  Touch("7");
  int pipe_[2];
  ASSERT_EQ(pipe(pipe_), 0);
  // The rights are dropped in a child because the test process could not get them back.
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_[0]);
    // The group goes first: after setuid the process may no longer change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    std::string error;
    OpenVfioPciDevice("0000:03:00.0", &error, paths);
    if (write(pipe_[1], error.data(), error.size()) < 0) _exit(3);
    // _exit skips the test framework's exit handlers and the fixture's teardown, which belong to
    // the parent.
    _exit(0);
  }
  // Without this the parent would itself hold the pipe open, and the read loop would never see its
  // end.
  close(pipe_[1]);
  std::string error;
  char chunk[256];
  for (ssize_t n; (n = read(pipe_[0], chunk, sizeof chunk)) > 0;) error.append(chunk, static_cast<size_t>(n));
  close(pipe_[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Separates a child that could not drop its rights (2) or write its message (3) from a wrong
  // message.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(error.find("no permission to open " + paths.dev + "/vfio"), std::string::npos) << error;
}

TEST(VfioMachine, ThisMachinesDevicesSayWhyTheyCannotBeOpened) {
  bool any = false;
  for (const auto& e : fs::directory_iterator("/sys/bus/pci/devices")) {
    std::error_code ec;
    // A device with no driver link gives an empty path here, so it is tested like one bound to
    // another driver.
    if (fs::read_symlink(e.path() / "driver", ec).filename() == "vfio-pci") continue;  // a real one: leave it be
    std::string error;
    EXPECT_EQ(OpenVfioPciDevice(e.path().filename().string(), &error), nullptr);
    EXPECT_FALSE(error.empty());
    any = true;
  }
  if (!any) ZO_SKIP_MISSING() << "no PCI devices in /sys/bus/pci/devices";
}

}  // namespace
