// The GigE Vision device module: construction, open and close, the message channel and access status.
#include "device_module_gev.h"
#include "stream_socket.h"

#include <cstring>

#include "info_names.h"
#include "interface_gev.h"
#include "support/device_family.h"
#include "net_helpers.h"
#include "support/log_writer.h"
#include "support/network_utils.h"
#include "support/string_utils.h"

using namespace zo::GigEVision;
namespace DevRegs = GenTL::Registers::Device;

// Leaves the module connected to the device but not open: no control is requested until Open. The
// log writer has to exist before m_event, the client and the connection messages, which all use
// it. The information registers are filled from the record alone, so they are there even if the
// device does not answer.
DeviceModuleGEV::DeviceModuleGEV(const DiscoveryAck& record, uint64_t index, InterfaceModule* parent,
                                 TrafficSimulator* trafficSimulator, const std::string& adapterAddress,
                                 const std::string& adapterNetmask)
    : DeviceModule(parent), m_record(record), m_adapterAddress(adapterAddress), m_adapterNetmask(adapterNetmask),
      m_trafficSimulator(trafficSimulator) {
  RegisterBlock& r = Registers();
  r.SetU32(DevRegs::AvailabilityLink, 0xF);
  r.SetU32(DevRegs::AvailabilityEndianess, 0x3);
  r.SetU32(DevRegs::AvailabilityInformation, 0xFEB);
  UpdateInformationRegisters();
  const int32_t family = zo::IdentifyDeviceFamily(FieldText(record.modelName),
                                                  FieldText(record.manufacturerSpecificInformation), record.macLow,
                                                  record.macHigh);
  std::string writerName = "GigEVisionDevice";
  // 65545 lies inside the range of the next test, so it has to be tested first to get its own
  // writer name. Within 65538 to 65547 the values 65540 and 65544 keep the default name.
  if (family == 65545) writerName = "zoQuenta";
  else if (family >= 65538 && family <= 65547 && family != 65540 && family != 65544) writerName = "zoTorvik";
  CreateLogMsgWriter(writerName, static_cast<size_t>(index));
  m_event.SetOwner(LogWriter());
  m_client = std::make_unique<GigEVisionClient>(LogWriter());
  // In the GigE Vision device mode word the top bit is set for a big-endian device.
  m_remotePort = std::make_unique<DevicePort>(this, (record.deviceMode & 0x80000000u) != 0);
  const std::string device = zo::IPToString(record.currentIP);
  // A device on the loopback address can only be reached from loopback, so the adapter's address
  // is not used as the local end there.
  const std::string local = device == "127.0.0.1" ? device : adapterAddress;
  // A failed connection is logged and construction goes on, so the module exists even for an
  // unreachable device. The failure reaches the caller when Open finds that the device does not
  // answer.
  if (m_client->Connect(device, local) != 0) {
    LogWriter()->writeError("%s: Failed to connect to device %s(IPv4: %s, netmask: %s) created at %s(netmask: %s).",
                            Name().c_str(), device.c_str(), device.c_str(),
                            zo::IPToString(record.currentSubnetMask).c_str(), adapterAddress.c_str(),
                            adapterNetmask.c_str());
  }
  m_client->Attach(&m_event);
  LogWriter()->writeImportantInformation(
      "%s: Device %s created at %s. This device claims to be compliant with version %d.%d of the GigE Vision spec.",
      Name().c_str(), Name().c_str(), adapterAddress.c_str(), record.versionMajor, record.versionMinor);
  ReadStreamChannelCount();
  r.SetU32(DevRegs::DeviceType, 2);
  r.SetU32(DevRegs::DeviceEndianessMechanism, 0);
  // The register counts microseconds, as SetGVCPMessageTimeout shows, so this is 200 ms.
  r.SetF32(DevRegs::LinkCommandTimeout, 200000.0f);
  r.SetU32(DevRegs::zoLinkCommandTimeoutCheckGranularity, 3);
  r.SetU32(DevRegs::LinkCommandRetryCount, 3);
  RefreshRegisters();
}

// The order matters: closing the device writes registers, so the control socket has to outlast it
// and is closed last. The event is detached from the client before its owner is cleared, so that
// the client no longer refers to it by then.
DeviceModuleGEV::~DeviceModuleGEV() {
  {
    zo::CCriticalSectionLocker guard(DeviceLock());
    CloseAndUnregister();
  }
  EnableHeartbeatThread(false);
  m_client->Detach(&m_event);
  m_event.ClearOwner();
  m_client->ConfigureMessageChannel(0, 0, 0, false, false);
  m_client->CloseControlSocket();
}

