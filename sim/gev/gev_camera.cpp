// sim/gev: the simulated GigE Vision camera's GVCP server.
#include "gev_camera.h"
#include "gev_torvik.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "gev_file_access.h"
#include "gev_link_address.h"
#include "net_lab.h"

namespace sim::gev {

using Clock = std::chrono::steady_clock;

namespace {
constexpr uint16_t kPort = 3956;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
std::string DottedAddress(uint32_t address) {
  in_addr a{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

uint32_t Parse(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

// Status codes the camera answers with.
enum : uint16_t {
  kSuccess = 0x0000, kNotImplemented = 0x8001, kInvalidParameter = 0x8002, kInvalidAddress = 0x8003,
  kWriteProtect = 0x8004, kBadAlignment = 0x8005, kAccessDenied = 0x8006, kInvalidHeader = 0x800E,
  kError = 0x8FFF,
};

// Bootstrap addresses the model uses.
enum : uint32_t {
  kVersion = 0x0000, kDeviceMode = 0x0004, kMACHigh = 0x0008, kMACLow = 0x000C, kNICCapability = 0x0010,
  kNICConfiguration = 0x0014, kCurrentIP = 0x0024, kCurrentMask = 0x0034, kCurrentGateway = 0x0044,
  kManufacturer = 0x0048, kModel = 0x0068, kDeviceVersion = 0x0088, kManufacturerInfo = 0x00A8, kSerial = 0x00D8,
  kUserName = 0x00E8, kFirstURL = 0x0200, kSecondURL = 0x0400, kInterfaces = 0x0600, kPersistentIP = 0x064C,
  kPersistentMask = 0x065C, kPersistentGateway = 0x066C, kMessageChannels = 0x0900, kStreamChannels = 0x0904,
  kActionDeviceKey = 0x090C, kMCCapability = 0x0930, kGVCPCapability = 0x0934, kHeartbeat = 0x0938,
  kTickHigh = 0x093C, kTickLow = 0x0940, kGVCPConfiguration = 0x0954, kPendingTimeout = 0x0958, kCCP = 0x0A00,
  kMCP = 0x0B00, kMCDA = 0x0B10, kMCTT = 0x0B14, kMCRC = 0x0B18, kMCSP = 0x0B1C, kSCP = 0x0D00,
  kManifest = 0x9000, kManifestURL = 0x9100, kActionGroupKey = 0x9800, kActionGroupMask = 0x9804,
};

struct Range {
  uint32_t begin, end;
};
constexpr Range kWritable[] = {
    {kNICConfiguration, kNICConfiguration + 4}, {kUserName, kUserName + 16}, {kPersistentIP, kPersistentIP + 4},
    {kPersistentMask, kPersistentMask + 4}, {kPersistentGateway, kPersistentGateway + 4},
    {kActionDeviceKey, kActionDeviceKey + 4}, {kHeartbeat, kHeartbeat + 4},
    {kGVCPConfiguration, kGVCPConfiguration + 4}, {kCCP, kCCP + 4}, {kMCP, kMCP + 4}, {kMCDA, kMCSP},
    {kSCP, kSCP + 0x40}, {kActionGroupKey, kActionGroupMask + 4},
    {Camera::kPixelFormat, Camera::kPixelFormat + 4}, {Camera::kAcquisitionMode, Camera::kAcquisitionStop + 4},
    {Camera::kChunkModeActive, Camera::kMultiPartEnable + 4}, {Camera::kDeviceSelfTest, Camera::kDeviceSelfTest + 4},
};

// Runs fn on a thread that entered the network namespace fd, so its sockets belong there.
template <typename Fn>
void InNamespace(int fd, Fn&& fn) {
  if (fd < 0) return fn();
  std::thread worker([&] {
    if (setns(fd, CLONE_NEWNET) != 0) return;
    fn();
  });
  worker.join();
}

// freebind: bind an address no interface holds (yet).
int OpenUdp(uint32_t address, uint16_t port, bool reuse, std::string* error, bool freebind = false) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int on = 1;
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (freebind) ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof(on));
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    if (error) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
      *error = std::string("bind ") + text + ":" + std::to_string(port) + ": " + std::strerror(errno);
      if (errno == EADDRINUSE) *error += " (another camera or program holds that port)";
    }
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendUdp(int fd, const std::vector<uint8_t>& bytes, uint32_t address, uint16_t port) {
  if (fd < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof(a);
  return fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 ? ntohs(a.sin_port) : 0;
}
}  // namespace

struct Camera::Sockets {
  int unicast = -1;
  int subnet = -1;
  int limited = -1;
  int message = -1;
  int stream = -1;
  ~Sockets() {
    for (int fd : {unicast, subnet, limited, message, stream})
      if (fd >= 0) ::close(fd);
  }
};

Camera::Camera(CameraConfig config) : m_config(std::move(config)), m_memory(kMemorySize, 0) {
  m_extras = std::make_unique<DeviceExtras>(*this);
  BuildModel();
}

Camera::~Camera() { Stop(); }

uint32_t Camera::Get(uint32_t address) const { return Get32(m_memory.data() + address); }
void Camera::Put(uint32_t address, uint32_t value) { Put32(m_memory.data() + address, value); }

void Camera::BuildModel() {
  m_torvik = m_config.personality == "torvik";
  m_description = !m_config.description.empty() ? m_config.description
                  : m_torvik                    ? BuildTorvikDescription(m_config)
                                                : BuildDescription(m_config);
  m_description.resize(std::min<size_t>(m_description.size(), kFeatureBase - kDescriptionAddress));
  // A text as long as its field fills it, without a terminating zero.
  auto text = [&](uint32_t address, size_t width, const std::string& value) {
    std::memcpy(m_memory.data() + address, value.data(), std::min(width, value.size()));
  };
  Put(kVersion, (uint32_t(m_config.versionMajor) << 16) | m_config.versionMinor);
  Put(kDeviceMode, 0x80000000u);
  Put(kMACHigh, static_cast<uint32_t>(m_config.mac >> 32) & 0xFFFF);
  Put(kMACLow, static_cast<uint32_t>(m_config.mac));
  Put(kNICCapability, 0x80000007u);
  Put(kNICConfiguration, 0x00000006u);
  Put(kCurrentIP, Parse(m_config.address));
  Put(kCurrentMask, Parse(m_config.netmask));
  Put(kCurrentGateway, Parse(m_config.gateway));
  text(kManufacturer, 32, m_config.vendor);
  text(kModel, 32, m_config.model);
  text(kDeviceVersion, 32, m_config.version);
  text(kManufacturerInfo, 48, m_config.manufacturerInfo);
  text(kSerial, 16, m_config.serial);
  text(kUserName, 16, m_config.userName);
  char url[128];
  std::snprintf(url, sizeof(url), "Local:%s.xml;%x;%zx", m_config.model.c_str(), kDescriptionAddress,
                m_description.size());
  text(kFirstURL, 512, url);
  std::snprintf(url, sizeof(url), "Local:%s.xml;%x;%zx?SchemaVersion=1.1.0", m_config.model.c_str(),
                kDescriptionAddress, m_description.size());
  text(kManifestURL, 512, url);
  Put(kManifest, 1u << 26);
  Put(kManifest + 8, (1u << 26) | (1u << 8) | (1u << 2));
  Put(kManifest + 12, kManifestURL);
  Put(kInterfaces, 1);
  Put(kMessageChannels, m_config.messageChannels);
  Put(kStreamChannels, 1);
  Put(kActionDeviceKey, m_config.actionDeviceKey);
  Put(kActionGroupKey, m_config.actionGroupKey);
  Put(kActionGroupMask, m_config.actionGroupMask);
  Put(kMCCapability, 0x80000000u);
  Put(kGVCPCapability, 0x80000000u | 0x40000000u | 0x04000000u | 0x00200000u | 0x20u | 0x10u | 0x08u | 0x04u | 0x02u);
  Put(kHeartbeat, m_config.heartbeatTimeoutMs);
  Put(kTickHigh, 0);
  Put(kTickLow, 1000000000u);
  Put(kPendingTimeout, m_config.pendingTimeoutMs);
  Put(kMCTT, 300);
  Put(kMCRC, 2);
  Put(kSCP + 0x04, m_config.packetSize & 0xFFFF);  // SCPS
  Put(0x0960, m_config.extendedIds ? 0x40000000u : 0);  // GVSP configuration
  std::memcpy(m_memory.data() + kDescriptionAddress, m_description.data(), m_description.size());
  for (const Feature& f : Features()) Put(f.address, f.address == kHeartbeat ? m_config.heartbeatTimeoutMs : f.value);
  if (m_torvik) InitTorvik();
  Put(kPixelFormat, kMono8);
  AfterWrite(kPixelFormat);
}

bool Camera::Start(std::string* error) {
  if (m_running.load()) return true;
  const uint32_t address = Parse(m_config.address);
  const uint32_t mask = Parse(m_config.netmask);
  if (address == 0) {
    // It would bind every address of the machine.
    if (error) *error = "'" + m_config.address + "' is not an IPv4 address the camera can answer on";
    return false;
  }
  auto sockets = std::make_unique<Sockets>();
  bool ok = true;
  InNamespace(m_config.netnsFd, [&] {
    sockets->unicast = OpenUdp(address, kPort, false, error);
    sockets->message = OpenUdp(address, 0, false, error);
    sockets->stream = OpenUdp(address, 0, false, error);
    const int noFragments = IP_PMTUDISC_DO;
    if (sockets->stream >= 0)
      ::setsockopt(sockets->stream, IPPROTO_IP, IP_MTU_DISCOVER, &noFragments, sizeof(noFragments));
    if (m_config.receiveBroadcasts && address != 0) {
      sockets->subnet = OpenUdp(address | ~mask, kPort, true, nullptr);
      sockets->limited = OpenUdp(0xFFFFFFFFu, kPort, true, nullptr);
    }
  });
  ok = sockets->unicast >= 0 && sockets->message >= 0 && sockets->stream >= 0;
  if (!ok) {
    if (error && error->empty()) *error = "the camera's sockets could not be opened";
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    Put(kMCSP, LocalPort(sockets->message));
    Put(kSCP + 0x1C, LocalPort(sockets->stream));  // SCSP
  }
  m_sockets = std::move(sockets);
  m_running.store(true);
  m_thread = std::thread([this] { Serve(); });
  m_streamThread = std::thread([this] { StreamLoop(); });
  return true;
}

void Camera::Stop() {
  m_running.store(false);
  if (m_thread.joinable()) m_thread.join();
  if (m_streamThread.joinable()) m_streamThread.join();
  m_acquiring.store(false);
  m_sockets.reset();
  // An address the camera put on its link leaves with it.
  const LinkAddress added = std::exchange(m_linkAddress, LinkAddress{});
  std::string why;
  InNamespace(m_config.netnsFd, [&] {
    if (!DropLinkAddress(added, &why)) Log(why);
  });
}

// A running acquisition sends one block per interval; an idle camera only polls its flag.
void Camera::StreamLoop() {
  while (m_running.load()) {
    if (!m_acquiring.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (m_torvik && !TorvikFrameDue()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const uint64_t starts = m_acquisitionStarts.load();
    if (SendFrame(m_nextBlockId.fetch_add(1))) m_blocksSent.fetch_add(1);
    EndSingleFrameAcquisition(starts);
    // The Torvik camera keeps its own frame rate.
    if (m_config.frameIntervalUs && !m_torvik)
      std::this_thread::sleep_for(std::chrono::microseconds(m_config.frameIntervalUs));
  }
}

// Like a camera in SingleFrame mode: the acquisition ends with its block, unless a new start
// arrived while the block went out (that start gets a block of its own).
void Camera::EndSingleFrameAcquisition(uint64_t startsBefore) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (Get(kAcquisitionMode) == kSingleFrame && m_acquisitionStarts.load() == startsBefore) m_acquiring.store(false);
}

// Called under m_lock after a register write.
void Camera::AfterWrite(uint32_t address) {
  switch (address) {
    case kFeatureBase + 0x00:
    case kFeatureBase + 0x04:
    case kPixelFormat:
    case kChunkModeActive:
    case kMultiPartEnable:
      Put(kPayloadSize, PayloadBytes());
      break;
    case kAcquisitionStart:
      if (Get(kAcquisitionStart)) {
        m_acquisitionStarts.fetch_add(1);
        m_acquiring.store(true);
      }
      Put(kAcquisitionStart, 0);
      break;
    case kAcquisitionStop:
      if (Get(kAcquisitionStop)) m_acquiring.store(false);
      Put(kAcquisitionStop, 0);
      break;
    default:
      AfterChunkFeatureWrite(address);
      break;
  }
  if (m_torvik) TorvikAfterWrite(address);
}

std::vector<Camera::WriteRecord> Camera::WriteLog() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_writeLog;
}

void Camera::ClearWriteLog() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_writeLog.clear();
}

std::string Camera::Address() const {
  std::lock_guard<std::mutex> guard(m_lock);
  in_addr a{htonl(Get(kCurrentIP))};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

uint32_t Camera::Register(uint32_t address) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return address + 4 <= kMemorySize ? Get(address) : 0;
}

void Camera::SetRegister(uint32_t address, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (address + 4 <= kMemorySize) Put(address, value);
}

std::vector<uint8_t> Camera::Memory(uint32_t address, size_t length) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (address >= kMemorySize) return {};
  length = std::min<size_t>(length, kMemorySize - address);
  return std::vector<uint8_t>(m_memory.begin() + address, m_memory.begin() + address + length);
}

// Addresses of the maintenance part go there; false for the camera's own memory.
uint32_t Camera::ReadValue(uint32_t address) const {
  if (!DeviceExtras::Owns(address, 4)) return Get(address);
  uint8_t bytes[4];
  m_extras->Read(address, bytes, 4);
  return Get32(bytes);
}

bool Camera::WriteValue(uint32_t address, const uint8_t* data, size_t length) {
  if (!DeviceExtras::Owns(address, length)) return false;
  m_extras->Write(address, data, length);
  return true;
}

void Camera::WriteManufacturerInfo() {
  std::memset(m_memory.data() + kManufacturerInfo, 0, 48);
  std::memcpy(m_memory.data() + kManufacturerInfo, m_config.manufacturerInfo.data(),
              std::min<size_t>(47, m_config.manufacturerInfo.size()));
}

void Camera::Reboot(uint32_t downMs) {
  std::lock_guard<std::mutex> guard(m_lock);
  BeginReboot(downMs);
}

bool Camera::IsRebooting() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_rebooting;
}

