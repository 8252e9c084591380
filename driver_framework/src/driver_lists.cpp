// zo::CDriver: the driver's part of the property tree: top lists, templates, information, methods,
// statistics, the imaging-subsystem lists, settings and request controls.
#include "driver_framework/driver.h"

#include <string>

#include "driver_framework/derive_setting_list.h"
#include "driver_framework/device_entry.h"
#include "driver_framework/image_buffer_list.h"
#include "driver_framework/request_lists.h"
#include "driver_method_stubs.h"
#include "prop_access.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/system_info.h"

namespace zo {

namespace {

constexpr int R = cfReadAccess;
constexpr int W = cfWriteAccess;
constexpr int F = cfFixedSize;
constexpr int kFirstFree = 0xFFFE;

using detail::RegisterDouble;
using detail::RegisterInt;
using detail::RegisterInt64;
using detail::RegisterString;

ComponentRef NewList(HOBJ parent, const char* name, int flags, int index = ComponentRef::kAppend) {
  return ComponentRef(parent).createList(name, 0, flags, index);
}

HOBJ NewRootList(const std::string& name, int flags) {
  HOBJ list = -1;
  const int code = zoPropListCreate(&list, name.c_str(), 0, flags, 0);
  if (code != 0) RaiseObjectModelException(code, name, GetLastErrorText());
  return ComponentRef::RegisterClonedList(ComponentRef(0).contentList(), list, kFirstFree);
}

// An int32 with a dictionary of (text, value) pairs.
HOBJ RegisterEnum(HOBJ list, const char* name, int flags, std::initializer_list<std::pair<const char*, int>> entries,
                  int32_t value, const char* doc, int index) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, flags, 1, "", index);
  for (const auto& [text, v] : entries) p.addTranslationEntry(text, v);
  p.writeI(value).setDocString(doc);
  return p.handle();
}

void SetListContentDescriptor(HOBJ list, const std::string& text) {
  UParam in{};
  in.type = ptString;
  in.value.pStr = const_cast<char*>(text.c_str());
  const int code = zoCompSetParam(list, cpContentDescriptor, &in, 1, 1);
  if (code != 0) ComponentRef(list).raiseException(code);
}

int32_t ReadEntryInt(const DeviceBase& device, int slot) {
  return ComponentRef(detail::EntryAt(device.entryList(), unsigned(slot))).readI();
}

std::string ReadEntryText(const DeviceBase& device, int slot) {
  return ComponentRef(detail::EntryAt(device.entryList(), unsigned(slot))).readStringValue();
}

const char* const kD1 =
    "Defines the request queue a request will be sent to. This is needed for GenICam devices offering multiple data "
    "streams in order to state which data stream shall receive the request associated with this request control "
    "list. All other devices will only support a single request queue right now";
const char* const kD2 =
    "An integer property defining which request object shall be used for the next image request. This is an advanced "
    "feature that should only be used if needed. A value smaller than 0 will result in an automatic mode. This is the "
    "default behaviour and the driver will decide which buffer to use next then";
const char* const kD3 =
    "Defines the number of request objects available. Can be increased if needed. Setting this property to a value at "
    "least allowing a driver to capture data for up to 500ms without user interaction (thus 0.5 times the expected "
    "frame rate) is highly recommended. Increasing this value will NOT introduce additional latency to your "
    "application. The only drawback will be additional RAM consumption by the driver but applications that do not "
    "need to copy the request buffers can even benefit from that as the overall memory fragmentation is likely to go "
    "down then. Values smaller than 3 most likely result in undesired behaviour and should be avoided unless "
    "absolutely needed.";
const char* const kD4 =
    "Defines the mode for custom initialisation of buffer memory. When set to 'FixedValue' the value of "
    "'MemoryInitValue' will be written to the buffer, when set to 'Ramp' a ramp from 0 to 'MemoryInitValue' - 1 will "
    "continuously be written to the buffer and when set to 'Pattern' a binary pattern defined by 'MemoryInitPattern' "
    "will continuously be written to the buffer";
