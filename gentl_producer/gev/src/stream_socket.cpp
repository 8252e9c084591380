#include "stream_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "device_module_gev.h"
#include "gvcp_client.h"
#include "support/network_utils.h"

namespace zo {
namespace {
constexpr auto kResendWait = std::chrono::milliseconds(200);
constexpr uint32_t kResendRounds = 3;
}  // namespace

void GenTLBufferGEV::ConvertChunkTag(uint8_t* tag) {
  for (int word = 0; word < 2; ++word) {
    uint32_t v;
    std::memcpy(&v, tag + 4 * word, 4);
    v = ntohl(v);
    std::memcpy(tag + 4 * word, &v, 4);
  }
}

DataStreamModuleGEV_Socket::DataStreamModuleGEV_Socket(::DeviceModuleGEV* device, uint16_t channel)
    : DataStreamModule(channel, device->LogWriter()), m_device(device) {
  Registers().SetU32(GenTL::Registers::DataStream::StreamType, 2);
}

DataStreamModuleGEV_Socket::~DataStreamModuleGEV_Socket() {
  Shutdown();
  CloseSocket();
}

GenTLBuffer* DataStreamModuleGEV_Socket::CreateBuffer(void* memory, uint64_t size, void* userData) {
  return new GenTLBufferGEV(memory, size, userData, m_device->GetTimestampFrequency(), LogWriter(), 1);
}

void DataStreamModuleGEV_Socket::QueueBuffer(GenTLBuffer* buffer) {
  std::lock_guard<std::mutex> guard(m_inputLock);
  m_input.push_back(buffer);
}

uint64_t DataStreamModuleGEV_Socket::NumQueued() const {
  std::lock_guard<std::mutex> guard(m_inputLock);
  return m_input.size();
}

void DataStreamModuleGEV_Socket::CloseSocket() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// Binds the stream socket to the local address of the device's control channel and points the
// stream channel at it; false (logged) when any step fails, so the start is not reported running.
bool DataStreamModuleGEV_Socket::PrepareStart() {
  GigEVision::GigEVisionClient* client = m_device->GetControlClient();
  if (!client) return false;
  CloseSocket();
  const uint32_t local = client->ControlLocalAddress();
  m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(local);
  socklen_t length = sizeof(a);
  const int receiveBuffer = 8 << 20;
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    LogWriter()->writeError("%s: Failed to bind the streaming socket(%d).\n",
                            "DataStreamModuleGEV_Socket::PrepareStart", errno);
    CloseSocket();
    return false;
  }
  ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  auto read = [&](uint32_t address, uint32_t* value) {
    uint32_t raw = 0;
    GigEVision::GVCPAckHeader ack{};
    if (!client->ReadRegister(&raw, 4, address, &ack) || ack.status != 0) return false;
    *value = NetworkToHost32(raw);
    return true;
  };
  auto write = [&](uint32_t address, uint32_t value) {
    GigEVision::WriteAck ack{};
    return client->WriteRegister(address, HostToNetwork32(value), &ack) && ack.header.status == 0;
  };
  uint32_t scps = 0, scsp = 0, gvspConfig = 0;
  const bool ok = write(StreamRegister(0x18), local) && write(StreamRegister(0x00), ntohs(a.sin_port)) &&
                  read(StreamRegister(0x04), &scps);
  if (!ok) {
    LogWriter()->writeError("%s: Failed to set up stream channel %d.\n",
                            "DataStreamModuleGEV_Socket::PrepareStart", ChannelIndex());
    CloseSocket();
    return false;
  }
  if (!read(StreamRegister(0x1C), &scsp)) scsp = 0;
  if (!read(0x0960, &gvspConfig)) gvspConfig = 0;
  m_extended = (gvspConfig & 0x40000000u) != 0;
  const uint32_t packetSize = scps & 0xFFFF;
  const uint32_t overhead = m_extended ? 48 : 36;
  if (packetSize <= overhead) {
    LogWriter()->writeError("%s: Packet size %u of stream channel %d leaves no payload.\n",
                            "DataStreamModuleGEV_Socket::PrepareStart", packetSize, ChannelIndex());
    CloseSocket();
    return false;
  }
  m_payloadPerPacket = packetSize - overhead;
  m_deviceAddress = m_device->DeviceAddress();
  m_devicePort = static_cast<uint16_t>(scsp);
  m_haveBlock = false;
  m_blockId = 0;
  return true;
}

