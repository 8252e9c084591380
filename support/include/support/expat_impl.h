// Wrapper of one expat parser with virtual handlers, and the mix-in that records handler exceptions.
#pragma once

#include <expat.h>

#include <cstddef>
#include <exception>
#include <string>

namespace zo {

// Records the first object-model exception (zo::Ezo) raised inside a handler and stops the element
// and character-data handlers, so the rest of the document is only checked for well-formedness.
// A class derives from it next to CExpatImpl; the owner raises the recorded failure after parsing.
class ExceptionAwareParser {
 public:
  virtual ~ExceptionAwareParser();

  bool exceptionRecorded() const { return m_recorded; }
  int recordedErrorCode() const { return m_errorCode; }
  const std::string& recordedErrorText() const { return m_errorText; }

  // Keeps code and text unless an exception was recorded already, and removes the element and
  // character-data handlers of parser (may be null).
  void RecordException(XML_Parser parser, int code, const std::string& text);

 private:
  bool m_recorded = false;
  int m_errorCode = 0;
  std::string m_errorText;
};

// One expat parser. Handlers run on the thread that calls parse. An exception leaving a handler
// never crosses expat: an ExceptionAwareParser records a zo::Ezo and parsing goes on; any other
// exception stops the parser and is raised again by the parse call. Bound to one thread.
class CExpatImpl {
 public:
  CExpatImpl();
  virtual ~CExpatImpl();
  CExpatImpl(const CExpatImpl&) = delete;
  CExpatImpl& operator=(const CExpatImpl&) = delete;

  // Handlers, called by expat through the installed callbacks; the defaults do nothing.
  virtual void OnStartElement(const XML_Char* name, const XML_Char** attributes);
  virtual void OnEndElement(const XML_Char* name);
  virtual void OnCharacterData(const XML_Char* data, int length);
  virtual void OnProcessingInstruction(const XML_Char* target, const XML_Char* data);
  virtual void OnComment(const XML_Char* data);
  virtual void OnStartCdataSection();
  virtual void OnEndCdataSection();
  // Called right after the parser is created; installs the handlers. Default: element and character data.
  virtual void OnPostCreate();

  // Creates the parser (replacing an earlier one), sets this object as its user data and calls
  // OnPostCreate. encoding and separator may be null (no namespace processing). False on failure.
  bool Create(const XML_Char* encoding = nullptr, const XML_Char* separator = nullptr);
  void Destroy();

  // Parses text (any length) as the next piece; isFinal ends the document. False on an XML error.
  bool Parse(const char* text, size_t length, bool isFinal = true);
  bool Parse(const std::string& text, bool isFinal = true) { return Parse(text.data(), text.size(), isFinal); }
  // expat's own buffer of length bytes (null on failure), then parse length bytes of it.
  void* GetBuffer(int length);
  bool ParseBuffer(int length, bool isFinal = true);

  XML_Parser parser() const { return m_parser; }
  XML_Error GetErrorCode() const;
  const XML_LChar* GetErrorString() const { return GetErrorString(GetErrorCode()); }
  static const XML_LChar* GetErrorString(XML_Error code);
  XML_Size GetCurrentLineNumber() const;
  XML_Size GetCurrentColumnNumber() const;

 protected:
  void EnableStartElementHandler(bool enable = true);
  void EnableEndElementHandler(bool enable = true);
  void EnableElementHandler(bool enable = true);
  void EnableCharacterDataHandler(bool enable = true);
  void EnableProcessingInstructionHandler(bool enable = true);
  void EnableCommentHandler(bool enable = true);
  void EnableCdataSectionHandler(bool enable = true);

 private:
  static void XMLCALL StartElementCallback(void* userData, const XML_Char* name, const XML_Char** attributes);
  static void XMLCALL EndElementCallback(void* userData, const XML_Char* name);
  static void XMLCALL CharacterDataCallback(void* userData, const XML_Char* data, int length);
  static void XMLCALL ProcessingInstructionCallback(void* userData, const XML_Char* target, const XML_Char* data);
  static void XMLCALL CommentCallback(void* userData, const XML_Char* data);
  static void XMLCALL StartCdataSectionCallback(void* userData);
  static void XMLCALL EndCdataSectionCallback(void* userData);

  template <typename Handler>
  static void Dispatch(void* userData, Handler&& handler);
  void OnHandlerException();
  bool Finish(XML_Status status);

  XML_Parser m_parser = nullptr;
  std::exception_ptr m_pending;  // an exception stopped the parser; raised again by Parse
};

}  // namespace zo