const char* const kD5 =
    "Defines a fixed value to set the complete buffers memory to(in 'Fixed' mode) or defines the upper limit(including "
    "the actual value) of a ramp to be written to the complete buffer(in 'Ramp' mode). When this value is larger than "
    "the max. value a single byte can store, each value will consume 2 bytes of the buffer";
const char* const kD6 =
    "Use this property to influence the behaviour of the internal image processing pipeline. In 'Default' mode every "
    "image will be processed while in 'ProcessLatestOnly' an additional thread will be created that will only "
    "process the latest buffer and by-pass the processing pipeline for all others. So assume processing of one image "
    "has been completed while 3 images duzudavd in the meantime by the underlying device driver await processing the "
    "driver will then simply forward 2 images without processing and will work on the last one only (e.g. would "
    "perform de-Bayering)";
const char* const kD7 =
    "The number of image requests processed since this driver instance has been opened. This counter is incremented "
    "regardless of the result this request is returned with thus also e.g. if a request did time out, was "
    "aborted(e.g. due to a call to 'imageRequestReset' or 'acquisitionStop') or the data was not completely "
    "captured.";
const char* const kD8 =
    "The overall time an image request spent in the device drivers processing chain. This time is NOT the reciprocal "
    "of the frame rate, but usually a much longer period of time as it includes the time elapsed from sending the "
    "request into the capture queue until the buffer has been placed back into one of the result queues again. This "
    "time increases with the amount of requests being used.";
const char* const kD9 =
    "Enables or disables the custom initialisation of buffer memory. Switching this on costs performance, so it "
    "should only be used for debugging purposes";
const char* const kSinceReset =
    " since this device has been initialised OR since the last reset of the statistical data";

std::string SinceReset(const char* text) { return std::string(text) + kSinceReset; }

}  // namespace

UParam CDriver::SelfParam() {
  UParam p{};
  p.type = ptPtr;
  p.value.pVal = this;
  return p;
}

HOBJ CDriver::RegisterCallbackMethod(const char* name, const char* signature, TMethodFunction function) {
  const UParam self = SelfParam();
  return ComponentRef(m_hCallbacks).registerMethod(name, signature, function, &self, 1, R).handle();
}

void CDriver::CreateRootLists(const std::string& deviceName) {
  m_hRoot = NewRootList(deviceName, R | W);
  m_hDriverData = NewList(m_hRoot, "DriverData", R | W, kFirstFree).handle();
  m_hInvisible = NewRootList(deviceName + "Invisible", R | W | cfDisallowSerialize);
  ApplyFamilyContentDescriptor();
}

void CDriver::CreateInfoList() {
  ComponentRef info = NewList(m_hDriverData, "Info", R | cfDisallowSerialize, 5);
  info.setDocString("Features in this list will provide various driver and device related information");
  m_hInfo = info.handle();
  const HOBJ l = m_hInfo;
  const std::string driverLib = ReadEntryText(*m_pDevice, desDriverLib);
  RegisterString(l, "DriverVersion", R | F, GetLibraryVersionString(driverLib),
                 "The device driver version used by this device", 0);
  RegisterString(l, "DriverDate", R | F, __DATE__, "The date the device driver has been compiled", 1);
  RegisterString(l, "DeviceDriverVersion", R | F, GetLibraryVersionString(m_pDevice->GetDriverLibName()),
                 "The version number of the device driver", 2);
  RegisterEnum(l, "State", R | F,
               {{"Absent", 0}, {"Present", 1}, {"Initializing", 2}, {"Unreachable", 3}, {"PowerDown", 4}}, 0,
               "The current state of this device", 3);
  m_hLoadedSettings = RegisterString(l, "LoadedSettings", R | F, "", "The name of the setting currently loaded", 4);
  ComponentRef(m_hLoadedSettings).setVisibility(cvExpert);
  ComponentRef(RegisterInt(l, "CaptureBufferAlignment", R | F, 1,
                           "The capture buffer alignment (in bytes) this device needs", 6))
      .setVisibility(cvExpert);
  const std::string logFile = m_pLog ? m_pLog->logFileName() : std::string();
  ComponentRef(RegisterString(l, "LogFile", R | F, logFile, "The name of the log-file used by this device", 9))
      .setRepresentation(crFileName);
  RegisterInt(l, "SystemPhysicalProcessorCount", R | F, int32_t(getNumberOfProcessors(false)),
              "The number of physical processors in the host system", 11);
  RegisterInt(l, "SystemLogicalProcessorCount", R | F, int32_t(getNumberOfProcessors(true)),
              "The number of logical processors in the host system", 12);
}