void DataStreamModuleGEV_Socket::PushAllAborted() {
  std::deque<GenTLBuffer*> input;
  {
    std::lock_guard<std::mutex> guard(m_inputLock);
    input.swap(m_input);
  }
  for (GenTLBuffer* buffer : input) PushToResultQueue(buffer, bsfAborted);
}

void DataStreamModuleGEV_Socket::HandleCommand(const AcquisitionEngineCommand& command) {
  switch (command.type) {
    case AcquisitionEngineCommand::kStart:
      m_limitReached.store(false);
      SetAcquisitionRunning(PrepareStart());
      break;
    case AcquisitionEngineCommand::kStop:
      SetAcquisitionRunning(false);
      if (m_buffer) {
        GenTLBuffer* buffer = m_buffer;
        m_buffer = nullptr;
        m_haveBlock = false;
        buffer->ModifyFlags(false, bsfAcquiring);
        PushToResultQueue(buffer, bsfAborted);
      }
      CloseSocket();
      break;
    case AcquisitionEngineCommand::kFlush:
      PushAllAborted();
      break;
    default:
      break;
  }
  CompleteCommand(command);
}

uint32_t DataStreamModuleGEV_Socket::Listen() {
  while (EngineRunning()) {
    AcquisitionEngineCommand command;
    if (WaitForCommand(AcquisitionRunning() ? 0 : 20, &command)) {
      HandleCommand(command);
      continue;
    }
    if (!AcquisitionRunning() || m_fd < 0) continue;
    Receive();
    if (m_limitReached.exchange(false)) SetAcquisitionRunning(false);
  }
  return 0;
}

void DataStreamModuleGEV_Socket::Receive() {
  pollfd p{m_fd, POLLIN, 0};
  if (::poll(&p, 1, 5) > 0) {
    uint8_t packet[9216];
    for (int burst = 0; burst < 256; ++burst) {
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      const ssize_t got =
          ::recvfrom(m_fd, packet, sizeof(packet), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
      if (got < 0) break;
      // Only the device's own address and stream source port feed the buffers.
      if (ntohl(from.sin_addr.s_addr) != m_deviceAddress ||
          (m_devicePort && ntohs(from.sin_port) != m_devicePort)) {
        m_dropped.fetch_add(1);
        continue;
      }
      OnPacket(packet, static_cast<size_t>(got));
    }
  }
  if (m_haveBlock && m_trailerId != 0 && std::chrono::steady_clock::now() >= m_resendDue) {
    if (m_resendRounds < kResendRounds) {
      RequestMissing(true);
    } else {
      Deliver();
    }
  }
}

void DataStreamModuleGEV_Socket::BeginBlock(const GVSPHeaderInfo& header) {
  if (m_haveBlock) Deliver();  // the previous block ends incomplete
  GenTLBuffer* next = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_inputLock);
    if (!m_input.empty()) {
      next = m_input.front();
      m_input.pop_front();
    }
  }
  // Counted after the input lock is released: queueing a buffer takes the buffer-map lock first and
  // the input lock second, and the lost-frame count lives under the buffer-map lock.
  if (!next) {
    AddLostFrames(1);
    return;
  }
  m_buffer = next;
  m_buffer->ResetBufferInfo();
  m_buffer->ModifyFlags(true, bsfAcquiring);
  m_buffer->pixelEndianness = PixelEndianness();
  m_blockId = header.blockId;
  m_haveBlock = true;
  m_trailerId = 0;
  m_leaderParts = 0;
  m_resendRounds = 0;
  // Leader, payload packets that fit the buffer, trailer.
  const uint64_t packets = m_buffer->Size() / m_payloadPerPacket + 3;
  m_received.assign(static_cast<size_t>(std::min<uint64_t>(packets, 1u << 24)), 0);
}

