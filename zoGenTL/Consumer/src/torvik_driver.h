// zo::CTorvik: the driver object of one device opened through a GenTL producer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "driver_framework/driver.h"

namespace zo {

class CGenTLFunc;
class DeviceTorvik;

// Constructed on the caller of DriverInit before the worker thread exists; destroyed by DriverClose.
class CTorvik : public CDriver {
 public:
  // Throws the zo::Ezo that stopped the construction, after Cleanup.
  explicit CTorvik(DeviceTorvik& device);
  ~CTorvik() override;

  // The GenICam layout has exactly one setting, "Base".
  HOBJ CreateSetting(const std::string& name, const std::string& parentName) override;
  bool SupportsOptionalFeature(int id) override;
  CProcHead* CreateProcHead(HOBJ requestList) override;
  void RegisterAdditionalRequestProperties(HOBJ requestTemplate, RequestInfoDescriptorMap& map) override;
  int AddCustomFuncObjects(std::vector<FuncObjInsertion>& records) override;
  int OnUpdateSystemSettings() override;
  void AdjustRecommendedListsForUIs(std::vector<std::string>& paths) override { AmendRecommendedListsForUIs(paths); }
  // The GenICam layout recommends the framework's lists unchanged; "IOSubSystem" belongs to the
  // device-specific layout only.
  void AmendRecommendedListsForUIs(std::vector<std::string>& paths);
  void OnStatistics(int result, CProcHead* request, bool reset) override;

  // Ends the worker and the chain; never throws. Clears the device entry's link to this object.
  void Cleanup() noexcept;
  CGenTLFunc* GetGenTLFunc() const { return m_pFunc; }
  HOBJ missingPacketsRecovered() const { return m_hMissingPacketsRecovered; }

 private:
  void Construct(DeviceTorvik& device);
  CGenTLFunc* CreateFunctionObject(DeviceTorvik& device);
  void RegisterStatistics();
  void RegisterSystemSettingCallbacks(bool userControlled);
  bool ShouldAutoLoadSettings(DeviceTorvik& device);

  DeviceTorvik* m_pTorvik;
  CGenTLFunc* m_pFunc = nullptr;  // owned by the chain
  HOBJ m_hMissingPacketsRecovered = 0;
  // Looked up once: the statistics list is built before the driver registers its own entries.
  HOBJ m_hLostImagesCount = 0, m_hRetransmitCount = 0;
  std::atomic<int64_t> m_lostImagesWritten{-1};  // the value last written there; -1 after a reset
  bool m_cleanedUp = false;
  bool m_baseSettingCreated = false;
};

}  // namespace zo