void CDriver::CreateCallbackAndAoiLists() {
  m_hImageBufferTemplate = CreateImageBufferList(m_hInvisible);
  ComponentRef callbacks = NewList(m_hInvisible, "Callbacks", R | W);
  callbacks.setDocString("This list is meant as a container for the various callback handlers registered by the driver")
      .setContentDescription("Store callback handler here! ");
  m_hCallbacks = callbacks.handle();
  ComponentRef aoi = NewList(m_hInvisible, "Aoi", R | W);
  aoi.setDocString("This list contains features to describe an Area Of Interest(AOI)");
  m_hAoi = aoi.handle();
  const char* const names[] = {"X", "Y", "W", "H"};
  for (int i = 0; i < 4; ++i) aoi.registerProperty(names[i], vtInt, R | W | F, 1, "", i).writeI(0);
  const HOBJ aoiHandler = RegisterCallbackMethod("DriverAOIPropChangedStub", "ii", DriverMethodStubs::AoiChanged);
  aoi.registerCallback(ComponentRef(aoiHandler), ctChanged);
  RegisterCallbackMethod("DriverRequestControlPropChangedStub", "ii", DriverMethodStubs::RequestControlChanged);
}

void CDriver::CreateRequestControlTemplate() {
  ComponentRef ctrl = NewList(m_hInvisible, "ImageRequestCtrl", R | W);
  ctrl.setContentDescription("Request Control")
      .setDocString(
          "This list contains features to control the overall behaviour of a request when it is send to the driver")
      .setVisibility(cvExpert);
  m_hRequestControlTemplate = ctrl.handle();
  const HOBJ l = ctrl.handle();
  const HOBJ mode = RegisterEnum(
      l, "Mode", R | W | F,
      {{"Manual", 0}, {"Live", 1}, {"Counting", 2}, {"Trial", 3}, {"UpdateBufferLayout", 4}}, 0,
      "Defines the mode this request control is operated in", 0);
  ComponentRef(mode).setVisibility(cvExpert);
  ComponentRef count = ctrl.registerProperty("ImageCount", vtInt, R | W | F | cfInvisible, 1, "", 1);
  count.writeI(1, plMinValue)
      .setVisibility(cvGuru)
      .setDocString(
          "An integer property defining the number of images to capture with each request(currently unsupported)");
  ctrl.registerProperty("Setting", vtInt, R | W | F, 1, "", 2)
      .setVisibility(cvExpert)
      .setDocString("An integer property defining which setting will be used for the acquisition");
  ComponentRef requestQueue(RegisterInt(l, "RequestQueue", R | W | F, 0, kD1, 3));
  requestQueue.writeI(0, plMinValue).writeI(0, plMaxValue).setVisibility(cvGuru);
  const int32_t n = ReadEntryInt(*m_pDevice, desResultQueueCount);
  if (n < 1) throw EInvalidInputParameter(FormatString("ResultQueueCount %d outside [1, 65535]", n));
  ComponentRef resultQueue(RegisterInt(l, "ResultQueue", R | W | F, 0,
                                       "Defines the result queue a request will be sent to once ready", 4));
  resultQueue.writeI(0, plMinValue).writeI(n - 1, plMaxValue).setVisibility(cvGuru);
  m_resultQueues.resize(size_t(n));
  for (auto& queue : m_resultQueues) queue = std::make_unique<CRQueue>(0xFFFFFFFFu, nullptr);
  ComponentRef(RegisterInt(l, "RequestToUse", R | W | F, -1, kD2, 5)).setVisibility(cvExpert);
  const HOBJ modeHandler = detail::EntryAt(m_hCallbacks, 1);
  ComponentRef(mode).registerCallback(ComponentRef(modeHandler), ctChanged);
}