// ---------------------------------------------------------------------------------------------
DiscoveryAck DeviceModuleGEV::Record() const {
  // Hands out a copy made under the lock, so callers can use the fields without holding it. A
  // std::mutex is not recursive, so code that holds m_recordLock must not call this method,
  // AdapterAddress or AdapterNetmask.
  std::lock_guard<std::mutex> guard(m_recordLock);
  return m_record;
}
uint64_t DeviceModuleGEV::MAC() const { return Record().MAC(); }
std::string DeviceModuleGEV::MACString() const {
  // One copy supplies both halves, so they belong to the same record.
  const DiscoveryAck r = Record();
  return zo::MACAddressToString(r.macHigh, r.macLow);
}
uint32_t DeviceModuleGEV::DeviceAddress() const { return Record().currentIP; }
std::string DeviceModuleGEV::AdapterAddress() const {
  std::lock_guard<std::mutex> guard(m_recordLock);
  return m_adapterAddress;
}
std::string DeviceModuleGEV::AdapterNetmask() const {
  std::lock_guard<std::mutex> guard(m_recordLock);
  return m_adapterNetmask;
}
// "Device ... does not answer", with the way out when its address lies outside the adapter's subnet
// (GVCP unicasts to it are then not routed to the camera's link).
std::string DeviceModuleGEV::NotAnsweringText() const {
  std::string text = zo::FormatString("Device %s does not answer", Name().c_str());
  const uint32_t device = DeviceAddress();
  const std::string adapter = AdapterAddress();
  const std::string netmask = AdapterNetmask();
  const uint32_t mask = zo::IPStringToUInt32(netmask);
  if (device != 0x7F000001u && mask != 0 && !adapter.empty() &&
      (device & mask) != (zo::IPStringToUInt32(adapter) & mask)) {
    text += zo::FormatString(": its address %s is not in the subnet of adapter %s (netmask %s). Give it an address "
                             "there with ForceIP (TLIZO_ForceIP, or the interface's GevDeviceForceIP command)",
                             zo::IPToString(device).c_str(), adapter.c_str(), netmask.c_str());
  }
  return text;
}

// Replaces the stored texts only. The client stays connected from the local address that the
// constructor gave it, while SetUpMessageChannel takes the new address the next time it runs.
void DeviceModuleGEV::SetAdapter(const std::string& address, const std::string& netmask) {
  std::lock_guard<std::mutex> guard(m_recordLock);
  m_adapterAddress = address;
  m_adapterNetmask = netmask;
}

// The minor number counts only when the major numbers are equal: version 2.0 is at least 1.2,
// version 1.1 is not.
bool DeviceModuleGEV::IsGEVVersionAtLeast(uint32_t major, uint32_t minor) const {
  const DiscoveryAck r = Record();
  return r.versionMajor > major || (r.versionMajor == major && r.versionMinor >= minor);
}

std::string DeviceModuleGEV::GetModelName() const { return FieldText(Record().modelName); }

// The MAC address is the only variable part, so it is what makes the ID differ between devices.
std::string DeviceModuleGEV::GetRemotePortID() const {
  return zo::FormatString("%s_%s_%s_GVCP_Port", "Corvel", "Device", MACString().c_str());
}

// True only for exactly one channel on a device that can send at least one of the two message
// kinds, 0x8 for EVENT and 0x10 for EVENTDATA. Open sets a channel up under the same condition, so
// Close can use this to decide whether there is one to shut.
bool DeviceModuleGEV::HasMessageChannel() const {
  return m_messageChannelCount.load() == 1 && (m_gvcpCapability.load() & 0x18) != 0;
}

