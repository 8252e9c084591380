// The IO manager: DIO, software trigger and software signal registers onto the IO program
// generator through the user layer's signals.
#include "camcore/io_manager.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "camcore/build_variant.h"
#include "camcore/capabilities.h"
#include "camcore/dbg_output.h"
#include "camcore/io_counters_timers.h"
#include "camcore/io_prog_gen_driver.h"
#include "camcore/manager_glue.h"

namespace {
// Carries host register settings to the IO program generator and copies line states back into
// registers. IOManagerInitialize has to run first: it fetches the segment pointers, resolves the
// constant sources and builds the line and trigger tables that the rest relies on. After that,
// IOManagerUpdate compares each accessed address range with the register windows and passes it to
// the digital IO, software trigger, software signal, counter/timer or logic gate code. Signals
// reach the generator in two ways: ConfigureOutput ties a destination to a source, while DriveUser
// sets a user signal that can itself serve as a source. The registers hold the settings, so most
// functions reread them through Get instead of taking values as arguments.
constexpr char kName[] = "IOManager";
constexpr uint32_t kDbg = 0x200;
constexpr int kLines = 24;
constexpr int kTriggerSelectors = 16;
constexpr int32_t kTriggerSourceSoftware = 60;
constexpr int32_t kExposureModeTriggerWidth = 3;

// Null until IOManagerInitialize fills them in. Until then Get yields 0 and Set does nothing.
uint8_t* g_dioRw = nullptr;
uint8_t* g_dioRo = nullptr;
uint8_t* g_ssRw = nullptr;
uint8_t* g_acRw = nullptr;
uint8_t* g_zoW = nullptr;
uint8_t* g_commonRo = nullptr;

// Both tables are indexed by line and hold the line's position among the digital inputs or
// outputs, or -1 for none. A mask bit is set exactly when the matching index is not -1. They are
// meaningful only after InitializeDigitalIOHandling, because zeroed entries would read as index 0.
int LineToInputIndex[kLines];
int LineToOutputIndex[kLines];
uint32_t InputLineMask = 0;
uint32_t OutputLineMask = 0;
// Indexed by trigger selector; -1 marks a selector that has no destination and is skipped by
// SoftwareTriggerUpdate.
int TriggerDestinationTable[kTriggerSelectors];
IopgSourceRef SrcConstHigh{}, SrcConstLow{};

// Matches on the upper 16 bits, so each segment is a 64 KiB window and its base must have its low
// 16 bits clear. The caller subtracts the returned base to get the byte offset. The counter/timer
// and ADV segments have no entry, as their pointers go to CounterTimerAttach; registers there
// cannot be reached through Get or Set.
uint8_t* SegmentOf(uint32_t address, uint32_t* base) {
  struct {
    uint32_t base;
    uint8_t** memory;
  } const segments[] = {{DIO_RW_SEGMENT_OFFSET, &g_dioRw}, {DIO_RO_SEGMENT_OFFSET, &g_dioRo},
                        {SS_RW_SEGMENT_OFFSET, &g_ssRw},   {AC_RW_SEGMENT_OFFSET, &g_acRw},
                        {ZO_W_SEGMENT_OFFSET, &g_zoW},     {COMMONREADONLYSEGMENT_OFFSET, &g_commonRo}};
  for (const auto& s : segments)
    if ((address & 0xFFFF0000u) == s.base) {
      *base = s.base;
      return *s.memory;
    }
  return nullptr;
}
// An address outside the listed segments reads as 0, the same as a register that holds 0. The
// memcpy avoids any alignment or aliasing demand on the segment memory.
int32_t Get(uint32_t address) {
  uint32_t base = 0;
  const uint8_t* memory = SegmentOf(address, &base);
  int32_t value = 0;
  if (memory) memcpy(&value, memory + (address - base), 4);
  return value;
}
void Set(uint32_t address, int32_t value) {
  uint32_t base = 0;
  uint8_t* memory = SegmentOf(address, &base);
  if (memory) memcpy(memory + (address - base), &value, 4);
}

// Both ranges are half-open, so touching ends do not count. With base 0x100 and size 0x20, a
// 4-byte write at 0x11C overlaps and one at 0x120 does not. The 64-bit length keeps address +
// length from wrapping.
bool Overlaps(uint32_t address, uint64_t length, uint32_t base, uint32_t size) {
  return address < base + size && address + length > base;
}
// True only if all four bytes of the register lie in the range, so a partial write does not set
// off a command register.
bool Covers(uint32_t address, uint64_t length, uint32_t reg) { return address <= reg && address + length >= reg + 4; }

void LogFailure(const char* function, int code) {
  if (code != 0 && (g_dbgMask & kDbg)) dbgOutput("%s, %s\r\n", function, Iopg_ParseErrorCode(code));
}

void SetCapabilities(uint32_t group, std::initializer_list<uint32_t> values) {
  for (uint32_t v : values) CAPS_SetBits(&g_capabilityStore, group, &v, 1);
}
// A zero or negative count adds nothing, which lets callers pass a signal count straight in. First
// 4 with count 3 adds 4, 5 and 6.
void SetCapabilityRange(uint32_t group, uint32_t first, int count) {
  for (int i = 0; i < count; ++i) SetCapabilities(group, {first + static_cast<uint32_t>(i)});
}

// Returns -1 when the destination is not defined, otherwise the generator's own code, with 0 for
// success.
int ConfigureOutput(int dst, int instance, const IopgSourceRef& source) {
  uint32_t type = 0;
  uint8_t number = 0;
  if (ipguGetDstDef(&type, &number, dst, instance) != 0) return -1;
  if (g_dbgMask & kDbg)
    dbgOutput("%s, dst: type %d num %d, src: type %d num %d\r\n", __func__, static_cast<int>(type), number,
              static_cast<int>(source.type), source.number);
  const int result = Iopg_ConfigureOutput(g_pIoProgGenHandle, type, number, &source);
  LogFailure(__func__, result);
  return result;
}

// Drives user signal `sig` instance `index` from `source` (level).
int DriveUser(int sig, int index, const IopgSourceRef& source) {
  IopgSourceRef user{};
  if (ipguGetSrcDef(&user, sig, index, 0) != 0) return -1;
  // A signal instance that is not defined ends here with -1 and leaves the generator untouched.
  IopgSourceRef level = source;
  level.activation = 3;
  const int result = Iopg_SetUserOutput(g_pIoProgGenHandle, user.number, &level);
  LogFailure("Iopg_SetUserOutput", result);
  return result;
}

// A negative destination number means the signal does not exist; callers use this to skip optional
// destinations.
int DestinationDefined(int dst) { return ipguGetDstNr(dst) >= 0; }

// Ends low so that the next pulse has a rising edge again. With lowFirst the output is first
// forced low, which guarantees an edge even if it was left high.
void Pulse(int dst, bool lowFirst) {
  if (lowFirst) ConfigureOutput(dst, 0, SrcConstLow);
  ConfigureOutput(dst, 0, SrcConstHigh);
  ConfigureOutput(dst, 0, SrcConstLow);
}

// Limited to 8 because the user output registers are handled as eight words and eight bits; a
// negative count is treated as none.
int UserOutputCount() { return std::min(8, std::max(0, ipguGetSrcCount(srcSigUser))); }

// Takes its levels from the per-output registers and only logs the combined one.
// IOM_DigIOWriteUpdate therefore has to bring the two into agreement before calling it.
int SetUserOutputs() {
  if (g_dbgMask & kDbg) dbgOutput("%s, 0x%02x\r\n", __func__, Get(IOM_USER_OUTPUT_VALUE_ALL));
  int result = 0;
  for (int i = 0; i < UserOutputCount(); ++i) {
    const int32_t value = Get(IOM_USER_OUTPUT_VALUE + 4 * i);
    if (g_dbgMask & kDbg) dbgOutput("%s, UserOutputValue[%d] %d\r\n", __func__, i, value);
    result = DriveUser(srcSigUser, i, value ? SrcConstHigh : SrcConstLow);
  }
  return result;
}

// Routes line k according to its mode, source and inverter registers. Mode 2 means output. In
// another mode, only a line with both capability bits 0 and 1 is parked low; a pure output line,
// with caps 0x20002, has just bit 1 set and returns -1.
int SetLineSource(int k) {
  if (g_dbgMask & kDbg) dbgOutput("+%s\r\n", __func__);
  IopgSourceRef source{};
  const int32_t caps = Get(IOM_LINE_CAPS + 4 * k);
  int result = -1;
  if (Get(IOM_LINE_MODE + 4 * k) == 2) {
    const SourceMapEntry* row = nullptr;
    int instance = 0;
    const int32_t value = Get(IOM_LINE_SOURCE + 4 * k);
    // The literal 14 is the length of LineSourceMap and must change with it. An unknown source
    // leaves the line's present routing as it is.
    if (ipguGetSrcSigNr(value, LineSourceMap, 14, &row, &instance) != 0) {
      dbgOutput("Error * ");
      dbgOutput("%s Unknown LineSource[%i] = %i\r\n", __func__, k, value);
      return -1;
    }
    // The row's own polarity and the line inverter cancel each other: a row with 1, such as
    // temperature out of range, gives 1 with the inverter off and 0 with it on.
    int invert = row->activation;
    if (Get(IOM_LINE_INVERTER + 4 * k) != 0) invert = !invert;
    if (ipguGetSrcDef(&source, row->signal, instance, invert) != 0) return -1;
    result = 0;
  } else if ((caps & 0x3) == 0x3) {
    source = SrcConstLow;
  } else {
    return -1;
  }
  // A line without an output index has nothing to route, and its -1 must not reach ConfigureOutput
  // as an instance.
  if (LineToOutputIndex[k] >= 0) ConfigureOutput(dstSigDigitalOut, LineToOutputIndex[k], source);
  if (g_dbgMask & kDbg) dbgOutput("-%s\r\n", __func__);
  return result;
}

void SetLineSourceAllIOs() {
  if (g_dbgMask & kDbg) dbgOutput("+%s\r\n", __func__);
  for (int k = 0; k < kLines; ++k)
    if ((InputLineMask | OutputLineMask) & (1u << k)) SetLineSource(k);
}

// Works in two passes: the first hands out directions and capability registers, the second builds
// the index tables and masks from those registers. The DIO segment pointers must already be set,
// or the second pass would read every capability as 0.
void InitializeDigitalIOHandling() {
  const int outputs = std::max(0, ipguGetDstCount(dstSigDigitalOut));
  const int inputs = std::max(0, ipguGetSrcCount(srcSigDigIn));
  int assignedOut = 0, assignedIn = 0;
  for (int k = 0; k < kLines; ++k) {
    int32_t caps = 0;
    if ((k & 4) == 0 && assignedOut < outputs) {
      caps = 0x20002;
      Set(IOM_LINE_MODE + 4 * k, 2);
      ++assignedOut;
    } else if ((k & 4) != 0 && assignedIn < inputs) {
      caps = 0x101;
      Set(IOM_LINE_MODE + 4 * k, 1);
      ++assignedIn;
    }
    Set(IOM_LINE_CAPS + 4 * k, caps);
  }
  InputLineMask = OutputLineMask = 0;
  int nextOut = 0, nextIn = 0;
  for (int k = 0; k < kLines; ++k) {
    LineToInputIndex[k] = LineToOutputIndex[k] = -1;
    const int32_t caps = Get(IOM_LINE_CAPS + 4 * k);
    if (caps & 0x2) {
      if (nextOut < outputs) {
        LineToOutputIndex[k] = nextOut++;
        OutputLineMask |= 1u << k;
        SetCapabilities(240, {static_cast<uint32_t>(k)});
      }
      // Source 0 is the static low row of LineSourceMap, so an output line starts from an inactive
      // source.
      Set(IOM_LINE_SOURCE + 4 * k, 0);
    }
    if ((caps & 0x1) && nextIn < inputs) {
      LineToInputIndex[k] = nextIn++;
      InputLineMask |= 1u << k;
      SetCapabilities(240, {static_cast<uint32_t>(k)});
    }
    if (g_dbgMask & kDbg)
      dbgOutput("%s, Line %d: IN %03d OUT %03d\r\n", __func__, k, LineToInputIndex[k], LineToOutputIndex[k]);
  }
}

void DigIOReadUpdate() {
  uint32_t word = 0;
  LogFailure(__func__, Iopg_ReadDigitalInOuts(g_pIoProgGenHandle, &word));
  // Inputs arrive in the upper half of the word and outputs in the lower half.
  uint32_t in = word >> 16, out = word & 0xFFFF;
  if (g_dbgMask & kDbg) dbgOutput("+%s\r\ninread = 0x%x | outread = 0x%x\r\n", __func__, in, out);
  in >>= std::clamp(ipguGetSrcNr(srcSigDigIn), 0, 15);
  // Drops the bits below the first digital output so that output index 0 lands on bit 0. The clamp
  // also keeps the negative number of an undefined signal from becoming a shift count.
  out >>= std::clamp(ipguGetDstNr(dstSigDigitalOut), 0, 15);
  uint32_t all = 0;
  for (int k = 0; k < kLines; ++k) {
    uint32_t bit = 0;
    if (InputLineMask & (1u << k)) {
      bit = in & 1;
      in >>= 1;
    } else if (OutputLineMask & (1u << k)) {
      bit = out & 1;
      out >>= 1;
    }
    Set(IOM_LINE_STATUS + 4 * k, static_cast<int32_t>(bit));
    all |= bit << k;
  }
  Set(IOM_LINE_STATUS_ALL, static_cast<int32_t>(all));
  if (g_dbgMask & kDbg) dbgOutput("-%s, LineStatusAll = 0x%08x\n", __func__, all);
}

// Debounce times beyond the converter's field are clamped, and the clamp shows in the register.
void SetDebouncer() {
  // The longest time whose clock count fits the converter's 19-bit word at this build's clock.
  const int32_t kMaxDebounceUs = 0x7FFFF / kVariant.debounceClocksPerUs;
  int j = 0;
  for (int k = 0; k < kLines; ++k) {
    if (!(InputLineMask & (1u << k))) continue;
    int32_t times[2];
    const uint32_t regs[2] = {IOM_DEBOUNCE_RISING + 4u * k, IOM_DEBOUNCE_FALLING + 4u * k};
    for (int e = 0; e < 2; ++e) {
      // Clamping comes before the multiplication, so the clock count cannot exceed 0x7FFFF. At 100
      // clocks per microsecond, for example, the limit would be 5242 us.
      times[e] = std::clamp(Get(regs[e]), 0, kMaxDebounceUs);
      Set(regs[e], times[e]);
      const uint32_t clocks = static_cast<uint32_t>(times[e] * kVariant.debounceClocksPerUs);
      LogFailure(__func__, iostream_converter_write(0x200 + 8 * j + 4 * e, clocks));
    }
    if (g_dbgMask & kDbg)
      dbgOutput("%s, line[%d]: rising %dus (reg: %d), falling %dus (reg: %d)\r\n", "SetDebouncer", k,
                times[0], times[0] * kVariant.debounceClocksPerUs, times[1],
                times[1] * kVariant.debounceClocksPerUs);
    ++j;
  }
}

// A command that was pending is always sent and reported as done: a not-ready sensor is only logged,
// so a host retrying on an error never triggers twice.
int SoftwareTriggerUpdate() {
  int result = 0;
  for (int i = 0; i < kTriggerSelectors; ++i) {
    const int dst = TriggerDestinationTable[i];
    // A software trigger register holds -1 when idle and any other value counts as pending.
    // Selectors with another trigger source are passed over and their register is left alone.
    if (Get(IOM_TRIGGER_SOURCE + 4 * i) != kTriggerSourceSoftware || dst == -1 ||
        Get(IOM_TRIGGER_SOFTWARE + 4 * i) == -1)
      continue;
    if (Get(IOM_TRIGGER_MODE + 4 * i) != 0 && DestinationDefined(dst)) {
      if (i == 0 || i == 13) {
        // A sensor not ready for the trigger is reported busy; the trigger is sent all the same.
        uint32_t bits = 0;
        const int read = Iopg_GetUserOutput(g_pIoProgGenHandle, &bits);
        LogFailure(__func__, read);
        const int ready = ipguGetSrcNr(srcSigUserSensorReadyForTrigger);
        // Busy is reported only if the read succeeded and the ready signal has a bit in the word.
        // The range test also keeps the shift valid when the signal is undefined and its number
        // negative.
        if (read == 0 && ready >= 0 && ready < 32 && !(bits & (1u << ready))) {
          result = static_cast<int>(GENCP_BUSY);
          if (g_dbgMask & kDbg) dbgOutput("%s, sensor not ready for trigger %d\r\n", __func__, i);
        }
      }
      Pulse(dst, false);
      if (g_dbgMask & kDbg) dbgOutput("%s, Trigger Selector %d\r\n", __func__, i);
      // Selectors 1 and 13 both lead to acquisition start. IOM_TRIGGER_MODE without an offset
      // belongs to selector 0, the frame start trigger: when that is off, the same command has to
      // pulse frame start as well.
      if (i == 1 || i == 13) {
        if (Get(IOM_TRIGGER_MODE) == 0 && DestinationDefined(dstSigTriggerFrameStart)) Pulse(dstSigTriggerFrameStart, false);
        if (Get(IOM_ACQUISITION_MEMORY_MODE + 4 * i) != 0 && DestinationDefined(dstSigTriggerFrameBuffer0))
          Pulse(dstSigTriggerFrameBuffer0, true);
      }
    }
    // Also reached when the selector's mode is off, so such a command is dropped without a pulse.
    // Left pending, it would fire on a later write to the trigger windows.
    Set(IOM_TRIGGER_SOFTWARE + 4 * i, -1);
  }
  return result;
}

// An out-of-range selector gives GENCP_ERROR without touching a signal.
int SoftwareSignalPulse() {
  const int32_t s = Get(IOM_SOFTWARE_SIGNAL_SELECTOR);
  int result = static_cast<int>(GENCP_ERROR);
  if (s >= 0 && s < ipguGetSrcCount(srcSigSoftwareSignal)) {
    const int high = DriveUser(srcSigSoftwareSignal, s, SrcConstHigh);
    // Sent even if the high step failed, so the attempt to return the signal to low is always
    // made.
    const int low = DriveUser(srcSigSoftwareSignal, s, SrcConstLow);
    result = high == 0 && low == 0 ? 0 : static_cast<int>(GENCP_ERROR);
  }
  // Cleared on success and on error alike, so the register goes back to idle after each command.
  Set(IOM_SOFTWARE_SIGNAL_PULSE, -1);
  return result;
}

int Update(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* context) {
  return IOManagerUpdate(reason, address, length, context);
}
}  // namespace

