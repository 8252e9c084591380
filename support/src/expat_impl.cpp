// CExpatImpl: expat callbacks routed to virtual handlers, with exceptions kept out of expat.
#include "support/expat_impl.h"

#include <climits>
#include <utility>

#include "support/exceptions.h"

namespace zo {

ExceptionAwareParser::~ExceptionAwareParser() = default;

void ExceptionAwareParser::RecordException(XML_Parser parser, int code, const std::string& text) {
  if (!m_recorded) {
    m_recorded = true;
    m_errorCode = code;
    m_errorText = text;
  }
  if (parser) {
    XML_SetElementHandler(parser, nullptr, nullptr);
    XML_SetCharacterDataHandler(parser, nullptr);
  }
}

CExpatImpl::CExpatImpl() = default;

CExpatImpl::~CExpatImpl() { Destroy(); }

void CExpatImpl::OnStartElement(const XML_Char*, const XML_Char**) {}
void CExpatImpl::OnEndElement(const XML_Char*) {}
void CExpatImpl::OnCharacterData(const XML_Char*, int) {}
void CExpatImpl::OnProcessingInstruction(const XML_Char*, const XML_Char*) {}
void CExpatImpl::OnComment(const XML_Char*) {}
void CExpatImpl::OnStartCdataSection() {}
void CExpatImpl::OnEndCdataSection() {}

void CExpatImpl::OnPostCreate() {
  EnableElementHandler();
  EnableCharacterDataHandler();
}

bool CExpatImpl::Create(const XML_Char* encoding, const XML_Char* separator) {
  Destroy();
  m_parser = separator ? XML_ParserCreateNS(encoding, *separator) : XML_ParserCreate(encoding);
  if (!m_parser) {
    return false;
  }
  XML_SetUserData(m_parser, this);
  OnPostCreate();
  return true;
}

void CExpatImpl::Destroy() {
  if (m_parser) {
    XML_ParserFree(m_parser);
    m_parser = nullptr;
  }
  m_pending = nullptr;
}

bool CExpatImpl::Parse(const char* text, size_t length, bool isFinal) {
  if (!m_parser) {
    return false;
  }
  // expat takes int lengths: feed a long text in pieces.
  while (length > static_cast<size_t>(INT_MAX)) {
    if (!Finish(XML_Parse(m_parser, text, INT_MAX, XML_FALSE))) {
      return false;
    }
    text += INT_MAX;
    length -= INT_MAX;
  }
  return Finish(XML_Parse(m_parser, text, static_cast<int>(length), isFinal ? XML_TRUE : XML_FALSE));
}

void* CExpatImpl::GetBuffer(int length) { return m_parser ? XML_GetBuffer(m_parser, length) : nullptr; }

bool CExpatImpl::ParseBuffer(int length, bool isFinal) {
  return m_parser && Finish(XML_ParseBuffer(m_parser, length, isFinal ? XML_TRUE : XML_FALSE));
}

bool CExpatImpl::Finish(XML_Status status) {
  if (m_pending) {
    std::rethrow_exception(std::exchange(m_pending, nullptr));
  }
  return status != XML_STATUS_ERROR;
}

XML_Error CExpatImpl::GetErrorCode() const { return m_parser ? XML_GetErrorCode(m_parser) : XML_ERROR_NONE; }
const XML_LChar* CExpatImpl::GetErrorString(XML_Error code) {
  const XML_LChar* text = XML_ErrorString(code);
  return text ? text : "";
}
XML_Size CExpatImpl::GetCurrentLineNumber() const { return m_parser ? XML_GetCurrentLineNumber(m_parser) : 0; }
XML_Size CExpatImpl::GetCurrentColumnNumber() const { return m_parser ? XML_GetCurrentColumnNumber(m_parser) : 0; }

void CExpatImpl::EnableStartElementHandler(bool enable) {
  XML_SetStartElementHandler(m_parser, enable ? StartElementCallback : nullptr);
}
void CExpatImpl::EnableEndElementHandler(bool enable) {
  XML_SetEndElementHandler(m_parser, enable ? EndElementCallback : nullptr);
}
void CExpatImpl::EnableElementHandler(bool enable) {
  EnableStartElementHandler(enable);
  EnableEndElementHandler(enable);
}
void CExpatImpl::EnableCharacterDataHandler(bool enable) {
  XML_SetCharacterDataHandler(m_parser, enable ? CharacterDataCallback : nullptr);
}
void CExpatImpl::EnableProcessingInstructionHandler(bool enable) {
  XML_SetProcessingInstructionHandler(m_parser, enable ? ProcessingInstructionCallback : nullptr);
}
void CExpatImpl::EnableCommentHandler(bool enable) {
  XML_SetCommentHandler(m_parser, enable ? CommentCallback : nullptr);
}
void CExpatImpl::EnableCdataSectionHandler(bool enable) {
  XML_SetCdataSectionHandler(m_parser, enable ? StartCdataSectionCallback : nullptr,
                             enable ? EndCdataSectionCallback : nullptr);
}

// Called inside a catch block of Dispatch.
void CExpatImpl::OnHandlerException() {
  if (auto* aware = dynamic_cast<ExceptionAwareParser*>(this)) {
    try {
      throw;
    } catch (const Ezo& e) {
      aware->RecordException(m_parser, e.code(), e.message());
      return;
    } catch (...) {
    }
  }
  if (!m_pending) {
    m_pending = std::current_exception();
  }
  XML_StopParser(m_parser, XML_FALSE);
}

template <typename Handler>
void CExpatImpl::Dispatch(void* userData, Handler&& handler) {
  auto* self = static_cast<CExpatImpl*>(userData);
  if (self->m_pending) {
    return;  // stopping already; expat may still deliver the rest of the current buffer
  }
  try {
    handler(*self);
  } catch (...) {
    self->OnHandlerException();
  }
}

void XMLCALL CExpatImpl::StartElementCallback(void* userData, const XML_Char* name, const XML_Char** attributes) {
  Dispatch(userData, [&](CExpatImpl& self) { self.OnStartElement(name, attributes); });
}
void XMLCALL CExpatImpl::EndElementCallback(void* userData, const XML_Char* name) {
  Dispatch(userData, [&](CExpatImpl& self) { self.OnEndElement(name); });
}
void XMLCALL CExpatImpl::CharacterDataCallback(void* userData, const XML_Char* data, int length) {
  Dispatch(userData, [&](CExpatImpl& self) { self.OnCharacterData(data, length); });
}
void XMLCALL CExpatImpl::ProcessingInstructionCallback(void* userData, const XML_Char* target,
                                                       const XML_Char* data) {
  Dispatch(userData, [&](CExpatImpl& self) { self.OnProcessingInstruction(target, data); });
}
void XMLCALL CExpatImpl::CommentCallback(void* userData, const XML_Char* data) {
  Dispatch(userData, [&](CExpatImpl& self) { self.OnComment(data); });
}
void XMLCALL CExpatImpl::StartCdataSectionCallback(void* userData) {
  Dispatch(userData, [](CExpatImpl& self) { self.OnStartCdataSection(); });
}
void XMLCALL CExpatImpl::EndCdataSectionCallback(void* userData) {
  Dispatch(userData, [](CExpatImpl& self) { self.OnEndCdataSection(); });
}

}  // namespace zo
