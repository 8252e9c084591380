// pcikmd device set-up, register access and interrupts.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "pcikmd.h"
#include "platform/sync.h"

namespace pcikmd {

namespace {

// Brings a device up and down, serves register reads and writes, and routes interrupts. DeviceAdd
// builds the extension, the DMA resources and the queues; PrepareHardware later maps the
// registers, creates the interrupts and caches the configuration data from which the link and size
// functions calculate their results. The ready flag gates requests, and ReleaseAll empties the
// ring on power-down, removal, cleanup and the last handle's close. Isr only acknowledges and
// queues DPCs, which walk the ring or signal an event cell. The engine is reset under ext->lock,
// and event cells are swapped and signalled under eventLock.
std::mutex g_devicesLock;  // guards Devices()
std::vector<DEVICE_EXTENSION*>& Devices() { return Lasting<std::vector<DEVICE_EXTENSION*>>(); }

// Builds the value byte by byte in little-endian order, so p needs no alignment: bytes 34 12 give
// 0x1234.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Dword(const uint8_t* p) { return uint32_t(Word(p)) | uint32_t(Word(p + 2)) << 16; }
// Reads the copy taken in PrepareHardware, not the device, so a later change in configuration
// space is not seen here. Offset 8 of the PCI Express capability is Device Control.
uint16_t DeviceControl(const DEVICE_EXTENSION* ext) { return Word(ext->pcieCapability + 8); }
uint16_t LinkStatus(const DEVICE_EXTENSION* ext) { return Word(ext->pcieCapability + 0x12); }

void Cleanup(k::WDFDEVICE device) {
  DEVICE_EXTENSION* ext = DeviceGetExtension(device);
  {
    // Taken off the list first, so that FindDevice cannot hand out an extension that is being torn
    // down.
    std::lock_guard<std::mutex> guard(g_devicesLock);
    auto& devices = Devices();
    devices.erase(std::remove(devices.begin(), devices.end(), ext), devices.end());
    // erase keeps the vector's capacity; the swap gives the memory back once the last device is
    // gone.
    if (devices.empty()) std::vector<DEVICE_EXTENSION*>().swap(devices);
  }
  // Slots go before the DMA resources, because freeing a slot still writes to its descriptor in
  // the ring buffer.
  ReleaseAll(ext);
  TearDownDma(ext);
  // DeviceAdd built the object with placement new in the framework's context memory, so only the
  // destructor runs here and nothing is deleted.
  ext->~DEVICE_EXTENSION();
}

// ---- hardware preparation ----
k::NTSTATUS PrepareHardware(k::WDFDEVICE device, k::WDFCMRESLIST raw, k::WDFCMRESLIST translated);
k::NTSTATUS ReleaseHardware(k::WDFDEVICE device, k::WDFCMRESLIST) {
  DEVICE_EXTENSION* ext = DeviceGetExtension(device);
  if (ext->registers == nullptr) return k::STATUS_DEVICE_CONFIGURATION_ERROR;
  k::MmUnmapIoSpace(const_cast<uint32_t*>(ext->registers), ext->registerLength);
  // A null pointer tells Isr, D0Entry and ReleaseAll that there is no window; length 0 makes the
  // range checks refuse every non-empty transfer.
  ext->registers = nullptr;
  ext->registerLength = 0;
  return k::STATUS_SUCCESS;
}

k::NTSTATUS D0Entry(k::WDFDEVICE device, k::WDF_POWER_DEVICE_STATE previous) {
  DEVICE_EXTENSION* ext = DeviceGetExtension(device);
  // Back from a low-power state: the engine lost its registers; program them again.
  if (previous >= k::WdfPowerDeviceD1 && previous <= k::WdfPowerDeviceD3 && ext->dmaResources &&
      ext->registers != nullptr && ext->ready.load() == 0) {
    k::KIRQL irql;
    k::KeAcquireSpinLock(&ext->lock, &irql);
    ResetDmaEngine(ext);
    k::KeReleaseSpinLock(&ext->lock, irql);
    // Set after the reset, so that no request is let in before the ring base is programmed again.
    ext->ready.store(1);
  }
  return k::STATUS_SUCCESS;
}

k::NTSTATUS D0Exit(k::WDFDEVICE device, k::WDF_POWER_DEVICE_STATE target) {
  DEVICE_EXTENSION* ext = DeviceGetExtension(device);
  if (target == k::WdfPowerDeviceD3) {
    // Must come before ready is cleared: ReleaseAll stops the sequencer and resets the engine only
    // while ready is set.
    ReleaseAll(ext);
    ext->ready.store(0);
  }
  return k::STATUS_SUCCESS;
}

void SurpriseRemoval(k::WDFDEVICE device) {
  DEVICE_EXTENSION* ext = DeviceGetExtension(device);
  // The reverse of D0Exit: the device is gone, so ready is cleared first and ReleaseAll leaves its
  // registers alone while it frees the buffers and wakes the waiters.
  ext->ready.store(0);
  k::WdfIoQueuePurge(ext->ioctlQueue);
  k::WdfIoQueuePurge(ext->readWriteQueue);
  ReleaseAll(ext);
}

void FileCreate(k::WDFDEVICE device, k::WDFREQUEST request, k::WDFFILEOBJECT) {
  DEVICE_EXTENSION* ext = DeviceGetExtension(device);
  ext->openCount.fetch_add(1);
  // The register counts in units of 8 bytes: a read request size of 512 is written as 64.
  if (ext->ready.load() && ext->registers != nullptr)
    WriteRegister(ext, REG_READ_REQUEST_UNITS, MaxReadRequestSize(ext) / 8);
  k::WdfRequestComplete(request, k::STATUS_SUCCESS);
}

void FileCleanup(k::WDFFILEOBJECT file) {
  DEVICE_EXTENSION* ext = DeviceGetExtension(k::WdfFileObjectGetDevice(file));
  if (ext->dmaResources) DropRegistrations(ext, file);  // the buffers this handle kept
  uint32_t open = ext->openCount.load();
  // A compare-exchange loop instead of a plain subtraction, so that the count stops at zero and
  // never wraps.
  while (open > 0 && !ext->openCount.compare_exchange_weak(open, open - 1)) {
  }
  // open still holds the count from before the decrement, so 1 means that this was the last
  // handle.
  if (open <= 1) ReleaseAll(ext);
}

void FileClose(k::WDFFILEOBJECT) {}

// ---- reads and writes of the device handle ----
void EvtRead(k::WDFQUEUE queue, k::WDFREQUEST request, size_t length) {
  DEVICE_EXTENSION* ext = DeviceGetExtension(k::WdfIoQueueGetDevice(queue));
  k::WDF_REQUEST_PARAMETERS p;
  k::WdfRequestGetParameters(request, &p);
  if (!ext->ready.load()) return k::WdfRequestCompleteWithInformation(request, k::STATUS_CANCELLED, 0);
  // Caps the length and rounds it down to whole 32-bit words: 10 becomes 8, and 3 becomes 0, which
  // needs no buffer.
  const size_t n = std::min<size_t>(length, kReadLimit) & ~size_t(3);
  void* out = nullptr;
  if (n > 0) {
    // A negative offset turns into a very large number here and fails the range test.
    const auto offset = static_cast<uint64_t>(p.DeviceOffset);
    // Compared by subtraction because offset + n could overflow. With a window of 0x1000 bytes,
    // offset 0xFF8 leaves 8, so 16 bytes are refused.
    if (offset > ext->registerLength || n > ext->registerLength - offset)
      return k::WdfRequestCompleteWithInformation(request, k::STATUS_UNSUCCESSFUL, 0);
    const k::NTSTATUS status = k::WdfRequestRetrieveOutputBuffer(request, n, &out, nullptr);
    if (!k::NT_SUCCESS(status)) return k::WdfRequestCompleteWithInformation(request, status, 0);
  }
  size_t done = 0;
  const k::NTSTATUS status = ReadRegisters(ext, static_cast<uint64_t>(p.DeviceOffset), out, n, &done);
  k::WdfRequestCompleteWithInformation(request, status, done);
}

void EvtWrite(k::WDFQUEUE queue, k::WDFREQUEST request, size_t length) {
  DEVICE_EXTENSION* ext = DeviceGetExtension(k::WdfIoQueueGetDevice(queue));
  k::WDF_REQUEST_PARAMETERS p;
  k::WdfRequestGetParameters(request, &p);
  if (!ext->ready.load()) return k::WdfRequestCompleteWithInformation(request, k::STATUS_CANCELLED, 0);
  const size_t n = std::min<size_t>(length, kWriteLimit) & ~size_t(3);
  void* in = nullptr;
  if (n > 0) {
    const auto offset = static_cast<uint64_t>(p.DeviceOffset);
    if (offset > ext->registerLength || n > ext->registerLength - offset)
      return k::WdfRequestCompleteWithInformation(request, k::STATUS_UNSUCCESSFUL, 0);
    const k::NTSTATUS status = k::WdfRequestRetrieveInputBuffer(request, n, &in, nullptr);
    if (!k::NT_SUCCESS(status)) return k::WdfRequestCompleteWithInformation(request, status, 0);
  }
  size_t done = 0;
  // User-mode callers are kept out of the driver's own register range by WriteRegisters;
  // kernel-mode callers are not.
  const bool fromUser = k::WdfRequestGetRequestorMode(request) == k::UserMode;
  const k::NTSTATUS status = WriteRegisters(ext, static_cast<uint64_t>(p.DeviceOffset), in, n, fromUser, &done);
  k::WdfRequestCompleteWithInformation(request, status, done);
}

// Nothing of ours is cancelable; a purge leaves each request to the path that holds it, which
// completes it once release-all has woken it.
void EvtStop(k::WDFQUEUE, k::WDFREQUEST request, uint32_t action) {
  if (action & k::WdfRequestStopRequestCancelable) k::WdfRequestUnmarkCancelable(request);
  // false means the request is not put back in the queue: the driver keeps it and still has to
  // complete it.
  k::WdfRequestStopAcknowledge(request, false);
}

// ---- interrupts ----
bool Isr(k::WDFINTERRUPT interrupt, uint32_t messageId) {
  DEVICE_EXTENSION* ext = DeviceGetExtension(k::WdfInterruptGetDevice(interrupt));
  // The mode follows the resource: four objects may share one line.
  if (ext->lineInterrupt) {
    // Returning false says the interrupt is not ours, which lets the system ask the other devices
    // on a shared line.
    if (ext->registers == nullptr) return false;
    // Reading the status acknowledges the line; with no handle open nothing more happens.
    const uint32_t status = k::READ_REGISTER_ULONG(ext->registers + REG_INTERRUPT_STATUS / 4) & 0xF;
    if (status == 0) return false;
    // Still true, because the device did raise the line and the read above has acknowledged it.
    if (ext->openCount.load() == 0 || !ext->ready.load()) return true;
    // Bit i belongs to interrupt object i: status 0x5 queues the DPCs of objects 0 and 2, the ring
    // walk and the statistic event.
    for (uint32_t i = 0; i < 4 && i < ext->interruptCount; ++i)
      if (status & (1u << i)) k::WdfInterruptQueueDpcForIsr(ext->interrupts[i]);
    return true;
  }
  if (ext->openCount.load() == 0) return true;
  // With message interrupts the message number itself names the source, so no status register is
  // read.
  if (messageId < 4 && messageId < ext->interruptCount) k::WdfInterruptQueueDpcForIsr(ext->interrupts[messageId]);
  return true;
}

// The member pointer selects the cell, so the three event DPCs share this body. The lock is held
// across the signalling, because StoreEventCell frees a cell as soon as it has swapped it out
// under the same lock.
void SignalCell(DEVICE_EXTENSION* ext, EventCell* DEVICE_EXTENSION::*cell) {
  k::KeAcquireSpinLockAtDpcLevel(&ext->eventLock);
  if (EventCell* c = ext->*cell; c != nullptr) {
    if (c->event != nullptr) k::KeSetEvent(c->event);
    if (c->userEvent != 0) k::SetEventByHandle(c->userEvent);  // an event withdrawn meanwhile is skipped
  }
  k::KeReleaseSpinLockFromDpcLevel(&ext->eventLock);
}

void DmaDpc(k::WDFINTERRUPT interrupt, void*) { CompletionWalk(DeviceGetExtension(k::WdfInterruptGetDevice(interrupt))); }
void IoDpc(k::WDFINTERRUPT i, void*) { SignalCell(DeviceGetExtension(k::WdfInterruptGetDevice(i)), &DEVICE_EXTENSION::ioEvent); }
void StatisticDpc(k::WDFINTERRUPT i, void*) {
  SignalCell(DeviceGetExtension(k::WdfInterruptGetDevice(i)), &DEVICE_EXTENSION::statisticEvent);
}
void ScDpc(k::WDFINTERRUPT i, void*) {
  SignalCell(DeviceGetExtension(k::WdfInterruptGetDevice(i)), &DEVICE_EXTENSION::sensorControllerEvent);
}
k::NTSTATUS InterruptNothing(k::WDFINTERRUPT, k::WDFDEVICE) { return k::STATUS_SUCCESS; }

void CreateInterrupts(k::WDFDEVICE device, DEVICE_EXTENSION* ext, k::CM_PARTIAL_RESOURCE_DESCRIPTOR* raw,
                      k::CM_PARTIAL_RESOURCE_DESCRIPTOR* translated) {
  // The order is fixed by the hardware numbering that Isr uses: the status bit or message number
  // is the index into this table.
  static const k::PFN_WDF_INTERRUPT_DPC dpcs[4] = {DmaDpc, IoDpc, StatisticDpc, ScDpc};
  ext->interruptCount = 0;
  ext->lineInterrupt = translated->MessageCount == 0;
  for (uint32_t i = 0; i < 4; ++i) {
    k::WDF_INTERRUPT_CONFIG config;
    config.EvtInterruptIsr = Isr;
    config.EvtInterruptDpc = dpcs[i];
    config.EvtInterruptEnable = InterruptNothing;
    config.EvtInterruptDisable = InterruptNothing;
    config.AutomaticSerialization = true;
    config.InterruptRaw = raw;
    config.InterruptTranslated = translated;
    // Stopping at the first failure keeps the created objects at the front of the array, so
    // interruptCount is a valid bound for Isr.
    if (!k::NT_SUCCESS(k::WdfInterruptCreate(device, &config, &ext->interrupts[i]))) break;
    ++ext->interruptCount;
  }
}

// Adapts the bus interface to the reader callback of ReadConfigIdentity; the result is the number
// of bytes read.
uint32_t BusRead(void* context, void* buffer, uint32_t offset, uint32_t length) {
  auto* bus = static_cast<k::BUS_INTERFACE_STANDARD*>(context);
  return bus->GetBusData(bus->Context, k::PCI_WHICHSPACE_CONFIG, buffer, offset, length);
}

k::NTSTATUS PrepareHardware(k::WDFDEVICE device, k::WDFCMRESLIST raw, k::WDFCMRESLIST translated) {
  DEVICE_EXTENSION* ext = DeviceGetExtension(device);
  bool haveWindow = false;
  for (uint32_t i = 0; i < k::WdfCmResourceListGetCount(translated); ++i) {
    k::CM_PARTIAL_RESOURCE_DESCRIPTOR* t = k::WdfCmResourceListGetDescriptor(translated, i);
    // The raw and translated lists run in parallel: the same index describes the same resource.
    k::CM_PARTIAL_RESOURCE_DESCRIPTOR* r = k::WdfCmResourceListGetDescriptor(raw, i);
    if (t == nullptr || r == nullptr) return k::STATUS_DEVICE_CONFIGURATION_ERROR;
    if (t->Type == k::CmResourceTypeInterrupt) {
      CreateInterrupts(device, ext, r, t);
    } else if (t->Type == k::CmResourceTypeMemory && !haveWindow) {
      // Only the first memory range is mapped as the register window; later ones are passed over.
      haveWindow = true;
      // Capped rather than just cast, as a length of 4 GiB would otherwise be cut to 0.
      const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(t->Length, UINT32_MAX));
      void* base = k::MmMapIoSpace(t->Start, length, k::MmNonCached);
      if (base == nullptr) return k::STATUS_INSUFFICIENT_RESOURCES;
      ext->registers = static_cast<volatile uint32_t*>(base);
      ext->registerLength = length;
    }
  }
  k::BUS_INTERFACE_STANDARD bus;
  if (k::NT_SUCCESS(k::WdfFdoQueryForInterface(device, &bus))) {
    bus.InterfaceReference(bus.Context);
    const ConfigIdentity id = ReadConfigIdentity(BusRead, &bus);
    // Without a full header and capability list, family and version keep their former values,
    // while the capability copy and serial number are overwritten in any case.
    if (id.haveHeader) {
      ext->familyCode = id.familyCode;
      ext->fpgaVersion = id.fpgaVersion;
    }
    memcpy(ext->pcieCapability, id.pcieCapability, sizeof ext->pcieCapability);
    ext->serialNumber = id.serialNumber;
    bus.InterfaceDereference(bus.Context);
  } else {
    // With a zeroed capability the sizes come out as 128, the link rate as 2500, and the width and
    // bandwidth as 0.
    memset(ext->pcieCapability, 0, sizeof ext->pcieCapability);
  }
  const k::PciBus* pci = k::WdfDeviceGetBus(device);
  ext->simulated = pci != nullptr && pci->Simulated();
  uint32_t busNumber = 0, address = 0, got = 0;
  k::WdfDeviceQueryProperty(device, k::DevicePropertyBusNumber, 4, &busNumber, &got);
  const k::NTSTATUS status = k::WdfDeviceQueryProperty(device, k::DevicePropertyAddress, 4, &address, &got);
  ext->pciLocation = busNumber << 8 | address;
  // The ring can be programmed only when the registers are mapped and SetUpDma has provided the
  // descriptors.
  if (ext->registers != nullptr && ext->dmaResources) {
    k::KIRQL irql;
    k::KeAcquireSpinLock(&ext->lock, &irql);
    ResetDmaEngine(ext);
    k::KeReleaseSpinLock(&ext->lock, irql);
  }
  return status;
}

}  // namespace

