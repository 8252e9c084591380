// Events through the register map: rows, arbitration, interrupt reports to the event queue.
#include "camcore/event_ctrl_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "camcore/clock_phase.h"
#include "camcore/fpga_devices.h"
#include "camcore/io_prog_gen_user.h"
#include "camcore/register_map.h"
#include "map_fixture.h"

namespace {
// Entries are read in call order. SetUp empties the list after Start(), so what a test finds here
// comes from its own writes.
std::vector<std::tuple<uint32_t, int, uint32_t>> g_interrupts;  // index, on, mode
std::vector<uint16_t> g_queued;
int g_signals = 0;
int Enqueue(uint16_t id, uint64_t, uint64_t, uint16_t) {
  g_queued.push_back(id);
  return 0;
}
void Pending() { ++g_signals; }
}  // namespace

// The manager's calls of the IO program generator's interrupt switch, recorded (the program links
// with --wrap for it).
void RecordConfigInterrupt(uint32_t index, bool on, bool, int32_t mode) __asm__("__wrap__Z19ipguConfigInterruptjbbi");
// The symbol label must be __wrap_ plus the mangled name of the real function, whose suffix jbbi
// encodes the parameters unsigned, bool, bool, int. If that signature changes the label has to
// follow, or the calls no longer land here.
void RecordConfigInterrupt(uint32_t index, bool on, bool, int32_t mode) {
  g_interrupts.emplace_back(index, on ? 1 : 0, static_cast<uint32_t>(mode));
}

namespace {
// The input-line count of the FPGA description (byte 5) the event rows follow.
void SetInputLines(uint8_t lines) { const_cast<FpgaDescriptionRecord*>(get_fpga_info())->bytes[5] = lines; }
}  // namespace

