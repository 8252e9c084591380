// The camera driver layer on its own: I/O control decoding, overlapped reads and cancels, notices, back ends.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/sync.h"
#include "platform/usb2drv.h"
#include "platform/usb2drv_port.h"
#include "backend.h"

namespace ud = platform::usb2drv;

namespace {

// Records the control requests it gets; bulk reads wait for data pushed by the test.
class FakePort : public ud::UsbPort {
 public:
  std::array<uint8_t, 18> DeviceDescriptor() override {
    // Vendor 0x7B3D and product 0x0103, low byte first. The 3 near the end is the serial's string
    // index, which StringDescriptor answers with FAKE01.
    return {18, 1, 0, 2, 0, 0, 0, 64, 0x3D, 0x7B, 0x03, 0x01, 0x3C, 0x00, 0, 0, 3, 1};
  }
  uint32_t StringDescriptor(uint8_t index, std::u16string& text) override {
    text = index == 3 ? u"FAKE01" : u"";
    return ud::kErrSuccess;
  }
  uint32_t Control(const ud::SetupPacket& s, uint8_t* data, size_t& transferred) override {
    std::lock_guard<std::mutex> lock(m);
    setups.push_back(s);
    // A read is filled with 0xA0, 0xA1 and so on, so a test can tell the bytes and their order; a
    // write is kept for comparison.
    if (s.bmRequestType & 0x80)
      for (size_t i = 0; i < s.wLength; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
    else
      written.assign(data, data + s.wLength);
    transferred = s.wLength;
    return ud::kErrSuccess;
  }
  uint32_t BulkIn(uint8_t* data, size_t length, size_t& transferred, const std::atomic<bool>& cancel) override {
    std::unique_lock<std::mutex> lock(m);
    // Waits for the whole length, so this port gives no short reads.
    cv.wait(lock, [&] { return cancel || gone || pending >= length; });
    // Tested before cancel, so an unplug is reported as such when both are set.
    if (gone) return ud::kErrDeviceNotConnected;
    if (cancel) return ud::kErrOperationAborted;
    // Only a byte count is kept. The fill value 0x5A shows a test that the buffer was written.
    pending -= length;
    std::memset(data, 0x5A, length);
    transferred = length;
    return ud::kErrSuccess;
  }
  uint32_t BulkOut(const uint8_t*, size_t length, size_t& transferred) override {
    transferred = length;
    return ud::kErrSuccess;
  }
  void WakeReaders() override {
    { std::lock_guard<std::mutex> lock(m); }  // a reader between its flag check and its wait still wakes
    cv.notify_all();
  }
  bool Gone() const override { return gone; }
  uint32_t Open(bool claim) override {
    std::lock_guard<std::mutex> lock(m);
    // Opens without a claim still pass, and a refused one leaves both counts as they were.
    if (claim && refuseClaim) return refuseClaim;
    ++opens;
    claims += claim ? 1 : 0;
    return ud::kErrSuccess;
  }
  void Close(bool claim) override {
    std::lock_guard<std::mutex> lock(m);
    --opens;
    claims -= claim ? 1 : 0;
  }
  void push(size_t n) {
    std::lock_guard<std::mutex> lock(m);
    pending += n;
    cv.notify_all();
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<ud::SetupPacket> setups;
  std::vector<uint8_t> written;
  size_t pending = 0;
  // Set without the mutex; a reader blocked in BulkIn notices it after WakeReaders.
  std::atomic<bool> gone{false};
  int opens = 0;
  int claims = 0;
  uint32_t refuseClaim = 0;  // the error a claim gets (another process has the device), 0: none
};

struct NoticeLog {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<ud::Notice, uint64_t>> seen;
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    // Returns as soon as n notices are in; the 30 seconds only bound a failing test.
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= n; });
  }
};

class Usb2DrvSim : public testing::Test {
 protected:
  void SetUp() override {
    // Must precede the open, which would otherwise look for the path on the real bus.
    setenv("ZO_USB2DRV_BACKEND", "sim", 1);
    port = std::make_shared<FakePort>();
    path = ud::SimBus::Attach(port);
    uint32_t e = 0;
    handle = ud::Handle::Open(path, e);
    ASSERT_TRUE(handle) << "open failed with " << e;
  }
  void TearDown() override {
    // The handle goes first, so the detach finds no open handle and posts just the interface
    // removal.
    handle.reset();
    ud::SimBus::Detach(port);
  }
  std::shared_ptr<FakePort> port;
  std::string path;
  std::unique_ptr<ud::Handle> handle;
};

