// zo::DeviceEnumerator: device entry ownership and the library-wide "Callbacks" list.
#include "driver_framework/device_enumerator.h"

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "driver_framework/cpu_features.h"
#include "driver_framework/device_entry.h"
#include "driver_framework/device_error_codes.h"
#include "list_helpers.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

HOBJ g_customFeatureList = -1;

}  // namespace

HOBJ GetLibWideCustomFeatureList() { return g_customFeatureList; }

void SetLibWideCustomFeatureList(HOBJ list) { g_customFeatureList = list; }

DeviceEnumerator::DeviceEnumerator(HOBJ deviceList, LogMsgWriter* log) : m_deviceList(deviceList), m_log(log) {
  std::ostringstream features;
  const bool described = DescribeCpuFeatures(features);
  if (m_log) {
    if (described) {
      m_log->writeImportantInformation("%s(%d): %s.\n", "zo::DeviceEnumerator::DeviceEnumerator", __LINE__,
                                       features.str().c_str());
    } else {
      m_log->writeError("%s(%d): %s.\n", "zo::DeviceEnumerator::DeviceEnumerator", __LINE__, features.str().c_str());
    }
  }
#if defined(_OPENMP)
  omp_set_dynamic(1);
#endif
}

DeviceEnumerator::~DeviceEnumerator() { m_devices.clear(); }

int DeviceEnumerator::RegisterLibWideFeatures(LogMsgWriter* log) {
  const HOBJ custom = GetLibWideCustomFeatureList();
  if (custom == -1 || !IsLiveHandle(custom)) {
    if (log) {
      log->writeImportantInformation(
          "%s: Driver has not been configured for the registration of lib-wide features. Please update your device "
          "manager.\n",
          "zo::DeviceEnumerator::RegisterLibWideFeatures");
    }
    return DMR_NEWER_LIBRARY_REQUIRED;
  }
  ComponentRef callbacks(CreateListIn(custom, "Callbacks", cfReadAccess | cfWriteAccess | cfInvisible));
  callbacks.setDocString("This list is meant as a container for the various callback handlers registered by the driver");
  callbacks.setContentDescription("Store callback handler here! ");
  m_callbacksList = callbacks.handle();
  return 0;
}

bool DeviceEnumerator::DescribeDeferredDevice(unsigned int, DeferredDeviceDescription&) const { return false; }

bool DeviceEnumerator::FindDeferredDevice(const std::string&, unsigned int&) const { return false; }

DeviceBase& DeviceEnumerator::CreateDeferredDevice(unsigned int index) {
  throw Ezo("No deferred device " + std::to_string(index), DMR_DEV_NOT_FOUND);
}

size_t DeviceEnumerator::DeviceCount() const {
  std::lock_guard<std::mutex> lock(m_devicesLock);
  return m_devices.size();
}

DeviceBase* DeviceEnumerator::FindDevice(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_devicesLock);
  const auto found = m_devices.find(name);
  return found != m_devices.end() ? found->second.get() : nullptr;
}

DeviceBase& DeviceEnumerator::AddDevice(std::unique_ptr<DeviceBase> device) {
  DeviceBase& added = *device;
  const std::string name = device->entryName();
  std::lock_guard<std::mutex> lock(m_devicesLock);
  m_devices[name] = std::move(device);
  return added;
}

bool ObjectModelHasListRoom(int reserve) {
  std::vector<HOBJ> probe;
  probe.reserve(size_t(std::max(reserve, 0)));
  for (int i = 0; i < reserve; ++i) {
    HOBJ list = -1;
    if (zoPropListCreate(&list, "ListRoomProbe", 0, cfReadAccess, 0) != 0) break;
    probe.push_back(list);
  }
  const bool room = probe.size() == size_t(std::max(reserve, 0));
  for (HOBJ list : probe) zoPropListDelete(list, 1);
  return room;
}

}  // namespace zo
