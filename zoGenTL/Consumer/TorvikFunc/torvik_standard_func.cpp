// zo::CTorvikStandardFunc: construction of the tree, the connector list, the raw format and the
// camera property handler that keeps the trigger interfaces and the auto control consistent.
#include "torvik_standard_func.h"

#include <algorithm>

#include "driver_framework/driver.h"
#include "driver_framework/func_obj.h"
#include "driver_framework/image_layout.h"
#include "driver_framework/pixel_format.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func_helpers.h"
#include "list_utils.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

using namespace platform::genapi;

namespace {

constexpr int kRW = cfReadAccess | cfWriteAccess;
constexpr int kROF = cfReadAccess | cfFixedSize;
constexpr int kRWF = cfReadAccess | cfWriteAccess | cfFixedSize;

HOBJ ParentOf(HOBJ h) {
  UParam out{};
  return zoCompGetParam(h, cpParent, nullptr, 0, &out, 1, 0) == 0 ? out.value.hObj : ComponentRef::kNoObject;
}

template <typename T>
T* UserDataOf(HOBJ h) {
  UParam out{};
  if (h == ComponentRef::kNoObject || zoCompGetParam(h, cpUserData, nullptr, 0, &out, 1, 0) != 0) return nullptr;
  return static_cast<T*>(out.value.pVal);
}

void Hide(HOBJ h, bool hidden) {
  if (h != ComponentRef::kNoObject) ComponentRef(h).setFlag(hidden, cfInvisible);
}

int32_t ReadOr(HOBJ h, int32_t fallback) { return h == ComponentRef::kNoObject ? fallback : ComponentRef(h).readI(); }

}  // namespace

// -- construction ----------------------------------------------------------------------------------

CTorvikStandardFunc::~CTorvikStandardFunc() {
  try {
    Close();
  } catch (...) {
    // Close logs its own failures; nothing leaves a destructor.
  }
}

void CTorvikStandardFunc::Construct() {
  const char* function = "zo::CTorvikStandardFunc::Construct";
  try {
    CreateBase("Camera");
    CreateConnector(m_pCDriver->GetSettingTemplate(), "Connector", 1);
    CreateCustomInfoElements();
    InitStreams();
    CreateCustomSystemElements();
    CreateIOSubSystem();
    AttachCameraPropHandlers();
    if (IsWritableNode(cameraFeatures.ALCAdjustMode)) cameraFeatures.ALCAdjustMode->FromString("On", true);
    if (IsWritableNode(cameraFeatures.TapCalibrationMode)) cameraFeatures.TapCalibrationMode->FromString("Auto", true);
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
    throw EInternalError(FormatGenApiExceptionMessage(e));
  }
}

void CTorvikStandardFunc::CreateConnector(HOBJ parent, const std::string& name, int32_t channels) {
  try {
    ComponentRef list = ComponentRef(parent).createList(name, 0, kRW, 2);
    m_hConnector = list.handle();
    list.registerProperty("VideoChannel", vtInt, kRWF, 1, "", 0)
        .writeI(std::max(channels - 1, 0), -1)
        .writeI(0, -2)
        .writeI(1, -3)
        .writeI(0, -4)
        .writeI(0);
    list.registerProperty("PinDescription", vtString, kROF, 1, "", 1).writeS("SensorHead0");
    list.registerProperty("CameraOutputUsed", vtInt, kRWF, 1, "", 2)
        .addTranslationEntry("Auto", 0)
        .addTranslationEntry("Digital", 3)
        .writeI(0, -4)
        .writeI(0)
        .setDocString("The camera output used to transmit the image to the capture device");
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: Exception %s(%d)\n", "zo::CTorvikStandardFunc::CreateConnector", e.message().c_str(),
                           e.code());
  }
}

void CTorvikStandardFunc::AttachCameraPropHandlers() {
  const HOBJ camera = CameraList();
  if (camera == 0 || camera == ComponentRef::kNoObject || cameraPropChangedMethod == ComponentRef::kNoObject) return;
  const ComponentRef method(cameraPropChangedMethod);
  for (uint16_t slot : {cslAutoExposeControl, cslAutoGainControl, cslExposeMode, cslBinningMode, cslPartialScanMode,
                        cslTriggerMode, cslTriggerInterface, cslTriggerSource, cslFrameDelay}) {
    const HOBJ h = SlotOf(camera, slot);
    if (h != ComponentRef::kNoObject) ComponentRef(h).registerCallback(method, 0);
  }
  AttachAutoControlCallbacks(cameraPropChangedMethod);
}

// -- raw format ------------------------------------------------------------------------------------

