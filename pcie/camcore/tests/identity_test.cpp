// The camera information, the persistent entries and service tests, the temperature and I2C
// interface managers and the UpdateFirmware entry point, on the core created on a simulated camera
// (boot EEPROM, temperature sensors, SPI flash) through the pcikmd module, reached through the
// register map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "camcore/administrator.h"
#include "camcore/camera_info.h"
#include "camcore/device_control.h"
#include "camcore/eeprom.h"
#include "camcore/entry_points.h"
#include "camcore/firmware_update.h"
#include "camcore/flash_file.h"
#include "camcore/flash_hash.h"
#include "camcore/fpgauio.h"
#include "camcore/i2c_interface_manager.h"
#include "camcore/liquid_lens.h"
#include "camcore/manager_glue.h"
#include "camcore/osutils.h"
#include "camcore/persistent_entries.h"
#include "camcore/user_sets.h"
#include "camcore/register_map.h"
#include "camcore/serial_interface_manager.h"
#include "camcore/temperature_manager.h"
#include "core_log_capture.h"
#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/liquid_lens.h"
#include "sim/pcie/spi_flash.h"

namespace {
bool g_userSetsSucceed = true;
uint32_t g_loadingDuringUserSets = 0;
bool g_administrator = false;
}  // namespace

// The user-set step as its manager answers it: the settings-loading flag is watched.
bool UpdateUserSets(uint8_t*) {
  g_loadingDuringUserSets = *reinterpret_cast<uint32_t*>(DM_GetSegmentAddress(PE_SETTINGS_LOADING));
  return g_userSetsSucceed;
}
// A product with the I2C interface (through --wrap: the real device control may be linked).
uint32_t WrappedProductOptions() __asm__("__wrap__Z17GetProductOptionsv");
uint32_t WrappedProductOptions() { return 0x100; }
// No sensor framework here: its device information is not there to read (through --wrap, for the
// real one may be linked).
int WrappedDeviceInfo(uint32_t, uint32_t*, uint32_t*, char*) __asm__("__wrap__Z36SE_ReadDeviceInfoIntoCustomRegistersjPjS_Pc");
int WrappedDeviceInfo(uint32_t, uint32_t*, uint32_t*, char*) { return static_cast<int>(GENCP_NOT_IMPLEMENTED); }

namespace {

namespace k = platform::kernel;

class CoreIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    g_userSetsSucceed = true;
    g_administrator = false;
    zo::SetAdministratorCheck([] { return g_administrator; });
    unsetenv(CAMCORE_FIRMWARE_IMAGE_ENV_VAR);
    sim::pcie::CameraSettings settings;
    settings.identity.revisionId = CAMCORE_FAMILY_CODE;
    settings.identity.subsystemId = 0x0A03;
    camera = std::make_shared<sim::pcie::Camera>(settings);
    flash = std::make_shared<sim::pcie::SpiFlash>();
    camera->Spi().Attach(flash);
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
    const size_t logged = pcietest::CoreLog().size();
    testing::internal::CaptureStdout();
    ASSERT_EQ(GenTLInterfaceZoEmbeddedInit(0, ""), 0);
    initOutput = testing::internal::GetCapturedStdout();
    initLog = pcietest::CoreLog().substr(logged);
    ASSERT_EQ(GenTLInterfaceZoEmbeddedCreate(0, ""), 0);
  }
  void TearDown() override {
    EXPECT_EQ(GenTLInterfaceZoEmbeddedDestroy(), 0);
    fpgauio_cleanup();
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
    zo::SetAdministratorCheck(nullptr);
    unsetenv(CAMCORE_FIRMWARE_IMAGE_ENV_VAR);
  }
  // The record as the EEPROM holds it.
  NonVolatileRecord Stored() {
    ClearNonVolatileData();
    NonVolatileRecord record;
    GetNonVolatileData(&record);
    return record;
  }
  int WriteText(uint32_t address, const std::string& text, size_t length) {
    std::vector<char> bytes(text.begin(), text.end());
    bytes.resize(length, '\0');
    return GenTLInterfaceWrite(address, bytes.data(), static_cast<uint32_t>(length));
  }
  int WriteWord(uint32_t address, uint32_t value) { return GenTLInterfaceWrite(address, &value, 4); }
  uint32_t ReadWord(uint32_t address) {
    uint32_t value = 0;
    EXPECT_EQ(GenTLInterfaceRead(address, &value, 4), 0);
    return value;
  }
  CameraInfo FreshInfo() {
    EXPECT_EQ(CameraInfoInitialize(0), 0);
    CameraInfo info;
    EXPECT_EQ(GetCameraInfo(&info), 0);
    return info;
  }
  std::shared_ptr<sim::pcie::Camera> camera;
  std::shared_ptr<sim::pcie::SpiFlash> flash;
  std::string initOutput;  // what the core printed to stdout: nothing
  std::string initLog;     // what it wrote to its log meanwhile
};

