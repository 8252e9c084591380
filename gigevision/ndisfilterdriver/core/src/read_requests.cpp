// Read requests: acceptance, queue, completion and the block timer.
#include "capcore/read_requests.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "capcore/capture_core.h"
#include "capcore/packet_handling.h"
#include "core_internal.h"

namespace gvcap {

namespace {

constexpr uint32_t kStatusErrorTimedOut = kBlockError | kBlockTimedOut;
constexpr uint32_t kStatusErrorImageInvalid = kBlockError | kBlockImageBufferInvalid;
constexpr uint32_t kStatusErrorImageLock = kBlockError | kBlockImageBufferLockFailed;
constexpr uint32_t kStatusErrorDetached = kBlockError | kBlockAdapterDetached;

ReadContext* ContextOf(k::IRP* irp) { return static_cast<ReadContext*>(irp->DriverContext[0]); }

// Requests that never got a ReadContext.
NTSTATUS FinishEarly(k::IRP* irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  k::IoCompleteRequest(irp, k::IO_NO_INCREMENT);
  return status;
}

void ReleaseImageBuffer(ReadContext& r) {
  // A read's descriptor is chained to the request and released with it.
  if (!r.viaControlCode || r.imageMdl == nullptr) return;
  if (r.imageLocked) k::MmUnlockPages(r.imageMdl);
  k::IoFreeMdl(r.imageMdl);
  r.imageMdl = nullptr;
  r.imageLocked = false;
}

void FreeContext(ReadContext* r) {
  r->irp->DriverContext[0] = nullptr;
  r->~ReadContext();
  k::ExFreePoolWithTag(r, kPoolTagReadContext);
}

// Timer use and the request counters of one completion. Adapter lock held.
void AccountCompletion(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& r, NTSTATUS status) {
  if (r.queued) {
    r.queued = false;
    if (--slot.queuedRequests == 0 && adapter.timerUsers > 0 && --adapter.timerUsers == 0) {
      k::KeCancelTimer(&adapter.timer);
    }
  }
  ReadRequestCounters& c = slot.filterStatistics.readRequests;
  if (status == k::STATUS_UNSUCCESSFUL) {
    ++c.completedUnsuccessful;
  } else if (status == k::STATUS_CANCELLED) {
    ++c.completedCancelled;
  } else if (status == k::STATUS_SUCCESS) {
    ++c.completedSuccessfully;
  } else if (status == k::STATUS_TIMEOUT) {
    ++c.completedTimedOut;
  } else {
    ++c.completedOther;
  }
  c.largestOutstanding = std::max(c.largestOutstanding, c.outstanding);
  if (c.outstanding > 0) --c.outstanding;
  if (c.outstanding == 0) ++c.returnsToZero;
  c.smallestOutstanding = std::min(c.smallestOutstanding, c.outstanding);
}

// A block kept past a newer one's end was counted in its place then (CountLostBlocksNow).
void CountLostBlocks(StreamSlot& slot, const ReadContext& r) {
  if (r.outlivedNewer) return;
  if (r.header.packetsReceived > 0 && slot.lastCompletedBlockId != 0) {
    uint64_t gap = BlockIdGap(slot.lastCompletedBlockId, r.blockId, r.extendedIds);
    if (gap > 1) {
      auto lost = static_cast<uint32_t>(gap - 1);
      slot.filterStatistics.blockResults.lostBlocks += lost;
      slot.blockStatistics.lostBlocks += lost;
    }
  }
  slot.lastCompletedBlockId = r.blockId;
}

// Missing payload packets according to the stored trailer, by the counter it belongs to.
void CountMissingPayload(StreamSlot& slot, const ReadContext& r) {
  const uint8_t* trailer = r.area2();
  uint32_t trailerId;
  uint32_t* counter;
  if (!r.extendedIds) {
    if (r.header.area2Size < 8) return;
    trailerId = uint32_t(trailer[5]) << 16 | uint32_t(trailer[6]) << 8 | trailer[7];
    counter = &slot.filterStatistics.blockResults.missingPayloadPackets;
  } else {
    if (r.header.area2Size < 24) return;
    trailerId = LoadBe32(trailer + 16);
    BlockResultCounters2& b = slot.filterStatistics2.blockResults;
    switch (LoadBe16(trailer + 22)) {
      case 0x0008: case 0x4008: counter = &b.missingH264; break;
      case 0x0009: case 0x4009: counter = &b.missingMultiZone; break;
      case 0x000A: case 0x400A: counter = &b.missingMultiPart; break;
      default: counter = &b.missingOtherTypes; break;
    }
  }
  // A trailer id at or below the packets received means nothing is missing, not a wrapped count.
  if (trailerId > r.header.packetsReceived) *counter += trailerId - r.header.packetsReceived - 1;
}

void CountBlockResult(StreamSlot& slot, const ReadContext& r) {
  uint32_t status = r.header.status;
  constexpr uint32_t kLeaderBoth = kBlockLeaderSeen | kBlockLeaderStored;
  constexpr uint32_t kTrailerBoth = kBlockTrailerSeen | kBlockTrailerStored;
  uint32_t& noLeader = r.extendedIds ? slot.filterStatistics2.blockResults.noStoredLeader
                                     : slot.filterStatistics.blockResults.noStoredLeader;
  uint32_t& noTrailer = r.extendedIds ? slot.filterStatistics2.blockResults.noStoredTrailer
                                      : slot.filterStatistics.blockResults.noStoredTrailer;
  if ((status & kLeaderBoth) != kLeaderBoth) ++noLeader;
  if ((status & kTrailerBoth) != kTrailerBoth) {
    ++noTrailer;
  } else {
    CountMissingPayload(slot, r);
  }
  BlockResultCounters& b = slot.filterStatistics.blockResults;
  if (status & kBlockError) ++b.withError;
  bool resends = (status & kBlockResendRequested) != 0;
  if (status & kBlockAllPayload) {
    ++b.complete;
    if (resends) ++b.completeWithResends;
  } else {
    ++b.incomplete;
    if (resends) ++b.incompleteWithResends;
  }
}

void WriteBack(StreamSlot& slot, const ReadContext& r) {
  if (uint32_t n = BlockStatisticsCopyBytes(r)) {
    BlockStatistics copy = slot.blockStatistics;
    copy.blockId = r.blockId;
    std::memcpy(r.area2() + kTrailerAreaBytes, &copy, n);
  }
  std::memcpy(r.requestBuffer, &r.header, sizeof(CaptureRequestHeader));
}

// Completion of one request that is neither queued nor active any more. Adapter lock held.
void CompleteOne(CaptureAdapter& adapter, StreamSlot& slot, ReadContext* r, NTSTATUS status) {
  FenceStreamedStores(adapter);
  uintptr_t information = status == k::STATUS_CANCELLED ? 0 : r->requestLength;
  if (status == k::STATUS_TIMEOUT) r->header.status |= kStatusErrorTimedOut;
  AccountCompletion(adapter, slot, *r, status);
  CountLostBlocks(slot, *r);
  if (r->validated) {
    WriteBack(slot, *r);
    if (status == k::STATUS_SUCCESS) CountBlockResult(slot, *r);
  }
  ReleaseImageBuffer(*r);
  k::IRP* irp = r->irp;
  FreeContext(r);
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  k::IoCompleteRequest(irp, k::IO_NETWORK_INCREMENT);
}

// Cancel routine, cleanup flush and already-cancelled insert: no header write-back. The request
// is off the pending list; adapter lock held.
void CompleteCancelled(CaptureAdapter& adapter, StreamSlot& slot, ReadContext* r, NTSTATUS status) {
  FenceStreamedStores(adapter);
  AccountCompletion(adapter, slot, *r, status);
  ReleaseImageBuffer(*r);
  k::IRP* irp = r->irp;
  FreeContext(r);
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  k::IoCompleteRequest(irp, k::IO_NO_INCREMENT);
}

void CancelPendingRoutine(k::DEVICE_OBJECT*, k::IRP* irp) {
  k::IoReleaseCancelSpinLock(irp->CancelIrql);
  ReadContext* r = ContextOf(irp);
  CaptureAdapter& adapter = *r->adapter;
  StreamSlot& slot = *r->slot;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&slot.queue.lock, &irql);
  k::RemoveEntryList(&r->queueEntry);
  k::KeReleaseSpinLock(&slot.queue.lock, irql);
  AcquireAdapterLock(adapter);
  CompleteCancelled(adapter, slot, r, k::STATUS_CANCELLED);
  ReleaseAdapterLock(adapter);
}

void RunStartRoutine(StreamSlot& slot, ReadContext& r) {
  r.timeoutMs = r.header.timeoutMs;
  r.checkPeriodMs = slot.resendParameters.checkPeriodMs;
  r.lastPacketTime = r.lastCheckTime = k::KeQueryPerformanceCounter(nullptr);
}

// Joins the queue: active at once on an idle stream, else pending with the cancel routine.
// Adapter lock held.
void QueueRequest(CaptureAdapter& adapter, StreamSlot& slot, ReadContext* r) {
  RequestQueue& q = slot.queue;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&q.lock, &irql);
  if (q.active == nullptr && q.stallCount == 0) {
    q.active = r;
    k::KeReleaseSpinLock(&q.lock, irql);
    RunStartRoutine(slot, *r);
    return;
  }
  k::IoSetCancelRoutine(r->irp, CancelPendingRoutine);
  k::InsertTailList(&q.pending, &r->queueEntry);
  bool cancelledAlready = r->irp->Cancel.load() && k::IoSetCancelRoutine(r->irp, nullptr) != nullptr;
  if (cancelledAlready) k::RemoveEntryList(&r->queueEntry);
  k::KeReleaseSpinLock(&q.lock, irql);
  if (cancelledAlready) CompleteCancelled(adapter, slot, r, k::STATUS_CANCELLED);
}

