// pcikmd control surface: the device-control dispatch of the codes of pcikmd_ioctl.h.
#include <algorithm>
#include <cstring>

#include "pcikmd.h"

namespace pcikmd {

namespace {

// Answers the device-control requests: EvtDeviceControl turns requests away while the device is
// not ready, picks a handler by code, and each path ends in one Finish call that completes the
// request. Single values leave through ReturnValue. Requests that carry data get it from
// DataBuffer, which has already completed the request when it returns null, so its callers just
// return. The queue dispatches in parallel, so handlers can overlap, and the user info words are
// read and written under ext->lock.
void Finish(k::WDFREQUEST request, k::NTSTATUS status, size_t information) {
  // A failed status reports zero bytes, so handlers can pass their length without looking at the
  // status first.
  k::WdfRequestCompleteWithInformation(request, status, k::NT_SUCCESS(status) ? information : 0);
}

// A value request: at most the value's width and at most the caller's buffer.
void ReturnValue(k::WDFREQUEST request, const void* value, size_t width) {
  void* out = nullptr;
  size_t length = 0;
  const k::NTSTATUS status = k::WdfRequestRetrieveOutputBuffer(request, 0, &out, &length);
  if (!k::NT_SUCCESS(status)) return Finish(request, status, 0);
  // A short buffer is no error: a 4-byte buffer for an 8-byte value gets its first 4 bytes, and an
  // 8-byte buffer for a 4-byte value reports 4.
  const size_t n = out != nullptr ? std::min(length, width) : 0;
  if (n > 0) memcpy(out, value, n);
  Finish(request, k::STATUS_SUCCESS, n);
}

void ReturnU32(k::WDFREQUEST request, uint32_t value) { ReturnValue(request, &value, sizeof value); }
void ReturnU64(k::WDFREQUEST request, uint64_t value) { ReturnValue(request, &value, sizeof value); }

// The data buffer of a request that takes data; null (request completed) when shorter than minimum.
void* DataBuffer(k::WDFREQUEST request, size_t minimum, size_t* length) {
  void* data = nullptr;
  const k::NTSTATUS status = k::WdfRequestRetrieveOutputBuffer(request, minimum, &data, length);
  if (k::NT_SUCCESS(status) && data != nullptr) return data;
  // Success with a null pointer needs an error of its own, or the request would complete as if it
  // had been carried out.
  Finish(request, k::NT_SUCCESS(status) ? k::STATUS_BUFFER_TOO_SMALL : status, 0);
  return nullptr;
}

void Queue(DEVICE_EXTENSION* ext, k::WDFREQUEST request) {
  size_t length = 0;
  void* data = DataBuffer(request, sizeof(KernelBufferRequest), &length);
  if (data == nullptr) return;
  KernelBufferRequest r;
  memcpy(&r, data, sizeof r);
  // reserved[0] carries the flags, such as the one to keep the page list; the file object becomes
  // the owner by which FileCleanup later drops kept buffers.
  const k::NTSTATUS status = QueueBuffer(ext, r.userAddress, r.length, k::WdfRequestGetRequestorMode(request),
                                         r.reserved[0], k::WdfRequestGetFileObject(request));
  Finish(request, status, length);
}

void Wait(DEVICE_EXTENSION* ext, k::WDFREQUEST request) {
  size_t length = 0;
  void* data = DataBuffer(request, sizeof(KernelBufferRequest), &length);
  if (data == nullptr) return;
  KernelBufferRequest r;
  memcpy(&r, data, sizeof r);
  uint32_t bytes = r.bytesDone, sequence = r.sequence;
  bool took = false;
  // Blocks this thread until the buffer is done; extra is the timeout in milliseconds, and zero or
  // less waits without limit.
  k::NTSTATUS status = WaitBuffer(ext, r.userAddress, r.extra, &bytes, &sequence, &took);
  // A wait that did not get its buffer is an error to the caller, never a success-class code.
  if (status == k::STATUS_TIMEOUT) {
    // Tested first because STATUS_TIMEOUT also passes NT_SUCCESS, and the next branch would turn
    // it into STATUS_CANCELLED.
    status = k::STATUS_IO_TIMEOUT;
  } else if (k::NT_SUCCESS(status) && (status != k::STATUS_SUCCESS || !took)) {
    status = k::STATUS_CANCELLED;  // revoked or released meanwhile, alerted, or ended by an APC
  }
  if (status == k::STATUS_SUCCESS) {
    r.bytesDone = bytes;
    r.sequence = sequence;
    memcpy(data, &r, sizeof r);
  }
  Finish(request, status, length);
}

void Revoke(DEVICE_EXTENSION* ext, k::WDFREQUEST request) {
  size_t length = 0;
  void* data = DataBuffer(request, PCIKMD_REVOKE_REQUEST_BYTES, &length);
  if (data == nullptr) return;
  uint64_t address;
  memcpy(&address, data, sizeof address);
  k::NTSTATUS status = RevokeBuffer(ext, address);
  // RevokeBuffer gives this status when no slot holds the address, also when a waiter freed the
  // slot in between.
  if (status == k::STATUS_INVALID_PARAMETER) status = k::STATUS_INVALID_DEVICE_STATE;  // not held
  Finish(request, status, length);
}

void Abort(DEVICE_EXTENSION* ext, k::WDFREQUEST request) {
  size_t length = 0;
  if (DataBuffer(request, PCIKMD_ABORT_REQUEST_BYTES, &length) == nullptr) return;
  // Waiters wake up, but the unfinished buffers stay in their slots until they are revoked or
  // released.
  AbortDma(ext);
  Finish(request, k::STATUS_SUCCESS, length);
}

void RegisterEvent(DEVICE_EXTENSION* ext, k::WDFREQUEST request, uint32_t source) {
  void* in = nullptr;
  size_t length = 0;
  const k::NTSTATUS got = k::WdfRequestRetrieveInputBuffer(request, PCIKMD_EVENT_HANDLE_BYTES, &in, &length);
  if (!k::NT_SUCCESS(got) || in == nullptr) return Finish(request, k::STATUS_INVALID_PARAMETER, 0);
  uint64_t handle;
  memcpy(&handle, in, sizeof handle);
  // The previous registration is dropped before the new handle is looked at.
  SetUserEventCell(ext, source, 0);
  // SetUserEventCell takes zero as a successful unregister; here the registration is gone as well,
  // but the caller gets an error.
  if (handle == 0) return Finish(request, k::STATUS_INVALID_HANDLE, 0);
  Finish(request, SetUserEventCell(ext, source, handle), 0);
}

uint64_t UserInfo(DEVICE_EXTENSION* ext) {
  k::KIRQL irql;
  k::KeAcquireSpinLock(&ext->lock, &irql);
  // The lock keeps both halves from the same write; words 1 and 2 give 0x0000000200000001.
  const uint64_t value = ext->userInfo[0] | uint64_t(ext->userInfo[1]) << 32;
  k::KeReleaseSpinLock(&ext->lock, irql);
  return value;
}

void WriteUserInfo(DEVICE_EXTENSION* ext, k::WDFREQUEST request) {
  size_t length = 0;
  void* data = DataBuffer(request, PCIKMD_USER_INFO_BYTES, &length);
  if (data == nullptr) return;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&ext->lock, &irql);
  memcpy(ext->userInfo, data, sizeof ext->userInfo);
  k::KeReleaseSpinLock(&ext->lock, irql);
  Finish(request, k::STATUS_SUCCESS, length);
}

}  // namespace

