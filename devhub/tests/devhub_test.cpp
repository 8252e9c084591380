// The device manager's exports over the test driver libraries: counted start-up and shut-down, the
// driver-library table's outcomes in the "Drivers" list and the log, and the per-thread last error.
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "devhub/devhub.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "test_driver_state.h"
#include "devhub_test_support.h"

namespace {

using namespace zo::devhub::test;

// The name queries go to the list's first child and search at that level, so a list handle of 0
// searches the top level. Returns -1 when the name is missing or the existence query fails, and
// the tests use -1 as "no such list".
HOBJ childList(HOBJ list, const std::string& name) {
  const zo::ComponentRef first(zo::ComponentRef(list).firstChild());
  UParam in{};
  in.type = ptString;
  // The parameter field takes a non-const pointer. It points into name, which stays alive for both
  // calls.
  in.value.pStr = const_cast<char*>(name.c_str());
  UParam out{};
  if (zoCompGetParam(first.handle(), cpChildExists, &in, 1, &out, 1, 0) != 0 || out.value.intVal == 0) return -1;
  zoCompGetParam(first.handle(), cpChildByName, &in, 1, &out, 1, 0);
  return out.value.hObj;
}

std::string contentDescription(HOBJ component) {
  return zo::ComponentRef(component).getStringParam(cpContentDescription);
}

std::string childValue(HOBJ list, const std::string& name) { return zo::ComponentRef(childList(list, name)).readS(); }

// A failed query and a zero answer both count as invalid, so the tests can ask about a handle
// whose list may already be gone.
bool isValidHandle(HOBJ handle) {
  UParam out{};
  return zoCompGetParam(handle, cpHandleValid, nullptr, 0, &out, 1, 0) == 0 && out.value.intVal != 0;
}

// Names the test driver libraries for DMR_Init; a garbage file stands for a library that is
// present but cannot be loaded, found through LD_LIBRARY_PATH.
class DriverTable : public testing::Test {
 protected:
  // One row for each outcome: a usable library, one older than its minimum, one without a required
  // symbol, one whose DriverInit fails, one that is absent and one that cannot be loaded. The
  // usable FailInit row stands after two refused ones to show that the walk goes on.
  static constexpr const char* kRows =
      "zoTestDriver,zoTestDriverOld@1.4.2,zoTestDriverNoGetParam,zoTestDriverFailInit,zoTestDriverAbsent,"
      "zoTestDriverBroken";

  // Both variables have to be in place before the test calls DMR_Init, which binds the rows. A
  // test that needs other rows overwrites the list first.
  void SetUp() override {
    m_brokenDirectory = std::filesystem::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "broken";
    std::filesystem::create_directories(m_brokenDirectory);
    std::ofstream(m_brokenDirectory / "libzoTestDriverBroken.so") << "not a library";
    setenv("LD_LIBRARY_PATH", m_brokenDirectory.c_str(), 1);
    setenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", kRows, 1);
  }
  void TearDown() override {
    unsetenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS");
    unsetenv("LD_LIBRARY_PATH");
  }

