// zo::CTorvikFunc: construction (feature tables, the single-frame entry, the request thread), the
// camera list frame, the change-handler stub and tear-down.
#include "torvik_func.h"

#include <algorithm>
#include <cctype>

#include "device_torvik.h"
#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "genicam/genicam_adapter.h"
#include "genicam/node_lookup.h"
#include "gentl_func_helpers.h"
#include "list_utils.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

using namespace platform::genapi;

namespace {

// Looks up a camera's GenICam nodes, keeps them in two feature tables, builds the camera property
// list from them and starts the thread that serves requests. The constructor fills both tables
// before that thread starts; CreateBase and the hooks read them later, so a null pointer there
// means the camera does not offer the feature. CreateBase needs a fully constructed variant
// because it calls hooks that variants implement. Property changes come back through a static
// stub, which recovers the object from a registered default parameter.
constexpr int kRW = cfReadAccess | cfWriteAccess;

INode* One(const CNodeMapRef& map, const char* name) { return GetImplementedNode(map, name); }
INode* OrAbs(const CNodeMapRef& map, const char* name) { return GetNodeWithAbsFallback(map, name); }
INode* OrAlternative(const CNodeMapRef& map, const char* name, const char* alternative) {
  return GetNodeWithAlternatives(map, name, {alternative});
}
INode* OfThree(const CNodeMapRef& map, const char* a, const char* b, const char* c) {
  return GetNodeWithAlternatives(map, a, {b, c});
}

}  // namespace

// -- feature tables ------------------------------------------------------------------------------

void CameraFeatureTable::Bind(const CNodeMapRef& m, const std::string& modelName) {
  // Every pointer is assigned afresh, so a second Bind leaves nothing of an earlier node map
  // behind. The field's type decides which interface is accepted: a node found by name but of
  // another kind also ends as null, and users must test each pointer before use.
  SensorTaps = One(m, "SensorTaps");
  SensorWidth = One(m, "SensorWidth");
  SensorHeight = One(m, "SensorHeight");
  WidthMax = One(m, "WidthMax");
  HeightMax = One(m, "HeightMax");
  OffsetX = One(m, "OffsetX");
  OffsetY = One(m, "OffsetY");
  BinningHorizontal = One(m, "BinningHorizontal");
  BinningVertical = One(m, "BinningVertical");
  PartialScanMode = One(m, "PartialScanMode");
  PixelColorFilter = One(m, "PixelColorFilter");
  TestImageSelector = One(m, "TestImageSelector");
  GainSelector = One(m, "GainSelector");
  Gain = OrAbs(m, "Gain");
  GainAuto = One(m, "GainAuto");
  GainAutoDelayImages = OrAlternative(m, "zoGainAutoDelayImages", "GainAutoDelayImages");
  GainAutoSpeed = OrAlternative(m, "zoGainAutoSpeed", "GainAutoSpeed");
  BlackLevel = OrAbs(m, "BlackLevel");
  BlackLevelRaw = One(m, "BlackLevelRaw");
  BalanceWhiteAuto = One(m, "BalanceWhiteAuto");
  ExposureAuto = One(m, "ExposureAuto");
  ExposureAutoDelayImages = OrAlternative(m, "zoExposureAutoDelayImages", "ExposureAutoDelayImages");
  ExposureAutoSpeed = OrAlternative(m, "zoExposureAutoSpeed", "ExposureAutoSpeed");
  ExposureMode = One(m, "ExposureMode");
  ALCAdjustMode = One(m, "ALCAdjustMode");
  ALCAdjustRaw = One(m, "ALCAdjustRaw");
  AverageGrey = OrAlternative(m, "zoExposureAutoAverageGrey", "DesiredAverageGreyValue_pc");
  ExposureTime = OrAbs(m, "ExposureTime");
  AcquisitionFrameRate = OrAbs(m, "AcquisitionFrameRate");
  PixelClock = OrAlternative(m, "zoDeviceClockFrequency", "AcquisitionPixelClock");
  TapCalibrationMode = One(m, "TapCalibrationMode");
  TriggerSelector = One(m, "TriggerSelector");
  TriggerMode = One(m, "TriggerMode");
  TriggerSoftware = One(m, "TriggerSoftware");
  TriggerSource = One(m, "TriggerSource");
  TriggerActivation = One(m, "TriggerActivation");
  TriggerDelay = OrAbs(m, "TriggerDelay");
  AcquisitionBurstFrameCount = OrAbs(m, "AcquisitionBurstFrameCount");
  SharpnessMode = One(m, "SharpnessMode");
  SharpnessRaw = One(m, "SharpnessRaw");
  SensorColorMode = OrAlternative(m, "zoDeviceSensorColorMode", "SensorColorMode");
  zoAcquisitionFrameRateEnable = One(m, "zoAcquisitionFrameRateEnable");
  GainAutoLowerLimit = OfThree(m, "zoGainAutoLowerLimit", "GainAutoLowerLimit", "GainAutoLowerLimitAbs");
  GainAutoUpperLimit = OfThree(m, "zoGainAutoUpperLimit", "GainAutoUpperLimit", "GainAutoUpperLimitAbs");
  ExposureAutoLowerLimit = OfThree(m, "zoExposureAutoLowerLimit", "ExposureAutoLowerLimit", "ExposureAutoLowerLimitAbs");
  ExposureAutoUpperLimit = OfThree(m, "zoExposureAutoUpperLimit", "ExposureAutoUpperLimit", "ExposureAutoUpperLimitAbs");

  // TriggerDelay and TriggerSoftware are not part of this test, so either can still be null when
  // the flag is true.
  triggerComplete = TriggerSelector && TriggerActivation && TriggerMode && TriggerSource;
  autoLimitsPresent = GainAutoUpperLimit && ExposureAutoLowerLimit && ExposureAutoUpperLimit;
  modelColourCode = 0;
  // The colour code comes from the last letter of the model name, in either case: a name ending in
  // "gc" gives 'C' and so 2. An empty or one-character name, or another last letter, keeps 0. The
  // cast to unsigned char is needed because toupper is undefined for negative char values.
  if (modelName.size() > 1) {
    switch (std::toupper(static_cast<unsigned char>(modelName.back()))) {
      case 'G': modelColourCode = 1; break;
      case 'C': modelColourCode = 2; break;
      case 'I': modelColourCode = 4; break;
      default: break;
    }
  }
  triggerSelectorCount = 0;
  if (TriggerSelector) {
    StringList_t entries;
    TriggerSelector->GetSymbolics(entries);
    triggerSelectorCount = int32_t(entries.size());
  }
}

