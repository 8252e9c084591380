// NET_BUFFER_LIST pools, lists and their data, and OID request clones.
#include "platform/ndis/ndis.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace platform::ndis {
namespace k = platform::kernel;
namespace {

// Hands out network buffer lists from pools, gives contiguous access to their data and clones OID
// requests. A pool here is just a small record with a tag and a context size: each list is a
// separate kernel allocation that points back at its pool, where freeing finds the tag. Every list
// must therefore be freed before its pool. Clones belong to no pool, so they carry their tag
// inside themselves.
constexpr uint32_t kHostTag = k::PoolTag("zoNB");

struct NblPool {
  uint32_t magic = 0x4C424E50;  // "PNBL"
  uint32_t tag = 0;
  uint16_t contextSize = 0;
  std::atomic<int> outstanding{0};
};

// A list with its one buffer, allocated in one piece under the pool's tag.
struct NblBlock {
  // Must stay the first member: NdisFreeNetBufferList casts the list's address back to the
  // block's.
  NET_BUFFER_LIST nbl;
  NET_BUFFER nb;
};

}  // namespace

NDIS_HANDLE NdisAllocateNetBufferListPool(NDIS_HANDLE, const NET_BUFFER_LIST_POOL_PARAMETERS* parameters) {
  if (!parameters) return nullptr;
  void* memory = k::ExAllocatePoolWithTag(k::NonPagedPool, sizeof(NblPool),
                                          parameters->PoolTag ? parameters->PoolTag : kHostTag);
  if (!memory) return nullptr;
  auto* pool = new (memory) NblPool;
  pool->tag = parameters->PoolTag ? parameters->PoolTag : kHostTag;
  pool->contextSize = parameters->ContextSize;
  return pool;
}

void NdisFreeNetBufferListPool(NDIS_HANDLE poolHandle) {
  auto* pool = static_cast<NblPool*>(poolHandle);
  if (!pool) return;
  // Read out first, because the record is already destroyed when the free needs the tag.
  const uint32_t tag = pool->tag;
  pool->~NblPool();
  k::ExFreePoolWithTag(pool, tag);
}

NET_BUFFER_LIST* NdisAllocateNetBufferAndNetBufferList(NDIS_HANDLE poolHandle, uint16_t, uint16_t, MDL* mdlChain,
                                                       uint32_t dataOffset, size_t dataLength) {
  auto* pool = static_cast<NblPool*>(poolHandle);
  // The buffer stores its length in 32 bits, so a longer one is refused rather than cut.
  if (!pool || dataLength > UINT32_MAX) return nullptr;
  void* memory = k::ExAllocatePoolWithTag(k::NonPagedPool, sizeof(NblBlock), pool->tag);
  if (!memory) return nullptr;
  auto* block = new (memory) NblBlock;
  block->nbl.FirstNetBuffer = &block->nb;
  block->nbl.NdisPoolHandle = pool;
  block->nb.MdlChain = mdlChain;
  block->nb.DataOffset = dataOffset;
  block->nb.DataLength = static_cast<uint32_t>(dataLength);
  // The current descriptor is the one that holds the first data byte.
  MDL* mdl = mdlChain;
  uint32_t offset = dataOffset;
  // With descriptors of 14 and 1500 bytes and a data offset of 20, the walk ends on the second one
  // at offset 6. Empty descriptors are stepped over. The last descriptor is kept even when the
  // offset lies past its end; NdisGetDataBuffer then finds no bytes there.
  while (mdl && offset >= mdl->byteCount && mdl->Next) {
    offset -= mdl->byteCount;
    mdl = mdl->Next;
  }
  block->nb.CurrentMdl = mdl;
  block->nb.CurrentMdlOffset = offset;
  pool->outstanding.fetch_add(1);
  return &block->nbl;
}

void NdisFreeNetBufferList(NET_BUFFER_LIST* nbl) {
  if (!nbl) return;
  auto* pool = static_cast<NblPool*>(nbl->NdisPoolHandle);
  auto* block = reinterpret_cast<NblBlock*>(nbl);
  const uint32_t tag = pool ? pool->tag : kHostTag;
  if (pool) pool->outstanding.fetch_sub(1);
  block->~NblBlock();
  k::ExFreePoolWithTag(block, tag);
}

// Returns a pointer straight into the descriptor when the wanted bytes lie in one piece, leaving
// storage untouched. Otherwise it gathers them into storage, which must hold bytesNeeded bytes.
// Callers have to use the returned pointer, not assume that storage was filled.
void* NdisGetDataBuffer(NET_BUFFER* nb, uint32_t bytesNeeded, void* storage, uint32_t, uint32_t) {
  if (!nb || bytesNeeded > nb->DataLength || !nb->CurrentMdl) return nullptr;
  MDL* mdl = nb->CurrentMdl;
  uint32_t offset = nb->CurrentMdlOffset;
  auto* first = static_cast<uint8_t*>(mdl->virtualAddress);
  // The sum is taken in 64 bits so that a large offset cannot wrap and pass the test.
  if (first && offset + uint64_t(bytesNeeded) <= mdl->byteCount) return first + offset;
  if (!storage) return nullptr;
  auto* out = static_cast<uint8_t*>(storage);
  uint32_t copied = 0;
  while (mdl && copied < bytesNeeded) {
    if (!mdl->virtualAddress) return nullptr;
    // For 40 bytes starting at offset 10 of a 30-byte descriptor, the first round takes 20 and the
    // next descriptor gives the other 20 from its start.
    const uint32_t take = std::min(bytesNeeded - copied, mdl->byteCount > offset ? mdl->byteCount - offset : 0u);
    std::memcpy(out + copied, static_cast<uint8_t*>(mdl->virtualAddress) + offset, take);
    copied += take;
    offset = 0;
    mdl = mdl->Next;
  }
  // The chain can end before the bytes are complete; the caller then gets null, though storage may
  // already be partly written.
  return copied == bytesNeeded ? storage : nullptr;
}

NDIS_STATUS NdisAllocateCloneOidRequest(NDIS_HANDLE, NDIS_OID_REQUEST* request, uint32_t poolTag,
                                        NDIS_OID_REQUEST** clone) {
  if (clone) *clone = nullptr;
  if (!request || !clone) return NDIS_STATUS_INVALID_PARAMETER;
  void* memory = k::ExAllocatePoolWithTag(k::NonPagedPool, sizeof(NDIS_OID_REQUEST), poolTag);
  if (!memory) return NDIS_STATUS_RESOURCES;
  auto* copy = new (memory) NDIS_OID_REQUEST;
  copy->Header = request->Header;
  copy->RequestType = request->RequestType;
  copy->PortNumber = request->PortNumber;
  copy->Timeout = request->Timeout;
  copy->RequestId = request->RequestId;
  copy->RequestHandle = request->RequestHandle;
  copy->DATA = request->DATA;
  std::memcpy(copy->NdisReserved, &poolTag, sizeof poolTag);  // the tag it is freed with
  *clone = copy;
  return NDIS_STATUS_SUCCESS;
}

void NdisFreeCloneOidRequest(NDIS_HANDLE, NDIS_OID_REQUEST* clone) {
  if (!clone) return;
  // Comes from the clone itself, so the first four bytes of NdisReserved must stay unchanged
  // between cloning and freeing.
  uint32_t tag;
  std::memcpy(&tag, clone->NdisReserved, sizeof tag);
  clone->~NDIS_OID_REQUEST();
  k::ExFreePoolWithTag(clone, tag);
}

}  // namespace platform::ndis
