// The per-thread last error of the device manager's exports.
#include "export_guard.h"

#include "objmodel/objmodel.h"

namespace zo::devhub {

void SetLastError(int code, const std::string& text) { objmodelSetLastError(code, text.c_str()); }

LastErrorSnapshot::LastErrorSnapshot() {
  unsigned int size = 0;
  if (objmodelGetLastError(&m_code, nullptr, &size) != 0 && size == 0) return;
  std::string text(size + 1, '\0');
  unsigned int capacity = unsigned(text.size());
  if (objmodelGetLastError(&m_code, text.data(), &capacity) == 0) m_text = text.c_str();
}

void LastErrorSnapshot::restore() const { objmodelSetLastError(m_code, m_text.c_str()); }

int InvalidNullParameter(const char* parameterName) {
  SetLastError(DMR_INVALID_PARAMETER, std::string("Invalid value for '") + parameterName + "'(NULL)");
  return DMR_INVALID_PARAMETER;
}

}  // namespace zo::devhub