// Reads the entries of ExposureMode on each call instead of caching the answer at Bind. The name
// must match exactly, including case.
bool CameraFeatureTable::TriggerWidthAvailable() const {
  if (!triggerComplete || !ExposureMode) return false;
  StringList_t entries;
  ExposureMode->GetSymbolics(entries);
  return std::find(entries.begin(), entries.end(), gcstring("TriggerWidth")) != entries.end();
}

void IOFeatureTable::Bind(const CNodeMapRef& m) {
  LineSelector = One(m, "LineSelector");
  LineMode = One(m, "LineMode");
  LineInverter = One(m, "LineInverter");
  LineStatus = One(m, "LineStatus");
  LineSource = One(m, "LineSource");
  LineFormat = One(m, "LineFormat");
  UserOutputSelector = One(m, "UserOutputSelector");
  UserOutputValue = One(m, "UserOutputValue");
  LineUpdate = One(m, "LineUpdate");
  LineThreshold = One(m, "LineThreshold");
  HRTCSelector = One(m, "HRTCSelector");
  HRTCProgramSizeMax = One(m, "HRTCProgramSizeMax");
  HRTCWaitClocksMax = One(m, "HRTCWaitClocksMax");
  HRTCClockFrequency = One(m, "HRTCClockFrequency");
  HRTCActive = One(m, "HRTCActive");
  HRTCVersion = One(m, "HRTCVersion");
  HRTCProgram = One(m, "HRTCProgram");
  // Names are appended below, so without this a second Bind would list the lines twice. The list
  // stays empty when there is no LineSelector.
  lineNames.clear();
  if (LineSelector && m._GetNode("LineSelector")) {
    StringList_t entries;
    LineSelector->GetSymbolics(entries);
    for (const auto& e : entries) lineNames.emplace_back(e.c_str());
  }
}

