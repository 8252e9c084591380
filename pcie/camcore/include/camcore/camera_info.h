// The camera information the producer reads before it creates the core: identity from the
// non-volatile record, the firmware versions, and where the acquisition registers are.
#pragma once

#include <cstdint>

#include "camcore/dbg_output.h"
#include "camcore/eeprom.h"

struct CameraInfo {
  uint32_t initialised;  // 1 once filled
  char serialNumber[20];
  char model[32];
  char firmwareVersionInEeprom[32];  // "a.b.c.d" of the record's last firmware version
  char firmwareVersion[32];          // this library's
  char deviceVersion[8];
  uint32_t fpgaVersion;
  char typeSuffix[24];
  uint64_t informationVersion;  // 5: the register addresses are valid
  uint64_t registerAddresses[5];
  char userDefinedName[16];
  uint8_t flashImageMatches;  // 1 when the embedded image's (or image file's) CRC equals the record's
};
static_assert(sizeof(CameraInfo) == 232, "the record the producer copies");

inline constexpr uint32_t CAMERA_INFO_FPGA_VERSION = 0x3080001;
inline constexpr uint64_t CAMERA_INFO_VERSION = 5;
// Names a firmware image file that stands in for the image this core carries: UpdateFirmware
// writes it, the camera information compares its CRC with the record's.
inline constexpr char CAMCORE_FIRMWARE_IMAGE_ENV_VAR[] = "ZO_CAMCORE_FIRMWARE_IMAGE";

extern "C" {
// "VIVEDEVA_OVERRIDE_EEPROM": the record's defaults stand in for the stored record.
ZO_CAMCORE_EXPORT extern const char* pOVERRIDE_EEPROM_ENV_VAR;
// "VIVEDEVA_OVERRIDE_FWVER_CHECK": the camera's firmware counts as this library's.
ZO_CAMCORE_EXPORT extern const char* pOVERRIDE_FWVER_CHECK_ENV_VAR;
}

// 0: the process-wide record zeroed and filled.
int CameraInfoInitialize(uint32_t deviceIndex);
// 0, or -1 for a null record; a filled record is left as it is.
int CIInitialize(uint32_t deviceIndex, CameraInfo* info);
// The record's device version as a number.
double GetHWRevision();
// The image file named by CAMCORE_FIRMWARE_IMAGE_ENV_VAR, or null when none is named.
const char* CameraFirmwareImagePath();
// Init's report of the camera's firmware against this library's and the identity registers it
// fills from the camera information and the record.
void CameraInfoPublish(uint32_t familyCode);