// Builds a request block with the data length in both places where vendorRequest compares it. With
// n = 2 the block has 32 bytes, the last two for data. Recipient stays 0 and type is 2, a vendor
// request to the device.
std::vector<uint8_t> controlBlock(uint32_t direction, uint8_t code, uint16_t value, uint16_t index, uint16_t n) {
  std::vector<uint8_t> b(30 + n, 0);
  b[0] = static_cast<uint8_t>(direction);
  b[8] = 30;
  b[12] = static_cast<uint8_t>(n);
  b[13] = static_cast<uint8_t>(n >> 8);
  b[22] = static_cast<uint8_t>(value);
  b[23] = static_cast<uint8_t>(value >> 8);
  b[24] = static_cast<uint8_t>(index);
  b[25] = static_cast<uint8_t>(index >> 8);
  b[26] = static_cast<uint8_t>(n);
  b[27] = static_cast<uint8_t>(n >> 8);
  b[28] = 2;
  b[29] = code;
  return b;
}

TEST_F(Usb2DrvSim, ListsAttachedInterfaceWithItsIdsAndSerialInThePath) {
  auto paths = ud::ListInterfaces();
  ASSERT_FALSE(paths.empty());
  // The latest attach is at the end of the list.
  EXPECT_EQ(paths.back(), path);
  EXPECT_NE(path.find("vid_7b3d&pid_0103#FAKE01"), std::string::npos) << path;
  uint32_t e = 0;
  EXPECT_EQ(ud::Handle::Open("no such path", e), nullptr);
  EXPECT_EQ(e, ud::kErrFileNotFound);
}

TEST_F(Usb2DrvSim, VendorRequestHeaderBecomesTheSetupPacket) {
  auto in = controlBlock(1, 0xB7, 0x1234, 0x5678, 2);
  std::vector<uint8_t> out(in.size());
  size_t returned = 0;
  ASSERT_EQ(handle->DeviceIoControl(ud::kIoctlVendorRequest, in.data(), in.size(), out.data(), out.size(), &returned),
            ud::kErrSuccess);
  ASSERT_EQ(port->setups.size(), 1u);
  const ud::SetupPacket& s = port->setups[0];
  EXPECT_EQ(s.bmRequestType, 0xC0);  // device to host, vendor, device
  EXPECT_EQ(s.bRequest, 0xB7);
  EXPECT_EQ(s.wValue, 0x1234);
  EXPECT_EQ(s.wIndex, 0x5678);
  EXPECT_EQ(s.wLength, 2);
  // The 30 header bytes plus the two data bytes read.
  EXPECT_EQ(returned, 32u);
  EXPECT_EQ(out[30], 0xA0);
  EXPECT_EQ(out[31], 0xA1);

  // A write carries its data behind the header; an answer never passes the caller's buffer.
  auto w = controlBlock(0, 0xB0, 0x5C01, 0, 3);
  // The data starts right behind the 30-byte header.
  w[30] = 1, w[31] = 2, w[32] = 3;
  uint8_t small[30];
  ASSERT_EQ(handle->DeviceIoControl(ud::kIoctlVendorRequest, w.data(), w.size(), small, sizeof small, &returned),
            ud::kErrSuccess);
  EXPECT_EQ(port->written, (std::vector<uint8_t>{1, 2, 3}));
  // A write returns its header without the data, so a buffer of 30 bytes is enough.
  EXPECT_EQ(returned, 30u);
  // A header whose lengths disagree is refused.
  auto bad = controlBlock(1, 0xB7, 0, 0, 2);
  // The length at offset 26 now says 4 while the one at offset 12 still says 2.
  bad[26] = 4;
  EXPECT_EQ(handle->DeviceIoControl(ud::kIoctlVendorRequest, bad.data(), bad.size(), out.data(), out.size(), &returned),
            ud::kErrInvalidParameter);
}

