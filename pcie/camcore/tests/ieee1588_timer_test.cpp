// The IEEE 1588 timer driver through pcikmd and the simulated camera's register window.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "camcore/ieee1588_timer.h"
#include "fpga_fixture.h"

namespace {

using Writes = std::vector<std::pair<uint64_t, uint32_t>>;
constexpr uint64_t kBase = 0x70000;

class IeeeTimer : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    FpgaFixture::SetUp();
    ASSERT_EQ(IeeeTim_Init(&g_ieee1588Timer0), 0);
    timer = IeeeTim_Open("/dev/ieee1588_timer_0");
    ASSERT_EQ(timer, &g_ieee1588Timer0);
  }
  IeeeTimerDevice* timer = nullptr;
};

TEST_F(IeeeTimer, StartsCountingMicrosecondsOf90MHz) {
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0x04, 10000}, {0x08, 899999}}));
  EXPECT_FALSE(IeeeTim_IsTimestampInNs(timer));
  EXPECT_EQ(timer->clocksPerUnit, 90.0);
  // A unit parameter of 100 (tenths of microseconds): 90 / (1000 / 100) = 9 clocks per unit, in ns.
  static IeeeTimerDevice tenths = {{nullptr, nullptr, "/dev/ieee1588_timer_1", 0x78000}, 100, 90, 0, 0, 0, 0, 0, 0, false};
  ASSERT_EQ(IeeeTim_Init(&tenths), 0);
  EXPECT_TRUE(IeeeTim_IsTimestampInNs(&tenths));
  EXPECT_EQ(WritesFrom(0x78000), (Writes{{0x04, 10000}, {0x08, 89999}}));
  // A unit parameter above 1000 would divide by zero; it stays at whole clocks.
  static IeeeTimerDevice odd = {{nullptr, nullptr, "/dev/ieee1588_timer_2", 0x79000}, 2000, 90, 0, 0, 0, 0, 0, 0, false};
  EXPECT_EQ(IeeeTim_Init(&odd), 0);
}

TEST_F(IeeeTimer, DividerSearch) {
  WritesFrom(kBase);
  struct Case {
    double ratio;
    uint32_t modulo, increment;
  };
  const Case cases[] = {
      {90.0, 10000, 899999},
      {125.0, 10000, 1249999},
      {1000001.0 / 10001.0, 10001, 1000000},  // only 10001 and its multiples fit exactly
      {0.5, 10000, 4999},                       // fewer clocks than units
      {0.125, 10000, 1249},                     // nanoseconds from 125 MHz
      {8.0 + 1.0 / 11999.0, 11999, 8 * 11999},  // the last denominator
  };
  for (const Case& c : cases) {
    ASSERT_EQ(IeeeTim_SetBestModuloValues(timer, c.ratio), 0) << c.ratio;
    EXPECT_EQ(WritesFrom(kBase), (Writes{{0x04, c.modulo}, {0x08, c.increment}})) << c.ratio;
    EXPECT_EQ(timer->modulo, c.modulo);
  }
  for (double bad : {0.0, -3.0, 1e-6, 1e12, std::nan("")}) {  // 1e-6: no numerator at all
    EXPECT_EQ(IeeeTim_SetBestModuloValues(timer, bad), IEEETIM_NO_DIVIDER) << bad;
  }
  EXPECT_TRUE(WritesFrom(kBase).empty());
  IeeeTim_SubCounter_Calibrate(timer);
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0x04, 11999}, {0x08, 8 * 11999}}));
}

