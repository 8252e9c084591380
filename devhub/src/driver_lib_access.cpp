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
