// Simulated chips of a USB2 camera's sensor head: the head's own I2C devices and the sensor chips.
#pragma once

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
  explicit SensorHeadChip(Config config) : m_config(config) {}
  SensorHeadChip() : SensorHeadChip(Config{}) {}
  bool Claims(uint8_t device, bool in) const override;
  bool Transfer(uint8_t device, int subAddress, bool in, uint8_t* data, size_t n,
                std::vector<SensorWrite>& log) override;

 private:
  Config m_config;
  int m_ramPolls = 0;
  uint8_t m_frequencyCommand = 0;
};

// A sensor chip with 8-bit register addresses and 16-bit registers, written high byte first at its write
// address. Reads follow the chip's protocol. Every write is logged with the write address.
class RegisterChip16 : public I2cChip {
 public:
  enum class ReadProtocol {
    HighThenF0,  // a read at the register gives its high byte; a read at 0xF0 then gives the low byte
  };
  RegisterChip16(uint8_t writeAddress, ReadProtocol protocol, std::map<uint8_t, uint16_t> resetValues);
  bool Claims(uint8_t device, bool) const override { return (device & 0xFE) == m_address; }
  bool Transfer(uint8_t device, int subAddress, bool in, uint8_t* data, size_t n,
                std::vector<SensorWrite>& log) override;
  // Not thread-safe against a running transfer; tests read after the driver is done.
  uint16_t Register(uint8_t reg) const { return m_regs[reg]; }

 private:
  uint8_t m_address;
  ReadProtocol m_protocol;
  uint16_t m_regs[256] = {};
  uint8_t m_pointer = 0;
};

// The MT9V033 at 0x90/0x91, chip version in register 0x00 (0x1313 or 0x1324).
std::shared_ptr<RegisterChip16> MakeMt9v033Chip(uint16_t chipVersion = 0x1324);

}  // namespace sim::usb2
