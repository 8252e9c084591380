// The GVCP client's message channel: the listener that acknowledges EVENT and EVENTDATA commands
// of its device and hands each event to the observers.
#include <chrono>
#include <cstring>

#include "gvcp_client.h"
#include "support/log_writer.h"

namespace zo::GigEVision {

namespace {
constexpr const char* kListenerName = "zo::GigEVision::GigEVisionClient::MessageChannelListenerThread";
// One wait of the listener loop. It bounds how long a stop request can go unnoticed on a quiet
// channel, and it sets the pace of the idle turns that connect the socket and send the dummy
// datagrams.
constexpr int kListenerPeriodMs = 50;
constexpr auto kKeepAlivePeriod = std::chrono::seconds(30);
}  // namespace

// The order matters: the loop dereferences m_message on every turn, so the socket may be destroyed
// only after the join. Calling this with no listener running is harmless. It must not run on the
// listener thread, for example from an observer's notification, because a thread cannot join
// itself.
void GigEVisionClient::StopListener() {
  m_listenerRunning.store(false);
  if (m_listener.joinable()) m_listener.join();
  m_message.reset();
}

uint16_t GigEVisionClient::ConfigureMessageChannel(uint16_t port, uint32_t hostAddress, uint32_t deviceAddress,
                                                   bool eventSupported, bool eventDataSupported) {
  StopListener();
  // Both flags are plain bools that the listener reads without a lock. That works because the old
  // thread has been joined and the new one has not started yet.
  m_eventSupported = eventSupported;
  m_eventDataSupported = eventDataSupported;
  if (hostAddress == 0 || deviceAddress == 0) return port;
  // The socket stays local until it is bound and its port is known, so an early return leaves
  // m_message empty and no thread running.
  auto socket = std::make_unique<UdpSocket>();
  if (const int error = socket->Bind(hostAddress, port)) {
    if (m_writer)
      m_writer->writeError("%s(%d): ERROR while binding message socket: %d(%d 0x%x 0x%x).\n",
                           "zo::GigEVision::GigEVisionClient::ConfigureMessageChannel", __LINE__, error, port,
                           hostAddress, deviceAddress);
    return 0;
  }
  // The bound port is read back because it can differ from the requested one: binding to port 0
  // lets the system pick a free port.
  const uint16_t used = socket->LocalPort();
  if (used == 0) {
    if (m_writer)
      m_writer->writeError("%s(%d): ERROR while reading the port of the message channel: %d(%d 0x%x 0x%x).\n",
                           "zo::GigEVision::GigEVisionClient::ConfigureMessageChannel", __LINE__, errno, port,
                           hostAddress, deviceAddress);
    return 0;
  }
  m_message = std::move(socket);
  m_messageDevice = deviceAddress;
  // The new socket has no peer yet, whatever the previous one had. Acknowledges go out through
  // SendTo until KeepMessagePathOpen connects it.
  m_messageConnected = false;
  // Must be set before the thread starts, or the loop could see false and end at once.
  m_listenerRunning.store(true);
  m_listener = std::thread([this] { ListenerLoop(); });
  return used;
}

// Runs on the listener thread; the message socket and both flags are its own while it runs.
void GigEVisionClient::ListenerLoop() {
  uint8_t buffer[kMaxMessageSize];
  auto lastDummy = std::chrono::steady_clock::now();
  while (m_listenerRunning.load()) {
    const int ready = m_message->WaitReadable(kListenerPeriodMs);
    if (ready < 0) {
      if (m_writer) m_writer->writeError("%s(%d): Socket error: %d.\n", kListenerName, __LINE__, -ready);
      continue;
    }
    // Only a wait that ends without data counts as idle, so steady event traffic postpones both
    // the connect and the dummy datagrams.
    if (ready == 0) {
      KeepMessagePathOpen(lastDummy);
      continue;
    }
    uint32_t sender = 0;
    uint16_t senderPort = 0;
    const long got = m_message->ReceiveFrom(buffer, sizeof(buffer), &sender, &senderPort);
    if (got < 0) {
      // EAGAIN only means that nothing was there to read after all, so it is not logged.
      if (got != -EAGAIN && m_writer)
        m_writer->writeError("%s(%d): ERROR while reading event data: %d.\n", kListenerName, __LINE__,
                             static_cast<int>(-got));
      continue;
    }
    // Events count only from the device this channel belongs to.
    const uint16_t devicePort = m_deviceMessagePort.load();
    // A device port of 0 means it is not known yet; then the sender's address alone decides.
    if (sender != m_messageDevice || (devicePort != 0 && senderPort != devicePort)) continue;
    if (got < static_cast<long>(kHeaderSize)) {
      if (m_writer)
        m_writer->writeError("%s(%d): Too few bytes(%d) received.\n", kListenerName, __LINE__, static_cast<int>(got));
      continue;
    }
    // Datagrams without the key byte are dropped with neither a log entry nor an acknowledge.
    if (buffer[0] != kKey) continue;
    // Observers run here, before the acknowledge is sent, so a slow observer delays the answer to
    // the device as well as the next receive.
    HandleMessage(buffer, static_cast<size_t>(got));
    if ((buffer[1] & kFlagAckRequired) != 0) {
      uint8_t ack[kHeaderSize];
      const uint16_t command = zo::LoadBe16(buffer + 2);
      const uint16_t requestId = zo::LoadBe16(buffer + 6);
      uint16_t status = GEV_STATUS_SUCCESS;
      // HandleMessage has delivered nothing in either error case, but the device still gets an
      // answer. Events whose capability flag is off are acknowledged with success, as they were
      // delivered.
      if (requestId == 0) status = GEV_STATUS_INVALID_HEADER;
      else if (command != EVENT_CMD && command != EVENTDATA_CMD) status = GEV_STATUS_NOT_IMPLEMENTED;
      zo::StoreBe16(ack, status);
      // An acknowledge code is the command code plus one: EVENT_CMD 0x00C0 is answered with
      // 0x00C1.
      zo::StoreBe16(ack + 2, static_cast<uint16_t>(command + 1));
      // Payload length 0: the acknowledge is just the 8-byte header.
      zo::StoreBe16(ack + 4, 0);
      zo::StoreBe16(ack + 6, requestId);
      // Until the device's source port is known, acknowledges go back to where the event came from.
      const long sent = m_messageConnected ? m_message->Send(ack, sizeof(ack))
                                           : m_message->SendTo(sender, senderPort, ack, sizeof(ack));
      if (sent < 0 && m_writer)
        m_writer->writeError("%s(%d): Failed to send acknowledge, (0x%x, %d bytes, status: %d)\n", kListenerName,
                             __LINE__, command, 8, static_cast<int>(-sent));
    }
  }
  m_message->Close();
}

// The caller has already made sure that a full header is present. The capability flags only decide
// whether a warning is logged; the event reaches the observers either way.
void GigEVisionClient::HandleMessage(const uint8_t* data, size_t length) {
  const uint16_t command = zo::LoadBe16(data + 2);
  const uint16_t requestId = zo::LoadBe16(data + 6);
  if (requestId == 0) return;
  auto deliver = [this](const uint8_t* message, size_t bytes) {
    Notify(GVCPMessage(reinterpret_cast<const char*>(message), bytes));
  };
  if (command == EVENT_CMD) {
    if (!m_eventSupported && m_writer)
      m_writer->writeWarning("%s(%d): The device just sent an EVENT_CMD to the application even if its GVCP capability "
                             "register states, that this command is not supported.\n",
                             kListenerName, __LINE__);
    if (!SplitEventMessage(data, length, deliver) && m_writer)
      m_writer->writeWarning("%s(%d): The device just sent an EVENT_CMD with a weird size(%d)(id: 0x%x). Will not "
                             "forward all the data of this packet.\n",
                             kListenerName, __LINE__, static_cast<int>(length), requestId);
  } else if (command == EVENTDATA_CMD) {
    if (!m_eventDataSupported && m_writer)
      m_writer->writeWarning("%s(%d): The device just sent an EVENT_CMD to the application even if its GVCP capability "
                             "register states, that this command is not supported.\n",
                             kListenerName, __LINE__);
    // Event data is never split: observers get the datagram as received, with its own header.
    deliver(data, length);
  }
}

// Idle turns: once the device's source port is known, connect to it and keep the path open
// through stateful firewalls with a small datagram every 30 seconds.
void GigEVisionClient::KeepMessagePathOpen(std::chrono::steady_clock::time_point& lastDummy) {
  const uint16_t devicePort = m_deviceMessagePort.load();
  // All zero, so the first byte is not the GVCP key and the datagram cannot pass for a command.
  static const uint8_t kDummy[8] = {};
  if (!m_messageConnected) {
    if (devicePort == 0) return;
    // On failure m_messageConnected stays false, so the next idle turn tries again. On success
    // control falls through and the first dummy goes out at once, without waiting for the period.
    if (const int error = m_message->Connect(m_messageDevice, devicePort)) {
      if (m_writer) m_writer->writeError("%s(%d): Calling 'connect' failed with error %d\n", kListenerName, __LINE__, error);
      return;
    }
    m_messageConnected = true;
  } else if (std::chrono::steady_clock::now() - lastDummy < kKeepAlivePeriod) {
    return;
  }
  if (const long sent = m_message->Send(kDummy, sizeof(kDummy)); sent < 0 && m_writer)
    m_writer->writeError("%s(%d): Failed to send %d bytes of dummy data. Error code: %d\n", kListenerName, __LINE__, 8,
                         static_cast<int>(-sent));
  // Updated even when the send failed, so a broken path is tried and logged once per period
  // instead of on every idle turn.
  lastDummy = std::chrono::steady_clock::now();
}

}  // namespace zo::GigEVision
