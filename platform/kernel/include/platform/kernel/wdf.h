// The KMDF subset our PCIe function driver uses, over the WDM layer (wdm.h) and the PCI bus
// interface (pci_bus.h): driver and device objects with Plug and Play, power and file callbacks,
// device interfaces, I/O queues and requests, interrupts with DPCs, the register window, and the
// DMA enabler with common buffers and scatter/gather transactions.
//
// A KMDF module's ZoDriverEntry calls WdfDriverCreate; every PCI device registered for the
// module's service name is then added, prepared and started. Requests that devio (or a test)
// sends to such a device arrive in the device's queues.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"

namespace platform::kernel {


struct WdfDriverObject;
struct WdfDeviceObject;
struct WdfDeviceInitObject;
struct WdfQueueObject;
struct WdfRequestObject;
struct WdfFileObject;
struct WdfInterruptObject;
struct WdfDmaEnablerObject;
struct WdfCommonBufferObject;
struct WdfDmaTransactionObject;
using WDFDRIVER = WdfDriverObject*;
using WDFDEVICE = WdfDeviceObject*;
using PWDFDEVICE_INIT = WdfDeviceInitObject*;
using WDFQUEUE = WdfQueueObject*;
using WDFREQUEST = WdfRequestObject*;
using WDFFILEOBJECT = WdfFileObject*;
using WDFINTERRUPT = WdfInterruptObject*;
using WDFDMAENABLER = WdfDmaEnablerObject*;
using WDFCOMMONBUFFER = WdfCommonBufferObject*;
using WDFDMATRANSACTION = WdfDmaTransactionObject*;

// ---- Driver ----
using PFN_WDF_DRIVER_DEVICE_ADD = NTSTATUS (*)(WDFDRIVER driver, PWDFDEVICE_INIT init);
using PFN_WDF_DRIVER_CLEANUP = void (*)(WDFDRIVER driver);
struct WDF_DRIVER_CONFIG {
  PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd = nullptr;
  PFN_WDF_DRIVER_CLEANUP EvtDriverCleanup = nullptr;
};
// Installs the module's dispatch routines and adds every device present for its service.
NTSTATUS WdfDriverCreate(DRIVER_OBJECT* driverObject, const UNICODE_STRING* registryPath,
                         const WDF_DRIVER_CONFIG* config, WDFDRIVER* driver);

// ---- Resources ----
enum CM_RESOURCE_TYPE : uint8_t { CmResourceTypeNull = 0, CmResourceTypeInterrupt = 2, CmResourceTypeMemory = 3 };
struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
  CM_RESOURCE_TYPE Type = CmResourceTypeNull;
  uint64_t Start = 0;   // memory: bus address
  uint64_t Length = 0;  // memory: bytes
  uint32_t MessageCount = 0;  // interrupt: 0 line-based, else messages
};
struct WdfCmResourceListObject;
using WDFCMRESLIST = WdfCmResourceListObject*;
uint32_t WdfCmResourceListGetCount(WDFCMRESLIST list);
// Null past the end.
CM_PARTIAL_RESOURCE_DESCRIPTOR* WdfCmResourceListGetDescriptor(WDFCMRESLIST list, uint32_t index);

// The register window: "mapping" gives an address that only the register accessors below take.
enum MEMORY_CACHING_TYPE : uint8_t { MmNonCached = 0, MmCached = 1 };
void* MmMapIoSpace(uint64_t physicalAddress, size_t length, MEMORY_CACHING_TYPE cacheType);
void MmUnmapIoSpace(void* base, size_t length);
uint32_t READ_REGISTER_ULONG(volatile uint32_t* address);
uint64_t READ_REGISTER_ULONG64(volatile uint64_t* address);
void WRITE_REGISTER_ULONG(volatile uint32_t* address, uint32_t value);

