// sim/gev: the simulated GigE Vision camera's GVCP server.
#include "gev_camera.h"
#include "datagram_time.h"
#include "gev_camera_internal.h"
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
#include "support/byte_order.h"

namespace sim::gev {

namespace {
constexpr uint16_t kPort = 3956;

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

uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof(a);
  return fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 ? ntohs(a.sin_port) : 0;
}
}  // namespace

void SendUdp(int fd, const std::vector<uint8_t>& bytes, uint32_t address, uint16_t port) {
  if (fd < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

Camera::Camera(CameraConfig config) : m_config(std::move(config)), m_memory(kMemorySize, 0) {
  m_extras = std::make_unique<DeviceExtras>(*this);
  BuildModel();
}

Camera::~Camera() { Stop(); }

uint32_t Camera::Get(uint32_t address) const { return zo::LoadBe32(m_memory.data() + address); }
void Camera::Put(uint32_t address, uint32_t value) { zo::StoreBe32(m_memory.data() + address, value); }

void Camera::BuildModel() {
  m_torvik = m_config.personality == "torvik";
  m_settings = m_torvik ? TorvikSettings() : PlainSettings();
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
  for (const Feature& f : Features())
    Put(f.address, f.address == kHeartbeat ? m_config.heartbeatTimeoutMs : RegisterValue(f));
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
  return zo::LoadBe32(bytes);
}

bool Camera::WriteValue(uint32_t address, const uint8_t* data, size_t length) {
  if (!DeviceExtras::Owns(address, length)) return false;
  m_extras->Write(address, data, length);
  return true;
}

void Camera::WriteVersionTexts() {
  std::memset(m_memory.data() + kManufacturerInfo, 0, 48);
  std::memcpy(m_memory.data() + kManufacturerInfo, m_config.manufacturerInfo.data(),
              std::min<size_t>(47, m_config.manufacturerInfo.size()));
  std::memset(m_memory.data() + kDeviceVersion, 0, 32);
  std::memcpy(m_memory.data() + kDeviceVersion, m_config.version.data(), std::min<size_t>(32, m_config.version.size()));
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
  m_poweredUp = Clock::now();
  for (const Feature& f : Features())
    if (f.address >= kFeatureBase) Put(f.address, RegisterValue(f));
  if (m_torvik) InitTorvik();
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
  // The kernel stamps each datagram as it arrives: a command waiting while this thread was held up
  // keeps its time.
  const int on = 1;
  for (int fd : {m_sockets->unicast, m_sockets->subnet, m_sockets->limited})
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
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
      iovec part{buffer, sizeof(buffer)};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof(from);
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof(control);
      const ssize_t got = ::recvmsg(sources[i], &message, MSG_DONTWAIT);
      if (got <= 0) continue;
      if (sources[i] == m_sockets->message) {
        // Acknowledges of our events (EVENT_ACK / EVENTDATA_ACK).
        if (got >= 8 && (zo::LoadBe16(buffer + 2) == 0x00C1 || zo::LoadBe16(buffer + 2) == 0x00C3)) m_eventAcks.fetch_add(1);
        continue;
      }
      std::vector<Reply> replies;
      Process(buffer, static_cast<size_t>(got), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), replies,
              DatagramArrival(message));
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
                     std::vector<Reply>& replies, Clock::time_point arrival) {
  if (length < 8 || data[0] != 0x42) return;
  const uint8_t flags = data[1];
  const uint16_t command = zo::LoadBe16(data + 2);
  const uint16_t payloadLength = zo::LoadBe16(data + 4);
  const uint16_t requestId = zo::LoadBe16(data + 6);
  std::lock_guard<std::mutex> guard(m_lock);
  m_commandFlags = flags;
  m_commandArrival = arrival == Clock::time_point{} ? Clock::now() : arrival;
  ++m_commandCounts[command];
  if (m_silent || RestartSilence()) return;
  Put(kDeviceUptime,
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_poweredUp).count()));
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
  zo::StoreBe16(ack.data(), status);
  zo::StoreBe16(ack.data() + 2, static_cast<uint16_t>(command + 1));
  zo::StoreBe16(ack.data() + 4, static_cast<uint16_t>(answer.size()));
  zo::StoreBe16(ack.data() + 6, requestId);
  if (!answer.empty()) std::memcpy(ack.data() + 8, answer.data(), answer.size());
  std::optional<uint32_t> address;
  if ((command == 0x0080 || command == 0x0084) && payloadLength >= 4 && length >= 12) address = zo::LoadBe32(data + 8);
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
      zo::StoreBe16(stale.data() + 6, requestId == 1 ? 0xFFFF : static_cast<uint16_t>(requestId - 1));
      replies.push_back(Reply{std::move(stale), to, port, 0});
      replies.push_back(Reply{std::move(ack), to, port, f.delayMs});
      return;
    }
    case AckFault::kPendingFirst: {
      std::vector<uint8_t> pending(12, 0);
      zo::StoreBe16(pending.data() + 2, 0x0089);
      zo::StoreBe16(pending.data() + 4, 4);
      zo::StoreBe16(pending.data() + 6, requestId);
      zo::StoreBe16(pending.data() + 10, f.pendingMs);
      replies.push_back(Reply{std::move(pending), to, port, 0});
      replies.push_back(Reply{std::move(ack), to, port, f.delayMs});
      return;
    }
    case AckFault::kWrongAnswer:
      zo::StoreBe16(ack.data() + 2, static_cast<uint16_t>(command + 3));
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
    case 0x0002:  // DISCOVERY
      AnswerDiscovery(answer);
      return kSuccess;
    case 0x0004:  // FORCEIP
      return HandleForceIP(payload, length);
    case 0x0080:  // READREG
      return HandleReadReg(payload, length, sender, senderPort, answer);
    case 0x0082:  // WRITEREG
      return HandleWriteReg(payload, length, sender, senderPort, answer);
    case 0x0084:  // READMEM
      return HandleReadMem(payload, length, sender, senderPort, answer);
    case 0x0086:  // WRITEMEM
      return HandleWriteMem(payload, length, sender, senderPort, answer);
    case 0x0100:  // ACTION
      return HandleAction(payload, length);
    case 0x0040:  // PACKETRESEND: no acknowledge
      QueueResend(payload, length, m_commandFlags);
      return 0xFFFF;
    default:
      return kNotImplemented;
  }
}

