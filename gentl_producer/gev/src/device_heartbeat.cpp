// The GigE Vision device module's heartbeat: keeps the control privilege, follows the access the
// device reports, raises the error event when it drops, and finds a device that came back.
#include <chrono>
#include <cstring>

#include "data_stream.h"
#include "device_module_gev.h"
#include "info_names.h"
#include "interface_module.h"
#include "net_helpers.h"
#include "support/log_writer.h"
#include "support/network_utils.h"
#include "support/string_utils.h"

using namespace zo::GigEVision;
namespace DevRegs = GenTL::Registers::Device;

// The static entry that std::thread can call. The thread discards the return value, so nothing
// learns from the 0 how the loop ended.
uint32_t DeviceModuleGEV::HeartbeatThreadEntry(void* module) {
  static_cast<DeviceModuleGEV*>(module)->HeartbeatThread();
  return 0;
}

// Starting is a no-op while the running flag is set. Stopping returns only after the thread has
// ended, except when the heartbeat thread itself makes the call: it cannot join itself, so its
// handle stays joinable.
void DeviceModuleGEV::EnableHeartbeatThread(bool on) {
  if (on) {
    if (m_heartbeatRunning.load()) return;
    // A thread that was stopped but not joined still owns its handle, and assigning a new
    // std::thread over a joinable one ends the process.
    if (m_heartbeat.joinable()) m_heartbeat.join();
    m_heartbeatRunning.store(true);
    // Set before the thread runs: a read that takes the control channel first and meets PENDING_ACK
    // keeps the thread's own first read waiting.
    if (m_heartbeatTimeout.load()) m_client->SetKeepAlivePeriod(HeartbeatThreshold());
    m_heartbeat = std::thread(&DeviceModuleGEV::HeartbeatThreadEntry, this);
    return;
  }
  {
    // Both flags change under the lock that the waiting thread holds while it tests
    // m_wakeRequested. Without it the notification could fall between that test and the sleep, and
    // the stop would wait out the period.
    std::lock_guard<std::mutex> guard(m_heartbeatLock);
    m_heartbeatRunning.store(false);
    m_wakeRequested = true;
    m_wake.notify_all();
  }
  if (m_heartbeat.joinable() && m_heartbeat.get_id() != std::this_thread::get_id()) m_heartbeat.join();
}

// Bit 0 of the register turns the heartbeat off: a value of 0x1 stops the thread, 0x0 starts it.
// Devices below version 1.1, and those that report the register address as invalid, leave the
// thread as it is.
void DeviceModuleGEV::RefreshHeartbeatThreadState() {
  if (!IsGEVVersionAtLeast(1, 1)) return;
  uint32_t value = 0;
  uint16_t status = 0;
  if (ReadRegisterValue(Bootstrap::GVCPConfiguration, &value, &status) && status == 0) {
    EnableHeartbeatThread((value & 0x1) == 0);
  } else if (status == GEV_STATUS_INVALID_ADDRESS) {
    LogWriter()->writeImportantInformation("%s: GVCP configuration register not supported by device %s at adapter %s.",
                                           Name().c_str(), Name().c_str(), AdapterAddress().c_str());
  } else {
    LogWriter()->writeError(
        "%s: Failed to read GVCP configuration register from device %s(status: %s) at adapter %s. Will start heartbeat "
        "thread anyway!",
        Name().c_str(), Name().c_str(), status ? StatusText(status).c_str() : "no answer", AdapterAddress().c_str());
    // A needless heartbeat costs one register read per interval, while a missing one lets the
    // device drop the control privilege.
    EnableHeartbeatThread(true);
  }
}

