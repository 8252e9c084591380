// The creation sequence's manager table: a failing registration unregisters the marked managers
// registered before it, in reverse order; Destroy unregisters in its own order.
#include "camcore/dispatcher.h"

#include <gtest/gtest.h>

#include <iterator>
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

// Streaming, sensor, one that keeps its callbacks, IO (unwound only from acquisition control on), one
// that keeps its callbacks, acquisition control, one whose result is not looked at.
const ManagerRegistration kTable[] = {
    {"Streaming", Reg<0>, Unreg<0>, true, true, nullptr, 4},
    {"Sensor", Reg<1>, Unreg<1>, true, true, nullptr, 3},
    {"DeviceControl", Reg<2>, nullptr, true, false, nullptr, 0},
    {"IO", Reg<3>, Unreg<3>, true, true, "Acquisition", 2},
    {"Timestamp", Reg<4>, nullptr, true, false, nullptr, 0},
    {"Acquisition", Reg<5>, Unreg<5>, true, true, nullptr, 1},
    {"CustomCommand", Reg<6>, nullptr, false, false, nullptr, 0},
};
constexpr size_t kRows = std::size(kTable);

TEST(DeviceDispatcher, FailingRegistrationUnwindsTheMarkedOnesBeforeIt) {
  struct Case {
    int failing;
    int result;
    std::vector<std::string> log;
  };
  const std::vector<std::string> all = {"+0", "+1", "+2", "+3", "+4", "+5", "+6"};
  const Case cases[] = {
      {-1, 0, all},
      {0, -1, {"+0"}},
      {1, -1, {"+0", "+1", "-0"}},
      {3, -1, {"+0", "+1", "+2", "+3", "-1", "-0"}},
      {4, -1, {"+0", "+1", "+2", "+3", "+4", "-1", "-0"}},  // IO stays registered
      {5, -1, {"+0", "+1", "+2", "+3", "+4", "+5", "-3", "-1", "-0"}},
      {6, 0, all},  // not looked at
  };
  for (const Case& c : cases) {
    g_log.clear();
    g_failing = c.failing;
    EXPECT_EQ(DeviceDispatcherRegisterManagers(kTable, kRows), c.result) << c.failing;
    EXPECT_EQ(g_log, c.log) << c.failing;
  }
}

TEST(DeviceDispatcher, TeardownFollowsItsOwnOrder) {
  g_log.clear();
  EXPECT_EQ(DeviceDispatcherUnregisterManagers(kTable, kRows), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"-5", "-3", "-1", "-0"}));
}

}  // namespace
