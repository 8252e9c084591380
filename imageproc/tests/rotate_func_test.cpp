// Rotation front end: its features, the switch that shows the angle, and the layout of a rotated image.
#include "imageproc/image_rotate_func.h"

#include "front_end_fixture.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::imageproc_test {
namespace {

using R = CImageRotateFunc;

class RotateFuncTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    OpenWith(foiRotate, &CreateImageRotateFunc);
  }
  ComponentRef At(unsigned int slot) const { return ComponentRef(Entry(Feature(R::kListIndex), slot)); }
  CFltRotate& Filter() { return static_cast<R::CData&>(*m_front->GetData(0)).m_filter; }
  int Prepare(int format = ibpfMono8) {
    Request(format, -1, {ibpfMono8, ibpfMono12Packed_V2});
    return m_front->Prepare(m_request);
  }
};

TEST_F(RotateFuncTest, FeaturesCarryNamesLimitsAndStartValues) {
  EXPECT_EQ(ComponentRef(Feature(R::kListIndex)).name(), "Rotation");
  EXPECT_EQ(At(R::rEnable).name(), "RotationEnable");
  EXPECT_EQ(At(R::rEnable).readS(), "Off");
  EXPECT_EQ(At(R::rAngle).name(), "RotationAngle");
  EXPECT_EQ(At(R::rAngle).readS(), "90.000");
  EXPECT_DOUBLE_EQ(At(R::rAngle).readF(plMinValue), 0.0);
  EXPECT_DOUBLE_EQ(At(R::rAngle).readF(plMaxValue), 360.0);
  EXPECT_THROW(At(R::rAngle).writeF(360.5), Ezo);
  EXPECT_THROW(At(R::rAngle).writeF(-1.0), Ezo);
  At(R::rAngle).writeF(360.0);
}

TEST_F(RotateFuncTest, EnableShowsTheAngle) {
  EXPECT_TRUE(Hidden(At(R::rAngle).handle()));  // the handler ran when it was attached
  At(R::rEnable).writeS("On");
  EXPECT_FALSE(Hidden(At(R::rAngle).handle()));
  At(R::rEnable).writeS("Off");
  EXPECT_TRUE(Hidden(At(R::rAngle).handle()));
}

TEST_F(RotateFuncTest, OffLeavesFilterCountAndLayoutAlone) {
  ASSERT_EQ(Prepare(), 0);
  EXPECT_FALSE(Filter().IsEnabled());
  EXPECT_EQ(State().outputBufferCount, 0);
  EXPECT_EQ(State().acceptedInputFormats.size(), 2u);
  CImageLayout2D& image = Image(ibpfMono8, 8, 4, -1);
  ASSERT_EQ(m_front->UpdateBufferLayout(m_request), 0);
  EXPECT_EQ(m_request->GetImageLayout(), &image);
  EXPECT_EQ(image.GetWidth(), 8);
  ASSERT_EQ(m_front->Execute(m_request), 0);
  EXPECT_EQ(m_request->GetImageLayout(), &image);
}

TEST_F(RotateFuncTest, OnLaysTheBufferOutForTheRotatedImage) {
  At(R::rEnable).writeS("On");
  At(R::rAngle).writeF(30.0);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_TRUE(Filter().IsEnabled());
  EXPECT_DOUBLE_EQ(Filter().m_angle, 30.0);
  EXPECT_EQ(Filter().GetOutputFormat(), ibpfMono8);
  EXPECT_EQ(State().outputBufferCount, 1);
  EXPECT_EQ(State().acceptedInputFormats, std::vector<int32_t>{ibpfMono8});
  CImageLayout2D& image = Image(ibpfMono8, 40, 20, -1);
  int width = 0;
  int height = 0;
  Filter().GetOutputDimension(&image, &width, &height);
  EXPECT_GT(width, 40);
  EXPECT_GT(height, 20);
  ASSERT_EQ(m_front->UpdateBufferLayout(m_request), 0);
  const CImageLayout2D* laid = m_request->GetImageLayout();
  EXPECT_EQ(laid->GetWidth(), width);
  EXPECT_EQ(laid->GetHeight(), height);
  EXPECT_EQ(laid->GetPixelFormat(), ibpfMono8);
}

TEST_F(RotateFuncTest, AngleZeroStillRunsAndKeepsTheSize) {
  At(R::rEnable).writeS("On");
  At(R::rAngle).writeF(0.0);
  ASSERT_EQ(Prepare(ibpfRGB888Packed), 0);
  EXPECT_TRUE(Filter().IsEnabled());
  CImageLayout2D& image = Image(ibpfRGB888Packed, 16, 8, -1);
  auto* p = static_cast<uint8_t*>(image.GetBuffer()->GetBufferPointer());
  p[0] = 77;
  ASSERT_EQ(m_front->Execute(m_request), 0);
  const CImageLayout2D* out = m_request->GetImageLayout();
  EXPECT_NE(out, &image);
  EXPECT_EQ(out->GetWidth(), 16);
  EXPECT_EQ(out->GetHeight(), 8);
  EXPECT_EQ(out->GetPixelFormat(), ibpfRGB888Packed);
  EXPECT_EQ(static_cast<const uint8_t*>(out->GetBuffer()->GetBufferPointer())[0], 77);
}

TEST_F(RotateFuncTest, AFormatTheFilterCannotTakeIsSkipped) {
  At(R::rEnable).writeS("On");
  ASSERT_EQ(Prepare(ibpfYUV422Packed), 0);
  CImageLayout2D& image = Image(ibpfYUV422Packed, 8, 2, -1);
  ASSERT_EQ(m_front->Execute(m_request), 0);
  EXPECT_EQ(m_request->GetImageLayout(), &image);
  EXPECT_EQ(static_cast<R*>(m_front)->GetSkipStatistics().m_skippedCount, 1);
}

}  // namespace
}  // namespace zo::imageproc_test
