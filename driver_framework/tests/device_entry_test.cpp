// Device list entries: the slots of an entry list, open-time options, log writer names and method publication.
#include <gtest/gtest.h>

#include <stdexcept>

#include "device_test_support.h"
#include "driver_framework/device_error_codes.h"
#include "driver_framework/object_handler_call.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace {

using namespace dftest;

constexpr int R = cfReadAccess, W = cfWriteAccess, F = cfFixedSize, I = cfInvisible;

struct SlotCase {
  unsigned slot;
  const char* name;
  int type;
  int flags;
  const char* text;  // the value as text, null: not compared
};

// Slot 21 stays free until the user data is built.
const SlotCase kSlots[] = {
    {0, "DeviceClass", ctPropInt, R | F, "Camera"},
    {1, "Family", ctPropString, R | F | I, "TestCam"},
    {2, "DeviceFamilyName", ctPropString, R | F, "TestCamFamily"},
    {3, "Product", ctPropString, R | F | I, "TestProduct"},
    {4, "DeviceModelName", ctPropString, R | F, "TestModel"},
    {5, "Capabilities", ctPropInt, R | F | cfAllowValueCombinations, nullptr},
    {6, "Serial", ctPropString, R | F, "TC000001"},
    {7, "State", ctPropInt, R | F, "Present"},
    {8, "DeviceID", ctPropInt, R | F, "1"},
    {9, "DeviceVersion", ctPropString, R | F, "1.2"},
    {10, "FirmwareVersion", ctPropInt, R | F, "1.02"},
    {11, "LoadSettings", ctPropInt, R | W | F, "Auto"},
    {12, "AutoLoadSettingOrder", ctPropString, R | F | cfShouldBeDisplayedAsList, "TC000001"},
    {13, "InterfaceLayout", ctPropInt, R | W | F, "DeviceSpecific"},
    {14, "CustomDataDirectory", ctPropString, R | W | F, ""},
    {15, "DriverLib", ctPropString, R | F | I, "testlib"},
    {16, "DefaultRequestCount", ctPropInt, R | W | F, "4"},
    {17, "ResultQueueCount", ctPropInt, R | W | F, "1"},
    {18, "AllowUnrecommendedFeatures", ctPropInt, R | W | F | I, "No"},
    {19, "AcquisitionStartStopBehaviour", ctPropInt, R | W | F | I, "Default"},
    {20, "UserControlledImageProcessingEnable", ctPropInt, R | W | F, "No"},
    {22, "HWUpdateResult", ctPropInt, R | F | I, "No update has been performed so far"},
};

class DeviceEntryTest : public DeviceListTest {};

TEST_F(DeviceEntryTest, EnumeratedEntriesCarryEverySlot) {
  FakeEnumerator enumerator(m_devices, nullptr, {"TC000002", "TC000001"});
  ASSERT_EQ(enumerator.Enumerate(), 2);
  ASSERT_EQ(enumerator.Enumerate(), 2);  // a second pass keeps the entries it knows
  const HOBJ entry = childByName(m_devices, "TC000001");
  ASSERT_NE(entry, INVALID_ID);
  EXPECT_EQ(textParamOf(entry, cpDocString),
            "This list contains device related properties, which can be accessed without the need to open the "
            "device itself");
  for (const SlotCase& c : kSlots) {
    SCOPED_TRACE(c.name);
    const HOBJ h = slotOf(entry, c.slot);
    ASSERT_TRUE(isValid(h));
    EXPECT_EQ(nameOf(h), c.name);
    EXPECT_EQ(intParamOf(h, cpType), c.type);
    EXPECT_EQ(intParamOf(h, cpFlags) & 0xFF, c.flags);
    if (c.text) {
      EXPECT_EQ(getText(h), c.text);
    }
  }
  EXPECT_FALSE(isValid(slotOf(entry, 21)));
  const HOBJ order = slotOf(entry, 12);
  EXPECT_EQ(intParamOf(order, cpValCount), 4);
  EXPECT_EQ(getText(order, 1), "TestProduct");
  EXPECT_EQ(getText(order, 2), "TestCam");
  EXPECT_EQ(getText(order, 3), "Default");
  EXPECT_EQ(getInt(slotOf(entry, 10)), 0x102);
  EXPECT_EQ(intParamOf(slotOf(entry, 16), cpVisibility), cvGuru);
  EXPECT_EQ(intParamOf(slotOf(entry, 16), cpRepresentation), crLogarithmic);
  EXPECT_EQ(intParamOf(slotOf(entry, 15), cpVisibility), cvInvisible);
  EXPECT_EQ(enumerator.FindDevice("TC000002")->GetDriverLibName(), "testlib");
}

TEST_F(DeviceEntryTest, EmptyTextsFallBack) {
  FakeDeviceSpec spec;
  spec.deviceVersion.clear();
  spec.firmwareVersionText.clear();
  auto device = makeDevice(spec);
  EXPECT_EQ(getText(slotOf(device->entryList(), 9)), "Unknown");
  EXPECT_EQ(getText(slotOf(device->entryList(), 10)), "258");
  EXPECT_EQ(intParamOf(slotOf(device->entryList(), 10), cpDictSize), 0);
}

TEST_F(DeviceEntryTest, RequestAndQueueCountsAreBounded) {
  auto device = makeDevice();
  const HOBJ requests = slotOf(device->entryList(), 16);
  const HOBJ queues = slotOf(device->entryList(), 17);
  EXPECT_NE(setInt(requests, 0), 0);
  EXPECT_NE(setInt(requests, 32768), 0);
  EXPECT_EQ(setInt(requests, 32767), 0);
  EXPECT_NE(setInt(queues, 0), 0);
  EXPECT_NE(setInt(queues, 33), 0);
  EXPECT_EQ(setInt(queues, 32), 0);
}