TEST_F(CoreIdentity, ABlankEepromGivesTheDefaultsAndAnOlderFirmware) {
  EXPECT_EQ(initOutput, "") << "the core writes to the kit's log, not to the application's stdout";
  EXPECT_NE(initLog.find("last updated using FW version: 1.0.0.0"), std::string::npos) << initLog;
  EXPECT_NE(initLog.find("The camera's firmware is older than the version being used here."),
            std::string::npos);
  CameraInfo info;
  ASSERT_EQ(GetCameraInfo(&info), 0);
  EXPECT_EQ(info.initialised, 1u);
  EXPECT_STREQ(info.serialNumber, "SV000000");
  EXPECT_STREQ(info.model, "KTR DQ-RL");
  EXPECT_STREQ(info.firmwareVersionInEeprom, "1.0.0.0");
  EXPECT_STREQ(info.firmwareVersion, "2.57.3775.0");
  EXPECT_STREQ(info.deviceVersion, "0.1");
  EXPECT_EQ(info.fpgaVersion, 0x3080001u);
  EXPECT_EQ(info.informationVersion, 5u);
  const uint64_t addresses[5] = {0x10201B0, 0x10B0000, 0x1000480, 0x100047C, 0x1000444};
  EXPECT_EQ(memcmp(info.registerAddresses, addresses, sizeof(addresses)), 0);
  EXPECT_EQ(info.flashImageMatches, 0) << "a blank record names no image";
  EXPECT_DOUBLE_EQ(GetHWRevision(), 0.1);
  EXPECT_EQ(GetCameraInfo(nullptr), -1);
  EXPECT_EQ(CIInitialize(0, nullptr), -1);

  char text[33] = {};
  ASSERT_EQ(GenTLInterfaceRead(0x1000148, text, 32), 0);
  EXPECT_STREQ(text, "1.0.0.0");
  ASSERT_EQ(GenTLInterfaceRead(0x1000504, text, 32), 0);
  EXPECT_STREQ(text, "FW=1.0.0.0;");
  ASSERT_EQ(GenTLInterfaceRead(0x100053C, text, 20), 0);
  EXPECT_STREQ(text, "SV000000");
  ASSERT_EQ(GenTLInterfaceRead(0x10004A4, text, 32), 0);
  EXPECT_STREQ(text, "KTR DQ-RL");
}