void DeviceModuleGEV::UpdateHeartbeatTimeout() {
  uint32_t value = 0;
  uint16_t status = 0;
  if (!ReadRegisterValue(Bootstrap::HeartbeatTimeout, &value, &status)) {
    LogWriter()->writeError("%s: Failed to read heartbeat register from device %s(No answer from device). Assuming "
                            "default value.", Name().c_str(), Name().c_str());
    value = 3000;
  } else if (status) {
    LogWriter()->writeError("%s: Failed to read heartbeat register from device %s(status %s). Assuming default value.",
                            Name().c_str(), Name().c_str(), StatusText(status).c_str());
    value = 3000;
  }
  // Zero stands for "not read yet" in EnableHeartbeatThread and HeartbeatThread, so a device that
  // reports 0 must not store it. The floor turns both 0 and 20 into 50.
  m_heartbeatTimeout.store(std::max<uint32_t>(value, 50));
  // Without a maximum of its own, a PENDING_ACK holds the channel no longer than control lasts
  // without a heartbeat.
  if (m_devicePendingLimit.load() == 0) m_client->SetPendingLimit(m_heartbeatTimeout.load());
  ResetIdleTime();
}

// T / G; a granularity outside 2..100 (the description's range) is taken as the nearest bound,
// so that a 0 written straight into the register block never divides.
uint32_t DeviceModuleGEV::HeartbeatThreshold() const {
  const uint32_t granularity = std::clamp<uint32_t>(Registers().U32(DevRegs::zoLinkCommandTimeoutCheckGranularity), 2, 100);
  // In milliseconds, rounded down: a timeout of 3000 with granularity 3 gives 1000, and a register
  // value of 0 counts as 2 and gives 1500. The smallest case, 50 / 100, gives 0.
  return m_heartbeatTimeout.load() / granularity;
}

// Idle time is counted in wait periods, not measured by a clock. With a threshold of 1000 the
// period is 200, so a heartbeat is due after five timed-out waits with no reset between them. The
// serial number and host MAC are taken once at the start and identify the device in later rescans.
void DeviceModuleGEV::HeartbeatThread() {
  const DiscoveryAck record = Record();
  const std::string serial = (m_gvcpCapability.load() & 0x40000000u) ? FieldText(record.serialNumber) : std::string();
  uint64_t hostMAC = 0;
  if (InterfaceModule* parent = ParentInterface()) {
    size_t size = sizeof(hostMAC);
    try {
      parent->GetInfoData(INTERFACE_INFO_MAC, &hostMAC, &size);
    } catch (const zo::Ezo&) {
      // With 0, RescanForDevice matches only an adapter whose own MAC is 0.
      hostMAC = 0;
    }
  }
  if (m_heartbeatTimeout.load() == 0) UpdateHeartbeatTimeout();
  // A transaction held by PENDING_ACK keeps the control lock; the client sends the heartbeat's
  // read for this thread meanwhile.
  m_client->SetKeepAlivePeriod(HeartbeatThreshold());
  // The last access seen, carried from one heartbeat to the next, because some replies leave it
  // unchanged.
  int32_t access = AccessFlags();
  while (m_heartbeatRunning.load()) {
    if (m_idleTime.load() >= HeartbeatThreshold()) HeartbeatOnce(access, serial, hostMAC);
    // The upper bound limits how late a heartbeat can be: a threshold of 500 is noticed at 600,
    // after three waits of 200. The lower bound keeps a threshold of 0 from spinning without a
    // pause.
    const uint32_t period = std::max<uint32_t>(1, std::min<uint32_t>(HeartbeatThreshold(), 200));
    std::unique_lock<std::mutex> lock(m_heartbeatLock);
    // The result is the predicate's value, so a spurious wakeup never counts as a request.
    const bool woken = m_wake.wait_for(lock, std::chrono::milliseconds(period), [&] { return m_wakeRequested; });
    m_wakeRequested = false;
    // Released before any register read, so that a stop can set its flags while the device is slow
    // to answer.
    lock.unlock();
    if (!m_heartbeatRunning.load()) break;
    if (woken) {
      // A wake without a stop asks for the timeout to be read again. The time waited so far is not
      // added to the idle time.
      UpdateHeartbeatTimeout();
      m_client->SetKeepAlivePeriod(HeartbeatThreshold());
    } else {
      m_idleTime.fetch_add(period);
    }
  }
  m_client->SetKeepAlivePeriod(0);
  // An undelivered error ends with this thread, so a later one does not report an old loss of
  // access.
  m_initialErrorPending = false;
}

