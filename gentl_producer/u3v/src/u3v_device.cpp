// The USB3 Vision device module: construction, Open and Close, access, the control channel,
// events, device information and URLs.
#include "u3v_device.h"

#include <algorithm>
#include <cstring>

#include "events.h"
#include "gencp.h"
#include "info_names.h"
#include "interface_module.h"
#include "net_helpers.h"
#include "support/string_utils.h"
#include "system_module.h"

namespace Regs = GenTL::Registers::Device;
using namespace u3v;

namespace {

// Runs a USB3 Vision camera from discovery to closing. The constructor fills the module's
// registers from the strings in m_info; Open takes the access locks, finds the USB interfaces and
// reads the bootstrap registers, beginning with those that later addresses depend on. Register
// traffic passes through ReadMem and WriteMem, which hold m_controlMutex, split requests to fit
// the pipe buffers and share the request ID and acknowledge state. ReadRegister and WriteRegister
// wrap them and turn their errors into a log line and false. Events come in on a separate pipe and
// thread and reach m_event through ProcessEvent.
constexpr const char* kControlMutexSuffix = "U3VDevice_00A2FA40-5A1D-462c-940B-C1A671ED7672";
// These are fixed addresses in the GenCP bootstrap register map. The SBRM, SIRM and EIRM registers
// are reached through base addresses read from the device.
constexpr uint64_t kMaxDeviceResponseTime = 0x1CC, kManifestAddress = 0x1D0, kSbrmAddress = 0x1D8;
constexpr uint64_t kDeviceCapability = 0x1C4, kDeviceConfiguration = 0x1E0, kTimestampIncrement = 0x1FC;
constexpr size_t kManifestEntryLimit = 64;  // a description file is one of a few entries, never thousands

// Atomic, so that modules constructed at the same time on different threads still get different
// log indices.
std::atomic<size_t> g_deviceIndex{0};

bool isPendraVendor(uint32_t vendor) { return vendor == 0x7B3D || vendor == 0x6C1E; }

}  // namespace

// ---------------------------------------------------------------------------------------------
void GenTLDeviceEventU3V::GetDataInfo(const void* inBuffer, size_t inSize, int32_t command, void* outBuffer,
                                           size_t* outSize) {
  // 24 bytes cover the 12-byte packet header, two reserved bytes, the 16-bit event ID at offset 14
  // and the 8-byte timestamp. A message of exactly 24 bytes is valid and has no event data of its
  // own.
  if (inSize < 24 || !inBuffer) {
    throw zo::ETLInvalidParameter(zo::FormatString("Invalid iInSize parameter(needed at least: %d, got: %d)", 24,
                                                   static_cast<int>(inSize)));
  }
  const auto* message = static_cast<const uint8_t*>(inBuffer);
  const uint16_t id = Le16(message + 14);
  switch (command) {
    case EVENT_DATA_ID:
      // The ID goes out as four hex digits without a prefix, for example 9001 for 0x9001.
      return GenTL::copyStringToBuffer(zo::FormatString("%.4X", id), outBuffer, outSize);
    case EVENT_DATA_VALUE:
      // A too small buffer gets the needed size and GC_ERR_BUFFER_TOO_SMALL, never a silent success.
      return GenTL::copyBytesToBuffer(message + 12, inSize - 12, outBuffer, outSize);
    case EVENT_DATA_NUMID:
      if (!outSize) throw zo::ETLInvalidParameter("Invalid destination buffer size pointer");
      // A null outBuffer is a size query and passes this check; the caller then gets 8 through
      // outSize.
      if (outBuffer && *outSize < 8) {
        // The caller's size is saved because outSize is overwritten with the needed size before
        // the message is formatted.
        const size_t given = *outSize;
        *outSize = 8;
        throw zo::ETLBufferTooSmall(zo::FormatString("Buffer too small. Got %zu while %zu where needed", given, size_t(8)));
      }
      if (outBuffer) {
        // The 16-bit ID is widened to 64 bits first, so the upper bytes copied to the caller are
        // zero.
        const uint64_t value = id;
        std::memcpy(outBuffer, &value, 8);
      }
      *outSize = 8;
      return;
    default:
      throw zo::ETLInvalidParameter(zo::FormatString(
          "Invalid/unsupported event data info command(%d) for this event type(%d(%s))", command, EVENT_REMOTE_DEVICE,
          "EVENT_REMOTE_DEVICE"));
  }
}

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
std::string MakeDeviceGUIDString(uint32_t vendorId, const std::string& deviceID) {
  // Calculate updates crc in place, so the start value has to be set here. The result is the
  // vendor ID in four hex digits and the checksum in eight: 12 characters for a 16-bit vendor ID.
  uint32_t crc = 0xFFFFFFFF;
  zo::CRC32().Calculate(deviceID.data(), deviceID.size(), &crc);
  return zo::FormatString("%04X%08X", vendorId, crc);
}

DeviceModuleU3V::DeviceModuleU3V(const U3VDeviceInfo& info, const std::string& serial, InterfaceModule* parent)
    : DeviceModule(parent), m_info(info), m_serial(serial) {
  Registers().SetU32(Regs::AvailabilityInformation, 0xF03F);
  // The log writer comes before SetDiscoveryInfo, which already logs when the serial number is
  // missing.
  CreateLogMsgWriter(LibraryLogName(), g_deviceIndex.fetch_add(1));
  m_event.SetOwner(LogWriter());
  SetDiscoveryInfo();
  // The name is built from the device ID, so this has to follow SetDiscoveryInfo, which stores
  // that ID. Modules for the same camera thereby name the same mutex rather than one per object.
  m_controlMutex = std::make_unique<zo::CMutex>(
      false, zo::FormatString("%s_%s", GetDeviceID().c_str(), kControlMutexSuffix).c_str());
  m_remotePort = std::make_unique<DevicePort>(this, false);
  uint32_t a = 0, b = 0, c = 0, d = 0;
  GetGenCPAndU3VVersions(&a, &b, &c, &d);
  Log().writeInformation(
      "%s: Device %s created at %s. This device claims to be compliant with version %d.%d of the GenCP spec. and with "
      "version %d.%d of the USB3 Vision spec.\n",
      "DeviceModuleU3V::DeviceModuleU3V", GetDeviceID().c_str(), parent ? parent->GetInterfaceID().c_str() : "",
      static_cast<int>(a), static_cast<int>(b), static_cast<int>(c), static_cast<int>(d));
  Registers().SetU32(Regs::DeviceType, 8);
  // The real count is known only after Open has read it from the SBRM.
  SetStreamChannelCount(0);
  RefreshRegisters();
}

