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
#include "video_channel_descriptor.h"
#include "platform/module.h"
#include "platform/visionpro/host.h"
#include "platform/win32/version.h"
#include "log.h"

namespace vpbridge {
namespace zd = zoORVANT::duzudav;
using zd::rrOK;
using zd::TDeviceInterfaceLayout;
using zd::dilDeviceSpecific;

// The writer is a local static: it is built on the first call, and the language makes that
// construction thread-safe. Callers get a reference to the same object each time.
zo::LogMsgWriter& logWriter() {
  static zo::LogMsgWriter writer("vpbridge", "zoDebugFlags.zod");
  return writer;
}

namespace {

// Size of the host's text buffers including the terminator, equal to the name and serial fields of
// the descriptor. At most 255 characters of a text arrive.
constexpr std::size_t kTextSize = 256;

// Lists the devices once, when it is built, and creates one adapter for each device and interface
// layout. A handle is the key under which the callbacks find their adapter again, and channelIds
// gives the handles the index numbers that GetVideoChannel takes. Devices that appear later are
// not seen until the singleton is released and built anew.
class AdapterSingleton : public zd::DeviceManager {
 public:
  AdapterSingleton() {
    const unsigned count = deviceCount();
    for (unsigned i = 0; i < count; ++i) addDevice(i);
  }
  ~AdapterSingleton() override {
    // The adapters hold pointers to devices obtained from the DeviceManager base, so they are
    // destroyed here while the base still exists.
    for (auto& [handle, adapter] : adapters) adapter.reset();
  }

  std::map<int64_t, std::unique_ptr<CognexDeviceAdapter>> adapters;
  // Keeps the handles in the order they were found, which is what the host's index counts. The map
  // can't serve for this, as it sorts by handle.
  std::vector<int64_t> channelIds;

