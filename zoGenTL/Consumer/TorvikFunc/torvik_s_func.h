// zo::CTorvikSFunc: the Torvik S cameras in the device-specific layout: their own camera features,
// the fixed I/O of the 12-pin connector and the flash upload of "DoFileUpload@i".
#pragma once

#include "torvik_standard_func.h"

namespace zo {

// Thread use as zo::CTorvikFunc; OnDoFileUpload runs on the thread that calls the method.
class CTorvikSFunc : public CTorvikStandardFunc {
 public:
  // Throws what construction throws (zo::Ezo); nothing is left behind.
  explicit CTorvikSFunc(CDriver* driver);
  ~CTorvikSFunc() override = default;

  void CreateBaseCustom() override;
  double GetOffsetLowerLimit_pc() override { return -100.0; }
  int OnDoFileUpload(int method) override;
  int UpdateFrameRateVisibility(int component) override;
  void SetTriggerSourceFromLine(HOBJ triggerSource, const TorvikIOLine& line) override;
  void CreateIOSubSystem() override;

  int OnOutputChanged(int component) { return OnDigitalOutputsChanged(component); }

 private:
  void RegisterPixelClock(const ComponentRef& camera);
  void BuildConnector();
  static int64_t DigitalOutputsChangedStub(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
};

}  // namespace zo
