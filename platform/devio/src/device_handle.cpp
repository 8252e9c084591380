// Requests through an open handle: buffered, direct and neither transfers at a byte offset,
// synchronous or overlapped, completion on any thread, cancel, and the cleanup and close of the handle.
#include "device_handle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sync.h"

namespace platform::devio {
namespace k = platform::kernel;

namespace {

// Carries requests from a caller's buffers to the driver and the result back. NewRequest builds a
// record, DeviceIoControl or Transfer describes the buffers in it, and Submit lists it as
// outstanding and calls the driver. RequestState::Completed, on whichever thread completes the
// request, copies the output, publishes the result under the record's lock and calls Finished to
// take it off the list. Wait sleeps on the record, while the handle's destructor sleeps until the
// list is empty. A request must be listed before the driver sees it, because completion may run
// inside the driver call.
constexpr uint32_t kSystemBufferTag = k::PoolTag("zoIO");

// The top two bits of a status are its severity, and 3 means error: 0xC0000022 >> 30 is 3, while
// the warning 0x80000005 gives 2 and so keeps its byte count and data.
bool IsError(k::NTSTATUS status) { return (static_cast<uint32_t>(status) >> 30) == 3; }

void FreeMdls(k::IRP& irp) {
  k::MDL* mdl = irp.MdlAddress;
  // Detaching the chain first makes a second call harmless: Completed frees it, and the record's
  // destructor then finds nothing.
  irp.MdlAddress = nullptr;
  while (mdl != nullptr) {
    k::MDL* next = mdl->Next;
    // An MDL whose probe failed is still attached but was not locked, so it is freed without an
    // unlock.
    if (mdl->locked) k::MmUnlockPages(mdl);
    k::IoFreeMdl(mdl);
    mdl = next;
  }
}

// An MDL over the caller's buffer, probed for the access the transfer needs.
uint32_t DescribeUserBuffer(k::IRP& irp, void* buffer, size_t length, k::LOCK_OPERATION access) {
  k::MDL* mdl = k::IoAllocateMdl(buffer, static_cast<uint32_t>(length), false, false, &irp);
  if (mdl == nullptr) return ERROR_NO_SYSTEM_RESOURCES;
  const k::NTSTATUS status = k::MmProbeAndLockPages(mdl, k::UserMode, access);
  // The MDL stays attached to the request on failure; the record's destructor frees it once the
  // caller has refused the request.
  if (!k::NT_SUCCESS(status)) return k::StatusToWin32Error(status);
  return ERROR_SUCCESS;
}

}  // namespace

RequestState::~RequestState() {
  // A request refused before it reached the driver still owns its buffers.
  FreeMdls(irp);
  if (systemBuffer != nullptr) k::ExFreePoolWithTag(systemBuffer, kSystemBufferTag);
}

void RequestState::Completed(k::IRP*) {
  const k::NTSTATUS status = irp.IoStatus.Status;
  // The driver's count is not trusted beyond the caller's buffer: 132 bytes reported for a 32-byte
  // read become 32, which also bounds the copy below.
  size_t count = std::min<size_t>(irp.IoStatus.Information, transferLimit);
  if (IsError(status)) count = 0;
  if (copyOut && count > 0) memcpy(userOut, systemBuffer, count);
  // A warning still copies its data but leaves the position alone, since NT_SUCCESS is false for
  // it.
  if (movesPosition && k::NT_SUCCESS(status)) {
    // The sum cannot wrap in 64 unsigned bits, as the offset is at most INT64_MAX and the length
    // at most UINT32_MAX; the result is clamped to INT64_MAX so that the next transfer's offset
    // stays in range.
    owner->MovePosition(static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(byteOffset) + count, INT64_MAX)));
  }
  // Pages are unlocked and the output is copied before done is set, because a woken caller may
  // free its buffers at once.
  FreeMdls(irp);
  if (systemBuffer != nullptr) {
    k::ExFreePoolWithTag(systemBuffer, kSystemBufferTag);
    systemBuffer = nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    error = k::StatusToWin32Error(status);
    transferred = count;
    done = true;
    // Under the lock: a caller that saw the result may free the event right after.
    if (event != nullptr) event->set();
    finished.notify_all();
  }
  owner->Finished(this);  // may drop the last reference to this record
}

