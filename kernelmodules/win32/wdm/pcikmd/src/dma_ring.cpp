// pcikmd DMA buffer ring: page lists, descriptors, doorbells and the completion walk.
#include <algorithm>
#include <cstring>

#include "pcikmd.h"

namespace pcikmd {

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kMaxTransfer = 0x4000000;  // 64 MiB per transaction

volatile uint32_t* Reg(DEVICE_EXTENSION* ext, uint32_t offset) { return ext->registers + offset / 4; }

uint32_t AddressBucket(uint64_t address) {
  return static_cast<uint32_t>((address >> 12) * 0x9E3779B97F4A7C15ull >> (64 - kAddressBucketBits));
}

// Every write of a slot's packed address goes here, so that the bucket counts follow the array: a
// new address is counted before it can be seen, an old one uncounted after it is gone.
void SetSlotAddress(DEVICE_EXTENSION* ext, uint32_t index, uint64_t address) {
  const uint64_t old = __atomic_load_n(&ext->slotAddress[index], __ATOMIC_RELAXED);
  if (old == address) return;
  if (address != 0) ext->slotAddressCount[AddressBucket(address)].fetch_add(1);
  __atomic_store_n(&ext->slotAddress[index], address, __ATOMIC_RELAXED);
  if (old != 0) ext->slotAddressCount[AddressBucket(old)].fetch_sub(1);
}

// The same for a registration's address; caller holds registrationLock.
void SetRegistrationAddress(DEVICE_EXTENSION* ext, uint32_t index, uint64_t address) {
  const uint64_t old = ext->registrationAddress[index];
  if (old == address) return;
  if (old != 0) --ext->registrationCount[AddressBucket(old)];
  ext->registrationAddress[index] = address;
  if (address != 0) {
    const uint32_t bucket = AddressBucket(address);
    ++ext->registrationCount[bucket];
    ext->registrationByBucket[bucket] = static_cast<uint16_t>(index + 1);
  } else {
    ext->freeRegistrationStart = index;
  }
}

// Rings held doorbells, then writes the value; caller holds lock.
void WriteSequencerLocked(DEVICE_EXTENSION* ext, uint32_t value) {
  if (value != 0) {
    for (; ext->pendingDoorbells > 0; --ext->pendingDoorbells) k::WRITE_REGISTER_ULONG(Reg(ext, REG_DOORBELL), 1);
  }
  k::WRITE_REGISTER_ULONG(Reg(ext, REG_SEQUENCER_CONTROL), value);
}

// Reserves `count` consecutive pages within one page-list buffer; caller holds lock.
bool ReserveRun(DEVICE_EXTENSION* ext, uint32_t count, PageListRun* run) {
  for (uint32_t b = 0; b < kPageListBuffers; ++b) {
    const uint32_t map = ext->pageListMap[b];
    const uint32_t mask = count == 32 ? 0xFFFFFFFFu : ((1u << count) - 1);
    for (uint32_t first = 0; first + count <= 32; ++first)
      if ((map & (mask << first)) == 0) {
        ext->pageListMap[b] |= mask << first;
        ext->pageListPagesUsed += count;
        run->location = first | b << 5 | (count - 1) << 16;
        run->pageCount = static_cast<uint16_t>(count);
        run->virtualAddress = reinterpret_cast<uint64_t>(ext->pageListVa[b]) + kPage * first;
        run->busAddress = ext->pageListBus[b] + kPage * first;
        return true;
      }
  }
  return false;
}

void FreeRun(DEVICE_EXTENSION* ext, PageListRun* run) {
  if (run->pageCount == 0) return;
  const uint32_t b = run->location >> 5 & 0x7FF, first = run->location & 0x1F;
  const uint32_t mask = run->pageCount == 32 ? 0xFFFFFFFFu : ((1u << run->pageCount) - 1);
  ext->pageListMap[b] &= ~(mask << first);
  ext->pageListPagesUsed -= run->pageCount;
  *run = PageListRun{};
}

// The page list holds pages + 1 entries (the terminator). The last entry of a first run is the
// link's place, so one run holds 16383 entries and a longer list continues in a second run.
// Caller holds lock.
bool ReservePageList(DEVICE_EXTENSION* ext, uint64_t pages, PageListRun runs[2], uint32_t* runCount) {
  const uint64_t entries = pages + 1;
  const uint64_t perPage = kPage / 8;
  if (entries <= kEntriesPerRun - 1) {
    if (!ReserveRun(ext, static_cast<uint32_t>((entries + perPage - 1) / perPage), &runs[0])) return false;
    *runCount = 1;
    return true;
  }
  const uint64_t rest = entries - (kEntriesPerRun - 1);
  if (rest > kEntriesPerRun) return false;
  if (!ReserveRun(ext, 32, &runs[0])) return false;
  if (!ReserveRun(ext, static_cast<uint32_t>((rest + perPage - 1) / perPage), &runs[1])) {
    FreeRun(ext, &runs[0]);
    return false;
  }
  *runCount = 2;
  return true;
}

uint64_t* EntryAt(BufferSlot* slot, uint32_t run, uint32_t index) {
  return reinterpret_cast<uint64_t*>(slot->runs[run].virtualAddress) + index;
}

// Program-DMA callback of every piece: one entry per 4 KiB page, from entry 1 of the first run on.
// The walk keeps its position in locals and stores it in the slot once at the end.
bool PageCallback(k::WDFDMATRANSACTION, k::WDFDEVICE, void* context, k::WDF_DMA_DIRECTION,
                  k::SCATTER_GATHER_LIST* list) {
  auto* slot = static_cast<BufferSlot*>(context);
  uint32_t run = slot->runSwitches, index;
  if (slot->entryCount == 0) {
    run = 0;
    index = 1;
  } else {
    index = static_cast<uint32_t>(slot->writePosition - EntryAt(slot, run, 0)) + 1;
  }
  uint64_t* entries = EntryAt(slot, run, 0);
  uint64_t capacity = uint64_t(slot->runs[run].pageCount) * (kPage / 8);
  uint32_t count = slot->entryCount;
  uint64_t* written = slot->writePosition;
  bool ok = true;
  for (uint32_t e = 0; ok && e < list->NumberOfElements; ++e) {
    const k::SCATTER_GATHER_ELEMENT& element = list->Elements[e];
    for (uint64_t at = 0; at < element.Length; at += kPage) {
      const uint64_t address = element.Address + at;
      if (address == 0) {
        ok = false;
        break;
      }
      if (run == 0 && index == kEntriesPerRun - 1) {
        if (slot->runCount < 2) {
          ok = false;
          break;
        }
        uint32_t* link = reinterpret_cast<uint32_t*>(entries + index);
        link[0] = static_cast<uint32_t>(slot->runs[1].busAddress >> 32);
        link[1] = static_cast<uint32_t>(slot->runs[1].busAddress);
        run = 1;
        index = 0;
        slot->runSwitches = 1;
        entries = EntryAt(slot, 1, 0);
        capacity = uint64_t(slot->runs[1].pageCount) * (kPage / 8);
      }
      if (index >= capacity) {  // beyond the reservation
        ok = false;
        break;
      }
      entries[index] = address;
      written = entries + index;
      ++count;
      ++index;
    }
  }
  slot->entryCount = count;
  slot->writePosition = written;
  return ok && count > 0;
}

struct SlotContext {
  DEVICE_EXTENSION* ext;
  BufferSlot* slot;
};

// Writes the slot's descriptor for its page list and hands it to the device: doorbells go out in
// ring order.
void ArmDescriptor(DEVICE_EXTENSION* ext, BufferSlot* slot) {
  uint32_t* descriptor = reinterpret_cast<uint32_t*>(ext->descriptorVa[slot->index]);
  descriptor[1] = static_cast<uint32_t>(slot->runs[0].busAddress >> 32);
  descriptor[2] = static_cast<uint32_t>(slot->runs[0].busAddress);
  descriptor[3] = 0;
  __atomic_store_n(&descriptor[0], 0x80000000u | slot->entryCount << 1, __ATOMIC_RELEASE);
  k::KeFlushIoBuffers(slot->mdl, true, true);
  k::KIRQL irql;
  k::KeAcquireSpinLock(&ext->lock, &irql);
  slot->state.store(kDeviceOwned);
  // A doorbell tells the device "one more descriptor at your position": a descriptor made ready
  // ahead of an earlier one still being built waits for it.
  const bool running = (k::READ_REGISTER_ULONG(Reg(ext, REG_SEQUENCER_CONTROL)) & 1) != 0;
  while (ext->doorbellIndex != ext->submitIndex) {
    BufferSlot* next = &ext->slots[ext->doorbellIndex];
    if (next->state.load() != kDeviceOwned || next->announced) break;
    next->announced = true;
    ++ext->inFlight;
    if (running)
      k::WRITE_REGISTER_ULONG(Reg(ext, REG_DOORBELL), 1);
    else
      ++ext->pendingDoorbells;
    ext->doorbellIndex = (ext->doorbellIndex + 1) % kRingEntries;
  }
  k::KeReleaseSpinLock(&ext->lock, irql);
}

bool LastPieceCallback(k::WDFDMATRANSACTION t, k::WDFDEVICE device, void* context,
                       k::WDF_DMA_DIRECTION direction, k::SCATTER_GATHER_LIST* list) {
  if (!PageCallback(t, device, context, direction, list)) return false;
  auto* slot = static_cast<BufferSlot*>(context);
  // The last page moves to entry 0; its place becomes the terminator.
  *EntryAt(slot, 0, 0) = *slot->writePosition;
  *slot->writePosition = 0;
  ArmDescriptor(DeviceGetExtension(device), slot);
  return true;
}

void DeleteTransactions(DEVICE_EXTENSION* ext, k::WDFDMATRANSACTION* list, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (list[i] != nullptr) {
      k::WdfDmaTransactionDelete(list[i]);
      list[i] = nullptr;
      ext->liveTransactions.fetch_sub(1);
    }
}

// Completes a device-owned slot; caller holds lock (and may hold the slot's lock).
void CompleteSlot(DEVICE_EXTENSION* ext, BufferSlot* slot) {
  if (slot->state.load() != kDeviceOwned) return;
  k::WDFDMATRANSACTION* list = ext->transactions[slot->index];
  for (uint32_t i = 0; i < slot->transactionCount; ++i) {
    k::NTSTATUS status;
    if (!k::WdfDmaTransactionDmaCompleted(list[i], &status) || !k::NT_SUCCESS(status)) break;
    k::WdfDmaTransactionDelete(list[i]);
    list[i] = nullptr;
    ext->liveTransactions.fetch_sub(1);
  }
  k::KeFlushIoBuffers(slot->mdl, true, true);
  __atomic_store_n(reinterpret_cast<uint32_t*>(ext->descriptorVa[slot->index]), 0u, __ATOMIC_RELEASE);
  slot->sequence = ext->completionSequence.fetch_add(1);
  slot->state.store(kCompleted);
  if (slot->announced && ext->inFlight > 0) --ext->inFlight;
  k::KeSetEvent(&slot->done);
}

// Frees what a registration holds; caller holds registrationLock.
void FreeRegistrationLocked(DEVICE_EXTENSION* ext, Registration* reg) {
  DeleteTransactions(ext, reg->transactions, kTransactionsPerSlot);
  k::KIRQL irql;
  k::KeAcquireSpinLock(&ext->lock, &irql);
  for (uint32_t r = 0; r < reg->runCount; ++r) FreeRun(ext, &reg->runs[r]);
  k::KeReleaseSpinLock(&ext->lock, irql);
  if (reg->mdl != nullptr) {
    k::MmUnlockPages(reg->mdl);  // a registration holds its pages locked
    k::IoFreeMdl(reg->mdl);
  }
  SetRegistrationAddress(ext, static_cast<uint32_t>(reg - ext->registrations), 0);
  *reg = Registration{};
}

// Drops a registration: at once when no slot holds it, else when its slot lets go. Caller holds
// registrationLock.
void DropRegistrationLocked(DEVICE_EXTENSION* ext, Registration* reg) {
  if (reg->armed)
    reg->dropped = true;
  else
    FreeRegistrationLocked(ext, reg);
}

// The registration of the address (0: a free one), or null; caller holds registrationLock.
Registration* FindRegistrationLocked(DEVICE_EXTENSION* ext, uint64_t userAddress) {
  uint32_t start = ext->freeRegistrationStart % kRingEntries;
  if (userAddress != 0) {
    const uint32_t bucket = AddressBucket(userAddress);
    if (ext->registrationCount[bucket] == 0) return nullptr;
    const uint32_t last = ext->registrationByBucket[bucket];
    if (last != 0 && ext->registrationAddress[last - 1] == userAddress) return &ext->registrations[last - 1];
    start = 0;
  }
  for (uint32_t n = 0, i = start; n < kRingEntries; ++n, i = (i + 1) % kRingEntries)
    if (ext->registrationAddress[i] == userAddress) {
      if (userAddress == 0) ext->freeRegistrationStart = i;
      return &ext->registrations[i];
    }
  return nullptr;
}

// Frees the registrations no slot holds, so that their page lists can serve other buffers.
void DropIdleRegistrations(DEVICE_EXTENSION* ext) {
  k::KIRQL irql;
  k::KeAcquireSpinLock(&ext->registrationLock, &irql);
  for (Registration& reg : ext->registrations)
    if (reg.userAddress != 0 && !reg.armed) FreeRegistrationLocked(ext, &reg);
  k::KeReleaseSpinLock(&ext->registrationLock, irql);
}

// Frees what a slot holds; caller holds the slot's lock. A kept buffer keeps its pages and page
// list unless it was dropped.
void FreeSlotLocked(DEVICE_EXTENSION* ext, BufferSlot* slot) {
  DeleteTransactions(ext, ext->transactions[slot->index], kTransactionsPerSlot);
  slot->transactionCount = 0;
  if (slot->registration != nullptr) {
    k::KIRQL irql;
    k::KeAcquireSpinLock(&ext->registrationLock, &irql);
    Registration* reg = slot->registration;
    reg->armed = false;
    if (reg->dropped) FreeRegistrationLocked(ext, reg);
    k::KeReleaseSpinLock(&ext->registrationLock, irql);
    slot->registration = nullptr;
    slot->runs[0] = slot->runs[1] = PageListRun{};
    slot->runCount = 0;
    slot->mdl = nullptr;
  } else {
    k::KIRQL irql;
    k::KeAcquireSpinLock(&ext->lock, &irql);
    for (uint32_t r = 0; r < slot->runCount; ++r) FreeRun(ext, &slot->runs[r]);
    k::KeReleaseSpinLock(&ext->lock, irql);
    slot->runCount = 0;
    if (slot->mdl != nullptr) {
      if (slot->locked) k::MmUnlockPages(slot->mdl);
      k::IoFreeMdl(slot->mdl);
    }
  }
  slot->mdl = nullptr;
  slot->locked = 0;
  slot->userAddress = 0;
  SetSlotAddress(ext, slot->index, 0);
  slot->state.store(kFree);
  ++slot->generation;
  __atomic_store_n(reinterpret_cast<uint32_t*>(ext->descriptorVa[slot->index]), 0u, __ATOMIC_RELEASE);
}

// The slot that holds userAddress. Slots whose address differs are passed over without their lock
// (a queue in progress holds its slot's lock while it builds the page list); a match is confirmed
// under the lock. Every non-zero address is written under the queue lock, so a caller holding that
// lock sees every slot queued before it.
// A search starts where the last one matched: waits come in ring order.
BufferSlot* FindSlot(DEVICE_EXTENSION* ext, uint64_t userAddress, uint64_t* generation) {
  if (userAddress == 0 || ext->slotAddressCount[AddressBucket(userAddress)].load() == 0) return nullptr;
  const uint32_t start = ext->slotSearchStart.load(std::memory_order_relaxed) % kRingEntries;
  for (uint32_t n = 0, i = start; n < kRingEntries; ++n, i = (i + 1) % kRingEntries) {
    if (__atomic_load_n(&ext->slotAddress[i], __ATOMIC_RELAXED) != userAddress) continue;
    BufferSlot& slot = ext->slots[i];
    k::KIRQL irql;
    k::KeAcquireSpinLock(&slot.slotLock, &irql);
    const bool match = slot.userAddress == userAddress;
    *generation = slot.generation;
    k::KeReleaseSpinLock(&slot.slotLock, irql);
    if (match) {
      ext->slotSearchStart.store(i + 1, std::memory_order_relaxed);
      return &slot;
    }
  }
  return nullptr;
}

}  // namespace