// Translates line source register values into signals for SetLineSource and supplies first
// capability values to SetSrcSigCapabilityBits. Values 1 and 25 select the same signal. Callers
// pass the row count as a literal 14.
const SourceMapEntry LineSourceMap[14] = {
    {33, 33, srcSigSensorExposure, 0},
    {3, 3, srcSigUser, 0},
    {11, 11, srcSigTimerActive, 0},
    {13, 13, srcSigCounterActive, 0},
    {21, 21, srcSigSensorAcquisitionActive, 0},
    {26, 26, srcSigUserSensorReadyForTrigger2, 0},
    {22, 22, srcSigSensorFrameActive, 0},
    {24, 24, srcSigSensorLineValid, 0},
    {23, 23, srcSigSensorFrameValid, 0},
    {1, 1, srcSigExposureAndAcquisition, 0},
    {25, 25, srcSigExposureAndAcquisition, 0},
    {27, 27, srcSigTempOutOfRange, 1},
    {28, 28, srcSigAndOr, 0},
    {0, 0, srcSigStaticLow, 0},
};

// The counterpart for trigger sources, used by ConnectTriggerLine with a literal row count of 12.
// No row starts at 60, the value that SoftwareTriggerUpdate takes as a software source.
const SourceMapEntry TriggerSourceMap[12] = {
    {4, 4, srcSigDigIn, 0},          {26, 26, srcSigActionIn, 0},       {22, 22, srcSigTimerEnd, 0},
    {20, 20, srcSigTimerStart, 0},   {24, 24, srcSigTimerActive, 0},    {30, 30, srcSigAndOr, 0},
    {42, 42, srcSigCounterEnd, 0},   {50, 50, srcSigCounterActive, 0},  {34, 34, srcSigUser, 0},
    {58, 58, srcSigEncoder, 0},      {59, 59, srcSigNone, 0},           {61, 61, srcSigStaticLow, 0},
};

