// The video stream functions' register checks.
#include "sim/pcie/video_stream.h"

#include <cstdio>
#include <initializer_list>

namespace sim::pcie {

namespace {

bool In(uint64_t offset, uint32_t base, uint32_t length) { return offset >= base && offset < base + length; }

bool KnownPackerCode(uint32_t code) {
  for (uint32_t known : {0x00u, 0x31u, 0x21u, 0x11u, 0x01u, 0x02u, 0x0Du, 0x08u, 0x0Bu, 0x0Au, 0x09u, 0x0Cu})
    if (code == known) return true;
  return false;
}

}  // namespace

bool VideoStream::Owns(uint64_t offset) const {
  return In(offset, kVideoPackerBase, 4) || In(offset, kDebayerBase, 0x14) || In(offset, kColorConverterBase, 0x34) ||
         In(offset, kStreamBrakeBase, 0x14);
}

void VideoStream::Fault(const char* what, uint64_t offset, uint32_t value) {
  char text[128];
  std::snprintf(text, sizeof text, "%s: 0x%08x at 0x%05llx", what, value, static_cast<unsigned long long>(offset));
  m_faults.emplace_back(text);
}

void VideoStream::Write(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (offset == kVideoPackerBase) {
    if (!KnownPackerCode(value)) Fault("packer: unknown code", offset, value);
    m_packerCode = value;
  } else if (In(offset, kDebayerBase, 0x14)) {
    const uint32_t reg = static_cast<uint32_t>(offset - kDebayerBase);
    if (reg == 0x00 && value != 2 && value != 0 && value != 4 && value != 8 && value != 12)
      Fault("debayer: unknown control", offset, value);
    if ((reg == 0x0C || reg == 0x10) && value > 0xFFFF) Fault("debayer: coefficient wider than 16 bits", offset, value);
    if (reg == 0x04 && value > 0x400) Fault("debayer: more beats than a line holds", offset, value);
  } else if (In(offset, kColorConverterBase, 0x34)) {
    const uint32_t reg = static_cast<uint32_t>(offset - kColorConverterBase);
    if (reg == 0x00) {
      if (value == 1) ++m_converterLoads;
      else Fault("converter: control other than 1", offset, value);
    } else if (reg >= 4 && reg % 4 == 0) {
      m_coefficients[(reg - 4) / 16][((reg - 4) % 16) / 4] = static_cast<int32_t>(value);
    }
  } else if (In(offset, kStreamBrakeBase, 0x14)) {
    const uint32_t reg = static_cast<uint32_t>(offset - kStreamBrakeBase);
    if (reg == 0x00 && value > 1) Fault("brake: enable other than 0 or 1", offset, value);
    if (reg != 0x00 && value > 0xFFFF) Fault("brake: value wider than 16 bits", offset, value);
  }
}

uint32_t VideoStream::PackerCode() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_packerCode;
}

int32_t VideoStream::Coefficient(int row, int slot) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_coefficients[row][slot];
}

int VideoStream::ConverterLoads() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_converterLoads;
}

std::vector<std::string> VideoStream::Faults() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_faults;
}

}  // namespace sim::pcie
