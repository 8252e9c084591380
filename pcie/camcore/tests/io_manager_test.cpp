// The IO manager through DM_ReadMemory/DM_WriteMemory and the user layer's signal tables, driving
// the IO program generator driver through the host port and pcikmd on sim/pcie's generator: line
// layout, user outputs, debounce, line sources, software triggers and signals, trigger routing,
// counters, timers and gates, interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "camcore/capabilities.h"
#include "camcore/io_counters_timers.h"
#include "camcore/io_manager.h"
#include "camcore/io_prog_gen_driver.h"
#include "fpga_fixture.h"
#include "camcore/sensor_manager.h"
#include "camcore/clock_phase.h"

// The other managers' functions the IO layer calls.
namespace {
struct Event {
  uint32_t bit;
  uint64_t time, frame;
};
std::vector<Event> g_events;
uint64_t g_referenceTime = 0;
}  // namespace
void fpgaSleep_ms(uint32_t) {}
// The generator's reports to the event control manager, recorded (the program links with --wrap for it).
int RecordEvent(uint32_t bit, uint32_t high, uint32_t low, uint32_t frame) __asm__("__wrap__Z23ECM_SingleEventIrNotifyjjjj");
int RecordEvent(uint32_t bit, uint32_t high, uint32_t low, uint32_t frame) {
  g_events.push_back({bit, uint64_t{high} << 32 | low, frame});
  return 0;
}
int SM_IsStateAcquisitionActive() { return 1; }
uint64_t SensorManagerGetExposureForEvent() { return 5000000; }
// The frame id the generator reads (through --wrap: the real sensor controller object may be linked).
uint64_t WrappedFrameId() __asm__("__wrap__Z30SensorManagerGetCurrentFrameIdv");
uint64_t WrappedFrameId() { return 42; }
// The reference time (through --wrap as well: the real timestamp manager may be linked).
uint64_t WrappedReferenceTime(int) __asm__("__wrap__Z28UTILS_IEEEGetTimestamp64_rawi");
uint64_t WrappedReferenceTime(int) { return g_referenceTime; }

