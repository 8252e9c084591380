// The VisionPro host side: loads a video-channel plug-in, lists its channels from the descriptors it
// fills and calls the channel callbacks as the host would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The plug-in's one export, which the host binds by name: fills the descriptor of channel index.
extern "C" int32_t GetVideoChannel(void* reserved, int32_t index, void* descriptor);

namespace platform::visionpro {

// Descriptor layout (64-bit, natural alignment). The host owns the record.
inline constexpr std::size_t kDescriptorSize = 680;
inline constexpr std::size_t kBasicDescriptorSize = 608;
inline constexpr std::size_t kOffHandle = 8;
inline constexpr std::size_t kOffCallbacks = 16;  // nine basic callbacks
inline constexpr std::size_t kOffName = 88;
inline constexpr std::size_t kOffSerial = 344;
inline constexpr std::size_t kTextSize = 256;
inline constexpr std::size_t kOffExposure = 600;
inline constexpr std::size_t kOffContrast = 608;
inline constexpr std::size_t kOffBrightness = 616;
inline constexpr std::size_t kOffWidth = 624;
inline constexpr std::size_t kOffHeight = 628;
inline constexpr std::size_t kOffExtended = 640;  // five extended callbacks

inline constexpr int32_t kStatusReady = 0;
inline constexpr int32_t kStatusNotReady = 0x1000;
inline constexpr int32_t kStatusFailed = 0x2000;

// Parameters handed to SetupCommonParams.
struct CommonParameters {
  uint8_t reserved0[8] = {};
  double exposure_s = 0.02;
  double contrast = 0.5;
  double brightness = 0.5;
  uint8_t reserved1[4] = {};
  int32_t triggerEnable = 0;
  int32_t triggerEdge = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};
static_assert(sizeof(CommonParameters) == 64);

// Record filled by GetImageAttributes; `size` is the host's own record size.
struct ImageAttributes {
  int32_t size = 56;
  int32_t width = 0;
  int32_t height = 0;
  int32_t width2 = 0;
  int32_t format = 0;
  uint8_t zero0[8] = {};
  int32_t width3 = 0;
  int32_t height3 = 0;
  uint8_t zero1[8] = {};
  int32_t untouched = 0;
  int64_t timeStamp_us = 0;
};
static_assert(sizeof(ImageAttributes) == 56);

using SetupCommonParamsFn = int32_t (*)(char*, int64_t, const CommonParameters*);
using GetImageAttributesFn = int32_t (*)(char*, int64_t, ImageAttributes*, int32_t*);
using StatusFn = int32_t (*)(char*, int64_t, int32_t*);
using GetImageFn = int32_t (*)(char*, int64_t, uint8_t*, int32_t*);
using ChannelFn = int32_t (*)(char*, int64_t);
using ExecuteCommandFn = int32_t (*)(char*, int64_t, const char*);
using ReadValueFn = int32_t (*)(char*, int64_t, const char*, char*);
using WriteValueFn = int32_t (*)(char*, int64_t, const char*, const char*);
using GetFeatureNameFn = int32_t (*)(char*, int64_t, int32_t, char*);
using GetFeatureTypeFn = int32_t (*)(char*, int64_t, const char*, int32_t*);
using GetValidEnumFn = int32_t (*)(char*, int64_t, const char*, int32_t, char*);
using GetFeatureAttrFn = int32_t (*)(char*, int64_t, const char*, int32_t, char*);
using ReleaseAdapterFn = int32_t (*)();
using GetVideoChannelFn = decltype(&::GetVideoChannel);

// One channel as the host sees it, decoded from its descriptor.
struct Channel {
  int64_t handle = 0;
  SetupCommonParamsFn setupCommonParams = nullptr;
  GetImageAttributesFn getImageAttributes = nullptr;
  StatusFn waitForIntegration = nullptr;
  GetImageFn getImage = nullptr;
  ChannelFn startAcquisition = nullptr;
  ChannelFn stopAcquisition = nullptr;
  ExecuteCommandFn executeCommand = nullptr;
  ReadValueFn readValue = nullptr;
  WriteValueFn writeValue = nullptr;
  GetFeatureNameFn getFeatureName = nullptr;
  GetFeatureTypeFn getFeatureType = nullptr;
  GetValidEnumFn getValidEnum = nullptr;
  GetFeatureAttrFn getFeatureAttr = nullptr;
  ReleaseAdapterFn releaseAdapter = nullptr;
  std::string name;
  std::string serial;
  double exposure = 0, contrast = 0, brightness = 0;
  int32_t width = 0, height = 0;

  static Channel decode(const std::vector<uint8_t>& descriptor);
};

// A loaded plug-in. Bound to one thread, like the host's acquisition thread.
class Plugin {
 public:
  // Loads the library; throws std::runtime_error with the loader's text when it cannot.
  explicit Plugin(const std::string& path);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Calls GetVideoChannel with a descriptor of `size` bytes (the size field says `sizeField`),
  // pre-filled with `fill`; returns the call's result and leaves the record in `descriptor`.
  int32_t getVideoChannel(int32_t index, std::vector<uint8_t>& descriptor, std::size_t size = kDescriptorSize,
                          int32_t sizeField = int32_t(kDescriptorSize), uint8_t fill = 0xAB) const;
  // All channels from index 0 up to the first index that names none.
  std::vector<Channel> listChannels() const;

 private:
  void* m_library = nullptr;
  GetVideoChannelFn m_getVideoChannel = nullptr;
};

}  // namespace platform::visionpro
