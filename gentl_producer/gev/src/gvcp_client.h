// The GVCP client: one control channel (transactions with retries and PENDING_ACK), broadcasts
// (discovery, FORCEIP, ACTION) and the message-channel listener that hands events to observers.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gvcp_protocol.h"
#include "udp_socket.h"

namespace zo {
class LogMsgWriter;
}
template <typename T>
class Observer;

namespace zo::GigEVision {

// Observers of one message type, each present once. Notify runs on the notifying thread with the
// observer lock held; the bytes are valid only during the call.
template <typename T>
class Observable {
 public:
  virtual ~Observable() = default;
  void Attach(Observer<T>* observer) {
    std::lock_guard<std::mutex> guard(m_observerLock);
    m_observers.insert(observer);
  }
  void Detach(Observer<T>* observer) {
    std::lock_guard<std::mutex> guard(m_observerLock);
    m_observers.erase(observer);
  }
  void Notify(const T& message);

 private:
  std::mutex m_observerLock;  // guards m_observers and every notification
  std::set<Observer<T>*> m_observers;
};

using GVCPMessage = std::pair<const char*, uint64_t>;

struct BroadcastRequest {
  std::string adapterAddress;  // empty: the system chooses the source
  const uint8_t* payload = nullptr;
  size_t length = 0;
  uint32_t destination = 0;  // host order
};

// One acknowledge of a broadcast, exactly the expected size.
struct BroadcastResponse {
  std::vector<uint8_t> bytes;
  uint32_t sender = 0;       // host order
  uint32_t destination = 0;  // the request's destination
};

// Acknowledge of WRITEREG and WRITEMEM: header, then reserved and index in host order.
struct WriteAck {
  GVCPAckHeader header;
  uint16_t reserved;
  uint16_t index;
};

class GigEVisionClient : public Observable<GVCPMessage> {
 public:
  // Stale acknowledges, PENDING_ACKs and retries end at the latest after this many milliseconds.
  static constexpr uint32_t kTransactionLimitMs = 120000;
  // After a transaction the device answered in none of its attempts, the transactions of this long
  // fail at once instead of waiting out their retries: stopping and closing a camera that went away
  // then costs one transaction's time, not one per register. Any answer ends it.
  static constexpr uint32_t kUnansweredQuietMs = 1000;
  static constexpr int kMaxPendingAcksPerAttempt = 16;

  explicit GigEVisionClient(LogMsgWriter* writer);
  ~GigEVisionClient() override;
  GigEVisionClient(const GigEVisionClient&) = delete;
  GigEVisionClient& operator=(const GigEVisionClient&) = delete;

  // Control channel. Connect: 0, or the system error.
  int Connect(const std::string& deviceAddress, const std::string& adapterAddress);
  bool Reconnect(const std::string& deviceAddress, const std::string& adapterAddress);
  int CloseControlSocket();
  bool IsConnected() const;
  uint32_t ControlLocalAddress() const;
  uint32_t ControlRemoteAddress() const;
  uint16_t ControlLocalPort() const;

  // Transactions; true when the matching acknowledge arrived (its status is the caller's to judge).
  // socketResult receives the socket error (an errno value) that ended the transaction, 0 for none.
  bool ReadRegister(void* destination, size_t count, uint32_t address, GVCPAckHeader* ack, int* socketResult = nullptr);
  bool ReadRegisters(void* destination, size_t count, const std::vector<uint32_t>& addresses, GVCPAckHeader* ack,
                     int* socketResult = nullptr);
  bool WriteRegister(uint32_t address, uint32_t valueNetworkOrder, WriteAck* ack, int* socketResult = nullptr);
  bool WriteRegisters(const uint8_t* pairs, size_t length, WriteAck* ack, int* socketResult = nullptr);
  bool ReadMemory(uint32_t address, size_t count, void* destination, GVCPAckHeader* ack, int* socketResult = nullptr);
  bool WriteMemory(uint32_t address, const void* source, size_t count, WriteAck* ack, int* socketResult = nullptr);
  bool SendPacketResend(uint16_t channel, uint64_t blockId, uint32_t firstPacket, uint32_t lastPacket, uint8_t flags);

