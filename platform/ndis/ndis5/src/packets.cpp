// Memory, locks, events, and the packets and buffers of the NDIS 5 layer with their pools.
#include "platform/ndis5/ndis5.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace platform::ndis::ndis5 {

namespace k = platform::kernel;

namespace {
constexpr uint32_t kPacketTag = k::PoolTag("NDpk");
constexpr uint32_t kBufferTag = k::PoolTag("NDbf");
constexpr uint32_t kPoolTag = k::PoolTag("NDpl");
}  // namespace

// ---- Memory, locks, events ----
// The tag is kept in front of the memory: NdisFreeMemory is not told it.
namespace {
constexpr size_t kMemoryHeader = 16;
}

NDIS_STATUS NdisAllocateMemoryWithTag(void** memory, uint32_t length, uint32_t tag) {
  auto* block = static_cast<uint8_t*>(k::ExAllocatePoolWithTag(k::NonPagedPool, kMemoryHeader + length, tag));
  if (!block) {
    *memory = nullptr;
    return NDIS_STATUS_RESOURCES;
  }
  std::memcpy(block, &tag, sizeof tag);
  *memory = block + kMemoryHeader;
  return NDIS_STATUS_SUCCESS;
}

void NdisFreeMemory(void* memory, uint32_t, uint32_t) {
  if (!memory) return;
  uint8_t* block = static_cast<uint8_t*>(memory) - kMemoryHeader;
  uint32_t tag;
  std::memcpy(&tag, block, sizeof tag);
  k::ExFreePoolWithTag(block, tag);
}

void NdisAllocateSpinLock(NDIS_SPIN_LOCK* lock) { k::KeInitializeSpinLock(&lock->SpinLock); }
void NdisFreeSpinLock(NDIS_SPIN_LOCK*) {}
void NdisAcquireSpinLock(NDIS_SPIN_LOCK* lock) {
  KIRQL old;
  k::KeAcquireSpinLock(&lock->SpinLock, &old);
  lock->OldIrql = old;
}
void NdisReleaseSpinLock(NDIS_SPIN_LOCK* lock) { k::KeReleaseSpinLock(&lock->SpinLock, lock->OldIrql); }
void NdisDprAcquireSpinLock(NDIS_SPIN_LOCK* lock) { k::KeAcquireSpinLockAtDpcLevel(&lock->SpinLock); }
void NdisDprReleaseSpinLock(NDIS_SPIN_LOCK* lock) { k::KeReleaseSpinLockFromDpcLevel(&lock->SpinLock); }

void NdisInitializeEvent(NDIS_EVENT* event) { k::KeInitializeEvent(&event->Event, k::NotificationEvent, false); }
void NdisSetEvent(NDIS_EVENT* event) { k::KeSetEvent(&event->Event); }
void NdisResetEvent(NDIS_EVENT* event) { k::KeClearEvent(&event->Event); }
bool NdisWaitEvent(NDIS_EVENT* event, uint32_t msToWait) {
  if (msToWait == 0) return k::KeWaitForSingleObject(&event->Event, nullptr) == k::STATUS_SUCCESS;
  const int64_t timeout = -int64_t(msToWait) * 10000;
  return k::KeWaitForSingleObject(&event->Event, &timeout) == k::STATUS_SUCCESS;
}
void NdisMSleep(uint32_t microseconds) { std::this_thread::sleep_for(std::chrono::microseconds(microseconds)); }

// ---- Pools ----
// A pool counts its descriptors; it is freed when its owner has freed it and no descriptor is out.
struct PacketPool {
  std::mutex mutex;  // guards inUse and freed
  uint32_t limit = 0;
  uint32_t inUse = 0;
  bool freed = false;
  uint32_t protocolReservedLength = 0;
};

struct BufferPool {
  std::mutex mutex;  // guards inUse and freed
  uint32_t limit = 0;
  uint32_t inUse = 0;
  bool freed = false;
};

namespace {

// A buffer of a pool: the descriptor first, so an NDIS_BUFFER* leads back to it.
struct PoolBuffer {
  k::MDL mdl;
  BufferPool* pool = nullptr;
};
static_assert(std::is_standard_layout_v<PoolBuffer>);

template <class Pool>
bool TakeDescriptor(Pool* pool) {
  std::lock_guard lock(pool->mutex);
  if (pool->freed || pool->inUse >= pool->limit) return false;
  ++pool->inUse;
  return true;
}

// Returns the descriptor; true when the pool itself must go now.
template <class Pool>
bool GiveDescriptor(Pool* pool) {
  std::lock_guard lock(pool->mutex);
  --pool->inUse;
  return pool->freed && pool->inUse == 0;
}

template <class Pool>
bool MarkFreed(Pool* pool) {
  std::lock_guard lock(pool->mutex);
  pool->freed = true;
  return pool->inUse == 0;
}

}  // namespace

