// zo::CCameraDeviceFuncObj: the device function object of cameras, with the software auto gain and
// exposure control and the high-dynamic-range features.
#pragma once

#include <cstdint>
#include <memory>

#include "driver_framework/camera_auto_gain.h"
#include "driver_framework/device_func_obj.h"
#include "objmodel/objmodel.h"

namespace zo {

class ComponentRef;
class CImageLayout2D;
class CProcHead;
class LogMsgWriter;

// Handles below: "camera list" is any handle inside the content of a setting's camera list (its
// first child, say); "setting" is any handle inside the content of a setting list (or that list's
// own handle). The held gain and exposure are shared by all settings of the device; the class
// takes no lock around them. RunAutoControl runs on the thread that handles captured requests, the
// change handling on the thread that changed the property.
class CCameraDeviceFuncObj : public CDeviceFuncObj {
 public:
  class CCameraDeviceData : public CDeviceFuncData {
   public:
    int32_t m_autoControlMode = 0;
    int32_t m_agcMode = 0;
    int32_t m_aecMode = 0;
    double m_desiredValue = 0.0;
    int32_t m_aoiMode = 0;
    int32_t m_aoiLeft = 0;
    int32_t m_aoiTop = 0;
    int32_t m_aoiWidth = 0;
    int32_t m_aoiHeight = 0;
    double m_controllerGain = 0.0;
    double m_integralTime = 0.0;
    double m_derivativeTime = 0.0;
    int32_t m_controllerDelay = 0;
    int32_t m_controllerSpeed = 0;
  };

  // Indices inside "AutoControlParameters".
  enum : uint16_t {
    acpAoiMode = 0,
    acpAoi = 1,
    acpDesiredAverageGreyValue = 2,
    acpControllerSpeed = 3,
    acpControllerDelay = 4,
    acpControllerParameter = 5,
    acpGainLowerLimit = 6,
    acpGainUpperLimit = 7,
    acpExposeLowerLimit = 8,
    acpExposeUpperLimit = 9
  };
  enum TAoiMode : int32_t { amCentered = 0, amFull = 1, amUser = 2 };
  enum TControllerSpeed : int32_t { csSlow = 0, csMedium = 1, csFast = 2, csUser = 3 };
  static constexpr int32_t kHDRModeUser = 100;
  static constexpr int kHDROptionUserMode = 0x1;

  explicit CCameraDeviceFuncObj(DriverServices* driver);
  ~CCameraDeviceFuncObj() override;

  // The camera list component of the base setting; its index is the same in every setting.
  void SetCameraList(HOBJ cameraList) { m_hCameraList = cameraList; }
  HOBJ GetCameraList() const { return m_hCameraList; }
  // The driver's "Callbacks" list; taken from the driver object when not set.
  void SetCallbacksList(HOBJ callbacks) { m_hCallbacks = callbacks; }

  // Creates the auto-control features in the base setting's camera list. Raises object-model errors.
  void RegisterAutoControlFeatures(uint16_t listIndex, uint16_t modeIndex, uint16_t agcIndex, uint16_t aecIndex,
                                   HOBJ aoiList);
  // Fits the four limit properties to the setting's gain (double, dB) and exposure (int32, us).
  void UpdateAutoControlFeatures(HOBJ cameraList, HOBJ gain, HOBJ exposure);
  // Registers handler as change callback of the mode, AGC, AEC, AOI-mode and speed properties.
  void AttachAutoControlCallbacks(HOBJ handler);
  // Change handling of a setting: holds or writes back gain and exposure and sets visibility.
  void AutoControlPropertyChanged(HOBJ cameraList, HOBJ gain, bool* agcOn, HOBJ exposure, bool* aecOn);
  // Fills the setting's data object; pixelFormat is what the device delivers for the setting.
  void ReadAutoControlParameters(CProcHead* request, int pixelFormat);
  void ReadAutoControlParameters(HOBJ setting, int settingIndex, int pixelFormat);
  // One controller run after a captured request; requestCount is the number of requests (>= 1).
  void RunAutoControl(CProcHead* request, unsigned int requestCount);
  void RunAutoControl(HOBJ setting, int settingIndex, const CImageLayout2D* layout, unsigned int requestCount);
  // The correction factor of the image; 0 when the measurement failed (logged).
  double GetAutoControllerValue(CProcHead* request);
  double GetAutoControllerValue(HOBJ setting, int settingIndex, const CImageLayout2D* layout);
  // Creates "HDRControl" in the base setting's camera list; failures are logged, never raised.
  void RegisterHDRFeatures(uint16_t listIndex, int kneePoints, int fixedModes, int options);
  // Change handler of the HDR properties: h is the changed component. Returns 0.
  int HDRPropChanged(int h);

