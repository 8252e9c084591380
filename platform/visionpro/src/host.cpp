// The VisionPro host side: plug-in loading and descriptor decoding.
#include "platform/visionpro/host.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

namespace platform::visionpro {
namespace {

template <typename T>
T readAt(const std::vector<uint8_t>& record, std::size_t offset) {
  T value{};
  if (offset + sizeof(T) <= record.size()) std::memcpy(&value, record.data() + offset, sizeof(T));
  return value;
}

std::string textAt(const std::vector<uint8_t>& record, std::size_t offset) {
  if (offset >= record.size()) return {};
  const std::size_t limit = std::min(kTextSize, record.size() - offset);
  const auto* begin = reinterpret_cast<const char*>(record.data() + offset);
  return std::string(begin, strnlen(begin, limit));
}

template <typename Fn>
Fn callbackAt(const std::vector<uint8_t>& record, std::size_t offset) {
  return reinterpret_cast<Fn>(readAt<void*>(record, offset));
}

}  // namespace

Channel Channel::decode(const std::vector<uint8_t>& d) {
  Channel c;
  c.handle = readAt<int64_t>(d, kOffHandle);
  c.setupCommonParams = callbackAt<SetupCommonParamsFn>(d, kOffCallbacks + 0);
  c.getImageAttributes = callbackAt<GetImageAttributesFn>(d, kOffCallbacks + 8);
  c.waitForIntegration = callbackAt<StatusFn>(d, kOffCallbacks + 16);
  c.getImage = callbackAt<GetImageFn>(d, kOffCallbacks + 24);
  c.startAcquisition = callbackAt<ChannelFn>(d, kOffCallbacks + 32);
  c.stopAcquisition = callbackAt<ChannelFn>(d, kOffCallbacks + 40);
  c.executeCommand = callbackAt<ExecuteCommandFn>(d, kOffCallbacks + 48);
  c.readValue = callbackAt<ReadValueFn>(d, kOffCallbacks + 56);
  c.writeValue = callbackAt<WriteValueFn>(d, kOffCallbacks + 64);
  c.name = textAt(d, kOffName);
  c.serial = textAt(d, kOffSerial);
  c.exposure = readAt<double>(d, kOffExposure);
  c.contrast = readAt<double>(d, kOffContrast);
  c.brightness = readAt<double>(d, kOffBrightness);
  c.width = readAt<int32_t>(d, kOffWidth);
  c.height = readAt<int32_t>(d, kOffHeight);
  if (readAt<int32_t>(d, 0) > int32_t(kBasicDescriptorSize)) {
    c.getFeatureName = callbackAt<GetFeatureNameFn>(d, kOffExtended + 0);
    c.getFeatureType = callbackAt<GetFeatureTypeFn>(d, kOffExtended + 8);
    c.getValidEnum = callbackAt<GetValidEnumFn>(d, kOffExtended + 16);
    c.getFeatureAttr = callbackAt<GetFeatureAttrFn>(d, kOffExtended + 24);
    c.releaseAdapter = callbackAt<ReleaseAdapterFn>(d, kOffExtended + 32);
  }
  return c;
}

Plugin::Plugin(const std::string& path) {
  m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!m_library) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
  m_getVideoChannel = reinterpret_cast<GetVideoChannelFn>(dlsym(m_library, "GetVideoChannel"));
  if (!m_getVideoChannel) {
    dlclose(m_library);
    throw std::runtime_error(path + " exports no GetVideoChannel");
  }
}

Plugin::~Plugin() { dlclose(m_library); }

int32_t Plugin::getVideoChannel(int32_t index, std::vector<uint8_t>& descriptor, std::size_t size,
                                int32_t sizeField, uint8_t fill) const {
  descriptor.assign(size, fill);
  if (size >= sizeof(int32_t)) std::memcpy(descriptor.data(), &sizeField, sizeof(sizeField));
  return m_getVideoChannel(nullptr, index, descriptor.data());
}

std::vector<Channel> Plugin::listChannels() const {
  std::vector<Channel> channels;
  std::vector<uint8_t> descriptor;
  for (int32_t index = 0; getVideoChannel(index, descriptor) == 0; ++index)
    channels.push_back(Channel::decode(descriptor));
  return channels;
}

}  // namespace platform::visionpro
