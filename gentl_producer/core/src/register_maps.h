// The register maps of the five built-in module descriptions (system, interface, device, data
// stream, buffer): the address constants the modules use, and one table per module of every
// register the description reads (address, length, access). A test compares the tables with the descriptions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace GenTL::Registers {

// In the tables of the first four modules the registers from kRwBase upward are RW, and those from
// kRoBase and kAvailabilityBase are RO. The buffer module has its own address plan.
enum class Access : uint8_t { RO, RW };

// One register, or `count` registers of `length` bytes `stride` bytes apart (selected by an index).
// A length of 0 means the length is another register's value (BufferData).
struct Register {
  // Points to a string literal, so rows can be copied freely. Names repeat across modules:
  // InterfaceID is at 0x2000314 in System and at 0x2000010 in Interface, so a lookup by name needs
  // the module too.
  const char* name;
  // The full address with the area's base included, not an offset: TLID of System is 0x2000004,
  // four bytes into the read-only area.
  uint64_t address;
  // In bytes. It also fixes where a following register can start: TLID at 0x2000004 plus 64 (0x40)
  // gives 0x2000044, the address of TLVendorName.
  uint32_t length;
  Access access;
  // The defaults describe a single register, so rows can stop after the access;
  // zoInterfaceTechnologyToIgnoreEnable of System is the one row that sets count and stride.
  // Element i then lies at address + i * stride.
  uint32_t count = 1;
  uint32_t stride = 0;
};

struct RegisterMap {
  const char* module;
  // The lengths are spans from the base of an area to the end of its last register, gaps included,
  // not sums of register lengths. The read-only area of Interface ends at 0x2000498 + 4, so its
  // span is 0x49C = 1180 bytes, although 260 of them belong to no table row.
  uint32_t rwLength;
  uint32_t roLength;
  uint32_t availabilityLength;
  // Refers to the module's constant table, which lives as long as the program. The count beside it
  // is the number of rows, so a row that stands for several registers counts once.
  const Register* registers;
  size_t count;
};

// The read-write and read-only bases are 0x1000000 (16 MiB) apart, far more than the areas use;
// the largest span is the 1332 read-only bytes of System. The range of an address therefore tells
// its area: 0x1000040 is read-write, 0x2000040 read-only.
inline constexpr uint64_t kRwBase = 0x1000000;
inline constexpr uint64_t kRoBase = 0x2000000;
// Bit 31 is set, so from here on an address no longer fits a signed 32-bit integer.
inline constexpr uint64_t kAvailabilityBase = 0x80000000;
// Equals 2^32, the first address that needs more than 32 bits. Cut to a uint32_t it would become
// 0, so addresses have to stay 64-bit on their whole way.
inline constexpr uint64_t kDescriptionBase = 0x100000000ULL;
// 16 MiB; the base plus one stride is 0x101000000.
inline constexpr uint64_t kDescriptionStride = 0x1000000;

