// Read requests of a stream slot: queue, start next, completion. Everything here runs with the
// adapter lock held (receive path, timer DPC, control codes).
#pragma once

#include <cstdint>

#include "capcore/capture_adapter.h"

namespace gvcap {

// Clears the slot's active request, signals the release event, and makes the first pending
// request whose cancel routine can be withdrawn active (start routine run). Returns it, or null.
ReadContext* StartNext(CaptureAdapter& adapter, StreamSlot& slot);

// Completes one request with `status` (0, STATUS_TIMEOUT, STATUS_CANCELLED, ...): statistics,
// lost blocks, header write-back, release. Background: only if `request` is the slot's background
// request, which is cleared. Active: the caller has taken it out with StartNext already; the
// background request, if any, completes first with the same status. `request` is freed.
void CompleteRead(CaptureAdapter& adapter, StreamSlot& slot, ReadContext* request, RequestRole which,
                  NTSTATUS status);

// Current performance counter in milliseconds between two counter values.
uint64_t ElapsedMs(int64_t from, int64_t to, int64_t frequency);

// Skipped block ids between the previous completed block and this one (0 or 1: none lost).
uint64_t BlockIdGap(uint64_t previous, uint64_t current, bool extendedIds);

// Counts the blocks lost before this request's block as its completion would, and marks the request
// counted (its completion then counts nothing and leaves the last completed block id): for a
// superseded block that completes after a newer one.
void CountLostBlocksNow(StreamSlot& slot, ReadContext& request);

// Writes of the completion into area 2 stay inside the area and the request buffer: the block
// statistics copy needs area2Size >= 8192 + 128 and is cut short otherwise.
uint32_t BlockStatisticsCopyBytes(const ReadContext& request);

}  // namespace gvcap
