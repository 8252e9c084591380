// zo::CGenICamFunc: construction and tear-down, the command handlers, the idle stop and the raw format.
#include "genicam/genicam_func.h"

#include "driver_framework/driver.h"
#include "driver_framework/proc_head.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func_helpers.h"
#include "gentl_helpers.h"
#include "pixel_format_tables.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

using namespace platform::genapi;

namespace {

constexpr const char* kCommandFeatures[] = {"SoftwareSignalPulse", "TransferStart",   "TransferResume",
                                            "TriggerSoftware",     "UserOutputValue", "UserOutputValueAll"};

}  // namespace

CGenICamFunc::CGenICamFunc(CDriver* driver) : CGenTLFunc(driver) {
  const char* function = "zo::CGenICamFunc::CGenICamFunc";
  try {
    m_pNodes = std::make_unique<NodeRecord>();
    if (INodeMap* map = m_mandatoryFeatures.m_pNodeMap) {
      m_pNodes->m_pOffsetX = map->GetNode("OffsetX");
      m_pNodes->m_pOffsetY = map->GetNode("OffsetY");
      m_pNodes->m_pTLParamsLocked = map->GetNode("TLParamsLocked");
    }
    RegisterCommandHandlers();
    if (IsReadableNode(m_mandatoryFeatures.m_pPayloadSize)) {
      m_hPayloadSizeCallback =
          Register(m_mandatoryFeatures.m_pPayloadSize->GetNode(), *this, &CGenICamFunc::PayloadSizeChanged,
                   cbPostOutsideLock);
      m_payloadSizeCallbackRegistered = true;
    }
    CreateCameraList("Camera", 0, kRequestTimeoutPosition);
    StartRequestCountThread();
    InitStreams();
  } catch (const Ezo&) {
    StopRequestCountThread();
    DeregisterPayloadSizeCallback();
    throw;
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
    StopRequestCountThread();
    DeregisterPayloadSizeCallback();
    throw EInternalError(e.GetDescription());
  }
}

CGenICamFunc::~CGenICamFunc() {
  try {
    Close();
  } catch (...) {
    // Close reports its own failures; nothing may leave a destructor.
  }
  StopRequestCountThread();
  DeregisterPayloadSizeCallback();
}

void CGenICamFunc::RegisterCommandHandlers() {
  if (!m_pRemoteDeviceAdapter) return;
  UParam self{};
  self.type = ptPtr;
  self.value.pVal = this;
  for (const char* name : kCommandFeatures) m_pRemoteDeviceAdapter->RegisterWriteHandler(name, CommandWriteHandler, &self, 1);
}

void CGenICamFunc::DeregisterPayloadSizeCallback() noexcept {
  if (!m_payloadSizeCallbackRegistered) return;
  m_payloadSizeCallbackRegistered = false;
  try {
    if (m_mandatoryFeatures.m_pPayloadSize)
      m_mandatoryFeatures.m_pPayloadSize->GetNode()->DeregisterCallback(m_hPayloadSizeCallback);
  } catch (...) {
    // The node map may be gone already; the callback then went with it.
  }
}

void CGenICamFunc::Close() {
  DeregisterPayloadSizeCallback();
  try {
    CGenTLFunc::Close();
    // The engine's stop has queued its last change; after it, nothing changes "RequestCount" any more.
    StopRequestCountThread();
  } catch (const Ezo& e) {
    if (GetLog()) GetLog()->writeError("%s: ERROR: %s(%d)\n", "zo::CGenICamFunc::Close", e.message().c_str(), e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), "zo::CGenICamFunc::Close", __LINE__, e);
  } catch (const std::exception& e) {
    if (GetLog()) GetLog()->writeError("%s: ERROR: %s\n", "zo::CGenICamFunc::Close", e.what());
  }
}

int CGenICamFunc::Execute(CProcHead* request) {
  auto* data = dynamic_cast<CGenICamDeviceData*>(GetData(request->GetNumber()));
  ProcessRequest(data, request);
  return 0;
}

// -- commands that need a queued buffer ------------------------------------------------------

