// The streaming manager's microsequencer through the host port, pcikmd and the simulated camera;
// packet parameters, payload sizes, the info chunk from crafted trailers; the frame buffer layout
// and the sensor controller's user-data elements.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "camcore/chunk_framework.h"
#include "camcore/entry_points.h"
#include "camcore/frame_buffer.h"
#include "camcore/mseq_code.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/streaming_manager.h"
#include "core_log_capture.h"
#include "fpga_fixture.h"
#include "support/byte_order.h"

// The sensor controller's set-up (its header's chunk type is the element's under another constness).
struct sctrl_multi_dev;
// The one controller object that the user-data elements are laid out in; the last streaming test
// sets it up by hand.
extern sctrl_multi_dev g_sensorCtrl20;
int sctrl_multi_init(sctrl_multi_dev* device);
int sctrl_multi_init_ctrl_ram(sctrl_multi_dev* device);
int sctrl_multi_get_ctrl_packet_layouts(sctrl_multi_dev* device, uint8_t* first, uint8_t* second);
// The function given here receives base, index and value for a register write; the test passes
// sctrl_multi_io_write, declared below.
void sctrl_multi_set_reg_write_functions(sctrl_multi_dev* device, void (*function)(uint32_t, uint32_t, uint32_t),
                                         uint8_t singleWrites);
void sctrl_multi_io_write(uint32_t base, uint32_t index, uint32_t value);

namespace {

using Writes = std::vector<std::pair<uint64_t, uint32_t>>;

// Returns the last value written to the offset, since later writes replace earlier ones in the
// loop. 0xDEADBEEF stands for no write at all, which one test uses to prove that the program ends
// where it should.
uint32_t FindWrite(const Writes& writes, uint64_t offset) {
  uint32_t value = 0xDEADBEEF;
  for (auto& [o, v] : writes)
    if (o == offset) value = v;
  return value;
}

class Streaming : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    FpgaFixture::SetUp();
    // This id ends up in the upper half of the packet header's second word: 0x0100 with all byte
    // enables set gives 0x010000FF.
    g_pcieDeviceID = 0x0100;
  }
};

// The program is 89 words, so its last one is at 88 * 4 = 0x160 and nothing may be written at
// 0x164. Two words carry patched values shifted left by 12 bits: 40 = 0x28 gives 0x54028000, and
// 1024 = 0x400 gives 0x54400000.
TEST_F(Streaming, PrepareLoadsTheProgramAndHeaders) {
  ASSERT_EQ(StreamingManagerMSeq_Prepare(4096, 128), 0);
  const Writes writes = WritesFrom(0);
  ASSERT_FALSE(writes.empty());
  // The run register must be cleared before any program word changes, or a running sequencer would
  // execute a half-replaced program.
  EXPECT_EQ(writes.front(), (std::pair<uint64_t, uint32_t>{0x800, 0})) << "stopped before the program changes";
  EXPECT_EQ(FindWrite(writes, 0x000), 0x01000000u);
  EXPECT_EQ(FindWrite(writes, 0x070), 0x54028000u);  // T = 40
  EXPECT_EQ(FindWrite(writes, 0x078), 0x218000A0u);
  EXPECT_EQ(FindWrite(writes, 0x0EC), 0x54400000u);  // P = 1024
  EXPECT_EQ(FindWrite(writes, 0x160), 0x80000002u);
  EXPECT_EQ(FindWrite(writes, 0x164), 0xDEADBEEFu) << "89 words, no more";
  const struct {
    uint64_t offset;
    uint32_t value;
  } registers[] = {{0x298, 0x010000FF}, {0x29C, 0x60000400}, {0x3C4, 0x60000028}, {0x3C0, 0x010000FF},
                   {0x390, 0x010000FF}, {0x394, 0x60000004}, {0x2FC, 15},         {0x300, 87},
                   {0x304, 0},          {0x308, 21},         {0x30C, 5},          {0x310, 1},
                   {0x348, 2000},       {0x280, 0},          {0x284, 0},          {0x27C, 0}};
  for (const auto& r : registers) EXPECT_EQ(FindWrite(writes, r.offset), r.value) << std::hex << r.offset;
  EXPECT_EQ(Reg(0x800), 0u);
  // 3 bytes divided by 4 is 0 dwords, which leaves no packet to send.
  EXPECT_EQ(StreamingManagerMSeq_Prepare(3, 128), -1) << "a packet under one dword";
}

