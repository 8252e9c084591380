// zo::CTorvikStandardFunc: a request's setting into its sensor-settings record, the comparison with
// the applied record, the writes of what differs in their fixed order, and AutoGainControl back from
// the device.
#include <algorithm>
#include <cmath>

#include "device_torvik.h"
#include "driver_framework/driver.h"
#include "driver_framework/pixel_format.h"
#include "driver_framework/proc_head.h"
#include "gentl_func_helpers.h"
#include "list_utils.h"
#include "pixel_format_tables.h"
#include "support/exceptions.h"
#include "torvik_standard_func.h"

namespace zo {

using namespace platform::genapi;

namespace {

int32_t ReadOr(HOBJ h, int32_t fallback, int i = 0) {
  return h == ComponentRef::kNoObject ? fallback : ComponentRef(h).readI(i);
}

void BinningFactors(int32_t mode, int32_t& h, int32_t& v) {
  switch (mode) {
    case 1: h = 2; v = 1; break;
    case 2: h = 1; v = 2; break;
    case 3: h = 2; v = 2; break;
    case 16: h = 4; v = 1; break;
    case 32: h = 1; v = 4; break;
    case 48: h = 4; v = 4; break;
    default: h = 1; v = 1; break;
  }
}

int BitDepthShift(int32_t pixelFormat) {
  const PixelFormatRules* rules = FindPixelFormatRules(pixelFormat);
  return rules && rules->bitsPerChannel > 8 ? rules->bitsPerChannel - 8 : 0;
}

template <typename T>
T ClampInto(T value, T lo, T hi) { return std::clamp(value, lo, std::max(lo, hi)); }

}  // namespace

// -- a setting into the record -------------------------------------------------------------------------

void CTorvikStandardFunc::PrepareRequestData(CProcHead* request) {
  auto* data = dynamic_cast<CTorvikData*>(GetData(request->GetNumber()));
  if (!data) return;
  TorvikSensorSettings& r = data->m_record;
  const HOBJ camera = SlotOf(request->GetSetting(), 1);
  const CameraFeatureTable& f = cameraFeatures;
  r.pixelFormat = -1;
  r.bayerParity = -1;
  r.aoiX = r.aoiY = -1;
  r.aoiWidth = r.aoiHeight = 0;
  r.gain_dB.fill(0.0);
  CollectRequestChunkEnables(request);
  if (camera == ComponentRef::kNoObject) return;
  PreparePixelFormat(r, *data, request, camera);
  const HOBJ aoi = SlotOf(camera, cslAoi);
  r.aoiX = ReadOr(SlotOf(aoi, 0), -1);
  r.aoiY = ReadOr(SlotOf(aoi, 1), -1);
  r.aoiWidth = ReadOr(SlotOf(aoi, 2), 0);
  r.aoiHeight = ReadOr(SlotOf(aoi, 3), 0);
  const HOBJ params = SlotOf(camera, cslAutoControlParameters);
  if (f.autoLimitsPresent && ReadOr(SlotOf(camera, cslAutoControlMode), 0) != 0) {
    r.exposeLowerLimit_us = ReadOr(SlotOf(params, acpExposeLowerLimit), -1);
    r.exposeUpperLimit_us = ReadOr(SlotOf(params, acpExposeUpperLimit), -1);
    if (const HOBJ h = SlotOf(params, acpGainLowerLimit); h != ComponentRef::kNoObject) r.gainLowerLimit_dB = ComponentRef(h).readF();
    if (const HOBJ h = SlotOf(params, acpGainUpperLimit); h != ComponentRef::kNoObject) r.gainUpperLimit_dB = ComponentRef(h).readF();
  }
  const HOBJ rate = SlotOf(camera, cslFrameRate);
  r.frameRate_Hz = rate != ComponentRef::kNoObject ? ComponentRef(rate).readF() : 0.0;
  ReadAutoControlParameters(request, r.pixelFormat);
  if (const CCameraDeviceData* ac = GetCameraDeviceData(request->GetNumber())) {
    r.autoControlMode = ac->m_autoControlMode;
    r.autoGainControl = ac->m_agcMode;
    r.autoExposeControl = ac->m_aecMode;
    r.desiredAverageGrey = ac->m_desiredValue;
    r.controllerDelay_Images = ac->m_controllerDelay;
    r.controllerSpeed = ac->m_controllerSpeed;
  }
  if (f.Gain) {
    const HOBJ gain = SlotOf(camera, cslGain);
    if (gain != ComponentRef::kNoObject)
      for (unsigned i = 0; i < std::min<unsigned>(ValueCount(gain), TorvikSensorSettings::kGainChannels); ++i)
        r.gain_dB[i] = ComponentRef(gain).readF(int(i));
  }
  if (f.SharpnessMode && f.SharpnessRaw) r.sharpness = ReadOr(SlotOf(camera, cslSharpness), 0);
  if (IsReadableNode(f.PartialScanMode)) r.partialScanMode = ReadOr(SlotOf(camera, cslPartialScanMode), 0);
  r.pixelClock_kHz = ReadOr(SlotOf(camera, cslPixelClock), 0);
  r.exposeMode = ReadOr(SlotOf(camera, cslExposeMode), -1);
  if (f.ExposureTime) r.expose_us = ReadOr(SlotOf(camera, cslExpose), -1);
  if (const HOBJ binning = SlotOf(camera, cslBinningMode); binning != ComponentRef::kNoObject)
    BinningFactors(ComponentRef(binning).readI(), r.binningFactorH, r.binningFactorV);
  if (const HOBJ offset = SlotOf(camera, cslOffset); (f.BlackLevel || f.BlackLevelRaw) && offset != ComponentRef::kNoObject)
    r.offset_pc = ComponentRef(offset).readF();
  if (f.TestImageSelector) r.testMode = ReadOr(SlotOf(camera, cslTestMode), 0);
  r.imageRequestTimeout_ms = ReadOr(SlotOf(camera, cslImageRequestTimeout), 2000);
  r.triggerInterface = ReadOr(SlotOf(camera, cslTriggerInterface), 0);
  r.classicTriggerMode = ReadOr(SlotOf(camera, cslTriggerMode), 0);
  if (m_hConnector != ComponentRef::kNoObject)
    r.videoChannel = ReadOr(SlotOf(SlotOf(request->GetSetting(), 2), 0), 0);
  PrepareTriggerTable(r, camera);
}

void CTorvikStandardFunc::PreparePixelFormat(TorvikSensorSettings& r, CTorvikData& data, CProcHead* request, HOBJ camera) {
  const int64_t ns = m_pDevice ? m_pDevice->pixelFormatNamespace() : 1;
  const int32_t transfer = ReadOr(SlotOf(camera, cslPixelFormat), -1);
  if (transfer != -1) {
    r.pixelFormat = transfer;
    r.bayerParity = bayerParity;
    return;
  }
  IEnumeration* format = m_mandatoryFeatures.m_pPixelFormat.get();
  if (IsWritableNode(format)) {
    std::vector<int32_t> asked;
    if (m_pSucc)
      if (CFuncObjData* next = m_pSucc->GetData(request->GetNumber())) asked = next->m_inputFormats;
    std::vector<int32_t> previous;
    SetSupportedInputFormats(data, std::set<int32_t>(m_offeredTransferFormats.begin(), m_offeredTransferFormats.end()),
                             previous);
    auto chosen = std::find_if(asked.begin(), asked.end(), [&](int32_t v) {
      return v > 0 && m_offeredTransferFormats.count(v) != 0;
    });
    if (chosen != asked.end()) {
      r.pixelFormat = *chosen;
      const PixelFormatRules* rules = FindPixelFormatRules(*chosen);
      const bool plainMono = supportedPixelFormats.count(GetPixelFormatFromRawFormat(ns, *chosen, -1)) != 0;
      r.bayerParity = rules && rules->channelCount == 1 && plainMono ? -1 : bayerParity;
    } else if (m_offeredTransferFormats.count(ibpfMono8)) {
      r.pixelFormat = ibpfMono8;
      r.bayerParity = bayerParity;
    } else if (m_offeredTransferFormats.count(ibpfRGB888Packed)) {
      r.pixelFormat = ibpfRGB888Packed;
      r.bayerParity = -1;
    }
  } else if (IsReadableNode(format)) {
    const uint32_t v = uint32_t(format->GetIntValue());
    r.pixelFormat = GetRawFormatFromPixelFormat(ns, v);
    r.bayerParity = GetBayerParityFromPixelFormat(ns, v);
  }
}

void CTorvikStandardFunc::PrepareTriggerTable(TorvikSensorSettings& r, HOBJ camera) {
  const HOBJ controls = SlotOf(camera, cslTriggerControls);
  if (!cameraFeatures.triggerComplete || controls == ComponentRef::kNoObject) return;
  const unsigned n = std::min<unsigned>(ComponentRef(controls).listSize(), TorvikSensorSettings::kTriggerRows);
  auto i64 = [](HOBJ h) { return h == ComponentRef::kNoObject ? int64_t(0) : ComponentRef(h).readI64(); };
  for (unsigned i = 0; i < n; ++i) {
    const HOBJ sub = SlotOf(controls, i);
    TriggerSelectorEntry& row = r.triggerTable[i];
    row = TriggerSelectorEntry();
    if (sub == ComponentRef::kNoObject) continue;
    UParam out{};
    if (zoCompGetParam(sub, cpUserData, nullptr, 0, &out, 1, 0) == 0 && out.value.pVal)
      row.selectorValue = static_cast<const TriggerSelectorEntry*>(out.value.pVal)->selectorValue;
    if (r.triggerInterface == 1 || row.selectorValue == frameStartSelectorValue) row.triggerMode = i64(SlotOf(sub, 0));
    row.triggerSource = i64(SlotOf(sub, 2));
    row.triggerActivation = i64(SlotOf(sub, 3));
    const HOBJ delay = SlotOf(sub, 4);
    row.triggerDelay = delay == ComponentRef::kNoObject ? 0.0 : ComponentRef(delay).readF();
  }
}

// -- comparison and writes ---------------------------------------------------------------------------

bool CTorvikStandardFunc::IsSettingUnchanged(TorvikSensorSettings& r, CProcHead* /*request*/) {
  const TorvikSensorSettings& a = appliedSettings;
  if (a.autoExposeControl == 1 || a.autoGainControl == 1) {
    if (r.autoControlMode != a.autoControlMode) return false;
    if (r.autoControlMode == 1 && (r.desiredAverageGrey != a.desiredAverageGrey ||
                                   r.controllerSpeed != a.controllerSpeed ||
                                   r.controllerDelay_Images != a.controllerDelay_Images))
      return false;
  }
  return r.autoExposeControl == a.autoExposeControl && r.autoGainControl == a.autoGainControl;
}

void CTorvikStandardFunc::WriteAutoControl(TorvikSensorSettings& r) {
  const CameraFeatureTable& f = cameraFeatures;
  const TorvikSensorSettings& a = appliedSettings;
  const bool device = r.autoControlMode == 1;
  if (f.GainAuto && (r.autoGainControl != a.autoGainControl || r.autoControlMode != a.autoControlMode)) {
    if (IsWritableNode(f.GainAuto)) f.GainAuto->FromString(r.autoGainControl == 1 && device ? "Continuous" : "Off", true);
    if (r.autoGainControl != 1) {
      for (size_t i = 0; i < gainSelectorValues.size() && i < r.gain_dB.size(); ++i) {
        if (IsWritableNode(f.GainSelector)) f.GainSelector->SetIntValue(gainSelectorValues[i], true);
        if (IsWritableNode(f.Gain)) f.Gain->SetValue(r.gain_dB[i], true);
      }
    }
  }
  if (f.ExposureAuto && (r.autoExposeControl != a.autoExposeControl || r.autoControlMode != a.autoControlMode) &&
      IsWritableNode(f.ExposureAuto))
    f.ExposureAuto->FromString(r.autoExposeControl == 1 && device ? "Continuous" : "Off", true);
  if (!device) return;
  if (r.desiredAverageGrey != a.desiredAverageGrey) {
    if (IsReadableNode(f.ALCAdjustRaw)) {
      if (IsWritableNode(f.ALCAdjustRaw))
        f.ALCAdjustRaw->SetValue(ClampInto<int64_t>(int64_t(r.desiredAverageGrey), f.ALCAdjustRaw->GetMin(),
                                                    f.ALCAdjustRaw->GetMax()),
                                 true);
    } else if (IsReadableNode(f.AverageGrey) && IsWritableNode(f.AverageGrey)) {
      f.AverageGrey->SetValue(int64_t(r.desiredAverageGrey / 2.56) >> BitDepthShift(r.pixelFormat), true);
    }
  }
  if (r.controllerSpeed != a.controllerSpeed) {
    if (IsWritableNode(f.ExposureAutoSpeed)) f.ExposureAutoSpeed->SetIntValue(r.controllerSpeed, true);
    if (IsWritableNode(f.GainAutoSpeed)) f.GainAutoSpeed->SetIntValue(r.controllerSpeed, true);
  }
  if (r.controllerDelay_Images != a.controllerDelay_Images) {
    for (IInteger* node : {f.ExposureAutoDelayImages.get(), f.GainAutoDelayImages.get()})
      if (IsWritableNode(node))
        node->SetValue(ClampInto<int64_t>(r.controllerDelay_Images, node->GetMin(), node->GetMax()), true);
  }
  if (f.autoLimitsPresent) {
    auto limit = [](IFloat* node, double value) {
      if (IsReadableNode(node) && IsWritableNode(node))
        node->SetValue(ClampInto(value, node->GetMin(), node->GetMax()), true);
    };
    if (r.exposeLowerLimit_us != a.exposeLowerLimit_us) limit(f.ExposureAutoLowerLimit, r.exposeLowerLimit_us);
    if (r.exposeUpperLimit_us != a.exposeUpperLimit_us) limit(f.ExposureAutoUpperLimit, r.exposeUpperLimit_us);
    if (r.gainLowerLimit_dB != a.gainLowerLimit_dB) limit(f.GainAutoLowerLimit, r.gainLowerLimit_dB);
    if (r.gainUpperLimit_dB != a.gainUpperLimit_dB) limit(f.GainAutoUpperLimit, r.gainUpperLimit_dB);
  }
}

int CTorvikStandardFunc::UpdateSensorCustom(TorvikSensorSettings& r, CProcHead* /*request*/) {
  const CameraFeatureTable& f = cameraFeatures;
  const TorvikSensorSettings& a = appliedSettings;
  // The applied record is replaced by the caller once every write here succeeded.
  WriteAutoControl(r);
  if (r.partialScanMode != a.partialScanMode && IsWritableNode(f.PartialScanMode) && r.partialScanMode >= 0)
    f.PartialScanMode->SetIntValue(r.partialScanMode, true);
  if (r.sharpness != a.sharpness && r.sharpness >= 0) {
    if (IsWritableNode(f.SharpnessMode)) f.SharpnessMode->SetIntValue(r.sharpness != 0 ? 1 : 0, true);
    if (IsWritableNode(f.SharpnessRaw)) f.SharpnessRaw->SetValue(r.sharpness, true);
  }
  const bool triggerChanged = !(r.triggerTable[0] == a.triggerTable[0]) || r.classicTriggerMode != a.classicTriggerMode;
  const bool exposeModeChanged = r.exposeMode != a.exposeMode;
  if (f.ExposureMode && (triggerChanged || exposeModeChanged) && IsWritableNode(f.ExposureMode)) {
    if (r.classicTriggerMode == 6 || r.classicTriggerMode == 7) f.ExposureMode->FromString("TriggerWidth", true);
    else if (r.exposeMode == 0) f.ExposureMode->FromString("Timed", true);
    else if (r.exposeMode == 1) f.ExposureMode->FromString("zoOverlapped", true);
    else if (r.exposeMode == 2) f.ExposureMode->FromString("Off", true);
  }
  if (r.pixelClock_kHz != a.pixelClock_kHz && IsWritableNode(f.PixelClock) && r.pixelClock_kHz > 0)
    f.PixelClock->SetIntValue(r.pixelClock_kHz, true);
  IEnumeration* format = m_mandatoryFeatures.m_pPixelFormat.get();
  if ((r.pixelFormat != a.pixelFormat || r.bayerParity != a.bayerParity) && r.pixelFormat >= 0 && IsWritableNode(format)) {
    const int64_t ns = m_pDevice ? m_pDevice->pixelFormatNamespace() : 1;
    const uint32_t v = GetPixelFormatFromRawFormat(ns, r.pixelFormat, r.bayerParity);
    if (v != 0 && format->GetEntry(v)) format->SetIntValue(v, true);
  }
  WriteTriggerRows(r, triggerChanged, exposeModeChanged);
  if (r.frameRate_Hz != a.frameRate_Hz && r.frameRate_Hz > 0) SetFloatNodeIfWritable(f.AcquisitionFrameRate, r.frameRate_Hz);
  return 0;
}

void CTorvikStandardFunc::WriteTriggerRows(TorvikSensorSettings& r, bool triggerChanged, bool exposeModeChanged) {
  const CameraFeatureTable& f = cameraFeatures;
  if (!f.triggerComplete) return;
  const size_t rows = std::min<size_t>(size_t(std::max(f.triggerSelectorCount, 0)), TorvikSensorSettings::kTriggerRows);
  for (size_t i = 0; i < rows; ++i) {
    const TriggerSelectorEntry& row = r.triggerTable[i];
    const bool frameStart = row.selectorValue == frameStartSelectorValue;
    if (row == appliedSettings.triggerTable[i] && !(frameStart && (triggerChanged || exposeModeChanged))) continue;
    if (IsWritableNode(f.TriggerSelector)) f.TriggerSelector->SetIntValue(row.selectorValue, true);
    SetEnumIfChanged(f.TriggerSource, row.triggerSource);
    SetEnumIfChanged(f.TriggerActivation, row.triggerActivation);
    SetEnumIfChanged(f.TriggerMode, row.triggerMode);
    if (IsWritableNode(f.TriggerDelay) && f.TriggerDelay->GetValue() != row.triggerDelay)
      f.TriggerDelay->SetValue(row.triggerDelay, true);
  }
}

void CTorvikStandardFunc::UpdateSettingFromDeviceCustom(HOBJ setting) {
  IEnumeration* gainAuto = cameraFeatures.GainAuto.get();
  if (!IsReadableNode(gainAuto)) return;
  const HOBJ camera = SlotOf(setting, 1);
  const bool on = std::string(gainAuto->ToString().c_str()) == "Continuous";
  const HOBJ agc = SlotOf(camera, cslAutoGainControl);
  if (agc != ComponentRef::kNoObject && ReadOr(SlotOf(camera, cslAutoControlMode), 0) == 1 &&
      (ComponentRef(agc).readI() == 1) != on)
    ComponentRef(agc).writeI(on ? 1 : 0);
}

}  // namespace zo
