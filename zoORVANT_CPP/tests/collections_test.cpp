// Information and setting collections bound to the virtual device's lists.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "objmodel/objmodel.h"
#include "test_tree.h"
#include "virtual_device_fixture.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace zoORVANT::duzudav::test {
namespace {

using Collections = VirtualDevice;

TEST_F(Collections, BindTheDriversInformationAndSystemLists) {
  m_device->close();
  const Info info(m_device);
  EXPECT_TRUE(m_device->isOpen());
  for (const Property* p : std::initializer_list<const Property*>{
           &info.deviceDriverVersion, &info.driverDate, &info.driverVersion, &info.state,
           &info.loadedSettings, &info.logFile, &info.systemPhysicalProcessorCount,
           &info.systemLogicalProcessorCount, &info.captureBufferAlignment, &info.recommendedListsForUIs}) {
    EXPECT_TRUE(p->isValid());
  }
  EXPECT_EQ(info.captureBufferAlignment.read(), 4096);
  EXPECT_EQ(info.recommendedListsForUIs.read(), "ImagingSubsystem/Setting");
  EXPECT_EQ(info.state.read(), dsPresent);
  EXPECT_EQ(Component(info.hObj()).name(), "Info");

  const SystemSettings system(m_device);
  EXPECT_EQ(system.requestCount.read(), 4);
  EXPECT_TRUE(system.imageProcessingOptimization.isValid());
  EXPECT_FALSE(system.acquisitionMode.isValid());
}

TEST_F(Collections, BindTheBaseRequestControlAndSetting) {
  const ImageRequestControl control(m_device, "Base");
  EXPECT_EQ(Component(control.hObj()).name(), "Base");
  EXPECT_EQ(Component(control.hObj()).parent().name(), "ImageRequestCtrl");
  for (const Property* p : std::initializer_list<const Property*>{
           &control.mode, &control.imageCount, &control.setting, &control.requestQueue, &control.resultQueue,
           &control.requestToUse}) {
    ASSERT_TRUE(p->isValid());
    EXPECT_EQ(Component(p->hObj()).parent().hObj(), control.hObj());
  }
  EXPECT_EQ(control.requestToUse.read(), -1);

  const BasicDeviceSettingsWithAOI settings(m_device, "Base");
  EXPECT_EQ(Component(settings.hObj()).name(), "Camera");
  EXPECT_EQ(settings.basedOn.read(), "Default");
  EXPECT_TRUE(settings.imageRequestTimeout_ms.isValid());
  EXPECT_EQ(settings.aoiWidth.read(), 640);
  EXPECT_EQ(settings.aoiHeight.read(), 480);
  EXPECT_EQ(settings.aoiStartX.read(), 0);

  const ImageDestination destination(m_device, "Base");
  EXPECT_EQ(Component(destination.hObj()).name(), "ImageDestination");
  EXPECT_TRUE(destination.pixelFormat.isValid());
  EXPECT_EQ(destination.scalerAoiWidth.read(), 320);
  EXPECT_EQ(destination.imageWidth.read(), 640);
  EXPECT_EQ(destination.imageHeight.read(), 480);
}

TEST_F(Collections, MissingAreaListsLeaveTheirMembersUnbound) {
  const DeviceComponentLocator base(m_device, dmltSetting, "Base");
  TestTree::remove(base.findComponent("Aoi"));
  TestTree::remove(base.findComponent("ScalerAoi"));
  const BasicDeviceSettingsWithAOI settings(m_device, "Base");
  EXPECT_TRUE(settings.imageRequestTimeout_ms.isValid());
  for (const PropertyI* p :
       {&settings.aoiHeight, &settings.aoiStartX, &settings.aoiStartY, &settings.aoiWidth}) {
    EXPECT_EQ(p->hObj(), INVALID_ID);
  }
  const ImageDestination destination(m_device, "Base");
  EXPECT_FALSE(destination.scalerAoiHeight.isValid());
  EXPECT_FALSE(destination.scalerAoiWidth.isValid());
  EXPECT_EQ(destination.imageWidth.read(), 640);
  EXPECT_EQ(destination.imageHeight.read(), 480);
}

TEST_F(Collections, RejectWrongLayoutsUnknownSettingsAndNoDevice) {
  try {
    GenICam::ImageFormatControl control(m_device, "Base");
    FAIL() << "a device-specific device built the GenICam collection";
  } catch (const EDeviceManager& e) {
    EXPECT_EQ(e.getErrorCode(), -2108);
    EXPECT_NE(e.getErrorOrigin().find("Device::validateInterfaceLayout"), std::string::npos);
  }
  // The device manager finds no list for an unknown name; the first search below it fails.
  EXPECT_THROW(BasicDeviceSettings settings(m_device, "NoSuchSetting"), OrvantDuzudavException);
  EXPECT_THROW(ImageDestination destination(m_device, "NoSuchSetting"), OrvantDuzudavException);
  EXPECT_THROW(Info info(nullptr), EInvalidInputParameter);
  EXPECT_THROW(GenICam::ImageFormatControl control(nullptr, "Base"), EInvalidInputParameter);
}

TEST_F(Collections, TranslationDictStringNamesOneEntry) {
  const ImageDestination destination(m_device, "Base");
  std::vector<std::pair<std::string, TImageDestinationPixelFormat>> dict;
  destination.pixelFormat.getTranslationDict(dict);
  ASSERT_GT(dict.size(), 10u);
  for (std::size_t i = 0; i < dict.size(); ++i) {
    EXPECT_EQ(destination.pixelFormat.getTranslationDictString(int(i)), dict[i].first);
  }
  EXPECT_THROW(destination.pixelFormat.getTranslationDictString(int(dict.size())), OrvantDuzudavException);
  PropertyF floatEnum;
  ASSERT_TRUE(
      DeviceComponentLocator(m_device, dmltSetting, "Base").bindComponent(floatEnum, "PseudoFloatEnumProp"));
  EXPECT_EQ(floatEnum.getTranslationDictString(0), "Pi");
}

}  // namespace
}  // namespace zoORVANT::duzudav::test

