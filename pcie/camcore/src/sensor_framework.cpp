// The sensor framework: function table, parameter record, shadow registers and sensorInit.
#include "camcore/sensor_framework.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "camcore/build_variant.h"
#include "camcore/capabilities.h"
#include "camcore/clock_phase.h"
#include "camcore/dbg_output.h"
#include "camcore/fpga_devices.h"
#include "camcore/fpgauio.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/i2c.h"
#include "camcore/osutils.h"
#include "camcore/device_control.h"
#include "camcore/gpixel_sensor.h"
#include "camcore/imx_common.h"
#include "camcore/io_prog_gen_user.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/system_parameters.h"
#include "camcore/system_parameters.h"
#include "sensor_types.h"

extern "C" {
// Stays null until AllocateOnce has succeeded, and its non-null value is the flag that allocation
// is done. The slots are filled by ResetFunctionTable, and a driver may then replace them with its
// own functions.
SensorFunction* g_pSensorFunction = nullptr;
SensorParameter* g_pSensorParameter = nullptr;
// Points at the framework's own copy of the control structure, so it stays valid after the
// structure handed to sensorInit has gone out of scope.
SensorCtrlStruct* g_pSensorCtrlStruct = nullptr;
// Created on the first sensorInit call and kept over later ones, since users may hold the pointer.
// It exists even when that call then fails on its input.
osCriticalSection* g_pAutoModeUpdateCriticalSection = nullptr;
uint32_t g_SensorPllUnlockedCount = 0;
}

using namespace sensorregs;

