// The creation sequence's manager table: a failing registration unregisters the marked managers
// registered before it, in reverse order; Destroy unregisters in its own order. This build's own
// table, with its functions logged instead of run.
#include "camcore/dispatcher.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Shared by the logged functions of both tables: "+" marks a registration and "-" an
// unregistration, in call order. The functions only append, so each check clears the log first, or
// entries of the previous pass would spoil the comparison.
std::vector<std::string> g_log;
// Compared with the row's index; -1 matches no row, so every registration succeeds.
int g_failing = -1;  // index of the registration that fails

// The table holds plain function pointers without arguments, so the row's index has to be a
// template parameter. The call is logged before its result is chosen, so a failing registration
// still leaves its "+".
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
  // With 1 failing, the log is +0 +1 -0: the row that failed is not unregistered itself. With 5
  // failing, IO is unwound too, because its row names "Acquisition" and that is the row that
  // failed. DeviceControl and Timestamp have no unregister function and leave no "-" entry.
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
    // The stub's failure value is 1, while the dispatcher reports -1, so the stub's own value is
    // not passed through.
    EXPECT_EQ(DeviceDispatcherRegisterManagers(kTable, kRows), c.result) << c.failing;
    EXPECT_EQ(g_log, c.log) << c.failing;
  }
}

// The last column gives the order, lowest first: Acquisition 1, IO 2, Sensor 3, Streaming 4. In
// this table that equals the reverse of registration; the build's table below is where the two
// orders differ.
TEST(DeviceDispatcher, TeardownFollowsItsOwnOrder) {
  g_log.clear();
  EXPECT_EQ(DeviceDispatcherUnregisterManagers(kTable, kRows), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"-5", "-3", "-1", "-0"}));
}

// This build's table with each function replaced by one that logs the manager's name.
std::vector<ManagerRegistration> g_build;
// The name is looked up in g_build when the function is called, so index N must still be the row
// the function was installed in.
template <size_t N>
int NamedRegister() {
  g_log.push_back(std::string("+") + g_build[N].name);
  return static_cast<int>(N) == g_failing ? 1 : 0;
}
template <size_t N>
int NamedUnregister() {
  g_log.push_back(std::string("-") + g_build[N].name);
  return 0;
}
// Walks the indexes at compile time, since each row needs its own function instance. A null
// unregister function stays null, so the dispatcher still sees which managers have none.
template <size_t... I>
void LoadBuildTable(std::index_sequence<I...>) {
  size_t count = 0;
  const ManagerRegistration* table = DeviceDispatcherManagers(&count);
  g_build.assign(table, table + count);
  // ASSERT_LE leaves only this function, which must return void for it. The test goes on after
  // such a failure and is stopped by its own size check.
  ASSERT_LE(count, sizeof...(I));
  ((I < count ? (g_build[I].registerManager = NamedRegister<I>,
                 g_build[I].unregisterManager = g_build[I].unregisterManager ? NamedUnregister<I> : nullptr)
              : nullptr),
   ...);
}

TEST(DeviceDispatcher, ThisBuildRegistersUnwindsAndUnregistersInTheCreationsOrder) {
  // 24 is an upper bound on the rows, not their number: with 17 rows, indexes 17 to 23 take the
  // null branch and touch no element.
  LoadBuildTable(std::make_index_sequence<24>());
  const std::vector<std::string> order = {
      "PersistentEntries", "I2cInterfaceManager", "StreamingManager", "SensorManager", "ColorTransCtrlManager",
      "TempManager", "IOManager", "DeviceControlManager", "TimestampManager", "AcquisitionCtrlManager",
      "AnalogCtrlManager", "FileManager", "LutManager", "SerialInterfaceManager", "EventCtrlManager",
      "CustomCommandManager", "SequencerCtrlManager"};
  // Each list puts the newest manager first. TempManager and TimestampManager appear in none of
  // them, though Destroy does unregister them.
  const std::vector<std::string> streaming = {"-StreamingManager"}, sensor = {"-SensorManager", "-StreamingManager"},
                                 acquisition = {"-IOManager", "-SensorManager", "-StreamingManager"},
                                 analog = {"-AcquisitionCtrlManager", "-IOManager", "-SensorManager", "-StreamingManager"},
                                 later = {"-AnalogCtrlManager", "-AcquisitionCtrlManager", "-IOManager", "-SensorManager",
                                          "-StreamingManager"};
  // What a failure of each registration unregisters; the last two are not looked at.
  const std::map<std::string, std::vector<std::string>> unwound = {
      {"PersistentEntries", {}},    {"I2cInterfaceManager", {}},  {"StreamingManager", {}},
      {"SensorManager", streaming}, {"ColorTransCtrlManager", sensor}, {"TempManager", sensor},
      {"IOManager", sensor},        {"DeviceControlManager", sensor},  {"TimestampManager", sensor},
      {"AcquisitionCtrlManager", acquisition}, {"AnalogCtrlManager", analog}, {"FileManager", later},
      {"LutManager", later},        {"SerialInterfaceManager", later}, {"EventCtrlManager", later}};
  ASSERT_EQ(g_build.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(g_build[i].name, order[i]);
    g_log.clear();
    g_failing = static_cast<int>(i);
    // A name absent from the map is a registration whose failure is ignored, so the expected
    // result becomes 0.
    const auto it = unwound.find(order[i]);
    EXPECT_EQ(DeviceDispatcherRegisterManagers(g_build.data(), g_build.size()), it == unwound.end() ? 0 : -1);
    std::vector<std::string> expected;
    // A failure that counts stops after row i, so "+" entries 0 to i are expected. An ignored one
    // lets the loop run on through the whole order: with i = 15, all 17 entries are expected.
    for (size_t k = 0; k <= i || (it == unwound.end() && k < order.size()); ++k) expected.push_back("+" + order[k]);
    if (it != unwound.end()) expected.insert(expected.end(), it->second.begin(), it->second.end());
    EXPECT_EQ(g_log, expected);
  }
  g_log.clear();
  EXPECT_EQ(DeviceDispatcherUnregisterManagers(g_build.data(), g_build.size()), 0);
  // This is not the reverse of registration: LutManager goes before AnalogCtrlManager, and
  // TempManager and TimestampManager come last.
  EXPECT_EQ(g_log, (std::vector<std::string>{"-LutManager", "-AnalogCtrlManager", "-AcquisitionCtrlManager",
                                             "-IOManager", "-SensorManager", "-StreamingManager", "-TempManager",
                                             "-TimestampManager"}));
}

}  // namespace
