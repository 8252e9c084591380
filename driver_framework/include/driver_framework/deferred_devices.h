/* Deferred devices: devices a driver library counts in the device list before they have an entry there.
 * A library with more devices than the object model has room for entries (one list each, 65535 lists
 * and 65535 slots per list) lists them this way; the device manager asks for one device's entry only
 * when a caller looks that device up. The four exports are optional: a library without them has none.
 * Every function returns 0 or a negative error code. */
#ifndef DRIVER_FRAMEWORK_DEFERRED_DEVICES_H
#define DRIVER_FRAMEWORK_DEFERRED_DEVICES_H

#include <stdint.h>

#include "objmodel/objmodel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZO_DEFERRED_DEVICE_TEXT_SIZE 64

/* What the device list shows of a device without building its entry: the entry's "Serial", "Family",
 * "DeviceFamilyName", "Product", "DeviceModelName", "FirmwareVersion" and "DeviceID". */
typedef struct DeferredDeviceDescription {
  char serial[ZO_DEFERRED_DEVICE_TEXT_SIZE];
  char family[ZO_DEFERRED_DEVICE_TEXT_SIZE];
  char familyName[ZO_DEFERRED_DEVICE_TEXT_SIZE];
  char product[ZO_DEFERRED_DEVICE_TEXT_SIZE];
  char modelName[ZO_DEFERRED_DEVICE_TEXT_SIZE];
  int32_t firmwareVersion;
  int32_t deviceId;
} DeferredDeviceDescription;

/* The number of deferred devices after the last DriverEnum, those whose entry exists by now included;
 * they are numbered 0 to count - 1 in list order. */
typedef int (*DriverDeferredDeviceCountFn)(unsigned int* pCount);
#define ZO_DRIVER_DEFERRED_DEVICE_COUNT "DriverDeferredDeviceCount"

/* Describes deferred device index; -2100 for an index beyond the count. */
typedef int (*DriverDescribeDeferredDeviceFn)(unsigned int index, DeferredDeviceDescription* pDescription);
#define ZO_DRIVER_DESCRIBE_DEFERRED_DEVICE "DriverDescribeDeferredDevice"

/* The index of the deferred device with this serial; -2100 when none has it. */
typedef int (*DriverFindDeferredDeviceFn)(const char* pSerial, unsigned int* pIndex);
#define ZO_DRIVER_FIND_DEFERRED_DEVICE "DriverFindDeferredDevice"

/* Creates the entry of deferred device index in the device list, or finds the one made before, and
 * writes its handle (the device handle). Fails with the object model's code when it has no room. */
typedef int (*DriverCreateDeferredDeviceFn)(unsigned int index, HOBJ* pHDev);
#define ZO_DRIVER_CREATE_DEFERRED_DEVICE "DriverCreateDeferredDevice"

/* The exports of a library that has deferred devices. */
int DriverDeferredDeviceCount(unsigned int* pCount);
int DriverDescribeDeferredDevice(unsigned int index, DeferredDeviceDescription* pDescription);
int DriverFindDeferredDevice(const char* pSerial, unsigned int* pIndex);
int DriverCreateDeferredDevice(unsigned int index, HOBJ* pHDev);

#ifdef __cplusplus
}
#endif

#endif /* DRIVER_FRAMEWORK_DEFERRED_DEVICES_H */
