// Turns skips into an exit status ctest reads: 77 (skipped) when every test that ran was skipped or the
// environment lacked something a test needs; 1 for the latter when ZO_TESTS_MUST_RUN is set.
#include "skip_policy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool MustRun() {
  const char* value = std::getenv("ZO_TESTS_MUST_RUN");
  return value && *value && std::strcmp(value, "0") != 0;
}

class SkipPolicy : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo& test) override {
    current_ = std::string(test.test_suite_name()) + "." + test.name();
  }
  void OnTestEnd(const testing::TestInfo&) override { current_ = "(set-up of a suite)"; }

  // Called with the framework's lock held: no call back into it here.
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.skipped()) return;
    const char* message = result.message() ? result.message() : "";
    if (std::strstr(message, zotest::kMissingEnvironment) == nullptr) return;
    missing_.push_back(current_ + ": " + message);
  }

  void OnTestProgramEnd(const testing::UnitTest& unit) override {
    if (unit.failed_test_count() > 0 || unit.test_to_run_count() == 0) return;
    const bool allSkipped = unit.skipped_test_count() == unit.test_to_run_count();
    if (missing_.empty() && !allSkipped) return;
    std::fflush(stdout);
    std::fprintf(stderr, "%d of %d test(s) skipped", unit.skipped_test_count(), unit.test_to_run_count());
    std::fprintf(stderr, missing_.empty() ? ", none ran\n" : "; the environment lacks what these need:\n");
    for (const std::string& line : missing_) std::fprintf(stderr, "  %s\n", line.c_str());
    if (MustRun() && !missing_.empty()) {
      std::fprintf(stderr, "ZO_TESTS_MUST_RUN is set: a skipped test fails the program\n");
      std::exit(1);
    }
    std::exit(77);
  }

 private:
  std::string current_ = "(set-up of a suite)";
  std::vector<std::string> missing_;
};

const bool g_registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new SkipPolicy);
  return true;
}();

}  // namespace
