// Settings classes used by vpbridge alone: the automatic gain and exposure controller, the camera
// settings of the maker's camera families in the device-specific layout, and the GenICam
// acquisition-control features.
#pragma once

#include <string>

#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace zoORVANT::duzudav {

// Values of the cameras' enumerated settings; each device's dictionary names the ones it offers.
enum TAutoControlMode : int { acmStandard = 0, acmDeviceSpecific = 256 };
enum TAutoControlSpeed : int { acsSlow = 0, acsMedium = 1, acsFast = 2 };
// The values combine as bits: cbmBinningH (1) together with cbmBinningV (2) gives cbmBinningHV
// (3).
enum TCameraBinningMode : int { cbmOff = 0, cbmBinningH = 1, cbmBinningV = 2, cbmBinningHV = 3 };
enum TCameraExposeMode : int { cemStandard = 0, cemOverlapped = 1 };
// Each value is the clock itself in kHz, so a number read from pixelClock_KHz can be used
// directly: 24000 is 24 MHz.
enum TCameraPixelClock : int { cpc6000KHz = 6000, cpc12000KHz = 12000, cpc24000KHz = 24000, cpc40000KHz = 40000 };
enum TCameraTestMode : int { ctmOff = 0 };
// One value carries both whether the camera waits for a trigger and which signal state releases
// it. The GenICam layout splits the same choice over triggerMode, triggerSource and
// triggerActivation, so code that sets triggers needs a separate path for each layout.
enum TCameraTriggerMode : int {
  ctmContinuous = 0,
  ctmOnDemand = 1,
  ctmOnLowLevel = 2,
  ctmOnHighLevel = 3,
  ctmOnFallingEdge = 4,
  ctmOnRisingEdge = 5
};

namespace detail {
// The specialisations in this block pair each enumeration declared above with its fully qualified
// name as text. The compiler doesn't check that text against the enumeration, so renaming or
// moving one means editing its string too. They have to stand before the settings classes, because
// a specialisation must be declared before the first use that would instantiate the general
// template.
template <>
struct TypeName<TAutoControlMode> {
  // A static constexpr member is implicitly inline since C++17, so several source files can
  // include this header without a duplicate definition.
  static constexpr const char* value = "enum zoORVANT::duzudav::TAutoControlMode";
};
template <>
struct TypeName<TAutoControlSpeed> {
  static constexpr const char* value = "enum zoORVANT::duzudav::TAutoControlSpeed";
};
template <>
struct TypeName<TCameraBinningMode> {
  static constexpr const char* value = "enum zoORVANT::duzudav::TCameraBinningMode";
};
template <>
struct TypeName<TCameraExposeMode> {
  static constexpr const char* value = "enum zoORVANT::duzudav::TCameraExposeMode";
};
template <>
struct TypeName<TCameraPixelClock> {
  static constexpr const char* value = "enum zoORVANT::duzudav::TCameraPixelClock";
};
template <>
struct TypeName<TCameraTestMode> {
  static constexpr const char* value = "enum zoORVANT::duzudav::TCameraTestMode";
};
template <>
struct TypeName<TCameraTriggerMode> {
  static constexpr const char* value = "enum zoORVANT::duzudav::TCameraTriggerMode";
};
}  // namespace detail

// The "AutoControlParameters" list below a parent list; available tells whether it exists.
class AutoControlParameters : public ComponentCollection {
 public:
  static constexpr int kInvalidInputParameter = -2029;  // PROPHANDLING_INVALID_INPUT_PARAMETER

