// zo::CPendraFunc: the device function object of a USB2 camera, the head of its processing chain.
#pragma once

#include <atomic>

#include "driver_framework/device_func_obj.h"

namespace zo {

class CPendra;
class CZoUsb;
class LogMsgWriter;

class CPendraFunc : public CDeviceFuncObj {
 public:
  class CData : public CDeviceFuncData {};

  explicit CPendraFunc(CPendra* driver);
  ~CPendraFunc() override;

  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CData; }
  int GetRawFormat(int setting) override;
  // Worker thread: 1 arrival, 2 removal, 3 system settings, 4 abort.
  int DeviceControl(int code, void* data, int flag) override;

  // The result of the last arrival (worker thread, read by the hook after its wait).
  int arrivalResult() const { return m_arrivalResult.load(); }
  bool deviceOpen() const { return m_deviceOpen.load(); }

 private:
  LogMsgWriter* DeviceLog() const;
  int OnArrival();
  void OnRemoval();

  CPendra* m_pendra;
  std::atomic<int> m_arrivalResult{0};
  std::atomic<bool> m_deviceOpen{false};
};

}  // namespace zo
