// pcikmd, the PCIe camera driver: its device context, and the functions the control surface
// calls (register access, the DMA buffer ring, events, identity and link values).
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "pcikmd/pcikmd_ioctl.h"
#include "platform/kernel/event_handles.h"
#include "platform/kernel/wdf.h"
#include "platform/kernel/wdm.h"

namespace platform {
class Event;
}

namespace pcikmd {

namespace k = platform::kernel;

inline constexpr uint32_t REG_SEQUENCER_CONTROL = 0x800;
inline constexpr uint32_t REG_READ_REQUEST_UNITS = 0x804;
inline constexpr uint32_t REG_RING_BASE_HIGH = 0x808;
inline constexpr uint32_t REG_RING_BASE_LOW = 0x80C;
inline constexpr uint32_t REG_RING_RESET_INDEX = 0x810;
inline constexpr uint32_t REG_DOORBELL = 0x814;
inline constexpr uint32_t REG_INTERRUPT_STATUS = 0x820;
inline constexpr uint32_t REG_RING_POSITION = 0x830;
// Registers of the DMA engine that only the driver writes (0x800 stays open: it starts the sequencer).
inline constexpr uint32_t kDriverRegistersBegin = 0x804, kDriverRegistersEnd = 0x834;

inline constexpr uint32_t kRingEntries = 1024;
inline constexpr uint32_t kAddressBucketBits = 12;
inline constexpr uint32_t kAddressBuckets = 1u << kAddressBucketBits;
inline constexpr uint32_t kTransactionsPerSlot = 64;
inline constexpr uint32_t kPageListBuffers = 64;
inline constexpr uint32_t kPageListBufferBytes = 0x20000;
inline constexpr uint32_t kPageListPages = kPageListBuffers * 32;  // 2048
inline constexpr uint32_t kEntriesPerRun = kPageListBufferBytes / 8;  // 16384, the last one links on
inline constexpr uint32_t kReadLimit = 4096, kWriteLimit = 256;
inline constexpr uint32_t kEventCellTag = 0x5A4F4556;

// The interface class of the control-surface header.
inline const k::GUID kInterfaceGuid = {
    GUID_DEVINTERFACE_PCIKMD.Data1, GUID_DEVINTERFACE_PCIKMD.Data2, GUID_DEVINTERFACE_PCIKMD.Data3,
    {GUID_DEVINTERFACE_PCIKMD.Data4[0], GUID_DEVINTERFACE_PCIKMD.Data4[1], GUID_DEVINTERFACE_PCIKMD.Data4[2],
     GUID_DEVINTERFACE_PCIKMD.Data4[3], GUID_DEVINTERFACE_PCIKMD.Data4[4], GUID_DEVINTERFACE_PCIKMD.Data4[5],
     GUID_DEVINTERFACE_PCIKMD.Data4[6], GUID_DEVINTERFACE_PCIKMD.Data4[7]}};

// An object in static storage that is never destroyed: the threads of the simulated cameras' slots may
// still reach it while the process exits. Whoever empties it frees its heap room too, so that an
// unload of the module leaves nothing allocated.
template <typename T>
T& Lasting() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* object = new (storage) T;
  return *object;
}

struct PageListRun {
  uint32_t location = 0;  // bits 0-4 first page, 5-15 buffer, 16-20 page count - 1
  uint16_t pageCount = 0;
  uint64_t virtualAddress = 0;
  uint64_t busAddress = 0;
};

enum SlotState : uint32_t { kFree = 0, kQueued = 1, kDeviceOwned = 2, kCompleted = 3 };

// A buffer queued with PCIKMD_QUEUE_KEEP_PAGE_LIST: its locked pages, DMA mapping and written page
// list outlive the queue, so that the next queue of the same address and length only arms it. It
// goes with a revoke of its address, a queue of that address with another length or without the
// flag, its handle's cleanup, release-all, and when the page lists run short (guarded by
// registrationLock).
struct Registration {
  uint64_t userAddress;  // 0: free
  uint64_t length;       // the queue's byte count
  uint64_t spanLength;
  k::MDL* mdl;
  k::WDFDMATRANSACTION transactions[kTransactionsPerSlot];
  PageListRun runs[2];
  uint32_t runCount;
  uint32_t entryCount;
  const void* owner;  // the file object of the queue
  bool armed;         // a ring slot holds it
  bool dropped;       // freed once its slot lets go
};

