// Small helpers of the driver framework: processing-error raising and device-control names.
#pragma once

#include <string>

namespace zo {

// Raises zo::EImageProcessing: "'<name>' raised an internal exception (errorCode: <code>,
// additional information: <information>)".
[[noreturn]] void RaiseProcessingErrorWithCode(const std::string& name, int code, const std::string& information);
// 0 "dcUNDEFINED", 1 "dcArrival", 2 "dcRemoval", 3 "dcUpdateSystemSetting", 4 "dcAbort"; "UNKNOWN DEVICE CONTROL(0x....)" for any other code.
std::string DeviceControlCodeToString(int code);

}  // namespace zo
