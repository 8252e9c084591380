// Deferred devices: the blocks of the libraries that count devices before their entries exist.
#include "deferred_devices.h"

#include <algorithm>
#include <cstdio>

#include "component_search.h"
#include "devhub_state.h"
#include "device_list.h"
#include "driver_lib_access.h"
#include "export_guard.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::devhub {

namespace {

constexpr unsigned int kSlotMask = 0xFFFF;

DeferredDevices& deferred() { return State().deferredDevices; }

}  // namespace

void refreshDeferredDevices(const std::string& library, const std::shared_ptr<DriverLibAccess>& access) {
  if (!access || !access->hasDeferredDevices()) return;
  unsigned int count = 0;
  if (access->DriverDeferredDeviceCount(&count) != 0) count = 0;
  DeferredDevices& devices = deferred();
  std::lock_guard<std::recursive_mutex> lock(devices.lock);
  auto block = std::find_if(devices.blocks.begin(), devices.blocks.end(),
                            [&](const DeferredBlock& b) { return b.library == library; });
  if (block == devices.blocks.end()) {
    if (count == 0) return;
    block = devices.blocks.insert(devices.blocks.end(), DeferredBlock{library, access, 0, {}});
  }
  block->count = count;
  // Entries of devices the library no longer counts stay as plain entries of the list.
  for (auto it = block->entries.begin(); it != block->entries.end();) {
    if (it->first < count) {
      ++it;
      continue;
    }
    devices.entrySlots.erase(unsigned(it->second) & kSlotMask);
    it = block->entries.erase(it);
  }
}

void forgetDeferredDevices() {
  DeferredDevices& devices = deferred();
  std::lock_guard<std::recursive_mutex> lock(devices.lock);
  devices.blocks.clear();
  devices.entrySlots.clear();
}

bool hasDeferredDevices() {
  DeferredDevices& devices = deferred();
  std::lock_guard<std::recursive_mutex> lock(devices.lock);
  return !devices.blocks.empty();
}

unsigned int listedDeviceCount() {
  DeferredDevices& devices = deferred();
  std::lock_guard<std::recursive_mutex> lock(devices.lock);
  unsigned int count = ComponentRef(State().hDeviceList).listSize();
  for (const DeferredBlock& block : devices.blocks) count += block.count - unsigned(block.entries.size());
  return count;
}

bool isDeferredEntry(HDEV hDev) {
  DeferredDevices& devices = deferred();
  std::lock_guard<std::recursive_mutex> lock(devices.lock);
  return !devices.entrySlots.empty() && devices.entrySlots.count(unsigned(hDev) & kSlotMask) != 0;
}

HDEV deferredEntry(const DeferredBlock& block, unsigned int index) {
  const auto found = block.entries.find(index);
  return found == block.entries.end() ? HDEV(-1) : found->second;
}

int makeDeferredEntry(DeferredBlock& block, unsigned int index, HDEV* pHDev) {
  DeferredDevices& devices = deferred();
  std::lock_guard<std::recursive_mutex> lock(devices.lock);
  *pHDev = deferredEntry(block, index);
  if (*pHDev != -1) return DMR_NO_ERROR;
  HDEV hDev = -1;
  const int code = block.access->DriverCreateDeferredDevice(index, &hDev);
  if (code != 0 || !isValidHandle(hDev)) {
    char text[256];
    std::snprintf(text, sizeof text, "%s could not make the entry of its device %u(%d)", block.library.c_str(),
                  index, code);
    Log().writeError("%s: %s.\n", "makeDeferredEntry", text);
    const int result = code != 0 ? code : int(DMR_INTERNAL_ERROR);
    SetLastError(result, text);
    return result;
  }
  block.entries.emplace(index, hDev);
  devices.entrySlots.insert(unsigned(hDev) & kSlotMask);
  try {
    publishDeviceEntry(hDev);
  } catch (const Ezo& e) {
    Log().writeError("%s: %s(%d).\n", "makeDeferredEntry", e.message().c_str(), e.code());
  }
  *pHDev = hDev;
  return DMR_NO_ERROR;
}

ListedDevice listedDeviceAt(unsigned int position) {
  DeferredDevices& devices = deferred();
  std::lock_guard<std::recursive_mutex> lock(devices.lock);
  ListedDevice device;
  const unsigned int slots = ComponentRef(State().hDeviceList).listSize();
  const unsigned int entries = slots - unsigned(devices.entrySlots.size());
  if (position < entries) {
    // The position-th slot that holds no deferred device's entry.
    unsigned int slot = position;
    for (unsigned int taken : devices.entrySlots) {
      if (taken > slot) break;
      ++slot;
    }
    const HOBJ first = ComponentRef(State().hDeviceList).firstChild();
    const HOBJ hDev = first == -1 ? -1 : handleInList(first, slot);
    device.hDev = isValidHandle(hDev) ? hDev : -1;
    return device;
  }
  position -= entries;
  for (DeferredBlock& block : devices.blocks) {
    if (position < block.count) {
      device.hDev = deferredEntry(block, position);
      if (device.hDev == -1) {
        device.block = &block;
        device.index = position;
      }
      return device;
    }
    position -= block.count;
  }
  return device;
}

}  // namespace zo::devhub
