// The camera device function object: features, change handling and runs of the software auto gain
// and exposure control, and the registration of the HDR features.
#include "driver_framework/camera_auto_control.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "auto_control_helpers.h"
#include "driver_framework/derive_setting_list.h"
#include "driver_framework/driver.h"
#include "driver_framework/driver_services.h"
#include "driver_framework/hdr_features.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {
namespace {

constexpr int kRW = cfReadAccess | cfWriteAccess;
constexpr int kRWF = cfReadAccess | cfWriteAccess | cfFixedSize;
const std::string kNoFormat;

using autoctl::EntryInList;

// Entry point for the property system: params[0] carries the handle of the HDR list entry or list
// that changed, and defaults carries the object parameter that RegisterHDRFeatures bound to the
// method. An empty call is answered with an error code before params[0] is read.
int64_t HDRPropChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                           unsigned int paramCount) {
  if (params == nullptr || paramCount < 1) return PROPHANDLING_WRONG_PARAM_COUNT;
  return ObjectHandlerCall(&CCameraDeviceFuncObj::HDRPropChanged, params[0].value.intVal, defaults, defaultCount);
}

// Turns a failed lookup into EComponentNotFound at the point of the lookup, so that chains such as
// Ref(Entry(list, index)).readI() need no test of their own.
ComponentRef Ref(HOBJ handle) {
  if (handle == INVALID_ID) throw EComponentNotFound("component not found");
  return ComponentRef(handle);
}

// Tells whether a property has its own value for one of the pl... constants. A failing query is
// raised as an exception, so false means the constant is not defined and never that the question
// failed.
bool ConstantDefined(HOBJ property, int which) {
  UParam in{};
  in.type = ptInt;
  in.value.intVal = which;
  UParam out{};
  const int code = zoCompGetParam(property, cpConstantDefined, &in, 1, &out, 1, 0);
  if (code != 0) ComponentRef(property).raiseException(code);
  return out.value.intVal != 0;
}

// The type is chosen at compile time: double goes through the float accessors, any other T through
// the integer ones. LimitsOf and CopyLimits rely on this to serve gain (double) and exposure
// (int32_t) with the same code.
template <typename T>
T ReadValue(const ComponentRef& p, int i) {
  if constexpr (std::is_same_v<T, double>)
    return p.readF(i);
  else
    return p.readI(i);
}

template <typename T>
void WriteValue(ComponentRef& p, T v, int i) {
  if constexpr (std::is_same_v<T, double>)
    p.writeF(v, i);
  else
    p.writeI(v, i);
}

// The source's limits, or the type's extremes and step 1 where it defines none.
template <typename T>
struct Limits {
  // LimitsOf fills this by position, so the order maximum, minimum, step must stay in line with
  // its initialiser; all three have the same type and the compiler would not notice a swap.
  T maximum, minimum, step;
};

// The fallback minimum is lowest(), not min(): for double, min() is the smallest positive number
// and would shut out 0 dB and negative gains.
template <typename T>
Limits<T> LimitsOf(const ComponentRef& source) {
  const HOBJ h = source.handle();
  return {ConstantDefined(h, plMaxValue) ? ReadValue<T>(source, plMaxValue) : std::numeric_limits<T>::max(),
          ConstantDefined(h, plMinValue) ? ReadValue<T>(source, plMinValue) : std::numeric_limits<T>::lowest(),
          ConstantDefined(h, plStepWidth) ? ReadValue<T>(source, plStepWidth) : T(1)};
}

// Gives the target the source's range first and its value last, so the value is written against
// the new range and not the old one. valueIndex picks which source value becomes the target's:
// plMinValue or plMaxValue for an end of the range, 0 for the current value.
template <typename T>
void CopyLimits(const ComponentRef& source, ComponentRef target, int valueIndex) {
  const Limits<T> l = LimitsOf<T>(source);
  WriteValue<T>(target, l.maximum, plMaxValue);
  WriteValue<T>(target, l.minimum, plMinValue);
  WriteValue<T>(target, l.step, plStepWidth);
  WriteValue<T>(target, ReadValue<T>(source, valueIndex), 0);
}

void SetIntLimits(ComponentRef p, int32_t maximum, int32_t minimum, int32_t step) {
  p.writeI(maximum, plMaxValue).writeI(minimum, plMinValue).writeI(step, plStepWidth);
}

// The range is written before the value, as in CopyLimits. A null doc leaves the property without
// a documentation string.
void RegisterDouble(ComponentRef& list, const char* name, uint16_t index, double value, double maximum,
                    double minimum, double step, const char* doc) {
  ComponentRef p = list.registerProperty(name, vtDouble, kRWF, 1, kNoFormat, index);
  p.writeF(maximum, plMaxValue).writeF(minimum, plMinValue).writeF(step, plStepWidth).writeF(value);
  if (doc) p.setDocString(doc);
}

