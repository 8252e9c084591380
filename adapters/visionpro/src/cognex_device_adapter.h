// One video channel's device: opening on first use, the channel's setting and its acquisition.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lumo_settings.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace vpbridge {

inline constexpr int32_t kStatusReady = 0;
inline constexpr int32_t kStatusNotReady = 0x1000;
inline constexpr int32_t kStatusFailed = 0x2000;
inline constexpr int kWaitTimeout_ms = 100;
inline constexpr int32_t kBasicAttributesSize = 44;

// A failure whose text goes to the host's error buffer.
struct ChannelError {
  std::string text;
};

// The attributes record the host passes; only its size field is read.
struct HostImageAttributes {
  int32_t size;
  int32_t width;
  int32_t height;
  int32_t width2;
  int32_t format;
  uint8_t zero0[8];
  int32_t width3;
  int32_t height3;
  uint8_t zero1[8];
  int32_t untouched;
  int64_t timeStamp_us;
};

struct HostCommonParameters {
  uint8_t reserved0[8];
  double exposure_s;
  double contrast;
  double brightness;
  uint8_t reserved1[4];
  int32_t triggerEnable;
  int32_t triggerEdge;
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

using FeatureMap = std::map<std::string, HOBJ>;

// Collection flags: 2 no sub-lists, 4 no methods, 8 no properties. Never replaces a key.
void CollectFeatures(FeatureMap& map, HOBJ first, const std::string& prefix, int flags,
                     const std::set<std::string>& exclusion);

class VideoChannel {
 public:
  explicit VideoChannel(zoORVANT::duzudav::Device* device) : m_device(device) {}
  ~VideoChannel();

  void Configure(zoORVANT::duzudav::FunctionInterface* fi, int channelIndex);
  void setupAoi(const HostCommonParameters& params);
  // VisionPro's trigger choice; enable and edge are tested as zero or non-zero.
  void SetupTrigger(int32_t enable, int32_t edge);
  int32_t risingEdgeTriggerMode() const { return m_risingEdgeTriggerMode; }
  int32_t fallingEdgeTriggerMode() const { return m_fallingEdgeTriggerMode; }
  bool genicamTriggerUsable() const { return m_genicamTriggerUsable; }
  zoORVANT::duzudav::BasicDeviceSettings* settings() const { return m_settings.get(); }
  void SetCurrentRequest(int number);
  int currentRequest() const { return m_currentRequest; }
  HOBJ settingList() const { return m_settingList; }
  const FeatureMap& features() const { return m_channelFeatures; }

  // Each returns the callback's result and sets the status word.
  int32_t getCurrentImageAttributes(HostImageAttributes* attributes, int32_t* status);
  int32_t getCurrentImage(uint8_t* buffer, int32_t* status);

 private:
  zoORVANT::duzudav::Request* validCurrentRequest(const char* caller);
  void configureGenICam();
  void configureDeviceSpecific(int channelIndex);
  void findTriggerValues(const zoORVANT::duzudav::CameraSettingsLumoDevice& lumo);

  int32_t m_risingEdgeTriggerMode = 0;
  int32_t m_fallingEdgeTriggerMode = 0;
  std::unique_ptr<zoORVANT::duzudav::GenICam::ImageFormatControl> m_imageFormatControl;
  std::unique_ptr<zoORVANT::duzudav::GenICam::AcquisitionControl> m_acquisitionControl;
  bool m_genicamTriggerUsable = false;
  zoORVANT::duzudav::Device* m_device;
  zoORVANT::duzudav::FunctionInterface* m_functionInterface = nullptr;
  std::unique_ptr<zoORVANT::duzudav::BasicDeviceSettings> m_settings;
  HOBJ m_settingList = INVALID_ID;
  FeatureMap m_channelFeatures;
  int m_currentRequest = -1;
  int32_t m_lastAttributesFormat = -1;
};

class CognexDeviceAdapter {
 public:
  CognexDeviceAdapter(zoORVANT::duzudav::Device* device, std::string layoutName, int layoutValue);
  ~CognexDeviceAdapter();
  CognexDeviceAdapter(const CognexDeviceAdapter&) = delete;
  CognexDeviceAdapter& operator=(const CognexDeviceAdapter&) = delete;

  void OpenIfNecessary();
  bool isOpen() const { return m_functionInterface != nullptr; }
  std::size_t channelCount() const { return m_channels.size(); }
  VideoChannel* channel(std::size_t index) const { return m_channels[index].get(); }
  zoORVANT::duzudav::Device* device() const { return m_device; }
  int layoutValue() const { return m_layoutValue; }
  const std::string& layoutName() const { return m_layoutName; }

  // Acquisition; each throws ChannelError when the device has not been set up.
  void startAcquisition(VideoChannel& channel);
  void stopAcquisition(VideoChannel& channel);
  int32_t waitForIntegration(VideoChannel& channel, int32_t* status);

  // The feature's handle: 0 for the adapter's own entries, INVALID_ID when it is not listed.
  HOBJ FindFeature(const std::string& name, std::size_t channelIndex) const;
  const std::vector<std::string>& featureNames() const { return m_featureNames; }

 private:
  void requireOpen(const char* caller) const;
  void collectDriverList(const char* name, int listType, int flags, bool required);
  int requestControlNumber() const { return int(m_requestControl->hObj() & 0xFFFF); }

  zoORVANT::duzudav::Device* m_device;
  std::string m_layoutName;
  int m_layoutValue;
  std::unique_ptr<zoORVANT::duzudav::FunctionInterface> m_functionInterface;
  std::unique_ptr<zoORVANT::duzudav::ImageRequestControl> m_requestControl;
  std::vector<std::unique_ptr<VideoChannel>> m_channels;
  int m_requestsPerChannel = 4;
  FeatureMap m_adapterFeatures;
  std::vector<std::string> m_featureNames;
};

}  // namespace vpbridge
