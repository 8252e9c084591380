// The camera information record, its environment overrides and Init's identity registers.
#include "camcore/camera_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "camcore/build_variant.h"
#include "camcore/dbg_output.h"
#include "camcore/entry_points.h"
#include "camcore/firmware_update.h"
#include "camcore/osutils.h"
#include "camcore/register_map.h"

const char* pOVERRIDE_EEPROM_ENV_VAR = "VIVEDEVA_OVERRIDE_EEPROM";
const char* pOVERRIDE_FWVER_CHECK_ENV_VAR = "VIVEDEVA_OVERRIDE_FWVER_CHECK";

namespace {
CameraInfo g_cameraInfo;

constexpr uint64_t kRegisterAddresses[5] = {0x10201B0, 0x10B0000, 0x1000480, 0x100047C, 0x1000444};
constexpr uint32_t kDeviceFirmwareVersion = 0x1000148;
constexpr uint32_t kFirmwareBuildDate = 0x1000168;
constexpr uint32_t kManufacturerInfo = 0x1000504;
constexpr uint32_t kUserSetDefault = 0x10800EC;

// An override counts when set to a non-empty value; each use is logged.
bool Override(const char* name) {
  if (!zo_getenv(name, nullptr, 0)) return false;
  dbgOutput("%s is set: %s\n", name,
            name == pOVERRIDE_EEPROM_ENV_VAR ? "the non-volatile record's defaults are used"
                                             : "the camera's firmware counts as this library's");
  return true;
}

template <size_t N>
void CopyText(char (&field)[N], const char* text, size_t textCapacity) {
  snprintf(field, N, "%.*s", static_cast<int>(textCapacity), text);
}

void VersionText(uint32_t packed, char* text, size_t capacity) {
  if (packed == 0) {
    snprintf(text, capacity, "1.0.0.0");
    return;
  }
  snprintf(text, capacity, "%u.%u.%u.%u", packed >> 24, (packed >> 16) & 0xFF, (packed >> 4) & 0xFFF, packed & 0xF);
}

uint32_t Pack(const char* text) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  sscanf(text, "%3u.%3u.%4u.%2u", &a, &b, &c, &d);
  return ((((a << 8) | (b & 0xFF)) << 12) | (c & 0xFFF)) << 4 | (d & 0xF);
}

void Put(uint32_t address, const void* data, size_t length) {
  uint8_t* field = DM_GetSegmentAddress(address);
  if (field == nullptr) return;
  LockRegisterAccess();
  memcpy(field, data, length);
  UnlockRegisterAccess();
}
}  // namespace

const char* CameraFirmwareImagePath() {
  const char* path = getenv(CAMCORE_FIRMWARE_IMAGE_ENV_VAR);
  return path && *path ? path : nullptr;
}

int CIInitialize(uint32_t, CameraInfo* info) {
  if (info == nullptr) return -1;
  if (info->initialised) return 0;
  uint32_t computedCrc = 0;
  // The image file named in the environment stands in for the embedded image; a broken file matches nothing.
  const bool haveImage = CalculateCRCofBitstream(CameraFirmwareImagePath(), &computedCrc) == 0;
  NonVolatileRecord record;
  bool crcTakenAsEqual = false;
  if (Override(pOVERRIDE_EEPROM_ENV_VAR)) {
    ResetNonVolatileData(&record);
    crcTakenAsEqual = true;
  } else {
    GetNonVolatileData(&record);
  }
  CopyText(info->serialNumber, record.serialNumber, sizeof(record.serialNumber));
  CopyText(info->model, record.productName, sizeof(record.productName));
  uint32_t packed = 0;
  const char* version = GetFirmwareVersion(nullptr, &packed);
  if (Override(pOVERRIDE_FWVER_CHECK_ENV_VAR)) {
    CopyText(info->firmwareVersionInEeprom, version, strlen(version));
    crcTakenAsEqual = true;
  } else {
    VersionText(record.lastFirmwareVersion, info->firmwareVersionInEeprom, sizeof(info->firmwareVersionInEeprom));
  }
  CopyText(info->firmwareVersion, version, strlen(version));
  CopyText(info->deviceVersion, record.deviceVersion, sizeof(record.deviceVersion));
  info->fpgaVersion = kVariant.fpgaVersionWord;
  CopyText(info->typeSuffix, record.typeSuffix, sizeof(record.typeSuffix));
  info->informationVersion = CAMERA_INFO_VERSION;
  memcpy(info->registerAddresses, kRegisterAddresses, sizeof(kRegisterAddresses));
  CopyText(info->userDefinedName, record.userDefinedName, sizeof(record.userDefinedName));
  info->flashImageMatches = crcTakenAsEqual || (haveImage && record.flashImageCrc == computedCrc) ? 1 : 0;
  info->initialised = 1;
  return 0;
}

int CameraInfoInitialize(uint32_t deviceIndex) {
  memset(&g_cameraInfo, 0, sizeof(g_cameraInfo));
  return CIInitialize(deviceIndex, &g_cameraInfo);
}

int GetCameraInfo(CameraInfo* info) {
  if (info == nullptr) return -1;
  *info = g_cameraInfo;
  return 0;
}

double GetHWRevision() {
  NonVolatileRecord record;
  GetNonVolatileData(&record);
  char text[sizeof(record.deviceVersion) + 1] = {};
  memcpy(text, record.deviceVersion, sizeof(record.deviceVersion));
  return strtod(text, nullptr);
}

void CameraInfoPublish(uint32_t familyCode) {
  CameraInfo info;
  GetCameraInfo(&info);
  coreLogInformation("KTR DQ-RL camera (0x%u) last updated using FW version: %s\n", familyCode,
                     info.firmwareVersionInEeprom);
  uint32_t own = 0;
  GetFirmwareVersion(nullptr, &own);
  const uint32_t camera = Pack(info.firmwareVersionInEeprom);
  if (own > camera) {
    coreLogInformation("The camera's firmware is older than the version being used here.\n");
    if (info.flashImageMatches)
      coreLogInformation("However, it is compatible and does not need to be updated.\n");
  } else if (own < camera) {
    coreLogInformation("The camera's firmware appears to be newer than the version being used here.\n");
    if (info.flashImageMatches)
      coreLogInformation("However, it is compatible and does not need to be downgraded.\n");
  } else {
    coreLogInformation("The camera's firmware is the same as the version being used here.\n");
    if (!info.flashImageMatches)
      coreLogWarning("However, it is has an incorrect checksum and should be reprogrammed!\n");
  }
  Put(kDeviceFirmwareVersion, info.firmwareVersionInEeprom, sizeof(info.firmwareVersionInEeprom));
  NonVolatileRecord record;
  GetNonVolatileData(&record);
  const time_t when = static_cast<time_t>(record.lastFirmwareDate);
  struct tm local = {};
  char date[32] = {};
  char stamp[32] = {};
  if (localtime_r(&when, &local) != nullptr && asctime_r(&local, stamp) != nullptr) snprintf(date, sizeof(date), "%s", stamp);
  Put(kFirmwareBuildDate, date, sizeof(date));
  Put(kUserSetDefault, &record.bootSetting, sizeof(record.bootSetting));
  char manufacturer[61] = {};
  snprintf(manufacturer, sizeof(manufacturer), "FW=%s;%.*s", info.firmwareVersionInEeprom,
           static_cast<int>(sizeof(record.typeSuffix)), record.typeSuffix);
  Put(kManufacturerInfo, manufacturer, 48);
}
