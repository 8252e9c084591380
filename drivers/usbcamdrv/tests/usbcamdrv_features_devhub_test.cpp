// The production features of the features file through devhub: the test writes "features.xml" with a list
// "usbcamdrv" before the device manager starts, then checks the device entries (PD000101, the variant board
// PD000103) and what an open camera shows of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "devhub_session.h"
#include "features_file.h"

namespace {

constexpr int kWaitMs = 60000;

using zotest::handleIn;

bool exists(HOBJ list, const char* path) {
  HOBJ h = -1;
  return OBJ_GetHandle(list, path, &h) == 0 && h != -1;
}

std::string readS(HOBJ h) {
  char text[256] = {};
  EXPECT_EQ(OBJ_GetSFormatted(h, text, sizeof text, nullptr, 0), 0);
  return text;
}

int flags(HOBJ h) {
  int f = 0;
  EXPECT_EQ(OBJ_GetFlags(h, &f), 0);
  return f;
}

// One property of the features list: an int (with a dictionary or several values) or a text.
struct FeatureEntry {
  const char* name;
  std::vector<int> values;
  std::vector<std::pair<const char*, int>> dictionary;
  const char* text = nullptr;
};

HLIST createList(HLIST parent, const char* name) {
  HLIST list = -1;
  EXPECT_EQ(zoPropListCreate(&list, name, 0, cfReadAccess | cfWriteAccess, 0), 0);
  if (parent != -1) {
    int slot = OBJMODEL_REGISTER_APPEND;
    EXPECT_EQ(zoPropListRegisterList(parent, list, &slot, 1), 0);
  }
  return list;
}

zo::ComponentRef addProperty(HLIST list, const char* name, int type, unsigned count = 1) {
  HOBJ h = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(zoPropListRegisterProp(list, name, type, count, cfReadAccess | cfWriteAccess, "", &h, 0), 0) << name;
  return zo::ComponentRef(h);
}

void writeFeaturesFile(const std::filesystem::path& dir) {
  zotest::FeaturesFile file("usbcamdrv");
  const HLIST own = file.section();
  const FeatureEntry entries[] = {
      {"RegisterSetSerialAndTypeFunction", {1}, {}},
      {"RegisterWriteEEPROMFunction", {0}, {}},
      {"RegisterCustomFPGAFileNameProperty", {}, {}, "custom_head.bit"},
      {"DisplayQuillmereFunctions", {1}, {}},
      {"InitMode", {1}, {{"Normal", 0}, {"MemoryTest", 1}}},
      {"ShowAllowUnrecommendedFeaturesProperty", {1}, {}},
      {"CreateProductionTestRelatedFeatures", {1}, {}},
      {"I2CUnblockedReadAddresses", {0xA2, 0xA6}, {}},
  };
  for (const FeatureEntry& e : entries) {
    if (e.text) {
      addProperty(own, e.name, vtString).writeS(e.text);
      continue;
    }
    zo::ComponentRef p = addProperty(own, e.name, vtInt, unsigned(e.values.size()));
    for (const auto& [text, value] : e.dictionary) p.addTranslationEntry(text, value);
    for (size_t i = 0; i < e.values.size(); ++i) p.writeI(e.values[i], int(i));
  }
  const HLIST diagnostics = createList(own, "Diagnostics");
  addProperty(diagnostics, "MemTest", vtInt).writeI(-1);
  addProperty(diagnostics, "MemTestResult", vtString).writeS("not run");
  file.write(dir, sfFile | sfTranslationDict | sfIncludeReadOnly);
}

class UsbcamdrvFeaturesFile : public zotest::DevhubSession {
 protected:
  static void SetUpTestSuite() {
    const std::filesystem::path dir = std::filesystem::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "features";
    try {
      writeFeaturesFile(dir);
    } catch (const zo::Ezo& e) {
      FAIL() << "features file: " << e.message() << "(" << e.code() << ")";
    }
    setenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR", dir.c_str(), 1);
  }
  void open(const char* serial) {
    m_dev = device(serial);
    ASSERT_NE(m_dev, -1);
    ASSERT_EQ(DMR_OpenDevice(m_dev, &m_drv), DMR_NO_ERROR);
  }
  HLIST list(int type) {
    HLIST l = -1;
    EXPECT_EQ(DMR_FindList(m_drv, nullptr, static_cast<TDMR_ListType>(type), 0, &l), DMR_NO_ERROR);
    return l;
  }

};

// The entry gets what the list switches on and nothing that it switches off.
TEST_F(UsbcamdrvFeaturesFile, TheDeviceEntryGetsTheSwitchedOnFeatures) {
  const HDEV dev = device("PD000101");
  ASSERT_NE(dev, -1);
  EXPECT_TRUE(exists(dev, "SetSerialAndType@isss"));
  EXPECT_FALSE(exists(dev, "WriteEEPROM@iiiss"));
  EXPECT_EQ(readS(handleIn(dev, "InitMode")), "MemoryTest");
  EXPECT_EQ(readS(handleIn(dev, "CustomFPGAFileName")), "custom_head.bit");
  for (const char* shown : {"SetDeviceID@ii", "UpdateFirmware@i", "VerifyFirmware@i", "HWUpdateResult",
                            "AllowUnrecommendedFeatures"}) {
    EXPECT_EQ(flags(handleIn(dev, shown)) & cfInvisible, 0) << shown;
  }
  // Every entry reads the list.
  EXPECT_EQ(readS(handleIn(device("PD000103"), "InitMode")), "MemoryTest");
}

// Open: the custom FPGA file name can no longer be written, the Info list holds the diagnostics with the
// memory test's outcome (the test image "adcse_testsdram.bit" is not there), the System list the production-test
// feature. Closed again, the name is writable.
TEST_F(UsbcamdrvFeaturesFile, AnOpenCameraShowsDiagnosticsAndProductionTestFeatures) {
  open("PD000101");
  const HOBJ name = handleIn(m_dev, "CustomFPGAFileName");
  EXPECT_EQ(flags(name) & cfWriteAccess, 0);
  EXPECT_NE(OBJ_SetS(name, "other.bit", 0), 0);
  const HLIST info = list(dmltInfo);
  EXPECT_EQ(readS(handleIn(info, "Diagnostics/MemTestResult")), "FPGAFile not found");
  int memTest = -1;
  EXPECT_EQ(OBJ_GetI(handleIn(info, "Diagnostics/MemTest"), &memTest, 0), 0);
  EXPECT_EQ(memTest, 0);
  int visibility = -1;
  EXPECT_EQ(OBJ_GetVisibility(handleIn(info, "Diagnostics/MemTestResult"), &visibility), 0);
  EXPECT_EQ(visibility, 2);
  EXPECT_TRUE(exists(list(dmltSystemSettings), "Camera/RequestDelay_ms"));
  // The camera still acquires with all of this switched on.
  ASSERT_EQ(DMR_ImageRequestSingle(m_drv, 0, nullptr), DMR_NO_ERROR);
  int nr = -1;
  ASSERT_EQ(DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr), DMR_NO_ERROR);
  RequestResult result{-1, -1};
  EXPECT_EQ(DMR_GetImageRequestResult(m_drv, nr, &result), DMR_NO_ERROR);
  EXPECT_EQ(result.result, 0);
  EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
  ASSERT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
  m_drv = -1;
  EXPECT_EQ(OBJ_SetS(name, "other.bit", 0), 0);
  EXPECT_EQ(readS(name), "other.bit");
}

