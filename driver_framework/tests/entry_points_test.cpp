// The six driver-library entry points over the enumerator and the configurators.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "device_test_support.h"
#include "driver_framework/device_error_codes.h"
#include "driver_framework/driver_configurator.h"
#include "driver_framework/driver_entry_points.h"
#include "driver_framework/driver_exports.h"
#include "support/debug_flags.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace {

using namespace dftest;

// Answers parameters 0, 3 and 4 as a library that tracks the use of its devices.
class TrackingConfigurator : public zo::DriverConfiguratorWithCustomFeatureListSupport {
 public:
  // The vector is borrowed, not copied: FakeLibrary passes the address of its own inUse member, so
  // an answer reflects the drivers open at the moment of the question. The library must outlive
  // the configurator.
  TrackingConfigurator(zo::LogMsgWriter* log, std::vector<HOBJ>* inUse)
      : DriverConfiguratorWithCustomFeatureListSupport(log), m_inUse(inUse) {}

  // The id is checked before the output, so an unsupported id returns its code even without an
  // output value. Bad arguments for a supported id are thrown instead of returned, which lets the
  // tests see how GetParam turns an exception into a code and a log entry.
  int DoGetParam(HOBJ, int id, const UParam* in, int inCount, UParam* out, int outCount) override {
    if (id != zo::dlpEnumerateAgain && id != zo::dlpTracksDeviceUse && id != zo::dlpDeviceInUse) {
      return zo::DEV_UNSUPPORTED_PARAMETER;
    }
    if (out == nullptr || outCount < 1) throw zo::EInvalidInputParameter("No output value");
    uint32_t answer = 1;
    if (id == zo::dlpDeviceInUse) {
      // The device entry arrives as the first input value and must be typed as a handle.
      // Parameters 0 and 3 never reach this check and may be asked with no input at all.
      if (in == nullptr || inCount < 1 || in[0].type != ptHandle) throw zo::EInvalidInputParameter("No device entry");
      answer = std::find(m_inUse->begin(), m_inUse->end(), in[0].value.hObj) != m_inUse->end() ? 1 : 0;
    }
    out[0].type = ptUInt;
    out[0].value.uint64Val = answer;
    return 0;
  }

 private:
  std::vector<HOBJ>* m_inUse;
};

// Stands in for a complete driver library. The public switches let a test change its behaviour
// after the entry points have been built on it, and the counters and lists show what the entry
// points asked of it.
class FakeLibrary : public zo::DriverLibrary {
 public:
  zo::LogMsgWriter* GetLogWriter() override {
    // The writer is made on first use. After a reset by OnEnumClose or by the fixture's
    // libraryLog, the next call makes a new one, so a pointer fetched earlier must not be kept
    // across either.
    if (!log) log = std::make_unique<zo::LogMsgWriter>("testlib", zo::kDebugFlagsFileName);
    return log.get();
  }
  std::unique_ptr<zo::DeviceEnumerator> CreateEnumerator(HOBJ deviceList, zo::LogMsgWriter* writer) override {
    // Counting here shows whether a repeated DriverEnum reuses the enumerator or builds another
    // one.
    ++enumerators;
    return std::make_unique<FakeEnumerator>(deviceList, writer, serials);
  }
  bool OffersLibWideFeatures() const override { return libWide; }
  bool IsOwnDevice(const zo::DeviceBase& device) const override {
    // Clearing ownClass makes the library disown even a genuine FakeDevice, which is how a test
    // reaches the refusal of a device that was found.
    return ownClass && dynamic_cast<const FakeDevice*>(&device) != nullptr;
  }
  HOBJ CreateDriver(zo::DeviceBase& device) override {
    // Both failures are thrown before the entry is recorded, so a failed open never marks a device
    // as in use. Value 1 raises a framework exception with its own code, value 2 a standard
    // exception that has none.
    if (failure == 1) throw zo::EFeatureNotAvailable("no driver today");
    if (failure == 2) throw std::runtime_error("broken");
    inUse.push_back(device.entryList());
    // The entry list doubles as the driver handle. This is why the handle given to CloseDriver can
    // be looked up directly in inUse, and why a test can compare the driver with the entry.
    return device.entryList();
  }
  int CloseDriver(HOBJ driver, zo::CDriver* /*instance*/) override {
    // The erase drops all occurrences of the handle. A handle that is not in the list changes
    // nothing and still yields 0.
    inUse.erase(std::remove(inUse.begin(), inUse.end(), driver), inUse.end());
    return 0;
  }
  std::unique_ptr<zo::DriverConfigurator> CreateConfigurator(zo::LogMsgWriter* writer) override {
    // Falls back to the base class's configurator, so a test can compare a library without
    // parameters of its own with one that has them.
    if (plainConfigurator) return DriverLibrary::CreateConfigurator(writer);
    return std::make_unique<TrackingConfigurator>(writer, &inUse);
  }
  // Destroys the writer when enumeration closes; GetLogWriter makes a fresh one if it is needed
  // again.
  void OnEnumClose() override { log.reset(); }

