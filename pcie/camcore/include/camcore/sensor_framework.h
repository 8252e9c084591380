// The sensor framework: the table of sensor operations every sensor driver fills, the sensor
// parameter record the drivers and the framework share, the shadow registers, sensorInit, the
// sensor board's EEPROM record and the sensor register init-value references. Global state, one
// instance per camera core; all of it runs on the dispatcher's thread or during start-up.
#pragma once

#include <cstddef>
#include <cstdint>

struct CapabilityStore;
struct FpgaDescriptionRecord;
struct sctrl_multi_dev;
struct spi_simple_dev;
struct osCriticalSection;

// A slot of the sensor function table: up to four pointer-sized arguments.
using SensorFunction = int32_t (*)(intptr_t, intptr_t, intptr_t, intptr_t);
inline constexpr int kSensorFunctionSlots = 58;

struct SensorCtrlStruct {
  uint8_t* imageFormatSegment;  // IFC_RW
  uint8_t* readOnlySegment;     // COMMONREADONLY
  uint8_t* commonSegment;       // COMMON_RW
  uint8_t* privateSegment;      // ZO_RW
  uint8_t* commandSegment;      // ZO_W
  CapabilityStore* caps;                 // BITFIELDSEGMENT
  uint8_t* acquisitionSegment;  // AC_RW
  uint8_t* advancedSegment;     // ADV_RW
  void (*hardwareClockCallback)(uint32_t);
};

#pragma pack(push, 1)
// Stored at address 0 of the sensor board's EEPROM.
struct SensorInfoRecord {
  uint16_t type;
  uint16_t colourMode;  // 1 colour, 0 grey
  uint16_t revisionMajor;
  uint16_t revisionMinor;
  uint8_t extra[2];
};
#pragma pack(pop)
static_assert(sizeof(SensorInfoRecord) == 10, "the record's layout in the EEPROM");

struct SensorArea {
  int32_t enable, first, last;
};

struct SensorParameter {
  // Where the sensor drivers know a field by another name, its comment gives that name.
  int32_t sensorWidth, sensorHeight, minWidth, minHeight;
  int32_t reserved0;
  int32_t maxHeightWithSensorBinning;  // maxScaledHeight
  int32_t heightIncrement;
  int32_t pixelClock;  // sensorClockKHz
  int32_t widthIncrement, tapSorterMode, controlWordBit5;
  int32_t triggerMode;
  int32_t reserved1;
  int32_t triggerReadyTimeout, frameRateGeneratorMode, triggerOverlap;
  int32_t frameTriggerOutput;  // frameRateControlMode: also the exact frame rate's output
  int32_t exposureSignalOutput;
  int32_t numberOfFrames;
  int32_t reserved2;
  int32_t triggerParameter, acquisitionTriggerMode, acquisitionEndMode, readoutSignalOutput, exposureMode;
  int32_t exposureTime;
  int32_t temporaryFrameRate;  // frameRateLimit
  float frameDuration;         // framePeriodUs
  int32_t updateFlags;  // pendingUpdate
  int32_t freeRunByFrameRate, pllSelect, bitDepth;
  float readoutTime;  // readoutNs
  float timingRowsTime;
  SensorInfoRecord sensorInfo;
  float rowTime;
  int32_t driverTiming[16];
  int32_t dualOutputDirection, dualOutputMode;
  uint64_t dataOutputDelay;
  int32_t outputClockShift;  // rowOffset
  int32_t shutterMode;
  int32_t sequencerSupported;         // supportsSequencer
  int32_t sequencedScalingSupported;  // supportsSequencerScaling
  int32_t frameBurstAsFrameTrigger;  // the drivers' handlesTriggerModes
  int32_t allowsTriggerOverlap;      // 0: the sensor offers no TriggerOverlap
  int32_t sensorSpecificBit9;        // bit 9 of the interface word at a clock change
  int32_t triggerWidthWithGlobalReset;  // the drivers' modeChangeWithoutSuspend
  int32_t rollingShutterSensor;  // isRollingShutter
  int32_t globalResetActive;
  int32_t shutterModeByDriver;  // shutterModeSwitchable
  int32_t noFpgaScaling;
  int32_t needsHmaxUpdateForWidth;         // needsHmaxUpdateOnWidthChange
  int32_t needsUpdateForTriggerSelection;  // needsUpdateOnTriggerSelection
  int32_t registerAccessForDebugging;      // supportsRegisterAccessDebug
  int32_t sensorIdAccessForDebugging;      // supportsSensorIdAccessDebug
  int32_t multiAreaCount;
  SensorArea columnAreas[8], rowAreas[8];
  int32_t multiAreaResult[4];
  int32_t enabledAreaCount;
  int32_t lastMultiAreaMode;  // lastAreaMode
  int32_t driverField;
  int32_t binningCapabilities[9];
  // The factors the sensor itself applies (1 or 2); the drivers' sensorBinningH and sensorBinningV,
  // sensorDecimationH and sensorDecimationV, sensorSkipH and sensorSkipV.
  int32_t scaleH1, scaleV1, scaleH2, scaleV2, scaleH3, scaleV3;
  int32_t windowWidth, windowHeight, windowOffsetX, windowOffsetY;
  // White balance ratios in thousandths that BalanceRatio starts from.
  int32_t balanceRatioRedDefault, balanceRatioBlueDefault, balanceRatioGreenDefault;
  int32_t sequencerMode, mixedFullAndBinningSets;
  void* systemSwitches;
  void* sensorController;
  int32_t maxDefectivePixelCount;  // maxDefectivePixels
  int32_t payloadPixelCount;  // blockScanPixels
  int32_t settleTime;  // hardwareClockSettleMs: slept after the standby release of a clock change
  int32_t frameRateMultiplier;
  int32_t updateRegistersOnFrame, controlWordBit8;
  int32_t pivFirstArea[4];
  uint32_t* firstGain;
  int32_t pivSecondArea[4];
  uint32_t* secondGain;
  int32_t pivMaxWidth;
  uint8_t whiteBalanceInSensor, whiteBalancePending;
  int32_t dualAdcReadout;  // 1 while the sensor reads out through both of its ADCs
};

