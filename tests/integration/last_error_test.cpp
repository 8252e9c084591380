// The calling thread's last error over the calls of devhub.h, on the virtual device: a call that fails
// leaves its own code and a text (never the text of an earlier failure, never none), a call that
// succeeds leaves 0.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "devhub_last_error.h"
#include "objmodel/objmodel.h"
#include "virtual_device_fixture.h"

namespace integration {
namespace {

using zo::devhub::test::lastErrorText;

// It stands in for a device entry, a driver handle and an object handle alike. Being positive, it
// also differs from -1, the value the handle variables here start with.
constexpr int kBogus = 0x7ff01234;  // a handle no call ever gave
// Any code other than 0 works here, as long as no case expects it. A successful call that leaves
// the last error untouched is then reported as -2999 instead of 0.
constexpr int kStaleCode = -2999;
constexpr const char kStaleText[] = "a failure of an earlier call";
// Run also uses this value to choose its checks: a case with this code must leave 0 behind, while
// a case with another code must leave that code and a fresh text.
constexpr int kSuccess = 0;

// One row of a table for Run. The call is stored, not made, when the table is built, because Run
// has to plant the stale error first. The lambdas capture the test's locals by reference, so a
// handle or pointer filled by one row is seen by the rows below it; captured by value, those rows
// would still get the initial -1 or null.
struct Case {
  const char* what;
  std::function<int()> call;
  int code;  // the result; kSuccess for a call that succeeds
};

// SetUp leaves one closed driver handle and one device entry that can be opened again, next to the
// device of the base fixture. The tests hand tables of calls to Run, and where the exact wording
// matters they compare lastErrorText themselves, directly after the call.
class LastError : public VirtualDevice {
 protected:
  // A fatal assertion in the base SetUp returns only from that function, so HasFatalFailure is
  // asked before going on. A fatal failure in here keeps the test body from running, so the tests
  // can rely on both members being set.
  void SetUp() override {
    VirtualDevice::SetUp();
    if (HasFatalFailure()) return;
    // A second device, opened and closed: its driver handle is one a program may still hold.
    HDEV second = -1;
    ASSERT_EQ(DMR_GetDevice(&second, dmdsmSerial, "VD000002", 0, '*'), DMR_NO_ERROR);
    ASSERT_EQ(DMR_OpenDevice(second, &m_closedDrv), DMR_NO_ERROR);
    // m_closedDrv deliberately keeps its value after the close: the number itself is what the
    // tests pass on as a handle that is no longer open.
    ASSERT_EQ(DMR_CloseDevice(m_closedDrv, second), DMR_NO_ERROR);
    m_second = second;
  }

  // Each call starts from a stale error, so that one that leaves the last error alone shows.
  static void Run(const std::vector<Case>& cases) {
    // The order of the rows matters, since later ones use what earlier ones produced. The checks
    // are EXPECTs, so the loop goes on after a failure, and one failed row can make the rows that
    // depend on it fail too. Look at the first failure.
    for (const Case& c : cases) {
      // All rows fail at the same source lines, so this name is what tells them apart in the
      // output.
      SCOPED_TRACE(c.what);
      // Planted anew for each row. Done only once before the loop, the first call to set or clear
      // the error would hide a later one that does neither.
      objmodelSetLastError(kStaleCode, kStaleText);
      // The error is read directly after the call. Another library call in between could replace
      // the code and text that belong to this row.
      const int result = c.call();
      int code = 0;
      const std::string text = lastErrorText(&code);
      EXPECT_EQ(result, c.code) << text;
      // For a success only the code counts; the text is just printed if the check fails.
      if (c.code == kSuccess) {
        EXPECT_EQ(code, 0) << text;
        continue;
      }
      // The failure has to be reported twice with the same number, as the return value and as the
      // thread's last error. A call returning the expected code but leaving -2999 behind passes
      // the check above and fails here.
      EXPECT_EQ(code, result) << text;
      // The three text checks catch different slips: a text left from before, a code set without a
      // text, and the generic text for no error next to a failure code.
      EXPECT_NE(text, kStaleText);
      EXPECT_NE(text, "");
      EXPECT_NE(text, "No error");
    }
  }

