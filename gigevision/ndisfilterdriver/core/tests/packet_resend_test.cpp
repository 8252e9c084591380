// Packet resend requests through the classifier: the frames the edge is asked to send, the budget,
// the gap limit, the scans and the test modes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "capcore/block_reassembly.h"
#include "capcore/packet_resend.h"
#include "stream_test_fixture.h"

namespace captest {
namespace {

constexpr uint32_t kPayload = 64;
constexpr uint32_t kComplete = 0x1F;  // leader, payload and trailer seen and stored

// The requests themselves: most cases ask at once (resend threshold 0: no packet counts as late).
class PacketResend : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    SetPayloadSize(kPayload);
    ResendParameters p = Resend();
    p.checkInterval = 0;
    SetResend(p);
  }
  void SetFlags(uint32_t flags, uint32_t budget = 5, uint32_t maxGap = 30, uint32_t threshold = 0) {
    ResendParameters p = Resend();
    p.flags = flags;
    p.budget = budget;
    p.maxGap = maxGap;
    p.checkInterval = threshold;
    SetResend(p);
  }
  // With a threshold and no quiet stream in the test's way: the timer's check period is a minute.
  void SetThreshold(uint32_t flags, uint32_t threshold) {
    SetFlags(flags, 100, 30, threshold);
    ResendParameters p = Resend();
    p.checkPeriodMs = 60000;
    SetResend(p);
  }
  void SendPayloads(uint64_t block, std::initializer_list<uint32_t> ids, bool extended = false) {
    for (uint32_t id : ids) Send(Payload(block, id, kPayload, extended));
  }
  // The defaults the transport sends for a single link (flags 0x3A, threshold 50), with a budget of
  // 100 and a check period of 2 ms.
  void SetSingleLinkResend() {
    ResendParameters p = Resend();
    p.flags = 0x3A;
    p.budget = 100;
    p.checkInterval = 50;
    p.checkPeriodMs = 2;
    SetResend(p);
  }
  // Two requests of 12 packets; block 40 loses packet 9 and its trailer 13, then block 41's leader
  // supersedes it.
  std::pair<ReadRequest&, ReadRequest&> SupersedeBlock40() {
    SetThreshold(kResendOnGap | kResendTailOnSupersede | kResendTimerBackground, 8);
    ReadRequest& first = NewRequest(64, 12 * kPayload, 0);
    ReadRequest& second = NewRequest(64, 12 * kPayload, 0);
    Submit(first);
    Submit(second);
    Send(Leader(40));
    for (uint32_t id = 1; id <= 12; ++id)
      if (id != 9) Send(Payload(40, id, kPayload));
    Send(Leader(41));
    return {first, second};
  }
  // Polls a condition the timer brings about; generous bound, no fixed sleep.
  template <typename Condition>
  bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

TEST_F(PacketResend, GapSendsOneFrameWithEveryFieldInPlace) {
  Set<uint16_t>(IOCTL_GVCAP_SET_STREAM_CHANNEL, 3);
  ReadRequest& r = NewRequest(64, 8 * kPayload, 0);
  Submit(r);
  Send(Leader(0x1234));
  SendPayloads(0x1234, {1, 2, 3, 4, 6});
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(r.state(5), kPacketRequestedOnce);

  const std::vector<uint8_t> f = Sent()[0];
  ASSERT_EQ(f.size(), kResendFrameBytes);
  const std::vector<uint8_t> expected = {
      0x02, 0xCA, 0x00, 0x00, 0x00, 0x01,  // camera MAC, learned from the leader
      0x02, 0x10, 0x20, 0x30, 0x40, 0x50,  // adapter MAC
      0x08, 0x00, 0x45, 0x00, 0x00, 48, 0x34, 0x12, 0x40, 0x00, 64, 17,
      f[24], f[25],                        // checksum, checked below
      10, 77, 0, 1,                        // host IP
      10, 77, 0, 2,                        // camera IP
      0xEE, 0x48,                          // host port 61000
      0x0F, 0x74,                          // GVCP 3956
      0x00, 28, 0x00, 0x00,                // UDP length, no checksum
      0x42, 0x00, 0x00, 0x40, 0x00, 12, 0x00, 0x01,
      0x00, 0x03,                          // stream channel
      0x12, 0x34,                          // block id
      0, 0, 0, 5, 0, 0, 0, 5};             // first and last packet id
  EXPECT_EQ(f, expected);
  EXPECT_EQ(Ipv4HeaderChecksum(&f[14], 20), 0) << "the header sums to all ones with its checksum";

  Send(Payload(0x1234, 5, kPayload));
  Send(Trailer(0x1234, 7));
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  const Outcome h = r.header();
  EXPECT_EQ(h.status, 0x1Fu | kBlockResendRequested);
  EXPECT_EQ(h.resendRequests, 1u);
  EXPECT_EQ(h.resentPacketsReceived, 1u);
  EXPECT_EQ(r.state(5), kPacketStored);
  const ResendStatistics s = ResendStats();
  EXPECT_EQ(s.framesSent, 1u);
  EXPECT_EQ(s.requestedByAttempt[0], 1u);
  EXPECT_EQ(s.resentReceivedByAttempt[0], 1u);
  EXPECT_EQ(s.gapsOfOne, 1u);
}

TEST_F(PacketResend, ExtendedIdsUseTheLongFrame) {
  SetPayloadSize(kPayload, true);
  ReadRequest& r = NewRequest(64, 8 * kPayload, 0);
  Submit(r);
  const uint64_t block = 0x0000000A0000000Bull;
  Send(Leader(block, true));
  SendPayloads(block, {1, 4}, true);
  ASSERT_EQ(Sent().size(), 1u);
  const std::vector<uint8_t> f = Sent()[0];
  ASSERT_EQ(f.size(), kResendFrameBytesExtended);
  EXPECT_EQ(GetBe(&f[16], 2), 56u);
  EXPECT_EQ(GetBe(&f[38], 2), 36u);
  EXPECT_EQ(f[43], 0x10);
  EXPECT_EQ(GetBe(&f[46], 2), 20u);
  EXPECT_EQ(GetBe(&f[52], 2), 0u);
  const ResendFrame rf = ParseResend(f);
  EXPECT_EQ(rf.blockId, block);
  EXPECT_EQ(rf.first, 2u);
  EXPECT_EQ(rf.last, 3u);
  EXPECT_EQ(Ipv4HeaderChecksum(&f[14], 20), 0);
  EXPECT_EQ(ResendStats().framesSentExtended, 1u);
}

// A request from id 0 for more than two packets costs 2; others cost their count.
TEST_F(PacketResend, BudgetPaysByCost) {
  SetFlags(kResendOnGap | kResendJoinRunningBlock);
  Set<uint64_t>(IOCTL_GVCAP_SET_DEVICE_MAC, 0x0A0B0C0D0E0Full);
  ReadRequest& r = NewRequest(64, 32 * kPayload, 0);
  Submit(r);
  SendPayloads(3, {11});  // joins the idle request: ids 0 ... 10 missing, cost 2
  SendPayloads(3, {15});  // ids 12 ... 14, cost 3: the budget of 5 is spent
  SendPayloads(3, {17});  // id 16, cost 1: not affordable
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  const std::vector<uint8_t> setMac = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  EXPECT_EQ(std::vector<uint8_t>(sent[0].begin(), sent[0].begin() + 6), setMac) << "no leader: the MAC set";
  EXPECT_EQ(ParseResend(sent[0]).first, 0u);
  EXPECT_EQ(ParseResend(sent[0]).last, 10u);
  EXPECT_EQ(ParseResend(sent[1]).first, 12u);
  EXPECT_EQ(ParseResend(sent[1]).last, 14u);
  EXPECT_EQ(ResendStats().budgetExhausted, 1u);
}

// Out of budget: no frame, the block is marked and its time-out cut to 100 ms.
TEST_F(PacketResend, GapBeyondTheBudgetCutsTheTimeout) {
  ReadRequest r(64, 16 * kPayload, 0);  // no time-out of its own
  Submit(r);
  Send(Leader(2));
  SendPayloads(2, {1, 8});  // ids 2 ... 7: six packets, budget 5
  Send(Trailer(2, 9));      // nothing else to ask for while the stream is quiet
  EXPECT_TRUE(Sent().empty());
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS) << "ends by the cut time-out";
  const Outcome h = r.header();
  EXPECT_EQ(h.status & (kBlockBudgetExhausted | kBlockTimedOut), kBlockBudgetExhausted | kBlockTimedOut);
  EXPECT_EQ(h.status & kBlockResendRequested, 0u);
  EXPECT_EQ(ResendStats().budgetExhausted, 6u);
  EXPECT_EQ(r.state(2), kPacketRequestedOnce);
}