// ---- Device ----
enum WDF_POWER_DEVICE_STATE : uint8_t {
  WdfPowerDeviceD0 = 1, WdfPowerDeviceD1, WdfPowerDeviceD2, WdfPowerDeviceD3, WdfPowerDeviceD3Final
};
using PFN_WDF_DEVICE_PREPARE_HARDWARE = NTSTATUS (*)(WDFDEVICE, WDFCMRESLIST raw, WDFCMRESLIST translated);
using PFN_WDF_DEVICE_RELEASE_HARDWARE = NTSTATUS (*)(WDFDEVICE, WDFCMRESLIST translated);
using PFN_WDF_DEVICE_D0_ENTRY = NTSTATUS (*)(WDFDEVICE, WDF_POWER_DEVICE_STATE previous);
using PFN_WDF_DEVICE_D0_EXIT = NTSTATUS (*)(WDFDEVICE, WDF_POWER_DEVICE_STATE target);
using PFN_WDF_DEVICE_SURPRISE_REMOVAL = void (*)(WDFDEVICE);
struct WDF_PNPPOWER_EVENT_CALLBACKS {
  PFN_WDF_DEVICE_PREPARE_HARDWARE EvtDevicePrepareHardware = nullptr;
  PFN_WDF_DEVICE_RELEASE_HARDWARE EvtDeviceReleaseHardware = nullptr;
  PFN_WDF_DEVICE_D0_ENTRY EvtDeviceD0Entry = nullptr;
  PFN_WDF_DEVICE_D0_EXIT EvtDeviceD0Exit = nullptr;
  PFN_WDF_DEVICE_SURPRISE_REMOVAL EvtDeviceSurpriseRemoval = nullptr;
};
using PFN_WDF_DEVICE_FILE_CREATE = void (*)(WDFDEVICE, WDFREQUEST, WDFFILEOBJECT);
using PFN_WDF_FILE_CLEANUP = void (*)(WDFFILEOBJECT);
using PFN_WDF_FILE_CLOSE = void (*)(WDFFILEOBJECT);
struct WDF_FILEOBJECT_CONFIG {
  PFN_WDF_DEVICE_FILE_CREATE EvtDeviceFileCreate = nullptr;
  PFN_WDF_FILE_CLOSE EvtFileClose = nullptr;
  PFN_WDF_FILE_CLEANUP EvtFileCleanup = nullptr;
};
enum WDF_DEVICE_IO_TYPE : uint8_t { WdfDeviceIoBuffered = 1, WdfDeviceIoDirect = 2 };
void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE type);
void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, const WDF_PNPPOWER_EVENT_CALLBACKS* callbacks);
void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, const WDF_FILEOBJECT_CONFIG* config);
// The bus of the device being added.
PciBus* WdfDeviceInitGetBus(PWDFDEVICE_INIT init);

using PFN_WDF_OBJECT_CONTEXT_CLEANUP = void (*)(WDFDEVICE);
// The context (contextSize bytes, zero-filled) lives as long as the device; cleanup runs before
// it is freed.
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, size_t contextSize, PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup,
                         WDFDEVICE* device);
void* WdfDeviceGetContext(WDFDEVICE device);
WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT file);
PciBus* WdfDeviceGetBus(WDFDEVICE device);
void WdfDeviceSetAlignmentRequirement(WDFDEVICE device, uint32_t alignment);
// Registers and enables a device interface of the class for the device (IoRegisterDeviceInterface);
// user mode lists it with devio's GetDeviceInterfaceList, IoGetDeviceInterfaces lists it here.
NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interfaceClass, const UNICODE_STRING* reference);

enum DEVICE_REGISTRY_PROPERTY : uint8_t { DevicePropertyBusNumber = 1, DevicePropertyAddress = 2 };
// Bus number; address = device << 16 | function.
NTSTATUS WdfDeviceQueryProperty(WDFDEVICE device, DEVICE_REGISTRY_PROPERTY property, uint32_t length, void* buffer,
                                uint32_t* resultLength);

// Configuration space through the bus driver's interface.
struct BUS_INTERFACE_STANDARD {
  uint16_t Size = 0;
  uint16_t Version = 0;
  void* Context = nullptr;
  void (*InterfaceReference)(void* context) = nullptr;
  void (*InterfaceDereference)(void* context) = nullptr;
  uint32_t (*GetBusData)(void* context, uint32_t dataType, void* buffer, uint32_t offset, uint32_t length) = nullptr;
};
inline constexpr uint32_t PCI_WHICHSPACE_CONFIG = 0;
// STATUS_NOT_SUPPORTED when the device has gone.
NTSTATUS WdfFdoQueryForInterface(WDFDEVICE device, BUS_INTERFACE_STANDARD* bus);

// Symbolic link names ("pcikmd-0000_03_00.0-9C074898878A4568AD6F7C8A1BCD002A") of every published instance of the class;
// user mode opens "\\.\" + name.
std::vector<std::string> IoGetDeviceInterfaces(const GUID& interfaceClass);