DeviceModuleU3V::~DeviceModuleU3V() {
  DeviceModuleTable().ReleaseObject(this);  // whichever way it leaves (lost, interface closed, producer shut)
  // The constructor handed m_event this module's log writer as its owner; that tie is cut before
  // the module is gone.
  m_event.ClearOwner();
}

// The test accepts the same vendor and product IDs as pendra3::IsPendra3; other cameras log under
// the generic name.
std::string DeviceModuleU3V::LibraryLogName() const {
  return isPendraVendor(m_info.vendorId) && m_info.productId == 0x5533 ? "usbcamdrv3" : "USB3VisionDevice";
}

// Falls back to the producer's global log as long as the module has no writer of its own.
zo::LogMsgWriter& DeviceModuleU3V::Log() const { return LogWriter() ? *LogWriter() : GenTL::Log(); }

void DeviceModuleU3V::SetDiscoveryInfo() {
  RegisterBlock& r = Registers();
  const std::string serial = m_info.GetStringOr(11, 2, "");
  // With an empty string m_serial keeps its earlier value, at first the one given to the
  // constructor, so that a device ID can still be composed.
  if (serial.empty()) Log().writeError("%s(%d): Failed to read serial number from device.\n", "DeviceModuleU3V::SetDiscoveryInfo", __LINE__);
  else m_serial = serial;
  // Vendor 0x7B3D, product 0x5533 and serial 1234 give VID7B3D_PID5533_1234. Mutex names, lock
  // names and file names are derived from this ID, so a change of format affects them all.
  r.SetString(Regs::DeviceID, 128, zo::FormatString("VID%04X_PID%04X_%s", m_info.vendorId, m_info.productId, m_serial.c_str()));
  auto text = [&](int key) { return m_info.GetStringOr(key, key, "UNKNOWN"); };
  r.SetString(Regs::DeviceSerialNumber, 64, text(11));
  r.SetString(Regs::DeviceUserID, 64, text(12));
  r.SetString(Regs::DeviceVendorName, 32, m_info.GetStringOr(6, 0, "UNKNOWN"));
  r.SetString(Regs::DeviceModelName, 32, m_info.GetStringOr(7, 1, "UNKNOWN"));
  r.SetString(Regs::DeviceFamilyName, 64, text(8));
  r.SetString(Regs::DeviceVersion, 64, text(9));
  r.SetString(Regs::zoU3VDeviceGUID, 16, text(5));
  r.SetString(Regs::DeviceManufacturerInfo, 64, text(10));
  r.SetString(Regs::DeviceDisplayName, 64, DeviceModule::GetInfoAsString(DEVICE_INFO_DISPLAYNAME));
  uint32_t a = 0, b = 0, c = 0, d = 0;
  GetGenCPAndU3VVersions(&a, &b, &c, &d);
  r.SetU32(Regs::GenCPVersionMajor, a);
  r.SetU32(Regs::GenCPVersionMinor, b);
  r.SetU32(Regs::U3vVersionMajor, c);
  r.SetU32(Regs::U3vVersionMinor, d);
  Pendra3CheckForOutdatedBootProgrammer();
}

void DeviceModuleU3V::UpdateDiscoveryInfo(const U3VDeviceInfo& info) {
  // A caller may pass m_info itself to have the registers rewritten from unchanged data; the copy
  // is then skipped.
  if (&info != &m_info) m_info = info;
  SetDiscoveryInfo();
}

// Each version is a decimal text holding one 32-bit word with the major number in the upper half.
// The text 65537 is 0x00010001 and yields 1.1. A missing string or one without leading digits
// yields 0.0.
void DeviceModuleU3V::GetGenCPAndU3VVersions(uint32_t* gencpMajor, uint32_t* gencpMinor, uint32_t* u3vMajor,
                                             uint32_t* u3vMinor) const {
  auto word = [&](int key) -> uint32_t {
    const std::string* s = m_info.FindString(key);
    return s ? static_cast<uint32_t>(std::strtoul(s->c_str(), nullptr, 10)) : 0;
  };
  *gencpMajor = word(3) >> 16;
  *gencpMinor = word(3) & 0xFFFF;
  *u3vMajor = word(4) >> 16;
  *u3vMinor = word(4) & 0xFFFF;
}

bool DeviceModuleU3V::IsU3VVersionAtLeast(uint32_t major, uint32_t minor) const {
  uint32_t gencpMajor = 0, gencpMinor = 0, u3vMajor = 0, u3vMinor = 0;
  GetGenCPAndU3VVersions(&gencpMajor, &gencpMinor, &u3vMajor, &u3vMinor);
  // The minor number counts only when the major numbers are equal: 2.0 satisfies a demand for 1.5,
  // whereas 1.0 does not satisfy 1.1.
  return u3vMajor > major || (u3vMajor == major && u3vMinor >= minor);
}

// The flags are compared as whole values, not as bits; a device opened read-only gets no stream
// access.
bool DeviceModuleU3V::HasStreamAccess(int32_t flags) const {
  return flags == DEVICE_ACCESS_CONTROL || flags == DEVICE_ACCESS_EXCLUSIVE;
}

