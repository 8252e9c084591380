// Runs the USB3 Vision producer tests in a child process with fresh data, registry and named-object
// directories and the simulator back end; the same program, started with ZO_U3V_HOLDER, is the
// second process of the access-lock tests (see holder.h).
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "holder.h"
#include "isolated_test_child.h"

namespace {

constexpr const char kChildMarker[] = "ZO_U3V_TEST_CHILD";

// The simulator back end (or the machine's own USB) and where its state lives.
void prepareChild(const std::filesystem::path& directory) {
  zotest::WriteDebugFlags(directory, {"camtransport"});
  setenv("GENTL_TEST_DEBUG_OUTPUT", (directory / "debug_output.txt").c_str(), 1);
  setenv("ZO_USBK_SIM_ROOT", (directory / "usb").c_str(), 1);
#ifdef ZO_U3V_TEST_LIBUSB
  unsetenv("ZO_USBK_BACKEND");  // the machine's own USB through libusb, over a tree with one empty controller
  std::filesystem::create_directories(directory / "sysfs/usb1");
  std::ofstream(directory / "sysfs/usb1/product") << "Empty Host Controller\n";
  setenv("ZO_USB_SYSFS_ROOT", (directory / "sysfs").c_str(), 1);
#else
  setenv("ZO_USBK_BACKEND", "sim", 1);
#ifdef ZO_U3V_TEST_PENDRA3
  setenv("ZO_USBK_SIM_DEVICES", "P3OLD@vid=7B3D@pid=5533@fw=0.20.100.2;P3NEW@vid=7B3D@pid=5533@fw=0.21.829.2", 1);
#else
  setenv("ZO_USBK_SIM_DEVICES", "CAM1;CAM2@noinfo;CAM3@noevent@maxack=64@maxcmd=64", 1);
#endif
  setenv("ZO_U3V_FIRMWARE_DIR", (directory / "firmware").c_str(), 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(u3vtest::kHolderVariable)) return u3vtest::RunHolder(std::getenv(u3vtest::kHolderVariable));
  if (std::getenv(kChildMarker)) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "u3v_test", prepareChild);
}
