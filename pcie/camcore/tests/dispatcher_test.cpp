// The creation sequence's manager table: a failing registration unregisters the marked managers
// registered before it, in reverse order; Destroy unregisters in its own order.
#include "camcore/dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_log;
int g_failing = -1;  // index of the registration that fails

template <int N>
int Reg() {
  g_log.push_back("+" + std::to_string(N));
  return N == g_failing ? 1 : 0;
}
template <int N>
int Unreg() {
  g_log.push_back("-" + std::to_string(N));
  return 0;
}

// Streaming, sensor, one that keeps its callbacks, IO, one whose result is not looked at.
const ManagerRegistration kTable[] = {
    {"Streaming", Reg<0>, Unreg<0>, true, true, 3},
    {"Sensor", Reg<1>, Unreg<1>, true, true, 2},
    {"DeviceControl", Reg<2>, nullptr, true, false, 0},
    {"IO", Reg<3>, Unreg<3>, true, true, 1},
    {"CustomCommand", Reg<4>, nullptr, false, false, 0},
};

TEST(DeviceDispatcher, FailingRegistrationUnwindsTheMarkedOnesBeforeIt) {
  struct Case {
    int failing;
    int result;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {-1, 0, {"+0", "+1", "+2", "+3", "+4"}},
      {0, -1, {"+0"}},
      {1, -1, {"+0", "+1", "-0"}},
      {3, -1, {"+0", "+1", "+2", "+3", "-1", "-0"}},
      {4, 0, {"+0", "+1", "+2", "+3", "+4"}},  // not looked at
  };
  for (const Case& c : cases) {
    g_log.clear();
    g_failing = c.failing;
    EXPECT_EQ(DeviceDispatcherRegisterManagers(kTable, 5), c.result) << c.failing;
    EXPECT_EQ(g_log, c.log) << c.failing;
  }
}

TEST(DeviceDispatcher, TeardownFollowsItsOwnOrder) {
  g_log.clear();
  EXPECT_EQ(DeviceDispatcherUnregisterManagers(kTable, 5), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"-3", "-1", "-0"}));
}

}  // namespace