namespace {

constexpr uint32_t kSensorControllerBase = 0x20000;
constexpr uint32_t kControllerModeWord = 320;
constexpr int kTriggerSelectors = 16;
// Segment sizes in bytes. The shadow arrays have one int32_t per register, so a register's byte
// offset divided by 4 is its shadow index. The sensor manager uses the same three extents to
// recognise writes to these segments.
constexpr size_t kAcRwBytes = 1740, kIfcRwBytes = 320, kCommonRwBytes = 1844;

SensorCtrlStruct g_sensorCtrlStruct;
// Shadow copies of the three read/write segments, indexed by word. They are allocated once and
// only refilled on a new sensorInit, so pointers handed out by the getters stay valid.
int32_t* g_actAcquisition = nullptr;
int32_t* g_actImageFormat = nullptr;
int32_t* g_actCommonRW = nullptr;
char g_sensorMessage[128] = "No Message\n";

// The position in this list is the slot number, so the order has to match the sensorslot
// constants. The entry "reserved" holds place 45; dropping it would shift the names after it.
const char* const kSlotNames[kSensorFunctionSlots] = {
    "sensorApplyCalibrationData", "sensorCalculateMaxFPS", "sensorCalculateRowTime",
    "sensorCtrlSetDynRegistersInternal", "sensorForceExposureEnd", "sensorForceGlobalResetToStart",
    "sensorForceRollingShutterBeforeStart", "sensorGetBlackOrBlankRows", "sensorGetExposureTimeIncrement",
    "sensorGetGAINDLYSetting", "sensorGetGSDLYSetting", "sensorGetGMRWTSetting", "sensorGetGTWAITSetting",
    "sensorGetHMaxSetting", "sensorGetVMaxSetting", "sensorGetOutputDelayRows", "sensorGetExposureStartDelay",
    "sensorInitializeConfiguration", "sensorInitializeSpecific", "sensorInitializeStandardRegisters",
    "sensorSetDigitizationBitDepth", "sensorRewriteDualCtrlMachineTiming", "sensorSetAcquisitionTriggerMode",
    "sensorSetAcquisitionEndMode", "sensorSetAllGains", "sensorSetAutoGainInternal", "sensorSetAutoExposeInternal",
    "sensorSetBlackLevel", "sensorSetDualAdcMode", "sensorSetGain", "sensorSetGainMode", "sensorSetExactFPS",
    "sensorSetExpose", "sensorSetExposeMode", "sensorSetMultiExposure", "sensorSetMultiExposureCount",
    "sensorSetPixelClock", "sensorSetShutterMode", "sensorSetTestImage", "sensorReadInternalInfo",
    "sensorSetTriggerMode", "sensorUndoForceExposureEnd", "sensorUpdateScalingAndWindowInternal",
    "sensorUpdateHeightInternal", "sensorUpdateDualCtrlMachine", "reserved", "sensorUpdateSensor",
    "sensorUpdateTriggerFallProhibitedPeriod", "sensorUpdateTimingConstants", "sensorCheckNewFrameRateInternal",
    "sensorReadInternalTemperatureSensor", "sensorUpdateSensorRegister", "sensorUpdateShutterTimingSM2",
    "sensorSetFastTriggerMode", "sensorSetMasterbit", "sensorSetMasterMode", "sensorRunControlSequence",
    "sensorSetStandbyControl",
};

// The order here is the order of the log, not of the table. Slots 16, 45 and 52, which
// ResetFunctionTable leaves null, are not among them.
constexpr int kLoggedSlots[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 17, 18, 19, 39, 21,
                                24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 36, 37, 38, 40, 22, 23, 41, 42, 43, 44,
                                46, 47, 50, 51};

// Frame rates are counted in frames per 100 seconds, so 1000 stands for 10 frames per second.
int32_t sensorUnknownCalculateMaxFPS(intptr_t, intptr_t, intptr_t, intptr_t) { return 1000; }

// Allocates everything or nothing. The globals are set only after all five allocations have
// succeeded, so a failed call leaves them null and the next sensorInit can try again. Repeated
// calls return at once and keep the first blocks.
bool AllocateOnce() {
  if (g_pSensorFunction) return true;
  // The trailing parentheses zero the memory, and nothrow turns exhaustion into a null pointer
  // that the test below can see.
  auto* table = new (std::nothrow) SensorFunction[kSensorFunctionSlots]();
  auto* parameter = new (std::nothrow) SensorParameter();
  auto* ac = new (std::nothrow) int32_t[kAcRwBytes / 4]();
  auto* ifc = new (std::nothrow) int32_t[kIfcRwBytes / 4]();
  auto* common = new (std::nothrow) int32_t[kCommonRwBytes / 4]();
  if (!table || !parameter || !ac || !ifc || !common) {
    // Deleting a null pointer does nothing, so the blocks need no separate tests whichever of them
    // failed.
    delete[] table;
    delete parameter;
    delete[] ac;
    delete[] ifc;
    delete[] common;
    return false;
  }
  g_pSensorFunction = table;
  g_pSensorParameter = parameter;
  g_actAcquisition = ac;
  g_actImageFormat = ifc;
  g_actCommonRW = common;
  g_pSensorCtrlStruct = &g_sensorCtrlStruct;
  return true;
}

// Brings the parameter record to the state a driver starts from. It reads g_sensorCtrlStruct for
// the gain pointers, so sensorInit has to copy the control structure first.
void ResetParameterDefaults(void* systemSwitches, void* sensorController) {
  SensorParameter& p = *g_pSensorParameter;
  // Assigning a fresh record clears what an earlier initialisation left in fields that are not
  // named below.
  p = SensorParameter();
  // The size is unknown until a driver sets it; -1 marks that, and SensorManagerPostInitialize
  // divides by the width only when it is above zero.
  p.sensorWidth = p.sensorHeight = -1;
  p.minWidth = p.minHeight = 16;
  p.reserved0 = -1;
  p.maxHeightWithSensorBinning = -1;
  p.heightIncrement = 1;
  p.widthIncrement = 1;
  p.triggerOverlap = 1;
  p.exposureSignalOutput = 6;
  p.numberOfFrames = 1;
  p.reserved2 = 1;
  p.acquisitionTriggerMode = 7;
  p.acquisitionEndMode = 7;
  p.readoutSignalOutput = 1;
  // In frames per 100 seconds, that is 1000 frames per second, until SM_UpdateTemporaryFrameRate
  // replaces it with the requested rate.
  p.temporaryFrameRate = 100000;
  // AcquisitionStart derives its idle wait from this value: 20000 / 1000 + 1 gives 21.
  p.frameDuration = 20000.0f;
  p.updateFlags = 3;
  p.pllSelect = 4;
  p.bitDepth = 14;
  p.allowsTriggerOverlap = 1;
  p.multiAreaCount = 1;
  p.lastMultiAreaMode = -1;
  p.driverField = -1;
  for (int32_t& c : p.binningCapabilities) c = 1;
  p.balanceRatioRedDefault = p.balanceRatioBlueDefault = p.balanceRatioGreenDefault = 1000;
  p.systemSwitches = systemSwitches;
  p.sensorController = sensorController;
  p.maxDefectivePixelCount = 1024;
  p.payloadPixelCount = -1;
  p.settleTime = 10;
  p.frameRateMultiplier = 1;
  // Both gain pointers start at the first Gain word of AC_RW.
  uint32_t* gain = g_sensorCtrlStruct.acquisitionSegment
                       ? reinterpret_cast<uint32_t*>(g_sensorCtrlStruct.acquisitionSegment + kAcGain)
                       : nullptr;
  p.firstGain = p.secondGain = gain;
}

// Each slot first gets the stub, so calling a function that the driver does not supply logs a line
// and returns -1 instead of jumping through a null pointer. The framework's generic setters then
// go in, and the driver runs later and can override them.
void ResetFunctionTable() {
  for (int i = 0; i < kSensorFunctionSlots; ++i) g_pSensorFunction[i] = sensorFuncNotImplemented;
  // These three are null instead of the stub, so a caller has to test them before the call. Null
  // lets it tell a missing function from one that returned -1.
  g_pSensorFunction[sensorslot::sensorGetExposureStartDelay] = nullptr;
  g_pSensorFunction[sensorslot::reserved] = nullptr;
  g_pSensorFunction[sensorslot::sensorUpdateShutterTimingSM2] = nullptr;
  g_pSensorFunction[sensorslot::sensorSetAcquisitionTriggerMode] = sensorSetAcqTrigMode;
  g_pSensorFunction[sensorslot::sensorSetAcquisitionEndMode] = sensorSetAcqEndMode;
  g_pSensorFunction[sensorslot::sensorSetExactFPS] = sensorSetExactFramerate;
  g_pSensorFunction[sensorslot::sensorSetExposeMode] = sensorStoreExposeMode;
  g_pSensorFunction[sensorslot::sensorSetPixelClock] = sensorSetClock;
  g_pSensorFunction[sensorslot::sensorSetTriggerMode] = sensorSetTrigMode;
}

// Writes one register of a mapped segment. A null segment is skipped, so callers need no test of
// their own. memcpy avoids any assumption about the alignment of the address.
void WriteWord(uint8_t* segment, uint32_t offset, int32_t value) {
  if (segment) std::memcpy(segment + offset, &value, 4);
}

void WriteReadOnlyWord(uint32_t offset, uint32_t value) {
  WriteWord(g_sensorCtrlStruct.readOnlySegment, offset, static_cast<int32_t>(value));
}

// Controller mode word: 512 for 10 lanes, 256 when the lanes match the sensor interface's width.
void WriteControllerMode(const SensorParameter& p) {
  if (p.widthIncrement == 10) {
    IoWrite32(kSensorControllerBase, kControllerModeWord, 512);
    return;
  }
  // Equal parameters 0 and 1 halve the width before the comparison. With both at 8, n becomes 4,
  // and 256 is written only for a width increment of 4. Without a match the mode word keeps its
  // value.
  int n = GetAdditionalSystemParameter(0);
  if (GetAdditionalSystemParameter(1) == n) n /= 2;
  if (n == p.widthIncrement) IoWrite32(kSensorControllerBase, kControllerModeWord, 256);
}

// Puts the trigger into its starting state at the end of sensorInit. A driver that installed its
// own trigger function gets it called with mode 0, overlap 0 and one frame; otherwise the record
// is set directly here.
void InitTriggerMode() {
  SensorParameter& p = *g_pSensorParameter;
  if (g_pSensorFunction[sensorslot::sensorSetTriggerMode] != sensorSetTrigMode) {
    g_pSensorFunction[sensorslot::sensorSetTriggerMode](0, 0, 1, 0);
    return;
  }
  if (g_dbgMask & 0x100)
    dbgOutput("+%s Mode = %i Overlap = %i NumOfFrames = %i\n", "sensorSetTrigMode", 0, 0, 1);
  // A sensor that free-runs by frame rate starts with trigger mode, frame rate generator and
  // overlap all at 1; for other sensors all three are 0.
  const int32_t byGenerator = p.freeRunByFrameRate == 1 ? 1 : 0;
  p.triggerMode = p.frameRateGeneratorMode = p.triggerOverlap = byGenerator;
  p.numberOfFrames = 1;
  p.triggerParameter = 0;
  p.updateFlags = 3;
  if (g_dbgMask & 0x100) dbgOutput("-%s \n", "sensorSetTrigMode");
}

// The list's storage lasts only for this call, so CAPS_SetBits gets a pointer and a count that are
// valid while it runs.
void SetCaps(uint32_t group, std::initializer_list<uint32_t> bits) {
  CAPS_SetBits(g_sensorCtrlStruct.caps, group, bits.begin(), static_cast<int>(bits.size()));
}

// Colour, test pattern, trigger selector, gain, black-level and PLL phase capabilities.
void SetSensorCapabilities(int32_t type, uint16_t colourMode) {
  CapabilityStore* caps = g_sensorCtrlStruct.caps;
  SetCaps(400, {colourMode == 1 ? 2u : 1u});
  if (GetAdditionalSystemParameter(6) != 0) SetCaps(300, {5});
  // TriggerSelector FrameStart, AcquisitionStart, AcquisitionActive, AcquisitionEnd, FrameBurstStart.
  SetCaps(328, {0, 1, 3, 2, 13});
  // A negative number means that destination 1 does not exist, and the selector is then not
  // offered.
  if (ipguGetDstNr(1) >= 0) SetCaps(328, {10});
  // TriggerMode zoLowLatency.
  if (type != 39 && type != 45 && type != 65 && type != 70 && type != 71) SetCaps(320, {0});
  SetCaps(216, {0});
  CAPS_SetValue(caps, 212, 0);
  CAPS_SetValue(caps, 472, 0);
  CAPS_SetValue(caps, 32, 0);
  SetCaps(36, {0});
  if (GetAdditionalSystemParameter(8) != 0) SetCaps(108, {0, 1});
}

void WriteFloat(uint8_t* segment, uint32_t offset, float value) {
  if (segment) std::memcpy(segment + offset, &value, 4);
}

// SensorName: the type's name, 32 characters at most, the rest of the field zero.
void WriteSensorName(const char* name) {
  uint8_t* ro = g_sensorCtrlStruct.readOnlySegment;
  if (!ro) return;
  // Clearing first removes the tail of a longer name from an earlier initialisation, for example
  // when "Unknown" replaces it.
  std::memset(ro + kRoSensorName, 0, kSensorNameBytes);
  std::memcpy(ro + kRoSensorName, name, std::min<size_t>(std::strlen(name), kSensorNameBytes));
}

// The sensor's colour mode and the window increments it implies; ReverseX/Y off, their lock input 0.
void ResetColourAndReverse(uint16_t colourMode) {
  uint8_t* ro = g_sensorCtrlStruct.readOnlySegment;
  uint8_t* ifc = g_sensorCtrlStruct.imageFormatSegment;
  // Colour mode 1 moves the window in steps of 2, other modes in steps of 1.
  // internalSensorInitWindowRegisters may later replace the two horizontal steps with the FPGA's
  // width step.
  const int32_t increment = colourMode == 1 ? 2 : 1;
  WriteWord(ro, kRoSensorColorMode, colourMode);
  for (uint32_t offset : {kRoOffsetXIncrement, kRoOffsetYIncrement, kRoWidthIncrement, kRoHeightIncrement})
    WriteWord(ro, offset, increment);
  WriteWord(ifc, kIfcReverseX, 0);
  WriteWord(ifc, kIfcReverseY, 0);
  WriteWord(ro, kRoReverseLock, 0);
}

// The sensor-related register defaults, the same for every sensor type.
void ResetRegisterDefaults(int32_t triggerSource) {
  uint8_t* ro = g_sensorCtrlStruct.readOnlySegment;
  uint8_t* ifc = g_sensorCtrlStruct.imageFormatSegment;
  uint8_t* ac = g_sensorCtrlStruct.acquisitionSegment;
  WriteWord(ro, kRoTapBalancingAvailable, 0);
  WriteWord(ac, kAcTapBalancingMode, 1);
  WriteWord(ifc, kIfcDeviceClockPllPhaseShift, 0);
  WriteWord(ro, kRoPllPhaseShiftSteps, -1);  // zoDeviceClockNumberOfPLLPhaseShiftSteps
  WriteWord(ifc, kIfcDeviceClockFrequency, 20000);
  WriteWord(ifc, kIfcPixelFormat, 0x1080001);  // Mono8
  WriteWord(ifc, kIfcDigitizationBitDepth, 4);
  WriteWord(ifc, kIfcTestPattern, 0);
  WriteWord(ac, kAcAcquisitionMode, 1);  // Continuous
  WriteWord(ro, kRoFrameRateScale, 100);
  WriteWord(ac, kAcFrameCount, 1);
  // Rates are in frames per 100 seconds: 10 is one frame in ten seconds. The manager uses this
  // word as the lower limit of the rates it computes.
  WriteWord(ro, kRoFrameRateMin, 10);
  // A very high placeholder of 12345600, which a driver can lower. sensorInit copies whatever is
  // here after the driver into AcquisitionFrameRate.
  WriteWord(ro, kRoFrameRateMax, 100 * 123456);
  WriteWord(ac, kAcExposureMode, 0);  // Timed
  WriteWord(ac, kAcExposureTime, 20000);
  // Each trigger register is an array with one word per selector, so selector 2 has its delay at
  // kAcTriggerDelay + 8. The manager's TriggerWord reads with the same spacing.
  for (uint32_t i = 0; i < kTriggerSelectors; ++i) {
    WriteWord(ac, kAcTriggerMode + 4 * i, 0);
    WriteWord(ac, kAcTriggerSource + 4 * i, triggerSource);
    WriteWord(ac, kAcTriggerActivation + 4 * i, 0);  // RisingEdge
    WriteWord(ac, kAcTriggerOverlap + 4 * i, 1);     // ReadOut
    WriteWord(ac, kAcTriggerDelay + 4 * i, 0);
    WriteWord(g_sensorCtrlStruct.commandSegment, kZoWTriggerSoftware + 4 * i, -1);
  }
  // These selectors describe a state and not an edge. The loop above has just set them to
  // RisingEdge, so this has to come after it.
  for (uint32_t selector : {kSelectorAcquisitionActive, kSelectorFrameActive, kSelectorExposureActive,
                            kSelectorFrameBurstActive})
    WriteWord(ac, kAcTriggerActivation + 4 * selector, 3);  // LevelHigh
  WriteWord(ro, kRoGainScale, 1000);
  WriteWord(ro, kRoBlackLevelScale, 1000);
  WriteWord(ac, kAcGain, 0);
  WriteWord(ac, kAcGainAuto, 0);
  WriteWord(ac, kAcBlackLevel, 0);
  WriteWord(ac, kAcBlackLevelAuto, 0);
  WriteWord(ac, kAcDigitalGainOffset, 0);
  WriteWord(ac, kAcPreGain, 0);
}

// Picks the configuration and driver for the type and runs them.
void IdentifyAndRunDriver(int32_t type, int32_t triggerSource) {
  const SensorTypeInfo& info = SensorTypeOf(type);
  const bool present = SensorDefinedInInitValueReferences(type) != 0;
  WriteSensorName(present ? info.name : "Unknown");
  // Type 100 needs no entry in the driver column, while the other types from 39 upwards need one.
  // The test of present comes first, so an unreferenced type is not configured even when it lies
  // in the range.
  const bool configured =
      present && (type == 100 || (type >= 39 && type <= 100 && info.driver != SensorDriver::None));
  if (configured && type == 100) GPixelCommonConfig(type);
  else if (configured) IMXCommonConfig(type);
  // Every unusable type, absent from the references or without configuration, is named in the message.
  if (!configured) {
    std::snprintf(g_sensorMessage, sizeof g_sensorMessage, "Unknown sensor type (%i) in sensor eeprom!!!\n", type);
    if (g_dbgMask & 0x1) dbgOutput("%s\n", g_sensorMessage);
  }
  ResetColourAndReverse(g_pSensorParameter->sensorInfo.colourMode);
  SetSensorCapabilities(type, g_pSensorParameter->sensorInfo.colourMode);
  ResetRegisterDefaults(triggerSource);
  // Called through the table and before the driver, so a clock function or frequency that the
  // driver sets afterwards wins.
  g_pSensorFunction[sensorslot::sensorSetPixelClock](74250, 0, 0, 0);
  if (g_dbgMask & 0x1) dbgOutput("Sensor type = %i\n", type);
  if (present) RunSensorDriver(info.driver);
  else internalSensorUnknownSensorInit();
  // Comes after the driver on purpose: whatever temperature function it installed is replaced by
  // the stub, and reading the temperature this way returns -1.
  g_pSensorFunction[sensorslot::sensorReadInternalTemperatureSensor] = sensorFuncNotImplemented;
  // This also has to follow the driver, which may have switched the two flags on.
  // SensorManagerUpdateUserData looks at sequencerSupported.
  if (kVariant.clearSequencerSupport) {
    g_pSensorParameter->sequencedScalingSupported = 0;
    g_pSensorParameter->sequencerSupported = 0;
  }
}

// Pixel size, revision and the first AcquisitionFrameRate after the driver.
void PublishSensorIdentity(int32_t type) {
  uint8_t* ro = g_sensorCtrlStruct.readOnlySegment;
  const SensorInfoRecord& info = g_pSensorParameter->sensorInfo;
  float size = 0.0f;
  // Without a known pixel size both size registers keep their previous content.
  if (GetSensorPixelSize(type, &size)) {
    WriteFloat(ro, kRoSensorPixelWidth, size);
    WriteFloat(ro, kRoSensorPixelHeight, size);
  }
  WriteWord(ro, kRoSensorRevisionMajor, info.revisionMajor);
  WriteWord(ro, kRoSensorRevisionMinor, info.revisionMinor);
}

}  // namespace

