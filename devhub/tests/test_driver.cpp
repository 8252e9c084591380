// A driver library for the device manager's tests: the six entry points with trivial bodies that
// record their calls. Variants: TEST_DRIVER_OMIT_GET_PARAM leaves DriverGetParam out,
// TEST_DRIVER_INIT_RESULT sets what DriverInit answers; the version note is set per variant.
#include "test_driver_state.h"

#ifndef TEST_DRIVER_INIT_RESULT
#define TEST_DRIVER_INIT_RESULT 0
#endif

#define TEST_DRIVER_API extern "C" __attribute__((visibility("default")))

namespace {
TestDriverState g_state;
constexpr int kUnsupportedParameter = -2120;
constexpr int kInvalidParameter = -2108;
}  // namespace

TEST_DRIVER_API TestDriverState* TestDriverGetState() { return &g_state; }

TEST_DRIVER_API int DriverEnum(HOBJ hDeviceList) {
  ++g_state.enumCount;
  g_state.lastEnumList = hDeviceList;
  return 0;
}

TEST_DRIVER_API int DriverEnumClose() {
  ++g_state.enumCloseCount;
  return 0;
}

TEST_DRIVER_API int DriverInit(HOBJ hDevEntry, HOBJ* pHDrv) {
  ++g_state.initCount;
  if (!pHDrv) return kInvalidParameter;
  if (TEST_DRIVER_INIT_RESULT != 0) return TEST_DRIVER_INIT_RESULT;
  *pHDrv = hDevEntry + 1;
  return 0;
}

TEST_DRIVER_API int DriverClose(HOBJ) {
  ++g_state.closeCount;
  return 0;
}

#ifndef TEST_DRIVER_OMIT_GET_PARAM
TEST_DRIVER_API int DriverGetParam(HOBJ, int param, const UParam*, int, UParam* out, int outCount) {
  if (param != 0) return kUnsupportedParameter;
  if (out && outCount > 0) {
    out[0].type = ptUInt;
    out[0].value.intVal = 1;
  }
  return 0;
}
#endif

TEST_DRIVER_API int DriverSetParam(HOBJ hDrv, int param, const UParam* values, int count) {
  ++g_state.setParamCount;
  g_state.lastSetParamHandle = hDrv;
  g_state.lastSetParamId = param;
  if (!values) return -2112;
  if (param != 2) return kUnsupportedParameter;
  if (count < 1 || values[0].type != ptHandle) return kInvalidParameter;
  g_state.customFeatureList = values[0].value.hObj;
  return 0;
}
