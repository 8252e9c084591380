// The video stream functions' register checks.
#include "sim/pcie/video_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace sim::pcie {

namespace {

// Checks writes to the packer, debayer, colour converter and brake registers and applies the
// resulting settings to frames. Write notes odd values as faults, but keeps just the packer code,
// the converter's coefficients and a count of its loads. Stream later turns a frame into output
// bytes from that code and those coefficients. m_lock guards this state, while WhiteBalance works
// on its arguments alone.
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

// The caller holds m_lock. A text longer than 127 characters is cut, not overrun.
void VideoStream::Fault(const char* what, uint64_t offset, uint32_t value) {
  char text[128];
  std::snprintf(text, sizeof text, "%s: 0x%08x at 0x%05llx", what, value, static_cast<unsigned long long>(offset));
  m_faults.emplace_back(text);
}

void VideoStream::Write(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (offset == kVideoPackerBase) {
    if (!KnownPackerCode(value)) Fault("packer: unknown code", offset, value);
    // An unknown code is stored despite the fault, and Stream then returns no bytes for it.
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
      // Slots 0-2 hold input channels 2, 1, 0; slot 3 the offset.
      const uint32_t slot = ((reg - 4) % 16) / 4;
      // Each row takes 16 bytes. Register 0x14 gives row 1, slot 0, so channel 2; the last, 0x30,
      // gives row 2, slot 3, the offset.
      m_coefficients[(reg - 4) / 16][slot == 3 ? 3 : 2 - slot] = static_cast<int32_t>(value);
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

int32_t VideoStream::Coefficient(int row, int channel) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // The indices are not checked: row must be 0 to 2 and channel 0 to 3.
  return m_coefficients[row][channel];
}

std::vector<uint8_t> VideoStream::Stream(const std::vector<uint8_t>& rgb, const std::vector<uint16_t>& raw) const {
  uint32_t code;
  int32_t c[3][4];
  {
    // Copying under the lock gives the whole frame one set of settings, and the conversion runs
    // without blocking Write.
    std::lock_guard<std::mutex> guard(m_lock);
    code = m_packerCode;
    std::memcpy(c, m_coefficients, sizeof c);
  }
  std::vector<uint8_t> out;
  const size_t pixels = raw.size();
  switch (code) {
    case 0x00:  // 8 bits a sample
      out.reserve(pixels);
      // Keeps the upper 8 of 12 bits: 0xABC becomes 0xAB.
      for (uint16_t v : raw) out.push_back(static_cast<uint8_t>(v >> 4));
      return out;
    case 0x02:  // 12 bits a sample, two samples in three bytes, low bits first
      out.reserve((pixels * 3 + 1) / 2);
      for (size_t i = 0; i < pixels; i += 2) {
        // The samples 0xABC and 0x123 become the bytes 0xBC, 0x3A, 0x12. An odd last sample is
        // paired with 0 and takes two bytes, so three samples give five, as reserved.
        const uint16_t a = raw[i] & 0xFFF, b = i + 1 < pixels ? raw[i + 1] & 0xFFF : 0;
        out.push_back(static_cast<uint8_t>(a));
        out.push_back(static_cast<uint8_t>((a >> 8) | (b << 4)));
        if (i + 1 < pixels) out.push_back(static_cast<uint8_t>(b >> 4));
      }
      return out;
    case 0x08:  // three output rows a pixel, row 0 first
      out.reserve(rgb.size());
      for (size_t p = 0; p + 2 < rgb.size(); p += 3)
        for (int r = 0; r < 3; ++r) {
          // The offset is scaled by 255, so an offset of 1 << kConverterFractionBits adds full
          // scale. The sum is 64 bits wide because 32-bit coefficients times 255 would overflow 32
          // bits.
          int64_t v = int64_t{c[r][3]} * 255;
          for (int ch = 0; ch < 3; ++ch) v += int64_t{c[r][ch]} * rgb[p + ch];
          // The shift drops the fraction, rounding down; negative sums clamp to 0 and large ones
          // to 255.
          out.push_back(static_cast<uint8_t>(std::clamp<int64_t>(v >> kConverterFractionBits, 0, 255)));
        }
      return out;
    default: return out;
  }
}

void VideoStream::WhiteBalance(uint16_t control, const uint16_t (&gains)[4], uint32_t width,
                               std::vector<uint16_t>& raw) {
  // With bit 0 clear the samples stay as they are. A width of 0 must leave here too, as the loop
  // divides by it.
  if ((control & 1) == 0 || width == 0) return;
  for (size_t p = 0; p < raw.size(); ++p) {
    const uint32_t x = static_cast<uint32_t>(p % width), y = static_cast<uint32_t>(p / width);
    // A gain of 256 is 1.0. With 384, a sample of 1000 becomes 1500, while 3000 gives 4500 and is
    // clipped to 4095. The product of two 16-bit values fits 32 bits.
    const uint32_t v = (uint32_t{raw[p]} * gains[WhiteBalancePosition(x, y)]) >> 8;
    raw[p] = static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFF));
  }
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
