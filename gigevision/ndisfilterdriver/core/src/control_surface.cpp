// The control device: create, close, cleanup, read and the control codes.
#include "capcore/capture_core.h"

#include "core_internal.h"

namespace gvcap {

namespace {
NTSTATUS Finish(k::IRP* irp, NTSTATUS status, uintptr_t information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  k::IoCompleteRequest(irp, k::IO_NO_INCREMENT);
  return status;
}
}  // namespace

NTSTATUS DispatchCreate(CaptureDriver&, k::IRP* irp) { return Finish(irp, k::STATUS_SUCCESS, 0); }
NTSTATUS DispatchClose(CaptureDriver&, k::IRP* irp) { return Finish(irp, k::STATUS_SUCCESS, 0); }
NTSTATUS DispatchCleanup(CaptureDriver&, k::IRP* irp) { return Finish(irp, k::STATUS_SUCCESS, 0); }
NTSTATUS DispatchRead(CaptureDriver& driver, k::IRP* irp) { return StartRead(driver, irp, false); }
NTSTATUS DispatchDeviceControl(CaptureDriver&, k::IRP* irp) { return Finish(irp, k::STATUS_NOT_SUPPORTED, 0); }
NTSTATUS ListAdapters(CaptureDriver&, k::IRP* irp) { return Finish(irp, k::STATUS_NOT_SUPPORTED, 0); }
NTSTATUS BindNewStream(CaptureDriver&, k::IRP* irp) { return Finish(irp, k::STATUS_NOT_SUPPORTED, 0); }
NTSTATUS BindFirstStream(CaptureDriver&, k::IRP* irp) { return Finish(irp, k::STATUS_NOT_SUPPORTED, 0); }
NTSTATUS ReadBlock(CaptureDriver& driver, k::IRP* irp) { return StartRead(driver, irp, true); }
NTSTATUS CancelReads(CaptureDriver&, k::IRP* irp) { return Finish(irp, k::STATUS_NOT_SUPPORTED, 0); }
NTSTATUS DispatchStreamControl(CaptureDriver&, k::IRP* irp) { return Finish(irp, k::STATUS_NOT_SUPPORTED, 0); }

}  // namespace gvcap