// The values 0 and 1 are fixed here and compared literally elsewhere: control counts as on only
// when the property reads exactly 1. Both switches start at Off.
ComponentRef RegisterOnOff(ComponentRef& list, const char* name, uint16_t index, const char* doc) {
  ComponentRef p = list.registerProperty(name, vtInt, kRWF, 1, kNoFormat, index);
  p.setRepresentation(crBoolean).addTranslationEntry("Off", 0).addTranslationEntry("On", 1).writeI(0);
  p.setDocString(doc);
  return p;
}

// The step rule of a new exposure: the product truncated, bounded by the limits.
int32_t BoundExposure(double product, int32_t lower, int32_t upper) {
  // The comparison with the upper limit is made in double, before the cast, because a product
  // beyond the int32_t range must not be converted. With limits 100 to 10000, 1234.9 gives 1234,
  // 99.7 gives 100 and 3e10 gives 10000.
  const double m = std::trunc(product);
  if (m > double(upper)) return upper;
  return std::max(int32_t(m), lower);
}

// The second comparison is written so that a NaN, for which both tests are false, ends at the
// lower limit instead of being stored as the gain.
double BoundGain(double t, double lower, double upper) {
  if (t > upper) return upper;
  return t >= lower ? t : lower;
}

// Amplitude ratio to decibels: 2.0 gives about 6.02 dB. Zero and negative ratios have no logarithm
// and are mapped to 0 dB, which keeps infinities and NaN out of m_gain.
double ToDecibel(double x) { return x > 0.0 ? 20.0 * std::log10(x) : 0.0; }

const char* const kModeDoc =
    "An enumerated integer property defining the auto control mode the device is operated in.\n"
    "This property can be used to control the overall behaviour of the algorithms used for performing AEC (A "
    "utomatic E xpose C ontrol) or AGC (A utomatic G ain C ontrol). This could be done by the device itself thus "
    "e.g. even in the analog domain or e.g. by a software process in the driver. Each method will offer certain "
    "advantages and disadvantages and depending on the application the correct method can be selected.\n"
    "Every device or even different models belonging to the same device family may support different auto "
    "control modes, thus it's crucial to query the valid modes for each device by reading the properties "
    "translation dictionary BEFORE trying to assign a certain value to this property.";
const char* const kAgcDoc =
    "An enumerated integer property, which represents the current mode the AGC (A utomatic G ain C ontrol) is "
    "operated in.\nThe values used to capture the image, which are directly influenced by an activated AGC or AEC "
    "(e.g. the gain or the exposure time) will be returned as part of the result of the image request.";
const char* const kAecDoc =
    "An enumerated integer property, which represents the current mode the AEC (A utomatic E xpose C ontrol) is "
    "operated in.\nThe values used to capture the image, which are directly influenced by an activated AGC or AEC "
    "(e.g. the gain or the exposure time) will be returned as part of the result of the image request.";

}  // namespace

LogMsgWriter* ObjectHandlerLogWriter(CCameraDeviceFuncObj& object) {
  return object.GetDriver() ? object.GetDriver()->GetLogWriter() : nullptr;
}

// One calculator serves every setting of this object, so its run count is shared between them, and
// GetAutoControllerValue has to load the parameters of the setting at hand before each
// calculation.
CCameraDeviceFuncObj::CCameraDeviceFuncObj(DriverServices* driver)
    : CDeviceFuncObj(driver), m_pAutoGain(std::make_unique<CAutoGain>()) {}

CCameraDeviceFuncObj::~CCameraDeviceFuncObj() = default;

// Null when the object has no driver, so callers test the result before they write.
LogMsgWriter* CCameraDeviceFuncObj::Log() const { return m_pDriver ? m_pDriver->GetLogWriter() : nullptr; }

HOBJ CCameraDeviceFuncObj::Entry(HOBJ anyList, uint16_t index) { return EntryInList(anyList, index); }

// Finds this device's camera list in another setting: the low 16 bits of the registered list's
// handle serve as its index there, so a handle of 0x00120003 looks up entry 3. A missing list is
// returned as INVALID_ID, whereas ParametersIn throws.
HOBJ CCameraDeviceFuncObj::CameraListIn(HOBJ setting) const {
  const HOBJ camera = EntryInList(setting, uint16_t(uint32_t(m_hCameraList) & 0xFFFF));
  return camera == INVALID_ID ? INVALID_ID : ComponentRef(camera).contentList();
}

HOBJ CCameraDeviceFuncObj::ParametersIn(HOBJ cameraList) const {
  return Ref(Entry(cameraList, m_autoControlParametersIndex)).contentList();
}

