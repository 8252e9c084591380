// Deferred devices: devices a driver library counts in the device list before they have an entry.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "devhub/dmr_types.h"

namespace zo::devhub {

class DriverLibAccess;

// The deferred devices of one library. The device list shows them after its entries, library by
// library in registration order and each in its own order; a device keeps its position when its entry
// is made, and that entry's slot is left out of the entries' part.
struct DeferredBlock {
  std::string library;
  std::shared_ptr<DriverLibAccess> access;
  unsigned int count = 0;
  std::unordered_map<unsigned int, HDEV> entries;  // the devices whose entry exists, by index
};

// The blocks, the slots of their entries, and the lock of both (taken after managerLock, before
// deviceMapLock). Changed only under this lock, and blocks come and go only under managerLock held
// for writing.
struct DeferredDevices {
  std::vector<DeferredBlock> blocks;
  std::set<unsigned int> entrySlots;
  std::recursive_mutex lock;
};

// Reads the library's deferred count after a DriverEnum. Call with managerLock held for writing.
void refreshDeferredDevices(const std::string& library, const std::shared_ptr<DriverLibAccess>& access);
// Drops every block (DMR_Close).
void forgetDeferredDevices();
// True while some library has deferred devices.
bool hasDeferredDevices();
// The number of devices in the device list: its slots and the deferred devices without an entry.
unsigned int listedDeviceCount();
// True when hDev is the entry of a deferred device.
bool isDeferredEntry(HDEV hDev);
// The entry of deferred device index of block, -1 while it has none.
HDEV deferredEntry(const DeferredBlock& block, unsigned int index);
// Makes (once) the entry of deferred device index of block and writes its handle. 0, or the library's
// code with the last error set.
int makeDeferredEntry(DeferredBlock& block, unsigned int index, HDEV* pHDev);

// One position of the device list: an entry's handle, or a deferred device without an entry.
struct ListedDevice {
  HDEV hDev = -1;
  DeferredBlock* block = nullptr;  // with index, when hDev is -1
  unsigned int index = 0;
};
// The device at position (0 to listedDeviceCount() - 1); hDev -1 and no block beyond the end. The block
// pointer holds while the caller holds the lock.
ListedDevice listedDeviceAt(unsigned int position);

}  // namespace zo::devhub
