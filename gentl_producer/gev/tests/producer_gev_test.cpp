// camtransport.cti with its GigE Vision transport, loaded with dlopen like any consumer does,
// against sim/gev on the far side of the test's veth pair: interfaces and discovery, opening with
// control privilege, register access and the description file through the port, events, the
// heartbeat and a reconnection, ACTION through the interface port and TLIZO_ForceIP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "consumer_helpers.h"
#include "gev_test_support.h"
#include "gvcp_client.h"
#include "register_maps.h"
#include "support/network_utils.h"
#include "thread_cpu.h"

using namespace gentltest;
namespace IfRegs = GenTL::Registers::Interface;

namespace {
Api& GevProducer() { return LoadedProducer(OutputDirectory() + "/camtransport.cti"); }

uint32_t BigEndian(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// The producer opened down to the lab's interface, its device list updated once.
struct Session {
  Api& a = GevProducer();
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  std::string interfaceID;

  Session() {
    EXPECT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    EXPECT_EQ(a.TLUpdateInterfaceList(tl, &changed, 1000), GC_ERR_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(a.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    interfaceID = InterfaceIDContaining(a, tl, sim::gev::NetLab::kHostAdapter);
    EXPECT_FALSE(interfaceID.empty()) << "no GigE Vision interface for the lab's adapter";
    EXPECT_EQ(a.TLOpenInterface(tl, interfaceID.c_str(), &iface), GC_ERR_SUCCESS);
  }
  ~Session() {
    if (iface) a.IFClose(iface);
    if (tl) a.TLClose(tl);
    a.GCCloseLib();
  }
  uint32_t UpdateDevices(uint32_t timeout = 300) {
    bool8_t changed = 0;
    EXPECT_EQ(a.IFUpdateDeviceList(iface, &changed, timeout), GC_ERR_SUCCESS);
    uint32_t n = 0;
    a.IFGetNumDevices(iface, &n);
    return n;
  }
  std::string DeviceID(uint32_t index) {
    char id[256] = {};
    size_t size = sizeof(id);
    EXPECT_EQ(a.IFGetDeviceID(iface, index, id, &size), GC_ERR_SUCCESS);
    return id;
  }
  // Opens the first listed device with the access given; its port, or nullptr.
  PORT_HANDLE OpenFirst(DEVICE_ACCESS_FLAGS access, DEV_HANDLE* device) {
    *device = nullptr;
    PORT_HANDLE port = nullptr;
    if (a.IFOpenDevice(iface, DeviceID(0).c_str(), access, device) != GC_ERR_SUCCESS) return nullptr;
    EXPECT_EQ(a.DevGetPort(*device, &port), GC_ERR_SUCCESS);
    return port;
  }
  uint32_t InterfaceRegister(uint64_t address) {
    uint32_t value = 0;
    size_t size = 4;
    EXPECT_EQ(a.GCReadPort(iface, address, &value, &size), GC_ERR_SUCCESS);
    return value;
  }
  void SetInterfaceRegister(uint64_t address, uint32_t value, GC_ERROR expected = GC_ERR_SUCCESS) {
    size_t size = 4;
    EXPECT_EQ(a.GCWritePort(iface, address, &value, &size), expected) << std::hex << address;
  }
};

uint32_t ReadRemote32(Api& a, PORT_HANDLE port, uint64_t address) {
  uint8_t bytes[4] = {};
  size_t size = 4;
  EXPECT_EQ(a.GCReadPort(port, address, bytes, &size), GC_ERR_SUCCESS);
  return BigEndian(bytes);
}
}  // namespace

TEST(GevProducer, DiscoversTheCameraAndOpensItWithControl) {
  ZO_REQUIRE_LAB();
  auto camera = gevtest::StartCamera();
  Session s;
  ASSERT_EQ(s.UpdateDevices(), 1u);
  EXPECT_EQ(s.DeviceID(0), "GevSim(02:a3:c5:f0:00:01)");
  EXPECT_EQ(StringInfo(s.a.IFGetDeviceInfo, s.iface, s.DeviceID(0).c_str(), DEVICE_INFO_TLTYPE), "GEV");
  EXPECT_EQ(StringInfo(s.a.IFGetDeviceInfo, s.iface, s.DeviceID(0).c_str(), DEVICE_INFO_SERIAL_NUMBER), "GS000001");
  DEV_HANDLE device = nullptr;
  ASSERT_EQ(s.a.IFOpenDevice(s.iface, s.DeviceID(0).c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
  EXPECT_EQ(camera->ControllerAddress(), zo::ParseIPv4HostOrder(sim::gev::NetLab::kHostAddress));
  EXPECT_EQ(camera->Register(0x0A00), 2u);
  PORT_HANDLE port = nullptr;
  ASSERT_EQ(s.a.DevGetPort(device, &port), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadRemote32(s.a, port, sim::gev::Camera::kFeatureBase), 640u);
  const uint8_t width[4] = {0, 0, 0x03, 0x20};
  size_t size = 4;
  EXPECT_EQ(s.a.GCWritePort(port, sim::gev::Camera::kFeatureBase, width, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(camera->Register(sim::gev::Camera::kFeatureBase), 800u);
  // An unaligned read goes out as one READMEM of the enclosing block.
  uint8_t middle[4] = {};
  size = 4;
  EXPECT_EQ(s.a.GCReadPort(port, 0x0A02 + 0x100000000ull, middle, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(middle[0], 0x00);
  EXPECT_EQ(middle[1], 0x02);
  // A protected register: the device's refusal becomes GC_ERR_ACCESS_DENIED.
  const uint8_t four[4] = {0, 0, 0, 4};
  size = 4;
  EXPECT_EQ(s.a.GCWritePort(port, 0x0000, four, &size), GC_ERR_ACCESS_DENIED);
  // A second application cannot take control meanwhile.
  zo::GigEVision::GigEVisionClient other(nullptr);
  ASSERT_EQ(other.Connect(gevtest::kCameraAddress, sim::gev::NetLab::kHostAddress), 0);
  zo::GigEVision::WriteAck ack{};
  ASSERT_TRUE(other.WriteRegister(0x0A00, zo::HostToNetwork32(2), &ack));
  EXPECT_EQ(ack.header.status, zo::GigEVision::GEV_STATUS_ACCESS_DENIED);
  DEV_HANDLE again = nullptr;
  EXPECT_EQ(s.a.IFOpenDevice(s.iface, s.DeviceID(0).c_str(), DEVICE_ACCESS_CONTROL, &again), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(s.a.DevClose(device), GC_ERR_SUCCESS);
  EXPECT_EQ(camera->ControllerAddress(), 0u) << "closing gives the privilege back";
  EXPECT_EQ(s.a.IFOpenDevice(s.iface, s.DeviceID(0).c_str(), DEVICE_ACCESS_NONE, &device), GC_ERR_INVALID_PARAMETER);
}

// A model name that fills its 32-byte bootstrap field (no terminating zero) keeps all 32 characters.
TEST(GevProducer, AModelNameThatFillsItsFieldKeepsEveryCharacter) {
  ZO_REQUIRE_LAB();
  sim::gev::CameraConfig config;
  config.model = "M23456789012345678901234567890AB";
  ASSERT_EQ(config.model.size(), 32u);
  auto camera = gevtest::StartCamera(config);
  Session s;
  ASSERT_EQ(s.UpdateDevices(), 1u);
  const std::string id = s.DeviceID(0);
  EXPECT_EQ(id, config.model + "(02:a3:c5:f0:00:01)");
  EXPECT_EQ(StringInfo(s.a.IFGetDeviceInfo, s.iface, id.c_str(), DEVICE_INFO_MODEL), config.model);
  DEV_HANDLE device = nullptr;
  ASSERT_EQ(s.a.IFOpenDevice(s.iface, id.c_str(), DEVICE_ACCESS_READONLY, &device), GC_ERR_SUCCESS);
  EXPECT_EQ(StringInfo(s.a.DevGetInfo, device, DEVICE_INFO_MODEL), config.model);
  EXPECT_EQ(s.a.DevClose(device), GC_ERR_SUCCESS);
}

TEST(GevProducer, ServesTheDescriptionFileThroughThePort) {
  ZO_REQUIRE_LAB();
  auto camera = gevtest::StartCamera();
  Session s;
  ASSERT_EQ(s.UpdateDevices(), 1u);
  DEV_HANDLE device = nullptr;
  PORT_HANDLE port = s.OpenFirst(DEVICE_ACCESS_READONLY, &device);
  ASSERT_NE(port, nullptr);
  uint32_t urls = 0;
  ASSERT_EQ(s.a.GCGetNumPortURLs(port, &urls), GC_ERR_SUCCESS);
  ASSERT_EQ(urls, 1u) << "the manifest's entry";
  INFO_DATATYPE type;
  uint64_t address = 0, length = 0;
  size_t size = sizeof(address);
  ASSERT_EQ(s.a.GCGetPortURLInfo(port, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size), GC_ERR_SUCCESS);
  size = sizeof(length);
  ASSERT_EQ(s.a.GCGetPortURLInfo(port, 0, URL_INFO_FILE_SIZE, &type, &length, &size), GC_ERR_SUCCESS);
  int32_t schemaMajor = 0;
  size = sizeof(schemaMajor);
  ASSERT_EQ(s.a.GCGetPortURLInfo(port, 0, URL_INFO_SCHEMA_VER_MAJOR, &type, &schemaMajor, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(schemaMajor, 1);
  std::string text(length, '\0');
  size = text.size();
  ASSERT_EQ(s.a.GCReadPort(port, address, text.data(), &size), GC_ERR_SUCCESS);
  EXPECT_EQ(text, camera->Description());
  // Read-only: writes are refused by the port, and closing writes nothing to the device.
  const uint8_t zero[4] = {};
  size = 4;
  EXPECT_EQ(s.a.GCWritePort(port, sim::gev::Camera::kFeatureBase, zero, &size), GC_ERR_ACCESS_DENIED);
  const uint32_t writes = camera->CommandCount(0x0082) + camera->CommandCount(0x0086);
  EXPECT_EQ(s.a.DevClose(device), GC_ERR_SUCCESS);
  EXPECT_EQ(camera->CommandCount(0x0082) + camera->CommandCount(0x0086), writes);
}

TEST(GevProducer, DeliversRemoteDeviceEvents) {
  ZO_REQUIRE_LAB();
  auto camera = gevtest::StartCamera();
  Session s;
  ASSERT_EQ(s.UpdateDevices(), 1u);
  DEV_HANDLE device = nullptr;
  ASSERT_EQ(s.a.IFOpenDevice(s.iface, s.DeviceID(0).c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
  EXPECT_NE(camera->Register(0x0B00), 0u) << "the message channel port is set up";
  EVENT_HANDLE event = nullptr;
  ASSERT_EQ(s.a.GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
  ASSERT_TRUE(camera->SendEvent(0x9001, 42));
  std::vector<uint8_t> data(548);
  size_t size = data.size();
  ASSERT_EQ(s.a.EventGetData(event, data.data(), &size, 10000), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 24u);
  INFO_DATATYPE type;
  char id[16] = {};
  size_t idSize = sizeof(id);
  ASSERT_EQ(s.a.EventGetDataInfo(event, data.data(), size, EVENT_DATA_ID, &type, id, &idSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(id, "9001");
  uint64_t numeric = 0;
  idSize = sizeof(numeric);
  ASSERT_EQ(s.a.EventGetDataInfo(event, data.data(), size, EVENT_DATA_NUMID, &type, &numeric, &idSize), GC_ERR_SUCCESS);
  EXPECT_EQ(numeric, 0x9001u);
  EXPECT_TRUE(gevtest::WaitFor([&] { return camera->EventAcks() == 1; }));
  EXPECT_EQ(s.a.GCUnregisterEvent(device, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
  EXPECT_EQ(s.a.DevClose(device), GC_ERR_SUCCESS);
  EXPECT_EQ(camera->Register(0x0B00) & 0xFFFF, 0u) << "closing ends the message channel";
}

// The heartbeat keeps control through idle time far beyond the device's heartbeat timeout.
TEST(GevProducer, HeartbeatHoldsControlWhileIdle) {
  ZO_REQUIRE_LAB();
  sim::gev::CameraConfig config;
  config.heartbeatTimeoutMs = 600;
  auto camera = gevtest::StartCamera(config);
  Session s;
  ASSERT_EQ(s.UpdateDevices(), 1u);
  DEV_HANDLE device = nullptr;
  ASSERT_EQ(s.a.IFOpenDevice(s.iface, s.DeviceID(0).c_str(), DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS);
  const uint32_t reads = camera->CommandCount(0x0080);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the idle time under test
  EXPECT_EQ(camera->HeartbeatExpiries(), 0u);
  EXPECT_EQ(camera->Register(0x0A00), 1u);
  EXPECT_GE(camera->CommandCount(0x0080) - reads, 3u) << "heartbeats went out";
  EXPECT_EQ(s.a.DevClose(device), GC_ERR_SUCCESS);
}

// A PENDING_ACK that asks for the longest time there is (65 s) and then no answer: the control
// channel, and with it the heartbeat, is held only for the device's reported maximum (or, where it
// reports none, for its heartbeat timeout), so the read goes on with its next attempt and the device
// keeps its controller.
TEST(GevProducer, APendingAckHoldsTheControlChannelOnlyForTheDevicesMaximum) {
  ZO_REQUIRE_LAB();
  for (uint32_t pendingTimeout : {400u, 0u}) {
    SCOPED_TRACE(testing::Message() << "pending timeout register " << pendingTimeout);
    sim::gev::CameraConfig config;
    config.heartbeatTimeoutMs = 1000;
    config.pendingTimeoutMs = pendingTimeout;
    auto camera = gevtest::StartCamera(config);
    Session s;
    ASSERT_EQ(s.UpdateDevices(), 1u);
    DEV_HANDLE device = nullptr;
    PORT_HANDLE port = s.OpenFirst(DEVICE_ACCESS_EXCLUSIVE, &device);
    ASSERT_NE(port, nullptr);
    camera->AddAckFault({sim::gev::AckFault::kPendingFirst, 60000, 0xFFFF, 0x0080});
    const auto start = std::chrono::steady_clock::now();
    uint8_t version[4] = {};
    size_t size = sizeof(version);
    EXPECT_EQ(s.a.GCReadPort(port, 0x0000, version, &size), GC_ERR_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "held for the 65 s asked";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the heartbeat timeout
    EXPECT_EQ(camera->HeartbeatExpiries(), 0u);
    EXPECT_EQ(camera->Register(0x0A00), 1u) << "still the controller";
    EXPECT_EQ(s.a.DevClose(device), GC_ERR_SUCCESS);
  }
}

// A device without a pending time-out of its own answers every sending of a read with PENDING_ACK
// and never with the answer: the read holds the control channel for four attempts of the heartbeat
// timeout, and all that time reads reach the device within the heartbeat's period, never the
// heartbeat timeout's length apart.
TEST(GevProducer, AReadHeldByPendingAcksKeepsTheHeartbeatPeriod) {
  ZO_REQUIRE_LAB();
  constexpr uint32_t kHeartbeatTimeoutMs = 1500;  // heartbeat threshold 500 ms
  sim::gev::CameraConfig config;
  config.heartbeatTimeoutMs = kHeartbeatTimeoutMs;
  config.pendingTimeoutMs = 0;
  auto camera = gevtest::StartCamera(config);
  Session s;
  ASSERT_EQ(s.UpdateDevices(), 1u);
  DEV_HANDLE device = nullptr;
  PORT_HANDLE port = s.OpenFirst(DEVICE_ACCESS_EXCLUSIVE, &device);
  ASSERT_NE(port, nullptr);
  const uint32_t held = sim::gev::Camera::kFeatureBase + 0x14;
  camera->AddReadAckFault({sim::gev::AckFault::kPendingFirst, 60000, 0xFFFF, 0x0080}, held, 4);  // each sending
  std::atomic<bool> done{false};
  int32_t result = GC_ERR_SUCCESS;
  std::thread reader([&] {
    uint8_t bytes[4] = {};
    size_t size = sizeof(bytes);
    result = s.a.GCReadPort(port, held, bytes, &size);
    done.store(true);
  });
  // Reads the device received, sampled by time while the read is held.
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto last = start;
  auto longestGap = Clock::duration::zero();
  uint32_t reads = camera->CommandCount(0x0080), received = 0;
  while (!done.load() && Clock::now() - start < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint32_t now = camera->CommandCount(0x0080);
    if (now == reads) continue;
    longestGap = std::max(longestGap, Clock::now() - last);
    last = Clock::now();
    received += now - reads;
    reads = now;
  }
  reader.join();
  const auto heldFor = Clock::now() - start;
  EXPECT_NE(result, GC_ERR_SUCCESS) << "the device never answered";
  EXPECT_GE(heldFor, std::chrono::milliseconds(4 * kHeartbeatTimeoutMs - 500)) << "four attempts";
  EXPECT_LT(longestGap, std::chrono::milliseconds(kHeartbeatTimeoutMs * 2 / 3))
      << "reads reached the device " << std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count()
      << " ms apart while the read was held";
  EXPECT_GE(received, 8u) << "heartbeats besides the read's four sendings";
  EXPECT_EQ(camera->HeartbeatExpiries(), 0u);
  EXPECT_EQ(camera->Register(0x0A00), 1u) << "still the controller";
  EXPECT_EQ(ReadRemote32(s.a, port, held), 42u) << "the channel works once the read gave up";
  EXPECT_EQ(s.a.DevClose(device), GC_ERR_SUCCESS);
}

// The device moves away (its address changes behind the producer's back): the heartbeat loses it,
// raises EVENT_ERROR with GC_ERR_ACCESS_DENIED, finds it again by MAC and serial and reconnects.
TEST(GevProducer, LostControlRaisesTheErrorEventAndTheDeviceReconnects) {
  ZO_REQUIRE_LAB();
  ASSERT_TRUE(sim::gev::Lab().AddDeviceAddress("10.77.0.60"));
  sim::gev::CameraConfig config;
  config.heartbeatTimeoutMs = 600;
  config.mac = 0x02A3C5F00060ull;
  config.serial = "GS000060";
  auto camera = gevtest::StartCamera(config);
  Session s;
  ASSERT_EQ(s.UpdateDevices(), 1u);
  DEV_HANDLE device = nullptr;
  ASSERT_EQ(s.a.IFOpenDevice(s.iface, s.DeviceID(0).c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
  EVENT_HANDLE error = nullptr;
  ASSERT_EQ(s.a.GCRegisterEvent(device, EVENT_ERROR, &error), GC_ERR_SUCCESS);
  // Behind the producer's back, as another host's ForceIP would.
  zo::GigEVision::GigEVisionClient other(nullptr);
  zo::GigEVision::GVCPAckHeader ack{};
  ASSERT_TRUE(other.ForceIPFromStrings("02a3c5f00060", "10.77.0.60", "255.255.255.0", "0.0.0.0",
                                       sim::gev::NetLab::kHostAddress, 1000, &ack));
  std::vector<uint8_t> data(1024);
  size_t size = data.size();
  ASSERT_EQ(s.a.EventGetData(error, data.data(), &size, 20000), GC_ERR_SUCCESS);
  int32_t code = 0;
  std::memcpy(&code, data.data(), 4);
  EXPECT_EQ(code, GC_ERR_ACCESS_DENIED);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(data.data()) + 4).find("Granted access to device"), std::string::npos);
  EXPECT_TRUE(gevtest::WaitFor([&] {
    return StringInfo(s.a.DevGetInfo, device, DEVICE_INFO_IP_STRING) == "10.77.0.60";
  })) << "the heartbeat found the device at its new address";
  PORT_HANDLE port = nullptr;
  ASSERT_EQ(s.a.DevGetPort(device, &port), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadRemote32(s.a, port, sim::gev::Camera::kFeatureBase + 0x14), 42u) << "reads work again";
  s.a.GCUnregisterEvent(device, EVENT_ERROR);
  s.a.DevClose(device);
}

TEST(GevProducer, ActionCommandsThroughTheInterfacePort) {
  ZO_REQUIRE_LAB();
  auto camera = gevtest::StartCamera();
  Session s;
  ASSERT_EQ(s.UpdateDevices(), 1u);
  s.SetInterfaceRegister(IfRegs::ActionDeviceKey, 0x1234);
  s.SetInterfaceRegister(IfRegs::ActionGroupKey, 0x1);
  s.SetInterfaceRegister(IfRegs::ActionGroupMask, 0x1);
  s.SetInterfaceRegister(IfRegs::zoActionAcknowledgeEnable, 1);
  s.SetInterfaceRegister(IfRegs::zoActionAcknowledgeTimeout, 500);
  s.SetInterfaceRegister(IfRegs::ActionCommand, 1);
  EXPECT_EQ(camera->ActionCount(), 1u);
  EXPECT_EQ(s.InterfaceRegister(IfRegs::zoActionAcknowledgesReceived), 1u);
  EXPECT_EQ(s.InterfaceRegister(IfRegs::zoActionAcknowledgesFailed), 0u);
  EXPECT_EQ(s.InterfaceRegister(IfRegs::ActionCommand), 0xFFFFFFFFu);
  // Two expected, one answers: GC_ERR_IO and no byte written, with the counters showing what came:
  // the one acknowledge that came succeeded.
  s.SetInterfaceRegister(IfRegs::zoActionAcknowledgesExpected, 2);
  const uint32_t fire = 1;
  size_t size = sizeof(fire);
  EXPECT_EQ(s.a.GCWritePort(s.iface, IfRegs::ActionCommand, &fire, &size), GC_ERR_IO);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(s.InterfaceRegister(IfRegs::zoActionAcknowledgesReceived), 1u);
  EXPECT_EQ(s.InterfaceRegister(IfRegs::zoActionAcknowledgesFailed), 0u);
  EXPECT_EQ(camera->ActionCount(), 2u);
}

TEST(GevProducer, ForceIPReportsWhatTheDeviceAnswered) {
  ZO_REQUIRE_LAB();
  ASSERT_TRUE(sim::gev::Lab().AddDeviceAddress("10.77.0.70"));
  sim::gev::CameraConfig config;
  config.mac = 0x02A3C5F00070ull;
  config.serial = "GS000070";
  auto camera = gevtest::StartCamera(config);
  Session s;
  ASSERT_EQ(s.UpdateDevices(), 1u);
  EXPECT_EQ(s.a.TLIZO_ForceIP("02a3c5f00099", "10.77.0.71", "255.255.255.0", "0.0.0.0", sim::gev::NetLab::kHostAddress, 300),
            GC_ERR_TIMEOUT)
      << "nobody answered: not a success";
  EXPECT_EQ(s.a.TLIZO_ForceIP("02a3c5f00070", "10.77.0.70", "255.255.255.0", "0.0.0.0", "10.1.2.3", 300), GC_ERR_ERROR);
  ASSERT_EQ(s.a.TLIZO_ForceIP("02a3c5f00070", "10.77.0.70", "255.255.255.0", "0.0.0.0", nullptr, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(camera->Address(), "10.77.0.70");
  EXPECT_EQ(StringInfo(s.a.IFGetDeviceInfo, s.iface, s.DeviceID(0).c_str(), DEVICE_INFO_IP_STRING), "10.77.0.70");
  EXPECT_EQ(s.a.TLIZO_ForceIP("02a3c5f0007", "10.77.0.70", "255.255.255.0", "0.0.0.0", nullptr, 100), GC_ERR_ERROR);
}

// A camera that discovery finds in another subnet (by limited broadcast) cannot be reached by
// unicast: opening it fails with the hint to give it an address in the adapter's subnet with ForceIP.
TEST(GevProducer, ADeviceInAnotherSubnetThatDoesNotAnswerIsReportedWithTheForceIPHint) {
  ZO_REQUIRE_LAB();
  ASSERT_TRUE(sim::gev::Lab().AddDeviceAddress("10.78.0.5"));
  // The lab's host takes datagrams from an address it has no route to, as a host without reverse
  // path filtering does.
  ASSERT_EQ(std::system((std::string("sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.") +
                         sim::gev::NetLab::kHostAdapter + ".rp_filter=0").c_str()), 0);
  sim::gev::CameraConfig config;
  config.address = "10.78.0.5";
  config.mac = 0x02A3C5F00078ull;
  config.serial = "GS000078";
  auto camera = gevtest::StartCamera(config);
  Session s;
  s.SetInterfaceRegister(0x1000114, 1);  // zoGevAdvancedDeviceDiscoveryEnable: limited broadcast too
  ASSERT_EQ(s.UpdateDevices(), 1u);
  DEV_HANDLE device = nullptr;
  EXPECT_NE(s.a.IFOpenDevice(s.iface, s.DeviceID(0).c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
  GC_ERROR code = GC_ERR_SUCCESS;
  char text[1024] = {};
  size_t size = sizeof(text);
  ASSERT_EQ(s.a.GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
  EXPECT_NE(std::string(text).find("10.78.0.5 is not in the subnet of adapter 10.77.0.1"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("ForceIP"), std::string::npos) << text;
}

TEST(GevProducer, AnOpenDeviceSurvivesOneMissedDiscovery) {
  ZO_REQUIRE_LAB();
  auto camera = gevtest::StartCamera();
  Session s;
  ASSERT_EQ(s.UpdateDevices(), 1u);
  const std::string id = s.DeviceID(0);
  DEV_HANDLE device = nullptr;
  ASSERT_EQ(s.a.IFOpenDevice(s.iface, id.c_str(), DEVICE_ACCESS_READONLY, &device), GC_ERR_SUCCESS);
  camera->SetSilent(true);
  EXPECT_EQ(s.UpdateDevices(), 0u) << "lost: listed but not accessible";
  EXPECT_EQ(StringInfo(s.a.DevGetInfo, device, DEVICE_INFO_ID), id) << "the open handle still works";
  camera->SetSilent(false);
  EXPECT_EQ(s.UpdateDevices(), 1u) << "matched again";
  EXPECT_EQ(s.a.DevClose(device), GC_ERR_SUCCESS);
}

// A failed read through the remote-device port reports the bytes it put into the buffer: none where the
// first access failed, the whole chunks that arrived before a READMEM failed.
TEST(GevProducer, AFailedPortReadReportsTheBytesItRead) {
  ZO_REQUIRE_LAB();
  auto camera = gevtest::StartCamera();
  Session s;
  ASSERT_EQ(s.UpdateDevices(), 1u);
  DEV_HANDLE device = nullptr;
  PORT_HANDLE port = s.OpenFirst(DEVICE_ACCESS_CONTROL, &device);
  ASSERT_NE(port, nullptr);
  constexpr uint64_t kEnd = sim::gev::Camera::kMemorySize;  // the camera answers INVALID_ADDRESS beyond it
  struct Case {
    const char* name;
    uint64_t address;
    size_t size;
    GC_ERROR result;
    size_t reported;
  } cases[] = {
      {"register (READREG)", 0x00F00000, 4, GC_ERR_INVALID_ADDRESS, 0},
      {"wrapping address", 0xFFFFFF00, 4096, GC_ERR_INVALID_PARAMETER, 0},
      {"unaligned, first chunk fails", 0x00F00001, 4043, GC_ERR_INVALID_ADDRESS, 0},
      // From kEnd - 2004 three READMEM chunks of 536 bytes fit; the caller's part starts 3 bytes in.
      {"unaligned, fourth chunk fails", kEnd - 2001, 4043, GC_ERR_INVALID_ADDRESS, 3 * 536 - 3},
      {"chunked (READMEM), fourth chunk fails", kEnd - 2048, 4096, GC_ERR_INVALID_ADDRESS, 3 * 536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(c.size, 0xEE);
    size_t size = c.size;
    EXPECT_EQ(s.a.GCReadPort(port, c.address, bytes.data(), &size), c.result);
    EXPECT_EQ(size, c.reported);
    if (c.reported) {
      const std::vector<uint8_t> memory = camera->Memory(static_cast<uint32_t>(c.address), c.reported);
      EXPECT_TRUE(std::equal(memory.begin(), memory.end(), bytes.begin())) << "the bytes reported are the camera's";
    }
  }
  EXPECT_EQ(s.a.DevClose(device), GC_ERR_SUCCESS);
}

// Frames of sim/gev through the socket stream: 1,000 blocks with their ids and pixels, with 1%
// packet loss recovered by PACKETRESEND, foreign and malformed packets dropped on the way.
TEST(GevProducer, StreamsFramesAndRecoversLostPacketsByResend) {
  ZO_REQUIRE_LAB();
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended ids" : "standard ids");
    sim::gev::CameraConfig config;
    config.packetSize = 576;
    config.extendedIds = extended;
    auto camera = gevtest::StartCamera(config);
    Session s;
    ASSERT_EQ(s.UpdateDevices(), 1u);
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(s.a.IFOpenDevice(s.iface, s.DeviceID(0).c_str(), DEVICE_ACCESS_CONTROL, &device),
              GC_ERR_SUCCESS);
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(s.a.DevGetPort(device, &port), GC_ERR_SUCCESS);
    const uint8_t height[4] = {0, 0, 0, 48};
    size_t size = 4;
    ASSERT_EQ(s.a.GCWritePort(port, sim::gev::Camera::kFeatureBase + 4, height, &size), GC_ERR_SUCCESS);
    const size_t image = 640 * 48;
    DS_HANDLE stream = nullptr;
    char streamID[256] = {};
    size = sizeof(streamID);
    ASSERT_EQ(s.a.DevGetDataStreamID(device, 0, streamID, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(s.a.DevOpenDataStream(device, streamID, &stream), GC_ERR_SUCCESS);
    // Resend is off by default; on with a response timeout and request count that a loaded
    // machine's resend latency cannot exhaust.
    for (const auto& [address, value] : {std::pair<uint64_t, uint32_t>{0x1000004, 1}, {0x1000024, 25}, {0x100001C, 40}}) {
      size = sizeof(value);
      ASSERT_EQ(s.a.GCWritePort(stream, address, &value, &size), GC_ERR_SUCCESS);
    }
    // Through the capture driver the budget is a share of a buffer's packets (a float percentage):
    // ample there too. The socket stream does not implement it.
    const float credits = 100.0f;
    size = sizeof(credits);
    (void)s.a.GCWritePort(stream, 0x1000020, &credits, &size);
    std::vector<std::vector<uint8_t>> memory(4, std::vector<uint8_t>(image));
    for (auto& m : memory) {
      BUFFER_HANDLE buffer = nullptr;
      ASSERT_EQ(s.a.DSAnnounceBuffer(stream, m.data(), m.size(), nullptr, &buffer), GC_ERR_SUCCESS);
      ASSERT_EQ(s.a.DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    }
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(s.a.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(s.a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(camera->Register(0x0D18), zo::ParseIPv4HostOrder(sim::gev::NetLab::kHostAddress));
    ASSERT_NE(camera->Register(0x0D00) & 0xFFFF, 0u) << "the stream set its host port";

    // Malformed packets of block 1 from the device, and a leader from a foreign sender: dropped and
    // never delivered; block 1 then arrives whole.
    {
      auto header = [](uint8_t format, uint32_t packetId, size_t length) {
        std::vector<uint8_t> p(std::max<size_t>(length, 8), 0xAB);
        p[0] = p[1] = 0;
        p[2] = 0;
        p[3] = 1;
        p[4] = format;
        p[5] = static_cast<uint8_t>(packetId >> 16);
        p[6] = static_cast<uint8_t>(packetId >> 8);
        p[7] = static_cast<uint8_t>(packetId);
        p.resize(length);
        return p;
      };
      ASSERT_TRUE(camera->SendRawStream(header(3, 0xFFFFFF, 600)));  // huge packet id
      ASSERT_TRUE(camera->SendRawStream(header(3, 2, 5)));           // shorter than a header
      ASSERT_TRUE(camera->SendRawStream(header(3, 3, 1400)));        // more payload than a packet holds
      ASSERT_TRUE(camera->SendRawStream(header(2, 0, 16)));          // trailer with packet id 0
      ASSERT_TRUE(camera->SendRawStream(header(1, 0, 20)));          // leader cut short
      const int foreign = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(camera->Register(0x0D00)));
      to.sin_addr.s_addr = htonl(camera->Register(0x0D18));
      const auto leader = header(1, 0, 44);
      ::sendto(foreign, leader.data(), leader.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      ::close(foreign);
    }
    camera->SetStreamLoss(0.01, 7);
    const uint64_t first = extended ? 0xFFFFFFF0ull : 1;  // extended ids cross 32 bits
    for (uint64_t block = first; block < first + 1000; ++block) {
      ASSERT_TRUE(camera->SendFrame(block));
      EVENT_NEW_BUFFER_DATA data{};
      size_t dataSize = sizeof(data);
      ASSERT_EQ(s.a.EventGetData(event, &data, &dataSize, 20000), GC_ERR_SUCCESS) << "block " << block;
      uint64_t frameID = 0;
      INFO_DATATYPE type;
      size = sizeof(frameID);
      ASSERT_EQ(s.a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameID, &size),
                GC_ERR_SUCCESS);
      EXPECT_EQ(frameID, block);
      bool8_t incomplete = 1;
      size = sizeof(incomplete);
      ASSERT_EQ(s.a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete,
                                    &size),
                GC_ERR_SUCCESS);
      EXPECT_FALSE(incomplete) << "block " << block;
      void* base = nullptr;
      size = sizeof(base);
      ASSERT_EQ(s.a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_BASE, &type, &base, &size),
                GC_ERR_SUCCESS);
      const auto* pixels = static_cast<const uint8_t*>(base);
      for (size_t i = 0; i < image; ++i)
        if (pixels[i] != sim::gev::Camera::PixelValue(block, i))
          FAIL() << "block " << block << " pixel " << i;
      ASSERT_EQ(s.a.DSQueueBuffer(stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    EXPECT_GT(camera->ResentPackets(), 0u) << "1% loss over 1,000 frames asked for resends";
    EXPECT_EQ(s.a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(s.a.GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    EXPECT_EQ(s.a.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    EXPECT_EQ(s.a.DSClose(stream), GC_ERR_SUCCESS);
    EXPECT_EQ(s.a.DevClose(device), GC_ERR_SUCCESS);
  }
}

namespace {
// One camera opened with control and its stream started (resend on unless asked otherwise):
// `buffers` buffers of one 640 x `height` Mono8 image each, queued, and the NEW_BUFFER event registered.
struct StreamingCamera {
  static constexpr size_t kImage = 640 * 48;
  std::unique_ptr<sim::gev::Camera> camera;
  Session s;
  DEV_HANDLE device = nullptr;
  DS_HANDLE stream = nullptr;
  EVENT_HANDLE event = nullptr;
  std::vector<std::vector<uint8_t>> memory;

  explicit StreamingCamera(sim::gev::CameraConfig config, uint32_t responseTimeoutMs = 25, size_t buffers = 4,
                           uint32_t height = 48, bool resend = true, uint32_t width = 640) {
    camera = gevtest::StartCamera(config);
    EXPECT_EQ(s.UpdateDevices(), 1u);
    EXPECT_EQ(s.a.IFOpenDevice(s.iface, s.DeviceID(0).c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    PORT_HANDLE port = nullptr;
    EXPECT_EQ(s.a.DevGetPort(device, &port), GC_ERR_SUCCESS);
    const uint8_t bigEndianHeight[4] = {0, 0, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)};
    size_t size = 4;
    EXPECT_EQ(s.a.GCWritePort(port, sim::gev::Camera::kFeatureBase + 4, bigEndianHeight, &size), GC_ERR_SUCCESS);
    if (width != 640) {
      const uint8_t bigEndianWidth[4] = {0, 0, static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width)};
      size = 4;
      EXPECT_EQ(s.a.GCWritePort(port, sim::gev::Camera::kFeatureBase, bigEndianWidth, &size), GC_ERR_SUCCESS);
    }
    char streamID[256] = {};
    size = sizeof(streamID);
    EXPECT_EQ(s.a.DevGetDataStreamID(device, 0, streamID, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(s.a.DevOpenDataStream(device, streamID, &stream), GC_ERR_SUCCESS);
    SetStreamRegister(0x1000004, resend ? 1 : 0);  // zoResendActive
    SetStreamRegister(0x1000024, responseTimeoutMs);
    SetStreamRegister(0x100001C, 40);  // zoResendRequestMax
    memory.assign(buffers, std::vector<uint8_t>(size_t{width} * height));
    for (auto& m : memory) {
      BUFFER_HANDLE buffer = nullptr;
      EXPECT_EQ(s.a.DSAnnounceBuffer(stream, m.data(), m.size(), nullptr, &buffer), GC_ERR_SUCCESS);
      EXPECT_EQ(s.a.DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(s.a.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    EXPECT_EQ(s.a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  }
  ~StreamingCamera() {
    s.a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    s.a.GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    s.a.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    s.a.DSClose(stream);
    s.a.DevClose(device);
  }
  void SetStreamRegister(uint64_t address, uint32_t value) {
    size_t size = sizeof(value);
    EXPECT_EQ(s.a.GCWritePort(stream, address, &value, &size), GC_ERR_SUCCESS) << std::hex << address;
  }
  // The next delivered buffer: its frame ID, whether it is incomplete and, when asked, the index
  // of its first pixel that differs from the camera's (-1 when all are right); requeued.
  bool Next(uint64_t* frameID, bool* incomplete, long* wrongPixel = nullptr, size_t* width = nullptr,
            size_t* height = nullptr) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    if (s.a.EventGetData(event, &data, &size, 20000) != GC_ERR_SUCCESS) return false;
    INFO_DATATYPE type;
    if (width) {
      size = sizeof(*width);
      s.a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_WIDTH, &type, width, &size);
    }
    if (height) {
      size = sizeof(*height);
      s.a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_HEIGHT, &type, height, &size);
    }
    size = sizeof(*frameID);
    s.a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, frameID, &size);
    bool8_t flag = 0;
    size = sizeof(flag);
    s.a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &flag, &size);
    *incomplete = flag != 0;
    if (wrongPixel) {
      void* base = nullptr;
      size_t bytes = 0;
      size = sizeof(base);
      s.a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_BASE, &type, &base, &size);
      size = sizeof(bytes);
      s.a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &bytes, &size);
      *wrongPixel = bytes ? -1 : 0;
      const auto* pixels = static_cast<const uint8_t*>(base);
      for (size_t i = 0; i < bytes && *wrongPixel < 0; ++i)
        if (pixels[i] != sim::gev::Camera::PixelValue(*frameID, i)) *wrongPixel = static_cast<long>(i);
    }
    return s.a.DSQueueBuffer(stream, data.BufferHandle) == GC_ERR_SUCCESS;
  }
  // Sends the block and expects it next, complete with the camera's pixels.
  void ExpectWhole(uint64_t block) {
    ASSERT_TRUE(camera->SendFrame(block)) << "block " << block;
    ExpectNextWhole(block);
  }
  // Expects the block next, complete with the camera's pixels.
  void ExpectNextWhole(uint64_t block) {
    SCOPED_TRACE(testing::Message() << "block " << block);
    uint64_t frameID = 0;
    bool incomplete = true;
    long wrongPixel = 0;
    ASSERT_TRUE(Next(&frameID, &incomplete, &wrongPixel));
    EXPECT_EQ(frameID, block);
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(wrongPixel, -1);
  }
  // Stream packet of a standard-id block as sim/gev builds it.
  static std::vector<uint8_t> Packet(uint16_t status, uint16_t block, uint8_t format, uint32_t packetId, size_t size) {
    std::vector<uint8_t> p(size, 0x5A);
    p[0] = static_cast<uint8_t>(status >> 8);
    p[1] = static_cast<uint8_t>(status);
    p[2] = static_cast<uint8_t>(block >> 8);
    p[3] = static_cast<uint8_t>(block);
    p[4] = format;
    p[5] = static_cast<uint8_t>(packetId >> 16);
    p[6] = static_cast<uint8_t>(packetId >> 8);
    p[7] = static_cast<uint8_t>(packetId);
    return p;
  }
};

// Sets the MTU of both ends of the lab's veth pair; restores 1500 when the scope ends.
struct LabMTU {
  LabMTU(int host, int device) { Set(host, device); }
  ~LabMTU() { Set(1500, 1500); }
  static void Set(int host, int device) {
    EXPECT_EQ(std::system(("ip link set " + std::string(sim::gev::NetLab::kHostAdapter) + " mtu " +
                           std::to_string(host)).c_str()), 0);
    EXPECT_EQ(sim::gev::Lab().RunOnDeviceSide("ip link set " + std::string(sim::gev::NetLab::kDeviceAdapter) +
                                              " mtu " + std::to_string(device)), 0);
  }
};
}  // namespace

// Opening the stream negotiates SCPS with test packets that the camera sends without fragmenting:
// the result fits the camera's largest size and the path's MTU, carries "do not fragment", and the
// stream then delivers whole frames at that size.
TEST(GevProducer, NegotiatesThePacketSizeWithTestPackets) {
  ZO_REQUIRE_LAB();
  struct Case {
    int hostMTU, deviceMTU;
    uint32_t cameraMaximum;
    uint32_t lowest, highest;
    uint32_t start = 1500;  // the camera's SCPS before the negotiation
    bool answers = true;    // the camera sends test packets
  };
  const Case cases[] = {
      {1500, 1500, 1500, 1500, 1500},    // the first try at the interface's MTU arrives
      {1500, 1500, 576, 576, 576, 576},  // the camera refuses larger sizes: its own size
      {9000, 3000, 9000, 2800, 3000},    // the path drops what the interface would take: searched
      {9000, 9000, 9000, 8001, 9000},    // a jumbo link: up to its MTU
      {16000, 16000, 9000, 9000, 9000},  // a link beyond the camera, which refuses larger sizes: its largest
      {9000, 9000, 9000, 1400, 1400, 1400, false},  // no test packets: the camera's own size stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "MTU " << c.hostMTU << "/" << c.deviceMTU << ", camera " << c.cameraMaximum
                                    << (c.answers ? "" : ", no test packets"));
    LabMTU mtu(c.hostMTU, c.deviceMTU);
    sim::gev::CameraConfig config;
    config.packetSize = c.start;
    config.maxPacketSize = c.cameraMaximum;
    config.answersTestPackets = c.answers;
    StreamingCamera sc(config);
    const uint32_t scps = sc.camera->Register(0x0D04);
    EXPECT_GE(scps & 0xFFFF, c.lowest);
    EXPECT_LE(scps & 0xFFFF, c.highest);
    if (c.answers) {
      EXPECT_EQ(scps & 0xC0000000u, 0x40000000u) << "do not fragment, no test packet pending";
    }
    for (uint64_t block = 1; block <= 20; ++block) {
      ASSERT_TRUE(sc.camera->SendFrame(block));
      uint64_t frameID = 0;
      bool incomplete = true;
      ASSERT_TRUE(sc.Next(&frameID, &incomplete));
      EXPECT_EQ(frameID, block);
      EXPECT_FALSE(incomplete);
    }
    EXPECT_EQ(sc.camera->LargestStreamPacketSent(), scps & 0xFFFF) << "the negotiated size on the wire";
  }
}

// The resend receiver: a jump of packet ids beyond zoResendMaximumGapSize gives the block up as
// incomplete; a packet with PACKET_UNAVAILABLE ends its block at once; a late packet of a delivered
// block takes no buffer, so the next blocks arrive in order and whole.
TEST(GevProducer, ResendReceiverGivesUpGapsAndIgnoresLatePackets) {
  ZO_REQUIRE_LAB();
  sim::gev::CameraConfig config;
  config.packetSize = 576;  // 57 payload packets per frame
  StreamingCamera sc(config, 1000);
  sc.SetStreamRegister(0x1000018, 100);  // zoResendThreshold: nothing is asked for before the camera's answer
  uint64_t frameID = 0;
  bool incomplete = false;

  for (uint32_t id = 5; id < 30; ++id) sc.camera->AddStreamFault({sim::gev::StreamFault::kDrop, 1, id});
  ASSERT_TRUE(sc.camera->SendFrame(1));
  ASSERT_TRUE(sc.Next(&frameID, &incomplete));
  EXPECT_EQ(frameID, 1u);
  EXPECT_TRUE(incomplete) << "a gap of 25 packets exceeds the maximum of 20";

  sc.camera->AddStreamFault({sim::gev::StreamFault::kDrop, 2, 10});
  ASSERT_TRUE(sc.camera->SendFrame(2));
  ASSERT_TRUE(sc.camera->SendRawStream(StreamingCamera::Packet(0x800C, 2, 3, 10, 20)));
  ASSERT_TRUE(sc.Next(&frameID, &incomplete));
  EXPECT_EQ(frameID, 2u);
  EXPECT_TRUE(incomplete) << "PACKET_UNAVAILABLE ends the block";

  ASSERT_TRUE(sc.camera->SendFrame(3));
  ASSERT_TRUE(sc.Next(&frameID, &incomplete));
  EXPECT_EQ(frameID, 3u);
  EXPECT_FALSE(incomplete);
  ASSERT_TRUE(sc.camera->SendRawStream(StreamingCamera::Packet(0, 3, 3, 5, 100)));  // late, after delivery
  for (uint64_t block = 4; block <= 5; ++block) {
    ASSERT_TRUE(sc.camera->SendFrame(block));
    ASSERT_TRUE(sc.Next(&frameID, &incomplete));
    EXPECT_EQ(frameID, block);
    EXPECT_FALSE(incomplete);
  }
}

// A buffer waiting for the next block never joins one in its middle: with a single queued buffer
// and a block whose first packets were missed (a stream started while the camera sends, or a lost
// leader), the buffer takes the next whole block instead of waiting for ever for the lost part.
TEST(GevProducer, AWaitingBufferJoinsABlockOnlyWhereItMayStart) {
  ZO_REQUIRE_LAB();
  for (bool resend : {false, true}) {
    SCOPED_TRACE(resend ? "resend receiver" : "plain receiver");
    sim::gev::CameraConfig config;
    config.packetSize = 576;  // 57 payload packets per frame
    StreamingCamera sc(config, 1000, 1, 48, resend);
    // Resend may join within its window (the first 20 packets; through the capture driver its gap
    // limit, 30); later the block is left alone.
    const uint32_t firstSent = resend ? 31 : 1;
    for (uint32_t id = 0; id < firstSent; ++id) sc.camera->AddStreamFault({sim::gev::StreamFault::kDrop, 1, id});
    ASSERT_TRUE(sc.camera->SendFrame(1));
    ASSERT_TRUE(sc.camera->SendFrame(2));
    uint64_t frameID = 0;
    bool incomplete = true;
    ASSERT_TRUE(sc.Next(&frameID, &incomplete)) << "the only buffer comes back";
    EXPECT_EQ(frameID, 2u);
    EXPECT_FALSE(incomplete);
  }
}

// A block counted lost because its leader found no buffer stays lost: its later packets do not
// start it once a buffer is back (it would be delivered and counted lost at once).
TEST(GevProducer, ABlockCountedLostForWantOfABufferIsNotDeliveredLater) {
  ZO_REQUIRE_LAB();
  sim::gev::CameraConfig config;
  config.packetSize = 576;
  StreamingCamera sc(config, 25, 1, 48, true);
  ASSERT_TRUE(sc.camera->SendFrame(1));
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof(data);
  ASSERT_EQ(sc.s.a.EventGetData(sc.event, &data, &size, 20000), GC_ERR_SUCCESS);  // held: no buffer queued
  const auto lost = [&] {
    uint64_t value = 0;
    size_t valueSize = sizeof(value);
    INFO_DATATYPE type;
    sc.s.a.DSGetInfo(sc.stream, STREAM_INFO_NUM_UNDERRUN, &type, &value, &valueSize);
    return value;
  };
  const auto block2 = sc.camera->BlockPackets(2);
  ASSERT_TRUE(sc.camera->SendRawStream(block2.front()));
  ASSERT_TRUE(gevtest::WaitFor([&] { return lost() == 1; })) << "the leader found no buffer";
  ASSERT_EQ(sc.s.a.DSQueueBuffer(sc.stream, data.BufferHandle), GC_ERR_SUCCESS);
  for (size_t i = 1; i < block2.size(); ++i) ASSERT_TRUE(sc.camera->SendRawStream(block2[i]));
  sc.ExpectWhole(3);
  EXPECT_EQ(lost(), 1u);
}

// Without resend a block that lost a payload packet cannot complete: when the next block begins and
// finds no buffer, the lost one comes back incomplete instead of holding the only queued buffer for
// ever, and the stream goes on with the blocks after it.
TEST(GevProducer, ABlockThatCannotCompleteGivesItsBufferBackWhenTheNextBegins) {
  ZO_REQUIRE_LAB();
  sim::gev::CameraConfig config;
  config.packetSize = 576;  // 57 payload packets per frame
  StreamingCamera sc(config, 1000, 1, 48, false);
  sc.camera->AddStreamFault({sim::gev::StreamFault::kDrop, 1, 10});
  ASSERT_TRUE(sc.camera->SendFrame(1));
  ASSERT_TRUE(sc.camera->SendFrame(2));  // finds the buffer still held by block 1: lost
  uint64_t frameID = 0;
  bool incomplete = false;
  ASSERT_TRUE(sc.Next(&frameID, &incomplete)) << "the only buffer comes back";
  EXPECT_EQ(frameID, 1u);
  EXPECT_TRUE(incomplete);
  ASSERT_TRUE(sc.camera->SendFrame(3));
  ASSERT_TRUE(sc.Next(&frameID, &incomplete));
  EXPECT_EQ(frameID, 3u);
  EXPECT_FALSE(incomplete);
}

// Packets out of order, twice or lost (resend on) within the datagrams that one read takes: each
// lands at its own place in the buffer, so every block arrives whole with the camera's pixels, with
// and without resend. 640 x 480 at 576-byte packets: 561 payload packets, many reads per block.
TEST(GevProducer, ReorderedDuplicatedAndResentPacketsLandInTheirPlaces) {
  ZO_REQUIRE_LAB();
  using sim::gev::StreamFault;
  struct Case {
    const char* what;
    bool resend;
    std::vector<std::pair<StreamFault::Kind, uint32_t>> faults;
  };
  const Case cases[] = {
      {"in order", false, {}},
      {"reordered", false, {{StreamFault::kReorder, 1}, {StreamFault::kReorder, 200}, {StreamFault::kReorder, 560}}},
      {"reordered", true, {{StreamFault::kReorder, 2}, {StreamFault::kReorder, 300}, {StreamFault::kReorder, 301}}},
      {"duplicated", true, {{StreamFault::kDuplicate, 100}, {StreamFault::kDuplicate, 101}, {StreamFault::kDuplicate, 561}}},
      {"lost and resent", true, {{StreamFault::kDrop, 1}, {StreamFault::kDrop, 150}, {StreamFault::kDrop, 151},
                                 {StreamFault::kReorder, 149}, {StreamFault::kDrop, 560}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << (c.resend ? ", resend on" : ", resend off"));
    sim::gev::CameraConfig config;
    config.packetSize = 576;
    StreamingCamera sc(config, 25, 4, 480, c.resend);
    for (uint64_t block = 1; block <= 4; ++block) {
      for (const auto& [kind, packet] : c.faults) sc.camera->AddStreamFault({kind, block, packet});
      ASSERT_NO_FATAL_FAILURE(sc.ExpectWhole(block));
    }
  }
}

// Block 1 loses packets 3 and 7 while block 2 streams in; they come late (resent with resend on,
// delayed without), each after the receiver has taken a read of block 2's packets. Neither may
// land on, or let a later read land on, what either block received: both arrive whole.
TEST(GevProducer, LatePacketsOfAnOlderBlockOverwriteNothingReceived) {
  ZO_REQUIRE_LAB();
  for (bool resend : {false, true}) {
    SCOPED_TRACE(resend ? "resend on" : "resend off");
    sim::gev::CameraConfig config;
    config.packetSize = 576;  // 57 payload packets per frame
    StreamingCamera sc(config, 1000, 4, 48, resend);
    const auto a = sc.camera->BlockPackets(1);
    const auto b = sc.camera->BlockPackets(2);
    const auto late = [&](std::vector<uint8_t> p) {
      if (resend) p[0] = 0x01;  // status 0x0100: a resent packet
      return p;
    };
    const auto send = [&](const std::vector<uint8_t>& p) { ASSERT_TRUE(sc.camera->SendRawStream(p)); };
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
    for (size_t i = 0; i < a.size(); ++i)
      if (i != 3 && i != 7) send(a[i]);
    for (size_t i = 0; i <= 10; ++i) send(b[i]);
    send(late(a[3]));
    settle();
    for (size_t i = 11; i <= 30; ++i) send(b[i]);
    settle();
    send(late(a[7]));
    settle();
    for (size_t i = 31; i < b.size(); ++i) send(b[i]);
    ASSERT_NO_FATAL_FAILURE(sc.ExpectNextWhole(1));
    ASSERT_NO_FATAL_FAILURE(sc.ExpectNextWhole(2));
  }
}

// A multi-part payload packet that holds only its header, ahead of the real one, carries nothing:
// it must not take the real packet's id (which would then go as a duplicate, never to be asked for).
// A multi-part block whose parts do not hold their images is never complete.
TEST(GevProducer, AHeaderOnlyMultiPartPacketDoesNotTakeTheRealOnesPlace) {
  ZO_REQUIRE_LAB();
  for (bool resend : {false, true}) {
    SCOPED_TRACE(resend ? "resend on" : "resend off");
    sim::gev::CameraConfig config;
    config.packetSize = 576;
    config.extendedIds = true;
    StreamingCamera sc(config, 1000, 4, 48, resend);
    sc.camera->SetRegister(sim::gev::Camera::kFeatureBase + 4, 16);  // 640 x 16 and its 3D part: 30,720 bytes
    sc.camera->SetRegister(sim::gev::Camera::kMultiPartEnable, 1);
    auto block = sc.camera->BlockPackets(1);
    ASSERT_GT(block.size(), 10u);
    ASSERT_EQ(block[5][4] & 0x0F, 7) << "multi-part payload";
    block.insert(block.begin() + 5, std::vector<uint8_t>(block[5].begin(), block[5].begin() + 28));
    for (const auto& packet : block) ASSERT_TRUE(sc.camera->SendRawStream(packet));
    ASSERT_NO_FATAL_FAILURE(sc.ExpectNextWhole(1));
    // A leader whose first part claims more lines than its length holds: every packet arrives, but
    // a consumer would read past the part, so the block is not complete.
    auto malformed = sc.camera->BlockPackets(2);
    malformed[0][32 + 28 + 3] = 17;  // size y of part 0: 17 lines of 640 in 10,240 bytes
    for (const auto& packet : malformed) ASSERT_TRUE(sc.camera->SendRawStream(packet));
    uint64_t frameID = 0;
    bool incomplete = false;
    ASSERT_TRUE(sc.Next(&frameID, &incomplete));
    EXPECT_EQ(frameID, 2u);
    EXPECT_TRUE(incomplete);
  }
}

// A camera streaming steadily over a path that loses first sendings and reorders packets (also
// across blocks: a packet of one block may come after the next block began), resend on and off:
// every image reported complete has exactly the camera's pixels and geometry; every other one is
// reported incomplete. Frames come every 3 ms, so blocks overlap with the resends of older ones.
TEST(GevProducer, EveryImageReportedCompleteIsTheCamerasUnderLossAndReordering) {
  ZO_REQUIRE_LAB();
  constexpr uint64_t kBlocks = 150;
  for (double loss : {0.001, 0.01, 0.05}) {
    for (bool resend : {false, true}) {
      SCOPED_TRACE(testing::Message() << "loss " << loss << (resend ? ", resend on" : ", resend off"));
      sim::gev::CameraConfig config;
      config.packetSize = 576;  // 57 payload packets per frame
      StreamingCamera sc(config, 1, 8, 48, resend);
      sc.camera->SetStreamLoss(loss, 5);
      sc.camera->SetStreamReordering(0.02, 8, 3);
      std::thread sender([&] {
        for (uint64_t block = 1; block <= kBlocks; ++block) {
          sc.camera->SendFrame(block);
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        sc.camera->SetStreamReordering(0, 0);
        sc.camera->SendFrame(kBlocks + 1);  // brings what the path still held of the last one
      });
      size_t complete = 0, incomplete = 0;
      uint64_t frameID = 0;
      while (frameID < kBlocks) {
        bool isIncomplete = true;
        long wrongPixel = 0;
        size_t width = 0;
        if (!sc.Next(&frameID, &isIncomplete, &wrongPixel, &width)) break;
        if (isIncomplete) {
          ++incomplete;
          continue;
        }
        ++complete;
        EXPECT_GE(frameID, 1u);
        EXPECT_LE(frameID, kBlocks + 1);
        EXPECT_EQ(wrongPixel, -1) << "block " << frameID;
        EXPECT_EQ(width, 640u) << "block " << frameID;
      }
      sender.join();
      EXPECT_GT(complete, 0u);
      RecordProperty("complete", static_cast<int>(complete));
      std::printf("loss %.3f resend %d: %zu complete, %zu incomplete\n", loss, resend, complete, incomplete);
    }
  }
}

// Loss with reordering, resend on, frames every 3 ms (blocks overlap with the resends of older
// ones): one-place swaps of 5% of the packets, or 5% held back by up to 30 places (across blocks
// too), over 0.1-5% loss. The receiver's window covers the path's reordering (zoResendThreshold);
// the other resend features keep their defaults. Each packet really lost is asked for, none that
// was only late: the resends stay within the losses (+5%, or a few held back over the pause between
// blocks); at most 1 image in 200 is incomplete up to 2% loss; every complete image is the camera's.
TEST(GevProducer, ResendUnderLossAndReorderingAsksForWhatIsLostOnly) {
  ZO_REQUIRE_LAB();
  constexpr uint64_t kBlocks = 200;
  for (double loss : {0.001, 0.01, 0.02, 0.05}) {
    for (uint32_t depth : {1u, 30u}) {
      SCOPED_TRACE(testing::Message() << "loss " << loss << ", reordering up to " << depth << " places");
      sim::gev::CameraConfig config;
      config.packetSize = 576;  // 228 payload packets per frame
      StreamingCamera sc(config, 10, 8, 192, true);
      // zoResendThreshold: the path's 30 places and the packets it held back meanwhile
      sc.SetStreamRegister(0x1000018, 40);
      sc.SetStreamRegister(0x100001C, 4);  // zoResendRequestMax as by default
      sc.camera->SetStreamLoss(loss, 17);
      sc.camera->SetStreamReordering(0.05, depth, 5);
      std::atomic<uint64_t> received{0};
      std::thread sender([&] {
        for (uint64_t block = 1; block <= kBlocks; ++block) {
          // At most two blocks ahead of the consumer: a receiver slowed down (sanitizers, a loaded
          // machine) would otherwise find its resent packets behind a third block, which pushes the
          // oldest out whatever its resends.
          gevtest::WaitFor([&] { return received.load() + 2 >= block; }, std::chrono::seconds(5));
          sc.camera->SendFrame(block);
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        sc.camera->SetStreamReordering(0, 0);
        sc.camera->SetStreamLoss(0);
        sc.camera->SendFrame(kBlocks + 1);  // brings what the path still held of the last one
      });
      size_t complete = 0;
      uint64_t frameID = 0;
      while (frameID < kBlocks) {
        bool incomplete = true;
        long wrongPixel = 0;
        if (!sc.Next(&frameID, &incomplete, &wrongPixel)) break;
        received = frameID;
        if (incomplete || frameID > kBlocks) continue;
        ++complete;
        EXPECT_EQ(wrongPixel, -1) << "block " << frameID;
      }
      sender.join();
      const uint32_t lost = sc.camera->DroppedPackets(), resent = sc.camera->ResentPackets();
      std::printf("loss %.3f, depth %u: %zu of %llu complete, %u packets lost, %u resent\n", loss, depth, complete,
                  static_cast<unsigned long long>(kBlocks), lost, resent);
      if (loss <= 0.02) {
        EXPECT_GE(complete, kBlocks - 1);
      }
      // A packet held back over the pause between two blocks can meet the timer-driven check
      // before it arrives: a few such asks are right at any loss, on a slow receiver more.
      EXPECT_LE(resent, lost + std::max(lost / 20, 5u));
      EXPECT_GT(resent, 0u);
    }
  }
}

// A block whose image data arrived but whose end did not (its trailer, or its last payload packet
// and trailer) asks for the end again, alone or with the next block right behind: it arrives whole.
TEST(GevProducer, ALostTrailerIsAskedForAgain) {
  ZO_REQUIRE_LAB();
  struct Case {
    const char* what;
    std::vector<uint32_t> dropped;  // of 59 packets: leader 0, payload 1-57, trailer 58
    bool nextBlockBehind;
  };
  const Case cases[] = {
      {"trailer", {58}, false},
      {"last payload packet and trailer", {57, 58}, false},
      {"trailer, the next block right behind", {58}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::gev::CameraConfig config;
    config.packetSize = 576;
    StreamingCamera sc(config, 10, 4, 48, true);
    for (uint64_t block = 1; block <= 6; block += 2) {
      for (uint32_t id : c.dropped) sc.camera->AddStreamFault({sim::gev::StreamFault::kDrop, block, id});
      ASSERT_TRUE(sc.camera->SendFrame(block));
      if (!c.nextBlockBehind) {
        ASSERT_NO_FATAL_FAILURE(sc.ExpectNextWhole(block));
      }
      ASSERT_TRUE(sc.camera->SendFrame(block + 1));
      if (c.nextBlockBehind) {
        ASSERT_NO_FATAL_FAILURE(sc.ExpectNextWhole(block));
      }
      ASSERT_NO_FATAL_FAILURE(sc.ExpectNextWhole(block + 1));
    }
    EXPECT_EQ(sc.camera->ResentPackets(), 3 * c.dropped.size());
  }
}

// Damaged and odd blocks, scripted packet by packet from sim/gev's own (640 x 48 at 576-byte
// packets: 57 payload packets of 540 bytes, the last one 480): a payload packet that disagrees with
// the packet size or the block's size never takes the place of the real one, a second leader in the
// middle changes nothing, a leader whose geometry does not fit the buffer or a block without payload
// is never complete, and a complete block behind an incomplete one is not held back until a third.
TEST(GevProducer, DamagedBlocksAreNeverDeliveredComplete) {
  ZO_REQUIRE_LAB();
  using Packets = std::vector<std::vector<uint8_t>>;
  const auto cut = [](std::vector<uint8_t> p, size_t payload) {
    p.resize(8 + payload);
    return p;
  };
  const auto put32 = [](std::vector<uint8_t>& p, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  struct Case {
    const char* what;
    std::function<void(Packets&)> damage;
    bool complete;
  };
  const Case cases[] = {
      {"header-only copy ahead of the real packet", [&](Packets& b) { b.insert(b.begin() + 5, cut(b[5], 0)); }, true},
      {"short first packet ahead of the real one", [&](Packets& b) { b.insert(b.begin() + 1, cut(b[1], 100)); }, true},
      {"short packet taken for the last, then later ones and the real one",
       [&](Packets& b) {
         const auto real = b[10];
         b[10] = cut(real, 100);
         b.insert(b.end() - 1, real);
       },
       true},
      {"second leader of another geometry in the middle",
       [&](Packets& b) {
         auto leader = b[0];
         put32(leader, 24, 320);
         b.emplace(b.begin() + 30, std::move(leader));
       },
       true},
      {"header-only packet in place of the real one", [&](Packets& b) { b[5] = cut(b[5], 0); }, false},
      {"short packet in place of the real one", [&](Packets& b) { b[20] = cut(b[20], 100); }, false},
      {"last packet of another length", [&](Packets& b) { b[57] = cut(b[57], 300); }, false},
      {"a lost packet and a duplicate",
       [&](Packets& b) {
         auto duplicate = b[8];
         b.emplace(b.begin() + 8, std::move(duplicate));
         b.erase(b.begin() + 5);
       },
       false},
      {"leader geometry beyond the buffer",
       [&](Packets& b) {
         put32(b[0], 24, 0xFFFFFFFF);
         put32(b[0], 28, 0xFFFFFFFF);
       },
       false},
      {"block without payload",
       [&](Packets& b) {
         b.erase(b.begin() + 1, b.end() - 1);
         b[1][5] = b[1][6] = 0;
         b[1][7] = 1;
       },
       false},
  };
  for (bool resend : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (resend ? ", resend on" : ", resend off"));
      sim::gev::CameraConfig config;
      config.packetSize = 576;
      StreamingCamera sc(config, 10, 4, 48, resend);
      sc.SetStreamRegister(0x100001C, 2);  // zoResendRequestMax: the camera has no history of block 1
      Packets block = sc.camera->BlockPackets(1);
      ASSERT_EQ(block.size(), 59u);
      c.damage(block);
      for (const auto& packet : block) ASSERT_TRUE(sc.camera->SendRawStream(packet));
      ASSERT_TRUE(sc.camera->SendFrame(2));
      bool sawFirst = false;
      for (int i = 0; i < 2; ++i) {
        uint64_t frameID = 0;
        bool incomplete = true;
        long wrongPixel = 0;
        size_t width = 0;
        ASSERT_TRUE(sc.Next(&frameID, &incomplete, &wrongPixel, &width)) << "a complete block is not held back";
        if (frameID == 1) {
          sawFirst = true;
          EXPECT_EQ(!incomplete, c.complete);
          if (!incomplete) {
            EXPECT_EQ(wrongPixel, -1);
            EXPECT_EQ(width, 640u);
          }
          continue;
        }
        EXPECT_EQ(frameID, 2u);
        EXPECT_FALSE(incomplete);
        EXPECT_EQ(wrongPixel, -1);
        break;
      }
      if (c.complete) {
        EXPECT_TRUE(sawFirst);
      }
    }
  }
}

// Trailers and all-in packets that claim more lines than arrived: the geometry delivered always lies
// inside the payload and the buffer (a trailer's line count counts up to the leader's), and an image
// shorter than its own leader says is never complete. 640 x 48 blocks; all-in packets of 64 x 16.
TEST(GevProducer, DeliveredGeometryLiesInsideWhatArrived) {
  ZO_REQUIRE_LAB();
  using Packets = std::vector<std::vector<uint8_t>>;
  const auto put32 = [](std::vector<uint8_t>& p, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  // An all-in packet (standard ids): the block's leader with the geometry 64 x 16, the trailer
  // fields (payload type 1, size y) unless left out, then `bytes` of the image.
  const auto allIn = [&](const Packets& block, uint32_t sizeY, size_t bytes, bool trailerPart = true) {
    std::vector<uint8_t> p = block[0];
    p[4] = 4;
    put32(p, 24, 64);
    put32(p, 28, 16);
    p.resize(44);
    if (trailerPart) {
      p.insert(p.end(), {0, 0, 0, 1});
      p.resize(52);
      put32(p, 48, sizeY);
    }
    for (size_t i = 0; i < bytes; ++i) p.push_back(sim::gev::Camera::PixelValue(1, i));
    return Packets{p};
  };
  // The block with its trailer's size y (standard ids: at byte 12) set to `lines`.
  const auto trailerLines = [&](uint32_t lines) {
    return [&put32, lines](Packets b) {
      put32(b.back(), 12, lines);
      return b;
    };
  };
  struct Case {
    const char* what;
    std::function<Packets(Packets)> build;
    bool complete;
    size_t height;
  };
  const Case cases[] = {
      {"trailer claims 0x7FFFFFFF lines", trailerLines(0x7FFFFFFF), true, 48},
      {"trailer claims 256 lines", trailerLines(256), true, 48},
      {"trailer gives 24 lines", trailerLines(24), true, 24},
      {"all-in packet", [&](Packets b) { return allIn(b, 16, 1024); }, true, 16},
      {"all-in packet claiming 0x7FFFFFFF lines", [&](Packets b) { return allIn(b, 0x7FFFFFFF, 1024); }, true,
       16},
      {"all-in packet with less than its image", [&](Packets b) { return allIn(b, 16, 500); }, false, 0},
      // Its first 8 image bytes would stand in for the trailer part: the rest fills the image exactly.
      {"all-in packet without its trailer part", [&](Packets b) { return allIn(b, 16, 1032, false); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::gev::CameraConfig config;
    config.packetSize = 576;
    StreamingCamera sc(config, 25, 4, 48, true);
    for (const auto& packet : c.build(sc.camera->BlockPackets(1)))
      ASSERT_TRUE(sc.camera->SendRawStream(packet));
    uint64_t frameID = 0;
    bool incomplete = true;
    long wrongPixel = 0;
    size_t width = 0, height = 0;
    ASSERT_TRUE(sc.Next(&frameID, &incomplete, &wrongPixel, &width, &height));
    EXPECT_EQ(frameID, 1u);
    EXPECT_EQ(!incomplete, c.complete);
    if (c.complete) {
      EXPECT_EQ(wrongPixel, -1);
      EXPECT_EQ(height, c.height);
    }
    EXPECT_LE(width * height, size_t{640} * 48) << "inside the buffer";
  }
}

// Images of a few packets (640 x 2 at 576-byte packets: 3 payload packets) still get a resend for
// a lost packet: a share of the packets that rounds below one is one.
TEST(GevProducer, ALostPacketOfASmallImageIsResent) {
  ZO_REQUIRE_LAB();
  sim::gev::CameraConfig config;
  config.packetSize = 576;
  StreamingCamera sc(config, 25, 4, 2, true);
  for (uint64_t block = 1; block <= 3; ++block) {
    sc.camera->AddStreamFault({sim::gev::StreamFault::kDrop, block, 2});
    sc.ExpectWhole(block);
  }
  EXPECT_GE(sc.camera->ResentPackets(), 3u);
}

// Loss beyond what resends can mend (half of every block) draws resend requests only up to the
// receiver's credit (2,048 packets, then 1 for every 8 received): the blocks it cannot mend go
// incomplete, in order, instead of each lost packet bringing requests that add to the load.
TEST(GevProducer, ResendRequestsUnderHeavyLossStayWithinTheirCredit) {
  ZO_REQUIRE_LAB();
  sim::gev::CameraConfig config;
  config.packetSize = 576;  // 57 payload packets per frame
  StreamingCamera sc(config, 5);
  sc.camera->SetStreamLoss(0.5, 11);
  constexpr uint64_t kBlocks = 250;
  size_t whole = 0;
  for (uint64_t block = 1; block <= kBlocks; ++block) {
    ASSERT_TRUE(sc.camera->SendFrame(block));
    uint64_t frameID = 0;
    bool incomplete = true;
    ASSERT_TRUE(sc.Next(&frameID, &incomplete)) << "block " << block;
    EXPECT_EQ(frameID, block);
    if (!incomplete) ++whole;
  }
  EXPECT_GT(whole, 0u) << "the credit mends the first blocks";
  EXPECT_LT(whole, kBlocks) << "and not all of them";
  EXPECT_LE(sc.camera->ResentPackets(), 2048u + kBlocks * 59 / 8 + 64);
}

// A sender held up in the middle of a block for longer than the quiet before a request is only late:
// the receiver asks for the block's end once, and once the first sendings go on it asks for nothing
// more. Frame after frame every block arrives whole and the resends stay at that first round (before,
// the whole rest of each block was asked for, and with the credit spent the later blocks were given up).
TEST(GevProducer, ASenderHeldUpInTheMiddleOfABlockIsOnlyLate) {
  ZO_REQUIRE_LAB();
  sim::gev::CameraConfig config;
  config.packetSize = 576;  // 640 x 1024: 1,214 payload packets
  StreamingCamera sc(config, 10, 4, 1024, true);
  constexpr uint64_t kBlocks = 12;
  for (uint64_t block = 1; block <= kBlocks; ++block) {
    sc.camera->AddStreamFault({sim::gev::StreamFault::kPause, block, 10, 35});
    ASSERT_NO_FATAL_FAILURE(sc.ExpectWhole(block));
  }
  EXPECT_LE(sc.camera->ResentPackets(), kBlocks * 10) << "a round or two of requests per pause";
}

// A receiver held up while a block streams in (here: its threads kept from their processor by a
// real-time thread) finds the socket's read buffer more than half full at the block's leader. The block
// goes unread, as under overload, and its buffer goes back at once, incomplete, with the block's id:
// a consumer waiting for it does not wait out its time-out. The stream goes on with the next block.
TEST(GevProducer, ABlockLeftUnreadBehindAFullSocketGoesBackIncompleteAtOnce) {
  ZO_REQUIRE_LAB();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  if (cpus.size() < 2) ZO_SKIP_MISSING() << "needs two processors";
  const auto pin = [](int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
  };
  struct RestoreAffinity {
    cpu_set_t set;
    ~RestoreAffinity() { pthread_setaffinity_np(pthread_self(), sizeof set, &set); }
  } restore{allowed};
  // The producer's threads start on the first processor; this thread sends from the second.
  ASSERT_TRUE(pin(cpus[0]));
  sim::gev::CameraConfig config;
  config.packetSize = 576;  // 4096 x 4096 in 31,069 datagrams: more than half the socket's 32 MiB as charged
  StreamingCamera sc(config, 10, 2, 4096, true, 4096);
  ASSERT_TRUE(pin(cpus[1]));
  std::atomic<bool> holding{false}, release{false}, refused{false};
  std::thread holder([&] {
    sched_param realTime{};
    realTime.sched_priority = 1;
    if (!pin(cpus[0]) || pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) != 0) {
      refused = true;
      return;
    }
    holding = true;
    while (!release.load()) {
    }
  });
  ASSERT_TRUE(gevtest::WaitFor([&] { return holding.load() || refused.load(); }));
  if (refused.load()) {
    holder.join();
    ZO_SKIP_MISSING() << "a real-time thread is not allowed here (needs CAP_SYS_NICE)";
  }
  const bool sent = sc.camera->SendFrame(1);
  release = true;
  holder.join();
  ASSERT_TRUE(sent);
  uint64_t frameID = 0;
  bool incomplete = false;
  ASSERT_TRUE(sc.Next(&frameID, &incomplete)) << "the block was never handed back";
  EXPECT_EQ(frameID, 1u);
  EXPECT_TRUE(incomplete);
  sc.camera->SetRegister(sim::gev::Camera::kFeatureBase + 4, 48);
  ASSERT_NO_FATAL_FAILURE(sc.ExpectWhole(2));
}

// Block ids that skip count the blocks between as lost (a link that went down, resend on or off,
// standard ids across their wrap), and ids that go back (a camera that restarted them after a
// reset, after few blocks or many) start a new sequence instead of being dropped as late until they
// pass the old ones.
TEST(GevProducer, SkippedBlockIdsCountAsLostAndIdsFarBackStartANewSequence) {
  ZO_REQUIRE_LAB();
  for (bool resend : {false, true}) {
    SCOPED_TRACE(resend ? "resend on" : "resend off");
    sim::gev::CameraConfig config;
    config.packetSize = 576;
    StreamingCamera sc(config, 25, 4, 48, resend);
    const auto lost = [&] {
      uint64_t value = 0;
      size_t size = sizeof(value);
      INFO_DATATYPE type;
      EXPECT_EQ(sc.s.a.DSGetInfo(sc.stream, STREAM_INFO_NUM_UNDERRUN, &type, &value, &size), GC_ERR_SUCCESS);
      return value;
    };
    struct Step {
      std::vector<uint64_t> blocks;
      uint64_t lostAfter;
    };
    // 2 -> 0x8000 -> 0xFFFE are forward steps of 0x7FFE each; 0xFFFF -> 2 skips 1; 5 -> 0xFF00 goes back.
    constexpr uint64_t kToTheWrap = 2 + 2 * 0x7FFD;
    const Step steps[] = {{{100, 101, 104}, 2},
                          {{1, 2}, 2},
                          {{0x8000, 0xFFFE, 0xFFFF, 2, 5}, kToTheWrap + 1 + 2},
                          {{0xFF00, 0xFF01}, kToTheWrap + 1 + 2},
                          // restarts after fewer blocks than a late packet may lag
                          {{0xFEF8, 0xFEF9, 0xFEFA}, kToTheWrap + 1 + 2},
                          {{0xFEF8, 0xFEF9}, kToTheWrap + 1 + 2}};
    for (const auto& step : steps) {
      for (uint64_t block : step.blocks) sc.ExpectWhole(block);
      EXPECT_EQ(lost(), step.lostAfter);
    }
  }
}

// A block whose payload packets come as runs of segments (what a network card that coalesces hands
// the socket as one message): each segment counts as a datagram of its own, in or out of order, the
// short last packet included, and a run from a foreign sender never reaches the buffer. Resend off,
// so a packet that a run lost or misplaced would leave the block incomplete or its pixels wrong.
TEST(GevProducer, CoalescedRunsOfPacketsLandInTheirPlaces) {
  ZO_REQUIRE_LAB();
  struct Case {
    const char* what;
    size_t run;           // payload packets per run
    bool swapInRuns;      // the second and third packet of each run trade places
    bool foreignRunFirst;  // a foreign sender's run of the block's packets (other pixels) goes first
  };
  const Case cases[] = {
      {"runs in order", 16, false, false},
      {"runs longer than one read places", 100, false, false},
      {"ids out of order within runs", 16, true, false},
      {"a foreign sender's run", 16, false, true},
  };
  sim::gev::CameraConfig config;
  config.packetSize = 576;  // 640 x 480: 561 payload packets, the last one short
  StreamingCamera sc(config, 25, 4, 480, false);
  uint64_t block = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int repeat = 0; repeat < 3; ++repeat, ++block) {
      const auto packets = sc.camera->BlockPackets(block);
      ASSERT_GT(packets.size(), 3u);
      const std::vector<std::vector<uint8_t>> payload(packets.begin() + 1, packets.end() - 1);
      ASSERT_LT(payload.back().size(), payload.front().size()) << "the last payload packet is short";
      if (c.foreignRunFirst) {
        std::vector<std::vector<uint8_t>> foreign(payload.begin(), payload.begin() + c.run);
        for (auto& p : foreign) std::fill(p.begin() + 8, p.end(), uint8_t{0x5A});
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sim::gev::SendDatagramRun(fd, foreign, sc.camera->Register(0x0D18),
                                           static_cast<uint16_t>(sc.camera->Register(0x0D00) & 0xFFFF)));
        ::close(fd);
      }
      ASSERT_TRUE(sc.camera->SendRawStream(packets.front()));
      for (size_t first = 0; first < payload.size(); first += c.run) {
        std::vector<std::vector<uint8_t>> run(payload.begin() + first,
                                              payload.begin() + std::min(payload.size(), first + c.run));
        if (c.swapInRuns && run.size() > 3 && run[1].size() == run[2].size()) std::swap(run[1], run[2]);
        ASSERT_TRUE(sc.camera->SendRawStreamRun(run));
      }
      ASSERT_TRUE(sc.camera->SendRawStream(packets.back()));
      ASSERT_NO_FATAL_FAILURE(sc.ExpectNextWhole(block));
    }
  }
}

// A device opened read-only gets a stream without any stream-channel writes or negotiation; the
// stream's vendor information reports its resend counters only into a buffer that holds them all.
TEST(GevProducer, ReadOnlyStreamWritesNothingAndResendStatisticsNeedTheirSize) {
  ZO_REQUIRE_LAB();
  auto camera = gevtest::StartCamera();
  Session s;
  ASSERT_EQ(s.UpdateDevices(), 1u);
  DEV_HANDLE device = nullptr;
  ASSERT_EQ(s.a.IFOpenDevice(s.iface, s.DeviceID(0).c_str(), DEVICE_ACCESS_READONLY, &device), GC_ERR_SUCCESS);
  const uint32_t writes = camera->CommandCount(0x0082);
  char streamID[256] = {};
  size_t size = sizeof(streamID);
  ASSERT_EQ(s.a.DevGetDataStreamID(device, 0, streamID, &size), GC_ERR_SUCCESS);
  DS_HANDLE stream = nullptr;
  ASSERT_EQ(s.a.DevOpenDataStream(device, streamID, &stream), GC_ERR_SUCCESS);
  EXPECT_EQ(camera->CommandCount(0x0082), writes) << "no WRITEREG from a read-only stream";
  EXPECT_EQ(camera->Register(0x0D00) & 0xFFFF, 0u);
  EXPECT_EQ(camera->Register(0x0D04), 1500u) << "SCPS untouched";

  INFO_DATATYPE type;
  uint8_t statistics[40];
  std::memset(statistics, 0xEE, sizeof(statistics));
  size = 39;
  ASSERT_EQ(s.a.DSGetInfo(stream, static_cast<STREAM_INFO_CMD>(STREAM_INFO_RESEND_PARAMS), &type, statistics, &size),
            GC_ERR_SUCCESS);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(statistics[0], 0xEE) << "nothing copied into 39 bytes";
  size = sizeof(statistics);
  ASSERT_EQ(s.a.DSGetInfo(stream, static_cast<STREAM_INFO_CMD>(STREAM_INFO_RESEND_PARAMS), &type, statistics, &size),
            GC_ERR_SUCCESS);
  EXPECT_EQ(statistics[0], 0) << "no resend requests yet";
  uint64_t scps = 0;
  size = sizeof(scps);
  ASSERT_EQ(s.a.DSGetInfo(stream, static_cast<STREAM_INFO_CMD>(STREAM_INFO_SCPS), &type, &scps, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(scps, 1500u);
  EXPECT_EQ(s.a.DSClose(stream), GC_ERR_SUCCESS);
  EXPECT_EQ(s.a.DevClose(device), GC_ERR_SUCCESS);
}

// A GigE Vision 2.2 device with a GenDC flow mapping table and prefetch descriptor behind its extended
// bootstrap registers: both are read on query and handed over unchanged, kept while acquisition runs and
// read again after the stop; an inconsistent table and a size the device cannot mean are refused.
TEST(GevProducer, GenDCFlowTableAndPrefetchDescriptorComeFromTheDevice) {
  ZO_REQUIRE_LAB();
  sim::gev::CameraConfig config;
  config.versionMinor = 2;
  auto camera = gevtest::StartCamera(config);
  constexpr uint32_t kExtended = 0x2F000, kPrefetch = 0x2F100, kFlows = 0x2F200;
  camera->SetRegister(0x0D3C, kExtended);
  camera->SetRegister(kExtended + 0, kPrefetch);
  camera->SetRegister(kExtended + 4, 10);  // not whole words
  camera->SetRegister(kExtended + 8, kFlows);
  // The table as the device keeps it: flow count at byte 12, flow sizes from byte 16 (little-endian).
  auto setTable = [&](uint32_t flows) {
    camera->SetRegister(kExtended + 12, 16 + 8 * flows);
    camera->SetRegister(kFlows + 12, flows << 24);
    for (uint32_t i = 0; i < flows; ++i) {
      camera->SetRegister(kFlows + 16 + 8 * i, ((1000 * (i + 1)) & 0xFF) << 24 | ((1000 * (i + 1)) >> 8) << 16);
      camera->SetRegister(kFlows + 20 + 8 * i, 0);
    }
  };
  setTable(2);
  for (uint32_t i = 0; i < 3; ++i) camera->SetRegister(kPrefetch + 4 * i, 0x11223344u + i);

  Session s;
  ASSERT_EQ(s.UpdateDevices(), 1u);
  DEV_HANDLE device = nullptr;
  ASSERT_EQ(s.a.IFOpenDevice(s.iface, s.DeviceID(0).c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
  char streamID[256] = {};
  size_t size = sizeof(streamID);
  ASSERT_EQ(s.a.DevGetDataStreamID(device, 0, streamID, &size), GC_ERR_SUCCESS);
  DS_HANDLE stream = nullptr;
  ASSERT_EQ(s.a.DevOpenDataStream(device, streamID, &stream), GC_ERR_SUCCESS);
  auto flows = [&] {
    uint32_t n = 0;
    return s.a.DSGetNumFlows(stream, &n) == GC_ERR_SUCCESS ? int(n) : -1;
  };
  EXPECT_EQ(flows(), 2);
  INFO_DATATYPE type;
  uint64_t flowSize = 0;
  size = sizeof(flowSize);
  ASSERT_EQ(s.a.DSGetFlowInfo(stream, 1, FLOW_INFO_SIZE, &type, &flowSize, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(flowSize, 2000u);
  EXPECT_NE(s.a.DSGetFlowInfo(stream, 2, FLOW_INFO_SIZE, &type, &flowSize, &size), GC_ERR_SUCCESS);
  uint8_t descriptor[64] = {};
  size = sizeof(descriptor);
  ASSERT_EQ(s.a.DSGetInfo(stream, STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR, &type, descriptor, &size), GC_ERR_SUCCESS);
  ASSERT_EQ(size, 10u);
  const uint8_t expected[10] = {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x45, 0x11, 0x22};
  EXPECT_EQ(std::memcmp(descriptor, expected, 10), 0);

  // A table shorter than its flow count says, and a size no device means: refused.
  camera->SetRegister(kExtended + 12, 20);
  EXPECT_EQ(flows(), -1);
  camera->SetRegister(kExtended + 12, 0x7FFFFFFF);
  EXPECT_EQ(flows(), -1);
  setTable(2);

  // While acquisition runs the table read first stays; after the stop the device's new one counts.
  std::vector<uint8_t> memory(640 * 480);
  BUFFER_HANDLE buffer = nullptr;
  ASSERT_EQ(s.a.DSAnnounceBuffer(stream, memory.data(), memory.size(), nullptr, &buffer), GC_ERR_SUCCESS);
  ASSERT_EQ(s.a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  EXPECT_EQ(flows(), 2);
  setTable(3);
  EXPECT_EQ(flows(), 2) << "kept while acquiring";
  ASSERT_EQ(s.a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  EXPECT_EQ(flows(), 3);
  EXPECT_EQ(s.a.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  EXPECT_EQ(s.a.DSRevokeBuffer(stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS);
  EXPECT_EQ(s.a.DSClose(stream), GC_ERR_SUCCESS);
  EXPECT_EQ(s.a.DevClose(device), GC_ERR_SUCCESS);
}

// A buffer counts as delivered when EventGetData hands it out; the rest wait in the output queue, and
// discarding them leaves the delivered count as it is.
TEST(GevProducer, DeliveredCountsWhatEventGetDataHandedOut) {
  ZO_REQUIRE_LAB();
  StreamingCamera c(sim::gev::CameraConfig{}, 25, 8, 16);
  auto delivered = [&] { return ValueInfo<uint64_t>(c.s.a.DSGetInfo, c.stream, STREAM_INFO_NUM_DELIVERED); };
  auto awaiting = [&] { return ValueInfo<size_t>(c.s.a.DSGetInfo, c.stream, STREAM_INFO_NUM_AWAIT_DELIVERY); };
  for (uint64_t block = 1; block <= 8; ++block) ASSERT_TRUE(c.camera->SendFrame(block));
  for (int i = 0; i < 3; ++i) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    ASSERT_EQ(c.s.a.EventGetData(c.event, &data, &size, 20000), GC_ERR_SUCCESS) << i;
  }
  EXPECT_TRUE(gevtest::WaitFor([&] { return awaiting() == 5; }));
  EXPECT_EQ(awaiting(), 5u);
  EXPECT_EQ(delivered(), 3u);
  EXPECT_EQ(c.s.a.DSStopAcquisition(c.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  ASSERT_EQ(c.s.a.DSFlushQueue(c.stream, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
  EXPECT_EQ(awaiting(), 0u);
  EXPECT_EQ(delivered(), 3u);
}

// The long run (ctest -L soak; skipped unless ZO_GEV_SOAK is set): 10,000 frames with 1% packet
// loss, reordered and duplicated packets, resend on, and the link down for 2 s in the middle. Every
// complete frame has the camera's pixels, delivered and lost frames add up to the frames sent, and
// while the link is down no thread of the process uses more than 5% of a core.
TEST(GevProducer, SoakLossReorderingDuplicatesAndALinkDown) {
  ZO_REQUIRE_LAB();
  if (!std::getenv("ZO_GEV_SOAK")) GTEST_SKIP() << "the soak runs with ZO_GEV_SOAK set (ctest -L soak)";
  constexpr uint64_t kFrames = 10000;
  constexpr uint64_t kLinkDownAt = kFrames / 2;
  sim::gev::CameraConfig config;
  config.packetSize = 576;  // 640 x 8: 10 payload packets per frame
  StreamingCamera sc(config, 10, 8, 8, true);
  sc.camera->SetStreamLoss(0.01, 7);
  std::mt19937 random(11);
  uint64_t delivered = 0, complete = 0, wrong = 0, sentWhileDown = 0, lastFrame = 0;
  std::vector<uint64_t> again;  // frames delivered a second time
  std::set<uint64_t> seen;
  const auto take = [&](uint32_t timeoutMs) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    if (sc.s.a.EventGetData(sc.event, &data, &size, timeoutMs) != GC_ERR_SUCCESS) return false;
    INFO_DATATYPE type;
    uint64_t frameID = 0;
    size = sizeof(frameID);
    sc.s.a.DSGetBufferInfo(sc.stream, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameID, &size);
    bool8_t incomplete = 1;
    size = sizeof(incomplete);
    sc.s.a.DSGetBufferInfo(sc.stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size);
    void* base = nullptr;
    size = sizeof(base);
    sc.s.a.DSGetBufferInfo(sc.stream, data.BufferHandle, BUFFER_INFO_BASE, &type, &base, &size);
    ++delivered;
    lastFrame = frameID;
    if (!seen.insert(frameID).second) again.push_back(frameID);
    if (!incomplete) {
      ++complete;
      const auto* pixels = static_cast<const uint8_t*>(base);
      for (size_t i = 0; i < 640 * 8; ++i) {
        if (pixels[i] != sim::gev::Camera::PixelValue(frameID, i)) {
          ++wrong;
          break;
        }
      }
    }
    EXPECT_EQ(sc.s.a.DSQueueBuffer(sc.stream, data.BufferHandle), GC_ERR_SUCCESS);
    return true;
  };
  const std::string host = sim::gev::NetLab::kHostAdapter;
  for (uint64_t block = 1; block <= kFrames; ++block) {
    if (block == kLinkDownAt) {
      while (take(200)) {
      }
      ASSERT_EQ(std::system(("ip link set " + host + " down").c_str()), 0);
      const auto before = testsupport::ThreadCpuTicks();
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      for (; std::chrono::steady_clock::now() < end; ++block, ++sentWhileDown) {
        sc.camera->SendFrame(block);  // goes nowhere
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const auto after = testsupport::ThreadCpuTicks();
      ASSERT_EQ(std::system(("ip link set " + host + " up").c_str()), 0);
      const long bound = sysconf(_SC_CLK_TCK) * 2 / 20;  // 5% of a core for 2 s
      for (const auto& [id, t] : after) {
        const auto was = before.find(id);
        const long used = t.ticks - (was == before.end() ? 0 : was->second.ticks);
        if (t.name.rfind("gtest", 0) == 0 || id == static_cast<int>(getpid())) continue;  // the test's own loop
        EXPECT_LE(used, bound) << "thread " << t.name << " (" << id << ") while the link was down";
      }
      ASSERT_TRUE(gevtest::WaitFor([] {
        return std::system(("ip -o link show " + std::string(sim::gev::NetLab::kHostAdapter) +
                            " | grep -q LOWER_UP").c_str()) == 0;
      }));
    }
    // Scripted faults on some blocks besides the loss: a packet late by one, a packet twice.
    if (random() % 10 == 0) sc.camera->AddStreamFault({sim::gev::StreamFault::kReorder, block, static_cast<uint32_t>(1 + random() % 9)});
    if (random() % 10 == 0) sc.camera->AddStreamFault({sim::gev::StreamFault::kDuplicate, block, static_cast<uint32_t>(random() % 11)});
    ASSERT_TRUE(sc.camera->SendFrame(block)) << "block " << block;
    // One frame at a time, as a triggered camera sends them: its resends come before the next.
    while (lastFrame < block && take(2000)) {
    }
  }
  while (take(1000)) {
  }
  uint64_t lost = 0;
  size_t size = sizeof(lost);
  INFO_DATATYPE type;
  ASSERT_EQ(sc.s.a.DSGetInfo(sc.stream, STREAM_INFO_NUM_UNDERRUN, &type, &lost, &size), GC_ERR_SUCCESS);
  const uint64_t sent = kFrames;
  EXPECT_EQ(wrong, 0u) << "complete frames with wrong pixels";
  EXPECT_EQ(again, std::vector<uint64_t>{}) << "frames delivered twice";
  EXPECT_EQ(delivered + lost, sent) << delivered << " delivered, " << lost << " counted lost";
  EXPECT_GT(lost, sentWhileDown / 2) << "the frames sent while the link was down";
  EXPECT_GE(complete, (kFrames - sentWhileDown) * 99 / 100) << "resend recovers nearly all frames";
}