// Null when the setting has no data object or one of another type. The readers and RunAutoControl
// then do nothing; GetAutoControllerValue throws.
CCameraDeviceFuncObj::CCameraDeviceData* CCameraDeviceFuncObj::GetCameraDeviceData(int settingIndex) {
  return dynamic_cast<CCameraDeviceData*>(GetData(settingIndex));
}

// Mode 0 is "Standard", in which the software controller in this class does the work. Any other
// mode means the device regulates itself: RunAutoControl then returns at once and property changes
// go to OnDeviceAutoControlChanged.
bool CCameraDeviceFuncObj::IsAutoControlActive(HOBJ cameraList) {
  return Ref(Entry(cameraList, m_autoControlModeIndex)).readI() != 0;
}

// ---------------------------------------------------------------------------------------------
// Features
// ---------------------------------------------------------------------------------------------

void CCameraDeviceFuncObj::RegisterAutoControlFeatures(uint16_t listIndex, uint16_t modeIndex, uint16_t agcIndex,
                                                       uint16_t aecIndex, HOBJ aoiList) {
  ComponentRef camera(m_hCameraList);
  ComponentRef params = camera.createList("AutoControlParameters", 10, kRW | cfInvisible, listIndex);
  params.setDocString("Provides access to the control parameters for AGC and AEC.");
  ComponentRef mode = camera.registerProperty("AutoControlMode", vtInt, kRWF, 1, kNoFormat, modeIndex);
  mode.addTranslationEntry("Standard", 0).writeI(0).setDocString(kModeDoc);
  ComponentRef agc = RegisterOnOff(camera, "AutoGainControl", agcIndex, kAgcDoc);
  ComponentRef aec = RegisterOnOff(camera, "AutoExposeControl", aecIndex, kAecDoc);

  ComponentRef aoiMode = params.registerProperty("AoiMode", vtInt, kRWF, 1, kNoFormat, acpAoiMode);
  aoiMode.addTranslationEntry("Centered", amCentered).addTranslationEntry("Full", amFull).addTranslationEntry("User", amUser);
  aoiMode.writeI(amCentered).setDocString(
      "An enumerated integer property defining the which area of the image is used for the calculation of the "
      "parameters.");
  // The region list is derived from the caller's list, and ReadAutoControlParameters reads its
  // entries 0 to 3 as left, top, width and height; aoiList must keep that order.
  DeriveSettingList(params.handle(), aoiList, "Aoi", acpAoi);
  ComponentRef grey = params.registerProperty("DesiredAverageGreyValue", vtInt, kRWF, 1, kNoFormat,
                                              acpDesiredAverageGreyValue);
  SetIntLimits(grey, 255, 0, 1);
  grey.writeI(128).setDocString("For multi-byte pixel formats, this will refer to the 8 MSBs");
  params.setFlag(true, cfInvisible);
  const HOBJ speed = RegisterControllerFeatures(params);
  RegisterLimitFeatures(params);

  // The indices find the same entries in any setting's list, while the handles below refer to the
  // entries registered here and are used to attach callbacks. All of them are set before the hook
  // at the end, so an override can already use them.
  m_autoControlParametersIndex = listIndex;
  m_autoControlModeIndex = modeIndex;
  m_agcIndex = agcIndex;
  m_aecIndex = aecIndex;
  m_hAutoControlMode = mode.handle();
  m_hAutoGainControl = agc.handle();
  m_hAutoExposeControl = aec.handle();
  m_hAoiMode = aoiMode.handle();
  m_hControllerSpeed = speed;
  OnAutoControlFeaturesCreated(m_hAutoControlMode, m_hAutoGainControl, m_hAutoExposeControl);
}

// Returns the handle of the speed property, because AttachAutoControlCallbacks has to watch it:
// switching to or from "User" shows or hides the controller parameters.
HOBJ CCameraDeviceFuncObj::RegisterControllerFeatures(ComponentRef& params) {
  ComponentRef speed =
      params.registerProperty("ControllerSpeed", vtInt, kRWF | cfAlwaysForceClone, 1, kNoFormat, acpControllerSpeed);
  speed.addTranslationEntry("Slow", csSlow).addTranslationEntry("Medium", csMedium);
  speed.addTranslationEntry("Fast", csFast).addTranslationEntry("User", csUser);
  speed.writeI(csFast).writeI(csFast, plDefaultValue);
  speed.setDocString("An enumerated integer property defining the speed the control circuit will be operated in.");
  ComponentRef delay = params.registerProperty("ControllerDelay_Images", vtInt, kRWF, 1, kNoFormat, acpControllerDelay);
  SetIntLimits(delay, 10000000, 0, 1);
  delay.writeI(1).setDocString(
      "An integer property to influence the speed the AGC and/or AEC control circuit will react and adapt to "
      "changes.");
  // The positions 0, 1 and 2 are a contract with ReadAutoControlParameters, which reads gain,
  // integral time and derivative time by index. The values take effect only at speed "User"; the
  // other speeds use the presets in GetAutoControllerValue.
  ComponentRef controller = params.createList("ControllerParameter", 3, kRW, acpControllerParameter);
  RegisterDouble(controller, "ControllerGain", 0, 0.5, 100.0, 0.0, 0.001, "The P fraction of the controller.");
  RegisterDouble(controller, "IntegralTime_ms", 1, 850.0, 1000000.0, 0.0001, 0.0001, nullptr);
  RegisterDouble(controller, "DerivativeTime_ms", 2, 0.0, 10000.0, 0.0, 0.0001, nullptr);
  return speed.handle();
}

