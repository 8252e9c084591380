// The kernel services our kernel modules use, running in user space inside the process that opens
// them: status codes, pool memory, spin locks, DPCs and timers, the performance counter, memory
// descriptors, I/O requests with cancel routines, driver and device objects with symbolic links,
// and the loading of a module by its service name.
//
// A module (libstreamtap6.so, ...) is loaded on the first open of one of its devices and exports
// ZoDriverEntry. Requests reach its dispatch routines through platform/devio only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kernel/guid.h"

namespace platform::kernel {

// ---- Status codes ----
using NTSTATUS = int32_t;
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
inline constexpr NTSTATUS STATUS_PENDING = 0x103;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_EXISTS = 0x40000000;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
inline constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = static_cast<NTSTATUS>(0x8000001Au);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010u);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035u);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = static_cast<NTSTATUS>(0xC00000A3u);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5u);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
inline constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120u);
inline constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = static_cast<NTSTATUS>(0xC0000182u);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184u);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = static_cast<NTSTATUS>(0x80000011u);
inline constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

// Win32 error number that a user-mode caller sees for a status (ERROR_GEN_FAILURE when unmapped).
uint32_t StatusToWin32Error(NTSTATUS status);

// ---- Interrupt request levels: recorded per thread, no effect on scheduling ----
using KIRQL = uint8_t;
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL level, KIRQL* oldLevel);
void KeLowerIrql(KIRQL level);

enum KPROCESSOR_MODE : uint8_t { KernelMode = 0, UserMode = 1 };

// ---- Counted UTF-16 strings ----
struct UNICODE_STRING {
  uint16_t Length = 0;         // bytes, without terminator
  uint16_t MaximumLength = 0;  // bytes
  char16_t* Buffer = nullptr;
};
// Points s at a terminated literal (no copy).
void RtlInitUnicodeString(UNICODE_STRING* s, const char16_t* text);
std::u16string ToU16(const UNICODE_STRING& s);
std::string ToUtf8(const UNICODE_STRING& s);

// ---- Doubly linked lists ----
struct LIST_ENTRY {
  LIST_ENTRY* Flink = nullptr;
  LIST_ENTRY* Blink = nullptr;
};
inline void InitializeListHead(LIST_ENTRY* head) { head->Flink = head->Blink = head; }
inline bool IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
inline void InsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry) {
  entry->Flink = head;
  entry->Blink = head->Blink;
  head->Blink->Flink = entry;
  head->Blink = entry;
}
inline void InsertHeadList(LIST_ENTRY* head, LIST_ENTRY* entry) {
  entry->Flink = head->Flink;
  entry->Blink = head;
  head->Flink->Blink = entry;
  head->Flink = entry;
}
// True when the list is empty afterwards.
inline bool RemoveEntryList(LIST_ENTRY* entry) {
  LIST_ENTRY* next = entry->Flink;
  LIST_ENTRY* prev = entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  entry->Flink = entry->Blink = entry;
  return next == prev;
}
inline LIST_ENTRY* RemoveHeadList(LIST_ENTRY* head) {
  LIST_ENTRY* entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}
#define ZO_CONTAINING_RECORD(address, type, field) \
  reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field))

// ---- Pool memory ----
enum POOL_TYPE : uint8_t { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 2 };
// Null when the allocation fails (or a test made it fail). Memory is not zeroed.
void* ExAllocatePoolWithTag(POOL_TYPE type, size_t bytes, uint32_t tag);
void ExFreePoolWithTag(void* memory, uint32_t tag);
// Tags as the four characters read in memory order ("zoFD" -> 'z','o','F','D').
constexpr uint32_t PoolTag(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}
// Test aid: the next `count` allocations with this tag fail (0 ends it); tag 0 matches every tag.
void FailPoolAllocations(uint32_t tag, int count);
// Bytes allocated and not yet freed, per tag (tag 0: all); tests use it to find leaks.
size_t PoolBytesInUse(uint32_t tag);

// ---- Spin locks ----
// A lock that DPCs, timers and dispatch routines of any thread share. Not recursive.
struct KSPIN_LOCK {
  std::atomic<uint32_t> state{0};
};
void KeInitializeSpinLock(KSPIN_LOCK* lock);
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql);
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);

