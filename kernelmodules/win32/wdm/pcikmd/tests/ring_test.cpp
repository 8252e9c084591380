// The DMA buffer ring over the simulated camera's DMA engine.
#include <algorithm>
#include <atomic>
#include <thread>

#include "pcikmd_fixture.h"

namespace pcikmd_test {
namespace {

using sim::pcie::SimTrailer;

class RingTest : public PcikmdFixture {
 protected:
  void SetUp() override { Start(); Open(); }
  uint32_t Control(uint32_t index) { return *reinterpret_cast<uint32_t*>(ext->descriptorVa[index]); }
  const uint64_t* List(uint32_t index) {
    auto* d = reinterpret_cast<uint32_t*>(ext->descriptorVa[index]);
    const uint64_t bus = uint64_t(d[1]) << 32 | d[2];
    return reinterpret_cast<const uint64_t*>(bus);  // the simulator maps one to one
  }
  void StartSequencer() { pcikmd::WriteRegister(ext, pcikmd::REG_SEQUENCER_CONTROL, 1); }
  // Checks the frame in a completed buffer: the trailer in its last page and the pixels.
  void ExpectFrame(const uint8_t* pageBase, uint64_t pages, uint64_t* frame) {
    SimTrailer t;
    memcpy(&t, pageBase + pages * 4096 - sizeof t, sizeof t);
    ASSERT_EQ(t.magic, sim::pcie::kTrailerMagic);
    ASSERT_EQ(t.pages, pages);
    // A frame larger than the buffer fills it; the trailer names the frame's whole size.
    const uint64_t written = std::min<uint64_t>(t.payloadBytes, pages * 4096 - sizeof t);
    for (uint64_t o = 0; o < written; o += 997) ASSERT_EQ(pageBase[o], sim::pcie::SimPixel(t.frame, o)) << o;
    *frame = t.frame;
  }
};

TEST_F(RingTest, PageListsPutTheLastPageFirst) {
  Buffer one(4096), three(3 * 4096);
  ASSERT_EQ(pcikmd::QueueBuffer(ext, one.Address(), 4096, k::UserMode), k::STATUS_SUCCESS);
  ASSERT_EQ(pcikmd::QueueBuffer(ext, three.Address(), 3 * 4096, k::UserMode), k::STATUS_SUCCESS);
  EXPECT_EQ(Control(0), 0x80000002u);
  EXPECT_EQ(List(0)[0], one.Address());
  EXPECT_EQ(List(0)[1], 0u);
  EXPECT_EQ(Control(1), 0x80000006u);
  const uint64_t expected[] = {three.Address(8192), three.Address(0), three.Address(4096), 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(List(1)[i], expected[i]) << i;
  EXPECT_EQ(pcikmd::RevokeBuffer(ext, three.Address()), k::STATUS_SUCCESS);
  EXPECT_EQ(pcikmd::RevokeBuffer(ext, three.Address()), k::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Control(1), 0u);
}

// Page counts around the page-list limits: one list page holds 511 pages and the terminator;
// a list past one run links to a second.
TEST_F(RingTest, ReservationsFitTheListAtEveryBoundary) {
  camera->Engine().QueueFrames(-1);
  StartSequencer();
  uint64_t frame = 0;
  for (uint64_t pages : {511ull, 512ull, 1023ull, 1024ull, 16382ull, 16383ull, 16384ull}) {
    Buffer b(pages * 4096);
    ASSERT_EQ(pcikmd::QueueBuffer(ext, b.Address(), pages * 4096, k::UserMode), k::STATUS_SUCCESS) << pages;
    uint32_t bytes = 0, sequence = 0;
    ASSERT_EQ(pcikmd::WaitBuffer(ext, b.Address(), 10000, &bytes, &sequence), k::STATUS_SUCCESS) << pages;
    EXPECT_EQ(bytes, pages * 4096);
    ExpectFrame(b.memory, pages, &frame);
    EXPECT_EQ(pcikmd::PageListPagesInUse(ext), 0u);
  }
  EXPECT_TRUE(camera->Faults().empty()) << camera->Faults().front();
}

TEST_F(RingTest, TheRingEntryAfterAFullRingIsRefusedAndAFailedQueueTakesNoEntry) {
  std::vector<std::unique_ptr<Buffer>> buffers;
  for (int i = 0; i < 1025; ++i) buffers.push_back(std::make_unique<Buffer>(4096));
  k::FailDmaTransactionCreations(1);
  EXPECT_EQ(pcikmd::QueueBuffer(ext, buffers[0]->Address(), 4096, k::UserMode), k::STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ext->submitIndex, 0u);
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(pcikmd::QueueBuffer(ext, buffers[i]->Address(), 4096, k::UserMode), k::STATUS_SUCCESS) << i;
  EXPECT_EQ(pcikmd::QueueBuffer(ext, buffers[1024]->Address(), 4096, k::UserMode), k::STATUS_DEVICE_BUSY);
  EXPECT_EQ(pcikmd::WaitBuffer(ext, buffers[1024]->Address(), 10, nullptr, nullptr), k::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ext->liveTransactions.load(), 1024u);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(pcikmd::RevokeBuffer(ext, buffers[i]->Address()), k::STATUS_SUCCESS);
  EXPECT_EQ(ext->liveTransactions.load(), 0u);
  EXPECT_EQ(pcikmd::PageListPagesInUse(ext), 0u);
}

TEST_F(RingTest, BogusRingPositionsCompleteNothing) {
  Buffer a(4096);
  ASSERT_EQ(pcikmd::QueueBuffer(ext, a.Address(), 4096, k::UserMode), k::STATUS_SUCCESS);
  for (uint32_t raw : {0xFFFFFFFFu, 1024u << 16}) {
    camera->Registers().ScriptReads(0x830, {raw, raw});
    pcikmd::CompletionWalk(ext);
    EXPECT_EQ(ext->completedInDpc, 0u);
  }
  EXPECT_EQ(pcikmd::WaitBuffer(ext, a.Address(), 20, nullptr, nullptr), k::STATUS_TIMEOUT);
  // Still queued after the time-out: a glitch followed by a good reading completes it.
  camera->Registers().ScriptReads(0x830, {0xFFFFFFFFu, 1u << 16});
  pcikmd::CompletionWalk(ext);
  uint32_t bytes = 0, sequence = 99;
  EXPECT_EQ(pcikmd::WaitBuffer(ext, a.Address(), 1000, &bytes, &sequence), k::STATUS_SUCCESS);
  EXPECT_EQ(bytes, 4096u);
  EXPECT_EQ(sequence, 0u);
}

TEST_F(RingTest, RevokeOfADeviceOwnedBufferStopsTheEngineFirstAndAbortWakesWaiters) {
  Buffer a(4096), b(4096);
  ASSERT_EQ(pcikmd::QueueBuffer(ext, a.Address(), 4096, k::UserMode), k::STATUS_SUCCESS);
  ASSERT_EQ(pcikmd::QueueBuffer(ext, b.Address(), 4096, k::UserMode), k::STATUS_SUCCESS);
  StartSequencer();
  camera->Registers().ClearLog();
  ASSERT_EQ(pcikmd::RevokeBuffer(ext, a.Address()), k::STATUS_SUCCESS);
  ASSERT_FALSE(camera->Registers().WriteLog().empty());
  EXPECT_EQ(camera->Registers().WriteLog().front(), (std::pair<uint64_t, uint32_t>{0x800, 0}));
  std::atomic<k::NTSTATUS> waited{k::STATUS_PENDING};
  std::thread waiter([&] { waited = pcikmd::WaitBuffer(ext, b.Address(), 0, nullptr, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  pcikmd::AbortDma(ext);
  waiter.join();
  EXPECT_EQ(waited.load(), k::STATUS_CANCELLED);
  EXPECT_EQ(pcikmd::RevokeBuffer(ext, b.Address()), k::STATUS_SUCCESS);
  EXPECT_TRUE(camera->Faults().empty());
}

// A waiter and a revoker of the same buffer, while the device completes some of them: each
// buffer is freed once (the pool and the page lists come back to where they were).
TEST_F(RingTest, WaitAndRevokeOfOneBufferFreeItOnce) {
  const size_t poolBefore = k::PoolBytesInUse(0);
  camera->Engine().QueueFrames(-1);
  StartSequencer();
  Buffer a(2 * 4096);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(pcikmd::QueueBuffer(ext, a.Address(), a.size, k::UserMode), k::STATUS_SUCCESS) << i;
    std::atomic<k::NTSTATUS> waited{k::STATUS_PENDING};
    std::thread waiter([&] { waited = pcikmd::WaitBuffer(ext, a.Address(), 0, nullptr, nullptr); });
    const k::NTSTATUS revoked = pcikmd::RevokeBuffer(ext, a.Address());
    waiter.join();
    // Either the waiter took the completed buffer first (and the revoke found nothing), or the
    // revoke released it and the waiter saw it go (or came too late to find it).
    if (revoked == k::STATUS_SUCCESS) {
      EXPECT_TRUE(waited == k::STATUS_SUCCESS || waited == k::STATUS_INVALID_PARAMETER) << waited;
    } else {
      EXPECT_EQ(revoked, k::STATUS_INVALID_PARAMETER);
      EXPECT_EQ(waited.load(), k::STATUS_SUCCESS);
    }
    EXPECT_EQ(pcikmd::WaitBuffer(ext, a.Address(), 1, nullptr, nullptr), k::STATUS_INVALID_PARAMETER);
    // A revoke stopped the sequencer; the ring starts over for the next round.
    pcikmd::AbortDma(ext);
    StartSequencer();
  }
  EXPECT_EQ(pcikmd::PageListPagesInUse(ext), 0u);
  EXPECT_EQ(ext->liveTransactions.load(), 0u);
  EXPECT_EQ(k::PoolBytesInUse(0), poolBefore);
}

// Threads queueing one address at once: one queue holds it, the others are refused and take no
// ring entry, so a single revoke gives it back.
TEST_F(RingTest, OneAddressQueuedFromSeveralThreadsAtOnceIsQueuedOnce) {
  Buffer a(2 * 4096);
  for (int round = 0; round < 50; ++round) {
    const uint32_t submitBefore = ext->submitIndex;
    std::atomic<int> queued{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        const k::NTSTATUS status = pcikmd::QueueBuffer(ext, a.Address(), a.size, k::UserMode);
        ++(status == k::STATUS_SUCCESS ? queued : refused);
        EXPECT_TRUE(status == k::STATUS_SUCCESS || status == k::STATUS_OBJECT_NAME_COLLISION) << status;
      });
    for (auto& t : threads) t.join();
    ASSERT_EQ(queued.load(), 1) << round;
    EXPECT_EQ(ext->submitIndex, (submitBefore + 1) % pcikmd::kRingEntries);
    EXPECT_EQ(pcikmd::RevokeBuffer(ext, a.Address()), k::STATUS_SUCCESS);
    EXPECT_EQ(pcikmd::RevokeBuffer(ext, a.Address()), k::STATUS_INVALID_PARAMETER);
  }
  EXPECT_EQ(pcikmd::PageListPagesInUse(ext), 0u);
  EXPECT_EQ(ext->liveTransactions.load(), 0u);
}

// 1,000 and more frames through eight buffers (one page, three pages, 64 MiB, an unaligned one
// and four of two pages), each queued, waited for and queued again by a thread of its own; the
// ring wraps; the doorbells are held until the sequencer starts; then a flush (stop, revoke,
// abort) and a second run.
// Queued plainly and with the page list kept: the same streams, waits, revokes and aborts.
class RingFlagsTest : public RingTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RingFlagsTest, FramesStreamInOrderThroughEightBuffersFromSeveralThreads) {
  const uint32_t flags = GetParam();
  struct Slot {
    std::unique_ptr<Buffer> memory;
    uint64_t address, length, pages;
    std::vector<uint64_t> frames;
  };
  std::vector<Slot> slots;
  auto add = [&](uint64_t bytes, uint64_t offset) {
    Slot s;
    s.memory = std::make_unique<Buffer>(bytes + offset);
    s.address = s.memory->Address(offset);
    s.length = bytes;
    s.pages = (offset + bytes + 4095) / 4096;
    slots.push_back(std::move(s));
  };
  add(4096, 0);
  add(3 * 4096, 0);
  add(64ull << 20, 0);
  add(5 * 4096 - 100, 300);  // unaligned: locked page by page
  for (int i = 0; i < 4; ++i) add(2 * 4096, 0);

  std::atomic<uint64_t> completed{0};
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  auto run = [&](uint64_t target) {
    std::vector<std::thread> threads;
    for (Slot& s : slots)
      threads.emplace_back([&, target] {
        while (!stop.load()) {
          if (pcikmd::QueueBuffer(ext, s.address, s.length, k::UserMode, flags, this) != k::STATUS_SUCCESS) {
            std::this_thread::yield();
            continue;
          }
          uint32_t bytes = 0, sequence = 0;
          const k::NTSTATUS status = pcikmd::WaitBuffer(ext, s.address, 0, &bytes, &sequence);
          if (status != k::STATUS_SUCCESS) {
            pcikmd::RevokeBuffer(ext, s.address);
            continue;
          }
          if (bytes == 0) continue;  // revoked meanwhile
          uint64_t frame = 0;
          ExpectFrame(reinterpret_cast<const uint8_t*>(s.address & ~uint64_t(4095)), s.pages, &frame);
          if (!s.frames.empty() && frame <= s.frames.back()) ++failures;
          s.frames.push_back(frame);
          if (completed.fetch_add(1) + 1 >= target) stop = true;
        }
      });
    return threads;
  };
  camera->Engine().QueueFrames(-1);
  stop = false;
  auto threads = run(1100);  // past the ring's 1024 entries
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(camera->Engine().FramesDelivered(), 0u);  // doorbells held while the sequencer is off
  StartSequencer();
  for (auto& t : threads) t.join();
  // Flush: stop the sequencer, take every buffer back, reset the engine.
  pcikmd::WriteRegister(ext, pcikmd::REG_SEQUENCER_CONTROL, 0);
  for (Slot& s : slots) pcikmd::RevokeBuffer(ext, s.address);
  pcikmd::AbortDma(ext);
  EXPECT_EQ(pcikmd::PageListPagesInUse(ext), 0u);
  EXPECT_EQ(ext->liveTransactions.load(), 0u);
  completed = 0;
  stop = false;
  threads = run(100);
  StartSequencer();
  for (auto& t : threads) t.join();
  pcikmd::WriteRegister(ext, pcikmd::REG_SEQUENCER_CONTROL, 0);
  for (Slot& s : slots) pcikmd::RevokeBuffer(ext, s.address);
  EXPECT_EQ(failures.load(), 0);
  uint64_t total = 0;
  for (Slot& s : slots) {
    EXPECT_FALSE(s.frames.empty());
    total += s.frames.size();
  }
  EXPECT_GE(total, 1200u);
  EXPECT_TRUE(camera->Faults().empty()) << camera->Faults().front();
  EXPECT_EQ(pcikmd::PageListPagesInUse(ext), 0u);
  EXPECT_EQ(ext->liveTransactions.load(), 0u);
  EXPECT_EQ(pcikmd::RegistrationsHeld(ext), 0u);
}

INSTANTIATE_TEST_SUITE_P(QueueFlags, RingFlagsTest, ::testing::Values(0u, PCIKMD_QUEUE_KEEP_PAGE_LIST));

// A kept page list is used again only for the same address, length and owner; a queue with
// another length, or without the flag, builds the list anew and drops the kept one.
TEST_F(RingTest, AKeptPageListServesOnlyTheSameAddressAndLength) {
  camera->Engine().QueueFrames(-1);
  StartSequencer();
  Buffer b(8 * 4096);
  const uint32_t keep = PCIKMD_QUEUE_KEEP_PAGE_LIST;
  struct Step {
    uint64_t pages;
    uint32_t flags;
    uint32_t heldAfter;          // registrations once the frame is in
    uint32_t transactionsAfter;  // live transactions then
  };
  const Step steps[] = {
      {3, keep, 1, 1},  // built and kept
      {3, keep, 1, 1},  // armed again: no new transaction, no new list
      {5, keep, 1, 1},  // another length: a new list of 5 pages
      {5, 0, 0, 0},     // a plain queue drops the kept one
      {2, keep, 1, 1},
  };
  uint64_t frame = 0;
  for (const Step& step : steps) {
    ASSERT_EQ(pcikmd::QueueBuffer(ext, b.Address(), step.pages * 4096, k::UserMode, step.flags, this),
              k::STATUS_SUCCESS)
        << step.pages;
    uint32_t bytes = 0, sequence = 0;
    ASSERT_EQ(pcikmd::WaitBuffer(ext, b.Address(), 10000, &bytes, &sequence), k::STATUS_SUCCESS);
    EXPECT_EQ(bytes, step.pages * 4096);
    ExpectFrame(b.memory, step.pages, &frame);  // the trailer in the last page of this length
    EXPECT_EQ(pcikmd::RegistrationsHeld(ext), step.heldAfter) << step.pages;
    EXPECT_EQ(ext->liveTransactions.load(), step.transactionsAfter) << step.pages;
  }
  // A kept buffer that is not queued: a revoke drops it and still answers "not held".
  EXPECT_EQ(pcikmd::RevokeBuffer(ext, b.Address()), k::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(pcikmd::RegistrationsHeld(ext), 0u);
  EXPECT_EQ(pcikmd::PageListPagesInUse(ext), 0u);
  EXPECT_EQ(ext->liveTransactions.load(), 0u);

  // Dropped while queued (its owner's handle closing): it goes once its slot lets go.
  ASSERT_EQ(pcikmd::QueueBuffer(ext, b.Address(), 4096, k::UserMode, keep, this), k::STATUS_SUCCESS);
  uint32_t bytes = 0, sequence = 0;
  ASSERT_EQ(pcikmd::WaitBuffer(ext, b.Address(), 10000, &bytes, &sequence), k::STATUS_SUCCESS);
  pcikmd::DropRegistrations(ext, &bytes);  // another owner: kept
  EXPECT_EQ(pcikmd::RegistrationsHeld(ext), 1u);
  pcikmd::WriteRegister(ext, pcikmd::REG_SEQUENCER_CONTROL, 0);
  ASSERT_EQ(pcikmd::QueueBuffer(ext, b.Address(), 4096, k::UserMode, keep, this), k::STATUS_SUCCESS);
  pcikmd::DropRegistrations(ext, this);
  EXPECT_EQ(pcikmd::RegistrationsHeld(ext), 1u);  // still armed
  EXPECT_EQ(pcikmd::RevokeBuffer(ext, b.Address()), k::STATUS_SUCCESS);
  EXPECT_EQ(pcikmd::RegistrationsHeld(ext), 0u);
  EXPECT_EQ(pcikmd::PageListPagesInUse(ext), 0u);
  EXPECT_EQ(ext->liveTransactions.load(), 0u);
  EXPECT_TRUE(camera->Faults().empty()) << camera->Faults().front();
}

// Kept page lists never keep a buffer out: when the lists run short, the idle ones give way.
TEST_F(RingTest, KeptPageListsGiveWayWhenTheListsRunShort) {
  camera->Engine().SetTrailerOnly(true);
  camera->Engine().QueueFrames(-1);
  StartSequencer();
  // 1024 pages need three list pages: 682 kept lists fill 2046 of the 2048, the next needs room.
  constexpr uint64_t kPages = 1024, kKept = 700;
  Buffer b((kPages + kKept) * 4096);
  for (uint64_t i = 0; i < kKept; ++i) {
    ASSERT_EQ(pcikmd::QueueBuffer(ext, b.Address(i * 4096), kPages * 4096, k::UserMode,
                                  PCIKMD_QUEUE_KEEP_PAGE_LIST, this),
              k::STATUS_SUCCESS)
        << i;
    ASSERT_EQ(pcikmd::WaitBuffer(ext, b.Address(i * 4096), 10000, nullptr, nullptr), k::STATUS_SUCCESS) << i;
  }
  EXPECT_LE(pcikmd::RegistrationsHeld(ext), 682u);
  EXPECT_GE(pcikmd::RegistrationsHeld(ext), 1u);
  pcikmd::DropRegistrations(ext, nullptr);
  EXPECT_EQ(pcikmd::PageListPagesInUse(ext), 0u);
  EXPECT_EQ(ext->liveTransactions.load(), 0u);
  EXPECT_TRUE(camera->Faults().empty()) << camera->Faults().front();
}

}  // namespace
}  // namespace pcikmd_test