int32_t sensorFuncNotImplemented(intptr_t, intptr_t, intptr_t, intptr_t) {
  if (g_dbgMask & 0x100) dbgOutput("********** %s for this sensor! **********\n", "sensorFuncNotImplemented");
  return -1;
}

// The generic exposure mode setter only notes the mode in the record and marks updates as pending;
// it touches no register itself.
int32_t sensorStoreExposeMode(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  g_pSensorParameter->exposureMode = static_cast<int32_t>(mode);
  g_pSensorParameter->updateFlags = 3;
  return -1;
}

// Builds the framework's state in a fixed order: copy the control structure, reset shadows, table
// and record, read the sensor information, run the driver for its type, then derive the first
// frame rate and trigger state. It returns 0 for an unknown sensor too; -1 means bad input or no
// memory. It can be called again, and then reuses the allocated blocks.
int sensorInit(const SensorCtrlStruct* control, void* systemSwitches, void* sensorController) {
  const int32_t triggerSource = static_cast<int32_t>(DefaultTriggerSource(get_fpga_info()->bytes));
  if (g_dbgMask & 0x100) dbgOutput("+%s\n", "sensorInit");
  if (!g_pAutoModeUpdateCriticalSection) g_pAutoModeUpdateCriticalSection = osCriticalSectionCreate();
  // The capability store is required because it is used without a further test. The segments may
  // be null, since the register writers skip those.
  if (!control || !control->caps) {
    dbgError("%s invalid input\n", "sensorInit");
    return -1;
  }
  if (!AllocateOnce()) {
    dbgError("%s out of memory\n", "sensorInit");
    return -1;
  }
  // The sensor manager passes a local variable, so a copy is needed for everything that runs after
  // initialisation. ResetParameterDefaults below already reads from the copy.
  g_sensorCtrlStruct = *control;
  // Filling with 0xFF makes each shadow word read as -1, so zero is not mistaken for a value
  // already taken over.
  std::memset(g_actAcquisition, 0xFF, kAcRwBytes);
  std::memset(g_actImageFormat, 0xFF, kIfcRwBytes);
  std::memset(g_actCommonRW, 0xFF, kCommonRwBytes);
  std::strcpy(g_sensorMessage, "No Message\n");
  ResetFunctionTable();
  ResetParameterDefaults(systemSwitches, sensorController);

  // The I2C module is selected before SE_ReadSensorInfo, and SE_Initialize names the record to
  // fill. The type is therefore taken from that record only after these calls.
  setSensorI2CModul(GetAdditionalSystemParameter(9));
  SE_Initialize(&g_pSensorParameter->sensorInfo);
  SE_ReadSensorInfo();
  init_dualctrlmachine();
  const int32_t type = g_pSensorParameter->sensorInfo.type;
  IdentifyAndRunDriver(type, triggerSource);

  SensorParameter& p = *g_pSensorParameter;
  WriteControllerMode(p);
  PublishSensorIdentity(type);
  // Drops the update flags raised by the defaults and the driver. InitTriggerMode's generic path
  // sets them to 3 again at the end, so moving this line behind it would lose that request.
  p.updateFlags = 0;
  // The first requested rate is the sensor's absolute maximum, read back from the read-only
  // segment because the driver may have changed it.
  WriteWord(control->acquisitionSegment, kAcFrameRate,
            static_cast<int32_t>(sensorGetAbsoluteMaxSensorFP100S()));
  // The maximum now comes from the driver's own function, which is given the segments and the
  // record. It has to follow the driver, as the slot held only the stub before.
  sensorSetFrameRate(g_pSensorFunction[sensorslot::sensorCalculateMaxFPS](
      reinterpret_cast<intptr_t>(control->readOnlySegment),
      reinterpret_cast<intptr_t>(control->acquisitionSegment), reinterpret_cast<intptr_t>(g_pSensorParameter),
      0));
  WriteReadOnlyWord(kReadOnlyFrameTriggerOutput, static_cast<uint32_t>(p.frameTriggerOutput));
  InitTriggerMode();
  if (g_dbgMask & 0x100) dbgOutput("-%s (ret=%d)\n", "sensorInit", 0);
  return 0;
}

