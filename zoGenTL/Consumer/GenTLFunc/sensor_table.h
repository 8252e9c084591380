// The sensor table and the model table that give a GenTL device its colour-correction preset.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zo {

constexpr int32_t kSensorPresetDeviceSpecific = 0x11000;

// Sensor name -> (sensor number, preset); built on first use, kept until the process ends.
// Thread-safe (a function-local static).
const std::map<std::string, std::pair<int32_t, int32_t>>& GetSensorTable();

// One product-name pattern of a camera family ('*' matches one character; a trailing '*' the rest).
struct ModelPattern {
  const char* pattern;
  int32_t preset;
};
struct ModelFamily {
  const char* prefix;
  std::vector<ModelPattern> patterns;
};

// The maker's camera families with their model patterns, in matching order.
const std::vector<ModelFamily>& GetModelTable();

bool MatchesModelPattern(const std::string& pattern, const std::string& name);
// The preset of the first matching pattern of the family whose prefix starts the product name;
// kSensorPresetDeviceSpecific when none matches.
int32_t FindModelPreset(const std::vector<ModelFamily>& table, const std::string& product);
// The preset of a sensor name; kSensorPresetDeviceSpecific when the table does not hold it.
int32_t FindSensorPreset(const std::string& sensorName);

}  // namespace zo
