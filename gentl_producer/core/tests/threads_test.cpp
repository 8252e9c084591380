// Threads against the producer: port accesses and command writes while modules close, consumers
// waiting for buffers and events while others queue, kill and close, devices used side by side.
// Every scenario runs under a deadline: a deadlock fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "gentl/gentl.h"

namespace {

using namespace std::chrono_literals;

// Runs the scenario; aborts the process when it does not end in time (a deadlock). The bound is
// generous: under ThreadSanitizer on a busy machine a scenario can take a minute.
void WithDeadline(const std::function<void()>& scenario, std::chrono::seconds limit = std::chrono::seconds(180)) {
  // launch::async forces a thread of its own; a deferred task would not start until get and the
  // deadline could not work.
  auto done = std::async(std::launch::async, scenario);
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "scenario did not finish within %lld s: deadlock\n", static_cast<long long>(limit.count()));
    // Returning or throwing is no way out here: the destructor of the future would wait for the
    // stuck scenario.
    std::abort();
  }
  // Rethrows an exception that the scenario let escape, so it fails the test.
  done.get();
}

// One library session: initialise, open the system and fill the interface list, which
// TLOpenInterface relies on. The checks are EXPECT because ASSERT returns without a value and does
// not compile in a constructor or in the helpers below that return handles. After a failure the
// handle stays null and the following calls report errors.
struct Session {
  TL_HANDLE tl = nullptr;
  Session() {
    EXPECT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
    EXPECT_EQ(TLUpdateInterfaceList(tl, nullptr, 0), GC_ERR_SUCCESS);
  }
  // Closes the library without TLClose, so scenarios that leave the system or an interface open
  // end here. Threads using the handles must be joined before.
  ~Session() { GCCloseLib(); }

  // Updates the device list straight away, so that OpenDevice can find its id.
  IF_HANDLE OpenInterface(const char* id) {
    IF_HANDLE iface = nullptr;
    EXPECT_EQ(TLOpenInterface(tl, id, &iface), GC_ERR_SUCCESS);
    EXPECT_EQ(IFUpdateDeviceList(iface, nullptr, 0), GC_ERR_SUCCESS);
    return iface;
  }
  static DEV_HANDLE OpenDevice(IF_HANDLE iface, const char* id) {
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    return device;
  }
  // Opens the first stream of the device, asking for its id instead of assuming one.
  static DS_HANDLE OpenStream(DEV_HANDLE device) {
    char id[128];
    size_t size = sizeof(id);
    EXPECT_EQ(DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
    DS_HANDLE stream = nullptr;
    EXPECT_EQ(DevOpenDataStream(device, id, &stream), GC_ERR_SUCCESS);
    return stream;
  }
};

// In a race with a close, a call either gets in before it or finds the handle gone. Any other code
// is a failure.
bool Accepted(GC_ERROR result) { return result == GC_ERR_SUCCESS || result == GC_ERR_INVALID_HANDLE; }

}  // namespace

