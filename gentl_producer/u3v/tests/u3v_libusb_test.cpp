// The producer with the libusb back end on this machine (no camera attached; a topology tree with one
// empty controller), and without the USB layer at all: it loads, offers no USB3 Vision device, and
// nothing fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "holder.h"

namespace {

namespace fs = std::filesystem;
using gentltest::Api;

// Every U3V interface the machine has lists no device.
// expectedInterfaces: U3V interfaces there must be (the test tree has one controller).
void ExpectNoU3VDevice(Api& a, size_t expectedInterfaces) {
  ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
  bool8_t changed = 0;
  ASSERT_EQ(a.TLUpdateInterfaceList(tl, &changed, 1000), GC_ERR_SUCCESS);
  uint32_t count = 0;
  ASSERT_EQ(a.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
  size_t u3v = 0;
  for (uint32_t i = 0; i < count; ++i) {
    char id[512];
    size_t size = sizeof(id);
    ASSERT_EQ(a.TLGetInterfaceID(tl, i, id, &size), GC_ERR_SUCCESS);
    if (gentltest::StringInfo(a.TLGetInterfaceInfo, tl, static_cast<const char*>(id), INTERFACE_INFO_TLTYPE) != "U3V") continue;
    ++u3v;
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(a.TLOpenInterface(tl, id, &iface), GC_ERR_SUCCESS);
    ASSERT_EQ(a.IFUpdateDeviceList(iface, &changed, 1000), GC_ERR_SUCCESS);
    uint32_t devices = 1;
    ASSERT_EQ(a.IFGetNumDevices(iface, &devices), GC_ERR_SUCCESS);
    EXPECT_EQ(devices, 0u) << id;
    a.IFClose(iface);
  }
  EXPECT_EQ(u3v, expectedInterfaces);
  EXPECT_EQ(a.TLClose(tl), GC_ERR_SUCCESS);
  EXPECT_EQ(a.GCCloseLib(), GC_ERR_SUCCESS);
}

// First: once the layer was loaded, this process keeps it resident and would find it by name.
TEST(U3VOnThisMachine, WithoutTheUsbLayerNoUSB3VisionIsOfferedAndNothingFails) {
  const fs::path alone = fs::temp_directory_path() / ("u3v_alone_" + std::to_string(getpid()));
  fs::create_directories(alone);
  fs::copy_file(gentltest::OutputDirectory() + "/camtransport.cti", alone / "camtransport.cti",
                fs::copy_options::overwrite_existing);
  // The kernel and network-driver layers the producer links (the capture drivers are reached and
  // installed through them) go along.
  for (const char* layer : {"libzo_platform_kernel.so", "libzo_platform_ndis.so"})
    fs::copy_file(gentltest::OutputDirectory() + "/" + layer, alone / layer, fs::copy_options::overwrite_existing);
  Api api;
  std::string error;
  ASSERT_TRUE(gentltest::Load((alone / "camtransport.cti").string(), api, &error)) << error;
  ExpectNoU3VDevice(api, 0);
  gentltest::Unload(api);
  fs::remove_all(alone);
}


TEST(U3VOnThisMachine, TheLibusbBackEndListsNoDeviceWithoutACamera) {
  Api& a = u3vtest::Producer();
  ExpectNoU3VDevice(a, 1);
}

}  // namespace