DeviceHandle::DeviceHandle(std::string path, k::DEVICE_OBJECT* device, bool overlapped)
    : Handle(std::move(path)), m_device(device), m_overlapped(overlapped) {
  m_file.DeviceObject = device;
}

DeviceHandle::~DeviceHandle() {
  // A handle whose create was refused sends neither cleanup nor close, but still gives back its
  // device reference below.
  if (m_created) {
    // Cleanup first: the driver completes what this handle still has waiting.
    Submit(NewRequest(k::IRP_MJ_CLEANUP), nullptr, nullptr);
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_idle.wait(guard, [&] { return m_outstanding.empty(); });
    }
    Submit(NewRequest(k::IRP_MJ_CLOSE), nullptr, nullptr);
  }
  k::ReleaseDevice(m_device);
}

bool DeviceHandle::Create(uint32_t& error) {
  error = Submit(NewRequest(k::IRP_MJ_CREATE), nullptr, nullptr);
  m_created = error == ERROR_SUCCESS;
  return m_created;
}

std::shared_ptr<RequestState> DeviceHandle::NewRequest(uint8_t major) {
  auto request = std::make_shared<RequestState>();
  request->owner = this;
  request->irp.RequestorMode = k::UserMode;
  // This is a plain pointer; the reference in m_outstanding keeps the record alive until its
  // completion has run.
  request->irp.completion = request.get();
  k::IO_STACK_LOCATION* stack = k::IoGetCurrentIrpStackLocation(&request->irp);
  stack->MajorFunction = major;
  stack->FileObject = &m_file;
  return request;
}

uint32_t DeviceHandle::Submit(const std::shared_ptr<RequestState>& request, OVERLAPPED* ov,
                              size_t* transferred) {
  if (transferred != nullptr) *transferred = 0;
  if (ov != nullptr) {
    // The event is reset before the driver is called; resetting it later could wipe out the signal
    // of a request that completes at once.
    if (ov->event != nullptr) ov->event->reset();
    request->event = ov->event;
    ov->state = request;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    request->listed = m_outstanding.insert(m_outstanding.end(), request);
  }
  k::IRP* irp = &request->irp;
  request->sent = true;
  const k::NTSTATUS status = k::IoCallDriver(m_device, irp);
  // A driver that returns a final status without completing would leave the waiter asleep for
  // good, so the request is completed here with that status and no bytes.
  if (status != k::STATUS_PENDING && !k::IrpCompleted(irp)) {
    fprintf(stderr,
            "devio: %s: dispatch routine for major 0x%02X returned 0x%08X without completing the request\n",
            path().c_str(), irp->stack.MajorFunction, static_cast<uint32_t>(status));
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    k::IoCompleteRequest(irp, k::IO_NO_INCREMENT);
  }
  // On a synchronous handle a pending request is waited for even when the caller passed an
  // OVERLAPPED.
  if (status == k::STATUS_PENDING && ov != nullptr && m_overlapped) return ERROR_IO_PENDING;
  return Wait(*request, transferred);
}

// A request refused before it reached the driver leaves its OVERLAPPED without a result (the event
// reset, the outcome incomplete), never with the result of an earlier request.
uint32_t DeviceHandle::Refuse(OVERLAPPED* ov, uint32_t error) {
  if (ov != nullptr) {
    if (ov->event != nullptr) ov->event->reset();
    // The fresh record has an owner but sent is false, so GetOverlappedResult answers
    // ERROR_IO_INCOMPLETE and does not wait for a completion that will not come.
    auto refused = std::make_shared<RequestState>();
    refused->owner = this;
    ov->state = std::move(refused);
  }
  return error;
}

uint32_t DeviceHandle::Wait(RequestState& request, size_t* transferred) {
  std::unique_lock<std::mutex> guard(request.lock);
  request.finished.wait(guard, [&] { return request.done; });
  if (transferred != nullptr) *transferred = request.transferred;
  return request.error;
}

void DeviceHandle::Finished(RequestState* request) {
  std::shared_ptr<RequestState> keep;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The reference moves out of the list and is dropped after the lock is released, so the
    // record's destructor does not run under m_lock.
    keep = std::move(*request->listed);
    m_outstanding.erase(request->listed);
    m_idle.notify_all();
  }
  // keep goes here; the handle is not touched any more.
}

