// zo::DevicePendra: the production features that the list "usbcamdrv" of the features file switches on.
#include "device_pendra.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver_framework/features_file.h"
#include "driver_framework/object_handler_call.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

constexpr int R = cfReadAccess, W = cfWriteAccess;
constexpr int kVisibilityGuru = 2;
constexpr int kRepresentationFileName = 8;
constexpr const char kCustomFPGAFileName[] = "CustomFPGAFileName";

// The features file imported (with its dictionaries) as a list of the object model's root, deleted with
// this object.
class TemporaryFeaturesList {
 public:
  TemporaryFeaturesList() : m_list(ImportFeaturesFile(0)) {}
  ~TemporaryFeaturesList() {
    try {
      if (m_list != ComponentRef::kNoObject) ComponentRef(m_list).deleteListIfValid();
    } catch (const Ezo&) {
    }
  }
  TemporaryFeaturesList(const TemporaryFeaturesList&) = delete;
  TemporaryFeaturesList& operator=(const TemporaryFeaturesList&) = delete;
  HOBJ handle() const { return m_list; }

 private:
  HOBJ m_list;
};


// An entry that is present and whose value is not 0.
bool Switched(HOBJ list, const char* name) {
  const HOBJ h = FindChildByName(list, name);
  return h != ComponentRef::kNoObject && ComponentRef(h).readI() != 0;
}

unsigned ValueCount(HOBJ property) {
  UParam count{};
  if (zoCompGetParam(property, cpValCount, nullptr, 0, &count, 1, 0) != 0) return 0;
  return count.value.uintVal;
}

std::vector<std::pair<std::string, int32_t>> Dictionary(HOBJ property) {
  LockedCompAccess lock;
  UParam size{};
  if (zoCompGetParam(property, cpDictSize, nullptr, 0, &size, 1, 0) != 0 || size.value.uintVal == 0) return {};
  const uint32_t count = size.value.uintVal;
  std::vector<UValue> texts(count), values(count);
  ValBuffer textBuffer{vtString, count, texts.data()};
  ValBuffer valueBuffer{vtInt, count, values.data()};
  if (zoPropGetTranslationTable(property, &textBuffer, &valueBuffer, 0) != 0) return {};
  std::vector<std::pair<std::string, int32_t>> entries;
  for (uint32_t i = 0; i < count; ++i) entries.emplace_back(texts[i].pStr ? texts[i].pStr : "", values[i].intVal);
  return entries;
}

void AddAddresses(HOBJ list, const char* name, std::set<int>& addresses) {
  const HOBJ h = FindChildByName(list, name);
  if (h == ComponentRef::kNoObject) return;
  const ComponentRef entry(h);
  for (unsigned i = 0, n = ValueCount(h); i < n; ++i) addresses.insert(entry.readI(int(i)));
}

}  // namespace

void DevicePendra::RegisterProductionFeatures() {
  if (!FeaturesFileExists()) return;
  try {
    const TemporaryFeaturesList features;
    const HOBJ list = FindChildByName(features.handle(), "usbcamdrv");
    if (list == ComponentRef::kNoObject) return;
    const UParam self = ObjectHandlerParam(this);
    ComponentRef entry(entryList());
    if (Switched(list, "RegisterSetSerialAndTypeFunction"))
      entry.registerMethod("SetSerialAndType", "isss", UpdateSerialAndTypeHandler, &self, 1, R);
    if (Switched(list, "RegisterWriteEEPROMFunction"))
      entry.registerMethod("WriteEEPROM", "iiiss", DoWriteEEPROM, &self, 1, R);
    if (const HOBJ name = FindChildByName(list, "RegisterCustomFPGAFileNameProperty"); name != ComponentRef::kNoObject) {
      ComponentRef p = entry.registerProperty(kCustomFPGAFileName, vtString, R | W, 1);
      p.writeS(ComponentRef(name).readStringValue()).setVisibility(kVisibilityGuru);
      p.setRepresentation(kRepresentationFileName).setDocString(
          "This feature will allow to select a custom FPGA file to download onto the camera. Use this feature with "
          "extreme care. Inappropriate files may damage the device. This property will become read-only once the "
          "device has been initialised");
    }
    if (Switched(list, "DisplayQuillmereFunctions")) {
      for (const char* name : {"SetDeviceID@ii", "UpdateFirmware@i", "VerifyFirmware@i"})
        feature(name).setFlag(false, cfInvisible);
      slotRef(desHWUpdateResult).setFlag(false, cfInvisible);
    }
    if (const HOBJ mode = FindChildByName(list, "InitMode"); mode != ComponentRef::kNoObject) {
      ComponentRef p = entry.registerProperty("InitMode", vtInt, R | W, 1);
      for (const auto& [text, value] : Dictionary(mode)) p.addTranslationEntry(text, value);
      p.writeI(ComponentRef(mode).readI());
    }
    if (Switched(list, "ClearUserData")) ClearUserData();
    if (Switched(list, "ShowAllowUnrecommendedFeaturesProperty"))
      slotRef(desAllowUnrecommendedFeatures).setFlag(false, cfInvisible);
    if (Switched(list, "CreateProductionTestRelatedFeatures")) m_productionTest = true;
    AddAddresses(list, "I2CUnblockedReadAddresses", m_unblockedRead);
    AddAddresses(list, "I2CUnblockedWriteAddresses", m_unblockedWrite);
  } catch (const Ezo& e) {
    // The scan ends at the first entry it cannot read; what it switched on so far stays.
    if (LogMsgWriter* log = logWriter())
      log->writeError("%s: ERROR!!! %s(%d)\n", "zo::DevicePendra::RegisterProductionFeatures", e.message().c_str(),
                      e.code());
  }
}

void DevicePendra::SetOpenState(bool open) {
  DeviceBase::SetOpenState(open);
  try {
    feature(kCustomFPGAFileName).setFlag(!open, cfWriteAccess);
  } catch (const EComponentNotFound&) {
    // A production feature: most entries do not have it.
  }
}

}  // namespace zo
