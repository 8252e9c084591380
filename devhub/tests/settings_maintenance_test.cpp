// Settings and lists at the exported interface, and the device maintenance functions, over the test driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "devhub/devhub.h"
#include "media_test_support.h"
#include "open_test_device.h"

namespace {

using device_test::driverState;
using device_test::lastError;
using device_test::lastErrorText;

class Settings : public device_test::OpenTestDevice {
 protected:
  // Looks up Gain in the Base setting on each call and keeps no handle. If a lookup fails, the
  // expectation records it and -1 is returned, so the access that follows fails as well.
  HOBJ gain() {
    HLIST base = -1;
    EXPECT_EQ(DMR_FindList(m_hDrv, "Base", dmltSetting, 0, &base), DMR_NO_ERROR);
    HOBJ property = -1;
    EXPECT_EQ(OBJ_GetHandle(base, "Gain", &property), 0);
    return property;
  }
  int gainValue() {
    int value = -1;
    EXPECT_EQ(OBJ_GetI(gain(), &value, 0), 0);
    return value;
  }
};

TEST_F(Settings, SavedLoadedFoundAndDeletedThroughTheDriver) {
  media_test::TempDir dir;
  // The name is a path inside the temporary directory, so the setting is stored there and no other
  // settings are touched.
  const std::string name = dir.file("mySetting");
  ASSERT_EQ(OBJ_SetI(gain(), 7, 0), 0);
  ASSERT_EQ(DMR_SaveSetting(m_hDrv, name.c_str(), sfFile, 1), DMR_NO_ERROR) << lastErrorText();
  EXPECT_EQ(DMR_IsSettingAvailable(name.c_str(), sfFile, 1), DMR_NO_ERROR);
  // The value moves from the saved 7 to 3. Only a load that really restores the file can bring the
  // 7 back.
  ASSERT_EQ(OBJ_SetI(gain(), 3, 0), 0);
  ASSERT_EQ(DMR_LoadSetting(m_hDrv, name.c_str(), sfFile, 1), DMR_NO_ERROR) << lastErrorText();
  EXPECT_EQ(gainValue(), 7);
  EXPECT_EQ(DMR_DeleteSetting(name.c_str(), sfFile, 1), DMR_NO_ERROR) << "saved without a hierarchy";
  // Asking for a setting that no longer exists gives an error code, and the text contains the name
  // that was asked for.
  EXPECT_EQ(DMR_IsSettingAvailable(name.c_str(), sfFile, 1), PROPHANDLING_LIST_CANT_ACCESS_DATA);
  EXPECT_NE(lastErrorText().find("mySetting"), std::string::npos) << lastErrorText();
  // A null name gives a different code here than in the save below, so callers cannot test for one
  // common value.
  EXPECT_EQ(DMR_DeleteSetting(nullptr, sfFile, 1), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid 'pName' pointer");
  EXPECT_EQ(DMR_SaveSetting(m_hDrv, nullptr, sfFile, 1), DMR_INVALID_PARAMETER);
  EXPECT_EQ(DMR_LoadSetting(m_hDrv + 1, name.c_str(), sfFile, 1), DMR_DEV_NOT_FOUND);
}

TEST_F(Settings, DefaultsOnlyForTheUsersScopeAndMissingMethodsAreNotAvailable) {
  // Scope 1 is the one accepted. 2 and 0 are refused before the driver's method is looked up: the
  // method is missing here, yet the error speaks of the scope.
  EXPECT_EQ(DMR_SaveSettingToDefault(m_hDrv, 2), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(lastErrorText(), "Only 'sUser' is supported for the 'scope' parameter");
  EXPECT_EQ(DMR_SaveSystemToDefault(m_hDrv, 0), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(DMR_SaveSettingToDefault(m_hDrv, 1), DMR_FEATURE_NOT_AVAILABLE) << "the driver has no such method";
  EXPECT_EQ(lastErrorText(), "Requested function is not available");
  // This method does exist in the driver, so it is called even with scope 2. Its failure is
  // reported with the method's name and the value it returned.
  EXPECT_EQ(DMR_LoadSettingFromDefault(m_hDrv, 2), DEV_WAIT_FOR_REQUEST_FAILED) << "the scope is not read";
  EXPECT_EQ(lastErrorText(), "Calling function 'LoadSettingsFromDefault@i' returned -2119");
}

TEST_F(Settings, ListsAreCreatedFoundAndDeletedByName) {
  HLIST created = -1;
  ASSERT_EQ(DMR_CreateSetting(m_hDrv, "Mine", "Base", &created), DMR_NO_ERROR) << lastErrorText();
  // -2 differs from the -1 that means not found, so an output the call did not write can be told
  // apart.
  HLIST found = -2;
  ASSERT_EQ(DMR_FindList(m_hDrv, "Mine", dmltSetting, 0, &found), DMR_NO_ERROR);
  EXPECT_EQ(found, created);
  // The handle of the new list is optional, but the parent's name is not, as the next call shows.
  EXPECT_EQ(DMR_CreateRequestControl(m_hDrv, "Ctrl", "Base", nullptr, 0), DMR_NO_ERROR);
  EXPECT_EQ(DMR_CreateRequestControl(m_hDrv, "Other", nullptr, nullptr, 0), DMR_INVALID_PARAMETER);
  ASSERT_EQ(DMR_FindList(m_hDrv, "Ctrl", dmltRequestCtrl, 0, &found), DMR_NO_ERROR);
  EXPECT_NE(found, -1);
  EXPECT_EQ(DMR_DeleteList(m_hDrv, "Mine", dmltSetting), DMR_NO_ERROR);
  // Looking for a name that does not exist is no error: the call succeeds and gives -1. Callers
  // have to check the handle as well as the code.
  ASSERT_EQ(DMR_FindList(m_hDrv, "Mine", dmltSetting, 0, &found), DMR_NO_ERROR);
  EXPECT_EQ(found, -1);
  EXPECT_EQ(DMR_DeleteList(m_hDrv, "Ctrl", dmltRequestCtrl), DMR_NO_ERROR);

  // Base is the parent of the lists created above and cannot be deleted. The lookup afterwards
  // makes sure that the refusal came before any change.
  EXPECT_EQ(DMR_DeleteList(m_hDrv, "Base", dmltSetting), DMR_INVALID_PARAMETER);
  ASSERT_EQ(DMR_FindList(m_hDrv, "Base", dmltSetting, 0, &found), DMR_NO_ERROR);
  EXPECT_NE(found, -1) << "the base setting stays";
  EXPECT_EQ(DMR_DeleteList(m_hDrv, nullptr, dmltSetting), DMR_INVALID_PARAMETER);
  // Requests cannot be deleted through this function, whatever the name is.
  EXPECT_EQ(DMR_DeleteList(m_hDrv, "Mine", dmltRequest), DMR_INVALID_PARAMETER);
  // Deleting an unknown name is an error, in contrast to finding one.
  EXPECT_EQ(DMR_DeleteList(m_hDrv, "Gone", dmltSetting), DMR_FEATURE_NOT_AVAILABLE);
  EXPECT_EQ(DMR_DeleteList(m_hDrv + 1, "Mine", dmltSetting), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_CreateSetting(m_hDrv, nullptr, "Base", nullptr), DMR_INVALID_PARAMETER);
}

TEST_F(Settings, FindListByTypeAndItsRefusals) {
  HLIST found = -2;
  // Without a name the type and the number select the list.
  ASSERT_EQ(DMR_FindList(m_hDrv, nullptr, dmltRequest, 0, &found), DMR_NO_ERROR);
  HLIST request = -2;
  ASSERT_EQ(DMR_FindList(m_hDrv, "Request1", dmltRequest, 0, &request), DMR_NO_ERROR);
  EXPECT_NE(found, -1);
  EXPECT_NE(request, -1);
  // found still holds a valid handle from the first call, so the -1 must have been written by this
  // one.
  EXPECT_EQ(DMR_FindList(m_hDrv, nullptr, dmltIOSubSystem, 0, &found), DMR_NO_ERROR);
  EXPECT_EQ(found, -1) << "no I/O subsystem without maintenance";
  // Driver libraries do not belong to an open device, so they are looked up with -1 in place of a
  // driver handle.
  EXPECT_EQ(DMR_FindList(-1, "zoTestDriver", dmltDeviceDriverLib, 0, &found), DMR_NO_ERROR);
  EXPECT_NE(found, -1);
  EXPECT_EQ(DMR_FindList(-1, "noSuchLibrary", dmltDeviceDriverLib, 0, &found), DMR_NO_ERROR);
  EXPECT_EQ(found, -1);
  EXPECT_EQ(DMR_FindList(m_hDrv, nullptr, dmltSetting, 0, nullptr), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(lastErrorText(), "'pHList' is invalid(NULL)");
  char text[128];
  // The expected text is built at run time because the handle's value is not fixed. The unknown
  // list type 10 appears in it as 0x0000000a.
  std::snprintf(text, sizeof text, "Invalid list type (0x0000000a) for driver handle 0x%08x", unsigned(m_hDrv));
  EXPECT_EQ(DMR_FindList(m_hDrv, nullptr, 10, 0, &found), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), text);
  std::snprintf(text, sizeof text, "'CameraDescriptions' list not found for driver handle 0x%08x", unsigned(m_hDrv));
  // The type is known but this device has no such list, which is an error here. The I/O subsystem
  // above is treated differently and gives success with -1.
  EXPECT_EQ(DMR_FindList(m_hDrv, nullptr, dmltCameraDescriptions, 0, &found), DMR_FEATURE_NOT_AVAILABLE);
  EXPECT_EQ(lastErrorText(), text);
  EXPECT_EQ(DMR_FindList(m_hDrv, nullptr, dmltImageMemoryManager, 0, &found), DMR_FEATURE_NOT_AVAILABLE);
  std::snprintf(text, sizeof text, "Driver handle('hDrv') 0x%08x does not refer to a valid device",
                unsigned(m_hDrv + 1));
  EXPECT_EQ(DMR_FindList(m_hDrv + 1, nullptr, dmltSetting, 0, &found), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(lastErrorText(), text);
}

class Maintenance : public device_test::OpenTestDevice {
  // With this variable set the test driver offers the maintenance methods and lists that the other
  // fixtures find missing.
  void configure() override { setenv("zoTestDriver_MAINTENANCE", "1", 1); }

 protected:
  // The test driver notes the last method called in its state. Comparing that name shows which
  // driver method a DMR function ended up in.
  std::string lastMethod() { return driverState()->lastMethod; }
  // Fails the test if the lookup itself reports an error. A list that is merely absent comes back
  // as -1, so the caller decides whether that is right.
  HLIST find(int type, const char* name, int number = 0) {
    HLIST found = -2;
    EXPECT_EQ(DMR_FindList(m_hDrv, name, type, number, &found), DMR_NO_ERROR) << lastErrorText();
    return found;
  }
};

TEST_F(Maintenance, EntryMethodsGetTheirArguments) {
  // The state is dereferenced throughout the test, so a missing one has to end it here.
  ASSERT_NE(driverState(), nullptr);
  EXPECT_EQ(DMR_UpdateFirmware(m_hDev), 7) << "the method's own result";
  EXPECT_EQ(lastMethod(), "UpdateFirmware@i");
  EXPECT_EQ(DMR_SetDeviceID(m_hDev, 42), DMR_NO_ERROR);
  EXPECT_EQ(lastMethod(), "SetDeviceID@ii");
  EXPECT_EQ(driverState()->lastMethodValue, 42);
  EXPECT_EQ(DMR_DeleteUserDataEntry(m_hDev, 1), DMR_NO_ERROR);
  EXPECT_EQ(lastMethod(), "DeleteUserDataEntry@ii");
  EXPECT_EQ(driverState()->lastMethodValue, 1);
  // 0xFFFF is 65535, the last index that fits into 16 bits.
  EXPECT_EQ(DMR_DeleteUserDataEntry(m_hDev, 0xFFFF), DMR_NO_ERROR);
  EXPECT_EQ(driverState()->lastMethodValue, 0xFFFF) << "the highest 16-bit index is passed on";
  // An index beyond 16 bits is refused, not cut: 65537 used to delete entry 1.
  driverState()->lastMethodValue = 12345;
  // Cut to 16 bits these values would be 1, 0, 65535 and 0, all of them valid indexes. That is why
  // the full value has to be checked before it is passed on.
  for (const int index : {65537, 0x10000, -1, INT32_MIN}) {
    EXPECT_EQ(DMR_DeleteUserDataEntry(m_hDev, index), DEV_INPUT_PARAM_INVALID) << index;
    EXPECT_EQ(lastError(), std::make_pair(int(DEV_INPUT_PARAM_INVALID),
                                          "Invalid user data entry index(" + std::to_string(index) + ")"));
    EXPECT_EQ(driverState()->lastMethodValue, 12345) << index << " reached the driver";
  }
  // Starting from 0 shows that the -1 checked below was set by the call.
  HOBJ entry = 0;
  EXPECT_EQ(DMR_CreateUserDataEntry(m_hDev, &entry), DMR_NO_ERROR);
  EXPECT_EQ(lastMethod(), "CreateUserDataEntry@i");
  EXPECT_EQ(entry, -1) << "a method that writes no handle into its parameter gives none";
  EXPECT_EQ(DMR_CreateUserDataEntry(m_hDev, nullptr), DMR_NO_ERROR);
  EXPECT_EQ(DMR_WriteUserDataToHardware(m_hDev), DMR_NO_ERROR);
  EXPECT_EQ(lastMethod(), "WriteUserDataToHardware@i");
  // A driver handle is passed where a device handle is expected. The two kinds are not
  // interchangeable.
  EXPECT_EQ(DMR_SetDeviceID(m_hDrv, 1), DMR_DEV_NOT_FOUND) << "not an entry of the device list";
  EXPECT_EQ(lastError(), std::make_pair(int(DMR_DEV_NOT_FOUND), std::string("Device not found")));
}

TEST_F(Maintenance, CameraDescriptionsProgramsAndInputs) {
  // Without a name the call gives the list that holds the descriptions, and with a name a single
  // one.
  const HLIST descriptions = find(dmltCameraDescriptions, nullptr);
  const HLIST description = find(dmltCameraDescriptions, "Desc0");
  ASSERT_NE(descriptions, -1);
  ASSERT_NE(description, -1);
  EXPECT_EQ(DMR_ExportCameraDescription(m_hDrv, description), DMR_NO_ERROR) << lastErrorText();
  EXPECT_EQ(lastMethod(), "Export@i");
  EXPECT_EQ(DMR_ImportCameraDescription(m_hDrv, description), DMR_NO_ERROR);
  EXPECT_EQ(lastMethod(), "Import@i");
  EXPECT_EQ(DMR_CopyCameraDescription(m_hDrv, description, "Copied"), DMR_NO_ERROR);
  EXPECT_EQ(lastMethod(), "Copy@is:Copied");
  // The Base setting is a real list but neither a camera description nor an RTC program. Using its
  // handle proves that the kind of list is checked, not just whether the handle exists.
  const HLIST other = find(dmltSetting, "Base");
  EXPECT_EQ(DMR_ExportCameraDescription(m_hDrv, other), DMR_CAMERA_DESCRIPTION_INVALID);
  char text[128];
  std::snprintf(text, sizeof text, "The provided handle(0x%08x) does NOT reference a camera description",
                unsigned(other));
  EXPECT_EQ(lastErrorText(), text);

  const HLIST program = find(dmltRTCtr, nullptr, 0);
  ASSERT_NE(program, -1);
  // Programs are found by number, and one that does not exist gives success with -1.
  EXPECT_EQ(find(dmltRTCtr, nullptr, 2), -1);
  EXPECT_EQ(DMR_LoadRTCtrProgram(m_hDrv, program), DMR_NO_ERROR);
  EXPECT_EQ(lastMethod(), "Load@i");
  EXPECT_EQ(DMR_SaveRTCtrProgram(m_hDrv, program), DMR_NO_ERROR);
  EXPECT_EQ(lastMethod(), "Save@i");
  EXPECT_EQ(DMR_LoadRTCtrProgram(m_hDrv, other), DEV_INVALID_RTC_NUMBER);
  std::snprintf(text, sizeof text, "Invalid RTC handle(0x%08x)", unsigned(other));
  EXPECT_EQ(lastErrorText(), text);

  // The count is taken first and compared with one more, so updates made earlier do not matter.
  const int updates = driverState()->ioUpdateCount;
  EXPECT_EQ(DMR_UpdateDigitalInputs(m_hDrv), DMR_NO_ERROR);
  EXPECT_EQ(driverState()->ioUpdateCount, updates + 1);
  EXPECT_EQ(DMR_UpdateDigitalInputs(m_hDrv + 1), DMR_DEV_NOT_FOUND);

  // The same call is refused as not available when the driver runs without maintenance.
  EXPECT_EQ(DMR_SaveSettingToDefault(m_hDrv, 1), DMR_NO_ERROR);
  EXPECT_EQ(lastMethod(), "SaveSettingsToDefault@i");
  EXPECT_NE(find(dmltImageMemoryManager, nullptr), -1);
  for (int type : {dmltInfo, dmltStatistics, dmltSystemSettings, dmltIOSubSystem, dmltDeviceSpecificData}) {
    EXPECT_NE(find(type, nullptr), -1) << type;
  }
}

// Leaves configure alone, so the driver runs without the maintenance methods.
class MaintenanceWithoutMethods : public device_test::OpenTestDevice {};

TEST_F(MaintenanceWithoutMethods, MissingMethodsAreNotAvailable) {
  EXPECT_EQ(DMR_UpdateFirmware(m_hDev), DMR_FEATURE_NOT_AVAILABLE);
  EXPECT_EQ(lastErrorText(), "Requested function is not available");
  EXPECT_EQ(DMR_CreateUserDataEntry(m_hDev, nullptr), DMR_FEATURE_NOT_AVAILABLE);
  // Handle 0 is no description, yet the error is about the device. Whether descriptions are
  // supported is decided before the handle is looked at.
  EXPECT_EQ(DMR_ExportCameraDescription(m_hDrv, 0), DMR_FEATURE_NOT_AVAILABLE);
  EXPECT_EQ(lastErrorText(), "Camera descriptions are not supported by this device");
  // Having no inputs to update counts as success, unlike the missing methods above.
  EXPECT_EQ(DMR_UpdateDigitalInputs(m_hDrv), DMR_NO_ERROR) << "nothing to update";
  // Closing is repeated until it no longer succeeds, so that no initialisation is left open. After
  // that even a device handle that was valid before gives DMR_NOT_INITIALIZED.
  while (DMR_Close() == DMR_NO_ERROR) {
  }
  EXPECT_EQ(DMR_SetDeviceID(m_hDev, 1), DMR_NOT_INITIALIZED);
}

}  // namespace