DEVICE_EXTENSION* DeviceGetExtension(k::WDFDEVICE device) {
  return static_cast<DEVICE_EXTENSION*>(k::WdfDeviceGetContext(device));
}

// The list lock is released on return, so the caller must keep the device from being cleaned up
// while it uses the pointer.
DEVICE_EXTENSION* FindDevice(const k::PciBus* bus) {
  std::lock_guard<std::mutex> guard(g_devicesLock);
  for (DEVICE_EXTENSION* ext : Devices())
    if (k::WdfDeviceGetBus(ext->device) == bus) return ext;
  return nullptr;
}

ConfigIdentity ReadConfigIdentity(ConfigReader read, void* context) {
  ConfigIdentity id;
  uint8_t header[64] = {};
  if (read(context, header, 0, 64) < 64) return id;
  if ((Word(header + 6) & 0x10) == 0) return id;  // no capability list
  id.haveHeader = true;
  // Bit 7 only marks a multi-function device and is masked off; the rest is the header layout.
  const uint8_t type = header[0x0E] & 0x7F;
  uint8_t pointer = header[0x34];
  if (type == 2) {
    // A CardBus bridge header (type 2) has its capability pointer at 0x14 instead of 0x34.
    pointer = header[0x14];
  } else if (type != 1) {
    // In an ordinary device header, 0x08 is the revision ID and 0x2E the subsystem ID; bridge
    // headers are left out because their layout differs there.
    id.familyCode = header[0x08];
    id.fpgaVersion = Word(header + 0x2E);
  }
  // A loop in a broken list ends after as many steps as the space can hold capabilities.
  for (int steps = 0; pointer >= 0x40 && steps < 48; ++steps) {
    uint8_t cap[2];
    if (read(context, cap, pointer & 0xFC, 2) < 2) break;
    if (cap[0] == 0x10) {
      // A partial read is wiped, so that half a capability is not taken for a present one.
      if (read(context, id.pcieCapability, pointer & 0xFC, 44) < 44) memset(id.pcieCapability, 0, 44);
      break;
    }
    pointer = cap[1];
  }
  // Extended capabilities start at 0x100 and are 4-byte aligned, which allows (4096 - 256) / 4 =
  // 960 steps.
  for (uint32_t offset = 0x100, steps = 0; offset != 0 && steps < 960; ++steps) {
    uint8_t ext[12];
    if (read(context, ext, offset, 4) < 4) break;
    const uint32_t h = Dword(ext);
    // Zero means an empty list; all ones is what a read returns when nothing answers.
    if (h == 0 || h == 0xFFFFFFFF) break;
    if ((h & 0xFFFF) == 3) {
      // Capability 3 is the device serial number, low half first.
      if (read(context, ext, offset, 12) == 12) id.serialNumber = Dword(ext + 4) | uint64_t(Dword(ext + 8)) << 32;
      break;
    }
    // The next offset is in the top 12 bits: 0x14010001 leads to 0x140.
    const uint32_t next = h >> 20 & 0xFFC;
    if (next != 0 && next <= offset) break;  // the list only goes up
    offset = next;
  }
  return id;
}

