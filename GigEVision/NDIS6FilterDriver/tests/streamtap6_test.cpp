// streamtap6 through its control device over simulated network paths: attach and its refusals,
// receive classification, OID requests from above, the information block, and pause, restart,
// detach and re-attach with reads outstanding.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio_calls.h"
#include "gvsp_test_frame.h"
#include "capcore/capture_types.h"
#include "platform/devio.h"
#include "platform/kernel/wdm.h"
#include "platform/ndis/ndis.h"
#include "platform/ndis/simulated_path.h"
#include "platform/sync.h"

namespace {

namespace d = platform::devio;
namespace k = platform::kernel;
namespace n = platform::ndis;
using Frame = n::SimulatedPath::Frame;

constexpr uint16_t kStreamPort = 50010;
const uint8_t kCameraMac[6] = {0x02, 0x00, 0x00, 0xCA, 0x00, 0x01};

std::string DebugFile() {
  static const std::string file = [] {
    std::string f = "/tmp/streamtap6_test_debug_" + std::to_string(getpid()) + ".txt";
    std::remove(f.c_str());
    setenv("ZO_DEBUG_OUTPUT_FILE", f.c_str(), 1);
    return f;
  }();
  return file;
}

std::string ReadDebugOutput() {
  std::ifstream in(DebugFile());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A standard GVSP packet (format 1 leader, 2 trailer, 3 payload) with `body` after its header, from the
// camera (10.77.0.2) to `port`.
Frame GvspFrame(const uint8_t hostMac[6], uint16_t port, uint16_t block, uint32_t packetId, uint8_t format,
                const std::vector<uint8_t>& body) {
  zotest::GvspPacket p;
  p.destinationMac = hostMac;
  p.sourceMac = kCameraMac;
  p.destinationPort = port;
  p.blockId = block;
  p.packetId = packetId;
  p.format = format;
  p.payload = body;
  return zotest::BuildGvspFrame(p);
}

Frame UdpFrame(const uint8_t hostMac[6], uint16_t port, uint32_t packetId) {
  return GvspFrame(hostMac, port, 1, packetId, 3, std::vector<uint8_t>(16, uint8_t(packetId)));
}

// One read request: header, leader area, trailer area, packet states, and its image buffer.
struct ReadRequest {
  explicit ReadRequest(uint32_t timeoutMs = 0, uint32_t packets = 64) : image(4096) {
    buffer.resize(80 + 8192 + 8320 + packets, 0);
    gvcap::CaptureRequestHeader h{};
    h.signature = gvcap::kRequestSignature;
    h.headerSize = 80;
    h.imageBufferAddress = reinterpret_cast<uintptr_t>(image.data());
    h.imageBufferSize = image.size();
    h.timeoutMs = timeoutMs;
    h.area1Size = 8192;
    h.area1Offset = 80;
    h.area2Size = 8320;
    h.area2Offset = 80 + 8192;
    h.area3Size = packets;
    h.area3Offset = 80 + 8192 + 8320;
    std::memcpy(buffer.data(), &h, sizeof h);
    event = platform::Event::create(true, false, nullptr);
    ov.event = event.get();
  }
  gvcap::CaptureRequestHeader header() const {
    gvcap::CaptureRequestHeader h;
    std::memcpy(&h, buffer.data(), sizeof h);
    return h;
  }
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> image;
  std::unique_ptr<platform::Event> event;
  d::OVERLAPPED ov;
};

class Streamtap6Test : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    DebugFile();
    // The binding settings live in the registry store: a store of this test's own.
    setenv("ZO_REGISTRY_ROOT", RegistryRoot().c_str(), 1);
    n::SetPathSources(n::kPathSourceSimulated);
  }

  static void TearDownTestSuite() {
    std::filesystem::remove_all(RegistryRoot());
    std::filesystem::remove(DebugFile());
  }

  static std::string RegistryRoot() { return "/tmp/streamtap6_test_registry_" + std::to_string(getpid()); }

  void SetUp() override {
    n::SimulatedPath::Settings settings;
    settings.name = "sim6";
    settings.mac[5] = 0x61;
    settings.rss.receiveQueues = 4;
    settings.rss.indirectionTable = {0, 1, 2, 3, 0, 1, 2, 3};
    settings.rss.hashSecretKey = std::vector<uint8_t>(40, 0x6D);
    path = n::SimulatedPath::Create(settings);
    path->mac(hostMac);
    handle = Open();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(n::GetFilterModuleState("streamtap6", "sim6"), n::FilterModuleState::Running);
  }