void CDriver::CreateSystemList() {
  ComponentRef system = NewList(m_hInvisible, "System", R | W);
  system.setDisplayName("System Settings").setDocString("Settings to control the overall behaviour of the device driver");
  m_hSystemBase = system.handle();
  // A stored list loads back from the registry only with a content descriptor ("_SYS" settings).
  SetListContentDescriptor(m_hSystemBase, "System Settings");
  m_hUpdateSystemSettingsMethod =
      RegisterCallbackMethod("DriverUpdateSystemSettings", "i", DriverMethodStubs::UpdateSystemSettings);
  const HOBJ l = system.handle();
  ComponentRef(RegisterEnum(l, "WorkerPriority", R | W | F,
                            {{"Normal", 3}, {"Above", 4}, {"High", 5}, {"TimeCritical", 6}}, 6,
                            "Defines the priority of the internal worker thread that manages the communication with "
                            "the user application",
                            0))
      .setVisibility(cvGuru);
  const int32_t defaultCount = ReadEntryInt(*m_pDevice, desDefaultRequestCount);
  ComponentRef requestCount(RegisterInt(l, "RequestCount", R | W | F, defaultCount < 1 ? 1 : defaultCount, kD3, 1));
  requestCount.writeI(1, plMinValue).writeI(32767, plMaxValue).setRepresentation(crLogarithmic).setVisibility(cvExpert);
  CreateMemoryInitList(l);
  CreateImageProcessingControlList(l);
}

void CDriver::CreateMemoryInitList(HOBJ systemList) {
  ComponentRef mi = NewList(systemList, "MemoryInit", R | W, 2);
  mi.setVisibility(cvGuru)
      .setDocString("This list contains various features to control the way, buffer memory is initialised each time "
                    "before it is used by the driver. This can be useful for debugging purposes");
  m_hMemoryInit = mi.handle();
  const HOBJ l = mi.handle();
  HOBJ entries[4];
  entries[0] = RegisterEnum(l, "MemoryInitEnable", R | W | F, {{"Off", 0}, {"On", 1}}, 0, kD9, 0);
  ComponentRef(entries[0]).setRepresentation(crBoolean);
  entries[1] = RegisterEnum(l, "MemoryInitMode", R | W | F, {{"FixedValue", 0}, {"Ramp", 1}, {"Pattern", 2}}, 0, kD4, 1);
  entries[2] = RegisterInt(l, "MemoryInitValue", R | W | F, 0, kD5, 2);
  ComponentRef(entries[2]).writeI(0, plMinValue).writeI(65535, plMaxValue);
  const int binary = R | W | F | cfContainsBinaryData;
  entries[3] = RegisterString(l, "MemoryInitPattern", binary, "",
                              "Contains an arbitrary binary pattern the initialise the buffer memory with", 3);
  ComponentRef(entries[3]).setRepresentation(crFileName);
  // The file is read by the driver: only library code may choose it.
  RegisterString(l, "MemoryInitPatternFileName", R | F | cfContainsBinaryData, "",
                 "Contains the file name of a binary pattern to load into the 'MemoryInitPattern' property", 4);
  const UParam self = SelfParam();
  mi.registerMethod("MemoryInitPatternLoad", "i", DriverMethodStubs::MemoryInitPatternLoad, &self, 1, R, 5)
      .setDocString("Calling this method will load the binary pattern selected by 'MemoryInitPatternFileName' into the "
                    "'MemoryInitPattern' property");
  const HOBJ handler = RegisterCallbackMethod("MemoryInitFeatureChanged", "ii", DriverMethodStubs::MemoryInitChanged);
  for (HOBJ entry : entries) ComponentRef(entry).setVisibility(cvGuru).registerCallback(ComponentRef(handler), ctChanged);
  for (unsigned int i = 4; i <= 5; ++i) ComponentRef(detail::EntryAt(l, i)).setVisibility(cvGuru);
}

