// The IO program generator user layer: signal tables and their lookups.
#include "camcore/io_prog_gen_user.h"

#include <algorithm>
#include <atomic>

#include "camcore/clock_phase.h"
#include "camcore/dbg_output.h"
#include "camcore/event_ctrl_manager.h"
#include "camcore/interrupt_thread.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_manager.h"
#include "camcore/timestamp_manager.h"

// Maps named camera signals to generator sources and destinations and handles the generator's
// interrupt. ipguInitIoPrgGen opens and resets the device, then GenSignalArrays fills s_src and
// s_dst from the hardware counts and the FPGA description bytes. Lookups such as ipguGetSrcDef
// read these tables and produce references for the Iopg calls, so initialisation has to come
// first. ipguConfigInterrupt keeps the enabled lines in curMask and the events to report in
// s_EventMask. ipguIRHandler reads the pending lines, filters repeats by timestamp and passes them
// to ECM_SingleEventIrNotify or to the registered callbacks.
void* g_pIoProgGenHandle = nullptr;
// Pending bits of the latest interrupt after repeats were removed; g_IRQCnt counts the handler's
// runs.
uint32_t g_IRQMask = 0;
uint32_t g_IRQCnt = 0;

namespace {
constexpr uint32_t kDbg = 0x200;

// The signal tables point at these objects, so they need static storage. GenSignalArrays refills
// them in place.
IopgSrcTypeInfo s_static1, s_static0, s_user, s_in4, s_in2, s_in1, s_delay, s_counter, s_and, s_or, s_encoder;
IopgDstTypeInfo s_out1, s_out2, s_out3;
// A null type marks a slot that has not been filled, and the lookups report it as uninitialized.
SrcSigDesc s_src[SRC_SIG_COUNT];
DstSigDesc s_dst[DST_SIG_COUNT];

// Interrupt and acquisition state.
// The masks and the frame state are shared with the interrupt thread.
std::atomic<uint16_t> curMask{0};
// Lines whose interrupts are reported as events. It is kept apart from curMask because a line can
// be enabled without being reported.
std::atomic<uint32_t> s_EventMask{0};
std::atomic<uint64_t> EventFrameId{0};
// Lets bit 0x20 through once: the handler clears it after that bit and sets it again on bit 0x10,
// as does ipguAcquisitionStart.
std::atomic<bool> ExposureStartEventArmed{true};
// Input line whose edges go to the callbacks in place of the event notification; -1 selects none.
std::atomic<int32_t> s_ppsLine{-1};
uint64_t IrqTimestamps[3];
uint16_t s_previousPending = 0;
CallbackMgr* s_irqCallbacks = nullptr;
uint64_t s_previousFrameId = 0;
int s_encoders = 0;

// AND units 4 and 5 from the sensor's signals.
void ConfigureGates();

// Indexed by signal number, so the order must follow the signal enumerators. A null name is shown
// as unknown.
const char* const kSrcNames[SRC_SIG_COUNT] = {
    "srcSigStaticHigh", "srcSigStaticLow", "srcSigUser", "srcSigSoftwareSignal", "srcSigUserSensorReadyForTrigger",
    "srcSigUserTriggerFrameStart", "srcSigSensorLineValid", "srcSigSensorFrameValid", "srcSigSensorIntegration",
    "srcSigSensorExposure", "srcSigSensorReadyForTrigger", "srcSigSensorStreamingInProgress",
    "srcSigSensorFrameActive", "srcSigSensorAcquisitionActive", "srcSigUserSensorReadyForTrigger", "srcSigDigIn",
    "srcSigActionIn", "srcSigTempOutOfRange", "srcSigTimeStampTick", "srcSigDelayTimer", "srcSigDelayTrigger",
    "srcSigCounterStart", "srcSigCounterActive", "srcSigCounterEnd", "srcSigTimerStart", "srcSigTimerActive",
    "srcSigTimerEnd", "srcSigAndOr", "srcSigExposureAndAcquisition", "srcSigFrameAndAcquisiton",
    "srcSigTimeStampReset", "srcSigRTMOut", "srcSigEncoder", nullptr};
const char* const kDstNames[DST_SIG_COUNT] = {
    "dstSigDigitalOut", "dstSigTimeStampReset", "dstSigTriggerFrameStart", "dstSigTriggerAcquisitionStart",
    "dstSigTriggerAcquisitionEnd", "dstSigSequencerReady", "dstSigTriggerFrameBuffer0", "dstSigTriggerFrameBuffer1",
    "dstSigRTMInput", "dstSigXLampFlash", "dstSigXLampCfg"};

// The entries get itNr indexing, so an instance index moves the source number and leaves the sub
// number fixed.
void Src(int slot, const IopgSrcTypeInfo* type, int number, int sub, int count) {
  s_src[slot] = {kSrcNames[slot], type, number, sub, count, itNr};
}
void Dst(int slot, const IopgDstTypeInfo* type, int number, int count) {
  s_dst[slot] = {kDstNames[slot], type, number, count};
}
}  // namespace

