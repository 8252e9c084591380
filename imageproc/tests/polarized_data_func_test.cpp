// The polarised-data extraction front end: its features, their visibility and what it hands to the filter.
#include "imageproc/image_proc_func_polarized_data_extraction.h"

#include "colour_lut_fixture.h"

namespace zo::unit {
namespace {

using P = CImageProcFuncPolarizedDataExtraction;

// The fixture takes the creating function as a template argument, whose type has to match; this
// wrapper has that type and returns the front end as a CFuncObj.
CFuncObj* Make(CDriver& driver, int bayer, CFuncObj* buffer) {
  return CreateImageProcFuncPolarizedDataExtraction(driver, bayer, buffer);
}

class PolarizedFuncTest : public ColourLutFrontEndTest<foiPolarizedDataExtraction, &Make> {
 protected:
  ComponentRef F(int slot) const { return ComponentRef(Feature(P::kListIndex, slot)); }
  // Takes the data record by the request's own number, so a test sees the filter that its last
  // Prepare configured.
  CFltPolarizedDataExtraction& Filter() {
    return *static_cast<P::CData*>(m_front->GetData(m_request->GetNumber()))->m_pFilter;
  }
};

TEST_F(PolarizedFuncTest, FeaturesCarryNamesDefaultsAndLimits) {
  struct Row {
    int slot;
    const char* name;
    const char* text;
    // A maximum of 0 marks a feature whose limits are not checked.
    int minimum;
    int maximum;
  };
  const Row rows[] = {{P::pdEnable, "PolarizedDataExtractionEnable", "Off", 0, 0},
                      {P::pdMode, "PolarizedDataExtractionMode", "Vertical", 0, 0},
                      {P::pdWindowWidth, "PolarizedDataExtractionWindowWidth", "2", 1, 4},
                      {P::pdWindowHeight, "PolarizedDataExtractionWindowHeight", "2", 1, 4},
                      {P::pdChannelIndex, "PolarizedDataExtractionChannelIndex", "0", 0, 3},
                      {P::pdInterpolationMode, "PolarizedDataExtractionInterpolationMode", "Off", 0, 0},
                      {P::pdLowerLimit, "PolarizedDataExtractionLowerLimit", "0", 0, 65535},
                      {P::pdUpperLimit, "PolarizedDataExtractionUpperLimit", "255", 0, 65535}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(F(r.slot).name(), r.name);
    EXPECT_EQ(F(r.slot).readS(), r.text);
    if (r.maximum != 0) {
      // The indices -2 and -1 read the minimum and the maximum instead of the value.
      EXPECT_EQ(F(r.slot).readI(-2), r.minimum);
      EXPECT_EQ(F(r.slot).readI(-1), r.maximum);
    }
  }
  F(P::pdMode).writeS("DegreeOfPolarization");
  EXPECT_EQ(F(P::pdMode).readI(), 7);
  // 7 is a valid mode and 9 is not; the refused write throws.
  EXPECT_THROW(F(P::pdMode).writeI(9), Ezo);
  EXPECT_EQ(fe::IndexOf(DriverUnitTest::Find(m_driver->GetDefaultSetting(), "ImageProcessing/PolarizedDataExtraction")), 7);
}

TEST_F(PolarizedFuncTest, EnableAndModeShowTheirFeatures) {
  struct Case {
    int enable;
    int mode;
    bool mode_, interpolation, channel, limits;
  };
  // With the front end off, everything is hidden whatever the mode. When it is on, the mode always
  // shows, mode 2 adds the channel index, mode 4 shows the limits in place of the interpolation,
  // and mode 5 shows nothing further.
  const Case cases[] = {{0, 0, false, false, false, false},
                        {1, 0, true, true, false, false},
                        {1, 2, true, true, true, false},
                        {1, 4, true, false, false, true},
                        {1, 5, true, false, false, false},
                        {0, 4, false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enable << "/" << c.mode);
    // The mode is written while it may still be hidden: hiding a feature does not block writes to
    // it.
    F(P::pdMode).writeI(c.mode);
    F(P::pdEnable).writeI(c.enable);
    EXPECT_EQ(!Hidden(F(P::pdMode).handle()), c.mode_);
    EXPECT_EQ(!Hidden(F(P::pdInterpolationMode).handle()), c.interpolation);
    EXPECT_EQ(!Hidden(F(P::pdChannelIndex).handle()), c.channel);
    EXPECT_EQ(!Hidden(F(P::pdLowerLimit).handle()), c.limits);
    EXPECT_EQ(!Hidden(F(P::pdUpperLimit).handle()), c.limits);
    // The window size stays hidden in all these cases, although it can be written.
    EXPECT_TRUE(Hidden(F(P::pdWindowWidth).handle()));
  }
}

TEST_F(PolarizedFuncTest, WindowSizeSetsTheChannelIndexMaximum) {
  F(P::pdChannelIndex).writeI(3);
  F(P::pdWindowWidth).writeI(3);
  F(P::pdWindowHeight).writeI(4);
  // The maximum is width * height - 1, here 3 * 4 - 1 = 11.
  EXPECT_EQ(F(P::pdChannelIndex).readI(-1), 11);
  // The largest index is set before the window shrinks, so the maximum has to drop to 2 * 2 - 1 =
  // 3 below the index just written. Only the maximum is checked afterwards.
  F(P::pdChannelIndex).writeI(11);
  F(P::pdWindowWidth).writeI(2);
  F(P::pdWindowHeight).writeI(2);
  EXPECT_EQ(F(P::pdChannelIndex).readI(-1), 3);
}

TEST_F(PolarizedFuncTest, PrepareSwitchesAndConfiguresTheFilter) {
  State().acceptedInputFormats = {ibpfMono12, ibpfRGBx888Packed};
  // While the feature is off, Prepare reserves no output buffer and leaves both accepted formats
  // in place.
  ASSERT_EQ(Prepare(ibpfMono12), 0);
  EXPECT_FALSE(Filter().IsEnabled());
  EXPECT_EQ(State().outputBufferCount, 0);
  EXPECT_EQ(State().acceptedInputFormats.size(), 2u);

  F(P::pdEnable).writeI(1);
  F(P::pdMode).writeI(2);
  // Each row holds a channel index and the expected column and row in the 2 x 2 window: column is
  // index % 2 and row is index / 2, so 2 gives column 0 and row 1.
  const int expected[][3] = {{3, 1, 1}, {2, 0, 1}, {1, 1, 0}};
  for (const auto& e : expected) {
    F(P::pdChannelIndex).writeI(e[0]);
    ASSERT_EQ(Prepare(ibpfMono12), 0);
    EXPECT_EQ(Filter().m_extractX, e[1]);
    EXPECT_EQ(Filter().m_extractY, e[2]);
  }
  EXPECT_TRUE(Filter().IsEnabled());
  // Extraction writes to an image of its own, so one output buffer is needed.
  EXPECT_EQ(State().outputBufferCount, 1);
  EXPECT_EQ(State().currentPixelFormat, ibpfMono12);
  // The RGB format offered at the start has been dropped, as the filter cannot take it.
  EXPECT_EQ(State().acceptedInputFormats, std::vector<int32_t>{ibpfMono12});
  EXPECT_EQ(Filter().m_inputPixelFormat, ibpfMono12);
  EXPECT_EQ(Filter().m_mode, 2);
  EXPECT_EQ(Filter().m_upperLimit, 255u);
  ASSERT_EQ(Prepare(ibpfRGB161616Packed), 0);
  // A request for 16-bit RGB goes on as Mono16, since the extraction delivers a single channel.
  EXPECT_EQ(State().currentPixelFormat, ibpfMono16);
}

TEST_F(PolarizedFuncTest, ExtractSingleTakesOnePixelOfEachWindow) {
  CImageLayout2D* image = Image(ibpfMono8, 4, 2);
  // The first row becomes 10 to 13 and the second 14 to 17.
  for (int i = 0; i < 8; ++i) Bytes(image)[(i / 4) * image->GetLinePitch(0) + i % 4] = uint8_t(10 + i);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_EQ(Run(image), iprNotActive);
  // A filter that is off hands the input layout on untouched.
  EXPECT_EQ(m_request->GetImageLayout(), image);

  F(P::pdEnable).writeI(1);
  F(P::pdMode).writeI(2);
  F(P::pdChannelIndex).writeI(3);  // column 1, row 1
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_EQ(Run(image), iprApplied);
  CImageLayout2D* out = m_request->GetImageLayout();
  ASSERT_NE(out, image);
  // Each 2 x 2 window gives one pixel, so a width of 4 becomes 2. Column 1 of row 1 holds 15 in
  // the first window and 17 in the second.
  ASSERT_EQ(out->GetWidth(), 2);
  EXPECT_EQ(out->GetDataPointer()[0], 15);
  EXPECT_EQ(out->GetDataPointer()[1], 17);
}

TEST_F(PolarizedFuncTest, UnsupportedFormatIsSkipped) {
  F(P::pdEnable).writeI(1);
  // Prepare accepts the request even so; the format is only turned away when the image is run, and
  // the skip is counted once.
  ASSERT_EQ(Prepare(ibpfRGBx888Packed), 0);
  EXPECT_EQ(Run(Image(ibpfRGBx888Packed, 4, 2)), iprFailed);  // the filter base reports a skipped format as Failed
  EXPECT_EQ(static_cast<CImageProcFunc*>(m_front)->GetSkipStatistics().m_skippedCount, 1);
}

}  // namespace
}  // namespace zo::unit