namespace zoORVANT::duzudav::test {
namespace {

// The virtual device made to look like a device in the GenICam layout, with a small
// "Camera/GenICam" list in its "Base" setting.
class GenICamLayout : public VirtualDevice {
 protected:
  void SetUp() override {
    VirtualDevice::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    UValue layout{};
    layout.intVal = dilGenICam;
    const ValBuffer buffer{vtInt, 1, &layout};
    const HOBJ hLayout = m_device->interfaceLayout.hObj();
    zoPropRegisterTranslationEntry(hLayout, "GenICam", layout, 1);  // may be there already
    ASSERT_EQ(zoPropSetVal(hLayout, &buffer, 0, smPlain, nullptr, 0, 1), 0);
    const HOBJ camera = DeviceComponentLocator(m_device, dmltSetting, "Base").findComponent("Camera");
    m_genicam = TestTree::addList(TestTree::contentOf(camera), "GenICam").content;
  }
  HLIST m_genicam = INVALID_ID;
};

TEST_F(GenICamLayout, ImageFormatControlBindsNamesAndAlternatives) {
  TestTree::addInt64(m_genicam, "Width", 1280);
  TestTree::addDouble(m_genicam, "zoDeviceSensorPixelWidth", 3.45);
  TestTree::addDouble(m_genicam, "SensorPixelHeight", 2.2);
  TestTree::addDouble(m_genicam, "zoDeviceSensorPixelHeight", 9.9);
  TestTree::addInt64(m_genicam, "TestImageSelector", 2);
  TestTree::addInt(m_genicam, "ReverseX", 1);
  const GenICam::ImageFormatControl control(m_device, "Base");
  EXPECT_EQ(control.width.read(), 1280);
  EXPECT_EQ(control.sensorPixelWidth.read(), 3.45);
  EXPECT_EQ(control.sensorPixelHeight.read(), 2.2);
  EXPECT_EQ(control.testPattern.hObj(), control.testImageSelector.hObj());
  EXPECT_EQ(control.testPattern.read(), 2);
  EXPECT_EQ(control.reverseX.read(), bTrue);
  EXPECT_EQ(control.height.hObj(), INVALID_ID);
  EXPECT_EQ(control.sensorName.hObj(), INVALID_ID);
}

TEST_F(GenICamLayout, DeviceSpecificCollectionsRefuseIt) {
  const BasicDeviceSettings basic(m_device, "Base");
  EXPECT_TRUE(basic.imageRequestTimeout_ms.isValid());
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt == 0) BasicDeviceSettingsWithAOI settings(m_device, "Base");
      if (attempt == 1) CameraDescriptionManager manager(m_device);
      FAIL() << "attempt " << attempt << " built on the GenICam layout";
    } catch (const EDeviceManager& e) {
      EXPECT_EQ(e.getErrorCode(), -2108);
    }
  }
}

}  // namespace
}  // namespace zoORVANT::duzudav::test
