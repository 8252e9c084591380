// Methods: registration with signature check, copies, and calls with the process-wide lock released.
#include "method.h"

#include "library.h"
#include "prop_list.h"
#include "support/exceptions.h"

namespace zo {

CMethod::CMethod(const std::string& nameAndSignature, CPropList* ownerList, TMethodFunction methodFunction,
                 const UParam* defaults, uint32_t defaultCount, int flags)
    : CComponent(nameAndSignature, ownerList, 0), m_function(methodFunction) {
  if (!methodFunction) {
    throw EMethodPtrInvalid(nameAndSignature);
  }
  if (defaultCount > 0 && !defaults) {
    throw EInvalidInputParameter();
  }
  setShared(std::make_shared<CComponentSharedData>(kKindMethod, flags, this));
  checkSignature();
  if (defaultCount > 0) {
    m_defaults.assign(defaults, defaults + defaultCount);
  }
}

CMethod::CMethod(const CMethod& source, CPropList* ownerList, const char* name)
    : CComponent(source, ownerList, name), m_function(source.m_function), m_defaults(source.m_defaults) {
  const CComponentSharedData& from = source.shared();
  auto record = std::make_shared<CComponentSharedData>(from, this);
  setShared(record);
  record->setDisplayName(from.displayName(), this);
  record->setDocString(from.docString(), this);
  checkSignature();
}

CMethod::~CMethod() {
  expireLifeToken();
  retireMethodCalls(std::move(m_calls));
}

CComponent* CMethod::clone(CPropList* ownerList, const char* name, bool) const {
  return new CMethod(*this, ownerList, name);
}

void CMethod::checkSignature() {
  const std::string& full = name();
  const size_t at = full.find('@');
  bool valid = at != std::string::npos && at + 1 < full.size();
  for (size_t i = at + 1; valid && i < full.size(); ++i) {
    const char c = full[i];
    valid = std::string("fiIpsv").find(c) != std::string::npos && !(c == 'v' && i > at + 1);
  }
  if (!valid) {
    throw EInvalidParameterList("The functions parameter list is invalid for '" + full + "'");
  }
  m_signature = full.substr(at + 1);
}

HOBJ CMethod::ownerHandle() {
  if (m_ownerHandle == INVALID_ID && ownerList() && ownerList()->ownerList()) {
    requireExclusiveAccess();  // the first call caches it
    m_ownerHandle = ownerList()->ownerList()->indexOf(ownerList()->name(), false);
  }
  return m_ownerHandle;
}

CMethod::CallFrame CMethod::callFrame() {
  CallFrame frame;
  frame.owner = ownerHandle();
  frame.function = m_function;
  frame.defaults = m_defaults;
  frame.running = std::make_shared<RunningCall>(m_calls);
  return frame;
}

int64_t CMethod::run(const CallFrame& frame, HOBJ handle, UParam* params, uint32_t count) {
  std::vector<UParam> defaults = frame.defaults;  // the function may change what it is given
  return frame.function(handle, frame.owner, defaults.empty() ? nullptr : defaults.data(),
                        static_cast<unsigned int>(defaults.size()), params, count);
}

void CMethod::call(HOBJ handle, UParam* params, uint32_t count, int64_t* result) {
  std::vector<UParam> defaults = m_defaults;
  const HOBJ owner = ownerHandle();
  const TMethodFunction callee = m_function;
  int64_t value;
  {
    RunningCall running(m_calls);
    OutsideCall outside;
    value = callee(handle, owner, defaults.empty() ? nullptr : defaults.data(),
                     static_cast<unsigned int>(defaults.size()), params, count);
  }
  if (result) {
    *result = value;
  }
}

namespace {
bool typeFits(char letter, int type) {
  switch (letter) {
    case 'f': return type == ptDouble;
    case 'i': return type == ptInt || type == ptUInt || type == ptHandle || type == ptComponentType ||
                     type == ptComponentFlags || type == ptVisibility || type == ptRepresentation;
    case 'I': return type == ptInt64 || type == ptInt64Halves;
    case 'p': return type == ptPtr || type == ptString;
    case 's': return type == ptString;
    default: return false;
  }
}
}  // namespace

void checkCallParameters(const CMethod& method, const UParam* params, int count) {
  const std::string& signature = method.signature();
  const int expected = static_cast<int>(signature.size()) - 1;
  if (count < 0 || (count > 0 && !params)) {
    throw EInvalidInputParameter();
  }
  // Parameters beyond the signature are optional out parameters the function may fill (a new entry's
  // handle); the function is told their count. Fewer than the signature names would be read past.
  if (count < expected) {
    throw EWrongParamCount(printfText("Wrong parameter count for calling method '%s'. Expected: %d, got: %d.",
                                      method.name().c_str(), expected, count));
  }
  for (int i = 0; i < expected; ++i) {
    if (!typeFits(signature[static_cast<size_t>(i) + 1], params[i].type)) {
      throw EInvalidInputParameter(printfText("Parameter %d of method '%s' has type %d, the signature asks for '%c'",
                                              i, method.name().c_str(), params[i].type,
                                              signature[static_cast<size_t>(i) + 1]));
    }
  }
}

}  // namespace zo
