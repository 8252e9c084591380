// producerlink through the device manager's C interface: the kit's producer (its test build) and a producer
// of another vendor on the search path, their devices in the device list, lost and found devices, the
// producer configuration and its file, the firmware package reader and description downloads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devhub_last_error.h"
#include "devhub/devhub.h"
#include "objmodel_room.h"
#include "objmodel/objmodel.h"
#include "test_producer/test_producer.h"

using zo::devhub::test::lastErrorText;

namespace {

namespace fs = std::filesystem;

constexpr const char kTestProducerFile[] = "zotestproducer.cti";
// The serial number from the layout PDEV0=P000001, followed by the producer's file name in
// parentheses.
constexpr const char kOtherKey[] = "P000001(zotestproducer.cti)";

// An unset variable reads as an empty string, because a std::string must not be constructed from a
// null pointer.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Searches depth first and returns the first object with this name, or -1. A depth of 1 looks at
// the direct children alone; each level of nesting uses up one more. When a name occurs more than
// once, start from a nearer list or pass a small depth.
HOBJ FindBelow(HOBJ list, const std::string& name, int depth = 8) {
  HOBJ child = -1;
  if (depth == 0 || OBJ_GetFirstChild(list, &child) != 0) return -1;
  while (child != -1) {
    char buffer[256] = {};
    if (OBJ_GetName(child, buffer, sizeof buffer) == 0 && name == buffer) return child;
    int type = 0;
    // Children of type 0x20000 are searched in turn, before the next sibling is looked at.
    if (OBJ_GetType(child, &type) == 0 && type == 0x20000) {
      const HOBJ found = FindBelow(child, name, depth - 1);
      if (found != -1) return found;
    }
    HOBJ next = -1;
    // A failed step to the next sibling ends the search of this list; the caller then sees -1 as
    // for a missing name.
    if (OBJ_GetNextSibling(child, &next) != 0) break;
    child = next;
  }
  return -1;
}

// Gives the formatted value, or the marker <failed> for a handle of -1 or a failed read. A
// comparison in a test then fails with a visible text and is not mistaken for an empty value.
std::string Text(HOBJ h) {
  char buffer[1024] = {};
  return h != -1 && OBJ_GetSFormatted(h, buffer, sizeof buffer, nullptr, 0) == 0 ? buffer : "<failed>";
}

std::string DataDirectory() { return Env("ZOORVANT_DUZUDAV_DATA_DIR"); }

// What the libraries wrote to the debug output of this test program so far.
std::string DebugOutput() {
  std::stringstream s;
  // The file is opened anew on each call, so a test must call this again to see later output. A
  // file that is absent or empty gives an empty string.
  s << std::ifstream(Env("ZO_DEBUG_OUTPUT_FILE")).rdbuf();
  return s.str();
}

// Runs each test against the real start-up and shut-down of the device manager. SetUp puts the
// environment into a known state but does not initialise, so that a test can first change
// variables or plant files and then call Init itself. TearDown closes what is still open and
// removes the stored configuration, which keeps one test's switches from reaching the next.
class ProducerLink : public testing::Test {
 protected:
  void SetUp() override {
    const std::string testProducer = Env("ZO_PRODUCERLINK_TEST_PRODUCER");
    const std::string kitDirectory = Env("ZO_PRODUCERLINK_KIT_PRODUCER_DIR");
    // A failed assertion in SetUp keeps the test body from running, so a wrong set-up shows here
    // and not as a missing device later.
    ASSERT_TRUE(fs::exists(testProducer)) << testProducer;
    ASSERT_TRUE(fs::exists(kitDirectory + "/camtransport.cti")) << kitDirectory;
    // The search path holds folders, not files, separated by colons.
    const std::string path = kitDirectory + ":" + fs::path(testProducer).parent_path().string();
    setenv("GENICAM_GENTL64_PATH", path.c_str(), 1);
    setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", "simcam", 1);
    // A layout lists interfaces, each followed by a colon and its devices. This one and the next
    // give two devices on TestIF0 and one on PIF0, the three that the tests count.
    setenv("ZO_GENTL_TESTTECH_LAYOUT", "TestIF0:TestDev0,TestDev1", 1);
    setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF0:PDEV0=P000001", 1);
    // Some tests set these two variables and leave them set, so they are cleared before the next
    // test starts.
    unsetenv("ZO_TEST_PRODUCER_TLTYPE");
    unsetenv("ZO_TEST_PRODUCER_WEB_URL");
  }
  void TearDown() override {
    // A test that stopped at a failed assertion after Init is closed here too; after a Close of
    // its own there is nothing left to do.
    if (m_initialised) {
      EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
    }
    std::error_code ignored;
    // The removal comes after the close, so that a configuration written while closing is removed
    // as well.
    fs::remove(fs::path(DataDirectory()) / "GenTLProducerConfigurationData.xml", ignored);
  }
  // A failed assertion leaves this helper but not the calling test, which carries on. The flag
  // then stays false and TearDown does not close a library that was never initialised.
  void Init() {
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    m_initialised = true;
  }
  // Lets a test restart the library within one process, for example to have it read the stored
  // configuration or a changed search path again. If closing fails the flag stays true, and
  // TearDown tries once more.
  void Close() {
    ASSERT_EQ(DMR_Close(), DMR_NO_ERROR);
    m_initialised = false;
  }
  // Returns -1 when no entry matches. An entry whose device has vanished is still found, so a test
  // for loss has to read the State property, while -1 means the device was never listed since
  // Init.
  static HDEV Device(const std::string& serial) {
    HDEV hDev = -1;
    return DMR_GetDevice(&hDev, dmdsmSerial, serial.c_str(), 0, '\x01') == DMR_NO_ERROR ? hDev : -1;
  }
  // Looks at the direct children of the device list alone; a missing property gives <failed>.
  static std::string Property(HDEV hDev, const char* name) { return Text(FindBelow(hDev, name, 1)); }
  // A folder of this test's own at the end of the search path.
  static fs::path PlantedFolder() {
    const fs::path folder = fs::path(DataDirectory()) / "planted";
    fs::create_directories(folder);
    // The folder is added to the path as it stands now, so this has to be called before Init.
    // SetUp writes the whole path again for the next test.
    setenv("GENICAM_GENTL64_PATH", (Env("GENICAM_GENTL64_PATH") + ":" + folder.string()).c_str(), 1);
    return folder;
  }
  // Opens and closes a device; the open's error text, empty when it opened.
  static std::string OpenAndClose(HDEV hDev) {
    HDRV hDrv = -1;
    // The error text is fetched straight after the failed call, before another call can replace
    // it.
    if (DMR_OpenDevice(hDev, &hDrv) != DMR_NO_ERROR) return lastErrorText();
    EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_NO_ERROR);
    return {};
  }
  static void Update() { ASSERT_EQ(DMR_UpdateDeviceList(0, 0), DMR_NO_ERROR); }
  // The producerlink list "ProducersConfiguration" of the library-wide features.
  static HOBJ Configuration(const char* name) {
    // Finds the configuration list first and then searches within it, so that an object of the
    // same name elsewhere in the tree is not taken. Either step can fail, and both give -1.
    const HOBJ configuration = FindBelow(0, "ProducersConfiguration", 12);
    return configuration == -1 ? -1 : FindBelow(configuration, name, 4);
  }
  // Separates two outcomes: the expectation covers the call as such, the returned number is the
  // method's own result. Parameters are split at semicolons, so "zotestproducer.cti;PIF0" passes
  // two of them.
  static int Execute(HOBJ method, const std::string& parameters) {
    int result = -1;
    EXPECT_EQ(OBJ_Execute(method, parameters.c_str(), ";", &result), 0);
    return result;
  }

