// One video channel's device: opening on first use, the channel's setting and its acquisition.
#include "cognex_device_adapter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "log.h"

namespace vpbridge {
namespace zd = zoORVANT::duzudav;
using zd::rrOK;
using zd::TDeviceInterfaceLayout;
using zd::dilDeviceSpecific;
namespace {

// The host buffer holds W x H samples per plane, packed; the request's lines may be padded.
void copyLines(const uint8_t* src, int srcPitch, uint8_t* dst, std::size_t lineBytes, int height) {
  // Only lineBytes of each source line are read, which leaves the padding behind: with 100 bytes
  // of samples and a pitch of 104, the last 4 are skipped. The casts widen the products before
  // multiplying, so large images do not overflow int.
  for (int y = 0; y < height; ++y) std::memcpy(dst + std::size_t(y) * lineBytes, src + std::ptrdiff_t(y) * srcPitch, lineBytes);
}

// Splits packed pixels of `step` bytes into planes; order[i] is the plane byte i goes to (-1: dropped).
void splitPacked(const uint8_t* src, int srcPitch, uint8_t* dst, int w, int h, int step, const int* order) {
  // Planes follow each other without gaps, w * h bytes each. With w = 4, h = 2 and order[0] = 2,
  // byte 0 of pixel (1, 1) goes to 2 * 8 + 4 + 1 = 21.
  const std::size_t plane = std::size_t(w) * std::size_t(h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* line = src + std::ptrdiff_t(y) * srcPitch;
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < step; ++b)
        if (order[b] >= 0) dst[std::size_t(order[b]) * plane + std::size_t(y) * std::size_t(w) + std::size_t(x)] = line[x * step + b];
  }
}

// Packed and planar colour share code 2 because getCurrentImage writes both out as planes. Without
// extended, the deep mono formats fall to 0, the same code as any format not listed, so the caller
// has to sort them out beforehand.
int32_t formatCode(int pixelFormat, bool extended) {
  switch (pixelFormat) {
    case ibpfRGBx888Packed: case ibpfRGBx888Planar: case ibpfRGB888Packed: case ibpfBGR888Packed: case ibpfRGB888Planar:
      return 2;
    case ibpfMono16: return extended ? 9 : 0;
    case ibpfMono10: return extended ? 12 : 0;
    case ibpfMono12: return extended ? 13 : 0;
    case ibpfMono14: return extended ? 16 : 0;
    default: return 0;
  }
}

// These are the formats that getCurrentImage copies with two bytes per sample. A format added here
// also needs its own code in formatCode.
bool isDeepMono(int pixelFormat) {
  return pixelFormat == ibpfMono16 || pixelFormat == ibpfMono10 || pixelFormat == ibpfMono12 || pixelFormat == ibpfMono14;
}

// Writes the nearest value the property allows, and does nothing if the device lacks the property.
// A side without a limit keeps the int range.
void clampedWrite(zd::PropertyI& property, int value) {
  if (!property.isValid()) return;
  int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  // Index -2 reads the property's minimum and -1 its maximum, not a stored value.
  if (property.hasMinValue()) lo = property.read(-2);
  if (property.hasMaxValue()) hi = property.read(-1);
  // std::clamp is undefined when the lower bound exceeds the upper, so the upper one is raised if
  // needed: limits 16 and 8 become 16 and 16.
  property.write(std::clamp(value, lo, std::max(lo, hi)));
}

// Paths withheld from the channel's feature map, among them the settings this adapter writes
// itself. They are matched as whole strings, so they must be spelled just as CollectFeatures joins
// them, starting with "Camera/".
const std::set<std::string>& managedPaths() {
  static const std::set<std::string> paths = {
      "Camera/ImageRequestTimeout_ms", "Camera/Aoi/W", "Camera/Aoi/H", "Camera/Aoi/X", "Camera/Aoi/Y",
      "Camera/AoiMode", "Camera/Contrast_pc", "Camera/Expose_us", "Camera/Luminance_pc", "Camera/TriggerMode",
      "Camera/TriggerControls/FrameStart/TriggerMode", "Camera/TriggerControls/FrameStart/TriggerActivation",
      "Camera/GenICam/ImageFormatControl/Width", "Camera/GenICam/ImageFormatControl/Height",
      "Camera/GenICam/ImageFormatControl/OffsetX", "Camera/GenICam/ImageFormatControl/OffsetY",
      "Camera/GenICam/AcquisitionControl/ExposureTime", "Camera/GenICam/AcquisitionControl/ExposureTimeSelector",
      "Camera/GenICam/AcquisitionControl/TriggerMode", "Camera/GenICam/AcquisitionControl/TriggerActivation",
      "Camera/GenICam/AcquisitionControl/AcquisitionStart@i", "Camera/GenICam/AcquisitionControl/AcquisitionStop@i"};
  return paths;
}

// The list `path` below `root`, or INVALID_ID.
HOBJ listBelow(HOBJ root, const char* path) {
  zd::ComponentLocator locator(root);
  if (locator.findComponent(path) == INVALID_ID) return INVALID_ID;
  locator.bindSearchBase(root, path);
  return locator.searchbase();
}

// Passes the list's first child rather than the list, with name as the prefix. Feature names
// therefore start with "Camera/" whatever the setting is called. A missing list is an error only
// when required; otherwise the map stays as it was.
void collectList(FeatureMap& map, HOBJ root, const char* name, int flags, const std::set<std::string>& exclusion,
                 bool required) {
  const HOBJ list = listBelow(root, name);
  if (list == INVALID_ID) {
    if (required) throw ChannelError{std::string("The device has no list '") + name + "'"};
    return;
  }
  CollectFeatures(map, zd::Component(list).firstChild().hObj(), name, flags, exclusion);
}

}  // namespace

