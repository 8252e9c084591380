// USB3 Vision streaming through camtransport.cti against the simulated camera: buffers filled
// with the camera's block ids and pixels in several geometries, lost and short blocks, a stalled
// pipe, leader time-outs, stopping with reads pending, and an unplug while streaming.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "holder.h"
#include "sim/u3v/camera.h"

namespace {

using gentltest::Api;
using u3vtest::Chain;
using u3vtest::DeviceID;
using u3vtest::SimCommand;

// Addresses of 32-bit camera registers reached through the device's port. OpenStream reads the
// payload size when it opens the stream, so a test that changes the geometry writes these three
// first.
constexpr uint64_t kWidth = 0x100000, kHeight = 0x100004, kPixelFormat = 0x100008;
// Bit 0 enables the stream: tests write 0 to silence the camera and read the bit to see whether
// the producer has set or cleared it.
constexpr uint64_t kSirmControl = 0x20004;
// Upper bound of a wait that is expected to succeed. A wait that should run out passes its own
// shorter time, so the test does not sit through ten seconds.
constexpr uint64_t kWaitMs = 10000;

// One buffer as Next returned it. The info is a copy taken at that moment, but its pBase still
// points into the stream's buffer, so pixels have to be compared before the buffer is queued again
// or revoked.
struct Delivered {
  BUFFER_HANDLE handle = nullptr;
  ZO_BUFFER_INFO_FULL info{};
};

// Each test gets a new fixture with CAM1 open for control and no stream. The usual order is
// OpenStream, Start, then Next and DSQueueBuffer in turn; TearDown closes whatever is still open.
class U3VStream : public testing::Test {
 protected:
  // A failed assertion here skips the test body, but googletest still runs TearDown, which
  // therefore has to cope with a device or stream that was never opened.
  void SetUp() override {
    ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_TRUE(chain.Open(a)) << "no U3V interface with the simulated devices";
    ASSERT_EQ(a.IFOpenDevice(chain.iface, DeviceID("CAM1").c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS)
        << gentltest::GetLastError(a).text;
    ASSERT_EQ(a.DevGetPort(device, &port), GC_ERR_SUCCESS);
  }
  // Closes from the inside out: stream, device, interface, library.
  void TearDown() override {
    CloseStream();
    if (device) a.DevClose(device);
    chain.Close(a);
    a.GCCloseLib();
    // The simulated camera's state outlives the fixture. Without these two commands a fault left
    // armed or a camera left unplugged would carry over into the next test.
    SimCommand("clear CAM1");
    SimCommand("replug CAM1");
  }

  // ASSERT in a helper returns from the helper alone: after a failed write the test is marked
  // failed but carries on.
  void Write32(uint64_t address, uint32_t value) {
    size_t size = 4;
    ASSERT_EQ(a.GCWritePort(port, address, &value, &size), GC_ERR_SUCCESS) << std::hex << address;
  }
  uint32_t Read32(uint64_t address) {
    uint32_t value = 0;
    size_t size = 4;
    // EXPECT because ASSERT cannot be used in a function that returns a value. The failure is
    // recorded and the caller gets whatever value holds, which starts at 0.
    EXPECT_EQ(a.GCReadPort(port, address, &value, &size), GC_ERR_SUCCESS) << std::hex << address;
    return value;
  }

  // Opens stream 0 and announces count buffers of its payload size; queues them when asked.
  void OpenStream(size_t count, bool queue = true) {
    char id[256];
    size_t idSize = sizeof(id);
    ASSERT_EQ(a.DevGetDataStreamID(device, 0, id, &idSize), GC_ERR_SUCCESS) << gentltest::GetLastError(a).text;
    ASSERT_EQ(a.DevOpenDataStream(device, id, &stream), GC_ERR_SUCCESS) << gentltest::GetLastError(a).text;
    // The size belongs to the geometry set at this moment. It sizes the buffers below and is what
    // the tests compare iSizeFilled with.
    payload = gentltest::ValueInfo<size_t>(a.DSGetInfo, stream, STREAM_INFO_PAYLOAD_SIZE);
    ASSERT_GT(payload, 0u);
    for (size_t i = 0; i < count; ++i) {
      BUFFER_HANDLE b = nullptr;
      ASSERT_EQ(a.DSAllocAndAnnounceBuffer(stream, payload, nullptr, &b), GC_ERR_SUCCESS);
      // Remembered even when not queued, so that CloseStream can revoke it and tests can queue it
      // later by index.
      buffers.push_back(b);
      if (queue) {
        ASSERT_EQ(a.DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
      }
    }
    // Registered before any Start, so no delivery can come ahead of the event that reports it.
    ASSERT_EQ(a.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
  }
  // Can be called at any time and more than once: tests call it to reopen with another geometry or
  // after an unplug, and TearDown calls it again. Results are ignored because the stream may be
  // stopped, half opened or without its camera.
  void CloseStream() {
    if (!stream) return;
    a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_KILL);
    // Buffers have to leave the queues before they can be revoked, and the acquisition has to end
    // before that, hence stop, flush, revoke, close.
    a.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    if (event) a.GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    for (BUFFER_HANDLE b : buffers) a.DSRevokeBuffer(stream, b, nullptr, nullptr);
    a.DSClose(stream);
    // Cleared so that a second call returns at once and OpenStream can start afresh in the same
    // test.
    stream = nullptr;
    event = nullptr;
    buffers.clear();
  }
  void Start() { ASSERT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS); }

  // The next delivered buffer; GC_ERR_SUCCESS or the wait's error.
  GC_ERROR Next(Delivered* d, uint64_t timeoutMs = kWaitMs) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    const GC_ERROR result = a.EventGetData(event, &data, &size, timeoutMs);
    // On an error the caller's Delivered keeps its previous contents, so its fields mean something
    // only after GC_ERR_SUCCESS.
    if (result != GC_ERR_SUCCESS) return result;
    d->handle = data.BufferHandle;
    INFO_DATATYPE type;
    size = sizeof(d->info);
    // A failed query is recorded here, but Next still returns success, because its result speaks
    // for the wait alone.
    EXPECT_EQ(a.DSGetBufferInfo(stream, d->handle, static_cast<BUFFER_INFO_CMD>(BUFFER_INFO_FULL), &type, &d->info, &size),
              GC_ERR_SUCCESS);
    return GC_ERR_SUCCESS;
  }
  // True when every byte is the camera's pixel of that block.
  static bool PixelsMatch(const Delivered& d, size_t bytes) {
    // The expected value depends on the block id and the byte offset, so a stale image from an
    // earlier block or shifted data can show up as a mismatch. Passing fewer bytes than the
    // payload checks just the start of a partly filled buffer.
    const auto* p = static_cast<const uint8_t*>(d.info.pBase);
    for (size_t x = 0; x < bytes; ++x)
      if (p[x] != sim::u3v::PixelValue(d.info.iFrameID, x)) return false;
    return true;
  }
  // Counts block ids that never arrived, not incomplete buffers: a jump from id 5 to id 9 adds 3.
  uint64_t Lost() { return gentltest::ValueInfo<uint64_t>(a.DSGetInfo, stream, STREAM_INFO_NUM_UNDERRUN); }

