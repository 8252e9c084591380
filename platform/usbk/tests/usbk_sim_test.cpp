// The USB layer on the simulator back end: lists, the driver API, GenCP over the pipes, overlapped
// waits with time-outs and cancellation, unplug and hot-plug notification.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/usbk/usbk.h"

namespace {

// googletest runs this before the first test, so the variables are set before a test reaches the
// back end. The tests below rely on these two devices and on their order.
struct SimEnvironment : testing::Environment {
  void SetUp() override {
    setenv("ZO_USBK_BACKEND", "sim", 1);
    setenv("ZO_USBK_SIM_DEVICES", "CAM1;CAM2@noevent", 1);
  }
};
// The initialiser runs before main, in time for the registration. googletest owns the object and
// deletes it.
const auto* g_env = testing::AddGlobalTestEnvironment(new SimEnvironment);

// Opens CAM1 through the public calls for each test and plugs it in again afterwards.
class Device : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LibK_LoadDriverAPI(&api, 0));
    KLST_HANDLE list = nullptr;
    ASSERT_TRUE(LstK_Init(&list, 0));
    KLST_DEVINFO_HANDLE record = nullptr;
    // The record points into the list, so it is copied before LstK_Free ends its life.
    while (LstK_MoveNext(list, &record))
      if (std::string(record->SerialNumber) == "CAM1") info = *record;
    LstK_Free(list);
    // Fails here if the loop found no CAM1, since info then still has its zeroed serial number.
    ASSERT_STREQ(info.SerialNumber, "CAM1");
    ASSERT_TRUE(api.Init(&handle, &info)) << UsbK_GetLastError();
  }
  void TearDown() override {
    // The handle is null if SetUp stopped early.
    if (handle) api.Free(handle);
    // The simulator outlives the fixture, so a test that unplugged the camera must not leave it
    // unplugged for the next one.
    UsbKSim_Command("replug CAM1");
  }
  // Sends one read command and returns the whole acknowledge: a 12-byte header and then the data,
  // so length 4 gives 16 bytes. The id goes in at byte 10, the address at 12 and the length at 22.
  // The values are copied in host order, which fits the little-endian protocol on a little-endian
  // machine. Of the id just the low byte is sent.
  std::vector<uint8_t> ReadMem(uint64_t address, uint16_t length, uint16_t id) {
    uint8_t cmd[24] = {0x55, 0x33, 0x56, 0x43, 0x00, 0x40, 0x00, 0x08, 12, 0};
    cmd[10] = static_cast<uint8_t>(id);
    std::memcpy(cmd + 12, &address, 8);
    std::memcpy(cmd + 22, &length, 2);
    uint32_t n = 0;
    EXPECT_TRUE(api.WritePipe(handle, 0x01, cmd, 24, &n, nullptr));
    std::vector<uint8_t> ack(1024);
    EXPECT_TRUE(api.ReadPipe(handle, 0x81, ack.data(), 1024, &n, nullptr)) << UsbK_GetLastError();
    // Cut to what arrived, so the tests can check the size of the acknowledge.
    ack.resize(n);
    return ack;
  }
  KUSB_DRIVER_API api{};
  KLST_DEVINFO info{};
  KUSB_HANDLE handle = nullptr;
};

TEST(UsbkList, ListsEverySimulatedDeviceWithItsTopologyName) {
  KLST_HANDLE list = nullptr;
  ASSERT_TRUE(LstK_Init(&list, 0));
  uint32_t count = 0;
  ASSERT_TRUE(LstK_Count(list, &count));
  EXPECT_EQ(count, 2u);
  KLST_DEVINFO_HANDLE record = nullptr;
  ASSERT_TRUE(LstK_MoveNext(list, &record));
  EXPECT_STREQ(record->DevicePath, "1-1");
  ASSERT_TRUE(LstK_MoveNext(list, &record));
  // The list holds two records, so the third step must fail and the reset below must lead back to
  // the first.
  EXPECT_FALSE(LstK_MoveNext(list, &record));
  EXPECT_EQ(UsbK_GetLastError(), static_cast<uint32_t>(USBK_ERROR_NO_MORE_ITEMS));
  ASSERT_TRUE(LstK_MoveReset(list));
  ASSERT_TRUE(LstK_MoveNext(list, &record));
  EXPECT_STREQ(record->SerialNumber, "CAM1");
  EXPECT_TRUE(LstK_Free(list));
  EXPECT_FALSE(LstK_Free(list));  // a freed list is no handle any more
  EXPECT_EQ(UsbK_GetLastError(), static_cast<uint32_t>(USBK_ERROR_INVALID_HANDLE));
  EXPECT_STREQ(UsbK_BackendName(), "sim");
}