// Like a power cycle: no controller, no channels, nothing answered until the camera is back.
void Camera::BeginReboot(uint32_t downMs) {
  m_rebooting = true;
  m_silent = true;
  m_backAt = Clock::now() + std::chrono::milliseconds(downMs);
  m_acquiring.store(false);
  m_controller = 0;
  m_controllerPort = 0;
  for (uint32_t address : {uint32_t(kCCP), uint32_t(kMCP), uint32_t(kMCDA), uint32_t(kSCP), uint32_t(kSCP + 0x18)})
    Put(address, 0);
}

// The camera comes back with its features at their defaults and the firmware it has in flash.
void Camera::CheckReboot() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_rebooting || Clock::now() < m_backAt) return;
  m_rebooting = false;
  m_silent = false;
  for (const Feature& f : Features())
    if (f.address >= kFeatureBase) Put(f.address, f.value);
  Put(kPixelFormat, kMono8);
  AfterWrite(kPixelFormat);
  m_extras->AfterReboot();
}

uint32_t Camera::ControllerAddress() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_controller;
}

void Camera::AddAckFault(const AckFault& fault, int count) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (int i = 0; i < count; ++i) m_faults.push_back({fault, std::nullopt});
}

void Camera::AddReadAckFault(const AckFault& fault, uint32_t address, int count) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (int i = 0; i < count; ++i) m_faults.push_back({fault, address});
}