  // There are three outcomes. A bad parent handle raises an exception, a parent without the list
  // gives an object with available false, and otherwise the properties are bound to the list's
  // entries. The missing list is a normal result because not every camera has to offer the
  // controller.
  explicit AutoControlParameters(HOBJ parentList) {
    // INVALID_ID is tested first, so that value never reaches OBJ_CheckHandle, where any result
    // other than 0 counts as a bad handle.
    if (parentList == INVALID_ID || OBJ_CheckHandle(parentList, 1) != 0)
      ExceptionFactory::raiseException("zoORVANT::duzudav::AutoControlParameters::AutoControlParameters", __LINE__,
                                       kInvalidInputParameter, parentList);
    ComponentLocator locator(parentList);
    // The list is looked up before anything is bound, which lets its absence end the constructor
    // quietly instead of turning up in the middle of the bindings.
    const HOBJ list = locator.findComponent("AutoControlParameters");
    if (list == INVALID_ID) return;
    m_hRoot = list;
    // From here names are resolved inside the list and no longer beside it: "AoiMode" now means
    // AutoControlParameters/AoiMode below the parent.
    locator.bindSearchBase(parentList, "AutoControlParameters");
    locator.bindComponent(aoiMode, "AoiMode");
    locator.bindComponent(desiredAverageGreyValue, "DesiredAverageGreyValue");
    locator.bindComponent(controllerSpeed, "ControllerSpeed");
    locator.bindComponent(controllerDelay_Images, "ControllerDelay_Images");
    locator.bindComponent(gainLowerLimit_dB, "GainLowerLimit_dB");
    locator.bindComponent(gainUpperLimit_dB, "GainUpperLimit_dB");
    locator.bindComponent(exposeLowerLimit_us, "ExposeLowerLimit_us");
    locator.bindComponent(exposeUpperLimit_us, "ExposeUpperLimit_us");
    // The sub-list is optional even when the controller list exists. Without it the three
    // properties bound in this branch stay unbound although available becomes true.
    if (locator.findComponent("ControllerParameter") != INVALID_ID) {
      locator.bindSearchBase(list, "ControllerParameter");
      locator.bindComponent(controllerGain, "ControllerGain");
      locator.bindComponent(integralTime_ms, "IntegralTime_ms");
      locator.bindComponent(derivativeTime_ms, "DerivativeTime_ms");
    }
    // The branch above may have left the search base on "ControllerParameter". Going back to the
    // list is what makes the next lookup find "Aoi" as its direct child; without this step the
    // result would depend on whether the other sub-list exists.
    locator.bindSearchBase(list);
    if (locator.findComponent("Aoi") != INVALID_ID) {
      locator.bindSearchBase(list, "Aoi");
      // The entries of this sub-list have one-letter names, which are unambiguous only because the
      // search base was moved into "Aoi" first.
      locator.bindComponent(aoiHeight, "H");
      locator.bindComponent(aoiStartX, "X");
      locator.bindComponent(aoiStartY, "Y");
      locator.bindComponent(aoiWidth, "W");
    }
    // This speaks for the list alone. The optional sub-lists "ControllerParameter" and "Aoi" may
    // still be missing, so their properties need a check of their own.
    available = true;
  }

  // Test this before touching the properties: while it is false, none of them has been bound.
  bool available = false;
  // The four aoi properties are bound only when the list has an "Aoi" sub-list.
  PropertyI aoiHeight;
  PropertyI aoiStartX;
  PropertyI aoiStartY;
  PropertyI aoiWidth;
  EnumPropertyI<TAoiMode> aoiMode;
  PropertyI desiredAverageGreyValue;
  EnumPropertyI<TAutoControlSpeed> controllerSpeed;
  // Gain, integral time and derivative time come from "ControllerParameter" and are bound only
  // when that sub-list exists. The controller's delay and its limits sit directly in the main
  // list.
  PropertyF controllerGain;
  PropertyF integralTime_ms;
  PropertyF derivativeTime_ms;
  PropertyI controllerDelay_Images;
  PropertyF gainLowerLimit_dB;
  PropertyF gainUpperLimit_dB;
  // The exposure limits are whole microseconds, whereas the gain limits above are floating-point
  // decibels.
  PropertyI exposeLowerLimit_us;
  PropertyI exposeUpperLimit_us;
};