void NdisAllocatePacketPoolEx(NDIS_STATUS* status, NDIS_HANDLE* poolHandle, uint32_t numberOfDescriptors,
                              uint32_t numberOfOverflowDescriptors, uint32_t protocolReservedLength) {
  *poolHandle = nullptr;
  void* memory = k::ExAllocatePoolWithTag(k::NonPagedPool, sizeof(PacketPool), kPoolTag);
  if (!memory) {
    *status = NDIS_STATUS_RESOURCES;
    return;
  }
  auto* pool = new (memory) PacketPool;
  pool->limit = std::min<uint64_t>(uint64_t(numberOfDescriptors) + numberOfOverflowDescriptors, 0xFFFF);
  pool->protocolReservedLength = protocolReservedLength;
  *poolHandle = pool;
  *status = NDIS_STATUS_SUCCESS;
}

namespace {
void DestroyPacketPool(PacketPool* pool) {
  pool->~PacketPool();
  k::ExFreePoolWithTag(pool, kPoolTag);
}
void DestroyBufferPool(BufferPool* pool) {
  pool->~BufferPool();
  k::ExFreePoolWithTag(pool, kPoolTag);
}
}  // namespace

void NdisFreePacketPool(NDIS_HANDLE poolHandle) {
  if (!poolHandle) return;
  auto* pool = static_cast<PacketPool*>(poolHandle);
  if (MarkFreed(pool)) DestroyPacketPool(pool);
}

uint32_t NdisPacketPoolUsage(NDIS_HANDLE poolHandle) {
  auto* pool = static_cast<PacketPool*>(poolHandle);
  std::lock_guard lock(pool->mutex);
  return pool->inUse;
}

void NdisAllocateBufferPool(NDIS_STATUS* status, NDIS_HANDLE* poolHandle, uint32_t numberOfDescriptors) {
  *poolHandle = nullptr;
  void* memory = k::ExAllocatePoolWithTag(k::NonPagedPool, sizeof(BufferPool), kPoolTag);
  if (!memory) {
    *status = NDIS_STATUS_RESOURCES;
    return;
  }
  auto* pool = new (memory) BufferPool;
  pool->limit = numberOfDescriptors;
  *poolHandle = pool;
  *status = NDIS_STATUS_SUCCESS;
}

void NdisFreeBufferPool(NDIS_HANDLE poolHandle) {
  if (!poolHandle) return;
  auto* pool = static_cast<BufferPool*>(poolHandle);
  if (MarkFreed(pool)) DestroyBufferPool(pool);
}

// ---- Buffers ----
void NdisAllocateBuffer(NDIS_STATUS* status, NDIS_BUFFER** buffer, NDIS_HANDLE poolHandle, void* virtualAddress,
                        uint32_t length) {
  *buffer = nullptr;
  auto* pool = static_cast<BufferPool*>(poolHandle);
  if (!pool || !TakeDescriptor(pool)) {
    *status = NDIS_STATUS_RESOURCES;
    return;
  }
  void* memory = k::ExAllocatePoolWithTag(k::NonPagedPool, sizeof(PoolBuffer), kBufferTag);
  if (!memory) {
    if (GiveDescriptor(pool)) DestroyBufferPool(pool);
    *status = NDIS_STATUS_RESOURCES;
    return;
  }
  auto* b = new (memory) PoolBuffer;
  b->pool = pool;
  b->mdl.virtualAddress = virtualAddress;
  b->mdl.byteCount = length;
  b->mdl.nonPaged = true;
  *buffer = &b->mdl;
  *status = NDIS_STATUS_SUCCESS;
}

void NdisFreeBuffer(NDIS_BUFFER* buffer) {
  if (!buffer) return;
  auto* b = reinterpret_cast<PoolBuffer*>(buffer);
  BufferPool* pool = b->pool;
  b->~PoolBuffer();
  k::ExFreePoolWithTag(b, kBufferTag);
  if (GiveDescriptor(pool)) DestroyBufferPool(pool);
}

void NdisQueryBufferSafe(NDIS_BUFFER* buffer, void** virtualAddress, uint32_t* length, k::MM_PAGE_PRIORITY) {
  if (virtualAddress) *virtualAddress = buffer->virtualAddress;
  if (length) *length = buffer->byteCount;
}

