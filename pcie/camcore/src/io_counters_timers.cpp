// Counters, timers and logic gates: the CNTTIM_RW and ADV_RW registers onto the generator's
// counters, delay units and AND/OR units, re-applying only words that differ from their shadow.
#include "camcore/io_counters_timers.h"

#include <algorithm>
#include <cstring>

#include "camcore/capabilities.h"
#include "camcore/dbg_output.h"
#include "camcore/io_manager.h"
#include "camcore/register_map.h"

namespace {
// Turns register words into settings of the I/O generator's counters, delay units and AND/OR
// units. A source value is looked up in the map for its input, becomes a signal reference and is
// programmed; the word is then copied to its shadow, so the next update passes over it until it
// changes. CounterTimerAttach has to run first, since without the segments reads give 0 and writes
// do nothing. The two defaults functions fill the shadows with 0xFF, which makes the following
// update program the whole setup. Value and reset registers work without the shadow: values follow
// the written address range, and resets are one-shot requests that return to -1.
constexpr uint32_t kDbg = 0x200;
// These sizes bound both the address check in Place() and the shadow arrays, so the two cannot
// drift apart.
constexpr uint32_t kCntTimBytes = 336;
constexpr uint32_t kAdvBytes = 420;
constexpr int kCounterWidth = 32;
enum CounterInput : uint32_t { kInputTrigger = 0, kInputEvent = 1, kInputReset = 2 };

uint8_t* g_cntTim = nullptr;
uint8_t* g_adv = nullptr;
uint8_t* g_commonRo = nullptr;
uint8_t CntTimShadow[kCntTimBytes];
uint8_t AdvShadow[kAdvBytes];
bool TimerDelayUsed[2];
// Constant-level sources handed in by CounterTimerAttach, used to tie off inputs that no register
// controls.
IopgSourceRef g_high{}, g_low{};

// Translates a register address into a pointer to the live word and, for the two writable
// segments, to its shadow. The shadow comes back even when the segment is not attached, so callers
// have to test both pointers. The whole 4-byte word must fit in a writable segment. Read-only
// addresses have no shadow and therefore never count as changed.
uint8_t* Place(uint32_t address, uint8_t** shadow) {
  if (address >= CNTTIM_RW_SEGMENT_OFFSET && address + 4 <= CNTTIM_RW_SEGMENT_OFFSET + kCntTimBytes) {
    if (shadow) *shadow = CntTimShadow + (address - CNTTIM_RW_SEGMENT_OFFSET);
    return g_cntTim ? g_cntTim + (address - CNTTIM_RW_SEGMENT_OFFSET) : nullptr;
  }
  if (address >= ADV_RW_SEGMENT_OFFSET && address + 4 <= ADV_RW_SEGMENT_OFFSET + kAdvBytes) {
    if (shadow) *shadow = AdvShadow + (address - ADV_RW_SEGMENT_OFFSET);
    return g_adv ? g_adv + (address - ADV_RW_SEGMENT_OFFSET) : nullptr;
  }
  if (address >= COMMONREADONLYSEGMENT_OFFSET && address < COMMONREADONLYSEGMENT_OFFSET + 0x10000)
    return g_commonRo ? g_commonRo + (address - COMMONREADONLYSEGMENT_OFFSET) : nullptr;
  return nullptr;
}
// An address that cannot be placed reads as 0, which is also a valid source value.
int32_t Get(uint32_t address) {
  int32_t v = 0;
  if (const uint8_t* p = Place(address, nullptr)) memcpy(&v, p, 4);
  return v;
}
void Set(uint32_t address, int32_t v) {
  if (uint8_t* p = Place(address, nullptr)) memcpy(p, &v, 4);
}
bool Changed(uint32_t address) {
  uint8_t* shadow = nullptr;
  const uint8_t* p = Place(address, &shadow);
  return p && shadow && memcmp(p, shadow, 4) != 0;
}
// Marks the word as applied. Callers do this after a failed generator call too, so a failure is
// logged once and not retried until the register changes.
void Keep(uint32_t address) {
  uint8_t* shadow = nullptr;
  if (const uint8_t* p = Place(address, &shadow); p && shadow) memcpy(shadow, p, 4);
}

void LogFailure(const char* function, int code) {
  if (code != 0 && (g_dbgMask & kDbg)) dbgOutput("%s, %s\r\n", function, Iopg_ParseErrorCode(code));
}

// The limit of 8 matches the eight words per counter register that CounterTimerDefaults fills; the
// limit of 2 for timers also keeps TimerDelayUsed in bounds.
int Counters() { return std::clamp(ipguGetSrcCount(srcSigCounterStart), 0, 8); }
int Timers() { return std::clamp(ipguGetSrcCount(srcSigTimerStart), 0, 2); }
// Register index i is relative; the generator numbers its units from the first counter or timer
// source.
uint32_t CounterNr(int i) { return static_cast<uint32_t>(ipguGetSrcNr(srcSigCounterStart) + i); }
uint32_t TimerNr(int j) { return static_cast<uint32_t>(ipguGetSrcNr(srcSigTimerStart) + j); }

// The last column is the activation. -1 takes it from the activation register, any other number
// overrides that register: source 14 follows the register, while source 2 is always programmed
// with 1.
const SourceMapEntry TimerTriggerSourceMap[] = {
    {0, 0, srcSigStaticLow, 0},         {2, 2, srcSigSensorAcquisitionActive, 1},
    {3, 3, srcSigSensorAcquisitionActive, 5}, {6, 6, srcSigExposureAndAcquisition, 1},
    {7, 7, srcSigSensorFrameValid, 5},  {8, 8, srcSigExposureAndAcquisition, 1},
    {9, 9, srcSigExposureAndAcquisition, 5}, {14, 14, srcSigDigIn, -1},
    {40, 40, srcSigActionIn, 1},        {38, 38, srcSigTimerEnd, 1},
    {30, 30, srcSigCounterEnd, 1},      {44, 44, srcSigAndOr, -1},
    {48, 48, srcSigUser, -1},           {56, 56, srcSigEncoder, 0},
    {57, 57, srcSigNone, 0},            {58, 58, srcSigSoftwareSignal, -1},
};
// The first rows of the counter trigger, event and reset maps.
#define COUNTER_COMMON_ROWS                                                                               \
  {0, 0, srcSigStaticLow, 0}, {2, 2, srcSigSensorAcquisitionActive, 1}, {3, 3, srcSigSensorAcquisitionActive, 5}, \
      {5, 5, srcSigExposureAndAcquisition, 1}, {6, 6, srcSigSensorFrameValid, 5},                         \
      {7, 7, srcSigExposureAndAcquisition, 1}, {8, 8, srcSigExposureAndAcquisition, 5},                   \
      {13, 13, srcSigDigIn, -1}, {39, 39, srcSigActionIn, 1}, {37, 37, srcSigTimerEnd, 1},                \
      {29, 29, srcSigCounterEnd, 1},
// The three counter maps share their first rows but then diverge, so a value must be resolved with
// the map of its own input: 43 is an AND/OR output here and a static high in the event map.
const SourceMapEntry CounterTriggerSourceMap[] = {
    COUNTER_COMMON_ROWS
    {43, 43, srcSigAndOr, -1},
    {47, 47, srcSigSensorFrameValid, -1}, {49, 49, srcSigExposureAndAcquisition, -1},
    {48, 48, srcSigSensorLineValid, 1}, {50, 50, srcSigUser, -1},
    {58, 58, srcSigEncoder, 1},         {59, 59, srcSigNone, 1},
    {60, 60, srcSigSoftwareSignal, -1},
};
const SourceMapEntry CounterEventSourceMap[] = {
    COUNTER_COMMON_ROWS
    {46, 46, srcSigAndOr, -1},
    {44, 44, srcSigSensorLineValid, 1}, {50, 50, srcSigUser, -1},
    {43, 43, srcSigStaticHigh, 3},      {58, 58, srcSigEncoder, 1},
    {59, 59, srcSigNone, 1},            {60, 60, srcSigSoftwareSignal, -1},
};
const SourceMapEntry CounterResetSourceMap[] = {
    COUNTER_COMMON_ROWS
    {46, 46, srcSigAndOr, -1},
    {50, 50, srcSigUser, -1},           {58, 58, srcSigEncoder, 1},
    {59, 59, srcSigNone, 1},            {60, 60, srcSigSoftwareSignal, -1},
};
// The activation column has no effect in this map, because ANDORMatrixUpdate resolves it without
// asking for the row's activation.
const SourceMapEntry LogicGateAndSourceMap[] = {
    {0, 0, srcSigStaticHigh, 0},        {5, 5, srcSigDigIn, 0},
    {17, 17, srcSigExposureAndAcquisition, 0}, {19, 19, srcSigUser, 0},
    {27, 27, srcSigTimerActive, 0},     {29, 29, srcSigCounterActive, 0},
    {37, 37, srcSigSensorAcquisitionActive, 0}, {38, 38, srcSigSensorFrameActive, 0},
    {39, 39, srcSigSensorLineValid, 0}, {40, 40, srcSigUserSensorReadyForTrigger2, 0},
    {41, 41, srcSigTempOutOfRange, 0},
};
// Serves only to announce capabilities. ANDORMatrixUpdate decodes 0 to 3 and 4 by itself, so a
// change here needs the same change there.
const SourceMapEntry LogicGateOrSourceMap[] = {{0, 0, srcSigAndOr, 0}, {4, 4, srcSigStaticHigh, 0}};
template <size_t N>
constexpr int Rows(const SourceMapEntry (&)[N]) {
  return static_cast<int>(N);
}

// Resolves a source value; the row's activation comes back in *rowActivation.
bool Resolve(int32_t value, const SourceMapEntry* map, int rows, IopgSourceRef* ref, int32_t* rowActivation) {
  const SourceMapEntry* row = nullptr;
  int instance = 0;
  // On failure the row activation is left untouched and the reference must not be used.
  if (ipguGetSrcSigNr(value, map, rows, &row, &instance) != 0) return false;
  if (ipguGetSrcDef(ref, row->signal, instance, 0) != 0) return false;
  if (rowActivation) *rowActivation = row->activation;
  return true;
}

// A fixed activation from the map wins. Otherwise the register value is converted, and a value
// above 4 or one that converts to 0 is reported and yields 0; the caller still programs the input
// with that 0.
uint32_t ActivationCode(int32_t rowActivation, int32_t registerValue, const char* message) {
  if (rowActivation != -1) return static_cast<uint32_t>(rowActivation);
  const int32_t code = TriggerActivationToIopg(registerValue);
  if (registerValue > 4 || code == 0) {
    dbgOutput("Error * ");
    dbgOutput(message, registerValue);
    return 0;
  }
  return static_cast<uint32_t>(code);
}

// The source is taken by value because its activation is overwritten here; shared references such
// as g_low and g_high must keep theirs.
void ProgramInput(uint32_t counter, uint32_t input, IopgSourceRef source, uint32_t activation, bool restart) {
  source.activation = activation;
  const int result = Iopg_ConfigureCounter(g_pIoProgGenHandle, counter, input, &source, restart ? 1 : 0);
  if (g_dbgMask & kDbg)
    dbgOutput("%s, nr %d input type %d, sig(%s %d %d), trig %d %d, rval = %d\r\n", "DP_Iopg_ConfigureCounter",
              static_cast<int>(counter), static_cast<int>(input), ipguGetSrcTypeName(static_cast<int>(source.type)),
              source.number, source.subNumber, static_cast<int>(activation), restart ? 1 : 0, result);
  LogFailure("DP_Iopg_ConfigureCounter", result);
}

// Describes one of a counter's three inputs. The two addresses are those of counter 0; counter i
// sits 4 * i bytes further on.
struct CounterInputRegs {
  uint32_t source, activation;
  const SourceMapEntry* map;
  int rows;
  const char* badSource;
  const char* badActivation;
  uint32_t input;
};

void ApplyCounterInput(int i, const CounterInputRegs& r) {
  const uint32_t src = r.source + 4u * i, act = r.activation + 4u * i;
  // Source and activation go out in a single generator call, so a change to either one applies
  // both.
  if (!Changed(src) && !Changed(act)) return;
  const int32_t value = Get(src);
  IopgSourceRef ref{};
  int32_t rowActivation = 0;
  // An unknown source leaves the generator input as it was. Both words are still kept below, so
  // the message appears once per change and not on every update.
  if (!Resolve(value, r.map, r.rows, &ref, &rowActivation)) {
    dbgOutput("Error * ");
    dbgOutput(r.badSource, value);
  } else {
    const uint32_t code = ActivationCode(rowActivation, Get(act), r.badActivation);
    const int32_t trigger = Get(CT_COUNTER_TRIGGER_SOURCE + 4u * i);
    bool restart = false;
    // The event input restarts by itself when the counter has no trigger, which is trigger source
    // 0.
    if (r.input == kInputEvent) restart = trigger == 0;
    // The trigger input restarts for source 0 and for 29 + i, counted from the counter-end row at
    // 29: for counter 2 that is 31.
    if (r.input == kInputTrigger) restart = value == 0 || value == 29 + i;
    ProgramInput(CounterNr(i), r.input, ref, code, restart);
  }
  Keep(src);
  Keep(act);
}

// Resolved on every pass, changed or not, because a new delay alone also needs the trigger
// reference.
bool TimerTrigger(int j, IopgSourceRef* ref, int32_t* rowActivation) {
  return Resolve(Get(CT_TIMER_TRIGGER_SOURCE + 4u * j), TimerTriggerSourceMap, Rows(TimerTriggerSourceMap), ref,
                 rowActivation);
}

// Feeds the real trigger into delay unit j, whose output the timer then uses as its trigger.
// Negative delays count as 0, and without a delay unit nothing is programmed.
void ProgramDelay(int j, const IopgSourceRef& input, int32_t delayUs) {
  IopgSourceRef unit{};
  if (ipguGetSrcDef(&unit, srcSigDelayTimer, j, 0) != 0) return;
  LogFailure(__func__, Iopg_ConfigureDelay(g_pIoProgGenHandle, unit.number, &input, &g_high,
                                           static_cast<uint32_t>(std::max(0, delayUs))));
}
}  // namespace

