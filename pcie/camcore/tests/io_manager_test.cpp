// The IO manager through DM_ReadMemory/DM_WriteMemory and the user layer's signal tables, against
// a generator that records what it is told: line layout, user outputs, debounce, line sources,
// software triggers and signals, trigger routing.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "camcore/capabilities.h"
#include "camcore/io_counters_timers.h"
#include "camcore/io_manager.h"

namespace {
struct Route {
  uint32_t dstType, dstNumber;
  IopgSourceRef source;
};
struct Generator {
  std::vector<Route> outputs;
  std::vector<std::pair<uint32_t, IopgSourceRef>> users;
  std::vector<std::pair<uint32_t, uint32_t>> converter;
  std::vector<uint32_t> delays;
  struct CounterInput {
    uint32_t counter, input;
    IopgSourceRef source;
    uint32_t restart;
  };
  std::vector<CounterInput> counterInputs;
  std::vector<std::pair<uint32_t, uint32_t>> durations, resets, delayTimes;
  std::vector<std::pair<uint32_t, std::pair<IopgSourceRef, IopgSourceRef>>> ands, ors;
  uint32_t counterStatus = 0;
  std::vector<std::pair<uint32_t, IopgSourceRef>> interruptSources;
  std::vector<uint16_t> interruptMasks;
  int userReads = 0;
  int readyAfter = -1;  // user-word reads before the ready bit (5) shows; -1 never
  uint16_t pending = 0;
  uint64_t captures[3] = {};
  struct Event {
    uint32_t bit;
    uint64_t time, frame;
  };
  std::vector<Event> events;
  uint32_t userBits = 0, inOuts = 0;
  void Clear() { *this = Generator{}; }
} g_gen;
int g_handle;
}  // namespace

void* Iopg_Open(const char*) { return &g_handle; }
int Iopg_Reset(void*) { return 0; }
int Iopg_GetCounts(void*, IopgCounts* c) {
  *c = {5, 10, 0, 0, 5, 8, 4, 8, 16, 12, 6, 8, 1, 8};
  return 0;
}
int Iopg_ConfigureOutput(void*, uint32_t type, uint32_t number, const IopgSourceRef* s) {
  g_gen.outputs.push_back({type, number, *s});
  return 0;
}
int Iopg_SetUserOutput(void*, uint32_t number, const IopgSourceRef* s) {
  g_gen.users.emplace_back(number, *s);
  return 0;
}
int Iopg_GetUserOutput(void*, uint32_t* bits) {
  ++g_gen.userReads;
  *bits = g_gen.userBits | (g_gen.readyAfter >= 0 && g_gen.userReads > g_gen.readyAfter ? 0x20u : 0u);
  return 0;
}
int Iopg_ConfigureInterruptSrc(void*, uint32_t index, const IopgSourceRef* s) {
  g_gen.interruptSources.emplace_back(index, *s);
  return 0;
}
int Iopg_ConfigureInterruptMask(void*, uint16_t mask) {
  g_gen.interruptMasks.push_back(mask);
  return 0;
}
void fpgaSleep_ms(uint32_t) {}
int Iopg_GetInterrupts(void*, uint16_t* pending) {
  *pending = g_gen.pending;
  return 0;
}
int Iopg_GetAccurateTime4Irq(void*, uint32_t capture, uint64_t, uint64_t* time) {
  *time = g_gen.captures[capture];
  return 0;
}
void ECM_SingleEventIrNotify(uint32_t bit, uint32_t high, uint32_t low, uint64_t frame) {
  g_gen.events.push_back({bit, uint64_t{high} << 32 | low, frame});
}
int SM_IsStateAcquisitionActive() { return 1; }
uint64_t SensorManagerGetExposureForEvent() { return 5000000; }
uint64_t SensorManagerGetCurrentFrameId() { return 42; }
int Iopg_ReadDigitalInOuts(void*, uint32_t* word) {
  *word = g_gen.inOuts;
  return 0;
}
int Iopg_ConfigureDelay(void*, uint32_t unit, const IopgSourceRef*, const IopgSourceRef*, uint32_t us) {
  g_gen.delays.push_back(unit);
  g_gen.delayTimes.emplace_back(unit, us);
  return 0;
}
int Iopg_ConfigureCounter(void*, uint32_t counter, uint32_t input, const IopgSourceRef* s, uint32_t restart) {
  g_gen.counterInputs.push_back({counter, input, *s, restart});
  return 0;
}
int Iopg_ConfigureCounter_Duration(void*, uint32_t counter, uint32_t duration) {
  g_gen.durations.emplace_back(counter, duration);
  return 0;
}
int Iopg_ConfigureCounter_Value(void*, uint32_t, uint32_t) { return 0; }
int Iopg_ResetCounter(void*, uint32_t counter, uint32_t rearm) {
  g_gen.resets.emplace_back(counter, rearm);
  return 0;
}
int Iopg_ReadCounter(void*, uint32_t counter, uint32_t* value, uint32_t* atReset, uint32_t* status) {
  *value = 100 + counter;
  *atReset = 200 + counter;
  *status = g_gen.counterStatus;
  return 0;
}
int Iopg_ConfigureAnd(void*, uint32_t unit, const IopgSourceRef* a, const IopgSourceRef* b) {
  g_gen.ands.push_back({unit, {*a, *b}});
  return 0;
}
int Iopg_ConfigureOr(void*, uint32_t unit, const IopgSourceRef* a, const IopgSourceRef* b) {
  g_gen.ors.push_back({unit, {*a, *b}});
  return 0;
}
int iostream_converter_write(uint32_t reg, uint32_t value) {
  g_gen.converter.emplace_back(reg, value);
  return 0;
}

