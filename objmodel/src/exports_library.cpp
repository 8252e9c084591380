// Exports of the library: settings by name, locks, last error, error names, counted start and end.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "export_frame.h"
#include "last_error.h"
#include "library.h"
#include "setting.h"
#include "support/exceptions.h"

using namespace zo;

namespace {

void requireName(const char* pName) {
  if (!pName) {
    throw EInvalidInputParameter("Invalid 'pName' pointer");
  }
}

// Counted end when the library is unloaded (dlclose or process end): the report of live objects is
// written and the log writer ends, which closes its log files (an XML log gets its closing tag).
void onUnload() { libraryDone(); }

// Counted start when the library is loaded. The end is registered after the start created its
// objects, so that it runs before the static objects those depend on are destroyed.
__attribute__((constructor)) void onLoad() {
  libraryInit();
  std::atexit(onUnload);
}

}  // namespace

extern "C" {

int zoDeleteSetting(const char* pName, int storageFlags, int scope, int) {
  return runExport([&] {
    requireName(pName);
    CSetting::deleteSetting(pName, scope, storageFlags);
    return 0;
  });
}

int zoDoesSettingExist(const char* pName, int storageFlags, int scope, int) {
  return runExport([&] {
    requireName(pName);
    if (!CSetting::doesSettingExist(pName, scope, storageFlags)) {
      throw ECantAccessData(printfText("The setting '%s' does not exist at storage location 0x%08x with scope 0x%08x",
                                       pName, static_cast<unsigned>(storageFlags), static_cast<unsigned>(scope)));
    }
    return 0;
  });
}

int zoSettingGetContentDescriptor(const char* pName, int storageFlags, int scope, char* pBuffer,
                                  unsigned int* pBufferSize, int) {
  return runExport([&] {
    if (!pName || !pBufferSize) {
      throw EInvalidInputParameter("Either 'pName' or 'pBufSize' are invalid");
    }
    copyOutText(CSetting::getContentDescriptor(pName, scope, storageFlags), pBuffer, pBufferSize);
    return 0;
  });
}

int zoReadSettingFromRAM(const char* pName, char* pBuffer, unsigned int* pBufferSize, int, int) {
  return runExport([&] {
    requireName(pName);
    if (!pBufferSize) {
      throw EInvalidInputParameter("Invalid destination buffer size pointer");
    }
    copyOutText(CSetting::readFromRAM(pName), pBuffer, pBufferSize);
    return 0;
  });
}

int zoWriteSettingToRAM(const char* pName, const char* pXmlText, int, int, int) {
  return runExport([&] {
    requireName(pName);
    if (!pXmlText) {
      throw EInvalidInputParameter("Invalid 'pBuf' pointer");
    }
    CSetting::writeToRAM(pName, pXmlText);
    return 0;
  });
}

void zoLockCompAccess(int) { lockProcess(); }
void zoUnlockCompAccess(void) { unlockProcess(); }

int zoGlobalLock(unsigned int timeoutMs) { return globalLock(timeoutMs); }
int zoGlobalUnlock(void) { return globalUnlock(); }

const char* objmodelErrorCodeToString(int code) {
  static const char* const names[] = {
      "PROPHANDLING_NOT_A_LIST",
      "PROPHANDLING_NOT_A_PROPERTY",
      "PROPHANDLING_NOT_A_METHOD",
      "PROPHANDLING_NO_READ_RIGHTS",
      "PROPHANDLING_NO_WRITE_RIGHTS",
      "PROPHANDLING_NO_MODIFY_SIZE_RIGHTS",
      "PROPHANDLING_INCOMPATIBLE_COMPONENTS",
      nullptr,
      "PROPHANDLING_UNSUPPORTED_PARAMETER",
      "PROPHANDLING_SIZE_MISMATCH",
      "PROPHANDLING_IMPLEMENTATION_MISSING",
      "PROPHANDLING_ACCESSTOKEN_CREATION_FAILED",
      "PROPHANDLING_INVALID_PROP_VALUE",
      "PROPHANDLING_PROP_TRANSLATION_TABLE_CORRUPTED",
      "PROPHANDLING_PROP_VAL_ID_OUT_OF_BOUNDS",
      "PROPHANDLING_PROP_TRANSLATION_TABLE_NOT_DEFINED",
      "PROPHANDLING_INVALID_PROP_VALUE_TYPE",
      "PROPHANDLING_PROP_VAL_TOO_LARGE",
      "PROPHANDLING_PROP_VAL_TOO_SMALL",
      "PROPHANDLING_COMPONENT_NOT_FOUND",
      "PROPHANDLING_LIST_ID_INVALID",
      "PROPHANDLING_COMPONENT_ID_INVALID",
      "PROPHANDLING_LIST_ENTRY_OCCUPIED",
      "PROPHANDLING_COMPONENT_HAS_OWNER_ALREADY",
      "PROPHANDLING_COMPONENT_ALREADY_REGISTERED",
      "PROPHANDLING_LIST_CANT_ACCESS_DATA",
      "PROPHANDLING_METHOD_PTR_INVALID",
      "PROPHANDLING_METHOD_INVALID_PARAM_LIST",
      "PROPHANDLING_SWIG_ERROR",
      "PROPHANDLING_INVALID_INPUT_PARAMETER",
      "PROPHANDLING_COMPONENT_NO_CALLBACK_REGISTERED",
      "PROPHANDLING_INPUT_BUFFER_TOO_SMALL",
      "PROPHANDLING_WRONG_PARAM_COUNT",
      "PROPHANDLING_UNSUPPORTED_OPERATION",
      "PROPHANDLING_CANT_SERIALIZE_DATA",
      "PROPHANDLING_INVALID_FILE_CONTENT",
      "PROPHANDLING_CANT_ALLOCATE_LIST",
      "PROPHANDLING_CANT_REGISTER_COMPONENT",
      "PROPHANDLING_PROP_VALIDATION_FAILED",
      "PROPHANDLING_LAST_ASSIGNED_ERROR_CODE",
  };
  if (code == 0) {
    return "PROPHANDLING_NO_ERROR";
  }
  if (code == PROPHANDLING_LAST_VALID_ERROR_CODE) {
    return "PROPHANDLING_LAST_VALID_ERROR_CODE";
  }
  // In 64 bits: codes near INT_MAX or INT_MIN must not overflow.
  const int64_t i = -2000 - static_cast<int64_t>(code);
  if (i >= 0 && i < static_cast<int64_t>(sizeof names / sizeof names[0]) && names[i]) {
    return names[i];
  }
  return "UNKNOWN ERROR CODE";
}

int objmodelGetLastError(int* pCode, char* pBuffer, unsigned int* pBufferSize) {
  if (!pCode || !pBufferSize) {
    return PROPHANDLING_INVALID_INPUT_PARAMETER;
  }
  *pCode = lastErrorCode();
  try {
    copyOutText(lastErrorText(), pBuffer, pBufferSize);
  } catch (const Ezo& e) {
    return e.code();
  }
  return 0;
}

int objmodelSetLastError(int code, const char* pText) {
  if (pText) {
    setLastError(code, pText);
  } else {
    setLastErrorCode(code);
  }
  return 0;
}

int objmodelLibInit(void) { return libraryInit(); }
int objmodelLibDone(void) { return libraryDone(); }

}  // extern "C"