bool ExpressCapabilityPresent(const DEVICE_EXTENSION* ext) { return ext->pcieCapability[0] == 0x10; }

// Bits 5 to 7 hold a power of two above 128: Device Control 0x2830 has 1 there, so 256 bytes.
uint32_t MaxPayloadSize(const DEVICE_EXTENSION* ext) { return 128u << ((DeviceControl(ext) >> 5) & 7); }
uint32_t MaxReadRequestSize(const DEVICE_EXTENSION* ext) {
  // Bits 12 to 14 use the same coding: 0x2830 gives 512, while a coded 4096 is cut to 1024.
  return std::min(128u << ((DeviceControl(ext) >> 12) & 7), 1024u);
}
// The result is in megatransfers per second per lane; an unknown or zero speed code counts as the
// lowest rate.
uint32_t LinkRate(const DEVICE_EXTENSION* ext) {
  switch (LinkStatus(ext) & 0xF) {
    case 2: return 5000;
    case 3: return 8000;
    case 4: return 16000;
    case 5: return 32000;
    default: return 2500;
  }
}
uint32_t LinkWidth(const DEVICE_EXTENSION* ext) { return (LinkStatus(ext) >> 4) & 0x3F; }
uint32_t Bandwidth(const DEVICE_EXTENSION* ext) {
  // Megabits per second per lane after line coding: 2500 * 8 / 10 = 2000, and from 8000 up 128 /
  // 130 applies, so 8000 gives 7876. Eight such lanes give 63008.
  uint32_t lane = 2000;
  switch (LinkRate(ext)) {
    case 5000: lane = 4000; break;
    case 8000: lane = 7876; break;
    case 16000: lane = 15753; break;
    case 32000: lane = 31507; break;
    default: break;
  }
  return lane * LinkWidth(ext);
}