TEST_F(IeeeTimer, ReadSetAndAdd) {
  sim::pcie::Ieee1588Timer& model = camera->Timer1588();
  model.Hold(true);  // the register semantics at one instant
  model.SetTime(0x0123456789ABCDEFull, 42);
  IeeeTim_SetPreloadOnResetMode(timer, 1);
  WritesFrom(kBase);
  EXPECT_EQ(IeeeTim_ReadTimer(timer, 0), 42u);
  EXPECT_EQ(timer->lastTime, 0x0123456789ABCDEFull);
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0x00, 0x40000000}})) << "written back unchanged";
  EXPECT_EQ(model.Time(), 0x0123456789ABCDEFull);
  IeeeTim_ReadTimer(timer, 1);
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0x00, 0xC0000000}}));
  EXPECT_EQ(model.Time(), 0u) << "reset to the preload value";

  IeeeTim_SetPreloadOnResetValue(timer, 0x0000000500000007ull);
  timer->lastTime = 0x1122334455667788ull;
  timer->lastSubCount = 9;
  WritesFrom(kBase);
  IeeeTim_Set_Time(timer);
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0x0C, 0x11223344}, {0x10, 0x55667788}, {0x28, 9}, {0x00, 0xC0000000},
                                       {0x00, 0x40000000}, {0x0C, 5}, {0x10, 7}}));
  EXPECT_EQ(model.Time(), 0x1122334455667788ull);
  EXPECT_EQ(model.SubCount(), 9u);
  IeeeTim_ReadTimer(timer, 0);
  EXPECT_EQ(timer->lastTime, 0x1122334455667788ull);

  WritesFrom(kBase);
  IeeeTim_Reset(timer);
  EXPECT_EQ(timer->lastTime, 0x0000000500000007ull);
  EXPECT_EQ(timer->lastSubCount, 0u);
  EXPECT_EQ(model.Time(), 0x0000000500000007ull);
  IeeeTim_SetPreloadOnResetMode(timer, 0);
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0x00, 0xC0000000}, {0x00, 0x00000000}}));

  IeeeTim_Add(timer, 0, 5);
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0x1C, 0xFFFFFFFA}, {0x14, 0xFFFFFFFF}, {0x18, 0xFFFFFFFF}}));
  IeeeTim_Add(timer, 0x100000002ull, 3);
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0x14, 1}, {0x18, 2}, {0x1C, 3}}));
  EXPECT_EQ(model.Denominator(), 10000u);
  EXPECT_EQ(model.NumeratorMinusOne(), 899999u);
  EXPECT_TRUE(model.Faults().empty());
}

// The timer runs by itself from its 90 MHz clock at the rate of the divider the driver programs.
TEST_F(IeeeTimer, RunsAtTheRateOfItsDivider) {
  using Clock = std::chrono::steady_clock;
  auto rate = [&] {  // timer units per microsecond of the host's clock over 200 ms
    IeeeTim_ReadTimer(timer, 0);
    const uint64_t first = timer->lastTime;
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    IeeeTim_ReadTimer(timer, 0);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return static_cast<double>(timer->lastTime - first) / us;
  };
  EXPECT_NEAR(rate(), 1.0, 0.01) << "microseconds at the nominal 90 clocks per unit";
  ASSERT_EQ(IeeeTim_SetBestModuloValues(timer, 45.0), 0);
  EXPECT_NEAR(rate(), 2.0, 0.02) << "half the clocks per unit, twice the rate";
  ASSERT_EQ(IeeeTim_SetBestModuloValues(timer, 90.0), 0);
  // Set and reset take effect at once and the time runs on from there.
  timer->lastTime = 5000000000ull;
  timer->lastSubCount = 0;
  IeeeTim_Set_Time(timer);
  IeeeTim_ReadTimer(timer, 0);
  EXPECT_GE(timer->lastTime, 5000000000ull);
  EXPECT_LT(timer->lastTime, 5000000000ull + 100000);
  IeeeTim_ReadTimer(timer, 1);
  IeeeTim_ReadTimer(timer, 0);
  EXPECT_LT(timer->lastTime, 100000u) << "counting again from 0";
  EXPECT_LT(timer->lastSubCount, 900000u) << "the sub-count stays below the numerator";
  EXPECT_TRUE(camera->Timer1588().Faults().empty());
}

}  // namespace
