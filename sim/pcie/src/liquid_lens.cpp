// The liquid-lens controller model.
#include "sim/pcie/liquid_lens.h"

namespace sim::pcie {

LiquidLens::LiquidLens() { registers[5] = 0x21; }

// Collects one frame byte by byte: 0x02, command, register, length, data for a write, checksum.
// The result stays empty until the last byte arrives.
std::vector<uint8_t> LiquidLens::Receive(uint8_t byte) {
  if (m_frame.empty() && byte != 0x02) return {};
  m_frame.push_back(byte);
  if (m_frame.size() < 4) return {};
  const uint8_t command = m_frame[1], reg = m_frame[2], length = m_frame[3];
  const size_t total = command == 0x37 ? length + 5u : 5u;
  if (m_frame.size() < total) return {};
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < total; ++i) sum += m_frame[i];
  // The checksum is the low byte of the sum of all bytes before it.
  const bool good = (sum & 0xFF) == m_frame[total - 1] && length >= 1 && length <= 4 && reg + length <= registers.size();
  std::vector<uint8_t> frame = std::move(m_frame);
  m_frame.clear();
  // The frame is already cleared, so a silent lens stays in step but ignores writes.
  if (silent) return {};
  if (!good) return {0x02, command, 0x15, 0x06};
  if (command == 0x37) {
    for (uint8_t i = 0; i < length; ++i) registers[reg + i] = frame[4 + i];
    return {0x02, 0x37, 0x06, 0x3F};
  }
  std::vector<uint8_t> answer = {0x02, 0x38};
  unsigned data = 0;
  for (uint8_t i = 0; i < length; ++i) {
    answer.push_back(registers[reg + i]);
    data += registers[reg + i];
  }
  // 0x3A is 0x02 + 0x38, the two header bytes.
  answer.push_back(static_cast<uint8_t>(0x3A + data));
  return answer;
}

}  // namespace sim::pcie
