// Helpers over the accepted input formats of a request.
#include "imageproc/request_format_state.h"

#include <algorithm>

namespace zo {

// Narrows and queries the formats a request still accepts: whatever the supported list lacks is
// erased in place and the survivors keep their order, so {A, B, C} against {C, A} leaves {A, C}.
void RestrictAcceptedFormats(RequestFormatState& state, const std::vector<int32_t>& supported) {
  std::vector<int32_t>& accepted = state.acceptedInputFormats;
  accepted.erase(std::remove_if(accepted.begin(), accepted.end(),
                                [&](int32_t f) { return std::find(supported.begin(), supported.end(), f) == supported.end(); }),
                 accepted.end());
}

// A linear search, so an empty accepted list gives false for each format.
bool IsAcceptedFormat(const RequestFormatState& state, int32_t format) {
  const std::vector<int32_t>& accepted = state.acceptedInputFormats;
  return std::find(accepted.begin(), accepted.end(), format) != accepted.end();
}

}  // namespace zo