uint32_t ReadRegister(DEVICE_EXTENSION* ext, uint32_t offset) { return k::READ_REGISTER_ULONG(Reg(ext, offset)); }

void WriteRegister(DEVICE_EXTENSION* ext, uint32_t offset, uint32_t value) {
  if (offset == REG_SEQUENCER_CONTROL) {
    // Held doorbells and the sequencer start cannot interleave with a descriptor being handed over.
    k::KIRQL irql;
    k::KeAcquireSpinLock(&ext->lock, &irql);
    WriteSequencerLocked(ext, value);
    k::KeReleaseSpinLock(&ext->lock, irql);
    return;
  }
  k::WRITE_REGISTER_ULONG(Reg(ext, offset), value);
}

k::NTSTATUS SetUpDma(DEVICE_EXTENSION* ext) {
  for (uint32_t i = 0; i < kRingEntries; ++i) {
    BufferSlot& slot = ext->slots[i];
    slot.index = i;
    k::KeInitializeEvent(&slot.done, k::NotificationEvent, false);
    k::KeInitializeSpinLock(&slot.slotLock);
    SetSlotAddress(ext, i, slot.userAddress);
  }
  ext->submitIndex = ext->completionIndex = ext->inFlight = ext->pendingDoorbells = 0;
  k::WdfDeviceSetAlignmentRequirement(ext->device, 4095);
  ext->maxSgElements = 16384;
  k::WDF_DMA_ENABLER_CONFIG config;
  config.Profile = k::WdfDmaProfileScatterGather64Duplex;
  config.MaximumLength = kMaxTransfer;
  config.RequireSingleTransfer = true;
  config.WdmDmaVersionOverride = 3;
  k::NTSTATUS status = k::WdfDmaEnablerCreate(ext->device, &config, &ext->dmaEnabler);
  if (!k::NT_SUCCESS(status)) return status;
  const size_t fragment = k::WdfDmaEnablerGetFragmentLength(ext->dmaEnabler, k::WdfDmaDirectionReadFromDevice);
  if (fragment < ext->maxSgElements * kPage) ext->maxSgElements = fragment / kPage;
  k::WdfDmaEnablerSetMaximumScatterGatherElements(ext->dmaEnabler, ext->maxSgElements);
  for (uint32_t b = 0; b < kPageListBuffers; ++b) {
    status = k::WdfCommonBufferCreate(ext->dmaEnabler, kPageListBufferBytes, &ext->pageListBuffers[b]);
    if (!k::NT_SUCCESS(status)) return status;
    ext->pageListVa[b] = static_cast<uint8_t*>(k::WdfCommonBufferGetAlignedVirtualAddress(ext->pageListBuffers[b]));
    ext->pageListBus[b] = k::WdfCommonBufferGetAlignedLogicalAddress(ext->pageListBuffers[b]);
  }
  status = k::WdfCommonBufferCreate(ext->dmaEnabler, 16 * kRingEntries, &ext->ring);
  if (!k::NT_SUCCESS(status)) return status;
  auto* va = static_cast<uint8_t*>(k::WdfCommonBufferGetAlignedVirtualAddress(ext->ring));
  const uint64_t bus = k::WdfCommonBufferGetAlignedLogicalAddress(ext->ring);
  for (uint32_t i = 0; i < kRingEntries; ++i) {
    ext->descriptorVa[i] = va + 16 * i;
    ext->descriptorBus[i] = bus + 16 * i;
  }
  return k::STATUS_SUCCESS;
}

