// zo::CTorvikFunc: the info "Camera" list, the system-settings additions (transport layer, GenTL,
// acquisition mode, "FileExchange"), the lock of the stream-channel parameters and the payload size.
#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func_helpers.h"
#include "list_utils.h"
#include "stream_channel_data.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "torvik_func.h"

namespace zo {

using namespace platform::genapi;

namespace {

constexpr int kR = cfReadAccess;
constexpr int kRW = cfReadAccess | cfWriteAccess;
constexpr int kROF = cfReadAccess | cfFixedSize;
constexpr int kRWF = cfReadAccess | cfWriteAccess | cfFixedSize;
constexpr int kInfoCameraSlot = 8;
constexpr int kTransportLayerSlot = 5;
constexpr int kGenTLSlot = 6;
constexpr int kAcquisitionModeSlot = 14;
constexpr int kFileExchangeSlot = 15;
constexpr int kDeviceSpecificParametersSlot = 16;
constexpr int kAdvancedSettingsSlot = 17;
constexpr int kTransportLayerControlCategory = 7;

template <int (CTorvikFunc::*Handler)(int)>
int64_t FileExchangeStub(HOBJ method, HOBJ, UParam* defaults, unsigned int count, UParam*, unsigned int) {
  return ObjectHandlerCall(Handler, int(method), defaults, count);
}

void SetExpert(HOBJ h, void*) {
  try {
    ComponentRef(h).setVisibility(cvExpert);
  } catch (const Ezo&) {
  }
}

// Colour pattern of a pixel-format name: the parity (0 GR, 1 RG, 2 BG, 3 GB), or -1.
int32_t BayerPatternOf(const std::string& name) {
  if (name.find("BayerGR") != std::string::npos) return 0;
  if (name.find("BayerRG") != std::string::npos) return 1;
  if (name.find("BayerGB") != std::string::npos) return 3;
  if (name.find("BayerBG") != std::string::npos) return 2;
  return -1;
}

int32_t FlagsOf(HOBJ h) {
  UParam out{};
  const int code = zoCompGetParam(h, cpFlags, nullptr, 0, &out, 1, 0);
  if (code != 0) ComponentRef(h).raiseException(code);
  return out.value.intVal;
}

}  // namespace

// -- info list -------------------------------------------------------------------------------------

void CTorvikFunc::CreateCustomInfoElements() {
  const char* function = "zo::CTorvikFunc::CreateCustomInfoElements";
  HOBJ list = ComponentRef::kNoObject;
  try {
    CreateInfoCameraList(list);
  } catch (const Ezo& e) {
    if (GetLog()) GetLog()->writeError("%s: ERROR!!! An exception occurred: %s(%d)\n", function, e.message().c_str(), e.code());
    if (list != ComponentRef::kNoObject) RemoveLiveComponent(list);
    m_hInfoList = -1;
    throw;
  } catch (const GenericException& e) {
    if (list != ComponentRef::kNoObject) RemoveLiveComponent(list);
    m_hInfoList = -1;
    throw EInternalError(FormatGenApiExceptionMessage(e));
  }
}

void CTorvikFunc::CreateInfoCameraList(HOBJ& list) {
  const char* function = "zo::CTorvikFunc::CreateCustomInfoElements";
  const CameraFeatureTable& f = cameraFeatures;
  const HOBJ info = m_pCDriver->GetInfoList();
  list = m_pRemoteDeviceAdapter->CreateCategoryElements(info, "DeviceControl", m_hPropertyChangedMethod, "Camera",
                                                        kInfoCameraSlot, {"SensorColorMode"});
  if (list == ComponentRef::kNoObject) {
    if (!f.SensorWidth && !f.SensorHeight && !f.PixelColorFilter) return;
    list = ComponentRef(info)
               .createList("Camera", 0, kRW, kInfoCameraSlot)
               .setDocString("This list contains features to obtain information about the device")
               .handle();
  }
  m_hInfoList = list;
  ComponentRef camera(list);
  const HOBJ scanType = FindComponentByName(list, "DeviceScanType");
  const HOBJ registersValid = FindComponentByName(list, "DeviceRegistersValid");
  const HOBJ sensorRevision = FindComponentByName(list, "DeviceSensorRevision");
  const HOBJ sensorType = FindComponentByName(list, "SensorType");
  const CNodeMapRef& map = m_pRemoteDeviceAdapter->nodeMap();
  CEnumerationPtr scanTypeNode = map._GetNode("DeviceScanType");
  CBooleanPtr registersValidNode = map._GetNode("DeviceRegistersValid");
  CIntegerPtr sensorRevisionNode = map._GetNode("DeviceSensorRevision");
  CEnumerationPtr sensorTypeNode = map._GetNode("SensorType");

  HOBJ xRes = ComponentRef::kNoObject, yRes = ComponentRef::kNoObject;
  if (f.SensorWidth) {
    xRes = camera.registerProperty("SensorXRes", vtInt, kROF).handle();
    SetComponentDocFromNode(ComponentRef(xRes), f.SensorWidth->GetNode());
  } else if (GetLog()) {
    GetLog()->writeWarning("%s(%d): SensorWidth feature not found. Please update your firmware.\n", function, __LINE__);
  }
  if (f.SensorHeight) {
    yRes = camera.registerProperty("SensorYRes", vtInt, kROF).handle();
    SetComponentDocFromNode(ComponentRef(yRes), f.SensorHeight->GetNode());
  } else if (GetLog()) {
    GetLog()->writeWarning("%s(%d): SensorHeight feature not found. Please update your firmware.\n", function, __LINE__);
  }
  ComponentRef colorMode = camera.registerProperty("SensorColorMode", vtInt, kROF);
  colorMode.addTranslationEntry("Unknown", 0)
      .addTranslationEntry("Grey", 1)
      .addTranslationEntry("BayerMosaic", 2)
      .addTranslationEntry("NearInfraRed", 4)
      .setDocString("The color mode of the sensor of the device");
  ComponentRef pattern = camera.registerProperty("SensorColorPattern", vtInt, kROF);
  pattern.addTranslationEntry("Unknown", 4)
      .addTranslationEntry("Green-red", 0)
      .addTranslationEntry("Red-green", 1)
      .addTranslationEntry("Blue-green", 2)
      .addTranslationEntry("Green-blue", 3);
  if (f.PixelColorFilter) SetComponentDocFromNode(pattern, f.PixelColorFilter->GetNode());
  else pattern.setDocString("The sensor color pattern of the sensor of the device");
  sensorColorPatternProperty = pattern.handle();

  if (scanType != ComponentRef::kNoObject && IsReadableNode(scanTypeNode))
    ComponentRef(scanType).writeS(scanTypeNode->ToString().c_str());
  if (sensorType != ComponentRef::kNoObject && IsReadableNode(sensorTypeNode))
    ComponentRef(sensorType).writeS(sensorTypeNode->ToString().c_str());
  if (registersValid != ComponentRef::kNoObject && IsReadableNode(registersValidNode))
    ComponentRef(registersValid).writeI(registersValidNode->GetValue() ? 1 : 0);
  if (sensorRevision != ComponentRef::kNoObject && IsReadableNode(sensorRevisionNode))
    ComponentRef(sensorRevision).writeI64(sensorRevisionNode->GetValue());
  if (xRes != ComponentRef::kNoObject && IsReadableNode(f.SensorWidth))
    ComponentRef(xRes).writeI(int32_t(f.SensorWidth->GetValue()));
  if (yRes != ComponentRef::kNoObject && IsReadableNode(f.SensorHeight))
    ComponentRef(yRes).writeI(int32_t(f.SensorHeight->GetValue()));
  int32_t mode = 0;
  if (IsReadableNode(f.SensorColorMode)) {
    switch (f.SensorColorMode->GetIntValue()) {
      case 0: mode = 1; break;
      case 1: mode = 2; break;
      case 2: mode = 4; break;
      default: break;
    }
  }
  colorMode.writeI(mode);
  int32_t parity = 4;
  if (IEnumeration* format = m_mandatoryFeatures.m_pPixelFormat.get()) {
    StringList_t names;
    format->GetSymbolics(names);
    for (const auto& name : names) {
      const int32_t p = BayerPatternOf(name.c_str());
      if (p < 0) continue;
      parity = p;
      bayerParity = p;
      break;
    }
  }
  pattern.writeI(parity);
  camera.registerProperty("ClientConnectionState", vtInt, kROF)
      .writeI(1)
      .setVisibility(cvExpert)
      .setDocString("An integer property providing information about the current connection state of a remote client");
}

// -- system settings -------------------------------------------------------------------------------

void CTorvikFunc::InitExternalListAccess(HOBJ /*list*/) {
  if (m_hSystemSettingsDerived == -1) CreateCustomSystemElements();
}

void CTorvikFunc::CreateCustomSystemElements() {
  const char* function = "zo::CTorvikFunc::CreateCustomSystemElements";
  HOBJ genTL = ComponentRef::kNoObject, transport = ComponentRef::kNoObject, files = ComponentRef::kNoObject;
  try {
    // In the driver's list, which the device's list derives, and before the device's list and its
    // change callback exist (Construct): the adapter registers the features under the object
    // model's lock, and that callback takes the driver's request lock, which the driver takes
    // before the object model's.
    CGenTLFunc::CreateCustomSystemElements();  // polling, idle time and code generation (slots 7 to 13)
    m_hSystemSettingsDerived = m_pCDriver->GetSystemBaseList();
    genTL = ComponentRef(m_hSystemSettingsDerived).createList("GenTL", 0, kRW | cfDisallowSerialize, kGenTLSlot).handle();
    for (StreamChannelData* stream : m_streams)
      if (stream) stream->CreateFeatureList(genTL);
    transport = m_pRemoteDeviceAdapter->CreateCategoryElementsByIndex(
        m_hSystemSettingsDerived, kTransportLayerControlCategory, m_hPropertyChangedMethod, "TransportLayer",
        kTransportLayerSlot, {});
    if (transport != ComponentRef::kNoObject) ComponentRef(transport).setFlag(true, cfDisallowSerialize);
    auto index = [&](const char* name, const char* alternative) -> uint16_t {
      const HOBJ h = FindComponentByNameOrAlternative(transport, name, alternative);
      return h == ComponentRef::kNoObject ? kNoIndex : uint16_t(uint32_t(h) & 0xFFFF);
    };
    GevSCPInterfaceIndex = index("GevSCPInterfaceIndex", "");
    GevSCPHostPort = index("GevSCPHostPort", "");
    GevSCPSFireTestPacket = index("GevSCPSFireTestPacket", "");
    GevSCPSDoNotFragment = index("GevSCPSDoNotFragment", "");
    GevSCPSBigEndian = index("GevSCPSBigEndian", "");
    GevSCPSPacketSize = index("GevSCPSPacketSize", "");
    GevSCDA = index("GevSCDA", "");
    GevSCPD = index("GevSCPD", "");
    GevSCBW = index("zoGevSCBW", "GevSCBW");
    GevSCBWControl = index("zoGevSCBWControl", "GevSCBWControl");
    HOBJ acquisitionMode = ComponentRef::kNoObject;
    RegisterAcquisitionModeProperty(m_pCDriver->GetSystemBaseList(), kAcquisitionModeSlot, &acquisitionMode);
    RegisterFileExchange();
    files = SlotOf(m_pCDriver->GetSystemBaseList(), kFileExchangeSlot);
    for (auto [category, slot] : {std::pair{"DeviceSpecificParameters", kDeviceSpecificParametersSlot},
                                  std::pair{"AdvancedSettings", kAdvancedSettingsSlot}}) {
      const HOBJ l = m_pRemoteDeviceAdapter->CreateCategoryElements(m_hSystemSettingsDerived, category,
                                                                    m_hPropertyChangedMethod, category, slot, {});
      if (l != ComponentRef::kNoObject) ComponentRef(l).setFlag(true, cfDisallowSerialize);
    }
  } catch (const Ezo& e) {
    if (GetLog()) GetLog()->writeError("%s: ERROR!!! An exception occurred: %s(%d)\n", function, e.message().c_str(), e.code());
    for (HOBJ h : {genTL, transport, files})
      if (h != ComponentRef::kNoObject) RemoveLiveComponent(h);
    throw;
  }
}

void CTorvikFunc::RegisterFileExchange() {
  ComponentRef list = ComponentRef(m_pCDriver->GetSystemBaseList()).createList("FileExchange", 0, kRW, kFileExchangeSlot);
  list.registerProperty("SourceFileName", vtString, kRWF, 1, "", 0)
      .writeS("")
      .setRepresentation(crFileName)
      .setDocString("The name and full path of for the source file");
  list.registerProperty("DestinationFileName", vtString, kRWF, 1, "", 1)
      .writeS("")
      .setRepresentation(crFileName)
      .setDocString("The name and full path for the destination file");
  list.registerProperty("TransferMode", vtInt, kRWF, 1, "", 2)
      .addTranslationEntry("Text", 0)
      .addTranslationEntry("Binary", 1)
      .writeI(1);
  list.registerProperty("TransferBuffer", vtString, kRWF | cfContainsBinaryData, 1, "", 3);
  const UParam self = ObjectHandlerParam(this);
  struct Method {
    const char* name;
    TMethodFunction stub;
    int slot;
    const char* doc;
  };
  const Method methods[] = {
      {"DoFileUpload", FileExchangeStub<&CTorvikFunc::OnDoFileUpload>, 4,
       "Calling this function will upload the file selected by the SourceFileName property to the device and will "
       "store the file under the path and name as selected by the DestinationFileName property as seen from the "
       "device"},
      {"DoFileDownload", FileExchangeStub<&CTorvikFunc::OnDoFileDownload>, 5,
       "Calling this function will download the file selected by the SourceFileName property from the device and "
       "will store the file under the path and name as selected by the DestinationFileName as seen from the host "
       "computer"},
      {"DoInstallFile", FileExchangeStub<&CTorvikFunc::OnDoInstallFile>, 6,
       "Calling this function will try to install the file selected by the property DestinationFileName on the "
       "device"},
      {"DoExecuteFile", FileExchangeStub<&CTorvikFunc::OnDoExecuteFile>, 8,
       "Calling this function will try to execute the command selected by the property ExecutionCommand on the "
       "device"},
      {"DoFirmwareUpdate", FileExchangeStub<&CTorvikFunc::OnDoFirmwareUpdate>, 9,
       "Calling this function will try to upload and install the firmware file selected by the SourceFileName "
       "property on the device"},
  };
  for (const Method& m : methods) {
    if (m.slot == 8)
      list.registerProperty("ExecutionCommand", vtString, kRWF, 1, "", 7)
          .writeS("")
          .setDocString("The command to execute on the device");
    list.registerMethod(m.name, "i", m.stub, &self, 1, kR, m.slot).setDocString(m.doc);
  }
  list.registerProperty("LastResult", vtString, kROF, 1, "", 10).writeS("No error");
  TraverseComponentTree(list.handle(), SetExpert, nullptr);
}

// The device-specific parameters for the header generator.
void CTorvikFunc::AddCustomCodeGeneratorLists(CodeGenerationContext& context) {
  if (m_hSystemSettingsDerived == -1) return;
  const HOBJ parameters = SlotOf(m_hSystemSettingsDerived, kDeviceSpecificParametersSlot);
  if (parameters != ComponentRef::kNoObject && ComponentRef(parameters).isValid())
    GenerateLocatorCode(parameters, context, "dltSystemSettings", "");
}

int CTorvikFunc::UpdateSystemSettings(HOBJ changedList) {
  const char* function = "zo::CTorvikFunc::UpdateSystemSettings";
  if (const int result = CGenTLFunc::UpdateSystemSettings(changedList)) return result;
  try {
    // The device's own system settings are derived from the driver's list; their values count.
    const HOBJ system = m_pCDriver->GetSystemList() != -1 ? m_pCDriver->GetSystemList() : m_pCDriver->GetSystemBaseList();
    const HOBJ mode = SlotOf(system, kAcquisitionModeSlot);
    IEnumeration* node = m_mandatoryFeatures.m_pAcquisitionMode.get();
    if (mode != ComponentRef::kNoObject && IsWritableNode(node)) {
      const int64_t value = ComponentRef(mode).readI64();
      if (node->GetIntValue() != value) node->SetIntValue(value, true);
    }
    return 0;
  } catch (const Ezo& e) {
    const std::string text = FormatString("ERROR: %s(%d)", e.message().c_str(), e.code());
    ReportFailure(function, __LINE__, -2136, text);
    return e.code();
  } catch (const GenericException& e) {
    ReportFailure(function, __LINE__, kDMR_INTERNAL_ERROR, e.GetDescription());
    return kDMR_INTERNAL_ERROR;
  }
}

void CTorvikFunc::SetTLParamsLocked(bool locked) { m_tlParamsLockWanted.store(locked ? 1 : 0); }

void CTorvikFunc::ApplyTLParamsLock() {
  std::lock_guard<std::mutex> order(m_tlParamsApplyLock);
  const int wanted = m_tlParamsLockWanted.exchange(-1);
  if (wanted < 0) return;
  const bool locked = wanted == 1;
  try {
    const HOBJ transport = SlotOf(m_hSystemSettingsDerived, kTransportLayerSlot);
  if (transport == ComponentRef::kNoObject) return;
  const HOBJ first = FindComponentByName(transport, "GevSCPInterfaceIndex");
  if (first == ComponentRef::kNoObject)
    throw EInvalidInputParameter("The transport layer list has no GevSCPInterfaceIndex");
  const bool writable = !locked;
  if (((FlagsOf(first) & cfWriteAccess) != 0) == writable) return;
  for (uint16_t index : {GevSCPInterfaceIndex, GevSCPHostPort, GevSCPSFireTestPacket, GevSCPSDoNotFragment,
                         GevSCPSBigEndian, GevSCPSPacketSize, GevSCDA, GevSCPD, GevSCBW, GevSCBWControl}) {
    if (index == kNoIndex) continue;
    const HOBJ h = SlotOf(transport, index);
    if (h != ComponentRef::kNoObject) ComponentRef(h).setFlag(writable, cfWriteAccess);
  }
  } catch (const Ezo& e) {
    if (GetLog()) GetLog()->writeError("%s: ERROR: %s(%d)\n", "zo::CTorvikFunc::SetTLParamsLocked", e.message().c_str(), e.code());
  }
}

}  // namespace zo