// Rebuilds both signal tables from the hardware counts and the description bytes, which must hold
// at least 35 entries. Bytes are read as signed, so 0xFF becomes -1 and marks a missing feature; a
// null pointer makes every feature missing. The generator handle must be open, because gates and
// one user output are programmed here too.
void GenSignalArrays(const IopgCounts& c, const uint8_t* fpga) {
  static const uint8_t kNone[35] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (fpga == nullptr) fpga = kNone;
  auto b = [fpga](int i) { return static_cast<int>(static_cast<int8_t>(fpga[i])); };
  s_static1 = {IOPG_SRC_TYPE_STATIC_1, 1, 1};
  s_static0 = {IOPG_SRC_TYPE_STATIC_0, 1, 1};
  s_user = {IOPG_SRC_TYPE_USER, c.userSignals, 1};
  s_in4 = {IOPG_SRC_TYPE_IN_4, c.in4, 1};
  s_in2 = {IOPG_SRC_TYPE_IN_2, c.in2, 1};
  s_in1 = {IOPG_SRC_TYPE_IN_1, c.in1, 1};
  s_delay = {IOPG_SRC_TYPE_DELAY, c.delays, 1};
  s_counter = {IOPG_SRC_TYPE_COUNTER, c.counters, 3};
  s_and = {IOPG_SRC_TYPE_AND, c.ands, 1};
  s_or = {IOPG_SRC_TYPE_OR, c.ors, 1};
  s_encoder = {IOPG_SRC_TYPE_ENCODER, 1, 1};
  s_out1 = {0, c.out1};
  s_out2 = {1, c.out2};
  s_out3 = {2, c.out3};
  for (auto& d : s_src) d = {};
  for (auto& d : s_dst) d = {};

  // User signals share one range: u plain ones, s software ones, then timestamp reset, sensor
  // ready and frame start. With u = 4 and s = 8 those three are numbers 12, 13 and 14.
  const int u = b(3), s = std::max(0, b(4));
  const int timers = b(10);
  Src(srcSigStaticHigh, &s_static1, 0, 0, 1);
  Src(srcSigStaticLow, &s_static0, 0, 0, 1);
  Src(srcSigUser, &s_user, 0, 0, u);
  Src(srcSigSoftwareSignal, &s_user, u, 0, u == -1 ? 0 : s);
  Src(srcSigUserSensorReadyForTrigger, &s_user, u + s + 1, 0, 1);
  Src(srcSigUserTriggerFrameStart, &s_user, u + s + 2, 0, 1);
  Src(srcSigSensorLineValid, &s_in2, 0, 0, 1);
  Src(srcSigSensorFrameValid, &s_in2, 1, 0, 1);
  Src(srcSigSensorIntegration, &s_in2, 2, 0, 1);
  Src(srcSigSensorExposure, &s_in2, 3, 0, 1);
  Src(srcSigSensorReadyForTrigger, &s_in2, 5, 0, 1);
  Src(srcSigSensorStreamingInProgress, &s_in2, 4, 0, 1);
  Src(srcSigSensorFrameActive, &s_in2, 6, 0, 1);
  Src(srcSigSensorAcquisitionActive, &s_in2, 9, 0, 1);
  Src(srcSigDigIn, &s_in1, b(23), 0, b(23) == -1 ? 0 : b(5));
  Src(srcSigActionIn, &s_in4, 0, 0, 0);
  Src(srcSigTempOutOfRange, &s_in1, b(2), 0, b(2) == -1 ? 0 : 1);
  Src(srcSigTimeStampTick, &s_in1, b(0), 0, b(0) == -1 ? 0 : 1);
  // Timers take the first delays and the trigger the next one. With 4 timers and 5 delays the
  // trigger is delay 4; if the timers use up the delays, its number equals the type's count and
  // ipguGetSrcDef refuses it.
  const int m = std::min(timers, c.delays);
  Src(srcSigDelayTimer, &s_delay, 0, 0, m);
  Src(srcSigDelayTrigger, &s_delay, m, 0, m == -1 ? 0 : 1);
  // Timers and counters share the hardware counters, timers first, so counter 0 follows the last
  // timer. Sub number 0 is start, 1 is end and 2 is active.
  const int counters = timers == -1 ? 0 : b(9);
  Src(srcSigCounterStart, &s_counter, timers, 0, counters);
  Src(srcSigCounterActive, &s_counter, timers, 2, counters);
  Src(srcSigCounterEnd, &s_counter, timers, 1, counters);
  Src(srcSigTimerStart, &s_counter, 0, 0, timers);
  Src(srcSigTimerActive, &s_counter, 0, 2, timers);
  Src(srcSigTimerEnd, &s_counter, 0, 1, timers);
  Src(srcSigAndOr, &s_or, 0, 0, 4);
  // AND gates 4 and 5 are the ones that ConfigureGates wires up, so the numbers in both places
  // must agree.
  Src(srcSigExposureAndAcquisition, &s_and, 4, 0, 1);
  Src(srcSigFrameAndAcquisiton, &s_and, 5, 0, 1);
  Src(srcSigTimeStampReset, &s_user, u + s, 0, 1);
  Src(srcSigRTMOut, &s_in1, b(24), 0, b(24) == -1 ? 0 : b(20));
  Src(srcSigEncoder, &s_encoder, 0, 0, 1);

  // The three extra user signals need three free numbers after u + s. With u = 4 and s = 8 that
  // takes at least 15 user signals.
  const bool spare = c.userSignals - s - u >= 3;
  if (!spare) {
    for (int slot : {srcSigUserSensorReadyForTrigger, srcSigUserTriggerFrameStart, srcSigTimeStampReset}) {
      // A number of -1 with count 0 makes the lookups fail and lets ipguWaitForTriggerReadySignal
      // return at once.
      s_src[slot].number = -1;
      s_src[slot].count = 0;
    }
  }
  // Without spare user signals this slot falls back to the sensor's own ready signal, so callers
  // can use it in both cases.
  s_src[srcSigUserSensorReadyForTrigger2] = s_src[spare ? srcSigUserSensorReadyForTrigger : srcSigSensorReadyForTrigger];

  // Runs after the source table is filled, because the gate inputs are looked up in it.
  ConfigureGates();

  Dst(dstSigDigitalOut, &s_out1, b(22), b(7));
  Dst(dstSigTimeStampReset, &s_out1, b(1), b(1) >= 0 ? 1 : 0);
  // These outputs have no number yet: ipguGetDstDef refuses them until ipguSetDstNr supplies one.
  // Running this function again sets them back to -1.
  for (int slot : {dstSigTriggerFrameStart, dstSigTriggerAcquisitionStart, dstSigTriggerAcquisitionEnd,
                   dstSigSequencerReady})
    Dst(slot, &s_out2, -1, 1);
  Dst(dstSigTriggerFrameBuffer0, &s_out3, 0, 1);
  Dst(dstSigTriggerFrameBuffer1, &s_out3, 1, 1);
  Dst(dstSigRTMInput, &s_out1, b(25), b(21));
  Dst(dstSigXLampFlash, &s_out1, b(32), 1);
  Dst(dstSigXLampCfg, &s_out1, b(34), b(33));

  if (spare) {
    IopgSourceRef user{}, ready{};
    if (ipguGetSrcDef(&user, srcSigUserSensorReadyForTrigger, 0, 0) != 0 ||
        ipguGetSrcDef(&ready, srcSigSensorReadyForTrigger, 0, 0) != 0) {
      dbgOutput("Error * ");
      dbgOutput("%s:%d: Error sdUserOutput is undefined", "GenSignalArrays", 717);
    } else {
      // Activation 3 has no case of its own in Iopg_EncodeSource, so the sensor signal is routed
      // without edge bits.
      ready.activation = 3;
      Iopg_SetUserOutput(g_pIoProgGenHandle, user.number, &ready);
    }
  }
}