int64_t CGenICamFunc::CommandWriteHandler(HOBJ method, HOBJ, UParam* defaults, unsigned int count, UParam*,
                                          unsigned int) {
  if (!defaults || count < 1 || defaults[0].type != ptPtr || !defaults[0].value.pVal) return DEV_HANDLE_INVALID;
  auto* self = static_cast<CGenICamFunc*>(defaults[0].value.pVal);
  // Bounded inside: a removal or abort releases it, and it never waits without limit.
  self->EnsureBufferQueued();
  if (method == -1) return 0;
  return self->m_pRemoteDeviceAdapter ? self->m_pRemoteDeviceAdapter->ExecuteCommand(method) : DEV_HANDLE_INVALID;
}

void CGenICamFunc::ReleaseRequestWaiter() {
  CCriticalSectionLocker guard(m_requestLock);
  if (m_boWaitingForPendingRequests) m_pendingRequestsDrained.set();
}

// -- idle stop -----------------------------------------------------------------------------------

// The decision is taken under the engine lock, the stop runs after it is released: stopping changes
// "RequestCount"'s access, whose object-model callback takes the driver's request lock, which an
// application thread that unlocks a request holds while it waits for the engine lock.
void CGenICamFunc::OnAcquisitionIdle(int32_t& idleTime_ms) {
  if (m_boUserControlledAcquisition.load()) {
    idleTime_ms = 0;
    return;
  }
  // Called after every frame with 0: nothing to decide before the limit is reached.
  if (idleTime_ms < m_acquisitionIdleTimeMax_ms.load()) return;
  // The decision and the stop are one step under the request lock: a buffer queued between them
  // would be flushed by the stop and its request returned aborted. A request on its way to the
  // worker means the acquisition is not idle.
  CCriticalSectionLocker guard(m_requestLock);
  if (idleTime_ms < m_acquisitionIdleTimeMax_ms.load()) return;
  idleTime_ms = 0;
  if (m_pendingRequestCount.load() == 0 && IdleAcquisitionToStop()) StopIdleAcquisition();
}

bool CGenICamFunc::IdleAcquisitionToStop() {
  try {
    return (m_boAcquisitionRunning || IsAnyStreamGrabbing()) && !AnyStreamHasPendingBuffers();
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), "zo::CGenICamFunc::OnAcquisitionIdle", __LINE__, e);
    return false;
  }
}

void CGenICamFunc::StopIdleAcquisition() {
  try {
    StopAcquisition(true, true, false);
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: ERROR: %s(%d)\n", "zo::CGenICamFunc::OnAcquisitionIdle", e.message().c_str(), e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), "zo::CGenICamFunc::OnAcquisitionIdle", __LINE__, e);
  }
}

// -- raw format ----------------------------------------------------------------------------------

int32_t CGenICamFunc::CurrentPixelFormatValue(int64_t* value) {
  *value = -1;
  IEnumeration* format = m_mandatoryFeatures.m_pPixelFormat.get();
  if (!IsReadableNode(format)) return -1;
  *value = format->GetIntValue(false, false);
  return 0;
}

// Kept while the device's pixel format stays the same; a new pixel format gives a new raw format.
int CGenICamFunc::GetRawFormat(int /*setting*/) {
  // A removed device has no register to read: the last answer stands, and the request is refused in Prepare.
  if (IsDeviceGone()) return m_currentRawFormat;
  int64_t current = -1;
  try {
    CurrentPixelFormatValue(&current);
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), "zo::CGenICamFunc::GetRawFormat", __LINE__, e);
  }
  if (m_currentRawFormat != 0 && current == m_rawFormatPixelFormat) return m_currentRawFormat;
  try {
    m_currentRawFormat = GetRawFormatFromGenICamPixelFormat(true);
    m_rawFormatPixelFormat = current;
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), "zo::CGenICamFunc::GetRawFormat", __LINE__, e);
  }
  return m_currentRawFormat;
}

void CGenICamFunc::OnDeviceModuleArrival() {
  if (m_pDeviceModuleAdapter) m_pDeviceModuleAdapter->InvalidateNodes();
}

}  // namespace zo
