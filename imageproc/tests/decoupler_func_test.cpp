// Decoupler: requests run on its own thread in queue order; ProcessLatestOnly hands a backlog to the
// buffer element; shutdown processes what is left and closes the queue.
#include "imageproc/decoupler_func.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "driver_framework/device_entry.h"
#include "front_end_fixture.h"
#include "imageproc/front_end_feature_builder.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"

namespace zo::imageproc_test {
namespace {

// Records the requests it gets and the thread it got them on; can hold the first one until released.
class RecordingFuncObj : public CFuncObj {
 public:
  explicit RecordingFuncObj(const char* name) : CFuncObj(nullptr, name) {}
  // The request is recorded and announced before the hold, so a test can wait until the first one
  // has arrived and is stuck here. Waiting on the condition gives up m_lock, which lets Requests
  // and Release work meanwhile.
  int Execute(CProcHead* request) override {
    std::unique_lock<std::mutex> lock(m_lock);
    m_requests.push_back(request);
    m_threads.push_back(std::this_thread::get_id());
    m_changed.notify_all();
    if (m_holdFirst && m_requests.size() == 1) m_changed.wait(lock, [this] { return !m_holdFirst; });
    return 0;
  }
  CFuncObjData* CreateData() override { return nullptr; }
  // Has to be called before the first request arrives, since only the call that brings the count
  // to 1 looks at the flag.
  void HoldFirst() { m_holdFirst = true; }
  // Returns as soon as the request is recorded, which may be while Execute is still running for
  // it. There is no timeout: a request that never comes blocks the test.
  void WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_requests.size() >= count; });
  }
  // Both waits share one condition variable, so everyone is woken and checks its own predicate.
  void Release() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_holdFirst = false;
    m_changed.notify_all();
  }
  // Returns a copy, because the decoupler's thread may append to the list at the same time.
  std::vector<CProcHead*> Requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_threads;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_holdFirst = false;  // guarded by m_lock
  std::vector<CProcHead*> m_requests;
  std::vector<std::thread::id> m_threads;
};

class DecouplerFuncTest : public FrontEndTest {
 protected:
  // The tests use requests 0 to 3, hence the check for four.
  void SetUp() override {
    FrontEndTest::SetUp();
    m_frontEndDriver = std::make_unique<FrontEndDriver>(*m_device, 1);
    ASSERT_GE(m_frontEndDriver->GetRequestCount(), 4u);
  }
  // The decoupler goes first, as it was given pointers to the driver and to the elements of this
  // fixture.
  void TearDown() override {
    m_decoupler.reset();
    FrontEndTest::TearDown();
  }
  // The successor and chain id are set before any request is queued. Chain id 0 is the one under
  // which Result looks up the outcome.
  void Start(int mode) {
    m_decoupler = std::make_unique<CDecouplerFunc>(m_frontEndDriver.get(), &m_buffer, [mode] { return mode; });
    m_decoupler->SetSuccessor(&m_next);
    m_decoupler->SetChainId(0);
    ASSERT_EQ(m_decoupler->Prepare(Req(0)), 0);  // takes the mode
  }
  CProcHead* Req(int i) const { return m_frontEndDriver->GetRequest(i); }
  // Gives -1 when no outcome has been stored for the request.
  int32_t Result(int i) const {
    int32_t value = -1;
    return Req(i)->GetImageProcessingResult(0, value) ? value : -1;
  }
  // Request 0 is held in the successor while 1 to 3 queue up behind it; then all are let through.
  void QueueBacklog() {
    m_next.HoldFirst();
    ASSERT_EQ(m_decoupler->Execute(Req(0)), 0);
    // Without this wait request 0 could still be in the queue when the others arrive, and
    // ProcessLatestOnly would count it as part of the backlog.
    m_next.WaitForCount(1);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(m_decoupler->Execute(Req(i)), 0);
    m_next.Release();
  }

  // Both recorders are declared before m_decoupler, so they are destroyed after it.
  RecordingFuncObj m_next{"Next"};
  RecordingFuncObj m_buffer{"Buffer"};
  std::unique_ptr<CDecouplerFunc> m_decoupler;
};

TEST_F(DecouplerFuncTest, DefaultModeProcessesEveryRequestInOrderOnItsThread) {
  Start(0);
  QueueBacklog();
  m_next.WaitForCount(4);
  EXPECT_EQ(m_next.Requests(), (std::vector<CProcHead*>{Req(0), Req(1), Req(2), Req(3)}));
  for (std::thread::id id : m_next.Threads()) EXPECT_NE(id, std::this_thread::get_id());
  // The successor counts a request before it has finished with it. The outcomes are therefore read
  // only after Cleanup has ended the thread.
  m_decoupler->Cleanup();
  EXPECT_TRUE(m_buffer.Requests().empty());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Result(i), 1);  // Applied
}