void Camera::AnswerDiscovery(std::vector<uint8_t>& answer) const {
  answer.assign(248, 0);
  zo::StoreBe16(answer.data(), m_config.versionMajor);
  zo::StoreBe16(answer.data() + 2, m_config.versionMinor);
  zo::StoreBe32(answer.data() + 4, Get(kDeviceMode));
  zo::StoreBe16(answer.data() + 10, static_cast<uint16_t>(Get(kMACHigh)));
  zo::StoreBe32(answer.data() + 12, Get(kMACLow));
  zo::StoreBe32(answer.data() + 16, Get(kNICCapability) & 0x7);
  zo::StoreBe32(answer.data() + 20, Get(kNICConfiguration) & 0x7);
  zo::StoreBe32(answer.data() + 36, Get(kCurrentIP));
  zo::StoreBe32(answer.data() + 52, Get(kCurrentMask));
  zo::StoreBe32(answer.data() + 68, Get(kCurrentGateway));
  std::memcpy(answer.data() + 72, m_memory.data() + kManufacturer, 32);
  std::memcpy(answer.data() + 104, m_memory.data() + kModel, 32);
  std::memcpy(answer.data() + 136, m_memory.data() + kDeviceVersion, 32);
  std::memcpy(answer.data() + 168, m_memory.data() + kManufacturerInfo, 48);
  std::memcpy(answer.data() + 216, m_memory.data() + kSerial, 16);
  std::memcpy(answer.data() + 232, m_memory.data() + kUserName, 16);
}

uint16_t Camera::HandleForceIP(const uint8_t* payload, size_t length) {
  if (length < 56) return kInvalidParameter;
  const uint64_t mac = (uint64_t(zo::LoadBe16(payload + 2)) << 32) | zo::LoadBe32(payload + 4);
  if (mac != m_config.mac) return 0xFFFF;
  return ApplyForceIP(zo::LoadBe32(payload + 20), zo::LoadBe32(payload + 36), zo::LoadBe32(payload + 52));
}

