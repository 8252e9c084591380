// The "HDRControl" features of cameras: creation, visibility rules and failure clean-up.
#include <gtest/gtest.h>

#include <string>

#include "auto_control_fixture.h"
#include "driver_framework/hdr_features.h"
#include "support/access_layer.h"

namespace zo::test {
namespace {

using Cam = CCameraDeviceFuncObj;

// Handles are looked up anew on each call, so the helpers work both before and after a
// registration. Entry() takes a fixed list position, the hdr* constants, and a missing component
// comes back as -1 instead of shifting its neighbours.
class HDRFeaturesTest : public AutoControlTest {
 protected:
  HOBJ Hdr() const { return Cam(kHdr); }
  HOBJ Entry(uint16_t i) const { return Child(Hdr(), i); }
  HOBJ KneePoint(uint16_t i) const { return Child(Entry(hdrKneePoints), i); }
  // Looks at the flag of this one component, so a hidden list and its hidden children have to be
  // checked separately.
  bool Hidden(HOBJ h) const { return (Flags(h) & cfInvisible) != 0; }
};

// The arguments after the position are the number of knee points, the number of fixed modes and
// the option flags. Here they are 0, 1 and 0, so neither a knee point list nor a "User" mode may
// appear.
TEST_F(HDRFeaturesTest, WithoutKneePointsTheCountIsReadOnlyZero) {
  m_camera->RegisterHDRFeatures(kHdr, 0, 1, 0);
  ASSERT_EQ(Name(Hdr()), "HDRControl");
  EXPECT_EQ(Entry(hdrKneePoints), -1);
  const ComponentRef count(Entry(hdrKneePointCount));
  EXPECT_EQ(Name(count.handle()), "HDRKneePointCount");
  EXPECT_EQ(Flags(count.handle()) & cfWriteAccess, 0);
  EXPECT_EQ(count.readI(), 0);
  // Both limits are zero as well; with knee points present the minimum is 1.
  EXPECT_EQ(count.readI(plMaxValue), 0);
  EXPECT_EQ(count.readI(plMinValue), 0);
  EXPECT_EQ(ComponentRef(Entry(hdrEnable)).readS(), "Off");
  EXPECT_FALSE(ComponentRef(Entry(hdrMode)).isValueValid("User"));
}

TEST_F(HDRFeaturesTest, KneePointsAndModesAreCreatedAtGuruLevel) {
  m_camera->RegisterHDRFeatures(kHdr, 2, 3, Cam::kHDROptionUserMode);
  ComponentRef mode(Entry(hdrMode));
  // Three fixed modes take the values 0 to 2, while the user mode sits apart at 100.
  const std::pair<const char*, int> entries[] = {{"Fixed0", 0}, {"Fixed1", 1}, {"Fixed2", 2}, {"User", 100}};
  for (const auto& [text, value] : entries) {
    mode.writeI(value);
    EXPECT_EQ(mode.readS(), text);
  }
  const ComponentRef count(Entry(hdrKneePointCount));
  EXPECT_NE(Flags(count.handle()) & cfWriteAccess, 0);
  // The count starts at its minimum of 1; the 2 registered knee points only set the maximum.
  EXPECT_EQ(count.readI(), 1);
  EXPECT_EQ(count.readI(plMaxValue), 2);
  EXPECT_EQ(count.readI(plMinValue), 1);
  ASSERT_EQ(Name(Entry(hdrKneePoints)), "HDRKneePoints");
  for (uint16_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Name(KneePoint(i)), "HDRKneePoint-" + std::to_string(i));
    EXPECT_EQ(Name(Child(KneePoint(i), 0)), "HDRExposure_ppm");
    EXPECT_EQ(Name(Child(KneePoint(i), 1)), "HDRControlVoltage_mV");
    EXPECT_EQ(Visibility(Child(KneePoint(i), 1)), cvGuru);
  }
  EXPECT_EQ(Visibility(Hdr()), cvGuru);
  EXPECT_EQ(Visibility(Entry(hdrEnable)), cvGuru);
  EXPECT_EQ(Visibility(KneePoint(1)), cvGuru);
}

TEST_F(HDRFeaturesTest, VisibilityFollowsEnableModeAndCount) {
  m_camera->RegisterHDRFeatures(kHdr, 2, 1, Cam::kHDROptionUserMode);
  ComponentRef(Entry(hdrMode)).writeI(kHDRUserMode);
  // Enable is written last, when mode and count already hold their values, so the checks below see
  // the final state.
  ComponentRef(Entry(hdrEnable)).writeI(1);  // the change callbacks run the visibility rules
  EXPECT_FALSE(Hidden(Entry(hdrMode)));
  EXPECT_FALSE(Hidden(Entry(hdrKneePointCount)));
  EXPECT_FALSE(Hidden(Entry(hdrKneePoints)));
  EXPECT_FALSE(Hidden(KneePoint(0)));
  EXPECT_FALSE(Hidden(Child(KneePoint(0), 1)));
  // The count is still 1, so only index 0 is in use.
  EXPECT_TRUE(Hidden(KneePoint(1)));
  EXPECT_TRUE(Hidden(Child(KneePoint(1), 0)));

  ComponentRef(Entry(hdrKneePointCount)).writeI(2);
  EXPECT_FALSE(Hidden(KneePoint(1)));

  ComponentRef(Entry(hdrMode)).writeI(0);  // a fixed mode hides the knee points
  // The mode selector stays visible, otherwise the user mode could not be chosen again.
  EXPECT_FALSE(Hidden(Entry(hdrMode)));
  EXPECT_TRUE(Hidden(Entry(hdrKneePointCount)));
  EXPECT_TRUE(Hidden(Entry(hdrKneePoints)));

  // The mode is already fixed here, so what switching off adds is the hidden mode selector.
  ComponentRef(Entry(hdrEnable)).writeI(0);
  EXPECT_TRUE(Hidden(Entry(hdrMode)));
  EXPECT_TRUE(Hidden(Entry(hdrKneePointCount)));
  EXPECT_TRUE(Hidden(Child(KneePoint(0), 0)));
}

TEST_F(HDRFeaturesTest, FailedRegistrationLogsAndRemovesTheList) {
  m_camera->SetCallbacksList(-1);  // and the driver is no driver object that has one
  // Drops earlier output, so the text found below must come from this registration.
  m_capture->clear();
  m_camera->RegisterHDRFeatures(kHdr, 1, 1, 0);
  EXPECT_EQ(Child(m_cameraList, kHdr), -1);
  EXPECT_NE(m_capture->text().find("zo::CCameraDeviceFuncObj::RegisterHDRFeatures: Failed to setup HDR related features"),
            std::string::npos);
}

}  // namespace
}  // namespace zo::test