// Keeps the segment pointers without copying the data, so the buffers must stay valid while any
// function here can run. The two source references are copied. The shadows are left alone; the
// defaults functions prepare them.
void CounterTimerAttach(uint8_t* cntTim, uint8_t* adv, uint8_t* commonRo, const IopgSourceRef& high,
                        const IopgSourceRef& low) {
  g_cntTim = cntTim;
  g_adv = adv;
  g_commonRo = commonRo;
  g_high = high;
  g_low = low;
}

void CounterTimerCapabilities() {
  auto set = [](uint32_t group, std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) CAPS_SetBits(&g_capabilityStore, group, &v, 1);
  };
  set(68, {0, 2, 3, 5, 6, 7, 8, 37, 38, 43, 44, 46, 47, 48, 49});
  set(76, {0, 2, 3, 5, 6, 7, 8, 37, 38, 46, 47, 48, 49});
  set(88, {0, 2, 3, 5, 6, 7, 8, 37, 38, 43, 44, 45, 46, 47, 49});
  // One value per unit that exists: four counters announce 0 to 3.
  for (uint32_t i = 0; i < static_cast<uint32_t>(Counters()); ++i) set(84, {i});
  for (uint32_t j = 0; j < static_cast<uint32_t>(Timers()); ++j) set(304, {j});
  set(308, {0, 2, 3, 6, 7, 8, 9, 38, 39, 44, 45, 46, 47});
  set(516, {0, 1, 2, 3});
  set(552, {0, 1, 2, 3});
  set(520, {0, 17, 37, 38, 39, 40});
}

