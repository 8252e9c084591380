// Completion of read requests that received blocks: lost blocks, block results, the statistics copy,
// and cancelling a slot's background, active and queued requests. Blocks arrive through the
// classifier and are reassembled by the core.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture_core_fixture.h"

namespace gvcap {
namespace {

using test::BuildGvspFrame;
using test::GvspPacket;

class ReadCompletionTest : public CaptureCoreTest {
 protected:
  devio::Handle* OpenStream() {
    devio::Handle* h = OpenBound();
    ConfigureStream(h);
    EXPECT_EQ(Set<uint16_t>(h, IOCTL_GVCAP_SET_STREAM_MODE, 3), devio::ERROR_SUCCESS);
    return h;
  }
  void Send(uint64_t block, uint8_t format, uint32_t id, size_t bytes) {
    GvspPacket p;
    p.blockId = block;
    p.format = format;
    p.packetId = id;
    p.payload.assign(bytes, static_cast<uint8_t>(block + id));
    if (format == 1) p.payload[3] = 0x01;  // payload type image
    ASSERT_EQ(test::InjectFrame(kind, BuildGvspFrame(p)), ClassifyResult::Consumed);
  }
  void SendBlock(uint64_t block, uint32_t payloadPackets = 2, bool withTrailer = true) {
    Send(block, 1, 0, 36);
    for (uint32_t id = 1; id <= payloadPackets; ++id) Send(block, 3, id, 100);
    if (withTrailer) Send(block, 2, payloadPackets + 1, 8);
  }
};

TEST_F(ReadCompletionTest, LostBlocksAndBlockResultsAreCountedAtCompletion) {
  devio::Handle* h = OpenStream();
  // Block ids as they reach the stream, and the lost-block count after each completes. Setting the
  // mode again (0) forgets the last completed block, so the jump to the wrap counts nothing; a camera
  // that restarts its ids at 1 loses nothing.
  const std::pair<uint64_t, uint32_t> blocks[] = {{5, 0}, {8, 2}, {9, 2}, {0, 2}, {0xFFFD, 2},
                                                  {1, 3}, {2, 3}, {3, 3}, {1, 3}, {2, 3}};
  for (auto [block, lost] : blocks) {
    if (block == 0) {
      ASSERT_EQ(Set<uint16_t>(h, IOCTL_GVCAP_SET_STREAM_MODE, 3), devio::ERROR_SUCCESS);
      continue;
    }
    ReadRequest r;
    ASSERT_EQ(StartRead(h, r), devio::ERROR_IO_PENDING);
    SendBlock(block);
    size_t n = 0;
    ASSERT_EQ(Wait(h, r, &n), devio::ERROR_SUCCESS) << block;
    EXPECT_EQ(n, r.buffer.size());
    CaptureRequestHeader header = r.header();
    EXPECT_EQ(header.status, 0x1Fu) << block;
    EXPECT_EQ(header.packetsReceived, 2u);
    BlockStatistics copy;
    std::memcpy(&copy, r.buffer.data() + 80 + kArea1 + 8192, sizeof(copy));
    EXPECT_EQ(copy.lostBlocks, lost) << "copy appended to block " << block;
    EXPECT_EQ(copy.blockId, block);
  }
  FilterStatistics fs = Get<FilterStatistics>(h, IOCTL_GVCAP_GET_FILTER_STATISTICS);
  EXPECT_EQ(fs.blockResults.lostBlocks, 3u);
  EXPECT_EQ(fs.blockResults.complete, 9u);
  EXPECT_EQ(fs.blockResults.incomplete, 0u);
  EXPECT_EQ(fs.blockResults.noStoredLeader + fs.blockResults.noStoredTrailer + fs.blockResults.missingPayloadPackets, 0u);
  EXPECT_EQ(fs.readRequests.completedSuccessfully, 9u);
}

TEST_F(ReadCompletionTest, TimedOutBlockKeepsItsPacketsAndCountsNoResult) {
  devio::Handle* h = OpenStream();
  ResendParameters p = Get<ResendParameters>(h, IOCTL_GVCAP_GET_RESEND_PARAMS);
  p.enabled = 0;
  ASSERT_EQ(Set(h, IOCTL_GVCAP_SET_RESEND_PARAMS, p), devio::ERROR_SUCCESS);
  ReadRequest r(40);
  ASSERT_EQ(StartRead(h, r), devio::ERROR_IO_PENDING);
  SendBlock(3, 2, false);
  ASSERT_EQ(Wait(h, r), devio::ERROR_SUCCESS);
  CaptureRequestHeader header = r.header();
  EXPECT_EQ(header.status, 0x80100000u | 0x5u);
  EXPECT_EQ(header.packetsReceived, 2u);
  EXPECT_EQ(uint64_t{header.payloadBytes}, 200u);
  FilterStatistics fs = Get<FilterStatistics>(h, IOCTL_GVCAP_GET_FILTER_STATISTICS);
  EXPECT_EQ(fs.readRequests.completedTimedOut, 1u);
  EXPECT_EQ(fs.blockResults.complete + fs.blockResults.incomplete, 0u);
}

TEST_F(ReadCompletionTest, CancelReadsEndsBackgroundActiveAndQueuedRequests) {
  devio::Handle* h = OpenStream();
  ReadRequest older, newer, queued1, queued2;
  for (ReadRequest* r : {&older, &newer, &queued1, &queued2}) ASSERT_EQ(StartRead(h, *r), devio::ERROR_IO_PENDING);
  SendBlock(1, 2, false);
  Send(2, 1, 0, 36);  // a newer block: block 1 goes to the background
  ASSERT_NE(Slot(0).background, nullptr);
  ASSERT_EQ(Ioctl(h, IOCTL_GVCAP_CANCEL_READS, nullptr, 0), devio::ERROR_SUCCESS);
  for (ReadRequest* r : {&older, &newer, &queued1, &queued2}) EXPECT_EQ(Wait(h, *r), devio::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(older.header().status & 0x5u, 0x5u) << "the background block's header was written back";
  EXPECT_EQ(older.header().packetsReceived, 2u);
  FilterStatistics fs = Get<FilterStatistics>(h, IOCTL_GVCAP_GET_FILTER_STATISTICS);
  EXPECT_EQ(fs.readRequests.completedCancelled, 4u);
  EXPECT_EQ(fs.readRequests.outstanding, 0u);
  EXPECT_EQ(TimerUsers(), 0);
}

TEST_F(ReadCompletionTest, RequestsAndCancelsRaceWithTheReceivePathAndTheTimer) {
  devio::Handle* h = OpenStream();
  std::atomic<bool> stop{false};
  std::thread receive([&] {
    for (uint64_t block = 1; block <= 400 && !stop; ++block) SendBlock(block);
  });
  uint32_t started = 0;
  for (int i = 0; i < 120; ++i) {
    ReadRequest a(20), b(20);
    ASSERT_EQ(StartRead(h, a), devio::ERROR_IO_PENDING);
    ASSERT_EQ(StartReadBlock(h, b), devio::ERROR_IO_PENDING);
    started += 2;
    if (i % 7 == 0) {
      ASSERT_EQ(Ioctl(h, IOCTL_GVCAP_CANCEL_READS, nullptr, 0), devio::ERROR_SUCCESS);
    }
    if (i % 11 == 0) h->CancelIoEx(&b.ov);
    for (ReadRequest* r : {&a, &b}) {
      uint32_t result = Wait(h, *r);
      EXPECT_TRUE(result == devio::ERROR_SUCCESS || result == devio::ERROR_OPERATION_ABORTED) << result;
    }
  }
  stop = true;
  receive.join();
  FilterStatistics fs = Get<FilterStatistics>(h, IOCTL_GVCAP_GET_FILTER_STATISTICS);
  const ReadRequestCounters& c = fs.readRequests;
  EXPECT_EQ(c.received, started);
  EXPECT_EQ(c.outstanding, 0u);
  EXPECT_EQ(c.completedSuccessfully + c.completedCancelled + c.completedTimedOut, started);
  EXPECT_EQ(TimerUsers(), 0);
}

}  // namespace
}  // namespace gvcap
