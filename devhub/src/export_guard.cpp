// The per-thread last error of the device manager's exports.
#include "export_guard.h"

#include "objmodel/objmodel.h"

namespace zo::devhub {

void SetLastError(int code, const std::string& text) { objmodelSetLastError(code, text.c_str()); }

int InvalidNullParameter(const char* parameterName) {
  SetLastError(DMR_INVALID_PARAMETER, std::string("Invalid value for '") + parameterName + "'(NULL)");
  return DMR_INVALID_PARAMETER;
}

}  // namespace zo::devhub