TEST_F(Usb2DrvSim, OverlappedReadsFinishInOrderAndCancelWaitsForCompletion) {
  auto e1 = platform::Event::create(false, false, nullptr);
  auto e2 = platform::Event::create(false, false, nullptr);
  std::vector<uint8_t> b1(64), b2(64);
  ud::Overlapped o1{e1.get(), {}}, o2{e2.get(), {}};
  ASSERT_EQ(handle->ReadOverlapped(b1.data(), b1.size(), o1), ud::kErrIoPending);
  ASSERT_EQ(handle->ReadOverlapped(b2.data(), b2.size(), o2), ud::kErrIoPending);
  size_t n = 0;
  // No data has been pushed yet, so the first read cannot have finished.
  EXPECT_EQ(handle->GetOverlappedResult(o1, &n, false), ud::kErrIoIncomplete);
  // Enough for exactly one read; the second one stays blocked.
  port->push(64);
  ASSERT_EQ(e1->wait(30000), platform::kWaitSignalled);
  EXPECT_EQ(handle->GetOverlappedResult(o1, &n, false), ud::kErrSuccess);
  EXPECT_EQ(n, 64u);
  EXPECT_EQ(b1[0], 0x5A);
  // The second read runs and waits for data: a cancel returns only once it has finished.
  EXPECT_EQ(handle->CancelIo(o2), ud::kErrSuccess);
  EXPECT_EQ(handle->GetOverlappedResult(o2, &n, false), ud::kErrOperationAborted);
  EXPECT_EQ(n, 0u);
  // The buffer was never touched, as BulkIn fills it only on success.
  EXPECT_EQ(b2[0], 0);
}

TEST_F(Usb2DrvSim, AbortPipeEndsEveryQueuedRead) {
  std::vector<std::unique_ptr<platform::Event>> events;
  std::vector<ud::Overlapped> ov(3);
  std::vector<uint8_t> buf(3 * 16);
  for (int i = 0; i < 3; ++i) {
    events.push_back(platform::Event::create(false, false, nullptr));
    ov[i].event = events.back().get();
    ASSERT_EQ(handle->ReadOverlapped(&buf[16 * i], 16, ov[i]), ud::kErrIoPending);
  }
  // The endpoint goes in as 32 bits, low byte first.
  uint8_t ep[4] = {0x82, 0, 0, 0};
  ASSERT_EQ(handle->DeviceIoControl(ud::kIoctlAbortPipe, ep, 4, nullptr, 0, nullptr), ud::kErrSuccess);
  // Asked without waiting, since the abort returns only when all reads are done. It makes no
  // difference whether the first read was already running or still queued.
  for (auto& o : ov) EXPECT_EQ(handle->GetOverlappedResult(o, nullptr, false), ud::kErrOperationAborted);
}

TEST_F(Usb2DrvSim, DetachGivesHandleRemovalThenInterfaceRemovalAndFailsPendingReads) {
  NoticeLog log;
  int token = ud::RegisterNotices([&](ud::Notice n, const std::string& p, uint64_t id) {
    if (p != path || n == ud::Notice::InterfaceArrival) return;  // the arrival of SetUp may come late
    std::lock_guard<std::mutex> lock(log.m);
    log.seen.push_back({n, id});
    log.cv.notify_all();
  });
  auto ev = platform::Event::create(false, false, nullptr);
  uint8_t b[8];
  ud::Overlapped o{ev.get(), {}};
  ASSERT_EQ(handle->ReadOverlapped(b, sizeof b, o), ud::kErrIoPending);
  // No cancel flag is set here, so the read ends with the port's own error and is not turned into
  // an abort.
  port->gone = true;
  port->WakeReaders();
  ud::SimBus::Detach(port);
  ASSERT_TRUE(log.waitFor(2));
  // After this no sink call is running, so log.seen can be read without its mutex.
  ud::UnregisterNotices(token);
  EXPECT_EQ(log.seen[0].first, ud::Notice::HandleRemoval);
  EXPECT_EQ(log.seen[0].second, handle->id());
  EXPECT_EQ(log.seen[1].first, ud::Notice::InterfaceRemoval);
  // Waits, because the reader thread finishes the read independently of the thread that delivers
  // the notices.
  EXPECT_EQ(handle->GetOverlappedResult(o, nullptr, true), ud::kErrDeviceNotConnected);
  size_t r = 0;
  uint8_t in[1] = {3};
  uint8_t out[8];
  // The fake port would still answer this string request; the refusal comes from the Gone() test
  // at the start of DeviceIoControl.
  EXPECT_EQ(handle->DeviceIoControl(ud::kIoctlGetStringDescriptor, in, 1, out, sizeof out, &r),
            ud::kErrDeviceNotConnected);
}