  void TearDown() override {
    if (handle) handle->CancelIoEx(nullptr);  // a failed test may leave reads behind
    handle.reset();                          // returns once every request has completed
    reads.clear();
    if (path) n::RemovePath(path);
  }

  static std::unique_ptr<d::Handle> Open() {
    uint32_t error = 0;
    auto h = d::Handle::Open("\\\\.\\streamtap6", d::GENERIC_READ | d::GENERIC_WRITE, 0, d::OPEN_EXISTING,
                             d::FILE_FLAG_OVERLAPPED, error);
    EXPECT_NE(h, nullptr) << "open failed with " << error;
    return h;
  }

  uint32_t Control(d::Handle& h, uint32_t code, const void* in, size_t inLength, void* out = nullptr,
                   size_t outLength = 0, size_t* returned = nullptr) {
    return zotest::OverlappedControl(h, code, in, inLength, out, outLength, returned);
  }

  // Binds the handle to a new slot of sim6 listening on kStreamPort.
  void BindStream(d::Handle& h) {
    const std::u16string name = Utf16(path->deviceName());
    ASSERT_EQ(Control(h, gvcap::IOCTL_GVCAP_BIND_NEW_STREAM, name.data(), name.size() * 2), d::ERROR_SUCCESS);
    const uint16_t port = kStreamPort;
    ASSERT_EQ(Control(h, gvcap::IOCTL_GVCAP_SET_STREAM_PORT, &port, sizeof port), d::ERROR_SUCCESS);
  }

  uint32_t StartRead(ReadRequest& r) {
    size_t transferred = 0;
    return handle->ReadFile(r.buffer.data(), r.buffer.size(), &transferred, &r.ov);
  }

  uint32_t Finish(ReadRequest& r) {
    size_t transferred = 0;
    return handle->GetOverlappedResult(r.ov, &transferred, true);
  }

  // Reads live until the handle has closed, so a test that stops early leaves none behind in use.
  ReadRequest& NewRead(uint32_t timeoutMs = 0, uint32_t packets = 64) {
    reads.push_back(std::make_unique<ReadRequest>(timeoutMs, packets));
    return *reads.back();
  }

  std::shared_ptr<n::SimulatedPath> path;
  uint8_t hostMac[6] = {};
  std::vector<std::unique_ptr<ReadRequest>> reads;
  std::unique_ptr<d::Handle> handle;
};

TEST_F(Streamtap6Test, AttachRefusesOtherMediaFailedQueriesAndAllocationsWithoutLeaks) {
  struct Case {
    const char* name;
    n::NDIS_MEDIUM medium;
    bool failMac;
    uint32_t failTag;  // pool allocations of this tag fail once (0: none)
    bool attached;
  } cases[] = {
      {"tr0", n::NdisMedium802_5, false, 0, false},
      {"fddi0", n::NdisMediumFddi, false, 0, false},
      {"wwan0", n::NdisMediumWirelessWan, false, 0, true},
      {"nomac0", n::NdisMedium802_3, true, 0, false},
      {"nocontext0", n::NdisMedium802_3, false, k::PoolTag("zoFD"), false},
      {"nopool0", n::NdisMedium802_3, false, k::PoolTag("zoRP"), false},
  };
  uint8_t last = 0x70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t listPools = k::PoolBytesInUse(k::PoolTag("zoRP"));
    const size_t contexts = k::PoolBytesInUse(k::PoolTag("zoFD"));
    n::SimulatedPath::Settings settings;
    settings.name = c.name;
    settings.medium = c.medium;
    settings.failMacQuery = c.failMac;
    settings.mac[5] = last++;
    if (c.failTag) k::FailPoolAllocations(c.failTag, 1);
    auto other = n::SimulatedPath::Create(settings);
    if (c.failTag) k::FailPoolAllocations(c.failTag, 0);
    EXPECT_EQ(n::GetFilterModuleState("streamtap6", c.name),
              c.attached ? n::FilterModuleState::Running : n::FilterModuleState::Detached);
    EXPECT_EQ(other->bound(), c.attached);
    n::RemovePath(other);
    EXPECT_EQ(k::PoolBytesInUse(k::PoolTag("zoRP")), listPools);
    if (!c.attached) {
      EXPECT_EQ(k::PoolBytesInUse(k::PoolTag("zoFD")), contexts) << "a refused attach keeps nothing";
    }
  }
}

