// zo::CDriver: construction, clean-up, acquisition start and stop, and the small services of the driver.
#include "driver_framework/driver.h"

#include <exception>

#include "driver_framework/device_entry.h"
#include "driver_framework/device_func_obj.h"
#include "driver_framework/func_obj.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "prop_access.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

// Each thread has its own count, so a DriverInstanceAccess opened on one thread never makes
// IsActive() true on another. Scopes may nest: two constructions give 2, the first destruction
// leaves 1, and IsActive() stays true until the second brings it to 0.
thread_local int t_instanceAccessDepth = 0;

}  // namespace

DriverInstanceAccess::DriverInstanceAccess() { ++t_instanceAccessDepth; }
DriverInstanceAccess::~DriverInstanceAccess() { --t_instanceAccessDepth; }
bool DriverInstanceAccess::IsActive() { return t_instanceAccessDepth > 0; }

// Gets from a root list to the driver object behind it: the first child of the list, entry 2 of
// that as the method list, and entry 4 of that as the method to call. Handles that do not fit this
// layout give nullptr, as does a zo::Ezo thrown on the way, so callers have to handle null. The
// returned pointer carries no ownership.
CDriver* FindDriverInstance(HOBJ rootList) {
  try {
    const HOBJ driverData = ComponentRef(rootList).firstChild();
    const HOBJ methods = detail::EntryAt(driverData, 2);
    if (methods == -1) return nullptr;
    const HOBJ getInstance = detail::EntryAt(methods, 4);
    // Any other list in that place (DriverClose may be handed any handle) is not called into.
    if (getInstance == -1 || ComponentRef(getInstance).name().rfind("GetInstance", 0) != 0) return nullptr;
    // Makes DriverInstanceAccess::IsActive() true on this thread while the method below is called.
    // Being a local object, it lowers the count again on each way out of the block, an exception
    // included.
    DriverInstanceAccess access;
    int64_t result = 0;
    if (zoMethCall(getInstance, nullptr, 0, &result, 0) != 0) return nullptr;
    // The object model hands over the object's address as a 64-bit integer, which has a meaning
    // only within this process.
    return reinterpret_cast<CDriver*>(static_cast<intptr_t>(result));
  } catch (const Ezo&) {
    return nullptr;
  }
}

// A null device is accepted in the initialisers, which is why the log writer is asked for
// conditionally, and is refused only in the body. Both queues are given the same event object.
CDriver::CDriver(DeviceBase* device)
    : m_pQueueEvent(std::make_unique<CRQueueEvent>(true, false, nullptr)),
      m_pRequestQueue(std::make_unique<CRQueue>(0x7FFFFFFFu, m_pQueueEvent.get())),
      m_pControlQueue(std::make_unique<CRQueue>(0x7FFFFFFFu, m_pQueueEvent.get())),
      m_pMemMGR(std::make_unique<CMemMGR>(device ? device->logWriter() : nullptr)),
      m_pDevice(device),
      m_pLog(device ? device->logWriter() : nullptr) {
  // -1 is the handle value that this class uses for "no object"; it is set before the first step
  // that can throw.
  for (HOBJ& h : m_hStat) h = -1;
  try {
    // Thrown inside the try block, so that a null device takes the same path as a failed list:
    // report, clean-up, rethrow.
    if (!device) throw EInvalidInputParameter("No device entry given to the driver object");
    CreateRootLists(device->entryName());
    CreateInfoList();
    CreateCallbackAndAoiLists();
    CreateRequestControlTemplate();
    CreateSystemList();
    CreateSettingAndRequestTemplates();
    CreateMethodsList();
    CreateStatisticsList();
    // Has to follow CreateStatisticsList(), since it passes on the handle of the statistics list.
    m_pMemMGR->SetStatisticsList(m_hStatistics);
    // The last step, so the device is set open only once all the lists exist; CDriverCleanup()
    // sets it back.
    device->SetOpenState(true);
  } catch (const Ezo& e) {
    ReportError("zo::CDriver::CDriver", __LINE__, e.code(),
                FormatString("Exception while setting up the driver instance: %s(%d)", e.message().c_str(), e.code()));
    // C++ runs no destructor for an object whose constructor throws, so whatever was built up to
    // this point has to be taken down here.
    CDriverCleanup();
    throw;
  }
}

CDriver::~CDriver() {
  // Done already when the framework's DriverClose ended the driver; the safety net for any other way.
  Shutdown();
  CDriverCleanup();
}