namespace {

using sim::pcie::kIoMachineryBase;
using sim::pcie::RegisterAccess;

// Source numbers of the fabric: inputs, sensor signals, delays, OR and AND gates, counters.
constexpr uint32_t kIn1 = 6, kIn2 = 11, kDelay = 21, kOr = 29, kAnd = 41, kCounter = 57, kHwUser = 75;
// Destination numbers: outputs of kind 0 and 1, counter, delay, AND and OR inputs, interrupts, user outputs.
constexpr uint32_t kOut1 = 0, kOut2 = 5, kCounterIn = 17, kDelayIn = 35, kAndIn = 43, kOrIn = 75, kIrq = 99,
                   kHwUserIn = 107;
constexpr uint32_t kSourceMask = 0x7F;

uint64_t EntryAddress(uint32_t destination) { return kIoMachineryBase + 4 * (111 - destination + 2047); }

uint32_t Write(uint32_t address, int32_t value) {
  uint32_t written = 0;
  return DM_WriteMemory(address, &value, 4, &written);
}
int32_t Read(uint32_t address) {
  int32_t value = 0;
  EXPECT_EQ(DM_ReadMemory(address, &value, 4), 0u) << std::hex << address;
  return value;
}

class IoManager : public fpgatest::FpgaFixture {
 protected:
  static void SetUpTestSuite() {
    DM_Init(nullptr);
    CAPS_STD_Open(&g_capabilityStore);
    ASSERT_EQ(RegisterIOManager(nullptr), 0);
    g_bDMInitialized = 1;
  }
  static void TearDownTestSuite() {
    g_bDMInitialized = 0;
    EXPECT_EQ(UnregisterIOManager(), 0);
  }
  void SetUp() override {
    FpgaFixture::SetUp();
    ASSERT_EQ(Iopg_Init(&g_ioMachinery0), 0);
    ipguInitIoPrgGen();
    ASSERT_EQ(g_pIoProgGenHandle, &g_ioMachinery0);
    // The sensor manager's destination numbers.
    ipguSetDstNr(dstSigTriggerFrameStart, 0);
    ipguSetDstNr(dstSigTriggerAcquisitionStart, 1);
    ipguSetDstNr(dstSigTriggerAcquisitionEnd, 2);
    ipguSetDstNr(dstSigSequencerReady, 3);
    for (uint32_t i = 0; i < 8; ++i) Write(IOM_USER_OUTPUT_VALUE + 4 * i, 0);
    ASSERT_EQ(IOManagerInitialize(), 0);
    g_events.clear();
    camera->Registers().ClearLog();
  }
  void TearDown() override {
    const auto faults = camera->Io().Faults();
    EXPECT_TRUE(faults.empty()) << faults.front();
    FpgaFixture::TearDown();
  }
  sim::pcie::IoMachinery& Io() { return camera->Io(); }
  // Values written to one register since the log was cleared.
  std::vector<uint32_t> WritesTo(uint64_t address) {
    std::vector<uint32_t> values;
    for (const auto& [offset, value] : camera->Registers().WriteLog())
      if (offset == address) values.push_back(value);
    return values;
  }
  // Routing table writes since the log was cleared.
  size_t TableWrites() {
    size_t n = 0;
    for (const auto& w : camera->Registers().WriteLog())
      if (w.first >= kIoMachineryBase + 0x2000 && w.first < kIoMachineryBase + 0x2400) ++n;
    return n;
  }
  size_t ReadsOf(uint64_t address) {
    size_t n = 0;
    for (const auto& a : camera->Registers().AccessLog())
      if (a.kind == RegisterAccess::Read32 && a.offset == address) ++n;
    return n;
  }
};

TEST_F(IoManager, LineLayout) {
  EXPECT_EQ(GetLineMask(), 0xFFu);
  for (uint32_t k = 0; k < 24; ++k) {
    const int32_t caps = k < 4 ? 0x20002 : k < 8 ? 0x101 : 0;
    EXPECT_EQ(Read(IOM_LINE_CAPS + 4 * k), caps) << k;
    if (k < 8) {
      EXPECT_EQ(Read(IOM_LINE_MODE + 4 * k), k < 4 ? 2 : 1) << k;
    }
  }
  // Outputs 0 and 2 from UserOutput2, inputs 1 and 3 (Line5, Line7) high.
  Write(IOM_USER_OUTPUT_VALUE + 8, 1);
  Write(IOM_LINE_SOURCE, 5);
  Write(IOM_LINE_SOURCE + 8, 5);
  Io().SetInput(1, true);
  Io().SetInput(3, true);
  EXPECT_EQ(Read(IOM_LINE_STATUS_ALL), 0xA5);
  EXPECT_EQ(Read(IOM_LINE_STATUS + 4 * 5), 1);
  EXPECT_EQ(Read(IOM_LINE_STATUS + 4 * 4), 0);
}

TEST_F(IoManager, UserOutputsFromAllMaskAndSingleValues) {
  ASSERT_EQ(Write(IOM_USER_OUTPUT_VALUE + 4, 1), 0u);
  camera->Registers().ClearLog();
  Write(IOM_USER_OUTPUT_VALUE_ALL_MASK, 0x5);
  Write(IOM_USER_OUTPUT_VALUE_ALL, 0xF);
  EXPECT_EQ(Read(IOM_USER_OUTPUT_VALUE_ALL), 0x7) << "bits 1 and 3 keep their values";
  // Outputs 0 to 3 set one after the other: 0 and 2 high, 1 kept high, 3 kept low.
  EXPECT_EQ(WritesTo(kIoMachineryBase + 8), (std::vector<uint32_t>{0x3, 0x3, 0x7, 0x7}));
  EXPECT_EQ(Io().Register(8), 0x7u);

  Write(IOM_USER_OUTPUT_VALUE_ALL_MASK, 0);
  Write(IOM_USER_OUTPUT_VALUE + 12, 1);
  EXPECT_EQ(Read(IOM_USER_OUTPUT_VALUE_ALL), 0xF);
  EXPECT_EQ(Io().Register(8), 0xFu);
}

TEST_F(IoManager, UserOutputsFromSequencerOnlyOnChange) {
  IOM_SetUserOutputsFromSequencer(0x0, 0x4, 0x4);
  EXPECT_EQ(Read(IOM_USER_OUTPUT_VALUE + 8), 1);
  EXPECT_EQ(WritesTo(kIoMachineryBase + 8), std::vector<uint32_t>{0x4});
  camera->Registers().ClearLog();
  IOM_SetUserOutputsFromSequencer(0x4, 0x4, 0x4);
  IOM_SetUserOutputsFromSequencer(0x0, 0x1, 0x4);
  EXPECT_TRUE(WritesTo(kIoMachineryBase + 8).empty());
}

TEST_F(IoManager, DebounceClampedVisiblyNeverMasked) {
  struct Case {
    int32_t us, stored;
    uint32_t clocks;
  } cases[] = {{1000, 1000, 125000}, {0, 0, 0}, {4194, 4194, 524250}, {5000, 4194, 524250}, {-1, 0, 0}};
  for (const Case& c : cases) {
    camera->Registers().ClearLog();
    Write(IOM_DEBOUNCE_RISING + 4 * 5, c.us);
    Write(IOM_DEBOUNCE_FALLING + 4 * 5, c.us);
    EXPECT_EQ(Read(IOM_DEBOUNCE_RISING + 4 * 5), c.stored) << c.us;
    EXPECT_EQ(Read(IOM_DEBOUNCE_FALLING + 4 * 5), c.stored) << c.us;
    // Line5 is the second input: the converter's words 0x208 and 0x20C, both edges at each write.
    const auto rising = WritesTo(sim::pcie::kIoConverterBase + 0x208);
    const auto falling = WritesTo(sim::pcie::kIoConverterBase + 0x20C);
    ASSERT_EQ(rising.size(), 2u) << c.us;
    ASSERT_EQ(falling.size(), 2u) << c.us;
    EXPECT_EQ(Io().DebounceClocks(1, false), c.clocks) << c.us;
    EXPECT_EQ(Io().DebounceClocks(1, true), c.clocks) << c.us;
  }
  // 1000 us filter a pulse of 999 us on Line5 and pass one of 1000 us.
  Write(IOM_DEBOUNCE_RISING + 4 * 5, 1000);
  EXPECT_FALSE(Io().PulseInput(1, 999));
  EXPECT_TRUE(Io().PulseInput(1, 1000));
  Write(IOM_DEBOUNCE_RISING + 4 * 5, 0);
  Write(IOM_DEBOUNCE_FALLING + 4 * 5, 0);
}

TEST_F(IoManager, LineSourceProgramsTheOutput) {
  struct Case {
    int32_t source, inverter;
    bool programmed;
    uint32_t selector;
  } cases[] = {
      {27, 0, true, (kIn1 + 4) | 1u << 9},  // temperature alarm, taken inverted
      {27, 1, true, kIn1 + 4},
      {5, 0, true, 2 + 2},                  // UserOutput2
      {12, 0, true, kCounter + 3 + 2},      // Timer2Active
      {0, 0, true, 0},
      {2, 0, false, 0},  // not in the map
  };
  for (const Case& c : cases) {
    Write(IOM_LINE_INVERTER + 4, c.inverter);
    camera->Registers().ClearLog();
    Write(IOM_LINE_SOURCE + 4, c.source);
    // Line1 is output 1.
    const auto writes = WritesTo(EntryAddress(kOut1 + 1));
    if (!c.programmed) {
      EXPECT_EQ(TableWrites(), 0u) << c.source;
      continue;
    }
    ASSERT_EQ(writes.size(), 1u) << c.source;
    EXPECT_EQ(Io().Selector(kOut1 + 1), c.selector) << c.source;
  }
  Write(IOM_LINE_INVERTER + 4, 0);
  camera->Registers().ClearLog();
  Write(IOM_LINE_MODE + 4 * 5, 1);
  EXPECT_EQ(TableWrites(), 0u) << "an input-only line";
}

TEST_F(IoManager, SoftwareTrigger) {
  Write(IOM_TRIGGER_SOURCE, 60);
  Write(IOM_TRIGGER_MODE, 0);
  camera->Registers().ClearLog();
  EXPECT_EQ(Write(IOM_TRIGGER_SOFTWARE, 1), 0u);
  EXPECT_EQ(TableWrites(), 0u);
  EXPECT_EQ(Read(IOM_TRIGGER_SOFTWARE), -1);

  Write(IOM_TRIGGER_MODE, 1);
  camera->Registers().ClearLog();
  // The sensor is not ready: sent all the same, and reported busy.
  Io().SetSensorSignal(5, false);
  EXPECT_EQ(Write(IOM_TRIGGER_SOFTWARE, 1), GENCP_BUSY);
  EXPECT_EQ(WritesTo(EntryAddress(kOut2 + 0)), (std::vector<uint32_t>{1, 0})) << "frame start high, then low";
  EXPECT_EQ(Read(IOM_TRIGGER_SOFTWARE), -1);
  // Ready: sent and done.
  Io().SetSensorSignal(5, true);
  camera->Registers().ClearLog();
  EXPECT_EQ(Write(IOM_TRIGGER_SOFTWARE, 1), 0u);
  EXPECT_EQ(WritesTo(EntryAddress(kOut2 + 0)), (std::vector<uint32_t>{1, 0}));
  Io().SetSensorSignal(5, false);
  Write(IOM_TRIGGER_MODE, 0);
  Write(IOM_TRIGGER_SOURCE, 0);
}

TEST_F(IoManager, SoftwareSignalWithoutSignalsFails) {
  EXPECT_EQ(Write(IOM_SOFTWARE_SIGNAL_PULSE, 1), GENCP_ERROR);
  EXPECT_EQ(Read(IOM_SOFTWARE_SIGNAL_PULSE), -1);
  EXPECT_TRUE(WritesTo(kIoMachineryBase + 8).empty());
  EXPECT_EQ(TableWrites(), 0u);
}

TEST_F(IoManager, TriggerRouting) {
  // Line4 falling edge in TriggerWidth mode: level low with the input inverted, directly.
  ASSERT_EQ(ConnectFrameStartTriggerLine(4, 1, 0, 3), 0);
  EXPECT_TRUE(WritesTo(kIoMachineryBase + 8).empty());
  EXPECT_EQ(TableWrites(), 1u);
  EXPECT_EQ(Io().Selector(kOut2 + 0), kIn1 | 0xFEu << 9);

  // Rising edge through user signal 6 (hardware user output 2); a delay routes from delay unit 2.
  camera->Registers().ClearLog();
  ASSERT_EQ(ConnectTriggerLine(dstSigTriggerFrameStart, 5, 0, 100), 0);
  EXPECT_EQ(Io().Selector(kHwUserIn + 2), (kIn1 + 1) | 1u << 7);
  EXPECT_EQ(Io().Selector(kOut2 + 0), kDelay + 2);
  EXPECT_EQ(Io().Selector(kDelayIn + 2) & kSourceMask, kHwUser + 2);
  EXPECT_EQ(Io().Register(0x3000 + 4 * 32 * 2), 100u) << "100 us of 1 us ticks";

  EXPECT_EQ(ConnectTriggerLine(dstSigXLampFlash, 4, 0, 0), -1) << "no such destination";
}

TEST_F(IoManager, ChunkLayout) {
  struct Case {
    int32_t kind;
    int result;
    ChunkDataLayout layout;
  } cases[] = {{0, 0, {0, 1, 1}}, {1, 0, {1, 1, 1}}, {2, 0, {10, 4, 4}}, {3, 0, {2, 2, 4}}, {4, -1, {}}, {-1, -1, {}}};
  for (const Case& c : cases) {
    ChunkDataLayout layout{};
    EXPECT_EQ(GetChunkDataLayout(c.kind, &layout), c.result) << c.kind;
    EXPECT_EQ(layout.position, c.layout.position) << c.kind;
    EXPECT_EQ(layout.count, c.layout.count) << c.kind;
    EXPECT_EQ(layout.width, c.layout.width) << c.kind;
  }
}

TEST_F(IoManager, CounterTimerAndGateDefaults) {
  EXPECT_EQ(static_cast<uint32_t>(Read(CT_COUNTER_MAXIMUM)), 0xFFFFFFFFu);
  for (uint32_t timer = 0; timer < 2; ++timer) {
    EXPECT_EQ(Io().Counter(timer).duration, 20000u) << timer;
    EXPECT_EQ(Io().Selector(kCounterIn + 3 * timer) & kSourceMask, kCounter + 3 * timer + 1)
        << "re-triggered by its own end";
    EXPECT_EQ(Io().Selector(kCounterIn + 3 * timer + 1) & kSourceMask, 1u) << "counts the tick";
    EXPECT_EQ(Io().Counter(timer).control & 1, 1u) << "started";
    EXPECT_EQ(g_ioMachinery0.tickBasedCounters >> timer & 1, 1u);
  }
  for (uint32_t counter = 2; counter < 6; ++counter)
    EXPECT_EQ(Io().Selector(kCounterIn + 3 * counter + 1) & kSourceMask, 0u) << "off";
  // Every OR output is high: AND gates with both inputs high, each OR on its AND gate and three offs.
  for (uint32_t input = 0; input < 8; ++input) EXPECT_EQ(Io().Selector(kAndIn + input) & kSourceMask, 1u) << input;
  EXPECT_EQ(Io().Selector(kOrIn + 2 * 4) & kSourceMask, kAnd + 0);
  EXPECT_EQ(Io().Selector(kOrIn + 2 * 4 + 1) & kSourceMask, 0u);
  EXPECT_EQ(Io().Selector(kOrIn + 0) & kSourceMask, kOr + 4);
  EXPECT_EQ(Io().Selector(kOrIn + 1) & kSourceMask, kOr + 8);
  // On an output line the OR of gate 0 reads high.
  IopgSourceRef or0{};
  or0.type = IOPG_SRC_TYPE_OR;
  ASSERT_EQ(Iopg_ConfigureOutput(g_pIoProgGenHandle, 0, 3, &or0), 0);
  EXPECT_TRUE(Io().Output(3));
}

TEST_F(IoManager, CountersProgrammedOnChangeOnly) {
  // Line4 as the event source, trigger off: counting starts at once.
  Write(CT_COUNTER_EVENT_SOURCE, 13);
  EXPECT_EQ(Io().Selector(kCounterIn + 3 * 2 + 1), kIn1 | 1u << 7) << "RisingEdge from the activation register";
  EXPECT_EQ(TableWrites(), 1u) << "nothing else changed";
  EXPECT_EQ(Io().Counter(2).control & 1, 1u) << "restarted";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Io().PulseInput(0, 10000));
  EXPECT_EQ(Read(CT_COUNTER_VALUE), 3);

