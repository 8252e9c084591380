// Calibration data stored with a setting: locating, decoding and encoding the block, and the record
// that reads and writes it through the driver.
#include "imageproc/calibration_data.h"

#include <cstring>
#include <string>

#include "driver_framework/driver.h"
#include "driver_framework/pixel_format.h"
#include "support/exceptions.h"
#include "support/string_utils.h"

namespace zo {
namespace {

// Attribute slots follow four 32-bit fields (width, height, pixel format, attribute count), 4 x 4
// = 16 bytes. Each slot takes 8 bytes, key before value.
constexpr size_t kAttributeSlotsOffset = 16;

// Assembles the value byte by byte, low byte first, so neither the alignment of p nor the host's
// byte order matters: 01 02 00 00 reads as 513. The caller guarantees four readable bytes.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
int32_t ReadI32(const uint8_t* p) { return int32_t(ReadU32(p)); }
uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Counterpart of ReadU32: the low byte is written first.
void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Does not return, so the code after a failed check may rely on the checked condition.
[[noreturn]] void Refuse(const std::string& text) {
  throw EInvalidFileContent("Calibration data refused: " + text);
}

bool HasHeader(uint32_t tag) { return tag == kCorrectionTag16Bit || tag == kCorrectionTag32Bit; }

// Counts values, not bytes, and so reads 2 * count bytes. The bytes FF FF become -1 when signed16
// is set and 65535 otherwise.
std::vector<int32_t> Widen16(const uint8_t* p, size_t count, bool signed16) {
  std::vector<int32_t> values(count);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t v = ReadU16(p + 2 * i);
    values[i] = signed16 ? int32_t(int16_t(v)) : int32_t(v);
  }
  return values;
}

// Each header field is checked before it is used to size or index something, so the order of the
// checks matters.
CorrectionImage DecodeHeaded(const CalibrationPayload& payload, bool signed16) {
  if (payload.size < kCorrectionHeaderSize) {
    Refuse(
        FormatString("the header needs %zu bytes, the payload has %zu", kCorrectionHeaderSize, payload.size));
  }
  const uint8_t* p = payload.data;
  CorrectionImage image;
  image.hasHeader = true;
  image.width = ReadI32(p);
  image.height = ReadI32(p + 4);
  image.pixelFormat = ReadI32(p + 8);
  const int32_t count = ReadI32(p + 12);
  if (image.width <= 0 || image.height <= 0) Refuse(FormatString("size %dx%d", image.width, image.height));
  if (image.pixelFormat != ibpfMono32)
    Refuse(FormatString("pixel format %d instead of Mono32", image.pixelFormat));
  // Bounds the slot loop below, which must stay inside the fixed-size header.
  if (count < 0 || count > kCorrectionMaxAttributes) {
    Refuse(FormatString("%d attributes, at most %d fit", count, kCorrectionMaxAttributes));
  }
  const size_t bytes = payload.tag == kCorrectionTag16Bit ? 2 : 4;
  const uint64_t pixels = uint64_t(image.width) * uint64_t(image.height);
  const size_t stored = payload.size - kCorrectionHeaderSize;
  // The division comes first so that the multiplication cannot overflow for huge sizes. For 4x2
  // pixels of 2 bytes, 15 stored bytes fail the first test (8 > 7) and 17 the second (16 != 17);
  // only 16 pass.
  if (pixels > stored / bytes || pixels * bytes != stored) {
    Refuse(FormatString("%dx%d pixels of %zu bytes need %llu bytes, %zu are stored", image.width,
                        image.height, bytes, static_cast<unsigned long long>(pixels * bytes), stored));
  }
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* slot = p + kAttributeSlotsOffset + 8 * size_t(i);
    // A key that occurs twice keeps the value of its last slot.
    image.attributes[ReadI32(slot)] = ReadI32(slot + 4);
  }
  const uint8_t* data = p + kCorrectionHeaderSize;
  // signed16 matters for 16-bit data only; 32-bit values are read as signed in either case.
  if (bytes == 2) {
    image.values = Widen16(data, size_t(pixels), signed16);
  } else {
    image.values.resize(size_t(pixels));
    for (size_t i = 0; i < image.values.size(); ++i) image.values[i] = ReadI32(data + 4 * i);
  }
  return image;
}

}  // namespace