// Reading the CCP register is itself the heartbeat, and its value tells which access is left. The
// result goes into access, which the caller keeps.
void DeviceModuleGEV::HeartbeatOnce(int32_t& access, const std::string& serial, uint64_t hostMAC) {
  uint32_t ccp = 0;
  uint16_t status = 0;
  if (!ReadRegisterValue(Bootstrap::CCP, &ccp, &status)) {
    LogWriter()->writeError("%s: Failed to read from device %s. Device access might be lost.", Name().c_str(),
                            Name().c_str());
    access = DEVICE_ACCESS_UNKNOWN;
  } else if (status) {
    LogWriter()->writeError("%s: Failed to read CCP register from device %s(status: %s). Device access might be lost.",
                            Name().c_str(), Name().c_str(), StatusText(status).c_str());
    // Other error statuses keep the last known access, so a single refused read neither raises an
    // event nor starts a rescan.
    if (status == GEV_STATUS_ACCESS_DENIED) access = DEVICE_ACCESS_NONE;
  } else if (ccp == 0) {
    access = DEVICE_ACCESS_READONLY;
  } else if (ccp == 1) {
    access = DEVICE_ACCESS_EXCLUSIVE;
  } else if (ccp == 2 || ccp == 6) {
    // 6 is 2 with bit 0x4 set as well; both count as control access.
    access = DEVICE_ACCESS_CONTROL;
  } else {
    LogWriter()->writeError("%s: Invalid/Unsupported CCP value(%d) returned from device %s", Name().c_str(),
                            static_cast<int>(ccp), Name().c_str());
  }
  const int32_t before = AccessFlags();
  if (access != before) {
    LogWriter()->writeWarning("%s: Access status of device %s did change. Was: %s, Became: %s", Name().c_str(),
                              Name().c_str(), GenTL::DeviceAccessFlagsToString(before).c_str(),
                              GenTL::DeviceAccessFlagsToString(access).c_str());
    SetAccessFlags(access);
    // GenTL numbers the access flags by rising rights, from unknown (0) through read-only (2) and
    // control (3) to exclusive (4). A fall from 3 to 2 therefore raises an error, while a rise is
    // only logged.
    if (access < before) {
      const std::string text = zo::FormatString("Granted access to device %s did change to %s.", Name().c_str(),
                                                GenTL::DeviceAccessFlagsToString(access).c_str())
                                   .substr(0, 511);
      if (HasErrorHandler()) {
        PushErrorEvent(GC_ERR_ACCESS_DENIED, text);
      } else if (!m_initialErrorPending) {
        LogWriter()->writeImportantInformation("%s: %s: Creating 'InitialErrorEvent'.", "DeviceModuleGEV::HeartbeatThread",
                                               Name().c_str());
        // Held until a later heartbeat finds a handler. Further drops before then do not replace
        // the first text.
        m_initialErrorPending = true;
        m_initialErrorText = text;
      }
    }
  }
  // Tested on every heartbeat, not only on a change, so the search repeats for as long as the
  // device stays away.
  if (access == DEVICE_ACCESS_UNKNOWN || access == DEVICE_ACCESS_NONE) RescanForDevice(serial, hostMAC);
  if (m_initialErrorPending && HasErrorHandler()) {
    LogWriter()->writeImportantInformation("%s: %s: Delivering 'InitialErrorEvent'.", "DeviceModuleGEV::HeartbeatThread",
                                           Name().c_str());
    PushErrorEvent(GC_ERR_ACCESS_DENIED, m_initialErrorText);
    m_initialErrorPending = false;
  }
  ResetIdleTime();
}