// The boot EEPROM's address is blocked for the application unless the list unblocks it for reading.
TEST_F(UsbcamdrvFeaturesFile, UnblockedReadAddressesReachTheBus) {
  open("PD000103");
  HLIST io = list(dmltIOSubSystem);
  auto at = [&](const char* name) { return handleIn(io, (std::string("I2CControl/") + name).c_str()); };
  auto run = [&](int mode, int address) {
    EXPECT_EQ(OBJ_SetI(at("I2COperationMode"), mode, 0), 0);
    EXPECT_EQ(OBJ_SetI(at("I2CDeviceAddress"), address, 0), 0);
    EXPECT_EQ(OBJ_SetI(at("I2CDeviceSubAddress"), 0, 0), 0);
    EXPECT_EQ(OBJ_SetI(at("I2CBufferLength"), 2, 0), 0);
    EXPECT_EQ(OBJ_SetBinary(at("I2CBuffer"), "\x01\x02", 2, 0), 0);
    int result = -1;
    EXPECT_EQ(OBJ_Execute(at("I2COperationExecute@i"), "", " ", &result), 0);
    return readS(at("I2COperationStatus"));
  };
  EXPECT_NE(run(0, 0xA2), "InvalidDeviceAddress");
  EXPECT_EQ(run(1, 0xA2), "InvalidDeviceAddress");  // writing stays blocked
}

}  // namespace
