// The registry database of DirectShow device slots: entry n ("Device" n) belongs to slot n.
#pragma once

#include <string>

namespace zoORVANT::duzudav {
class Device;
}

// "SOFTWARE\Ostrand\Settings\DirectShow\InstallInfo" of the system scope.
extern const wchar_t* const kDeviceDatabaseKey;
extern const wchar_t* const kDirectShowKey;

int ReadDeviceCount();
// The stored count when it lies within the slots that have a filter (the library never writes more);
// else the entries present there, written back.
int RepairDeviceCount();
// Writes only when the base key exists.
void WriteDeviceCount(int count);
bool ReadDeviceEntry(int n, std::string* product, std::string* serial, std::string* friendlyName,
                     std::string* classIdText = nullptr);
// The first entry with exactly this serial within the (repaired) count, -1 when none.
int FindDeviceEntryBySerial(const std::string& serial);
void WriteDeviceEntry(int n, const std::string& product, const std::string& serial, const std::string& friendlyName);
std::string MakeFriendlyName(zoORVANT::duzudav::Device* device);
// Adds every present device that has no entry yet; false when the device manager cannot start.
bool AddAllDevicesToDatabase();
void ClearDeviceDatabase();
