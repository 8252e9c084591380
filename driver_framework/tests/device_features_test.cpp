// Device function object defaults and feature building blocks (firmware update list, request timeout,
// transfer pixel format, read callbacks), content descriptors and calibration data of the driver object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "driver_framework/image_layout_2d.h"
#include "driver_framework/pixel_format.h"
#include "driver_unit_fixture.h"
#include "support/exceptions.h"

namespace zo::unit {
namespace {

using Dictionary = std::vector<std::pair<std::string, int>>;

UnitOptions NoWorker() {
  UnitOptions options;
  options.startWorker = false;
  return options;
}

int IntParam(HOBJ h, int param) {
  UParam out{};
  EXPECT_EQ(zoCompGetParam(h, param, nullptr, 0, &out, 1, 0), 0);
  return out.value.intVal;
}

Dictionary DictionaryOf(HOBJ h) {
  Dictionary entries;
  const int size = IntParam(h, cpDictSize);
  for (int i = 0; i < size; ++i) {
    UParam in{};
    in.type = ptUInt;
    in.value.uintVal = unsigned(i);
    UParam out[2]{};
    EXPECT_EQ(zoCompGetParam(h, cpDictEntry, &in, 1, out, 2, 0), 0);
    entries.emplace_back(out[0].value.pStr ? out[0].value.pStr : "", out[1].value.intVal);
  }
  return entries;
}

// A write with caller rights, as an application makes it.
int CallerWrite(HOBJ h, int32_t value) {
  UValue slot{};
  slot.intVal = value;
  ValBuffer buffer{vtInt, 1, &slot};
  return zoPropSetVal(h, &buffer, 0, smPlain, nullptr, 0, 0);
}

int CallMethod(HOBJ method) {
  int64_t result = 0;
  EXPECT_EQ(zoMethCall(method, nullptr, 0, &result, 0), 0);
  return int(result);
}

// "position:name" of every live component of a list.
std::vector<std::string> ChildNames(HOBJ list) {
  std::vector<std::string> names;
  for (unsigned int i = 0; i < 16; ++i) {
    const HOBJ h = HOBJ((uint32_t(ComponentRef(list).firstChild()) & 0xFFFF0000u) | i);
    UParam out{};
    if (zoCompGetParam(h, cpName, nullptr, 0, &out, 1, 0) == 0 && out.value.pStr) {
      names.push_back(std::to_string(i) + ":" + out.value.pStr);
    }
  }
  return names;
}

// ---------------------------------------------------------------------------------------------
// Defaults

TEST_F(DriverUnitTest, DeviceFunctionObjectDefaultsSayNotAvailable) {
  UnitDriver& driver = Open(NoWorker());
  CDeviceFuncObj& device = driver.Device();
  EXPECT_EQ(device.Prepare(nullptr), 0);
  EXPECT_EQ(device.UpdateBufferLayout(nullptr), -2127);
  EXPECT_EQ(driver.AcquisitionStart(), -2127);
  EXPECT_EQ(driver.AcquisitionStop(), -2127);
  EXPECT_FALSE(driver.IsDefectivePixelReadSupported());
  EXPECT_FALSE(driver.IsDefectivePixelWriteSupported());
  std::vector<int32_t> x{5}, y{6};
  EXPECT_EQ(driver.ReadDefectivePixelDataFromDevice(x, y), -2127);
  EXPECT_EQ(driver.WriteDefectivePixelDataToDevice(x, y), -2127);
  EXPECT_EQ(x, std::vector<int32_t>{5});
  EXPECT_EQ(device.UpdateDeviceFirmware(), -2126);
  EXPECT_EQ(device.CDeviceFuncObj::VerifyFirmwareChecksum(), -2126);
  for (int code : {0, 1, 4, 99}) EXPECT_EQ(device.CDeviceFuncObj::DeviceControl(code, &x, 1), 0) << code;
  EXPECT_EQ(x, std::vector<int32_t>{5});
  EXPECT_EQ(device.OnDeviceTemperatureRead(), 0);
  EXPECT_EQ(device.GetTransferPixelFormat(), -1);
}

// ---------------------------------------------------------------------------------------------
// Firmware update list

struct FirmwareOptions {
  bool sameVersion, downgrade, breakingChange;
  std::vector<std::string> names;
};

class FirmwareListTest : public DriverUnitTest, public ::testing::WithParamInterface<FirmwareOptions> {};

TEST_P(FirmwareListTest, HoldsTheMethodsTheStatusTheListenerAndTheChosenOptions) {
  const FirmwareOptions& o = GetParam();
  UnitDriver& driver = Open(NoWorker());
  const HOBJ list = driver.Device().CreateFirmwareUpdateList(o.sameVersion, o.downgrade, o.breakingChange);
  EXPECT_EQ(ChildNames(list), o.names);
  // Every "System" list derived from the base carries it.
  const HOBJ status = System("FirmwareUpdate/UpdateStatusMessage");
  ASSERT_NE(status, -1);
  EXPECT_EQ(ComponentRef(status).readStringValue(), "Idle");
  EXPECT_EQ(FlagsOf(status), cfReadAccess | cfFixedSize);
  EXPECT_EQ(IntParam(status, cpVisibility), cvGuru);
  EXPECT_EQ(FlagsOf(list) & 0xFF, cfReadAccess | cfWriteAccess | cfDisallowSerialize);
  for (const char* name : {"ProgressListenerAddress", "ProgressListenerUserDataAddress"}) {
    const HOBJ p = System(std::string("FirmwareUpdate/") + name);
    EXPECT_EQ(FlagsOf(p), cfReadAccess | cfFixedSize | cfInvisible) << name;
    EXPECT_EQ(IntParam(p, cpVisibility), cvInvisible) << name;
    EXPECT_EQ(ComponentRef(p).readP(), nullptr) << name;
  }
  const struct {
    const char* name;
    bool present;
    int value;
  } options[] = {{"ForceOverrideSameVersion", o.sameVersion, 1},
                 {"ForceDowngrade", o.downgrade, 0},
                 {"ForceBreakingChange", o.breakingChange, 0}};
  for (const auto& option : options) {
    const HOBJ p = System(std::string("FirmwareUpdate/") + option.name);
    ASSERT_EQ(p != -1, option.present) << option.name;
    if (!option.present) continue;
    EXPECT_EQ(ComponentRef(p).readI(), option.value) << option.name;
    EXPECT_EQ(FlagsOf(p), cfReadAccess | cfWriteAccess | cfFixedSize) << option.name;
    EXPECT_EQ(DictionaryOf(p), (Dictionary{{"No", 0}, {"Yes", 1}})) << option.name;
    EXPECT_EQ(IntParam(p, cpRepresentation), crBoolean) << option.name;
    EXPECT_EQ(IntParam(p, cpVisibility), cvGuru) << option.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, FirmwareListTest,
    ::testing::Values(
        FirmwareOptions{false, false, false,
                        {"0:UpdateDeviceFirmware@i", "1:VerifyDeviceFirmwareChecksum@i", "3:ProgressListenerAddress",
                         "4:ProgressListenerUserDataAddress", "10:UpdateStatusMessage"}},
        FirmwareOptions{true, true, true,
                        {"0:UpdateDeviceFirmware@i", "1:VerifyDeviceFirmwareChecksum@i", "3:ProgressListenerAddress",
                         "4:ProgressListenerUserDataAddress", "7:ForceBreakingChange", "8:ForceOverrideSameVersion",
                         "9:ForceDowngrade", "10:UpdateStatusMessage"}},
        FirmwareOptions{false, true, false,
                        {"0:UpdateDeviceFirmware@i", "1:VerifyDeviceFirmwareChecksum@i", "3:ProgressListenerAddress",
                         "4:ProgressListenerUserDataAddress", "9:ForceDowngrade", "10:UpdateStatusMessage"}}));

TEST_F(DriverUnitTest, FirmwareMethodsRunTheDeviceOperations) {
  UnitDriver& driver = Open(NoWorker());
  driver.Device().CreateFirmwareUpdateList(false, false, false);
  EXPECT_EQ(CallMethod(System("FirmwareUpdate/UpdateDeviceFirmware@i")), -2126);
  EXPECT_EQ(CallMethod(System("FirmwareUpdate/VerifyDeviceFirmwareChecksum@i")), 7);
}

// The listener is a code address the driver calls: applications cannot set it, library code can.
int32_t StopListener(void*, const void*, int32_t) { return 1; }

TEST_F(DriverUnitTest, OnlyLibraryCodeSetsTheProgressListener) {
  UnitDriver& driver = Open(NoWorker());
  driver.Device().CreateFirmwareUpdateList(false, false, false);
  const HOBJ listener = System("FirmwareUpdate/ProgressListenerAddress");
  UValue slot{};
  auto* function = &StopListener;
  std::memcpy(&slot.pVal, &function, sizeof(slot.pVal));
  ValBuffer buffer{vtPtr, 1, &slot};
  EXPECT_NE(zoPropSetVal(listener, &buffer, 0, smPlain, nullptr, 0, 0), 0);
  EXPECT_EQ(driver.DoFirmwareUpdateInfoCallback(1, 1, 0.0), 0);
  ASSERT_EQ(zoPropSetVal(listener, &buffer, 0, smPlain, nullptr, 0, 1), 0);
  EXPECT_EQ(driver.DoFirmwareUpdateInfoCallback(1, 1, 0.0), 1);
  EXPECT_NE(ComponentRef(System("FirmwareUpdate/UpdateStatusMessage")).readStringValue().find("did return 1"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Request timeout and transfer pixel format

TEST_F(DriverUnitTest, RequestTimeoutTakesZeroAndAboveOnly) {
  UnitDriver& driver = Open(NoWorker());
  const HOBJ timeout = driver.Device().RegisterImageRequestTimeout(driver.GetSystemList(), 12);
  EXPECT_EQ(timeout, System("ImageRequestTimeout_ms"));
  EXPECT_EQ(ComponentRef(timeout).readI(), 0);
  EXPECT_EQ(ComponentRef(timeout).readS(), "0 ms");
  EXPECT_EQ(ComponentRef(timeout).readI(plMaxValue), 0x7FFFFFFF);
  EXPECT_EQ(FlagsOf(timeout), cfReadAccess | cfWriteAccess | cfFixedSize);
  EXPECT_EQ(IntParam(timeout, cpVisibility), cvExpert);
  EXPECT_EQ(IntParam(timeout, cpRepresentation), crLogarithmic);
  EXPECT_NE(CallerWrite(timeout, -1), 0);
  EXPECT_EQ(CallerWrite(timeout, 0x7FFFFFFF), 0);
  EXPECT_EQ(CallerWrite(timeout, 0), 0);
}

TEST_F(DriverUnitTest, TransferPixelFormatsAreOfferedOnceAndOnlyOnceThePropertyExists) {
  UnitDriver& driver = Open(NoWorker());
  CDeviceFuncObj& device = driver.Device();
  device.AddTransferPixelFormat(ibpfMono16);  // recorded only: there is no property yet
  const HOBJ format = device.RegisterTransferPixelFormat(driver.GetSystemList(), 13);
  EXPECT_EQ(device.RegisterTransferPixelFormat(driver.GetDeviceSpecificBaseList(), 2), format);
  EXPECT_EQ(ComponentRef(format).readI(), -1);
  EXPECT_EQ(FlagsOf(format), cfReadAccess | cfWriteAccess | cfFixedSize);
  device.AddTransferPixelFormat(ibpfMono8);
  device.AddTransferPixelFormat(ibpfMono8);
  device.AddTransferPixelFormat(ibpfMono16);
  device.AddTransferPixelFormat(ibpfRGB888Packed);
  EXPECT_EQ(DictionaryOf(format), (Dictionary{{"Auto", -1}, {"Mono8", 1}, {"RGB888Packed", int(ibpfRGB888Packed)}}));
  EXPECT_THROW(device.AddTransferPixelFormat(99), EImageLayout);
  EXPECT_EQ(DictionaryOf(format).size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Read callbacks

TEST_F(DriverUnitTest, ReadCallbackIsCreatedOnceRunsOnEveryReadAndIsDeletedWithTheDevice) {
  UnitDriver& driver = Open(NoWorker());
  UnitFuncObj& device = driver.Device();
  const HCALLBACK callback =
      device.GetCallback(device.m_pDigitalInputsReadCallback, &CDeviceFuncObj::DigitalInputsReadCallback);
  EXPECT_EQ(device.GetCallback(device.m_pDigitalInputsReadCallback, &CDeviceFuncObj::DeviceTemperatureReadCallback),
            callback);
  const HOBJ input = ComponentRef(driver.GetSystemList()).registerProperty("DigitalInputs", vtInt, cfReadAccess, 1,
                                                                           "", 14).handle();
  ASSERT_EQ(zoCompAttachCallback(input, callback, 0), 0);
  ComponentRef(input).readI();
  ComponentRef(input).readI();
  EXPECT_EQ(device.m_digitalInputReads, 2);
  EXPECT_EQ(device.m_lastDigitalInputRead, input);
  ASSERT_EQ(zoCompDetachCallback(input, callback, 0), 0);
  m_driver.reset();
  EXPECT_NE(zoCompDeleteCallback(callback, 0), 0) << "the device deleted its callback object";
}

// ---------------------------------------------------------------------------------------------
// Content descriptors

std::string Descriptor(HOBJ list) { return ComponentRef(list).getStringParam(cpContentDescriptor); }

TEST_F(DriverUnitTest, ContentDescriptorsNameFamilyOrProductAndInterfaceLayout) {
  UnitDriver& driver = Open(NoWorker());
  const HOBJ data = driver.GetDriverDataList();
  EXPECT_EQ(Descriptor(data), "UnitFamily data");
  driver.ApplyInterfaceLayoutContentDescriptor();
  EXPECT_EQ(Descriptor(data), "UnitProduct data(interface layout: DeviceSpecific)");
  EXPECT_EQ(ComponentRef(data).getStringParam(cpContentDescription), Descriptor(data));
  driver.SetContentDescriptor("Own data");
  EXPECT_EQ(Descriptor(data), "Own data");
  EXPECT_EQ(ComponentRef(data).getStringParam(cpContentDescription), "Own data");
  driver.ApplyFamilyContentDescriptor();
  EXPECT_EQ(Descriptor(data), "UnitFamily data");
}

// A stored setting loads only into a tree with the descriptor it was stored with.
TEST_F(DriverUnitTest, SettingStoredUnderOtherDescriptorIsRefused) {
  UnitDriver& driver = Open(NoWorker());
  const std::string file = m_root + "/family.xml";
  ASSERT_EQ(driver.SaveSettings(file, sfFile, 0), 0);
  driver.ApplyInterfaceLayoutContentDescriptor();
  EXPECT_NE(driver.LoadSettings(file, sfFile, 0, false), 0);
  driver.ApplyFamilyContentDescriptor();
  EXPECT_EQ(driver.LoadSettings(file, sfFile, 0, false), 0);
}

// ---------------------------------------------------------------------------------------------
// Calibration data

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(seed + i * 37);
  return bytes;
}

TEST_F(DriverUnitTest, CalibrationDataRoundTripsPerEntryAndThroughAStoredSetting) {
  UnitDriver& driver = Open(NoWorker());
  const size_t sizes[] = {1, 1000, 3};
  for (int entry = 0; entry < 3; ++entry) {
    const auto bytes = Bytes(sizes[entry], uint8_t(entry * 80));
    ASSERT_EQ(driver.WriteCalibrationData(entry, bytes.data(), bytes.size()), 0);
  }
  const std::string file = m_root + "/calibration.xml";
  ASSERT_EQ(driver.SaveSettings(file, sfFile, 0), 0);
  driver.WriteCalibrationData(0, "x", 1);
  driver.WriteCalibrationData(1, "y", 1);
  ASSERT_EQ(driver.LoadSettings(file, sfFile, 0, false), 0);
  for (int entry = 0; entry < 3; ++entry) {
    SCOPED_TRACE(entry);
    const auto expected = Bytes(sizes[entry], uint8_t(entry * 80));
    ASSERT_EQ(driver.GetCalibrationDataSize(entry), int(expected.size()));
    std::vector<uint8_t> read(expected.size());
    ASSERT_EQ(driver.ReadCalibrationData(entry, read.data(), read.size()), 0);
    EXPECT_EQ(read, expected);
  }
  ASSERT_EQ(driver.WriteCalibrationData(2, nullptr, 0), 0);
  EXPECT_EQ(driver.GetCalibrationDataSize(2), 0);
  EXPECT_EQ(driver.ReadCalibrationData(2, nullptr, 0), 0);
}

TEST_F(DriverUnitTest, CalibrationDataThatDoesNotFillTheBufferExactlyIsRefused) {
  UnitDriver& driver = Open(NoWorker());
  const auto bytes = Bytes(16, 1);
  ASSERT_EQ(driver.WriteCalibrationData(0, bytes.data(), bytes.size()), 0);
  for (size_t size : {size_t(15), size_t(17), size_t(0)}) {
    std::vector<uint8_t> read(size + 1, 0xEE);
    EXPECT_THROW(driver.ReadCalibrationData(0, read.data(), size), ESizeMismatch) << size;
    EXPECT_EQ(read, std::vector<uint8_t>(size + 1, 0xEE)) << size;
  }
  // A stored text that is no binary encoding.
  const HOBJ stored = Find(driver.GetDriverDataList(), "ImagingSubsystem/DeviceSpecificData/DefectiveFilterParameter");
  ASSERT_NE(stored, -1);
  ComponentRef(stored).writeS("YWJ");
  std::vector<uint8_t> read(16, 0xEE);
  EXPECT_THROW(driver.ReadCalibrationData(0, read.data(), read.size()), Ezo);
  EXPECT_EQ(read, std::vector<uint8_t>(16, 0xEE));
  EXPECT_THROW(driver.ReadCalibrationData(0, nullptr, 16), Ezo);
  for (int index : {-1, 3}) {
    EXPECT_THROW(driver.GetCalibrationDataSize(index), EComponentNotFound) << index;
    EXPECT_THROW(driver.WriteCalibrationData(index, bytes.data(), bytes.size()), EComponentNotFound) << index;
  }
}

}  // namespace
}  // namespace zo::unit
