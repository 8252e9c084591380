// sim/gev's GVSP sender read by our packet layer over the lab's veth pair: a whole frame with
// predictable pixels, scripted loss recovered with PACKETRESEND, duplicates and reordering.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "gev_test_support.h"
#include "gvcp_client.h"
#include "gvsp_protocol.h"
#include "support/network_utils.h"

using namespace zo;
using namespace zo::GigEVision;
using gevtest::kCameraAddress;

#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace {

// A plain UDP socket on the host side that collects the packets of one block.
struct Receiver {
  int fd = -1;
  uint16_t port = 0;
  Receiver() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, sim::gev::NetLab::kHostAddress, &a.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t n = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Receiver() { ::close(fd); }
  // Next packet within a generous bound; empty when none came.
  std::vector<uint8_t> Next(sockaddr_in* from = nullptr, int timeoutMs = 20000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return {};
    std::vector<uint8_t> bytes(9000);
    sockaddr_in source{};
    socklen_t n = sizeof(source);
    const ssize_t got =
        ::recvfrom(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&source), &n);
    if (from) *from = source;
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
  }
};

struct Streaming {
  std::unique_ptr<sim::gev::Camera> camera;
  GigEVisionClient client{nullptr};
  Receiver receiver;
  explicit Streaming(sim::gev::CameraConfig config = {}) : camera(gevtest::StartCamera(config)) {
    EXPECT_EQ(client.Connect(kCameraAddress, sim::gev::NetLab::kHostAddress), 0);
    Write(0x0A00, 2);
    Write(Camera().kFeatureBase + 0x00, 64);
    Write(Camera().kFeatureBase + 0x04, 48);
    Write(0x0D18, zo::NetworkToHost32(inet_addr(sim::gev::NetLab::kHostAddress)));
    Write(0x0D00, receiver.port);
  }
  sim::gev::Camera& Camera() { return *camera; }
  void Write(uint32_t address, uint32_t value) {
    WriteAck ack{};
    EXPECT_TRUE(client.WriteRegister(address, zo::HostToNetwork32(value), &ack));
    EXPECT_EQ(ack.header.status, 0) << std::hex << address;
  }
};

// The packets of one block by packet id, until its trailer (and everything before it) is in.
struct Block {
  GVSPLeaderInfo leader;
  GVSPTrailerInfo trailer;
  std::map<uint32_t, std::vector<uint8_t>> payload;
  bool haveLeader = false, haveTrailer = false;
  uint32_t duplicates = 0;
  bool Add(const std::vector<uint8_t>& packet) {
    GVSPHeaderInfo h;
    if (ParseGVSPHeader(packet.data(), packet.size(), &h) != GVSPVerdict::kOk) return false;
    if (h.packetFormat == GVSP_FORMAT_LEADER)
      haveLeader = ParseGVSPLeader(packet.data(), packet.size(), h, 0, &leader) == GVSPVerdict::kOk;
    else if (h.packetFormat == GVSP_FORMAT_TRAILER)
      haveTrailer = ParseGVSPTrailer(packet.data(), packet.size(), h, 0, &trailer) == GVSPVerdict::kOk;
    else if (h.packetFormat == GVSP_FORMAT_PAYLOAD &&
             !payload.emplace(h.packetId, std::vector<uint8_t>(packet.begin() + h.HeaderSize(), packet.end()))
                  .second)
      ++duplicates;
    return true;
  }
  std::vector<uint32_t> Missing() const {
    std::vector<uint32_t> missing;
    for (uint32_t id = 1; haveTrailer && id <= trailer.expectedPackets; ++id)
      if (!payload.count(id)) missing.push_back(id);
    return missing;
  }
  std::vector<uint8_t> Image() const {
    std::vector<uint8_t> image;
    for (const auto& [id, bytes] : payload) image.insert(image.end(), bytes.begin(), bytes.end());
    return image;
  }
};

void ExpectPattern(const std::vector<uint8_t>& image, uint64_t blockId, size_t size) {
  ASSERT_EQ(image.size(), size);
  for (size_t i = 0; i < size; ++i)
    if (image[i] != sim::gev::Camera::PixelValue(blockId, i))
      FAIL() << "pixel " << i << " of block " << blockId;
}

}  // namespace