  camera->Registers().ClearLog();
  Write(CT_COUNTER_TRIGGER_SOURCE + 4, 30);  // Counter2End for Counter2: its own end restarts it
  EXPECT_EQ(WritesTo(EntryAddress(kCounterIn + 3 * 3)).size(), 1u);
  EXPECT_EQ(Io().Selector(kCounterIn + 3 * 3) & kSourceMask, kCounter + 3 * 3 + 1);

  camera->Registers().ClearLog();
  Write(CT_COUNTER_EVENT_SOURCE, 99);  // unknown: reported, nothing programmed
  Write(CT_COUNTER_EVENT_SOURCE, 99);
  EXPECT_EQ(TableWrites(), 0u);

  Write(CT_COUNTER_RESET, 0);
  EXPECT_EQ(Read(CT_COUNTER_VALUE), 0);
  EXPECT_EQ(Read(CT_COUNTER_VALUE_AT_RESET), 3);
  EXPECT_EQ(Io().Counter(2).control & 1, 1u) << "a running counter is re-armed";
  EXPECT_EQ(Read(CT_COUNTER_RESET), -1);

  SetCounterDurationAndReset(1, 500, 1);
  EXPECT_EQ(Read(CT_COUNTER_DURATION + 4), 500);
  EXPECT_EQ(Io().Counter(3).duration, 500u);
  EXPECT_EQ(Io().Counter(3).control & 1, 1u);

