// The exports that name error codes and read the calling thread's last error.
#include <climits>

#include "devhub/devhub.h"
#include "devhub_state.h"
#include "objmodel/objmodel.h"

namespace {

// Names of the device manager's range; null for the codes it does not name.
const char* DeviceManagerCodeName(int code) {
#define ZO_CODE_NAME(code) \
  case code:               \
    return #code;
  switch (code) {
    ZO_CODE_NAME(DMR_NO_ERROR)
    ZO_CODE_NAME(DMR_DEV_NOT_FOUND)
    ZO_CODE_NAME(DMR_INIT_FAILED)
    ZO_CODE_NAME(DMR_DRV_ALREADY_IN_USE)
    ZO_CODE_NAME(DMR_DEV_CANNOT_OPEN)
    ZO_CODE_NAME(DMR_NOT_INITIALIZED)
    ZO_CODE_NAME(DMR_DRV_CANNOT_OPEN)
    ZO_CODE_NAME(DMR_DEV_REQUEST_QUEUE_EMPTY)
    ZO_CODE_NAME(DMR_DEV_REQUEST_CREATION_FAILED)
    ZO_CODE_NAME(DMR_INVALID_PARAMETER)
    ZO_CODE_NAME(DMR_EXPORTED_SYMBOL_NOT_FOUND)
    ZO_CODE_NAME(DEV_UNKNOWN_ERROR)
    ZO_CODE_NAME(DEV_HANDLE_INVALID)
    ZO_CODE_NAME(DEV_INPUT_PARAM_INVALID)
    ZO_CODE_NAME(DEV_WRONG_INPUT_PARAM_COUNT)
    ZO_CODE_NAME(DEV_CREATE_SETTING_FAILED)
    ZO_CODE_NAME(DEV_REQUEST_CANT_BE_UNLOCKED)
    ZO_CODE_NAME(DEV_INVALID_REQUEST_NUMBER)
    ZO_CODE_NAME(DEV_LOCKED_REQUEST_IN_QUEUE)
    ZO_CODE_NAME(DEV_NO_FREE_REQUEST_AVAILABLE)
    ZO_CODE_NAME(DEV_WAIT_FOR_REQUEST_FAILED)
    ZO_CODE_NAME(DEV_UNSUPPORTED_PARAMETER)
    ZO_CODE_NAME(DEV_INVALID_RTC_NUMBER)
    ZO_CODE_NAME(DMR_INTERNAL_ERROR)
    ZO_CODE_NAME(DMR_INPUT_BUFFER_TOO_SMALL)
    ZO_CODE_NAME(DEV_INTERNAL_ERROR)
    ZO_CODE_NAME(DMR_LIBRARY_NOT_FOUND)
    ZO_CODE_NAME(DMR_FUNCTION_NOT_IMPLEMENTED)
    ZO_CODE_NAME(DMR_FEATURE_NOT_AVAILABLE)
    ZO_CODE_NAME(DMR_EXECUTION_PROHIBITED)
    ZO_CODE_NAME(DMR_FILE_NOT_FOUND)
    ZO_CODE_NAME(DEV_SENSOR_TYPE_ERROR)
    ZO_CODE_NAME(DMR_CAMERA_DESCRIPTION_INVALID)
    ZO_CODE_NAME(DMR_NEWER_LIBRARY_REQUIRED)
    ZO_CODE_NAME(DMR_TIMEOUT)
    ZO_CODE_NAME(DMR_WAIT_ABANDONED)
    ZO_CODE_NAME(DMR_EXECUTION_FAILED)
    ZO_CODE_NAME(DEV_REQUEST_ALREADY_IN_USE)
    ZO_CODE_NAME(DEV_REQUEST_BUFFER_INVALID)
    ZO_CODE_NAME(DEV_REQUEST_BUFFER_MISALIGNED)
    ZO_CODE_NAME(DEV_ACCESS_DENIED)
    ZO_CODE_NAME(DMR_PRELOAD_CHECK_FAILED)
    ZO_CODE_NAME(DMR_CAMERA_DESCRIPTION_INVALID_PARAMETER)
    ZO_CODE_NAME(DMR_FILE_ACCESS_ERROR)
    ZO_CODE_NAME(DMR_INVALID_QUEUE_SELECTION)
    ZO_CODE_NAME(DMR_ACQUISITION_ENGINE_BUSY)
    ZO_CODE_NAME(DMR_BUSY)
    ZO_CODE_NAME(DMR_OUT_OF_MEMORY)
    ZO_CODE_NAME(DMR_LAST_ASSIGNED_ERROR_CODE)
    ZO_CODE_NAME(DMR_LAST_VALID_ERROR_CODE)
    default:
      return nullptr;
  }
#undef ZO_CODE_NAME
}

}  // namespace

extern "C" DEVHUB_API const char* DMR_ErrorCodeToString(int errorCode) {
  zo::devhub::CountCall(__func__);
  const char* name = DeviceManagerCodeName(errorCode);
  return name ? name : objmodelErrorCodeToString(errorCode);
}

extern "C" DEVHUB_API int DMR_GetLastError(int* pErrorCode, char* pErrorText, size_t* pErrorTextSize) {
  zo::devhub::CountCall(__func__);
  if (!pErrorTextSize) return objmodelGetLastError(pErrorCode, pErrorText, nullptr);
  // The object model counts in unsigned int; larger buffers are offered as its largest size.
  unsigned int size = *pErrorTextSize > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(*pErrorTextSize);
  const int result = objmodelGetLastError(pErrorCode, pErrorText, &size);
  *pErrorTextSize = size;
  return result;
}