void TearDownDma(DEVICE_EXTENSION* ext) {
  for (BufferSlot& slot : ext->slots) DeleteTransactions(ext, ext->transactions[slot.index], kTransactionsPerSlot);
  k::WdfCommonBufferDelete(ext->ring);
  ext->ring = nullptr;
  for (auto& b : ext->pageListBuffers) {
    k::WdfCommonBufferDelete(b);
    b = nullptr;
  }
  if (ext->dmaEnabler) k::WdfDmaEnablerDelete(ext->dmaEnabler);
  ext->dmaEnabler = nullptr;
}

namespace {

// Takes the ring entry at submitIndex with its slot lock and the ring lock held; false (no lock
// held) when its slot is still taken.
bool TakeRingEntry(DEVICE_EXTENSION* ext, BufferSlot** taken, k::KIRQL* slotIrql, k::KIRQL* irql) {
  BufferSlot* slot;
  for (;;) {
    k::KeAcquireSpinLock(&ext->lock, irql);
    const uint32_t index = ext->submitIndex;
    k::KeReleaseSpinLock(&ext->lock, *irql);
    slot = &ext->slots[index];
    k::KeAcquireSpinLock(&slot->slotLock, slotIrql);
    k::KeAcquireSpinLock(&ext->lock, irql);
    if (ext->submitIndex == index) break;
    k::KeReleaseSpinLock(&ext->lock, *irql);
    k::KeReleaseSpinLock(&slot->slotLock, *slotIrql);
  }
  if (slot->mdl != nullptr || slot->locked != 0 || slot->state.load() != kFree) {
    k::KeReleaseSpinLock(&ext->lock, *irql);
    k::KeReleaseSpinLock(&slot->slotLock, *slotIrql);
    return false;
  }
  *taken = slot;
  return true;
}

// The slot's fields for a new queue of userAddress; caller holds the slot's lock.
void StartSlot(DEVICE_EXTENSION* ext, BufferSlot* slot, uint64_t userAddress, k::MDL* mdl, uint64_t span,
               const PageListRun runs[2], uint32_t runCount) {
  slot->mdl = mdl;
  slot->locked = 1;
  k::KeClearEvent(&slot->done);
  slot->aborted = false;
  slot->announced = false;
  slot->userAddress = userAddress;
  SetSlotAddress(ext, slot->index, userAddress);
  slot->spanLength = span;
  slot->runs[0] = runs[0];
  slot->runs[1] = runs[1];
  slot->runCount = runCount;
  slot->entryCount = 0;
  slot->runSwitches = 0;
  slot->writePosition = nullptr;
  ++slot->generation;
  slot->state.store(kQueued);
}

// A kept registration of the address armed again: its page list is already written, only the
// descriptor and the doorbell are new. Caller holds queueLock and has found no slot holding the
// address. STATUS_PENDING when the buffer has no usable registration (a stale one is dropped).
k::NTSTATUS QueueKept(DEVICE_EXTENSION* ext, uint64_t userAddress, uint64_t length, bool keep,
                      const void* owner) {
  k::KIRQL irql, slotIrql;
  k::KeAcquireSpinLock(&ext->registrationLock, &irql);
  Registration* reg = FindRegistrationLocked(ext, userAddress);
  if (reg != nullptr && !reg->armed &&
      (!keep || reg->dropped || reg->length != length || reg->owner != owner)) {
    FreeRegistrationLocked(ext, reg);  // another length or owner, or no longer to be kept
    reg = nullptr;
  }
  const bool usable = reg != nullptr && !reg->armed;
  if (usable) reg->armed = true;
  k::KeReleaseSpinLock(&ext->registrationLock, irql);
  if (!usable) return k::STATUS_PENDING;

  BufferSlot* slot = nullptr;
  k::KIRQL ringIrql;
  if (!TakeRingEntry(ext, &slot, &slotIrql, &ringIrql)) {
    k::KeAcquireSpinLock(&ext->registrationLock, &irql);
    reg->armed = false;
    if (reg->dropped) FreeRegistrationLocked(ext, reg);
    k::KeReleaseSpinLock(&ext->registrationLock, irql);
    return k::STATUS_DEVICE_BUSY;
  }
  ext->submitIndex = (ext->submitIndex + 1) % kRingEntries;
  k::KeReleaseSpinLock(&ext->lock, ringIrql);
  StartSlot(ext, slot, userAddress, reg->mdl, reg->spanLength, reg->runs, reg->runCount);
  slot->registration = reg;
  slot->entryCount = reg->entryCount;
  slot->transactionCount = 0;  // the mapping stays with the registration
  ArmDescriptor(ext, slot);
  k::KeReleaseSpinLock(&slot->slotLock, slotIrql);
  return k::STATUS_SUCCESS;
}

}  // namespace

