// Exception hierarchy: message building of each class and the two raise functions.
#include "support/exceptions.h"

#include <cstdio>

namespace zo {

namespace {

std::string quoted(const std::string& prefix, const std::string& name, const std::string& suffix) {
  return prefix + "'" + name + "'" + suffix;
}

std::string valIndexText(const std::string& name, int index, int count) {
  char buf[128];
  if (count == 1) {
    std::snprintf(buf, sizeof buf, "Val index %d is out of bounds for '", index);
  } else {
    std::snprintf(buf, sizeof buf, "Val ID range (%d - %lld) out of bounds for '", index,
                  static_cast<long long>(index) + count - 1);
  }
  return buf + name + "'";
}

}  // namespace

Ezo::Ezo(const std::string& message, int code) : m_message(message), m_code(code) {}
Ezo::~Ezo() = default;

// Object-model family --------------------------------------------------------------------------

EPropertyHandling::EPropertyHandling(const std::string& message, int code) : Ezo(message, code) {}

ENotAList::ENotAList(const std::string& name)
    : EComponent(quoted("Component ", name, " is not a list. Unable to perform list operation."), -2000) {}
ENotAProperty::ENotAProperty(const std::string& name)
    : EComponent(quoted("Component ", name, " is not a property. Unable to perform property operation."),
                 -2001) {}
ENotAMethod::ENotAMethod(const std::string& name)
    : EComponent(quoted("Component ", name, " is not a method. Unable to perform function call operation."),
                 -2002) {}
ENoReadRights::ENoReadRights(const std::string& name)
    : EComponent(quoted("No read rights for component ", name, ""), -2003) {}
ENoWriteRights::ENoWriteRights(const std::string& text) : EComponent(text, -2004) {}
ENoModifySizeRights::ENoModifySizeRights(const std::string& name)
    : EComponent(quoted("Component ", name, " size is fixed and therefore can't be modified"), -2005) {}
EIncompatibleComponents::EIncompatibleComponents(const std::string& text) : EComponent(text, -2006) {}

EUnsupportedParameter::EUnsupportedParameter() : EPropertyHandling("Unsupported parameter", -2008) {}
ESizeMismatch::ESizeMismatch(const std::string& text) : EPropertyHandling(text, -2009) {}
EImplementationMissing::EImplementationMissing(const std::string& text) : EPropertyHandling(text, -2010) {}

EInvalidValue::EInvalidValue(const std::string& text) : EProperty(text, -2012) {}
ETranslationTableCorrupted::ETranslationTableCorrupted(const std::string& name)
    : EProperty(name + ": Translation table corrupted", -2013) {}
EValIDOutOfBounds::EValIDOutOfBounds(const std::string& text) : EProperty(text, -2014) {}
EValIDOutOfBounds::EValIDOutOfBounds(const std::string& name, int index, int count)
    : EProperty(valIndexText(name, index, count), -2014) {}
ETranslationTableNotDefined::ETranslationTableNotDefined(const std::string& name)
    : EProperty("Translation table hasn't been defined for property " + name, -2015) {}
EInvalidValueType::EInvalidValueType(const std::string& name)
    : EProperty(quoted("Property ", name, " does not support this value type"), -2016) {}
EValTooLarge::EValTooLarge(const std::string& text) : EProperty(text, -2017) {}
EValTooSmall::EValTooSmall(const std::string& text) : EProperty(text, -2018) {}

EComponentNotFound::EComponentNotFound(const std::string& text) : EPropertyList(text, -2019) {}
EComponentNotFound::EComponentNotFound(const std::string& name, const std::string& list)
    : EPropertyList(quoted("Component ", name, " is no member of list ") + list, -2019) {}
EInvalidListID::EInvalidListID() : EPropertyList("Invalid list ID", -2020) {}
EInvalidListID::EInvalidListID(const std::string& text) : EPropertyList(text, -2020) {}
EComponentIDInvalid::EComponentIDInvalid() : EPropertyList("Invalid component ID", -2021) {}
EComponentIDInvalid::EComponentIDInvalid(const std::string& text) : EPropertyList(text, -2021) {}
EListEntryOccupied::EListEntryOccupied() : EPropertyList("List entry occupied already", -2022) {}
EComponentHasOwnerAlready::EComponentHasOwnerAlready(const std::string& text) : EPropertyList(text, -2023) {}
EComponentHasOwnerAlready::EComponentHasOwnerAlready(const std::string& name, const std::string& owner)
    : EPropertyList(quoted("Component ", name, " is already owned by ") + quoted("", owner, ". Cannot get ownership"),
                    -2023) {}
EComponentAlreadyRegistered::EComponentAlreadyRegistered(const std::string& text) : EPropertyList(text, -2024) {}
ECantAccessData::ECantAccessData(const std::string& text) : EPropertyList(text, -2025) {}

EMethodPtrInvalid::EMethodPtrInvalid(const std::string& name)
    : EMethod(quoted("The function pointer for Method ", name, " is invalid"), -2026) {}
EInvalidParameterList::EInvalidParameterList() : EMethod("The functions parameter list is invalid", -2027) {}
EInvalidParameterList::EInvalidParameterList(const std::string& text) : EMethod(text, -2027) {}

EInvalidInputParameter::EInvalidInputParameter()
    : EPropertyHandling("One or more of the input parameters are invalid (NULL-pointers?)", -2029) {}
EInvalidInputParameter::EInvalidInputParameter(const std::string& text) : EPropertyHandling(text, -2029) {}
EInputBufferTooSmall::EInputBufferTooSmall()
    : EPropertyHandling("The user supplied input buffer was too small for the result", -2031) {}
EInputBufferTooSmall::EInputBufferTooSmall(const std::string& name)
    : EPropertyHandling(
          "The user supplied input buffer was too small for the result while accessing component " + name, -2031) {}
EWrongParamCount::EWrongParamCount(const std::string& text) : EPropertyHandling(text, -2032) {}
EUnsupportedOperation::EUnsupportedOperation(const std::string& name)
    : EPropertyHandling(quoted("The component ", name, " does not support this operation"), -2033) {}
ECantSerializeData::ECantSerializeData(const std::string& name)
    : EPropertyHandling(quoted("No serialize rights for list ", name, ""), -2034) {}
EInvalidFileContent::EInvalidFileContent(const std::string& text) : EPropertyHandling(text, -2035) {}
ECantAllocateNewList::ECantAllocateNewList()
    : EPropertyHandling("Cannot allocate a new list until an old one has been deleted", -2036) {}
ECantRegisterComponent::ECantRegisterComponent(const std::string& text) : EPropertyList(text, -2037) {}
ECantRegisterComponent::ECantRegisterComponent(const std::string& name, const std::string& list)
    : EPropertyList(quoted("Component ", name, " cannot be registered in list ") + quoted("", list, ""), -2037) {}
EValidationFailed::EValidationFailed(const std::string& name)
    : EProperty(quoted("The assigned value doesn't pass the validation test for property ", name, ""), -2038) {}

// Driver and request family ---------------------------------------------------------------------

EInternalError::EInternalError(const std::string& text) : EDriver(text, -2124) {}
ELibraryNotFound::ELibraryNotFound(const std::string& text) : EDriver(text, -2125) {}
EExportedSymbolNotFound::EExportedSymbolNotFound(const std::string& symbol, const std::string& library)
    : EDriver("The symbol " + symbol + " couldn't be found in " + library, -2109) {}
EFeatureNotAvailable::EFeatureNotAvailable(const std::string& text) : EDriver(text, -2127) {}
EAccessDenied::EAccessDenied(const std::string& text) : EDriver(text, -2140) {}
ERequest::ERequest(const std::string& message, int code) : EDriver(message, code) {}

// Buffer, layout and image-processing families ---------------------------------------------------

ENoBufferAvailable::ENoBufferAvailable() : EBuffer("No Buffer Available", -4050) {}
EInternalMemBlock::EInternalMemBlock(const std::string& text) : EBuffer(text, -4051) {}
EMaxBufferSizeExceeded::EMaxBufferSizeExceeded(const std::string& text) : EBuffer(text, -4052) {}
EImageLayout::EImageLayout(const std::string& text) : Ezo(text, -4070) {}
EInvalidInputFormat::EInvalidInputFormat(const std::string& text) : EFilter(text, -4000) {}
EInvalidOutputFormat::EInvalidOutputFormat(const std::string& text) : EFilter(text, -4001) {}
EImageProcessing::EImageProcessing(const std::string& text) : EFilter(text, -4002) {}

// Transport-layer family ------------------------------------------------------------------------

ETransportLayer::ETransportLayer(const std::string& message, int code) : Ezo(message, code) {}

#define ZO_DEFINE_TL_EXCEPTION(NAME, CODE) \
  NAME::NAME(const std::string& text) : ETransportLayer(text, CODE) {}

ZO_DEFINE_TL_EXCEPTION(ETLGeneralError, -1001)
ZO_DEFINE_TL_EXCEPTION(ETLModuleNotInitialised, -1002)
ZO_DEFINE_TL_EXCEPTION(ETLNotImplemented, -1003)
ZO_DEFINE_TL_EXCEPTION(ETLResourceAlreadyInUse, -1004)
ZO_DEFINE_TL_EXCEPTION(ETLAccessDenied, -1005)
ZO_DEFINE_TL_EXCEPTION(ETLInvalidHandle, -1006)
ZO_DEFINE_TL_EXCEPTION(ETLInvalidID, -1007)
ZO_DEFINE_TL_EXCEPTION(ETLNoData, -1008)
ZO_DEFINE_TL_EXCEPTION(ETLInvalidParameter, -1009)
ZO_DEFINE_TL_EXCEPTION(ETLIOError, -1010)
ZO_DEFINE_TL_EXCEPTION(ETLTimeout, -1011)
ZO_DEFINE_TL_EXCEPTION(ETLOperationAborted, -1012)
ZO_DEFINE_TL_EXCEPTION(ETLInvalidBuffer, -1013)
ZO_DEFINE_TL_EXCEPTION(ETLResourceOrDataNotAvailable, -1014)
ZO_DEFINE_TL_EXCEPTION(ETLInvalidAddress, -1015)
ZO_DEFINE_TL_EXCEPTION(ETLBufferTooSmall, -1016)
ZO_DEFINE_TL_EXCEPTION(ETLInvalidIndex, -1017)
ZO_DEFINE_TL_EXCEPTION(ETLParsingChunkData, -1018)
ZO_DEFINE_TL_EXCEPTION(ETLInvalidValue, -1019)
ZO_DEFINE_TL_EXCEPTION(ETLResourceExhausted, -1020)
ZO_DEFINE_TL_EXCEPTION(ETLOutOfMemory, -1021)
ZO_DEFINE_TL_EXCEPTION(ETLBusy, -1022)
ZO_DEFINE_TL_EXCEPTION(ETLAmbiguous, -1023)

#undef ZO_DEFINE_TL_EXCEPTION

// GigE Vision and handle-table families ---------------------------------------------------------

EGigEInvalidInputData::EGigEInvalidInputData(const std::string& text) : EGigEVision(text) {}
EGigEPacketTooLarge::EGigEPacketTooLarge(const std::string& text) : EGigEVision(text) {}
EContainerFull::EContainerFull() : EHandleManager("Can't store any more data") {}
EInvalidInputData::EInvalidInputData(const std::string& text) : EHandleManager(text) {}

// Raise functions --------------------------------------------------------------------------------

namespace {

// Classes whose constructor wraps the component's name into a sentence.
[[noreturn]] void throwWithName(int code, const std::string& name) {
  switch (code) {
    case -2000: throw ENotAList(name);
    case -2001: throw ENotAProperty(name);
    case -2002: throw ENotAMethod(name);
    case -2003: throw ENoReadRights(name);
    case -2005: throw ENoModifySizeRights(name);
    case -2013: throw ETranslationTableCorrupted(name);
    case -2015: throw ETranslationTableNotDefined(name);
    case -2016: throw EInvalidValueType(name);
    case -2026: throw EMethodPtrInvalid(name);
    case -2031: throw EInputBufferTooSmall(name);
    case -2033: throw EUnsupportedOperation(name);
    case -2034: throw ECantSerializeData(name);
    case -2038: throw EValidationFailed(name);
    default: throw Ezo("unknown errorCode occurred during processing of component " + name, code);
  }
}

// Classes that take the object model's last-error text unchanged; false for any other code.
bool throwWithText(int code, const LastErrorTextReader& readLastError) {
  switch (code) {
    case -2004: throw ENoWriteRights(readLastError());
    case -2006: throw EIncompatibleComponents(readLastError());
    case -2009: throw ESizeMismatch(readLastError());
    case -2010: throw EImplementationMissing(readLastError());
    case -2012: throw EInvalidValue(readLastError());
    case -2014: throw EValIDOutOfBounds(readLastError());
    case -2017: throw EValTooLarge(readLastError());
    case -2018: throw EValTooSmall(readLastError());
    case -2019: throw EComponentNotFound(readLastError());
    case -2020: throw EInvalidListID(readLastError());
    case -2021: throw EComponentIDInvalid(readLastError());
    case -2023: throw EComponentHasOwnerAlready(readLastError());
    case -2024: throw EComponentAlreadyRegistered(readLastError());
    case -2025: throw ECantAccessData(readLastError());
    case -2027: throw EInvalidParameterList(readLastError());
    case -2029: throw EInvalidInputParameter(readLastError());
    case -2032: throw EWrongParamCount(readLastError());
    case -2035: throw EInvalidFileContent(readLastError());
    case -2037: throw ECantRegisterComponent(readLastError());
    default: return false;
  }
}

// Classes with a fixed text; false for any other code.
bool throwFixed(int code) {
  switch (code) {
    case -2008: throw EUnsupportedParameter();
    case -2022: throw EListEntryOccupied();
    case -2036: throw ECantAllocateNewList();
    default: return false;
  }
}

}  // namespace

void RaiseObjectModelException(int code, const ComponentNameReader& readName,
                               const LastErrorTextReader& readLastError) {
  throwFixed(code);
  throwWithText(code, [&]() { return readLastError ? readLastError() : std::string(); });
  std::string name;
  const int readResult = readName ? readName(name) : 0;
  if (readResult != 0) {
    // The failed read decides the exception; a second read would fail the same way.
    RaiseObjectModelException(readResult, ComponentNameReader(), readLastError);
  }
  throwWithName(code, name);
}

void RaiseObjectModelException(int code, const std::string& name, const std::string& lastError) {
  RaiseObjectModelException(
      code,
      [&name](std::string& out) {
        out = name;
        return 0;
      },
      [&lastError]() { return lastError; });
}

void ThrowTransportLayerException(const std::string& text, int code) {
  switch (code) {
    case 0: return;
    case -1001: throw ETLGeneralError(text);
    case -1002: throw ETLModuleNotInitialised(text);
    case -1003: throw ETLNotImplemented(text);
    case -1004: throw ETLResourceAlreadyInUse(text);
    case -1005: throw ETLAccessDenied(text);
    case -1006: throw ETLInvalidHandle(text);
    case -1007: throw ETLInvalidID(text);
    case -1008: throw ETLNoData(text);
    case -1009: throw ETLInvalidParameter(text);
    case -1010: throw ETLIOError(text);
    case -1011: throw ETLTimeout(text);
    case -1012: throw ETLOperationAborted(text);
    case -1013: throw ETLInvalidBuffer(text);
    case -1014: throw ETLResourceOrDataNotAvailable(text);
    case -1015: throw ETLInvalidAddress(text);
    case -1016: throw ETLBufferTooSmall(text);
    case -1017: throw ETLInvalidIndex(text);
    case -1018: throw ETLParsingChunkData(text);
    case -1019: throw ETLInvalidValue(text);
    case -1020: throw ETLResourceExhausted(text);
    case -1021: throw ETLOutOfMemory(text);
    case -1022: throw ETLBusy(text);
    case -1023: throw ETLAmbiguous(text);
    default: throw ETransportLayer(text, code);
  }
}

}  // namespace zo
