// The driver object of an opened test device: its property tree, the failure path of its construction,
// and the rights its methods and properties demand.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "driver_harness.h"

namespace dh {
namespace {

using Names = std::vector<std::string>;

// Opens test devices and compares their property trees, limits and method results with fixed names
// and error codes. The tests share the one DriverLibrary, while an OpenDevice local to a test
// closes its device at the end of the scope, so a serial can be opened again by the next test. The
// parameterized fixture derived from this one calls DriverInit directly, because there the failure
// is the expected outcome. Expected numbers such as queue limits and request counts follow from
// the device table in the harness.
class DriverObjectTest : public ::testing::Test {
 protected:
  // Called only for its side effect: the one-time setup runs here, and an exception from it is
  // reported against the fixture.
  void SetUp() override { DriverLibrary::Instance(); }
};

// One open device shows up as two children of the root list: one named by its serial and one with
// "Invisible" appended. The names are compared in order, so a component that moved fails as surely
// as one that is missing.
TEST_F(DriverObjectTest, OpeningBuildsTheDriverTree) {
  OpenDevice device("TD0001");
  ASSERT_NE(device.root(), INVALID_ID);
  EXPECT_EQ(NameOf(device.root()), "TD0001");
  EXPECT_EQ(RootChild("TD0001"), device.root());
  const HOBJ hidden = RootChild("TD0001Invisible");
  ASSERT_NE(hidden, INVALID_ID);
  // Tests a single bit of the flag word; the other flags are left open.
  EXPECT_NE(FlagsOf(hidden) & cfDisallowSerialize, 0);

  const HOBJ driverData = device.Find("DriverData");
  ASSERT_NE(driverData, INVALID_ID);
  // The empty name is position 1, which has to stay unoccupied: "Methods" belongs at position 2,
  // not directly after "ImagingSubsystem".
  EXPECT_EQ(ChildNames(driverData), (Names{"ImagingSubsystem", "", "Methods", "Statistics", "System", "Info"}));
  EXPECT_EQ(ChildNames(hidden), (Names{"ImageBuffer", "Callbacks", "Aoi", "ImageRequestCtrl", "System",
                                       "DeviceSpecificData", "Setting", "BufferPart", "Request"}));
  EXPECT_EQ(ChildNames(ChildByName(hidden, "Callbacks")),
            (Names{"DriverAOIPropChangedStub@ii", "DriverRequestControlPropChangedStub@ii",
                   "DriverUpdateSystemSettings@i", "MemoryInitFeatureChanged@ii"}));
  EXPECT_EQ(ChildNames(ChildByName(hidden, "Aoi")), (Names{"X", "Y", "W", "H"}));
  EXPECT_EQ(ChildNames(device.Find("DriverData/Methods")),
            (Names{"AcquisitionStart@i", "AcquisitionStop@i", "CreateRequestControl@iss", "CreateSetting@iss",
                   "GetInstance@p", "ImageRequestConfigure@ii", "ImageRequestResultQueueElementCount@ii",
                   "ImageRequestReset@iii", "ImageRequestSingle@ii", "ImageRequestUnlock@ii",
                   "ImageRequestWaitFor@iii", "LoadDocFile@is", "LoadSettings@isii", "LoadSettingsFromDefault@i",
                   "SaveDocFile@is", "SaveSettings@isii", "SaveSettingsToDefault@i", "SaveSystemToDefault@i"}));
  EXPECT_EQ(ChildNames(device.Find("DriverData/Statistics")),
            (Names{"ResetStatistics@i", "FramesPerSecond", "BandwidthConsumed", "FrameCount", "ErrorCount",
                   "TimedOutRequestsCount", "AbortedRequestsCount", "LostImagesCount", "FramesIncompleteCount",
                   "MissingDataAverage_pc", "RetransmitCount", "", "QueueTime_s", "CaptureTime_s", "ImageProcTime_s",
                   "FormatConvertTime_s"}));
  const Names info = ChildNames(device.Find("DriverData/Info"));
  // Fatal, because the loop below indexes up to 12 and the vector's operator[] does not check its
  // range.
  ASSERT_GE(info.size(), 13u);
  const std::pair<unsigned, const char*> infoSlots[] = {
      {0, "DriverVersion"}, {1, "DriverDate"}, {2, "DeviceDriverVersion"}, {3, "State"}, {4, "LoadedSettings"},
      {6, "CaptureBufferAlignment"}, {7, "CurrentRequestLayout"}, {9, "LogFile"},
      {11, "SystemPhysicalProcessorCount"}, {12, "SystemLogicalProcessorCount"}};
  // Compares only the listed positions; 5, 8 and 10 are not in the table, so whatever they hold
  // does not matter here.
  for (const auto& [slot, name] : infoSlots) EXPECT_EQ(info[slot], name) << slot;
  EXPECT_EQ(GetInt(device.Find("DriverData/Info/CaptureBufferAlignment")), 1);
  EXPECT_EQ(ChildNames(device.Find("DriverData/ImagingSubsystem")),
            (Names{"Setting", "ImageRequestCtrl", "Requests", "", "DeviceSpecificData"}));
  EXPECT_EQ(ChildNames(device.Find("DriverData/ImagingSubsystem/Setting")), (Names{"Base"}));
  EXPECT_EQ(GetText(device.Find("DriverData/ImagingSubsystem/Setting/Base/BasedOn")), "Default");
  EXPECT_EQ(ChildNames(device.Find("DriverData/ImagingSubsystem/DeviceSpecificData")),
            (Names{"DefectiveFilterParameter", "FlatFieldFilterParameter", "DarkCurrentFilterParameter"}));
  EXPECT_EQ(ChildNames(device.Find("DriverData/ImagingSubsystem/ImageRequestCtrl/Base")),
            (Names{"Mode", "ImageCount", "Setting", "RequestQueue", "ResultQueue", "RequestToUse"}));
}

// Ties the entry options to the tree: TD0001 is registered with three result queues and four
// requests, TD0002 with one of each and with control of the image processing mode.
TEST_F(DriverObjectTest, EntryOptionsShapeTheLists) {
  OpenDevice three("TD0001");
  const HOBJ resultQueue = three.Find("DriverData/ImagingSubsystem/ImageRequestCtrl/Base/ResultQueue");
  // Queues are numbered from zero, so three queues give a maximum of 2.
  EXPECT_EQ(GetInt(resultQueue, plMaxValue), 2);
  EXPECT_EQ(GetInt(resultQueue, plMinValue), 0);
  const HOBJ requestCount = three.Find("DriverData/System/RequestCount");
  EXPECT_EQ(GetInt(requestCount), 4);
  EXPECT_EQ(GetInt(requestCount, plMaxValue), 32767);
  EXPECT_EQ(ListSize(three.Find("DriverData/ImagingSubsystem/Requests")), 4);
  EXPECT_EQ(ChildNames(three.Find("DriverData/System/ImageProcessingControl")),
            (Names{"ImageProcessingOptimization"}));
  EXPECT_EQ(three.Call("DriverData/Methods/ImageRequestResultQueueElementCount@ii", {2}), 0);
  // Queue 3 is the first number past the end. The error code is the method's own result, so
  // CallWith records no failure for it.
  EXPECT_EQ(three.Call("DriverData/Methods/ImageRequestResultQueueElementCount@ii", {3}), -2144);

  // Opened while TD0001 is still open, so the two trees exist side by side, each with its own
  // limits.
  OpenDevice one("TD0002");
  EXPECT_EQ(GetInt(one.Find("DriverData/ImagingSubsystem/ImageRequestCtrl/Base/ResultQueue"), plMaxValue), 0);
  EXPECT_EQ(GetInt(one.Find("DriverData/System/RequestCount")), 1);
  EXPECT_EQ(ChildNames(one.Find("DriverData/System/ImageProcessingControl")),
            (Names{"ImageProcessingOptimization", "ImageProcessingMode"}));
}

class FailingConstructionTest : public DriverObjectTest, public ::testing::WithParamInterface<const char*> {};

// Uses DriverInit directly, since an OpenDevice would record the expected error as a test failure.
TEST_P(FailingConstructionTest, LeavesNothingBehind) {
  DriverLibrary& library = DriverLibrary::Instance();
  const std::string serial = GetParam();
  int root = INVALID_ID;
  const int code = library.DriverInit(library.Entry(serial), &root);
  EXPECT_LT(code, 0);
  EXPECT_EQ(RootChild(serial), INVALID_ID);
  EXPECT_EQ(RootChild(serial + "Invisible"), INVALID_ID);
  // Read after two lookups that found nothing, so it also requires that such misses leave the
  // reported error in place.
  EXPECT_EQ(LastError().first, code);
  // If the file cannot be opened, the text stays empty and both searches below fail, so a missing
  // log does not pass unnoticed.
  std::ifstream in(library.dataDir + "/Logs/" + serial + ".txt");
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("zo::CDriver::CDriver("), std::string::npos);
  EXPECT_NE(log.find("Exception while setting up the driver instance: "), std::string::npos) << log;
  // The entry can be tried again with the same result: nothing of the first attempt is in the way.
  EXPECT_EQ(library.DriverInit(library.Entry(serial), &root), code);
}

// Each serial needs its row in the harness's list of broken entries; without it the entry would
// stay complete and DriverInit would have no missing property to fail on.
INSTANTIATE_TEST_SUITE_P(MissingEntryProperty, FailingConstructionTest, ::testing::Values("TDF01", "TDF16", "TDF17"));

TEST_F(DriverObjectTest, InstanceAddressIsForLibraryCodeOnly) {
  OpenDevice device("TD0003");
  const HOBJ method = device.Find("DriverData/Methods/GetInstance@p");
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int64_t result = -1;
  // The call itself succeeds; the refusal shows only in the null address and in the last error.
  ASSERT_EQ(zoMethCall(method, nullptr, 0, &result, 0), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(LastError().first, -2128);
  // The library itself still finds its driver object: closing works and removes the tree.
  EXPECT_EQ(device.Close(), 0);
  EXPECT_EQ(RootChild("TD0003"), INVALID_ID);
  EXPECT_EQ(RootChild("TD0003Invisible"), INVALID_ID);
}

TEST_F(DriverObjectTest, PatternFileNameNeedsLibraryRights) {
  OpenDevice device("TD0003");
  const HOBJ fileName = device.Find("DriverData/System/MemoryInit/MemoryInitPatternFileName");
  ASSERT_NE(fileName, INVALID_ID);
  // SetText uses caller rights by default, and the write has to be refused. The value read back
  // next shows that nothing of the path was stored.
  EXPECT_NE(SetText(fileName, "/etc/passwd"), 0);
  EXPECT_EQ(GetText(fileName), "");
  // With the name still unset, loading has to fail with its own error, and the message has to say
  // that the name is empty.
  EXPECT_EQ(device.Call("DriverData/System/MemoryInit/MemoryInitPatternLoad@i"), -2143);
  EXPECT_NE(LastError().second.find("(empty)"), std::string::npos);
}

TEST_F(DriverObjectTest, CreateMethodsNeedASourceName) {
  OpenDevice device("TD0003");
  // The first parameter is the name to create, the second the source to copy from. The vector is
  // reused, so each call below sees whatever was assigned last.
  std::vector<UParam> params(2);
  params[0].type = ptString;
  params[0].value.pStr = const_cast<char*>("Second");
  params[1].type = ptString;
  params[1].value.pStr = const_cast<char*>("");
  EXPECT_EQ(device.CallWith("DriverData/Methods/CreateRequestControl@iss", params), -2112);
  // Both methods return the same code, so the message text is what tells the two kinds of source
  // apart.
  EXPECT_NE(LastError().second.find("source request control"), std::string::npos);
  EXPECT_EQ(device.CallWith("DriverData/Methods/CreateSetting@iss", params), -2112);
  EXPECT_NE(LastError().second.find("source setting"), std::string::npos);
  params[1].value.pStr = const_cast<char*>("Base");
  EXPECT_EQ(device.CallWith("DriverData/Methods/CreateRequestControl@iss", params), 0);
  EXPECT_EQ(ChildNames(device.Find("DriverData/ImagingSubsystem/ImageRequestCtrl")), (Names{"Base", "Second"}));
  params[0].value.pStr = const_cast<char*>("Derived");
  EXPECT_EQ(device.CallWith("DriverData/Methods/CreateSetting@iss", params), 0);
  // BasedOn records the source that was passed, whereas the initial "Base" setting names
  // "Default".
  EXPECT_EQ(GetText(device.Find("DriverData/ImagingSubsystem/Setting/Derived/BasedOn")), "Base");
  params[1].value.pStr = const_cast<char*>("NoSuchSetting");
  params[0].value.pStr = const_cast<char*>("Orphan");
  EXPECT_LT(device.CallWith("DriverData/Methods/CreateSetting@iss", params), 0);
  // A failed creation must not leave a half-made setting under the new name.
  EXPECT_EQ(device.Find("DriverData/ImagingSubsystem/Setting/Orphan"), INVALID_ID);
}

// Both calls reach their method, so -2127 is the method's answer and not a failure of zoMethCall.
TEST_F(DriverObjectTest, AcquisitionMethodsReportTheDeviceAnswer) {
  OpenDevice device("TD0003");
  EXPECT_EQ(device.Call("DriverData/Methods/AcquisitionStart@i"), -2127);
  EXPECT_EQ(device.Call("DriverData/Methods/AcquisitionStop@i"), -2127);
}

// Needs no open device: both entry points are called with INVALID_ID and still have to answer with
// the same code.
TEST_F(DriverObjectTest, ParameterEntryPointsAnswerUnsupported) {
  DriverLibrary& library = DriverLibrary::Instance();
  UParam out{};
  EXPECT_EQ(library.DriverGetParam(INVALID_ID, 0, nullptr, 0, &out, 1), -2120);
  UParam value{};
  value.type = ptHandle;
  EXPECT_EQ(library.DriverSetParam(INVALID_ID, 2, &value, 1), -2120);
}

TEST_F(DriverObjectTest, SystemSettingsApplyWhenChanged) {
  OpenDevice device("TD0003");
  EXPECT_EQ(SetInt(device.Find("DriverData/System/WorkerPriority"), 3), 0);
  EXPECT_EQ(SetInt(device.Find("DriverData/System/RequestCount"), 6), 0);
  // The list follows the property at once: TD0003 starts with four requests, and six give "Entry
  // 0" to "Entry 5".
  EXPECT_EQ(ListSize(device.Find("DriverData/ImagingSubsystem/Requests")), 6);
  EXPECT_NE(device.Find("DriverData/ImagingSubsystem/Requests/Entry 5"), INVALID_ID);
  EXPECT_EQ(SetInt(device.Find("DriverData/System/RequestCount"), 4), 0);
  // Shrinking to four removes entries from the end: 4 is gone while 3, the last one kept, remains.
  EXPECT_EQ(device.Find("DriverData/ImagingSubsystem/Requests/Entry 4"), INVALID_ID);
  EXPECT_NE(device.Find("DriverData/ImagingSubsystem/Requests/Entry 3"), INVALID_ID);
  // Grown again, request 5 is "Entry 5" and comes back under its number.
  EXPECT_EQ(SetInt(device.Find("DriverData/System/RequestCount"), 6), 0);
  // Chooses the recreated request explicitly, so the acquisition below proves that this one works
  // and not merely that some request is free.
  EXPECT_EQ(SetInt(device.Find("DriverData/ImagingSubsystem/ImageRequestCtrl/Base/RequestToUse"), 5), 0);
  EXPECT_EQ(device.Single(), 5);
  EXPECT_EQ(device.WaitFor(60000), 5);  // comes at once; generous bound
  // Completes the cycle by giving the request back before the device closes.
  EXPECT_EQ(device.Unlock(5), 0);
}

}  // namespace
}  // namespace dh