// Announces capabilities from the same tables the updates resolve through, so a new map row is
// both offered and accepted.
void CounterTimerMapCapabilities() {
  SetSrcSigCapabilityBits(TimerTriggerSourceMap, Rows(TimerTriggerSourceMap), 308);
  SetSrcSigCapabilityBits(CounterTriggerSourceMap, Rows(CounterTriggerSourceMap), 88);
  SetSrcSigCapabilityBits(CounterEventSourceMap, Rows(CounterEventSourceMap), 68);
  SetSrcSigCapabilityBits(CounterResetSourceMap, Rows(CounterResetSourceMap), 76);
  SetSrcSigCapabilityBits(LogicGateAndSourceMap, Rows(LogicGateAndSourceMap), 520);
  SetSrcSigCapabilityBits(LogicGateOrSourceMap, Rows(LogicGateOrSourceMap), 556);
  // The copies take over what the calls above put into groups 520 and 556, so they must stay
  // behind them.
  CAPS_CopyGroupValues(&g_capabilityStore, 528, 520, 2);
  for (uint32_t group : {560u, 564u, 568u}) CAPS_CopyGroupValues(&g_capabilityStore, group, 556, 1);
}

void CounterTimerDefaults() {
  for (uint32_t i = 0; i < 8; ++i) {
    for (uint32_t base : {CT_COUNTER_EVENT_SOURCE, CT_COUNTER_EVENT_ACTIVATION, CT_COUNTER_RESET_SOURCE,
                          CT_COUNTER_RESET_ACTIVATION, CT_COUNTER_TRIGGER_SOURCE, CT_COUNTER_TRIGGER_ACTIVATION,
                          CT_COUNTER_VALUE})
      Set(base + 4 * i, 0);
    Set(CT_COUNTER_DURATION + 4 * i, 10000);
    // -1 means no reset is pending; any other value would be carried out by CounterResetUpdate.
    Set(CT_COUNTER_RESET + 4 * i, -1);
  }
  for (uint32_t j = 0; j < 2; ++j) {
    // Row 38 of the timer trigger map is a timer end, so by default timer 0 gets 38 and timer 1
    // gets 39.
    Set(CT_TIMER_TRIGGER_SOURCE + 4 * j, static_cast<int32_t>(38 + j));
    Set(CT_TIMER_TRIGGER_ACTIVATION + 4 * j, 0);
    Set(CT_TIMER_DURATION + 4 * j, 20000);
    Set(CT_TIMER_DELAY + 4 * j, 0);
    Set(CT_TIMER_RESET + 4 * j, -1);
    TimerDelayUsed[j] = false;
  }
  // Every shadow word becomes -1, which differs from the source, activation, duration and delay
  // defaults above, so the next update programs them all.
  memset(CntTimShadow, 0xFF, sizeof(CntTimShadow));
}