k::NTSTATUS ReadRegisters(DEVICE_EXTENSION* ext, uint64_t offset, void* out, size_t length, size_t* done) {
  *done = 0;
  if (!ext->ready.load()) return k::STATUS_CANCELLED;
  const size_t n = std::min<size_t>(length, kReadLimit) & ~size_t(3);
  if (offset > ext->registerLength || n > ext->registerLength - offset) return k::STATUS_UNSUCCESSFUL;
  auto* bytes = static_cast<uint8_t*>(out);
  size_t at = 0;
  while (at < n) {
    int64_t t0 = k::KeQueryPerformanceCounter(nullptr);
    const uint64_t o = offset + at;
    int64_t t1 = k::KeQueryPerformanceCounter(nullptr);
    const bool slow = ext->counterFrequency > 0 && (t1 - t0) * 1000000 / ext->counterFrequency >= 8000;
    // Reads 8 bytes at a time while they last, then 4: a length of 12 takes one of each.
    if (n - at >= 8) {
      uint64_t v = k::READ_REGISTER_ULONG64(reinterpret_cast<volatile uint64_t*>(ext->registers + o / 4));
      if (slow && v == 0x00000000FFFFFFFFull)
        v = k::READ_REGISTER_ULONG64(reinterpret_cast<volatile uint64_t*>(ext->registers + o / 4));
      memcpy(bytes + at, &v, 8);
      at += 8;
    } else {
      uint32_t v = k::READ_REGISTER_ULONG(ext->registers + o / 4);
      if (slow && v == 0xFFFFFFFFu) v = k::READ_REGISTER_ULONG(ext->registers + o / 4);
      memcpy(bytes + at, &v, 4);
      at += 4;
    }
  }
  *done = at;
  return k::STATUS_SUCCESS;
}

