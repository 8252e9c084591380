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

using namespace gentltest;

namespace {
constexpr const char* kFake = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr const char* kTool = "/usr/bin/arv-tool-0.8";

// The fake camera on the device side of the lab; stopped (by its own pid) at the end of the test.
class FakeCamera {
 public:
  FakeCamera() {
    m_pid = fork();
    if (m_pid == 0) {
      if (setns(sim::gev::Lab().deviceNamespace, CLONE_NEWNET) != 0) _exit(126);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(kFake, kFake, "-i", sim::gev::NetLab::kDeviceAdapter, "-s", "FAKE0001", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~FakeCamera() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  // Waits until it answers a unicast discovery.
  bool Ready() {
    zo::GigEVision::GigEVisionClient client(nullptr);
    return gevtest::WaitFor([&] {
      zo::GigEVision::DiscoveryAck ack{};
      return client.Discover(zo::ParseIPv4HostOrder(gevtest::kCameraAddress), &ack, 200, sim::gev::NetLab::kHostAddress);
    });
  }

 private:
  pid_t m_pid = -1;
};

// Runs arv-tool in our namespace; its output and exit status.
std::string Tool(const std::string& arguments, int* status) {
  const std::string command = std::string("timeout 60 ") + kTool + " -a " + gevtest::kCameraAddress + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  const int result = pclose(pipe);
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

bool HaveAravis() { return access(kFake, X_OK) == 0 && access(kTool, X_OK) == 0; }

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
    text.pop_back();
  return text;
}

Api& GevProducer() {
  static Api api;
  static bool loaded = false;
  if (!loaded) {
    std::string error;
    if (!Load(OutputDirectory() + "/camtransport.cti", api, &error)) {
      ADD_FAILURE() << error;
      std::abort();
    }
    loaded = true;
  }
  return api;
}
}  // namespace

TEST(AravisFakeCamera, OurProducerFindsOpensAndKeepsIt) {
  ZO_REQUIRE_LAB();
  if (!HaveAravis()) GTEST_SKIP() << "aravis-tools are not installed";
  FakeCamera fake;
  ASSERT_TRUE(fake.Ready()) << "the fake camera does not answer";
  // Unicast and broadcast discovery find it.
  zo::GigEVision::GigEVisionClient client(nullptr);
  std::vector<zo::GigEVision::DiscoveryAck> found;
  client.DiscoverInSubnet(found, 500, sim::gev::NetLab::kHostAddress, sim::gev::NetLab::kNetmask, false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(zo::GigEVision::FieldText(found[0].serialNumber), "FAKE0001");

  Api& a = GevProducer();
  ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
  bool8_t changed = 0;
  a.TLUpdateInterfaceList(tl, &changed, 1000);
  uint32_t count = 0;
  a.TLGetNumInterfaces(tl, &count);
  std::string ifaceID;
  for (uint32_t i = 0; i < count; ++i) {
    char id[512] = {};
    size_t size = sizeof(id);
    a.TLGetInterfaceID(tl, i, id, &size);
    if (std::string(id).find(sim::gev::NetLab::kHostAdapter) != std::string::npos) ifaceID = id;
  }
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
  std::string file(length, '\0');
  size = file.size();
  ASSERT_EQ(a.GCReadPort(port, address, file.data(), &size), GC_ERR_SUCCESS);
  int status = -1;
  const std::string served = Tool("genicam", &status);
  EXPECT_EQ(status, 0) << served;
  EXPECT_EQ(Trimmed(file), Trimmed(served));

  // Thirty seconds of idle time: the heartbeat keeps the privilege.
  std::this_thread::sleep_for(std::chrono::seconds(30));
  ASSERT_TRUE(client.ReadRegister(&raw, 4, 0x0A00, &ack));
  EXPECT_EQ(zo::NetworkToHost32(raw) & 0x3, 0x2u) << "control was lost while idle";
  int32_t access = 0;
  size = sizeof(access);
  EXPECT_EQ(a.DevGetInfo(device, DEVICE_INFO_ACCESS_STATUS, &type, &access, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(access, DEVICE_ACCESS_STATUS_OPEN_READWRITE);
  EXPECT_EQ(a.DevClose(device), GC_ERR_SUCCESS);
  a.IFClose(iface);
  a.TLClose(tl);
  a.GCCloseLib();
}

TEST(AravisTool, ListsFeaturesAndReadsAndWritesRegistersOfSimGev) {
  ZO_REQUIRE_LAB();
  if (!HaveAravis()) GTEST_SKIP() << "aravis-tools are not installed";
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
  EXPECT_EQ(camera->Register(sim::gev::Camera::kFeatureBase), 1024u) << written;
  EXPECT_EQ(camera->Register(sim::gev::Camera::kFeatureBase + 0x10), 77u) << written;
  camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x14, 0x2A);
  const std::string reg = Tool("control R[0x20014]", &status);
  EXPECT_NE(reg.find("0x0000002a"), std::string::npos) << reg;
  EXPECT_EQ(camera->ControllerAddress(), 0u) << "arv-tool gave control back";
}
