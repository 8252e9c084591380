// The sequencer control manager: stored parameter sets in SEQC_RW, applied frame by frame along
// their paths through the sensor facade and the scaling layer.
#include "camcore/sequencer_ctrl_manager.h"

#include <cstring>
#include <initializer_list>

#include "camcore/analog_ctrl_manager.h"
#include "camcore/capabilities.h"
#include "camcore/chunk_framework.h"
#include "camcore/dbg_output.h"
#include "camcore/i2c.h"
#include "camcore/io_counters_timers.h"
#include "camcore/io_manager.h"
#include "camcore/io_prog_gen.h"
#include "camcore/io_prog_gen_driver.h"
#include "camcore/osutils.h"
#include "camcore/register_fields.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_manager.h"
#include "camcore/sensor_manager_scaling.h"
#include "camcore/streaming_manager.h"
#include "camcore/system_parameters.h"
#include "sequencer_user_data.h"

// Guards the step state and the stored sets while a step runs. The I/O section covers the
// user-output events and subscriptions; SEQM_UpdateSet takes it while already holding this one, so
// code holding the I/O section must not go on to enter this mutex.
osCriticalSection* g_SequencerRunningMutex = nullptr;
osCriticalSection* s_pIoEventCriticalSection = nullptr;
osCriticalSection* s_pActionCmdEventCriticalSection = nullptr;