TEST_F(Streaming, StartRunsTheSequencerAndStopEndsIt) {
  ASSERT_EQ(StreamingManagerMSeq_Prepare(4096, 128), 0);
  // Each WritesFrom call returns what was written since the one before. A bare call like this
  // drops the set-up writes, so the next comparison sees the start alone.
  WritesFrom(0);
  StreamingManagerMSeq_Start();
  // Both handshake registers are cleared before the run bit is set, so a stop request left from an
  // earlier run cannot end the new one.
  EXPECT_EQ(WritesFrom(0), (Writes{{0x27C, 0}, {0x280, 0}, {0x800, 1}}));
  EXPECT_EQ(Reg(0x800), 1u);
  // No frame in progress: the stop is immediate.
  EXPECT_EQ(StreamingManagerMSeq_Stop(1000), 0);
  EXPECT_EQ(WritesFrom(0), (Writes{{0x280, 1}, {0x800, 0}}));
  // Already stopped: 0x280 is not touched.
  EXPECT_EQ(StreamingManagerMSeq_Stop(1000), 0);
  EXPECT_TRUE(WritesFrom(0).empty());
}

TEST_F(Streaming, StopWaitsForTheFrameThenAborts) {
  // A frame in progress; the sequencer acknowledges the stop after three polls.
  StreamingManagerMSeq_Start();
  camera->Registers().ScriptReads(0x27C, {1});
  // 0x280 holds the stop request and reads 0 once the sequencer has taken it. Three reads of 1
  // followed by 0 fit well within the time-out.
  camera->Registers().ScriptReads(0x280, {1, 1, 1, 0});
  WritesFrom(0);
  EXPECT_EQ(StreamingManagerMSeq_Stop(1000), 0);
  EXPECT_EQ(WritesFrom(0), (Writes{{0x280, 1}, {0x800, 0}})) << "no abort needed";

  // It never acknowledges within the time-out: abort, then the run bit is cleared anyway.
  StreamingManagerMSeq_Start();
  camera->Registers().ScriptReads(0x27C, {1});
  // With a time-out of 30 the normal wait uses up three polls. Five more fall in the abort phase,
  // and the 0 after them counts as a late success.
  std::vector<uint32_t> late(3 + 5, 1);
  late.push_back(0);
  camera->Registers().ScriptReads(0x280, late);
  WritesFrom(0);
  EXPECT_EQ(StreamingManagerMSeq_Stop(30), 0) << "acknowledged during the abort polls";
  EXPECT_EQ(WritesFrom(0), (Writes{{0x280, 1}, {0x800, 0x201}, {0x800, 0}}));

  StreamingManagerMSeq_Start();
  camera->Registers().ScriptReads(0x27C, {1});
  // These ones outlast the normal wait and the ten abort polls, so the stop reports -1. The run
  // bit is cleared all the same, and the sequencer does not stay on after a failed stop.
  camera->Registers().ScriptReads(0x280, std::vector<uint32_t>(3 + 10, 1));
  WritesFrom(0);
  EXPECT_EQ(StreamingManagerMSeq_Stop(30), -1);
  EXPECT_EQ(WritesFrom(0), (Writes{{0x280, 1}, {0x800, 0x201}, {0x800, 0}}));
  EXPECT_EQ(Reg(0x800), 0u);
}

// The length sent is the payload plus the trailer page of 1024 dwords. For 40,960 bytes that is
// 10,240 + 1024 = 11 packets of 1024, so the last one is full and the count is 11 - 2 = 9. With a
// remainder the count is the number of full packets less one.
TEST(StreamingPackets, ParametersOfTheLastPacket) {
  const struct {
    uint32_t payload, packet;
    uint32_t last;
    int32_t count;
    uint32_t enables;
  } cases[] = {
      {GetImagePayloadSize(1936, 1216, 0x01080001, 1), 1024, 768, 574, 0xFF},  // 575 full packets
      {4096 * 10, 1024, 1024, 9, 0xFF},  // a multiple of the packet: the last is full, count q - 2
      {16, 1023, 5, 0, 0xFF},  // 1028 dwords: one full and a short one
      {0, 1023, 1, 0, 0x0F},   // 1024 dwords: a last packet of one dword
  };
  for (const auto& c : cases) {
    PacketParameters p{};
    ASSERT_EQ(StreamingPacketParameters(c.payload, c.packet, 0x0100, &p), 0);
    EXPECT_EQ(p.lastLength, c.last) << c.payload;
    EXPECT_EQ(p.count, c.count) << c.payload;
    // A packet of a single dword must leave the enables of its last dword at 0, as PCI Express
    // requires, hence 0x0F in the fourth row and 0xFF elsewhere.
    EXPECT_EQ(p.lastHeader1, 0x01000000u | c.enables) << c.payload;
    EXPECT_EQ(p.lastHeader0, 0x60000000u | c.last);
    // The same length in two header forms: PCI Express marks a write with a four-dword header by
    // 0x6 in the top digit and one with a three-dword header by 0x4.
    EXPECT_EQ(p.lastHeader0Short, 0x40000000u | c.last);
  }
  PacketParameters p{};
  EXPECT_EQ(StreamingPacketParameters(100, 0, 0, &p), -1) << "no division by a packet of 0 dwords";
  EXPECT_EQ(StreamingChannelSetPageAndPacketSize(0), -1);
  EXPECT_EQ(StreamingChannelSetPageAndPacketSize(4096), 1024);
}