k::NTSTATUS WriteRegisters(DEVICE_EXTENSION* ext, uint64_t offset, const void* in, size_t length, bool fromUser,
                           size_t* done) {
  *done = 0;
  if (!ext->ready.load()) return k::STATUS_CANCELLED;
  const size_t n = std::min<size_t>(length, kWriteLimit) & ~size_t(3);
  if (offset > ext->registerLength || n > ext->registerLength - offset) return k::STATUS_UNSUCCESSFUL;
  // Tests two half-open ranges for overlap. One forbidden word refuses the whole write before any
  // register has changed.
  if (fromUser && n > 0 && offset < kDriverRegistersEnd && offset + n > kDriverRegistersBegin)
    return k::STATUS_ACCESS_DENIED;
  const auto* bytes = static_cast<const uint8_t*>(in);
  for (size_t at = 0; at < n; at += 4) {
    uint32_t v;
    memcpy(&v, bytes + at, 4);
    // Goes through WriteRegister because a write to the sequencer control must also ring the held
    // doorbells under ext->lock.
    WriteRegister(ext, static_cast<uint32_t>(offset + at), v);
  }
  *done = n;
  return k::STATUS_SUCCESS;
}

// Call without ext->lock, a slot lock or registrationLock held, since the steps below take them.
void ReleaseAll(DEVICE_EXTENSION* ext) {
  const bool ready = ext->ready.load() && ext->registers != nullptr;
  if (ready) {
    // The engine is stopped before the slots unlock their pages, which it could still be writing.
    WriteRegister(ext, REG_SEQUENCER_CONTROL, 0);
    WriteRegister(ext, REG_RING_RESET_INDEX, 0);
  }
  if (ext->dmaResources) {
    for (BufferSlot& slot : ext->slots) ReleaseBufferSlot(ext, &slot);
    // After the slots, because a registration still armed by a slot would only be marked as
    // dropped and not freed.
    DropRegistrations(ext, nullptr);
  }
  if (ready && ext->dmaResources) {
    k::KIRQL irql;
    k::KeAcquireSpinLock(&ext->lock, &irql);
    // With the slots empty, the ring indexes and the device's position start again from 0
    // together.
    ResetDmaEngine(ext);
    k::KeReleaseSpinLock(&ext->lock, irql);
  }
  for (uint32_t source = 1; source <= 3; ++source) SetEventCell(ext, source, nullptr, nullptr);
}

