// Register places the sensor side reads and writes in the register map's segments (byte offsets);
// their shadows sit at the same word in the sensor framework's shadow copies.
#pragma once

#include <cstdint>

#include "camcore/ac_register_layout.h"

namespace sensorregs {

// IFC_RW
inline constexpr uint32_t kIfcWidth = 0x20, kIfcHeight = 0x24, kIfcOffsetX = 0x28, kIfcOffsetY = 0x2C;
inline constexpr uint32_t kIfcDeviceClockFrequency = 0x00;      // zoDeviceClockFrequency, kHz
inline constexpr uint32_t kIfcDeviceClockPllPhaseShift = 0x04;  // zoDeviceClockPLLPhaseShift
inline constexpr uint32_t kIfcBinningHorizontal = 0xF0, kIfcBinningVertical = 0xF8;
inline constexpr uint32_t kIfcDecimationHorizontal = 0x100, kIfcDecimationVertical = 0x108;
inline constexpr uint32_t kIfcMultiAreaMode = 0x9C;          // zoMultiAreaMode: 0 off, 1 combined, 2 overlapped
inline constexpr uint32_t kIfcDeviceScanType = 0x10;         // DeviceScanType
inline constexpr uint32_t kIfcBlockscanLinesPerBlock = 0x30;  // zoBlockscanLinesPerBlock
inline constexpr uint32_t kIfcBlockscanBlockCount = 0x34;     // zoBlockscanBlockCount

// AC_RW, from its layout; the trigger registers are indexed by the trigger selector (FrameStart 0).
inline constexpr uint32_t kAcAcquisitionMode =
    aclayout::Offset("AcquisitionMode");  // 1 Continuous, 2 MultiFrame, 3 SingleFrame
inline constexpr uint32_t kAcExposureMode = aclayout::Offset("ExposureMode");
inline constexpr uint32_t kAcMultiExposureCount = aclayout::Offset("zoMultiExposureCount");
inline constexpr uint32_t kAcShutterMode = aclayout::Offset("zoShutterMode");
inline constexpr uint32_t kAcLensCalibrationEnable = aclayout::Offset("zoLensCalibrationEnable");
inline constexpr uint32_t kAcExposureTime = aclayout::Offset("ExposureTime");  // by ExposureTimeSelector
inline constexpr uint32_t kAcExposureAuto = aclayout::Offset("ExposureAuto");  // 1 Continuous
inline constexpr uint32_t kAcTriggerMode = aclayout::Offset("TriggerMode");
inline constexpr uint32_t kAcTriggerSource = aclayout::Offset("TriggerSource");
inline constexpr uint32_t kAcTriggerActivation = aclayout::Offset("TriggerActivation");
inline constexpr uint32_t kAcTriggerOverlap = aclayout::Offset("TriggerOverlap");
inline constexpr uint32_t kAcTriggerDelay = aclayout::Offset("TriggerDelay");
inline constexpr uint32_t kAcFrameRateLimitMode = aclayout::Offset("zoAcquisitionFrameRateLimitMode");
inline constexpr uint32_t kAcFrameRateEnable = aclayout::Offset("AcquisitionFrameRateEnable");
inline constexpr uint32_t kAcFrameRate =
    aclayout::Offset("AcquisitionFrameRate");  // AcquisitionFrameRate, frames per 100 s
inline constexpr uint32_t kAcFrameCount = aclayout::Offset("AcquisitionFrameCount");
inline constexpr uint32_t kAcBurstFrameCount = aclayout::Offset("AcquisitionBurstFrameCount");
inline constexpr uint32_t kAcTapBalancingMode = aclayout::Offset("zoTapBalancingMode");
inline constexpr uint32_t kAcGainMode = aclayout::Offset("zoGainMode");
inline constexpr uint32_t kAcGain = aclayout::Offset("Gain");              // Gain by gain selector 0-4
inline constexpr uint32_t kAcGainAuto = aclayout::Offset("GainAuto");      // selector 0
inline constexpr uint32_t kAcBlackLevel = aclayout::Offset("BlackLevel");  // by BlackLevelSelector (All 0)
inline constexpr uint32_t kAcBlackLevelAuto = aclayout::Offset("BlackLevelAuto");
inline constexpr uint32_t kAcDigitalGainOffset = aclayout::Offset("zoDigitalGainOffset");
inline constexpr uint32_t kAcPreGain = aclayout::Offset("zoPreGain");
inline constexpr uint32_t kAcLinkThroughputLimitMode = aclayout::Offset("DeviceLinkThroughputLimitMode");

// COMMONREADONLY
inline constexpr uint32_t kRoExposureTimeMin = 0x3C, kRoExposureTimeMax = 0x40;
inline constexpr uint32_t kRoGainMin = 0x54, kRoGainMax = 0x58;
inline constexpr uint32_t kRoFrameRateScale = 0x9C;
inline constexpr uint32_t kRoResultingFrameRate = 0x478;  // zoResultingFrameRate, frames per 100 s
inline constexpr uint32_t kRoGainScale = 0xA4, kRoBlackLevelScale = 0xAC;
inline constexpr uint32_t kRoSensorWidth = 0x1E0, kRoSensorHeight = 0x1E4;
// Window limits and increments, frame-rate and black-level limits, the sensor's identity.
inline constexpr uint32_t kRoWidthMin = 0x1E8, kRoWidthMax = 0x1EC, kRoWidthIncrement = 0x1F0;
inline constexpr uint32_t kRoHeightMin = 0x1F4, kRoHeightMax = 0x1F8, kRoHeightIncrement = 0x1FC;
inline constexpr uint32_t kRoOffsetXMax = 0x200, kRoOffsetXIncrement = 0x204;
inline constexpr uint32_t kRoOffsetYMax = 0x208, kRoOffsetYIncrement = 0x20C;
// The height and vertical-offset maximum variables of block-scan mode.
inline constexpr uint32_t kRoBlockScanHeightMax = 0x20, kRoBlockScanOffsetYMax = 0x24;
inline constexpr uint32_t kRoFrameRateMin = 0x210, kRoFrameRateMax = 0x214;  // AcquisitionFrameRate
inline constexpr uint32_t kRoBlackLevelMin = 0x218, kRoBlackLevelMax = 0x21C;
// ReverseX's lock input: 1 from every driver that mirrors, 0 without a sensor. Our description
// keeps ReverseX writable whatever it holds, as a lock on 1 would bar mirroring on every sensor.
inline constexpr uint32_t kRoReverseLock = 0x11C;
inline constexpr uint32_t kRoTapBalancingAvailable = 0x224;  // zoTapBalancingMode available while non-zero
inline constexpr uint32_t kRoSensorPixelWidth = 0x228, kRoSensorPixelHeight = 0x22C;  // float, micrometres
inline constexpr uint32_t kRoSensorColorMode = 0x188;  // zoDeviceSensorColorMode
inline constexpr uint32_t kRoSensorRevisionMajor = 0x234, kRoSensorRevisionMinor = 0x238;  // zoDeviceSensorRevisionMajor/Minor
inline constexpr uint32_t kRoSensorName = 0x240, kSensorNameBytes = 32;  // SensorName
inline constexpr uint32_t kReadOnlyPixelColorFilter = 0x290;  // and the two Bayer-pattern words after it
inline constexpr uint32_t kReadOnlyFrameTriggerOutput = 0x2AC;
inline constexpr uint32_t kRoDeviceClockFrequency = 0x2B0;  // Hz
inline constexpr uint32_t kRoPllPhaseShiftSteps = 0x2B4;

inline constexpr uint32_t kSelectorFrameStart = 0, kSelectorFrameBurstStart = 13, kSelectorFrameBurstActive = 14;
// The trigger selectors whose activation defaults to LevelHigh: AcquisitionActive, FrameActive,
// ExposureActive, FrameBurstActive.
inline constexpr uint32_t kSelectorAcquisitionActive = 3, kSelectorFrameActive = 5, kSelectorExposureActive = 8;
inline constexpr uint32_t kSelectorAcquisitionEnd = 2, kSelectorTimestampReset = 10;  // zoTimestampReset

// IFC_RW, further
inline constexpr uint32_t kIfcPixelFormat = 0xDC;
inline constexpr uint32_t kIfcTestPattern = 0xE8;           // zoBayerRaw is its value 5
inline constexpr uint32_t kIfcReverseX = 0x10C, kIfcReverseY = 0x110;
inline constexpr uint32_t kIfcDigitizationBitDepth = 0xA4;  // zoSensorDigitizationBitDepth: 4 Fixed

// ZO_W
inline constexpr uint32_t kZoWTriggerSoftware = 0x04;  // by trigger selector; -1 idle
inline constexpr int32_t kShutterModePiv = 5;
inline constexpr int32_t zoBlockscan = 2;  // DeviceScanType: block scan

}  // namespace sensorregs
