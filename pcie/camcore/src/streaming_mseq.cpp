// The microsequencer that cuts each frame and its trailer page into PCIe memory writes, and the
// frame trailer's conversion into the info chunk.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "camcore/dbg_output.h"
#include "camcore/entry_points.h"
#include "camcore/fpgauio.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/streaming_manager.h"
#include "support/byte_order.h"

namespace {

// Loads and runs the program that splits a frame into PCIe memory writes, and decodes the trailer
// that comes with it. StreamingManagerMSeq_Prepare loads the program and must precede
// StreamingManagerMSeq_Start; the stop asks for an orderly end before it aborts.
// StreamingPacketParameters computes the last packet's length and headers, which travel in a data
// block for normal frames or in direct registers for shortened ones. g_packetDwords feeds both the
// program and these values, so changing it alone would leave the loaded program on the old size.
constexpr uint32_t kBase = 0;
constexpr uint32_t kLastHeader0Short = 0x250, kLastCount = 0x254, kInProgress = 0x27C, kStopRequest = 0x280,
                   kPrepared = 0x284, kDataHeader1 = 0x298, kDataHeader0 = 0x29C, kLastHeader1 = 0x2B0,
                   kLastHeader0 = 0x2B4, kForceSize = 0x344, kPayload = 0x398, kPixelFormat = 0x39C,
                   kChunkWord = 0x3A0, kControl = 0x800;
constexpr uint32_t kRun = 0x1, kAbort = 0x200;
constexpr uint32_t kIoInfoBytes = 28;

uint32_t g_packetDwords = 1024;
// 64 bits wide, so -1 differs from any 32-bit format and the first one after a preparation is
// written.
int64_t g_pixelFormat = -1;
// -1: not written since the preparation, so the first start writes the chunk word whatever it is.
int g_chunkFlag = -1;

// PCIe byte enables: the low four bits belong to the first dword, the high four to the last, and a
// one-dword packet must leave the last ones 0.
uint32_t ByteEnables(uint32_t dwords) { return dwords == 1 ? 0x0F : 0xFF; }
uint32_t Reg(uint32_t offset) { return IoRead32(kBase, offset); }
void SetReg(uint32_t offset, uint32_t value) { IoWrite32(kBase, offset, value); }

}  // namespace

uint32_t GetBitsPerPixel(uint32_t pixelFormat) { return (pixelFormat >> 16) & 0xFF; }
uint32_t GetBytesPerPixel(uint32_t pixelFormat) { return (GetBitsPerPixel(pixelFormat) + 7) / 8; }

uint32_t GetImagePayloadSize(uint32_t width, uint32_t height, uint32_t pixelFormat, uint32_t planes) {
  // Bits are counted over the whole image before rounding, so lines are not padded: 5 x 3 pixels
  // at 12 bits are 180 bits, 23 bytes, and 24 after rounding up to a multiple of four.
  const uint32_t bits = width * GetBitsPerPixel(pixelFormat) * height * planes;
  const uint32_t bytes = bits / 8 + (bits % 8 ? 1 : 0);
  return (bytes + 3) & ~3u;
}

int StreamingPacketParameters(uint32_t payloadBytes, uint32_t packetDwords, uint32_t requesterId,
                              PacketParameters* out) {
  if (packetDwords == 0 || out == nullptr) return -1;
  // Rounded up to 16-byte units, counted in dwords. With 1024-dword packets, 10000 bytes including
  // the trailer give 2500 dwords: two full packets and a last one of 452, count 1. With 8192 bytes
  // the remainder is 0, so the last packet is full and count is 0. If one partly filled packet
  // holds everything, count is -1.
  const int64_t dwords = (int64_t{payloadBytes} + kTrailerBytes + 15) / 16 * 4;
  const int64_t r = dwords % packetDwords, q = dwords / packetDwords;
  out->lastLength = static_cast<uint32_t>(r ? r : packetDwords);
  out->count = static_cast<int32_t>(r ? q - 1 : q - 2);
  out->lastHeader1 = requesterId << 16 | ByteEnables(out->lastLength);
  // In PCIe headers 0x6 marks a memory write with a four-dword header for 64-bit addresses, 0x4
  // the three-dword form for 32-bit ones.
  out->lastHeader0 = 0x60000000 | out->lastLength;
  out->lastHeader0Short = 0x40000000 | out->lastLength;
  return 0;
}

