// The plug options of a simulated camera ("@unplug=N@replug=MS"), as a user writes them.
#include <gtest/gtest.h>

#include <string>

#include "sim/pcie/slot_user.h"

namespace {

struct Case {
  const char* options;
  uint64_t unplug;
  int64_t replug;
  const char* reason;  // null: accepted
};

TEST(PlugCycle, ParsesTheUsersOptionsAndNamesWhatIsWrong) {
  const Case cases[] = {
      {"", 0, -1, nullptr},
      {"@unplug=500", 500, -1, nullptr},
      {"@unplug=500@replug=2000", 500, 2000, nullptr},
      {"@replug=2000@unplug=3", 3, 2000, nullptr},
      {"@unplug=2147483647", 2147483647, -1, nullptr},
      {"@unplug=0", 0, -1, "option \"@unplug=0\" needs a whole number from 1 to 2147483647"},
      {"@unplug=2147483648", 0, -1, "option \"@unplug=2147483648\" needs a whole number from 1 to 2147483647"},
      {"@unplug=", 0, -1, "option \"@unplug=\" needs a whole number from 1 to 2147483647"},
      {"@unplug=5x", 0, -1, "option \"@unplug=5x\" needs a whole number from 1 to 2147483647"},
      {"@replug=-1", 0, -1, "option \"@replug=-1\" needs a whole number from 1 to 2147483647"},
      {"@unplug", 0, -1, "option \"@unplug\" needs a whole number from 1 to 2147483647"},
      {"@other=1", 0, -1, "option \"@other=1\" is neither @unplug=N nor @replug=MS"},
      {"@unplug=5@", 0, -1, "option \"@\" is neither @unplug=N nor @replug=MS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    sim::pcie::PlugCycle cycle;
    std::string reason;
    const bool parsed = sim::pcie::ParsePlugCycle(c.options, &cycle, &reason);
    EXPECT_EQ(parsed, c.reason == nullptr);
    if (!parsed) {
      EXPECT_EQ(reason, c.reason);
      continue;
    }
    EXPECT_EQ(cycle.unplugAfterFrames, c.unplug);
    EXPECT_EQ(cycle.replugAfterMs, c.replug);
  }
}

}  // namespace
