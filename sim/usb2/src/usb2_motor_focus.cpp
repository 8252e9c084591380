// A simulated motor-focus lens controller behind its ASCII command bridge (I2C 0x66).
#include "sim/usb2_motor_focus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim::usb2 {

bool MotorFocusChip::Transfer(uint8_t, int subAddress, bool in, uint8_t* data, size_t n, std::vector<SensorWrite>&) {
  if (in) {
    // The answer, then zeros.
    for (size_t i = 0; i < n; ++i) data[i] = i < m_answer.size() ? static_cast<uint8_t>(m_answer[i]) : 0;
    return true;
  }
  if (subAddress >= 0) m_pending.push_back(static_cast<char>(subAddress));
  m_pending.append(reinterpret_cast<const char*>(data), n);
  size_t end = 0;
  while ((end = m_pending.find('\r')) != std::string::npos) {
    const std::string command = m_pending.substr(0, end);
    m_pending.erase(0, end + 1);
    m_commands.push_back(command);
    Answer(command);
  }
  return true;
}

void MotorFocusChip::Answer(const std::string& command) {
  char text[64];
  if (command.rfind("<06 ", 0) == 0 && command.size() >= 15) {
    const int direction = command[4] - '0';
    const auto increment = static_cast<int32_t>(std::strtoul(command.c_str() + 6, nullptr, 16));
    m_target = direction == 1 ? m_position + increment : m_position - increment;
    m_answer = command + "\r";
  } else if (command.rfind("<08 ", 0) == 0) {
    m_target = static_cast<int32_t>(std::strtoul(command.c_str() + 4, nullptr, 16));
    m_answer = command + "\r";
  } else if (command == "<10>") {
    const int32_t delta = std::clamp(m_target - m_position, -m_step, m_step);
    m_position += delta;
    const int32_t remaining = m_target - m_position;
    std::snprintf(text, sizeof text, "<10 0x%x %d %d>\r", remaining != 0 ? 0x80000 : 0, m_position, remaining);
    m_answer = text;
  } else {
    m_answer = command + "\r";
  }
}

}  // namespace sim::usb2