  // True from a successful DMR_Init to a successful DMR_Close; it tells TearDown whether a close
  // is due.
  bool m_initialised = false;
};

TEST_F(ProducerLink, ListsTheDevicesOfTheKitsProducerAndOfAnotherVendorsProducer) {
  Init();
  unsigned count = 0;
  ASSERT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  // Two devices from TestIF0 and one from PIF0.
  EXPECT_EQ(count, 3u);
  const HDEV own = Device("TC-TestDev0");
  ASSERT_NE(own, -1);
  EXPECT_EQ(Property(own, "DriverLib"), "producerlink");
  EXPECT_EQ(Property(own, "State"), "Present");
  EXPECT_EQ(Property(own, "Family"), "GigEVisionDevice");
  const HDEV other = Device(kOtherKey);
  ASSERT_NE(other, -1) << "another vendor's device is keyed with its producer's file name";
  EXPECT_EQ(Property(other, "Product"), "TestModel");
  EXPECT_EQ(Property(other, "Manufacturer"), "TestVendor");
  EXPECT_EQ(Property(other, "State"), "Present");
  EXPECT_EQ(Property(other, "DeviceIPAddress"), "Unavailable");
  EXPECT_EQ(Property(other, "GrantedAccess"), "Unknown") << "the enumeration probe closes what it opened";
  EXPECT_EQ(Property(other, "DesiredAccess"), "Control");
}

// The lists below "Producers" (one per producer besides camtransport.cti) whose documentation names fileName.
int ProducerListsNaming(const std::string& fileName) {
  // A missing list counts as no producer, so the caller's comparison reports it.
  const HOBJ producers = FindBelow(0, "Producers", 12);
  if (producers == -1) return 0;
  int count = 0;
  HOBJ child = -1;
  // The same variable serves as input and output of the step to the next sibling, which works
  // because the handle is passed by value. The loop ends at a failed call or at a child of -1.
  for (int r = OBJ_GetFirstChild(producers, &child); r == 0 && child != -1;
       r = OBJ_GetNextSibling(child, &child)) {
    char doc[1024] = {};
    // The quotes are part of the searched text, so a longer file name that merely ends in this one
    // is not counted.
    if (OBJ_GetDocString(child, doc, sizeof doc) == 0 &&
        std::string(doc).find("'" + fileName + "'") != std::string::npos)
      ++count;
  }
  return count;
}

// The kit's PCIe producer is found beside producerlink with no search path entry for it, and is loaded
// once when the search path names its folder too.
TEST_F(ProducerLink, TheKitsPCIeProducerIsLoadedOnceWithOrWithoutThePathNamingIt) {
  // The link names the running test program, so its parent is the folder the program was built
  // into, wherever the test is started from.
  const fs::path outDirectory = fs::canonical("/proc/self/exe").parent_path();
  if (!fs::exists(outDirectory / "pcietransport.cti")) GTEST_SKIP() << "no pcietransport.cti in this build";
  // Kept from before the loop, so that the second pass appends the folder to the original path.
  const std::string path = Env("GENICAM_GENTL64_PATH");
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "the path names the kit's folder" : "the path does not name it");
    if (named) setenv("GENICAM_GENTL64_PATH", (path + ":" + outDirectory.string()).c_str(), 1);
    Init();
    EXPECT_EQ(ProducerListsNaming("pcietransport.cti"), 1);
    // Closing ends the pass, so the next Init has to look for producers again with the path of its
    // own pass.
    Close();
  }
  setenv("GENICAM_GENTL64_PATH", path.c_str(), 1);
}

