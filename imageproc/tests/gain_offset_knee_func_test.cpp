// Gain/offset front end: its feature tree, the handler that hides it, and what a request gets.
#include "imageproc/gain_offset_knee_func.h"

#include "front_end_fixture.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::imageproc_test {
namespace {

// Drives the gain/offset front end through its feature tree and checks what a request then gets.
// The accessors walk from the list to a channel and its Gain and Offset, while Filter exposes what
// Prepare has set. Tests write features first, then call Request, Prepare, Image and Execute,
// because Prepare carries the settings into the filter.
class GainOffsetKneeTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    OpenWith(foiGainOffsetKnee, &CreateGainOffsetKneeFunc);
  }
  HOBJ List() { return Feature(CImageProcFuncGainOffsetKnee::kListSlot); }
  ComponentRef At(unsigned int slot) { return ComponentRef(Entry(List(), slot)); }
  HOBJ Channel(unsigned int i) { return Entry(At(2).handle(), i); }
  ComponentRef Gain(unsigned int i) { return ComponentRef(Entry(Channel(i), 0)); }
  ComponentRef Offset(unsigned int i) { return ComponentRef(Entry(Channel(i), 1)); }
  CFltGainOffsetKnee& Filter() {
    // Looks at data entry 0, where the tests expect the filter state of their request.
    return static_cast<CImageProcFuncGainOffsetKnee::CData&>(*m_front->GetData(0)).m_filter;
  }
};

TEST_F(GainOffsetKneeTest, TreeStandsWithItsNamesLimitsAndStartValues) {
  EXPECT_EQ(ComponentRef(List()).name(), "GainOffsetKnee");
  EXPECT_EQ(At(0).name(), "GainOffsetKneeEnable");
  EXPECT_EQ(At(0).readS(), "Off");
  EXPECT_EQ(At(1).name(), "GainOffsetKneeMasterOffset_pc");
  EXPECT_DOUBLE_EQ(At(1).readF(plMinValue), -100.0);
  EXPECT_EQ(At(2).name(), "GainOffsetKneeChannels");
  for (unsigned int i = 0; i < 4; ++i) {
    EXPECT_EQ(ComponentRef(Channel(i)).name(), "Channel-" + std::to_string(i));
    EXPECT_EQ(Gain(i).name(), "Gain");
    EXPECT_DOUBLE_EQ(Gain(i).readF(), 1.0);
    EXPECT_DOUBLE_EQ(Gain(i).readF(plMaxValue), 10.0);
    EXPECT_DOUBLE_EQ(Gain(i).readF(plStepWidth), 0.0625);
    EXPECT_EQ(Offset(i).name(), "Offset_pc");
    EXPECT_DOUBLE_EQ(Offset(i).readF(), 0.0);
  }
  EXPECT_NE(ComponentRef(Channel(3)).getStringParam(cpDocString).find("BLUE-GREEN lines"), std::string::npos);
  // Both writes lie half a unit outside the range, above 10.0 and below -100.0, and must raise an
  // exception instead of being clamped.
  EXPECT_THROW(Gain(0).writeF(10.5), Ezo);
  EXPECT_THROW(Offset(0).writeF(-100.5), Ezo);
}

TEST_F(GainOffsetKneeTest, EnableShowsAndHidesTheValues) {
  // Covers the master offset, the channel list and, for each channel, the list itself with its two
  // values, since every one of them carries its own hidden flag.
  const auto all = [&] {
    std::vector<HOBJ> handles = {At(1).handle(), At(2).handle()};
    for (unsigned int i = 0; i < 4; ++i)
      for (HOBJ h : {Channel(i), Gain(i).handle(), Offset(i).handle()}) handles.push_back(h);
    return handles;
  };
  for (HOBJ h : all()) EXPECT_TRUE(Hidden(h));
  At(0).writeS("On");
  for (HOBJ h : all()) EXPECT_FALSE(Hidden(h));
  At(0).writeS("Off");
  for (HOBJ h : all()) EXPECT_TRUE(Hidden(h));
}

TEST_F(GainOffsetKneeTest, OffLeavesTheFilterDisabled) {
  Request(ibpfMono8, -1, {ibpfMono8, ibpfMono12Packed_V2});
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  EXPECT_FALSE(Filter().IsEnabled());
  EXPECT_EQ(State().acceptedInputFormats.size(), 2u);  // not narrowed
  CImageLayout2D& image = Image(ibpfMono8, 8, 2, -1);
  ASSERT_EQ(m_front->Execute(m_request), 0);
  EXPECT_EQ(m_request->GetImageLayout(), &image);
}

TEST_F(GainOffsetKneeTest, GainsAndOffsetsOfTheSettingChangeTheImage) {
  At(0).writeS("On");
  Gain(0).writeF(2.0);
  Request(ibpfMono8, -1, {ibpfMono8, ibpfMono12Packed_V2});
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  EXPECT_TRUE(Filter().IsEnabled());
  // An enabled filter strikes out the packed format it cannot take, so upstream is left with Mono8
  // alone; the disabled filter above keeps both.
  EXPECT_EQ(State().acceptedInputFormats, std::vector<int32_t>{ibpfMono8});
  EXPECT_EQ(State().outputBufferCount, 0);  // works in place
  EXPECT_EQ(Filter().GetOutputFormat(), ibpfMono8);
  CImageLayout2D& image = Image(ibpfMono8, 8, 2, -1);
  auto* p = static_cast<uint8_t*>(image.GetBuffer()->GetBufferPointer());
  for (int i = 0; i < 16; ++i) p[i % 8 + (i / 8) * image.GetLinePitch(0)] = 50;
  ASSERT_EQ(m_front->Execute(m_request), 0);
  auto* out = static_cast<uint8_t*>(m_request->GetImageLayout()->GetBuffer()->GetBufferPointer());
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[7], 100);

  // Start values leave the image as it was.
  Gain(0).writeF(1.0);
  Request(ibpfMono8, -1);
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  ASSERT_EQ(m_front->Execute(m_request), 0);
  // No new image is made, so out still reads the buffer the first run left at 100. Gain 1.0 with
  // offset 0 must not double it again to 200.
  EXPECT_EQ(out[3], 100);
}

TEST_F(GainOffsetKneeTest, AFormatTheFilterCannotTakeIsSkipped) {
  At(0).writeS("On");
  Request(ibpfMono12Packed_V2, -1);
  // An unsuitable format is no error: Prepare and Execute both return 0, the same layout stays on
  // the request, and only the skip count tells that the filter did not run.
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  CImageLayout2D& image = Image(ibpfMono12Packed_V2, 8, 2, -1);
  ASSERT_EQ(m_front->Execute(m_request), 0);
  EXPECT_EQ(m_request->GetImageLayout(), &image);
  auto* front = static_cast<CImageProcFuncGainOffsetKnee*>(m_front);
  EXPECT_EQ(front->GetSkipStatistics().m_skippedCount, 1);
}

}  // namespace
}  // namespace zo::imageproc_test
