// The GigE Vision data stream shared by the receivers, and its buffer.
#include "stream_gev.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "device_module_gev.h"
#include "frame.h"
#include "gvcp_client.h"
#include "rss_manager.h"
#include "support/log_writer.h"
#include "support/network_utils.h"
#include "support/string_utils.h"
#include "support/system_info.h"
#include "net_helpers.h"
#include "traffic_simulator.h"

namespace zo {

namespace Regs = GenTL::Registers::DataStream;
using GigEVision::GVCPAckHeader;
using GigEVision::GVCPStatusToString;

namespace {
// Offsets inside one channel's register block. StreamRegister adds 0x0D00 and 0x40 per channel, so
// SCPS of channel 1 is at 0x0D44.
constexpr uint32_t kSCP = 0x00, kSCPS = 0x04, kSCDA = 0x18, kSCSP = 0x1C, kSCCFG = 0x24, kExtendedBootstrap = 0x3C;
// An absolute address shared by all channels; it must not go through StreamRegister.
constexpr uint32_t kGVSPConfiguration = 0x0960;
constexpr int kBindAttempts = 4;
}  // namespace

// ---------------------------------------------------------------------------------------------
// The buffer
// ---------------------------------------------------------------------------------------------
void GenTLBufferGEV::ConvertChunkTag(uint8_t* tag) {
  // Turns the tag's two 32-bit words from network to host order in place. memcpy is used because
  // the tag may lie at any alignment. On a little-endian host a second call would swap the words
  // back, so a tag must be converted once.
  for (int word = 0; word < 2; ++word) {
    uint32_t v;
    std::memcpy(&v, tag + 4 * word, 4);
    v = ntohl(v);
    std::memcpy(tag + 4 * word, &v, 4);
  }
}

uint64_t GenTLBufferGEV::GetTransferSize() const {
  // Estimates the bytes on the wire: the payload, a per-packet overhead and a fixed amount per
  // block. With 1,000,000 bytes filled, 700 packets and standard ids this gives 1,000,000 + 35,000
  // + 144 = 1,035,144.
  return sizeFilled + packetsExpected * (extendedId ? 62 : 50) + (extendedId ? 168 : 144);
}

void GenTLBufferGEV::ResetBufferInfo() {
  // The base class resets its part first. The fields below must follow, or GetTransferSize would
  // count a reused buffer with the packet count and id size of its previous block.
  GenTLBuffer::ResetBufferInfo();
  leaderFieldInfo = 0;
  extendedId = false;
  payloadType = 0;
  packetsExpected = 0;
}

void SetLeaderDataMultiPart(GenTLBuffer* buffer, const std::vector<GVSPPartRecord>& parts) {
  std::vector<BufferPartRecord> records;
  records.reserve(parts.size());
  for (const GVSPPartRecord& p : parts) {
    BufferPartRecord r{};
    // Only the address is computed here. Whether the part lies inside the buffer is checked by
    // GeometryFitsPayload.
    r.pBase = buffer->Base() + p.offset;
    r.iDataSize = p.dataSize;
    r.iDataType = p.dataType;
    r.iDataFormat = p.dataFormat;
    r.iDataFormatNamespace = p.dataFormatNamespace;
    r.iWidth = p.width;
    r.iHeight = p.height;
    r.iXOffset = p.xOffset;
    r.iYOffset = p.yOffset;
    r.iXPadding = p.xPadding;
    r.iSourceID = p.sourceId;
    // Unknown until the trailer arrives; SetTrailerDataMultiPart fills it in.
    r.iDeliveredImageHeight = 0;
    r.iRegionID = p.regionId;
    r.iDataPurposeID = p.dataPurposeId;
    records.push_back(r);
  }
  // The list is swapped in as a whole, so no parts of an earlier block remain.
  buffer->parts = std::move(records);
}

void SetTrailerDataMultiPart(GenTLBuffer* buffer, const GVSPTrailerInfo& trailer, bool chunk, uint64_t blockId,
                             LogMsgWriter* writer) {
  const char* name = "zo::SetTrailerDataMultiPart";
  const uint8_t* end = buffer->Base() + buffer->Size();
  // Parts are matched by index up to the shorter list. Leader parts without a trailer entry keep
  // the leader's size and a delivered height of 0.
  for (size_t i = 0; i < buffer->parts.size() && i < trailer.parts.size(); ++i) {
    BufferPartRecord& part = buffer->parts[i];
    const GVSPTrailerPart& t = trailer.parts[i];
    // A differing type is only logged; the leader's type stays in force for the steps below.
    if (t.dataType != part.iDataType && writer)
      writer->writeError("%s(%d): The leader of block 0x%llx did report data_type %zu for part %u, the trailer however "
                         "reports %u.", name, __LINE__, static_cast<unsigned long long>(blockId), part.iDataType,
                         static_cast<unsigned>(i), static_cast<unsigned>(t.dataType));
    // The leader's length is the part's room in the buffer; its lines bound the delivered height.
    part.iDataSize = std::min<uint64_t>(t.dataSize, part.iDataSize);
    if (part.iDataType == 10 || part.iDataType == 11) {
      const uint8_t* base = static_cast<const uint8_t*>(part.pBase);
      if (part.iDataSize > static_cast<uint64_t>(end - base)) {
        if (writer)
          writer->writeError("%s(%d): The leader and/or trailer of block 0x%llx did report part length(%zu, %p) for "
                             "part %u that ends up AFTER the allocated block of memory(%p, %zu bytes).", name, __LINE__,
                             static_cast<unsigned long long>(blockId), part.iDataSize, part.pBase,
                             static_cast<unsigned>(i), static_cast<void*>(buffer->Base()),
                             static_cast<size_t>(buffer->Size()));
      } else {
        part.iDataSize = TrimToJPEGEnd(base, part.iDataSize);
      }
    }
    // With 480 lines announced, a trailer value of 500 gives 480 and a value of 300 stays 300. A
    // leader height of 0 means no limit is known, so the trailer's value is taken as it is.
    part.iDeliveredImageHeight = part.iHeight != 0 ? std::min<uint64_t>(t.sizeY, part.iHeight) : t.sizeY;
  }
  if (chunk) {
    buffer->chunkPayloadSize = trailer.chunkPayloadLength;
    buffer->chunkLayoutID = trailer.chunkLayoutId;
  }
}

// ---------------------------------------------------------------------------------------------
// Construction and the stream-channel data
// ---------------------------------------------------------------------------------------------
DataStreamModuleGEV::DataStreamModuleGEV(GigEVision::GigEVisionClient* client, uint16_t channel,
                                         uint32_t gvcpCapability)
    : DataStreamModule(channel, client->Writer()),
      m_socket(std::make_unique<GigEVision::UdpSocket>()),
      m_client(client),
      m_packetResend((gvcpCapability & 0x00000004u) != 0),
      m_concatenation((gvcpCapability & 0x00000001u) != 0),
      m_linkSpeedRegister((gvcpCapability & 0x10000000u) != 0) {
  // Register defaults that the rest of the class reads later: InitThreadData tests the multicast
  // switch, UpdateMultiCoreSettings the user-controlled resend switch.
  RegisterBlock& r = Registers();
  r.SetU32(Regs::StreamType, 2);
  r.SetU32(Regs::zoAutoJoinMulticastGroups, 1);
  r.SetU32(Regs::zoResendUserControlledEnable, 0);
  // Only the low 16 bits of SCPS are the size; the upper bits hold flags such as the pixel
  // endianness tested in RefreshStreamData. A failed read throws, so no stream object comes into
  // being.
  m_packetSize = ReadPacketSize() & 0xFFFF;
  m_payloadPerPacket = static_cast<int32_t>(m_packetSize) - 28;
}

DataStreamModuleGEV::~DataStreamModuleGEV() {
  // The simulator was given this object and a raw pointer to its socket. Detaching in the
  // destructor body comes before the members, and with them the socket, are destroyed.
  if (m_trafficSimulator) m_trafficSimulator->DetachClient(this);
}

// Has three outcomes: false means no answer and leaves both outputs untouched; true with a nonzero
// status means the device refused; true with status 0 delivers the value in host order. Callers
// must therefore test the return value and the status.
bool DataStreamModuleGEV::ReadStreamRegister(uint32_t address, uint32_t* value, uint16_t* status) const {
  uint32_t raw = 0;
  GVCPAckHeader ack{};
  if (!m_client->ReadRegister(&raw, 4, address, &ack)) return false;
  *status = ack.status;
  *value = NetworkToHost32(raw);
  return true;
}

uint32_t DataStreamModuleGEV::ReadPacketSize() {
  uint32_t value = 0;
  uint16_t status = 0;
  const bool ok = ReadStreamRegister(StreamRegister(kSCPS), &value, &status);
  if (!ok || status)
    throw ETLIOError(FormatString("Failed to read packet size register for stream %d(status: %s)", ChannelIndex(),
                                  ok ? GVCPStatusToString(status).c_str() : "no answer"));
  return value;
}

void DataStreamModuleGEV::NoteIncompleteBlock(bool resendActive) {
  // The flag limits the hint to one per acquisition, as InitThreadData clears it at each start.
  if (resendActive || m_resendHintGiven) return;
  m_resendHintGiven = true;
  LogWriter()->writeWarning(
      "zo::DataStreamModuleGEV: Stream %d delivered an incomplete block while packet resend is off (the default): "
      "lost packets are not requested again. Switch it on with the stream feature zoResendActive "
      "(stream port register 0x1000004 = 1) where the device supports PACKETRESEND.",
      static_cast<int>(ChannelIndex()));
}

void DataStreamModuleGEV::RefreshPacketSize() {
  m_packetSize = ReadPacketSize() & 0xFFFF;
  m_payloadPerPacket = static_cast<int32_t>(m_packetSize) - 28;
}

// Learns the device's protocol version and, from version 2.2 on, the addresses of the GenDC
// tables. Addresses that are not read stay 0, which the flow table and prefetch descriptor queries
// take as not available.
void DataStreamModuleGEV::OnSetParent(TransportLayerLibInternalPort* parent) {
  auto* device = dynamic_cast<::DeviceModuleGEV*>(parent);
  if (!device) return;
  m_device = device;
  // Decides later whether the GVSP configuration register is read and where the pixel endianness
  // comes from.
  m_version20 = device->IsGEVVersionAtLeast(2, 0);
  if (!device->IsGEVVersionAtLeast(2, 2)) return;
  // Logs a failure and sets the address to 0 instead of throwing, so a device without working
  // GenDC registers can still stream.
  auto read = [&](uint32_t address, uint32_t* value, const char* what) {
    uint16_t status = 0;
    const bool ok = ReadStreamRegister(address, value, &status);
    if (ok && status == 0) return true;
    LogWriter()->writeError("%s(%d)(%d): Failed to read %s. Error code: 0x%04x(%s).", "zo::DataStreamModuleGEV::OnSetParent",
                            __LINE__, ChannelIndex(), what, status,
                            ok ? GVCPStatusToString(status).c_str() : "no answer");
    *value = 0;
    return false;
  };
  // The other registers are located relative to this address, so nothing more can be read without
  // it.
  if (!read(StreamRegister(kExtendedBootstrap), &m_extendedBootstrapAddress, "extended bootstrap address register"))
    return;
  // This read and the next are independent: if one fails, the other table stays usable.
  read(m_extendedBootstrapAddress, &m_prefetchDescriptorAddress,
       "stream channel GenDC prefetch descriptor address register");
  read(m_extendedBootstrapAddress + 8, &m_flowTableAddress, "stream channel GenDC flow mapping table address register");
  if (device->IsGEVVersionAtLeast(3, 0))
    read(m_extendedBootstrapAddress + 52, &m_bufferLayoutTableAddress,
         "stream channel buffer layout table address register");
}

void DataStreamModuleGEV::RefreshStreamData() {
  const char* name = "zo::DataStreamModuleGEV::RefreshStreamData";
  bool done = false;
  // With concatenation, one request fetches all registers. If the device lacks it or the request
  // fails, done stays false and the registers are read singly.
  if (m_concatenation) {
    // The order of this list fixes the order in which raw is consumed below. The optional entries
    // must be appended and read under the same conditions, or every later value would land in the
    // wrong member. At most five entries fit raw.
    std::vector<uint32_t> addresses = {StreamRegister(kSCP), StreamRegister(kSCDA), StreamRegister(kSCPS)};
    if (m_version20) addresses.push_back(kGVSPConfiguration);
    if (m_trafficSimulator) addresses.push_back(StreamRegister(kSCSP));
    uint32_t raw[5] = {};
    GVCPAckHeader ack{};
    if (m_client->ReadRegisters(raw, addresses.size() * 4, addresses, &ack) && ack.status == 0) {
      size_t i = 0;
      // The low 16 bits are the host port and bits 16 to 19 the interface index: 0x0001C350 means
      // port 50000 on interface 1.
      const uint32_t scp = NetworkToHost32(raw[i++]);
      m_hostPort = static_cast<uint16_t>(scp);
      m_interfaceIndex = (scp >> 16) & 0xF;
      m_destinationAddress = NetworkToHost32(raw[i++]);
      const uint32_t scps = NetworkToHost32(raw[i++]);
      m_packetSize = scps & 0xFFFF;
      // From version 2.0 on, pixel data is taken as little endian and the flag in SCPS is ignored;
      // older devices select the order with that flag.
      if (m_version20) {
        SetPixelEndianness(PIXELENDIANNESS_LITTLE);
        m_gvspConfiguration = NetworkToHost32(raw[i++]);
      } else {
        SetPixelEndianness((scps & 0x20000000u) ? PIXELENDIANNESS_BIG : PIXELENDIANNESS_LITTLE);
        m_gvspConfiguration = 0;
      }
      if (m_trafficSimulator) m_deviceSourcePort = static_cast<uint16_t>(NetworkToHost32(raw[i++]));
      done = true;
    } else {
      LogWriter()->writeError("%s(%d): Failed to read the stream channel related registers for stream %d(status: %s, "
                              "length: %d)", name, __LINE__, ChannelIndex(), GVCPStatusToString(ack.status).c_str(),
                              static_cast<int>(ack.length));
    }
  }
  if (!done) ReadStreamChannelRegistersOneByOne();
  // Without a traffic simulator the source port still filters the stream (0: any port).
  if (!m_trafficSimulator && m_device && (m_device->GVSPCapability() & 0x80000000u)) {
    // A failed read is not reported, and m_deviceSourcePort keeps its earlier value.
    uint32_t value = 0;
    uint16_t status = 0;
    if (ReadStreamRegister(StreamRegister(kSCSP), &value, &status) && status == 0)
      m_deviceSourcePort = static_cast<uint16_t>(value);
  }
  // The extended id flag counts only from version 2.0 on. It lengthens the GVSP header from 8 to
  // 20 bytes, on top of 28 bytes of IP and UDP headers. A packet size of 1500 therefore carries
  // 1452 bytes with extended ids and 1464 without.
  const bool extended = m_version20 && (m_gvspConfiguration & 0x40000000u);
  m_payloadPerPacket = static_cast<int32_t>(m_packetSize) - (extended ? 48 : 36);
}

void DataStreamModuleGEV::ReadStreamChannelRegistersOneByOne() {
  const char* name = "zo::DataStreamModuleGEV::RefreshStreamData";
  uint32_t value = 0;
  uint16_t status = 0;
  // Port, destination address and packet size are indispensable, so a failure of any of these
  // reads throws. The GVSP configuration and the source port further down are only logged when
  // they fail.
  bool ok = ReadStreamRegister(StreamRegister(kSCP), &value, &status);
  if (!ok || status)
    throw ETLIOError(FormatString("Failed to read port register for stream %d(status: %s)", ChannelIndex(),
                                  ok ? GVCPStatusToString(status).c_str() : "no answer"));
  m_hostPort = static_cast<uint16_t>(value);
  m_interfaceIndex = (value >> 16) & 0xF;
  ok = ReadStreamRegister(StreamRegister(kSCDA), &value, &status);
  if (!ok || status)
    throw ETLIOError(FormatString("Failed to read the destination address register for stream %d(status: %s)",
                                  ChannelIndex(), ok ? GVCPStatusToString(status).c_str() : "no answer"));
  m_destinationAddress = value;
  const uint32_t scps = ReadPacketSize();
  m_packetSize = scps & 0xFFFF;
  // The && binds tighter than the conditional, so big endian needs both an older device and the
  // flag.
  SetPixelEndianness(!m_version20 && (scps & 0x20000000u) ? PIXELENDIANNESS_BIG : PIXELENDIANNESS_LITTLE);
  // Stays 0 when the read below fails; RefreshStreamData then calculates with the standard header.
  m_gvspConfiguration = 0;
  if (m_version20) {
    if (ReadStreamRegister(kGVSPConfiguration, &value, &status) && status == 0) {
      m_gvspConfiguration = value;
    } else {
      LogWriter()->writeError("%s(%d)(%d): Failed to read GVSP configuration register for stream %d(status: %s)", name,
                              __LINE__, ChannelIndex(), ChannelIndex(), GVCPStatusToString(status).c_str());
    }
  }
  if (m_trafficSimulator) {
    if (ReadStreamRegister(StreamRegister(kSCSP), &value, &status) && status == 0) {
      m_deviceSourcePort = static_cast<uint16_t>(value);
    } else {
      LogWriter()->writeError("%s(%d)(%d): Failed to read source port register(status: %s). Firewalls might cause "
                              "problems.", name, __LINE__, ChannelIndex(), GVCPStatusToString(status).c_str());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Acquisition start and stop
// ---------------------------------------------------------------------------------------------
void DataStreamModuleGEV::InitThreadData() {
  m_resendHintGiven = false;
  // The flag is cleared only after the refresh has returned. If it throws, the next start reads
  // the registers again.
  if (m_refreshNeeded) {
    RefreshStreamData();
    m_refreshNeeded = false;
  }
  // Must come before BindStreamSocket, which destroys the socket whose raw pointer the simulator
  // still holds.
  if (m_trafficSimulator) m_trafficSimulator->DetachClient(this);
  BindStreamSocket();
  // Joining needs the bound socket. A failure is logged but does not stop the start.
  if (IsMulticastAddress(m_destinationAddress) && Registers().U32(Regs::zoAutoJoinMulticastGroups) != 0) {
    const int result = m_socket->SetMulticastMembership(m_client->ControlLocalAddress(), m_destinationAddress, true);
    if (result != 0) {
      LogWriter()->writeError("%s(%d)(%d): Failed to join Multicast group %s. Error code: %d(%d).",
                              "zo::DataStreamModuleGEV::InitThreadData", __LINE__, ChannelIndex(),
                              IPToString(m_destinationAddress).c_str(), result, result);
    } else {
      // Remembered so that LeaveAJoinedMulticastGroup leaves only a group that was really joined.
      m_multicastJoined = true;
    }
  }
  // Runs after the bind because a host port of 0 has been replaced by the port the system chose.
  CustomInitThreadData(m_hostPort, m_interfaceIndex);
  if (m_trafficSimulator) {
    // The ports written to the device's table take precedence; without them the single stream
    // source port is used.
    const std::vector<uint16_t> ports =
        m_rssSourcePorts.empty() ? std::vector<uint16_t>{m_deviceSourcePort} : m_rssSourcePorts;
    m_trafficSimulator->AttachClient(this, m_socket.get(), m_client->ControlRemoteAddress(), ports);
  }
  // Set last, once the socket is bound and the receiver is prepared.
  SetStreamingConfigurationBit(true);
}

// A unicast stream binds the destination address that the device sends to, and connects to the
// device so that the system hands the socket only the device's datagrams (from its stream source
// port once known). A multicast stream binds every address: the group's datagrams are addressed to
// the group.
void DataStreamModuleGEV::BindStreamSocket() {
  // A destination of 0 counts as not unicast, so it too binds every address and is not connected.
  const bool unicast = m_destinationAddress != 0 && !IsMulticastAddress(m_destinationAddress);
  int error = 0;
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    // Each attempt starts with a fresh socket, so nothing of a failed bind carries over.
    m_socket = std::make_unique<GigEVision::UdpSocket>();
    uint32_t local = unicast ? m_destinationAddress : 0;
    error = m_socket->Bind(local, m_hostPort);
    if (error == EADDRNOTAVAIL && local != 0) {
      // The device sends elsewhere (a stream opened read-only): listen on every address as before.
      m_socket = std::make_unique<GigEVision::UdpSocket>();
      // Clearing local also skips the connect below, which is meant only for a socket bound to the
      // device's destination address.
      local = 0;
      error = m_socket->Bind(local, m_hostPort);
    }
    // Other errors are retried at once, without a pause; the last one ends up in the exception.
    if (error != 0) continue;
    // A read-only stream never set SCP: use the port the system chose.
    if (m_hostPort == 0) m_hostPort = m_socket->LocalPort();
    if (local != 0) {
      // A refusal costs only the filtering by the system, so the stream goes on with a warning.
      const int refused = m_socket->Connect(m_client->ControlRemoteAddress(), m_deviceSourcePort);
      if (refused != 0)
        LogWriter()->writeWarning("%s(%d)(%d): Could not restrict the stream socket to the device's address(%d); "
                                  "foreign datagrams are dropped after they are read.",
                                  "zo::DataStreamModuleGEV::BindStreamSocket", __LINE__, ChannelIndex(), refused);
    }
    return;
  }
  throw ETLIOError(FormatString("%u attempts to bind the streaming socket to port %u did fail(%d)\n",
                                static_cast<unsigned>(kBindAttempts), static_cast<unsigned>(m_hostPort), error));
}

void DataStreamModuleGEV::LeaveAJoinedMulticastGroup() {
  if (!m_multicastJoined) return;
  // Uses the same socket, local address and group as the join, so it must run before any of them
  // is replaced.
  const int result = m_socket->SetMulticastMembership(m_client->ControlLocalAddress(), m_destinationAddress, false);
  if (result != 0)
    LogWriter()->writeError("%s(%d)(%d): Failed to leave Multicast group %s. Error code: %d(%d).",
                            "zo::DataStreamModuleGEV::LeaveAJoinedMulticastGroup", __LINE__, ChannelIndex(),
                            IPToString(m_destinationAddress).c_str(), result, result);
  // Cleared even after a failure, so a repeated call does nothing.
  m_multicastJoined = false;
}

void DataStreamModuleGEV::OnAcquisitionStartStop(int mode) {
  // Only mode 1 clears the bit here; InitThreadData sets it.
  if (mode == 1) SetStreamingConfigurationBit(false);
}

void DataStreamModuleGEV::SetStreamingConfigurationBit(bool on) {
  // The same bit position announces the ability in the capability and switches it in SCCFG.
  // Devices without it are not accessed.
  if (!(m_streamCapability & 0x00400000u)) return;
  uint32_t value = 0;
  uint16_t status = 0;
  if (!ReadStreamRegister(StreamRegister(kSCCFG), &value, &status)) return;
  // The register is read first so that its other bits are written back unchanged.
  value = on ? (value | 0x00400000u) : (value & ~0x00400000u);
  GigEVision::WriteAck ack{};
  m_client->WriteRegister(StreamRegister(kSCCFG), HostToNetwork32(value), &ack);
}

bool DataStreamModuleGEV::IsLAGLinkSpeed(uint32_t mbps) const {
  switch (mbps) {
    case 2000:
    case 3000:
    case 4000:
      return true;
    // Unusual sums such as 1100 (1000 + 100) are logged but still count as an aggregated link. A
    // value in neither list, such as 2500, gives false.
    case 200: case 300: case 400: case 1100: case 1200: case 1300: case 2100: case 2200: case 3100:
      LogWriter()->writeImportantInformation("%s: Weird link speed detected for stream %d: %u.",
                                             "zo::DataStreamModuleGEV::IsLAGLinkSpeed", ChannelIndex(), mbps);
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Leader and trailer
// ---------------------------------------------------------------------------------------------
void DataStreamModuleGEV::SetLeaderData(GenTLBufferGEV* b, const GVSPHeaderInfo& header, const GVSPLeaderInfo& l) {
  // Marks the buffer as being filled. SetTrailerData later tests the leader flag before it trusts
  // the height as an upper limit.
  b->ModifyFlags(true, bsfAcquiring | bsfLeaderReceived | (l.imagePresent ? uint32_t{bsfImagePresent} : 0u));
  b->frameID = header.blockId;
  b->payloadType = static_cast<uint32_t>(l.genTLPayloadType);
  b->leaderFieldInfo = static_cast<int16_t>(l.fieldInfo);
  b->extendedId = header.extendedId;
  b->timestamp = l.timestamp;
  // Groups the leader does not carry are not written, so those fields keep what the buffer held
  // before.
  if (l.hasGeometry) {
    b->SetImageGeometry(l.xOffset, l.yOffset, l.width, l.height);
    b->xPadding = l.xPadding;
    b->yPadding = l.yPadding;
    b->pixelFormat = l.pixelFormat;
  }
  if (!l.parts.empty()) SetLeaderDataMultiPart(b, l.parts);
  if (l.hasDataSize) b->dataSize = l.dataSize;
  // Comes after the geometry, so a data format replaces the pixel format set there.
  if (l.hasDataFormat) b->pixelFormat = l.dataFormat;
}

namespace {
// Bytes of one line of an image of this width and pixel format (a format without a size counts 1 bit).
uint64_t LineBytes(uint64_t width, uint64_t pixelFormat, uint64_t xPadding) {
  // Bits 16 to 23 of a PFNC pixel format hold the bits per pixel. At 12 bits, a width of 641 needs
  // 7692 bits, rounded up to 962 bytes plus the padding.
  const uint64_t bits = std::max<uint64_t>(1, (pixelFormat >> 16) & 0xFF);
  // A product that would overflow becomes the largest line length, so practically no line fits and
  // the geometry is refused instead of wrapping to a small value.
  if (width > (UINT64_MAX - 7) / bits) return UINT64_MAX;
  return (width * bits + 7) / 8 + xPadding;
}

// Lines of the buffer's image that `bytes` hold.
uint64_t LinesIn(const GenTLBuffer& b, uint64_t bytes) {
  const uint64_t line = LineBytes(b.width, b.pixelFormat, b.xPadding);
  // A line of 0 bytes sets no limit, and the division by zero is avoided.
  return line == 0 ? UINT64_MAX : bytes / line;
}
}  // namespace

// A complete block's image lies inside what arrived: a consumer computes width x height from it.
bool GeometryFitsPayload(const GenTLBuffer& b) {
  // Measured against the bytes that arrived, not the buffer size. At 1920 bytes per line and 1080
  // lines, 2,073,600 bytes must be filled; one byte less gives 1079 lines and false.
  if ((b.Flags() & bsfImagePresent) && b.height != 0 && LinesIn(b, b.sizeFilled) < b.height) return false;
  const uint8_t* end = b.Base() + b.Size();
  for (const BufferPartRecord& part : b.parts) {
    const auto* base = static_cast<const uint8_t*>(part.pBase);
    // The pointer is checked against both ends before the subtraction, so the difference is not
    // negative when it is cast.
    if (base < b.Base() || base > end || part.iDataSize > static_cast<uint64_t>(end - base)) return false;
    // Image parts (data types 1-9) hold their lines.
    if (part.iDataType < 1 || part.iDataType > 9 || part.iHeight == 0) continue;
    // The part's own width, format and padding count here, as parts may differ from each other and
    // from the buffer's image.
    const uint64_t line = LineBytes(part.iWidth, part.iDataFormat, part.iXPadding);
    if (line != 0 && part.iDataSize / line < part.iHeight) return false;
  }
  return true;
}

void DataStreamModuleGEV::SetTrailerData(GenTLBufferGEV* b, const GVSPHeaderInfo& header, const GVSPTrailerInfo& t) {
  // Some devices leave size y 0 in the trailer of a full image: the leader's height stands then.
  // More lines than the leader announced, or than the buffer holds, are not believed.
  if (t.hasSizeY && t.sizeY != 0) {
    // With 1080 lines announced, a trailer value of 600 gives 600 and one of 5000 gives 1080. A
    // buffer of 1,048,576 bytes with 1920-byte lines would limit it to 546.
    uint64_t lines = std::min<uint64_t>(t.sizeY, LinesIn(*b, b->Size()));
    // Without a leader the height may not belong to this block, so it is no limit then.
    if ((b->Flags() & bsfLeaderReceived) && b->height != 0) lines = std::min(lines, b->height);
    b->height = lines;
  }
  if (!t.parts.empty()) {
    // For a multi-part block, bit 0x4000 of the payload type tells whether the chunk fields are
    // valid; other blocks use the separate flags below.
    SetTrailerDataMultiPart(b, t, (t.payloadType & 0x4000u) != 0, header.blockId, LogWriter());
  } else {
    if (t.hasChunk) b->chunkPayloadSize = t.chunkPayloadLength;
    if (t.hasChunkLayoutId) b->chunkLayoutID = t.chunkLayoutId;
  }
  b->packetsExpected = t.expectedPackets;
  // Repeated from the leader, so that a block whose leader was lost still gets its id.
  b->frameID = header.blockId;
  b->extendedId = header.extendedId;
  b->ModifyFlags(true, bsfTrailerReceived);
}

// ---------------------------------------------------------------------------------------------
// Vendor information
// ---------------------------------------------------------------------------------------------
void DataStreamModuleGEV::GetInfo(int32_t command, void* buffer, size_t* size) {
  if (command == STREAM_INFO_RESEND_PARAMS) {
    // The order is part of the interface: requests, missing, recovered, duplicates, early
    // arrivals. Each counter is loaded on its own while the engine thread may be counting, so the
    // five need not belong to the same instant.
    const uint64_t values[5] = {m_resendStatistics.requestsIssued.load(), m_resendStatistics.packetsMissing.load(),
                                m_resendStatistics.recoveredAfterRequest.load(), m_resendStatistics.duplicates.load(),
                                m_resendStatistics.arrivedBeforeRequest.load()};
    // A null buffer only asks for the size, which is 40 bytes.
    if (buffer && *size >= sizeof(values)) std::memcpy(buffer, values, sizeof(values));
    *size = sizeof(values);
    return;
  }
  if (command == STREAM_INFO_SCPS) {
    // Checked before the register is read, so a buffer that is too small causes no device access.
    if (buffer && *size < 8)
      throw ETLBufferTooSmall(FormatString("Buffer too small. Got %zu while %zu where needed", *size, size_t{8}));
    // Asks the device on each call instead of returning m_packetSize, and throws if the read
    // fails.
    return GenTL::copyUInt64ToBuffer(ReadPacketSize() & 0xFFFF, buffer, size);
  }
  DataStreamModule::GetInfo(command, buffer, size);
}

INFO_DATATYPE DataStreamModuleGEV::GetInfoType(int32_t command) {
  if (command == STREAM_INFO_RESEND_PARAMS) return INFO_DATATYPE_BUFFER;
  if (command == STREAM_INFO_SCPS) return INFO_DATATYPE_UINT64;
  return DataStreamModule::GetInfoType(command);
}

// ---------------------------------------------------------------------------------------------
// Multi-core reception
// ---------------------------------------------------------------------------------------------
void DataStreamModuleGEV::ApplyRSSManager(uint32_t rssMaximumPorts) {
  if (!m_rssManager) return;
  RegisterBlock& r = Registers();
  const uint32_t processors = static_cast<uint32_t>(m_rssManager->ProcessorCount());
  // With a limit of 4 on 8 processors, 4 cores are offered while the highest core index is 7.
  const uint32_t maximum = std::min(rssMaximumPorts, processors);
  // Multi-core reception starts switched off; the values below are only defaults.
  r.SetU32(Regs::zoMultiCoreAcquisitionEnable, 0);
  r.SetU32(Regs::zoMultiCoreAcquisitionBaseCore, m_rssManager->BaseProcessor());
  r.SetU32(Regs::zoMultiCoreAcquisitionCoreCount, maximum);
  r.SetU32(Regs::zoMultiCoreAcquisitionFirstCoreIndex, 0);
  r.SetU32(Regs::zoMultiCoreAcquisitionCoreSwitchInterval, 64);
  r.SetU32(Regs::zoMultiCoreAcquisitionCoreCountOffered, maximum);
  r.SetU32(Regs::zoMultiCoreAcquisitionHighestCoreIndex, processors ? processors - 1 : 0);
  r.SetU32(Regs::zoMultiCoreAcquisitionBaseCoreMax, static_cast<uint32_t>(getNumberOfProcessors(true)));
  // These availability bits are the condition ConfigureRSSPorts tests. With no usable processor
  // they are not added here.
  if (maximum > 0) r.SetU32(Regs::AvailabilityVendor, r.U32(Regs::AvailabilityVendor) | 0xF800u);
}

bool DataStreamModuleGEV::ConfigureRSSPorts() {
  if (!m_rssManager) return false;
  // Cleared before the checks, so after an early return the start falls back to the single source
  // port.
  m_rssSourcePorts.clear();
  // The port search starts from the device's source port, so it cannot run while that is unknown.
  if (m_deviceSourcePort == 0 || !(Registers().U32(Regs::AvailabilityVendor) & 0xF800u)) return false;
  const RegisterBlock& r = Registers();
  const uint32_t interval = r.U32(Regs::zoMultiCoreAcquisitionCoreSwitchInterval);
  const bool enabled = r.U32(Regs::zoMultiCoreAcquisitionEnable) != 0;
  std::map<uint8_t, uint16_t> ports;  // processor -> source port, by processor
  if (enabled && m_rssManager->ProcessorCount() > 0) {
    const uint32_t device = m_client->ControlRemoteAddress();
    RSSPortSearch search;
    // For a symmetric hash the two addresses enter as OR and XOR, which give the same words
    // whichever address comes first. Otherwise the order is device, then destination.
    search.w0 = m_symmetricHash ? (device | m_destinationAddress) : device;
    search.w1 = m_symmetricHash ? (device ^ m_destinationAddress) : m_destinationAddress;
    search.symmetric = m_symmetricHash;
    search.localPort = m_socket->LocalPort();
    search.firstPort = m_deviceSourcePort;
    search.messagePort = m_client->DeviceMessageSourcePort();
    // The register may ask for more cores than the manager has, so the count is limited again.
    search.count = std::min<uint64_t>(r.U32(Regs::zoMultiCoreAcquisitionCoreCount), m_rssManager->ProcessorCount());
    search.firstRank = r.U32(Regs::zoMultiCoreAcquisitionFirstCoreIndex);
    ports = FindRSSPorts(*m_rssManager, search);
  }
  // Without the port table interface nothing is written and m_rssSourcePorts stays empty; the
  // result only says whether ports were found.
  if (!m_device || m_device->RSSInterfaceVersion() < 1) return !ports.empty();
  // The layout is 6 bytes of head plus 15 ports of 2 bytes, 36 in all. Unused entries stay 0.
  uint8_t table[36] = {};
  // Stores the high byte first, as the device expects network order.
  auto put16 = [&](size_t at, uint16_t v) {
    table[at] = static_cast<uint8_t>(v >> 8);
    table[at + 1] = static_cast<uint8_t>(v);
  };
  put16(0, 1);
  // Switching needs at least two ports; otherwise the interval is 0.
  put16(4, enabled && ports.size() > 1 ? static_cast<uint16_t>(interval) : 0);
  size_t i = 0;
  for (const auto& [processor, port] : ports) {
    // A sixteenth port would be written to bytes 36 and 37, past the end of the table.
    if (i == 15) break;
    put16(6 + 2 * i++, port);
    m_rssSourcePorts.push_back(port);
  }
  GigEVision::WriteAck ack{};
  // Also written when reception is disabled or no port was found, so the zeros replace an earlier
  // table.
  m_client->WriteMemory(m_device->RSSPortTableAddress(), table, sizeof(table), &ack);
  return !m_rssSourcePorts.empty();
}

void DataStreamModuleGEV::UpdateMultiCoreSettings() {
  RegisterBlock& r = Registers();
  // With user-controlled resend, neither the port table nor the gap size is changed and
  // AdjustResendMode is not called.
  if (r.U32(Regs::zoResendUserControlledEnable) != 0) return;
  const bool ports = ConfigureRSSPorts();
  if (ports) {
    const uint32_t interval = r.U32(Regs::zoMultiCoreAcquisitionCoreSwitchInterval);
    // The gap grows with the switch interval: 32 gives 128, the default 64 gives 256, and 128 or
    // more gives 512. Packets spread over several cores can be seen out of order, and a small gap
    // would take them for lost.
    r.SetU32(Regs::zoResendMaximumGapSize, interval < 64 ? 128 : interval < 128 ? 256 : 512);
  } else {
    r.SetU32(Regs::zoResendMaximumGapSize, GetDefaultMaximumGapSize());
  }
  // Called after the gap size is set, so a receiver's override finds the new value.
  AdjustResendMode(ports);
}

}  // namespace zo