void Camera::SetSilent(bool silent) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_silent = silent;
}

void Camera::ClearFaults() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_faults.clear();
  m_silent = false;
}

uint32_t Camera::CommandCount(uint16_t command) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_commandCounts.find(command);
  return it == m_commandCounts.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------------------------
void Camera::Serve() {
  uint8_t buffer[2048];
  while (m_running.load()) {
    pollfd fds[4];
    int sources[4];
    nfds_t n = 0;
    for (int fd : {m_sockets->unicast, m_sockets->subnet, m_sockets->limited, m_sockets->message}) {
      if (fd < 0) continue;
      fds[n] = pollfd{fd, POLLIN, 0};
      sources[n++] = fd;
    }
    ::poll(fds, n, 5);
    for (nfds_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      const ssize_t got = ::recvfrom(sources[i], buffer, sizeof(buffer), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &length);
      if (got <= 0) continue;
      if (sources[i] == m_sockets->message) {
        // Acknowledges of our events (EVENT_ACK / EVENTDATA_ACK).
        if (got >= 8 && (Get16(buffer + 2) == 0x00C1 || Get16(buffer + 2) == 0x00C3)) m_eventAcks.fetch_add(1);
        continue;
      }
      std::vector<Reply> replies;
      Process(buffer, static_cast<size_t>(got), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), replies);
      Queue(std::move(replies));
    }
    FlushDue();
    FlushResends();
    CheckHeartbeat();
    CheckReboot();
  }
}

void Camera::Queue(std::vector<Reply>&& replies) {
  std::lock_guard<std::mutex> guard(m_lock);
  const Clock::time_point now = Clock::now();
  for (Reply& reply : replies)
    m_outbox.push_back(Pending{now + std::chrono::milliseconds(reply.delayMs), std::move(reply)});
}

void Camera::FlushDue() {
  std::vector<Reply> due;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const Clock::time_point now = Clock::now();
    // Stable: replies due at the same time keep their order.
    auto split = std::stable_partition(m_outbox.begin(), m_outbox.end(), [&](const Pending& p) { return p.due <= now; });
    for (auto it = m_outbox.begin(); it != split; ++it) due.push_back(std::move(it->reply));
    m_outbox.erase(m_outbox.begin(), split);
  }
  for (const Reply& reply : due) SendUdp(m_sockets->unicast, reply.bytes, reply.address, reply.port);
}

void Camera::CheckHeartbeat() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_controller == 0 || (Get(kGVCPConfiguration) & 0x1)) return;
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastControl).count();
  if (idle <= static_cast<long long>(Get(kHeartbeat))) return;
  m_controller = 0;
  m_controllerPort = 0;
  Put(kCCP, 0);
  Put(kMCP, 0);
  Put(kMCDA, 0);
  m_expiries.fetch_add(1);
}

// ---------------------------------------------------------------------------------------------
void Camera::Process(const uint8_t* data, size_t length, uint32_t sender, uint16_t senderPort,
                     std::vector<Reply>& replies) {
  if (length < 8 || data[0] != 0x42) return;
  const uint8_t flags = data[1];
  const uint16_t command = Get16(data + 2);
  const uint16_t payloadLength = Get16(data + 4);
  const uint16_t requestId = Get16(data + 6);
  std::lock_guard<std::mutex> guard(m_lock);
  m_commandFlags = flags;
  ++m_commandCounts[command];
  if (m_silent || RestartSilence()) return;
  if (m_controller == sender && m_controllerPort == senderPort) m_lastControl = Clock::now();
  std::vector<uint8_t> answer;
  uint16_t status;
  if (requestId == 0) {
    status = kInvalidHeader;
  } else if (payloadLength > length - 8) {
    status = kInvalidParameter;
  } else {
    status = HandleCommand(command, data + 8, payloadLength, sender, senderPort, answer);
  }
  const bool forceAnswer = command == 0x0002;  // DISCOVERY answers whatever the flags say
  if (!(flags & 0x01) && !forceAnswer) return;
  if (status == 0xFFFF) return;  // the command asks for no answer (an ACTION of another group)
  std::vector<uint8_t> ack(8 + answer.size());
  Put16(ack.data(), status);
  Put16(ack.data() + 2, static_cast<uint16_t>(command + 1));
  Put16(ack.data() + 4, static_cast<uint16_t>(answer.size()));
  Put16(ack.data() + 6, requestId);
  if (!answer.empty()) std::memcpy(ack.data() + 8, answer.data(), answer.size());
  std::optional<uint32_t> address;
  if ((command == 0x0080 || command == 0x0084) && payloadLength >= 4 && length >= 12) address = Get32(data + 8);
  ShapeAck(command, address, requestId, std::move(ack), sender, senderPort, replies);
}

void Camera::ShapeAck(uint16_t command, std::optional<uint32_t> address, uint16_t requestId,
                      std::vector<uint8_t>&& ack, uint32_t to, uint16_t port, std::vector<Reply>& replies) {
  auto fault = std::find_if(m_faults.begin(), m_faults.end(), [&](const ScriptedFault& s) {
    return (s.fault.onlyCommand == 0 || s.fault.onlyCommand == command) &&
           (!s.onlyAddress || s.onlyAddress == address);
  });
  if (fault == m_faults.end()) {
    replies.push_back(Reply{std::move(ack), to, port, 0});
    return;
  }
  const AckFault f = fault->fault;
  m_faults.erase(fault);
  switch (f.kind) {
    case AckFault::kLose:
      return;
    case AckFault::kLate:
      replies.push_back(Reply{std::move(ack), to, port, f.delayMs});
      return;
    case AckFault::kDuplicate:
      replies.push_back(Reply{ack, to, port, 0});
      replies.push_back(Reply{std::move(ack), to, port, 0});
      return;
    case AckFault::kStaleFirst: {
      std::vector<uint8_t> stale = ack;
      Put16(stale.data() + 6, requestId == 1 ? 0xFFFF : static_cast<uint16_t>(requestId - 1));
      replies.push_back(Reply{std::move(stale), to, port, 0});
      replies.push_back(Reply{std::move(ack), to, port, f.delayMs});
      return;
    }
    case AckFault::kPendingFirst: {
      std::vector<uint8_t> pending(12, 0);
      Put16(pending.data() + 2, 0x0089);
      Put16(pending.data() + 4, 4);
      Put16(pending.data() + 6, requestId);
      Put16(pending.data() + 10, f.pendingMs);
      replies.push_back(Reply{std::move(pending), to, port, 0});
      replies.push_back(Reply{std::move(ack), to, port, f.delayMs});
      return;
    }
    case AckFault::kWrongAnswer:
      Put16(ack.data() + 2, static_cast<uint16_t>(command + 3));
      replies.push_back(Reply{std::move(ack), to, port, 0});
      return;
  }
}