// Opens the generator and brings the masks and tables to a known state. The callback manager is
// created once and survives later calls. If the device is not found, the function returns before
// the tables are built.
void ipguInitIoPrgGen() {
  if (s_irqCallbacks == nullptr) s_irqCallbacks = cbmCreateCallbackMgr(3);
  g_pIoProgGenHandle = Iopg_Open("/dev/io_machinery_0");
  if (g_pIoProgGenHandle == nullptr) {
    dbgOutput("Error * ");
    dbgOutput("%s failed to get handle\r\n", __func__);
    return;
  }
  Iopg_Reset(g_pIoProgGenHandle);
  // The reset cleared the generator's interrupt sources and mask: a core created again after a
  // Destroy programs its interrupts anew.
  curMask = 0;
  s_EventMask = 0;
  IopgCounts counts{};
  Iopg_GetCounts(g_pIoProgGenHandle, &counts);
  s_encoders = counts.encoders;
  GenSignalArrays(counts, FpgaDescriptionBytes());
}

// Returns a pointer into the table, or null for a bad, unfilled or invalid slot. A slot with count
// 0 or number -1 is still returned, so callers must check those fields.
const SrcSigDesc* ipguGetSrcSignalDesc(int sig) {
  if (sig < 0 || sig >= SRC_SIG_COUNT) {
    dbgOutput("%s, sig = %d(%d) * Error...\r\n", __func__, sig, SRC_SIG_COUNT);
    return nullptr;
  }
  if (s_src[sig].type == nullptr) {
    dbgOutput("%s(%d) * Error... SigDesc uninitialized.\r\n", __func__, sig);
    return nullptr;
  }
  return s_src[sig].type->type == -1 ? nullptr : &s_src[sig];
}