  Api& a = u3vtest::Producer();
  Chain chain;
  // A null handle means not open; TearDown and CloseStream go by that.
  DEV_HANDLE device = nullptr;
  PORT_HANDLE port = nullptr;
  DS_HANDLE stream = nullptr;
  EVENT_HANDLE event = nullptr;
  // In the order announced. The producer owns the memory; these are handles to be revoked before
  // the stream closes.
  std::vector<BUFFER_HANDLE> buffers;
  size_t payload = 0;
};

TEST_F(U3VStream, AThousandFramesArriveInOrderWithTheCamerasPixels) {
  OpenStream(8);
  EXPECT_EQ(payload, 640u * 480u);
  EXPECT_EQ(gentltest::StringInfo(a.DSGetInfo, stream, STREAM_INFO_TLTYPE), "U3V");
  EXPECT_TRUE(gentltest::ValueInfo<bool8_t>(a.DSGetInfo, stream, STREAM_INFO_DEFINES_PAYLOADSIZE));
  Start();
  // Starting at 0 makes the loop require that the first block of an acquisition has id 1.
  uint64_t previous = 0;
  for (int i = 0; i < 1000; ++i) {
    Delivered d;
    ASSERT_EQ(Next(&d), GC_ERR_SUCCESS) << "frame " << i;
    ASSERT_FALSE(d.info.boIsIncomplete) << "frame " << i;
    ASSERT_EQ(d.info.iFrameID, previous + 1);
    previous = d.info.iFrameID;
    ASSERT_EQ(d.info.iSizeFilled, payload);
    // Pixels are compared byte by byte for 10 of the 1000 frames; ids, sizes and completeness are
    // checked for each one.
    if (i % 100 == 0) {
      EXPECT_TRUE(PixelsMatch(d, payload)) << "frame " << i;
      EXPECT_EQ(d.info.iWidth, 640u);
      EXPECT_EQ(d.info.iHeight, 480u);
      EXPECT_EQ(d.info.iPixelFormat, sim::u3v::kPixelFormatMono8);
      EXPECT_EQ(d.info.iPayloadType, static_cast<size_t>(PAYLOAD_TYPE_IMAGE));
      EXPECT_TRUE(d.info.boImagePresent);
      // The transfer size counts the whole block, here 307,200 + 84 = 307,284 bytes, while
      // iSizeFilled counts the pixels alone.
      EXPECT_EQ(d.info.iTransferSize, payload + 84);  // leader and trailer of an image block
    }
    // Eight buffers serve a thousand frames, so the stream would run dry after eight without this.
    ASSERT_EQ(a.DSQueueBuffer(stream, d.handle), GC_ERR_SUCCESS);
  }
  EXPECT_EQ(Lost(), 0u);
  ASSERT_EQ(a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  EXPECT_FALSE(gentltest::ValueInfo<bool8_t>(a.DSGetInfo, stream, STREAM_INFO_IS_GRABBING));
  // Stopping delivered every buffer: they can all be revoked.
  ASSERT_EQ(a.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  for (BUFFER_HANDLE b : buffers) EXPECT_EQ(a.DSRevokeBuffer(stream, b, nullptr, nullptr), GC_ERR_SUCCESS);
  // The handles are gone; emptying the list keeps CloseStream in TearDown from revoking them a
  // second time.
  buffers.clear();
}

// One image format to stream; the name appears in the trace of a failed check.
struct GeometryCase {
  const char* name;
  uint32_t width, height, pixelFormat;
};

TEST_F(U3VStream, EveryTransferGeometryFillsTheWholeBuffer) {
  // The sizes differ in how they divide into transfers. 641 x 480 x 3 = 923,040 bytes is 901 x
  // 1024 + 416, so it does not end on a 1024-byte boundary; 4096 x 4000 = 16,384,000 bytes is
  // 655,360 more than 15 MiB (15,728,640).
  const GeometryCase cases[] = {
      {"one transfer", 640, 480, sim::u3v::kPixelFormatMono8},
      {"colour with final transfer 2", 641, 480, sim::u3v::kPixelFormatRGB8},  // 923,040 bytes: 416 in final 2
      {"two transfers with final transfer 1", 4096, 4000, sim::u3v::kPixelFormatMono8},  // above 15 MiB
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Write32(kWidth, c.width);
    Write32(kHeight, c.height);
    Write32(kPixelFormat, c.pixelFormat);
    OpenStream(3);
    ASSERT_EQ(payload, size_t{c.width} * c.height * sim::u3v::BytesPerPixel(c.pixelFormat));
    Start();
    // Six frames through three buffers, so at least one buffer is filled again after being queued
    // back.
    for (int i = 0; i < 6; ++i) {
      Delivered d;
      ASSERT_EQ(Next(&d), GC_ERR_SUCCESS);
      EXPECT_FALSE(d.info.boIsIncomplete);
      EXPECT_EQ(d.info.iSizeFilled, payload);
      EXPECT_EQ(d.info.iPixelFormat, c.pixelFormat);
      EXPECT_EQ(d.info.iWidth, c.width);
      EXPECT_TRUE(PixelsMatch(d, payload));
      ASSERT_EQ(a.DSQueueBuffer(stream, d.handle), GC_ERR_SUCCESS);
    }
    // The next geometry needs buffers of another size, and OpenStream would overwrite the handles
    // of a stream still open.
    CloseStream();
  }
  // The fixture does not reset the geometry, and other tests count on 640 x 480 Mono8.
  Write32(kWidth, 640);
  Write32(kHeight, 480);
  Write32(kPixelFormat, sim::u3v::kPixelFormatMono8);
}

TEST_F(U3VStream, LostAndShortBlocksAreCountedAndFlagged) {
  OpenStream(4);
  Start();
  Delivered d;
  ASSERT_EQ(Next(&d), GC_ERR_SUCCESS);
  // The ids are compared relative to this one, since the fault strikes at a block the test cannot
  // predict.
  const uint64_t first = d.info.iFrameID;
  ASSERT_TRUE(SimCommand("fault CAM1 streamlost 3"));
  ASSERT_EQ(a.DSQueueBuffer(stream, d.handle), GC_ERR_SUCCESS);
  // Up to four blocks were made before the fault; afterwards three ids are skipped once.
  uint64_t previous = first;
  bool jumped = false;
  // Ten frames are enough to get past the blocks made before the fault and see the jump.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Next(&d), GC_ERR_SUCCESS);
    EXPECT_FALSE(d.info.boIsIncomplete);
    // Three skipped ids put the next block four further on: after 5 comes 9, with 6, 7 and 8 lost.
    // A gap of another size fails the check below.
    if (d.info.iFrameID == previous + 4) {
      jumped = true;
    } else {
      EXPECT_EQ(d.info.iFrameID, previous + 1);
    }
    previous = d.info.iFrameID;
    ASSERT_EQ(a.DSQueueBuffer(stream, d.handle), GC_ERR_SUCCESS);
  }
  EXPECT_TRUE(jumped);
  // Also rules out a second jump, which the loop alone would accept.
  EXPECT_EQ(Lost(), 3u);
  // A block whose first payload transfer came short is delivered incomplete with the bytes before the gap.
  ASSERT_TRUE(SimCommand("fault CAM1 streamshort 1"));
  bool shortSeen = false;
  for (int i = 0; i < 10 && !shortSeen; ++i) {
    ASSERT_EQ(Next(&d), GC_ERR_SUCCESS);
    if (d.info.boIsIncomplete) {
      shortSeen = true;
      // Half of 307,200 is 153,600 bytes. Nothing is claimed about the rest of the buffer, so the
      // pixel check stops there too.
      EXPECT_EQ(d.info.iSizeFilled, payload / 2);
      EXPECT_TRUE(PixelsMatch(d, payload / 2));
    }
    ASSERT_EQ(a.DSQueueBuffer(stream, d.handle), GC_ERR_SUCCESS);
  }
  EXPECT_TRUE(shortSeen);
}

TEST_F(U3VStream, AStalledPipeFailsItsBufferAndStreamingResumes) {
  OpenStream(4);
  Start();
  ASSERT_TRUE(SimCommand("fault CAM1 streamstall 1"));
  bool failed = false;
  int completeAfter = 0;
  // Complete frames ahead of the failure do not count towards the ten, so the loop allows up to 60
  // deliveries before it gives up.
  for (int i = 0; i < 60 && completeAfter < 10; ++i) {
    Delivered d;
    ASSERT_EQ(Next(&d), GC_ERR_SUCCESS);
    if (d.info.boIsIncomplete) {
      failed = true;
      EXPECT_NE(d.info.iSizeFilled, payload);
    } else if (failed) {
      EXPECT_TRUE(PixelsMatch(d, payload));
      ++completeAfter;
    }
    // Failed buffers go back as well; otherwise the pool of four would shrink.
    ASSERT_EQ(a.DSQueueBuffer(stream, d.handle), GC_ERR_SUCCESS);
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(completeAfter, 10);
}

TEST_F(U3VStream, ALeaderTimeOutIsFlaggedAndTheStreamIsEnabledAgain) {
  // Nothing is queued yet, so no frame can be delivered before the camera is silenced.
  OpenStream(2, false);
  Start();
  Write32(kSirmControl, 0);  // the camera stops sending
  // This buffer gets a time-out of its own, well inside the ten seconds that Next waits.
  ASSERT_EQ(a.TLIZO_DSQueueBufferEx(stream, buffers[0], 300), GC_ERR_SUCCESS);
  Delivered d;
  ASSERT_EQ(Next(&d), GC_ERR_SUCCESS);
  EXPECT_TRUE(d.info.boIsTimedOut);
  EXPECT_TRUE(d.info.boIsIncomplete);
  // The stream is enabled again once the timed-out buffer has gone to its consumer.
  bool enabled = false;
  // The register has no event to wait for, so it is polled: 2000 rounds of 5 ms, about ten seconds
  // at most.
  for (int i = 0; i < 2000 && !enabled; ++i) {
    enabled = (Read32(kSirmControl) & 1) == 1;
    if (!enabled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(enabled);
  // The first buffer was not queued again, so the good frame has to arrive in this one.
  ASSERT_EQ(a.DSQueueBuffer(stream, buffers[1]), GC_ERR_SUCCESS);
  ASSERT_EQ(Next(&d), GC_ERR_SUCCESS);
  EXPECT_FALSE(d.info.boIsIncomplete);
  EXPECT_TRUE(PixelsMatch(d, payload));
}

TEST_F(U3VStream, StoppingWithReadsPendingDeliversThemAborted) {
  OpenStream(4, false);
  Start();
  // With the camera disabled before any buffer is queued, no read can complete, and all four are
  // still pending at the stop.
  Write32(kSirmControl, 0);
  for (BUFFER_HANDLE b : buffers) ASSERT_EQ(a.DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  for (size_t i = 0; i < buffers.size(); ++i) {
    Delivered d;
    // The event still hands out buffers after the stop, one for each pending read.
    ASSERT_EQ(Next(&d, 1000), GC_ERR_SUCCESS) << i;
    EXPECT_TRUE(d.info.boIsAborted);
    EXPECT_FALSE(d.info.boIsTimedOut);
    EXPECT_EQ(d.info.iSizeFilled, 0u);
  }
  // The stream starts again afterwards.
  for (BUFFER_HANDLE b : buffers) ASSERT_EQ(a.DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
  Start();
  Delivered d;
  ASSERT_EQ(Next(&d), GC_ERR_SUCCESS);
  EXPECT_FALSE(d.info.boIsIncomplete);
}

TEST_F(U3VStream, AnAcquisitionOfFiveFramesDeliversFiveAndStopsTheCamera) {
  OpenStream(4);
  ASSERT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, 5), GC_ERR_SUCCESS);
  Delivered d;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Next(&d), GC_ERR_SUCCESS) << i;
    EXPECT_FALSE(d.info.boIsIncomplete);
    // Five frames need more than the four announced buffers, so at least one has to go back.
    ASSERT_EQ(a.DSQueueBuffer(stream, d.handle), GC_ERR_SUCCESS);
  }
  // Buffers are queued, so a sixth frame would have somewhere to go; the time-out shows that none
  // came.
  EXPECT_EQ(Next(&d, 500), GC_ERR_TIMEOUT);
  // The producer cleared the bit by itself, before DSStopAcquisition is called.
  EXPECT_EQ(Read32(kSirmControl) & 1, 0u);
  ASSERT_EQ(a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

// A buffer counts as delivered when EventGetData hands it out; the buffers still waiting in the output queue
// are awaiting delivery, and discarding them leaves the delivered count as it is.
TEST_F(U3VStream, DeliveredCountsWhatEventGetDataHandedOut) {
  OpenStream(8);
  // Eight frames for eight buffers with none queued again: three are taken below and exactly five
  // stay in the output queue.
  ASSERT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, 8), GC_ERR_SUCCESS);
  auto delivered = [&] { return gentltest::ValueInfo<uint64_t>(a.DSGetInfo, stream, STREAM_INFO_NUM_DELIVERED); };
  auto awaiting = [&] { return gentltest::ValueInfo<size_t>(a.DSGetInfo, stream, STREAM_INFO_NUM_AWAIT_DELIVERY); };
  Delivered d;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Next(&d), GC_ERR_SUCCESS) << i;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // Frames arrive on their own time, so the count is polled until it reaches 8 - 3 = 5 or the
  // deadline passes.
  while (awaiting() < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(awaiting(), 5u);
  EXPECT_EQ(delivered(), 3u);
  ASSERT_EQ(a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSFlushQueue(stream, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
  EXPECT_EQ(awaiting(), 0u);
  EXPECT_EQ(delivered(), 3u);
}

// The engine cannot set up the streaming interface (its register reads fail): the start reports that
// and leaves the stream not grabbing; once the camera answers again, the next start streams.
TEST_F(U3VStream, AStartWhoseSetUpFailsIsReportedAndTheNextStartStreams) {
  OpenStream(4);
  ASSERT_TRUE(SimCommand("fault CAM1 empty 4"));
  EXPECT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_IO);
  // Disarms what is left of the fault, so that it cannot hit the next start.
  ASSERT_TRUE(SimCommand("clear CAM1"));
  EXPECT_FALSE(gentltest::ValueInfo<bool8_t>(a.DSGetInfo, stream, STREAM_INFO_IS_GRABBING));
  Delivered d;
  EXPECT_EQ(Next(&d, 300), GC_ERR_TIMEOUT) << "nothing streams after a failed start";
  // The buffers are not queued again: the failed start has to have left them in the input queue.
  Start();
  ASSERT_EQ(Next(&d), GC_ERR_SUCCESS);
  EXPECT_FALSE(d.info.boIsIncomplete);
  EXPECT_TRUE(PixelsMatch(d, payload));
}

TEST_F(U3VStream, OpenedReadOnlyTheDeviceOffersNoStream) {
  DEV_HANDLE readOnly = nullptr;
  ASSERT_EQ(a.IFOpenDevice(chain.iface, DeviceID("CAM2").c_str(), DEVICE_ACCESS_READONLY, &readOnly), GC_ERR_SUCCESS);
  char id[256];
  size_t idSize = sizeof(id);
  DS_HANDLE s = nullptr;
  // Two refusals are accepted: no stream id at all, or an id whose stream cannot be opened.
  if (a.DevGetDataStreamID(readOnly, 0, id, &idSize) == GC_ERR_SUCCESS) {
    EXPECT_NE(a.DevOpenDataStream(readOnly, id, &s), GC_ERR_SUCCESS);
  }
  // TearDown knows nothing of this handle, so it has to be closed here, before the interface goes.
  a.DevClose(readOnly);
}

TEST_F(U3VStream, UnplugWhileStreamingEndsTheWaitsAndAReplugStreamsAgain) {
  OpenStream(4);
  Start();
  Delivered d;
  ASSERT_EQ(Next(&d), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSQueueBuffer(stream, d.handle), GC_ERR_SUCCESS);
  ASSERT_TRUE(SimCommand("unplug CAM1"));
  // What was in flight comes back incomplete; then the waits end with an error instead of a buffer.
  GC_ERROR result = GC_ERR_SUCCESS;
  // Bounded at 20 waits, so a producer that kept delivering would fail the check below instead of
  // hanging the test.
  for (int i = 0; i < 20 && result == GC_ERR_SUCCESS; ++i) {
    result = Next(&d, 2000);
    if (result == GC_ERR_SUCCESS && d.info.boIsIncomplete) a.DSQueueBuffer(stream, d.handle);
  }
  EXPECT_TRUE(result == GC_ERR_ABORT || result == GC_ERR_TIMEOUT) << result;
  EXPECT_NE(Next(&d, 200), GC_ERR_SUCCESS);
  CloseStream();
  ASSERT_EQ(a.DevClose(device), GC_ERR_SUCCESS);
  // Should a later assertion fail, TearDown must not close the old handle again.
  device = nullptr;
  ASSERT_TRUE(SimCommand("replug CAM1"));
  bool8_t changed = 0;
  // The interface's device list changes when it is updated, so the replugged camera is looked up
  // after this call.
  ASSERT_EQ(a.IFUpdateDeviceList(chain.iface, &changed, 1000), GC_ERR_SUCCESS);
  ASSERT_EQ(a.IFOpenDevice(chain.iface, DeviceID("CAM1").c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS)
      << gentltest::GetLastError(a).text;
  // The old port belonged to the closed device handle; register access needs the new one.
  ASSERT_EQ(a.DevGetPort(device, &port), GC_ERR_SUCCESS);
  OpenStream(4);
  Start();
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Next(&d), GC_ERR_SUCCESS);
    EXPECT_FALSE(d.info.boIsIncomplete);
    EXPECT_TRUE(PixelsMatch(d, payload));
    ASSERT_EQ(a.DSQueueBuffer(stream, d.handle), GC_ERR_SUCCESS);
  }
}

}  // namespace