// ---- Events (kernel side) ----
struct KEVENT {
  std::atomic<uint32_t> signalled{0};
  bool notification = true;  // true: stays set until cleared; false: one waiter clears it
};
enum EVENT_TYPE : uint8_t { NotificationEvent = 0, SynchronizationEvent = 1 };
void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, bool state);
void KeSetEvent(KEVENT* event);
void KeClearEvent(KEVENT* event);
// Waits (timeout in 100 ns units, negative relative, positive absolute as for timers; null waits for ever): STATUS_SUCCESS or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(KEVENT* event, const int64_t* timeout);

// ---- DPCs and timers ----
struct KDPC;
using PKDEFERRED_ROUTINE = void (*)(KDPC* dpc, void* context, void* argument1, void* argument2);
// Runs on the layer's DPC thread at DISPATCH_LEVEL; one DPC object is queued at most once at a time.
struct KDPC {
  PKDEFERRED_ROUTINE routine = nullptr;
  void* context = nullptr;
  void* argument1 = nullptr;
  void* argument2 = nullptr;
  std::atomic<bool> queued{false};
};
void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context);
// False when it was queued already.
bool KeInsertQueueDpc(KDPC* dpc, void* argument1, void* argument2);
bool KeRemoveQueueDpc(KDPC* dpc);
// Returns once every DPC queued before the call has run.
void KeFlushQueuedDpcs();

// A one-shot or periodic timer that queues its DPC when due.
struct KTIMER {
  std::atomic<uint64_t> generation{0};  // the layer's; bumped by every set and cancel
  std::atomic<bool> inserted{false};
  int64_t dueNs = 0;
  int32_t periodMs = 0;
  KDPC* dpc = nullptr;
};
void KeInitializeTimer(KTIMER* timer);
// dueTime in 100 ns units: negative is relative to now, positive an absolute value of the
// performance counter's clock (in 100 ns units). period 0: one shot. True when it was set before.
bool KeSetTimerEx(KTIMER* timer, int64_t dueTime, int32_t periodMs, KDPC* dpc);
// True when it was set. Its DPC may still be queued; KeFlushQueuedDpcs waits for that.
bool KeCancelTimer(KTIMER* timer);
// Stands in for the system timer resolution request (100 ns units); returns the resolution in force.
uint32_t ExSetTimerResolution(uint32_t desiredTime, bool set);

// Counter value of a monotonic clock; frequency (ticks per second, 10 MHz) when asked for.
int64_t KeQueryPerformanceCounter(int64_t* frequency);