TEST_F(PacketResend, GapAboveMaxGapGivesUp) {
  ReadRequest& r = NewRequest(64, 40 * kPayload, 0);
  Submit(r);
  Send(Leader(4));
  SendPayloads(4, {1, 33});  // 31 missing, maxGap 30
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(r.state(2), kPacketNotSeen);
  Send(Trailer(4, 34));
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  const Outcome h = r.header();
  EXPECT_EQ(h.status & (kBlockResendGivenUp | kBlockError), kBlockResendGivenUp);
  EXPECT_EQ(h.status & kBlockAllPayload, 0u);
  EXPECT_EQ(ResendStats().largestGap, 31u);
}

// Without requests on sight, a superseded block is scanned: one frame per run of missing ids.
TEST_F(PacketResend, SupersedeScanRequestsEachRun) {
  SetFlags(kResendScanSuperseded);
  ReadRequest& first = NewRequest(64, 16 * kPayload, 0);
  ReadRequest& second = NewRequest(64, 16 * kPayload, 0);
  Submit(first);
  Submit(second);
  Send(Leader(7));
  SendPayloads(7, {1, 2, 6, 7, 8, 10});
  EXPECT_EQ(first.state(3), kPacketMissing);
  EXPECT_TRUE(Sent().empty());
  Send(Leader(8));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(ParseResend(sent[0]).blockId, 7u);
  EXPECT_EQ(ParseResend(sent[0]).first, 3u);
  EXPECT_EQ(ParseResend(sent[0]).last, 5u);
  EXPECT_EQ(ParseResend(sent[1]).first, 9u);
  EXPECT_EQ(ParseResend(sent[1]).last, 9u);
  for (uint32_t id : {3u, 4u, 5u, 9u}) EXPECT_EQ(first.state(id), kPacketRequestedOnce) << id;
  const ResendStatistics s = ResendStats();
  EXPECT_EQ(s.requestedBySupersedeScan, 4u);
  EXPECT_EQ(s.requestedByAttempt[0], 4u);
  EXPECT_EQ(s.blocksSuperseded, 1u);
}

