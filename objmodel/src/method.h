// Methods: components that stand for a function of their creator, called by signature.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "component.h"
#include "method_calls.h"

namespace zo {

class CMethod : public CComponent {
 public:
  // nameAndSignature is "Name@rp..."; EMethodPtrInvalid for a null function, EInvalidParameterList
  // for a bad signature.
  CMethod(const std::string& nameAndSignature, CPropList* ownerList, TMethodFunction methodFunction,
          const UParam* defaults, uint32_t defaultCount, int flags);
  CMethod(const CMethod& source, CPropList* ownerList, const char* name);
  ~CMethod() override;
  CComponent* clone(CPropList* ownerList, const char* name, bool shareAttributes) const override;

  // Return letter and parameter letters, without the "@".
  const std::string& signature() const { return m_signature; }
  size_t parameterCount() const { return m_signature.size() - 1; }
  TMethodFunction function() const { return m_function; }

  // Runs the function with the process-wide lock released. Nothing of this object is used once
  // the function runs, so it may delete its own method. result (8 bytes) may be null.
  void call(HOBJ handle, UParam* params, uint32_t count, int64_t* result);

  // What a call needs of the method, copied out while the caller holds the lock (either form), so
  // that the function can run without the lock and without the method.
  struct CallFrame {
    TMethodFunction function = nullptr;
    HOBJ owner = INVALID_ID;
    std::vector<UParam> defaults;
    std::shared_ptr<RunningCall> running;  // counts the call from the copy on
  };
  CallFrame callFrame();
  static int64_t run(const CallFrame& frame, HOBJ handle, UParam* params, uint32_t count);

 private:
  void checkSignature();
  HOBJ ownerHandle();

  HOBJ m_ownerHandle = INVALID_ID;
  TMethodFunction m_function;
  std::vector<UParam> m_defaults;
  std::string m_signature;
  std::shared_ptr<MethodCalls> m_calls = std::make_shared<MethodCalls>();
};

// Checks that params fit the signature (count and types); EWrongParamCount / EInvalidInputParameter.
void checkCallParameters(const CMethod& method, const UParam* params, int count);

}  // namespace zo
