/* The USB access library that the producer loads by name ("libusbK"): device lists, overlapped
 * pools and waits, hot-plug notification and a per-device driver API table with pipe transfers,
 * control transfers and pipe policies. Every entry point returns non-zero for success; on failure
 * the calling thread's last error (UsbK_GetLastError) holds a system error code below. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZO_USBK_BUILDING)
#define USBK_API __attribute__((visibility("default")))
#else
#define USBK_API
#endif

typedef int BOOL;

/* The file name of the kit's udev rules for its USB cameras (installed in share/orvant-duzudav/udev/). */
#define USBK_UDEV_RULES_FILE "60-orvant-duzudav-usb.rules"

/* System error codes the layer reports. */
#define USBK_ERROR_SUCCESS 0
#define USBK_ERROR_ACCESS_DENIED 5 /* the user may not open the device (no udev rules for it) */
#define USBK_ERROR_INVALID_HANDLE 6
#define USBK_ERROR_NOT_ENOUGH_MEMORY 8
#define USBK_ERROR_BAD_LENGTH 24
#define USBK_ERROR_GEN_FAILURE 31
#define USBK_ERROR_NOT_SUPPORTED 50
#define USBK_ERROR_INVALID_PARAMETER 87
#define USBK_ERROR_SEM_TIMEOUT 121
#define USBK_ERROR_NO_MORE_ITEMS 259
#define USBK_ERROR_OPERATION_ABORTED 995
#define USBK_ERROR_IO_INCOMPLETE 996
#define USBK_ERROR_IO_PENDING 997
#define USBK_ERROR_DEVICE_NOT_CONNECTED 1167
#define USBK_ERROR_CANCELLED 1223
#define USBK_ERROR_RESOURCE_IN_USE 170

typedef void* KLST_HANDLE;
typedef void* KUSB_HANDLE;
typedef void* KOVL_POOL_HANDLE;
typedef void* KOVL_HANDLE;
typedef void* KHOT_HANDLE;

#define USBK_TEXT_MAX 256

/* One device of a list. Text fields are zero-terminated. */
typedef struct KLST_DEVINFO {
  int32_t DriverID;
  int32_t Vid;
  int32_t Pid;
  int32_t BusNumber;
  int32_t DeviceAddress;
  char DeviceID[USBK_TEXT_MAX];           /* device instance id, unique per device */
  char DeviceInterfaceGUID[USBK_TEXT_MAX];
  char InstanceID[USBK_TEXT_MAX];
  char Mfg[USBK_TEXT_MAX];
  char DeviceDesc[USBK_TEXT_MAX];
  char Service[USBK_TEXT_MAX];
  char DevicePath[USBK_TEXT_MAX];         /* the device's name in the topology tree ("1-2.4") */
  char SerialNumber[USBK_TEXT_MAX];
} KLST_DEVINFO;
typedef KLST_DEVINFO* KLST_DEVINFO_HANDLE;

#define USBK_PIPE_TYPE_CONTROL 0
#define USBK_PIPE_TYPE_ISOCHRONOUS 1
#define USBK_PIPE_TYPE_BULK 2
#define USBK_PIPE_TYPE_INTERRUPT 3

typedef struct WINUSB_PIPE_INFORMATION {
  int32_t PipeType;
  uint8_t PipeId;
  uint16_t MaximumPacketSize;
  uint8_t Interval;
} WINUSB_PIPE_INFORMATION;

typedef struct WINUSB_SETUP_PACKET {
  uint8_t RequestType;
  uint8_t Request;
  uint16_t Value;
  uint16_t Index;
  uint16_t Length;
} WINUSB_SETUP_PACKET;

/* Pipe policies. */
#define USBK_PIPE_TRANSFER_TIMEOUT 0x03 /* uint32 ms, 0 = none */
#define USBK_RAW_IO 0x07                /* uint8 boolean */
#define USBK_MAXIMUM_TRANSFER_SIZE 0x08 /* uint32, read only */

#define KOVL_POOL_FLAG_NONE 0
#define OVL_POOL_SIZE 8

/* OvlK_Wait: a wait that times out cancels that one transfer and fails with USBK_ERROR_CANCELLED
 * (or succeeds when the transfer completed before the cancel took). */
#define KOVL_WAIT_FLAG_CANCEL_ON_TIMEOUT 0x0002

/* Hot-plug notification types. */
#define KLST_SYNC_FLAG_ADDED 2
#define KLST_SYNC_FLAG_REMOVED 4

typedef void (*KHOT_PLUG_CB)(KHOT_HANDLE hotHandle, KLST_DEVINFO_HANDLE deviceInfo, int32_t plugType);

typedef struct KHOT_PARAMS {
  KHOT_PLUG_CB OnHotPlug;
  uint32_t Flags;
  char PatternMatch_DeviceID[USBK_TEXT_MAX];
  char PatternMatch_DeviceInterfaceGUID[USBK_TEXT_MAX];
  char PatternMatch_DevicePath[USBK_TEXT_MAX];
} KHOT_PARAMS;

