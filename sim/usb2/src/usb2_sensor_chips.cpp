// The simulated sensor head devices and sensor chips on the camera's I2C bus.
#include "sim/usb2_sensor_chips.h"

#include <algorithm>

namespace sim::usb2 {

namespace {
constexpr uint16_t kA1000RollingShutterId = 0x2400;
constexpr uint8_t kControl = 0x36, kRamTest = 0x38, kRamStatus = 0x34, kDigout = 0x3A, kRunOrHwInfo = 0x3C,
                  kCcdOrVersion = 0x3E, kFrequency = 0x2E, kMotorFocus = 0x66;

uint64_t ClocksToNs(uint64_t clocks, uint32_t pixelClock_kHz) {
  return pixelClock_kHz ? clocks * 1000000ull / pixelClock_kHz : 0;
}
}  // namespace

bool SensorHeadChip::Claims(uint8_t device, bool in) const {
  switch (device) {
    case kControl: case kRamTest: case kDigout: case kRunOrHwInfo: case kCcdOrVersion: case kFrequency: return true;
    case kRamStatus: return in;  // 0x35; writes to 0x34 are the FPGA's address-high byte
    case kMotorFocus: return true;  // absent: never acknowledges
    default: return false;
  }
}

bool SensorHeadChip::Transfer(uint8_t device, int sub, bool in, uint8_t* data, size_t n,
                              std::vector<SensorWrite>& log) {
  if (device == kMotorFocus) return false;
  if (!in) {
    if (device == kFrequency && n > 0) m_frequencyCommand = data[n - 1];
    if (device == kRamTest && n > 0 && data[n - 1] == 8) m_ramPolls = 0;
    if (device == kRamTest && n > 0) m_binning = data[n - 1];
    if (device == kControl && n > 0) m_control = data[n - 1];
    uint32_t v = 0;
    for (size_t i = 0; i < n && i < 4; ++i) v = (v << 8) | data[i];
    log.push_back({device, static_cast<uint16_t>(sub < 0 ? 0 : sub), v});
    return true;
  }
  uint8_t answer = 0;
  switch (device) {
    case kCcdOrVersion: answer = m_config.fpgaVersion; break;
    case kRunOrHwInfo: answer = m_config.hwInfo; break;
    case kDigout: answer = m_inputs.load(); break;
    case kRamStatus:
      ++m_ramPolls;
      answer = (m_config.ramTestPolls >= 0 && m_ramPolls >= m_config.ramTestPolls) ? 0x01 : 0x00;
      break;
    case kRamTest: answer = m_config.ramTestErrors; break;  // 0x39
    case kFrequency:
      // Status byte: bit 0 done, bits 7..1 the low count bits; after command | 0x10 the high byte.
      answer = (m_frequencyCommand & 0x10) ? static_cast<uint8_t>(m_config.frequencyCount >> 7)
                                           : static_cast<uint8_t>(((m_config.frequencyCount & 0x7F) << 1) | 1);
      break;
    default: return false;
  }
  for (size_t i = 0; i < n; ++i) data[i] = answer;
  return true;
}

uint32_t SensorHeadChip::PixelClock_kHz(uint8_t control) {
  switch (control & 0xF8) {
    case 0x30: return 6000;
    case 0x20: return 8000;
    case 0x50: return 10000;
    case 0x10: return 12000;
    case 0x40: return 20000;
    case 0x88:
      return 27000;
    case 0xC8: return 32000;
    case 0xC0: return 40000;
    case 0x80: return 48000;
    default: return 24000;
  }
}

RegisterChip16::RegisterChip16(uint8_t writeAddress, ReadProtocol protocol, std::map<uint8_t, uint16_t> resetValues)
    : m_address(writeAddress), m_protocol(protocol) {
  for (auto [reg, value] : resetValues) m_regs[reg] = value;
}

bool RegisterChip16::Transfer(uint8_t, int sub, bool in, uint8_t* data, size_t n, std::vector<SensorWrite>& log) {
  if (in) {
    if (n != 1) return false;
    if (m_protocol == ReadProtocol::HighThenNext) {
      if (sub >= 0) m_pointer = static_cast<uint8_t>(sub);
      data[0] = static_cast<uint8_t>(sub >= 0 ? m_regs[m_pointer] >> 8 : m_regs[m_pointer]);
      return true;
    }
    if (sub < 0) return false;
    if (m_protocol == ReadProtocol::HighThenF0) {
      if (sub == 0xF0) {
        data[0] = static_cast<uint8_t>(m_regs[m_pointer]);
      } else {
        m_pointer = static_cast<uint8_t>(sub);
        data[0] = static_cast<uint8_t>(m_regs[m_pointer] >> 8);
      }
    }
    return true;
  }
  if (sub < 0 || n % 2 != 0) return false;
  uint8_t reg = static_cast<uint8_t>(sub);
  for (size_t i = 0; i + 1 < n; i += 2, ++reg) {
    m_regs[reg] = static_cast<uint16_t>((data[i] << 8) | data[i + 1]);
    log.push_back({m_address, reg, m_regs[reg]});
  }
  return true;
}

std::shared_ptr<RegisterChip16> MakeMt9v033Chip(uint16_t chipVersion) {
  return std::make_shared<RegisterChip16>(0x90, RegisterChip16::ReadProtocol::HighThenF0,
                                          std::map<uint8_t, uint16_t>{{0x00, chipVersion}, {0x35, 0x0010}});
}

std::shared_ptr<RegisterChip16> MakeMt9m001Chip() {
  return std::make_shared<RegisterChip16>(0xBA, RegisterChip16::ReadProtocol::HighThenNext,
                                          std::map<uint8_t, uint16_t>{{0x00, 0x8431}});
}

void Mt9m001ImageWindow(const RegisterChip16& chip, uint32_t& width, uint32_t& height) {
  const uint16_t readOptions = chip.Register(0x20);
  width = (chip.Register(0x04) + 1u) / ((readOptions & 0x08) ? 2u : 1u);
  height = (chip.Register(0x03) + 1u) / ((readOptions & 0x10) ? 2u : 1u);
}

FrameTiming Mt9m001FrameTiming(const RegisterChip16& chip, uint32_t pixelClock_kHz) {
  constexpr uint64_t kResetClocks = 180;
  uint32_t columns = 0, rows = 0;
  Mt9m001ImageWindow(chip, columns, rows);
  const uint64_t row = std::max<uint64_t>(columns, 316) + 244, shutter = chip.Register(0x09);
  const uint64_t exposure = shutter * row > kResetClocks ? shutter * row - kResetClocks : 0;
  const uint64_t frameRows = std::max<uint64_t>(rows + chip.Register(0x06), shutter + 1);
  return {ClocksToNs(exposure, pixelClock_kHz), ClocksToNs(frameRows * row, pixelClock_kHz)};
}

void Mt9v033ImageWindow(const RegisterChip16& chip, uint32_t& width, uint32_t& height) {
  const uint16_t readMode = chip.Register(0x0D);
  width = chip.Register(0x04) >> ((readMode >> 2) & 3);
  height = chip.Register(0x03) >> (readMode & 3);
}

FrameTiming Mt9v033FrameTiming(const RegisterChip16& chip, uint32_t pixelClock_kHz) {
  uint32_t columns = 0, rows = 0;
  Mt9v033ImageWindow(chip, columns, rows);
  const uint64_t row = uint64_t(chip.Register(0x04)) + chip.Register(0x05);
  const uint64_t exposure = chip.Register(0x0B) * row + chip.Register(0xD5);
  const uint64_t readout = (rows + uint64_t(chip.Register(0x06))) * row;
  const bool simultaneous = chip.Register(0x07) & 0x100;
  const uint64_t period = simultaneous ? std::max(readout, exposure) : exposure + readout;
  return {ClocksToNs(exposure, pixelClock_kHz), ClocksToNs(period, pixelClock_kHz)};
}

std::shared_ptr<RegisterChip16> MakeMt9p031Chip() {
  return std::make_shared<RegisterChip16>(0xBA, RegisterChip16::ReadProtocol::HighThenNext,
                                          std::map<uint8_t, uint16_t>{{0x00, 0x1801}});
}

RegisterChip16Addr16::RegisterChip16Addr16(uint8_t writeAddress, std::map<uint16_t, uint16_t> resetValues)
    : m_address(writeAddress), m_regs(std::move(resetValues)) {}

uint16_t RegisterChip16Addr16::Register(uint16_t reg) const {
  auto it = m_regs.find(reg);
  return it == m_regs.end() ? 0 : it->second;
}

bool RegisterChip16Addr16::Transfer(uint8_t, int sub, bool in, uint8_t* data, size_t n,
                                    std::vector<SensorWrite>& log) {
  if (sub < 0) return false;
  if (in) {
    for (size_t i = 0; i < n; ++i) {
      const uint16_t a = static_cast<uint16_t>(sub + i);
      const uint16_t v = Register(static_cast<uint16_t>(a & ~1u));
      data[i] = static_cast<uint8_t>((a & 1) ? v : v >> 8);
    }
    return true;
  }
  if (n % 2 != 0) return false;
  uint16_t reg = static_cast<uint16_t>(sub);
  for (size_t i = 0; i + 1 < n; i += 2, reg = static_cast<uint16_t>(reg + 2)) {
    m_regs[reg] = static_cast<uint16_t>((data[i] << 8) | data[i + 1]);
    if (auto m = m_mirrors.find(reg); m != m_mirrors.end()) m_regs[m->second] = m_regs[reg];
    if (auto m = m_mirrors.find(reg); m != m_mirrors.end()) m_regs[m->second] = m_regs[reg];
    log.push_back({m_address, reg, m_regs[reg]});
  }
  return true;
}

std::shared_ptr<RegisterChip16Addr16> MakeA1000Chip(uint16_t chipId, uint8_t revision) {
  const uint16_t fullRows = chipId == kA1000RollingShutterId ? 964 : 960;
  return std::make_shared<RegisterChip16Addr16>(
      0x20, std::map<uint16_t, uint16_t>{{0x3000, chipId},
                                         {0x300A, static_cast<uint16_t>(fullRows + 25)},
                                         {0x300C, 1650},
                                         {0x300E, static_cast<uint16_t>(revision << 8)},
                                         {0x30C6, 0x0300},
                                         {0x30C8, 0x0200},
                                         {0x30B2, 0x0280}});
}

bool A1000ImageWindow(const RegisterChip16Addr16& chip, uint32_t& width, uint32_t& height) {
  const int columns = chip.Register(0x3008) - chip.Register(0x3004) + 1;
  const int rows = chip.Register(0x3006) - chip.Register(0x3002) + 1 + ((chip.Register(0x3064) & 0x100) ? 4 : 0);
  const uint16_t binning = chip.Register(0x3032);
  const bool binColumns = binning == 1 || binning == 2, binRows = binning == 2;
  const bool colour = chip.Register(0x3000) == kA1000RollingShutterId ? !(chip.Register(0x30B0) & 0x80)
                                                                      : (chip.Register(0x306E) & 0x10) != 0;
  // A colour pair reaches two columns past its first one: the last two only close the pairs before them.
  const int edge = colour ? 2 : 0;
  const int sentColumns = binColumns ? (columns - edge) / 2 : columns;
  const int sentRows = binRows ? (rows - edge) / 2 : rows;
  if (sentColumns <= 0 || sentRows <= 0) return false;
  width = static_cast<uint32_t>(sentColumns);
  height = static_cast<uint32_t>(sentRows);
  return true;
}

FrameTiming A1000FrameTiming(const RegisterChip16Addr16& chip, uint32_t pixelClock_kHz) {
  const uint64_t line = chip.Register(0x300C), integration = chip.Register(0x3012);
  const uint64_t frameRows = std::max<uint64_t>(chip.Register(0x300A), integration + 1);
  return {ClocksToNs(integration * line, pixelClock_kHz), ClocksToNs(frameRows * line, pixelClock_kHz)};
}

std::shared_ptr<RegisterChip16Addr16> MakeMt9j003Chip(uint16_t chipId) {
  auto chip = std::make_shared<RegisterChip16Addr16>(0x20, std::map<uint16_t, uint16_t>{{0x3000, chipId}});
  chip->Mirror(0x0342, 0x300C);
  return chip;
}

RegisterChip8::RegisterChip8(uint8_t writeAddress, std::map<uint8_t, uint8_t> resetValues) : m_address(writeAddress) {
  for (auto [reg, value] : resetValues) m_regs[reg] = value;
}

bool RegisterChip8::Transfer(uint8_t, int sub, bool in, uint8_t* data, size_t n, std::vector<SensorWrite>& log) {
  if (sub >= 0) m_pointer = static_cast<uint8_t>(sub);
  for (size_t i = 0; i < n; ++i, ++m_pointer) {
    if (in) {
      data[i] = m_regs[m_pointer];
    } else {
      m_regs[m_pointer] = data[i];
      log.push_back({m_address, m_pointer, data[i]});
    }
  }
  return true;
}

std::shared_ptr<RegisterChip8> MakeKac2Chip(uint8_t chipId) {
  return std::make_shared<RegisterChip8>(0xAA, std::map<uint8_t, uint8_t>{{0x00, chipId}});
}

FrameTiming Mt9j003FrameTiming(const RegisterChip16Addr16& chip) {
  constexpr uint64_t kPixelPeriodNs = 25;
  const uint64_t line = chip.Register(0x0342) * kPixelPeriodNs;
  const uint64_t integration = chip.Register(0x3012);
  return {integration * line, std::max<uint64_t>(chip.Register(0x0340), integration + 1) * line};
}

FrameTiming Kac2FrameTiming(const RegisterChip8& chip, uint32_t columns, uint32_t rows, uint32_t pixelClock_kHz) {
  auto rowPair = [&chip](uint8_t high, uint8_t low) {
    return (uint64_t(chip.Register(high)) << 7) | (chip.Register(low) & 0x7F);
  };
  const uint64_t row = columns + 174ull, integrationRows = rowPair(0x31, 0x32), delayRows = rowPair(0x20, 0x21);
  const bool triggered = chip.Register(0x30) != 0, partial = chip.Register(0x15) & 0x08;
  uint64_t exposure = 0, period = 0;  // pixel clocks
  if (triggered || partial) {
    exposure = integrationRows * row;
    period = triggered ? exposure + rows * row : (std::max<uint64_t>(rows, integrationRows) + delayRows) * row;
  } else {
    exposure = (integrationRows + delayRows) * (columns + 140ull);
    period = exposure + rows * row;
  }
  return {ClocksToNs(exposure, pixelClock_kHz), ClocksToNs(period, pixelClock_kHz)};
}

FrameTiming Mt9p031FrameTiming(const RegisterChip16& chip, uint32_t pixelClock_kHz) {
  const uint64_t skip = chip.Register(0x22) & 3;
  const uint64_t columns = (chip.Register(0x04) + 1u) / ((chip.Register(0x23) & 3) + 1u);
  const uint64_t rows = (chip.Register(0x03) + 1u) / (skip + 1);
  const uint64_t row = 2 * std::max<uint64_t>((skip + 1) * 346 + 140, columns / 2 + chip.Register(0x05));
  const uint64_t width = (uint64_t(chip.Register(0x08) & 0x0F) << 16) | chip.Register(0x09);
  const uint64_t cut = 2 * ((skip + 1) * 208 + 1236) + 2ull * chip.Register(0x0C);
  const uint64_t exposure = width * row > cut ? width * row - cut : 0;
  const uint64_t frameRows = std::max<uint64_t>(rows + chip.Register(0x06) + 1, width + 1);
  return {ClocksToNs(exposure, pixelClock_kHz), ClocksToNs(frameRows * row, pixelClock_kHz)};
}

}  // namespace sim::usb2