// Resolves a signal and instance to a generator source. The reference is cleared first, so after a
// failure it holds zeros, and after success activation is still 0 for the caller to set.
int ipguGetSrcDef(IopgSourceRef* ref, int sig, int index, int invert) {
  *ref = {};
  if (sig < 0 || sig >= SRC_SIG_COUNT) {
    dbgOutput("%s, sig = %d out of range (%d) * Error...\r\n", __func__, sig, SRC_SIG_COUNT);
    return -1;
  }
  const SrcSigDesc& d = s_src[sig];
  if (d.type == nullptr) {
    dbgOutput("%s(%d) * Error... SigDesc uninitialized.\r\n", __func__, sig);
    return -1;
  }
  if (d.type->type == -1) {
    dbgOutput("%s,%s invalid type * Error...\r\n", __func__, d.name);
    return -1;
  }
  if (index < 0 || index >= d.count) {
    dbgOutput("%s, %s * index(%d) >= Count(%d)\r\n", __func__, d.name, index, d.count);
    return -1;
  }
  // The index moves either the source number or the sub number. srcSigTimerActive with index 3
  // gives counter 3, sub number 2.
  const int number = d.number + (d.indexing == itNr ? index : 0);
  const int sub = d.subNumber + (d.indexing == itSubNr ? index : 0);
  // The instance count comes from the description bytes and the type count from the hardware, so
  // passing the first check does not prove that the source exists.
  if (d.number < 0 || number >= d.type->count || sub >= d.type->subCount) {
    dbgOutput("%s,%s * Error...\r\n", __func__, d.name);
    return -1;
  }
  ref->type = static_cast<uint32_t>(d.type->type);
  ref->number = static_cast<uint8_t>(number);
  ref->subNumber = static_cast<uint8_t>(sub);
  ref->invert = invert ? 1 : 0;
  if (g_dbgMask & kDbg)
    dbgOutput("%s,%s %s %d %d\r\n", __func__, d.name, ipguGetSrcTypeName(d.type->type), number, sub);
  return 0;
}

// The result is -1 when there is no descriptor, but a stored count can be -1 as well when its
// description byte is missing.
int ipguGetSrcCount(int sig) {
  const SrcSigDesc* d = ipguGetSrcSignalDesc(sig);
  return d ? d->count : -1;
}
int ipguGetSrcNr(int sig) {
  const SrcSigDesc* d = ipguGetSrcSignalDesc(sig);
  return d ? d->number : -1;
}

const char* ipguGetSrcSigName(int sig) {
  if (sig < 0 || sig >= SRC_SIG_COUNT) {
    dbgOutput("%s, sig = %d out of range (%d) * Error...\r\n", __func__, sig, SRC_SIG_COUNT);
    return "unknown TSrcSig";
  }
  return kSrcNames[sig] ? kSrcNames[sig] : "unknown TSrcSig";
}