// ---- Memory descriptors ----
// Describes a buffer of the process. Probing checks that the range is mapped and writable when
// asked for; the memory stays where it is (one address space), so "mapping" gives the same address.
struct MDL {
  MDL* Next = nullptr;
  void* virtualAddress = nullptr;
  uint32_t byteCount = 0;
  bool locked = false;
  bool nonPaged = false;
};
enum LOCK_OPERATION : uint8_t { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MM_PAGE_PRIORITY : uint8_t { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
struct IRP;
// With an irp: the first descriptor goes to irp->MdlAddress, a secondary one is chained behind it
// and freed with the request.
MDL* IoAllocateMdl(void* virtualAddress, uint32_t length, bool secondaryBuffer, bool chargeQuota, IRP* irp);
void IoFreeMdl(MDL* mdl);
// STATUS_SUCCESS, or STATUS_ACCESS_DENIED when the range is not mapped with the access asked for.
NTSTATUS MmProbeAndLockPages(MDL* mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
void MmUnlockPages(MDL* mdl);
void MmBuildMdlForNonPagedPool(MDL* mdl);
// Null when the descriptor is neither locked nor built for non-paged pool.
void* MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY priority);
inline uint32_t MmGetMdlByteCount(const MDL* mdl) { return mdl->byteCount; }
inline void* MmGetMdlVirtualAddress(const MDL* mdl) { return mdl->virtualAddress; }

// ---- Driver, device and file objects ----
struct DRIVER_OBJECT;
struct DEVICE_OBJECT;

inline constexpr uint8_t IRP_MJ_CREATE = 0x00;
inline constexpr uint8_t IRP_MJ_CLOSE = 0x02;
inline constexpr uint8_t IRP_MJ_READ = 0x03;
inline constexpr uint8_t IRP_MJ_WRITE = 0x04;
inline constexpr uint8_t IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr uint8_t IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr uint8_t IRP_MJ_CLEANUP = 0x12;
inline constexpr uint8_t IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// I/O control codes: device type << 16 | access << 14 | function << 2 | method.
inline constexpr uint32_t METHOD_BUFFERED = 0;
inline constexpr uint32_t METHOD_IN_DIRECT = 1;
inline constexpr uint32_t METHOD_OUT_DIRECT = 2;
inline constexpr uint32_t METHOD_NEITHER = 3;
inline constexpr uint32_t FILE_ANY_ACCESS = 0;
constexpr uint32_t CTL_CODE(uint32_t deviceType, uint32_t function, uint32_t method, uint32_t access) {
  return deviceType << 16 | access << 14 | function << 2 | method;
}

// Device object flags.
inline constexpr uint32_t DO_BUFFERED_IO = 0x00000004;
inline constexpr uint32_t DO_EXCLUSIVE = 0x00000008;
inline constexpr uint32_t DO_DIRECT_IO = 0x00000010;
inline constexpr uint32_t DO_DEVICE_INITIALIZING = 0x00000080;

struct FILE_OBJECT {
  DEVICE_OBJECT* DeviceObject = nullptr;
  void* FsContext = nullptr;   // the driver's per-handle record
  void* FsContext2 = nullptr;
};

struct IO_STACK_LOCATION {
  uint8_t MajorFunction = 0;
  uint8_t MinorFunction = 0;
  uint8_t Control = 0;  // the layer's: SL_PENDING_RETURNED after IoMarkIrpPending
  DEVICE_OBJECT* DeviceObject = nullptr;
  FILE_OBJECT* FileObject = nullptr;
  struct {
    uint32_t Length = 0;
    int64_t ByteOffset = 0;
  } Read;
  struct {
    uint32_t Length = 0;
    int64_t ByteOffset = 0;
  } Write;
  struct {
    uint32_t OutputBufferLength = 0;
    uint32_t InputBufferLength = 0;
    uint32_t IoControlCode = 0;
    void* Type3InputBuffer = nullptr;  // METHOD_NEITHER input
  } DeviceIoControl;
};
inline constexpr uint8_t SL_PENDING_RETURNED = 0x01;

struct IO_STATUS_BLOCK {
  NTSTATUS Status = 0;
  uintptr_t Information = 0;
};

using PDRIVER_CANCEL = void (*)(DEVICE_OBJECT* device, IRP* irp);

struct IrpCompletion;  // the layer's: who waits for the request (devio)

// One I/O request. Buffered control codes: SystemBuffer holds the input and receives the output
// (IoStatus.Information bytes are copied back). Direct reads: MdlAddress describes the caller's buffer.
struct IRP {
  MDL* MdlAddress = nullptr;
  void* SystemBuffer = nullptr;  // AssociatedIrp.SystemBuffer
  void* UserBuffer = nullptr;    // METHOD_NEITHER output
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode = UserMode;
  std::atomic<bool> Cancel{false};
  std::atomic<PDRIVER_CANCEL> CancelRoutine{nullptr};
  KIRQL CancelIrql = PASSIVE_LEVEL;
  void* DriverContext[4] = {};   // Tail.Overlay.DriverContext
  LIST_ENTRY ListEntry;          // Tail.Overlay.ListEntry, free for the current owner
  IO_STACK_LOCATION stack;       // the one stack location of a request sent to a module
  IrpCompletion* completion = nullptr;
  std::atomic<bool> completed{false};  // the layer's: set by IoCompleteRequest
};
inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) { return &irp->stack; }
void IoMarkIrpPending(IRP* irp);
// Atomic exchange of the cancel routine; returns the previous one.
PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine);
// The cancel lock: held when a cancel routine is called; the routine releases it with irp->CancelIrql.
void IoAcquireCancelSpinLock(KIRQL* irql);
void IoReleaseCancelSpinLock(KIRQL irql);
// Completes a request exactly once; the caller gets status and byte count. A second completion
// of the same request is a driver fault: reported and the process aborted.
void IoCompleteRequest(IRP* irp, int8_t priorityBoost);
inline constexpr int8_t IO_NO_INCREMENT = 0;
inline constexpr int8_t IO_NETWORK_INCREMENT = 2;

