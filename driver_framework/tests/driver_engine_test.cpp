// The request engine in process: the request array, the frame-rate calculator, the change handlers,
// the firmware progress listener and the worker's end with work still queued.
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "driver_framework/frame_rate_calculator.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "driver_unit_fixture.h"
#include "support/access_layer.h"

namespace zo::unit {
namespace {

using namespace std::chrono_literals;

TEST(FrameRateCalculator, WithFrameIdsTheFirstIntervalCounts) {
  CFrameRateCalculator calculator;
  // A single time stamp gives no interval yet, so the average stays 0. The next one is 20000
  // microseconds later, which is 0.02 seconds.
  calculator.Update(1000, 0);
  EXPECT_EQ(calculator.GetAverage(), 0.0);
  calculator.Update(21000, 1);
  EXPECT_DOUBLE_EQ(calculator.GetAverage(), 0.02);
  calculator.Update(11000, 2);  // earlier than the previous one: ignored
  EXPECT_DOUBLE_EQ(calculator.GetAverage(), 0.02);
}

TEST(FrameRateCalculator, WithoutFrameIdsFiveConsistentIntervalsAreNeeded) {
  CFrameRateCalculator calculator;
  uint64_t t = 1000;
  calculator.Update(t, CFrameRateCalculator::kNoFrameId);  // 1 ms since the start: the first candidate
  // The average must still be 0 before each of the six updates, which move t from 11000 to 61000.
  // Only the sixth interval of 10 ms brings it to 0.01.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(calculator.GetAverage(), 0.0) << i;
    calculator.Update(t += 10000, CFrameRateCalculator::kNoFrameId);
  }
  EXPECT_DOUBLE_EQ(calculator.GetAverage(), 0.01);
  // A pause of at least ten intervals and five seconds restarts the calculator.
  calculator.Update(t += 6000000, CFrameRateCalculator::kNoFrameId);
  // The 6 second pause exceeds both limits, ten intervals being only 0.1 seconds here. The old
  // average is dropped and not blended with the pause.
  EXPECT_EQ(calculator.GetAverage(), 0.0);
}

TEST(BandwidthAverage, FirstSizeThenWeighted) {
  CBandwidthAverage average;
  average.Feed(1000);
  EXPECT_EQ(average.Get(), 1000u);
  average.Feed(2000);
  // The new size moves the average by a fifth of the difference: 1000 + (2000 - 1000) / 5 = 1200.
  EXPECT_EQ(average.Get(), 1200u);
}

TEST_F(DriverUnitTest, RequestCountGrowsAndShrinksOnlyWhenAllAreFree) {
  UnitDriver& driver = Open();
  ComponentRef count(System("RequestCount"));
  const HOBJ requests = driver.GetRequestsList();
  count.writeI(6);
  EXPECT_EQ(driver.GetRequestCount(), 6u);
  // Entries are numbered from 0, so six requests end at Entry 5. A failed Find gives -1.
  EXPECT_NE(Find(requests, "Entry 5"), -1);
  // With -1 the driver picks a free request and returns its number, so the 0 expected next is
  // request 0 and not a success code.
  const int held = driver.ImageRequestConfigure(-1);
  EXPECT_EQ(held, 0);
  count.writeI(2);
  // Request 0 would survive a cut to two, yet holding it blocks the whole change: no request is
  // removed, not even the free ones.
  EXPECT_EQ(driver.GetRequestCount(), 6u);
  EXPECT_EQ(count.readI(), 6);  // snapped back
  EXPECT_EQ(driver.GetRequest(0)->GetRequestState(), rsBeingConfigured);
  // Takes the request out of configuration by hand so that the unlock can free it; after that the
  // same write of 2 succeeds.
  driver.GetRequest(0)->SetRequestState(rsReady, rsBeingConfigured, true);
  EXPECT_EQ(driver.ImageRequestUnlock(0), 0);
  count.writeI(2);
  EXPECT_EQ(driver.GetRequestCount(), 2u);
  EXPECT_EQ(Find(requests, "Entry 2"), -1);
}

TEST_F(DriverUnitTest, ConfiguredRequestStaysUntilItsBufferIsAccepted) {
  UnitDriver& driver = Open();
  ComponentRef(Find(driver.GetInfoList(), "CaptureBufferAlignment")).writeI(64);
  EXPECT_EQ(driver.ImageRequestConfigure(1), 0);
  EXPECT_EQ(driver.ImageRequestConfigure(1), DEV_REQUEST_ALREADY_IN_USE);
  // The driver starts with requests 0 to 3, so 7 is out of range. This has its own code, different
  // from that of a request already held.
  EXPECT_EQ(driver.ImageRequestConfigure(7), DEV_INVALID_REQUEST_NUMBER);
  const HOBJ image = Find(driver.GetRequestsList(), "Entry 1/Image");
  // The array itself must be 64-byte aligned: only then is memory + 1 certain to be misaligned and
  // memory certain to be accepted.
  alignas(64) static uint8_t memory[512];
  ComponentRef(Find(image, "MemoryMode")).writeI(1);
  ComponentRef(Find(image, "Size")).writeI(256);
  UValue slot{};
  // The buffer holds the address of slot, so changing slot.pVal later is enough to write another
  // pointer with it. Even from memory + 1, the 256 bytes stay inside the array.
  slot.pVal = memory + 1;
  ValBuffer pointer{vtPtr, 1, &slot};
  ASSERT_EQ(zoPropSetVal(Find(image, "Data"), &pointer, 0, smPlain, nullptr, 0, 1), 0);
  EXPECT_EQ(driver.ImageRequestUnlock(1), -2139);  // misaligned: the application may correct it
  // The refused unlock must leave the request in configuration; if it were freed, the corrected
  // pointer below would have no request to apply to.
  EXPECT_EQ(driver.GetRequest(1)->GetRequestState(), rsBeingConfigured);
  slot.pVal = memory;
  ASSERT_EQ(zoPropSetVal(Find(image, "Data"), &pointer, 0, smPlain, nullptr, 0, 1), 0);
  EXPECT_EQ(driver.ImageRequestUnlock(1), 0);
  EXPECT_EQ(driver.GetRequest(1)->GetRequestState(), rsIdle);
}

TEST_F(DriverUnitTest, InformationNamesWhatIsUnknown) {
  UnitDriver& driver = Open();
  EXPECT_EQ(ComponentRef(Find(driver.GetInfoList(), "DriverVersion")).readStringValue(), "unknown");
  EXPECT_EQ(ComponentRef(driver.GetDriverDataList()).getStringParam(cpContentDescription), "UnitFamily data");
  EXPECT_EQ(driver.GetRawFormat(0), 1);
  EXPECT_EQ(driver.GetSensorColorInfo(), 0x11000);
  // Starts at a value other than the expected one, so the 1024 must come from the call. The return
  // value is only the status.
  int count = 0;
  EXPECT_EQ(driver.GetDefectivePixelMaxCount(&count), 0);
  EXPECT_EQ(count, 1024);
}

TEST_F(DriverUnitTest, UpdateBufferLayoutModeTakesNoRequest) {
  UnitDriver& driver = Open();
  const HOBJ base = Find(driver.GetRequestControlContainer(), "Base");
  ComponentRef(Find(base, "Mode")).writeI(4);
  // The mode decides which settings are shown: the result queue disappears while the setting
  // choice stays visible.
  EXPECT_EQ(FlagsOf(Find(base, "ResultQueue")) & cfInvisible, cfInvisible);
  EXPECT_EQ(FlagsOf(Find(base, "Setting")) & cfInvisible, 0);
  // The framework's device function object computes no layout.
  EXPECT_EQ(driver.ImageRequestSingle(0), -2127);
  // The failed call must not leave a request taken, so all four are checked and not just the
  // first.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(driver.GetRequest(i)->GetRequestState(), rsIdle);
}

TEST_F(DriverUnitTest, AreaOfInterestIsDescribed) {
  UnitDriver& driver = Open();
  const HOBJ aoi = Find(driver.GetInternalList(), "Aoi");
  ComponentRef(Find(aoi, "W")).writeI(640);
  // The description belongs to the list but is built from its entries, so writing W alone has to
  // change it.
  EXPECT_NE(ComponentRef(aoi).getStringParam(cpContentDescription).find("W:640"), std::string::npos);
}

TEST_F(DriverUnitTest, ResetWithoutWorkerIsRefused) {
  UnitOptions options;
  options.startWorker = false;
  UnitDriver& driver = Open(std::move(options));
  // With no worker to answer, the reset has to return an error at once; waiting for completion
  // would hang the test.
  EXPECT_EQ(driver.ImageRequestReset(0, 0), DMR_INTERNAL_ERROR);
  EXPECT_NE(GetLastErrorText().find("worker thread is not running"), std::string::npos);
}

TEST_F(DriverUnitTest, WorkerEndReleasesQueuedWorkAsNotDone) {
  UnitDriver& driver = Open();
  // Control 99 holds the worker inside the device object. Waiting until it is blocked ensures that
  // everything queued below stays behind it.
  ASSERT_TRUE(driver.QueueDeviceControl(99, 0));
  ASSERT_TRUE(driver.Device().WaitUntilBlocked());
  CRQDoneEvent control;
  ASSERT_TRUE(driver.QueueDeviceControl(1, 0, &control));
  // The reset waits for the worker, so it needs its own thread. The sleeps give each thread time
  // to get its call in before the next step; they are a margin, not a guarantee.
  auto reset = std::async(std::launch::async, [&] { return driver.ImageRequestReset(0, 0); });
  std::this_thread::sleep_for(50ms);
  auto stop = std::async(std::launch::async, [&] { return driver.StopWorkerThread(5000); });
  std::this_thread::sleep_for(50ms);
  // Released only once the reset and the stop are both under way, so that the worker ends with
  // work still in its queue.
  driver.Device().Unblock();
  EXPECT_TRUE(stop.get());
  EXPECT_EQ(reset.get(), DMR_INTERNAL_ERROR);
  // The event is signalled although the control never ran, so a waiter wakes up and must ask
  // carriedOut() to learn whether the work was done.
  EXPECT_EQ(control.waitFor(0), 1);
  EXPECT_FALSE(control.carriedOut());
  // Late callers see the failure instead of waiting.
  EXPECT_EQ(driver.QueueRequestReturn(0, driver.GetRequest(0), false), -2);
  EXPECT_FALSE(driver.QueueDeviceControl(1, 0));
  EXPECT_EQ(driver.ImageRequestReset(0, 0), DMR_INTERNAL_ERROR);
}

TEST_F(DriverUnitTest, RequestsQueuedWithoutWorkerComeBackAfterItStarts) {
  UnitOptions options;
  options.startWorker = false;
  UnitDriver& driver = Open(std::move(options));
  // Queuing works without a worker and returns the request number. Nothing processes it yet, so
  // the wait with no timeout below finds no result.
  const int n = driver.ImageRequestSingle(0);
  ASSERT_GE(n, 0);
  EXPECT_EQ(driver.ImageRequestWaitFor(0, 0), DEV_WAIT_FOR_REQUEST_FAILED);
  // The worker has to pick up what was queued before it existed, and the same request number must
  // come back.
  driver.StartWorkerThread();
  EXPECT_EQ(driver.ImageRequestWaitFor(60000, 0), n);  // comes at once; generous bound
  EXPECT_EQ(driver.ImageRequestUnlock(n), 0);
}

// ---------------------------------------------------------------------------------------------
// Firmware update progress

struct ListenerCall {
  // Listener fills the first fields for the test to read; answer goes the other way and is what
  // the listener returns to the driver.
  int calls = 0;
  int32_t size = 0;
  int32_t progress = 0;
  int32_t detail = 0;
  double elapsed = 0;
  int32_t answer = 0;
};

// Reads the record by byte offset: progress at 4, detail at 8, and elapsed at 12 to 20, which
// agrees with the size of 20 checked later. The double is not 8-byte aligned at offset 12, hence
// memcpy and not a cast. The first four bytes are not looked at.
int32_t Listener(void* userData, const void* record, int32_t size) {
  auto& call = *static_cast<ListenerCall*>(userData);
  ++call.calls;
  call.size = size;
  std::memcpy(&call.progress, static_cast<const char*>(record) + 4, 4);
  std::memcpy(&call.detail, static_cast<const char*>(record) + 8, 4);
  std::memcpy(&call.elapsed, static_cast<const char*>(record) + 12, 8);
  return call.answer;
}

class FirmwareProgressTest : public DriverUnitTest {
 protected:
  // The firmware list at position 4 of "System"; listenerFlags decide who may set the listener.
  void Build(int listenerFlags) {
    // The list does not exist until Build runs, so each test calls it before SetListener or any
    // progress call.
    Open();
    ComponentRef list = ComponentRef(m_driver->GetSystemList()).createList("FirmwareUpdate", 0, cfReadAccess, 4);
    m_listener = list.registerProperty("ProgressListenerAddress", vtPtr, listenerFlags, 1, "", 3).handle();
    m_userData = list.registerProperty("ProgressListenerUserDataAddress", vtPtr, listenerFlags, 1, "", 4).handle();
    m_status = list.registerProperty("UpdateStatusMessage", vtString, cfReadAccess | cfFixedSize, 1, "", 10).handle();
  }
  void SetListener(void* address) {
    // The address and user data are two separate properties. Listener casts the user data back to
    // ListenerCall, so the second must always point to one.
    WritePointer(m_listener, address);
    WritePointer(m_userData, &m_call);
  }
  static void WritePointer(HOBJ h, void* value) {
    UValue slot{};
    slot.pVal = value;
    ValBuffer buffer{vtPtr, 1, &slot};
    // The final 1 asks for full access, which lets the write succeed on properties that have no
    // write flag for callers.
    ASSERT_EQ(zoPropSetVal(h, &buffer, 0, smPlain, nullptr, 0, 1), 0);
  }
  static void* ListenerAddress() {
    void* address = nullptr;
    auto* function = &Listener;
    // Copies the bytes because a direct cast from a function pointer to void* is only
    // conditionally supported in C++.
    std::memcpy(&address, &function, sizeof(address));
    return address;
  }