// Bits 16 to 23 of the format code are the bits per pixel. 0x010C0047 has 0x0C = 12, so three
// pixels take 36 bits, and a single pixel counts as 2 bytes. 0x02180014 has 24 bits: 2 * 2 * 3
// bytes * 3 planes = 36.
TEST(StreamingPackets, PayloadSizesRoundToDwords) {
  EXPECT_EQ(GetImagePayloadSize(1936, 1216, 0x01080001, 1), 2354176u);
  EXPECT_EQ(GetImagePayloadSize(3, 1, 0x01080001, 1), 4u);   // 3 bytes up to a dword
  EXPECT_EQ(GetImagePayloadSize(3, 1, 0x010C0047, 1), 8u);   // 36 bits: 5 bytes, then 8
  EXPECT_EQ(GetImagePayloadSize(2, 2, 0x02180014, 3), 36u);  // planes count
  EXPECT_EQ(GetBytesPerPixel(0x010C0047), 2u);
}

TEST_F(Streaming, TheFrameBlockAndShortFrames) {
  // Sets the packet length of 1024 dwords that the block and the short frame below are computed
  // with.
  StreamingChannelSetPageAndPacketSize(4096);
  uint8_t block[80];
  // The fill makes the zero words meaningful: they must have been written and not just left alone.
  // Each group of four words carries its value in the last one, words 3, 7, 11, 15 and 19.
  std::memset(block, 0xEE, sizeof block);
  StreamingFillDynVarBlock(2354176, block);
  const auto word = [&](int i) { return zo::LoadBe32(block + 4 * i); };
  EXPECT_EQ(word(3), 0x010000FFu);
  EXPECT_EQ(word(7), 0x60000300u);
  EXPECT_EQ(word(11), 574u);
  EXPECT_EQ(word(15), 0x40000300u);
  EXPECT_EQ(word(19), 2354176u);
  for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18}) EXPECT_EQ(word(i), 0u) << i;

  WritesFrom(0);
  // With payload 0 the trailer's 1024 dwords are exactly one full packet. The rule for exact
  // multiples, packets less two, then gives a count of 1 - 2 = -1, which is the value expected at
  // 0x254.
  StreamingProgramShortFrame(0);  // chunk mode with the image chunk off: the trailer alone
  EXPECT_EQ(WritesFrom(0), (Writes{{0x398, 0}, {0x2B0, 0x010000FF}, {0x2B4, 0x60000400}, {0x250, 0x40000400},
                                   {0x254, static_cast<uint32_t>(-1)}, {0x344, 1}}));
}

// The format word and the chunk word are remembered separately. Changing one writes that one
// alone, as the last step shows, and repeating both writes nothing.
TEST_F(Streaming, FormatAndChunkWordsAreWrittenOnlyWhenTheyChange) {
  ASSERT_EQ(StreamingManagerMSeq_Prepare(4096, 128), 0);
  WritesFrom(0);
  StreamingSetStreamFormat(0x01080001, true, true);
  EXPECT_EQ(WritesFrom(0), (Writes{{0x39C, 0x01080001}, {0x3A0, 0x8003}})) << "the first start writes both";
  StreamingSetStreamFormat(0x01080001, true, true);
  EXPECT_TRUE(WritesFrom(0).empty());
  StreamingSetStreamFormat(0x01100005, false, false);
  EXPECT_EQ(WritesFrom(0), (Writes{{0x39C, 0x01100005}, {0x3A0, 0}}));
  StreamingSetStreamFormat(0x01100005, true, true);
  EXPECT_EQ(WritesFrom(0), (Writes{{0x3A0, 0x8003}}));
}

