// The common layer of the IMX sensor drivers: function-table defaults, the sensor controller's
// pins and interface mode, reset, standby, the clock change with the sensor's re-initialisation,
// exposure, black and blank rows, the forced exposure end, applying changed settings, and the
// controller's timing (line timing, dynamic registers, shutter program); the frame timing
// computations (maximum frame rate, frame length, dynamic registers, the global-shutter timing
// flags). Global state, one instance per camera core, run on the dispatcher's thread.
#pragma once

#include <cstdint>

#include "camcore/ac_register_layout.h"
#include "camcore/imx_shutter_programs.h"

// Driver timing fields in SensorParameter::driverTiming (the lower-case ones under the drivers'
// names of them).
enum ImxDriverTiming {
  kImxBlackRows = 0,
  kImxBlankRows,
  overheadRows,  // the trigger-fall prohibited rows
  flipParity,    // 1 while a colour sensor reads vertically reversed
  kImxLowLatencyTrigger,
  kImxMultiExposureActive,
  forcedEndHeight,   // area height during a forced exposure end (16)
  forcedEndExtraMs,  // its extra wait (1)
  rsMinRows,         // global reset (IMX178, IMX183)
  rsTailRows,        // rows after the reset rows of a global-reset frame
  rsHeadRows,        // rows ahead of a global-reset frame
  kImxStandbyReleaseDelayMs,
  overheadNs,
  kImxExposureStartDelayRows,
  kImxFlags,  // kImxFlag* bits
  kImxDualAdcKind,
};
// kImxFlagExactFrameRate is also the drivers' periodPadFlag: two row times added to the period.
inline constexpr int32_t kImxFlagOverlappingExposure = 0x1, kImxFlagSecondStandbyCycle = 0x4,
                         kImxFlagExactFrameRate = 0x8, kImxFlagShiftControlBit8 = 0x10,
                         kImxFlagSmartFrameRecall = 0x20;

// Camera registers the layer reads besides those of sensor_ctrl_registers.h (byte offsets in
// their segments; the applied copies sit at the same word of the framework's shadows).
namespace imxregs {
// The layer's own words; the rest are in sensor_ctrl_registers.h.
// AC_RW
inline constexpr uint32_t kAcExposureTimeZone0 = aclayout::Offset("ExposureTime") + 4,
                          kAcExposureTimeZone1 = aclayout::Offset("ExposureTime") + 8;  // by selector 1, 2
inline constexpr uint32_t kAcExposureActiveShiftEnable = aclayout::Offset("zoExposureActiveShiftEnable"),
                          kAcExposureActiveShift = aclayout::Offset("zoExposureActiveShift");
// IFC_RW
inline constexpr uint32_t kIfcDualAdcMode = 0x11C;
// COMMON_RW
inline constexpr uint32_t kCommonSensorRegister = 0x700, kCommonSensorRegisterValue = 0x704,
                          kCommonGainAutoAverageGrey = 0x70C, kCommonExposureAutoAverageGrey = 0x710;
// Values
inline constexpr int32_t kExposureModeTriggerWidth = 3, kExposureModeMultiZone = 4;
inline constexpr int32_t kBitDepthBpp8 = 1, kBitDepthBpp10 = 2, kBitDepthBpp12 = 3;  // 0 Auto, 4 Fixed
}  // namespace imxregs

// Sensor controller registers of the layer (byte offsets).
inline constexpr uint32_t kImxCtrlPins = 0x008, kImxCtrlConfig = 0x014, kImxCtrlAcqPulse = 0x048,
                          kImxCtrlClockChange = 0x0F8, kImxCtrlInterface = 0x400, kImxCtrlBlackRows = 0x404,
                          kImxCtrlLaneMask = 0x408, kImxCtrlLineTiming = 0x410, kImxCtrlProgram = 0x1800,
                          kImxCtrlDynRegisters = 0x1BC0;

extern "C" {
extern uint32_t g_imxPinFlags;
extern uint32_t g_imxInterfaceMode;
extern uint32_t g_imxSensorSpecificReg;
// The sensor's data lanes as its driver chose them (0: as many as `widthIncrement`).
extern int32_t g_imxDataLanes;
extern uint8_t g_imxShiftAfterStart, g_imxShiftBeyondEnd, g_imxShiftBeyondExposure, g_imxLeadBeyondEnd,
    g_imxLeadBeyondRest;
extern uint32_t g_imxShiftClampUs;
// Exposure plus extra rows of the last dynamic-register computation (rolling shutter, global reset).
extern int32_t g_imxTotalRows;
// From frame start to the sensor's data output (µs), set with the maximum frame rate.
extern uint64_t outputDelayUs;
}

