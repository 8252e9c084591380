// The FPGA's video stream functions in the register window: pixel packer (0x30000), debayer
// (0x31000), colour converter (0x32000) and stream brake (0x40000). Each checks a write as the
// hardware would (known packer codes, field widths) and records what it would not take as a fault.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim::pcie {

inline constexpr uint32_t kVideoPackerBase = 0x30000;
inline constexpr uint32_t kDebayerBase = 0x31000;
inline constexpr uint32_t kColorConverterBase = 0x32000;
inline constexpr uint32_t kStreamBrakeBase = 0x40000;
inline constexpr int kConverterFractionBits = 12;  // the packer descriptor's converter fraction bits

class VideoStream {
 public:
  bool Owns(uint64_t offset) const;
  void Write(uint64_t offset, uint32_t value);
  // The packer code in force.
  uint32_t PackerCode() const;
  // Converter coefficients as written: [output row][input channel: 0 R, 1 G, 2 B; 3 the offset].
  // An output row holds the coefficients of input channels 2, 1, 0 at 0x04, 0x08, 0x0C and the
  // offset at 0x10 (16 bytes a row), in fixed point with kConverterFractionBits.
  int32_t Coefficient(int row, int channel) const;
  // The stream's pixels as the packer sends them, from the debayered colour of each pixel (R, G, B
  // in 8 bits, width x height of them) or, for the raw codes, from the sensor's samples (12 bits,
  // width x height). Empty for a packer code whose layout this model does not produce.
  std::vector<uint8_t> Stream(const std::vector<uint8_t>& rgb, const std::vector<uint16_t>& raw) const;
  // The white-balance block on the sensor's 12-bit samples (width a row), before the debayer: with
  // bit 0 of control set, each sample times the gain of its Bayer position (256 = 1.0), clipped.
  // Position i is the site (x & 1, y & 1) of (1, 0), (0, 0), (1, 1), (0, 1).
  static void WhiteBalance(uint16_t control, const uint16_t (&gains)[4], uint32_t width, std::vector<uint16_t>& raw);
  static int WhiteBalancePosition(uint32_t x, uint32_t y) { return int(y & 1) * 2 + int(~x & 1); }
  // Times the converter was told to take new coefficients (a write of 1 to its register 0).
  int ConverterLoads() const;
  std::vector<std::string> Faults() const;

 private:
  void Fault(const char* what, uint64_t offset, uint32_t value);
  mutable std::mutex m_lock;  // guards everything below
  uint32_t m_packerCode = 0;
  int32_t m_coefficients[3][4] = {};
  int m_converterLoads = 0;
  std::vector<std::string> m_faults;
};

}  // namespace sim::pcie