// Init-value reference table entry: register tables 0 common, 1 8-bit, 2 10-bit, 3 12-bit.
struct SensorInitValueReference {
  int32_t sensorType;
  const void* tables[4];
};
using SensorInitValueLoader = const void* (*)(int32_t type, int32_t index);

extern "C" {
extern SensorFunction* g_pSensorFunction;
extern SensorParameter* g_pSensorParameter;
extern SensorCtrlStruct* g_pSensorCtrlStruct;
extern osCriticalSection* g_pAutoModeUpdateCriticalSection;
extern uint32_t g_SensorPllUnlockedCount;
}

// The function table's slots in their order, under the names of the operations they hold.
namespace sensorslot {
enum : int {
  sensorApplyCalibrationData,
  sensorCalculateMaxFPS,
  sensorCalculateRowTime,
  sensorCtrlSetDynRegistersInternal,
  sensorForceExposureEnd,
  sensorForceGlobalResetToStart,
  sensorForceRollingShutterBeforeStart,
  sensorGetBlackOrBlankRows,
  sensorGetExposureTimeIncrement,
  sensorGetGAINDLYSetting,
  sensorGetGSDLYSetting,
  sensorGetGMRWTSetting,
  sensorGetGTWAITSetting,
  sensorGetHMaxSetting,
  sensorGetVMaxSetting,
  sensorGetOutputDelayRows,
  sensorGetExposureStartDelay,
  sensorInitializeConfiguration,
  sensorInitializeSpecific,
  sensorInitializeStandardRegisters,
  sensorSetDigitizationBitDepth,  // sensorInitializeModeRegisters
  sensorRewriteDualCtrlMachineTiming,
  sensorSetAcquisitionTriggerMode,
  sensorSetAcquisitionEndMode,
  sensorSetAllGains,
  sensorSetAutoGainInternal,
  sensorSetAutoExposeInternal,
  sensorSetBlackLevel,
  sensorSetDualAdcMode,
  sensorSetGain,
  sensorSetGainMode,
  sensorSetExactFPS,
  sensorSetExpose,
  sensorSetExposeMode,
  sensorSetMultiExposure,
  sensorSetMultiExposureCount,
  sensorSetPixelClock,
  sensorSetShutterMode,
  sensorSetTestImage,
  sensorReadInternalInfo,
  sensorSetTriggerMode,
  sensorUndoForceExposureEnd,
  sensorUpdateScalingAndWindowInternal,
  sensorUpdateHeightInternal,
  sensorUpdateDualCtrlMachine,
  reserved,
  sensorUpdateSensor,
  sensorUpdateTriggerFallProhibitedPeriod,
  sensorUpdateTimingConstants,      // sensorUpdateBlankRows
  sensorCheckNewFrameRateInternal,  // sensorCheckFrameRate
  sensorReadInternalTemperatureSensor,
  sensorUpdateSensorRegister,
  sensorUpdateShutterTimingSM2,
  sensorSetFastTriggerMode,
  sensorSetMasterbit,  // sensorSetMasterPin
  sensorSetMasterMode,
  sensorRunControlSequence,
  sensorSetStandbyControl,
};
static_assert(sensorSetStandbyControl + 1 == kSensorFunctionSlots);
}  // namespace sensorslot

static_assert(sensorslot::sensorCalculateMaxFPS == 1 && sensorslot::sensorGetExposureStartDelay == 16 &&
              sensorslot::sensorSetPixelClock == 36 && sensorslot::reserved == 45 &&
              sensorslot::sensorUpdateShutterTimingSM2 == 52);

