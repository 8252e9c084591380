// Memory descriptors. Probing reads the process's own mappings: the range must be mapped with
// read access (and write access for IoWriteAccess/IoModifyAccess); the memory is never touched.
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "kernel_api.h"

namespace platform::kernel {
namespace {

// The maps file's query of one mapping by address (Linux 6.11 on; older kernels answer ENOTTY).
struct MapQuery {
  uint64_t size = sizeof(MapQuery), flags = 0, address = 0;
  uint64_t start = 0, end = 0, vmaFlags = 0, pageSize = 0, offset = 0, inode = 0;
  uint32_t devMajor = 0, devMinor = 0, nameSize = 0, buildIdSize = 0;
  uint64_t nameAddress = 0, buildIdAddress = 0;
};
constexpr unsigned long kMapQuery = _IOWR('f', 17, MapQuery);
constexpr uint64_t kMapReadable = 0x01, kMapWritable = 0x02;

// 1: [begin, end) is covered with the access, 0: it is not, -1: the kernel has no such query.
int QueryRange(int fd, uintptr_t begin, uintptr_t end, bool write) {
  for (uintptr_t covered = begin; covered < end;) {
    MapQuery q;
    q.address = covered;
    if (ioctl(fd, kMapQuery, &q) != 0) return errno == ENOENT ? 0 : -1;
    if (q.start > covered || q.end <= covered) return 0;
    if (!(q.vmaFlags & kMapReadable) || (write && !(q.vmaFlags & kMapWritable))) return 0;
    covered = q.end;
  }
  return 1;
}

// The maps file stays open for the mapping queries, which run without a lock (the query keeps no
// state in the file); only opening it is serialised. A forked child drops the parent's at fork
// (the maps file names the process that opened it) and opens its own.
std::mutex g_mapsLock;
std::atomic<int> g_mapsFd{-1};

// A fork waits for an open in progress; the child closes the parent's descriptor.
void LockMaps() { g_mapsLock.lock(); }
void UnlockMaps() { g_mapsLock.unlock(); }
void ForgetMapsInChild() {
  const int inherited = g_mapsFd.exchange(-1);
  if (inherited >= 0) close(inherited);
  g_mapsLock.unlock();
}

int MapsFd() {
  int fd = g_mapsFd.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  static const bool registered = pthread_atfork(LockMaps, UnlockMaps, ForgetMapsInChild) == 0;
  (void)registered;
  std::lock_guard<std::mutex> guard(g_mapsLock);
  fd = g_mapsFd.load();
  if (fd < 0) {
    fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    g_mapsFd.store(fd, std::memory_order_release);
  }
  return fd;
}

// -1 when the kernel has no mapping query, else as QueryRange.
int QueryRangeCached(uintptr_t begin, uintptr_t end, bool write) {
  const int fd = MapsFd();
  if (fd < 0) return -1;
  return QueryRange(fd, begin, end, write);
}

// True when [begin, end) lies on the calling thread's own stack between the current frame and the
// stack's top: mapped with read and write access (a request block on the caller's stack is the
// common case, and needs no query of the mappings).
bool OnOwnStack(uintptr_t begin, uintptr_t end) {
  thread_local uintptr_t low = 0, top = 0;
  thread_local bool looked = false;  // the bounds are read once per thread, found or not
  if (!looked) {
    looked = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* stack = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &stack, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!known) return false;
    low = reinterpret_cast<uintptr_t>(stack);
    top = low + size;
  }
  if (top == 0) return false;
  const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // On another stack (a signal's or a coroutine's) the range between this frame and the top is not
  // the thread's stack.
  if (frame < low || frame >= top) return false;
  return begin >= frame && begin < end && end <= top;
}

// Asks /proc/self/maps: true when [begin, end) is covered by adjacent mappings with the access.
// The kernel's query of a mapping by address is used where it has one; else the text is walked.
bool RangeMapped(uintptr_t begin, uintptr_t end, bool write) {
  if (OnOwnStack(begin, end)) return true;
  if (const int answer = QueryRangeCached(begin, end, write); answer >= 0) return answer == 1;
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  uintptr_t covered = begin;  // everything below this is known to be accessible
  size_t pos = 0;
  while (pos < text.size() && covered < end) {
    const size_t eol = text.find('\n', pos);
    const std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    char* rest = nullptr;
    const uintptr_t lo = strtoull(line.c_str(), &rest, 16);
    if (rest == nullptr || *rest != '-') continue;
    const uintptr_t hi = strtoull(rest + 1, &rest, 16);
    if (rest == nullptr || *rest != ' ' || strlen(rest) < 5) continue;
    const bool readable = rest[1] == 'r';
    const bool writable = rest[2] == 'w';
    if (hi <= covered) continue;
    if (lo > covered) return false;  // a hole (mappings are listed in address order)
    if (!readable || (write && !writable)) return false;
    covered = hi;
  }
  return covered >= end;
}

}  // namespace

MDL* IoAllocateMdl(void* virtualAddress, uint32_t length, bool secondaryBuffer, bool, IRP* irp) {
  auto* mdl = static_cast<MDL*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), PoolTag("zoMD")));
  if (mdl == nullptr) return nullptr;
  new (mdl) MDL;
  mdl->virtualAddress = virtualAddress;
  mdl->byteCount = length;
  if (irp != nullptr) {
    if (!secondaryBuffer || irp->MdlAddress == nullptr) {
      irp->MdlAddress = mdl;
    } else {
      MDL* last = irp->MdlAddress;
      while (last->Next != nullptr) last = last->Next;
      last->Next = mdl;
    }
  }
  return mdl;
}

void IoFreeMdl(MDL* mdl) {
  if (mdl == nullptr) return;
  if (mdl->locked) detail::Fatal("IoFreeMdl(%p): descriptor still locked", static_cast<void*>(mdl));
  mdl->~MDL();
  ExFreePoolWithTag(mdl, PoolTag("zoMD"));
}

NTSTATUS MmProbeAndLockPages(MDL* mdl, KPROCESSOR_MODE, LOCK_OPERATION operation) {
  if (mdl->locked) return STATUS_SUCCESS;
  const auto begin = reinterpret_cast<uintptr_t>(mdl->virtualAddress);
  if (begin == 0 || begin + mdl->byteCount < begin) return STATUS_ACCESS_DENIED;
  if (mdl->byteCount > 0 && !RangeMapped(begin, begin + mdl->byteCount, operation != IoReadAccess)) {
    return STATUS_ACCESS_DENIED;
  }
  mdl->locked = true;
  return STATUS_SUCCESS;
}

void MmUnlockPages(MDL* mdl) {
  if (!mdl->locked) detail::Fatal("MmUnlockPages(%p): descriptor not locked", static_cast<void*>(mdl));
  mdl->locked = false;
}

void MmBuildMdlForNonPagedPool(MDL* mdl) { mdl->nonPaged = true; }

void* MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY) {
  if (mdl == nullptr || (!mdl->locked && !mdl->nonPaged)) return nullptr;
  return mdl->virtualAddress;
}

}  // namespace platform::kernel
