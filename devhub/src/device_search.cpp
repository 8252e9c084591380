// Device search by serial, family or product, and the exports DMR_GetDevice and DMR_GetDeviceWithStringID.
#include "device_search.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "component_search.h"
#include "deferred_devices.h"
#include "devhub/devhub.h"
#include "devhub_state.h"
#include "device_guard.h"
#include "device_map.h"
#include "driver_lib_access.h"
#include "export_guard.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"

namespace zo::devhub {

namespace {

constexpr int kSearchModeMask = 0xFF;

// The device ID of a search: a text (DMR_GetDeviceWithStringID) or a number (DMR_GetDevice).
struct DeviceId {
  const char* text;
  unsigned int number;
  bool isText;
};

// An unknown search mode, detected at the first entry.
struct InvalidSearchMode {
  std::string text;
};

bool positionsMatch(const std::string& value, const std::string& pattern, size_t count, char wildcard) {
  for (size_t i = 0; i < count; ++i) {
    if (pattern[i] != wildcard && pattern[i] != value[i]) return false;
  }
  return true;
}

// An entry that lacks the property does not match: one unfilled entry must not fail every search.
bool propertyMatches(HOBJ property, const char* pattern, char wildcard) {
  return property != -1 && matchesPattern(ComponentRef(property).readS(), pattern, wildcard) == 0;
}

// The entry's named property, else its optional alternative found at any depth.
bool entryMatches(HDEV hDev, HOBJ hEntry, const char* name, const char* alternative, const char* pattern,
                  char wildcard) {
  if (propertyMatches(childByName(hEntry, name), pattern, wildcard)) return true;
  if (!alternative) return false;
  const HOBJ other = findComponent(hDev, alternative, -1);
  return isValidHandle(other) && propertyMatches(other, pattern, wildcard);
}

[[noreturn]] void raiseInvalidSearchMode(int searchMode) {
  char text[64];
  std::snprintf(text, sizeof text, "Invalid search mode(%08x)", unsigned(searchMode));
  throw InvalidSearchMode{text};
}

// Raises InvalidSearchMode for an unknown mode.
bool matchesMode(HDEV hDev, HOBJ hEntry, int searchMode, const char* pattern, char wildcard) {
  switch (searchMode & kSearchModeMask) {
    case dmdsmSerial:
      return entryMatches(hDev, hEntry, "Serial", nullptr, pattern, wildcard);
    case dmdsmFamily:
      return entryMatches(hDev, hEntry, "Family", "DeviceFamilyName", pattern, wildcard);
    case dmdsmProduct:
      return entryMatches(hDev, hEntry, "Product", "DeviceModelName", pattern, wildcard);
    default:
      raiseInvalidSearchMode(searchMode);
  }
}

bool idMatches(HOBJ hEntry, const DeviceId& id) {
  const HOBJ handle = childByName(hEntry, "DeviceID");
  if (handle == -1) return false;
  const ComponentRef property(handle);
  if (id.isText) return property.readS() == id.text;
  return unsigned(property.readI()) == id.number;
}

// The walk goes on past a device unless it decided the search.
constexpr int kGoOn = 1;

// A matching device: chosen by device ID or by match number. DMR_NO_ERROR when it is the one.
template <typename IdEquals>
int choose(int searchMode, const DeviceId& id, unsigned int& matches, IdEquals idEquals) {
  if ((searchMode & dmdsmUseDevID) && id.isText && !id.text)
    return InvalidInputParameter("'pDevID' must not be NULL with dmdsmUseDevID");
  if ((searchMode & dmdsmUseDevID) ? idEquals() : matches == id.number) return DMR_NO_ERROR;
  ++matches;
  return kGoOn;
}

// A deferred device compared by what its library describes, as its entry would be.
bool descriptionMatches(const DeferredDeviceDescription& d, int searchMode, const char* pattern, char wildcard) {
  const auto matches = [&](const char* value) { return matchesPattern(value, pattern, wildcard) == 0; };
  switch (searchMode & kSearchModeMask) {
    case dmdsmSerial:
      return matches(d.serial);
    case dmdsmFamily:
      return matches(d.family) || matches(d.familyName);
    default:
      return matches(d.product) || matches(d.modelName);
  }
}

bool descriptionIdMatches(const DeferredDeviceDescription& d, const DeviceId& id) {
  return id.isText ? std::to_string(d.deviceId) == id.text : unsigned(d.deviceId) == id.number;
}

// Deferred device index of block in the walk; its entry is made when it is the one found.
int considerDeferred(DeferredBlock& block, unsigned int index, HDEV* pHDev, int searchMode, const char* pattern,
                     const DeviceId& id, char wildcard, unsigned int& matches) {
  const HDEV made = deferredEntry(block, index);
  int result = kGoOn;
  if (made != -1) {
    const HOBJ hEntry = ComponentRef(made).firstChild();
    if (hEntry == -1 || !matchesMode(made, hEntry, searchMode, pattern, wildcard)) return kGoOn;
    result = choose(searchMode, id, matches, [&] { return idMatches(hEntry, id); });
  } else {
    DeferredDeviceDescription description{};
    if (block.access->DriverDescribeDeferredDevice(index, &description) != 0) return kGoOn;
    if (!descriptionMatches(description, searchMode, pattern, wildcard)) return kGoOn;
    result = choose(searchMode, id, matches, [&] { return descriptionIdMatches(description, id); });
  }
  return result == DMR_NO_ERROR ? makeDeferredEntry(block, index, pHDev) : result;
}

// The deferred devices of one block, in their order.
int searchDeferred(DeferredBlock& block, HDEV* pHDev, int searchMode, const char* pattern, const DeviceId& id,
                   char wildcard, unsigned int& matches) {
  if (block.count == 0) return kGoOn;
  const int mode = searchMode & kSearchModeMask;
  if (mode != dmdsmSerial && mode != dmdsmFamily && mode != dmdsmProduct) raiseInvalidSearchMode(searchMode);
  const std::string text = pattern;
  if (mode == dmdsmSerial && text.find(wildcard) == std::string::npos) {
    // Without a wildcard only the device of that serial matches; the library finds it.
    unsigned int index = 0;
    if (block.access->DriverFindDeferredDevice(pattern, &index) != 0 || index >= block.count) return kGoOn;
    return considerDeferred(block, index, pHDev, searchMode, pattern, id, wildcard, matches);
  }
  if (text.size() == 1 && text[0] == wildcard && !(searchMode & dmdsmUseDevID)) {
    // A lone wildcard matches every value: the match number picks the device.
    if (id.number - matches >= block.count) {
      matches += block.count;
      return kGoOn;
    }
    return makeDeferredEntry(block, id.number - matches, pHDev);
  }
  for (unsigned int index = 0; index < block.count; ++index) {
    const int result = considerDeferred(block, index, pHDev, searchMode, pattern, id, wildcard, matches);
    if (result != kGoOn) return result;
  }
  return kGoOn;
}

// A listed serial that differs from serial only in case ("VD000001" for "vd000001"), or "": serials
// are compared as they are written, and a program that lower-cases one finds nothing.
std::string serialInOtherCase(const std::string& serial) {
  const auto sameIgnoringCase = [&](const std::string& other) {
    return other.size() == serial.size() && std::equal(other.begin(), other.end(), serial.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  };
  const HOBJ first = ComponentRef(State().hDeviceList).firstChild();
  for (HDEV hDev = first; hDev != -1 && isValidHandle(hDev); hDev = nextSibling(hDev)) {
    const HOBJ hEntry = isDeferredEntry(hDev) ? -1 : ComponentRef(hDev).firstChild();
    const HOBJ property = hEntry == -1 ? -1 : childByName(hEntry, "Serial");
    if (property == -1) continue;
    const std::string listed = ComponentRef(property).readS();
    if (listed != serial && sameIgnoringCase(listed)) return listed;
  }
  // Deferred devices are found by their serial alone: the upper- and lower-case forms are asked for.
  for (const bool upper : {true, false}) {
    std::string other = serial;
    for (char& c : other)
      c = char(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    if (other == serial) continue;
    for (DeferredBlock& block : State().deferredDevices.blocks) {
      unsigned int index = 0;
      if (block.count > 0 && block.access->DriverFindDeferredDevice(other.c_str(), &index) == 0 && index < block.count)
        return other;
    }
  }
  return std::string();
}

// DMR_DEV_NOT_FOUND with what was searched, and the serial in the case it is listed in.
int notFound(int searchMode, const char* pattern, const DeviceId& id, char wildcard) {
  const int mode = searchMode & kSearchModeMask;
  std::string text = std::string("No device with the ") +
                     (mode == dmdsmSerial   ? "serial"
                      : mode == dmdsmFamily ? "family"
                                            : "product") +
                     " '" + pattern + "'";
  if (searchMode & dmdsmUseDevID) {
    text += " and the device ID " +
            (id.isText ? "'" + std::string(id.text ? id.text : "") + "'" : std::to_string(id.number));
  } else if (id.number > 0) {
    text += " as match number " + std::to_string(id.number);
  }
  text += " was found";
  if (mode == dmdsmSerial && std::string(pattern).find(wildcard) == std::string::npos) {
    const std::string other = serialInOtherCase(pattern);
    if (!other.empty()) text += "; serials are compared case by case, and '" + other + "' is there";
  }
  SetLastError(DMR_DEV_NOT_FOUND, text);
  return DMR_DEV_NOT_FOUND;
}

int searchDevices(HDEV* pHDev, int searchMode, const char* pattern, const DeviceId& id, char wildcard) {
  updateDetectedDevicesMap();
  DeferredDevices& deferred = State().deferredDevices;
  std::lock_guard<std::recursive_mutex> deferredLock(deferred.lock);
  unsigned int matches = 0;
  const HOBJ first = ComponentRef(State().hDeviceList).firstChild();
  for (HDEV hDev = first; hDev != -1 && isValidHandle(hDev); hDev = nextSibling(hDev)) {
    if (isDeferredEntry(hDev)) continue;  // listed at its own place among the deferred devices
    const HOBJ hEntry = ComponentRef(hDev).firstChild();
    if (hEntry == -1) continue;  // an empty entry
    if (!matchesMode(hDev, hEntry, searchMode, pattern, wildcard)) continue;
    const int result = choose(searchMode, id, matches, [&] { return idMatches(hEntry, id); });
    if (result == DMR_NO_ERROR) *pHDev = hDev;
    if (result != kGoOn) return result;
  }
  for (DeferredBlock& block : deferred.blocks) {
    const int result = searchDeferred(block, pHDev, searchMode, pattern, id, wildcard, matches);
    if (result != kGoOn) return result;
  }
  return notFound(searchMode, pattern, id, wildcard);
}

int getDevice(HDEV* pHDev, int searchMode, const char* pattern, const DeviceId& id, char wildcard) {
  DevhubState& state = State();
  ReadLock lock(state.managerLock);
  *pHDev = -1;
  if (!isValidHandle(state.hDeviceList)) return NotInitialised();
  return RunGuarded("getDevice", [&] {
    try {
      return searchDevices(pHDev, searchMode, pattern, id, wildcard);
    } catch (const InvalidSearchMode& e) {
      Log().writeError("%s(%d): %s.\n", "getDevice", __LINE__, e.text.c_str());
      return InvalidInputParameter(e.text);
    } catch (const Ezo& e) {
      char text[1024];
      std::snprintf(text, sizeof text, "Internal error: %s(%d)", e.message().c_str(), e.code());
      Log().writeError("%s(%d): %s.\n", "getDevice", __LINE__, text);
      SetLastError(DMR_INTERNAL_ERROR, text);
      return int(DMR_INTERNAL_ERROR);
    }
  });
}

int checkSearchArguments(const HDEV* pHDev, const char* pSearchString) {
  if (!pHDev) return InvalidNullParameter("pHDev");
  if (!pSearchString) return InvalidNullParameter("pSearchString");
  return DMR_NO_ERROR;
}

}  // namespace

int matchesPattern(const std::string& value, const std::string& pattern, char wildcard) {
  const size_t n = value.size();
  const size_t m = pattern.size();
  bool match = false;
  if (m < n) {
    match = m > 0 && pattern[m - 1] == wildcard && positionsMatch(value, pattern, m - 1, wildcard);
  } else {
    match = pattern.find_first_not_of(wildcard, n) == std::string::npos &&
            positionsMatch(value, pattern, n, wildcard);
  }
  return match ? 0 : -1;
}

}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int DMR_GetDevice(HDEV* pHDev, int searchMode, const char* pSearchString,
                                        unsigned int devNr, char wildcard) {
  const ExportCall call(__func__);
  if (const int invalid = checkSearchArguments(pHDev, pSearchString)) return invalid;
  return getDevice(pHDev, searchMode, pSearchString, DeviceId{nullptr, devNr, false}, wildcard);
}

extern "C" DEVHUB_API int DMR_GetDeviceWithStringID(HDEV* pHDev, int searchMode, const char* pSearchString,
                                                    const char* pDevID, char wildcard) {
  const ExportCall call(__func__);
  if (const int invalid = checkSearchArguments(pHDev, pSearchString)) return invalid;
  // Without a device ID to compare, the match number is the ID taken as a number.
  const unsigned int number = pDevID ? unsigned(std::strtoul(pDevID, nullptr, 10)) : 0u;
  return getDevice(pHDev, searchMode, pSearchString, DeviceId{pDevID, number, true}, wildcard);
}
