// Fuzz target of the calibration-data reader: any block is refused or decodes to an image that matches
// its header and encodes back to the same values; the defective-pixel merge keeps its lists paired.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/flt_defective_pixel.h"
#include "imageproc/calibration_data.h"
#include "support/exceptions.h"
#include "support/sync.h"

namespace {

// Locates the calibration payload in an arbitrary block, then decodes it with the 16-bit flag set
// and cleared and hands the same bytes to the defective-pixel parser. EInvalidFileContent is the
// one accepted refusal. Any broken property traps, so the fuzzer records the input.
void CheckImage(const zo::CalibrationPayload& payload, bool signed16) {
  zo::CorrectionImage image;
  try {
    image = zo::DecodeCorrectionImage(payload, signed16);
  } catch (const zo::EInvalidFileContent&) {
    return;
  }
  if (!image.hasHeader) {
    // Data without a header holds two bytes per value, so a payload of 7 bytes must be refused: no
    // count doubled gives 7.
    if (image.values.size() * 2 != payload.size) __builtin_trap();
    return;
  }
  if (image.width <= 0 || image.height <= 0 || image.attributes.size() > 32) __builtin_trap();
  // Both factors are widened first, so a large width and height do not overflow int.
  if (image.values.size() != size_t(image.width) * size_t(image.height)) __builtin_trap();
  const bool narrow = payload.tag == zo::kCorrectionTag16Bit;
  const std::vector<uint8_t> again = zo::EncodeCorrectionImage(image, narrow);
  const zo::CalibrationPayload copy{payload.tag, again.data(), again.size()};
  // This decode stands outside the try block: a refusal of the reader's own encoding also ends the
  // run.
  if (zo::DecodeCorrectionImage(copy, signed16).values != image.values) __builtin_trap();
}

void CheckDefectivePixels(const zo::CalibrationPayload& payload) {
  zo::CCriticalSection lock;
  std::vector<int32_t> x, y;
  uint32_t maximum = 64;
  zo::CFltDefectivePixel filter(&lock, &x, &y, &maximum);
  filter.ParseLegacyBlob(payload.data, payload.size);
  if (x.size() != y.size() || x.size() > maximum) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zo::CalibrationPayload payload;
  try {
    payload = zo::LocateCalibrationPayload(data, size);
  } catch (const zo::EInvalidFileContent&) {
    return 0;
  }
  if (payload.tag == 0) return 0;
  // The payload must be the tail of the input, ending exactly at its last byte.
  if (payload.data < data || payload.data + payload.size != data + size) __builtin_trap();
  CheckImage(payload, true);
  CheckImage(payload, false);
  CheckDefectivePixels(payload);
  return 0;
}
