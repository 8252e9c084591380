// The registry database of device slots.
#include "registry_database.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "reg_access.h"
#include "slot_table.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

using namespace platform;

const wchar_t* const kDeviceDatabaseKey = L"SOFTWARE\\Ostrand\\Settings\\DirectShow\\InstallInfo";
const wchar_t* const kDirectShowKey = L"SOFTWARE\\Ostrand\\Settings\\DirectShow";

namespace {

std::wstring EntryKey(int n) { return std::wstring(kDeviceDatabaseKey) + L"\\Device" + std::to_wstring(n); }

int ParseCount(const std::wstring& text) {
  return int(std::wcstol(text.c_str(), nullptr, 10));  // leading blanks are skipped
}

}  // namespace

int ReadDeviceCount() {
  CRegistry registry;
  if (!registry.open(kDeviceDatabaseKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE)) return 0;
  const CRegEntry& count = registry.entry(L"DeviceCount");
  switch (count.type()) {
    case CRegEntry::ceString: return ParseCount(count.asText());
    case CRegEntry::ceDword: return int(count.dword());
    case CRegEntry::ceBinary: {
      std::wstring text;  // UTF-16 text
      const auto& bytes = count.binary();
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text += wchar_t(bytes[i] | (bytes[i + 1] << 8));
      return ParseCount(text);
    }
    default: return 0;
  }
}

void WriteDeviceCount(int count) {
  if (!CRegistry::keyExists(kDeviceDatabaseKey, HKEY_LOCAL_MACHINE)) return;
  CRegistry registry;
  if (!registry.open(kDeviceDatabaseKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | KEY_SET_VALUE)) return;
  char text[16];
  std::snprintf(text, sizeof text, "% d", count);
  registry.entry(L"DeviceCount").setString(Utf8ToWide(text));
}

bool ReadDeviceEntry(int n, std::string* product, std::string* serial, std::string* friendlyName,
                     std::string* classIdText) {
  if (n < 0) return false;
  CRegistry registry;
  if (!registry.open(EntryKey(n), HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE)) return false;
  if (product) *product = WideToUtf8(registry.entry(L"Product").asText());
  if (serial) *serial = WideToUtf8(registry.entry(L"Serial").asText());
  if (friendlyName) *friendlyName = WideToUtf8(registry.entry(L"FriendlyName").asText());
  if (classIdText) *classIdText = WideToUtf8(registry.entry(L"Guid").asText());
  return true;
}

int RepairDeviceCount() {
  const int stored = ReadDeviceCount();
  if (stored >= 0 && stored <= kSlotCount) return stored;
  // A count past the slots with a filter or below 0 is not ours: count the entries there are, within them.
  int present = 0;
  while (present < kSlotCount && CRegistry::keyExists(EntryKey(present), HKEY_LOCAL_MACHINE)) ++present;
  WriteDeviceCount(present);
  return present;
}

int FindDeviceEntryBySerial(const std::string& serial) {
  const int count = RepairDeviceCount();
  for (int n = 0; n < count; ++n) {
    std::string entrySerial;
    if (ReadDeviceEntry(n, nullptr, &entrySerial, nullptr) && entrySerial == serial) return n;
  }
  return -1;
}

void WriteDeviceEntry(int n, const std::string& product, const std::string& serial, const std::string& friendlyName) {
  if (n < 0) return;
  CRegistry registry(CRegistry::crCreate);
  if (!registry.open(EntryKey(n), HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | KEY_SET_VALUE)) return;
  registry.entry(L"Product").setString(Utf8ToWide(product));
  registry.entry(L"Serial").setString(Utf8ToWide(serial));
  registry.entry(L"FriendlyName").setString(Utf8ToWide(friendlyName));
  const CLSID slot = SlotClassId(n);
  wchar_t* text = nullptr;
  if (n < kSlotCount && UuidToStringW(&slot, &text) == RPC_S_OK) {
    registry.entry(L"Guid").setString(text);
    RpcStringFreeW(&text);
  }
}

std::string MakeFriendlyName(zoORVANT::duzudav::Device* device) {
  if (!device) return {};
  return device->product.readS() + "_" + device->serial.readS();
}

bool AddAllDevicesToDatabase() {
  try {
    zoORVANT::duzudav::DeviceManager manager;
    manager.updateInternalDeviceList();
    int count = RepairDeviceCount();
    for (unsigned i = 0; i < manager.deviceCount(); ++i) {
      zoORVANT::duzudav::Device* device = manager.getDevice(i);
      const std::string serial = device->serial.readS();
      if (FindDeviceEntryBySerial(serial) != -1) continue;
      WriteDeviceEntry(count, device->product.readS(), serial, MakeFriendlyName(device));
      WriteDeviceCount(++count);
    }
    return true;
  } catch (const zoORVANT::duzudav::OrvantDuzudavException&) {
    return false;  // the device manager could not start; the database keeps what it had
  }
}

void ClearDeviceDatabase() {
  if (!CRegistry::keyExists(kDeviceDatabaseKey, HKEY_LOCAL_MACHINE)) return;
  WriteDeviceCount(0);
  for (int n = 0;; ++n) {
    if (CRegistry::keyExists(EntryKey(n), HKEY_LOCAL_MACHINE)) {
      CRegistry entry;
      entry.open(EntryKey(n), HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE);
      entry.deleteKey();
      continue;
    }
    CRegistry directShow(CRegistry::crCreate);
    directShow.open(kDirectShowKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE);
    directShow.deleteKey();
    return;
  }
}
