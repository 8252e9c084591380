// A simulated motor-focus lens controller behind its ASCII command bridge (I2C 0x66).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/usb2_camera.h"

namespace sim::usb2 {

// Commands end with a carriage return; each answer does too. "<06 d xxxxxxxx>" moves by a hexadecimal
// increment (d 1 near, 0 far), "<08 xxxxxxxx>" moves to a position, "<10>" answers
// "<10 status position remaining>" (status 0x80000 while moving). Each status request moves the lens by at
// most step counts. Every other command is echoed. Called under the camera's lock.
class MotorFocusChip : public I2cChip {
 public:
  explicit MotorFocusChip(int32_t step = 500) : m_step(step) {}
  bool Claims(uint8_t device, bool) const override { return (device & 0xFE) == 0x66; }
  bool Transfer(uint8_t device, int subAddress, bool in, uint8_t* data, size_t n,
                std::vector<SensorWrite>& log) override;

  // Every complete command received, in order (without the carriage return).
  std::vector<std::string> Commands() const { return m_commands; }
  int32_t Position() const { return m_position; }

 private:
  void Answer(const std::string& command);

  int32_t m_step;
  int32_t m_position = 0;
  int32_t m_target = 0;
  std::string m_pending;
  std::string m_answer;
  std::vector<std::string> m_commands;
};

}  // namespace sim::usb2
