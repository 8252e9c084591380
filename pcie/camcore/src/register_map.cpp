// The register map: segment table, host read and write paths, manager list and deferred writes.
#include "camcore/register_map.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "camcore/build_variant.h"
#include "camcore/osutils.h"

// Backs a sparse address space with segments allocated on first use and runs reads and writes
// through registered manager callbacks. A write finds its segment, may be vetoed, is copied, and
// then triggers the payload-size, non-volatile and acquisition steps and the update callbacks;
// writes queued meanwhile follow it. A read of a volatile range lets the update callbacks refresh
// the memory before it is copied out. One recursive lock serialises these accesses with changes to
// the manager list and the queue. Managers register first, then the initialise and post-initialise
// passes run, and g_bDMInitialized switches the callbacks on for accesses. The rows must stay
// sorted by base, because FindRow relies on it.
SegmentDescriptor g_segmentTable_viVedeva[DM_SEGMENT_COUNT] = {
    {0x1000000, 1392, nullptr},   {0x1010000, 320, nullptr},    {0x1020000, 1740, nullptr},
    {0x1030000, 560, nullptr},    {0x1040000, 12, nullptr},     {0x1050000, 616, nullptr},
    {0x1060000, 4564, nullptr},   {0x1070000, 1844, nullptr},   {0x1080000, 904, nullptr},
    {0x1090000, 81920, nullptr},  {0x10B0000, 80, nullptr},     {0x10C0000, 16, nullptr},
    {0x10E0000, 336, nullptr},    {0x10F0000, 420, nullptr},    {0x1100000, 196, nullptr},
    {0x1110000, 24, nullptr},     {0x1120000, 68, nullptr},     {0x1130000, 8, nullptr},
    {0x1140000, 28, nullptr},     {0x1150000, 36, nullptr},     {0x1160000, 64, nullptr},
    {0x1170000, 44, nullptr},     {0x1180000, 56, nullptr},     {0x1190000, 16, nullptr},
    {0x11A0000, 8, nullptr},      {0x11B0000, 8, nullptr},      {0x80000000u, 648, nullptr},
    {0xC0000000u, 131071, nullptr},
};

// A write that touches one of these ranges makes doWriteMemory run the payload-size step after the
// copy.
const AddressRange g_payloadSizeAffectingSegments[] = {
    {0x1010000, 320}, {0x1020000, 1740}, {0x1120000, 68}};
// Bounds the loop in doWriteMemory, so it must change together with the table above.
const int g_payloadSizeAffectingSegmentsCnt = 3;

int g_FpgaLoaded = 0;
int g_InitializeDone = 0;
int g_PostInitializeDone = 0;
// While this is 0, reads and writes only move bytes: no veto, mapper, write step or update
// callback runs.
int g_bDMInitialized = 0;
// Sticky bits for calls made out of order. They are only ORed in here, so a later correct call
// does not clear them. An update pass with none of the three state flags set adds 0x40, 0x20 and
// 0x10, together 0x70.
uint32_t g_RunTimeErrorDetection = 0;