TEST_F(CoreIdentity, OverridesCountOnlyWithAValue) {
  ASSERT_EQ(WriteText(PE_ENTRY_SERIAL, "ABC00001", 9), 0);
  struct Case {
    const char* eeprom;
    const char* fwver;
    const char* serial;
    const char* versionInEeprom;
    uint8_t matches;
  };
  const Case cases[] = {
      {"", "", "ABC00001", "1.0.0.0", 0},
      {"1", nullptr, "SV000000", "1.0.0.0", 1},
      {nullptr, "1", "ABC00001", "2.57.3775.0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.eeprom ? c.eeprom : "-") << "/" << (c.fwver ? c.fwver : "-"));
    c.eeprom ? setenv(pOVERRIDE_EEPROM_ENV_VAR, c.eeprom, 1) : unsetenv(pOVERRIDE_EEPROM_ENV_VAR);
    c.fwver ? setenv(pOVERRIDE_FWVER_CHECK_ENV_VAR, c.fwver, 1) : unsetenv(pOVERRIDE_FWVER_CHECK_ENV_VAR);
    const CameraInfo info = FreshInfo();
    EXPECT_STREQ(info.serialNumber, c.serial);
    EXPECT_STREQ(info.firmwareVersionInEeprom, c.versionInEeprom);
    EXPECT_EQ(info.flashImageMatches, c.matches);
  }
  unsetenv(pOVERRIDE_EEPROM_ENV_VAR);
  unsetenv(pOVERRIDE_FWVER_CHECK_ENV_VAR);
}

TEST_F(CoreIdentity, DeviceVersionEntry) {
  struct Case {
    const char* text;
    const char* version;
    const char* suffix;
  };
  // Each starts from version 1.0 with suffix XY.
  const Case cases[] = {
      {"1.2_AB", "1.2", "AB"}, {"1.2_", "1.2", ""},    {"1.2", "1.2", "XY"},  {"1..2_Q", "1.0", "XY"},
      {"1a_Q", "1.0", "XY"},   {".1_Q", "1.0", "XY"}, {"1._Q", "1.0", "XY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(WriteText(PE_ENTRY_DEVICE_VERSION, "1.0_XY", 32), 0);
    ASSERT_EQ(WriteText(PE_ENTRY_DEVICE_VERSION, c.text, strlen(c.text) + 1), 0);
    const NonVolatileRecord record = Stored();
    EXPECT_EQ(std::string(record.deviceVersion, strnlen(record.deviceVersion, 8)), c.version);
    EXPECT_EQ(std::string(record.typeSuffix, strnlen(record.typeSuffix, 24)), c.suffix);
  }
}

TEST_F(CoreIdentity, TextEntriesAreBoundedByTheirFields) {
  // 40 bytes at the serial number: 20 reach the field, the record's length after it stays.
  ASSERT_EQ(WriteText(PE_ENTRY_SERIAL, std::string("ABC12345") + std::string(32, 'Z'), 40), 0);
  NonVolatileRecord record = Stored();
  EXPECT_EQ(std::string(record.serialNumber, 20), "ABC12345ZZZZZZZZZZZZ");
  EXPECT_EQ(record.length, sizeof(NonVolatileRecord));
  EXPECT_STREQ(record.productName, "KTR DQ-RL");

  ASSERT_EQ(WriteText(PE_ENTRY_PRODUCT, "Model X", 8), 0);
  EXPECT_STREQ(Stored().productName, "Model X");

  // 4 bytes of the user-defined name: those four, and a NUL after them in the register.
  ASSERT_EQ(WriteText(PE_DEVICE_USER_ID, std::string(16, 'x'), 16), 0);
  ASSERT_EQ(WriteText(PE_DEVICE_USER_ID, "abcd", 4), 0);
  record = Stored();
  EXPECT_EQ(std::string(record.userDefinedName, strnlen(record.userDefinedName, 16)), "abcd");
  char name[16] = {};
  ASSERT_EQ(GenTLInterfaceRead(PE_DEVICE_USER_ID, name, 16), 0);
  EXPECT_EQ(std::string(name, 16), std::string("abcd") + '\0' + std::string(11, 'x'));

  ASSERT_EQ(WriteWord(PE_USER_SET_DEFAULT, 3), 0);
  EXPECT_EQ(Stored().bootSetting, 3u);
}

TEST_F(CoreIdentity, UserDataGoesToTheFlashAndAFailedStoreIsReported) {
  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
  ASSERT_EQ(GenTLInterfaceWrite(PE_USER_DATA, data.data(), 512), 0);
  std::vector<uint8_t> back(512);
  ASSERT_EQ(ReadUserDataFromFlash(back.data(), 512), 0);
  EXPECT_EQ(back, data);

  // A camera whose flash was not found at Init.
  g_QSPIFlashAvailable = 0;
  data[0] ^= 1;
  EXPECT_EQ(static_cast<uint32_t>(GenTLInterfaceWrite(PE_USER_DATA, data.data(), 512)), GENCP_ERROR);
  g_QSPIFlashAvailable = 1;
}

TEST_F(CoreIdentity, OtherZoRwRegistersRunTheUserSetStepOnly) {
  const uint64_t programmed = camera->BootEeprom().BytesProgrammed();
  ASSERT_EQ(WriteWord(PE_SETTINGS_LOADING, 0), 0);
  g_loadingDuringUserSets = 0;
  EXPECT_EQ(WriteWord(0x1080054, 1), 0);
  EXPECT_EQ(g_loadingDuringUserSets, 1u) << "settings-loading flag set while the sets apply";
  EXPECT_EQ(ReadWord(PE_SETTINGS_LOADING), 0u) << "and restored";
  g_userSetsSucceed = false;
  EXPECT_EQ(static_cast<uint32_t>(WriteWord(0x1080054, 2)), GENCP_ERROR);
  EXPECT_EQ(camera->BootEeprom().BytesProgrammed(), programmed) << "the record is not written";
}

TEST_F(CoreIdentity, ServiceTests) {
  struct Case {
    uint32_t test;
    bool administrator;
    uint32_t status;
    uint32_t runTestAfter;
    bool eepromErased;
  };
  const Case cases[] = {
      {650, true, 0, PE_SERVICE_TEST_GATE, false},          // unknown: logged, the gate stays
      {617, false, GENCP_NOT_IMPLEMENTED, 0xFFFFFFFF, false},  // device information: no sensor framework here
      {700, false, GENCP_ACCESS_DENIED, 0xFFFFFFFF, false},  // the gate value alone is not enough
      {698, false, GENCP_ACCESS_DENIED, 0xFFFFFFFF, false},
      {699, false, GENCP_ACCESS_DENIED, 0xFFFFFFFF, false},
      {700, true, 0, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.test << (c.administrator ? " as administrator" : ""));
    g_administrator = c.administrator;
    const std::vector<uint8_t> before = camera->BootEeprom().Contents();
    const std::vector<uint8_t> firmware = flash->Contents(0x200000, 0x1000);
    ASSERT_EQ(WriteWord(PE_RUN_TEST, 0), 0);
    ASSERT_EQ(WriteWord(PE_TEST_NUMBER, c.test), 0);
    const size_t logged = pcietest::CoreLog().size();
    testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<uint32_t>(WriteWord(PE_RUN_TEST, PE_SERVICE_TEST_GATE)), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string out = pcietest::CoreLog().substr(logged);
    EXPECT_EQ(ReadWord(PE_RUN_TEST), c.runTestAfter);
    const std::vector<uint8_t> after = camera->BootEeprom().Contents();
    if (c.eepromErased) {
      EXPECT_NE(out.find("zoRunTest: The EEPROM will be completely erased!!!"), std::string::npos) << out;
      EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 188), std::vector<uint8_t>(188, 0));
    } else {
      EXPECT_EQ(after, before);
    }
    EXPECT_EQ(flash->Contents(0x200000, 0x1000), firmware) << "the firmware partition is untouched";
  }
  ASSERT_EQ(WriteWord(PE_RUN_TEST, 0), 0);
}

