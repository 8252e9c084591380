// One device of the device list as the device manager keeps it: its lock, its entry and its driver handle.
#pragma once

#include "devhub/dmr_types.h"
#include "support/sync.h"

namespace zo {

// Base of the per-device objects; its only operation is the destructor.
class IFunctionCall {
 public:
  virtual ~IFunctionCall();
};

// Held by deviceMap through a shared owner. Every operation on the device holds m_lock; the
// handle members stay fixed after construction.
class Device : public IFunctionCall {
 public:
  // Binds the entry's optional maintenance methods; raises the object model's exception when the
  // entry cannot be read.
  explicit Device(HDEV hDev);
  ~Device() override;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  CCriticalSection m_lock;
  // First child of the entry: properties are looked up by name from it.
  HOBJ m_hEntry = -1;
  // Driver handle while the device is open, else -1; changed under m_lock.
  HDRV m_hDrv = -1;
  // Handles of the entry's optional methods; not a method when the entry lacks one.
  HOBJ m_hSetDeviceID = -1;
  HOBJ m_hUpdateFirmware = -1;
  HOBJ m_hCreateUserDataEntry = -1;
  HOBJ m_hDeleteUserDataEntry = -1;
  HOBJ m_hWriteUserDataToHardware = -1;
};

}  // namespace zo