bool ValidateRequest(ReadContext& r) {
  if (r.requestLength < sizeof(CaptureRequestHeader)) return false;
  std::memcpy(&r.header, r.requestBuffer, sizeof(CaptureRequestHeader));
  const CaptureRequestHeader& h = r.header;
  if (h.signature != kRequestSignature) return false;
  const uint32_t areas[3][2] = {{h.area1Offset, h.area1Size}, {h.area2Offset, h.area2Size}, {h.area3Offset, h.area3Size}};
  for (const auto& area : areas) {
    if (area[0] < h.headerSize) return false;
    if (uint64_t(area[0]) + area[1] > r.requestLength) return false;
  }
  return true;
}

void ResetBlockState(ReadContext& r) {
  std::memset(r.area3(), 0, r.header.area3Size);
  r.header.payloadBytes = 0;
  r.header.packetPayloadSize = 0;
  r.header.packetsReceived = 0;
  r.header.status = 0;
  r.blockId = 0;
  r.nextExpectedPacketId = 0;
  r.scanFrom = 0;
  r.askFrom = 0;
  r.missingUpTo = 0;
  r.tailAsked = false;
  r.windowPending = false;
  r.lastAskTime = 0;
  r.timeoutMs = 0;
  std::memset(r.testWindowCounters, 0, sizeof(r.testWindowCounters));
}

