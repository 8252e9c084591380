// zo::DeviceEnumerator: a driver library's device finder, owner of its device entries and of the lib-wide lists.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "driver_framework/deferred_devices.h"
#include "objmodel/objmodel.h"

namespace zo {

class DeviceBase;
class LogMsgWriter;

// One per driver library, created by the first DriverEnum and destroyed by DriverEnumClose. Not
// thread-safe: the device manager serialises enumeration and close.
class DeviceEnumerator {
 public:
  DeviceEnumerator(HOBJ deviceList, LogMsgWriter* log);
  DeviceEnumerator(const DeviceEnumerator&) = delete;
  DeviceEnumerator& operator=(const DeviceEnumerator&) = delete;
  // Deletes every device entry object.
  virtual ~DeviceEnumerator();
  // Creates or refreshes the entries of all devices found; returns the number of devices.
  virtual int Enumerate() = 0;
  // Registers the "Callbacks" list in the library-wide custom feature list. 0 or -2133.
  // Overrides call the base first.
  virtual int RegisterLibWideFeatures(LogMsgWriter* log);

  // Deferred devices (deferred_devices.h): counted in the device list before they have an entry, which
  // CreateDeferredDevice makes once the device is asked for. None in the base.
  virtual unsigned int DeferredDeviceCount() const { return 0; }
  // False for an index beyond the count.
  virtual bool DescribeDeferredDevice(unsigned int index, DeferredDeviceDescription& description) const;
  // False when no deferred device has this serial.
  virtual bool FindDeferredDevice(const std::string& serial, unsigned int& index) const;
  // The entry of deferred device index, made by the first call. Throws zo::Ezo: -2100 for an index
  // beyond the count, the object model's code when it has no room.
  virtual DeviceBase& CreateDeferredDevice(unsigned int index);

  // The entry whose entry list has this name (the serial number), or null. Safe beside AddDevice: a
  // deferred device's entry may be added while another device is opened.
  DeviceBase* FindDevice(const std::string& name) const;
  size_t DeviceCount() const;
  HOBJ deviceList() const { return m_deviceList; }
  HOBJ callbacksList() const { return m_callbacksList; }
  LogMsgWriter* logWriter() const { return m_log; }

 protected:
  // Takes ownership of device, keyed by the name of its entry list; replaces an entry of that name.
  DeviceBase& AddDevice(std::unique_ptr<DeviceBase> device);

  std::map<std::string, std::unique_ptr<DeviceBase>> m_devices;  // by entry-list name, byte-wise order
  mutable std::mutex m_devicesLock;  // held by FindDevice, DeviceCount and AddDevice
  HOBJ m_deviceList;
  LogMsgWriter* m_log;  // not owned
  HOBJ m_callbacksList = -1;
};

// The object model holds at most 65535 lists for the whole process. True while `reserve` more could still
// be made (probed by making and deleting them): a library that stops adding device entries below that
// leaves the device manager, the other driver libraries and the devices already listed what they need.
inline constexpr int kDeviceListReserve = 1024;
bool ObjectModelHasListRoom(int reserve = kDeviceListReserve);

// The library-wide custom feature list that the device manager hands over through DriverSetParam
// parameter 2; -1 until then. A library global without a lock of its own.
HOBJ GetLibWideCustomFeatureList();
void SetLibWideCustomFeatureList(HOBJ list);

}  // namespace zo