const char* ipguGetSrcTypeName(int type) {
  static const char* const kNames[] = {
      "IOPG_SRC_TYPE_STATIC_0", "IOPG_SRC_TYPE_STATIC_1", "IOPG_SRC_TYPE_USER",    "IOPG_SRC_TYPE_IN_1",
      "IOPG_SRC_TYPE_IN_2",     "IOPG_SRC_TYPE_IN_3",     "IOPG_SRC_TYPE_IN_4",    "IOPG_SRC_TYPE_DELAY",
      "IOPG_SRC_TYPE_AND",      "IOPG_SRC_TYPE_OR",       "IOPG_SRC_TYPE_COUNTER", "IOPG_SRC_TYPE_INT_VAR",
      "IOPG_SRC_TYPE_ENCODER",  "IOPG_SRC_TYPE_TS_COMPARATOR"};
  return type >= 0 && type < 14 ? kNames[type] : "UNKNOWN IOPG_SRC_TYPE";
}

// Finds the map row that covers a value and the instance within it. A row starting at 8 whose
// signal has 4 instances covers 8 to 11, so 10 gives instance 2. The first matching row wins, and
// on -1 the outputs are left alone.
int ipguGetSrcSigNr(int32_t value, const SourceMapEntry* map, int rows, const SourceMapEntry** row, int* instance) {
  if (value < 0) return -1;
  for (int i = 0; i < rows; ++i) {
    const SourceMapEntry& e = map[i];
    const int count = e.signal >= 0 && e.signal < SRC_SIG_COUNT ? s_src[e.signal].count : 0;
    // The first value matches even if the signal has no instances, so fixed entries can be found
    // too.
    if (e.firstValue == value || (e.firstValue < value && e.firstValue + count > value)) {
      *row = &e;
      *instance = value - e.firstValue;
      return 0;
    }
  }
  return -1;
}

const DstSigDesc* ipguGetDstSignalDesc(int sig) {
  if (sig < 0 || sig >= DST_SIG_COUNT) {
    dbgOutput("%s, sig = %d(%d) * Error...\r\n", __func__, sig, DST_SIG_COUNT);
    return nullptr;
  }
  if (s_dst[sig].type == nullptr) {
    dbgOutput("%s(%d) * Error... SigDesc uninitialized.\r\n", __func__, sig);
    return nullptr;
  }
  return s_dst[sig].type->type == -1 ? nullptr : &s_dst[sig];
}

// Resolves a destination and instance to an output kind and number. Both results are written on
// success alone, and a slot with number -1 counts as not initialized.
int ipguGetDstDef(uint32_t* type, uint8_t* number, int sig, int instance) {
  if (sig < 0 || sig >= DST_SIG_COUNT) {
    dbgOutput("%s, sig = %d(%d) * Error...\r\n", __func__, sig, DST_SIG_COUNT);
    return -1;
  }
  const DstSigDesc& d = s_dst[sig];
  if (d.type == nullptr || d.number < 0) {
    dbgOutput("%s, %s * not initialized (nr=-1)\r\n", __func__, kDstNames[sig]);
    return -1;
  }
  if (instance < 0 || instance >= d.count) {
    dbgOutput("%s, %s * index(%d) >= Count(%d)\r\n", __func__, d.name, instance, d.count);
    return -1;
  }
  *type = static_cast<uint32_t>(d.type->type);
  *number = static_cast<uint8_t>(d.number + instance);
  if (g_dbgMask & kDbg) dbgOutput("%s,%s %s %d\r\n", __func__, d.name, ipguGetDstTypeName(d.type->type), *number);
  return 0;
}

int ipguGetDstCount(int sig) {
  const DstSigDesc* d = ipguGetDstSignalDesc(sig);
  return d ? d->count : -1;
}
int ipguGetDstNr(int sig) {
  const DstSigDesc* d = ipguGetDstSignalDesc(sig);
  return d ? d->number : -1;
}
// Assigns the output number of a slot, mainly of use for those that start at -1. The number is
// stored as given, and a negative one makes the slot unresolvable again.
int ipguSetDstNr(int sig, int number) {
  if (ipguGetDstSignalDesc(sig) == nullptr) return -1;
  s_dst[sig].number = number;
  return 0;
}

const char* ipguGetDstSigName(int sig) {
  if (sig < 0 || sig >= DST_SIG_COUNT) {
    dbgOutput("%s, sig = %d out of range (%d) * Error...\r\n", __func__, sig, DST_SIG_COUNT);
    return "unknown TDstSig";
  }
  return kDstNames[sig];
}