// ---- Packets ----
void NdisAllocatePacket(NDIS_STATUS* status, NDIS_PACKET** packet, NDIS_HANDLE poolHandle) {
  *packet = nullptr;
  auto* pool = static_cast<PacketPool*>(poolHandle);
  if (!pool || !TakeDescriptor(pool)) {
    *status = NDIS_STATUS_RESOURCES;
    return;
  }
  const size_t bytes = sizeof(NDIS_PACKET) + pool->protocolReservedLength;
  void* memory = k::ExAllocatePoolWithTag(k::NonPagedPool, bytes, kPacketTag);
  if (!memory) {
    if (GiveDescriptor(pool)) DestroyPacketPool(pool);
    *status = NDIS_STATUS_RESOURCES;
    return;
  }
  auto* p = new (memory) NDIS_PACKET;
  p->Private.Pool = pool;
  p->ProtocolReserved = reinterpret_cast<uint8_t*>(p + 1);
  std::memset(p->ProtocolReserved, 0, pool->protocolReservedLength);
  *packet = p;
  *status = NDIS_STATUS_SUCCESS;
}

void NdisFreePacket(NDIS_PACKET* packet) {
  if (!packet) return;
  PacketPool* pool = packet->Private.Pool;
  packet->~NDIS_PACKET();
  k::ExFreePoolWithTag(packet, kPacketTag);
  if (pool && GiveDescriptor(pool)) DestroyPacketPool(pool);
}

void NdisReinitializePacket(NDIS_PACKET* packet) {
  packet->Private.Head = packet->Private.Tail = nullptr;
  packet->Private.Flags = 0;
  packet->Status = NDIS_STATUS_SUCCESS;
  packet->HeaderSize = 0;
  std::fill(std::begin(packet->PerPacketInfo), std::end(packet->PerPacketInfo), nullptr);
}

NDIS_HANDLE NdisGetPoolFromPacket(NDIS_PACKET* packet) { return packet->Private.Pool; }

void NdisChainBufferAtFront(NDIS_PACKET* packet, NDIS_BUFFER* buffer) {
  NDIS_BUFFER* last = buffer;
  while (last->Next) last = last->Next;
  last->Next = packet->Private.Head;
  if (!packet->Private.Head) packet->Private.Tail = last;
  packet->Private.Head = buffer;
}

void NdisChainBufferAtBack(NDIS_PACKET* packet, NDIS_BUFFER* buffer) {
  NDIS_BUFFER* last = buffer;
  while (last->Next) last = last->Next;
  if (packet->Private.Tail)
    packet->Private.Tail->Next = buffer;
  else
    packet->Private.Head = buffer;
  packet->Private.Tail = last;
}

void NdisUnchainBufferAtFront(NDIS_PACKET* packet, NDIS_BUFFER** buffer) {
  *buffer = packet->Private.Head;
  if (!*buffer) return;
  packet->Private.Head = (*buffer)->Next;
  if (!packet->Private.Head) packet->Private.Tail = nullptr;
  (*buffer)->Next = nullptr;
}

void NdisQueryPacket(NDIS_PACKET* packet, uint32_t* physicalBufferCount, uint32_t* bufferCount,
                     NDIS_BUFFER** firstBuffer, uint32_t* totalPacketLength) {
  uint32_t count = 0;
  uint32_t total = 0;
  for (NDIS_BUFFER* b = packet->Private.Head; b; b = b->Next) {
    ++count;
    total += b->byteCount;
  }
  if (physicalBufferCount) *physicalBufferCount = count;
  if (bufferCount) *bufferCount = count;
  if (firstBuffer) *firstBuffer = packet->Private.Head;
  if (totalPacketLength) *totalPacketLength = total;
}

uint32_t NdisCopyFromPacket(NDIS_PACKET* packet, uint32_t offset, void* destination, uint32_t length) {
  auto* out = static_cast<uint8_t*>(destination);
  uint32_t copied = 0;
  for (NDIS_BUFFER* b = packet->Private.Head; b && copied < length; b = b->Next) {
    if (offset >= b->byteCount) {
      offset -= b->byteCount;
      continue;
    }
    const uint32_t n = std::min(b->byteCount - offset, length - copied);
    std::memcpy(out + copied, static_cast<const uint8_t*>(b->virtualAddress) + offset, n);
    copied += n;
    offset = 0;
  }
  return copied;
}

void NdisIMCopySendPerPacketInfo(NDIS_PACKET* destination, NDIS_PACKET* source) {
  std::copy(std::begin(source->PerPacketInfo), std::end(source->PerPacketInfo), destination->PerPacketInfo);
}

void NdisIMCopySendCompletePerPacketInfo(NDIS_PACKET* destination, NDIS_PACKET* source) {
  NdisIMCopySendPerPacketInfo(destination, source);
}

NDIS_PACKET_STACK* NdisIMGetCurrentPacketStack(NDIS_PACKET* packet, bool* stacksRemaining) {
  *stacksRemaining = packet->StackFree >= 2;
  return packet->StackFree >= 1 ? &packet->Stack[0] : nullptr;
}

}  // namespace platform::ndis::ndis5
