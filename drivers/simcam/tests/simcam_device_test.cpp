// The simulated devices through the device manager: their entries in the device list and the feature
// lists of an opened device.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "objmodel/objmodel.h"
#include "features_file.h"
#include "objmodel_room.h"
#include "support/access_layer.h"
#include "devhub_session.h"

namespace {

// Drives the simulated devices through the C interface: devices are looked up by serial, opened,
// and their properties read or written by handles found by name. The fixture tests go from device
// entry to driver handle to the setting "Base" and its "Camera" list, and findBelow, text and
// hidden turn what lies there into values that can be compared. A test that uses camera() has to
// store the result of openCamera() in m_camera first. The features file tests use no fixture,
// because the directory variable must be set before DMR_Init runs; they start and close the device
// manager themselves.
constexpr int kInvisible = 0x10;

// Depth-first search for the first component called name below list.
HOBJ findBelow(HOBJ list, const std::string& name, int depth = 8) {
  HOBJ child = -1;
  if (depth == 0 || OBJ_GetFirstChild(list, &child) != 0) return -1;
  for (; child != -1;) {
    char buffer[256] = {};
    if (OBJ_GetName(child, buffer, sizeof(buffer)) == 0 && name == buffer) return child;
    int type = 0;
    // Only components of this type are descended into; others are just compared by name.
    if (OBJ_GetType(child, &type) == 0 && type == 0x20000) {
      const HOBJ found = findBelow(child, name, depth - 1);
      if (found != -1) return found;
    }
    // Stays -1 if no sibling is reported, which ends the loop.
    HOBJ next = -1;
    if (OBJ_GetNextSibling(child, &next) != 0) break;
    child = next;
  }
  return -1;
}

// A failed read becomes a text of its own, so that a comparison fails with a readable message
// instead of stopping the test. The index picks one element of a property that holds several
// values.
std::string text(HOBJ h, int index = 0) {
  char buffer[1024] = {};
  return OBJ_GetSFormatted(h, buffer, sizeof(buffer), nullptr, index) == 0 ? buffer : "<failed>";
}

int flags(HOBJ h) {
  // The start value -1 has all bits set, so hidden() answers true if the call leaves it untouched.
  int f = -1;
  OBJ_GetFlags(h, &f);
  return f;
}

bool hidden(HOBJ h) { return (flags(h) & kInvisible) != 0; }

class SimcamDevices : public zotest::DevhubSession {
 protected:
  // Opens VD000001 and returns the "Camera" list of its setting "Base".
  HOBJ openCamera() {
    m_dev = device("VD000001");
    EXPECT_EQ(DMR_OpenDevice(m_dev, &m_drv), DMR_NO_ERROR);
    // Kept apart from the camera list because "RequestInfo" is looked up from the setting, not
    // from "Camera".
    m_base = findBelow(findBelow(m_drv, "Setting", 3), "Base", 1);
    return findBelow(m_base, "Camera", 1);
  }
  // Two levels: the list's own components and those one list further down.
  HOBJ camera(const char* name) { return findBelow(m_camera, name, 2); }

