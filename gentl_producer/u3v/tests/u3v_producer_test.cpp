// USB3 Vision through camtransport.cti against the simulated camera behind the USB layer: the
// interface and device lists, opening in each access mode, the remote port, the description file
// in our node map, events, unplug and re-plug, scripted faults and the lock between processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "holder.h"
#include "platform/usbk/usbk.h"
#include "platform/genapi/node_map.h"

// POSIX leaves this declaration to the program. Holder copies the environment from here for its
// child process.
extern char** environ;

namespace {

using gentltest::Api;
using gentltest::StringInfo;
using u3vtest::Chain;
using u3vtest::DeviceID;
using u3vtest::SimCommand;

// Height follows Width directly, so one block read from kWidth returns both. Writing n to
// kEventTrigger makes the camera send n events.
constexpr uint64_t kWidth = 0x100000, kHeight = 0x100004, kEventTrigger = 0x100010;

// Keeps a list of open devices so that a test which stops at a failed ASSERT still has them
// closed. The helpers for opening and closing check their results; Read32 and Write32 return the
// code, since many tests expect an error.
class U3V : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_TRUE(chain.Open(a)) << "no U3V interface with the simulated devices";
  }
  void TearDown() override {
    // Devices close before the interface chain, and the library goes last.
    for (DEV_HANDLE d : opened) a.DevClose(d);
    chain.Close(a);
    a.GCCloseLib();
    // The simulated camera's state is not part of the fixture, so a fault or an unplug would reach
    // the next test. Results are ignored, as many tests change neither. Other cameras are not
    // restored here: a test that alters CAM2 must undo it.
    SimCommand("clear CAM1");
    SimCommand("replug CAM1");
  }
  DEV_HANDLE OpenDevice(const char* serial, DEVICE_ACCESS_FLAGS mode) {
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(a.IFOpenDevice(chain.iface, DeviceID(serial).c_str(), mode, &device), GC_ERR_SUCCESS)
        << gentltest::GetLastError(a).text;
    // A failed open returns null and is not recorded, so TearDown does not close it.
    if (device) opened.push_back(device);
    return device;
  }
  void Close(DEV_HANDLE device) {
    EXPECT_EQ(a.DevClose(device), GC_ERR_SUCCESS);
    // The handle must leave the list, or TearDown would close it a second time.
    opened.erase(std::remove(opened.begin(), opened.end(), device), opened.end());
  }
  PORT_HANDLE Port(DEV_HANDLE device) {
    PORT_HANDLE port = nullptr;
    EXPECT_EQ(a.DevGetPort(device, &port), GC_ERR_SUCCESS);
    return port;
  }
  GC_ERROR Read32(PORT_HANDLE port, uint64_t address, uint32_t* value) {
    size_t size = 4;
    return a.GCReadPort(port, address, value, &size);
  }
  GC_ERROR Write32(PORT_HANDLE port, uint64_t address, uint32_t value) {
    size_t size = 4;
    return a.GCWritePort(port, address, &value, &size);
  }

  Api& a = u3vtest::Producer();
  Chain chain;
  std::vector<DEV_HANDLE> opened;
};