namespace {

// Reads that overlap one of these ranges run the update callbacks first, so the copied bytes are
// current.
const AddressRange VolatileReadRanges[] = {{0x1000000, 1392}, {0x1100000, 196}, {0x10E0000, 336},
                                            {0x1070000, 1844}, {0x10F0000, 420}, {0x1110000, 24}};

// A node of the circular manager list, one per name, with a null pointer for each callback kind
// the manager does not have. Nodes are not removed, so a manager keeps its place in the calling
// order even after its functions are unregistered.
struct ManagerEntry {
  ManagerEntry* previous;
  ManagerEntry* next;
  DM_InitializeFunction postInitialize;
  DM_InitializeFunction initialize;
  DM_UpdateFunction update;
  DM_PreWriteFunction preWrite;
  DM_UpdateFunction postUpdate;
  DM_InitializeFunction uninitialize;
  const char* name;
};

struct CustomFunctions {
  DM_CustomAccessFunction read;
  DM_CustomAccessFunction write;
};

struct DeferredWrite {
  uint32_t address;
  uint32_t value;
};

// Serialises host accesses, list changes and the deferred queue. Recursive: callbacks run inside
// an access and may read, write or queue again on the same thread.
std::recursive_mutex g_mapLock;
// Head and tail of the list, never visited as a manager. Its links are null until EnsureSentinel
// points them at itself; ListEmpty accepts both states, so a walk before DM_Init does nothing.
ManagerEntry g_sentinel = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
CustomFunctions g_customFunctions[DM_SEGMENT_COUNT];
UpdateContext g_updateContext = {0, 0, 1, 1, 1};
UpdateContext* g_context = &g_updateContext;
DM_PostInitCallback g_postInitCallback = nullptr;
DM_PropertyMapperFunction g_mapperBeforeWrite = nullptr;
DM_PropertyMapperFunction g_mapperAfterWrite = nullptr;
DM_WriteSteps g_writeSteps = {};
DeferredWrite g_deferred[DM_DEFERRED_QUEUE_SIZE];
// Both indexes are -1 when the queue is empty. Otherwise the read index is the oldest entry and
// the write index the newest, so equal indexes mean exactly one entry.
int g_deferredWrite = -1;
int g_deferredRead = -1;

bool ListEmpty() { return g_sentinel.next == nullptr || g_sentinel.next == &g_sentinel; }

void EnsureSentinel() {
  if (g_sentinel.next == nullptr) g_sentinel.next = g_sentinel.previous = &g_sentinel;
}

// Half-open ranges compared in 64 bits, so an end at or above 2^32 does not wrap. The range at
// 0x1120000 with 68 bytes ends at 0x1120044: a 4-byte access at 0x1120042 overlaps it, one at
// 0x1120044 does not.
bool Overlaps(uint64_t address, uint64_t length, const AddressRange& range) {
  return address < uint64_t{range.base} + range.length && uint64_t{range.base} < address + length;
}

// Allocates a segment on its first use. It works with atomics rather than the map lock because
// DM_GetSegmentAddress gets here without taking that lock. A published block is not replaced or
// freed here, so pointers handed out earlier keep pointing at the live segment.
uint8_t* SegmentMemory(int row) {
  SegmentDescriptor& segment = g_segmentTable_viVedeva[row];
  uint8_t* memory = __atomic_load_n(&segment.memory, __ATOMIC_ACQUIRE);
  if (memory != nullptr) return memory;
  uint8_t* fresh = AllocateAndInitSegmentMemory(segment.size);
  // A failed exchange loads the winning thread's pointer into memory, which is what the last line
  // returns.
  if (__atomic_compare_exchange_n(&segment.memory, &memory, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return fresh;
  free(fresh);  // another thread allocated it first
  return memory;
}

// The row whose segment holds [address, address + length), or -1 with the message.
int FindRow(uint32_t address, uint64_t length, const char* caller) {
  // With sorted rows, the first row that ends above the address is the only candidate. Address
  // 0x1010200 lies past row 1, which ends at 0x1010140, and below row 2 at 0x1020000, so it is
  // reported as a gap.
  for (int row = 0; row < DM_SEGMENT_COUNT; ++row) {
    const SegmentDescriptor& segment = g_segmentTable_viVedeva[row];
    const uint64_t end = uint64_t{segment.base} + segment.size;
    if (address >= end) continue;
    if (address < segment.base) {
      dbgError("%s(%d): Invalid address 0x%08x (gap)\n", caller, __LINE__, address);
      return -1;
    }
    // The length is 64 bits wide, so the sum cannot wrap for a 32-bit length. An access must fit
    // in one segment: 8 bytes at 0x1040008 would end at 0x1040010, past the 12-byte segment's end
    // at 0x104000C.
    if (address + length > end) {
      dbgError("%s(%d): Access 0x%08x + %llu runs past the end of its segment 0x%08x\n", caller, __LINE__,
               address, static_cast<unsigned long long>(length), segment.base);
      return -1;
    }
    return row;
  }
  dbgError("%s(%d): Invalid address: 0x%08x\n", caller, __LINE__, address);
  return -1;
}

// Sets the row to -1 and returns null on a bad address; memory is allocated only after the whole
// range has been accepted.
uint8_t* Lookup(uint32_t address, uint64_t length, int* row, const char* caller) {
  *row = FindRow(address, length, caller);
  if (*row < 0) return nullptr;
  return SegmentMemory(*row) + (address - g_segmentTable_viVedeva[*row].base);
}

// Only records and logs the wrong order; the caller runs the updates regardless.
void CheckUpdateOrder() {
  if (!g_InitializeDone) g_RunTimeErrorDetection |= 0x40;
  if (!g_PostInitializeDone) {
    g_RunTimeErrorDetection |= 0x20;
    if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tERROR: CallAllUpdates() before PostInit completed!\n", __func__, __LINE__);
  }
  if (!g_FpgaLoaded) {
    g_RunTimeErrorDetection |= 0x10;
    if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tERROR: CallAllUpdates() before FPGA load finished!\n", __func__, __LINE__);
  }
}

// Visits the managers in registration order, or newest first when reverse is set. The next link is
// read after the visit, so a manager that a callback appends during a forward walk is still
// reached.
template <typename Visit>
void Walk(int reverse, Visit visit) {
  if (ListEmpty()) return;
  if (reverse) {
    for (ManagerEntry* e = g_sentinel.previous; e != &g_sentinel; e = e->previous) visit(*e);
  } else {
    for (ManagerEntry* e = g_sentinel.next; e != &g_sentinel; e = e->next) visit(*e);
  }
}

// Expects the map lock to be held. Every update callback finishes before the first post-update
// callback starts, so the second pass can build on the results of the first. Return values are
// ORed and stop nothing: results 1 and 2 come back as 3.
int CallUpdates(int reverse, UpdateReason reason, uint32_t value, uint64_t length) {
  CheckUpdateOrder();
  int result = 0;
  Walk(reverse, [&](ManagerEntry& e) {
    if (e.update) result |= e.update(reason, value, length, g_context);
  });
  Walk(reverse, [&](ManagerEntry& e) {
    if (e.postUpdate) result |= e.postUpdate(reason, value, length, g_context);
  });
  return result;
}

ManagerEntry* FindEntry(const char* name) {
  if (ListEmpty() || name == nullptr) return nullptr;
  for (ManagerEntry* e = g_sentinel.next; e != &g_sentinel; e = e->next)
    if (strcmp(e->name, name) == 0) return e;
  return nullptr;
}

ManagerEntry* FindOrAppend(const char* name) {
  EnsureSentinel();
  if (ManagerEntry* e = FindEntry(name)) return e;
  auto* e = static_cast<ManagerEntry*>(calloc(1, sizeof(ManagerEntry)));
  if (e == nullptr) osFatalError("FindOrAppend", __LINE__);
  // Only the pointer is kept, so the name must live as long as the list; string literals do.
  e->name = name;
  e->previous = g_sentinel.previous;
  e->next = &g_sentinel;
  // Must come before the sentinel's previous link is changed, since it reaches the old last node
  // through that link. In an empty list that node is the sentinel itself, which thereby gets its
  // next link.
  g_sentinel.previous->next = e;
  g_sentinel.previous = e;
  return e;
}

// The pointer to member selects the callback slot, so one routine serves all six kinds. Managers
// with equal names share an entry. A different function in an occupied slot is refused with 1 and
// the first one stays.
template <typename Fn>
int Register(const char* caller, const char* kind, const char* name, Fn ManagerEntry::*slot, Fn fn) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  ManagerEntry* e = FindOrAppend(name);
  // The same function again (a Create after Destroy in one process) is already in place.
  if (e->*slot == fn) return 0;
  if (e->*slot != nullptr) {
    dbgError("%s(%d): '%s' already has a '%s' function registered\n", caller, __LINE__, name, kind);
    return 1;
  }
  e->*slot = fn;
  if (g_dbgMask & 0x2) dbgOutput("%s(%d): '%s' registered '%s' in list\n", caller, __LINE__, kind, name);
  return 0;
}

// Empties the slot but keeps the entry, so registering again under that name restores the old
// position. Returns 1 when there was nothing to remove.
template <typename Fn>
int Unregister(const char* caller, const char* kind, const char* name, Fn ManagerEntry::*slot) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  ManagerEntry* e = FindEntry(name);
  if (e == nullptr || e->*slot == nullptr) return 1;
  e->*slot = nullptr;
  if (g_dbgMask & 0x2) dbgOutput("%s(%d): '%s' unregistered '%s' from list\n", caller, __LINE__, kind, name);
  return 0;
}

// The acquisition-command step: whether the write is announced as a register write.
uint32_t HandleAcquisitionRegisterChanges(int* announce) {
  // Runs after each write that was not vetoed, whatever its address, and decides by the register's
  // content: 0xFFFFFFFF means no command is waiting, 1 is a start, and other values take the stop
  // path.
  uint32_t* command = reinterpret_cast<uint32_t*>(DM_GetSegmentAddress(ACQUISITION_COMMAND_REGISTER));
  const uint32_t* valid = reinterpret_cast<const uint32_t*>(DM_GetSegmentAddress(DEVICE_REGISTERS_VALID_REGISTER));
  if (*command == 0xFFFFFFFFu) {
    *announce = 1;
    return 0;
  }
  *announce = 0;
  if (*valid != 1) {
    // Dropped; a start is refused so that the host learns why no frame comes.
    const bool start = *command == 1;
    *command = 0xFFFFFFFFu;
    return start ? GENCP_WRONG_CONFIG : 0;
  }
  // A start always goes in registration order; for the other commands the build variant chooses
  // the direction.
  const int reverse = *command == 1 ? 0 : kVariant.stopUpdatesNewestFirst;
  // The register still holds the command while these callbacks run, so a nested DM_WriteMemory
  // would enter this step with it again. DM_QueueWriteRegisterCommand puts a write off until the
  // current one is done.
  const uint32_t result =
      static_cast<uint32_t>(CallUpdates(reverse, UPDATE_REASON_ACQUISITION_COMMAND, *command, 0));
  // The start or stop step follows the managers' callbacks and runs even if one of them returned
  // an error.
  if (*command == 1) {
    if (g_writeSteps.acquisitionStart) g_writeSteps.acquisitionStart();
  } else if (g_writeSteps.acquisitionStop) {
    g_writeSteps.acquisitionStop();
  }
  *command = 0xFFFFFFFFu;
  return result;
}

// Performs one write with the lock already held by the caller. It leaves the deferred queue alone;
// DM_WriteMemory drains that afterwards.
uint32_t doWriteMemory(uint32_t address, const void* src, uint32_t length, uint32_t* written) {
  // The source and the segment are checked before any callback reads the data or acts on the write.
  if (src == nullptr && length > 0) return GENCP_INVALID_PARAMETER;
  int row = -1;
  uint8_t* memory = Lookup(address, length, &row, "doWriteMemory");
  if (memory == nullptr) return GENCP_INVALID_ADDRESS;
  // A nonzero pre-write result ends the write before anything is copied. If a callback set
  // handled, the host sees success, otherwise the result itself; the written count is not set on
  // this path.
  if (g_bDMInitialized && !ListEmpty()) {
    bool handled = false;
    const int veto = DM_CallAllPreWriteFunctions(0, address, src, length, &handled);
    if (veto != 0) return handled ? 0 : static_cast<uint32_t>(veto);
  }
  // This mapper runs while the segment still holds the old bytes; its counterpart below runs after
  // the copy and all steps, even when the status is an error.
  if (g_mapperBeforeWrite && g_bDMInitialized) g_mapperBeforeWrite(address, length, src);
  uint32_t status = 0;
  {
    uint32_t first = 0;
    // Used for the log line only; the cap keeps a 1-byte write from reading past its source.
    if (length > 0) memcpy(&first, src, length < 4 ? length : 4);
    if (g_dbgMask & 0x1000)
      dbgOutput("%s(%d): WriteMem, addr 0x%08x len %d data 0x%08x(%d) preWrite=%s\n", "doWriteMemory", __LINE__,
                address, static_cast<int>(length), first, static_cast<int>(first), "false");
    // The source may lie inside the same segment, so the copy has to tolerate overlap.
    if (length > 0) memmove(memory, src, length);
    if (written) *written = length;
    if (g_bDMInitialized) {
      // The break keeps this to one call even when a long write touches several ranges.
      for (int i = 0; i < g_payloadSizeAffectingSegmentsCnt; ++i) {
        if (!Overlaps(address, length, g_payloadSizeAffectingSegments[i])) continue;
        DM_SetPayloadSize();
        break;
      }
      if (g_writeSteps.updateNonVolatileParameters)
        status = g_writeSteps.updateNonVolatileParameters(address, static_cast<uint16_t>(length));
      int announce = 0;
      status |= HandleAcquisitionRegisterChanges(&announce);
      // Only an ordinary write is announced with its address. An acquisition command has already
      // reached the managers under its own reason, and a dropped one is not announced.
      if (announce) status |= static_cast<uint32_t>(CallUpdates(0, UPDATE_REASON_REGISTER_WRITE, address, length));
    }
  }
  if (g_mapperAfterWrite && g_bDMInitialized) g_mapperAfterWrite(address, length, src);
  return status;
}

bool TakeDeferred(DeferredWrite* entry) {
  if (g_deferredRead == -1 && g_deferredWrite == -1) return false;
  *entry = g_deferred[g_deferredRead];
  // Taking the last entry must restore the empty state, because equal indexes would otherwise
  // still count as one entry.
  if (g_deferredRead == g_deferredWrite) {
    g_deferredRead = g_deferredWrite = -1;
  } else {
    g_deferredRead = (g_deferredRead + 1) % DM_DEFERRED_QUEUE_SIZE;
  }
  return true;
}

}  // namespace

