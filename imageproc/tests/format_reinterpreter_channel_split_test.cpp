// Tests of the format reinterpreter and the channel split front ends.
#include <gtest/gtest.h>

#include "driver_framework/request_lists.h"
#include "format_front_end_fixture.h"
#include "imageproc/format_reinterpreter_func.h"
#include "imageproc/image_proc_func_channel_split.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::format_test {
namespace {

using Reinterpreter = CFormatReinterpreterFunc;
using Split = CImageProcFuncChannelSplit;

int IntParam(const ComponentRef& component, int paramId) {
  UParam out{};
  EXPECT_EQ(zoCompGetParam(component.handle(), paramId, nullptr, 0, &out, 1, 1), 0);
  return out.value.intVal;
}

class ReinterpreterTest : public FormatFrontEndTest {
 protected:
  void SetUp() override {
    FormatFrontEndTest::SetUp();
    OpenWith({{foiFormatReinterpreter, &CreateFormatReinterpreterFunc}});
    front = static_cast<Reinterpreter*>(Front(foiFormatReinterpreter));
  }
  ComponentRef F(int slot) const { return ComponentRef(Feature(Reinterpreter::kListIndex, unsigned(slot))); }
  CImageLayout2D* Run(CProcHead& request) {
    EXPECT_EQ(front->Prepare(&request), 0);
    EXPECT_EQ(front->Execute(&request), 0);
    return request.GetImageLayout();
  }
  Reinterpreter* front = nullptr;
};

TEST_F(ReinterpreterTest, FeaturesStartOffWithTheParityHidden) {
  EXPECT_EQ(front->GetName(), "FormatReinterpreter");
  EXPECT_EQ(F(Reinterpreter::frEnable).name(), "FormatReinterpreterEnable");
  EXPECT_EQ(F(Reinterpreter::frEnable).readI(), 0);
  EXPECT_EQ(F(Reinterpreter::frMode).name(), "FormatReinterpreterMode");
  EXPECT_EQ(F(Reinterpreter::frMode).readI(), ibfrmMono8_To_RGB888Packed);
  EXPECT_EQ(F(Reinterpreter::frMode).readS(), "Mono8_To_RGB888Packed");
  EXPECT_EQ(F(Reinterpreter::frBayerMosaicParity).name(), "FormatReinterpreterBayerMosaicParity");
  EXPECT_EQ(F(Reinterpreter::frBayerMosaicParity).readI(), 0);
  EXPECT_TRUE(Hidden(F(Reinterpreter::frMode).handle()));
  EXPECT_TRUE(Hidden(F(Reinterpreter::frBayerMosaicParity).handle()));
  EXPECT_EQ(IntParam(F(Reinterpreter::frEnable), cpRepresentation), 3);  // Boolean
}

TEST_F(ReinterpreterTest, ParityIsVisibleOnlyForModesThatKeepTheMonoFormat) {
  struct Case {
    int enable;
    int32_t mode;
    bool modeHidden, parityHidden;
  };
  const Case cases[] = {{1, ibfrmMono8_To_RGB888Packed, false, true},
                        {1, ibfrmMono12_To_Mono12, false, false},
                        {1, ibfrmMono16_To_Mono16, false, false},
                        {0, ibfrmMono12_To_Mono12, true, true}};
  for (const Case& c : cases) {
    F(Reinterpreter::frMode).writeI(c.mode);
    F(Reinterpreter::frEnable).writeI(c.enable);
    EXPECT_EQ(Hidden(F(Reinterpreter::frMode).handle()), c.modeHidden) << c.mode;
    EXPECT_EQ(Hidden(F(Reinterpreter::frBayerMosaicParity).handle()), c.parityHidden) << c.mode;
  }
}

TEST_F(ReinterpreterTest, MonoBufferIsDescribedAsPackedRgb) {
  F(Reinterpreter::frEnable).writeI(1);
  CProcHead& request = Request(ibpfMono8, {ibpfMono8, ibpfRGB888Packed, ibpfMono16});
  CImageLayout2D& image = Image(ibpfMono8, 6, 2);
  image.GetDataPointer()[5] = 0x5A;
  CImageLayout2D* result = Run(request);
  EXPECT_EQ(State().acceptedInputFormats, (std::vector<int32_t>{ibpfMono8, ibpfMono16}));
  EXPECT_EQ(State().currentPixelFormat, ibpfMono8);  // changes only in Execute
  EXPECT_EQ(State().outputBufferCount, 0);
  EXPECT_EQ(result->GetPixelFormat(), ibpfRGB888Packed);
  EXPECT_EQ(result->GetWidth(), 2);
  EXPECT_EQ(result->GetDataPointer()[5], 0x5A);
}

TEST_F(ReinterpreterTest, ParityIsAttachedOrRemoved) {
  F(Reinterpreter::frEnable).writeI(1);
  F(Reinterpreter::frMode).writeI(ibfrmMono12_To_Mono12);
  F(Reinterpreter::frBayerMosaicParity).writeS("Red-green");
  CProcHead& request = Request(ibpfMono12);
  Image(ibpfMono12, 4, 2);
  CImageLayout2D* result = Run(request);
  int32_t parity = -1;
  EXPECT_EQ(result->GetPixelFormat(), ibpfMono12);
  ASSERT_TRUE(result->GetAttribute(0, parity));
  EXPECT_EQ(parity, 1);

  F(Reinterpreter::frBayerMosaicParity).writeS("Undefined");
  Request(ibpfMono12);
  CImageLayout2D& image = Image(ibpfMono12, 4, 2);
  image.SetAttribute(0, 2);
  result = Run(request);
  EXPECT_FALSE(result->GetAttribute(0, parity) && parity >= 0);
}

TEST_F(ReinterpreterTest, OffOrMismatchedModeLeavesTheBufferAlone) {
  CProcHead& request = Request(ibpfMono8, {ibpfRGB888Packed});
  Image(ibpfMono8, 6, 2);
  CImageLayout2D* result = Run(request);
  EXPECT_EQ(State().acceptedInputFormats, (std::vector<int32_t>{ibpfRGB888Packed}));
  EXPECT_EQ(result->GetPixelFormat(), ibpfMono8);

  F(Reinterpreter::frEnable).writeI(1);
  F(Reinterpreter::frMode).writeI(ibfrmMono10_To_RGB101010Packed);
  Request(ibpfMono8);
  Image(ibpfMono8, 6, 2);
  result = Run(request);
  EXPECT_EQ(result->GetPixelFormat(), ibpfMono8);
  EXPECT_EQ(result->GetWidth(), 6);
}

class ChannelSplitTest : public FormatFrontEndTest {
 protected:
  void SetUp() override {
    FormatFrontEndTest::SetUp();
    OpenWith({{foiChannelSplit, &CreateImageProcFuncChannelSplit}});
    front = static_cast<Split*>(Front(foiChannelSplit));
  }
  ComponentRef F(int slot) const { return ComponentRef(Feature(Split::kListIndex, unsigned(slot))); }
  CFltChannelSplit& Filter() {
    return *static_cast<Split::CData*>(front->GetData(m_request->GetNumber()))->m_pFilter;
  }
  Split* front = nullptr;
};

TEST_F(ChannelSplitTest, FeaturesHaveTheirDefaultsLimitsAndVisibility) {
  EXPECT_EQ(front->GetName(), "ChannelSplit");
  const char* const names[] = {"ChannelSplitEnable", "ChannelSplitMode", "ChannelSplitChannelIndex",
                               "ChannelSplitDeinterlaceEnable"};
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(F(slot).name(), names[slot]);
    EXPECT_EQ(F(slot).readI(), 0) << names[slot];
  }
  EXPECT_TRUE(Hidden(F(Split::csMode).handle()));
  EXPECT_TRUE(Hidden(F(Split::csChannelIndex).handle()));
  EXPECT_TRUE(Hidden(F(Split::csDeinterlaceEnable).handle()));
  for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(IntParam(F(slot), cpVisibility), cvExpert) << slot;
  EXPECT_EQ(IntParam(F(Split::csDeinterlaceEnable), cpRepresentation), 3);
  EXPECT_EQ(F(Split::csChannelIndex).readI(-2), 0);
  EXPECT_EQ(F(Split::csChannelIndex).readI(-1), 3);
  ComponentRef index(F(Split::csChannelIndex).handle());
  EXPECT_NO_THROW(index.writeI(3));
  EXPECT_THROW(index.writeI(4), Ezo);
  EXPECT_THROW(index.writeI(-1), Ezo);
}

