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

// ---- the register defaults and the image-information chunk ----
inline constexpr uint32_t kImageInfoChunkId = 0x44455569;
inline constexpr uint32_t kImageInfoDataBytes = 96;
inline constexpr uint32_t kImageInfoChunkLength = 104;  // the info chunk's data
inline constexpr uint32_t kImageInfoChunkBytes = 112;   // with its id and length words

// ChunkEnable of each ChunkSelector value: a word at + 4 x selector.
inline constexpr uint32_t kChunkEnable = 0x1120004;

// ChunkModeActive 0, the chunk enables of selectors 0-10, 14 and 15 on, the chunk exposure-time
// factor 1.0: in the register map's segments.
void ChunkRegistersInit();
// ChunkModeActive, ChunkSelector, ChunkEnable and the selector entries this camera has.
void ChunkSetCommonImplBits();
// The 96-byte data area zeroed (the descriptor's own, or the framework's when it has none), the
// info chunk's id and PrepareImageInfoChunk as its producer; size and enable are left 0.
void ChunkImageInfoInit(ChunkDescriptor* descriptor);
// sizes[0] := 104 (the info chunk's data) and sizes[1] := 112 (with id and length) when chunk mode
// is active (registers[0]) and one of the n enables is set; else both 0.
void ChunkImageInfoSetUnstreamedChunks(const uint32_t* registers, const uint32_t* enables, int n, uint32_t* sizes);
// Microsequencer code from word index a that waits for the FIFO and copies the line status, the
// counter values and the timer values into the chunk's data words; the next free index.
int PrepareImageInfoChunk(uint8_t* data, int a);