/* The driver API table of one device (LibK_LoadDriverAPI). The first argument of each operation is
 * an interface handle (the device's own or an associated one). */
typedef struct KUSB_DRIVER_API {
  BOOL (*Init)(KUSB_HANDLE* interfaceHandle, KLST_DEVINFO_HANDLE deviceInfo);
  BOOL (*Free)(KUSB_HANDLE interfaceHandle);
  BOOL (*GetAssociatedInterface)(KUSB_HANDLE interfaceHandle, uint8_t associatedIndex, KUSB_HANDLE* associated);
  BOOL (*QueryPipe)(KUSB_HANDLE interfaceHandle, uint8_t altSetting, uint8_t pipeIndex, WINUSB_PIPE_INFORMATION* info);
  BOOL (*SetPipePolicy)(KUSB_HANDLE interfaceHandle, uint8_t pipeId, uint32_t policy, uint32_t length, void* value);
  BOOL (*GetPipePolicy)(KUSB_HANDLE interfaceHandle, uint8_t pipeId, uint32_t policy, uint32_t* length, void* value);
  BOOL (*ControlTransfer)(KUSB_HANDLE interfaceHandle, WINUSB_SETUP_PACKET setup, uint8_t* buffer, uint32_t length,
                          uint32_t* transferred, void* overlapped);
  BOOL (*ReadPipe)(KUSB_HANDLE interfaceHandle, uint8_t pipeId, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                   void* overlapped);
  BOOL (*WritePipe)(KUSB_HANDLE interfaceHandle, uint8_t pipeId, const uint8_t* buffer, uint32_t length,
                    uint32_t* transferred, void* overlapped);
  BOOL (*AbortPipe)(KUSB_HANDLE interfaceHandle, uint8_t pipeId);
  BOOL (*ResetPipe)(KUSB_HANDLE interfaceHandle, uint8_t pipeId);
} KUSB_DRIVER_API;

/* The 15 entry points. */
USBK_API BOOL LibK_LoadDriverAPI(KUSB_DRIVER_API* driverAPI, int32_t driverID);
USBK_API BOOL LstK_Init(KLST_HANDLE* list, uint32_t flags);
USBK_API BOOL LstK_Count(KLST_HANDLE list, uint32_t* count);
USBK_API BOOL LstK_MoveReset(KLST_HANDLE list);
USBK_API BOOL LstK_MoveNext(KLST_HANDLE list, KLST_DEVINFO_HANDLE* deviceInfo);
USBK_API BOOL LstK_Free(KLST_HANDLE list);
USBK_API BOOL OvlK_Init(KOVL_POOL_HANDLE* pool, KUSB_HANDLE interfaceHandle, int32_t count, uint32_t flags);
USBK_API BOOL OvlK_Free(KOVL_POOL_HANDLE pool);
USBK_API BOOL OvlK_Duzudav(KOVL_HANDLE* overlapped, KOVL_POOL_HANDLE pool);
USBK_API BOOL OvlK_Release(KOVL_HANDLE overlapped);
/* A time-out leaves the transfer pending (USBK_ERROR_IO_INCOMPLETE) unless the flags ask to cancel
 * it; an aborted one answers USBK_ERROR_OPERATION_ABORTED, a vanished device
 * USBK_ERROR_DEVICE_NOT_CONNECTED. */
USBK_API BOOL OvlK_Wait(KOVL_HANDLE overlapped, int32_t timeoutMs, uint32_t flags, uint32_t* transferred);
USBK_API BOOL OvlK_WaitAndRelease(KOVL_HANDLE overlapped, int32_t timeoutMs, uint32_t* transferred);
USBK_API BOOL OvlK_ReUse(KOVL_HANDLE overlapped);
USBK_API BOOL HotK_Init(KHOT_HANDLE* hotHandle, KHOT_PARAMS* params);
USBK_API BOOL HotK_Free(KHOT_HANDLE hotHandle);

/* Our additions on Linux. */
USBK_API uint32_t UsbK_GetLastError(void);
/* The root of the USB topology tree in sysfs form that belongs to the active back end. */
USBK_API BOOL UsbK_GetTopologyRoot(char* buffer, size_t size);
/* A string descriptor of the device named in the topology tree ("1-2.4"). */
USBK_API BOOL UsbK_GetStringDescriptor(const char* topologyName, uint8_t index, uint16_t languageID, uint8_t* buffer,
                                       uint32_t length, uint32_t* transferred);
/* The active back end: "libusb" or "sim". */
USBK_API const char* UsbK_BackendName(void);
// Why the back end can list no device ("libusb could not start ...", "this system has no USB ..."): TRUE
// and the text, FALSE while it works.
USBK_API BOOL UsbK_GetBackendProblem(char* buffer, size_t size);
/* Simulator control (sim back end only; false otherwise): see sim/u3v/README.md for the commands. */
USBK_API BOOL UsbKSim_Command(const char* command);

#ifdef __cplusplus
}
#endif