// Every checkInterval/2 packets (first at 3/2 of it) the ids older than checkInterval are scanned.
TEST_F(PacketResend, InStreamCheckAsksForOldRuns) {
  SetFlags(kResendInStreamCheck, 5, 30, 32);
  ReadRequest& r = NewRequest(128, 64 * kPayload, 0);
  Submit(r);
  Send(Leader(9));
  for (uint32_t id = 1; id <= 50; ++id) {
    if (id != 5 && id != 40) Send(Payload(9, id, kPayload));
    if (id == 47) {
      EXPECT_TRUE(Sent().empty()) << "no check before packet 48";
    }
  }
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u) << "packet 48 scans below 16 only; the next check is at 64";
  EXPECT_EQ(ParseResend(sent[0]).first, 5u);
  EXPECT_EQ(ParseResend(sent[0]).last, 5u);
  EXPECT_EQ(r.state(5), kPacketRequestedOnce);
  EXPECT_EQ(r.state(40), kPacketMissing);
  EXPECT_EQ(ResendStats().requestedByInStreamCheck, 1u);
}

// A packet that comes fewer places late than the resend threshold (here 8) was reordered on the
// way, not lost: it costs no request. One that 8 later packets passed is asked for, once.
TEST_F(PacketResend, OnlyPacketsTheThresholdPassedAreAskedFor) {
  SetThreshold(kResendOnGap | kResendTimerActive | kResendTimerBackground, 8);
  ReadRequest& late = NewRequest(64, 20 * kPayload, 0);
  Submit(late);
  Send(Leader(20));
  for (uint32_t id = 1; id <= 20; ++id) {
    if (id != 5) Send(Payload(20, id, kPayload));
    if (id == 11) Send(Payload(20, 5, kPayload));  // 6 places late
  }
  Send(Trailer(20, 21));
  ASSERT_EQ(Wait(late), devio::ERROR_SUCCESS);
  EXPECT_EQ(late.header().status, 0x1Fu);
  EXPECT_EQ(late.header().resendRequests, 0u);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(ResendStats().latePackets, 1u);

  ReadRequest& lost = NewRequest(64, 20 * kPayload, 0);
  Submit(lost);
  Send(Leader(21));
  for (uint32_t id = 1; id <= 12; ++id)
    if (id != 5) Send(Payload(21, id, kPayload));
  EXPECT_TRUE(Sent().empty()) << "7 packets passed id 5";
  Send(Payload(21, 13, kPayload));
  for (uint32_t id = 14; id <= 20; ++id) Send(Payload(21, id, kPayload));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u) << "asked for once, at the 8th packet behind it";
  EXPECT_EQ(ParseResend(sent[0]).first, 5u);
  EXPECT_EQ(ParseResend(sent[0]).last, 5u);
  Gvsp resent = Payload(21, 5, kPayload);
  resent.status = kPacketStatusResent;
  Send(resent);
  Send(Trailer(21, 21));
  ASSERT_EQ(Wait(lost), devio::ERROR_SUCCESS);
  EXPECT_EQ(lost.header().status, 0x1Fu | kBlockResendRequested);
  EXPECT_EQ(lost.header().resentPacketsReceived, 1u);
}

