// The X cameras' burst count, HDR (standard and dual-knee flavour) and lookup tables: the feature sets,
// the per-setting record, and the mapping of a setting onto the camera's GenICam features.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"
#include "platform/genapi/interfaces.h"

namespace zo {

class LogMsgWriter;

// Each pointer is null when the device lacks the feature or it has another type.
struct TorvikXHDRFeatures {
  platform::genapi::CBooleanPtr HDREnable;
  platform::genapi::CEnumerationPtr HDRMode;
  platform::genapi::CIntegerPtr HDRParameterIndex;
  platform::genapi::CIntegerPtr HDRVoltage_mV;
  platform::genapi::CIntegerPtr HDRExposure_ppm;
  bool standardComplete = false;
  platform::genapi::CBooleanPtr zoHDREnable;
  platform::genapi::CEnumerationPtr zoHDRPreset;
  platform::genapi::CEnumerationPtr zoHDRSelector;
  platform::genapi::CIntegerPtr zoHDRVoltage1;
  platform::genapi::CIntegerPtr zoHDRVoltage2;
  platform::genapi::CIntegerPtr zoHDRExposure1;
  platform::genapi::CIntegerPtr zoHDRExposure2;
  bool dualKneeComplete = false;
  void Bind(platform::genapi::INodeMap* nodeMap);
  void Release() { *this = TorvikXHDRFeatures(); }
};

struct TorvikXLUTFeatures {
  static constexpr int32_t kMaxLUTs = 4;
  platform::genapi::CEnumerationPtr LUTSelector;
  platform::genapi::CBooleanPtr LUTEnable;
  platform::genapi::CIntegerPtr LUTIndex;
  platform::genapi::CIntegerPtr LUTValue;
  platform::genapi::CRegisterPtr LUTValueAll;
  bool lutComplete = false;
  // LUTSelector's entry count, at most the record's four tables.
  int32_t lutCount = 0;
  void Bind(platform::genapi::INodeMap* nodeMap);
  void Release() { *this = TorvikXLUTFeatures(); }
};

// The features the burst count goes through (from the camera feature table).
struct TorvikXBurstFeatures {
  platform::genapi::CEnumerationPtr TriggerSelector;
  platform::genapi::CIntegerPtr AcquisitionBurstFrameCount;
  int64_t frameBurstStartSelectorValue = -1;
};

// The X part of a setting's sensor record, and of the record last applied. A field of the applied
// record that was never written holds a value no setting has (-1, tables not known).
struct TorvikXSettings {
  static constexpr int kKneePoints = 4;
  static constexpr int kLUTs = 4;
  static constexpr size_t kLUTEntries = 4096;
  int64_t burstFrameCount = -1;
  int32_t hdrEnable = -1;  // 0 off, 1 on
  int64_t hdrMode = -1;    // index of a fixed mode, or 100 for the user mode
  std::array<int64_t, kKneePoints> hdrKneeVoltage{};
  std::array<int64_t, kKneePoints> hdrKneeExposure{};
  std::array<bool, kKneePoints> kneeKnown{};
  int32_t lutEnable = -1;
  std::array<size_t, kLUTs> lutEntries{};  // the chain's table sizes, bounded by kLUTEntries
  std::array<bool, kLUTs> tableKnown{};
  std::vector<std::array<int32_t, kLUTEntries>> lutTables = std::vector<std::array<int32_t, kLUTEntries>>(kLUTs);
};

// The LUT settings of the processing chain for one request.
struct TorvikXChainLUT {
  bool enabled = false;
  int32_t implementation = 1;  // 0 "Hardware": the camera applies the tables
  std::vector<std::vector<int32_t>> channels;
};

// Sets an enumeration from text when the feature is there and writable (verified).
void SetEnumerationFeatureIfWritable(platform::genapi::IEnumeration* feature, const std::string& text);

// Bound to one open device; used by the request thread (Prepare, compare, write) and at list creation.
class TorvikXMapping {
 public:
  TorvikXMapping(TorvikXHDRFeatures& hdr, TorvikXLUTFeatures& lut, LogMsgWriter* log)
      : m_hdr(hdr), m_lut(lut), m_log(log) {}

  // "HDRControl" from the camera's current HDR values.
  void UpdateHDRFeatures(HOBJ hdrList);
  // "Hardware" and the hardware mapping the camera's table size allows, into the "LUTOperations" list.
  void AddDeviceLUTImplementations(HOBJ lutOperations);
  // The setting's values into record: the burst count (camera-list entry 21 when the camera has the
  // feature), the HDR list (entry 22) and the chain's tables.
  void Prepare(TorvikXSettings& record, HOBJ cameraList, bool hasBurstFeature, const TorvikXChainLUT& chain);
  // True when nothing of the X part needs a camera write.
  bool IsUnchanged(const TorvikXSettings& record, const TorvikXSettings& applied) const;
  // Writes what differs; applied takes each value once its write succeeded, so a failed write (an
  // exception passes to the caller) is tried again with the next request.
  void Write(const TorvikXSettings& record, TorvikXSettings& applied, const TorvikXBurstFeatures& burst);

  static const char* SelectorName(int channel, int lutCount);
  static const char* SelectorAlternative(int channel, int lutCount);

 private:
  void WriteStandardHDR(const TorvikXSettings& record, TorvikXSettings& applied);
  void WriteDualKneeHDR(const TorvikXSettings& record, TorvikXSettings& applied);
  void WriteLUTs(const TorvikXSettings& record, TorvikXSettings& applied);
  bool SelectLUT(int channel);
  static bool TableChanged(const TorvikXSettings& record, const TorvikXSettings& applied, int channel);

  TorvikXHDRFeatures& m_hdr;
  TorvikXLUTFeatures& m_lut;
  LogMsgWriter* m_log;
};

}  // namespace zo
