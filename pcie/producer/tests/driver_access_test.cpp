// The producer's driver access: the administrator check, the interface lookup without pcikmd, and
// the overlapped control call through platform/devio against the kernel layer's test module.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "debug_capture.h"
#include "devio_calls.h"
#include "pcie/driver_access.h"
#include "platform/devio.h"
#include "platform/process.h"
#include "skip_policy.h"
#include "test_module.h"

namespace {
using Clock = std::chrono::steady_clock;
namespace devio = platform::devio;
constexpr const char* kTestDevice = "\\\\.\\zokerneltest";

using pcietest::DebugCapture;

// IsUserAdministrator's answer in a child process after step: 1 true, 0 false, 2 the step failed.
int AdministratorAfter(const std::function<bool()>& step) {
  const pid_t child = fork();
  if (child == 0) _exit(!step() ? 2 : zo::IsUserAdministrator() ? 1 : 0);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

bool WriteFile(const char* path, const char* text) {
  FILE* file = fopen(path, "w");
  if (file == nullptr) return false;
  const bool ok = fputs(text, file) >= 0;
  return fclose(file) == 0 && ok;
}

bool DropSysAdmin() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(Administrator, RootOrSysAdminInTheMachinesOwnNamespace) {
  if (geteuid() != 0 || !platform::InMachineUserNamespace()) {
    EXPECT_EQ(AdministratorAfter([] { return true; }), 0) << "an ordinary user, or root of a user namespace";
    ZO_SKIP_MISSING() << "the other cases need root of the machine";
  }
  EXPECT_EQ(AdministratorAfter([] { return true; }), 1) << "root";
  EXPECT_EQ(AdministratorAfter(DropSysAdmin), 1) << "root without CAP_SYS_ADMIN in effect is still root";
  EXPECT_EQ(AdministratorAfter([] { return setresuid(65534, 65534, 65534) == 0; }), 0) << "nobody";
#if defined(__SANITIZE_THREAD__)
  // The runtime keeps a thread in the child of a fork, and a process with threads cannot enter a user namespace.
  GTEST_SKIP() << "ThreadSanitizer: a forked child cannot enter a user namespace";
#endif
  // Root of a user namespace of its own (uid 0, every capability there) is not root of the machine.
  const int inNamespace = AdministratorAfter([] {
    if (unshare(CLONE_NEWUSER) != 0) return false;
    return WriteFile("/proc/self/setgroups", "deny") && WriteFile("/proc/self/uid_map", "0 0 1") && geteuid() == 0;
  });
  if (inNamespace == 2) ZO_SKIP_MISSING() << "no user namespace (unshare CLONE_NEWUSER)";
  EXPECT_EQ(inNamespace, 0) << "user namespace root";
}

TEST(DriverAccess, WithoutPcikmdNothingOpens) {
  DebugCapture debug;
  zo::DriverAccess access;
  EXPECT_EQ(access.Open(0, "PCI\\VEN_1E3A&DEV_0004\\4&1c2d&0&0008"), -1);
  EXPECT_FALSE(access.IsOpen());
  const std::string text = debug.text();
  EXPECT_NE(text.find("zo::GetDevicePath("), std::string::npos);
  EXPECT_NE(text.find("): No active device interfaces found. Is the driver loaded?\n"), std::string::npos) << text;
  EXPECT_NE(text.find("): Failed to find device with ID PCI\\VEN_1E3A&DEV_0004\\4&1c2d&0&0008.\n"), std::string::npos);
  EXPECT_FALSE(zo::IsDriverInterfacePresent(0, "PCI\\VEN_1E3A&DEV_0004\\4&1c2d&0&0008", GUID_DEVINTERFACE_PCIKMD));
  uint32_t value = 0;
  EXPECT_EQ(access.IOCtl(IOCTL_READ_FAMILY, &value, 4), -1);
  EXPECT_NE(debug.text().find("zo::DriverAccess::IOCtl("), std::string::npos);
  EXPECT_NE(debug.text().find("): Handle is not valid.\n"), std::string::npos);

  EXPECT_EQ(access.OpenPath("\\\\.\\zo-no-such-driver"), -1);
  EXPECT_NE(debug.text().find("Failed to open device \\\\.\\zo-no-such-driver.\n. Error 2.\n"), std::string::npos)
      << debug.text();
}

// Through devio and the kernel layer to a loaded module, the way pcikmd is reached.
class DriverAccessOnModule : public testing::Test {
 protected:
  void SetUp() override {
    uint32_t error = 0;
    m_control = devio::Handle::Open(kTestDevice, devio::MAXIMUM_ALLOWED, 0, devio::OPEN_EXISTING,
                                    devio::FILE_FLAG_OVERLAPPED, error);
    ASSERT_TRUE(m_control) << "test module: error " << error;
    ASSERT_EQ(m_access.OpenPath(kTestDevice), 0);
  }
  void TearDown() override {
    m_access.Close();
    if (m_control) zotest::OverlappedControl(*m_control, zokerneltest::IOCTL_TEST_QUIESCE, nullptr, 0);
  }
  void ReleaseHeldAfter(uint32_t ms) {
    ASSERT_EQ(zotest::OverlappedControl(*m_control, zokerneltest::IOCTL_TEST_RELEASE_LATER, &ms, sizeof(ms)), 0u);
  }

  std::unique_ptr<devio::Handle> m_control;
  zo::DriverAccess m_access;
};

TEST_F(DriverAccessOnModule, CompletedPendingRefusedAndEmptyRequests) {
  EXPECT_EQ(m_access.OpenPath(kTestDevice), 0) << "open already";
  EXPECT_EQ(m_access.Open(0, "any"), 0) << "open already: no search";

  uint8_t direct[16] = {};
  EXPECT_EQ(m_access.IOCtl(zokerneltest::IOCTL_TEST_OUT_DIRECT, direct, sizeof(direct)), 0);
  for (uint8_t b : direct) EXPECT_EQ(b, 0x3C) << "written in place";

  uint32_t held = 0;
  ReleaseHeldAfter(100);
  EXPECT_EQ(m_access.IOCtl(zokerneltest::IOCTL_TEST_HOLD, &held, sizeof(held)), 0);
  EXPECT_EQ(held, 0x600DF00Du) << "a pending request completed later";

  DebugCapture debug;
  EXPECT_EQ(m_access.IOCtl(IOCTL_READ_FAMILY, &held, sizeof(held)), -1) << "a code the driver does not serve";
  EXPECT_EQ(m_access.IOCtl(IOCTL_READ_FAMILY, &held, 0), -1);
  EXPECT_NE(debug.text().find("): inSize (0) is not valid.\n"), std::string::npos);
  EXPECT_EQ(m_access.IOCtl(zokerneltest::IOCTL_TEST_HOLD, &held, 2), -1) << "buffer too small";
}

TEST_F(DriverAccessOnModule, AWaitTheDriverDoesNotEndIsBounded) {
  // The module's held request has no cancel routine: neither completion nor cancellation ends it
  // within the bound, so the call gives up with the time-out code; the release comes later.
  m_access.SetTimeout(150);
  ReleaseHeldAfter(1500);
  DebugCapture debug;
  uint32_t held = 0;
  const auto start = Clock::now();
  EXPECT_EQ(m_access.IOCtl(zokerneltest::IOCTL_TEST_HOLD, &held, sizeof(held)), -138);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 1400);
  EXPECT_NE(debug.text().find("neither completed nor cancelled within 150 ms"), std::string::npos) << debug.text();
  m_access.SetTimeout(5000);
  m_access.Close();  // waits (bounded) for the release
  EXPECT_EQ(held, 0x600DF00Du);
  EXPECT_FALSE(m_access.IsOpen());
}

TEST(DriverAccessMapping, GetDevicePathWithoutInterface) {
  DebugCapture debug;
  char path[zo::kDevicePathCharacters];
  EXPECT_FALSE(zo::GetDevicePath(GUID_DEVINTERFACE_PCIKMD, "x", path, sizeof(path)));
  EXPECT_NE(debug.text().find("No active device interfaces found. Is the driver loaded?"), std::string::npos);
}

}  // namespace
