// zo::DeviceBase: the device list entry, its open-time options and the per-device log writer.
#include "driver_framework/device_entry.h"

#include <cstdio>
#include <utility>

#include "driver_framework/device_error_codes.h"
#include "driver_framework/user_data.h"
#include "device_entry_internal.h"
#include "list_helpers.h"
#include "support/debug_flags.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

constexpr int R = cfReadAccess;
constexpr int W = cfWriteAccess;
constexpr int F = cfFixedSize;
constexpr int I = cfInvisible;

ComponentRef addInt(ComponentRef& list, const char* name, int flags, int slot, int32_t value, const char* doc) {
  ComponentRef prop = list.registerProperty(name, vtInt, flags, 1, std::string(), slot);
  prop.writeI(value).setDocString(doc);
  return prop;
}

ComponentRef addText(ComponentRef& list, const char* name, int flags, int slot, const std::string& value,
                     const char* doc) {
  ComponentRef prop = list.registerProperty(name, vtString, flags, 1, std::string(), slot);
  prop.writeS(value).setDocString(doc);
  return prop;
}

ComponentRef& addEntries(ComponentRef& prop, std::initializer_list<std::pair<const char*, int32_t>> entries) {
  for (const auto& [text, value] : entries) prop.addTranslationEntry(text, value);
  return prop;
}

std::string formatDefaultWriterName(const char* format, const std::string& family, int32_t deviceId) {
  char name[256];
  std::snprintf(name, sizeof(name), format, family.c_str(), unsigned(deviceId));
  return name;
}

}  // namespace

DeviceBase::DeviceBase(HOBJ deviceList, std::string product, std::string deviceModelName, std::string family,
                       std::string familyName, std::string serial, std::string driverLib,
                       std::string deviceVersion, int32_t firmwareVersion, int32_t deviceId, int32_t state,
                       int32_t deviceClass, std::string firmwareVersionText, std::string logWriterName,
                       int16_t defaultRequestCount) {
  buildEntryList(deviceList, serial);
  try {
    registerIdentity(product, deviceModelName, family, familyName, serial, driverLib, deviceVersion,
                     firmwareVersion, deviceId, state, deviceClass, firmwareVersionText);
    registerOpenOptions(serial, product, family, defaultRequestCount);
    registerUpdateResult();
    createLogWriter(logWriterName, family, deviceId);
    logDeviceCreated();
  } catch (...) {
    DeleteListQuietly(m_entry.handle());  // leave no half-built entry in the device list
    throw;
  }
}

DeviceBase::~DeviceBase() {
  // The user-data methods and the update handler carry this object; the entry list outlives it.
  try {
    RemoveComponentIfValid(m_updateHandler);
    if (m_userDataList != ComponentRef::kNoObject && ComponentRef(m_userDataList).name() == "UserData") {
      DeleteListQuietly(m_userDataList);
    }
  } catch (const Ezo&) {
    // the lists are gone already
  }
  m_validationCallback.reset();
  m_log.reset();
}

void DeviceBase::buildEntryList(HOBJ deviceList, const std::string& serial) {
  m_entry = ComponentRef(CreateListIn(deviceList, serial, R | W));
  m_entry.setDocString(
      "This list contains device related properties, which can be accessed without the need to open the device "
      "itself");
}

void DeviceBase::registerIdentity(const std::string& product, const std::string& deviceModelName,
                                  const std::string& family, const std::string& familyName,
                                  const std::string& serial, const std::string& driverLib,
                                  const std::string& deviceVersion, int32_t firmwareVersion, int32_t deviceId,
                                  int32_t state, int32_t deviceClass, const std::string& firmwareVersionText) {
  ComponentRef devClass = m_entry.registerProperty("DeviceClass", vtInt, R | F, 1, std::string(), desDeviceClass);
  addEntries(devClass, {{"Generic", 0}, {"Camera", 1}, {"IntelligentCamera", 2}, {"FrameGrabber", 3},
                        {"3DCamera", 4}});
  devClass.writeI(deviceClass).setDocString("The device class this device belongs to.");
  addText(m_entry, "Family", R | F | I, desFamily, family, "The device family this device belongs to.");
  addText(m_entry, "DeviceFamilyName", R | F, desDeviceFamilyName, familyName,
          "The device family this device belongs to.");
  addText(m_entry, "Product", R | F | I, desProduct, product, "The product identifier of the device.");
  addText(m_entry, "DeviceModelName", R | F, desDeviceModelName, deviceModelName,
          "The product identifier of the device.");
  ComponentRef caps = m_entry.registerProperty("Capabilities", vtInt, R | F | cfAllowValueCombinations, 1,
                                               std::string(), desCapabilities);
  addEntries(caps, {{"None", 0}, {"Hotplugable", 1}, {"SelectableVideoInputs", 2}, {"NonVolatileUserData", 4},
                    {"CameraDescriptionSupport", 8}, {"EventSupport", 16}});
  caps.writeI(0).setVisibility(cvExpert).setDocString(
      "An enumerated property providing information about various capabilities of the device");
  addText(m_entry, "Serial", R | F, desSerial, serial, "The serial number of the device.");
  m_state = m_entry.registerProperty("State", vtInt, R | F, 1, std::string(), desState);
  addEntries(m_state, {{"Absent", 0}, {"Present", 1}, {"Initializing", 2}, {"Unreachable", 3}, {"PowerDown", 4}});
  m_state.writeI(state).setDocString("The current state of the device");
  addInt(m_entry, "DeviceID", R | F, desDeviceID, deviceId,
         "An identifier for the device. If a device allows the definition of a user defined ID this ID should be "
         "unique across the system");
  addText(m_entry, "DeviceVersion", R | F, desDeviceVersion, deviceVersion.empty() ? "Unknown" : deviceVersion,
          "The version of the device(e.g. a HW-revision)");
  ComponentRef fw = m_entry.registerProperty("FirmwareVersion", vtInt, R | F, 1, std::string(), desFirmwareVersion);
  if (!firmwareVersionText.empty()) fw.addTranslationEntry(firmwareVersionText, firmwareVersion);
  fw.writeI(firmwareVersion).setDocString("The version of the firmware in the device");
  ComponentRef lib = addText(m_entry, "DriverLib", R | F | I, desDriverLib, driverLib,
                             "The name of the driver library used by this device");
  lib.setVisibility(cvInvisible).setRepresentation(crFileName);
}

