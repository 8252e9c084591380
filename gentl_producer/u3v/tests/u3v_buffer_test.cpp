// A block from the simulated camera completed into a U3V buffer as the stream's reads place it:
// geometry from the camera's SIRM, pixels at their place, short transfers and trailer faults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gencp.h"
#include "sim/u3v/camera.h"
#include "u3v_buffer.h"
#include "u3v_stream_protocol.h"

namespace {

// Drives a simulated camera and a buffer together without a USB layer. The fixture sets up a small
// image, computes the geometry from the camera's stream registers and writes the resulting sizes
// back. Each test then takes a block from the camera, may damage its trailer, and passes its
// transfers to the buffer in stream order. Flags, filled size and pixels show what the buffer made
// of them.
constexpr uint64_t kSirm = sim::u3v::Map::SIRM;

class BlockCompletion : public testing::Test {
 protected:
  void SetUp() override {
    sim::u3v::CameraConfig config;
    config.maxPacketSize = 64;
    camera = std::make_unique<sim::u3v::Camera>(config);
    // Width and height come first because the payload size is read from the camera below: 100 x 10
    // gives 1000 bytes. Of these 3 x 256 = 768 go into full transfers, 192 into final 1 and the
    // last 40 into final 2, whose size is rounded up to 64.
    Write(sim::u3v::FeatureRegs::Width, 100);
    Write(sim::u3v::FeatureRegs::Height, 10);
    u3v::GeometryInput in{camera->U32(kSirm), 64, camera->U64(kSirm + 8), camera->U32(kSirm + 0x10),
                          camera->U32(kSirm + 0x14), 256};
    ASSERT_EQ(u3v::ComputeGeometry(in, &geometry), u3v::GeometryProblem::None);
    ASSERT_EQ(geometry.transfersPerBuffer, 7u);  // leader, 3 × 256, final 1 of 192, final 2, trailer
    ASSERT_EQ(geometry.finalTransfer2Size, 64u);
    Write(kSirm + 0x18, geometry.leaderSize);
    Write(kSirm + 0x1C, geometry.transferSize);
    Write(kSirm + 0x20, geometry.transferCount);
    Write(kSirm + 0x24, geometry.finalTransfer1Size);
    Write(kSirm + 0x28, geometry.finalTransfer2Size);
    Write(kSirm + 0x2C, geometry.trailerSize);
    // Written last, when all transfer sizes are in place.
    Write(kSirm + 0x04, 1);
  }
  // Registers are set through a real write command with a fresh request id, not by reaching into
  // the camera. Exactly one acknowledge must come back, with status 0 at offset 4.
  void Write(uint64_t address, uint32_t value) {
    uint8_t cmd[64];
    const size_t n = u3v::BuildWriteMem(cmd, ++requestId, address, &value, 4);
    sim::u3v::Output out;
    camera->HandleCommand(cmd, n, out);
    ASSERT_EQ(out.acks.size(), 1u);
    ASSERT_EQ(u3v::Le16(out.acks[0].data() + 4), 0) << std::hex << address;
  }
  // Places the transfers as the stream's reads do: payload transfers straight into the buffer,
  // leader, final 2 and trailer through their scratch buffers.
  void Complete(GenTLBufferU3V& buffer, std::vector<sim::u3v::Packet> transfers) {
    ASSERT_EQ(transfers.size(), geometry.transfersPerBuffer);
    buffer.BeginBlock(geometry);
    buffer.ProcessLeader(transfers[0].data(), transfers[0].size());
    const uint32_t payloadTransfers = geometry.transferCount + (geometry.finalTransfer1Size != 0);
    for (uint32_t j = 0; j < payloadTransfers; ++j) {
      const auto& t = transfers[1 + j];
      // Index transferCount is reached only when there is a final 1, which has less room than a
      // full transfer: 192 instead of 256 here. The copy is limited to that room.
      const size_t room = j == geometry.transferCount ? geometry.finalTransfer1Size : geometry.transferSize;
      const size_t n = std::min(t.size(), room);
      // The place depends on the index alone, so a short transfer leaves a gap and does not shift
      // the ones after it. Final 1 lands at 3 x 256 = 768.
      std::memcpy(buffer.Base() + uint64_t{j} * geometry.transferSize, t.data(), n);
      // Only the count is passed, as the bytes are already in the buffer; the leader, final 2 and
      // trailer are handed over with their data.
      buffer.ProcessPayloadTransfer(j, n);
    }
    const auto& final2 = transfers[1 + payloadTransfers];
    buffer.ProcessFinalTransfer2(final2.data(), final2.size());
    buffer.ProcessTrailer(transfers.back().data(), transfers.back().size());
  }
  std::unique_ptr<sim::u3v::Camera> camera;
  u3v::StreamGeometry geometry;
  uint16_t requestId = 0;
};

TEST_F(BlockCompletion, AFullBlockLandsPixelForPixel) {
  GenTLBufferU3V buffer(nullptr, geometry.BufferBytes(), nullptr, 1000000000, nullptr, 64);
  // One buffer serves all three frames, so flags and counters of the earlier block must be gone
  // after BeginBlock.
  for (int frame = 0; frame < 3; ++frame) {
    sim::u3v::StreamBlock block = camera->NextBlock();
    Complete(buffer, block.transfers);
    const uint32_t flags = buffer.Flags();
    EXPECT_TRUE(flags & zo::bsfLeaderReceived);
    EXPECT_TRUE(flags & zo::bsfTrailerReceived);
    EXPECT_TRUE(flags & zo::bsfImagePresent);
    EXPECT_FALSE(flags & zo::bsfCorrupt);
    EXPECT_EQ(buffer.BlockResultFlags(), 0u);
    EXPECT_EQ(buffer.frameID, static_cast<uint64_t>(frame + 1));
    EXPECT_EQ(buffer.width, 100u);
    EXPECT_EQ(buffer.height, 10u);
    EXPECT_EQ(buffer.payloadType, 1u);
    EXPECT_EQ(buffer.packetsReceived, buffer.packetsExpected);
    ASSERT_EQ(buffer.sizeFilled, 1000u);
    // The 1000 payload bytes plus the 84 allowed for an image's leader and trailer.
    EXPECT_EQ(buffer.GetTransferSize(), 1084u);
    // The expected value depends on the frame id as well as the position, so the check is tied to
    // this block and not just to the image layout.
    for (uint64_t x = 0; x < 1000; ++x) ASSERT_EQ(buffer.Base()[x], sim::u3v::PixelValue(buffer.frameID, x)) << x;
  }
}

TEST_F(BlockCompletion, ShortTransfersAndTrailerFaultsNeverPassAsComplete) {
  GenTLBufferU3V buffer(nullptr, geometry.BufferBytes(), nullptr, 1000000000, nullptr, 64);
  camera->AddFault(sim::u3v::Fault::StreamShort, 1, 0);
  Complete(buffer, camera->NextBlock().transfers);
  EXPECT_EQ(buffer.BlockResultFlags(), zo::bsfIncomplete) << "the trailer claims bytes that never arrived";
  // The count stops inside the first transfer of 256 bytes, whatever the later transfers
  // delivered.
  EXPECT_EQ(buffer.sizeFilled, 128u) << "only the bytes before the gap count";

  // Each case damages the trailer of an otherwise complete block. A rejected or missing trailer
  // leaves the 1000 received bytes counted. Corruption shows in Flags() while the block result
  // stays 0; only a claim above what arrived, 1048576 against 1000, makes the result incomplete.
  struct TrailerCase {
    const char* name;
    void (*edit)(sim::u3v::Packet& trailer);
    uint32_t flagsSet, flagsClear;
    uint64_t sizeFilled;
    uint32_t result;
  } cases[] = {
      {"device status", [](sim::u3v::Packet& t) { u3v::PutLe16(t.data() + 16, 0xA100); }, zo::bsfCorrupt | zo::bsfTrailerReceived, 0,
       1000, 0},  // the valid payload size is not applied: the bytes received stand
      {"another block's trailer", [](sim::u3v::Packet& t) { u3v::PutLe64(t.data() + 8, 77); },
       zo::bsfCorrupt | zo::bsfTrailerReceived, 0, 1000, 0},
      {"claims more than arrived", [](sim::u3v::Packet& t) { u3v::PutLe64(t.data() + 20, 1u << 20); },
       zo::bsfTrailerReceived, zo::bsfCorrupt, 1000, zo::bsfIncomplete},
      {"cut trailer", [](sim::u3v::Packet& t) { t.resize(20); }, 0, zo::bsfTrailerReceived, 1000, 0},
      {"leader in the trailer's place", [](sim::u3v::Packet& t) { u3v::PutLe32(t.data(), u3v::kLeaderPrefix); }, 0,
       zo::bsfTrailerReceived, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transfers = camera->NextBlock().transfers;
    c.edit(transfers.back());
    Complete(buffer, transfers);
    // All bits of the first mask must be present and none of the second; other flags are left
    // open.
    EXPECT_EQ(buffer.Flags() & c.flagsSet, c.flagsSet);
    EXPECT_EQ(buffer.Flags() & c.flagsClear, 0u);
    EXPECT_EQ(buffer.sizeFilled, c.sizeFilled);
    EXPECT_EQ(buffer.BlockResultFlags(), c.result);
  }
  EXPECT_EQ(GenTLBufferU3V::THandleTypeToString(2), "htFinalTransfer2");
  EXPECT_EQ(GenTLBufferU3V::THandleTypeToString(9), "UNKNOWN GenTLBufferU3V::THandleType(9)");
}

}  // namespace