uint16_t Camera::ReadAccess(uint32_t address, size_t length, uint32_t sender, uint16_t port) const {
  if (DeviceExtras::Owns(address, length)) {
    const bool denied = (Get(kCCP) & 0x1) && !(sender == m_controller && port == m_controllerPort);
    return denied ? kAccessDenied : kSuccess;
  }
  if (address >= kMemorySize || length > kMemorySize - address) return kInvalidAddress;
  if ((Get(kCCP) & 0x1) && !(sender == m_controller && port == m_controllerPort)) return kAccessDenied;
  return kSuccess;
}

uint16_t Camera::WriteAccess(uint32_t address, size_t length, uint32_t sender, uint16_t port) const {
  if (DeviceExtras::Owns(address, length)) {
    if (!(sender == m_controller && port == m_controllerPort)) return kAccessDenied;
    return m_extras->IsWritable(address, length) ? kSuccess : kWriteProtect;
  }
  if (address >= kMemorySize || length > kMemorySize - address) return kInvalidAddress;
  if (!(sender == m_controller && port == m_controllerPort)) return kAccessDenied;
  const uint32_t end = static_cast<uint32_t>(address + length);
  for (const Range& r : kWritable)
    if (address >= r.begin && end <= r.end) return kSuccess;
  if (!m_config.description.empty() && address >= kTestRegisters) return kSuccess;
  if (m_torvik && address >= kFeatureBase + 0x1000 && end <= kMemorySize) return kSuccess;  // checked per register
  for (const Feature& f : Features())
    if (address >= f.address && end <= f.address + 4) return std::strcmp(f.access, "RW") == 0 ? kSuccess : kWriteProtect;
  return kWriteProtect;
}

uint16_t Camera::WriteCCP(uint32_t value, uint32_t sender, uint16_t port) {
  const bool isController = m_controller == sender && m_controllerPort == port;
  if (m_controller != 0 && !isController) {
    const bool switchover = (Get(kCCP) & 0x4) && (value >> 16) == m_config.switchoverKey && (value & 0x3);
    if (!switchover) return kAccessDenied;
  }
  if (value & 0x3) {
    m_controller = sender;
    m_controllerPort = port;
    m_lastControl = Clock::now();
    Put(kCCP, value & 0x7);
  } else {
    m_controller = 0;
    m_controllerPort = 0;
    Put(kCCP, 0);
  }
  return kSuccess;
}

uint16_t Camera::ExtensionRead(uint32_t address, uint8_t* out, size_t length, uint32_t sender, uint16_t port) {
  if ((Get(kCCP) & 0x1) && !(sender == m_controller && port == m_controllerPort)) return kAccessDenied;
  return m_config.extension->Read(address, out, length);
}

// A restart the write asks for ends the control session and silences the camera for a while.
uint16_t Camera::ExtensionWrite(uint32_t address, const uint8_t* data, size_t length, uint32_t sender, uint16_t port) {
  if (!(sender == m_controller && port == m_controllerPort)) return kAccessDenied;
  const uint16_t status = m_config.extension->Write(address, data, length);
  const Extension::Restart restart = m_config.extension->TakeRestart();
  if (restart.silentMs) {
    m_silentFrom = Clock::now() + std::chrono::milliseconds(restart.afterMs);
    m_silentUntil = m_silentFrom + std::chrono::milliseconds(restart.silentMs);
    m_restarts.fetch_add(1);
  }
  return status;
}

// Under m_lock. A restarting camera answers nothing; it comes back without a controller.
bool Camera::RestartSilence() {
  const Clock::time_point now = Clock::now();
  if (m_silentUntil == Clock::time_point{} || now < m_silentFrom) return false;
  if (now < m_silentUntil) {
    m_controller = 0;
    m_controllerPort = 0;
    Put(kCCP, 0);
    m_acquiring.store(false);
    return true;
  }
  m_silentUntil = Clock::time_point{};
  return false;
}

void Camera::Log(const std::string& text) const {
  std::fprintf(stderr, "zo-gev-sim %s: %s\n", m_config.serial.c_str(), text.c_str());
}

// Under m_lock, on the server thread. The camera answers where its registers say, or keeps its old
// address altogether: the sockets move first, and only then the registers.
uint16_t Camera::ApplyForceIP(uint32_t address, uint32_t netmask, uint32_t gateway) {
  if (m_sockets) {
    if (m_config.onAddressTaken) m_config.onAddressTaken(address, netmask);
    if (!MoveSockets(address, netmask)) return kError;
  }
  Put(kCurrentIP, address);
  Put(kCurrentMask, netmask);
  Put(kCurrentGateway, gateway);
  m_config.address = DottedAddress(address);
  m_config.netmask = DottedAddress(netmask);
  return kSuccess;
}

// The new address goes on the camera's link (where the camera may put it there); the camera then answers
// on it only, and hears the directed broadcasts of its new subnet.
bool Camera::MoveSockets(uint32_t address, uint32_t netmask) {
  const std::string target = DottedAddress(address) + "/" + DottedAddress(netmask);
  if (address == Get(kCurrentIP)) {
    // Its sockets stay; only the subnet it hears may change.
    if (m_sockets->subnet < 0) return true;
    int subnet = -1;
    InNamespace(m_config.netnsFd, [&] { subnet = OpenUdp(address | ~netmask, kPort, true, nullptr, true); });
    ::close(m_sockets->subnet);
    m_sockets->subnet = subnet;
    return true;
  }
  std::string why, bindError;
  LinkAddress added;
  bool local = true;
  int unicast = -1, message = -1, subnet = -1;
  InNamespace(m_config.netnsFd, [&] {
    if (address != 0) local = TakeLinkAddress(address, netmask, InterfaceHolding(Get(kCurrentIP)), &added, &why);
    unicast = OpenUdp(address, kPort, false, &bindError, !local);
    message = OpenUdp(address, 0, false, &bindError, !local);
    if (m_sockets->subnet >= 0) subnet = OpenUdp(address | ~netmask, kPort, true, nullptr, true);
    if (unicast < 0 || message < 0) DropLinkAddress(added, nullptr);
  });
  if (unicast < 0 || message < 0) {
    for (int fd : {unicast, message, subnet})
      if (fd >= 0) ::close(fd);
    Log("FORCEIP " + target + " refused, the camera stays at " + m_config.address + ": " + bindError);
    return false;
  }
  if (!local) Log("FORCEIP " + target + ": " + why + "; bound there anyway, but nothing reaches it until the link holds it");
  ::close(m_sockets->unicast);
  ::close(m_sockets->message);
  m_sockets->unicast = unicast;
  m_sockets->message = message;
  if (m_sockets->subnet >= 0) {
    ::close(m_sockets->subnet);
    m_sockets->subnet = subnet;
  }
  Put(kMCSP, LocalPort(message));
  // The address the camera put on its link before goes; taking a primary address off may take the new
  // one of the same subnet with it, so the new one is put back then.
  const LinkAddress previous = m_linkAddress;
  m_linkAddress = added.interfaceIndex ? added : previous.address == address ? previous : LinkAddress{};
  if (previous.interfaceIndex && previous.address != address) {
    InNamespace(m_config.netnsFd, [&] {
      if (!DropLinkAddress(previous, &why)) Log(why);
      if (local && added.interfaceIndex && InterfaceHolding(address) == 0 &&
          !TakeLinkAddress(address, netmask, added.interfaceIndex, &m_linkAddress, &why))
        Log("FORCEIP " + target + ": " + why);
    });
  }
  return true;
}