uint32_t DeviceHandle::DeviceIoControl(uint32_t code, const void* in, size_t inLength, void* out,
                                       size_t outLength, size_t* returned, OVERLAPPED* ov) {
  if (returned != nullptr) *returned = 0;
  // Checked before the casts below: a length of 0x100000010 would otherwise reach the driver as
  // 0x10.
  if (inLength > UINT32_MAX || outLength > UINT32_MAX) return Refuse(ov, ERROR_INVALID_PARAMETER);
  if ((in == nullptr && inLength > 0) || (out == nullptr && outLength > 0))
    return Refuse(ov, ERROR_INVALID_PARAMETER);
  auto request = NewRequest(k::IRP_MJ_DEVICE_CONTROL);
  k::IRP& irp = request->irp;
  k::IO_STACK_LOCATION* stack = k::IoGetCurrentIrpStackLocation(&irp);
  stack->DeviceIoControl.IoControlCode = code;
  stack->DeviceIoControl.InputBufferLength = static_cast<uint32_t>(inLength);
  stack->DeviceIoControl.OutputBufferLength = static_cast<uint32_t>(outLength);
  request->transferLimit = outLength;
  const uint32_t method = code & 3;
  // Buffered: one system buffer for both directions. The direct methods buffer the input only.
  const size_t systemLength = method == k::METHOD_BUFFERED  ? std::max(inLength, outLength)
                              : method == k::METHOD_NEITHER ? 0
                                                            : inLength;
  if (systemLength > 0) {
    request->systemBuffer = k::ExAllocatePoolWithTag(k::NonPagedPool, systemLength, kSystemBufferTag);
    if (request->systemBuffer == nullptr) return Refuse(ov, ERROR_NO_SYSTEM_RESOURCES);
    // With 4 bytes in and 16 out the buffer holds 16: the input fills bytes 0 to 3 and the rest is
    // zeroed.
    if (inLength > 0) memcpy(request->systemBuffer, in, inLength);
    // Nothing of earlier pool contents may reach the caller.
    memset(static_cast<char*>(request->systemBuffer) + inLength, 0, systemLength - inLength);
    irp.SystemBuffer = request->systemBuffer;
  }
  switch (method) {
    case k::METHOD_BUFFERED:
      request->copyOut = true;
      request->userOut = out;
      request->outLength = outLength;
      break;
    case k::METHOD_IN_DIRECT:
    case k::METHOD_OUT_DIRECT:
      if (outLength > 0) {
        // For METHOD_IN_DIRECT the driver reads from the caller's second buffer, so read access is
        // enough; METHOD_OUT_DIRECT has it written.
        const auto access = method == k::METHOD_IN_DIRECT ? k::IoReadAccess : k::IoWriteAccess;
        const uint32_t error = DescribeUserBuffer(irp, out, outLength, access);
        if (error != ERROR_SUCCESS) return Refuse(ov, error);
      }
      break;
    default:
      // The driver gets the caller's raw pointers: nothing is copied, probed or locked here.
      stack->DeviceIoControl.Type3InputBuffer = const_cast<void*>(in);
      irp.UserBuffer = out;
      break;
  }
  return Submit(request, ov, returned);
}

uint32_t DeviceHandle::ReadFile(void* buffer, size_t length, size_t* transferred, OVERLAPPED* ov) {
  return Transfer(k::IRP_MJ_READ, buffer, length, transferred, ov);
}

uint32_t DeviceHandle::WriteFile(const void* buffer, size_t length, size_t* transferred, OVERLAPPED* ov) {
  return Transfer(k::IRP_MJ_WRITE, const_cast<void*>(buffer), length, transferred, ov);
}

