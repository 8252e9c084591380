// Maintenance of a simulated GigE Vision camera of the maker's family (sim/gev) through the device manager:
// the firmware update from a package made here, the checksum checks, the defective-pixel list kept by the
// device, the user sets kept across an update and the factory operations of the device list entry. Runs in
// the acquisition tests' namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "acquisition_test_support.h"
#include "devhub/devhub.h"
#include "gev_camera.h"
#include "features_file.h"
#include "gev_file_access.h"
#include "objmodel/objmodel.h"

namespace {

using namespace acqtest;
namespace fs = std::filesystem;

constexpr const char kImageVersion[] = "1.2.0.0";
constexpr uint32_t kHeartbeatTimeoutRegister = 0x0938;

std::string Text(HOBJ h) {
  char buffer[1024] = {};
  return h != -1 && OBJ_GetSFormatted(h, buffer, sizeof buffer, nullptr, 0) == 0 ? buffer : "";
}

std::string Bytes(const std::vector<uint8_t>& bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
  return std::string(bytes.begin(), end);
}

// What an update told its progress listener; the status text is read at each warning (-1).
struct ProgressLog {
  HOBJ status = -1;
  std::vector<int32_t> values;
  std::vector<std::string> warnings;
  bool Before(int32_t first, int32_t second) const {
    const auto a = std::find(values.begin(), values.end(), first),
               b = std::find(values.begin(), values.end(), second);
    return a != values.end() && b != values.end() && a < b;
  }
  bool Has(int32_t value) const { return std::find(values.begin(), values.end(), value) != values.end(); }
};

int32_t RecordProgress(void* userData, const void* record, int32_t size) {
  auto* log = static_cast<ProgressLog*>(userData);
  int32_t progress = 0;
  if (size >= 8) std::memcpy(&progress, static_cast<const char*>(record) + 4, sizeof progress);
  log->values.push_back(progress);
  if (progress == -1) log->warnings.push_back(Text(log->status));
  return 0;
}

// Unplugs the camera (stops the simulator) at the first upload progress report.
struct Unplug {
  sim::gev::Camera* camera = nullptr;
  bool done = false;
};

int32_t UnplugDuringUpload(void* userData, const void* record, int32_t size) {
  auto* unplug = static_cast<Unplug*>(userData);
  int32_t progress = 0, detail = 0;
  if (size >= 12) {
    std::memcpy(&progress, static_cast<const char*>(record) + 4, sizeof progress);
    std::memcpy(&detail, static_cast<const char*>(record) + 8, sizeof detail);
  }
  if (!unplug->done && progress == 25 && detail > 25) {  // the first piece of the image has gone
    unplug->done = true;
    unplug->camera->Stop();
  }
  return 0;
}

// Logs the device entry's own writer (named by family and device ID) to the debug output while it lives;
// the writer is made when the device manager lists the device.
class DeviceLogWriter {
 public:
  explicit DeviceLogWriter(const std::string& name)
      : m_path(fs::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "Logs" / "zoDebugFlags.zod") {
    std::ifstream in(m_path);
    m_flags.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::string flags = m_flags;
    flags.insert(flags.rfind("</DebugWriterList>"),
                 "  <DebugWriter name=\"" + name + "\" flags=\"111110\" outputmask=\"10\"/>\n");
    std::ofstream(m_path) << flags;
  }
  ~DeviceLogWriter() { std::ofstream(m_path) << m_flags; }
  static std::string Output() {
    std::ifstream in(std::getenv("ZO_DEBUG_OUTPUT_FILE"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  fs::path m_path;
  std::string m_flags;
};

// A camera of the embedded line: its manufacturer information names the firmware and the product code.
class GevMaintenance : public testing::Test {
 protected:
  void SetUp() override {
    ZO_REQUIRE_LAB();
    m_directory = fs::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / ("maintenance_" + std::to_string(getpid()));
    fs::create_directories(m_directory);
    m_camera = StartCamera(Config());
    ASSERT_TRUE(m_camera);
    SetImageVersion(kImageVersion);
  }
  static sim::gev::CameraConfig Config() {
    sim::gev::CameraConfig config;
    config.manufacturerInfo = "FW=1.1.90.0;HW-1234";
    config.frameIntervalUs = 20000;
    config.rebootDownMs = 3000;
    return config;
  }
  void SetImageVersion(const std::string& version) {
    const std::string header = "SIMFW " + version + "\n";
    m_image.assign(header.begin(), header.end());
    for (size_t i = 0; i < 3 * 4096 + 100; ++i) m_image.push_back(uint8_t(i * 7 + (i >> 8)));
  }
  void TearDown() override {
    m_device.Close();
    if (m_camera) m_camera->Stop();
    unsetenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR");
    std::error_code ignored;
    fs::remove_all(m_directory, ignored);
  }

  // A package of image (with the given version in its description, for the products that key names) and the hash
  // files the python lines write.
  std::string Package(const std::string& name, const std::string& version, const std::string& hashLines,
                      const std::string& key = "HW-*") {
    const fs::path image = m_directory / "image.bin";
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(m_image.data()), std::streamsize(m_image.size()));
    const std::string description = "<PackageDescription Version=\"1.0\"><File Name=\"fw_" + version +
                                    ".bin\" Type=\"Firmware\" Description=\"d\" "
                                    "Version=\"" +
                                    version + "\"><SuitableProductKey Name=\"" + key +
                                    "\" RevisionMin=\"1.0\" RevisionMax=\"1.9\"/>"
                                    "</File></PackageDescription>";
    const fs::path path = m_directory / name;
    std::ofstream script(m_directory / "make.py");
    script << "import zipfile, hashlib, zlib\nimage = open(r'" << image.string() << "', 'rb').read()\n"
           << "sha1 = hashlib.sha1(image).hexdigest()\ncrc = '%08x' % (zlib.crc32(image) & 0xffffffff)\n"
           << "with zipfile.ZipFile(r'" << path.string() << "', 'w') as z:\n"
           << "  z.writestr('packageDescription.xml', '" << description << "')\n"
           << "  z.writestr('fw_" << version << ".bin', image)\n" << hashLines;
    script.close();
    EXPECT_EQ(std::system(("python3 '" + (m_directory / "make.py").string() + "'").c_str()), 0);
    return path.string();
  }
  static std::string Sha1Line(const std::string& version, const std::string& expression = "sha1") {
    return "  z.writestr('fw_" + version + ".sha1', " + expression + ")\n";
  }

  HOBJ Find(HOBJ list, const std::string& name) { return OpenDevice::FindBelow(list, name, 12); }
  int Execute(HOBJ method, const std::string& params = "") {
    EXPECT_NE(method, -1);
    int result = 0;
    const int code = OBJ_Execute(method, params.empty() ? nullptr : params.c_str(), "|", &result);
    if (code != 0) {
      int last = 0;
      char text[512] = {};
      size_t size = sizeof text;
      DMR_GetLastError(&last, text, &size);
      ADD_FAILURE() << "OBJ_Execute: " << code << " (" << text << ")";
    }
    return code != 0 ? code : result;
  }
  HOBJ FirmwareUpdate(const std::string& name) {
    const HOBJ list = Find(m_device.drv, "FirmwareUpdate");
    EXPECT_NE(list, -1);
    return OpenDevice::FindBelow(list, name, 1);
  }
  int RunFirmwareMethod(const std::string& method, const std::string& archive) {
    EXPECT_EQ(OBJ_SetS(FirmwareUpdate("FileName"), archive.c_str(), 0), 0);
    EXPECT_EQ(Text(FirmwareUpdate("FileName")), archive);
    return Execute(FirmwareUpdate(method));
  }
  std::string Status() { return Text(FirmwareUpdate("UpdateStatusMessage")); }
  // Library code may set the listener; an application through the C interface may not.
  void ListenToProgress(ProgressLog& log) {
    log.status = FirmwareUpdate("UpdateStatusMessage");
    SetProgressListener(&RecordProgress, &log);
  }
  void SetProgressListener(int32_t (*listener)(void*, const void*, int32_t), void* userData) {
    for (auto [name, pointer] : {std::pair<const char*, void*>{"ProgressListenerUserDataAddress", userData},
                                 {"ProgressListenerAddress", nullptr}}) {
      UValue slot{};
      if (pointer) {
        slot.pVal = pointer;
      } else {
        std::memcpy(&slot.pVal, &listener, sizeof slot.pVal);
      }
      const ValBuffer buffer{vtPtr, 1, &slot};
      ASSERT_EQ(zoPropSetVal(FirmwareUpdate(name), &buffer, 0, smPlain, nullptr, 0, 1), 0) << name;
    }
  }
  void SetOption(const char* name, bool on) {
    ASSERT_EQ(OBJ_SetI(FirmwareUpdate(name), on ? 1 : 0, 0), 0) << name;
  }
  // Through the device's own features: user set 1 holds Width 320 and ExposureTime 20000 and is the power-up
  // choice; the camera runs with Width 512.
  void SaveUserSet1() {
    m_device.SetFeature("Width", "320");
    m_device.SetFeature("ExposureTime", "20000");
    m_device.SetFeature("UserSetSelector", "UserSet1");
    ASSERT_EQ(Execute(Find(m_device.base, "UserSetSave@i")), 0);
    m_device.SetFeature("UserSetDefault", "UserSet1");
    m_device.SetFeature("Width", "512");
    ASSERT_EQ(m_camera->Extras().UserSetValues(1).at("Width"), 320u);
    ASSERT_EQ(m_camera->Extras().UserSetDefault(), 1u);
  }
  uint32_t CurrentWidth() const { return m_camera->Register(sim::gev::Camera::kFeatureBase); }
  // features.xml with a "producerlink" section of these integer entries, read from m_directory.
  void WriteFeaturesFile(const std::vector<std::pair<const char*, int>>& entries) {
    ASSERT_NO_FATAL_FAILURE(zotest::writeFeaturesFile(m_directory, "producerlink", entries));
    setenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR", m_directory.c_str(), 1);
  }
  // This program once more as another host in the namespace, running one GevMaintenanceHelper test with
  // value in ZO_ACQ_TEST_HELPER.
  static pid_t StartHelper(const std::string& test, const std::string& value) {
    const std::string filter = "--gtest_filter=GevMaintenanceHelper." + test;
    setenv("ZO_ACQ_TEST_HELPER", value.c_str(), 1);
    const pid_t helper = fork();
    if (helper == 0) {
      execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), nullptr);
      _exit(127);
    }
    unsetenv("ZO_ACQ_TEST_HELPER");
    return helper;
  }
  // The camera's entry in the device list, without opening it; -1 when it is not listed.
  HDEV ListedDevice() {
    HDMR hDmr = 0;
    EXPECT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    m_device.initialised = true;
    HDEV dev = -1;
    EXPECT_TRUE(WaitUntil([&] {
      DMR_UpdateDeviceList(0, 0);
      return DMR_GetDevice(&dev, dmdsmSerial, kSerial, 0, '\x01') == DMR_NO_ERROR;
    }));
    return dev;
  }