// The last packets of a superseded block, its trailer among them, may come behind the newer block's
// first ones, which count as later packets too: each is asked for once the threshold of packets passed
// it, the trailer (open-ended) once the newer block alone brought that many. A lost trailer is asked
// for like any packet, and the block completes with it.
TEST_F(PacketResend, ASupersededBlocksRestAndTrailerAreAskedForOnceTheThresholdPassedThem) {
  auto [first, second] = SupersedeBlock40();
  for (uint32_t id = 1; id <= 3; ++id) Send(Payload(41, id, kPayload));
  EXPECT_TRUE(Sent().empty()) << "7 packets passed id 9";
  Send(Payload(41, 4, kPayload));
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ParseResend(sent[0]).blockId, 40u);
  EXPECT_EQ(ParseResend(sent[0]).first, 9u);
  EXPECT_EQ(ParseResend(sent[0]).last, 9u);
  for (uint32_t id = 5; id <= 6; ++id) Send(Payload(41, id, kPayload));
  EXPECT_EQ(Sent().size(), 1u) << "the trailer may still come: 7 packets of the newer block";
  Send(Payload(41, 7, kPayload));
  sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(ParseResend(sent[1]).blockId, 40u);
  EXPECT_EQ(ParseResend(sent[1]).first, 13u);
  EXPECT_EQ(ParseResend(sent[1]).last, kLastPacketIdStandard);
  EXPECT_EQ(ResendStats().tailRequests, 1u);
  Gvsp resent = Payload(40, 9, kPayload);
  resent.status = kPacketStatusResent;
  Send(resent);
  Gvsp trailer = Trailer(40, 13);
  trailer.status = kPacketStatusResent;
  Send(trailer);
  ASSERT_EQ(Wait(first), devio::ERROR_SUCCESS);
  EXPECT_EQ(first.header().status, 0x1Fu | kBlockResendRequested);
  EXPECT_EQ(first.header().resentPacketsReceived, 1u) << "the trailer had no state byte asked for";
  EXPECT_FALSE(Done(second));
}

