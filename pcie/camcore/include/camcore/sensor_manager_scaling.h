// Binning, decimation, window and multi-area of the sensor manager: which share of each factor
// the sensor and which the FPGA's binning stage performs, the validation of factor writes, the
// window at the sensor, and the merging of the multi-area mode's areas. Firmware-style: 0/-1.
#pragma once

#include <cstdint>

struct SensorManager;

// Image-format registers (IFC_RW).
inline constexpr uint32_t SM_WIDTH = 0x1010020, SM_HEIGHT = 0x1010024, SM_OFFSET_X = 0x1010028,
                          SM_OFFSET_Y = 0x101002C, SM_LINES_PER_BLOCK = 0x1010030;
inline constexpr uint32_t SM_BINNING_H = 0x10100F0, SM_BINNING_V = 0x10100F8, SM_DECIMATION_H = 0x1010100,
                          SM_DECIMATION_V = 0x1010108;
// The mode of each factor sits in the word before it: 1 Sum / Discard, 2 Average.
inline constexpr uint32_t SM_MODE_OFFSET = 4;
inline constexpr uint32_t SM_SEQUENCER_SET_LOAD = 0x10000C0;
inline constexpr uint32_t SM_VERTICAL_OFFSET_MAX = 0x1000024;

// The multi-area registers by their feature names. The area features show the area that
// zoAreaSelector selects; the four resulting fields are the manager's answer for it.
namespace smreg {
inline constexpr uint32_t zoAreaSelector = 0x1010038, zoAreaEnable = 0x101003C, zoAreaWidth = 0x1010040,
                          zoAreaHeight = 0x1010044, zoAreaOffsetX = 0x1010048, zoAreaOffsetY = 0x101004C;
inline constexpr uint32_t zoAreaResultingOffsetX = 0x1010050, zoAreaResultingOffsetY = 0x1010054,
                          zoAreaResultingHorizontalIndex = 0x1010058,
                          zoAreaResultingVerticalIndex = 0x101005C;
inline constexpr uint32_t zoMultiAreaMode = 0x101009C;
inline constexpr uint32_t zoMultiAreaModeAvailable = 0x100023C;  // read-only, 1 with two or more areas
}  // namespace smreg

// Factor order of the six: binning H, binning V, averaging H, averaging V, decimation H, decimation V.
enum SmFactor { SM_BIN_H, SM_BIN_V, SM_AVG_H, SM_AVG_V, SM_DEC_H, SM_DEC_V, SM_FACTORS };
// Mask order of the nine: binning H, V, both; averaging H, V, both; decimation H, V, both.
enum SmMask { SM_MASK_BIN_H, SM_MASK_BIN_V, SM_MASK_BIN_HV, SM_MASK_AVG_H, SM_MASK_AVG_V, SM_MASK_AVG_HV,
              SM_MASK_DEC_H, SM_MASK_DEC_V, SM_MASK_DEC_HV, SM_MASKS };

struct SmScalingState {
  int32_t request[SM_FACTORS];  // what is still to be realised
  int32_t sensor[SM_FACTORS];
  int32_t fpga[SM_FACTORS];
};

// ---- the split ----
// Requests from the four factors and their modes (1 Sum or Discard, 2 Average); a factor whose
// mode is not 1 keeps its previous Sum/Discard request.
void SM_SplitScalingRequest(int32_t binningH, int32_t binningV, int32_t decimationH, int32_t decimationV,
                            int32_t modeBH, int32_t modeBV, int32_t modeDH, int32_t modeDV);
// The sensor's share by the first rule that applies, then the FPGA's (one factor per direction).
void SM_AssignSensorScaling();
void SM_AssignFpgaScaling();
void SM_GetFpgaScalingParameters(int32_t out[SM_FACTORS]);
const SmScalingState* SM_ScalingState();
// The FPGA's nine masks (1: factor 1 only; 0x1F: 1 to 16).
int32_t* SM_FpgaScalingMasks();

// ---- the register path ----
// The dispatcher's PreWrite: validates factor writes (powers of two 1-128); the error bits
// (4 BinningHorizontal, 8 BinningVertical, 16 DecimationHorizontal, 32 DecimationVertical) when
// the write touches a factor, else 0.
int SensorManagerPreWrite(uint32_t address, const void* data, uint64_t length, bool* flag);
int SM_UpdateScaling(SensorManager* record);
// Blocks of a block-scan readout (zoBlockscanBlockCount while DeviceScanType is block scan), else 0;
// the sensor manager's.
int32_t SM_BlockScanBlockCount();
int SM_SetScaling(int32_t binningH, int32_t binningV, int32_t decimationH, int32_t decimationV, int32_t modeBH,
                  int32_t modeBV, int32_t modeDH, int32_t modeDV, int32_t offsetX, int32_t offsetY, int32_t width,
                  int32_t height, int32_t pivArea);
// Feature bits and mode values of the factors; `inhibitFpgaScaling` is the sensor manager's switch.
struct SmScalingMaxima {
  int32_t binningH, binningV, decimationH, decimationV;
};
int SM_InitBinningCaps(int inhibitFpgaScaling);
SmScalingMaxima SM_GetScalingMaxima();

// ---- multi-area ----
struct SmUserArea {
  int32_t enable, offsetX, offsetY, width, height;
  int32_t resultingOffsetX, resultingOffsetY, resultingHorizontalIndex, resultingVerticalIndex;
};
inline constexpr int SM_MAX_AREAS = 8;
// The host's areas (the register binding is the sensor manager's).
SmUserArea* SM_UserAreas();
int SM_AreaCount();
// Area count and the default areas; zoMultiAreaModeAvailable, the area features and the selected
// area's registers.
int SM_InitMultiAreas();
// PreWrite of the area registers: 64 for a selector outside the areas, 128 for an area that would
// leave the sensor (the write is dropped); 0 otherwise.
int SM_AreaPreWrite(uint32_t address, const void* data, uint64_t length);
// A zoShutterMode write of a mode the sensor does not offer (its entry in the shutter-mode
// capability group is clear and it is not the mode in force): GENCP_INVALID_PARAMETER, else 0.
int SM_ShutterModePreWrite(uint32_t address, const void* data, uint64_t length);
// After a write of the area registers: the selected area's values go into the host's areas
// (before the merge), and the selected area's registers are refreshed from them (after it).
void SM_StoreSelectedArea(uint32_t address, uint64_t length);
void SM_LoadSelectedArea();
// mode: zoMultiAreaMode (0 off, 1 combined, 2 overlapped).
int SM_UpdateMultiAreas(int mode);
void SM_LeaveMultiAreaMode(int mode);
void SM_SaveSingleAreaWindow();
void SM_UpdateMultiAreaPacket();
