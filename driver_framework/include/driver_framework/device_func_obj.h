// zo::CDeviceFuncObj: the head of every processing chain, the element through which the driver object
// reaches the device. This is the interface the driver object calls; device libraries derive from it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver_framework/func_obj.h"
#include "objmodel/objmodel.h"

namespace zo {

class LogMsgWriter;

// Device-control codes of DeviceControl.
enum TDeviceControlCode : int {
  dcUNDEFINED = 0,
  dcArrival = 1,
  dcRemoval = 2,
  dcUpdateSystemSetting = 3,
  dcAbort = 4
};

// The defaults answer "not available" (-2127) or "not implemented" (-2126) and never raise.
// Execute, DeviceControl and the trial execution run on the driver's worker thread; the other
// operations on the thread that calls the corresponding driver method. The base takes no lock.
class CDeviceFuncObj : public CFuncObj {
 public:
  class CDeviceFuncData : public CFuncObjData {};

  static constexpr int kFeatureNotAvailable = -2127;
  static constexpr int kFunctionNotImplemented = -2126;

  // Holds, once created, one property-access callback object of the object model.
  using CallbackHolder = std::unique_ptr<HCALLBACK>;

  explicit CDeviceFuncObj(DriverServices* driver) : CFuncObj(driver, "Device") {}
  // Deletes the read callback objects created through GetCallback.
  ~CDeviceFuncObj() override;

  int UpdateBufferLayout(CProcHead* /*request*/) override { return kFeatureNotAvailable; }
  // True when the elements behind the device may keep what they prepared for this request while its
  // setting is unchanged: the device's own Prepare, which still runs, gives them the same input again.
  // Called on the thread that queues the request, before Prepare.
  virtual bool IsPrepareRepeatable(CProcHead& /*request*/) { return false; }
  // Code 4 (dcAbort): give every request held back through QueueRequestReturn, result "Request aborted".
  virtual int DeviceControl(int /*code*/, void* /*data*/, int /*flag*/) { return 0; }
  // The raw pixel format the device delivers for a setting.
  // The raw-format category of the images of a setting; the argument is a handle inside that setting.
  virtual int GetRawFormat(int setting) = 0;
  // Called when the application unlocks a request that the device filled.
  virtual void OnRequestUnlocked(CProcHead* /*request*/) {}
  // Called for a request taken for the device and given back without capture.
  virtual void OnRequestDiscarded(CProcHead* /*request*/) {}
  // Called for a free request just before a smaller "RequestCount" deletes it.
  virtual void OnRequestRemoved(CProcHead* /*request*/) {}
  virtual int OnDeviceTemperatureRead() { return 0; }
  virtual int OnDigitalInputsRead(int /*component*/) { return 0; }
  virtual void UpdateSettingFromDevice(HOBJ /*list*/) {}
  // How many requests hold the frames of the given time at the device's current frame rate (within
  // the memory a stream may take); 0 when the device does not tell its rate.
  virtual size_t RequestsToCover(uint32_t /*milliseconds*/) { return 0; }
  // Export of, and update from, a stored setting of the list's content under the cross-process lock.
  // Object-model failures raise.
  virtual int SaveSettings(HOBJ list, const std::string& name, int storageFlags, int scope);
  virtual int LoadSettings(HOBJ list, const std::string& name, int storageFlags, int scope);
  virtual int AcquisitionStart() { return kFeatureNotAvailable; }
  virtual int AcquisitionStop() { return kFeatureNotAvailable; }
  virtual bool IsDefectivePixelReadSupported() { return false; }
  virtual bool IsDefectivePixelWriteSupported() { return false; }
  virtual int ReadDefectivePixelDataFromDevice(std::vector<int32_t>& /*x*/, std::vector<int32_t>& /*y*/) {
    return kFeatureNotAvailable;
  }
  virtual int WriteDataDefectivePixelToDevice(const std::vector<int32_t>& /*x*/, const std::vector<int32_t>& /*y*/) {
    return kFeatureNotAvailable;
  }
  virtual int GetDefectivePixelMaxCount(int* count) {
    if (count) *count = 1024;
    return 0;
  }
  virtual int UpdateDeviceFirmware() { return kFunctionNotImplemented; }
  virtual int VerifyFirmwareChecksum() { return kFunctionNotImplemented; }

  // The device's own colour-correction mode; 0x11000 ("User") means none.
  int GetSensorColorInfo() const { return m_sensorColorInfo; }

  // Building blocks for device features. Object-model failures raise; what was created stays.
  // Called while the device library builds its lists, on that thread.

  // The "FirmwareUpdate" list at position 4 of the driver's system-settings base list, with the
  // update and verify methods, the status message, the progress listener and the chosen options.
  HOBJ CreateFirmwareUpdateList(bool withForceOverrideSameVersion, bool withForceDowngrade,
                                bool withForceBreakingChange);
  // An int32 "No" 0 / "Yes" 1 switch (flags R W F, Boolean representation, Guru).
  HOBJ RegisterBooleanProperty(HOBJ list, const std::string& name, int position, int32_t defaultValue,
                               const std::string& documentation);
  // "ImageRequestTimeout_ms": 0 (never elapses) to 0x7FFFFFFF.
  HOBJ RegisterImageRequestTimeout(HOBJ list, int position);
  // "PixelFormat" with "Auto" = -1; while that property lives a second call returns it unchanged.
  HOBJ RegisterTransferPixelFormat(HOBJ list, int position);
  // Offers a format in the transfer pixel format's dictionary once. A format offered before the
  // property exists is only recorded. A format without a name raises zo::EImageLayout.
  void AddTransferPixelFormat(int format);
  HOBJ GetTransferPixelFormat() const { return m_hTransferPixelFormat; }
  // The callback object of holder, created on first use as a read-access callback running function
  // with this object as its parameter.
  HCALLBACK GetCallback(CallbackHolder& holder, TPropertyAccessCallback function);

  // Read-access callbacks for GetCallback: run OnDigitalInputsRead with the accessed component, or
  // OnDeviceTemperatureRead, on the thread that reads the property.
  static int64_t DigitalInputsReadCallback(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t DeviceTemperatureReadCallback(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);

 protected:
  HOBJ m_hTransferPixelFormat = -1;
  std::set<int32_t> m_offeredTransferFormats;
  CallbackHolder m_pDigitalInputsReadCallback;
  CallbackHolder m_pDeviceTemperatureReadCallback;
  int m_sensorColorInfo = 0x11000;
};

// The log writer of the method stubs: the owning driver's.
LogMsgWriter* ObjectHandlerLogWriter(CDeviceFuncObj& object);

}  // namespace zo
