// Block reassembly through the classifier: frames a test builds, read requests queued through devio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>

#include "capcore/block_reassembly.h"
#include "stream_test_fixture.h"

namespace captest {
namespace {

constexpr uint32_t kPayload = 100;
constexpr uint32_t kComplete = 0x1F;

class BlockReassembly : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    SetPayloadSize(kPayload);
  }
  // Leader, payload 1 ... count in the given order, trailer count + 1.
  void SendBlock(uint64_t block, const std::vector<uint32_t>& order, uint32_t count, bool extended = false) {
    Send(Leader(block, extended));
    for (uint32_t id : order) Send(Payload(block, id, kPayload, extended));
    Send(Trailer(block, count + 1, extended));
  }
  static void ExpectImage(const ReadRequest& r, uint64_t block, uint32_t count) {
    for (uint32_t id = 1; id <= count; ++id) {
      const auto expected = Ramp(block, id, kPayload);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), r.image.begin() + (id - 1) * kPayload))
          << "payload " << id;
    }
  }
  static std::vector<uint32_t> Ids(uint32_t from, uint32_t to) {
    std::vector<uint32_t> ids(to - from + 1);
    std::iota(ids.begin(), ids.end(), from);
    return ids;
  }
};

TEST_F(BlockReassembly, InOrderBlockCompletesWithEveryPart) {
  ReadRequest& r = NewRequest(64, 10 * kPayload, 0);
  Submit(r);
  SendBlock(7, Ids(1, 10), 10);
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  const Outcome h = r.header();
  EXPECT_EQ(h.status, kComplete);
  EXPECT_EQ(h.packetsReceived, 10u);
  EXPECT_EQ(h.payloadBytes, 10u * kPayload);
  EXPECT_EQ(h.packetPayloadSize, kPayload);
  EXPECT_EQ(h.resendRequests, 0u);
  ExpectImage(r, 7, 10);
  EXPECT_EQ(r.area1()[8 + 4], 0xA5) << "leader GVSP part in area 1";
  EXPECT_EQ(r.area2()[8 + 7], 0x5A) << "trailer GVSP part in area 2";
  for (uint32_t id = 0; id <= 11; ++id) EXPECT_EQ(r.state(id), kPacketStored) << id;
  EXPECT_EQ(r.state(12), kPacketNotSeen);
  EXPECT_TRUE(r.guardsIntact());
  EXPECT_TRUE(Sent().empty());
}

// Receive buffers split anywhere, also inside the GVSP header: copies walk the chain.
TEST_F(BlockReassembly, FramesInBufferChainsAreCopiedWhole) {
  ReadRequest& r = NewRequest(64, 3 * kPayload, 0);
  Submit(r);
  Send(Leader(12), {14, 47});
  Send(Payload(12, 1, kPayload), {42, 45, 51, 90, 91});
  Send(Payload(12, 2, kPayload), {60});
  Send(Payload(12, 3, kPayload), {43, 149});
  Send(Trailer(12, 4), {50});
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  EXPECT_EQ(r.header().status, kComplete);
  EXPECT_EQ(r.area1()[8 + 4], 0xA5);
  ExpectImage(r, 12, 3);
}

// Order on the wire does not matter: offsets come from packet ids; a second copy changes nothing.
TEST_F(BlockReassembly, OutOfOrderAndDuplicatePacketsAreStoredOnce) {
  ResendParameters p = Resend();
  p.enabled = 0;
  SetResend(p);
  ReadRequest& r = NewRequest(64, 6 * kPayload, 0);
  Submit(r);
  Send(Leader(3));
  for (uint32_t id : {3u, 1u, 2u, 2u, 6u, 5u, 4u, 3u}) Send(Payload(3, id, kPayload));
  Gvsp spoiled = Payload(3, 2, kPayload);
  std::fill(spoiled.body.begin(), spoiled.body.end(), 0xCC);
  Send(spoiled);  // a late duplicate with other bytes must not overwrite
  Send(Trailer(3, 7));
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  EXPECT_EQ(r.header().status, kComplete);
  EXPECT_EQ(r.header().packetsReceived, 6u);
  EXPECT_EQ(r.header().payloadBytes, 6u * kPayload);
  ExpectImage(r, 3, 6);
}

TEST_F(BlockReassembly, ExtendedIdsBlockAndMultiPartOffsets) {
  ReadRequest& r = NewRequest(16, 0x1000, 0);
  Submit(r);
  const uint64_t block = 0x0000000100000005ull;
  Send(Leader(block, true));
  // Multi-part data packets carry their own image offset (48 bits) after the 20-byte header.
  auto multiPart = [&](uint32_t id, uint64_t offset, uint8_t fill) {
    Gvsp p{block, id, 7, 0, true, 0, std::vector<uint8_t>(8 + 16, fill)};
    for (int i = 0; i < 6; ++i) p.body[2 + i] = static_cast<uint8_t>(offset >> (40 - 8 * i));
    return p;
  };
  Send(multiPart(1, 0x100, 0x11));
  Send(multiPart(2, 0x1000000010ull, 0x22));  // far beyond the image: flagged, never written
  Send(Trailer(block, 3, true));
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  const Outcome h = r.header();
  EXPECT_EQ(h.status & kComplete, kComplete);
  EXPECT_EQ(h.status & (kBlockError | kBlockPayloadBeyondImage), kBlockError | kBlockPayloadBeyondImage);
  EXPECT_EQ(h.payloadBytes, 16u);
  EXPECT_EQ(r.image[0x100], 0x11);
  EXPECT_EQ(r.image[0x10F], 0x11);
  EXPECT_EQ(std::count(r.image.begin(), r.image.begin() + 0x1000, 0x22), 0);
  EXPECT_TRUE(r.guardsIntact());
}