uint16_t Camera::HandleCommand(uint16_t command, const uint8_t* payload, size_t length, uint32_t sender,
                               uint16_t senderPort, std::vector<uint8_t>& answer) {
  switch (command) {
    case 0x0002: {  // DISCOVERY
      answer.assign(248, 0);
      Put16(answer.data(), m_config.versionMajor);
      Put16(answer.data() + 2, m_config.versionMinor);
      Put32(answer.data() + 4, Get(kDeviceMode));
      Put16(answer.data() + 10, static_cast<uint16_t>(Get(kMACHigh)));
      Put32(answer.data() + 12, Get(kMACLow));
      Put32(answer.data() + 16, Get(kNICCapability) & 0x7);
      Put32(answer.data() + 20, Get(kNICConfiguration) & 0x7);
      Put32(answer.data() + 36, Get(kCurrentIP));
      Put32(answer.data() + 52, Get(kCurrentMask));
      Put32(answer.data() + 68, Get(kCurrentGateway));
      std::memcpy(answer.data() + 72, m_memory.data() + kManufacturer, 32);
      std::memcpy(answer.data() + 104, m_memory.data() + kModel, 32);
      std::memcpy(answer.data() + 136, m_memory.data() + kDeviceVersion, 32);
      std::memcpy(answer.data() + 168, m_memory.data() + kManufacturerInfo, 48);
      std::memcpy(answer.data() + 216, m_memory.data() + kSerial, 16);
      std::memcpy(answer.data() + 232, m_memory.data() + kUserName, 16);
      return kSuccess;
    }
    case 0x0004: {  // FORCEIP
      if (length < 56) return kInvalidParameter;
      const uint64_t mac = (uint64_t(Get16(payload + 2)) << 32) | Get32(payload + 4);
      if (mac != m_config.mac) return 0xFFFF;
      return ApplyForceIP(Get32(payload + 20), Get32(payload + 36), Get32(payload + 52));
    }
    case 0x0080: {  // READREG
      if (length % 4 || length == 0) return kInvalidParameter;
      for (size_t i = 0; i < length / 4; ++i) {
        const uint32_t address = Get32(payload + 4 * i);
        if (address % 4) return kBadAlignment;
        if (m_config.extension && m_config.extension->Claims(address, 4)) {
          answer.resize(answer.size() + 4);
          if (const uint16_t status = ExtensionRead(address, answer.data() + answer.size() - 4, 4, sender, senderPort))
            return status;
          continue;
        }
        if (const uint16_t status = ReadAccess(address, 4, sender, senderPort)) return status;
        answer.resize(answer.size() + 4);
        Put32(answer.data() + answer.size() - 4, ReadValue(address));
        AfterRead(address);
      }
      return kSuccess;
    }
    case 0x0082: {  // WRITEREG
      if (length % 8 || length == 0) return kInvalidParameter;
      uint16_t written = 0;
      uint16_t status = kSuccess;
      for (size_t i = 0; i < length / 8 && status == kSuccess; ++i) {
        const uint32_t address = Get32(payload + 8 * i);
        const uint32_t value = Get32(payload + 8 * i + 4);
        uint8_t word[4];
        Put32(word, value);
        if (address % 4) {
          status = kBadAlignment;
        } else if (m_config.extension && (status = m_config.extension->Filter(address, word, 4)) != kSuccess) {
        } else if (m_config.extension && m_config.extension->Claims(address, 4)) {
          status = ExtensionWrite(address, word, 4, sender, senderPort);
        } else if (address == kCCP) {
          status = WriteCCP(value, sender, senderPort);
        } else if ((status = WriteAccess(address, 4, sender, senderPort)) == kSuccess) {
          uint8_t bytes[4];
          Put32(bytes, value);
          if (address == kSCP + 0x04) {
            status = WriteSCPS(value);
          } else if (const uint16_t refused = m_torvik ? TorvikWriteStatus(address, value) : 0xFFFF;
                     refused != 0xFFFF && refused != kSuccess) {
            status = refused;
          } else if (!m_torvik && !WithinLimits(address, value)) {
            status = kInvalidParameter;
          } else if (!WriteValue(address, bytes, 4)) {
            Put(address, value);
            m_writeLog.push_back({address, value});
            AfterWrite(address);
          }
        }
        if (status == kSuccess) ++written;
      }
      answer.assign(4, 0);
      Put16(answer.data() + 2, written);
      return status;
    }
    case 0x0084: {  // READMEM
      if (length < 8) return kInvalidParameter;
      const uint32_t address = Get32(payload);
      const uint16_t count = Get16(payload + 6);
      if (address % 4 || count % 4) return kBadAlignment;
      if (count > 536) return kInvalidParameter;
      if (m_config.extension && m_config.extension->Claims(address, count)) {
        answer.resize(4 + count);
        Put32(answer.data(), address);
        return ExtensionRead(address, answer.data() + 4, count, sender, senderPort);
      }
      if (const uint16_t status = ReadAccess(address, count, sender, senderPort)) return status;
      answer.resize(4 + count);
      Put32(answer.data(), address);
      if (DeviceExtras::Owns(address, count)) m_extras->Read(address, answer.data() + 4, count);
      else std::memcpy(answer.data() + 4, m_memory.data() + address, count);
      return kSuccess;
    }
    case 0x0086: {  // WRITEMEM
      if (length < 4) return kInvalidParameter;
      const uint32_t address = Get32(payload);
      const size_t count = length - 4;
      if (address % 4 || count % 4) return kBadAlignment;
      answer.assign(4, 0);
      if (m_config.extension)
        if (const uint16_t refused = m_config.extension->Filter(address, payload + 4, count)) return refused;
      if (m_config.extension && m_config.extension->Claims(address, count)) {
        const uint16_t status = ExtensionWrite(address, payload + 4, count, sender, senderPort);
        if (status == kSuccess) Put16(answer.data() + 2, static_cast<uint16_t>(count));
        return status;
      }
      if (const uint16_t status = WriteAccess(address, count, sender, senderPort)) return status;
      if (m_torvik)
        for (size_t at = 0; at < count; at += 4)
          if (const uint16_t refused = TorvikWriteStatus(uint32_t(address + at), Get32(payload + 4 + at));
              refused != 0xFFFF && refused != kSuccess)
            return refused;
      if (!m_torvik)
        for (size_t at = 0; at < count; at += 4)
          if (!WithinLimits(uint32_t(address + at), Get32(payload + 4 + at))) return kInvalidParameter;
      if (!WriteValue(address, payload + 4, count)) {
        std::memcpy(m_memory.data() + address, payload + 4, count);
        for (size_t at = 0; at < count; at += 4) {
          m_writeLog.push_back({static_cast<uint32_t>(address + at), Get(static_cast<uint32_t>(address + at))});
          AfterWrite(static_cast<uint32_t>(address + at));
        }
      }
      Put16(answer.data() + 2, static_cast<uint16_t>(count));
      return kSuccess;
    }
    case 0x0100: {  // ACTION
      if (length < 12) return kInvalidParameter;
      const bool match = Get32(payload) == Get(kActionDeviceKey) && Get32(payload + 4) == Get(kActionGroupKey) &&
                         (Get32(payload + 8) & Get(kActionGroupMask)) != 0;
      if (!match) return 0xFFFF;
      m_actions.fetch_add(1);
      return kSuccess;
    }
    case 0x0040:  // PACKETRESEND: no acknowledge
      QueueResend(payload, length, m_commandFlags);
      return 0xFFFF;
    default:
      return kNotImplemented;
  }
}

