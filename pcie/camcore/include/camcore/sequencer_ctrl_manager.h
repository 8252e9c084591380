// The sequencer control manager ("SequencerCtrlManager"): up to 32 stored parameter sets in the
// SEQC_RW segment, switched frame by frame along their paths while SequencerMode is On.
#pragma once

#include <cstdint>

#include "camcore/register_map.h"

struct osCriticalSection;

inline constexpr int SEQ_SET_COUNT = 32;
inline constexpr int SEQ_GAIN_COUNT = 17;
inline constexpr uint8_t SEQ_NONE = 255;

inline constexpr uint32_t SEQ_MODE = 0x1060000;
inline constexpr uint32_t SequencerConfigurationMode = 0x1060004;
inline constexpr uint32_t SequencerFeatureEnable = 0x1060008;  // + 4 x feature
inline constexpr uint32_t SEQ_SET_START = 0x1060044;
inline constexpr uint32_t SEQ_SET_SELECTOR = 0x1060048;
inline constexpr uint32_t SEQ_SET_LOAD = 0x106004C;
inline constexpr uint32_t SEQ_SET_SAVE = 0x1060050;
inline constexpr uint32_t SEQ_SET_NEXT = 0x1060054;           // + 4 x (2 set + path)
inline constexpr uint32_t SEQ_TRIGGER_SOURCE = 0x1060154;     // + 4 x (2 set + path)
inline constexpr uint32_t SequencerTriggerActivation = 0x1060254;  // + 4 x (2 set + path)
inline constexpr uint32_t SEQ_EXPOSURE_TIME = 0x1060354;      // + 4 x set, and so on
inline constexpr uint32_t SEQ_COUNTER_DURATION = 0x10603D4;
inline constexpr uint32_t SEQ_WIDTH = 0x1060454;
inline constexpr uint32_t SEQ_HEIGHT = 0x10604D4;
inline constexpr uint32_t SEQ_OFFSET_X = 0x1060554;
inline constexpr uint32_t SEQ_OFFSET_Y = 0x10605D4;
inline constexpr uint32_t SEQ_BINNING_H = 0x1060654;
inline constexpr uint32_t SEQ_BINNING_V = 0x10606D4;
inline constexpr uint32_t SEQ_DECIMATION_H = 0x1060754;
inline constexpr uint32_t SEQ_DECIMATION_V = 0x10607D4;
inline constexpr uint32_t SEQ_GAIN = 0x1060854;  // + 4 x (17 set + gain)
inline constexpr uint32_t SEQ_USER_OUTPUT_VALUES = 0x10610D4;
inline constexpr uint32_t SEQ_USER_OUTPUT_MASK = 0x1061154;
inline constexpr uint32_t SEQ_SEGMENT_END = 0x10611D4;

// SequencerFeatureSelector values.
enum SequencerFeature : int32_t {
  SEQ_FEATURE_EXPOSURE_TIME = 0,
  SEQ_FEATURE_COUNTER_DURATION,
  SEQ_FEATURE_WIDTH,
  SEQ_FEATURE_HEIGHT,
  SEQ_FEATURE_BINNING_H,
  SEQ_FEATURE_BINNING_V,
  SEQ_FEATURE_DECIMATION_H,
  SEQ_FEATURE_DECIMATION_V,
  SEQ_FEATURE_GAIN,
  SEQ_FEATURE_OFFSET_X,
  SEQ_FEATURE_OFFSET_Y,
  zoImagePositionAndSize,
  SEQ_FEATURE_USER_OUTPUT_VALUE_ALL,
  UserOutputValueAllMask,
  zoUserOutput,
  SEQ_FEATURE_COUNT
};

// SequencerTriggerSource values.
enum SequencerTriggerSource : int32_t {
  SEQ_SOURCE_OFF = 0,
  SEQ_SOURCE_EXPOSURE_END = 1,
  SEQ_SOURCE_COUNTER1_END = 2,
  SEQ_SOURCE_USER_OUTPUT0 = 3,  // to 6 for UserOutput3
  SEQ_SOURCE_ACTION1 = 7,       // to 10 for Action4
};

extern osCriticalSection* g_SequencerRunningMutex;
extern osCriticalSection* s_pIoEventCriticalSection;
extern osCriticalSection* s_pActionCmdEventCriticalSection;

int SEQM_RegisterSequencerCtrlManager();
int SequencerCtrlManagerInitialize();
int SequencerCtrlManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* context);

void SEQM_SetStartSet();
void SEQM_UpdateSet(intptr_t, intptr_t);
// The frame-event callback: a step while SequencerMode is On.
void SEQM_OnFrame(void* context);
void SEQM_SetStopped();
int SEQM_LoadSet(uint32_t set);
int SEQM_LoadLastSet();
void SEQM_SetIOEventsDirty();
void SEQM_CleanUpIOEvents();
void SEQM_SortPaths();
void SEQM_UpdateMixedFullAndBinningParameter();
void SEQM_UpdatePivShutterGainParameter(uint32_t piv, uint32_t index);
void SEQM_CalculateBiggestDimensions(uint32_t* width, uint32_t* height);
// 1 when SequencerMode is implemented (the sensor supports the sequencer in this build), else 0.
int SEQM_IsSequencerImplemented();
// 0 when valid, else 0x8002.
uint32_t SEQM_ValidateValueForSequencerSet(uint32_t set, int32_t feature, int32_t flag, int64_t value);
void SEQM_UpdateValueInSequencerSet(uint32_t set, int32_t feature, uint32_t index, uint32_t value);
void SEQM_OnUserOutputChange(uint32_t value);

// The sequencer's position: the active, previous and next set and the step counter.
struct SequencerPosition {
  uint8_t active, previous, next;
  int32_t step;
};
SequencerPosition SEQM_GetPosition();
