// The GigE Vision device module's information commands and the settings they change.
#include <cstring>

#include "device_module_gev.h"
#include "info_names.h"
#include "interface_module.h"
#include "net_helpers.h"
#include "support/network_utils.h"
#include "support/string_utils.h"

using namespace zo::GigEVision;

namespace zo {
namespace {
// Every failure throws zo::ETLInvalidParameter; a malformed text never reaches a device.
void ValidateIPv4String(const std::string& text) {
  if (text.size() < 7 || text.size() > 15)
    throw ETLInvalidParameter(FormatString("Invalid buffer size. Needed at least %d but not more than %d bytes, got %d",
                                           7, 15, static_cast<int>(text.size())));
  // Past this point the text holds only digits and dots, so std::stoul further down cannot meet
  // the spaces and signs that it would otherwise accept. The reported position counts from zero.
  const size_t bad = text.find_first_not_of("0123456789.");
  if (bad != std::string::npos)
    throw ETLInvalidParameter(FormatString(
        "Invalid character detected at position %d of string %s. This is not a valid IP address.", static_cast<int>(bad),
        text.c_str()));
  // Counts the digits since the last dot. "1234.1.1.1" stops at its fourth digit.
  int digits = 0;
  for (char c : text) {
    if (c == '.') {
      // A dot with no digit before it is a leading dot or the second of two in a row, as in
      // "1..2.3.4". A trailing dot has a digit before it and passes here; the checks on the split
      // parts have to deal with that one.
      if (digits == 0) throw ETLInvalidParameter(FormatString("'%s' is not a valid IP address(too many dots).", text.c_str()));
      digits = 0;
    } else if (++digits > 3) {
      throw ETLInvalidParameter(FormatString("'%s' is not a valid IP address(too many digits).", text.c_str()));
    }
  }
  std::vector<std::string> parts;
  SplitAtSeparator(text, ".", parts);
  // Texts such as "100.200" or "1.2.3.4.5" pass the loop, because each group on its own is well
  // formed, so the number of groups needs its own check.
  if (parts.size() != 4)
    throw ETLInvalidParameter(FormatString("'%s' is not a valid IP address(%d octets found, should be 4).", text.c_str(),
                                           static_cast<int>(parts.size())));
  for (size_t i = 0; i < parts.size(); ++i) {
    // std::stoul throws std::invalid_argument on an empty string, so this test has to stay ahead
    // of the conversion to keep the one exception type that callers expect. Octets are numbered
    // from zero in these messages.
    if (parts[i].empty())
      throw ETLInvalidParameter(FormatString("'%s' is not a valid IP address(octet %u is empty).", text.c_str(), unsigned(i)));
    // With three digits at most the conversion cannot overflow, and only 256 to 999 are left to
    // refuse. It is decimal even with leading zeros, so "010" counts as 10.
    if (std::stoul(parts[i]) > 255)
      throw ETLInvalidParameter(FormatString("'%s' is not a valid IPv4 address(value of octet %u is larger than 255).",
                                             text.c_str(), unsigned(i)));
  }
}
}  // namespace
}  // namespace zo

