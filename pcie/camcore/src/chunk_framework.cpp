// Chunk descriptors: sizes, the layout counter and the extraction walk.
#include "camcore/chunk_framework.h"

#include <cstring>

namespace {
int g_userDataTransfer = 0;
}

void ChunkDescriptorsInit(ChunkDescriptor* d, int n) {
  for (int i = 0; d && i < n; ++i) d[i].size = d[i].second = d[i].enabled = 0;
}

void ChunkDescriptorsMemset(ChunkDescriptor* d, int n) {
  if (d && n > 0) std::memset(static_cast<void*>(d), 0, sizeof(ChunkDescriptor) * static_cast<size_t>(n));
}

uint32_t GetFullPayloadSize(const ChunkDescriptor* d, int n) {
  uint32_t sum = 0;
  for (int i = 0; d && i < n; ++i) sum += d[i].size;
  return sum;
}

uint32_t GetChunkLayoutID(const ChunkDescriptor* d, int n, uint32_t key, uint32_t* lastKey, uint32_t* lastMask,
                          uint32_t counter) {
  uint32_t mask = 0;
  for (int i = 0; d && i < n; ++i)
    if (d[i].size >= 1) mask |= 1u << (i & 31);
  if (key != *lastKey || mask != *lastMask) ++counter;
  if (counter == 0) counter = 1;
  *lastKey = key;
  *lastMask = mask;
  return counter;
}

uint32_t ExtractChunkDataFromStream(void* context, ChunkDescriptor* d, uint32_t offset, uint32_t chunkId) {
  if (d && d->enabled && d->chunkId == chunkId && d->extractor) offset = d->extractor(d, offset, context);
  return offset;
}

uint32_t ExtractAllChunkDataFromStream(void* context, ChunkDescriptor* d, int n, uint32_t offset, uint32_t chunkId) {
  for (int i = 0; d && i < n; ++i) offset = ExtractChunkDataFromStream(context, &d[i], offset, chunkId);
  return offset;
}

uint32_t GetDuzudavFrameCount(uint32_t mode, uint32_t count) {
  if (mode == 2) return count;
  return mode == 3 ? 1 : 0;
}

void ConfigureSensorCtrlUserDataTransfer(int flag) { g_userDataTransfer = flag; }
int SensorCtrlUserDataTransferConfigured() { return g_userDataTransfer; }