// Describes, locks and maps the image buffer; false with the status bits set when it cannot.
bool LockImageBuffer(ReadContext& r) {
  uint64_t address = r.header.imageBufferAddress;
  uint64_t size = r.header.imageBufferSize;
  if (address == 0 || size == 0 || size > 0xFFFFFFFFu) {
    r.header.status |= kStatusErrorImageInvalid;
    return false;
  }
  void* user = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
  r.imageMdl = k::IoAllocateMdl(user, static_cast<uint32_t>(size), !r.viaControlCode, false,
                                r.viaControlCode ? nullptr : r.irp);
  if (r.imageMdl == nullptr || !k::NT_SUCCESS(k::MmProbeAndLockPages(r.imageMdl, r.irp->RequestorMode,
                                                                       k::IoWriteAccess))) {
    r.header.status |= kStatusErrorImageLock;
    return false;
  }
  r.imageLocked = true;
  r.imageBuffer = static_cast<uint8_t*>(k::MmGetSystemAddressForMdlSafe(r.imageMdl, k::HighPagePriority));
  if (r.imageBuffer == nullptr) {
    r.header.status |= kStatusErrorImageLock;
    return false;
  }
  r.imageSize = size;
  return true;
}

void LockedFail(CaptureAdapter& adapter, StreamSlot& slot, ReadContext* r) {
  AcquireAdapterLock(adapter);
  CompleteOne(adapter, slot, r, k::STATUS_UNSUCCESSFUL);
  ReleaseAdapterLock(adapter);
}