// Compares the doubles exactly, so a gain of 6.0 against 6.001 already counts as a change. Beyond
// the exposure and auto-control values, imageRequestTimeout_ms and triggerInterface are left out
// too: records that differ just there are equal. Of the variant part, m_hdrValues and m_misc
// count. A new field that must reach the camera has to be added here by hand.
bool TorvikSensorSettings::SensorValuesEqual(const TorvikSensorSettings& o) const {
  return pixelFormat == o.pixelFormat && bayerParity == o.bayerParity && aoiX == o.aoiX && aoiY == o.aoiY &&
         aoiWidth == o.aoiWidth && aoiHeight == o.aoiHeight && gain_dB == o.gain_dB &&
         gainLowerLimit_dB == o.gainLowerLimit_dB && gainUpperLimit_dB == o.gainUpperLimit_dB &&
         offset_pc == o.offset_pc && partialScanMode == o.partialScanMode && pixelClock_kHz == o.pixelClock_kHz &&
         exposeLowerLimit_us == o.exposeLowerLimit_us && exposeUpperLimit_us == o.exposeUpperLimit_us &&
         frameRate_Hz == o.frameRate_Hz && binningFactorH == o.binningFactorH && binningFactorV == o.binningFactorV &&
         testMode == o.testMode && sharpness == o.sharpness && classicTriggerMode == o.classicTriggerMode &&
         triggerTable == o.triggerTable && videoChannel == o.videoChannel && chunkEnable == o.chunkEnable &&
         chunkModeActive == o.chunkModeActive && variant.m_hdrValues == o.variant.m_hdrValues &&
         variant.m_misc == o.variant.m_misc;
}

// -- helpers ---------------------------------------------------------------------------------------

std::string FormatGenApiExceptionMessage(const GenericException& e) {
  return FormatString("GenApi exception: %s", e.GetDescription());
}

int64_t EnumEntryValue(IEnumeration* enumeration, const std::string& name) {
  // A null enumeration and an entry that exists but is not implemented give -1 as well, so callers
  // cannot tell these cases apart.
  if (!enumeration) return -1;
  IEnumEntry* entry = enumeration->GetEntryByName(name.c_str());
  return entry && IsImplementedNode(entry) ? entry->GetValue() : -1;
}

void SetEnumIfChanged(IEnumeration* enumeration, int64_t value) {
  // The writable test comes first so that the current value is not read from a node that is
  // missing or locked.
  if (IsWritableNode(enumeration) && enumeration->GetIntValue() != value) enumeration->SetIntValue(value, true);
}

void SetEnumIfWritable(IEnumeration* enumeration, int64_t value) {
  // Does not read the current value, so an equal value is written again, unlike in
  // SetEnumIfChanged.
  if (IsWritableNode(enumeration)) enumeration->SetIntValue(value, true);
}

void SetFloatNodeIfWritable(IFloat* node, double value) {
  if (IsWritableNode(node)) node->SetValue(value, true);
}

LogMsgWriter* ObjectHandlerLogWriter(CTorvikFunc& object) { return object.GetLog(); }

HOBJ CTorvikFunc::FindComponentByName(HOBJ list, const std::string& name) { return FindChildByName(list, name); }

HOBJ CTorvikFunc::FindComponentByNameOrAlternative(HOBJ list, const std::string& name,
                                                   const std::string& alternative) {
  const HOBJ h = FindChildByName(list, name);
  // The second name is tried just when the first finds nothing; if both exist, the first wins. An
  // empty alternative means there is no second name, and the result stays kNoObject.
  if (h != ComponentRef::kNoObject || alternative.empty()) return h;
  return FindChildByName(list, alternative);
}

bool CTorvikFunc::IsValueValid(HOBJ property, int32_t value) {
  if (property == ComponentRef::kNoObject) return false;
  // Wraps the number as a single vtInt value for the framework's check. A return of 0 counts as
  // valid; any other code, whatever its cause, makes the value invalid.
  UValue slot{};
  slot.intVal = value;
  ValBuffer buffer{vtInt, 1, &slot};
  return zoPropValidateVal(property, &buffer, 0, 0, 0, 0, 0) == 0;
}

// -- construction ----------------------------------------------------------------------------------