void CDriver::CreateImageProcessingControlList(HOBJ systemList) {
  ComponentRef ipc = NewList(systemList, "ImageProcessingControl", R | W, 3);
  ipc.setVisibility(cvGuru)
      .setDocString("This list contains various features to control the way image processing is done on the host system");
  ComponentRef(RegisterEnum(ipc.handle(), "ImageProcessingOptimization", R | W | F,
                            {{"MaximizeSpeed", 0}, {"MinimizeMemoryUsage", 1}}, 1,
                            "Use this property to influence the behaviour of the internal image processing algorithms",
                            0))
      .setVisibility(cvGuru);
  if (ReadEntryInt(*m_pDevice, desUserControlledImageProcessingEnable) == 1) {
    ComponentRef(RegisterEnum(ipc.handle(), "ImageProcessingMode", R | W | F,
                              {{"Default", 0}, {"ProcessLatestOnly", 1}}, 0, kD6, 1))
        .setVisibility(cvGuru);
  }
}

void CDriver::CreateSettingAndRequestTemplates() {
  ComponentRef dsd = NewList(m_hInvisible, "DeviceSpecificData", R | W);
  dsd.setDisplayName("Device Specific Data")
      .setDocString("This list contains features to control various device specific properties")
      .setVisibility(cvExpert);
  m_hDeviceSpecificBase = dsd.handle();
  ComponentRef setting = NewList(m_hInvisible, "Setting", R | W);
  setting.setContentDescription("Acquisition Setting").setDocString("This list contains acquisition related features");
  m_hSettingTemplate = setting.handle();
  RegisterString(m_hSettingTemplate, "BasedOn", R | F, "Default",
                 "Contains the name of the setting this setting has been derived from. If set to 'Default' this is "
                 "the base setting",
                 0);
  m_hBufferPartTemplate = CreateBufferPartList(m_hInvisible);
  ComponentRef request = NewList(m_hInvisible, "Request", R);
  request.setDocString(
      "This list contains features describing a request buffer which is used to capture data from a device");
  m_hRequestTemplate = request.handle();
}

void CDriver::CreateMethodsList() {
  ComponentRef methods = NewList(m_hDriverData, "Methods", R | cfDisallowSerialize, 2);
  m_hMethods = methods.handle();
  const UParam self = SelfParam();
  struct Entry {
    const char* name;
    const char* signature;
    TMethodFunction function;
  };
  const Entry entries[] = {
      {"CreateRequestControl", "iss", DriverMethodStubs::CreateRequestControl},
      {"CreateSetting", "iss", DriverMethodStubs::CreateSetting},
      {"GetInstance", "p", DriverMethodStubs::GetInstance},
      {"ImageRequestConfigure", "ii", DriverMethodStubs::ImageRequestConfigure},
      {"ImageRequestResultQueueElementCount", "ii", DriverMethodStubs::ImageRequestResultQueueElementCount},
      {"ImageRequestReset", "iii", DriverMethodStubs::ImageRequestReset},
      {"ImageRequestSingle", "ii", DriverMethodStubs::ImageRequestSingle},
      {"ImageRequestUnlock", "ii", DriverMethodStubs::ImageRequestUnlock},
      {"ImageRequestWaitFor", "iii", DriverMethodStubs::ImageRequestWaitFor},
      {"LoadDocFile", "is", DriverMethodStubs::LoadDocFile},
      {"LoadSettings", "isii", DriverMethodStubs::LoadSettings},
      {"LoadSettingsFromDefault", "i", DriverMethodStubs::LoadSettingsFromDefault},
      {"SaveDocFile", "is", DriverMethodStubs::SaveDocFile},
      {"SaveSettings", "isii", DriverMethodStubs::SaveSettings},
      {"SaveSettingsToDefault", "i", DriverMethodStubs::SaveSettingsToDefault},
      {"SaveSystemToDefault", "i", DriverMethodStubs::SaveSystemToDefault},
  };
  int slot = 2;
  for (const Entry& e : entries) methods.registerMethod(e.name, e.signature, e.function, &self, 1, R, slot++);
}

void CDriver::RegisterAcquisitionMethods() {
  const UParam self = SelfParam();
  ComponentRef methods(m_hMethods);
  methods.registerMethod("AcquisitionStart", "i", DriverMethodStubs::AcquisitionStart, &self, 1, R, 0);
  methods.registerMethod("AcquisitionStop", "i", DriverMethodStubs::AcquisitionStop, &self, 1, R, 1);
}