TEST_F(U3V, OneInterfacePerControllerListsTheUSB3VisionDevices) {
  EXPECT_EQ(chain.interfaceID, "0000:00:14.0");
  EXPECT_EQ(StringInfo(a.IFGetInfo, chain.iface, static_cast<INTERFACE_INFO_CMD>(INTERFACE_INFO_NAME)), "usb1");
  EXPECT_EQ(StringInfo(a.IFGetInfo, chain.iface, INTERFACE_INFO_DISPLAYNAME), "Simulated xHCI Host Controller");
  uint32_t count = 0;
  ASSERT_EQ(a.IFGetNumDevices(chain.iface, &count), GC_ERR_SUCCESS);
  ASSERT_EQ(count, 3u);
  // CAM2 lacks the device-information descriptor and is found through its IAD's function string.
  for (const char* serial : {"CAM1", "CAM2", "CAM3"}) {
    SCOPED_TRACE(serial);
    const std::string id = DeviceID(serial);
    EXPECT_EQ(StringInfo(a.IFGetDeviceInfo, chain.iface, id.c_str(), DEVICE_INFO_TLTYPE), "U3V");
    EXPECT_EQ(StringInfo(a.IFGetDeviceInfo, chain.iface, id.c_str(), DEVICE_INFO_SERIAL_NUMBER), serial);
    EXPECT_EQ(gentltest::ValueInfo<int32_t>(a.IFGetDeviceInfo, chain.iface, id.c_str(), DEVICE_INFO_ACCESS_STATUS),
              DEVICE_ACCESS_STATUS_READWRITE);
  }
  // CAM1 and CAM2 report different models, as CAM2 has no device-information descriptor to take
  // one from.
  EXPECT_EQ(StringInfo(a.IFGetDeviceInfo, chain.iface, DeviceID("CAM1").c_str(), DEVICE_INFO_MODEL), "U3VSim");
  EXPECT_EQ(StringInfo(a.IFGetDeviceInfo, chain.iface, DeviceID("CAM2").c_str(), DEVICE_INFO_MODEL), "U3V Simulated Camera");
  // Starts at 1, so the 0 expected below must have been written by the call.
  bool8_t changed = 1;
  ASSERT_EQ(a.IFUpdateDeviceList(chain.iface, &changed, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(changed, 0);
}

// An access mode with the status the open device then reports and the result of writing a writable
// register.
struct AccessCase {
  DEVICE_ACCESS_FLAGS mode;
  int32_t status;
  GC_ERROR write;
};

TEST_F(U3V, OpensInEachAccessModeWithItsRightsOnTheRemotePort) {
  const AccessCase cases[] = {
      {DEVICE_ACCESS_READONLY, DEVICE_ACCESS_STATUS_OPEN_READONLY, GC_ERR_ACCESS_DENIED},
      {DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_STATUS_OPEN_READWRITE, GC_ERR_SUCCESS},
      {DEVICE_ACCESS_EXCLUSIVE, DEVICE_ACCESS_STATUS_OPEN_READWRITE, GC_ERR_SUCCESS},
  };
  // The device is closed at the end of each round, since the next one opens the same camera in
  // another mode.
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.mode);
    DEV_HANDLE device = OpenDevice("CAM1", c.mode);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(gentltest::ValueInfo<int32_t>(a.DevGetInfo, device, DEVICE_INFO_ACCESS_STATUS), c.status);
    PORT_HANDLE port = Port(device);
    uint32_t value = 0;
    ASSERT_EQ(Read32(port, kWidth, &value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 640u);
    EXPECT_EQ(Write32(port, kHeight, 300), c.write);
    // Expects GC_ERR_ACCESS_DENIED in all three cases: with write access because the register is
    // read-only, otherwise because the mode forbids writing.
    EXPECT_EQ(Write32(port, 0x0, 1), c.write == GC_ERR_SUCCESS ? GC_ERR_ACCESS_DENIED : c.write);  // ABRM is read-only
    // Reading back shows whether the write reached the camera: 300 where it was allowed, the old
    // 480 where it was refused.
    ASSERT_EQ(Read32(port, kHeight, &value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, c.write == GC_ERR_SUCCESS ? 300u : 480u);
    // The register keeps its value after the device is closed, and the next round and other tests
    // count on 480. In read-only mode this write is refused, but there the value never changed.
    Write32(port, kHeight, 480);
    // A block larger than one acknowledge carries is read in chunks (CAM3's acknowledges hold 52 bytes).
    Close(device);
  }
  DEV_HANDLE small = OpenDevice("CAM3", DEVICE_ACCESS_CONTROL);
  // Filled with 'x', so the string comparison passes only if the terminating zero came from the
  // camera too. With at most 52 bytes in an acknowledge, 200 bytes take at least four reads.
  std::vector<char> serial(200, 'x');
  size_t size = serial.size();
  ASSERT_EQ(a.GCReadPort(Port(small), 0x144, serial.data(), &size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 200u);
  EXPECT_STREQ(serial.data(), "CAM3");
  uint32_t out[30];
  for (uint32_t i = 0; i < 30; ++i) out[i] = 0;
  // Eight bytes are the seven letters and their terminating zero; the rest of the 64 bytes written
  // stays zero.
  std::memcpy(out, "renamed", 8);
  size = 64;
  EXPECT_EQ(a.GCWritePort(Port(small), 0x184, out, &size), GC_ERR_SUCCESS);  // 64 bytes in two commands
  EXPECT_EQ(size, 64u);
}

// A node map over the GenTL port of the remote device.
class RemotePort : public platform::genapi::IPort {
 public:
  // Owns neither the API table nor the port, so the device must stay open while a node map uses
  // this object.
  RemotePort(Api& a, PORT_HANDLE port) : m_api(a), m_port(port) {}
  // Reports read and write whatever mode the device was opened in. A write the device refuses
  // comes back as an exception from Write().
  platform::genapi::EAccessMode GetAccessMode() const override { return platform::genapi::RW; }
  // GenTL reports failure by code while the node map expects an exception, so both transfer
  // methods translate.
  void Read(void* buffer, int64_t address, int64_t length) override {
    size_t size = static_cast<size_t>(length);
    if (m_api.GCReadPort(m_port, static_cast<uint64_t>(address), buffer, &size) != GC_ERR_SUCCESS)
      throw platform::genapi::GenericException("read failed");
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    size_t size = static_cast<size_t>(length);
    if (m_api.GCWritePort(m_port, static_cast<uint64_t>(address), buffer, &size) != GC_ERR_SUCCESS)
      throw platform::genapi::GenericException("write failed");
  }

 private:
  Api& m_api;
  PORT_HANDLE m_port;
};

TEST_F(U3V, TheDescriptionFileReadThroughItsURLDrivesOurNodeMap) {
  DEV_HANDLE device = OpenDevice("CAM1", DEVICE_ACCESS_CONTROL);
  PORT_HANDLE port = Port(device);
  uint32_t urls = 0;
  ASSERT_EQ(a.GCGetNumPortURLs(port, &urls), GC_ERR_SUCCESS);
  ASSERT_EQ(urls, 1u);
  const std::string url = StringInfo(a.GCGetPortURLInfo, port, 0u, URL_INFO_URL);
  // The local URL has the form name;address;length with both numbers in hexadecimal. The prefix
  // ends after the address, so what follows it is the length.
  const std::string prefix = "local:" + DeviceID("CAM1") + "@XMLVersion_1_0_0@SchemaVersion_1_1.xml;50000;";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  char list[1024];
  size_t listSize = sizeof(list);
  ASSERT_EQ(a.GCGetPortURL(port, list, &listSize), GC_ERR_SUCCESS);
  // The older call returns the same URL with the schema version appended.
  EXPECT_EQ(std::string(list), url + "?SchemaVersion=1.1.0");
  // Base 16 matters: a length written as 1000 means 4096 bytes.
  const size_t length = std::stoul(url.substr(prefix.size()), nullptr, 16);
  std::string xml(length, '\0');
  size_t size = length;
  ASSERT_EQ(a.GCReadPort(port, 0x50000, xml.data(), &size), GC_ERR_SUCCESS);
  ASSERT_EQ(size, length);
  platform::genapi::CNodeMapRef map;
  ASSERT_NO_THROW(map._LoadXMLFromString(xml));
  RemotePort remote(a, port);
  ASSERT_TRUE(map._Connect(&remote, "Device"));
  platform::genapi::CIntegerPtr width = map._GetNode("Width");
  ASSERT_TRUE(width);
  EXPECT_EQ(width->GetValue(), 640);
  // Written through the node map and then read directly from the port, so a value merely cached in
  // the map would not pass.
  width->SetValue(1024);
  uint32_t value = 0;
  ASSERT_EQ(Read32(port, kWidth, &value), GC_ERR_SUCCESS);
  EXPECT_EQ(value, 1024u);
  // Other tests expect a width of 640.
  width->SetValue(640);
}

TEST_F(U3V, DeviceEventsArriveAsGenTLEventsOnePerEvent) {
  DEV_HANDLE device = OpenDevice("CAM1", DEVICE_ACCESS_CONTROL);
  EVENT_HANDLE event = nullptr;
  // Registered before the trigger, so that the events find a receiver.
  ASSERT_EQ(a.GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS) << gentltest::GetLastError(a).text;
  ASSERT_EQ(Write32(Port(device), kEventTrigger, 3), GC_ERR_SUCCESS);  // one packet with three events
  for (uint32_t i = 0; i < 3; ++i) {
    char message[2048];  // at least EVENT_SIZE_MAX
    // Set anew in each round, because the call replaces it with the size of the message.
    size_t size = sizeof(message);
    ASSERT_EQ(a.EventGetData(event, message, &size, 10000), GC_ERR_SUCCESS) << i;
    // 12 bytes of packet header, 12 of event header and 4 of data. The producer gives each event
    // its own message, although the camera sent all three in one packet.
    ASSERT_EQ(size, 28u);  // header, event header and 4 data bytes
    // The text form is hexadecimal without a prefix; the numeric form below is the same number,
    // 0x9001.
    EXPECT_EQ(StringInfo(a.EventGetDataInfo, event, static_cast<const void*>(message), size, EVENT_DATA_ID), "9001");
    INFO_DATATYPE type;
    uint64_t numeric = 0;
    size_t numericSize = 8;
    ASSERT_EQ(a.EventGetDataInfo(event, message, size, EVENT_DATA_NUMID, &type, &numeric, &numericSize), GC_ERR_SUCCESS);
    EXPECT_EQ(numeric, 0x9001u);
    char value[16];
    // Too small on purpose: the call must fail and put the required size here. The 16 bytes are
    // the event header and the data, without the packet header.
    size_t valueSize = 4;  // the value takes 16 bytes
    EXPECT_EQ(a.EventGetDataInfo(event, message, size, EVENT_DATA_VALUE, &type, value, &valueSize), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(valueSize, 16u);
    valueSize = sizeof(value);
    ASSERT_EQ(a.EventGetDataInfo(event, message, size, EVENT_DATA_VALUE, &type, value, &valueSize), GC_ERR_SUCCESS);
    uint32_t index = 0;
    // The data follow the 12-byte event header and hold the event's running number, which shows
    // that none was lost or reordered. memcpy avoids a misaligned read.
    std::memcpy(&index, value + 12, 4);
    EXPECT_EQ(index, i);
  }
  EXPECT_EQ(a.GCUnregisterEvent(device, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
}

TEST_F(U3V, ADeviceWithoutEventInterfaceOffersNoRemoteDeviceEvent) {
  DEV_HANDLE device = OpenDevice("CAM3", DEVICE_ACCESS_CONTROL);
  EVENT_HANDLE event = nullptr;
  // The refusal comes at registration, so a client does not wait for events that cannot arrive.
  EXPECT_EQ(a.GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event), GC_ERR_NOT_IMPLEMENTED);
}

// A camera whose device node the user may not open (no udev rules): access denied, naming the device and
// the fix.
TEST_F(U3V, ACameraTheUserMayNotOpenIsAccessDeniedWithTheFix) {
  ASSERT_TRUE(SimCommand("deny CAM2"));
  DEV_HANDLE device = nullptr;
  // Called directly, because OpenDevice() would count the expected refusal as a failure.
  EXPECT_EQ(a.IFOpenDevice(chain.iface, DeviceID("CAM2").c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_ACCESS_DENIED);
  const std::string text = gentltest::GetLastError(a).text;
  EXPECT_NE(text.find("Access is denied"), std::string::npos) << text;
  // The text stops after the bus number, as the port that follows depends on the topology.
  EXPECT_NE(text.find("may not open the USB device 1-"), std::string::npos) << text;
  EXPECT_NE(text.find(USBK_UDEV_RULES_FILE), std::string::npos) << text;
  // TearDown restores CAM1 alone, so the permission is given back here. The open that follows
  // works without updating the device list.
  ASSERT_TRUE(SimCommand("allow CAM2"));
  Close(OpenDevice("CAM2", DEVICE_ACCESS_CONTROL));
}

TEST_F(U3V, UnplugIsReportedAndReplugBringsTheDeviceBack) {
  uint32_t keepLost = 0;  // zoInterfaceAutoDeleteLostDevicesEnable: keep open devices that vanished
  size_t keepSize = 4;
  // The interface handle serves as a port here: the setting is a register of the interface module,
  // not of the camera.
  ASSERT_EQ(a.GCWritePort(chain.iface, 0x1000120, &keepLost, &keepSize), GC_ERR_SUCCESS);
  DEV_HANDLE device = OpenDevice("CAM1", DEVICE_ACCESS_CONTROL);
  EVENT_HANDLE errors = nullptr;
  // Must be registered before the unplug, which is what raises the error event.
  ASSERT_EQ(a.GCRegisterEvent(device, EVENT_ERROR, &errors), GC_ERR_SUCCESS);
  ASSERT_TRUE(SimCommand("unplug CAM1"));
  ZO_EVENT_ERROR_DATA error{};
  size_t size = sizeof(error);
  // The loss is noticed in the background, so this waits up to ten seconds for the report.
  ASSERT_EQ(a.EventGetData(errors, &error, &size, 10000), GC_ERR_SUCCESS);
  EXPECT_EQ(error.iErrorCode, GC_ERR_ACCESS_DENIED);
  EXPECT_NE(std::string(error.sText).find("has been unplugged"), std::string::npos) << error.sText;
  uint32_t value = 0;
  // Any error will do; the test does not fix which code a read from a lost device returns.
  EXPECT_NE(Read32(Port(device), kWidth, &value), GC_ERR_SUCCESS);
  EXPECT_EQ(gentltest::ValueInfo<int32_t>(a.DevGetInfo, device, DEVICE_INFO_ACCESS_STATUS), DEVICE_ACCESS_STATUS_NOACCESS);
  // While open it stays listed, marked lost; automatic deletion is off by default.
  bool8_t changed = 0;
  ASSERT_EQ(a.IFUpdateDeviceList(chain.iface, &changed, 1000), GC_ERR_SUCCESS);
  uint32_t count = 0;
  a.IFGetNumDevices(chain.iface, &count);
  EXPECT_EQ(count, 2u);  // lost devices are not accessible
  ASSERT_TRUE(SimCommand("replug CAM1"));
  // The handle was opened for control but returns with read access alone: a replug does not
  // restore control. That is why the test closes it and opens the camera again before its last
  // read.
  EXPECT_EQ(gentltest::ValueInfo<int32_t>(a.DevGetInfo, device, DEVICE_INFO_ACCESS_STATUS), DEVICE_ACCESS_STATUS_OPEN_READONLY);
  ASSERT_EQ(a.IFUpdateDeviceList(chain.iface, &changed, 1000), GC_ERR_SUCCESS);
  // The accessible devices went from two back to three, so the update must report a change.
  EXPECT_EQ(changed, 1);
  a.IFGetNumDevices(chain.iface, &count);
  EXPECT_EQ(count, 3u);
  a.GCUnregisterEvent(device, EVENT_ERROR);
  Close(device);
  device = OpenDevice("CAM1", DEVICE_ACCESS_CONTROL);
  ASSERT_EQ(Read32(Port(device), kWidth, &value), GC_ERR_SUCCESS);
  EXPECT_EQ(value, 640u);
}

// The tail of a simulator "fault" command, whether the transfer is a write or a read, and the
// result the producer must return.
struct FaultCase {
  const char* script;
  bool write;
  GC_ERROR expected;
};

TEST_F(U3V, ScriptedFaultsEndWithTheirErrorCodesAndTheChannelRecovers) {
  const FaultCase cases[] = {
      {"stall", false, GC_ERR_IO},
      {"timeout", false, GC_ERR_IO},
      {"empty", false, GC_ERR_IO},
      {"short", false, GC_ERR_IO},
      {"zerodata", false, GC_ERR_IO},       // never asked again without end
      {"wrongid", false, GC_ERR_IO},
      {"pendingforever", false, GC_ERR_IO}, // bounded number of PENDING_ACKs
      {"busy", false, GC_ERR_BUSY},
      {"busy", true, GC_ERR_BUSY},
      {"shortwrite", true, GC_ERR_IO},
      {"wrongprefix", false, GC_ERR_SUCCESS},
      {"pending 1 50", false, GC_ERR_SUCCESS},
      {"shortdata", false, GC_ERR_SUCCESS},  // only what arrived is used; the rest is asked for again
      {"halfread", false, GC_ERR_SUCCESS},
  };
  // One handle stays open through all the cases, so each also shows that the channel survived the
  // fault before it.
  DEV_HANDLE device = OpenDevice("CAM1", DEVICE_ACCESS_CONTROL);
  PORT_HANDLE port = Port(device);
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.script);
    ASSERT_TRUE(SimCommand(std::string("fault CAM1 ") + c.script));
    uint32_t values[4] = {0, 0, 0, 0};
    size_t size = sizeof(values);
    // The eight bytes are 640 and 480 in little-endian order (80 02 and E0 01), the values the
    // registers already hold, so even a write that gets through changes nothing. The size is set
    // to 8 inside the argument.
    const GC_ERROR result = c.write ? a.GCWritePort(port, kWidth, "\x80\x02\x00\x00\xE0\x01\x00\x00", &(size = 8))
                                    : a.GCReadPort(port, kWidth, values, &size);
    EXPECT_EQ(result, c.expected) << gentltest::GetLastError(a).text;
    if (result != GC_ERR_SUCCESS && !c.write) {
      EXPECT_EQ(size, 0u) << "a failed read reports the bytes it read";
    }
    if (result == GC_ERR_SUCCESS && !c.write) {
      EXPECT_EQ(values[0], 640u);
      EXPECT_EQ(values[1], 480u);
    }
    // The fault must be lifted before the check that follows, which asks whether the channel
    // itself recovered.
    SimCommand("clear CAM1");
    uint32_t value = 0;
    ASSERT_EQ(Read32(port, kWidth, &value), GC_ERR_SUCCESS) << "the next transaction works again";
    EXPECT_EQ(value, 640u);
  }
}

TEST_F(U3V, HotPlugNotificationsWhileTheLastDeviceModulesGoNeverDeadlock) {
  // Each round ends the library (the last device module frees the notification) while the
  // simulator keeps unplugging and re-plugging a camera whose notification takes the hot-plug lock.
  // The test holds the USB layer loaded: the plugger's commands must never be the ones that unload it
  // under a round that is still using it.
  void* layer = dlopen((gentltest::OutputDirectory() + "/liblibusbK.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD yields a handle only if the library is already loaded. It is taken while the
  // fixture still has the interface open, before the lines below let go of it.
  ASSERT_NE(layer, nullptr);
  // The fixture gives up its own use of the library, so that the module closed in each round
  // really is the last.
  chain.Close(a);
  a.GCCloseLib();
  std::atomic<bool> done{false};
  std::thread plugger([&] {
    while (!done.load()) {
      SimCommand("unplug CAM1");
      SimCommand("replug CAM1");
    }
  });
  // Runs on a thread of its own, so the test can limit the wait instead of hanging with it.
  auto rounds = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; ++i) {
      Chain c;
      if (a.GCInitLib() != GC_ERR_SUCCESS) return false;
      // Results are ignored on purpose: CAM1 may be unplugged at any moment, so the open may fail.
      // What counts is that each round ends. Closing the chain and the library takes care of a
      // device that was opened.
      c.Open(a);
      DEV_HANDLE device = nullptr;
      if (c.iface) a.IFOpenDevice(c.iface, DeviceID("CAM1").c_str(), DEVICE_ACCESS_CONTROL, &device);
      c.Close(a);
      a.GCCloseLib();
    }
    return true;
  });
  if (rounds.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    // The rounds can never end now; report and leave instead of hanging in the future's destructor.
    std::fprintf(stderr, "a round did not end: hot-plug teardown and notification wait for each other\n");
    // Leaves without running destructors: the future's would wait for the stuck rounds.
    _exit(1);
  }
  // Set after the rounds are over, so that plugging goes on through the last of them, and before
  // join(), which would otherwise never return.
  done.store(true);
  plugger.join();
  EXPECT_TRUE(rounds.get());
  // The layer is let go once no other thread sends it commands.
  dlclose(layer);
  ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);  // for TearDown
  ASSERT_TRUE(chain.Open(a));
}

// ---------------------------------------------------------------------------------------------
// A second process holding the device.
class Holder {
 public:
  // Starts this same test program again with an extra environment variable that makes it a holder.
  // The request names the access mode and the camera, as in "CONTROL:CAM2". The child answers on
  // its standard output.
  explicit Holder(const std::string& request) {
    // Index 0 of each pair is the reading end, index 1 the writing end.
    int toChild[2], fromChild[2];
    // Close-on-exec: a later holder must not keep this one's pipes open.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on descriptors 0 and 1 do not inherit close-on-exec, so they stay open in the
    // new program while the originals close.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(u3vtest::kHolderVariable) + "=" + request);
    // The pointers are taken after the last push_back to env, because growing that vector may move
    // the strings and leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char arg0[] = "u3v_holder";
    char* argv[] = {arg0, nullptr};
    // /proc/self/exe names the running test program, wherever it is installed.
    posix_spawn(&m_pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. If it kept the writing end of the answer pipe, Answer()
    // would never see the end of the stream when a child dies silently.
    close(toChild[0]);
    close(fromChild[1]);
    m_in = toChild[1];
    m_out = fromChild[0];
  }
  // "granted" or "denied" (waits for the holder's answer).
  std::string Answer() {
    // Reading stops at a newline or at the end of the stream. A child that exits without answering
    // gives an empty string, which matches neither answer.
    std::string line;
    char c;
    while (read(m_out, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  ~Holder() {
    // The child's input is closed before the wait, because a child still reading from it would not
    // exit. The answer pipe stays open until the child is gone, so a late write does not hit a
    // closed pipe.
    if (m_in >= 0) close(m_in);
    int status = 0;
    if (m_pid > 0) waitpid(m_pid, &status, 0);
    if (m_out >= 0) close(m_out);
  }

 private:
  // -1 marks what was never set up, so the destructor skips it if the pipes could not be created.
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
};

TEST_F(U3V, AnotherProcessHoldingControlLeavesOnlyReadAccess) {
  {
    Holder holder("CONTROL:CAM2");
    // Waiting for the answer matters: before it, the child may not hold the camera yet.
    ASSERT_EQ(holder.Answer(), "granted");
    const std::string id = DeviceID("CAM2");
    EXPECT_EQ(gentltest::ValueInfo<int32_t>(a.IFGetDeviceInfo, chain.iface, id.c_str(), DEVICE_INFO_ACCESS_STATUS),
              DEVICE_ACCESS_STATUS_READONLY);
    DEV_HANDLE device = nullptr;
    // Direct calls again, since both refusals are expected.
    EXPECT_EQ(a.IFOpenDevice(chain.iface, id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(a.IFOpenDevice(chain.iface, id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_ACCESS_DENIED);
    device = OpenDevice("CAM2", DEVICE_ACCESS_READONLY);
    uint32_t value = 0;
    EXPECT_EQ(Read32(Port(device), kWidth, &value), GC_ERR_SUCCESS);
    // Closed before the block ends, where the holder's destructor waits for the child to exit. The
    // open after the block then meets no other process.
    Close(device);
  }
  // Once it is gone, the device can be controlled here.
  DEV_HANDLE device = OpenDevice("CAM2", DEVICE_ACCESS_CONTROL);
  EXPECT_NE(device, nullptr);
}

TEST_F(U3V, OfProcessesAskingForControlAtOnceExactlyOneGetsIt) {
  // Holders stay in the vector until the test ends, so the winner keeps the camera while the
  // others ask. If each were destroyed after its answer, a later one could be granted control as
  // well.
  std::vector<std::unique_ptr<Holder>> holders;
  // All four start before any answer is read, so that their requests overlap.
  for (int i = 0; i < 4; ++i) holders.push_back(std::make_unique<Holder>("CONTROL:CAM2"));
  int granted = 0;
  for (auto& h : holders) {
    const std::string answer = h->Answer();
    EXPECT_TRUE(answer == "granted" || answer == "denied") << answer;
    // The comparison adds 1 or 0; one granted and three denied give the expected 1.
    granted += answer == "granted";
  }
  EXPECT_EQ(granted, 1);
}

}  // namespace