  std::vector<std::string> serials{"TC000001", "TC000002"};
  bool libWide = true;
  bool ownClass = true;
  bool plainConfigurator = false;
  int failure = 0;
  int enumerators = 0;
  // Entries of the devices with an open driver: filled by CreateDriver, emptied by CloseDriver and
  // read by TrackingConfigurator through a pointer. The object must therefore stay at the same
  // address while a configurator exists.
  std::vector<HOBJ> inUse;
  std::unique_ptr<zo::LogMsgWriter> log;
};

// The exports are plain C functions with no object to work on, so they reach the current test's
// entry points through this pointer. It is usable from the fixture's SetUp until TearDown destroys
// the object; the fixture keeps the ownership.
zo::DriverEntryPoints* g_entryPoints = nullptr;

}  // namespace

// The exports a driver library defines, forwarding to its entry-point object.
extern "C" int DriverInit(HOBJ entry, int* driver) { return g_entryPoints->Init(entry, driver); }
extern "C" int DriverEnum(HOBJ deviceList) { return g_entryPoints->Enum(deviceList); }
extern "C" int DriverEnumClose() { return g_entryPoints->EnumClose(); }
extern "C" int DriverGetParam(HOBJ driver, int id, const UParam* in, int inCount, UParam* out, int outCount) {
  return g_entryPoints->GetParam(driver, id, in, inCount, out, outCount);
}
extern "C" int DriverSetParam(HOBJ driver, int id, const UParam* values, int count) {
  return g_entryPoints->SetParam(driver, id, values, count);
}
extern "C" int DriverClose(HOBJ driver) { return g_entryPoints->Close(driver); }

namespace {

// Builds a new library and new entry points for each test and drives them through the exported C
// functions, so the tests take the same path as a caller of the library.
class EntryPointsTest : public DeviceListTest {
 protected:
  void SetUp() override {
    DeviceListTest::SetUp();
    // The settings are written before the library exists, so they are in place when GetLogWriter
    // first creates a writer of the same name.
    writeDebugFlags(
        "<DebugWriter name=\"testlib\" flags=\"111110\" outputmask=\"100\" outputfile=\"STDLOGDIR/testlib\" "
        "fileFormat=\"text\" />\n");
    // The list handle is global state that outlives a test. It is cleared here and again in
    // TearDown, so a handle set by one test can't turn on lib-wide features in the next.
    zo::SetLibWideCustomFeatureList(INVALID_ID);
    m_library = std::make_unique<FakeLibrary>();
    m_entryPoints = std::make_unique<zo::DriverEntryPoints>(*m_library);
    g_entryPoints = m_entryPoints.get();
    m_libraryList = newRootList("testlib", cfReadAccess);
  }
  void TearDown() override {
    // The order matters: closing goes through g_entryPoints and needs the object alive, and the
    // entry points were built on a reference to the library, so they go before it. The library's
    // list is deleted after the global handle to it has been cleared.
    DriverEnumClose();
    m_entryPoints.reset();
    m_library.reset();
    zo::SetLibWideCustomFeatureList(INVALID_ID);
    deleteList(m_libraryList);
    DeviceListTest::TearDown();
  }

  // Hands the list over as a device manager would: parameter 2, with -1 in place of a driver
  // because the setting belongs to the whole library. It has to run before DriverEnum for the
  // callbacks list to be created.
  int handOverLibraryList() {
    UParam value = intValue(m_libraryList, ptHandle);
    return DriverSetParam(-1, 2, &value, 1);
  }
  std::string libraryLog() {
    // The writer is destroyed before its file is read, so the text is taken after the writer has
    // finished with it. Later logging goes through a newly made writer.
    m_library->log.reset();
    return readFile(m_dataDir / "Logs" / "testlib.txt");
  }