  HOBJ m_base = -1;
  HOBJ m_camera = -1;
};

TEST_F(SimcamDevices, WithoutFeaturesFileTwoDevicesAreListed) {
  unsigned int count = 0;
  ASSERT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  // Only a lower bound, since devices of other families may be listed too; the failed look-up of
  // the third serial is what limits the virtual ones to two.
  EXPECT_GE(count, 2u);
  HDEV third = -1;
  EXPECT_EQ(DMR_GetDevice(&third, dmdsmSerial, "VD000003", 0, '\x01'), DMR_DEV_NOT_FOUND);
  struct Slot {
    const char* name;
    std::string value;
  };
  for (int i = 0; i < 2; ++i) {
    const std::string serial = i == 0 ? "VD000001" : "VD000002";
    const HDEV entry = device(serial.c_str());
    ASSERT_NE(entry, -1);
    const std::vector<Slot> slots = {{"Product", "VirtualDevice"}, {"DeviceModelName", "VirtualDevice"},
                                     {"Family", "simcam"},         {"DeviceFamilyName", "simcam"},
                                     {"DriverLib", "simcam"},      {"Serial", serial},
                                     {"DeviceVersion", "1982"}};
    for (const Slot& slot : slots) EXPECT_EQ(text(findBelow(entry, slot.name, 1)), slot.value) << slot.name;
    int value = -1;
    EXPECT_EQ(OBJ_GetI(findBelow(entry, "FirmwareVersion", 1), &value, 0), 0);
    EXPECT_EQ(value, 666);
    EXPECT_EQ(OBJ_GetI(findBelow(entry, "DeviceID", 1), &value, 0), 0);
    // Device IDs count from 0 while serials count from 1: VD000001 has ID 0 and VD000002 has ID 1.
    EXPECT_EQ(value, i);
    EXPECT_EQ(OBJ_GetI(findBelow(entry, "State", 1), &value, 0), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(OBJ_GetI(findBelow(entry, "DeviceClass", 1), &value, 0), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(OBJ_GetI(findBelow(entry, "Capabilities", 1), &value, 0), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(OBJ_GetI(findBelow(entry, "DefaultRequestCount", 1), &value, 0), 0);
    EXPECT_EQ(value, 4);
  }
}

TEST_F(SimcamDevices, OpenedDeviceShowsStateAlignmentAndRequestInfo) {
  m_camera = openCamera();
  ASSERT_NE(m_camera, -1);
  const HOBJ info = findBelow(m_drv, "Info", 2);
  int value = -1;
  EXPECT_EQ(OBJ_GetI(findBelow(info, "State", 1), &value, 0), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(OBJ_GetI(findBelow(info, "CaptureBufferAlignment", 1), &value, 0), 0);
  EXPECT_EQ(value, 4096);
  const HOBJ requestInfo = findBelow(m_base, "RequestInfo", 2);
  ASSERT_NE(requestInfo, -1);
  for (const char* shown : {"FrameID", "Gain_dB", "UserData"})
    EXPECT_FALSE(hidden(findBelow(requestInfo, shown, 1))) << shown;
  // These stay in the list and can be found by name; only their invisible flag is set.
  for (const char* off : {"ExposeStart_us", "ExposeTime_us", "VideoChannel", "MissingData_pc"})
    EXPECT_TRUE(hidden(findBelow(requestInfo, off, 1))) << off;
  EXPECT_EQ(OBJ_GetI(findBelow(requestInfo, "UserData", 1), &value, 0), 0);
  EXPECT_EQ(value, 1);
}

// Defaults and visibility of a fresh setting, with the handler already run for MovingMonoRamp and Auto.
TEST_F(SimcamDevices, FreshSettingHoldsDefaultsAndFittingVisibility) {
  m_camera = openCamera();
  ASSERT_NE(m_camera, -1);
  struct Row {
    const char* name;
    const char* value;
    bool invisible;
  };
  // Visibility follows the modes: with MovingMonoRamp the image directory features and AoiMode are
  // hidden, while the ramp's padding and bit depth are shown.
  const Row rows[] = {{"BufferPartCount", "0", false},
                      {"AoiMode", "Full", true},
                      {"PixelFormat", "Auto", false},
                      {"Gain_dB", "0.000 dB", false},
                      {"TestMode", "MovingMonoRamp", false},
                      {"ChannelBitDepth", "8", false},
                      {"PaddingX", "0", false},
                      {"TapsXGeometry", "1X", false},
                      {"TapsYGeometry", "1Y", false},
                      {"FrameDelay_us", "20000", false},
                      {"ImageDirectory", "", true},
                      {"ImageType", "BMP", true},
                      {"BayerMosaicParity", "Green-red", true},
                      {"TestImageBarWidth", "32", false},
                      {"ImageRequestTimeout_ms", "0 ms", false}};
  for (const Row& row : rows) {
    const HOBJ h = camera(row.name);
    ASSERT_NE(h, -1) << row.name;
    EXPECT_EQ(text(h), row.value) << row.name;
    EXPECT_EQ(hidden(h), row.invisible) << row.name;
  }
  // rfind with position 0 can match only at the very start, so this tests the prefix and leaves
  // the rest of the text open.
  EXPECT_EQ(text(camera("UserData")).rfind("_OVLY_;_RECT_=100,100,300,300,255,0,0;", 0), 0u);
  EXPECT_FALSE(hidden(camera("UserData")));
  const HOBJ aoi = findBelow(m_camera, "Aoi", 1);
  const std::pair<const char*, const char*> aoiValues[] = {
      {"X", "0"}, {"Y", "0"}, {"W", "640"}, {"H", "480"}};
  // The rectangle is visible here although AoiMode itself is hidden.
  for (const auto& [name, value] : aoiValues) {
    EXPECT_EQ(text(findBelow(aoi, name, 1)), value) << name;
    EXPECT_FALSE(hidden(findBelow(aoi, name, 1))) << name;
  }
}

TEST_F(SimcamDevices, ModesShowAndHideTheirFeatures) {
  m_camera = openCamera();
  ASSERT_NE(m_camera, -1);
  // The order of the writes matters from here on, as each check relies on the modes set before it.
  ASSERT_EQ(OBJ_SetS(camera("TestMode"), "ImageDirectory", 0), 0);
  for (const char* shown : {"AoiMode", "ImageDirectory", "ImageType", "BayerMosaicParity"})
    EXPECT_FALSE(hidden(camera(shown))) << shown;
  for (const char* off : {"UserData", "PaddingX"}) EXPECT_TRUE(hidden(camera(off))) << off;
  const HOBJ aoi = findBelow(m_camera, "Aoi", 1);
  // AoiMode is still "Full" at this point, and in this test mode that hides the rectangle until
  // "User" is chosen below.
  EXPECT_TRUE(hidden(findBelow(aoi, "W", 1)));
  ASSERT_EQ(OBJ_SetS(camera("AoiMode"), "User", 0), 0);
  EXPECT_FALSE(hidden(findBelow(aoi, "W", 1)));
  EXPECT_FALSE(hidden(findBelow(aoi, "H", 1)));
  ASSERT_EQ(OBJ_SetS(camera("TestMode"), "MovingMonoRamp", 0), 0);
  // The packed format must show the parity feature whether its value is "Undefined" or a real
  // pattern, so both are tried.
  for (const char* parity : {"Undefined", "Red-green"}) {
    ASSERT_EQ(OBJ_SetS(camera("BayerMosaicParity"), parity, 0), 0);
    ASSERT_EQ(OBJ_SetS(camera("PixelFormat"), "Mono12Packed_V1", 0), 0);
    EXPECT_TRUE(hidden(camera("TestMode"))) << parity;
    EXPECT_TRUE(hidden(camera("ChannelBitDepth"))) << parity;
    EXPECT_FALSE(hidden(camera("BayerMosaicParity"))) << parity;
    // Back to "Auto", so that the second pass starts from the same format and the check after the
    // loop sees TestMode return.
    ASSERT_EQ(OBJ_SetS(camera("PixelFormat"), "Auto", 0), 0);
  }
  EXPECT_FALSE(hidden(camera("TestMode")));
}

TEST_F(SimcamDevices, ValuesOutsideTheLimitsAreRefused) {
  m_camera = openCamera();
  ASSERT_NE(m_camera, -1);
  // Any non-zero result counts as a refusal; the exact code is not fixed here.
  EXPECT_NE(OBJ_SetI(camera("FrameDelay_us"), -1, 0), 0);
  EXPECT_NE(OBJ_SetI(camera("PaddingX"), 64, 0), 0);
  EXPECT_NE(OBJ_SetF(camera("Gain_dB"), 13.0, 0), 0);
  EXPECT_NE(OBJ_SetI(camera("BufferPartCount"), 4, 0), 0);
  // A refused write must leave the earlier value in place, here the default 20000.
  EXPECT_EQ(text(camera("FrameDelay_us")), "20000");
}

TEST_F(SimcamDevices, PseudoFeaturesHoldTheirValues) {
  m_camera = openCamera();
  ASSERT_NE(m_camera, -1);
  const HOBJ pseudo = findBelow(m_camera, "PseudoFeatures", 1);
  ASSERT_NE(pseudo, -1);
  struct Row {
    const char* name;
    int index;
    const char* value;
  };
  // The index matters for the vector properties: index 2 of the 64-bit vector is
  // 9223372036854775807, the largest signed 64-bit value, which would not survive a detour through
  // a narrower type.
  const Row rows[] = {{"PseudoCombinableProperty", 0, "Kiwi"},
                      {"Pseudo64BitIntProp", 0, "0"},
                      {"Pseudo64BitIPProp", 0, "0xc0a80000"},
                      {"PseudoIntVectorProp", 3, "1000000000"},
                      {"PseudoIntEnumVectorProp", 3, "Third"},
                      {"PseudoInt64VectorProp", 2, "9223372036854775807"},
                      {"PseudoFloatVectorProp", 2, "1000.00000"},
                      {"PseudoFloatEnumProp", 0, "Pi"},
                      {"PseudoStringVectorProp", 0, "Hello\nBrave New"},
                      {"PseudoStringVectorProp", 2, "!"},
                      {"PseudoMethodStringBuffer", 0, ""}};
  for (const Row& row : rows)
    EXPECT_EQ(text(findBelow(pseudo, row.name, 1), row.index), row.value) << row.name;
  unsigned int size = 0;
  EXPECT_EQ(OBJ_GetBinaryBufferSize(findBelow(pseudo, "PseudoBinaryProp", 1), &size, 0), 0);
  EXPECT_EQ(size, 8u);
  void* pointer = nullptr;
  EXPECT_EQ(OBJ_GetP(findBelow(pseudo, "PseudoPointerVectorProp", 1), &pointer, 0), 0);
  // An address has no value that could be written down here, so it is only checked for not being
  // null.
  EXPECT_NE(pointer, nullptr);
}

// Writes features.xml with the list "simcam" and, when given, its "DeviceCount" into a fresh directory
// that the library reads through ZOORVANT_DUZUDAV_FEATURES_FILE_DIR.
void writeFeaturesFile(const std::filesystem::path& dir, const int* deviceCount) {
  std::vector<std::pair<const char*, int>> entries;
  // A null pointer leaves the list empty, which is how the case of an absent count differs from a
  // count of 0.
  if (deviceCount) entries.emplace_back("DeviceCount", *deviceCount);
  zotest::writeFeaturesFile(dir, "simcam", entries);
}

bool simcamDeviceListed(unsigned int number) {
  char serial[16];
  // Padded to six digits, so 5 becomes "VD000005". The buffer also holds a ten-digit number with
  // its prefix and terminator.
  std::snprintf(serial, sizeof(serial), "VD%06u", number);
  HDEV hDev = -1;
  return DMR_GetDevice(&hDev, dmdsmSerial, serial, 0, '\x01') == DMR_NO_ERROR;
}

// The number of virtual devices: counted up to 99; past that the maximum's last one tells.
unsigned int simcamDeviceCount() {
  unsigned int count = 0;
  while (count < 99 && simcamDeviceListed(count + 1)) ++count;
  if (count == 99 && simcamDeviceListed(999999)) return 999999;
  return count;
}

TEST(SimcamFeaturesFile, DeviceCountIsReadAndClamped) {
  const std::filesystem::path base =
      std::filesystem::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "features";
  struct Case {
    const char* name;
    bool hasCount;
    int deviceCount;
    unsigned int expected;
  };
  // Counts below 1 are raised to 1 and those above 999999 lowered to it, while an absent count
  // gives the default of 2. The 0 in the "absent" row is not used.
  const Case cases[] = {
      {"five", true, 5, 5},       {"zero", true, 0, 1}, {"negative", true, -3, 1}, {"absent", false, 0, 2},
      {"beyond the maximum", true, 1500000, 999999}};
  for (const Case& c : cases) {
    writeFeaturesFile(base / c.name, c.hasCount ? &c.deviceCount : nullptr);
    // Set before DMR_Init, and followed by DMR_Close in each round, so that every case starts the
    // device manager anew with its own directory.
    setenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR", (base / c.name).c_str(), 1);
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    EXPECT_EQ(simcamDeviceCount(), c.expected) << c.name;
    EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  }
  // The variable belongs to the whole process and would otherwise reach tests that expect the
  // default count.
  unsetenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR");
}

// Each device entry is a tree of lists and the object model holds 65535 for the process: a count it has no
// room for is listed without entries, so that DMR_Init succeeds, every device is counted and lists can
// still be made.
TEST(SimcamFeaturesFile, ACountBeyondTheObjectModelsRoomIsListedWithoutEntries) {
  const std::filesystem::path dir =
      std::filesystem::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "features" / "many";
  // More than 65535, so even a single list per device would not fit.
  const int count = 70000;
  writeFeaturesFile(dir, &count);
  setenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR", dir.c_str(), 1);
  // Most of the room taken beforehand.
  zotest::ListRoomFiller filler(2500);
  HDMR hDmr = 0;
  EXPECT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  // The helper stops at 99 for this count; the full number is checked through DMR_GetDeviceCount
  // below.
  EXPECT_GE(simcamDeviceCount(), 99u);
  unsigned int listed = 0;
  EXPECT_EQ(DMR_GetDeviceCount(&listed), DMR_NO_ERROR);
  EXPECT_GE(listed, unsigned(count));
  // Making one more list after the look-ups shows that listing the devices has not used up the
  // room.
  HOBJ more = -1;
  EXPECT_EQ(zoPropListCreate(&more, "More", 0, cfReadAccess | cfWriteAccess, 0), 0) << "room is left";
  zoPropListDelete(more, 1);
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  filler.release();
  unsetenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR");
}

// The entry points' own checks, called directly on the library the device manager loaded.
TEST_F(SimcamDevices, EntryPointsRefuseBadArguments) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so the calls reach
  // the instance the device manager uses and not a fresh copy. It still takes a reference, which
  // dlclose gives back.
  void* library = dlopen("libsimcam.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  using InitFn = int (*)(HOBJ, int*);
  using GetParamFn = int (*)(HOBJ, int, const UParam*, int, UParam*, int);
  using SetParamFn = int (*)(HOBJ, int, const UParam*, int);
  // The casts check nothing: the function types above must be kept equal to the library's
  // signatures by hand.
  auto init = reinterpret_cast<InitFn>(dlsym(library, "DriverInit"));
  auto getParam = reinterpret_cast<GetParamFn>(dlsym(library, "DriverGetParam"));
  auto setParam = reinterpret_cast<SetParamFn>(dlsym(library, "DriverSetParam"));
  ASSERT_TRUE(init && getParam && setParam);
  EXPECT_EQ(init(device("VD000001"), nullptr), -2108);
  UParam out{};
  EXPECT_EQ(getParam(-1, 1, nullptr, 0, &out, 1), -2120);
  // The handle is bad here as well, yet the missing value is what gets reported; with a value
  // given, the call below ends in -2120 instead.
  EXPECT_EQ(setParam(-1, 1, nullptr, 1), -2112);
  UParam value{};
  value.type = ptInt;
  EXPECT_EQ(setParam(-1, 99, &value, 1), -2120);
  dlclose(library);
}

}  // namespace