void EvtDeviceControl(k::WDFQUEUE queue, k::WDFREQUEST request, size_t, size_t, uint32_t code) {
  DEVICE_EXTENSION* ext = DeviceGetExtension(k::WdfIoQueueGetDevice(queue));
  // Only the first gate: ready can drop while a handler runs, so the buffer functions test it
  // again.
  if (!ext->ready.load()) return Finish(request, k::STATUS_CANCELLED, 0);
  switch (code) {
    case IOCTL_QUEUE_DMA_BUFFER: return Queue(ext, request);
    case IOCTL_WAIT_DMA_BUFFER: return Wait(ext, request);
    case IOCTL_REVOKE_DMA_BUFFER: return Revoke(ext, request);
    case IOCTL_RESERVED_805:
    case IOCTL_RESERVED_806:
    case IOCTL_RESERVED_807: return Finish(request, k::STATUS_SUCCESS, 0);
    case IOCTL_READ_MAX_PAYLOAD_SIZE: return ReturnU32(request, MaxPayloadSize(ext));
    case IOCTL_READ_MAX_READ_REQUEST_SIZE: return ReturnU32(request, MaxReadRequestSize(ext));
    case IOCTL_ABORT_DMA: return Abort(ext, request);
    case IOCTL_READ_FAMILY: return ReturnU32(request, ext->familyCode);
    case IOCTL_READ_VERSION: return ReturnU32(request, ext->fpgaVersion);
    // The numbers 1 to 3 select the I/O, statistic and sensor controller cells in StoreEventCell.
    case IOCTL_SET_IO_EVENT: return RegisterEvent(ext, request, 1);
    case IOCTL_SET_STATISTIC_EVENT: return RegisterEvent(ext, request, 2);
    case IOCTL_SET_SC_EVENT: return RegisterEvent(ext, request, 3);
    case IOCTL_RESERVED_80F: return ReturnU64(request, 0);
    case IOCTL_READ_BANDWIDTH: return ReturnU32(request, Bandwidth(ext));
    case IOCTL_READ_LINK_WIDTH: return ReturnU32(request, LinkWidth(ext));
    case IOCTL_READ_BUS_SPEED: return ReturnU32(request, LinkRate(ext));
    case IOCTL_READ_USER_INFO: return ReturnU64(request, UserInfo(ext));
    case IOCTL_WRITE_USER_INFO: return WriteUserInfo(ext, request);
    case IOCTL_READ_PCI_DEVID: return ReturnU32(request, ext->pciLocation);
    case IOCTL_READ_SERIAL_NUMBER: return ReturnU64(request, ext->serialNumber);
    case IOCTL_READ_DEVICE_KIND:
      return ReturnU32(request, ext->simulated ? PCIKMD_DEVICE_KIND_SIMULATED : PCIKMD_DEVICE_KIND_PCI_BUS);
    default: return Finish(request, k::STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

}  // namespace pcikmd
