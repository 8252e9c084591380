// I/O requests: pending mark, cancel routines and the cancel lock, completion exactly once, and
// the call into a module's dispatch routine.
#include "kernel_api.h"

namespace platform::kernel {
namespace {
KSPIN_LOCK g_cancelLock;
}

void IoMarkIrpPending(IRP* irp) { irp->stack.Control |= SL_PENDING_RETURNED; }

PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine) {
  return irp->CancelRoutine.exchange(routine);
}

void IoAcquireCancelSpinLock(KIRQL* irql) { KeAcquireSpinLock(&g_cancelLock, irql); }
void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancelLock, irql); }

void IoCompleteRequest(IRP* irp, int8_t) {
  if (irp->completed.exchange(true)) {
    detail::Fatal("IoCompleteRequest(%p): request completed twice (major 0x%02X, status 0x%08X)",
                  static_cast<void*>(irp), irp->stack.MajorFunction,
                  static_cast<uint32_t>(irp->IoStatus.Status));
  }
  if (irp->IoStatus.Status == STATUS_PENDING) {
    detail::Fatal("IoCompleteRequest(%p): completed with STATUS_PENDING", static_cast<void*>(irp));
  }
  // A request that completes must not stay cancellable: a later cancel would reach freed memory.
  if (irp->CancelRoutine.exchange(nullptr) != nullptr) {
    detail::Fatal("IoCompleteRequest(%p): completed with its cancel routine still set",
                  static_cast<void*>(irp));
  }
  if (irp->completion != nullptr) irp->completion->Completed(irp);
}

bool IrpCompleted(const IRP* irp) { return irp->completed.load(); }

NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  stack->DeviceObject = device;
  PDRIVER_DISPATCH dispatch = nullptr;
  if (stack->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION && device->DriverObject != nullptr) {
    dispatch = device->DriverObject->MajorFunction[stack->MajorFunction];
  }
  if (dispatch == nullptr) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  const KIRQL before = KeGetCurrentIrql();
  const NTSTATUS status = dispatch(device, irp);
  if (KeGetCurrentIrql() != before) {
    detail::Fatal("dispatch routine for major 0x%02X returned at IRQL %u (called at %u)",
                  stack->MajorFunction, KeGetCurrentIrql(), before);
  }
  return status;
}

}  // namespace platform::kernel