TEST_F(ProducerLink, ControlCharactersOfAProducersTextsAreShownEscaped) {
  // The fault is switched on around Init alone, so the later update runs without it.
  setenv("ZO_TEST_PRODUCER_FAULTS", "control=1", 1);
  Init();
  unsetenv("ZO_TEST_PRODUCER_FAULTS");
  const HDEV other = Device(kOtherKey);
  ASSERT_NE(other, -1);
  // The escape, carriage return, line feed, bell and delete bytes appear as a backslash, an x and
  // two hexadecimal digits. Printable characters between them, such as [2J, stay as they are.
  EXPECT_EQ(Property(other, "Product"), "TestModel\\x1B[2J\\x0D\\x0AInjected\\x07\\x7F");
  EXPECT_EQ(Property(other, "Manufacturer"), "TestVendor\\x1B[2J\\x0D\\x0AInjected\\x07\\x7F");
  Update();
  EXPECT_EQ(Property(other, "State"), "Present") << "the entry is found again under its key";
}

// The object model's list ids run short while the device list is built: the kit's producer's devices come
// first, another producer's excess stays out, DMR_Init succeeds and the application can still make lists.
TEST_F(ProducerLink, DevicesBeyondTheObjectModelsRoomAreLeftOutCleanly) {
  // Room for the libraries' own lists, the reserve producerlink keeps and a few hundred entries.
  zotest::ListRoomFiller filler(2500);
  setenv("ZO_TEST_PRODUCER_FAULTS", "generated=1000", 1);
  Init();
  unsetenv("ZO_TEST_PRODUCER_FAULTS");
  unsigned count = 0;
  EXPECT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  // 1003 is the fixture's three devices plus the 1000 generated ones, so a smaller count shows
  // that some were left out.
  EXPECT_LT(count, 1003u) << "not every device of the other producer fits";
  EXPECT_NE(Device("TC-TestDev0"), -1) << "the kit's producer's devices come first";
  EXPECT_NE(Device("TC-TestDev1"), -1);
  HOBJ more = -1;
  // An application must still be able to create a list of its own after the device list has used
  // up what it may.
  EXPECT_EQ(zoPropListCreate(&more, "More", 0, cfReadAccess | cfWriteAccess, 0), 0) << "room is left";
  zoPropListDelete(more, 1);
  // A further update with little room left must succeed as well, and so must the close after it.
  Update();
  Close();
  filler.release();
}

// Anyone who may write to a folder of the search path can plant a FIFO named like a producer: it is
// refused with its own reason before anything opens it (a wait for a writer would hang DMR_Init), and
// every producer beside it is used.
TEST_F(ProducerLink, AFifoNamedLikeAProducerIsRefusedWithoutAWait) {
  // The folder has to be on the search path and the FIFO in place before Init, because the
  // producers are looked for there.
  const fs::path folder = PlantedFolder();
  ASSERT_EQ(mkfifo((folder / "planted.cti").c_str(), 0600), 0);
  alarm(120);  // a wait on the FIFO ends the test program instead of hanging it
  Init();
  // Cancels the pending alarm, which would otherwise end the program during a later test.
  alarm(0);
  unsigned count = 0;
  ASSERT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  EXPECT_EQ(count, 3u);
  // Opening a device shows that the producers beside the FIFO are usable and not merely listed.
  EXPECT_EQ(OpenAndClose(Device("TC-TestDev0")), "");
  const std::string log = DebugOutput();
  EXPECT_NE(log.find("Could not load GenTL producer 'planted.cti' from '" + folder.string() + "/'."), std::string::npos)
      << log;
  EXPECT_NE(log.find("planted.cti is a FIFO, not a library file"), std::string::npos);
}

