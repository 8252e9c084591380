// The GVCP client against the simulated camera, over the veth pair of the test's own network
// namespace: transactions with lost, late, duplicated and stale acknowledges and PENDING_ACK,
// discovery, FORCEIP, ACTION, control privilege and the message channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "events.h"
#include "gev_test_support.h"
#include "gvcp_client.h"
#include "support/network_utils.h"

using namespace zo::GigEVision;
using gevtest::kCameraAddress;
using sim::gev::AckFault;

namespace {
// A scratch word past the width and height at the start of the feature block. It keeps whatever
// value a test gives it, so the register tests can use it without touching the image size.
constexpr uint32_t kTestRegister = sim::gev::Camera::kFeatureBase + 0x10;

// The camera is declared before the client, so it is started before the client connects and
// destroyed after the client is gone. Keep this member order.
struct Connected {
  std::unique_ptr<sim::gev::Camera> camera;
  GigEVisionClient client{nullptr};
  // Connect returns 0 on success. EXPECT is used because the ASSERT macros return from the
  // function and cannot be used in a constructor; after a failed connection the test body
  // therefore still runs and fails again further on.
  explicit Connected(sim::gev::CameraConfig config = {}) : camera(gevtest::StartCamera(config)) {
    EXPECT_EQ(client.Connect(kCameraAddress, sim::gev::NetLab::kHostAddress), 0);
  }
  // The register arrives in network byte order and is converted here, so tests compare plain host
  // values. The device's status is handed out only on request: a caller that passes no status
  // pointer does not notice a refusal. A failed transaction is recorded as a test failure.
  uint32_t Read(uint32_t address, uint16_t* status = nullptr) {
    uint32_t raw = 0;
    GVCPAckHeader ack{};
    EXPECT_TRUE(client.ReadRegister(&raw, 4, address, &ack));
    if (status) *status = ack.status;
    return zo::NetworkToHost32(raw);
  }
  // A refusal by the device is still a completed transaction: WriteRegister returns true and the
  // refusal shows in the returned status. Because ack starts zeroed, a transaction that failed
  // would look like status 0; the EXPECT_TRUE is what catches it.
  uint16_t Write(uint32_t address, uint32_t value) {
    WriteAck ack{};
    EXPECT_TRUE(client.WriteRegister(address, zo::HostToNetwork32(value), &ack));
    return ack.header.status;
  }
};
}  // namespace

TEST(GVCPClient, ReadsAndWritesRegistersAndMemoryUnderControl) {
  ZO_REQUIRE_LAB();
  Connected c;
  EXPECT_EQ(c.Read(0x0934) & 0x20, 0x20u);  // PENDING_ACK capability
  // This has to come before the write of 2 to 0x0A00, which takes control. The same write is
  // repeated after it and then succeeds, so control is the only difference between the two.
  EXPECT_EQ(c.Write(kTestRegister, 7), GEV_STATUS_ACCESS_DENIED) << "writes need control";
  EXPECT_EQ(c.Write(0x0A00, 2), GEV_STATUS_SUCCESS);
  EXPECT_EQ(c.Write(kTestRegister, 7), GEV_STATUS_SUCCESS);
  EXPECT_EQ(c.camera->Register(kTestRegister), 7u);
  // 536 is the most that one read carries: the 548-byte packet limit less 8 bytes of header and 4
  // bytes of address.
  std::vector<uint8_t> text(536);
  GVCPAckHeader ack{};
  ASSERT_TRUE(c.client.ReadMemory(sim::gev::Camera::kDescriptionAddress, text.size(), text.data(), &ack));
  EXPECT_EQ(ack.status, 0);
  EXPECT_EQ(std::string(text.begin(), text.end()), c.camera->Description().substr(0, 536));
  // The six letters leave the other ten bytes zero, so the field is written whole and its length
  // is a multiple of 4, as memory access requires.
  const uint8_t name[16] = {'l', 'i', 'n', 'e', '-', '3'};
  WriteAck wack{};
  ASSERT_TRUE(c.client.WriteMemory(0x00E8, name, sizeof(name), &wack));
  EXPECT_EQ(wack.header.status, 0);
  EXPECT_EQ(c.camera->Memory(0x00E8, 6), std::vector<uint8_t>(name, name + 6));
  EXPECT_EQ(c.Write(0x0A00, 0), GEV_STATUS_SUCCESS);
}