void LogicGateDefaults() {
  for (uint32_t i = 0; i < 4; ++i) {
    Set(GATE_AND_SOURCE1 + 4 * i, 0);
    Set(GATE_AND_SOURCE2 + 4 * i, 0);
    // Gate i starts as a plain pass-through of AND unit i: its first source is i and the other
    // three are 4, a constant low. Sources of one gate lie 0x10 apart and gates 4 apart, so the
    // third source of gate 2 is at GATE_OR_SOURCE1 + 0x28.
    Set(GATE_OR_SOURCE1 + 4 * i, static_cast<int32_t>(i));
    for (uint32_t k = 1; k < 4; ++k) Set(GATE_OR_SOURCE1 + 0x10 * k + 4 * i, 4);
  }
  memset(AdvShadow, 0xFF, sizeof(AdvShadow));
  // The shift is done in 64 bits because shifting a 32-bit value by 32 is undefined. The register
  // receives 0xFFFFFFFF, which reads as -1 through Get().
  Set(CT_COUNTER_MAXIMUM, static_cast<int32_t>(static_cast<uint32_t>((uint64_t{1} << kCounterWidth) - 1)));
}

void CounterUpdate() {
  if (g_dbgMask & kDbg) dbgOutput("+%s\r\n", __func__);
  // The table lets all three inputs share ApplyCounterInput; each row pairs the registers with the
  // right map and messages.
  static const CounterInputRegs kInputs[] = {
      {CT_COUNTER_EVENT_SOURCE, CT_COUNTER_EVENT_ACTIVATION, CounterEventSourceMap, Rows(CounterEventSourceMap),
       "Invalid CounterEventSource: %i\r\n", "Invalid CounterEventActivation: %i\r\n", kInputEvent},
      {CT_COUNTER_RESET_SOURCE, CT_COUNTER_RESET_ACTIVATION, CounterResetSourceMap, Rows(CounterResetSourceMap),
       "Invalid CounterResetSource: %i\r\n", "Invalid CounterResetActivation: %i\r\n", kInputReset},
      {CT_COUNTER_TRIGGER_SOURCE, CT_COUNTER_TRIGGER_ACTIVATION, CounterTriggerSourceMap,
       Rows(CounterTriggerSourceMap), "Invalid CounterTriggerSource: %i\r\n", "Invalid CounterTriggerActivation: %i\r\n",
       kInputTrigger},
  };
  for (int i = 0; i < Counters(); ++i) {
    for (const CounterInputRegs& r : kInputs) ApplyCounterInput(i, r);
    const uint32_t duration = CT_COUNTER_DURATION + 4u * i;
    // The duration has its own generator call, so changing it leaves the three inputs untouched.
    if (Changed(duration)) {
      LogFailure(__func__, Iopg_ConfigureCounter_Duration(g_pIoProgGenHandle, CounterNr(i),
                                                          static_cast<uint32_t>(Get(duration))));
      Keep(duration);
    }
  }
  if (g_dbgMask & kDbg) dbgOutput("-%s\r\n", __func__);
}