// A producer file that is there but does not load is logged with the loader's own reason, not as missing,
// and the producers beside it are used.
TEST_F(ProducerLink, AProducerFileThatDoesNotLoadIsLoggedWithTheLoadersReason) {
  const fs::path folder = PlantedFolder();
  // These 13 bytes are shorter than an ELF header, which is what the loader's message "file too
  // short" refers to.
  std::ofstream(folder / "notalibrary.cti") << "not a library";
  const std::string missingDependency = Env("ZO_PRODUCERLINK_MISSING_DEPENDENCY_PRODUCER");
  // This library exists but depends on another one that does not, so the loader finds the file and
  // still cannot load it.
  ASSERT_TRUE(fs::exists(missingDependency)) << missingDependency;
  // Overwriting lets the copy succeed when an earlier run ended before its clean-up.
  fs::copy_file(missingDependency, folder / "missingdependency.cti", fs::copy_options::overwrite_existing);
  Init();
  EXPECT_NE(Device("TC-TestDev0"), -1);
  EXPECT_NE(Device(kOtherKey), -1);
  const std::string log = DebugOutput();
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {{"notalibrary.cti", "file too short"},
               {"missingdependency.cti", "libzo_test_absent_dependency.so: cannot open shared object file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (folder / c.file).string();
    EXPECT_NE(log.find("Could not load GenTL producer '" + std::string(c.file) + "'"), std::string::npos) << log;
    EXPECT_NE(log.find("Dynamic Library " + path + " could not be loaded: " + c.reason), std::string::npos) << log;
    // The log must not call a file missing that is there, since that would send the reader looking
    // in the wrong place.
    EXPECT_EQ(log.find("Dynamic Library " + path + " not found on the system"), std::string::npos);
  }
  // The library is closed before the files it tried to load are deleted.
  Close();
  fs::remove(folder / "notalibrary.cti");
  fs::remove(folder / "missingdependency.cti");
}

// A FIFO in the place of a file the kit reads at start-up (anyone who may write to that folder can plant
// one) is passed over without a wait: DMR_Init returns at once and every device is listed.
TEST_F(ProducerLink, AFifoInThePlaceOfAStartUpFileIsPassedOverWithoutAWait) {
  const fs::path data = DataDirectory();
  const fs::path features = data / "features";
  fs::create_directories(features);
  const struct {
    const char* what;
    fs::path path;
    // Tells whether the features folder has to be announced through its environment variable,
    // which applies to one of the four cases.
    bool featuresDirectory;
  } cases[] = {
      {"producer configuration", data / "GenTLProducerConfigurationData.xml", false},
      {"features file in the data directory", data / "features.xml", false},
      {"features file in the features directory", features / "features.xml", true},
      {"debug flags", data / "Logs" / "zoDebugFlags.zod", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path aside = c.path.string() + ".aside";
    std::error_code ignored;
    // A file already in this place is moved aside, because mkfifo fails on an existing name. The
    // error is ignored since there may be no such file.
    fs::rename(c.path, aside, ignored);
    ASSERT_EQ(mkfifo(c.path.c_str(), 0600), 0) << c.path;
    if (c.featuresDirectory) setenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR", features.c_str(), 1);
    alarm(120);  // a wait on the FIFO ends the test program instead of hanging it
    Init();
    alarm(0);
    unsigned count = 0;
    EXPECT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(OpenAndClose(Device("TC-TestDev0")), "");
    Close();
    // Cleared in every pass, so that the next case does not look in the features folder again.
    unsetenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR");
    // A regular file is accepted too, in case the library wrote its own file to this path while it
    // ran.
    EXPECT_TRUE(fs::is_fifo(c.path) || fs::is_regular_file(c.path)) << "nothing else took its place";
    // The place has to be free of the FIFO before the file set aside gets its name back.
    fs::remove(c.path);
    fs::rename(aside, c.path, ignored);
  }
  // One look at the end suffices, because the output gathers the messages of all four passes.
  const std::string log = DebugOutput();
  EXPECT_NE(log.find("GenTLProducerConfigurationData.xml' is a FIFO, not a file"), std::string::npos) << log;
}

// A producer whose GCInitLib fails is left out, and the log says why in the producer's own words.
TEST_F(ProducerLink, AProducerWhoseInitialisationFailsIsLeftOutWithItsError) {
  PlantedFolder();
  // The fault is read while the library starts, so it is set before Init and cleared after it.
  setenv("ZO_TEST_PRODUCER_FAULTS", "initfail=1", 1);
  Init();
  unsetenv("ZO_TEST_PRODUCER_FAULTS");
  EXPECT_EQ(Device(kOtherKey), -1);
  unsigned count = 0;
  ASSERT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  EXPECT_EQ(count, 2u) << "only the kit's producer's devices";
  EXPECT_EQ(OpenAndClose(Device("TC-TestDev0")), "");
  const std::string log = DebugOutput();
  EXPECT_NE(log.find("Could not load GenTL producer 'zotestproducer.cti'"), std::string::npos) << log;
  // The message carries both the error code's name and the text the producer gave for it.
  EXPECT_NE(log.find("failed with GC_ERR_IO: the test producer's hardware is missing"), std::string::npos);
}

// At the usual limit of 1024 descriptors a producer listing its bound of 1024 devices (it reports more)
// leaves the process enough for the kit's own virtual device.
TEST_F(ProducerLink, ManyListedDevicesLeaveDescriptorsForTheKitsOwnDevices) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not run threads started after a fork of a threaded process";
#endif
  // The lower descriptor limit and the changed environment stay within the child. Failed
  // expectations there would not reach the parent, so the child reports through its exit code.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("ZO_TEST_PRODUCER_FAULTS", "generated=1030", 1);
    // Replaces the fixture's value, under which the virtual device's library would be skipped.
    setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", "usbcamdrv", 1);  // the virtual device's library is in
    // Both the soft and the hard limit are set, before DMR_Init, so that the descriptors opened
    // for listing count against them.
    const rlimit limit{1024, 1024};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(90);
    HDMR hDmr = 0;
    if (DMR_Init(&hDmr) != DMR_NO_ERROR) _exit(91);
    unsigned count = 0;
    // Of the 1030 devices reported 1024 are taken, and the kit's own four come on top, so fewer
    // than 1028 means the list was cut short.
    if (DMR_GetDeviceCount(&count) != DMR_NO_ERROR || count < 1024 + 4) {  // and the kit's own four
      std::fprintf(stderr, "%u devices listed\n", count);
      _exit(1);
    }
    const HDEV virtualDevice = Device("VD000001");
    if (virtualDevice == -1) _exit(2);
    // Listing alone would not show a shortage: opening the device needs descriptors of its own.
    if (const std::string error = OpenAndClose(virtualDevice); !error.empty()) {
      std::fprintf(stderr, "the virtual device: %s\n", error.c_str());
      _exit(3);
    }
    // Leaves without running exit handlers or the rest of the test program, which belong to the
    // parent.
    _exit(DMR_Close() == DMR_NO_ERROR ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the list cut short, 2: no virtual device, 3: it did not open, "
                                       "9x: set-up";
}

TEST_F(ProducerLink, AVanishedDeviceIsMarkedLostAndComesBackUnderTheSameKey) {
  Init();
  const HDEV before = Device(kOtherKey);
  ASSERT_NE(before, -1);
  // The interface stays and loses its device. The next test covers an interface that goes away
  // itself.
  setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF0:", 1);
  Update();
  // The handle taken before the loss still works: the entry is marked and not deleted, so an
  // application can keep it.
  EXPECT_EQ(Property(before, "State"), "Absent");
  setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF0:PDEV0=P000001", 1);
  Update();
  // The same handle as before, not just an entry with the same key.
  EXPECT_EQ(Device(kOtherKey), before);
  EXPECT_EQ(Property(before, "State"), "Present");
  unsigned count = 0;
  ASSERT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  EXPECT_EQ(count, 3u) << "the entry came back, no second one was made";
}

TEST_F(ProducerLink, AVanishedInterfaceIsClosedAndOpensAgainWhenItReturns) {
  Init();
  // With RTLD_NOLOAD a handle is returned only if the library is already in the process. The
  // counter read below is therefore the one of the copy that producerlink uses.
  void* producer = dlopen(Env("ZO_PRODUCERLINK_TEST_PRODUCER").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(producer, nullptr) << "producerlink has loaded the test producer";
  // Taking the type from the header's declaration keeps the cast in step with the function's
  // signature.
  auto closes = reinterpret_cast<decltype(&ZoTestProducerInterfaceCloseCount)>(
      dlsym(producer, "ZoTestProducerInterfaceCloseCount"));
  ASSERT_NE(closes, nullptr);
  // The difference is tested and not the total, as closes may have been counted before this point.
  const int before = closes();
  // PIF0 disappears and PIF1 appears in the same update, so one interface has to be closed while
  // another is opened.
  setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF1:PDEV1=P000002", 1);
  Update();
  EXPECT_EQ(closes(), before + 1);
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Absent");
  EXPECT_EQ(Property(Device("P000002(zotestproducer.cti)"), "State"), "Present");
  // PIF0 returns beside PIF1. Its device can be present again only if the closed interface was
  // opened anew.
  setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF0:PDEV0=P000001;PIF1:PDEV1=P000002", 1);
  Update();
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Present");
  // Gives back the reference that dlopen added, so that this test does not keep the producer
  // loaded.
  dlclose(producer);
}

TEST_F(ProducerLink, ConfigurationSwitchesProducersAndInterfacesOffAndSurvivesInItsFile) {
  Init();
  const HOBJ create = Configuration("CreateProducerConfigurationEntry@is");
  ASSERT_NE(create, -1);
  EXPECT_EQ(Execute(create, kTestProducerFile), 0);
  // The call itself succeeds and the refusal is the method's result, which is why Execute returns
  // it.
  EXPECT_EQ(Execute(create, kTestProducerFile), -2024) << "an entry exists once";
  // A changed configuration shows in the device list after the next update.
  Update();
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Absent") << "a new entry starts with EnumerationEnable Off";
  EXPECT_EQ(Property(Device("TC-TestDev0"), "State"), "Present");
  Close();

  // The file is looked at after the close, when the configuration has been stored.
  const fs::path file = fs::path(DataDirectory()) / "GenTLProducerConfigurationData.xml";
  ASSERT_TRUE(fs::exists(file));
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_NE(content.str().find(kTestProducerFile), std::string::npos);

  // The second start in this test reads the file back; the switch must act on this first listing,
  // without a further update.
  Init();
  EXPECT_EQ(Device(kOtherKey), -1) << "the stored switch keeps the producer out";
  const HOBJ entry = Configuration(kTestProducerFile);
  ASSERT_NE(entry, -1);
  const HOBJ enable = FindBelow(entry, "EnumerationEnable", 1);
  EXPECT_EQ(Text(enable), "Off") << "restored with its dictionary";
  // Sets the switch from Off to the value 1, and the update that follows brings the producer's
  // device in.
  ASSERT_EQ(OBJ_SetI(enable, 1, 0), 0);
  Update();
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Present");

  const HOBJ remove = Configuration("DeleteProducerConfigurationEntry@is");
  ASSERT_NE(remove, -1);
  EXPECT_EQ(Execute(remove, kTestProducerFile), 0);
  EXPECT_NE(Execute(remove, kTestProducerFile), 0) << "nothing left to delete";
  Update();
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Present") << "a producer of another transport type without an entry";

  const HOBJ createInterface = Configuration("CreateProducerInterfaceConfigurationEntry@iss");
  ASSERT_NE(createInterface, -1);
  // The semicolon separates the producer's file name from the interface, the method's two
  // parameters.
  EXPECT_EQ(Execute(createInterface, std::string(kTestProducerFile) + ";PIF0"), 0);
  Update();
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Absent") << "a new interface entry is ForceIgnore";
  const HOBJ master = Configuration("MasterEnumerationBehaviour");
  // The master setting overrides the ForceIgnore of the single interface entry, which itself is
  // left unchanged.
  ASSERT_EQ(OBJ_SetS(master, "ForceEnumerate", 0), 0);
  Update();
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Present");
  // The opposite override stops enumeration for all producers, including the kit's own.
  ASSERT_EQ(OBJ_SetS(master, "ForceIgnore", 0), 0);
  Update();
  EXPECT_EQ(Property(Device("TC-TestDev0"), "State"), "Present")
      << "no producer enumerates: nothing counts as lost in a pass without interfaces";
}

// Deleting the last entry writes the emptied configuration back: the entry does not return at the next
// start, in a new process.
TEST_F(ProducerLink, ADeletedLastConfigurationEntryStaysDeletedAfterARestart) {
  const fs::path file = fs::path(DataDirectory()) / "GenTLProducerConfigurationData.xml";
  // Reads the file afresh on each call, since its content is compared before and after the
  // deletion.
  const auto fileText = [&] {
    std::stringstream content;
    content << std::ifstream(file).rdbuf();
    return content.str();
  };
  Init();
  EXPECT_EQ(Execute(Configuration("CreateProducerConfigurationEntry@is"), kTestProducerFile), 0);
  Close();
  // Makes sure the entry really was stored; without this the later check for its absence would
  // prove nothing.
  ASSERT_NE(fileText().find(kTestProducerFile), std::string::npos);
  Init();
  ASSERT_NE(Configuration(kTestProducerFile), -1);
  EXPECT_EQ(Device(kOtherKey), -1) << "the stored entry keeps the producer out";
  EXPECT_EQ(Execute(Configuration("DeleteProducerConfigurationEntry@is"), kTestProducerFile), 0);
  // The file is checked after the close, when the emptied configuration has been written.
  Close();
  EXPECT_EQ(fileText().find(kTestProducerFile), std::string::npos) << fileText();
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer does not run threads started after a fork of a threaded process: the library's restart.
  Init();
  EXPECT_EQ(Configuration(kTestProducerFile), -1);
  EXPECT_NE(Device(kOtherKey), -1);
#else
  // The parent has closed the library by now, so the child starts it from the stored file as a new
  // program run would.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HDMR hDmr = 0;
    if (DMR_Init(&hDmr) != DMR_NO_ERROR) _exit(90);
    // The entry is checked first: if it came back it would also keep the device out, and code 1
    // names the cause where 2 would name the effect.
    const int code = Configuration(kTestProducerFile) != -1 ? 1 : Device(kOtherKey) == -1 ? 2 : 0;
    _exit(DMR_Close() == DMR_NO_ERROR ? code : 91);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the deleted entry came back, 2: the producer is still kept out, 9x: set-up";
#endif
}

// Relies on TearDown removing the file after each test, as one left behind would fail the check.
TEST_F(ProducerLink, AnUnchangedConfigurationWritesNoFile) {
  Init();
  Close();
  EXPECT_FALSE(fs::exists(fs::path(DataDirectory()) / "GenTLProducerConfigurationData.xml"));
}

TEST_F(ProducerLink, AMalformedConfigurationFileIsSetAsideAndDevicesAreStillListed) {
  const fs::path file = fs::path(DataDirectory()) / "GenTLProducerConfigurationData.xml";
  // The text breaks off inside a tag, so it is not well-formed XML and cannot be parsed at all.
  std::ofstream(file) << "<PropList name=\"ConfigurationData\"><Property name=";
  Init();
  EXPECT_NE(Device(kOtherKey), -1);
  EXPECT_TRUE(fs::exists(file.string() + ".bad"));
  EXPECT_NE(Configuration("ConfigurationData"), -1) << "an empty configuration takes its place";
  std::error_code ignored;
  // TearDown removes the configuration file but not the copy set aside, so the test does that
  // itself.
  fs::remove(file.string() + ".bad", ignored);
}

// Well-formed files the object model refuses to take as the configuration: set aside as an unreadable one is.
TEST_F(ProducerLink, AWellFormedConfigurationFileThatCannotBeImportedIsSetAsideAndDevicesAreStillListed) {
  const fs::path file = fs::path(DataDirectory()) / "GenTLProducerConfigurationData.xml";
  // In turn: a root list with another name, a property of type 77, a stored switch whose value is
  // the text zz, and a root element that is no list at all. The third fails deep inside the
  // content, after its outer lists have been found correct.
  for (const char* content :
       {"<?xml version=\"1.0\"?>\n<PropList name=\"Other\" flags=\"3\"/>\n",
        "<?xml version=\"1.0\"?>\n<PropList name=\"ConfigurationData\" flags=\"3\"><Property name=\"x\" type=\"77\" "
        "flags=\"3\"><Value>1</Value></Property></PropList>\n",
        "<?xml version=\"1.0\"?>\n<PropList name=\"ConfigurationData\" flags=\"3\"><PropList name=\"a.cti\" "
        "flags=\"3\"><Property name=\"EnumerationEnable\" type=\"1\" flags=\"3\"><Value>zz</Value></Property>"
        "</PropList></PropList>\n",
        "<?xml version=\"1.0\"?>\n<Unrelated/>\n"}) {
    SCOPED_TRACE(content);
    std::ofstream(file) << content;
    Init();
    EXPECT_NE(Device(kOtherKey), -1);
    EXPECT_NE(Device("TC-TestDev0"), -1);
    EXPECT_NE(Configuration("ConfigurationData"), -1);
    // Each content gets a full start and close, and the files are removed afterwards, so no case
    // sees the outcome of the one before.
    Close();
    std::error_code ignored;
    fs::remove(file.string() + ".bad", ignored);
    fs::remove(file, ignored);
  }
}

TEST_F(ProducerLink, AnotherVendorsGigEVisionProducerIsLeftOutUntilSwitchedOn) {
  // Has the test producer report GEV as its transport type. SetUp clears the variable for the next
  // test.
  setenv("ZO_TEST_PRODUCER_TLTYPE", "GEV", 1);
  Init();
  EXPECT_EQ(Device(kOtherKey), -1);
  const HOBJ entry = Configuration(kTestProducerFile);
  ASSERT_NE(entry, -1) << "an entry is made for the user to switch it on";
  EXPECT_EQ(Text(FindBelow(entry, "EnumerationEnable", 1)), "Off");
  // The automatically made entry behaves like one made by hand: setting its switch to 1 and
  // updating lists the device.
  ASSERT_EQ(OBJ_SetI(FindBelow(entry, "EnumerationEnable", 1), 1, 0), 0);
  Update();
  EXPECT_NE(Device(kOtherKey), -1);
}

TEST_F(ProducerLink, TheFirmwarePackageReaderChoosesByProductAndRevision) {
  const fs::path work = fs::path(DataDirectory()) / "package";
  fs::create_directories(work);
  // Two entries suit products matching DQ-J* at revisions 1.0 to 1.9 and differ in version; the
  // third suits other products. The older one comes first, so taking the first match would give
  // the wrong file.
  std::ofstream(work / "packageDescription.xml")
      << "<?xml version=\"1.0\"?>\n<PackageDescription Version=\"1.0\">\n"
         " <File Name=\"old.fw\" Type=\"Firmware\" Description=\"old\" Version=\"1.2.0.0\">\n"
         "  <SuitableProductKey Name=\"DQ-J*\" RevisionMin=\"1.0\" RevisionMax=\"1.9\"/>\n </File>\n"
         " <File Name=\"new.fw\" Type=\"Firmware\" Description=\"new\" Version=\"1.10.0.0\">\n"
         "  <SuitableProductKey Name=\"DQ-J*\" RevisionMin=\"1.0\" RevisionMax=\"1.9\"/>\n </File>\n"
         " <File Name=\"other.fw\" Type=\"Firmware\" Description=\"other\" Version=\"2.0.0.0\">\n"
         "  <SuitableProductKey Name=\"DQ-K?\" RevisionMin=\"1.0\" RevisionMax=\"2.0\"/>\n </File>\n"
         "</PackageDescription>\n";
  std::ofstream(work / "old.fw") << "old";
  std::ofstream(work / "new.fw") << "new";
  // The folder is quoted for the shell in case its path holds spaces. Changing into it first
  // stores the files in the archive without a folder name.
  const std::string command = "cd '" + work.string() + "' && zip -q package.zou packageDescription.xml old.fw new.fw";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Init();
  const HOBJ reader = FindBelow(0, "ZOUDescriptionInfoReader", 12);
  ASSERT_NE(reader, -1);
  // The reader takes its input from properties, so path, product and revision must all be set
  // before the method is executed.
  ASSERT_EQ(OBJ_SetS(FindBelow(reader, "ZOUFilePath", 1), (work / "package.zou").c_str(), 0), 0);
  ASSERT_EQ(OBJ_SetS(FindBelow(reader, "ProductName", 1), "DQ-J100", 0), 0);
  ASSERT_EQ(OBJ_SetS(FindBelow(reader, "ProductHWRevision", 1), "1.0", 0), 0);
  const HOBJ get = FindBelow(reader, "GetInfoFromZOUFile@i", 1);
  int result = -1;
  ASSERT_EQ(OBJ_Execute(get, "", ";", &result), 0);
  EXPECT_EQ(result, 0);
  // Versions are compared number by number: 10 is greater than 2, whereas a comparison as text
  // would put 1.10 before 1.2.
  EXPECT_EQ(Text(FindBelow(reader, "CompatibleFirmwareFile", 1)), "new.fw") << "1.10 is newer than 1.2";
  EXPECT_EQ(Text(FindBelow(reader, "CompatibleFirmwareVersion", 1)), "1.10.0.0");
  EXPECT_EQ(Text(FindBelow(reader, "ZOUFileVersion", 1)), "2.0.0");
  // Revision 2.0 lies above the 1.9 allowed for DQ-J*. It is within the range of the third entry,
  // but that one does not match the product name DQ-J100.
  ASSERT_EQ(OBJ_SetS(FindBelow(reader, "ProductHWRevision", 1), "2.0", 0), 0);
  ASSERT_EQ(OBJ_Execute(get, "", ";", &result), 0);
  EXPECT_EQ(result, -2122);
  // A failed search must replace the earlier result, or new.fw would still be shown for a product
  // it does not suit.
  EXPECT_EQ(Text(FindBelow(reader, "CompatibleFirmwareFile", 1)), "not found");
}

TEST_F(ProducerLink, ADescriptionInDeviceMemoryIsListedAndDownloadsWholeIntoTheCache) {
  Init();
  const HDEV device = Device(kOtherKey);
  ASSERT_NE(device, -1);
  const HOBJ location = FindBelow(device, "XMLLocation0", 3);
  ASSERT_NE(location, -1) << "the URL of the device's port is listed";
  EXPECT_EQ(Property(device, "DescriptionToUse"), "XMLLocation0");
  EXPECT_EQ(Text(FindBelow(location, "FileName", 1)), "TestProducerDevice.xml");
  const fs::path destination = fs::path(DataDirectory()) / "download";
  // The destination has to be set before the download is executed.
  ASSERT_EQ(OBJ_SetS(FindBelow(location, "DestinationDirectory", 1), destination.c_str(), 0), 0);
  int result = -1;
  ASSERT_EQ(OBJ_Execute(FindBelow(location, "Download@i", 1), "", ";", &result), 0);
  EXPECT_EQ(result, 0);
  std::stringstream downloaded;
  downloaded << std::ifstream(destination / "TestProducerDevice.xml", std::ios::binary).rdbuf();
  // Searching backwards from position 0 can match at the very start alone, so this tests for a
  // prefix.
  EXPECT_EQ(downloaded.str().rfind("<?xml", 0), 0u);
  EXPECT_NE(downloaded.str().find("</RegisterDescription>\n"), std::string::npos) << "no byte is cut off";
  // The download also leaves a copy in the cache folder, apart from the destination that was asked
  // for.
  const fs::path cached = fs::path(DataDirectory()) / "GenICam" / "TestProducerDevice.xml";
  ASSERT_TRUE(fs::exists(cached));
  // A terminating zero stored with the file would make the sizes differ by one and change the
  // hash.
  EXPECT_EQ(fs::file_size(cached), downloaded.str().size()) << "the cache keeps the bytes that are hashed";
}

// One location in device memory and one on a web server: each says where it is with the texts of the
// FileLocation dictionary, and only the one in device memory can be chosen and read.
TEST_F(ProducerLink, DescriptionLocationsSayWhereTheirFileIsAndWhatEachPropertyHolds) {
  // Adds the second location; it has to be set before Init, when the device is listed.
  setenv("ZO_TEST_PRODUCER_WEB_URL", "1", 1);
  Init();
  const HDEV device = Device(kOtherKey);
  ASSERT_NE(device, -1);
  const HOBJ memory = FindBelow(device, "XMLLocation0", 3);
  const HOBJ web = FindBelow(device, "XMLLocation1", 3);
  ASSERT_NE(memory, -1);
  ASSERT_NE(web, -1) << "the web location is listed";
  EXPECT_EQ(Text(FindBelow(memory, "FileLocation", 1)), "DeviceMemory");
  EXPECT_EQ(Text(FindBelow(web, "FileLocation", 1)), "Web");
  // The web location has no download method at all, as opposed to one that fails.
  EXPECT_EQ(FindBelow(web, "Download@i", 1), -1);

  const HOBJ kind = FindBelow(memory, "FileLocation", 1);
  unsigned entries = 0;
  ASSERT_EQ(OBJ_GetDictSize(kind, &entries), 0);
  // Asserted before the loop, which reads the entries 0 to 2.
  ASSERT_EQ(entries, 3u);
  const std::pair<std::string, int> expected[] = {{"DeviceMemory", 0}, {"Web", 1}, {"LocalDirectory", 2}};
  for (int i = 0; i < 3; ++i) {
    char text[32] = {};
    int value = -1;
    ASSERT_EQ(OBJ_GetIDictEntry(kind, text, sizeof text, &value, i), 0);
    EXPECT_EQ(text, expected[i].first);
    EXPECT_EQ(value, expected[i].second);
  }
  ASSERT_EQ(OBJ_GetDictSize(FindBelow(device, "DescriptionToUse", 1), &entries), 0);
  EXPECT_EQ(entries, 2u) << "CustomFile and XMLLocation0: a web location is never selectable";

  // Gives the documentation text or <failed>, so a missing object shows up in the comparison as a
  // readable difference.
  auto doc = [](HOBJ h) {
    char text[256] = {};
    return h != -1 && OBJ_GetDocString(h, text, sizeof text) == 0 ? std::string(text) : "<failed>";
  };
  EXPECT_EQ(doc(memory), "GenICam description file which is used to open the device");
  const std::pair<const char*, const char*> properties[] = {
      {"FileLocation", "Location of the GenICam description file which is used to open the device"},
      {"FileName", "Name of the GenICam description file which is used to open the device"},
      {"FileAddress", "The memory address of the GenICam description file which is used to open the device"},
      {"FileSize_bytes", "The size of the GenICam description file which is used to open the device in bytes"},
      {"FileSchemaVersionMajor", "This property defines the major schema version this XML file is compliant with"},
      {"FileSchemaVersionMinor", "This property defines the minor schema version this XML file is compliant with"},
      {"FileVersionMajor", "This property contains the major version of this XML file"},
      {"FileVersionMinor", "This property contains the minor version of this XML file"},
      {"FileVersionSubMinor", "This property contains the sub-minor version of this XML file"},
      {"FileSHA1Hash", "This property contains the SHA1 hash for this XML file"},
  };
  for (const auto& [name, documentation] : properties) {
    const HOBJ h = FindBelow(memory, name, 1);
    // Stops at the first missing property and names it, as the calls below need a valid handle.
    ASSERT_NE(h, -1) << name;
    EXPECT_EQ(doc(h), documentation) << name;
    int visibility = -1;
    ASSERT_EQ(OBJ_GetVisibility(h, &visibility), 0) << name;
    EXPECT_EQ(visibility, cvExpert) << name << ": everything below the locations is for experts";
  }
  int representation = -1;
  ASSERT_EQ(OBJ_GetRepresentation(FindBelow(memory, "FileName", 1), &representation), 0);
  EXPECT_EQ(representation, crFileName);
  ASSERT_EQ(OBJ_GetRepresentation(FindBelow(memory, "DestinationDirectory", 1), &representation), 0);
  EXPECT_EQ(representation, crDirectoryName);
}

// The kit's producer reports its interface list unchanged: the interface feature lists an application
// holds are neither torn down nor rebuilt by a device list update; a change rebuilds them.
TEST_F(ProducerLink, AnUnchangedInterfaceListKeepsTheInterfaceFeatureLists) {
  setenv("ZO_GENTL_TESTTECH_LAYOUT", "TestIF0:TestDev0,TestDev1", 1);
  Init();
  const HOBJ genTL = FindBelow(0, "GenTL", 12);
  ASSERT_NE(genTL, -1);
  const HOBJ interfaces = FindBelow(genTL, "Interfaces", 1);
  ASSERT_NE(interfaces, -1);
  const HOBJ first = FindBelow(interfaces, "Interface0", 1);
  ASSERT_NE(first, -1);
  // An application's callback on a feature of the list stays attached only while the list lives.
  const HOBJ selector = FindBelow(first, "DeviceSelector", 4);
  ASSERT_NE(selector, -1);
  int calls = 0;
  HCALLBACK callback = -1;
  // The callback gets the address of calls as its user data, so it must be detached and deleted
  // before this variable goes out of scope.
  ASSERT_EQ(OBJ_CreateCallback(ctChanged, [](HOBJ, void* count) { ++*static_cast<int*>(count); }, &calls, &callback),
            0);
  ASSERT_EQ(OBJ_AttachCallback(selector, callback), 0);
  Update();
  Update();
  // Reset after the updates, so that what is counted comes from the write below and not from the
  // updates.
  calls = 0;
  // Writing the selector should trigger the callback. Had the list been rebuilt under it, the
  // attachment would be gone and the count would stay 0.
  ASSERT_EQ(OBJ_SetI64(selector, 1, 0), 0);
  EXPECT_GE(calls, 1) << "the interface feature lists were rebuilt";
  EXPECT_EQ(OBJ_DetachCallback(selector, callback), 0);
  EXPECT_EQ(OBJ_DeleteCallback(callback), 0);
  // The same handle as before the two updates, so an application may go on using the one it holds.
  EXPECT_EQ(FindBelow(interfaces, "Interface0", 1), first);
  EXPECT_EQ(FindBelow(interfaces, "Interface1", 1), -1);

  // The counterpart: a second interface in the layout is a real change, and the update has to add
  // a list for it and its device.
  setenv("ZO_GENTL_TESTTECH_LAYOUT", "TestIF0:TestDev0,TestDev1;TestIF1:TestDev2", 1);
  Update();
  EXPECT_NE(FindBelow(interfaces, "Interface1", 1), -1) << "the new interface got its list";
  EXPECT_EQ(Property(Device("TC-TestDev2"), "State"), "Present");
}

}  // namespace