// Lets a caller keep several accesses together. Each lock needs its unlock on the same thread; the
// access functions may be called in between because the mutex is recursive.
void LockRegisterAccess() { g_mapLock.lock(); }
void UnlockRegisterAccess() { g_mapLock.unlock(); }

uint8_t* AllocateAndInitSegmentMemory(uint32_t size) {
  // At least one byte is requested, so a null result means a failed allocation and not a size of
  // zero.
  auto* memory = static_cast<uint8_t*>(calloc(size ? size : 1, 1));
  if (memory == nullptr) osFatalError("AllocateAndInitSegmentMemory", 18);
  return memory;
}

// Length 0 checks only that the address lies in a segment, so the caller must itself stay within
// the segment's end. The lookup allocates the segment if needed, and the lock is not taken.
uint8_t* DM_GetSegmentAddressAndIndex(uint32_t address, int* row) {
  int found = -1;
  uint8_t* memory = Lookup(address, 0, &found, "DM_GetSegmentAddressAndIndex");
  if (row) *row = found;
  return memory;
}

uint8_t* DM_GetSegmentAddress(uint32_t address) { return DM_GetSegmentAddressAndIndex(address, nullptr); }

uint8_t* DM_GetSegmentOrDie(const char* function, int line, const char* segmentName, uint32_t address) {
  uint8_t* memory = DM_GetSegmentAddress(address);
  if (memory == nullptr) {
    dbgError("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n", function, line, segmentName,
             address);
    osFatalError(function, line);
  }
  return memory;
}

