// The GVCP client's broadcasts: discovery, FORCEIP and ACTION commands.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "loopback_link.h"
#include "gvcp_client.h"
#include "support/log_writer.h"
#include "support/network_utils.h"
#include "support/string_utils.h"
#include "support/system_info.h"
#include "support/thread.h"
#include "text_to_number.h"

namespace zo::GigEVision {

using Clock = std::chrono::steady_clock;

namespace {
constexpr const char* kBroadcastName = "zo::GigEVision::GigEVisionClient::Broadcast";
constexpr const char* kFetchName = "zo::GigEVision::GigEVisionClient::FetchBroadcastResponses";

struct Target {
  std::unique_ptr<UdpSocket> socket;
  uint16_t requestId;
  const BroadcastRequest* request;
};

// Reads what one broadcast socket holds; keeps acknowledges of the expected size, id and answer.
void Fetch(LogMsgWriter* writer, Target& target, std::vector<BroadcastResponse>& responses, size_t expectedSize,
           uint16_t command, int& remaining) {
  uint8_t buffer[kMaxMessageSize];
  for (;;) {
    uint32_t sender = 0;
    const long got = target.socket->ReceiveFrom(buffer, sizeof(buffer), &sender, nullptr);
    if (got < 0) return;
    if (static_cast<size_t>(got) != expectedSize) {
      if (writer)
        writer->writeWarning("%s(%d): Wrong message size. Got: %d bytes, expected: %d. Skipping response.\n", kFetchName,
                             __LINE__, static_cast<int>(got), static_cast<int>(expectedSize));
      continue;
    }
    GVCPAckHeader header{};
    uint32_t pending = 0;
    const AckVerdict verdict = ClassifyAck(buffer, static_cast<size_t>(got), command, target.requestId, &header, &pending);
    if (verdict == AckVerdict::kStale || verdict == AckVerdict::kBadLength || verdict == AckVerdict::kTooShort) {
      if (writer)
        writer->writeWarning("%s(%d): Wrong ack_id. Got: 0x%04x, expected: 0x%04x. Skipping response.\n", kFetchName,
                             __LINE__, header.ack_id, target.requestId);
      continue;
    }
    if (verdict != AckVerdict::kAnswer) {
      if (writer)
        writer->writeWarning("%s(%d): Wrong response. Got: %s, expected: %s. Skipping response.\n", kFetchName, __LINE__,
                             GVCPCommandToString(header.answer).c_str(),
                             GVCPCommandToString(static_cast<uint16_t>(command + 1)).c_str());
      continue;
    }
    if (target.request->destination == 0xFFFFFFFFu && !target.request->adapterAddress.empty() &&
        target.request->adapterAddress != "127.0.0.1" &&
        IsIPUnreachable(target.request->adapterAddress, zo::IPToString(sender))) {
      if (writer)
        writer->writeWarning("%s(%d): Message discarded! %s(ACK id: 0x%04x).\n", kFetchName, __LINE__,
                             zo::IPToString(sender).c_str(), header.ack_id);
      continue;
    }
    BroadcastResponse response;
    response.bytes.assign(buffer, buffer + got);
    response.sender = sender;
    response.destination = target.request->destination;
    responses.push_back(std::move(response));
    if (remaining > 0 && --remaining == 0) return;
  }
}
}  // namespace

bool GigEVisionClient::Broadcast(const std::vector<BroadcastRequest>& requests,
                                 std::vector<BroadcastResponse>& responses, size_t expectedSize, uint16_t command,
                                 uint32_t timeoutMs, uint8_t flags, int expectedResponses) {
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  responses.clear();
  std::vector<Target> targets;
  for (const BroadcastRequest& request : requests) {
    // What the loopback link sends stays on it: a broadcast from 127.x would leave by another link.
    if (!request.adapterAddress.empty() && IsLoopbackAddress(zo::IPStringToUInt32(request.adapterAddress)) &&
        !IsLoopbackAddress(request.destination))
      continue;
    Target target{std::make_unique<UdpSocket>(), m_requestId, &request};
    if (!target.socket->Valid() && m_writer)
      m_writer->writeError("%s(%d): ERROR creating the socket: %d.\n", kBroadcastName, __LINE__, errno);
    if (!request.adapterAddress.empty()) {
      if (const int error = target.socket->Bind(zo::IPStringToUInt32(request.adapterAddress), 0); error && m_writer)
        m_writer->writeError("%s: ERROR during call to bind %d.\n", kBroadcastName, error);
    }
    if (const int error = target.socket->EnableBroadcast(); error && m_writer)
      m_writer->writeError("%s(%d): ERROR during call to setsockopt SO_BROADCAST %d.\n", kBroadcastName, __LINE__, error);
    const size_t length = std::min(request.length, kMaxPayloadSize);
    PrepareGVCPHeader(command, m_writer, flags, m_requestId, m_command, static_cast<uint16_t>(length + kHeaderSize));
    if (length) std::memcpy(m_command + kHeaderSize, request.payload, length);
    const long sent = target.socket->SendTo(request.destination, kGVCPPort, m_command, length + kHeaderSize);
    if (sent < 0 && m_writer)
      m_writer->writeError("%s(%d): ERROR during call to sendto %d.\n", kBroadcastName, __LINE__, static_cast<int>(-sent));
    targets.push_back(std::move(target));
    AdvanceRequestId();
  }
  int remaining = expectedResponses;
  if (!(flags & kFlagAckRequired)) return true;
  if (expectedResponses == 0) {
    // No count to wait for: the whole timeout, then whatever arrived.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (Clock::time_point now = Clock::now(); now < end && !(m_abandoned && m_abandoned()); now = Clock::now())
      SleepMilliseconds(
          std::min<uint64_t>(20, std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1));
    for (Target& t : targets) Fetch(m_writer, t, responses, expectedSize, command, remaining);
    return true;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // With no expected count every round lasts the whole timeout; otherwise until all arrived.
  while (Clock::now() < deadline && (expectedResponses == 0 || remaining > 0)) {
    std::vector<pollfd> fds;
    for (const Target& t : targets) fds.push_back(pollfd{t.socket->Descriptor(), POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, left)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (m_writer) m_writer->writeError("%s: Socket error: %d.\n", kBroadcastName, errno);
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents & POLLIN) Fetch(m_writer, targets[i], responses, expectedSize, command, remaining);
  }
  return expectedResponses == 0 || remaining <= 0;
}

bool GigEVisionClient::Discover(uint32_t deviceAddress, DiscoveryAck* out, uint32_t timeoutMs,
                                const std::string& adapterAddress) {
  std::memset(out, 0, sizeof(*out));
  UdpSocket socket;
  if (const int error = socket.Bind(zo::IPStringToUInt32(adapterAddress), 0)) {
    if (m_writer)
      m_writer->writeError("%s(%d): Socket bind error %d(%s).\n", "zo::GigEVision::GigEVisionClient::Discover", __LINE__,
                           error, FormatSystemErrorMessage(error).c_str());
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  PrepareGVCPHeader(DISCOVERY_CMD, m_writer, kFlagAckRequired, m_requestId, m_command, kHeaderSize);
  if (socket.SendTo(deviceAddress, kGVCPPort, m_command, kHeaderSize) < 0) return false;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int ready = socket.WaitReadable(static_cast<int>(std::max<long long>(0, left)));
    if (ready <= 0) {
      if (m_writer) {
        if (ready < 0)
          m_writer->writeError("%s(%s, %d): ERROR: %d while waiting for data (current request id: 0x%04x).\n",
                               "zo::GigEVision::GigEVisionClient::Discover", "cvDiscovery", 548, -ready, m_requestId);
        else
          m_writer->writeWarning("%s(%s, %d): Timeout while waiting for acknowledge for request id 0x%04x.\n",
                                 "zo::GigEVision::GigEVisionClient::Discover", "cvDiscovery", 548, m_requestId);
      }
      break;
    }
    uint32_t sender = 0;
    const long got = socket.ReceiveFrom(m_ack, sizeof(m_ack), &sender, nullptr);
    // Only the asked device's answer counts; other datagrams leave the deadline as it is.
    if (got < 0 || sender != deviceAddress) continue;
    GVCPAckHeader header{};
    uint32_t pending = 0;
    const AckVerdict verdict = ClassifyAck(m_ack, static_cast<size_t>(got), DISCOVERY_CMD, m_requestId, &header, &pending);
    if (verdict == AckVerdict::kUnexpected) {
      if (m_writer)
        m_writer->writeError("%s(%s, %d): ERROR: Unexpected response: 0x%04x while 0x%04x was expected.\n",
                             "zo::GigEVision::GigEVisionClient::Discover", "cvDiscovery", 548, header.answer, 3);
      break;
    }
    if (verdict != AckVerdict::kAnswer || static_cast<size_t>(got) < kDiscoveryAckSize) continue;
    std::memcpy(out, m_ack, kDiscoveryAckSize);
    out->ToHostOrder();
    AdvanceRequestId();
    return true;
  }
  AdvanceRequestId();
  return false;
}

void GigEVisionClient::DiscoverInSubnet(std::vector<DiscoveryAck>& out, uint32_t timeoutMs,
                                        const std::string& adapterAddress, const std::string& netmask,
                                        bool alsoLimitedBroadcast) {
  if (adapterAddress.empty() || netmask.empty())
    throw EGigEInvalidInputData("Either the IP or netmask needed for this call is empty");
  const uint32_t address = zo::IPStringToUInt32(adapterAddress);
  const uint32_t mask = zo::IPStringToUInt32(netmask);
  std::vector<BroadcastRequest> requests(1);
  requests[0].adapterAddress = adapterAddress;
  requests[0].destination = address | ~mask;
  if (alsoLimitedBroadcast) {
    requests.push_back(requests[0]);
    requests[1].destination = 0xFFFFFFFFu;
  }
  for (const uint8_t flags : {kFlagAckRequired, static_cast<uint8_t>(kFlagAckRequired | kFlagBroadcastAck)}) {
    std::vector<BroadcastResponse> responses;
    Broadcast(requests, responses, kDiscoveryAckSize, DISCOVERY_CMD, timeoutMs, flags, 0);
    for (const BroadcastResponse& response : responses) {
      DiscoveryAck ack;
      std::memcpy(&ack, response.bytes.data(), kDiscoveryAckSize);
      ack.ToHostOrder();
      // A device answers from its own address: anything else speaks for another device.
      if (ack.currentIP != response.sender) {
        if (m_writer)
          m_writer->writeWarning("%s: Discovery acknowledge from %s claims address %s. Skipping response.\n",
                                 "zo::GigEVision::GigEVisionClient::DiscoverInSubnet",
                                 zo::IPToString(response.sender).c_str(), zo::IPToString(ack.currentIP).c_str());
        continue;
      }
      const bool known = std::any_of(out.begin(), out.end(), [&](const DiscoveryAck& a) { return a.MAC() == ack.MAC(); });
      if (!known) out.push_back(ack);
    }
    if (!alsoLimitedBroadcast) break;
  }
}

bool GigEVisionClient::FindDeviceByMAC(uint64_t mac, uint32_t timeoutMs, const std::string& adapterAddress,
                                       const std::string& netmask) {
  std::vector<DiscoveryAck> found;
  DiscoverInSubnet(found, timeoutMs, adapterAddress, netmask, false);
  return std::any_of(found.begin(), found.end(), [&](const DiscoveryAck& a) { return a.MAC() == mac; });
}

bool GigEVisionClient::ForceIP(uint16_t macHigh, uint32_t macLow, uint32_t address, uint32_t netmask, uint32_t gateway,
                               const std::string& adapterAddress, uint32_t timeoutMs, GVCPAckHeader* ack,
                               uint32_t knownDeviceAddress) {
  if (ack) std::memset(ack, 0, sizeof(*ack));
  uint8_t payload[56] = {};
  zo::StoreBe16(payload + 2, macHigh);
  zo::StoreBe32(payload + 4, macLow);
  std::memcpy(payload + 20, &address, 4);
  std::memcpy(payload + 36, &netmask, 4);
  std::memcpy(payload + 52, &gateway, 4);
  std::vector<BroadcastRequest> requests(1);
  requests[0].adapterAddress = adapterAddress;
  requests[0].payload = payload;
  requests[0].length = sizeof(payload);
  requests[0].destination = 0xFFFFFFFFu;
  std::vector<BroadcastResponse> responses;
  Broadcast(requests, responses, kHeaderSize, FORCEIP_CMD, timeoutMs,
            static_cast<uint8_t>(kFlagAckRequired | kFlagBroadcastAck), 0);
  // Only the forced device may answer: from its new address or from the one it had.
  const uint32_t newAddress = NetworkToHost32(address);
  for (const BroadcastResponse& response : responses) {
    if (response.sender != newAddress && (knownDeviceAddress == 0 || response.sender != knownDeviceAddress)) continue;
    GVCPAckHeader header;
    std::memcpy(&header, response.bytes.data(), sizeof(header));
    header.ToHostOrder();
    if (ack) *ack = header;
    return header.status == GEV_STATUS_SUCCESS;
  }
  return false;
}

void GigEVisionClient::ParseMACHexString(const std::string& text, uint32_t* high, uint32_t* low) {
  if (text.size() != 12 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw EGigEInvalidInputData(text + " is not valid MAC address");
  uint16_t high16 = 0;
  if (TextToUInt16(text.substr(0, 4), &high16, true) != 0 || TextToUInt32(text.substr(4), low, true) != 0)
    throw EGigEInvalidInputData(text + " is not valid MAC address or could not be converted correctly");
  *high = high16;
}

bool GigEVisionClient::ForceIPFromStrings(const std::string& mac, const std::string& address,
                                          const std::string& netmask, const std::string& gateway,
                                          const std::string& adapterAddress, uint32_t timeoutMs, GVCPAckHeader* ack,
                                          uint32_t knownDeviceAddress) {
  uint32_t high = 0, low = 0;
  ParseMACHexString(mac, &high, &low);
  return ForceIP(static_cast<uint16_t>(high), low, ParseIPv4(address), ParseIPv4(netmask), ParseIPv4(gateway),
                 adapterAddress, timeoutMs, ack, knownDeviceAddress);
}

namespace {
size_t PrepareAction(uint8_t* payload, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, bool scheduled,
                     uint64_t actionTime) {
  zo::StoreBe32(payload, deviceKey);
  zo::StoreBe32(payload + 4, groupKey);
  zo::StoreBe32(payload + 8, groupMask);
  if (!scheduled) return 12;
  zo::StoreBe32(payload + 12, static_cast<uint32_t>(actionTime >> 32));
  zo::StoreBe32(payload + 16, static_cast<uint32_t>(actionTime));
  return 20;
}
uint8_t ActionFlags(bool scheduled, bool ackRequired) {
  return static_cast<uint8_t>((scheduled ? kFlagScheduledAction : 0) | (ackRequired ? kFlagAckRequired : 0));
}
}  // namespace

bool GigEVisionClient::SendActionCommand(const std::string& deviceAddress, uint32_t deviceKey, uint32_t groupKey,
                                         uint32_t groupMask, bool scheduled, uint64_t actionTime, bool ackRequired,
                                         GVCPAckHeader* ack) {
  const bool connectedForCall = !IsConnected();
  if (connectedForCall) {
    std::lock_guard<std::recursive_mutex> guard(m_controlLock);
    if (!m_control->Valid()) m_control = std::make_unique<UdpSocket>();
    m_control->Connect(zo::IPStringToUInt32(deviceAddress), kGVCPPort);
  }
  bool result = false;
  {
    std::lock_guard<std::recursive_mutex> guard(m_controlLock);
    if (m_control->IsConnected()) {
      uint8_t payload[20];
      const size_t length = PrepareAction(payload, deviceKey, groupKey, groupMask, scheduled, actionTime);
      PrepareGVCPHeader(ACTION_CMD, m_writer, ActionFlags(scheduled, ackRequired), m_requestId, m_command,
                        static_cast<uint16_t>(kHeaderSize + length));
      std::memcpy(m_command + kHeaderSize, payload, length);
      result = SendChecked(ACTION_CMD, nullptr, kHeaderSize + length, ackRequired, 0);
      if (result && ackRequired && ack) CopyHeaderOut(ack);
    }
    if (connectedForCall) m_control = std::make_unique<UdpSocket>();
  }
  return result;
}

void GigEVisionClient::CopyHeaderOut(GVCPAckHeader* ack) const { std::memcpy(ack, m_ack, sizeof(*ack)); }

int GigEVisionClient::BroadcastActionCommand(uint32_t adapterAddress, uint32_t netmask, uint32_t deviceKey,
                                             uint32_t groupKey, uint32_t groupMask, int* succeeded, bool scheduled,
                                             uint64_t actionTime, bool ackRequired, int expectedResponses,
                                             uint32_t timeoutMs) {
  uint8_t payload[20];
  std::vector<BroadcastRequest> requests(1);
  requests[0].adapterAddress = zo::IPToString(adapterAddress);
  requests[0].payload = payload;
  requests[0].length = PrepareAction(payload, deviceKey, groupKey, groupMask, scheduled, actionTime);
  requests[0].destination = netmask == 0xFFFFFFFFu ? 0xFFFFFFFFu : (adapterAddress & netmask) | ~netmask;
  std::vector<BroadcastResponse> responses;
  // Fewer answers than expected (Broadcast returns false) do not make the ones that came failures.
  Broadcast(requests, responses, kHeaderSize, ACTION_CMD, timeoutMs, ActionFlags(scheduled, ackRequired),
            expectedResponses);
  int ok = 0;
  for (const BroadcastResponse& response : responses)
    if (zo::LoadBe16(response.bytes.data()) == GEV_STATUS_SUCCESS) ++ok;
  if (succeeded) *succeeded = ok;
  return static_cast<int>(responses.size());
}

}  // namespace zo::GigEVision
