// vpbridge's one export, GetVideoChannel, the adapter singleton and the channel callbacks.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "cognex_device_adapter.h"
#include "log.h"

namespace vpbridge {
namespace zd = zoORVANT::duzudav;
using zd::rrOK;
using zd::TDeviceInterfaceLayout;
using zd::dilDeviceSpecific;

zo::LogMsgWriter& logWriter() {
  static zo::LogMsgWriter writer("vpbridge", "zoDebugFlags.zod");
  return writer;
}

namespace {

constexpr std::size_t kTextSize = 256;
constexpr int32_t kBasicDescriptorSize = 608;

class AdapterSingleton : public zd::DeviceManager {
 public:
  AdapterSingleton() {
    const unsigned count = deviceCount();
    for (unsigned i = 0; i < count; ++i) addDevice(i);
  }
  ~AdapterSingleton() override {
    for (auto& [handle, adapter] : adapters) adapter.reset();
  }

  std::map<int64_t, std::unique_ptr<CognexDeviceAdapter>> adapters;
  std::vector<int64_t> channelIds;

 private:
  void addDevice(unsigned i) {
    zd::Device* device = nullptr;
    try {
      updateInternalDeviceList();
      device = getDevice(i);
      std::vector<std::pair<std::string, TDeviceInterfaceLayout>> layouts;
      if (device->interfaceLayout.isValid()) device->interfaceLayout.getTranslationDict(layouts);
      else layouts.emplace_back("DeviceSpecific", dilDeviceSpecific);
      for (const auto& [name, value] : layouts) {
        auto adapter = std::make_unique<CognexDeviceAdapter>(device, name, int(value));
        const std::size_t channels = adapter->channelCount();
        for (std::size_t k = 0; k < channels && adapter; ++k) {
          const int64_t handle = int64_t(uint64_t(i & 0xFFFF) << 48 | uint64_t(uint32_t(value) & 0xFFFF) << 32 | k);
          // A handle listed once names one channel: a second entry would give the host a duplicate.
          if (adapters.count(handle)) continue;
          channelIds.push_back(handle);
          adapters.emplace(handle, std::move(adapter));
        }
      }
    } catch (const zd::OrvantDuzudavException&) {
      logWriter().writeError(" %s(%d): Could not open device %s.\n", "AdapterSingleton::AdapterSingleton", __LINE__,
                             device ? device->serial.read().c_str() : "?");
    }
  }
};

// Guards the singleton: every callback and ReleaseAdapter run one at a time.
std::recursive_mutex g_adapterLock;
std::unique_ptr<AdapterSingleton> g_singleton;

AdapterSingleton& singleton() {
  if (!g_singleton) g_singleton = std::make_unique<AdapterSingleton>();
  return *g_singleton;
}

void copyText(char* dst, const std::string& text) {
  const std::size_t n = std::min(text.size(), kTextSize - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof(buffer), fmt, args);
  va_end(args);
  return buffer;
}

struct Failure {
  int line;
  std::string text;
};

struct Target {
  CognexDeviceAdapter* adapter;
  VideoChannel* channel;
};

Target checkHandle(int64_t handle) {
  AdapterSingleton& s = singleton();
  const auto it = s.adapters.find(handle);
  if (it == s.adapters.end() || !it->second)
    throw Failure{__LINE__, format("Invalid video channel handle(0x%llx)", static_cast<unsigned long long>(handle))};
  const uint32_t index = uint32_t(uint64_t(handle) & 0xFFFFFFFFu);
  if (index >= it->second->channelCount())
    throw Failure{__LINE__, format("Invalid video channel index: %d(handle: 0x%llx)", int(index),
                                   static_cast<unsigned long long>(handle))};
  VideoChannel* channel = it->second->channel(index);
  if (!channel)
    throw Failure{__LINE__, format("Invalid video channel handle(0x%llx)", static_cast<unsigned long long>(handle))};
  return {it->second.get(), channel};
}

// Runs one callback body under the adapter lock; every failure becomes result 1 with its text.
template <typename Body>
int32_t guarded(const char* name, char* errorText, int64_t handle, Body body) {
  std::lock_guard lock(g_adapterLock);
  Failure failure{0, {}};
  try {
    return body(checkHandle(handle));
  } catch (const Failure& f) {
    failure = f;
  } catch (const ChannelError& e) {
    failure = {__LINE__, e.text};
  } catch (const zd::OrvantDuzudavException& e) {
    failure = {__LINE__, format("Internal exception on video channel (handle 0x%llx): %s(%s)",
                                static_cast<unsigned long long>(handle), e.what(),
                                DMR_ErrorCodeToString(e.getErrorCode()))};
  } catch (const std::exception& e) {
    failure = {__LINE__, e.what()};
  }
  if (errorText) copyText(errorText, failure.text);
  logWriter().writeError(" %s(%d): %s.\n", name, failure.line, failure.text.c_str());
  return 1;
}

int32_t SetupCommonParams(char* errorText, int64_t handle, const HostCommonParameters* params) {
  return guarded("SetupCommonParams", errorText, handle, [&](Target t) -> int32_t {
    if (!params) throw ChannelError{"No common parameters passed"};
    try {
      t.adapter->openIfNecessary();
      t.channel->setupAoi(*params);
    } catch (const zd::OrvantDuzudavException& e) {
      throw ChannelError{format("Video channel (handle 0x%llx) could not be configured. Reason: %s(%s)",
                                static_cast<unsigned long long>(handle), e.what(),
                                DMR_ErrorCodeToString(e.getErrorCode()))};
    }
    return 0;
  });
}

int32_t GetImageAttributes(char* errorText, int64_t handle, HostImageAttributes* attributes, int32_t* status) {
  return guarded("GetImageAttributes", errorText, handle, [&](Target t) {
    if (!attributes || !status) throw ChannelError{"No attributes record or status passed"};
    *status = kStatusFailed;
    t.adapter->openIfNecessary();
    return t.channel->getCurrentImageAttributes(attributes, status);
  });
}

int32_t WaitForIntegration(char* errorText, int64_t handle, int32_t* status) {
  return guarded("WaitForIntegration", errorText, handle, [&](Target t) {
    if (!status) throw ChannelError{"No status passed"};
    return t.adapter->waitForIntegration(*t.channel, status);
  });
}

int32_t GetImage(char* errorText, int64_t handle, uint8_t* buffer, int32_t* status) {
  return guarded("GetImage", errorText, handle, [&](Target t) {
    if (!buffer || !status) throw ChannelError{"No image buffer or status passed"};
    *status = kStatusFailed;
    return t.channel->getCurrentImage(buffer, status);
  });
}

int32_t StartAcquisition(char* errorText, int64_t handle) {
  return guarded("StartAcquisition", errorText, handle, [&](Target t) {
    t.adapter->startAcquisition(*t.channel);
    return 0;
  });
}

int32_t StopAcquisition(char* errorText, int64_t handle) {
  return guarded("StopAcquisition", errorText, handle, [&](Target t) {
    t.adapter->stopAcquisition(*t.channel);
    return 0;
  });
}

int32_t ExecuteCommand(char* errorText, int64_t handle, const char* feature) {
  return guarded("ExecuteCommand", errorText, handle, [&](Target) -> int32_t {
    throw ChannelError{format("Feature %s for video channel (handle 0x%llx) not found", feature ? feature : "",
                              static_cast<unsigned long long>(handle))};
  });
}

int32_t ReadValue(char* errorText, int64_t handle, const char* feature, char*) {
  return ExecuteCommand(errorText, handle, feature);
}

int32_t WriteValue(char* errorText, int64_t handle, const char* feature, const char*) {
  return ExecuteCommand(errorText, handle, feature);
}

int32_t GetFeatureName(char* errorText, int64_t handle, int32_t, char*) {
  return guarded("GetFeatureName", errorText, handle, [&](Target) { return 1; });
}

int32_t GetFeatureType(char* errorText, int64_t handle, const char* feature, int32_t*) {
  return ExecuteCommand(errorText, handle, feature);
}

int32_t GetValidEnum(char* errorText, int64_t handle, const char* feature, int32_t, char*) {
  return ExecuteCommand(errorText, handle, feature);
}

int32_t GetFeatureAttr(char* errorText, int64_t handle, const char* feature, int32_t, char*) {
  return ExecuteCommand(errorText, handle, feature);
}

int32_t ReleaseAdapter() {
  std::lock_guard lock(g_adapterLock);
  g_singleton.reset();
  return 0;
}

// Writes a field only when it lies wholly inside the record the host gave.
template <typename T>
void put(uint8_t* record, int32_t size, std::size_t offset, const T& value) {
  if (size >= 0 && offset + sizeof(T) <= std::size_t(size)) std::memcpy(record + offset, &value, sizeof(T));
}

void putText(uint8_t* record, int32_t size, std::size_t offset, const std::string& text) {
  if (size < 0 || offset + kTextSize > std::size_t(size)) return;
  copyText(reinterpret_cast<char*>(record + offset), text);
}

void fillDescriptor(uint8_t* d, int32_t size, int64_t handle, const CognexDeviceAdapter& adapter) {
  put(d, size, 8, handle);
  const void* basic[] = {reinterpret_cast<void*>(&SetupCommonParams), reinterpret_cast<void*>(&GetImageAttributes),
                         reinterpret_cast<void*>(&WaitForIntegration), reinterpret_cast<void*>(&GetImage),
                         reinterpret_cast<void*>(&StartAcquisition),  reinterpret_cast<void*>(&StopAcquisition),
                         reinterpret_cast<void*>(&ExecuteCommand),    reinterpret_cast<void*>(&ReadValue),
                         reinterpret_cast<void*>(&WriteValue)};
  for (std::size_t i = 0; i < std::size(basic); ++i) put(d, size, 16 + 8 * i, basic[i]);
  const zd::Device& device = *adapter.device();
  const int deviceClass = device.deviceClass.isValid() ? int(device.deviceClass.read()) : 0;
  if (deviceClass == 3) {
    put(d, size, 600, -1.0), put(d, size, 608, 0.5), put(d, size, 616, 0.5);
  } else if (deviceClass >= 1 && deviceClass <= 4) {
    put(d, size, 600, 0.02), put(d, size, 608, -1.0), put(d, size, 616, -1.0);
  }
  put(d, size, 624, int32_t(640));
  put(d, size, 628, int32_t(480));
  std::string name = device.product.compGetStringParam(zd::sqPropVal);
  if (adapter.layoutValue() != 1) name += "(" + adapter.layoutName() + ")";
  putText(d, size, 88, name);
  putText(d, size, 344, device.serial.compGetStringParam(zd::sqPropVal));
  if (size > kBasicDescriptorSize) {
    const void* extended[] = {reinterpret_cast<void*>(&GetFeatureName), reinterpret_cast<void*>(&GetFeatureType),
                              reinterpret_cast<void*>(&GetValidEnum), reinterpret_cast<void*>(&GetFeatureAttr),
                              reinterpret_cast<void*>(&ReleaseAdapter)};
    for (std::size_t i = 0; i < std::size(extended); ++i) put(d, size, 640 + 8 * i, extended[i]);
  }
}

}  // namespace
}  // namespace vpbridge

extern "C" __attribute__((visibility("default"))) int32_t GetVideoChannel(void*, int32_t index, void* descriptor) {
  using namespace vpbridge;
  if (!descriptor) return 1;
  std::lock_guard lock(g_adapterLock);
  try {
    AdapterSingleton& s = singleton();
    if (index < 0 || std::size_t(index) >= s.channelIds.size()) return 1;
    const int64_t handle = s.channelIds[std::size_t(index)];
    const auto it = s.adapters.find(handle);
    if (it == s.adapters.end() || !it->second) return 1;
    if ((uint64_t(handle) & 0xFFFFFFFFu) >= it->second->channelCount()) return 1;
    auto* record = static_cast<uint8_t*>(descriptor);
    int32_t size = 0;
    std::memcpy(&size, record, sizeof(size));
    fillDescriptor(record, size, handle, *it->second);
    return 0;
  } catch (const std::exception& e) {
    logWriter().writeError(" %s(%d): %s.\n", "GetVideoChannel", __LINE__, e.what());
    return 1;
  }
}
