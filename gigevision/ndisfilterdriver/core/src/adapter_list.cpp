// The driver-wide adapter list, adapter lifetime, the adapter lock and the timer switches.
#include "capcore/capture_core.h"

#include <cstring>
#include <new>

#include "core_internal.h"

namespace gvcap {

// Keeps one driver-wide list of capture adapters and takes each adapter from allocation through
// use to teardown. Two spin locks divide the work: the driver lock covers list membership, adapter
// names and the drop of a reference, while the adapter lock covers timer state and the stream
// slots. Teardown keeps one order: unlink, silence the timer, cancel the requests, free the
// memory.
void InitializeCaptureDriver(CaptureDriver& driver, EdgeKind kind, const EdgeServices& services) {
  driver.kind = kind;
  driver.services = services;
  k::KeInitializeSpinLock(&driver.lock);
  k::InitializeListHead(&driver.adapters);
}

namespace {

CaptureAdapter* AllocateAdapter(CaptureDriver& driver) {
  void* memory = k::ExAllocatePoolWithTag(k::NonPagedPool, sizeof(CaptureAdapter), kPoolTagDriver);
  if (memory == nullptr) return nullptr;
  auto* adapter = new (memory) CaptureAdapter();
  adapter->driver = &driver;
  k::KeInitializeSpinLock(&adapter->lock);
  k::KeInitializeTimer(&adapter->timer);
  k::KeInitializeDpc(&adapter->timerDpc, TimerDpcRoutine, adapter);
  for (uint32_t i = 0; i < kStreamSlots; ++i) {
    StreamSlot& slot = adapter->slots[i];
    slot.index = i;
    k::InitializeListHead(&slot.queue.pending);
    k::KeInitializeSpinLock(&slot.queue.lock);
    k::KeInitializeEvent(&slot.queue.releaseEvent, k::NotificationEvent, false);
    slot.queue.stallCount = 0;
  }
  k::InitializeListHead(&adapter->listEntry);
  // Takes the adapter lock, so it has to come after that lock is initialised above.
  ResetAdapterTimerState(*adapter);
  return adapter;
}

// The adapter must be off the list with its timer stopped. It was built by placement new in pool
// memory, so the destructor is called by hand before the pool block goes back.
void FreeAdapter(CaptureAdapter* adapter) {
  for (StreamSlot& slot : adapter->slots) {
    if (slot.copyBuffer != nullptr) k::ExFreePoolWithTag(slot.copyBuffer, kPoolTagDriver);
  }
  adapter->~CaptureAdapter();
  k::ExFreePoolWithTag(adapter, kPoolTagDriver);
}

void InsertAdapter(CaptureDriver& driver, CaptureAdapter* adapter) {
  k::KIRQL irql;
  k::KeAcquireSpinLock(&driver.lock, &irql);
  k::InsertHeadList(&driver.adapters, &adapter->listEntry);
  k::KeReleaseSpinLock(&driver.lock, irql);
}

// Stops the timer for good and waits until its DPC cannot run any more.
void StopTimerForFree(CaptureAdapter& adapter) {
  // Cancelling a timer does not recall a DPC that is already queued or running. The suspended flag
  // set here keeps such a DPC from arming the timer again through ArmAdapterTimer, and the flush
  // then waits it out. The flush needs PASSIVE_LEVEL, so no spin lock may be held.
  SuspendAdapterTimer(adapter);
  k::KeFlushQueuedDpcs();
}

}  // namespace

void ShutdownCaptureDriver(CaptureDriver& driver) {
  // Unlinks one adapter per round and drops the list lock before tearing it down, because the DPC
  // flush cannot run under a spin lock. Adapters go whatever their reference count, so no holder
  // may use one afterwards.
  for (;;) {
    k::KIRQL irql;
    k::KeAcquireSpinLock(&driver.lock, &irql);
    CaptureAdapter* adapter = nullptr;
    if (!k::IsListEmpty(&driver.adapters)) {
      adapter = ZO_CONTAINING_RECORD(k::RemoveHeadList(&driver.adapters), CaptureAdapter, listEntry);
    }
    k::KeReleaseSpinLock(&driver.lock, irql);
    if (adapter == nullptr) return;
    StopTimerForFree(*adapter);
    CancelAllAdapterRequests(*adapter);
    FreeAdapter(adapter);
  }
}

// Takes no reference; the list lock covers the walk alone, not the use of the returned pointer.
CaptureAdapter* FindAdapterByMac(CaptureDriver& driver, const uint8_t mac[6]) {
  CaptureAdapter* found = nullptr;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&driver.lock, &irql);
  for (k::LIST_ENTRY* e = driver.adapters.Flink; e != &driver.adapters; e = e->Flink) {
    auto* adapter = ZO_CONTAINING_RECORD(e, CaptureAdapter, listEntry);
    if (std::memcmp(adapter->mac, mac, 6) == 0) {
      found = adapter;
      break;
    }
  }
  k::KeReleaseSpinLock(&driver.lock, irql);
  return found;
}

CaptureAdapter* FindOrCreateAdapter(CaptureDriver& driver, const uint8_t mac[6]) {
  if (CaptureAdapter* adapter = FindAdapterByMac(driver, mac)) return adapter;
  CaptureAdapter* adapter = AllocateAdapter(driver);
  if (adapter == nullptr) return nullptr;
  std::memcpy(adapter->mac, mac, 6);
  InsertAdapter(driver, adapter);
  return adapter;
}