void CDriver::Shutdown() noexcept {
  // A quick way out without the lock. The second test, under the lock, is for a thread that waited
  // while another one did the work. As the flag is set only at the very end, a concurrent caller
  // blocks until the shutdown is complete instead of returning halfway through it.
  if (m_shutDown.load()) return;
  CCriticalSectionLocker guard(m_shutdownLock);
  if (m_shutDown.load()) return;
  // The worker is stopped before ShutdownFuncObjects() closes the elements of the chain, so it
  // does not run alongside that.
  StopWorkerThread();
  // A failure is reported but not passed on: the waits on the result queues are still ended and
  // the flag is still set, so closing is not tried a second time. This function is noexcept, and
  // an exception leaving it would end the process.
  try {
    ShutdownFuncObjects();
  } catch (const Ezo& e) {
    ReportError("zo::CDriver::Shutdown", __LINE__, e.code(),
                FormatString("Closing the function objects failed: %s(%d)", e.message().c_str(), e.code()));
  } catch (const std::exception& e) {
    ReportError("zo::CDriver::Shutdown", __LINE__, DEV_INTERNAL_ERROR,
                FormatString("Closing the function objects failed: %s", e.what()));
  }
  EndResultQueueWaits();
  m_shutDown.store(true);
}

// Has to cope with a half-built driver, because the constructor calls it on failure: the chain may
// be empty, and the device and the log writer may be null.
void CDriver::CDriverCleanup() noexcept {
  DeleteLists();
  // The function objects go once their lists are gone, which waits for the calls of their methods
  // (change handlers of a write or a restored default on another thread) to end; the requests after
  // them, since a device gives back the buffers of its requests as it goes.
  m_pDeviceFuncObj = nullptr;
  m_pLastFuncObj = nullptr;
  m_chain.clear();
  {
    // GetRequestCount() and GetRequest() take the same lock, so neither of them can see the
    // request vector while it is being cleared.
    CCriticalSectionLocker guard(m_requestLock);
    m_freeRequests.clear();
    m_requests.clear();
    m_requestArraySize.store(0);
  }
  m_pLayoutRequest.reset();
  try {
    // Tells the device that it is closed. An error here becomes a warning and the object model's
    // last error, and the remaining clean-up goes on.
    if (m_pDevice) m_pDevice->SetOpenState(false);
  } catch (const Ezo& e) {
    if (m_pLog) m_pLog->writeWarning("%s(%d): %s.\n", "zo::CDriver::CDriverCleanup", __LINE__, e.message().c_str());
    objmodelSetLastError(e.code(), e.message().c_str());
  }
  m_resultQueues.clear();
}

void CDriver::DeleteLists() noexcept {
  // Goes through the addresses of the two members so that each handle can be set to -1, whether
  // its deletion worked or not. That makes a second call harmless: DriverEntryPoints::Close()
  // calls this first, and CDriverCleanup() later finds nothing left to delete. Each list has a try
  // block of its own, so a failure with the invisible list does not keep the root list alive.
  for (HOBJ* list : {&m_hInvisible, &m_hRoot}) {
    try {
      if (*list != -1 && *list != 0) ComponentRef(*list).deleteList();
    } catch (const Ezo& e) {
      if (m_pLog) m_pLog->writeWarning("%s(%d): %s.\n", "zo::CDriver::CDriverCleanup", __LINE__, e.message().c_str());
      objmodelSetLastError(e.code(), e.message().c_str());
    }
    *list = -1;
  }
}

CFuncObj* CDriver::GetDeviceFuncObj() const { return m_pDeviceFuncObj; }

// As long as there is no base setting, the setting template serves as the default.
HOBJ CDriver::GetDefaultSetting() const { return m_hBaseSetting != -1 ? m_hBaseSetting : m_hSettingTemplate; }

void CDriver::CreateDefRequest() {
  // The qualifier zo:: is needed: without it the name would resolve to this member function, which
  // takes no arguments, and not to the free function.
  m_hSettingUsedTemplate = zo::CreateDefRequest(*this, m_hSettingTemplate, m_hRequestTemplate);
}

// The object comes from a plain new and is not stored here, so the caller becomes its owner.
CProcHead* CDriver::CreateProcHead(HOBJ requestList) { return new CProcHead(requestList, this); }

// Adds no records itself. CreateProcessingChain() passes each record found in the vector after
// this call to InsertCustomFuncObject().
int CDriver::AddCustomFuncObjects(std::vector<FuncObjInsertion>& /*records*/) { return 0; }