  fs::path m_directory;
  std::unique_ptr<sim::gev::Camera> m_camera;
  std::vector<uint8_t> m_image;
  OpenDevice m_device;
};

// The image is written, flashed and verified; the camera reboots, comes back with the new version and
// delivers images again.
TEST_F(GevMaintenance, FirmwareUpdateWritesVerifiesAndBringsTheDeviceBack) {
  const std::string archive = Package("update.zip", kImageVersion, Sha1Line(kImageVersion));
  m_device.Open(kSerial);
  EXPECT_EQ(Text(OpenDevice::FindBelow(m_device.dev, "Family", 1)), "KTR DQ");
  ASSERT_EQ(RunFirmwareMethod("UpdateDeviceFirmware@i", archive), 0) << Status();
  EXPECT_EQ(Status(), "Firmware update finished successfully.");
  sim::gev::DeviceExtras& extras = m_camera->Extras();
  EXPECT_EQ(extras.Firmware(), m_image);
  EXPECT_EQ(extras.FlashWrites(), 1u);
  EXPECT_EQ(extras.Resets(), 1u);
  EXPECT_EQ(m_device.State(), "Present");
  EXPECT_EQ(Text(OpenDevice::FindBelow(m_device.dev, "FirmwareVersion", 1)), kImageVersion);
  const Frame f = m_device.Capture();
  EXPECT_EQ(f.result, 0) << "the reconnected device delivers images";
  // The device's own hash of what it runs now agrees with the package.
  EXPECT_EQ(RunFirmwareMethod("VerifyDeviceFirmwareChecksum@i", archive), 0) << Status();
}

// An update whose process is killed part way: the camera keeps that host's control until its heartbeat
// times out. The next open says so, waits for it and the update runs through.
TEST_F(GevMaintenance, AnUpdateAfterAKilledOneWaitsForTheControlAndRunsThrough) {
  m_camera->SetRegister(kHeartbeatTimeoutRegister, 2000);
  // Large enough that the kill lands among the file writes, before the flash and the reboot.
  m_image.resize(512 * 1024, 0x5A);
  const std::string archive = Package("update.zip", kImageVersion, Sha1Line(kImageVersion));
  const DeviceLogWriter deviceLog("zoTorvik0");  // the producer names the writer of its first device
  // Listed before the kill, so that the open follows it at once.
  m_device.dev = ListedDevice();
  ASSERT_NE(m_device.dev, -1);
  ASSERT_EQ(OBJ_SetS(OpenDevice::FindBelow(m_device.dev, "InterfaceLayout", 1), "GenICam", 0), 0);
  const pid_t helper = StartHelper("UpdatesUntilKilled", archive);
  ASSERT_GT(helper, 0);
  const bool writing = WaitUntil([&] { return !m_camera->Extras().FirmwareFile().empty(); }, std::chrono::seconds(30));
  kill(helper, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(writing) << "the first update never wrote, status " << status;
  ASSERT_NE(m_camera->ControllerAddress(), 0u) << "the killed update no longer held the camera";

  const int code = DMR_OpenDevice(m_device.dev, &m_device.drv);
  ASSERT_EQ(code, DMR_NO_ERROR) << DMR_ErrorCodeToString(code) << ": " << lastErrorText();
  EXPECT_GE(m_camera->HeartbeatExpiries(), 1u);
  const std::string log = deviceLog.Output();
  EXPECT_NE(log.find("Device " + std::string(kSerial) + " is controlled by another application. A host that ended "
                     "without closing the device keeps its control until the device's heartbeat timeout of 2000 ms "
                     "has passed: waiting up to 2500 ms, then trying again."),
            std::string::npos);
  EXPECT_NE(log.find("Obtained Control access to device " + std::string(kSerial) + " after waiting"), std::string::npos);
  ASSERT_EQ(DMR_FindList(m_device.drv, "Base", dmltSetting, 0, &m_device.base), DMR_NO_ERROR);
  ASSERT_EQ(RunFirmwareMethod("UpdateDeviceFirmware@i", archive), 0) << Status();
  EXPECT_EQ(m_camera->Extras().Firmware(), m_image);
}

// The killed update of the test above, in a process of its own.
TEST(GevMaintenanceHelper, UpdatesUntilKilled) {
  const char* archive = std::getenv("ZO_ACQ_TEST_HELPER");
  if (!archive) GTEST_SKIP() << "runs only as the helper of another test";
  OpenDevice device;
  device.Open(kSerial);
  const HOBJ list = OpenDevice::FindBelow(device.drv, "FirmwareUpdate", 12);
  ASSERT_EQ(OBJ_SetS(OpenDevice::FindBelow(list, "FileName", 1), archive, 0), 0);
  int result = 0;
  OBJ_Execute(OpenDevice::FindBelow(list, "UpdateDeviceFirmware@i", 1), nullptr, "|", &result);
  // Killed long before: an update that ends on its own leaves the test nothing to find.
  device.Close();
}

// A host that keeps the camera (its heartbeat goes on): the open waits out the heartbeat timeout once and
// then fails, naming the wait.
TEST_F(GevMaintenance, AnOpenWhileAnotherHostHoldsTheCameraFailsAfterTheWait) {
  m_camera->SetRegister(kHeartbeatTimeoutRegister, 1000);
  m_device.dev = ListedDevice();
  ASSERT_NE(m_device.dev, -1);
  ASSERT_EQ(OBJ_SetS(OpenDevice::FindBelow(m_device.dev, "InterfaceLayout", 1), "GenICam", 0), 0);
  const pid_t helper = StartHelper("HoldsTheCameraUntilKilled", "1");
  ASSERT_GT(helper, 0);
  const bool held = WaitUntil([&] { return m_camera->ControllerAddress() != 0; }, std::chrono::seconds(30));
  const int code = held ? DMR_OpenDevice(m_device.dev, &m_device.drv) : DMR_NO_ERROR;
  const std::string text = lastErrorText();
  if (code != DMR_NO_ERROR) m_device.drv = -1;
  kill(helper, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(held) << "the helper never took the camera, status " << status;
  EXPECT_EQ(code, DEV_ACCESS_DENIED) << text;
  EXPECT_NE(text.find("is controlled by another application"), std::string::npos) << text;
  EXPECT_NE(text.find("The device was still controlled by another application after waiting "), std::string::npos) << text;
  EXPECT_NE(text.find("(its heartbeat timeout is 1000 ms)"), std::string::npos) << text;
  EXPECT_EQ(m_camera->HeartbeatExpiries(), 0u);
}

// The other host of the test above, in a process of its own.
TEST(GevMaintenanceHelper, HoldsTheCameraUntilKilled) {
  if (!std::getenv("ZO_ACQ_TEST_HELPER")) GTEST_SKIP() << "runs only as the helper of another test";
  OpenDevice device;
  device.Open(kSerial);
  std::this_thread::sleep_for(std::chrono::seconds(60));
  device.Close();
}

TEST_F(GevMaintenance, WrongChecksumStopsTheUpdateBeforeAnyWrite) {
  const std::string archive = Package("wrong.zip", kImageVersion, Sha1Line(kImageVersion, "'1' * 40"));
  m_device.Open(kSerial);
  EXPECT_EQ(RunFirmwareMethod("UpdateDeviceFirmware@i", archive), -2122);
  EXPECT_NE(Status().find("does not match its hash file"), std::string::npos) << Status();
  EXPECT_EQ(m_camera->Extras().FileWrites(), 0u);
  EXPECT_EQ(m_camera->Extras().Resets(), 0u);
  EXPECT_EQ(m_device.State(), "Present");
}

// A package whose image is empty is refused as the package's fault, before anything reaches the camera.
TEST_F(GevMaintenance, AnEmptyImageIsRefusedAsABadPackage) {
  m_image.clear();
  const std::string archive = Package("empty.zip", kImageVersion, Sha1Line(kImageVersion));
  m_device.Open(kSerial);
  EXPECT_EQ(RunFirmwareMethod("UpdateDeviceFirmware@i", archive), -2122);
  EXPECT_EQ(Status(),
            "Error while reading firmware file: fw_" + std::string(kImageVersion) + ".bin (the file is empty)");
  EXPECT_EQ(m_camera->Extras().FileWrites(), 0u);
  EXPECT_EQ(m_camera->Extras().Resets(), 0u);
  EXPECT_EQ(m_device.State(), "Present");
}

// Verification compares the device's hash with one the package vouches for; no comparison is no pass.
TEST_F(GevMaintenance, VerificationFailsUnlessAHashWasCompared) {
  struct Case {
    const char* archive;
    bool withHash;
    const char* status;
  };
  const Case cases[] = {{"nohash.zip", false, "holds no hash"}, {"other.zip", true, "Data mismatch"}};
  m_device.Open(kSerial);
  for (const Case& c : cases) {
    // The device runs 1.1.90.0, but its flash never received this image.
    const std::string archive = Package(c.archive, "1.1.90.0", c.withHash ? Sha1Line("1.1.90.0") : "");
    EXPECT_EQ(RunFirmwareMethod("VerifyDeviceFirmwareChecksum@i", archive), -2136) << c.archive;
    EXPECT_NE(Status().find(c.status), std::string::npos) << c.archive << ": " << Status();
  }
  EXPECT_EQ(RunFirmwareMethod("VerifyDeviceFirmwareChecksum@i", m_directory.string() + "/x.tar"), -2108);
  EXPECT_EQ(Status(), "Unsupported file format");
}

// User set 1 and the power-up choice live in the camera's non-volatile memory, which a new image clears. With
// KeepUserSets the host bags them before the upload and stores them into the camera again once it is back. A
// camera that reports no firmware version cannot keep them: the update says so before and after.
TEST_F(GevMaintenance, KeepUserSetsCarriesTheUserSetsAcrossTheUpdate) {
  struct Case {
    bool keep;
    bool downgrade;
    const char* version;
    const char* info;  // the camera's manufacturer information
  };
  const Case cases[] = {{true, false, kImageVersion, "FW=1.1.90.0;HW-1234"},
                        {false, false, kImageVersion, "FW=1.1.90.0;HW-1234"},
                        {true, true, "1.1.88.0", "FW=1.1.90.0;HW-1234"},
                        {true, false, kImageVersion, "HW-1234"}};
  ProgressLog progress;  // outlives every device the listener is set on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keep " << c.keep << ", downgrade " << c.downgrade << ", " << c.info);
    const bool versionKnown = std::string(c.info).find("FW=") != std::string::npos;
    const bool kept = c.keep && versionKnown;
    m_device.Close();
    m_camera->Stop();
    sim::gev::CameraConfig config = Config();
    config.manufacturerInfo = c.info;
    m_camera = StartCamera(config);
    SetImageVersion(c.version);
    const std::string archive =
        Package(std::string("sets_") + c.version + ".zip", c.version, Sha1Line(c.version));
    m_device.Open(kSerial);
    SaveUserSet1();
    progress = ProgressLog{};
    ListenToProgress(progress);
    SetOption("KeepUserSets", c.keep);
    SetOption("ForceDowngrade", c.downgrade);
    ASSERT_EQ(RunFirmwareMethod("UpdateDeviceFirmware@i", archive), 0) << Status();
    if (versionKnown) {
      EXPECT_EQ(Status(), "Firmware update finished successfully.");
    } else {
      EXPECT_EQ(Status(),
                "Firmware update finished successfully. The user sets were not kept: the device reported no "
                "proper firmware version ('Unknown'), so 'KeepUserSets' was switched off.");
      ASSERT_FALSE(progress.warnings.empty()) << "the user hears of it before the upload";
      EXPECT_TRUE(progress.Before(-1, 25));
      EXPECT_NE(progress.warnings.front().find("'KeepUserSets' has been switched off and the update will lose the "
                                               "user sets"),
                std::string::npos)
          << progress.warnings.front();
    }
    sim::gev::DeviceExtras& extras = m_camera->Extras();
    EXPECT_EQ(extras.Firmware(), m_image);
    if (versionKnown) {
      EXPECT_EQ(Text(OpenDevice::FindBelow(m_device.dev, "FirmwareVersion", 1)), c.version);
    }
    const auto set1 = extras.UserSetValues(1);
    if (kept) {
      ASSERT_FALSE(set1.empty()) << "user set 1 is stored in the camera again";
      EXPECT_EQ(set1.at("Width"), 320u);
      EXPECT_EQ(std::bit_cast<float>(set1.at("ExposureTime")), 20000.0f);
      EXPECT_EQ(extras.UserSetDefault(), 1u) << "the power-up choice is kept";
      EXPECT_EQ(CurrentWidth(), 512u) << "the running values come back too";
      EXPECT_TRUE(progress.Before(10, 25) && progress.Before(90, 95))
          << "saved before the upload, loaded after";
    } else {
      EXPECT_TRUE(set1.empty()) << "the new image cleared user set 1";
      EXPECT_EQ(extras.UserSetDefault(), 0u);
      EXPECT_EQ(CurrentWidth(), 640u) << "the camera starts with its factory values";
      EXPECT_FALSE(progress.Has(10) || progress.Has(95));
    }
    if (c.downgrade) {
      ASSERT_FALSE(progress.warnings.empty());
      EXPECT_TRUE(progress.Before(-1, 10)) << "the warning comes before the user sets are saved";
      EXPECT_NE(
          progress.warnings.front().find("Firmware downgrade is allowed and keeping UserSets is enabled"),
          std::string::npos)
          << progress.warnings.front();
    } else if (versionKnown) {
      EXPECT_FALSE(progress.Has(-1));
    }
  }
}

// zo-gev-sim's Torvik personality as a user starts it: an update with KeepUserSets keeps both user sets and the
// power-up choice in the camera, where a new process reads them back.
TEST_F(GevMaintenance, ZoGevSimKeepsBothUserSetsAndThePowerUpChoiceAcrossAnUpdate) {
  m_camera->Stop();
  m_camera.reset();
  GevSimProgram program("torvik");
  SetImageVersion("1.3.0.0");
  const std::string archive = Package("torvik.zip", "1.3.0.0", Sha1Line("1.3.0.0"), "zoTorvik*");
  m_device.Open(kSerial);
  ASSERT_NE(m_device.drv, -1);
  EXPECT_EQ(Text(OpenDevice::FindBelow(m_device.dev, "FirmwareVersion", 1)), "1.2.0.0");
  for (const auto& [set, width, exposure] :
       {std::tuple{"UserSet1", "320", "20000"}, std::tuple{"UserSet2", "256", "30000"}}) {
    m_device.SetFeature("Width", width);
    m_device.SetFeature("ExposureTime", exposure);
    m_device.SetFeature("UserSetSelector", set);
    ASSERT_EQ(Execute(Find(m_device.base, "UserSetSave@i")), 0) << set;
  }
  m_device.SetFeature("UserSetDefault", "UserSet2");
  m_device.SetFeature("Width", "512");
  SetOption("KeepUserSets", true);
  ASSERT_EQ(RunFirmwareMethod("UpdateDeviceFirmware@i", archive), 0) << Status();
  EXPECT_EQ(Status(), "Firmware update finished successfully.");
  EXPECT_EQ(Text(OpenDevice::FindBelow(m_device.dev, "FirmwareVersion", 1)), "1.3.0.0");
  m_device.Close();

  const std::string report = (m_directory / "user_sets.txt").string();
  const pid_t helper = StartHelper("ReadsTheUserSets", report);
  ASSERT_GT(helper, 0);
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reading process failed";
  std::ifstream in(report);
  const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read,
            "running Width=512\n"
            "UserSetDefault=UserSet2\n"
            "UserSet1 Width=320 ExposureTime=20000.000\n"
            "UserSet2 Width=256 ExposureTime=30000.000\n");
}

// The reading process of the test above: what the camera runs with and holds, one line each.
TEST(GevMaintenanceHelper, ReadsTheUserSets) {
  const char* report = std::getenv("ZO_ACQ_TEST_HELPER");
  if (!report) GTEST_SKIP() << "runs only as the helper of another test";
  OpenDevice device;
  device.Open(kSerial);
  auto feature = [&](const char* name) { return Text(OpenDevice::FindBelow(device.base, name)); };
  std::ofstream out(report);
  out << "running Width=" << feature("Width") << "\nUserSetDefault=" << feature("UserSetDefault") << "\n";
  for (const char* set : {"UserSet1", "UserSet2"}) {
    device.SetFeature("UserSetSelector", set);
    int result = -1;
    ASSERT_EQ(OBJ_Execute(OpenDevice::FindBelow(device.base, "UserSetLoad@i"), nullptr, "|", &result), 0);
    ASSERT_EQ(result, 0) << set;
    out << set << " Width=" << feature("Width") << " ExposureTime=" << feature("ExposureTime") << "\n";
  }
  device.Close();
}

// A user set the camera will not load cannot be kept: the update stops before anything is written, and the
// camera runs with the values it had (the factory set loaded before the refusal is undone).
TEST_F(GevMaintenance, UserSetsThatCannotBeSavedStopTheUpdateBeforeAnyWrite) {
  const std::string archive = Package("update.zip", kImageVersion, Sha1Line(kImageVersion));
  m_device.Open(kSerial);
  SaveUserSet1();
  sim::gev::DeviceExtras& extras = m_camera->Extras();
  extras.SetRefuseUserSetLoad(1);
  SetOption("KeepUserSets", true);
  EXPECT_EQ(RunFirmwareMethod("UpdateDeviceFirmware@i", archive), -2136);
  EXPECT_EQ(Status(), "Failed to save the user sets of the device");
  EXPECT_EQ(extras.FileWrites(), 0u);
  EXPECT_EQ(extras.FlashWrites(), 0u);
  EXPECT_EQ(extras.Resets(), 0u);
  EXPECT_EQ(extras.UserSetValues(1).at("Width"), 320u);
  EXPECT_EQ(CurrentWidth(), 512u);
  EXPECT_EQ(m_device.State(), "Present");
}

// Right after an acquisition the settings are still locked for streaming: the user sets cannot be saved yet,
// and the status says why and what to do; nothing is written.
TEST_F(GevMaintenance, UserSetsThatCannotBeSavedWhileStreamingIsLockedSayWhy) {
  const std::string archive = Package("update.zip", kImageVersion, Sha1Line(kImageVersion));
  m_device.Open(kSerial);
  SaveUserSet1();
  SetOption("KeepUserSets", true);
  ASSERT_EQ(DMR_ImageRequestSingle(m_device.drv, 0, nullptr), DMR_NO_ERROR);
  EXPECT_EQ(RunFirmwareMethod("UpdateDeviceFirmware@i", archive), -2136);
  EXPECT_NE(Status().find("still locked for streaming (TLParamsLocked is set)"), std::string::npos) << Status();
  EXPECT_NE(Status().find("Wait until the device is idle"), std::string::npos) << Status();
  EXPECT_EQ(m_camera->Extras().FlashWrites(), 0u);
  int nr = -1;
  ASSERT_EQ(DMR_ImageRequestWaitFor(m_device.drv, kWaitMs, 0, &nr), DMR_NO_ERROR);
  EXPECT_EQ(m_device.Take(nr).result, 0);
}

// The camera is unplugged while the image goes to it: the update fails with its own code and text, and once
// the camera is back the open device delivers images again, with the settings the camera starts with.
TEST_F(GevMaintenance, AnUpdateCutByAnUnplugFailsCleanlyAndTheDeviceRecoversWhenTheCameraIsBack) {
  const std::string archive = Package("update.zip", kImageVersion, Sha1Line(kImageVersion));
  m_device.Open(kSerial);
  m_device.SetFeature("Width", "320");
  Unplug unplug{m_camera.get()};
  SetProgressListener(&UnplugDuringUpload, &unplug);
  EXPECT_EQ(RunFirmwareMethod("UpdateDeviceFirmware@i", archive), -2136);
  ASSERT_TRUE(unplug.done);
  EXPECT_NE(Status().find("Failed to"), std::string::npos) << Status();
  EXPECT_NE(Status(), "Idle");
  EXPECT_EQ(m_camera->Extras().FlashWrites(), 0u);
  m_camera = StartCamera(Config());
  ASSERT_TRUE(WaitUntil([&] {
    DMR_UpdateDeviceList(0, 0);
    return m_device.State() == "Present";
  })) << m_device.State();
  // A request that was under way when the driver object heard of the return may end as lost; the next ones come.
  Frame f;
  for (int attempt = 0; attempt < 3 && f.result != 0; ++attempt) f = m_device.Capture();
  EXPECT_EQ(f.result, 0) << lastErrorText();
  EXPECT_EQ(f.width, 640) << "the camera's own start values";
}

// Sets the new firmware will not store are not reported as kept.
TEST_F(GevMaintenance, UserSetsNotStoredAgainFailTheUpdate) {
  const std::string archive = Package("update.zip", kImageVersion, Sha1Line(kImageVersion));
  m_device.Open(kSerial);
  SaveUserSet1();
  m_camera->Extras().SetRefuseUserSetSave(true);
  SetOption("KeepUserSets", true);
  EXPECT_EQ(RunFirmwareMethod("UpdateDeviceFirmware@i", archive), -2136);
  EXPECT_NE(Status().find("did not store these user sets again: UserSetSelector=UserSet1"), std::string::npos)
      << Status();
  EXPECT_EQ(m_camera->Extras().Firmware(), m_image) << "the image itself was written";
  EXPECT_TRUE(m_camera->Extras().UserSetValues(1).empty());
}

// The list goes from the device into the host's correction and back into the device.
TEST_F(GevMaintenance, DefectivePixelListRoundTripsThroughTheDevice) {
  const std::vector<std::pair<int32_t, int32_t>> pixels = {{10, 20}, {30, 40}, {5, 6}};
  m_camera->Extras().SetDefectivePixels(pixels);
  m_device.Open(kSerial);
  ASSERT_EQ(Execute(Find(m_device.base, "DefectivePixelReadFromDevice@i")), 0);
  const HOBJ xs = Find(m_device.base, "DefectivePixelOffsetX");
  const HOBJ ys = Find(m_device.base, "DefectivePixelOffsetY");
  unsigned count = 0;
  ASSERT_EQ(OBJ_GetValCount(xs, &count), 0);
  std::vector<int> x(count), y(count);
  ASSERT_EQ(OBJ_GetIArray(xs, x.data(), count, 0), 0);
  ASSERT_EQ(OBJ_GetIArray(ys, y.data(), count, 0), 0);
  std::set<std::pair<int32_t, int32_t>> host;
  for (unsigned i = 0; i < count; ++i) host.insert({x[i], y[i]});
  EXPECT_EQ(host, (std::set<std::pair<int32_t, int32_t>>(pixels.begin(), pixels.end())));

  m_camera->Extras().SetDefectivePixels({});
  ASSERT_EQ(Execute(Find(m_device.base, "DefectivePixelWriteToDevice@i")), 0);
  const auto stored = m_camera->Extras().DefectivePixels();
  const std::set<std::pair<int32_t, int32_t>> device(stored.begin(), stored.end());
  EXPECT_EQ(device, host);
  EXPECT_EQ(m_camera->Extras().DefectivePixelCount(), 3);
}

// The features file asks for the production methods and names the device's factory codes.
TEST_F(GevMaintenance, FactoryOperationsReachTheDeviceRegisters) {
  WriteFeaturesFile({{"RegisterSetSerialAndTypeFunction", 1},
                     {"RegisterSetDataFunctions", 1},
                     {"RegisterSetDeviceVersionFunction", 1},
                     {"RegisterSetSensorRevisionAndCodeFunction", 1},
                     {"UnlockZOCustomData", 1},
                     {"FlashCommitCode", 0x1234},
                     {"CustomDataLockCode", 0x0BADC0DE}});
  const HDEV dev = ListedDevice();
  ASSERT_NE(dev, -1);
  sim::gev::DeviceExtras& extras = m_camera->Extras();
  auto method = [&](const char* name) { return OpenDevice::FindBelow(dev, name, 1); };
  ASSERT_NE(method("UnlockZOCustomData"), -1);

  ASSERT_EQ(Execute(method("SetSerialAndType@iss"), "GX12345|KTR DQ-HW0-1234C"), 0);
  EXPECT_EQ(Bytes(extras.FactoryMemory(0x1080000, 16)), "GX12345");
  EXPECT_EQ(Bytes(extras.FactoryMemory(0x1080030, 32)), "KTR DQ-HW0-1234C");
  const std::vector<uint32_t> commits = extras.CommitWrites();
  ASSERT_FALSE(commits.empty());
  EXPECT_EQ(commits.back(), 0x1234u) << "the commit code comes from the features file";
  EXPECT_EQ(extras.FactoryMemory(0x10802F0, 4), (std::vector<uint8_t>{0x0B, 0xAD, 0xC0, 0xDE}))
      << "the custom-data section is locked again with the configured code";
  // A text that does not fit its register (17 characters for the 16-byte serial, 33 for the 32-byte type) is
  // refused before anything is written: serial, type and commits stay as they were.
  for (const char* refused : {"ABCDEFGHIJKLMNOPQ|x", "GX1|ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}) {
    EXPECT_EQ(Execute(method("SetSerialAndType@iss"), refused), -2108) << refused;
    EXPECT_EQ(Bytes(extras.FactoryMemory(0x1080000, 16)), "GX12345") << refused;
    EXPECT_EQ(Bytes(extras.FactoryMemory(0x1080030, 32)), "KTR DQ-HW0-1234C") << refused;
    EXPECT_EQ(extras.CommitWrites(), commits) << refused;
  }

  ASSERT_EQ(Execute(method("SetIntData@iii"), "17|42"), 0);
  ASSERT_EQ(Execute(method("SetStrData@iis"), "34|NewName"), 0);
  EXPECT_EQ(Execute(method("SetSensorRevisionAndCode@iss"), "1|0"), -2113);
  ASSERT_EQ(Execute(method("SetSensorRevisionAndCode@iss"), "2.5|7"), 0);
  const auto values = extras.KeyValues();
  EXPECT_EQ(values.at(0x11).value, 42u);
  EXPECT_EQ(values.at(0x22).text, "NewName");
  EXPECT_EQ(values.at(0x13).value, 2u);
  EXPECT_EQ(values.at(0x14).value, 5u);
  EXPECT_EQ(values.at(0x15).value, 7u);
  ASSERT_EQ(Execute(method("SetDeviceVersion@is"), "2.1"), 0);
  EXPECT_EQ(Bytes(extras.FactoryMemory(0x1080010, 32)), "2.1");
  const size_t versionCommits = extras.CommitWrites().size();
  EXPECT_EQ(Execute(method("SetDeviceVersion@is"), std::string(33, '9')), -2108) << "33 characters for 32 bytes";
  EXPECT_EQ(Bytes(extras.FactoryMemory(0x1080010, 32)), "2.1");
  EXPECT_EQ(extras.CommitWrites().size(), versionCommits);
}

// The line with a MAC offset: the manufacturer must be the one it supports; the offset goes to the device in two
// big-endian parts and is committed.
TEST_F(GevMaintenance, ManufacturerAndMACOffsetOfTheOffsetLine) {
  m_camera->Stop();
  sim::gev::CameraConfig config;
  config.manufacturerInfo = "FW=1.1.90.0;HK-1234";
  m_camera = StartCamera(config);
  WriteFeaturesFile({{"RegisterSetManufacturerAndMACFunction", 1}, {"FlashCommitCode", 0x77}});
  const HDEV dev = ListedDevice();
  ASSERT_NE(dev, -1);
  const HOBJ method = OpenDevice::FindBelow(dev, "SetManufacturerAndMACFunction@iss", 1);
  ASSERT_NE(method, -1);
  sim::gev::DeviceExtras& extras = m_camera->Extras();
  EXPECT_EQ(Execute(method, "Other|00:0c:8d:00:01:02"), -2122);
  EXPECT_TRUE(extras.CommitWrites().empty()) << "nothing is committed";
  ASSERT_EQ(Execute(method, "ACME|00:0c:8d:00:01:02"), 0);
  EXPECT_EQ(extras.FactoryMemory(0x10802F4, 8), (std::vector<uint8_t>{0, 0, 0, 0x0C, 0x8D, 0, 0x01, 0x02}));
  EXPECT_EQ(extras.CommitWrites(), (std::vector<uint32_t>{0x77}));
}

// A camera that resets comes back in the process that reset it, on the loopback link the README uses (whose
// interface the producer drops while the camera is silent and makes anew once it answers) as on the veth pair:
// after a firmware update and after a plain DeviceReset, requests flow again on the open handle.
class GevReappearance : public GevMaintenance, public testing::WithParamInterface<std::pair<const char*, const char*>> {
 protected:
  void SetUp() override {
    GevMaintenance::SetUp();
    if (IsSkipped() || std::string(GetParam().first) != "loopback") return;
    m_camera->Stop();
    sim::gev::CameraConfig config = Config();
    config.address = "127.0.0.1";
    m_camera = std::make_unique<sim::gev::Camera>(config);
    std::string error;
    ASSERT_TRUE(m_camera->Start(&error)) << error;
  }
};

TEST_P(GevReappearance, TheCameraComesBackAndDeliversOnTheOpenHandle) {
  const std::string action = GetParam().second;
  const std::string archive = Package("update.zip", kImageVersion, Sha1Line(kImageVersion));
  m_device.Open(kSerial);
  ASSERT_NE(m_device.drv, -1);
  if (action == "firmware") {
    ASSERT_EQ(RunFirmwareMethod("UpdateDeviceFirmware@i", archive), 0) << Status();
    EXPECT_EQ(m_camera->Extras().Firmware(), m_image);
  } else {
    ASSERT_EQ(m_device.Capture().result, 0);
    ASSERT_EQ(Execute(Find(m_device.base, "DeviceReset@i")), 0);
  }
  EXPECT_EQ(m_camera->Extras().Resets(), 1u);
  // The application updates its device list now and then, as the README's programs do.
  int result = -1;
  const bool back = WaitUntil(
      [&] {
        DMR_UpdateDeviceList(0, 0);
        result = m_device.Capture().result;
        return result == 0 && m_device.State() == "Present";
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(back) << "state " << m_device.State() << ", last request result " << result;
}

INSTANTIATE_TEST_SUITE_P(Links, GevReappearance,
                         testing::Values(std::pair{"loopback", "firmware"}, std::pair{"loopback", "reset"},
                                         std::pair{"veth", "firmware"}, std::pair{"veth", "reset"}),
                         [](const auto& p) { return std::string(p.param.first) + "_" + p.param.second; });

}  // namespace
