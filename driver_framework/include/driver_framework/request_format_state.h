// The fields of a request that the chain elements hand on to each other while it is prepared.
#pragma once

#include <cstdint>
#include <vector>

#include "driver_framework/pixel_format.h"

namespace zo {

// What the chain elements tell each other about one request while they prepare it: the pixel format
// that reaches the next element, the destination format, the input formats the elements downstream
// accept, how many elements need an output buffer of their own, the tap geometry of the image and
// whether a pixel-correction step marked the request for calibration.
struct RequestFormatState {
  int32_t currentPixelFormat = ibpfMono8;
  int32_t destinationPixelFormat = -1;  // Auto
  std::vector<int32_t> acceptedInputFormats;
  int32_t outputBufferCount = 0;
  int32_t tapsXGeometry = 0;  // 0 "1X": geometric order
  int32_t tapsYGeometry = 0;  // 0 "1Y"
  bool calibrationMark = false;
};

}  // namespace zo
