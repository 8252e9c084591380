// The IO program generator driver ("/dev/io_machinery_0" at 0x60000): the routing fabric's
// geometry, source encoding, selectors in the routing table, delays, counters, interrupts, user
// outputs and the encoder. Firmware-style: 0 or an error code 241..255.
#pragma once

#include <cstdint>

#include "camcore/fpga_devices.h"
#include "camcore/io_prog_gen.h"

using IopgSource = IopgSourceRef;  // kind, index, subIndex, option, mode

inline constexpr int IOPG_ERR_DELAY = 241, IOPG_ERR_DURATION = 242, IOPG_ERR_USERSIGNAL = 243;
inline constexpr int IOPG_ERR_ORTERM = 244, IOPG_ERR_ANDTERM = 245, IOPG_ERR_TRIGGER = 246;
inline constexpr int IOPG_ERR_ANDOR_SOURCE = 247, IOPG_ERR_NO_DELAY = 248, IOPG_ERR_NO_COUNTER = 249;
inline constexpr int IOPG_ERR_NO_ANDOR = 250, IOPG_ERR_DST_NUMBER = 251, IOPG_ERR_DST_TYPE = 252;
inline constexpr int IOPG_ERR_SRC_NUMBER = 253, IOPG_ERR_SRC_TYPE = 254, IOPG_ERR_SRC_SUBNUMBER = 255;

using IopgUserOutputCallback = void (*)(uint32_t softwareOutputs);

struct IopgDevice {
  FpgaDevice head;
  uint8_t inputsA, inputsB, inputsC, inputsD;  // sources of kinds 3-6
  uint8_t outputsA, outputsB, outputsC, outputsD, outputsE;  // destinations of kinds 0-4
  uint8_t delays, andGates, orGates, counters, interruptLines, extraSources, softwareSignalLimit;
  uint32_t unused0, unused1;
  uint32_t delayStride;  // register words per delay element
  uint32_t clockHz;
  uint32_t unused2;
  uint32_t hardwareUserOutputs;
  uint8_t softwareUserOutputs;
  uint32_t timestampRegisters, timestampBits, alignment;
  // ---- computed and kept by the driver ----
  uint32_t tableSize;
  int32_t interruptSelectors[16];
  int32_t interruptMask;
  uint8_t tickUs;
  uint32_t tickBasedCounters;
  int32_t counterFlags;
  int32_t control;
  uint32_t softwareOutputs;
  int32_t spare;
  IopgUserOutputCallback userOutputCallback;
};

// This build's generator.
extern IopgDevice g_ioMachinery0;

int Iopg_Init(IopgDevice* device);
// The routing table's number of entries and the width of its source field.
uint32_t Iopg_TableSize(const IopgDevice* device);
uint32_t Iopg_SourceBits(const IopgDevice* device);
// The selector word of a source, or a negative error code (-253 and so on).
int64_t Iopg_EncodeSource(const IopgDevice* device, const IopgSource* source);
// Selector of AND input andInput (counted over all AND inputs); source errors reported.
int Iopg_ConfigureAndOr_SetAndSrc(void* handle, uint32_t unused, uint32_t andInput, const IopgSource* source);
int Iopg_RegisterUserOutputCallback(void* handle, IopgUserOutputCallback callback);
// The IO stream converter's registers (debouncers at 0x200 + 8 j).
uint32_t iostream_converter_read(uint32_t reg);
int iostream_converter_write(uint32_t reg, uint32_t value);