// Walks a component and its siblings and descends into lists, adding each name to the path: prefix
// "Camera", list "Aoi" and property "W" give "Camera/Aoi/W". Flag 2 keeps it out of sublists, 4
// leaves out methods and 8 properties. If a path turns up twice, emplace keeps the first handle.
void CollectFeatures(FeatureMap& map, HOBJ first, const std::string& prefix, int flags,
                     const std::set<std::string>& exclusion) {
  if (first == INVALID_ID) return;
  for (zd::Component c(first); c.isValid(); ++c) {
    const std::string path = prefix.empty() ? c.name() : prefix + "/" + c.name();
    // Tested before the type, so excluding a list's path drops everything below it as well.
    if (!exclusion.empty() && exclusion.count(path)) continue;
    const int type = c.type();
    if (type & zd::ctList) {
      if (!(flags & 2)) CollectFeatures(map, c.firstChild().hObj(), path, flags, exclusion);
    } else if (type & zd::ctMeth) {
      if (!(flags & 4)) map.emplace(path, c.hObj());
    } else if (type & zd::ctProp) {
      // The exact comparisons admit four property types; a property of any other type is passed
      // over silently.
      if (!(flags & 8) && (type == zd::ctPropInt || type == zd::ctPropFloat || type == zd::ctPropString ||
                           type == zd::ctPropInt64))
        map.emplace(path, c.hObj());
    }
  }
}

VideoChannel::~VideoChannel() = default;

