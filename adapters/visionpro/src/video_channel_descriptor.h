// The channel descriptor the host allocates and vpbridge fills: 64-bit, little-endian, natural alignment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vpbridge {

struct VideoChannelDescriptor {
  int32_t size;  // written by the host; the extended callbacks need more than 608
  int32_t untouched0;
  int64_t handle;
  void* setupCommonParams;
  void* getImageAttributes;
  void* waitForIntegration;
  void* getImage;
  void* startAcquisition;
  void* stopAcquisition;
  void* executeCommand;
  void* readValue;
  void* writeValue;
  char name[256];
  char serial[256];
  double exposureDefault_s;
  double contrastDefault;
  double brightnessDefault;
  int32_t widthDefault;
  int32_t heightDefault;
  uint8_t untouched1[8];
  // Extended part.
  void* getFeatureName;
  void* getFeatureType;
  void* getValidEnum;
  void* getFeatureAttr;
  void* releaseAdapter;
};
static_assert(offsetof(VideoChannelDescriptor, handle) == 8);
static_assert(offsetof(VideoChannelDescriptor, setupCommonParams) == 16);
static_assert(offsetof(VideoChannelDescriptor, name) == 88);
static_assert(offsetof(VideoChannelDescriptor, serial) == 344);
static_assert(offsetof(VideoChannelDescriptor, exposureDefault_s) == 600);
static_assert(offsetof(VideoChannelDescriptor, widthDefault) == 624);
static_assert(offsetof(VideoChannelDescriptor, getFeatureName) == 640);
static_assert(sizeof(VideoChannelDescriptor) == 680);

// The part every host record has.
inline constexpr int32_t kBasicDescriptorSize = int32_t(offsetof(VideoChannelDescriptor, contrastDefault));

}  // namespace vpbridge
