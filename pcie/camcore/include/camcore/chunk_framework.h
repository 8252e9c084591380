// The firmware's chunk framework: descriptors of the chunks a frame may carry. Only the register
// defaults and capability bits are used by this core's streaming path.
#pragma once

#include <cstdint>

struct ChunkDescriptor;
// (descriptor, stream offset, context) -> new stream offset.
using ChunkExtractor = uint32_t (*)(ChunkDescriptor* descriptor, uint32_t offset, void* context);

struct ChunkDescriptor {
  uint32_t size;  // bytes; 0: not produced
  uint32_t second;
  uint32_t enabled;
  uint32_t chunkId;
  uint8_t* data;
  ChunkExtractor extractor;
  void* producer;
  uint8_t reserved[16];
};
static_assert(sizeof(ChunkDescriptor) == 56);

void ChunkDescriptorsInit(ChunkDescriptor* descriptors, int n);
void ChunkDescriptorsMemset(ChunkDescriptor* descriptors, int n);
uint32_t GetFullPayloadSize(const ChunkDescriptor* descriptors, int n);
// The layout counter: advanced when the key or the mask of produced chunks changes, never 0.
uint32_t GetChunkLayoutID(const ChunkDescriptor* descriptors, int n, uint32_t key, uint32_t* lastKey,
                          uint32_t* lastMask, uint32_t counter);
uint32_t ExtractAllChunkDataFromStream(void* context, ChunkDescriptor* descriptors, int n, uint32_t offset,
                                       uint32_t chunkId);
uint32_t ExtractChunkDataFromStream(void* context, ChunkDescriptor* descriptor, uint32_t offset, uint32_t chunkId);
// AcquisitionFrameCount for MultiFrame (2), 1 for SingleFrame (3), else 0; mode and count as
// the acquisition registers hold them.
uint32_t GetDuzudavFrameCount(uint32_t acquisitionMode, uint32_t acquisitionFrameCount);
void ConfigureSensorCtrlUserDataTransfer(int flag);
int SensorCtrlUserDataTransferConfigured();
