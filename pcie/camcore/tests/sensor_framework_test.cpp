// The sensor framework: sensorInit from the sensor board's EEPROM on the simulated camera, the
// sensor types, the init-value references and the EEPROM record's write and verify.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "camcore/capabilities.h"
#include "camcore/sensor_framework.h"
#include "camcore/imx_v4.h"

namespace {

// The 39 types of this build's init-value reference table (register tables left empty).
std::vector<SensorInitValueReference> BuildTable() {
  // 3 + 23 + 8 + 4 + 1 entries make the 39 that SetUp checks. The gaps matter to the tests: 73, 82
  // and 87 to 90 have no entry.
  std::vector<SensorInitValueReference> table;
  auto add = [&](int type) { table.push_back({type, {nullptr, nullptr, nullptr, nullptr}}); };
  for (int t : {39, 45, 46}) add(t);
  for (int t = 50; t <= 72; ++t) add(t);
  for (int t = 74; t <= 81; ++t) add(t);
  for (int t = 83; t <= 86; ++t) add(t);
  add(251);
  return table;
}
const std::vector<SensorInitValueReference> g_table = BuildTable();

// Counts driver runs, so a test can tell a driver that was skipped from one whose settings were
// replaced afterwards. SetUp clears it.
int g_v4Runs = 0;

}  // namespace

// A fourth-generation driver as such a driver fills the record and the table.
int IMXv4Init() {
  // The function stands between the two unnamed namespaces to keep external linkage; inside one of
  // them the framework's call to IMXv4Init could not bind to it.
  ++g_v4Runs;
  SensorParameter* p = sensorGetSensorParameter();
  p->sensorWidth = 2472;
  p->sensorHeight = 2064;
  internalSensorInitWindowRegisters();
  p->widthIncrement = 10;
  // Both flags start at 1 so that their value of 0 after sensorInit shows they were withdrawn and
  // not merely left unset. The temperature function below serves the same check.
  p->sequencerSupported = 1;
  p->sequencedScalingSupported = 1;
  g_pSensorFunction[sensorslot::sensorReadInternalTemperatureSensor] = [](intptr_t, intptr_t, intptr_t,
                                                                          intptr_t) { return 42; };
  // Rates are in frames per 100 seconds, so 5000 stands for 50 frames per second.
  g_pSensorFunction[sensorslot::sensorCalculateMaxFPS] = [](intptr_t, intptr_t, intptr_t, intptr_t) {
    return 5000;
  };
  return 0;
}

