// The object-model method functions of the driver object: front ends with their argument checks.
#pragma once

#include "objmodel/objmodel.h"

namespace zo {

// Each function finds the driver in its first default parameter (-2111 without one) and returns the
// operation's int32 result. Run by the object model on the calling thread with its lock released.
struct DriverMethodStubs {
  static int64_t CreateRequestControl(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t CreateSetting(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t GetInstance(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t ImageRequestConfigure(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t ImageRequestResultQueueElementCount(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t ImageRequestReset(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t ImageRequestSingle(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t ImageRequestUnlock(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t ImageRequestWaitFor(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t LoadDocFile(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t LoadSettings(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t LoadSettingsFromDefault(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t SaveDocFile(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t SaveSettings(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t SaveSettingsToDefault(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t SaveSystemToDefault(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t AcquisitionStart(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t AcquisitionStop(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t ResetStatistics(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t MemoryInitPatternLoad(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t MemoryInitChanged(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t AoiChanged(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t RequestControlChanged(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t UpdateSystemSettings(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
};

}  // namespace zo