// A trailer page as the FPGA writes it: big-endian fields.
struct Trailer {
  // Zeroed at the start, so any field a test does not set reads as 0.
  uint8_t bytes[kTrailerBytes] = {};
  // Puts the most significant byte first whatever the host's byte order, and returns the object so
  // that calls can be chained.
  Trailer& Put32(uint32_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    return *this;
  }
  Trailer& Put64(uint32_t offset, uint64_t v) {
    Put32(offset, static_cast<uint32_t>(v >> 32));
    return Put32(offset + 4, static_cast<uint32_t>(v));
  }
};

// A trailer that passes all plausibility checks. The two times differ by 5000, which becomes the
// exposure time, and both lie above 32 bits so that a truncated read would show. The height is not
// stored: it follows from the data size, 2,354,176 bytes / 1936 bytes per line = 1216.
Trailer GoodTrailer() {
  Trailer t;
  t.Put64(0x00, 0x100000000ull + 1000).Put64(0x08, 0x100000000ull + 6000).Put64(0x10, 77);
  t.bytes[0x42] = 0xFF, t.bytes[0x43] = 0xFF;
  t.Put32(0x44, 11).Put32(0x48, 12);
  for (uint32_t i = 0; i < 4; ++i) t.Put32(0x4C + 4 * i, 20 + i);
  t.Put32(0x70, 3).Put32(0x74, 16).Put32(0x78, 8).Put32(0x7C, 1936);
  for (uint32_t i = 0; i < 5; ++i) t.Put32(0x84 + 4 * i, 100 + i);
  t.Put32(0x98, 0xC0FFEE).Put32(0xA0, 5).Put32(0xA4, 0x01080001).Put32(0xA8, 2354176);
  return t;
}

TEST(InfoChunk, FieldsComeFromTheTrailer) {
  const Trailer t = GoodTrailer();
  InfoChunk c;
  ChunkSummary s;
  // Filled so that the zeros expected in counters 4 to 7, which the trailer does not have, must
  // come from the call.
  std::memset(&c, 0xEE, sizeof c);
  ASSERT_EQ(ConstructInfoChunk(&c, t.bytes, &s), 112);
  EXPECT_EQ(c.ChunkOffsetX, 16u);
  EXPECT_EQ(c.ChunkOffsetY, 8u);
  EXPECT_EQ(c.ChunkWidth, 1936u);
  EXPECT_EQ(c.ChunkHeight, 1216u);
  EXPECT_EQ(c.ChunkPixelFormat, 0x01080001u);
  // Copied first because EXPECT_EQ takes its arguments by reference, and a reference to an
  // unaligned field of a packed structure is not allowed.
  const uint64_t timestamp = c.ChunkTimestamp;  // unaligned in the packed layout
  EXPECT_EQ(timestamp, 0x100000000ull + 1000);
  EXPECT_EQ(c.ChunkLineStatusAll, 0xEFFFu) << "bit 12 cleared";
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(c.ChunkCounterValue[i], 20 + i);
  for (uint32_t i = 4; i < 8; ++i) EXPECT_EQ(c.ChunkCounterValue[i], 0u);
  EXPECT_EQ(c.ChunkTimerValue[0], 11u);
  EXPECT_EQ(c.ChunkTimerValue[1], 12u);
  EXPECT_EQ(c.ChunkExposureTime, 5000u);
  EXPECT_EQ(c.ChunkSequencerSetActive, 3u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(c.ChunkGain[i], 100 + i);
  EXPECT_EQ(c.ChunkzoCustomIdentifier, 0xC0FFEEu);
  EXPECT_EQ(c.chunkId, 0x44455569u);
  EXPECT_EQ(c.chunkLength, 104u);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&c);
  // The id follows the 104 data bytes, and 104 is 0x68. The trailer is big-endian but the chunk
  // made from it is little-endian, so 0x44455569 starts with 0x69.
  EXPECT_EQ(raw[0x68], 0x69) << "little-endian chunk id at 0x68";
  EXPECT_EQ(s.width, 1936u);
  EXPECT_EQ(s.height, 1216u);
  // The summary counts the trailer page along with the image.
  EXPECT_EQ(s.dataSize, 2354176u + 4096);
  EXPECT_EQ(s.frameId, 77u);
  EXPECT_EQ(s.statusFlags, 5u);
  EXPECT_EQ(s.reserved, 0u);
}