namespace {

class SensorFramework : public boardtest::BoardTest {
 protected:
  void SetUp() override {
    settings.barLength = 0x100000;  // every function the tests reach, the I2C master at 0x50000 included
    BoardTest::SetUp();
    ASSERT_EQ(g_table.size(), 39u);
    // Installed again for every test, because InitValueReferences replaces the table with a local
    // array of one entry.
    SensorSetInitValueReferences(g_table.data(), static_cast<int>(g_table.size()));
    // sensorInit works on the fixture's own arrays through these pointers, so a test can preset a
    // register before the call and inspect it afterwards.
    control.readOnlySegment = readOnly;
    control.acquisitionSegment = acquisition;
    control.imageFormatSegment = imageFormat;
    ASSERT_EQ(CAPS_STD_Open(&caps), 0);
    control.caps = &caps;
    g_v4Runs = 0;
  }
  void TearDown() override {
    sensorUninit();
    BoardTest::TearDown();
  }
  void StoreRecord(uint16_t type, uint16_t colour, uint16_t major, uint16_t minor) {
    // The record takes 10 bytes: four 16-bit fields and two single bytes. Type is at byte 0 and
    // the minor revision at byte 6, the offsets that RecordWriteVerifiesThroughTheEeprom looks at.
    // Storing it changes only the EEPROM; the framework sees it at the next sensorInit.
    const SensorInfoRecord r = {type, colour, major, minor, {0, 0}};
    std::vector<uint8_t> bytes(10);
    std::memcpy(bytes.data(), &r, 10);
    camera->SensorEeprom().Load(0, bytes);
  }
  // Returns the framework's cached record, not the EEPROM's contents. The write tests compare the
  // two separately.
  SensorInfoRecord Cached() {
    SensorInfoRecord r;
    GetSensorInfo(reinterpret_cast<uint8_t*>(&r));
    return r;
  }
  uint8_t readOnly[1392] = {};
  uint8_t acquisition[1740] = {};
  uint8_t imageFormat[320] = {};
  // The offset is in bytes, not words.
  int32_t ImageFormatWord(uint32_t offset) {
    int32_t v;
    std::memcpy(&v, imageFormat + offset, 4);
    return v;
  }
  CapabilityStore caps = {};
  SensorCtrlStruct control = {};
};

TEST_F(SensorFramework, NamesAndPixelSizes) {
  const struct {
    int type;
    const char* name;
    float size;  // 0: not set
  } cases[] = {{39, "IMX174", 5.86f}, {63, "IMX420", 4.5f}, {68, "IMX250_POL", 3.45f}, {74, "IMX530", 2.74f},
               {87, "IMX545", 2.74f}, {100, "GMAX3265", 0},   {251, "!! error !!", -1.0f}, {254, "LOOPBACK_ADAPTER", 0},
               {0, "Unknown", 0},     {73, "Unknown", 0}};
  for (const auto& c : cases) {
    EXPECT_STREQ(GetSensorName(c.type), c.name) << c.type;
    float size = 0;
    // The call reports whether a size is set. Type 251 counts as set although its size is -1.0, so
    // a caller can't take success to mean a usable size.
    EXPECT_EQ(GetSensorPixelSize(c.type, &size), c.size != 0) << c.type;
    if (c.size != 0) {
      EXPECT_FLOAT_EQ(size, c.size) << c.type;
    }
  }
}

TEST_F(SensorFramework, InitValueReferences) {
  EXPECT_EQ(SensorDefinedInInitValueReferences(63), 1);
  EXPECT_EQ(SensorDefinedInInitValueReferences(251), 0) << "in the table, but 251 and above never count";
  EXPECT_EQ(SensorDefinedInInitValueReferences(87), 0) << "named, without an entry";
  // Only the addresses of these two matter. Being static, they can also be used by the loader
  // lambda below without a capture.
  static const int common = 1, eight = 2;
  const SensorInitValueReference mine[] = {{63, {&common, &eight, nullptr, nullptr}}};
  SensorSetInitValueReferences(mine, 1);
  EXPECT_EQ(SensorLoadInitValue(63, 0), &common);
  EXPECT_EQ(SensorLoadInitValue(63, 1), &eight);
  // An entry holds four tables, so index 4 is past the end and gives null, as does a type without
  // an entry.
  EXPECT_EQ(SensorLoadInitValue(63, 4), nullptr);
  EXPECT_EQ(SensorLoadInitValue(64, 0), nullptr);
  SensorOverwriteInitValueLoader([](int32_t, int32_t) -> const void* { return &eight; });
  // A replaced loader bypasses the table altogether: type 99 has no entry and still gets a value.
  EXPECT_EQ(SensorLoadInitValue(99, 3), &eight);
  SensorOverwriteInitValueLoader(nullptr);
  EXPECT_EQ(SensorLoadInitValue(63, 0), nullptr) << "no loader";
  // The loader is global state, so the default has to be put back or later tests in this process
  // would run without one.
  SensorOverwriteInitValueLoader(SensorDefaultInitValueLoader);
}

TEST_F(SensorFramework, RejectsMissingControl) {
  EXPECT_EQ(sensorInit(nullptr, nullptr, nullptr), -1);
  SensorCtrlStruct noCaps = control;
  noCaps.caps = nullptr;
  EXPECT_EQ(sensorInit(&noCaps, nullptr, nullptr), -1);
}

TEST_F(SensorFramework, UnrecognisedSensorsFallBack) {
  // 251 is in the table but absent; 87 is named without an entry; 0 is a blank or unreadable record.
  for (uint16_t type : {251, 87, 0}) {
    StoreRecord(type, 0, 1, 2);
    // An unrecognised sensor is not an error: sensorInit returns 0 and leaves a usable 256 by 256
    // default. Callers have to look at the type or the message to notice it.
    ASSERT_EQ(sensorInit(&control, nullptr, nullptr), 0) << type;
    const SensorParameter* p = sensorGetSensorParameter();
    EXPECT_EQ(p->sensorInfo.type, type);
    EXPECT_EQ(p->sensorWidth, 256);
    EXPECT_EQ(p->sensorHeight, 256);
    EXPECT_EQ(ImageFormatWord(0x20), 256);
    EXPECT_EQ(ImageFormatWord(0x2C), 0);
    EXPECT_EQ(p->minWidth, 16);
    EXPECT_EQ(p->pixelClock, 20000);
    EXPECT_EQ(sensorGetCurrentMaxSensorFP100S(), 1000) << "10 frames per second";
    EXPECT_EQ(sensorGetTemporaryFrameRate(), 1000);
    EXPECT_EQ(p->updateFlags, 3);
    EXPECT_EQ(p->triggerOverlap, 0);
    // The default function stores the mode even though it returns -1.
    EXPECT_EQ(g_pSensorFunction[sensorslot::sensorSetExposeMode](2, 0, 0, 0), -1);
    EXPECT_EQ(p->exposureMode, 2);
    // This slot is null and not sensorFuncNotImplemented, so code that calls through the table
    // must check for both.
    EXPECT_EQ(g_pSensorFunction[sensorslot::sensorGetExposureStartDelay], nullptr);
  }
  // 251 tells its type in the message.
  StoreRecord(251, 0, 0, 0);
  ASSERT_EQ(sensorInit(&control, nullptr, nullptr), 0);
  char message[128] = {};
  GetSensorMessage(message);
  EXPECT_STREQ(message, "Unknown sensor type (251) in sensor eeprom!!!\n");
  // A sensor board without its EEPROM reads as type 0.
  camera->I2c().Detach(0, 0xA4);
  // The EEPROM still held type 251 before it was detached, yet initialisation succeeds without
  // being able to read it.
  ASSERT_EQ(sensorInit(&control, nullptr, nullptr), 0);
  EXPECT_EQ(sensorGetSensorParameter()->sensorWidth, 256);
}

TEST_F(SensorFramework, DriverRunsThenSequencerAndTemperatureAreWithdrawn) {
  StoreRecord(74, 1, 3, 4);
  ASSERT_EQ(sensorInit(&control, nullptr, nullptr), 0);
  EXPECT_EQ(g_v4Runs, 1);
  const SensorParameter* p = sensorGetSensorParameter();
  EXPECT_EQ(p->sensorWidth, 2472);
  EXPECT_EQ(p->widthIncrement, 10);
  // sensorInit copies the driver's dimensions into the image format registers; the fallback would
  // leave 256 here.
  EXPECT_EQ(ImageFormatWord(0x20), 2472) << "Width";
  EXPECT_EQ(ImageFormatWord(0x24), 2064) << "Height";
  EXPECT_EQ(p->sequencerSupported, 0);
  EXPECT_EQ(p->sequencedScalingSupported, 0);
  EXPECT_EQ(DoesSensorSupportSequenceredScaling(), 0);
  EXPECT_EQ(g_pSensorFunction[sensorslot::sensorReadInternalTemperatureSensor], &sensorFuncNotImplemented);
  EXPECT_EQ(sensorGetTemporaryFrameRate(), 5000) << "the driver's maximum frame rate";
  EXPECT_EQ(p->sensorInfo.colourMode, 1);
  EXPECT_EQ(p->sensorInfo.revisionMinor, 4);
  // Types 87 to 90 have this driver but no table entry: it does not run.
  StoreRecord(88, 0, 0, 0);
  ASSERT_EQ(sensorInit(&control, nullptr, nullptr), 0);
  // The count stays at 1 from the first sensorInit, which shows the driver was skipped. The width
  // also falls back from 2472 to 256, so nothing of the previous sensor's size survives a new
  // initialisation.
  EXPECT_EQ(g_v4Runs, 1);
  EXPECT_EQ(sensorGetSensorParameter()->sensorWidth, 256);
}

TEST_F(SensorFramework, ControllerTraceOnTheCamera) {
  using Trace = std::vector<std::pair<uint64_t, uint32_t>>;
  // Keeps the writes that fall in the controller's range, 0x20000 up to but not including 0x22000,
  // in order and with addresses relative to its base.
  auto controllerWrites = [&] {
    Trace t;
    for (auto& w : camera->Registers().WriteLog())
      if (w.first >= 0x20000 && w.first < 0x22000) t.emplace_back(w.first - 0x20000, w.second);
    return t;
  };
  const Trace reset = {{0, 0}, {4096, 0x20000000}, {6144, 0x20000000}, {0, 3}, {256, 10000}};
  // The first frame rate: generator off, the limit bit set.
  const Trace firstRate = {{0, 0x20000003}};
  StoreRecord(0, 0, 0, 0);
  // Cleared right before sensorInit, so the log holds that call's writes alone.
  camera->Registers().ClearLog();
  ASSERT_EQ(sensorInit(&control, nullptr, nullptr), 0);
  Trace unknown = reset;
  // The unknown sensor's trace is compared whole, six writes in all. The last one is the control
  // word 3 from the reset with 0x20000000 added.
  unknown.insert(unknown.end(), firstRate.begin(), firstRate.end());
  EXPECT_EQ(controllerWrites(), unknown) << "one lane per pixel: no mode word";
  // Ten lanes: mode word 512 after the driver and the common IMX configuration, then the first
  // frame rate with the limit bit on the configured control word.
  StoreRecord(74, 0, 0, 0);
  camera->Registers().ClearLog();
  ASSERT_EQ(sensorInit(&control, nullptr, nullptr), 0);
  const Trace tenLanes = controllerWrites();
  // Guards the indexing below, which needs the reset writes at the front and two more at the end.
  // What the driver and the common configuration write in between is left open.
  ASSERT_GE(tenLanes.size(), reset.size() + 2);
  EXPECT_EQ(Trace(tenLanes.begin(), tenLanes.begin() + reset.size()), reset);
  EXPECT_EQ(tenLanes[tenLanes.size() - 2], Trace::value_type(320, 512));
  EXPECT_EQ(tenLanes.back().first, 0u);
  // Only the limit bit is compared, since the rest of the control word comes from the
  // configuration.
  EXPECT_EQ(tenLanes.back().second & 0x20000000u, 0x20000000u);
}

TEST_F(SensorFramework, CapabilitiesFollowColourAndType) {
  const struct {
    uint16_t type, colour;
    // Grey and Bayer follow the colour field and exclude each other. Low latency follows the type:
    // 39 and 71 lack it, while the unknown type 0 has it.
    int grey, bayer, lowLatency;
  } cases[] = {{74, 1, 0, 1, 1}, {74, 0, 1, 0, 1}, {39, 0, 1, 0, 0}, {71, 1, 0, 1, 0}, {0, 0, 1, 0, 1}};
  for (const auto& c : cases) {
    // Opened anew for each case, so that capabilities set for the previous sensor don't count for
    // this one.
    ASSERT_EQ(CAPS_STD_Open(&caps), 0);
    StoreRecord(c.type, c.colour, 0, 0);
    // Any value but 0 will do: the check at the end of the loop shows that sensorInit resets it.
    acquisition[0x70] = 5;  // TriggerMode of the first selector
    ASSERT_EQ(sensorInit(&control, nullptr, nullptr), 0);
    EXPECT_EQ(CAPS_ReadBit(&caps, 400, 1), c.grey) << c.type;
    EXPECT_EQ(CAPS_ReadBit(&caps, 400, 2), c.bayer) << c.type;
    EXPECT_EQ(CAPS_ReadBit(&caps, 320, 0), c.lowLatency) << c.type;
    for (uint32_t bit : {0u, 1u, 2u, 3u, 13u}) EXPECT_EQ(CAPS_ReadBit(&caps, 328, bit), 1) << bit;
    EXPECT_EQ(CAPS_ReadBit(&caps, 328, 10), 0) << "no IO program destination 1";
    EXPECT_EQ(CAPS_ReadBit(&caps, 216, 0), 1);
    EXPECT_EQ(CAPS_ReadBit(&caps, 36, 0), 1);
    EXPECT_EQ(acquisition[0x70], 0);
  }
}

TEST_F(SensorFramework, MinimumWidthRoundsUpToTheFpgaStep) {
  const struct {
    int32_t minWidth;
    uint8_t step;
    int32_t rounded;
  } cases[] = {{16, 32, 32}, {32, 32, 64}, {16, 0xFF, 16}, {16, 10, 20}};
  // The result is the next multiple above the minimum, even when the minimum is a multiple
  // already: 32 with step 32 gives (32 / 32 + 1) * 32 = 64, and 16 with step 10 gives 20. A step
  // of 0xFF leaves the minimum unchanged.
  for (const auto& c : cases) EXPECT_EQ(sensorRoundMinWidthToStep(c.minWidth, c.step), c.rounded);
}

TEST_F(SensorFramework, RecordWriteVerifiesThroughTheEeprom) {
  StoreRecord(63, 0, 1, 0);
  ASSERT_EQ(sensorInit(&control, nullptr, nullptr), 0);
  const SensorInfoRecord updated = {65, 1, 2, 3, {9, 8}};
  EXPECT_EQ(SE_WriteSensorInfo(reinterpret_cast<const uint8_t*>(&updated), 1), 0);
  EXPECT_EQ(Cached().type, 65);
  EXPECT_EQ(camera->SensorEeprom().Contents()[0], 65);
  // Item 20 is the minor revision. The new value goes to both the cache and the EEPROM.
  EXPECT_EQ(SE_UpdateSensorInfoFromHiddenGenICamRegisters(20, 7), 0);
  EXPECT_EQ(Cached().revisionMinor, 7);
  EXPECT_EQ(camera->SensorEeprom().Contents()[6], 7);

  const std::vector<uint8_t> before = camera->SensorEeprom().Contents();
  EXPECT_EQ(SE_UpdateSensorInfoFromHiddenGenICamRegisters(23, 1), -1);
  EXPECT_EQ(camera->SensorEeprom().Contents(), before) << "item 23 writes nothing";
  EXPECT_EQ(SE_WriteSensorInfo(nullptr, 1), -1);
  EXPECT_EQ(camera->SensorEeprom().Contents(), before) << "nothing to write from";

  // A write the EEPROM does not keep is reported; the cache holds what was read back.
  camera->SensorEeprom().SetWriteProtected(0, 10);
  const SensorInfoRecord lost = {70, 0, 0, 0, {0, 0}};
  EXPECT_NE(SE_WriteSensorInfo(reinterpret_cast<const uint8_t*>(&lost), 1), 0);
  // The cache must not keep the 70 that was sent, or it would disagree with the EEPROM.
  EXPECT_EQ(Cached().type, 65);

  uint32_t value = 0;
  uint32_t byte = 0;
  char text[8] = {};
  EXPECT_EQ(SE_ReadDeviceInfoIntoCustomRegisters(18, &value, &byte, text), 0);
  EXPECT_EQ(value, 1u);
  EXPECT_STREQ(text, "Color");
  EXPECT_EQ(SE_ReadDeviceInfoIntoCustomRegisters(22, &value, &byte, text), 0);
  // The 8 is the last byte of the updated record, so it survived the change of the minor revision.
  EXPECT_EQ(byte, 8);
  EXPECT_EQ(SE_ReadDeviceInfoIntoCustomRegisters(23, &value, &byte, text), -201);
}

TEST_F(SensorFramework, RevisionZeroFortyTwoIsNeverReplaced) {
  StoreRecord(63, 0, 0, 42);
  ASSERT_EQ(sensorInit(&control, nullptr, nullptr), 0);
  const SensorInfoRecord other = {64, 0, 1, 1, {0, 0}};
  // Nothing is write protected here; the stored revision 0.42 alone makes the write fail.
  EXPECT_NE(SE_WriteSensorInfo(reinterpret_cast<const uint8_t*>(&other), 1), 0);
  EXPECT_EQ(Cached().type, 63);
  EXPECT_EQ(Cached().revisionMinor, 42);
}

TEST_F(SensorFramework, CalibrationDataIsEightBytesAtSixteen) {
  ASSERT_EQ(sensorInit(&control, nullptr, nullptr), 0);
  uint8_t data[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(0x40 + i);
  // A direction of 1 writes and 0 reads. The length of 20 is cut to 8 without an error, and the
  // count pointer may be null.
  EXPECT_EQ(sensorEepromCalibDataReadWrite(1, data, 20, nullptr, 1), 0);
  const std::vector<uint8_t> contents = camera->SensorEeprom().Contents();
  EXPECT_EQ(std::vector<uint8_t>(contents.begin() + 16, contents.begin() + 24),
            std::vector<uint8_t>(data, data + 8));
  // 0xFF is the erased state of the EEPROM, and none of the test bytes, 0x40 to 0x53, equals it.
  EXPECT_EQ(contents[24], 0xFF) << "8 bytes moved of 20";
  uint8_t back[20] = {};
  int read = 0;
  EXPECT_EQ(sensorEepromCalibDataReadWrite(1, back, 20, &read, 0), 0);
  // The count tells how much really moved, which a caller asking for 20 can't learn from the
  // result of 0.
  EXPECT_EQ(read, 8);
  EXPECT_EQ(std::memcmp(back, data, 8), 0);
  EXPECT_EQ(sensorEepromCalibDataReadWrite(1, nullptr, 8, &read, 0), -3);
  EXPECT_EQ(sensorEepromCalibDataReadWrite(1, back, 0, &read, 0), -3);
  EXPECT_EQ(sensorEepromCalibDataReadWrite(1, back, 8, &read, 5), 0) << "other directions do nothing";
}

}  // namespace
