// KMDF subset: the DMA enabler, common buffers and scatter/gather transactions. Memory reaches
// the device through the bus's DMA mappings (the simulator's address check, or the IOMMU).
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "wdf_internal.h"

namespace platform::kernel {

// Gives a driver memory its device can reach in two ways: zeroed common buffers that stay mapped
// from creation to deletion, and transactions that map part of a locked MDL only while a transfer
// runs. An enabler ties both to a device, and through it to the bus whose MapDma and UnmapDma do
// the address work. A transaction is created, initialised with a range and executed, which maps
// the range and hands its elements to the program callback; completing or deleting it drops the
// mapping. The mapped flag carries that state between the calls.
struct WdfDmaEnablerObject {
  WdfDeviceObject* device;
  WDF_DMA_ENABLER_CONFIG config;
  size_t maxElements = 0;
};

struct WdfCommonBufferObject {
  WdfDmaEnablerObject* enabler;
  void* memory;
  size_t length;
  uint64_t bus;
};

struct WdfDmaTransactionObject {
  WdfDmaEnablerObject* enabler = nullptr;
  PFN_WDF_PROGRAM_DMA program = nullptr;
  WDF_DMA_DIRECTION direction = WdfDmaDirectionReadFromDevice;
  char* address = nullptr;
  size_t length = 0;
  bool mapped = false;
  uint64_t bus = 0;
  std::vector<SCATTER_GATHER_ELEMENT> elements;
};

namespace {
constexpr size_t kPage = 4096;
std::atomic<int> g_failTransactions{0};

// Takes one unit from the counter. The exchange succeeds only if no other thread changed the value
// meanwhile, so no unit is taken twice: a count of 2 makes two calls return true and the third
// false.
bool TakeFailure(std::atomic<int>& counter) {
  for (int n = counter.load(); n > 0; n = counter.load())
    if (counter.compare_exchange_weak(n, n - 1)) return true;
  return false;
}

// The flag makes a second call do nothing, so a transaction that was completed can still be
// deleted.
void Unmap(WdfDmaTransactionObject* t) {
  if (!t->mapped) return;
  t->enabler->device->bus->UnmapDma(t->bus, t->length);
  t->mapped = false;
}
}  // namespace

void FailDmaTransactionCreations(int count) { g_failTransactions.store(count); }

NTSTATUS WdfDmaEnablerCreate(WDFDEVICE device, const WDF_DMA_ENABLER_CONFIG* config, WDFDMAENABLER* result) {
  if (config == nullptr || config->MaximumLength == 0) return STATUS_INVALID_PARAMETER;
  *result = new WdfDmaEnablerObject{device, *config, config->MaximumLength / kPage};
  return STATUS_SUCCESS;
}

void WdfDmaEnablerDelete(WDFDMAENABLER enabler) { delete enabler; }

size_t WdfDmaEnablerGetFragmentLength(WDFDMAENABLER enabler, WDF_DMA_DIRECTION) {
  return enabler->config.MaximumLength;
}

void WdfDmaEnablerSetMaximumScatterGatherElements(WDFDMAENABLER enabler, size_t maximum) {
  enabler->maxElements = maximum;
}

NTSTATUS WdfCommonBufferCreate(WDFDMAENABLER enabler, size_t length, WDFCOMMONBUFFER* result) {
  if (length == 0) return STATUS_INVALID_PARAMETER;
  // Rounds up to whole pages, as aligned_alloc expects: 5000 bytes become 8192.
  const size_t rounded = (length + kPage - 1) / kPage * kPage;
  void* memory = aligned_alloc(kPage, rounded);
  if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  memset(memory, 0, rounded);
  uint64_t bus = 0;
  const NTSTATUS status = enabler->device->bus->MapDma(memory, rounded, &bus);
  if (!NT_SUCCESS(status)) {
    free(memory);
    return status;
  }
  *result = new WdfCommonBufferObject{enabler, memory, rounded, bus};
  return STATUS_SUCCESS;
}

void* WdfCommonBufferGetAlignedVirtualAddress(WDFCOMMONBUFFER buffer) { return buffer->memory; }
uint64_t WdfCommonBufferGetAlignedLogicalAddress(WDFCOMMONBUFFER buffer) { return buffer->bus; }

void WdfCommonBufferDelete(WDFCOMMONBUFFER buffer) {
  if (buffer == nullptr) return;
  buffer->enabler->device->bus->UnmapDma(buffer->bus, buffer->length);
  free(buffer->memory);
  delete buffer;
}

NTSTATUS WdfDmaTransactionCreate(WDFDMAENABLER enabler, WDFDMATRANSACTION* result) {
  if (TakeFailure(g_failTransactions)) return STATUS_INSUFFICIENT_RESOURCES;
  *result = new WdfDmaTransactionObject;
  (*result)->enabler = enabler;
  return STATUS_SUCCESS;
}

NTSTATUS WdfDmaTransactionInitializeUsingOffset(WDFDMATRANSACTION t, PFN_WDF_PROGRAM_DMA program,
                                                WDF_DMA_DIRECTION direction, MDL* mdl, size_t offset, size_t length) {
  // The offset is checked before the subtraction, which therefore cannot wrap: with 100 bytes,
  // offset 90 and length 20, 20 exceeds the 10 left and is refused.
  if (program == nullptr || mdl == nullptr || !mdl->locked || length == 0 || offset > mdl->byteCount ||
      length > mdl->byteCount - offset)
    return STATUS_INVALID_PARAMETER;
  if (length > t->enabler->config.MaximumLength) return STATUS_INVALID_PARAMETER;
  t->program = program;
  t->direction = direction;
  t->address = static_cast<char*>(mdl->virtualAddress) + offset;
  t->length = length;
  return STATUS_SUCCESS;
}

NTSTATUS WdfDmaTransactionExecute(WDFDMATRANSACTION t, void* context) {
  if (t->program == nullptr || t->mapped) return STATUS_INVALID_DEVICE_REQUEST;
  WdfDeviceObject* device = t->enabler->device;
  NTSTATUS status = device->bus->MapDma(t->address, t->length, &t->bus);
  if (!NT_SUCCESS(status)) return status;
  t->mapped = true;
  // One element per contiguous bus range; a mapping is contiguous on both back ends.
  t->elements.clear();
  for (size_t done = 0; done < t->length;) {
    // An element's length is cast to 32 bits, so pieces stop at 2 GiB: a 5 GiB range gives
    // elements of 2, 2 and 1 GiB.
    const size_t piece = std::min<size_t>(t->length - done, size_t(1) << 31);
    t->elements.push_back(SCATTER_GATHER_ELEMENT{t->bus + done, static_cast<uint32_t>(piece)});
    done += piece;
  }
  // The list points into the transaction's own vector, so the elements outlive this call, until
  // the next execute or the delete.
  SCATTER_GATHER_LIST list{static_cast<uint32_t>(t->elements.size()), t->elements.data()};
  if (!t->program(t, device, context, t->direction, &list)) {
    Unmap(t);
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

bool WdfDmaTransactionDmaCompleted(WDFDMATRANSACTION t, NTSTATUS* status) {
  // Read before Unmap clears it; a second completion thus reports an invalid request.
  const bool wasMapped = t->mapped;
  Unmap(t);
  if (status) *status = wasMapped ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
  return wasMapped;
}

void WdfDmaTransactionDelete(WDFDMATRANSACTION t) {
  if (t == nullptr) return;
  Unmap(t);
  delete t;
}

// Host memory is coherent with both back ends' DMA; ordering comes from the register write that
// announces the data.
void KeFlushIoBuffers(MDL*, bool, bool) {}

}  // namespace platform::kernel