// Only the entries are created here. Their ranges and values depend on the sensor and are filled
// in by UpdateAutoControlFeatures from the gain and exposure properties.
void CCameraDeviceFuncObj::RegisterLimitFeatures(ComponentRef& params) {
  params.registerProperty("GainLowerLimit_dB", vtDouble, kRWF, 1, kNoFormat, acpGainLowerLimit)
      .setDocString("A float property defining the lower limit for the cameras gain(in dB).");
  params.registerProperty("GainUpperLimit_dB", vtDouble, kRWF, 1, kNoFormat, acpGainUpperLimit)
      .setDocString("A float property defining the upper limit for the cameras gain(in dB).");
  params.registerProperty("ExposeLowerLimit_us", vtInt, kRWF, 1, kNoFormat, acpExposeLowerLimit)
      .setDocString("An integer property defining the lower limit for the sensors expose time in us.");
  params.registerProperty("ExposeUpperLimit_us", vtInt, kRWF, 1, kNoFormat, acpExposeUpperLimit)
      .setDocString("An integer property defining the upper limit for the sensors expose time in us.");
}

// Derives the four control limits from the camera's gain and exposure properties. It overwrites
// the values of the limits as well as their ranges, so limits a user has set are lost when it runs
// again.
void CCameraDeviceFuncObj::UpdateAutoControlFeatures(HOBJ cameraList, HOBJ gain, HOBJ exposure) {
  const HOBJ p = ParametersIn(cameraList);
  const ComponentRef gainRef(gain);
  const ComponentRef exposureRef(exposure);
  ComponentRef gainLower = Ref(Entry(p, acpGainLowerLimit));
  CopyLimits<double>(gainRef, gainLower, plMinValue);
  // 0 dB unless the gain cannot go that low or high.
  const Limits<double> g = LimitsOf<double>(gainRef);
  // Replaces the minimum that CopyLimits has just written. A range of -3 to 18 dB gives 0, 2 to 18
  // gives 2 and -10 to -1 gives -1. The inner max is needed because std::clamp is undefined when
  // its upper bound lies below its lower one.
  gainLower.writeF(std::clamp(0.0, g.minimum, std::max(g.minimum, g.maximum)));
  CopyLimits<double>(gainRef, Ref(Entry(p, acpGainUpperLimit)), plMaxValue);

  ComponentRef exposeLower = Ref(Entry(p, acpExposeLowerLimit));
  const Limits<int32_t> e = LimitsOf<int32_t>(exposureRef);
  // The step must be defined by the source: the fallback step of 1 would not count as coarse in
  // any case, and the test states the condition openly.
  const bool coarse = ConstantDefined(exposure, plStepWidth) && e.step >= 25;
  if (coarse) {
    // Sensors with coarse exposure steps misbehave at very short times.
    const int32_t minimum = ConstantDefined(exposure, plMinValue) ? e.minimum : 750;
    // The range of the limit starts at 750 whatever the sensor's own minimum is, while its value
    // follows a higher minimum: a sensor minimum of 100 gives 750, one of 1000 gives 1000.
    exposeLower.writeI(e.maximum, plMaxValue).writeI(750, plMinValue).writeI(e.step, plStepWidth);
    exposeLower.writeI(std::max(750, minimum));
  } else {
    CopyLimits<int32_t>(exposureRef, exposeLower, 0);
    // Replaces the current exposure copied by the line above with the sensor's minimum, but at
    // least 1. A source without a minimum reports the lowest int32_t here and so also ends at 1.
    exposeLower.writeI(e.minimum > 0 ? e.minimum : 1);
  }
  // Index 0 copies the current exposure time, so the upper limit starts at the exposure in use,
  // while its range reaches up to the sensor's maximum. At an exposure of 10000 the controller may
  // go up to 10000 until the limit is raised.
  CopyLimits<int32_t>(exposureRef, Ref(Entry(p, acpExposeUpperLimit)), 0);
}

