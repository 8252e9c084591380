// The device manager's device vector over the test driver library, with device lookups that fail on demand.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace {

// Device numbers whose next lookup fails (once each).
std::set<unsigned int> g_failingLookups;
int g_lookups = 0;

}  // namespace

// Stands in for the device manager's DMR_GetDevice in this program's own calls (the wrapper's).
extern "C" int DMR_GetDevice(HDEV* pHDev, int searchMode, const char* pSearchString, unsigned int devNr,
                             char wildcard) {
  using Fn = int (*)(HDEV*, int, const char*, unsigned int, char);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "DMR_GetDevice"));
  ++g_lookups;
  if (g_failingLookups.erase(devNr) != 0) {
    *pHDev = INVALID_ID;
    return DMR_INTERNAL_ERROR;
  }
  return real(pHDev, searchMode, pSearchString, devNr, wildcard);
}

namespace zoORVANT::duzudav {
namespace {

class DeviceList : public testing::Test {
 protected:
  void SetUp() override {
    setenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "zoTestDriver", 1);
    setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", "simcam,producerlink", 1);
    setenv("zoTestDriver_DEVICES", "A-1,FamA,ProdA,1;B-2,FamB,ProdB,2,FamilyB,ModelB;C-3,FamC,ProdC,3", 1);
    g_failingLookups.clear();
  }
  void TearDown() override {
    unsetenv("zoTestDriver_MAINTENANCE");
    unsetenv("zoTestDriver_DEVICES");
    unsetenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS");
  }

  static std::vector<std::string> serials(const DeviceManager& manager) {
    std::vector<std::string> result;
    for (unsigned int i = 0; i < manager.deviceCount(); ++i)
      result.push_back(manager.getDevice(i)->serial.read());
    return result;
  }
};

TEST_F(DeviceList, UnchangedListMakesNoLookups) {
  const DeviceManager manager;
  EXPECT_EQ(serials(manager), (std::vector<std::string>{"A-1", "B-2", "C-3"}));
  const int lookups = g_lookups;
  EXPECT_EQ(manager.deviceCount(), 3u);
  EXPECT_FALSE(manager.updateInternalDeviceList());
  EXPECT_EQ(g_lookups, lookups);
}

TEST_F(DeviceList, FailedLookupKeepsPositionsAndIsRetried) {
  g_failingLookups = {1};
  const DeviceManager manager;
  EXPECT_EQ(manager.deviceCount(), 3u);
  // The failure is reported; no later entry moved into the failed number's place, and the next query fills it.
  EXPECT_ANY_THROW(manager.getDevice(1));
  EXPECT_EQ(serials(manager), (std::vector<std::string>{"A-1", "B-2", "C-3"}));

  setenv("zoTestDriver_DEVICES", "A-1,FamA,ProdA,1;B-2,FamB,ProdB,2;C-3,FamC,ProdC,3;D-4,FamD,ProdD,4", 1);
  g_failingLookups = {3};
  manager.updateDeviceList();
  EXPECT_ANY_THROW(manager.getDevice(3));
  EXPECT_EQ(serials(manager), (std::vector<std::string>{"A-1", "B-2", "C-3", "D-4"}));
  std::set<HOBJ> handles;
  for (unsigned int i = 0; i < manager.deviceCount(); ++i)
    handles.insert(manager.getDevice(i)->deviceHandle());
  EXPECT_EQ(handles.size(), 4u);
}

TEST_F(DeviceList, EntryPropertiesAndAlternatives) {
  const DeviceManager manager;
  const Device* a = manager.findDeviceBySerial("A-1");
  const Device* b = manager.findDeviceBySerial("B-2");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->deviceFamilyName.read(), "FamA");  // no "DeviceFamilyName": bound to "Family"
  EXPECT_EQ(a->deviceModelName.read(), "ProdA");
  EXPECT_EQ(b->deviceFamilyName.read(), "FamilyB");
  EXPECT_EQ(b->deviceModelName.read(), "ModelB");
  EXPECT_EQ(b->deviceID.read(), 2);
  EXPECT_FALSE(a->userData.isAvailable());
  EXPECT_FALSE(a->interfaceLayout.isValid());
  EXPECT_NO_THROW(a->validateInterfaceLayout(dilGenICam));
  EXPECT_EQ(manager.findDeviceBySerial("Z-*"), nullptr);
}

// The test driver's "UserData" list holds only methods: no "Entries" list to find entries in.
TEST_F(DeviceList, UserDataWithoutEntriesStaysUnavailable) {
  setenv("zoTestDriver_MAINTENANCE", "1", 1);
  const DeviceManager manager;
  EXPECT_NE(ComponentLocator(manager.getDevice(0)->deviceHandle()).findComponent("UserData"), INVALID_ID);
  EXPECT_FALSE(manager.getDevice(0)->userData.isAvailable());
}

TEST_F(DeviceList, OpenDevicesStayOpenUntilTheLastClose) {
  HDMR hDmr = INVALID_ID;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);  // a second user of the device manager
  HDEV hDev = INVALID_ID;
  {
    const DeviceManager manager;
    Device* device = manager.getDevice(0);
    device->open();
    hDev = device->deviceHandle();
  }
  HDRV hDrv = INVALID_ID;
  EXPECT_EQ(DMR_GetDriverHandle(hDev, &hDrv), DMR_NO_ERROR);
  EXPECT_NE(hDrv, INVALID_ID);
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
}

}  // namespace
}  // namespace zoORVANT::duzudav
