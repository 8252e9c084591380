// The camera core's host port without pcikmd: no device interface, a closed device, the burst
// split, the interrupt machinery when registration fails; against a stand-in that publishes an
// interface of pcikmd's class; and the real device once it is present.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "camcore/fpgauio.h"
#include "camcore/interrupt_thread.h"
#include "camcore/osutils.h"
#include "camcore/pcikmd_client.h"
#include "debug_capture.h"
#include "irq_test_module.h"
#include "platform/devio.h"
#include "platform/sync.h"
#include "skip_policy.h"

namespace {

using pcietest::DebugCapture;

TEST(HostPort, NoDeviceInterfaceLeavesTheDeviceClosed) {
  DebugCapture debug;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fpgauio_init(3, "PCI\\VEN_1E3A&DEV_0004\\4&1c2d&0&0008"), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: No active device interfaces found.\n Is the driver loaded?"), std::string::npos) << err;
  EXPECT_NE(debug.text().find("GetDevicePath returns an error for the device with index 3\n"), std::string::npos);
  EXPECT_EQ(device_is_open(), 0);
  EXPECT_EQ(g_hFPGADevice, FPGA_INVALID_HANDLE);
}

TEST(HostPort, ClosedDeviceReadsZeroWritesNothingAndQueriesFallBack) {
  ASSERT_EQ(device_is_open(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(IoRead32(0x1000, 4), 0u);
  uint32_t words[4] = {1, 2, 3, 4};
  EXPECT_EQ(IoBurstRead32(0x20000, 0, words, 4), 0u);
  IoBurstWrite32(0x20000, 8, words, 4);
  IoBurstWriteWithThrottle32(0, 0, words, 4, 8, 10);
  IoWrite32(0, 0x1000, 5);
  const std::string err = testing::internal::GetCapturedStderr();
  // A failed read goes to the core's log, once for a run of them: a camera gone would flood stderr.
  EXPECT_EQ(err.find("Fail: IoRead32"), std::string::npos) << err;
  EXPECT_EQ(err.find("Fail: IoBurstRead32"), std::string::npos) << err;
  EXPECT_NE(err.find("Fail: IoBurstWrite32(0x00020000, 0x00000008, 0x00000004) - device not open.\n"),
            std::string::npos);
  EXPECT_NE(err.find("Fail: IoBurstWriteWithThrottle32(0x00000000, 0x00000000, 0x00000004) - device not open.\n"),
            std::string::npos);
  EXPECT_EQ(fpgauio_pread(g_hFPGADevice, words, 4, 0), -1);
  EXPECT_EQ(fpgauio_pwrite(nullptr, words, 4, 0), -1);

  EXPECT_EQ(read_family(), 255u);
  EXPECT_EQ(read_maxpayloadsize(), 128u);
  EXPECT_EQ(read_version(), 0xFFFFFFFFu);
  EXPECT_EQ(read_link_width(), 0xFFFFFFFFu);
  EXPECT_EQ(read_bus_speed(), 0xFFFFFFFFu);
  EXPECT_EQ(read_pci_devid(), 0xFFFFFFFFu);
  EXPECT_EQ(read_bandwidth(), ~uint64_t{0});
  uint8_t info[8] = {};
  EXPECT_EQ(read_user_info(info), -1);
  EXPECT_EQ(write_user_info(info), -1);

  DebugCapture debug;
  EXPECT_EQ(fpgauio_cleanup(), 0);
  EXPECT_NE(debug.text().find("Closed device successfully\n"), std::string::npos);
}

struct Piece {
  uint64_t offset;
  size_t bytes;
};
struct Recorder {
  std::vector<Piece> pieces;
  size_t failAt = SIZE_MAX;
};
int Record(void* context, const void*, size_t bytes, uint64_t offset) {
  auto* r = static_cast<Recorder*>(context);
  if (r->pieces.size() == r->failAt) return -1;
  r->pieces.push_back({offset, bytes});
  return static_cast<int>(bytes);
}

TEST(HostPort, BurstWritesSplitIntoPieces) {
  const uint32_t words[20] = {};
  struct Case {
    uint32_t count, pieceBytes;
    size_t failAt;
    std::vector<std::pair<uint64_t, size_t>> expected;
  };
  const Case cases[] = {
      {20, 64, SIZE_MAX, {{0x100, 64}, {0x140, 16}}},      // 20 words: 64 + 16 bytes at +0 and +64
      {8, 12, SIZE_MAX, {{0x100, 12}, {0x10C, 12}, {0x118, 8}}},
      {16, 64, SIZE_MAX, {{0x100, 64}}},
      {0, 64, SIZE_MAX, {}},
      {20, 16, 2, {{0x100, 16}, {0x110, 16}}},             // stops at the failing piece
  };
  for (const Case& c : cases) {
    Recorder r;
    r.failAt = c.failAt;
    camcore::detail::BurstWrite(0x100, words, c.count, c.pieceBytes, 1, Record, &r);
    ASSERT_EQ(r.pieces.size(), c.expected.size()) << c.count << " words in " << c.pieceBytes;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(r.pieces[i].offset, c.expected[i].first);
      EXPECT_EQ(r.pieces[i].bytes, c.expected[i].second);
    }
  }
}

void NoHandler(void*, void*) {}

TEST(HostPort, InterruptThreadWithoutDriverEndsAndIsDeleted) {
  ASSERT_EQ(device_is_open(), 0);
  DebugCapture debug;
  osRegisterIRQCallBack(1, nullptr, NoHandler);
  for (int i = 0; i < 500 && debug.text().find("Cannot create or register an event.") == std::string::npos; ++i) {
    osSleep(10);
  }
  const std::string text = debug.text();
  EXPECT_NE(text.find("Error * RegisterSomeEvent(): Ioctl failed with code 0x6.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Error * InterruptThread(): Cannot create or register an event.\n"), std::string::npos);
  InterruptThreadDelete();
}

TEST(HostPort, UnknownInterruptNumberHalts) {
  EXPECT_EXIT(osRegisterIRQCallBack(4, nullptr, NoHandler), testing::ExitedWithCode(255),
              "FATAL ERROR in function 'osRegisterIRQCallBack'");
}

// Runs once pcikmd publishes its device interface; until then it says why it does not.
TEST(HostPort, RealDevice) {
  char path[FPGAUIO_PATH_CHARACTERS];
  testing::internal::CaptureStderr();
  const int found = GetDevicePath(&GUID_DEVINTERFACE_PCIKMD, "", path, sizeof(path));
  testing::internal::GetCapturedStderr();
  if (!found) {
    ZO_SKIP_MISSING() << "pcikmd is not present: no device interface of class "
                      << zo::pcikmd::GuidText(GUID_DEVINTERFACE_PCIKMD)
                      << " (the driver is not installed or not started)";
  }
  ASSERT_EQ(fpgauio_init(0, ""), 0) << path;
  EXPECT_EQ(fpgauio_init(7, "another"), 0) << "an open device is not reopened";
  EXPECT_NE(read_family(), 255u);
  EXPECT_NE(read_link_width(), 0xFFFFFFFFu);
  IoWrite32(0, 0x1000, 0x5A5AA5A5u);
  EXPECT_EQ(IoRead32(0, 0x1000), 0x5A5AA5A5u) << "scratch register";
  uint8_t info[8] = {1, 2, 3, 4, 5, 6, 7, 8}, back[8] = {};
  EXPECT_EQ(write_user_info(info), 0);
  EXPECT_EQ(read_user_info(back), 0);
  EXPECT_EQ(memcmp(info, back, sizeof(info)), 0);
  EXPECT_EQ(fpgauio_cleanup(), 0);
}

// A driver that serves none of pcikmd's codes, reached through devio as pcikmd is: every query
// gives its fallback, and the interrupt events are refused.
TEST(HostPort, DriverThatRefusesTheCodes) {
  uint32_t error = 0;
  std::unique_ptr<platform::devio::Handle> handle = platform::devio::Handle::Open(
      "\\\\.\\zokerneltest", platform::devio::GENERIC_READ | platform::devio::GENERIC_WRITE,
      platform::devio::FILE_SHARE_READ | platform::devio::FILE_SHARE_WRITE, platform::devio::OPEN_EXISTING,
      platform::devio::FILE_ATTRIBUTE_NORMAL, error);
  ASSERT_TRUE(handle) << "test module: error " << error;
  g_hFPGADevice = handle.release();
  ASSERT_EQ(device_is_open(), 1);
  EXPECT_EQ(fpgauio_init(5, "other"), 0) << "open already, whatever the index";
  EXPECT_EQ(read_family(), 255u);
  EXPECT_EQ(read_maxpayloadsize(), 128u);
  EXPECT_EQ(read_bandwidth(), ~uint64_t{0});
  uint8_t info[8] = {};
  EXPECT_EQ(read_user_info(info), -1);
  EXPECT_EQ(write_user_info(info), -1);
  DebugCapture debug;
  std::unique_ptr<platform::Event> event = platform::Event::create(true, false, nullptr);
  platform::Event* raw = event.get();
  EXPECT_FALSE(RegisterSomeEvent(IOCTL_SET_IO_EVENT, &raw));
  EXPECT_NE(debug.text().find("Error * RegisterSomeEvent(): Ioctl failed with code 0x"), std::string::npos) << debug.text();
  EXPECT_EQ(fpgauio_cleanup(), 0);
  EXPECT_EQ(device_is_open(), 0);
}

// The interrupt thread against a stand-in that takes the three event registrations and sets an
// event when told to fire, as pcikmd's interrupt handling does.
class InterruptThreadOnStandIn : public testing::Test {
 protected:
  struct Counter {
    std::atomic<int> calls{0};
  };
  static void Count(void* context, void*) { ++static_cast<Counter*>(context)->calls; }
  static void Other(void* context, void*) { ++static_cast<Counter*>(context)->calls; }

  void SetUp() override {
    uint32_t error = 0;
    auto handle = platform::devio::Handle::Open(
        "\\\\.\\zoirqtest", platform::devio::GENERIC_READ | platform::devio::GENERIC_WRITE,
        platform::devio::FILE_SHARE_READ | platform::devio::FILE_SHARE_WRITE, platform::devio::OPEN_EXISTING,
        platform::devio::FILE_ATTRIBUTE_NORMAL, error);
    ASSERT_TRUE(handle) << "stand-in module: error " << error;
    m_device = handle.get();
    g_hFPGADevice = handle.release();
    g_devIndex = 9;
  }
  void TearDown() override {
    InterruptThreadDelete();
    fpgauio_cleanup();
    g_devIndex = 0;
  }
  uint32_t State() {
    uint32_t state = 0;
    size_t returned = 0;
    m_device->DeviceIoControl(zoirqtest::IOCTL_IRQTEST_STATE, nullptr, 0, &state, sizeof(state), &returned, nullptr);
    return state;
  }
  void Fire(uint32_t number) {
    size_t returned = 0;
    ASSERT_EQ(m_device->DeviceIoControl(zoirqtest::IOCTL_IRQTEST_FIRE, &number, sizeof(number), nullptr, 0, &returned,
                                        nullptr),
              0u);
  }
  // Polls until done() holds, at most 5 s.
  static bool Within(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      osSleep(10);
    }
    return done();
  }

  platform::devio::Handle* m_device = nullptr;
  Counter m_counters[4];
};

TEST_F(InterruptThreadOnStandIn, ServesPausesAndKeepsTheFirstHandler) {
  for (uint32_t n = 1; n <= 3; ++n) osRegisterIRQCallBack(n, &m_counters[n], Count);
  ASSERT_TRUE(Within([&] { return (State() & 0x7) == 0x7; })) << "the three events registered, in order";

  // Another process's core of the same index: its events must not be ours.
  for (const char* name : {"IOEvent9", "STATISTICEvent9", "SCEvent9"}) {
    auto foreign = platform::Event::create(true, false, name);
    ASSERT_TRUE(foreign);
    foreign->set();
  }
  osSleep(300);
  EXPECT_EQ(m_counters[1].calls.load() + m_counters[2].calls.load() + m_counters[3].calls.load(), 0);

  Fire(2);
  ASSERT_TRUE(Within([&] { return m_counters[2].calls.load() == 1; }));
  EXPECT_TRUE(Within([&] { return (State() & 0x700) == 0; })) << "served events are reset";
  EXPECT_EQ(m_counters[1].calls.load() + m_counters[3].calls.load(), 0);

  // Paused: a signalled event is neither served nor reset until the pause ends.
  InterruptThreadPause();
  Fire(1);
  osSleep(300);
  EXPECT_EQ(m_counters[1].calls.load(), 0);
  EXPECT_EQ(State() & 0x100, 0x100u) << "still signalled while paused";
  InterruptThreadUnpause();
  EXPECT_TRUE(Within([&] { return m_counters[1].calls.load() == 1; }));

  // Another handler for interrupt 2 is refused, but the registration still ends the pause.
  Counter other;
  InterruptThreadPause();
  osRegisterIRQCallBack(2, &other, Other);
  Fire(2);
  EXPECT_TRUE(Within([&] { return m_counters[2].calls.load() == 2; }));
  EXPECT_EQ(other.calls.load(), 0);
  Fire(3);
  EXPECT_TRUE(Within([&] { return m_counters[3].calls.load() == 1; }));
}

// A handler still running when the thread's stop gives up: the thread keeps its callbacks until
// it ends, and a new thread starts beside it.
TEST_F(InterruptThreadOnStandIn, AThreadOutlivingItsStopKeepsItsCallbacks) {
  static std::atomic<int> entered{0}, release{0}, left{0};
  entered = release = left = 0;
  osRegisterIRQCallBack(1, nullptr, [](void*, void*) {
    ++entered;
    while (release.load() == 0) osSleep(10);
    ++left;
  });
  // Fired until served: the new thread resets the events as it registers them.
  ASSERT_TRUE(Within([&] {
    if (entered.load() == 0) Fire(1);
    return entered.load() == 1;
  }));
  InterruptThreadDelete();  // gives up after its 5 s
  EXPECT_EQ(left.load(), 0);
  osRegisterIRQCallBack(2, &m_counters[2], Count);
  release = 1;
  ASSERT_TRUE(Within([&] { return left.load() == 1; }));
  osSleep(300);  // the old thread ends and frees what it used
  EXPECT_TRUE(Within([&] {
    if (m_counters[2].calls.load() == 0) Fire(2);
    return m_counters[2].calls.load() >= 1;
  })) << "the new thread serves";
}

// The host port through pcikmd's interface list and positional register transfers, against the
// stand-in while it publishes an interface of pcikmd's class.
class HostPortOnStandIn : public testing::Test {
 protected:
  void SetUp() override {
    uint32_t error = 0;
    m_control = platform::devio::Handle::Open("\\\\.\\zoirqtest", platform::devio::GENERIC_READ, 0,
                                              platform::devio::OPEN_EXISTING, platform::devio::FILE_ATTRIBUTE_NORMAL,
                                              error);
    ASSERT_TRUE(m_control) << "stand-in module: error " << error;
    ASSERT_EQ(Publish(true), 0u);
  }
  void TearDown() override {
    fpgauio_cleanup();
    if (m_control) Publish(false);
  }
  uint32_t Publish(bool enable) {
    const uint32_t in = enable ? 1 : 0;
    return m_control->DeviceIoControl(zoirqtest::IOCTL_IRQTEST_PUBLISH, &in, sizeof(in), nullptr, 0, nullptr,
                                      nullptr);
  }
  std::unique_ptr<platform::devio::Handle> m_control;
};

TEST_F(HostPortOnStandIn, RegistersAtTheirOffsetsThroughTheInterfaceList) {
  DebugCapture debug;
  ASSERT_EQ(fpgauio_init(0, "root\\zoirqtest\\0000"), 0) << debug.text();
  // 0xFFFFFFF0 + 0x1010 is 0x1'0000'1000: the same low 32 bits as 0x1000, another register.
  IoWrite32(0, 0x1000, 0x5A5AA5A5u);
  IoWrite32(0xFFFFFFF0u, 0x1010, 0x12345678u);
  EXPECT_EQ(IoRead32(0, 0x1000), 0x5A5AA5A5u);
  EXPECT_EQ(IoRead32(0xFFFFFFF0u, 0x1010), 0x12345678u);
  EXPECT_EQ(IoRead32(0, 0x2000), zoirqtest::kUnwrittenRegister);

  uint32_t words[20], back[20] = {};
  for (uint32_t i = 0; i < 20; ++i) words[i] = 0xC0DE0000u + i;
  IoBurstWrite32(0x20000, 8, words, 20);  // two pieces, each within the driver's write limit
  EXPECT_EQ(IoBurstRead32(0x20000, 8, back, 20), 80u);
  EXPECT_EQ(memcmp(words, back, sizeof(words)), 0);

  // A refused transfer reaches the caller as a failure, not as data.
  std::vector<uint32_t> tooMany(PCIKMD_MAX_READ_BYTES / 4 + 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(IoBurstRead32(0, 0, tooMany.data(), static_cast<uint32_t>(tooMany.size())), 0u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Fail: IoBurstRead32"), std::string::npos) << "said in the core's log: " << err;
}

TEST_F(HostPortOnStandIn, AnotherInstanceOrAWithdrawnInterfaceIsNotFound) {
  std::vector<std::string> paths;
  ASSERT_EQ(zo::pcikmd::GetInterfaceList(GUID_DEVINTERFACE_PCIKMD, "", &paths), zo::pcikmd::CR_SUCCESS);
  EXPECT_EQ(paths, std::vector<std::string>{"\\\\?\\ROOT#ZOIRQTEST#0000#" PCIKMD_INTERFACE_GUID_TEXT});
  EXPECT_EQ(zo::pcikmd::GetInterfaceList(GUID_DEVINTERFACE_PCIKMD, "", nullptr), zo::pcikmd::CR_INVALID_POINTER);
  testing::internal::CaptureStderr();
  EXPECT_EQ(fpgauio_init(0, "PCI\\VEN_1E3A&DEV_0004\\4&1c2d&0&0008"), -1);
  ASSERT_EQ(Publish(false), 0u);
  EXPECT_EQ(fpgauio_init(0, ""), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(device_is_open(), 0);
}

TEST(PcikmdClient, GuidText) {
  EXPECT_EQ(zo::pcikmd::GuidText(GUID_DEVINTERFACE_PCIKMD), PCIKMD_INTERFACE_GUID_TEXT);
}

}  // namespace
