// Result codes of the driver-library interface that the device entries, the enumerator and the configurator return.
#pragma once

namespace zo {

enum TDeviceErrorCode : int {
  DMR_DEV_NOT_FOUND = -2100,
  DMR_INVALID_PARAMETER = -2108,
  DEV_HANDLE_INVALID = -2111,
  DEV_INPUT_PARAM_INVALID = -2112,
  DEV_WRONG_INPUT_PARAM_COUNT = -2113,
  DEV_UNSUPPORTED_PARAMETER = -2120,
  DMR_INTERNAL_ERROR = -2122,
  DMR_INPUT_BUFFER_TOO_SMALL = -2123,
  DEV_INTERNAL_ERROR = -2124,
  DMR_FEATURE_NOT_AVAILABLE = -2127,
  DMR_EXECUTION_PROHIBITED = -2128,
  DMR_NEWER_LIBRARY_REQUIRED = -2133
};

}  // namespace zo
