// streamtap5 through its control device (platform/devio loads libstreamtap5.so from the output
// directory) over simulated network paths: binding and the control device's life, capture on the
// packet path only, requests through the virtual miniport, standby, and unbinding with handles open.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devio_calls.h"
#include "gvsp_test_frame.h"
#include "capcore/capture_types.h"
#include "platform/devio.h"
#include "platform/kernel/wdm.h"
#include "platform/ndis/simulated_path.h"
#include "platform/ndis5/host.h"
#include "platform/sync.h"

namespace {

namespace d = platform::devio;
namespace k = platform::kernel;
namespace n = platform::ndis;
namespace n5 = platform::ndis::ndis5;
using Frame = n::SimulatedPath::Frame;

// BindStream sets this port on the handle. The tests send to 50020 when they want a frame that the
// capture must let through.
constexpr uint16_t kStreamPort = 50010;
const uint8_t kCameraMac[6] = {0x02, 0x00, 0x00, 0xCA, 0x00, 0x05};

// Widens char by char without decoding, so it is right for ASCII names only, which is what the
// simulated paths use.
std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A standard GVSP data packet of block 1 from the camera (10.77.0.2) to `port`.
Frame GvspFrame(const uint8_t hostMac[6], uint16_t port, uint32_t packetId, size_t payload = 16) {
  // The builder gets pointers to both MAC arrays, so hostMac has to stay alive until
  // BuildGvspFrame has returned.
  zotest::GvspPacket p;
  p.destinationMac = hostMac;
  p.sourceMac = kCameraMac;
  p.destinationPort = port;
  p.packetId = packetId;
  // Payload bytes count up from the packet id and wrap at 256: packet 1 with the default size
  // carries 1 to 16. Frames with different ids therefore differ in content as well as in their
  // header.
  for (size_t i = 0; i < payload; ++i) p.payload.push_back(uint8_t(packetId + i));
  return zotest::BuildGvspFrame(p);
}

// One overlapped read: a single buffer with the request header in front and three areas packed
// behind it, plus a separate image buffer that the header refers to by address. The object must
// outlive the read, since the header and the OVERLAPPED hold raw pointers into it.
struct ReadRequest {
  ReadRequest() : image(4096) {
    // The header takes 80 bytes, so area 1 starts at 80, area 2 at 8272 and area 3 at 16592. The
    // total is 16656 bytes, and the offsets below must be changed together with this sum.
    buffer.resize(80 + 8192 + 8320 + 64, 0);
    gvcap::CaptureRequestHeader h{};
    h.signature = gvcap::kRequestSignature;
    h.headerSize = 80;
    // The address is taken once, here. Resizing the image vector afterwards would leave the header
    // pointing at freed memory.
    h.imageBufferAddress = reinterpret_cast<uintptr_t>(image.data());
    h.imageBufferSize = image.size();
    h.area1Size = 8192;
    h.area1Offset = 80;
    h.area2Size = 8320;
    h.area2Offset = 80 + 8192;
    h.area3Size = 64;
    h.area3Offset = 80 + 8192 + 8320;
    std::memcpy(buffer.data(), &h, sizeof h);
    // The unbind test polls this event even after Finish has waited for the read, so it must stay
    // signalled once the read has ended.
    event = platform::Event::create(true, false, nullptr);
    ov.event = event.get();
  }
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> image;
  std::unique_ptr<platform::Event> event;
  d::OVERLAPPED ov;
};

// Returns null when the open fails. The code goes to *error on success too, so a caller can pass
// it without checking the handle first. The handle is opened for overlapped I/O, which is why the
// control calls go through OverlappedControl.
std::unique_ptr<d::Handle> Open(const char* path = "\\\\.\\streamtap5", uint32_t* error = nullptr) {
  uint32_t e = 0;
  auto h = d::Handle::Open(path, d::GENERIC_READ | d::GENERIC_WRITE, 0, d::OPEN_EXISTING, d::FILE_FLAG_OVERLAPPED, e);
  if (error) *error = e;
  return h;
}

using zotest::OverlappedControl;

// Call it on a handle that has been through BindStream. The check is an EXPECT because ASSERT
// cannot be used in a function that returns a value; the test goes on with the returned counters
// even if the call failed.
gvcap::AdapterStatistics Statistics(d::Handle& h) {
  gvcap::AdapterStatistics s{};
  EXPECT_EQ(OverlappedControl(h, gvcap::IOCTL_GVCAP_GET_IPV4_STATISTICS, nullptr, 0, &s, sizeof s), d::ERROR_SUCCESS);
  return s;
}

// Gives each test one simulated path, an open control handle and the name of the virtual miniport
// above that path. Tests may drop the handle or the path themselves, as long as they reset the
// pointer so that TearDown skips it.
class Streamtap5Test : public testing::Test {
 protected:
  // These settings are made before the first path is added and before the first Open, which loads
  // the driver.
  static void SetUpTestSuite() {
    // mkdtemp writes the generated suffix over the X characters, so this has to be a writable
    // array and not a pointer to a literal.
    static char root[] = "/tmp/streamtap5-test-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    setenv("ZO_REGISTRY_ROOT", root, 1);
    setenv("ZO_DEBUG_OUTPUT_FILE", DebugFile().c_str(), 1);
    // With simulated paths only, the instance counts checked below do not depend on the network
    // interfaces of the machine.
    n::SetPathSources(n::kPathSourceSimulated);
  }