TEST_F(CoreIdentity, TemperaturesAndLimitsThroughTheRegisters) {
  camera->MainboardSensor().SetRawTemperature(0x0195);
  camera->SensorboardSensor().SetRawTemperature(0x0195);
  EXPECT_EQ(ReadWord(TEMP_DEVICE_TEMPERATURE), 2500u);
  EXPECT_EQ(ReadWord(TEMP_DEVICE_TEMPERATURE + 4), 2500u);
  EXPECT_EQ(camera->MainboardSensor().Register(2), TempToLimitRegister(75)) << "the defaults programmed";
  ASSERT_EQ(WriteWord(TEMP_UPPER_LIMIT, 6000), 0);
  EXPECT_EQ(camera->MainboardSensor().Register(2), 0x03C0);
}

TEST_F(CoreIdentity, I2cInterfaceManagerIsInitialisedInTheMap) {
  EXPECT_EQ(ReadWord(I2C_IF_ENABLE), 1u);
  EXPECT_EQ(ReadWord(I2C_IF_SPEED), 100u);
  EXPECT_EQ(ReadWord(I2C_IF_DEVICE_ADDRESS), 2u);
  EXPECT_EQ(ReadWord(BITFIELDSEGMENT_OFFSET + 0x1E4) & 0x3FF, 0x3FFu) << "the ten interface features";
}

std::vector<uint8_t> ImageFile(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> file(FIRMWARE_IMAGE_HEADER_BYTES, 0);
  memcpy(file.data(), FIRMWARE_IMAGE_MAGIC, sizeof(FIRMWARE_IMAGE_MAGIC));
  const uint32_t fields[3] = {FIRMWARE_IMAGE_HEADER_BYTES, static_cast<uint32_t>(image.size()),
                              crc_32(image.data(), image.size())};
  memcpy(&file[8], fields, sizeof(fields));
  file.insert(file.end(), image.begin(), image.end());
  return file;
}