// A multi-zone or multi-part packet that holds only its header carries nothing: a copy of one
// ahead of the real packet must not take its id.
TEST_F(BlockReassembly, HeaderOnlyDataPacketsOfEveryLayoutDoNotCount) {
  const uint64_t block = 0x0000000100000009ull;
  for (uint8_t format : {uint8_t{6}, uint8_t{7}}) {
    SCOPED_TRACE(testing::Message() << "format " << int{format});
    ReadRequest& r = NewRequest(16, 32, 0);
    Submit(r);
    auto packet = [&](uint32_t id, uint64_t offset, size_t payload, uint8_t fill) {
      Gvsp p{block + format, id, format, 0, true, 0, std::vector<uint8_t>(8 + payload, fill)};
      for (int i = 0; i < 6; ++i) p.body[2 + i] = static_cast<uint8_t>(offset >> (40 - 8 * i));
      return p;
    };
    Send(Leader(block + format, true));
    Send(packet(1, 0, 0, 0));  // header only
    Send(packet(1, 0, 16, 0x11));
    Send(packet(2, 16, 16, 0x22));
    Send(Trailer(block + format, 3, true));
    ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
    const Outcome h = r.header();
    EXPECT_EQ(h.status, kComplete);
    EXPECT_EQ(h.packetsReceived, 2u);
    EXPECT_EQ(h.payloadBytes, 32u);
    EXPECT_EQ(std::count(r.image.begin(), r.image.begin() + 16, 0x11), 16);
    EXPECT_EQ(std::count(r.image.begin() + 16, r.image.begin() + 32, 0x22), 16);
  }
}

TEST_F(BlockReassembly, AllInPacketCompletesAtOnce) {
  ReadRequest& r = NewRequest(16, 256, 0);
  Submit(r);
  Gvsp p{9, 0, 4, 0, false, 0, std::vector<uint8_t>(44 + 120, 0)};
  p.body[3] = 0x01;  // image: 52 bytes of GVSP header and leader
  for (size_t i = 44; i < p.body.size(); ++i) p.body[i] = static_cast<uint8_t>(i);
  Send(p);
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  const Outcome h = r.header();
  EXPECT_EQ(h.status, kComplete);
  EXPECT_EQ(h.payloadBytes, 120u);
  EXPECT_EQ(r.area1()[8 + 3], 0x01);
  EXPECT_EQ(r.image[0], 44);
  EXPECT_EQ(r.image[119], static_cast<uint8_t>(163));
  EXPECT_EQ(r.image[120], kGuard) << "only the payload part reaches the image";
}

TEST_F(BlockReassembly, AreaBoundsAreFlaggedAndNeverWritten) {
  ResendParameters p = Resend();
  p.maxGap = 0;  // no limit: a huge jump must still not write past area 3
  SetResend(p);
  ReadRequest& r = NewRequest(8, 4 * kPayload, 200);
  Submit(r);
  Send(Gvsp{4, 0, 3, 0, false, 0, Ramp(4, 0, kPayload)});  // payload with id 0 (binds the request)
  Send(Payload(4, 1, kPayload));
  Send(Payload(4, 20, kPayload));        // id beyond area 3
  Send(Payload(4, 0xFFFFFF, kPayload));  // the largest standard id
  Send(Payload(4, 2, 5 * kPayload));     // more than the packet size: refused
  Send(Payload(4, 6, kPayload));         // offset beyond the image
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS) << "times out: success with its outcome in the header";
  const Outcome h = r.header();
  const uint32_t expected = kBlockError | kBlockPacketIdBeyondArea3 | kBlockPayloadBeyondImage |
                            kBlockPayloadIdZero | kBlockTimedOut;
  EXPECT_EQ(h.status & expected, expected);
  EXPECT_TRUE(r.guardsIntact());
  EXPECT_EQ(h.payloadBytes, kPayload);
  EXPECT_EQ(r.state(2), kPacketNotSeen);
  for (uint32_t id : {3u, 4u, 5u, 7u}) EXPECT_EQ(r.state(id), kPacketNotSeen) << "a gap ending beyond area 3 marks nothing";
  EXPECT_EQ(r.state(6), kPacketStored) << "stored though its offset lies beyond the image";
  EXPECT_TRUE(Sent().empty()) << "ids beyond area 3 are never asked for";
}

// A request that arrives in the middle of a block waits for the next leader; stragglers of a finished
// block do not bind it either.
TEST_F(BlockReassembly, IdleRequestJoinsOnlyAtABlockStart) {
  Send(Leader(5));
  Send(Payload(5, 1, kPayload));  // no request yet
  ReadRequest& first = NewRequest(64, 2 * kPayload, 0);
  ReadRequest& second = NewRequest(64, 2 * kPayload, 0);
  Submit(first);
  Submit(second);
  Send(Payload(5, 2, kPayload));
  Send(Trailer(5, 3));
  EXPECT_FALSE(Done(first));
  SendBlock(6, Ids(1, 2), 2);
  ASSERT_EQ(Wait(first), devio::ERROR_SUCCESS);
  EXPECT_EQ(first.header().status, kComplete);
  ExpectImage(first, 6, 2);
  Send(Leader(6));  // a late copy of the finished block's leader
  Send(Payload(6, 2, kPayload));
  EXPECT_FALSE(Done(second));
  SendBlock(7, Ids(1, 2), 2);
  ASSERT_EQ(Wait(second), devio::ERROR_SUCCESS);
  ExpectImage(second, 7, 2);
}