// Checks one of the slot's requests on a timer tick. Adapter lock held.
void CheckRequest(CaptureAdapter& adapter, StreamSlot& slot, ReadContext* r, RequestRole role, int64_t now,
                  int64_t frequency) {
  if (r == nullptr) return;
  bool active = role == RequestRole::Active;
  if (r->irp->Cancel.load()) {
    if (active) StartNext(adapter, slot);
    CompleteRead(adapter, slot, r, role, k::STATUS_CANCELLED);
    return;
  }
  // The flags decide what the check asks for; without the timer-driven check of its role a request
  // is still checked, so that a quiet stream ends the window of packets that may be late.
  if (!(r->header.status & kBlockTrailerUnavailable)) {
    TimerResendCheck(adapter, slot, *r, role);
  }
  uint64_t elapsed = ElapsedMs(r->lastPacketTime, now, frequency);
  if (r->timeoutMs != 0 && r->timeoutMs < elapsed) {
    if (active) StartNext(adapter, slot);
    CompleteRead(adapter, slot, r, role, k::STATUS_TIMEOUT);
  } else if (!active && (r->header.status & (kBlockBudgetExhausted | kBlockResendGivenUp | kBlockTrailerUnavailable))) {
    CompleteRead(adapter, slot, r, role, k::STATUS_SUCCESS);
  }
}

}  // namespace

uint64_t ElapsedMs(int64_t from, int64_t to, int64_t frequency) {
  if (to <= from || frequency <= 0) return 0;
  auto ticks = static_cast<uint64_t>(to - from);
  auto f = static_cast<uint64_t>(frequency);
  return ticks / f * 1000 + ticks % f * 1000 / f;
}

uint64_t BlockIdGap(uint64_t previous, uint64_t current, bool extendedIds) {
  if (current > previous) return current - previous;
  // Id 1 after one in the upper half is the wrap; after any other it is a camera that restarted its
  // ids, which tells nothing about lost blocks.
  if (current == 1) {
    if (extendedIds) return previous >= uint64_t(1) << 63 ? UINT64_MAX - previous : 0;
    return previous >= 0x8000 && previous <= 0xFFFF ? 0xFFFF - previous : 0;
  }
  uint64_t back = previous - current;
  if (back < (extendedIds ? uint64_t(1) << 62 : 0x4000)) return back;
  if (extendedIds) return current - previous;
  // Standard ids wrapped past 65535 without passing 1: the forward distance, as for id 1.
  return previous <= 0xFFFF ? 0xFFFF - previous + current - 1 : 0;
}

void CountLostBlocksNow(StreamSlot& slot, ReadContext& request) {
  CountLostBlocks(slot, request);
  request.outlivedNewer = true;
}

uint32_t BlockStatisticsCopyBytes(const ReadContext& r) {
  if (r.header.area2Size <= kTrailerAreaBytes) return 0;
  return std::min<uint32_t>(sizeof(BlockStatistics), r.header.area2Size - kTrailerAreaBytes);
}

ReadContext* StartNext(CaptureAdapter&, StreamSlot& slot) {
  RequestQueue& q = slot.queue;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&q.lock, &irql);
  q.active = nullptr;
  k::KeSetEvent(&q.releaseEvent);
  for (k::LIST_ENTRY* e = q.pending.Flink; e != &q.pending; e = e->Flink) {
    ReadContext* r = ZO_CONTAINING_RECORD(e, ReadContext, queueEntry);
    // A request whose cancel routine is already running belongs to that routine.
    if (k::IoSetCancelRoutine(r->irp, nullptr) != nullptr) {
      k::RemoveEntryList(e);
      q.active = r;
      break;
    }
  }
  ReadContext* next = q.active;
  k::KeReleaseSpinLock(&q.lock, irql);
  if (next != nullptr) RunStartRoutine(slot, *next);
  return next;
}