// The camera settings of the maker's camera families in the device-specific layout.
class CameraSettingsLumoDevice : public CameraSettingsBase {
 public:
  // The base class is constructed first and provides m_hRoot, which the member
  // autoControlParameters then takes as its parent list. If that handle is not valid, the member's
  // constructor raises and no settings object comes into being; if only the controller list is
  // missing, construction goes on.
  CameraSettingsLumoDevice(Device* pDev, const std::string& settingName = "Base")
      : CameraSettingsBase(pDev, settingName), autoControlParameters(m_hRoot) {
    // The search base stays at the settings root for all the bindings below, so each name is
    // looked up from there and their order doesn't matter.
    const ComponentLocator locator(m_hRoot);
    locator.bindComponent(autoControlMode, "AutoControlMode");
    locator.bindComponent(autoGainControl, "AutoGainControl");
    locator.bindComponent(autoExposeControl, "AutoExposeControl");
    locator.bindComponent(gain_dB, "Gain_dB");
    locator.bindComponent(offset_pc, "Offset_pc");
    locator.bindComponent(pixelClock_KHz, "PixelClock_KHz");
    locator.bindComponent(exposeMode, "ExposeMode");
    locator.bindComponent(expose_us, "Expose_us");
    locator.bindComponent(binningMode, "BinningMode");
    locator.bindComponent(testMode, "TestMode");
    locator.bindComponent(triggerMode, "TriggerMode");
    locator.bindComponent(frameDelay_us, "FrameDelay_us");
  }

  EnumPropertyI<TAutoControlMode> autoControlMode;
  EnumPropertyI<TAutoGainControl> autoGainControl;
  EnumPropertyI<TAutoExposureControl> autoExposeControl;
  PropertyF gain_dB;
  PropertyF offset_pc;
  EnumPropertyI<TCameraPixelClock> pixelClock_KHz;
  EnumPropertyI<TCameraExposeMode> exposeMode;
  // Whole microseconds, while the host's common parameters carry the exposure in seconds as a
  // double: 0.02 s corresponds to 20000 here.
  PropertyI expose_us;
  EnumPropertyI<TCameraBinningMode> binningMode;
  EnumPropertyI<TCameraTestMode> testMode;
  // Holds one of the TCameraTriggerMode values, level and edge included. Which of them can be set
  // depends on the device's dictionary.
  EnumPropertyI<TCameraTriggerMode> triggerMode;
  PropertyI frameDelay_us;
  // Check its available flag before use. It is built from m_hRoot, so it relies on the base class
  // being constructed before the members.
  AutoControlParameters autoControlParameters;
};