uint16_t Camera::HandleReadReg(const uint8_t* payload, size_t length, uint32_t sender, uint16_t senderPort,
                               std::vector<uint8_t>& answer) {
  if (length % 4 || length == 0) return kInvalidParameter;
  for (size_t i = 0; i < length / 4; ++i) {
    const uint32_t address = zo::LoadBe32(payload + 4 * i);
    if (address % 4) return kBadAlignment;
    if (m_config.extension && m_config.extension->Claims(address, 4)) {
      answer.resize(answer.size() + 4);
      if (const uint16_t status = ExtensionRead(address, answer.data() + answer.size() - 4, 4, sender, senderPort))
        return status;
      continue;
    }
    if (const uint16_t status = ReadAccess(address, 4, sender, senderPort)) return status;
    answer.resize(answer.size() + 4);
    zo::StoreBe32(answer.data() + answer.size() - 4, ReadValue(address));
    AfterRead(address);
  }
  return kSuccess;
}

uint16_t Camera::HandleWriteReg(const uint8_t* payload, size_t length, uint32_t sender, uint16_t senderPort,
                                std::vector<uint8_t>& answer) {
  if (length % 8 || length == 0) return kInvalidParameter;
  uint16_t written = 0;
  uint16_t status = kSuccess;
  for (size_t i = 0; i < length / 8 && status == kSuccess; ++i) {
    status = WriteRegister(zo::LoadBe32(payload + 8 * i), zo::LoadBe32(payload + 8 * i + 4), sender, senderPort);
    if (status == kSuccess) ++written;
  }
  answer.assign(4, 0);
  zo::StoreBe16(answer.data() + 2, written);
  return status;
}

uint16_t Camera::WriteRegister(uint32_t address, uint32_t value, uint32_t sender, uint16_t senderPort) {
  uint8_t word[4];
  zo::StoreBe32(word, value);
  if (address % 4) return kBadAlignment;
  if (m_config.extension) {
    if (const uint16_t refused = m_config.extension->Filter(address, word, 4)) return refused;
    if (m_config.extension->Claims(address, 4)) return ExtensionWrite(address, word, 4, sender, senderPort);
  }
  if (address == kCCP) return WriteCCP(value, sender, senderPort);
  if (const uint16_t status = WriteAccess(address, 4, sender, senderPort)) return status;
  if (address == kSCP + 0x04) return WriteSCPS(value);
  if (m_torvik) {
    const uint16_t refused = TorvikWriteStatus(address, value);
    if (refused != 0xFFFF && refused != kSuccess) return refused;
  } else if (!WithinLimits(address, value)) {
    return kInvalidParameter;
  }
  if (!WriteValue(address, word, 4)) {
    Put(address, value);
    m_writeLog.push_back({address, value});
    AfterWrite(address);
  }
  return kSuccess;
}

uint16_t Camera::HandleReadMem(const uint8_t* payload, size_t length, uint32_t sender, uint16_t senderPort,
                               std::vector<uint8_t>& answer) {
  if (length < 8) return kInvalidParameter;
  const uint32_t address = zo::LoadBe32(payload);
  const uint16_t count = zo::LoadBe16(payload + 6);
  if (address % 4 || count % 4) return kBadAlignment;
  if (count > 536) return kInvalidParameter;
  if (m_config.extension && m_config.extension->Claims(address, count)) {
    answer.resize(4 + count);
    zo::StoreBe32(answer.data(), address);
    return ExtensionRead(address, answer.data() + 4, count, sender, senderPort);
  }
  if (const uint16_t status = ReadAccess(address, count, sender, senderPort)) return status;
  answer.resize(4 + count);
  zo::StoreBe32(answer.data(), address);
  if (DeviceExtras::Owns(address, count)) m_extras->Read(address, answer.data() + 4, count);
  else std::memcpy(answer.data() + 4, m_memory.data() + address, count);
  return kSuccess;
}

