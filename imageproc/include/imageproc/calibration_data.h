// Calibration data stored with a setting: the tagged block, the correction image it carries and the
// record that reads and writes it through the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "filters/flt_pixel_correction_base.h"
#include "objmodel/objmodel.h"

namespace zo {

class CDriver;

// Tags of a stored block (little-endian uint32 at byte 0) besides kCorrectionTag16Bit and
// kCorrectionTag32Bit, which carry a header of kCorrectionHeaderSize bytes.
inline constexpr uint32_t kCalibrationTagLegacy = 0x00FF00FF;       // no header, 16-bit values
inline constexpr uint32_t kCalibrationTagLegacyPlus8 = 0x12345678;  // no header, payload 8 bytes later
inline constexpr uint32_t kCalibrationPayloadOffset = 8;            // what writers store

// The payload of a block; tag 0 (and no data) when the block carries no known data.
struct CalibrationPayload {
  uint32_t tag = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Finds the payload of a block. Blocks of 0 bytes and unknown tags give tag 0; a block too short for
// its tag and offset, or whose offset points outside it, raises zo::EInvalidFileContent.
CalibrationPayload LocateCalibrationPayload(const uint8_t* block, size_t size);
// tag, the offset 8, then the payload.
std::vector<uint8_t> BuildCalibrationBlock(uint32_t tag, const uint8_t* payload, size_t size);

// A correction image as stored: Mono32 values, line after line.
struct CorrectionImage {
  bool hasHeader = false;  // false for the older tags: width and height are unknown (0)
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelFormat = 11;  // Mono32
  std::map<int32_t, int32_t> attributes;
  std::vector<int32_t> values;
};

// Decodes a payload located by LocateCalibrationPayload; 16-bit values are widened with sign when
// signed16. Anything that does not match its header (sizes, pixel count, format, attribute count)
// raises zo::EInvalidFileContent; nothing is read outside the payload.
CorrectionImage DecodeCorrectionImage(const CalibrationPayload& payload, bool signed16);
// The 272-byte header and the pixels (int16 when narrow, else int32) of a headed image.
std::vector<uint8_t> EncodeCorrectionImage(const CorrectionImage& image, bool narrow);

// Reads and writes one calibration-data property of the driver. Bound to the calling thread.
class CorrectionDataBlob {
 public:
  CorrectionDataBlob(CDriver& driver, uint32_t defaultTag) : m_driver(driver), m_tag(defaultTag) {}

  // The payload of the property (valid until the next Read), or nothing for an empty property or an
  // unknown tag (the record's tag is then 0). A damaged block raises zo::EInvalidFileContent.
  std::optional<CalibrationPayload> Read(int propertyIndex);
  // Replaces the property by the record's tag, the offset 8 and data.
  void Write(int propertyIndex, const uint8_t* data, size_t size);
  // The same for a binary property given by its handle (a setting's own copy).
  std::optional<CalibrationPayload> ReadProperty(HOBJ property);
  void WriteProperty(HOBJ property, const uint8_t* data, size_t size);

  uint32_t GetTag() const { return m_tag; }
  void SetTag(uint32_t tag) { m_tag = tag; }

 private:
  std::optional<CalibrationPayload> Evaluate();

  CDriver& m_driver;
  std::vector<uint8_t> m_buffer;
  uint32_t m_tag;
};

}  // namespace zo
