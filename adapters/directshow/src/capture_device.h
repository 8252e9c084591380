// The capture engine behind the capture filter's output pin: one device of the device manager, its
// bound camera features and the capture thread that hands frames to the pin.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/com.h"
#include "platform/dshow.h"
#include "capfilter/capfilter.h"
#include "platform/dshow_controls.h"
#include "platform/sync.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace zo {
class LogMsgWriter;
}

// One property of the device's property map, with its value names in text order.
struct PropertyMapEntry {
  zoORVANT::duzudav::Property property;
  std::set<std::string> valueNames;
};

class COrvantDuzudavDevice {
 public:
  // Properties by path: list names below the start list and the property's name, joined by "/".
  using PropertyMap = std::map<std::string, std::unique_ptr<PropertyMapEntry>>;

  COrvantDuzudavDevice(zoORVANT::duzudav::DeviceManager* pDeviceManager, zo::LogMsgWriter* pLog);
  ~COrvantDuzudavDevice();
  COrvantDuzudavDevice(const COrvantDuzudavDevice&) = delete;
  COrvantDuzudavDevice& operator=(const COrvantDuzudavDevice&) = delete;

  // Bound to the thread that creates and releases the filter.
  platform::HRESULT Initialize(const std::string& serial);
  void Close();

  double GetFramePeriod();
  bool GetBitsPerPixel(int32_t* pBitsPerPixel);
  bool SetBitsPerPixel(uint32_t bitsPerPixel);
  bool GetAOI(int32_t* pX, int32_t* pY, int32_t* pWidth, int32_t* pHeight);
  // which: -2 minimum, -1 maximum, -3 step, 0 current.
  int32_t GetWidthLimit(int32_t which);
  int32_t GetHeightLimit(int32_t which);
  // Fills the capability block of a video stream; the sizes come from the device.
  void FillStreamCaps(platform::VIDEO_STREAM_CONFIG_CAPS* pCaps);
  bool SetAOI(int32_t x, int32_t y, int32_t width, int32_t height);
  bool SetWidth(int32_t value, int32_t index);
  bool SetHeight(int32_t value, int32_t index);
  bool SetOffsetX(int32_t value, int32_t index);
  bool SetOffsetY(int32_t value, int32_t index);

  // Called under the pin's lock from the streaming thread's create and destroy.
  void StartLive();
  void StopLive();
  // Called on the pin's streaming thread. Waits for the next frame after the call and copies it into
  // the buffer; false when not live, on a time-out or after the capture thread failed.
  bool GetImage(uint8_t* pBuffer, int32_t bufferSize, int64_t* pTimestamp_us, int32_t* pDuration_us);

  // The controls of the pin; E_PROP_ID_UNSUPPORTED when the device lacks the feature.
  platform::HRESULT GetBrightness(int32_t* pValue, int32_t* pFlags);
  platform::HRESULT GetBrightnessRange(int32_t* pMin, int32_t* pMax, int32_t* pStep, int32_t* pDefault,
                                       int32_t* pCapsFlags);
  platform::HRESULT SetBrightness(int32_t value, int32_t flags);
  platform::HRESULT GetGain(int32_t* pValue, int32_t* pFlags);
  platform::HRESULT GetGainRange(int32_t* pMin, int32_t* pMax, int32_t* pStep, int32_t* pDefault, int32_t* pCapsFlags);
  platform::HRESULT SetGain(int32_t value, int32_t flags);
  platform::HRESULT GetExposure(int32_t* pValue, int32_t* pFlags);
  platform::HRESULT GetExposureRange(int32_t* pMin, int32_t* pMax, int32_t* pStep, int32_t* pDefault,
                                     int32_t* pCapsFlags);
  platform::HRESULT SetExposure(int32_t value, int32_t flags);

  // DirectShow exposure is a power of two in seconds: microseconds to the exponent and back.
  static int32_t ExposureToDirectShow(double us);
  static double ExposureFromDirectShow(int32_t exponent);

  // The filter's own property set (PropertyDescriptor records); false on failure.
  void BuildPropertyMap();
  bool EnumerateProperties(void* pData, uint32_t dataSize, uint32_t* pBytesReturned);
  bool GetPropertyValueNames(void* pData, uint32_t dataSize, uint32_t* pBytesReturned);
  bool AccessPropertyValue(void* pData, uint32_t dataSize, uint32_t* pBytesReturned, bool reading);
  const PropertyMap& properties() const { return m_properties; }
  // Settings changed elsewhere: the next period and area of interest are read afresh.
  void MarkSettingsChanged() {
    m_bPeriodDirty = true;
    m_bAOIDirty = true;
  }