// Writes outside a feature's limits are refused with INVALID_PARAMETER, as a camera answers, and
// leave the register (and the payload size) as it was; WRITEMEM too.
TEST(GVCPClient, WritesOutsideTheDescriptionsLimitsGetTheDevicesErrorStatus) {
  ZO_REQUIRE_LAB();
  sim::gev::CameraConfig config;
  // Starting at 1500 with a maximum of 9000 leaves room to show that 9000 is accepted while 9001
  // is refused.
  config.packetSize = 1500;
  config.maxPacketSize = 9000;
  Connected c(config);
  ASSERT_EQ(c.Write(0x0A00, 2), GEV_STATUS_SUCCESS);
  constexpr uint32_t kWidth = sim::gev::Camera::kFeatureBase;
  // Taken before any width is written. The check after the loop holds only because the last
  // accepted width puts 640 back.
  const uint32_t payload = c.camera->Register(sim::gev::Camera::kPayloadSize);
  struct Case {
    uint32_t address, value;
    uint16_t status;
  };
  // The cases run in order on one camera, and each starts from the value the previous one left.
  // Inserting an accepted width after the 640 would break the payload check below.
  const Case cases[] = {
      {kWidth, 99999, GEV_STATUS_INVALID_PARAMETER},  // maximum 4096
      {kWidth, 8, GEV_STATUS_INVALID_PARAMETER},      // minimum 16
      {kWidth, 4096, GEV_STATUS_SUCCESS},
      {kWidth, 640, GEV_STATUS_SUCCESS},
      {sim::gev::Camera::kPixelFormat, 0x12345678, GEV_STATUS_INVALID_PARAMETER},  // not an entry
      {0x0D04, 9001, GEV_STATUS_INVALID_PARAMETER},                                // SCPS above the maximum
      {0x0D04, 0x80000000u | 9004, GEV_STATUS_INVALID_PARAMETER},                  // test packet too
      {0x0D04, 9000, GEV_STATUS_SUCCESS},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << k.address << " <- 0x" << k.value);
    // Read straight from the simulated camera and not through the client, so the comparison does
    // not depend on the code under test.
    const uint32_t before = c.camera->Register(k.address);
    EXPECT_EQ(c.Write(k.address, k.value), k.status);
    EXPECT_EQ(c.camera->Register(k.address), k.status == GEV_STATUS_SUCCESS ? k.value : before);
  }
  EXPECT_EQ(c.camera->Register(sim::gev::Camera::kPayloadSize), payload);
  // Big-endian bytes of the value: 0x0001869F is 65536 + 34304 + 159 = 99999, far above what the
  // height allows. The register must still hold 480 afterwards.
  const uint8_t height[4] = {0, 1, 0x86, 0x9F};  // 99999
  WriteAck ack{};
  ASSERT_TRUE(c.client.WriteMemory(kWidth + 4, height, sizeof(height), &ack));
  EXPECT_EQ(ack.header.status, GEV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(c.camera->Register(kWidth + 4), 480u);
  EXPECT_NE(c.camera->Description().find("<Max>9000</Max>"), std::string::npos)
      << "GevSCPSPacketSize states the largest packet size";
}