TEST_F(Streamtap6Test, BindingSettingsKeepTheFilterOffAnInterface) {
  ASSERT_EQ(n::SetBindingEnabled("streamtap6", "off0", false), 0);
  n::SimulatedPath::Settings settings;
  settings.name = "off0";
  settings.mac[5] = 0x72;
  auto off = n::SimulatedPath::Create(settings);
  EXPECT_EQ(n::GetFilterModuleState("streamtap6", "off0"), n::FilterModuleState::Detached);
  EXPECT_FALSE(off->bound());
  n::RemovePath(off);

  ASSERT_EQ(n::SetBindingEnabled("streamtap6", "off0", true), 0);
  off = n::SimulatedPath::Create(settings);
  EXPECT_EQ(n::GetFilterModuleState("streamtap6", "off0"), n::FilterModuleState::Running);
  n::RemovePath(off);
}

TEST_F(Streamtap6Test, CapturedFramesAreReturnedAndTheRestGoUpInOneIndication) {
  ASSERT_NO_FATAL_FAILURE(BindStream(*handle));
  const std::vector<Frame> chain = {UdpFrame(hostMac, 50020, 1), UdpFrame(hostMac, kStreamPort, 1),
                                    UdpFrame(hostMac, 50021, 2), UdpFrame(hostMac, kStreamPort, 2),
                                    UdpFrame(hostMac, 50022, 3)};
  path->ClearRecords();
  const uint64_t mismatches = n::ReceiveCountMismatches();
  EXPECT_EQ(path->Inject(chain, n::kPathReceiveDispatchLevel), 0);
  const auto up = path->stackIndications();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].frames, (std::vector<Frame>{chain[0], chain[2], chain[4]}));
  EXPECT_EQ(up[0].flags, n::kPathReceiveDispatchLevel);
  EXPECT_EQ(n::ReceiveCountMismatches(), mismatches) << "the indication's count differs from its chain";
  // The captured ones first, inside the receive call; then the rest once the stack gave them back.
  EXPECT_EQ(path->returnedFrames(), (std::vector<Frame>{chain[1], chain[3], chain[0], chain[2], chain[4]}));
}

// The card's verdict on a frame's checksums stands where it gave one: a checksum it checked (or one
// the sending host's offload has yet to fill) is not refused for the value in the frame, and a frame
// it found damaged goes to the stack. Without a verdict the checksums are checked here.
TEST_F(Streamtap6Test, TheCardsChecksumVerdictDecidesWhereItGaveOne) {
  ASSERT_NO_FATAL_FAILURE(BindStream(*handle));
  struct Case {
    const char* name;
    uint32_t checksumInfo;
    bool wrongUdpChecksum, wrongIpChecksum, captured;
  };
  const Case cases[] = {
      {"no verdict, checksums right", 0, false, false, true},
      {"no verdict, UDP checksum wrong", 0, true, false, false},
      {"no verdict, IPv4 header checksum wrong", 0, false, true, false},
      {"UDP checksum checked, value wrong", n::kReceiveUdpChecksumSucceeded, true, false, true},
      {"both checked, values wrong", n::kReceiveUdpChecksumSucceeded | n::kReceiveIpChecksumSucceeded, true,
       true, true},
      {"UDP checksum failed", n::kReceiveUdpChecksumFailed, false, false, false},
      {"IPv4 header checksum failed", n::kReceiveIpChecksumFailed, false, false, false},
  };
  uint32_t packetId = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f = GvspFrame(hostMac, kStreamPort, 1, packetId++, 3, std::vector<uint8_t>(33, 0x5C));
    zotest::SetUdpChecksum(f);
    if (c.wrongUdpChecksum) f[41] ^= 0x01;
    if (c.wrongIpChecksum) f[25] ^= 0x01;
    path->ClearRecords();
    EXPECT_EQ(path->Inject({f}, n::kPathReceiveDispatchLevel, c.checksumInfo), 0);
    EXPECT_EQ(path->stackIndications().empty(), c.captured);
  }
}