// Maps 0 to 1, 1 to 5, and leaves 2, 3 and 4 as they are; anything else gives 0.
// ConnectTriggerLine depends on these codes: 4 and 5 are inverted, 3 and 4 bypass the frame start
// stage.
int32_t TriggerActivationToIopg(int32_t activation) {
  static const int32_t kCodes[] = {1, 5, 2, 3, 4};
  return activation >= 0 && activation < 5 ? kCodes[activation] : 0;
}

// Publishes only what the signal counts support: a signal with several instances gets one
// consecutive value per instance. Signals in the default branch add nothing here; sensor
// exposure's value 33, for instance, comes from the fixed list for group 244 in
// IOManagerInitialize.
void SetSrcSigCapabilityBits(const SourceMapEntry* map, int rows, uint32_t group) {
  for (int i = 0; i < rows; ++i) {
    const int s = map[i].signal;
    uint32_t c = static_cast<uint32_t>(map[i].firstCapability);
    switch (s) {
      case srcSigStaticHigh:
      case srcSigStaticLow:
        SetCapabilities(group, {c});
        break;
      case srcSigUser:
      case srcSigSoftwareSignal:
      case srcSigCounterActive:
      case srcSigCounterEnd:
      case srcSigTimerActive:
      case srcSigAndOr:
      case srcSigRTMOut:
        SetCapabilityRange(group, c, ipguGetSrcCount(s));
        break;
      case srcSigDigIn:
        // Advances c only for usable inputs, so the values follow the input index and not the line
        // number. Two inputs with a first value of 4 yield 4 and 5, whichever lines they sit on.
        // LineToInputIndex must be filled before this runs.
        for (int k = 0; k < kLines; ++k)
          if ((Get(IOM_LINE_CAPS + 4 * k) & 0x1) && LineToInputIndex[k] >= 0) SetCapabilities(group, {c++});
        break;
      case srcSigTempOutOfRange:
      case srcSigEncoder:
        // Single signals have one value, published only if the signal exists.
        if (ipguGetSrcNr(s) >= 0) SetCapabilities(group, {c});
        break;
      default:
        break;
    }
  }
}

