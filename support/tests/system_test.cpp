// Tests of the process and module helpers, the library wrapper, the environment and instance counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/dynamic_library.h"
#include "support/environment.h"
#include "support/instance_count.h"
#include "support/system_info.h"
#include "test_module.h"

namespace {

TEST(DynamicLibrary, DllSuffixRules) {
  // The suffix test is case-sensitive: "zotest.dll" is left alone, but "zotest.DLL" gains a second
  // suffix. An empty name still becomes ".dll".
  struct Case {
    const char* name;
    const char* expected;
  };
  for (const Case& c : {Case{"zotest", "zotest.dll"}, Case{"zotest.dll", "zotest.dll"},
                        Case{"zotest.DLL", "zotest.DLL.dll"}, Case{"", ".dll"}}) {
    EXPECT_EQ(zo::AppendDllSuffix(c.name), c.expected) << c.name;
    // The flag true makes the constructor apply the same rule, and name() returns the adjusted
    // name. With false, as in the check after the loop, the name stays as given.
    EXPECT_EQ(zo::DynamicLibrary(c.name, true).name(), c.expected) << c.name;
  }
  EXPECT_EQ(zo::DynamicLibrary("zotest", false).name(), "zotest");
}

// A failed load does not throw. The object stays usable and answers with neutral values: a null
// symbol, an empty path and -1 in the four version parts.
TEST(DynamicLibrary, MissingLibraryReportsNothingLoaded) {
  zo::DynamicLibrary library("zo_no_such_library", true);
  EXPECT_FALSE(library.isLoaded());
  EXPECT_EQ(library.resolve("anything"), nullptr);
  EXPECT_EQ(library.path(), "");
  EXPECT_EQ(library.fileVersion(), (zo::DynamicLibrary::FileVersion{-1, -1, -1, -1}));
}

TEST(DynamicLibrary, LoadsFromCallersDirectoryWithVersion) {
  zo::DynamicLibrary library("support_test_module", true);  // libsupport_test_module.so beside the test
  ASSERT_TRUE(library.isLoaded());
  using Answer = decltype(&zo_test_module_answer);
  // The pointer type comes from the declaration in the header, so it follows a change of
  // signature. The operand of decltype is not evaluated, so the test does not need to link against
  // the function and has to find it through resolve().
  auto answer = reinterpret_cast<Answer>(library.resolve("zo_test_module_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(library.resolve("zo_missing_symbol"), nullptr);
  // The wrapper was given a name that gets ".dll" appended, yet path() shows the file really
  // loaded, with the "lib" prefix and ".so" suffix.
  EXPECT_EQ(std::filesystem::path(library.path()).filename(), "libsupport_test_module.so");
  EXPECT_EQ(library.fileVersion(), (zo::DynamicLibrary::FileVersion{1, 2, 3, 4}));
}

TEST(SystemInfo, ReplaceSlashesAndSeparator) {
  std::string path = "a/b/c";
  // The string is changed in place from forward to back slashes, and the result is the number
  // replaced: 2 for "a/b/c". PathSeparator() is independent of this and gives the forward slash.
  EXPECT_EQ(zo::ReplaceSlashes(path), 2);
  EXPECT_EQ(path, "a\\b\\c");
  std::string none = "abc";
  EXPECT_EQ(zo::ReplaceSlashes(none), 0);
  EXPECT_EQ(zo::PathSeparator(), "/");
}

// Gives each test its own empty directory. The name depends on the process id alone, so TearDown
// must clear it before the next test in the same process reuses it.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zo_system_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(TempDir, ListDirectoryMatchesFilesAndDirectories) {
  std::ofstream(dir_ / "one.xml") << "x";
  std::ofstream(dir_ / "two.txt") << "x";
  // A directory whose name fits the pattern shows that matching goes by name and does not leave
  // directories out.
  std::filesystem::create_directory(dir_ / "sub.xml");
  // No match and a missing parent directory both yield an empty list, so the result does not tell
  // them apart.
  EXPECT_TRUE(zo::ListDirectory((dir_ / "*.none").string()).empty());
  EXPECT_TRUE(zo::ListDirectory((dir_ / "missing" / "*").string()).empty());
  std::vector<std::string> names = zo::ListDirectory((dir_ / "*.xml").string());
  // Directory entries come in no fixed order, so they are sorted before comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one.xml", "sub.xml"}));
}

TEST(SystemInfo, ProcessorCountsAndErrorTexts) {
  EXPECT_GE(zo::getNumberOfProcessors(true), zo::getNumberOfProcessors(false));
  EXPECT_GE(zo::getNumberOfProcessorCores(), 1u);
  EXPECT_EQ(zo::getNumberOfLogicalProcessors(), zo::getNumberOfProcessors(true));
  EXPECT_EQ(zo::g_cpuFeatureFlags, zo::GetCpuFeatureFlags());
  const std::string text = zo::FormatSystemErrorMessage(ENOENT);
  EXPECT_FALSE(text.empty());
  // The text must hold no line break, so that it can be placed inside a single line of output.
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  // The overload taking a pointer reads errno, stores the text and returns the code. Nothing that
  // might overwrite errno may come between this line and that call.
  errno = EACCES;
  std::string last;
  EXPECT_EQ(zo::FormatSystemErrorMessage(&last), EACCES);
  EXPECT_EQ(last, zo::FormatSystemErrorMessage(EACCES));
}

// The result tells whether the variable exists, not whether it has text. An unset variable gives
// false and leaves the output untouched; one set to an empty string gives true and clears it.
TEST(GetEnvironmentString, SetUnsetAndEmpty) {
  const std::string name = "ZO_SYSTEM_TEST_" + std::to_string(getpid());
  std::string value = "unchanged";
  unsetenv(name.c_str());
  EXPECT_FALSE(zo::GetEnvironmentString(name.c_str(), value));
  EXPECT_EQ(value, "unchanged");
  EXPECT_FALSE(zo::GetEnvironmentString(nullptr, value));
  setenv(name.c_str(), "some value", 1);
  EXPECT_TRUE(zo::GetEnvironmentString(name.c_str(), value));
  EXPECT_EQ(value, "some value");
  // A null destination turns the call into a mere test for presence.
  EXPECT_TRUE(zo::GetEnvironmentString(name.c_str(), nullptr));
  setenv(name.c_str(), "", 1);
  EXPECT_TRUE(zo::GetEnvironmentString(name.c_str(), value));
  EXPECT_EQ(value, "");
  unsetenv(name.c_str());
}

// Counting works through a member: constructing, copying or destroying a Counted does the same to
// its counter, so no code is needed in the class itself.
struct Counted {
  zo::InstanceCounter counter{"SystemTestCounted"};
};

TEST(ReportObjectInstances, ListsOnlyClassesWithLiveInstances) {
  std::vector<std::string> lines;
  const auto collect = [&](const std::string& line) { lines.push_back(line); };
  zo::ReportObjectInstances("supporttest", collect);
  // Serves as a baseline, so that the last check holds even if other classes of the program have
  // live instances.
  const size_t before = lines.size();  // other classes of this program, if any
  {
    Counted a;
    // The implicit copy constructor copies the counter too, and that copy must register itself:
    // the count is then 2.
    Counted b = a;
    EXPECT_EQ(zo::InstanceCountTable::instance().count("SystemTestCounted"), 2);
    // The collector appends, so earlier lines must go before the first line can be expected to be
    // the heading.
    lines.clear();
    zo::ReportObjectInstances("supporttest", collect);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "supporttest: classes with live instances:\n");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  Class 'SystemTestCounted': 2 instance(s) still alive\n"),
              lines.end());
  }
  // Both objects have been destroyed with the block, so the count is back at 0 and the report
  // returns to its baseline length.
  EXPECT_EQ(zo::InstanceCountTable::instance().count("SystemTestCounted"), 0);
  lines.clear();
  zo::ReportObjectInstances("supporttest", collect);
  EXPECT_EQ(lines.size(), before);
}

}  // namespace