int CTorvikStandardFunc::GetRawFormat(int setting) {
  const char* function = "zo::CTorvikStandardFunc::GetRawFormat";
  try {
    if (!IsWritableNode(m_mandatoryFeatures.m_pPixelFormat)) return GetRawFormatFromGenICamPixelFormat(false);
    const HOBJ destination = SlotOf(SlotOf(HOBJ(setting), 4), 0);
    if (destination == ComponentRef::kNoObject) return 0;
    if (bayerParity == -1) return 1;
    const HOBJ camera = SlotOf(HOBJ(setting), 1);
    const HOBJ transfer = SlotOf(camera, cslPixelFormat);
    if (transfer == ComponentRef::kNoObject) return 2;
    int32_t format = ComponentRef(transfer).readI();
    if (format == -1) format = CFuncObj::ToBufferFormat(ComponentRef(destination).readI());
    switch (format) {
      case ibpfRGBx888Packed: case ibpfRGBx888Planar: case ibpfRGB101010Packed: case ibpfRGB121212Packed:
      case ibpfRGB141414Packed: case ibpfRGB161616Packed: case ibpfRGB888Planar:
        return 2;
      case ibpfYUV422Packed: case ibpfYUV422Planar: case ibpfYUV422_UYVYPacked:
        return 5;
      case ibpfRGB888Packed: case ibpfBGR888Packed:
        return 4;
      default:
        return 2;
    }
  } catch (const Ezo& e) {
    if (GetLog()) GetLog()->writeError("%s: %s(%d).\n", function, e.message().c_str(), e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
  }
  return 0;
}

// -- camera property handler -------------------------------------------------------------------------

int CTorvikStandardFunc::CamPropHandler(int component) {
  const char* function = "zo::CTorvikStandardFunc::CamPropHandler";
  try {
    HOBJ h = component;
    const HOBJ parent = ParentOf(h);
    if (parent != ComponentRef::kNoObject && ComponentRef(parent).name() == "AutoControlParameters") h = parent;
    const HOBJ camera = ParentOf(h) != ComponentRef::kNoObject ? ParentOf(h) : CameraList();
    const bool advanced = ReadOr(SlotOf(camera, cslTriggerInterface), 0) == 1;
    Hide(SlotOf(camera, cslTriggerMode), advanced);
    Hide(SlotOf(camera, cslTriggerSource), advanced);
    Hide(SlotOf(camera, cslAcquisitionBurstFrameCount), !advanced);
    const HOBJ controls = SlotOf(camera, cslTriggerControls);
    if (cameraFeatures.triggerComplete && controls != ComponentRef::kNoObject) {
      Hide(controls, !advanced);
      const unsigned n = ComponentRef(controls).listSize();
      for (unsigned i = 0; i < n; ++i) Hide(SlotOf(controls, i), !advanced);
    }
    const int32_t mode = ReadOr(SlotOf(camera, cslTriggerMode), 0);
    const bool noClassicTrigger = advanced || mode < 2;
    Hide(SlotOf(camera, cslFrameDelay), noClassicTrigger);
    if (!advanced && cameraFeatures.triggerComplete) ApplyClassicTrigger(camera, mode, noClassicTrigger);
    bool hideGain = false, hideExpose = false;
    AutoControlPropertyChanged(SlotOf(camera, cslAoi), SlotOf(camera, cslGain), &hideGain, SlotOf(camera, cslExpose),
                               &hideExpose);
    int32_t exposeMode = 0;
    if (const HOBJ em = SlotOf(camera, cslExposeMode); em != ComponentRef::kNoObject) {
      Hide(em, mode != 0);
      exposeMode = ComponentRef(em).readI();
    }
    hideExpose = hideExpose || mode == 6 || (mode == 0 && exposeMode == 2);
    Hide(SlotOf(camera, cslGain), hideGain);
    Hide(SlotOf(camera, cslExpose), hideExpose);
    UpdateFrameRateVisibility(component);
    return 0;
  } catch (const Ezo& e) {
    if (GetLog()) GetLog()->writeError("%s: ERROR: %s(%d)!\n", function, e.message().c_str(), e.code());
    return e.code();
  }
}

void CTorvikStandardFunc::ApplyClassicTrigger(HOBJ camera, int32_t mode, bool noClassicTrigger) {
  const char* function = "zo::CTorvikStandardFunc::CamPropHandler";
  const HOBJ classicSource = SlotOf(camera, cslTriggerSource);
  Hide(classicSource, noClassicTrigger);
  const HOBJ frameStart = FindComponentByName(SlotOf(camera, cslTriggerControls), "FrameStart");
  if (frameStart == ComponentRef::kNoObject) return;
  const HOBJ modeElement = SlotOf(frameStart, 0);
  if (modeElement != ComponentRef::kNoObject) ComponentRef(modeElement).writeI64(mode != 0 ? 1 : 0);
  if (classicSource != ComponentRef::kNoObject) {
    const std::string text = ComponentRef(classicSource).readS();
    const TorvikIOLine* line = UserDataOf<TorvikIOLine>(FindComponentByName(m_hDigitalInputs, text));
    const bool known = line && std::any_of(ioLines.begin(), ioLines.end(), [&](const auto& l) { return l.get() == line; });
    const HOBJ sourceElement = SlotOf(frameStart, 2);
    if (known && sourceElement != ComponentRef::kNoObject) SetTriggerSourceFromLine(sourceElement, *line);
    else if (!known && GetLog()) GetLog()->writeError("%s: ERROR: Invalid trigger source mode! BUG in implementation!\n", function);
  }
  const HOBJ activation = SlotOf(frameStart, 3);
  if (activation != ComponentRef::kNoObject) {
    ComponentRef a(activation);
    auto accepted = [&](const char* t) { return a.isValueValid(t); };
    const char* text = nullptr;
    switch (mode) {
      case 2: text = "LevelLow"; break;
      case 3: text = "LevelHigh"; break;
      case 4: text = "FallingEdge"; break;
      case 5: text = "RisingEdge"; break;
      case 6: text = accepted("LevelHigh") ? "LevelHigh" : (accepted("RisingEdge") ? "RisingEdge" : nullptr); break;
      case 7: text = accepted("LevelLow") ? "LevelLow" : (accepted("FallingEdge") ? "FallingEdge" : nullptr); break;
      case 8: text = "AnyEdge"; break;
      default: break;
    }
    if (text && accepted(text)) a.writeS(text);
  }
  const HOBJ delay = SlotOf(frameStart, 4);
  const HOBJ frameDelay = SlotOf(camera, cslFrameDelay);
  if (delay != ComponentRef::kNoObject && frameDelay != ComponentRef::kNoObject)
    ComponentRef(delay).writeF(double(ComponentRef(frameDelay).readI()));
}

void CTorvikStandardFunc::OnDeviceAutoControlChanged(HOBJ cameraList, HOBJ /*gain*/, bool* hideGain, HOBJ /*exposure*/,
                                                     bool* hideExposure) {
  const HOBJ camera = ParentOf(cameraList);  // the framework names a component inside the list
  const int32_t mode = ReadOr(SlotOf(camera, cslTriggerMode), 0);
  int32_t exposeMode = 0;
  if (const HOBJ em = SlotOf(camera, cslExposeMode); em != ComponentRef::kNoObject) {
    Hide(em, mode != 0);
    exposeMode = ComponentRef(em).readI();
  }
  const bool aec = ReadOr(SlotOf(camera, cslAutoExposeControl), 0) == 1;
  const bool agc = ReadOr(SlotOf(camera, cslAutoGainControl), 0) == 1;
  const HOBJ params = SlotOf(camera, cslAutoControlParameters);
  const HOBJ speed = SlotOf(params, acpControllerSpeed);
  if (speed != ComponentRef::kNoObject && IsValueValid(speed, csUser)) {
    // The camera's own controller has no user-defined speed.
    const int32_t current = ComponentRef(speed).readI();
    ComponentRef s(speed);
    s.removeTranslationTable().addTranslationEntry("Slow", csSlow).addTranslationEntry("Medium", csMedium).addTranslationEntry("Fast", csFast);
    if (IsValueValid(speed, current)) s.writeI(current);
  }
  const bool external = mode == 6 || mode == 7 || (mode == 0 && exposeMode == 2);
  if (hideGain) *hideGain = agc;
  if (hideExposure) *hideExposure = aec || external;
  const CameraFeatureTable& f = cameraFeatures;
  Hide(speed, !f.GainAutoSpeed && !f.ExposureAutoSpeed);
  Hide(SlotOf(params, acpControllerDelay), !f.GainAutoDelayImages && !f.ExposureAutoDelayImages);
  Hide(SlotOf(params, acpControllerParameter), true);
  const bool gainLimits = f.autoLimitsPresent && agc;
  const bool exposeLimits = f.autoLimitsPresent && aec && !external;
  Hide(SlotOf(params, acpGainLowerLimit), !gainLimits);
  Hide(SlotOf(params, acpGainUpperLimit), !gainLimits);
  Hide(SlotOf(params, acpExposeLowerLimit), !exposeLimits);
  Hide(SlotOf(params, acpExposeUpperLimit), !exposeLimits);
  Hide(SlotOf(params, acpAoiMode), true);
  Hide(SlotOf(params, acpAoi), true);
  Hide(params, !agc && !aec);
  if (!f.GainAutoLowerLimit && SlotOf(params, acpGainLowerLimit) != ComponentRef::kNoObject)
    ComponentRef(SlotOf(params, acpGainLowerLimit)).setFlag(false, cfWriteAccess);
}

}  // namespace zo
