// The walk over the driver-library table. Why a library is not used is logged at the writer's default
// level (writeAlways), so that a user sees it without a debug-flags file.
#include "register_drivers.h"

#include <memory>
#include <new>
#include <sstream>

#include "deferred_devices.h"
#include "devhub_exceptions.h"
#include "devhub_state.h"
#include "device_list.h"
#include "driver_lib_access.h"
#include "driver_library_table.h"
#include "objmodel/objmodel.h"
#include "platform/module.h"
#include "support/access_layer.h"
#include "system_helpers.h"

namespace zo::devhub {

namespace {

constexpr const char kFunction[] = "registerDrivers";
constexpr const char kListDescription[] = "Features to control the overall behaviour of this driver library";

ComponentRef driverList() { return ComponentRef(State().hDriverList); }

// A list named after the library whose content description says why it is not bound.
void recordFailure(const std::string& libraryName, const std::string& reason) {
  driverList().createList(libraryName, 0, cfReadAccess).setContentDescription(reason);
}

// False when the row is to be skipped.
bool passesPreLoadCheck(const DriverLibraryRow& row) {
  if (!row.preLoadCheck) return true;
  std::ostringstream message;
  if (row.preLoadCheck(&row, message) == 0) {
    if (!message.str().empty()) Log().writeImportantInformation("%s: %s\n", kFunction, message.str().c_str());
    return true;
  }
  if (!row.reportIfMissing) return false;
  std::string text = message.str();
  if (!isDriverLibraryPresent(row.libraryName.c_str(), true)) {
    text += (text.empty() ? "" : " ") + row.libraryName + " driver is not installed / has not been detected";
  }
  Log().writeAlways("%s: %s.\n", kFunction, text.c_str());
  recordFailure(row.libraryName, text);
  return false;
}

std::string loadErrorText(const DriverLibraryRow& row) {
  std::string message = platform::LastLoadError();
  const size_t placeholder = message.find("%1");
  if (placeholder != std::string::npos) message.replace(placeholder, 2, libraryFileName(row.libraryName));
  return message;
}

void reportLoadFailure(const DriverLibraryRow& row) {
  const std::string systemMessage = loadErrorText(row);
  std::string text;
  if (isDriverLibraryPresent(row.libraryName.c_str(), true)) {
    text = row.libraryName + " could not be loaded but is present(System message: " + systemMessage + ")";
    Log().writeAlways("%s: %s.\n", kFunction, text.c_str());
  } else if (row.reportIfMissing) {
    text = row.libraryName + " could not be located / is not installed(System message: " + systemMessage + ")";
    Log().writeAlways("%s: %s.\n", kFunction, text.c_str());
  }
  if (!text.empty()) recordFailure(row.libraryName, text);
}

ComponentRef publishLibrary(const DriverLibraryRow& row, DynamicLibrary& library) {
  const std::string version = FormatFileVersion(library.fileVersion());
  Log().writeImportantInformation("%s: Detected %s(version %s).\n", kFunction, library.name().c_str(),
                                  version.c_str());
  ComponentRef list = driverList().createList(row.libraryName, 0, cfReadAccess);
  list.setDocString(kListDescription).setContentDescription(kListDescription);
  list.registerProperty("Version", vtString, cfReadAccess, 1, "")
      .writeS(version)
      .setDocString("The version number of this driver library");
  list.registerProperty("FullPath", vtString, cfReadAccess, 1, "")
      .writeS(library.path())
      .setDocString("The full path this driver library has been loaded from")
      .setRepresentation(crFileName);
  return list;
}

// The bound library, or null when it cannot be used (already logged and recorded).
std::shared_ptr<DriverLibAccess> bind(const DriverLibraryRow& row, ComponentRef& list) {
  try {
    auto access = std::make_shared<DriverLibAccess>(row);
    if (access->isBound()) return access;
    // The file vanished between the two loads.
    Log().writeAlways("%s: ERROR: %s could not be loaded a second time.\n", kFunction, row.libraryName.c_str());
    return nullptr;
  } catch (const EDeviceManager& e) {
    Log().writeAlways("%s: ERROR: %s(%d)\n", kFunction, e.message().c_str(), e.code());
    if (!list.isValid()) list = driverList().createList(row.libraryName, 0, cfReadAccess);
    list.setContentDescription(e.message());
  } catch (const std::bad_alloc&) {
    Log().writeAlways("%s: ERROR: Could not create DriverLibAccess object.\n", kFunction);
  }
  return nullptr;
}

void handOverList(DriverLibAccess& access, const ComponentRef& list) {
  UParam value{};
  value.type = ptHandle;
  value.value.hObj = list.handle();
  access.DriverSetParam(list.handle(), 2, &value, 1);
}

void registerRow(const DriverLibraryRow& row) {
  if (IsSkippedDriverRow(row.libraryName)) return;
  if (!passesPreLoadCheck(row)) return;
  DynamicLibrary library(row.libraryName, true);
  if (!library.isLoaded()) {
    reportLoadFailure(row);
    return;
  }
  ComponentRef list = publishLibrary(row, library);
  std::shared_ptr<DriverLibAccess> access = bind(row, list);
  if (!access) return;
  handOverList(*access, list);
  DevhubState& state = State();
  // A repeated first initialisation keeps the binding already in the map and enumerates on it.
  const auto inserted = state.driverMap.emplace(row.libraryName, std::move(access));
  inserted.first->second->DriverEnum(state.hDeviceList);
  refreshDeferredDevices(row.libraryName, inserted.first->second);
}

}  // namespace

void registerDrivers() {
  for (const DriverLibraryRow& row : DriverLibraryTable()) registerRow(row);
  for (const DriverLibraryRow& row : TestDriverRows()) registerRow(row);
  updateDriverDeviceLists();
}

}  // namespace zo::devhub