namespace GenICam {

// The acquisition-control features below "Camera/GenICam" of a setting; GenICam layout only.
class AcquisitionControl {
 public:
  // Checks the device and its layout, moves the search base to the GenICam list of the named
  // setting and then binds each member by its feature name. Since all bindings use that same base,
  // their order is free, but a new member needs both a declaration below and a binding here.
  AcquisitionControl(Device* pDev, const std::string& settingName = "Base") {
    // This has to come before the locator: the "Camera/GenICam" path used below belongs to the
    // GenICam layout, so a device in another layout is turned away here and not at some later
    // lookup.
    detail::requireDevice(pDev, "zoORVANT::duzudav::GenICam::AcquisitionControl::AcquisitionControl", __LINE__)
        .validateInterfaceLayout(dilGenICam);
    DeviceComponentLocator locator(pDev, dmltSetting, settingName);
    // The base moves from the setting itself to its GenICam list, so the names below need no path
    // of their own.
    locator.bindSearchBase(locator.searchbase(), "Camera/GenICam");
    locator.bindComponent(acquisitionMode, "AcquisitionMode");
    // Names bound to a Method member carry the suffix "@i", while property names have none. Keep
    // it when adding a method, since the name is matched as written.
    locator.bindComponent(acquisitionStart, "AcquisitionStart@i");
    locator.bindComponent(acquisitionStop, "AcquisitionStop@i");
    locator.bindComponent(acquisitionStopMode, "AcquisitionStopMode");
    locator.bindComponent(acquisitionAbort, "AcquisitionAbort@i");
    locator.bindComponent(acquisitionArm, "AcquisitionArm@i");
    locator.bindComponent(acquisitionFrameCount, "AcquisitionFrameCount");
    locator.bindComponent(acquisitionBurstFrameCount, "AcquisitionBurstFrameCount");
    locator.bindComponent(zoSensorRegister, "zoSensorRegister");
    locator.bindComponent(zoSensorRegisterValue, "zoSensorRegisterValue");
    // Some cameras publish this feature under the name ending in "Abs". Both names lead to the
    // same member, so callers don't have to know which one the camera uses. Line rate, trigger
    // delay and exposure time are treated the same way.
    bindComponentWithAlternative(locator, acquisitionFrameRate, "AcquisitionFrameRate", "AcquisitionFrameRateAbs");
    locator.bindComponent(acquisitionFrameRateEnable, "AcquisitionFrameRateEnable");
    bindComponentWithAlternative(locator, acquisitionLineRate, "AcquisitionLineRate", "AcquisitionLineRateAbs");
    locator.bindComponent(acquisitionLineRateEnable, "AcquisitionLineRateEnable");
    locator.bindComponent(acquisitionStatusSelector, "AcquisitionStatusSelector");
    locator.bindComponent(acquisitionStatus, "AcquisitionStatus");
    locator.bindComponent(triggerSelector, "TriggerSelector");
    locator.bindComponent(triggerMode, "TriggerMode");
    locator.bindComponent(triggerSoftware, "TriggerSoftware@i");
    locator.bindComponent(triggerSource, "TriggerSource");
    locator.bindComponent(triggerActivation, "TriggerActivation");
    locator.bindComponent(triggerOverlap, "TriggerOverlap");
    bindComponentWithAlternative(locator, triggerDelay, "TriggerDelay", "TriggerDelayAbs");
    locator.bindComponent(triggerDivider, "TriggerDivider");
    locator.bindComponent(triggerMultiplier, "TriggerMultiplier");
    locator.bindComponent(exposureMode, "ExposureMode");
    locator.bindComponent(exposureTimeMode, "ExposureTimeMode");
    locator.bindComponent(exposureTimeSelector, "ExposureTimeSelector");
    bindComponentWithAlternative(locator, exposureTime, "ExposureTime", "ExposureTimeAbs");
    locator.bindComponent(zoExposureHorizontalZoneDivider, "zoExposureHorizontalZoneDivider");
    locator.bindComponent(exposureAuto, "ExposureAuto");
    locator.bindComponent(zoMultiExposureCount, "zoMultiExposureCount");
    locator.bindComponent(multiSlopeMode, "MultiSlopeMode");
    locator.bindComponent(multiSlopeKneePointCount, "MultiSlopeKneePointCount");
    locator.bindComponent(multiSlopeKneePointSelector, "MultiSlopeKneePointSelector");
    locator.bindComponent(multiSlopeExposureLimit, "MultiSlopeExposureLimit");
    locator.bindComponent(multiSlopeSaturationThreshold, "MultiSlopeSaturationThreshold");
    locator.bindComponent(multiSlopeIntensityLimit, "MultiSlopeIntensityLimit");
    locator.bindComponent(multiSlopeExposureGradient, "MultiSlopeExposureGradient");
    locator.bindComponent(exposureTimeAutoMax, "ExposureTimeAutoMax");
    locator.bindComponent(exposureRegionOffsetX, "ExposureRegionOffsetX");
    locator.bindComponent(exposureRegionOffsetY, "ExposureRegionOffsetY");
    locator.bindComponent(exposureRegionWidth, "ExposureRegionWidth");
    locator.bindComponent(exposureRegionHeight, "ExposureRegionHeight");
    locator.bindComponent(acquisitionAlternateFilter, "AcquisitionAlternateFilter");
    locator.bindComponent(acquisitionMultiPartMode, "AcquisitionMultiPartMode");
    locator.bindComponent(rcExposureAutoAverageMax, "RcExposureAutoAverageMax");
    locator.bindComponent(rcExposureAutoAverageMin, "RcExposureAutoAverageMin");
    locator.bindComponent(zoAcquisitionFrameRateLimitMode, "zoAcquisitionFrameRateLimitMode");
    locator.bindComponent(zoAcquisitionFrameRateEnable, "zoAcquisitionFrameRateEnable");
    locator.bindComponent(zoResultingFrameRate, "zoResultingFrameRate");
    locator.bindComponent(zoShutterMode, "zoShutterMode");
    locator.bindComponent(zoCompressionKneepoint, "zoCompressionKneepoint");
    locator.bindComponent(zoExposureAutoLowerLimit, "zoExposureAutoLowerLimit");
    locator.bindComponent(zoExposureAutoUpperLimit, "zoExposureAutoUpperLimit");
    locator.bindComponent(zoExposureAutoSpeed, "zoExposureAutoSpeed");
    locator.bindComponent(zoExposureAutoDelayImages, "zoExposureAutoDelayImages");
    locator.bindComponent(zoExposureAutoAverageGrey, "zoExposureAutoAverageGrey");
    locator.bindComponent(zoExposureAutoHighlightAOI, "zoExposureAutoHighlightAOI");
    locator.bindComponent(zoExposureAutoAOIMode, "zoExposureAutoAOIMode");
    locator.bindComponent(zoExposureAutoOffsetX, "zoExposureAutoOffsetX");
    locator.bindComponent(zoExposureAutoOffsetY, "zoExposureAutoOffsetY");
    locator.bindComponent(zoExposureAutoWidth, "zoExposureAutoWidth");
    locator.bindComponent(zoExposureAutoHeight, "zoExposureAutoHeight");
    locator.bindComponent(zoExposureAutoMode, "zoExposureAutoMode");
    locator.bindComponent(zoSmearReduction, "zoSmearReduction");
    locator.bindComponent(zoExposureActiveShiftEnable, "zoExposureActiveShiftEnable");
    locator.bindComponent(zoExposureActiveShift, "zoExposureActiveShift");
    locator.bindComponent(zoAcquisitionMemoryMode, "zoAcquisitionMemoryMode");
    locator.bindComponent(zoPretriggerFrameCount, "zoPretriggerFrameCount");
    locator.bindComponent(zoAcquisitionMemoryMaxFrameCount, "zoAcquisitionMemoryMaxFrameCount");
    locator.bindComponent(zoAcquisitionMemoryFrameCount, "zoAcquisitionMemoryFrameCount");
    locator.bindComponent(zoAcquisitionMemoryAOIParameterChanged, "zoAcquisitionMemoryAOIParameterChanged");
    locator.bindComponent(zoFeatureMode, "zoFeatureMode");
    locator.bindComponent(zoSmartFrameRecallEnable, "zoSmartFrameRecallEnable");
    locator.bindComponent(zoSmartFrameRecallTimestampLookupAccuracy, "zoSmartFrameRecallTimestampLookupAccuracy");
    locator.bindComponent(zoSmartFrameRecallFrameSkipRatio, "zoSmartFrameRecallFrameSkipRatio");
    locator.bindComponent(zoLensCalibrationEnable, "zoLensCalibrationEnable");
  }

