// Camera settings and trigger controls on the virtual device's "Camera" list, with trigger lists added.
#include <gtest/gtest.h>

#include <string>

#include "test_tree.h"
#include "virtual_device_fixture.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace zoORVANT::duzudav::test {
namespace {

class CameraSettingsTest : public VirtualDevice {
 protected:
  HLIST cameraList() {
    return TestTree::contentOf(DeviceComponentLocator(m_device, dmltSetting, "Base").findComponent("Camera"));
  }
  static std::string ownerOf(const ComponentAccess& property) {
    return Component(property.hObj()).parent().name();
  }
};

TEST_F(CameraSettingsTest, BaseBindsTheCameraList) {
  const CameraSettingsBase settings(m_device, "Base");
  EXPECT_EQ(Component(settings.hObj()).name(), "Camera");
  EXPECT_EQ(ownerOf(settings.pixelFormat), "Camera");
  EXPECT_EQ(settings.aoiWidth.read(), 640);
}

TEST_F(CameraSettingsTest, FrameGrabberBuildsOneControlPerTriggerList) {
  const TestList triggers = TestTree::addList(cameraList(), "TriggerControls");
  const TestList first = TestTree::addList(triggers.content, "Line0");
  TestTree::addMethod(first.content, "TriggerSoftware@i");
  TestTree::addInt64(first.content, "TriggerMode", 1);
  TestTree::addDouble(first.content, "TriggerDelayAbs", 2.5);
  TestTree::addDouble(first.content, "TriggerDelay", 7.0);
  const TestList second = TestTree::addList(triggers.content, "Line1");
  TestTree::addDouble(second.content, "TriggerDelay", 3.5);

  const CameraSettingsFrameGrabber grabber(m_device, "Base");
  EXPECT_EQ(ownerOf(grabber.gain_dB), "Camera");
  EXPECT_EQ(ownerOf(grabber.aoiMode), "Camera");
  EXPECT_EQ(grabber.triggerMode.hObj(), INVALID_ID);
  EXPECT_EQ(grabber.type.hObj(), INVALID_ID);
  ASSERT_EQ(grabber.getTriggerControlCount(), 2u);
  const TriggerControl& line0 = grabber.getTriggerControl(0);
  EXPECT_EQ(Component(line0.hObj()).name(), "Line0");
  EXPECT_EQ(line0.triggerMode.read(), 1);
  EXPECT_TRUE(line0.triggerSoftware.isValid());
  EXPECT_EQ(line0.triggerDelay.read(), 2.5);
  EXPECT_EQ(grabber.getTriggerControl(1).triggerDelay.read(), 3.5);
  EXPECT_EQ(grabber.getTriggerControl(1).triggerMode.hObj(), INVALID_ID);
  EXPECT_THROW(grabber.getTriggerControl(2), std::out_of_range);
}

TEST_F(CameraSettingsTest, FrameGrabberTakesOnlyTheCameraListsTriggerMode) {
  const HLIST camera = cameraList();
  EXPECT_EQ(CameraSettingsFrameGrabber(m_device, "Base").getTriggerControlCount(), 0u);
  TestTree::addInt(camera, "TriggerMode", 4);
  TestTree::addInt(camera, "SoftwareTriggerPeriod_ms", 40);
  const CameraSettingsFrameGrabber grabber(m_device, "Base");
  EXPECT_EQ(grabber.triggerMode.read(), 4);
  EXPECT_EQ(grabber.softwareTriggerPeriod_ms.read(), 40);
}

TEST_F(CameraSettingsTest, TriggerEntryThatIsNoListFails) {
  const TestList triggers = TestTree::addList(cameraList(), "TriggerControls");
  TestTree::addInt(triggers.content, "NotAList", 0);
  try {
    CameraSettingsFrameGrabber grabber(m_device, "Base");
    FAIL() << "a property was taken for a trigger list";
  } catch (const OrvantDuzudavException& e) {
    EXPECT_EQ(e.getErrorCode(), -2000) << e.getErrorString();
  }
}

}  // namespace
}  // namespace zoORVANT::duzudav::test