// Needs the handles stored by RegisterAutoControlFeatures, so it has to be called after that
// method.
void CCameraDeviceFuncObj::AttachAutoControlCallbacks(HOBJ handler) {
  const ComponentRef method(handler);
  for (HOBJ h : {m_hAutoControlMode, m_hAutoGainControl, m_hAutoExposeControl, m_hAoiMode, m_hControllerSpeed})
    ComponentRef(h).registerCallback(method, 0);
}

// ---------------------------------------------------------------------------------------------
// Change handling
// ---------------------------------------------------------------------------------------------

void CCameraDeviceFuncObj::AutoControlPropertyChanged(HOBJ cameraList, HOBJ gain, bool* agcOn, HOBJ exposure,
                                                      bool* aecOn) {
  // With device control the hook takes over completely: the previous modes, m_gain and m_exposure
  // stay as they are, and agcOn and aecOn are set only if the hook does so.
  if (IsAutoControlActive(cameraList)) {
    OnDeviceAutoControlChanged(cameraList, gain, agcOn, exposure, aecOn);
    return;
  }
  const HOBJ p = ParametersIn(cameraList);
  ComponentRef speed = Ref(Entry(p, acpControllerSpeed));
  UValue user{};
  user.intVal = csUser;
  const ValBuffer probe{vtInt, 1, &user};
  // A dictionary without csUser makes the validation fail; the entry is then added. Validating
  // first avoids adding it twice, since this method runs on each change.
  if (zoPropValidateVal(speed.handle(), &probe, 0, 0, 0, 0, 0) != 0) speed.addTranslationEntry("User", csUser);

  const int32_t agc = Ref(Entry(cameraList, m_agcIndex)).readI();
  // Acts only on a change of the switch, so that other property changes during control do not
  // reset the controller's gain. Switching on takes the property's gain as the starting point;
  // switching off writes the controller's last gain back. Starting at 4.0 dB and regulated to 9.2
  // dB, the property reads 9.2 after switching off, and the picture does not jump.
  if (agc != m_previousAgcMode) {
    ComponentRef gainRef(gain);
    if (m_previousAgcMode == 1) {
      if (gainRef.readF() != m_gain) gainRef.writeF(m_gain);
    } else {
      m_gain = gainRef.readF();
    }
    m_previousAgcMode = agc;
  }
  // The same handover for the exposure time, kept separate because either control can be switched
  // without the other.
  const int32_t aec = Ref(Entry(cameraList, m_aecIndex)).readI();
  if (aec != m_previousAecMode) {
    ComponentRef exposureRef(exposure);
    if (m_previousAecMode == 1) {
      if (exposureRef.readI() != m_exposure) exposureRef.writeI(m_exposure);
    } else {
      m_exposure = exposureRef.readI();
    }
    m_previousAecMode = aec;
  }
  if (agcOn) *agcOn = agc == 1;
  if (aecOn) *aecOn = aec == 1;
  UpdateAutoControlVisibility(cameraList, p, agc == 1, aec == 1);
}

// The parameter list as a whole is shown while at least one control is on. Inside it, the
// controller parameters appear only at speed "User" and the region only in AOI mode "User".
void CCameraDeviceFuncObj::UpdateAutoControlVisibility(HOBJ cameraList, HOBJ p, bool agc, bool aec) {
  const auto hide = [](HOBJ h, bool hidden) { Ref(h).setFlag(hidden, cfInvisible); };
  hide(Entry(cameraList, m_autoControlParametersIndex), !agc && !aec);
  const HOBJ speed = Entry(p, acpControllerSpeed);
  hide(speed, false);
  hide(Entry(p, acpControllerDelay), false);
  hide(Entry(p, acpControllerParameter), Ref(speed).readI() != csUser);
  for (uint16_t i : {acpGainLowerLimit, acpGainUpperLimit, acpExposeLowerLimit, acpExposeUpperLimit, acpAoiMode})
    hide(Entry(p, i), false);
  hide(Entry(p, acpAoi), Ref(Entry(p, acpAoiMode)).readI() != amUser);
}

// ---------------------------------------------------------------------------------------------
// Controller runs
// ---------------------------------------------------------------------------------------------

static HOBJ SettingOf(const CProcHead& request) {
  // Prefers the component the request names itself and falls back to the content list of its
  // setting. Both serve as the list in which CameraListIn looks up the camera list.
  const HOBJ first = request.GetSettingFirstComponent();
  return first != INVALID_ID ? first : ComponentRef(request.GetSetting()).contentList();
}