// ---------------------------------------------------------------------------------------------
bool Camera::SendMessage(std::vector<uint8_t> datagram) {
  uint32_t destination, port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    destination = Get(kMCDA);
    port = Get(kMCP) & 0xFFFF;
    if (datagram.size() >= 8 && Get16(datagram.data() + 6) == 0xFFFF) {
      Put16(datagram.data() + 6, m_eventRequestId);
      m_eventRequestId = m_eventRequestId == 0xFFFF ? 1 : static_cast<uint16_t>(m_eventRequestId + 1);
    }
  }
  if (!m_sockets || destination == 0 || port == 0) return false;
  SendUdp(m_sockets->message, datagram, destination, static_cast<uint16_t>(port));
  return true;
}

bool Camera::SendEvent(uint16_t eventId, uint64_t timestamp) {
  std::vector<uint8_t> d(8 + 16, 0);
  d[0] = 0x42;
  d[1] = 0x01;
  Put16(d.data() + 2, 0x00C0);
  Put16(d.data() + 4, 16);
  Put16(d.data() + 6, 0xFFFF);  // replaced by the next event request id
  Put16(d.data() + 10, eventId);
  Put16(d.data() + 12, 0xFFFF);
  Put32(d.data() + 16, static_cast<uint32_t>(timestamp >> 32));
  Put32(d.data() + 20, static_cast<uint32_t>(timestamp));
  return SendMessage(std::move(d));
}

bool Camera::SendEventData(uint16_t eventId, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> d(8 + 16, 0);
  d[0] = 0x42;
  d[1] = 0x01;
  Put16(d.data() + 2, 0x00C2);
  Put16(d.data() + 6, 0xFFFF);
  Put16(d.data() + 10, eventId);
  Put16(d.data() + 12, 0xFFFF);
  d.insert(d.end(), data.begin(), data.end());
  Put16(d.data() + 4, static_cast<uint16_t>(d.size() - 8));
  return SendMessage(std::move(d));
}

bool Camera::SendRawMessage(const std::vector<uint8_t>& datagram) { return SendMessage(datagram); }

// ---------------------------------------------------------------------------------------------
// Stream channel 0 (GVSP).
namespace {
constexpr size_t kHistoryBlocks = 32;

// Writes a stream packet header (8 or 20 bytes) to p; returns its size.
size_t WriteStreamHeader(uint8_t* p, bool extended, uint8_t format, uint64_t blockId, uint32_t packetId) {
  const size_t size = extended ? 20 : 8;
  std::memset(p, 0, size);
  if (extended) {
    Put32(p + 4, 0x80000000u | (uint32_t{format} << 24));
    Put32(p + 8, static_cast<uint32_t>(blockId >> 32));
    Put32(p + 12, static_cast<uint32_t>(blockId));
    Put32(p + 16, packetId);
  } else {
    Put16(p + 2, static_cast<uint16_t>(blockId));
    Put32(p + 4, (uint32_t{format} << 24) | (packetId & 0xFFFFFF));
  }
  return size;
}

std::vector<uint8_t> StreamHeader(bool extended, uint8_t format, uint64_t blockId, uint32_t packetId) {
  std::vector<uint8_t> p(extended ? 20 : 8, 0);
  WriteStreamHeader(p.data(), extended, format, blockId, packetId);
  return p;
}
}  // namespace

// A block as it went out. One built whole (chunk data, multi-part) keeps its datagrams; a plain image
// keeps its leader and trailer, and each payload packet is a header made when it is sent and a run
// of the pixel pattern: PixelValue(b, i) repeats every 256 bytes, so every packet's pixels are a
// slice of one shared ramp.
struct Camera::SentBlock {
  uint64_t blockId = 0;
  std::vector<std::vector<uint8_t>> packets;  // built whole: index = packet id
  bool plain = false;
  bool extended = false;
  std::vector<uint8_t> leader, trailer;
  size_t perPacket = 0, total = 0;

  size_t Count() const { return plain ? 2 + (total + perPacket - 1) / perPacket : packets.size(); }
};

namespace {
// ramp[i] = i mod 256, long enough for the largest payload after any start in 0..255.
const uint8_t* Ramp() {
  static const std::vector<uint8_t> ramp = [] {
    std::vector<uint8_t> r(256 + 65536);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
    return r;
  }();
  return ramp.data();
}

// One datagram of a sent block as a head and a body (none for whole packets). A plain payload
// packet's header is written to scratch (20 bytes).
struct PacketView {
  const uint8_t* head;
  size_t headSize;
  const uint8_t* body;
  size_t bodySize;
};

template <typename Block>
PacketView ViewOf(const Block& b, uint32_t id, uint8_t* scratch) {
  if (!b.plain) return {b.packets[id].data(), b.packets[id].size(), nullptr, 0};
  if (id == 0) return {b.leader.data(), b.leader.size(), nullptr, 0};
  if (id + 1 == b.Count()) return {b.trailer.data(), b.trailer.size(), nullptr, 0};
  const size_t offset = size_t{id - 1} * b.perPacket;
  const size_t headSize = WriteStreamHeader(scratch, b.extended, 3, b.blockId, id);
  return {scratch, headSize, Ramp() + static_cast<uint8_t>(b.blockId * 31 + offset),
          std::min(b.perPacket, b.total - offset)};
}

template <typename Block>
std::vector<uint8_t> PacketOf(const Block& b, uint32_t id) {
  uint8_t scratch[20];
  const PacketView v = ViewOf(b, id, scratch);
  std::vector<uint8_t> packet(v.head, v.head + v.headSize);
  if (v.bodySize) packet.insert(packet.end(), v.body, v.body + v.bodySize);
  return packet;
}
}  // namespace

std::shared_ptr<const Camera::SentBlock> Camera::PlanBlock(uint64_t blockId) const {
  auto block = std::make_shared<SentBlock>();
  block->blockId = blockId;
  if (Get(kMultiPartEnable) && m_config.extendedIds) {
    block->packets = BuildMultiPartBlock(blockId);
    return block;
  }
  if (Get(kChunkModeActive)) {
    block->packets = BuildChunkBlock(blockId);
    return block;
  }
  const bool extended = m_config.extendedIds;
  const uint32_t width = Get(kFeatureBase + 0x00), height = Get(kFeatureBase + 0x04);
  const size_t packetSize = Get(kSCP + 0x04) & 0xFFFF;
  const size_t overhead = 28 + (extended ? 20 : 8);
  const uint32_t pixelFormat = Get(kPixelFormat);
  block->plain = true;
  block->extended = extended;
  block->perPacket = packetSize > overhead + 4 ? packetSize - overhead : 4;
  block->total = size_t{width} * height * BytesPerPixel(pixelFormat);

  auto& leader = block->leader;
  leader = StreamHeader(extended, 1, blockId, 0);
  leader.resize(leader.size() + 36, 0);
  uint8_t* l = leader.data() + (extended ? 20 : 8);
  Put16(l + 2, 1);  // image
  const uint64_t timestamp = StampOf(blockId);
  Put32(l + 4, static_cast<uint32_t>(timestamp >> 32));
  Put32(l + 8, static_cast<uint32_t>(timestamp));
  Put32(l + 12, pixelFormat);
  Put32(l + 16, width);
  Put32(l + 20, height);

  auto& trailer = block->trailer;
  trailer = StreamHeader(extended, 2, blockId, static_cast<uint32_t>(block->Count() - 1));
  trailer.resize(trailer.size() + 8, 0);
  uint8_t* t = trailer.data() + (extended ? 20 : 8);
  Put16(t + 2, 1);
  Put32(t + 4, height);
  return block;
}