const char* ipguGetDstTypeName(int type) {
  static const char* const kNames[] = {"IOPG_DST_TYPE_OUT_1", "IOPG_DST_TYPE_OUT_2", "IOPG_DST_TYPE_OUT_3",
                                       "IOPG_DST_TYPE_OUT_4", "IOPG_DST_TYPE_OUT_5", "IOPG_DST_TYPE_DELAY",
                                       "IOPG_DST_TYPE_COUNTER", "IOPG_DST_TYPE_AND", "IOPG_DST_TYPE_OR",
                                       "IOPG_DST_TYPE_USER", "IOPG_DST_TYPE_INTERRUPT"};
  return type >= 0 && type < 11 ? kNames[type] : "UNKNOWN IOPG_DST_TYPE";
}

namespace {

// Leaves the gate as it was if either signal cannot be resolved. A failed write is reported just
// when the debug bit is set.
void ConfigureAnd(uint32_t unit, int a, int b) {
  IopgSourceRef x{}, y{};
  if (ipguGetSrcDef(&x, a, 0, 0) != 0 || ipguGetSrcDef(&y, b, 0, 0) != 0) return;
  const int result = Iopg_ConfigureAnd(g_pIoProgGenHandle, unit, &x, &y);
  if (result != 0 && (g_dbgMask & kDbg)) dbgOutput("%s, %s\r\n", "Iopg_ConfigureAnd", Iopg_ParseErrorCode(result));
}
void ConfigureGates() {
  ConfigureAnd(5, srcSigSensorFrameActive, srcSigSensorAcquisitionActive);
  ConfigureAnd(4, srcSigSensorExposure, srcSigSensorAcquisitionActive);
}
}  // namespace

// A gate fed the same signal twice passes it through, so without the restriction the output
// follows exposure alone. The change shows up in srcSigExposureAndAcquisition, which reads gate 4.
void ipguConfExpActSig(bool restrict) {
  ConfigureAnd(4, srcSigSensorExposure, restrict ? srcSigSensorAcquisitionActive : srcSigSensorExposure);
}

// Prepares the event state for a new acquisition: the exposure start event is armed and the
// current frame id becomes the base for event frame ids.
uint64_t ipguAcquisitionStart() {
  ExposureStartEventArmed = true;
  EVT_lastReceivedEventBlockID = UINT32_MAX;  // none yet
  EventFrameId = SensorManagerGetCurrentFrameId();
  return EventFrameId;
}

// Reports whether the frame id has grown since the last call. Ids 10, 12, 12 give 0, 1, 0: the
// first call has nothing to compare with, and the last saw no new frame. Callers share the stored
// id, so one caller's poll affects the next.
int ipguGetStreamingState() {
  const uint64_t current = SensorManagerGetCurrentFrameId();
  const int streaming = current > s_previousFrameId && s_previousFrameId != 0 ? 1 : 0;
  s_previousFrameId = current;
  return streaming;
}

// Polls about once per millisecond until the ready bit is set, returning 0 on success and -1 on
// timeout. A missing signal also gives 0, since there is nothing to wait for.
int ipguWaitForTriggerReadySignal(int32_t maxTries) {
  const SrcSigDesc& d = s_src[srcSigUserSensorReadyForTrigger];
  if (d.type == nullptr) {
    dbgOutput("Error * ");
    dbgOutput("%s(%d) * Error... SigDesc uninitialized.\r\n", "ipguGetSrcSignalDesc", 4);
  }
  if (d.type == nullptr || d.type->type == -1 || d.number < 0 || d.number >= 32) {
    if (g_dbgMask & kDbg) dbgOutput("no signal to wait for...\r\n");
    return 0;
  }
  int result = -1;
  int32_t tries = 0;
  uint32_t word = 0;
  for (;;) {
    Iopg_GetUserOutput(g_pIoProgGenHandle, &word);
    // The limit is tested before the bit, so with maxTries 3 three samples are checked and the
    // fourth read just feeds the error text. A limit of 0 or less gives -1 without an error
    // message.
    if (++tries > maxTries) {
      if (maxTries > 0) {
        dbgOutput("Error * ");
        dbgOutput("%s, !!!**** TriggerReady not detected *****!!! %i 0x%08x\r\n", __func__, maxTries, word);
      }
      break;
    }
    fpgaSleep_ms(1);
    if (word & (1u << d.number)) {
      result = 0;
      break;
    }
  }
  if (g_dbgMask & kDbg)
    dbgOutput("user_output_value = 0x%x retries = %i max_retries = %i\r\n", word, tries, maxTries);
  return result;
}