// Each type here has to match the way the value is delivered: string commands are answered by
// GetInfoAsString, the numeric and boolean ones by the copy call of the same type in GetInfo. A
// new command needs an entry here as well as in one of those two, otherwise the base class decides
// its type. GetInterfaceInfo reports types from this same table for every interface number.
INFO_DATATYPE DeviceModuleGEV::GetInfoType(int32_t command) {
  switch (command) {
    case DEVICE_INFO_USER_DEFINED_NAME:
    case DEVICE_INFO_SERIAL_NUMBER:
    case DEVICE_INFO_VERSION:
    case DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO:
    case DEVICE_INFO_PERSISTENT_IP_STRING:
    case DEVICE_INFO_PERSISTENT_NETMASK_STRING:
    case DEVICE_INFO_PERSISTENT_DEFAULT_GATEWAY_STRING:
    case DEVICE_INFO_CURRENT_NETMASK_STRING:
    case DEVICE_INFO_CURRENT_DEFAULT_GATEWAY_STRING:
    case DEVICE_INFO_IP_STRING:
    case DEVICE_INFO_MAC_STRING:
    case DEVICE_INFO_ADAPTERNAME:
    case DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_STRING:
    case DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK_STRING:
      return INFO_DATATYPE_STRING;
    case DEVICE_INFO_GVCP_MESSAGE_TIMEOUT:
    case DEVICE_INFO_IP:
    case DEVICE_INFO_SUBNET:
    case DEVICE_INFO_GATEWAY:
    case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_KEY:
    case DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE_MODE:
    case DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS:
    case DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK:
      return INFO_DATATYPE_UINT32;
    case DEVICE_INFO_MAC:
      return INFO_DATATYPE_UINT64;
    case DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME:
    case DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE:
    case DEVICE_INFO_SUPPORTS_IP_LLA:
    case DEVICE_INFO_SUPPORTS_IP_DHCP:
    case DEVICE_INFO_SUPPORTS_IP_PERSISTENT:
    case DEVICE_INFO_CURRENT_IP_LLA:
    case DEVICE_INFO_CURRENT_IP_DHCP:
    case DEVICE_INFO_CURRENT_IP_PERSISTENT:
    case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED:
    case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_ENABLE:
      return INFO_DATATYPE_BOOL8;
    default:
      return DeviceModule::GetInfoType(command);
  }
}

// Draws on two kinds of source. Texts such as the version or the current address come from one
// copy of the stored discovery record, while the three persistent address commands read the
// device's registers on each call and can therefore throw ETLIOError.
std::string DeviceModuleGEV::GetInfoAsString(int32_t command) {
  const DiscoveryAck r = Record();
  switch (command) {
    case DEVICE_INFO_USER_DEFINED_NAME:
      return FieldText(r.userDefinedName);
    case DEVICE_INFO_SERIAL_NUMBER: {
      const std::string serial = FieldText(r.serialNumber);
      // A device that reports no serial number is identified by its MAC address instead, so
      // callers still get a text that tells devices apart.
      return serial.empty() ? MACString() : serial;
    }
    case DEVICE_INFO_VERSION:
      return FieldText(r.deviceVersion);
    case DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO:
      return FieldText(r.manufacturerSpecificInformation);
    case DEVICE_INFO_PERSISTENT_IP_STRING:
      // Index 0 is the first network interface; GetInterfaceInfo reads the same registers for the
      // others. Passing true makes a failed read throw, so that a failure cannot be mistaken for
      // the address 0.0.0.0.
      return zo::IPToString(GetRegister(GevRegPersistentIP(0), true, nullptr));
    case DEVICE_INFO_PERSISTENT_NETMASK_STRING:
      return zo::IPToString(GetRegister(GevRegPersistentSubnetMask(0), true, nullptr));
    case DEVICE_INFO_PERSISTENT_DEFAULT_GATEWAY_STRING:
      return zo::IPToString(GetRegister(GevRegPersistentGateway(0), true, nullptr));
    case DEVICE_INFO_CURRENT_NETMASK_STRING:
      return zo::IPToString(r.currentSubnetMask);
    case DEVICE_INFO_CURRENT_DEFAULT_GATEWAY_STRING:
      return zo::IPToString(r.defaultGateway);
    case DEVICE_INFO_IP_STRING:
      return zo::IPToString(r.currentIP);
    case DEVICE_INFO_MAC_STRING:
      return MACString();
    case DEVICE_INFO_ADAPTERNAME: {
      // The buffer starts zero-filled, so without a parent interface FieldText is given nothing
      // but zeros.
      char name[512] = {};
      size_t size = sizeof(name);
      if (ParentInterface()) ParentInterface()->GetInfoData(INTERFACE_INFO_NAME, name, &size);
      return FieldText(name, sizeof(name));
    }
    case DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_STRING:
      return AdapterAddress();
    case DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK_STRING:
      return AdapterNetmask();
    default:
      return DeviceModule::GetInfoAsString(command);
  }
}