void CCameraDeviceFuncObj::ReadAutoControlParameters(CProcHead* request, int pixelFormat) {
  ReadAutoControlParameters(SettingOf(*request), request->GetSettingIndex(), pixelFormat);
}

// Copies the parameters into the setting's data object for a later controller run. The run takes
// the target grey value, region, delay and user controller values from this copy, but reads the
// mode, the switches, the speed and the limits from the properties again; a change to those acts
// without a new copy.
void CCameraDeviceFuncObj::ReadAutoControlParameters(HOBJ setting, int settingIndex, int pixelFormat) {
  CCameraDeviceData* data = GetCameraDeviceData(settingIndex);
  if (data == nullptr) return;
  const HOBJ l = CameraListIn(setting);
  const HOBJ p = ParametersIn(l);
  data->m_autoControlMode = Ref(Entry(l, m_autoControlModeIndex)).readI();
  data->m_agcMode = Ref(Entry(l, m_agcIndex)).readI();
  data->m_aecMode = Ref(Entry(l, m_aecIndex)).readI();
  // Formats without a bit depth of 8 or more (raw data) are measured as bytes.
  const int shift = std::max(0, CImageLayout2D::GetChannelBitDepth(pixelFormat) - 8);
  const int64_t grey = Ref(Entry(p, acpDesiredAverageGreyValue)).readI();
  // The target is entered on an 8-bit scale and moved up to the depth of the pixel format: 128
  // stays 128 at 8 bits, becomes 512 at 10 bits and 2048 at 12. The shift is kept from going below
  // zero because a negative shift is undefined.
  data->m_desiredValue = double(grey << shift);
  data->m_aoiMode = Ref(Entry(p, acpAoiMode)).readI();
  const HOBJ aoi = Ref(Entry(p, acpAoi)).contentList();
  data->m_aoiLeft = Ref(Entry(aoi, 0)).readI();
  data->m_aoiTop = Ref(Entry(aoi, 1)).readI();
  data->m_aoiWidth = Ref(Entry(aoi, 2)).readI();
  data->m_aoiHeight = Ref(Entry(aoi, 3)).readI();
  const HOBJ controller = Ref(Entry(p, acpControllerParameter)).contentList();
  data->m_controllerGain = Ref(Entry(controller, 0)).readF();
  data->m_integralTime = Ref(Entry(controller, 1)).readF();
  data->m_derivativeTime = Ref(Entry(controller, 2)).readF();
  data->m_controllerDelay = Ref(Entry(p, acpControllerDelay)).readI();
  data->m_controllerSpeed = Ref(Entry(p, acpControllerSpeed)).readI();
}

void CCameraDeviceFuncObj::RunAutoControl(CProcHead* request, unsigned int requestCount) {
  RunAutoControl(SettingOf(*request), request->GetSettingIndex(), request->GetImageLayout(), requestCount);
}

// One controller run for a finished image. The new values end up in m_gain and m_exposure; the
// gain and exposure properties are not written here but when control is switched off.
void CCameraDeviceFuncObj::RunAutoControl(HOBJ setting, int settingIndex, const CImageLayout2D* layout,
                                          unsigned int requestCount) {
  const HOBJ l = CameraListIn(setting);
  if (IsAutoControlActive(l)) return;
  CCameraDeviceData* data = GetCameraDeviceData(settingIndex);
  if (data == nullptr) return;
  // The count is taken before the switches are tested, so images that arrive while both controls
  // are off still move the cycle on.
  const uint32_t run = m_pAutoGain->NextRunCount();
  // With a delay of 1 and 4 requests the period is 5, and only runs whose count is a multiple of 5
  // change anything. The test for zero keeps a delay of 0 with no requests from dividing by zero;
  // each image is then used.
  const uint32_t period = uint32_t(data->m_controllerDelay) + requestCount;
  if (period != 0 && run % period != 0) return;
  const bool agc = Ref(Entry(l, m_agcIndex)).readI() == 1;
  const bool aec = Ref(Entry(l, m_aecIndex)).readI() == 1;
  if (!agc && !aec) return;
  // The factor says by how much the brightness has to be multiplied. A failed calculation yields
  // 0.0, and the negated comparison below rejects NaN along with it.
  const double factor = GetAutoControllerValue(setting, settingIndex, layout);
  // A failed measurement says nothing about the brightness: keep gain and exposure.
  if (!(factor > 0.0) || !std::isfinite(factor)) return;
  ApplyCorrection(ParametersIn(l), agc, aec, factor);
}

