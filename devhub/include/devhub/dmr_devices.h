/* Devices at the device manager's C interface: the device list, search, information, open and close. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "devhub/dmr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the search pattern of DMR_GetDevice is compared with (the low byte of searchMode). */
typedef enum TDMR_DeviceSearchMode {
  dmdsmSerial = 1,
  dmdsmFamily = 2,  /* "Family", else "DeviceFamilyName" */
  dmdsmProduct = 3, /* "Product", else "DeviceModelName" */
  /* Flag: choose the match whose "DeviceID" equals the given ID instead of the n-th match. */
  dmdsmUseDevID = 0x8000
} TDMR_DeviceSearchMode;

/* Info types of DMR_GetDeviceInfoEx. */
typedef enum TDMR_DeviceInfoType {
  dmditDeviceInfoStructure = 0, /* a DeviceInfoRecord (200 bytes) */
  dmditDeviceIsInUse = 1,       /* int32: 1 when the device is open in any process */
  dmditDeviceDriver = 2         /* HOBJ of the device's library list in "Drivers" */
} TDMR_DeviceInfoType;

#define DMR_DEVICE_INFO_TEXT_SIZE 38

/* Information of one device (200 bytes); texts are cut to 37 characters and NUL-terminated. */
typedef struct DeviceInfoRecord {
  char serial[DMR_DEVICE_INFO_TEXT_SIZE];
  char family[DMR_DEVICE_INFO_TEXT_SIZE];
  char product[DMR_DEVICE_INFO_TEXT_SIZE];
  char reserved[2];
  int32_t firmwareVersion;
  int32_t deviceId;
  /* "DeviceFamilyName" when the entry has it, else the family. */
  char deviceFamilyName[DMR_DEVICE_INFO_TEXT_SIZE];
  /* "DeviceModelName" when the entry has it, else the product. */
  char deviceModelName[DMR_DEVICE_INFO_TEXT_SIZE];
} DeviceInfoRecord;

/* Lets every driver library that supports it look for devices again and rebuilds the libraries'
 * "Devices" lists. Both arguments must be 0. */
DEVHUB_API int DMR_UpdateDeviceList(int reserved, int reserved2);
/* The number of slots of the device list; device numbers 0 .. count - 1 are valid for
 * DMR_GetDeviceInfo. */
DEVHUB_API int DMR_GetDeviceCount(unsigned int* pDevCnt);

/* Finds a device by pattern: the wildcard character stands for one character, a final wildcard
 * also for any longer rest. Without dmdsmUseDevID, devNr picks the n-th match (from 0); with it,
 * the match whose "DeviceID" is devNr. *pHDev receives the entry, or -1. DMR_DEV_NOT_FOUND when
 * nothing matches. */
DEVHUB_API int DMR_GetDevice(HDEV* pHDev, int searchMode, const char* pSearchString, unsigned int devNr,
                             char wildcard);
/* As DMR_GetDevice; with dmdsmUseDevID the text of "DeviceID" is compared with pDevID. */
DEVHUB_API int DMR_GetDeviceWithStringID(HDEV* pHDev, int searchMode, const char* pSearchString,
                                         const char* pDevID, char wildcard);
/* The information record of the device in slot devNr; the first min(infoSize, 200) bytes are
 * written, the rest of infoSize is zeroed. */
DEVHUB_API int DMR_GetDeviceInfo(unsigned int devNr, DeviceInfoRecord* pInfo, size_t infoSize);
/* Information of a TDMR_DeviceInfoType. *pInfoSize gives the buffer's size and receives the size
 * needed; a null pInfo only reports that size. */
DEVHUB_API int DMR_GetDeviceInfoEx(HDEV hDev, int infoType, void* pInfo, size_t* pInfoSize);

/* Opens a device for this process alone; *pHDrv receives the driver handle. DMR_DRV_ALREADY_IN_USE
 * when the device is open (in this or another process). */
DEVHUB_API int DMR_OpenDevice(HDEV hDev, HDRV* pHDrv);
/* Closes a device that DMR_OpenDevice opened with that driver handle. */
DEVHUB_API int DMR_CloseDevice(HDRV hDrv, HDEV hDev);
/* *pHDrv receives the driver handle of an open device, -1 when the device is closed. */
DEVHUB_API int DMR_GetDriverHandle(HDEV hDev, HDRV* pHDrv);

#ifdef __cplusplus
}
#endif
