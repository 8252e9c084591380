// Simulated chips of a USB2 camera's sensor head: the head's own I2C devices and the sensor chips.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/usb2_camera.h"

namespace sim::usb2 {

// The head's own devices: control register 0x36, SDRAM test 0x38/0x35/0x39, digital outputs 0x3A and
// inputs 0x3B, real-time controller run 0x3C, FPGA hardware information 0x3D, CCD signal processor 0x3E,
// FPGA version 0x3F, frequency counter 0x2E. Writes to 0x36, 0x38, 0x3A, 0x3C and 0x3E are logged with
// reg = the sub-address (0 without one). The motor-focus bridge (0x66) answers only when present.
class SensorHeadChip : public I2cChip {
 public:
  struct Config {
    uint8_t fpgaVersion = 50;
    uint8_t hwInfo = 0x80;
    uint8_t digitalInputs = 0;
    int ramTestPolls = 1;  // status reads before the SDRAM test reports done; -1: never
    uint8_t ramTestErrors = 0;
    uint16_t frequencyCount = 0;
  };
  explicit SensorHeadChip(Config config) : m_config(config), m_inputs(config.digitalInputs) {}
  SensorHeadChip() : SensorHeadChip(Config{}) {}
  bool Claims(uint8_t device, bool in) const override;
  bool Transfer(uint8_t device, int subAddress, bool in, uint8_t* data, size_t n,
                std::vector<SensorWrite>& log) override;

  // The digital inputs (bits 0-3) that reads of 0x3B answer. Thread-safe.
  void SetDigitalInputs(uint8_t bits) { m_inputs.store(bits & 0x0F); }
  uint8_t DigitalInputs() const { return m_inputs.load(); }
  // The control register (0x36): bit 0 runs the sensor timing, bits 3-7 select the pixel clock.
  uint8_t Control() const { return m_control; }
  // The last byte written to 0x38: on CCD heads the binning control (bit 2 combines columns, bits 4-7 the
  // factor - 2), also the SDRAM test's command.
  uint8_t BinningControl() const { return m_binning; }
  // The pixel clock in kHz that the control register's bits 3-7 select (24000 for an unknown code).
  static uint32_t PixelClock_kHz(uint8_t control);

 private:
  Config m_config;
  int m_ramPolls = 0;
  uint8_t m_frequencyCommand = 0;
  std::atomic<uint8_t> m_inputs;
  uint8_t m_control = 0;
  uint8_t m_binning = 0;
};

// A sensor chip with 8-bit register addresses and 16-bit registers, written high byte first at its write
// address. Reads follow the chip's protocol. Every write is logged with the write address.
class RegisterChip16 : public I2cChip {
 public:
  enum class ReadProtocol {
    HighThenF0,   // a read at the register gives its high byte; a read at 0xF0 then gives the low byte
    HighThenNext,  // a read at the register gives its high byte; a read without sub-address the low byte
  };
  RegisterChip16(uint8_t writeAddress, ReadProtocol protocol, std::map<uint8_t, uint16_t> resetValues);
  bool Claims(uint8_t device, bool) const override { return (device & 0xFE) == m_address; }
  bool Transfer(uint8_t device, int subAddress, bool in, uint8_t* data, size_t n,
                std::vector<SensorWrite>& log) override;
  // Not thread-safe against a running transfer; tests read after the driver is done.
  uint16_t Register(uint8_t reg) const { return m_regs[reg]; }
  void SetRegister(uint8_t reg, uint16_t value) { m_regs[reg] = value; }

 private:
  uint8_t m_address;
  ReadProtocol m_protocol;
  uint16_t m_regs[256] = {};
  uint8_t m_pointer = 0;
};

// A sensor chip with 16-bit register addresses and 16-bit registers behind 16-bit sub-addresses. Writes
// carry the register high byte first; reads are byte reads: the byte at R is the high byte of register R,
// the byte at R + 1 its low byte. Every write is logged with the write address.
class RegisterChip16Addr16 : public I2cChip {
 public:
  RegisterChip16Addr16(uint8_t writeAddress, std::map<uint16_t, uint16_t> resetValues);
  bool Claims(uint8_t, bool) const override { return false; }
  bool Claims16(uint8_t device) const override { return (device & 0xFE) == m_address; }
  bool Transfer(uint8_t device, int subAddress, bool in, uint8_t* data, size_t n,
                std::vector<SensorWrite>& log) override;
  uint16_t Register(uint16_t reg) const;
  void SetRegister(uint16_t reg, uint16_t value) { m_regs[reg] = value; }
  // A write to from also lands in to (a configuration register and its read-only copy).
  void Mirror(uint16_t from, uint16_t to) { m_mirrors[from] = to; }

