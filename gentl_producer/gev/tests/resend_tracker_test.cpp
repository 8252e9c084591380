// The resend bookkeeping of one block without a socket: which packets are asked for under loss and
// reordering, a lost trailer, repeated requests and their limits.
#include "resend_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using zo::ResendLimits;
using zo::ResendTracker;
using Clock = ResendTracker::Clock;
using std::chrono::milliseconds;

ResendLimits Limits() {
  ResendLimits limits;
  limits.threshold = 4;
  limits.maximumGap = 10;
  limits.requestMax = 3;
  limits.responseTimeout = milliseconds(10);
  limits.perTimeout = 2;
  return limits;
}

// Ids 0 .. last in order, without the lost ones; each moved one sends `later` packets after its place.
std::vector<uint32_t> Order(uint32_t last, std::vector<uint32_t> lost, std::vector<std::pair<uint32_t, size_t>> moved) {
  std::vector<uint32_t> order;
  for (uint32_t id = 0; id <= last; ++id)
    if (std::find(lost.begin(), lost.end(), id) == lost.end()) order.push_back(id);
  for (const auto& [id, later] : moved) {
    auto at = std::find(order.begin(), order.end(), id);
    const size_t from = static_cast<size_t>(at - order.begin());
    order.erase(at);
    order.insert(order.begin() + static_cast<long>(std::min(from + later, order.size())), id);
  }
  return order;
}

// Feeds the packets as a stream does, asking for whatever falls due after each one (a packet asked
// for does not come: these are first sendings), then lets the stream fall quiet. The ids asked for.
struct Stream {
  ResendTracker tracker;
  ResendLimits limits = Limits();
  uint64_t sequence = 0;
  Clock::time_point now = Clock::now();
  std::vector<uint32_t> asked;
  size_t late = 0, recovered = 0;

  Stream() { tracker.Reset(64); }
  void Ask(bool quiet) {
    std::vector<uint32_t> due;
    ASSERT_TRUE(tracker.CollectDue(sequence, now, quiet, limits, &due));
    for (uint32_t id : due) {
      tracker.Asked(id, now);
      asked.push_back(id);
    }
  }
  void Feed(const std::vector<uint32_t>& order) {
    for (uint32_t id : order) {
      const ResendTracker::Arrival arrival = tracker.OnPacket(id, sequence++, limits);
      late += arrival.kind == ResendTracker::Kind::kLate;
      recovered += arrival.kind == ResendTracker::Kind::kRecovered;
      Ask(false);
    }
  }
};

