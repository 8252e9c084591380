// The sensor calibration lists of a USB2 camera's device entry and their "!SCD" user-data storage, on
// entries the enumerator builds for simulated cameras.
#include <gtest/gtest.h>

#include <cstdlib>

#include "calibration_data.h"
#include "device_pendra.h"
#include "device_test_support.h"
#include "driver_framework/user_data.h"
#include "pendra_enumerator.h"
#include "sim/usb2_camera.h"
#include "support/access_layer.h"

namespace {

using zo::ComponentRef;

constexpr const char kDescription[] = " list=40000kHz list=48000kHz param=gain;0;255 param=offset;-100;100";

std::vector<uint8_t> userDataBlock(const std::string& name, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b(zo::kUserDataHeaderSize, 0);
  zo::UserDataEntry e;
  e.name = name;
  e.data.assign(data.begin(), data.end());
  e.access = zo::udarReadWrite;
  zo::AppendUserDataRecord(b, e);
  EXPECT_EQ(zo::SealUserDataBlock(b.data(), b.size()), 0);
  return b;
}

std::vector<uint8_t> binaryOf(HOBJ property) {
  const unsigned size = ComponentRef(property).binaryBufferSize(0);
  std::vector<uint8_t> bytes(size);
  if (size) {
    EXPECT_EQ(zoPropGetValAsBinaryData(property, reinterpret_cast<char*>(bytes.data()), size, 0, 0), 0);
  }
  return bytes;
}

class CalibrationLists : public dftest::DeviceListTest {
 protected:
  void SetUp() override {
    DeviceListTest::SetUp();
    setenv("ZO_USB2DRV_BACKEND", "sim", 1);
    setenv("ZO_PLATFORM_IPC_DIR", (m_dataDir / "ipc").c_str(), 1);
    std::filesystem::create_directories(m_dataDir / "ipc");
    m_enum = std::make_unique<zo::PendraEnumerator>(m_devices, nullptr);
    m_camera.ProgramFirmware("PCAL001", 0x3C, 53);
  }
  void TearDown() override {
    m_enum.reset();
    unsetenv("ZO_PLATFORM_IPC_DIR");
    DeviceListTest::TearDown();
  }
  // Enumerates the camera (with the user data it stores) and builds the lists of the description.
  zo::DevicePendra& arrive(const std::string& description = kDescription) {
    m_camera.PlugIn();
    EXPECT_EQ(m_enum->EnumUSBDevices(), 1);
    zo::DevicePendra* d = m_enum->FindPendra("PCAL001");
    EXPECT_NE(d, nullptr);
    d->CreateCalibrationParameterLists(description);
    return *d;
  }
  HOBJ calibration(zo::DevicePendra& d) { return d.feature("SensorCalibrationData").handle(); }
  HOBJ parameter(zo::DevicePendra& d, const char* clock, unsigned index) {
    const HOBJ clocks = dftest::slotOf(calibration(d), 0);
    return dftest::slotOf(dftest::childByName(clocks, clock), index);
  }
  std::vector<uint8_t> stored(zo::DevicePendra& d) {
    const HOBJ record = d.FindUserDataEntry("!SCD");
    return record == INVALID_ID ? std::vector<uint8_t>{} : binaryOf(dftest::slotOf(record, 1));
  }

  sim::usb2::Camera m_camera;
  std::unique_ptr<zo::PendraEnumerator> m_enum;
};

TEST_F(CalibrationLists, BuildsOneSubListPerClockAndStoresChangesInTheUserData) {
  zo::DevicePendra& d = arrive();
  // The framework's "UserData" keeps its slot; the calibration list sits in a later one.
  EXPECT_EQ(dftest::nameOf(dftest::slotOf(d.entryList(), zo::desUserData)), "UserData");
  const HOBJ list = calibration(d);
  EXPECT_EQ(dftest::textParamOf(list, cpContentDescription),
            "Changes in the list will become permanent when the function 'WriteUserDataToHardware' is called");
  const HOBJ clocks = dftest::slotOf(list, 0);
  EXPECT_EQ(dftest::nameOf(clocks), "PixelClockSpecificData");
  EXPECT_EQ(dftest::nameOf(dftest::slotOf(list, 1)), "SensorCalibrationDataUpdateHandler@v");
  EXPECT_EQ(ComponentRef(clocks).listSize(), 2u);
  const HOBJ offset = parameter(d, "48000kHz", 1);
  EXPECT_EQ(dftest::nameOf(offset), "offset");
  EXPECT_EQ(dftest::getInt(offset, plMinValue), -100);
  EXPECT_EQ(dftest::getInt(offset, plMaxValue), 100);

  ASSERT_EQ(dftest::setInt(offset, -3), 0);
  ASSERT_EQ(dftest::setInt(parameter(d, "40000kHz", 0), 200), 0);
  EXPECT_EQ(d.GetCalibrationData(48000), (std::vector<int32_t>{0, -3}));
  const std::vector<uint8_t> blob = stored(d);
  ASSERT_EQ(blob.size(), 17u);
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 7), (std::vector<uint8_t>{0, 0, 2, 2, 18, 8, 0x88}));
  zo::CalibrationRecords back{{40000, {}}, {48000, {}}};
  ASSERT_TRUE(zo::DecodeCalibrationData(blob.data(), blob.size(), back, nullptr));
  EXPECT_EQ(back[40000], (std::vector<int32_t>{200, 0}));
  EXPECT_EQ(back[48000], (std::vector<int32_t>{0, -3}));
}

