// Helpers shared by the capture core's sources; not seen by the edges.
#pragma once

#include <cstdint>

#include "capcore/capture_adapter.h"
#include "support/byte_order.h"

namespace gvcap {

// The 1 ms timer's DPC routine (context: the adapter).
void TimerDpcRoutine(k::KDPC* dpc, void* context, void* argument1, void* argument2);
// One timer tick; takes the adapter lock at DISPATCH_LEVEL.
void TimerTick(CaptureAdapter& adapter);
// Arms the periodic timer unless suspended. Adapter lock held.
void ArmAdapterTimer(CaptureAdapter& adapter);

// Completes background, active and pending requests of one slot with STATUS_CANCELLED, background
// first. Adapter lock held.
void CancelSlotRequests(CaptureAdapter& adapter, StreamSlot& slot);
// Completes the pending requests of one file object (null: all) with `status` (cleanup flush).
// Takes the queue lock and then the adapter lock for the accounting; no lock held on entry.
void FlushPendingRequests(CaptureAdapter& adapter, StreamSlot& slot, k::FILE_OBJECT* fileObject,
                          NTSTATUS status);

// Starts one read request on the request buffer (read path: the request's descriptor; control
// code: the system buffer). Completes or pends the request; returns its status.
NTSTATUS StartRead(CaptureDriver& driver, k::IRP* irp, bool viaControlCode);

// The adapter and slot a handle is bound to, or null (unbound, adapter gone). streamtap5's adapter
// reference is the handle's own; no extra reference is taken.
CaptureAdapter* HandleAdapter(CaptureDriver& driver, const StreamHandle& handle);

// Initialises a slot for a new owner (bind new stream).
void InitializeSlotForBind(CaptureAdapter& adapter, StreamSlot& slot);
// Size words of the filter, extended filter and block statistics (reset codes and bind).
void WriteStatisticsSizeWords(StreamSlot& slot);

using zo::LoadBe16;
using zo::LoadBe32;

}  // namespace gvcap
