// One bound driver library.
#include "driver_lib_access.h"

#include <tuple>

#include "devhub_exceptions.h"

namespace zo::devhub {

namespace {

template <typename Fn>
Fn as(void* symbol) {
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

std::string FormatFileVersion(const DynamicLibrary::FileVersion& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
         std::to_string(version[3]);
}

DriverLibAccess::DriverLibAccess(const DriverLibraryRow& row) : m_library(row.libraryName, true) {
  if (!m_library.isLoaded()) return;
  checkVersion(row);
  bindEntryPoints(row);
  bindDeferredDevices();
}

void DriverLibAccess::checkVersion(const DriverLibraryRow& row) {
  // An unreadable version (-1) is below every minimum.
  const DynamicLibrary::FileVersion version = m_library.fileVersion();
  if (std::tie(version[0], version[1], version[2]) < std::tie(row.minMajor, row.minMinor, row.minBuild)) {
    throw ENewerDriverRequired(m_library.name());
  }
}

void DriverLibAccess::bindEntryPoints(const DriverLibraryRow& row) {
  void* symbols[kDriverEntryPointCount] = {};
  for (size_t i = 0; i < kDriverEntryPointCount; ++i) {
    symbols[i] = m_library.resolve(row.entryPoints[i]);
    if (!symbols[i]) {
      const bool isEnum = std::string(row.entryPoints[i]) == "DriverEnum";
      throw EExportedSymbolNotFound(row.entryPoints[i], isEnum ? row.libraryName : m_library.name());
    }
  }
  m_driverClose = as<DriverCloseFn>(symbols[0]);
  m_driverEnum = as<DriverEnumFn>(symbols[1]);
  m_driverEnumClose = as<DriverEnumCloseFn>(symbols[2]);
  m_driverInit = as<DriverInitFn>(symbols[3]);
  m_driverGetParam = as<DriverGetParamFn>(symbols[4]);
  m_driverSetParam = as<DriverSetParamFn>(symbols[5]);
}

void DriverLibAccess::bindDeferredDevices() {
  auto count = as<DriverDeferredDeviceCountFn>(m_library.resolve(ZO_DRIVER_DEFERRED_DEVICE_COUNT));
  auto describe = as<DriverDescribeDeferredDeviceFn>(m_library.resolve(ZO_DRIVER_DESCRIBE_DEFERRED_DEVICE));
  auto find = as<DriverFindDeferredDeviceFn>(m_library.resolve(ZO_DRIVER_FIND_DEFERRED_DEVICE));
  auto create = as<DriverCreateDeferredDeviceFn>(m_library.resolve(ZO_DRIVER_CREATE_DEFERRED_DEVICE));
  if (!count || !describe || !find || !create) return;
  m_deferredDeviceCount = count;
  m_describeDeferredDevice = describe;
  m_findDeferredDevice = find;
  m_createDeferredDevice = create;
}

int DriverLibAccess::DriverDeferredDeviceCount(unsigned int* pCount) { return m_deferredDeviceCount(pCount); }
int DriverLibAccess::DriverDescribeDeferredDevice(unsigned int index, DeferredDeviceDescription* pDescription) {
  return m_describeDeferredDevice(index, pDescription);
}
int DriverLibAccess::DriverFindDeferredDevice(const char* pSerial, unsigned int* pIndex) {
  return m_findDeferredDevice(pSerial, pIndex);
}
int DriverLibAccess::DriverCreateDeferredDevice(unsigned int index, HDEV* pHDev) {
  return m_createDeferredDevice(index, pHDev);
}

int DriverLibAccess::DriverClose(HDRV hDrv) { return m_driverClose(hDrv); }
int DriverLibAccess::DriverEnum(HLIST hDeviceList) { return m_driverEnum(hDeviceList); }
int DriverLibAccess::DriverEnumClose() { return m_driverEnumClose(); }
int DriverLibAccess::DriverInit(HDEV hDevEntry, HDRV* pHDrv) { return m_driverInit(hDevEntry, pHDrv); }

int DriverLibAccess::DriverGetParam(HDRV hDrv, int param, const UParam* in, int inCount, UParam* out, int outCount) {
  return m_driverGetParam(hDrv, param, in, inCount, out, outCount);
}

int DriverLibAccess::DriverSetParam(HDRV hDrv, int param, const UParam* values, int count) {
  return m_driverSetParam(hDrv, param, values, count);
}

}  // namespace zo::devhub