// Serves the numeric and boolean commands from values held on the host: the stored record, the
// cached capability word, the client and the atomics that SetInfo fills. The cases handled here
// read no device register, so the IP values are those of the stored record, which may differ from
// what the device would report now.
void DeviceModuleGEV::GetInfo(int32_t command, void* buffer, size_t* size) {
  const DiscoveryAck r = Record();
  const uint32_t capability = m_gvcpCapability.load();
  using GenTL::copyBool8ToBuffer;
  using GenTL::copyUInt32ToBuffer;
  switch (command) {
    case DEVICE_INFO_GVCP_MESSAGE_TIMEOUT:
      return copyUInt32ToBuffer(m_client->MessageTimeout(), buffer, size);
    case DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME:
      return copyBool8ToBuffer(capability & 0x80000000u, buffer, size);
    case DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE:
      return copyBool8ToBuffer(m_autonegEnable.load(), buffer, size);
    case DEVICE_INFO_MAC:
      return GenTL::copyUInt64ToBuffer(r.MAC(), buffer, size);
    case DEVICE_INFO_IP:
      return copyUInt32ToBuffer(r.currentIP, buffer, size);
    case DEVICE_INFO_SUBNET:
      return copyUInt32ToBuffer(r.currentSubnetMask, buffer, size);
    case DEVICE_INFO_GATEWAY:
      return copyUInt32ToBuffer(r.defaultGateway, buffer, size);
    // The supported options and the current configuration share one bit layout: 0x4 for LLA, 0x2
    // for DHCP, 0x1 for the persistent address. Options of 0x6 thus mean that LLA and DHCP are
    // supported and a persistent address is not.
    case DEVICE_INFO_SUPPORTS_IP_LLA:
      return copyBool8ToBuffer(r.ipConfigOptions & 0x4, buffer, size);
    case DEVICE_INFO_SUPPORTS_IP_DHCP:
      return copyBool8ToBuffer(r.ipConfigOptions & 0x2, buffer, size);
    case DEVICE_INFO_SUPPORTS_IP_PERSISTENT:
      return copyBool8ToBuffer(r.ipConfigOptions & 0x1, buffer, size);
    case DEVICE_INFO_CURRENT_IP_LLA:
      return copyBool8ToBuffer(r.ipConfigCurrent & 0x4, buffer, size);
    case DEVICE_INFO_CURRENT_IP_DHCP:
      return copyBool8ToBuffer(r.ipConfigCurrent & 0x2, buffer, size);
    case DEVICE_INFO_CURRENT_IP_PERSISTENT:
      return copyBool8ToBuffer(r.ipConfigCurrent & 0x1, buffer, size);
    case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED:
      return copyBool8ToBuffer(capability & 0x00200000u, buffer, size);
    case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_ENABLE:
      return copyBool8ToBuffer(m_switchoverEnable.load(), buffer, size);
    case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_KEY:
      return copyUInt32ToBuffer(m_switchoverKey.load(), buffer, size);
    case DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE_MODE:
      // The mode is kept as a bool although its type is UINT32, so a 5 written through SetInfo
      // reads back as 1.
      return copyUInt32ToBuffer(m_autonegMode.load() ? 1 : 0, buffer, size);
    case DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS:
      // The adapter's address is stored as text only and converted on each call, so the number
      // follows SetAdapter without a second copy to keep in step.
      return copyUInt32ToBuffer(zo::IPStringToUInt32(AdapterAddress()), buffer, size);
    case DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK:
      return copyUInt32ToBuffer(zo::IPStringToUInt32(AdapterNetmask()), buffer, size);
    default:
      return DeviceModule::GetInfo(command, buffer, size);  // strings come from GetInfoAsString
  }
}

namespace {
// Values are read only within the size the caller gave.
uint32_t ReadU32(const void* buffer, size_t size) {
  // A larger buffer is accepted and only its first four bytes count.
  if (size < 4)
    throw zo::ETLInvalidParameter(zo::FormatString("Invalid buffer size. Needed %d bytes, got %d", 4, static_cast<int>(size)));
  uint32_t value;
  // The caller's buffer need not be aligned for a uint32_t, so the bytes are copied rather than
  // read through a cast pointer. They are taken in host byte order.
  std::memcpy(&value, buffer, 4);
  return value;
}
bool ReadBool(const void* buffer, size_t size) {
  if (size < 1)
    throw zo::ETLInvalidParameter(zo::FormatString("Invalid buffer size. Needed %d bytes, got %d", 1, static_cast<int>(size)));
  return *static_cast<const uint8_t*>(buffer) != 0;
}
}  // namespace