TEST_F(Device, DescriptorsPipesAndPoliciesOfTheControlInterface) {
  uint8_t config[4096];
  uint32_t n = 0;
  // A standard request for the configuration descriptor: 0x0200 is type 2, index 0, and the type
  // comes back in config[1]. More than 9 bytes means that further descriptors follow the 9-byte
  // configuration header.
  ASSERT_TRUE(api.ControlTransfer(handle, WINUSB_SETUP_PACKET{0x80, 6, 0x0200, 0, 4096}, config, 4096, &n, nullptr));
  EXPECT_GT(n, 9u);
  EXPECT_EQ(config[1], 2);
  WINUSB_PIPE_INFORMATION pipe{};
  ASSERT_TRUE(api.QueryPipe(handle, 0, 0, &pipe));
  EXPECT_EQ(pipe.PipeId, 0x01);
  EXPECT_EQ(pipe.PipeType, USBK_PIPE_TYPE_BULK);
  ASSERT_TRUE(api.QueryPipe(handle, 0, 1, &pipe));
  EXPECT_EQ(pipe.PipeId, 0x81);
  // The interface has two pipes, so index 2 is the first one past the end.
  EXPECT_FALSE(api.QueryPipe(handle, 0, 2, &pipe));
  uint32_t timeout = 250, length = 4;
  ASSERT_TRUE(api.SetPipePolicy(handle, 0x81, USBK_PIPE_TRANSFER_TIMEOUT, 4, &timeout));
  // Cleared so that the 250 checked below can come from GetPipePolicy alone.
  timeout = 0;
  ASSERT_TRUE(api.GetPipePolicy(handle, 0x81, USBK_PIPE_TRANSFER_TIMEOUT, &length, &timeout));
  EXPECT_EQ(timeout, 250u);
  KUSB_HANDLE event = nullptr;
  // Index 0 is the interface right after the control interface. It comes with a handle of its own,
  // which has to be freed separately.
  ASSERT_TRUE(api.GetAssociatedInterface(handle, 0, &event));
  ASSERT_TRUE(api.QueryPipe(event, 0, 0, &pipe));
  EXPECT_EQ(pipe.PipeId, 0x82);
  EXPECT_TRUE(api.Free(event));
}