uint16_t Camera::HandleWriteMem(const uint8_t* payload, size_t length, uint32_t sender, uint16_t senderPort,
                                std::vector<uint8_t>& answer) {
  if (length < 4) return kInvalidParameter;
  const uint32_t address = zo::LoadBe32(payload);
  const size_t count = length - 4;
  const uint8_t* data = payload + 4;
  if (address % 4 || count % 4) return kBadAlignment;
  answer.assign(4, 0);
  // CCP and SCPS act on a write (control, test packets, the largest size): a memory write takes them word by
  // word, as register writes.
  auto covers = [&](uint32_t r) { return address <= r && r - address < count; };
  if (covers(kCCP) || covers(kSCP + 0x04)) {
    for (size_t at = 0; at < count; at += 4)
      if (const uint16_t status =
              WriteRegister(static_cast<uint32_t>(address + at), zo::LoadBe32(data + at), sender, senderPort))
        return status;
    zo::StoreBe16(answer.data() + 2, static_cast<uint16_t>(count));
    return kSuccess;
  }
  if (m_config.extension)
    if (const uint16_t refused = m_config.extension->Filter(address, data, count)) return refused;
  if (m_config.extension && m_config.extension->Claims(address, count)) {
    const uint16_t status = ExtensionWrite(address, data, count, sender, senderPort);
    if (status == kSuccess) zo::StoreBe16(answer.data() + 2, static_cast<uint16_t>(count));
    return status;
  }
  if (const uint16_t status = WriteAccess(address, count, sender, senderPort)) return status;
  for (size_t at = 0; at < count; at += 4) {
    const uint32_t word = uint32_t(address + at), value = zo::LoadBe32(data + at);
    if (m_torvik) {
      const uint16_t refused = TorvikWriteStatus(word, value);
      if (refused != 0xFFFF && refused != kSuccess) return refused;
    } else if (!WithinLimits(word, value)) {
      return kInvalidParameter;
    }
  }
  if (!WriteValue(address, data, count)) {
    std::memcpy(m_memory.data() + address, data, count);
    for (size_t at = 0; at < count; at += 4) {
      m_writeLog.push_back({static_cast<uint32_t>(address + at), Get(static_cast<uint32_t>(address + at))});
      AfterWrite(static_cast<uint32_t>(address + at));
    }
  }
  zo::StoreBe16(answer.data() + 2, static_cast<uint16_t>(count));
  return kSuccess;
}

uint16_t Camera::HandleAction(const uint8_t* payload, size_t length) {
  if (length < 12) return kInvalidParameter;
  const bool match = zo::LoadBe32(payload) == Get(kActionDeviceKey) &&
                     zo::LoadBe32(payload + 4) == Get(kActionGroupKey) &&
                     (zo::LoadBe32(payload + 8) & Get(kActionGroupMask)) != 0;
  if (!match) return 0xFFFF;
  m_actions.fetch_add(1);
  return kSuccess;
}

// ---------------------------------------------------------------------------------------------
bool Camera::SendMessage(std::vector<uint8_t> datagram) {
  uint32_t destination, port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    destination = Get(kMCDA);
    port = Get(kMCP) & 0xFFFF;
    if (datagram.size() >= 8 && zo::LoadBe16(datagram.data() + 6) == 0xFFFF) {
      zo::StoreBe16(datagram.data() + 6, m_eventRequestId);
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
  zo::StoreBe16(d.data() + 2, 0x00C0);
  zo::StoreBe16(d.data() + 4, 16);
  zo::StoreBe16(d.data() + 6, 0xFFFF);  // replaced by the next event request id
  zo::StoreBe16(d.data() + 10, eventId);
  zo::StoreBe16(d.data() + 12, 0xFFFF);
  zo::StoreBe32(d.data() + 16, static_cast<uint32_t>(timestamp >> 32));
  zo::StoreBe32(d.data() + 20, static_cast<uint32_t>(timestamp));
  return SendMessage(std::move(d));
}

bool Camera::SendEventData(uint16_t eventId, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> d(8 + 16, 0);
  d[0] = 0x42;
  d[1] = 0x01;
  zo::StoreBe16(d.data() + 2, 0x00C2);
  zo::StoreBe16(d.data() + 6, 0xFFFF);
  zo::StoreBe16(d.data() + 10, eventId);
  zo::StoreBe16(d.data() + 12, 0xFFFF);
  d.insert(d.end(), data.begin(), data.end());
  zo::StoreBe16(d.data() + 4, static_cast<uint16_t>(d.size() - 8));
  return SendMessage(std::move(d));
}

bool Camera::SendRawMessage(const std::vector<uint8_t>& datagram) { return SendMessage(datagram); }
}  // namespace sim::gev