// Of the commands handled here only the user defined name is written to the device; the others
// change settings on the host. Open reads the switchover enable and key when it requests control,
// so a change made after that takes effect at the next Open.
void DeviceModuleGEV::SetInfo(int32_t command, const void* buffer, size_t size) {
  switch (command) {
    case DEVICE_INFO_USER_DEFINED_NAME: {
      // The device field has 16 bytes including its terminator. Shorter input is padded with zeros
      // and the whole field is written, so no tail of a longer old name remains. Input of exactly
      // 16 bytes loses its last one to the terminator, which makes 15 bytes the longest name that
      // is kept.
      if (size > 16)
        throw zo::ETLInvalidParameter(zo::FormatString("Invalid buffer size. Max: %d bytes, got %d", 16, static_cast<int>(size)));
      uint8_t name[16] = {};
      std::memcpy(name, buffer, size);
      name[15] = 0;
      WriteAck ack{};
      if (!m_client->WriteMemory(Bootstrap::UserDefinedName, name, sizeof(name), &ack))
        throw zo::ETLGeneralError(zo::FormatString("Failed to write user defined name to device %s.", Name().c_str()));
      // The write can fail in two ways: no acknowledge at all, handled above, or an acknowledge
      // that carries an error status. Both have to be checked.
      if (ack.header.status)
        throw zo::ETLGeneralError(zo::FormatString("Failed to write user defined name to device %s(status: %s).",
                                                   Name().c_str(), StatusText(ack.header.status).c_str()));
      return;
    }
    case DEVICE_INFO_GVCP_MESSAGE_TIMEOUT:
      return SetGVCPMessageTimeout(ReadU32(buffer, size));
    case DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE:
      return m_autonegEnable.store(ReadBool(buffer, size));
    case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_ENABLE:
      return m_switchoverEnable.store(ReadBool(buffer, size));
    case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_KEY:
      // ReadU32 would refuse a short buffer too, but with ETLInvalidParameter. Testing first gives
      // this command ETLBufferTooSmall.
      if (size < 4)
        throw zo::ETLBufferTooSmall(zo::FormatString("Invalid buffer size. Needed %d bytes, got %d", 4, static_cast<int>(size)));
      // All 32 bits are stored, yet Open shifts the key left by 16, so only the low half reaches
      // the device: 0x00051234 is sent as 0x1234.
      return m_switchoverKey.store(ReadU32(buffer, size));
    case DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE_MODE:
      return m_autonegMode.store(ReadU32(buffer, size) != 0);
    default:
      return DeviceModule::SetInfo(command, buffer, size);
  }
}

// Asks the device on each call, testing one bit of interface n's configuration register or, when
// configuration is false, of its capability register. Bits count from the least significant: 0 is
// the persistent address, 1 is DHCP, 2 is LLA. A register value of 0x6 gives true for bit 1, since
// (0x6 >> 1) & 1 is 1.
bool DeviceModuleGEV::ReadInterfaceIPConfigurationBit(uint32_t bit, bool configuration, uint32_t n) {
  ValidateInterfaceIndex(n);
  uint32_t value = 0;
  uint16_t status = 0;
  const uint32_t address = configuration ? GevRegNICConfiguration(n) : GevRegNICCapability(n);
  if (!ReadRegisterValue(address, &value, &status))
    throw zo::ETLIOError(zo::FormatString("Failed to read current IP configuration register from device %s", Name().c_str()));
  if (status)
    throw zo::ETLIOError(zo::FormatString("Failed to read current IP configuration register from device %s(status: %s)",
                                          Name().c_str(), StatusText(status).c_str()));
  return (value >> bit) & 1u;
}