// The order matters: the constant sources and segments come first because CounterTimerAttach takes
// them and Set needs them, and InitializeDigitalIOHandling precedes SetSrcSigCapabilityBits, which
// reads the line tables.
int IOManagerInitialize() {
  if (g_dbgMask & kDbg) dbgOutput("+%s\r\n", __func__);
  ipguGetSrcDef(&SrcConstLow, srcSigStaticLow, 0, 0);
  ipguGetSrcDef(&SrcConstHigh, srcSigStaticHigh, 0, 0);
  g_commonRo = DM_GetSegmentOrDie(__func__, __LINE__, "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  g_zoW = DM_GetSegmentOrDie(__func__, __LINE__, "ZO_W_SEGMENT_OFFSET", ZO_W_SEGMENT_OFFSET);
  g_dioRw = DM_GetSegmentOrDie(__func__, __LINE__, "DIO_RW_SEGMENT_OFFSET", DIO_RW_SEGMENT_OFFSET);
  g_dioRo = DM_GetSegmentOrDie(__func__, __LINE__, "DIO_RO_SEGMENT_OFFSET", DIO_RO_SEGMENT_OFFSET);
  g_acRw = DM_GetSegmentOrDie(__func__, __LINE__, "AC_RW_SEGMENT_OFFSET", AC_RW_SEGMENT_OFFSET);
  g_ssRw = DM_GetSegmentOrDie(__func__, __LINE__, "SS_RW_SEGMENT_OFFSET", SS_RW_SEGMENT_OFFSET);
  CounterTimerAttach(DM_GetSegmentOrDie(__func__, __LINE__, "CNTTIM_RW_SEGMENT_OFFSET", CNTTIM_RW_SEGMENT_OFFSET),
                     DM_GetSegmentOrDie(__func__, __LINE__, "ADV_RW_SEGMENT_OFFSET", ADV_RW_SEGMENT_OFFSET), g_commonRo,
                     SrcConstHigh, SrcConstLow);

  // These values are published whatever the signal counts are. Group 244 goes with LineSourceMap
  // and group 332 with TriggerSourceMap; the calls further down add the values that depend on
  // counts.
  SetCapabilities(244, {0, 1, 21, 11, 12, 25, 26, 22, 23, 24, 28, 29, 30, 31, 33});
  SetCapabilities(332, {22, 23, 20, 21, 24, 25, 30, 31, 32, 33, 60});
  CounterTimerCapabilities();
  InitializeDigitalIOHandling();
  SetCapabilityRange(340, 0, UserOutputCount());
  CounterTimerDefaults();
  const int softwareSignals = ipguGetSrcCount(srcSigSoftwareSignal);
  if (softwareSignals > 0) {
    SetCapabilities(292, {0, 1});
    // At most two software signals are published, even if the generator has more.
    SetCapabilityRange(296, 0, std::min(2, softwareSignals));
  }
  SetSrcSigCapabilityBits(TriggerSourceMap, 12, 332);
  CounterTimerMapCapabilities();
  SetSrcSigCapabilityBits(LineSourceMap, 14, 244);
  LogicGateDefaults();

  // Everything starts at -1 so that selectors not assigned below are ignored.
  std::fill(std::begin(TriggerDestinationTable), std::end(TriggerDestinationTable), -1);
  TriggerDestinationTable[0] = dstSigTriggerFrameStart;
  TriggerDestinationTable[1] = dstSigTriggerAcquisitionStart;
  TriggerDestinationTable[2] = dstSigTriggerAcquisitionEnd;
  TriggerDestinationTable[13] = dstSigTriggerAcquisitionStart;
  if (DestinationDefined(dstSigTimeStampReset)) {
    TriggerDestinationTable[10] = dstSigTimeStampReset;
    // Activation -1 maps to code 0 and the zero delay selects direct routing.
    ConnectTriggerLine(dstSigTimeStampReset, -1, -1, 0);
  }
  // The idle value has to be in place before host writes arrive, since a trigger register left at
  // 0 would count as a pending command.
  Set(IOM_SOFTWARE_SIGNAL_PULSE, -1);
  for (int i = 0; i < kTriggerSelectors; ++i) Set(IOM_TRIGGER_SOFTWARE + 4 * i, -1);
  CounterUpdate();
  TimerUpdate();
  ANDORMatrixUpdate();
  if (g_dbgMask & kDbg) dbgOutput("-%s\r\n", __func__);
  return 0;
}

// Reacts only to register writes and volatile reads. Past the software signal check, the first
// matching window handles the access and the later ones are not tried.
int IOManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  const bool write = reason == UPDATE_REASON_REGISTER_WRITE;
  const bool read = reason == UPDATE_REASON_VOLATILE_READ;
  if (!write && !read) return 0;
  int result = 0;
  if (write && Covers(address, length, IOM_SOFTWARE_SIGNAL_PULSE)) result = SoftwareSignalPulse();
  // A write anywhere in these windows rescans all trigger selectors, so SoftwareTriggerUpdate
  // finds pending commands from the registers and not from the address. Reads need no work here.
  if (Overlaps(address, length, AC_RW_SEGMENT_OFFSET, 1740) || Overlaps(address, length, ZO_W_SEGMENT_OFFSET, 80))
    return write ? SoftwareTriggerUpdate() : result;
  if (Overlaps(address, length, CNTTIM_RW_SEGMENT_OFFSET, 336) || Overlaps(address, length, CT_COUNTER_VALUE_AT_RESET, 32)) {
    if (write) {
      if (g_dbgMask & kDbg) dbgOutput("%s CNTTIM w data: 0x%08x\r\n", __func__, address);
      CounterTimerUpdate(address, length);
      CounterResetUpdate();
      TimerResetUpdate();
    } else {
      if (g_dbgMask & kDbg) dbgOutput("%s CNTTIM r data: 0x%08x\r\n", __func__, address);
      CounterTimerRead();
    }
  } else if (Overlaps(address, length, ADV_RW_SEGMENT_OFFSET, 420)) {
    if (write) {
      if (g_dbgMask & kDbg) dbgOutput("%s ADV w data: 0x%08x\r\n", __func__, address);
      ANDORMatrixUpdate();
    }
  } else if (Overlaps(address, length, DIO_RO_SEGMENT_OFFSET, 196)) {
    // A read refreshes the line status registers from the generator; a write to this window has no
    // effect on it.
    if (read) DigIOReadUpdate();
  } else if (Overlaps(address, length, DIO_RW_SEGMENT_OFFSET, 616)) {
    if (g_dbgMask & kDbg) dbgOutput("%s DIO_RW %s data: 0x%08x\r\n", __func__, write ? "w" : "r", address);
    if (write)
      IOM_DigIOWriteUpdate(address, length);
    else
      DigIOReadUpdate();
  }
  return result;
}