k::NTSTATUS QueueBuffer(DEVICE_EXTENSION* ext, uint64_t userAddress, uint64_t length, k::KPROCESSOR_MODE mode,
                        uint32_t flags, const void* owner) {
  if (!ext->ready.load()) return k::STATUS_CANCELLED;
  if (userAddress == 0 || length == 0) return k::STATUS_INVALID_PARAMETER;
  const bool keep = (flags & PCIKMD_QUEUE_KEEP_PAGE_LIST) != 0;
  // Locked page by page: from the page that holds the first byte to the one that holds the last.
  const uint64_t base = userAddress & ~(kPage - 1);
  if (length > UINT64_MAX - kPage - userAddress) return k::STATUS_INVALID_PARAMETER;
  const uint64_t span = ((userAddress - base) + length + kPage - 1) & ~(kPage - 1);
  const uint64_t pages = span / kPage;
  const uint64_t pieces = (span + ext->maxSgElements * kPage - 1) / (ext->maxSgElements * kPage);
  if (pieces > kTransactionsPerSlot || span > UINT32_MAX) return k::STATUS_UNSUCCESSFUL;
  if (pages + 1 > 2 * uint64_t(kEntriesPerRun) - 1) return k::STATUS_UNSUCCESSFUL;

  {
    k::KIRQL queueIrql;
    k::KeAcquireSpinLock(&ext->queueLock, &queueIrql);
    uint64_t generation = 0;
    k::NTSTATUS status = k::STATUS_OBJECT_NAME_COLLISION;
    if (FindSlot(ext, userAddress, &generation) == nullptr)
      status = QueueKept(ext, userAddress, length, keep, owner);
    k::KeReleaseSpinLock(&ext->queueLock, queueIrql);
    if (status != k::STATUS_PENDING) return status;
  }

  // Everything that can fail is done before a ring entry is taken.
  k::MDL* mdl =
      k::IoAllocateMdl(reinterpret_cast<void*>(base), static_cast<uint32_t>(span), false, false, nullptr);
  if (mdl == nullptr) return k::STATUS_INSUFFICIENT_RESOURCES;
  if (!k::NT_SUCCESS(k::MmProbeAndLockPages(mdl, mode, k::IoModifyAccess))) {
    k::IoFreeMdl(mdl);
    return k::STATUS_UNSUCCESSFUL;
  }
  k::WDFDMATRANSACTION built[kTransactionsPerSlot] = {};
  auto undo = [&](k::NTSTATUS status) {
    DeleteTransactions(ext, built, kTransactionsPerSlot);
    k::MmUnlockPages(mdl);
    k::IoFreeMdl(mdl);
    return status;
  };
  const uint64_t pieceBytes = ext->maxSgElements * kPage;
  for (uint64_t i = 0; i < pieces; ++i) {
    if (ext->liveTransactions.load() >= ext->maxSgElements) return undo(k::STATUS_UNSUCCESSFUL);
    if (!k::NT_SUCCESS(k::WdfDmaTransactionCreate(ext->dmaEnabler, &built[i])))
      return undo(k::STATUS_UNSUCCESSFUL);
    ext->liveTransactions.fetch_add(1);
    const uint64_t offset = i * pieceBytes, bytes = std::min(pieceBytes, span - offset);
    const bool last = offset + bytes == span;
    if (!k::NT_SUCCESS(
            k::WdfDmaTransactionInitializeUsingOffset(built[i], last ? LastPieceCallback : PageCallback,
                                                      k::WdfDmaDirectionReadFromDevice, mdl, offset, bytes)))
      return undo(k::STATUS_UNSUCCESSFUL);
  }

  // An address already queued would be taken by wait and revoke twice: refused. The queue lock holds
  // off another queue of it until this one has its entry.
  k::KIRQL queueIrql;
  k::KeAcquireSpinLock(&ext->queueLock, &queueIrql);
  auto refuse = [&](k::NTSTATUS status) {
    k::KeReleaseSpinLock(&ext->queueLock, queueIrql);
    return undo(status);
  };
  uint64_t generation = 0;
  if (FindSlot(ext, userAddress, &generation) != nullptr) return refuse(k::STATUS_OBJECT_NAME_COLLISION);

  // Take the ring entry: its slot lock first, then the ring lock to check that it is still the next.
  BufferSlot* slot = nullptr;
  k::KIRQL slotIrql, irql;
  if (!TakeRingEntry(ext, &slot, &slotIrql, &irql)) return refuse(k::STATUS_DEVICE_BUSY);
  PageListRun runs[2] = {};
  uint32_t runCount = 0;
  bool reserved = ReservePageList(ext, pages, runs, &runCount);
  if (!reserved) {
    // Kept buffers that wait for no transfer give their page lists up first.
    const uint32_t index = slot->index;
    k::KeReleaseSpinLock(&ext->lock, irql);
    DropIdleRegistrations(ext);
    k::KeAcquireSpinLock(&ext->lock, &irql);
    reserved = ext->submitIndex == index && ReservePageList(ext, pages, runs, &runCount);
  }
  if (!reserved) {
    k::KeReleaseSpinLock(&ext->lock, irql);
    k::KeReleaseSpinLock(&slot->slotLock, slotIrql);
    return refuse(k::STATUS_UNSUCCESSFUL);
  }
  ext->submitIndex = (ext->submitIndex + 1) % kRingEntries;
  k::KeReleaseSpinLock(&ext->lock, irql);

  StartSlot(ext, slot, userAddress, mdl, span, runs, runCount);
  // A buffer to keep takes a free registration, which holds its pages, mapping and page list from
  // here on; without one it is queued as a plain buffer.
  Registration* reg = nullptr;
  if (keep) {
    k::KeAcquireSpinLock(&ext->registrationLock, &irql);
    if (FindRegistrationLocked(ext, userAddress) == nullptr) reg = FindRegistrationLocked(ext, 0);
    if (reg != nullptr) {
      reg->userAddress = userAddress;
      SetRegistrationAddress(ext, static_cast<uint32_t>(reg - ext->registrations), userAddress);
      reg->length = length;
      reg->spanLength = span;
      reg->mdl = mdl;
      for (uint32_t i = 0; i < kTransactionsPerSlot; ++i) reg->transactions[i] = built[i];
      reg->runs[0] = runs[0];
      reg->runs[1] = runs[1];
      reg->runCount = runCount;
      reg->owner = owner;
      reg->armed = true;
      reg->dropped = false;
    }
    k::KeReleaseSpinLock(&ext->registrationLock, irql);
  }
  k::WDFDMATRANSACTION* transactions = ext->transactions[slot->index];
  if (reg != nullptr) {
    slot->registration = reg;
    transactions = reg->transactions;
    slot->transactionCount = 0;  // completion leaves the mapping to the registration
  } else {
    for (uint32_t i = 0; i < kTransactionsPerSlot; ++i) transactions[i] = built[i];
    slot->transactionCount = static_cast<uint32_t>(pieces);
  }
  k::NTSTATUS status = k::STATUS_SUCCESS;
  for (uint32_t i = 0; i < pieces && k::NT_SUCCESS(status); ++i)
    status = k::WdfDmaTransactionExecute(transactions[i], slot);
  if (reg != nullptr) {
    k::KeAcquireSpinLock(&ext->registrationLock, &irql);
    reg->entryCount = slot->entryCount;
    if (!k::NT_SUCCESS(status)) reg->dropped = true;  // freed with the slot below
    k::KeReleaseSpinLock(&ext->registrationLock, irql);
  }
  if (!k::NT_SUCCESS(status)) FreeSlotLocked(ext, slot);  // the device was told nothing
  k::KeReleaseSpinLock(&slot->slotLock, slotIrql);
  k::KeReleaseSpinLock(&ext->queueLock, queueIrql);
  return status;
}