TEST(GVSPSim, FramesArriveFromTheDeviceStreamPortWithTheirPattern) {
  ZO_REQUIRE_LAB();
  for (bool extended : {false, true}) {
    sim::gev::CameraConfig config;
    config.extendedIds = extended;
    config.packetSize = 576;
    Streaming s(config);
    for (uint64_t blockId : {1ull, 2ull}) {
      ASSERT_TRUE(s.Camera().SendFrame(blockId));
      Block block;
      while (!block.haveTrailer) {
        sockaddr_in from{};
        const auto packet = s.receiver.Next(&from);
        ASSERT_FALSE(packet.empty()) << "block " << blockId << " stalled";
        EXPECT_EQ(ntohs(from.sin_port), s.Camera().Register(0x0D1C)) << "stream source port is SCSP";
        ASSERT_TRUE(block.Add(packet));
      }
      ASSERT_TRUE(block.haveLeader);
      EXPECT_EQ(block.leader.width, 64u);
      EXPECT_EQ(block.leader.height, 48u);
      EXPECT_EQ(block.leader.pixelFormat, 0x01080001u);
      EXPECT_EQ(block.trailer.sizeY, 48u);
      EXPECT_TRUE(block.Missing().empty());
      ExpectPattern(block.Image(), blockId, 64 * 48);
    }
  }
}

TEST(GVSPSim, LostPacketsComeBackOnPacketResendAndFaultsAreScripted) {
  ZO_REQUIRE_LAB();
  for (bool extended : {false, true}) {
    sim::gev::CameraConfig config;
    config.extendedIds = extended;
    config.packetSize = 576;
    Streaming s(config);
    const uint64_t blockId = extended ? 0x100000007ull : 7;
    s.Camera().AddStreamFault({sim::gev::StreamFault::kDrop, blockId, 2});
    s.Camera().AddStreamFault({sim::gev::StreamFault::kDrop, blockId, 3});
    s.Camera().AddStreamFault({sim::gev::StreamFault::kDuplicate, blockId, 1});
    s.Camera().AddStreamFault({sim::gev::StreamFault::kReorder, blockId, 4});
    ASSERT_TRUE(s.Camera().SendFrame(blockId));
    Block block;
    while (!block.haveTrailer) {
      const auto packet = s.receiver.Next();
      ASSERT_FALSE(packet.empty());
      block.Add(packet);
    }
    EXPECT_EQ(block.duplicates, 1u);
    ASSERT_EQ(block.Missing(), (std::vector<uint32_t>{2, 3}));
    ASSERT_TRUE(s.client.SendPacketResend(0, blockId, 2, 3, extended ? 0x10 : 0));
    while (!block.Missing().empty()) {
      const auto packet = s.receiver.Next();
      ASSERT_FALSE(packet.empty()) << "resend did not come";
      block.Add(packet);
    }
    ExpectPattern(block.Image(), blockId, 64 * 48);
    EXPECT_EQ(s.Camera().ResentPackets(), 2u);
  }
}

// Like a camera in SingleFrame mode, the sender stops after one block per AcquisitionStart, so a
// receiver started for the next frame never meets the middle of a block.
TEST(GVSPSim, SingleFrameModeSendsOneBlockPerAcquisitionStart) {
  ZO_REQUIRE_LAB();
  sim::gev::CameraConfig config;
  config.packetSize = 576;
  Streaming s(config);
  s.Write(sim::gev::Camera::kAcquisitionMode, sim::gev::Camera::kSingleFrame);
  for (uint64_t blockId : {1ull, 2ull}) {
    s.Write(sim::gev::Camera::kAcquisitionStart, 1);
    Block block;
    while (!block.haveTrailer) {
      const auto packet = s.receiver.Next();
      ASSERT_FALSE(packet.empty()) << "block " << blockId << " stalled";
      ASSERT_TRUE(block.Add(packet));
    }
    EXPECT_EQ(block.trailer.sizeY, 48u);
    for (int i = 0; i < 20000 && s.Camera().IsAcquiring(); ++i) usleep(1000);
    EXPECT_FALSE(s.Camera().IsAcquiring()) << "the acquisition ends with its block";
    EXPECT_EQ(s.Camera().BlocksSent(), blockId);
  }
}

