// Interoperation with Debian's aravis tools, each in the test's own network namespace: our producer
// against aravis' fake GigE Vision camera, and arv-tool (a third-party client) against sim/gev.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "consumer_helpers.h"
#include "gev_test_support.h"
#include "gvcp_client.h"
#include "support/network_utils.h"
#include "skip_policy.h"

using namespace gentltest;

namespace {
// Checks the GigE Vision code against an independent implementation in both directions. Two tests
// start the fake camera, wait until it answers discovery, and drive it through the producer's
// GenTL calls, one for control and one for streaming; the third runs arv-tool against the
// simulated camera and compares its output with the camera's registers. The small XML helpers find
// register addresses by plain text search in the camera's description, so the streaming test needs
// no GenICam library. Tests skip when either program is absent.
constexpr const char* kFake = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr const char* kTool = "/usr/bin/arv-tool-0.8";

// The fake camera on the device side of the lab; stopped at the end of the test.
struct FakeCamera : sim::gev::DeviceSideProgram {
  // The serial number given here is the one the discovery test expects back in the
  // acknowledgement.
  FakeCamera() : DeviceSideProgram({kFake, "-i", sim::gev::NetLab::kDeviceAdapter, "-s", "FAKE0001"}) {}
  // Waits until it answers a unicast discovery.
  bool Ready() {
    zo::GigEVision::GigEVisionClient client(nullptr);
    // The program needs time to open its sockets after launch, so discovery is repeated until one
    // attempt succeeds or WaitFor gives up.
    return gevtest::WaitFor([&] {
      zo::GigEVision::DiscoveryAck ack{};
      return client.Discover(zo::ParseIPv4HostOrder(gevtest::kCameraAddress), &ack, 200, sim::gev::NetLab::kHostAddress);
    });
  }
};

// Runs arv-tool in our namespace; its output and exit status.
std::string Tool(const std::string& arguments, int* status) {
  // The time limit turns a hung tool into exit status 124 instead of a stuck test, and stderr is
  // merged so that failure messages show the tool's own complaint. The arguments pass through a
  // shell unquoted, so characters special to it need care.
  const std::string command = std::string("timeout 60 ") + kTool + " -a " + gevtest::kCameraAddress + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  // Here *status is left as the caller set it, which is why callers start it at -1.
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  const int result = pclose(pipe);
  // A shell ended by a signal has no exit status and is reported as -1, so it cannot pass for
  // success.
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

bool HaveAravis() { return access(kFake, X_OK) == 0 && access(kTool, X_OK) == 0; }

// Inner text of the first <tag> inside [from, to) of xml; empty when there is none.
std::string Inner(const std::string& xml, size_t from, size_t to, const std::string& tag) {
  const size_t open = xml.find("<" + tag + ">", from);
  if (open == std::string::npos || open >= to) return {};
  // Skips the tag name and its two brackets: 9 characters for <Address>. Only tags written without
  // attributes are found.
  const size_t start = open + tag.size() + 2;
  const size_t close = xml.find("</" + tag + ">", start);
  // A closing tag beyond the range belongs to some later element, so it counts as not found.
  return close == std::string::npos || close > to ? std::string() : xml.substr(start, close - start);
}

// The element of a GenICam description that carries Name="name": its start and end offsets.
bool Element(const std::string& xml, const std::string& name, size_t* begin, size_t* end) {
  // The search lands on the attribute, and the element is recovered around it. For <Command
  // Name="AcquisitionStart"> starting at offset 100, at is 109, the backward search gives 100, the
  // tag name ends at 108 and reads Command, and the end is the next </Command>.
  const size_t at = xml.find("Name=\"" + name + "\"");
  if (at == std::string::npos) return false;
  *begin = xml.rfind('<', at);
  const size_t tagEnd = xml.find_first_of(" \t\n>", *begin + 1);
  const std::string tag = xml.substr(*begin + 1, tagEnd - *begin - 1);
  *end = xml.find("</" + tag + ">", at);
  return *begin != std::string::npos && *end != std::string::npos;
}

// The register address behind a feature, following pValue links; 0 when none is found.
uint64_t FeatureAddress(const std::string& xml, std::string name) {
  // A feature often holds no address itself but names another node in pValue, which is looked up
  // next. At most four elements are examined, so a circular chain of links ends with 0.
  for (int hop = 0; hop < 4; ++hop) {
    size_t begin = 0, end = 0;
    if (!Element(xml, name, &begin, &end)) return 0;
    const std::string address = Inner(xml, begin, end, "Address");
    // Base 0 accepts both 0x-prefixed and decimal addresses.
    if (!address.empty()) return std::stoull(address, nullptr, 0);
    name = Inner(xml, begin, end, "pValue");
    if (name.empty()) return 0;
  }
  return 0;
}

uint32_t CommandValue(const std::string& xml, const std::string& name) {
  size_t begin = 0, end = 0;
  // The value is read only from the command element itself, without following pValue; 1 is the
  // fallback when the element or its CommandValue is absent.
  if (!Element(xml, name, &begin, &end)) return 1;
  const std::string value = Inner(xml, begin, end, "CommandValue");
  return value.empty() ? 1 : static_cast<uint32_t>(std::stoul(value, nullptr, 0));
}

void WriteBigEndian(Api& a, PORT_HANDLE port, uint64_t address, uint32_t value) {
  // Device registers are big-endian on the wire, so the bytes are laid out by shifts, independent
  // of the host's order: 0x12345678 goes out as 12 34 56 78.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  size_t size = 4;
  EXPECT_EQ(a.GCWritePort(port, address, bytes, &size), GC_ERR_SUCCESS) << std::hex << address;
}

std::string Trimmed(std::string text) {
  // Removes trailing padding and line ends, so that a file read from registers can be compared
  // with text printed by a tool.
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
    text.pop_back();
  return text;
}

Api& GevProducer() { return LoadedProducer(OutputDirectory() + "/camtransport.cti"); }
}  // namespace

// Follows one device from discovery to an idle period under control. A second GVCP client reads
// the camera's privilege register directly, so the result does not rest on the producer's own view
// of its access.
TEST(AravisFakeCamera, OurProducerFindsOpensAndKeepsIt) {
  ZO_REQUIRE_LAB();
  if (!HaveAravis()) ZO_SKIP_MISSING() << "aravis-tools are not installed";
  FakeCamera fake;
  ASSERT_TRUE(fake.Ready()) << "the fake camera does not answer";
  // Unicast and broadcast discovery find it.
  zo::GigEVision::GigEVisionClient client(nullptr);
  std::vector<zo::GigEVision::DiscoveryAck> found;
  client.DiscoverInSubnet(found, 500, sim::gev::NetLab::kHostAddress, sim::gev::NetLab::kNetmask, false);
  // Exactly one entry is required, so a camera that answers more than once must still be listed a
  // single time.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(zo::GigEVision::FieldText(found[0].serialNumber), "FAKE0001");

  Api& a = GevProducer();
  ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
  bool8_t changed = 0;
  a.TLUpdateInterfaceList(tl, &changed, 1000);
  std::string ifaceID = InterfaceIDContaining(a, tl, sim::gev::NetLab::kHostAdapter);
  IF_HANDLE iface = nullptr;
  ASSERT_EQ(a.TLOpenInterface(tl, ifaceID.c_str(), &iface), GC_ERR_SUCCESS);
  ASSERT_EQ(a.IFUpdateDeviceList(iface, &changed, 500), GC_ERR_SUCCESS);
  uint32_t devices = 0;
  a.IFGetNumDevices(iface, &devices);
  ASSERT_EQ(devices, 1u);
  char deviceID[256] = {};
  size_t size = sizeof(deviceID);
  a.IFGetDeviceID(iface, 0, deviceID, &size);
  DEV_HANDLE device = nullptr;
  ASSERT_EQ(a.IFOpenDevice(iface, deviceID, DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
  uint32_t raw = 0;
  zo::GigEVision::GVCPAckHeader ack{};
  ASSERT_EQ(client.Connect(gevtest::kCameraAddress, sim::gev::NetLab::kHostAddress), 0);
  ASSERT_TRUE(client.ReadRegister(&raw, 4, 0x0A00, &ack));
  // The register arrives in network order and must be converted before masking. The low two bits
  // being 2 means control access without exclusive access, matching DEVICE_ACCESS_CONTROL.
  EXPECT_EQ(zo::NetworkToHost32(raw) & 0x3, 0x2u) << "the CONTROL open wrote the privilege";

  // The description file through the port equals what the fake serves to aravis itself.
  PORT_HANDLE port = nullptr;
  ASSERT_EQ(a.DevGetPort(device, &port), GC_ERR_SUCCESS);
  INFO_DATATYPE type;
  uint64_t address = 0, length = 0;
  size = sizeof(address);
  ASSERT_EQ(a.GCGetPortURLInfo(port, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size), GC_ERR_SUCCESS);
  size = sizeof(length);
  ASSERT_EQ(a.GCGetPortURLInfo(port, 0, URL_INFO_FILE_SIZE, &type, &length, &size), GC_ERR_SUCCESS);
  // The buffer takes its length from the producer's URL information, so a wrong size would show up
  // in the comparison with the tool's copy.
  std::string file(length, '\0');
  size = file.size();
  ASSERT_EQ(a.GCReadPort(port, address, file.data(), &size), GC_ERR_SUCCESS);
  int status = -1;
  const std::string served = Tool("genicam", &status);
  EXPECT_EQ(status, 0) << served;
  EXPECT_EQ(Trimmed(file), Trimmed(served));

  // Thirty seconds of idle time: the heartbeat keeps the privilege.
  std::this_thread::sleep_for(std::chrono::seconds(30));
  // A GigE Vision device withdraws control when its controller stays silent beyond the heartbeat
  // timeout. Nothing in the test uses the producer during the pause, so the privilege survives
  // only if the producer keeps the link alive by itself.
  ASSERT_TRUE(client.ReadRegister(&raw, 4, 0x0A00, &ack));
  EXPECT_EQ(zo::NetworkToHost32(raw) & 0x3, 0x2u) << "control was lost while idle";
  // The producer must agree with the camera: it still reports the device as open for reading and
  // writing.
  int32_t access = 0;
  size = sizeof(access);
  EXPECT_EQ(a.DevGetInfo(device, DEVICE_INFO_ACCESS_STATUS, &type, &access, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(access, DEVICE_ACCESS_STATUS_OPEN_READWRITE);
  EXPECT_EQ(a.DevClose(device), GC_ERR_SUCCESS);
  a.IFClose(iface);
  a.TLClose(tl);
  a.GCCloseLib();
}

// Each call to the tool is a separate process that connects, works and leaves. Values written by
// it are checked in the simulated camera, and a value set in the camera is checked in its output,
// so both directions are covered.
TEST(AravisTool, ListsFeaturesAndReadsAndWritesRegistersOfSimGev) {
  ZO_REQUIRE_LAB();
  if (!HaveAravis()) ZO_SKIP_MISSING() << "aravis-tools are not installed";
  auto camera = gevtest::StartCamera();
  int status = -1;
  const std::string features = Tool("features", &status);
  EXPECT_EQ(status, 0) << features;
  for (const char* name : {"Width", "Height", "ExposureTime", "TestRegister", "DeviceUserID"})
    EXPECT_NE(features.find(name), std::string::npos) << name << " missing in:\n" << features;
  const std::string width = Tool("control Width", &status);
  EXPECT_NE(width.find("640"), std::string::npos) << width;
  const std::string written = Tool("control Width=1024 TestRegister=77", &status);
  EXPECT_EQ(status, 0) << written;
  // Read from the simulator itself, which shows that the write reached the register and was not
  // merely echoed by the tool.
  EXPECT_EQ(camera->Register(sim::gev::Camera::kFeatureBase), 1024u) << written;
  EXPECT_EQ(camera->Register(sim::gev::Camera::kFeatureBase + 0x10), 77u) << written;
  // Set behind the tool's back and then read by raw address, which needs no feature name; 0x2A
  // must come back as 0x0000002a.
  camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x14, 0x2A);
  const std::string reg = Tool("control R[0x20014]", &status);
  EXPECT_NE(reg.find("0x0000002a"), std::string::npos) << reg;
  // Address 0 means that no controller is left, so the tool's exit did not leave the camera
  // locked.
  EXPECT_EQ(camera->ControllerAddress(), 0u) << "arv-tool gave control back";
}

// Our producer streams from aravis' fake camera: the stream channel set up by the open stream,
// acquisition started through the fake's own AcquisitionStart register (found in its description),
// and whole frames delivered in order.
TEST(AravisFakeCamera, OurProducerStreamsItsFrames) {
  ZO_REQUIRE_LAB();
  if (!HaveAravis()) ZO_SKIP_MISSING() << "aravis-tools are not installed";
  FakeCamera fake;
  ASSERT_TRUE(fake.Ready()) << "the fake camera does not answer";
  Api& a = GevProducer();
  ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
  bool8_t changed = 0;
  a.TLUpdateInterfaceList(tl, &changed, 1000);
  std::string ifaceID = InterfaceIDContaining(a, tl, sim::gev::NetLab::kHostAdapter);
  IF_HANDLE iface = nullptr;
  ASSERT_EQ(a.TLOpenInterface(tl, ifaceID.c_str(), &iface), GC_ERR_SUCCESS);
  ASSERT_EQ(a.IFUpdateDeviceList(iface, &changed, 500), GC_ERR_SUCCESS);
  char deviceID[256] = {};
  size_t size = sizeof(deviceID);
  ASSERT_EQ(a.IFGetDeviceID(iface, 0, deviceID, &size), GC_ERR_SUCCESS);
  DEV_HANDLE device = nullptr;
  ASSERT_EQ(a.IFOpenDevice(iface, deviceID, DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
  PORT_HANDLE port = nullptr;
  ASSERT_EQ(a.DevGetPort(device, &port), GC_ERR_SUCCESS);
  INFO_DATATYPE type;
  uint64_t address = 0, length = 0;
  size = sizeof(address);
  ASSERT_EQ(a.GCGetPortURLInfo(port, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size), GC_ERR_SUCCESS);
  size = sizeof(length);
  ASSERT_EQ(a.GCGetPortURLInfo(port, 0, URL_INFO_FILE_SIZE, &type, &length, &size), GC_ERR_SUCCESS);
  std::string xml(length, '\0');
  size = xml.size();
  ASSERT_EQ(a.GCReadPort(port, address, xml.data(), &size), GC_ERR_SUCCESS);
  // The addresses come from the camera's own description, so the test does not depend on a fixed
  // register layout. Only the start address is required; without a stop address, that write is
  // skipped later.
  const uint64_t start = FeatureAddress(xml, "AcquisitionStart");
  const uint64_t stop = FeatureAddress(xml, "AcquisitionStop");
  ASSERT_NE(start, 0u) << "no AcquisitionStart register in the fake's description";

  char streamID[256] = {};
  size = sizeof(streamID);
  ASSERT_EQ(a.DevGetDataStreamID(device, 0, streamID, &size), GC_ERR_SUCCESS);
  DS_HANDLE stream = nullptr;
  ASSERT_EQ(a.DevOpenDataStream(device, streamID, &stream), GC_ERR_SUCCESS);
  // Written in host byte order because it goes to the producer's stream port, unlike the camera
  // registers, which go through WriteBigEndian.
  const uint32_t on = 1;
  size = sizeof(on);
  ASSERT_EQ(a.GCWritePort(stream, 0x1000004, &on, &size), GC_ERR_SUCCESS);  // zoResendActive
  // Four buffers of 4 MiB (4 << 20 = 4194304 bytes) that the test owns. The stream writes into
  // them directly, so the vectors must stay alive and unresized until the stream is closed.
  std::vector<std::vector<uint8_t>> memory(4, std::vector<uint8_t>(4 << 20));
  for (auto& m : memory) {
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(a.DSAnnounceBuffer(stream, m.data(), m.size(), nullptr, &buffer), GC_ERR_SUCCESS);
    ASSERT_EQ(a.DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
  }
  // Registered before acquisition starts, so the first finished buffer already has an event to
  // signal.
  EVENT_HANDLE event = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
  // The receiver starts before the camera is told to send; in the other order, the first packets
  // could arrive with nobody to take them.
  ASSERT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  WriteBigEndian(a, port, start, CommandValue(xml, "AcquisitionStart"));

  uint64_t previous = 0;
  for (int frame = 0; frame < 5; ++frame) {
    // The event hands over the buffer handle, through which the frame's details are then queried.
    // Each size is set again before its call because the producer may overwrite it.
    EVENT_NEW_BUFFER_DATA data{};
    size = sizeof(data);
    ASSERT_EQ(a.EventGetData(event, &data, &size, 20000), GC_ERR_SUCCESS) << "frame " << frame;
    uint64_t frameID = 0, width = 0, height = 0, filled = 0;
    // Starts as 1 so that a query which fails to fill it cannot make the frame look complete.
    bool8_t incomplete = 1;
    size = sizeof(frameID);
    EXPECT_EQ(a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameID, &size), GC_ERR_SUCCESS);
    size = sizeof(incomplete);
    EXPECT_EQ(a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size),
              GC_ERR_SUCCESS);
    size = sizeof(width);
    EXPECT_EQ(a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_WIDTH, &type, &width, &size), GC_ERR_SUCCESS);
    size = sizeof(height);
    EXPECT_EQ(a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_HEIGHT, &type, &height, &size), GC_ERR_SUCCESS);
    size = sizeof(filled);
    EXPECT_EQ(a.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size),
              GC_ERR_SUCCESS);
    EXPECT_FALSE(incomplete) << "frame " << frameID;
    // With previous starting at 0, the first frame must also carry a nonzero identifier. Only a
    // repeat of the preceding one is refused, so gaps do not fail the test.
    EXPECT_NE(frameID, previous) << "a new block each time (16-bit ids may wrap)";
    EXPECT_GT(width * height, 0u);
    EXPECT_GE(filled, width * height) << "at least one byte per pixel";
    previous = frameID;
    // Requeued only after its details were read, since a queued buffer may be filled again. Five
    // frames pass through four buffers, so at least one buffer is reused.
    ASSERT_EQ(a.DSQueueBuffer(stream, data.BufferHandle), GC_ERR_SUCCESS);
  }
  // The camera is stopped first so that it no longer sends when the receiver shuts down.
  if (stop) WriteBigEndian(a, port, stop, CommandValue(xml, "AcquisitionStop"));
  EXPECT_EQ(a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  // Teardown runs from the inside out: the event and queues go before their stream, the stream
  // before its device, then the interface, the system and the library.
  EXPECT_EQ(a.GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DSClose(stream), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DevClose(device), GC_ERR_SUCCESS);
  a.IFClose(iface);
  a.TLClose(tl);
  a.GCCloseLib();
}
