// zo::CPendraFunc: the device function object of a USB2 camera, the head of its processing chain.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver_framework/image_layout_2d.h"

#include "driver_framework/device_func_obj.h"

namespace zo {

class CPendra;
class CZoUsb;
class LogMsgWriter;

class CPendraFunc : public CDeviceFuncObj {
 public:
  class CData : public CDeviceFuncData {
   public:
    CImageLayout2D layout{1};  // Mono8
  };

  // The bound of one image transfer until the request timeout feature lands.
  static constexpr int kTransferTimeoutMs = 10000;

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

  // The stand-in sensor of the simulated camera's default chip: the window registers give the size.
  int ReadWindow();
  void ReturnRequest(CProcHead* request, int result);

  CPendra* m_pendra;
  int m_width = 0;
  int m_height = 0;
  uint64_t m_frameCount = 0;
  std::vector<uint8_t> m_transfer;  // image and footer as they come off the bus; worker thread
  std::atomic<int> m_arrivalResult{0};
  std::atomic<bool> m_deviceOpen{false};
};

}  // namespace zo