void TimerUpdate() {
  if (g_dbgMask & kDbg) dbgOutput("+%s\r\n", __func__);
  for (int j = 0; j < Timers(); ++j) {
    IopgSourceRef trigger{};
    int32_t rowActivation = 0;
    // A trigger that cannot be resolved ends the pass before anything is kept, so this timer and
    // any after it are tried again at the next update.
    if (!TimerTrigger(j, &trigger, &rowActivation)) break;
    const uint32_t src = CT_TIMER_TRIGGER_SOURCE + 4u * j, act = CT_TIMER_TRIGGER_ACTIVATION + 4u * j;
    const uint32_t delay = CT_TIMER_DELAY + 4u * j, duration = CT_TIMER_DURATION + 4u * j;
    const int32_t delayUs = Get(delay);
    const uint32_t n = TimerNr(j);
    // Going between zero and nonzero delay reroutes the trigger even though source and activation
    // are unchanged. From 0 to 500 the input moves behind the delay unit; from 500 to 800 only the
    // unit is reprogrammed further down.
    if (Changed(src) || Changed(act) || (delayUs != 0) != TimerDelayUsed[j]) {
      const uint32_t code = ActivationCode(rowActivation, Get(act), "Invalid TimerTriggerActivation: %i\r\n");
      IopgSourceRef unit{};
      // With a positive delay the timer listens to the delay unit and the unit listens to the
      // trigger. The activation code goes to the timer's input, not to the unit's.
      if (delayUs > 0 && ipguGetSrcDef(&unit, srcSigDelayTimer, j, 0) == 0) {
        ProgramInput(n, kInputTrigger, unit, code, false);
        if (g_dbgMask & kDbg)
          dbgOutput("Timer DelayNr: %i Delay_us: %i Delay_clks: %ld\r\n", unit.number, delayUs, static_cast<long>(delayUs));
        ProgramDelay(j, trigger, delayUs);
      } else {
        ProgramInput(n, kInputTrigger, trigger, code, false);
      }
      // A timer is a generator counter with fixed inputs: its reset is tied low and its event
      // input tied high with activation 3, the same pairing as row 43 of the counter event map.
      ProgramInput(n, kInputReset, g_low, 0, false);
      IopgSourceRef timerEnd{};
      // Matches the end signal of any timer, not just timer j: with two timers and a first end
      // number n, both n and n + 1 qualify. Such a trigger makes the event input restart by
      // itself.
      const bool ownEnd = ipguGetSrcDef(&timerEnd, srcSigTimerEnd, 0, 0) == 0 && trigger.type == timerEnd.type &&
                          trigger.subNumber == timerEnd.subNumber && trigger.number < timerEnd.number + Timers();
      ProgramInput(n, kInputEvent, g_high, 3, ownEnd);
      Keep(src);
      Keep(act);
    }
    if (Changed(duration)) {
      LogFailure(__func__, Iopg_ConfigureCounter_Duration(g_pIoProgGenHandle, n, static_cast<uint32_t>(Get(duration))));
      Keep(duration);
    }
    // Also runs when the delay has just become 0; the unit is then set to 0 although the timer no
    // longer listens to it.
    if (Changed(delay)) {
      ProgramDelay(j, trigger, delayUs);
      Keep(delay);
    }
    // Recorded on each completed pass so that the next one can detect a switch between direct and
    // delayed triggering.
    TimerDelayUsed[j] = delayUs != 0;
  }
  if (g_dbgMask & kDbg) dbgOutput("-%s\r\n", __func__);
}