// A camera that restarts its ids after a few blocks: the leader of the new run takes a request at
// once (with a request waiting and with one already bound to an unfinished block), rather than the
// run's first block going as a straggler.
TEST_F(BlockReassembly, ARestartedRunOfBlockIdsIsTakenFromItsFirstBlock) {
  for (uint64_t block = 1; block <= 5; ++block) {
    ReadRequest& r = NewRequest(64, 2 * kPayload, 0);
    Submit(r);
    SendBlock(block, Ids(1, 2), 2);
    ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  }
  ReadRequest& unfinished = NewRequest(64, 2 * kPayload, 0);
  Submit(unfinished);
  Send(Leader(6));
  Send(Payload(6, 1, kPayload));  // the camera restarts in the middle of block 6
  for (uint64_t block : {1u, 2u}) {
    ReadRequest& r = NewRequest(64, 2 * kPayload, 0);
    Submit(r);
    SendBlock(block, Ids(1, 2), 2);
    ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS) << "block " << block;
    EXPECT_EQ(r.header().status, kComplete) << "block " << block;
    ExpectImage(r, block, 2);
  }
  EXPECT_TRUE(Done(unfinished));
}

// Without resend nothing can bring back what a block lost: a waiting request joins only at a leader,
// and a block that cannot complete gives its request back as soon as a newer block finds no request
// to take it.
TEST_F(BlockReassembly, WithoutResendNoRequestIsHeldByABlockThatCannotComplete) {
  ResendParameters p = Resend();
  p.enabled = 0;
  SetResend(p);
  ReadRequest& first = NewRequest(64, 4 * kPayload, 0);
  Submit(first);
  Send(Payload(5, 1, kPayload));  // block 5 lost its leader
  Send(Payload(5, 2, kPayload));
  Send(Trailer(5, 3));
  EXPECT_FALSE(Done(first)) << "joins no block in its middle";
  SendBlock(6, Ids(1, 2), 2);
  ASSERT_EQ(Wait(first), devio::ERROR_SUCCESS);
  EXPECT_EQ(first.header().status, kComplete);
  ExpectImage(first, 6, 2);

  ReadRequest& lonely = NewRequest(64, 4 * kPayload, 0);
  Submit(lonely);
  Send(Leader(7));
  Send(Payload(7, 1, kPayload));  // payload 2 lost
  Send(Payload(7, 3, kPayload));
  Send(Trailer(7, 4));
  EXPECT_FALSE(Done(lonely));
  Send(Leader(8));  // finds no request: the active block gives its request back
  ASSERT_EQ(Wait(lonely), devio::ERROR_SUCCESS);
  EXPECT_EQ(lonely.header().status & kBlockAllPayload, 0u);
  EXPECT_EQ(lonely.header().packetsReceived, 2u);
}

// Stray packets of the first block ahead of the real one: a trailer with id 0, a leader with a
// payload id, an image leader cut short, and (in an extended-id stream) a leader with standard ids.
// None takes the place of the real packet; the blocks then complete whole, and each is counted.
TEST_F(BlockReassembly, MalformedPacketsAreCountedAndNeverHoldUpTheBlock) {
  struct Case {
    const char* name;
    bool extended;
    uint32_t malformed;
  };
  for (const Case& c : {Case{"standard ids", false, 3}, Case{"extended ids", true, 4}}) {
    SCOPED_TRACE(c.name);
    const uint64_t block = c.extended ? 0x100000001ull : 1;
    SetPayloadSize(kPayload, c.extended);
    ReadRequest& first = NewRequest(64, 4 * kPayload, 0);
    ReadRequest& second = NewRequest(64, 4 * kPayload, 0);
    Submit(first);
    Submit(second);
    const uint32_t before = Get<AdapterStatistics>(IOCTL_GVCAP_GET_IPV4_STATISTICS).malformedPackets;
    Send(Trailer(block, 0, c.extended));
    Gvsp misplaced = Leader(block, c.extended);
    misplaced.packetId = 2;
    Send(misplaced);
    Gvsp cut = Leader(block, c.extended);
    cut.body.resize(20);
    Send(cut);
    if (c.extended) Send(Leader(3));  // binds the idle request; the real block takes it back
    for (uint64_t b : {block, block + 1}) {
      SendBlock(b, Ids(1, 4), 4, c.extended);
      ReadRequest& r = b == block ? first : second;
      ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
      EXPECT_EQ(r.header().status, kComplete);
      ExpectImage(r, b, 4);
    }
    EXPECT_EQ(Get<AdapterStatistics>(IOCTL_GVCAP_GET_IPV4_STATISTICS).malformedPackets - before, c.malformed);
  }
}