  std::unique_ptr<FakeLibrary> m_library;
  std::unique_ptr<zo::DriverEntryPoints> m_entryPoints;
  HOBJ m_libraryList = INVALID_ID;
};

// Pins the order of the checks. A missing value array is refused before the id is looked at: id 7
// gives the unsupported code with values, but the invalid-input code with a null pointer. For id 2
// a wrong value type and a count of 0 give the same code, and none of the refused calls changes
// the global list.
TEST_F(EntryPointsTest, SetParamChecksIdAndValues) {
  UParam pointer{};
  pointer.type = ptPtr;
  EXPECT_EQ(DriverSetParam(-1, 2, &pointer, 1), zo::DMR_INVALID_PARAMETER);
  EXPECT_EQ(DriverSetParam(-1, 2, &pointer, 0), zo::DMR_INVALID_PARAMETER);
  EXPECT_EQ(DriverSetParam(-1, 7, &pointer, 1), zo::DEV_UNSUPPORTED_PARAMETER);
  EXPECT_EQ(DriverSetParam(-1, 7, nullptr, 1), zo::DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(zo::GetLibWideCustomFeatureList(), INVALID_ID);
  EXPECT_EQ(handOverLibraryList(), 0);
  EXPECT_EQ(zo::GetLibWideCustomFeatureList(), m_libraryList);
}

// The loop includes parameter 2 with a correct handle, which the tracking configurator accepts.
// Support for the feature list thus comes from the configurator's class and not from the entry
// points.
TEST_F(EntryPointsTest, PlainConfiguratorSupportsNoParameter) {
  m_library->plainConfigurator = true;
  UParam out{};
  UParam value = intValue(m_libraryList, ptHandle);
  for (int id = 0; id <= 5; ++id) {
    EXPECT_EQ(DriverGetParam(-1, id, nullptr, 0, &out, 1), zo::DEV_UNSUPPORTED_PARAMETER) << id;
    EXPECT_EQ(DriverSetParam(-1, id, &value, 1), zo::DEV_UNSUPPORTED_PARAMETER) << id;
  }
}

// Follows one device through parameter 4: 0 before DriverInit, 1 while the driver is open and 0
// again after DriverClose.
TEST_F(EntryPointsTest, LibraryConfiguratorAnswersItsParameters) {
  ASSERT_EQ(DriverEnum(m_devices), 2);
  UParam out{};
  EXPECT_EQ(DriverGetParam(-1, 0, nullptr, 0, &out, 1), 0);
  EXPECT_EQ(out.type, ptUInt);
  EXPECT_EQ(out.value.intVal, 1);
  // Cleared so that the 1 left by the previous answer can't make the next check pass.
  out = UParam{};
  EXPECT_EQ(DriverGetParam(-1, 3, nullptr, 0, &out, 1), 0);
  EXPECT_EQ(out.value.intVal, 1);
  const HOBJ entry = childByName(m_devices, "TC000002");
  UParam in = intValue(entry, ptHandle);
  EXPECT_EQ(DriverGetParam(-1, 4, &in, 1, &out, 1), 0);
  EXPECT_EQ(out.value.intVal, 0);
  int driver = INVALID_ID;
  ASSERT_EQ(DriverInit(entry, &driver), 0);
  EXPECT_EQ(DriverGetParam(-1, 4, &in, 1, &out, 1), 0);
  EXPECT_EQ(out.value.intVal, 1);
  EXPECT_EQ(DriverClose(driver), 0);
  EXPECT_EQ(DriverGetParam(-1, 4, &in, 1, &out, 1), 0);
  EXPECT_EQ(out.value.intVal, 0);
  EXPECT_EQ(DriverGetParam(-1, 1, nullptr, 0, &out, 1), zo::DEV_UNSUPPORTED_PARAMETER);
  // An exception of the configurator comes back as its code and is logged.
  EXPECT_EQ(DriverGetParam(-1, 4, nullptr, 0, &out, 1), PROPHANDLING_INVALID_INPUT_PARAMETER);
  // Read last, because libraryLog destroys the writer that received the message.
  EXPECT_NE(libraryLog().find("zo::DriverConfigurator::GetParam("), std::string::npos);
}

// Enumerates without handing over a feature list first. The devices are still found, but there is
// no callbacks list and registration is refused with a code that asks for a newer library.
TEST_F(EntryPointsTest, LibWideFeaturesNeedTheCustomFeatureList) {
  ASSERT_EQ(DriverEnum(m_devices), 2);
  EXPECT_EQ(m_entryPoints->enumerator()->callbacksList(), INVALID_ID);
  // The null argument does no harm here: the absent list is reported and the call ends with that
  // code.
  EXPECT_EQ(m_entryPoints->enumerator()->RegisterLibWideFeatures(nullptr), zo::DMR_NEWER_LIBRARY_REQUIRED);
  EXPECT_NE(libraryLog().find("zo::DeviceEnumerator::RegisterLibWideFeatures: Driver has not been configured for "
                              "the registration of lib-wide features. Please update your device manager."),
            std::string::npos);
}

// The counterpart with the hand-over done first. Enumeration then creates the list named Callbacks
// inside the library's list, and a device's user data features register a handler in it.
TEST_F(EntryPointsTest, CallbacksListGoesIntoTheCustomFeatureList) {
  ASSERT_EQ(handOverLibraryList(), 0);
  ASSERT_EQ(DriverEnum(m_devices), 2);
  const HOBJ callbacks = childByName(m_libraryList, "Callbacks");
  ASSERT_NE(callbacks, INVALID_ID);
  EXPECT_EQ(m_entryPoints->enumerator()->callbacksList(), callbacks);
  // The mask limits the comparison to the low eight bits, so flags above them don't affect the
  // test.
  EXPECT_EQ(intParamOf(callbacks, cpFlags) & 0xFF, cfReadAccess | cfWriteAccess | cfInvisible);
  EXPECT_EQ(textParamOf(callbacks, cpDocString),
            "This list is meant as a container for the various callback handlers registered by the driver");
  // The trailing blank is part of the expected text.
  EXPECT_EQ(textParamOf(callbacks, cpContentDescription), "Store callback handler here! ");
  auto* device = static_cast<FakeDevice*>(m_entryPoints->enumerator()->FindDevice("TC000001"));
  // The temporary vector lives until the end of the full expression, so its data pointer is valid
  // during the call but not after it.
  device->CreateUserDataFeatures(std::vector<uint8_t>(512, 0).data(), 512);
  EXPECT_EQ(intParamOf(callbacks, cpListSize), 1);
}

// Covers the enumerator's whole life: a second DriverEnum reuses it, DriverEnumClose destroys it,
// and the next DriverEnum builds another from the serials as they are then.
TEST_F(EntryPointsTest, EnumeratorLivesUntilEnumClose) {
  ASSERT_EQ(DriverEnum(m_devices), 2);
  m_library->serials.push_back("TC000003");  // the enumerator keeps the list it was made with
  ASSERT_EQ(DriverEnum(m_devices), 2);
  EXPECT_EQ(m_library->enumerators, 1);
  const HOBJ entry = childByName(m_devices, "TC000001");
  int driver = INVALID_ID;
  // A missing output pointer is refused although the entry itself is valid.
  EXPECT_EQ(DriverInit(entry, nullptr), zo::DMR_INVALID_PARAMETER);
  ASSERT_EQ(DriverInit(entry, &driver), 0);
  EXPECT_EQ(driver, entry);
  EXPECT_EQ(DriverEnumClose(), 0);
  EXPECT_EQ(m_entryPoints->enumerator(), nullptr);
  EXPECT_TRUE(isValid(entry));  // the entry lists stay in the device list
  // The entry is still a valid list, but with the enumerator gone there is no device to match it
  // with, so the handle alone is not enough to open a driver.
  EXPECT_EQ(DriverInit(entry, &driver), zo::DMR_DEV_NOT_FOUND);
  deleteList(m_devices);
  m_devices = newRootList("Devices");
  // The third serial, added while the first enumerator was alive, shows up now because
  // CreateEnumerator passes the current list: three devices from the second enumerator.
  EXPECT_EQ(DriverEnum(m_devices), 3);
  EXPECT_EQ(m_library->enumerators, 2);
}

// Goes through the ways DriverInit can fail. The same driver variable is passed each time, and the
// last check shows that none of the failures wrote to it.
TEST_F(EntryPointsTest, InitRefusesForeignEntriesAndReportsFailures) {
  ASSERT_EQ(DriverEnum(m_devices), 2);
  // A valid list that no device belongs to, as opposed to the invalid handle tried at the end.
  const HOBJ foreign = newRootList("NotADevice", cfReadAccess);
  int driver = INVALID_ID;
  EXPECT_EQ(DriverInit(foreign, &driver), zo::DMR_DEV_NOT_FOUND);
  deleteList(foreign);
  const HOBJ entry = childByName(m_devices, "TC000002");
  m_library->ownClass = false;
  EXPECT_EQ(DriverInit(entry, &driver), zo::DMR_DEV_NOT_FOUND);
  m_library->ownClass = true;
  m_library->failure = 1;
  // The framework exception keeps its own code, and its message is stored as the last error. The
  // standard exception further down is mapped to the general internal error instead.
  EXPECT_EQ(DriverInit(entry, &driver), -2127);
  EXPECT_EQ(lastError(), std::make_pair(-2127, std::string("no driver today")));
  m_library->failure = 2;
  EXPECT_EQ(DriverInit(entry, &driver), zo::DMR_INTERNAL_ERROR);
  EXPECT_LT(DriverInit(-5, &driver), 0);
  EXPECT_EQ(driver, INVALID_ID);
}

}  // namespace
