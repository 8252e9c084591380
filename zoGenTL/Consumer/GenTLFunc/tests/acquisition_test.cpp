// The acquisition road of a GenTL device: requests announced and queued with the kit's test producer,
// filled buffers back through the post-processing thread into the chain, start, stop and device controls.
#include <fstream>
#include <sstream>

#include "driver_framework/image_layout_2d.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func_fixture.h"
#include "proc_head_torvik.h"
#include "producer_adapter.h"
#include "stream_channel_data.h"

namespace gentlfunctest {
namespace {

using zo::CGenTLFunc;

// Runs the function object against the test producer the way an application would: open a device,
// queue requests, wait for their results, look at the image and unlock the request. Requests and
// queued device controls are handled by other threads, so state that changes behind a call is
// polled with WaitUntil() before it is checked. Each test opens its own driver, with DeviceOptions
// choosing the number of streams, the description and the access mode. The result codes and the
// counters of the function object together show which path a request took.
TEST_F(GenTLFuncTest, ConstructionBindsTheAcquisitionFeaturesAndTheTimestampFrequency) {
  TestDriver& driver = Open();
  TestGenTLFunc& func = driver.Func();
  EXPECT_TRUE(func.GetMandatoryFeatures().IsComplete());
  EXPECT_EQ(func.GetStreams().size(), 1u);
  EXPECT_GT(func.GetTimestampTicksPerMicrosecond(), 0.0);
  EXPECT_FALSE(func.IsAcquisitionActive());
  // The constructor stopped an acquisition the device might have left running.
  EXPECT_EQ(func.IntFeature("AcquisitionStopValue"), 1);
}

TEST_F(GenTLFuncTest, MissingAcquisitionFeaturesAreReportedAndRefuseTheStart) {
  DeviceOptions options;
  options.customDescription = false;  // the device's own description: no AcquisitionMode, no commands
  TestDriver& driver = Open(options);
  const auto& features = driver.Func().GetMandatoryFeatures();
  EXPECT_FALSE(features.IsComplete());
  EXPECT_EQ(features.m_missing.count("AcquisitionMode"), 1u);
  EXPECT_EQ(features.m_missing.count("PixelFormat"), 1u);
  // Width is present in the device's own description, so the list of missing features must not
  // name it.
  EXPECT_EQ(features.m_missing.count("Width"), 0u);
  EXPECT_EQ(driver.Func().StartAcquisition(), CGenTLFunc::kDMR_FEATURE_NOT_AVAILABLE);
  // A queued request is not lost: the start fails, the buffer stays queued, an abort brings it back.
  const int n = Request();
  ASSERT_GE(n, 0);
  // A pending count of 0 means that the worker is done with the request, so the abort that follows
  // meets a queued buffer and not a waiting request.
  ASSERT_TRUE(WaitUntil([&] { return driver.Func().GetPendingRequestCount() == 0; }));
  driver.QueueDeviceControl(zo::dcAbort, 0);
  int number = -1;
  EXPECT_EQ(WaitResult(&number), zo::rrRequestAborted);
  EXPECT_EQ(number, n);
}

TEST_F(GenTLFuncTest, ContinuousAcquisitionDeliversTheTestPatternThroughTheChain) {
  TestDriver& driver = Open();
  TestGenTLFunc& func = driver.Func();
  for (int i = 0; i < 3; ++i) ASSERT_GE(Request(), 0);
  int64_t previousFrameNr = -1;
  for (int i = 0; i < 3; ++i) {
    int number = -1;
    ASSERT_EQ(WaitResult(&number), zo::rrOK) << i;
    zo::CProcHead* request = driver.GetRequest(number);
    const zo::CImageLayout2D* layout = request->GetImageLayout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->GetWidth(), 64);
    EXPECT_EQ(layout->GetHeight(), 48);
    EXPECT_EQ(layout->GetPixelFormat(), 1);
    const uint8_t* pixels = layout->GetDataPointer();
    ASSERT_NE(pixels, nullptr);
    // The test device writes frame + x + y.
    EXPECT_EQ(uint8_t(pixels[1] - pixels[0]), 1);
    // With 64 one-byte pixels per row, index 64 is the first pixel of the second row. The cast
    // keeps the difference right when the pattern wraps: 0 - 255 is -255, which is 1 as uint8_t.
    EXPECT_EQ(uint8_t(pixels[64] - pixels[0]), 1);
    // The start value of -1 lets a first frame number of 0 pass. Numbers must rise, but gaps are
    // accepted.
    EXPECT_GT(request->GetFrameNr(), previousFrameNr);
    previousFrameNr = request->GetFrameNr();
    // The pixels are looked at before this call, because the unlock gives the request back.
    EXPECT_EQ(driver.ImageRequestUnlock(number), 0);
  }
  EXPECT_TRUE(func.IsAcquisitionActive());
  // Continuous mode has no frame limit, which is reported as -1; the multi-frame test below gets 2
  // instead.
  EXPECT_EQ(func.GetFramesToDuzudav(), -1);
  EXPECT_TRUE(func.m_tlLocked.load()) << "a continuous start locks the transport-layer parameters";
  // The stop leaves a queued buffer at the producer; the abort's flush brings it back.
  ASSERT_GE(Request(), 0);
  // The stop must not overtake the request, so the test waits until the worker has handed it on.
  ASSERT_TRUE(WaitUntil([&] { return func.GetPendingRequestCount() == 0; }));
  EXPECT_EQ(driver.AcquisitionStop(), 0);
  EXPECT_FALSE(func.m_tlLocked.load());
  EXPECT_FALSE(func.IsAcquisitionActive());
  driver.QueueDeviceControl(zo::dcAbort, 0);
  int number = -1;
  const int result = WaitResult(&number);
  // The device may have filled the buffer before the stop took effect. Then the result is rrOK,
  // otherwise the flush returns it as aborted.
  EXPECT_TRUE(result == zo::rrRequestAborted || result == zo::rrOK) << result;
}

TEST_F(GenTLFuncTest, EachPayloadModeOfTheDeviceGetsItsResultAndImage) {
  TestDriver& driver = Open();
  // The incomplete frame of mode 2 must still carry the full 64 x 48 layout, so the size checks
  // below hold for every row.
  struct Case {
    uint32_t payloadMode;  // test device register 0xC
    int result;
  } cases[] = {{0, zo::rrOK}, {1, zo::rrOK}, {2, zo::rrFrameIncomplete}};
  for (const Case& c : cases) {
    // GCWritePort takes the size as an in/out parameter, so it is set afresh for each write.
    size_t size = sizeof(c.payloadMode);
    ASSERT_EQ(Entry().adapter()->pGCWritePort_(Entry().portHandle(), 0xC, &c.payloadMode, &size), GC_ERR_SUCCESS);
    // The mode changed PayloadSize behind the node map: the request buffer must hold the chunks too.
    driver.Func().GetRemoteDeviceAdapter()->InvalidateNodes();
    ASSERT_GE(Request(), 0);
    int number = -1;
    ASSERT_EQ(WaitResult(&number), c.result) << c.payloadMode;
    const zo::CProcHead* request = driver.GetRequest(number);
    EXPECT_EQ(request->GetImageLayout()->GetWidth(), 64) << c.payloadMode;
    EXPECT_EQ(request->GetImageLayout()->GetHeight(), 48) << c.payloadMode;
    EXPECT_EQ(driver.ImageRequestUnlock(number), 0);
  }
}

TEST_F(GenTLFuncTest, ARequestBufferThatGrewIsRevokedAndAnnouncedAgain) {
  TestDriver& driver = Open();
  TestGenTLFunc& func = driver.Func();
  ASSERT_GE(Request(), 0);
  int number = -1;
  ASSERT_EQ(WaitResult(&number), zo::rrOK);
  // The cast works because TestDriver::CreateProcHead() makes requests of this type; it opens the
  // way to the producer state of the buffer.
  auto* request = dynamic_cast<zo::ProcHeadTorvikRemoteDriver*>(driver.GetRequest(number));
  ASSERT_NE(request, nullptr);
  const size_t firstBytes = request->m_announcedBytes;
  EXPECT_EQ(driver.ImageRequestUnlock(number), 0);
  EXPECT_NE(request->m_hBuffer, nullptr) << "an unlocked request keeps its buffer announced";
  // The image grows from 64 x 48 = 3072 to 640 x 480 = 307200 bytes in Mono8, so a buffer sized
  // for the first image cannot hold the next one.
  func.SetFeature("Width", "640");
  func.SetFeature("Height", "480");
  // The second pass checks that the new size also holds for a later request, not just for the
  // first one after the change.
  for (int i = 0; i < 2; ++i) {
    ASSERT_GE(Request(), 0);
    ASSERT_EQ(WaitResult(&number), zo::rrOK);
    auto* filled = dynamic_cast<zo::ProcHeadTorvikRemoteDriver*>(driver.GetRequest(number));
    ASSERT_NE(filled, nullptr);
    const zo::CImageLayout2D* layout = filled->GetImageLayout();
    EXPECT_EQ(layout->GetWidth(), 640);
    EXPECT_EQ(layout->GetHeight(), 480);
    EXPECT_GE(layout->GetBuffer()->GetAllocatedSize(), 640u * 480u);
    EXPECT_GE(filled->m_announcedBytes, 640u * 480u) << "announced again with the new size";
    EXPECT_GT(filled->m_announcedBytes, firstBytes);
    EXPECT_EQ(driver.ImageRequestUnlock(number), 0);
  }
}

TEST_F(GenTLFuncTest, MultiFrameCountsApplyPerStream) {
  DeviceOptions options;
  options.layout = "TestIF0:TestDev0@channels=2";
  TestDriver& driver = Open(options);
  TestGenTLFunc& func = driver.Func();
  ASSERT_EQ(func.GetStreams().size(), 2u);
  func.SetFeature("AcquisitionMode", "MultiFrame");
  func.SetFeature("AcquisitionFrameCount", "2");
  // Alternating the queues gives each of the two streams two buffers, just what a frame count of 2
  // needs.
  for (int queue : {0, 1, 0, 1}) ASSERT_GE(Request(queue), 0);
  for (int i = 0; i < 4; ++i) {
    int number = -1;
    ASSERT_EQ(WaitResult(&number), zo::rrOK) << i;
    EXPECT_EQ(driver.ImageRequestUnlock(number), 0);
  }
  // The limit is counted per stream and the delivered frames over all streams, hence 2 here and 2
  // x 2 = 4 below.
  EXPECT_EQ(func.GetFramesToDuzudav(), 2) << "each stream acquires AcquisitionFrameCount frames";
  EXPECT_EQ(func.GetFramesDelivered(), 4u);
  ASSERT_TRUE(WaitUntil([&] { return !func.m_tlLocked.load(); })) << "the frame limit releases the lock";
}

TEST_F(GenTLFuncTest, UserControlledAcquisitionIsNeverStartedByARequest) {
  TestDriver& driver = Open();
  TestGenTLFunc& func = driver.Func();
  // This has to be set before the first request, since a request would otherwise start the
  // acquisition itself.
  func.SetUserControlledAcquisition(true);
  ASSERT_GE(Request(), 0);
  ASSERT_TRUE(WaitUntil([&] { return func.GetPendingRequestCount() == 0; }));
  // The buffer has reached the producer although the engine stands still: queueing and starting
  // are separate steps in this mode.
  EXPECT_EQ(func.GetStreams()[0]->GetQueuedBufferCount(), 1u);
  EXPECT_FALSE(func.IsAcquisitionActive());
  EXPECT_EQ(func.CheckBuffersBeforeCommand(), 0) << "a buffer is queued";
  // An abort flushes the queue and leaves the engine alone.
  driver.QueueDeviceControl(zo::dcAbort, 0);
  int number = -1;
  EXPECT_EQ(WaitResult(&number), zo::rrRequestAborted);
  // m_aborts counts the calls of AbortPendingWaits(), so one abort must wake the layout's waits
  // exactly once.
  EXPECT_EQ(func.m_aborts.load(), 1);
  EXPECT_EQ(driver.ImageRequestUnlock(number), 0);
  EXPECT_EQ(func.CheckBuffersBeforeCommand(), CGenTLFunc::kDMR_DEV_REQUEST_QUEUE_EMPTY)
      << "nothing queued and nothing on its way";
  // The mode is still user-controlled, so the acquisition needs this explicit start before the
  // next request can be filled.
  EXPECT_EQ(driver.AcquisitionStart(), 0);
  ASSERT_GE(Request(), 0);
  EXPECT_EQ(WaitResult(&number), zo::rrOK);
}

TEST_F(GenTLFuncTest, ADeviceWithoutStreamsReturnsEveryRequestAtOnce) {
  DeviceOptions options;
  options.layout = "TestIF0:TestDev0@channels=0";
  TestDriver& driver = Open(options);
  EXPECT_TRUE(driver.Func().GetStreams().empty());
  ASSERT_GE(Request(), 0);
  int number = -1;
  // With no stream to announce a buffer on, the request must come back with its own result code
  // and not wait for a timeout.
  EXPECT_EQ(WaitResult(&number), zo::rrDataAcquisitionNotSupported);
  EXPECT_EQ(driver.Func().GetPendingRequestCount(), 0);
  EXPECT_FALSE(driver.Func().IsAcquisitionActive());
}

TEST_F(GenTLFuncTest, RemovalWithQueuedBuffersDestroysTheStreamOnceItsBuffersAreBack) {
  TestDriver& driver = Open();
  TestGenTLFunc& func = driver.Func();
  func.SetUserControlledAcquisition(true);
  // Arms the probe in TestGenTLFunc::AbortPendingWaits() before the removal, which is the call
  // that has to leave the request lock free.
  func.m_probeLockOnAbort.store(true);
  ASSERT_GE(Request(), 0);
  ASSERT_GE(Request(), 0);
  // Both buffers must be at the producer before the removal is queued; otherwise the test would
  // not cover a stream that has to wait for its buffers.
  ASSERT_TRUE(WaitUntil([&] { return func.GetStreams()[0]->GetQueuedBufferCount() == 2; }));
  driver.QueueDeviceControl(zo::dcRemoval, 0);
  for (int i = 0; i < 2; ++i) {
    int number = -1;
    EXPECT_EQ(WaitResult(&number), zo::rrDeviceAccessLost) << i;
    auto* request = dynamic_cast<zo::ProcHeadTorvikRemoteDriver*>(driver.GetRequest(number));
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->m_hBuffer, nullptr) << "revoked from the stream it was queued on";
  }
  // Streams open and close under the request lock.
  auto streamOpen = [&] {
    zo::CCriticalSectionLocker lock(func.GetRequestLock());
    return func.GetStreams()[0]->isOpen();
  };
  // The results can arrive before the stream is closed, so the closing is polled and not checked
  // at once.
  ASSERT_TRUE(WaitUntil([&] { return !streamOpen(); })) << "the marked stream is destroyed";
  EXPECT_TRUE(func.m_lockFreeDuringAbort.load()) << "the layout's waits are woken outside the request lock";
  // A request after the removal is refused with the code for a removed device and is not on its way.
  EXPECT_EQ(Request(), CGenTLFunc::kDMR_DEV_ACCESS_DENIED);
  EXPECT_EQ(func.GetPendingRequestCount(), 0);
  int number = -1;
  EXPECT_EQ(func.CheckBuffersBeforeCommand(), CGenTLFunc::kDMR_DEV_REQUEST_QUEUE_EMPTY);
  // The arrival opens the stream again (a new generation) and requests flow.
  driver.QueueDeviceControl(zo::dcArrival, 0);
  // The arrival is handled on another thread, so the start waits until the stream is seen open.
  ASSERT_TRUE(WaitUntil(streamOpen));
  EXPECT_EQ(driver.AcquisitionStart(), 0);
  ASSERT_GE(Request(), 0);
  EXPECT_EQ(WaitResult(&number), zo::rrOK);
}

