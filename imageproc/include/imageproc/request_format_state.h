// Access of the front ends to the fields a request hands on while it is prepared.
#pragma once

#include <cstdint>
#include <vector>

#include "driver_framework/proc_head.h"
#include "driver_framework/request_format_state.h"

namespace zo {

inline RequestFormatState& FormatStateOf(const CProcHead& request) { return request.GetFormatState(); }
// Sets the fields of a request back to their start values.
inline void ForgetFormatState(const CProcHead& request) { request.GetFormatState() = RequestFormatState{}; }

// Keeps in the accepted list only the formats that supported contains.
void RestrictAcceptedFormats(RequestFormatState& state, const std::vector<int32_t>& supported);
bool IsAcceptedFormat(const RequestFormatState& state, int32_t format);

}  // namespace zo
