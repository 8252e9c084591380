// zo::CTorvikXFunc: HDR, lookup tables, burst count and uploads of the X cameras.
#include "torvik_x_func.h"

#include "device_torvik.h"
#include "driver_framework/driver.h"
#include "driver_framework/proc_head.h"
#include "filters/flt_lut.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func_helpers.h"
#include "imageproc/image_proc_func_lut.h"
#include "list_utils.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "torvik_s_func.h"
#include "torvik_variant_support.h"
#include "torvik_x_upload.h"

namespace zo {

using namespace platform::genapi;

namespace {
// Adds HDR, lookup tables, burst count and uploads to the common Torvik object. For each request,
// PrepareRequestData fills an X record from the setting, IsSettingUnchanged compares it with
// m_xApplied, and UpdateSensorCustom has the mapping write it to the camera. An arriving device
// sets a flag that makes the next comparison or write start from a default m_xApplied. Uploads
// take their input from the list of the called method and leave a result text there.
constexpr const char kConstructor[] = "zo::CTorvikXFunc::CTorvikXFunc";

// The component called name in the list that holds component (list in the upper 16 bits of a
// handle, slot below), or -1.
HOBJ SiblingByName(HOBJ component, const std::string& name) {
  // Looks at the first 64 slots only and skips empty ones. For the handle 0x00050003 it tries
  // 0x00050000 to 0x0005003F.
  for (uint32_t slot = 0; slot < 64; ++slot) {
    const HOBJ h = static_cast<HOBJ>((static_cast<uint32_t>(component) & 0xFFFF0000u) | slot);
    if (ComponentRef(h).isValid() && ComponentRef(h).name() == name) return h;
  }
  return ComponentRef::kNoObject;
}

}  // namespace

// The NoConstruct base leaves Construct to this class, so that its virtual calls reach the
// overrides here.
CTorvikXFunc::CTorvikXFunc(CDriver* driver) : CTorvikCommonFunc(driver, NoConstruct{}) {
  try {
    INodeMap* map = m_pRemoteDeviceAdapter->nodeMap()._Ptr();
    // Binding comes before Construct because CreateBaseCustom and OnHDRFeaturesCreated work with
    // m_hdr and m_mapping.
    m_hdr.Bind(map);
    m_lut.Bind(map);
    m_mapping = std::make_unique<TorvikXMapping>(m_hdr, m_lut, GetLog());
    Construct();
    CEnumerationPtr source = map->GetNode("zoDeviceFirmwareSource");
    if (!source) source = map->GetNode("FirmwareSource");
    if (source && IsReadable(source) && GetLog())
      GetLog()->writeImportantInformation("%s: Firmware has been loaded from %s.\n", kConstructor,
                                          source->ToString().c_str());
  } catch (...) {
    Close();
    throw;
  }
}

// The order matters: Close comes first, then the mapping goes, which was built on m_hdr and m_lut,
// and only then are the nodes of those two released.
CTorvikXFunc::~CTorvikXFunc() {
  Close();
  m_mapping.reset();
  m_hdr.Release();
  m_lut.Release();
}

void CTorvikXFunc::CreateBaseCustom() {
  CTorvikCommonFunc::CreateBaseCustom();
  // The knee points and fixed modes the camera offers; the record holds four knee points.
  if (m_hdr.standardComplete) {
    NodeList_t modes;
    m_hdr.HDRMode->GetEntries(modes);
    // The index counts from 0, so a maximum of 1 means two knee points. A maximum of 7 would give
    // 8 and is cut to kKneePoints. The mode count passed on is one less than the number of
    // entries, so five entries give 4.
    const auto points = static_cast<int>(std::min<int64_t>(m_hdr.HDRParameterIndex->GetMax() + 1, TorvikXSettings::kKneePoints));
    RegisterHDRFeatures(cslHDRControl, points, static_cast<int>(modes.size()) - 1, kHDROptionUserMode);
  } else if (m_hdr.dualKneeComplete) {
    NodeList_t presets;
    m_hdr.zoHDRSelector->GetEntries(presets);
    RegisterHDRFeatures(cslHDRControl, 2, static_cast<int>(presets.size()) - 1, kHDROptionUserMode);
  }
}

// Exceptions are logged and go no further, so a failure while adapting the HDR list does not stop
// the rest of the setup.
void CTorvikXFunc::OnHDRFeaturesCreated(HOBJ hdrList) {
  try {
    m_mapping->UpdateHDRFeatures(hdrList);
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: ERROR!!! An exception occurred: %s(%d)\n", "zo::CTorvikXFunc::UpdateHDRFeatures",
                           e.message().c_str(), e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), "zo::CTorvikXFunc::UpdateHDRFeatures", __LINE__, e);
  }
}

void CTorvikXFunc::InitExternalListAccess(HOBJ cameraList) {
  // AddDeviceLUTImplementations returns at once without this handle and also uses it for its
  // fallback search, so it is stored before that call.
  m_hBaseCamera = cameraList;
  CTorvikCommonFunc::InitExternalListAccess(cameraList);
  AddDeviceLUTImplementations();
}

void CTorvikXFunc::AddDeviceLUTImplementations() {
  if (!m_lut.lutComplete || m_hBaseCamera == ComponentRef::kNoObject) return;
  try {
    // The dictionaries belong to the list the front end registered them in (the setting template);
    // every setting derived from it shares them.
    HOBJ processing = FindChildByName(m_pCDriver->GetSettingTemplate(), "ImageProcessing");
    // If the setting template has no such child, the list that holds the camera list is searched
    // instead.
    if (processing == ComponentRef::kNoObject) processing = SiblingByName(m_hBaseCamera, "ImageProcessing");
    const HOBJ operations = FindChildByName(processing, "LUTOperations");
    if (operations != ComponentRef::kNoObject) m_mapping->AddDeviceLUTImplementations(operations);
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: ERROR!!! An exception occurred: %s(%d)\n", "zo::CTorvikXFunc::AddDeviceLUTImplementations",
                           e.message().c_str(), e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), "zo::CTorvikXFunc::AddDeviceLUTImplementations", __LINE__, e);
  }
}

