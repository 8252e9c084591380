// Camera descriptions: the description classes on small trees, and the manager over the test
// driver's "CameraDescriptions" list, to which the tests add entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "test_tree.h"
#include "virtual_device_fixture.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace zoORVANT::duzudav::test {
namespace {

// Adds a description entry of that class, with "Name" and the required "ActiveVideoAoi".
TestList addDescription(HLIST list, const std::string& entryName, const char* descriptionClass,
                        const std::string& name, bool withArea = true) {
  const TestList entry = TestTree::addList(list, entryName, descriptionClass);
  TestTree::addString(entry.content, "Name", name);
  TestTree::addInt(entry.content, "VideoStandard", 1);
  if (withArea) TestTree::addArea(entry.content, "ActiveVideoAoi");
  return entry;
}

TEST(CameraDescriptionClasses, BindTheirOwnAndTheirBasesMembers) {
  TestTree tree;
  const TestList standard = addDescription(tree.container(), "PAL-entry", "Standard", "PAL");
  TestTree::addInt(standard.content, "ScanStandard", 2);
  const CameraDescriptionStandard pal(7, standard.slot);
  EXPECT_EQ(pal.m_hDrv, 7);
  EXPECT_EQ(pal.hObj(), standard.slot);
  EXPECT_EQ(pal.name.read(), "PAL");
  EXPECT_EQ(pal.videoStandard.read(), 1);
  EXPECT_EQ(pal.scanStandard.read(), 2);
  EXPECT_EQ(pal.scanRate_kHz.hObj(), INVALID_ID);
  EXPECT_EQ(pal.activeVideoAoiStartX.read(), 1);
  EXPECT_EQ(pal.activeVideoAoiWidth.read(), 3);
  EXPECT_EQ(pal.activeVideoAoiHeight.read(), 4);

  const TestList link = addDescription(tree.container(), "CL-entry", "CameraLink", "Line scan");
  TestTree::addInt(link.content, "BitsPerPixel", 12);
  TestTree::addInt(link.content, "PixelsPerCycle", 2);
  TestTree::addInt(link.content, "TapsXGeometry", 3);
  const CameraDescriptionCameraLink cameraLink(7, link.slot);
  EXPECT_EQ(cameraLink.bitsPerPixel.read(), 12);
  EXPECT_EQ(cameraLink.pixelsPerCycle.read(), 2);
  EXPECT_EQ(cameraLink.tapsXGeometry.read(), 3);
  EXPECT_EQ(cameraLink.dataValid.hObj(), INVALID_ID);
}

TEST(CameraDescriptionClasses, RequireTheActiveVideoArea) {
  TestTree tree;
  const TestList entry = addDescription(tree.container(), "Broken", "Standard", "Broken", false);
  EXPECT_THROW(CameraDescriptionStandard(7, entry.slot), OrvantDuzudavException);
  EXPECT_THROW(CameraDescriptionDigital(7, INVALID_ID), EInvalidListID);
}

// The test driver's device "CD-1" with its "CameraDescriptions" list (one entry "Desc0" of no class).
class CameraDescriptionManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "zoTestDriver", 1);
    setenv("zoTestDriver_DEVICES", "CD-1,FamT,ProdT,1", 1);
    setenv("zoTestDriver_MAINTENANCE", "1", 1);
    m_manager = std::make_unique<DeviceManager>();
    m_device = m_manager->findDeviceBySerial("CD-1");
    ASSERT_NE(m_device, nullptr) << "the test driver's device CD-1 is not listed";
    m_device->open();
    HOBJ hList = INVALID_ID;
    ASSERT_EQ(DMR_FindList(m_device->driverHandle(), nullptr, dmltCameraDescriptions, 0, &hList),
              DMR_NO_ERROR);
    m_list = TestTree::contentOf(hList);
  }
  void TearDown() override {
    if (m_device) m_device->close();
    m_manager.reset();
    for (const char* name :
         {"ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "zoTestDriver_DEVICES", "zoTestDriver_MAINTENANCE"}) {
      unsetenv(name);
    }
  }

  std::unique_ptr<DeviceManager> m_manager;
  Device* m_device = nullptr;
  HLIST m_list = INVALID_ID;
};