// Each row spoils one field of an otherwise good trailer, so a refusal can only come from that
// field. A refused trailer returns 0 and leaves one message in the log.
TEST(InfoChunk, ImplausibleTrailersAreRefused) {
  const struct {
    const char* what;
    uint32_t offset, value;
  } cases[] = {
      {"width 0", 0x7C, 0},
      {"width above 0x8000", 0x7C, 0x8001},
      {"pixel format above 0x0FFFFFFF", 0xA4, 0x10080001},
      {"0 bits per pixel", 0xA4, 0x01000001},
      {"offset X outside any sensor", 0x74, 0xFFFFFFF0},
      {"offset Y outside any sensor", 0x78, 0x10000},
      {"more data than a frame holds", 0xA8, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    Trailer t = GoodTrailer();
    t.Put32(c.offset, c.value);
    InfoChunk chunk;
    ChunkSummary s;
    // The log keeps growing over the tests, so its length is noted here and only the text added
    // afterwards is searched.
    const size_t logged = pcietest::CoreLog().size();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ConstructInfoChunk(&chunk, t.bytes, &s), 0) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    EXPECT_NE(pcietest::CoreLog().substr(logged).find("Serious nonsense in the chunk data - ignore it all!\n"),
              std::string::npos) << c.what;
  }
  // Near the limit the height is still right (no 32-bit overflow of data size x 8).
  Trailer t = GoodTrailer();
  // 0x40000000 bytes * 8 is 0x200000000 bits, which would become 0 in 32 bits. Divided by 0x8000 *
  // 16 bits per line it gives 0x4000 lines. The width 0x8000 is the largest one accepted.
  t.Put32(0x7C, 0x8000).Put32(0xA4, 0x01100007).Put32(0xA8, 0x40000000);
  InfoChunk chunk;
  // The summary is optional; a null pointer is passed for it here.
  ASSERT_EQ(ConstructInfoChunk(&chunk, t.bytes, nullptr), 112);
  EXPECT_EQ(chunk.ChunkHeight, 0x4000u);
}

// A packet spends 16 bytes on overhead, so one of 16 bytes or fewer carries nothing and the rate
// is 0 instead of a division by zero. In the last case 96,000 bytes need 1000 packets, or 112,000
// wire bytes. The lower limit of 1,120,000 allows 10 frames a second, returned in hundredths as
// 1000.
TEST(StreamingPackets, FrameRateRefusesAPacketWithoutPayload) {
  EXPECT_EQ(StreamingMaxFp100s(1000, 16, 1000000, 1000000), 0u);
  EXPECT_EQ(StreamingMaxFp100s(1000, 0, 1000000, 1000000), 0u);
  // 112 wire bytes per 96 payload bytes; the lower of bandwidth and limit counts.
  EXPECT_EQ(StreamingMaxFp100s(96 * 1000, 112, 2000000, 1120000), 1000u);
}

TEST(FrameBuffer, SegmentsStackBelowTheTop) {
  // The layout is kept between calls and tests, so each test starts by clearing it.
  FB_Reset();
  ASSERT_EQ(FB_AllocateFrameBufferMemory(2, 0x100000), 0);
  ASSERT_EQ(FB_AllocateFrameBufferMemory(1, 0x80000), 0);
  uint32_t size = 0;
  // Segments are placed downwards from 0x1000000 in the order they are asked for: 0x1000000 -
  // 0x100000 = 0xF00000, then less 0x80000 = 0xE80000. Segment 0, the frame store, starts at 0 and
  // ends 0x1000 below the lowest one.
  EXPECT_EQ(FB_GetAddressOfMemorySegment(2, &size), 0xF00000u);
  EXPECT_EQ(size, 0x100000u);
  EXPECT_EQ(FB_GetAddressOfMemorySegment(1, &size), 0xE80000u);
  EXPECT_EQ(FB_GetAddressOfMemorySegment(0, &size), 0u);
  EXPECT_EQ(size, 0xE7F000u);
  // A second size for a placed row keeps its address.
  ASSERT_EQ(FB_AllocateFrameBufferMemory(1, 0x40000), 0);
  EXPECT_EQ(FB_GetAddressOfMemorySegment(1, &size), 0xE80000u);
  EXPECT_EQ(size, 0x40000u);
  EXPECT_EQ(FB_GetAddressOfMemorySegment(0, &size), 0u);
  EXPECT_EQ(size, 0xEBF000u);
  EXPECT_EQ(FB_AllocateFrameBufferMemory(3, 0x1000000), -1) << "no room left for the frame store";
  // Rows run from 0 to 3, so 4 is refused however small the size is.
  EXPECT_EQ(FB_AllocateFrameBufferMemory(4, 16), -1);
  EXPECT_EQ(FB_GetAddressOfMemorySegment(-1, &size), 0u);
  EXPECT_EQ(FB_SmartFrameRecall_RequestOrgAOI(0, 0, 0, 0, 64, 48, 1), 0x8002u);
}