uint32_t DM_ReadMemory(uint32_t address, void* dst, uint32_t length) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  int row = -1;
  uint8_t* memory = Lookup(address, length, &row, "DM_ReadMemory");
  if (memory == nullptr) return GENCP_INVALID_ADDRESS;
  if (dst == nullptr && length > 0) return GENCP_INVALID_PARAMETER;
  if (g_bDMInitialized) {
    // The first overlap triggers one refresh for the whole access, and the break prevents a
    // second. The callbacks' result is ignored; the read goes on with whatever the segment then
    // holds.
    for (const AddressRange& range : VolatileReadRanges) {
      if (!Overlaps(address, length, range)) continue;
      CallUpdates(0, UPDATE_REASON_VOLATILE_READ, address, length);
      break;
    }
  }
  if (length > 0) memcpy(dst, memory, length);
  return 0;
}

uint32_t DM_WriteMemory(uint32_t address, const void* src, uint32_t length, uint32_t* written) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  const uint32_t status = doWriteMemory(address, src, length, written);
  DeferredWrite entry;
  // Runs until the queue is empty, so writes queued by a deferred write are handled in the same
  // call. Each entry is removed before it runs, which frees its slot. The loop also follows a
  // failed host write, and the returned status is that of the host write alone.
  while (TakeDeferred(&entry)) {
    uint32_t ignored = 0;
    doWriteMemory(entry.address, &entry.value, 4, &ignored);
  }
  return status;
}