  // Stays -1 until SetUp has opened the second device.
  HDRV m_closedDrv = -1;
  // The device entry outlives the close in SetUp, so DeviceListOpenAndClose can open it again.
  HDEV m_second = -1;
};

// hDrv ties the last rows together: DMR_OpenDevice fills it, the first DMR_CloseDevice closes it,
// and the second passes the same number again and must get DMR_DEV_NOT_FOUND. Matches are counted
// from 0, so asking for match 1 of a serial that one device has finds nothing.
TEST_F(LastError, DeviceListOpenAndClose) {
  HDEV hDev = -1;
  HDRV hDrv = -1;
  unsigned int count = 0;
  DeviceInfoRecord info{};
  int inUse = 0;
  // DMR_GetDeviceInfoEx takes the size by address, so it needs a variable, which its three rows
  // share.
  size_t size = sizeof inUse;
  Run({
      {"DMR_Init without a pointer", [] { return DMR_Init(nullptr); }, DMR_INVALID_PARAMETER},
      {"DMR_UpdateDeviceList with a reserved value", [] { return DMR_UpdateDeviceList(1, 0); },
       DEV_INPUT_PARAM_INVALID},
      {"DMR_UpdateDeviceList", [] { return DMR_UpdateDeviceList(0, 0); }, kSuccess},
      {"DMR_GetDeviceCount without a pointer", [] { return DMR_GetDeviceCount(nullptr); }, DMR_INVALID_PARAMETER},
      {"DMR_GetDeviceCount", [&] { return DMR_GetDeviceCount(&count); }, kSuccess},
      {"DMR_GetDevice of a serial that is not there",
       [&] { return DMR_GetDevice(&hDev, dmdsmSerial, "NOSUCH01", 0, '*'); }, DMR_DEV_NOT_FOUND},
      {"DMR_GetDevice of a second match that is not there",
       [&] { return DMR_GetDevice(&hDev, dmdsmSerial, "VD000001", 1, '*'); }, DMR_DEV_NOT_FOUND},
      {"DMR_GetDevice with an unknown search mode", [&] { return DMR_GetDevice(&hDev, 9, "VD000001", 0, '*'); },
       DEV_INPUT_PARAM_INVALID},
      {"DMR_GetDeviceWithStringID without the ID it compares",
       [&] { return DMR_GetDeviceWithStringID(&hDev, dmdsmSerial | dmdsmUseDevID, "VD000001", nullptr, '*'); },
       DEV_INPUT_PARAM_INVALID},
      {"DMR_GetDevice", [&] { return DMR_GetDevice(&hDev, dmdsmSerial, "VD000002", 0, '*'); }, kSuccess},
      {"DMR_GetDeviceInfo past the list", [&] { return DMR_GetDeviceInfo(100000, &info, sizeof info); },
       DMR_DEV_NOT_FOUND},
      {"DMR_GetDeviceInfo", [&] { return DMR_GetDeviceInfo(0, &info, sizeof info); }, kSuccess},
      {"DMR_GetDeviceInfoEx of a bogus entry",
       [&] { return DMR_GetDeviceInfoEx(kBogus, dmditDeviceIsInUse, &inUse, &size); }, DMR_DEV_NOT_FOUND},
      {"DMR_GetDeviceInfoEx of an unknown kind", [&] { return DMR_GetDeviceInfoEx(m_dev, 77, &inUse, &size); },
       PROPHANDLING_INVALID_INPUT_PARAMETER},
      {"DMR_GetDeviceInfoEx", [&] { return DMR_GetDeviceInfoEx(m_dev, dmditDeviceIsInUse, &inUse, &size); }, kSuccess},
      {"DMR_OpenDevice of a bogus entry", [&] { return DMR_OpenDevice(kBogus, &hDrv); }, DMR_DEV_NOT_FOUND},
      {"DMR_GetDriverHandle of a bogus entry", [&] { return DMR_GetDriverHandle(kBogus, &hDrv); }, DMR_DEV_NOT_FOUND},
      {"DMR_OpenDevice", [&] { return DMR_OpenDevice(m_second, &hDrv); }, kSuccess},
      {"DMR_CloseDevice", [&] { return DMR_CloseDevice(hDrv, m_second); }, kSuccess},
      {"DMR_CloseDevice of a closed handle", [&] { return DMR_CloseDevice(hDrv, m_second); }, DMR_DEV_NOT_FOUND},
  });
}

// Every request function on a driver handle that was never open and on one that was closed: -2100, with
// a text that names the handle instead of whatever failed before.
TEST_F(LastError, RequestsOnAHandleThatIsNotOpen) {
  // The cast gives both elements the type HDRV, without which the braced list might not have a
  // single type to deduce. The whole table runs once for each handle.
  for (const HDRV hDrv : {HDRV(kBogus), m_closedDrv}) {
    SCOPED_TRACE(hDrv == kBogus ? "never opened" : "closed");
    // These variables only give the calls somewhere to write; nothing reads them afterwards.
    int nr = -1;
    RequestResult result{};
    RequestInfo info{};
    ImageBuffer* buffer = nullptr;
    char text[64] = "";
    HLIST hList = -1;
    Run({
        {"DMR_AcquisitionStart", [&] { return DMR_AcquisitionStart(hDrv); }, DMR_DEV_NOT_FOUND},
        {"DMR_AcquisitionStop", [&] { return DMR_AcquisitionStop(hDrv); }, DMR_DEV_NOT_FOUND},
        {"DMR_ImageRequestSingle", [&] { return DMR_ImageRequestSingle(hDrv, 0, nullptr); }, DMR_DEV_NOT_FOUND},
        {"DMR_ImageRequestWaitFor", [&] { return DMR_ImageRequestWaitFor(hDrv, 0, 0, &nr); }, DMR_DEV_NOT_FOUND},
        {"DMR_ImageRequestUnlock", [&] { return DMR_ImageRequestUnlock(hDrv, 0); }, DMR_DEV_NOT_FOUND},
        {"DMR_ImageRequestReset", [&] { return DMR_ImageRequestReset(hDrv, 0, 0); }, DMR_DEV_NOT_FOUND},
        {"DMR_ImageRequestConfigure", [&] { return DMR_ImageRequestConfigure(hDrv, 0, 0, nullptr); },
         DMR_DEV_NOT_FOUND},
        {"DMR_ImageRequestResultQueueElementCount",
         [&] { return DMR_ImageRequestResultQueueElementCount(hDrv, 0, &nr); }, DMR_DEV_NOT_FOUND},
        {"DMR_GetImageRequestResult", [&] { return DMR_GetImageRequestResult(hDrv, 0, &result); }, DMR_DEV_NOT_FOUND},
        {"DMR_GetImageRequestInfoEx", [&] { return DMR_GetImageRequestInfoEx(hDrv, 0, &info, sizeof info, 0, 0); },
         DMR_DEV_NOT_FOUND},
        {"DMR_GetImageRequestBuffer", [&] { return DMR_GetImageRequestBuffer(hDrv, 0, &buffer); }, DMR_DEV_NOT_FOUND},
        {"DMR_GetImageRequestParamS", [&] { return DMR_GetImageRequestParamS(hDrv, 0, irpResult, text, sizeof text); },
         DMR_DEV_NOT_FOUND},
        {"DMR_ImageRequestSave", [&] { return DMR_ImageRequestSave(hDrv, 0, "never.png", 13); }, DMR_DEV_NOT_FOUND},
        {"DMR_FindList", [&] { return DMR_FindList(hDrv, "Base", dmltSetting, 0, &hList); }, DMR_DEV_NOT_FOUND},
        {"DMR_LoadSetting", [&] { return DMR_LoadSetting(hDrv, "Base", 1, 1); }, DMR_DEV_NOT_FOUND},
        {"DMR_UpdateDigitalInputs", [&] { return DMR_UpdateDigitalInputs(hDrv); }, DMR_DEV_NOT_FOUND},
    });
  }
  // The finished text has 65 characters, so 96 bytes hold it with its terminator. A longer wording
  // needs a look at this size, because snprintf would cut it off silently.
  char expected[96];
  // The handle is printed as eight hex digits padded with zeros, so 0x12 would appear as
  // 0x00000012. The cast is there because %x takes an unsigned value.
  std::snprintf(expected, sizeof expected, "Driver handle('hDrv') 0x%08x does not refer to a valid device",
                unsigned(m_closedDrv));
  // Run accepts any fresh text, so the wording is checked here, with a new call whose error is
  // read at once.
  EXPECT_EQ(DMR_ImageRequestSingle(m_closedDrv, 0, nullptr), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(lastErrorText(), expected);
}

// The wait with nothing queued has to come before DMR_ImageRequestSingle, or it could find a
// request. The wait after it fills nr, which the following rows use, so the unlock of nr stays
// behind them.
TEST_F(LastError, RequestsOnTheOpenDevice) {
  int nr = -1;
  int count = -1;
  RequestInfo info{};
  ImageBuffer* buffer = nullptr;
  // Four bytes are meant to be too few for the state's text; a larger array would turn the
  // expected DMR_INPUT_BUFFER_TOO_SMALL into a success.
  char text[4] = "";
  Run({
      // Under the default AcquisitionStartStopBehaviour the driver starts by itself.
      {"DMR_AcquisitionStart", [&] { return DMR_AcquisitionStart(m_drv); }, DMR_FEATURE_NOT_AVAILABLE},
      {"DMR_ImageRequestWaitFor with nothing queued", [&] { return DMR_ImageRequestWaitFor(m_drv, 0, 0, &nr); },
       DEV_WAIT_FOR_REQUEST_FAILED},
      {"DMR_ImageRequestConfigure with a reserved value",
       [&] { return DMR_ImageRequestConfigure(m_drv, 0, 1, nullptr); }, DEV_INPUT_PARAM_INVALID},
      {"DMR_ImageRequestUnlock of a request number past the requests",
       [&] { return DMR_ImageRequestUnlock(m_drv, 100000); }, DEV_INVALID_REQUEST_NUMBER},
      {"DMR_ImageRequestSingle", [&] { return DMR_ImageRequestSingle(m_drv, 0, nullptr); }, kSuccess},
      {"DMR_ImageRequestWaitFor", [&] { return DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr); }, kSuccess},
      {"DMR_ImageRequestResultQueueElementCount",
       [&] { return DMR_ImageRequestResultQueueElementCount(m_drv, 0, &count); }, kSuccess},
      {"DMR_GetImageRequestInfoEx with a reserved value",
       [&] { return DMR_GetImageRequestInfoEx(m_drv, nr, &info, sizeof info, 1, 0); }, DEV_INPUT_PARAM_INVALID},
      {"DMR_GetImageRequestBuffer of a request number past the requests",
       [&] { return DMR_GetImageRequestBuffer(m_drv, 100000, &buffer); }, DEV_INVALID_REQUEST_NUMBER},
      {"DMR_GetImageRequestParamS into a small buffer",
       [&] { return DMR_GetImageRequestParamS(m_drv, nr, irpState, text, sizeof text); }, DMR_INPUT_BUFFER_TOO_SMALL},
      {"DMR_GetImageRequestBuffer", [&] { return DMR_GetImageRequestBuffer(m_drv, nr, &buffer); }, kSuccess},
      {"DMR_ReleaseImageRequestBufferDesc", [&] { return DMR_ReleaseImageRequestBufferDesc(&buffer); }, kSuccess},
      {"DMR_ReleaseImageRequestBufferDesc of nothing", [&] { return DMR_ReleaseImageRequestBufferDesc(&buffer); },
       DMR_INVALID_PARAMETER},
      {"DMR_ImageRequestSave into a folder that is not there",
       [&] { return DMR_ImageRequestSave(m_drv, nr, "/nonexistent-folder/a.png", 13); }, DMR_INTERNAL_ERROR},
      {"DMR_ImageRequestUnlock", [&] { return DMR_ImageRequestUnlock(m_drv, nr); }, kSuccess},
      {"DMR_ImageRequestReset", [&] { return DMR_ImageRequestReset(m_drv, 0, 0); }, kSuccess},
  });
}

// The setting "Second" is created from "Base", deleted, and deleted again to get the failure for a
// missing one. Moving or dropping one of these rows changes what the others return.
TEST_F(LastError, SettingsListsAndFeatures) {
  HLIST hList = -1;
  HOBJ hObj = -1;
  int value = 0;
  char name[64] = "";
  // Looked up before Run, so that the lookup cannot disturb the error planted for a row.
  const HOBJ testMode = Handle("Camera/TestMode");
  Run({
      {"DMR_FindList of an unknown list type", [&] { return DMR_FindList(m_drv, nullptr, 10, 0, &hList); },
       DMR_INVALID_PARAMETER},
      {"DMR_FindList", [&] { return DMR_FindList(m_drv, "Base", dmltSetting, 0, &hList); }, kSuccess},
      {"DMR_CreateSetting", [&] { return DMR_CreateSetting(m_drv, "Second", "Base", &hList); }, kSuccess},
      {"DMR_DeleteList", [&] { return DMR_DeleteList(m_drv, "Second", dmltSetting); }, kSuccess},
      {"DMR_DeleteList of a setting that is not there", [&] { return DMR_DeleteList(m_drv, "Second", dmltSetting); },
       DMR_FEATURE_NOT_AVAILABLE},
      {"DMR_DeleteList of the base setting", [&] { return DMR_DeleteList(m_drv, "Base", dmltSetting); },
       DMR_INVALID_PARAMETER},
      {"DMR_DeleteList of a list type that cannot be deleted", [&] { return DMR_DeleteList(m_drv, "X", dmltInfo); },
       DMR_INVALID_PARAMETER},
      {"DMR_SaveSettingToDefault in a scope it does not take", [&] { return DMR_SaveSettingToDefault(m_drv, 0); },
       DEV_INPUT_PARAM_INVALID},
      {"DMR_IsSettingAvailable of a setting never saved", [&] { return DMR_IsSettingAvailable("NeverSaved", 1, 1); },
       PROPHANDLING_LIST_CANT_ACCESS_DATA},
      // A bare name that exists nowhere is an answer, not a failure: the handle is INVALID_ID.
      {"OBJ_GetHandle of a name that is not there", [&] { return OBJ_GetHandle(m_base, "TestMod", &hObj); }, kSuccess},
      {"OBJ_GetHandle", [&] { return OBJ_GetHandle(m_base, "TestMode", &hObj); }, kSuccess},
      {"OBJ_GetHandle without a pointer", [&] { return OBJ_GetHandle(m_base, "TestMode", nullptr); },
       PROPHANDLING_INVALID_INPUT_PARAMETER},
      {"OBJ_SetS of a value that is none of the names", [&] { return OBJ_SetS(testMode, "Mono9", 0); },
       PROPHANDLING_INVALID_PROP_VALUE},
      {"OBJ_SetI", [&] { return OBJ_SetI(testMode, kHorizontalMonoRamp, 0); }, kSuccess},
      {"OBJ_GetI", [&] { return OBJ_GetI(testMode, &value, 0); }, kSuccess},
      {"OBJ_GetI of a bogus handle", [&] { return OBJ_GetI(kBogus, &value, 0); }, PROPHANDLING_LIST_ID_INVALID},
      {"OBJ_SetS on INVALID_ID", [&] { return OBJ_SetS(INVALID_ID, "x", 0); }, PROPHANDLING_LIST_ID_INVALID},
      {"OBJ_GetName", [&] { return OBJ_GetName(testMode, name, sizeof name); }, kSuccess},
  });
}

// image and copy go through their whole life in the table: allocated, copied, released. The second
// release of copy relies on the first having left nothing to release, and image is released before
// DMR_LoadImageBuffer gets the same pointer.
TEST_F(LastError, RecordsFilesAndVideoStreams) {
  ImageBuffer* image = nullptr;
  ImageBuffer* copy = nullptr;
  Run({
      {"DMR_AllocImageBuffer", [&] { return DMR_AllocImageBuffer(&image, ibpfMono8, 8, 8); }, kSuccess},
      {"DMR_CopyImageBuffer with flags", [&] { return DMR_CopyImageBuffer(image, &copy, 1); }, DEV_INPUT_PARAM_INVALID},
      {"DMR_CopyImageBuffer", [&] { return DMR_CopyImageBuffer(image, &copy, 0); }, kSuccess},
      {"DMR_SaveImageBuffer without a file name", [&] { return DMR_SaveImageBuffer(image, nullptr, 13); },
       DMR_INVALID_PARAMETER},
      {"DMR_ReleaseImageBuffer", [&] { return DMR_ReleaseImageBuffer(&copy); }, kSuccess},
      {"DMR_ReleaseImageBuffer of nothing", [&] { return DMR_ReleaseImageBuffer(&copy); }, DMR_INVALID_PARAMETER},
      {"DMR_ReleaseImageBuffer", [&] { return DMR_ReleaseImageBuffer(&image); }, kSuccess},
      {"DMR_LoadImageBuffer of a file that is not there",
       [&] { return DMR_LoadImageBuffer(&image, "/nonexistent-folder/a.png", 0); }, DMR_FILE_ACCESS_ERROR},
      {"DMR_CloseVideoStream without a stream", [] { return DMR_CloseVideoStream(nullptr); }, DMR_INVALID_PARAMETER},
      {"DMR_ImageRequestSaveToVideoStream of a bogus device",
       [] { return DMR_ImageRequestSaveToVideoStream(kBogus, 0, nullptr); }, DMR_DEV_NOT_FOUND},
  });
}

// A serial written in another case than the device's is not found, and the text says which one is there.
TEST_F(LastError, ASerialInTheWrongCaseNamesTheOneThatIsThere) {
  // This test does without Run because it compares whole texts, which Run does not.
  HDEV hDev = -1;
  // Only the case of the letters differs from VD000001, so the search fails with the same code as
  // for an unknown serial, and the text alone gives the reason.
  EXPECT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "vd000001", 0, '*'), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(lastErrorText(),
            "No device with the serial 'vd000001' was found; serials are compared case by case, and 'VD000001' is "
            "there");
  // NOSUCH01 matches no device in any case, so the text must end without the hint. Coming second,
  // this call also shows that the hint is not carried over from the one before.
  EXPECT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "NOSUCH01", 0, '*'), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(lastErrorText(), "No device with the serial 'NOSUCH01' was found");
}

}  // namespace
}  // namespace integration
