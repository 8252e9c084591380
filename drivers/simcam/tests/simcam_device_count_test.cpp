// Virtual device counts beyond the object model's room for device entries (65535 lists, 65535 slots per
// list): every device counted and found, each entry made only when its device is asked for, beside a
// simulated USB2 camera (PD000101) that stays listed as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "objmodel/objmodel.h"
#include "features_file.h"
#include "objmodel_room.h"
#include "support/access_layer.h"
#include "zoORVANT_CPP/device_manager.h"

namespace {

constexpr unsigned int kMaxCount = 999999;
constexpr char kUsb2Serial[] = "PD000101";

std::string entryText(HDEV hDev, const char* name) {
  HOBJ property = -1;
  if (OBJ_GetHandle(hDev, name, &property) != 0 || property == -1) return "<none>";
  char buffer[256] = {};
  return OBJ_GetSFormatted(property, buffer, sizeof buffer, nullptr, 0) == 0 ? buffer : "<failed>";
}

HDEV bySerial(const char* serial) {
  HDEV hDev = -1;
  EXPECT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, serial, 0, '\x01'), DMR_NO_ERROR) << serial;
  return hDev;
}

unsigned int deviceCount() {
  unsigned int count = 0;
  EXPECT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  return count;
}

// The entries of the device list (DMR_Init's handle).
unsigned int entryCount(HDMR hDmr) {
  unsigned int size = 0;
  EXPECT_EQ(OBJ_GetElementCount(hDmr, &size), 0);
  return size;
}

std::string serialAt(unsigned int position) {
  DeviceInfoRecord info{};
  return DMR_GetDeviceInfo(position, &info, sizeof info) == DMR_NO_ERROR ? info.serial : "<none>";
}

class VirtualDeviceCount : public testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path base = std::filesystem::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "features";
    // The devices of the other families, counted without the virtual devices.
    setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", "simcam", 1);
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    m_others = deviceCount();
    HDEV usb2 = -1;
    ASSERT_EQ(DMR_GetDevice(&usb2, dmdsmSerial, kUsb2Serial, 0, '\x01'), DMR_NO_ERROR);
    ASSERT_EQ(DMR_Close(), DMR_NO_ERROR);
    unsetenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS");
    ASSERT_NO_FATAL_FAILURE(zotest::writeFeaturesFile(base / "max", "simcam", {{"DeviceCount", int(kMaxCount)}}));
    setenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR", (base / "max").c_str(), 1);
  }
  void TearDown() override { unsetenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR"); }

  unsigned int m_others = 0;
};

