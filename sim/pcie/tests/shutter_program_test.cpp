// The sensor controller's shutter program run by the simulated controller: a small program of
// fixed and dynamic waits, counted line pulses and exposure pins gives its frame time and
// exposure; a program that makes no frames, or runs off the RAM, gives no timing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/pcie/sensor_controller.h"

namespace {

using sim::pcie::SensorController;
using sim::pcie::kSensorCtrlBase;

constexpr uint32_t kProgram = kSensorCtrlBase + 0x1800, kDyn = kSensorCtrlBase + 0x1BC0,
                   kLineTiming = kSensorCtrlBase + 0x410;

void Load(SensorController& c, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) c.Write(kProgram + 4 * i, words[i]);
}

TEST(ShutterProgram, TheRunGivesFrameTimeAndExposure) {
  SensorController c;
  c.Write(kLineTiming, (1000 - 26) << 16 | 0x18);  // a line of 1000 clocks
  c.Write(kDyn + 4 * 1, 75000);                     // 1 ms of exposure at 75 MHz
  c.Write(kDyn + 4 * 2, 9);                         // ten line pulses of readout
  Load(c, {
              0x0002C020,              // 0: exposure on
              0x14000001,              // 1: dynamic wait 1
              0x00020028,              // 2: exposure off
              0x60004000, 0x60000000,  // 3, 4: readout start
              0x34000002,              // 5: counter 0 from dynamic register 2
              0x50010000, 0x51010000,  // 6, 7: line pulse
              0x40000006,              // 8: counted jump to 6
              0x10000000 | 7500,       // 9: 100 us
              0x20000000,              // 10: back to 0
          });
  const SensorController::ProgramTiming t = c.RunProgram();
  ASSERT_TRUE(t.valid);
  EXPECT_EQ(t.exposures, 1);
  EXPECT_NEAR(static_cast<double>(t.exposureNs), 1e6, 100);
  // 1 ms + ten lines of 1000 clocks + 100 us; the first pulse waits for the line counter's next
  // line, so the readout ends on a line and the frame is within a line of that.
  const double lineNs = 1000 * 1e9 / 75e6;
  EXPECT_NEAR(static_cast<double>(t.frameNs), 1e6 + 10 * lineNs + 1e5, lineNs);
  // Two exposures a frame from a counted loop over the exposure.
  Load(c, {0x32000001, 0x0002C020, 0x14000001, 0x00020028, 0x42000001, 0x60004000, 0x60000000, 0x20000000});
  const SensorController::ProgramTiming twice = c.RunProgram();
  ASSERT_TRUE(twice.valid);
  EXPECT_EQ(twice.exposures, 2);
  EXPECT_NEAR(static_cast<double>(twice.exposureNs), 2e6, 200);
}

// Waits for a condition: a jump forward to go on once it holds is taken at once, a jump back to
// wait longer falls through; a loop of them does not hang the run.
TEST(ShutterProgram, AwaitedConditionsHoldAtOnce) {
  SensorController c;
  c.Write(kDyn + 4 * 1, 75000);  // 1 ms of exposure
  Load(c, {
              0x20004002, 0x20000000,  // 0, 1: wait for condition 0x4000
              0x0002C020,              // 2: exposure on
              0x14000001,              // 3: dynamic wait 1
              0x00020028,              // 4: exposure off
              0x60004000, 0x60000000,  // 5, 6: readout start
              0x20404009, 0x20000007,  // 7, 8: wait while 0x4000 is low
              0x21010009,              // 9: loop back while 0x10000 is low
              0x10000000 | 7500,       // 10: 100 us
              0x20000000,              // 11: back to 0
          });
  const SensorController::ProgramTiming t = c.RunProgram();
  ASSERT_TRUE(t.valid);
  EXPECT_EQ(t.exposures, 1);
  EXPECT_NEAR(static_cast<double>(t.exposureNs), 1e6, 100);
}

TEST(ShutterProgram, AProgramWithoutFramesGivesNoTiming) {
  SensorController c;
  EXPECT_FALSE(c.RunProgram().valid);  // empty RAM: runs off its end
  Load(c, {0x0002C020, 0x20000001});    // waits for ever without a readout
  EXPECT_FALSE(c.RunProgram().valid);
  Load(c, {0x60004000, 0x60000000, 0x200001FF});  // a jump past the program's words
  EXPECT_FALSE(c.RunProgram().valid);
}

}  // namespace