TEST_F(GenTLFuncTest, RemovalDestroysEveryMarkedStream) {
  DeviceOptions options;
  options.layout = "TestIF0:TestDev0@channels=2";
  TestDriver& driver = Open(options);
  TestGenTLFunc& func = driver.Func();
  func.SetUserControlledAcquisition(true);
  // One buffer on each stream makes both of them wait for a return, so closing only the first one
  // would fail the test.
  ASSERT_GE(Request(0), 0);
  ASSERT_GE(Request(1), 0);
  ASSERT_TRUE(WaitUntil([&] {
    return func.GetStreams()[0]->GetQueuedBufferCount() == 1 && func.GetStreams()[1]->GetQueuedBufferCount() == 1;
  }));
  driver.QueueDeviceControl(zo::dcRemoval, 0);
  for (int i = 0; i < 2; ++i) {
    int number = -1;
    EXPECT_EQ(WaitResult(&number), zo::rrDeviceAccessLost) << i;
  }
  auto anyOpen = [&] {
    // One lock covers both reads, so the answer describes a single moment and not two.
    zo::CCriticalSectionLocker lock(func.GetRequestLock());
    return func.GetStreams()[0]->isOpen() || func.GetStreams()[1]->isOpen();
  };
  EXPECT_TRUE(WaitUntil([&] { return !anyOpen(); }));
}