int sensorUninit() {
  unsetSensorI2CModul();
  return 0;
}

// Gives the next multiple of step above minWidth: 20 with step 8 gives 28 - 4 = 24, and 16 with
// step 8 also gives 24. Steps 0 and 0xFF mean that there is no step, which also keeps the division
// away from zero.
int32_t sensorRoundMinWidthToStep(int32_t minWidth, uint8_t step) {
  if (step == 0xFF || step == 0) return minWidth;
  return minWidth + step - (minWidth + step) % step;
}

// Sets the window to the full sensor in the registers, the parameter record and the controller's
// RAM together, so the three agree. sensorWidth, sensorHeight and the minimum sizes must be in the
// record before the call.
int internalSensorInitWindowRegisters() {
  SensorParameter& p = *g_pSensorParameter;
  const uint8_t step = SensorFpgaWidthStep();
  p.minWidth = sensorRoundMinWidthToStep(p.minWidth, step);
  uint8_t* ro = g_sensorCtrlStruct.readOnlySegment;
  if (step != 0xFF && step != 0) {
    WriteWord(ro, kRoWidthIncrement, step);
    WriteWord(ro, kRoOffsetXIncrement, step);
  }
  WriteWord(ro, kRoSensorWidth, p.sensorWidth);
  WriteWord(ro, kRoWidthMax, p.sensorWidth);
  WriteWord(ro, kRoSensorHeight, p.sensorHeight);
  WriteWord(ro, kRoHeightMax, p.sensorHeight);
  WriteWord(ro, kRoWidthMin, p.minWidth);
  WriteWord(ro, kRoHeightMin, p.minHeight);
  uint8_t* ifc = g_sensorCtrlStruct.imageFormatSegment;
  WriteWord(ifc, kIfcOffsetX, 0);
  WriteWord(ifc, kIfcOffsetY, 0);
  WriteWord(ifc, kIfcWidth, p.sensorWidth);
  WriteWord(ifc, kIfcHeight, p.sensorHeight);
  p.windowWidth = p.sensorWidth;
  p.windowHeight = p.sensorHeight;
  p.windowOffsetX = 0;
  p.windowOffsetY = 0;
  // The controller takes width and height in 16 bits each, so both must stay below 65536, while
  // the pixel count is multiplied in 32 bits.
  init_SensCtrlMulti_CtrlRam(static_cast<sctrl_multi_dev*>(p.sensorController), static_cast<uint16_t>(p.sensorWidth),
                             static_cast<uint16_t>(p.sensorHeight),
                             static_cast<uint32_t>(p.sensorWidth) * static_cast<uint32_t>(p.sensorHeight));
  return 0;
}

