// The colour twist front end: its features, the resulting matrix and what it hands to the filter.
#include "imageproc/color_twist_func.h"

#include "colour_lut_fixture.h"

namespace zo::unit {
namespace {

using C = CColorTwistFunc;

// The base fixture opens a driver whose chain holds this front end and binds request 0. Slots of
// the feature list are addressed by the enumerators of CColorTwistFunc.
class ColorTwistFuncTest : public ColourLutFrontEndTest<foiColorTwist, &CreateColorTwistFunc> {
 protected:
  ComponentRef F(int slot) const { return ComponentRef(Feature(C::kListIndex, slot)); }
  // The filter belongs to the data kept for one request, so it is looked up by request number. The
  // cast holds because m_front was made by CreateColorTwistFunc.
  CFltColorTwist& Filter() { return *static_cast<C::CData*>(m_front->GetData(m_request->GetNumber()))->m_pFilter; }
  // The three result rows occupy consecutive slots, so row is added to the first one. Column 3 is
  // the offset.
  double Result(int row, int column) const { return F(C::ctResultRow0 + row).readF(column); }
  // The rows hold values on the 0.00001 step grid.
  void ExpectResult(const double expected[3][4], double tolerance = 1e-5) const {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(Result(r, c), expected[r][c], tolerance) << r << "," << c;
  }
};

// Three rows of three coefficients and one offset, which is why there is no fourth row.
constexpr double kIdentity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

TEST_F(ColorTwistFuncTest, FeaturesCarryNamesAndDefaults) {
  // The position in this array is the slot number, so a feature inserted or moved in the list
  // needs the same change here.
  const char* names[] = {"ColorTwistInputCorrectionMatrixEnable", "ColorTwistInputCorrectionMatrixMode",
                         "ColorTwistInputCorrectionMatrixRow0", "ColorTwistInputCorrectionMatrixRow1",
                         "ColorTwistInputCorrectionMatrixRow2", "ColorTwistEnable", "ColorTwistRow0", "ColorTwistRow1",
                         "ColorTwistRow2", "ColorTwistOutputCorrectionMatrixEnable", "ColorTwistOutputCorrectionMatrixMode",
                         "ColorTwistOutputCorrectionMatrixRow0", "ColorTwistOutputCorrectionMatrixRow1",
                         "ColorTwistOutputCorrectionMatrixRow2", "ColorTwistResultingMatrixRow0",
                         "ColorTwistResultingMatrixRow1", "ColorTwistResultingMatrixRow2"};
  for (int slot = 0; slot < 17; ++slot) EXPECT_EQ(F(slot).name(), names[slot]);
  EXPECT_EQ(F(C::ctInputMode).readS(), "DeviceSpecific");
  EXPECT_EQ(F(C::ctOutputMode).readS(), "XYZTosRGB_D50");
  EXPECT_EQ(F(C::ctTwistEnable).readS(), "Off");
  // A twist row holds three coefficients and an offset; a correction row has no offset and so
  // holds three values.
  EXPECT_EQ(fe::ValueCount(F(C::ctTwistRow0).handle()), 4);
  EXPECT_EQ(fe::ValueCount(F(C::ctInputRow0).handle()), 3);
  // The result is computed from the stages, so clients may only read it.
  EXPECT_EQ(FlagsOf(F(C::ctResultRow0).handle()) & cfWriteAccess, 0);
  F(C::ctInputMode).writeS("Aptina_MT9V034_CIECAM16");
  EXPECT_EQ(F(C::ctInputMode).readI(), 0x20010001);
  F(C::ctInputMode).writeS("Sony_IMX540_CIECAM16");
  EXPECT_EQ(F(C::ctInputMode).readI(), 0x20010029);
  // Two presets have been chosen by now, yet the result is still the identity, because the input
  // stage was never enabled.
  ExpectResult(kIdentity);
  // A preset without a matrix of its own says so: the user who picks one learns that it corrects nothing.
  const std::string doc = F(C::ctInputMode).getStringParam(cpDocString);
  EXPECT_NE(doc.find("Only 'Aptina_MT9V034_CIECAM16', 'ColorCamera02_01_CIECAM16' carry a correction matrix"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("every other preset applies the identity matrix"), std::string::npos);
}

TEST_F(ColorTwistFuncTest, VisibilityFollowsTheStages) {
  EXPECT_TRUE(Hidden(F(C::ctInputMode).handle()));
  EXPECT_TRUE(Hidden(F(C::ctTwistRow0).handle()));
  // Enabling a stage shows its mode, but its rows stay hidden until the mode is the user-defined
  // one. With a preset the rows would have no effect.
  F(C::ctInputEnable).writeI(1);
  EXPECT_FALSE(Hidden(F(C::ctInputMode).handle()));
  EXPECT_TRUE(Hidden(F(C::ctInputRow0).handle()));
  F(C::ctInputMode).writeI(C::kInputUser);
  EXPECT_FALSE(Hidden(F(C::ctInputRow0 + 2).handle()));
  F(C::ctOutputEnable).writeI(1);
  EXPECT_TRUE(Hidden(F(C::ctOutputRow0).handle()));
  // Value 0 is the output mode whose rows can be edited; the default is a preset.
  F(C::ctOutputMode).writeI(0);
  EXPECT_FALSE(Hidden(F(C::ctOutputRow0).handle()));
  // The twist stage has no mode, so enabling it is enough to show its rows.
  F(C::ctTwistEnable).writeI(1);
  EXPECT_FALSE(Hidden(F(C::ctTwistRow0 + 1).handle()));
}

TEST_F(ColorTwistFuncTest, ResultingMatrixCombinesTheStages) {
  F(C::ctTwistEnable).writeI(1);
  // Index 3 is the offset of the red row.
  F(C::ctTwistRow0).writeF(10.0, 3);
  const double twist[3][4] = {{1, 0, 0, 10}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  ExpectResult(twist);
  // Each stage is switched off again before the next one is tried, so the result shows one stage
  // at a time. The offset 10 stays stored in the twist row meanwhile.
  F(C::ctTwistEnable).writeI(0);

  F(C::ctOutputEnable).writeI(1);
  F(C::ctOutputMode).writeS("XYZTosRGB_D65");
  const double d65[3][4] = {{3.5654731, -1.6913141, -0.5485343, 0},
                            {-1.0664838, 2.0641755, 0.0457241, 0},
                            {0.0612245, -0.2244898, 1.1632653, 0}};
  ExpectResult(d65);
  F(C::ctOutputEnable).writeI(0);

  // A method-2 preset alone is taken unscaled; with the twist on it is scaled to a smallest row sum of 1.
  F(C::ctInputEnable).writeI(1);
  F(C::ctInputMode).writeS("Aptina_MT9V034_CIECAM16");
  const double preset[3][4] = {{0.61441, 0.25853, 0.09117, 0},
                               {0.14369, 0.96211, -0.10579, 0},
                               {-0.11412, -0.34463, 1.28391, 0}};
  ExpectResult(preset);
  F(C::ctTwistEnable).writeI(1);
  // Clears the offset left from the first part. The twist is then the identity, and its only
  // effect is to bring in the scaling.
  F(C::ctTwistRow0).writeF(0.0, 3);
  double scaled[3][4];
  // The row sums of the preset are 0.96411, 1.00001 and 0.82516. Dividing by the smallest turns
  // 0.61441 into about 0.7446 and makes the last row sum 1.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) scaled[r][c] = preset[r][c] / 0.82516;
  ExpectResult(scaled);
}

TEST_F(ColorTwistFuncTest, DeviceSpecificFallsBackToAMatrix) {
  LogCapture log;
  F(C::ctInputEnable).writeI(1);  // DeviceSpecific: the device's value or User
  F(C::ctInputMode).writeI(C::kInputUser);
  // The result follows each write at once, without a Prepare. The other User values keep their
  // identity defaults.
  F(C::ctInputRow0).writeF(0.5, 0);
  const double user[3][4] = {{0.5, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  ExpectResult(user);
}

// Writes the sensor colour id the device reports.
struct SensorColorAccess : CDeviceFuncObj {
  // A derived class may name a protected member through itself, and the resulting pointer has the
  // base's type. It can therefore be applied to the driver's device, which is not a
  // SensorColorAccess.
  static void Set(CDeviceFuncObj& device, int id) {
    int CDeviceFuncObj::*member = &SensorColorAccess::m_sensorColorInfo;
    device.*member = id;
  }
};

TEST_F(ColorTwistFuncTest, AnInputIdWithoutPresetFallsBackToTheIdentity) {
  F(C::ctTwistEnable).writeI(1);
  F(C::ctTwistRow0).writeF(2.0, 0);
  F(C::ctTwistRow0).writeF(5.0, 3);
  // If these rows were used, column 1 of the first result row would no longer be 0.
  F(C::ctInputRow0).writeF(0.5, 1);  // the User rows must not be taken either
  const double twist[3][4] = {{2, 0, 0, 5}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  // DeviceSpecific resolves to the device's id: one that names no preset, or DeviceSpecific again.
  for (int id : {0x7777, C::kInputDeviceSpecific}) {
    SCOPED_TRACE(id);
    SensorColorAccess::Set(m_driver->Device(), id);
    // In the second pass the stage is already on. Switching it off first makes the next write a
    // real change, so that the new device id is looked at.
    F(C::ctInputEnable).writeI(0);
    F(C::ctInputEnable).writeI(1);
    // The fallback concerns the matrix only; the mode the user sees is not changed.
    EXPECT_EQ(F(C::ctInputMode).readS(), "DeviceSpecific");
    ExpectResult(twist);
  }
  EXPECT_NE(DriverLog().find("Device specific correction mode detected."), std::string::npos) << DriverLog();
}

TEST_F(ColorTwistFuncTest, PrepareReversesTheChannelOrderForTheFilter) {
  // Prepare succeeds with all stages off and merely leaves the filter disabled.
  ASSERT_EQ(Prepare(ibpfRGBx888Packed), 0);
  EXPECT_FALSE(Filter().IsEnabled());
  F(C::ctTwistEnable).writeI(1);
  F(C::ctTwistRow0).writeF(0.5, 0);  // red
  F(C::ctTwistRow0).writeF(0.25, 2);
  F(C::ctTwistRow0).writeF(10.0, 3);
  // The filter gets its matrix in Prepare, so the changed features need a second call before they
  // can be checked there.
  ASSERT_EQ(Prepare(ibpfRGBx888Packed), 0);
  EXPECT_TRUE(Filter().IsEnabled());
  // The filter asks for no output buffer; Run below finds the result in the image it passed in.
  EXPECT_EQ(State().outputBufferCount, 0);
  // Rows and the first three columns are mirrored, index i becoming 2 - i, while the offset stays
  // in column 3. Red's own factor thus moves from [0][0] to [2][2], and its share of blue from
  // [0][2] to [2][0].
  EXPECT_DOUBLE_EQ(Filter().m_twistMatrix[2][2], 0.5);
  EXPECT_DOUBLE_EQ(Filter().m_twistMatrix[2][0], 0.25);
  EXPECT_DOUBLE_EQ(Filter().m_twistMatrix[2][3], 10.0);
  EXPECT_DOUBLE_EQ(Filter().m_twistMatrix[0][0], 1.0);
  EXPECT_EQ(Filter().GetOutputFormat(), ibpfRGBx888Packed);

  CImageLayout2D* image = Image(ibpfRGBx888Packed, 4, 2, 100);  // B, G, R, x in memory
  EXPECT_EQ(Run(image), iprApplied);
  EXPECT_EQ(Bytes(image)[2], 85);  // red: 0.5 * 100 + 0.25 * 100 + 10
  // Blue has factor 1 and no offset, so it keeps its value.
  EXPECT_EQ(Bytes(image)[0], 100);
  EXPECT_EQ(Run(Image(ibpfYUV422Packed, 4, 2)), iprFailed);  // skipped: the filter base reports Failed
}

}  // namespace
}  // namespace zo::unit
