// The IO manager: digital lines, user outputs, software triggers and signals of the register map
// turned into routes of the IO program generator, and the trigger routing other managers call.
#pragma once

#include <cstdint>

#include "camcore/io_prog_gen_user.h"
#include "camcore/register_map.h"

inline constexpr uint32_t IOM_LINE_MODE = 0x1050000;
inline constexpr uint32_t IOM_LINE_SOURCE = 0x1050060;
inline constexpr uint32_t IOM_LINE_FORMAT = 0x10500C0;
inline constexpr uint32_t IOM_LINE_INVERTER = 0x1050120;
inline constexpr uint32_t IOM_DEBOUNCE_RISING = 0x1050180;
inline constexpr uint32_t IOM_DEBOUNCE_FALLING = 0x10501E0;
inline constexpr uint32_t IOM_USER_OUTPUT_VALUE = 0x1050240;
inline constexpr uint32_t IOM_USER_OUTPUT_VALUE_ALL = 0x1050260;
inline constexpr uint32_t IOM_USER_OUTPUT_VALUE_ALL_MASK = 0x1050264;
inline constexpr uint32_t IOM_LINE_CAPS = 0x1100000;
inline constexpr uint32_t IOM_LINE_STATUS = 0x1100060;
inline constexpr uint32_t IOM_LINE_STATUS_ALL = 0x11000C0;
inline constexpr uint32_t IOM_SOFTWARE_SIGNAL_SELECTOR = 0x11A0000;
inline constexpr uint32_t IOM_SOFTWARE_SIGNAL_PULSE = 0x11A0004;
inline constexpr uint32_t IOM_TRIGGER_MODE = 0x1020070;
inline constexpr uint32_t IOM_TRIGGER_SOURCE = 0x10200B0;
inline constexpr uint32_t IOM_ACQUISITION_MEMORY_MODE = 0x10201C4;
inline constexpr uint32_t IOM_TRIGGER_SOFTWARE = 0x10B0004;
inline constexpr uint32_t IOM_SETTINGS_LOADING = 0x10000C0;
// The longest debounce time the converter's 19-bit fields hold at 125 clocks per microsecond.
inline constexpr int32_t IOM_DEBOUNCE_MAX_US = 0x7FFFF / 125;

struct ChunkDataLayout {
  uint32_t position;
  uint32_t count;
  uint32_t width;
};

int RegisterIOManager(const void* boardLineDescription);
int UnregisterIOManager();
int IOManagerInitialize();
int IOManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* context);

int32_t TriggerActivationToIopg(int32_t activation);
int ConnectTriggerLine(uint32_t dst, int32_t source, int32_t activation, uint32_t delayUs);
int ConnectFrameStartTriggerLine(int32_t source, int32_t activation, int32_t delayUs, int32_t exposureMode);
int FrameBufferTrigger(int dst);
int GetChunkDataLayout(int32_t kind, ChunkDataLayout* layout);
uint32_t GetLineMask();
int IOM_DigIOWriteUpdate(uint32_t address, uint64_t length);
void IOM_GenerateHighForDebugging(uint32_t n);
void IOM_GenerateLowForDebugging(uint32_t n);
void IOM_GenerateSequencerBreak();
void IOM_GenerateSequencerReady();
int IOM_SetUserOutputsFromGenICamRegs();
void IOM_SetUserOutputsFromSequencer(uint32_t previousBits, uint32_t newBits, uint32_t mask);
void SetSrcSigCapabilityBits(const SourceMapEntry* map, int rows, uint32_t group);

extern const SourceMapEntry LineSourceMap[14];
extern const SourceMapEntry TriggerSourceMap[12];