TEST_F(ChannelSplitTest, HandlerShowsModeIndexAndDeinterlace) {
  F(Split::csEnable).writeI(1);
  EXPECT_FALSE(Hidden(F(Split::csMode).handle()));
  EXPECT_TRUE(Hidden(F(Split::csChannelIndex).handle()));
  EXPECT_FALSE(Hidden(F(Split::csDeinterlaceEnable).handle()));
  F(Split::csMode).writeS("ExtractSingle");
  EXPECT_FALSE(Hidden(F(Split::csChannelIndex).handle()));
  F(Split::csEnable).writeI(0);
  for (int slot : {Split::csMode, Split::csChannelIndex, Split::csDeinterlaceEnable})
    EXPECT_TRUE(Hidden(F(slot).handle())) << slot;
}

TEST_F(ChannelSplitTest, OffLeavesTheRequestAlone) {
  CProcHead& request = Request(ibpfRGB888Packed, {ibpfRGB888Packed, ibpfMono32});
  ASSERT_EQ(front->Prepare(&request), 0);
  EXPECT_FALSE(Filter().IsEnabled());
  EXPECT_EQ(State().acceptedInputFormats, (std::vector<int32_t>{ibpfRGB888Packed, ibpfMono32}));
  EXPECT_EQ(State().outputBufferCount, 0);
  EXPECT_EQ(State().currentPixelFormat, ibpfRGB888Packed);
}