// The registers hold copies of the record's fields, so this has to run again whenever the record
// changes. All fields come from one snapshot and cannot mix two records.
void DeviceModuleGEV::UpdateInformationRegisters() {
  const DiscoveryAck r = Record();
  RegisterBlock& b = Registers();
  b.SetU32(DevRegs::GevVersionMajor, r.versionMajor);
  b.SetU32(DevRegs::GevVersionMinor, r.versionMinor);
  b.SetString(DevRegs::DeviceID, 128,
              zo::FormatString("%s(%s)", FieldText(r.modelName).c_str(), zo::MACAddressToString(r.macHigh, r.macLow).c_str()));
  b.SetString(DevRegs::DeviceSerialNumber, 64, FieldText(r.serialNumber));
  b.SetString(DevRegs::DeviceUserID, 64, FieldText(r.userDefinedName));
  b.SetString(DevRegs::DeviceVendorName, 32, FieldText(r.manufacturerName));
  b.SetString(DevRegs::DeviceModelName, 32, FieldText(r.modelName));
  b.SetString(DevRegs::DeviceVersion, 64, FieldText(r.deviceVersion));
  b.SetString(DevRegs::DeviceManufacturerInfo, 64, FieldText(r.manufacturerSpecificInformation));
  // The qualified call goes straight to the base class rather than through virtual dispatch.
  b.SetString(DevRegs::DeviceDisplayName, 64, DeviceModule::GetInfoAsString(DEVICE_INFO_DISPLAYNAME));
  b.SetU32(DevRegs::GevDeviceIPAddress, r.currentIP);
  b.SetU32(DevRegs::GevDeviceSubnetMask, r.currentSubnetMask);
  b.SetU64(DevRegs::GevDeviceMACAddress, r.MAC());
  b.SetU32(DevRegs::GevDeviceGateway, r.defaultGateway);
}

// ---------------------------------------------------------------------------------------------
// Register helpers
// ---------------------------------------------------------------------------------------------
bool DeviceModuleGEV::ReadRegisterValue(uint32_t address, uint32_t* value, uint16_t* status) const {
  uint32_t raw = 0;
  GVCPAckHeader ack{};
  // False means that no answer came, and then value and status stay as the caller set them. True
  // only means that the device answered: status may still hold an error, so callers have to check
  // both. Values travel in network byte order and are converted here.
  if (!m_client->ReadRegister(&raw, 4, address, &ack)) return false;
  *status = ack.status;
  *value = zo::NetworkToHost32(raw);
  return true;
}

// Keeps the same contract as ReadRegisterValue: false for no answer, true with a status that still
// needs checking.
bool DeviceModuleGEV::WriteRegisterValue(uint32_t address, uint32_t value, uint16_t* status) {
  WriteAck ack{};
  if (!m_client->WriteRegister(address, zo::HostToNetwork32(value), &ack)) return false;
  *status = ack.header.status;
  return true;
}