// A device that asks for time with PENDING_ACK, then answers within it, succeeds in one attempt
// even when the answer comes long after the message timeout.
TEST(GVCPClient, PendingAckExtendsTheWaitOfOneAttempt) {
  ZO_REQUIRE_LAB();
  Connected c;
  // The answer comes after 600 ms, three times the 200 ms message timeout but within the 1000 ms
  // that PENDING_ACK grants. Without the extension the client would time out and send the command
  // again.
  c.camera->AddAckFault(AckFault{AckFault::kPendingFirst, 600, 1000, 0x0080});
  // Counts are compared as differences, so commands sent while connecting do not matter.
  const uint32_t before = c.camera->CommandCount(0x0080);
  EXPECT_EQ(c.client.MessageTimeout(), 200u);
  EXPECT_EQ(c.Read(0x0000), 0x00020000u);
  EXPECT_EQ(c.camera->CommandCount(0x0080), before + 1) << "the command was sent again";
}

TEST(GVCPClient, FaultyAcknowledgesNeverEndATransactionWrongly) {
  ZO_REQUIRE_LAB();
  Connected c;
  c.camera->SetRegister(kTestRegister, 0x11223344);
  struct Case {
    const char* name;
    AckFault fault;
    uint32_t sends;  // READREG commands the transaction needs
  };
  // A stale or duplicated acknowledge costs no extra send, because the right answer still arrives
  // in time. A lost one, or one that is 500 ms late against a timeout of 200 ms, makes the client
  // send once more.
  const Case cases[] = {
      {"a stale acknowledge first", {AckFault::kStaleFirst, 0, 0, 0x0080}, 1},
      {"a duplicated acknowledge", {AckFault::kDuplicate, 0, 0, 0x0080}, 1},
      {"a lost acknowledge", {AckFault::kLose, 0, 0, 0x0080}, 2},
      {"a late acknowledge", {AckFault::kLate, 500, 0, 0x0080}, 2},
  };
  for (const Case& k : cases) {
    c.camera->AddAckFault(k.fault);
    const uint32_t before = c.camera->CommandCount(0x0080);
    EXPECT_EQ(c.Read(kTestRegister), 0x11223344u) << k.name;
    EXPECT_EQ(c.camera->CommandCount(0x0080) - before, k.sends) << k.name;
    // The duplicate and the late answer arrive meanwhile: the next read must not take them.
    c.camera->SetRegister(kTestRegister, 0x55667788);
    // The register was changed in between so that a wrong match shows: a leftover answer to the
    // first read would deliver 0x11223344. It carries the earlier request id and has to be
    // skipped.
    EXPECT_EQ(c.Read(kTestRegister), 0x55667788u) << k.name;
    // Puts back the value that the next case expects from its first read.
    c.camera->SetRegister(kTestRegister, 0x11223344);
  }
}

TEST(GVCPClient, SilentDeviceGetsRetryCountPlusOneSendsAndOneRequestId) {
  ZO_REQUIRE_LAB();
  Connected c;
  c.camera->SetSilent(true);
  const uint16_t id = c.client.RequestId();
  // A silent camera still counts the commands that reach it, which is how the sends can be checked
  // although no answer comes.
  const uint32_t before = c.camera->CommandCount(0x0080);
  uint32_t raw = 0;
  GVCPAckHeader ack{};
  // Starts at -1 so that the 0 expected below must have been set by the call. A plain timeout is
  // not reported as a socket error.
  int socketResult = -1;
  EXPECT_FALSE(c.client.ReadRegister(&raw, 4, 0x0000, &ack, &socketResult));
  EXPECT_EQ(socketResult, 0);
  EXPECT_EQ(c.camera->CommandCount(0x0080) - before, 4u);
  // The id moves on by one step for the whole transaction, not once for each of the four sends.
  // All attempts share it, so an answer to any of them can end the transaction. NextRequestId is
  // used instead of id + 1 because GVCP does not use request id 0.
  EXPECT_EQ(c.client.RequestId(), NextRequestId(id));
  c.client.SetRetryCount(-1);
  EXPECT_FALSE(c.client.ReadRegister(&raw, 4, 0x0000, &ack));
  EXPECT_EQ(c.camera->CommandCount(0x0080) - before, 4u) << "retry count -1 sends nothing";
}

