// A stepper-motor lens controller on the serial port at 115200 baud (motors 1 zoom, 2 focus,
// 3 iris) speaking "*" + request + CR; moves complete at once, clamped to the motor's range.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sim/pcie/uart.h"

namespace sim::pcie {

class StepperLens final : public SerialDevice {
 public:
  uint32_t BaudRate() const override { return 115200; }
  std::vector<uint8_t> Receive(uint8_t byte) override;
  std::array<int, 4> position{0, 100, 200, 300}, maximum{0, 1000, 2000, 3000};
  std::array<double, 4> manual{0, 50, 50, 50}, speed{0, 100, 100, 100}, acceleration{0, 100, 100, 100};
  std::array<char, 4> status{'G', 'G', 'G', 'G'};
  std::array<std::array<int, 4>, 100> sets{};
  bool autosave = false;
  std::vector<std::string> requests;  // every request line, without the CR

 private:
  std::string Answer(const std::string& request);
  std::string m_line;
};

}  // namespace sim::pcie