// The address and length give the register range just written. Counter and timer values are loaded
// according to that range and not by comparison, because CounterTimerRead overwrites the same
// registers with live counts and writing an equal number must still load it.
void CounterTimerUpdate(uint32_t address, uint64_t length) {
  if (g_dbgMask & kDbg) dbgOutput("+%s\r\n", __func__);
  // Only the start of a register is tested, against a half-open range: 8 bytes from A cover A and
  // A + 4 but not A + 8. The 64-bit length keeps the sum from wrapping.
  auto inRange = [address, length](uint32_t reg) { return reg >= address && reg < address + length; };
  for (int i = 0; i < Counters(); ++i) {
    const uint32_t reg = CT_COUNTER_VALUE + 4u * i;
    if (!inRange(reg)) continue;
    LogFailure(__func__, Iopg_ConfigureCounter_Value(g_pIoProgGenHandle, CounterNr(i), static_cast<uint32_t>(Get(reg))));
    if (g_dbgMask & kDbg) dbgOutput("%s, New Counter Value[%d] = %d\r\n", __func__, i, Get(reg));
  }
  CounterUpdate();
  for (int j = 0; j < Timers(); ++j) {
    const uint32_t reg = CT_TIMER_VALUE + 4u * j;
    if (!inRange(reg)) continue;
    LogFailure(__func__, Iopg_ConfigureCounter_Value(g_pIoProgGenHandle, TimerNr(j), static_cast<uint32_t>(Get(reg))));
    if (g_dbgMask & kDbg) dbgOutput("%s, New Timer Value[%d] = %d\r\n", __func__, j, Get(reg));
  }
  TimerUpdate();
  if (g_dbgMask & kDbg) dbgOutput("-%s\r\n", __func__);
}