TEST_F(Device, GenCPReadOverThePipesAndAReadThatTimesOut) {
  const std::vector<uint8_t> ack = ReadMem(0x144, 16, 7);  // the serial number
  // 12 header bytes and the 16 bytes asked for.
  ASSERT_EQ(ack.size(), 28u);
  EXPECT_EQ(ack[6], 0x01);  // READMEM_ACK
  EXPECT_EQ(ack[10], 7);
  EXPECT_STREQ(reinterpret_cast<const char*>(ack.data() + 12), "CAM1");
  ASSERT_TRUE(UsbKSim_Command("fault CAM1 timeout"));
  uint32_t timeout = 50, n = 0;
  // Without a limit the read below would wait forever, as no acknowledge comes.
  ASSERT_TRUE(api.SetPipePolicy(handle, 0x81, USBK_PIPE_TRANSFER_TIMEOUT, 4, &timeout));
  uint8_t cmd[24] = {0x55, 0x33, 0x56, 0x43, 0x00, 0x40, 0x00, 0x08, 12, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0};
  ASSERT_TRUE(api.WritePipe(handle, 0x01, cmd, 24, &n, nullptr));
  uint8_t buffer[64];
  EXPECT_FALSE(api.ReadPipe(handle, 0x81, buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(UsbK_GetLastError(), static_cast<uint32_t>(USBK_ERROR_SEM_TIMEOUT));
}

TEST_F(Device, OverlappedWaitTimesOutWithoutLosingTheReadAndAbortCancelsIt) {
  KOVL_POOL_HANDLE pool = nullptr;
  ASSERT_TRUE(OvlK_Init(&pool, handle, OVL_POOL_SIZE, KOVL_POOL_FLAG_NONE));
  std::vector<KOVL_HANDLE> taken;
  KOVL_HANDLE ovl = nullptr;
  while (OvlK_Duzudav(&ovl, pool)) taken.push_back(ovl);
  // The loop ran until the pool refused, so this checks that it gives out exactly its size.
  EXPECT_EQ(taken.size(), static_cast<size_t>(OVL_POOL_SIZE));
  ovl = taken[0];
  uint8_t buffer[512];
  uint32_t n = 0;
  EXPECT_FALSE(api.ReadPipe(handle, 0x81, buffer, sizeof(buffer), nullptr, ovl));
  EXPECT_EQ(UsbK_GetLastError(), static_cast<uint32_t>(USBK_ERROR_IO_PENDING));
  // Without the cancel flag the time-out reports IO_INCOMPLETE and leaves the read pending.
  EXPECT_FALSE(OvlK_Wait(ovl, 20, 0, &n));
  EXPECT_EQ(UsbK_GetLastError(), static_cast<uint32_t>(USBK_ERROR_IO_INCOMPLETE));
  // The read stays queued: the next acknowledge completes it.
  uint8_t cmd[24] = {0x55, 0x33, 0x56, 0x43, 0x00, 0x40, 0x00, 0x08, 12, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0};
  ASSERT_TRUE(api.WritePipe(handle, 0x01, cmd, 24, &n, nullptr));
  ASSERT_TRUE(OvlK_Wait(ovl, 10000, 0, &n));
  // The command asks for 4 bytes, so the acknowledge has 12 + 4.
  EXPECT_EQ(n, 16u);
  ASSERT_TRUE(OvlK_ReUse(ovl));
  EXPECT_FALSE(api.ReadPipe(handle, 0x81, buffer, sizeof(buffer), nullptr, ovl));
  // The abort comes from outside OvlK_Wait, so the wait reports OPERATION_ABORTED; CANCELLED is
  // kept for a wait that cancelled the read itself.
  ASSERT_TRUE(api.AbortPipe(handle, 0x81));
  EXPECT_FALSE(OvlK_Wait(ovl, 10000, 0, &n));
  EXPECT_EQ(UsbK_GetLastError(), static_cast<uint32_t>(USBK_ERROR_OPERATION_ABORTED));
  ASSERT_TRUE(OvlK_Release(ovl));
  // Every other handle is still taken, so this can succeed only with the one just released.
  ASSERT_TRUE(OvlK_Duzudav(&ovl, pool));  // the released handle is free again
  EXPECT_TRUE(OvlK_Free(pool));
}

// Atomic because a callback may run on another thread. The counters are never set back; the exact
// values checked below hold because one test registers the callback, once.
std::atomic<int> g_arrivals{0}, g_removals{0};
void onHotPlug(KHOT_HANDLE, KLST_DEVINFO_HANDLE info, int32_t type) {
  if (std::string(info->SerialNumber) != "CAM1") return;
  (type == KLST_SYNC_FLAG_ADDED ? g_arrivals : g_removals).fetch_add(1);
}

TEST_F(Device, UnplugFailsPendingReadsAndNotifiesRemovalThenArrival) {
  KHOT_PARAMS params{};
  params.OnHotPlug = onHotPlug;
  KHOT_HANDLE hot = nullptr;
  ASSERT_TRUE(HotK_Init(&hot, &params));
  KOVL_POOL_HANDLE pool = nullptr;
  KOVL_HANDLE ovl = nullptr;
  ASSERT_TRUE(OvlK_Init(&pool, handle, 1, 0));
  ASSERT_TRUE(OvlK_Duzudav(&ovl, pool));
  uint8_t buffer[64];
  uint32_t n = 0;
  // Queued before the unplug, so the test sees a read that is already waiting being ended by it.
  EXPECT_FALSE(api.ReadPipe(handle, 0x81, buffer, sizeof(buffer), nullptr, ovl));
  ASSERT_TRUE(UsbKSim_Command("unplug CAM1"));
  EXPECT_FALSE(OvlK_Wait(ovl, 10000, 0, &n));
  EXPECT_EQ(UsbK_GetLastError(), static_cast<uint32_t>(USBK_ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(g_removals.load(), 1);
  KLST_HANDLE list = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(LstK_Init(&list, 0));
  LstK_Count(list, &count);
  LstK_Free(list);
  // CAM2 is the one left.
  EXPECT_EQ(count, 1u);
  ASSERT_TRUE(UsbKSim_Command("replug CAM1"));
  EXPECT_EQ(g_arrivals.load(), 1);
  // The old session stays dead; a new Init reaches the device again.
  uint8_t cmd[24] = {0x55, 0x33, 0x56, 0x43, 0x00, 0x40, 0x00, 0x08, 12, 0};
  EXPECT_FALSE(api.WritePipe(handle, 0x01, cmd, 24, &n, nullptr));
  EXPECT_EQ(UsbK_GetLastError(), static_cast<uint32_t>(USBK_ERROR_DEVICE_NOT_CONNECTED));
  // The pool and the old handle can still be freed although their device session is dead.
  OvlK_Free(pool);
  EXPECT_TRUE(HotK_Free(hot));
  api.Free(handle);
  // Overwrites the old handle, so TearDown frees the new one.
  ASSERT_TRUE(api.Init(&handle, &info));
  EXPECT_EQ(ReadMem(0, 4, 1).size(), 16u);
}

}  // namespace

// The stream interface: a block as leader, payload pieces of the configured sizes and trailer,
// and the scripted stream faults.
class Stream : public Device {
 protected:
  // The stream registers below are addressed as offsets from this base.
  static constexpr uint64_t kSirm = 0x20000;
  // Address at byte 12 and value at byte 20 fill the 24 bytes. The acknowledge is read each time,
  // as it would otherwise be taken for the answer to the next command. A failed ASSERT leaves just
  // this helper, not the calling test.
  void WriteMem(uint64_t address, uint32_t value) {
    uint8_t cmd[24] = {0x55, 0x33, 0x56, 0x43, 0x00, 0x40, 0x02, 0x08, 12, 0, 9, 0};
    std::memcpy(cmd + 12, &address, 8);
    std::memcpy(cmd + 20, &value, 4);
    uint32_t n = 0;
    ASSERT_TRUE(api.WritePipe(handle, 0x01, cmd, 24, &n, nullptr));
    uint8_t ack[64];
    ASSERT_TRUE(api.ReadPipe(handle, 0x81, ack, sizeof(ack), &n, nullptr));
    // The status is a little-endian 16-bit value in bytes 4 and 5; 0 means the write was accepted.
    ASSERT_EQ(ack[4] | ack[5] << 8, 0) << "status of the write to 0x" << std::hex << address;
  }
  // Without ok a failed read fails the test; with ok the caller judges the outcome itself. A
  // failed read returns an empty vector.
  std::vector<uint8_t> Read(uint32_t length, bool* ok = nullptr) {
    std::vector<uint8_t> data(length);
    uint32_t n = 0;
    const bool done = api.ReadPipe(handle, 0x83, data.data(), length, &n, nullptr);
    if (ok) *ok = done;
    else EXPECT_TRUE(done) << UsbK_GetLastError();
    data.resize(done ? n : 0);
    return data;
  }
  // Copied because the offset need not be aligned, as with 20 in the trailer. The caller makes
  // sure that 8 bytes are there.
  static uint64_t Le64(const std::vector<uint8_t>& p, size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, p.data() + at, 8);
    return v;
  }
  void SetUp() override {
    Device::SetUp();
    uint32_t timeout = 10000;
    // Bounds each stream read at 10 seconds, so a missing transfer fails the test instead of
    // hanging it.
    ASSERT_TRUE(api.SetPipePolicy(handle, 0x83, USBK_PIPE_TRANSFER_TIMEOUT, 4, &timeout));
    WriteMem(0x100000, 64);  // Width
    WriteMem(0x100004, 4);   // Height: 256 bytes of Mono8
    // The sizes must fit the image: 64 x 4 = 256 bytes, sent as 2 pieces of 128. ReadBlock reads
    // with the same sizes.
    WriteMem(kSirm + 0x18, 1024);
    WriteMem(kSirm + 0x1C, 128);
    WriteMem(kSirm + 0x20, 2);
    WriteMem(kSirm + 0x2C, 1024);
    // Streaming is switched on last, after all sizes are set.
    WriteMem(kSirm + 0x04, 1);
  }
  void TearDown() override {
    // Must come before Device::TearDown, which frees the handle this write needs.
    WriteMem(kSirm + 0x04, 0);
    UsbKSim_Command("clear CAM1");
    Device::TearDown();
  }
  // Reads one block; returns its id and the payload bytes as they arrived per transfer.
  uint64_t ReadBlock(std::vector<std::vector<uint8_t>>* pieces) {
    const std::vector<uint8_t> leader = Read(1024);
    EXPECT_EQ(leader.size(), 52u);
    for (int i = 0; i < 2; ++i) pieces->push_back(Read(128));
    const std::vector<uint8_t> trailer = Read(1024);
    EXPECT_EQ(trailer.size(), 32u);
    // The EXPECT checks above do not stop the function, and Le64 would read past the end of a
    // short leader or trailer. 0 marks the failure.
    if (leader.size() < 52 || trailer.size() < 32) return 0;
    EXPECT_EQ(leader[0], 'U');
    EXPECT_EQ(leader[3], 'L');
    EXPECT_EQ(trailer[3], 'T');
    // Leader and trailer carry the same block id, which shows that the reads have not slipped into
    // another block.
    EXPECT_EQ(Le64(leader, 8), Le64(trailer, 8));
    size_t sent = 0;
    for (const auto& p : *pieces) sent += p.size();
    EXPECT_EQ(Le64(trailer, 20), sent);  // valid payload size
    return Le64(leader, 8);
  }
};

TEST_F(Stream, BlocksArriveInConfiguredPiecesWithFaultsAsScripted) {
  std::vector<std::vector<uint8_t>> pieces;
  const uint64_t first = ReadBlock(&pieces);
  ASSERT_NE(first, 0u);
  ASSERT_EQ(pieces.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(pieces[i].size(), 128u);
    // The pattern runs on across the pieces and wraps at 256: for block 1, piece 1 starts at 7 +
    // 128 = 135, and its last byte is 262 - 256 = 6. A swapped or repeated piece would show.
    for (size_t x = 0; x < 128; ++x) ASSERT_EQ(pieces[i][x], static_cast<uint8_t>(first * 7 + i * 128 + x)) << x;
  }

  ASSERT_TRUE(UsbKSim_Command("fault CAM1 streamshort"));
  pieces.clear();
  // ReadBlock also compares the size in the trailer with the bytes received, here 64 + 128 = 192.
  EXPECT_EQ(ReadBlock(&pieces), first + 1);
  EXPECT_EQ(pieces[0].size(), 64u);  // a short transfer; the rest still fits the second piece only
  EXPECT_EQ(pieces[1].size(), 128u);

  ASSERT_TRUE(UsbKSim_Command("fault CAM1 streamlost 2"));
  pieces.clear();
  // The block after first + 1 would be first + 2; with that and first + 3 skipped, first + 4
  // arrives.
  EXPECT_EQ(ReadBlock(&pieces), first + 4);  // two ids skipped

  ASSERT_TRUE(UsbKSim_Command("fault CAM1 streamstall"));
  bool ok = true;
  // The result goes into ok, so the expected failure does not fail the test inside Read.
  Read(1024, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(UsbK_GetLastError(), static_cast<uint32_t>(USBK_ERROR_GEN_FAILURE));
  Read(1024, &ok);
  EXPECT_FALSE(ok) << "a halted pipe stays halted until it is reset";
  ASSERT_TRUE(api.ResetPipe(handle, 0x83));
  pieces.clear();
  // The id first + 5 does not arrive: the stalled block is not sent again after the reset.
  EXPECT_EQ(ReadBlock(&pieces), first + 6);
}

TEST_F(Stream, NothingIsSentWhileStreamingIsOff) {
  WriteMem(kSirm + 0x04, 0);
  uint32_t timeout = 50;
  // Replaces the 10 seconds from SetUp, so the expected time-out comes quickly.
  ASSERT_TRUE(api.SetPipePolicy(handle, 0x83, USBK_PIPE_TRANSFER_TIMEOUT, 4, &timeout));
  bool ok = true;
  Read(1024, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(UsbK_GetLastError(), static_cast<uint32_t>(USBK_ERROR_SEM_TIMEOUT));
}

// A camera whose image size lies outside its Width or Height range cannot exist: adding it is refused.
TEST(UsbkSim, ACameraWithAnImageSizeOutsideItsRangeIsRefused) {
  // Covers zero, a value above the range, text that is no number, and a number followed by other
  // characters.
  for (const char* config : {"W0@width=0", "H0@height=0", "W5000@width=5000", "WX@width=abc", "W8@width=8x"})
    EXPECT_FALSE(UsbKSim_Command((std::string("add ") + config).c_str())) << config;
  ASSERT_TRUE(UsbKSim_Command("add W800@width=800@height=16"));
  KLST_HANDLE list = nullptr;
  ASSERT_TRUE(LstK_Init(&list, 0));
  std::vector<std::string> serials;
  KLST_DEVINFO_HANDLE record = nullptr;
  while (LstK_MoveNext(list, &record)) serials.push_back(record->SerialNumber);
  LstK_Free(list);
  // The exact comparison also shows that none of the refused cameras was added.
  EXPECT_EQ(serials, (std::vector<std::string>{"CAM1", "CAM2", "W800"}));
  // The simulator keeps its devices between tests, so a camera left behind would upset the counts
  // in the others.
  EXPECT_TRUE(UsbKSim_Command("unplug W800"));
}