// ---------------------------------------------------------------------------------------------
// System module (1420 bytes: 68 read-write, 1332 read-only, 20 availability)
// ---------------------------------------------------------------------------------------------
namespace System {
// These have to agree with the addresses below. The last read-write register ends at 0x1000040 +
// 4, offset 0x44 = 68; the last read-only one at 0x2000530 + 4, offset 0x534 = 1332; the last
// availability one at offset 0x14 = 20. A register added at the end of an area means raising its
// length too.
inline constexpr uint32_t kRwLength = 68, kRoLength = 1332, kAvailabilityLength = 20;
inline constexpr uint64_t InterfaceSelectorMax = 0x2000000;
// The numbers after the addresses are lengths in bytes and are repeated in kRegisters; registers
// without one are 4 bytes long. The read-only area is packed without gaps, so a changed length
// shifts each later address of the area by the difference.
inline constexpr uint64_t TLID = 0x2000004;                    // 64
inline constexpr uint64_t TLVendorName = 0x2000044;            // 128
// 192 is 0xC0, so the next field starts at 0x20000C4 + 0xC0 = 0x2000184.
inline constexpr uint64_t TLModelName = 0x20000C4;             // 192
inline constexpr uint64_t TLVersion = 0x2000184;               // 32
inline constexpr uint64_t TLFileName = 0x20001A4;              // 32
inline constexpr uint64_t TLDisplayName = 0x20001C4;           // 32
inline constexpr uint64_t TLPath = 0x20001E4;                  // 256
// A run of 4-byte values begins here, where the 256 bytes of TLPath end: 0x20001E4 + 0x100 =
// 0x20002E4.
inline constexpr uint64_t TLType = 0x20002E4;
inline constexpr uint64_t GenTLVersionMajor = 0x20002E8;
inline constexpr uint64_t GenTLVersionMinor = 0x20002EC;
inline constexpr uint64_t GenTLSFNCVersionMajor = 0x20002F0;
inline constexpr uint64_t GenTLSFNCVersionMinor = 0x20002F4;
inline constexpr uint64_t GenTLSFNCVersionSubMinor = 0x20002F8;
inline constexpr uint64_t GenCPVersionMajor = 0x20002FC;
inline constexpr uint64_t GenCPVersionMinor = 0x2000300;
inline constexpr uint64_t GevVersionMajor = 0x2000304;
inline constexpr uint64_t GevVersionMinor = 0x2000308;
inline constexpr uint64_t U3vVersionMajor = 0x200030C;
inline constexpr uint64_t U3vVersionMinor = 0x2000310;
inline constexpr uint64_t InterfaceID = 0x2000314;             // 256
inline constexpr uint64_t InterfaceDisplayName = 0x2000414;    // 256
inline constexpr uint64_t InterfaceType = 0x2000514;
// Takes eight bytes although a MAC address has six, so the next register is at 0x2000520.
inline constexpr uint64_t GevInterfaceMACAddress = 0x2000518;  // 8
inline constexpr uint64_t GevInterfaceDefaultIPAddress = 0x2000520;
inline constexpr uint64_t GevInterfaceDefaultSubnetMask = 0x2000524;
inline constexpr uint64_t GevInterfaceDefaultGateway = 0x2000528;
inline constexpr uint64_t zoGevInterfaceMTU = 0x200052C;
inline constexpr uint64_t zoGevInterfaceLinkSpeed = 0x2000530;
// The read-write area counts from its own base; its offsets have no relation to the read-only
// ones.
inline constexpr uint64_t zoGevChannelDummyPacketSendEnable = 0x1000000;
inline constexpr uint64_t zoGevChannelDummyPacketSendInterval = 0x1000004;
inline constexpr uint64_t zoInterfaceTechnologyToIgnoreSelector = 0x1000008;
// Element 0 is here, element 3 at 0x100000C + 12 = 0x1000018 and the last, element 10, at
// 0x1000034. A selector of 11 would land on InterfaceUpdateList at 0x1000038, so the selector has
// to stay below kIgnoreEnableCount.
inline constexpr uint64_t zoInterfaceTechnologyToIgnoreEnable = 0x100000C;  // + 4 x selector, 11 registers
// A higher count pushes the three registers behind the array up by 4 bytes per element, and
// kRwLength with them. AvailabilityIgnoreSelector lists the same number of bits, 0 to 10, and has
// to keep in step.
inline constexpr uint32_t kIgnoreEnableCount = 11;
inline constexpr uint64_t InterfaceUpdateList = 0x1000038;
inline constexpr uint64_t InterfaceSelector = 0x100003C;
inline constexpr uint64_t zoDeviceUpdateListBehaviour = 0x1000040;
inline constexpr uint64_t AvailabilityGevInterface = 0x80000000;   // bits 0-5
// A mask and not an enumeration value: bits 1 and 2 together, 0x6, stand for GEV and U3V.
inline constexpr uint64_t AvailabilityInterfaceType = 0x80000004;  // bits 0-3: Custom, GEV, U3V, PCI
inline constexpr uint64_t AvailabilityVersions = 0x80000008;       // bits 0-5
inline constexpr uint64_t AvailabilityIgnoreSelector = 0x8000000C; // bits 0-10
inline constexpr uint64_t AvailabilityDummyPacket = 0x80000010;    // bits 0-1

// Each row pairs a name text with the constant of that name, so an address is edited once, in the
// constants above, and the table follows. Length and access have no constant of their own and are
// edited here.
inline constexpr Register kRegisters[] = {
    {"InterfaceSelectorMax", InterfaceSelectorMax, 4, Access::RO},
    {"TLID", TLID, 64, Access::RO},
    {"TLVendorName", TLVendorName, 128, Access::RO},
    {"TLModelName", TLModelName, 192, Access::RO},
    {"TLVersion", TLVersion, 32, Access::RO},
    {"TLFileName", TLFileName, 32, Access::RO},
    {"TLDisplayName", TLDisplayName, 32, Access::RO},
    {"TLPath", TLPath, 256, Access::RO},
    {"TLType", TLType, 4, Access::RO},
    {"GenTLVersionMajor", GenTLVersionMajor, 4, Access::RO},
    {"GenTLVersionMinor", GenTLVersionMinor, 4, Access::RO},
    {"GenTLSFNCVersionMajor", GenTLSFNCVersionMajor, 4, Access::RO},
    {"GenTLSFNCVersionMinor", GenTLSFNCVersionMinor, 4, Access::RO},
    {"GenTLSFNCVersionSubMinor", GenTLSFNCVersionSubMinor, 4, Access::RO},
    {"GenCPVersionMajor", GenCPVersionMajor, 4, Access::RO},
    {"GenCPVersionMinor", GenCPVersionMinor, 4, Access::RO},
    {"GevVersionMajor", GevVersionMajor, 4, Access::RO},
    {"GevVersionMinor", GevVersionMinor, 4, Access::RO},
    {"U3vVersionMajor", U3vVersionMajor, 4, Access::RO},
    {"U3vVersionMinor", U3vVersionMinor, 4, Access::RO},
    {"InterfaceID", InterfaceID, 256, Access::RO},
    {"InterfaceDisplayName", InterfaceDisplayName, 256, Access::RO},
    {"InterfaceType", InterfaceType, 4, Access::RO},
    {"GevInterfaceMACAddress", GevInterfaceMACAddress, 8, Access::RO},
    {"GevInterfaceDefaultIPAddress", GevInterfaceDefaultIPAddress, 4, Access::RO},
    {"GevInterfaceDefaultSubnetMask", GevInterfaceDefaultSubnetMask, 4, Access::RO},
    {"GevInterfaceDefaultGateway", GevInterfaceDefaultGateway, 4, Access::RO},
    {"zoGevInterfaceMTU", zoGevInterfaceMTU, 4, Access::RO},
    {"zoGevInterfaceLinkSpeed", zoGevInterfaceLinkSpeed, 4, Access::RO},
    {"zoGevChannelDummyPacketSendEnable", zoGevChannelDummyPacketSendEnable, 4, Access::RW},
    {"zoGevChannelDummyPacketSendInterval", zoGevChannelDummyPacketSendInterval, 4, Access::RW},
    {"zoInterfaceTechnologyToIgnoreSelector", zoInterfaceTechnologyToIgnoreSelector, 4, Access::RW},
    {"zoInterfaceTechnologyToIgnoreEnable", zoInterfaceTechnologyToIgnoreEnable, 4, Access::RW, kIgnoreEnableCount, 4},
    {"InterfaceUpdateList", InterfaceUpdateList, 4, Access::RW},
    {"InterfaceSelector", InterfaceSelector, 4, Access::RW},
    {"zoDeviceUpdateListBehaviour", zoDeviceUpdateListBehaviour, 4, Access::RW},
    {"AvailabilityGevInterface", AvailabilityGevInterface, 4, Access::RO},
    {"AvailabilityInterfaceType", AvailabilityInterfaceType, 4, Access::RO},
    {"AvailabilityVersions", AvailabilityVersions, 4, Access::RO},
    {"AvailabilityIgnoreSelector", AvailabilityIgnoreSelector, 4, Access::RO},
    {"AvailabilityDummyPacket", AvailabilityDummyPacket, 4, Access::RO},
};
}  // namespace System