  // GenICam enumerations such as this one are held as plain 64-bit integers, not as a C++
  // enumeration. Their numbers belong to the camera's own feature description, so look an entry up
  // by its text in the dictionary and don't write a fixed number.
  PropertyI64 acquisitionMode;
  Method acquisitionStart;
  Method acquisitionStop;
  PropertyI64 acquisitionStopMode;
  Method acquisitionAbort;
  Method acquisitionArm;
  PropertyI64 acquisitionFrameCount;
  PropertyI64 acquisitionBurstFrameCount;
  PropertyI64 zoSensorRegister;
  PropertyI64 zoSensorRegisterValue;
  PropertyF acquisitionFrameRate;
  // Cameras with this switch use acquisitionFrameRate only while it is on, so turn it on before
  // relying on a rate.
  EnumPropertyI<TBoolean> acquisitionFrameRateEnable;
  PropertyF acquisitionLineRate;
  EnumPropertyI<TBoolean> acquisitionLineRateEnable;
  // Chooses which signal acquisitionStatus reports, so write the selector before reading the
  // status.
  PropertyI64 acquisitionStatusSelector;
  EnumPropertyI<TBoolean> acquisitionStatus;
  // The trigger features below apply to the trigger chosen here. Write the selector first;
  // otherwise mode, source and activation land on whichever trigger was selected last.
  PropertyI64 triggerSelector;
  // Only switches the selected trigger on or off. The edge or level is set in triggerActivation,
  // unlike CameraSettingsLumoDevice::triggerMode, where one value holds both.
  PropertyI64 triggerMode;
  Method triggerSoftware;
  PropertyI64 triggerSource;
  PropertyI64 triggerActivation;
  PropertyI64 triggerOverlap;
  PropertyF triggerDelay;
  PropertyI64 triggerDivider;
  PropertyI64 triggerMultiplier;
  PropertyI64 exposureMode;
  PropertyI64 exposureTimeMode;
  PropertyI64 exposureTimeSelector;
  // Microseconds as a floating-point number, where the device-specific layout keeps expose_us as
  // an integer.
  PropertyF exposureTime;
  PropertyF zoExposureHorizontalZoneDivider;
  PropertyI64 exposureAuto;
  PropertyI64 zoMultiExposureCount;
  PropertyI64 multiSlopeMode;
  PropertyI64 multiSlopeKneePointCount;
  // Selects the knee point that the multi-slope limit and threshold features refer to, so write it
  // before them.
  PropertyI64 multiSlopeKneePointSelector;
  PropertyF multiSlopeExposureLimit;
  PropertyF multiSlopeSaturationThreshold;
  PropertyF multiSlopeIntensityLimit;
  PropertyF multiSlopeExposureGradient;
  PropertyF exposureTimeAutoMax;
  PropertyI64 exposureRegionOffsetX;
  PropertyI64 exposureRegionOffsetY;
  PropertyI64 exposureRegionWidth;
  PropertyI64 exposureRegionHeight;
  PropertyI64 acquisitionAlternateFilter;
  PropertyI64 acquisitionMultiPartMode;
  PropertyF rcExposureAutoAverageMax;
  PropertyF rcExposureAutoAverageMin;
  PropertyI64 zoAcquisitionFrameRateLimitMode;
  // An integer property, unlike acquisitionFrameRateEnable, which is typed as TBoolean; the two
  // are separate features with separate names.
  PropertyI64 zoAcquisitionFrameRateEnable;
  PropertyF zoResultingFrameRate;
  PropertyI64 zoShutterMode;
  PropertyI64 zoCompressionKneepoint;
  PropertyF zoExposureAutoLowerLimit;
  PropertyF zoExposureAutoUpperLimit;
  PropertyI64 zoExposureAutoSpeed;
  PropertyI64 zoExposureAutoDelayImages;
  PropertyI64 zoExposureAutoAverageGrey;
  PropertyI64 zoExposureAutoHighlightAOI;
  PropertyI64 zoExposureAutoAOIMode;
  PropertyI64 zoExposureAutoOffsetX;
  PropertyI64 zoExposureAutoOffsetY;
  PropertyI64 zoExposureAutoWidth;
  PropertyI64 zoExposureAutoHeight;
  PropertyI64 zoExposureAutoMode;
  PropertyI64 zoSmearReduction;
  EnumPropertyI<TBoolean> zoExposureActiveShiftEnable;
  PropertyI64 zoExposureActiveShift;
  PropertyI64 zoAcquisitionMemoryMode;
  PropertyI64 zoPretriggerFrameCount;
  PropertyI64 zoAcquisitionMemoryMaxFrameCount;
  PropertyI64 zoAcquisitionMemoryFrameCount;
  PropertyI64 zoAcquisitionMemoryAOIParameterChanged;
  PropertyI64 zoFeatureMode;
  EnumPropertyI<TBoolean> zoSmartFrameRecallEnable;
  PropertyI64 zoSmartFrameRecallTimestampLookupAccuracy;
  PropertyI64 zoSmartFrameRecallFrameSkipRatio;
  EnumPropertyI<TBoolean> zoLensCalibrationEnable;
};

}  // namespace GenICam
}  // namespace zoORVANT::duzudav