// A request whose data is missing or of another type gets m_xDefault. That one record is shared by
// all such requests, so what one of them prepares is seen by the next.
TorvikXSettings& CTorvikXFunc::XRecordOf(CProcHead* request) {
  auto* data = dynamic_cast<CTorvikXData*>(GetData(request->GetNumber()));
  return data ? data->m_x : m_xDefault;
}

void CTorvikXFunc::PrepareRequestData(CProcHead* request) {
  // The base class prepares its part first, and this still happens if the early return below skips
  // the X record.
  CTorvikStandardFunc::PrepareRequestData(request);
  TorvikXChainLUT chain;
  const LUTRequestInfo& info = LUTRequestInfoOf(*request);
  chain.enabled = info.enabled != 0;
  chain.implementation = info.implementation;
  // The tables are copied only for an enabled LUT; otherwise the chain carries no channels.
  if (chain.enabled) {
    const LUTRequestTables& tables = CFltLUT::TablesOf(request);
    for (const auto& values : tables.m_lutValues) chain.channels.push_back(values);
  }
  // Slot 1 of the request's setting is taken as its camera list. Without it the X record keeps its
  // previous content.
  const HOBJ camera = SlotOf(request->GetSetting(), 1);
  if (camera == ComponentRef::kNoObject) return;
  m_mapping->Prepare(XRecordOf(request), camera, cameraFeatures.AcquisitionBurstFrameCount != nullptr, chain);
}

bool CTorvikXFunc::IsSettingUnchanged(TorvikSensorSettings& record, CProcHead* request) {
  // The exchange reads and clears the flag in one step, so one arrival causes one reset. The same
  // line stands in UpdateSensorCustom because either function may be the first to run after an
  // arrival.
  if (m_resetXApplied.exchange(false)) m_xApplied = TorvikXSettings();
  // A difference in the X record alone is enough to report a change; the base class is asked only
  // when the X part is equal.
  if (!m_mapping->IsUnchanged(XRecordOf(request), m_xApplied)) return false;
  return CTorvikStandardFunc::IsSettingUnchanged(record, request);
}

int CTorvikXFunc::UpdateSensorCustom(TorvikSensorSettings& record, CProcHead* request) {
  if (m_resetXApplied.exchange(false)) m_xApplied = TorvikXSettings();
  // The X features are written before the base class writes its own part. The selector and its
  // FrameBurstStart value go along with the burst count node.
  m_mapping->Write(XRecordOf(request), m_xApplied,
                   {cameraFeatures.TriggerSelector, cameraFeatures.AcquisitionBurstFrameCount, frameBurstStartSelectorValue});
  return CTorvikStandardFunc::UpdateSensorCustom(record, request);
}

void CTorvikXFunc::OnDeviceArrived() {
  CTorvikCommonFunc::OnDeviceArrived();
  // Only the flag is set here. The record itself is replaced in the functions that use it, so this
  // handler does not alter it in the middle of a comparison or write.
  m_resetXApplied.store(true);
}

// The callbacks capture this, so the returned object must not outlive the function object. Both
// callers use it as a temporary within one statement.
TorvikXFirmwareUpload CTorvikXFunc::MakeUpload() {
  TorvikXUploadDevice device;
  device.nodeMap = m_pRemoteDeviceAdapter->nodeMap()._Ptr();
  device.log = GetLog();
  device.pollingInterval = [this] { return m_pRemoteDeviceAdapter->pollingInterval(); };
  device.enablePolling = [this](bool on) { m_pRemoteDeviceAdapter->EnablePolling(on); };
  device.setPollingInterval = [this](uint32_t ms) { m_pRemoteDeviceAdapter->SetPollingInterval(ms); };
  device.stopErrorListener = [this] { EnableErrorEventListener(false); };
  device.waitForDeviceReappearance = [this] { return WaitForDeviceReappearance(*this); };
  return TorvikXFirmwareUpload(device);
}

int CTorvikXFunc::OnDoFileUpload(int method) {
  std::string lastResult;
  const int code = MakeUpload().UploadFile(ReadSourceFileName(method), lastResult);
  // The result text is written for failure codes as well, so the caller of the method can read it
  // in either case.
  WriteLastResult(method, lastResult);
  return code;
}

int CTorvikXFunc::OnDoFirmwareUpdate(int method) {
  std::string lastResult;
  // ReadTransferBuffer returns an empty vector both for an empty buffer and for a failed read, so
  // UpdateFirmware cannot tell the two apart.
  const int code = MakeUpload().UpdateFirmware(ReadTransferBuffer(method), lastResult);
  WriteLastResult(method, lastResult);
  return code;
}

// Null means only that there is no variant for the type; CreateTorvikFunc then goes on to its own
// choice.
CGenTLFunc* CreateTorvikVariantFunc(CDriver* driver, int32_t deviceType) {
  switch (deviceType) {
    case 0x10002:
      return new CTorvikSFunc(driver);
    case 0x10003:
    case 0x10005:
    case 0x10006:
    case 0x10007:
    case 0x10009:
      return new CTorvikXFunc(driver);
    default:
      return nullptr;
  }
}

}  // namespace zo
