// zo::TorvikEnumerator: family, class and firmware version of a detected device; its entry is created or refreshed.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "device_torvik.h"
#include "driver_framework/device_enumerator.h"
#include "objmodel/objmodel.h"
#include "producer_adapter.h"
#include "support/device_family.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"
#include "torvik_enumerator.h"

namespace zo {

namespace {

// The maker's USB3 product-series codes (a five-character code and the three characters in its middle).
constexpr const char kUSB3SeriesCode[] = "2ZE01";
constexpr const char kUSB3SeriesShortCode[] = "ZE0";

enum class InfoStyle { None, FW, Generic, TorvikS };

// Skip to the first digit; at most four dot parts, each clamped to 0..255; the last part in bits 0..7.
int32_t ParseFirmwareVersion(const std::string& text) {
  const size_t start = text.find_first_of("0123456789");
  if (start == std::string::npos) return 0;
  std::vector<std::string> parts;
  SplitString(text.substr(start), ".", parts);
  if (parts.size() > 4) parts.resize(4);
  uint32_t value = 0;
  for (const std::string& part : parts) {
    const long n = std::strtol(part.c_str(), nullptr, 10);
    value = (value << 8) | static_cast<uint32_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
  }
  return static_cast<int32_t>(value);
}

bool MatchesProductCodePattern(const std::string& text, const std::string& prefix) {
  std::vector<std::string> parts;
  SplitString(text, "-", parts);
  return parts.size() == 4 && parts[0].size() == 3 && parts[1].size() == 6 && parts[2].size() == 6 &&
         parts[3].size() == 4 && parts[3].rfind(prefix, 0) == 0;
}

int32_t USB3FamilyCode(const DetectedDeviceInfo& record) {
  const std::string id = ToLower(record.deviceID);
  if ((id.find("vid7b3d") != std::string::npos || id.find("vid6c1e") != std::string::npos) &&
      id.find("pid5533") != std::string::npos)
    return 0x20000;
  if (!DeviceTorvik::IsOwnMakersDevice(record.vendor)) return 0;
  if (ToLower(record.model).find("usbcamdrv3") != std::string::npos) return 0x20000;
  const std::string code = DeviceTorvik::GetProductCodeFromManufacturerInfo(record.manufacturerSpecificInfo);
  if (!code.empty() && code[0] == '2' && code.find(kUSB3SeriesCode) != std::string::npos) return 0x20000;
  if (MatchesProductCodePattern(code, kUSB3SeriesShortCode)) return 0x20000;
  if (code.size() > 3 && code[0] == '2' && std::isdigit(static_cast<unsigned char>(code[2])) &&
      std::isdigit(static_cast<unsigned char>(code[3])) && (code.size() < 5 || std::isdigit(static_cast<unsigned char>(code[4]))))
    return 0x20000;
  return 0;
}

InfoStyle FamilySettings(DetectedDeviceInfo& record) {
  switch (record.deviceFamilyCode) {
    case 0x1000A: record.defaultRequestCount = 25; return InfoStyle::Generic;
    case 0x30001: case 0x30002: case 0x30003: case 0x40000:
      record.deviceClass = 2;
      record.defaultRequestCount = 6;
      return InfoStyle::FW;
    case 0x30004: record.defaultRequestCount = 10; return InfoStyle::Generic;
    case 0x50000: record.defaultRequestCount = 32; return InfoStyle::Generic;
    case 0x10009: record.deviceClass = 4; return InfoStyle::Generic;
    case 0x10002: return InfoStyle::TorvikS;
    case 0x10003: case 0x10005: case 0x10006: case 0x10007: case 0x1000B: case 0x20000: return InfoStyle::Generic;
    default: return InfoStyle::None;
  }
}

}  // namespace

void TorvikEnumerator::ParseManufacturerSpecificInfo(DetectedDeviceInfo& record) {
  zo::ParseManufacturerSpecificInfo(record, m_macSet, m_log);
}

void ParseManufacturerSpecificInfo(DetectedDeviceInfo& record, const std::set<std::string>& macsTreatedAsTorvikS,
                                   LogMsgWriter* log) {
  const char* function = "zo::TorvikEnumerator::ParseManufacturerSpecificInfo";
  if (record.transportType == "U3V") {
    record.deviceFamilyCode = USB3FamilyCode(record);
  } else {
    const uint32_t macLow = static_cast<uint32_t>(record.macAddress);
    const uint32_t macHigh = static_cast<uint32_t>(record.macAddress >> 32);
    if (IsOwnMakersMACAddress(macLow, macHigh) || DeviceTorvik::IsOwnMakersDevice(record.vendor)) {
      record.deviceFamilyCode = IdentifyDeviceFamily(record.model, record.manufacturerSpecificInfo, macLow, macHigh);
    } else if (!macsTreatedAsTorvikS.empty()) {
      char text[32];
      const uint64_t m = record.macAddress;
      std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", unsigned(m >> 40) & 0xff, unsigned(m >> 32) & 0xff,
                    unsigned(m >> 24) & 0xff, unsigned(m >> 16) & 0xff, unsigned(m >> 8) & 0xff, unsigned(m) & 0xff);
      if (macsTreatedAsTorvikS.count(ToLower(text))) record.deviceFamilyCode = 0x10002;
    }
  }
  const InfoStyle style = FamilySettings(record);
  auto invalid = [&](const std::string& item) {
    if (log)
      log->writeError("%s: Invalid manufacturer specific string entry(%s) detected while processing device %s. Skipped.\n",
                        function, item.c_str(), record.deviceKey.c_str());
  };
  auto unsupported = [&](const std::string& item) {
    if (log)
      log->writeWarning("%s: Unsupported manufacturer specific string entry(%s) detected while processing device %s. "
                          "Skipped.\n",
                          function, item.c_str(), record.deviceKey.c_str());
  };
  std::vector<std::string> items;
  if (style == InfoStyle::FW || style == InfoStyle::Generic) {
    SplitString(record.manufacturerSpecificInfo, ";", items);
    for (size_t i = 0; i < items.size(); ++i) {
      std::vector<std::string> kv;
      SplitString(items[i], "=", kv);
      if (kv.size() != 2) {
        if (style == InfoStyle::FW || i + 1 < items.size()) invalid(items[i]);
        continue;
      }
      if (kv[0] == "FW") {
        record.firmwareVersion = style == InfoStyle::FW ? ParseFirmwareVersion(kv[1])
                                                        : static_cast<int32_t>(ParseVersionNumber(kv[1], {8, 8, 12, 4}));
        record.firmwareVersionText = kv[1];
      } else if (!(style == InfoStyle::FW && (kv[0] == "CPU" || kv[0] == "REV"))) {
        unsupported(items[i]);
      }
    }
  } else if (style == InfoStyle::TorvikS) {
    SplitString(record.version, " ", items);
    for (const std::string& item : items) {
      std::vector<std::string> kv;
      SplitString(item, ":", kv);
      if (kv.size() != 2) {
        invalid(item);
        continue;
      }
      if (kv[0] == "Firmware") {
        record.firmwareVersion = ParseFirmwareVersion(kv[1]);
        const size_t first = kv[1].find_first_not_of("v0");
        record.firmwareVersionText = first == std::string::npos ? std::string() : kv[1].substr(first);
      } else if (kv[0] != "FPGA") {
        unsupported(item);
      }
    }
  }
}