 private:
  // Exceptions of the device library are caught per device, so one that can't be read costs its
  // own entries and not those of the remaining devices.
  void addDevice(unsigned i) {
    // Declared outside the try block so that the handler can tell whether the device was obtained
    // before it asks for the serial number.
    zd::Device* device = nullptr;
    try {
      updateInternalDeviceList();
      device = getDevice(i);
      std::vector<std::pair<std::string, TDeviceInterfaceLayout>> layouts;
      // A device without a layout property is treated as having the device-specific layout alone,
      // so the loop below still runs once for it.
      if (device->interfaceLayout.isValid()) device->interfaceLayout.getTranslationDict(layouts);
      else layouts.emplace_back("DeviceSpecific", dilDeviceSpecific);
      for (const auto& [name, value] : layouts) {
        auto adapter = std::make_unique<CognexDeviceAdapter>(device, name, int(value));
        // Read before the adapter can be moved into the map; afterwards the local pointer is null.
        const std::size_t channels = adapter->channelCount();
        for (std::size_t k = 0; k < channels && adapter; ++k) {
          // Bits 48 to 63 hold the device index, bits 32 to 47 the layout value and the low 32
          // bits the channel index. Device 2 with layout value 1 and channel 0 gives
          // 0x0002000100000000. checkHandle and openAndFind take the channel from the low half, so
          // a change of this packing has to reach them too.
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
// Declared after the mutex, so at unload it is destroyed while the mutex still exists.
std::unique_ptr<AdapterSingleton> g_singleton;

// Call with g_adapterLock held, as the creation test has no protection of its own. After
// ReleaseAdapter the next call enumerates the devices again.
AdapterSingleton& singleton() {
  if (!g_singleton) g_singleton = std::make_unique<AdapterSingleton>();
  return *g_singleton;
}

// Cuts the text to 255 bytes and always terminates it. dst must have room for 256 bytes; bytes
// after the terminator keep their old content.
void copyText(char* dst, const std::string& text) {
  const std::size_t n = std::min(text.size(), kTextSize - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// The attribute lets the compiler check the arguments against the format text, which matters
// because a std::string or a wrong integer width passed here would be undefined behaviour.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Results longer than 1023 characters are cut by vsnprintf. That is ample for the host's buffer,
// but a long feature value may be shortened in the log.
std::string format(const char* fmt, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof(buffer), fmt, args);
  va_end(args);
  return buffer;
}

// The four-part version of this library's own file, from its version block.
std::string moduleVersion() {
  namespace w = platform::win32;
  char path[260] = {};
  const uint32_t length = w::GetModuleFileNameA(reinterpret_cast<w::HMODULE>(&moduleVersion), path, sizeof path);
  if (length == 0 || length >= sizeof path) return {};  // a cut path names another file
  uint32_t handle = 0;
  const uint32_t size = w::GetFileVersionInfoSizeA(path, &handle);
  // Each step that fails returns an empty text, so a library file without a version block is
  // reported to the host as an empty version and not as an error.
  if (size == 0) return {};
  std::vector<uint8_t> block(size);
  void* info = nullptr;
  uint32_t infoLength = 0;
  if (!w::GetFileVersionInfoA(path, handle, size, block.data()) ||
      !w::VerQueryValueA(block.data(), "\\", &info, &infoLength) || infoLength < sizeof(w::VS_FIXEDFILEINFO))
    return {};
  // The pointer leads into block, so the numbers must be formatted before the vector goes away.
  const auto* fixed = static_cast<const w::VS_FIXEDFILEINFO*>(info);
  char text[24];  // room for four five-digit parts: a longer version is never cut
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", int(fixed->dwFileVersionMS >> 16), int(fixed->dwFileVersionMS & 0xFFFF),
                int(fixed->dwFileVersionLS >> 16), int(fixed->dwFileVersionLS & 0xFFFF));
  return text;
}

// An error with the source line where it was found; the line goes to the log only, the text to the
// host as well.
struct Failure {
  int line;
  std::string text;
};

struct Target {
  CognexDeviceAdapter* adapter;
  VideoChannel* channel;
};

// Turns the host's number into pointers that are valid only while the lock is held, because
// ReleaseAdapter destroys what they point to. Callbacks therefore look the handle up anew on each
// call and never keep a Target.
Target checkHandle(int64_t handle) {
  AdapterSingleton& s = singleton();
  const auto it = s.adapters.find(handle);
  if (it == s.adapters.end() || !it->second)
    throw Failure{__LINE__, format("Invalid video channel handle(0x%llx)", static_cast<unsigned long long>(handle))};
  // The low half of the handle is the channel index within the adapter. It is checked against
  // channelCount because VideoChannel lookup indexes the vector without a range check.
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
  // Taken before the handle is looked up, so the adapter can't be released between the lookup and
  // the end of the body.
  std::lock_guard lock(g_adapterLock);
  Failure failure{0, {}};
  try {
    // checkHandle runs inside the try block, so an unknown handle is reported like any other
    // failure. A body may also return 1 itself; that skips the error text and the log entry below.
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
  // The host may pass no error buffer; the log entry is written either way, and with the full text
  // where the host's copy is cut to 255 characters.
  if (errorText) copyText(errorText, failure.text);
  logWriter().writeError(" %s(%d): %s.\n", name, failure.line, failure.text.c_str());
  return 1;
}

int32_t SetupCommonParams(char* errorText, int64_t handle, const HostCommonParameters* params) {
  // Opens the device on first use, then applies the area of interest and after it the trigger
  // choice. If a later step fails, the earlier ones stay in effect.
  return guarded("SetupCommonParams", errorText, handle, [&](Target t) -> int32_t {
    if (!params) throw ChannelError{"No common parameters passed"};
    try {
      t.adapter->OpenIfNecessary();
      t.channel->setupAoi(*params);
      t.channel->SetupTrigger(params->triggerEnable, params->triggerEdge);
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
    // The status already reads failed at this point, so an exception from opening or from the
    // channel leaves the host with that value and not with an old one.
    t.adapter->OpenIfNecessary();
    return t.channel->getCurrentImageAttributes(attributes, status);
  });
}

int32_t WaitForIntegration(char* errorText, int64_t handle, int32_t* status) {
  return guarded("WaitForIntegration", errorText, handle, [&](Target t) {
    if (!status) throw ChannelError{"No status passed"};
    // Unlike GetImageAttributes this doesn't open the device: the adapter throws a ChannelError
    // when it has not been set up.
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

constexpr unsigned kInterfaceID = 0x100328;

unsigned long long hex(int64_t handle) { return static_cast<unsigned long long>(handle); }

// The four steps every feature callback begins with; gives the feature's handle (0: adapter entry).
HOBJ openAndFind(Target t, const char* feature, int64_t handle) {
  // Must come first, since FindFeature takes a std::string and building one from a null pointer is
  // undefined.
  if (!feature) throw ChannelError{"No feature name passed"};
  t.adapter->OpenIfNecessary();
  const HOBJ h = t.adapter->FindFeature(feature, uint32_t(uint64_t(handle)));
  // Zero marks one of the adapter's own entries and has no object behind it, so it skips the
  // handle check. Callers must handle 0 before wrapping the result in a Component.
  if (h != 0 && (h == INVALID_ID || OBJ_CheckHandle(h, 2) != 0))
    throw ChannelError{format("Feature %s for video channel (handle 0x%llx) not found", feature, hex(handle))};
  return h;
}

// Wrapper errors of a feature call get the feature's name.
template <typename Body>
int32_t featureCall(const char* name, char* errorText, int64_t handle, const char* feature, Body body) {
  // Adds a second layer around guarded: library errors are rethrown as a ChannelError that names
  // the feature, and guarded then passes that text on. The feature name can't be null in the
  // handler, because openAndFind rejects null before any library call.
  return guarded(name, errorText, handle, [&](Target t) -> int32_t {
    try {
      return body(t, openAndFind(t, feature, handle));
    } catch (const zd::OrvantDuzudavException& e) {
      throw ChannelError{format("Internal exception while accessing feature %s for video channel (handle 0x%llx): %s(%s)",
                                feature, hex(handle), e.what(), DMR_ErrorCodeToString(e.getErrorCode()))};
    }
  });
}

int dictSize(HOBJ h) {
  unsigned size = 0;
  // A failed query counts as no dictionary, so the feature is then treated as a plain value and
  // not as an enumeration.
  if (OBJ_GetDictSize(h, &size) != 0) return 0;
  return int(size);
}

int32_t ExecuteCommand(char* errorText, int64_t handle, const char* feature) {
  return featureCall("ExecuteCommand", errorText, handle, feature, [&](Target, HOBJ h) -> int32_t {
    // The adapter's own entries are read-only texts: they never reach the object model.
    if (h == 0 || !(zd::Component(h).type() & zd::ctMeth))
      throw ChannelError{format("Feature %s for video channel (handle 0x%llx) is not executable(not a method)", feature,
                                hex(handle))};
    // A non-zero result is an error code, not an exception, so it has to be tested and turned into
    // text by hand.
    const int result = zd::Method(h).call();
    if (result != 0)
      throw ChannelError{format("Command execution of %s for video channel (handle 0x%llx) failed: %s", feature,
                                hex(handle), DMR_ErrorCodeToString(result))};
    return 0;
  });
}

int32_t ReadValue(char* errorText, int64_t handle, const char* feature, char* value) {
  return featureCall("ReadValue", errorText, handle, feature, [&](Target, HOBJ h) -> int32_t {
    if (!value) throw ChannelError{"No value buffer passed"};
    // The adapter's own entries have no object to read, so they are answered by name before the
    // type is queried.
    if (h == 0 && std::strcmp(feature, "CogAdapterInterfaceID") == 0) {
      // Six hexadecimal digits without a prefix: 0x100328 becomes "100328".
      copyText(value, format("%06X", kInterfaceID));
      return 0;
    }
    if (h == 0 && std::strcmp(feature, "CogAdapterVersion") == 0) {
      copyText(value, moduleVersion());
      return 0;
    }
    // An own entry that matched neither name above gets type 0, fails both mask tests and ends in
    // the error below.
    const int type = h == 0 ? 0 : zd::Component(h).type();
    if (type & zd::ctProp) {
      copyText(value, zd::Property(h).readS(0, ""));
      return 0;
    }
    if (type & zd::ctMeth) {
      // A method has no value, but reading it succeeds with an empty text, so a host that reads
      // its way through all features gets no error here.
      copyText(value, "");
      return 0;
    }
    throw ChannelError{format("Feature %s for video channel (handle 0x%llx) is not readable(not a property)", feature,
                              hex(handle))};
  });
}

int32_t WriteValue(char* errorText, int64_t handle, const char* feature, const char* value) {
  return featureCall("WriteValue", errorText, handle, feature, [&](Target, HOBJ h) -> int32_t {
    if (h == 0 || !(zd::Component(h).type() & zd::ctProp))
      throw ChannelError{format("Feature %s for video channel (handle 0x%llx) is not writeable(not a property)", feature,
                                hex(handle))};
    zd::Property property(h);
    try {
      // The text is converted by the property, so the limits are tested there and come back as the
      // two exception types below.
      property.writeS(value ? value : "", 0);
    } catch (const zd::EValTooSmall&) {
      throw ChannelError{format("The value %s passed to feature %s for video channel (handle 0x%llx) is too small. "
                                "The min. allowed value is %s.", value, feature, hex(handle),
                                property.readS(-2, "").c_str())};
    } catch (const zd::EValTooLarge&) {
      throw ChannelError{format("The value %s passed to feature %s for video channel (handle 0x%llx) is too large. "
                                "The max. allowed value is %s.", value, feature, hex(handle),
                                property.readS(-1, "").c_str())};
    }
    return 0;
  });
}

int32_t GetFeatureName(char* errorText, int64_t handle, int32_t index, char* name) {
  return guarded("GetFeatureName", errorText, handle, [&](Target t) -> int32_t {
    const auto& names = t.adapter->featureNames();
    // The cast turns a negative index into a very large number, so one comparison covers both
    // ends: -1 becomes 4294967295. Running past the end returns 1 without a log entry, which lets
    // the host count upwards until it gets 1.
    if (!name || uint32_t(index) >= names.size()) return 1;
    const std::string& text = names[uint32_t(index)];
    // Names are refused rather than cut, because a shortened name would not find its feature in
    // the other callbacks. 255 characters still fit.
    if (text.size() >= kTextSize) {
      name[0] = '\0';
      logWriter().writeError(" %s(%d): Failed to copy string '%s'(%zu bytes, errno: %d).\n", "GetFeatureName", __LINE__,
                             text.c_str(), text.size(), 34);
      return 1;
    }
    copyText(name, text);
    return 0;
  });
}

int32_t GetFeatureType(char* errorText, int64_t handle, const char* feature, int32_t* type) {
  return featureCall("GetFeatureType", errorText, handle, feature, [&](Target, HOBJ h) -> int32_t {
    if (!type) throw ChannelError{"No type pointer passed"};
    // The comma operator stores 6, the code for text, and then returns 0.
    if (h == 0) return *type = 6, 0;
    const int t = zd::Component(h).type();
    // Numeric types are compared exactly and report 1 when they have a dictionary, otherwise 2 for
    // integers and 3 for floats. GetValidEnum uses the same test, so a feature reported as 1 has
    // at least one entry to ask for.
    if (t == zd::ctPropInt || t == zd::ctPropInt64) *type = dictSize(h) > 0 ? 1 : 2;
    else if (t == zd::ctPropFloat) *type = dictSize(h) > 0 ? 1 : 3;
    else if (t & zd::ctMeth) *type = 4;
    else if (t == zd::ctPropString) *type = 6;
    else if (t & zd::ctList) *type = 7;
    else *type = -1;
    return 0;
  });
}

int32_t GetValidEnum(char* errorText, int64_t handle, const char* feature, int32_t index, char* value) {
  return featureCall("GetValidEnum", errorText, handle, feature, [&](Target, HOBJ h) -> int32_t {
    const int t = h == 0 ? 0 : zd::Component(h).type();
    // Other types never have their dictionary queried; they get 0 and are rejected below together
    // with numeric features that have none.
    const int n = (t == zd::ctPropInt || t == zd::ctPropInt64 || t == zd::ctPropFloat) ? dictSize(h) : 0;
    if (n == 0)
      throw ChannelError{format("Feature %s for video channel (handle 0x%llx) does not reference an enum type", feature,
                                hex(handle))};
    // An index equal to the count is the regular end of the list: with 3 entries, 0 to 2 give
    // texts, 3 returns 1 silently and 4 is an error. A negative index becomes a large unsigned
    // number and is an error too.
    if (uint32_t(index) == uint32_t(n)) return 1;
    if (uint32_t(index) > uint32_t(n))
      throw ChannelError{format("Feature %s for video channel (handle 0x%llx) only has %d enum values, while %d was "
                                "requested", feature, hex(handle), n, index)};
    if (!value) throw ChannelError{"No value buffer passed"};
    // The dictionary is read through the wrapper that matches the property's own value type.
    if (t == zd::ctPropInt) copyText(value, zd::EnumPropertyI<int>(h).getTranslationDictString(index));
    else if (t == zd::ctPropInt64) copyText(value, zd::EnumPropertyI64<int64_t>(h).getTranslationDictString(index));
    else copyText(value, zd::EnumPropertyF<double>(h).getTranslationDictString(index));
    return 0;
  });
}

int32_t GetFeatureAttr(char* errorText, int64_t handle, const char* feature, int32_t attribute, char* value) {
  return featureCall("GetFeatureAttr", errorText, handle, feature, [&](Target, HOBJ h) -> int32_t {
    if (attribute < 1 || attribute > 4)
      throw ChannelError{format("Invalid(unknown) attribute query(%d) for feature %s for video channel (handle 0x%llx)",
                                attribute, feature, hex(handle))};
    if (!value) throw ChannelError{"No value buffer passed"};
    // The adapter's own entries count as readable and not writeable, which agrees with ReadValue
    // and WriteValue.
    const int flags = h == 0 ? zd::cfReadAccess : zd::Component(h).flags();
    switch (attribute) {
      case 1: copyText(value, h == 0 ? "" : zd::Component(h).compGetStringParam(1)); break;
      case 2: copyText(value, flags & zd::cfReadAccess ? "True" : "False"); break;
      case 3: copyText(value, flags & zd::cfWriteAccess ? "True" : "False"); break;
      // Only attribute 4 gets here, as the range was checked above; the answer is the same for
      // every feature.
      default: copyText(value, "False"); break;
    }
    return 0;
  });
}

// Destroys all adapters and with them every channel, whichever channel's descriptor the host took
// the pointer from. It takes no handle and waits for a running callback through the lock.
int32_t ReleaseAdapter() {
  std::lock_guard lock(g_adapterLock);
  g_singleton.reset();
  return 0;
}

// Writes a field only when it lies wholly inside the record the host gave.
template <typename T>
void put(uint8_t* record, int32_t size, std::size_t offset, const T& value) {
  // The sign is tested before the cast, since a negative size would become a huge unsigned one.
  // The handle at offset 8 needs a size of at least 16; memcpy avoids any demand on the record's
  // alignment.
  if (size >= 0 && offset + sizeof(T) <= std::size_t(size)) std::memcpy(record + offset, &value, sizeof(T));
}

void putText(uint8_t* record, int32_t size, std::size_t offset, const std::string& text) {
  // All or nothing: the whole 256-byte field must lie inside the record, even when the text is
  // short.
  if (size < 0 || offset + kTextSize > std::size_t(size)) return;
  copyText(reinterpret_cast<char*>(record + offset), text);
}

#define VCD_AT(field) offsetof(VideoChannelDescriptor, field)

void fillDescriptor(uint8_t* d, int32_t size, int64_t handle, const CognexDeviceAdapter& adapter) {
  put(d, size, VCD_AT(handle), handle);
  // The order must follow the pointer fields of VideoChannelDescriptor from setupCommonParams to
  // writeValue, because the loop below places entry i at 8 * i bytes from the first. Entry 2,
  // WaitForIntegration, lands at offset 32.
  const void* basic[] = {reinterpret_cast<void*>(&SetupCommonParams), reinterpret_cast<void*>(&GetImageAttributes),
                         reinterpret_cast<void*>(&WaitForIntegration), reinterpret_cast<void*>(&GetImage),
                         reinterpret_cast<void*>(&StartAcquisition),  reinterpret_cast<void*>(&StopAcquisition),
                         reinterpret_cast<void*>(&ExecuteCommand),    reinterpret_cast<void*>(&ReadValue),
                         reinterpret_cast<void*>(&WriteValue)};
  for (std::size_t i = 0; i < std::size(basic); ++i) put(d, size, VCD_AT(setupCommonParams) + 8 * i, basic[i]);
  const zd::Device& device = *adapter.device();
  // Without a device class the value 0 matches neither branch, so the three defaults in the host's
  // record stay as they were.
  const int deviceClass = device.deviceClass.isValid() ? int(device.deviceClass.read()) : 0;
  if (deviceClass == 3) {
    put(d, size, VCD_AT(exposureDefault_s), -1.0), put(d, size, VCD_AT(contrastDefault), 0.5),
        put(d, size, VCD_AT(brightnessDefault), 0.5);
  } else if (deviceClass >= 1 && deviceClass <= 4) {
    put(d, size, VCD_AT(exposureDefault_s), 0.02), put(d, size, VCD_AT(contrastDefault), -1.0),
        put(d, size, VCD_AT(brightnessDefault), -1.0);
  }
  put(d, size, VCD_AT(widthDefault), int32_t(640));
  put(d, size, VCD_AT(heightDefault), int32_t(480));
  std::string name = device.product.compGetStringParam(zd::sqPropVal);
  // One device yields an entry for each of its layouts, and the suffix tells them apart in the
  // host's list. Product "CamA" with layout "GenICam" and value 2 becomes "CamA(GenICam)"; layout
  // value 1 keeps the plain name.
  if (adapter.layoutValue() != 1) name += "(" + adapter.layoutName() + ")";
  putText(d, size, VCD_AT(name), name);
  putText(d, size, VCD_AT(serial), device.serial.compGetStringParam(zd::sqPropVal));
  // A record of 608 bytes or less ends before the extended part. For larger ones put still checks
  // each pointer: with size 650 getFeatureName at 640 fits, while the next at 648 would end at 656
  // and is left out.
  if (size > kBasicDescriptorSize) {
    const void* extended[] = {reinterpret_cast<void*>(&GetFeatureName), reinterpret_cast<void*>(&GetFeatureType),
                              reinterpret_cast<void*>(&GetValidEnum), reinterpret_cast<void*>(&GetFeatureAttr),
                              reinterpret_cast<void*>(&ReleaseAdapter)};
    for (std::size_t i = 0; i < std::size(extended); ++i) put(d, size, VCD_AT(getFeatureName) + 8 * i, extended[i]);
  }
}

#undef VCD_AT

}  // namespace
}  // namespace vpbridge

// Entry point for the host: the index picks a handle, and the descriptor is filled with that
// handle and the callbacks that take it. The first call enumerates the devices. An index out of
// range returns 1 and leaves the descriptor untouched, so the host can count up to find the number
// of channels.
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
    // The host has to set the size in the first four bytes before the call. It bounds every write
    // that follows, and the size field itself is never written.
    int32_t size = 0;
    std::memcpy(&size, record, sizeof(size));
    fillDescriptor(record, size, handle, *it->second);
    return 0;
  } catch (const std::exception& e) {
    logWriter().writeError(" %s(%d): %s.\n", "GetVideoChannel", __LINE__, e.what());
    return 1;
  }
}