// The checks are independent, so one block write can run several of them. The new values are
// expected in the registers already, as they are read back from there.
int IOM_DigIOWriteUpdate(uint32_t address, uint64_t length) {
  if (Covers(address, length, IOM_USER_OUTPUT_VALUE_ALL)) {
    if (g_dbgMask & kDbg) dbgOutput("%s, UPDATE: UserOutputValueAll\r\n", __func__);
    // The mask picks which outputs follow the combined value; the other bits are refilled from the
    // per-output registers so that both views agree. With mask 0x05, value 0x07 and all outputs
    // low before, outputs 0 and 2 go high and the stored value becomes 0x05.
    const uint32_t mask = static_cast<uint32_t>(Get(IOM_USER_OUTPUT_VALUE_ALL_MASK));
    uint32_t all = static_cast<uint32_t>(Get(IOM_USER_OUTPUT_VALUE_ALL));
    for (int i = 0; i < 8; ++i) {
      const uint32_t bit = 1u << i;
      if (mask & bit)
        Set(IOM_USER_OUTPUT_VALUE + 4 * i, (all & bit) ? 1 : 0);
      else
        all = (all & ~bit) | ((Get(IOM_USER_OUTPUT_VALUE + 4 * i) & 1) ? bit : 0);
    }
    Set(IOM_USER_OUTPUT_VALUE_ALL, static_cast<int32_t>(all));
    SetUserOutputs();
  }
  if (Overlaps(address, length, IOM_USER_OUTPUT_VALUE, 32)) {
    if (g_dbgMask & kDbg) dbgOutput("%s, UPDATE: UserOutputValues\r\n", __func__);
    // The reverse direction: the combined register is rebuilt from bit 0 of each per-output
    // register. If a write covers both, the combined value has already been applied above.
    uint32_t all = 0;
    for (int i = 0; i < 8; ++i) all |= static_cast<uint32_t>(Get(IOM_USER_OUTPUT_VALUE + 4 * i) & 1) << i;
    Set(IOM_USER_OUTPUT_VALUE_ALL, static_cast<int32_t>(all));
    SetUserOutputs();
  }
  // The window spans two arrays of 24 words. A hit anywhere in it reprograms the debounce times of
  // all inputs.
  if (Overlaps(address, length, IOM_DEBOUNCE_RISING, 192)) {
    if (g_dbgMask & kDbg) dbgOutput("%s, UPDATE: zoLineDebounceTime\r\n", __func__);
    SetDebouncer();
  }
  const bool lines = Overlaps(address, length, IOM_LINE_MODE, 96) || Overlaps(address, length, IOM_LINE_SOURCE, 96) ||
                     Overlaps(address, length, IOM_LINE_INVERTER, 96);
  if (lines) {
    // While settings are loading, every mapped line is reprogrammed, because one write may span
    // many of them; otherwise a single line is updated.
    if (Get(IOM_SETTINGS_LOADING) == 1) {
      if (g_dbgMask & kDbg) dbgOutput("%s, UPDATE: SetLineSource\r\n", __func__);
      SetLineSourceAllIOs();
    } else {
      // The three arrays sit at multiples of 96 bytes: the first written word names the line.
      const int line = static_cast<int>(((std::max(address, DIO_RW_SEGMENT_OFFSET) - DIO_RW_SEGMENT_OFFSET) % 96) / 4);
      if (g_dbgMask & kDbg) dbgOutput("%s, UPDATE: SetLineSource\r\n", __func__);
      SetLineSource(std::min(line, kLines - 1));
    }
  }
  if (Overlaps(address, length, IOM_LINE_FORMAT, 96) && (g_dbgMask & kDbg))
    dbgOutput("%s, UPDATE: SetLineFormat\r\n", __func__);
  return 0;
}

