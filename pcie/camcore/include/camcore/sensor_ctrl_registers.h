// Register places the sensor side reads and writes in the register map's segments (byte offsets);
// their shadows sit at the same word in the sensor framework's shadow copies.
#pragma once

#include <cstdint>

namespace sensorregs {

// IFC_RW
inline constexpr uint32_t kIfcWidth = 0x20, kIfcHeight = 0x24, kIfcOffsetX = 0x28, kIfcOffsetY = 0x2C;
inline constexpr uint32_t kIfcDeviceClockFrequency = 0x80;      // zoDeviceClockFrequency, kHz
inline constexpr uint32_t kIfcDeviceClockPllPhaseShift = 0x84;  // zoDeviceClockPLLPhaseShift
inline constexpr uint32_t kIfcTapBalancingMode = 0x88;          // zoTapBalancingMode
inline constexpr uint32_t kIfcBinningHorizontal = 0x8C, kIfcBinningVertical = 0x90;
inline constexpr uint32_t kIfcDecimationHorizontal = 0x94, kIfcDecimationVertical = 0x98;
inline constexpr uint32_t kIfcMultiAreaMode = 0x9C;          // zoMultiAreaMode: 0 off, 1 combined, 2 overlapped
inline constexpr uint32_t kIfcLensCalibrationEnable = 0xA0;  // zoLensCalibrationEnable

// AC_RW; the trigger registers are indexed by the trigger selector (FrameStart 0).
inline constexpr uint32_t kAcExposureMode = 0x04;
inline constexpr uint32_t kAcExposureTime = 0x08;
inline constexpr uint32_t kAcTriggerMode = 0x70;
inline constexpr uint32_t kAcTriggerSource = 0xB0;
inline constexpr uint32_t kAcTriggerOverlap = 0xF0;
inline constexpr uint32_t kAcBurstFrameCount = 0x130;          // AcquisitionBurstFrameCount
inline constexpr uint32_t kAcFrameRateEnable = 0x134;          // AcquisitionFrameRateEnable
inline constexpr uint32_t kAcLinkThroughputLimitMode = 0x138;  // DeviceLinkThroughputLimitMode
inline constexpr uint32_t kAcShutterMode = 0x13C;              // zoShutterMode
inline constexpr uint32_t kAcMultiExposureCount = 0x140;       // zoMultiExposureCount
inline constexpr uint32_t kAcGainMode = 0x144;                 // zoGainMode
inline constexpr uint32_t kAcDeviceScanType = 0x148;           // DeviceScanType
inline constexpr uint32_t kAcBlockscanBlockCount = 0x14C;      // zoBlockscanBlockCount
inline constexpr uint32_t kAcExposureAuto = 0x150;             // 1 Continuous
inline constexpr uint32_t kAcGainAuto = 0x154;                 // selector 0
inline constexpr uint32_t kAcResultingFrameRate = 0x158;       // zoResultingFrameRate, frames per 100 s
inline constexpr uint32_t kAcGain = 0x1F0;                     // Gain by gain selector 0-4

// COMMONREADONLY
inline constexpr uint32_t kRoFrameRateScale = 0x9C;
inline constexpr uint32_t kReadOnlyPixelColorFilter = 0x290;  // and the two Bayer-pattern words after it
inline constexpr uint32_t kReadOnlyFrameTriggerOutput = 0x2AC;
inline constexpr uint32_t kRoDeviceClockFrequency = 0x2B0;  // Hz
inline constexpr uint32_t kRoPllPhaseShiftSteps = 0x2B4;

inline constexpr uint32_t kSelectorFrameStart = 0, kSelectorFrameBurstStart = 13, kSelectorFrameBurstActive = 14;
inline constexpr int32_t kShutterModePiv = 5;
inline constexpr int32_t kScanTypeBlock = 2;

}  // namespace sensorregs