TEST_F(DecouplerFuncTest, ProcessLatestOnlyHandsTheBacklogToTheBufferElement) {
  Start(CDecouplerFunc::kProcessLatestOnly);
  QueueBacklog();
  // Two, not four: only request 0 and the newest one reach the successor.
  m_next.WaitForCount(2);
  m_decoupler->Cleanup();
  EXPECT_EQ(m_next.Requests(), (std::vector<CProcHead*>{Req(0), Req(3)}));
  // Of the waiting 1, 2 and 3 the last goes on; the older two go to the buffer element, still in
  // queue order.
  EXPECT_EQ(m_buffer.Requests(), (std::vector<CProcHead*>{Req(1), Req(2)}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Result(i), 1) << i;  // bypassed ones too
}

TEST_F(DecouplerFuncTest, ACalibrationImageIsProcessedEvenWhenNewerOnesWait) {
  Start(CDecouplerFunc::kProcessLatestOnly);
  CImageLayout2D calibration(ibpfMono8);
  calibration.SetAttribute(kLayoutAttrCalibrationImage, 1);
  // The mark sits on the image, not on the request, so the image has to be attached before the
  // request is queued.
  Req(1)->SetCurrentImageLayout(&calibration);
  QueueBacklog();
  m_next.WaitForCount(3);
  m_decoupler->Cleanup();
  // Detaches the image, which is a local variable and would otherwise leave the request with a
  // dangling pointer.
  Req(1)->SetCurrentImageLayout(nullptr);
  EXPECT_EQ(m_next.Requests(), (std::vector<CProcHead*>{Req(0), Req(1), Req(3)}));
  EXPECT_EQ(m_buffer.Requests(), std::vector<CProcHead*>{Req(2)});
}

TEST_F(DecouplerFuncTest, ShutdownProcessesWhatIsQueuedThenRefusesRequests) {
  Start(CDecouplerFunc::kProcessLatestOnly);
  m_next.HoldFirst();
  ASSERT_EQ(m_decoupler->Execute(Req(0)), 0);
  m_next.WaitForCount(1);
  ASSERT_EQ(m_decoupler->Execute(Req(1)), 0);
  ASSERT_EQ(m_decoupler->Execute(Req(2)), 0);
  // Cleanup waits for the thread, which is held inside the successor with request 0. Calling it
  // here directly would block before Release is reached.
  std::thread cleanup([this] { m_decoupler->Cleanup(); });
  while (m_decoupler->IsThreadRunning()) std::this_thread::yield();
  // Released only once shutdown has begun. Earlier, the thread could still treat 1 and 2 as a
  // normal backlog and pass 1 to the buffer element.
  m_next.Release();
  cleanup.join();
  // Left over at shutdown: processed in full, without bypass.
  EXPECT_EQ(m_next.Requests(), (std::vector<CProcHead*>{Req(0), Req(1), Req(2)}));
  EXPECT_TRUE(m_buffer.Requests().empty());
  // A request that comes after shutdown is not queued; the caller gets an error code and the
  // request an outcome of its own.
  EXPECT_EQ(m_decoupler->Execute(Req(3)), CDecouplerFunc::kQueueClosed);
  EXPECT_EQ(Result(3), 2);  // Failed
}

TEST_F(DecouplerFuncTest, TheChainHasADecouplerOnlyWhenTheDeviceEntryAsksForIt) {
  // The chain is built in the driver's constructor, so changing the factory or the device entry
  // takes effect only with a new driver.
  m_frontEndDriver.reset();
  SetFrontEndFactory(foiDecoupler, &CreateDecouplerFunc);
  m_frontEndDriver = std::make_unique<FrontEndDriver>(*m_device, 1);
  // A registered factory alone does not bring the element into the chain.
  EXPECT_EQ(m_frontEndDriver->GetFuncObj(foiDecoupler), nullptr);
  m_frontEndDriver.reset();
  SetFrontEndFactory(foiDecoupler, nullptr);
  ComponentRef(fe::EntryOf(ComponentRef(m_device->entryList()).firstChild(), desUserControlledImageProcessingEnable))
      .writeI(1);
  OpenWith(foiDecoupler, &CreateDecouplerFunc);
  ASSERT_NE(m_frontEndDriver->GetFuncObj(foiDecoupler), nullptr);
  EXPECT_EQ(m_front->GetName(), "Decoupler");
  EXPECT_EQ(ReadImageProcessingMode(*m_frontEndDriver), 0);
  // -1 means that there is no separate system list; the base list then holds the feature.
  const HOBJ system = m_frontEndDriver->GetSystemList() != -1 ? m_frontEndDriver->GetSystemList()
                                                                : m_frontEndDriver->GetSystemBaseList();
  ComponentRef(Find(system, "ImageProcessingControl/ImageProcessingMode")).writeS("ProcessLatestOnly");
  // The mode is read from the feature at each call, so the write shows without a new driver.
  EXPECT_EQ(ReadImageProcessingMode(*m_frontEndDriver), 1);
}

}  // namespace
}  // namespace zo::imageproc_test