// ---- Queues and requests ----
enum WDF_IO_QUEUE_DISPATCH_TYPE : uint8_t { WdfIoQueueDispatchSequential = 1, WdfIoQueueDispatchParallel = 2 };
enum WDF_REQUEST_STOP_ACTION_FLAGS : uint8_t {
  WdfRequestStopActionSuspend = 1, WdfRequestStopActionPurge = 2, WdfRequestStopRequestCancelable = 0x10
};
using PFN_WDF_IO_QUEUE_IO_READ = void (*)(WDFQUEUE, WDFREQUEST, size_t length);
using PFN_WDF_IO_QUEUE_IO_WRITE = void (*)(WDFQUEUE, WDFREQUEST, size_t length);
using PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL = void (*)(WDFQUEUE, WDFREQUEST, size_t outLength, size_t inLength,
                                                    uint32_t code);
using PFN_WDF_IO_QUEUE_IO_STOP = void (*)(WDFQUEUE, WDFREQUEST, uint32_t actionFlags);
struct WDF_IO_QUEUE_CONFIG {
  WDF_IO_QUEUE_DISPATCH_TYPE DispatchType = WdfIoQueueDispatchSequential;
  bool DefaultQueue = false;
  bool PowerManaged = true;
  PFN_WDF_IO_QUEUE_IO_READ EvtIoRead = nullptr;
  PFN_WDF_IO_QUEUE_IO_WRITE EvtIoWrite = nullptr;
  PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl = nullptr;
  PFN_WDF_IO_QUEUE_IO_STOP EvtIoStop = nullptr;
};
enum WDF_REQUEST_TYPE : uint8_t { WdfRequestTypeRead = 3, WdfRequestTypeWrite = 4, WdfRequestTypeDeviceControl = 14 };
NTSTATUS WdfIoQueueCreate(WDFDEVICE device, const WDF_IO_QUEUE_CONFIG* config, WDFQUEUE* queue);
NTSTATUS WdfDeviceConfigureRequestDispatching(WDFDEVICE device, WDFQUEUE queue, WDF_REQUEST_TYPE type);
WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue);
// From now on the queue completes new requests with STATUS_CANCELLED; each request the driver
// holds is presented to EvtIoStop with the purge action. Does not wait for them.
void WdfIoQueuePurge(WDFQUEUE queue);
// The queue takes requests again.
void WdfIoQueueStart(WDFQUEUE queue);

struct WDF_REQUEST_PARAMETERS {
  WDF_REQUEST_TYPE Type;
  size_t Length;          // read / write
  int64_t DeviceOffset;   // read / write: the file byte offset
  size_t OutputBufferLength;  // device control
  size_t InputBufferLength;
  uint32_t IoControlCode;
};
void WdfRequestGetParameters(WDFREQUEST request, WDF_REQUEST_PARAMETERS* parameters);
// STATUS_BUFFER_TOO_SMALL below minimumLength. Read requests and the direct methods give the
// caller's buffer; buffered control codes the system buffer.
NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimumLength, void** buffer, size_t* length);
NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimumLength, void** buffer, size_t* length);
KPROCESSOR_MODE WdfRequestGetRequestorMode(WDFREQUEST request);
WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request);
void WdfRequestComplete(WDFREQUEST request, NTSTATUS status);
void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, uintptr_t information);
void WdfRequestStopAcknowledge(WDFREQUEST request, bool requeue);
// STATUS_CANCELLED when the request was cancelled meanwhile.
NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST request);

