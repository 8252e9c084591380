// The image request interface: each export calls one bound method of the open device's driver object.
#include <memory>

#include "active_device_data.h"
#include "devhub/devhub.h"
#include "devhub_state.h"
#include "device_driver_function_interface.h"
#include "device_guard.h"
#include "export_guard.h"

namespace zo::devhub {

namespace {

// Runs body(functions) for an open device; -2100 with a text naming hDrv when it is not open. The record
// stays alive for the call, also when another thread closes the device meanwhile.
template <typename Body>
int withOpenDevice(const char* functionName, HDRV hDrv, Body&& body) {
  // The device lookup happens inside the guarded body as well, so an exception from it is handled
  // like one from the driver call. The body receives a reference into the record, which must not
  // be kept beyond the call, because the local shared_ptr is what holds the record.
  return RunGuarded(functionName, [&] {
    const std::shared_ptr<ActiveDeviceData> record = findActiveDevice(hDrv);
    if (!record) return DeviceNotOpen(hDrv);
    return body(record->m_functions);
  });
}

// A non-negative result goes to *pOut (when given) and the export returns 0.
int valueResult(int result, int* pOut) {
  // A driver result carries either an error or a value: 3 stores 3 in *pOut and returns 0, while a
  // negative code is returned as it is and leaves *pOut untouched.
  if (result < 0) return result;
  if (pOut) *pOut = result;
  return DMR_NO_ERROR;
}

// A negative result also replaces the last error's text.
int valueResultWithText(int result, int* pOut, const char* failureText) {
  // The text is set before the result is split up; a result of 0 or more leaves the last error
  // alone.
  if (result < 0) SetLastError(result, failureText);
  return valueResult(result, pOut);
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;
using zo::DeviceDriverFunctionInterface;

extern "C" DEVHUB_API int DMR_AcquisitionStart(HDRV hDrv) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [](DeviceDriverFunctionInterface& f) {
    // The driver's result is the export's result, with no value to separate from it.
    return zo::CallDriverMethod(f.m_hAcquisitionStart);
  });
}

extern "C" DEVHUB_API int DMR_AcquisitionStop(HDRV hDrv) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [](DeviceDriverFunctionInterface& f) {
    return zo::CallDriverMethod(f.m_hAcquisitionStop);
  });
}

extern "C" DEVHUB_API int DMR_ImageRequestSingle(HDRV hDrv, int requestCtrlNr, int* pRequestUsed) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [&](DeviceDriverFunctionInterface& f) {
    // A non-negative result is the number of the request used, so it goes to the caller's pointer
    // instead of being returned. Callers not interested in it may pass null.
    return valueResult(zo::CallDriverMethodInt(f.m_hImageRequestSingle, requestCtrlNr), pRequestUsed);
  });
}

extern "C" DEVHUB_API int DMR_ImageRequestWaitFor(HDRV hDrv, int timeout_ms, int queueNr, int* pRequestNr) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [&](DeviceDriverFunctionInterface& f) {
    // The driver answers with the request number or a negative code; a wait that ends in an error
    // therefore leaves *pRequestNr unchanged.
    const int result = zo::CallDriverMethodIntInt(f.m_hImageRequestWaitFor, timeout_ms, queueNr);
    return valueResultWithText(result, pRequestNr, "Failed to wait on buffer");
  });
}

extern "C" DEVHUB_API int DMR_ImageRequestUnlock(HDRV hDrv, int requestNr) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [&](DeviceDriverFunctionInterface& f) {
    // The request number is handed on unchecked; judging its range is left to the driver method.
    return zo::CallDriverMethodInt(f.m_hImageRequestUnlock, requestNr);
  });
}

extern "C" DEVHUB_API int DMR_ImageRequestReset(HDRV hDrv, int requestCtrlNr, int mode) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [&](DeviceDriverFunctionInterface& f) {
    return zo::CallDriverMethodIntInt(f.m_hImageRequestReset, requestCtrlNr, mode);
  });
}

extern "C" DEVHUB_API int DMR_ImageRequestConfigure(HDRV hDrv, int requestCtrlNr, int reserved,
                                                    void* pReserved) {
  const ExportCall call(__func__);
  // Both reserved arguments are tested before the device lookup, so a wrong one is reported even
  // when hDrv is not open.
  if (reserved != 0) return InvalidInputParameter("'reserved' must be 0");
  if (pReserved) return InvalidInputParameter("'pReserved' must be 0");
  return withOpenDevice(__func__, hDrv, [&](DeviceDriverFunctionInterface& f) {
    return zo::CallDriverMethodInt(f.m_hImageRequestConfigure, requestCtrlNr);
  });
}

extern "C" DEVHUB_API int DMR_ImageRequestResultQueueElementCount(HDRV hDrv, int queueNr,
                                                                  int* pResultQueueElementCount) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [&](DeviceDriverFunctionInterface& f) {
    // A count of 0 is a valid answer for an empty queue and is stored like any other value; only
    // negative results count as failure.
    const int result = zo::CallDriverMethodInt(f.m_hImageRequestResultQueueElementCount, queueNr);
    return valueResultWithText(result, pResultQueueElementCount,
                               "Failed to query the result queue element count");
  });
}