void CompleteRead(CaptureAdapter& adapter, StreamSlot& slot, ReadContext* request, RequestRole which,
                  NTSTATUS status) {
  if (request == nullptr) return;
  if (which == RequestRole::Background) {
    if (slot.background != request) return;
    slot.background = nullptr;
  } else if (slot.background != nullptr) {
    ReadContext* background = slot.background;
    slot.background = nullptr;
    CompleteOne(adapter, slot, background, status);
  }
  CompleteOne(adapter, slot, request, status);
}

void CancelSlotRequests(CaptureAdapter& adapter, StreamSlot& slot) {
  CompleteRead(adapter, slot, slot.background, RequestRole::Background, k::STATUS_CANCELLED);
  while (ReadContext* active = slot.queue.active) {
    StartNext(adapter, slot);
    CompleteRead(adapter, slot, active, RequestRole::Active, k::STATUS_CANCELLED);
  }
}

void FlushPendingRequests(CaptureAdapter& adapter, StreamSlot& slot, k::FILE_OBJECT* fileObject, NTSTATUS status) {
  k::LIST_ENTRY taken;
  k::InitializeListHead(&taken);
  k::KIRQL irql;
  k::KeAcquireSpinLock(&slot.queue.lock, &irql);
  for (k::LIST_ENTRY* e = slot.queue.pending.Flink; e != &slot.queue.pending;) {
    ReadContext* r = ZO_CONTAINING_RECORD(e, ReadContext, queueEntry);
    e = e->Flink;
    if (fileObject != nullptr && r->fileObject != fileObject) continue;
    if (k::IoSetCancelRoutine(r->irp, nullptr) == nullptr) continue;
    k::RemoveEntryList(&r->queueEntry);
    k::InsertTailList(&taken, &r->queueEntry);
  }
  k::KeReleaseSpinLock(&slot.queue.lock, irql);
  if (k::IsListEmpty(&taken)) return;
  AcquireAdapterLock(adapter);
  while (!k::IsListEmpty(&taken)) {
    ReadContext* r = ZO_CONTAINING_RECORD(k::RemoveHeadList(&taken), ReadContext, queueEntry);
    CompleteCancelled(adapter, slot, r, status);
  }
  ReleaseAdapterLock(adapter);
}

NTSTATUS StartRead(CaptureDriver& driver, k::IRP* irp, bool viaControlCode) {
  k::IO_STACK_LOCATION* stack = k::IoGetCurrentIrpStackLocation(irp);
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  if (viaControlCode) {
    buffer = static_cast<uint8_t*>(irp->SystemBuffer);
    length = stack->DeviceIoControl.InputBufferLength;
  } else if (irp->MdlAddress != nullptr) {
    buffer = static_cast<uint8_t*>(k::MmGetSystemAddressForMdlSafe(irp->MdlAddress, k::HighPagePriority));
    length = k::MmGetMdlByteCount(irp->MdlAddress);
  }
  if (buffer == nullptr) return FinishEarly(irp, k::STATUS_INSUFFICIENT_RESOURCES);
  auto* handle = stack->FileObject ? static_cast<StreamHandle*>(stack->FileObject->FsContext) : nullptr;
  CaptureAdapter* adapter = handle ? HandleAdapter(driver, *handle) : nullptr;
  if (adapter == nullptr) return FinishEarly(irp, k::STATUS_UNSUCCESSFUL);
  StreamSlot& slot = adapter->slots[handle->selectedSlot];

  void* memory = k::ExAllocatePoolWithTag(k::NonPagedPool, sizeof(ReadContext), kPoolTagReadContext);
  if (memory == nullptr) return FinishEarly(irp, k::STATUS_INSUFFICIENT_RESOURCES);
  auto* r = new (memory) ReadContext();
  r->irp = irp;
  r->fileObject = stack->FileObject;
  r->slot = &slot;
  r->adapter = adapter;
  r->requestBuffer = buffer;
  r->requestLength = length;
  r->viaControlCode = viaControlCode;
  irp->DriverContext[0] = r;
  AcquireAdapterLock(*adapter);
  ++slot.filterStatistics.readRequests.received;
  ++slot.filterStatistics.readRequests.outstanding;
  ReleaseAdapterLock(*adapter);

  if (!ValidateRequest(*r)) {
    LockedFail(*adapter, slot, r);
    return k::STATUS_UNSUCCESSFUL;
  }
  r->validated = true;
  ResetBlockState(*r);
  if (!LockImageBuffer(*r)) {
    LockedFail(*adapter, slot, r);
    return k::STATUS_UNSUCCESSFUL;
  }

  AcquireAdapterLock(*adapter);
  if (driver.kind == EdgeKind::Ndis6 && adapter->binding == nullptr) {
    r->header.status |= kStatusErrorDetached;
    CompleteOne(*adapter, slot, r, k::STATUS_UNSUCCESSFUL);
    ReleaseAdapterLock(*adapter);
    return k::STATUS_UNSUCCESSFUL;
  }
  r->resendBudgetLeft = slot.resendParameters.budget;
  r->nextCheckPoint = slot.firstCheckPoint;
  k::IoMarkIrpPending(irp);
  r->queued = true;
  if (++slot.queuedRequests == 1 && ++adapter->timerUsers == 1) ArmAdapterTimer(*adapter);
  ++slot.filterStatistics.readRequests.queued;
  QueueRequest(*adapter, slot, r);
  ReleaseAdapterLock(*adapter);
  return k::STATUS_PENDING;
}