TEST(FrameBuffer, FramesThatFit) {
  FB_Reset();
  FB_AllocateFrameBufferMemory(0, 0);  // frame store 0xFFF000
  // One frame takes its pixels plus 322, times two: 2,097,796 bytes. After one frame and 8448
  // bytes are set aside, 14,666,876 bytes are left, enough for 6 whole frames.
  const int64_t f = (1048576 + 322) * 2;
  EXPECT_EQ(f, 2097796);
  EXPECT_EQ(FB_GetNumberOfTotallyAvailableFrames(1024, 1024), static_cast<int>((0xFFF000 - f - 8448) / f));
  EXPECT_EQ(FB_GetNumberOfTotallyAvailableFrames(0, 1024), 0);
  // 65536 * 65536 is 2 to the power of 32 and would wrap to 0 in 32 bits, making a huge frame look
  // tiny.
  EXPECT_EQ(FB_GetNumberOfTotallyAvailableFrames(65536, 65536), 0) << "no overflow into a count";
}

TEST_F(Streaming, UserDataElements) {
  ControlChunk* e = nullptr;
  // Using the elements before they are allocated, or after they are freed, is an error and not a
  // crash; the end of the test checks the second case.
  EXPECT_EQ(SensorCtrlGetUserDataElement(0, &e), -4) << "before allocation";
  EXPECT_EQ(SensorCtrlUpdateUserDataElements(), -4);
  ASSERT_EQ(sctrl_multi_init(&g_sensorCtrl20), 0);  // as the system start does, before the elements
  sctrl_multi_set_reg_write_functions(&g_sensorCtrl20, sctrl_multi_io_write, 1);
  ASSERT_EQ(SensorCtrlAllocateUserDataElements(), 0);
  const struct {
    int index;
    uint8_t address, length;
  } elements[] = {{g_UserDataElementIndexAoiAndSequencerSet, 0x17, 44},
                  {g_UserDataElementIndexBinning, 0x37, 32},
                  {g_UserDataElementIndexWhiteBalance, 0x47, 16},
                  {g_UserDataElementIndexMicroSequencer, 0x57, 80}};
  for (const auto& x : elements) {
    ASSERT_EQ(SensorCtrlGetUserDataElement(x.index, &e), 0);
    EXPECT_EQ(e->command, x.address);
    EXPECT_EQ(e->length, x.length);
    EXPECT_NE(e->data, nullptr);
  }
  // These indices have no element behind them even after the allocation and must keep returning
  // the error.
  for (int index : {g_UserDataElementIndexFramebuffer, g_UserDataElementIndexDPC, 4})
    EXPECT_EQ(SensorCtrlGetUserDataElement(index, &e), -4) << index;

  // Before the controller's program exists the elements have no place: nothing is written.
  WritesFrom(0);
  ASSERT_EQ(SensorCtrlUpdateUserDataElements(), 0);
  EXPECT_TRUE(WritesFrom(0).empty());

  // The program lays them out one after the other; updates rewrite them there. Area only: one
  // element goes to the controller (command word and data words), then all four, none over another.
  ASSERT_EQ(sctrl_multi_init_ctrl_ram(&g_sensorCtrl20), 0);
  uint8_t commands[32] = {}, lengths[32] = {};
  // Our four elements start at position 3 of the packet layout, behind the entries in front of
  // them, and keep the order of the table above.
  ASSERT_EQ(sctrl_multi_get_ctrl_packet_layouts(&g_sensorCtrl20, commands, lengths), 4);
  EXPECT_EQ((std::vector<uint8_t>(commands + 3, commands + 7)), (std::vector<uint8_t>{0x17, 0x37, 0x47, 0x57}));
  SensorCtrlSetUpdateUserDataNecessary(1);
  // Limits just the next transfer. The one after it sends all four elements again, and only then
  // is the pending mark cleared.
  SensorCtrlUpdateAOIAndSequencerSetOnly();
  WritesFrom(0);
  ASSERT_EQ(SensorCtrlUpdateUserDataElements(), 0);
  const Writes areaOnly = WritesFrom(0);
  // One command word, then one register word for every data byte: 1 + 44. A full transfer is
  // therefore 4 commands + 172 bytes = 176 words.
  ASSERT_EQ(areaOnly.size(), 1u + 44);
  EXPECT_EQ(areaOnly.front().second, 0x117u) << "the area's command word";
  EXPECT_GT(areaOnly.front().first, 0x20000u + 4 * 2094) << "after the header and the groups";
  EXPECT_TRUE(SensorCtrlIsUpdateUserDataNecessary()) << "the other elements still to go";
  ASSERT_EQ(SensorCtrlUpdateUserDataElements(), 0);
  const Writes all = WritesFrom(0);
  EXPECT_EQ(all.size(), 4u + 44 + 32 + 16 + 80);
  EXPECT_FALSE(SensorCtrlIsUpdateUserDataNecessary());
  std::set<uint64_t> words;
  // Inserting an offset a second time returns false, so two elements sharing a word would fail
  // here.
  for (const auto& [offset, value] : all) EXPECT_TRUE(words.insert(offset).second) << "word " << offset << " twice";

  // The frame interrupt's sequencer limits its own transfer: a transfer of another thread between
  // its limit and its transfer still writes every element, and the sequencer's writes one.
  std::promise<void> limited, transferred;
  std::thread sequencer([&] {
    SensorCtrlUpdateAOIAndSequencerSetOnly();
    limited.set_value();
    transferred.get_future().wait();
    SensorCtrlUpdateUserDataElements();
  });
  limited.get_future().wait();
  ASSERT_EQ(SensorCtrlUpdateUserDataElements(), 0);
  EXPECT_EQ(WritesFrom(0).size(), all.size()) << "the dispatcher's transfer";
  transferred.set_value();
  sequencer.join();
  EXPECT_EQ(WritesFrom(0).size(), areaOnly.size()) << "the sequencer's transfer";
  EXPECT_EQ(SensorCtrlFreeUserDataElements(), 0);
  // The controller must drop its entries as well, since they refer to elements that have just been
  // freed.
  EXPECT_EQ(g_sensorCtrl20.chunkCount, 0u) << "the controller's elements are cleared";
  EXPECT_EQ(SensorCtrlGetUserDataElementCount(), 0);
  WritesFrom(0);
  EXPECT_NE(SensorCtrlUpdateUserDataElements(), 0);
  EXPECT_TRUE(WritesFrom(0).empty()) << "nothing left to write";
  EXPECT_EQ(SensorCtrlFreeUserDataElements(), -4);
}

}  // namespace