k::NTSTATUS WaitBuffer(DEVICE_EXTENSION* ext, uint64_t userAddress, int32_t timeoutMs, uint32_t* byteCount,
                       uint32_t* sequence, bool* took) {
  if (took) *took = false;
  if (!ext->ready.load()) return k::STATUS_CANCELLED;
  uint64_t generation = 0;
  BufferSlot* slot = FindSlot(ext, userAddress, &generation);
  if (slot == nullptr) return k::STATUS_INVALID_PARAMETER;
  const int64_t timeout = -int64_t(timeoutMs) * 10000;
  const k::NTSTATUS waited = k::KeWaitForSingleObject(&slot->done, timeoutMs > 0 ? &timeout : nullptr);
  if (waited != k::STATUS_SUCCESS) return k::STATUS_TIMEOUT;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&slot->slotLock, &irql);
  if (slot->generation != generation || slot->userAddress != userAddress) {
    k::KeReleaseSpinLock(&slot->slotLock, irql);
    return k::STATUS_SUCCESS;  // released meanwhile (revoke, release-all): nothing to report
  }
  if (slot->state.load() != kCompleted) {
    k::KeReleaseSpinLock(&slot->slotLock, irql);
    return k::STATUS_CANCELLED;  // aborted: still queued, to be revoked
  }
  if (byteCount) *byteCount = static_cast<uint32_t>(slot->spanLength);
  if (sequence) *sequence = static_cast<uint32_t>(slot->sequence);
  if (took) *took = true;
  FreeSlotLocked(ext, slot);
  k::KeReleaseSpinLock(&slot->slotLock, irql);
  return k::STATUS_SUCCESS;
}