// ---------------------------------------------------------------------------------------------
// Interface module (1568 bytes: 376 read-write, 1180 read-only, 12 availability)
// ---------------------------------------------------------------------------------------------
namespace Interface {
// The read-write span ends with zoActionAcknowledgeTimeout at 0x1000174 + 4, offset 0x178 = 376.
// The read-only span ends with zoActionAcknowledgesFailed at 0x2000498 + 4, offset 0x49C = 1180.
inline constexpr uint32_t kRwLength = 376, kRoLength = 1180, kAvailabilityLength = 12;
inline constexpr uint64_t GevInterfaceGatewaySelectorMax = 0x2000000;
inline constexpr uint64_t GevInterfaceSubnetSelectorMax = 0x2000004;
inline constexpr uint64_t DeviceSelectorMax = 0x2000008;
inline constexpr uint64_t DeviceUpdateTimeoutMax = 0x200000C;
inline constexpr uint64_t InterfaceID = 0x2000010;           // 256
inline constexpr uint64_t InterfaceDisplayName = 0x2000110;  // 256
inline constexpr uint64_t InterfaceType = 0x2000210;
inline constexpr uint64_t InterfaceTLVersionMajor = 0x2000214;
inline constexpr uint64_t InterfaceTLVersionMinor = 0x2000218;
inline constexpr uint64_t GevInterfaceGateway = 0x200021C;
inline constexpr uint64_t GevInterfaceMACAddress = 0x2000220;  // 8
inline constexpr uint64_t GevInterfaceSubnetIPAddress = 0x2000228;
inline constexpr uint64_t GevInterfaceSubnetMask = 0x200022C;
inline constexpr uint64_t zoGevInterfaceMTU = 0x2000230;
inline constexpr uint64_t zoGevInterfaceLinkSpeed = 0x2000234;
// The identity fields have the same lengths here and in Device (ID 128, vendor and model 32 each,
// serial number 64, GUID 16) but other addresses and another order: there the serial number
// follows the ID directly.
inline constexpr uint64_t DeviceID = 0x2000238;            // 128
inline constexpr uint64_t DeviceVendorName = 0x20002B8;    // 32
inline constexpr uint64_t DeviceModelName = 0x20002D8;     // 32
inline constexpr uint64_t DeviceSerialNumber = 0x20002F8;  // 64
inline constexpr uint64_t zoU3VDeviceGUID = 0x2000338;     // 16
inline constexpr uint64_t DeviceTLVersionMajor = 0x2000348;
inline constexpr uint64_t DeviceTLVersionMinor = 0x200034C;
inline constexpr uint64_t DeviceType = 0x2000350;
// 0x354 is 852, a multiple of 4 but not of 8. In a memory image of this area that starts on an
// 8-byte boundary, the value is misaligned for a uint64_t pointer and has to be copied out by
// bytes.
inline constexpr uint64_t DeviceLinkSpeed = 0x2000354;  // 8
inline constexpr uint64_t DeviceAccessStatus = 0x200035C;
inline constexpr uint64_t GevVersionMajor = 0x2000360;
inline constexpr uint64_t GevVersionMinor = 0x2000364;
inline constexpr uint64_t GenCPVersionMajor = 0x2000368;
inline constexpr uint64_t GenCPVersionMinor = 0x200036C;
inline constexpr uint64_t U3vVersionMajor = 0x2000370;
inline constexpr uint64_t U3vVersionMinor = 0x2000374;
inline constexpr uint64_t zoDevicePrimaryApplicationSwitchoverSupported = 0x2000378;
inline constexpr uint64_t zoDeviceNetworkInterfaceCount = 0x200037C;
inline constexpr uint64_t GevDeviceIPAddress = 0x2000380;
inline constexpr uint64_t GevDeviceSubnetMask = 0x2000384;
inline constexpr uint64_t GevDeviceMACAddress = 0x2000388;  // 8
// The previous register, GevDeviceMACAddress, ends at 0x2000390. The 260 bytes from there to this
// address have no table row but count in kRoLength.
inline constexpr uint64_t zoActionAcknowledgesReceived = 0x2000494;
inline constexpr uint64_t zoActionAcknowledgesFailed = 0x2000498;
// Starts at offset 0x100, not 0: the 256 bytes below it lie inside kRwLength without a row in the
// table. The registers from here on fill the other 120 bytes.
inline constexpr uint64_t GevInterfaceGatewaySelector = 0x1000100;
inline constexpr uint64_t GevInterfaceSubnetSelector = 0x1000104;
inline constexpr uint64_t zoUnicastDeviceDiscoveryCommandCount = 0x1000108;
inline constexpr uint64_t zoUnicastDeviceDiscoveryCommandSelector = 0x100010C;
// One register with no stride: unlike the ignore registers of System, its address does not move
// with the selector just before it, and the next register follows after 4 bytes.
inline constexpr uint64_t zoUnicastDeviceDiscoveryDestinationIPAddress = 0x1000110;
inline constexpr uint64_t zoGevAdvancedDeviceDiscoveryEnable = 0x1000114;
inline constexpr uint64_t DeviceUpdateList = 0x1000118;
inline constexpr uint64_t DeviceUpdateTimeout = 0x100011C;
inline constexpr uint64_t zoInterfaceAutoDeleteLostDevicesEnable = 0x1000120;
inline constexpr uint64_t DeviceSelector = 0x1000124;
inline constexpr uint64_t zoDeviceCommandChannelTransmissionTimeout = 0x1000128;
inline constexpr uint64_t zoDeviceCommandChannelRetryCount = 0x100012C;
inline constexpr uint64_t zoDevicePrimaryApplicationSwitchoverEnable = 0x1000130;
inline constexpr uint64_t GevApplicationSwitchoverKey = 0x1000134;
inline constexpr uint64_t GevDeviceForceIP = 0x1000138;
inline constexpr uint64_t GevDeviceForceIPAddress = 0x100013C;
inline constexpr uint64_t GevDeviceForceSubnetMask = 0x1000140;
inline constexpr uint64_t GevDeviceForceGateway = 0x1000144;
inline constexpr uint64_t zoDeviceUpdateFirmware = 0x1000148;
inline constexpr uint64_t ActionCommand = 0x100014C;
inline constexpr uint64_t ActionDeviceKey = 0x1000150;
inline constexpr uint64_t ActionGroupKey = 0x1000154;
inline constexpr uint64_t ActionGroupMask = 0x1000158;
inline constexpr uint64_t ActionScheduledTimeEnable = 0x100015C;
// The one 8-byte register of this read-write area, which is why the next address is 0x1000168 and
// not 0x1000164.
inline constexpr uint64_t ActionScheduledTime = 0x1000160;  // 8
inline constexpr uint64_t GevActionDestinationIPAddress = 0x1000168;
inline constexpr uint64_t zoActionAcknowledgeEnable = 0x100016C;
inline constexpr uint64_t zoActionAcknowledgesExpected = 0x1000170;
inline constexpr uint64_t zoActionAcknowledgeTimeout = 0x1000174;
// Twelve flags in one 32-bit word; all of them set is 0xFFF.
inline constexpr uint64_t AvailabilityAction = 0x80000000;             // bits 0-11
// Twenty-three flags, all set is 0x7FFFFF, which leaves the upper nine bits of the register
// without a meaning here.
inline constexpr uint64_t AvailabilityDeviceEnumeration = 0x80000004;  // bits 0-22
// Begins at bit 1, so the mask of the listed flags is 0xFFE, not 0xFFF.
inline constexpr uint64_t AvailabilityGevInterface = 0x80000008;       // bits 1-11

// Rows go read-only, read-write, availability, so the addresses fall back from 0x2000498 to
// 0x1000100 on the way. A binary search by address would need a sorted copy.
inline constexpr Register kRegisters[] = {
    {"GevInterfaceGatewaySelectorMax", GevInterfaceGatewaySelectorMax, 4, Access::RO},
    {"GevInterfaceSubnetSelectorMax", GevInterfaceSubnetSelectorMax, 4, Access::RO},
    {"DeviceSelectorMax", DeviceSelectorMax, 4, Access::RO},
    {"DeviceUpdateTimeoutMax", DeviceUpdateTimeoutMax, 4, Access::RO},
    {"InterfaceID", InterfaceID, 256, Access::RO},
    {"InterfaceDisplayName", InterfaceDisplayName, 256, Access::RO},
    {"InterfaceType", InterfaceType, 4, Access::RO},
    {"InterfaceTLVersionMajor", InterfaceTLVersionMajor, 4, Access::RO},
    {"InterfaceTLVersionMinor", InterfaceTLVersionMinor, 4, Access::RO},
    {"GevInterfaceGateway", GevInterfaceGateway, 4, Access::RO},
    {"GevInterfaceMACAddress", GevInterfaceMACAddress, 8, Access::RO},
    {"GevInterfaceSubnetIPAddress", GevInterfaceSubnetIPAddress, 4, Access::RO},
    {"GevInterfaceSubnetMask", GevInterfaceSubnetMask, 4, Access::RO},
    {"zoGevInterfaceMTU", zoGevInterfaceMTU, 4, Access::RO},
    {"zoGevInterfaceLinkSpeed", zoGevInterfaceLinkSpeed, 4, Access::RO},
    {"DeviceID", DeviceID, 128, Access::RO},
    {"DeviceVendorName", DeviceVendorName, 32, Access::RO},
    {"DeviceModelName", DeviceModelName, 32, Access::RO},
    {"DeviceSerialNumber", DeviceSerialNumber, 64, Access::RO},
    {"zoU3VDeviceGUID", zoU3VDeviceGUID, 16, Access::RO},
    {"DeviceTLVersionMajor", DeviceTLVersionMajor, 4, Access::RO},
    {"DeviceTLVersionMinor", DeviceTLVersionMinor, 4, Access::RO},
    {"DeviceType", DeviceType, 4, Access::RO},
    {"DeviceLinkSpeed", DeviceLinkSpeed, 8, Access::RO},
    {"DeviceAccessStatus", DeviceAccessStatus, 4, Access::RO},
    {"GevVersionMajor", GevVersionMajor, 4, Access::RO},
    {"GevVersionMinor", GevVersionMinor, 4, Access::RO},
    {"GenCPVersionMajor", GenCPVersionMajor, 4, Access::RO},
    {"GenCPVersionMinor", GenCPVersionMinor, 4, Access::RO},
    {"U3vVersionMajor", U3vVersionMajor, 4, Access::RO},
    {"U3vVersionMinor", U3vVersionMinor, 4, Access::RO},
    {"zoDevicePrimaryApplicationSwitchoverSupported", zoDevicePrimaryApplicationSwitchoverSupported, 4, Access::RO},
    {"zoDeviceNetworkInterfaceCount", zoDeviceNetworkInterfaceCount, 4, Access::RO},
    {"GevDeviceIPAddress", GevDeviceIPAddress, 4, Access::RO},
    {"GevDeviceSubnetMask", GevDeviceSubnetMask, 4, Access::RO},
    {"GevDeviceMACAddress", GevDeviceMACAddress, 8, Access::RO},
    {"zoActionAcknowledgesReceived", zoActionAcknowledgesReceived, 4, Access::RO},
    {"zoActionAcknowledgesFailed", zoActionAcknowledgesFailed, 4, Access::RO},
    {"GevInterfaceGatewaySelector", GevInterfaceGatewaySelector, 4, Access::RW},
    {"GevInterfaceSubnetSelector", GevInterfaceSubnetSelector, 4, Access::RW},
    {"zoUnicastDeviceDiscoveryCommandCount", zoUnicastDeviceDiscoveryCommandCount, 4, Access::RW},
    {"zoUnicastDeviceDiscoveryCommandSelector", zoUnicastDeviceDiscoveryCommandSelector, 4, Access::RW},
    {"zoUnicastDeviceDiscoveryDestinationIPAddress", zoUnicastDeviceDiscoveryDestinationIPAddress, 4, Access::RW},
    {"zoGevAdvancedDeviceDiscoveryEnable", zoGevAdvancedDeviceDiscoveryEnable, 4, Access::RW},
    {"DeviceUpdateList", DeviceUpdateList, 4, Access::RW},
    {"DeviceUpdateTimeout", DeviceUpdateTimeout, 4, Access::RW},
    {"zoInterfaceAutoDeleteLostDevicesEnable", zoInterfaceAutoDeleteLostDevicesEnable, 4, Access::RW},
    {"DeviceSelector", DeviceSelector, 4, Access::RW},
    {"zoDeviceCommandChannelTransmissionTimeout", zoDeviceCommandChannelTransmissionTimeout, 4, Access::RW},
    {"zoDeviceCommandChannelRetryCount", zoDeviceCommandChannelRetryCount, 4, Access::RW},
    {"zoDevicePrimaryApplicationSwitchoverEnable", zoDevicePrimaryApplicationSwitchoverEnable, 4, Access::RW},
    {"GevApplicationSwitchoverKey", GevApplicationSwitchoverKey, 4, Access::RW},
    {"GevDeviceForceIP", GevDeviceForceIP, 4, Access::RW},
    {"GevDeviceForceIPAddress", GevDeviceForceIPAddress, 4, Access::RW},
    {"GevDeviceForceSubnetMask", GevDeviceForceSubnetMask, 4, Access::RW},
    {"GevDeviceForceGateway", GevDeviceForceGateway, 4, Access::RW},
    {"zoDeviceUpdateFirmware", zoDeviceUpdateFirmware, 4, Access::RW},
    {"ActionCommand", ActionCommand, 4, Access::RW},
    {"ActionDeviceKey", ActionDeviceKey, 4, Access::RW},
    {"ActionGroupKey", ActionGroupKey, 4, Access::RW},
    {"ActionGroupMask", ActionGroupMask, 4, Access::RW},
    {"ActionScheduledTimeEnable", ActionScheduledTimeEnable, 4, Access::RW},
    {"ActionScheduledTime", ActionScheduledTime, 8, Access::RW},
    {"GevActionDestinationIPAddress", GevActionDestinationIPAddress, 4, Access::RW},
    {"zoActionAcknowledgeEnable", zoActionAcknowledgeEnable, 4, Access::RW},
    {"zoActionAcknowledgesExpected", zoActionAcknowledgesExpected, 4, Access::RW},
    {"zoActionAcknowledgeTimeout", zoActionAcknowledgeTimeout, 4, Access::RW},
    {"AvailabilityAction", AvailabilityAction, 4, Access::RO},
    {"AvailabilityDeviceEnumeration", AvailabilityDeviceEnumeration, 4, Access::RO},
    {"AvailabilityGevInterface", AvailabilityGevInterface, 4, Access::RO},
};
}  // namespace Interface