void DataStreamModuleGEV_Socket::OnPacket(const uint8_t* packet, size_t size) {
  GVSPHeaderInfo h;
  if (ParseGVSPHeader(packet, size, &h) != GVSPVerdict::kOk || h.blockId == 0 || h.extendedId != m_extended) {
    m_dropped.fetch_add(1);
    return;
  }
  if (!m_haveBlock || h.blockId != m_blockId) {
    // A new block starts with any packet of a later id; late packets of delivered blocks (the last
    // one included) are dropped.
    if (m_blockId != 0 && h.blockId <= m_blockId && m_blockId - h.blockId < 0x8000) {
      m_dropped.fetch_add(1);
      return;
    }
    BeginBlock(h);
    if (!m_haveBlock) return;
  }
  if (h.packetId >= m_received.size()) {
    m_dropped.fetch_add(1);
    return;
  }
  if (m_received[h.packetId]) {
    return;  // a duplicate
  }
  GenTLBuffer* b = m_buffer;
  switch (h.packetFormat) {
    case GVSP_FORMAT_LEADER: {
      GVSPLeaderInfo l;
      if (h.packetId != 0 || ParseGVSPLeader(packet, size, h, b->Size(), &l) != GVSPVerdict::kOk) {
        m_dropped.fetch_add(1);
        return;
      }
      b->ModifyFlags(true, bsfLeaderReceived | (l.imagePresent ? uint32_t{bsfImagePresent} : 0u));
      b->frameID = h.blockId;
      b->payloadType = static_cast<uint32_t>(l.genTLPayloadType);
      b->timestamp = l.timestamp;
      if (l.hasGeometry) {
        b->SetImageGeometry(l.xOffset, l.yOffset, l.width, l.height);
        b->xPadding = l.xPadding;
        b->yPadding = l.yPadding;
        b->pixelFormat = l.pixelFormat;
        b->dataSize = uint64_t{l.width} * l.height * ((l.pixelFormat >> 16) & 0xFF) / 8;
      }
      break;
    }
    case GVSP_FORMAT_PAYLOAD: {
      if (h.packetId == 0) {
        m_dropped.fetch_add(1);
        return;
      }
      const size_t bytes = size - h.HeaderSize();
      const uint64_t offset = uint64_t{h.packetId - 1} * m_payloadPerPacket;
      if (bytes > m_payloadPerPacket || offset + bytes > b->Size()) {
        m_dropped.fetch_add(1);
        return;
      }
      std::memcpy(b->Base() + offset, packet + h.HeaderSize(), bytes);
      b->SetSizeFilled(std::max(b->sizeFilled, offset + bytes));
      ++b->packetsReceived;
      if (m_resendRounds > 0) ++b->packetsRecovered;
      break;
    }
    case GVSP_FORMAT_TRAILER: {
      GVSPTrailerInfo t;
      if (ParseGVSPTrailer(packet, size, h, m_leaderParts, &t) != GVSPVerdict::kOk ||
          t.expectedPackets + 1 >= m_received.size()) {
        m_dropped.fetch_add(1);
        return;
      }
      b->ModifyFlags(true, bsfTrailerReceived);
      if (t.hasSizeY) b->height = t.sizeY;
      b->packetsExpected = t.expectedPackets;
      m_trailerId = h.packetId;
      break;
    }
    default:
      m_dropped.fetch_add(1);
      return;
  }
  m_received[h.packetId] = 1;
  if (m_trailerId != 0) {
    if (m_buffer->packetsReceived == m_buffer->packetsExpected && m_received[0]) {
      Deliver();
    } else if (m_resendRounds == 0) {
      RequestMissing(false);
    }
  }
}

// Asks for every missing packet before the trailer, in ranges; the next round waits for them.
void DataStreamModuleGEV_Socket::RequestMissing(bool /*all*/) {
  GigEVision::GigEVisionClient* client = m_device->GetControlClient();
  ++m_resendRounds;
  m_resendDue = std::chrono::steady_clock::now() + kResendWait;
  if (!client) return;
  for (uint32_t id = 0; id < m_trailerId;) {
    if (m_received[id]) {
      ++id;
      continue;
    }
    uint32_t last = id;
    while (last + 1 < m_trailerId && !m_received[last + 1]) ++last;
    client->SendPacketResend(ChannelIndex(), m_blockId, id, last, m_extended ? 0x10 : 0);
    ++m_buffer->resendRequests;
    id = last + 1;
  }
}

void DataStreamModuleGEV_Socket::Deliver() {
  GenTLBuffer* buffer = m_buffer;
  m_buffer = nullptr;
  m_haveBlock = false;
  if (!buffer) return;
  buffer->packetPayloadSize = m_payloadPerPacket;
  buffer->ModifyFlags(false, bsfAcquiring);
  PushToResultQueue(buffer, 0);
}

}  // namespace zo
