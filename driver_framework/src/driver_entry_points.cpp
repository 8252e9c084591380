// The framework side of the six driver-library entry points.
#include "driver_framework/driver_entry_points.h"

#include <dlfcn.h>

#include <exception>

#include "driver_framework/device_entry.h"
#include "driver_framework/device_enumerator.h"
#include "driver_framework/device_error_codes.h"
#include "driver_framework/driver_configurator.h"
#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

DriverLibrary::~DriverLibrary() = default;

std::unique_ptr<DriverConfigurator> DriverLibrary::CreateConfigurator(LogMsgWriter* log) {
  return std::make_unique<DriverConfigurator>(log);
}

DriverEntryPoints::~DriverEntryPoints() = default;

// The enumerator is created by the first call and kept until EnumClose(), so deviceList and the
// registration of the library-wide features matter only then. Later calls enumerate again with the
// same object.
int DriverEntryPoints::Enum(HOBJ deviceList) noexcept {
  try {
    if (!m_enumerator) {
      LogMsgWriter* log = m_library.GetLogWriter();
      m_enumerator = m_library.CreateEnumerator(deviceList, log);
      // Without lib-wide lists the entries keep their handlers in their own lists.
      if (m_library.OffersLibWideFeatures()) m_enumerator->RegisterLibWideFeatures(log);
    }
    return m_enumerator->Enumerate();
  } catch (...) {
    return reportException("DriverEnum", __LINE__);
  }
}

int DriverEntryPoints::EnumClose() noexcept {
  try {
    // The devices known to the enumerator can no longer be found from here on: Init() answers
    // DMR_DEV_NOT_FOUND and the count of deferred devices is 0 until Enum() runs again. The
    // library is told only after the enumerator has gone.
    m_enumerator.reset();
    m_library.OnEnumClose();
    return 0;
  } catch (...) {
    return reportException("DriverEnumClose", __LINE__);
  }
}

int DriverEntryPoints::Init(HOBJ deviceEntry, int* driver) noexcept {
  if (driver == nullptr) return DMR_INVALID_PARAMETER;
  try {
    if (!m_enumerator) return DMR_DEV_NOT_FOUND;
    // The device is looked up by the name of its list entry and not by the handle, and it has to
    // belong to this library as well. Without a preceding Enum() there is no device to be found.
    DeviceBase* device = m_enumerator->FindDevice(ComponentRef(deviceEntry).name());
    if (device == nullptr || !m_library.IsOwnDevice(*device)) return DMR_DEV_NOT_FOUND;
    *driver = m_library.CreateDriver(*device);
    return 0;
  } catch (...) {
    return reportException("DriverInit", __LINE__);
  }
}

int DriverEntryPoints::Close(HOBJ driver) noexcept {
  try {
    // The framework's ordered end and the lists, while the library's whole driver object is still
    // there (a change handler running on another thread may call a virtual operation of it until its
    // lists are gone); the library's CloseDriver then only deletes it.
    CDriver* instance = FindDriverInstance(driver);
    if (instance) {
      instance->Shutdown();
      instance->DeleteLists();
    }
    // The instance may be null if the handle did not lead to a driver object; the library gets
    // both and decides. When it deletes the driver, the destructor finds the shutdown done and the
    // list handles at -1.
    return m_library.CloseDriver(driver, instance);
  } catch (...) {
    return reportException("DriverClose", __LINE__);
  }
}

int DriverEntryPoints::GetParam(HOBJ driver, int id, const UParam* in, int inCount, UParam* out,
                                int outCount) noexcept {
  try {
    // The configurator is a temporary that lives until the end of this statement, so it keeps
    // nothing from one call to the next. SetParam() does the same.
    return m_library.CreateConfigurator(m_library.GetLogWriter())->GetParam(driver, id, in, inCount, out, outCount);
  } catch (...) {
    return reportException("DriverGetParam", __LINE__);
  }
}

int DriverEntryPoints::SetParam(HOBJ driver, int id, const UParam* values, int count) noexcept {
  try {
    return m_library.CreateConfigurator(m_library.GetLogWriter())->SetParam(driver, id, values, count);
  } catch (...) {
    return reportException("DriverSetParam", __LINE__);
  }
}

// Without an enumerator the answer is success with a count of 0, not an error.
int DriverEntryPoints::DeferredDeviceCount(unsigned int* count) noexcept {
  if (count == nullptr) return DMR_INVALID_PARAMETER;
  *count = m_enumerator ? m_enumerator->DeferredDeviceCount() : 0u;
  return 0;
}

int DriverEntryPoints::DescribeDeferredDevice(unsigned int index, DeferredDeviceDescription* description) noexcept {
  if (description == nullptr) return DMR_INVALID_PARAMETER;
  try {
    *description = DeferredDeviceDescription{};
    // The description was reset before the lookup, so it does not keep the caller's old contents
    // when there is no such device. The condition covers both operands of &&: a missing enumerator
    // and an unknown index give the same code.
    return m_enumerator && m_enumerator->DescribeDeferredDevice(index, *description) ? 0 : int(DMR_DEV_NOT_FOUND);
  } catch (...) {
    return reportException("DriverDescribeDeferredDevice", __LINE__);
  }
}

int DriverEntryPoints::FindDeferredDevice(const char* serial, unsigned int* index) noexcept {
  if (serial == nullptr || index == nullptr) return DMR_INVALID_PARAMETER;
  try {
    return m_enumerator && m_enumerator->FindDeferredDevice(serial, *index) ? 0 : int(DMR_DEV_NOT_FOUND);
  } catch (...) {
    return reportException("DriverFindDeferredDevice", __LINE__);
  }
}

int DriverEntryPoints::CreateDeferredDevice(unsigned int index, HOBJ* hDev) noexcept {
  if (hDev == nullptr) return DMR_INVALID_PARAMETER;
  *hDev = -1;
  try {
    // The output handle is already -1 at this point, so each failing path leaves the caller with
    // an invalid handle and not with a stale one.
    if (!m_enumerator) return DMR_DEV_NOT_FOUND;
    *hDev = m_enumerator->CreateDeferredDevice(index).entryList();
    return 0;
  } catch (...) {
    return reportException("DriverCreateDeferredDevice", __LINE__);
  }
}

// zo::Ezo keeps its code; anything else becomes DMR_INTERNAL_ERROR rather than crossing the C interface.
int DriverEntryPoints::reportException(const char* function, int line) noexcept {
  const CaughtError error = DescribeActiveException(DMR_INTERNAL_ERROR);
  LogMsgWriter* log = nullptr;
  // Asking for the log writer may throw too. In that case the pointer stays null and the error
  // described above is still the one reported and returned.
  try {
    log = m_library.GetLogWriter();
  } catch (...) {
  }
  return ReportDriverError(log, function, line, error.code, error.text);
}

// Keeps the shared library that contains the given address mapped until the process ends, even if
// its user closes it. The result is true only if the library was found and marked.
bool KeepLibraryResident(const void* addressInLibrary) {
  Dl_info info{};
  // dladdr() returns 0 on failure, unlike many other calls of the C library.
  if (dladdr(addressInLibrary, &info) == 0 || !info.dli_fname) return false;
  // RTLD_NOLOAD loads nothing and yields a handle only if the library is already in memory;
  // RTLD_NODELETE is what makes it stay.
  void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  // Balances the reference that dlopen() added. The no-delete mark outlasts this close.
  if (self) dlclose(self);
  return self != nullptr;
}

}  // namespace zo