// UpdateFirmware writes the FPGA image the core carries, or the image file the environment names in
// its place; the camera information matches the flash against whichever the core uses.
TEST_F(CoreIdentity, UpdateFirmwareWritesTheEmbeddedOrTheNamedImageAndTheRecordNotesIt) {
  const fpga_image::Image own = EmbeddedFirmwareImage();
  std::vector<uint8_t> image(0x12345);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("camcore_identity_image_" + std::to_string(getpid()))).string();
  const std::vector<uint8_t> file = ImageFile(image);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  uint32_t packed = 0;
  GetFirmwareVersion(nullptr, &packed);

  struct Step {
    bool named;       // ZO_CAMCORE_FIRMWARE_IMAGE names the file for the update
    bool namedLater;  // ... when the camera information is filled again
    uint8_t matches;
  };
  const Step steps[] = {{false, false, 1}, {false, true, 0}, {true, true, 1}, {true, false, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.named << "/" << step.namedLater);
    step.named ? setenv(CAMCORE_FIRMWARE_IMAGE_ENV_VAR, path.c_str(), 1)
               : unsetenv(CAMCORE_FIRMWARE_IMAGE_ENV_VAR);
    ASSERT_EQ(UpdateFirmware(), 0);
    const std::vector<uint8_t> written =
        step.named ? image : std::vector<uint8_t>(own.bitstream(), own.bitstream() + own.bitstreamBytes());
    EXPECT_EQ(flash->Contents(0x200000, static_cast<uint32_t>(written.size())), written)
        << "firmware partition";
    const NonVolatileRecord record = Stored();
    EXPECT_EQ(record.flashImageCrc, crc_32(written.data(), written.size()));
    EXPECT_EQ(record.lastFirmwareVersion, packed);
    step.namedLater ? setenv(CAMCORE_FIRMWARE_IMAGE_ENV_VAR, path.c_str(), 1)
                    : unsetenv(CAMCORE_FIRMWARE_IMAGE_ENV_VAR);
    const CameraInfo info = FreshInfo();
    EXPECT_STREQ(info.firmwareVersionInEeprom, "2.57.3775.0");
    EXPECT_EQ(info.flashImageMatches, step.matches);
  }
  std::filesystem::remove(path);
}