// The newer block's own lost packets went by as well: a superseded block's window closes by the newer
// block's packet ids, so that it is not left waiting for packets that will never be stored.
TEST_F(PacketResend, ANewerBlocksLostPacketsCountTowardsTheSupersededBlocksWindow) {
  auto [first, second] = SupersedeBlock40();
  SendPayloads(41, {1, 2});  // 3 to 6 are lost
  EXPECT_TRUE(Sent().empty());
  Send(Payload(41, 7, kPayload));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u) << "eight packets of the newer block went by, four of them stored";
  EXPECT_EQ(ParseResend(sent[0]).blockId, 40u);
  EXPECT_EQ(ParseResend(sent[0]).first, 9u);
  EXPECT_EQ(ParseResend(sent[0]).last, 9u);
  EXPECT_EQ(ParseResend(sent[1]).blockId, 40u);
  EXPECT_EQ(ParseResend(sent[1]).first, 13u);
  EXPECT_EQ(ParseResend(sent[1]).last, kLastPacketIdStandard);
  EXPECT_FALSE(Done(first));
  EXPECT_FALSE(Done(second));
}

// The newest block when the stream goes quiet: nothing more can pass its missing packets or its
// trailer, so the timer asks for them after a check period of silence (the defaults the transport
// sends for a single link: flags 0x3A, threshold 50).
TEST_F(PacketResend, AQuietStreamHasTheNewestBlocksLostPacketsAndTrailerAskedFor) {
  SetSingleLinkResend();
  ReadRequest& r = NewRequest(64, 10 * kPayload, 0);
  Submit(r);
  Send(Leader(50));
  for (uint32_t id = 1; id <= 10; ++id)
    if (id != 4) Send(Payload(50, id, kPayload));
  ASSERT_TRUE(Eventually([&] { return Sent().size() >= 2; })) << "the quiet stream's check did not ask";
  const auto sent = Sent();
  EXPECT_EQ(ParseResend(sent[0]).first, 4u);
  EXPECT_EQ(ParseResend(sent[0]).last, 4u);
  EXPECT_EQ(ParseResend(sent[1]).first, 11u);
  EXPECT_EQ(ParseResend(sent[1]).last, kLastPacketIdStandard);
  Gvsp resent = Payload(50, 4, kPayload);
  resent.status = kPacketStatusResent;
  Send(resent);
  Gvsp trailer = Trailer(50, 11);
  trailer.status = kPacketStatusResent;
  Send(trailer);
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  EXPECT_EQ(r.header().status & 0x1F, 0x1Fu);
  EXPECT_EQ(r.header().status & kBlockError, 0u);
}

class OpenEndedTail : public PacketResend, public ::testing::WithParamInterface<bool> {};

TEST_P(OpenEndedTail, SupersededBlockWithoutTrailerAsksForTheRest) {
  const bool extended = GetParam();
  SetPayloadSize(kPayload, extended);
  SetFlags(kResendTailOnSupersede);
  ReadRequest& first = NewRequest(64, 16 * kPayload, 0);
  ReadRequest& second = NewRequest(64, 16 * kPayload, 0);
  Submit(first);
  Submit(second);
  Send(Leader(30, extended));
  SendPayloads(30, {1, 2}, extended);
  Send(Leader(31, extended));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ParseResend(sent[0]).first, 3u);
  EXPECT_EQ(ParseResend(sent[0]).last, extended ? kLastPacketIdExtended : kLastPacketIdStandard);
  EXPECT_EQ(ResendStats().tailRequests, 1u);
}

