// The format fields of a request that the front ends hand on to each other while it is prepared.
#pragma once

#include <cstdint>
#include <vector>

#include "driver_framework/pixel_format.h"

namespace zo {

class CProcHead;

// What the chain elements tell each other about one request while they prepare it: the pixel format
// that reaches the next element, the destination format, the input formats the elements downstream
// accept and how many elements need an output buffer of their own.
struct RequestFormatState {
  int32_t currentPixelFormat = ibpfMono8;
  int32_t destinationPixelFormat = -1;  // Auto
  std::vector<int32_t> acceptedInputFormats;
  int32_t outputBufferCount = 0;
};

// The state of a request, created on first use. Thread-safe lookup; the state itself is used by the
// thread that owns the request in its life cycle.
RequestFormatState& FormatStateOf(const CProcHead& request);
// Drops the state of a request that goes away.
void ForgetFormatState(const CProcHead& request);

// Keeps in the accepted list only the formats that supported contains.
void RestrictAcceptedFormats(RequestFormatState& state, const std::vector<int32_t>& supported);
bool IsAcceptedFormat(const RequestFormatState& state, int32_t format);

}  // namespace zo