namespace {

uint32_t Write(uint32_t address, int32_t value) {
  uint32_t written = 0;
  return DM_WriteMemory(address, &value, 4, &written);
}
int32_t Read(uint32_t address) {
  int32_t value = 0;
  EXPECT_EQ(DM_ReadMemory(address, &value, 4), 0u) << std::hex << address;
  return value;
}

class IoManager : public ::testing::Test {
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
    ipguInitIoPrgGen();
    // The sensor manager's destination numbers.
    ipguSetDstNr(dstSigTriggerFrameStart, 0);
    ipguSetDstNr(dstSigTriggerAcquisitionStart, 1);
    ipguSetDstNr(dstSigTriggerAcquisitionEnd, 2);
    ipguSetDstNr(dstSigSequencerReady, 3);
    for (uint32_t i = 0; i < 8; ++i) Write(IOM_USER_OUTPUT_VALUE + 4 * i, 0);
    ASSERT_EQ(IOManagerInitialize(), 0);
    g_gen.Clear();
  }
  // The user outputs driven, as user number -> high.
  static std::vector<std::pair<uint32_t, bool>> UserDrives() {
    std::vector<std::pair<uint32_t, bool>> drives;
    for (const auto& u : g_gen.users) drives.emplace_back(u.first, u.second.type == IOPG_SRC_TYPE_STATIC_1);
    return drives;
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
  g_gen.inOuts = 0x000A0005;  // inputs 1 and 3, outputs 0 and 2
  EXPECT_EQ(Read(IOM_LINE_STATUS_ALL), 0xA5);
  EXPECT_EQ(Read(IOM_LINE_STATUS + 4 * 5), 1);
}

TEST_F(IoManager, UserOutputsFromAllMaskAndSingleValues) {
  ASSERT_EQ(Write(IOM_USER_OUTPUT_VALUE + 4, 1), 0u);
  g_gen.Clear();
  Write(IOM_USER_OUTPUT_VALUE_ALL_MASK, 0x5);
  Write(IOM_USER_OUTPUT_VALUE_ALL, 0xF);
  EXPECT_EQ(Read(IOM_USER_OUTPUT_VALUE_ALL), 0x7) << "bits 1 and 3 keep their values";
  using D = std::vector<std::pair<uint32_t, bool>>;
  EXPECT_EQ(UserDrives(), (D{{0, true}, {1, true}, {2, true}, {3, false}}));

  Write(IOM_USER_OUTPUT_VALUE_ALL_MASK, 0);
  Write(IOM_USER_OUTPUT_VALUE + 12, 1);
  EXPECT_EQ(Read(IOM_USER_OUTPUT_VALUE_ALL), 0xF);
}

TEST_F(IoManager, UserOutputsFromSequencerOnlyOnChange) {
  IOM_SetUserOutputsFromSequencer(0x0, 0x4, 0x4);
  EXPECT_EQ(Read(IOM_USER_OUTPUT_VALUE + 8), 1);
  using D = std::vector<std::pair<uint32_t, bool>>;
  EXPECT_EQ(UserDrives(), (D{{2, true}}));
  g_gen.Clear();
  IOM_SetUserOutputsFromSequencer(0x4, 0x4, 0x4);
  IOM_SetUserOutputsFromSequencer(0x0, 0x1, 0x4);
  EXPECT_TRUE(g_gen.users.empty());
}

TEST_F(IoManager, DebounceClampedVisiblyNeverMasked) {
  struct Case {
    int32_t us, stored;
    uint32_t clocks;
  } cases[] = {{1000, 1000, 125000}, {0, 0, 0}, {4194, 4194, 524250}, {5000, 4194, 524250}, {-1, 0, 0}};
  for (const Case& c : cases) {
    g_gen.Clear();
    Write(IOM_DEBOUNCE_RISING + 4 * 5, c.us);
    Write(IOM_DEBOUNCE_FALLING + 4 * 5, c.us);
    EXPECT_EQ(Read(IOM_DEBOUNCE_RISING + 4 * 5), c.stored) << c.us;
    EXPECT_EQ(Read(IOM_DEBOUNCE_FALLING + 4 * 5), c.stored) << c.us;
    std::vector<uint32_t> line5;
    for (const auto& w : g_gen.converter)
      if (w.first == 0x208 || w.first == 0x20C) line5.push_back(w.second);
    ASSERT_EQ(line5.size(), 4u) << c.us;  // both writes program both edges
    EXPECT_EQ(line5.back(), c.clocks) << c.us;
  }
  Write(IOM_DEBOUNCE_FALLING + 4 * 5, 0);
}

TEST_F(IoManager, LineSourceProgramsTheOutput) {
  struct Case {
    int32_t source, inverter;
    bool programmed;
    uint32_t type, number;
    uint8_t invert;
  } cases[] = {
      {27, 0, true, IOPG_SRC_TYPE_IN_1, 4, 1},  // temperature alarm, taken inverted
      {27, 1, true, IOPG_SRC_TYPE_IN_1, 4, 0},
      {5, 0, true, IOPG_SRC_TYPE_USER, 2, 0},  // UserOutput2
      {12, 0, true, IOPG_SRC_TYPE_COUNTER, 1, 0},  // Timer2Active
      {0, 0, true, IOPG_SRC_TYPE_STATIC_0, 0, 0},
      {2, 0, false, 0, 0, 0},  // not in the map
  };
  for (const Case& c : cases) {
    Write(IOM_LINE_INVERTER + 4, c.inverter);
    g_gen.Clear();
    Write(IOM_LINE_SOURCE + 4, c.source);
    if (!c.programmed) {
      EXPECT_TRUE(g_gen.outputs.empty()) << c.source;
      continue;
    }
    ASSERT_EQ(g_gen.outputs.size(), 1u) << c.source;
    const Route& r = g_gen.outputs[0];
    EXPECT_EQ(r.dstType, 0u);
    EXPECT_EQ(r.dstNumber, 1u) << "Line1 is output 1";
    EXPECT_EQ(r.source.type, c.type) << c.source;
    EXPECT_EQ(r.source.number, c.number) << c.source;
    EXPECT_EQ(r.source.invert, c.invert) << c.source;
  }
  Write(IOM_LINE_INVERTER + 4, 0);
  g_gen.Clear();
  Write(IOM_LINE_MODE + 4 * 5, 1);
  EXPECT_TRUE(g_gen.outputs.empty()) << "an input-only line";
}

TEST_F(IoManager, SoftwareTrigger) {
  Write(IOM_TRIGGER_SOURCE, 60);
  Write(IOM_TRIGGER_MODE, 0);
  EXPECT_EQ(Write(IOM_TRIGGER_SOFTWARE, 1), 0u);
  EXPECT_TRUE(g_gen.outputs.empty());
  EXPECT_EQ(Read(IOM_TRIGGER_SOFTWARE), -1);

  Write(IOM_TRIGGER_MODE, 1);
  g_gen.Clear();
  g_gen.userBits = 0;  // sensor not ready: sent all the same, and reported as done
  EXPECT_EQ(Write(IOM_TRIGGER_SOFTWARE, 1), 0u);
  ASSERT_EQ(g_gen.outputs.size(), 2u);
  EXPECT_EQ(g_gen.outputs[0].dstType, 1u);
  EXPECT_EQ(g_gen.outputs[0].source.type, uint32_t{IOPG_SRC_TYPE_STATIC_1});
  EXPECT_EQ(g_gen.outputs[1].source.type, uint32_t{IOPG_SRC_TYPE_STATIC_0});
  EXPECT_EQ(Read(IOM_TRIGGER_SOFTWARE), -1);
  Write(IOM_TRIGGER_MODE, 0);
  Write(IOM_TRIGGER_SOURCE, 0);
}

TEST_F(IoManager, SoftwareSignalWithoutSignalsFails) {
  EXPECT_EQ(Write(IOM_SOFTWARE_SIGNAL_PULSE, 1), GENCP_ERROR);
  EXPECT_EQ(Read(IOM_SOFTWARE_SIGNAL_PULSE), -1);
  EXPECT_TRUE(g_gen.users.empty());
}

TEST_F(IoManager, TriggerRouting) {
  // Line4 falling edge in TriggerWidth mode: level low, the input inverted, directly.
  ASSERT_EQ(ConnectFrameStartTriggerLine(4, 1, 0, 3), 0);
  EXPECT_TRUE(g_gen.users.empty());
  ASSERT_EQ(g_gen.outputs.size(), 1u);
  EXPECT_EQ(g_gen.outputs[0].source.type, uint32_t{IOPG_SRC_TYPE_IN_1});
  EXPECT_EQ(g_gen.outputs[0].source.number, 0);
  EXPECT_EQ(g_gen.outputs[0].source.invert, 1);
  EXPECT_EQ(g_gen.outputs[0].source.activation, 4u);

  // Rising edge goes through user signal 6; a delay routes from delay unit 2.
  g_gen.Clear();
  ASSERT_EQ(ConnectTriggerLine(dstSigTriggerFrameStart, 5, 0, 100), 0);
  ASSERT_EQ(g_gen.users.size(), 1u);
  EXPECT_EQ(g_gen.users[0].first, 6u);
  EXPECT_EQ(g_gen.users[0].second.activation, 1u);
  ASSERT_EQ(g_gen.outputs.size(), 1u);
  EXPECT_EQ(g_gen.outputs[0].source.type, uint32_t{IOPG_SRC_TYPE_DELAY});
  EXPECT_EQ(g_gen.outputs[0].source.number, 2);
  EXPECT_EQ(g_gen.delays, std::vector<uint32_t>{2});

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

// The inputs programmed on one generator counter, by input number (0 trigger, 1 event, 2 reset).
const Generator::CounterInput* InputOf(uint32_t counter, uint32_t input) {
  const Generator::CounterInput* last = nullptr;
  for (const auto& c : g_gen.counterInputs)
    if (c.counter == counter && c.input == input) last = &c;
  return last;
}

TEST_F(IoManager, CounterTimerAndGateDefaults) {
  ASSERT_EQ(IOManagerInitialize(), 0);
  EXPECT_EQ(static_cast<uint32_t>(Read(CT_COUNTER_MAXIMUM)), 0xFFFFFFFFu);
  for (uint32_t timer = 0; timer < 2; ++timer) {
    EXPECT_NE(std::find(g_gen.durations.begin(), g_gen.durations.end(), std::make_pair(timer, 20000u)),
              g_gen.durations.end()) << timer;
    const auto* trigger = InputOf(timer, 0);
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->source.type, uint32_t{IOPG_SRC_TYPE_COUNTER});
    EXPECT_EQ(trigger->source.number, timer) << "re-triggered by its own end";
    EXPECT_EQ(trigger->source.subNumber, 1);
    const auto* event = InputOf(timer, 1);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->source.type, uint32_t{IOPG_SRC_TYPE_STATIC_1});
    EXPECT_EQ(event->restart, 1u);
  }
  for (uint32_t counter = 2; counter < 6; ++counter) {
    ASSERT_NE(InputOf(counter, 1), nullptr) << counter;
    EXPECT_EQ(InputOf(counter, 1)->source.type, uint32_t{IOPG_SRC_TYPE_STATIC_0}) << "off";
  }
  // Every OR output is high: AND gates with both inputs off, each OR on its AND gate and three offs.
  ASSERT_EQ(g_gen.ands.size(), 4u);
  for (const auto& a : g_gen.ands) {
    EXPECT_EQ(a.second.first.type, uint32_t{IOPG_SRC_TYPE_STATIC_1});
    EXPECT_EQ(a.second.second.type, uint32_t{IOPG_SRC_TYPE_STATIC_1});
  }
  ASSERT_EQ(g_gen.ors.size(), 12u);
  EXPECT_EQ(g_gen.ors[0].first, 4u);
  EXPECT_EQ(g_gen.ors[0].second.first.type, uint32_t{IOPG_SRC_TYPE_AND});
  EXPECT_EQ(g_gen.ors[0].second.second.type, uint32_t{IOPG_SRC_TYPE_STATIC_0});
  EXPECT_EQ(g_gen.ors[2].first, 0u);
  EXPECT_EQ(g_gen.ors[2].second.first.number, 4);
  EXPECT_EQ(g_gen.ors[2].second.second.number, 8);
}

