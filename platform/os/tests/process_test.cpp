// Process helpers: ids, clocks, environment, processors, error texts, data directory, debug output.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/timer_resolution.h"

namespace platform {
namespace {

// Sets variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  // The old value is saved before the change, and a name that is set twice is saved twice.
  void set(const char* name, const char* value) {
    saved_.emplace_back(name, GetEnv(name));
    SetEnv(name, value);
  }
  ~ScopedEnv() {
    // Newest first, so the oldest saved value is written last. If an unset variable was set to x
    // and then to y, this writes x and then removes it; the other direction would leave x behind.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      // An empty optional means the variable did not exist. It is passed on as null, which removes
      // the variable, whereas an empty string would leave it set.
      SetEnv(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zo-process-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string makeDir(const std::string& name, mode_t mode) {
    std::string path = dir_ + "/" + name;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    // mkdir applies the process's umask to its mode; chmod sets the mode exactly, which the 01777
    // directory needs.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  std::string dir_;
  // Destroyed with the fixture object, so the variables are restored after TearDown has deleted
  // the directory.
  ScopedEnv env_;
};

TEST(Environment, ExpandsKnownVariablesAndKeepsUnknownOnes) {
  ScopedEnv env;
  env.set("ZO_T_A", "alpha");
  env.set("ZO_T_EMPTY", "");
  env.set("ZO_T_REF", "%ZO_T_A%");
  env.set("ZO_T_MISSING", nullptr);
  // A name without braces runs as far as it can: "$ZO_T_Ab" asks for ZO_T_Ab, not for ZO_T_A
  // followed by b. A variable set to nothing is known and disappears from the text, while an
  // unknown one stays with all its marks.
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"%ZO_T_A%", "alpha"},
      {"x$ZO_T_A/y", "xalpha/y"},
      {"${ZO_T_A}b", "alphab"},
      {"$ZO_T_Ab", "$ZO_T_Ab"},
      {"%ZO_T_EMPTY%|", "|"},
      {"%ZO_T_A%%ZO_T_A%", "alphaalpha"},
      {"%ZO_T_MISSING%", "%ZO_T_MISSING%"},
      {"${ZO_T_MISSING}", "${ZO_T_MISSING}"},
      {"$ZO_T_MISSING", "$ZO_T_MISSING"},
      {"%ZO_T_MISSING%ZO_T_A%", "%ZO_T_MISSING%ZO_T_A%"},
      {"%ZO_T_REF%", "%ZO_T_A%"},  // values are not expanded again
      {"100% and 50%", "100% and 50%"},
      {"%%", "%%"},
      {"$", "$"},
      {"${", "${"},
      {"${}", "${}"},
      {"$1", "$1"},
      {"cost: 5$", "cost: 5$"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandEnvironment(c.text), c.expanded) << c.text;
}

TEST(Environment, SetsAndRemovesVariables) {
  ScopedEnv env;
  env.set("ZO_T_VAR", nullptr);
  EXPECT_FALSE(GetEnv("ZO_T_VAR"));
  EXPECT_TRUE(SetEnv("ZO_T_VAR", "value"));
  EXPECT_EQ(GetEnv("ZO_T_VAR"), "value");
  EXPECT_TRUE(SetEnv("ZO_T_VAR", nullptr));
  EXPECT_FALSE(GetEnv("ZO_T_VAR"));
  EXPECT_FALSE(SetEnv("ZO_T=VAR", "x"));
  EXPECT_FALSE(SetEnv("", "x"));
  EXPECT_FALSE(GetEnv(nullptr));
}

TEST(Clock, TickCountsAreMonotonicAndAgree) {
  uint64_t t64 = TickCount64();
  uint32_t t32 = TickCount();
  // The difference is taken modulo 2^32, so it also holds when the 32-bit count wraps between the
  // two reads: 1 - 0xFFFFFFFE gives 3.
  EXPECT_LE(static_cast<uint32_t>(t32 - static_cast<uint32_t>(t64)), 1000u);
  uint64_t us = MonotonicMicroseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Five milliseconds less than the sleep are demanded, which leaves room for a coarse tick.
  EXPECT_GE(TickCount64(), t64 + 15);
  EXPECT_GE(MonotonicMicroseconds(), us + 15000);
  uint64_t last = MonotonicMicroseconds();
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = MonotonicMicroseconds();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(Clock, FileTimeCountsTenthsOfMicrosecondsSince1601) {
  FILETIME precise{}, plain{};
  GetSystemTimePreciseAsFileTime(&precise);
  GetSystemTimeAsFileTime(&plain);
  const auto value = [](const FILETIME& t) { return uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime; };
  // Ten million units of 100 ns make a second, and 11644473600 seconds lie between the start of
  // 1601 and that of 1970.
  const int64_t unixSeconds = static_cast<int64_t>(value(precise) / 10000000ull) - 11644473600ll;
  EXPECT_LE(std::llabs(unixSeconds - static_cast<int64_t>(time(nullptr))), 2);
  // The plain time was read second, so it may not be smaller; taking it from a coarser clock could
  // put it behind.
  EXPECT_GE(value(plain), value(precise));
}

TEST(Clock, TimeZoneBiasUsesTheWindowsSign) {
  ScopedEnv env;
  // The bias is what must be added to local time to get UTC. CET-1 is an hour ahead of UTC and
  // gives -60; EST5 is five hours behind and gives 300.
  const struct {
    const char* tz;
    int32_t bias;
  } cases[] = {{"UTC0", 0}, {"CET-1", -60}, {"EST5", 300}, {"<+0530>-5:30", -330}};
  for (const auto& c : cases) {
    env.set("TZ", c.tz);
    EXPECT_EQ(TimeZoneBiasMinutes(), c.bias) << c.tz;
  }
}

TEST(Clock, TimerPeriodRequestsRefuseZero) {
  EXPECT_EQ(timeBeginPeriod(0), kTimerNoCanDo);
  EXPECT_EQ(timeEndPeriod(0), kTimerNoCanDo);
  EXPECT_EQ(timeBeginPeriod(1), kTimerNoError);
  EXPECT_EQ(timeEndPeriod(1), kTimerNoError);
}

TEST(Process, IdsAreTheKernelsIds) {
  EXPECT_EQ(CurrentProcessId(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(CurrentThreadId(), static_cast<uint32_t>(gettid()));
  uint32_t other = 0;
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, CurrentThreadId());
}

TEST(Process, ProcessorCountsMatchTheSystem) {
  EXPECT_EQ(LogicalProcessorCount(), static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GE(ProcessorCoreCount(), 1u);
  EXPECT_LE(ProcessorCoreCount(), LogicalProcessorCount());
#if defined(__x86_64__)
  // These three features belong to the x86-64 baseline, so the bits must be set on any such
  // processor.
  constexpr uint32_t kFpu = 1u << 0, kSse = 1u << 25, kSse2 = 1u << 26;
  EXPECT_EQ(CpuFeatureFlags() & (kFpu | kSse | kSse2), kFpu | kSse | kSse2);
#endif
}

TEST(Process, SystemErrorTextHasNoLineEnds) {
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  for (int e = 1; e < 134; ++e) {
    std::string text = SystemErrorText(e);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << e;
  }
  // Numbers without a known error give an empty text, not a generic message.
  EXPECT_EQ(SystemErrorText(123456), "");
  EXPECT_EQ(SystemErrorText(-1), "");
}

using UserDataDirectoryTest = TempDirTest;

TEST_F(UserDataDirectoryTest, PrefersXdgAndRefusesUnsafeDirectories) {
  std::string home = makeDir("home", 0700);
  std::string xdg = makeDir("xdg", 0700);
  // Writable by everyone, with the sticky bit as on /tmp; the sticky bit does not make it
  // acceptable.
  std::string open = makeDir("open", 01777);
  env_.set("HOME", home.c_str());
  env_.set("XDG_DATA_HOME", (xdg + "/").c_str());
  EXPECT_EQ(UserDataDirectory(), xdg);
  env_.set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(UserDataDirectory(), home + "/.local/share");
  env_.set("XDG_DATA_HOME", open.c_str());
  EXPECT_EQ(UserDataDirectory(), home + "/.local/share");
  env_.set("XDG_DATA_HOME", (open + "/not-yet").c_str());  // could be planted by anyone
  EXPECT_EQ(UserDataDirectory(), home + "/.local/share");
  env_.set("XDG_DATA_HOME", "/");
  // Now neither variable names a usable place, so the result is empty instead of some default
  // path.
  env_.set("HOME", open.c_str());
  EXPECT_EQ(UserDataDirectory(), "");
}

using DebugOutputTest = TempDirTest;

TEST_F(DebugOutputTest, GoesToTheSinkAndTheFile) {
  std::string file = dir_ + "/debug.txt";
  env_.set("ZO_DEBUG_OUTPUT_FILE", file.c_str());
  std::string seen;
  // The sink appends to a plain string without a lock, so this test relies on OutputDebugText
  // calling it for one writer at a time. All lines are equal, so the order of the threads does not
  // matter.
  auto previous = SetDebugOutputSink([&](std::string_view text) { seen += text; });
  EXPECT_FALSE(previous);
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([] {
      for (int n = 0; n < 25; ++n) OutputDebugText("line\n");
    });
  }
  for (auto& w : writers) w.join();
  // Setting an empty sink returns the one installed above. It has to go before seen is destroyed,
  // as the lambda refers to that string; later text reaches only the file.
  EXPECT_TRUE(SetDebugOutputSink({}));
  OutputDebugText("after\n");
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "line\n";
  EXPECT_EQ(seen, expected);
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_EQ(content.str(), expected + "after\n");
}

}  // namespace
}  // namespace platform