TEST_F(GenTLFuncTest, IdleTimeGrowsWhileNoBufferArrives) {
  TestDriver& driver = Open();
  // No request is queued, so no buffer can arrive and reset the idle time.
  ASSERT_TRUE(WaitUntil([&] { return driver.Func().m_lastIdle.load() >= 300; }));
  // The idle time is expected in whole steps of 150: 300 or 450 would pass, 310 would not.
  EXPECT_EQ(driver.Func().m_lastIdle.load() % 150, 0);
}

TEST_F(GenTLFuncTest, TheAcquisitionModePropertyMirrorsTheEnumeration) {
  TestDriver& driver = Open();
  HOBJ list = -1;
  ASSERT_EQ(zoPropListCreate(&list, "ModeTest", 0, cfReadAccess | cfWriteAccess, 0), 0);
  const HOBJ component = zo::ComponentRef::RegisterClonedList(zo::ComponentRef(0).contentList(), list, 0xFFFE);
  HOBJ property = -1;
  driver.Func().RegisterAcquisitionModeProperty(component, 0, &property);
  ASSERT_NE(property, -1);
  zo::ComponentRef mode(property);
  EXPECT_EQ(mode.readS(), "Continuous");
  mode.writeS("MultiFrame");
  // The fixture's description gives the entry MultiFrame the value 2, so writing the name must
  // show up in the number.
  EXPECT_EQ(mode.readI(), 2);
  EXPECT_FALSE(mode.isValueValid("Burst"));
  // The content list outlives the test, so the registered component is taken out again.
  zo::ComponentRef(component).deleteListIfValid();
}

TEST_F(GenTLFuncTest, UnsupportedDeviceControlsAnswerMinusOne) {
  TestDriver& driver = Open();
  // The function object is called directly, not through the driver's queue, so its return value
  // can be checked.
  EXPECT_EQ(driver.Func().DeviceControl(zo::dcUpdateSystemSetting, nullptr, 0), -1);
  EXPECT_EQ(driver.Func().DeviceControl(0x77, nullptr, 0), -1);
}

TEST_F(GenTLFuncTest, AReadOnlyDeviceGetsAReadOnlyPortAndNoStopCommand) {
  DeviceOptions options;
  options.desiredAccess = 2;  // Read
  TestDriver& driver = Open(options);
  // The value is still the 0 of the description: the constructor did not run the stop command,
  // unlike in the first test, where it is 1.
  EXPECT_EQ(driver.Func().IntFeature("AcquisitionStopValue"), 0);
  // Asking for the command by hand is expected to report 0 here, not an error.
  EXPECT_EQ(driver.Func().CallAcquisitionCommand(driver.Func().GetMandatoryFeatures().m_pAcquisitionStop), 0);
}

}  // namespace
}  // namespace gentlfunctest