// Once a device answered none of a transaction's attempts (a camera that went away), the transactions of
// the next second fail without being sent, so that a stop and a close do not wait out every register's
// retries; after that they go out again, and an answer ends the quiet time.
TEST(GVCPClient, AfterAnUnansweredTransactionTheNextOnesFailWithoutBeingSentForASecond) {
  ZO_REQUIRE_LAB();
  Connected c;
  uint32_t raw = 0;
  GVCPAckHeader ack{};
  c.camera->SetSilent(true);
  const uint32_t before = c.camera->CommandCount(0x0080);
  EXPECT_FALSE(c.client.ReadRegister(&raw, 4, 0x0000, &ack));
  EXPECT_EQ(c.camera->CommandCount(0x0080) - before, 4u);
  EXPECT_FALSE(c.client.ReadRegister(&raw, 4, 0x0000, &ack));
  EXPECT_EQ(c.camera->CommandCount(0x0080) - before, 4u) << "failed at once, nothing sent";
  c.camera->SetSilent(false);
  // The camera answers again before this wait begins, so only the client's own quiet time is being
  // waited out. The extra 100 ms keep the test off the exact edge.
  std::this_thread::sleep_for(std::chrono::milliseconds(GigEVisionClient::kUnansweredQuietMs + 100));
  EXPECT_TRUE(c.client.ReadRegister(&raw, 4, 0x0000, &ack)) << "tried again after the quiet time";
  EXPECT_TRUE(c.client.ReadRegister(&raw, 4, 0x0000, &ack));
  // Four sends for the unanswered read, none for the one that failed at once, and one for each of
  // the last two make 6.
  EXPECT_EQ(c.camera->CommandCount(0x0080) - before, 6u);
}

// A device that answers every attempt with another command's acknowledge fails the transaction; the
// socket result names no socket error (it is no byte count of what arrived).
TEST(GVCPClient, WrongAnswersFailTheTransactionWithoutASocketError) {
  ZO_REQUIRE_LAB();
  Connected c;
  // The fault is armed four times, as many as one transaction has attempts, so it is used up by
  // the first read and the second gets a proper answer. That second read succeeds without a pause:
  // wrong answers do not start the quiet time that silence does.
  c.camera->AddAckFault(AckFault{AckFault::kWrongAnswer, 0, 0, 0x0084}, 4);
  std::vector<uint8_t> text(536);
  GVCPAckHeader ack{};
  int socketResult = -1;
  EXPECT_FALSE(c.client.ReadMemory(sim::gev::Camera::kDescriptionAddress, text.size(), text.data(), &ack,
                                   &socketResult));
  EXPECT_EQ(socketResult, 0);
  socketResult = -1;
  EXPECT_TRUE(c.client.ReadMemory(sim::gev::Camera::kDescriptionAddress, text.size(), text.data(), &ack,
                                  &socketResult));
  EXPECT_EQ(socketResult, 0);
}

// The second client may connect and exchange commands without control, so its writes return true
// and the refusal is in the status. Once the first client writes 0 to 0x0A00, the same request
// from the second is granted.
TEST(GVCPClient, OnlyOneApplicationHoldsControl) {
  ZO_REQUIRE_LAB();
  Connected first;
  GigEVisionClient second(nullptr);
  ASSERT_EQ(second.Connect(kCameraAddress, sim::gev::NetLab::kHostAddress), 0);
  EXPECT_EQ(first.Write(0x0A00, 2), GEV_STATUS_SUCCESS);
  WriteAck ack{};
  ASSERT_TRUE(second.WriteRegister(0x0A00, zo::HostToNetwork32(2), &ack));
  EXPECT_EQ(ack.header.status, GEV_STATUS_ACCESS_DENIED);
  ASSERT_TRUE(second.WriteRegister(kTestRegister, zo::HostToNetwork32(5), &ack));
  EXPECT_EQ(ack.header.status, GEV_STATUS_ACCESS_DENIED);
  EXPECT_EQ(first.Write(0x0A00, 0), GEV_STATUS_SUCCESS);
  ASSERT_TRUE(second.WriteRegister(0x0A00, zo::HostToNetwork32(2), &ack));
  EXPECT_EQ(ack.header.status, GEV_STATUS_SUCCESS);
}