// Folds both kinds of failure into one outcome. With throwOnError it throws and leaves ok
// untouched; otherwise it logs, sets ok to false and returns 0. As 0 is also a valid register
// value, a caller that does not ask for the exception needs ok to tell them apart.
uint32_t DeviceModuleGEV::GetRegister(uint32_t address, bool throwOnError, bool* ok) const {
  uint32_t value = 0;
  uint16_t status = 0;
  std::string text;
  if (!ReadRegisterValue(address, &value, &status)) {
    text = zo::FormatString("Failed to read register at address 0x%x from device %s", address, Name().c_str());
  } else if (status != GEV_STATUS_SUCCESS) {
    text = zo::FormatString("Failed to read register at address 0x%x from device %s(status %s)", address,
                            Name().c_str(), StatusText(status).c_str());
  } else {
    if (ok) *ok = true;
    return value;
  }
  if (throwOnError) throw zo::ETLIOError(text);
  if (ok) *ok = false;
  LogWriter()->writeError("%s: %s.", "DeviceModuleGEV::GetRegister", text.c_str());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------------------------
void DeviceModuleGEV::Open(int32_t accessFlags) {
  // Control and exclusive access take the privilege first and then configure the device; read-only
  // access just checks that the device can be read. Refusals are thrown before m_open is set, so
  // the module then still counts as closed.
  CheckIsNotOpen();
  uint16_t status = 0;
  if (accessFlags == DEVICE_ACCESS_CONTROL || accessFlags == DEVICE_ACCESS_EXCLUSIVE) {
    ReadStreamChannelCount();
    // The capability word decides which bits may go into the privilege request below, so opening
    // stops here if it could not be obtained.
    if (!m_gvcpCapabilityRead.load())
      throw zo::ETLAccessDenied(NotAnsweringText());
    if (auto* gev = dynamic_cast<InterfaceModuleGEV*>(ParentInterface())) gev->RefreshAdapterIfUnaddressed();
    // Control access leaves other applications able to read the device, exclusive access does not.
    uint32_t ccp = accessFlags == DEVICE_ACCESS_CONTROL ? 0x2 : 0x1;
    if (IsGEVVersionAtLeast(1, 2) && (m_gvcpCapability.load() & 0x00200000u)) {
      if (accessFlags == DEVICE_ACCESS_CONTROL && m_switchoverEnable.load()) ccp |= 0x4;
      // The key sits in the upper 16 bits. Control access with switchover enabled and key 0x1234
      // gives 0x12340000 | 0x4 | 0x2, which is 0x12340006. The key is sent with exclusive access
      // too, but without the 0x4 that would offer a takeover.
      ccp |= m_switchoverKey.load() << 16;
    }
    if (!WriteRegisterValue(Bootstrap::CCP, ccp, &status))
      throw zo::ETLIOError(zo::FormatString("Device %s did not answer the control channel privilege write", Name().c_str()));
    // This status gets its own exception so that callers can tell a device in use elsewhere from
    // one that fails.
    if (status == GEV_STATUS_ACCESS_DENIED)
      throw zo::ETLAccessDenied(zo::FormatString("Device %s is controlled by another application", Name().c_str()));
    if (status) {
      LogWriter()->writeError("%s: Status in acknowledge: 0x%x.", Name().c_str(), status);
      throw zo::ETLGeneralError(zo::FormatString("Device %s refused control: %s", Name().c_str(), StatusText(status).c_str()));
    }
    // From here on the application holds the control privilege, which the register writes that
    // follow depend on.
    SetAccessFlags(accessFlags);
    ConfigureGEVStreamChannelsConfigurationRegister();
    uint32_t channels = 0;
    if (!ReadRegisterValue(Bootstrap::NumberOfMessageChannels, &channels, &status) || status) {
      LogWriter()->writeError("%s: Failed to read message channel count register device %s.", Name().c_str(),
                              Name().c_str());
      // A failed read counts as no message channel: the device still opens, just without messages.
      channels = 0;
    }
    m_messageChannelCount.store(channels);
    if (channels == 1 && (m_gvcpCapability.load() & 0x18)) {
      SetUpMessageChannel();
    } else if (channels > 1) {
      LogWriter()->writeWarning("%s: device %s at adapter %s claims to support %d message channels. No channel configured",
                                Name().c_str(), Name().c_str(), AdapterAddress().c_str(), static_cast<int>(channels));
    }
    // False means that the heartbeat is switched off in the device, so no thread is started for
    // it.
    const bool heartbeat = ConfigureGEVControlChannelConfigurationRegister();
    // Bounds PENDING_ACKs by the heartbeat timeout, and sizes the keep-alive that stands in for the
    // heartbeat while one holds the channel, before the first transaction that may meet one.
    if (heartbeat) UpdateHeartbeatTimeout();
    SetLost(false);
    m_open.store(true);
    EnableHeartbeatThread(heartbeat);
    RefreshRegisters();
    return;
  }
  if (accessFlags == DEVICE_ACCESS_READONLY) {
    uint32_t value = 0;
    // Reading the control privilege register serves as the probe. A device held exclusively by
    // another application answers with access denied, one held with plain control lets the read
    // through. Nothing is written, and neither message channel nor heartbeat is started.
    if (!ReadRegisterValue(Bootstrap::CCP, &value, &status))
      throw zo::ETLIOError(NotAnsweringText());
    if (status == GEV_STATUS_ACCESS_DENIED)
      throw zo::ETLAccessDenied(zo::FormatString("Device %s is held exclusively by another application", Name().c_str()));
    if (status) {
      LogWriter()->writeError("%s: Status in acknowledge: 0x%x.", Name().c_str(), status);
      throw zo::ETLGeneralError(zo::FormatString("Device %s refused access: %s", Name().c_str(), StatusText(status).c_str()));
    }
    SetAccessFlags(DEVICE_ACCESS_READONLY);
    SetLost(false);
    ReadStreamChannelCount();
    m_open.store(true);
    RefreshRegisters();
    return;
  }
  LogWriter()->writeError("%s: Unsupported access mode: 0x%x.", Name().c_str(), accessFlags);
  throw zo::ETLInvalidParameter(zo::FormatString("Unsupported access mode: 0x%x", accessFlags));
}

// Opens the receiving socket on the host first and then tells the device where to send. Failures
// past that point are logged and do not stop Open.
void DeviceModuleGEV::SetUpMessageChannel() {
  const uint32_t device = DeviceAddress();
  const uint32_t host = device == 0x7F000001u ? device : zo::IPStringToUInt32(AdapterAddress());
  const uint32_t capability = m_gvcpCapability.load();
  const uint16_t port = m_client->ConfigureMessageChannel(0, host, device, capability & 0x8, capability & 0x10);
  // No port means that there is nothing to announce to the device.
  if (port == 0) return;
  uint16_t status = 0;
  // The destination address goes in before the port, because in GigE Vision a nonzero port is what
  // activates the channel.
  if (!WriteRegisterValue(Bootstrap::MCDA, host, &status) || status)
    LogWriter()->writeError("%s: Failed to set up message channel destination IP for device %s at adapter %s.",
                            Name().c_str(), Name().c_str(), AdapterAddress().c_str());
  uint32_t mcp = 0;
  if (!ReadRegisterValue(Bootstrap::MCP, &mcp, &status) || status) {
    LogWriter()->writeError("%s: Failed to read message channel destination port register for device %s at adapter %s.",
                            Name().c_str(), Name().c_str(), AdapterAddress().c_str());
    mcp = 0;
  }
  // Only the low 16 bits hold the port; the upper half is written back as read. With 0x00010000 in
  // the register and port 50000 (0xC350) the result is 0x0001C350. If the read failed, the upper
  // half is written as zero.
  if (!WriteRegisterValue(Bootstrap::MCP, (mcp & 0xFFFF0000u) | port, &status) || status)
    LogWriter()->writeError("%s: Failed to set up message channel destination port for device %s at adapter %s.",
                            Name().c_str(), Name().c_str(), AdapterAddress().c_str());
  m_client->SetDeviceMessageSourcePort(GetMessageChannelSourcePort());
}

// Returns 0 both when the device does not offer the source port register and when reading it
// fails. The failure is logged, the missing feature is not.
uint16_t DeviceModuleGEV::GetMessageChannelSourcePort() {
  if (!(m_messageCapability.load() & 0x80000000u)) return 0;
  uint32_t value = 0;
  uint16_t status = 0;
  if (!ReadRegisterValue(Bootstrap::MCSP, &value, &status) || status) {
    LogWriter()->writeError("%s: Failed to read message channel source port register for device %s at adapter %s.",
                            Name().c_str(), Name().c_str(), AdapterAddress().c_str());
    return 0;
  }
  return static_cast<uint16_t>(value);
}

// Works the other way round from SetUpMessageChannel: port and host address are read from the
// device and the client is set up to match, so neither register is written. Unlike there, a failed
// read throws.
uint16_t DeviceModuleGEV::ReconfigureMessageChannel() {
  uint32_t raw[2] = {};
  GVCPAckHeader ack{};
  if (!m_client->ReadRegisters(raw, sizeof(raw), {Bootstrap::MCP, Bootstrap::MCDA}, &ack))
    throw zo::ETLIOError(zo::FormatString("Failed to read the message channel data for device %s at adapter %s",
                                          Name().c_str(), AdapterAddress().c_str()));
  if (ack.status)
    throw zo::ETLIOError(zo::FormatString("Failed to read the message channel data for device %s at adapter %s(status: %s)",
                                          Name().c_str(), AdapterAddress().c_str(), StatusText(ack.status).c_str()));
  const uint32_t capability = m_gvcpCapability.load();
  // The array follows the order of the request: raw[0] is the port register, raw[1] the
  // destination address. Both arrive in network byte order, and the cast keeps the 16 port bits.
  const uint16_t port = m_client->ConfigureMessageChannel(static_cast<uint16_t>(zo::NetworkToHost32(raw[0])),
                                                          zo::NetworkToHost32(raw[1]), DeviceAddress(),
                                                          capability & 0x8, capability & 0x10);
  m_client->SetDeviceMessageSourcePort(GetMessageChannelSourcePort());
  return port;
}

// Switches on the optional protocol features that the device offers, and returns whether the
// application should keep a heartbeat running. Only a configuration register that was read and has
// bit 0 set gives false; the early exits return true, so the heartbeat runs when in doubt.
bool DeviceModuleGEV::ConfigureGEVControlChannelConfigurationRegister() {
  if (!IsGEVVersionAtLeast(1, 1)) return true;
  const uint32_t capability = m_gvcpCapability.load();
  uint32_t wanted = 0;
  // The capability and configuration words use different bits: PENDING_ACK is offered as 0x20 but
  // enabled as 0x2.
  if (capability & 0x20) wanted |= 0x2;
  if (Record().versionMajor >= 2 && (capability & 0x00040000u)) wanted |= 0x00040000u;
  if (capability & 0x00400000u) wanted |= 0x4;
  if (wanted == 0) return true;
  uint32_t value = 0;
  uint16_t status = 0;
  if (!ReadRegisterValue(Bootstrap::GVCPConfiguration, &value, &status) || status) {
    // For a device without this optional register such an answer is normal, so it is logged as
    // information rather than as an error.
    if (status == GEV_STATUS_INVALID_ADDRESS)
      LogWriter()->writeImportantInformation("%s: GVCP configuration register not supported by device %s at adapter %s.",
                                             Name().c_str(), Name().c_str(), AdapterAddress().c_str());
    else
      LogWriter()->writeError("%s: Failed to read GVCP configuration register from device %s(status: %s) at adapter %s.",
                              Name().c_str(), Name().c_str(), status ? StatusText(status).c_str() : "no answer",
                              AdapterAddress().c_str());
    return true;
  }
  const bool heartbeat = (value & 0x1) == 0;
  // Bits are only added, so a disabled heartbeat stays disabled: 0x1 with 0x2 wanted becomes 0x3.
  // If the wanted bits are already set, nothing is written.
  if ((value | wanted) != value && (!WriteRegisterValue(Bootstrap::GVCPConfiguration, value | wanted, &status) || status))
    LogWriter()->writeError("%s: Failed to set up GVCP configuration register for device %s at adapter %s.",
                            Name().c_str(), Name().c_str(), AdapterAddress().c_str());
  if (capability & 0x20) {
    uint32_t pending = 0;
    if (ReadRegisterValue(Bootstrap::PendingTimeout, &pending, &status) && status == 0) {
      // Allows 50 ms beyond the device's own pending time. A pending time of 500 gives 550, which
      // raises a message timeout of 200 but leaves one of 1000 alone. A pending time of 0 sets no
      // pending limit.
      const uint32_t timeout = pending + 50;
      if (timeout > m_client->MessageTimeout()) SetGVCPMessageTimeout(timeout);
      if (pending != 0) {
        m_devicePendingLimit.store(timeout);
        m_client->SetPendingLimit(timeout);
      }
    }
  }
  return heartbeat;
}

// Streams and heartbeat stop before the privilege is given up. Failures on the way are logged and
// turn the result false, but the remaining steps still run and the module ends up closed either
// way.
bool DeviceModuleGEV::Close() {
  CheckIsOpen();
  CloseAllDataStreams();
  EnableHeartbeatThread(false);
  bool result = true;
  // A read-only opening took no privilege and set up no channel, so there is nothing to undo on
  // the device.
  if (GetRemotePort()->IsAccessWrite()) {
    uint16_t status = 0;
    if (HasMessageChannel()) {
      m_client->ConfigureMessageChannel(0, 0, 0, false, false);
      uint32_t mcp = 0;
      if (!ReadRegisterValue(Bootstrap::MCP, &mcp, &status) || status) {
        LogWriter()->writeError("%s: Failed to read message channel destination port register for device %s at adapter %s.",
                                Name().c_str(), Name().c_str(), AdapterAddress().c_str());
        result = false;
      } else if (!WriteRegisterValue(Bootstrap::MCP, mcp & 0xFFFF0000u, &status) || status) {
        // Clearing the port while keeping the upper half is what shuts the channel on the device's
        // side.
        LogWriter()->writeError("%s: Failed to close the message channel for device %s at adapter %s, port %u.",
                                Name().c_str(), Name().c_str(), AdapterAddress().c_str(), 0u);
        result = false;
      }
    }
    // Writing 0 releases control. It has to be the last write, since the port register above can
    // only be changed while control is held.
    if (!WriteRegisterValue(Bootstrap::CCP, 0, &status)) {
      LogWriter()->writeError("%s: Failed to close the device.", Name().c_str());
      result = false;
    } else if (status) {
      LogWriter()->writeError("%s: Failed to close the device(status: %s).", Name().c_str(), StatusText(status).c_str());
      result = false;
    }
  }
  SetAccessFlags(DEVICE_ACCESS_NONE);
  m_open.store(false);
  RefreshRegisters();
  return result;
}

// Combines the privilege register, read from the device on each call, with what this module knows
// about its own opening. The register alone does not say who holds control. It also works on a
// closed module, as the constructor already connected the client.
int32_t DeviceModuleGEV::GetCurrentAccessStatus() const {
  bool ok = false;
  const uint32_t ccp = GetRegister(Bootstrap::CCP, false, &ok);
  const bool open = m_open.load();
  const bool readOnly = AccessFlags() == DEVICE_ACCESS_READONLY;
  // No answer and an error status both end here, since GetRegister folds them together.
  if (!ok) return DEVICE_ACCESS_STATUS_NOACCESS;
  switch (ccp) {
    case 0:
      return open ? DEVICE_ACCESS_STATUS_OPEN_READONLY : DEVICE_ACCESS_STATUS_READWRITE;
    case 1:
      // Exclusive access held by someone else shuts out even readers, hence busy rather than
      // read-only.
      return open ? DEVICE_ACCESS_STATUS_OPEN_READWRITE : DEVICE_ACCESS_STATUS_BUSY;
    case 2:
      // Someone else has plain control, so this application could still open the device for
      // reading.
      if (!open) return DEVICE_ACCESS_STATUS_READONLY;
      return readOnly ? DEVICE_ACCESS_STATUS_OPEN_READONLY : DEVICE_ACCESS_STATUS_OPEN_READWRITE;
    case 6:
      // Here 6 is control (2) plus switchover enabled (4): the holder allows a takeover, so the
      // device is reported as available for read and write.
      if (!open) return DEVICE_ACCESS_STATUS_READWRITE;
      return readOnly ? DEVICE_ACCESS_STATUS_OPEN_READONLY : DEVICE_ACCESS_STATUS_OPEN_READWRITE;
    default:
      LogWriter()->writeError("%s: Invalid/Unsupported CCP value(%d) returned from device %s", Name().c_str(),
                              static_cast<int>(ccp), Name().c_str());
      return DEVICE_ACCESS_STATUS_UNKNOWN;
  }
}

// Keeps the register and the client in step, so the timeout should be changed through here. The
// register counts microseconds: 550 ms is stored as 550000.
void DeviceModuleGEV::SetGVCPMessageTimeout(uint32_t ms) {
  Registers().SetF32(DevRegs::LinkCommandTimeout, static_cast<float>(ms) * 1000.0f);
  m_client->SetMessageTimeout(ms);
}

// ---------------------------------------------------------------------------------------------
void GenTLDeviceEventGEV::GetEventDataInfo(const void* inBuffer, size_t inSize, int32_t command, void* outBuffer,
                                           size_t* outSize) {
  // The input is a whole message packet: 8 header bytes and at least 8 bytes of event data. The
  // check covers the identifier read below and keeps inSize - 8 from wrapping around.
  if (inSize < 16)
    throw zo::ETLInvalidParameter(zo::FormatString("Invalid iInSize parameter(needed at least: %d, got: %d)", 16,
                                                   static_cast<int>(inSize)));
  const auto* bytes = static_cast<const uint8_t*>(inBuffer);
  // The identifier is big-endian at offset 10, two bytes into the event data. Bytes 0x90 0x01 give
  // 0x9001, which EVENT_DATA_ID returns as "9001".
  const uint16_t id = zo::LoadBe16(bytes + 10);
  switch (command) {
    case EVENT_DATA_ID:
      return GenTL::copyStringToBuffer(zo::FormatString("%.4X", id), outBuffer, outSize);
    case EVENT_DATA_VALUE:
      // The value is everything after the 8-byte header, so a 24-byte packet yields 16 bytes. With
      // a null buffer only the size is reported.
      if (outBuffer && *outSize >= inSize - 8) std::memcpy(outBuffer, bytes + 8, inSize - 8);
      *outSize = inSize - 8;
      return;
    case EVENT_DATA_NUMID:
      if (outBuffer && *outSize < 8)
        throw zo::ETLBufferTooSmall(zo::FormatString("Buffer too small. Got %zu while %zu where needed", *outSize, size_t(8)));
      if (outBuffer) {
        // Widened to 64 bits first, so that all eight bytes copied out are defined.
        const uint64_t value = id;
        std::memcpy(outBuffer, &value, 8);
      }
      *outSize = 8;
      return;
    default:
      throw zo::ETLInvalidParameter(
          zo::FormatString("Invalid/unsupported event data info command(%d) for this event type(%d(%s))", command, 4,
                           "EVENT_REMOTE_DEVICE"));
  }
}
