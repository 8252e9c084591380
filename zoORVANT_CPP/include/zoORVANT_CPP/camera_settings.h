// Camera settings of a setting's "Camera" list: the part every device-specific device has, and the
// frame-grabber part with one trigger control per trigger of the grabber.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "zoORVANT_CPP/collections.h"
#include "zoORVANT_CPP/component_access.h"
#include "zoORVANT_CPP/device_manager.h"
#include "zoORVANT_CPP/enum_property.h"
#include "zoORVANT_CPP/enum_types.h"
#include "zoORVANT_CPP/property.h"

namespace zoORVANT::duzudav {

// The camera part of a setting for devices in the device-specific interface layout.
class CameraSettingsBase : public BasicDeviceSettingsWithAOI {
 public:
  // The base classes have already set m_hRoot to the setting's "Camera" list and checked the
  // interface layout, so just the lookup of the pixel format is left.
  CameraSettingsBase(Device* pDev, const std::string& settingName = "Base")
      : BasicDeviceSettingsWithAOI(pDev, settingName) {
    // Starts again at the "Camera" list, since the locator of the base constructor may have moved
    // into "Aoi" before it went out of scope.
    const ComponentLocator locator(m_hRoot);
    locator.bindComponent(pixelFormat, "PixelFormat");
  }

  EnumPropertyI<TImageBufferPixelFormat> pixelFormat;
};

// One child list of a grabber's "TriggerControls".
class TriggerControl : public ComponentCollection {
 public:
  // Takes a list handle and opens nothing; the device was opened by the settings object that
  // creates the control.
  explicit TriggerControl(HOBJ hList) {
    const ComponentLocator locator(hList);
    m_hRoot = hList;
    // The "@i" is part of the name that is looked up. It appears here because this member is a
    // Method, not a property.
    locator.bindComponent(triggerSoftware, "TriggerSoftware@i");
    locator.bindComponent(triggerMode, "TriggerMode");
    locator.bindComponent(triggerSource, "TriggerSource");
    locator.bindComponent(triggerActivation, "TriggerActivation");
    locator.bindComponent(triggerDivider, "TriggerDivider");
    // Tries three names in turn and stops at the first that binds. A list with just "TriggerDelay"
    // fails twice and binds in the inner statement; one with "TriggerDelayAbs_us" does not try the
    // others. If none exists, the member stays unbound.
    if (!locator.bindComponent(triggerDelay, "TriggerDelayAbs_us") &&
        !locator.bindComponent(triggerDelay, "TriggerDelayAbs")) {
      locator.bindComponent(triggerDelay, "TriggerDelay");
    }
    locator.bindComponent(triggerDelayLines, "TriggerDelayLines");
    locator.bindComponent(triggerOverlap, "TriggerOverlap");
  }

  Method triggerSoftware;
  // This and the next two are raw 64-bit values, whereas triggerOverlap below is typed by an
  // enumeration.
  PropertyI64 triggerMode;
  PropertyI64 triggerSource;
  PropertyI64 triggerActivation;
  PropertyI triggerDivider;
  PropertyF triggerDelay;
  PropertyI triggerDelayLines;
  EnumPropertyI64<TDeviceTriggerOverlap> triggerOverlap;
};

// The camera part of a frame grabber's setting. Owns its trigger controls.
class CameraSettingsFrameGrabber : public CameraSettingsBase {
 public:
  CameraSettingsFrameGrabber(Device* pDev, const std::string& settingName = "Base")
      : CameraSettingsBase(pDev, settingName) {
    ComponentLocator locator(m_hRoot);
    // Must run while the locator is still at the "Camera" list, before it moves to
    // "TriggerControls".
    bindMembers(locator);
    // A grabber without this list is a normal case: the constructor ends with the members bound
    // and no trigger controls, and getTriggerControlCount() gives 0.
    if (locator.findComponent("TriggerControls") == INVALID_ID) return;
    const HOBJ hTriggers = locator.bindSearchBase(m_hRoot, "TriggerControls");
    if (hTriggers == INVALID_ID || !Component(hTriggers).isValid()) return;
    // Walks the siblings from the first child, so index i of getTriggerControl() is the i-th child
    // of the list. An empty list gives an invalid first child and no iteration.
    for (Component trigger = Component(hTriggers).firstChild(); trigger.isValid(); ++trigger) {
      m_triggerControls.push_back(std::make_unique<TriggerControl>(trigger.hObj()));
    }
  }

  // The trigger controls in list order (bounds-checked).
  unsigned int getTriggerControlCount() const { return static_cast<unsigned int>(m_triggerControls.size()); }
  TriggerControl& getTriggerControl(unsigned int index) const { return *m_triggerControls.at(index); }

 private:
  // The unique_ptrs give the controls fixed addresses, and they also prevent the settings object
  // from being copied, unlike its base classes.
  std::vector<std::unique_ptr<TriggerControl>> m_triggerControls;

  // Takes the locator by const reference and leaves its search base alone. The properties it binds
  // are declared further down but are already constructed, because the call comes from the
  // constructor body.
  void bindMembers(const ComponentLocatorBase& l) {
    l.bindComponent(type, "Type");
    l.bindComponent(aoiMode, "AoiMode");
    l.bindComponent(gain_dB, "Gain_dB");
    l.bindComponent(offset_mV, "Offset_mV");
    l.bindComponent(scanClock, "ScanClock");
    // The "Camera" list itself only: a trigger sub-list's "TriggerMode" is not the grabber's.
    l.bindComponent(triggerMode, "TriggerMode", 0, 0);
    l.bindComponent(softwareTriggerPeriod_ms, "SoftwareTriggerPeriod_ms");
    l.bindComponent(serialPortBaudRate, "SerialPortBaudRate");
    l.bindComponent(interlacedMode, "InterlacedMode");
    l.bindComponent(acquisitionField, "AcquisitionField");
    l.bindComponent(scanRateMode, "ScanRateMode");
    l.bindComponent(scanRate_kHz, "ScanRate_kHz");
    l.bindComponent(luminance_pc, "Luminance_pc");
    l.bindComponent(saturation_pc, "Saturation_pc");
    l.bindComponent(hue_pc, "Hue_pc");
    l.bindComponent(contrast_pc, "Contrast_pc");
    l.bindComponent(lineCounter, "LineCounter");
  }

 public:
  PropertyI type;
  EnumPropertyI<TCameraAoiMode> aoiMode;
  PropertyF gain_dB;
  PropertyI offset_mV;
  EnumPropertyI<TScanClock> scanClock;
  // A different type from TriggerControl::triggerMode, which is a PropertyI64. This one belongs to
  // the grabber as a whole, the other to a single trigger.
  EnumPropertyI<TDeviceTriggerMode> triggerMode;
  PropertyI softwareTriggerPeriod_ms;
  EnumPropertyI<TCameraSerialPortBaudRate> serialPortBaudRate;
  EnumPropertyI<TInterlacedMode> interlacedMode;
  EnumPropertyI<TAcquisitionField> acquisitionField;
  EnumPropertyI<TDeviceScanRateMode> scanRateMode;
  PropertyI scanRate_kHz;
  PropertyI luminance_pc;
  PropertyI saturation_pc;
  PropertyI hue_pc;
  PropertyI contrast_pc;
  EnumPropertyI<TLineCounter> lineCounter;
};

}  // namespace zoORVANT::duzudav