void DeviceBase::registerOpenOptions(const std::string& serial, const std::string& product,
                                     const std::string& family, int16_t defaultRequestCount) {
  ComponentRef load = m_entry.registerProperty("LoadSettings", vtInt, R | W | F, 1, std::string(), desLoadSettings);
  addEntries(load, {{"Auto", 0}, {"NoLoad", 1}});
  load.writeI(0).setVisibility(cvGuru).setDocString(
      "An enumerated integer property which can be used to define which previously stored setting to load when "
      "the device is opened");
  ComponentRef order = m_entry.registerProperty("AutoLoadSettingOrder", vtString, R | F | cfShouldBeDisplayedAsList,
                                                4, std::string(), desAutoLoadSettingOrder);
  order.writeS(serial, 0).writeS(product, 1).writeS(family, 2).writeS("Default", 3);
  order.setVisibility(cvExpert).setDocString(
      "Defines the order the driver framework will try to load settings when the device is initialised and "
      "'LoadSettings' is set to 'Auto'. Each stage will first try to load a setting with user scope and then with "
      "global(system-wide) scope. The first setting found will be used.");
  ComponentRef layout =
      m_entry.registerProperty("InterfaceLayout", vtInt, R | W | F, 1, std::string(), desInterfaceLayout);
  addEntries(layout, {{"DeviceSpecific", 1}});
  layout.writeI(1).setDocString(
      "An enumerated integer property which can be used to define which interface layout shall be used when the "
      "device is opened. Once the device has been opened this feature will become read-only.");
  addText(m_entry, "CustomDataDirectory", R | W | F, desCustomDataDirectory, std::string(),
          "This property can be used to assign a custom directory for storing log file configurations, log files, "
          "load GenICam and camera description files etc.")
      .setVisibility(cvGuru);
  ComponentRef requests =
      m_entry.registerProperty("DefaultRequestCount", vtInt, R | W | F, 1, std::string(), desDefaultRequestCount);
  requests.writeI(1, plMinValue).writeI(0x7FFF, plMaxValue).writeI(defaultRequestCount);
  requests.setVisibility(cvGuru).setRepresentation(crLogarithmic).setDocString(
      "An integer property that defines the number of request objects to be created when the device is opened. "
      "Refer to the 'RequestCount' property in the 'SystemSettings' list after the device has been opened to find "
      "out why this parameter is important!");
  ComponentRef queues =
      m_entry.registerProperty("ResultQueueCount", vtInt, R | W | F, 1, std::string(), desResultQueueCount);
  queues.writeI(1, plMinValue).writeI(32, plMaxValue).writeI(1);
  queues.setVisibility(cvGuru).setDocString(
      "An integer property that defines the number of result queues to be created when the device is opened");
  ComponentRef unrecommended = m_entry.registerProperty("AllowUnrecommendedFeatures", vtInt, R | W | F | I, 1,
                                                        std::string(), desAllowUnrecommendedFeatures);
  addEntries(unrecommended, {{"No", 0}, {"Yes", 1}});
  unrecommended.writeI(0).setVisibility(cvGuru).setRepresentation(crBoolean).setDocString(
      "An enumerated integer property which can be used to unlock certain features, that are available but not "
      "recommended by the device manufacturer");
  ComponentRef startStop = m_entry.registerProperty("AcquisitionStartStopBehaviour", vtInt, R | W | F | I, 1,
                                                    std::string(), desAcquisitionStartStopBehaviour);
  addEntries(startStop, {{"Default", 0}});
  startStop.writeI(0).setVisibility(cvGuru).setDocString(
      "Defines the start/stop behaviour of the acquisition engine. In 'Default' mode the acquisition engine will "
      "be started and stopped automatically, when set to 'User' it is up to the user to start and stop the "
      "acquisition engine. When this driver is running with a 3rd party GenICam GenTL producer only 'User' will "
      "be available");
  ComponentRef userProcessing = m_entry.registerProperty("UserControlledImageProcessingEnable", vtInt, R | W | F, 1,
                                                         std::string(), desUserControlledImageProcessingEnable);
  addEntries(userProcessing, {{"No", 0}, {"Yes", 1}});
  userProcessing.writeI(0).setVisibility(cvGuru).setRepresentation(crBoolean).setDocString(
      "An enumerated integer property which can be used to configure a separate thread for host based "
      "post-processing of the duzudavd data. If set to 'No' all post-processing will be done in the same thread "
      "that picks up captured raw buffers.");
}