// Builds the path from source to destination, with an optional user signal stage and an optional
// delay in between. It returns -1 only for an undefined destination; generator errors are logged
// and not returned.
int ConnectTriggerLine(uint32_t dst, int32_t source, int32_t activation, uint32_t delayUs) {
  if (g_dbgMask & kDbg)
    dbgOutput("+%s dstSig: %i srcSigGenICam: %i trigtype: %i delay: %i\r\n", __func__, static_cast<int>(dst), source,
              activation, static_cast<int>(delayUs));
  uint32_t type = 0;
  uint8_t number = 0;
  if (ipguGetDstDef(&type, &number, static_cast<int>(dst), 0) != 0) {
    dbgOutput("-%s, * dst signal not found\r\n", __func__);
    return -1;
  }
  IopgSourceRef src{};
  int32_t code = 0;
  const SourceMapEntry* row = nullptr;
  int instance = 0;
  if (ipguGetSrcSigNr(source, TriggerSourceMap, 12, &row, &instance) != 0 ||
      ipguGetSrcDef(&src, row->signal, instance, 0) != 0) {
    // An unknown or undefined source ties the destination to static low with code 0, so the
    // previous source does not stay connected.
    ipguGetSrcDef(&src, srcSigStaticLow, 0, 0);
  } else {
    code = TriggerActivationToIopg(activation);
  }
  // Time stamp reset, and frame start unless its code is 3 or 4, pass through a user signal when
  // one is available. Codes 3 and 4 are the ones ConnectFrameStartTriggerLine produces for trigger
  // width, so that mode is wired directly.
  int stage = -1;
  if (dst == dstSigTimeStampReset)
    stage = srcSigTimeStampReset;
  else if (dst == dstSigTriggerFrameStart && code != 3 && code != 4 && ipguGetSrcCount(srcSigUserTriggerFrameStart) > 0)
    stage = srcSigUserTriggerFrameStart;
  IopgSourceRef user{};
  if (stage >= 0 && ipguGetSrcDef(&user, stage, 0, 0) == 0) {
    // The activation is applied where the source enters the user signal. From here on the user
    // signal replaces the source, so the destination or delay sees the already shaped trigger.
    src.activation = static_cast<uint32_t>(code);
    LogFailure(__func__, Iopg_SetUserOutput(g_pIoProgGenHandle, user.number, &src));
    src = user;
  } else {
    // Direct routing has to carry polarity itself: host activation 1 becomes code 5 and sets
    // invert, while 0 becomes code 1 and does not.
    src.invert = code == 4 || code == 5 ? 1 : 0;
    src.activation = static_cast<uint32_t>(code);
  }
  if (delayUs == 0) {
    ConfigureOutput(static_cast<int>(dst), 0, src);
    return 0;
  }
  IopgSourceRef delay{};
  if (ipguGetSrcDef(&delay, srcSigDelayTrigger, 0, 0) == 0) {
    // The destination listens to the delay unit, and the unit takes the original source as its
    // input.
    ConfigureOutput(static_cast<int>(dst), 0, delay);
    LogFailure(__func__, Iopg_ConfigureDelay(g_pIoProgGenHandle, delay.number, &src, &SrcConstHigh, delayUs));
    if (g_dbgMask & kDbg)
      dbgOutput("Trigger DelayNr: %i Delay_us: %i Delay_clks: %ld\r\n", delay.number, static_cast<int>(delayUs),
                static_cast<long>(delayUs));
  }
  return 0;
}