// Describes two blocks, each as high as the sensor. With 1024 lines the block-scan height limit is
// 2048 and the largest vertical offset 1024. Needs the height that the driver has set, and returns
// the lines per block.
int32_t internalSensorInitWindowRegistersBlockScan() {
  const int32_t lines = g_pSensorParameter->sensorHeight;
  WriteWord(g_sensorCtrlStruct.imageFormatSegment, kIfcBlockscanLinesPerBlock, lines);
  WriteWord(g_sensorCtrlStruct.imageFormatSegment, kIfcBlockscanBlockCount, 2);
  // The block-scan variables, not HeightMax: a sensor out of block-scan mode keeps its own limits.
  WriteReadOnlyWord(kRoBlockScanHeightMax, static_cast<uint32_t>(2 * lines));
  WriteReadOnlyWord(kRoBlockScanOffsetYMax, static_cast<uint32_t>(lines));
  return lines;
}

// Gives an unrecognised sensor a small but consistent description, so that the rest of the camera
// can still start: 256 by 256 pixels at 10 frames per second. The -1 it returns does not stop
// sensorInit, since IdentifyAndRunDriver ignores it.
int internalSensorUnknownSensorInit() {
  if (g_dbgMask & 0x1) {
    dbgOutput("+%s\n", "internalSensorUnknownSensorInit");
    dbgOutput("***** Unknown sensor *****\n");
  }
  SensorParameter& p = *g_pSensorParameter;
  p.sensorWidth = p.sensorHeight = 256;
  p.minWidth = p.minHeight = 16;
  p.pixelClock = 20000;
  // Reads the size and minimum set just above, so it cannot move ahead of them.
  internalSensorInitWindowRegisters();
  for (uint32_t k = 0; k < 3; ++k) WriteReadOnlyWord(kReadOnlyPixelColorFilter + 4 * k, 0);
  CapabilityStore* caps = g_sensorCtrlStruct.caps;
  const uint32_t clock10MHz = 1;
  CAPS_SetBits(caps, 384, &clock10MHz, 1);
  uint8_t* ro = g_sensorCtrlStruct.readOnlySegment;
  int32_t gainScale = 0;
  // The gain limits are scaled values. With the default scale of 1000 they become -3000 and 30000;
  // without a read-only segment the scale stays 0 and nothing is written.
  if (ro) std::memcpy(&gainScale, ro + kRoGainScale, 4);
  WriteWord(ro, kRoGainMin, -3 * gainScale);
  WriteWord(ro, kRoGainMax, 30 * gainScale);
  WriteWord(ro, kRoBlackLevelMin, 0);
  WriteWord(ro, kRoBlackLevelMax, 15);
  WriteWord(ro, kRoExposureTimeMin, 10);
  WriteWord(ro, kRoExposureTimeMax, 1000000);
  WriteWord(g_sensorCtrlStruct.acquisitionSegment, kAcExposureTime, 20000);
  WriteWord(g_sensorCtrlStruct.imageFormatSegment, kIfcDeviceClockFrequency, 10000);
  // Replaces the stub, whose -1 would otherwise be taken as the maximum frame rate by sensorInit
  // and the manager.
  g_pSensorFunction[sensorslot::sensorCalculateMaxFPS] = sensorUnknownCalculateMaxFPS;
  if (g_dbgMask & 0x1) dbgOutput("-%s\n", "internalSensorUnknownSensorInit");
  return -1;
}

