// The sensor table, the model table and the detection of a device's colour-correction preset.
#include "sensor_table.h"

#include "device_torvik.h"
#include "driver_framework/device_entry.h"
#include "gentl_func.h"
#include "gentl_func_helpers.h"
#include "genicam/genicam_adapter.h"

namespace zo {

using namespace platform::genapi;

// Gives a GenTL device its colour-correction preset in two steps. The product name is tried first
// against the prefix and the patterns of a camera family, and a hit there settles the matter. Only
// when this yields kSensorPresetDeviceSpecific is a sensor name read from the remote device's node
// map and looked up in the sensor table. Both tables are function-local statics that are handed
// out by const reference, so callers share them without a lock.
const std::map<std::string, std::pair<int32_t, int32_t>>& GetSensorTable() {
  // Keys are matched exactly, so variants such as "ICX674_2T" need a row of their own. Several
  // sensors may share a preset: IMX250 (46) and IMX264 (52) both give 0x2001001c. Of two rows with
  // the same name only one would be kept, without any error.
  static const std::map<std::string, std::pair<int32_t, int32_t>> table = {
      {"ICX424", {2, 0x20010007}},      {"ICX274", {3, 0x2001000c}},     {"ICX445", {7, 0x2001000a}},
      {"MT9V034", {8, 0x20010001}},     {"ICX414", {9, 0x20010008}},     {"ICX267", {10, 0x2001000b}},
      {"ICX424_3CCD", {12, 0x20010007}}, {"ICX655", {13, 0x2001000d}},   {"MT9M023", {14, 0x20010003}},
      {"ICX625", {15, 0x20010019}},     {"MT9P031", {16, 0x20010006}},   {"MT9M021", {17, 0x20010002}},
      {"ICX415", {18, 0x20010009}},     {"EV76C560", {19, 0x20010004}},  {"CMV2000", {20, 0x20010012}},
      {"CMV4000", {22, 0x20010013}},    {"ICX674", {24, 0x2001000e}},    {"ICX694", {25, 0x2001000f}},
      {"MT9M024", {26, 0x20010003}},    {"MT9J003", {27, 0x20010011}},   {"ICX814", {28, 0x20010010}},
      {"ICX674_2T", {29, 0x2001000e}},  {"ICX694_2T", {30, 0x2001000f}}, {"ICX814_2T", {31, 0x20010010}},
      {"EV76C570", {33, 0x20010014}},   {"MT9F002", {34, 0x2001001a}},   {"MT9M031", {35, 0x20010002}},
      {"MT9M034", {36, 0x20010003}},    {"AR0331", {37, 0x20010015}},    {"IMX174", {39, 0x20010017}},
      {"ICX834", {40, 0x20010018}},     {"ICX834_2T", {41, 0x20010018}}, {"ICX695", {42, 0x2001000f}},
      {"ICX815", {43, 0x20010010}},     {"EV76C570_AxT6", {44, 0x20010014}}, {"IMX249", {45, 0x2001001b}},
      {"IMX250", {46, 0x2001001c}},     {"IMX252", {50, 0x2001001c}},    {"IMX250_", {51, 0x2001001c}},
      {"IMX264", {52, 0x2001001c}},     {"IMX265", {53, 0x2001001c}},    {"IMX255", {54, 0x2001001c}},
      {"IMX267", {55, 0x2001001c}},     {"IMX253", {56, 0x2001001c}},    {"IMX287", {57, 0x2001001c}},
      {"IMX273", {58, 0x2001001c}},     {"IMX252_", {59, 0x2001001c}},   {"IMX304", {60, 0x2001001c}},
      {"IMX253_", {61, 0x2001001c}},    {"IMX255_", {62, 0x2001001c}},   {"IMX420", {63, 0x20010027}},
      {"IMX428", {64, 0x20010027}},     {"IMX178", {65, 0x20010026}},    {"IMX425", {66, 0x20010027}},
      {"IMX432", {67, 0x20010027}},     {"IMX250_POL", {68, 0x2001001c}}, {"IMX342", {69, 0x2001001c}},
      {"IMX226", {70, 0x20010026}},     {"IMX183", {71, 0x20010028}},    {"IMX430", {72, 0x20010027}},
      {"IMX367", {75, 0x2001001c}},     {"IMX387", {76, 0x2001001c}},    {"IMX392", {83, 0x2001001c}},
      {"IMX540", {77, 0x20010029}},     {"IMX541", {78, 0x20010029}},    {"IMX542", {79, 0x20010029}},
      {"IMX545", {87, 0x20010029}},     {"IMX546", {88, 0x20010029}},    {"IMX547", {89, 0x20010029}},
      {"IMX530", {74, 0x20010029}},     {"IMX531", {80, 0x20010029}},    {"IMX532", {81, 0x20010029}},
      {"IMX535", {84, 0x20010029}},     {"IMX536", {85, 0x20010029}},    {"IMX537", {86, 0x20010029}},
      {"IMX565", {91, 0x20010029}},     {"IMX567", {93, 0x20010029}},    {"IMX568", {99, 0x20010029}},
  };
  return table;
}

// The model designations are the maker's; the families are recognised by their prefix, and a
// family without known rows leaves the decision to the sensor name.
const std::vector<ModelFamily>& GetModelTable() {
  static const std::vector<ModelFamily> table = {
      {"zoTorvik-", {}},
      {"zoPendra3-", {}},
      {"KTR DQ-J", {}},
  };
  return table;
}

// The lengths decide how much is compared, then the characters are compared one by one, with case.
bool MatchesModelPattern(const std::string& pattern, const std::string& name) {
  size_t compared = pattern.size();
  if (pattern.size() > name.size()) {
    // Surplus pattern characters must all be '*', which then stand for nothing: "AB*" matches
    // "AB", while "ABC" does not.
    if (pattern.find_first_not_of('*', name.size()) != std::string::npos) return false;
    compared = name.size();
  } else if (pattern.size() < name.size()) {
    // A shorter pattern needs a trailing '*': "A*" against "A123" compares one character. The
    // empty() test must come first, because back() is undefined on an empty string.
    if (pattern.empty() || pattern.back() != '*') return false;
    compared = pattern.size() - 1;
  }
  for (size_t i = 0; i < compared; ++i)
    if (pattern[i] != '*' && pattern[i] != name[i]) return false;
  return true;
}

int32_t FindModelPreset(const std::vector<ModelFamily>& table, const std::string& product) {
  for (const ModelFamily& family : table) {
    const std::string prefix = family.prefix;
    // A product name shorter than the prefix simply compares unequal here, so the substr() below
    // stays within the string.
    if (product.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = product.substr(prefix.size());
    for (const ModelPattern& row : family.patterns)
      if (MatchesModelPattern(row.pattern, rest)) return row.preset;
    // The first family whose prefix fits has the last word; later families are not tried. A longer
    // prefix must therefore stand before a shorter one that it starts with.
    return kSensorPresetDeviceSpecific;
  }
  return kSensorPresetDeviceSpecific;
}

int32_t FindSensorPreset(const std::string& sensorName) {
  const auto& table = GetSensorTable();
  const auto it = table.find(sensorName);
  // The inner pair is (sensor number, preset), so second.second is the preset.
  return it == table.end() ? kSensorPresetDeviceSpecific : it->second.second;
}

void CGenTLFunc::DetectSensorColourPreset() {
  m_sensorColorInfo = FindModelPreset(GetModelTable(), ReadEntryS(m_pDevice->entryList(), desProduct));
  // Without a remote adapter there is no node map to ask, and the device-specific value stays.
  if (m_sensorColorInfo != kSensorPresetDeviceSpecific || !m_pRemoteDeviceAdapter) return;
  INodeMap* map = m_pRemoteDeviceAdapter->nodeMap()._Ptr();
  CStringPtr name = map->GetNode("SensorName");
  // The second node is asked only if the first gave no string node, not if that node is merely
  // unreadable.
  if (!name) name = map->GetNode("zoDeviceSensorName");
  if (IsReadableNode(name)) m_sensorColorInfo = FindSensorPreset(name->GetValue());
}

}  // namespace zo