TEST_F(ChannelSplitTest, OnGivesTheMonoFormatOfTheChannelDepth) {
  F(Split::csEnable).writeI(1);
  const std::pair<int, int> cases[] = {{ibpfRGB888Packed, ibpfMono8},
                                       {ibpfRGB101010Packed, ibpfMono10},
                                       {ibpfMono12, ibpfMono12},
                                       {ibpfRGB161616Packed, ibpfMono16}};
  for (const auto& [input, output] : cases) {
    CProcHead& request = Request(input, {ibpfRGB888Packed, ibpfMono32});
    ASSERT_EQ(front->Prepare(&request), 0);
    EXPECT_TRUE(Filter().IsEnabled());
    EXPECT_EQ(State().currentPixelFormat, output) << input;
    EXPECT_EQ(State().acceptedInputFormats, (std::vector<int32_t>{ibpfRGB888Packed})) << input;
    EXPECT_EQ(State().outputBufferCount, 1);
  }
}

TEST_F(ChannelSplitTest, ExtractSingleTakesOneChannel) {
  F(Split::csEnable).writeI(1);
  F(Split::csMode).writeS("ExtractSingle");
  F(Split::csChannelIndex).writeI(1);
  CProcHead& request = Request(ibpfRGB888Packed);
  CImageLayout2D& image = Image(ibpfRGB888Packed, 2, 1);
  const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  std::copy(pixels, pixels + 6, image.GetDataPointer());
  ASSERT_EQ(front->Prepare(&request), 0);
  ASSERT_EQ(front->Execute(&request), 0);
  CImageLayout2D* result = request.GetImageLayout();
  EXPECT_EQ(result->GetPixelFormat(), ibpfMono8);
  EXPECT_EQ(result->GetWidth(), 2);
  EXPECT_EQ(result->GetDataPointer()[0], 2);
  EXPECT_EQ(result->GetDataPointer()[1], 5);
}

TEST_F(ChannelSplitTest, UnsupportedFormatIsSkipped) {
  F(Split::csEnable).writeI(1);
  CProcHead& request = Request(ibpfMono32);
  CImageLayout2D& image = Image(ibpfMono32, 4, 2);
  ASSERT_EQ(front->Prepare(&request), 0);
  ASSERT_EQ(front->Execute(&request), 0);
  EXPECT_EQ(request.GetImageLayout(), &image);
  int32_t outcome = 0;
  ASSERT_TRUE(request.GetImageProcessingResult(front->GetChainId(), outcome));
  EXPECT_NE(outcome, iprApplied);
  EXPECT_EQ(front->GetSkipStatistics().m_skippedCount, 1);
  EXPECT_EQ(front->GetSkipStatistics().m_lastFormat, ibpfMono32);
}

}  // namespace
}  // namespace zo::format_test