void ipguConfigInterrupt(uint32_t index, bool enable, bool report, int32_t activation) {
  if (index > 6) return;
  const uint16_t bit = static_cast<uint16_t>(1u << index);
  if (enable) {
    // A line that is already enabled is not programmed again, so a new activation takes effect
    // after the line has been disabled first.
    if (!(curMask & bit)) {
      if (index != 5) {
        IopgSourceRef source{};
        int ok = -1;
        if (index == 4 || index == 6) {
          ok = ipguGetSrcDef(&source, srcSigSensorFrameValid, 0, 0);
          source.activation = index == 4 ? 1 : 5;
        } else {
          ok = ipguGetSrcDef(&source, srcSigDigIn, static_cast<int>(index), 0);
          source.activation = activation == 0 ? 1 : static_cast<uint32_t>(activation);
        }
        curMask |= bit;
        // The selector is stored before the mask is opened, so the line does not go live with its
        // old source.
        if (ok == 0) Iopg_ConfigureInterruptSrc(g_pIoProgGenHandle, index, &source);
        Iopg_ConfigureInterruptMask(g_pIoProgGenHandle, curMask.load());
      } else {
        curMask |= bit;
      }
    }
    if (report) s_EventMask |= bit;
  } else {
    if (curMask & bit) {
      curMask &= static_cast<uint16_t>(~bit & 0xFFFF);
      if (index != 5) {
        // A disabled line is tied to the constant low source before it is masked, so no old
        // selector remains stored for it.
        IopgSourceRef low{};
        if (ipguGetSrcDef(&low, srcSigStaticLow, 0, 0) == 0) Iopg_ConfigureInterruptSrc(g_pIoProgGenHandle, index, &low);
        Iopg_ConfigureInterruptMask(g_pIoProgGenHandle, curMask.load());
      }
    }
    if (report) s_EventMask &= ~static_cast<uint32_t>(bit);
  }
  if (g_dbgMask & 0x1) dbgOutput("s_EventMask = 0x%x, curMask = = 0x%x\r\n", s_EventMask.load(), curMask.load());
}

int ipguSetCurrentPPSLine(int32_t index) {
  s_ppsLine = index;
  return 0;
}
uint16_t ipguGetInterruptMask() { return curMask.load(); }
uint32_t ipguGetEventMask() { return s_EventMask; }

// Gives 0 if the generator cannot be read, which looks the same as an encoder at 0.
int32_t ipguGetEncoderValue() {
  int32_t value = 0;
  Iopg_EncoderGetValue(g_pIoProgGenHandle, &value);
  return value;
}
int ipguSetEncoderValue(int32_t value) { return Iopg_EncoderSetValue(g_pIoProgGenHandle, value); }
int ipguSetEncoderDivider(uint32_t divider) { return Iopg_EncoderSetDivider(g_pIoProgGenHandle, divider); }
int ipguSetEncoderOutMode(uint32_t mode) { return Iopg_EncoderSetConfig(g_pIoProgGenHandle, mode); }
int ipguGetEncodersAvailable() { return s_encoders; }
uint32_t ipguGetComparatorStatus() { return 0; }
uint32_t ipguGetComparatorCmpValue() { return 0; }

// The generator of this build has no timestamp comparator: its settings go nowhere.
void ipguSetComparatorMode(uint32_t) {}
void ipguSetComparatorCtrl(uint32_t mode) { ipguSetComparatorMode(mode); }
void ipguSetComparatorTsOffset(uint32_t) {}
void ipguSetComparatorTimestamp(uint32_t offset) { ipguSetComparatorTsOffset(offset); }
void ipguSetComparatorTsIncrement(uint32_t offset) { ipguSetComparatorTsOffset(offset); }
void ipguUpdateComparatorCyclicPeriod(uint32_t, uint32_t) {}

// Unfilled source slots are skipped, whereas unfilled destination slots are printed with type -1.
void ipguDebugPrint() {
  if (!(g_dbgMask & kDbg)) return;
  dbgOutput("Source Signals\r\n");
  for (const SrcSigDesc& d : s_src) {
    if (d.type == nullptr) continue;
    dbgOutput("\tNr %d Sub %d Cnt %d iType %s '%s' %s (%d) \r\n", d.number, d.subNumber, d.count,
              d.indexing == itSubNr ? "itSubNr" : "itNr", d.name ? d.name : "", ipguGetSrcTypeName(d.type->type),
              d.type->type);
  }
  dbgOutput("Destination Signals\r\n");
  for (const DstSigDesc& d : s_dst) {
    const int type = d.type ? d.type->type : -1;
    dbgOutput("\tNr %d Cnt %d '%s' %s (%d)\r\n", d.number, d.count, d.name ? d.name : "", ipguGetDstTypeName(type), type);
  }
}

