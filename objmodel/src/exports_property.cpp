// Exports of properties: values, texts, binary values, validation and the dictionary.
#include "export_frame.h"
#include "list_write.h"
#include "prop_list.h"
#include "prop_list_manager.h"
#include "property.h"
#include "support/exceptions.h"

using namespace zo;

namespace {

CProperty& readable(HOBJ hProp) { return expectProperty(decodeListHandle(hProp), hProp, true); }

CProperty& writable(HOBJ hProp, int rights) {
  return *decodeListHandle(hProp).getWritableProperty(static_cast<uint16_t>(hProp & 0xFFFF), rights);
}

// Writes a value under the list's lock where that suffices; false (nothing written) when the write
// must run under the exclusive lock.
bool setValUnderListLock(HOBJ hProp, const ValBuffer& buffer, int index, int rights, int& code) {
  ListLock lock(hProp, ListLock::exclusive);
  CProperty* property = lock.taken() ? propertyWritableUnderListLock(hProp, rights) : nullptr;
  if (!property) return false;
  std::string text;
  try {
    code = property->setVal(rights, buffer, index);
  } catch (...) {
    currentFailure(code, text);
  }
  setLastError(code, text);
  return true;
}

}  // namespace

extern "C" {

int zoPropGetVal(HOBJ hProp, ValBuffer* pBuffer, int index, int) {
  return runListReadExport(hProp, [&] {
    requirePointer(pBuffer);
    readable(hProp).getVal(*pBuffer, index);
    return 0;
  });
}

int zoPropSetVal(HOBJ hProp, const ValBuffer* pBuffer, int index, int mode, const UParam* pParams, int paramCount,
                 int fullAccess) {
  const int rights = rightsFor(fullAccess);
  int code = 0;
  if (pBuffer && mode == smPlain && index >= 0 && setValUnderListLock(hProp, *pBuffer, index, rights, code)) {
    return code;
  }
  ProcessLock lock;
  try {
    requirePointer(pBuffer);
    CProperty& property = writable(hProp, rights);
    if (mode == smPlain) {
      code = property.setVal(rights, *pBuffer, index);
    } else if (mode == smBinary) {
      code = property.setBinaryVal(rights, *pBuffer, pParams, paramCount, index);
    } else {
      throw EUnsupportedParameter();
    }
  } catch (...) {
    std::string text;
    currentFailure(code, text);
    setLastError(code, text);
    return code;
  }
  if (code == 0) {
    setLastError(0, std::string());
  }
  return code;
}

int zoPropRemoveVal(HOBJ hProp, int index, int fullAccess) {
  return runExport([&] {
    const int rights = rightsFor(fullAccess);
    writable(hProp, rights).removeVal(index, rights);
    return 0;
  });
}

int zoPropValidateVal(HOBJ hProp, const ValBuffer* pBuffer, int, int, int, int, int) {
  ProcessLock lock;
  int code = 0;
  std::string text;
  try {
    requirePointer(pBuffer);
    if (!readable(hProp).validateVal(*pBuffer)) {
      code = PROPHANDLING_INVALID_PROP_VALUE;
    }
  } catch (const EInvalidValue&) {
    code = PROPHANDLING_INVALID_PROP_VALUE;
  } catch (...) {
    currentFailure(code, text);
  }
  if (code != 0) {
    setLastError(code, text);
  }
  return code;
}

int zoPropGetValAsStringEx(HOBJ hProp, const char* pFormat, char* pBuffer, unsigned int* pBufferSize, int index,
                           int) {
  return runExport([&] {
    requirePointer(pBufferSize);
    readable(hProp).getValAsStringInto(pBuffer, pBufferSize, pFormat, index);
    return 0;
  });
}

int zoPropGetValAsString(HOBJ hProp, const char* pFormat, char* pBuffer, unsigned int bufferSize, int index,
                         int reserved) {
  unsigned int size = bufferSize;
  return zoPropGetValAsStringEx(hProp, pFormat, pBuffer, &size, index, reserved);
}

int zoPropGetValArrayAsStringEx(HOBJ hProp, const char* pFormat, const char* pDelimiter, char* pBuffer,
                                unsigned int* pBufferSize, int first, int last, int mode, int) {
  return runExport([&] {
    requirePointer(pBufferSize);
    readable(hProp).getValArrayAsString(pBuffer, pBufferSize, pFormat, pDelimiter, first, last, mode);
    return 0;
  });
}

int zoPropGetValArrayAsString(HOBJ hProp, const char* pFormat, const char* pDelimiter, char* pBuffer,
                              unsigned int bufferSize, int first, int last, int mode, int reserved) {
  unsigned int size = bufferSize;
  return zoPropGetValArrayAsStringEx(hProp, pFormat, pDelimiter, pBuffer, &size, first, last, mode, reserved);
}

int zoPropGetValAsBinaryDataEx(HOBJ hProp, char* pBuffer, unsigned int* pBufferSize, int index, int) {
  return runExport([&] {
    if (!pBufferSize) {
      throw EInvalidInputParameter("Invalid destination buffer size pointer");
    }
    CProperty& property = readable(hProp);
    requirePointer(pBuffer);
    *pBufferSize = property.getBinaryVal(pBuffer, *pBufferSize, index);
    return 0;
  });
}

int zoPropGetValAsBinaryData(HOBJ hProp, char* pBuffer, unsigned int bufferSize, int index, int reserved) {
  unsigned int size = bufferSize;
  return zoPropGetValAsBinaryDataEx(hProp, pBuffer, &size, index, reserved);
}

int zoPropRegisterTranslationEntry(HOBJ hProp, const char* pText, UValue value, int fullAccess) {
  return runExport([&] {
    requirePointer(pText);
    writable(hProp, rightsFor(fullAccess)).registerTranslationEntry(pText, value);
    return 0;
  });
}

int zoPropRemoveTranslationEntry(HOBJ hProp, const char* pText, int fullAccess) {
  return runExport([&] {
    requirePointer(pText);
    writable(hProp, rightsFor(fullAccess)).removeTranslationEntry(pText);
    return 0;
  });
}

int zoPropRemoveTranslationTable(HOBJ hProp, int fullAccess) {
  return runExport([&] {
    writable(hProp, rightsFor(fullAccess)).removeTranslationTable();
    return 0;
  });
}

int zoPropGetTranslationTable(HOBJ hProp, ValBuffer* pTexts, ValBuffer* pValues, int) {
  return runExport([&] {
    CProperty& property = readable(hProp);
    const CPropertySharedData& record = property.propShared();
    if (!record.hasDictionary()) {
      return 0;
    }
    requirePointer(pTexts);
    requirePointer(pValues);
    const auto& entries = record.dictionary();
    if (pTexts->count != entries.size() || pValues->count != entries.size()) {
      throw ESizeMismatch(printfText("Size mismatch! string rep size: %d, val rep size: %d, dictionary size: %d",
                                     static_cast<int>(pTexts->count), static_cast<int>(pValues->count),
                                     static_cast<int>(entries.size())));
    }
    if (!entries.empty() && (!pTexts->pValues || !pValues->pValues)) {
      throw EInvalidInputParameter();
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      pTexts->pValues[i].pStr = const_cast<char*>(entries[i].text.c_str());
      if (property.valueType() == vtString) {
        pValues->pValues[i].pStr = const_cast<char*>(entries[i].stringValue.c_str());
      } else {
        pValues->pValues[i] = entries[i].value;
      }
    }
    return 0;
  });
}

}  // extern "C"
