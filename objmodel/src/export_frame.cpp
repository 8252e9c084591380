// Shared checks of the exports and the conversion of failures into codes.
#include "export_frame.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "method.h"
#include "prop_list.h"
#include "prop_list_manager.h"
#include "property.h"
#include "support/exceptions.h"

namespace zo {

void currentFailure(int& code, std::string& text) {
  try {
    throw;
  } catch (const Ezo& e) {
    code = e.code();
    text = e.message();
  } catch (const std::out_of_range&) {
    code = PROPHANDLING_COMPONENT_ID_INVALID;
    text = "Array index out of range";
  } catch (const std::bad_alloc&) {
    code = PROPHANDLING_INVALID_INPUT_PARAMETER;
    text = "Not enough memory to complete the operation";
  } catch (const std::exception& e) {
    code = PROPHANDLING_INVALID_INPUT_PARAMETER;
    text = e.what();
  } catch (...) {
    code = PROPHANDLING_INVALID_INPUT_PARAMETER;
    text = "Unknown failure";
  }
  if (code == 0) {
    code = PROPHANDLING_INVALID_INPUT_PARAMETER;
  }
}

CComponent& componentOf(HOBJ handle, bool runAccessCallback) {
  return decodeComponentHandle(decodeListHandle(handle), handle, runAccessCallback);
}

CPropList& expectList(CPropList& list, HOBJ handle, bool runAccessCallback) {
  CComponent& component = decodeComponentHandle(list, handle, runAccessCallback);
  if (!component.isList()) {
    throw ENotAList(printfText("%s(0x%08x), ", component.name().c_str(), static_cast<unsigned>(handle)));
  }
  return static_cast<CPropList&>(component);
}

CProperty& expectProperty(CPropList& list, HOBJ handle, bool runAccessCallback) {
  CComponent& component = decodeComponentHandle(list, handle, runAccessCallback);
  if (!component.isProperty()) {
    throw ENotAProperty(printfText("%s(0x%08x), ", component.name().c_str(), static_cast<unsigned>(handle)));
  }
  return static_cast<CProperty&>(component);
}

CMethod& expectMethod(CPropList& list, HOBJ handle, bool runAccessCallback) {
  CComponent& component = decodeComponentHandle(list, handle, runAccessCallback);
  if (!component.isMethod()) {
    throw ENotAMethod(printfText("%s(0x%08x), ", component.name().c_str(), static_cast<unsigned>(handle)));
  }
  return static_cast<CMethod&>(component);
}

void checkWriteRights(int rights, const CComponent& component) {
  if (!hasLibraryRights(rights) && !(component.flags() & cfWriteAccess)) {
    throw ENoWriteRights("No write rights for component '" + component.name() + "'");
  }
}

void checkParamCount(int got, int expected) {
  if (got != expected) {
    throw EWrongParamCount(printfText("Wrong parameter count. Expected: %d, got: %d.", expected, got));
  }
}

void copyOutText(const std::string& text, char* buffer, unsigned int* pSize) {
  if (!pSize) {
    throw EInvalidInputParameter("Invalid destination buffer size pointer");
  }
  const size_t needed = text.size() + 1;
  const unsigned int given = *pSize;
  *pSize = static_cast<unsigned int>(needed);
  if (!buffer) {
    return;
  }
  if (given < needed) {
    throw EPropertyHandling(printfText("Buffer too small. Got %u while %zu where needed", given, needed),
                            PROPHANDLING_INPUT_BUFFER_TOO_SMALL);
  }
  std::memcpy(buffer, text.c_str(), needed);
}

void throwMissingPointer() { throw EInvalidInputParameter(); }

}  // namespace zo