void ReleaseBufferSlot(DEVICE_EXTENSION* ext, BufferSlot* slot) {
  k::KIRQL slotIrql;
  k::KeAcquireSpinLock(&slot->slotLock, &slotIrql);
  if (slot->state.load() == kFree && slot->mdl == nullptr) {
    k::KeReleaseSpinLock(&slot->slotLock, slotIrql);
    return;
  }
  if (slot->state.load() == kDeviceOwned) {
    // The device may be writing these pages: stop it before they go.
    if (ext->ready.load() && ext->registers != nullptr) WriteRegister(ext, REG_SEQUENCER_CONTROL, 0);
    k::KIRQL irql;
    k::KeAcquireSpinLock(&ext->lock, &irql);
    CompleteSlot(ext, slot);
    k::KeReleaseSpinLock(&ext->lock, irql);
  }
  FreeSlotLocked(ext, slot);
  k::KeSetEvent(&slot->done);  // a waiter sees the slot gone
  k::KeReleaseSpinLock(&slot->slotLock, slotIrql);
}

void DropRegistrations(DEVICE_EXTENSION* ext, const void* owner) {
  k::KIRQL irql;
  k::KeAcquireSpinLock(&ext->registrationLock, &irql);
  for (Registration& reg : ext->registrations)
    if (reg.userAddress != 0 && (owner == nullptr || reg.owner == owner)) DropRegistrationLocked(ext, &reg);
  k::KeReleaseSpinLock(&ext->registrationLock, irql);
}