int ConnectFrameStartTriggerLine(int32_t source, int32_t activation, int32_t delayUs, int32_t exposureMode) {
  // In trigger width mode, activation 1 becomes 4 and every other value becomes 3;
  // TriggerActivationToIopg passes both through unchanged.
  if (exposureMode == kExposureModeTriggerWidth) activation = activation == 1 ? 4 : 3;
  // Negative delays are raised to 0 before the unsigned conversion, which would turn -5 into
  // 4294967291.
  return ConnectTriggerLine(dstSigTriggerFrameStart, source, activation, static_cast<uint32_t>(std::max(0, delayUs)));
}

// Forces low first, so a rising edge occurs even if the output was high. An undefined destination
// is skipped and still returns 0.
int FrameBufferTrigger(int dst) {
  if (DestinationDefined(dst)) {
    ConfigureOutput(dst, 0, SrcConstLow);
    ConfigureOutput(dst, 0, SrcConstHigh);
    ConfigureOutput(dst, 0, SrcConstLow);
  }
  return 0;
}

// The timer block starts at 2 with 4 per timer, so the counter block starts behind it at 4 *
// timers + 2. Two timers and three counters give {2, 2, 4} for kind 3 and {10, 3, 4} for kind 2.
// An unknown kind returns -1 and leaves the layout untouched.
int GetChunkDataLayout(int32_t kind, ChunkDataLayout* layout) {
  const uint32_t timers = static_cast<uint32_t>(std::max(0, ipguGetSrcCount(srcSigTimerStart)));
  const uint32_t counters = static_cast<uint32_t>(std::max(0, ipguGetSrcCount(srcSigCounterStart)));
  switch (kind) {
    case 0: *layout = {0, 1, 1}; return 0;
    case 1: *layout = {1, 1, 1}; return 0;
    case 2: *layout = {4 * timers + 2, counters, 4}; return 0;
    case 3: *layout = {2, timers, 4}; return 0;
    default: return -1;
  }
}

