// zo::DriverConfigurator: the back end of DriverGetParam and DriverSetParam, turning exceptions into codes.
#pragma once

#include "objmodel/objmodel.h"

namespace zo {

class LogMsgWriter;

// Parameter ids of the driver-library interface.
enum TDriverLibParameter : int {
  dlpEnumerateAgain = 0,           // DriverGetParam: boolean 1, DriverEnum may run again
  dlpCustomFeatureList = 2,        // DriverSetParam: the library-wide custom feature list (handle)
  dlpTracksDeviceUse = 3,          // DriverGetParam: boolean 1, parameter 4 is answered
  dlpDeviceInUse = 4               // DriverGetParam: handle of a device entry in, boolean in use out
};

// Made on the stack of each call; holds the library's log writer (not owned).
class DriverConfigurator {
 public:
  explicit DriverConfigurator(LogMsgWriter* log) : m_log(log) {}
  DriverConfigurator(const DriverConfigurator&) = delete;
  DriverConfigurator& operator=(const DriverConfigurator&) = delete;

  // Both answer -2120 (DEV_UNSUPPORTED_PARAMETER) in the base.
  virtual int DoGetParam(HOBJ driver, int id, const UParam* in, int inCount, UParam* out, int outCount);
  virtual int DoSetParam(HOBJ driver, int id, const UParam* values, int count);
  virtual ~DriverConfigurator();

  int GetParam(HOBJ driver, int id, const UParam* in, int inCount, UParam* out, int outCount) noexcept;
  // A null values pointer answers -2112 at once.
  int SetParam(HOBJ driver, int id, const UParam* values, int count) noexcept;

 protected:
  LogMsgWriter* m_log;

 private:
  int reportException(const char* function, int line) noexcept;
};

// Accepts the device manager's custom feature list (parameter 2, one value of type handle).
class DriverConfiguratorWithCustomFeatureListSupport : public DriverConfigurator {
 public:
  using DriverConfigurator::DriverConfigurator;
  int DoSetParam(HOBJ driver, int id, const UParam* values, int count) override;
};

}  // namespace zo