uint32_t RegistrationsHeld(DEVICE_EXTENSION* ext) {
  k::KIRQL irql;
  k::KeAcquireSpinLock(&ext->registrationLock, &irql);
  uint32_t held = 0;
  for (uint64_t address : ext->registrationAddress) held += address != 0;
  k::KeReleaseSpinLock(&ext->registrationLock, irql);
  return held;
}

k::NTSTATUS RevokeBuffer(DEVICE_EXTENSION* ext, uint64_t userAddress) {
  if (!ext->ready.load()) return k::STATUS_CANCELLED;
  if (userAddress != 0) {
    k::KIRQL irql;
    k::KeAcquireSpinLock(&ext->registrationLock, &irql);
    if (Registration* reg = FindRegistrationLocked(ext, userAddress)) DropRegistrationLocked(ext, reg);
    k::KeReleaseSpinLock(&ext->registrationLock, irql);
  }
  uint64_t generation = 0;
  BufferSlot* slot = FindSlot(ext, userAddress, &generation);
  if (slot == nullptr) return k::STATUS_INVALID_PARAMETER;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&slot->slotLock, &irql);
  const bool same = slot->generation == generation && slot->userAddress == userAddress;
  k::KeReleaseSpinLock(&slot->slotLock, irql);
  if (!same) return k::STATUS_INVALID_PARAMETER;  // a waiter took it meanwhile
  ReleaseBufferSlot(ext, slot);
  return k::STATUS_SUCCESS;
}

