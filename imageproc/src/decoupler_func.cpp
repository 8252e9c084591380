// zo::CDecouplerFunc: the chain element that runs the rest of the chain on a thread of its own.
#include "imageproc/decoupler_func.h"

#include "driver_framework/driver.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/proc_head.h"
#include "imageproc/front_end_feature_builder.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo {
namespace {

constexpr int32_t kResultApplied = 1;
constexpr int32_t kResultFailed = 2;
constexpr uint32_t kIdleWaitMs = 100;
constexpr int kModeSlot = 1;  // in "ImageProcessingControl"

bool IsCalibrationImage(const CProcHead& request) {
  const CImageLayout2D* layout = request.GetImageLayout();
  int32_t mark = 0;
  return layout && layout->GetAttribute(kLayoutAttrCalibrationImage, mark) && mark != 0;
}

}  // namespace

CDecouplerFunc::CDecouplerFunc(DriverServices* driver, CFuncObj* bufferFuncObj, ModeSource modeSource)
    : CImageProcFunc(driver, "Decoupler"), m_pBufferFuncObj(bufferFuncObj), m_modeSource(std::move(modeSource)) {
  if (!m_thread.begin(&CDecouplerFunc::ThreadRoutine, this)) {
    m_thread.end(INFINITE);
    throw EInternalError("Failed to start the decoupler thread");
  }
}

CDecouplerFunc::~CDecouplerFunc() { m_thread.end(INFINITE); }

void CDecouplerFunc::Cleanup() { m_thread.end(INFINITE); }

int CDecouplerFunc::Prepare(CProcHead* request) {
  if (m_modeSource) m_mode.store(m_modeSource(), std::memory_order_relaxed);
  return CImageProcFunc::Prepare(request);
}

int CDecouplerFunc::Execute(CProcHead* request) {
  CCriticalSectionLocker lock(m_queueLock);
  if (m_closed) {
    request->SetImageProcessingResult(GetChainId(), kResultFailed);
    return kQueueClosed;
  }
  m_queue.push_back(request);
  m_queued.set();
  return 0;
}

uint32_t CDecouplerFunc::ThreadRoutine(void* self) {
  static_cast<CDecouplerFunc*>(self)->Run();
  return 0;
}

CProcHead* CDecouplerFunc::TakeFirst(bool& moreWaiting) {
  CCriticalSectionLocker lock(m_queueLock);
  if (m_queue.empty()) {
    m_queued.reset();
    moreWaiting = false;
    return nullptr;
  }
  CProcHead* request = m_queue.front();
  m_queue.pop_front();
  moreWaiting = !m_queue.empty();
  return request;
}

void CDecouplerFunc::Run() {
  while (m_thread.isRunning()) {
    bool moreWaiting = false;
    CProcHead* request = TakeFirst(moreWaiting);
    if (!request) {
      m_queued.waitFor(kIdleWaitMs);
      continue;
    }
    Process(*request, moreWaiting);
  }
  Drain();
}

void CDecouplerFunc::Process(CProcHead& request, bool moreWaiting) {
  request.SetImageProcessingResult(GetChainId(), kResultApplied);
  const bool bypass =
      moreWaiting && m_mode.load(std::memory_order_relaxed) == kProcessLatestOnly && !IsCalibrationImage(request);
  if (bypass && m_pBufferFuncObj) {
    m_pBufferFuncObj->Execute(&request);
  } else if (m_pSucc) {
    m_pSucc->Execute(&request);
  }
}

// Closes the queue, then hands everything left to the successors, without bypass.
void CDecouplerFunc::Drain() {
  {
    CCriticalSectionLocker lock(m_queueLock);
    m_closed = true;
  }
  bool moreWaiting = false;
  while (CProcHead* request = TakeFirst(moreWaiting)) {
    request->SetImageProcessingResult(GetChainId(), kResultApplied);
    if (m_pSucc) m_pSucc->Execute(request);
  }
}

int ReadImageProcessingMode(const CDriver& driver) {
  const HOBJ system = driver.GetSystemList() != -1 ? driver.GetSystemList() : driver.GetSystemBaseList();
  if (system == -1) return 0;
  HOBJ control = -1;
  if (zoPropListFindComp(&control, system, "ImageProcessingControl", smIgnoreMethods | smIgnoreProperties, 0, 0) != 0)
    return 0;
  const ComponentRef list(control);
  if (list.listSize() <= unsigned(kModeSlot)) return 0;
  const ComponentRef mode(fe::EntryOf(list.firstChild(), kModeSlot));
  return mode.name() == "ImageProcessingMode" ? mode.readI() : 0;
}

CFuncObj* CreateDecouplerFunc(CDriver& driver, int, CFuncObj* bufferFuncObj) {
  CDriver* owner = &driver;
  return new CDecouplerFunc(&driver, bufferFuncObj, [owner] { return ReadImageProcessingMode(*owner); });
}

}  // namespace zo