uint32_t DM_ReadRegister(uint32_t address, void* dst) { return DM_ReadMemory(address, dst, 4); }
uint32_t DM_WriteRegister(uint32_t address, const void* src) {
  uint32_t written = 0;
  return DM_WriteMemory(address, src, 4, &written);
}

// Only stores the write; it is carried out at the end of the DM_WriteMemory in progress, or of the
// next one. This lets callbacks request register changes without nesting a write.
void DM_QueueWriteRegisterCommand(uint32_t address, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  int slot = 0;
  if (g_deferredRead == -1 && g_deferredWrite == -1) {
    g_deferredRead = g_deferredWrite = 0;
  } else {
    // The queue is full when the slot after the newest entry is the oldest. All slots are usable:
    // with the oldest at 0 and the newest in the last slot, the next slot wraps to 0 and the new
    // write is dropped.
    slot = (g_deferredWrite + 1) % DM_DEFERRED_QUEUE_SIZE;
    if (slot == g_deferredRead) {
      dbgError("%s: queue full, write of 0x%08x to 0x%08x dropped\n", __func__, value, address);
      return;
    }
    g_deferredWrite = slot;
  }
  g_deferred[slot] = {address, value};
}

// Direction 1 copies the map into the buffer; other values write the buffer to the map through the
// normal write path, callbacks included. Items are packed without padding: lengths 4, 8 and 2 sit
// at offsets 0, 4 and 12. The first failure ends the call and earlier items stay transferred. The
// lock is taken per item, so a caller that needs one consistent block must hold
// LockRegisterAccess.
int SettingBlockRW(int direction, const SettingItem* items, int count, uint8_t* buffer) {
  size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const SettingItem& item = items[i];
    if (direction == 1) {
      std::lock_guard<std::recursive_mutex> guard(g_mapLock);
      int row = -1;
      const uint8_t* memory = Lookup(item.address, item.length, &row, "SettingBlockRW");
      if (memory == nullptr) {
        dbgError("%s, %s Setting failed, segment not found 0x%08x %d\n", "SettingBlockRW", "Writing", item.address,
                 static_cast<int>(item.length));
        return -1;
      }
      memcpy(buffer + offset, memory, item.length);
    } else {
      uint32_t written = 0;
      DM_WriteMemory(item.address, buffer + offset, item.length, &written);
      // Success is judged by the byte count, not the status, so an error from a step after the
      // copy does not stop the block. The count starts at 0 because a rejected write leaves it
      // alone.
      if (written != item.length) {
        dbgError("%s, %s Setting failed, 0x%08x %d\n", "SettingBlockRW", "Reading", item.address,
                 static_cast<int>(item.length));
        return -1;
      }
    }
    offset += item.length;
  }
  return 0;
}

