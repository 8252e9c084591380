// Fuzz target of the register map's host access: a sequence of reads, writes, deferred writes and
// switches between the idle and the running map, at addresses around every segment's edges. An
// access is accepted exactly when it lies inside one segment, touches no byte outside it, and a
// stored write reads back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camcore/register_map.h"
#include "fuzz_target.h"

namespace {

// Deferred writes the Update callback queues on the next announced write.
uint32_t g_queueOnUpdate = 0;

int QueueingUpdate(UpdateReason reason, uint32_t address, uint64_t, UpdateContext*) {
  for (uint32_t i = 0; i < g_queueOnUpdate; ++i) DM_QueueWriteRegisterCommand(address + 4 * i, i);
  g_queueOnUpdate = 0;
  return reason == UPDATE_REASON_VOLATILE_READ ? 1 : 0;  // results of a read refresh are ignored
}

bool InsideOneSegment(uint32_t address, uint32_t length) {
  for (const SegmentDescriptor& s : g_segmentTable_viVedeva)
    if (address >= s.base && address - s.base < s.size && uint64_t{address} + length <= uint64_t{s.base} + s.size)
      return true;
  return false;
}

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t Take(size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value = value << 8 | (at < size ? data[at++] : 0);
    return value;
  }
};

uint32_t Address(Input& in) {
  const uint32_t pick = in.Take(1);
  const int32_t offset = static_cast<int16_t>(in.Take(2));
  if (pick == 0xFF) return in.Take(4);
  const SegmentDescriptor& s = g_segmentTable_viVedeva[pick % DM_SEGMENT_COUNT];
  const uint32_t edge = (pick & 0x80) ? s.base + s.size : s.base;
  return edge + static_cast<uint32_t>(offset);
}

uint32_t Length(Input& in) {
  const uint32_t kind = in.Take(1);
  if (kind == 0xFF) return 0xFFFFFFFFu - in.Take(1);  // must be refused before any byte moves
  return (kind << 4 | in.Take(1)) % 2048;
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  DM_Init(nullptr);
  DM_RegisterUpdateFunction("FuzzManager", QueueingUpdate);
  g_FpgaLoaded = g_InitializeDone = g_PostInitializeDone = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  g_bDMInitialized = 0;
  Input in{data, size};
  std::vector<uint8_t> buffer, back;
  bool queued = false;  // deferred writes pending: the next write applies them after itself
  while (in.at < in.size) {
    const uint32_t op = in.Take(1);
    const uint32_t address = Address(in);
    const uint32_t length = Length(in);
    // Buffers as long as a sane access; a huge length that were accepted would overrun them.
    const size_t bytes = length < 2048 ? length : 16;
    buffer.assign(bytes + 1, 0);
    back.assign(bytes + 1, 0);
    for (size_t i = 0; i < bytes; ++i) buffer[i] = static_cast<uint8_t>(in.Take(1) ^ i);
    const uint32_t expected = InsideOneSegment(address, length) ? 0 : GENCP_INVALID_ADDRESS;
    switch (op % 5) {
      case 0:
        if (DM_ReadMemory(address, back.data(), length) != expected) __builtin_trap();
        queued = queued || g_bDMInitialized;  // a volatile refresh may queue
        break;
      case 1: {
        uint32_t written = 0xABCD;
        if (DM_WriteMemory(address, buffer.data(), length, &written) != expected) __builtin_trap();
        if (written != (expected == 0 ? length : 0xABCDu)) __builtin_trap();
        if (expected == 0 && !g_bDMInitialized && !queued) {
          if (DM_ReadMemory(address, back.data(), length) != 0) __builtin_trap();
          if (memcmp(back.data(), buffer.data(), length) != 0) __builtin_trap();
        }
        queued = false;
        break;
      }
      case 2:
        DM_QueueWriteRegisterCommand(address, length);
        queued = true;
        break;
      case 3:
        g_queueOnUpdate = op >> 5;  // up to 7: more than the queue holds
        break;
      default:
        g_bDMInitialized = !g_bDMInitialized;
        if (g_bDMInitialized) {
          const uint32_t idle = 0xFFFFFFFFu;
          memcpy(DM_GetSegmentAddress(ACQUISITION_COMMAND_REGISTER), &idle, 4);
        }
        break;
    }
  }
  g_bDMInitialized = 0;
  uint32_t flush = 0, written = 0;
  DM_WriteMemory(0x1050000, &flush, 4, &written);  // applies what is still queued
  return 0;
}