TEST_F(IoManager, CountersProgrammedOnChangeOnly) {
  // Line4 as the event source, trigger off: counting starts at once.
  Write(CT_COUNTER_EVENT_SOURCE, 13);
  const auto* event = InputOf(2, 1);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->source.type, uint32_t{IOPG_SRC_TYPE_IN_1});
  EXPECT_EQ(event->source.activation, 1u) << "RisingEdge from the activation register";
  EXPECT_EQ(event->restart, 1u);
  EXPECT_EQ(g_gen.counterInputs.size(), 1u) << "nothing else changed";

  g_gen.Clear();
  Write(CT_COUNTER_TRIGGER_SOURCE + 4, 30);  // Counter2End for Counter2: its own end restarts it
  ASSERT_NE(InputOf(3, 0), nullptr);
  EXPECT_EQ(InputOf(3, 0)->restart, 1u);

  g_gen.Clear();
  Write(CT_COUNTER_EVENT_SOURCE, 99);  // unknown: reported, nothing programmed
  Write(CT_COUNTER_EVENT_SOURCE, 99);
  EXPECT_TRUE(g_gen.counterInputs.empty());

  g_gen.Clear();
  Write(CT_COUNTER_RESET, 0);
  EXPECT_EQ(g_gen.resets, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}}));
  EXPECT_EQ(Read(CT_COUNTER_RESET), -1);

  g_gen.Clear();
  SetCounterDurationAndReset(1, 500, 1);
  EXPECT_EQ(Read(CT_COUNTER_DURATION + 4), 500);
  EXPECT_EQ(g_gen.durations, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 500}}));
  EXPECT_EQ(g_gen.resets, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}}));

  EXPECT_EQ(Read(CT_COUNTER_VALUE + 4), 103);
  EXPECT_EQ(Read(CT_COUNTER_VALUE_AT_RESET + 4), 203);
  EXPECT_EQ(Read(CT_TIMER_VALUE + 4), 101);
  Write(CT_COUNTER_TRIGGER_SOURCE + 4, 0);
  Write(CT_COUNTER_EVENT_SOURCE, 0);
}