  zoORVANT::duzudav::Device* device() const { return m_pDevice; }
  int32_t framesDelivered() const { return m_framesDelivered; }
  int32_t framesDropped() const { return m_framesDropped; }
  int64_t bytesCaptured() const { return m_bytesCaptured; }
  bool flipVertically() const { return m_bFlipVertically != 0; }

  // Number of holders of the device with this serial in the process (0 when not open).
  static int32_t OpenCount(const std::string& serial);

 private:
  static void collectProperties(PropertyMap& map, zoORVANT::duzudav::Component first, const std::string& prefix);
  static void collectTranslationDicts(PropertyMap& map);
  static platform::HRESULT writeAutoSwitch(int32_t flags, const zoORVANT::duzudav::Property& textAuto,
                                           const zoORVANT::duzudav::PropertyI& switchAuto);
  void bindGenICamFeatures();
  void bindDeviceSpecificFeatures();
  void setExposureClamps();
  void releaseOpenCount();
  double computeFramePeriod();
  double measureFramePeriod();
  void liveThread();
  void capturePasses();
  void handleGoodRequest(const zoORVANT::duzudav::Request& request, int64_t& previousTimestamp);
  void copyImage(const zoORVANT::duzudav::Request& request);
  void fillRequestQueue();
  int32_t imageTimeout_ms();
  int32_t currentLayoutValue(bool width);
  int32_t sizeLimit(bool width, int32_t which);
  bool setSize(bool width, int32_t value, int32_t index);
  bool setOffset(bool x, int32_t value, int32_t index);

  std::unique_ptr<platform::Event> m_hSnapEvent;
  std::unique_ptr<platform::Event> m_hSnapResultEvent;
  std::atomic<bool> m_bLive{false};
  std::atomic<bool> m_bLiveFailed{false};
  std::mutex m_snapLock;  // guards m_pDestBuffer and m_destBufferSize against a time-out withdrawing them
  uint8_t* m_pDestBuffer = nullptr;
  int32_t m_destBufferSize = 0;
  int64_t m_lastTimestamp_us = 0;
  int32_t m_lastFrameDuration_us = 0;
  zo::LogMsgWriter* m_pLog;
  double m_framePeriod_us = 5000.0;
  int64_t m_periodSampleCount = 0;
  int32_t m_requestCount = 8;
  bool m_bUseRequestTimestamps = true;
  zoORVANT::duzudav::DeviceManager* m_pDeviceManager;
  zoORVANT::duzudav::Device* m_pDevice = nullptr;
  std::string m_serial;
  std::thread m_hLiveThread;
  std::unique_ptr<zoORVANT::duzudav::ImageDestination> m_pImageDestination;
  std::unique_ptr<zoORVANT::duzudav::FunctionInterface> m_pFunctionInterface;
  std::unique_ptr<zoORVANT::duzudav::ImageRequestControl> m_pImageRequestControl;
  std::unique_ptr<zoORVANT::duzudav::SystemSettings> m_pSystemSettings;
  std::unique_ptr<zoORVANT::duzudav::BasicDeviceSettings> m_pBasicDeviceSettings;
  zoORVANT::duzudav::CameraSettingsFrameGrabber* m_pFrameGrabberSettings = nullptr;  // same object as above
  std::unique_ptr<zoORVANT::duzudav::GenICam::ImageFormatControl> m_pImageFormatControl;

 public:
  // Camera features the control interfaces work on; unbound when the device has none.
  zoORVANT::duzudav::PropertyF m_blackLevel;
  zoORVANT::duzudav::Property m_blackLevelAuto;
  zoORVANT::duzudav::PropertyI m_autoOffsetCalibration;
  int32_t m_blackLevelFactor = 1;
  zoORVANT::duzudav::PropertyI m_offsetAutoBlackLevel;
  zoORVANT::duzudav::PropertyI m_exposeUs;
  zoORVANT::duzudav::PropertyF m_exposureTime;
  zoORVANT::duzudav::Property m_exposureAuto;
  zoORVANT::duzudav::PropertyI m_autoExposeControl;
  double m_exposureMax_us = 0.0;
  double m_exposureMin_us = 0.0;
  zoORVANT::duzudav::PropertyF m_gain;
  zoORVANT::duzudav::Property m_gainAuto;
  zoORVANT::duzudav::PropertyI m_autoGainControl;
  double m_gainScale = 1000.0;

 private:
  PropertyMap m_properties;
  std::atomic<bool> m_bAOIDirty{true};
  std::atomic<int32_t> m_framesDelivered{0};
  std::atomic<int32_t> m_framesDropped{0};
  std::atomic<int64_t> m_bytesCaptured{0};
  std::atomic<int32_t> m_aoiX{0}, m_aoiY{0}, m_aoiWidth{100}, m_aoiHeight{100};
  std::atomic<bool> m_bPeriodDirty{true};
  std::atomic<int32_t> m_bFlipVertically{1};
};