uint32_t DeviceHandle::Transfer(uint8_t major, void* buffer, size_t length, size_t* transferred,
                                OVERLAPPED* ov) {
  if (transferred != nullptr) *transferred = 0;
  if (length > UINT32_MAX) return Refuse(ov, ERROR_INVALID_PARAMETER);
  if (buffer == nullptr && length > 0) return Refuse(ov, ERROR_INVALID_PARAMETER);
  // OffsetHigh 1 with Offset 0x10 gives 0x100000010. Without an OVERLAPPED the handle's position
  // is used, even on an overlapped handle, where transfers do not move it.
  const uint64_t offset =
      ov != nullptr ? uint64_t{ov->OffsetHigh} << 32 | ov->Offset : static_cast<uint64_t>(m_position.load());
  if (offset > static_cast<uint64_t>(INT64_MAX)) return Refuse(ov, ERROR_INVALID_PARAMETER);
  const bool write = major == k::IRP_MJ_WRITE;
  auto request = NewRequest(major);
  k::IRP& irp = request->irp;
  k::IO_STACK_LOCATION* stack = k::IoGetCurrentIrpStackLocation(&irp);
  if (write) {
    stack->Write.Length = static_cast<uint32_t>(length);
    stack->Write.ByteOffset = static_cast<int64_t>(offset);
  } else {
    stack->Read.Length = static_cast<uint32_t>(length);
    stack->Read.ByteOffset = static_cast<int64_t>(offset);
  }
  request->transferLimit = length;
  request->movesPosition = !m_overlapped;
  request->byteOffset = static_cast<int64_t>(offset);
  // Direct I/O wins when a device sets both flags; with neither flag the raw pointer is passed on.
  if ((m_device->Flags & k::DO_DIRECT_IO) != 0) {
    if (length > 0) {
      const uint32_t error = DescribeUserBuffer(irp, buffer, length, write ? k::IoReadAccess : k::IoWriteAccess);
      if (error != ERROR_SUCCESS) return Refuse(ov, error);
    }
  } else if ((m_device->Flags & k::DO_BUFFERED_IO) != 0) {
    if (length > 0) {
      request->systemBuffer = k::ExAllocatePoolWithTag(k::NonPagedPool, length, kSystemBufferTag);
      if (request->systemBuffer == nullptr) return Refuse(ov, ERROR_NO_SYSTEM_RESOURCES);
      if (write) {
        memcpy(request->systemBuffer, buffer, length);
      } else {
        memset(request->systemBuffer, 0, length);
      }
      irp.SystemBuffer = request->systemBuffer;
    }
    request->copyOut = !write;
    request->userOut = buffer;
    request->outLength = length;
  } else {
    irp.UserBuffer = buffer;
  }
  return Submit(request, ov, transferred);
}

uint32_t DeviceHandle::GetOverlappedResult(OVERLAPPED& ov, size_t* transferred, bool wait) {
  if (transferred != nullptr) *transferred = 0;
  std::shared_ptr<RequestState> request = ov.state;
  if (request == nullptr || request->owner != this) return ERROR_INVALID_PARAMETER;
  // Must come before any wait, because a refused record does not get done set.
  if (!request->sent) return ERROR_IO_INCOMPLETE;
  if (!wait) {
    std::lock_guard<std::mutex> guard(request->lock);
    if (!request->done) return ERROR_IO_INCOMPLETE;
  }
  return Wait(*request, transferred);
}

uint32_t DeviceHandle::CancelIoEx(OVERLAPPED* ov) {
  std::vector<std::shared_ptr<RequestState>> targets;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (ov == nullptr) {
      // The list is copied so that Cancel runs without m_lock: a cancel routine may complete the
      // request on this thread, and Finished takes that lock.
      targets.assign(m_outstanding.begin(), m_outstanding.end());
    } else if (ov->state != nullptr && ov->state->owner == this &&
               std::find(m_outstanding.begin(), m_outstanding.end(), ov->state) != m_outstanding.end()) {
      targets.push_back(ov->state);
    }
  }
  if (targets.empty()) return ERROR_NOT_FOUND;
  for (const auto& request : targets) Cancel(*request);
  return ERROR_SUCCESS;
}

// Our references keep the request's memory valid even when it completes meanwhile; a completed
// request has no cancel routine any more.
void DeviceHandle::Cancel(RequestState& request) {
  k::IRP& irp = request.irp;
  // The flag is set before the routine is taken, so a driver that installs its routine later can
  // still notice the cancel.
  irp.Cancel.store(true);
  k::KIRQL irql;
  k::IoAcquireCancelSpinLock(&irql);
  // The exchange decides the race with completion: whoever takes the routine out finishes the
  // request, and null means there is nothing to call.
  const k::PDRIVER_CANCEL routine = k::IoSetCancelRoutine(&irp, nullptr);
  if (routine == nullptr) {
    k::IoReleaseCancelSpinLock(irql);
    return;
  }
  // The cancel routine needs this saved level to release the lock taken above.
  irp.CancelIrql = irql;
  routine(m_device, &irp);  // releases the cancel lock
  if (k::KeGetCurrentIrql() != irql) {
    fprintf(stderr, "devio: %s: cancel routine returned without releasing the cancel lock\n", path().c_str());
    abort();
  }
}

}  // namespace platform::devio