uint32_t GetLineMask() {
  const uint32_t mask = InputLineMask | OutputLineMask;
  if (g_dbgMask & kDbg) dbgOutput("%s, 0x%08x\r\n", __func__, mask);
  return mask;
}

// Here n is an output index, not a line number. The level replaces the routing made by
// SetLineSource until that line is set again.
void IOM_GenerateHighForDebugging(uint32_t n) {
  if (static_cast<int>(n) < ipguGetDstCount(dstSigDigitalOut)) ConfigureOutput(dstSigDigitalOut, static_cast<int>(n), SrcConstHigh);
}
void IOM_GenerateLowForDebugging(uint32_t n) {
  if (static_cast<int>(n) < ipguGetDstCount(dstSigDigitalOut)) ConfigureOutput(dstSigDigitalOut, static_cast<int>(n), SrcConstLow);
}
// The destination is active low in meaning: high signals a break and low, in
// IOM_GenerateSequencerReady, signals ready.
void IOM_GenerateSequencerBreak() {
  if (DestinationDefined(dstSigSequencerReady)) ConfigureOutput(dstSigSequencerReady, 0, SrcConstHigh);
}
void IOM_GenerateSequencerReady() {
  if (DestinationDefined(dstSigSequencerReady)) ConfigureOutput(dstSigSequencerReady, 0, SrcConstLow);
}
int IOM_SetUserOutputsFromGenICamRegs() { return SetUserOutputs(); }

// Touches only outputs that are in the mask and differ between the two words. Previous 0x3, new
// 0x6 and mask 0x7 drive output 0 low and output 2 high, and leave output 1 alone.
void IOM_SetUserOutputsFromSequencer(uint32_t previousBits, uint32_t newBits, uint32_t mask) {
  for (int i = 0; i < UserOutputCount(); ++i) {
    const uint32_t bit = 1u << i;
    if (!(mask & bit) || ((previousBits ^ newBits) & bit) == 0) continue;
    const bool high = (newBits & bit) != 0;
    Set(IOM_USER_OUTPUT_VALUE + 4 * i, high ? 1 : 0);
    DriveUser(srcSigUser, i, high ? SrcConstHigh : SrcConstLow);
  }
}

// Both registrations are attempted even if the first fails, and 0 is returned only if both
// succeed.
int RegisterIOManager(const void*) {
  const int initialize = DM_RegisterInitializeFunction(kName, IOManagerInitialize);
  const int update = DM_RegisterUpdateFunction(kName, Update);
  return initialize == 0 && update == 0 ? 0 : -1;
}

// Both removals are attempted, so a failure in the first does not keep the update function
// registered.
int UnregisterIOManager() {
  const int initialize = DM_UnregisterInitializeFunction(kName);
  const int update = DM_UnregisterUpdateFunction(kName);
  return initialize == 0 && update == 0 ? 0 : -1;
}