// ---------------------------------------------------------------------------------------------
void DeviceModuleU3V::Open(int32_t mode) {
  zo::CCriticalSectionLocker guard(DeviceLock());
  CheckIsNotOpen();
  // Created at the first open and kept for later ones. GetCurrentAccessStatus builds its probe
  // from the same base name, so both places have to change together.
  if (!m_accessLocks) m_accessLocks = std::make_unique<DeviceAccessMutexes>(GetDeviceID() + SystemModule::kTLID);
  // Asked before CheckAndTake, so that the locks taken by this module cannot be mistaken for use
  // elsewhere. The answer decides further down whether the debug channel is set up.
  const bool inUseElsewhere = platform::NamedMutexExists(m_accessLocks->inUseName.c_str());
  // The check and the take are one step; the locks go again when opening fails.
  if (const int32_t refused = m_accessLocks->CheckAndTake(mode)) {
    if (refused == GC_ERR_INVALID_PARAMETER) {
      throw zo::ETLInvalidParameter(zo::FormatString("Unsupported access flags %s for device %s",
                                                     GenTL::DeviceAccessFlagsToString(mode).c_str(), GetDeviceID().c_str()));
    }
    throw zo::ETLAccessDenied(zo::FormatString("Device %s can not be opened with %s: it is in use elsewhere(%s)",
                                               GetDeviceID().c_str(), GenTL::DeviceAccessFlagsToString(mode).c_str(),
                                               GenTL::DeviceAccessStatusToString(GetCurrentAccessStatus()).c_str()));
  }
  const char* fn = "DeviceModuleU3V::Open";
  // Shared exit for the fatal checks below: the device is closed first and the exception leaves
  // Open, so code after a call to fail can rely on the check having passed.
  auto fail = [&](const std::string& text) {
    CloseDevice();
    throw zo::ETLAccessDenied(text);
  };
  try {
    InitialiseUSBAPI();
  } catch (...) {
    // Without the USB API there is no device to close yet, so giving back the locks is enough; the
    // original exception is passed on.
    m_accessLocks->Release();
    throw;
  }
  // Arms ReportUnplugged again, which reports one loss per connection.
  m_unplugged.store(false);
  // Leftovers of the previous connection go before the enumeration. CreateEndpointData returns
  // early for a slot that is already filled, and would otherwise keep an old endpoint.
  m_eventPipe.reset();
  ClearStreamInterfaces();
  EnumerateDescriptors();
  if (m_debugPipe && !inUseElsewhere) SetupDebugChannel();
  if (!pControlInterfaceDataOUT_ || !pControlInterfaceDataIN_) {
    fail(zo::FormatString("Failed to open device '%s'. Could not locate control endpoints(OUT: %p, IN: %p)", GetDeviceID().c_str(),
                          static_cast<void*>(pControlInterfaceDataOUT_.get()), static_cast<void*>(pControlInterfaceDataIN_.get())));
  }
  // A provisional timeout, needed because the device's own response time can be read only over the
  // channel it applies to. The reported value replaces it below.
  SetControlPipeTimeout(1000);
  uint32_t response = 0;
  if (!ReadRegister(kMaxDeviceResponseTime, &response, 4))
    fail(zo::FormatString("%s: Failed to read GenCP MaxDeviceResponseTime register from device '%s'.\n", fn, GetDeviceID().c_str()));
  // A timeout of 0 is no usable waiting time, so the provisional 1000 ms stay in force.
  if (response == 0) {
    response = 1000;
    Log().writeError("%s: Device '%s' did report an invalid value (0) for the GenCP MaxDeviceResponseTime register. Assuming %u ms for now.\n",
                     fn, GetDeviceID().c_str(), response);
  }
  m_responseTimeMs = response;
  SetControlPipeTimeout(response);
  if (!ReadRegister(kSbrmAddress, &m_sbrm, 8))
    fail(zo::FormatString("%s: Failed to read GenCP SBRM address register from device '%s'.\n", fn, GetDeviceID().c_str()));
  // The fixed registers occupy the low addresses, so an SBRM down there cannot be real. A device
  // that answers 0 is caught here too, before offsets are added to the address.
  if (m_sbrm < 0xFFFF)
    fail(zo::FormatString("%s: Device '%s' did report an invalid value (%lld) for the GenCP SBRM address.\n", fn,
                          GetDeviceID().c_str(), static_cast<long long>(m_sbrm)));
  // Up to here the pipe buffers hold one USB packet, which is enough for 4 and 8-byte registers.
  // These two calls resize them to the command and acknowledge lengths the device states, and
  // later transfers are split by the new sizes.
  ValidatePipeBuffer(m_sbrm + 0x14, *pControlInterfaceDataOUT_);
  ValidatePipeBuffer(m_sbrm + 0x18, *pControlInterfaceDataIN_);
  if (!ReadRegister(kDeviceCapability, &m_deviceCapability, 8)) {
    Log().writeError("%s: Failed to read GenCP capability register from device '%s'.\n", fn, GetDeviceID().c_str());
    // Not fatal: with all capability bits at 0, the optional features tested further down count as
    // absent.
    m_deviceCapability = 0;
  }
  m_opened.store(true);
  // USB3 Vision timestamps are in nanoseconds, hence a fixed 1 GHz. The increment read below tells
  // only how coarse they are: with 8, the values advance in steps of 8 ns while the frequency
  // stays the same.
  Registers().SetU64(Regs::DeviceTimestampFrequency, 1000000000ull);
  if (m_deviceCapability & 0x8) {
    uint64_t increment = 0;
    if (!ReadRegister(kTimestampIncrement, &increment, 8))
      Log().writeError("%s: Failed to read GenCP Timestamp Increment register from device '%s'.\n", fn, GetDeviceID().c_str());
    else if (increment > 1)
      Log().writeWarning("%s: Device '%s' can not deliver precise timestamps in ns. With each device tick the time stamp will increment by %lld ns.\n",
                         fn, GetDeviceID().c_str(), static_cast<long long>(increment));
    else if (increment == 0)
      Log().writeError("%s: Device '%s' did report an invalid value for the GenCP Timestamp Increment register: %lld.\n", fn,
                       GetDeviceID().c_str(), static_cast<long long>(increment));
  } else {
    Log().writeError("%s: GenCP Timestamp Increment register is reported as 'not supported' by device '%s'. This is a VIOLATION of the spec.!\n",
                     fn, GetDeviceID().c_str());
  }
  if (!ReadRegister(m_sbrm + 0x04, &m_u3vcpCapability, 8)) {
    Log().writeError("%s: Failed to read SBRM capability register from device '%s'.\n", fn, GetDeviceID().c_str());
    m_u3vcpCapability = 0;
  }
  // Address and length fall back to 0 separately, and 0 in either one means that there is no
  // usable SIRM. The comparison with the capability bit below only logs a contradiction; it does
  // not make opening fail.
  if (!ReadRegister(m_sbrm + 0x20, &m_sirmAddress, 8)) m_sirmAddress = 0;
  if (!ReadRegister(m_sbrm + 0x28, &m_sirmLength, 4)) m_sirmLength = 0;
  if ((m_u3vcpCapability & 1) && (m_sirmAddress == 0 || m_sirmLength == 0))
    Log().writeError("%s: Device '%s' reports the 'SIRM Available' bit as set, but at least one of the following registers is reported as zero which is a VIOLATION of the spec.: SIRMAddress: 0x%llx, SIRMLength: %u bytes.\n",
                     fn, GetDeviceID().c_str(), static_cast<unsigned long long>(m_sirmAddress), m_sirmLength);
  else if (!(m_u3vcpCapability & 1) && (m_sirmAddress != 0 || m_sirmLength != 0))
    Log().writeError("%s: Device '%s' reports the 'SIRM Available' bit as NOT set, but at least one of the following registers is reported as non-zero which is a VIOLATION of the spec.: SIRMAddress: 0x%llx, SIRMLength: %u bytes.\n",
                     fn, GetDeviceID().c_str(), static_cast<unsigned long long>(m_sirmAddress), m_sirmLength);
  // Setting up events writes device registers, so it is left to the modes that have control; a
  // read-only open skips it.
  if (mode == DEVICE_ACCESS_CONTROL || mode == DEVICE_ACCESS_EXCLUSIVE) {
    if (!m_eventPipe) {
      Log().writeInformation("%s: No event interface has been detected for device '%s'.\n", fn, GetDeviceID().c_str());
    } else {
      uint32_t gencpMajor = 0, gencpMinor = 0, u3vMajor = 0, u3vMinor = 0;
      GetGenCPAndU3VVersions(&gencpMajor, &gencpMinor, &u3vMajor, &u3vMinor);
      // GenCP must be newer than 1.0: 1.1 and 2.0 pass. The same capability bit tells ProcessEvent
      // that a packet may hold several events, so both tests belong together.
      if ((gencpMajor > 1 || (gencpMajor == 1 && gencpMinor > 0)) && (m_deviceCapability & 0x1000)) {
        uint32_t configuration = 0;
        // Only one bit is added and the others are written back as read. If the read fails nothing
        // is written, since the old bits are unknown.
        if (ReadRegister(kDeviceConfiguration, &configuration, 4)) WriteRegister(kDeviceConfiguration, configuration | 0x2);
      }
      if (m_u3vcpCapability & 0x2) {
        if (!ReadRegister(m_sbrm + 0x2C, &m_eirmAddress, 8)) m_eirmAddress = 0;
        if (!ReadRegister(m_sbrm + 0x34, &m_eirmLength, 4)) m_eirmLength = 0;
        // Both values are needed: SetupEventThread reads and writes registers relative to the
        // address, and IsEventChannelAvailable requires both to be non-zero.
        if (m_eirmAddress && m_eirmLength) {
          SetupEventChannel();
        } else {
          Log().writeError("%s: Either the EIRMAddress(0x%llx) or the EIRMLength(%u bytes) register of device '%s' reported 0. Event support disabled even though an event interface is reported by the device.\n",
                           fn, static_cast<unsigned long long>(m_eirmAddress), m_eirmLength, GetDeviceID().c_str());
        }
      } else {
        Log().writeInformation("%s: Device '%s' reports the 'EIRM Available' bit as not set thus the driver will not open a thread to listen for events.\n",
                               fn, GetDeviceID().c_str());
      }
    }
  }
  uint32_t streams = 0;
  if (!ReadRegister(m_sbrm + 0x1C, &streams, 4)) streams = 0;
  // The count in the register is the one published, even if the enumeration found another number
  // of streaming interfaces; the difference only causes a warning.
  SetStreamChannelCount(streams);
  if (streams != m_streamInterfaces.size()) {
    const size_t found = m_streamInterfaces.size();
    Log().writeWarning("%s: The SBRM register of device '%s' reported %u stream channel%s but during USB interface enumeration %u streaming interface%s been detected.\n",
                       fn, GetDeviceID().c_str(), streams, streams == 1 ? "" : "s", static_cast<unsigned>(found),
                       found == 1 ? " has" : "s have");
  }
  SetAccessFlags(mode);
  RefreshRegisters();
}

