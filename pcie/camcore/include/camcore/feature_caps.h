// Implemented bits (group, bit) of the acquisition-control, analog, colour transformation, event and
// custom command features, as the managers set them and the description file reads them. An
// enumeration's entry group holds bit v for its entry of value v.
#pragma once

#include <cstdint>

namespace featurecaps {

struct Bit {
  uint32_t group, bit;
};

// AC_RW words from zoMultiExposureCount on, one bit each in register order (group 0).
inline constexpr uint32_t kAcquisition = 0;
inline constexpr Bit kShutterMode = {kAcquisition, 1};
inline constexpr Bit kExposureAuto = {kAcquisition, 5};
inline constexpr Bit kExposureAutoLowerLimit = {kAcquisition, 6};
inline constexpr Bit kExposureAutoUpperLimit = {kAcquisition, 7};
inline constexpr Bit kExposureAutoAverageGrey = {kAcquisition, 10};
inline constexpr Bit kExposureAutoHighlightAOI = {kAcquisition, 11};
inline constexpr Bit kExposureAutoAOIMode = {kAcquisition, 12};
inline constexpr Bit kExposureAutoPrioritization = {kAcquisition, 13};
inline constexpr Bit kExposureAutoSensitivity = {kAcquisition, 14};
inline constexpr Bit kExposureAutoOffsetX = {kAcquisition, 15};
inline constexpr Bit kExposureAutoOffsetY = {kAcquisition, 16};
inline constexpr Bit kExposureAutoWidth = {kAcquisition, 17};
inline constexpr Bit kExposureAutoHeight = {kAcquisition, 18};
inline constexpr Bit kExposureActiveShiftEnable = {kAcquisition, 21};
inline constexpr Bit kExposureActiveShift = {kAcquisition, 22};

// The gain-auto words from GainAuto on, one bit each in register order (group 8).
inline constexpr uint32_t kGainAutoFeatures = 8;
inline constexpr Bit kGainAuto = {kGainAutoFeatures, 0};
inline constexpr Bit kGainAutoUpperLimit = {kGainAutoFeatures, 2};
inline constexpr Bit kGainAutoLowerLimit = {kGainAutoFeatures, 3};
inline constexpr Bit kGainAutoAverageGrey = {kGainAutoFeatures, 5};
inline constexpr Bit kGainAutoHighlightAOI = {kGainAutoFeatures, 6};
inline constexpr Bit kGainAutoAOIMode = {kGainAutoFeatures, 7};
inline constexpr Bit kGainAutoSensitivity = {kGainAutoFeatures, 8};
inline constexpr Bit kGainAutoOffsetX = {kGainAutoFeatures, 9};
inline constexpr Bit kGainAutoOffsetY = {kGainAutoFeatures, 10};
inline constexpr Bit kGainAutoWidth = {kGainAutoFeatures, 11};
inline constexpr Bit kGainAutoHeight = {kGainAutoFeatures, 12};

// The image-format features the sensor drivers declare (group 220).
inline constexpr Bit kReverseX = {220, 24};
inline constexpr Bit kReverseY = {220, 25};
inline constexpr Bit kDualAdcMode = {220, 27};

// Entry groups of the acquisition-control enumerations.
inline constexpr uint32_t kExposureAutoEntries = 416;          // Off, Continuous
inline constexpr uint32_t kExposureAutoAOIModeEntries = 420;   // zoFull, zoCenter, zoUser
inline constexpr uint32_t kPrioritizationEntries = 424;        // zoLowGain, zoShortExposure
inline constexpr uint32_t kExposureHighlightEntries = 428;     // Off, On
inline constexpr uint32_t kGainAutoEntries = 432;              // Off, Continuous
inline constexpr uint32_t kGainAutoAOIModeEntries = 436;       // zoFull, zoCenter, zoUser
inline constexpr uint32_t kGainHighlightEntries = 440;         // Off, On
inline constexpr uint32_t kAcquisitionMemoryModeEntries = 444;  // zoRecord, zoPretrigger, zoPlayback

// The auto features' common settings (IAC_RW) and the brightness calculation's entries.
inline constexpr Bit kBrightnessCalculation = {408, 0};
inline constexpr Bit kBrightnessTolerance = {408, 1};
inline constexpr uint32_t kBrightnessCalculationEntries = 412;  // zoPeak, zoAverage

// White balance and gamma (analog control manager).
inline constexpr uint32_t kAnalog = 448;
inline constexpr Bit kBalanceRatioSelector = {kAnalog, 0};
inline constexpr Bit kBalanceRatio = {kAnalog, 1};
inline constexpr Bit kBalanceWhiteAuto = {kAnalog, 2};
inline constexpr Bit kBalanceWhiteAutoAOIMode = {kAnalog, 3};
inline constexpr Bit kBalanceWhiteAutoOffsetX = {kAnalog, 4};
inline constexpr Bit kBalanceWhiteAutoOffsetY = {kAnalog, 5};
inline constexpr Bit kBalanceWhiteAutoWidth = {kAnalog, 6};
inline constexpr Bit kBalanceWhiteAutoHeight = {kAnalog, 7};
inline constexpr Bit kGammaEnable = {kAnalog, 8};
inline constexpr Bit kGammaSelector = {kAnalog, 9};
inline constexpr Bit kGamma = {kAnalog, 10};
inline constexpr uint32_t kBalanceRatioSelectorEntries = 452;  // Red, Blue, Green
inline constexpr Bit kBalanceRatioGreen = {kBalanceRatioSelectorEntries, 2};
inline constexpr uint32_t kBalanceWhiteAutoEntries = 456;      // Off, Once, Continuous, zoOnceAndSave
inline constexpr uint32_t kBalanceAOIModeEntries = 460;        // zoFull, zoCenter, zoUser
inline constexpr uint32_t kGammaSelectorEntries = 464;         // zoSRGB, zoUser
inline constexpr uint32_t kBlackLevelSelectorEntries = 36;     // All, DigitalAll

// Colour transformation.
inline constexpr uint32_t kColorTransformation = 468;
inline constexpr Bit kColorTransformationSelector = {kColorTransformation, 0};
inline constexpr Bit kColorTransformationEnable = {kColorTransformation, 1};
inline constexpr Bit kColorTransformationValueSelector = {kColorTransformation, 2};
inline constexpr Bit kColorTransformationValue = {kColorTransformation, 3};
inline constexpr uint32_t kColorTransformationSelectorEntries = 480;       // RGBtoRGB
inline constexpr uint32_t kColorTransformationValueSelectorEntries = 492;  // Gain00 .. Offset2

// Events: EventSelector, EventNotification, zoTimestampPPSSync (no PPS input in this build, never
// set); each event's four data features at 4 x selector + (0 id, 1 Timestamp, 2 StreamChannelIndex,
// 3 FrameID) of group 500 (two words).
inline constexpr uint32_t kEvents = 496;
inline constexpr Bit kEventSelector = {kEvents, 0};
inline constexpr Bit kEventNotification = {kEvents, 1};
inline constexpr Bit kTimestampPPSSync = {kEvents, 2};
inline constexpr uint32_t kEventData = 500;
inline constexpr uint32_t kEventSelectorEntries = 508;       // bit = EventSelector value
inline constexpr uint32_t kEventNotificationEntries = 512;   // Off, On

// Custom commands: the interpreter's version and the command buffer.
inline constexpr uint32_t kCustomCommand = 576;
inline constexpr Bit kCustomCommandVersionMajor = {kCustomCommand, 0};
inline constexpr Bit kCustomCommandVersionMinor = {kCustomCommand, 1};
inline constexpr Bit kCustomCommandBuffer = {kCustomCommand, 27};

// Image compression and sensor taps: no JPEG encoder and one tap in this build, never set.
inline constexpr Bit kImageCompressionMode = {580, 0};
inline constexpr Bit kSensorTaps = {580, 1};

// zoLensCalibrationEnable, set by the sensor manager for every sensor (it reads the full sensor for
// it). Our own group: the sensor manager acts on a change of the feature only while it is set.
inline constexpr Bit kLensCalibrationEnable = {572, 0};

}  // namespace featurecaps