int StreamingChannelSetPageAndPacketSize(int bytes) {
  if (bytes < 4) return -1;
  g_packetDwords = static_cast<uint32_t>(bytes) / 4;
  return static_cast<int>(g_packetDwords);
}
uint32_t StreamingPacketDwords() { return g_packetDwords; }

int StreamingManagerMSeq_Prepare(int packetBytes, uint32_t /*maxPayload*/) {
  if (packetBytes < 4) return -1;
  // The sequencer is halted before its program words are overwritten.
  SetReg(kControl, 0);
  g_chunkFlag = -1;
  g_pixelFormat = -1;
  StreamingChannelSetPageAndPacketSize(packetBytes);
  const uint32_t P = g_packetDwords;
  // (59 / 16) * 4 + 28 = 40 dwords; the program carries it once as 40 and once as 160, and P in a
  // 12-bit field. A new packet size therefore needs the program loaded again.
  const uint32_t T = ((kIoInfoBytes + 31) / 16) * 4 + 28;
  const uint32_t program[89] = {
      0x01000000, 0x01000000, 0x30008080, 0x08000000, 0x24800080, 0x83000003, 0x0D000000, 0x11F000EE,
      0x11F000E2, 0x0D000000, 0x11F000EF, 0x11F000E3, 0x68000000, 0x05000000, 0x000000C2, 0x84000013,
      0x000000C3, 0x84000013, 0x8000000C, 0x000000A0, 0x82000019, 0x000000C1, 0x100000A0, 0x30000001,
      0x80000018, 0x000000C4, 0x1000009F, 0x480040EE, 0x54000000 | (T << 12), 0x000000EE,
      0x21800000 | (T * 4), 0x100000E2,
      0x000000C0, 0x68000000, 0x05000000, 0x85000021, 0x05000000, 0x110000AC, 0x05000000, 0x110000AD,
      0x05000000, 0x11000095, 0x05000000, 0x11000094, 0x05000000, 0x110000E6, 0x000000C1, 0x68000000,
      0x05000000, 0x8500002F, 0x0D000000, 0x11F000A4, 0x0D000000, 0x11F000A5, 0x00000095, 0x100000D1,
      0x000000D1, 0x8200004B, 0x480040A4, 0x54000000 | ((P & 0xFFF) << 12), 0x000000A1, 0x82000043,
      0x04000000, 0x24800000,
      0x100000A1, 0x30000001, 0x80000042, 0x0D000000, 0x11F000A4, 0x0D000000, 0x11F000A5, 0x000000D1,
      0x20800001, 0x100000D1, 0x80000039, 0x010000A4, 0x11F000AA, 0x010000A5, 0x11F000AB, 0x480040AA,
      0x00000094, 0x90000000, 0x480040E2, 0x440040E6, 0x30000202, 0x30000200, 0x000000C1, 0x1000009F,
      0x80000002};
  for (uint32_t i = 0; i < 89; ++i) SetReg(4 * i, program[i]);
  const uint32_t requester = g_pcieDeviceID << 16;
  SetReg(kDataHeader1, requester | ByteEnables(P));
  SetReg(kDataHeader0, 0x60000000 | P);
  SetReg(0x3C4, 0x60000000 | T);
  SetReg(0x3C0, requester | 0xFF);
  SetReg(0x390, requester | 0xFF);
  SetReg(0x394, 0x60000004);
  SetReg(0x2FC, 15);
  SetReg(0x304, 0);
  SetReg(0x308, 21);
  SetReg(0x30C, 5);
  SetReg(0x300, 87);
  SetReg(0x310, 1);
  SetReg(0x348, 2000);
  SetReg(kStopRequest, 0);
  SetReg(kPrepared, 0);
  SetReg(kInProgress, 0);
  return 0;
}

