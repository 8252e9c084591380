// The X cameras' burst count, HDR and lookup tables: from the setting into the record, and from the
// record onto the camera.
#include "torvik_x_mapping.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "driver_framework/hdr_features.h"
#include "gentl_func_helpers.h"
#include "list_utils.h"
#include "support/access_layer.h"
#include "support/log_writer.h"

namespace zo {

namespace gapi = platform::genapi;

namespace {
constexpr const char kUpdateFunction[] = "zo::CTorvikXFunc::UpdateSensorCustom";
constexpr int kCameraBurstFrameCount = 21;
constexpr int kCameraHDRControl = 22;
constexpr int32_t kLUTImplementationHardware = 0;
constexpr int32_t kMapping10To10 = 0xA000A;
constexpr int32_t kMapping12To10 = 0xC000A;

template <typename T>
gapi::CPointer<T> Lookup(gapi::INodeMap* map, const char* name) {
  gapi::CPointer<T> p = map->GetNode(name);
  return p && gapi::IsImplemented(p) ? p : gapi::CPointer<T>();
}

HOBJ ContentEntry(HOBJ list, unsigned index) { return ComponentRef(ComponentRef(list).contentList()).listEntry(index); }

void SetBooleanIfWritable(gapi::IBoolean* feature, bool value) {
  if (feature && gapi::IsWritable(feature)) feature->SetValue(value, true);
}
void SetIntegerIfWritable(gapi::IInteger* feature, int64_t value) {
  if (feature && gapi::IsWritable(feature)) feature->SetValue(value, true);
}

// The value, minimum and maximum of a knee-point entry from an integer feature.
void WriteKneeEntry(HOBJ point, unsigned index, gapi::IInteger* feature, bool withValue) {
  ComponentRef entry(ContentEntry(point, index));
  entry.writeI(static_cast<int32_t>(feature->GetMin()), plMinValue);
  entry.writeI(static_cast<int32_t>(feature->GetMax()), plMaxValue);
  if (withValue) entry.writeI(static_cast<int32_t>(feature->GetValue()));
}
}  // namespace

void SetEnumerationFeatureIfWritable(gapi::IEnumeration* feature, const std::string& text) {
  if (feature && gapi::IsWritable(feature)) feature->FromString(text.c_str(), true);
}

void TorvikXHDRFeatures::Bind(gapi::INodeMap* map) {
  HDREnable = Lookup<gapi::IBoolean>(map, "HDREnable");
  HDRMode = Lookup<gapi::IEnumeration>(map, "HDRMode");
  HDRParameterIndex = Lookup<gapi::IInteger>(map, "HDRParameterIndex");
  HDRVoltage_mV = Lookup<gapi::IInteger>(map, "HDRVoltage_mV");
  HDRExposure_ppm = Lookup<gapi::IInteger>(map, "HDRExposure_ppm");
  standardComplete = HDREnable && HDRMode && HDRParameterIndex && HDRVoltage_mV && HDRExposure_ppm;
  zoHDREnable = Lookup<gapi::IBoolean>(map, "zoHDREnable");
  zoHDRPreset = Lookup<gapi::IEnumeration>(map, "zoHDRPreset");
  zoHDRSelector = Lookup<gapi::IEnumeration>(map, "zoHDRSelector");
  zoHDRVoltage1 = Lookup<gapi::IInteger>(map, "zoHDRVoltage1");
  zoHDRVoltage2 = Lookup<gapi::IInteger>(map, "zoHDRVoltage2");
  zoHDRExposure1 = Lookup<gapi::IInteger>(map, "zoHDRExposure1");
  zoHDRExposure2 = Lookup<gapi::IInteger>(map, "zoHDRExposure2");
  dualKneeComplete = zoHDREnable && zoHDRPreset && zoHDRSelector && zoHDRVoltage1 && zoHDRVoltage2 &&
                     zoHDRExposure1 && zoHDRExposure2;
}

void TorvikXLUTFeatures::Bind(gapi::INodeMap* map) {
  LUTSelector = Lookup<gapi::IEnumeration>(map, "LUTSelector");
  LUTEnable = Lookup<gapi::IBoolean>(map, "LUTEnable");
  LUTIndex = Lookup<gapi::IInteger>(map, "LUTIndex");
  LUTValue = Lookup<gapi::IInteger>(map, "LUTValue");
  LUTValueAll = Lookup<gapi::IRegister>(map, "LUTValueAll");
  lutComplete = LUTSelector && LUTEnable && LUTIndex && LUTValue && LUTValueAll;
  lutCount = 0;
  if (LUTSelector && gapi::IsReadable(LUTSelector)) {
    gapi::NodeList_t entries;
    LUTSelector->GetEntries(entries);
    // The record holds four tables; a camera with more selector entries gets its first four.
    lutCount = static_cast<int32_t>(std::min<size_t>(entries.size(), kMaxLUTs));
  }
}

const char* TorvikXMapping::SelectorName(int channel, int lutCount) {
  switch (channel) {
    case 0: return lutCount == 1 ? "Luminance" : "Green";
    case 1: return "Red";
    case 2: return "Green";
    case 3: return "Blue";
    default: return nullptr;
  }
}

const char* TorvikXMapping::SelectorAlternative(int channel, int lutCount) {
  if (channel == 0) return lutCount == 1 ? nullptr : "GreenRed";
  return channel == 2 ? "GreenBlue" : nullptr;
}

void TorvikXMapping::UpdateHDRFeatures(HOBJ hdrList) {
  if (m_hdr.standardComplete) {
    ComponentRef(ContentEntry(hdrList, hdrEnable)).writeI(m_hdr.HDREnable->GetValue() ? 1 : 0);
    ComponentRef(ContentEntry(hdrList, hdrMode)).writeS(m_hdr.HDRMode->ToString().c_str());
    const HOBJ points = ContentEntry(hdrList, hdrKneePoints);
    const int maximum = std::min(ComponentRef(ContentEntry(hdrList, hdrKneePointCount)).readI(plMaxValue),
                                 static_cast<int32_t>(ComponentRef(points).listSize()));
    for (int t = 0; t < maximum; ++t) {
      m_hdr.HDRParameterIndex->SetValue(t, true);
      const HOBJ point = ComponentRef(ComponentRef(points).contentList()).listEntry(static_cast<unsigned>(t));
      WriteKneeEntry(point, hdrKneePointControlVoltage, m_hdr.HDRVoltage_mV, true);
      WriteKneeEntry(point, hdrKneePointExposure, m_hdr.HDRExposure_ppm, true);
    }
  } else if (m_hdr.dualKneeComplete) {
    ComponentRef(ContentEntry(hdrList, hdrEnable)).writeI(m_hdr.zoHDREnable->GetValue() ? 1 : 0);
    std::string preset = m_hdr.zoHDRPreset->ToString().c_str();
    preset = preset.size() > 15 ? preset.substr(15) : std::string();  // without "zoDualKneePoint"
    if (!preset.empty() && std::isdigit(static_cast<unsigned char>(preset[0]))) preset = "Fixed" + preset;
    ComponentRef(ContentEntry(hdrList, hdrMode)).writeS(preset);
    const HOBJ points = ComponentRef(ContentEntry(hdrList, hdrKneePoints)).contentList();
    const unsigned count = std::min(2u, ComponentRef(ContentEntry(hdrList, hdrKneePoints)).listSize());
    gapi::IInteger* voltages[2] = {m_hdr.zoHDRVoltage1, m_hdr.zoHDRVoltage2};
    gapi::IInteger* exposures[2] = {m_hdr.zoHDRExposure1, m_hdr.zoHDRExposure2};
    for (unsigned t = 0; t < count; ++t) {
      const HOBJ point = ComponentRef(points).listEntry(t);
      WriteKneeEntry(point, hdrKneePointControlVoltage, voltages[t], gapi::IsReadable(voltages[t]));
      WriteKneeEntry(point, hdrKneePointExposure, exposures[t], gapi::IsReadable(exposures[t]));
    }
  }
}

void TorvikXMapping::AddDeviceLUTImplementations(HOBJ lutOperations) {
  if (!m_lut.lutComplete) return;
  const HOBJ implementation = FindChildByName(lutOperations, "LUTImplementation");
  const HOBJ mapping = FindChildByName(lutOperations, "LUTMappingHardware");
  if (implementation == ComponentRef::kNoObject || mapping == ComponentRef::kNoObject) return;
  const int64_t maximum = m_lut.LUTIndex->GetMax();
  const int32_t hardwareMapping = maximum == 1023 ? kMapping10To10 : maximum == 4095 ? kMapping12To10 : 0;
  if (!hardwareMapping) return;
  ComponentRef(implementation).addTranslationEntry("Hardware", kLUTImplementationHardware);
  ComponentRef(mapping).addTranslationEntry(hardwareMapping == kMapping10To10 ? "10To10" : "12To10", hardwareMapping);
}

void TorvikXMapping::Prepare(TorvikXSettings& record, HOBJ cameraList, bool hasBurstFeature,
                             const TorvikXChainLUT& chain) {
  if (hasBurstFeature) record.burstFrameCount = ComponentRef(ContentEntry(cameraList, kCameraBurstFrameCount)).readI64();
  if (m_hdr.standardComplete || m_hdr.dualKneeComplete) {
    const HOBJ hdr = ContentEntry(cameraList, kCameraHDRControl);
    record.hdrEnable = ComponentRef(ContentEntry(hdr, hdrEnable)).readI() != 0 ? 1 : 0;
    record.hdrMode = ComponentRef(ContentEntry(hdr, hdrMode)).readI();
    if (record.hdrMode == kHDRUserMode) {
      const int count = std::clamp(ComponentRef(ContentEntry(hdr, hdrKneePointCount)).readI(), 0,
                                   TorvikXSettings::kKneePoints);
      const HOBJ points = ComponentRef(ContentEntry(hdr, hdrKneePoints)).contentList();
      const int listed = static_cast<int>(ComponentRef(ContentEntry(hdr, hdrKneePoints)).listSize());
      for (int i = 0; i < TorvikXSettings::kKneePoints; ++i) {
        record.hdrKneeExposure[i] = record.hdrKneeVoltage[i] = 0;
        if (i >= count || i >= listed) continue;
        const HOBJ point = ComponentRef(points).listEntry(static_cast<unsigned>(i));
        record.hdrKneeExposure[i] = ComponentRef(ContentEntry(point, hdrKneePointExposure)).readI();
        record.hdrKneeVoltage[i] = ComponentRef(ContentEntry(point, hdrKneePointControlVoltage)).readI();
      }
    }
  }
  record.lutEnable = 0;
  if (!m_lut.lutComplete || !chain.enabled || chain.implementation != kLUTImplementationHardware) return;
  record.lutEnable = 1;
  for (int c = 0; c < m_lut.lutCount; ++c) {
    auto& table = record.lutTables[static_cast<size_t>(c)];
    table.fill(0);
    const std::vector<int32_t> empty;
    const std::vector<int32_t>& values = static_cast<size_t>(c) < chain.channels.size() ? chain.channels[static_cast<size_t>(c)] : empty;
    // A chain table longer than the record's is cut to the record's 4096 entries.
    const size_t n = std::min(values.size(), TorvikXSettings::kLUTEntries);
    std::copy_n(values.begin(), n, table.begin());
    record.lutEntries[static_cast<size_t>(c)] = n;
  }
}

bool TorvikXMapping::TableChanged(const TorvikXSettings& record, const TorvikXSettings& applied, int channel) {
  const auto c = static_cast<size_t>(channel);
  return !applied.tableKnown[c] || applied.lutEntries[c] != record.lutEntries[c] ||
         std::memcmp(record.lutTables[c].data(), applied.lutTables[c].data(), record.lutEntries[c] * sizeof(int32_t)) != 0;
}

bool TorvikXMapping::IsUnchanged(const TorvikXSettings& record, const TorvikXSettings& applied) const {
  if (m_lut.lutComplete && record.lutEnable == 1)
    for (int c = 0; c < m_lut.lutCount; ++c)
      if (TableChanged(record, applied, c)) return false;
  if (record.lutEnable != applied.lutEnable) return false;
  // The burst count and the HDR values live in the same record; a change of them needs a write too.
  if (record.burstFrameCount != applied.burstFrameCount || record.hdrEnable != applied.hdrEnable) return false;
  if (record.hdrEnable == 1 && record.hdrMode != applied.hdrMode) return false;
  if (record.hdrEnable == 1 && record.hdrMode == kHDRUserMode)
    for (int i = 0; i < TorvikXSettings::kKneePoints; ++i)
      if (!applied.kneeKnown[i] || record.hdrKneeExposure[i] != applied.hdrKneeExposure[i] ||
          record.hdrKneeVoltage[i] != applied.hdrKneeVoltage[i])
        return false;
  return true;
}

void TorvikXMapping::Write(const TorvikXSettings& record, TorvikXSettings& applied, const TorvikXBurstFeatures& burst) {
  // A part the camera has no features for has nothing to write: it counts as applied at once.
  if (record.burstFrameCount != applied.burstFrameCount) {
    if (burst.frameBurstStartSelectorValue >= 0) {
      if (burst.TriggerSelector && gapi::IsWritable(burst.TriggerSelector))
        burst.TriggerSelector->SetIntValue(burst.frameBurstStartSelectorValue, true);
      SetIntegerIfWritable(burst.AcquisitionBurstFrameCount, record.burstFrameCount);
    }
    applied.burstFrameCount = record.burstFrameCount;
  }
  if (m_hdr.standardComplete) WriteStandardHDR(record, applied);
  else if (m_hdr.dualKneeComplete) WriteDualKneeHDR(record, applied);
  else applied.hdrEnable = record.hdrEnable;
  if (m_lut.lutComplete) WriteLUTs(record, applied);
  else applied.lutEnable = record.lutEnable;
}

void TorvikXMapping::WriteStandardHDR(const TorvikXSettings& record, TorvikXSettings& applied) {
  if (record.hdrEnable != applied.hdrEnable) {
    SetBooleanIfWritable(m_hdr.HDREnable, record.hdrEnable == 1);
    applied.hdrEnable = record.hdrEnable;
  }
  if (record.hdrEnable != 1) return;
  if (record.hdrMode != applied.hdrMode) {
    char mode[32];
    std::snprintf(mode, sizeof mode, "Fixed%lld", static_cast<long long>(record.hdrMode));
    SetEnumerationFeatureIfWritable(m_hdr.HDRMode, record.hdrMode == kHDRUserMode ? "User" : mode);
    applied.hdrMode = record.hdrMode;
  }
  if (record.hdrMode != kHDRUserMode) return;
  const int64_t points = std::min<int64_t>(m_hdr.HDRParameterIndex->GetMax() + 1, TorvikXSettings::kKneePoints);
  for (int i = 0; i < points; ++i) {
    if (applied.kneeKnown[i] && record.hdrKneeExposure[i] == applied.hdrKneeExposure[i] &&
        record.hdrKneeVoltage[i] == applied.hdrKneeVoltage[i])
      continue;
    m_hdr.HDRParameterIndex->SetValue(i, true);
    m_hdr.HDRExposure_ppm->SetValue(record.hdrKneeExposure[i], true);
    m_hdr.HDRVoltage_mV->SetValue(record.hdrKneeVoltage[i], true);
    applied.hdrKneeExposure[i] = record.hdrKneeExposure[i];
    applied.hdrKneeVoltage[i] = record.hdrKneeVoltage[i];
    applied.kneeKnown[i] = true;
  }
}

void TorvikXMapping::WriteDualKneeHDR(const TorvikXSettings& record, TorvikXSettings& applied) {
  if (record.hdrEnable != applied.hdrEnable) {
    SetBooleanIfWritable(m_hdr.zoHDREnable, record.hdrEnable == 1);
    applied.hdrEnable = record.hdrEnable;
  }
  if (record.hdrEnable != 1) return;
  if (record.hdrMode != applied.hdrMode) {
    char preset[48];
    std::snprintf(preset, sizeof preset, "zoDualKneePoint%lld", static_cast<long long>(record.hdrMode));
    SetEnumerationFeatureIfWritable(m_hdr.zoHDRPreset, record.hdrMode == kHDRUserMode ? "zoDualKneePointUser" : preset);
    applied.hdrMode = record.hdrMode;
  }
  if (record.hdrMode != kHDRUserMode) return;
  SetEnumerationFeatureIfWritable(m_hdr.zoHDRSelector, "zoDualKneePointUser");
  gapi::IInteger* voltages[2] = {m_hdr.zoHDRVoltage1, m_hdr.zoHDRVoltage2};
  gapi::IInteger* exposures[2] = {m_hdr.zoHDRExposure1, m_hdr.zoHDRExposure2};
  for (int i = 0; i < 2; ++i) {
    const bool known = applied.kneeKnown[i];
    if (!known || record.hdrKneeExposure[i] != applied.hdrKneeExposure[i]) SetIntegerIfWritable(exposures[i], record.hdrKneeExposure[i]);
    if (!known || record.hdrKneeVoltage[i] != applied.hdrKneeVoltage[i]) SetIntegerIfWritable(voltages[i], record.hdrKneeVoltage[i]);
    applied.hdrKneeExposure[i] = record.hdrKneeExposure[i];
    applied.hdrKneeVoltage[i] = record.hdrKneeVoltage[i];
    applied.kneeKnown[i] = true;
  }
}

// Selects the channel's table; older firmware knows some channels by another name.
bool TorvikXMapping::SelectLUT(int channel) {
  const char* name = SelectorName(channel, m_lut.lutCount);
  if (!name) {
    if (m_log) m_log->writeError("%s(%d): Invalid LUT index(%d).\n", kUpdateFunction, __LINE__, channel);
    return false;
  }
  try {
    SetEnumerationFeatureIfWritable(m_lut.LUTSelector, name);
    return true;
  } catch (const gapi::GenericException& e) {
    const char* alternative = SelectorAlternative(channel, m_lut.lutCount);
    if (!alternative) {
      if (m_log)
        m_log->writeError("%s(%d): Internal error. Could not write LUT selector value '%s'(GenApi exception: %s.%s).\n",
                          kUpdateFunction, __LINE__, name, e.GetDescription(), "");
      return false;
    }
    if (m_log)
      m_log->writeWarning("%s(%d): Deprecated LUT selector value detected: '%s'. Please update your devices firmware.\n",
                          kUpdateFunction, __LINE__, alternative);
    try {
      SetEnumerationFeatureIfWritable(m_lut.LUTSelector, alternative);
      return true;
    } catch (const gapi::GenericException& again) {
      LogGenApiException(m_log, kUpdateFunction, __LINE__, again);
      return false;
    }
  }
}

void TorvikXMapping::WriteLUTs(const TorvikXSettings& record, TorvikXSettings& applied) {
  const bool enableChanged = record.lutEnable != applied.lutEnable;
  bool everyChannelSelected = true;
  for (int c = 0; c < m_lut.lutCount; ++c) {
    const auto ch = static_cast<size_t>(c);
    const bool changed = record.lutEnable == 1 && TableChanged(record, applied, c);
    if (!enableChanged && !changed) continue;
    // A channel the camera cannot select gets none of its writes: they would reach another table.
    if (!SelectLUT(c)) {
      everyChannelSelected = false;
      continue;
    }
    if (enableChanged) SetBooleanIfWritable(m_lut.LUTEnable, record.lutEnable == 1);
    if (!changed) continue;
    const size_t n = std::min<size_t>(record.lutEntries[ch] * sizeof(int32_t), static_cast<size_t>(m_lut.LUTValueAll->GetLength()));
    std::vector<uint8_t> words(n);
    for (size_t i = 0; i + 4 <= n; i += 4) {
      const auto v = static_cast<uint32_t>(record.lutTables[ch][i / 4]);
      words[i] = static_cast<uint8_t>(v >> 24);
      words[i + 1] = static_cast<uint8_t>(v >> 16);
      words[i + 2] = static_cast<uint8_t>(v >> 8);
      words[i + 3] = static_cast<uint8_t>(v);
    }
    if (n) m_lut.LUTValueAll->Set(words.data(), static_cast<int64_t>(n), true);
    applied.lutTables[ch] = record.lutTables[ch];
    applied.lutEntries[ch] = record.lutEntries[ch];
    applied.tableKnown[ch] = true;
  }
  if (everyChannelSelected) applied.lutEnable = record.lutEnable;
}

}  // namespace zo