// Resets the values of the context in use, including one supplied through DM_SetUpdateContext.
// Registered managers, write steps and segment contents are kept.
void DM_Init(DM_PostInitCallback postInit) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  EnsureSentinel();
  memset(g_customFunctions, 0, sizeof(g_customFunctions));
  *g_context = {0, 0, 1, 1, 1};
  g_postInitCallback = postInit;
}

void DM_SetUpdateContext(UpdateContext* context) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  // The pointer is kept, so the context must outlive its use; null returns to the built-in one.
  g_context = context ? context : &g_updateContext;
}

// The first registration of any kind under a name fixes that manager's place in all later passes.
int DM_RegisterInitializeFunction(const char* name, DM_InitializeFunction fn) {
  return Register(__func__, "Initialize", name, &ManagerEntry::initialize, fn);
}
int DM_RegisterPostInitializeFunction(const char* name, DM_InitializeFunction fn) {
  return Register(__func__, "PostInitialize", name, &ManagerEntry::postInitialize, fn);
}
int DM_RegisterUpdateFunction(const char* name, DM_UpdateFunction fn) {
  return Register(__func__, "Update", name, &ManagerEntry::update, fn);
}
int DM_RegisterPostUpdateFunction(const char* name, DM_UpdateFunction fn) {
  return Register(__func__, "PostUpdate", name, &ManagerEntry::postUpdate, fn);
}
int DM_RegisterPreWriteFunction(const char* name, DM_PreWriteFunction fn) {
  return Register(__func__, "PreWrite", name, &ManagerEntry::preWrite, fn);
}
int DM_RegisterUninitializeFunction(const char* name, DM_InitializeFunction fn) {
  return Register(__func__, "Uninitialize", name, &ManagerEntry::uninitialize, fn);
}
int DM_UnregisterInitializeFunction(const char* name) {
  return Unregister(__func__, "Initialize", name, &ManagerEntry::initialize);
}
int DM_UnregisterPostInitializeFunction(const char* name) {
  return Unregister(__func__, "PostInitialize", name, &ManagerEntry::postInitialize);
}
int DM_UnregisterUpdateFunction(const char* name) { return Unregister(__func__, "Update", name, &ManagerEntry::update); }
int DM_UnregisterPostUpdateFunction(const char* name) {
  return Unregister(__func__, "PostUpdate", name, &ManagerEntry::postUpdate);
}
int DM_UnregisterPreWriteFunction(const char* name) {
  return Unregister(__func__, "PreWrite", name, &ManagerEntry::preWrite);
}
int DM_UnregisterUninitializeFunction(const char* name) {
  return Unregister(__func__, "Uninitialize", name, &ManagerEntry::uninitialize);
}