bool DeviceModuleU3V::Close() {
  zo::CCriticalSectionLocker guard(DeviceLock());
  CheckIsOpen();
  // Streams are closed first, because the interfaces they run on are removed next and the device
  // itself is closed after that.
  CloseAllDataStreams();
  ClearStreamInterfaces();
  const bool result = CloseDevice();
  RefreshRegisters();
  return result;
}

// Releasing the access locks lets another module or process open the camera. m_accessLocks itself
// stays for the next Open.
void DeviceModuleU3V::MarkClosed() {
  m_opened.store(false);
  if (m_accessLocks) m_accessLocks->Release();
  SetAccessFlags(DEVICE_ACCESS_NONE);
}

int32_t DeviceModuleU3V::GetCurrentAccessStatus() const {
  // While this module has the device open, its own flags give the answer. Otherwise the named
  // locks are looked up, which tells how others hold it.
  if (m_opened.load()) {
    switch (AccessFlags()) {
      case DEVICE_ACCESS_NONE: return DEVICE_ACCESS_STATUS_NOACCESS;
      case DEVICE_ACCESS_READONLY: return DEVICE_ACCESS_STATUS_OPEN_READONLY;
      case DEVICE_ACCESS_CONTROL:
      case DEVICE_ACCESS_EXCLUSIVE: return DEVICE_ACCESS_STATUS_OPEN_READWRITE;
      default: return DEVICE_ACCESS_STATUS_UNKNOWN;
    }
  }
  // This object is used just to look for existing locks; it does not take them. Exclusive is
  // tested first because it is the stronger claim: BUSY leaves no access, whereas a control lock
  // still leaves reading.
  DeviceAccessMutexes locks(GetDeviceID() + SystemModule::kTLID);
  if (locks.ExclusiveExists()) return DEVICE_ACCESS_STATUS_BUSY;
  if (locks.ControlExists()) return DEVICE_ACCESS_STATUS_READONLY;
  return DEVICE_ACCESS_STATUS_READWRITE;
}

void DeviceModuleU3V::ReportUnplugged() {
  // Once per connection: the stream that saw the cable go and the hot-plug notice both report it.
  if (m_unplugged.exchange(true)) return;
  // From now on GetCurrentAccessStatus gives NOACCESS while m_opened is still set; the module
  // stays open until it is closed. The event text is cut to 511 characters.
  SetAccessFlags(DEVICE_ACCESS_NONE);
  PushErrorEvent(GC_ERR_ACCESS_DENIED, zo::FormatString("Device %s has been unplugged.", GetDeviceID().c_str()).substr(0, 511));
}