// The shutter-program builder's buffer (filled by the sensorUpdateShutterTimingSM2 slot).
inline constexpr int kImxProgramWords = 256;
struct ImxProgram {
  uint32_t words[kImxProgramWords];
  int32_t count;
  int32_t kind;  // 0 none, 5 global-shutter or PIV program
  int32_t loadedShutterMode;
  uint8_t pivInitialised;
  uint8_t pivRearm;
};
ImxProgram* IMXCommonGetProgram();

int IMXCommonInit();
int IMXCommonConfig(int32_t type);
int IMXCommonDoPowerSequence();
int32_t IMXCommonResetSensorAndSetStandbyMode();
int32_t IMXCommonSensorResetAndDisableXHS();
int32_t IMXCommonSetSensorStandbyMode(int32_t on);
int32_t IMXCommonSetClock(intptr_t clockKHz, intptr_t, intptr_t, intptr_t);
int32_t IMXCommonSetHardwareClock();
int32_t IMXCommonSetExpose(intptr_t exposureUs, intptr_t, intptr_t, intptr_t);
int32_t IMXCommonSetAllGains(intptr_t gain, intptr_t second, intptr_t, intptr_t);
int32_t IMXCommonSetBlackRowsToSkip(int32_t rows);
// A black level in thousandths of a percent of maximum as the register value for an ADC of
// adcBits: level x (2^adcBits - 1) / maximum, within 0 ... 4095 (0 without a maximum).
uint32_t IMXCommonBlackLevelRegister(int32_t level, int32_t adcBits, int32_t maximum);
int32_t IMXCommonGetBlackOrBlankRows(intptr_t kind, intptr_t, intptr_t, intptr_t);
int32_t IMXCommonGetExposureTimeIncrement_ns(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t IMXCommonGetSensorExposureStartDelay();
// IMXCommonGetSensorExposureStartDelay and IMXCommonUpdate in the shape of a function-table slot.
int32_t IMXCommonSlotGetExposureStartDelay(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t IMXCommonSlotUpdate(intptr_t, intptr_t, intptr_t, intptr_t);
uint32_t IMXCommonGetSensorSpecificReg();
// Lines of one block in block-scan mode.
uint32_t IMXCommonGetBlockscanLinesPerBlock();
int32_t IMXCommonForceExposureEnd(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t IMXCommonUndoForceExposureEnd(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t IMXCommonUpdate();
int32_t IMXCommonUpdateSensorController(int32_t keepState);
int32_t IMXCommonUpdateExposureLimits();
int32_t IMXCommonSCDMRewriteTiming(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t IMXCommonSCDMUpdateTimingSM1();
int32_t IMXCommonSCDMUpdateTiming();

// Frame timing. A zero frame rate, line length, sensor clock or result period is refused: the
// maximum frame rate is then 0, the dynamic registers are not written (-1).
int32_t IMXCommonCalculateMaxFPS(intptr_t, intptr_t, intptr_t, intptr_t);
uint32_t IMXCommonCalculateVMax(uint32_t baseRows);
int32_t IMXCommonSCDMSetDynamicRegisters(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t IMXCommonUpdateGlobalShutterTiming();
void IMXCommonTakeOverTimingFlags();
// The PLL configuration index for a bit depth (8: 6, 10: 4, 12: 5), else the current one.
int32_t IMXCommonPllSelectForBitDepth(int32_t bitDepth, int32_t current);
// The sensor interface configuration of a clock change.
uint32_t IMXCommonInterfaceConfig(int32_t type, int32_t bitDepth, int32_t lanes, bool extended);
// The bit depth IMXCommonUpdate chooses.
int32_t IMXCommonChooseBitDepth(int32_t digitization, uint32_t pixelFormat, bool smartFrameRecall, bool bpp8Available,
                                bool dualAdc12);

// Fills the setting the shutter programs are built from.
void IMXCommonGetShutterSettings(ImxShutterSettings* settings);