// Fails with -1 until ipguInitIoPrgGen has created the callback manager.
int ipguRegisterIOIrqCallbackFunction(cbmCallback callback, void* argument) {
  if (s_irqCallbacks == nullptr) return -1;
  return cbmRegisterCallback(s_irqCallbacks, callback, argument) == 0 ? 0 : -1;
}

int ipguUnregisterIOIrqCallbackFunction(cbmCallback callback) {
  if (s_irqCallbacks == nullptr) return -1;
  return cbmUnregisterCallback(s_irqCallbacks, callback) == 0 ? 0 : -1;
}

// Passes on the current handle value, so the generator must be opened before this call.
int RegisterIpguIRHandler() {
  osRegisterIRQCallBack(1, g_pIoProgGenHandle, ipguIRHandler);
  return 0;
}

void ipguIRHandler(void* handle, void*) {
  uint16_t pending = 0;
  Iopg_GetInterrupts(handle, &pending);
  const uint32_t events = s_EventMask.load();
  // The notification takes the 64-bit time as two halves, the high word first.
  auto notify = [](uint32_t bit, uint64_t t, uint64_t frame) {
    ECM_SingleEventIrNotify(bit, static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t & 0xFFFFFFFF), frame);
  };
  if (events & 0x3) {
    for (uint32_t i = 0; i < 2; ++i) {
      if (!(pending & (1u << i)) || !(events & (1u << i))) continue;
      uint64_t t = 0;
      Iopg_GetAccurateTime4Irq(handle, i, UTILS_IEEEGetTimestamp64_raw(0), &t);
      // An unchanged capture time means that the pending bit still stands for an edge already
      // handled.
      if (t == IrqTimestamps[i]) continue;  // the same edge
      IrqTimestamps[i] = t;
      if (static_cast<int32_t>(i) == s_ppsLine.load()) {
        // The info lives on the stack, so a callback must copy what it needs before it returns.
        IopgIrqInfo info{t, pending};
        if (s_irqCallbacks) cbmCall(s_irqCallbacks, &info);
      } else {
        notify(1u << i, t, EventFrameId.load());
      }
    }
  }
  uint64_t t2 = 0;
  Iopg_GetAccurateTime4Irq(handle, 2, UTILS_IEEEGetTimestamp64_raw(0), &t2);
  // With an unchanged time, bits kept by the previous run are repeats and are removed, while new
  // ones pass: 0x10 before and 0x14 now leaves 0x04.
  if (t2 == IrqTimestamps[2]) pending = static_cast<uint16_t>(pending & ~s_previousPending);
  ++g_IRQCnt;
  IrqTimestamps[2] = t2;
  s_previousPending = pending;
  g_IRQMask = pending;
  for (uint32_t bit : {0x4u, 0x8u})
    if ((pending & bit) && (events & bit)) notify(bit, t2, EventFrameId.load());
  // Bit 0x20 is ignored until a new 0x10 or an acquisition start has armed it again.
  if (!ExposureStartEventArmed.load()) pending = static_cast<uint16_t>(pending & ~0x20u);
  if (pending & events & ~0xFu) {
    // The frame id less one is used, so with EventFrameId at 8 the event reports frame 7.
    if ((pending & 0x40) && SM_IsStateAcquisitionActive()) notify(0x40, t2, EventFrameId.load() - 1);
    if (pending & 0x20) ExposureStartEventArmed = false;
  }
  if (pending & 0x10) {
    // Bit 0x10 opens the next frame: it arms the exposure event again and updates the frame id
    // that later events carry.
    ExposureStartEventArmed = true;
    EventFrameId = SensorManagerGetCurrentFrameId();
    // The exposure start event is derived from this edge by subtracting the exposure time: an
    // exposure value of 5000000 moves the timestamp back by 5000.
    if ((events & 0x20) && SM_IsStateAcquisitionActive())
      notify(0x20, t2 - SensorManagerGetExposureForEvent() / 1000, EventFrameId.load() - 1);
  }
}