// Decides which of the two values takes the correction when both controls are on. To brighten,
// exposure is used up to its limit before gain, and to darken, gain is taken back before exposure,
// which keeps the gain and its noise low. A run makes one step, not both.
void CCameraDeviceFuncObj::ApplyCorrection(HOBJ p, bool agc, bool aec, double factor) {
  m_correctionFactor = factor;
  if (agc && aec) {
    const int32_t upper = Ref(Entry(p, acpExposeUpperLimit)).readI();
    // The limit may have been lowered below the exposure in use, so the comparisons work with the
    // smaller of the two.
    const int32_t e = std::min(m_exposure, upper);
    // When the brightness is within 5 percent of the target, gain is traded for exposure if there
    // is room to about double the time. At an exposure of 5000 and an upper limit of 10000 the
    // test passes, as 5000 * 1.995 is 9975; at 5100 it does not.
    if (factor > 0.95 && factor < 1.05 && m_gain > 3.0 && double(upper) > double(e) * 1.995) {
      ShiftGainToExposure(p);
    } else if (factor > 1.0) {
      if (e < upper) ExposureStep(p);
      else GainStep(p);
    } else if (m_gain > 0.0) {
      GainStep(p);
    } else if (m_gain == 0.0) {
      ExposureStep(p);
    }
  } else if (aec) {
    ExposureStep(p);
  } else if (agc) {
    GainStep(p);
  }
}

// Scales the exposure by the factor and keeps in m_correctionFactor what the limits and the
// truncation left undone.
void CCameraDeviceFuncObj::ExposureStep(HOBJ p) {
  const int32_t lower = Ref(Entry(p, acpExposeLowerLimit)).readI();
  const int32_t upper = Ref(Entry(p, acpExposeUpperLimit)).readI();
  const int32_t old = m_exposure;
  const int32_t next = BoundExposure(m_correctionFactor * double(old), lower, upper);
  // A factor of 2 at an exposure of 6000 with an upper limit of 10000 reaches only 10000, a ratio
  // of 1.667, and leaves 1.2. An old exposure of 0 would divide by zero, so the factor then stays
  // as it is; the exposure itself moves to the lower limit.
  if (old != 0) m_correctionFactor = m_correctionFactor / (double(next) / double(old));
  m_exposure = next;
}

// The gain is stored in decibels but the factor is linear, so the gain is converted, multiplied
// and converted back: 6 dB is a ratio of 1.995, times 1.5 gives 2.993, which is 9.52 dB.
void CCameraDeviceFuncObj::GainStep(HOBJ p) {
  const double lower = Ref(Entry(p, acpGainLowerLimit)).readF();
  const double upper = Ref(Entry(p, acpGainUpperLimit)).readF();
  m_gain = BoundGain(ToDecibel(std::pow(10.0, m_gain / 20.0) * m_correctionFactor), lower, upper);
}

// Trades 6 dB of gain for an exposure 1.995 times as long. Since 6 dB is a ratio of 1.995, the
// brightness stays the same unless a limit cuts one side: 10 dB becomes 4 dB, but 4 dB stops at a
// lower limit of 0. The correction factor is not applied here.
void CCameraDeviceFuncObj::ShiftGainToExposure(HOBJ p) {
  const int32_t lower = Ref(Entry(p, acpExposeLowerLimit)).readI();
  const int32_t upper = Ref(Entry(p, acpExposeUpperLimit)).readI();
  m_exposure = BoundExposure(double(m_exposure) * 1.995, lower, upper);
  const double gainLower = Ref(Entry(p, acpGainLowerLimit)).readF();
  const double gainUpper = Ref(Entry(p, acpGainUpperLimit)).readF();
  m_gain = BoundGain(ToDecibel(std::pow(10.0, (m_gain - 6.0) / 20.0)), gainLower, gainUpper);
}

double CCameraDeviceFuncObj::GetAutoControllerValue(CProcHead* request) {
  return GetAutoControllerValue(SettingOf(*request), request->GetSettingIndex(), request->GetImageLayout());
}