void CounterResetUpdate() {
  for (int i = 0; i < Counters(); ++i) {
    const uint32_t reg = CT_COUNTER_RESET + 4u * i;
    // Any value other than -1 requests a reset; the register goes back to -1 below, so each
    // request is served once.
    if (Get(reg) == -1) continue;
    if (g_dbgMask & kDbg) dbgOutput("%s, Counter Selector %d\r\n", __func__, i);
    bool rearm = true;
    // An untriggered counter is always re-armed. A triggered one is re-armed only if its status
    // reads 2; status starts at 0, so a read that does not fill it in means no re-arm.
    if (Get(CT_COUNTER_TRIGGER_SOURCE + 4u * i) != 0) {
      uint32_t value = 0, atReset = 0, status = 0;
      LogFailure(__func__, Iopg_ReadCounter(g_pIoProgGenHandle, CounterNr(i), &value, &atReset, &status));
      rearm = status == 2;
    }
    LogFailure(__func__, Iopg_ResetCounter(g_pIoProgGenHandle, CounterNr(i), rearm ? 1 : 0));
    Set(reg, -1);
  }
}

void TimerResetUpdate() {
  for (int j = 0; j < Timers(); ++j) {
    const uint32_t reg = CT_TIMER_RESET + 4u * j;
    if (Get(reg) == -1) continue;
    if (g_dbgMask & kDbg) dbgOutput("%s, Timer Selector %d\r\n", __func__, j);
    // A timer is reset by loading the value 0, unlike a counter, which has its own reset call.
    LogFailure(__func__, Iopg_ConfigureCounter_Value(g_pIoProgGenHandle, TimerNr(j), 0));
    // With trigger source 0 no signal will start the timer again, so its reset input is programmed
    // once more with the restart flag set.
    if (Get(CT_TIMER_TRIGGER_SOURCE + 4u * j) == 0) ProgramInput(TimerNr(j), kInputReset, g_low, 0, true);
    Set(reg, -1);
  }
}

// Copies the live counts into the registers for the host to read. The shadows need no update,
// since no value register is ever compared with one. A timer's count at reset is only logged;
// counters also store theirs.
void CounterTimerRead() {
  if (g_dbgMask & kDbg) dbgOutput("+%s\r\n", __func__);
  for (int i = 0; i < Counters(); ++i) {
    uint32_t value = 0, atReset = 0, status = 0;
    LogFailure(__func__, Iopg_ReadCounter(g_pIoProgGenHandle, CounterNr(i), &value, &atReset, &status));
    if (g_dbgMask & kDbg)
      dbgOutput("Counter[%i]: actual = %i reset = %i status = %i\r\n", i, static_cast<int>(value),
                static_cast<int>(atReset), static_cast<int>(status));
    Set(CT_COUNTER_VALUE + 4u * i, static_cast<int32_t>(value));
    Set(CT_COUNTER_VALUE_AT_RESET + 4u * i, static_cast<int32_t>(atReset));
  }
  for (int j = 0; j < Timers(); ++j) {
    uint32_t value = 0, atReset = 0, status = 0;
    LogFailure(__func__, Iopg_ReadCounter(g_pIoProgGenHandle, TimerNr(j), &value, &atReset, &status));
    if (g_dbgMask & kDbg)
      dbgOutput("Timer[%i]: actual = %i reset = %i status = %i\r\n", j, static_cast<int>(value),
                static_cast<int>(atReset), static_cast<int>(status));
    Set(CT_TIMER_VALUE + 4u * j, static_cast<int32_t>(value));
  }
  if (g_dbgMask & kDbg) dbgOutput("-%s\r\n", __func__);
}