namespace {

// Some entry text of the property's translation dictionary equals text.
bool dictionaryHolds(const zd::Property& property, const std::string& text) {
  if (!property.isValid() || property.dictSize() == 0) return false;
  std::vector<std::pair<std::string, int64_t>> dict;
  // Wrapping the handle as a 64-bit integer property lets one function read the dictionary of any
  // enumerated property, whatever its C++ type.
  zd::PropertyI64(property.hObj()).getTranslationDict(dict);
  return std::any_of(dict.begin(), dict.end(), [&](const auto& entry) { return entry.first == text; });
}

// The counterpart by value, for settings whose modes are chosen by number, not by text.
bool dictionaryHasValue(const zd::Property& property, int64_t value) {
  if (!property.isValid() || property.dictSize() == 0) return false;
  std::vector<std::pair<std::string, int64_t>> dict;
  zd::PropertyI64(property.hObj()).getTranslationDict(dict);
  return std::any_of(dict.begin(), dict.end(), [&](const auto& entry) { return entry.second == value; });
}

bool isLumoProduct(const std::string& product) {
  // rfind with start 0 can match only at the beginning, so this is a prefix test that does not
  // search the rest of the name.
  for (const char* prefix : {"zoPendra", "zoTorvik-S", "zoTorvik-X", "KTR DQ", "zoQuenta"})
    if (product.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

// Builds the settings object that fits the interface layout, then collects the channel's features
// from it. The interface is stored first because the device-specific branch uses it, and
// m_settingList has to be set before any collectList call. fi is borrowed and must outlive its use
// here.
void VideoChannel::Configure(zd::FunctionInterface* fi, int channelIndex) {
  m_functionInterface = fi;
  // A device without the layout property is treated as device specific.
  const int layout = m_device->interfaceLayout.isValid() ? int(m_device->interfaceLayout.read()) : int(dilDeviceSpecific);
  if (layout == zd::dilGenICam)
    configureGenICam();
  else if (layout == dilDeviceSpecific)
    configureDeviceSpecific(channelIndex);
  else
    throw ChannelError{"Interface layout " + std::to_string(layout) + " cannot be served by a video channel"};
  // The path of this timeout is in managedPaths, so the channel's feature map does not offer it
  // for change.
  if (m_settings->imageRequestTimeout_ms.isValid()) m_settings->imageRequestTimeout_ms.write(0);
  // Flag 4 leaves out the methods of the camera list. The two lists at the end are collected with
  // 0, methods included.
  collectList(m_channelFeatures, m_settingList, "Camera", 4, managedPaths(), true);
  if (layout == dilDeviceSpecific) {
    const HOBJ camera = listBelow(m_settingList, "Camera");
    if (zd::ComponentLocator(camera).findComponent("Connector") != INVALID_ID)
      collectList(m_channelFeatures, m_settingList, "Connector", 4, {}, false);
  }
  collectList(m_channelFeatures, m_settingList, "ImageDestination", 0, {}, true);
  collectList(m_channelFeatures, m_settingList, "ImageProcessing", 0, {}, true);
}

void VideoChannel::configureGenICam() {
  m_settings = std::make_unique<zd::BasicDeviceSettings>(m_device, "Base");
  m_settingList = zd::DeviceComponentLocator(m_device, zd::dmltSetting, "Base").searchbase();
  m_imageFormatControl = std::make_unique<zd::GenICam::ImageFormatControl>(m_device, "Base");
  m_acquisitionControl = std::make_unique<zd::GenICam::AcquisitionControl>(m_device, "Base");
  const auto& ac = *m_acquisitionControl;
  // SetupTrigger writes all three properties, so if one is missing there is no point in looking at
  // their values.
  if (!ac.triggerSelector.isValid() || !ac.triggerActivation.isValid() || !ac.triggerMode.isValid()) return;
  try {
    if (!dictionaryHolds(ac.triggerSelector, "FrameStart")) return;
    // In GenICam the selector decides which trigger the mode and activation features refer to, so
    // it has to be set before their dictionaries are examined.
    ac.triggerSelector.writeS("FrameStart");
    // All four texts must exist, because SetupTrigger later writes them without checking again.
    m_genicamTriggerUsable = dictionaryHolds(ac.triggerActivation, "RisingEdge") &&
                             dictionaryHolds(ac.triggerActivation, "FallingEdge") &&
                             dictionaryHolds(ac.triggerMode, "On") && dictionaryHolds(ac.triggerMode, "Off");
  } catch (const zd::OrvantDuzudavException&) {
    // A device that refuses these accesses loses only the trigger; the channel can still be
    // configured.
    m_genicamTriggerUsable = false;
  }
}

// Gives each channel a setting of its own derived from "Base", so channels do not overwrite each
// other's values. Channel 1 gets "CognexSetting_1".
void VideoChannel::configureDeviceSpecific(int channelIndex) {
  const std::string name = "CognexSetting_" + std::to_string(channelIndex);
  HOBJ created = INVALID_ID;
  DMR_CreateSetting(m_device->driverHandle(), name.c_str(), "Base", &created);
  // Makes the function interface take in the setting just created, before a settings object is
  // built on it.
  m_functionInterface->updateSettingsList();
  m_settingList = created;
  const std::string settingName = zd::ComponentList(m_settingList).name();
  // Without the property the class counts as 0, which ends in the plain camera settings below.
  const int deviceClass = m_device->deviceClass.isValid() ? int(m_device->deviceClass.read()) : 0;
  if (deviceClass == 3) {
    auto grabber = std::make_unique<zd::CameraSettingsFrameGrabber>(m_device, settingName);
    if (grabber->aoiMode.isValid()) grabber->aoiMode.write(zd::TCameraAoiMode(1));
    // Class 3 has been dealt with above, so of the range 1 to 4 only 1, 2 and 4 get this far, and
    // the product name must match too.
    m_settings = std::move(grabber);
  } else if (deviceClass >= 1 && deviceClass <= 4 && isLumoProduct(m_device->product.read())) {
    auto lumo = std::make_unique<zd::CameraSettingsLumoDevice>(m_device, settingName);
    // Has to run before the move, which leaves lumo empty.
    findTriggerValues(*lumo);
    m_settings = std::move(lumo);
  } else {
    m_settings = std::make_unique<zd::CameraSettingsBase>(m_device, settingName);
  }
}

// Looks up once which trigger modes the device offers, for SetupTrigger to use later. An edge mode
// is preferred and the matching level mode is the substitute. If there is neither, the value is 0,
// the same one SetupTrigger writes to switch triggering off.
void VideoChannel::findTriggerValues(const zd::CameraSettingsLumoDevice& lumo) {
  if (!lumo.triggerMode.isValid()) return;
  m_risingEdgeTriggerMode = dictionaryHasValue(lumo.triggerMode, zd::ctmOnRisingEdge)  ? zd::ctmOnRisingEdge
                            : dictionaryHasValue(lumo.triggerMode, zd::ctmOnHighLevel) ? zd::ctmOnHighLevel
                                                                                       : 0;
  m_fallingEdgeTriggerMode = dictionaryHasValue(lumo.triggerMode, zd::ctmOnFallingEdge) ? zd::ctmOnFallingEdge
                             : dictionaryHasValue(lumo.triggerMode, zd::ctmOnLowLevel)  ? zd::ctmOnLowLevel
                                                                                        : 0;
}

// Takes one of three routes, by the kind of settings the channel was configured with. The sense of
// edge differs between them: 1 selects the rising edge on the GenICam route and the falling edge
// on the others. A device without a usable trigger is left alone and no error is raised.
void VideoChannel::SetupTrigger(int32_t enable, int32_t edge) {
  if (m_acquisitionControl) {
    if (!m_genicamTriggerUsable) return;
    const auto& ac = *m_acquisitionControl;
    // Written again each time because the selector is not among managedPaths, so it may have been
    // changed since the channel was configured.
    ac.triggerSelector.writeS("FrameStart");
    if (enable) {
      ac.triggerMode.writeS("On");
      ac.triggerActivation.writeS(edge ? "RisingEdge" : "FallingEdge");  // here non-zero means rising
    } else {
      ac.triggerMode.writeS("Off");
    }
    return;
  }
  if (auto* lumo = dynamic_cast<zd::CameraSettingsLumoDevice*>(m_settings.get()); lumo && lumo->triggerMode.isValid()) {
    lumo->triggerMode.write(
        zd::TCameraTriggerMode(enable ? (edge ? m_fallingEdgeTriggerMode : m_risingEdgeTriggerMode) : 0));
    return;
  }
  if (auto* grabber = dynamic_cast<zd::CameraSettingsFrameGrabber*>(m_settings.get())) {
    if (grabber->triggerMode.isValid()) {
      // Enabled with edge 0 this writes 3, with edge 1 it writes 2; disabled it writes 0 whatever
      // the edge.
      grabber->triggerMode.write(zd::TDeviceTriggerMode(enable ? (edge ? 2 : 3) : 0));
    } else if (grabber->getTriggerControlCount() > 0) {
      const zd::TriggerControl& control = grabber->getTriggerControl(0);
      if (control.triggerMode.isValid()) control.triggerMode.write(enable ? 1 : 0);
      if (control.triggerActivation.isValid()) control.triggerActivation.writeS(edge ? "FallingEdge" : "RisingEdge");
    }
  }
}

// Each value is clamped to the limits its property reports at that moment, so the size is written
// before the position. Where a device ties the start range to the current size, a full width still
// in place would push any start back to 0. Settings without an AOI are skipped.
void VideoChannel::setupAoi(const HostCommonParameters& params) {
  auto* aoi = dynamic_cast<zd::BasicDeviceSettingsWithAOI*>(m_settings.get());
  if (!aoi) return;
  clampedWrite(aoi->aoiHeight, params.height);
  clampedWrite(aoi->aoiWidth, params.width);
  clampedWrite(aoi->aoiStartX, params.x);
  clampedWrite(aoi->aoiStartY, params.y);
}

// The channel holds the lock on its current request, and this is where the lock changes hands: the
// old request is unlocked, then number takes its place. -1 means none, so passing it just
// releases. number must be a locked request other than the one already held, which would be
// unlocked here while staying current.
void VideoChannel::SetCurrentRequest(int number) {
  if (m_currentRequest != -1 && m_functionInterface) m_functionInterface->imageRequestUnlock(m_currentRequest);
  m_currentRequest = number;
}

// Returns the current request, or null after logging why there is none to use. A number beyond the
// known count refreshes the request list once, through the comma expression, before it is judged
// invalid. The test for negative numbers comes first because the cast to unsigned would make them
// huge.
zd::Request* VideoChannel::validCurrentRequest(const char* caller) {
  if (!m_functionInterface || m_currentRequest < 0 ||
      (unsigned(m_currentRequest) >= m_functionInterface->getRequestCount() &&
       (m_functionInterface->updateRequests(), unsigned(m_currentRequest) >= m_functionInterface->getRequestCount()))) {
    logWriter().writeError(" %s(%d): Request number invalid: %d.\n", caller, __LINE__, m_currentRequest);
    return nullptr;
  }
  zd::Request* request = m_functionInterface->getRequest(m_currentRequest);
  if (request->result.read() != rrOK) {
    logWriter().writeError(" %s(%d): Request result: %s.\n", caller, __LINE__, request->result.readS().c_str());
    return nullptr;
  }
  return request;
}

int32_t VideoChannel::getCurrentImageAttributes(HostImageAttributes* a, int32_t* status) {
  *status = kStatusFailed;
  zd::Request* request = validCurrentRequest("VideoChannel::GetCurrentImageAttributes");
  if (!request) return 1;
  const int w = request->width.read(), h = request->height.read(), pf = request->pixelFormat.read();
  // The caller states its record's size in the size field, which must be set before the call.
  const bool extended = a->size > kBasicAttributesSize;
  // A small record has no code for deep mono data: refuse it rather than hand out half the bytes.
  if (!extended && isDeepMono(pf))
    throw ChannelError{"The image's pixel format " + request->pixelFormat.readS() +
                       " needs an image attributes record larger than 44 bytes"};
  a->width = a->width2 = a->width3 = w;
  a->height = a->height3 = h;
  a->format = formatCode(pf, extended);
  std::memset(a->zero0, 0, sizeof(a->zero0));
  std::memset(a->zero1, 0, sizeof(a->zero1));
  // Remembered for getCurrentImage, which hands out deep mono data only if this call has announced
  // it.
  m_lastAttributesFormat = a->format;
  // This field lies beyond the small record, so writing it there would overrun the caller's
  // memory.
  if (extended) a->timeStamp_us = request->timeStamp_us.read();
  *status = kStatusReady;
  return 0;
}

// Copies the current image out as packed planes and then lets the request go, so an image can be
// fetched once. The buffer's size is not passed in: it must hold w * h bytes for one plane, twice
// that for deep mono and three times for colour. If an exception is thrown, the request stays
// current and the status stays failed.
int32_t VideoChannel::getCurrentImage(uint8_t* buffer, int32_t* status) {
  *status = kStatusFailed;
  zd::Request* request = validCurrentRequest("VideoChannel::GetCurrentImage");
  if (!request) return 1;
  const int w = request->width.read(), h = request->height.read(), pf = request->pixelFormat.read();
  const int pitch = request->linePitch.read();
  const auto* data = static_cast<const uint8_t*>(request->data.read());
  if (!data || w <= 0 || h <= 0) throw ChannelError{"The current request holds no image data"};
  const std::size_t packed = std::size_t(w);
  switch (pf) {
    case ibpfBGR888Packed: {
      // Byte i of a pixel goes to plane i here, while the next case reverses the order, so that
      // opposite byte orders end in the same plane order.
      const int order[] = {0, 1, 2};
      splitPacked(data, pitch, buffer, w, h, 3, order);
      break;
    }
    case ibpfRGB888Packed: {
      const int order[] = {2, 1, 0};
      splitPacked(data, pitch, buffer, w, h, 3, order);
      break;
    }
    case ibpfRGBx888Packed: {
      // The fourth byte of each pixel is skipped by the -1, so the host still gets three planes.
      const int order[] = {2, 1, 0, -1};
      splitPacked(data, pitch, buffer, w, h, 4, order);
      break;
    }
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
      // Each source plane has its own offset and pitch, but the output planes are packed. At 640 x
      // 480 plane 2 starts at byte 614400.
      for (int i = 0; i < 3; ++i) {
        request->channelOffset.read(i);
        copyLines(data + request->channelOffset.read(i), request->linePitch.read(i),
                  buffer + std::size_t(i) * packed * std::size_t(h), packed, h);
      }
      break;
    default:
      // Deep mono takes twice the bytes, so it is copied only when the last announced format was
      // the matching code. Without an announcement the value is -1, which no code equals, and the
      // copy is refused before anything is written.
      if (isDeepMono(pf) && m_lastAttributesFormat != formatCode(pf, true))
        throw ChannelError{"The image's pixel format " + request->pixelFormat.readS() +
                           " was not announced by GetImageAttributes"};
      // A line of 640 deep mono samples is copied as 1280 bytes, other formats as 640.
      copyLines(data, pitch, buffer, packed * (isDeepMono(pf) ? 2 : 1), h);
      break;
  }
  // Only after the copy, because data points into the request's memory, which the driver may fill
  // again once it is unlocked. The announced format is cleared too, so it counts for one image.
  SetCurrentRequest(-1);
  m_lastAttributesFormat = -1;
  *status = kStatusReady;
  return 0;
}

// Sets up a single channel and leaves the device unopened; OpenIfNecessary does that on first use.
CognexDeviceAdapter::CognexDeviceAdapter(zd::Device* device, std::string layoutName, int layoutValue)
    : m_device(device), m_layoutName(std::move(layoutName)), m_layoutValue(layoutValue) {
  m_channels.push_back(std::make_unique<VideoChannel>(device));
}

CognexDeviceAdapter::~CognexDeviceAdapter() {
  // Channels go first because they hold a plain pointer to the function interface. The request
  // control and the interface follow, and the device they were built on is closed last.
  m_channels.clear();
  m_adapterFeatures.clear();
  m_featureNames.clear();
  m_requestControl.reset();
  m_functionInterface.reset();
  if (m_device->isOpen()) m_device->close();
}

// The function interface doubles as the mark of an open device, so later calls return at once. The
// layout is written before anything else because Configure reads it back to choose the settings
// classes. The features are collected last, once the channels have their settings.
void CognexDeviceAdapter::OpenIfNecessary() {
  if (m_functionInterface) return;
  if (!m_device->interfaceLayout.isValid()) {
    logWriter().writeImportantInformation(
        " %s(%d): Device '%s' does not support the 'InterfaceLayout' property. A driver update would fix this!\n",
        "CognexDeviceAdapter::OpenIfNecessary", __LINE__, m_device->serial.read().c_str());
  } else if (m_device->interfaceLayout.isWriteable()) {
    m_device->interfaceLayout.write(TDeviceInterfaceLayout(m_layoutValue));
  }
  m_functionInterface = std::make_unique<zd::FunctionInterface>(m_device);
  m_requestControl = std::make_unique<zd::ImageRequestControl>(m_device, "Base");
  for (std::size_t i = 0; i < m_channels.size(); ++i) m_channels[i]->Configure(m_functionInterface.get(), int(i));
  zd::SystemSettings system(m_device);
  m_requestsPerChannel = system.requestCount.read();
  // Each channel gets the device's original number of requests, so two channels on a device with 4
  // would ask for 8.
  system.requestCount.write(int(m_channels.size()) * m_requestsPerChannel);
  collectDriverList("Info", dmltInfo, 4, true);
  collectDriverList("Statistics", dmltStatistics, 4, true);
  collectDriverList("System", dmltSystemSettings, 4, true);
  collectDriverList("IOSubSystem", dmltIOSubSystem, 0, false);
  // These two names have no component behind them and are entered with handle 0, so that they are
  // listed and found like the rest.
  m_adapterFeatures.emplace("CogAdapterInterfaceID", 0);
  m_adapterFeatures.emplace("CogAdapterVersion", 0);
  m_featureNames.clear();
  // Adapter features come before those of channel 0, the same precedence FindFeature uses.
  for (const auto& [name, handle] : m_adapterFeatures) m_featureNames.push_back(name);
  for (const auto& [name, handle] : m_channels[0]->features()) m_featureNames.push_back(name);
}

// The list is found by its type; name serves only as the path prefix and in the error text. Unlike
// the channel's lists, nothing is excluded.
void CognexDeviceAdapter::collectDriverList(const char* name, int listType, int flags, bool required) {
  HLIST list = INVALID_ID;
  if (DMR_FindList(m_device->driverHandle(), nullptr, listType, 0, &list) != DMR_NO_ERROR || list == INVALID_ID) {
    if (required) throw ChannelError{std::string("The device has no list '") + name + "'"};
    return;
  }
  CollectFeatures(m_adapterFeatures, zd::Component(list).firstChild().hObj(), name, flags, {});
}

// The adapter's own features win over a channel's of the same name. A channel index out of range
// is no error: the search just ends with the adapter's features.
HOBJ CognexDeviceAdapter::FindFeature(const std::string& name, std::size_t channelIndex) const {
  if (const auto it = m_adapterFeatures.find(name); it != m_adapterFeatures.end()) return it->second;
  if (channelIndex < m_channels.size()) {
    const FeatureMap& features = m_channels[channelIndex]->features();
    if (const auto it = features.find(name); it != features.end()) return it->second;
  }
  return INVALID_ID;
}

// Turns a call made in the wrong order into a ChannelError instead of a null pointer access. The
// acquisition functions call it before they touch either object.
void CognexDeviceAdapter::requireOpen(const char* caller) const {
  if (!m_functionInterface || !m_requestControl)
    throw ChannelError{std::string(caller) + " needs SetupCommonParams first: the device is not open"};
}

void CognexDeviceAdapter::startAcquisition(VideoChannel& channel) {
  requireOpen("StartAcquisition");
  // Ties the coming requests to this channel's setting. waitForIntegration queues with the same
  // control, so the choice lasts until the next start.
  m_requestControl->setting.write(int(channel.settingList()));
  // Queues requests until the driver turns one down, which is the normal way out: with 4 free
  // requests, four calls succeed and the fifth ends the loop.
  while (m_functionInterface->imageRequestSingle(m_requestControl.get()) == 0) {
  }
}

void CognexDeviceAdapter::stopAcquisition(VideoChannel& channel) {
  requireOpen("StopAcquisition");
  // Clears the driver's queue first, then the channel gives up the image it still holds.
  DMR_ImageRequestReset(m_device->driverHandle(), 0, 0);
  channel.SetCurrentRequest(-1);
}

// Has three outcomes: a good image becomes the channel's current request, with status ready; a
// failed one gives status failed and returns 1; no usable request gives not ready and returns 0,
// so the host can ask again.
int32_t CognexDeviceAdapter::waitForIntegration(VideoChannel& channel, int32_t* status) {
  requireOpen("WaitForIntegration");
  const int r = m_functionInterface->imageRequestWaitFor(kWaitTimeout_ms);
  *status = kStatusNotReady;
  // Any negative code, a timeout or another error, is reported simply as not ready.
  if (r < 0) return 0;
  // The request list may have grown since it was last read, so it is refreshed once before the
  // number is given up.
  if (unsigned(r) >= m_functionInterface->getRequestCount()) {
    m_functionInterface->updateRequests();
    if (unsigned(r) >= m_functionInterface->getRequestCount()) return 0;
  }
  int32_t result = 0;
  if (m_functionInterface->getRequest(r)->result.read() == rrOK) {
    // Hands the lock to the channel, which at the same time frees the previous image's request for
    // the queueing below.
    channel.SetCurrentRequest(r);
    *status = kStatusReady;
  } else {
    // A failed request never becomes current, so nobody else would unlock it.
    m_functionInterface->imageRequestUnlock(r);
    *status = kStatusFailed;
    result = 1;
  }
  // Replaces the request just taken out, so the queue stays filled while the host works. It comes
  // after the unlocking above, which may have freed the very request it needs.
  m_functionInterface->imageRequestSingle(m_requestControl.get());
  return result;
}

}  // namespace vpbridge