using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driver);

struct DRIVER_OBJECT {
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
  PDRIVER_UNLOAD DriverUnload = nullptr;
  DEVICE_OBJECT* DeviceObject = nullptr;  // first of the module's devices
  UNICODE_STRING DriverName;              // "\Driver\<service>"
  void* DriverExtension = nullptr;
};

struct DEVICE_OBJECT {
  DRIVER_OBJECT* DriverObject = nullptr;
  DEVICE_OBJECT* NextDevice = nullptr;
  void* DeviceExtension = nullptr;  // extensionSize bytes, zeroed
  uint32_t Flags = 0;
  uint32_t DeviceType = 0;
  uint32_t Characteristics = 0;
};

inline constexpr uint32_t FILE_DEVICE_NETWORK = 0x12;
inline constexpr uint32_t FILE_DEVICE_UNKNOWN = 0x22;

// name: "\Device\<name>" (may be null for an unnamed device).
NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, uint32_t extensionSize, const UNICODE_STRING* name,
                        uint32_t deviceType, uint32_t characteristics, bool exclusive, DEVICE_OBJECT** device);
void IoDeleteDevice(DEVICE_OBJECT* device);
// link: "\DosDevices\<name>" or "\DosDevices\Global\<name>"; user mode opens "\\.\<name>" or
// "\\.\Global\<name>" (also spelled "\\.\Globals\<name>").
NTSTATUS IoCreateSymbolicLink(const UNICODE_STRING* link, const UNICODE_STRING* deviceName);
NTSTATUS IoDeleteSymbolicLink(const UNICODE_STRING* link);

// ---- Device interfaces ----
// Registers an interface of a class for a device (referenceString may be null or empty) and gives
// its symbolic link name "\??\ROOT#<SERVICE>#<nnnn>#{<class>}[\<reference>]", to be freed with
// RtlFreeUnicodeString. The device's instance is "ROOT\<SERVICE>\<nnnn>", numbered among the
// devices of its driver. Registering again gives the same name. A registered interface starts
// disabled; it goes with its device. STATUS_INVALID_PARAMETER for a reference string with a path
// separator.
NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physicalDevice, const GUID* interfaceClassGuid,
                                   const UNICODE_STRING* referenceString, UNICODE_STRING* symbolicLinkName);
// Enabled interfaces are listed to user mode and open there by their path ("\\?\ROOT#...").
// Enabling an enabled one: STATUS_OBJECT_NAME_EXISTS; disabling a disabled or unknown one:
// STATUS_OBJECT_NAME_NOT_FOUND. Handles open on a disabled interface stay usable.
NTSTATUS IoSetDeviceInterfaceState(const UNICODE_STRING* symbolicLinkName, bool enable);
// Frees a string the layer allocated (a symbolic link name of IoRegisterDeviceInterface) and empties it.
void RtlFreeUnicodeString(UNICODE_STRING* s);

}  // namespace platform::kernel

// ---- Modules ----
// The entry every kernel module defines and exports; the layer binds it by name (kDriverEntrySymbol).
extern "C" platform::kernel::NTSTATUS ZoDriverEntry(platform::kernel::DRIVER_OBJECT* driver,
                                                    const platform::kernel::UNICODE_STRING* registryPath);

namespace platform::kernel {

using DriverEntryFunction = decltype(&::ZoDriverEntry);
inline constexpr const char* kDriverEntrySymbol = "ZoDriverEntry";

// Loads the module of an installed service (its key under HKLM\SYSTEM\CurrentControlSet\Services, or
// $ZO_KERNEL_MODULE_DIR set) ("streamtap6": libstreamtap6.so from $ZO_KERNEL_MODULE_DIR, else the
// directory of the library that holds this layer) and runs its entry once. Later calls count only.
// STATUS_OBJECT_NAME_NOT_FOUND when no such module is installed; the entry's failure otherwise.
NTSTATUS LoadDriver(const std::string& serviceName);
// Drops one reference; the last one runs the module's unload routine and unloads it.
NTSTATUS UnloadDriver(const std::string& serviceName);
// Registers a module that is linked into the process (tests), as if loaded from its file.
NTSTATUS LoadBuiltInDriver(const std::string& serviceName, DriverEntryFunction entry);

}  // namespace platform::kernel