void StreamingManagerMSeq_Start() {
  // Flags left from an earlier run are cleared before the run bit is set, or an old stop request
  // could end the new run.
  SetReg(kInProgress, 0);
  SetReg(kStopRequest, 0);
  SetReg(kControl, kRun);
}

int StreamingManagerMSeq_Stop(int timeoutMs) {
  const uint32_t v = Reg(kControl);
  if ((v & kRun) == 0) return 0;
  sensorManagerFinishBlockScan();
  SetReg(kStopRequest, 1);
  // With nothing in progress there is no wait. Otherwise the sequencer answers by clearing the
  // stop request, polled every 10 ms: a timeout of 1000 allows 100 polls.
  bool stopped = Reg(kInProgress) == 0;
  for (int i = 0; !stopped && i < timeoutMs / 10; ++i) {
    usleep(10000);
    stopped = Reg(kStopRequest) == 0;
  }
  if (!stopped) {
    // Second stage: abort with the run bit still set, then up to 10 more polls. The control word
    // is zeroed afterwards even without an answer, and -1 is returned then.
    SetReg(kControl, v | kAbort);
    for (int i = 0; !stopped && i < 10; ++i) {
      usleep(10000);
      stopped = Reg(kStopRequest) == 0;
    }
  }
  SetReg(kControl, 0);
  return stopped ? 0 : -1;
}

void StreamingFillDynVarBlock(uint32_t payloadBytes, uint8_t* block) {
  PacketParameters p{};
  StreamingPacketParameters(payloadBytes, g_packetDwords, g_pcieDeviceID, &p);
  // The block must hold 80 bytes. Each value sits big-endian in the last dword of a 16-byte group,
  // at offsets 12, 28, 44, 60 and 76.
  std::memset(block, 0, 80);
  zo::StoreBe32(block + 4 * 3, p.lastHeader1);
  zo::StoreBe32(block + 4 * 7, p.lastHeader0);
  zo::StoreBe32(block + 4 * 11, static_cast<uint32_t>(p.count));
  zo::StoreBe32(block + 4 * 15, p.lastHeader0Short);
  zo::StoreBe32(block + 4 * 19, payloadBytes);
}

void StreamingSetStreamFormat(uint32_t pixelFormat, bool chunkFlag, bool chunkModeActive) {
  if (g_pixelFormat != int64_t{pixelFormat}) {
    g_pixelFormat = pixelFormat;
    SetReg(kPixelFormat, pixelFormat);
  }
  if (g_chunkFlag != int{chunkFlag}) {
    g_chunkFlag = chunkFlag;
    // The word follows chunkModeActive while the test is on chunkFlag;
    // StreamingChannelSetDynVarPacket passes equal values for both, so they change together.
    SetReg(kChunkWord, chunkModeActive ? 0x8003 : 0);
  }
}

void StreamingProgramShortFrame(uint32_t payloadBytes) {
  PacketParameters p{};
  StreamingPacketParameters(payloadBytes, g_packetDwords, g_pcieDeviceID, &p);
  SetReg(kPayload, payloadBytes);
  SetReg(kLastHeader1, p.lastHeader1);
  SetReg(kLastHeader0, p.lastHeader0);
  SetReg(kLastHeader0Short, p.lastHeader0Short);
  SetReg(kLastCount, static_cast<uint32_t>(p.count));
  // Set last, once size, headers and count of the shortened frame are in place.
  SetReg(kForceSize, 1);
}