void ANDORMatrixUpdate() {
  if (g_dbgMask & kDbg) dbgOutput("+%s\r\n", __func__);
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t regs[2] = {GATE_AND_SOURCE1 + 4 * i, GATE_AND_SOURCE2 + 4 * i};
    if (!Changed(regs[0]) && !Changed(regs[1])) continue;
    IopgSourceRef in[2]{};
    bool known = true;
    for (int k = 0; k < 2; ++k) {
      const int32_t v = Get(regs[k]);
      // Source 0 is a constant high, which is neutral for an AND: a gate with one real source
      // simply passes it through.
      if (v == 0) {
        ipguGetSrcDef(&in[k], srcSigStaticHigh, 0, 0);
        in[k].activation = 3;
      } else if (!Resolve(v, LogicGateAndSourceMap, Rows(LogicGateAndSourceMap), &in[k], nullptr)) {
        known = false;  // outside the map: the gate stays as it is
      }
    }
    if (known) LogFailure(__func__, Iopg_ConfigureAnd(g_pIoProgGenHandle, i, &in[0], &in[1]));
    // Kept even when the gate was skipped, so an unknown source is not looked at again until one
    // of the two words changes.
    Keep(regs[0]);
    Keep(regs[1]);
  }
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t regs[4];
    bool changed = false;
    for (uint32_t k = 0; k < 4; ++k) {
      regs[k] = GATE_OR_SOURCE1 + 0x10 * k + 4 * i;
      changed = changed || Changed(regs[k]);
    }
    if (!changed) continue;
    IopgSourceRef in[4]{};
    bool known = true;
    for (int k = 0; k < 4; ++k) {
      const int32_t v = Get(regs[k]);
      // 4 is a constant low, neutral for an OR; 0 to 3 select the output of that AND unit.
      // Anything else leaves the whole gate as it is.
      if (v == 4) {
        in[k] = {IOPG_SRC_TYPE_STATIC_0, 0, 0, 0, 0, 3};
      } else if (v >= 0 && v < 4) {
        in[k] = {IOPG_SRC_TYPE_AND, static_cast<uint8_t>(v), 0, 0, 0, 3};
      } else {
        known = false;
      }
    }
    if (known) {
      // Four inputs are built from two-input units. Unit i + 4 joins the first two sources, unit i
      // + 8 the last two, and unit i joins those results: gate 1 uses units 5 and 9 to feed unit
      // 1. The names low and high mean the two halves, not signal levels.
      const IopgSourceRef low{IOPG_SRC_TYPE_OR, static_cast<uint8_t>(i + 4), 0, 0, 0, 3};
      const IopgSourceRef high{IOPG_SRC_TYPE_OR, static_cast<uint8_t>(i + 8), 0, 0, 0, 3};
      LogFailure(__func__, Iopg_ConfigureOr(g_pIoProgGenHandle, i + 4, &in[0], &in[1]));
      LogFailure(__func__, Iopg_ConfigureOr(g_pIoProgGenHandle, i + 8, &in[2], &in[3]));
      LogFailure(__func__, Iopg_ConfigureOr(g_pIoProgGenHandle, i, &low, &high));
    }
    for (uint32_t reg : regs) Keep(reg);
  }
  if (g_dbgMask & kDbg) dbgOutput("-%s\r\n", __func__);
}

// Applies a duration at once instead of waiting for CounterUpdate, and keeps the word so that the
// next update does not send it again. A counter index out of range is ignored, and only a reset
// argument of exactly 1 resets and re-arms the counter.
void SetCounterDurationAndReset(int32_t counter, uint32_t duration, int32_t reset) {
  if (counter < 0 || counter >= Counters()) return;
  const uint32_t reg = CT_COUNTER_DURATION + 4u * static_cast<uint32_t>(counter);
  Set(reg, static_cast<int32_t>(duration));
  LogFailure(__func__, Iopg_ConfigureCounter_Duration(g_pIoProgGenHandle, CounterNr(counter), duration));
  Keep(reg);
  if (reset == 1) LogFailure(__func__, Iopg_ResetCounter(g_pIoProgGenHandle, CounterNr(counter), 1));
}

// Reads counter 0 straight from the generator and leaves CT_COUNTER_VALUE as it is. The result
// stays 0 if the read does not fill it in.
uint32_t GetCounterValue() {
  uint32_t value = 0, atReset = 0, status = 0;
  LogFailure(__func__, Iopg_ReadCounter(g_pIoProgGenHandle, CounterNr(0), &value, &atReset, &status));
  return value;
}
