// zo::CVirtualDeviceDriver: the driver object of one opened simulated device.
#pragma once

#include <vector>

#include "driver_framework/driver.h"

namespace zo {

class DeviceVirtual;

class CVirtualDeviceDriver : public CDriver {
 public:
  static constexpr int kBufferAlignment = 4096;

  explicit CVirtualDeviceDriver(DeviceVirtual& device);
  ~CVirtualDeviceDriver() override;

  // Request information items 3 (FrameID) and 6 (Gain_dB).
  bool SupportsOptionalFeature(int id) override { return id == 3 || id == 6; }
  // Adds the request information item "UserData" (slot 10), switched on by default.
  void RegisterAdditionalRequestProperties(HOBJ requestTemplate, RequestInfoDescriptorMap& map) override;
  // Requests of a simulated device carry their user-data strings.
  CProcHead* CreateProcHead(HOBJ requestList) override;
  // The tap sort, right behind the flat-field step.
  int AddCustomFuncObjects(std::vector<FuncObjInsertion>& records) override;

 private:
  void Construct(DeviceVirtual& device);
};

}  // namespace zo