INSTANTIATE_TEST_SUITE_P(Ids, OpenEndedTail, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Extended" : "Standard"; });

// The timer asks again while the packet stays missing; after the fourth time its state stays 35.
TEST_F(PacketResend, TimerCheckRepeatsUpToTheLastState) {
  ResendParameters p = Resend();
  p.flags = kResendTimerActive | kResendOnGap;
  p.budget = 1000;
  p.checkPeriodMs = 1;
  SetResend(p);
  ReadRequest& r = NewRequest(64, 8 * kPayload, 0);
  Submit(r);
  Send(Leader(12));
  SendPayloads(12, {1, 3});
  ASSERT_TRUE(Eventually([&] { return ResendStats().requestedByAttempt[3] >= 2; }))
      << "the timer-driven check did not repeat the request";
  EXPECT_EQ(r.state(2), kPacketRequestedMost);
  const ResendStatistics s = ResendStats();
  EXPECT_EQ(s.requestedByAttempt[0], 1u) << "the first request came with the gap";
  EXPECT_EQ(s.requestedByAttempt[1], 1u);
  EXPECT_EQ(s.requestedByAttempt[2], 1u);
  EXPECT_GE(s.requestedByTimerCheck, 4u);
  SendPayloads(12, {2});
  EXPECT_EQ(ResendStats().resentReceivedByAttempt[3], 1u);
}

// The superseded block is checked by the timer, tail included, until its budget runs out; then the
// timer completes it.
TEST_F(PacketResend, TimerChecksTheBackgroundBlockUntilTheBudgetEnds) {
  ResendParameters p = Resend();
  p.flags = kResendTimerBackground;
  p.checkPeriodMs = 1;
  SetResend(p);
  ReadRequest& first = NewRequest(64, 8 * kPayload, 0);
  ReadRequest& second = NewRequest(64, 8 * kPayload, 0);
  Submit(first);
  Submit(second);
  Send(Leader(60));
  SendPayloads(60, {1, 3});
  Send(Leader(61));
  ASSERT_EQ(Wait(first), devio::ERROR_SUCCESS);
  const Outcome h = first.header();
  EXPECT_EQ(h.status & (kBlockBudgetExhausted | kBlockResendRequested), kBlockBudgetExhausted | kBlockResendRequested);
  EXPECT_EQ(h.status & kBlockError, 0u);
  const auto sent = Sent();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(ParseResend(sent[0]).blockId, 60u);
  EXPECT_EQ(ParseResend(sent[0]).first, 2u);
  EXPECT_EQ(ParseResend(sent[0]).last, 2u);
  EXPECT_EQ(ParseResend(sent[1]).first, 4u);
  EXPECT_EQ(ParseResend(sent[1]).last, kLastPacketIdStandard);
  EXPECT_EQ(h.resendRequests, sent.size());
  EXPECT_GE(ResendStats().requestedByTimerCheck, 2u);
  EXPECT_FALSE(Done(second));
}

// A leader asked for that comes only after its block ended (a resend the network held up, or the
// second copy a repeated request brought; status 0, as many cameras send them) is that resend, not
// the first block of a camera that restarted its ids: no request takes it, and the next block goes
// to the next request.
TEST_F(PacketResend, ALeaderAskedForThatComesAfterItsBlockEndedTakesNoRequest) {
  for (const bool firstCopyCame : {false, true}) {
    SCOPED_TRACE(firstCopyCame ? "a second copy of the resent leader" : "the resend after the block's time-out");
    const uint64_t block = firstCopyCame ? 50 : 40;
    SetFlags(kResendOnGap);
    ReadRequest& first = NewRequest(64, 2 * kPayload, 30);
    Submit(first);
    SendPayloads(block, {1, 2});  // its leader is lost
    Send(Trailer(block, 3));
    const auto sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(ParseResend(sent.back()).blockId, block);
    EXPECT_EQ(ParseResend(sent.back()).first, 0u);
    if (firstCopyCame) Send(Leader(block));
    ASSERT_EQ(Wait(first), devio::ERROR_SUCCESS);  // complete, or its time-out
    EXPECT_EQ(first.boundBlock(), block);
    EXPECT_EQ((first.header().status & kComplete) == kComplete, firstCopyCame);
    ReadRequest& second = NewRequest(64, 2 * kPayload, 0);
    Submit(second);
    Send(Leader(block + 1));
    SendPayloads(block + 1, {1, 2});
    Send(Trailer(block + 1, 3));
    ASSERT_EQ(Wait(second), devio::ERROR_SUCCESS);
    EXPECT_EQ(second.boundBlock(), block + 1);

    ReadRequest& third = NewRequest(64, 2 * kPayload, 0);
    Submit(third);
    Send(Leader(block));  // the late copy
    Send(Leader(block + 2));
    SendPayloads(block + 2, {1, 2});
    Send(Trailer(block + 2, 3));
    ASSERT_EQ(Wait(third), devio::ERROR_SUCCESS);
    EXPECT_EQ(third.boundBlock(), block + 2);
    EXPECT_EQ(third.header().status, kComplete);
  }
}

// A frame the edge cannot take, or cannot be allocated, is not sent: the budget stays.
TEST_F(PacketResend, FailedSendLeavesTheBudget) {
  for (const bool poolFails : {false, true}) {
    SCOPED_TRACE(poolFails ? "allocation fails" : "edge refuses");
    ReadRequest& r = NewRequest(64, 16 * kPayload, 50);
    Submit(r);
    const uint64_t block = poolFails ? 41 : 40;
    Send(Leader(block));
    if (poolFails) {
      k::FailPoolAllocations(kPoolTagDriver, 1);
    } else {
      FailSends(true);
    }
    SendPayloads(block, {1, 3});  // id 2 asked for, not sent
    FailSends(false);
    k::FailPoolAllocations(kPoolTagDriver, 0);
    EXPECT_TRUE(Sent().empty());
    SendPayloads(block, {9});  // ids 4 ... 8 cost the whole budget of 5
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(ParseResend(Sent()[0]).first, 4u);
    ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
    EXPECT_EQ(r.header().resendRequests, 1u);
    EXPECT_EQ(ResendStats().framesSent, 1u);
    Control(IOCTL_GVCAP_RESET_RESEND_STATISTICS, nullptr, 0);
    ClearSent();
  }
}

// The resend test modes, on one block 50 of leader, payloads 1 ... 4 and trailer 5. The window
// (first 3, count 1) drops the first copy of packet 3, which then is asked for by the gap at 4.
struct TestModeCase {
  const char* name;
  int32_t mode;
  uint64_t blockId;
  int32_t blockOffset;
  std::vector<uint64_t> testBlocks;  // blocks of the unbudgeted test requests, in order
  size_t framesForBlock;             // frames for block 50 itself
  int32_t modeAfter;
};

class ResendTestModes : public PacketResend, public ::testing::WithParamInterface<TestModeCase> {};

TEST_P(ResendTestModes, SendTheirRequestsAndDropTheFirstCopy) {
  const TestModeCase& c = GetParam();
  SetTest(c.mode, 3, 1, c.blockId, c.blockOffset);
  ReadRequest& r = NewRequest(64, 4 * kPayload, 0);
  Submit(r);
  Send(Leader(50));
  SendPayloads(50, {1, 2, 3, 4});
  EXPECT_EQ(r.state(3), kPacketRequestedOnce) << "first copy of 3 dropped";

  std::vector<uint64_t> testBlocks;
  size_t own = 0;
  for (const auto& f : Sent()) {
    const ResendFrame rf = ParseResend(f);
    EXPECT_EQ(rf.first, 3u);
    EXPECT_EQ(rf.last, 3u);
    if (rf.blockId == 50) {
      ++own;
    } else {
      testBlocks.push_back(rf.blockId);
    }
  }
  EXPECT_EQ(testBlocks, c.testBlocks);
  EXPECT_EQ(own, c.framesForBlock);
  EXPECT_EQ(Get<ResendTestParameters>(IOCTL_GVCAP_GET_TIMING_PARAMS).mode, c.modeAfter);

  Gvsp resent = Payload(50, 3, kPayload);
  resent.status = 0x0100;
  Send(resent);
  Send(Trailer(50, 5));
  ASSERT_EQ(Wait(r), devio::ERROR_SUCCESS);
  EXPECT_EQ(r.header().status & 0x1F, 0x1Fu);
  EXPECT_EQ(r.header().resentPacketsReceived, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ResendTestModes,
    ::testing::Values(TestModeCase{"WindowOnly", 0, 0, 0, {}, 1, 0},
                      TestModeCase{"OnceForPreviousBlock", 1, 0, 0, {49}, 1, 0},
                      TestModeCase{"AtOnceForPreviousBlock", 2, 0, 0, {49}, 1, 0},
                      TestModeCase{"BlocksBeforeCurrent", 3, 0, -3, {47, 48, 49}, 1, 0},
                      TestModeCase{"RangeForward", 3, 40, 2, {40, 41, 42}, 1, 0},
                      TestModeCase{"RangeBackward", 3, 48, -2, {46, 47, 48}, 1, 0},
                      TestModeCase{"BudgetedOnFirstCopy", 4, 0, 0, {}, 2, 4}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace captest