// Power gone during the record writes of a host's requests, at 60 byte counts spread over them: a
// DeviceUserID write and UpdateFirmware (its in-progress note before the erase, its note of the
// verified image after). A restart loads the record before the request or the one it leads to
// (for the update also the in-progress note), never a mix; a request answered 0 has left the new
// record.
TEST_F(CoreIdentity, PowerCutsDuringTheRecordWritesOfRequestsLeaveAWholeRecord) {
  sim::pcie::Eeprom& boot = camera->BootEeprom();
  boot.SetWriteCyclePolls(0);
  ASSERT_EQ(WriteText(PE_ENTRY_SERIAL, "ABC00001", 9), 0);
  ASSERT_EQ(WriteText(PE_DEVICE_USER_ID, "old name", 16), 0);
  const std::vector<uint8_t> start = boot.Contents();
  const NonVolatileRecord before = Stored();
  std::vector<uint8_t> image(0x11000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("camcore_identity_cut_" + std::to_string(getpid()))).string();
  const std::vector<uint8_t> file = ImageFile(image);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  setenv(CAMCORE_FIRMWARE_IMAGE_ENV_VAR, path.c_str(), 1);

  NonVolatileRecord renamed = before;
  memset(renamed.userDefinedName, 0, sizeof renamed.userDefinedName);
  strcpy(renamed.userDefinedName, "new name");
  const char* buildDate = nullptr;
  NonVolatileRecord updated = before;
  GetFirmwareVersion(&buildDate, &updated.lastFirmwareVersion);
  updated.lastFirmwareDate = static_cast<uint64_t>(TimeStampToSeconds(buildDate));
  updated.flashImageCrc = crc_32(image.data(), image.size());
  NonVolatileRecord inProgress = before;
  inProgress.lastFirmwareVersion = updated.lastFirmwareVersion & 0xFF000000u;
  inProgress.lastFirmwareDate = static_cast<uint64_t>(TimeStampToSeconds("Jan 1 2020 00:0:00"));
  const auto same = [](const NonVolatileRecord& a, const NonVolatileRecord& b) { return memcmp(&a, &b, sizeof a) == 0; };

  struct Request {
    const char* name;
    std::function<int()> run;
    std::vector<NonVolatileRecord> failed;  // what a failed request may leave besides the new record
    NonVolatileRecord done;
  };
  const Request requests[] = {
      {"DeviceUserID", [&] { return WriteText(PE_DEVICE_USER_ID, "new name", 16); }, {before}, renamed},
      {"UpdateFirmware", [&] { return UpdateFirmware(); }, {before, inProgress}, updated},
  };
  for (const Request& request : requests) {
    SCOPED_TRACE(request.name);
    // The request with power gone after cutAfter bytes (-1: never); then a restart's load.
    const auto attempt = [&](int cutAfter, int* status) {
      boot.FailAfterBytes(-1);
      boot.Load(0, start);
      ClearNonVolatileData();
      GetNonVolatileData(nullptr);
      const uint64_t programmed = boot.BytesProgrammed();
      boot.FailAfterBytes(cutAfter);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      *status = request.run();
      testing::internal::GetCapturedStderr();
      testing::internal::GetCapturedStdout();
      boot.FailAfterBytes(-1);
      return boot.BytesProgrammed() - programmed;
    };
    int status = -1;
    const uint64_t work = attempt(-1, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(same(Stored(), request.done));
    int failures = 0;
    for (int cut = 0; cut < 60; ++cut) {
      const int units = static_cast<int>(work * cut / 59);
      attempt(units, &status);
      const NonVolatileRecord got = Stored();
      const bool isNew = same(got, request.done);
      bool isFailed = false;
      for (const NonVolatileRecord& r : request.failed) isFailed = isFailed || same(got, r);
      ASSERT_TRUE(isNew || (status != 0 && isFailed))
          << "cut after " << units << " of " << work << " bytes, status 0x" << std::hex << status << ": name "
          << std::string(got.userDefinedName, 16) << ", version 0x" << got.lastFirmwareVersion << ", CRC 0x"
          << got.flashImageCrc;
      failures += status != 0;
    }
    EXPECT_GT(failures, 0);
  }

  // An EEPROM that takes no write: the request fails and DeviceUserID shows the stored name.
  boot.Load(0, start);
  ClearNonVolatileData();
  GetNonVolatileData(nullptr);
  ASSERT_EQ(WriteText(PE_DEVICE_USER_ID, "old name", 16), 0);
  boot.SetWriteProtected(0, 256);
  EXPECT_EQ(static_cast<uint32_t>(WriteText(PE_DEVICE_USER_ID, "other", 16)), GENCP_ERROR);
  char name[16] = {};
  ASSERT_EQ(GenTLInterfaceRead(PE_DEVICE_USER_ID, name, 16), 0);
  EXPECT_STREQ(name, "old name");
  EXPECT_EQ(static_cast<uint32_t>(UpdateFirmware()), GENCP_ERROR) << "the update cannot be noted";
  boot.SetWriteProtected(0, 0);
  EXPECT_STREQ(Stored().userDefinedName, "old name");
  std::filesystem::remove(path);
}

// The serial interface manager in the map: the host enables the liquid-lens mode and drives the
// simulated lens on the camera's UART through register reads and writes.
TEST_F(CoreIdentity, LiquidLensThroughTheRegisterMap) {
  auto lens = std::make_shared<sim::pcie::LiquidLens>();
  camera->SerialPort().Attach(lens);
  EXPECT_EQ(ReadWord(SI_BAUD_RATE), 115200u);
  EXPECT_EQ(ReadWord(BITFIELDSEGMENT_OFFSET + 0x260) & 0x3FFF, 0x3FFFu) << "the fourteen interface features";
  ASSERT_EQ(WriteWord(SI_MODE, SI_MODE_LIQUID_LENS), 0);
  ASSERT_EQ(WriteWord(SI_ENABLE, 1), 0);
  EXPECT_EQ(ReadWord(SI_BAUD_RATE), 57600u);
  EXPECT_EQ(ReadWord(LL_FIRMWARE_VERSION), 0x21u);
  ASSERT_EQ(WriteWord(LL_SET_FOCUS_VALUE, 1000), 0);
  EXPECT_EQ(lens->registers[0] | lens->registers[1] << 8, 1000);
  EXPECT_EQ(ReadWord(LL_STATUS), 0u);
  lens->silent = true;
  EXPECT_EQ(WriteWord(LL_SET_FOCUS_VALUE, 2000), 0x8FFF) << "a lens that does not answer fails the write";
  EXPECT_EQ(ReadWord(LL_ERROR_COUNT), 1u);
  ASSERT_EQ(WriteWord(SI_ENABLE, 0), 0);
}

}  // namespace