TEST_F(Usb2DrvSim, ListingHandlesLeaveTheDeviceUnclaimedAndTheClaimEndsWithTheLastHandle) {
  EXPECT_EQ(port->claims, 1);  // the fixture's handle
  uint32_t e = 0;
  auto lister = ud::Handle::Open(path, e, false);
  ASSERT_TRUE(lister);
  EXPECT_EQ(port->claims, 1);
  // Both handles share one port, so the second open raises opens but not claims.
  EXPECT_EQ(port->opens, 2);
  // Control requests work; the image pipes need the claim.
  auto in = controlBlock(1, 0xB7, 0, 0, 2);
  std::vector<uint8_t> out(in.size());
  EXPECT_EQ(lister->DeviceIoControl(ud::kIoctlVendorRequest, in.data(), in.size(), out.data(), out.size(), nullptr),
            ud::kErrSuccess);
  uint8_t b[8];
  size_t n = 0;
  EXPECT_EQ(lister->Read(b, sizeof b, &n), ud::kErrInvalidFunction);
  EXPECT_EQ(lister->Write(b, sizeof b, &n), ud::kErrInvalidFunction);
  ud::Overlapped o{};
  EXPECT_EQ(lister->ReadOverlapped(b, sizeof b, o), ud::kErrInvalidFunction);
  lister.reset();
  // The only claiming handle goes last, which brings both counts back to 0.
  handle.reset();
  EXPECT_EQ(port->opens, 0);
  EXPECT_EQ(port->claims, 0);

  // A device another process holds: the open fails with the device's answer, and the text says why.
  port->refuseClaim = ud::kErrBusy;
  EXPECT_EQ(ud::Handle::Open(path, e), nullptr);
  EXPECT_EQ(e, ud::kErrBusy);
  EXPECT_EQ(port->opens, 0);
  // The temporary handle closes again at the end of this statement.
  EXPECT_TRUE(ud::Handle::Open(path, e, false));  // listing still works
  EXPECT_NE(ud::OpenErrorText(e = ud::kErrBusy, path).find(path + " is in use by another process"), std::string::npos);
  const std::string denied = ud::OpenErrorText(ud::kErrAccessDenied, path);
  EXPECT_NE(denied.find(path), std::string::npos) << denied;
  EXPECT_NE(denied.find(ud::kUdevRulesFile), std::string::npos) << denied;
}

// The watcher of a back end without notices of its own, driven by a list the test changes.
class Usb2DrvPresence : public testing::Test {
 protected:
  struct Seen {
    ud::Notice notice;
    std::string path;
    uint64_t id;
  };
  void SetUp() override {
    token = ud::RegisterNotices([this](ud::Notice n, const std::string& p, uint64_t id) {
      std::lock_guard<std::mutex> lock(m);
      seen.push_back({n, p, id});
      cv.notify_all();
    });
  }
  // Waits for a sink call in progress, so the sink cannot use the fixture after it is gone.
  void TearDown() override { ud::UnregisterNotices(token); }
  // List and failure flag change under the mutex that the lister takes, so the watcher sees either
  // the old pair or the new one.
  void setPresent(ud::detail::PresenceWatcher::Present devices, bool listFails = false) {
    std::lock_guard<std::mutex> lock(m);
    present = std::move(devices);
    failing = listFails;
  }
  ud::detail::PresenceWatcher::Lister lister() {
    return [this](ud::detail::PresenceWatcher::Present& out) {
      std::lock_guard<std::mutex> lock(m);
      // Filled even when the list is to fail, which lets a test show that the watcher ignores the
      // contents of a failed list.
      out = present;
      return !failing;
    };
  }
  // The notices about paths that start with prefix, once there are n of them (fewer after 30 s).
  std::vector<Seen> waitFor(const std::string& prefix, size_t n) {
    std::unique_lock<std::mutex> lock(m);
    std::vector<Seen> out;
    cv.wait_for(lock, std::chrono::seconds(30), [&] {
      // Rebuilt on each wake-up, or earlier matches would be counted twice. The prefix keeps out
      // late notices about other tests' devices.
      out.clear();
      for (const Seen& e : seen)
        if (e.path.rfind(prefix, 0) == 0) out.push_back(e);
      return out.size() >= n;
    });
    return out;
  }
  std::mutex m;  // guards everything below
  std::condition_variable cv;
  ud::detail::PresenceWatcher::Present present;
  bool failing = false;
  std::vector<Seen> seen;
  int token = 0;
};