CTorvikFunc::CTorvikFunc(CDriver* driver) : CGenTLFunc(driver) {
  const char* function = "zo::CTorvikFunc::CTorvikFunc";
  // Checked first because everything below works on the node map of this adapter.
  if (!m_pRemoteDeviceAdapter) throw EInternalError("The remote device offers no GenICam description");
  const CNodeMapRef& map = m_pRemoteDeviceAdapter->nodeMap();
  std::string model;
  // The model name is optional. If it cannot be read, model stays empty and Bind leaves
  // modelColourCode at 0.
  try {
    CStringPtr name = map._GetNode("DeviceModelName");
    if (IsReadableNode(name)) model = name->GetValue().c_str();
  } catch (const GenericException&) {
  }
  cameraFeatures.Bind(map, model);
  // A camera that refuses the write or lacks the "Off" entry is still usable, so the exception is
  // dropped and construction goes on.
  try {
    if (cameraFeatures.BalanceWhiteAuto) cameraFeatures.BalanceWhiteAuto->FromString("Off", true);
  } catch (const GenericException&) {
  }
  try {
    // Changes the taps just when OffsetY is locked and SensorTaps can be written; otherwise the
    // camera keeps its tap setting. "One" is preferred: a camera offering "Two" and "Four" gets
    // "Two", and one offering just "Four" is left alone.
    if (!IsWritableNode(cameraFeatures.OffsetY) && IsWritableNode(cameraFeatures.SensorTaps)) {
      if (cameraFeatures.SensorTaps->GetEntryByName("One")) cameraFeatures.SensorTaps->FromString("One", true);
      else if (cameraFeatures.SensorTaps->GetEntryByName("Two")) cameraFeatures.SensorTaps->FromString("Two", true);
    }
  } catch (const GenericException&) {
  }
  ioFeatures.Bind(map);
  bool found = false;
  try {
    // A missing AcquisitionMode node ends in the same exception as a missing entry, because found
    // stays false in both cases.
    if (IEnumeration* mode = m_mandatoryFeatures.m_pAcquisitionMode.get()) singleFrameEntry = mode->GetEntryByName("SingleFrame");
    found = singleFrameEntry.get() != nullptr;
    if (!found)
      throw EInternalError("Failed to obtain pointer to AcquisitionMode SingleFrame. This mode is needed by the selected "
                           "interface");
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
  }
  if (found) ResetAppliedSettings();
  // Started last: ThreadRequests gets this object and runs alongside from here on, so the tables
  // and singleFrameEntry must already be set. The exceptions thrown above therefore leave no
  // request thread behind.
  requestThread.begin(ThreadRequests, this);
  requestThread.setPriority(6);
}

// The variant part is already destroyed here, so the Close call runs this class's version and does
// not reach an override in a variant.
CTorvikFunc::~CTorvikFunc() {
  try {
    Close();
  } catch (...) {
    // Close logs its own failures; nothing leaves a destructor.
  }
  // The records go after Close, as components can carry pointers to them as user data. This also
  // runs when Close has thrown.
  ioLines.clear();
  triggerRecords.clear();
  chunkRecords.clear();
}

// -- the camera list -------------------------------------------------------------------------------

