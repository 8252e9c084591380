// The stream-channel half of the GigE Vision device module: channel count and capabilities, the
// custom RSS registers, stream creation with its register set-up, packet-size negotiation with
// test packets, and closing a channel.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "device_module_gev.h"
#include "gvsp_protocol.h"
#include "interface_gev.h"
#include "net_helpers.h"
#include "stream_ndis.h"
#include "stream_socket.h"
#include "support/device_family.h"
#include "support/log_writer.h"
#include "support/network_utils.h"
#include "support/string_utils.h"
#include "traffic_simulator.h"
#include "udp_socket.h"

using namespace zo::GigEVision;
namespace DevRegs = GenTL::Registers::Device;

namespace {
constexpr uint32_t kGVSPCapability = Bootstrap::GVSPCapability;
constexpr uint32_t kTickFrequencyHigh = 0x093C, kTickFrequencyLow = 0x0940;
constexpr uint32_t kGVSPConfiguration = 0x0960;
constexpr uint32_t kLinkSpeed0 = 0x0670;
constexpr uint32_t kRSSCapability = 0x02010000;
constexpr uint32_t kRSSInterfaceVersion = 0x02010004;
constexpr uint32_t kRSSMaximumPorts = 0x02010008;
constexpr uint32_t kRSSPortTable = 0x02000000;
// Offsets inside one channel's register block; StreamRegister adds them to the block's base, so
// kSCPS of channel 1 is 0x0D00 + 0x40 + 0x04 = 0x0D44.
constexpr uint32_t kSCP = 0x00, kSCPS = 0x04, kSCDA = 0x18, kSCSP = 0x1C, kSCC = 0x20, kSCCFG = 0x24;
// Sizes in the negotiation count the 20-byte IP and 8-byte UDP headers, so this smallest size is a
// datagram of 548 bytes.
constexpr uint16_t kMinimumPacketSize = 576;
constexpr uint32_t kTestPacketWaitMs = 20;
constexpr size_t kLargestDatagram = 65507;

uint32_t StreamRegister(uint32_t channel, uint32_t offset) { return 0x0D00 + 0x40u * channel + offset; }

// The expected payload of a test packet (16-bit LFSR, polynomial 0x8016, seed 0xFFFF).
std::vector<uint8_t> TestPattern() {
  std::vector<uint8_t> pattern(kLargestDatagram);
  uint16_t lfsr = 0xFFFF;
  for (uint8_t& byte : pattern) {
    // The low byte is taken before the register shifts, and the bit shifted out decides the
    // feedback: 0xFFFF gives 0xFF, then 0x7FFF ^ 0x8016 = 0xFFE9 gives 0xE9. JudgeTestPacket
    // compares received bytes with this sequence one by one.
    byte = static_cast<uint8_t>(lfsr);
    const bool out = lfsr & 1;
    lfsr = static_cast<uint16_t>(lfsr >> 1);
    if (out) lfsr ^= 0x8016;
  }
  return pattern;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Channel count and capabilities
// ---------------------------------------------------------------------------------------------
void DeviceModuleGEV::ReadStreamChannelCount() {
  if (!m_gvcpCapabilityRead.load()) ReadGEVCapabilityRegister();
  // The steps below depend on the capability bits, so without them the call ends and leaves the
  // counts as they were; a later call tries again.
  if (!m_gvcpCapabilityRead.load()) return;
  const uint32_t capability = m_gvcpCapability.load();
  const bool linkSpeedRegister = (capability & 0x10000000u) != 0;
  bool done = false;
  if (capability & 0x00000001u) {
    std::vector<uint32_t> addresses = {Bootstrap::NumberOfNetworkInterfaces, kTickFrequencyHigh,
                                       kTickFrequencyLow, Bootstrap::NumberOfStreamChannels};
    // The optional address goes last, so raw[0] to raw[3] keep their meaning whether or not raw[4]
    // is filled.
    if (linkSpeedRegister) addresses.push_back(kLinkSpeed0);
    uint32_t raw[5] = {};
    GVCPAckHeader ack{};
    if (m_client->ReadRegisters(raw, addresses.size() * 4, addresses, &ack) && ack.status == 0) {
      const uint32_t interfaces = zo::NetworkToHost32(raw[0]);
      // Bulk values arrive in network byte order and are swapped here. The interface count is held
      // to 1 to 4, so a device reporting 0 still has one.
      SetInterfaceCount(std::clamp<uint32_t>(interfaces, 1, 4));
      Registers().SetU64(DevRegs::DeviceTimestampFrequency,
                         (uint64_t{zo::NetworkToHost32(raw[1])} << 32) | zo::NetworkToHost32(raw[2]));
      SetStreamChannelCount(std::min<uint32_t>(zo::NetworkToHost32(raw[3]), 512));
      // Mbit/s to bytes per second: 1000 becomes 125,000,000.
      if (linkSpeedRegister) m_linkSpeed = uint64_t{zo::NetworkToHost32(raw[4])} * 125000;
      done = true;
    }
  }
  // Covers both a device without the bulk read and one whose bulk read failed. A failed bulk read
  // has stored nothing, so no half-updated set remains.
  if (!done) ReadStreamChannelRegistersOneByOne(linkSpeedRegister);
  if (!m_messageCapabilityRead.load()) ReadGEVMessageChannelCapabilityRegister();
  if (!m_gvspCapabilityRead.load()) ReadGEVStreamChannelsCapabilityRegister();
  // The extended-capability read must come first: it sets m_ieee1588Read, and the profiles read
  // can only take it back. Both have to succeed for the pair to count as read.
  if ((capability & 0x00010000u) && !m_ieee1588Read.load()) {
    ReadIEEE1588ExtendedCapabilityRegister();
    ReadIEEE1588SupportedProfilesRegister();
  }
  // The check reads the RSS capability itself; the version and port registers are touched only
  // after it says yes.
  if (HasCustomRSSRegisters(MAC())) ReadCustomRSSRegisters();
  RefreshRegisters();
}

void DeviceModuleGEV::ReadStreamChannelRegistersOneByOne(bool linkSpeedRegister) {
  bool ok = false;
  const uint32_t interfaces = GetRegister(Bootstrap::NumberOfNetworkInterfaces, false, &ok);
  // A failed read counts as 0 and is raised to 1 by the clamp.
  SetInterfaceCount(std::clamp<uint32_t>(ok ? interfaces : 0, 1, 4));
  const uint64_t high = GetRegister(kTickFrequencyHigh, false, &ok);
  const uint64_t low = GetRegister(kTickFrequencyLow, false, &ok);
  Registers().SetU64(DevRegs::DeviceTimestampFrequency, (high << 32) | low);
  uint32_t value = 0;
  uint16_t status = 0;
  // The conditions run left to right, so the register is read only on a device of version 1.1 or
  // later that announces it; if one of them fails, m_linkSpeed keeps its value.
  if (IsGEVVersionAtLeast(1, 1) && linkSpeedRegister && ReadRegisterValue(kLinkSpeed0, &value, &status) && status == 0)
    m_linkSpeed = uint64_t{value} * 125000;
  // Stays 1 when the read fails or is refused. An answered value is taken as it is, up to 512.
  uint32_t count = 1;
  if (!ReadRegisterValue(Bootstrap::NumberOfStreamChannels, &value, &status)) {
    LogWriter()->writeError(
        "%s: Failed to query the number of stream channels. Will treat this device as if there is just 1 channel.",
        Name().c_str());
  } else if (status) {
    LogWriter()->writeError("%s: Failed to query the number of stream channels (status: %s). Will treat this device as "
                            "if there is just 1 channel.",
                            Name().c_str(), StatusText(status).c_str());
  } else {
    count = std::min<uint32_t>(value, 512);
  }
  SetStreamChannelCount(count);
}

// Reads one capability register once it is needed: status 0 stores it and marks it read; a
// failure stores 0, so the next channel-count read tries again.
bool DeviceModuleGEV::ReadCapability(uint32_t address, const char* reader, const char* what, uint32_t* value) {
  uint16_t status = 0;
  // False means that no usable answer came, a non-zero status that the device refused; the two are
  // logged apart. Callers store *value either way and let the result decide about their read flag.
  if (!ReadRegisterValue(address, value, &status)) {
    LogWriter()->writeError("%s: Failed to read %s register from device %s.", reader, what, Name().c_str());
  } else if (status) {
    LogWriter()->writeError("%s: Failed to read %s register from device %s(status: %s).", reader, what, Name().c_str(),
                            StatusText(status).c_str());
  } else {
    return true;
  }
  *value = 0;
  return false;
}

void DeviceModuleGEV::ReadGEVCapabilityRegister() {
  uint32_t value = 0;
  uint16_t status = 0;
  if (!ReadRegisterValue(Bootstrap::GVCPCapability, &value, &status)) {
    LogWriter()->writeError("%s: Failed to read GEV capability register from device %s.",
                            "DeviceModuleGEV::ReadGEVCapabilityRegister", Name().c_str());
  } else if (status) {
    LogWriter()->writeError("%s: Reading GEV capability register from device %s resulted in status %s.",
                            "DeviceModuleGEV::ReadGEVCapabilityRegister", Name().c_str(), StatusText(status).c_str());
  } else {
    // The value is stored before the flag, so a thread that finds the flag set also finds the
    // value.
    m_gvcpCapability.store(value);
    m_gvcpCapabilityRead.store(true);
    return;
  }
  m_gvcpCapability.store(0);
}

void DeviceModuleGEV::ReadGEVMessageChannelCapabilityRegister() {
  if (!IsGEVVersionAtLeast(1, 1) || m_messageCapabilityRead.load()) return;
  uint32_t value = 0;
  const bool ok = ReadCapability(Bootstrap::MessageChannelCapability,
                                 "DeviceModuleGEV::ReadGEVMessageChannelCapabilityRegister",
                                 "GEV message channel capability", &value);
  // On failure value is 0 and ok is false, so the capability shows no features and the next
  // channel-count read repeats the attempt.
  m_messageCapability.store(value);
  m_messageCapabilityRead.store(ok);
}

void DeviceModuleGEV::ReadIEEE1588ExtendedCapabilityRegister() {
  uint32_t value = 0;
  const bool ok = ReadCapability(0x0974, "DeviceModuleGEV::ReadIEEE1588ExtendedCapabilityRegister",
                                 "IEEE 1588 extended capability", &value);
  m_ieee1588ExtendedCapability.store(value);
  m_ieee1588Read.store(ok);
}

void DeviceModuleGEV::ReadIEEE1588SupportedProfilesRegister() {
  uint32_t value = 0;
  const bool ok = ReadCapability(0x0978, "DeviceModuleGEV::ReadIEEE1588SupportedProfilesRegister",
                                 "IEEE 1588 extended capability", &value);
  m_ieee1588SupportedProfiles.store(value);
  // Clears the shared flag and never sets it; setting it here would hide a failed read of the
  // extended capability.
  if (!ok) m_ieee1588Read.store(false);
}

void DeviceModuleGEV::ReadGEVStreamChannelsCapabilityRegister() {
  if (!IsGEVVersionAtLeast(1, 1) || m_gvspCapabilityRead.load()) return;
  uint32_t value = 0;
  uint16_t status = 0;
  if (!ReadRegisterValue(kGVSPCapability, &value, &status)) {
    LogWriter()->writeError("%s: Failed to read GEV stream channel capability register from device %s.",
                            "DeviceModuleGEV::ReadGEVStreamChannelsCapabilityRegister", Name().c_str());
  } else if (status) {
    LogWriter()->writeError("%s: Failed to read GEV stream channel capability register from device %s(status: %s).",
                            "DeviceModuleGEV::ReadGEVStreamChannelsCapabilityRegister", Name().c_str(),
                            StatusText(status).c_str());
  } else {
    m_gvspCapability.store(value);
    m_gvspCapabilityRead.store(true);
    return;
  }
  m_gvspCapability.store(0);
}

void DeviceModuleGEV::ConfigureGEVStreamChannelsConfigurationRegister() {
  if (!IsGEVVersionAtLeast(2, 0)) return;
  const char* name = "DeviceModuleGEV::ConfigureGEVStreamChannelsConfigurationRegister";
  uint32_t value = 0;
  uint16_t status = 0;
  if (!ReadRegisterValue(kGVSPConfiguration, &value, &status) || status) {
    LogWriter()->writeError("%s: Failed to read GEV stream channel configuration register from device %s(status: %s).",
                            name, Name().c_str(), status ? StatusText(status).c_str() : "no answer");
    return;
  }
  uint32_t wanted = value;
  if (IsGEVVersionAtLeast(2, 1)) {
    wanted |= 0x40000000u;
    // From 3.0 on the capability register is read as a probe: its value is dropped, and only an
    // answer with status 0 leads to the two bits below. Clearing 0x04000000 matters later, as
    // SetUpStreamChannel skips the packet-size negotiation while that bit is set.
    uint32_t ignored = 0;
    if (IsGEVVersionAtLeast(3, 0) && ReadRegisterValue(kGVSPCapability, &ignored, &status) && status == 0)
      wanted = (wanted | 0x08000000u) & ~0x04000000u;
  } else if (m_gvspCapability.load() & 0x40000000u) {
    // Clearing this bit selects 16-bit block IDs; on a 2.0 device that happens only if the
    // capability register allows the switch.
    wanted &= ~0x40000000u;
  } else if (wanted & 0x40000000u) {
    LogWriter()->writeError(
        "%s: Would like to switch to legacy 16-bit block ID, but this is not supported by device %s at adapter %s.",
        name, Name().c_str(), AdapterAddress().c_str());
  }
  if (wanted == value) return;
  if (!WriteRegisterValue(kGVSPConfiguration, wanted, &status)) {
    LogWriter()->writeError("%s: Failed to write to GEV stream channel configuration register of device %s at adapter %s.",
                            name, Name().c_str(), AdapterAddress().c_str());
  } else if (status) {
    LogWriter()->writeError(
        "%s: Failed to write to GEV stream channel configuration register of device %s(status: %s) at adapter %s.", name,
        Name().c_str(), StatusText(status).c_str(), AdapterAddress().c_str());
  }
}

// ---------------------------------------------------------------------------------------------
// The maker's custom RSS registers
// ---------------------------------------------------------------------------------------------
bool DeviceModuleGEV::HasCustomRSSRegisters(uint64_t mac) {
  // Reset first, so the early returns leave no capability from an earlier call.
  m_rssCapability = 0;
  const uint64_t lower = mac & 0xFFFFFF;
  // The address is judged by its prefix and its lower 24 bits: only lower parts from 0x508001 to
  // 0x7FFFFF under block prefix 1 go on to the register read, so 0x508000 already returns false
  // without traffic.
  if (!zo::IsMakerMACAddress(static_cast<uint32_t>(mac), static_cast<uint32_t>(mac >> 32)) || (mac & ~0xFFFFFFull) != zo::GetMACBlockPrefix(1) || lower < 0x508001 ||
      lower > 0x7FFFFF)
    return false;
  const char* name = "DeviceModuleGEV::HasCustomRSSRegisters";
  uint32_t value = 0;
  uint16_t status = 0;
  if (!ReadRegisterValue(kRSSCapability, &value, &status)) {
    LogWriter()->writeError("%s: Failed to read RSS capability register from device %s.", name, Name().c_str());
    return false;
  }
  // This answer means the device has no such register, an ordinary case that is not logged.
  if (status == GEV_STATUS_INVALID_ADDRESS) return false;
  if (status) {
    LogWriter()->writeError("%s: Failed to read RSS capability register from device %s(status: %s). This device might "
                            "not support RSS configuration.",
                            name, Name().c_str(), StatusText(status).c_str());
    return false;
  }
  m_rssCapability = value;
  return (value & 0x1u) != 0;
}

void DeviceModuleGEV::ReadCustomRSSRegisters() {
  const char* name = "DeviceModuleGEV::ReadCustomRSSRegisters";
  // Expects HasCustomRSSRegisters to have returned true. Both fields are cleared first and filled
  // once the version is settled; no answer, a refusal and version 0 all lead to version 1.
  m_rssInterfaceVersion = 0;
  m_rssPortTableAddress = 0;
  uint32_t version = 0;
  uint16_t status = 0;
  if (!ReadRegisterValue(kRSSInterfaceVersion, &version, &status)) {
    LogWriter()->writeError("%s: Failed to read RSS interface version register from device %s. Will assume version 1 "
                            "instead!", name, Name().c_str());
    version = 1;
  } else if (status) {
    LogWriter()->writeError("%s: Failed to read RSS interface version register from device %s(status: %s). Will "
                            "assume version 1 instead!", name, Name().c_str(), StatusText(status).c_str());
    version = 1;
  } else if (version == 0) {
    LogWriter()->writeWarning("%s: Unsupported RSS interface version detected: %u on device %s! Will use version 1 "
                              "instead!", name, version, Name().c_str());
    version = 1;
  }
  m_rssInterfaceVersion = version;
  m_rssPortTableAddress = kRSSPortTable;
  // Version 1 is not asked for its port limit, and m_rssMaxPorts keeps the value it had.
  if (version < 2) return;
  uint32_t ports = 0;
  if (!ReadRegisterValue(kRSSMaximumPorts, &ports, &status)) {
    LogWriter()->writeError("%s: Failed to read RSS max. ports register from device %s. Will assume interface version 1 "
                            "value even if interface version %u has been reported!", name, Name().c_str(), version);
    ports = 15;
  } else if (status) {
    LogWriter()->writeError("%s: Failed to read RSS max. ports register from device %s(status: %s). Will assume "
                            "interface version 1 value even if interface version %u has been reported!",
                            name, Name().c_str(), StatusText(status).c_str(), version);
    ports = 15;
  }
  m_rssMaxPorts = ports;
}

// ---------------------------------------------------------------------------------------------
// Stream creation
// ---------------------------------------------------------------------------------------------
zo::DataStreamModule* DeviceModuleGEV::CreateStream(uint32_t channel) {
  // The stream object is built first, then the device is pointed at the host, and the engine
  // starts last. Until release() the unique_ptr owns the stream, so an exception from
  // SetUpStreamChannel frees it and nothing is registered.
  ValidateStreamChannelCreation(channel);
  const uint32_t deviceAddress = DeviceAddress();
  const std::string host = deviceAddress == 0x7F000001u ? std::string("127.0.0.1") : AdapterAddress();
  zo::NetworkAdapterInfo adapter;
  if (auto* gev = dynamic_cast<InterfaceModuleGEV*>(ParentInterface())) adapter = gev->Adapter();
  const bool customRSS = HasCustomRSSRegisters(MAC());
  // The driver stream is preferred; null sends the code on to the socket stream.
  std::unique_ptr<zo::DataStreamModuleGEV> stream =
      CreateCaptureDriverStream(channel, zo::IPStringToUInt32(host), adapter, customRSS);
  if (!stream)
    stream = std::make_unique<zo::DataStreamModuleGEV_Socket>(m_client.get(), static_cast<uint16_t>(channel),
                                                              m_gvcpCapability.load(), adapter.linkSpeed, customRSS,
                                                              m_rssMaxPorts);
  // Without control or exclusive access no channel register is read or written for the set-up; the
  // stream is created all the same, with a stream capability of 0.
  uint32_t capability = 0;
  const int32_t access = AccessFlags();
  if (access == DEVICE_ACCESS_CONTROL || access == DEVICE_ACCESS_EXCLUSIVE)
    capability = SetUpStreamChannel(channel, zo::IPStringToUInt32(host), adapter, *stream);
  // The same bit guards the read of the source-port register in SetUpStreamChannel.
  const bool sourcePorts = (m_gvspCapability.load() & 0x80000000u) != 0;
  if (sourcePorts) stream->SetTrafficSimulator(m_trafficSimulator);
  stream->SetStreamCapability(capability);
  stream->OnSetParent(this);
  // The engine starts after capability, simulator and parent are set, so its work begins with them
  // in place.
  stream->StartAcquisitionEngine(GetDataStreamID(channel));
  return RegisterDataStream(channel, stream.release());
}

// The capture-driver stream, or null when the traffic is local or no driver serves the adapter.
std::unique_ptr<zo::DataStreamModuleGEV> DeviceModuleGEV::CreateCaptureDriverStream(
    uint32_t channel, uint32_t hostAddress, const zo::NetworkAdapterInfo& adapter, bool customRSS) {
  const char* name = "DeviceModuleGEV::CreateStream";
  const uint64_t deviceMAC = MAC();
  const uint64_t adapterMAC = (uint64_t{adapter.macHigh} << 32) | adapter.macLow;
  const uint32_t deviceAddress = DeviceAddress();
  // Three signs of local traffic: the device shares the adapter's MAC address, sits on loopback,
  // or has the host's own address. One of them is enough for the socket path.
  if (deviceMAC == adapterMAC || deviceAddress == 0x7F000001u || deviceAddress == hostAddress) {
    LogWriter()->writeImportantInformation(
        "%s: We seem to deal with local network traffic for device %s(MAC: %s, IPv4:%s)(interface for this "
        "connection: MAC: %s, IPv4: %s) . Using fallback method since this traffic currently cannot be captured using "
        "the filter driver(reduced performance, socket API).",
        name, Name().c_str(), zo::FormatMACAddress(static_cast<uint32_t>(deviceMAC), static_cast<uint32_t>(deviceMAC >> 32)).c_str(), zo::IPToString(deviceAddress).c_str(),
        zo::FormatMACAddress(adapter.macLow, adapter.macHigh).c_str(), zo::IPToString(hostAddress).c_str());
    return nullptr;
  }
  try {
    // Opening the driver may throw. Ownership of it passes into the stream; a zo::Ezo from either
    // constructor ends in the socket fallback, other exceptions go to the caller.
    auto driver = std::make_unique<zo::GigEVision::GigEVisionFilterDriverAdapter>(adapter.name, LogWriter());
    return std::make_unique<zo::DataStreamModuleGEV_NDIS>(m_client.get(), std::move(driver),
                                                          static_cast<uint16_t>(channel), m_gvcpCapability.load(),
                                                          hostAddress, adapter.linkSpeed, deviceMAC, customRSS,
                                                          m_rssMaxPorts);
  } catch (const zo::Ezo& e) {
    LogWriter()->writeError("%s: Failed to open filter driver for device %s(%s). Using fallback method(reduced "
                            "performance, socket API).", name, Name().c_str(), e.message().c_str());
    return nullptr;
  }
}

// Points the channel at a port the system picks and negotiates the packet size; returns SCC.
uint32_t DeviceModuleGEV::SetUpStreamChannel(uint32_t channel, uint32_t hostAddress,
                                             const zo::NetworkAdapterInfo& adapter,
                                             zo::DataStreamModuleGEV& stream) {
  const char* name = "DeviceModuleGEV::CreateStream";
  const int index = static_cast<int>(channel);
  uint32_t scp = 0;
  uint16_t status = 0;
  // The upper half of the register has to survive the later write, so the set-up cannot go on
  // without knowing it and throws. Later register failures in this method do not throw.
  if (!ReadRegisterValue(StreamRegister(channel, kSCP), &scp, &status))
    throw zo::ETLGeneralError(zo::FormatString("Failed to read destination port register for stream %d on device '%s'",
                                               index, Name().c_str()));
  if (status)
    throw zo::ETLGeneralError(zo::FormatString(
        "Failed to read destination port register for stream %d on device '%s'(status: %s)", index, Name().c_str(),
        StatusText(status).c_str()));
  // Keeps the upper half and clears the port: 0x00011234 becomes 0x00010000, and port 50000
  // (0xC350) later makes it 0x0001C350.
  scp &= 0xFFFF0000u;
  UdpSocket socket;
  // Port 0 lets the system choose a free one. The socket must stay open through the negotiation,
  // since the test packets arrive on the port written to the device.
  if (const int error = socket.Bind(0, 0))
    LogWriter()->writeError("%s: Failed to obtain dynamic stream port(%d) for device %s, stream index %d at adapter %s.",
                            name, error, Name().c_str(), index, AdapterAddress().c_str());
  const uint16_t port = socket.LocalPort();
  LogWriter()->writeImportantInformation(
      "%s: Trying to create stream(index %d) for device %s at adapter %s(link speed: %u, MTU: %u bytes) port %d.", name,
      index, Name().c_str(), AdapterAddress().c_str(), adapter.linkSpeed, adapter.mtu, port);
  // The options go in before the destination, because a non-zero port opens the channel.
  const uint32_t capability = ConfigureStreamChannelOptions(channel, stream);
  WriteStreamDestination(channel, hostAddress, scp | port);
  if (m_gvspCapability.load() & 0x80000000u) {
    uint32_t source = 0;
    if (!ReadRegisterValue(StreamRegister(channel, kSCSP), &source, &status)) {
      LogWriter()->writeError("%s(%d)(%d): Error while reading source port register. Firewalls might cause problems.",
                              name, __LINE__, index);
    } else if (status) {
      LogWriter()->writeError(
          "%s(%d)(%d): Error while reading source port register(code: 0x%x). Firewalls might cause problems.", name,
          __LINE__, index, status);
    } else if (m_trafficSimulator) {
      // Traffic from this socket to the device's source port comes before the negotiation, so that
      // a firewall which admits answers to outgoing traffic can let the test packets in.
      m_trafficSimulator->WriteToClientSocket(socket, DeviceAddress(), static_cast<uint16_t>(source));
    }
  }
  if (m_autonegEnable.load()) {
    uint32_t configuration = 0;
    // A failed or refused read does not prevent the negotiation; it is skipped only when a device
    // of version 3.0 or later reports the bit as set.
    // ConfigureGEVStreamChannelsConfigurationRegister is where that bit gets cleared.
    const bool noNegotiation = IsGEVVersionAtLeast(3, 0) &&
                               ReadRegisterValue(kGVSPConfiguration, &configuration, &status) && status == 0 &&
                               (configuration & 0x04000000u);
    if (!noNegotiation) AutoNegotiateOptimalSCPSValue(channel, socket);
  }
  return capability;
}

// SCC, and the configuration bits of SCCFG that both sides support.
uint32_t DeviceModuleGEV::ConfigureStreamChannelOptions(uint32_t channel, const zo::DataStreamModuleGEV& stream) {
  if (!IsGEVVersionAtLeast(1, 1)) return 0;
  const char* name = "DeviceModuleGEV::CreateStream";
  const int index = static_cast<int>(channel);
  uint32_t scc = 0;
  uint16_t status = 0;
  // Without SCC nothing is known of the channel's features, so 0 is returned and SCCFG is left
  // alone.
  if (!ReadRegisterValue(StreamRegister(channel, kSCC), &scc, &status) || status) {
    LogWriter()->writeError("%s: Failed to read stream channel capability register for device %s, stream index %d at "
                            "adapter %s.", name, Name().c_str(), index, AdapterAddress().c_str());
    return 0;
  }
  if (!IsGEVVersionAtLeast(1, 2)) return scc;
  // A bit must be offered in SCC to be wanted. With SCC 0xE1, version 1.2 asks for 0x01, version
  // 2.1 for 0x61, and version 2.2 for 0xE1 if the stream supports option 0x80.
  uint32_t wanted = scc & 0x01u;
  if (IsGEVVersionAtLeast(2, 1)) wanted |= scc & 0x60u;
  if (IsGEVVersionAtLeast(2, 2) && (scc & 0x80u) && stream.SupportsStreamChannelOption(0x80u)) wanted |= 0x80u;
  if (!wanted) return scc;
  uint32_t configuration = 0;
  if (!ReadRegisterValue(StreamRegister(channel, kSCCFG), &configuration, &status)) {
    LogWriter()->writeError("%s: Failed to read configuration register of stream %d from device %s at adapter %s.",
                            name, index, Name().c_str(), AdapterAddress().c_str());
  } else if (status == GEV_STATUS_INVALID_ADDRESS) {
    LogWriter()->writeImportantInformation("%s: Configuration register for channel %d not supported by device %s at "
                                           "adapter %s.", name, index, Name().c_str(), AdapterAddress().c_str());
  } else if (status) {
    LogWriter()->writeError("%s: Failed to read configuration register of stream %d from device %s(status: %s) at "
                            "adapter %s.", name, index, Name().c_str(), StatusText(status).c_str(),
                            AdapterAddress().c_str());
  } else if ((configuration | wanted) != configuration) {
    // Bits are only added, so options set earlier stay. When the wanted bits are all present
    // already, the write is skipped.
    if (!WriteRegisterValue(StreamRegister(channel, kSCCFG), configuration | wanted, &status)) {
      LogWriter()->writeError("%s: Failed to set up configuration register of stream %d for device %s at adapter %s.",
                              name, index, Name().c_str(), AdapterAddress().c_str());
    } else if (status) {
      LogWriter()->writeError("%s: Failed to set up configuration register of stream %d for device %s(status: %s) at "
                              "adapter %s.", name, index, Name().c_str(), StatusText(status).c_str(),
                              AdapterAddress().c_str());
    }
  }
  // The result is what the channel offers, not what was switched on; a failed SCCFG access does
  // not change it.
  return scc;
}

void DeviceModuleGEV::WriteStreamDestination(uint32_t channel, uint32_t hostAddress, uint32_t scp) {
  const char* name = "DeviceModuleGEV::CreateStream";
  const int index = static_cast<int>(channel);
  if (m_gvcpCapability.load() & 0x1u) {
    uint8_t pairs[16];
    // Address and value alternate, and the destination address stands before the port, so that the
    // channel does not open toward an old address. The single writes below keep the same order.
    const uint32_t words[4] = {StreamRegister(channel, kSCDA), hostAddress, StreamRegister(channel, kSCP), scp};
    for (int i = 0; i < 4; ++i) {
      const uint32_t big = zo::HostToNetwork32(words[i]);
      std::memcpy(pairs + 4 * i, &big, 4);
    }
    WriteAck ack{};
    // A failure of the combined write is not logged; the two single writes below repeat the work
    // and report their own errors.
    if (m_client->WriteRegisters(pairs, sizeof(pairs), &ack) && ack.header.status == 0) return;
  }
  uint16_t status = 0;
  if (!WriteRegisterValue(StreamRegister(channel, kSCDA), hostAddress, &status)) {
    LogWriter()->writeError("%s: Failed to set destination IP for stream %d of device %s at adapter %s.", name, index,
                            Name().c_str(), AdapterAddress().c_str());
  } else if (status) {
    LogWriter()->writeError("%s: Failed to set destination IP for stream %d of device %s(status: %s) at adapter %s.",
                            name, index, Name().c_str(), StatusText(status).c_str(), AdapterAddress().c_str());
  }
  if (!WriteRegisterValue(StreamRegister(channel, kSCP), scp, &status)) {
    LogWriter()->writeError("%s: Failed to set destination port for stream %d of device %s at adapter %s.", name, index,
                            Name().c_str(), AdapterAddress().c_str());
  } else if (status) {
    LogWriter()->writeError("%s: Failed to set destination port for stream %d of device %s(status: %s) at adapter %s.",
                            name, index, Name().c_str(), StatusText(status).c_str(), AdapterAddress().c_str());
  }
}

// ---------------------------------------------------------------------------------------------
// Packet-size negotiation
// ---------------------------------------------------------------------------------------------
bool DeviceModuleGEV::AutoNegotiateOptimalSCPSValue_TriggerTestPacket(uint32_t channel, uint16_t size,
                                                                      bool* refused) {
  const char* name = "DeviceModuleGEV::AutoNegotiateOptimalSCPSValue_TriggerTestPacket";
  if (refused) *refused = false;
  // The top bit makes the device send a test packet, the next one forbids fragmentation, so a
  // packet too large for the path is lost instead of arriving in pieces. Size 1500 (0x5DC) gives
  // 0xC00005DC.
  const uint32_t value = size | 0xC0000000u;
  uint16_t status = 0;
  if (!WriteRegisterValue(StreamRegister(channel, kSCPS), value, &status)) {
    LogWriter()->writeError("%s: Failed to set up packet size register(stream index %d) at adapter %s (value: 0x%x).",
                            name, static_cast<int>(channel), AdapterAddress().c_str(), value);
    return false;
  }
  if (status == 0) return true;
  // A refused size is part of the search and returns true with *refused set; the caller then reads
  // back which size the device kept. At 576 there is nothing smaller to try, so the same status is
  // a failure.
  if (status == GEV_STATUS_INVALID_PARAMETER && size > kMinimumPacketSize) {
    if (refused) *refused = true;
    LogWriter()->writeImportantInformation("%s: Packet size %d is not supported by stream channel %d of the device.",
                                           name, size, static_cast<int>(channel));
    return true;
  }
  LogWriter()->writeError("%s: Failed to set up packet size register(status: %s, stream index %d) at adapter %s "
                          "(value: 0x%x).", name, StatusText(status).c_str(), static_cast<int>(channel),
                          AdapterAddress().c_str(), value);
  return false;
}

// The search state of one negotiation.
struct DeviceModuleGEV::Negotiation {
  uint16_t size;              // S: the size tried now
  // Largest size to aim for: the MTU rounded down to a multiple of 4.
  uint16_t upperBound;        // E
  // True while accepted sizes are doubled; an upward search that overshoots clears it, and from
  // then on the steps shrink.
  bool coarse = true;
  // The direction. A search that starts at the bound turns upward as soon as a size of 548 or more
  // gets through.
  bool up;
  // 0 until a test packet has been accepted; after timeouts this decides between a result and the
  // fallback.
  uint16_t lastAccepted = 0;  // L
  // Size of the last packet accepted, headers included. It is the lower end of the interval and
  // the value written on success, so it starts at the minimum and not at 0.
  uint16_t lastReceived = kMinimumPacketSize;  // R
  // Not reset by a packet that arrives; it goes back to 0 when the size is stepped down.
  int timeouts = 0;           // T
  // Stays set once a payload differed; the next intact packet then ends the search.
  bool validationErrorSeen = false;
  bool atMaximum = false;
};

namespace {
uint16_t Multiple4(uint32_t value) { return static_cast<uint16_t>(value & ~3u); }
}  // namespace

uint16_t DeviceModuleGEV::AutoNegotiateOptimalSCPSValue(uint32_t channel, UdpSocket& socket) {
  const char* name = "DeviceModuleGEV::AutoNegotiateOptimalSCPSValue";
  const int index = static_cast<int>(channel);
  uint32_t fallback = 0;
  uint16_t status = 0;
  // Read before anything is changed: if the search fails, this value is written back, flags
  // included. If it cannot be read, nothing is written and 576 is returned.
  if (!ReadRegisterValue(StreamRegister(channel, kSCPS), &fallback, &status)) {
    LogWriter()->writeError("%s: Failed to read packet size register of stream channel %d.", name, index);
    return kMinimumPacketSize;
  }
  if (status) {
    LogWriter()->writeError("%s: Failed to read packet size register of stream channel %d (status: %s).", name, index,
                            StatusText(status).c_str());
    return kMinimumPacketSize;
  }
  zo::NetworkAdapterInfo adapter;
  std::string display;
  if (auto* gev = dynamic_cast<InterfaceModuleGEV*>(ParentInterface())) {
    adapter = gev->Adapter();
    display = gev->GetDisplayName();
  }
  uint32_t mtu = adapter.mtu;
  if (mtu == 0) {
    LogWriter()->writeImportantInformation("%s: Interface %s reported a MTU size of %d bytes.", name, display.c_str(), 0);
    // An MTU of 0 gives no limit, so 8000 is taken as the bound and the search finds what the path
    // really passes.
    mtu = 8000;
  }
  mtu = std::clamp<uint32_t>(mtu, kMinimumPacketSize, 0xFFFF);
  Negotiation n;
  n.upperBound = Multiple4(mtu);
  // True starts at 576 and doubles; false starts at the bound and comes down.
  n.up = m_autonegMode.load();
  n.size = n.up ? kMinimumPacketSize : n.upperBound;
  const bool testData = IsGEVVersionAtLeast(1, 1) && (m_gvcpCapability.load() & 0x02000000u);
  // An empty pattern makes JudgeTestPacket skip the payload check, for devices that do not
  // announce test data.
  const std::vector<uint8_t> pattern = testData ? TestPattern() : std::vector<uint8_t>();
  std::vector<uint8_t> datagram(kLargestDatagram);
  bool negotiated = false;
  {
    // Held over the whole search, so that others taking this lock cannot put register commands
    // between a trigger, its read-back and its packet. The mutex is recursive, so the same thread
    // may take it again inside.
    std::lock_guard<std::recursive_mutex> hold(m_client->ControlLock());
    negotiated = NegotiatePacketSize(channel, socket, n, pattern, datagram);
  }
  // On success the top bit is absent, so this last write sets the size without asking for another
  // test packet; fragmentation stays forbidden.
  const uint32_t result = negotiated ? (n.lastReceived | 0x40000000u) : fallback;
  if (!WriteRegisterValue(StreamRegister(channel, kSCPS), result, &status)) {
    LogWriter()->writeError("%s: Failed to set up optimal packet size(stream index %d) at adapter %s (value: 0x%x).",
                            name, index, AdapterAddress().c_str(), result);
  } else if (status) {
    LogWriter()->writeError("%s: Failed to set up optimal packet size(status: %s, stream index %d) at adapter %s "
                            "(value: 0x%x).", name, StatusText(status).c_str(), index, AdapterAddress().c_str(), result);
  } else if (negotiated) {
    LogWriter()->writeImportantInformation(
        "%s: Optimal packet size for stream %d at adapter %s as a result from the negotiation algorithm: %d.", name,
        index, AdapterAddress().c_str(), n.lastReceived);
    // At most one hint follows a success: a small MTU points at the adapter, a small result under
    // a larger MTU at the network in between.
    if (mtu < 4000) {
      LogWriter()->writeImportantInformation(
          "%s: The NIC has reported its MTU as %u bytes. For optimal performance, a value of 8000 bytes or higher is "
          "recommended! Please make sure that your NIC support jumbo frames and is configured accordingly.", name, mtu);
    } else if (n.lastReceived < 4000) {
      LogWriter()->writeImportantInformation(
          "%s: The packet size negotiated between the device and the host system has been reported as %u bytes while "
          "the NIC claims to support %u bytes. For optimal performance, a value of 8000 bytes or higher is "
          "recommended. Please make sure that your Ethernet routers/switches support jumbo frames and are configured "
          "accordingly.", name, n.lastReceived, mtu);
    }
  }
  return static_cast<uint16_t>(negotiated ? n.lastReceived : (fallback & 0xFFFF));
}

// The search loop; runs under the control lock. False when the negotiation must fall back to the
// value read before it.
bool DeviceModuleGEV::NegotiatePacketSize(uint32_t channel, UdpSocket& socket, Negotiation& n,
                                          const std::vector<uint8_t>& pattern, std::vector<uint8_t>& datagram) {
  const char* name = "DeviceModuleGEV::AutoNegotiateOptimalSCPSValue";
  // One step per pass. Upward with a bound of 1500, sizes 576, 1152 and 1500 (2304 clamped) arrive
  // and the bound ends the search. With a bound of 9000 over a path that passes 1500, 2304 and
  // 1728 are lost, 1440 arrives, 1584 and 1512 are lost; 1512 lies within 100 of 1440, so 1440 is
  // the result.
  for (;;) {
    n.atMaximum = false;
    bool refused = false;
    if (!AutoNegotiateOptimalSCPSValue_TriggerTestPacket(channel, n.size, &refused)) return false;
    // The read-back shows what the device made of the size. After a first timeout the same size is
    // repeated and needs no second look.
    if (n.timeouts == 0) {
      uint32_t value = 0;
      uint16_t status = 0;
      if (!ReadRegisterValue(StreamRegister(channel, kSCPS), &value, &status)) {
        LogWriter()->writeError("%s(%d): Failed to read back the packet size register of stream channel %d.", name,
                                __LINE__, static_cast<int>(channel));
      } else if (status) {
        LogWriter()->writeError("%s(%d): Failed to read back the packet size register of stream channel %d (status: %s).",
                                name, __LINE__, static_cast<int>(channel), StatusText(status).c_str());
      } else if ((value & 0xFFFF) != n.size && (value & 0xFFFF) != n.lastAccepted) {
        if (n.size > n.upperBound) {
          n.size = n.upperBound;
        } else {
          // A device that took the bound but set a smaller size gave its largest; one that refused
          // the bound kept its old size, which says nothing about its largest.
          if (n.size == n.upperBound && !refused) n.atMaximum = true;
          // The search goes on with the device's own size: asked for 8000 at a bound of 8000 and
          // reporting 4000, it is tested with 4000, and a good packet then ends the search.
          n.size = static_cast<uint16_t>(value & 0xFFFF);
        }
        if (!AutoNegotiateOptimalSCPSValue_TriggerTestPacket(channel, n.size)) return false;
      }
    }
    // Preset to the would-block code, so a wait that runs out and a read that finds nothing take
    // the same timeout path.
    long got = -EAGAIN;
    const int ready = socket.WaitReadable(static_cast<int>(kTestPacketWaitMs));
    if (ready > 0) got = socket.ReceiveFrom(datagram.data(), datagram.size(), nullptr, nullptr);
    if (ready < 0 || (got < 0 && got != -EAGAIN)) {
      LogWriter()->writeImportantInformation("%s: Reading from socket returned %d.", name,
                                             static_cast<int>(ready < 0 ? ready : got));
      return false;
    }
    if (got >= 0) {
      const TestPacketVerdict verdict = JudgeTestPacket(n, datagram.data(), static_cast<size_t>(got), pattern);
      if (verdict == TestPacketVerdict::kFinish) return true;
      if (verdict == TestPacketVerdict::kFallBack) return false;
      continue;
    }
    // A single loss may be chance; the same size gets a second try before it counts as too large.
    if (++n.timeouts < 2) continue;
    // A camera that never sent a test packet keeps the size it has.
    if (n.size < n.lastReceived + 100) return n.lastAccepted != 0;
    if (n.size == kMinimumPacketSize)
      LogWriter()->writeImportantInformation("%s: No test packet received even with the smallest MTU size: %d.", name,
                                             kMinimumPacketSize);
    // Half way back to the last size received: 2304 after 1152 becomes 1728. The sum need not be a
    // multiple of 4, hence the rounding.
    n.size = Multiple4(n.lastReceived + (n.size - n.lastReceived) / 2);
    n.timeouts = 0;
    if (n.up) n.coarse = false;
  }
}

DeviceModuleGEV::TestPacketVerdict DeviceModuleGEV::JudgeTestPacket(Negotiation& n, const uint8_t* packet,
                                                                    size_t length,
                                                                    const std::vector<uint8_t>& pattern) {
  const char* name = "DeviceModuleGEV::AutoNegotiateOptimalSCPSValue";
  const int bytes = static_cast<int>(length);
  zo::GVSPHeaderInfo header;
  // A datagram that does not parse as GVSP is dropped; the size is unchanged and the next pass
  // triggers again.
  if (zo::ParseGVSPHeader(packet, length, &header) != zo::GVSPVerdict::kOk) return TestPacketVerdict::kContinue;
  if (header.blockId != 0) {
    // In the coarse phase above 576 the search drops to the smallest size and tries again;
    // otherwise it ends, and the last size accepted so far is kept.
    if (n.coarse && n.size > kMinimumPacketSize) {
      LogWriter()->writeError("%s: Got test packet with %d bytes however the packet didn't contain a block ID 0 "
                              "required for test data but 0x%llx instead. Will try packet size %u now.",
                              name, bytes, static_cast<unsigned long long>(header.blockId), kMinimumPacketSize);
      n.size = kMinimumPacketSize;
      return TestPacketVerdict::kContinue;
    }
    LogWriter()->writeError("%s: Got test packet with %d bytes however the packet did contain an invalid block "
                            "ID(0x%llx). Stopping here as either the device or another network component is behaving "
                            "in a strange way.", name, bytes, static_cast<unsigned long long>(header.blockId));
    return TestPacketVerdict::kFinish;
  }
  size_t firstDifference = SIZE_MAX;
  if (!pattern.empty() && length > 8) {
    // The pattern begins behind the 8-byte header, so packet[8] is compared with pattern[0]. The
    // pattern is as long as the receive buffer, which keeps the index inside it.
    for (size_t i = 8; i < length; ++i) {
      if (packet[i] == pattern[i - 8]) continue;
      if (firstDifference == SIZE_MAX)
        LogWriter()->writeError("%s: Test packet validation failed.", name);
      LogWriter()->writeError("%s:   Test packet validation failed: Byte %d of the actual payload is 0x%02x but should "
                              "be 0x%02x.", name, static_cast<int>(i - 8), packet[i], pattern[i - 8]);
      if (firstDifference == SIZE_MAX) firstDifference = i - 8;
    }
    if (firstDifference != SIZE_MAX) n.validationErrorSeen = true;
  }
  bool stop = false;
  // 1472 bytes received plus 28 header bytes match a size of 1500. On a mismatch the search stops,
  // yet the size that really came is recorded at the end: 972 bytes leave 1000 as the result.
  if (length + 28 != n.size) {
    LogWriter()->writeError("%s: Got test packet with %d bytes while requesting %d bytes. Stopping here as the device is "
                            "behaving in a strange way.", name, bytes, n.size);
    stop = true;
  } else if (firstDifference != SIZE_MAX) {
    if (!n.coarse) {
      LogWriter()->writeError("%s: Got test packet with %d bytes however the packet did contain invalid test data. "
                              "Stopping here as either the device or another network component is behaving in a "
                              "strange way.", name, bytes);
      return TestPacketVerdict::kFinish;
    }
    // The intact payload bytes plus 8 GVSP and 28 IP and UDP header bytes: a first difference at
    // 1464 gives 1500. lastReceived is not updated before the return, so the damaged size does not
    // become the result.
    n.size = std::max<uint16_t>(Multiple4(static_cast<uint32_t>(firstDifference + 36)), kMinimumPacketSize);
    LogWriter()->writeError("%s: Got test packet with %d bytes however the packet did contain invalid test data "
                            "starting at byte %zu. Will try packet size %u now.", name, bytes, firstDifference, n.size);
    return TestPacketVerdict::kContinue;
  } else if (n.size == n.upperBound) {
    stop = true;
  } else if (n.validationErrorSeen) {
    LogWriter()->writeImportantInformation("%s: Stopping here as this seems to be the maximum packet size the host "
                                           "interface or the device can deliver without packet validation errors.",
                                           name);
    stop = true;
  } else if (n.coarse && !n.up && n.size >= 548) {
    // Coming down from the bound, suppose 1100 got through: the next size is 2200 and no longer a
    // smaller one.
    n.up = true;
  }
  n.lastAccepted = n.size;
  if (!stop) {
    if (n.atMaximum) {
      stop = true;
    } else if (n.coarse) {
      // The product is kept in 32 bits, so 40000 doubles to 80000 and the clamp brings it back to
      // the bound instead of wrapping.
      const uint32_t next = n.up ? uint32_t{n.size} * 2 : n.size / 2u;
      n.size = static_cast<uint16_t>(std::clamp<uint32_t>(next, kMinimumPacketSize, n.upperBound));
    } else if (n.size < n.lastReceived + 100) {
      stop = true;
    } else {
      // Goes up by half of the last step: 1440 after 1152 leads to 1584. lastReceived must still
      // hold the previous size here, which is why it is updated last.
      n.size = Multiple4(n.size + (n.size - n.lastReceived) / 2u);
    }
  }
  n.lastReceived = static_cast<uint16_t>(length + 28);
  return stop ? TestPacketVerdict::kFinish : TestPacketVerdict::kContinue;
}

void DeviceModuleGEV::CloseStreamChannel(uint32_t channel, zo::DataStreamModule* /*stream*/) {
  const int32_t access = AccessFlags();
  // The same access test as in CreateStream: other modes leave the channel's registers untouched.
  if (access != DEVICE_ACCESS_CONTROL && access != DEVICE_ACCESS_EXCLUSIVE) return;
  const char* name = "DeviceModuleGEV::CloseStreamChannel";
  const int index = static_cast<int>(channel);
  uint32_t scp = 0;
  uint16_t status = 0;
  if (!ReadRegisterValue(StreamRegister(channel, kSCP), &scp, &status)) {
    LogWriter()->writeError("%s: Failed to read destination port register for stream %d on device %s.", name, index,
                            Name().c_str());
  } else if (status) {
    LogWriter()->writeError("%s: Failed to read destination port register for stream %d on device %s(status: %s).",
                            name, index, Name().c_str(), StatusText(status).c_str());
    // A refused read still leads to the write, with an upper half of 0, so the channel is closed
    // anyway if the device takes it.
    scp = 0;
  }
  // Port 0 closes the channel while the upper half is preserved: 0x0001C350 becomes 0x00010000.
  if (!WriteRegisterValue(StreamRegister(channel, kSCP), scp & 0xFFFF0000u, &status)) {
    LogWriter()->writeError("%s: Failed to close streaming channel for device %s.", name, Name().c_str());
  } else if (status) {
    LogWriter()->writeError("%s: Failed to close streaming channel for device %s (status: %s).", name, Name().c_str(),
                            StatusText(status).c_str());
  }
}