namespace {
// Stores the cell of a source (null: none) and frees the one it replaces.
void StoreEventCell(DEVICE_EXTENSION* ext, uint32_t source, EventCell* fresh) {
  // Any source other than 1 or 2 lands on the sensor controller cell, so callers must pass 1 to 3.
  EventCell* DEVICE_EXTENSION::*member = source == 1   ? &DEVICE_EXTENSION::ioEvent
                                         : source == 2 ? &DEVICE_EXTENSION::statisticEvent
                                                       : &DEVICE_EXTENSION::sensorControllerEvent;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&ext->eventLock, &irql);
  // Only the swap needs the lock; afterwards no DPC can reach the old cell, and it is released
  // outside.
  EventCell* old = ext->*member;
  ext->*member = fresh;
  k::KeReleaseSpinLock(&ext->eventLock, irql);
  if (old != nullptr) {
    if (old->release) old->release(old->event);
    k::ExFreePoolWithTag(old, kEventCellTag);
  }
}

EventCell* NewEventCell(const EventCell& value) {
  // Non-paged, because SignalCell reads the cell at DPC level, where a page fault is not allowed.
  auto* cell = static_cast<EventCell*>(k::ExAllocatePoolWithTag(k::NonPagedPool, sizeof(EventCell), kEventCellTag));
  if (cell != nullptr) *cell = value;
  return cell;
}
}  // namespace