namespace {

class MseqCode : public fpgatest::FpgaFixture {
 protected:
  // Returns the values written since the last call without their offsets, so a program can be
  // compared as a plain list of words.
  std::vector<uint32_t> Words() {
    std::vector<uint32_t> words;
    for (auto& [offset, value] : WritesFrom(0)) words.push_back(value);
    return words;
  }
};

using Program = std::vector<uint32_t>;

// A builder takes the word address to start at and returns the next free one, so the difference is
// the number of words: the subtraction goes from 10 to 25 and emits 15. Jump targets are absolute
// addresses: the wait started at 7 jumps back with 0x85000007, and the subtraction leaves with
// 0x80000019, where 0x19 is 25.
TEST_F(MseqCode, BuildersEmitTheirWords) {
  const struct {
    const char* what;
    int (*build)();
    int next;
    Program words;
  } cases[] = {
      {"shift left 31", [] { return mseqShiftLeftAC(0, 31); }, 4, {0x26800003, 0x26800006, 0x26800005, 0x26800004}},
      {"shift left 32 is none", [] { return mseqShiftLeftAC(0, 32); }, 0, {}},
      {"shift left 16", [] { return mseqShiftLeftAC(0, 16); }, 1, {0x26800002}},
      {"AD to AC 20", [] { return mseqShiftLeftADResultToAC(0, 20); }, 4,
       {0x27800FFF, 0x24000000, 0x26800002, 0x26800006}},
      {"AD to AC 8", [] { return mseqShiftLeftADResultToAC(0, 8); }, 4, {0x27C00100, 0x20800001, 0x24000000, 0x26800001}},
      {"shift right 8", [] { return mseqShiftRightAC(0, 8); }, 5,
       {0x26800003, 0x27200000, 0x27C00100, 0x20800001, 0x24000000}},
      {"shift right 0", [] { return mseqShiftRightAC(0, 0); }, 0, {}},
      {"wait on FIFO", [] { return mseqWaitOnFifo(7, 6, 255); }, 13,
       {0x68000000, 0x04000000, 0x248000FF, 0x27200000, 0x27800006, 0x85000007}},
      {"length", [] { return mseqLoadLengthInACForSendRAMIndirect(0, 0x1234); }, 6,
       {0x01000234, 0x27C00080, 0x20800001, 0x24000000, 0x26800001, 0x26800004}},
      {"FIFO control data with flag", [] { return mseqACLoadFifoCtrlData(0, 2, 1); }, 4,
       {0x04000000, 0x05000000, 0x26800001, 0x25000000}},
      {"FIFO control data", [] { return mseqACLoadFifoCtrlData(0, 3, 0); }, 9,
       {0x04000000, 0x27200000, 0x04000000, 0x26800001, 0x25000000, 0x27200000, 0x04000000, 0x26800002, 0x25000000}},
      {"subtract", [] { return mseqSubtract64(10, 1, 2, 3, 4, 5, 0x1006); }, 25,
       {0x01000003, 1, 0x20000000, 0x10F00005, 0x01000004, 2, 0x20000000, 0x10F00006, 0x01000002, 4, 0x87000016,
        0x80000019, 5, 0x20800001, 0x10F00005}},
  };
  for (const auto& c : cases) {
    // Drops anything written before, so that the comparison holds this builder's words alone.
    WritesFrom(0);
    EXPECT_EQ(c.build(), c.next) << c.what;
    EXPECT_EQ(Words(), c.words) << c.what;
  }
  const uint32_t block[2] = {0x11223344, 0xA0B0C0D0};
  // The address 3 is counted in words, so the block begins at byte 12. The bytes of each word are
  // reversed on the way: 0x11223344 arrives as 0x44332211.
  EXPECT_EQ(mseqWriteBlockSwapped(3, block, 2), 5);
  EXPECT_EQ(WritesFrom(0), (Writes{{12, 0x44332211}, {16, 0xD0C0B0A0}}));
}

}  // namespace

