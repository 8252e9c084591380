// The streaming manager's microsequencer (FPGA register file base 0): its program, start, stop and
// the per-frame packet parameters; payload sizes; the frame trailer turned into the info chunk.
#pragma once

#include <cstdint>

#include "camcore/entry_points.h"
#include "camcore/register_map.h"

inline constexpr uint32_t kTrailerBytes = 4096;
inline constexpr uint32_t kInfoChunkId = 0x44455569;
inline constexpr uint32_t kInfoChunkBytes = 112;

#pragma pack(push, 1)
struct InfoChunk {
  uint32_t ChunkOffsetX;
  uint32_t ChunkOffsetY;
  uint32_t ChunkWidth;
  uint32_t ChunkHeight;
  uint32_t ChunkPixelFormat;
  uint64_t ChunkTimestamp;
  uint32_t ChunkLineStatusAll;
  uint32_t ChunkCounterValue[8];
  uint32_t ChunkTimerValue[2];
  uint32_t ChunkExposureTime;
  uint32_t ChunkSequencerSetActive;
  uint32_t ChunkGain[5];
  uint32_t ChunkzoCustomIdentifier;
  uint32_t chunkId;
  uint32_t chunkLength;
};
#pragma pack(pop)
static_assert(sizeof(InfoChunk) == kInfoChunkBytes);

struct ChunkSummary {
  uint32_t width;
  uint32_t height;
  uint32_t offsetX;
  uint32_t offsetY;
  uint32_t pixelFormat;
  uint32_t dataSize;
  uint64_t frameId;
  uint64_t timestamp;
  uint32_t statusFlags;
  uint32_t reserved;
};

// The last packet and packet count of a frame of payload bytes plus the trailer page.
struct PacketParameters {
  uint32_t lastLength;   // dwords
  uint32_t lastHeader1;  // requester id << 16 | byte enables
  uint32_t lastHeader0;  // 64-bit address memory write
  uint32_t lastHeader0Short;  // 32-bit address memory write
  int32_t count;         // packets minus 2
};

uint32_t GetBitsPerPixel(uint32_t pixelFormat);
uint32_t GetBytesPerPixel(uint32_t pixelFormat);
uint32_t GetImagePayloadSize(uint32_t width, uint32_t height, uint32_t pixelFormat, uint32_t planes);
// -1 for a packet size of 0 dwords.
int StreamingPacketParameters(uint32_t payloadBytes, uint32_t packetDwords, uint32_t requesterId,
                              PacketParameters* out);

// bytes / 4, or -1 (nothing changed) for a packet under one dword.
int StreamingChannelSetPageAndPacketSize(int bytes);
uint32_t StreamingPacketDwords();
// 0, or -1 for a packet under one dword.
int StreamingManagerMSeq_Prepare(int packetBytes, uint32_t maxPayload);
// StreamingManagerMSeq_Start and StreamingManagerMSeq_Stop (0 stopped, -1 when the sequencer did
// not stop; the run bit is cleared anyway) are entry points.
// Fills the 80-byte microsequencer block (big-endian words) for a frame of payload bytes.
void StreamingFillDynVarBlock(uint32_t payloadBytes, uint8_t* block);
// Writes the pixel format (0x39C) and chunk word (0x3A0) when they changed.
void StreamingSetStreamFormat(uint32_t pixelFormat, bool chunkFlag, bool chunkModeActive);
// The microsequencer's state: always 0 (idle) in this build.
int StreamingChannelGetMicroSequencerStatus();
// Reprograms the last packet for a frame of payload bytes cut short.
void StreamingProgramShortFrame(uint32_t payloadBytes);

// ConstructInfoChunk (entry point): 112, or 0 when the trailer (kTrailerBytes long) is implausible;
// chunk and summary are then not to be used.

// Frames per 100 s the link carries for frames of frameBytes; 0 for a packet size of 16 bytes or
// less, which leaves no payload.
uint32_t StreamingMaxFp100s(uint64_t frameBytes, uint32_t maxPayload, uint64_t bandwidth, uint64_t limit);
int gevsIs64BitBlockIDEnabled();

// The register map's manager and its Initialize and Update callbacks.
int RegisterStreamingManager();
int StreamingManagerInitialize();
int StreamingManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* context);
int UnregisterStreamingManager();
// PayloadSize, RawImageSize and the page size from the largest sequencer set, then the throughput
// limit. -1 before the segments exist.
int StreamingSetPayloadSize();
uint32_t StreamingGetMaxFp100s();
uint32_t GvspGetMaxFp100s();
// Fills the microsequencer block (80 bytes) for a frame of width x height; the third argument is
// ignored.
void StreamingChannelSetDynVarPacket(uint32_t width, uint32_t height, uint32_t unused, uint8_t* block);
// Reprograms the last packet for a frame cut short to lines. 0.
int StreamingChannelAbortBlockScan(uint32_t lines);
int StreamingManagerMSeqForceSizeInTrailer(uint32_t lines);
int StreamingChannelSetYTrailerSize(uint32_t lines);