// The camera's clock in nanoseconds (64 bits) when the block was first planned.
uint64_t Camera::StampOf(uint64_t blockId) const {
  const auto known = m_blockStamps.find(blockId);
  if (known != m_blockStamps.end()) return known->second;
  // A free-running Torvik camera stamps the frame when its exposure began on its own schedule.
  const Clock::time_point taken = m_torvikFrameStart.value_or(Clock::now());
  m_torvikFrameStart.reset();
  const auto stamp =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(taken - m_clockStart).count());
  m_blockStamps.emplace(blockId, stamp);
  while (m_blockStamps.size() > 64) m_blockStamps.erase(m_blockStamps.begin());
  return stamp;
}

std::vector<std::vector<uint8_t>> Camera::BuildBlock(uint64_t blockId) const {
  const auto block = PlanBlock(blockId);
  std::vector<std::vector<uint8_t>> packets;
  packets.reserve(block->Count());
  for (size_t id = 0; id < block->Count(); ++id) packets.push_back(PacketOf(*block, static_cast<uint32_t>(id)));
  return packets;
}

bool Camera::SendFrame(uint64_t blockId) {
  std::lock_guard<std::mutex> sending(m_sendLock);
  std::shared_ptr<const SentBlock> block;
  std::vector<uint32_t> order;  // the ids as they go out: lost ones missing, a duplicate twice
  std::vector<Outgoing> out;    // what the path delivers, in its order
  uint32_t destination, port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    destination = Get(kSCP + 0x18);  // SCDA
    port = Get(kSCP) & 0xFFFF;
    if (!m_sockets || destination == 0 || port == 0) return false;
    block = PlanBlock(blockId);
    m_history.push_back(block);
    if (m_history.size() > kHistoryBlocks) m_history.pop_front();
    std::vector<StreamFault> faults;
    for (auto it = m_streamFaults.begin(); it != m_streamFaults.end();) {
      if (it->blockId == blockId) {
        faults.push_back(*it);
        it = m_streamFaults.erase(it);
      } else {
        ++it;
      }
    }
    auto faultOf = [&](uint32_t id, StreamFault::Kind kind) {
      for (const StreamFault& f : faults)
        if (f.packetId == id && f.kind == kind) return true;
      return false;
    };
    const size_t count = block->Count();
    order.reserve(count + faults.size());
    bool holding = false;
    uint32_t held = 0;
    for (size_t id = 0; id < count; ++id) {
      const auto pid = static_cast<uint32_t>(id);
      bool drop = faultOf(pid, StreamFault::kDrop);
      if (faultOf(pid, StreamFault::kLose)) {
        drop = true;
        m_lostForever.emplace_back(blockId, pid);
        if (m_lostForever.size() > 64) m_lostForever.pop_front();
      }
      if (!drop && m_loss > 0 && id != 0 && id + 1 != count) {
        m_lossState = m_lossState * 1103515245u + 12345u;
        drop = static_cast<double>((m_lossState >> 8) & 0xFFFF) / 65536.0 < m_loss;
      }
      if (drop) {
        m_dropped.fetch_add(1);
        continue;
      }
      if (faultOf(pid, StreamFault::kReorder) && !holding) {
        holding = true;
        held = pid;
        continue;
      }
      order.push_back(pid);
      if (faultOf(pid, StreamFault::kDuplicate)) order.push_back(pid);
      if (holding) {
        order.push_back(held);
        holding = false;
      }
    }
    if (holding) order.push_back(held);
    out = Reorder(block, order);
  }
  // Runs of one block's packets go together; packets the path held back may belong to an older block.
  for (size_t first = 0; first < out.size();) {
    size_t end = first;
    std::vector<uint32_t> ids;
    while (end < out.size() && out[end].block == out[first].block) ids.push_back(out[end++].packetId);
    SendInOrder(*out[first].block, ids, destination, static_cast<uint16_t>(port));
    first = end;
  }
  return true;
}

// A path that reorders: a packet it picks waits until 1 to depth later packets (of this block or the
// next ones) went ahead of it. Called under m_lock.
std::vector<Camera::Outgoing> Camera::Reorder(const std::shared_ptr<const SentBlock>& block,
                                              const std::vector<uint32_t>& order) {
  std::vector<Outgoing> out;
  out.reserve(order.size() + m_held.size());
  for (uint32_t id : order) {
    if (m_reorder > 0 && m_reorderDepth > 0) {
      m_reorderState = m_reorderState * 1103515245u + 12345u;
      if (static_cast<double>((m_reorderState >> 8) & 0xFFFF) / 65536.0 < m_reorder) {
        m_reorderState = m_reorderState * 1103515245u + 12345u;
        m_held.push_back({block, id, 1 + (m_reorderState >> 8) % m_reorderDepth});
        continue;
      }
    }
    out.push_back({block, id, 0});
    for (auto it = m_held.begin(); it != m_held.end();) {
      if (--it->wait == 0) {
        out.push_back(*it);
        it = m_held.erase(it);
      } else {
        ++it;
      }
    }
  }
  return out;
}