TEST(ResendTracker, AsksForWhatIsMissingAndNotForWhatIsOnlyLate) {
  struct Case {
    const char* what;
    std::vector<uint32_t> order;
    uint32_t lastId;  // the trailer's id as the leader tells it (0: not known)
    std::vector<uint32_t> askedWhileStreaming, askedWhenQuiet;
    size_t late, recovered;
  };
  const Case cases[] = {
      {"in order", Order(20, {}, {}), 20, {}, {}, 0, 0},
      {"one lost", Order(20, {5}, {}), 20, {5}, {}, 0, 0},
      {"two lost together", Order(20, {5, 6}, {}), 20, {5, 6}, {}, 0, 0},
      {"lost within the places of the end", Order(20, {18}, {}), 20, {}, {18}, 0, 0},
      {"swapped with its neighbour", Order(20, {}, {{5, 1}}), 20, {}, {}, 1, 0},
      {"late within the window", Order(20, {}, {{5, 4}}), 20, {}, {}, 1, 0},
      {"late beyond the window", Order(20, {}, {{5, 7}}), 20, {5}, {}, 0, 1},
      {"late and lost", Order(20, {9}, {{5, 3}}), 20, {9}, {}, 1, 0},
      {"lost trailer", Order(19, {}, {}), 20, {}, {20}, 0, 0},
      {"lost end, trailer id known", Order(17, {}, {}), 19, {}, {18, 19}, 0, 0},
      {"lost trailer, its id not known", Order(19, {}, {}), 0, {}, {20}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream s;
    s.Feed(c.order);
    EXPECT_EQ(s.asked, c.askedWhileStreaming);
    EXPECT_EQ(s.late, c.late);
    EXPECT_EQ(s.recovered, c.recovered);
    s.asked.clear();
    if (c.order.back() != c.lastId || c.lastId == 0) s.tracker.MarkTailMissing(c.lastId, s.sequence, s.limits);
    s.Ask(true);
    EXPECT_EQ(s.asked, c.askedWhenQuiet);
  }
}

// A packet asked for is asked again once per response timeout, until its requests run out: then
// the block cannot be mended. Beyond the packets past their places, a block asks for at most
// perTimeout packets per response timeout.
TEST(ResendTracker, RepeatsRequestsOncePerResponseTimeoutWithinTheLimits) {
  Stream s;
  s.Feed(Order(30, {3}, {}));
  ASSERT_EQ(s.asked, std::vector<uint32_t>{3});
  for (uint32_t round = 2; round <= s.limits.requestMax; ++round) {
    s.now += milliseconds(9);
    s.Ask(false);
    EXPECT_EQ(s.asked.size(), round - 1) << "not before the response timeout";
    s.now += milliseconds(1);
    s.Ask(false);
    EXPECT_EQ(s.asked.size(), round) << "once it passed";
  }
  s.now += milliseconds(10);
  std::vector<uint32_t> due;
  EXPECT_FALSE(s.tracker.CollectDue(s.sequence, s.now, false, s.limits, &due)) << "no requests left";

  Stream quiet;
  quiet.Feed({0, 1, 3, 5, 7, 9});  // four lost, all within their places
  quiet.Ask(true);
  EXPECT_EQ(quiet.asked, (std::vector<uint32_t>{2, 4})) << "two per response timeout";
  quiet.now += milliseconds(10);
  quiet.Ask(true);
  EXPECT_EQ(quiet.asked, (std::vector<uint32_t>{2, 4, 6, 8}));
}

TEST(ResendTracker, DuplicatesGapsAndTheTail) {
  Stream s;
  s.Feed({0, 1, 2});
  EXPECT_EQ(s.tracker.OnPacket(2, s.sequence++, s.limits).kind, ResendTracker::Kind::kDuplicate);
  const ResendTracker::Arrival jump = s.tracker.OnPacket(13, s.sequence++, s.limits);
  EXPECT_FALSE(jump.gapTooLarge) << "10 ids missing: the maximum gap";
  EXPECT_EQ(jump.newlyMissing, 10u);
  EXPECT_TRUE(s.tracker.OnPacket(25, s.sequence++, s.limits).gapTooLarge) << "11 ids missing";
  // The tail is marked again only once what was marked last has come.
  ResendTracker t;
  t.Reset(64);
  for (uint32_t id = 0; id < 5; ++id) t.OnPacket(id, id, s.limits);
  EXPECT_EQ(t.MarkTailMissing(0, 5, s.limits), 1u);
  EXPECT_EQ(t.MarkTailMissing(0, 6, s.limits), 0u) << "id 5 is still outstanding";
  EXPECT_EQ(t.OnPacket(5, 7, s.limits).kind, ResendTracker::Kind::kLate);
  EXPECT_EQ(t.MarkTailMissing(0, 8, s.limits), 1u) << "id 6 next";
  EXPECT_EQ(t.MarkTailMissing(63, 9, s.limits), 0u);
  t.OnPacket(6, 10, s.limits);
  EXPECT_EQ(t.MarkTailMissing(99, 11, s.limits), 0u) << "an end beyond the capacity marks nothing";
}

// The end of a block marked missing while the sender was held up: the resent copies of what was
// asked for change nothing, the first sendings of those tell that their requests were not needed, and
// the first sending of a packet after them shows that the rest is on its way: it is not asked for.
TEST(ResendTracker, AnEndMarkedMissingWhileTheSenderWasHeldUpIsWithdrawnOnceItGoesOn) {
  Stream s;
  s.Feed(Order(9, {}, {}));
  EXPECT_EQ(s.tracker.MarkTailMissing(40, s.sequence, s.limits), 31u);
  s.Ask(true);
  ASSERT_EQ(s.asked, (std::vector<uint32_t>{10, 11}));
  for (uint32_t id : {10u, 11u}) {
    const ResendTracker::Arrival resent = s.tracker.OnPacket(id, s.sequence++, s.limits, true);
    EXPECT_EQ(resent.kind, ResendTracker::Kind::kRecovered);
    EXPECT_EQ(resent.withdrawn, 0u);
    EXPECT_FALSE(resent.needlessRequest);
  }
  for (uint32_t id : {10u, 11u}) {
    const ResendTracker::Arrival first = s.tracker.OnPacket(id, s.sequence++, s.limits);
    EXPECT_EQ(first.kind, ResendTracker::Kind::kDuplicate);
    EXPECT_TRUE(first.needlessRequest) << id;
  }
  EXPECT_FALSE(s.tracker.OnPacket(10, s.sequence++, s.limits).needlessRequest) << "said once";
  const ResendTracker::Arrival goesOn = s.tracker.OnPacket(12, s.sequence++, s.limits);
  EXPECT_EQ(goesOn.kind, ResendTracker::Kind::kLate);
  EXPECT_EQ(goesOn.withdrawn, 28u);
  std::vector<uint32_t> rest;
  for (uint32_t id = 13; id <= 40; ++id) rest.push_back(id);
  s.Feed(rest);
  s.Ask(true);
  EXPECT_EQ(s.asked.size(), 2u) << "nothing after the first round";
  EXPECT_FALSE(s.tracker.HasMissing());
}

}  // namespace