// A packet of a newer block moves the active request to the background; late packets still land.
TEST_F(BlockReassembly, NewerBlockSupersedesTheActiveOne) {
  ResendParameters p = Resend();
  p.flags = 0;  // no resend traffic in this test
  SetResend(p);
  ReadRequest& first = NewRequest(64, 4 * kPayload, 0);
  ReadRequest& second = NewRequest(64, 4 * kPayload, 0);
  Submit(first);
  Submit(second);
  Send(Leader(10));
  Send(Payload(10, 1, kPayload));
  Send(Payload(10, 3, kPayload));
  Send(Leader(11));  // block 10 goes to the background, the second request takes 11
  Send(Payload(11, 1, kPayload));
  Send(Payload(10, 2, kPayload));  // late packet of 10
  Send(Payload(10, 4, kPayload));
  Send(Trailer(10, 5));
  ASSERT_EQ(Wait(first), devio::ERROR_SUCCESS);
  EXPECT_EQ(first.header().status, kComplete);
  ExpectImage(first, 10, 4);
  EXPECT_FALSE(Done(second));
  for (uint32_t id : {2u, 3u, 4u}) Send(Payload(11, id, kPayload));
  Send(Trailer(11, 5));
  ASSERT_EQ(Wait(second), devio::ERROR_SUCCESS);
  EXPECT_EQ(second.header().status, kComplete);
  ExpectImage(second, 11, 4);
  EXPECT_EQ(ResendStats().blocksSuperseded, 1u);
}

// A request bound by a stray packet of a newer block holds neither that block's leader nor its
// trailer; the completed request still tells which block it was bound to.
TEST_F(BlockReassembly, ACompletedRequestTellsTheBlockItWasBoundTo) {
  ResendParameters p = Resend();
  p.flags = 0;
  SetResend(p);
  ReadRequest& first = NewRequest(64, 4 * kPayload, 0);
  ReadRequest& stray = NewRequest(64, 4 * kPayload, 30);
  Submit(first);
  Submit(stray);
  Send(Leader(10));
  Send(Payload(10, 1, kPayload));
  Send(Payload(20, 2, kPayload));  // binds the second request
  for (uint32_t id : {2u, 3u, 4u}) Send(Payload(10, id, kPayload));
  Send(Trailer(10, 5));
  ASSERT_EQ(Wait(first), devio::ERROR_SUCCESS);
  EXPECT_EQ(first.header().status, kComplete);
  EXPECT_EQ(first.boundBlock(), 10u);
  ASSERT_EQ(Wait(stray), devio::ERROR_SUCCESS);  // its time-out
  EXPECT_EQ(stray.header().status & (kBlockLeaderSeen | kBlockTrailerSeen), 0u);
  EXPECT_EQ(stray.header().packetsReceived, 1u);
  EXPECT_EQ(stray.boundBlock(), 20u);
}

// A third block completes the superseded one with what it has.
TEST_F(BlockReassembly, SupersedingAgainCompletesTheBackgroundRequest) {
  ResendParameters p = Resend();
  p.flags = 0;
  SetResend(p);
  ReadRequest& a = NewRequest(64, 4 * kPayload, 0);
  ReadRequest& b = NewRequest(64, 4 * kPayload, 0);
  ReadRequest& c = NewRequest(64, 4 * kPayload, 0);
  Submit(a);
  Submit(b);
  Submit(c);
  Send(Leader(20));
  Send(Leader(21));
  Send(Leader(22));
  ASSERT_EQ(Wait(a), devio::ERROR_SUCCESS);
  EXPECT_EQ(a.header().status, kBlockLeaderSeen | kBlockLeaderStored);
  EXPECT_FALSE(Done(b));
  Send(Payload(19, 1, kPayload));  // older than every request: dropped
  EXPECT_FALSE(Done(b));
}

// A superseded block that still awaits a resend outlives two newer blocks and completes last. Every
// block is delivered or counted lost once: the lost count after each completion (in its statistics
// copy) counts only the ids never sent, whatever order the blocks complete in.
TEST_F(BlockReassembly, ABlockCompletedAfterNewerOnesIsNeitherLostNorCountsOthersLost) {
  ResendParameters p = Resend();
  p.flags = kResendOnGap;
  p.checkInterval = 0;      // a gap asks at once
  p.checkPeriodMs = 60000;  // no timer check or time-out in the test's way
  p.budget = 100;
  SetResend(p);
  const auto lostIn = [](const ReadRequest& r) {
    uint32_t lost;
    std::memcpy(&lost, r.area2() + gvcap_layout::kTrailerBytes + offsetof(BlockStatistics, lostBlocks), sizeof lost);
    return lost;
  };
  struct Case {
    const char* name;
    uint64_t first;  // the block before 40; the ids between it and 40 are never sent
    uint32_t lost;   // blocks lost in all
  };
  for (const Case& c : {Case{"no block skipped", 39, 0}, Case{"block 39 never sent", 38, 1}}) {
    SCOPED_TRACE(c.name);
    SetMode(3);  // forgets the earlier case's blocks
    const uint32_t before = Get<FilterStatistics>(IOCTL_GVCAP_GET_FILTER_STATISTICS).blockResults.lostBlocks;
    ReadRequest& first = NewRequest(64, 4 * kPayload, 0);
    ReadRequest& late = NewRequest(64, 4 * kPayload, 0);
    ReadRequest& second = NewRequest(64, 4 * kPayload, 0);
    ReadRequest& third = NewRequest(64, 4 * kPayload, 0);
    for (ReadRequest* r : {&first, &late, &second, &third}) Submit(*r);
    SendBlock(c.first, Ids(1, 4), 4);
    ASSERT_EQ(Wait(first), devio::ERROR_SUCCESS);
    const uint32_t base = lostIn(first);
    SendBlock(40, {1, 2, 4}, 4);  // 3 is lost and asked for
    ASSERT_EQ(Sent().size(), 1u);
    SendBlock(41, Ids(1, 4), 4);  // 40 goes to the background and waits for its resend
    ASSERT_EQ(Wait(second), devio::ERROR_SUCCESS);
    EXPECT_EQ(lostIn(second) - base, c.lost) << "block 41";
    SendBlock(42, Ids(1, 4), 4);
    ASSERT_EQ(Wait(third), devio::ERROR_SUCCESS);
    EXPECT_EQ(lostIn(third) - base, c.lost) << "block 42";
    EXPECT_FALSE(Done(late));
    Gvsp resent = Payload(40, 3, kPayload);
    resent.status = kPacketStatusResent;
    Send(resent);
    ASSERT_EQ(Wait(late), devio::ERROR_SUCCESS);
    EXPECT_EQ(late.header().status, kComplete | kBlockResendRequested);
    ExpectImage(late, 40, 4);
    EXPECT_EQ(lostIn(late) - base, c.lost) << "block 40";
    EXPECT_EQ(Get<FilterStatistics>(IOCTL_GVCAP_GET_FILTER_STATISTICS).blockResults.lostBlocks - before, c.lost);
    ClearSent();
  }
}
// The camera answers a resend request with "unavailable": the block gives up and ends at its trailer.
TEST_F(BlockReassembly, UnavailablePacketsAreMarkedAndEndResends) {
  ResendParameters p = Resend();
  p.checkInterval = 0;  // a gap is asked for at once
  SetResend(p);
  ReadRequest& r = NewRequest(64, 4 * kPayload, 0);
  Submit(r);
  Send(Leader(5));
  Send(Payload(5, 1, kPayload));
  Send(Payload(5, 3, kPayload));  // gap: 2 requested
  ASSERT_EQ(Sent().size(), 1u);
  Send(Gvsp{5, 2, 3, 0x800C, false, 0, {0, 0, 0, 0}});
  Send(Payload(5, 4, kPayload));
  Send(Trailer(5, 5));
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  const Outcome h = r.header();
  EXPECT_EQ(h.status & 0x85000000u, 0x85000000u);
  EXPECT_EQ(h.status & (kBlockTrailerUnavailable | kBlockAllPayload), 0u);
  EXPECT_EQ(r.state(2), kPacketUnavailable);
  EXPECT_EQ(h.resendRequests, 1u);
}

