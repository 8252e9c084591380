// Exception hierarchy of the user-mode libraries: zo::Ezo, its families, and the raise functions.
#pragma once

#include <functional>
#include <string>

namespace zo {

// Root of every exception: a complete message text and an error code (negative for defined failures).
class Ezo {
 public:
  Ezo(const std::string& message, int code);
  Ezo(const Ezo&) = default;
  Ezo& operator=(const Ezo&) = default;
  virtual ~Ezo();

  const std::string& message() const { return m_message; }
  int code() const { return m_code; }

 private:
  std::string m_message;
  int m_code;
};

// ---------------------------------------------------------------------------------------------
// Object-model family
// ---------------------------------------------------------------------------------------------

class EComponent : public Ezo {
 protected:
  EComponent(const std::string& message, int code) : Ezo(message, code) {}
};

class EPropertyList : public EComponent {
 protected:
  EPropertyList(const std::string& message, int code) : EComponent(message, code) {}
};

class EProperty : public EComponent {
 protected:
  EProperty(const std::string& message, int code) : EComponent(message, code) {}
};

class EMethod : public EComponent {
 protected:
  EMethod(const std::string& message, int code) : EComponent(message, code) {}
};

class EPropertyHandling : public Ezo {
 public:
  EPropertyHandling(const std::string& message, int code);
};

class ENotAList : public EComponent {
 public:
  explicit ENotAList(const std::string& name);
};

class ENotAProperty : public EComponent {
 public:
  explicit ENotAProperty(const std::string& name);
};

class ENotAMethod : public EComponent {
 public:
  explicit ENotAMethod(const std::string& name);
};

class ENoReadRights : public EComponent {
 public:
  explicit ENoReadRights(const std::string& name);
};

class ENoWriteRights : public EComponent {
 public:
  explicit ENoWriteRights(const std::string& text);
};

class ENoModifySizeRights : public EComponent {
 public:
  explicit ENoModifySizeRights(const std::string& name);
};

class EIncompatibleComponents : public EComponent {
 public:
  explicit EIncompatibleComponents(const std::string& text);
};

class EUnsupportedParameter : public EPropertyHandling {
 public:
  EUnsupportedParameter();
};

class ESizeMismatch : public EPropertyHandling {
 public:
  explicit ESizeMismatch(const std::string& text);
};

class EImplementationMissing : public EPropertyHandling {
 public:
  explicit EImplementationMissing(const std::string& text);
};

class EInvalidValue : public EProperty {
 public:
  explicit EInvalidValue(const std::string& text);
};

class ETranslationTableCorrupted : public EProperty {
 public:
  explicit ETranslationTableCorrupted(const std::string& name);
};

class EValIDOutOfBounds : public EProperty {
 public:
  explicit EValIDOutOfBounds(const std::string& text);
  EValIDOutOfBounds(const std::string& name, int index, int count);
};

class ETranslationTableNotDefined : public EProperty {
 public:
  explicit ETranslationTableNotDefined(const std::string& name);
};

class EInvalidValueType : public EProperty {
 public:
  explicit EInvalidValueType(const std::string& name);
};

class EValTooLarge : public EProperty {
 public:
  explicit EValTooLarge(const std::string& text);
};

class EValTooSmall : public EProperty {
 public:
  explicit EValTooSmall(const std::string& text);
};

class EComponentNotFound : public EPropertyList {
 public:
  explicit EComponentNotFound(const std::string& text);
  EComponentNotFound(const std::string& name, const std::string& list);
};

class EInvalidListID : public EPropertyList {
 public:
  EInvalidListID();
  explicit EInvalidListID(const std::string& text);
};

class EComponentIDInvalid : public EPropertyList {
 public:
  EComponentIDInvalid();
  explicit EComponentIDInvalid(const std::string& text);
};

class EListEntryOccupied : public EPropertyList {
 public:
  EListEntryOccupied();
};

class EComponentHasOwnerAlready : public EPropertyList {
 public:
  explicit EComponentHasOwnerAlready(const std::string& text);
  EComponentHasOwnerAlready(const std::string& name, const std::string& owner);
};

class EComponentAlreadyRegistered : public EPropertyList {
 public:
  explicit EComponentAlreadyRegistered(const std::string& text);
};

class ECantAccessData : public EPropertyList {
 public:
  explicit ECantAccessData(const std::string& text);
};

class EMethodPtrInvalid : public EMethod {
 public:
  explicit EMethodPtrInvalid(const std::string& name);
};

class EInvalidParameterList : public EMethod {
 public:
  EInvalidParameterList();
  explicit EInvalidParameterList(const std::string& text);
};

class EInvalidInputParameter : public EPropertyHandling {
 public:
  EInvalidInputParameter();
  explicit EInvalidInputParameter(const std::string& text);
};

class EInputBufferTooSmall : public EPropertyHandling {
 public:
  EInputBufferTooSmall();
  explicit EInputBufferTooSmall(const std::string& name);
};

class EWrongParamCount : public EPropertyHandling {
 public:
  explicit EWrongParamCount(const std::string& text);
};

class EUnsupportedOperation : public EPropertyHandling {
 public:
  explicit EUnsupportedOperation(const std::string& name);
};

class ECantSerializeData : public EPropertyHandling {
 public:
  explicit ECantSerializeData(const std::string& name);
};

class EInvalidFileContent : public EPropertyHandling {
 public:
  explicit EInvalidFileContent(const std::string& text);
};

class ECantAllocateNewList : public EPropertyHandling {
 public:
  ECantAllocateNewList();
};

class ECantRegisterComponent : public EPropertyList {
 public:
  explicit ECantRegisterComponent(const std::string& text);
  ECantRegisterComponent(const std::string& name, const std::string& list);
};

class EValidationFailed : public EProperty {
 public:
  explicit EValidationFailed(const std::string& name);
};

// ---------------------------------------------------------------------------------------------
// Driver and request family
// ---------------------------------------------------------------------------------------------

class EDriver : public Ezo {
 protected:
  EDriver(const std::string& message, int code) : Ezo(message, code) {}
};

class EInternalError : public EDriver {
 public:
  explicit EInternalError(const std::string& text);
};

class ELibraryNotFound : public EDriver {
 public:
  explicit ELibraryNotFound(const std::string& text);
};

class EExportedSymbolNotFound : public EDriver {
 public:
  EExportedSymbolNotFound(const std::string& symbol, const std::string& library);
};

class EFeatureNotAvailable : public EDriver {
 public:
  explicit EFeatureNotAvailable(const std::string& text);
};

class EAccessDenied : public EDriver {
 public:
  explicit EAccessDenied(const std::string& text);
};

class ERequest : public EDriver {
 public:
  ERequest(const std::string& message, int code);
};

// ---------------------------------------------------------------------------------------------
// Buffer, image-layout and image-processing families
// ---------------------------------------------------------------------------------------------

class EBuffer : public Ezo {
 protected:
  EBuffer(const std::string& message, int code) : Ezo(message, code) {}
};

class ENoBufferAvailable : public EBuffer {
 public:
  ENoBufferAvailable();
};

class EInternalMemBlock : public EBuffer {
 public:
  explicit EInternalMemBlock(const std::string& text);
};

class EMaxBufferSizeExceeded : public EBuffer {
 public:
  explicit EMaxBufferSizeExceeded(const std::string& text);
};

class EImageLayout : public Ezo {
 public:
  explicit EImageLayout(const std::string& text);
};

class EFilter : public Ezo {
 protected:
  EFilter(const std::string& message, int code) : Ezo(message, code) {}
};

class EInvalidInputFormat : public EFilter {
 public:
  explicit EInvalidInputFormat(const std::string& text);
};

class EInvalidOutputFormat : public EFilter {
 public:
  explicit EInvalidOutputFormat(const std::string& text);
};

class EImageProcessing : public EFilter {
 public:
  explicit EImageProcessing(const std::string& text);
};

// ---------------------------------------------------------------------------------------------
// Transport-layer family (GenTL GC_ERR_ codes)
// ---------------------------------------------------------------------------------------------

class ETransportLayer : public Ezo {
 public:
  ETransportLayer(const std::string& message, int code);
};

#define ZO_DECLARE_TL_EXCEPTION(NAME)         \
  class NAME : public ETransportLayer {       \
   public:                                    \
    explicit NAME(const std::string& text);   \
  };

ZO_DECLARE_TL_EXCEPTION(ETLGeneralError)                // -1001
ZO_DECLARE_TL_EXCEPTION(ETLModuleNotInitialised)        // -1002
ZO_DECLARE_TL_EXCEPTION(ETLNotImplemented)              // -1003
ZO_DECLARE_TL_EXCEPTION(ETLResourceAlreadyInUse)        // -1004
ZO_DECLARE_TL_EXCEPTION(ETLAccessDenied)                // -1005
ZO_DECLARE_TL_EXCEPTION(ETLInvalidHandle)               // -1006
ZO_DECLARE_TL_EXCEPTION(ETLInvalidID)                   // -1007
ZO_DECLARE_TL_EXCEPTION(ETLNoData)                      // -1008
ZO_DECLARE_TL_EXCEPTION(ETLInvalidParameter)            // -1009
ZO_DECLARE_TL_EXCEPTION(ETLIOError)                     // -1010
ZO_DECLARE_TL_EXCEPTION(ETLTimeout)                     // -1011
ZO_DECLARE_TL_EXCEPTION(ETLOperationAborted)            // -1012
ZO_DECLARE_TL_EXCEPTION(ETLInvalidBuffer)               // -1013
ZO_DECLARE_TL_EXCEPTION(ETLResourceOrDataNotAvailable)  // -1014
ZO_DECLARE_TL_EXCEPTION(ETLInvalidAddress)              // -1015
ZO_DECLARE_TL_EXCEPTION(ETLBufferTooSmall)              // -1016
ZO_DECLARE_TL_EXCEPTION(ETLInvalidIndex)                // -1017
ZO_DECLARE_TL_EXCEPTION(ETLParsingChunkData)            // -1018
ZO_DECLARE_TL_EXCEPTION(ETLInvalidValue)                // -1019
ZO_DECLARE_TL_EXCEPTION(ETLResourceExhausted)           // -1020
ZO_DECLARE_TL_EXCEPTION(ETLOutOfMemory)                 // -1021
ZO_DECLARE_TL_EXCEPTION(ETLBusy)                        // -1022
ZO_DECLARE_TL_EXCEPTION(ETLAmbiguous)                   // -1023

#undef ZO_DECLARE_TL_EXCEPTION

// ---------------------------------------------------------------------------------------------
// GigE Vision and handle-table families (code -1)
// ---------------------------------------------------------------------------------------------

class EGigEVision : public Ezo {
 protected:
  explicit EGigEVision(const std::string& message, int code = -1) : Ezo(message, code) {}
};

class EGigEInvalidInputData : public EGigEVision {
 public:
  explicit EGigEInvalidInputData(const std::string& text);
};

class EGigEPacketTooLarge : public EGigEVision {
 public:
  explicit EGigEPacketTooLarge(const std::string& text);
};

class EHandleManager : public Ezo {
 protected:
  explicit EHandleManager(const std::string& message, int code = -1) : Ezo(message, code) {}
};

class EContainerFull : public EHandleManager {
 public:
  EContainerFull();
};

class EInvalidInputData : public EHandleManager {
 public:
  explicit EInvalidInputData(const std::string& text);
};

// ---------------------------------------------------------------------------------------------
// Raise functions
// ---------------------------------------------------------------------------------------------

// Reads the name of the component an object-model call failed on; returns 0 or the
// object-model code of the failed read.
using ComponentNameReader = std::function<int(std::string& name)>;
// Returns the calling thread's object-model last-error text (empty when it cannot be read).
using LastErrorTextReader = std::function<std::string()>;

// Throws the object-model class of code: classes that wrap their argument into a sentence get
// the component's name, those that take a text unchanged get the last-error text; any other
// code throws zo::Ezo "unknown errorCode occurred during processing of component <name>".
// Each reader is called only when the class needs it. A failing name read throws the class of
// that read's code instead (its own name then counts as empty). Never returns.
[[noreturn]] void RaiseObjectModelException(int code, const ComponentNameReader& readName,
                                            const LastErrorTextReader& readLastError);
// The same with name and last-error text already at hand.
[[noreturn]] void RaiseObjectModelException(int code, const std::string& name,
                                            const std::string& lastError);

// Returns when code is 0; otherwise throws the transport-layer class of code (-1023..-1001)
// with text, or zo::ETransportLayer(text, code) for any other code.
void ThrowTransportLayerException(const std::string& text, int code);

}  // namespace zo
