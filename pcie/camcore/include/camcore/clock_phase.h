// Board clocking and the FPGA utilities the sensor code relies on: the clock generator on the
// board I2C bus, the phase steps of the sensor-control and output clocks, the LVDS phase search,
// the fixed answers about the FPGA's clocking, the FPGA description record and single register
// access. Firmware-style: 0 / -1 results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "camcore/dbg_output.h"
#include "camcore/fpga_devices.h"

// One row of the clock generator's register list. mask 0: skipped; 0xFF: value written as is;
// else read-modify-write, new = (old & ~mask) | value.
struct Si5338Register {
  uint8_t reg, value, mask;
};
inline constexpr uint8_t SI5338_I2C_ADDRESS = 0xE0;
inline constexpr size_t SI5338_REGISTER_ROWS = 350;
extern const std::array<Si5338Register, SI5338_REGISTER_ROWS> g_SI5338Registers;

// Programs the generator on I2C module 0; -1 when it is not there, a transfer fails or it does not lock.
int SI5338_Init(uint8_t address, const Si5338Register* list, size_t rows);

// FPGA phase-step registers: each write moves the phase one step, 0 forward, 1 back.
inline constexpr uint32_t FPGA_CONTROL_CLOCK_PHASE_STEP = 0x200C0;
inline constexpr uint32_t FPGA_OUTPUT_CLOCK_PHASE_STEP = 0x200C4;
// The sensor controller's sticky LVDS receive error bits: bit 0 summary, bits 16.. one per lane.
inline constexpr uint32_t SCTRL_LVDS_ERRORS = 0x410;

// steps is taken as a signed 16-bit count.
int PLL_SetClockShift(int32_t steps);
// The same on the output clock, 1 ms after every step.
int sensorSetClockShift4Output(int32_t steps);
// The same for every clock.
int32_t internalSensorGetMaxControlPhaseShifts();
int32_t internalSensorGetMaxLVDSPhaseShifts();
// The sensor clock in kHz; the PLL itself is not reprogrammed.
int32_t set_int_pll_var(int32_t pllSelect, int32_t clockKHz, int32_t output, void* systemSwitches);

// The dynamic PLL reconfiguration and the video stream generator are not in this FPGA build: -1.
int dyn_pll_read(uint32_t reg, uint32_t* value);
int dyn_pll_read2(uint32_t reg, uint32_t* value);
int dyn_pll_write(uint32_t reg, uint32_t value);
int dyn_pll_write2(uint32_t reg, uint32_t value);
int setVideoStreamGenerator(uint32_t mode);
void lvdsmux_init(uint32_t value);
int lvdsmux_read(uint32_t reg, uint32_t* value);
int lvdsmux_write(uint32_t reg, uint32_t value);

// Searches the control-clock phase at which all LVDS lanes of the sensor controller receive
// cleanly and settles near the middle of that window; with searchTriggerPhase also checks the
// output clock. 0 when locked, -1 otherwise (the clock is left at a defined position).
ZO_CAMCORE_EXPORT int IMXCommonSetLVDSPhase(int32_t maxShift, int32_t hopReference, int32_t searchTriggerPhase);
extern "C" {
ZO_CAMCORE_EXPORT extern uint32_t g_LastLvdsPhaseSearchWasSuccessful;
ZO_CAMCORE_EXPORT extern uint32_t g_IMXLVDSFoundOtherResultsAtLongerWaitTimes;
}

// One 32-bit register at an FPGA byte address; both return 0.
int fpga_reg_read(uint32_t address, uint32_t* value);
int fpga_reg_write(uint32_t address, uint32_t value);
// The IO stream converter's register bank at 0x60400.
inline constexpr uint32_t IOSTREAM_CONVERTER_REGISTERS = 0x60400;
void fpgaSleep_ms(uint32_t ms);
uint32_t fpga_get_byte_length_of_io_info();
// The FPGA description record, built once from the product options and the sensor controller
// (bytes 35-38: the FPGA version 3.8.0.1).
const FpgaDescriptionRecord* get_fpga_info();
// The width alignment of the sensor window in pixels (the description's byte 46); 0xFF for none.
uint8_t SensorFpgaWidthStep();