// "Unavailable" for a packet whose resend was asked for after the trailer came: the block ends at once.
TEST_F(BlockReassembly, UnavailableAfterTheTrailerEndsTheBlockAtOnce) {
  ReadRequest& r = NewRequest(64, 4 * kPayload, 0);
  Submit(r);
  Send(Leader(5));
  Send(Payload(5, 1, kPayload));
  Send(Payload(5, 3, kPayload));  // gap: 2 requested
  Send(Payload(5, 4, kPayload));
  Send(Trailer(5, 5));
  EXPECT_FALSE(Done(r));
  Send(Gvsp{5, 2, 3, 0x800C, false, 0, {0, 0, 0, 0}});
  ASSERT_TRUE(Done(r));
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  const Outcome h = r.header();
  EXPECT_EQ(h.status & 0x85000000u, 0x85000000u);
  EXPECT_EQ(h.status & kBlockAllPayload, 0u);
  EXPECT_EQ(r.state(2), kPacketUnavailable);
  EXPECT_EQ(h.packetsReceived, 3u);
}

// An unavailable trailer leaves the block waiting; once superseded, the timer completes it.
TEST_F(BlockReassembly, UnavailableTrailerEndsTheBlockWhenSuperseded) {
  ReadRequest& first = NewRequest(64, 4 * kPayload, 0);
  ReadRequest& second = NewRequest(64, 4 * kPayload, 0);
  Submit(first);
  Submit(second);
  Send(Leader(15));
  Send(Payload(15, 1, kPayload));
  Send(Gvsp{15, 2, 2, 0x8012, false, 0, {0, 0, 0, 0}});
  EXPECT_FALSE(Done(first));
  Send(Leader(16));
  ASSERT_EQ(Wait(first), devio::ERROR_SUCCESS);
  EXPECT_EQ(first.header().status & 0x8D000000u, 0x8D000000u);
  EXPECT_EQ(first.state(2), kPacketUnavailable);
  EXPECT_FALSE(Done(second));
  Send(Payload(16, 1, kPayload));
  Send(Trailer(16, 2));
  ASSERT_EQ(Wait(second), devio::ERROR_SUCCESS);
  EXPECT_EQ(second.header().status, kComplete);
}

// An extended unavailable range is walked only inside area 3.
TEST_F(BlockReassembly, UnavailableRangeStopsAtArea3) {
  SetPayloadSize(kPayload, true);
  ReadRequest& r = NewRequest(8, 4 * kPayload, 50);
  Submit(r);
  Send(Leader(6, true));
  Send(Payload(6, 1, kPayload, true));
  Send(Payload(6, 2, kPayload, true));
  Gvsp gone{6, 3, 3, 0x8010, true, 0x0004, {}};
  gone.body = {0xFF, 0xFF, 0xFF, 0xFF};  // range end 0xFFFFFFFF
  Send(gone);
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  for (uint32_t id = 0; id < 8; ++id) EXPECT_EQ(r.state(id), id < 3 ? kPacketStored : kPacketUnavailable) << id;
  EXPECT_EQ(r.header().status & 0x85100000u, 0x85100000u);
  EXPECT_TRUE(r.guardsIntact());
}

// Stream modes other than full reassembly.
TEST_F(BlockReassembly, ModeFourKeepsStatesButCopiesNoPayload) {
  SetMode(4);
  ReadRequest& r = NewRequest(64, 2 * kPayload, 0);
  Submit(r);
  SendBlock(8, Ids(1, 2), 2);
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  EXPECT_EQ(r.header().status, kComplete);
  EXPECT_EQ(r.header().payloadBytes, 0u);
  EXPECT_EQ(std::count(r.image.begin(), r.image.begin() + 2 * kPayload, kGuard), 2 * kPayload);
}