TEST_F(CameraDescriptionManagerTest, MirrorsNewEntriesOnce) {
  addDescription(m_list, "PAL-entry", "Standard", "PAL");
  addDescription(m_list, "Digital-entry", "Digital", "Digital camera");
  addDescription(m_list, "Odd-entry", "Holographic", "Odd");
  const CameraDescriptionManager manager(m_device);
  EXPECT_EQ(manager.getLastListSize(), 0);
  manager.update();
  EXPECT_EQ(manager.getLastListSize(), 4);
  ASSERT_EQ(manager.getStandardDescriptionCount(), 1u);
  ASSERT_EQ(manager.getDigitalDescriptionCount(), 1u);
  EXPECT_EQ(manager.getCameraLinkDescriptionCount() + manager.getSDIDescriptionCount() +
                manager.getNonStandardDescriptionCount(),
            0u);
  const CameraDescriptionStandard* pal = &manager.getStandardDescription(0);
  manager.update();
  EXPECT_EQ(manager.getStandardDescriptionCount(), 1u);

  addDescription(m_list, "NTSC-entry", "Standard", "NTSC");
  addDescription(m_list, "CL-entry", "CameraLink", "Line scan");
  manager.update();
  EXPECT_EQ(manager.getLastListSize(), 6);
  EXPECT_EQ(manager.getStandardDescriptionCount(), 2u);
  EXPECT_EQ(manager.getCameraLinkDescriptionCount(), 1u);
  EXPECT_EQ(&manager.getStandardDescription(0), pal);
  EXPECT_EQ(manager.getStandardDescription(1).name.read(), "NTSC");
}

TEST_F(CameraDescriptionManagerTest, FindsStandardDescriptionsByEntryOrName) {
  addDescription(m_list, "First", "Standard", "PAL");
  addDescription(m_list, "Second", "Standard", "PAL");
  addDescription(m_list, "Third", "Digital", "Digital camera");
  addDescription(m_list, "Fourth", "Standard", "Third");
  const CameraDescriptionManager manager(m_device);
  CameraDescriptionStandard* first = manager.standardDescriptionByName("PAL");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, &manager.getStandardDescription(0));
  EXPECT_EQ(manager.standardDescriptionByName("Second"), &manager.getStandardDescription(1));
  // "Third" names a digital entry, and the "Name" of a standard one: the standard one it is.
  EXPECT_EQ(manager.standardDescriptionByName("Third"), &manager.getStandardDescription(2));
  EXPECT_EQ(manager.standardDescriptionByName("Digital camera"), nullptr);
  EXPECT_EQ(manager.standardDescriptionByName("NTSC"), nullptr);
}

TEST_F(CameraDescriptionManagerTest, FailedUpdateLeavesNoDuplicates) {
  addDescription(m_list, "Good", "Standard", "Good");
  const TestList broken = addDescription(m_list, "Broken", "Standard", "Broken", false);
  addDescription(m_list, "Later", "SDI", "Later");
  const CameraDescriptionManager manager(m_device);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(manager.update(), OrvantDuzudavException);
    EXPECT_EQ(manager.getStandardDescriptionCount(), 1u);
    EXPECT_EQ(manager.getSDIDescriptionCount(), 0u);
    EXPECT_EQ(manager.getLastListSize(), 2);
  }
  TestTree::addArea(broken.content, "ActiveVideoAoi");
  manager.update();
  EXPECT_EQ(manager.getStandardDescriptionCount(), 2u);
  EXPECT_EQ(manager.getSDIDescriptionCount(), 1u);
  EXPECT_EQ(manager.getLastListSize(), 4);
  EXPECT_EQ(manager.standardDescriptionByName("Good"), &manager.getStandardDescription(0));
  EXPECT_EQ(manager.standardDescriptionByName("Broken"), &manager.getStandardDescription(1));
}

TEST_F(CameraDescriptionManagerTest, ShrinkingListKeepsItsObjects) {
  addDescription(m_list, "A", "Standard", "A");
  const TestList b = addDescription(m_list, "B", "Standard", "B");
  const CameraDescriptionManager manager(m_device);
  manager.update();
  ASSERT_EQ(manager.getStandardDescriptionCount(), 2u);
  TestTree::remove(b.slot);
  manager.update();
  EXPECT_EQ(manager.getLastListSize(), 2);
  EXPECT_EQ(manager.getStandardDescriptionCount(), 2u);
  addDescription(m_list, "C", "Standard", "C");
  manager.update();
  EXPECT_EQ(manager.getStandardDescriptionCount(), 3u);
  EXPECT_EQ(manager.standardDescriptionByName("C"), &manager.getStandardDescription(2));
}

using NotAFrameGrabber = VirtualDevice;

TEST_F(NotAFrameGrabber, HasNoCameraDescriptionManager) {
  try {
    CameraDescriptionManager manager(m_device);
    FAIL() << "a device without camera descriptions gave a manager";
  } catch (const EDeviceManager& e) {
    EXPECT_EQ(e.getErrorString(), "Couldn't find camera description list (is this a frame grabber?)");
    EXPECT_EQ(e.getErrorCode(), DMR_FEATURE_NOT_AVAILABLE);
  }
}

}  // namespace
}  // namespace zoORVANT::duzudav::test