void SetEventCell(DEVICE_EXTENSION* ext, uint32_t source, k::KEVENT* event, void (*release)(k::KEVENT*)) {
  EventCell* fresh = nullptr;
  if (event != nullptr) {
    fresh = NewEventCell(EventCell{event, release, 0});
    // The event belongs to this function once passed in, so a failed allocation must release it
    // too; the source then has no cell.
    if (fresh == nullptr && release) release(event);
  }
  StoreEventCell(ext, source, fresh);
}

k::NTSTATUS SetUserEventCell(DEVICE_EXTENSION* ext, uint32_t source, uint64_t eventHandle) {
  StoreEventCell(ext, source, nullptr);  // the old registration goes first, whatever follows
  if (eventHandle == 0) return k::STATUS_SUCCESS;
  // Referenced as an event object: anything else is refused before it could be signalled.
  if (!k::IsEventHandle(eventHandle)) return k::STATUS_INVALID_HANDLE;
  EventCell* fresh = NewEventCell(EventCell{nullptr, nullptr, eventHandle});
  if (fresh == nullptr) return k::STATUS_INSUFFICIENT_RESOURCES;
  // Another caller may have stored a cell since the first call; this one replaces and frees it.
  StoreEventCell(ext, source, fresh);
  return k::STATUS_SUCCESS;
}