// ---------------------------------------------------------------------------------------------
void DeviceModuleU3V::CreateEndpointData(std::unique_ptr<EndpointData>& slot, uint8_t interface, uint8_t address,
                                         uint64_t maxPacket, bool reset) {
  zo::CMutexLocker guard(*m_controlMutex);
  // The first endpoint found keeps the slot; a later call for the same slot changes nothing, not
  // even the packet size.
  if (slot) return;
  slot = std::make_unique<EndpointData>(interface, address, maxPacket);
  // One packet is the starting size. For the control pipes ValidatePipeBuffer later replaces it
  // with the length the device reports.
  slot->Resize(maxPacket);
  if (reset) AbortAndResetPipe(slot.get());
}

void DeviceModuleU3V::HandleInterfaceDescriptor(std::unique_ptr<EndpointData>& slot, uint8_t interface, const char* name) {
  if (!slot) {
    // A placeholder that notes the interface but has endpoint address 0 and no buffer.
    // IsEventChannelAvailable treats such a pipe as absent until SetupEventThread enters the
    // endpoint.
    slot = std::make_unique<EndpointData>(interface, 0, 0);
  } else if (slot->interfaceNumber != interface) {
    Log().writeError("%s: Additional '%s' interface detected at index %d while another one has already been reported at index %d. Skipped.\n",
                     "DeviceModuleU3V::HandleInterfaceDescriptor", name, interface, slot->interfaceNumber);
  }
}

// ReadMem and WriteMem call this with m_controlMutex held, so the buffers cannot be resized
// between the check and their use.
void DeviceModuleU3V::CheckControlChannelBuffers() const {
  if (!pControlInterfaceDataIN_)
    throw zo::ETLIOError(zo::FormatString("Read-buffer for control channel not allocated (%p).", nullptr));
  if (pControlInterfaceDataIN_->BufferSize() == 0)
    throw zo::ETLOutOfMemory(zo::FormatString("No buffer to read from control channel (%p, %u).", static_cast<void*>(pControlInterfaceDataIN_.get()), 0u));
  if (!pControlInterfaceDataOUT_)
    throw zo::ETLIOError(zo::FormatString("Write-buffer for control channel not allocated (%p).", nullptr));
  if (pControlInterfaceDataOUT_->BufferSize() == 0)
    throw zo::ETLOutOfMemory(zo::FormatString("No buffer to write to control channel (%p, %u).", static_cast<void*>(pControlInterfaceDataOUT_.get()), 0u));
}

void DeviceModuleU3V::ValidatePipeBuffer(uint64_t address, EndpointData& pipe) {
  uint32_t length = 0;
  // The buffer keeps its present size when the register cannot be read. The read takes
  // m_controlMutex itself, so it is done before the lock below.
  if (!ReadRegister(address, &length, 4)) return;
  if (length < pipe.BufferSize()) {
    Log().writeError("%s: Device %s reports a maximum transfer length of %u at address 0x%llx for endpoint 0x%02X, which is smaller than 'wMaxPacketSize'(%zu). This is a VIOLATION of the specification.\n",
                     "DeviceModuleU3V::ValidatePipeBuffer", GetDeviceID().c_str(), length, static_cast<unsigned long long>(address),
                     pipe.endpointAddress, pipe.BufferSize());
  }
  // A device cannot make us allocate without bound: a GenCP packet carries at most 64 KiB of data.
  zo::CMutexLocker guard(*m_controlMutex);
  pipe.Resize(std::min<size_t>(length, 0x10000 + kWriteMemOverhead));
}

// The ID runs from 1 to 65535 and then starts again at 1; the step leaves out 0.
void DeviceModuleU3V::AdvanceRequestId() { m_requestId = m_requestId == 0xFFFF ? 1 : static_cast<uint16_t>(m_requestId + 1); }

// Splits the read into commands whose acknowledges fit the IN buffer and collects the data in
// order. With a 12-byte header and a 1024-byte buffer a chunk is at most 1012 bytes, so 3000 bytes
// are read as 1012, 1012 and 976.
void DeviceModuleU3V::ReadMem(uint64_t address, void* buffer, size_t* length) {
  const size_t wanted = *length;
  *length = 0;  // a failure reports what was read before it
  // Held for the whole read, not per chunk, because the buffers, request ID and last acknowledge
  // are shared with every other control access.
  zo::CMutexLocker guard(*m_controlMutex);
  CheckControlChannelBuffers();
  const size_t inSize = pControlInterfaceDataIN_->BufferSize();
  const size_t outSize = pControlInterfaceDataOUT_->BufferSize();
  // The read command itself takes 24 bytes: 12 of header, 8 of address, 2 reserved and 2 for the
  // count. A request for 0 bytes skips the test and the loop, so the limit computed below is not
  // used then.
  if (wanted && (inSize <= kHeaderSize || outSize < 24)) {
    throw zo::ETLBufferTooSmall(zo::FormatString(
        "Internal error! Not enough memory to deal with command header(got: %zu, need at least: %zu)",
        inSize <= kHeaderSize ? inSize : outSize, inSize <= kHeaderSize ? kHeaderSize + 1 : size_t(24)));
  }
  // The count in the command is a 16-bit field, so a larger buffer does not allow larger chunks.
  const size_t limit = std::min<size_t>(inSize - kHeaderSize, 0xFFFF);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < wanted) {
    const size_t chunk = std::min(wanted - done, limit);
    const uint64_t chunkAddress = address + done;
    BuildReadMem(pControlInterfaceDataOUT_->Buffer(), m_requestId, chunkAddress, static_cast<uint16_t>(chunk));
    // The size passed belongs to the packet that carries the data: here the acknowledge, in
    // WriteMem the command.
    if (!SendToControlChannel(chunk + kHeaderSize)) {
      *length = done;
      RaiseSystemError(m_controlError, "read", "from", chunkAddress, chunk, 0);
    }
    AckHeader ack;
    ParseAckHeader(pControlInterfaceDataIN_->Buffer(), m_lastAckBytes, &ack);
    if (ack.status != 0) {
      *length = done;
      RaiseDeviceStatusError(ack.status, "read", "from", chunkAddress, chunk, ack.length);
    }
    // Only what arrived is copied, and never more than was asked for.
    const size_t copy = std::min(ack.DataAvailable(), chunk);
    // Without this exit the loop would ask for the same bytes again and again, as done would not
    // advance.
    if (copy == 0) {
      *length = done;
      throw zo::ETLIOError(zo::FormatString(
          "Could not read data from 0x%llx(%d bytes). The device acknowledged the read without data(length field: %u, bytes received: %zu)",
          static_cast<unsigned long long>(chunkAddress), static_cast<int>(chunk), ack.length, m_lastAckBytes));
    }
    std::memcpy(out + done, pControlInterfaceDataIN_->Buffer() + kHeaderSize, copy);
    // A short acknowledge is no error. If 500 of 1012 bytes arrive, the next command starts 500
    // bytes further on.
    done += copy;
  }
  *length = done;
}

