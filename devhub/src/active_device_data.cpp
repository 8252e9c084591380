// The record of one open device.
#include "active_device_data.h"

#include <shared_mutex>

#include "devhub_state.h"
#include "support/access_layer.h"

namespace zo::devhub {

std::string deviceMutexName(HDEV hDev) { return ComponentRef(hDev).name() + "_Mutex"; }

ActiveDeviceData::ActiveDeviceData(HDEV hDev, HDRV hDrv, std::unique_ptr<CMutex> mutex)
    : m_hDev(hDev), m_pMutex(std::move(mutex)), m_functions(hDrv) {}

// Closing the mutex's handle ends its life, the device's mark of being open.
ActiveDeviceData::~ActiveDeviceData() = default;

std::shared_ptr<ActiveDeviceData> findActiveDevice(HDRV hDrv) {
  DevhubState& state = State();
  std::shared_lock lock(state.activeDeviceMapLock);
  const auto it = state.activeDeviceMap.find(hDrv);
  return it == state.activeDeviceMap.end() ? nullptr : it->second;
}

}  // namespace zo::devhub
