// The framework side of the six driver-library entry points; a library's exports forward to one instance.
#pragma once

#include <memory>

#include "driver_framework/deferred_devices.h"
#include "objmodel/objmodel.h"

namespace zo {

class CDriver;
class DeviceBase;
class DeviceEnumerator;
class DriverConfigurator;
class LogMsgWriter;

// What a driver library supplies: its log writer, enumerator, configurator and driver objects.
class DriverLibrary {
 public:
  virtual ~DriverLibrary();
  virtual LogMsgWriter* GetLogWriter() = 0;
  virtual std::unique_ptr<DeviceEnumerator> CreateEnumerator(HOBJ deviceList, LogMsgWriter* log) = 0;
  // True when the library registers lib-wide lists (the "Callbacks" list) after creating its enumerator.
  virtual bool OffersLibWideFeatures() const { return false; }
  // True when device is of the library's own device class.
  virtual bool IsOwnDevice(const DeviceBase& device) const = 0;
  // Creates the driver object of an opened device; returns its root list handle. Throws zo::Ezo.
  virtual HOBJ CreateDriver(DeviceBase& device) = 0;
  // Destroys the driver object of a handle that CreateDriver returned; instance is that object, null
  // when the handle names none. DriverClose has already run the driver's ordered end
  // (zo::CDriver::Shutdown) and deleted its lists (so the handle no longer finds the object): this
  // only deletes the object.
  virtual int CloseDriver(HOBJ driver, CDriver* instance) = 0;
  // The configurator of one parameter call. Default: the plain configurator, -2120 for every id.
  virtual std::unique_ptr<DriverConfigurator> CreateConfigurator(LogMsgWriter* log);
  // Called by DriverEnumClose once the enumerator is gone.
  virtual void OnEnumClose() {}
};

// The enumerator singleton and the six entry points. Not thread-safe: the device manager serialises
// enumeration, opening and closing. No exception leaves these functions.
class DriverEntryPoints {
 public:
  explicit DriverEntryPoints(DriverLibrary& library) : m_library(library) {}
  ~DriverEntryPoints();
  DriverEntryPoints(const DriverEntryPoints&) = delete;
  DriverEntryPoints& operator=(const DriverEntryPoints&) = delete;

  int Init(HOBJ deviceEntry, int* driver) noexcept;
  int Enum(HOBJ deviceList) noexcept;
  int EnumClose() noexcept;
  int GetParam(HOBJ driver, int id, const UParam* in, int inCount, UParam* out, int outCount) noexcept;
  int SetParam(HOBJ driver, int id, const UParam* values, int count) noexcept;
  int Close(HOBJ driver) noexcept;
  // The optional exports of deferred devices (deferred_devices.h). Null pointers give -2108; before the
  // first DriverEnum there are none.
  int DeferredDeviceCount(unsigned int* count) noexcept;
  int DescribeDeferredDevice(unsigned int index, DeferredDeviceDescription* description) noexcept;
  int FindDeferredDevice(const char* serial, unsigned int* index) noexcept;
  int CreateDeferredDevice(unsigned int index, HOBJ* hDev) noexcept;

  DeviceEnumerator* enumerator() const { return m_enumerator.get(); }

 private:
  int reportException(const char* function, int line) noexcept;

  DriverLibrary& m_library;
  std::unique_ptr<DeviceEnumerator> m_enumerator;
};

// Marks the shared library that holds addressInLibrary as never to be unloaded: driver libraries keep
// process-wide objects (log writers' named mutex mappings, device threads) that must outlive a dlclose.
// Pass the address of a function with internal linkage, so that no other library's symbol stands in.
bool KeepLibraryResident(const void* addressInLibrary);

}  // namespace zo