double CCameraDeviceFuncObj::GetAutoControllerValue(HOBJ setting, int settingIndex, const CImageLayout2D* layout) {
  CCameraDeviceData* data = GetCameraDeviceData(settingIndex);
  // Thrown outside the try block below, so it reaches the caller instead of being logged and
  // turned into 0.0.
  if (data == nullptr) throw EInternalError("the setting's data object is no camera data object");
  const HOBJ p = ParametersIn(CameraListIn(setting));
  CAutoGain& calc = *m_pAutoGain;
  // The presets differ in proportional gain and integral time: a larger gain and a shorter
  // integral time make the controller react faster. An unknown speed leaves the calculator with
  // the values of the previous calculation.
  switch (Ref(Entry(p, acpControllerSpeed)).readI()) {
    case csSlow: calc.SetProportionalGain(0.05), calc.SetIntegralTime(6000.0), calc.SetDerivativeTime(0.0); break;
    case csMedium: calc.SetProportionalGain(0.5), calc.SetIntegralTime(3200.0), calc.SetDerivativeTime(0.0); break;
    case csFast: calc.SetProportionalGain(1.0), calc.SetIntegralTime(850.0), calc.SetDerivativeTime(0.0); break;
    case csUser:
      calc.SetProportionalGain(data->m_controllerGain);
      calc.SetIntegralTime(data->m_integralTime);
      calc.SetDerivativeTime(data->m_derivativeTime);
      break;
    default: break;
  }
  calc.SetDesiredValue(data->m_desiredValue);
  // An Ezo raised while the region is set or the image is measured is logged and becomes 0.0,
  // which RunAutoControl takes as no measurement. Other exceptions pass through.
  try {
    if (layout == nullptr) throw EImageProcessing("the request has no image layout");
    // Negative sizes are raised to 0 before the cast, since they would turn into huge unsigned
    // values.
    const uint32_t w = uint32_t(std::max(0, layout->GetWidth()));
    const uint32_t h = uint32_t(std::max(0, layout->GetHeight()));
    switch (data->m_aoiMode) {
      // A region of a quarter of the width and height around the centre, in integer division: an
      // image of 1920 x 1080 gives left 720, top 405, width 480 and height 270.
      case amCentered: calc.SetAOI(int32_t(w / 2 - (w / 4) / 2), int32_t(h / 2 - (h / 4) / 2), int32_t(w / 4), int32_t(h / 4)); break;
      case amFull: calc.SetAOI(0, 0, int32_t(w), int32_t(h)); break;
      case amUser: calc.SetAOI(data->m_aoiLeft, data->m_aoiTop, data->m_aoiWidth, data->m_aoiHeight); break;
      default: break;
    }
    return calc.Calculate(*layout);
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = Log())
      log->writeError("%s: Failed to calculate AGC/AEC parameters: %s(%d)\n",
                      "zo::CCameraDeviceFuncObj::GetAutoControllerValue", e.message().c_str(), e.code());
    return 0.0;
  }
}

// ---------------------------------------------------------------------------------------------
// HDR
// ---------------------------------------------------------------------------------------------

HOBJ CCameraDeviceFuncObj::CallbacksList() {
  // The list is looked up on first use and the handle kept. A driver that is no CDriver leaves it
  // invalid, which ends in the exception below.
  if (m_hCallbacks == INVALID_ID)
    if (auto* driver = dynamic_cast<CDriver*>(m_pDriver)) m_hCallbacks = driver->GetCallbacksList();
  if (m_hCallbacks == INVALID_ID) throw EInternalError("the driver has no \"Callbacks\" list");
  return m_hCallbacks;
}

// A camera can work without HDR features, so a failure here is logged and not passed on, and the
// list built so far is removed again.
void CCameraDeviceFuncObj::RegisterHDRFeatures(uint16_t listIndex, int kneePoints, int fixedModes, int options) {
  // Set to 0 before the try block so that the cleanup in the handler can tell whether
  // CreateHDRFeatures got as far as handing out a list.
  HOBJ hdr = 0;
  try {
    CreateHDRFeatures(m_hCameraList, listIndex, kneePoints, fixedModes, (options & kHDROptionUserMode) != 0, hdr);
    if (autoctl::IsLive(hdr)) SetVisibilityRecursive(hdr, cvGuru);
    OnHDRFeaturesCreated(hdr);
    // Bound to the method as its default parameter; this is how HDRPropChangedStub, a plain
    // function, finds its way back to this object.
    const UParam self = ObjectHandlerParam(this);
    const ComponentRef method = ComponentRef(CallbacksList())
                                    .registerMethod("CameraDeviceHDRPropChangedStub", "ii", HDRPropChangedStub, &self,
                                                    1, cfReadAccess, ComponentRef::kAppend);
    const HOBJ content = ComponentRef(hdr).contentList();
    for (uint16_t i : {hdrEnable, hdrMode, hdrKneePointCount}) Ref(Entry(content, i)).registerCallback(method, 0);
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = Log())
      log->writeError("%s: Failed to setup HDR related features. Exception handled: %s(%d)\n",
                      "zo::CCameraDeviceFuncObj::RegisterHDRFeatures", e.message().c_str(), e.code());
    try {
      // The removal can fail as well. Its exception is swallowed, as the cause has been logged
      // already and must not be replaced by a follow-up error.
      ComponentRef(hdr).deleteListIfNonNull();
    } catch (const Ezo&) {
    }
  }
}

// Reached through HDRPropChangedStub when the enable switch, the mode or the knee point count
// changes, the three entries on which the visibility of the others can depend.
int CCameraDeviceFuncObj::HDRPropChanged(int h) {
  UpdateHDRVisibility(h);
  return 0;
}

}  // namespace zo
