// The wrapper's exception tree and the factory that turns device-manager error codes into exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "zoORVANT_CPP/detail/call_site.h"
#include "zoORVANT_CPP/detail/text_buffers.h"

namespace zoORVANT::duzudav {

// Root of every exception the wrapper raises: a text, the error code and the place that raised it.
class OrvantDuzudavException : public std::runtime_error {
 public:
  OrvantDuzudavException(const std::string& errorString, const std::string& errorOrigin, int errorCode)
      : std::runtime_error(errorString), m_errorCode(errorCode), m_errorOrigin(errorOrigin) {}
  ~OrvantDuzudavException() override = default;

  std::string getErrorString() const { return what(); }
  int getErrorCode() const { return m_errorCode; }
  std::string getErrorOrigin() const { return m_errorOrigin; }
  std::string getErrorCodeAsString() const { return getErrorCodeAsString(m_errorCode); }
  static std::string getErrorCodeAsString(int errorCode) {
    const char* name = DMR_ErrorCodeToString(errorCode);
    return name ? name : "";
  }

 private:
  int m_errorCode;
  std::string m_errorOrigin;
};

// Errors of the device manager and the drivers (-2100 .. -2147), or raised with a message.
class EDeviceManager : public OrvantDuzudavException {
 public:
  EDeviceManager(const std::string& errorString, const std::string& errorOrigin, int errorCode)
      : OrvantDuzudavException(errorString, errorOrigin, errorCode) {}
};

namespace detail {
// Text of a quoting class: prefix, name and suffix, or the name alone.
inline std::string quoted(bool format, const char* prefix, const std::string& name, const char* suffix) {
  return format ? prefix + name + suffix : name;
}
}  // namespace detail

// Groups of the object model's errors: never raised themselves, only caught.
class EPropertyHandling : public OrvantDuzudavException {
 protected:
  EPropertyHandling(const std::string& text, const std::string& origin, int code)
      : OrvantDuzudavException(text, origin, code) {}
};
class EComponent : public EPropertyHandling {
 protected:
  using EPropertyHandling::EPropertyHandling;
};
class EProperty : public EComponent {
 protected:
  using EComponent::EComponent;
};
class EPropertyList : public EComponent {
 protected:
  using EComponent::EComponent;
};
class EMethod : public EComponent {
 protected:
  using EComponent::EComponent;
};

// A class with a text of its own (text shape).
#define ZOORVANT_CPP_TEXT_EXCEPTION(Name, Base, Code)                    \
  class Name : public Base {                                             \
   public:                                                               \
    Name(const std::string& errorString, const std::string& errorOrigin) \
        : Base(errorString, errorOrigin, Code) {}                        \
  };
// A class that quotes a name between its prefix and suffix (quoting shape).
#define ZOORVANT_CPP_QUOTING_EXCEPTION(Name, Base, Code, Prefix, Suffix)              \
  class Name : public Base {                                                          \
   public:                                                                            \
    Name(const std::string& name, const std::string& errorOrigin, bool format = true) \
        : Base(detail::quoted(format, Prefix, name, Suffix), errorOrigin, Code) {}    \
  };
// A class with a fixed text (fixed shape).
#define ZOORVANT_CPP_FIXED_EXCEPTION(Name, Base, Code, Text)                         \
  class Name : public Base {                                                         \
   public:                                                                           \
    explicit Name(const std::string& errorOrigin) : Base(Text, errorOrigin, Code) {} \
  };

ZOORVANT_CPP_QUOTING_EXCEPTION(ENotAList, EComponent, -2000, "Component '",
                               "' is not a list. Unable to perform list operation")
ZOORVANT_CPP_QUOTING_EXCEPTION(ENotAProperty, EComponent, -2001, "Component '",
                               "' is not a property. Unable to perform property operation")
ZOORVANT_CPP_QUOTING_EXCEPTION(ENotAMethod, EComponent, -2002, "Component '",
                               "' is not a method. Unable to perform function call operation")
ZOORVANT_CPP_QUOTING_EXCEPTION(ENoReadRights, EComponent, -2003, "No read rights for component '", "'")
ZOORVANT_CPP_QUOTING_EXCEPTION(ENoWriteRights, EComponent, -2004, "No write rights for component '", "'")
ZOORVANT_CPP_QUOTING_EXCEPTION(ENoModifySizeRights, EComponent, -2005, "Component '",
                               "'s size is fixed and therefore cannot be modified")
ZOORVANT_CPP_QUOTING_EXCEPTION(
    EIncompatibleComponents, EComponent, -2006, "Component '",
    "' has been compared with an incompatible type (might differ in components, size, etc.)")
ZOORVANT_CPP_FIXED_EXCEPTION(EUnsupportedParameter, EPropertyHandling, -2008, "Unsupported parameter")
ZOORVANT_CPP_TEXT_EXCEPTION(ESizeMismatch, EPropertyHandling, -2009)
ZOORVANT_CPP_TEXT_EXCEPTION(EImplementationMissing, EPropertyHandling, -2010)
ZOORVANT_CPP_QUOTING_EXCEPTION(EInvalidValue, EProperty, -2012, "Invalid value for property '", "'")
ZOORVANT_CPP_QUOTING_EXCEPTION(ETranslationTableCorrupted, EProperty, -2013,
                               "The translation dictionary of property '", "' is corrupted")
ZOORVANT_CPP_QUOTING_EXCEPTION(EValIDOutOfBounds, EProperty, -2014, "Value ID out of bounds for property '",
                               "'")
ZOORVANT_CPP_QUOTING_EXCEPTION(ETranslationTableNotDefined, EProperty, -2015,
                               "Translation dictionary has not been defined for property '", "'")
ZOORVANT_CPP_QUOTING_EXCEPTION(EInvalidValueType, EProperty, -2016, "Property '",
                               "' does not support this value type")
ZOORVANT_CPP_TEXT_EXCEPTION(EValTooLarge, EProperty, -2017)
ZOORVANT_CPP_TEXT_EXCEPTION(EValTooSmall, EProperty, -2018)
ZOORVANT_CPP_TEXT_EXCEPTION(EComponentNotFound, EPropertyList, -2019)
ZOORVANT_CPP_TEXT_EXCEPTION(EInvalidListID, EPropertyList, -2020)
ZOORVANT_CPP_FIXED_EXCEPTION(EComponentIDInvalid, EPropertyList, -2021, "Invalid component ID")
ZOORVANT_CPP_FIXED_EXCEPTION(EListEntryOccupied, EPropertyList, -2022, "List entry occupied already")
ZOORVANT_CPP_QUOTING_EXCEPTION(ECantAccessData, EPropertyList, -2025, "Cannot access data from '", "'")
ZOORVANT_CPP_QUOTING_EXCEPTION(EMethodPtrInvalid, EMethod, -2026, "The function pointer for Method '",
                               "' is invalid")
ZOORVANT_CPP_TEXT_EXCEPTION(EInvalidParameterList, EMethod, -2027)
ZOORVANT_CPP_TEXT_EXCEPTION(EInvalidInputParameter, EPropertyHandling, -2029)
ZOORVANT_CPP_FIXED_EXCEPTION(EInputBufferTooSmall, EPropertyHandling, -2031,
                             "The user supplied input buffer was too small for the result")
ZOORVANT_CPP_TEXT_EXCEPTION(EWrongParamCount, EPropertyHandling, -2032)
ZOORVANT_CPP_FIXED_EXCEPTION(EUnsupportedOperation, EPropertyHandling, -2033,
                             "This component does not support this operation")
ZOORVANT_CPP_QUOTING_EXCEPTION(ECantSerializeData, EPropertyHandling, -2034, "No serialize rights for list '",
                               "'")
ZOORVANT_CPP_QUOTING_EXCEPTION(EInvalidFileContent, EPropertyHandling, -2035, "The file '",
                               "' does not contain valid data for this operation")
ZOORVANT_CPP_FIXED_EXCEPTION(ECantAllocateNewList, EPropertyHandling, -2036,
                             "Cannot allocate a new list until an old one has been deleted")
ZOORVANT_CPP_TEXT_EXCEPTION(ECantRegisterComponent, EPropertyList, -2037)
ZOORVANT_CPP_QUOTING_EXCEPTION(EValidationFailed, EProperty, -2038,
                               "The assigned value doesn't pass the validation test for property '", "'")

#undef ZOORVANT_CPP_TEXT_EXCEPTION
#undef ZOORVANT_CPP_QUOTING_EXCEPTION
#undef ZOORVANT_CPP_FIXED_EXCEPTION

// Chooses and raises the exception for a device-manager result. Reads the calling thread's last
// error, so it must run right after the failing call. Thread-safe; keeps no state.
class ExceptionFactory {
 public:
  [[noreturn]] static void raiseException(const char* functionName, int line, int errorCode, HOBJ hObj);
  [[noreturn]] static void raiseWithMessage(const char* functionName, int line, int errorCode,
                                            const std::string& message) {
    throw EDeviceManager(message, origin(functionName, line), errorCode);
  }
  static std::string getLastErrorString();