  Io().Tick(101);
  EXPECT_EQ(Read(CT_TIMER_VALUE + 4), 101);
  Write(CT_COUNTER_TRIGGER_SOURCE + 4, 0);
  Write(CT_COUNTER_EVENT_SOURCE, 0);
}

TEST_F(IoManager, TimerDelayGoesThroughDelayUnit) {
  Write(CT_TIMER_DELAY, 100);
  EXPECT_EQ(Io().Selector(kCounterIn) & kSourceMask, kDelay + 0);
  EXPECT_EQ(Io().Register(0x3000), 100u);

  Write(CT_TIMER_DELAY, 0);
  const uint32_t trigger = Io().Selector(kCounterIn) & kSourceMask;
  EXPECT_TRUE(trigger >= kCounter && trigger < kCounter + 18) << "the trigger source directly: " << trigger;
}

TEST_F(IoManager, AndGateFollowsItsInput) {
  Write(GATE_AND_SOURCE1 + 4, 5);  // Line4
  EXPECT_EQ(Io().Selector(kAndIn + 2) & kSourceMask, kIn1 + 0);
  EXPECT_EQ(Io().Selector(kAndIn + 3) & kSourceMask, 1u) << "Off does not block";
  camera->Registers().ClearLog();
  Write(GATE_AND_SOURCE1 + 4, 3);  // outside the map: the gate stays
  EXPECT_EQ(TableWrites(), 0u);
  Write(GATE_AND_SOURCE1 + 4, 0);
}

