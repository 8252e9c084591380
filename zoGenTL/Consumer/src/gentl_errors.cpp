// GenTL results as framework codes.
#include "gentl_errors.h"

namespace zo {

// Several GenTL results share one framework code, so the mapping can't be reversed: -1001, -1008
// and -1023 all become -2124. A caller that needs the exact GenTL result, for a message for
// instance, has to keep it before converting.
int32_t GCErrorToDriverError(int32_t code) {
  switch (code) {
    // Success stays 0, so a result can be tested against zero before or after the conversion.
    case 0: return 0;
    case -1001: case -1008: case -1023: return -2124;  // DEV_INTERNAL_ERROR
    case -1002: return -2104;                          // DMR_NOT_INITIALIZED
    case -1003: return -2126;                          // DMR_FUNCTION_NOT_IMPLEMENTED
    case -1004: return -2102;                          // DMR_DRV_ALREADY_IN_USE
    case -1005: return -2140;                          // DEV_ACCESS_DENIED
    case -1006: case -1007: case -1009: return -2108;  // DMR_INVALID_PARAMETER
    case -1010: return -2136;                          // DMR_EXECUTION_FAILED
    case -1011: return -2134;                          // DMR_TIMEOUT
    case -1012: return -2135;                          // DMR_WAIT_ABANDONED
    case -1013: case -1018: return -2138;              // DEV_REQUEST_BUFFER_INVALID
    case -1014: return -2127;                          // DMR_FEATURE_NOT_AVAILABLE
    case -1015: case -1019: return -2112;              // DEV_INPUT_PARAM_INVALID
    case -1016: return -2123;                          // DMR_INPUT_BUFFER_TOO_SMALL
    case -1017: return -2014;                          // PROPHANDLING_PROP_VAL_ID_OUT_OF_BOUNDS
    case -1020: case -1021: return -2147;              // DMR_OUT_OF_MEMORY
    case -1022: return -2146;                          // DMR_BUSY
    // A code outside the table, such as a producer's own, passes through and remains recognisable
    // to the caller.
    default: return code;
  }
}

}  // namespace zo