// Works like ReadMem, with the chunk limited by the OUT buffer. The loop compares against the
// caller's length, so that value must stay untouched until the loop has ended or a failure is
// reported.
void DeviceModuleU3V::WriteMem(uint64_t address, const void* buffer, size_t* length) {
  zo::CMutexLocker guard(*m_controlMutex);
  CheckControlChannelBuffers();
  const size_t outSize = pControlInterfaceDataOUT_->BufferSize();
  const size_t inSize = pControlInterfaceDataIN_->BufferSize();
  if (*length && (outSize <= kWriteMemOverhead || inSize < kHeaderSize + 4)) {
    throw zo::ETLBufferTooSmall(zo::FormatString(
        "Internal error! Not enough memory to deal with command header(got: %zu, need at least: %zu)", outSize,
        kWriteMemOverhead + 1));
  }
  // The packet's 16-bit length field counts the 8 address bytes along with the data, which leaves
  // 65527 bytes at most.
  const size_t limit = std::min<size_t>(outSize - kWriteMemOverhead, 0xFFFF - 8);
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t written = 0;
  while (written < *length) {
    const size_t chunk = std::min(*length - written, limit);
    const uint64_t chunkAddress = address + written;
    BuildWriteMem(pControlInterfaceDataOUT_->Buffer(), m_requestId, chunkAddress, in + written, static_cast<uint16_t>(chunk));
    if (!SendToControlChannel(chunk + kWriteMemOverhead)) {
      *length = written;
      RaiseSystemError(m_controlError, "write", "to", chunkAddress, chunk, 0);
    }
    AckHeader ack;
    ParseAckHeader(pControlInterfaceDataIN_->Buffer(), m_lastAckBytes, &ack);
    const uint8_t* data = pControlInterfaceDataIN_->Buffer();
    // The acknowledge data is two reserved bytes and then the 16-bit count, so the count lies at
    // 12 + 2 = 14. A shorter acknowledge is taken as 0 bytes written.
    const size_t bytesWritten = ack.DataAvailable() >= 4 ? Le16(data + 14) : 0;
    // Unlike a short read, a partial write is not continued. The failing chunk is left out of the
    // reported length, even if the device took part of it.
    if (ack.status != 0 || bytesWritten != chunk) {
      *length = written;
      RaiseDeviceStatusError(ack.status, "write", "to", chunkAddress, chunk, bytesWritten);
    }
    if (ack.length != 4) {
      *length = written;
      throw zo::ETLIOError(zo::FormatString(
          "Could not write data to 0x%016llx(%d bytes). 'messageLength' field of acknowledge packet reports %d bytes instead of the expected %d",
          static_cast<unsigned long long>(address), static_cast<int>(chunk), ack.length, 4));
    }
    written += bytesWritten;
  }
  *length = written;
}

// The bytes are copied into the value as they come, so integer registers are right on a
// little-endian host, matching USB3 Vision's byte order. After a failure the value may be partly
// overwritten, which is why callers set it to 0 themselves.
bool DeviceModuleU3V::ReadRegister(uint64_t address, void* value, size_t size) {
  try {
    size_t length = size;
    ReadMem(address, value, &length);
    return length == size;
  } catch (const zo::Ezo& e) {
    Log().writeError("%s.\n", e.message().c_str());
    return false;
  }
}