TEST_F(IoManager, InterruptSources) {
  ipguConfigInterrupt(1, true, true, 0);
  EXPECT_EQ(Io().Selector(kIrq + 1), (kIn1 + 1) | 1u << 7) << "rising edge by default";
  ipguConfigInterrupt(5, true, true, 0);
  EXPECT_EQ(ipguGetInterruptMask(), 0x22);
  EXPECT_EQ(ipguGetEventMask(), 0x22u);
  EXPECT_EQ(Io().Selector(kIrq + 5), 0u) << "bit 5 has no hardware source, it is only marked";
  EXPECT_EQ(Io().Register(0) & 4, 4u);
  ipguConfigInterrupt(1, false, true, 0);
  ipguConfigInterrupt(5, false, true, 0);
  EXPECT_EQ(g_ioMachinery0.interruptSelectors[1], 0) << "constant low";
  EXPECT_EQ(Io().Selector(kIrq + 1), 0u);
  EXPECT_EQ(ipguGetInterruptMask(), 0);
  EXPECT_EQ(ipguGetEventMask(), 0u);
}

TEST_F(IoManager, InterruptEvents) {
  ipguConfigInterrupt(0, true, true, 0);
  ipguConfigInterrupt(4, true, false, 0);
  ipguConfigInterrupt(5, true, true, 0);
  // Line4 rises; its 17-bit capture is placed by the reference time.
  g_referenceTime = 0x100000010;
  camera->Timer1588().Hold(true);
  camera->Timer1588().SetTime(0x3FFE0007, 0);  // its low 17 bits latched
  Io().SetInput(0, true);
  ipguIRHandler(g_pIoProgGenHandle, nullptr);
  ipguIRHandler(g_pIoProgGenHandle, nullptr);  // nothing pending any more
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].bit, 0x1u);
  EXPECT_EQ(g_events[0].time, 0x100000007u);

  // Frame start (the sensor's frame valid): the exposure-start event, dated back by the exposure time.
  g_events.clear();
  g_referenceTime = 1000000;
  camera->Timer1588().SetTime(1000000, 0);
  Io().SetSensorSignal(1, true);
  ipguIRHandler(g_pIoProgGenHandle, nullptr);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].bit, 0x20u);
  EXPECT_EQ(g_events[0].time, 995000u);
  EXPECT_EQ(g_events[0].frame, 41u);
  for (uint32_t bit : {0u, 4u, 5u}) ipguConfigInterrupt(bit, false, true, 0);
}

