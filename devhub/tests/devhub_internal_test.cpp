// The device manager's internals: system helpers, the reader/writer lock, the environment set-up,
// the GenTL pre-load check and the binding of driver libraries.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "devhub_exceptions.h"
#include "devhub_state.h"
#include "driver_lib_access.h"
#include "driver_library_table.h"
#include "environment_setup.h"
#include "single_write_multiple_read_access.h"
#include "system_helpers.h"
#include "devhub_test_support.h"

namespace zo::devhub {
namespace {

using namespace zo::devhub::test;

namespace fs = std::filesystem;

// The variable has to be set before the tests run, because a path cannot be built from the null
// pointer getenv would return.
fs::path dataDirectory() { return fs::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")); }

// Copies the value out at once, since a later setenv may invalidate getenv's pointer. An unset
// variable gives nullopt and stays distinct from one set to the empty string.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Restores the variables a test changes.
class SavedEnvironment {
 public:
  // Takes the values when constructed, so it has to be built before the test changes any of the
  // named variables.
  explicit SavedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) m_saved.emplace_back(name, env(name));
  }
  // A variable that was unset is removed again instead of being left empty. As a destructor this
  // also runs when an ASSERT leaves the test early.
  ~SavedEnvironment() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The parent directories come first because ofstream does not create them. The temporary stream
// closes at the end of its statement, so the file is complete on return.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(SystemHelpers, TextHelpers) {
  EXPECT_EQ(intToText(0), "Unknown");
  EXPECT_EQ(intToText(64), "64");
  EXPECT_EQ(intToText(-3), "-3");
  const std::pair<std::string, std::string> paths[] = {{"", ""}, {"a", "a/"}, {"a/", "a/"}, {"a\\", "a\\"}};
  // Each pair is copied, not bound by reference, because ensureTrailingSeparator changes its
  // argument in place and the table is const. An empty path stays empty, so it does not turn into
  // the root directory.
  for (auto [path, expected] : paths) {
    ensureTrailingSeparator(path);
    EXPECT_EQ(path, expected);
  }
  EXPECT_EQ(libraryFileName("simcam"), "simcam.dll");
  EXPECT_EQ(libraryFileName("simcam.dll"), "simcam.dll");
  // The suffix test is case-sensitive: ".DLL" does not count as the suffix and a second one is
  // added.
  EXPECT_EQ(libraryFileName("simcam.DLL"), "simcam.DLL.dll");
}

TEST(SystemHelpers, SystemAndAccountQueries) {
  int major = -1;
  int minor = -1;
  EXPECT_EQ(getOSVersion(&major, &minor), kOSClassLinux);
  EXPECT_GT(major, 0);
  EXPECT_GE(minor, 0);
  // Both version outputs are optional; the class of the system is returned without them.
  EXPECT_EQ(getOSVersion(nullptr, nullptr), kOSClassLinux);
  EXPECT_EQ(getOSName(), "Linux");
  EXPECT_EQ(getOSBitness(), 64);
  EXPECT_EQ(getProcessBitness(), static_cast<int>(sizeof(void*) * 8));
  std::string owner;
  EXPECT_TRUE(getProcessOwnerName(owner));
  EXPECT_FALSE(owner.empty());
  // Only root's name is known beforehand; for other accounts a non-empty name has to do.
  if (getuid() == 0) {
    EXPECT_EQ(owner, "root");
  }
}

TEST(SystemHelpers, DriverLibrarySearch) {
  SavedEnvironment saved{"LD_LIBRARY_PATH"};
  EXPECT_FALSE(isDriverLibraryPresent(nullptr, true));
  // The test driver sits beside this executable.
  EXPECT_TRUE(isDriverLibraryPresent("zoTestDriver", true));
  EXPECT_TRUE(isDriverLibraryPresent("zoTestDriver.dll", true));
  EXPECT_FALSE(isDriverLibraryPresent("zoTestDriverAbsent", true));
  const fs::path extra = dataDirectory() / "search";
  touch(extra / "libzoSearchOnly.so");
  // The value splits into two empty entries, a directory that does not exist and the real one, so
  // the search has to get past the first three to find the library.
  setenv("LD_LIBRARY_PATH", ("::/nonexistent:" + extra.string()).c_str(), 1);
  EXPECT_TRUE(isDriverLibraryPresent("zoSearchOnly", true));
  const std::vector<std::string> directories = driverLibrarySearchDirectories();
  ASSERT_GE(directories.size(), 3u);
  // Appending "x" to both sides makes the comparison independent of a trailing separator: "/out/"
  // and "/out" both become "/out/x".
  EXPECT_EQ(fs::path(directories[0]) / "x", fs::path(std::getenv("ZO_TEST_OUTPUT_DIR")) / "x");
  // A directory that does not exist is still listed, once, with its separator added.
  EXPECT_EQ(std::count(directories.begin(), directories.end(), "/nonexistent/"), 1);
  // Entries from LD_LIBRARY_PATH come before the system directories. If the extra entry were
  // absent, find would return end and the comparison would fail.
  EXPECT_LT(std::find(directories.begin(), directories.end(), extra.string() + "/"),
            std::find(directories.begin(), directories.end(), "/usr/lib/"));
}

TEST(SystemHelpers, LibrarySearchDirectoryIsAddedAndRemoved) {
  SavedEnvironment saved{"LD_LIBRARY_PATH"};
  setenv("LD_LIBRARY_PATH", "/a", 1);
  // Relative and empty paths are refused with a null handle.
  EXPECT_EQ(addDllSearchDirectory("relative/dir"), nullptr);
  EXPECT_EQ(addDllSearchDirectory(""), nullptr);
  {
    // The cookie owns the entry and takes it out again at the end of this block. "/a" is already
    // listed, so the value grows to "/a:/a", and removal must leave one of the two.
    DllDirectoryCookie cookie(addDllSearchDirectory("/a"));
    ASSERT_TRUE(cookie.isSet());
    EXPECT_EQ(*env("LD_LIBRARY_PATH"), "/a:/a");
  }
  EXPECT_EQ(*env("LD_LIBRARY_PATH"), "/a") << "only the added entry goes";
  unsetenv("LD_LIBRARY_PATH");
  DllDirectoryHandle handle = addDllSearchDirectory("/b");
  EXPECT_EQ(*env("LD_LIBRARY_PATH"), "/b");
  EXPECT_NE(removeDllSearchDirectory(handle), 0);
  // Removing the only entry deletes the variable; it does not stay behind as an empty string.
  EXPECT_FALSE(env("LD_LIBRARY_PATH").has_value());
  EXPECT_EQ(removeDllSearchDirectory(nullptr), 0);
}

// Waits until the lock's counters show the expected state; the waiting threads block inside.
bool waitFor(const std::function<bool()>& condition) {
  // A generous bound: on a busy machine the threads may take long to block inside.
  for (int i = 0; i < 60000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The condition is checked once more after the loop, so a state reached during the last sleep
  // still counts as success.
  return condition();
}

// The expected values show the lock's conventions: active() is the number of readers, -1 for a
// writer and 0 when free; unlock() returns 1 for a released read lock, 2 for a write lock and 0
// when nothing was held.
TEST(ReaderWriterLock, WaitingWriterGoesBeforeNewReaders) {
  CSingleWriteMultipleReadAccess lock;
  EXPECT_EQ(lock.unlock(), 0) << "a free lock";
  lock.lockRead();
  lock.lockRead();
  EXPECT_EQ(lock.active(), 2);
  std::atomic<int> order{0};
  std::atomic<int> writerAt{0};
  std::atomic<int> readerAt{0};
  std::thread writer([&] {
    lock.lockWrite();
    // The position is taken while the lock is held, so the numbers follow the order in which the
    // lock was granted.
    writerAt = ++order;
    EXPECT_EQ(lock.active(), -1);
    EXPECT_EQ(lock.unlock(), 2);
  });
  // The writer has to be queued before the second thread starts; otherwise that reader could join
  // the two present readers at once and the order would prove nothing.
  ASSERT_TRUE(waitFor([&] { return lock.waitingWriters() == 1; }));
  std::thread reader([&] {
    lock.lockRead();
    readerAt = ++order;
    EXPECT_EQ(lock.unlock(), 1);
  });
  // Only readers hold the lock at this point, so a reader that has to wait is waiting because of
  // the queued writer.
  ASSERT_TRUE(waitFor([&] { return lock.waitingReaders() == 1; }));
  EXPECT_EQ(lock.unlock(), 1);
  EXPECT_EQ(writerAt.load(), 0) << "one reader still holds the lock";
  // Releasing the last read lock lets the writer in first; the waiting reader follows when the
  // writer unlocks.
  EXPECT_EQ(lock.unlock(), 1);
  writer.join();
  reader.join();
  EXPECT_EQ(writerAt.load(), 1);
  EXPECT_EQ(readerAt.load(), 2);
  EXPECT_EQ(lock.active(), 0);
}

// A temporary installation root with GenICam run times below it.
class Environment : public testing::Test {
 protected:
  // The counter gives each test its own directory, root1, root2 and so on, so a run time installed
  // by one test is not found by the next.
  void SetUp() override {
    m_root = dataDirectory() / ("root" + std::to_string(++s_counter));
    fs::create_directories(m_root);
  }
  // State() outlives the fixture, so both entries are dropped here. TearDown runs before the
  // members are destroyed, which means m_saved puts the variables back afterwards.
  void TearDown() override {
    State().genICamDllDirectory.reset();
    State().developmentDllDirectory.reset();
  }
  // The marker is a file path relative to the version's directory; its presence is what makes that
  // version count as installed, and it differs between versions.
  void installRuntime(const fs::path& root, const std::string& version, const std::string& marker) {
    touch(root / ("Toolkits/GenICam_v" + version) / marker);
  }
  void installProducer(const fs::path& root) { touch(root / "bin/libproducerlink.so"); }
  // Ends in a slash because the tests compare it literally with the variables and the log text.
  std::string versionDirectory(const fs::path& root, const std::string& version) {
    return root.string() + "/Toolkits/GenICam_v" + version + "/";
  }

  // Being a member, it records the variables before SetUp and the test body run.
  SavedEnvironment m_saved{"ZOORVANT_DUZUDAV_DIR", "ZOORVANT_DUZUDAV_SOURCE_DIR", "PATH", "LD_LIBRARY_PATH",
                           "GENICAM_ROOT", "GENICAM_LOG_CONFIG_V3_4", "GENICAM_CACHE_V3_4", "GENICAM_ROOT_V2_3",
                           "GENICAM_LOG_CONFIG_V2_3", "GENICAM_CACHE_V2_3"};
  fs::path m_root;
  static inline int s_counter = 0;
};

TEST_F(Environment, SetsVariablesOfTheFoundRuntime) {
  installRuntime(m_root, "3_4", "licenses/xxhash_License.txt");
  installProducer(m_root);
  setenv("ZOORVANT_DUZUDAV_DIR", m_root.c_str(), 1);
  LogCapture log;
  modifyEnvironment();
  const std::string directory = versionDirectory(m_root, "3_4");
  // Comparing the optional with a string simply fails if the variable is unset; nothing is
  // dereferenced.
  EXPECT_EQ(env("GENICAM_ROOT"), directory);
  EXPECT_EQ(env("GENICAM_LOG_CONFIG_V3_4"), directory + "log/config/DefaultLogging.properties");
  // The cache goes below the data directory, not into the run time's own tree.
  EXPECT_EQ(env("GENICAM_CACHE_V3_4"), dataDirectory().string() + "/GenICam/Cache_V3_4");
  const std::string bin = directory + "bin/Linux64_x64";
  const std::string path = *env("PATH");
  // The directory must be the last PATH entry. The extra 1 in the length takes in the colon before
  // it, so a longer entry that merely ends in the same text does not match.
  EXPECT_EQ(path.substr(path.size() - bin.size() - 1), ":" + bin);
  EXPECT_NE(env("LD_LIBRARY_PATH").value_or("").find(bin), std::string::npos);
  EXPECT_TRUE(log.contains("modifyEnvironment: Version '3_4' of the GenICam runtime detected at '" + directory + "'."));
  EXPECT_TRUE(log.contains("Successfully set environment variable 'GENICAM_ROOT' to '" + directory + "'."));
  // Again: PATH is not extended twice, and it is not set again.
  LogCapture again;
  modifyEnvironment();
  EXPECT_EQ(*env("PATH"), path);
  EXPECT_FALSE(again.contains("environment variable 'PATH'"));
}

TEST_F(Environment, FindsOldRuntimeBelowSecondRootOnly) {
  const fs::path source = m_root / "source";
  fs::create_directories(source);
  installRuntime(m_root, "2_3", "xml/GenApi/GenApiSchema_Version_1_0.xsd");
  installProducer(m_root);
  // Both roots have the producer library but only m_root has the run time, so the missing run time
  // alone sends the search on from the source root to the second one.
  installProducer(source);
  setenv("ZOORVANT_DUZUDAV_SOURCE_DIR", source.c_str(), 1);
  // This root is given with a trailing slash, while the expected GENICAM_ROOT_V2_3 has a single
  // slash at the join: the separator must not be doubled.
  setenv("ZOORVANT_DUZUDAV_DIR", (m_root.string() + "/").c_str(), 1);
  LogCapture log;
  modifyEnvironment();
  EXPECT_EQ(env("GENICAM_ROOT_V2_3"), versionDirectory(m_root, "2_3"));
  // For 2_3 the cache is the GenICam directory itself, unlike 3_4 with its Cache_V3_4 directory
  // below it.
  EXPECT_EQ(env("GENICAM_CACHE_V2_3"), dataDirectory().string() + "/GenICam");
  EXPECT_TRUE(log.contains("'" + versionDirectory(source, "2_3") +
                           "xml/GenApi/GenApiSchema_Version_1_0.xsd' could not be located."));
}

// Two stages share one log: first no root variable is set, then there is a root that holds a run
// time but no libproducerlink.so. The first stage needs both root variables to be unset on entry.
TEST_F(Environment, WithoutRootsOrProducerNothingIsSet) {
  LogCapture log;
  modifyEnvironment();
  EXPECT_TRUE(log.contains("modifyEnvironment: Either 'ZOORVANT_DUZUDAV_SOURCE_DIR' or 'ZOORVANT_DUZUDAV_DIR' should "
                           "be set on every system running this application."));
  installRuntime(m_root, "3_4", "licenses/xxhash_License.txt");
  setenv("ZOORVANT_DUZUDAV_DIR", m_root.c_str(), 1);
  modifyEnvironment();
  EXPECT_FALSE(env("GENICAM_ROOT").has_value());
  EXPECT_TRUE(log.contains("'libproducerlink.so' could not be located at '" + m_root.string() +
                           "/bin/libproducerlink.so'."));
}

TEST_F(Environment, CheckedSetEnvLogsSetAndDelete) {
  LogCapture log;
  const std::string value = "v";
  checkedSetEnv("GENICAM_ROOT", &value);
  EXPECT_EQ(env("GENICAM_ROOT"), "v");
  // A null pointer asks for deletion, which keeps it apart from setting an empty value.
  checkedSetEnv("GENICAM_ROOT", nullptr);
  EXPECT_FALSE(env("GENICAM_ROOT").has_value());
  EXPECT_TRUE(log.contains("): Successfully set environment variable 'GENICAM_ROOT' to 'v'."));
  EXPECT_TRUE(log.contains("): Successfully deleted environment variable 'GENICAM_ROOT'."));
}

TEST_F(Environment, DumpListsVariablesSortedByName) {
  // Set but empty must be listed as "is set to ''", not as "is not defined".
  setenv("ZOORVANT_DUZUDAV_DIR", "", 1);
  LogCapture log;
  dumpEnvironment();
  const std::string text = log.text();
  // The text after each name is part of the search, so the position found belongs to that
  // variable's own line; comparing the positions then gives the order of the lines.
  const size_t genicam = text.find("'GENICAM_GENTL32_PATH' is");
  const size_t path = text.find("'PATH' is set to '");
  const size_t kit = text.find("'ZOORVANT_DUZUDAV_DIR' is set to ''");
  ASSERT_NE(genicam, std::string::npos);
  ASSERT_NE(path, std::string::npos);
  ASSERT_NE(kit, std::string::npos);
  EXPECT_LT(genicam, path);
  EXPECT_LT(path, kit);
  EXPECT_NE(text.find("'GENICAM_ROOT_V2_4' is not defined"), std::string::npos);
  EXPECT_EQ(text.find("BUILD"), std::string::npos) << "no build lines without a source directory";
}

// The GenICam node map is part of the kit: producerlink is loaded whatever the GenICam variables hold.
TEST_F(Environment, GenICamPreLoadCheckPassesWithoutVariables) {
  // The row is taken by its position, so the two assertions below make sure it is still the
  // producerlink row with this check before the check is run on it.
  const DriverLibraryRow& producer = DriverLibraryTable()[2];
  ASSERT_EQ(producer.libraryName, "producerlink");
  ASSERT_EQ(producer.preLoadCheck, &CheckGenICamRuntime);
  // The cast gives the braced list one element type; a bare nullptr beside string literals would
  // not compile.
  for (const char* value : {static_cast<const char*>(nullptr), "", "/does/not/exist"}) {
    if (value) {
      setenv("GENICAM_ROOT", value, 1);
    } else {
      unsetenv("GENICAM_ROOT");
    }
    std::ostringstream message;
    // Zero lets the library load, and a passing check must leave the message empty.
    EXPECT_EQ(CheckGenICamRuntime(&producer, message), 0) << (value ? value : "(unset)");
    EXPECT_EQ(message.str(), "");
  }
  unsetenv("GENICAM_ROOT");
}

// Starts from a copy of a real table row, so the fields not named here keep usable values. The
// default minimum 0.0.0 is for tests in which the version plays no part.
DriverLibraryRow row(const std::string& name, int major = 0, int minor = 0, int build = 0) {
  DriverLibraryRow r = DriverLibraryTable()[5];
  r.libraryName = name;
  r.minMajor = major;
  r.minMinor = minor;
  r.minBuild = build;
  return r;
}

TEST(DriverBinding, ForwardsToTheBoundEntryPoints) {
  DriverLibAccess access(row("zoTestDriver"));
  ASSERT_TRUE(access.isBound());
  HDRV hDrv = 0;
  // 41 is no device entry of the library.
  EXPECT_EQ(access.DriverInit(41, &hDrv), -2100);
  EXPECT_EQ(hDrv, 0);
  // The same unknown device now gives the code for the null pointer, so the pointer is checked
  // before the device is looked up.
  EXPECT_EQ(access.DriverInit(41, nullptr), -2108);
  // Parameter 0 is accepted without buffers, while 7 is unknown to the library and reported as
  // unsupported.
  EXPECT_EQ(access.DriverGetParam(-1, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(access.DriverGetParam(-1, 7, nullptr, 0, nullptr, 0), -2120);
  EXPECT_EQ(access.DriverClose(hDrv), 0);
  EXPECT_EQ(access.DriverEnumClose(), 0);
}

TEST(DriverBinding, FailingDriverInitReturnsItsCode) {
  DriverLibAccess access(row("zoTestDriverFailInit"));
  ASSERT_TRUE(access.isBound());
  // Starts at -1 so that the check below can tell an untouched handle from one set to 0.
  HDRV hDrv = -1;
  EXPECT_EQ(access.DriverInit(1, &hDrv), -2103);
  EXPECT_EQ(hDrv, -1);
}

TEST(DriverBinding, RefusesOldAndIncompleteLibraries) {
  try {
    // The library is version 1.4.1. Major and minor equal the required 1.4.2, so the build number
    // decides, and 1 is less than 2.
    DriverLibAccess access(row("zoTestDriverOld", 1, 4, 2));
    ADD_FAILURE() << "version 1.4.1 accepted for minimum 1.4.2";
  } catch (const ENewerDriverRequired& e) {
    EXPECT_EQ(e.code(), -2133);
    EXPECT_EQ(e.message(), "A newer version of zoTestDriverOld.dll is required to work with this version of the "
                           "device manager.");
  }
  // A version equal to the minimum is enough.
  EXPECT_TRUE(DriverLibAccess(row("zoTestDriverOld", 1, 4, 1)).isBound());
  // Minor 4 against 3 settles the comparison before the builds are looked at; comparing each part
  // by itself would wrongly refuse build 1 against 9.
  EXPECT_TRUE(DriverLibAccess(row("zoTestDriverOld", 1, 3, 9)).isBound());
  try {
    DriverLibAccess access(row("zoTestDriverNoGetParam"));
    ADD_FAILURE() << "library without DriverGetParam accepted";
  } catch (const EExportedSymbolNotFound& e) {
    EXPECT_EQ(e.code(), -2109);
    EXPECT_EQ(e.message(), "The symbol 'DriverGetParam' couldn't be found in zoTestDriverNoGetParam.dll");
  }
  // A library that is absent gives an unbound object, not an exception; the exceptions above are
  // for libraries that were found but cannot be used.
  EXPECT_FALSE(DriverLibAccess(row("zoTestDriverAbsent")).isBound());
}

TEST(DriverBinding, TestRowsComeFromTheirVariable) {
  SavedEnvironment saved{kTestDriverRowsVariable};
  // Six entries give three rows: the two that contain a path are refused, the empty one is
  // skipped, and zoD at the end shows that reading goes on after them.
  setenv(kTestDriverRowsVariable, "zoA,zoB@1.4.2,../evil,/abs/zoC,,zoD", 1);
  const std::vector<DriverLibraryRow> rows = TestDriverRows();
  // An ASSERT, because the lines below index the vector.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].libraryName, "zoA");
  EXPECT_EQ(rows[1].libraryName, "zoB");
  EXPECT_EQ(rows[1].minMajor, 1);
  EXPECT_EQ(rows[1].minMinor, 4);
  EXPECT_EQ(rows[1].minBuild, 2);
  EXPECT_EQ(rows[2].libraryName, "zoD");
  EXPECT_TRUE(rows[2].reportIfMissing);
  unsetenv(kTestDriverRowsVariable);
  EXPECT_TRUE(TestDriverRows().empty());
}

}  // namespace
}  // namespace zo::devhub