// ---- Interrupts ----
using PFN_WDF_INTERRUPT_ISR = bool (*)(WDFINTERRUPT, uint32_t messageId);
using PFN_WDF_INTERRUPT_DPC = void (*)(WDFINTERRUPT, void* associatedObject);
using PFN_WDF_INTERRUPT_ENABLE = NTSTATUS (*)(WDFINTERRUPT, WDFDEVICE);
struct WDF_INTERRUPT_CONFIG {
  PFN_WDF_INTERRUPT_ISR EvtInterruptIsr = nullptr;
  PFN_WDF_INTERRUPT_DPC EvtInterruptDpc = nullptr;
  PFN_WDF_INTERRUPT_ENABLE EvtInterruptEnable = nullptr;
  PFN_WDF_INTERRUPT_ENABLE EvtInterruptDisable = nullptr;
  bool AutomaticSerialization = false;
  CM_PARTIAL_RESOURCE_DESCRIPTOR* InterruptRaw = nullptr;
  CM_PARTIAL_RESOURCE_DESCRIPTOR* InterruptTranslated = nullptr;
};
// Objects of one device are numbered in creation order; message n goes to object n (a line
// interrupt goes to every object's ISR, in order, until one claims it).
NTSTATUS WdfInterruptCreate(WDFDEVICE device, const WDF_INTERRUPT_CONFIG* config, WDFINTERRUPT* interrupt);
WDFDEVICE WdfInterruptGetDevice(WDFINTERRUPT interrupt);
// False when its DPC was queued already.
bool WdfInterruptQueueDpcForIsr(WDFINTERRUPT interrupt);
// Test aid: the next `count` interrupt creations fail.
void FailInterruptCreations(int count);

// ---- DMA ----
enum WDF_DMA_PROFILE : uint8_t { WdfDmaProfileScatterGather64Duplex = 6 };
enum WDF_DMA_DIRECTION : uint8_t { WdfDmaDirectionReadFromDevice = 0, WdfDmaDirectionWriteToDevice = 1 };
struct WDF_DMA_ENABLER_CONFIG {
  WDF_DMA_PROFILE Profile = WdfDmaProfileScatterGather64Duplex;
  size_t MaximumLength = 0;
  uint32_t WdmDmaVersionOverride = 0;
  bool RequireSingleTransfer = false;
};
NTSTATUS WdfDmaEnablerCreate(WDFDEVICE device, const WDF_DMA_ENABLER_CONFIG* config, WDFDMAENABLER* enabler);
void WdfDmaEnablerDelete(WDFDMAENABLER enabler);
size_t WdfDmaEnablerGetFragmentLength(WDFDMAENABLER enabler, WDF_DMA_DIRECTION direction);
void WdfDmaEnablerSetMaximumScatterGatherElements(WDFDMAENABLER enabler, size_t maximum);

// Page-aligned, zero-filled host memory the device reaches at a fixed bus address.
NTSTATUS WdfCommonBufferCreate(WDFDMAENABLER enabler, size_t length, WDFCOMMONBUFFER* buffer);
void* WdfCommonBufferGetAlignedVirtualAddress(WDFCOMMONBUFFER buffer);
uint64_t WdfCommonBufferGetAlignedLogicalAddress(WDFCOMMONBUFFER buffer);
void WdfCommonBufferDelete(WDFCOMMONBUFFER buffer);

struct SCATTER_GATHER_ELEMENT {
  uint64_t Address;
  uint32_t Length;
};
struct SCATTER_GATHER_LIST {
  uint32_t NumberOfElements;
  SCATTER_GATHER_ELEMENT* Elements;
};
using PFN_WDF_PROGRAM_DMA = bool (*)(WDFDMATRANSACTION, WDFDEVICE, void* context, WDF_DMA_DIRECTION,
                                     SCATTER_GATHER_LIST* sgList);
NTSTATUS WdfDmaTransactionCreate(WDFDMAENABLER enabler, WDFDMATRANSACTION* transaction);
// The piece [offset, offset + length) of the pages the locked mdl describes.
NTSTATUS WdfDmaTransactionInitializeUsingOffset(WDFDMATRANSACTION transaction, PFN_WDF_PROGRAM_DMA program,
                                                WDF_DMA_DIRECTION direction, MDL* mdl, size_t offset, size_t length);
// Maps the piece for the device and calls the program routine once, at once, with the context.
// STATUS_UNSUCCESSFUL when the routine returns false (the mapping is undone).
NTSTATUS WdfDmaTransactionExecute(WDFDMATRANSACTION transaction, void* context);
// The device finished the transaction: true when it is complete (its mappings are released);
// status receives the outcome.
bool WdfDmaTransactionDmaCompleted(WDFDMATRANSACTION transaction, NTSTATUS* status);
void WdfDmaTransactionDelete(WDFDMATRANSACTION transaction);
// The locked pages are coherent with the device here; no effect beyond ordering.
void KeFlushIoBuffers(MDL* mdl, bool readOperation, bool dmaOperation);

// Set by a test: the next `count` transaction creations fail.
void FailDmaTransactionCreations(int count);

}  // namespace platform::kernel
