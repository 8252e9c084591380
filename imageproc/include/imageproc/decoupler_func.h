// zo::CDecouplerFunc: the chain element that runs the rest of the chain on a thread of its own.
#pragma once

#include <atomic>
#include <deque>
#include <functional>

#include "driver_framework/image_proc_func.h"
#include "support/sync.h"
#include "support/thread.h"

namespace zo {

class CDriver;

// Execute only queues a request; the element's thread takes the requests in queue order and runs the
// successors on them. In mode ProcessLatestOnly a request is handed straight to the buffer element
// while newer ones wait, unless it is a calibration image. Execute and the thread meet in the queue,
// which is guarded by m_queueLock.
class CDecouplerFunc : public CImageProcFunc {
 public:
  static constexpr int kQueueClosed = -2124;
  static constexpr int kProcessLatestOnly = 1;
  // Reads the driver's "ImageProcessingMode"; runs on the thread that prepares a request.
  using ModeSource = std::function<int()>;

  // bufferFuncObj: the chain's last element, not owned. Starts the thread.
  CDecouplerFunc(DriverServices* driver, CFuncObj* bufferFuncObj, ModeSource modeSource);
  // Ends the thread, waiting without limit.
  ~CDecouplerFunc() override;

  // Refreshes the mode the thread uses, then forwards to the predecessor.
  int Prepare(CProcHead* request) override;
  // 0 when queued; kQueueClosed (result Failed) once the thread has ended.
  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return nullptr; }
  void Close() override { Cleanup(); }
  // Ends the thread after it has processed every queued request, waiting without limit.
  void Cleanup();

  bool IsThreadRunning() const { return m_thread.isRunning(); }

 private:
  static uint32_t ThreadRoutine(void* self);
  void Run();
  // The oldest queued request, or null; also tells whether more wait behind it.
  CProcHead* TakeFirst(bool& moreWaiting);
  void Process(CProcHead& request, bool moreWaiting);
  void Drain();

  CFuncObj* m_pBufferFuncObj;
  ModeSource m_modeSource;
  std::atomic<int> m_mode{0};
  CCriticalSection m_queueLock;
  std::deque<CProcHead*> m_queue;  // guarded by m_queueLock
  bool m_closed = false;           // guarded by m_queueLock
  CEvent m_queued{true, false, nullptr};
  CThread m_thread;
};

// Reads "ImageProcessingControl/ImageProcessingMode" of the driver's system settings; 0 when absent.
int ReadImageProcessingMode(const CDriver& driver);

// The decoupler for chain position 1; matches zo::FrontEndFactory.
CFuncObj* CreateDecouplerFunc(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
