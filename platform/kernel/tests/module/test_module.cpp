// A small kernel module for the layer's tests: one control device that answers buffered codes,
// pends reads with a cancel routine, completes them from a timer DPC, and counts create, cleanup and
// close; and two window devices, reached through their device interfaces, that keep what is
// written at each byte offset.
#include "test_module.h"

#include <cstring>

using namespace platform::kernel;

namespace zokerneltest {
namespace {

// Control-device requests either finish inside their dispatch routine or wait on one of two lists
// in g until a timer DPC, a cancel or a cleanup takes them off. Wait and Retire keep the
// per-handle and global counts in step with those lists, under g.lock. Whoever takes a request off
// a list owns its completion, which happens after the lock is released. Window devices share the
// dispatch table but have no handle context, so create, cleanup, close, read and write first ask
// WindowOf. ZoDriverEntry prepares the shared state before it creates a device, and Unload stops
// the release timer before it deletes them.
struct HandleContext {
  uint32_t outstanding;  // guarded by g.lock
};

// A sparse store: bytes are found by the offset they were written at, so a write at a huge offset
// takes no more room than one at 0.
struct Window {
  DEVICE_OBJECT* device;
  UNICODE_STRING link;  // the interface's symbolic link name
  struct {
    int64_t offset;
    uint8_t value;
  } kept[kWindowBytes];
  // Entries of kept from 0 to used - 1 are valid, in the order their offsets were first written.
  uint32_t used;
};

struct ModuleState {
  KSPIN_LOCK lock;  // guards the two lists, the counters and every HandleContext
  // Pending reads, each with CancelRead set unless its cancellation has already begun.
  LIST_ENTRY reads;
  // Held control requests; these have no cancel routine, so only ReleaseAll takes them off.
  LIST_ENTRY held;
  KTIMER timer;
  KDPC timerDpc;
  // Separate from timer, so that cancelling the release timer does not affect it.
  KTIMER stray;
  KDPC strayDpc;
  uint32_t strayTicks;
  Counters counters;
  DEVICE_OBJECT* device;
  Window windows[2];  // buffered, direct
};
ModuleState g;

// Valid only for requests on the control device, whose Create sets FsContext.
HandleContext* ContextOf(IRP* irp) {
  return static_cast<HandleContext*>(IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext);
}

// Returns the status from the parameter, not from the request, because the request may be gone
// once IoCompleteRequest has run. Callers must not touch irp afterwards.
NTSTATUS Finish(IRP* irp, NTSTATUS status, uintptr_t information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// A null result means the control device.
Window* WindowOf(DEVICE_OBJECT* device) {
  for (Window& w : g.windows) {
    if (w.device == device) return &w;
  }
  return nullptr;
}

// Called with g.lock held.
uint8_t* KeptByte(Window& w, int64_t offset, bool add) {
  // A linear search is enough for 256 entries, and it keeps offsets unique: rewriting an offset
  // reuses its slot and uses up no room.
  for (uint32_t i = 0; i < w.used; ++i) {
    if (w.kept[i].offset == offset) return &w.kept[i].value;
  }
  // A read passes add as false, so looking at an unwritten offset never takes a slot.
  if (!add || w.used == kWindowBytes) return nullptr;
  w.kept[w.used].offset = offset;
  return &w.kept[w.used++].value;
}

NTSTATUS WindowTransfer(Window& w, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  const bool write = stack->MajorFunction == IRP_MJ_WRITE;
  const uint32_t length = write ? stack->Write.Length : stack->Read.Length;
  const int64_t offset = write ? stack->Write.ByteOffset : stack->Read.ByteOffset;
  // A direct device delivers its data through an MDL, a buffered one through the system buffer;
  // testing MdlAddress lets one routine serve both windows.
  auto* data = static_cast<uint8_t*>(irp->MdlAddress != nullptr
                                         ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)
                                         : irp->SystemBuffer);
  // A transfer of length 0 may come without a buffer; it passes here, skips the loop and succeeds
  // with 0 bytes.
  if (length > 0 && data == nullptr) return Finish(irp, STATUS_INVALID_PARAMETER, 0);
  NTSTATUS status = STATUS_SUCCESS;
  KIRQL irql;
  KeAcquireSpinLock(&g.lock, &irql);
  // A write that runs out of slots stops there, and the bytes before that point stay kept. With
  // 250 slots used, writing 10 new offsets stores 6, fails on the seventh and reports 0 bytes.
  for (uint32_t i = 0; i < length && NT_SUCCESS(status); ++i) {
    uint8_t* kept = KeptByte(w, offset + i, write);
    if (write && kept == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
    if (write && kept != nullptr) *kept = data[i];
    if (!write) data[i] = kept != nullptr ? *kept : kUnwritten;
  }
  KeReleaseSpinLock(&g.lock, irql);
  return Finish(irp, status, NT_SUCCESS(status) ? length : 0);
}

// Takes a waiting request off the books; called with g.lock held.
void Retire(IRP* irp) {
  // Must run before the request is completed: completion can let the handle close, and Close frees
  // the context that is counted in here.
  --ContextOf(irp)->outstanding;
  --g.counters.waiting;
}

void CancelRead(DEVICE_OBJECT*, IRP* irp) {
  // The routine is entered with the cancel spin lock held. It is released before g.lock is taken,
  // so the two locks are never nested here.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KIRQL irql;
  KeAcquireSpinLock(&g.lock, &irql);
  // The entry is always linked to something: to g.reads, or to itself if ReleaseAll has already
  // taken it off. Unlinking works in both cases.
  RemoveEntryList(&irp->ListEntry);
  Retire(irp);
  ++g.counters.readsCancelled;
  KeReleaseSpinLock(&g.lock, irql);
  Finish(irp, STATUS_CANCELLED, 0);
}

void FillRead(IRP* irp) {
  const uint32_t length = IoGetCurrentIrpStackLocation(irp)->Read.Length;
  auto* data = static_cast<uint8_t*>(irp->MdlAddress != nullptr
                                         ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, HighPagePriority)
                                         : irp->SystemBuffer);
  // The value wraps at 256: byte 255 gets 255, byte 256 gets 0 again.
  for (uint32_t i = 0; data != nullptr && i < length; ++i) data[i] = static_cast<uint8_t>(i);
  Finish(irp, STATUS_SUCCESS, length);
}

// Timer DPC: completes everything waiting. Requests whose cancel routine is running already are
// left to it.
void ReleaseAll(KDPC*, void*, void*, void*) {
  // Requests move to this private list under the lock, so that they can be completed after it is
  // released.
  LIST_ENTRY done;
  InitializeListHead(&done);
  KeAcquireSpinLockAtDpcLevel(&g.lock);
  while (!IsListEmpty(&g.reads)) {
    IRP* irp = ZO_CONTAINING_RECORD(RemoveHeadList(&g.reads), IRP, ListEntry);
    // A null answer means cancellation has already taken the routine, and CancelRead will retire
    // and complete the request. A non-null answer means this DPC owns it.
    if (IoSetCancelRoutine(irp, nullptr) == nullptr) {
      InitializeListHead(&irp->ListEntry);  // the cancel routine removes it again, harmlessly
      continue;
    }
    InsertTailList(&done, &irp->ListEntry);
  }
  while (!IsListEmpty(&g.held)) InsertTailList(&done, RemoveHeadList(&g.held));
  // Walks the list without unlinking, since the second loop still needs it. All counts are settled
  // before the first completion, so a caller woken by one sees them up to date.
  for (LIST_ENTRY* e = done.Flink; e != &done; e = e->Flink) {
    Retire(ZO_CONTAINING_RECORD(e, IRP, ListEntry));
    ++g.counters.completedByTimer;
  }
  KeReleaseSpinLockFromDpcLevel(&g.lock);
  while (!IsListEmpty(&done)) {
    IRP* irp = ZO_CONTAINING_RECORD(RemoveHeadList(&done), IRP, ListEntry);
    // Both kinds of request share the list; the major function tells a read from a held control
    // request.
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_READ) {
      FillRead(irp);
    } else {
      const uint32_t answer = 0x600DF00D;
      memcpy(irp->SystemBuffer, &answer, sizeof answer);
      Finish(irp, STATUS_SUCCESS, sizeof answer);
    }
  }
}

NTSTATUS Create(DEVICE_OBJECT* device, IRP* irp) {
  if (WindowOf(device) != nullptr) return Finish(irp, STATUS_SUCCESS, 0);  // no handle context, not counted
  // Nonpaged, because the context is touched at DISPATCH_LEVEL, under the spin lock and in the
  // timer DPC.
  auto* context =
      static_cast<HandleContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(HandleContext), kHandleTag));
  if (context == nullptr) return Finish(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  // Pool memory does not arrive zeroed, and Close compares this count with 0.
  context->outstanding = 0;
  IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = context;
  KIRQL irql;
  KeAcquireSpinLock(&g.lock, &irql);
  ++g.counters.creates;
  KeReleaseSpinLock(&g.lock, irql);
  return Finish(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Cleanup(DEVICE_OBJECT* device, IRP* irp) {
  if (WindowOf(device) != nullptr) return Finish(irp, STATUS_SUCCESS, 0);
  FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  LIST_ENTRY flushed;
  InitializeListHead(&flushed);
  KIRQL irql;
  KeAcquireSpinLock(&g.lock, &irql);
  ++g.counters.cleanups;
  for (LIST_ENTRY* e = g.reads.Flink; e != &g.reads;) {
    IRP* read = ZO_CONTAINING_RECORD(e, IRP, ListEntry);
    // Steps on before the entry is moved, because InsertTailList overwrites its links.
    e = e->Flink;
    // Reads of other handles stay. A read whose cancel routine is already taken also stays linked,
    // and CancelRead unlinks it once this lock is free.
    if (IoGetCurrentIrpStackLocation(read)->FileObject != file ||
        IoSetCancelRoutine(read, nullptr) == nullptr)
      continue;
    RemoveEntryList(&read->ListEntry);
    Retire(read);
    ++g.counters.readsCancelled;
    InsertTailList(&flushed, &read->ListEntry);
  }
  KeReleaseSpinLock(&g.lock, irql);
  while (!IsListEmpty(&flushed))
    Finish(ZO_CONTAINING_RECORD(RemoveHeadList(&flushed), IRP, ListEntry), STATUS_CANCELLED, 0);
  return Finish(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Close(DEVICE_OBJECT* device, IRP* irp) {
  if (WindowOf(device) != nullptr) return Finish(irp, STATUS_SUCCESS, 0);
  auto* context = ContextOf(irp);
  KIRQL irql;
  KeAcquireSpinLock(&g.lock, &irql);
  ++g.counters.closes;
  // Has to be read before the context is freed below.
  if (context->outstanding != 0) ++g.counters.closesWithRequestsOutstanding;
  KeReleaseSpinLock(&g.lock, irql);
  ExFreePoolWithTag(context, kHandleTag);
  return Finish(irp, STATUS_SUCCESS, 0);
}

// Puts a request on a waiting list; called with g.lock held.
void Wait(IRP* irp, LIST_ENTRY* list) {
  // Marked before the request is on the list, since another processor may complete it as soon as
  // g.lock is released. The dispatch routine must then return STATUS_PENDING.
  IoMarkIrpPending(irp);
  ++ContextOf(irp)->outstanding;
  ++g.counters.waiting;
  InsertTailList(list, &irp->ListEntry);
}

NTSTATUS Read(DEVICE_OBJECT* device, IRP* irp) {
  if (Window* w = WindowOf(device)) return WindowTransfer(*w, irp);
  KIRQL irql;
  KeAcquireSpinLock(&g.lock, &irql);
  // The routine is set before Cancel is tested, so a cancel arriving at any moment is noticed
  // either by the canceller or by the test below.
  IoSetCancelRoutine(irp, CancelRead);
  // If Cancel is set but the routine is already taken, CancelRead is running and waits for g.lock.
  // The read is then queued as usual, so that CancelRead finds it linked and counted.
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    KeReleaseSpinLock(&g.lock, irql);
    return Finish(irp, STATUS_CANCELLED, 0);
  }
  Wait(irp, &g.reads);
  KeReleaseSpinLock(&g.lock, irql);
  return STATUS_PENDING;
}

NTSTATUS Write(DEVICE_OBJECT* device, IRP* irp) {
  if (Window* w = WindowOf(device)) return WindowTransfer(*w, irp);
  return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

NTSTATUS DeviceControl(DEVICE_OBJECT*, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  const uint32_t inLength = stack->DeviceIoControl.InputBufferLength;
  const uint32_t outLength = stack->DeviceIoControl.OutputBufferLength;
  KIRQL irql;
  switch (stack->DeviceIoControl.IoControlCode) {
    case IOCTL_TEST_FILL: {
      if (inLength < 4) return Finish(irp, STATUS_INVALID_PARAMETER, 0);
      uint32_t claimed;
      // Copied out first, because the fill overwrites the input: both share one system buffer.
      memcpy(&claimed, irp->SystemBuffer, 4);
      // A buffered request's system buffer is as long as the larger of the two lengths: with 8
      // bytes in and 32 out, 32 are filled.
      memset(irp->SystemBuffer, 0xA5, inLength > outLength ? inLength : outLength);
      return Finish(irp, STATUS_SUCCESS, claimed);
    }
    case IOCTL_TEST_COUNTERS:
      if (outLength < sizeof(Counters)) return Finish(irp, STATUS_BUFFER_TOO_SMALL, sizeof(Counters));
      KeAcquireSpinLock(&g.lock, &irql);
      memcpy(irp->SystemBuffer, &g.counters, sizeof(Counters));
      KeReleaseSpinLock(&g.lock, irql);
      return Finish(irp, STATUS_SUCCESS, sizeof(Counters));
    case IOCTL_TEST_RELEASE_LATER: {
      if (inLength < 4) return Finish(irp, STATUS_INVALID_PARAMETER, 0);
      uint32_t ms;
      memcpy(&ms, irp->SystemBuffer, 4);
      // A negative due time is relative, in units of 100 ns: 50 ms gives -500000. Period 0 makes
      // it fire once, and setting it again replaces an earlier time.
      KeSetTimerEx(&g.timer, -int64_t(ms) * 10000, 0, &g.timerDpc);
      return Finish(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_TEST_HOLD:
      // Checked now because ReleaseAll later writes 4 bytes without looking at the length.
      if (outLength < 4) return Finish(irp, STATUS_BUFFER_TOO_SMALL, 4);
      KeAcquireSpinLock(&g.lock, &irql);
      Wait(irp, &g.held);
      KeReleaseSpinLock(&g.lock, irql);
      return STATUS_PENDING;
    case IOCTL_TEST_COMPLETE_TWICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_SUCCESS;
    case IOCTL_TEST_OUT_DIRECT: {
      void* out = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
      if (out == nullptr) return Finish(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
      memset(out, 0x3C, MmGetMdlByteCount(irp->MdlAddress));
      return Finish(irp, STATUS_SUCCESS, MmGetMdlByteCount(irp->MdlAddress));
    }
    case IOCTL_TEST_QUIESCE:
      // Cancelling does not stop a DPC that is already queued; the flush after it waits for that
      // one.
      KeCancelTimer(&g.timer);
      KeFlushQueuedDpcs();
      return Finish(irp, STATUS_SUCCESS, 0);
    case IOCTL_TEST_WINDOW_INTERFACE: {
      uint32_t in[2];
      if (inLength < sizeof in || outLength < 4) return Finish(irp, STATUS_INVALID_PARAMETER, 0);
      memcpy(in, irp->SystemBuffer, sizeof in);
      // The value is unsigned, so this one test keeps the index within the two windows.
      if (in[0] > 1) return Finish(irp, STATUS_INVALID_PARAMETER, 0);
      // The interface call's status travels as output data, so the request itself succeeds even
      // when that call fails.
      const NTSTATUS answer = IoSetDeviceInterfaceState(&g.windows[in[0]].link, in[1] != 0);
      memcpy(irp->SystemBuffer, &answer, 4);
      return Finish(irp, STATUS_SUCCESS, 4);
    }
    case IOCTL_TEST_LEAVE_TIMER:
      // First fires after 1 ms, then every 1 ms.
      KeSetTimerEx(&g.stray, -10000, 1, &g.strayDpc);
      return Finish(irp, STATUS_SUCCESS, 0);
    default:
      return Finish(irp, STATUS_NOT_SUPPORTED, 0);
  }
}

const char16_t kDeviceName[] = u"\\Device\\zokerneltest";
const char16_t kLinkName[] = u"\\DosDevices\\Global\\zokerneltest";

// Also works after CreateWindows stopped halfway, because ZoDriverEntry blanks both windows first:
// one never reached has an empty link and a null device.
void DeleteWindows() {
  for (Window& w : g.windows) {
    RtlFreeUnicodeString(&w.link);
    if (w.device != nullptr) IoDeleteDevice(w.device);
    w.device = nullptr;
  }
}

// Unnamed devices, reached through their interfaces only.
NTSTATUS CreateWindows(DRIVER_OBJECT* driver) {
  const char16_t* references[2] = {u"buffered", u"direct"};
  const uint32_t flags[2] = {DO_BUFFERED_IO, DO_DIRECT_IO};
  for (int i = 0; i < 2; ++i) {
    Window& w = g.windows[i];
    w.used = 0;
    NTSTATUS status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, false, &w.device);
    // Leaves whatever was already made; the caller undoes it with DeleteWindows.
    if (!NT_SUCCESS(status)) return status;
    // Decides whether WindowTransfer gets a system buffer or an MDL.
    w.device->Flags |= flags[i];
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, references[i]);
    status = IoRegisterDeviceInterface(w.device, &kWindowInterfaceClass, &reference, &w.link);
    // Registering alone leaves the interface disabled, so it is enabled here.
    if (NT_SUCCESS(status)) status = IoSetDeviceInterfaceState(&w.link, true);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

void Unload(DRIVER_OBJECT*) {
  // Done before any device goes away, so that ReleaseAll cannot run during or after the deletion.
  KeCancelTimer(&g.timer);
  KeFlushQueuedDpcs();
  DeleteWindows();
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kLinkName);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(g.device);
}

}  // namespace
}  // namespace zokerneltest

extern "C" __attribute__((visibility("default"))) NTSTATUS ZoDriverEntry(DRIVER_OBJECT* driver,
                                                                         const UNICODE_STRING*) {
  using namespace zokerneltest;
  memset(&g.counters, 0, sizeof g.counters);
  // Lock, lists, timers and DPCs are ready before the first device exists, since the dispatch
  // routines use them.
  KeInitializeSpinLock(&g.lock);
  InitializeListHead(&g.reads);
  InitializeListHead(&g.held);
  KeInitializeTimer(&g.timer);
  KeInitializeDpc(&g.timerDpc, ReleaseAll, nullptr);
  KeInitializeTimer(&g.stray);
  KeInitializeDpc(
      &g.strayDpc, [](KDPC*, void*, void*, void*) { ++g.strayTicks; }, nullptr);
  driver->MajorFunction[IRP_MJ_CREATE] = Create;
  driver->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = Close;
  driver->MajorFunction[IRP_MJ_READ] = Read;
  driver->MajorFunction[IRP_MJ_WRITE] = Write;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
  driver->DriverUnload = Unload;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, kDeviceName);
  NTSTATUS status = IoCreateDevice(driver, 64, &name, FILE_DEVICE_UNKNOWN, 0, false, &g.device);
  if (!NT_SUCCESS(status)) return status;
  // The extension must arrive zeroed.
  for (int i = 0; i < 64; ++i) {
    if (static_cast<uint8_t*>(g.device->DeviceExtension)[i] != 0) status = STATUS_UNSUCCESSFUL;
  }
  // Makes reads on this device arrive with an MDL, which FillRead maps.
  g.device->Flags |= DO_DIRECT_IO;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kLinkName);
  if (NT_SUCCESS(status)) status = IoCreateSymbolicLink(&link, &name);
  // Handles both a nonzero extension byte and a failed link; in either case there is no link to
  // remove.
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(g.device);
    return status;
  }
  for (Window& w : g.windows) w = Window{};
  status = CreateWindows(driver);
  if (!NT_SUCCESS(status)) {
    DeleteWindows();
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g.device);
  }
  return status;
}
