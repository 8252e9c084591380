// The GVCP client: control-channel transactions, broadcasts and discovery.
#include "gvcp_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "events.h"
#include "support/log_writer.h"
#include "support/string_utils.h"
#include "support/system_info.h"
#include "support/network_utils.h"

namespace zo::GigEVision {

using Clock = std::chrono::steady_clock;

template <typename T>
void Observable<T>::Notify(const T& message) {
  std::lock_guard<std::mutex> guard(m_observerLock);
  for (Observer<T>* observer : m_observers) observer->Update(message);
}
template class Observable<GVCPMessage>;

namespace {
constexpr const char* kSendChecked = "zo::GigEVision::GigEVisionClient::SendChecked";

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

GigEVisionClient::GigEVisionClient(LogMsgWriter* writer) : m_writer(writer), m_control(std::make_unique<UdpSocket>()) {}

GigEVisionClient::~GigEVisionClient() {
  StopListener();
  CloseControlSocket();
}

uint16_t GigEVisionClient::RequestId() const {
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  return m_requestId;
}

// ---------------------------------------------------------------------------------------------
// Control channel
// ---------------------------------------------------------------------------------------------
int GigEVisionClient::Connect(const std::string& deviceAddress, const std::string& adapterAddress) {
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  if (m_control->IsConnected()) return 0;
  if (!m_control->Valid()) m_control = std::make_unique<UdpSocket>();
  if (const int error = m_control->Bind(zo::IPStringToUInt32(adapterAddress), 0)) {
    if (m_writer) {
      m_writer->writeError("%s(%d): Calling 'bind' for a GVCP socket connection on adapter '%s' did fail with error "
                           "code %d returned by the operating system\n",
                           "zo::GigEVision::GigEVisionClient::Connect", __LINE__, adapterAddress.c_str(), error);
    }
  }
  const uint32_t device = zo::IPStringToUInt32(deviceAddress);
  if (device == 0) return EINVAL;
  return m_control->Connect(device, kGVCPPort);
}

bool GigEVisionClient::Reconnect(const std::string& deviceAddress, const std::string& adapterAddress) {
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  m_control = std::make_unique<UdpSocket>();
  m_unansweredSince.store(Clock::time_point{});
  if (const int error = m_control->Bind(zo::IPStringToUInt32(adapterAddress), 0)) {
    if (m_writer) {
      m_writer->writeError("%s(%d): Socket bind error %d(%s).\n", "zo::GigEVision::GigEVisionClient::Reconnect",
                           __LINE__, error, FormatSystemErrorMessage(error).c_str());
    }
    return false;
  }
  const uint32_t device = zo::IPStringToUInt32(deviceAddress);
  const int error = device ? m_control->Connect(device, kGVCPPort) : EINVAL;
  if (error && m_writer) {
    m_writer->writeError("%s(%d): Socket connect error %d(%s).\n", "zo::GigEVision::GigEVisionClient::Reconnect",
                         __LINE__, error, FormatSystemErrorMessage(error).c_str());
  }
  return m_control->IsConnected();
}

int GigEVisionClient::CloseControlSocket() {
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  return m_control->Close();
}

bool GigEVisionClient::IsConnected() const {
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  return m_control->IsConnected();
}

uint32_t GigEVisionClient::ControlLocalAddress() const {
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  return m_control->IsConnected() ? m_control->LocalAddress() : 0;
}

uint16_t GigEVisionClient::ControlLocalPort() const {
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  return m_control->IsConnected() ? m_control->LocalPort() : 0;
}

uint32_t GigEVisionClient::ControlRemoteAddress() const {
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  return m_control->RemoteAddress();
}

// One attempt waits for its acknowledge until its deadline; a PENDING_ACK moves the deadline (a
// bounded number of times), a stale acknowledge does not. No attempt passes the transaction limit.
bool GigEVisionClient::SendChecked(uint16_t command, int* socketResult, size_t length, bool ackRequired,
                                   size_t minimumData) {
  const int32_t retries = m_retryCount.load();
  if (retries < 0) return false;
  const std::string name = GVCPCommandToString(command);
  if (ackRequired && Clock::now() - m_unansweredSince.load() < std::chrono::milliseconds(kUnansweredQuietMs)) {
    if (socketResult) *socketResult = 0;
    return false;
  }
  bool heard = false;  // any packet of the device during the transaction
  const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(kTransactionLimitMs);
  int result = 0;
  // Keep-alive reads take the ids after the transaction's; the next transaction starts past them.
  uint16_t lastId = m_requestId;
  for (int32_t attempt = 0; attempt <= retries && Clock::now() < limit; ++attempt) {
    const long sent = m_control->Send(m_command, length);
    Clock::time_point lastSent = Clock::now();
    if (sent < 0) result = static_cast<int>(-sent);
    if (sent < 0 && m_writer) {
      m_writer->writeError("%s(%s, %d): ERROR: %d while sending command.\n", kSendChecked, name.c_str(),
                           static_cast<int>(length), static_cast<int>(-sent));
    }
    if (!ackRequired) {
      AdvanceRequestId();
      if (socketResult) *socketResult = result;
      return true;
    }
    Clock::time_point deadline = std::min(limit, Clock::now() + std::chrono::milliseconds(m_messageTimeout.load()));
    int pendings = 0;
    Clock::time_point pendingEnd = limit;
    for (;;) {
      const uint32_t keepAlive = pendings > 0 ? m_keepAlivePeriod.load() : 0;
      const Clock::time_point wake =
          keepAlive ? std::min(deadline, lastSent + std::chrono::milliseconds(keepAlive)) : deadline;
      const int ready = m_control->WaitReadable(RemainingMs(wake));
      if (ready == 0 && wake < deadline) {
        SendKeepAlive(lastId);
        lastSent = Clock::now();
        continue;
      }
      if (ready <= 0) {
        result = ready < 0 ? -ready : 0;
        if (!m_writer) break;
        if (ready < 0) {
          m_writer->writeError("%s(%s, %d): ERROR: %d while waiting for data (current request id: 0x%04x).\n",
                               kSendChecked, name.c_str(), static_cast<int>(length), result, m_requestId);
        } else {
          m_writer->writeWarning("%s(%s, %d): Timeout while waiting for acknowledge for request id 0x%04x.\n",
                                 kSendChecked, name.c_str(), static_cast<int>(length), m_requestId);
        }
        break;
      }
      const long got = m_control->ReceiveFrom(m_ack, sizeof(m_ack), nullptr, nullptr);
      if (got < 0) continue;  // a queued ICMP error or a race with another reader: wait on
      heard = true;
      GVCPAckHeader header{};
      uint32_t pendingMs = 0;
      const AckVerdict verdict = ClassifyAck(m_ack, static_cast<size_t>(got), command, m_requestId, &header, &pendingMs);
      if (verdict == AckVerdict::kTooShort || verdict == AckVerdict::kBadLength || verdict == AckVerdict::kStale)
        continue;
      if (verdict == AckVerdict::kPending) {
        if (++pendings > kMaxPendingAcksPerAttempt) {
          if (m_writer)
            m_writer->writeWarning("%s(%s, %d): Too many PENDING_ACKs for request id 0x%04x.\n", kSendChecked,
                                   name.c_str(), static_cast<int>(length), m_requestId);
          break;
        }
        // A PENDING_ACK holds the control channel (and with it the heartbeat): the attempt waits
        // at most the device's own maximum from its first one, then the next attempt goes out.
        if (pendings == 1) pendingEnd = Clock::now() + std::chrono::milliseconds(m_pendingLimit.load());
        deadline = std::min({limit, pendingEnd, Clock::now() + std::chrono::milliseconds(pendingMs)});
        continue;
      }
      if (verdict == AckVerdict::kUnexpected) {
        if (m_writer)
          m_writer->writeError("%s(%s, %d): ERROR: Unexpected response: 0x%04x while 0x%04x was expected.\n",
                               kSendChecked, name.c_str(), static_cast<int>(length), header.answer,
                               static_cast<uint16_t>(command + 1));
        break;
      }
      if (header.status == GEV_STATUS_SUCCESS && header.length < minimumData) {
        if (m_writer)
          m_writer->writeError("%s(%s, %d): ERROR: Acknowledge for request id 0x%04x carries %u bytes, %u expected.\n",
                               kSendChecked, name.c_str(), static_cast<int>(length), m_requestId,
                               unsigned(header.length), unsigned(minimumData));
        break;
      }
      std::memcpy(m_ack, &header, sizeof(header));
      m_requestId = NextRequestId(lastId);
      m_unansweredSince.store(Clock::time_point{});
      if (socketResult) *socketResult = 0;
      return true;
    }
  }
  m_requestId = NextRequestId(lastId);
  if (socketResult) *socketResult = result;
  if (heard) {
    m_unansweredSince.store(Clock::time_point{});
  } else {
    if (m_writer)
      m_writer->writeWarning(
          "%s(%s): The device answered none of %d attempts; transactions in the next %u ms fail at once.\n",
          kSendChecked, name.c_str(), int(retries) + 1, kUnansweredQuietMs);
    m_unansweredSince.store(Clock::now());
  }
  return false;
}

// Its acknowledge carries another id than the held transaction's and is dropped as stale.
void GigEVisionClient::SendKeepAlive(uint16_t& lastId) {
  lastId = NextRequestId(lastId);
  if (!PrepareGVCPHeader(READREG_CMD, m_writer, kFlagAckRequired, lastId, m_keepAlive, sizeof(m_keepAlive)))
    return;
  zo::StoreBe32(m_keepAlive + kHeaderSize, Bootstrap::CCP);
  const long sent = m_control->Send(m_keepAlive, sizeof(m_keepAlive));
  if (sent < 0 && m_writer) {
    m_writer->writeError("%s(%s, %d): ERROR: %d while sending command.\n", kSendChecked,
                         GVCPCommandToString(READREG_CMD).c_str(), static_cast<int>(sizeof(m_keepAlive)),
                         static_cast<int>(-sent));
  }
}

namespace {
void CopyHeader(const uint8_t* ack, GVCPAckHeader* header) {
  if (header) std::memcpy(header, ack, sizeof(*header));
}
}  // namespace

bool GigEVisionClient::ReadRegisters(void* destination, size_t count, const std::vector<uint32_t>& addresses,
                                     GVCPAckHeader* ack, int* socketResult) {
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  if (!m_control->IsConnected() || addresses.empty()) return false;
  const size_t length = kHeaderSize + 4 * addresses.size();
  if (!PrepareGVCPHeader(READREG_CMD, m_writer, kFlagAckRequired, m_requestId, m_command, static_cast<uint16_t>(length)))
    return false;
  for (size_t i = 0; i < addresses.size(); ++i) zo::StoreBe32(m_command + kHeaderSize + 4 * i, addresses[i]);
  if (destination && count) std::memset(destination, 0, count);
  if (!SendChecked(READREG_CMD, socketResult, length, true, 4 * addresses.size())) return false;
  CopyHeader(m_ack, ack);
  const GVCPAckHeader* header = reinterpret_cast<const GVCPAckHeader*>(m_ack);
  if (destination) std::memcpy(destination, m_ack + kHeaderSize, std::min<size_t>({count, kMaxPayloadSize, header->length}));
  return true;
}

bool GigEVisionClient::ReadRegister(void* destination, size_t count, uint32_t address, GVCPAckHeader* ack,
                                    int* socketResult) {
  return ReadRegisters(destination, count, {address}, ack, socketResult);
}

bool GigEVisionClient::WriteRegisters(const uint8_t* pairs, size_t length, WriteAck* ack, int* socketResult) {
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  if (!m_control->IsConnected()) return false;
  const size_t total = kHeaderSize + length;
  if (!PrepareGVCPHeader(WRITEREG_CMD, m_writer, kFlagAckRequired, m_requestId, m_command, static_cast<uint16_t>(total)))
    return false;
  std::memcpy(m_command + kHeaderSize, pairs, length);
  if (!SendChecked(WRITEREG_CMD, socketResult, total, true, 0)) return false;
  if (ack) {
    std::memset(ack, 0, sizeof(*ack));
    CopyHeader(m_ack, &ack->header);
    if (ack->header.length >= 4) {
      ack->reserved = zo::LoadBe16(m_ack + 8);
      ack->index = zo::LoadBe16(m_ack + 10);
    }
  }
  return true;
}

bool GigEVisionClient::WriteRegister(uint32_t address, uint32_t valueNetworkOrder, WriteAck* ack, int* socketResult) {
  uint8_t pair[8];
  zo::StoreBe32(pair, address);
  std::memcpy(pair + 4, &valueNetworkOrder, 4);
  return WriteRegisters(pair, sizeof(pair), ack, socketResult);
}

void GigEVisionClient::CheckMemoryAccess(uint32_t address, size_t count) {
  if (count > kMaxMemoryData) throw EGigETooMuchData();
  if (address % 4) throw EGigEIncorrectAlignment("The address parameters alignment must be a multiple of 4");
  if (count % 4) throw EGigEIncorrectAlignment("The number of bytes for this operation must be a multiple of 4");
}

bool GigEVisionClient::ReadMemory(uint32_t address, size_t count, void* destination, GVCPAckHeader* ack,
                                  int* socketResult) {
  CheckMemoryAccess(address, count);
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  if (!m_control->IsConnected()) return false;
  if (!PrepareGVCPHeader(READMEM_CMD, m_writer, kFlagAckRequired, m_requestId, m_command, 16)) return false;
  zo::StoreBe32(m_command + 8, address);
  zo::StoreBe16(m_command + 14, static_cast<uint16_t>(count));
  if (destination && count) std::memset(destination, 0, count);
  if (!SendChecked(READMEM_CMD, socketResult, 16, true, 4 + count)) return false;
  CopyHeader(m_ack, ack);
  const GVCPAckHeader* header = reinterpret_cast<const GVCPAckHeader*>(m_ack);
  if (destination && header->length > 4)
    std::memcpy(destination, m_ack + 12, std::min<size_t>(count, header->length - 4u));
  return true;
}

bool GigEVisionClient::WriteMemory(uint32_t address, const void* source, size_t count, WriteAck* ack,
                                   int* socketResult) {
  CheckMemoryAccess(address, count);
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  if (!m_control->IsConnected()) return false;
  const size_t total = kHeaderSize + 4 + count;
  if (!PrepareGVCPHeader(WRITEMEM_CMD, m_writer, kFlagAckRequired, m_requestId, m_command, static_cast<uint16_t>(total)))
    return false;
  zo::StoreBe32(m_command + 8, address);
  if (count) std::memcpy(m_command + 12, source, count);
  if (!SendChecked(WRITEMEM_CMD, socketResult, total, true, 0)) return false;
  if (ack) {
    std::memset(ack, 0, sizeof(*ack));
    CopyHeader(m_ack, &ack->header);
    if (ack->header.length >= 4) {
      ack->reserved = zo::LoadBe16(m_ack + 8);
      ack->index = zo::LoadBe16(m_ack + 10);
    }
  }
  return true;
}

bool GigEVisionClient::SendPacketResend(uint16_t channel, uint64_t blockId, uint32_t firstPacket, uint32_t lastPacket,
                                        uint8_t flags) {
  if (lastPacket < firstPacket) throw EGigEInvalidInputData("last package ID can't be greater than the first package ID");
  std::lock_guard<std::recursive_mutex> guard(m_controlLock);
  if (m_retryCount.load() == -1) return false;
  const bool extended = (flags & kFlagExtendedIds) != 0;
  const uint16_t total = extended ? 28 : 20;
  if (!PrepareGVCPHeader(PACKETRESEND_CMD, m_writer, flags & ~kFlagAckRequired, m_requestId, m_command, total))
    return false;
  zo::StoreBe16(m_command + 8, channel);
  if (extended) {
    zo::StoreBe32(m_command + 12, firstPacket);
    zo::StoreBe32(m_command + 16, lastPacket);
    zo::StoreBe32(m_command + 20, static_cast<uint32_t>(blockId >> 32));
    zo::StoreBe32(m_command + 24, static_cast<uint32_t>(blockId));
  } else {
    zo::StoreBe16(m_command + 10, static_cast<uint16_t>(blockId));
    zo::StoreBe32(m_command + 12, firstPacket & 0xFFFFFF);
    zo::StoreBe32(m_command + 16, lastPacket & 0xFFFFFF);
  }
  return SendChecked(PACKETRESEND_CMD, nullptr, total, false, 0);
}

}  // namespace zo::GigEVision