namespace {

class Events : public maptest::MapFixture {
 protected:
  static void SetUpTestSuite() {
    // The count has to be in place before the manager initialises, because the event rows are
    // built from it at that point.
    SetInputLines(2);
    DM_Init(nullptr);
    RegisterEventCtrlManager(Pending, Enqueue);
    g_FpgaLoaded = g_InitializeDone = g_PostInitializeDone = 1;
  }
  void SetUp() override {
    g_bDMInitialized = 0;
    // Line 0 input, line 1 input/output (Line4, Line5), line 2 output.
    const uint32_t caps[] = {1, 3, 2};
    // A capability value is a bit mask, 1 for input and 2 for output, so 3 allows both.
    for (uint32_t i = 0; i < 3; ++i) Set(ECM_LINE_CAPS + 4 * i, caps[i]);
    for (uint32_t s = 0; s < ECM_ROWS; ++s) Set(ECM_EVENT_NOTIFICATION + 4 * s, 0);
    Set(ECM_STREAMING_LOCK, 0);
    Start();
    g_interrupts.clear();
    g_queued.clear();
    g_signals = 0;
  }
  static void Notify(uint32_t selector, uint32_t on) { Write(ECM_EVENT_NOTIFICATION + 4 * selector, on); }
};

TEST_F(Events, WithoutStreamingLockTheLastEnabledRowOwnsTheInterrupt) {
  Notify(1, 1);  // Line4RisingEdge
  Notify(2, 1);  // Line4FallingEdge
  EXPECT_EQ(std::get<0>(g_interrupts[0]), 0u);
  EXPECT_EQ(std::get<2>(g_interrupts[0]), 1u);
  // Each Notify records the line's interrupt call and then the frame interrupt switch, so entry 2
  // is the line call of the second Notify. Both rows share interrupt 0, and the later call
  // replaces mode 1 with mode 5.
  EXPECT_EQ(std::get<0>(g_interrupts[2]), 0u);
  EXPECT_EQ(std::get<2>(g_interrupts[2]), 5u);
  ECM_SingleEventIrNotify(1u << 0, 0, 1, 0);
  EXPECT_EQ(g_queued, (std::vector<uint16_t>{0x9009}));
  EXPECT_EQ(Get(ECM_LINE_EVENT_ACTIVE), 1u);
  EXPECT_EQ(Get(ECM_LINE_EVENT_ACTIVE + 4), 1u);
}

TEST_F(Events, WithStreamingLockOnlyOneEventPerLineStays) {
  Set(ECM_STREAMING_LOCK, 1);
  Notify(1, 1);
  Notify(2, 1);
  EXPECT_EQ(Get(ECM_EVENT_NOTIFICATION + 4 * 2), 0u) << "Line4FallingEdge switched off";
  EXPECT_EQ(Get(ECM_EVENT_NOTIFICATION + 4 * 1), 1u);
  ECM_SingleEventIrNotify(1u << 0, 0, 1, 0);
  EXPECT_EQ(g_queued, (std::vector<uint16_t>{0x9005}));
  EXPECT_EQ(Get(ECM_LINE_EVENT_ACTIVE + 4), 0u);
}

TEST_F(Events, ExposureEndOfTheSameBlockSignalsOnce) {
  Notify(0, 1);
  EXPECT_EQ(g_interrupts.back(), std::make_tuple(4u, 1, 1u)) << "frame interrupt on with ExposureEnd";
  ECM_SingleEventIrNotify(1u << 5, 0, 10, 77);
  // Block 77 again: the event is queued a second time, but the pending callback runs once per
  // block. Block 78 below brings the second signal.
  ECM_SingleEventIrNotify(1u << 5, 0, 11, 77);
  EXPECT_EQ(g_queued, (std::vector<uint16_t>{0x9000, 0x9000}));
  EXPECT_EQ(g_signals, 1);
  ECM_EventIrNotify(1u << 5 | 1u << 6, 0, 12, 78);  // FrameEnd is off
  EXPECT_EQ(g_queued.size(), 3u);
  EXPECT_EQ(g_signals, 2);
}

TEST_F(Events, OutputModeSwitchesTheLinesEventsOff) {
  for (uint32_t s : {4u, 5u, 6u}) Notify(s, 1);  // Line5 = line 1
  Write(ECM_LINE_MODE + 4, 2);
  for (uint32_t s : {4u, 5u, 6u}) EXPECT_EQ(Get(ECM_EVENT_NOTIFICATION + 4 * s), 0u) << s;
  EXPECT_EQ(Get(ECM_LINE_EVENT_ACTIVE + 4 * 5), 0u);
  ECM_SingleEventIrNotify(1u << 1, 0, 1, 0);
  EXPECT_TRUE(g_queued.empty());
}

TEST_F(Events, TwoInputLinesLeaveLine6And7Unused) {
  for (uint32_t s = 7; s <= 12; ++s) Notify(s, 1);
  EXPECT_EQ(g_interrupts.size(), 6u) << "only the frame interrupt switch, once per write";
  for (const auto& call : g_interrupts) EXPECT_EQ(std::get<0>(call), 4u);
  EXPECT_EQ(ECM_Rows()[7].eventId, 0u);
  ECM_SingleEventIrNotify(1u << 2, 0, 1, 0);
  EXPECT_TRUE(g_queued.empty());
}

TEST_F(Events, FourInputLinesFillLine6And7AndTheCheckedCallbacksHaveTwoSlots) {
  SetInputLines(4);
  ASSERT_EQ(EventCtrlManagerInitialize(), 0);
  EXPECT_EQ(ECM_Rows()[12].eventId, 0x9016u);
  EXPECT_EQ(ECM_Rows()[12].interruptIndex, 3u);
  SetInputLines(2);
  auto callback = [](void*, void*) {};
  auto other = [](void*, void*) {};
  auto third = [](void*, void*) {};
  EXPECT_GE(ECM_RegisterEventCheckedCallback(callback, nullptr), 0);
  EXPECT_GE(ECM_RegisterEventCheckedCallback(other, nullptr), 0);
  EXPECT_LT(ECM_RegisterEventCheckedCallback(third, nullptr), 0) << "two slots";
  // Slots are released by function pointer. Both are given back so that no callback of this test
  // stays registered.
  EXPECT_EQ(ECM_UnregisterEventCheckedCallback(callback), 0);
  EXPECT_EQ(ECM_UnregisterEventCheckedCallback(other), 0);
}

TEST(LedCommands, Rows) {
  const uint8_t* rows = LED_GetLedCommandArray();
  const uint8_t row0[16] = {0x3F, 0x3F, 0x3F, 0, 0xD0, 0x07, 0, 0, 8, 8, 8, 0, 0xD0, 0x07, 0, 0};
  const uint8_t row15[16] = {0, 0, 0xFF, 0, 200, 0, 0, 0, 0xFF, 0x88, 0, 0, 200, 0, 0, 0};
  EXPECT_EQ(std::memcmp(rows, row0, 16), 0);
  EXPECT_EQ(std::memcmp(rows + 16 * 15, row15, 16), 0);
}

}  // namespace
