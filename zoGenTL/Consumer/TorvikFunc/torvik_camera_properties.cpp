// zo::CTorvikFunc: the classic camera properties (binning, exposure, gain, offset, sharpness,
// partial scan, test image, frame delay) over the GenICam features, and the transfer pixel formats.
#include <algorithm>
#include <climits>
#include <cmath>

#include "device_torvik.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func_helpers.h"
#include "list_utils.h"
#include "pixel_format_tables.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "torvik_func.h"

namespace zo {

using namespace platform::genapi;

namespace {

constexpr int kROF = cfReadAccess | cfFixedSize;
constexpr int kRWF = cfReadAccess | cfWriteAccess | cfFixedSize;

int32_t Saturate(double v) { return int32_t(std::clamp(std::trunc(v), double(INT32_MIN), double(INT32_MAX))); }
int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int VisibilityOf(INode* node) {
  if (!node) return 3;
  const EVisibility v = node->GetVisibility();
  return (v == Beginner || v == Expert || v == Guru) ? int(v) : 3;
}

int RepresentationOf(ERepresentation r) { return (r >= Linear && r <= MACAddress) ? int(r) + 1 : 0; }

// The live component at slot of the camera list, its value, and its dictionary removed; kNoObject when none.
HOBJ TakeExisting(const ComponentRef& list, uint16_t slot, int32_t* oldValue) {
  *oldValue = 0;
  const HOBJ h = SlotOf(list.handle(), slot);
  if (h == ComponentRef::kNoObject) return h;
  ComponentRef p(h);
  *oldValue = p.readI();
  p.removeTranslationTable();
  return h;
}

void RestoreIfValid(HOBJ h, int32_t oldValue) {
  if (h != ComponentRef::kNoObject && CTorvikFunc::IsValueValid(h, oldValue)) ComponentRef(h).writeI(oldValue);
}

}  // namespace

bool IsPixelFormatConvertible(int64_t pixelFormatNamespace, int flag, uint32_t pixelFormat) {
  if (flag != 0 || (pixelFormatNamespace != 1 && pixelFormatNamespace != 4)) return false;
  return GetRawFormatFromPixelFormat(pixelFormatNamespace, pixelFormat) > 0;
}

ComponentRef RegisterBinningModeProperty(const ComponentRef& list, int32_t extraFlags, uint16_t slot,
                                         int32_t maxBinningH, int32_t maxBinningV) {
  int32_t old = 0;
  HOBJ h = TakeExisting(list, slot, &old);
  ComponentRef camera(list.handle());
  if (h == ComponentRef::kNoObject) {
    h = camera.registerProperty("BinningMode", vtInt, extraFlags | kROF, 1, "", slot).setVisibility(cvExpert).handle();
  }
  ComponentRef p(h);
  p.addTranslationEntry("Off", 0);
  if (maxBinningH >= 2) p.addTranslationEntry("BinningH", 1);
  if (maxBinningV >= 2) p.addTranslationEntry("BinningV", 2);
  if (maxBinningH >= 2 && maxBinningV >= 2) p.addTranslationEntry("BinningHV", 3);
  if (maxBinningH >= 4) p.addTranslationEntry("Binning3H", 16);
  if (maxBinningV >= 4) p.addTranslationEntry("Binning3V", 32);
  if (maxBinningH >= 4 && maxBinningV >= 4) p.addTranslationEntry("Binning3H3V", 48);
  RestoreIfValid(h, old);
  return p;
}

ComponentRef CTorvikFunc::RegisterExposureModeProperty(const ComponentRef& list) {
  const char* function = "zo::CTorvikFunc::RegisterExposureModeProperty";
  int32_t old = 0;
  HOBJ h = TakeExisting(list, cslExposeMode, &old);
  IEnumeration* mode = cameraFeatures.ExposureMode.get();
  if (!mode) {
    if (GetLog())
      GetLog()->writeWarning("%s: WARNING: The ExposeMode feature is currently unsupported by this device. A firmware "
                             "update will fix this.\n",
                             function);
    return ComponentRef(h);
  }
  StringList_t entries;
  mode->GetSymbolics(entries);
  if (entries.empty()) return ComponentRef(h);
  if (h == ComponentRef::kNoObject) {
    const int flags = IsWritableNode(mode) && !IsFrameRateReadOnly() ? kRWF : kROF;
    h = ComponentRef(list.handle()).registerProperty("ExposeMode", vtInt, flags, 1, "", cslExposeMode).handle();
  }
  ComponentRef p(h);
  for (const auto& e : entries) {
    if (e == "Timed") {
      p.addTranslationEntry("Standard", 0).writeI(0);
    } else if (e == "zoOverlapped") {
      p.addTranslationEntry("Overlapped", 1);
    } else if (e == "Off") {
      p.addTranslationEntry("NoShutter", 2);
    }
  }
  RestoreIfValid(h, old);
  return p;
}

ComponentRef CTorvikFunc::RegisterExposureTimeProperty(const ComponentRef& list) {
  const char* function = "zo::CTorvikFunc::RegisterExposureTimeProperty";
  IFloat* exposure = cameraFeatures.ExposureTime.get();
  if (!exposure) {
    if (GetLog())
      GetLog()->writeWarning("%s: WARNING: The Expose_us feature is currently unsupported by this device. A firmware "
                             "update will fix this.\n",
                             function);
    return ComponentRef(ComponentRef::kNoObject);
  }
  const bool control = m_pDevice && m_pDevice->IsControlAccessGranted();
  const int flags = control && !IsFrameRateReadOnly() ? kRWF : kROF;
  const int32_t hi = Saturate(exposure->GetMax()), lo = Saturate(exposure->GetMin());
  ComponentRef p = ComponentRef(list.handle()).registerProperty("Expose_us", vtInt, flags, 1, "", cslExpose);
  p.writeI(hi, -1).writeI(lo, -2).writeI(std::clamp(20000, lo, std::max(lo, hi)));
  p.setRepresentation(crLogarithmic);
  SetComponentDocFromNode(p, exposure->GetNode());
  return p;
}

ComponentRef CTorvikFunc::RegisterFrameDelay_usProperty(const ComponentRef& list) {
  const char* function = "zo::CTorvikFunc::RegisterFrameDelay_usProperty";
  IFloat* delay = cameraFeatures.TriggerDelay.get();
  if (!delay) {
    if (GetLog())
      GetLog()->writeWarning("%s: WARNING: The FrameDelay_us feature is currently unsupported by this device. A "
                             "firmware update will fix this.\n",
                             function);
    return ComponentRef(ComponentRef::kNoObject);
  }
  const int flags = IsWritableNode(delay) && !IsFrameRateReadOnly() ? kRWF : kROF;
  const int32_t hi = Saturate(delay->GetMax());
  int32_t lo = Saturate(delay->GetMin());
  if (delay->GetMin() > double(lo) && lo < INT32_MAX) ++lo;
  ComponentRef p = ComponentRef(list.handle()).registerProperty("FrameDelay_us", vtInt, flags, 1, "", cslFrameDelay);
  p.writeI(std::max(hi, lo), -1).writeI(lo, -2).writeI(lo);
  p.setRepresentation(RepresentationOf(delay->GetRepresentation()));
  SetComponentDocFromNode(p, delay->GetNode());
  return p;
}

ComponentRef CTorvikFunc::RegisterGainProperty(const ComponentRef& list) {
  const char* function = "zo::CTorvikFunc::RegisterGainProperty";
  IFloat* gain = cameraFeatures.Gain.get();
  if (!gain) {
    if (GetLog())
      GetLog()->writeWarning("%s: WARNING: The Gain_dB feature is currently unsupported by this device. A firmware "
                             "update will fix this.\n",
                             function);
    return ComponentRef(ComponentRef::kNoObject);
  }
  IEnumeration* selector = cameraFeatures.GainSelector.get();
  gainSelectorValues.clear();
  unsigned count = 1;
  int flags = IsWritableNode(gain) && !IsGainReadOnly() ? kRWF : kROF;
  if (selector) {
    NodeList_t entries;
    selector->GetEntries(entries);
    const int64_t current = IsReadableNode(selector) ? selector->GetIntValue() : 0;
    if (entries.size() == TorvikSensorSettings::kGainChannels) {
      gainSelectorValues.assign(TorvikSensorSettings::kGainChannels, current);
      for (INode* node : entries) {
        CEnumEntryPtr e(node);
        if (!e) continue;
        const std::string name = e->GetSymbolic().c_str();
        if (name.find("Red") != std::string::npos) gainSelectorValues[0] = e->GetValue();
        else if (name.find("Green") != std::string::npos) gainSelectorValues[1] = e->GetValue();
        else if (name.find("Blue") != std::string::npos) gainSelectorValues[2] = e->GetValue();
      }
      count = 3;
      flags |= cfShouldBeDisplayedAsList;
    } else if (entries.size() == 1) {
      gainSelectorValues.push_back(current);
    } else {
      // One value: the "AnalogAll" channel, else the selector's current channel. The record holds
      // three gains at most, so other selector shapes never give more values.
      int64_t chosen = current;
      for (INode* node : entries) {
        CEnumEntryPtr e(node);
        if (e && std::string(e->GetSymbolic().c_str()).find("AnalogAll") != std::string::npos) {
          chosen = e->GetValue();
          break;
        }
      }
      if (!entries.empty()) gainSelectorValues.push_back(chosen);
    }
  }
  ComponentRef p = ComponentRef(list.handle()).registerProperty("Gain_dB", vtDouble, flags, count, "%.3f", cslGain);
  p.writeF(gain->GetMax(), -1).writeF(gain->GetMin(), -2);
  p.setDocString("A floating point property to define the gain in dB");
  for (unsigned i = 0; i < count; ++i) {
    if (i < gainSelectorValues.size() && IsWritableNode(selector)) selector->SetIntValue(gainSelectorValues[i], true);
    p.writeF(gain->GetValue(), int(i));
  }
  if (gain->GetIncMode() == fixedIncrement) p.writeF(gain->GetInc(), -3);
  return p;
}

ComponentRef CTorvikFunc::RegisterOffset_pcProperty(const ComponentRef& list) {
  const char* function = "zo::CTorvikFunc::RegisterOffset_pcProperty";
  offsetOrigin = GetOffsetLowerLimit_pc();
  IFloat* level = cameraFeatures.BlackLevel.get();
  IInteger* raw = cameraFeatures.BlackLevelRaw.get();
  const bool useFloat = IsReadableNode(level);
  if (!useFloat && !IsReadableNode(raw)) {
    if (GetLog())
      GetLog()->writeWarning("%s: WARNING: The Offset_pc feature is currently unsupported by this device. A firmware "
                             "update will fix this.\n",
                             function);
    return ComponentRef(ComponentRef::kNoObject);
  }
  const double devMin = useFloat ? level->GetMin() : double(raw->GetMin());
  const double devMax = useFloat ? level->GetMax() : double(raw->GetMax());
  double upper = 100.0;
  if (UseBlackLevelRangeForOffset()) {
    if (devMin >= 0) {
      offsetOrigin = 0.0;
    } else if (std::fabs(devMin) > std::fabs(devMax)) {
      offsetOrigin = -100.0;
      upper = 100.0 * std::fabs(devMax) / std::fabs(devMin);
    } else {
      offsetOrigin = devMax != 0 ? -100.0 * std::fabs(devMin) / std::fabs(devMax) : -100.0;
    }
  }
  const bool writable = (IsWritableNode(level) || IsWritableNode(raw)) && !IsGainReadOnly();
  ComponentRef p = ComponentRef(list.handle())
                       .registerProperty("Offset_pc", vtDouble, writable ? kRWF : kROF, 1, "%.1f %%", cslOffset);
  p.writeF(upper, -1).writeF(offsetOrigin, -2).writeF(1.0, -3).writeF(0.0);
  const double range = p.readF(-1) - p.readF(-2);
  if (range > 0) offsetScale = (devMax - devMin + 1) / range;
  p.setVisibility(VisibilityOf(useFloat ? level->GetNode() : raw->GetNode()));
  return p;
}

ComponentRef CTorvikFunc::RegisterSharpnessProperty(const ComponentRef& list) {
  const char* function = "zo::CTorvikFunc::RegisterSharpnessProperty";
  IEnumeration* mode = cameraFeatures.SharpnessMode.get();
  IInteger* raw = cameraFeatures.SharpnessRaw.get();
  if (!mode || !raw) {
    if (GetLog())
      GetLog()->writeWarning("%s: WARNING: The Sharpness feature is currently unsupported by this device. A firmware "
                             "update will fix this.\n",
                             function);
    return ComponentRef(ComponentRef::kNoObject);
  }
  const int flags = IsWritableNode(mode) && IsWritableNode(raw) ? kRWF : kROF;
  ComponentRef p = ComponentRef(list.handle()).registerProperty("Sharpness", vtInt, flags, 1, "", cslSharpness);
  p.writeI(Saturate(raw->GetMax()), -1).writeI(Saturate(raw->GetMin()), -2).writeI(1, -3);
  if (CTorvikFunc::IsValueValid(p.handle(), 0)) p.writeI(0);
  return p;
}

ComponentRef CTorvikFunc::RegisterPartialScanModeProperty(const ComponentRef& list) {
  IEnumeration* mode = cameraFeatures.PartialScanMode.get();
  const int flags = IsWritableNode(mode) && !HasFixedImageGeometry() ? kRWF : kROF;
  ComponentRef p = ComponentRef(list.handle())
                       .registerProperty("PartialScanMode", vtInt, flags, 1, "", cslPartialScanMode)
                       .setVisibility(cvExpert);
  if (mode) RegisterTranslationTableFromEnumeration(p.handle(), mode, false);
  else p.addTranslationEntry("Off", 0);
  if (CTorvikFunc::IsValueValid(p.handle(), 0)) p.writeI(0);
  return p;
}

ComponentRef CTorvikFunc::RegisterTestModeProperty(const ComponentRef& list) {
  IEnumeration* test = cameraFeatures.TestImageSelector.get();
  const int flags = IsWritableNode(test) && !HasFixedImageGeometry() ? kRWF : kROF;
  ComponentRef p = ComponentRef(list.handle()).registerProperty("TestMode", vtInt, flags, 1, "", cslTestMode);
  if (test) RegisterTranslationTableFromEnumeration(p.handle(), test, false);
  else p.addTranslationEntry("Off", 0);
  if (CTorvikFunc::IsValueValid(p.handle(), 0)) p.writeI(0);
  return p;
}

void CTorvikFunc::RegisterCapturePixelFormats() {
  const char* function = "zo::CTorvikFunc::RegisterCapturePixelFormats";
  IEnumeration* format = m_mandatoryFeatures.m_pPixelFormat.get();
  if (!format) throw EInternalError("The device has no PixelFormat feature");
  NodeList_t entries;
  format->GetEntries(entries);
  const int64_t ns = m_pDevice ? m_pDevice->pixelFormatNamespace() : 1;
  for (INode* node : entries) {
    CEnumEntryPtr entry(node);
    if (!IsReadableNode(entry)) continue;
    const uint32_t v = uint32_t(entry->GetValue());
    if (IsPixelFormatConvertible(ns, 0, v)) {
      supportedPixelFormats.insert(v);
      AddTransferPixelFormat(GetRawFormatFromPixelFormat(ns, v));
    } else if (GetLog()) {
      GetLog()->writeWarning("%s: This device supports pixel format %s which we cannot handle currently.\n", function,
                             node->GetDisplayName().c_str());
    }
  }
}

}  // namespace zo