 private:
  uint8_t m_address;
  std::map<uint16_t, uint16_t> m_regs;
  std::map<uint16_t, uint16_t> m_mirrors;
};

// The A1000 chips at 0x20/0x21: the chip ID in 0x3000 (0x2400 rolling shutter; 0x2401, 0x0554, 0x0754
// global shutter), the revision in the high byte of 0x300E, temperature calibration 0x300 / 0x200, the line
// length 1650 in 0x300C and a frame of the full array and 25 rows of blanking in 0x300A.
std::shared_ptr<RegisterChip16Addr16> MakeA1000Chip(uint16_t chipId = 0x2400, uint8_t revision = 0x31);
// The image an A1000 sends: the window 0x3002/0x3004 .. 0x3006/0x3008 and four embedded rows (0x3064 bit 8),
// combined by the digital binning 0x3032 (1: column pairs; 2: column and row pairs). A colour chip bins pixels
// of one colour, two apart, so the last two columns (rows) of a binned window only complete the pairs before
// them; the chip bins in colour when it is not in monochrome operation (rolling shutter: 0x30B0 bit 7 clear)
// or when told to (global shutter: 0x306E bit 4). false: an empty window.
bool A1000ImageWindow(const RegisterChip16Addr16& chip, uint32_t& width, uint32_t& height);
// The A1000's timing at the head's pixel clock: a row is the line length 0x300C in pixel clocks, a frame the
// frame length 0x300A in rows, or one row more than the coarse integration 0x3012, which is the exposure.
FrameTiming A1000FrameTiming(const RegisterChip16Addr16& chip, uint32_t pixelClock_kHz);

// The MT9J003 at 0x20/0x21: chip ID 0x2C01 in 0x3000; the line length written to 0x0342 reads back at 0x300C.
std::shared_ptr<RegisterChip16Addr16> MakeMt9j003Chip(uint16_t chipId = 0x2C01);
// The MT9J003's rolling shutter at its fixed 25 ns pixel period: coarse integration 0x3012 lines of the line
// length 0x0342; a frame is the frame length 0x0340 in lines, or one line more than the integration.
FrameTiming Mt9j003FrameTiming(const RegisterChip16Addr16& chip);

// A sensor chip with 8-bit register addresses and 8-bit registers. Every write is logged.
class RegisterChip8 : public I2cChip {
 public:
  RegisterChip8(uint8_t writeAddress, std::map<uint8_t, uint8_t> resetValues);
  bool Claims(uint8_t device, bool) const override { return (device & 0xFE) == m_address; }
  bool Transfer(uint8_t device, int subAddress, bool in, uint8_t* data, size_t n,
                std::vector<SensorWrite>& log) override;
  uint8_t Register(uint8_t reg) const { return m_regs[reg]; }

 private:
  uint8_t m_address;
  uint8_t m_regs[256] = {};
  uint8_t m_pointer = 0;
};

// The KAC2 at 0xAA/0xAB, chip ID 0x48 in register 0x00.
std::shared_ptr<RegisterChip8> MakeKac2Chip(uint8_t chipId = 0x48);
// The KAC2's timing for a window of columns x rows at the head's pixel clock. A row takes columns + 174
// clocks; integration rows n in 0x31/0x32 and delay rows d in 0x20/0x21 (high part, low 7 bits). Free
// running (0x30 = 0) with partial integration (0x15 bit 3), each row integrates n rows of a frame of rows + d;
// with full-frame integration the frame integrates n + d rows of columns + 140 clocks, then is read out.
// Triggered, the frame integrates n rows, then is read out.
FrameTiming Kac2FrameTiming(const RegisterChip8& chip, uint32_t columns, uint32_t rows, uint32_t pixelClock_kHz);

// The MT9V033 at 0x90/0x91, chip version in register 0x00 (0x1313 or 0x1324).
std::shared_ptr<RegisterChip16> MakeMt9v033Chip(uint16_t chipVersion = 0x1324);
// The image an MT9V033 sends: the window (0x03 rows, 0x04 columns) divided by the read mode's binning (0x0D
// bits 0-1 rows, bits 2-3 columns).
void Mt9v033ImageWindow(const RegisterChip16& chip, uint32_t& width, uint32_t& height);
// The MT9V033's timing at the head's pixel clock: a row is the window's width 0x04 and the horizontal
// blanking 0x05; the exposure is the shutter width 0x0B in rows and the fine shutter 0xD5 in clocks; a frame
// is the rows sent and the vertical blanking 0x06. Simultaneous mode (chip control 0x07 bit 8) exposes while
// the frame before is read, a long exposure stretching the frame; otherwise the read-out follows the exposure.
FrameTiming Mt9v033FrameTiming(const RegisterChip16& chip, uint32_t pixelClock_kHz);
// The MT9M001 at 0xBA/0xBB, chip version 0x8431 in register 0x00.
std::shared_ptr<RegisterChip16> MakeMt9m001Chip();
// The image an MT9M001 sends: rows 0x03 + 1 and columns 0x04 + 1, every second row with read options 2
// (0x20) bit 4 and every second column with bit 3.
void Mt9m001ImageWindow(const RegisterChip16& chip, uint32_t& width, uint32_t& height);
// The MT9M001's rolling shutter at the head's pixel clock: a row is the columns sent (at least 316) and 244
// clocks of blanking; the shutter width 0x09 in rows, less the 180-clock reset, is the exposure; a frame is
// the rows sent and the vertical blanking 0x06, or one row more than the shutter width.
FrameTiming Mt9m001FrameTiming(const RegisterChip16& chip, uint32_t pixelClock_kHz);
// The MT9P031 at 0xBA/0xBB, chip version 0x1801 in register 0x00 (sent high byte first).
std::shared_ptr<RegisterChip16> MakeMt9p031Chip();
// The MT9P031's rolling shutter at the head's pixel clock. A row is 2 x max((s + 1) x 346 + 140, columns / 2 +
// horizontal blanking 0x05) clocks, s the row skip of 0x22; the shutter width 0x08:0x09 in rows, less the
// reset overhead 2 x ((s + 1) x 208 + 1236) clocks and the shutter delay 0x0C in clock pairs, is the
// exposure. A frame is the rows read plus the vertical blanking 0x06 and one row, or one row more than the
// shutter width.
FrameTiming Mt9p031FrameTiming(const RegisterChip16& chip, uint32_t pixelClock_kHz);

}  // namespace sim::usb2