TEST_F(BlockReassembly, ModeTwoCompletesOneRequestPerPacket) {
  SetMode(2);
  ReadRequest& a = NewRequest(64, 16, 0);
  ReadRequest& b = NewRequest(64, 16, 0);
  Submit(a);
  Submit(b);
  Send(Payload(2, 1, 200));
  ASSERT_EQ(Wait(a), devio::ERROR_SUCCESS);
  EXPECT_FALSE(Done(b));
  // The header goes back over the start; the packet's bytes follow it.
  EXPECT_EQ(a.buffer[100], Ramp(2, 1, 200)[100 - 8]);
  Send(Payload(2, 2, 200));
  ASSERT_EQ(Wait(b), devio::ERROR_SUCCESS);
}

TEST_F(BlockReassembly, ModeZeroConsumesWithoutRequests) {
  SetMode(0);
  ReadRequest& r = NewRequest(64, 16, 0);
  Submit(r);
  SendBlock(1, Ids(1, 1), 1);
  EXPECT_FALSE(Done(r));
}

// Frames whose IPv4 header is not the plain 20 bytes, and fragments, are not GVSP packets at the
// stream's fixed places: the driver passes them to the stack instead of taking a misread packet for
// the real one, which then still fills its place.
TEST_F(BlockReassembly, IpOptionsAndFragmentsAreLeftToTheStack) {
  struct Case {
    const char* what;
    uint8_t versionAndLength;  // frame byte 14
    uint16_t fragment;         // frame bytes 20 ... 21
  };
  const Case cases[] = {
      {"header with options", 0x46, 0x4000},
      {"first fragment", 0x45, 0x2000},
      {"later fragment", 0x45, 0x0010},
  };
  uint64_t block = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadRequest& r = NewRequest(64, 4 * kPayload, 0);
    Submit(r);
    Send(Leader(block));
    Send(Payload(block, 1, kPayload));
    std::vector<uint8_t> odd = BuildFrame(Gvsp{block, 2, 3, 0, false, 0, Ramp(block + 1, 2, kPayload)});
    odd[14] = c.versionAndLength;
    odd[20] = static_cast<uint8_t>(c.fragment >> 8);
    odd[21] = static_cast<uint8_t>(c.fragment);
    EXPECT_FALSE(Inject(odd)) << "consumed";
    for (uint32_t id : {2u, 3u, 4u}) Send(Payload(block, id, kPayload));
    Send(Trailer(block, 5));
    ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
    EXPECT_EQ(r.header().status, kComplete);
    ExpectImage(r, block, 4);
    ++block;
  }
}

// In-order payload packets take a shorter way through reassembly than the rest. A resend test window
// that can never match sends every packet the long way: each sequence must leave the same request,
// image, statistics and resend frames both ways, also where it leaves the in-order run and returns.
TEST_F(BlockReassembly, InOrderPacketsLeaveWhatTheFullPathLeaves) {
  struct Event {
    uint32_t id;
    uint32_t bytes = kPayload;
    uint16_t status = 0;
  };
  auto run = [](uint32_t from, uint32_t to) {
    std::vector<Event> events;
    for (uint32_t id = from; id <= to; ++id) events.push_back({id});
    return events;
  };
  auto join = [](std::initializer_list<std::vector<Event>> parts) {
    std::vector<Event> events;
    for (const auto& part : parts) events.insert(events.end(), part.begin(), part.end());
    return events;
  };
  struct Case {
    const char* what;
    std::vector<Event> events;  // payload packets of one block, then its trailer
    uint32_t trailerId;
    uint64_t announcedBytes;  // image size in the leader (0: none)
    bool extended;
  };
  const Case cases[] = {
      {"one run", run(1, 120), 121, 0, false},
      {"gap, late and resent packets, duplicate, short last",
       join({run(1, 40), run(43, 70), {{41}, {42, kPayload, 0x0100}, {50}}, run(71, 119), {{120, 50}}}), 121,
       0, false},
      {"size announced, exact last", join({run(1, 119), {{120, 50}}}), 121, 119 * kPayload + 50, false},
      {"size announced, packets beyond it", join({run(1, 60), run(61, 64)}), 61, 60 * kPayload, false},
      {"short packet taken for the last, then overtaken", join({run(1, 30), {{31, 40}}, run(32, 80), {{31}}}),
       81, 0, false},
      {"short packet below the highest", join({run(1, 9), run(11, 40), {{10, 40}, {10}}}), 41, 0, false},
      {"extended ids with a gap", join({run(1, 20), run(24, 90), {{21}, {22}, {23}}}), 91, 0, true},
  };
  ResendParameters resend = Resend();
  resend.checkPeriodMs = 60000;  // no check of the timer's own between packets sent a little apart
  SetResend(resend);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct Result {
      std::vector<uint8_t> request, image;
      FilterStatistics filter;
      ResendStatistics resend;
      std::vector<std::vector<uint8_t>> sent;
    };
    auto once = [&](bool allTheLongWay) {
      SetMode(3);  // forgets the block of the run before
      SetTest(0, allTheLongWay ? 0xFFFFFF00u : 0, allTheLongWay ? 1 : 0);
      Control(IOCTL_GVCAP_RESET_FILTER_STATISTICS, nullptr, 0);
      Control(IOCTL_GVCAP_RESET_RESEND_STATISTICS, nullptr, 0);
      Control(IOCTL_GVCAP_RESET_BLOCK_STATISTICS, nullptr, 0);
      ClearSent();
      if (c.extended) SetPayloadSize(kPayload, true);
      ReadRequest& r = NewRequest(256, 130 * kPayload, 0);
      Submit(r);
      const uint64_t block = c.extended ? 0x0000000200000011ull : 17;
      Gvsp leader = Leader(block, c.extended);
      if (c.announcedBytes != 0) {
        PutBe(leader.body, 12, 0x01080001, 4);  // Mono8
        PutBe(leader.body, 16, c.announcedBytes, 4);
        PutBe(leader.body, 20, 1, 4);
      }
      Send(leader);
      for (const Event& e : c.events) {
        Gvsp p = Payload(block, e.id, e.bytes, c.extended);
        p.status = e.status;
        Inject(BuildFrame(p));  // a refused packet (beyond the block) is not consumed by every way alike
      }
      Send(Trailer(block, c.trailerId, c.extended));
      EXPECT_EQ(Wait(r, 5000), devio::ERROR_SUCCESS);
      if (c.extended) SetPayloadSize(kPayload);
      Result result{r.buffer, r.image, Get<FilterStatistics>(IOCTL_GVCAP_GET_FILTER_STATISTICS),
                    ResendStats(), Sent()};
      return result;
    };
    const Result full = once(true);
    const Result fast = once(false);
    // The header up to the image address, then what the driver writes behind it, and the areas.
    auto differs = [&](size_t from, size_t to) {
      return !std::equal(fast.request.begin() + from, fast.request.begin() + to, full.request.begin() + from);
    };
    constexpr size_t kImageAddress = offsetof(CaptureRequestHeader, imageBufferAddress);
    EXPECT_FALSE(differs(0, kImageAddress) || differs(kImageAddress + 8, full.request.size()))
        << "request header or areas differ";
    EXPECT_TRUE(fast.image == full.image) << "image differs";
    EXPECT_EQ(std::memcmp(&fast.filter, &full.filter, sizeof full.filter), 0) << "filter statistics differ";
    EXPECT_EQ(std::memcmp(&fast.resend, &full.resend, sizeof full.resend), 0) << "resend statistics differ";
    EXPECT_TRUE(fast.sent == full.sent) << "resend frames differ";
    EXPECT_EQ(full.request[80 + kArea1Size + kArea2Size + 1], kPacketStored);
  }
}