  HOBJ m_listener = -1;
  HOBJ m_userData = -1;
  HOBJ m_status = -1;
  ListenerCall m_call;
};

TEST_F(FirmwareProgressTest, LibrarySetListenerIsCalledAndMayStop) {
  Build(cfReadAccess | cfFixedSize | cfInvisible);
  // Having no listener is not an error: the result is 0, the same as from a listener that lets the
  // update go on.
  EXPECT_EQ(m_driver->DoFirmwareUpdateInfoCallback(1, 2, 0.5), 0);  // no listener yet
  SetListener(ListenerAddress());
  // This call has a single number to report and passes it as both progress and detail, so both
  // arrive as 7.
  EXPECT_EQ(m_driver->ReportFirmwareUpdateProgress(7, 1.25), 0);
  EXPECT_EQ(m_call.calls, 1);
  EXPECT_EQ(m_call.size, 20);
  EXPECT_EQ(m_call.progress, 7);
  EXPECT_EQ(m_call.detail, 7);
  EXPECT_DOUBLE_EQ(m_call.elapsed, 1.25);
  m_call.answer = 1;
  // A nonzero answer is handed back unchanged as the result, and it also sets the status message
  // and the last error.
  EXPECT_EQ(m_driver->DoFirmwareUpdateInfoCallback(3, 4, 2.0), 1);
  EXPECT_NE(ComponentRef(m_status).readStringValue().find("did return 1"), std::string::npos);
  int code = 0;
  unsigned int size = 0;
  // A null text with size 0 fetches the code alone.
  objmodelGetLastError(&code, nullptr, &size);
  EXPECT_EQ(code, DMR_EXECUTION_FAILED);
}

TEST_F(FirmwareProgressTest, ListenerThatCallersCouldWriteIsNotCalled) {
  // The only difference from the accepted case is cfWriteAccess. The address is the same valid
  // function, so the refusal comes from the flag.
  Build(cfReadAccess | cfWriteAccess | cfFixedSize | cfInvisible);
  SetListener(ListenerAddress());
  EXPECT_EQ(m_driver->DoFirmwareUpdateInfoCallback(1, 1, 0.0), DMR_EXECUTION_PROHIBITED);
  EXPECT_EQ(m_call.calls, 0);
}

TEST_F(FirmwareProgressTest, ListenerOutsideLoadedCodeIsNotCalled) {
  Build(cfReadAccess | cfFixedSize | cfInvisible);
  std::vector<char> heap(64);
  // The flags are the accepted ones here, but the address points to heap data and not into a
  // loaded module. It has to be rejected before the jump, as calling it would crash the test.
  SetListener(heap.data());
  EXPECT_EQ(m_driver->DoFirmwareUpdateInfoCallback(1, 1, 0.0), DMR_EXECUTION_PROHIBITED);
  EXPECT_EQ(m_call.calls, 0);
}

}  // namespace
}  // namespace zo::unit
