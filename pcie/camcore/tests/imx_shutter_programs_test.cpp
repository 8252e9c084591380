// The shutter programs word for word, against listings written out by hand.
#include "camcore/imx_shutter_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "camcore/imx_common.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_framework.h"

namespace {

using Words = std::vector<uint32_t>;
// Read the words as an opcode in the top byte and an operand below it. W7 is a WAIT of 7 clocks,
// and in a jump or loop word the low byte is the index of the target word, counted from the start
// of the program.
constexpr uint32_t P0 = 0x50010000, P1 = 0x51010000, W7 = 0x10000007;

// K = 74250 kHz, free-running, timed exposure, no shift, one frame per trigger, 100 us delay.
ImxShutterSettings Base() {
  // The empty braces zero the fields not set here, such as triggered, sensorType and shiftClampUs,
  // so a test states just the settings it departs from.
  ImxShutterSettings s{};
  s.clockKHz = 74250;
  s.shutterMode = 2;
  s.exposureMode = kImxExposureTimed;
  s.framesPerTrigger = 1;
  s.blocksPerFrame = 1;
  s.shutterDelayUs = 100;
  s.blackOrBlankRows = 20;
  return s;
}

// A negative return becomes an empty vector, so a refused mode can be compared like a program. A
// program of zero words would look the same to the caller.
Words Global(const ImxShutterSettings& s) {
  uint32_t buffer[kImxShutterProgramMaxWords] = {};
  const int n = IMXBuildGlobalShutterProgram(s, buffer);
  return n < 0 ? Words{} : Words(buffer, buffer + n);
}
Words Rolling(const ImxShutterSettings& s) {
  uint32_t buffer[kImxShutterProgramMaxWords] = {};
  const int n = IMXBuildRollingShutterProgram(s, buffer);
  return n < 0 ? Words{} : Words(buffer, buffer + n);
}

// These nine words take indices 0 to 8, so the listings that use them continue at 9. Jump targets
// are absolute: one word more or less here would shift the targets behind it.
const Words kHead = {0x0001002A, 0x0001002A, 0x0001002A, 0x0001002A, 0x0001002A,
                     0x60008000, 0x60000000, 0x60005000, 0x60000000};

Words Join(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(ImxShutterPrograms, GlobalShutterFreeRunning) {
  // Cleared first so that a 5 left by an earlier build cannot satisfy the check at the end; the
  // build itself has to store it.
  g_imxShutterProgramKind = 0;
  // The closing J(10) returns behind the head and the wait at 9, so those ten words run once. That
  // wait is 740 clocks (0x2E4): 74250 kHz is cut to 74 clocks per us, times 10 us. The 100 us
  // delay at 26 is 7400 clocks (0x1CE8). Words 20 and 21 poll: 20 leaves for 22 when its condition
  // holds, otherwise 21 goes back to 20.
  const Words expected = Join({kHead,
                               {0x100002E4, P0, P1, W7, 0x0002C020,                              // 9-13
                                0x34000000, 0x40000011, 0x20000013, 0xFFFFFFFF, 0x2000000F, 0x14000001,  // 14-19
                                0x20002016, 0x20000014,                                            // 20-21
                                0x00020028, 0x60009000, 0x60000000, 0x10000014,                    // 22-25
                                0x10001CE8, 0x60004000, 0x60000000,                                // 26-28
                                0x34000002, P0, P1, 0x4000001E, 0x14000003, 0x2000000A}});         // 29-34
  ASSERT_EQ(expected.size(), 35u);
  EXPECT_EQ(Global(Base()), expected);
  EXPECT_EQ(g_imxShutterProgramKind, 5);
}

TEST(ImxShutterPrograms, PivInitialisationDependsOnlyOnTheClock) {
  ImxShutterSettings s = Base();
  s.shutterMode = 5;
  // The last word, at index 36, jumps to itself, so this program parks there instead of repeating
  // like the free-running one.
  const Words expected = Join({kHead,
                               {0x0002002A, 0x100002E4, P0, P1, W7, 0x00020028, P0, P1, W7, 0x0002002A,  // 9-18
                                0x20202015, 0x20000013, 0x20040021, 0x20002018, 0x20000016,               // 19-23
                                P0, P1, W7, 0x00020028, P0, P1, W7, 0x0002002A,                           // 24-31
                                0x20202022, 0x20000020, 0x20002024, 0x20000022, 0x20000024}});            // 32-36
  ASSERT_EQ(expected.size(), 37u);
  EXPECT_EQ(Global(s), expected);
  // Four settings that shape the other programs change together, and not one word may move. The
  // clock is changed separately afterwards because it does alter the wait at index 10.
  ImxShutterSettings other = s;
  other.triggered = 1;
  other.sequencerMode = 1;
  other.framesPerTrigger = 4;
  other.exposureMode = kImxExposureTriggerWidth;
  EXPECT_EQ(Global(other), expected);
  other.clockKHz = 50000;
  EXPECT_EQ(Global(other)[10], 0x100001F4u);  // 10 us at 50 clocks per us
}

TEST(ImxShutterPrograms, TriggeredBurstEndsWithTheFrameLoopAndTheJumpBack) {
  ImxShutterSettings s = Base();
  s.triggered = 1;
  s.framesPerTrigger = 3;
  // The section polls at 10 and again at 13, then 0x31000002 loads counter 1 with 2. The frame
  // that starts at 18 has run once before the closing LOOP1 is reached, so a count of 2 gives the
  // three frames asked for.
  const Words arm = {0x2000800C, 0x2000000A, 0x60000401, 0x2080800F, 0x2000000D,
                     0x60000400, 0x31000002, 0x10000094, 0x60008400, 0x60000400};
  Words program = Global(s);
  // Stops the test before the iterators below would run past the end of a short or empty program.
  ASSERT_GT(program.size(), 20u);
  EXPECT_EQ(Words(program.begin() + 10, program.begin() + 20), arm);
  EXPECT_EQ(Words(program.end() - 2, program.end()), (Words{0x41000012, 0x2000000A}));  // LOOP1(18), J(10)
  // The loop back to 18 now depends on a condition instead of the counter, so the word changes
  // from LOOP1 to a conditional jump with the same target.
  s.burstWhileTriggerActive = 1;
  program = Global(s);
  EXPECT_EQ(Words(program.end() - 2, program.end()), (Words{0x20808012, 0x2000000A}));
  // With one frame there is nothing to repeat, so no LOOP1 may stand before the jump back. Just
  // the opcode byte is compared, since the word found there belongs to the frame.
  s.framesPerTrigger = 1;
  program = Global(s);
  EXPECT_EQ(program.back(), 0x2000000Au);
  EXPECT_NE(program[program.size() - 2] >> 24, 0x41u);
}

TEST(ImxShutterPrograms, MultiZoneExposureJumpsWithinItsZones) {
  ImxShutterSettings s = Base();
  s.exposureMode = kImxExposureMultiZone;
  const Words program = Global(s);
  // The replaced words are 13 to 19 of the free-running listing, which gives 35 - 7 + 31 = 59. The
  // ASSERT also covers the fixed indices below, the highest being 43, where the closing 0x14000001
  // has moved from 19.
  ASSERT_EQ(program.size(), 35u - 7 + 31);  // the timed exposure's seven words become 31
  EXPECT_EQ(program[13], 0x37000006u);
  EXPECT_EQ(program[14], 0x4300001Eu);  // LOOP3 to the fourth zone at 13 + 17
  EXPECT_EQ(program[29], 0x2000002Cu);  // past the zones, to 13 + 31
  EXPECT_EQ(program[42], 0x20000027u);  // back to 13 + 26
  EXPECT_EQ(program[43], 0x14000001u);
}

TEST(ImxShutterPrograms, ClampBeyondTheShutterDelayLeavesNoWait) {
  ImxShutterSettings s = Base();
  // Index 26 holds the delay wait, normally 7400 clocks. 100 - 150 us would be negative and would
  // spill into the opcode bits of the word, so the wait has to stop at 0.
  s.shiftClampUs = 150;
  EXPECT_EQ(Global(s)[26], 0x10000000u);
}

TEST(ImxShutterPrograms, RollingShutterFreeRunning) {
  ImxShutterSettings s = Base();
  s.shutterMode = 0;
  // Each loop word returns to the P0 directly behind its counter load, never to the load, which
  // would restart the count: the load at 13 is followed by a loop at 16 back to 14. The final
  // J(29) skips the start-up words and re-enters at D.
  const Words expected = Join({
      {0x00010028, 0x60009000, 0x60000000, 0x60004000, 0x60000000},                   // 0-4
      {0x00020028, 0x60000800, P0, P1, P0, P1, W7, 0x0002002A, 0x34000001, P0, P1,     // 5-15
       0x4000000E, 0x31000011, P0, P1, W7, 0x41000012, 0x0002C02A, 0x60000000,         // 16-23
       0x34000000, P0, P1, 0x40000019, 0x0002C028},                                    // 24-28
      {0x2000401F, 0x2000001D, P0, P1, P0, P1, W7, 0x0002C02A, 0x3100000C, P0, P1, 0x41000026},  // D 29-40
      {0x60000000, 0x0002802A, P0, P1, P0, P1, P0, P1, P0, P1, P0, P1, 0x0002002A},             // E 41-53
      {0x34000001, P0, P1, 0x40000037},                                                          // 54-57
      {0x0002C02A, 0x34000000, P0, P1, 0x4000003C},                                              // M 58-62
      {P0, P1, W7, 0x0002C028, 0x60000800, 0x60009800, 0x60000800, 0x60004800, 0x60000800, 0x2000001D}});
  EXPECT_EQ(Rolling(s), expected);
}

TEST(ImxShutterPrograms, GlobalResetImx178Triggered) {
  ImxShutterSettings s = Base();
  s.shutterMode = 1;
  s.sensorType = kImxTypeImx178;
  s.triggered = 1;
  // The rolling builder also produces the global reset programs. The final J(7) goes back to the
  // second poll, so the first one at 5 and 6 is passed once, and the trigger words 9 to 14 run
  // again for the next frame.
  const Words expected = {
      0x00010028, 0x60009000, 0x60000000, 0x60004000, 0x60000000, 0x24040007, 0x20000005, 0x20004009, 0x20000007,
      0x60000401, 0x2000800C, 0x2000000A, 0x2080800E, 0x2000000C, 0x60000400,                             // 9-14
      P0, P1, P0, P1, W7, 0x0004C020, 0x0002C028, 0x34000000, P0, P1, 0x40000017,                          // A 15-25
      0x00020028, 0x2020201D, 0x2000001B, 0x60009400, 0x60000400, 0x60004400, 0x60000400,                  // B 26-32
      0x20002023, 0x20000021, 0x20000007};                                                                 // N 33-35
  EXPECT_EQ(Rolling(s), expected);
}

TEST(ImxShutterPrograms, GlobalResetImx183FreeRunning) {
  ImxShutterSettings s = Base();
  s.shutterMode = 1;
  s.sensorType = kImxTypeImx183;
  s.resetRows = 10;
  s.transferRows = 4;
  // This sensor type takes a different word layout from the IMX178 although the shutter mode is
  // the same. J(10) at the end skips the ten start-up words, including the poll at 8 and 9.
  const Words expected = {
      0x00020002, 0x60009000, 0x60000000, 0x60004000, 0x60000000, 0x00030000, 0x00030002, 0x31000009,
      0x2000400A, 0x20000008,                                                                             // 0-9
      P0, P1, W7, 0x00030000, 0x00030002, 0x31000003, P0, P1, 0x41000010, 0x0003C002,                     // A 10-19
      0x34000000, P0, P1, 0x40000015,                                                                     // 20-23
      P0, P1, W7, 0x0003C000, 0x0003C002, 0x31000012, P0, P1, 0x4100001E, 0x00028002, P0, P1, 0x00020002,  // B 24-36
      0x34000001, P0, P1, 0x40000026,                                                                     // 37-40
      0x2000202B, 0x20000029, P0, P1, 0x60009000, 0x60000000, 0x60004000, 0x60000000, 0x2000000A};        // N 41-49
  EXPECT_EQ(Rolling(s), expected);
}

TEST(ImxShutterPrograms, ModesWithoutAProgramGiveNoWords) {
  struct Case {
    bool global;
    int32_t mode, type;
  };
  // The first field picks the builder. Mode 1 on the rolling side is refused for type 92, while
  // the two tests above get programs for it with other types, so there the type decides.
  for (const Case c : {Case{true, 0, 0}, Case{true, 1, 0}, Case{true, 3, 0}, Case{true, 4, 0},
                       Case{false, 1, 92}, Case{false, 2, 65}, Case{false, 3, 65}, Case{false, 5, 71}}) {
    ImxShutterSettings s = Base();
    s.shutterMode = c.mode;
    s.sensorType = c.type;
    EXPECT_TRUE((c.global ? Global(s) : Rolling(s)).empty()) << c.global << " mode " << c.mode;
  }
}

// The slot entry sets the exposure through the sensor before it asks for HMAX and the rows.
std::vector<int> g_calls;
// Logs the order of the calls and gives canned answers: slot 13 returns 1100, which becomes the 4
// x 1100 = 4400 clock wait looked for below, and the others return 20.
int32_t Record(int slot, intptr_t a) {
  g_calls.push_back(slot);
  if (slot == 26) {
    EXPECT_EQ(a, 2500);
  }
  if (slot == 7) {
    EXPECT_EQ(a, 5);
  }
  return slot == 13 ? 1100 : 20;
}
// The table holds plain function pointers that are not told their slot number, so the template
// makes one function per number.
template <int N>
int32_t Slot(intptr_t a, intptr_t, intptr_t, intptr_t) {
  return Record(N, a);
}

TEST(ImxShutterPrograms, RollingEntrySetsTheExposureFirst) {
  SensorFunction table[kSensorFunctionSlots];
  for (auto& f : table) f = sensorFuncNotImplemented;
  table[7] = Slot<7>;
  table[13] = Slot<13>;
  table[32] = Slot<32>;
  uint8_t acquisition[1740] = {}, imageFormat[320] = {}, readOnly[1392] = {};
  SensorCtrlStruct control{};
  control.acquisitionSegment = acquisition;
  control.imageFormatSegment = imageFormat;
  control.readOnlySegment = readOnly;
  SensorParameter parameter{};
  parameter.triggerMode = 1;
  parameter.exposureMode = kImxExposureTimed;
  const int32_t exposure = 2500, clock = 74250;
  std::memcpy(acquisition + sensorregs::kAcExposureTime, &exposure, 4);
  std::memcpy(imageFormat + 0x80, &clock, 4);
  // The globals are pointed at locals of this test. They are put back before the first ASSERT,
  // because a failing ASSERT returns at once and would leave them dangling.
  SensorFunction* savedTable = g_pSensorFunction;
  SensorParameter* savedParameter = g_pSensorParameter;
  SensorCtrlStruct* savedControl = g_pSensorCtrlStruct;
  g_pSensorFunction = table;
  g_pSensorParameter = &parameter;
  g_pSensorCtrlStruct = &control;
  uint32_t buffer[kImxShutterProgramMaxWords] = {};
  const int n = IMXCommonUpdateRollingShutterTimingSM2(buffer);
  g_pSensorFunction = savedTable;
  g_pSensorParameter = savedParameter;
  g_pSensorCtrlStruct = savedControl;
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0], sensorslot::sensorSetExpose);
  // Triggered rolling shutter: the trigger section starts with WAIT(4 x HMAX).
  const Words program(buffer, buffer + n);
  EXPECT_NE(std::find(program.begin(), program.end(), 0x10000000u | 4400u), program.end());
  // The mask keeps the opcode byte, so this asks for a closing jump without fixing its target.
  EXPECT_EQ(program.back() & 0xFF000000u, 0x20000000u);
}

}  // namespace
