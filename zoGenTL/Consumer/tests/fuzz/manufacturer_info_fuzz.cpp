// Fuzz target: the identity a device reports (transport type, model, vendor, version, manufacturer-
// specific information, MAC address), one per line, read into its family, class and firmware version.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "enumerator_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::string tlType, model, vendor, version, info, rest;
  std::getline(in, tlType);
  std::getline(in, model);
  std::getline(in, vendor);
  std::getline(in, version);
  std::getline(in, info);
  std::getline(in, rest, '\0');
  uint64_t mac = 0;
  std::memcpy(&mac, rest.data(), rest.size() < sizeof mac ? rest.size() : sizeof mac);
  zo::DetectedDeviceInfo record(nullptr, tlType, rest, "key", model, vendor, info, version, "", mac, {}, "", "", false);
  static const std::set<std::string> macs{"00:0c:8d:00:00:01"};
  zo::ParseManufacturerSpecificInfo(record, macs, nullptr);
  return 0;
}