TEST_F(IoManager, TimerDelayGoesThroughDelayUnit) {
  Write(CT_TIMER_DELAY, 100);
  ASSERT_NE(InputOf(0, 0), nullptr);
  EXPECT_EQ(InputOf(0, 0)->source.type, uint32_t{IOPG_SRC_TYPE_DELAY});
  EXPECT_EQ(InputOf(0, 0)->source.number, 0);
  ASSERT_FALSE(g_gen.delayTimes.empty());
  EXPECT_EQ(g_gen.delayTimes.back(), std::make_pair(0u, 100u));

  g_gen.Clear();
  Write(CT_TIMER_DELAY, 0);
  ASSERT_NE(InputOf(0, 0), nullptr);
  EXPECT_EQ(InputOf(0, 0)->source.type, uint32_t{IOPG_SRC_TYPE_COUNTER}) << "the trigger source directly";
}

TEST_F(IoManager, AndGateFollowsItsInput) {
  Write(GATE_AND_SOURCE1 + 4, 5);  // Line4
  ASSERT_EQ(g_gen.ands.size(), 1u);
  EXPECT_EQ(g_gen.ands[0].first, 1u);
  EXPECT_EQ(g_gen.ands[0].second.first.type, uint32_t{IOPG_SRC_TYPE_IN_1});
  EXPECT_EQ(g_gen.ands[0].second.first.number, 0);
  EXPECT_EQ(g_gen.ands[0].second.second.type, uint32_t{IOPG_SRC_TYPE_STATIC_1}) << "Off does not block";
  g_gen.Clear();
  Write(GATE_AND_SOURCE1 + 4, 3);  // outside the map: the gate stays
  EXPECT_TRUE(g_gen.ands.empty());
  Write(GATE_AND_SOURCE1 + 4, 0);
}

