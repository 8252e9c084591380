// zo::DeviceTorvik: opening and closing the GenTL device, open state and connection state of the entry.
#include <algorithm>

#include "device_torvik.h"
#include "driver_framework/device_func_obj.h"
#include "driver_framework/driver.h"
#include "driver_framework/request_queue.h"
#include "gentl_helpers.h"
#include "list_utils.h"
#include "producer_adapter.h"
#include "support/description_url.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "torvik_enumerator.h"

namespace zo {

namespace {
// This library's version for the device's key 0x81: 0xAABBBBCC (major, minor, release).
constexpr uint32_t kLibraryVersionCode = 0x01000000;
constexpr uint32_t kArrivalWaitSliceMs = 10000;
}  // namespace

DeviceTorvik::OpenScope::OpenScope(DeviceTorvik& device, int32_t access)
    : m_device(device), m_lock(device), m_opened(device.Open(access) == 0) {}

DeviceTorvik::OpenScope::~OpenScope() {
  if (m_opened) m_device.Close();
}

IF_HANDLE DeviceTorvik::GetInterfaceHandle() const {
  TorvikEnumerator* enumerator = TorvikEnumerator::Instance();
  if (!enumerator) return nullptr;
  std::string id = prop(dtsInterfaceID).readS();
  // Without a selection the first interface the device was seen on.
  if (m_interfaces.find(id) == m_interfaces.end() && !m_interfaces.empty()) id = m_interfaces.begin()->first;
  return enumerator->GetInterfaceHandle(m_adapter, id);
}

bool DeviceTorvik::HasControlAccess() const {
  const int32_t granted = prop(dtsGrantedAccess).readI();
  return granted == 3 || granted == 4;
}

int32_t DeviceTorvik::GetDesiredAccess() const { return prop(dtsDesiredAccess).readI(); }

int32_t DeviceTorvik::Open(int32_t access) {
  const char* function = "zo::DeviceTorvik::Open";
  EntryLock lock(*this);
  if (m_hDev) return GC_ERR_RESOURCE_IN_USE;
  const IF_HANDLE iface = GetInterfaceHandle();
  if (m_adapter->isOwnProducer() && m_adapter->pTLIZO_IFSetDeviceInfo_) {
    if (hasProp(dtsPrimaryApplicationSwitchoverEnable)) {
      INFO_DATATYPE dataType = INFO_DATATYPE_UNKNOWN;
      uint8_t enable = access == 3 && prop(dtsPrimaryApplicationSwitchoverEnable).readI() != 0;
      size_t size = 1;
      if (const int32_t r = m_adapter->pTLIZO_IFSetDeviceInfo_(iface, m_deviceID.c_str(), DEVICE_INFO_PRIMARY_APP_SWITCHOVER_ENABLE,
                                                               &dataType, &enable, &size))
        m_adapter->ReportFailure(function, "pTLIZO_IFSetDeviceInfo_",
                                 "( GetInterfaceHandle(), m_deviceID.c_str(), "
                                 "GenTL::DEVICE_INFO_PRIMARY_APP_SWITCHOVER_ENABLE, &dataType, "
                                 "&primaryApplicationSwitchoverEnable, &bufSize )",
                                 r);
    }
    if (hasProp(dtsPrimaryApplicationSwitchoverKey)) {
      INFO_DATATYPE dataType = INFO_DATATYPE_UNKNOWN;
      uint32_t key = (access == 3 || access == 4)
                         ? static_cast<uint32_t>(prop(dtsPrimaryApplicationSwitchoverKey).readI64())
                         : 0u;
      size_t size = 4;
      if (const int32_t r = m_adapter->pTLIZO_IFSetDeviceInfo_(iface, m_deviceID.c_str(), DEVICE_INFO_PRIMARY_APP_SWITCHOVER_KEY,
                                                               &dataType, &key, &size))
        m_adapter->ReportFailure(function, "pTLIZO_IFSetDeviceInfo_",
                                 "( GetInterfaceHandle(), m_deviceID.c_str(), "
                                 "GenTL::DEVICE_INFO_PRIMARY_APP_SWITCHOVER_KEY, &dataType, "
                                 "&primaryApplicationSwitchoverKey, &bufSize )",
                                 r);
    }
  }
  int32_t result = m_adapter->pIFOpenDevice_(iface, m_deviceID.c_str(), access, &m_hDev);
  if (result)
    m_adapter->ReportFailure(function, "pIFOpenDevice_", "( GetInterfaceHandle(), m_deviceID.c_str(), access, &m_hDev )", result);
  if (result == GC_ERR_NOT_IMPLEMENTED) {
    if (access != DEVICE_ACCESS_READONLY) {
      m_hDev = nullptr;
      prop(dtsGrantedAccess).writeI(0);
      return result;
    }
    if (logWriter())
      logWriter()->writeInformation("%s: As read-only access to this device doesn't seem to be implemented we will now try "
                                    "to establish control access instead.\n",
                                    function);
    access = DEVICE_ACCESS_CONTROL;
    result = m_adapter->pIFOpenDevice_(iface, m_deviceID.c_str(), access, &m_hDev);
    if (result)
      m_adapter->ReportFailure(function, "pIFOpenDevice_", "( GetInterfaceHandle(), m_deviceID.c_str(), access, &m_hDev )", result);
  }
  if (result) {
    m_hDev = nullptr;
    prop(dtsGrantedAccess).writeI(result == GC_ERR_ACCESS_DENIED ? 1 : 0);
    return result;
  }
  prop(dtsGrantedAccess).writeI(access);
  if (const int32_t r = m_adapter->pDevGetPort_(m_hDev, &m_hPort)) {
    m_adapter->ReportFailure(function, "pDevGetPort_", "( m_hDev, &m_hPort )", r);
    m_hPort = nullptr;
  }
  ConfigureCustomDataSection(false, m_factoryCodes.customDataUnlock);
  // Once per entry: the version does not change while the library is loaded.
  if (!m_libraryVersionWritten && prop(desFirmwareVersion).readI() >= 0x02269130 && HasControlAccess())
    m_libraryVersionWritten = SetIntData(0x81, kLibraryVersionCode) == 0;
  return 0;
}

void DeviceTorvik::Close() {
  EntryLock lock(*this);
  if (m_hDev) {
    ConfigureCustomDataSection(true, m_factoryCodes.customDataLock);
    if (const int32_t r = m_adapter->pDevClose_(m_hDev))
      m_adapter->ReportFailure("zo::DeviceTorvik::Close", "pDevClose_", "( m_hDev )", r);
  }
  m_hDev = nullptr;
  m_hPort = nullptr;
  if (hasProp(dtsGrantedAccess)) prop(dtsGrantedAccess).writeI(0);
}

// Another host's control ends at the latest this long after its last control traffic.
uint32_t DeviceTorvik::ReadHeartbeatTimeout() {
  constexpr uint64_t kHeartbeatTimeoutRegister = 0x0938;
  if (m_tlType != "GEV" && m_tlType != "Ethernet") return 0;
  OpenScope scope(*this, DEVICE_ACCESS_READONLY);
  if (!m_hDev || !m_hPort) return 0;
  uint8_t bytes[4] = {};
  size_t size = sizeof bytes;
  if (m_adapter->pGCReadPort_(m_hPort, kHeartbeatTimeoutRegister, bytes, &size) != 0 || size != sizeof bytes) return 0;
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

void DeviceTorvik::SetOpenState(bool open) {
  DeviceBase::SetOpenState(open);
  for (int slot : {int(dtsInterfaceID), int(dtsCustomDescriptionFileName), int(dtsDescriptionToUse),
                   int(dtsDesiredAccess), int(dtsPrimaryApplicationSwitchoverEnable),
                   int(dtsPrimaryApplicationSwitchoverKey), int(dtsRegisterErrorEvent), int(dtsReportLowLevelErrors)})
    setWritable(slot, !open);
  if (m_tlType != "GEV" && m_tlType != "Ethernet" && m_familyCode != 0x40000) {
    setInvisible(dtsDeviceIPAddress, true);
    setInvisible(dtsDeviceMACAddress, true);
  }
  if (m_tlType == "U3V" || m_tlType == "PCI") m_pixelFormatNamespace = 4;
  setWritable(dtsAutoNegotiatePacketSize, !open && m_packetSizeNegotiationPossible);
  setInvisible(dtsAutoNegotiatePacketSize, !m_packetSizeNegotiationPossible);
  setWritable(dtsAutoNegotiatePacketSizeMode, !open && m_packetSizeNegotiationPossible);
}

// An open driver object hears of the removal through its worker thread, which returns what it holds.
void DeviceTorvik::Disconnect(bool sendRemoval) {
  if (prop(desState).readI() == dsAbsent) return;
  prop(desState).writeI(dsAbsent);
  ++m_lostCount;
  if (sendRemoval && m_driver) m_driver->QueueDeviceControl(dcRemoval, 0);
}

void DeviceTorvik::OnDeviceLost() { Disconnect(m_driver != nullptr); }

bool DeviceTorvik::IsAbsent() const { return prop(desState).readI() == dsAbsent; }

bool DeviceTorvik::ValidateConnection(const std::string& ipText) {
  const char* function = "zo::DeviceTorvik::ValidateConnection";
  EntryLock lock(*this);
  if (prop(desState).readI() == dsPresent) return true;
  prop(desHWUpdateResult).writeI(0);
  if (!ipText.empty() && prop(dtsDeviceIPAddress).isValueValid(ipText)) prop(dtsDeviceIPAddress).writeS(ipText);
  if (!m_driver) {
    prop(desState).writeI(dsPresent);
    return true;
  }
  // A device that comes back while its driver object lives can acquire again: the connection that died
  // with it is replaced by a new one with the access the driver asked for, then the driver is told. It is
  // Present only once the driver has taken the new connection, so a request right after sees a working device.
  Close();
  if (const int32_t r = Open(GetDesiredAccess()); r != 0) {
    if (logWriter())
      logWriter()->writeError("%s: The device came back but could not be opened again(%d).\n", function, r);
    return false;
  }
  CRQDoneEvent arrived;
  if (!m_driver->QueueDeviceControl(dcArrival, 0, &arrived)) {
    if (logWriter())
      logWriter()->writeError("%s: Failed to send device arrival message to event queue. Driver might be shutting "
                              "down.\n",
                              function);
    return false;
  }
  // The worker completes the event exactly once, also when it ends first; the slices only log a long wait.
  bool logged = false;
  while (arrived.waitFor(kArrivalWaitSliceMs) != 1) {
    if (!logged && logWriter())
      logWriter()->writeWarning("%s: The driver has not yet processed the device arrival. Still waiting.\n", function);
    logged = true;
  }
  if (!arrived.carriedOut()) return false;
  prop(desState).writeI(dsPresent);
  return true;
}

// The producer's access status decides whether a device we cannot read is in use; only a producer that
// cannot tell gets the exclusive-open probe.
bool DeviceTorvik::probeInUse() {
  uint64_t status = 0;
  const IF_HANDLE iface = GetInterfaceHandle();
  if (iface && GetDeviceIntegerInfo(m_adapter, iface, m_deviceID, DEVICE_INFO_ACCESS_STATUS, status) == 0) {
    switch (status) {
      case DEVICE_ACCESS_STATUS_READONLY:
      case DEVICE_ACCESS_STATUS_BUSY:
      case DEVICE_ACCESS_STATUS_OPEN_READWRITE:
      case DEVICE_ACCESS_STATUS_OPEN_READONLY:
        return true;
      default:
        return false;
    }
  }
  if (Open(DEVICE_ACCESS_EXCLUSIVE) != 0) return true;
  Close();
  return false;
}

void DeviceTorvik::UpdateDeviceState() {
  EntryLock lock(*this);
  const bool opened = Open(DEVICE_ACCESS_READONLY) == 0;
  if (m_hDev) {
    if (ComponentRef(SlotOf(entryList(), dtsDescriptionFileLocations)).listSize() == 0) createDescriptionLocations();
    prop(desState).writeI(dsPresent);
  } else {
    prop(desState).writeI(probeInUse() ? dsPresent : dsUnreachable);
  }
  if (opened) Close();
}

bool DeviceTorvik::IsInUse() {
  if (m_hDev) return true;
  EntryLock lock(*this);
  return probeInUse();
}

}  // namespace zo