int sensorInit(const SensorCtrlStruct* control, void* systemSwitches, void* sensorController);
int sensorUninit();
const char* GetSensorName(int32_t type);
// Micrometres; false for a type without a pixel size.
bool GetSensorPixelSize(int32_t type, float* size);
int GetSensorInfo(uint8_t* out10);
int GetSensorMessage(char* destination);
// A driver that refuses its sensor names the reason here (cut to the buffer).
void SensorSetMessage(const char* text);
uint32_t GetSensorPLLUnlockedCount();
// The sensor PLL watch: this build has none, so nothing counts.
void CheckSensorPLLUnlocked();
int ReadInternalSensorInfo();
int DoesSensorNeedHmaxRelatedUpdateForWidthChanges();
int DoesSensorNeedUpdateForTriggerSelectionChanges();
int DoesSensorSupportRegisterAccessForDebugging();
int DoesSensorSupportSensorIdAccessForDebugging();
int DoesSensorSupportSequenceredScaling();

SensorCtrlStruct* sensorGetSensorCtrlStruct();
SensorParameter* sensorGetSensorParameter();
SensorParameter* SM_sensorGetSensorParameter();
int32_t* sensorGetActAcquisitionReg();
int32_t* sensorGetActImageFormatCtrl();
int32_t* sensorGetActCommonRWReg();
int32_t sensorGetTemporaryFrameRate();
int32_t sensorGetCurrentMaxSensorFP100S();
// The maximum of AcquisitionFrameRate in the read-only segment (frames per 100 s).
int32_t sensorGetAbsoluteMaxSensorFP100S();

void internalSensorLogFunctionPointer();
int32_t sensorFuncNotImplemented(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t sensorStoreExposeMode(intptr_t mode, intptr_t, intptr_t, intptr_t);
int internalSensorUnknownSensorInit();
int internalSensorInitWindowRegisters();
// The smallest multiple of the FPGA's width step above minWidth; step 0xFF (none) keeps it.
int32_t sensorRoundMinWidthToStep(int32_t minWidth, uint8_t step);
// Block-scan defaults: two blocks of the sensor's height; returns the lines per block.
int32_t internalSensorInitWindowRegistersBlockScan();

// ---- the sensor controller's handle and the register writers (start-up) ----
// The sensor framework at start-up: the init-value references, the sensor controller's handle and
// the register writers of the sensor side's FPGA functions.
void SensorFrameworkStartUp();
// IoWrite32 at byte offset 4 * index.
void IoWriteWordIndexed(uint32_t base, uint32_t index, uint32_t value);
// Opens the first sensor controller instance there is; the result of its user-data allocation,
// 0 without a controller (the handle stays null).
int allocateGlobalSensorControllerHandle();
sctrl_multi_dev* sensorGetGlobalSensorControllerHandle();
sctrl_multi_dev* sensor_handle_init(const char* deviceName);
// Opens "/dev/spi_simple_0" once; both writers become IoWriteWordIndexed. The SPI handle or null.
spi_simple_dev* SCW_InitializeAndDisableHWDescriptor();
void switch_to_macro_writing();
// 0 into each dynamic register from first to the controller's count; -1 without a controller.
int SCW_WriteRemainingDynRegistersAndActivateAll(sctrl_multi_dev* controller, int first);
// This build's init-value reference table (39 entries) for SensorSetInitValueReferences.
const SensorInitValueReference* SensorGetInitValueMapReference();
int SensorGetInitValueMapNumOfElements();

int SensorSetInitValueReferences(const SensorInitValueReference* table, int count);
int SensorDefinedInInitValueReferences(int32_t type);
const void* SensorLoadInitValue(int32_t type, int32_t index);
void SensorOverwriteInitValueLoader(SensorInitValueLoader loader);
const void* SensorDefaultInitValueLoader(int32_t type, int32_t index);

// ---- the sensor board's EEPROM (device 4) ----
int SE_Initialize(SensorInfoRecord* record);
int SE_ReadSensorInfo();
// Writes 4 bytes (10 when full) of sensor information and reads the record back; 0 when verified.
int SE_WriteSensorInfo(const uint8_t* data, uint32_t full);
// Replaces item 17..22 (type, colour mode, revision major and minor, the two extra bytes) and writes
// the record; -1 for another item.
int SE_UpdateSensorInfoFromHiddenGenICamRegisters(uint32_t item, uint32_t value);
// Item 17..22 of the cached record into value (the extra bytes into byte; 18 also names the colour
// mode in text); 0, or -201 for another item.
int SE_ReadDeviceInfoIntoCustomRegisters(uint32_t item, uint32_t* value, uint32_t* byte, char* text);
int sensorEepromCalibDataReadWrite(int area, uint8_t* buffer, int length, int* out, int direction);
