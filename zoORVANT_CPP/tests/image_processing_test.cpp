// Image-processing settings bound to the virtual device's "Base" setting, and what they do to images.
#include <gtest/gtest.h>

#include <string>

#include "test_tree.h"
#include "virtual_device_fixture.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace zoORVANT::duzudav::test {
namespace {

class ImageProcessingTest : public VirtualDevice {
 protected:
  HOBJ find(const std::string& name) {
    return DeviceComponentLocator(m_device, dmltSetting, "Base").findComponent(name);
  }
  // find gives the handle of the component, while adding an entry needs the handle of the list
  // behind it.
  HLIST processingList() { return TestTree::contentOf(find("ImageProcessing")); }
  // The list the property lies in.
  static std::string ownerOf(const ComponentAccess& property) {
    return Component(property.hObj()).parent().name();
  }
};

TEST_F(ImageProcessingTest, BindsTheStepsAndNumberedListsOfTheDriver) {
  const ImageProcessing ip(m_device, "Base");
  EXPECT_EQ(Component(ip.hObj()).name(), "ImageProcessing");
  EXPECT_EQ(ip.getWBUserSettingsCount(), 4u);
  EXPECT_EQ(ip.getGainOffsetKneeChannelCount(), 4u);
  EXPECT_EQ(ip.getMirrorChannelCount(), 3u);
  EXPECT_EQ(ip.getLUTParameterCount(), 4u);
  // The white balance lists are numbered from 1, so index 3 is "WhiteBalanceSettings-4". The
  // channel lists are numbered from 0, so there the index and the number in the name agree.
  EXPECT_EQ(Component(ip.getWBUserSetting(3).hObj()).name(), "WhiteBalanceSettings-4");
  EXPECT_EQ(ip.getWBUserSetting(0).WBAoiWidth.read(), 50);
  EXPECT_TRUE(ip.getWBUserSetting(0).redGain.isValid());
  EXPECT_EQ(ip.getLUTParameter(2).valueCount.read(), 2);
  EXPECT_EQ(ownerOf(ip.getMirrorParameter(1).mirrorMode), "Channel-1");
  EXPECT_EQ(ip.getGainOffsetKneeChannelParameter(3).gain.read(), 1.0);
  EXPECT_EQ(ownerOf(ip.mirrorModeGlobal), "Mirror");
  EXPECT_EQ(ownerOf(ip.LUTMappingSoftware), "LUTOperations");
  EXPECT_EQ(ownerOf(ip.rotationAngle), "Rotation");
  EXPECT_EQ(ownerOf(ip.colorProcessing), "ImageProcessing");
  EXPECT_EQ(ownerOf(ip.tapSortEnable), "TapSort");
  EXPECT_THROW(ip.getLUTParameter(4), std::out_of_range);
  const ImageProcessing copy = ip;
  // The addresses are equal because copies share the parameter objects.
  EXPECT_EQ(&copy.getLUTParameter(0), &ip.getLUTParameter(0));
}

TEST_F(ImageProcessingTest, MirrorAndDestinationFormatChangeTheDeliveredImage) {
  PropertyI testMode;
  ASSERT_TRUE(DeviceComponentLocator(m_device, dmltSetting, "Base").bindComponent(testMode, "TestMode"));
  // The ramp changes from left to right, which makes a horizontal mirroring visible in each line.
  testMode.write(kHorizontalMonoRamp);
  FunctionInterface fi(m_device);
  const CapturedImage plain = capture(fi);
  ASSERT_EQ(plain.format, ibpfMono8);
  // If both ends of a line were equal, the mirrored image could match the plain one and the
  // comparison below would prove little.
  ASSERT_NE(plain.at(0, 0), plain.at(plain.width - 1, 0));

  const ImageProcessing ip(m_device, "Base");
  ip.mirrorModeGlobal.writeS("LeftRight");
  const CapturedImage mirrored = capture(fi);
  ASSERT_EQ(mirrored.width, plain.width);
  // Samples some pixels only. In a line of 640 pixels, x = 0 is compared with 639 and x = 3 with
  // 636.
  for (int y = 0; y < plain.height; y += 37)
    for (int x = 0; x < plain.width; x += 3)
      ASSERT_EQ(mirrored.at(x, y), plain.at(plain.width - 1 - x, y)) << x;

  // Must be undone before the next capture, because the colour image is compared with the
  // unmirrored one.
  ip.mirrorModeGlobal.writeS("Off");
  const ImageDestination destination(m_device, "Base");
  destination.pixelFormat.writeS("RGB888Packed");
  const CapturedImage rgb = capture(fi);
  EXPECT_EQ(rgb.format, ibpfRGB888Packed);
  EXPECT_EQ(rgb.width, plain.width);
  EXPECT_GE(rgb.linePitch, 3 * plain.width);
  // at counts bytes along the line here, so pixel 5 has its three channels at 15, 16 and 17. A
  // grey source gives each channel the same value as the Mono8 pixel.
  for (int x = 0; x < plain.width; x += 5)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb.at(3 * x + c, 10), plain.at(x, 10)) << x;
}