// Reads the register, changes one bit and writes it back, so the other modes keep their setting.
// Turning bit 1 on in 0x5 writes 0x7; turning bit 0 off in 0x5 writes 0x4.
void DeviceModuleGEV::WriteInterfaceIPConfigurationBit(uint32_t bit, bool on, uint32_t n) {
  ValidateInterfaceIndex(n);
  uint32_t value = 0;
  uint16_t status = 0;
  if (!ReadRegisterValue(GevRegNICConfiguration(n), &value, &status) || status)
    throw zo::ETLIOError(zo::FormatString("Failed to read current IP configuration register from device %s", Name().c_str()));
  const uint32_t updated = on ? (value | (1u << bit)) : (value & ~(1u << bit));
  // A bit that already has the wanted state costs no write.
  if (updated == value) return;
  if (!WriteRegisterValue(GevRegNICConfiguration(n), updated, &status))
    throw zo::ETLIOError(zo::FormatString("Failed to write new IP configuration register value 0x%x to device %s.",
                                          updated, Name().c_str()));
  if (status)
    throw zo::ETLIOError(zo::FormatString("Failed to write new IP configuration register value 0x%x to device %s(status: %s).",
                                          updated, Name().c_str(), StatusText(status).c_str()));
}

// The text is checked before anything is sent, so a bad address throws ETLInvalidParameter and
// leaves the register as it was. The caller picks the address register, mask register or gateway
// register and must have validated the interface index behind it.
void DeviceModuleGEV::WritePersistentIPRegister(const std::string& text, uint32_t address) {
  zo::ValidateIPv4String(text);
  uint16_t status = 0;
  if (!WriteRegisterValue(address, zo::IPStringToUInt32(text), &status))
    throw zo::ETLIOError(zo::FormatString("Failed to assign persistent IP parameter to register 0x%x of device %s",
                                          address, Name().c_str()));
  if (status)
    throw zo::ETLIOError(zo::FormatString("Failed to assign persistent IP parameter to register 0x%x of device %s(status: %s)",
                                          address, Name().c_str(), StatusText(status).c_str()));
}

void DeviceModuleGEV::SetInterfaceInfo(uint32_t n, int32_t command, const void* buffer, size_t size) {
  switch (command) {
    case DEVICE_INFO_PERSISTENT_IP_STRING:
    case DEVICE_INFO_PERSISTENT_NETMASK_STRING:
    case DEVICE_INFO_PERSISTENT_DEFAULT_GATEWAY_STRING: {
      ValidateInterfaceIndex(n);
      // The size goes along because the caller's buffer need not end in a zero byte.
      const std::string text = FieldText(static_cast<const char*>(buffer), size);
      const uint32_t address = command == DEVICE_INFO_PERSISTENT_IP_STRING ? GevRegPersistentIP(n)
                               : command == DEVICE_INFO_PERSISTENT_NETMASK_STRING ? GevRegPersistentSubnetMask(n)
                                                                                  : GevRegPersistentGateway(n);
      return WritePersistentIPRegister(text, address);
    }
    case DEVICE_INFO_CURRENT_IP_DHCP:
    case DEVICE_INFO_CURRENT_IP_PERSISTENT:
      if (size == 0)
        throw zo::ETLBufferTooSmall(zo::FormatString("Invalid buffer size. Needed %d bytes, got %d", 1, static_cast<int>(size)));
      // DHCP is bit 1 and the persistent address bit 0, as in ReadInterfaceIPConfigurationBit. Any
      // nonzero first byte turns the mode on. The LLA bit cannot be changed here; that command
      // goes to the base class.
      return WriteInterfaceIPConfigurationBit(command == DEVICE_INFO_CURRENT_IP_DHCP ? 1 : 0,
                                              *static_cast<const uint8_t*>(buffer) != 0, n);
    default:
      return DeviceModule::SetInterfaceInfo(n, command, buffer, size);
  }
}

