// The IO program generator user layer: named source and destination signals resolved to the
// generator's types and numbers, and the GenICam enumeration maps onto them.
#pragma once

#include <cstdint>

#include "camcore/callback_manager.h"
#include "camcore/io_prog_gen.h"

enum TSrcSig : int {
  srcSigStaticHigh, srcSigStaticLow, srcSigUser, srcSigSoftwareSignal, srcSigUserSensorReadyForTrigger,
  srcSigUserTriggerFrameStart, srcSigSensorLineValid, srcSigSensorFrameValid, srcSigSensorIntegration,
  srcSigSensorExposure, srcSigSensorReadyForTrigger, srcSigSensorStreamingInProgress, srcSigSensorFrameActive,
  srcSigSensorAcquisitionActive, srcSigUserSensorReadyForTrigger2, srcSigDigIn, srcSigActionIn,
  srcSigTempOutOfRange, srcSigTimeStampTick, srcSigDelayTimer, srcSigDelayTrigger, srcSigCounterStart,
  srcSigCounterActive, srcSigCounterEnd, srcSigTimerStart, srcSigTimerActive, srcSigTimerEnd, srcSigAndOr,
  srcSigExposureAndAcquisition, srcSigFrameAndAcquisiton, srcSigTimeStampReset, srcSigRTMOut, srcSigEncoder,
  srcSigNone, SRC_SIG_COUNT
};

enum TDstSig : int {
  dstSigDigitalOut, dstSigTimeStampReset, dstSigTriggerFrameStart, dstSigTriggerAcquisitionStart,
  dstSigTriggerAcquisitionEnd, dstSigSequencerReady, dstSigTriggerFrameBuffer0, dstSigTriggerFrameBuffer1,
  dstSigRTMInput, dstSigXLampFlash, dstSigXLampCfg, DST_SIG_COUNT
};

enum IopgSrcType : int {
  IOPG_SRC_TYPE_STATIC_0, IOPG_SRC_TYPE_STATIC_1, IOPG_SRC_TYPE_USER, IOPG_SRC_TYPE_IN_1, IOPG_SRC_TYPE_IN_2,
  IOPG_SRC_TYPE_IN_3, IOPG_SRC_TYPE_IN_4, IOPG_SRC_TYPE_DELAY, IOPG_SRC_TYPE_AND, IOPG_SRC_TYPE_OR,
  IOPG_SRC_TYPE_COUNTER, IOPG_SRC_TYPE_INT_VAR, IOPG_SRC_TYPE_ENCODER, IOPG_SRC_TYPE_TS_COMPARATOR
};

struct IopgSrcTypeInfo {
  int32_t type;  // -1: absent
  int32_t count;
  int32_t subCount;
};
struct IopgDstTypeInfo {
  int32_t type;
  int32_t count;
};
enum IndexingMode : int32_t { itNr = 0, itSubNr = 1 };
struct SrcSigDesc {
  const char* name;
  const IopgSrcTypeInfo* type;  // null: not initialised
  int32_t number;               // -1: the signal does not exist
  int32_t subNumber;
  int32_t count;
  int32_t indexing;
};
struct DstSigDesc {
  const char* name;
  const IopgDstTypeInfo* type;
  int32_t number;  // -1: not defined
  int32_t count;
};

struct SourceMapEntry {
  int32_t firstValue;
  int32_t firstCapability;
  int32_t signal;      // TSrcSig
  int32_t activation;  // -1: from the Activation register; in the line map: the inversion flag
};

extern void* g_pIoProgGenHandle;

// Opens and resets the generator and builds the signal tables from its counts.
void ipguInitIoPrgGen();
// Builds the tables from the generator's counts and the FPGA description bytes.
void GenSignalArrays(const IopgCounts& counts, const uint8_t* fpgaDescription);

int ipguGetSrcDef(IopgSourceRef* ref, int sig, int index, int invert);
const SrcSigDesc* ipguGetSrcSignalDesc(int sig);
int ipguGetSrcCount(int sig);
int ipguGetSrcNr(int sig);
const char* ipguGetSrcSigName(int sig);
const char* ipguGetSrcTypeName(int type);
int ipguGetSrcSigNr(int32_t value, const SourceMapEntry* map, int rows, const SourceMapEntry** row, int* instance);

int ipguGetDstDef(uint32_t* type, uint8_t* number, int sig, int instance);
const DstSigDesc* ipguGetDstSignalDesc(int sig);
int ipguGetDstCount(int sig);
int ipguGetDstNr(int sig);
int ipguSetDstNr(int sig, int number);
const char* ipguGetDstSigName(int sig);
const char* ipguGetDstTypeName(int type);

// AND unit 4: exposure AND acquisition active (restrict), else plain exposure.
void ipguConfExpActSig(bool restrict);
// The frame id at acquisition start; arms the exposure-start event.
uint64_t ipguAcquisitionStart();
// 1 when frames advanced since the previous call (and that one saw a frame), else 0.
int ipguGetStreamingState();
// 0 once the ready-for-trigger user bit is set, -1 after maxTries reads without it.
int ipguWaitForTriggerReadySignal(int32_t maxTries);
void ipguConfigInterrupt(uint32_t index, bool enable, bool report, int32_t activation);
int ipguSetCurrentPPSLine(int32_t index);
uint16_t ipguGetInterruptMask();  // curMask
uint32_t ipguGetEventMask();      // s_EventMask

int32_t ipguGetEncoderValue();
int ipguSetEncoderValue(int32_t value);
int ipguSetEncoderDivider(uint32_t divider);
int ipguSetEncoderOutMode(uint32_t mode);
int ipguGetEncodersAvailable();
uint32_t ipguGetComparatorStatus();
uint32_t ipguGetComparatorCmpValue();
void ipguSetComparatorMode(uint32_t mode);
void ipguSetComparatorCtrl(uint32_t mode);
void ipguSetComparatorTsOffset(uint32_t offset);
void ipguSetComparatorTimestamp(uint32_t offset);
void ipguSetComparatorTsIncrement(uint32_t offset);
void ipguUpdateComparatorCyclicPeriod(uint32_t first, uint32_t second);
// Under debug bit 0x200: the source and destination signal tables.
void ipguDebugPrint();

// Interrupt 1 of the FPGA: line, frame-start, exposure-start and frame-end events; callbacks of
// the PPS line receive (context, IopgIrqInfo*).
struct IopgIrqInfo {
  uint64_t timestamp;
  uint16_t pending;
};
int RegisterIpguIRHandler();
void ipguIRHandler(void* handle, void* unused);
int ipguRegisterIOIrqCallbackFunction(cbmCallback callback, void* argument);
int ipguUnregisterIOIrqCallbackFunction(cbmCallback callback);
extern uint32_t g_IRQMask;
extern uint32_t g_IRQCnt;