TEST_F(IoManager, InterruptSources) {
  ipguConfigInterrupt(1, true, true, 0);
  ASSERT_EQ(g_gen.interruptSources.size(), 1u);
  EXPECT_EQ(g_gen.interruptSources[0].second.type, uint32_t{IOPG_SRC_TYPE_IN_1});
  EXPECT_EQ(g_gen.interruptSources[0].second.number, 1);
  EXPECT_EQ(g_gen.interruptSources[0].second.activation, 1u) << "rising edge by default";
  ipguConfigInterrupt(5, true, true, 0);
  EXPECT_EQ(g_gen.interruptSources.size(), 1u) << "bit 5 has no hardware source";
  EXPECT_EQ(ipguGetInterruptMask(), 0x22);
  EXPECT_EQ(ipguGetEventMask(), 0x22u);
  EXPECT_EQ(g_gen.interruptMasks.back(), 0x02) << "bit 5 is only marked";
  ipguConfigInterrupt(1, false, true, 0);
  ipguConfigInterrupt(5, false, true, 0);
  EXPECT_EQ(g_gen.interruptSources.back().second.type, uint32_t{IOPG_SRC_TYPE_STATIC_0});
  EXPECT_EQ(ipguGetInterruptMask(), 0);
  EXPECT_EQ(ipguGetEventMask(), 0u);
}