  // Our own reference keeps the library loaded, so its call record outlives DMR_Close.
  static void* openTestDriver() {
    // RTLD_NOLOAD never loads anything: it returns a handle only if the library is already in the
    // process. Null therefore proves that it was unloaded, and each non-null result is a further
    // reference that needs its own dlclose.
    return dlopen((outputDirectory() / "libzoTestDriver.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  }
  // The record lives in the library, so the pointer may be used only while a reference keeps the
  // library loaded.
  static TestDriverState* state(void* module) {
    return reinterpret_cast<TestDriverGetStateFn>(dlsym(module, "TestDriverGetState"))();
  }

  std::filesystem::path m_brokenDirectory;
};

TEST(ErrorCodes, NamesCodesOfBothRanges) {
  // -2130 and -2150 lie between named codes, so being inside the range is not enough to get a
  // name; the positive 1 is outside altogether.
  const std::pair<int, const char*> cases[] = {
      {0, "DMR_NO_ERROR"},
      {-2100, "DMR_DEV_NOT_FOUND"},
      {-2120, "DEV_UNSUPPORTED_PARAMETER"},
      {-2133, "DMR_NEWER_LIBRARY_REQUIRED"},
      {-2147, "DMR_OUT_OF_MEMORY"},
      {-2148, "DMR_LAST_ASSIGNED_ERROR_CODE"},
      {-2199, "DMR_LAST_VALID_ERROR_CODE"},
      {-2019, "PROPHANDLING_COMPONENT_NOT_FOUND"},
      {-2130, "UNKNOWN ERROR CODE"},
      {-2150, "UNKNOWN ERROR CODE"},
      {1, "UNKNOWN ERROR CODE"},
      // At the ends of the int range nothing overflows.
      {INT_MAX, "UNKNOWN ERROR CODE"},
      {INT_MAX - 1999, "UNKNOWN ERROR CODE"},
      {INT_MIN, "UNKNOWN ERROR CODE"},
      {INT_MIN + 1, "UNKNOWN ERROR CODE"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(DMR_ErrorCodeToString(code), name) << code;
}

TEST(LastError, ReportsSizeThenCopiesIntoExactBuffer) {
  // Closing a manager that was never opened is the simplest way to produce a known error. It needs
  // every earlier test to have balanced its DMR_Init calls.
  ASSERT_EQ(DMR_Close(), DMR_NOT_INITIALIZED);
  const std::string expected = "Device manager has not been initialised";
  int code = 0;
  size_t size = 0;
  // A null buffer with a size pointer asks only for the size. The message has 39 characters, so 40
  // is reported with the terminator.
  ASSERT_EQ(DMR_GetLastError(&code, nullptr, &size), 0);
  EXPECT_EQ(code, DMR_NOT_INITIALIZED);
  EXPECT_EQ(size, expected.size() + 1);
  // Exactly the reported size and filled with 'x', so the terminator that ends the comparison has
  // to come from the call.
  std::string text(size, 'x');
  ASSERT_EQ(DMR_GetLastError(&code, text.data(), &size), 0);
  EXPECT_STREQ(text.c_str(), expected.c_str());
  // 4 bytes cannot hold the 40 needed, and the call must say so instead of cutting the text short.
  size_t small = 4;
  EXPECT_EQ(DMR_GetLastError(&code, text.data(), &small), PROPHANDLING_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(DMR_GetLastError(nullptr, nullptr, &size), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(DMR_GetLastError(&code, nullptr, nullptr), PROPHANDLING_INVALID_INPUT_PARAMETER);
  // The refused queries above must not have replaced the stored error; reading an error does not
  // itself become the last error.
  EXPECT_EQ(lastErrorText(&code), expected);
  EXPECT_EQ(code, DMR_NOT_INITIALIZED);
}

TEST(LastError, IsKeptPerThread) {
  // This thread's error is set first and read last, with the other thread's different error in
  // between; a shared store would return the other text.
  ASSERT_EQ(DMR_Close(), DMR_NOT_INITIALIZED);
  std::string otherText;
  int otherCode = 0;
  std::thread other([&] {
    EXPECT_EQ(DMR_Init(nullptr), DMR_INVALID_PARAMETER);
    otherText = lastErrorText(&otherCode);
  });
  // The join also makes the other thread's writes to otherText and otherCode visible here.
  other.join();
  EXPECT_EQ(otherCode, DMR_INVALID_PARAMETER);
  EXPECT_EQ(otherText, "Invalid value for 'pHDmr'(NULL)");
  int code = 0;
  EXPECT_EQ(lastErrorText(&code), "Device manager has not been initialised");
  EXPECT_EQ(code, DMR_NOT_INITIALIZED);
}

TEST(InitClose, CountsInitialisations) {
  HDMR first = 0;
  HDMR second = 0;
  ASSERT_EQ(DMR_Init(&first), DMR_NO_ERROR);
  ASSERT_EQ(DMR_Init(&second), DMR_NO_ERROR);
  // A second initialisation returns the existing list instead of building another one.
  EXPECT_EQ(second, first);
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  EXPECT_TRUE(isValidHandle(first)) << "one DMR_Init is still open";
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  // Only the close that brings the count to zero removes the list; one more is then an error, not
  // a silent success.
  EXPECT_FALSE(isValidHandle(first));
  EXPECT_EQ(DMR_Close(), DMR_NOT_INITIALIZED);
}

TEST(InitClose, LogsStartAndVersions) {
  // The capture has to exist before DMR_Init, since the first line checked is written on entry.
  LogCapture log;
  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  EXPECT_TRUE(log.contains("+DMR_Init()"));
  EXPECT_TRUE(log.contains("DMR_Init: Detected operating system: Linux(Version "));
  EXPECT_TRUE(log.contains("64 bit, running a 64 bit process)"));
  EXPECT_TRUE(log.contains("DMR_Init: User that started this process: "));
  EXPECT_TRUE(log.contains("DMR_Init: Init successful!"));
  EXPECT_TRUE(log.contains("DMR_Init: libdevhub.so version 1.0.0.0."));
  EXPECT_TRUE(log.contains("DMR_Init: libobjmodel.so version 1.0.0.0."));
  EXPECT_TRUE(log.contains("dumpEnvironment: Orvant Duzudav related environment variables:"));
  // This message appears only while neither root variable is set, so the test depends on such an
  // environment.
  EXPECT_TRUE(log.contains("modifyEnvironment: Either 'ZOORVANT_DUZUDAV_SOURCE_DIR' or 'ZOORVANT_DUZUDAV_DIR'"));
  EXPECT_STREQ(DMR_GetVersion(1), "1.0.0.0");
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  EXPECT_TRUE(log.contains("-DMR_Close()"));
}

TEST_F(DriverTable, BindsGoodLibraryAndHandsItsList) {
  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  // Taken while the manager still has the library loaded. This reference keeps the record readable
  // for the check after DMR_Close.
  void* module = openTestDriver();
  ASSERT_NE(module, nullptr) << "DMR_Init did not load the test driver";
  TestDriverState* calls = state(module);
  const HOBJ drivers = childList(0, "Drivers");
  const HOBJ list = childList(drivers, "zoTestDriver");
  ASSERT_NE(list, -1);
  EXPECT_EQ(contentDescription(list), "Features to control the overall behaviour of this driver library");
  EXPECT_EQ(childValue(list, "Version"), "1.0.0.0");
  EXPECT_EQ(childValue(list, "FullPath"), (outputDirectory() / "libzoTestDriver.so").string());
  EXPECT_EQ(calls->lastSetParamId, 2);
  // The driver must have been handed its own list below "Drivers", the same handle that a lookup
  // by name returns.
  EXPECT_EQ(calls->lastSetParamHandle, list);
  EXPECT_EQ(calls->customFeatureList, list);
  EXPECT_EQ(calls->enumCount, 1);
  // Devices are enumerated into the manager's list, not into the driver's own one.
  EXPECT_EQ(calls->lastEnumList, hDmr);
  EXPECT_EQ(calls->enumCloseCount, 0);
  ASSERT_EQ(DMR_Close(), DMR_NO_ERROR);
  EXPECT_EQ(calls->enumCloseCount, 1);
  // Our reference has to go first; otherwise the library would still be in the process and the
  // check below would fail even after a correct unload.
  dlclose(module);
  EXPECT_EQ(openTestDriver(), nullptr) << "the last DMR_Close must unload the driver library";
}

TEST_F(DriverTable, FailingRowsAreRecordedAndLoggedWithoutStoppingTheWalk) {
  LogCapture log;
  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  const HOBJ drivers = childList(0, "Drivers");
  const std::string old = "A newer version of zoTestDriverOld.dll is required to work with this version of the "
                          "device manager.";
  EXPECT_EQ(contentDescription(childList(drivers, "zoTestDriverOld")), old);
  EXPECT_EQ(childValue(childList(drivers, "zoTestDriverOld"), "Version"), "1.4.1.0");
  EXPECT_TRUE(log.contains("registerDrivers: ERROR: " + old + "(-2133)"));
  const std::string symbol = "The symbol 'DriverGetParam' couldn't be found in zoTestDriverNoGetParam.dll";
  EXPECT_EQ(contentDescription(childList(drivers, "zoTestDriverNoGetParam")), symbol);
  EXPECT_TRUE(log.contains("registerDrivers: ERROR: " + symbol + "(-2109)"));
  const std::string absent = contentDescription(childList(drivers, "zoTestDriverAbsent"));
  // rfind with position 0 is a starts-with test. The rest of the text is the system's own message,
  // which varies between systems.
  EXPECT_EQ(absent.rfind("zoTestDriverAbsent could not be located / is not installed(System message: ", 0), 0u);
  EXPECT_TRUE(log.contains("registerDrivers: " + absent + "."));
  // The log line must carry the whole description, including the system message, and not just the
  // fixed beginning.
  const std::string broken = contentDescription(childList(drivers, "zoTestDriverBroken"));
  // The file exists but is no library, so the wording differs from that of the absent row although
  // both loads fail.
  EXPECT_EQ(broken.rfind("zoTestDriverBroken could not be loaded but is present(System message: ", 0), 0u);
  EXPECT_TRUE(log.contains("registerDrivers: " + broken + "."));
  // Rows after the failures were still walked and bound.
  EXPECT_EQ(contentDescription(childList(drivers, "zoTestDriverFailInit")),
            "Features to control the overall behaviour of this driver library");
  EXPECT_TRUE(log.contains("registerDrivers: Detected zoTestDriverFailInit.dll(version 1.0.0.0)."));
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
}

TEST_F(DriverTable, KitRowsThatAreNotBuiltAreHarmless) {
  LogCapture log;
  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  const HOBJ drivers = childList(0, "Drivers");
  for (const char* name : {"usbcamdrv", "zoKelvanefg", "zoBrintfg", "zoGorsefg", "simcam"}) {
    // A kit library the build already produced is a real row, not a missing one.
    if (std::filesystem::exists(outputDirectory() / (std::string("lib") + name + ".so"))) continue;
    const HOBJ list = childList(drivers, name);
    ASSERT_NE(list, -1) << name;
    EXPECT_NE(contentDescription(list).find(" could not be located / is not installed"), std::string::npos) << name;
  }
  // These names must have no list at all, unlike the rows above, whose lists explain why the
  // library is missing.
  for (const char* name : {"zoV4L", "Quessa", "Ulmet"}) EXPECT_EQ(childList(drivers, name), -1) << name;
  // Why a kit library is not used is logged at the writer's default level, without a debug-flags entry.
  EXPECT_TRUE(log.contains("registerDrivers: zoKelvanefg could not be located / is not installed(System message: "));
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
}

// A second row of the same name cannot publish its list: the object model's error fails the first
// initialisation, which leaves nothing behind; the next DMR_Init starts again.
TEST_F(DriverTable, FailedInitialisationRemovesItsListsAndIsRetried) {
  // Replaces the rows from SetUp; the second, identical name is what makes the initialisation
  // fail.
  setenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "zoTestDriver,zoTestDriver", 1);
  LogCapture log;
  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_INIT_FAILED);
  int code = 0;
  const std::string text = lastErrorText(&code);
  EXPECT_EQ(code, DMR_INIT_FAILED);
  EXPECT_EQ(text.rfind("Failed to initialise device manager(", 0), 0u) << text;
  EXPECT_TRUE(log.contains(text + "."));
  // Neither the device list nor "Drivers" may survive the failure, or the next attempt would meet
  // its own leftovers.
  EXPECT_FALSE(isValidHandle(hDmr));
  EXPECT_EQ(childList(0, "Drivers"), -1);
  // A failed DMR_Init is not counted, so there is nothing to close.
  EXPECT_EQ(DMR_Close(), DMR_NOT_INITIALIZED);
  setenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "zoTestDriver", 1);
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  void* module = openTestDriver();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(state(module)->lastEnumList, hDmr) << "the kept binding enumerates into the new list";
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  // One close for one successful initialisation: the failed attempt must not add a second call.
  // The record is still readable because module holds a reference.
  EXPECT_EQ(state(module)->enumCloseCount, 1);
  dlclose(module);
  EXPECT_EQ(openTestDriver(), nullptr);
}

TEST_F(DriverTable, RepeatedCyclesRebuildTheListsAndUnloadTheLibraries) {
  // The element count of the top-level list is taken before and after, so a list left behind by
  // any of the ten cycles would show as a difference.
  UParam root{};
  ASSERT_EQ(zoCompGetParam(0, cpFirstSibling, nullptr, 0, &root, 1, 0), 0);
  UParam before{};
  ASSERT_EQ(zoCompGetParam(root.value.hObj, cpElementCount, nullptr, 0, &before, 1, 0), 0);
  for (int cycle = 0; cycle < 10; ++cycle) {
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    void* module = openTestDriver();
    ASSERT_NE(module, nullptr);
    // The count lives in the library and starts again with each load. Had the library stayed
    // loaded, the second cycle would already show 2.
    EXPECT_EQ(state(module)->enumCount, 1) << "a fresh load per cycle";
    // Released before DMR_Close, so that the manager's reference is the last one and its close
    // does the unloading.
    dlclose(module);
    ASSERT_EQ(DMR_Close(), DMR_NO_ERROR);
    EXPECT_EQ(openTestDriver(), nullptr);
  }
  UParam after{};
  ASSERT_EQ(zoCompGetParam(root.value.hObj, cpElementCount, nullptr, 0, &after, 1, 0), 0);
  EXPECT_EQ(after.value.intVal, before.value.intVal);
}

// Runs the device manager's unload in a child whose statistics file cannot be written (a file size
// limit stands for a full disk); what the child wrote to the system debug output.
std::string unloadWithoutRoomForStatistics() {
  // report[0] is the end the parent reads, report[1] the end the child writes.
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    // A pipe knows no file size limit. (The library has its own debug output, so no sink of ours.)
    setenv("ZO_DEBUG_OUTPUT_FILE", ("/proc/self/fd/" + std::to_string(report[1])).c_str(), 1);
    // By default this signal ends the process. Ignored, it lets the write beyond the limit fail
    // with an error that the library can report.
    signal(SIGXFSZ, SIG_IGN);
    // 4 bytes is less than one line of the statistics, so the write cannot complete.
    const rlimit limit{4, 4};
    // _exit skips the exit handlers, so nothing is written, and the status 2 reaches the caller as
    // "child failed".
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    std::exit(0);  // the device manager writes its statistics when it unloads
  }
  // While the parent keeps its own copy of the write end open, read never reports the end of the
  // data and the loop below would not finish.
  close(report[1]);
  std::string text;
  char chunk[4096];
  // The pipe is emptied before waitpid; waiting first could block both sides if the child filled
  // the pipe.
  for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The text counts only after a normal exit with status 0. Otherwise the returned words lack the
  // expected message, so the caller's check fails and prints them.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

// Read in binary so the comparison is byte for byte. A file that cannot be opened gives an empty
// string, which differs from the contents expected by the tests.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The search moves on by one character, so overlapping matches count as well: "aa" occurs twice in
// "aaa".
size_t countOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// A statistics file that cannot be written keeps what it held, says so once, and a link in its
// place is neither followed nor replaced.
TEST(CallStatistics, AFailedWriteKeepsTheOldStatisticsAndIsReported) {
  const char* data = std::getenv("ZOORVANT_DUZUDAV_DATA_DIR");
  ASSERT_NE(data, nullptr);
  const std::filesystem::path file = std::filesystem::path(data) / "Logs" / "statistics.txt";
  const std::string old = "DMR_Close: 12\nDMR_Init: 12\nDMR_OpenDevice: 7\n";
  // Removes what an earlier run may have left, so the next line writes a plain file and not
  // through a link. The Logs directory itself has to exist already.
  std::filesystem::remove(file);
  std::ofstream(file, std::ios::binary) << old;
  DMR_ErrorCodeToString(0);  // something to count
  std::string report = unloadWithoutRoomForStatistics();
  // The old contents must be complete: a write that first emptied the file or changed it in place
  // would leave at most 4 bytes.
  EXPECT_EQ(readFile(file), old);
  EXPECT_EQ(countOf(report, "Can't write '" + file.string() + "'"), 1u) << report;

  // From here on the statistics path is a link to another file. Its contents show whether the link
  // was followed.
  const std::filesystem::path victim = file.parent_path() / "victim.txt";
  std::ofstream(victim, std::ios::binary) << "precious";
  std::filesystem::remove(file);
  std::filesystem::create_symlink(victim, file);
  const pid_t child = fork();
  // std::exit makes the library write its statistics as it unloads. This child has no size limit,
  // so the link is the only obstacle.
  if (child == 0) std::exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(readFile(victim), "precious");
  // Looks at the path itself, not at its target, so a regular file put in place of the link would
  // be noticed.
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  // remove deletes the link and not its target, so the target needs a call of its own.
  std::filesystem::remove(file);
  std::filesystem::remove(victim);
}

}  // namespace