// Has three outcomes: an empty block or unknown tag gives a payload with tag 0, a malformed block
// throws, and otherwise the result points into the block. Nothing is copied, so the block must
// outlive the payload.
CalibrationPayload LocateCalibrationPayload(const uint8_t* block, size_t size) {
  CalibrationPayload payload;
  if (size == 0) return payload;
  if (!block || size < 8) Refuse(FormatString("a block of %zu bytes holds no tag and offset", size));
  const uint32_t tag = ReadU32(block);
  if (!HasHeader(tag) && tag != kCalibrationTagLegacy && tag != kCalibrationTagLegacyPlus8) return payload;
  // Held in 64 bits so that adding 8 to a stored offset near the 32-bit limit cannot wrap round
  // and pass the range test.
  uint64_t offset = ReadU32(block + 4);
  if (tag == kCalibrationTagLegacyPlus8) offset += 8;
  // An offset equal to the block size is allowed and yields an empty payload.
  if (offset < kCalibrationPayloadOffset || offset > size) {
    Refuse(FormatString("payload offset %llu outside the block of %zu bytes",
                        static_cast<unsigned long long>(offset), size));
  }
  payload.tag = tag;
  payload.data = block + offset;
  payload.size = size - size_t(offset);
  return payload;
}

std::vector<uint8_t> BuildCalibrationBlock(uint32_t tag, const uint8_t* payload, size_t size) {
  std::vector<uint8_t> block;
  block.reserve(size + kCalibrationPayloadOffset);
  AppendU32(block, tag);
  AppendU32(block, kCalibrationPayloadOffset);
  // With size 0 the payload pointer is not touched and may be null.
  if (size) block.insert(block.end(), payload, payload + size);
  return block;
}

// The tag selects the layout. Legacy data is a bare row of 16-bit values, so the image gets values
// but no size, format or attributes from it.
CorrectionImage DecodeCorrectionImage(const CalibrationPayload& payload, bool signed16) {
  if (payload.tag == 0 || (!payload.data && payload.size)) Refuse("no known tag");
  if (HasHeader(payload.tag)) return DecodeHeaded(payload, signed16);
  if (payload.size % 2 != 0)
    Refuse(FormatString("%zu bytes are no whole number of 16-bit values", payload.size));
  CorrectionImage image;
  image.values = Widen16(payload.data, payload.size / 2, signed16);
  return image;
}

std::vector<uint8_t> EncodeCorrectionImage(const CorrectionImage& image, bool narrow) {
  std::vector<uint8_t> out;
  AppendU32(out, uint32_t(image.width));
  AppendU32(out, uint32_t(image.height));
  AppendU32(out, uint32_t(image.pixelFormat));
  AppendU32(out, uint32_t(image.attributes.size()));
  int written = 0;
  for (const auto& [key, value] : image.attributes) {
    if (written++ == kCorrectionMaxAttributes) break;
    AppendU32(out, uint32_t(key));
    AppendU32(out, uint32_t(value));
  }
  // Zero-fills the unused attribute slots, so that the pixels start at kCorrectionHeaderSize,
  // where DecodeHeaded expects them.
  out.resize(kCorrectionHeaderSize, 0);
  for (int32_t v : image.values) {
    // Narrow output keeps the low 16 bits: -2 is stored as FE FF and comes back as -2 only if it
    // is decoded with signed16.
    if (narrow) {
      out.push_back(uint8_t(v));
      out.push_back(uint8_t(uint32_t(v) >> 8));
    } else {
      AppendU32(out, uint32_t(v));
    }
  }
  return out;
}

// Returns nothing when no data is stored or the tag is unknown, and throws when the block is
// malformed. The payload points into m_buffer, so the next Read or ReadProperty invalidates it.
std::optional<CalibrationPayload> CorrectionDataBlob::Read(int propertyIndex) {
  const int size = m_driver.GetCalibrationDataSize(propertyIndex);
  if (size <= 0) return std::nullopt;
  if (m_buffer.size() != size_t(size)) m_buffer.assign(size_t(size), 0);
  m_driver.ReadCalibrationData(propertyIndex, m_buffer.data(), m_buffer.size());
  return Evaluate();
}

std::optional<CalibrationPayload> CorrectionDataBlob::ReadProperty(HOBJ property) {
  m_buffer = CDriver::ReadBinaryValue(property);
  if (m_buffer.empty()) return std::nullopt;
  return Evaluate();
}

// Remembers the tag of the block just read; Write and WriteProperty put m_tag in front of the data
// they store.
std::optional<CalibrationPayload> CorrectionDataBlob::Evaluate() {
  const CalibrationPayload payload = LocateCalibrationPayload(m_buffer.data(), m_buffer.size());
  m_tag = payload.tag;
  if (payload.tag == 0) return std::nullopt;
  return payload;
}

void CorrectionDataBlob::Write(int propertyIndex, const uint8_t* data, size_t size) {
  const std::vector<uint8_t> block = BuildCalibrationBlock(m_tag, data, size);
  m_driver.WriteCalibrationData(propertyIndex, block.data(), block.size());
}

void CorrectionDataBlob::WriteProperty(HOBJ property, const uint8_t* data, size_t size) {
  const std::vector<uint8_t> block = BuildCalibrationBlock(m_tag, data, size);
  CDriver::WriteBinaryValue(property, block.data(), block.size());
}

}  // namespace zo