TEST_F(IoManager, InterruptEvents) {
  ipguConfigInterrupt(0, true, true, 0);
  ipguConfigInterrupt(4, true, false, 0);
  ipguConfigInterrupt(5, true, true, 0);
  g_gen.Clear();
  g_gen.pending = 0x1;
  g_gen.captures[0] = 0x100000007;
  ipguIRHandler(nullptr, nullptr);
  ipguIRHandler(nullptr, nullptr);  // the same capture time: the same edge
  ASSERT_EQ(g_gen.events.size(), 1u);
  EXPECT_EQ(g_gen.events[0].bit, 0x1u);
  EXPECT_EQ(g_gen.events[0].time, 0x100000007u);

  // Frame start: the exposure-start event, dated back by the exposure time.
  g_gen.events.clear();
  g_gen.pending = 0x10;
  g_gen.captures[2] = 1000000;
  ipguIRHandler(nullptr, nullptr);
  ASSERT_EQ(g_gen.events.size(), 1u);
  EXPECT_EQ(g_gen.events[0].bit, 0x20u);
  EXPECT_EQ(g_gen.events[0].time, 995000u);
  EXPECT_EQ(g_gen.events[0].frame, 41u);
  for (uint32_t bit : {0u, 4u, 5u}) ipguConfigInterrupt(bit, false, true, 0);
}

TEST_F(IoManager, TriggerReadyWaitIsBounded) {
  struct Case {
    int32_t maxTries;
    int readyAfter, result, reads;
  } cases[] = {{0, -1, -1, 1}, {5, -1, -1, 6}, {5, 2, 0, 3}, {5, 0, 0, 1}};
  for (const Case& c : cases) {
    g_gen.Clear();
    g_gen.readyAfter = c.readyAfter;
    EXPECT_EQ(ipguWaitForTriggerReadySignal(c.maxTries), c.result) << c.maxTries << " " << c.readyAfter;
    EXPECT_EQ(g_gen.userReads, c.reads) << c.maxTries << " " << c.readyAfter;
  }
}

TEST_F(IoManager, ExposureGateFollowsRestriction) {
  ipguConfExpActSig(false);
  ipguConfExpActSig(true);
  ASSERT_EQ(g_gen.ands.size(), 2u);
  EXPECT_EQ(g_gen.ands[0].first, 4u);
  EXPECT_EQ(g_gen.ands[0].second.second.number, 3) << "exposure AND exposure";
  EXPECT_EQ(g_gen.ands[1].second.second.number, 9) << "exposure AND acquisition active";
}

TEST(IoProgGenUser, SourceLookups) {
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