// Seven threads hammer four ports while the main thread closes the modules underneath them. The
// calls may fail, but just in the expected ways, and neither a crash nor a deadlock may occur.
// Five rounds with a new session give the races several chances.
TEST(Threads, PortAccessesAndCommandWritesWhileModulesClose) {
  WithDeadline([] {
    for (int round = 0; round < 5; ++round) {
      Session session;
      IF_HANDLE iface = session.OpenInterface("TestIF0");
      DEV_HANDLE device = Session::OpenDevice(iface, "TestDev0");
      PORT_HANDLE remote = nullptr;
      ASSERT_EQ(DevGetPort(device, &remote), GC_ERR_SUCCESS);
      std::atomic<bool> stop{false};
      // Threads count surprises here and the main thread checks the sum once, which avoids a flood
      // of messages from the loops.
      std::atomic<int> unexpected{0};
      std::vector<std::thread> threads;
      // Readers of every kind of port.
      for (PORT_HANDLE port : {static_cast<PORT_HANDLE>(session.tl), static_cast<PORT_HANDLE>(iface),
                               static_cast<PORT_HANDLE>(device), remote}) {
        // port is captured by value because the loop variable is gone before the thread ends; the
        // other captures outlive the threads, which are joined inside the round.
        threads.emplace_back([&, port] {
          uint8_t bytes[64];
          while (!stop.load()) {
            // Set again on each pass, since the call overwrites it with the number of bytes
            // transferred.
            size_t size = 4;
            // The remote port has an address map of its own, so it is read at 0x4, the module
            // ports at 0x2000000.
            const GC_ERROR result = GCReadPort(port, port == remote ? 0x4 : 0x2000000, bytes, &size);
            if (!Accepted(result)) ++unexpected;
            size_t urlSize = 0;
            const GC_ERROR url = GCGetPortURL(port, nullptr, &urlSize);
            // The URL query has one more permitted answer, GC_ERR_NOT_INITIALIZED.
            if (!Accepted(url) && url != GC_ERR_NOT_INITIALIZED) ++unexpected;
          }
        });
      }
      // Writers of the commands that need the global lock, and of the ignore registers.
      threads.emplace_back([&] {
        const int32_t run = 1;
        while (!stop.load()) {
          size_t size = 4;
          if (!Accepted(GCWritePort(session.tl, 0x1000038, &run, &size))) ++unexpected;
          size = 4;
          const GC_ERROR result = GCWritePort(iface, 0x1000118, &run, &size);
          if (!Accepted(result)) ++unexpected;
        }
      });
      threads.emplace_back([&] {
        uint32_t value = 0;
        while (!stop.load()) {
          size_t size = 4;
          // Alternates between 1 and 0, starting with 1, so the registers keep changing instead of
          // receiving the same value.
          value ^= 1;
          if (!Accepted(GCWritePort(session.tl, 0x100003C, &value, &size))) ++unexpected;
          size = 4;
          if (!Accepted(GCWritePort(iface, 0x1000124, &value, &size))) ++unexpected;
        }
      });
      // Gives the threads time to be in the middle of calls when the first close arrives.
      std::this_thread::sleep_for(50ms);
      // Close while they run: the device, the interface (reopened and closed), then the system.
      EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
      EXPECT_EQ(IFClose(iface), GC_ERR_SUCCESS);
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(TLClose(session.tl), GC_ERR_SUCCESS);
      std::this_thread::sleep_for(20ms);
      // Set after the system is closed, so the threads also spend some time calling with handles
      // that no longer exist.
      stop.store(true);
      for (auto& t : threads) t.join();
      EXPECT_EQ(unexpected.load(), 0);
    }
  });
}