CaptureAdapter* CreateAdapter(CaptureDriver& driver) {
  CaptureAdapter* adapter = AllocateAdapter(driver);
  if (adapter == nullptr) return nullptr;
  // streamtap5 presets the targeted loss simulation to "no target".
  adapter->lossSimulation.targetPacketId = -1;
  InsertAdapter(driver, adapter);
  return adapter;
}

void SetAdapterMac(CaptureAdapter& adapter, const uint8_t mac[6]) {
  AcquireAdapterLock(adapter);
  std::memcpy(adapter.mac, mac, 6);
  ReleaseAdapterLock(adapter);
}

void SetAdapterNames(CaptureAdapter& adapter, const std::u16string& listName, const std::u16string& bindName) {
  CaptureDriver& driver = *adapter.driver;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&driver.lock, &irql);
  adapter.listName = listName;
  adapter.bindName = bindName;
  k::KeReleaseSpinLock(&driver.lock, irql);
}

void ReferenceAdapter(CaptureAdapter& adapter) { adapter.references.fetch_add(1); }

void ReleaseAdapter(CaptureAdapter& adapter) {
  // The count drops under the list lock that bind lookups take references under, so a lookup never
  // revives an adapter on its way out.
  CaptureDriver& driver = *adapter.driver;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&driver.lock, &irql);
  // fetch_sub returns the count before the drop: with two references the first release sees 2 and
  // leaves, the second sees 1 and goes on to teardown.
  if (adapter.references.fetch_sub(1) != 1) {
    k::KeReleaseSpinLock(&driver.lock, irql);
    return;
  }
  k::RemoveEntryList(&adapter.listEntry);
  k::KeReleaseSpinLock(&driver.lock, irql);
  StopTimerForFree(adapter);
  // Called while the adapter's memory is still valid, but already off the list and with its timer
  // silent.
  if (driver.services.adapterReleased != nullptr) driver.services.adapterReleased(&adapter);
  CancelAllAdapterRequests(adapter);
  FreeAdapter(&adapter);
}

void ResetAdapterTimerState(CaptureAdapter& adapter) {
  AcquireAdapterLock(adapter);
  adapter.timerUsers = 0;
  // Negative due times are relative, in units of 100 ns: 10000 * 100 ns = 1 ms, the same as the
  // period.
  adapter.timerDueTime = -10000;
  adapter.timerPeriodMs = 1;
  adapter.lastTickTime = 0;
  adapter.infoBlockValid = false;
  adapter.adapterStatistics.size = sizeof(AdapterStatistics);
  ReleaseAdapterLock(adapter);
}

void CancelAllAdapterRequests(CaptureAdapter& adapter) {
  AcquireAdapterLock(adapter);
  for (StreamSlot& slot : adapter.slots) {
    CancelSlotRequests(adapter, slot);
    if (slot.copyBuffer != nullptr) {
      k::ExFreePoolWithTag(slot.copyBuffer, kPoolTagDriver);
      // Cleared because FreeAdapter tests the same pointer and would free it a second time.
      slot.copyBuffer = nullptr;
    }
  }
  ReleaseAdapterLock(adapter);
}

void ArmAdapterTimer(CaptureAdapter& adapter) {
  if (adapter.timerSuspended) return;
  k::KeSetTimerEx(&adapter.timer, adapter.timerDueTime, adapter.timerPeriodMs, &adapter.timerDpc);
}

void SuspendAdapterTimer(CaptureAdapter& adapter) {
  AcquireAdapterLock(adapter);
  adapter.timerSuspended = true;
  k::KeCancelTimer(&adapter.timer);
  ReleaseAdapterLock(adapter);
}

void ResumeAdapterTimer(CaptureAdapter& adapter) {
  AcquireAdapterLock(adapter);
  adapter.timerSuspended = false;
  // Users counted during the suspension get their timer now; with none it stays off.
  if (adapter.timerUsers > 0) ArmAdapterTimer(adapter);
  ReleaseAdapterLock(adapter);
}

void AcquireAdapterLock(CaptureAdapter& adapter) {
  k::KIRQL irql;
  k::KeAcquireSpinLock(&adapter.lock, &irql);
  // Written only once the lock is owned: a waiting processor that stored its level earlier would
  // overwrite the one the current holder must restore.
  adapter.lockIrql = irql;
}

void ReleaseAdapterLock(CaptureAdapter& adapter) { k::KeReleaseSpinLock(&adapter.lock, adapter.lockIrql); }

// For callers already at DISPATCH_LEVEL. It leaves lockIrql alone, so it pairs only with
// ReleaseAdapterLockFromDpcLevel; ReleaseAdapterLock would restore a level saved by an earlier
// holder.
void AcquireAdapterLockAtDpcLevel(CaptureAdapter& adapter) { k::KeAcquireSpinLockAtDpcLevel(&adapter.lock); }

void ReleaseAdapterLockFromDpcLevel(CaptureAdapter& adapter) { k::KeReleaseSpinLockFromDpcLevel(&adapter.lock); }

}  // namespace gvcap