// ---------------------------------------------------------------------------------------------
// Device module (1080 bytes: 20 read-write, 1044 read-only, 16 availability)
// ---------------------------------------------------------------------------------------------
namespace Device {
// The read-write area ends with StreamSelector at 0x1000010 + 4, offset 20. The read-only area
// ends with the 128 bytes of StreamID: 0x2000394 + 0x80 = 0x2000414, offset 1044. Four
// availability registers take 16 bytes.
inline constexpr uint32_t kRwLength = 20, kRoLength = 1044, kAvailabilityLength = 16;
inline constexpr uint64_t StreamSelectorMax = 0x2000000;
inline constexpr uint64_t DeviceID = 0x2000004;            // 128
inline constexpr uint64_t DeviceSerialNumber = 0x2000084;  // 64
inline constexpr uint64_t DeviceUserID = 0x20000C4;        // 64
inline constexpr uint64_t DeviceVendorName = 0x2000104;    // 32
inline constexpr uint64_t DeviceModelName = 0x2000124;     // 32
inline constexpr uint64_t DeviceFamilyName = 0x2000144;    // 64
inline constexpr uint64_t DeviceVersion = 0x2000184;       // 64
inline constexpr uint64_t zoU3VDeviceGUID = 0x20001C4;     // 16
inline constexpr uint64_t DeviceManufacturerInfo = 0x20001D4;  // 64
inline constexpr uint64_t DeviceType = 0x2000214;
inline constexpr uint64_t DeviceDisplayName = 0x2000218;   // 64
inline constexpr uint64_t DeviceTimestampFrequency = 0x2000258;  // 8
inline constexpr uint64_t DeviceAccessStatus = 0x2000260;
// 0x264 is 612, a multiple of 4 but not of 8, so the same care is needed as for DeviceLinkSpeed in
// Interface. DeviceTimestampFrequency at 0x2000258 is on an 8-byte boundary.
inline constexpr uint64_t GevDeviceMACAddress = 0x2000264;  // 8
inline constexpr uint64_t GevDeviceIPAddress = 0x200026C;
inline constexpr uint64_t GevDeviceSubnetMask = 0x2000270;
inline constexpr uint64_t GevDeviceGateway = 0x2000274;
inline constexpr uint64_t GevVersionMajor = 0x2000278;
inline constexpr uint64_t GevVersionMinor = 0x200027C;
inline constexpr uint64_t GenCPVersionMajor = 0x2000280;
inline constexpr uint64_t GenCPVersionMinor = 0x2000284;
inline constexpr uint64_t U3vVersionMajor = 0x2000288;
inline constexpr uint64_t U3vVersionMinor = 0x200028C;
// U3vVersionMinor ends at 0x2000290, so 260 bytes without a table row lie before this register, a
// gap as large as the one in Interface. The address stays the same for each value of
// StreamSelector.
inline constexpr uint64_t StreamID = 0x2000394;  // 128
inline constexpr uint64_t DeviceEndianessMechanism = 0x1000000;
// The four bytes hold a floating-point number, so 1.0 appears as 0x3F800000 when read as an
// integer. Register has no field for the type and the table row looks like that of an integer, so
// the code at both ends has to know it.
inline constexpr uint64_t LinkCommandTimeout = 0x1000004;  // 32-bit float
inline constexpr uint64_t zoLinkCommandTimeoutCheckGranularity = 0x1000008;
inline constexpr uint64_t LinkCommandRetryCount = 0x100000C;
inline constexpr uint64_t StreamSelector = 0x1000010;
inline constexpr uint64_t AvailabilityLink = 0x80000000;           // bits 0-3
inline constexpr uint64_t AvailabilityEndianess = 0x80000004;      // bits 0-1
// Sixteen flags, all set is 0xFFFF.
inline constexpr uint64_t AvailabilityInformation = 0x80000008;    // bits 0-15
// As masks: 0x1 for StreamSelector, 0x2 for StreamID, 0x3 for both.
inline constexpr uint64_t AvailabilityStream = 0x8000000C;         // bit 0 StreamSelector, bit 1 StreamID

// A length in this table must not reach past the next address: DeviceUserID has 64 bytes, and
// 0x20000C4 + 0x40 is exactly DeviceVendorName at 0x2000104. A larger length would make the two
// registers overlap.
inline constexpr Register kRegisters[] = {
    {"StreamSelectorMax", StreamSelectorMax, 4, Access::RO},
    {"DeviceID", DeviceID, 128, Access::RO},
    {"DeviceSerialNumber", DeviceSerialNumber, 64, Access::RO},
    {"DeviceUserID", DeviceUserID, 64, Access::RO},
    {"DeviceVendorName", DeviceVendorName, 32, Access::RO},
    {"DeviceModelName", DeviceModelName, 32, Access::RO},
    {"DeviceFamilyName", DeviceFamilyName, 64, Access::RO},
    {"DeviceVersion", DeviceVersion, 64, Access::RO},
    {"zoU3VDeviceGUID", zoU3VDeviceGUID, 16, Access::RO},
    {"DeviceManufacturerInfo", DeviceManufacturerInfo, 64, Access::RO},
    {"DeviceType", DeviceType, 4, Access::RO},
    {"DeviceDisplayName", DeviceDisplayName, 64, Access::RO},
    {"DeviceTimestampFrequency", DeviceTimestampFrequency, 8, Access::RO},
    {"DeviceAccessStatus", DeviceAccessStatus, 4, Access::RO},
    {"GevDeviceMACAddress", GevDeviceMACAddress, 8, Access::RO},
    {"GevDeviceIPAddress", GevDeviceIPAddress, 4, Access::RO},
    {"GevDeviceSubnetMask", GevDeviceSubnetMask, 4, Access::RO},
    {"GevDeviceGateway", GevDeviceGateway, 4, Access::RO},
    {"GevVersionMajor", GevVersionMajor, 4, Access::RO},
    {"GevVersionMinor", GevVersionMinor, 4, Access::RO},
    {"GenCPVersionMajor", GenCPVersionMajor, 4, Access::RO},
    {"GenCPVersionMinor", GenCPVersionMinor, 4, Access::RO},
    {"U3vVersionMajor", U3vVersionMajor, 4, Access::RO},
    {"U3vVersionMinor", U3vVersionMinor, 4, Access::RO},
    {"StreamID", StreamID, 128, Access::RO},
    {"DeviceEndianessMechanism", DeviceEndianessMechanism, 4, Access::RW},
    {"LinkCommandTimeout", LinkCommandTimeout, 4, Access::RW},
    {"zoLinkCommandTimeoutCheckGranularity", zoLinkCommandTimeoutCheckGranularity, 4, Access::RW},
    {"LinkCommandRetryCount", LinkCommandRetryCount, 4, Access::RW},
    {"StreamSelector", StreamSelector, 4, Access::RW},
    {"AvailabilityLink", AvailabilityLink, 4, Access::RO},
    {"AvailabilityEndianess", AvailabilityEndianess, 4, Access::RO},
    {"AvailabilityInformation", AvailabilityInformation, 4, Access::RO},
    {"AvailabilityStream", AvailabilityStream, 4, Access::RO},
};
}  // namespace Device