struct BufferSlot {
  uint32_t index;
  k::KEVENT done;
  k::KSPIN_LOCK slotLock;
  uint64_t userAddress;  // identity in wait and revoke; 0 when free
  k::MDL* mdl;
  uint32_t locked;
  uint64_t spanLength;  // locked bytes from the page that holds userAddress
  uint64_t sequence;
  std::atomic<uint32_t> state;
  uint32_t runCount;
  PageListRun runs[2];
  uint32_t runSwitches;
  uint64_t* writePosition;
  uint32_t entryCount;
  uint32_t transactionCount;
  uint64_t generation;         // changes with every queue and release, so a stale waiter frees nothing
  bool aborted;                // abort woke the waiters of this buffer
  bool announced;              // its doorbell was rung or held (guarded by lock)
  Registration* registration;  // the kept buffer it arms, or null (its resources are the slot's own)
};

// A registered user event: signalled by its interrupt, released when replaced or dropped.
struct EventCell {
  k::KEVENT* event;
  void (*release)(k::KEVENT* event);
  uint64_t userEvent;  // the handle of a caller's event registered through the control surface, 0: none
};

struct DEVICE_EXTENSION {
  k::KSPIN_LOCK lock;
  k::WDFDEVICE device;
  k::WDFQUEUE readWriteQueue, ioctlQueue;
  std::atomic<uint32_t> openCount;
  std::atomic<uint64_t> completionSequence;
  k::WDFINTERRUPT interrupts[4];
  uint32_t interruptCount;
  bool lineInterrupt;  // the interrupt resource is a line, not messages
  uint32_t completedInDpc;
  std::atomic<uint32_t> liveTransactions;
  uint8_t pcieCapability[44];
  k::WDFDMAENABLER dmaEnabler;
  uint64_t maxSgElements;
  k::KSPIN_LOCK queueLock;  // one queue at a time checks its address and takes its ring entry
  // DMA ring (guarded by lock)
  uint32_t submitIndex, completionIndex, inFlight, pendingDoorbells;
  uint32_t doorbellIndex;  // the next ring entry to announce: doorbells go out in ring order
  k::WDFDMATRANSACTION transactions[kRingEntries][kTransactionsPerSlot];
  BufferSlot slots[kRingEntries];
  // Each slot's userAddress once more, packed, for the search by address (written with it, under
  // the slot's lock; read without a lock, a match confirmed under the slot's lock).
  uint64_t slotAddress[kRingEntries];
  // How many slots hold an address of each bucket (changed with slotAddress): a search for an
  // address no slot holds, as every queue makes, ends at its bucket.
  std::atomic<uint16_t> slotAddressCount[kAddressBuckets];
  std::atomic<uint32_t> slotSearchStart;  // where the last search by address matched, plus one
  k::WDFCOMMONBUFFER ring;
  uint8_t* descriptorVa[kRingEntries];
  uint64_t descriptorBus[kRingEntries];
  k::WDFCOMMONBUFFER pageListBuffers[kPageListBuffers];
  uint8_t* pageListVa[kPageListBuffers];
  uint64_t pageListBus[kPageListBuffers];
  uint32_t pageListMap[kPageListBuffers];  // bit b of word w: page b of buffer w
  uint32_t pageListPagesUsed;
  k::KSPIN_LOCK registrationLock;  // taken after a slot's lock, before lock
  Registration registrations[kRingEntries];
  uint64_t registrationAddress[kRingEntries];  // each one's userAddress, packed for the search
  // By address bucket: how many registrations hold one, and the index (plus one) of the last one
  // given an address there; the next free one is searched from freeRegistrationStart.
  uint16_t registrationCount[kAddressBuckets];
  uint16_t registrationByBucket[kAddressBuckets];
  uint32_t freeRegistrationStart;
  // register window
  volatile uint32_t* registers;
  uint32_t registerLength;
  // identity
  uint8_t familyCode;
  uint16_t fpgaVersion;
  uint32_t pciLocation;
  uint64_t serialNumber;
  bool simulated;  // the bus device is a simulated camera
  k::KSPIN_LOCK eventLock;  // guards the three cells
  EventCell* ioEvent;
  EventCell* statisticEvent;
  EventCell* sensorControllerEvent;
  int64_t counterFrequency;
  uint32_t userInfo[2];
  std::atomic<uint8_t> ready;
  bool dmaResources;
};

DEVICE_EXTENSION* DeviceGetExtension(k::WDFDEVICE device);
// The device added on that bus; null when none (tests and the control surface's look-up).
DEVICE_EXTENSION* FindDevice(const k::PciBus* bus);

// ---- set-up, registers, interrupts (device.cpp) ----
k::NTSTATUS DeviceAdd(k::WDFDRIVER driver, k::PWDFDEVICE_INIT init);
// Register window by file offset: bytes copied or written in *done.
k::NTSTATUS ReadRegisters(DEVICE_EXTENSION* ext, uint64_t offset, void* out, size_t length, size_t* done);
// fromUser: writes to the DMA engine's registers are refused (STATUS_ACCESS_DENIED, nothing written).
k::NTSTATUS WriteRegisters(DEVICE_EXTENSION* ext, uint64_t offset, const void* in, size_t length, bool fromUser,
                           size_t* done);
