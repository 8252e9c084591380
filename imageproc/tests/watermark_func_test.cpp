// The watermark front end: its features, their visibility and what it hands to the filter.
#include "imageproc/image_proc_func_watermark.h"

#include "colour_lut_fixture.h"

namespace zo::unit {
namespace {

using W = CImageProcFuncWatermark;

class WatermarkFuncTest : public ColourLutFrontEndTest<foiWatermark, &CreateImageProcFuncWatermark> {
 protected:
  ComponentRef F(int slot) const { return ComponentRef(Feature(W::kListIndex, slot)); }
  CFltWatermark& Filter() { return *static_cast<W::CData*>(m_front->GetData(m_request->GetNumber()))->m_pFilter; }
};

TEST_F(WatermarkFuncTest, FeaturesCarryNamesDefaultsAndDictionaries) {
  struct Row {
    int slot;
    const char* name;
    int value;
    const char* text;
  };
  const Row rows[] = {{W::wmEnable, "WatermarkEnable", 0, "Off"},
                      {W::wmLayout, "WatermarkLayout", 0, "Cross-hair"},
                      {W::wmPositionMode, "WatermarkPositionMode", 0, "Centered"},
                      {W::wmPositionUserX, "WatermarkPositionUserX", 0, "0"},
                      {W::wmPositionUserY, "WatermarkPositionUserY", 0, "0"},
                      {W::wmColorMode, "WatermarkColorMode", 0, "Standard"},
                      {W::wmColorUser, "WatermarkColorUser", 0, "0x0000"},
                      {W::wmThicknessMode, "WatermarkThicknessMode", 0, "Standard"},
                      {W::wmThicknessUser, "WatermarkThicknessUser", 1, "1"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(F(r.slot).name(), r.name);
    EXPECT_EQ(F(r.slot).readI(), r.value);
    EXPECT_EQ(F(r.slot).readS(), r.text);
  }
  const ComponentRef list(DriverUnitTest::Find(m_driver->GetDefaultSetting(), "ImageProcessing/WatermarkGenerator"));
  EXPECT_EQ(fe::IndexOf(list.handle()), 25);
  EXPECT_EQ(fe::ValueCount(F(W::wmColorUser).handle()), 4);
  EXPECT_EQ(F(W::wmPositionUserX).readI(-1), 2147483647);
  EXPECT_EQ(F(W::wmColorUser).readI(-1), 65535);
  EXPECT_FALSE(F(W::wmThicknessUser).isValueValid("501"));
  EXPECT_FALSE(F(W::wmThicknessUser).isValueValid("0"));
  EXPECT_TRUE(F(W::wmThicknessUser).isValueValid("500"));
  EXPECT_THROW(F(W::wmColorUser).writeI(65536, 1), Ezo);
}

TEST_F(WatermarkFuncTest, SwitchesShowAndHideTheirFeatures) {
  const int all[] = {W::wmLayout, W::wmPositionMode, W::wmPositionUserX, W::wmPositionUserY, W::wmColorMode,
                     W::wmColorUser, W::wmThicknessMode, W::wmThicknessUser};
  for (int slot : all) EXPECT_TRUE(Hidden(F(slot).handle())) << slot;
  F(W::wmEnable).writeI(1);
  EXPECT_FALSE(Hidden(F(W::wmLayout).handle()));
  EXPECT_TRUE(Hidden(F(W::wmPositionUserX).handle()));
  F(W::wmPositionMode).writeI(1);
  EXPECT_FALSE(Hidden(F(W::wmPositionUserX).handle()));
  EXPECT_FALSE(Hidden(F(W::wmPositionUserY).handle()));
  F(W::wmColorMode).writeI(2);
  F(W::wmThicknessMode).writeI(1);
  for (int slot : all) EXPECT_FALSE(Hidden(F(slot).handle())) << slot;
  F(W::wmEnable).writeI(0);
  for (int slot : all) EXPECT_TRUE(Hidden(F(slot).handle())) << slot;
}

TEST_F(WatermarkFuncTest, HandlerFailureIsContained) {
  EXPECT_EQ(static_cast<W*>(m_front)->PropertyChanged(-1), 0);
}

TEST_F(WatermarkFuncTest, PrepareHandsTheSettingsToTheFilter) {
  State().acceptedInputFormats = {ibpfMono8, ibpfMono32};
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_FALSE(Filter().IsEnabled());
  EXPECT_EQ(State().acceptedInputFormats.size(), 2u);  // off: left alone

  F(W::wmEnable).writeI(1);
  F(W::wmThicknessUser).writeI(20);
  ASSERT_EQ(Prepare(ibpfMono16), 0);
  EXPECT_TRUE(Filter().IsEnabled());
  EXPECT_EQ(State().outputBufferCount, 0);
  EXPECT_EQ(State().acceptedInputFormats, std::vector<int32_t>{ibpfMono8});
  EXPECT_EQ(Filter().GetOutputFormat(), ibpfMono16);
  EXPECT_EQ(Filter().m_thickness, 1);  // Standard thickness ignores the user value

  F(W::wmThicknessMode).writeI(1);
  F(W::wmPositionMode).writeI(1);
  F(W::wmPositionUserX).writeI(7);
  F(W::wmPositionUserY).writeI(3);
  F(W::wmColorMode).writeI(2);
  const int colors[] = {0x100, 0x200, 0x300, 0x400};
  for (int i = 0; i < 4; ++i) F(W::wmColorUser).writeI(colors[i], i);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_EQ(Filter().m_thickness, 20);
  EXPECT_EQ(Filter().m_positionMode, 1);
  EXPECT_EQ(Filter().m_positionX, 7);
  EXPECT_EQ(Filter().m_positionY, 3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Filter().m_userColor[i], colors[i]);
  // Back to Standard keeps the user colour; User again passes the same four.
  F(W::wmColorMode).writeI(0);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  F(W::wmColorMode).writeI(2);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Filter().m_userColor[i], colors[i]);
}

TEST_F(WatermarkFuncTest, EnableDecidesWhetherTheImageIsMarked) {
  CImageLayout2D* image = Image(ibpfMono8, 16, 8, 10);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_EQ(Run(image), iprNotActive);
  for (size_t i = 0; i < image->GetDataSize(); ++i) ASSERT_EQ(Bytes(image)[i], 10);

  F(W::wmEnable).writeI(1);
  F(W::wmColorMode).writeI(2);
  F(W::wmColorUser).writeI(200, 0);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_EQ(Run(image), iprApplied);
  int marked = 0;
  for (size_t i = 0; i < image->GetDataSize(); ++i) marked += Bytes(image)[i] == 200;
  EXPECT_GT(marked, 0);
}

TEST_F(WatermarkFuncTest, UnsupportedFormatIsSkippedAndCounted) {
  F(W::wmEnable).writeI(1);
  ASSERT_EQ(Prepare(ibpfMono32), 0);
  CImageLayout2D* image = Image(ibpfMono32, 8, 4, 1);
  EXPECT_EQ(Run(image), iprFailed);  // the filter base reports a skipped format as Failed
  EXPECT_EQ(static_cast<CImageProcFunc*>(m_front)->GetSkipStatistics().m_skippedCount, 1);
}

}  // namespace
}  // namespace zo::unit