TEST(GVCPClient, DiscoversByBroadcastAndUnicast) {
  ZO_REQUIRE_LAB();
  auto camera = gevtest::StartCamera();
  GigEVisionClient client(nullptr);
  std::vector<DiscoveryAck> found;
  client.DiscoverInSubnet(found, 300, sim::gev::NetLab::kHostAddress, sim::gev::NetLab::kNetmask, true);
  ASSERT_EQ(found.size(), 1u) << "both rounds and both targets answer; the device is listed once";
  EXPECT_EQ(found[0].MAC(), camera->Mac());
  EXPECT_EQ(FieldText(found[0].serialNumber), "GS000001");
  EXPECT_EQ(found[0].currentIP, zo::ParseIPv4HostOrder(kCameraAddress));
  DiscoveryAck one{};
  EXPECT_TRUE(client.Discover(zo::ParseIPv4HostOrder(kCameraAddress), &one, 300, sim::gev::NetLab::kHostAddress));
  EXPECT_EQ(one.MAC(), camera->Mac());
  EXPECT_FALSE(client.Discover(zo::ParseIPv4HostOrder("10.77.0.99"), &one, 200, sim::gev::NetLab::kHostAddress));
  // The record still held the camera found just before, so a failed Discover must clear it;
  // otherwise the caller would read the previous device's data.
  EXPECT_EQ(one.MAC(), 0u);
  EXPECT_THROW(client.DiscoverInSubnet(found, 100, "", "255.0.0.0", false), zo::EGigEInvalidInputData);
}

TEST(GVCPClient, ForceIPMovesTheDeviceAndReportsWhoAnswered) {
  ZO_REQUIRE_LAB();
  // The new address is put on the device side of the veth pair beforehand, so that the camera can
  // be reached there once it has moved.
  ASSERT_TRUE(sim::gev::Lab().AddDeviceAddress("10.77.0.40"));
  auto camera = gevtest::StartCamera();
  GigEVisionClient client(nullptr);
  GVCPAckHeader ack{};
  EXPECT_FALSE(client.ForceIPFromStrings("02a3c5f00099", "10.77.0.40", "255.255.255.0", "0.0.0.0",
                                         sim::gev::NetLab::kHostAddress, 300, &ack));
  EXPECT_EQ(ack.answer, 0) << "no device of that MAC: an all-zero header";
  EXPECT_TRUE(client.ForceIPFromStrings("02a3c5f00001", "10.77.0.40", "255.255.255.0", "0.0.0.0",
                                        sim::gev::NetLab::kHostAddress, 1000, &ack));
  EXPECT_EQ(ack.answer, FORCEIP_ACK);
  EXPECT_EQ(camera->Address(), "10.77.0.40");
  DiscoveryAck record{};
  // Discovery at the new address shows that the camera really answers there, beyond what it says
  // of itself.
  EXPECT_TRUE(client.Discover(zo::ParseIPv4HostOrder("10.77.0.40"), &record, 300, sim::gev::NetLab::kHostAddress));
  EXPECT_EQ(record.currentIP, zo::ParseIPv4HostOrder("10.77.0.40"));
}

TEST(GVCPClient, ActionCommandsReachTheirGroupOnly) {
  ZO_REQUIRE_LAB();
  auto camera = gevtest::StartCamera();
  GigEVisionClient client(nullptr);
  GVCPAckHeader ack{};
  EXPECT_TRUE(client.SendActionCommand(kCameraAddress, 0x1234, 0x1, 0x1, false, 0, true, &ack));
  EXPECT_EQ(ack.status, 0);
  EXPECT_EQ(camera->ActionCount(), 1u);
  EXPECT_FALSE(client.SendActionCommand(kCameraAddress, 0x9999, 0x1, 0x1, false, 0, true, &ack))
      << "another device key: no acknowledge";
  int succeeded = -1;
  const int received = client.BroadcastActionCommand(zo::ParseIPv4HostOrder(sim::gev::NetLab::kHostAddress), 0xFFFFFF00u,
                                                     0x1234, 0x1, 0xFF, &succeeded, true, 0x0102030405060708ull, true, 1, 500);
  EXPECT_EQ(received, 1);
  EXPECT_EQ(succeeded, 1);
  // The command with the wrong device key was not counted: three were sent and two were carried
  // out, one unicast and one broadcast.
  EXPECT_EQ(camera->ActionCount(), 2u);
}