// Three consumers share one event and put buffers back while an observer polls statistics; then
// the stream is stopped and closed with consumers still waiting. It shows that pending waits end
// and that the observer survives the close.
TEST(Threads, AcquisitionWithConsumersQueueingKillingAndClosing) {
  WithDeadline([] {
    Session session;
    IF_HANDLE iface = session.OpenInterface("TestIF0");
    DEV_HANDLE device = Session::OpenDevice(iface, "TestDev1");
    DS_HANDLE stream = Session::OpenStream(device);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    std::vector<BUFFER_HANDLE> buffers(8);
    for (auto& b : buffers) {
      // 64 * 48 gives 3072 bytes per buffer.
      ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, 64 * 48, nullptr, &b), GC_ERR_SUCCESS);
      ASSERT_EQ(DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
    }
    // No frame limit, so the acquisition runs until it is stopped below.
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    std::atomic<int> received{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c) {
      consumers.emplace_back([&] {
        for (;;) {
          EVENT_NEW_BUFFER_DATA data{};
          size_t size = sizeof(data);
          // Waits without a timeout, so a consumer leaves the loop just through an error result.
          // If the kill or the close failed to wake it, the join would hang and the deadline would
          // strike.
          const GC_ERROR result = EventGetData(event, &data, &size, GENTL_INFINITE);
          if (result != GC_ERR_SUCCESS) break;  // killed, or the stream closed
          ++received;
          size_t filled = 0;
          INFO_DATATYPE type;
          size = sizeof(filled);
          // Results are ignored here and for the queueing, because the stream may be stopped or
          // closed between the event and these calls.
          DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size);
          // Needed for progress: there are 8 buffers, and 60 deliveries are awaited.
          DSQueueBuffer(stream, data.BufferHandle);
        }
      });
    }
    std::thread observer([&] {
      // Keeps running through the stop and the close, so its calls also meet a stream handle that
      // has gone.
      while (!stop.load()) {
        uint64_t delivered = 0;
        INFO_DATATYPE type;
        size_t size = sizeof(delivered);
        DSGetInfo(stream, STREAM_INFO_NUM_DELIVERED, &type, &delivered, &size);
        uint32_t input = 0;
        size = 4;
        GCReadPort(stream, 0x20000E0, &input, &size);  // refreshed from the engine's queue
        std::this_thread::sleep_for(1ms);
      }
    });
    while (received.load() < 60) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // One kill per waiter ends the waits; the rest ends with the close of the stream.
    EXPECT_EQ(EventKill(event), GC_ERR_SUCCESS);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(DSClose(stream), GC_ERR_SUCCESS);
    // Joined after the close, because one kill leaves up to two of the three consumers waiting.
    for (auto& t : consumers) t.join();
    stop.store(true);
    observer.join();
    EXPECT_GE(received.load(), 60);
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
    EXPECT_EQ(IFClose(iface), GC_ERR_SUCCESS);
  });
}

