// netassign in a network lab of its own: the lab's adapter zgv-host (10.77.0.1/24) with a camera in its
// subnet, and a second adapter zna-b (10.78.0.1/24) whose far end lies in a second device namespace with
// two misconfigured cameras: one outside the adapter's subnet, one with another netmask. The unattended
// runs are the real program; the window runs in this process under the test's X server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/dialog.h>
#include <wx/grid.h>
#include <wx/hyperlink.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gentl_binding.h"
#include "gev_camera.h"
#include "isolated_test_child.h"
#include "net_lab.h"
#include "netassign.h"
#include "unicast_discovery.h"
#include "tools_common/display_check.h"
#include "window_test_support.h"
#include "skip_policy.h"

namespace {
constexpr const char* kChildMarker = "ZO_NETASSIGN_TEST_CHILD";
constexpr const char* kGood = "GS000001";       // 10.77.0.2/24 behind zgv-host (10.77.0.1/24)
constexpr const char* kElsewhere = "GS000002";  // 10.79.0.20/24 behind zna-b (10.78.0.1/24)
constexpr const char* kWideMask = "GS000003";   // 10.78.0.30/16 behind zna-b
constexpr const char* kUnicastOnly = "GS000004";  // 10.77.0.3/24 behind zgv-host, deaf to broadcasts
constexpr const char* kUnicastOnlyAddress = "10.77.0.3";
constexpr uint32_t kPersistentIP = 0x064C, kPersistentMask = 0x065C, kPersistentGateway = 0x066C;
constexpr uint32_t kIPConfiguration = 0x0014, kCurrentIP = 0x0024, kUserName = 0x00E8;

bool g_labReady = false;
std::string g_labError;
int g_secondNamespace = -1;

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Runs a shell command inside the namespace of the descriptor.
bool ShellIn(int netns, const std::string& command) {
  const pid_t child = fork();
  if (child == 0) {
    if (setns(netns, CLONE_NEWNET) != 0) _exit(126);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A network namespace held only by the returned descriptor (-1 when it cannot be made): a thread
// enters it and ends, the process stays where it is.
int NewNetworkNamespace() {
  int fd = -1;
  std::thread([&] {
    if (unshare(CLONE_NEWNET) == 0) fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  }).join();
  return fd;
}

// The second device side: a namespace of its own (held only by its descriptor), so that broadcasts on
// one link never reach the cameras of the other.
bool BuildLab() {
  sim::gev::NetLab& lab = sim::gev::Lab();
  if (!lab.Build()) {
    g_labError = lab.error;
    return false;
  }
  g_secondNamespace = NewNetworkNamespace();
  if (g_secondNamespace < 0) {
    g_labError = "cannot create the second device namespace";
    return false;
  }
  const std::string side = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(g_secondNamespace);
  if (!Shell("ip link add zna-b type veth peer name zna-b-p") || !Shell("ip link set zna-b-p netns " + side) ||
      !Shell("ip addr add 10.78.0.1/24 brd + dev zna-b") || !Shell("ip link set zna-b up") ||
      !ShellIn(g_secondNamespace,
               "ip link set lo up && ip addr add 10.79.0.20/24 brd + dev zna-b-p && "
               "ip addr add 10.78.0.30/24 brd + dev zna-b-p && ip addr add 10.78.0.40/24 dev zna-b-p && "
               "ip link set zna-b-p up")) {
    g_labError = "could not build the second link";
    return false;
  }
  return true;
}

#define REQUIRE_LAB() \
  if (!g_labReady) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << g_labError

struct Cameras {
  std::unique_ptr<sim::gev::Camera> good, elsewhere, wideMask;
};

std::unique_ptr<sim::gev::Camera> Start(const char* serial, const char* address, const char* netmask, uint64_t mac,
                                        int netns, uint32_t packetSize, bool receiveBroadcasts = true) {
  sim::gev::CameraConfig config;
  config.address = address;
  config.netmask = netmask;
  config.serial = serial;
  config.mac = mac;
  config.netnsFd = netns;
  config.packetSize = packetSize;
  config.receiveBroadcasts = receiveBroadcasts;
  auto camera = std::make_unique<sim::gev::Camera>(config);
  std::string error;
  EXPECT_TRUE(camera->Start(&error)) << error;
  return camera;
}

// Fresh cameras for each test: what one test assigns does not leak into the next.
Cameras StartCameras() {
  Cameras c;
  // A negotiated packet size below 1500 is a finding of the performance check.
  c.good = Start(kGood, sim::gev::NetLab::kDeviceAddress, "255.255.255.0", 0x02A3C5F00001ull,
                 sim::gev::Lab().deviceNamespace, 576);
  c.elsewhere = Start(kElsewhere, "10.79.0.20", "255.255.255.0", 0x02A3C5F00002ull, g_secondNamespace, 1500);
  c.wideMask = Start(kWideMask, "10.78.0.30", "255.255.0.0", 0x02A3C5F00003ull, g_secondNamespace, 1500);
  return c;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path DataDirectory() { return std::getenv("ZOORVANT_DUZUDAV_DATA_DIR"); }

// Runs the built program with the arguments; its exit status.
int RunNetassign(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{gentltest::OutputDirectory() + "/netassign"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A hidden run ended by quit, with its log file's text; its exit status is checked against status.
std::string HiddenRun(const std::string& name, std::vector<std::string> arguments, int status = kExitSuccess) {
  const std::filesystem::path log = DataDirectory() / (name + ".log");
  arguments.insert(arguments.begin(), "hidden");
  arguments.push_back("quit");
  arguments.push_back("lf=" + log.string());
  const int exited = RunNetassign(arguments);
  const std::string text = ReadFile(log);
  EXPECT_EQ(exited, status) << name << "\n" << text;
  return text;
}

uint32_t Address(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}  // namespace

// The three cameras, each with the state its network set-up gives it, and the command line's rejected
// and unknown tokens in the summary of a complete log file.
TEST(NetassignHidden, ListsTheCamerasOfBothLinksAndReportsTheTokensItCannotUse) {
  REQUIRE_LAB();
  Cameras cameras = StartCameras();
  const std::filesystem::path log = DataDirectory() / "list.log";
  ASSERT_EQ(RunNetassign({"HIDDEN", "hidden", "Quit", "=x", "", "useDHCP=4;1", "useDHCP=-1;1", "useDHCP=x;1", "lf=",
                          "lf=" + log.string(), "q"}),
            kExitCommandLine);
  const std::string text = ReadFile(log);
  EXPECT_TRUE(Contains(text, "Updating device list...\n2 interfaces detected.\n")) << text;
  for (const char* serial : {kGood, kElsewhere, kWideMask})
    EXPECT_TRUE(Contains(text, "Device " + std::string(serial) + " detected on interface 1")) << serial << "\n" << text;
  EXPECT_TRUE(Contains(text, "Device 10.79.0.20 is not configured properly to be fully accessible at adapter 10.78.0.1 "
                             "(the device and the adapter it is connected to, don't reside in the same subnet)."))
      << text;
  EXPECT_TRUE(Contains(text, "Device 10.78.0.30 is not configured properly to be fully accessible at adapter 10.78.0.1 "
                             "(the device and the network adapter it is connected to, don't use the same netmask)."))
      << text;
  EXPECT_FALSE(Contains(text, "Device 10.77.0.2 is not configured properly")) << text;
  // Nothing was asked in the hidden run, and nothing was changed.
  EXPECT_EQ(cameras.elsewhere->CommandCount(0x0004), 0u);
  EXPECT_TRUE(Contains(text, "\nPress 'F1' for help.\n\nProcessed command line parameters: HIDDEN hidden Quit "
                             "useDHCP=x;1 lf= lf=" + log.string() + " q \n\n"))
      << text;
  EXPECT_TRUE(Contains(text, "Invalid command line parameter: 'HIDDEN'. Ignored.\nInvalid command line parameter: "
                             "'Quit'. Ignored.\nInvalid command line parameter: '=x'. Ignored.\nInvalid command line "
                             "parameter: ''. Ignored.\nInvalid interface index in command line parameter: "
                             "'useDHCP=4;1'. Ignored.\nInvalid interface index in command line parameter: "
                             "'useDHCP=-1;1'. Ignored.\n"))
      << text;
}

// The persistent configuration and the name given on the command line reach the device's registers;
// settings given for a second device are written when its token ends.
TEST(NetassignHidden, WritesThePersistentSettingsOfTheCommandLine) {
  REQUIRE_LAB();
  Cameras cameras = StartCameras();
  const std::string text =
      HiddenRun("persistent", {"device=" + std::string(kGood), "usePersistentIP=0;1", "persistentIPAddress=0;10.77.0.50",
                               "persistentSubnetMask=0;255.255.255.0", "persistentDefaultGateway=0;10.77.0.1",
                               "useDHCP=0;1", "udn=Lab1"});
  EXPECT_TRUE(Contains(text, "Trying to apply changes to device GS000001(GevSim).\n")) << text;
  EXPECT_EQ(cameras.good->Register(kPersistentIP), Address("10.77.0.50"));
  EXPECT_EQ(cameras.good->Register(kPersistentMask), Address("255.255.255.0"));
  EXPECT_EQ(cameras.good->Register(kPersistentGateway), Address("10.77.0.1"));
  EXPECT_EQ(cameras.good->Register(kIPConfiguration) & 0x3, 0x3u) << "persistent and DHCP bits";
  const std::vector<uint8_t> name = cameras.good->Memory(kUserName, 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.data()), 4), "Lab1");
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

// A device token that names no listed device (none, another case, no value) is logged and ends the run
// with its own status; the settings after it reach no device.
TEST(NetassignHidden, ADeviceTokenNamingNoDeviceIsLoggedAndFailsTheRun) {
  REQUIRE_LAB();
  Cameras cameras = StartCameras();
  const uint32_t before = cameras.good->Register(kIPConfiguration);
  // One run, three device tokens: each is logged.
  std::vector<std::string> arguments;
  for (const std::string serial : {"NOSUCH", "gs000001", ""})
    for (const std::string& a : {"device=" + serial, std::string("usePersistentIP=0;1"),
                                 std::string("persistentIPAddress=0;10.77.0.51")})
      arguments.push_back(a);
  const std::string unknown = HiddenRun("unknown_device", arguments, kExitUnknownDevice);
  for (const char* line : {"ERROR: No listed device has the serial number 'NOSUCH'",
                           "ERROR: No listed device has the serial number 'gs000001'",
                           "ERROR: The parameter 'device' names no serial number"})
    EXPECT_TRUE(Contains(unknown, line)) << line << "\n" << unknown;
  EXPECT_EQ(cameras.good->Register(kIPConfiguration), before);
  EXPECT_NE(cameras.good->Register(kPersistentIP), Address("10.77.0.51"));
  // A write the device refuses: a name longer than its 16-byte register.
  const std::string text = HiddenRun("refused_write", {"device=" + std::string(kGood), "udn=AFarTooLongNameForIt"},
                                     kExitProducerCall);
  EXPECT_TRUE(Contains(text, "NetassignFrame::ApplyChanges: ERROR while calling TLIZO_DevSetParam( hDev, "
                             "DEVICE_INFO_USER_DEFINED_NAME, userDefinedName.mb_str(), userDefinedName.Length() ): -1009."))
      << text;
}

// Addresses that would strand the camera after its next restart are refused with the validation
// caption, the run fails with its status, and the camera's persistent registers keep their values.
TEST(NetassignHidden, RefusesPersistentAddressesThatStrandTheCamera) {
  REQUIRE_LAB();
  Cameras cameras = StartCameras();
  cameras.good->SetRegister(kPersistentIP, Address("10.77.0.60"));
  const struct {
    const char *address, *mask, *gateway, *message;
  } cases[] = {
      {"10.77.0.50", "255.0.255.0", "10.77.0.1", "'255.0.255.0' is not a valid netmask: its one bits are not contiguous."},
      {"10.77.0.50", "0.0.0.0", "10.77.0.1", "'0.0.0.0' is not a valid netmask: it leaves no network part."},
      {"10.77.0.0", "255.255.255.0", "10.77.0.1", "'10.77.0.0' is the network address of the subnet 10.77.0.0/255.255.255.0"},
      {"10.77.0.255", "255.255.255.0", "10.77.0.1",
       "'10.77.0.255' is the broadcast address of the subnet 10.77.0.0/255.255.255.0"},
      {"10.77.0.50", "255.255.255.0", "10.78.0.1",
       "'10.78.0.1' is not a valid gateway: it lies outside the subnet 10.77.0.0/255.255.255.0 of the address 10.77.0.50."},
  };
  // One run: each device token ends the settings before it, which are validated and refused.
  std::vector<std::string> arguments;
  for (const auto& c : cases)
    for (const std::string& a :
         {"device=" + std::string(kGood), std::string("usePersistentIP=0;1"),
          "persistentIPAddress=0;" + std::string(c.address), "persistentSubnetMask=0;" + std::string(c.mask),
          "persistentDefaultGateway=0;" + std::string(c.gateway)})
      arguments.push_back(a);
  const std::string text = HiddenRun("stranding", arguments, kExitValidation);
  for (const auto& c : cases)
    EXPECT_TRUE(Contains(text, std::string("Parameter validation check failed: ") + c.message)) << c.message << "\n"
                                                                                                << text;
  EXPECT_FALSE(Contains(text, "Trying to establish write access")) << text;
  EXPECT_EQ(cameras.good->Register(kPersistentIP), Address("10.77.0.60"));
  EXPECT_EQ(cameras.good->Register(kIPConfiguration) & 0x1, 0u);
  // The gateway 0.0.0.0 (none) and a /30 are fine.
  HiddenRun("not_stranding", {"device=" + std::string(kGood), "usePersistentIP=0;1", "persistentIPAddress=0;10.77.0.53",
                              "persistentSubnetMask=0;255.255.255.252", "persistentDefaultGateway=0;0.0.0.0"});
  EXPECT_EQ(cameras.good->Register(kPersistentIP), Address("10.77.0.53"));
  EXPECT_EQ(cameras.good->Register(kPersistentMask), Address("255.255.255.252"));
}

// The automatic fix acts on misconfigured devices whose adapter matches the wildcard only, also with the
// "Auto-fix Invalid Network Configurations" option unchecked, gives the device an address of its own
// in the adapter's subnet, makes it persistent and resets the device, which the reset then finds in
// its new subnet.
// The camera takes the address FORCEIP gives it as a camera's stack does: the test adds no address, route or
// neighbour entry for it. It answers a unicast read there: its link holds the address.
static bool AnswersReadAt(uint32_t address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const uint8_t readCurrentIP[12] = {0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x07, 0x00, 0x00, 0x00, 0x24};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(3956);
  to.sin_addr.s_addr = htonl(address);
  bool answered = false;
  for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
    ::sendto(fd, readCurrentIP, sizeof readCurrentIP, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    uint8_t ack[64] = {};
    if (::poll(&p, 1, 500) == 1 && ::recv(fd, ack, sizeof ack, 0) == 12)
      answered = ack[3] == 0x81 && ((uint32_t(ack[8]) << 24) | (uint32_t(ack[9]) << 16) | (uint32_t(ack[10]) << 8) |
                                    ack[11]) == address;
  }
  ::close(fd);
  return answered;
}

TEST(NetassignHidden, AutoFixChangesOnlyTheDevicesTheWildcardNames) {
  REQUIRE_LAB();
  Cameras cameras = StartCameras();
  cameras.wideMask.reset();  // one misconfigured camera behind zna-b
  {
    std::ofstream settings(DataDirectory().parent_path() / ".netassign");
    settings << "[MainFrame]\nautoFixNetworkingIssues=0\n";
  }
  std::string text = HiddenRun("facp_other", {"facp=10.77.0.*"});
  EXPECT_TRUE(Contains(text, "Ignoring device GS000002(GevSim) for persistent IP configuration(adapter IP: 10.78.0.1 "
                             "wildcard IP mask: 10.77.0.*)\n"))
      << text;
  EXPECT_EQ(cameras.elsewhere->CommandCount(0x0004), 0u);
  EXPECT_EQ(cameras.good->CommandCount(0x0004), 0u);
  // '*' is one character: "10.7*.0.*" names the adapter 10.78.0.1, its last '*' the rest. The camera
  // acknowledges FORCEIP from its new address, which it put on its link and so answers ARP.
  text = HiddenRun("facp_match", {"facp=10.7*.0.*"});
  EXPECT_TRUE(Contains(text, "Trying to set up device GS000002(GevSim) on adapter 10.78.0.1 with a persistent IP "
                             "configuration... \n"))
      << text;
  EXPECT_GE(cameras.elsewhere->CommandCount(0x0004), 1u);
  const uint32_t current = cameras.elsewhere->Register(kCurrentIP);
  EXPECT_EQ(current & 0xFFFFFF00u, Address("10.78.0.0"));
  EXPECT_NE(current, Address("10.78.0.1"));
  EXPECT_EQ(cameras.elsewhere->Register(kPersistentIP), current) << "the temporary address became persistent";
  EXPECT_EQ(cameras.elsewhere->Register(kPersistentMask), Address("255.255.255.0"));
  EXPECT_EQ(cameras.elsewhere->Register(kPersistentGateway), 0u);
  EXPECT_EQ(cameras.elsewhere->Register(kIPConfiguration) & 0x3, 0x1u) << "persistent on, DHCP off";
  EXPECT_TRUE(Contains(text, "Resetting device GS000002...\n")) << text;
  EXPECT_TRUE(Contains(text, "Device GS000002 reappeared!\n")) << text;
  EXPECT_FALSE(Contains(text, "was not found for its reset")) << text;
  EXPECT_EQ(cameras.good->CommandCount(0x0004), 0u) << "a device that is set up right is left alone";
  EXPECT_TRUE(AnswersReadAt(current)) << "the camera is reachable at its new address";
  std::filesystem::remove(DataDirectory().parent_path() / ".netassign");
}

// The producer's ignored-interfaces file: the warning is logged; a hidden run asks nothing and starts nothing.
TEST(NetassignHidden, IgnoredInterfacesAreReportedWithoutAQuestion) {
  REQUIRE_LAB();
  const std::filesystem::path file = DataDirectory() / "Logs" / "ignoredInterfaces.txt";
  {
    std::ofstream out(file);
    out << "# the tools only read this file\nGEV-x = I\n  GEV = I  \n";
  }
  const std::string text = HiddenRun("ignored", {});
  std::filesystem::remove(file);
  EXPECT_TRUE(Contains(text, "WARNING: Some interfaces are being ignored during device enumeration!!!")) << text;
}

// A producer on the search path that lacks the tool functions: each missing one is named once, the run
// reports that it found no interface and ends with its log; a relative search-path entry is not tried.
TEST(NetassignHidden, AProducerWithoutTheToolFunctionsIsReported) {
  REQUIRE_LAB();
  setenv("GENICAM_GENTL64_PATH", (std::string("relative/dir;") + ZO_STUB_PRODUCER_DIR).c_str(), 1);
  const std::string text = HiddenRun("stub_producer", {}, kExitProducerMissing);
  unsetenv("GENICAM_GENTL64_PATH");
  for (const char* function : {"TLIZO_ForceIP", "TLIZO_IsValidIPv4Address", "TLIZO_DoAddressesMatch", "IFOpenDevice"})
    EXPECT_TRUE(Contains(text, "NetassignFrame::ResolveSymbol: Exported symbol '" + std::string(function) +
                                   "' could not be resolved/extracted from GenTL producer.\n"))
        << function << "\n" << text;
  EXPECT_TRUE(Contains(text, "No interfaces detected.\n")) << text;
  EXPECT_TRUE(Contains(text, "Processed command line parameters: hidden quit lf=")) << text;
}

// A third adapter in the lab adapter's subnet: the camera answers through both, and the run reports
// the two adapters sharing one net.
TEST(NetassignHidden, TwoAdaptersInOneSubnetAreReportedAsAConflict) {
  REQUIRE_LAB();
  Cameras cameras = StartCameras();
  ASSERT_TRUE(Shell("ip link add zna-c type veth peer name zna-c-p && ip addr add 10.77.0.5/24 brd + dev zna-c && "
                    "ip link set zna-c-p up && ip link set zna-c up"));
  const std::string text = HiddenRun("conflict", {});
  Shell("ip link del zna-c");
  const size_t at = text.find("\nSubnet Conflict(s) Detected: More than one adapter resides in the same subnet.");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string line = text.substr(text.find("- Net 10.77.0.0 is used by the following adapters: ", at));
  EXPECT_TRUE(Contains(line.substr(0, line.find('\n')), "_zgv-host")) << line;
  EXPECT_TRUE(Contains(line.substr(0, line.find('\n')), "_zna-c")) << line;
  EXPECT_FALSE(Contains(text, "- Net 10.78.0.0")) << "one adapter in that net";
}

// Another stack's simulated camera (Debian's aravis package) behind a third adapter, in a namespace
// where its address is the only one (it may answer from its broadcast socket, whose source address
// the system then picks): listed beside the others; it reports the netmask 0.0.0.0, which the tool
// warns about.
TEST(NetassignHidden, ListsAnotherStacksFakeCameraWithItsStatus) {
  REQUIRE_LAB();
  constexpr const char* kFake = "/usr/bin/arv-fake-gv-camera-0.8";
  if (access(kFake, X_OK) != 0) ZO_SKIP_MISSING() << "no " << kFake;
  Cameras cameras = StartCameras();
  const int side = NewNetworkNamespace();
  ASSERT_GE(side, 0);
  const std::string path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(side);
  ASSERT_TRUE(Shell("ip link add zna-d type veth peer name zna-d-p && ip link set zna-d-p netns " + path +
                    " && ip addr add 10.80.0.1/24 brd + dev zna-d && ip link set zna-d up"));
  ASSERT_TRUE(ShellIn(side, "ip link set lo up && ip addr add 10.80.0.2/24 brd + dev zna-d-p && ip link set zna-d-p up"));
  const pid_t fake = fork();
  if (fake == 0) {
    if (setns(side, CLONE_NEWNET) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(kFake, kFake, "-i", "zna-d-p", "-s", "FAKE0001", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(fake, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // its sockets are open
  const std::string text = HiddenRun("fake_camera", {});
  kill(fake, SIGTERM);
  waitpid(fake, nullptr, 0);
  Shell("ip link del zna-d");
  close(side);
  EXPECT_TRUE(Contains(text, "3 interfaces detected.\n")) << text;
  EXPECT_TRUE(Contains(text, "Device FAKE0001 detected on interface 10.80.0.1")) << text;
  EXPECT_TRUE(Contains(text, "Device 10.80.0.2 is not configured properly to be fully accessible at adapter 10.80.0.1 "
                             "(the device and the network adapter it is connected to, don't use the same netmask)."))
      << text;
  for (const char* serial : {kGood, kElsewhere, kWideMask})
    EXPECT_TRUE(Contains(text, "Device " + std::string(serial) + " detected on interface 1")) << serial;
}

TEST(NetassignNetworkChecks, SubnetsWildcardsAndStatusTexts) {
  EXPECT_TRUE(IsSameSubnet("192.168.1.10", "255.255.255.0", "192.168.1.1", "255.255.255.0"));
  EXPECT_FALSE(IsSameSubnet("192.168.2.10", "255.255.255.0", "192.168.1.1", "255.255.255.0"));
  EXPECT_TRUE(IsSameSubnet("", "", "x", "y")) << "two pairs that do not parse";
  // '*' is one character, a final '*' of a shorter pattern the rest; a longer pattern never matches.
  const struct {
    const char* address;
    const char* wildcard;
    bool match;
  } cases[] = {{"192.168.1.5", "*", true},             {"", "*", false},
               {"192.168.1.5", "192.168.*", true},     {"192.168.1.50", "192.168.1.*", true},
               {"192.168.10.5", "192.168.1.*", false}, {"192.168.5.1", "192.168.*.1", true},
               {"192.168.50.1", "192.168.*.1", false}, {"192.168.1.5", "192.168.1.5", true},
               {"192.168.1.1", "192.168.1.100", false}, {"192.168.1.5", "192.168.1", false},
               {"192.168.1.5", "", false},              {"192.168.1.5", "192.168.1.?", false}};
  for (const auto& c : cases) EXPECT_EQ(MatchesAdapterWildcard(c.address, c.wildcard), c.match) << c.wildcard;
  EXPECT_STREQ(GetDeviceStatusText(5), "Cannot Access Device. Incorrect Network Setup (Device Or Host)?");
  EXPECT_STREQ(GetDeviceStatusText(6), "Unknown Status");
  EXPECT_EQ(ReadDecimal(" -1;1"), -1);
  EXPECT_EQ(ReadDecimal("x;1"), 0);
}

// ---------------------------------------------------------------------------------------------
// The window, under the test's X server.
// ---------------------------------------------------------------------------------------------
namespace {
class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

void CheckScreenshot(const std::string& name, const wxRect& rect) {
  zotools::test::CheckScreenshot(zotools::test::ScreenshotDirectory("NETASSIGN_SCREENSHOT_DIR", DataDirectory() / "screenshots"), name,
                                 rect);
}

struct Row {
  std::string serial, address, status;
  int image;
};

std::map<std::string, Row> Rows(NetassignFrame& frame) {
  std::map<std::string, Row> rows;
  DeviceListCtrl* list = frame.deviceList();
  for (long r = 0; r < list->GetItemCount(); ++r) {
    wxListItem item;
    item.SetId(r);
    item.SetMask(wxLIST_MASK_IMAGE);
    list->GetItem(item);
    Row row{list->GetItemText(r, 1).ToStdString(), list->GetItemText(r, 2).ToStdString(),
            list->GetItemText(r, 3).ToStdString(), item.GetImage()};
    rows[row.serial] = row;
  }
  return rows;
}

using zotools::test::Script;

// Every window below w, w included.
void AllWindows(wxWindow* w, std::vector<wxWindow*>& out) {
  out.push_back(w);
  for (wxWindow* child : w->GetChildren()) AllWindows(child, out);
}

std::vector<std::string> HyperlinkLabels(wxWindow* top) {
  std::vector<wxWindow*> windows;
  AllWindows(top, windows);
  std::vector<std::string> labels;
  for (wxWindow* w : windows)
    if (auto* link = dynamic_cast<wxHyperlinkCtrl*>(w)) labels.push_back(link->GetLabel().ToStdString());
  return labels;
}

// Every text of the window lies inside its client area, none cut off at an edge.
void ExpectTextsWhole(wxWindow* top) {
  std::vector<wxWindow*> windows;
  AllWindows(top, windows);
  const wxRect area(top->GetClientAreaOrigin(), top->GetClientSize());
  for (wxWindow* w : windows) {
    if (!dynamic_cast<wxStaticText*>(w) && !dynamic_cast<wxHyperlinkCtrl*>(w)) continue;
    if (!w->IsShownOnScreen()) continue;
    const wxRect r(top->ScreenToClient(w->GetScreenPosition()), w->GetSize());
    EXPECT_GE(r.GetLeft(), 0) << w->GetLabel();
    EXPECT_LE(r.GetRight(), area.GetRight() + 1) << w->GetLabel();
    EXPECT_GE(r.width, w->GetBestSize().GetWidth()) << "narrower than its text: " << w->GetLabel();
  }
}

// Looks at the About dialog once it is shown modally, then ends it.
class AboutChecker : public wxTimer {
 public:
  explicit AboutChecker(std::function<void(wxDialog&)> check) : m_check(std::move(check)) {}
  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog->IsModal()) {
        Stop();
        m_check(*dialog);
        if (dialog->IsModal()) dialog->EndModal(wxID_OK);
        return;
      }
  }

 private:
  std::function<void(wxDialog&)> m_check;
};
}  // namespace

namespace {
// The window tests share one wx application: it starts with the first of them and ends with the
// test program.
bool g_windowAppStarted = false;

bool StartWindowApp() {
  if (g_windowAppStarted) return true;
  wxApp::SetInstance(new TestApp);
  static int argc = 1;
  static char name[] = "netassign_test";
  static char* argv[] = {name, nullptr};
  if (!wxEntryStart(argc, argv)) return false;
  wxTheApp->CallOnInit();
  wxImage::AddHandler(new wxPNGHandler);
  g_windowAppStarted = true;
  return true;
}

// The main window as a user opens it; the automatic fix would ask at start-up, these tests look at the
// misconfigured devices instead.
NetassignFrame* OpenMainWindow() {
  wxConfigBase::Get()->Write("/MainFrame/autoFixNetworkingIssues", false);
  static wxChar program[] = wxT("netassign");
  static wxChar* arguments[] = {program, nullptr};
  auto* frame = new NetassignFrame("netassign", wxDefaultPosition, wxDefaultSize, 1, arguments);
  frame->Show(true);
  return frame;
}

// Runs the steps, then closes the window (also after a fatal failure in a step).
void RunWindowScript(Script& script, NetassignFrame* frame) {
  script.Add([frame] { frame->Close(true); });
  script.Start(300);
  wxTheApp->OnRun();
  script.Stop();
}
}  // namespace

TEST(NetassignWindow, ShowsTheStatusesSortsKeepingTheSelectionForcesAddressesAndResets) {
  REQUIRE_LAB();
  if (!std::getenv("DISPLAY")) ZO_SKIP_MISSING() << "no X server";
  Cameras cameras = StartCameras();
  cameras.good->SetRegister(kPersistentIP, Address("10.77.0.50"));
  ASSERT_TRUE(StartWindowApp());
  NetassignFrame* frame = OpenMainWindow();
  Script script;
  if (!frame->producerLoaded()) {
    RunWindowScript(script, frame);
    FAIL() << "the producer was not loaded";
  }
  script.Add([&] {
    const std::map<std::string, Row> rows = Rows(*frame);
    ASSERT_EQ(rows.size(), 3u);
    // veth reports an MTU of 1500 and the good camera negotiated 576 bytes: performance findings.
    EXPECT_EQ(rows.at(kGood).status, "Issues Detected (Right-Click For Details)");
    EXPECT_EQ(rows.at(kGood).image, 1);
    for (const char* serial : {kElsewhere, kWideMask}) {
      EXPECT_EQ(rows.at(serial).status, "Cannot Access Device. Incorrect Network Setup (Device Or Host)?") << serial;
      EXPECT_EQ(rows.at(serial).image, 0) << serial;
    }
    const DeviceRecord& good = *frame->devices().at(kGood);
    EXPECT_EQ(good.interfaceInfo_[0].persistentIPAddress_, "10.77.0.50") << "read through the producer";
    EXPECT_EQ(frame->devices().at(kElsewhere)->interfaceInfo_[0].persistentIPAddress_, kSubnetMismatch);
    std::string findings;
    for (const std::string& f : good.performanceIssues_) findings += f + "\n";
    EXPECT_TRUE(Contains(findings, "This adapter reports an MTU of 1500")) << findings;
    EXPECT_TRUE(Contains(findings, "Negotiated packet size: 576.")) << findings;
    // The property panel's links to the terms it shows.
    std::vector<std::string> links = HyperlinkLabels(frame);
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::string>{"DHCP", "Default Gateway: ", "IPv4", "LLA", "MAC Address: ", "MTU"}));
    ExpectTextsWhole(frame);
    CheckScreenshot("devices", frame->GetScreenRect());
  });
  script.Add([&] {
    // Apply with no row selected says so; a FORCEIP the producer refuses is the run's FORCEIP failure.
    ASSERT_EQ(frame->exitStatus(), kExitSuccess) << frame->logWindow()->GetValue();
    ASSERT_LT(frame->deviceList()->selectedIndex(), 0);
    wxCommandEvent apply(wxEVT_BUTTON, ID_APPLY_CHANGES);
    frame->GetEventHandler()->ProcessEvent(apply);
    EXPECT_TRUE(Contains(frame->logWindow()->GetValue().ToStdString(), "ERROR: No device selected.\n"));
    EXPECT_NE(frame->ForceIP("02a3c5f00002", "10.78.0.41", "255.255.255.0", "0.0.0.0", "10.99.0.1", 200), 0);
    EXPECT_TRUE(Contains(frame->logWindow()->GetValue().ToStdString(),
                         "NetassignFrame::ForceIP: ERROR while calling TLIZO_ForceIP"));
    EXPECT_EQ(cameras.elsewhere->Address(), "10.79.0.20");
    // A reset of a serial no device has is logged.
    frame->ResetDevice("GS999999");
    EXPECT_TRUE(Contains(frame->logWindow()->GetValue().ToStdString(),
                         "ERROR: Device GS999999 was not found for its reset;"));
    frame->UpdateDeviceList(true, 2);
    EXPECT_EQ(Rows(*frame).size(), 3u);
  });
  script.Add([&] {
    // The context menu: the five commands, no separator; a list without owner forwards nothing.
    const std::unique_ptr<wxMenu> menu = DeviceListCtrl::CreateContextMenu();
    ASSERT_EQ(menu->GetMenuItemCount(), 5u);
    for (const wxMenuItem* item : menu->GetMenuItems()) EXPECT_FALSE(item->IsSeparator());
    auto* orphan = new DeviceListCtrl(frame, ID_DEVICE_LIST, nullptr);
    orphan->InsertItem(0, "row");
    orphan->SelectDevice(0);
    EXPECT_EQ(orphan->selectedIndex(), 0);
    for (int id = ID_LIST_AUTO_ASSIGN_PERSISTENT; id <= ID_LIST_VIEW_PERFORMANCE_ISSUES; ++id) {
      wxCommandEvent command(wxEVT_MENU, id);
      orphan->GetEventHandler()->ProcessEvent(command);
    }
    orphan->Destroy();
    // A finding on an adapter of a device that then cannot be opened leaves status 2.
    DeviceRecord unopenable;
    unopenable.deviceName_ = "no such device";
    unopenable.adapters_ = frame->devices().at(kGood)->adapters_;
    ASSERT_EQ(unopenable.adapters_.at(0).adapterMTU_, 1500u);
    frame->CheckForPotentialPerformanceIssues(unopenable);
    EXPECT_EQ(unopenable.status_, dsCannotOpen);
    EXPECT_TRUE(Contains(unopenable.performanceIssuesText_, "This adapter reports an MTU of 1500"));
  });
  // The findings in the issue colour, the could-not-open line in red.
  AboutChecker issues([&](wxDialog& dialog) {
    auto* d = dynamic_cast<PerformanceIssuesDlg*>(&dialog);
    ASSERT_TRUE(d);
    wxTreeCtrl* tree = d->tree();
    wxTreeItemIdValue cookie;
    const wxTreeItemId adapter = tree->GetFirstChild(tree->GetRootItem(), cookie);
    ASSERT_TRUE(adapter.IsOk());
    EXPECT_TRUE(Contains(tree->GetItemText(adapter).ToStdString(), "MTU of 1500")) << tree->GetItemText(adapter);
    EXPECT_EQ(tree->GetItemTextColour(adapter), wxColour(80, 100, 255));
    wxTreeItemIdValue streamCookie;
    const wxTreeItemId stream = tree->GetFirstChild(adapter, streamCookie);
    ASSERT_TRUE(stream.IsOk());
    EXPECT_TRUE(Contains(tree->GetItemText(stream).ToStdString(), "Negotiated packet size: 576.")) << tree->GetItemText(stream);
    EXPECT_EQ(tree->GetItemTextColour(stream), wxColour(80, 100, 255));
  });
  script.Add([&] {
    ASSERT_TRUE(frame->SelectDeviceBySerial(kGood));
    issues.Start(300);
    frame->ShowPerformanceIssues(frame->deviceList()->selectedIndex());
  });
  script.Add([&] {
    // Sorting by address moves the rows; the selection stays on the same device.
    ASSERT_TRUE(frame->SelectDeviceBySerial(kWideMask));
    frame->deviceList()->SortByColumn(2);
    const long selected = frame->deviceList()->selectedIndex();
    ASSERT_GE(selected, 0);
    EXPECT_EQ(frame->deviceList()->GetItemText(selected, 1), kWideMask);
    frame->deviceList()->SortByColumn(1);
    EXPECT_EQ(frame->deviceList()->GetItemText(frame->deviceList()->selectedIndex(), 1), kWideMask);
  });
  script.Add([&] {
    // FORCEIP to an address of the adapter's subnet: the device answers there and is reachable.
    const std::string mac = frame->devices().at(kElsewhere)->interfaceInfo_[0].MACAddress_;
    EXPECT_EQ(mac, "02:a3:c5:f0:00:02");
    EXPECT_EQ(frame->ForceIP("02a3c5f00002", "10.78.0.40", "255.255.255.0", "0.0.0.0", "10.78.0.1", 1000), 0);
    EXPECT_EQ(cameras.elsewhere->Address(), "10.78.0.40");
    frame->UpdateDeviceList(true, 2);
    const std::map<std::string, Row> rows = Rows(*frame);
    ASSERT_TRUE(rows.count(kElsewhere));
    EXPECT_EQ(rows.at(kElsewhere).address, "10.78.0.40");
    EXPECT_EQ(rows.at(kElsewhere).image, 1);
    EXPECT_NE(rows.at(kElsewhere).status, GetDeviceStatusText(dsMisconfigured));
    CheckScreenshot("forced", frame->GetScreenRect());
  });
  script.Add([&] {
    // The reset goes through the device manager; the device comes back and the session is open again.
    frame->ResetDevice(kGood);
    const std::string log = frame->logWindow()->GetValue().ToStdString();
    EXPECT_TRUE(Contains(log, "Resetting device GS000001...\n")) << log;
    EXPECT_TRUE(Contains(log, "Device GS000001 reappeared!\n")) << log;
    EXPECT_FALSE(Contains(log, "An exception occurred")) << log;
    frame->UpdateDeviceList(true, 2);  // as after every reset: the session's interfaces are opened again
    EXPECT_EQ(Rows(*frame).size(), 3u);
  });
  RunWindowScript(script, frame);
}

// The temporary-address dialog on a device with the wrong netmask. Unicast discovery set-up with a
// camera that answers unicast discovery only: the lab's adapter is offered, Discover stores and finds
// it behind the progress dialog, Cancel takes the destinations back and the reopened session does not
// find it; entered again and applied, the session lists it; Clear then Cancel keeps it. Then the About
// dialog with its icon credit.
TEST(NetassignWindow, AssignsATemporaryAddressSetsUpUnicastDiscoveryAndShowsTheAboutDialogWhole) {
  REQUIRE_LAB();
  if (!std::getenv("DISPLAY")) ZO_SKIP_MISSING() << "no X server";
  Cameras cameras = StartCameras();
  ASSERT_TRUE(StartWindowApp());
  ASSERT_TRUE(sim::gev::Lab().AddDeviceAddress(kUnicastOnlyAddress));
  const std::unique_ptr<sim::gev::Camera> unicastOnly = Start(kUnicastOnly, kUnicastOnlyAddress, "255.255.255.0",
                                                              0x02A3C5F00004ull, sim::gev::Lab().deviceNamespace, 1500,
                                                              false);
  NetassignFrame* frame = OpenMainWindow();
  Script script;
  if (!frame->producerLoaded()) {
    RunWindowScript(script, frame);
    FAIL() << "the producer was not loaded";
  }
  AboutChecker assign([&](wxDialog& dialog) {
    auto* d = dynamic_cast<AssignIPDlg*>(&dialog);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->mac->GetValue(), "02:a3:c5:f0:00:03");
    EXPECT_FALSE(d->mac->IsEnabled()) << "a selected device's MAC address is not edited";
    EXPECT_FALSE(d->FindWindow(6003)->IsShown()) << "no Build button for a selected device";
    wxString offered;
    for (unsigned i = 0; i < d->adapters->GetCount(); ++i) offered += d->adapters->GetString(i) + " ";
    EXPECT_EQ(d->adapters->GetStringSelection(), "10.78.0.1") << "offered: " << offered << "selected "
                                                              << d->adapters->GetSelection() << ", connected "
                                                              << frame->connectedAdapter();
    d->address->ChangeValue("10.78.0.30");
    d->netmask->ChangeValue("255.255.255.0");
    d->gateway->ChangeValue("0.0.0.0");
    wxCommandEvent execute(wxEVT_BUTTON, 6000);
    d->GetEventHandler()->ProcessEvent(execute);
    EXPECT_FALSE(d->IsModal()) << "the command ended the dialog";
  });
  script.Add([&] {
    // The temporary-address dialog: the device's netmask is corrected, and it is reachable.
    ASSERT_TRUE(frame->SelectDeviceBySerial(kWideMask));
    assign.Start(300);
    frame->ManuallyAssignTemporaryIP(frame->deviceList()->selectedIndex());
    EXPECT_EQ(cameras.wideMask->Register(0x0034), Address("255.255.255.0"));
    const std::map<std::string, Row> rows = Rows(*frame);
    ASSERT_TRUE(rows.count(kWideMask));
    EXPECT_EQ(rows.at(kWideMask).image, 1);
  });
  auto selectLabAdapter = [](SetupUnicastDlg& d) {
    for (unsigned i = 0; i < d.interfaceCombo->GetCount(); ++i)
      if (Contains(d.interfaceCombo->GetString(i).ToStdString(), "(10.77.0.1)")) d.interfaceCombo->SetSelection(i);
    ASSERT_TRUE(Contains(d.interfaceCombo->GetValue().ToStdString(), "(10.77.0.1)")) << d.interfaceCombo->GetValue();
    wxCommandEvent changed(wxEVT_TEXT, 6001);
    d.OnInterfaceChanged(changed);
  };
  AboutChecker discover([&](wxDialog& dialog) {
    auto* d = dynamic_cast<SetupUnicastDlg*>(&dialog);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetTitle(), "Setup Unicast Device Discovery Destinations");
    selectLabAdapter(*d);
    ASSERT_EQ(d->grid->GetNumberRows(), 32);
    EXPECT_EQ(d->grid->GetCellValue(0, 0), "");
    EXPECT_FALSE(d->grid->IsReadOnly(0, 0));
    EXPECT_TRUE(d->grid->IsReadOnly(2, 0)) << "empty rows after the first free one are locked";
    d->grid->SetCellValue(0, 0, "10.77.0.9");
    d->grid->SetCellValue(1, 0, kUnicastOnlyAddress);
    d->grid->SetCellValue(2, 0, "10.77.0.9");
    wxCommandEvent click(wxEVT_BUTTON, 6006);
    d->OnDiscover(click);
    EXPECT_EQ(d->grid->GetCellValue(0, 0), kUnicastOnlyAddress) << "sorted, duplicates dropped";
    EXPECT_EQ(d->grid->GetCellValue(1, 0), "10.77.0.9");
    EXPECT_EQ(d->grid->GetCellValue(2, 0), "");
    EXPECT_EQ(d->grid->GetCellValue(0, 1), kUnicastOnly) << "found at its address";
    EXPECT_EQ(d->grid->GetCellBackgroundColour(0, 0), wxColour(200, 255, 200));
    EXPECT_EQ(d->grid->GetCellValue(1, 1), "") << "no device there";
    // The columns fit an address as laid out, and the dialog fits the screen.
    for (int c = 0; c < 2; ++c)
      EXPECT_GE(d->grid->GetColSize(c), d->grid->GetTextExtent("255.255.255.255").GetWidth()) << c;
    EXPECT_LT(d->GetSize().GetHeight(), 800);
    ExpectTextsWhole(d);
    d->OnCancel(click);
    EXPECT_FALSE(d->IsModal());
  });
  script.Add([&] {
    discover.Start(300);
    frame->OnSetUpUnicastDiscovery();
    const std::string log = frame->logWindow()->GetValue().ToStdString();
    EXPECT_FALSE(Contains(log, "unicast device discovery")) << log;
    EXPECT_FALSE(Contains(log, "ERROR while calling GCInitLib")) << "the dialog's device manager let the producer go";
    const std::map<std::string, Row> rows = Rows(*frame);
    EXPECT_GE(rows.size(), 3u) << "the session is open again";
    EXPECT_FALSE(rows.count(kUnicastOnly)) << "Cancel took its address back";
  });
  AboutChecker apply([&](wxDialog& dialog) {
    auto* d = dynamic_cast<SetupUnicastDlg*>(&dialog);
    ASSERT_TRUE(d);
    selectLabAdapter(*d);
    EXPECT_EQ(d->grid->GetCellValue(0, 0), "") << "the destinations before the first dialog";
    d->grid->SetCellValue(0, 0, kUnicastOnlyAddress);
    // Drawn afresh before the picture is taken.
    for (int i = 0; i < 5; ++i) {
      d->Refresh();
      d->Update();
      wxYield();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    CheckScreenshot("unicast", d->GetScreenRect());
    wxCommandEvent click(wxEVT_BUTTON, 6004);
    d->OnApply(click);
    EXPECT_FALSE(d->IsModal());
  });
  script.Add([&] {
    apply.Start(300);
    frame->OnSetUpUnicastDiscovery();
    const std::map<std::string, Row> rows = Rows(*frame);
    ASSERT_TRUE(rows.count(kUnicastOnly)) << "the session asks the applied destination";
    EXPECT_EQ(rows.at(kUnicastOnly).address, kUnicastOnlyAddress);
  });
  AboutChecker cancel([&](wxDialog& dialog) {
    auto* d = dynamic_cast<SetupUnicastDlg*>(&dialog);
    ASSERT_TRUE(d);
    selectLabAdapter(*d);
    EXPECT_EQ(d->grid->GetCellValue(0, 0), kUnicastOnlyAddress);
    wxCommandEvent click(wxEVT_BUTTON, 6005);
    d->OnClear(click);
    EXPECT_EQ(d->grid->GetCellValue(0, 0), "");
    d->OnCancel(click);
    EXPECT_FALSE(d->IsModal());
  });
  script.Add([&] {
    cancel.Start(300);
    frame->OnSetUpUnicastDiscovery();
    EXPECT_TRUE(Rows(*frame).count(kUnicastOnly)) << "Cancel wrote the cleared destination back";
  });
  bool aboutChecked = false;
  AboutChecker about([&](wxDialog& dialog) {
    EXPECT_EQ(dialog.GetTitle(), "About netassign");
    const std::vector<std::string> links = HyperlinkLabels(&dialog);
    EXPECT_NE(std::find(links.begin(), links.end(), "Apache 2.0 license."), links.end()) << "the icon credit row";
    ExpectTextsWhole(&dialog);
    CheckScreenshot("about", dialog.GetScreenRect());
    aboutChecked = true;
  });
  script.Add([&] {
    about.Start(300);
    wxCommandEvent open(wxEVT_MENU, wxID_ABOUT);
    frame->GetEventHandler()->ProcessEvent(open);  // returns when the checker ended the dialog
    EXPECT_TRUE(aboutChecked);
  });
  RunWindowScript(script, frame);
}

// Without an X display the tool cannot build its window, also for a hidden run: it says so plainly and
// ends with its own status.
TEST(NetassignHidden, WithoutADisplaySaysThatOneIsNeeded) {
  const std::filesystem::path errors = DataDirectory() / "no_display.txt";
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + gentltest::OutputDirectory() +
                              "/netassign hidden quit 2>" + errors.string();
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), zotools::kExitNoDisplay);
  const std::string text = ReadFile(errors);
  EXPECT_NE(text.find("netassign needs an X display, also in a hidden run"), std::string::npos) << text;
}

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    g_labReady = BuildLab();
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (g_windowAppStarted) wxEntryCleanup();
    return result;
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "netassign_test", [](const std::filesystem::path& directory) {
    zotest::UseKitProducerOnly(directory);
    setenv("HOME", directory.c_str(), 1);  // the tool's configuration store
    unsetenv("XDG_CONFIG_HOME");
  });
}