TEST_F(Streamtap6Test, LowResourcesIndicationCapturesNothing) {
  ASSERT_NO_FATAL_FAILURE(BindStream(*handle));
  ReadRequest& read = NewRead();
  ASSERT_EQ(StartRead(read), d::ERROR_IO_PENDING);
  const std::vector<Frame> chain = {UdpFrame(hostMac, kStreamPort, 1), UdpFrame(hostMac, kStreamPort, 2)};
  path->ClearRecords();
  EXPECT_EQ(path->Inject(chain, n::kPathReceiveResources), 0);
  const auto up = path->stackIndications();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].frames, chain);
  EXPECT_EQ(up[0].flags, n::kPathReceiveResources);
  EXPECT_TRUE(path->returnedFrames().empty());
  ASSERT_EQ(handle->CancelIoEx(&read.ov), d::ERROR_SUCCESS);
  EXPECT_EQ(Finish(read), d::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(uint64_t(read.header().packetsReceived), 0u);
  EXPECT_EQ(uint64_t(read.header().payloadBytes), 0u);
}

TEST_F(Streamtap6Test, ResendFramesGoDownAndTheirListsAreFreed) {
  ASSERT_NO_FATAL_FAILURE(BindStream(*handle));
  constexpr uint32_t kPayload = 64;
  const uint32_t cameraIp = 0x0A4D0002, hostIp = 0x0A4D0001, packetSize = kPayload + 36;
  const uint16_t hostPort = 61000, mode = 3;
  ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_SET_DEVICE_IP, &cameraIp, 4), d::ERROR_SUCCESS);
  ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_SET_HOST_IP, &hostIp, 4), d::ERROR_SUCCESS);
  ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_SET_HOST_PORT, &hostPort, 2), d::ERROR_SUCCESS);
  ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_SET_PACKET_SIZE, &packetSize, 4), d::ERROR_SUCCESS);
  ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_SET_STREAM_MODE, &mode, 2), d::ERROR_SUCCESS);
  // The bind's defaults, but a resend threshold of 0: a gap is asked for as soon as it is seen.
  const gvcap::ResendParameters resend{36, 1, 0x2F, 30, 1, 0, 5, 3, 0};
  ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_SET_RESEND_PARAMS, &resend, sizeof resend), d::ERROR_SUCCESS);
  const size_t listsBefore = k::PoolBytesInUse(k::PoolTag("zoRP"));

  ReadRequest& read = NewRead(0, 64);
  read.image.assign(8 * kPayload, 0);
  gvcap::CaptureRequestHeader h = read.header();
  h.imageBufferAddress = reinterpret_cast<uintptr_t>(read.image.data());
  h.imageBufferSize = read.image.size();
  std::memcpy(read.buffer.data(), &h, sizeof h);
  ASSERT_EQ(StartRead(read), d::ERROR_IO_PENDING);
  std::vector<uint8_t> leader(36, 0);
  leader[3] = 0x01;
  path->ClearRecords();
  std::vector<Frame> frames = {GvspFrame(hostMac, kStreamPort, 0x1234, 0, 1, leader)};
  for (uint32_t id : {1u, 2u, 3u, 4u, 6u})
    frames.push_back(GvspFrame(hostMac, kStreamPort, 0x1234, id, 3, std::vector<uint8_t>(kPayload, uint8_t(id))));
  EXPECT_EQ(path->Inject(frames, n::kPathReceiveDispatchLevel), 0);

  const auto sent = path->sentFrames();
  ASSERT_EQ(sent.size(), 1u) << "the gap at packet 5 asks for one resend";
  ASSERT_GE(sent[0].size(), 62u);
  EXPECT_EQ(std::vector<uint8_t>(sent[0].begin() + 6, sent[0].begin() + 12), std::vector<uint8_t>(hostMac, hostMac + 6));
  EXPECT_EQ(sent[0][36] << 8 | sent[0][37], 3956) << "to the camera's GVCP port";
  EXPECT_EQ(k::PoolBytesInUse(k::PoolTag("zoRP")), listsBefore) << "the send completion freed the list";

  std::vector<uint8_t> trailer(8, 0);
  trailer[3] = 0x01;
  EXPECT_EQ(path->Inject({GvspFrame(hostMac, kStreamPort, 0x1234, 5, 3, std::vector<uint8_t>(kPayload, 5)),
                          GvspFrame(hostMac, kStreamPort, 0x1234, 7, 2, trailer)}),
            0);
  const bool completed = read.event->wait(30000) == platform::kWaitSignalled;
  if (!completed) handle->CancelIoEx(&read.ov);
  ASSERT_TRUE(completed);
  EXPECT_EQ(Finish(read), d::ERROR_SUCCESS);
  EXPECT_EQ(uint32_t(read.header().status), 0x1Fu | gvcap::kBlockResendRequested);
  EXPECT_EQ(read.image[4 * kPayload], 5) << "the resent packet landed in its place";
}

