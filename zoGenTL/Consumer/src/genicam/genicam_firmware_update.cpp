// zo::CGenICamFunc: firmware selection from a package, checksum verification and the update through file access.
#include "genicam_func.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "device_torvik.h"
#include "driver_framework/driver.h"
#include "firmware_package.h"
#include "gentl_value_names.h"
#include "producer_adapter.h"
#include "genicam/genicam_adapter.h"
#include "list_utils.h"
#include "platform/genapi/dev_file_stream.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"
#include "support/zip_reader.h"
#include "torvik_enumerator.h"

namespace zo {

namespace gapi = platform::genapi;

namespace {

constexpr int kInvalidParameter = -2108;
constexpr int kInternalError = -2122;
constexpr int kFileNotFound = -2129;
constexpr int kExecutionFailed = -2136;
constexpr int kExecutionProhibited = -2128;  // DMR_EXECUTION_PROHIBITED
constexpr int kFileAccessError = -2143;

// Entries of the "FirmwareUpdate" list.
enum : int {
  fuFileName = 5,
  fuKeepUserSets = 6,
  fuForceBreakingChange = 7,
  fuForceOverrideSameVersion = 8,
  fuForceDowngrade = 9,
  fuUpdateStatusMessage = 10
};

constexpr size_t kUpdateBlockSize = 4096;
constexpr const char kSupportName[] = "Corvel";
// Process memory with both bagger switches, then with the first only.
constexpr int kUserSetStorage = 0xC4000;
constexpr int kUserSetStorageFallback = 0x84000;
constexpr int kProcessMemory = 0x4000;
// Each wait for the device to go and to come back: 181 polls 500 ms apart.
constexpr int kReappearPolls = 181;
constexpr auto kReappearPollInterval = std::chrono::milliseconds(500);

int32_t ReadI(HOBJ h, int32_t fallback = 0) {
  try {
    return h != -1 ? ComponentRef(h).readI() : fallback;
  } catch (const Ezo&) {
    return fallback;
  }
}

std::string ReadS(HOBJ h) {
  try {
    return h != -1 ? ComponentRef(h).readS() : std::string();
  } catch (const Ezo&) {
    return std::string();
  }
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Polling of the remote device's features is paused for the update and comes back as it was.
class PollingPause {
 public:
  explicit PollingPause(GenICamAdapter* adapter) : m_adapter(adapter) {
    if (!m_adapter) return;
    m_wasPolling = m_adapter->isPolling();
    m_interval = m_adapter->pollingInterval();
    m_adapter->EnablePolling(false);
    m_adapter->SetPollingInterval(200);
  }
  ~PollingPause() {
    if (!m_adapter) return;
    m_adapter->SetPollingInterval(m_interval);
    m_adapter->EnablePolling(m_wasPolling);
  }
  PollingPause(const PollingPause&) = delete;
  PollingPause& operator=(const PollingPause&) = delete;

 private:
  GenICamAdapter* m_adapter;
  bool m_wasPolling = false;
  uint32_t m_interval = 200;
};

// While the update waits for the device, the entry follows its removal and arrival without the driver
// object: the driver's worker cannot run while the update holds the object model.
class DriverDetached {
 public:
  explicit DriverDetached(DeviceTorvik* device) : m_device(device), m_driver(device ? device->driver() : nullptr) {
    if (m_device) m_device->SetDriver(nullptr);
  }
  ~DriverDetached() {
    if (m_device) m_device->SetDriver(m_driver);
  }
  DriverDetached(const DriverDetached&) = delete;
  DriverDetached& operator=(const DriverDetached&) = delete;

 private:
  DeviceTorvik* m_device;
  CDriver* m_driver;
};

}  // namespace

// -- helpers -----------------------------------------------------------------------------------

// By name: the entries are registered at fixed positions, but their names are what the list guarantees.
HOBJ CGenICamFunc::FirmwareUpdateEntry(int position) const {
  static const std::map<int, const char*> kNames = {
      {fuFileName, "FileName"},
      {fuKeepUserSets, "KeepUserSets"},
      {fuForceBreakingChange, "ForceBreakingChange"},
      {fuForceOverrideSameVersion, "ForceOverrideSameVersion"},
      {fuForceDowngrade, "ForceDowngrade"},
      {fuUpdateStatusMessage, "UpdateStatusMessage"}};
  // The list the user writes: the system setting derived from the base that holds the registered list.
  HOBJ list = m_pCDriver ? FindChildByName(m_pCDriver->GetSystemList(), "FirmwareUpdate") : -1;
  if (list == -1 && m_pCDriver) list = FindChildByName(m_pCDriver->GetSystemBaseList(), "FirmwareUpdate");
  const auto name = kNames.find(position);
  return list == -1 || name == kNames.end() ? -1 : FindChildByName(list, name->second);
}

void CGenICamFunc::SetUpdateStatus(const std::string& text) {
  const HOBJ status = FirmwareUpdateEntry(fuUpdateStatusMessage);
  if (status == -1) return;
  try {
    ComponentRef(status).writeS(text);
  } catch (const Ezo&) {
    // The status text is a courtesy; the result code carries the outcome.
  }
}

int CGenICamFunc::FirmwareUpdateFailure(const char* function, int code, const std::string& message, bool status) {
  if (GetLog()) GetLog()->writeError("%s: %s\n", function, message.c_str());
  if (status) SetUpdateStatus(message);
  objmodelSetLastError(code, message.c_str());
  return code;
}

std::string CGenICamFunc::GetAlternativeProductText() const {
  const HOBJ info = m_pDevice ? FindChildByName(m_pDevice->entryList(), "ManufacturerSpecificInformation") : -1;
  return info == -1 ? std::string() : zo::GetAlternativeProductText(ReadS(info));
}

// -- selection ---------------------------------------------------------------------------------

int CGenICamFunc::GetSelectedFirmwareUpdateFileContent(std::vector<uint8_t>* content, std::string* sha1,
                                                       std::string* crc32, const StopWatch& watch,
                                                       const FirmwareVersionRules& rules) {
  const char* function = "zo::CGenICamFunc::GetSelectedFirmwareUpdateFileContent";
  // The path is read once: the archive that is chosen from is the archive that is read.
  const std::string path = ReadS(FirmwareUpdateEntry(fuFileName));
  if (path.find("zou") == std::string::npos && path.find("zip") == std::string::npos) {
    m_pCDriver->ReportFirmwareUpdateProgress(-1, watch.elapsed());
    return FirmwareUpdateFailure(function, kInvalidParameter, "Unsupported file format");
  }
  const HOBJ entry = m_pDevice->entryList();
  const std::string product = ReadS(SlotOf(entry, desProduct));
  const std::string alternative = GetAlternativeProductText();
  const HOBJ deviceVersion = SlotOf(entry, desDeviceVersion);
  const VersionInfo revision = ParseVersionInfo(deviceVersion == -1 ? std::string("1.0") : ReadS(deviceVersion));
  if (m_pCDriver->ReportFirmwareUpdateProgress(5, watch.elapsed())) return kExecutionFailed;
  ZipArchive archive(path);
  std::vector<FirmwarePackageEntry> compatible;
  std::string highest, error;
  if (!PackageDescriptionFileParser::GetCompatibleFirmwareEntryFromZOU(path, product, revision, archive, alternative,
                                                                       compatible, highest, error)) {
    m_pCDriver->ReportFirmwareUpdateProgress(-1, watch.elapsed());
    return FirmwareUpdateFailure(function, kFileNotFound, error);
  }
  const std::string currentText = ReadS(SlotOf(entry, desFirmwareVersion));
  const VersionInfo current = ParseVersionInfo(currentText);
  std::vector<FirmwarePackageEntry> allowed;
  bool withoutProperVersion = false;
  FilterFirmwareEntriesByVersion(compatible, allowed, current, rules, &withoutProperVersion);
  if (withoutProperVersion) {
    const HOBJ keep = FirmwareUpdateEntry(fuKeepUserSets);
    if (keep != -1 && ReadI(keep) != 0) {
      ComponentRef(keep).writeI(0);
      // An update loses the user sets now: the user hears of it before and after.
      if (content) {
        m_keepUserSetsSwitchedOff = true;
        m_versionWithoutKeep = currentText;
        const std::string warning = FormatString(
            "Warning: The device reports no proper firmware version ('%s'), so its user sets cannot be kept: "
            "'KeepUserSets' has been switched off and the update will lose the user sets.",
            currentText.c_str());
        SetUpdateStatus(warning);
        m_pCDriver->ReportFirmwareUpdateProgress(-1, watch.elapsed());
        if (GetLog()) GetLog()->writeWarning("%s: %s\n", function, warning.c_str());
      }
    }
  }
  if (!allowed.empty()) {
    std::string name;
    SelectBestProductMatch(name, allowed, alternative.empty() ? product : alternative);
    return GetFirmwareUpdateFileContent(&archive, path, allowed, name, content, sha1, crc32);
  }
  std::string message = FormatString(
      "Due to applied version restrictions no firmware fulfilling all the requirements for device %s(%s) has been "
      "found in archive %s. To override a broken firmware, try to use the 'forceBreakingChange' parameter. To verify "
      "a firmware make sure the selected archive contains the same firmware version as the one running on the "
      "device. The following version%s been found in the archive: ",
      ReadS(SlotOf(entry, desFamily)).c_str(), ReadS(SlotOf(entry, desSerial)).c_str(), path.c_str(),
      compatible.size() > 1 ? "s have" : " has");
  for (size_t i = 0; i < compatible.size(); ++i) {
    const VersionInfo& v = compatible[i].version;
    message += FormatString("%s%d.%d.%d.%d", i ? ", " : "", v.major, v.minor, v.sub, v.build);
  }
  m_pCDriver->ReportFirmwareUpdateProgress(-1, watch.elapsed());
  return FirmwareUpdateFailure(function, kFileNotFound, message);
}

int CGenICamFunc::GetFirmwareUpdateFileContent(ZipArchive* archive, const std::string& path,
                                               const std::vector<FirmwarePackageEntry>& entries, std::string& name,
                                               std::vector<uint8_t>* content, std::string* sha1, std::string* crc32) {
  const char* function = "zo::CGenICamFunc::GetFirmwareUpdateFileContent";
  if (!archive || !archive->isOpen()) return FirmwareUpdateFailure(function, kInternalError, "ERROR: No archive has been opened");
  if (name.empty() && !entries.empty()) name = entries.front().name;
  const std::vector<std::string>& names = archive->entryNames();
  if (std::find(names.begin(), names.end(), name) == names.end())
    return FirmwareUpdateFailure(function, kFileNotFound, "Error: No firmware file found within the provided zou file");
  ZipEntryBuffer buffer;
  size_t bytesRead = 0;
  if (!archive->readEntry(name, buffer, &bytesRead))
    return FirmwareUpdateFailure(function, kFileNotFound, FormatString("Error while reading firmware file: %s", name.c_str()));
  const std::vector<uint8_t> image(buffer.data.get(), buffer.data.get() + bytesRead);
  // An empty image is the package's fault; written to the device it would fail there and blame the device.
  if (image.empty())
    return FirmwareUpdateFailure(
        function, kFileNotFound,
        FormatString("Error while reading firmware file: %s (the file is empty)", name.c_str()));
  // The hashes count only as far as the package vouches for them: each hash file present must match the image.
  const PackageHashCheck check = CheckImageAgainstPackageHashes(*archive, name, image);
  if (!check.ok) return FirmwareUpdateFailure(function, kExecutionFailed, "ERROR: " + check.error);
  if (!check.anyHash && GetLog())
    GetLog()->writeWarning("%s: The archive '%s' holds no hash for '%s'; the image cannot be checked before it is written.\n",
                           function, path.c_str(), name.c_str());
  if (sha1) *sha1 = check.sha1Text;
  if (crc32) *crc32 = check.crc32Text;
  if (content) *content = image;
  return 0;
}

// -- verification ------------------------------------------------------------------------------

int CGenICamFunc::VerifyFirmwareChecksum() {
  const char* function = "zo::CGenICamFunc::VerifyFirmwareChecksum";
  StopWatch watch;
  FirmwareVersionRules rules;
  rules.allowSameVersion = true;
  rules.allowNewer = false;
  std::string sha1, crc32;
  if (const int result = GetSelectedFirmwareUpdateFileContent(nullptr, &sha1, &crc32, watch, rules)) return result;
  PollingPause pause(m_pRemoteDeviceAdapter);
  try {
    gapi::CRegisterPtr code = m_pRemoteDeviceAdapter->GetNodeByName("zoDeviceFirmwareHashCode");
    gapi::CCommandPtr calculate = m_pRemoteDeviceAdapter->GetNodeByName("zoCalculateHashCode");
    gapi::CEnumerationPtr algorithm = m_pRemoteDeviceAdapter->GetNodeByName("zoDeviceFirmwareHashAlgorithm");
    if (!code || !calculate || !algorithm)
      return FirmwareUpdateFailure(function, kExecutionFailed,
                                   "Firmware hash cannot be verified since the device is lacking the appropriate "
                                   "feature set");
    bool lengthMismatch = false;
    gapi::StringList_t symbolics;
    algorithm->GetSymbolics(symbolics);
    for (const std::string& symbolic : symbolics) {
      const std::string* text = symbolic == "zoSHA1" ? &sha1 : (symbolic == "zoCRC32b" ? &crc32 : nullptr);
      if (!text) continue;
      const std::string expected = Trimmed(*text);
      if (expected.empty()) {
        if (GetLog()) GetLog()->writeWarning("%s: Firmware hash for could not be extracted from archive.\n", function);
        continue;
      }
      algorithm->FromString(symbolic, true);
      if (!GenICamAdapter::ExecuteCommandAndWait(calculate, 30, 1000))
        return FirmwareUpdateFailure(function, kExecutionFailed,
                                     "Failed to verify firmware hash! Calling 'zoCalculateHashCode' did return error");
      const int64_t length = code->GetLength();
      std::vector<uint8_t> actual(static_cast<size_t>(std::max<int64_t>(0, length)));
      if (!actual.empty()) code->Get(actual.data(), length, false, true);
      if (expected.size() != 2 * actual.size()) {
        lengthMismatch = true;
        FirmwareUpdateFailure(function, kExecutionFailed,
                              FormatString("Firmware hash verification did fail(Length mismatch: %u/%u)! The calculated "
                                           "hash and the expected hash did not match. If this problem persists, the "
                                           "correct archive has been selected for verification and the device doesn't "
                                           "work properly please contact %s support",
                                           unsigned(2 * actual.size()), unsigned(expected.size()), kSupportName));
        continue;
      }
      std::vector<uint8_t> wanted;
      ParseHashText(expected, wanted);
      for (size_t i = 0; i < actual.size(); ++i) {
        if (i < wanted.size() && actual[i] == wanted[i]) continue;
        return FirmwareUpdateFailure(
            function, kExecutionFailed,
            FormatString("Firmware hash verification did fail (Data mismatch at index %u: %x/%x)! The calculated hash "
                         "and the expected hash did not match. If this problem persists, the correct archive has been "
                         "selected for verification and the device doesn't work properly, please contact %s support",
                         unsigned(i), unsigned(actual[i]), unsigned(i < wanted.size() ? wanted[i] : 0), kSupportName));
      }
      SetUpdateStatus("Firmware hash verified successfully.");
      return 0;
    }
    if (lengthMismatch) return kExecutionFailed;
    // Nothing could be compared: that is no proof that the firmware is the archive's.
    return FirmwareUpdateFailure(function, kExecutionFailed,
                                 "Firmware hash cannot be verified since the archive holds no hash for any algorithm "
                                 "the device offers");
  } catch (const Ezo& e) {
    return FirmwareUpdateFailure(function, e.code(), FormatString("ERROR: %s(%d)", e.message().c_str(), e.code()), false);
  } catch (const gapi::GenericException& e) {
    LogGenApiException(e, function, __LINE__, GetLog());
    return FirmwareUpdateFailure(function, kInternalError, e.GetDescription(), false);
  }
}

// -- update ------------------------------------------------------------------------------------

int CGenICamFunc::UpdateDeviceFirmware() {
  StopWatch watch;
  m_keepUserSetsSwitchedOff = false;
  FirmwareVersionRules rules;
  rules.allowDowngrade = ReadI(FirmwareUpdateEntry(fuForceDowngrade)) != 0;
  rules.allowSameVersion = ReadI(FirmwareUpdateEntry(fuForceOverrideSameVersion)) != 0;
  rules.allowBreakingChange = ReadI(FirmwareUpdateEntry(fuForceBreakingChange)) != 0;
  std::vector<uint8_t> content;
  if (GetSelectedFirmwareUpdateFileContent(&content, nullptr, nullptr, watch, rules) != 0) return kInternalError;
  const char* function = "zo::CGenICamFunc::UpdateDeviceFirmware";
  int result = kFunctionNotImplemented;
  {
    PollingPause pause(m_pRemoteDeviceAdapter);
    // A device that goes away in the middle fails the update with its own code and text, never with the
    // transport layer's code of the access that found it gone.
    try {
      switch (m_pDevice->familyCode()) {
        case 0x10002: case 0x10003: case 0x10009: case 0x1000A: case 0x1000B:
          result = DoFirmwareUpdateTorvik(content, kUpdateBlockSize, watch);
          break;
        case 0x20000:
          result = DoFirmwareUpdatePendra3(content, kUpdateBlockSize, watch);
          break;
        default:
          return kFunctionNotImplemented;
      }
    } catch (const Ezo& e) {
      if (GetLog()) GetLog()->writeError("%s: %s(%d).\n", function, e.message().c_str(), e.code());
      result = FirmwareUpdateFailure(function, kExecutionFailed, "Failed to upload the firmware to the device");
    } catch (const gapi::GenericException& e) {
      LogGenApiException(e, function, __LINE__, GetLog());
      result = FirmwareUpdateFailure(function, kExecutionFailed, "Failed to upload the firmware to the device");
    }
  }
  if (result != 0) MarkLostIfUnreachable();
  return result;
}

// After a failed update the device may be gone (unplugged, or rebooting into an image that was cut off): its
// entry is then marked lost, so that the device's return reopens the connection (a device-list update finds
// it again) instead of the dead one staying in use.
void CGenICamFunc::MarkLostIfUnreachable() {
  if (!m_pDevice || !m_pDevice->adapter() || !m_pDevice->portHandle()) return;
  uint32_t word = 0;
  size_t size = sizeof word;
  const int32_t r = m_pDevice->adapter()->pGCReadPort_(m_pDevice->portHandle(), 0, &word, &size);
  if (r != GC_ERR_TIMEOUT && r != GC_ERR_IO && r != GC_ERR_INVALID_HANDLE && r != GC_ERR_NOT_AVAILABLE) return;
  if (GetLog())
    GetLog()->writeWarning("%s: The device does not answer after the failed firmware update(%s); it is treated as lost "
                           "until it is found again.\n",
                           "zo::CGenICamFunc::UpdateDeviceFirmware", GCErrorToString(r));
  m_pDevice->Disconnect(true);
}

// A downgrade that keeps the user sets may load settings of a newer firmware into an older one.
void CGenICamFunc::WarnIfDowngradeKeepsUserSets(const char* function, const StopWatch& watch) {
  if (ReadI(FirmwareUpdateEntry(fuForceDowngrade)) == 0) return;
  const char* warning =
      "Warning: Firmware downgrade is allowed and keeping UserSets is enabled. This could lead to issues while "
      "loading UserSets of a newer firmware to an older version. Try to discard the UserSets if you encounter any "
      "issues during a firmware downgrade.";
  SetUpdateStatus(warning);
  m_pCDriver->ReportFirmwareUpdateProgress(-1, watch.elapsed());
  if (GetLog()) GetLog()->writeWarning("%s: %s\n", function, warning);
}

std::string CGenICamFunc::FirmwareUpdateFinishedText() const {
  std::string text = "Firmware update finished successfully.";
  if (m_keepUserSetsSwitchedOff)
    text += FormatString(
        " The user sets were not kept: the device reported no proper firmware version ('%s'), so "
        "'KeepUserSets' was switched off.",
        m_versionWithoutKeep.c_str());
  return text;
}

int CGenICamFunc::DoFirmwareUpdateTorvik(const std::vector<uint8_t>& content, size_t blockSize, const StopWatch& watch) {
  const char* function = "zo::CGenICamFunc::DoFirmwareUpdateTorvik";
  const bool keep = ReadI(FirmwareUpdateEntry(fuKeepUserSets)) != 0;
  if (keep) WarnIfDowngradeKeepsUserSets(function, watch);
  std::string userSets;
  if (keep) {
    if (const int saved = SaveUserSets(userSets, watch)) return FirmwareUpdateFailure(function, kExecutionFailed, UserSetSaveFailureText(saved));
  }
  if (UploadFirmwareAndReboot(content, blockSize, watch) != 0)
    return FirmwareUpdateFailure(function, kExecutionFailed, "Failed to upload the firmware to the device");
  if (WaitForDeviceToReappear(watch) != 0)
    return FirmwareUpdateFailure(function, kExecutionFailed, "Device did not reappear after reboot", false);
  if (keep && LoadUserSets(userSets, watch) != 0)
    return FirmwareUpdateFailure(function, kExecutionFailed, "Failed to load the saved user sets back into the device", false);
  SetUpdateStatus(FirmwareUpdateFinishedText());
  return 0;
}

int CGenICamFunc::DoFirmwareUpdatePendra3(const std::vector<uint8_t>& content, size_t blockSize, const StopWatch& watch) {
  const char* function = "zo::CGenICamFunc::DoFirmwareUpdatePendra3";
  const bool keep = ReadI(FirmwareUpdateEntry(fuKeepUserSets)) != 0;
  if (keep) WarnIfDowngradeKeepsUserSets(function, watch);
  std::string userSets;
  if (keep) {
    if (const int saved = SaveUserSets(userSets, watch)) return FirmwareUpdateFailure(function, kExecutionFailed, UserSetSaveFailureText(saved));
  }
  if (m_pDevice->IsPendra3BootProgrammerOutdated()) {
    if (m_pCDriver->ReportFirmwareUpdateProgress(20, watch.elapsed())) return kExecutionFailed;
    if (m_pDevice->UpdateBootProgrammer() != 0)
      return FirmwareUpdateFailure(function, kExecutionFailed,
                                   "Failed to update the boot programmer of the device. Access denied");
  }
  if (m_pCDriver->ReportFirmwareUpdateProgress(15, watch.elapsed())) return kExecutionFailed;
  if (EraseDeviceFirmware() != 0)
    return FirmwareUpdateFailure(function, kExecutionFailed, "Failed to erase firmware from non-volatile memory");
  if (UploadFirmwareAndReboot(content, blockSize, watch) != 0)
    return FirmwareUpdateFailure(function, kExecutionFailed, "Failed to upload the firmware to the device");
  if (WaitForDeviceToReappear(watch) != 0)
    return FirmwareUpdateFailure(function, kExecutionFailed, "Device did not reappear after reboot", false);
  if (keep && LoadUserSets(userSets, watch) != 0)
    return FirmwareUpdateFailure(function, kExecutionFailed, "Failed to load the saved user sets back into the device", false);
  SetUpdateStatus(FirmwareUpdateFinishedText());
  return 0;
}

// -2128 when the settings could not be saved because the device's transport parameters are still locked.
int CGenICamFunc::SaveUserSets(std::string& name, const StopWatch& watch) {
  name = FormatString("%s_%p", ReadS(SlotOf(m_pDevice->entryList(), desSerial)).c_str(), static_cast<void*>(this));
  if (m_pCDriver->ReportFirmwareUpdateProgress(10, watch.elapsed())) return kExecutionFailed;
  const int first = m_pCDriver->SaveSettings(name, kUserSetStorage, 1);
  if (first == 0) return 0;
  if (m_pCDriver->ReportFirmwareUpdateProgress(10, watch.elapsed())) return kExecutionFailed;
  const int second = m_pCDriver->SaveSettings(name, kUserSetStorageFallback, 1);
  if (second == 0) return 0;
  return first == kExecutionProhibited || second == kExecutionProhibited ? kExecutionProhibited : kExecutionFailed;
}

const char* CGenICamFunc::UserSetSaveFailureText(int code) {
  if (code == kExecutionProhibited)
    return "Failed to save the user sets of the device: its settings are still locked for streaming (TLParamsLocked "
           "is set) because the acquisition that just ran has not been stopped yet. Wait until the device is idle "
           "(the acquisition stops shortly after the last image request) or close and reopen the device, then start "
           "the firmware update again; or switch 'KeepUserSets' off to update without keeping the user sets";
  return "Failed to save the user sets of the device";
}

int CGenICamFunc::LoadUserSets(const std::string& name, const StopWatch& watch) {
  const char* function = "zo::CGenICamFunc::LoadUserSets";
  if (name.empty()) return FirmwareUpdateFailure(function, kExecutionFailed, "ERROR: Failed to load the user sets of the device");
  if (m_pCDriver->ReportFirmwareUpdateProgress(95, watch.elapsed())) return kExecutionFailed;
  if (!LoadUserSetsOnce(name, kUserSetStorage)) {
    if (m_pCDriver->ReportFirmwareUpdateProgress(95, watch.elapsed())) return kExecutionFailed;
    if (!LoadUserSetsOnce(name, kUserSetStorageFallback)) {
      // The host's copy stays: the sets are not in the device.
      if (m_setsNotStored.empty()) return kExecutionFailed;
      std::string sets;
      for (const std::string& set : m_setsNotStored) sets += (sets.empty() ? "" : ", ") + set;
      return FirmwareUpdateFailure(function, kExecutionFailed,
                                   "ERROR: The device did not store these user sets again: " + sets);
    }
  }
  if (zoDeleteSetting(name.c_str(), kProcessMemory, 1, 0) != 0 && GetLog())
    GetLog()->writeWarning("%s: Deleting setting failed.\n", function);
  return 0;
}

// A load that could not store every set into the device has not kept them.
bool CGenICamFunc::LoadUserSetsOnce(const std::string& name, int storageFlags) {
  return m_pCDriver->LoadSettings(name, storageFlags, 1, true) == 0 && m_setsNotStored.empty();
}

// The device's own verdict of the last file operation; a device without the status feature is taken at its word.
static bool FileOperationSucceeded(GenICamAdapter* adapter) {
  gapi::CEnumerationPtr status = adapter->GetNodeByName("FileOperationStatus");
  return !status || !gapi::IsReadable(status) || status->ToString(true, true) == "Success";
}

int CGenICamFunc::EraseDeviceFirmware() {
  gapi::CEnumerationPtr file = m_pRemoteDeviceAdapter->GetNodeByName("FileSelector");
  gapi::CEnumerationPtr operation = m_pRemoteDeviceAdapter->GetNodeByName("FileOperationSelector");
  gapi::CCommandPtr execute = m_pRemoteDeviceAdapter->GetNodeByName("FileOperationExecute");
  if (!file || !operation || !execute) throw gapi::LogicalErrorException("The device has no file access features");
  file->FromString("DeviceFirmware");
  operation->FromString("Delete");
  const bool done = GenICamAdapter::ExecuteCommandAndWait(execute, 30, 1000);
  return done && FileOperationSucceeded(m_pRemoteDeviceAdapter) ? 0 : kExecutionFailed;
}

int CGenICamFunc::UploadFirmwareAndReboot(const std::vector<uint8_t>& content, size_t blockSize, const StopWatch& watch) {
  if (m_pCDriver->ReportFirmwareUpdateProgress(25, watch.elapsed())) return kExecutionFailed;
  if (UploadFirmwareFile(content, blockSize, watch) != 0) return kExecutionFailed;
  if (m_pCDriver->DoFirmwareUpdateInfoCallback(90, 86, watch.elapsed())) return kExecutionFailed;
  if (RebootDevice(watch) == 0) return 0;
  m_pCDriver->ReportFirmwareUpdateProgress(-1, watch.elapsed());
  return kExecutionFailed;
}

int CGenICamFunc::UploadFirmwareFile(const std::vector<uint8_t>& content, size_t blockSize, const StopWatch& watch) {
  const char* function = "zo::CGenICamFunc::UploadFirmwareFile";
  gapi::ODevFileStream stream;
  try {
    stream.open(m_pRemoteDeviceAdapter->nodeMap()._Ptr(), "DeviceFirmware", std::ios_base::out | std::ios_base::trunc);
    if (stream.fail()) return FirmwareUpdateFailure(function, kFileAccessError, "ERROR: Failed to upload file to device");
    const size_t block = std::max<size_t>(1, blockSize);
    const size_t pieces = (content.size() + block - 1) / block;
    const size_t reportEvery = content.size() / block / 12 + 1;
    int percentage = 25;
    for (size_t piece = 0; piece < pieces && stream.good(); ++piece) {
      const size_t at = piece * block;
      stream.write(reinterpret_cast<const char*>(content.data() + at),
                   static_cast<std::streamsize>(std::min(block, content.size() - at)));
      if ((piece + 1) % reportEvery == 0) {
        percentage += 5;
        if (m_pCDriver->DoFirmwareUpdateInfoCallback(25, percentage, watch.elapsed())) {
          stream.close();
          return kExecutionFailed;
        }
      }
    }
    stream.flush();
    if (!stream.good()) {
      stream.close();
      return FirmwareUpdateFailure(function, kInternalError, "ERROR: Failed to upload firmware file to device");
    }
    stream.close();
    if (stream.fail()) return FirmwareUpdateFailure(function, kInternalError, "ERROR: Failed to upload firmware file to device");
    gapi::CEnumerationPtr operation = m_pRemoteDeviceAdapter->GetNodeByName("FileOperationSelector");
    gapi::CCommandPtr execute = m_pRemoteDeviceAdapter->GetNodeByName("FileOperationExecute");
    if (!operation || !execute) throw gapi::LogicalErrorException("The device has no file access features");
    gapi::CEnumerationPtr file = m_pRemoteDeviceAdapter->GetNodeByName("FileSelector");
    if (file) file->FromString("DeviceFirmware");
    operation->FromString("ZoFlashWrite", true);
    // A flash write that the device reports as failed is no success, even when the command completed.
    if (GenICamAdapter::ExecuteCommandAndWait(execute, 30, 5000) && FileOperationSucceeded(m_pRemoteDeviceAdapter))
      return 0;
    return FirmwareUpdateFailure(function, kExecutionFailed, "ERROR: Failed to write firmware to non-volatile memory");
  } catch (const Ezo& e) {
    if (stream.is_open()) stream.close();
    return FirmwareUpdateFailure(function, kExecutionFailed,
                                 FormatString("ERROR: Failed to write firmware to non-volatile memory (%s(%d))",
                                              e.message().c_str(), e.code()));
  } catch (const gapi::GenericException& e) {
    LogGenApiException(e, function, __LINE__, GetLog());
    try {
      if (stream.is_open()) stream.close();
    } catch (const gapi::GenericException&) {
      // The device refused the close as well; the failure below says enough.
    }
    return FirmwareUpdateFailure(function, kExecutionFailed, "ERROR: Failed to write firmware to non-volatile memory");
  }
}

int CGenICamFunc::RebootDevice(const StopWatch& watch) {
  const char* function = "zo::CGenICamFunc::RebootDevice";
  try {
    gapi::CEnumerationPtr source = m_pRemoteDeviceAdapter->GetNodeByName("zoDeviceFirmwareSource");
    if (source && gapi::IsReadable(source) && source->ToString(true, true) == "BootSection") {
      const char* text =
          "The device was running from 'BootSection'. Therefore a power cycle (NOT a soft-reset!) is needed NOW to "
          "start the device with the updated firmware.";
      if (GetLog()) GetLog()->writeWarning("%s: %s\n", function, text);
      SetUpdateStatus(text);
      return m_pCDriver->ReportFirmwareUpdateProgress(89, watch.elapsed()) ? kExecutionFailed : 0;
    }
    gapi::CCommandPtr reset = m_pRemoteDeviceAdapter->GetNodeByName("DeviceReset");
    if (!reset) {
      FirmwareUpdateFailure(function, kFeatureNotAvailable,
                            "ERROR: DeviceReset node is invalid. Please disconnect the device from the power supply now "
                            "and close the driver");
      m_pCDriver->ReportFirmwareUpdateProgress(89, watch.elapsed());
      return kFeatureNotAvailable;
    }
    if (GenICamAdapter::ExecuteCommandAndWait(reset, 5, 1000)) return 0;
    FirmwareUpdateFailure(function, kExecutionFailed,
                          "ERROR: Failed to reset the device. Please disconnect the device from the power supply now and "
                          "close the driver");
    m_pCDriver->ReportFirmwareUpdateProgress(89, watch.elapsed());
    return kExecutionFailed;
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: %s(%s(%d)).\n", function, "ERROR: Failed to reset device", e.message().c_str(), e.code());
    SetUpdateStatus("ERROR: Failed to reset device");
    return kExecutionFailed;
  } catch (const gapi::GenericException& e) {
    LogGenApiException(e, function, __LINE__, GetLog());
    return FirmwareUpdateFailure(function, kExecutionFailed, "ERROR: Failed to reset device");
  }
}

// One phase of the wait: enumerate, then look at the entry's State, at most kReappearPolls times.
// The bound is the polls' time as well: an enumeration pass takes time of its own.
bool CGenICamFunc::WaitForDeviceState(int32_t state, int firstPollReport, const StopWatch& watch, int64_t lostBefore) {
  const HOBJ stateProperty = SlotOf(m_pDevice->entryList(), desState);
  const auto deadline = std::chrono::steady_clock::now() + kReappearPolls * kReappearPollInterval;
  for (int poll = 0; poll < kReappearPolls && (poll == 0 || std::chrono::steady_clock::now() < deadline); ++poll) {
    std::this_thread::sleep_for(kReappearPollInterval);
    if (poll == 0 && firstPollReport) m_pCDriver->ReportFirmwareUpdateProgress(firstPollReport, watch.elapsed());
    if (TorvikEnumerator* enumerator = TorvikEnumerator::Instance()) enumerator->Enumerate();
    if (ReadI(stateProperty, -1) == state) return true;
    if (lostBefore >= 0 && m_pDevice->LostCount() != lostBefore) return true;
  }
  return false;
}

int CGenICamFunc::WaitForDeviceToReappear(const StopWatch& watch) {
  const char* function = "zo::CGenICamFunc::WaitForDeviceToReappear";
  {
    DriverDetached detached(m_pDevice);
    // On the loopback link the device may go and come back within one pass (its interface made anew).
    if (!WaitForDeviceState(dsAbsent, 0, watch, m_pDevice->LostCount())) {
      m_pCDriver->ReportFirmwareUpdateProgress(-1, watch.elapsed());
      return FirmwareUpdateFailure(function, kExecutionFailed,
                                   "ERROR: The device did not start the reboot process within the expected duration");
    }
    if (!WaitForDeviceState(dsPresent, 90, watch)) {
      m_pCDriver->ReportFirmwareUpdateProgress(-1, watch.elapsed());
      return FirmwareUpdateFailure(function, kExecutionFailed,
                                   "ERROR: The device did not reappear within the expected duration");
    }
  }
  ReconnectAfterReboot();
  return 0;
}

// The device came back as a new device of the producer: this object leaves the old handles and takes the new ones.
void CGenICamFunc::ReconnectAfterReboot() {
  OnRemoval();
  m_pDevice->Close();
  if (const int32_t result = m_pDevice->Open(m_pDevice->GetDesiredAccess()); result != 0) {
    if (GetLog())
      GetLog()->writeError("%s: The device could not be opened again after its reboot(%d).\n",
                           "zo::CGenICamFunc::WaitForDeviceToReappear", result);
    return;
  }
  OnArrival();
}

}  // namespace zo