// New entries stop while the object model has less than its reserve of lists left (ObjectModelHasListRoom).
// Probed every kProbeInterval new entries (and after a refusal).
bool TorvikEnumerator::HasRoomForNewEntry(const DetectedDeviceInfo& record) {
  constexpr int kProbeInterval = 16;
  if (!m_listRoomKnown || ++m_entriesSinceProbe >= kProbeInterval) {
    m_entriesSinceProbe = 0;
    m_listRoomLeft = ObjectModelHasListRoom();
    m_listRoomKnown = m_listRoomLeft;  // a refusal is probed again at the next entry
  }
  if (!m_listRoomLeft && m_log)
    m_log->writeError("%s: The object model has no room for more lists; device %s is not listed.\n",
                      "zo::TorvikEnumerator::ProcessDetectedDevice", record.deviceKey.c_str());
  return m_listRoomLeft;
}

void TorvikEnumerator::ProcessDetectedDevice(DetectedDeviceInfo& record) {
  if (record.deviceKey.empty()) return;
  ParseManufacturerSpecificInfo(record);
  DeviceTorvik* entry = nullptr;
  if (DeviceBase* found = FindDevice(record.deviceKey)) {
    entry = dynamic_cast<DeviceTorvik*>(found);
    if (!entry) return;
    try {
      entry->UpdatePropsCustom(record);
    } catch (const Ezo& e) {
      if (m_log)
        m_log->writeError("%s: Exception while refreshing device %s: %s(%d)\n", "zo::TorvikEnumerator::ProcessDetectedDevice",
                          record.deviceKey.c_str(), e.message().c_str(), e.code());
    }
  } else {
    if (!HasRoomForNewEntry(record)) return;
    const int32_t number = m_nextEntryNumber++;
    try {
      auto device = std::make_unique<DeviceTorvik>(m_deviceList, record, number);
      entry = device.get();
      AddDevice(std::move(device));
    } catch (const Ezo& e) {
      if (m_log)
        m_log->writeError("%s: Exception occurred while generating new device entry: %s(%d)\n",
                          "zo::TorvikEnumerator::ProcessDetectedDevice", e.message().c_str(), e.code());
      return;
    }
  }
  try {
    // Its interface was made anew since the entry connected: the connection is gone, though the device
    // was never missing from a pass; it is connected again as a device that came back.
    const bool remade = std::any_of(record.interfaces.begin(), record.interfaces.end(), [&](const auto& i) {
      return m_remadeInterfaces.count({record.producerAdapter, i.first}) != 0;
    });
    if (remade && entry->deviceHandle()) entry->OnDeviceLost();
    entry->ValidateConnection(record.ipAddress);
    entry->SetOpenState(entry->deviceHandle() != nullptr);
    entry->UpdateDeviceState();
  } catch (const Ezo& e) {
    if (m_log)
      m_log->writeError("%s: Exception while updating the state of device %s: %s(%d)\n",
                        "zo::TorvikEnumerator::ProcessDetectedDevice", record.deviceKey.c_str(), e.message().c_str(),
                        e.code());
  }
}

}  // namespace zo