// ---------------------------------------------------------------------------------------------
// Data stream module (344 bytes: 76 read-write, 256 read-only, 12 availability)
// ---------------------------------------------------------------------------------------------
namespace DataStream {
// Nineteen read-write registers of 4 bytes make 76. The read-only area is filled without a gap up
// to StreamBufferAlignment at 0x20000FC + 4, offset 256.
inline constexpr uint32_t kRwLength = 76, kRoLength = 256, kAvailabilityLength = 12;
inline constexpr uint64_t zoAutoJoinMulticastGroups = 0x1000000;
inline constexpr uint64_t zoResendActive = 0x1000004;
inline constexpr uint64_t zoResendUserControlledEnable = 0x1000008;
inline constexpr uint64_t zoResendMode = 0x100000C;
inline constexpr uint64_t zoResendBatchingActive = 0x1000010;
inline constexpr uint64_t zoResendMaximumGapSize = 0x1000014;
inline constexpr uint64_t zoResendThreshold = 0x1000018;
inline constexpr uint64_t zoResendRequestMax = 0x100001C;
// A float like LinkCommandTimeout in Device, amid registers not marked so: 2.5 is stored as
// 0x40200000.
inline constexpr uint64_t zoResendRequestCredits = 0x1000020;  // 32-bit float
inline constexpr uint64_t zoResendResponseTimeout = 0x1000024;
inline constexpr uint64_t zoResendsPerTimeout = 0x1000028;
inline constexpr uint64_t zoMultiCoreAcquisitionEnable = 0x100002C;
inline constexpr uint64_t zoMultiCoreAcquisitionCoreCount = 0x1000030;
inline constexpr uint64_t zoMultiCoreAcquisitionFirstCoreIndex = 0x1000034;
inline constexpr uint64_t zoMultiCoreAcquisitionCoreSwitchInterval = 0x1000038;
inline constexpr uint64_t zoV4L2MemoryMode = 0x100003C;
inline constexpr uint64_t zoMMAPBufferCount = 0x1000040;
inline constexpr uint64_t zoLowLatencyModeEnable = 0x1000044;
inline constexpr uint64_t StreamBufferHandlingMode = 0x1000048;
inline constexpr uint64_t zoResendResponseTimeoutMin = 0x2000000;
inline constexpr uint64_t zoResendResponseTimeoutMax = 0x2000004;
inline constexpr uint64_t zoMultiCoreAcquisitionBaseCoreMax = 0x2000008;
inline constexpr uint64_t zoMultiCoreAcquisitionCoreCountOffered = 0x200000C;
inline constexpr uint64_t zoMultiCoreAcquisitionHighestCoreIndex = 0x2000010;
// The maximum comes before the minimum here, while zoResendResponseTimeoutMin comes before its
// maximum. Code that reads such a pair as one block cannot assume the same order for both.
inline constexpr uint64_t zoMMAPBufferCountMax = 0x2000014;
inline constexpr uint64_t zoMMAPBufferCountMin = 0x2000018;
inline constexpr uint64_t StreamID = 0x200001C;  // 128
inline constexpr uint64_t StreamType = 0x200009C;
inline constexpr uint64_t zoStreamDriverTechnology = 0x20000A0;  // 32
inline constexpr uint64_t zoMultiCoreAcquisitionBaseCore = 0x20000C0;
inline constexpr uint64_t StreamAnnouncedBufferCount = 0x20000C4;
inline constexpr uint64_t StreamAnnounceBufferMinimum = 0x20000C8;
inline constexpr uint64_t zoStreamAnnounceBufferMaximum = 0x20000CC;
// Two 8-byte counters, then two 4-byte counts, then a third 8-byte counter at 0x20000E8. The pair
// of 4-byte registers keeps that last one on an 8-byte boundary; a single 4-byte register inserted
// before them would misalign all three.
inline constexpr uint64_t StreamDeliveredFrameCount = 0x20000D0;  // 8
inline constexpr uint64_t StreamLostFrameCount = 0x20000D8;       // 8
inline constexpr uint64_t StreamInputBufferCount = 0x20000E0;
inline constexpr uint64_t StreamOutputBufferCount = 0x20000E4;
inline constexpr uint64_t StreamStartedFrameCount = 0x20000E8;  // 8
// 4 bytes wide, so it can express at most 4294967295, while the length registers of the Buffer
// module have 8 bytes.
inline constexpr uint64_t PayloadSize = 0x20000F0;
inline constexpr uint64_t StreamIsGrabbing = 0x20000F4;
inline constexpr uint64_t StreamChunkCountMaximum = 0x20000F8;
// The last read-only register. One more of 4 bytes would start at 0x2000100 and raise kRoLength
// from 256 to 260.
inline constexpr uint64_t StreamBufferAlignment = 0x20000FC;
inline constexpr uint64_t AvailabilityPayload = 0x80000000;  // bits 0-1
// Nineteen flags, all set is 0x7FFFF.
inline constexpr uint64_t AvailabilityVendor = 0x80000004;   // bits 0-18
inline constexpr uint64_t AvailabilityMemoryMode = 0x80000008;  // bits 0-3

// This table begins with the read-write rows, so its addresses ascend from start to end. System,
// Interface and Device begin with the read-only rows, so code that walks any of the maps cannot
// count on a common order.
inline constexpr Register kRegisters[] = {
    {"zoAutoJoinMulticastGroups", zoAutoJoinMulticastGroups, 4, Access::RW},
    {"zoResendActive", zoResendActive, 4, Access::RW},
    {"zoResendUserControlledEnable", zoResendUserControlledEnable, 4, Access::RW},
    {"zoResendMode", zoResendMode, 4, Access::RW},
    {"zoResendBatchingActive", zoResendBatchingActive, 4, Access::RW},
    {"zoResendMaximumGapSize", zoResendMaximumGapSize, 4, Access::RW},
    {"zoResendThreshold", zoResendThreshold, 4, Access::RW},
    {"zoResendRequestMax", zoResendRequestMax, 4, Access::RW},
    {"zoResendRequestCredits", zoResendRequestCredits, 4, Access::RW},
    {"zoResendResponseTimeout", zoResendResponseTimeout, 4, Access::RW},
    {"zoResendsPerTimeout", zoResendsPerTimeout, 4, Access::RW},
    {"zoMultiCoreAcquisitionEnable", zoMultiCoreAcquisitionEnable, 4, Access::RW},
    {"zoMultiCoreAcquisitionCoreCount", zoMultiCoreAcquisitionCoreCount, 4, Access::RW},
    {"zoMultiCoreAcquisitionFirstCoreIndex", zoMultiCoreAcquisitionFirstCoreIndex, 4, Access::RW},
    {"zoMultiCoreAcquisitionCoreSwitchInterval", zoMultiCoreAcquisitionCoreSwitchInterval, 4, Access::RW},
    {"zoV4L2MemoryMode", zoV4L2MemoryMode, 4, Access::RW},
    {"zoMMAPBufferCount", zoMMAPBufferCount, 4, Access::RW},
    {"zoLowLatencyModeEnable", zoLowLatencyModeEnable, 4, Access::RW},
    {"StreamBufferHandlingMode", StreamBufferHandlingMode, 4, Access::RW},
    {"zoResendResponseTimeoutMin", zoResendResponseTimeoutMin, 4, Access::RO},
    {"zoResendResponseTimeoutMax", zoResendResponseTimeoutMax, 4, Access::RO},
    {"zoMultiCoreAcquisitionBaseCoreMax", zoMultiCoreAcquisitionBaseCoreMax, 4, Access::RO},
    {"zoMultiCoreAcquisitionCoreCountOffered", zoMultiCoreAcquisitionCoreCountOffered, 4, Access::RO},
    {"zoMultiCoreAcquisitionHighestCoreIndex", zoMultiCoreAcquisitionHighestCoreIndex, 4, Access::RO},
    {"zoMMAPBufferCountMax", zoMMAPBufferCountMax, 4, Access::RO},
    {"zoMMAPBufferCountMin", zoMMAPBufferCountMin, 4, Access::RO},
    {"StreamID", StreamID, 128, Access::RO},
    {"StreamType", StreamType, 4, Access::RO},
    {"zoStreamDriverTechnology", zoStreamDriverTechnology, 32, Access::RO},
    {"zoMultiCoreAcquisitionBaseCore", zoMultiCoreAcquisitionBaseCore, 4, Access::RO},
    {"StreamAnnouncedBufferCount", StreamAnnouncedBufferCount, 4, Access::RO},
    {"StreamAnnounceBufferMinimum", StreamAnnounceBufferMinimum, 4, Access::RO},
    {"zoStreamAnnounceBufferMaximum", zoStreamAnnounceBufferMaximum, 4, Access::RO},
    {"StreamDeliveredFrameCount", StreamDeliveredFrameCount, 8, Access::RO},
    {"StreamLostFrameCount", StreamLostFrameCount, 8, Access::RO},
    {"StreamInputBufferCount", StreamInputBufferCount, 4, Access::RO},
    {"StreamOutputBufferCount", StreamOutputBufferCount, 4, Access::RO},
    {"StreamStartedFrameCount", StreamStartedFrameCount, 8, Access::RO},
    {"PayloadSize", PayloadSize, 4, Access::RO},
    {"StreamIsGrabbing", StreamIsGrabbing, 4, Access::RO},
    {"StreamChunkCountMaximum", StreamChunkCountMaximum, 4, Access::RO},
    {"StreamBufferAlignment", StreamBufferAlignment, 4, Access::RO},
    {"AvailabilityPayload", AvailabilityPayload, 4, Access::RO},
    {"AvailabilityVendor", AvailabilityVendor, 4, Access::RO},
    {"AvailabilityMemoryMode", AvailabilityMemoryMode, 4, Access::RO},
};
}  // namespace DataStream