  static void TearDownTestSuite() { std::remove(DebugFile().c_str()); }

  // The process id keeps test processes that run at the same time from writing to one file.
  static std::string DebugFile() { return "/tmp/streamtap5_test_debug_" + std::to_string(getpid()) + ".txt"; }
  // Reads the whole file anew on each call and gives an empty string if it does not exist.
  static std::string DebugOutput() {
    std::ifstream in(DebugFile());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The path comes before Open because the control device exists only while a miniport instance
  // runs. InstanceOf comes last because it asks through the handle.
  void SetUp() override {
    path = AddPath("sim5", 0x51);
    handle = Open();
    ASSERT_NE(handle, nullptr);
    instance = InstanceOf(*path);
    ASSERT_FALSE(instance.empty());
  }

  // The handle goes first, so that it no longer holds a reference to an adapter when the paths are
  // removed. The path is null here if the test removed it.
  void TearDown() override {
    handle.reset();
    for (auto& p : extra) n::RemovePath(p);
    if (path) n::RemovePath(path);
  }

  std::shared_ptr<n::SimulatedPath> AddPath(const std::string& name, uint8_t macByte,
                                            n5::LowerAdapterOptions options = {}) {
    // The options must be in place before Create, because the driver binds during that call: tests
    // check bound() as soon as it returns.
    n5::SetLowerAdapterOptions(name, options);
    n::SimulatedPath::Settings settings;
    settings.name = name;
    settings.mac[5] = macByte;
    return n::SimulatedPath::Create(settings);
  }

  // The virtual miniport's name above a path: the instance whose list entry pairs it with the path.
  std::u16string InstanceOf(n::SimulatedPath& p) {
    // The reply is a run of zero-terminated UTF-16 strings that alternate between an instance name
    // and the name of its lower adapter. The result is empty if the call fails or no pair names
    // this path.
    std::vector<uint8_t> list(4096);
    size_t returned = 0;
    if (OverlappedControl(*handle, gvcap::IOCTL_GVCAP_LIST_ADAPTERS, nullptr, 0, list.data(), list.size(), &returned) !=
        d::ERROR_SUCCESS)
      return {};
    std::vector<std::u16string> names;
    std::u16string current;
    for (size_t i = 0; i + 1 < returned; i += 2) {
      // Low byte first, and the shift binds tighter than the OR: the bytes 5C 00 give 0x005C, a
      // backslash.
      const char16_t c = char16_t(list[i] | list[i + 1] << 8);
      if (c) {
        // A name is stored only when its terminator arrives, and empty strings are skipped, so
        // extra zeros at the end of the list do not shift the pairing.
        current += c;
      } else if (!current.empty()) {
        names.push_back(current);
        current.clear();
      }
    }
    // Steps by pairs: for sim5, names[i + 1] is \DEVICE\sim5 and names[i] is
    // \DEVICE\streamtap5_sim5. The bound i + 1 < size leaves out an unpaired last name.
    for (size_t i = 0; i + 1 < names.size(); i += 2)
      if (names[i + 1] == Utf16(p.deviceName())) return names[i];
    return {};
  }

  // The handle must be bound before the port can be set, as stream codes are refused on an unbound
  // handle. A failed ASSERT leaves only this helper, not the test that called it.
  void BindStream(d::Handle& h, n::SimulatedPath& p) {
    const std::u16string name = Utf16(p.deviceName());
    // The length is in bytes, two per UTF-16 unit, and does not include a terminator.
    ASSERT_EQ(OverlappedControl(h, gvcap::IOCTL_GVCAP_BIND_NEW_STREAM, name.data(), name.size() * 2), d::ERROR_SUCCESS);
    const uint16_t port = kStreamPort;
    ASSERT_EQ(OverlappedControl(h, gvcap::IOCTL_GVCAP_SET_STREAM_PORT, &port, sizeof port), d::ERROR_SUCCESS);
  }

  // Blocks until the read has ended and returns its error code. Call it only when something is
  // certain to end the read, such as a cancel, or the test hangs.
  uint32_t Finish(d::Handle& h, ReadRequest& r) {
    size_t transferred = 0;
    return h.GetOverlappedResult(r.ov, &transferred, true);
  }

  std::shared_ptr<n::SimulatedPath> path;
  std::vector<std::shared_ptr<n::SimulatedPath>> extra;
  std::unique_ptr<d::Handle> handle;
  std::u16string instance;
};

// Binding belongs to the handle and not to the device: the same stream code fails on the second
// handle until that handle itself is bound.
TEST_F(Streamtap5Test, OpensByBothNamesAndListsInstanceAndLowerAdapter) {
  auto global = Open("\\\\.\\Globals\\streamtap5");
  ASSERT_NE(global, nullptr);
  uint32_t caps = 0;
  ASSERT_EQ(OverlappedControl(*global, gvcap::IOCTL_GVCAP_GET_CAPABILITIES, nullptr, 0, &caps, 4), d::ERROR_INVALID_HANDLE)
      << "stream codes need a bound handle";
  BindStream(*global, *path);
  ASSERT_EQ(OverlappedControl(*global, gvcap::IOCTL_GVCAP_GET_CAPABILITIES, nullptr, 0, &caps, 4), d::ERROR_SUCCESS);
  EXPECT_EQ(caps, 0x5FD7FFu);
  EXPECT_EQ(instance, u"\\DEVICE\\streamtap5_sim5");
  EXPECT_EQ(Utf16(path->deviceName()), u"\\DEVICE\\sim5");

  // Binding needs the lower adapter's exact name.
  std::u16string longer = Utf16(path->deviceName()) + u"x";
  // One extra character is enough for a refusal, which rules out a prefix match.
  EXPECT_EQ(OverlappedControl(*handle, gvcap::IOCTL_GVCAP_BIND_NEW_STREAM, longer.data(), longer.size() * 2),
            d::ERROR_FILE_NOT_FOUND);
  // The virtual miniport's own name is refused too; only the name of the adapter below it binds.
  EXPECT_EQ(OverlappedControl(*handle, gvcap::IOCTL_GVCAP_BIND_NEW_STREAM, instance.data(), instance.size() * 2),
            d::ERROR_FILE_NOT_FOUND);
}

// Handles and paths are dropped step by step: with sim5 gone the device still opens because sim5b
// runs, and once sim5b is gone the open finds no device.
TEST_F(Streamtap5Test, ControlDeviceLastsUntilTheLastInstanceHalts) {
  auto second = AddPath("sim5b", 0x52);
  handle.reset();
  n::RemovePath(path);
  path.reset();
  // The handle is a temporary that closes at the end of this statement, so it keeps nothing alive
  // when the second path is removed.
  EXPECT_NE(Open(), nullptr) << "one instance still runs";
  n::RemovePath(second);
  uint32_t error = 0;
  EXPECT_EQ(Open("\\\\.\\streamtap5", &error), nullptr);
  EXPECT_EQ(error, d::ERROR_FILE_NOT_FOUND);
  path = AddPath("sim5", 0x51);  // the device comes back with the next instance
  handle = Open();
  EXPECT_NE(handle, nullptr);
}

// The instance name is read from the upper bindings, so without them the bind fails and the stream
// bind finds no adapter of that name.
TEST_F(Streamtap5Test, MissingUpperBindingsLeavesTheAdapterUnbound) {
  n5::LowerAdapterOptions options;
  options.upperBindingsMissing = true;
  auto bare = AddPath("sim5bare", 0x53, options);
  extra.push_back(bare);
  EXPECT_FALSE(bare->bound());
  const std::u16string name = Utf16(bare->deviceName());
  EXPECT_EQ(OverlappedControl(*handle, gvcap::IOCTL_GVCAP_BIND_NEW_STREAM, name.data(), name.size() * 2),
            d::ERROR_FILE_NOT_FOUND);
}

// The first four cases must fail to bind, for different reasons; the WAN case must succeed and
// shows that 802.3 is not the only medium accepted.
TEST_F(Streamtap5Test, FailedBindsReleaseEverythingTheyAllocated) {
  struct Case {
    const char* name;
    n::NDIS_MEDIUM medium;
    bool failMac;
    uint32_t failTag;  // pool allocations of this tag fail once (0: none)
    bool bound;
  } cases[] = {
      {"sim5f-context", n::NdisMedium802_3, false, k::PoolTag("zoFD"), false},
      {"sim5f-pool", n::NdisMedium802_3, false, k::PoolTag("NDpl"), false},
      {"sim5f-tokenring", n::NdisMedium802_5, false, 0, false},
      {"sim5f-nomac", n::NdisMedium802_3, true, 0, false},
      {"sim5f-wan", n::NdisMediumWan, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The baseline is taken per case because sim5 stays bound and holds memory under the same
    // tags, so the usage never starts from zero.
    const size_t contexts = k::PoolBytesInUse(k::PoolTag("zoFD"));
    const size_t pools = k::PoolBytesInUse(k::PoolTag("NDpl"));
    if (c.failTag) k::FailPoolAllocations(c.failTag, 1);
    n::SimulatedPath::Settings settings;
    settings.name = c.name;
    settings.medium = c.medium;
    settings.failMacQuery = c.failMac;
    auto p = n::SimulatedPath::Create(settings);
    // Disarms the failure even if the bind did not use it up, so that it cannot hit a later
    // allocation.
    if (c.failTag) k::FailPoolAllocations(c.failTag, 0);
    EXPECT_EQ(p->bound(), c.bound);
    EXPECT_EQ(!InstanceOf(*p).empty(), c.bound);
    n::RemovePath(p);
    // Checked after the path is removed, so it covers the clean-up of a failed bind and the normal
    // unbind of the WAN case alike.
    EXPECT_EQ(k::PoolBytesInUse(k::PoolTag("zoFD")), contexts);
    EXPECT_EQ(k::PoolBytesInUse(k::PoolTag("NDpl")), pools);
  }
}

TEST_F(Streamtap5Test, MiniportOutOfD0PassesNothingAndIndicatesTheRememberedMediaState) {
  uint8_t hostMac[6];
  path->mac(hostMac);
  uint32_t written = 0, needed = 0;
  uint32_t state = n5::NdisDeviceStateD3;
  ASSERT_EQ(n5::SetMiniport(instance, n5::OID_PNP_SET_POWER, &state, 4, &written, &needed), 0);
  // Discards what was indicated so far, so that the checks below see only what happens while the
  // miniport is in D3.
  n5::TakeUpperIndications(instance);
  path->SetConnected(false);
  // No stream is bound in this test, so the frame cannot be captured; if it does not arrive above,
  // the power state is the reason.
  path->Inject({GvspFrame(hostMac, 50020, 1)});
  Frame frame(60, 0x44);
  EXPECT_EQ(n5::SendThroughMiniport(instance, frame.data(), frame.size()), n5::NDIS_STATUS_FAILURE);
  EXPECT_TRUE(path->sentFrames().empty());
  auto up = n5::TakeUpperIndications(instance);
  EXPECT_TRUE(up.packets.empty());
  EXPECT_TRUE(up.statuses.empty()) << "the disconnect is remembered, not indicated";

  state = n5::NdisDeviceStateD0;
  // The return to D0 delivers the disconnect that arrived in D3, as one status followed by one
  // status complete.
  ASSERT_EQ(n5::SetMiniport(instance, n5::OID_PNP_SET_POWER, &state, 4, &written, &needed), 0);
  up = n5::TakeUpperIndications(instance);
  EXPECT_EQ(up.statuses, (std::vector<n5::NDIS_STATUS>{n5::NDIS_STATUS_MEDIA_DISCONNECT}));
  EXPECT_EQ(up.statusCompletes, 1u);
  path->SetConnected(true);
  up = n5::TakeUpperIndications(instance);
  EXPECT_EQ(up.statuses, (std::vector<n5::NDIS_STATUS>{n5::NDIS_STATUS_MEDIA_CONNECT}));
}

// No read is queued in this test, and the stream packet still must not go up: holding it back does
// not depend on a waiting buffer.
TEST_F(Streamtap5Test, CapturesStreamPacketsOnThePacketPathOnly) {
  uint8_t hostMac[6];
  path->mac(hostMac);
  BindStream(*handle, *path);
  const Frame stream = GvspFrame(hostMac, kStreamPort, 1), other = GvspFrame(hostMac, 50020, 1);
  n5::TakeUpperIndications(instance);

  EXPECT_EQ(path->Inject({stream, other}), 0);
  auto up = n5::TakeUpperIndications(instance);
  ASSERT_EQ(up.packets.size(), 1u) << "the stream packet stays in the driver";
  EXPECT_EQ(up.packets[0], other);

  // Header and look-ahead (a miniport that indicates no packets): counted, passed, never captured.
  EXPECT_EQ(path->Inject({stream}, n::kPathReceiveLookaheadOnly), 0);
  up = n5::TakeUpperIndications(instance);
  ASSERT_EQ(up.lookAheads.size(), 1u);
  EXPECT_EQ(up.lookAheads[0], stream) << "the rest of the frame comes through transfer data";
  EXPECT_EQ(up.receiveCompletes, 1u);

  // Low resources: the packet goes up as a copy with that status, again not captured.
  EXPECT_EQ(path->Inject({stream}, n::kPathReceiveResources), 0);
  up = n5::TakeUpperIndications(instance);
  ASSERT_EQ(up.packets.size(), 1u);
  EXPECT_EQ(up.packets[0], stream);
  EXPECT_EQ(up.packetStatuses[0], n5::NDIS_STATUS_RESOURCES);

  // Four frames were injected. The first two, on the packet path, count as inspected; the
  // look-ahead and low-resources frames make up the other two. All four go back to the path, the
  // captured one included.
  const gvcap::AdapterStatistics s = Statistics(*handle);
  EXPECT_EQ(s.framesInspected, 2u);
  EXPECT_EQ(s.lookAheadIndications, 2u);
  EXPECT_EQ(path->returnedFrames().size(), 4u);
}

// With two stack locations the packet from above is reused; with none the driver has to send a
// copy. The last case also lets the lower adapter complete the send later, and the caller must
// still see success.
TEST_F(Streamtap5Test, SendsFromAbovePassDownByStackOrCopyAndAreCounted) {
  struct Case {
    const char* name;
    uint32_t stacks;
    bool pend;
  } cases[] = {{"sim5s-reuse", 2, false}, {"sim5s-copy", 0, false}, {"sim5s-copy-pending", 0, true}};
  uint8_t mac = 0x60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    n5::LowerAdapterOptions options;
    options.packetStackLocations = c.stacks;
    options.pendSends = c.pend;
    auto p = AddPath(c.name, mac++);
    extra.push_back(p);
    const std::u16string name = InstanceOf(*p);
    ASSERT_FALSE(name.empty());
    Frame frame(60, 0x33);
    EXPECT_EQ(n5::SendThroughMiniport(name, frame.data(), frame.size()), n5::NDIS_STATUS_SUCCESS);
    ASSERT_EQ(p->sentFrames().size(), 1u);
    EXPECT_EQ(p->sentFrames()[0], frame);
    // This handle is opened only after the send, so the count of 1 shows that sends are counted on
    // the adapter and not per handle.
    auto h = Open();
    BindStream(*h, *p);
    EXPECT_EQ(Statistics(*h).packetsSent, 1u);
  }
}

TEST_F(Streamtap5Test, RequestsThroughTheVirtualMiniport) {
  uint32_t written = 0, needed = 0;
  uint8_t guids[64];
  EXPECT_EQ(n5::QueryMiniport(instance, n5::OID_GEN_SUPPORTED_GUIDS, guids, sizeof guids, &written, &needed),
            n5::NDIS_STATUS_NOT_SUPPORTED);
  uint32_t mtu = 0;
  EXPECT_EQ(n5::QueryMiniport(instance, n5::OID_GEN_MAXIMUM_FRAME_SIZE, &mtu, 4, &written, &needed), 0);
  EXPECT_EQ(mtu, 1500u);
  EXPECT_EQ(written, 4u);

  n5::NDIS_PNP_CAPABILITIES caps{};
  // The structure takes 16 bytes: flags and three power states of 4 bytes each. A buffer of 8 is
  // refused, and the needed size is reported.
  EXPECT_EQ(n5::QueryMiniport(instance, n5::OID_PNP_CAPABILITIES, &caps, 8, &written, &needed),
            n5::NDIS_STATUS_RESOURCES);
  EXPECT_EQ(needed, 16u);
  EXPECT_EQ(n5::QueryMiniport(instance, n5::OID_PNP_CAPABILITIES, &caps, sizeof caps, &written, &needed), 0);
  EXPECT_EQ(written, 16u);
  EXPECT_EQ(caps.WakeUpCapabilities.MinLinkChangeWakeUp, n5::NdisDeviceStateUnspecified);

  uint16_t tooShort = 4;
  // A power state takes 4 bytes, so a 2-byte buffer is refused for its length before the value
  // matters.
  EXPECT_EQ(n5::SetMiniport(instance, n5::OID_PNP_SET_POWER, &tooShort, 2, &written, &needed),
            n5::NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(n5::QueryMiniport(instance, n5::OID_PNP_QUERY_POWER, nullptr, 0, &written, &needed), 0);
}

TEST_F(Streamtap5Test, StandbyRefusesStreamCodesAndHoldsRequestsUntilD0) {
  BindStream(*handle, *path);
  ASSERT_EQ(n5::SetLowerAdapterPower("sim5", n5::NdisDeviceStateD3), 0);
  uint16_t port = 0;
  EXPECT_EQ(OverlappedControl(*handle, gvcap::IOCTL_GVCAP_GET_STREAM_PORT, nullptr, 0, &port, 2), d::ERROR_BAD_COMMAND)
      << "STATUS_INVALID_DEVICE_STATE in standby";

  // A request from above waits for the adapter to come back.
  uint32_t mtu = 0, written = 0, needed = 0;
  // Starts at a value that is not success, so the zero checked after the join must have come from
  // the query.
  n5::NDIS_STATUS status = -1;
  // The query blocks while the driver holds the request, so it needs a thread of its own; this one
  // has to bring the adapter back to D0.
  std::thread asker([&] {
    status = n5::QueryMiniport(instance, n5::OID_GEN_MAXIMUM_FRAME_SIZE, &mtu, 4, &written, &needed);
  });
  // The request is held while the adapter sleeps: waiting, unanswered.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The time limit turns a request that is never held into a failed check below instead of an
  // endless loop.
  while (n5::UpperRequestsWaiting(instance) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_EQ(n5::UpperRequestsWaiting(instance), 1u);
  EXPECT_EQ(mtu, 0u);
  ASSERT_EQ(n5::SetLowerAdapterPower("sim5", n5::NdisDeviceStateD0), 0);
  asker.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mtu, 1500u);
  // The stream binding and its port survive standby, with no need to bind again.
  EXPECT_EQ(OverlappedControl(*handle, gvcap::IOCTL_GVCAP_GET_STREAM_PORT, nullptr, 0, &port, 2), d::ERROR_SUCCESS);
  EXPECT_EQ(port, kStreamPort);
}

TEST_F(Streamtap5Test, UnbindFailsARequestHeldInStandby) {
  ASSERT_EQ(n5::SetLowerAdapterPower("sim5", n5::NdisDeviceStateD3), 0);
  uint32_t mtu = 0, written = 0, needed = 0;
  // Starts as success, so the failure checked at the end can only come from the request.
  n5::NDIS_STATUS status = 0;
  std::thread asker([&] {
    status = n5::QueryMiniport(instance, n5::OID_GEN_MAXIMUM_FRAME_SIZE, &mtu, 4, &written, &needed);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (n5::UpperRequestsWaiting(instance) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  handle.reset();
  // The unbind has to complete the held request itself. If it did not, the query would never
  // return and the join below would hang.
  n::RemovePath(path);
  path.reset();
  asker.join();
  EXPECT_EQ(status, n5::NDIS_STATUS_FAILURE);
  EXPECT_EQ(mtu, 0u);
}

// The first pass removes the path while its instance is still waiting to initialise, the second
// after it has started. Both must leave the context memory at its baseline.
TEST_F(Streamtap5Test, DeferredInstanceIsCancelledByUnbindOrStartsLater) {
  for (const bool start : {false, true}) {
    SCOPED_TRACE(start ? "started" : "cancelled");
    const size_t contexts = k::PoolBytesInUse(k::PoolTag("zoFD"));
    n5::LowerAdapterOptions options;
    options.deferMiniportInitialize = true;
    auto p = AddPath(start ? "sim5d-start" : "sim5d-cancel", 0x58, options);
    EXPECT_TRUE(p->bound()) << "the binding is open while its instance waits";
    EXPECT_EQ(n5::MiniportInstanceNames().size(), 1u) << "only sim5's instance runs";
    if (start) {
      n5::RunDeferredInitializations();
      EXPECT_EQ(n5::MiniportInstanceNames().size(), 2u);
    }
    n::RemovePath(p);
    EXPECT_FALSE(p->bound());
    EXPECT_EQ(n5::MiniportInstanceNames().size(), 1u);
    EXPECT_EQ(k::PoolBytesInUse(k::PoolTag("zoFD")), contexts);
  }
}

TEST_F(Streamtap5Test, UnloadReleasesEverythingAndTheNextOpenLoadsAgain) {
  // An open handle can hold a reference to an adapter, and the zero pool checks below need every
  // context gone.
  handle.reset();
  ASSERT_EQ(k::UnloadDriver("streamtap5"), k::STATUS_SUCCESS);
  EXPECT_FALSE(path->bound());
  EXPECT_TRUE(n5::MiniportInstanceNames().empty());
  // Zero and not a baseline: after the unload no adapter is left, sim5 included.
  EXPECT_EQ(k::PoolBytesInUse(k::PoolTag("zoFD")), 0u);
  EXPECT_EQ(k::PoolBytesInUse(k::PoolTag("NDpl")), 0u);
  // With the old file gone, the output checked below can only come from the second load.
  std::remove(DebugFile().c_str());
  handle = Open();
  ASSERT_NE(handle, nullptr);
  // The path outlived the unload, and the newly loaded driver binds it again without the test
  // adding it a second time.
  EXPECT_TRUE(path->bound());
  EXPECT_EQ(InstanceOf(*path), instance);
  const std::string debug = DebugOutput();
  EXPECT_NE(debug.find("DriverEntry: streamtap5 driver, build date: "), std::string::npos) << debug;
  EXPECT_NE(debug.find(", desired timer resolution: 10000, granted timer resolution: "), std::string::npos);
}

TEST_F(Streamtap5Test, UnbindKeepsTheContextForItsHandlesUntilTheyClose) {
  auto keepOpen = Open();  // the device stays while this second path's instance runs
  auto other = AddPath("sim5c", 0x54);
  extra.push_back(other);
  // The queued reads end through IOCTL_GVCAP_CANCEL_READS, or when their handle closes.
  for (const bool cancelFirst : {true, false}) {
    SCOPED_TRACE(cancelFirst ? "cancel reads" : "close handle");
    // The first pass leaves both null, so the second pass builds them again here.
    if (!path) path = AddPath("sim5", 0x51);
    if (!handle) handle = Open();
    BindStream(*handle, *path);
    // Declared inside the loop so that they outlive handle.reset() below: until the reads end, the
    // driver still has their buffers and events.
    ReadRequest first, second;
    size_t transferred = 0;
    ASSERT_EQ(handle->ReadFile(first.buffer.data(), first.buffer.size(), &transferred, &first.ov),
              d::ERROR_IO_PENDING);
    ASSERT_EQ(handle->ReadFile(second.buffer.data(), second.buffer.size(), &transferred, &second.ov),
              d::ERROR_IO_PENDING);

    n::RemovePath(path);
    EXPECT_FALSE(path->bound()) << "the binding is closed: no more packets arrive";
    path.reset();
    uint16_t port = 0;
    // After the unbind the handle still refers to the adapter, which now refuses stream codes as
    // it does in standby.
    EXPECT_EQ(OverlappedControl(*handle, gvcap::IOCTL_GVCAP_GET_STREAM_PORT, nullptr, 0, &port, 2), d::ERROR_BAD_COMMAND);
    EXPECT_NE(first.event->wait(0), platform::kWaitSignalled) << "reads stay queued until cancelled";
    if (cancelFirst) {
      EXPECT_EQ(OverlappedControl(*handle, gvcap::IOCTL_GVCAP_CANCEL_READS, nullptr, 0), d::ERROR_SUCCESS);
      EXPECT_EQ(Finish(*handle, first), d::ERROR_OPERATION_ABORTED);
      EXPECT_EQ(Finish(*handle, second), d::ERROR_OPERATION_ABORTED);
    }
    // Measured after the unbind, while the handle still holds the context, so the drop below is
    // the work of the close alone.
    const size_t withContext = k::PoolBytesInUse(k::PoolTag("zoFD"));
    const size_t withPools = k::PoolBytesInUse(k::PoolTag("NDpl"));
    handle.reset();  // the last reference: the adapter context and its pools go
    // In the second pass nothing was cancelled, so closing the handle must itself have ended both
    // reads by the time it returns; a wait of 0 gives them no extra time.
    EXPECT_EQ(first.event->wait(0), platform::kWaitSignalled);
    EXPECT_EQ(second.event->wait(0), platform::kWaitSignalled);
    // Checks for less and not for zero, because the context and pools of sim5c are still in use.
    EXPECT_LT(k::PoolBytesInUse(k::PoolTag("zoFD")), withContext);
    EXPECT_LT(k::PoolBytesInUse(k::PoolTag("NDpl")), withPools);
  }
  keepOpen.reset();
}

}  // namespace