TEST_F(ImageProcessingTest, WalksNumberedListsUpToTheFirstGap) {
  // Number 4 is still there, but counting stops at the missing 3 and gives 2.
  TestTree::remove(find("WhiteBalanceSettings-3"));
  const HOBJ channels = find("GainOffsetKneeChannels");
  // The gap is at the very first number, so the count is 0 although later channels exist.
  TestTree::remove(ComponentLocator(channels).findComponent("Channel-0"));
  ASSERT_EQ(Component(channels).name(), "GainOffsetKneeChannels");
  // Lies before the first number that is looked for, so it must neither be counted nor shift the
  // indices.
  TestTree::addList(processingList(), "WhiteBalanceSettings-0");
  const ImageProcessing ip(m_device, "Base");
  EXPECT_EQ(ip.getWBUserSettingsCount(), 2u);
  EXPECT_EQ(Component(ip.getWBUserSetting(1).hObj()).name(), "WhiteBalanceSettings-2");
  EXPECT_EQ(ip.getGainOffsetKneeChannelCount(), 0u);
  EXPECT_EQ(ip.getMirrorChannelCount(), 3u);
}

TEST_F(ImageProcessingTest, SkipsStepsTheDriverLacks) {
  // A whole missing step is allowed: its properties stay unbound, its channel count is 0, and the
  // other steps are bound as usual.
  TestTree::remove(find("Mirror"));
  TestTree::remove(find("LUTOperations"));
  const ImageProcessing ip(m_device, "Base");
  EXPECT_EQ(ip.mirrorOperationMode.hObj(), INVALID_ID);
  EXPECT_EQ(ip.mirrorModeGlobal.hObj(), INVALID_ID);
  EXPECT_EQ(ip.getMirrorChannelCount(), 0u);
  EXPECT_EQ(ip.LUTEnable.hObj(), INVALID_ID);
  EXPECT_EQ(ip.getLUTParameterCount(), 0u);
  EXPECT_TRUE(ip.rotationEnable.isValid());
}

TEST_F(ImageProcessingTest, BindsEachFiltersModeInItsOwnList) {
  // Without this list the calibration properties must stay unbound. They must not end up at the
  // width and height of "CorrectionAOI".
  TestTree::remove(find("CalibrationAOI"));
  const ImageProcessing ip(m_device, "Base");
  EXPECT_EQ(ownerOf(ip.defectivePixelsFilterMode), "DefectivePixelsFilter");
  EXPECT_EQ(ownerOf(ip.flatFieldFilterMode), "FlatFieldFilter");
  EXPECT_EQ(ownerOf(ip.darkCurrentFilterMode), "DarkCurrentFilter");
  EXPECT_EQ(ownerOf(ip.flatFieldFilterCalibrationImageCount), "FlatFieldFilter");
  EXPECT_EQ(ownerOf(ip.darkCurrentFilterCalibrationImageCount), "DarkCurrentFilter");
  EXPECT_EQ(ownerOf(ip.defectivePixelWriteToDevice), "DefectivePixelsFilter");
  EXPECT_EQ(ownerOf(ip.flatFieldFilterCorrectionAoiWidth), "CorrectionAOI");
  EXPECT_EQ(ip.flatFieldFilterCorrectionAoiWidth.read(), 640);
  EXPECT_EQ(ip.flatFieldFilterCorrectionAoiHeight.read(), 480);
  for (const PropertyI* p :
       {&ip.flatFieldFilterCalibrationAoiStartX, &ip.flatFieldFilterCalibrationAoiStartY,
        &ip.flatFieldFilterCalibrationAoiWidth, &ip.flatFieldFilterCalibrationAoiHeight}) {
    EXPECT_EQ(p->hObj(), INVALID_ID);
  }
  // The mode is still valid, so it does not lie in the removed list.
  EXPECT_TRUE(ip.flatFieldFilterCalibrationAoiMode.isValid());
}

TEST_F(ImageProcessingTest, FailsWithoutARequiredList) {
  // "Mirror" itself is still present here. A step that exists must have its channel list, so the
  // construction throws instead of skipping it.
  TestTree::remove(find("MirrorChannels"));
  EXPECT_THROW(ImageProcessing ip(m_device, "Base"), OrvantDuzudavException);
  EXPECT_THROW(ImageProcessing ip(m_device, "NoSuchSetting"), OrvantDuzudavException);
}

}  // namespace
}  // namespace zoORVANT::duzudav::test