  // "function (line: n)".
  static std::string origin(const char* functionName, int line) {
    return std::string(functionName ? functionName : "") + " (line: " + std::to_string(line) + ")";
  }

 private:
  [[noreturn]] static void raisePropertyHandling(int errorCode, HOBJ hObj, const std::string& origin);
  static std::string componentName(HOBJ hObj, int line);
  static std::string pathOf(HOBJ hObj);
  static std::string validValuesOf(HOBJ hObj);
};

inline std::string ExceptionFactory::getLastErrorString() {
  int code = 0;
  std::size_t size = 0;
  if (DMR_GetLastError(&code, nullptr, &size) != 0 || size == 0) return std::string();
  std::vector<char> buf(size, '\0');
  if (DMR_GetLastError(&code, buf.data(), &size) != 0) return std::string();
  return detail::textOf(buf);
}

// The name a Component on hObj gives; a handle that names no component raises on the way.
inline std::string ExceptionFactory::componentName(HOBJ hObj, int line) {
  int rc = OBJ_CheckHandle(hObj, 1);
  if (rc != 0) raiseException("zoORVANT::duzudav::ComponentAccess::ComponentAccess", line, rc, hObj);
  std::string name;
  rc = detail::queryString(hObj, 0, 0, 0, name);
  // The handle passed on is INVALID_ID so that a failing name query cannot recurse through here.
  if (rc != 0) raiseException("zoORVANT::duzudav::ComponentAccess::compGetStringParam", line, rc, INVALID_ID);
  return name;
}

// The names from below the root list down to hObj ("ImagingSubsystem/Setting/Base/ImageDestination/
// PixelFormat"); whatever cannot be read ends the walk, nothing raises.
inline std::string ExceptionFactory::pathOf(HOBJ hObj) {
  std::string path;
  for (HOBJ h = hObj; h != INVALID_ID;) {
    char name[512] = "";
    HOBJ parent = INVALID_ID;
    if (OBJ_GetName(h, name, sizeof name) != 0) break;
    const bool isRoot = OBJ_GetParent(h, &parent) != 0 || parent == INVALID_ID || parent == h;
    if (isRoot && !path.empty()) break;
    path = path.empty() ? std::string(name) : std::string(name) + "/" + path;
    if (isRoot) break;
    h = parent;
  }
  return path;
}

// " (property 'PATH'; valid values: a, b, c)" for a property with a dictionary of integers, else "".
inline std::string ExceptionFactory::validValuesOf(HOBJ hObj) {
  unsigned int size = 0;
  if (hObj == INVALID_ID || OBJ_GetDictSize(hObj, &size) != 0 || size == 0) return std::string();
  std::string values;
  for (unsigned int i = 0; i < size; ++i) {
    char text[512] = "";
    std::int64_t value = 0;
    if (OBJ_GetI64DictEntry(hObj, text, sizeof text, &value, static_cast<int>(i)) != 0) continue;
    values += (values.empty() ? "" : ", ") + std::string(text);
  }
  if (values.empty()) return std::string();
  return " (property '" + pathOf(hObj) + "'; valid values: " + values + ")";
}

inline void ExceptionFactory::raiseException(const char* functionName, int line, int errorCode, HOBJ hObj) {
  const std::string where = origin(functionName, line);
  if (errorCode <= -2100 && errorCode >= -2147) throw EDeviceManager(getLastErrorString(), where, errorCode);
  if (errorCode <= -2000 && errorCode >= -2038) raisePropertyHandling(errorCode, hObj, where);
  throw OrvantDuzudavException("Unknown error(" + getLastErrorString() + ")", where, errorCode);
}

inline void ExceptionFactory::raisePropertyHandling(int errorCode, HOBJ hObj, const std::string& where) {
  switch (errorCode) {
    case -2000:
      throw ENotAList(componentName(hObj, __LINE__), where);
    case -2001:
      throw ENotAProperty(componentName(hObj, __LINE__), where);
    case -2002:
      throw ENotAMethod(componentName(hObj, __LINE__), where);
    case -2003:
      throw ENoReadRights(componentName(hObj, __LINE__), where);
    case -2004:
      throw ENoWriteRights(componentName(hObj, __LINE__), where);
    case -2005:
      throw ENoModifySizeRights(componentName(hObj, __LINE__), where);
    case -2006:
      throw EIncompatibleComponents(getLastErrorString(), where, false);
    case -2008:
      throw EUnsupportedParameter(where);
    case -2009:
      throw ESizeMismatch(getLastErrorString(), where);
    case -2010:
      throw EImplementationMissing(getLastErrorString(), where);
    case -2012: {
      // The object model names the property alone; a program's user also needs where it is and
      // what it takes. The last error is read first: the queries below replace it.
      const std::string text = getLastErrorString();
      throw EInvalidValue(text + validValuesOf(hObj), where, false);
    }
    case -2013:
      throw ETranslationTableCorrupted(componentName(hObj, __LINE__), where);
    case -2014:
      throw EValIDOutOfBounds(getLastErrorString(), where, false);
    case -2015:
      throw ETranslationTableNotDefined(componentName(hObj, __LINE__), where);
    case -2016:
      throw EInvalidValueType(componentName(hObj, __LINE__), where);
    case -2017:
      throw EValTooLarge(getLastErrorString(), where);
    case -2018:
      throw EValTooSmall(getLastErrorString(), where);
    case -2019:
      throw EComponentNotFound(getLastErrorString(), where);
    case -2020:
      throw EInvalidListID(getLastErrorString(), where);
    case -2021:
      throw EComponentIDInvalid(where);
    case -2022:
      throw EListEntryOccupied(where);
    case -2025:
      throw ECantAccessData(getLastErrorString(), where);
    case -2026:
      throw EMethodPtrInvalid(componentName(hObj, __LINE__), where);
    case -2027:
      throw EInvalidParameterList(getLastErrorString(), where);
    case -2029:
      throw EInvalidInputParameter(getLastErrorString(), where);
    case -2031:
      throw EInputBufferTooSmall(where);
    case -2032:
      throw EWrongParamCount(getLastErrorString(), where);
    case -2033:
      throw EUnsupportedOperation(where);
    case -2034:
      throw ECantSerializeData(componentName(hObj, __LINE__), where);
    case -2035:
      throw EInvalidFileContent(getLastErrorString(), where);
    case -2036:
      throw ECantAllocateNewList(where);
    case -2037:
      throw ECantRegisterComponent(getLastErrorString(), where);
    case -2038:
      throw EValidationFailed(getLastErrorString(), where);
    default:
      throw OrvantDuzudavException("Unknown error(" + getLastErrorString() + ")", where, errorCode);
  }
}

namespace detail {
// Raises through the factory unless result is 0; the origin's line is that of the calling statement.
inline void check(int result, const char* functionName, HOBJ hObj,
                  CallSite where = CallSite::current()) {
  if (result != 0) ExceptionFactory::raiseException(functionName, int(where.line()), result, hObj);
}
inline void check(int result, const std::string& functionName, HOBJ hObj,
                  CallSite where = CallSite::current()) {
  if (result != 0) ExceptionFactory::raiseException(functionName.c_str(), int(where.line()), result, hObj);
}
}  // namespace detail

}  // namespace zoORVANT::duzudav