TEST_F(IoManager, TriggerReadyWaitIsBounded) {
  constexpr uint64_t kUserWord = kIoMachineryBase + 0x5000;
  struct Case {
    int32_t maxTries;
    bool ready;
    uint32_t notReadyReads;
    int result;
    size_t reads;
  } cases[] = {{0, false, 0, -1, 1}, {5, false, 0, -1, 6}, {5, true, 2, 0, 3}, {5, true, 0, 0, 1}};
  for (const Case& c : cases) {
    // The sensor's ready signal reaches user output 5 through the generator.
    Io().SetSensorSignal(5, c.ready);
    camera->Registers().ScriptReads(kUserWord, std::vector<uint32_t>(c.notReadyReads, 0));
    camera->Registers().ClearLog();
    EXPECT_EQ(ipguWaitForTriggerReadySignal(c.maxTries), c.result) << c.maxTries << " " << c.notReadyReads;
    EXPECT_EQ(ReadsOf(kUserWord), c.reads) << c.maxTries << " " << c.notReadyReads;
  }
}

TEST_F(IoManager, ExposureGateFollowsRestriction) {
  ipguConfExpActSig(false);
  ipguConfExpActSig(true);
  // AND gate 4: exposure AND exposure, then exposure AND acquisition active.
  EXPECT_EQ(WritesTo(EntryAddress(kAndIn + 2 * 4 + 1)), (std::vector<uint32_t>{kIn2 + 3, kIn2 + 9}));
  EXPECT_EQ(Io().Selector(kAndIn + 2 * 4) & kSourceMask, kIn2 + 3);
}