void CTorvikFunc::CreateBase(const std::string& listName) {
  const char* function = "zo::CTorvikFunc::CreateBase";
  // Tells the handlers below whether a list exists that has to be removed again.
  HOBJ camera = ComponentRef::kNoObject;
  try {
    ComponentRef list = ComponentRef(m_pCDriver->GetSettingTemplate()).createList(listName, 0, kRW, 1);
    list.setDocString("This list contains features to control the device");
    camera = list.handle();
    // Set before any property is registered, so that code using CameraList() during the
    // registration finds the new list.
    SetCameraList(camera);

    const CameraFeatureTable& f = cameraFeatures;
    // One writable direction is enough to make the property writable; a variant with fixed
    // geometry turns this off for both.
    const int32_t binningFlags =
        !HasFixedImageGeometry() && (IsWritableNode(f.BinningHorizontal) || IsWritableNode(f.BinningVertical))
            ? cfWriteAccess
            : 0;
    // The node's maximum has 64 bits and is capped before the cast: 4294967298 would otherwise
    // shrink to 2, but becomes 2147483647. A missing node gives 1, which means no binning in that
    // direction.
    const int32_t maxH = f.BinningHorizontal ? int32_t(std::min<int64_t>(f.BinningHorizontal->GetMax(), INT32_MAX)) : 1;
    const int32_t maxV = f.BinningVertical ? int32_t(std::min<int64_t>(f.BinningVertical->GetMax(), INT32_MAX)) : 1;
    RegisterBinningModeProperty(list, binningFlags, cslBinningMode, maxH, maxV);
    // Both factors return to 1 before RegisterAOIList runs, so the AOI list is registered against
    // an unbinned camera.
    if (IsWritableNode(f.BinningHorizontal)) f.BinningHorizontal->SetValue(1, true);
    if (IsWritableNode(f.BinningVertical)) f.BinningVertical->SetValue(1, true);

    const ComponentRef aoi = RegisterAOIList(list);
    RegisterExposureModeProperty(list);
    RegisterExposureTimeProperty(list);
    RegisterGainProperty(list);
    RegisterTestModeProperty(list);

    // Must follow the AOI, gain and exposure registrations: it takes the AOI handle, and the
    // update after it addresses the slots of all three.
    RegisterAutoControlFeatures(cslAutoControlParameters, cslAutoControlMode, cslAutoGainControl, cslAutoExposeControl,
                                aoi.handle());
    // The framework addresses a camera list by a component inside it.
    UpdateAutoControlFeatures(SlotOf(camera, cslAoi), SlotOf(camera, cslGain), SlotOf(camera, cslExpose));

    // The variant adds its own properties once the common ones are in place. What it throws is
    // handled by the same clean-up as the steps here.
    CreateBaseCustom();

    RegisterImageRequestTimeout(camera, cslImageRequestTimeout);
    const HOBJ transfer = RegisterTransferPixelFormat(camera, cslPixelFormat);
    // A pixel format that the camera does not let us write stays visible but read-only. The state
    // is sampled once, at this point.
    if (transfer != ComponentRef::kNoObject && !IsWritableNode(m_mandatoryFeatures.m_pPixelFormat))
      ComponentRef(transfer).setFlag(false, cfWriteAccess);
    RegisterCapturePixelFormats();

    // The object travels as the method's one default parameter; CameraPropChangedStub gets it back
    // through ObjectFromDefaults.
    const UParam self = ObjectHandlerParam(this);
    cameraPropChangedMethod = ComponentRef(m_pCDriver->GetCallbacksList())
                                  .registerMethod("TorvikCameraPropChangedStub", "ii", CameraPropChangedStub, &self, 1,
                                                  cfReadAccess)
                                  .handle();
  } catch (const Ezo&) {
    // Takes the half-built list away and clears the stored handle, so that no later call works on
    // a partial list. The bare throw keeps the exception's type.
    if (camera != ComponentRef::kNoObject && camera != 0) RemoveLiveComponent(camera);
    SetCameraList(0);
    throw;
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
    if (camera != ComponentRef::kNoObject && camera != 0) RemoveLiveComponent(camera);
    SetCameraList(0);
    // Callers get the framework's exception type with the GenICam description in its text. The
    // original was logged before, as its type is lost here.
    throw EInternalError(FormatGenApiExceptionMessage(e));
  }
}

void CTorvikFunc::AdjustAutoControlAccess(HOBJ mode, HOBJ agc, HOBJ aec) {
  // Without a device the answer is false. The flag is set or removed to match, so calling this
  // again after a change of access brings the three properties up to date.
  const bool control = m_pDevice && m_pDevice->IsControlAccessGranted();
  for (HOBJ h : {mode, agc, aec})
    if (h != ComponentRef::kNoObject && h != 0) ComponentRef(h).setFlag(control, cfWriteAccess);
}

int64_t CTorvikFunc::CameraPropChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                                           unsigned int paramCount) {
  // Bad arguments are answered with a code, the object being checked before the parameters. The
  // handler is virtual, so the call at the end lands in the variant.
  if (!ObjectFromDefaults<CTorvikFunc>(defaults, defaultCount)) return -2111;  // DEV_HANDLE_INVALID
  if (!params || paramCount < 1) return -2112;                                 // DEV_INPUT_PARAM_INVALID
  return ObjectHandlerCall(&CTorvikFunc::CamPropHandler, int(params[0].value.hObj), defaults, defaultCount);
}

// -- small hooks -----------------------------------------------------------------------------------

int64_t CTorvikFunc::GetPayloadSize(int /*streamIndex*/) {
  // The stream index is ignored: the same PayloadSize is reported for every stream, and 0 when the
  // node cannot be read.
  IInteger* payload = m_mandatoryFeatures.m_pPayloadSize.get();
  return IsReadableNode(payload) ? payload->GetValue() : 0;
}

// The request thread owns appliedSettings, so this thread leaves a flag instead of resetting the
// record itself.
void CTorvikFunc::OnDeviceArrived() { m_resetAppliedSettings.store(true); }

TorvikSensorSettings& CTorvikFunc::RecordOf(CProcHead* request) {
  // The cast gives null for missing data and for data of another type. Such requests all share
  // m_defaultData's record, so a write through the returned reference is seen by each of them.
  auto* data = dynamic_cast<CTorvikData*>(GetData(request->GetNumber()));
  return data ? data->m_record : m_defaultData.m_record;
}

}  // namespace zo