// The datagrams go out in batches of one sendmmsg, each a header and its slice of the pattern
// (no copy of the pixels in user space). With segment offload, consecutive datagrams of one size go as
// one run (UDP_SEGMENT: the system cuts it into those datagrams; the last may be shorter); a run the
// system refuses goes again datagram by datagram. A datagram the system refuses (larger than the
// path's MTU, no buffer) is skipped, as a lost packet.
void Camera::SendInOrder(const SentBlock& block, const std::vector<uint32_t>& order, uint32_t destination,
                         uint16_t port) {
  constexpr size_t kMessages = 64;       // per sendmmsg
  constexpr size_t kRunDatagrams = 8;    // per run
  constexpr size_t kRunBytes = 65507;    // the most one UDP send carries
  constexpr size_t kPacedBatchBytes = 256 * 1024;
  const size_t perRun = m_config.streamSegmentOffload ? kRunDatagrams : 1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(destination);
  to.sin_port = htons(port);
  struct Message {
    size_t firstPiece = 0, firstDatagram = 0, datagrams = 0, bytes = 0, segment = 0;
  };
  std::vector<Message> runs(kMessages);
  std::vector<mmsghdr> messages(kMessages);
  std::vector<iovec> pieces(kMessages * kRunDatagrams * 2);
  std::vector<std::array<uint8_t, 20>> heads(kMessages * kRunDatagrams);
  std::vector<size_t> piecesOf(kMessages * kRunDatagrams);  // iovecs of each datagram: 1 or 2
  struct Control {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(uint16_t))];
  };
  std::vector<Control> controls(kMessages);
  auto header = [&](size_t m, size_t firstPiece, size_t count) {
    msghdr& h = messages[m].msg_hdr;
    h = {};
    h.msg_name = &to;
    h.msg_namelen = sizeof(to);
    h.msg_iov = &pieces[firstPiece];
    h.msg_iovlen = count;
  };
  const int fd = m_sockets->stream;
  for (size_t next = 0; next < order.size();) {
    size_t m = 0, piece = 0, head = 0, bytes = 0;
    // A paced batch holds what the link carries in about 200 us at 10 GbE, so the receiver sees no long bursts.
    while (m < kMessages && next < order.size() && (m_config.streamBytesPerSecond == 0 || bytes < kPacedBatchBytes)) {
      Message& run = runs[m];
      run = Message{piece, head, 0, 0, 0};
      while (next < order.size() && run.datagrams < perRun) {
        const PacketView v = ViewOf(block, order[next], heads[head].data());
        const size_t size = v.headSize + v.bodySize;
        if (run.datagrams > 0 && (size > run.segment || run.bytes + size > kRunBytes)) break;
        piecesOf[head++] = v.bodySize ? 2 : 1;
        pieces[piece++] = {const_cast<uint8_t*>(v.head), v.headSize};
        if (v.bodySize) pieces[piece++] = {const_cast<uint8_t*>(v.body), v.bodySize};
        if (run.datagrams++ == 0) run.segment = size;
        run.bytes += size;
        ++next;
        if (size < run.segment) break;  // a shorter one ends a run
      }
      header(m, run.firstPiece, piece - run.firstPiece);
      if (run.datagrams > 1) {
        msghdr& h = messages[m].msg_hdr;
        h.msg_control = controls[m].bytes;
        h.msg_controllen = sizeof(controls[m].bytes);
        cmsghdr* c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const auto segment = static_cast<uint16_t>(run.segment);
        std::memcpy(CMSG_DATA(c), &segment, sizeof(segment));
      }
      bytes += run.bytes;
      ++m;
    }
    for (size_t i = 0; i < m; ++i)
      if (runs[i].segment > m_largestDatagram.load())
        m_largestDatagram.store(static_cast<uint32_t>(runs[i].segment));
    Pace(bytes);
    for (size_t sent = 0; sent < m;) {
      const int r = ::sendmmsg(fd, &messages[sent], static_cast<unsigned>(m - sent), MSG_NOSIGNAL);
      if (r > 0) {
        sent += static_cast<size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      const Message& run = runs[sent];
      if (run.datagrams > 1) {  // the run was refused: datagram by datagram
        size_t p = run.firstPiece;
        for (size_t d = run.firstDatagram; d < run.firstDatagram + run.datagrams; p += piecesOf[d++]) {
          msghdr one{};
          one.msg_name = &to;
          one.msg_namelen = sizeof(to);
          one.msg_iov = &pieces[p];
          one.msg_iovlen = piecesOf[d];
          ::sendmsg(fd, &one, MSG_NOSIGNAL);
        }
      }
      ++sent;
    }
  }
}

// Holds a batch back until a link of streamBytesPerSecond would have carried what went before it;
// sleeps rather than spins. After a pause (or when the sender fell far behind) the pace starts anew.
void Camera::Pace(size_t bytes) {
  const uint64_t rate = m_config.streamBytesPerSecond;
  if (rate == 0) return;
  const auto now = Clock::now();
  if (m_paceDue + std::chrono::milliseconds(2) < now) m_paceDue = now;
  if (m_paceDue > now) std::this_thread::sleep_until(m_paceDue);
  m_paceDue += std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(bytes) * 1e9 / static_cast<double>(rate)));
}

bool Camera::SendRawStream(const std::vector<uint8_t>& datagram) {
  uint32_t destination, port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    destination = Get(kSCP + 0x18);
    port = Get(kSCP) & 0xFFFF;
  }
  if (!m_sockets || destination == 0 || port == 0) return false;
  SendUdp(m_sockets->stream, datagram, destination, static_cast<uint16_t>(port));
  return true;
}

bool Camera::SendRawStreamRun(const std::vector<std::vector<uint8_t>>& datagrams) {
  uint32_t destination, port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    destination = Get(kSCP + 0x18);
    port = Get(kSCP) & 0xFFFF;
  }
  if (!m_sockets || destination == 0 || port == 0) return false;
  return SendDatagramRun(m_sockets->stream, datagrams, destination, static_cast<uint16_t>(port));
}

std::vector<std::vector<uint8_t>> Camera::BlockPackets(uint64_t blockId) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return BuildBlock(blockId);
}

void Camera::AddStreamFault(const StreamFault& fault) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_streamFaults.push_back(fault);
}

void Camera::SetStreamReordering(double fraction, uint32_t depth, uint32_t seed) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_reorder = fraction;
  m_reorderDepth = depth;
  m_reorderState = seed;
  m_held.clear();
}

void Camera::SetStreamLoss(double fraction, uint32_t seed) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_loss = fraction;
  m_lossState = seed;
}

// Called under m_lock from HandleCommand: the packets go out from the server thread.
void Camera::QueueResend(const uint8_t* payload, size_t length, uint8_t flags) {
  const bool extended = (flags & 0x10) != 0;
  if (length < (extended ? 20u : 12u)) return;
  if (Get16(payload) != 0) return;  // only stream channel 0
  uint64_t blockId = extended ? (uint64_t{Get32(payload + 12)} << 32) | Get32(payload + 16) : Get16(payload + 2);
  uint32_t first = Get32(payload + 4), last = Get32(payload + 8);
  if (!extended) {
    first &= 0xFFFFFF;
    last &= 0xFFFFFF;
  }
  for (const auto& block : m_history) {
    const uint64_t id = m_config.extendedIds ? block->blockId : (block->blockId & 0xFFFF);
    if (id != blockId) continue;
    const size_t count = block->Count();
    if (first > last || first >= count) return;
    last = std::min<uint32_t>(last, static_cast<uint32_t>(count - 1));
    for (uint32_t p = first; p <= last; ++p) {
      const bool lost = std::find(m_lostForever.begin(), m_lostForever.end(), std::make_pair(block->blockId, p)) !=
                        m_lostForever.end();
      if (!lost) m_resendOut.push_back(PacketOf(*block, p));
    }
    return;
  }
}

// Bit 31 fires one test packet of the size asked for (block id 0); a size beyond the camera's
// largest packet size is refused, with or without it. The stream socket never fragments, so a packet larger than the path's
// MTU does not arrive.
uint16_t Camera::WriteSCPS(uint32_t value) {
  const uint32_t size = value & 0xFFFF;
  if (size > MaxPacketSize(m_config)) return kInvalidParameter;
  if (value & 0x80000000u) {
    if (size < 28 + 8) return kInvalidParameter;
    if (m_config.answersTestPackets) {
      std::vector<uint8_t> packet = StreamHeader(false, 0, 0, 0);
      packet.resize(size - 28, 0);
      m_testOut.push_back(std::move(packet));
    }
  }
  Put(kSCP + 0x04, value & ~0x80000000u);
  return kSuccess;
}

void Camera::FlushResends() {
  std::vector<std::vector<uint8_t>> out;
  size_t tests = 0;
  uint32_t destination, port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    out.swap(m_resendOut);
    tests = m_testOut.size();
    for (auto& packet : m_testOut) out.push_back(std::move(packet));
    m_testOut.clear();
    destination = Get(kSCP + 0x18);
    port = Get(kSCP) & 0xFFFF;
  }
  if (destination == 0 || port == 0) return;
  // Counted before sending: a receiver that has the packets may read the count at once.
  m_resent.fetch_add(static_cast<uint32_t>(out.size()) - static_cast<uint32_t>(tests));
  for (const auto& packet : out) SendUdp(m_sockets->stream, packet, destination, static_cast<uint16_t>(port));
}

}  // namespace sim::gev