// A device that stopped answering is looked for on the host adapter it was found on, by MAC and
// serial number (never by an empty serial alone).
void DeviceModuleGEV::RescanForDevice(const std::string& serial, uint64_t hostMAC) {
  std::vector<zo::NetworkAdapterInfo> adapters;
  zo::EnumerateNetworkAdapters(adapters);
  const uint64_t mac = MAC();
  for (const zo::NetworkAdapterInfo& adapter : adapters) {
    if (zo::MakeMAC48(adapter.macHigh, adapter.macLow) != hostMAC) continue;
    for (size_t i = 0; i < adapter.addresses.size() && i < adapter.netmasks.size(); ++i) {
      std::vector<DiscoveryAck> found;
      try {
        GigEVisionClient scanner(LogWriter());
        // A close waits for this thread: the scan ends with it.
        scanner.SetAbandoned([this] { return !m_heartbeatRunning.load(); });
        scanner.DiscoverInSubnet(found, 1100, adapter.addresses[i], adapter.netmasks[i], false);
      } catch (const zo::Ezo&) {
        // A failed scan of one subnet does not keep the adapter's other addresses from being
        // tried.
        continue;
      }
      for (const DiscoveryAck& record : found) {
        if (record.MAC() != mac || FieldText(record.serialNumber) != serial) continue;
        ReconnectControlChannelSocketIfNecessary(record, adapter.addresses[i]);
        break;
      }
    }
    break;
  }
}

// Moves the control channel if an address changed, takes over the new discovery record, then
// clears the lost state. The stream channels are read and configured last, since that needs a
// working channel.
void DeviceModuleGEV::ReconnectControlChannelSocketIfNecessary(const DiscoveryAck& record,
                                                               const std::string& adapterAddress) {
  // Its own lock, not the device lock: Close holds that while it waits for the heartbeat thread.
  std::lock_guard<std::recursive_mutex> guard(m_reconnectLock);
  const DiscoveryAck old = Record();
  const std::string newAddress = zo::IPToString(record.currentIP);
  const bool loopback = record.currentIP == 0x7F000001u;
  if (record.currentIP != old.currentIP ||
      (!loopback && m_client->ControlLocalAddress() != zo::IPStringToUInt32(adapterAddress))) {
    const bool ok = m_client->Reconnect(newAddress, loopback ? newAddress : adapterAddress);
    LogWriter()->writeImportantInformation(
        "%s: Device %s did change its IP address from %s to %s. Reconnected to control channel %ssuccessfully.",
        Name().c_str(), Name().c_str(), zo::IPToString(old.currentIP).c_str(), newAddress.c_str(), ok ? "" : "NOT ");
  }
  // The first 8 bytes are the GVCP acknowledge header, whose ID varies by request; comparing them
  // would make an unchanged device look different.
  if (std::memcmp(reinterpret_cast<const uint8_t*>(&record) + 8, reinterpret_cast<const uint8_t*>(&old) + 8,
                  kDiscoveryAckSize - 8) != 0) {
    {
      std::lock_guard<std::mutex> recordGuard(m_recordLock);
      m_record = record;
    }
    UpdateInformationRegisters();
  }
  // A device that was away may come back with another description, so its URLs must be fetched
  // again.
  if (GetRemotePort()) GetRemotePort()->ClearURLCache();
  if (IsLost()) {
    const int32_t status = GetCurrentAccessStatus();
    if (status == DEVICE_ACCESS_STATUS_OPEN_READWRITE || status == DEVICE_ACCESS_STATUS_OPEN_READONLY) {
      LogWriter()->writeImportantInformation(
          "%s: Device %s was gone and is back now. Reconnecting however has already happened so we are done here!",
          Name().c_str(), Name().c_str());
    } else {
      // Reached when the device is back but not open, for example at its old address, where the
      // address check above had nothing to do.
      const bool ok = m_client->Reconnect(newAddress, loopback ? newAddress : adapterAddress);
      LogWriter()->writeImportantInformation(
          "%s: Device %s was gone and is back now. Reconnected to control channel %ssuccessfully.", Name().c_str(),
          Name().c_str(), ok ? "" : "NOT ");
    }
    SetLost(false);
  }
  ReadStreamChannelCount();
  // A restarted device may not have kept these settings, and writing them needs write access.
  if (GetRemotePort() && GetRemotePort()->IsAccessWrite()) {
    ConfigureGEVControlChannelConfigurationRegister();
    ConfigureGEVStreamChannelsConfigurationRegister();
  }
}