TEST_F(Streamtap6Test, OidRequestsFromAboveGoThroughAClone) {
  uint32_t value = 0;
  n::NDIS_OID_REQUEST request;
  request.RequestType = n::NdisRequestQueryInformation;
  request.DATA.QUERY_INFORMATION.Oid = n::OID_GEN_MAXIMUM_FRAME_SIZE;
  request.DATA.QUERY_INFORMATION.InformationBuffer = &value;
  request.DATA.QUERY_INFORMATION.InformationBufferLength = 4;
  EXPECT_EQ(n::OidRequestFromAbove("sim6", &request), n::NDIS_STATUS_SUCCESS);
  EXPECT_EQ(value, 1500u);
  EXPECT_EQ(request.DATA.QUERY_INFORMATION.BytesWritten, 4u);

  request.DATA.QUERY_INFORMATION.Oid = n::OID_GEN_CURRENT_LOOKAHEAD;
  EXPECT_EQ(n::OidRequestFromAbove("sim6", &request), n::NDIS_STATUS_SUCCESS);
  EXPECT_EQ(value, 128u) << "restart set the look-ahead size";

  request.DATA.QUERY_INFORMATION.Oid = n::OID_GEN_MAXIMUM_FRAME_SIZE;
  request.DATA.QUERY_INFORMATION.InformationBufferLength = 2;
  EXPECT_EQ(n::OidRequestFromAbove("sim6", &request), n::NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(request.DATA.QUERY_INFORMATION.BytesNeeded, 4u) << "byte counts of the clone are copied back";

  request.DATA.QUERY_INFORMATION.InformationBufferLength = 4;
  request.DATA.QUERY_INFORMATION.BytesWritten = request.DATA.QUERY_INFORMATION.BytesNeeded = 77;
  k::FailPoolAllocations(k::PoolTag("zoFT"), 1);
  EXPECT_EQ(n::OidRequestFromAbove("sim6", &request), n::NDIS_STATUS_RESOURCES);
  k::FailPoolAllocations(k::PoolTag("zoFT"), 0);
  EXPECT_EQ(request.DATA.QUERY_INFORMATION.BytesWritten, 0u);
  EXPECT_EQ(request.DATA.QUERY_INFORMATION.BytesNeeded, 0u);
  EXPECT_EQ(k::PoolBytesInUse(k::PoolTag("zoFT")), 0u) << "clones are freed";
}

TEST_F(Streamtap6Test, BindReadsTheReceiveScalingBlockAndReportsAFailedQuery) {
  ASSERT_NO_FATAL_FAILURE(BindStream(*handle));
  std::vector<uint8_t> block(8192);
  size_t returned = 0;
  ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_GET_INFO_BLOCK, nullptr, 0, block.data(), block.size(), &returned),
            d::ERROR_SUCCESS);
  EXPECT_EQ(returned, 28u + 8 + 40);
  uint32_t header;
  std::memcpy(&header, block.data(), 4);
  EXPECT_EQ(header, 0x001C0189u);
  EXPECT_NE(ReadDebugOutput().find("QueryAndDump_NDIS_RECEIVE_SCALE_CAPABILITIES("), std::string::npos);

  // A card without receive scaling: no block, and the failure in the debug output.
  n::SimulatedPath::Settings settings;
  settings.name = "norss0";
  settings.mac[5] = 0x71;
  auto plain = n::SimulatedPath::Create(settings);
  auto second = Open();
  ASSERT_NE(second, nullptr);
  const std::u16string name = Utf16(plain->deviceName());
  ASSERT_EQ(Control(*second, gvcap::IOCTL_GVCAP_BIND_NEW_STREAM, name.data(), name.size() * 2), d::ERROR_SUCCESS);
  EXPECT_EQ(Control(*second, gvcap::IOCTL_GVCAP_GET_INFO_BLOCK, nullptr, 0, block.data(), block.size(), &returned),
            d::ERROR_INVALID_FUNCTION);
  EXPECT_NE(ReadDebugOutput().find("QueryNDIS_RECEIVE_SCALE_PARAMETERS("), std::string::npos);
  EXPECT_NE(ReadDebugOutput().find("Failed to read OID_GEN_RECEIVE_SCALE_PARAMETERS"), std::string::npos);
  second.reset();
  n::RemovePath(plain);
}