int DM_CallAllInitializeFunctions(int reverse) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  if (!g_FpgaLoaded) {
    g_RunTimeErrorDetection |= 0x01;
    if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tERROR: CallAllInits() before FPGA load finished!\n", __func__, __LINE__);
  }
  if (g_PostInitializeDone) {
    g_RunTimeErrorDetection |= 0x02;
    if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tERROR: CallAllInits() after PostInit completed!\n", __func__, __LINE__);
  }
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\t%s started\n", __func__, __LINE__, __func__);
  int result = 0;
  Walk(reverse, [&](ManagerEntry& e) {
    if (e.initialize) result |= e.initialize();
  });
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\t%s done\n", __func__, __LINE__, __func__);
  // Set after the walk and even when a manager failed; the ORed result is the only sign of
  // failure.
  g_InitializeDone = 1;
  return result;
}

int DM_CallAllPostInitializeFunctions(int reverse) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  if (!g_FpgaLoaded) {
    g_RunTimeErrorDetection |= 0x04;
    if (g_dbgMask & 0x1)
      dbgOutput("%s[%d]\tERROR: CallAllPostInits() before FPGA load finished!\n", __func__, __LINE__);
  }
  if (!g_InitializeDone) {
    g_RunTimeErrorDetection |= 0x08;
    if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tERROR: CallAllPostInits() before Init completed!\n", __func__, __LINE__);
  }
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\t%s started\n", __func__, __LINE__, __func__);
  int result = 0;
  Walk(reverse, [&](ManagerEntry& e) {
    if (e.postInitialize) result |= e.postInitialize();
  });
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\t%s done\n", __func__, __LINE__, __func__);
  __atomic_store_n(&g_PostInitializeDone, 1, __ATOMIC_RELEASE);  // the LED's timer thread reads it
  // Called with the lock held and the done flag already set, so updates it triggers are not
  // recorded as too early.
  if (g_postInitCallback) g_postInitCallback();
  return result;
}