// Writes 4-byte registers only. Callers that change single bits have to read the register first
// and pass the complete value.
bool DeviceModuleU3V::WriteRegister(uint64_t address, uint32_t value) {
  try {
    size_t length = 4;
    WriteMem(address, &value, &length);
    return true;
  } catch (const zo::Ezo& e) {
    Log().writeError("%s.\n", e.message().c_str());
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
bool DeviceModuleU3V::IsEventChannelAvailable() const {
  // All conditions are needed: the pipe may be a mere placeholder with endpoint 0, and without an
  // EIRM there are no registers to switch events on.
  return m_eventPipe && m_eventPipe->endpointAddress != 0 && m_eirmAddress != 0 && m_eirmLength != 0;
}

void DeviceModuleU3V::SetupEventThread(uint8_t endpoint, uint16_t maxPacketSize) {
  uint32_t maximum = 0;
  // A failed read is treated as 0 and then raised to the packet size below, so events still work
  // with the smallest sensible buffer.
  if (!ReadRegister(m_eirmAddress + 0x04, &maximum, 4)) maximum = 0;
  if (maximum < maxPacketSize) {
    Log().writeError("%s: Device '%s' reports a maximum transfer length of %u at address 0x%llx for endpoint 0x%02X, which is smaller than 'wMaxPacketSize'(%d). This is a VIOLATION of the spec. and will be ignored.\n",
                     "DeviceModuleU3V::SetupEventThread", GetDeviceID().c_str(), maximum,
                     static_cast<unsigned long long>(m_eirmAddress + 4), endpoint, maxPacketSize);
    maximum = maxPacketSize;
  }
  maximum = std::min<uint32_t>(maximum, 0x10000 + kHeaderSize);  // bounded: a packet's length field is 16 bits
  m_eventPipe->endpointAddress = endpoint;
  m_eventPipe->maxPacketSize = maxPacketSize;
  // The pipe buffer holds a single USB packet, while m_event is told the larger size that a whole
  // event can have.
  m_eventPipe->Resize(maxPacketSize);
  m_event.SetMaxEventSize(maximum);
  // The pipe is cleared before the enable bit is set, so that old data is gone and no fresh event
  // is thrown away. The thread starts last, when pipe and sizes are complete.
  AbortAndResetPipe(m_eventPipe.get());
  uint32_t configuration = 0;
  if (ReadRegister(m_eirmAddress, &configuration, 4)) WriteRegister(m_eirmAddress, configuration | 1);
  // Taken only for the start of the thread; the register traffic above runs without it.
  std::lock_guard<std::mutex> guard(m_channelLock);
  m_eventThread.begin([](void* self) { return static_cast<DeviceModuleU3V*>(self)->EventThread(); }, this);
}

// Callers hold m_channelLock.
void DeviceModuleU3V::StopEventThread() {
  // The order matters: the stop request comes first, so that a thread woken by the aborted
  // transfer sees it and leaves. The wait at the end has no time limit, so a read still pending
  // could hold it up indefinitely.
  m_eventThread.requestStop();
  if (m_eventPipe) AbortAndResetPipe(m_eventPipe.get());
  m_eventThread.end(zo::INFINITE);
}

void DeviceModuleU3V::ProcessEvent(const uint8_t* data, size_t received) {
  const char* fn = "DeviceModuleU3V::ProcessEvent";
  EventProblem problem = EventProblem::None;
  const bool multi = (m_deviceCapability & 0x1000) != 0;
  const std::vector<u3v::EventMessage> messages = SplitEventPacket(data, received, multi, &problem);
  // These header fields serve the log texts below. A packet too short to hold a field gives 0
  // instead of a read past its end.
  const uint16_t command = received >= 8 ? Le16(data + 6) : 0;
  const int requestId = received >= 12 ? Le16(data + 10) : 0;
  const unsigned length = received >= 10 ? Le16(data + 8) : 0;
  switch (problem) {
    case EventProblem::BadPrefix:
      Log().writeError("%s(%d): Invalid packet prefix magic(got 0x%08x while 0x%08x was expected). Command %s(req_id: %d)(discarded).\n",
                       fn, __LINE__, Le32(data), kEventPrefix, GenCPCommandToString(command).c_str(), requestId);
      break;
    case EventProblem::BadCommand:
      Log().writeError("%s(%d): Invalid command received: %s(req_id: %d)(discarded).\n", fn, __LINE__,
                       GenCPCommandToString(command).c_str(), requestId);
      break;
    case EventProblem::Short:
      // The size logged is the smaller of what arrived and what the header claims: a length field
      // of 4 in a 64-byte transfer gives 16.
      Log().writeError("%s(%d): Short event command received(req_id: %d). Expected at least %d bytes, got %d(discarded).\n", fn,
                       __LINE__, requestId, 24, static_cast<int>(std::min<size_t>(received, length + 12)));
      break;
    case EventProblem::Truncated:
      Log().writeError("%s: The device just sent an EVENT_CMD whose data runs past the %zu bytes received(length field: %u)(id: 0x%x). Only the received data is forwarded.\n",
                       fn, received, length, requestId);
      break;
    case EventProblem::WeirdSize:
      Log().writeError("%s: The device just sent an EVENT_CMD with a weird size(%u)(id: 0x%x). Will not forward all the data of this packet.\n",
                       fn, length + 12, requestId);
      break;
    case EventProblem::WeirdEventSize:
      Log().writeError("%s: The device just sent an EVENT_CMD with a weird 'event_size'(%u)(id: 0x%x). Will not forward all the data of this packet.\n",
                       fn, length + 12, requestId);
      break;
    case EventProblem::None:
      break;
  }
  // Runs whatever the problem was, so messages that could be split off a damaged packet are still
  // delivered. The leading :: is needed because u3v has an EventMessage too.
  for (const auto& m : messages) m_event.Update(::EventMessage(m.bytes.data(), m.bytes.size()));
}

// ---------------------------------------------------------------------------------------------
INFO_DATATYPE DeviceModuleU3V::GetInfoType(int32_t command) {
  switch (command) {
    case DEVICE_INFO_USER_DEFINED_NAME:
    case DEVICE_INFO_SERIAL_NUMBER:
    case DEVICE_INFO_VERSION:
    case DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO:
    case DEVICE_INFO_ADAPTERNAME:
      return INFO_DATATYPE_STRING;
    case DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME:
    case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED:
    case DEVICE_INFO_FIRMWARE_BOOT_PROGRAMMER_OUTDATED:
    // The two update commands have a type although GetInfo refuses them, since they are written
    // through SetInfo.
    case DEVICE_INFO_DO_UPDATE_BOOT_PROGRAMMER:
    case DEVICE_INFO_DO_WRITE_BOOT_LOADER_AND_BOOT_PROGRAMMER:
      return INFO_DATATYPE_BOOL8;
    default:
      return DeviceModule::GetInfoType(command);
  }
}

std::string DeviceModuleU3V::GetInfoAsString(int32_t command) {
  switch (command) {
    case DEVICE_INFO_USER_DEFINED_NAME: return m_info.GetStringOr(12, 12, "");
    // This is the serial used in the device ID, so it can come from the constructor when the
    // device has no serial string.
    case DEVICE_INFO_SERIAL_NUMBER: return m_serial;
    case DEVICE_INFO_VERSION: return m_info.GetStringOr(9, 9, "");
    case DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO: return m_info.GetStringOr(10, 10, "");
    // The adapter is the parent interface, and its name is passed on; without a parent the text is
    // empty.
    case DEVICE_INFO_ADAPTERNAME: return ParentInterface() ? ParentInterface()->GetInfoAsString(INTERFACE_INFO_NAME) : "";
    default: return DeviceModule::GetInfoAsString(command);
  }
}

void DeviceModuleU3V::GetInfo(int32_t command, void* buffer, size_t* size) {
  switch (command) {
    case DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME: return GenTL::copyBool8ToBuffer(true, buffer, size);
    case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED: return GenTL::copyBool8ToBuffer(false, buffer, size);
    case DEVICE_INFO_FIRMWARE_BOOT_PROGRAMMER_OUTDATED: return GenTL::copyBool8ToBuffer(BootProgrammerOutdated(), buffer, size);
    case DEVICE_INFO_DO_UPDATE_BOOT_PROGRAMMER:
    case DEVICE_INFO_DO_WRITE_BOOT_LOADER_AND_BOOT_PROGRAMMER:
      throw zo::ETLInvalidParameter(zo::FormatString("iInfoCmd(%d) can only be written", command));
    case DEVICE_INFO_USER_DEFINED_NAME:
    case DEVICE_INFO_SERIAL_NUMBER:
    case DEVICE_INFO_VERSION:
    case DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO:
    // The strings come from GetInfoAsString, so a new string command has to be added there, here
    // and in GetInfoType.
    case DEVICE_INFO_ADAPTERNAME: return GenTL::copyStringToBuffer(GetInfoAsString(command), buffer, size);
    default: return DeviceModule::GetInfo(command, buffer, size);
  }
}

void DeviceModuleU3V::SetInfo(int32_t command, const void* buffer, size_t size) {
  // Writing either command starts the update at once; the buffer's content and size are not looked
  // at.
  if (command == DEVICE_INFO_DO_UPDATE_BOOT_PROGRAMMER || command == DEVICE_INFO_DO_WRITE_BOOT_LOADER_AND_BOOT_PROGRAMMER) {
    // An update that did not happen is reported, not answered with success (the log says why).
    const bool done = command == DEVICE_INFO_DO_UPDATE_BOOT_PROGRAMMER ? Pendra3UpdateBootProgrammer()
                                                                        : Pendra3WriteBootLoaderAndBootProgrammer();
    if (!done)
      throw zo::ETLIOError(zo::FormatString("The firmware update of device %s(iInfoCmd %d) failed; the log tells why",
                                            GetDeviceID().c_str(), command));
    return;
  }
  DeviceModule::SetInfo(command, buffer, size);
}

// Values are in bytes per second of raw line rate: high speed at 480 Mbit/s gives 60000000 and
// SuperSpeed at 5 Gbit/s gives 625000000. An unlisted speed code gives 0, meaning unknown.
uint64_t DeviceModuleU3V::GetLinkSpeed() const {
  switch (m_info.speed) {
    case 0: return 192000;
    case 1: return 1500000;
    case 2: return 60000000;
    case 3: return 625000000;
    default: return 0;
  }
}

// Reads back what SetDiscoveryInfo stored, which is UNKNOWN for a device without a model name.
std::string DeviceModuleU3V::GetModelName() const { return Registers().String(Regs::DeviceModelName, 32); }

std::string DeviceModuleU3V::GetRemotePortID() const {
  return zo::FormatString("%s_%s_%s_Control_Port", "Corvel", "Device", GetDeviceID().c_str());
}

// Lists the description files named in the device's manifest table. The table address is read
// first, then the entry count at that address. If either read fails the list stays empty and no
// exception is thrown.
void DeviceModuleU3V::DeviceGetURLs(std::vector<PortURLEntry>& urls) {
  urls.clear();
  uint64_t manifest = 0, count = 0;
  if (!ReadRegister(kManifestAddress, &manifest, 8) || !ReadRegister(manifest, &count, 8)) return;
  if (count > kManifestEntryLimit) {
    Log().writeError("%s: Device '%s' reports %llu manifest entries; only the first %zu are read.\n", "DeviceModuleU3V::DeviceGetURLs",
                     GetDeviceID().c_str(), static_cast<unsigned long long>(count), kManifestEntryLimit);
    count = kManifestEntryLimit;
  }
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t entry[44];
    // Entries follow the 8-byte count at a spacing of 64 bytes, so entry 2 lies at offset 136. The
    // first 44 bytes hold all that is used, ending with the 20-byte SHA-1 at offset 24. An
    // unreadable entry is skipped and the rest are still listed.
    if (!ReadRegister(manifest + 8 + 64 * i, entry, sizeof(entry))) continue;
    PortURLEntry url;
    // The version is stored with its lowest part first: the bytes 05 00 02 01 mean 1.2.5.
    const int subminor = Le16(entry), minor = entry[2], major = entry[3];
    const uint32_t format = Le32(entry + 4);
    // Schema version and file type share one word. 0x01010400 gives schema 1.1 and type 1, a zip
    // file.
    const int schemaMajor = static_cast<int>(format >> 24), schemaMinor = static_cast<int>((format >> 16) & 0xFF);
    const uint32_t type = (format >> 10) & 0x3F;
    url.registerAddress = Le64(entry + 8);
    url.fileSize = Le64(entry + 16);
    // The hash is kept as raw bytes, not as hex text. It may contain zeros, so the length is given
    // explicitly.
    url.sha1.assign(reinterpret_cast<const char*>(entry + 24), 20);
    url.fileName = zo::FormatString("%s@XMLVersion_%d_%d_%d@SchemaVersion_%d_%d", GetDeviceID().c_str(), major, minor, subminor,
                                    schemaMajor, schemaMinor);
    const std::string extension = type == 0 ? "xml" : type == 1 ? "zip" : "UNKNOWN FILE TYPE";
    // Address and size are written in hex without a prefix, as local URLs in GenICam require.
    url.url = zo::FormatString("local:%s.%s;%llX;%llX", url.fileName.c_str(), extension.c_str(),
                               static_cast<unsigned long long>(url.registerAddress), static_cast<unsigned long long>(url.fileSize));
    url.fileVersionValid = true;
    url.fileVersionMajor = major;
    url.fileVersionMinor = minor;
    url.fileVersionSubminor = subminor;
    url.schemaVersionValid = true;
    url.schemaVersionMajor = schemaMajor;
    url.schemaVersionMinor = schemaMinor;
    urls.push_back(url);
  }
}

void DeviceModuleU3V::ReadRemote(uint64_t address, void* buffer, uint64_t* size) {
  size_t length = static_cast<size_t>(*size);
  *size = 0;  // refused before anything was read
  if (!IsOpen()) CheckIsOpen();
  if (!GetRemotePort()->IsAccessRead()) {
    throw zo::ETLAccessDenied(zo::FormatString("No read access to device %s(current access %s)", GetDeviceID().c_str(),
                                               GenTL::DeviceAccessStatusToString(GetCurrentAccessStatus()).c_str()));
  }
  try {
    // ReadMem updates length even when it throws, so both paths can tell the caller how many bytes
    // were really read.
    ReadMem(address, buffer, &length);
  } catch (...) {
    *size = length;
    throw;
  }
  *size = length;
}

void DeviceModuleU3V::WriteRemote(uint64_t address, const void* buffer, uint64_t* size) {
  size_t length = static_cast<size_t>(*size);
  try {
    // After an error in the middle, length holds the bytes of the chunks the device had confirmed,
    // and the caller receives that count along with the exception.
    WriteMem(address, buffer, &length);
  } catch (...) {
    *size = length;
    throw;
  }
  *size = length;
}