void DeviceModuleGEV::GetInterfaceInfo(uint32_t n, int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  // Has to come first, because the next line writes through type.
  GenTL::checkInfoPointers(type, size);
  *type = GetInfoType(command);
  // Interface 0 is answered by GetInfo, mostly from the stored record. The cases below read the
  // registers of interface n instead, so the same command can cost network traffic for one
  // interface and none for another.
  if (n == 0) return GetInfo(command, buffer, size);
  ValidateInterfaceIndex(n);
  // Failed reads throw ETLIOError, so none of the cases below copies out a zero that stands for an
  // error.
  auto reg = [&](uint32_t address) { return GetRegister(address, true, nullptr); };
  switch (command) {
    case DEVICE_INFO_PERSISTENT_IP_STRING:
      return GenTL::copyStringToBuffer(zo::IPToString(reg(GevRegPersistentIP(n))), buffer, size);
    case DEVICE_INFO_PERSISTENT_NETMASK_STRING:
      return GenTL::copyStringToBuffer(zo::IPToString(reg(GevRegPersistentSubnetMask(n))), buffer, size);
    case DEVICE_INFO_PERSISTENT_DEFAULT_GATEWAY_STRING:
      return GenTL::copyStringToBuffer(zo::IPToString(reg(GevRegPersistentGateway(n))), buffer, size);
    case DEVICE_INFO_CURRENT_NETMASK_STRING:
      return GenTL::copyStringToBuffer(zo::IPToString(reg(GevRegCurrentSubnetMask(n))), buffer, size);
    case DEVICE_INFO_CURRENT_DEFAULT_GATEWAY_STRING:
      return GenTL::copyStringToBuffer(zo::IPToString(reg(GevRegCurrentGateway(n))), buffer, size);
    case DEVICE_INFO_IP_STRING:
      return GenTL::copyStringToBuffer(zo::IPToString(reg(GevRegCurrentIP(n))), buffer, size);
    case DEVICE_INFO_MAC_STRING: {
      const uint32_t low = reg(GevRegMACLow(n));
      return GenTL::copyStringToBuffer(zo::MACAddressToString(reg(GevRegMACHigh(n)), low), buffer, size);
    }
    case DEVICE_INFO_MAC: {
      const uint32_t low = reg(GevRegMACLow(n));
      // A MAC address has 48 bits: the low 16 of the high register and all 32 of the low one. High
      // 0x1122 and low 0x33445566 give 0x112233445566. The mask keeps the upper half of the high
      // register out of the number.
      return GenTL::copyUInt64ToBuffer(zo::MakeUInt64(reg(GevRegMACHigh(n)) & 0xFFFF, low), buffer, size);
    }
    case DEVICE_INFO_IP:
      return GenTL::copyUInt32ToBuffer(reg(GevRegCurrentIP(n)), buffer, size);
    case DEVICE_INFO_SUBNET:
      return GenTL::copyUInt32ToBuffer(reg(GevRegCurrentSubnetMask(n)), buffer, size);
    case DEVICE_INFO_GATEWAY:
      return GenTL::copyUInt32ToBuffer(reg(GevRegCurrentGateway(n)), buffer, size);
    // Passing false selects the capability register: what the interface can do, whether or not it
    // is switched on.
    case DEVICE_INFO_SUPPORTS_IP_LLA:
    case DEVICE_INFO_SUPPORTS_IP_DHCP:
    case DEVICE_INFO_SUPPORTS_IP_PERSISTENT:
      return GenTL::copyBool8ToBuffer(
          ReadInterfaceIPConfigurationBit(command == DEVICE_INFO_SUPPORTS_IP_LLA ? 2 : command == DEVICE_INFO_SUPPORTS_IP_DHCP ? 1 : 0,
                                          false, n),
          buffer, size);
    // Passing true selects the configuration register, the one that
    // WriteInterfaceIPConfigurationBit changes.
    case DEVICE_INFO_CURRENT_IP_LLA:
    case DEVICE_INFO_CURRENT_IP_DHCP:
    case DEVICE_INFO_CURRENT_IP_PERSISTENT:
      return GenTL::copyBool8ToBuffer(
          ReadInterfaceIPConfigurationBit(command == DEVICE_INFO_CURRENT_IP_LLA ? 2 : command == DEVICE_INFO_CURRENT_IP_DHCP ? 1 : 0,
                                          true, n),
          buffer, size);
    default:
      return DeviceModule::GetInterfaceInfo(n, command, type, buffer, size);
  }
}
