// One bound driver library: its loaded module, its checked version and its six entry points.
#pragma once

#include <string>

#include "devhub/dmr_types.h"
#include "driver_framework/deferred_devices.h"
#include "driver_framework/driver_exports.h"
#include "driver_library_table.h"
#include "objmodel/objmodel.h"
#include "support/dynamic_library.h"

namespace zo::devhub {

// Shared by driverMap; the library stays loaded while the object lives. The forwarders call the
// library on the caller's thread; the device manager serialises enumeration and close.
class DriverLibAccess {
 public:
  // Loads the row's library, checks its version and binds the entry points. Throws
  // zo::ENewerDriverRequired or devhub::EExportedSymbolNotFound. When the library does not load,
  // nothing is bound (isBound is false) and no forwarder may be called.
  explicit DriverLibAccess(const DriverLibraryRow& row);
  DriverLibAccess(const DriverLibAccess&) = delete;
  DriverLibAccess& operator=(const DriverLibAccess&) = delete;

  bool isBound() const { return m_driverSetParam != nullptr; }
  DynamicLibrary& library() { return m_library; }

  int DriverClose(HDRV hDrv);
  int DriverEnum(HLIST hDeviceList);
  int DriverEnumClose();
  int DriverInit(HDEV hDevEntry, HDRV* pHDrv);
  int DriverGetParam(HDRV hDrv, int param, const UParam* in, int inCount, UParam* out, int outCount);
  int DriverSetParam(HDRV hDrv, int param, const UParam* values, int count);

  // The optional exports of deferred devices (deferred_devices.h), bound only when all four exist.
  bool hasDeferredDevices() const { return m_createDeferredDevice != nullptr; }
  int DriverDeferredDeviceCount(unsigned int* pCount);
  int DriverDescribeDeferredDevice(unsigned int index, DeferredDeviceDescription* pDescription);
  int DriverFindDeferredDevice(const char* pSerial, unsigned int* pIndex);
  int DriverCreateDeferredDevice(unsigned int index, HDEV* pHDev);

 private:
  using DriverCloseFn = decltype(&::DriverClose);
  using DriverEnumFn = decltype(&::DriverEnum);
  using DriverEnumCloseFn = decltype(&::DriverEnumClose);
  using DriverInitFn = decltype(&::DriverInit);
  using DriverGetParamFn = decltype(&::DriverGetParam);
  using DriverSetParamFn = decltype(&::DriverSetParam);

  void checkVersion(const DriverLibraryRow& row);
  void bindEntryPoints(const DriverLibraryRow& row);
  void bindDeferredDevices();

  DynamicLibrary m_library;
  DriverCloseFn m_driverClose = nullptr;
  DriverEnumFn m_driverEnum = nullptr;
  DriverEnumCloseFn m_driverEnumClose = nullptr;
  DriverInitFn m_driverInit = nullptr;
  DriverGetParamFn m_driverGetParam = nullptr;
  DriverSetParamFn m_driverSetParam = nullptr;
  DriverDeferredDeviceCountFn m_deferredDeviceCount = nullptr;
  DriverDescribeDeferredDeviceFn m_describeDeferredDevice = nullptr;
  DriverFindDeferredDeviceFn m_findDeferredDevice = nullptr;
  DriverCreateDeferredDeviceFn m_createDeferredDevice = nullptr;
};

// The four version numbers joined by ".".
std::string FormatFileVersion(const DynamicLibrary::FileVersion& version);

}  // namespace zo::devhub