// Two devices are queried in loops while two threads raise events on the first one and two others
// collect them. Afterwards a third device is closed, and the message counts must match the writes
// exactly.
TEST(Threads, DevicesWorkSideBySideAndEventsArriveFromOtherThreads) {
  WithDeadline([] {
    Session session;
    IF_HANDLE iface0 = session.OpenInterface("TestIF0");
    IF_HANDLE iface1 = session.OpenInterface("TestIF1");
    DEV_HANDLE devices[3] = {Session::OpenDevice(iface0, "TestDev0"), Session::OpenDevice(iface0, "TestDev1"),
                             Session::OpenDevice(iface1, "TestDev2")};
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(DevGetPort(devices[0], &remote), GC_ERR_SUCCESS);
    EVENT_HANDLE remoteEvent = nullptr, errorEvent = nullptr;
    // Both events are registered before the first trigger, otherwise early messages would be lost
    // and the count of 40 never reached.
    ASSERT_EQ(GCRegisterEvent(devices[0], EVENT_REMOTE_DEVICE, &remoteEvent), GC_ERR_SUCCESS);
    ASSERT_EQ(GCRegisterEvent(devices[0], EVENT_ERROR, &errorEvent), GC_ERR_SUCCESS);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int d = 0; d < 2; ++d) {
      // d is captured by value, as the loop variable changes while the threads run.
      threads.emplace_back([&, d] {
        while (!stop.load()) {
          char id[128];
          INFO_DATATYPE type;
          size_t size = sizeof(id);
          // Success is required here, unlike in the closing tests, since devices 0 and 1 stay open
          // until these threads are joined.
          EXPECT_EQ(DevGetInfo(devices[d], DEVICE_INFO_ID, &type, id, &size), GC_ERR_SUCCESS);
          uint32_t count = 0;
          EXPECT_EQ(DevGetNumDataStreams(devices[d], &count), GC_ERR_SUCCESS);
        }
      });
    }
    std::atomic<int> remoteMessages{0}, errorMessages{0};
    threads.emplace_back([&] {
      std::vector<uint8_t> buffer(256);
      for (;;) {
        size_t size = buffer.size();
        // The 5000 ms are a fallback; normally the wait ends by unregistering. A pause between
        // messages longer than that would end the thread early, and the count would not be
        // reached.
        const GC_ERROR result = EventGetData(remoteEvent, buffer.data(), &size, 5000);
        if (result == GC_ERR_SUCCESS)
          ++remoteMessages;
        else
          break;
      }
    });
    threads.emplace_back([&] {
      ZO_EVENT_ERROR_DATA data;
      for (;;) {
        size_t size = sizeof(data);
        if (EventGetData(errorEvent, &data, &size, 5000) != GC_ERR_SUCCESS) break;
        ++errorMessages;
      }
    });
    // The triggers run on this and another thread, through the remote port.
    std::thread trigger([&] {
      for (int i = 0; i < 40; ++i) {
        // The negative codes wrap into 32 bits: i = 0 gives -1000, stored as 0xFFFFFC18, and i =
        // 39 gives -1039.
        const uint32_t code = static_cast<uint32_t>(-1000 - i);
        size_t size = 4;
        EXPECT_EQ(GCWritePort(remote, 0x14, &code, &size), GC_ERR_SUCCESS);
      }
    });
    for (int i = 0; i < 40; ++i) {
      const uint32_t bytes = 16;
      size_t size = 4;
      EXPECT_EQ(GCWritePort(remote, 0x18, &bytes, &size), GC_ERR_SUCCESS);
      std::this_thread::sleep_for(1ms);
    }
    trigger.join();
    while (remoteMessages.load() < 40 || errorMessages.load() < 40) std::this_thread::sleep_for(2ms);
    // A third device closes while the others are busy.
    EXPECT_EQ(DevClose(devices[2]), GC_ERR_SUCCESS);
    // Unregistering ends the pending waits.
    EXPECT_EQ(GCUnregisterEvent(devices[0], EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    // Done before the joins, so the collecting threads do not have to sit out their timeouts, and
    // after both counts are reached, so no message is cut off.
    EXPECT_EQ(GCUnregisterEvent(devices[0], EVENT_ERROR), GC_ERR_SUCCESS);
    stop.store(true);
    for (auto& t : threads) t.join();
    // The wait above ensures at least 40; equality also rules out duplicates.
    EXPECT_EQ(remoteMessages.load(), 40);
    EXPECT_EQ(errorMessages.load(), 40);
    EXPECT_EQ(DevClose(devices[0]), GC_ERR_SUCCESS);
    EXPECT_EQ(DevClose(devices[1]), GC_ERR_SUCCESS);
  });
}

// Three threads use the library while the main thread initialises and closes it 50 times. A call
// may land on either side of a close, so both success and "not initialised" are right answers.
TEST(Threads, InitAndCloseRaceWithCallsOfOtherThreads) {
  WithDeadline([] {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        while (!stop.load()) {
          char text[128];
          INFO_DATATYPE type;
          size_t size = sizeof(text);
          // Takes no handle, so it can be called in either state of the library.
          const GC_ERROR result = GCGetInfo(TL_INFO_MODEL, &type, text, &size);
          EXPECT_TRUE(result == GC_ERR_SUCCESS || result == GC_ERR_NOT_INITIALIZED);
          TL_HANDLE tl = nullptr;
          const GC_ERROR opened = TLOpen(&tl);
          if (opened == GC_ERR_SUCCESS) {
            // Results are ignored: the main thread may have closed the library since TLOpen, and
            // tl is invalid then.
            TLUpdateInterfaceList(tl, nullptr, 0);
            TLClose(tl);
          }
        }
      });
    }
    for (int i = 0; i < 50; ++i) {
      GCInitLib();
      // Leaves the library open for about a millisecond, so the threads can get as far as opening
      // a system before it closes.
      std::this_thread::sleep_for(1ms);
      GCCloseLib();
    }
    stop.store(true);
    for (auto& t : threads) t.join();
  });
}
