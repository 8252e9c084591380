// Small helpers of the driver framework: processing-error raising and device-control names.
#include "driver_framework/framework_helpers.h"

#include <iterator>

#include "support/exceptions.h"
#include "support/string_utils.h"

namespace zo {

void RaiseProcessingErrorWithCode(const std::string& name, int code, const std::string& information) {
  throw EImageProcessing(FormatString("'%s' raised an internal exception (errorCode: %d, additional information: %s)",
                                      name.c_str(), code, information.c_str()));
}

std::string DeviceControlCodeToString(int code) {
  static constexpr const char* kNames[] = {"dcUNDEFINED", "dcArrival", "dcRemoval", "dcUpdateSystemSetting",
                                           "dcAbort"};
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
  return FormatString("UNKNOWN DEVICE CONTROL(0x%04x)", static_cast<unsigned>(code));
}

}  // namespace zo