size_t CDriver::GetRequestCount() const {
  CCriticalSectionLocker guard(m_requestLock);
  return m_requests.size();
}

// Numbers from 0 to size - 1 are valid; others give nullptr. The lock covers only the lookup, and
// m_requests stays the owner, so the pointer is good only as long as the request remains in that
// vector.
CProcHead* CDriver::GetRequest(int number) const {
  CCriticalSectionLocker guard(m_requestLock);
  return number >= 0 && size_t(number) < m_requests.size() ? m_requests[size_t(number)].get() : nullptr;
}

int CDriver::ReportError(const char* function, int line, int code, const std::string& text) {
  return ReportDriverError(m_pLog, function, line, code, text);
}

// ---------------------------------------------------------------------------------------------
// Acquisition

int CDriver::AcquisitionStart() {
  try {
    if (!m_pDeviceFuncObj) return CDeviceFuncObj::kFeatureNotAvailable;
    // Before the stream starts: a device that streams takes no new request count.
    FitRequestCountToFrameRate();
    return m_pDeviceFuncObj->AcquisitionStart();
  } catch (const Ezo& e) {
    return ReportError("zo::CDriver::AcquisitionStart", __LINE__, e.code(),
                       FormatString("Failed to start the acquisition engine. Message: %s(%d)", e.message().c_str(),
                                    e.code()));
  }
}

int CDriver::AcquisitionStop() {
  try {
    return m_pDeviceFuncObj ? m_pDeviceFuncObj->AcquisitionStop() : CDeviceFuncObj::kFeatureNotAvailable;
  } catch (const Ezo& e) {
    return ReportError("zo::CDriver::AcquisitionStop", __LINE__, e.code(),
                       FormatString("Failed to stop the acquisition engine. Message: %s(%d)", e.message().c_str(),
                                    e.code()));
  }
}

// ---------------------------------------------------------------------------------------------
// Forwarders to the device function object

int CDriver::GetRawFormat(int setting) {
  return m_pDeviceFuncObj ? m_pDeviceFuncObj->GetRawFormat(setting) : 0;
}

int CDriver::GetSensorColorInfo() const { return m_pDeviceFuncObj ? m_pDeviceFuncObj->GetSensorColorInfo() : 0x11000; }

namespace {

// For operations that have no neutral answer when there is no device function object.
// GetRawFormat() and GetSensorColorInfo() return a fixed value in that case, whereas the callers
// of this helper let EInternalError pass to their own caller.
CDeviceFuncObj& Require(CDeviceFuncObj* device) {
  if (!device) throw EInternalError("The driver has no device function object");
  return *device;
}

}  // namespace

bool CDriver::IsDefectivePixelReadSupported() { return Require(m_pDeviceFuncObj).IsDefectivePixelReadSupported(); }
bool CDriver::IsDefectivePixelWriteSupported() { return Require(m_pDeviceFuncObj).IsDefectivePixelWriteSupported(); }
int CDriver::ReadDefectivePixelDataFromDevice(std::vector<int32_t>& x, std::vector<int32_t>& y) {
  return Require(m_pDeviceFuncObj).ReadDefectivePixelDataFromDevice(x, y);
}
int CDriver::WriteDefectivePixelDataToDevice(const std::vector<int32_t>& x, const std::vector<int32_t>& y) {
  return Require(m_pDeviceFuncObj).WriteDataDefectivePixelToDevice(x, y);
}
int CDriver::GetDefectivePixelMaxCount(int* count) { return Require(m_pDeviceFuncObj).GetDefectivePixelMaxCount(count); }

// ---------------------------------------------------------------------------------------------
// BufferInstallationScope

BufferInstallationScope::BufferInstallationScope(CDriver& driver, CImageLayout2D* layout, int pixelFormat, int width,
                                                 int height, uint8_t deletionMode, int memoryMode, int dataOffset,
                                                 int footerSize)
    : m_pLayout(layout) {
  // Installs with lock set to true; the destructor is the counterpart and gives the buffer back
  // with ReleaseBuffer(), so the layout must outlive this scope object.
  driver.InstallBuffer(layout, pixelFormat, width, height, deletionMode, memoryMode, dataOffset, footerSize, true);
}

BufferInstallationScope::~BufferInstallationScope() {
  // A null layout was already reported by InstallBuffer(), and then there is nothing to release.
  if (m_pLayout) m_pLayout->ReleaseBuffer();
}

}  // namespace zo