TEST_F(VirtualDeviceCount, EveryOneOfTheMaximumIsCountedFoundAndOpened) {
  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  const unsigned int slotsAtInit = entryCount(hDmr);
  EXPECT_EQ(slotsAtInit, m_others) << "no virtual device has an entry before it is asked for";
  ASSERT_EQ(deviceCount(), kMaxCount + m_others);

  // The other families come first, as before; the virtual devices follow in their order.
  EXPECT_EQ(serialAt(m_others), "VD000001");
  EXPECT_EQ(serialAt(m_others + 499999), "VD500000");
  EXPECT_EQ(serialAt(m_others + kMaxCount - 1), "VD999999");
  DeviceInfoRecord info{};
  EXPECT_EQ(DMR_GetDeviceInfo(m_others + kMaxCount, &info, sizeof info), DMR_DEV_NOT_FOUND);

  const HDEV usb2 = bySerial(kUsb2Serial);
  EXPECT_NE(usb2, -1) << "another family is still listed";
  struct Case {
    const char* serial;
    int deviceId;
  };
  for (const Case& c : {Case{"VD000001", 0}, Case{"VD500000", 499999}, Case{"VD999999", 999998}}) {
    const HDEV hDev = bySerial(c.serial);
    ASSERT_NE(hDev, -1) << c.serial;
    EXPECT_EQ(entryText(hDev, "Serial"), c.serial);
    EXPECT_EQ(entryText(hDev, "DeviceID"), std::to_string(c.deviceId));
    EXPECT_EQ(entryText(hDev, "Family"), "simcam");
    EXPECT_EQ(bySerial(c.serial), hDev) << "a second look-up finds the same entry";
  }
  EXPECT_EQ(entryCount(hDmr), slotsAtInit + 3) << "an entry for each device asked for, no more";
  EXPECT_EQ(deviceCount(), kMaxCount + m_others) << "a device with an entry is counted once";
  HDEV none = -1;
  EXPECT_EQ(DMR_GetDevice(&none, dmdsmSerial, "VD1000000", 0, '\x01'), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_GetDevice(&none, dmdsmSerial, "VD000000", 0, '\x01'), DMR_DEV_NOT_FOUND);

  // Positions stay where they were once entries exist out of order.
  EXPECT_EQ(serialAt(m_others + 499998), "VD499999");
  EXPECT_EQ(serialAt(m_others + 499999), "VD500000");
  EXPECT_EQ(serialAt(m_others + 500000), "VD500001");
  HDEV hDev = -1;
  ASSERT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "*", m_others + 499999, '*'), DMR_NO_ERROR);
  EXPECT_EQ(hDev, bySerial("VD500000"));
  ASSERT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "*", m_others + 1, '*'), DMR_NO_ERROR);
  EXPECT_EQ(entryText(hDev, "Serial"), "VD000002");
  EXPECT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "*", m_others + kMaxCount, '*'), DMR_DEV_NOT_FOUND);
  // Patterns walk the devices without entries by what their library describes.
  ASSERT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "VD9?9999", 0, '?'), DMR_NO_ERROR);
  EXPECT_EQ(entryText(hDev, "Serial"), "VD909999");
  ASSERT_EQ(DMR_GetDevice(&hDev, dmdsmFamily, "simcam", kMaxCount - 2, '*'), DMR_NO_ERROR);
  EXPECT_EQ(entryText(hDev, "Serial"), "VD999998");
  ASSERT_EQ(DMR_GetDeviceWithStringID(&hDev, dmdsmSerial | dmdsmUseDevID, "VD*", "777776", '*'), DMR_NO_ERROR);
  EXPECT_EQ(entryText(hDev, "Serial"), "VD777777");
  EXPECT_EQ(DMR_GetDevice(&hDev, 7, "VD*", 0, '*'), DEV_INPUT_PARAM_INVALID);

  // The last one opens and delivers an image.
  const HDEV last = bySerial("VD999999");
  HDRV hDrv = -1;
  ASSERT_EQ(DMR_OpenDevice(last, &hDrv), DMR_NO_ERROR);
  ASSERT_EQ(DMR_ImageRequestSingle(hDrv, 0, nullptr), DMR_NO_ERROR);
  int nr = -1;
  ASSERT_EQ(DMR_ImageRequestWaitFor(hDrv, 5000, 0, &nr), DMR_NO_ERROR);
  EXPECT_EQ(DMR_ImageRequestUnlock(hDrv, nr), DMR_NO_ERROR);
  int inUse = 0;
  size_t size = sizeof inUse;
  EXPECT_EQ(DMR_GetDeviceInfoEx(last, dmditDeviceIsInUse, &inUse, &size), DMR_NO_ERROR);
  EXPECT_EQ(inUse, 1);
  EXPECT_EQ(DMR_CloseDevice(hDrv, last), DMR_NO_ERROR);
  EXPECT_EQ(bySerial(kUsb2Serial), usb2);
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
}

// Entries are made while the object model has room for them, and a reserve is kept for everything else:
// a look-up past that fails with the object model's code, and the devices made before still open.
TEST_F(VirtualDeviceCount, EntriesStopWhereTheObjectModelsRoomDoes) {
  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  zotest::ListRoomFiller filler(2500);
  int failure = 0;
  unsigned int made = 0;
  for (unsigned int i = 1; i <= 2500 && failure == 0; ++i) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "VD%06u", i);
    HDEV hDev = -1;
    failure = DMR_GetDevice(&hDev, dmdsmSerial, serial, 0, '\x01');
    if (failure == 0) ++made;
  }
  EXPECT_EQ(failure, -2036) << "no room for another list";
  EXPECT_GT(made, 0u);
  EXPECT_LT(made, 2500u);
  EXPECT_EQ(deviceCount(), kMaxCount + m_others) << "the count does not depend on the room";
  HOBJ more = -1;
  EXPECT_EQ(zoPropListCreate(&more, "More", 0, cfReadAccess | cfWriteAccess, 0), 0) << "room is left";
  zoPropListDelete(more, 1);
  filler.release();
  HDRV hDrv = -1;
  const HDEV first = bySerial("VD000001");
  ASSERT_EQ(DMR_OpenDevice(first, &hDrv), DMR_NO_ERROR);
  EXPECT_EQ(DMR_CloseDevice(hDrv, first), DMR_NO_ERROR);
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
}

// The C++ layer's device manager stands for the whole list without a Device for each position.
TEST_F(VirtualDeviceCount, TheCppDeviceManagerCountsAndHandsOutAnyOfThem) {
  zoORVANT::duzudav::DeviceManager manager;
  EXPECT_EQ(manager.deviceCount(), kMaxCount + m_others);
  zoORVANT::duzudav::Device* last = manager.findDeviceBySerial("VD999999");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->serial.read(), "VD999999");
  EXPECT_EQ(manager.findDeviceBySerial("VD999999"), last) << "one Device per device";
  zoORVANT::duzudav::Device* atEnd = manager.getDevice(manager.deviceCount() - 1);
  ASSERT_NE(atEnd, nullptr);
  EXPECT_EQ(manager.getDevice(manager.deviceCount() - 1), atEnd);
  EXPECT_THROW(manager.getDevice(manager.deviceCount()), std::out_of_range);
  last->open();
  EXPECT_TRUE(last->isOpen());
  last->close();
}

}  // namespace