TEST_F(Usb2DrvPresence, AHotPlugWakeGivesTheRemovalsAndArrivalsSinceTheLastList) {
  setPresent({{"usb#9-1#a", 5}, {"usb#9-2#b", 6}, {"usb#9-4#d", 7}});
  // The constructor has taken its first list when it returns, so the three devices are known
  // before the next line changes the list.
  ud::detail::PresenceWatcher watcher(lister(), 0);  // hot-plug: lists only when woken
  // Were this failed list used, all three known devices would get a removal.
  setPresent({{"usb#9-3#c", 8}}, true);
  watcher.Wake();  // a list that fails is no removal
  // 9-1 unplugged, 9-3 plugged, 9-4 unplugged and plugged again between two lists (a new address).
  setPresent({{"usb#9-2#b", 6}, {"usb#9-3#c", 8}, {"usb#9-4#d", 9}});
  // The thread may answer both wakes with one list. The notices are the same either way, because
  // the failed list changes nothing.
  watcher.Wake();
  auto got = waitFor("usb#9-", 4);
  // Two removals, then two arrivals; 9-2 kept its instance and gives none. 9-4 went from 7 to 9
  // and therefore appears in both pairs.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].notice, ud::Notice::InterfaceRemoval);
  EXPECT_EQ(got[0].path, "usb#9-1#a");
  EXPECT_EQ(got[1].notice, ud::Notice::InterfaceRemoval);
  EXPECT_EQ(got[1].path, "usb#9-4#d");
  EXPECT_EQ(got[2].notice, ud::Notice::InterfaceArrival);
  EXPECT_EQ(got[2].path, "usb#9-3#c");
  EXPECT_EQ(got[3].notice, ud::Notice::InterfaceArrival);
  EXPECT_EQ(got[3].path, "usb#9-4#d");
}

TEST_F(Usb2DrvPresence, PollingSeesTheUnplugOfAnOpenDeviceAndItsReturn) {
  setenv("ZO_USB2DRV_BACKEND", "sim", 1);
  auto port = std::make_shared<FakePort>();
  const std::string path = ud::SimBus::Attach(port);
  // Waiting here fixes this arrival as entry 0, so the later checks can count from entry 1.
  ASSERT_EQ(waitFor(path, 1).size(), 1u);  // the simulated bus's own arrival
  uint32_t e = 0;
  auto handle = ud::Handle::Open(path, e);
  ASSERT_TRUE(handle);
  setPresent({{path, 1}});
  ud::detail::PresenceWatcher watcher(lister(), 20);  // no hot-plug: lists every 20 ms
  setPresent({});
  // The arrival from the attach plus two removal notices, one for the open handle and one for the
  // interface. It also proves that a poll saw the empty list before the device returns.
  ASSERT_EQ(waitFor(path, 3).size(), 3u);
  setPresent({{path, 2}});
  auto got = waitFor(path, 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].notice, ud::Notice::HandleRemoval);
  // The handle is still open after the removal; its id ties the notice to it.
  EXPECT_EQ(got[1].id, handle->id());
  EXPECT_EQ(got[2].notice, ud::Notice::InterfaceRemoval);
  EXPECT_EQ(got[3].notice, ud::Notice::InterfaceArrival);
  handle.reset();
  ud::SimBus::Detach(port);
}

TEST(Usb2DrvLibusb, LoadsAndListsNoCameraOnThisMachine) {
  unsetenv("ZO_USB2DRV_BACKEND");
  EXPECT_EQ(ud::BackendName(), "libusb");
  // Holds only where none of the maker's cameras and no blank FX2 controller is plugged in.
  EXPECT_TRUE(ud::ListInterfaces().empty());
  uint32_t e = 0;
  EXPECT_EQ(ud::Handle::Open("usb#1-1#vid_7b3d&pid_0103", e), nullptr);
  // The same error comes whether libusb could not start or started and listed nothing.
  EXPECT_EQ(e, ud::kErrFileNotFound);
}

}  // namespace