void internalSensorLogFunctionPointer() {
  if (!(g_dbgMask & 0x100) || !g_pSensorFunction) return;
  dbgOutput("SensorFunctions:\n");
  for (int slot : kLoggedSlots)
    dbgOutput("%s: 0x%p\n", kSlotNames[slot], reinterpret_cast<void*>(g_pSensorFunction[slot]));
}

int GetSensorMessage(char* destination) {
  if (destination) std::memcpy(destination, g_sensorMessage, std::strlen(g_sensorMessage));
  return 0;
}

// Text beyond 127 characters is cut and the buffer stays terminated. A null pointer keeps the
// current message; the next sensorInit resets it.
void SensorSetMessage(const char* text) {
  if (text) std::snprintf(g_sensorMessage, sizeof g_sensorMessage, "%s", text);
}

uint32_t GetSensorPLLUnlockedCount() { return g_SensorPllUnlockedCount; }
void CheckSensorPLLUnlocked() {}
int ReadInternalSensorInfo() { return g_pSensorFunction[sensorslot::sensorReadInternalInfo](0, 0, 0, 0); }
// This and the queries below read the record directly, so they may be called only after sensorInit
// has allocated it.
int DoesSensorNeedHmaxRelatedUpdateForWidthChanges() { return g_pSensorParameter->needsHmaxUpdateForWidth; }
int DoesSensorNeedUpdateForTriggerSelectionChanges() { return g_pSensorParameter->needsUpdateForTriggerSelection; }
int DoesSensorSupportRegisterAccessForDebugging() { return g_pSensorParameter->registerAccessForDebugging; }
int DoesSensorSupportSensorIdAccessForDebugging() { return g_pSensorParameter->sensorIdAccessForDebugging; }
int DoesSensorSupportSequenceredScaling() { return g_pSensorParameter->sequencedScalingSupported; }

