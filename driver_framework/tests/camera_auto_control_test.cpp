// The software auto gain and exposure control: features, change handling and closed-loop runs
// against a simulated sensor whose brightness is proportional to exposure times gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "auto_control_fixture.h"
#include "driver_framework/camera_auto_control.h"
#include "support/access_layer.h"

namespace zo::test {
namespace {

using Cam = CCameraDeviceFuncObj;

// Unpacked formats get their maximum from the bit depth, at least 8: a depth of 10 gives (1 << 10)
// - 1 = 1023.
int MaxValueOf(int format) {
  if (format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2) return 4095;
  return (1 << std::max(8, CImageLayout2D::GetChannelBitDepth(format))) - 1;
}

// A sensor whose grey value is sensitivity x exposure x linear gain, saturating at the format's maximum.
struct Sensor {
  int format;
  double sensitivity;  // grey value per microsecond at 0 dB
  // Gain is in decibels of amplitude, so 20 dB multiplies by ten. At sensitivity 0.0064 and 5000
  // us, 0 dB gives 32 and 6 dB gives 64. Clamping happens on the signed long, before the
  // conversion to unsigned, so an overexposed value saturates instead of wrapping.
  uint32_t Grey(int32_t exposure, double gain) const {
    const double v = sensitivity * exposure * std::pow(10.0, gain / 20.0);
    return uint32_t(std::clamp(std::lround(v), 0L, long(MaxValueOf(format))));
  }
};

// The grey value property is on an 8-bit scale, and its default of 128 is shifted up with the
// depth: 12 bits give 128 << 4 = 2048.
double Desired(int format) { return double(128 << std::max(0, CImageLayout2D::GetChannelBitDepth(format) - 8)); }

TEST_F(AutoControlTest, FeaturesAreCreatedAsDescribed) {
  EXPECT_EQ(Name(Cam(kParams)), "AutoControlParameters");
  EXPECT_NE(Flags(Cam(kParams)) & cfInvisible, 0);
  EXPECT_EQ(Doc(Cam(kParams)), "Provides access to the control parameters for AGC and AEC.");
  EXPECT_EQ(ComponentRef(Cam(kMode)).readS(), "Standard");
  EXPECT_EQ(ComponentRef(Cam(kAgc)).readS(), "Off");
  EXPECT_EQ(ComponentRef(Cam(kAec)).readS(), "Off");
  // One registration in the fixture must announce the new features exactly once.
  EXPECT_EQ(m_camera->createdCallbacks, 1);
  const char* const names[] = {"AoiMode", "Aoi", "DesiredAverageGreyValue", "ControllerSpeed", "ControllerDelay_Images",
                               "ControllerParameter", "GainLowerLimit_dB", "GainUpperLimit_dB", "ExposeLowerLimit_us",
                               "ExposeUpperLimit_us"};
  // The order of the names is checked along with their presence, because the other tests reach
  // these entries by position through Param().
  for (uint16_t i = 0; i < 10; ++i) EXPECT_EQ(Name(Param(i)), names[i]) << i;
  EXPECT_EQ(ComponentRef(Param(Cam::acpAoiMode)).readS(), "Centered");
  EXPECT_EQ(ComponentRef(Param(Cam::acpDesiredAverageGreyValue)).readI(), 128);
  EXPECT_EQ(ComponentRef(Param(Cam::acpDesiredAverageGreyValue)).readI(plMaxValue), 255);
  EXPECT_EQ(ComponentRef(Param(Cam::acpControllerSpeed)).readS(), "Fast");
  EXPECT_NE(Flags(Param(Cam::acpControllerSpeed)) & cfAlwaysForceClone, 0);
  EXPECT_EQ(ComponentRef(Param(Cam::acpControllerDelay)).readI(), 1);
  EXPECT_EQ(ComponentRef(Param(Cam::acpControllerDelay)).readI(plMaxValue), 10000000);
  const HOBJ controller = Param(Cam::acpControllerParameter);
  EXPECT_DOUBLE_EQ(ComponentRef(Child(controller, 0)).readF(), 0.5);
  EXPECT_DOUBLE_EQ(ComponentRef(Child(controller, 1)).readF(), 850.0);
  EXPECT_DOUBLE_EQ(ComponentRef(Child(controller, 1)).readF(plMinValue), 0.0001);
  EXPECT_DOUBLE_EQ(ComponentRef(Child(controller, 2)).readF(plMaxValue), 10000.0);
  // The derived "Aoi" list follows the list it was derived from.
  ComponentRef(Child(m_aoi, 2)).writeI(77);
  // A write to the source list has to show through the derived one. The user area test depends on
  // this: it writes m_aoi and expects the controller to measure there.
  EXPECT_EQ(ComponentRef(Child(Param(Cam::acpAoi), 2)).readI(), 77);
}

TEST_F(AutoControlTest, LimitsFollowGainAndExposure) {
  // The lower gain limit starts at 0 dB although the property allows -6, while the upper one
  // starts at the property's maximum.
  EXPECT_DOUBLE_EQ(ComponentRef(Param(Cam::acpGainLowerLimit)).readF(), 0.0);
  EXPECT_DOUBLE_EQ(ComponentRef(Param(Cam::acpGainLowerLimit)).readF(plMinValue), -6.0);
  EXPECT_DOUBLE_EQ(ComponentRef(Param(Cam::acpGainUpperLimit)).readF(), 32.0);
  EXPECT_EQ(ComponentRef(Param(Cam::acpExposeLowerLimit)).readI(), 10);
  // The upper exposure limit starts at the current exposure, not at the property's maximum.
  // Automatic exposure therefore cannot exceed 5000 us until a test raises this limit.
  EXPECT_EQ(ComponentRef(Param(Cam::acpExposeUpperLimit)).readI(), 5000);
  EXPECT_EQ(ComponentRef(Param(Cam::acpExposeUpperLimit)).readI(plMaxValue), 1000000);

  // Coarse exposure steps: the lower limit starts at 750 us.
  ComponentRef coarse = ComponentRef(m_cameraList).registerProperty("Coarse_us", vtInt, cfReadAccess | cfWriteAccess, 1, "", 7);
  // This second exposure property takes over as the source of the limits. Its 30 us step must
  // carry over, and both the minimum and the value of the lower limit move from 10 to 750.
  coarse.writeI(100000, plMaxValue).writeI(10, plMinValue).writeI(30, plStepWidth).writeI(3000);
  m_camera->UpdateAutoControlFeatures(Cam(0), Cam(kGain), Cam(7));
  EXPECT_EQ(ComponentRef(Param(Cam::acpExposeLowerLimit)).readI(plMinValue), 750);
  EXPECT_EQ(ComponentRef(Param(Cam::acpExposeLowerLimit)).readI(), 750);
  EXPECT_EQ(ComponentRef(Param(Cam::acpExposeLowerLimit)).readI(plStepWidth), 30);
  EXPECT_EQ(ComponentRef(Param(Cam::acpExposeUpperLimit)).readI(), coarse.readI());
}

TEST_F(AutoControlTest, ChangeHandlingHoldsWritesBackAndSetsVisibility) {
  // Gain and exposure are written before the switch, because switching on takes the held values
  // from the setting.
  ComponentRef(Cam(kGain)).writeF(4.0);
  ComponentRef(Cam(kExposure)).writeI(3000);
  SetAuto(true, true);
  EXPECT_DOUBLE_EQ(m_camera->GetHeldGain(), 4.0);
  EXPECT_EQ(m_camera->GetHeldExposure(), 3000);
  EXPECT_EQ(Flags(Cam(kParams)) & cfInvisible, 0);
  // The controller parameters and the area stay hidden at first, since the speed starts as Fast
  // and the area as Centered.
  EXPECT_NE(Flags(Param(Cam::acpControllerParameter)) & cfInvisible, 0);
  EXPECT_NE(Flags(Param(Cam::acpAoi)) & cfInvisible, 0);
  EXPECT_EQ(Flags(Param(Cam::acpGainLowerLimit)) & cfInvisible, 0);

  // User speed and area show their parameters.
  ComponentRef(Param(Cam::acpControllerSpeed)).writeI(Cam::csUser);
  ComponentRef(Param(Cam::acpAoiMode)).writeI(Cam::amUser);
  // Stands in for values found by the controller. They differ from the 4.0 and 3000 in the
  // setting, so the checks after switching off can tell that a write back took place.
  m_camera->SetHeld(7.5, 4321);
  SetAuto(false, true);
  EXPECT_EQ(Flags(Param(Cam::acpControllerParameter)) & cfInvisible, 0);
  EXPECT_EQ(Flags(Param(Cam::acpAoi)) & cfInvisible, 0);
  SetAuto(false, false);
  // Switching off keeps the last automatic values in the setting.
  EXPECT_DOUBLE_EQ(ComponentRef(Cam(kGain)).readF(), 7.5);
  EXPECT_EQ(ComponentRef(Cam(kExposure)).readI(), 4321);
  EXPECT_NE(Flags(Cam(kParams)) & cfInvisible, 0);
}

TEST_F(AutoControlTest, MissingUserSpeedEntryIsAddedBack) {
  // With the entry gone, the change handling run by SetAuto has to restore it under value 3,
  // otherwise the text read back below is not "User".
  ASSERT_EQ(zoPropRemoveTranslationEntry(Param(Cam::acpControllerSpeed), "User", 1), 0);
  EXPECT_FALSE(ComponentRef(Param(Cam::acpControllerSpeed)).isValueValid("User"));
  SetAuto(true, false);
  ComponentRef(Param(Cam::acpControllerSpeed)).writeI(3);
  EXPECT_EQ(ComponentRef(Param(Cam::acpControllerSpeed)).readS(), "User");
}

TEST_F(AutoControlTest, AttachedHandlerRunsOnEveryControlProperty) {
  // The handler is passed as a plain function pointer, so the lambda cannot capture and the
  // counter has to be static. A static keeps its value between repeated runs, hence the reset.
  static int calls = 0;
  calls = 0;
  const TMethodFunction handler = [](HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int) -> int64_t {
    ++calls;
    return 0;
  };
  const ComponentRef method = ComponentRef(m_callbacks).registerMethod("AutoCtlChanged", "ii", handler);
  m_camera->AttachAutoControlCallbacks(method.handle());
  // Calls made while attaching do not count. The four writes below must then give exactly one call
  // each.
  calls = 0;
  ComponentRef(Cam(kAgc)).writeI(1);
  ComponentRef(Cam(kAec)).writeI(1);
  ComponentRef(Param(Cam::acpAoiMode)).writeI(1);
  ComponentRef(Param(Cam::acpControllerSpeed)).writeI(0);
  EXPECT_EQ(calls, 4);
}

TEST_F(AutoControlTest, DesiredValueFollowsTheBitDepth) {
  struct Case {
    int format;
    double desired;
  } const cases[] = {{ibpfMono8, 128}, {ibpfMono10, 512}, {ibpfMono12, 2048}, {ibpfMono12Packed_V1, 2048},
                     {ibpfMono16, 32768}};
  // The property stays at 128 throughout and only the format changes: 10 bits give 128 << 2 = 512,
  // 16 bits give 128 << 8 = 32768.
  for (const Case& c : cases) {
    m_camera->ReadAutoControlParameters(m_baseList, 0, c.format);
    EXPECT_DOUBLE_EQ(m_camera->GetCameraDeviceData(0)->m_desiredValue, c.desired) << c.format;
  }
}

TEST_F(AutoControlTest, DerivedSettingsAreReadThroughTheirOwnLists) {
  // The new setting derives from the base list and is registered beside it. From there on, only
  // the handles obtained after registration are used to reach its entries.
  HOBJ derived = -1;
  ASSERT_EQ(zoPropListDerive(&derived, m_baseList, "Other", 0), 0);
  const HOBJ otherComponent = ComponentRef::RegisterClonedList(ComponentRef(m_settings).contentList(), derived,
                                                               ComponentRef::kAppend);
  const HOBJ other = ComponentRef(otherComponent).contentList();
  const HOBJ otherParams = ComponentRef(Cam(kParams, other)).contentList();
  // Written in the derived setting alone. The base must keep its 128, which the two data objects
  // filled below show side by side.
  ComponentRef(HOBJ((uint32_t(otherParams) & 0xFFFF0000u) | Cam::acpDesiredAverageGreyValue)).writeI(64);
  ComponentRef(HOBJ((uint32_t(otherParams) & 0xFFFF0000u) | Cam::acpExposeUpperLimit)).writeI(100000);
  ComponentRef(Cam(kAec, other)).writeI(1);
  m_camera->ReadAutoControlParameters(m_baseList, 0, ibpfMono8);
  m_camera->ReadAutoControlParameters(other, 1, ibpfMono8);
  EXPECT_DOUBLE_EQ(m_camera->GetCameraDeviceData(0)->m_desiredValue, 128.0);
  EXPECT_DOUBLE_EQ(m_camera->GetCameraDeviceData(1)->m_desiredValue, 64.0);
  EXPECT_EQ(m_camera->GetCameraDeviceData(1)->m_aecMode, 1);
  EXPECT_EQ(m_camera->GetCameraDeviceData(0)->m_aecMode, 0);

  auto image = MakeImage(ibpfMono8, 64, 64);
  FillImage(*image, [](int, int) { return 16u; });
  // The held values belong to the camera and not to a setting, so they are set again before each
  // setting's run.
  m_camera->SetHeld(0.0, 5000);
  m_camera->RunAutoControl(m_baseList, 0, image.get(), 1);  // AEC off in the base setting
  EXPECT_EQ(m_camera->GetHeldExposure(), 5000);
  m_camera->SetHeld(0.0, 5000);
  // With the default delay of 1 and one request the controller acts on every second run, so two
  // runs are sure to include an acting one. Grey 16 is below the wanted 64, and the derived limit
  // of 100000 us leaves room to rise.
  for (int i = 0; i < 2; ++i) m_camera->RunAutoControl(other, 1, image.get(), 1);
  EXPECT_GT(m_camera->GetHeldExposure(), 5000);
  EXPECT_DOUBLE_EQ(m_camera->GetAutoGain().GetDesiredValue(), 64.0);
}

// ---------------------------------------------------------------------------------------------
// The worked numbers of the controller steps
// ---------------------------------------------------------------------------------------------

class AutoControlStepTest : public AutoControlTest {
 protected:
  // Writes to the base setting, whose parameter list the step tests hand to Apply. They pass the
  // modes and the correction factor directly, so no image, delay or measurement takes part.
  void SetLimits(double gainLower, double gainUpper, int32_t exposeLower, int32_t exposeUpper) {
    ComponentRef(Param(Cam::acpGainLowerLimit)).writeF(gainLower);
    ComponentRef(Param(Cam::acpGainUpperLimit)).writeF(gainUpper);
    ComponentRef(Param(Cam::acpExposeLowerLimit)).writeI(exposeLower);
    ComponentRef(Param(Cam::acpExposeUpperLimit)).writeI(exposeUpper);
  }
};

TEST_F(AutoControlStepTest, NearTheTargetGainIsTradedForExposure) {
  SetLimits(-6.0, 32.0, 10, 30000);
  m_camera->SetHeld(9.0, 10000);
  m_camera->Apply(ParamList(), true, true, 1.02);
  // A factor of 1.02 counts as near the target, so 6 dB of gain is exchanged for exposure. 6 dB is
  // a factor of about 1.995: 10000 us becomes 19950 while the gain falls from 9 to 3, and the
  // brightness stays nearly the same.
  EXPECT_EQ(m_camera->GetHeldExposure(), 19950);
  EXPECT_NEAR(m_camera->GetHeldGain(), 3.0, 1e-12);

  SetLimits(0.0, 32.0, 10, 30000);
  m_camera->SetHeld(4.0, 10000);
  m_camera->Apply(ParamList(), true, true, 1.02);
  EXPECT_EQ(m_camera->GetHeldExposure(), 19950);
  // Here 4 - 6 would be -2 dB, so the gain stops at its lower limit of 0, while the exposure is
  // the same as in the first case.
  EXPECT_DOUBLE_EQ(m_camera->GetHeldGain(), 0.0);
}

TEST_F(AutoControlStepTest, AtTheExposureLimitOnlyGainRises) {
  SetLimits(0.0, 32.0, 10, 30000);
  m_camera->SetHeld(0.0, 30000);
  m_camera->Apply(ParamList(), true, true, 2.0);
  EXPECT_EQ(m_camera->GetHeldExposure(), 30000);
  // Exposure has no room left, so the whole factor of 2 goes into gain: 20 * log10(2) is about
  // 6.02 dB. The second case caps that at a limit of 5 dB.
  EXPECT_NEAR(m_camera->GetHeldGain(), 20.0 * std::log10(2.0), 1e-12);

  SetLimits(0.0, 5.0, 10, 30000);
  m_camera->SetHeld(0.0, 30000);
  m_camera->Apply(ParamList(), true, true, 2.0);
  EXPECT_DOUBLE_EQ(m_camera->GetHeldGain(), 5.0);
}

TEST_F(AutoControlStepTest, TooBrightWithoutGainHalvesTheExposure) {
  SetLimits(0.0, 32.0, 10, 30000);
  // The odd start value pins the rounding: half of 10001 is 5000.5 and the result must be 5000. In
  // the second case the lower limit of 6000 wins over the halved value.
  m_camera->SetHeld(0.0, 10001);
  m_camera->Apply(ParamList(), true, true, 0.5);
  EXPECT_EQ(m_camera->GetHeldExposure(), 5000);
  EXPECT_DOUBLE_EQ(m_camera->GetHeldGain(), 0.0);

  SetLimits(0.0, 32.0, 6000, 30000);
  m_camera->SetHeld(0.0, 10001);
  m_camera->Apply(ParamList(), true, true, 0.5);
  EXPECT_EQ(m_camera->GetHeldExposure(), 6000);
}

TEST_F(AutoControlStepTest, TooBrightWithGainLowersTheGainFirst) {
  SetLimits(0.0, 32.0, 10, 30000);
  m_camera->SetHeld(12.0, 20000);
  m_camera->Apply(ParamList(), true, true, 0.5);
  EXPECT_EQ(m_camera->GetHeldExposure(), 20000);
  // The gain drops by about 6.02 dB to 5.98, still above its lower limit of 0, so the exposure
  // need not change.
  EXPECT_NEAR(m_camera->GetHeldGain(), 12.0 - 20.0 * std::log10(2.0), 1e-12);
}

// ---------------------------------------------------------------------------------------------
// Measurement area and formats
// ---------------------------------------------------------------------------------------------

TEST_F(AutoControlTest, CenteredAreaIsTheMiddleSixteenth) {
  SetAuto(true, true);
  auto image = MakeImage(ibpfMono8, 640, 480);
  FillImage(*image, [](int, int) { return 100u; });
  Run(image.get(), ibpfMono8);
  const AutoControlAoi& aoi = m_camera->GetAutoGain().GetAOI();
  // A quarter of each side, centred: 640 / 4 = 160 with (640 - 160) / 2 = 240 to the left, and 480
  // / 4 = 120 with 180 above.
  EXPECT_EQ(aoi.left, 240);
  EXPECT_EQ(aoi.top, 180);
  EXPECT_EQ(aoi.width, 160);
  EXPECT_EQ(aoi.height, 120);
}

TEST_F(AutoControlTest, UserAreaIsClippedToTheImage) {
  SetAuto(true, true);
  ComponentRef(Param(Cam::acpAoiMode)).writeI(Cam::amUser);
  // The area is shifted before it is cut. A width of 800 exceeds the image, so it becomes 640
  // starting at 0; the top moves from -20 to 0 and the height of 100 survives whole.
  const int32_t aoi[] = {100, -20, 800, 100};
  for (uint16_t i = 0; i < 4; ++i) ComponentRef(Child(m_aoi, i)).writeI(aoi[i]);
  auto image = MakeImage(ibpfMono8, 640, 480);
  FillImage(*image, [](int x, int) { return uint32_t(x % 256); });
  Run(image.get(), ibpfMono8);
  const AutoControlAoi& a = m_camera->GetAutoGain().GetAOI();
  EXPECT_EQ(a.left, 0);
  EXPECT_EQ(a.width, 640);
  EXPECT_EQ(a.top, 0);
  EXPECT_EQ(a.height, 100);
}

TEST_F(AutoControlTest, TinyImagesStillMeasureOnePixel) {
  // Without this the limit would equal the held 5000 us and the exposure could not rise, even with
  // a correct measurement.
  ComponentRef(Param(Cam::acpExposeUpperLimit)).writeI(100000);
  SetAuto(false, true);
  auto image = MakeImage(ibpfMono8, 2, 2);
  FillImage(*image, [](int, int) { return 64u; });
  Run(image.get(), ibpfMono8);
  const AutoControlAoi& a = m_camera->GetAutoGain().GetAOI();
  // A quarter of 2 is 0 in whole numbers, so the area needs a minimum of one pixel to give a mean
  // at all.
  EXPECT_EQ(a.width, 1);
  EXPECT_EQ(a.height, 1);
  EXPECT_GT(m_camera->GetHeldExposure(), 5000);
}

TEST_F(AutoControlTest, UnmeasuredFormatLeavesEverythingAlone) {
  SetAuto(true, true);
  auto image = MakeImage(ibpfRGB888Packed, 64, 64);
  Run(image.get(), ibpfRGB888Packed);
  // A factor of exactly 1.0 with the last output and error still at 0 shows that no controller
  // step was taken, not merely that its result was small.
  EXPECT_DOUBLE_EQ(m_camera->GetCorrectionFactor(), 1.0);
  EXPECT_DOUBLE_EQ(m_camera->GetAutoGain().GetLastOutput(), 0.0);
  EXPECT_DOUBLE_EQ(m_camera->GetAutoGain().GetLastError(), 0.0);
  EXPECT_EQ(m_camera->GetHeldExposure(), 5000);
  EXPECT_DOUBLE_EQ(m_camera->GetHeldGain(), 2.0);
}

TEST_F(AutoControlTest, FailedMeasurementSkipsTheStep) {
  SetAuto(true, true);
  CImageLayout2D noBuffer(ibpfMono8);
  noBuffer.Allocate(ibpfMono8, 64, 64);
  for (const CImageLayout2D* layout : {static_cast<const CImageLayout2D*>(&noBuffer),
                                       static_cast<const CImageLayout2D*>(nullptr)}) {
    // Cleared for each layout, so the message found below must come from this one and not from the
    // layout before.
    m_capture->clear();
    Run(layout, ibpfMono8);
    m_camera->GetAutoGain().SetAOI(0, 0, 0, 0);
    // The controller acts on every second run by default, so these two include an acting run
    // wherever the counter stands.
    for (int i = 0; i < 2; ++i) Run(layout, ibpfMono8);  // the next acting run
    EXPECT_EQ(m_camera->GetHeldExposure(), 5000);
    EXPECT_DOUBLE_EQ(m_camera->GetHeldGain(), 2.0);
    EXPECT_NE(m_capture->text().find("Failed to calculate AGC/AEC parameters"), std::string::npos);
  }
}

TEST_F(AutoControlTest, DeviceAutoControlDisablesTheSoftwareController) {
  SetAuto(true, true);
  ComponentRef(Cam(kMode)).addTranslationEntry("Device", 1).writeI(1);
  // Automatic control still counts as active when the device does it. Only the software controller
  // stands still, which its run counter of 0 shows.
  EXPECT_TRUE(m_camera->IsAutoControlActive(Cam(0)));
  auto image = MakeImage(ibpfMono8, 64, 64);
  FillImage(*image, [](int, int) { return 10u; });
  Run(image.get(), ibpfMono8);
  EXPECT_EQ(m_camera->GetAutoGain().GetRunCounter(), 0u);
  EXPECT_EQ(m_camera->GetHeldExposure(), 5000);
}

// ---------------------------------------------------------------------------------------------
// Delays and closed loops
// ---------------------------------------------------------------------------------------------

TEST_F(AutoControlTest, ControllerActsOnceEveryDelayPlusRequestCount) {
  struct Case {
    int delay;
    unsigned int requests;
    int runs;
    // Indices of the runs expected to change the exposure. The first run acts, then one in every
    // delay + requests: 1 + 4 = 5 gives 0, 5 and 10.
    std::vector<int> acting;
  } const cases[] = {{0, 1, 3, {0, 1, 2}}, {1, 4, 12, {0, 5, 10}}, {2, 1, 10, {0, 3, 6, 9}}};
  for (const Case& c : cases) {
    // A fresh fixture for each case starts the run counting and the held exposure anew. The
    // TearDown that the framework calls later cleans up after the last case.
    TearDown();
    SetUp();
    // The limit is set to the property's maximum so that the exposure keeps moving. An exposure
    // stuck at its limit would look like a run that did not act.
    ComponentRef(Param(Cam::acpExposeUpperLimit)).writeI(1000000);
    ComponentRef(Param(Cam::acpControllerDelay)).writeI(c.delay);
    SetAuto(false, true);
    auto image = MakeImage(ibpfMono8, 64, 64);
    FillImage(*image, [](int, int) { return 64u; });  // a scene that never gets brighter
    std::vector<int> acting;
    for (int run = 0; run < c.runs; ++run) {
      const int32_t before = m_camera->GetHeldExposure();
      Run(image.get(), ibpfMono8, c.requests);
      if (m_camera->GetHeldExposure() != before) acting.push_back(run);
    }
    EXPECT_EQ(acting, c.acting) << "delay " << c.delay << ", requests " << c.requests;
  }
}

// Shared by parameterized and plain tests. The TEST_F tests have no parameter, so they must not
// call GetParam().
class AutoControlLoopTest : public AutoControlTest, public ::testing::WithParamInterface<int> {
 protected:
  // Runs the loop: each image shows what the held exposure and gain give.
  void Loop(const Sensor& sensor, int runs, const std::function<void(int)>& afterRun = nullptr) {
    auto image = MakeImage(sensor.format, 64, 48);
    for (int run = 0; run < runs; ++run) {
      // The grey value is computed from what the previous run left behind, which closes the loop.
      const uint32_t grey = sensor.Grey(m_camera->GetHeldExposure(), m_camera->GetHeldGain());
      FillImage(*image, [grey](int, int) { return grey; });
      Run(image.get(), sensor.format);
      if (afterRun) afterRun(run);
    }
  }
};

TEST_P(AutoControlLoopTest, ConvergesOnTheDesiredGreyValue) {
  const int format = GetParam();
  for (const bool agc : {false, true}) {
    ComponentRef(Cam(kGain)).writeF(0.0);
    ComponentRef(Param(Cam::acpExposeUpperLimit)).writeI(200000);
    SetAuto(agc, true);
    // Set after SetAuto, which loads the held values from the setting. On the second pass the
    // setting holds the exposure written back by the first, so this restores the common start.
    m_camera->SetHeld(0.0, 5000);
    // Starts every format at a quarter of its target. For Mono8 this is 0.25 * 128 / 5000 = 0.0064
    // per us, so the first image shows 32 and the target lies near 20000 us, well within the
    // limit.
    const Sensor sensor{format, 0.25 * Desired(format) / 5000.0};
    Loop(sensor, 60);
    const double grey = sensor.Grey(m_camera->GetHeldExposure(), m_camera->GetHeldGain());
    EXPECT_NEAR(grey, Desired(format), 0.02 * Desired(format)) << "format " << format << " agc " << agc;
    SetAuto(false, false);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, AutoControlLoopTest,
                         ::testing::Values(int(ibpfMono8), int(ibpfMono10), int(ibpfMono12),
                                           int(ibpfMono14), int(ibpfMono16), int(ibpfMono12Packed_V1),
                                           int(ibpfMono12Packed_V2)));

TEST_F(AutoControlLoopTest, DarkSceneRaisesExposureBeforeGainWithinLimits) {
  // The fixture's gain of 2 dB would set gainMoved on the first run, before exposure had a chance
  // to rise.
  ComponentRef(Cam(kGain)).writeF(0.0);
  ComponentRef(Param(Cam::acpExposeUpperLimit)).writeI(20000);
  ComponentRef(Param(Cam::acpGainUpperLimit)).writeF(12.0);
  SetAuto(true, true);
  // At both limits the image shows 0.001 * 20000 * 3.98, about 80, which is below 128, so the
  // controller has to end at both.
  const Sensor sensor{ibpfMono8, 0.001};  // even 20000 us at 12 dB stay dark
  bool gainMoved = false;
  Loop(sensor, 80, [&](int) {
    EXPECT_LE(m_camera->GetHeldExposure(), 20000);
    EXPECT_LE(m_camera->GetHeldGain(), 12.0);
    if (m_camera->GetHeldGain() != 0.0) {
      gainMoved = true;
      // Checked after every run and not just at the end: gain may leave 0 only once the exposure
      // has reached its limit.
      EXPECT_EQ(m_camera->GetHeldExposure(), 20000);
    }
  });
  EXPECT_TRUE(gainMoved);
  EXPECT_EQ(m_camera->GetHeldExposure(), 20000);
  EXPECT_DOUBLE_EQ(m_camera->GetHeldGain(), 12.0);
}

TEST_F(AutoControlLoopTest, BrightSceneLowersGainBeforeExposureWithinLimits) {
  ComponentRef(Cam(kGain)).writeF(10.0);
  ComponentRef(Cam(kExposure)).writeI(20000);
  // Moves the upper exposure limit up to the new 20000 us; it would otherwise stay at 5000, below
  // the starting exposure. The lower limit is written afterwards so that this update cannot change
  // it.
  m_camera->UpdateAutoControlFeatures(Cam(0), Cam(kGain), Cam(kExposure));
  ComponentRef(Param(Cam::acpExposeLowerLimit)).writeI(500);
  SetAuto(true, true);
  // At 500 us and 0 dB the sensor would give 500, above the 255 of Mono8, so the image never
  // leaves saturation and the exposure is driven down to its lower limit.
  const Sensor sensor{ibpfMono8, 1.0};  // saturated even at 500 us and 0 dB
  bool exposureMoved = false;
  Loop(sensor, 80, [&](int) {
    EXPECT_GE(m_camera->GetHeldExposure(), 500);
    EXPECT_GE(m_camera->GetHeldGain(), 0.0);
    if (m_camera->GetHeldExposure() != 20000) {
      exposureMoved = true;
      // The reverse order of the dark scene: exposure may leave 20000 us only after the gain has
      // come down to 0 dB.
      EXPECT_DOUBLE_EQ(m_camera->GetHeldGain(), 0.0);
    }
  });
  EXPECT_TRUE(exposureMoved);
  EXPECT_EQ(m_camera->GetHeldExposure(), 500);
}

}  // namespace
}  // namespace zo::test