// Written to the camera with the user data, the values come back in a new process's entry.
TEST_F(CalibrationLists, ValuesWrittenToTheCameraComeBackAfterANewEnumeration) {
  {
    zo::DevicePendra& d = arrive();
    ASSERT_EQ(dftest::setInt(parameter(d, "40000kHz", 1), -100), 0);
    ASSERT_EQ(dftest::setInt(parameter(d, "48000kHz", 0), 255), 0);
    ASSERT_EQ(d.WriteUserDataToHardware(), 0);
  }
  m_enum.reset();
  dftest::deleteList(m_devices);
  m_devices = dftest::newRootList("Devices");
  m_enum = std::make_unique<zo::PendraEnumerator>(m_devices, nullptr);
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  zo::DevicePendra& d = *m_enum->FindPendra("PCAL001");
  d.CreateCalibrationParameterLists(kDescription);
  EXPECT_EQ(dftest::getInt(parameter(d, "40000kHz", 1)), -100);
  EXPECT_EQ(d.GetCalibrationData(48000), (std::vector<int32_t>{255, 0}));
}

TEST_F(CalibrationLists, StoredValuesReachTheListsClippedToTheLimits) {
  zo::CalibrationRecords records{{40000, {300, -7}}, {48000, {12, 100}}, {60000, {1, 1}}};
  std::vector<uint8_t> blob;
  ASSERT_TRUE(zo::EncodeCalibrationData(records, {{0, 511}, {-100, 100}}, blob, nullptr));
  m_camera.SetEeprom(7000, userDataBlock("!SCD", blob));
  zo::DevicePendra& d = arrive();
  EXPECT_EQ(dftest::getInt(parameter(d, "40000kHz", 0)), 255);  // stored 300, the maximum is now 255
  EXPECT_EQ(dftest::getInt(parameter(d, "40000kHz", 1)), -7);
  EXPECT_EQ(dftest::getInt(parameter(d, "48000kHz", 0)), 12);
  EXPECT_EQ(d.GetCalibrationData(40000), (std::vector<int32_t>{255, -7}));
  EXPECT_TRUE(d.GetCalibrationData(60000).empty());  // a clock the sensor does not offer
}

TEST_F(CalibrationLists, ABlobThatDoesNotDecodeChangesNothing) {
  zo::CalibrationRecords records{{40000, {5, 6}}, {48000, {7, 8}}};
  std::vector<uint8_t> good;
  ASSERT_TRUE(zo::EncodeCalibrationData(records, {{0, 255}, {-100, 100}}, good, nullptr));
  std::vector<uint8_t> newer = good, cut(good.begin(), good.end() - 3);
  newer[0] = 1;
  // Version 1.0, and a second record cut short.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases{{"PCAL002", newer}, {"PCAL003", cut}};
  std::vector<std::unique_ptr<sim::usb2::Camera>> cameras;
  for (const auto& [serial, blob] : cases) {
    cameras.push_back(std::make_unique<sim::usb2::Camera>());
    cameras.back()->ProgramFirmware(serial, 0x3C, 53);
    cameras.back()->SetEeprom(7000, userDataBlock("!SCD", blob));
    cameras.back()->PlugIn();
  }
  ASSERT_EQ(m_enum->EnumUSBDevices(), 2);
  for (const auto& [serial, blob] : cases) {
    zo::DevicePendra* d = m_enum->FindPendra(serial);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->FindUserDataEntry("!SCD"), INVALID_ID) << serial;
    d->CreateCalibrationParameterLists(kDescription);
    EXPECT_EQ(d->GetCalibrationData(40000), (std::vector<int32_t>{0, 0})) << serial;
    EXPECT_EQ(dftest::getInt(parameter(*d, "48000kHz", 1)), 0) << serial;
  }
  m_enum.reset();
}

// A description without clocks leaves no records: the update handler (run once its callback is in place,
// and on every call) deletes the stored blob.
TEST_F(CalibrationLists, NoRecordsDeleteTheStoredBlob) {
  m_camera.SetEeprom(7000, userDataBlock("!SCD", {0, 0, 0, 0, 18}));
  m_camera.PlugIn();
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  zo::DevicePendra& d = *m_enum->FindPendra("PCAL001");
  ASSERT_NE(d.FindUserDataEntry("!SCD"), INVALID_ID);
  d.CreateCalibrationParameterLists(" param=gain;0;255");
  EXPECT_EQ(d.FindUserDataEntry("!SCD"), INVALID_ID);
  EXPECT_EQ(dftest::callMethod(dftest::slotOf(calibration(d), 1)), 0);
  EXPECT_EQ(d.FindUserDataEntry("!SCD"), INVALID_ID);
}

}  // namespace
