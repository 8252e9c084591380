// The exit status a test program gives ctest when its tests skip: 77 (skipped) for a missing
// environment or when nothing ran, 1 for a missing environment under ZO_TESTS_MUST_RUN, 0 otherwise.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "skip_policy.h"

namespace {

const char* Mode() { return std::getenv("ZO_SKIP_POLICY_CHILD"); }

TEST(SkipPolicyChild, Case) {
  const std::string mode = Mode() ? Mode() : "";
  if (mode.empty()) GTEST_SKIP() << "runs only as a child of the test below";
  if (mode == "missing") ZO_SKIP_MISSING() << "no such peer";
  if (mode == "skip") GTEST_SKIP() << "by design";
}

TEST(SkipPolicyChild, Passes) { SUCCEED(); }

int RunChild(const char* mode, bool mustRun, const char* filter) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("ZO_SKIP_POLICY_CHILD", mode, 1);
    if (mustRun) setenv("ZO_TESTS_MUST_RUN", "1", 1); else unsetenv("ZO_TESTS_MUST_RUN");
    const std::string arg = std::string("--gtest_filter=") + filter;
    execl("/proc/self/exe", "skip_policy_child", arg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SkipPolicy, ExitStatusTellsCtestWhatRan) {
  if (Mode()) GTEST_SKIP() << "child";
  struct Row {
    const char* mode;
    bool mustRun;
    const char* filter;
    int status;
  } rows[] = {
      {"run", false, "SkipPolicyChild.*", 0},
      {"skip", false, "SkipPolicyChild.*", 0},           // one skipped by design beside one that ran
      {"skip", false, "SkipPolicyChild.Case", 77},       // nothing ran
      {"skip", true, "SkipPolicyChild.Case", 77},
      {"missing", false, "SkipPolicyChild.*", 77},       // the environment lacked something
      {"missing", true, "SkipPolicyChild.*", 1},
  };
  for (const Row& row : rows)
    EXPECT_EQ(RunChild(row.mode, row.mustRun, row.filter), row.status)
        << row.mode << (row.mustRun ? " with ZO_TESTS_MUST_RUN" : "") << ", " << row.filter;
}

}  // namespace