void DeviceBase::registerUpdateResult() {
  m_updateResult = m_entry.registerProperty("HWUpdateResult", vtInt, R | F | I, 1, std::string(), desHWUpdateResult);
  addEntries(m_updateResult, {{"No update has been performed so far", 0},
                              {"Updating firmware...", 1},
                              {"Error during firmware update.", 2},
                              {"Successfully performed firmware update", 4},
                              {"Error during firmware verify.", 13},
                              {"Successfully performed firmware verify", 14},
                              {"Device already in use. Unable to perform update.", 3},
                              {"Setting device ID...", 5},
                              {"Error setting device ID.", 6},
                              {"Successfully set new device ID.", 8},
                              {"Error user data too long.", 9},
                              {"Write error in set user data.", 10},
                              {"Successfully set user data.", 11},
                              {"Failed to read user data.", 12}});
  m_updateResult.writeI(0).setVisibility(cvGuru).setDocString(
      "An enumerated integer property <b>(read-only)</b> defining user executed hardware update results");
}

void DeviceBase::createLogWriter(const std::string& logWriterName, const std::string& family, int32_t deviceId) {
  std::string name = logWriterName;
  if (name.empty()) {
    name = formatDefaultWriterName("%s-%03u", family, deviceId);
    if (!IsDebugWriterConfigured(name.c_str(), kDebugFlagsFileName)) {
      name = formatDefaultWriterName("%s%u", family, deviceId);
    }
  }
  m_log = std::make_unique<LogMsgWriter>(name.c_str(), kDebugFlagsFileName);
}

void DeviceBase::logDeviceCreated() {
  const std::string serial = slot(desSerial).readStringValue();
  const std::string product = slot(desProduct).readStringValue();
  const std::string firmware = slot(desFirmwareVersion).readS();
  const int32_t deviceId = slot(desDeviceID).readI();
  const std::string& file = m_log->logFileName();
  const std::string where = file.empty() ? "has not been assigned a log file" : "is using log file '" + file + "'";
  m_log->writeImportantInformation("%s: Device %s(Product: %s, FirmwareVersion: %s, DeviceID: %d) %s.\n",
                                   "zo::DeviceBase::DeviceBase", serial.c_str(), product.c_str(), firmware.c_str(),
                                   deviceId, where.c_str());
}

ComponentRef DeviceBase::slot(int index) const {
  return ComponentRef(ComponentRef(m_entry.contentList()).listEntry(unsigned(index)));
}

void DeviceBase::RegisterAdditionalUserDataFeatures(const uint8_t*, size_t) {}

HOBJ DeviceBase::GetLibWideFeatureList(HOBJ defaultHandle) { return defaultHandle; }

int DeviceBase::ReservedHardwareOperation(const uint8_t*, size_t) { return DMR_FEATURE_NOT_AVAILABLE; }

int DeviceBase::WriteToHardware(const uint8_t*, size_t) { return DMR_FEATURE_NOT_AVAILABLE; }

int DeviceBase::GetUserDataMemorySize() const { return 0; }

void DeviceBase::SetOpenState(bool open) {
  static constexpr int kOpenTimeOptions[] = {
      desLoadSettings,        desInterfaceLayout,           desCustomDataDirectory,
      desDefaultRequestCount, desResultQueueCount,          desAllowUnrecommendedFeatures,
      desAcquisitionStartStopBehaviour, desUserControlledImageProcessingEnable};
  const ComponentRef first(m_entry.firstChild());
  for (const int index : kOpenTimeOptions) {
    ComponentRef option(first.listEntry(unsigned(index)));
    option.setFlag(!open, cfWriteAccess);
  }
}

bool DeviceBase::IsUserControlledImageProcessingEnabled() const {
  return slot(desUserControlledImageProcessingEnable).readI() == 1;
}

}  // namespace zo