// ---------------------------------------------------------------------------------------------
// Buffer module: 24 bytes of registers below 0x80000000, the buffer memory from 0x80000000
// ---------------------------------------------------------------------------------------------
namespace Buffer {
// This module does not use the read-write and read-only bases above: its registers start at
// address 0 and follow each other in steps of 8 bytes.
inline constexpr uint64_t BufferUserData_InqLength = 0x00;
inline constexpr uint64_t BufferData_InqLength = 0x08;
// Listed as read-only in the table, like the two lengths. Its eight bytes end at 0x18 = 24, which
// is kRegisterBytes.
inline constexpr uint64_t BufferUserData_CtrlValue = 0x10;
// The same number as kAvailabilityBase, but in this module the buffer memory begins here, so an
// address can be interpreted only together with its module. Byte n of the buffer is at 0x80000000
// + n.
inline constexpr uint64_t BufferDataBaseAddress = 0x80000000;
// Covers the three 8-byte registers and leaves out the buffer memory, whose size is not fixed
// here.
inline constexpr uint64_t kRegisterBytes = 24;

// BufferData is the one writable row and has the length 0, so code that adds up lengths or tests
// whether an address falls inside a row has to treat it separately.
inline constexpr Register kRegisters[] = {
    {"BufferUserData_InqLength", BufferUserData_InqLength, 8, Access::RO},
    {"BufferData_InqLength", BufferData_InqLength, 8, Access::RO},
    {"BufferUserData_CtrlValue", BufferUserData_CtrlValue, 8, Access::RO},
    {"BufferData", BufferDataBaseAddress, 0, Access::RW},
};
}  // namespace Buffer