namespace {

TEST(ChunkFramework, LayoutCounterAndExtraction) {
  ChunkDescriptor d[3];
  // The array starts out uninitialised, so it is cleared before single fields are set.
  ChunkDescriptorsMemset(d, 3);
  d[0].size = 104, d[2].size = 8;
  EXPECT_EQ(GetFullPayloadSize(d, 3), 112u);
  uint32_t key = 0, mask = 0;
  // The first change from a zero counter gives 1; an unchanged key and mask keep it.
  EXPECT_EQ(GetChunkLayoutID(d, 3, 5, &key, &mask, 0), 1u);
  // Each descriptor with a size sets the bit of its index: 0 and 2 give binary 101. Giving
  // descriptor 1 a size changes the mask, and the counter moves to 2.
  EXPECT_EQ(mask, 0b101u);
  EXPECT_EQ(GetChunkLayoutID(d, 3, 5, &key, &mask, 1), 1u);
  d[1].size = 4;
  EXPECT_EQ(GetChunkLayoutID(d, 3, 5, &key, &mask, 1), 2u);
  EXPECT_EQ(GetChunkLayoutID(d, 3, 6, &key, &mask, 0xFFFFFFFF), 1u) << "never 0 after wrapping";
  EXPECT_EQ(GetChunkLayoutID(d, 3, 6, &key, &mask, 0), 1u) << "a zero counter becomes 1";

  // Only enabled descriptors of the id with an extractor move the offset.
  const ChunkExtractor add = [](ChunkDescriptor* self, uint32_t offset, void*) { return offset + self->size; };
  d[0].enabled = 1, d[0].chunkId = 9, d[0].extractor = add;
  d[1].enabled = 0, d[1].chunkId = 9, d[1].extractor = add;
  d[2].enabled = 1, d[2].chunkId = 7, d[2].extractor = add;
  // Descriptor 1 is disabled and descriptor 2 has another id, so only the first one adds its size:
  // 100 + 104 = 204.
  EXPECT_EQ(ExtractAllChunkDataFromStream(nullptr, d, 3, 100, 9), 204u);
  ChunkDescriptorsInit(d, 3);
  EXPECT_EQ(GetFullPayloadSize(d, 3), 0u);
  EXPECT_EQ(d[0].chunkId, 9u) << "init keeps the id";

  // The first argument picks the rule: 2 passes the given count through, 3 gives a single frame
  // and 1 gives 0.
  EXPECT_EQ(GetDuzudavFrameCount(2, 17), 17u);
  EXPECT_EQ(GetDuzudavFrameCount(3, 17), 1u);
  EXPECT_EQ(GetDuzudavFrameCount(1, 17), 0u);
}

}  // namespace