// The paced sender, with and without runs of one send (UDP_SEGMENT): the datagrams arrive exactly as
// BlockPackets builds them, in the scripted order (drop, duplicate, reorder), and two blocks take at
// least as long as the rate allows for the first.
TEST(GVSPSim, PacedSenderKeepsItsRateAndTheScriptedOrder) {
  ZO_REQUIRE_LAB();
  for (bool runs : {false, true}) {
    sim::gev::CameraConfig config;
    config.packetSize = 576;
    config.streamBytesPerSecond = 35000;
    config.streamSegmentOffload = runs;
    Streaming s(config);
    s.Camera().AddStreamFault({sim::gev::StreamFault::kDrop, 2, 2});
    s.Camera().AddStreamFault({sim::gev::StreamFault::kDuplicate, 2, 1});
    s.Camera().AddStreamFault({sim::gev::StreamFault::kReorder, 2, 4});
    const auto first = s.Camera().BlockPackets(1), second = s.Camera().BlockPackets(2);
    ASSERT_EQ(second.size(), 8u);  // leader, six payload packets (the last one shorter), trailer
    std::vector<std::vector<uint8_t>> expected = first;
    for (uint32_t id : {0, 1, 1, 3, 5, 4, 6, 7}) expected.push_back(second[id]);
    size_t firstBytes = 0;
    for (const auto& p : first) firstBytes += p.size();

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.Camera().SendFrame(1));
    ASSERT_TRUE(s.Camera().SendFrame(2));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, double(firstBytes) / double(config.streamBytesPerSecond)) << "runs " << runs;
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto packet = s.receiver.Next();
      ASSERT_EQ(packet, expected[i]) << "datagram " << i << ", runs " << runs;
    }
  }
}

// Runs of one send reach a socket that asks for coalesced reads as one message while the lab's device
// end hands them on whole (its default), and as single datagrams once it cuts them (a camera's wire).
TEST(GVSPSim, SegmentRunsArriveWholeOrCutAsTheDeviceEndIsSet) {
  ZO_REQUIRE_LAB();
  sim::gev::CameraConfig config;
  config.packetSize = 576;
  config.streamSegmentOffload = true;
  Streaming s(config);
  const int on = 1;
  ASSERT_EQ(::setsockopt(s.receiver.fd, SOL_UDP, UDP_GRO, &on, sizeof(on)), 0) << "the system offers no UDP GRO";
  const size_t datagrams = s.Camera().BlockPackets(1).size();
  for (bool cut : {false, true}) {
    ASSERT_TRUE(sim::gev::Lab().SetDeviceSegmentation(!cut));
    ASSERT_TRUE(s.Camera().SendFrame(1));
    size_t reads = 0, bytes = 0, expected = 0;
    for (const auto& p : s.Camera().BlockPackets(1)) expected += p.size();
    while (bytes < expected) {
      const auto message = s.receiver.Next();
      ASSERT_FALSE(message.empty()) << "cut " << cut;
      bytes += message.size();
      ++reads;
    }
    if (cut)
      EXPECT_EQ(reads, datagrams);
    else
      EXPECT_LT(reads, datagrams) << "the payload packets came as one run";
  }
  ASSERT_TRUE(sim::gev::Lab().SetDeviceSegmentation(true));
}

// Plain, chunk-mode and multi-part leaders all carry the camera's clock (nanoseconds, 1 GHz ticks) when their
// block was made, never a number derived from the block id.
TEST(GVSPSim, EveryKindOfLeaderCarriesTheCameraClock) {
  sim::gev::CameraConfig config;
  config.extendedIds = true;  // multi-part blocks need them
  sim::gev::Camera camera(config);
  auto stamp = [&](uint64_t block) {
    const std::vector<uint8_t> leader = camera.BlockPackets(block).front();
    uint64_t ticks = 0;
    for (size_t i = 24; i < 32; ++i) ticks = (ticks << 8) | leader[i];  // after the extended header and payload type
    return ticks;
  };
  using sim::gev::Camera;
  const auto pause = std::chrono::milliseconds(30);
  const uint64_t plain = stamp(1);
  std::this_thread::sleep_for(pause);
  camera.SetRegister(Camera::kChunkModeActive, 1);
  const uint64_t chunk = stamp(2);
  std::this_thread::sleep_for(pause);
  camera.SetRegister(Camera::kChunkModeActive, 0);
  camera.SetRegister(Camera::kMultiPartEnable, 1);
  const uint64_t multiPart = stamp(3);
  EXPECT_GE(chunk, plain + 30000000u) << "chunk mode";
  EXPECT_GE(multiPart, chunk + 30000000u) << "multi-part";
  EXPECT_LT(multiPart - plain, 60000000000u) << "within a minute of the first";
}