// The row counts come from sizeof, so a row added to a table is counted without an edit here,
// while the lengths are typed by hand in each namespace. Buffer differs from the rest: its 24
// register bytes stand as the read-only length and the two others are 0, so the buffer memory
// appears in none of them.
inline constexpr RegisterMap kMaps[] = {
    {"System", System::kRwLength, System::kRoLength, System::kAvailabilityLength, System::kRegisters,
     sizeof(System::kRegisters) / sizeof(Register)},
    {"Interface", Interface::kRwLength, Interface::kRoLength, Interface::kAvailabilityLength, Interface::kRegisters,
     sizeof(Interface::kRegisters) / sizeof(Register)},
    {"Device", Device::kRwLength, Device::kRoLength, Device::kAvailabilityLength, Device::kRegisters,
     sizeof(Device::kRegisters) / sizeof(Register)},
    {"DataStream", DataStream::kRwLength, DataStream::kRoLength, DataStream::kAvailabilityLength,
     DataStream::kRegisters, sizeof(DataStream::kRegisters) / sizeof(Register)},
    {"Buffer", 0, static_cast<uint32_t>(Buffer::kRegisterBytes), 0, Buffer::kRegisters,
     sizeof(Buffer::kRegisters) / sizeof(Register)},
};

}  // namespace GenTL::Registers