  // Checked cast of the setting's data object; null for another class.
  CCameraDeviceData* GetCameraDeviceData(int settingIndex);

  virtual void OnAutoControlFeaturesCreated(HOBJ /*mode*/, HOBJ /*agc*/, HOBJ /*aec*/) {}
  virtual void OnHDRFeaturesCreated(HOBJ /*hdrList*/) {}
  virtual void OnDeviceAutoControlChanged(HOBJ /*cameraList*/, HOBJ /*gain*/, bool* /*agcOn*/, HOBJ /*exposure*/,
                                          bool* /*aecOn*/) {}
  // Whether an auto-control mode of the device itself (AutoControlMode != 0) is chosen.
  virtual bool IsAutoControlActive(HOBJ cameraList);

  double GetHeldGain() const { return m_gain; }
  int32_t GetHeldExposure() const { return m_exposure; }
  double GetCorrectionFactor() const { return m_correctionFactor; }
  CAutoGain& GetAutoGain() { return *m_pAutoGain; }

 protected:
  // Entry index of the same list as anyList; -1 when that entry is not live.
  static HOBJ Entry(HOBJ anyList, uint16_t index);
  // The content of a setting's camera list (its first entry's list), -1 without one.
  HOBJ CameraListIn(HOBJ setting) const;
  // The content of "AutoControlParameters" in a camera list.
  HOBJ ParametersIn(HOBJ cameraList) const;
  // Steps exposure and/or gain by factor within the limits of parameters (AutoControlParameters).
  void ApplyCorrection(HOBJ parameters, bool agc, bool aec, double factor);
  void ExposureStep(HOBJ parameters);
  void GainStep(HOBJ parameters);
  void ShiftGainToExposure(HOBJ parameters);
  void UpdateAutoControlVisibility(HOBJ cameraList, HOBJ parameters, bool agc, bool aec);
  // Returns the ControllerSpeed property.
  HOBJ RegisterControllerFeatures(ComponentRef& params);
  void RegisterLimitFeatures(ComponentRef& params);
  HOBJ CallbacksList();
  LogMsgWriter* Log() const;

  HOBJ m_hCameraList = 0;
  HOBJ m_hAutoControlMode = 0;
  HOBJ m_hAutoGainControl = 0;
  HOBJ m_hAutoExposeControl = 0;
  HOBJ m_hAoiMode = 0;
  HOBJ m_hControllerSpeed = 0;
  uint16_t m_autoControlParametersIndex = 0;
  uint16_t m_autoControlModeIndex = 0;
  uint16_t m_agcIndex = 0;
  uint16_t m_aecIndex = 0;
  std::unique_ptr<CAutoGain> m_pAutoGain;
  double m_correctionFactor = 1.0;
  int32_t m_previousAgcMode = 0;
  double m_gain = 1.0;
  int32_t m_previousAecMode = 0;
  int32_t m_exposure = 20000;
  HOBJ m_hCallbacks = -1;
};

// The log writer of the object's method stubs.
LogMsgWriter* ObjectHandlerLogWriter(CCameraDeviceFuncObj& object);

}  // namespace zo