// The callbacks stay registered, so a later initialise pass finds the same managers in the same
// order.
int DM_CallAllUninitializeFunctions(int reverse) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  int result = 0;
  Walk(reverse, [&](ManagerEntry& e) {
    if (e.uninitialize) result |= e.uninitialize();
  });
  // A new Create initialises the managers anew: until its post-initialisation the LED's timer thread
  // (restarted at Init) leaves the sensor's records alone.
  g_InitializeDone = 0;
  __atomic_store_n(&g_PostInitializeDone, 0, __ATOMIC_RELEASE);
  return result;
}

// Every manager is asked, even after one has vetoed, and all share the same handled flag.
int DM_CallAllPreWriteFunctions(int reverse, uint32_t address, const void* data, uint64_t length, bool* handled) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  int result = 0;
  Walk(reverse, [&](ManagerEntry& e) {
    if (e.preWrite) result |= e.preWrite(address, data, length, handled);
  });
  return result;
}

int DM_CallAllUpdateFunctions(int reverse, UpdateReason reason, uint32_t addressOrCommand, uint64_t length) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  return CallUpdates(reverse, reason, addressOrCommand, length);
}

namespace {
int RegisterCustom(uint32_t address, DM_CustomAccessFunction fn, bool write) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  int row = -1;
  // Any address inside a segment selects that segment's row, so a later registration for the same
  // segment replaces the earlier one.
  DM_GetSegmentAddressAndIndex(address, &row);
  if (row < 0) {
    if (g_dbgMask & 0x1)
      dbgOutput(write ? "%s[%d]\tDM_RegCustom_WR ERR: addr 0x%x index %d\n"
                      : "%s[%d]\tDM_RegCustom_RD ERR: addr 0x%x index %d\n",
                write ? "DM_RegisterCustomWriteFunction" : "DM_RegisterCustomReadFunction", __LINE__, address, row);
    return -1;
  }
  (write ? g_customFunctions[row].write : g_customFunctions[row].read) = fn;
  return 0;
}
}  // namespace

int DM_RegisterCustomReadFunction(uint32_t address, DM_CustomAccessFunction fn) {
  return RegisterCustom(address, fn, false);
}
int DM_RegisterCustomWriteFunction(uint32_t address, DM_CustomAccessFunction fn) {
  return RegisterCustom(address, fn, true);
}

void DM_RegisterPropertyMapper(DM_PropertyMapperFunction beforeWrite, DM_PropertyMapperFunction afterWrite) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  g_mapperBeforeWrite = beforeWrite;
  g_mapperAfterWrite = afterWrite;
}

void DM_SetWriteSteps(const DM_WriteSteps* steps) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  // The steps are copied, so the caller's structure may go away. This replaces the whole set,
  // including steps installed by the single setters below; null clears them all.
  g_writeSteps = steps ? *steps : DM_WriteSteps{};
}

void DM_SetNonVolatileStep(uint32_t (*updateNonVolatileParameters)(uint32_t address, uint16_t length)) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  g_writeSteps.updateNonVolatileParameters = updateNonVolatileParameters;
}

void DM_SetAcquisitionStateSteps(void (*acquisitionStart)(), void (*acquisitionStop)()) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  g_writeSteps.acquisitionStart = acquisitionStart;
  g_writeSteps.acquisitionStop = acquisitionStop;
}

void DM_SetPayloadSizeStep(int (*setPayloadSize)()) {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  g_writeSteps.setPayloadSize = setPayloadSize;
}

int DM_SetPayloadSize() {
  std::lock_guard<std::recursive_mutex> guard(g_mapLock);
  // Without a registered step the call reports success.
  return g_writeSteps.setPayloadSize ? g_writeSteps.setPayloadSize() : 0;
}
