// Pool memory with tags: per-tag accounting, failure injection, and checks on free.
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "kernel_api.h"

namespace platform::kernel {
namespace {

// Sits in front of every block; 16 bytes, so the block keeps malloc's alignment.
struct PoolHeader {
  uint32_t magic;
  uint32_t tag;
  uint64_t bytes;
};
static_assert(sizeof(PoolHeader) == 16);
constexpr uint32_t kLiveMagic = 0x4C4F4F50;  // "POOL"
constexpr uint32_t kFreedMagic = 0x44454546;

struct PoolState {
  std::mutex lock;                   // guards both maps
  std::map<uint32_t, size_t> inUse;  // tag -> bytes
  std::map<uint32_t, int> failures;  // tag (0: any) -> allocations still to fail
  std::atomic<bool> failing{false};  // failures is not empty: an allocation looks it up
};

PoolState& State() {
  static PoolState* state = new PoolState;  // outlives every module, even at exit
  return *state;
}

// Takes the lowest byte first, so 0x4C4F4F50 reads "POOL". Bytes outside printable ASCII become
// '?', which keeps a garbage tag readable in a fatal message.
std::string TagText(uint32_t tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(tag >> (8 * i) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

// The caller holds s.lock. The tag's own entry is used up before the any-tag entry: with 1 set for
// the tag and 2 for tag 0, its next three allocations fail. An entry that reaches zero is erased,
// and failing turns false with the last one.
bool ShouldFail(PoolState& s, uint32_t tag) {
  for (uint32_t key : {tag, 0u}) {
    auto it = s.failures.find(key);
    if (it != s.failures.end() && it->second > 0) {
      if (--it->second == 0) s.failures.erase(it);
      s.failing.store(!s.failures.empty());
      return true;
    }
  }
  return false;
}

}  // namespace

void* ExAllocatePoolWithTag(POOL_TYPE, size_t bytes, uint32_t tag) {
  PoolState& s = State();
  // Read without the lock, so the failure lookup costs nothing while no failures are set.
  if (s.failing.load()) {
    std::lock_guard<std::mutex> guard(s.lock);
    if (ShouldFail(s, tag)) return nullptr;
  }
  // Without this check the sum below would wrap, and malloc would return a block far smaller than
  // asked for.
  if (bytes > SIZE_MAX - sizeof(PoolHeader)) return nullptr;
  // A request for 0 bytes still gets one byte behind the header, so the returned pointer lies
  // inside the block; it is accounted as 0.
  auto* header = static_cast<PoolHeader*>(malloc(sizeof(PoolHeader) + (bytes == 0 ? 1 : bytes)));
  if (header == nullptr) return nullptr;
  header->magic = kLiveMagic;
  header->tag = tag;
  header->bytes = bytes;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.inUse[tag] += bytes;
  }
  return header + 1;
}

void ExFreePoolWithTag(void* memory, uint32_t tag) {
  if (memory == nullptr) detail::Fatal("ExFreePoolWithTag(null, '%s')", TagText(tag).c_str());
  auto* header = static_cast<PoolHeader*>(memory) - 1;
  if (header->magic != kLiveMagic) {
    detail::Fatal("ExFreePoolWithTag(%p, '%s'): %s", memory, TagText(tag).c_str(),
                  header->magic == kFreedMagic ? "freed twice" : "not a pool block");
  }
  // Tag 0 frees any block, as the untagged free does.
  if (tag != 0 && header->tag != tag) {
    detail::Fatal("ExFreePoolWithTag(%p): block has tag '%s', freed as '%s'", memory,
                  TagText(header->tag).c_str(), TagText(tag).c_str());
  }
  PoolState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.inUse.find(header->tag);
    if (it != s.inUse.end()) {
      // Takes off exactly what the allocation added, since both use the size stored in the header.
      it->second -= header->bytes;
      if (it->second == 0) s.inUse.erase(it);
    }
  }
  header->magic = kFreedMagic;
  free(header);
}

// Sets the number of failures still to come and does not add to it: 3 and then 1 leaves 1. A count
// of zero or less cancels the tag's entry.
void FailPoolAllocations(uint32_t tag, int count) {
  PoolState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (count <= 0) {
    s.failures.erase(tag);
  } else {
    s.failures[tag] = count;
  }
  s.failing.store(!s.failures.empty());
}

// Counts the requested sizes, without headers. Tag 0 asks for the sum over all tags, so blocks
// allocated with tag 0 have no figure of their own.
size_t PoolBytesInUse(uint32_t tag) {
  PoolState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (tag != 0) {
    auto it = s.inUse.find(tag);
    return it == s.inUse.end() ? 0 : it->second;
  }
  size_t total = 0;
  for (const auto& [key, bytes] : s.inUse) total += bytes;
  return total;
}

}  // namespace platform::kernel