void ReleaseAll(DEVICE_EXTENSION* ext);
// Interrupt sources 1..3; the previous event is released first. Null event: none registered.
void SetEventCell(DEVICE_EXTENSION* ext, uint32_t source, k::KEVENT* event, void (*release)(k::KEVENT*));
// A caller's event for sources 1..3 by its handle (0: none). The old registration goes first; a
// handle that is no event gives STATUS_INVALID_HANDLE, no cell STATUS_INSUFFICIENT_RESOURCES.
k::NTSTATUS SetUserEventCell(DEVICE_EXTENSION* ext, uint32_t source, uint64_t eventHandle);
bool ExpressCapabilityPresent(const DEVICE_EXTENSION* ext);

// ---- control surface (control.cpp) ----
void EvtDeviceControl(k::WDFQUEUE queue, k::WDFREQUEST request, size_t outLength, size_t inLength, uint32_t code);

// ---- link values from the copy of the PCI Express capability ----
uint32_t MaxPayloadSize(const DEVICE_EXTENSION* ext);
uint32_t MaxReadRequestSize(const DEVICE_EXTENSION* ext);
uint32_t LinkRate(const DEVICE_EXTENSION* ext);  // MT/s
uint32_t LinkWidth(const DEVICE_EXTENSION* ext);
uint32_t Bandwidth(const DEVICE_EXTENSION* ext);  // Mbit/s

// The capability walk of hardware preparation, over any configuration reader (also used on dumps).
struct ConfigIdentity {
  bool haveHeader = false;
  uint8_t familyCode = 0;
  uint16_t fpgaVersion = 0;
  uint8_t pcieCapability[44] = {};
  uint64_t serialNumber = 0;
};
using ConfigReader = uint32_t (*)(void* context, void* buffer, uint32_t offset, uint32_t length);
ConfigIdentity ReadConfigIdentity(ConfigReader read, void* context);

// ---- DMA ring (dma_ring.cpp) ----
k::NTSTATUS SetUpDma(DEVICE_EXTENSION* ext);
void TearDownDma(DEVICE_EXTENSION* ext);
// STATUS_DEVICE_BUSY when the ring entry is still taken; nothing is queued on any failure.
// flags: PCIKMD_QUEUE_KEEP_PAGE_LIST keeps the buffer registered for owner (its file object).
k::NTSTATUS QueueBuffer(DEVICE_EXTENSION* ext, uint64_t userAddress, uint64_t length, k::KPROCESSOR_MODE mode,
                        uint32_t flags = 0, const void* owner = nullptr);
// timeoutMs <= 0: no limit. STATUS_SUCCESS (byteCount and sequence set when the buffer completed),
// STATUS_TIMEOUT (still queued), STATUS_CANCELLED (aborted, still queued), STATUS_INVALID_PARAMETER.
// *took (when given) tells a completed buffer from one released meanwhile (both STATUS_SUCCESS).
k::NTSTATUS WaitBuffer(DEVICE_EXTENSION* ext, uint64_t userAddress, int32_t timeoutMs, uint32_t* byteCount,
                       uint32_t* sequence, bool* took = nullptr);
// STATUS_INVALID_PARAMETER for an address the driver does not hold. A kept registration of the
// address goes as well (also when it is not queued).
k::NTSTATUS RevokeBuffer(DEVICE_EXTENSION* ext, uint64_t userAddress);
// Drops the kept registrations of owner (null: all); armed ones go when their slot lets go.
void DropRegistrations(DEVICE_EXTENSION* ext, const void* owner);
// Registrations held (tests).
uint32_t RegistrationsHeld(DEVICE_EXTENSION* ext);
// Resets the engine and wakes every waiter (they see STATUS_CANCELLED); buffers stay queued.
void AbortDma(DEVICE_EXTENSION* ext);
void ResetDmaEngine(DEVICE_EXTENSION* ext);  // caller holds lock when needed
void ReleaseBufferSlot(DEVICE_EXTENSION* ext, BufferSlot* slot);
void CompletionWalk(DEVICE_EXTENSION* ext);
// Register write of the driver's own (the sequencer start rings held doorbells first).
void WriteRegister(DEVICE_EXTENSION* ext, uint32_t offset, uint32_t value);
uint32_t ReadRegister(DEVICE_EXTENSION* ext, uint32_t offset);
// Page-list pages in use (tests find leaks with it).
uint32_t PageListPagesInUse(DEVICE_EXTENSION* ext);

}  // namespace pcikmd