void CDriver::CreateStatisticsList() {
  ComponentRef stats = NewList(m_hDriverData, "Statistics", R | cfDisallowSerialize, 3);
  stats.setDocString("Features in this list will provide various driver and device related statistical information");
  m_hStatistics = stats.handle();
  const HOBJ l = stats.handle();
  const UParam self = SelfParam();
  m_hStat[0] = stats.registerMethod("ResetStatistics", "i", DriverMethodStubs::ResetStatistics, &self, 1, R, 0)
                   .setVisibility(cvExpert)
                   .setDocString("Calling this method will reset all statistical data to its default value")
                   .handle();
  m_hStat[1] = RegisterDouble(l, "FramesPerSecond", R | F, 0.0,
                              "Frames per second calculated from the timestamps delivered from the device driver", 1);
  ComponentRef bandwidth = stats.registerProperty("BandwidthConsumed", vtDouble, R | F, 1, "%.3f", 2);
  bandwidth.writeF(0.0).setDocString(
      "The current bandwidth consumed by this device in KB/s based on the average buffer size and the timestamps "
      "delivered from the device driver");
  m_hStat[2] = bandwidth.handle();
  m_hStat[3] = RegisterInt(l, "FrameCount", R | F, 0, kD7, 3);
  m_hStat[4] = RegisterInt(l, "ErrorCount", R | F, 0,
                           SinceReset("The number of requests that have not been delivered flawless").c_str(), 4);
  m_hStat[5] = RegisterInt(l, "TimedOutRequestsCount", R | F, 0,
                           SinceReset("The number of requests that timed out").c_str(), 5);
  m_hStat[6] = RegisterInt(l, "AbortedRequestsCount", R | F, 0, SinceReset("The number of requests aborted").c_str(), 6);
  m_hStat[7] = RegisterInt(l, "LostImagesCount", R | F, 0,
                           SinceReset("The number of images that have been lost(because of missing buffers or other "
                                      "problems)")
                               .c_str(),
                           7);
  m_hStat[8] = RegisterInt(l, "FramesIncompleteCount", R | F, 0,
                           SinceReset("The number of requests that have not been captured completely").c_str(), 8);
  m_hStat[9] = RegisterDouble(l, "MissingDataAverage_pc", R | F, 0.0,
                              SinceReset("The average of data missing in incomplete images in percent").c_str(), 9);
  m_hStat[10] = RegisterInt64(l, "RetransmitCount", R | F, 0,
                              SinceReset("The number of retransmit requests issued due to temporary bus bandwidth "
                                         "shortages or other transmission problems")
                                  .c_str(),
                              10);
  m_hStat[11] = -1;
  m_hStat[12] = RegisterDouble(l, "QueueTime_s", R | F, 0.0,
                               "The overall time an image request spent inside the device drivers capture queue "
                               "waiting to be filled with data",
                               12);
  m_hStat[13] = RegisterDouble(l, "CaptureTime_s", R | F | cfInvisible, 0.0, kD8, 13);
  m_hStat[14] = RegisterDouble(l, "ImageProcTime_s", R | F, 0.0,
                               "The complete time needed by the host CPU for processing one image NOT including the "
                               "acquisition time but including the format conversion time",
                               14);
  m_hStat[15] = RegisterDouble(l, "FormatConvertTime_s", R | F, 0.0,
                               "The time needed by the host CPU to generate the user defined destination pixel format "
                               "from the pixel format delivered by the HW",
                               15);
  const int visibilities[] = {-1, -1, -1, -1, -1, 1, 1, 1, 1, 1, 1, -1, 2, 2, 1, 1};
  for (int i = 1; i < 16; ++i) {
    if (m_hStat[i] != -1 && visibilities[i] >= 0) ComponentRef(m_hStat[i]).setVisibility(visibilities[i]);
  }
}

// ---------------------------------------------------------------------------------------------
// Imaging-subsystem lists, settings and request controls

