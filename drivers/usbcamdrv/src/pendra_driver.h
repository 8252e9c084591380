// zo::CPendra: the driver object of one opened USB2 camera.
#pragma once

#include <cstdint>
#include <memory>

#include "driver_framework/driver.h"
#include "zo_usb.h"

namespace zo {

class DevicePendra;
class CPendraFunc;

class CPendra : public CDriver, public CIDrvZoUsb {
 public:
  // How long a plug hook waits for the worker thread to pass a device control on.
  static constexpr uint32_t kDeviceControlWaitMs = 30000;

  explicit CPendra(DevicePendra& device);
  ~CPendra() override;

  // Request information items 3, 4, 5 and 6.
  bool SupportsOptionalFeature(int id) override { return id >= 3 && id <= 6; }
  // A zo::ProcHeadPendra.
  CProcHead* CreateProcHead(HOBJ requestList) override;
  // "TransferDelay_us", "ImageAverage" and "IOStatesAtExposureStart" (slots 10 to 12).
  void RegisterAdditionalRequestProperties(HOBJ requestTemplate, RequestInfoDescriptorMap& map) override;
  int AddCustomFuncObjects(std::vector<FuncObjInsertion>& /*records*/) override { return 0; }
  // Hands the changed system settings to the worker thread (device control 3) and waits for it.
  int OnUpdateSystemSettings() override;
  // "IOSubSystem" in front of the first "Info".
  void AdjustRecommendedListsForUIs(std::vector<std::string>& paths) override;

  // Lost frames from the gaps in the frame numbers; the retransmit totals.
  void OnStatistics(int result, CProcHead* request, bool reset) override;

  // CIDrvZoUsb: the caller of enable or the PnP thread.
  int DeviceOpenHook(int reserved, uint16_t firmwareVersion) override;
  int DeviceRemoveHook(int reserved) override;

  // InitExternalListAccess of every element of the chain, with the device-level list's first component.
  void InitExternalListAccessForAll();

  int productWord() const { return m_productWord; }
  int initMode() const { return m_initMode; }
  CZoUsb& usb() { return *m_usb; }

 private:
  void Construct(DevicePendra& device);
  void CPendraCleanup() noexcept;
  // Posts a device control and waits a bounded time for the worker; false when it did not pass it on.
  bool PostDeviceControl(int code, const char* function, const char* what);
  CPendraFunc* Func() const;

  bool m_settingsLoaded = false;
  HOBJ m_hFirmwareVersion = -1;
  int32_t m_productWord = 0;
  int32_t m_initMode = 0;
  HOBJ m_hUSBRetransmitCount = -1;
  std::unique_ptr<CZoUsb> m_usb;
  bool m_cleanedUp = false;
  // Worker thread (and ResetStatistics under the object-model lock).
  bool m_lastFrameValid = false;
  uint64_t m_lastFrame = 0;
  uint64_t m_lastDiscardedFrames = 0;
};

}  // namespace zo
