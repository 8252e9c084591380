// What the IMX common layer's files share: the parameter record, slot calls, segment words and
// the sensor controller's registers.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "camcore/capabilities.h"
#include "camcore/imx_common.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_framework.h"
#include "sensor_access.h"

namespace imxcommon {

// Indices into g_pSensorFunction. The numbers are the contract with whoever fills that table, so
// an entry may not be renumbered on its own.
enum Slot {
  kCalculateMaxFPS = 1, kCtrlSetDynRegisters = 3, kGetBlackOrBlankRows = 7, kGetHMaxSetting = 13,
  kGetOutputDelayRows = 15, kGetExposureStartDelay = 16, kInitializeStandardRegisters = 19,
  kSetDigitizationBitDepth = 20, kSetBlackLevel = 27, kSetDualAdcMode = 28, kSetGain = 29, kSetExactFPS = 31,
  kSetExpose = 32, kSetMultiExposureCount = 35, kSetPixelClock = 36, kSetShutterMode = 37,
  kUpdateScalingAndWindow = 42, kUpdateHeight = 43, kUpdateDualCtrlMachine = 44,
  kUpdateTriggerFallProhibitedPeriod = 47, kUpdateTimingConstants = 48, kUpdateShutterTimingSM2 = 52,
  kSetFastTriggerMode = 53, kSetMasterbit = 54, kSetMasterMode = 55, kRunControlSequence = 56,
  kSetStandbyControl = 57,
};

// The capability groups of the zoDeviceClockFrequency and zoShutterMode entries, and their bits.
inline constexpr uint32_t kCapsClockEntries = 0x180, kCapsShutterModeEntries = 0x278;
// Bit numbers within a capability group, in the form SetCaps takes them; they are positions and
// not masks.
enum ClockEntry : uint32_t { kHz_27000 = 6, kHz_37120 = 12, kHz_54000 = 17, kHz_72000 = 22, kHz_74250 = 23 };
enum ShutterModeEntry : uint32_t { zoRollingShutter = 0, zoGlobalReset = 1, zoRollingShutterFlash = 4 };

// Dereferences without a check, as T and Has do, so g_pSensorParameter must be set before these
// helpers are used.
inline SensorParameter& P() { return *g_pSensorParameter; }
// Returns a reference, so the same expression reads and assigns a timing field.
inline int32_t& T(ImxDriverTiming field) { return g_pSensorParameter->driverTiming[field]; }
// With several flags combined, one that is set is enough for true.
inline bool Has(int32_t flag) { return (g_pSensorParameter->driverTiming[kImxFlags] & flag) != 0; }

inline int32_t Call(int slot, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0, intptr_t d = 0) {
  // Slots 16 and 52 may be empty.
  if (g_pSensorFunction && g_pSensorFunction[slot] == nullptr) return -1;
  return CallSensorSlot(slot, a, b, c, d);
}

// Offsets count bytes: consecutive program words lie 4 apart.
inline uint32_t Ctrl(uint32_t offset) { return dualctrlmachine_read(P().sensorController, offset); }
inline void SetCtrl(uint32_t offset, uint32_t value) { dualctrlmachine_write(P().sensorController, offset, value); }

inline int32_t Word(const uint8_t* segment, uint32_t offset) { return SegmentWord(segment, offset); }
inline void SetWord(uint8_t* segment, uint32_t offset, int32_t value) { SetSegmentWord(segment, offset, value); }
// Marks the driver's features implemented in the capability store.
inline void SetCaps(uint32_t group, std::initializer_list<uint32_t> bits) {
  // Without a capability store the request is dropped silently.
  if (g_pSensorCtrlStruct && g_pSensorCtrlStruct->caps)
    CAPS_SetBits(g_pSensorCtrlStruct->caps, group, bits.begin(), static_cast<int>(bits.size()));
}
// Returns the record by value, but its segment pointers lead to the shared memory, so writing
// through them changes the real settings. Without a control structure the caller gets an empty
// record.
inline SensorCtrlStruct Segments() {
  return g_pSensorCtrlStruct ? *g_pSensorCtrlStruct : SensorCtrlStruct{};
}
inline int32_t Ac(uint32_t offset) { return Word(Segments().acquisitionSegment, offset); }
inline int32_t Ifc(uint32_t offset) { return Word(Segments().imageFormatSegment, offset); }
inline int32_t Common(uint32_t offset) { return Word(Segments().commonSegment, offset); }
inline int32_t Ro(uint32_t offset) { return Word(Segments().readOnlySegment, offset); }
// The applied copies.
inline int32_t& ActAc(uint32_t offset) { return sensorGetActAcquisitionReg()[offset / 4]; }
// Offsets are in bytes and the applied copy is an int32_t array, hence the division: offset 8 is
// element 2. The applied block must exist, since the reference is formed without a check.
inline int32_t& ActIfc(uint32_t offset) { return sensorGetActImageFormatCtrl()[offset / 4]; }
inline int32_t& ActCommon(uint32_t offset) { return sensorGetActCommonRWReg()[offset / 4]; }

}  // namespace imxcommon