// Resend scans start at the request's scanFrom, below which no id is missing or asked for. Each
// sequence also runs with every request's scanFrom put back to 0 before each packet, which makes
// every scan one from id 0: both runs must send the same resend frames and leave the same requests
// and statistics, and no id below scanFrom may hold a missing or requested state at any time.
TEST_F(BlockReassembly, ResendScansFromTheCursorAskWhatScansFromIdZeroAsk) {
  struct Event {
    uint64_t block;
    uint32_t id;
    uint8_t format = 3;
    uint32_t bytes = kPayload;
    uint16_t status = 0;
  };
  using Events = std::vector<Event>;
  auto lead = [](uint64_t b) { return Events{{b, 0, 1}}; };
  auto trail = [](uint64_t b, uint32_t id) { return Events{{b, id, 2}}; };
  auto pay = [](uint64_t b, uint32_t from, uint32_t to) {
    Events events;
    for (uint32_t id = from; id <= to; ++id) events.push_back({b, id});
    return events;
  };
  auto one = [](uint64_t b, uint32_t id, uint32_t bytes = kPayload, uint16_t status = 0) {
    return Events{{b, id, 3, bytes, status}};
  };
  auto join = [](std::initializer_list<Events> parts) {
    Events events;
    for (const auto& part : parts) events.insert(events.end(), part.begin(), part.end());
    return events;
  };
  auto skipEvery = [](uint64_t b, uint32_t from, uint32_t to, uint32_t step) {
    Events events;
    for (uint32_t id = from; id <= to; ++id) {
      if (id % step != 0) events.push_back({b, id});
    }
    return events;
  };
  struct Case {
    const char* what;
    Events events;
    uint32_t maxGap = 30;
    uint32_t budget = 1000;
    bool extended = false;
    int requests = 1;
  };
  const Case cases[] = {
      {"in order, a block beyond 4096 packets", join({lead(1), pay(1, 1, 5000), trail(1, 5001)})},
      {"gaps, late, resent and duplicate packets",
       join({lead(1), pay(1, 1, 40), pay(1, 43, 70), one(1, 41), one(1, 42, kPayload, 0x0100), one(1, 50),
             pay(1, 71, 119), one(1, 120, 50), trail(1, 121)})},
      {"reorders across the check points, one packet never comes",
       join({lead(1), pay(1, 1, 29), pay(1, 31, 46), one(1, 48), one(1, 47), pay(1, 49, 63), one(1, 65),
             one(1, 64), pay(1, 66, 79), one(1, 81), one(1, 80), pay(1, 82, 200), trail(1, 201)})},
      {"a jump past the check's reach",
       join({lead(1), pay(1, 1, 20), pay(1, 200, 260), pay(1, 21, 199), trail(1, 261)}), 0},
      {"a short packet taken back behind the check",
       join({lead(1), pay(1, 1, 9), one(1, 10, 40), pay(1, 60, 100), pay(1, 11, 59), one(1, 10),
             trail(1, 101)}),
       0},
      {"unavailable packets", join({lead(1), pay(1, 1, 30), one(1, 31, kPayload, 0x800C), pay(1, 33, 80),
                                    one(1, 32, kPayload, 0x800C), pay(1, 81, 120), trail(1, 121)})},
      {"extended ids, gaps across the check points",
       join({lead(1), pay(1, 1, 45), pay(1, 50, 100), pay(1, 46, 49), trail(1, 101)}), 30, 1000, true},
      {"a superseded block checked from the newer one",
       join({lead(1), pay(1, 1, 20), pay(1, 25, 40), lead(2), pay(2, 1, 60), one(1, 21), one(1, 22),
             pay(2, 61, 80), trail(2, 81), one(1, 23), one(1, 24), trail(1, 41)}),
       30, 1000, false, 2},
      {"the budget runs out", join({lead(1), skipEvery(1, 1, 300, 7), trail(1, 301)}), 30, 5},
  };
  const uint32_t flagSets[] = {0x2F /* the default */, kResendInStreamCheck,
                               kResendInStreamCheck | kResendScanSuperseded | kResendTailOnSupersede};
  CaptureAdapter& adapter = *test::TestAdapter(kKind);
  StreamSlot* slot = nullptr;
  for (StreamSlot& s : adapter.slots) {
    if (s.owner != nullptr && s.streamPort == static_cast<uint16_t>(kStreamPort >> 8 | kStreamPort << 8))
      slot = &s;
  }
  ASSERT_NE(slot, nullptr);
  // Ids below scanFrom that hold a missing or requested state, in the active and background request.
  auto misplaced = [&] {
    uint32_t count = 0;
    for (const ReadContext* request : {slot->queue.active, slot->background}) {
      if (request == nullptr) continue;
      const uint32_t end = std::min(request->scanFrom, request->header.area3Size);
      for (uint32_t id = 0; id < end; ++id) count += request->area3()[id] > 30;
    }
    return count;
  };

  for (const Case& c : cases) {
    for (uint32_t flags : flagSets) {
      SCOPED_TRACE(testing::Message() << c.what << ", flags 0x" << std::hex << flags);
      struct Result {
        std::vector<std::vector<uint8_t>> requests, images;
        FilterStatistics filter;
        ResendStatistics resend;
        std::vector<std::vector<uint8_t>> sent;
      };
      auto once = [&](bool fromZero) {
        SetMode(3);
        Control(IOCTL_GVCAP_RESET_FILTER_STATISTICS, nullptr, 0);
        Control(IOCTL_GVCAP_RESET_RESEND_STATISTICS, nullptr, 0);
        Control(IOCTL_GVCAP_RESET_BLOCK_STATISTICS, nullptr, 0);
        ClearSent();
        SetPayloadSize(kPayload, c.extended);
        ResendParameters resend = Resend();
        resend.enabled = 1;
        resend.flags = flags;
        resend.maxGap = c.maxGap;
        resend.checkInterval = 32;
        resend.budget = c.budget;
        resend.checkPeriodMs = 60000;  // no timer check between packets
        SetResend(resend);
        std::vector<ReadRequest*> requests;
        for (int i = 0; i < c.requests; ++i) {
          requests.push_back(&NewRequest(8192, 5000 * kPayload, 0));
          Submit(*requests.back());
        }
        uint32_t misplacedIds = 0;
        for (const Event& e : c.events) {
          const uint64_t block = c.extended ? 0x0000000200000000ull + e.block : e.block;
          Gvsp p = e.format == 1   ? Leader(block, c.extended)
                   : e.format == 2 ? Trailer(block, e.id, c.extended)
                                   : Payload(block, e.id, e.bytes, c.extended);
          p.status = e.status;
          AcquireAdapterLock(adapter);
          misplacedIds += misplaced();
          if (fromZero) {
            for (ReadContext* request : {slot->queue.active, slot->background}) {
              if (request != nullptr) request->scanFrom = 0;
            }
          }
          ReleaseAdapterLock(adapter);
          Inject(BuildFrame(p));
        }
        EXPECT_EQ(misplacedIds, 0u);
        Control(IOCTL_GVCAP_CANCEL_READS, nullptr, 0);
        Result result;
        for (ReadRequest* r : requests) {
          EXPECT_NE(Wait(*r, 5000), devio::ERROR_IO_INCOMPLETE);
          result.requests.push_back(r->buffer);
          result.images.push_back(r->image);
        }
        result.filter = Get<FilterStatistics>(IOCTL_GVCAP_GET_FILTER_STATISTICS);
        result.resend = ResendStats();
        result.sent = Sent();
        SetPayloadSize(kPayload);
        return result;
      };
      const Result full = once(true);
      const Result cursor = once(false);
      constexpr size_t kImageAddress = offsetof(CaptureRequestHeader, imageBufferAddress);
      for (size_t i = 0; i < full.requests.size(); ++i) {
        const auto& a = full.requests[i];
        const auto& b = cursor.requests[i];
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + kImageAddress, b.begin()) &&
                    std::equal(a.begin() + kImageAddress + 8, a.end(), b.begin() + kImageAddress + 8))
            << "request " << i << " header or areas differ";
        EXPECT_TRUE(full.images[i] == cursor.images[i]) << "image " << i << " differs";
      }
      EXPECT_EQ(std::memcmp(&full.filter, &cursor.filter, sizeof full.filter), 0)
          << "filter statistics differ";
      EXPECT_EQ(std::memcmp(&full.resend, &cursor.resend, sizeof full.resend), 0)
          << "resend statistics differ";
      EXPECT_TRUE(full.sent == cursor.sent) << "resend frames differ";
    }
  }
}

}  // namespace
}  // namespace captest