void CDriver::CreateImagingSubsystemLists(int position, HOBJ parent) {
  m_hSystem = DeriveSettingList(m_hDriverData, m_hSystemBase, "System", 4);
  m_hImagingSubsystem = NewList(m_hDriverData, "ImagingSubsystem", R | W, 0).handle();
  ComponentRef requests = NewList(m_hImagingSubsystem, "Requests", R | cfDisallowSerialize, 2);
  requests.setDocString(
      "This lists contains all features associated with the request buffers currently allocated for this device");
  m_hRequests = requests.handle();
  ComponentRef controls = NewList(m_hImagingSubsystem, "ImageRequestCtrl", R | W | cfDisallowSerialize, 1);
  controls.setDisplayName("Image Request Controls")
      .setContentDescription("Request Controls")
      .setDocString("This list contains one or multiple request control(s)")
      .setVisibility(cvExpert);
  m_hRequestControlContainer = controls.handle();
  m_hBaseRequestControl = CreateRequestControl("Base", "");
  ComponentRef settings = NewList(m_hImagingSubsystem, "Setting", R | W, 0);
  settings.setContentDescription("Acquisition Settings")
      .setDocString("This list contains one or multiple acquisition setting(s)");
  m_hSettingContainer = settings.handle();
  // The registration runs the handler once, which needs the request lists above.
  ComponentRef(m_hSystem).registerCallback(ComponentRef(m_hUpdateSystemSettingsMethod), ctChanged);
  if (parent == -1 || !detail::IsLive(parent)) parent = m_hImagingSubsystem;
  m_hDeviceSpecific = DeriveSettingList(parent, m_hDeviceSpecificBase, "DeviceSpecificData", position);
  const char* const names[] = {"DefectiveFilterParameter", "FlatFieldFilterParameter", "DarkCurrentFilterParameter"};
  const char* const docs[] = {"defective pixel", "flat field", "dark current"};
  for (int i = 0; i < 3; ++i) {
    ComponentRef p = ComponentRef(m_hDeviceSpecific)
                         .registerProperty(names[i], vtString, R | W | F | cfInvisible | cfContainsBinaryData, 1, "", i);
    p.setVisibility(cvInvisible)
        .setDocString(FormatString("Contains binary calibration data used by the %s filter node", docs[i]));
  }
}

HOBJ CDriver::CreateSetting(const std::string& name, const std::string& parentName) {
  HOBJ base = m_hBaseSetting != -1 ? m_hBaseSetting : m_hSettingTemplate;
  if (!parentName.empty()) {
    HOBJ found = -1;
    const int code = zoPropListFindComp(&found, m_hSettingContainer, parentName.c_str(),
                                        smIgnoreMethods | smIgnoreProperties, 0, 0);
    if (code != 0) ComponentRef(m_hSettingContainer).raiseException(code);
    if (found == -1) throw EComponentNotFound(parentName, "Setting");
    base = found;
  }
  const HOBJ setting = DeriveSettingList(m_hSettingContainer, base, name, kDeriveFirstFreeSlot);
  if (!parentName.empty()) ComponentRef(detail::EntryAt(setting, 0)).writeS(parentName);
  // Every request control chooses among the settings by name.
  ComponentRef controlSetting(detail::EntryAt(m_hRequestControlTemplate, 2));
  controlSetting.addTranslationEntry(name, setting);
  if (m_hSettingUsedTemplate != -1) ComponentRef(m_hSettingUsedTemplate).addTranslationEntry(name, setting);
  if (m_hBaseSetting == -1) {
    m_hBaseSetting = setting;
    controlSetting.writeI(setting);
  }
  return setting;
}

HOBJ CDriver::CreateRequestControl(const std::string& name, const std::string& sourceName) {
  HOBJ base = m_hRequestControlTemplate;
  if (!sourceName.empty()) {
    HOBJ found = -1;
    const int code = zoPropListFindComp(&found, m_hRequestControlContainer,
                                        sourceName.c_str(), smIgnoreMethods | smIgnoreProperties, 0, 0);
    if (code != 0) ComponentRef(m_hRequestControlContainer).raiseException(code);
    if (found == -1) throw EComponentNotFound(sourceName, "ImageRequestCtrl");
    base = found;
  }
  return DeriveSettingList(m_hRequestControlContainer, base, name, kDeriveFirstFreeSlot);
}

}  // namespace zo
