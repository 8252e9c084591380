// The sensor calibration record blob of a USB2 camera ("!SCD" user data): per pixel clock a row of values,
// bit-packed, most significant bit first.
#include "calibration_data.h"

#include "support/log_writer.h"

namespace zo {

namespace {

constexpr int kKeyWidth = 18;
constexpr size_t kHeaderSize = 5;
constexpr size_t kMaxCount = 255;

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t bytes) : m_data(data), m_bits(bytes * 8) {}
  bool read(int width, uint32_t& value) {
    if (width < 0 || width > 32 || m_position + static_cast<size_t>(width) > m_bits) return false;
    value = 0;
    for (int i = 0; i < width; ++i, ++m_position)
      value = (value << 1) | ((m_data[m_position / 8] >> (7 - m_position % 8)) & 1u);
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_bits;
  size_t m_position = 0;
};

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out, size_t start) : m_out(out), m_position(start * 8) {}
  void write(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i, ++m_position)
      if ((value >> i) & 1u) m_out[m_position / 8] |= static_cast<uint8_t>(0x80u >> (m_position % 8));
  }

 private:
  std::vector<uint8_t>& m_out;
  size_t m_position;
};

int SignificantBits(uint32_t value) {
  int bits = 0;
  while (value) ++bits, value >>= 1;
  return bits;
}

}  // namespace

bool DecodeCalibrationData(const uint8_t* blob, size_t length, CalibrationRecords& records, LogMsgWriter* log) {
  const char* name = "zo::DevicePendra::DecodeCalibrationData";
  if (!blob) {
    if (log) log->writeError("%s: ERROR!!! Invalid buffer pointer.\n", name);
    return false;
  }
  if (length <= 4) return true;
  if (blob[0] != 0 || blob[1] != 0) {
    if (log)
      log->writeError("%s: ERROR!!! Unsupported data format version(%d.%d). A newer driver will fix this problem.\n",
                      name, blob[0], blob[1]);
    return false;
  }
  const size_t count = length >= kHeaderSize ? blob[2] : 0;
  const size_t entries = length >= kHeaderSize ? blob[3] : 0;
  const int keyWidth = length >= kHeaderSize ? blob[4] & 0x3F : 0;
  if (length < kHeaderSize + entries) {
    if (log) log->writeError("%s: ERROR!!! The data ends before its descriptors(%zu bytes).\n", name, length);
    return false;
  }
  std::vector<int> widths(entries);
  std::vector<bool> signedField(entries);
  for (size_t i = 0; i < entries; ++i) {
    widths[i] = blob[kHeaderSize + i] & 0x3F;
    signedField[i] = blob[kHeaderSize + i] >= 64;
  }
  BitReader reader(blob + kHeaderSize + entries, length - kHeaderSize - entries);
  for (size_t r = 0; r < count; ++r) {
    uint32_t key = 0;
    std::vector<int32_t> values(entries);
    bool complete = reader.read(keyWidth, key);
    for (size_t i = 0; complete && i < entries; ++i) {
      uint32_t raw = 0;
      complete = reader.read(widths[i], raw);
      if (signedField[i] && widths[i] > 0 && widths[i] < 32 && (raw >> (widths[i] - 1)) & 1u)
        raw |= ~0u << widths[i];
      values[i] = static_cast<int32_t>(raw);
    }
    // A record the data does not hold completely is not used, nor any after it.
    if (!complete) {
      if (log) log->writeError("%s: ERROR!!! The data ends inside record %zu of %zu.\n", name, r, count);
      return false;
    }
    auto it = records.find(static_cast<int>(key));
    if (it == records.end()) {
      if (log)
        log->writeWarning("%s: WARNING! Found entry for frequency %d kHz, which is not supported by this device.\n",
                          name, static_cast<int>(key));
      continue;
    }
    it->second = values;
  }
  return true;
}

bool EncodeCalibrationData(const CalibrationRecords& records, const std::vector<CalibrationFieldLimits>& limits,
                           std::vector<uint8_t>& blob, LogMsgWriter* log) {
  const char* name = "zo::DevicePendra::EncodeCalibrationData";
  blob.clear();
  if (records.empty()) return true;
  if (records.size() > kMaxCount) {
    if (log) log->writeError("%s: ERROR!!! Too many records(%d), supported: %d.\n", name, int(records.size()), 255);
    return false;
  }
  const size_t entries = records.begin()->second.size();
  if (entries > kMaxCount) {
    if (log) log->writeError("%s: ERROR!!! Too many entries per record(%d), supported: %d.\n", name, int(entries), 255);
    return false;
  }
  std::vector<int> widths(entries, 32);
  std::vector<uint8_t> descriptors(entries, 32);
  int recordBits = kKeyWidth;
  for (size_t i = 0; i < entries; ++i) {
    const CalibrationFieldLimits l = i < limits.size() ? limits[i] : CalibrationFieldLimits{};
    const int64_t minimum = l.minimum, maximum = l.maximum;
    const int64_t m = (-minimum - 1) <= maximum ? maximum : -minimum;
    int width = SignificantBits(static_cast<uint32_t>(m < 0 ? 0 : m)) + (minimum < 0 ? 1 : 0);
    if (width > 32) width = 32;
    widths[i] = width;
    descriptors[i] = static_cast<uint8_t>(width | (minimum < 0 ? 0x80 : 0));
    recordBits += width;
  }
  const size_t start = kHeaderSize + entries;
  blob.assign(start + static_cast<size_t>((recordBits + 7) / 8) * records.size(), 0);
  blob[2] = static_cast<uint8_t>(records.size());
  blob[3] = static_cast<uint8_t>(entries);
  blob[4] = kKeyWidth;
  for (size_t i = 0; i < entries; ++i) blob[kHeaderSize + i] = descriptors[i];
  BitWriter writer(blob, start);
  for (const auto& [clock, values] : records) {
    writer.write(static_cast<uint32_t>(clock) & ((1u << kKeyWidth) - 1), kKeyWidth);
    for (size_t i = 0; i < entries; ++i) {
      const uint32_t v = static_cast<uint32_t>(i < values.size() ? values[i] : 0);
      writer.write(widths[i] < 32 ? v & ((1u << widths[i]) - 1) : v, widths[i]);
    }
  }
  return true;
}

}  // namespace zo