  // Broadcasts and discovery. A broadcast that waits out its whole time-out (no count of answers)
  // ends early once abandoned() answers true (a heartbeat thread that is asked to stop).
  void SetAbandoned(std::function<bool()> abandoned) { m_abandoned = std::move(abandoned); }
  bool Broadcast(const std::vector<BroadcastRequest>& requests, std::vector<BroadcastResponse>& responses,
                 size_t expectedSize, uint16_t command, uint32_t timeoutMs, uint8_t flags, int expectedResponses);
  bool Discover(uint32_t deviceAddress, DiscoveryAck* out, uint32_t timeoutMs, const std::string& adapterAddress);
  void DiscoverInSubnet(std::vector<DiscoveryAck>& out, uint32_t timeoutMs, const std::string& adapterAddress,
                        const std::string& netmask, bool alsoLimitedBroadcast);
  bool FindDeviceByMAC(uint64_t mac, uint32_t timeoutMs, const std::string& adapterAddress, const std::string& netmask);
  // Addresses in network order. knownDeviceAddress (host order, 0 when unknown): the answer is also
  // taken from there, besides the new address.
  bool ForceIP(uint16_t macHigh, uint32_t macLow, uint32_t address, uint32_t netmask, uint32_t gateway,
               const std::string& adapterAddress, uint32_t timeoutMs, GVCPAckHeader* ack,
               uint32_t knownDeviceAddress = 0);
  bool ForceIPFromStrings(const std::string& mac, const std::string& address, const std::string& netmask,
                          const std::string& gateway, const std::string& adapterAddress, uint32_t timeoutMs,
                          GVCPAckHeader* ack, uint32_t knownDeviceAddress = 0);
  bool SendActionCommand(const std::string& deviceAddress, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                         bool scheduled, uint64_t actionTime, bool ackRequired, GVCPAckHeader* ack);
  int BroadcastActionCommand(uint32_t adapterAddress, uint32_t netmask, uint32_t deviceKey, uint32_t groupKey,
                             uint32_t groupMask, int* succeeded, bool scheduled, uint64_t actionTime, bool ackRequired,
                             int expectedResponses, uint32_t timeoutMs);

  // Message channel: the port in use, 0 when off or on failure.
  uint16_t ConfigureMessageChannel(uint16_t port, uint32_t hostAddress, uint32_t deviceAddress, bool eventSupported,
                                   bool eventDataSupported);
  void SetDeviceMessageSourcePort(uint16_t port) { m_deviceMessagePort.store(port); }
  uint16_t DeviceMessageSourcePort() const { return m_deviceMessagePort.load(); }

  // The control lock (recursive): a caller holds it to keep a series of transactions together.
  std::recursive_mutex& ControlLock() const { return m_controlLock; }
  LogMsgWriter* Writer() const { return m_writer; }

  void SetMessageTimeout(uint32_t ms) { m_messageTimeout.store(ms); }
  uint32_t MessageTimeout() const { return m_messageTimeout.load(); }
  // The longest a transaction waits once the device answered PENDING_ACK (the device's own maximum,
  // else what keeps its control alive); at most kTransactionLimitMs.
  void SetPendingLimit(uint32_t ms) { m_pendingLimit.store(std::min(ms, kTransactionLimitMs)); }
  uint32_t PendingLimit() const { return m_pendingLimit.load(); }
  // While a transaction is held by PENDING_ACK, a read of the CCP register goes out whenever this
  // many milliseconds passed without a command to the device, so that the held channel does not
  // starve the heartbeat (the device module's heartbeat threshold; 0: off).
  void SetKeepAlivePeriod(uint32_t ms) { m_keepAlivePeriod.store(ms); }
  uint32_t KeepAlivePeriod() const { return m_keepAlivePeriod.load(); }
  void SetRetryCount(int32_t count) { m_retryCount.store(count); }
  int32_t RetryCount() const { return m_retryCount.load(); }
  uint16_t RequestId() const;

  static void CheckMemoryAccess(uint32_t address, size_t count);
  static void ParseMACHexString(const std::string& text, uint32_t* high, uint32_t* low);

 private:
  // Runs one prepared command (m_command, length bytes) under the control lock. minimumData: the
  // payload bytes a successful acknowledge must carry.
  bool SendChecked(uint16_t command, int* socketResult, size_t length, bool ackRequired, size_t minimumData);
  void CopyHeaderOut(GVCPAckHeader* ack) const;
  void AdvanceRequestId() { m_requestId = NextRequestId(m_requestId); }
  // Sends the keep-alive read with the next id after `lastId` (bound to the transaction).
  void SendKeepAlive(uint16_t& lastId);
  void ListenerLoop();
  void HandleMessage(const uint8_t* data, size_t length);
  void KeepMessagePathOpen(std::chrono::steady_clock::time_point& lastDummy);
  void StopListener();

  LogMsgWriter* m_writer;
  mutable std::recursive_mutex m_controlLock;  // every transaction, broadcast and the two buffers
  uint8_t m_ack[kMaxMessageSize] = {};
  uint8_t m_command[kMaxMessageSize] = {};
  uint8_t m_keepAlive[kHeaderSize + 4] = {};
  uint16_t m_requestId = 1;
  std::atomic<uint32_t> m_messageTimeout{200};
  std::atomic<uint32_t> m_pendingLimit{kTransactionLimitMs};
  std::atomic<int32_t> m_retryCount{3};
  std::function<bool()> m_abandoned;  // set before the client is used
  // When the last transaction that heard nothing from the device ended; the epoch while it answers.
  std::atomic<std::chrono::steady_clock::time_point> m_unansweredSince{};
  std::atomic<uint32_t> m_keepAlivePeriod{0};
  std::unique_ptr<UdpSocket> m_control;

  // Message channel: the listener owns the socket while it runs.
  std::thread m_listener;
  std::atomic<bool> m_listenerRunning{false};
  std::unique_ptr<UdpSocket> m_message;
  uint32_t m_messageDevice = 0;
  bool m_messageConnected = false;
  std::atomic<uint16_t> m_deviceMessagePort{0};
  bool m_eventSupported = false;
  bool m_eventDataSupported = false;
};

}  // namespace zo::GigEVision
