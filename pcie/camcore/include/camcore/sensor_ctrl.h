// The FPGA's sensor controller, the sensor_ctrl_multi IP ("/dev/sensor_ctrl_2_0"): the control-RAM
// program (dimensions, I/O slots, sensor control chunks, pixel count), the exact-frame-rate
// generator, the dynamic registers, the LVDS reset and the block-scan settings. No locks: the
// sensor framework serialises.
#pragma once

#include <cstdint>

#include "camcore/fpga_devices.h"

// Writes the register at byte offset 4 * index of the block at base.
using SctrlRegisterWrite = void (*)(uint32_t base, uint32_t index, uint32_t value);

// A chunk of the control-RAM program; the user-data elements are chunks too, whose data the video
// stream functions fill in. The controller only reads the data.
struct ControlChunk {
  uint8_t command;
  uint8_t length;
  uint8_t* data;
  uint16_t ramOffset;  // control-RAM word of the command, minus 2048
};

inline constexpr uint32_t SCTRL_MAX_CHUNKS = 16;
inline constexpr uint32_t SCTRL_DYN_REGS = 8;

struct sctrl_multi_dev {
  FpgaDevice head;
  uint8_t beatPixels;
  uint8_t laneCount;
  uint8_t capability;
  uint8_t symbolsPerBeat;
  uint8_t efrtCounterBits;
  uint8_t efrtRoundsBits;
  uint8_t singleWrites;
  SctrlRegisterWrite writeRegister;
  uint16_t ioInfoLength;
  uint16_t height;
  uint16_t width;
  uint32_t pixelCount;
  uint8_t chunkCount;
  ControlChunk chunks[SCTRL_MAX_CHUNKS];
  uint16_t efrtPosition;
};

extern sctrl_multi_dev g_sensorCtrl20;  // "/dev/sensor_ctrl_2_0" at 0x20000

int sctrl_multi_init(sctrl_multi_dev* device);
sctrl_multi_dev* sctrl_multi_open(const char* name);
void sctrl_multi_set_reg_write_functions(sctrl_multi_dev* device, SctrlRegisterWrite function, uint8_t singleWrites);
void sctrl_multi_set_symbols_per_beat(sctrl_multi_dev* device, uint8_t n);
void sctrl_multi_set_nr_of_ios(sctrl_multi_dev* device, uint16_t n);
void sctrl_multi_set_dim_for_ctrl_ram(sctrl_multi_dev* device, uint16_t width, uint16_t height, uint32_t pixelCount);
// Adds a chunk to the program (before sctrl_multi_init_ctrl_ram); -1 when the table is full.
int sctrl_multi_add_chunk(sctrl_multi_dev* device, uint8_t command, uint8_t length, const uint8_t* data);
// 0, or -1 without a device, beat width or write function.
int sctrl_multi_init_ctrl_ram(sctrl_multi_dev* device);
// The word after the chunk; -1 without a write function.
int sctrl_multi_update_chunk(sctrl_multi_dev* device, const ControlChunk* chunk);
// The pixel words (pixelCount / beatPixels).
uint32_t sctrl_multi_dyn_set_dimensions(sctrl_multi_dev* device, uint16_t width, uint16_t height,
                                        uint32_t pixelCount);
// first and second take 3 + chunkCount bytes.
int sctrl_multi_get_ctrl_packet_layouts(sctrl_multi_dev* device, uint8_t* first, uint8_t* second);
void sctrl_multi_set_efrt(sctrl_multi_dev* device, double rate, uint32_t bit);
int sctrl_multi_get_efrt_counter_dimension(sctrl_multi_dev* device);
int sctrl_multi_get_efrt_rounds_dimension(sctrl_multi_dev* device);
int sctrl_multi_set_dyn_regs(sctrl_multi_dev* device, uint32_t count, const uint32_t* values);
int sctrl_multi_get_nr_of_dyn_regs(sctrl_multi_dev* device);
void sctrl_multi_hold_lvds_in_reset(sctrl_multi_dev* device, uint32_t on);
void sctrl_multi_reset_logic(sctrl_multi_dev* device);
int sctrl_multi_set_BlockscanAndLineToCut(sctrl_multi_dev* device, int blockscan, int line);
void sctrl_multi_set_tapsorter(sctrl_multi_dev* device, uint16_t value);
// The plain register write the camera core installs.
void sctrl_multi_io_write(uint32_t base, uint32_t index, uint32_t value);