SensorCtrlStruct* sensorGetSensorCtrlStruct() { return g_pSensorCtrlStruct; }
SensorParameter* sensorGetSensorParameter() { return g_pSensorParameter; }
SensorParameter* SM_sensorGetSensorParameter() { return g_pSensorParameter; }
int32_t* sensorGetActAcquisitionReg() { return g_actAcquisition; }
int32_t* sensorGetActImageFormatCtrl() { return g_actImageFormat; }
int32_t* sensorGetActCommonRWReg() { return g_actCommonRW; }
int32_t sensorGetTemporaryFrameRate() { return g_pSensorParameter->temporaryFrameRate; }
// Reads the limit from the register segment, so a change made there by the driver is seen. Without
// a segment the result is 0.
int32_t sensorGetAbsoluteMaxSensorFP100S() {
  int32_t value = 0;
  if (g_sensorCtrlStruct.readOnlySegment) std::memcpy(&value, g_sensorCtrlStruct.readOnlySegment + kRoFrameRateMax, 4);
  return value;
}
// Calls the driver's function with zeros, whereas sensorInit passes real pointers. A driver's
// implementation has to cope with both.
int32_t sensorGetCurrentMaxSensorFP100S() {
  return g_pSensorFunction[sensorslot::sensorCalculateMaxFPS](0, 0, 0, 0);
}
