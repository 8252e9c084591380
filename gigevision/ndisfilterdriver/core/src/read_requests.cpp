// Read requests: acceptance, queue, completion and the block timer.
#include "capcore/read_requests.h"

#include "core_internal.h"

namespace gvcap {

ReadContext* StartNext(CaptureAdapter&, StreamSlot&) { return nullptr; }
void CompleteRead(CaptureAdapter&, StreamSlot&, ReadContext*, RequestRole, NTSTATUS) {}
uint64_t ElapsedMs(int64_t, int64_t, int64_t) { return 0; }
uint64_t BlockIdGap(uint64_t, uint64_t, bool) { return 0; }
uint32_t BlockStatisticsCopyBytes(const ReadContext&) { return 0; }
void TimerDpcRoutine(k::KDPC*, void*, void*, void*) {}
void TimerTick(CaptureAdapter&) {}
void CancelSlotRequests(CaptureAdapter&, StreamSlot&) {}
void FlushPendingRequests(CaptureAdapter&, StreamSlot&, k::FILE_OBJECT*, NTSTATUS) {}
NTSTATUS StartRead(CaptureDriver&, k::IRP* irp, bool) {
  irp->IoStatus.Status = k::STATUS_NOT_SUPPORTED;
  k::IoCompleteRequest(irp, k::IO_NO_INCREMENT);
  return k::STATUS_NOT_SUPPORTED;
}

}  // namespace gvcap