TEST_F(DeviceEntryTest, OpenTimeOptionsAreReadOnlyWhileOpen) {
  auto device = makeDevice();
  const HOBJ entry = device->entryList();
  const HOBJ load = slotOf(entry, 11);
  device->SetOpenState(true);
  EXPECT_EQ(setInt(load, 1), PROPHANDLING_NO_WRITE_RIGHTS);
  EXPECT_EQ(setText(slotOf(entry, 14), "/tmp/x"), PROPHANDLING_NO_WRITE_RIGHTS);
  EXPECT_EQ(setInt(load, 1, 1), 0);  // library code keeps full access
  for (unsigned slot : {11u, 13u, 14u, 16u, 17u, 18u, 19u, 20u}) {
    EXPECT_EQ(intParamOf(slotOf(entry, slot), cpFlags) & W, 0) << slot;
  }
  device->SetOpenState(false);
  EXPECT_EQ(setInt(load, 0), 0);
  EXPECT_EQ(setText(slotOf(entry, 6), "other"), PROPHANDLING_NO_WRITE_RIGHTS);
  EXPECT_FALSE(device->IsUserControlledImageProcessingEnabled());
  EXPECT_EQ(setInt(slotOf(entry, 20), 1), 0);
  EXPECT_TRUE(device->IsUserControlledImageProcessingEnabled());
}

TEST_F(DeviceEntryTest, DefaultLogWriterNameFollowsTheDebugFlagsFile) {
  FakeDeviceSpec spec;
  spec.logWriterName.clear();
  spec.family = "Torvik";
  spec.deviceId = 7;
  spec.serial = "TV1";
  EXPECT_EQ(makeDevice(spec)->logWriter()->name(), "Torvik-007");
  writeDebugFlags("");
  spec.serial = "TV2";
  EXPECT_EQ(makeDevice(spec)->logWriter()->name(), "Torvik7");
}

TEST_F(DeviceEntryTest, ConstructionLogsTheDeviceAndItsLogFile) {
  makeDevice().reset();
  const std::string log = deviceLog();
  EXPECT_NE(log.find("zo::DeviceBase::DeviceBase: Device TC000001(Product: TestProduct, FirmwareVersion: 1.02, "
                     "DeviceID: 1) is using log file '"),
            std::string::npos)
      << log;
}

TEST_F(DeviceEntryTest, FailedConstructionLeavesNoEntry) {
  auto first = makeDevice();
  EXPECT_THROW(makeDevice(), zo::Ezo);  // the serial is taken
  EXPECT_EQ(intParamOf(m_devices, cpListSize), 1);
}

TEST_F(DeviceEntryTest, BaseHooksAnswerFeatureNotAvailable) {
  auto device = makeDevice();
  const uint8_t byte = 0;
  EXPECT_EQ(device->DeviceBase::WriteToHardware(&byte, 1), zo::DMR_FEATURE_NOT_AVAILABLE);
  EXPECT_EQ(device->ReservedHardwareOperation(&byte, 1), zo::DMR_FEATURE_NOT_AVAILABLE);
  EXPECT_EQ(device->DeviceBase::GetUserDataMemorySize(), 0);
  EXPECT_EQ(device->DeviceBase::GetLibWideFeatureList(42), 42);
}

// ---------------------------------------------------------------------------------------------
// Method publication

struct Published {
  int calls = 0;
  int throwKind = 0;  // 0 none, 1 zo::Ezo, 2 std::exception, 3 other
  int run() {
    ++calls;
    if (throwKind == 1) throw zo::EInternalError("member failed");
    if (throwKind == 2) throw std::runtime_error("standard failure");
    if (throwKind == 3) throw 17;
    return 5;
  }
  int withArgument(int value) {
    ++calls;
    return value * 2;
  }
};

zo::LogMsgWriter* ObjectHandlerLogWriter(Published&) { return nullptr; }

TEST(ObjectHandlerCall, RefusesDefaultsWithoutTheObject) {
  Published object;
  const UParam notPointer = intValue(1);
  UParam nullPointer = zo::ObjectHandlerParam(nullptr);
  EXPECT_EQ(zo::ObjectHandlerCall(&Published::run, nullptr, 0), zo::DEV_HANDLE_INVALID);
  EXPECT_EQ(zo::ObjectHandlerCall(&Published::run, &notPointer, 1), zo::DEV_HANDLE_INVALID);
  EXPECT_EQ(zo::ObjectHandlerCall(&Published::run, &nullPointer, 1), zo::DEV_HANDLE_INVALID);
  const UParam self = zo::ObjectHandlerParam(&object);
  EXPECT_EQ(object.calls, 0);
  EXPECT_EQ(zo::ObjectHandlerCall(&Published::run, &self, 1), 5);
  EXPECT_EQ(zo::ObjectHandlerCall(&Published::withArgument, 21, &self, 1), 42);
  EXPECT_EQ(object.calls, 2);
}

TEST(ObjectHandlerCall, EveryExceptionBecomesACodeAndTheLastError) {
  Published object;
  const UParam self = zo::ObjectHandlerParam(&object);
  const struct {
    int kind;
    int code;
    const char* text;
  } cases[] = {{1, -2124, "member failed"}, {2, -2122, "standard failure"}, {3, -2122, "Unknown exception"}};
  for (const auto& c : cases) {
    object.throwKind = c.kind;
    EXPECT_EQ(zo::ObjectHandlerCall(&Published::run, &self, 1), c.code) << c.kind;
    EXPECT_EQ(lastError(), std::make_pair(c.code, std::string(c.text))) << c.kind;
  }
}

}  // namespace