TEST_F(Streamtap6Test, DetachCancelsPendingReadsAndReattachKeepsTheSlot) {
  ASSERT_NO_FATAL_FAILURE(BindStream(*handle));
  ReadRequest& first = NewRead();
  ReadRequest& second = NewRead();
  ASSERT_EQ(StartRead(first), d::ERROR_IO_PENDING);
  ASSERT_EQ(StartRead(second), d::ERROR_IO_PENDING);

  ASSERT_EQ(n::DetachFilterModules("sim6"), n::NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Finish(first), d::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(Finish(second), d::ERROR_OPERATION_ABORTED);
  EXPECT_FALSE(path->bound());

  ReadRequest& whileDetached = NewRead();
  const uint32_t started = StartRead(whileDetached);
  const uint32_t finished = started == d::ERROR_IO_PENDING ? Finish(whileDetached) : started;
  EXPECT_EQ(finished, d::ERROR_GEN_FAILURE);
  EXPECT_EQ(uint32_t(whileDetached.header().status) & 0x80004000u, 0x80004000u);

  ASSERT_EQ(n::AttachFilterModules("sim6"), n::NDIS_STATUS_SUCCESS);
  ASSERT_EQ(n::GetFilterModuleState("streamtap6", "sim6"), n::FilterModuleState::Running);
  uint16_t port = 0;
  size_t returned = 0;
  ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_GET_STREAM_PORT, nullptr, 0, &port, sizeof port, &returned),
            d::ERROR_SUCCESS);
  EXPECT_EQ(port, kStreamPort) << "the slot kept its settings and its owner";
  ReadRequest& again = NewRead();
  ASSERT_EQ(StartRead(again), d::ERROR_IO_PENDING);
  ASSERT_EQ(handle->CancelIoEx(&again.ov), d::ERROR_SUCCESS);
  EXPECT_EQ(Finish(again), d::ERROR_OPERATION_ABORTED);
}

TEST_F(Streamtap6Test, UnloadDetachesEverywhereAndFreesTheAdapters) {
  ASSERT_NO_FATAL_FAILURE(BindStream(*handle));
  handle.reset();
  ASSERT_EQ(k::UnloadDriver("streamtap6"), k::STATUS_SUCCESS);
  EXPECT_EQ(n::GetFilterModuleState("streamtap6", "sim6"), n::FilterModuleState::Detached);
  EXPECT_FALSE(path->bound());
  EXPECT_EQ(k::PoolBytesInUse(k::PoolTag("zoFD")), 0u) << "module contexts, adapters and handles";
  EXPECT_EQ(k::PoolBytesInUse(k::PoolTag("zoRP")), 0u);
  handle = Open();  // loads the module again
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(n::GetFilterModuleState("streamtap6", "sim6"), n::FilterModuleState::Running);
}

TEST_F(Streamtap6Test, RestartRearmsTheBlockTimer) {
  ASSERT_NO_FATAL_FAILURE(BindStream(*handle));
  ASSERT_EQ(n::PauseFilterModules("sim6"), n::NDIS_STATUS_SUCCESS);
  ReadRequest& read = NewRead(5);
  ASSERT_EQ(StartRead(read), d::ERROR_IO_PENDING);
  size_t transferred = 0;
  EXPECT_EQ(handle->GetOverlappedResult(read.ov, &transferred, false), d::ERROR_IO_INCOMPLETE);
  ASSERT_EQ(n::RestartFilterModules("sim6"), n::NDIS_STATUS_SUCCESS);
  // Only the timer ends this request.
  const bool completed = read.event->wait(30000) == platform::kWaitSignalled;
  if (!completed) handle->CancelIoEx(&read.ov);
  EXPECT_TRUE(completed) << "no time-out after restart: the timer was not re-armed";
  EXPECT_EQ(Finish(read), completed ? d::ERROR_SUCCESS : d::ERROR_OPERATION_ABORTED);
  EXPECT_NE(uint64_t(read.header().status) & gvcap::kBlockTimedOut, 0u);
}

}  // namespace