k::NTSTATUS DeviceAdd(k::WDFDRIVER, k::PWDFDEVICE_INIT init) {
  k::WdfDeviceInitSetIoType(init, k::WdfDeviceIoBuffered);
  k::WDF_PNPPOWER_EVENT_CALLBACKS pnp;
  pnp.EvtDevicePrepareHardware = PrepareHardware;
  pnp.EvtDeviceReleaseHardware = ReleaseHardware;
  pnp.EvtDeviceD0Entry = D0Entry;
  pnp.EvtDeviceD0Exit = D0Exit;
  pnp.EvtDeviceSurpriseRemoval = SurpriseRemoval;
  k::WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
  k::WDF_FILEOBJECT_CONFIG files;
  files.EvtDeviceFileCreate = FileCreate;
  files.EvtFileCleanup = FileCleanup;
  files.EvtFileClose = FileClose;
  k::WdfDeviceInitSetFileObjectConfig(init, &files);
  k::WDFDEVICE device;
  k::NTSTATUS status = k::WdfDeviceCreate(&init, sizeof(DEVICE_EXTENSION), Cleanup, &device);
  if (!k::NT_SUCCESS(status)) return status;
  // Built before the first return that follows, because Cleanup uses the extension and destroys
  // it.
  auto* ext = new (k::WdfDeviceGetContext(device)) DEVICE_EXTENSION();
  ext->device = device;
  k::KeInitializeSpinLock(&ext->lock);
  k::KeInitializeSpinLock(&ext->queueLock);
  k::KeInitializeSpinLock(&ext->eventLock);
  k::KeInitializeSpinLock(&ext->registrationLock);
  {
    std::lock_guard<std::mutex> guard(g_devicesLock);
    Devices().push_back(ext);
  }
  status = k::WdfDeviceCreateDeviceInterface(device, &kInterfaceGuid, nullptr);
  if (!k::NT_SUCCESS(status)) return status;
  status = SetUpDma(ext);
  if (!k::NT_SUCCESS(status)) return status;
  // Set only after SetUpDma has fully succeeded; ReleaseAll and FileCleanup skip slots and
  // registrations without it.
  ext->dmaResources = true;
  k::WDF_IO_QUEUE_CONFIG ioctl;
  // Parallel, because a wait request blocks its thread and must not hold up the queue, revoke or
  // abort request that could end it.
  ioctl.DispatchType = k::WdfIoQueueDispatchParallel;
  ioctl.EvtIoStop = EvtStop;
  ioctl.EvtIoDeviceControl = EvtDeviceControl;
  k::WdfIoQueueCreate(device, &ioctl, &ext->ioctlQueue);
  k::WdfDeviceConfigureRequestDispatching(device, ext->ioctlQueue, k::WdfRequestTypeDeviceControl);
  k::WDF_IO_QUEUE_CONFIG rw;
  // Register reads and writes are handed out one at a time; as the default queue it also receives
  // what is not routed elsewhere.
  rw.DispatchType = k::WdfIoQueueDispatchSequential;
  rw.DefaultQueue = true;
  rw.EvtIoRead = EvtRead;
  rw.EvtIoWrite = EvtWrite;
  rw.EvtIoStop = EvtStop;
  k::WdfIoQueueCreate(device, &rw, &ext->readWriteQueue);
  k::KeQueryPerformanceCounter(&ext->counterFrequency);
  // Comes last, once the queues and the ring memory are there; until then requests are refused.
  ext->ready.store(1);
  return k::STATUS_SUCCESS;
}

}  // namespace pcikmd
