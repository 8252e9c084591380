// The PCIe device module: core binding, access modes across processes, open and close, register
// access through the core, camera information, description file URL and the event thread.
#include "device_module_pcie.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "camcore/administrator.h"
#include "camcore/camera_info.h"
#include "camcore/description_file.h"
#include "camcore/device_control.h"
#include "camcore/gencp_events.h"
#include "camcore/register_map.h"
#include "camcore/streaming_manager.h"
#include "frame.h"
#include "info_names.h"
#include "interface_pcie.h"
#include "pcie/driver_access.h"
#include "platform/directory.h"
#include "stream_pcie.h"
#include "support/string_utils.h"
#include "system_module.h"

namespace Regs = GenTL::Registers::Device;

namespace {

// The GenCP status codes the core's register map does not name.
constexpr uint32_t GENCP_WRITE_PROTECT = 0x8004, GENCP_BAD_ALIGNMENT = 0x8005, GENCP_MSG_TIMEOUT = 0x800B,
                   GENCP_INVALID_HEADER = 0x800E;

enum : int { kAcquisitionCommand = 0, kDeviceReset = 1, kBufferAlignment = 2, kPayloadSize = 3, kTransferSize = 4 };

std::string FixedText(const char* text, size_t capacity) { return std::string(text, strnlen(text, capacity)); }

class MutexHolder {
 public:
  explicit MutexHolder(platform::Mutex* mutex) : m_mutex(mutex) {
    if (m_mutex) m_mutex->wait(platform::kInfinite);
  }
  ~MutexHolder() {
    if (m_mutex) m_mutex->release();
  }
  MutexHolder(const MutexHolder&) = delete;
  MutexHolder& operator=(const MutexHolder&) = delete;

 private:
  platform::Mutex* m_mutex;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
void GenTLDeviceEventPCIE::GetEventDataInfo(const void* inBuffer, size_t inSize, int32_t command, void* outBuffer,
                                            size_t* outSize) {
  if (inSize < kMessageSize || !inBuffer) {
    throw zo::ETLInvalidParameter(zo::FormatString("Invalid iInSize parameter(needed at least: %d, got: %d)",
                                                   static_cast<int>(kMessageSize), static_cast<int>(inSize)));
  }
  const auto* message = static_cast<const uint8_t*>(inBuffer);
  const uint16_t id = static_cast<uint16_t>(message[14] | (message[15] << 8));
  switch (command) {
    case EVENT_DATA_ID:
      return GenTL::copyStringToBuffer(zo::FormatString("%.4X", id), outBuffer, outSize);
    case EVENT_DATA_VALUE:
      return GenTL::copyBytesToBuffer(message + 12, inSize - 12, outBuffer, outSize);
    case EVENT_DATA_NUMID: {
      if (!outSize) throw zo::ETLInvalidParameter("Invalid destination buffer size pointer");
      if (outBuffer && *outSize < 8) {
        const size_t given = *outSize;
        *outSize = 8;
        throw zo::ETLBufferTooSmall(zo::FormatString("Buffer too small. Got %zu while %zu where needed", given, size_t(8)));
      }
      const uint64_t value = id;
      if (outBuffer) std::memcpy(outBuffer, &value, 8);
      *outSize = 8;
      return;
    }
    default:
      throw zo::ETLInvalidParameter(zo::FormatString(
          "Invalid/unsupported event data info command(%d) for this event type(%d(%s))", command, EVENT_REMOTE_DEVICE,
          "EVENT_REMOTE_DEVICE"));
  }
}

// ---------------------------------------------------------------------------------------------
DeviceModulePCIE::DeviceModulePCIE(const PCIDeviceEntry& entry, InterfaceModulePCIE* parent)
    : DeviceModule(parent), m_entry(entry) {
  Registers().SetString(Regs::DeviceID, 128, "");
  Registers().SetU32(Regs::AvailabilityInformation, 47);
  CreateLogMsgWriter("KTR DQ-RL", m_entry.index);
  m_event.SetOwner(LogWriter());
  m_instanceMutexName = zo::FormatString("KTR_DQ-RL_D54D8B88-25D7-4644-8294-5ACBA8BEE5DC_%04x_FWInstance", m_entry.index);
  if (!InitializeFirmware()) return;  // not listed
  m_acquisitionStarted = platform::Event::create(false, false, nullptr);
  m_resetRequest = platform::Event::create(false, false, nullptr);
  m_remotePort = std::make_unique<DevicePort>(this, false);
  Registers().SetU64(Regs::DeviceTimestampFrequency, 1000000);
  Registers().SetU32(Regs::DeviceType, 10);
  SetStreamChannelCount(1);
  RefreshRegisters();
  m_accessLocks = std::make_unique<DeviceAccessMutexes>(GetDeviceID() + kAccessMutexTag);
}

DeviceModulePCIE::~DeviceModulePCIE() {
  {
    zo::CCriticalSectionLocker guard(DeviceLock());
    CloseAndUnregister();
  }
  SetEventThreadRunning(false);
  DeviceModuleTable().ReleaseObject(this);
  m_event.ClearOwner();
  if (m_accessLocks) m_accessLocks->Release();
  UnloadFWLibrary();
}

zo::LogMsgWriter& DeviceModulePCIE::Log() const { return LogWriter() ? *LogWriter() : GenTL::Log(); }

class DeviceModulePCIE::CoreChange {
 public:
  explicit CoreChange(DeviceModulePCIE& device) : m_device(device) {
    m_device.m_coreChanging.store(true);
    m_device.m_coreLock.lock();
  }
  ~CoreChange() {
    m_device.m_coreLock.unlock();
    m_device.m_coreChanging.store(false);
  }
  CoreChange(const CoreChange&) = delete;
  CoreChange& operator=(const CoreChange&) = delete;