void TimerDpcRoutine(k::KDPC*, void* context, void*, void*) { TimerTick(*static_cast<CaptureAdapter*>(context)); }

namespace {

// How far the receive path keeps the timer out, in periods: the timer's first tick after frames
// stop comes at most about one period later than a tick of its own would have.
constexpr int64_t kTimerHoldPeriods = 4;

void TickLocked(CaptureAdapter& adapter) {
  ++adapter.adapterStatistics.timerTicks;
  for (uint32_t i = 0; i < adapter.streamCount && i < kStreamSlots; ++i) {
    StreamSlot& slot = adapter.slots[i];
    if (slot.owner == nullptr) continue;
    int64_t frequency = 0;
    int64_t now = k::KeQueryPerformanceCounter(&frequency);
    CheckRequest(adapter, slot, slot.background, RequestRole::Background, now, frequency);
    CheckRequest(adapter, slot, slot.queue.active, RequestRole::Active, now, frequency);
  }
}

// Performance-counter ticks of one timer period.
int64_t TimerPeriodTicks(const CaptureAdapter& adapter) {
  int64_t frequency = 0;
  k::KeQueryPerformanceCounter(&frequency);
  return frequency / 1000 * (adapter.timerPeriodMs > 0 ? adapter.timerPeriodMs : 1);
}

}  // namespace

void TimerTick(CaptureAdapter& adapter) {
  AcquireAdapterLockAtDpcLevel(adapter);
  const int64_t now = k::KeQueryPerformanceCounter(nullptr);
  // The receive path ran a tick less than a period ago: this one is not due yet.
  if (adapter.lastTickTime == 0 || now - adapter.lastTickTime >= TimerPeriodTicks(adapter)) {
    adapter.lastTickTime = now;
    TickLocked(adapter);
  }
  ReleaseAdapterLockFromDpcLevel(adapter);
}

void TickFromReceive(CaptureAdapter& adapter, int64_t now) {
  if (adapter.timerSuspended || adapter.timerUsers == 0) return;
  const int64_t period = TimerPeriodTicks(adapter);
  if (adapter.lastTickTime != 0 && now - adapter.lastTickTime < period) return;
  adapter.lastTickTime = now;
  TickLocked(adapter);
  // A request completed or cancelled by the tick may have been the last user of the timer.
  if (adapter.timerUsers == 0) return;
  const int32_t periodMs = adapter.timerPeriodMs > 0 ? adapter.timerPeriodMs : 1;
  k::KeSetTimerEx(&adapter.timer, -kTimerHoldPeriods * periodMs * 10000, periodMs, &adapter.timerDpc);
}

}  // namespace gvcap
