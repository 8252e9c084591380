// zo::CDriver: loading the stored setting that fits the device best when it is opened.
#include <string>

#include "driver_framework/device_entry.h"
#include "driver_framework/driver.h"
#include "prop_access.h"
#include "support/access_layer.h"
#include "support/log_writer.h"

namespace zo {

namespace {

// The value of the load-settings entry that turns automatic loading off; with other values the
// stages run.
constexpr int kNoLoad = 1;

std::string EntryValue(const DeviceBase& device, int slot) {
  return ComponentRef(detail::EntryAt(device.entryList(), unsigned(slot))).readStringValue();
}

}  // namespace

// Runs through the stages until one of them loads a setting. If there is none for the serial
// number or the product but one for the family, the third stage succeeds and "Default" is not
// tried. The name that worked ends up in the loaded-settings property, which reads "none" when
// nothing was loaded.
void CDriver::AutoLoadSettings() {
  const char* const function = "zo::CDriver::AutoLoadSettings";
  std::string loaded = "none";
  if (ComponentRef(detail::EntryAt(m_pDevice->entryList(), desLoadSettings)).readI() != kNoLoad) {
    // The stages, most specific first; each name is read again when its stage runs.
    const struct {
      int slot;  // -1: the name "Default"
      const char* label;
    } stages[] = {{desSerial, "Device"}, {desProduct, "Product"}, {desFamily, "Product family"}, {-1, "Default"}};
    bool found = false;
    for (const auto& stage : stages) {
      const std::string name = stage.slot < 0 ? std::string("Default") : EntryValue(*m_pDevice, stage.slot);
      if (AutoLoadSettingsStage(name, stage.label)) {
        // Read from the device entry again, so the recorded name is the one the entry holds after
        // the setting was loaded.
        loaded = stage.slot < 0 ? name : EntryValue(*m_pDevice, stage.slot);
        found = true;
        break;
      }
    }
    if (!found && m_pLog) m_pLog->writeAlways("%s: No settings found. Using Driver default.\n", function);
  } else if (m_pLog) {
    m_pLog->writeAlways("%s: No settings restored. Using Driver default.\n", function);
  }
  ComponentRef(m_hLoadedSettings).writeS(loaded);
}

bool CDriver::AutoLoadSettingsStage(const std::string& name, const std::string& stageLabel) {
  const std::string settingName = SettingNameOf(name);
  // A name that leaves nothing usable ends this stage only; the caller goes on with the next one.
  if (settingName.empty()) return false;
  const char* const function = "zo::CDriver::AutoLoadSettingsStage";
  const struct {
    int scope;
    const char* text;
  } scopes[] = {{1, "user scope"}, {0, "system wide scope"}};
  for (const auto& scope : scopes) {
    // The user scope comes first, so a user's own setting wins over a system-wide one of the same
    // name. A result other than 0 just leads to the next scope.
    if (LoadSettings(settingName, sfNative, scope.scope, false) != 0) continue;
    if (m_pLog) {
      m_pLog->writeAlways("%s: %s specific setting with %s restored(%s).\n", function, stageLabel.c_str(), scope.text,
                          name.c_str());
    }
    return true;
  }
  return false;
}

}  // namespace zo