int ConstructInfoChunk(InfoChunk* chunk, const void* page, ChunkSummary* summary) {
  if (chunk == nullptr || page == nullptr) return 0;
  const auto* trailer = static_cast<const uint8_t*>(page);
  std::memset(chunk, 0, 104);
  chunk->ChunkOffsetX = zo::LoadBe32(trailer + 0x74);
  chunk->ChunkOffsetY = zo::LoadBe32(trailer + 0x78);
  chunk->ChunkWidth = zo::LoadBe32(trailer + 0x7C);
  chunk->ChunkPixelFormat = zo::LoadBe32(trailer + 0xA4);
  const uint32_t width = chunk->ChunkWidth, format = chunk->ChunkPixelFormat;
  const uint32_t dataSize = zo::LoadBe32(trailer + 0xA8);
  // A frame the buffer cannot hold, or an area outside the largest sensor, is not taken either.
  if (width == 0 || width > 0x8000 || format > 0x0FFFFFFF || GetBitsPerPixel(format) == 0 ||
      chunk->ChunkOffsetX > 0x8000 || chunk->ChunkOffsetY > 0x8000 || dataSize > 0x40000000) {
    coreLogError("Serious nonsense in the chunk data - ignore it all!\n");
    // Cleared again, since offsets, width and format were already copied; the summary stays
    // untouched.
    std::memset(chunk, 0, 104);
    return 0;
  }
  // The check above rules out division by zero, and 64 bits hold dataSize * 8, up to 2^33. Padding
  // falls away in the divisions: 24 bytes at 12 bits and width 5 are 16 pixels, 3 lines.
  chunk->ChunkHeight = static_cast<uint32_t>(uint64_t{dataSize} * 8 / GetBitsPerPixel(format) / width);
  const uint64_t start = zo::LoadBe64(trailer + 0x00), end = zo::LoadBe64(trailer + 0x08);
  chunk->ChunkTimestamp = start;
  chunk->ChunkLineStatusAll = (uint32_t{trailer[0x42]} << 8 | trailer[0x43]) & ~0x1000u;
  for (int i = 0; i < 4; ++i) chunk->ChunkCounterValue[i] = zo::LoadBe32(trailer + 0x4C + 4 * i);
  for (int i = 0; i < 2; ++i) chunk->ChunkTimerValue[i] = zo::LoadBe32(trailer + 0x44 + 4 * i);
  chunk->ChunkExposureTime = static_cast<uint32_t>(end - start);
  chunk->ChunkSequencerSetActive = zo::LoadBe32(trailer + 0x70);
  for (int i = 0; i < 5; ++i) chunk->ChunkGain[i] = zo::LoadBe32(trailer + 0x84 + 4 * i);
  chunk->ChunkzoCustomIdentifier = zo::LoadBe32(trailer + 0x98);
  chunk->chunkId = kInfoChunkId;
  chunk->chunkLength = 104;
  if (summary) {
    *summary = {};
    summary->width = width;
    summary->height = chunk->ChunkHeight;
    summary->offsetX = chunk->ChunkOffsetX;
    summary->offsetY = chunk->ChunkOffsetY;
    summary->pixelFormat = format;
    summary->dataSize = dataSize + kTrailerBytes;
    summary->frameId = zo::LoadBe64(trailer + 0x10);
    summary->timestamp = start;
    summary->statusFlags = zo::LoadBe32(trailer + 0xA0);
  }
  return static_cast<int>(kInfoChunkBytes);
}

uint32_t StreamingMaxFp100s(uint64_t frameBytes, uint32_t maxPayload, uint64_t bandwidth, uint64_t limit) {
  if (maxPayload <= 16 || frameBytes == 0) return 0;
  // Treats 16 bytes of each packet as overhead: 2400000 bytes at a payload of 256 count as
  // 2560000.
  const int64_t wire = static_cast<int64_t>(frameBytes * maxPayload / (maxPayload - 16));
  if (wire <= 0) return 0;
  const uint64_t rate = bandwidth < limit ? bandwidth : limit;
  // Hundredths of a frame per second in steps of ten: a rate of 1500000000 over 2560000 gives 5859
  // * 10 = 58590, or 585.9 frames.
  return static_cast<uint32_t>(rate * 10 / static_cast<uint64_t>(wire) * 10);
}

int gevsIs64BitBlockIDEnabled() { return 1; }