TEST(IoProgGenUser, SourceLookups) {
  g_pIoProgGenHandle = nullptr;  // the tables alone, no generator
  IopgCounts counts{5, 10, 0, 0, 5, 8, 4, 8, 16, 12, 6, 8, 1, 8};
  GenSignalArrays(counts, FpgaDescriptionBytes());
  struct Case {
    int sig, index, result;
    uint32_t type;
    int number, sub;
  } cases[] = {
      {srcSigCounterEnd, 3, 0, IOPG_SRC_TYPE_COUNTER, 5, 1},  {srcSigTimerActive, 1, 0, IOPG_SRC_TYPE_COUNTER, 1, 2},
      {srcSigDelayTrigger, 0, 0, IOPG_SRC_TYPE_DELAY, 2, 0}, {srcSigTimeStampReset, 0, 0, IOPG_SRC_TYPE_USER, 4, 0},
      {srcSigUserSensorReadyForTrigger2, 0, 0, IOPG_SRC_TYPE_USER, 5, 0},
      {srcSigDigIn, 4, -1, 0, 0, 0},      {srcSigSoftwareSignal, 0, -1, 0, 0, 0},
      {srcSigTimeStampTick, 0, -1, 0, 0, 0}, {srcSigNone, 0, -1, 0, 0, 0}, {SRC_SIG_COUNT, 0, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    IopgSourceRef ref{};
    ref.number = 99;
    EXPECT_EQ(ipguGetSrcDef(&ref, c.sig, c.index, 0), c.result) << c.sig;
    EXPECT_EQ(ref.type, c.type) << c.sig;
    EXPECT_EQ(ref.number, c.number) << c.sig;
    EXPECT_EQ(ref.subNumber, c.sub) << c.sig;
  }
  // Without three spare user signals the ready signal is the sensor controller's own.
  counts.userSignals = 6;
  GenSignalArrays(counts, FpgaDescriptionBytes());
  IopgSourceRef ref{};
  ASSERT_EQ(ipguGetSrcDef(&ref, srcSigUserSensorReadyForTrigger2, 0, 0), 0);
  EXPECT_EQ(ref.type, uint32_t{IOPG_SRC_TYPE_IN_2});
  EXPECT_EQ(ref.number, 5);
  EXPECT_EQ(ipguGetSrcDef(&ref, srcSigTimeStampReset, 0, 0), -1);
  uint32_t type = 0;
  uint8_t number = 0;
  EXPECT_EQ(ipguGetDstDef(&type, &number, dstSigDigitalOut, 4), -1);
  EXPECT_EQ(ipguGetDstDef(&type, &number, dstSigTimeStampReset, 0), 0);
  EXPECT_EQ(number, 4);
  EXPECT_EQ(ipguGetDstDef(&type, &number, DST_SIG_COUNT, 0), -1);
}

}  // namespace
