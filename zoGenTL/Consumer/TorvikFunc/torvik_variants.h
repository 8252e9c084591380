// The device-specific function objects of the Torvik device types, and the one this library uses
// for a device type whose own variant it does not hold.
#pragma once

#include <cstdint>

#include "torvik_standard_func.h"

namespace zo {

// A Torvik camera described by its GenICam line features alone: the digital I/O lists come from
// LineSelector/LineMode/LineSource, the trigger modes from the FrameStart activations.
class CTorvikCommonFunc : public CTorvikStandardFunc {
 public:
  // Throws what construction throws (zo::Ezo); nothing is left behind.
  explicit CTorvikCommonFunc(CDriver* driver);
  ~CTorvikCommonFunc() override = default;

  void CreateBaseCustom() override;
  int UpdateFrameRateVisibility(int component) override;
  void SetTriggerSourceFromLine(HOBJ triggerSource, const TorvikIOLine& line) override;
  void CreateIOSubSystem() override;

  int OnOutputChanged(int component) { return OnDigitalOutputsChanged(component); }

 protected:
  // For a variant that binds its own features first and then calls Construct itself.
  struct NoConstruct {};
  CTorvikCommonFunc(CDriver* driver, NoConstruct) : CTorvikStandardFunc(driver) {}

 private:
  bool FillIOLineFromDevice(size_t entry, TorvikIOLine& line, int outputIndex);
  static int64_t DigitalOutputsChangedStub(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
};

// The function object of the device-specific layout for a Torvik device type (0x10002, 0x10003,
// 0x10005 to 0x10007, 0x10009); null for any other type, which takes the GenICam layout.
CGenTLFunc* CreateTorvikFunc(CDriver* driver, int32_t deviceType);

}  // namespace zo
