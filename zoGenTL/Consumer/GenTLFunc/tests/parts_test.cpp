// The smaller parts of the GenTL function object: events, the listeners, the remote port's write
// statistics, the pixel-format table and the sensor presets.
#include <chrono>
#include <fstream>
#include <cstring>
#include <sstream>
#include <thread>

#include "device_torvik.h"
#include "driver_framework/device_entry.h"
#include "driver_framework/request_lists.h"
#include "gentl_event.h"
#include "gentl_func_fixture.h"
#include "gentl_port_remote_device.h"
#include "list_utils.h"
#include "producer_adapter.h"
#include "sensor_table.h"

namespace gentlfunctest {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string EntryState(zo::DeviceTorvik& entry) {
  return zo::ComponentRef(zo::SlotOf(entry.entryList(), zo::desState)).readS();
}

// -- events -------------------------------------------------------------------------------------

TEST_F(GenTLFuncTest, RemoteDeviceEventDeliversItsIdAndData) {
  zo::DeviceTorvik& entry = Enumerate();
  ASSERT_EQ(entry.Open(DEVICE_ACCESS_CONTROL), 0);
  zo::GenTLProducerAdapter* producer = entry.adapter();
  {
    zo::GenTLEvent<unsigned char> event(producer, entry.deviceHandle(), EVENT_REMOTE_DEVICE, nullptr);
    ASSERT_NE(event.handle(), nullptr);
    EXPECT_GE(event.bufferSize(), 16u);
    const uint32_t bytes = 12;
    size_t size = sizeof(bytes);
    ASSERT_EQ(producer->pGCWritePort_(entry.portHandle(), 0x18, &bytes, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(event.Wait(20000), GC_ERR_SUCCESS);
    std::string id;
    ASSERT_EQ(event.GetDataInfoString(EVENT_DATA_ID, id), GC_ERR_SUCCESS);
    EXPECT_EQ(id.rfind("0x9", 0), 0u) << id;
    std::vector<unsigned char> data;
    ASSERT_EQ(event.GetDataInfoBuffer(EVENT_DATA_VALUE, data), GC_ERR_SUCCESS);
    ASSERT_EQ(data.size(), 8u);
    EXPECT_EQ(data[0], 4);
    EXPECT_EQ(event.Wait(0), GC_ERR_TIMEOUT);
  }
  entry.Close();
}

TEST_F(GenTLFuncTest, TheEventListenerFeedsRemoteDeviceEventsIntoTheNodeMap) {
  TestDriver& driver = Open();
  const uint32_t bytes = 12;  // header and the bytes 4 ... 11
  size_t size = sizeof(bytes);
  ASSERT_EQ(Entry().adapter()->pGCWritePort_(Entry().portHandle(), 0x18, &bytes, &size), GC_ERR_SUCCESS);
  auto eventData = [&]() -> int64_t {
    try {
      return driver.Func().IntFeature("EventData0");
    } catch (const platform::genapi::GenericException&) {
      return -1;  // no event data yet
    }
  };
  EXPECT_TRUE(WaitUntil([&] { return eventData() == 0x07060504; })) << eventData();
}

// A producer answer that fills the whole buffer with text and no terminating zero.
int32_t UnterminatedAnswer(EVENT_HANDLE, const void*, size_t, EVENT_DATA_INFO_CMD command, INFO_DATATYPE* type,
                           void* buffer, size_t* size) {
  if (type) *type = INFO_DATATYPE_STRING;
  const size_t length = command == EVENT_DATA_ID ? 3 : 0;
  if (buffer && *size >= length) std::memcpy(buffer, "ABC", length);
  *size = length;
  return GC_ERR_SUCCESS;
}

TEST_F(GenTLFuncTest, EventDataTextsEndWithinTheDeliveredBytes) {
  zo::DeviceTorvik& entry = Enumerate();
  ASSERT_EQ(entry.Open(DEVICE_ACCESS_CONTROL), 0);
  zo::GenTLProducerAdapter* producer = entry.adapter();
  const auto original = producer->pEventGetDataInfo_;
  {
    zo::GenTLEvent<unsigned char> event(producer, entry.deviceHandle(), EVENT_REMOTE_DEVICE, nullptr);
    producer->pEventGetDataInfo_ = &UnterminatedAnswer;
    std::string id = "unchanged";
    EXPECT_EQ(event.GetDataInfoString(EVENT_DATA_ID, id), GC_ERR_SUCCESS);
    EXPECT_EQ(id, "ABC");
    std::vector<unsigned char> data(5, 1);
    EXPECT_EQ(event.GetDataInfoBuffer(EVENT_DATA_VALUE, data), GC_ERR_SUCCESS);
    EXPECT_TRUE(data.empty()) << "a reported size of 0 gives an empty buffer";
    producer->pEventGetDataInfo_ = original;
  }
  entry.Close();
}

TEST_F(GenTLFuncTest, ErrorListenerDisconnectsOnLostAccessAndReconnects) {
  DeviceOptions options;
  options.registerErrorEvent = true;
  TestDriver& driver = Open(options);
  zo::DeviceTorvik& entry = Entry();
  ASSERT_EQ(EntryState(entry), "Present");
  zo::GenTLProducerAdapter* producer = entry.adapter();
  {
    // Holding the entry keeps the listener from reconnecting until the scope ends.
    zo::DeviceTorvik::OpenScope hold(entry, DEVICE_ACCESS_READONLY);
    const int32_t ignored = -1001;
    size_t size = sizeof(ignored);
    ASSERT_EQ(producer->pGCWritePort_(entry.portHandle(), 0x14, &ignored, &size), GC_ERR_SUCCESS);
    const int32_t lost = GC_ERR_ACCESS_DENIED;
    ASSERT_EQ(producer->pGCWritePort_(entry.portHandle(), 0x14, &lost, &size), GC_ERR_SUCCESS);
    EXPECT_TRUE(WaitUntil([&] { return EntryState(entry) == "Absent"; }));
  }
  EXPECT_TRUE(WaitUntil([&] { return EntryState(entry) == "Present"; }));
  EXPECT_TRUE(driver.Func().EnableErrorEventListener(false)) << "it was running";
}

// A close stops the error listener in either of its waits: for an event, and between two looks at a
// lost device (held here so that it stays lost). Neither wait is sat out.
TEST_F(GenTLFuncTest, StoppingTheErrorListenerEndsItsWaitAtOnce) {
  DeviceOptions options;
  options.registerErrorEvent = true;
  TestDriver& driver = Open(options);
  zo::DeviceTorvik& entry = Entry();
  zo::GenTLProducerAdapter* producer = entry.adapter();
  zo::DeviceTorvik::OpenScope hold(entry, DEVICE_ACCESS_READONLY);
  for (const bool lost : {false, true}) {
    for (int round = 0; round < 3; ++round) {
      if (round > 0 || lost) {
        EXPECT_FALSE(driver.Func().EnableErrorEventListener(true));
      }
      if (lost) {
        const int32_t code = GC_ERR_ACCESS_DENIED;
        size_t size = sizeof(code);
        ASSERT_EQ(producer->pGCWritePort_(entry.portHandle(), 0x14, &code, &size), GC_ERR_SUCCESS);
        ASSERT_TRUE(WaitUntil([&] { return driver.Func().IsDeviceLost(); }));
      }
      // Early in the listener's 200 ms wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(driver.Func().EnableErrorEventListener(false));
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_LT(took, std::chrono::milliseconds(100))
          << (lost ? "lost" : "waiting for an event") << ", round " << round;
    }
  }
}

// The loss the error event reports gives every queued request back as "Device access lost" at once: a
// program that only waits for its requests needs no device-list update to learn of it.
TEST_F(GenTLFuncTest, ErrorEventGivesEveryQueuedRequestBackAsDeviceAccessLost) {
  DeviceOptions options;
  options.registerErrorEvent = true;
  options.customDescription = false;  // no acquisition start: the requests stay queued at the producer
  TestDriver& driver = Open(options);
  zo::DeviceTorvik& entry = Entry();
  // As the product's driver object does: the entry sends the removal to this driver's worker.
  entry.SetDriver(&driver);
  constexpr int kQueued = 3;
  for (int i = 0; i < kQueued; ++i) ASSERT_GE(Request(), 0);
  ASSERT_TRUE(WaitUntil([&] { return driver.Func().GetPendingRequestCount() == 0; }));
  zo::GenTLProducerAdapter* producer = entry.adapter();
  {
    // Holding the entry keeps the listener from reconnecting while the requests come back.
    zo::DeviceTorvik::OpenScope hold(entry, DEVICE_ACCESS_READONLY);
    const int32_t lost = GC_ERR_ACCESS_DENIED;
    size_t size = sizeof(lost);
    ASSERT_EQ(producer->pGCWritePort_(entry.portHandle(), 0x14, &lost, &size), GC_ERR_SUCCESS);
    EXPECT_TRUE(WaitUntil([&] { return EntryState(entry) == "Absent"; }));
    for (int i = 0; i < kQueued; ++i) {
      int number = -1;
      EXPECT_EQ(WaitResult(&number), zo::rrDeviceAccessLost) << "request " << i << " of " << kQueued;
      if (number >= 0) {
        EXPECT_EQ(driver.ImageRequestUnlock(number), 0);
      }
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return EntryState(entry) == "Present"; }));
  entry.SetDriver(nullptr);
}

// A removal whose flush could not take the buffers back (the producer's engine busy beyond its time-out)
// leaves them on a stream it only marks; a connection closed meanwhile (the device reopened while the
// camera was coming back) takes them along. The arrival gives those requests back as "Device access lost"
// instead of opening the stream over them, after which they never came back and a reset waited for good.
TEST_F(GenTLFuncTest, AnArrivalGivesBackTheRequestsOfAStreamThatWentWithTheOldConnection) {
  DeviceOptions options;
  options.customDescription = false;  // no acquisition start: the requests stay queued at the producer
  TestDriver& driver = Open(options);
  zo::DeviceTorvik& entry = Entry();
  entry.SetDriver(&driver);
  zo::GenTLProducerAdapter* producer = entry.adapter();
  auto writeRemote = [&](uint64_t address, uint32_t value) {
    size_t size = sizeof(value);
    ASSERT_EQ(producer->pGCWritePort_(entry.portHandle(), address, &value, &size), GC_ERR_SUCCESS);
  };
  // The stream's engine gives up on a command after 100 ms (streams opened from now on: one removal
  // and return), then takes 1.5 s over each.
  constexpr uint64_t kEngineStallMs = 0x20, kEngineTimeoutMs = 0x24;
  ASSERT_NO_FATAL_FAILURE(writeRemote(kEngineTimeoutMs, 100));
  entry.Disconnect(true);
  ASSERT_TRUE(entry.ValidateConnection(std::string()));
  ASSERT_NO_FATAL_FAILURE(writeRemote(kEngineStallMs, 1500));
  constexpr int kQueued = 3;
  for (int i = 0; i < kQueued; ++i) ASSERT_GE(Request(), 0);
  ASSERT_TRUE(WaitUntil([&] { return driver.Func().GetPendingRequestCount() == 0; }));
  entry.Disconnect(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the removal's flush has given up
  entry.Close();
  ASSERT_TRUE(entry.ValidateConnection(std::string()));
  ASSERT_NO_FATAL_FAILURE(writeRemote(kEngineStallMs, 0));
  int back = 0;
  for (int number = -1; back < kQueued; ++back) {
    const int result = WaitResult(&number, 5000);
    if (result == -1000) break;
    EXPECT_EQ(result, zo::rrDeviceAccessLost) << "request " << number;
    EXPECT_EQ(driver.ImageRequestUnlock(number), 0);
  }
  EXPECT_EQ(back, kQueued) << "every request comes back";
  if (back == kQueued) {
    EXPECT_EQ(driver.ImageRequestReset(0, 0), 0) << "nothing is left for a reset to wait for";
  }
  entry.SetDriver(nullptr);
}

TEST_F(GenTLFuncTest, WithoutRegisterErrorEventNoErrorListenerStarts) {
  TestDriver& driver = Open();
  EXPECT_FALSE(driver.Func().EnableErrorEventListener(true));
  EXPECT_FALSE(driver.Func().EnableErrorEventListener(true)) << "still not running";
}

// -- register-write statistics ----------------------------------------------------------------

TEST_F(GenTLFuncTest, RegisterWritesAreCountedPerAddressAndAppendedSortedAsText) {
  const fs::path path = m_root / "counts.txt";
  std::ofstream(path) << "earlier: 1\n";
  {
    zo::RegisterWriteStatistics statistics(path.string());
    for (int64_t address : {0x10, 0x2, 0x10}) statistics.Count(address);
    EXPECT_EQ(statistics.Get(0x10), 2u);
  }
  EXPECT_EQ(ReadFile(path), "earlier: 1\n10: 2\n2: 1\n");
  { zo::RegisterWriteStatistics unused(path.string()); }
  EXPECT_EQ(ReadFile(path), "earlier: 1\n10: 2\n2: 1\n") << "no writes: nothing appended, nothing truncated";
}

TEST_F(GenTLFuncTest, TheStatisticsFileStaysInTheLogDirectoryWhateverTheSerial) {
  const fs::path logs = LogDirectory();
  for (const char* serial : {"../../etc/x", "a/b\\c", "..", "", "C:evil"}) {
    const fs::path path = zo::RegisterWriteStatisticsPath(serial);
    EXPECT_EQ(path.parent_path(), logs) << serial;
    EXPECT_EQ(path.filename().string().rfind("statistics.", 0), 0u) << serial;
  }
  EXPECT_EQ(fs::path(zo::RegisterWriteStatisticsPath("TC-1")).filename(), "statistics.TC-1.txt");
}

TEST_F(GenTLFuncTest, TheRemotePortCountsTheDevicesRegisterWritesIntoTheStatisticsFile) {
  TestDriver& driver = Open();
  const fs::path file = LogDirectory() / "statistics.TC-TestDev0.txt";
  driver.Func().SetFeature("Width", "32");
  driver.Func().SetFeature("Width", "48");
  m_driver.reset();
  const std::string text = ReadFile(file);
  EXPECT_NE(("\n" + text).find("\n4: 2\n"), std::string::npos) << text;
}

// -- pixel formats and sensor presets -------------------------------------------------------------

TEST_F(GenTLFuncTest, PixelFormatTableTranslatesDeclaredValuesToPFNCCodes) {
  TestDriver& driver = Open();
  const auto& table = driver.Func().GetPixelFormatHashTable();
  ASSERT_EQ(table.size(), 2u) << "a custom entry with an unknown name adds no row";
  ASSERT_EQ(table.count(1), 1u);
  EXPECT_EQ(table.at(1).name, "BayerRG8");
  EXPECT_EQ(uint32_t(table.at(1).pfncValue), 0x01080009u);
  ASSERT_EQ(table.count(0x01080001), 1u);
  EXPECT_EQ(table.at(0x01080001).name, "Mono8") << "the first entry of a declared value keeps its row";
  EXPECT_EQ(driver.Func().GetRawFormatFromGenICamPixelFormat(true), 1);
  driver.Func().SetFeature("PixelFormat", "BayerRG8");
  EXPECT_EQ(driver.Func().GetRawFormatFromGenICamPixelFormat(true), 2) << "the name decides";
}

TEST(SensorPreset, SensorNamesAreLookedUpExactly) {
  EXPECT_EQ(zo::FindSensorPreset("IMX250_POL"), 0x2001001c);
  EXPECT_EQ(zo::FindSensorPreset("IMX250_POL "), zo::kSensorPresetDeviceSpecific);
  EXPECT_EQ(zo::FindSensorPreset("MT9V034"), 0x20010001);
  EXPECT_EQ(zo::GetSensorTable().at("ICX424_3CCD").first, 12);
}

TEST(SensorPreset, ModelPatternsMatchWithWildcardsAndTheFirstMatchWins) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"X*123C*", "XA123C", true},     {"X*123C*", "XA123CX", true},  {"X*123C", "XA123CX", false},
      {"X*123C***", "XA123C", true},   {"X*123CA*", "XA123C", false}, {"X*124C", "XA123C", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zo::MatchesModelPattern(c.pattern, c.name), c.matches) << c.pattern;
  const std::vector<zo::ModelFamily> table = {{"fam-", {{"A*", 0x20020001}, {"AB", 0x20020002}}}};
  EXPECT_EQ(zo::FindModelPreset(table, "fam-AB"), 0x20020001);
  EXPECT_EQ(zo::FindModelPreset(table, "other-AB"), zo::kSensorPresetDeviceSpecific);
}

TEST_F(GenTLFuncTest, ADeviceOfNoKnownFamilyWithoutSensorNameKeepsTheDeviceSpecificPreset) {
  TestDriver& driver = Open();
  EXPECT_EQ(driver.Func().GetSensorColorInfo(), zo::kSensorPresetDeviceSpecific);
}

}  // namespace
}  // namespace gentlfunctest