namespace {
// Update can run on another thread while the test polls Count, so both take the lock. The bytes
// are copied, so a message stays readable after Update returns.
struct Collector : Observer<GVCPMessage> {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> messages;
  void Update(const GVCPMessage& m) override {
    std::lock_guard<std::mutex> guard(lock);
    messages.emplace_back(m.first, m.first + m.second);
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return messages.size();
  }
};
}  // namespace

TEST(GVCPClient, MessageChannelAcknowledgesAndSplitsEvents) {
  ZO_REQUIRE_LAB();
  Connected c;
  Collector collector;
  c.client.Attach(&collector);
  const uint32_t host = zo::ParseIPv4HostOrder(sim::gev::NetLab::kHostAddress);
  // The local socket is opened first because its port has to be known before it can be written to
  // the device; a port of 0 means it could not be opened. Control is taken next, since the device
  // refuses register writes without it.
  const uint16_t port = c.client.ConfigureMessageChannel(0, host, zo::ParseIPv4HostOrder(kCameraAddress), true, true);
  ASSERT_NE(port, 0);
  ASSERT_EQ(c.Write(0x0A00, 2), 0);
  ASSERT_EQ(c.Write(0x0B10, host), 0);
  ASSERT_EQ(c.Write(0x0B00, port), 0);
  // The client is told which port the device sends its messages from, after the channel has been
  // set up on the device.
  c.client.SetDeviceMessageSourcePort(static_cast<uint16_t>(c.Read(0x0B1C)));
  // One message with an 8-byte header and three 16-byte items, 56 bytes in all. Its length field
  // counts only the 48 bytes after the header.
  std::vector<uint8_t> three(8 + 3 * 16, 0);
  three[0] = 0x42;
  three[1] = 0x01;
  zo::StoreBe16(three.data() + 2, EVENT_CMD);
  zo::StoreBe16(three.data() + 4, 48);
  zo::StoreBe16(three.data() + 6, 0xFFFF);
  for (int i = 0; i < 3; ++i) zo::StoreBe16(three.data() + 8 + 16 * i + 2, static_cast<uint16_t>(0x9001 + i));
  ASSERT_TRUE(c.camera->SendRawMessage(three));
  // Three events reach the observer but only one acknowledge goes back, because it answers the
  // message and not the single items.
  ASSERT_TRUE(gevtest::WaitFor([&] { return collector.Count() == 3 && c.camera->EventAcks() == 1; }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(collector.messages[i].size(), 24u);
    // Each delivered event has a header of its own, so the id at offset 2 of the item is found at
    // 8 + 2 = 10. Reading without the lock works because all three have arrived and nothing more
    // is sent until after this loop.
    EXPECT_EQ(zo::LoadBe16(collector.messages[i].data() + 10), 0x9001 + i);
  }
  ASSERT_TRUE(c.camera->SendEventData(0x9100, std::vector<uint8_t>(20, 0xAB)));
  ASSERT_TRUE(gevtest::WaitFor([&] { return collector.Count() == 4; }));
  EXPECT_EQ(collector.messages[3].size(), 8u + 16u + 20u);
  c.client.ConfigureMessageChannel(0, 0, 0, false, false);
  // The collector is declared after the client and is destroyed before it. Without this call the
  // client would keep a pointer to an object that no longer exists.
  c.client.Detach(&collector);
}
