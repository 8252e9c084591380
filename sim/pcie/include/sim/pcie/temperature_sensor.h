// A JC-42.4 temperature sensor on an I2C bus: a pointer register and 16-bit registers sent high
// byte first (1 configuration, 2-4 the upper, lower and critical limits, 5 the ambient
// temperature with its alarm bits, 6 manufacturer, 7 device), the temperature in 1/16 degree.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/pcie/i2c_master.h"

namespace sim::pcie {

class TemperatureSensor final : public I2cSlave {
 public:
  TemperatureSensor();
  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read(bool ack) override;
  void Stop() override;

  // The test side. Raw: the 13-bit two's complement temperature field of register 5.
  void SetRawTemperature(uint16_t raw);
  void SetTemperature(double degrees);
  uint16_t Register(uint8_t index) const;

 private:
  uint16_t Value(uint8_t index) const;
  mutable std::mutex m_lock;  // guards the registers and the transfer state
  std::array<uint16_t, 8> m_registers{};
  uint8_t m_pointer = 0;
  int m_byte = 0;  // bytes of the current transfer after the pointer
  bool m_writing = false;
  uint16_t m_incoming = 0;
};

}  // namespace sim::pcie