namespace {

constexpr char kName[] = "SequencerCtrlManager";
// Length of the register window whose writes PreWrite and the update function treat as sequencer
// writes.
constexpr uint32_t kSegmentSize = SEQ_SEGMENT_END - SEQC_RW_SEGMENT_OFFSET;
constexpr uint32_t kExposureTime = AC_RW_SEGMENT_OFFSET + sensorregs::kAcExposureTime;
constexpr uint32_t kGain = AC_RW_SEGMENT_OFFSET + sensorregs::kAcGain;  // 17 words by GainSelector
constexpr uint32_t kIfc = IFC_RW_SEGMENT_OFFSET;
constexpr uint32_t kExposureTimeMin = 0x100003C, kExposureTimeMax = 0x1000040;
constexpr uint32_t kGainMin = 0x1000054, kGainMax = 0x1000058;
constexpr uint32_t kHeightMaxVariable = 0x1000020;
constexpr uint32_t kLoadFlag = 0x10000C0;        // sequencer-set load in progress
// ChunkSelector's capability group and its value SequencerSetActive.
constexpr uint32_t kChunkSelectorGroup = 52, SequencerSetActive = 13;
constexpr uint32_t kScalingLockWord = 0x10000B4;  // offsets and SequencerSetLoad locked
constexpr uint32_t kServiceWord = 0x10802F0;
constexpr uint32_t kRegistersValid = DEVICE_REGISTERS_VALID_REGISTER;
// Idle value of the load and save command words. A word that reads 0 is a request, and writing
// this value back acknowledges it.
constexpr uint32_t kCommandDone = 0xFFFFFFFFu;
constexpr uint8_t kNoPath = 255;
constexpr int kActivations = 5;
constexpr int kFeatureGroup = 276;

const SequencerFeature kGeometry[] = {SEQ_FEATURE_WIDTH,         SEQ_FEATURE_HEIGHT,        SEQ_FEATURE_OFFSET_X,
                                      SEQ_FEATURE_OFFSET_Y,      SEQ_FEATURE_BINNING_H,     SEQ_FEATURE_BINNING_V,
                                      SEQ_FEATURE_DECIMATION_H, SEQ_FEATURE_DECIMATION_V};

// ---- state ----
uint8_t g_active = SEQ_NONE, g_previous = SEQ_NONE, g_next = 0;
// The set whose exit is currently scheduled and the path it will leave by; kNoPath when no
// frame-driven path exists.
uint8_t g_pendingSet = SEQ_NONE, g_pendingPath = kNoPath;
// All three count calls of SEQM_UpdateSet. g_applyAt is the step at which the active set's
// parameters are written, g_transitionAt the step at which the following set is chosen.
int32_t g_step = 0, g_applyAt = 0, g_transitionAt = 0;
bool g_frameTransition = false;  // a frame-driven switch is scheduled at g_transitionAt
bool g_stopped = true, g_setsChanged = false, g_geometrySequenced = false;
// For each set its two paths in the order in which they are tried, maintained by SEQM_SortPaths.
uint8_t g_pathOrder[SEQ_SET_COUNT][2];
bool g_ioDirty = false;
// Indexed by activation: 0 rising, 1 falling, 2 any edge, 3 level high, 4 level low. Within a
// word, bit n stands for trigger source n.
uint32_t g_subscribed[kActivations], g_subscribedAll;
// The pending words use the same source bits as the subscriptions. g_pendingUnion is the OR of the
// five and lets a step without events return early.
uint32_t g_pendingRising, g_pendingFalling, g_pendingAny, g_levelHigh, g_levelLow, g_pendingUnion;
uint32_t g_lastUserOutput = 0;
uint32_t g_actionPending = 0, g_actionPendingCount = 0, g_actionCounters[4];
uint32_t g_biggestWidth = 0, g_biggestHeight = 0;
// Scaling factors saved at the start set, because the PIV branch of ApplyActiveSet sends them with
// each image size instead of computing the scaling again.
uint32_t g_pivFactors[6] = {1, 1, 1, 1, 1, 1};
uint32_t g_secondGains[SEQ_GAIN_COUNT];
bool g_frameCallbackOn = false;
uint32_t g_lastServiceWord = 0;

// Holds a critical section for the length of a scope, early returns included. A null section is
// skipped, which initialization needs: it calls RecomputeSubscriptions before the sections are
// created.
class Locked {
 public:
  explicit Locked(osCriticalSection* section) : section_(section) {
    if (section_) osCriticalSectionEnter(section_);
  }
  ~Locked() {
    if (section_) osCriticalSectionLeave(section_);
  }
  // A copy would leave the same section a second time.
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  osCriticalSection* section_;
};

// ---- the sets in the segment ----
uint32_t PathWord(uint32_t base, uint32_t set, uint32_t path) { return ReadField32(base + 4 * (2 * set + path)); }
uint32_t SetWord(uint32_t base, uint32_t set) { return ReadField32(base + 4 * set); }
void PutSetWord(uint32_t base, uint32_t set, uint32_t value) { WriteField32(base + 4 * set, value); }
// Path arrays hold two words per set: set 2, path 1 is word 2 * 2 + 1 = 5, which is 20 bytes past
// the base.
uint32_t Source(uint32_t set, uint32_t path) { return PathWord(SEQ_TRIGGER_SOURCE, set, path); }
uint32_t Activation(uint32_t set, uint32_t path) { return PathWord(SequencerTriggerActivation, set, path); }
uint32_t Exposure(uint32_t set) { return SetWord(SEQ_EXPOSURE_TIME, set); }
uint32_t Duration(uint32_t set) { return SetWord(SEQ_COUNTER_DURATION, set); }
// Points at the gains stored in the segment itself, SEQ_GAIN_COUNT words per set, so writing
// through the pointer changes the set.
uint32_t* Gains(uint32_t set) {
  return reinterpret_cast<uint32_t*>(DM_GetSegmentAddress(SEQ_GAIN + 4 * SEQ_GAIN_COUNT * set));
}
bool Valid(uint32_t set) { return set < SEQ_SET_COUNT; }
bool Enabled(SequencerFeature f) { return ReadField32(SequencerFeatureEnable + 4 * f) != 0; }
bool AnyGeometryEnabled() {
  for (SequencerFeature f : kGeometry)
    if (Enabled(f)) return true;
  return false;
}
bool UserOutputsEnabled() {
  return Enabled(SEQ_FEATURE_USER_OUTPUT_VALUE_ALL) || Enabled(UserOutputValueAllMask);
}
bool ModeOn() { return ReadField32(SEQ_MODE) == 1; }
bool Piv() { return g_pSensorParameter && g_pSensorParameter->shutterMode == sensorregs::kShutterModePiv; }

// The successor of a set over a path; a stored number outside the sets keeps the set.
uint8_t Successor(uint32_t set, uint32_t path) {
  const uint32_t next = PathWord(SEQ_SET_NEXT, set, path);
  if (Valid(next)) return static_cast<uint8_t>(next);
  dbgError("SEQM: set %u path %u names set %u; staying\n", set, path, next);
  return static_cast<uint8_t>(set);
}

// The first path in path order whose source is Off, ExposureEnd or Counter1End; kNoPath when none.
uint8_t FrameDrivenPath(uint32_t set) {
  for (uint8_t path : g_pathOrder[set])
    if (Source(set, path) <= SEQ_SOURCE_COUNTER1_END) return path;
  return kNoPath;
}

struct Geometry {
  int32_t binH, binV, decH, decV, offsetX, offsetY, width, height;
};
// The initializer is positional and has to follow the member order of Geometry.
Geometry SetGeometry(uint32_t set) {
  auto w = [set](uint32_t base) { return static_cast<int32_t>(SetWord(base, set)); };
  return {w(SEQ_BINNING_H), w(SEQ_BINNING_V), w(SEQ_DECIMATION_H), w(SEQ_DECIMATION_V),
          w(SEQ_OFFSET_X),  w(SEQ_OFFSET_Y),  w(SEQ_WIDTH),        w(SEQ_HEIGHT)};
}
// A byte comparison is exact here because the struct is eight int32_t without padding. A member
// that introduces padding would need a comparison field by field.
bool SameGeometry(const Geometry& a, const Geometry& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int ApplyScaling(uint32_t set, int32_t pivArea) {
  const Geometry g = SetGeometry(set);
  return SM_SetScaling(g.binH, g.binV, g.decH, g.decV, 0, 0, 0, 0, g.offsetX, g.offsetY, g.width, g.height, pivArea);
}

void KeepPivFactors() {
  const SensorParameter* p = g_pSensorParameter;
  if (!p) return;
  const int32_t f[6] = {p->scaleH1, p->scaleV1, p->scaleH2, p->scaleV2, p->scaleH3, p->scaleV3};
  // Factors that are zero or negative are stored as 1, that is, no reduction.
  for (int i = 0; i < 6; ++i) g_pivFactors[i] = f[i] > 0 ? static_cast<uint32_t>(f[i]) : 1;
}

// Without sensor parameters this does nothing. The pointers are kept by the sensor parameters, so
// they must refer to storage that outlives the call, such as the register segment.
void SetGainPointers(uint32_t* first, uint32_t* second) {
  if (!g_pSensorParameter) return;
  g_pSensorParameter->firstGain = first;
  g_pSensorParameter->secondGain = second;
}

void ResetCounter1(uint32_t set) { SetCounterDurationAndReset(0, Duration(set), 1); }

// Opens the interval that SignalReady closes. With additional system parameter 8 set, the
// debugging output is high from the switch to another set until that set has been applied.
void SignalBreak() {
  if (GetAdditionalSystemParameter(8)) IOM_GenerateHighForDebugging(2);
  IOM_GenerateSequencerBreak();
}
void SignalReady() {
  if (GetAdditionalSystemParameter(8)) IOM_GenerateLowForDebugging(2);
  IOM_GenerateSequencerReady();
}

// The start set's parameters, all of them.
void ApplyStartSet(uint8_t n) {
  // Unlike ApplyActiveSet, this compares with no earlier set: everything that is enabled gets
  // written.
  if (Enabled(SEQ_FEATURE_COUNTER_DURATION)) ResetCounter1(n);
  if (AnyGeometryEnabled()) {
    // Decided once per start. ApplyActiveSet reads this flag rather than the enable registers, so
    // enabling geometry during a run has no effect on it until the next start.
    g_geometrySequenced = true;
    // In PIV mode sets 0 and 1 describe the two areas, whichever set is the start: set 1 goes to
    // area 2, then set 0 to area 1. The factors are saved only after both calls, since the scaling
    // layer sets them.
    if (Piv()) {
      ApplyScaling(1, 2);
      ApplyScaling(0, 1);
      KeepPivFactors();
    } else {
      ApplyScaling(n, 0);
    }
    sensorRewriteCtrlMachineTiming();
  } else {
    g_geometrySequenced = false;
  }
  if (Enabled(SEQ_FEATURE_EXPOSURE_TIME)) {
    SENSOR_SetExpose(static_cast<int32_t>(Exposure(n)));
    SM_UpdateTemporaryFrameRate();
    SENSOR_UpdateDynRegsInternal();
  }
  if (Enabled(SEQ_FEATURE_GAIN)) {
    // The sensor parameters get the gains of sets 0 and 1 as the pair, while the gains actually
    // sent are those of the start set.
    SetGainPointers(Gains(0), Gains(1));
    SENSOR_SetAllGains(reinterpret_cast<intptr_t>(Gains(n)), reinterpret_cast<intptr_t>(g_secondGains));
    ANA_UpdateAllDigitalGains(reinterpret_cast<const int32_t*>(Gains(n)));
    setControlPacketParameters_Gain(Gains(n));
  }
  if (UserOutputsEnabled()) {
    const uint32_t values = SetWord(SEQ_USER_OUTPUT_VALUES, n);
    // Passing the complement as the earlier value makes every output count as changed: for values
    // 0x5 the earlier value is 0xFFFFFFFA.
    IOM_SetUserOutputsFromSequencer(~values, values, SetWord(SEQ_USER_OUTPUT_MASK, n));
  }
  SequencerPublishActiveSet(n);
}

// The active set's parameters where they differ from the previous set's.
void ApplyActiveSet() {
  const uint8_t a = g_active, p = g_previous;
  if (!Valid(a)) return;
  // A previous number that names no set, as after a start, counts as different.
  const bool differs = !Valid(p) || !SameGeometry(SetGeometry(p), SetGeometry(a));
  // g_setsChanged forces the geometry out even when both sets now compare equal, because their
  // stored values may have been edited since they were last applied.
  if (g_geometrySequenced && (differs || g_setsChanged)) {
    if (Piv()) {
      const Geometry g = SetGeometry(a);
      setControlPacketParameters_ImageSize(static_cast<uint32_t>(g.width), static_cast<uint32_t>(g.height),
                                           static_cast<uint32_t>(g.offsetX), static_cast<uint32_t>(g.offsetY),
                                           g_pivFactors[0], g_pivFactors[1], g_pivFactors[2], g_pivFactors[3],
                                           g_pivFactors[4], g_pivFactors[5]);
    } else {
      ApplyScaling(a, 0);
    }
    sensorRewriteCtrlMachineTiming();
    // Exposure is sent again after the timing rewrite. In the other branch the value sent one step
    // earlier at the transition still stands.
    if (Enabled(SEQ_FEATURE_EXPOSURE_TIME)) SENSOR_SetExpose(static_cast<int32_t>(Exposure(a)));
  } else {
    SequencerAreaAndSetOnly();
  }
  if (Enabled(SEQ_FEATURE_GAIN)) {
    if (!Piv())
      SENSOR_SetAllGains(reinterpret_cast<intptr_t>(Gains(a)), reinterpret_cast<intptr_t>(g_secondGains));
    setControlPacketParameters_Gain(Gains(a));
  }
  if (UserOutputsEnabled()) {
    const uint32_t values = SetWord(SEQ_USER_OUTPUT_VALUES, a);
    // With no valid previous set the complement again marks every output as changed.
    const uint32_t before = Valid(p) ? SetWord(SEQ_USER_OUTPUT_VALUES, p) : ~values;
    IOM_SetUserOutputsFromSequencer(before, values, SetWord(SEQ_USER_OUTPUT_MASK, a));
  }
  SequencerPublishActiveSet(a);
  // The counter restarts in the step that applies the set, and only if the set is to be left on
  // Counter1End. Its duration is that of the set now active.
  if (Valid(g_pendingSet) && g_pendingPath != kNoPath &&
      Source(g_pendingSet, g_pendingPath) == SEQ_SOURCE_COUNTER1_END)
    ResetCounter1(a);
}

// Schedules the frame-driven transition of set, n being the current step; the path or kNoPath.
uint8_t Schedule(uint8_t set, int32_t n) {
  // Example: at step 5 a set with Counter1End and duration 3 is left at step 8; with ExposureEnd
  // it is left at step 6. A duration of 0 or less counts as 1, since the check for the current
  // step has already been made and a transition scheduled for it would be missed.
  const uint8_t path = FrameDrivenPath(set);
  g_pendingSet = set;
  g_pendingPath = path;
  if (path == kNoPath) {
    // Only a user output or an action leaves this set.
    g_frameTransition = false;
    return path;
  }
  const uint32_t source = Source(set, path);
  const int32_t wait = source == SEQ_SOURCE_COUNTER1_END ? static_cast<int32_t>(Duration(set)) : 1;
  // Added as unsigned so that the step count can wrap without signed overflow.
  g_transitionAt = static_cast<int32_t>(static_cast<uint32_t>(n) + static_cast<uint32_t>(wait > 0 ? wait : 1));
  g_frameTransition = true;
  return path;
}

void Switch() {
  // Schedule must have run for the incoming set first: g_next already names that set and becomes
  // active here, and the new g_next is read from the pending path. In the default sequence, active
  // 0 and next 1 become active 1 and next 2.
  SignalBreak();
  g_previous = g_active;
  g_active = g_next;
  // Off and a set without a frame-driven path keep the set; the next set always names a set.
  if (g_pendingPath != kNoPath && Source(g_pendingSet, g_pendingPath) != SEQ_SOURCE_OFF)
    g_next = Successor(g_pendingSet, g_pendingPath);
  else
    g_next = g_pendingSet;
}

// The user-output path of the next set whose event is pending: the pending transition, now.
bool TakeUserOutputEvent(int32_t n) {
  // Looks at the paths of g_next, not of g_active. For a set without a frame-driven path, Switch
  // has made the two equal, so such a set waits here for its own event.
  if (!Valid(g_next)) return false;
  Locked lock(s_pIoEventCriticalSection);
  // Checked under the lock, because the user-output callback changes these words.
  if ((g_pendingUnion & g_subscribedAll) == 0) return false;
  bool taken = false;
  for (uint8_t path : g_pathOrder[g_next]) {
    const uint32_t source = Source(g_next, path);
    if (source < SEQ_SOURCE_USER_OUTPUT0 || source >= SEQ_SOURCE_ACTION1) continue;
    // The range check above must come first: it keeps sources that are not user outputs from being
    // read as event bits.
    const uint32_t bit = 1u << source;
    uint32_t* edge = nullptr;
    bool match = false;
    // Edges are remembered until used, so the matching word is kept for clearing. Levels are only
    // tested and remain set as long as the output holds them.
    switch (Activation(g_next, path)) {
      case 0: edge = &g_pendingRising; break;
      case 1: edge = &g_pendingFalling; break;
      case 2: edge = &g_pendingAny; break;
      case 3: match = (g_levelHigh & bit) != 0; break;
      case 4: match = (g_levelLow & bit) != 0; break;
      default: break;
    }
    // Clearing the bit makes one edge cause one transition. Only the word for this path's
    // activation is cleared; the same change may still be pending under another activation.
    if (edge && (*edge & bit)) {
      *edge &= ~bit;
      match = true;
    }
    if (!match) continue;
    g_pendingSet = g_next;
    g_pendingPath = path;
    g_next = Successor(g_pendingSet, path);
    // Due in this very step: SEQM_UpdateSet checks the transition right after this call. It also
    // replaces a later time that Schedule had set, so an event cuts a counter wait short.
    g_transitionAt = n;
    g_frameTransition = true;
    taken = true;
    // At most one path is taken per step, the first match in path order.
    break;
  }
  // Rebuilt because an edge bit may have been used up; a stale union would defeat the early
  // return.
  g_pendingUnion = g_pendingRising | g_pendingFalling | g_pendingAny | g_levelHigh | g_levelLow;
  return taken;
}

void TakeActionCommand(int32_t n) {
  if (g_actionPending == 0 || !Valid(g_next)) return;
  Locked lock(s_pActionCmdEventCriticalSection);
  for (uint8_t path : g_pathOrder[g_next]) {
    const uint32_t source = Source(g_next, path);
    // Four action sources, matching the four entries of g_actionCounters.
    if (source < SEQ_SOURCE_ACTION1 || source > SEQ_SOURCE_ACTION1 + 3) continue;
    const uint32_t bit = 1u << source;
    if ((g_actionPending & bit) == 0) continue;
    g_pendingSet = g_next;
    g_pendingPath = path;
    g_next = Successor(g_pendingSet, path);
    g_transitionAt = n;
    g_frameTransition = true;
    if (g_actionPendingCount) --g_actionPendingCount;
    uint32_t& counter = g_actionCounters[source - SEQ_SOURCE_ACTION1];
    if (counter) --counter;
    // The bit stays set until its counter reaches 0, so two counted commands lead to two
    // transitions in separate steps.
    if (counter == 0) g_actionPending &= ~bit;
    break;
  }
}

void RecomputeSubscriptions() {
  {
    // Cleared in a scope of its own, since the loop below takes the same section again for each
    // entry. A callback that arrives in between sees a partly filled table.
    Locked lock(s_pIoEventCriticalSection);
    std::memset(g_subscribed, 0, sizeof g_subscribed);
    g_subscribedAll = 0;
  }
  for (uint32_t set = 0; set < SEQ_SET_COUNT; ++set)
    for (uint32_t path = 0; path < 2; ++path) {
      const uint32_t source = Source(set, path), activation = Activation(set, path);
      // Paths driven by frames or actions need no subscription. The activation check keeps the
      // index inside g_subscribed.
      if (source < SEQ_SOURCE_USER_OUTPUT0 || source >= SEQ_SOURCE_ACTION1 || activation >= kActivations) continue;
      Locked lock(s_pIoEventCriticalSection);
      g_subscribed[activation] |= 1u << source;
      g_subscribedAll |= 1u << source;
    }
}

// The counterpart of SEQM_LoadSet: copies the current registers into the set, whether or not a
// feature is enabled. The caller holds g_SequencerRunningMutex so that no step reads a
// half-written set.
void StoreCurrentIntoSet(uint32_t set) {
  PutSetWord(SEQ_COUNTER_DURATION, set, ReadField32(CT_COUNTER_DURATION));
  PutSetWord(SEQ_EXPOSURE_TIME, set, ReadField32(kExposureTime));
  const struct {
    uint32_t sequencer, imageFormat;
  } kFields[] = {{SEQ_BINNING_H, sensorregs::kIfcBinningHorizontal}, {SEQ_BINNING_V, sensorregs::kIfcBinningVertical},
                 {SEQ_DECIMATION_H, sensorregs::kIfcDecimationHorizontal},
                 {SEQ_DECIMATION_V, sensorregs::kIfcDecimationVertical},
                 {SEQ_WIDTH, sensorregs::kIfcWidth}, {SEQ_HEIGHT, sensorregs::kIfcHeight},
                 {SEQ_OFFSET_X, sensorregs::kIfcOffsetX}, {SEQ_OFFSET_Y, sensorregs::kIfcOffsetY}};
  for (const auto& f : kFields) PutSetWord(f.sequencer, set, ReadField32(kIfc + f.imageFormat));
  for (uint32_t i = 0; i < SEQ_GAIN_COUNT; ++i) Gains(set)[i] = ReadField32(kGain + 4 * i);
  PutSetWord(SEQ_USER_OUTPUT_VALUES, set, ReadField32(IOM_USER_OUTPUT_VALUE_ALL));
  PutSetWord(SEQ_USER_OUTPUT_MASK, set, ReadField32(IOM_USER_OUTPUT_VALUE_ALL_MASK));
}

// The resulting word of a write at address over the register at word.
bool WrittenWord(uint32_t word, uint32_t address, const void* data, uint64_t length, uint32_t* value) {
  // False, with *value untouched, when the write misses the word.
  if (!WriteOverlaps(address, length, word, 4)) return false;
  const uint32_t current = ReadField32(word);
  uint8_t bytes[4];
  std::memcpy(bytes, &current, 4);
  // Merges byte by byte, so partial and unaligned writes are judged by the word they would leave.
  // A 2-byte write at word + 2 keeps bytes 0 and 1 and takes bytes 2 and 3 from data[0] and
  // data[1].
  for (uint32_t i = 0; i < 4; ++i) {
    const uint64_t at = uint64_t{word} + i;
    if (at >= address && at < address + length) bytes[i] = static_cast<const uint8_t*>(data)[at - address];
  }
  std::memcpy(value, bytes, 4);
  return true;
}

// Set numbers written by the host must name a set.
int PreWrite(uint32_t address, const void* data, uint64_t length, bool*) {
  // Writes outside the segment and writes without data pass unexamined.
  if (!WriteOverlaps(address, length, SEQC_RW_SEGMENT_OFFSET, kSegmentSize) || data == nullptr) return 0;
  auto refuse = [](uint32_t word, uint32_t value) {
    dbgError("SEQM: 0x%08x := %u refused, sets are 0 to %d\n", word, value, SEQ_SET_COUNT - 1);
    return static_cast<int>(GENCP_INVALID_PARAMETER);
  };
  uint32_t value = 0;
  // Start and selector hold one set number each; both are used later to address the set arrays.
  for (uint32_t word : {SEQ_SET_START, SEQ_SET_SELECTOR})
    if (WrittenWord(word, address, data, length, &value) && !Valid(value)) return refuse(word, value);
  if (WriteOverlaps(address, length, SEQ_SET_NEXT, 4 * 2 * SEQ_SET_COUNT)) {
    // The walk ends at SEQ_TRIGGER_SOURCE, so it depends on that array lying after SEQ_SET_NEXT in
    // the segment. A single bad successor refuses the whole write.
    for (uint32_t word = SEQ_SET_NEXT; word < SEQ_TRIGGER_SOURCE; word += 4)
      if (WrittenWord(word, address, data, length, &value) && !Valid(value)) return refuse(word, value);
  }
  return 0;
}

void ServiceWordCheck() {
  const uint32_t word = ReadField32(kServiceWord);
  // The capability bits are touched only when the word changes, as this runs on every register
  // write outside the sequencer segment.
  if (word == g_lastServiceWord) return;
  g_lastServiceWord = word;
  const uint32_t bits[] = {4, 5, 6};  // UserOutput1 to 3
  if (SM_ServiceModeUnlocked(word))
    CAPS_SetCapsAndImplBitsFromArray(&g_capabilityStore, 288, bits, 3);
  else
    CAPS_ResetCapsAndImplBitsFromArray(&g_capabilityStore, 288, bits, 3);
}

void SetCapabilities(const SensorParameter* p) {
  uint32_t all[SEQ_FEATURE_COUNT];
  for (uint32_t i = 0; i < SEQ_FEATURE_COUNT; ++i) all[i] = i;
  // Cleared before the support check, so a sensor without sequencer support ends up with no
  // sequencer features.
  CAPS_ResetBits(&g_capabilityStore, kFeatureGroup, all, SEQ_FEATURE_COUNT);
  if (!p || !p->sequencerSupported) return;
  // Bit 0 of group 272 is what SEQM_IsSequencerImplemented reads.
  CAPS_SetBits(&g_capabilityStore, 272, all, 12);
  CAPS_SetBits(&g_capabilityStore, 280, all, 2);
  CAPS_SetBits(&g_capabilityStore, 268, all, 2);
  CAPS_SetBits(&g_capabilityStore, 284, all, kActivations);
  CAPS_SetBits(&g_capabilityStore, 288, all, 4);
  const uint32_t chunk[] = {SequencerSetActive};
  CAPS_SetBits(&g_capabilityStore, kChunkSelectorGroup, chunk, 1);
  WriteField32(kChunkEnable + 4 * SequencerSetActive, 1);
  // The second member is only the initial enable state. User outputs are offered as features but
  // start disabled.
  struct {
    SequencerFeature feature;
    bool enabled;
  } features[] = {{SEQ_FEATURE_EXPOSURE_TIME, true}, {SEQ_FEATURE_COUNTER_DURATION, true},
                  {SEQ_FEATURE_GAIN, true},          {SEQ_FEATURE_USER_OUTPUT_VALUE_ALL, false},
                  {UserOutputValueAllMask, false},   {zoUserOutput, false}};
  for (const auto& f : features) {
    const uint32_t bit = f.feature;
    CAPS_SetBits(&g_capabilityStore, kFeatureGroup, &bit, 1);
    WriteField32(SequencerFeatureEnable + 4 * f.feature, f.enabled);
  }
  // Geometry features exist only where the sensor supports scaling changes within a sequence, and
  // there they start enabled, with the group switch and its members in agreement.
  if (p->sequencedScalingSupported) {
    const uint32_t bit = zoImagePositionAndSize;
    CAPS_SetBits(&g_capabilityStore, kFeatureGroup, &bit, 1);
    WriteField32(SequencerFeatureEnable + 4 * bit, 1);
    for (SequencerFeature f : kGeometry) {
      const uint32_t b = f;
      CAPS_SetBits(&g_capabilityStore, kFeatureGroup, &b, 1);
      WriteField32(SequencerFeatureEnable + 4 * f, 1);
    }
  }
}

int Update(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* context) {
  return SequencerCtrlManagerUpdate(reason, address, length, context);
}
int PostInitialize() { return 0; }

}  // namespace

// All four registrations are attempted before the results are combined, so a failure of one does
// not keep the others from being made.
int SEQM_RegisterSequencerCtrlManager() {
  const int a = DM_RegisterInitializeFunction(kName, SequencerCtrlManagerInitialize);
  const int b = DM_RegisterPostInitializeFunction(kName, PostInitialize);
  const int c = DM_RegisterUpdateFunction(kName, Update);
  const int d = DM_RegisterPreWriteFunction(kName, PreWrite);
  return a == 0 && b == 0 && c == 0 && d == 0 ? 0 : -1;
}

int SequencerCtrlManagerInitialize() {
  const struct {
    const char* name;
    uint32_t base;
  } kSegments[] = {{"AC_RW_SEGMENT_OFFSET", AC_RW_SEGMENT_OFFSET},
                   {"IFC_RW_SEGMENT_OFFSET", IFC_RW_SEGMENT_OFFSET},
                   {"COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET},
                   {"SEQC_RW_SEGMENT_OFFSET", SEQC_RW_SEGMENT_OFFSET},
                   {"CHD_RW_SEGMENT_OFFSET", CHD_RW_SEGMENT_OFFSET},
                   {"CNTTIM_RW_SEGMENT_OFFSET", CNTTIM_RW_SEGMENT_OFFSET},
                   {"ZO_RW_SEGMENT_OFFSET", ZO_RW_SEGMENT_OFFSET},
                   {"DIO_RW_SEGMENT_OFFSET", DIO_RW_SEGMENT_OFFSET}};
  for (const auto& s : kSegments) DM_GetSegmentOrDie("SequencerCtrlManagerInitialize", __LINE__, s.name, s.base);
  SetCapabilities(g_pSensorParameter);
  // Default contents: path 0 leads from set n to n + 1 on ExposureEnd, while path 1 is Off and
  // points back to its own set. Exposure times rise with the number: 1000 for set 0, 4000 for set
  // 3. Image size, gains and outputs are copied from the current registers.
  for (uint32_t set = 0; set < SEQ_SET_COUNT; ++set) {
    WriteField32(SEQ_SET_NEXT + 4 * (2 * set), (set + 1) % SEQ_SET_COUNT);
    WriteField32(SEQ_SET_NEXT + 4 * (2 * set + 1), set);
    WriteField32(SEQ_TRIGGER_SOURCE + 4 * (2 * set), SEQ_SOURCE_EXPOSURE_END);
    WriteField32(SEQ_TRIGGER_SOURCE + 4 * (2 * set + 1), SEQ_SOURCE_OFF);
    PutSetWord(SEQ_EXPOSURE_TIME, set, 1000 * (set + 1));
    PutSetWord(SEQ_COUNTER_DURATION, set, 1);
    PutSetWord(SEQ_WIDTH, set, ReadField32(kIfc + sensorregs::kIfcWidth));
    PutSetWord(SEQ_HEIGHT, set, ReadField32(kIfc + sensorregs::kIfcHeight));
    PutSetWord(SEQ_OFFSET_X, set, ReadField32(kIfc + sensorregs::kIfcOffsetX));
    PutSetWord(SEQ_OFFSET_Y, set, ReadField32(kIfc + sensorregs::kIfcOffsetY));
    for (uint32_t base : {SEQ_BINNING_H, SEQ_BINNING_V, SEQ_DECIMATION_H, SEQ_DECIMATION_V}) PutSetWord(base, set, 1);
    for (uint32_t i = 0; i < SEQ_GAIN_COUNT; ++i) Gains(set)[i] = ReadField32(kGain + 4 * i);
    PutSetWord(SEQ_USER_OUTPUT_VALUES, set, ReadField32(IOM_USER_OUTPUT_VALUE_ALL));
    PutSetWord(SEQ_USER_OUTPUT_MASK, set, ReadField32(IOM_USER_OUTPUT_VALUE_ALL_MASK));
  }
  WriteField32(SEQ_SET_NEXT + 4 * (2 * 3), 0);  // the default sequence runs 0, 1, 2, 3, 0, ...
  std::memset(g_secondGains, 0, sizeof g_secondGains);
  // Both commands must start out idle; left at 0, the first write to the segment would be taken as
  // a load and a save request.
  WriteField32(SEQ_SET_LOAD, kCommandDone);
  WriteField32(SEQ_SET_SAVE, kCommandDone);
  WriteField32(SEQ_MODE, 0);
  WriteField32(SequencerConfigurationMode, 0);
  WriteField32(SEQ_SET_START, 0);
  // Sorting and subscriptions are derived from the trigger sources, so they can only follow the
  // defaults written above.
  SEQM_SortPaths();
  RecomputeSubscriptions();
  g_stopped = true;
  g_active = SEQ_NONE;
  g_previous = SEQ_NONE;
  g_next = 0;
  g_lastServiceWord = ReadField32(kServiceWord);
  // Created once and kept, so running the initialization again does not replace a section that may
  // be in use.
  if (!s_pIoEventCriticalSection) s_pIoEventCriticalSection = osCriticalSectionCreate();
  if (!g_SequencerRunningMutex) g_SequencerRunningMutex = osCriticalSectionCreate();
  // If the device does not open, initialization still succeeds, but user-output changes then do
  // not reach the sequencer through this callback.
  if (void* io = Iopg_Open("/dev/io_machinery_0")) Iopg_RegisterUserOutputCallback(io, SEQM_OnUserOutputChange);
  return 0;
}

int SequencerCtrlManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  if (reason != UPDATE_REASON_REGISTER_WRITE) return 0;
  // A write elsewhere cannot change the sequencer registers, so only the service word is looked
  // at.
  if (!WriteOverlaps(address, length, SEQC_RW_SEGMENT_OFFSET, kSegmentSize)) {
    ServiceWordCheck();
    return 0;
  }
  // Compares with the last known state so that the frame callback is registered or removed only
  // when the mode flips, not on every write.
  if (ModeOn() != g_frameCallbackOn) {
    g_frameCallbackOn = ModeOn();
    if (g_frameCallbackOn)
      SM_RegisterSCDMCallback(SEQM_OnFrame, nullptr);
    else
      SM_UnregisterSCDMCallback(SEQM_OnFrame);
  }
  uint32_t result = 0;
  // Save is handled before load. When both are requested in one write, the selected set first
  // takes the current registers and is then loaded back.
  if (ReadField32(SEQ_SET_SAVE) == 0) {
    const uint32_t set = ReadField32(SEQ_SET_SELECTOR);
    // The request is acknowledged even though it fails, so it is not tried again on the next
    // write.
    if (ReadField32(kRegistersValid) != 1) {
      WriteField32(SEQ_SET_SAVE, kCommandDone);
      result = GENCP_WRONG_CONFIG;
    } else if ((ReadField32(SequencerConfigurationMode) == 1 || ReadField32(kLoadFlag) != 0) && Valid(set)) {
      {
        Locked lock(g_SequencerRunningMutex);
        StoreCurrentIntoSet(set);
      }
      WriteField32(SEQ_SET_SAVE, kCommandDone);
    }
  }
  if (ReadField32(SEQ_SET_LOAD) == 0) {
    SEQM_LoadSet(ReadField32(SEQ_SET_SELECTOR));
    WriteField32(SEQ_SET_LOAD, kCommandDone);
  }
  // The range from SEQ_SET_NEXT up to the exposure times holds the path tables. Changes there
  // alter what is subscribed and in which order paths are tried.
  if (WriteOverlaps(address, length, SEQ_SET_NEXT, SEQ_EXPOSURE_TIME - SEQ_SET_NEXT) || g_ioDirty) {
    RecomputeSubscriptions();
    SEQM_SortPaths();
  }
  if (ModeOn()) SEQM_CalculateBiggestDimensions(&g_biggestWidth, &g_biggestHeight);
  // The host switches features by group. The group value overwrites each member, so enabling a
  // single geometry field on its own does not last.
  if (WriteOverlaps(address, length, SequencerFeatureEnable, 4 * SEQ_FEATURE_COUNT)) {
    const uint32_t geometry = ReadField32(SequencerFeatureEnable + 4 * zoImagePositionAndSize);
    for (SequencerFeature f : kGeometry) WriteField32(SequencerFeatureEnable + 4 * f, geometry);
    const uint32_t outputs = ReadField32(SequencerFeatureEnable + 4 * zoUserOutput);
    WriteField32(SequencerFeatureEnable + 4 * SEQ_FEATURE_USER_OUTPUT_VALUE_ALL, outputs);
    WriteField32(SequencerFeatureEnable + 4 * UserOutputValueAllMask, outputs);
  }
  // Comes after the members have been copied, because AnyGeometryEnabled reads them.
  const bool scaling = g_pSensorParameter && g_pSensorParameter->sequencedScalingSupported;
  WriteField32(kScalingLockWord, scaling && AnyGeometryEnabled() ? 1 : 0);
  return static_cast<int>(result);
}

// Rewinds the sequencer and performs step 0 at once, so the start set is applied before the first
// frame callback.
void SEQM_SetStartSet() {
  {
    Locked lock(g_SequencerRunningMutex);
    g_active = SEQ_NONE;
    // Placeholders that name no set; step 0 replaces all three before any transition is evaluated.
    g_previous = 254;
    g_pendingSet = 253;
    g_pendingPath = 252;
    const uint32_t start = ReadField32(SEQ_SET_START);
    // A start number outside the sets falls back to set 0.
    g_next = Valid(start) ? static_cast<uint8_t>(start) : 0;
    g_step = 0;
    g_stopped = false;
    g_frameTransition = false;
  }
  // Called after the block has released the mutex, because SEQM_UpdateSet enters the same one.
  SEQM_UpdateSet(0, 0);
}

// One step of the sequence. Default run: step 0 applies set 0 and schedules its exit for step 1.
// Step 1 picks set 1, sends its exposure and makes it active. Step 2 writes the remaining
// parameters of set 1 and picks set 2, and so on, each set being chosen one step before it is
// applied.
void SEQM_UpdateSet(intptr_t, intptr_t) {
  Locked lock(g_SequencerRunningMutex);
  // Tested under the mutex; while stopped, neither the step count nor any set changes.
  if (g_stopped) return;
  const int32_t n = g_step;
  if (n == 0) {
    if (!Valid(g_next)) g_next = 0;
    ApplyStartSet(g_next);
    Schedule(g_next, 0);
    g_applyAt = 0;
    Switch();
  } else {
    bool applied = false;
    // Must precede the transition below, which overwrites g_active and g_applyAt. With a
    // transition in every step, the set chosen last time would otherwise never be written.
    if (n == g_applyAt) {
      ApplyActiveSet();
      applied = true;
    }
    // Events come before the transition check because they make a transition due in this step by
    // setting g_transitionAt to n.
    TakeUserOutputEvent(n);
    TakeActionCommand(n);
    bool switched = false;
    if (g_frameTransition && n == g_transitionAt) {
      // An Off path is scheduled like any other but does not lead anywhere: the set is scheduled
      // again and stays.
      const bool follow = g_pendingPath != kNoPath && Valid(g_pendingSet) &&
                          Source(g_pendingSet, g_pendingPath) != SEQ_SOURCE_OFF;
      const uint8_t h = follow ? Successor(g_pendingSet, g_pendingPath) : g_pendingSet;
      // Skipped when the exposure is the same as that of the set still active.
      if (Enabled(SEQ_FEATURE_EXPOSURE_TIME) && Valid(g_active) && Exposure(h) != Exposure(g_active))
        SENSOR_SetExpose(static_cast<int32_t>(Exposure(h)));  // one frame ahead
      g_next = h;
      // Schedules the exit of the new set. It has to come before Switch, which reads the pending
      // path to find the set after it.
      Schedule(h, n);
      g_applyAt = static_cast<int32_t>(static_cast<uint32_t>(n) + 1);
      switched = true;
    }
    // Ready closes the set just applied before Switch raises the break for the next one. Step 1
    // signals as well, since the start set was applied in step 0 without a signal.
    if (applied || n == 1) SignalReady();
    if (switched) Switch();
  }
  g_setsChanged = false;
  // The count advances only while the mode is on. After -1 it continues at 1, because step 0 is
  // the branch that applies the start set.
  if (ModeOn()) g_step = g_step == -1 ? 1 : static_cast<int32_t>(static_cast<uint32_t>(g_step) + 1);
}

void SEQM_OnFrame(void*) {
  if (ModeOn()) SEQM_UpdateSet(0, 0);
}

void SEQM_SetStopped() { g_stopped = true; }

int SEQM_LoadSet(uint32_t set) {
  if (!Valid(set)) return -1;
  // The earlier value is put back afterwards rather than 0, so a load that is already marked as in
  // progress stays marked.
  const uint32_t loading = ReadField32(kLoadFlag);
  WriteField32(kLoadFlag, 1);
  if (AnyGeometryEnabled()) {
    const Geometry g = SetGeometry(set);
    const struct {
      uint32_t offset;
      int32_t value;
    } kFields[] = {{sensorregs::kIfcBinningHorizontal, g.binH},  {sensorregs::kIfcBinningVertical, g.binV},
                   {sensorregs::kIfcDecimationHorizontal, g.decH}, {sensorregs::kIfcDecimationVertical, g.decV},
                   {sensorregs::kIfcWidth, g.width},              {sensorregs::kIfcHeight, g.height},
                   {sensorregs::kIfcOffsetX, g.offsetX},          {sensorregs::kIfcOffsetY, g.offsetY}};
    // The registers are filled before the scaling update and the payload size, which come from the
    // image format now in place.
    for (const auto& f : kFields) WriteField32(kIfc + f.offset, static_cast<uint32_t>(f.value));
    SM_UpdateScaling(&g_sensorManager);
    StreamingSetPayloadSize();
  }
  WriteField32(kLoadFlag, loading);
  if (Enabled(SEQ_FEATURE_COUNTER_DURATION)) ResetCounter1(set);
  SM_UpdateTemporaryFrameRate();
  if (Enabled(SEQ_FEATURE_EXPOSURE_TIME)) SENSOR_SetExpose(static_cast<int32_t>(Exposure(set)));
  if (Enabled(SEQ_FEATURE_GAIN)) {
    uint32_t* gain = reinterpret_cast<uint32_t*>(DM_GetSegmentAddress(kGain + 4 * set));
    SetGainPointers(gain, gain);
    SENSOR_SetAllGains(reinterpret_cast<intptr_t>(Gains(set)), reinterpret_cast<intptr_t>(g_secondGains));
    ANA_UpdateAllDigitalGains(reinterpret_cast<const int32_t*>(Gains(set)));
  }
  if (UserOutputsEnabled()) {
    // Only the low eight outputs take part.
    const uint32_t mask = SetWord(SEQ_USER_OUTPUT_MASK, set) & 0xFF, values = SetWord(SEQ_USER_OUTPUT_VALUES, set);
    for (uint32_t i = 0; i < 8; ++i)
      if (mask & (1u << i)) WriteField32(IOM_USER_OUTPUT_VALUE + 4 * i, (values >> i) & 1);
    const uint32_t old = ReadField32(IOM_USER_OUTPUT_VALUE_ALL);
    // Outputs outside the mask keep their value: with mask 0x3, values 0x5 and old 0x8 the result
    // is 0x1 | 0x8 = 0x9.
    WriteField32(IOM_USER_OUTPUT_VALUE_ALL, (mask & values) | (~mask & old));
    WriteField32(IOM_USER_OUTPUT_VALUE_ALL_MASK, mask);
    // Called last, once the single values, the combined value and the mask agree.
    IOM_SetUserOutputsFromGenICamRegs();
  }
  return 0;
}

int SEQM_LoadLastSet() {
  // The number comes from the control packet parameters. One outside the sets is returned as it is
  // and nothing is loaded, so a result other than 0 can be that number.
  const int32_t set = getSequencerSetActiveFromControlPacketParameters();
  if (set >= 0 && set < SEQ_SET_COUNT) return SEQM_LoadSet(static_cast<uint32_t>(set));
  return set;
}

// Only leaves a mark. The next sequencer write recomputes the subscriptions, and
// SEQM_CleanUpIOEvents also drops the pending events and clears the mark.
void SEQM_SetIOEventsDirty() { g_ioDirty = true; }

void SEQM_CleanUpIOEvents() {
  if (!g_ioDirty) return;
  {
    Locked lock(s_pIoEventCriticalSection);
    // Events collected under the old subscriptions must not trigger a path of the new
    // configuration. g_lastUserOutput is kept, so the next callback still compares with the value
    // reported last.
    g_pendingRising = g_pendingFalling = g_pendingAny = g_levelHigh = g_levelLow = g_pendingUnion = 0;
  }
  RecomputeSubscriptions();
  g_ioDirty = false;
}

// The path with the higher source number comes first, and path 0 wins a tie. User outputs and
// actions are numbered above the frame-driven sources, so their paths are examined first. Must run
// again whenever a trigger source changes.
void SEQM_SortPaths() {
  for (uint32_t set = 0; set < SEQ_SET_COUNT; ++set) {
    const bool second = Source(set, 1) > Source(set, 0);
    g_pathOrder[set][0] = second ? 1 : 0;
    g_pathOrder[set][1] = second ? 0 : 1;
  }
}

void SEQM_UpdateMixedFullAndBinningParameter() {
  if (!g_pSensorParameter) return;
  bool reduced = false, full = false;
  // Examines every set, including those the sequence never reaches. With set 0 unbinned and set 1
  // at horizontal binning 2 both flags become true and the parameter is 1; if all sets are
  // reduced, or none, it is 0.
  for (uint32_t set = 0; set < SEQ_SET_COUNT; ++set) {
    const Geometry g = SetGeometry(set);
    const bool anyAbove = g.binH > 1 || g.binV > 1 || g.decH > 1 || g.decV > 1;
    reduced |= anyAbove;
    full |= !anyAbove;
  }
  g_pSensorParameter->mixedFullAndBinningSets = reduced && full ? 1 : 0;
}

void SEQM_UpdatePivShutterGainParameter(uint32_t piv, uint32_t index) {
  // Only the low byte of `piv` is evaluated. In PIV mode the two pointers go to the stored gains
  // of sets 0 and 1; otherwise both point at the same live gain register, with the index wrapped
  // to stay inside the array.
  if ((piv & 0xFF) == 1) {
    SetGainPointers(Gains(0), Gains(1));
    return;
  }
  uint32_t* gain = reinterpret_cast<uint32_t*>(DM_GetSegmentAddress(kGain + 4 * (index % SEQ_GAIN_COUNT)));
  SetGainPointers(gain, gain);
}

void SEQM_CalculateBiggestDimensions(uint32_t* width, uint32_t* height) {
  if (!(ModeOn() && Enabled(zoImagePositionAndSize))) {
    *width = ReadField32(kIfc + sensorregs::kIfcWidth);
    *height = ReadField32(kIfc + sensorregs::kIfcHeight);  // in block scan: lines per block x blocks
    return;
  }
  // Breadth-first walk from the start set over all paths that are not Off, so sets the sequence
  // cannot reach do not enlarge the result. `seen` admits each set once, which also ends the walk
  // on cyclic sequences.
  uint8_t queue[64];
  bool seen[SEQ_SET_COUNT] = {};
  int head = 0, tail = 0;
  const uint32_t start = ReadField32(SEQ_SET_START);
  queue[tail++] = Valid(start) ? static_cast<uint8_t>(start) : 0;
  seen[queue[0]] = true;
  uint64_t best = 0;
  *width = SetWord(SEQ_WIDTH, queue[0]);
  *height = SetWord(SEQ_HEIGHT, queue[0]);
  while (head < tail) {
    const uint8_t set = queue[head++];
    // Computed in 64 bits, since the product of two 32-bit sizes can overflow a word.
    const uint64_t area = uint64_t{SetWord(SEQ_WIDTH, set)} * SetWord(SEQ_HEIGHT, set);
    // Width and height are taken together from the set with the largest area, not as separate
    // maxima: 1000 x 800 beats 2000 x 300 and the result is 1000 x 800. On equal areas the set
    // found first stays.
    if (area > best) {
      best = area;
      *width = SetWord(SEQ_WIDTH, set);
      *height = SetWord(SEQ_HEIGHT, set);
    }
    for (uint32_t path = 0; path < 2 && tail < 64; ++path) {
      if (Source(set, path) == SEQ_SOURCE_OFF) continue;
      const uint32_t next = PathWord(SEQ_SET_NEXT, set, path);
      if (!Valid(next) || seen[next]) continue;
      seen[next] = true;
      queue[tail++] = static_cast<uint8_t>(next);
    }
  }
}

int SEQM_IsSequencerImplemented() { return CAPS_ReadBit(&g_capabilityStore, 272, 0) == 1 ? 1 : 0; }

uint32_t SEQM_ValidateValueForSequencerSet(uint32_t set, int32_t feature, int32_t flag, int64_t value) {
  if (!Valid(set)) return GENCP_INVALID_PARAMETER;
  const SensorParameter* p = g_pSensorParameter;
  // A missing or zero increment becomes 1, which keeps the remainder checks below from dividing by
  // zero.
  const int64_t widthStep = p && p->widthIncrement > 0 ? p->widthIncrement : 1;
  const int64_t heightStep = p && p->heightIncrement > 0 ? p->heightIncrement : 1;
  const int64_t widthMax = p ? p->sensorWidth : 0;
  const uint32_t heightVariable = ReadField32(kHeightMaxVariable);
  // The variable height limit takes precedence; the sensor height is used only while that register
  // reads 0.
  const int64_t heightMax = heightVariable ? heightVariable : (p ? p->sensorHeight : 0);
  const int64_t minWidth = p ? p->minWidth : 0, minHeight = p ? p->minHeight : 0;
  // The registers hold signed numbers: 0xFFFFFFFF must become -1, not 4294967295, for a negative
  // limit to compare correctly with the 64-bit value.
  auto signedField = [](uint32_t address) { return static_cast<int64_t>(static_cast<int32_t>(ReadField32(address))); };
  // Starts as refused, so a feature number without a case is rejected.
  bool bad = true;
  switch (feature) {
    case SEQ_FEATURE_EXPOSURE_TIME:
      bad = value < signedField(kExposureTimeMin) || value > signedField(kExposureTimeMax);
      break;
    case SEQ_FEATURE_COUNTER_DURATION:
      bad = flag != 0;
      break;
    case SEQ_FEATURE_WIDTH:
      bad = value > widthMax || value % widthStep != 0;
      break;
    case SEQ_FEATURE_HEIGHT:
      bad = value > heightMax || value % heightStep != 0;
      break;
    case SEQ_FEATURE_BINNING_H:
    case SEQ_FEATURE_BINNING_V:
    case SEQ_FEATURE_DECIMATION_H:
    case SEQ_FEATURE_DECIMATION_V:
      // Accepts powers of two from 1 to 128. 8 & 7 is 0 and passes; 6 & 5 is 4 and is refused.
      bad = !(value >= 1 && value <= 128 && (value & (value - 1)) == 0);
      break;
    case SEQ_FEATURE_GAIN:
      bad = value < signedField(kGainMin) || value > signedField(kGainMax);
      break;
    case SEQ_FEATURE_OFFSET_X:
      bad = value < 0 || value >= widthMax - minWidth || value % widthStep != 0;
      break;
    case SEQ_FEATURE_OFFSET_Y:
      bad = value < 0 || value >= heightMax - minHeight || value % heightStep != 0;
      break;
    default:
      break;
  }
  return bad ? GENCP_INVALID_PARAMETER : GENCP_SUCCESS;
}

void SEQM_UpdateValueInSequencerSet(uint32_t set, int32_t feature, uint32_t index, uint32_t value) {
  if (!Valid(set)) return;
  // Held so that a running step sees either the old or the new value together with the matching
  // g_setsChanged.
  Locked lock(g_SequencerRunningMutex);
  // Indexed by feature number, so the order has to follow SequencerFeature. The 0 entry is a
  // filler for gain, which has its own layout and returns before the lookup.
  static const uint32_t kArrays[] = {SEQ_EXPOSURE_TIME, SEQ_COUNTER_DURATION, SEQ_WIDTH,        SEQ_HEIGHT,
                                     SEQ_BINNING_H,     SEQ_BINNING_V,        SEQ_DECIMATION_H, SEQ_DECIMATION_V,
                                     0,                 SEQ_OFFSET_X,         SEQ_OFFSET_Y};
  if (feature == SEQ_FEATURE_GAIN) {
    if (index < SEQ_GAIN_COUNT) Gains(set)[index] = value;
    return;
  }
  // Also excludes the user-output features and the group switches, which have no entry in the
  // array.
  if (feature < 0 || feature > SEQ_FEATURE_OFFSET_Y) return;
  PutSetWord(kArrays[feature], set, value);
  if (feature >= SEQ_FEATURE_WIDTH) g_setsChanged = true;
}

// Turns a new output state into pending events for the subscribed sources. When output 1 goes from
// 0 to 1, the bit of its source is entered under rising, any edge and level high, each only if a
// path subscribed to that activation.
void SEQM_OnUserOutputChange(uint32_t value) {
  Locked lock(s_pIoEventCriticalSection);
  if (value == g_lastUserOutput) return;
  if (g_subscribedAll != 0) {
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t bit = 1u << (i + SEQ_SOURCE_USER_OUTPUT0);
      const bool was = (g_lastUserOutput >> i) & 1, now = (value >> i) & 1;
      if (!was && now) {
        g_pendingRising |= bit & g_subscribed[0];
        g_pendingAny |= bit & g_subscribed[2];
        g_levelHigh |= bit & g_subscribed[3];
        // A level is pending only while it lasts, so the opposite level is withdrawn at once.
        // Recorded edges stay until a step uses them.
        g_levelLow &= ~bit;
      } else if (was && !now) {
        g_pendingFalling |= bit & g_subscribed[1];
        g_pendingAny |= bit & g_subscribed[2];
        g_levelLow |= bit & g_subscribed[4];
        g_levelHigh &= ~bit;
      }
    }
    g_pendingUnion = g_pendingRising | g_pendingFalling | g_pendingAny | g_levelHigh | g_levelLow;
  }
  // Updated even without subscriptions, so that a change made before subscribing is not mistaken
  // for a new edge later.
  g_lastUserOutput = value;
}

// Read under the mutex so that the four values belong to the same step.
SequencerPosition SEQM_GetPosition() {
  Locked lock(g_SequencerRunningMutex);
  return {g_active, g_previous, g_next, g_step};
}