void ResetDmaEngine(DEVICE_EXTENSION* ext) {
  k::WRITE_REGISTER_ULONG(Reg(ext, REG_SEQUENCER_CONTROL), 0);
  ext->submitIndex = ext->completionIndex = ext->inFlight = ext->doorbellIndex = 0;
  ext->pendingDoorbells = 0;  // the ring starts over: no held doorbell names a descriptor any more
  const uint64_t bus = ext->descriptorBus[0];
  k::WRITE_REGISTER_ULONG(Reg(ext, REG_RING_BASE_HIGH), static_cast<uint32_t>(bus >> 32));
  k::WRITE_REGISTER_ULONG(Reg(ext, REG_RING_BASE_LOW), static_cast<uint32_t>(bus));
  k::WRITE_REGISTER_ULONG(Reg(ext, REG_RING_RESET_INDEX), 0);
}

void AbortDma(DEVICE_EXTENSION* ext) {
  if (!ext->ready.load()) return;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&ext->lock, &irql);
  ResetDmaEngine(ext);
  k::KeReleaseSpinLock(&ext->lock, irql);
  for (BufferSlot& slot : ext->slots) {
    k::KeAcquireSpinLock(&slot.slotLock, &irql);
    if (slot.userAddress != 0 && slot.state.load() != kCompleted) {
      slot.aborted = true;
      k::KeSetEvent(&slot.done);
    }
    k::KeReleaseSpinLock(&slot.slotLock, irql);
  }
}

void CompletionWalk(DEVICE_EXTENSION* ext) {
  k::KeAcquireSpinLockAtDpcLevel(&ext->lock);
  uint32_t position = k::READ_REGISTER_ULONG(Reg(ext, REG_RING_POSITION)) >> 16;
  if (position >= kRingEntries) position = k::READ_REGISTER_ULONG(Reg(ext, REG_RING_POSITION)) >> 16;
  uint32_t n = 0;
  if (position < kRingEntries) {
    n = position >= ext->completionIndex ? position - ext->completionIndex
                                         : position + kRingEntries - ext->completionIndex;
    // Every entry the device passed is done with, whatever its slot holds now.
    for (uint32_t i = 0; i < n; ++i) {
      CompleteSlot(ext, &ext->slots[ext->completionIndex]);
      ext->completionIndex = (ext->completionIndex + 1) % kRingEntries;
    }
  }
  ext->completedInDpc = n;
  k::KeReleaseSpinLockFromDpcLevel(&ext->lock);
}

uint32_t PageListPagesInUse(DEVICE_EXTENSION* ext) {
  k::KIRQL irql;
  k::KeAcquireSpinLock(&ext->lock, &irql);
  const uint32_t used = ext->pageListPagesUsed;
  k::KeReleaseSpinLock(&ext->lock, irql);
  return used;
}

}  // namespace pcikmd