 private:
  DeviceModulePCIE& m_device;
};

// ---------------------------------------------------------------------------------------------
bool DeviceModulePCIE::InitializeFirmware() {
  if (m_core) return true;
  int32_t family = static_cast<int32_t>(m_entry.revision);
  {
    zo::DriverAccess driver(LogWriter());
    if (driver.Open(m_entry.index, DeviceInstanceId().c_str()) == 0) {
      uint32_t value = 0;
      if (family == -1 && driver.IOCtl(IOCTL_READ_FAMILY, &value, 4) == 0) family = static_cast<int32_t>(value);
      value = 0;
      if (driver.IOCtl(IOCTL_READ_BANDWIDTH, &value, 4) == 0 && value != 0) m_linkSpeed = uint64_t(value) * 125000;
    }
  }
  m_libraryBaseName = LibraryBaseNameOfFamily(family);
  m_deviceName = zo::FormatString("%s.%u", "KTR DQ-RL", m_entry.index);
  LoadFWLibrary();
  CheckFWLibLoaded();
  return InitializeFirmwareWithLock();
}

bool DeviceModulePCIE::CopyFWLibrary(const std::string& copyPath, const std::string& baseName, std::string* problem) {
  const bool existed = platform::NamedMutexExists(m_instanceMutexName.c_str());
  if (!m_instanceMutex) m_instanceMutex = platform::Mutex::create(false, m_instanceMutexName.c_str());
  if (!m_instanceMutex) {
    *problem = "the firmware instance lock " + m_instanceMutexName + " cannot be made";
    return false;
  }
  if (existed) return false;  // a core for this index is alive elsewhere: its copy stays
  MutexHolder hold(m_instanceMutex.get());
  return CopyFileContents(JoinLibraryPath(ProducerDirectory(), baseName), copyPath, problem);
}

bool DeviceModulePCIE::LoadFWLibrary() {
  const char* fn = "DeviceModulePCIE::LoadFWLibrary";
  try {
    const FirmwareLibraryRow* row = FindFirmwareLibraryRow(m_libraryBaseName);
    if (row) {
      const std::string copyName = zo::FormatString("%s%u", m_libraryBaseName.c_str(), m_entry.index);
      std::string problem;
      const std::string folder = CreateFWDataFolder(&problem);
      if (folder.empty()) throw zo::EFWLib(copyName + " has no private folder to be copied to(" + problem + ")", -1);
      const std::string copyPath = JoinLibraryPath(folder, copyName);
      const std::string source = JoinLibraryPath(ProducerDirectory(), m_libraryBaseName);
      if (CopyFWLibrary(copyPath, m_libraryBaseName, &problem)) {
        Log().writeInformation("%s: %s: Created a copy (%s) of the firmware library %s.\n", fn, copyName.c_str(),
                               copyPath.c_str(), m_libraryBaseName.c_str());
        zo::DriverAccess driver(LogWriter());
        if (driver.Open(m_entry.index, DeviceInstanceId().c_str()) == 0) {
          uint8_t clear[PCIKMD_USER_INFO_BYTES] = {};
          driver.IOCtl(IOCTL_WRITE_USER_INFO, clear, sizeof(clear));
        }
      } else if (!problem.empty()) {
        Log().writeError("%s: %s: No copy made: %s.\n", fn, copyName.c_str(), problem.c_str());
      }
      // Only a copy that equals the library beside the producer is loaded.
      if (!FindLibraryInSearchPath(m_libraryBaseName, true)) {
        throw zo::EFWLib(zo::FormatString("%s could not be located / is not installed(System message: %s)",
                                          copyName.c_str(), (source + " does not exist").c_str()), 2);
      }
      if (!FilesHaveSameContents(copyPath, source)) {
        throw zo::EFWLib(zo::FormatString("%s could not be loaded but is present(System message: %s)", copyName.c_str(),
                                          (copyPath + " differs from " + source).c_str()), -1);
      }
      auto core = std::make_unique<FirmwareLibAccess>(*row, copyPath);
      CoreChange change(*this);
      m_core = std::move(core);
      Log().writeInformation("%s: %s: Detected %s(version %s).\n", fn, copyPath.c_str(), copyName.c_str(),
                             FormatFileVersion(m_core->Version(), ".").c_str());
    }
  } catch (const zo::Ezo& e) {
    Log().writeError("%s: ERROR: %s(%d)\n", fn, e.message().c_str(), e.code());
  }
  if (m_core) {
    Log().writeInformation("%s: %s found and loaded.\n", fn, m_core->Path().c_str());
    return true;
  }
  Log().writeError("%s: ERROR: Could not create FirmwareLibAccess object matching device %s.\n", fn, m_deviceName.c_str());
  return false;
}

void DeviceModulePCIE::UnloadFWLibrary() {
  if (!m_core) return;
  const int32_t mode = AccessFlags();
  SetAccessFlags(DEVICE_ACCESS_NONE);
  if (mode > DEVICE_ACCESS_NONE) {
    try {
      CloseAllDataStreams();
    } catch (const zo::Ezo&) {
    }
  }
  CoreChange change(*this);
  if (m_unplugged.load() || m_removed.load()) m_core->DestroyWithoutAccess();
  else m_core->Destroy();
  m_core.reset();
}

void DeviceModulePCIE::CheckFWLibLoaded() const {
  if (!m_core) throw zo::ETLModuleNotInitialised("Firmware library is not loaded");
}


// A reset or update that has the core (or is about to take it) answers busy; so does an unbound
// core while the camera is being reset, updated or is gone.
std::shared_lock<std::shared_mutex> DeviceModulePCIE::LockBoundCore() const {
  const auto busy = [this] {
    return zo::ETLBusy(zo::FormatString("Device %s is being reset or updated", GetDeviceID().c_str()));
  };
  if (m_coreChanging.load()) throw busy();
  std::shared_lock<std::shared_mutex> bound(m_coreLock);
  if (!m_core) {
    if (m_unplugged.load()) throw busy();
    // A reset closes an open device; its handles stay until the application closes them.
    if (!m_open.load())
      throw zo::ETLAccessDenied(
          zo::FormatString("Device %s was closed by a reset: open it again", GetDeviceID().c_str()));
    throw zo::ETLModuleNotInitialised("Firmware library is not loaded");
  }
  return bound;
}

bool DeviceModulePCIE::InitializeFirmwareWithLock() {
  MutexHolder hold(m_instanceMutex.get());
  if (m_core->Init(m_entry.index, DeviceInstanceId().c_str()) != 0) {
    Log().writeError("%s(%d): Something went seriously wrong while dealing with instance '%s' - tidy up\n",
                     "DeviceModulePCIE::InitializeFirmwareWithLock", __LINE__, m_instanceMutexName.c_str());
    UnloadFWLibrary();
    return false;
  }
  GetFWInfos();
  Log().writeInformation("%s(%d): The integrated FPGA version is %d.%d.%d.%d\n",
                         "DeviceModulePCIE::InitializeFirmwareWithLock", __LINE__, (m_fpgaVersion >> 24) & 0xFF,
                         (m_fpgaVersion >> 16) & 0xFF, (m_fpgaVersion >> 8) & 0xFF, m_fpgaVersion & 0xFF);
  return true;
}

bool DeviceModulePCIE::ConnectFirmware(bool readOnly) {
  if (!m_core) return true;
  InitializeFirmwareWithLock();
  if (!m_core || readOnly) return true;
  if (m_compatible == 0) {
    throw zo::ETLGeneralError(zo::FormatString(
        "Device: %s: The device's firmware (version: %s ) is incompatible with this software. Expected version %s. "
        "Please update your device and then restart your system.",
        GetDeviceID().c_str(), m_firmwareVersion.c_str(), m_latestFirmwareVersion.c_str()));
  }
  if (m_core->Create(m_entry.index, DeviceInstanceId().c_str()) != 0)
    throw zo::ETLAccessDenied(zo::FormatString("Device: %s: Unable to obtain write access to the device.", GetDeviceID().c_str()));
  SetEventThreadRunning(true);
  return true;
}

// ---------------------------------------------------------------------------------------------
void DeviceModulePCIE::Open(int32_t mode) {
  // A camera that is gone is not waited for (the wait below is for a reset or an update). The wait
  // holds no device lock: the reset it waits for takes that lock.
  if (IsLost()) throw zo::ETLAccessDenied(zo::FormatString("Device %s has been unplugged.", GetDeviceID().c_str()));
  for (int attempt = 0; m_unplugged.load(); ++attempt) {
    if (attempt == 100)
      throw zo::ETLAccessDenied(zo::FormatString("Device %s is being reset or updated", GetDeviceID().c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  zo::CCriticalSectionLocker guard(DeviceLock());
  CheckIsNotOpen();
  if (!m_accessLocks) throw zo::ETLModuleNotInitialised("Firmware library is not loaded");
  if (IsLost())
    throw zo::ETLAccessDenied(zo::FormatString("Device %s has been unplugged.", GetDeviceID().c_str()));
  if (m_unplugged.load())
    throw zo::ETLAccessDenied(zo::FormatString("Device %s is being reset or updated", GetDeviceID().c_str()));
  // The check and the take are one step for every process; the locks go again when the open fails.
  if (const int32_t refused = m_accessLocks->CheckAndTake(mode)) {
    if (refused == GC_ERR_INVALID_PARAMETER)
      throw zo::ETLInvalidParameter(zo::FormatString("Unsupported access flags %s for device %s",
                                                     GenTL::DeviceAccessFlagsToString(mode).c_str(), GetDeviceID().c_str()));
    throw zo::ETLAccessDenied(zo::FormatString("Device %s can not be opened with %s: it is in use elsewhere(%s)",
                                               GetDeviceID().c_str(), GenTL::DeviceAccessFlagsToString(mode).c_str(),
                                               GenTL::DeviceAccessStatusToString(GetCurrentAccessStatus()).c_str()));
  }
  try {
    if (!m_core) InitializeFirmware();
    CheckFWLibLoaded();
    ConnectFirmware(mode == DEVICE_ACCESS_READONLY);
    CheckFWLibLoaded();
  } catch (...) {
    m_accessLocks->Release();
    throw;
  }
  SetAccessFlags(mode);
  m_open.store(true);
}

bool DeviceModulePCIE::Close() {
  zo::CCriticalSectionLocker guard(DeviceLock());
  if (!m_open.load()) return false;
  CloseAllDataStreams();
  SetEventThreadRunning(false, false);
  if (m_removed.load()) {
    // The core served a camera that went away: it goes without reaching it, and the next open binds
    // one for the camera in the slot then.
    UnloadFWLibrary();
  } else {
    MutexHolder hold(m_instanceMutex.get());
    if (m_core) m_core->Disconnect();
  }
  if (m_acquisitionStarted) m_acquisitionStarted->reset();
  m_accessLocks->Release();
  SetAccessFlags(DEVICE_ACCESS_NONE);
  m_open.store(false);
  m_removed.store(false);
  RefreshRegisters();
  return true;
}

int32_t DeviceModulePCIE::GetCurrentAccessStatus() const {
  // A camera that is gone cannot be reached; one back while the device is still open on the old
  // connection is only read-only until it is closed and opened again.
  if (IsLost()) return DEVICE_ACCESS_STATUS_NOACCESS;
  if (m_open.load()) {
    if (m_removed.load()) return DEVICE_ACCESS_STATUS_READONLY;
    return AccessFlags() == DEVICE_ACCESS_READONLY ? DEVICE_ACCESS_STATUS_READONLY : DEVICE_ACCESS_STATUS_READWRITE;
  }
  if (!m_accessLocks) return DEVICE_ACCESS_STATUS_UNKNOWN;
  if (m_accessLocks->ExclusiveExists()) return DEVICE_ACCESS_STATUS_BUSY;
  if (m_accessLocks->ControlExists()) return DEVICE_ACCESS_STATUS_READONLY;
  return DEVICE_ACCESS_STATUS_READWRITE;
}

bool DeviceModulePCIE::HasStreamAccess(int32_t flags) const {
  return flags == DEVICE_ACCESS_CONTROL || flags == DEVICE_ACCESS_EXCLUSIVE;
}

zo::DataStreamModule* DeviceModulePCIE::CreateStream(uint32_t channel) {
  ValidateStreamChannelCreation(channel);
  if (m_removed.load())
    throw zo::ETLAccessDenied(zo::FormatString("Device %s has been unplugged.", GetDeviceID().c_str()));
  CheckFWLibLoaded();
  auto* stream = new zo::DataStreamModulePCIE(static_cast<uint16_t>(channel), this);
  stream->StartAcquisitionEngine(GetDataStreamID(channel));
  m_core->StreamChannelConfigure();
  return RegisterDataStream(channel, stream);
}

void DeviceModulePCIE::CloseStreamChannel(uint32_t /*channel*/, zo::DataStreamModule* /*stream*/) {}

void DeviceModulePCIE::PrepareForReset() {
  zo::CCriticalSectionLocker guard(DeviceLock());
  CloseAllDataStreams();
  CheckFWLibLoaded();
  {
    MutexHolder hold(m_instanceMutex.get());
    CoreChange change(*this);
    if (m_core->DeviceReset() != 0)
      Log().writeError("%s: The camera core could not restart the camera's FPGA.\n",
                       "DeviceModulePCIE::PrepareForReset");
  }
  UnloadFWLibrary();
}

int DeviceModulePCIE::RunCoreFirmwareUpdate() {
  zo::CCriticalSectionLocker guard(DeviceLock());
  CheckFWLibLoaded();
  MutexHolder hold(m_instanceMutex.get());
  return m_core->UpdateFirmware();
}

bool DeviceModulePCIE::WaitResetRequest(uint32_t timeoutMs) {
  return m_resetRequest && m_resetRequest->wait(timeoutMs) == platform::kWaitSignalled;
}

void DeviceModulePCIE::SetInfo(int32_t command, const void* buffer, size_t size) {
  if (command != DEVICE_INFO_DO_FIRMWARE_UPDATE_KTR_DQ_RL)
    return DeviceModule::SetInfo(command, buffer, size);
  // Any value starts the update.
  auto* parent = static_cast<InterfaceModulePCIE*>(ParentInterface());
  if (!parent || !parent->UpdateFirmware(this)) {
    throw zo::ETLInvalidParameter(
        "Unable to update the firmware and reboot the camera correctly! You may have to restart the system "
        "manually for normal operation.");
  }
}

void DeviceModulePCIE::ReportUnplugged() {
  m_unplugged.store(true);
  PushErrorEvent(GC_ERR_ACCESS_DENIED, zo::FormatString("Device %s has been unplugged.", GetDeviceID().c_str()));
}

void DeviceModulePCIE::ReportGone() {
  if (m_open.load()) {
    if (m_removed.exchange(true)) return;
  } else if (IsLost()) {
    return;
  }
  SetLost(true);
  Log().writeError("%s: Device %s has been unplugged.\n", "DeviceModulePCIE::ReportGone", GetDeviceID().c_str());
  ReportUnplugged();
}

std::string DeviceModulePCIE::DeviceInstanceId() const {
  std::lock_guard<std::mutex> guard(m_instanceLock);
  return m_entry.deviceInstanceId;
}

void DeviceModulePCIE::MoveToInstance(const std::string& deviceInstanceId) {
  std::lock_guard<std::mutex> guard(m_instanceLock);
  m_entry.deviceInstanceId = deviceInstanceId;
}

bool DeviceModulePCIE::CheckPresence() {
  if (m_removed.load()) return false;
  if (!m_open.load() || m_unplugged.load()) return true;
  if (zo::IsDriverInterfacePresent(m_entry.index, DeviceInstanceId().c_str(), GUID_DEVINTERFACE_PCIKMD))
    return true;
  ReportGone();
  return false;
}

// ---------------------------------------------------------------------------------------------
void DeviceModulePCIE::GetFWInfos() {
  const char* fn = "DeviceModulePCIE::GetFWInfos";
  CheckFWLibLoaded();
  CameraInfo info{};
  if (m_core->GetCameraInfo(&info) != 0) {
    Log().writeError("%s: Get Camera info failed.\n", fn);
  } else if (info.initialised == 0) {
    Log().writeError("%s: Camera info not initialised!\n", fn);
  } else {
    m_serialNumber = FixedText(info.serialNumber, sizeof(info.serialNumber));
    m_modelName = FixedText(info.model, sizeof(info.model));
    m_firmwareVersion = FixedText(info.firmwareVersionInEeprom, sizeof(info.firmwareVersionInEeprom));
    m_latestFirmwareVersion = FixedText(info.firmwareVersion, sizeof(info.firmwareVersion));
    m_deviceVersion = FixedText(info.deviceVersion, sizeof(info.deviceVersion));
    m_fpgaVersion = info.fpgaVersion;
    m_infoText = FixedText(info.typeSuffix, sizeof(info.typeSuffix));
    m_userDefinedName = FixedText(info.userDefinedName, sizeof(info.userDefinedName));
    m_compatible = info.flashImageMatches;
    if (info.informationVersion < 5) {
      Log().writeError("%s: Camera info incomplete. Firmware version too old for the producer?\n", fn);
    } else {
      m_informationVersion = info.informationVersion;
      for (int i = 0; i < 5; ++i) m_registerAddresses[i] = info.registerAddresses[i];
    }
  }
  m_manufacturerInfo = zo::FormatString("FW=%s;", m_firmwareVersion.c_str()) + m_infoText;
  RegisterBlock& r = Registers();
  r.SetString(Regs::DeviceID, 128, m_deviceName + " " + m_serialNumber);
  r.SetString(Regs::DeviceSerialNumber, 64, m_serialNumber);
  r.SetString(Regs::DeviceVendorName, 32, "Corvel");
  r.SetString(Regs::DeviceDisplayName, 64, DeviceModule::GetInfoAsString(DEVICE_INFO_DISPLAYNAME));
  r.SetString(Regs::DeviceModelName, 32, m_modelName);
  r.SetString(Regs::DeviceManufacturerInfo, 64, m_manufacturerInfo);
  r.SetString(Regs::DeviceVersion, 64, m_deviceVersion);
  r.SetString(Regs::DeviceUserID, 64, m_userDefinedName);
  Log().writeInformation("%s: Device %s created at %s.\n", fn, GetDeviceID().c_str(),
                         ParentInterface() ? ParentInterface()->GetInterfaceID().c_str() : "");
}

std::string DeviceModulePCIE::GetInfoAsString(int32_t command) {
  switch (command) {
    case DEVICE_INFO_MODEL: return m_modelName;
    case DEVICE_INFO_USER_DEFINED_NAME: return m_userDefinedName;
    case DEVICE_INFO_SERIAL_NUMBER: return m_serialNumber;
    case DEVICE_INFO_VERSION: return m_deviceVersion;
    case DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO: return m_manufacturerInfo;
    case DEVICE_INFO_FIRMWARE_VERSION_LATEST: return m_latestFirmwareVersion;
    case DEVICE_INFO_ADAPTERNAME:
      return ParentInterface() ? ParentInterface()->GetInfoAsString(INTERFACE_INFO_NAME) : std::string();
    default: return DeviceModule::GetInfoAsString(command);
  }
}

void DeviceModulePCIE::GetInfo(int32_t command, void* buffer, size_t* size) {
  switch (command) {
    case DEVICE_INFO_MODEL:
    case DEVICE_INFO_USER_DEFINED_NAME:
    case DEVICE_INFO_SERIAL_NUMBER:
    case DEVICE_INFO_VERSION:
    case DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO:
    case DEVICE_INFO_FIRMWARE_VERSION_LATEST:
    case DEVICE_INFO_ADAPTERNAME:
      return GenTL::copyStringToBuffer(GetInfoAsString(command), buffer, size);
    case DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME:
    case DEVICE_INFO_SUPPORTS_IP_LLA:
    case DEVICE_INFO_SUPPORTS_IP_DHCP:
    case DEVICE_INFO_SUPPORTS_IP_PERSISTENT:
    case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED: {
      const uint8_t value = command == DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME ? 1 : 0;
      return GenTL::copyBytesToBuffer(&value, 1, buffer, size);
    }
    default: return DeviceModule::GetInfo(command, buffer, size);
  }
}

INFO_DATATYPE DeviceModulePCIE::GetInfoType(int32_t command) {
  switch (command) {
    case DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO:
    case DEVICE_INFO_ADAPTERNAME:
    case DEVICE_INFO_FIRMWARE_VERSION_LATEST: return INFO_DATATYPE_STRING;
    case DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME:
    case DEVICE_INFO_SUPPORTS_IP_LLA:
    case DEVICE_INFO_SUPPORTS_IP_DHCP:
    case DEVICE_INFO_SUPPORTS_IP_PERSISTENT:
    case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED:
    case DEVICE_INFO_DO_FIRMWARE_UPDATE_KTR_DQ_RL:
      return INFO_DATATYPE_BOOL8;
    default: return DeviceModule::GetInfoType(command);
  }
}

std::string DeviceModulePCIE::GetRemotePortID() const {
  return zo::FormatString("%s_%s_%s_Communication_Port", "Corvel", "Device", GetDeviceID().c_str());
}

void DeviceModulePCIE::DeviceGetURLs(std::vector<PortURLEntry>& urls) {
  const char* fn = "DeviceModulePCIE::DeviceGetURLs";
  urls.clear();
  CheckFWLibLoaded();
  DescriptionFileInfo info{};
  PortURLEntry entry;
  entry.scheme = URL_SCHEME_LOCAL;
  entry.schemaVersionValid = true;
  entry.schemaVersionMajor = 1;
  entry.schemaVersionMinor = 1;
  if (m_core->GetDescriptionFile(&info) != 0) {
    Log().writeError("%s: Get file descriptor failed!\n", fn);
  } else if (info.valid == 0) {
    Log().writeError("%s: File descriptor not initialised!.\n", fn);
  } else {
    entry.registerAddress = 0xC0000000;
    entry.fileSize = info.size;
    entry.fileName = FixedText(info.fileName, sizeof(info.fileName));
    entry.url = FixedText(info.url, sizeof(info.url));
  }
  urls.push_back(entry);
}

// ---------------------------------------------------------------------------------------------
void DeviceModulePCIE::ReadRemote(uint64_t address, void* buffer, uint64_t* size) {
  const uint64_t length = *size;
  if (address + length > 0xFFFFFFFFull || address + length < address) {
    *size = 0;
    throw zo::ETLInvalidParameter(zo::FormatString("The requested address(0x%llx) is out of bounds for device %s",
                                                   static_cast<unsigned long long>(address), GetDeviceID().c_str()));
  }
  if (address % 4 == 0 && length % 4 == 0) {
    DeviceDoRead(address, buffer, length);
    return;
  }
  const uint64_t first = address & ~3ull, end = (address + length + 3) & ~3ull;
  std::vector<uint8_t> block(end - first);
  DeviceDoRead(first, block.data(), block.size());
  std::memcpy(buffer, block.data() + (address - first), length);
}

void DeviceModulePCIE::WriteRemote(uint64_t address, const void* buffer, uint64_t* size) {
  const uint64_t length = *size;
  if (address + length > 0xFFFFFFFFull || address + length < address) {
    *size = 0;
    throw zo::ETLInvalidParameter(zo::FormatString("The requested address(0x%llx) is out of bounds for device %s",
                                                   static_cast<unsigned long long>(address), GetDeviceID().c_str()));
  }
  if (length == 0) return;
  if (address % 4 == 0 && length % 4 == 0) {
    DeviceDoWrite(address, buffer, length);
    return;
  }
  const uint64_t first = address & ~3ull, end = (address + length + 3) & ~3ull;
  std::vector<uint8_t> block(end - first);
  DeviceDoRead(first, block.data(), block.size());
  std::memcpy(block.data() + (address - first), buffer, length);
  DeviceDoWrite(first, block.data(), block.size());
}

void DeviceModulePCIE::DeviceDoRead(uint64_t address, void* buffer, uint64_t size) {
  if (m_removed.load()) {
    throw zo::ETLIOError(zo::FormatString("Could not read data from 0x%llx(%d bytes): device %s has been unplugged",
                                          static_cast<unsigned long long>(address), static_cast<int>(size),
                                          GetDeviceID().c_str()));
  }
  int result = 0;
  {
    const auto bound = LockBoundCore();
    result = m_core->Read(static_cast<uint32_t>(address), buffer, static_cast<uint32_t>(size));
  }
  if (result == 0) return;
  Log().writeError("%s(%d): GenTLInterfaceRegisterRead() returned with error=%d.\n", "DeviceModulePCIE::DeviceDoRead",
                   __LINE__, result);
  DeviceHandleReadWriteErrors(result, "read", "from", address, size);
}

void DeviceModulePCIE::DeviceDoWrite(uint64_t address, const void* buffer, uint64_t size) {
  const int32_t status = GetCurrentAccessStatus();
  if (status != DEVICE_ACCESS_STATUS_READWRITE) {
    throw zo::ETLAccessDenied(zo::FormatString("Current access is '%s'. 'Write' is therefore not allowed.",
                                               GenTL::DeviceAccessStatusToString(status).c_str()));
  }
  int result = 0;
  std::string reason;
  const uint64_t reset = DeviceResetRegister();
  if (address < reset + 4 && reset < address + size) {
    // Never passed to the core: the reset monitor restarts the camera on the bus.
    if (zo::IsUserAdministrator() && !m_unplugged.load()) {
      m_resetRequest->set();
      return;
    }
    result = m_unplugged.load() ? GENCP_BUSY : GENCP_ACCESS_DENIED;
  } else {
    {
      const auto bound = LockBoundCore();
      result = m_core->Write(static_cast<uint32_t>(address), buffer, static_cast<uint32_t>(size));
    }
    const bool acquisitionCommand =
        m_registerAddresses[kAcquisitionCommand] != 0 && address == m_registerAddresses[kAcquisitionCommand];
    if (result == 0) {
      uint32_t first = 0;
      if (size >= 4) std::memcpy(&first, buffer, 4);
      if (acquisitionCommand && first == 1 && m_acquisitionStarted) m_acquisitionStarted->set();
      return;
    }
    if (acquisitionCommand && result == static_cast<int>(GENCP_WRONG_CONFIG)) reason = RegistersStatusText();
  }
  DeviceHandleReadWriteErrors(result, "write", "to", address, size, reason);
}

// Why the core refuses to start: the first problem of its register set.
std::string DeviceModulePCIE::RegistersStatusText() {
  uint32_t status = DCM_STATUS_UNKNOWN;
  {
    const auto bound = LockBoundCore();
    if (m_core->Read(DEVICE_REGISTERS_STATUS_REGISTER, &status, sizeof(status)) != 0) return {};
  }
  const char* name = DeviceRegistersStatusName(status);
  return zo::FormatString(". The device's registers are not valid (zoDeviceRegistersStatus %s)",
                          name ? name : std::to_string(status).c_str());
}

void DeviceModulePCIE::DeviceHandleReadWriteErrors(int status, const char* verb, const char* preposition,
                                                   uint64_t address, uint64_t size, const std::string& reason) {
  const std::string text =
      zo::FormatString("Could not %s data %s 0x%llx(%d bytes). Device status: 0x%04x, bytes received: %d", verb,
                       preposition, static_cast<unsigned long long>(address), static_cast<int>(size), status, 0) +
      reason;
  switch (status) {
    case GENCP_NOT_IMPLEMENTED: throw zo::ETLNotImplemented(text);
    case GENCP_INVALID_PARAMETER:
    case GENCP_INVALID_HEADER:
    case GENCP_WRONG_CONFIG: throw zo::ETLInvalidParameter(text);
    case GENCP_INVALID_ADDRESS:
    case GENCP_BAD_ALIGNMENT: throw zo::ETLInvalidAddress(text);
    case GENCP_WRITE_PROTECT:
    case GENCP_ACCESS_DENIED: throw zo::ETLAccessDenied(text);
    case GENCP_BUSY: throw zo::ETLBusy(text);
    case GENCP_MSG_TIMEOUT: throw zo::ETLTimeout(text);
    default:
      Log().writeError("%s: %s.\n", "DeviceModulePCIE::DeviceHandleReadWriteErrors", text.c_str());
      throw zo::ETLIOError(text);
  }
}

// ---------------------------------------------------------------------------------------------
uint32_t DeviceModulePCIE::ReadInfoRegister(uint64_t address) {
  const auto bound = LockBoundCore();
  uint32_t value = 0;
  if (address != 0 && m_core->Read(static_cast<uint32_t>(address), &value, 4) != 0) value = 0;
  return value;
}

// Known before any write reaches the core: until a camera information gives it, the register map's
// own device-reset register, so that a reset never bypasses the reset flow.
uint64_t DeviceModulePCIE::DeviceResetRegister() const {
  return m_registerAddresses[kDeviceReset] != 0 ? m_registerAddresses[kDeviceReset] : DEVICE_RESET_REGISTER;
}

uint32_t DeviceModulePCIE::GetBufferAlignment() {
  const uint32_t value = ReadInfoRegister(m_registerAddresses[kBufferAlignment]);
  return value == 0 ? 4096 : value;
}
uint32_t DeviceModulePCIE::GetPayloadSize() { return ReadInfoRegister(m_registerAddresses[kPayloadSize]); }
uint32_t DeviceModulePCIE::GetTransferSize() { return ReadInfoRegister(m_registerAddresses[kTransferSize]); }

void DeviceModulePCIE::StartMicrosequencer() {
  CheckFWLibLoaded();
  m_core->MSeqStart();
}

void DeviceModulePCIE::StopMicrosequencer(int timeoutMs) {
  CheckFWLibLoaded();
  m_core->MSeqStop(timeoutMs);
}

int DeviceModulePCIE::CallConstructInfoChunk(void* chunk, const void* trailer, ChunkSummary* summary) {
  CheckFWLibLoaded();
  return m_core->ConstructInfoChunk(chunk, trailer, summary);
}

bool DeviceModulePCIE::WaitAcquisitionStarted(uint32_t timeoutMs) {
  return m_acquisitionStarted && m_acquisitionStarted->wait(timeoutMs) == platform::kWaitSignalled;
}

void DeviceModulePCIE::ResetAcquisitionStarted() {
  if (m_acquisitionStarted) m_acquisitionStarted->reset();
}

// ---------------------------------------------------------------------------------------------
void DeviceModulePCIE::SetEventThreadRunning(bool running, bool waitForEnd) {
  if (running) {
    if (m_eventThread.joinable()) {
      if (m_eventThreadRun.load()) return;
      m_eventThread.join();  // the one a close asked to end
    }
    m_eventThreadRun.store(true);
    m_eventThread = std::thread([this] { EventThread(); });
    return;
  }
  m_eventThreadRun.store(false);
  if (waitForEnd && m_eventThread.joinable()) m_eventThread.join();
}

void DeviceModulePCIE::EventThread() {
  uint8_t message[GenTLDeviceEventPCIE::kMessageSize] = {};
  message[6] = 0x00;
  message[7] = 0x0C;  // event command 0x0C00
  message[8] = 24;
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(message + at, &v, 2); };
  auto put64 = [&](size_t at, uint64_t v) { std::memcpy(message + at, &v, 8); };
  while (m_eventThreadRun.load()) {
    GenCPEventData record{};
    {
      std::shared_lock<std::shared_mutex> bound(m_coreLock, std::defer_lock);
      if (!m_unplugged.load() && !m_removed.load() && !m_coreChanging.load()) bound.lock();
      if (!bound.owns_lock() || !m_core) {
        if (bound.owns_lock()) bound.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      if (m_core->FetchEvent(&record) != 0) continue;  // the core waits up to a second
    }
    put16(10, m_eventCounter++);
    put16(14, record.eventId);
    put64(16, (uint64_t(record.timestampHigh) << 32) | record.timestampLow);
    put16(24, record.streamChannelIndex);
    put64(28, (uint64_t(record.blockIdHigh) << 32) | record.blockIdLow);
    m_event.AddMessage(reinterpret_cast<const char*>(message), sizeof(message));
  }
}
