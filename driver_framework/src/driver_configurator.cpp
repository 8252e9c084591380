// zo::DriverConfigurator: parameter calls of the driver-library interface.
#include "driver_framework/driver_configurator.h"

#include <exception>

#include "driver_framework/device_enumerator.h"
#include "driver_framework/device_error_codes.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

// The base class knows no parameters; derived configurators replace this pair of functions for the
// ids they support.
int DriverConfigurator::DoGetParam(HOBJ, int, const UParam*, int, UParam*, int) { return DEV_UNSUPPORTED_PARAMETER; }

int DriverConfigurator::DoSetParam(HOBJ, int, const UParam*, int) { return DEV_UNSUPPORTED_PARAMETER; }

DriverConfigurator::~DriverConfigurator() = default;

// The noexcept shell around DoGetParam(), which may throw freely: each exception is turned into a
// return code here.
int DriverConfigurator::GetParam(HOBJ driver, int id, const UParam* in, int inCount, UParam* out,
                                 int outCount) noexcept {
  try {
    return DoGetParam(driver, id, in, inCount, out, outCount);
  } catch (...) {
    return reportException("zo::DriverConfigurator::GetParam", __LINE__);
  }
}

int DriverConfigurator::SetParam(HOBJ driver, int id, const UParam* values, int count) noexcept {
  // Tested here once, so an implementation of DoSetParam() reached this way may read values[0] as
  // soon as it has checked the count.
  if (values == nullptr) return DEV_INPUT_PARAM_INVALID;
  try {
    return DoSetParam(driver, id, values, count);
  } catch (...) {
    return reportException("zo::DriverConfigurator::SetParam", __LINE__);
  }
}

// Nothing may leave an entry point: other exceptions than zo::Ezo become DMR_INTERNAL_ERROR.
int DriverConfigurator::reportException(const char* function, int line) noexcept {
  try {
    throw;
  } catch (const Ezo& e) {
    if (m_log) m_log->writeError("%s(%d): Exception: %s(%d)\n", function, line, e.message().c_str(), e.code());
    // Returns directly, whereas the other two handlers only log and go on to the common return at
    // the end.
    return e.code();
  } catch (const std::exception& e) {
    if (m_log) m_log->writeError("%s(%d): Exception: %s(%d)\n", function, line, e.what(), int(DMR_INTERNAL_ERROR));
  } catch (...) {
    if (m_log) m_log->writeError("%s(%d): Exception: %s(%d)\n", function, line, "unknown", int(DMR_INTERNAL_ERROR));
  }
  return DMR_INTERNAL_ERROR;
}

int DriverConfiguratorWithCustomFeatureListSupport::DoSetParam(HOBJ, int id, const UParam* values, int count) {
  if (id != dlpCustomFeatureList) return DEV_UNSUPPORTED_PARAMETER;
  // The count is tested first, so values[0] is not read from an empty array. Only the first value
  // is used; further ones are ignored.
  if (count <= 0 || values[0].type != ptHandle) return DMR_INVALID_PARAMETER;
  SetLibWideCustomFeatureList(values[0].value.hObj);
  return 0;
}

}  // namespace zo
