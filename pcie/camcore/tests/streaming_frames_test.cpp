// Frames through the real path: the core starts the microsequencer through the host port and
// pcikmd, the simulated camera writes image and big-endian trailer page into buffers queued on
// pcikmd's ring, and the core turns each trailer into the info chunk.
#include <gtest/gtest.h>

#include <atomic>

#include "camcore/entry_points.h"
#include "camcore/fpgauio.h"
#include "camcore/streaming_manager.h"
#include "core_log_capture.h"
#include "pcikmd_fixture.h"
#include "sim/pcie/host_memory.h"
#include "sim/pcie/microsequencer.h"

namespace {

using pcikmd_test::Buffer;
namespace k = platform::kernel;

class StreamingFrames : public pcikmd_test::PcikmdFixture {
 protected:
  void SetUp() override {
    Start();
    ASSERT_EQ(fpgauio_init(0, ""), 0);
    g_pcieDeviceID = 0x0100;
    ASSERT_EQ(StreamingManagerMSeq_Prepare(4096, 128), 0);
    StreamingSetStreamFormat(0x01080001, false, false);  // Mono8
    camera->Engine().SetPayloadBytes(64 * 32);
  }
  void TearDown() override {
    EXPECT_EQ(StreamingManagerMSeq_Stop(1000), 0);
    fpgauio_cleanup();
    PcikmdFixture::TearDown();
  }
  // The trailer as the camera fills it, with the pixel format the core programmed.
  void UseTrailer(sim::pcie::TrailerFields fields) {
    camera->Engine().SetTrailerPage([this, fields](uint64_t frame, uint64_t bytes, uint8_t* page) mutable {
      fields.pixelFormat = camera->Registers().Load(0x39C);
      sim::pcie::FillTrailerPage(fields, frame, bytes, page);
    });
  }
  bool Deliver(Buffer& b) {
    if (pcikmd::QueueBuffer(ext, b.Address(), static_cast<uint32_t>(b.size), k::UserMode) != k::STATUS_SUCCESS)
      return false;
    uint32_t bytes = 0, sequence = 0;
    return pcikmd::WaitBuffer(ext, b.Address(), 10000, &bytes, &sequence) == k::STATUS_SUCCESS;
  }
};

TEST_F(StreamingFrames, EachFramesInfoChunkMatchesItsTrailer) {
  sim::pcie::TrailerFields fields;
  fields.width = 64;
  fields.offsetX = 8;
  fields.lineStatus = 0x1003;
  fields.counters[2] = 42;
  fields.gains[0] = 7;
  UseTrailer(fields);
  camera->Engine().QueueFrames(2);
  StreamingManagerMSeq_Start();
  for (uint64_t frame = 0; frame < 2; ++frame) {
    Buffer b(3 * 4096);
    ASSERT_TRUE(Deliver(b)) << frame;
    for (uint64_t o = 0; o < 64 * 32; o += 97) ASSERT_EQ(b.memory[o], sim::pcie::SimPixel(frame, o)) << o;
    InfoChunk chunk;
    ChunkSummary summary;
    ASSERT_EQ(ConstructInfoChunk(&chunk, b.memory + 2 * 4096, &summary), 112);
    EXPECT_EQ(chunk.ChunkWidth, 64u);
    EXPECT_EQ(chunk.ChunkHeight, 32u);
    EXPECT_EQ(chunk.ChunkOffsetX, 8u);
    EXPECT_EQ(chunk.ChunkPixelFormat, 0x01080001u);
    EXPECT_EQ(chunk.ChunkLineStatusAll, 0x0003u);
    EXPECT_EQ(chunk.ChunkCounterValue[2], 42u);
    EXPECT_EQ(chunk.ChunkGain[0], 7u);
    EXPECT_EQ(chunk.ChunkExposureTime, 5000u);
    EXPECT_EQ(summary.frameId, frame + 1);
    EXPECT_EQ(summary.dataSize, 64u * 32 + 4096);
  }
}

TEST_F(StreamingFrames, ACraftedTrailerIsRefused) {
  sim::pcie::TrailerFields fields;
  fields.width = 0;  // a camera that reports no width
  UseTrailer(fields);
  camera->Engine().QueueFrames(1);
  StreamingManagerMSeq_Start();
  Buffer b(3 * 4096);
  ASSERT_TRUE(Deliver(b));
  InfoChunk chunk;
  ChunkSummary summary;
  const size_t logged = pcietest::CoreLog().size();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ConstructInfoChunk(&chunk, b.memory + 2 * 4096, &summary), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the core writes to the kit's log";
  EXPECT_NE(pcietest::CoreLog().substr(logged).find("Serious nonsense"), std::string::npos);
}

}  // namespace
