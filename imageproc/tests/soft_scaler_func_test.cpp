// Soft scaler front end: its entries in "ImageDestination", their visibility and what a request gets.
#include "imageproc/soft_scaler_func.h"

#include "front_end_fixture.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::imageproc_test {
namespace {

using S = CSoftScalerFunc;

int Visibility(HOBJ component) {
  UParam out{};
  EXPECT_EQ(zoCompGetParam(component, cpVisibility, nullptr, 0, &out, 1, 1), 0);
  return out.value.intVal;
}

class SoftScalerFuncTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    OpenWith(foiSoftScaler, &CreateSoftScalerFunc);
  }
  ComponentRef At(unsigned int slot) const {
    return ComponentRef(Entry(Entry(m_frontEndDriver->GetDefaultSetting(), 4), slot));
  }
  ComponentRef Aoi(unsigned int slot) const { return ComponentRef(Entry(At(S::sAoi).handle(), slot)); }
  CFltSoftScaler& Filter() { return *static_cast<S::CData&>(*m_front->GetData(0)).m_pFilter; }
  int Prepare(int format = ibpfMono8) {
    Request(format, -1, {ibpfMono8, ibpfMono12Packed_V2});
    return m_front->Prepare(m_request);
  }
};

TEST_F(SoftScalerFuncTest, ANewSettingHasTheStartValues) {
  struct Row {
    unsigned int slot;
    const char* name;
    const char* text;
  };
  const Row rows[] = {{S::sMode, "ScalerMode", "Off"},
                      {S::sInterpolation, "ScalerInterpolationMode", "NearestNeighbor"},
                      {S::sAoiEnable, "ScalerAoiEnable", "Off"},
                      {S::sWidth, "ImageWidth", "640"},
                      {S::sHeight, "ImageHeight", "480"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(At(r.slot).name(), r.name);
    EXPECT_EQ(At(r.slot).readS(), r.text);
    EXPECT_EQ(Visibility(At(r.slot).handle()), cvExpert);
  }
  EXPECT_EQ(At(S::sAoi).name(), "ScalerAoi");
  EXPECT_EQ(Visibility(Aoi(1).handle()), cvExpert);
  const int aoi[4] = {0, 0, 320, 240};
  const char* const names[4] = {"X", "Y", "W", "H"};
  for (unsigned int i = 0; i < 4; ++i) {
    EXPECT_EQ(Aoi(i).name(), names[i]);
    EXPECT_EQ(Aoi(i).readI(), aoi[i]);
    EXPECT_EQ(Aoi(i).readI(plMaxValue), 10000);
  }
  EXPECT_EQ(Aoi(2).getStringParam(cpDocString), "The width of the AOI used to scale from");
  EXPECT_EQ(At(S::sWidth).readI(plMaxValue), 2147483647);
  EXPECT_THROW(At(S::sWidth).writeI(63), Ezo);
  EXPECT_THROW(At(S::sHeight).writeI(47), Ezo);
  EXPECT_THROW(Aoi(2).writeI(3), Ezo);
  EXPECT_THROW(Aoi(3).writeI(3), Ezo);
  EXPECT_THROW(Aoi(0).writeI(10001), Ezo);
  At(S::sWidth).writeI(64);
  At(S::sHeight).writeI(48);
}

TEST_F(SoftScalerFuncTest, SwitchesShowAndHideTheScalerEntries) {
  const auto dependent = [&] {
    return std::vector<HOBJ>{At(S::sInterpolation).handle(), At(S::sAoiEnable).handle(), At(S::sWidth).handle(),
                             At(S::sHeight).handle()};
  };
  const auto aoiTree = [&] { return std::vector<HOBJ>{At(S::sAoi).handle(), Aoi(0).handle(), Aoi(3).handle()}; };
  for (HOBJ h : dependent()) EXPECT_TRUE(Hidden(h));
  for (HOBJ h : aoiTree()) EXPECT_TRUE(Hidden(h));
  At(S::sMode).writeS("On");
  for (HOBJ h : dependent()) EXPECT_FALSE(Hidden(h));
  for (HOBJ h : aoiTree()) EXPECT_TRUE(Hidden(h));
  At(S::sAoiEnable).writeS("On");
  for (HOBJ h : aoiTree()) EXPECT_FALSE(Hidden(h));
  At(S::sMode).writeS("Off");
  for (HOBJ h : dependent()) EXPECT_TRUE(Hidden(h));
  for (HOBJ h : aoiTree()) EXPECT_TRUE(Hidden(h));
}

TEST_F(SoftScalerFuncTest, OffLeavesTheFilterAndTheLayoutAlone) {
  At(S::sWidth).writeI(320);
  ASSERT_EQ(Prepare(), 0);
  EXPECT_FALSE(Filter().IsEnabled());
  EXPECT_EQ(State().outputBufferCount, 0);
  EXPECT_EQ(State().acceptedInputFormats.size(), 2u);
  CImageLayout2D& image = Image(ibpfMono8, 128, 96, -1);
  ASSERT_EQ(m_front->UpdateBufferLayout(m_request), 0);
  EXPECT_EQ(m_request->GetImageLayout(), &image);
  EXPECT_EQ(image.GetWidth(), 128);
}

TEST_F(SoftScalerFuncTest, OnScalesToTheDestinationSizeInTheIncomingFormat) {
  At(S::sMode).writeS("On");
  At(S::sInterpolation).writeS("Linear");
  At(S::sWidth).writeI(320);
  At(S::sHeight).writeI(240);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_TRUE(Filter().IsEnabled());
  EXPECT_EQ(State().outputBufferCount, 1);
  EXPECT_EQ(State().acceptedInputFormats, std::vector<int32_t>{ibpfMono8});
  EXPECT_EQ(Filter().Impl().m_interpolation, 2);
  EXPECT_EQ(Filter().Impl().m_aoiEnabled, 0);
  CImageLayout2D& image = Image(ibpfMono8, 640, 480, -1);
  ASSERT_EQ(m_front->UpdateBufferLayout(m_request), 0);
  EXPECT_EQ(m_request->GetImageLayout()->GetWidth(), 320);
  EXPECT_EQ(m_request->GetImageLayout()->GetHeight(), 240);

  m_request->SetCurrentImageLayout(&image);
  ASSERT_EQ(m_front->Execute(m_request), 0);
  const CImageLayout2D* out = m_request->GetImageLayout();
  EXPECT_NE(out, &image);
  EXPECT_EQ(out->GetWidth(), 320);
  EXPECT_EQ(out->GetHeight(), 240);
  EXPECT_EQ(out->GetPixelFormat(), ibpfMono8);
}

TEST_F(SoftScalerFuncTest, TheAoiRectangleReachesTheFilterOnlyWhileSwitchedOn) {
  At(S::sMode).writeS("On");
  At(S::sAoiEnable).writeS("On");
  Aoi(0).writeI(100);
  Aoi(1).writeI(50);
  Aoi(2).writeI(400);
  Aoi(3).writeI(300);
  ASSERT_EQ(Prepare(), 0);
  const FltSoftScalerImpl& impl = Filter().Impl();
  EXPECT_EQ(impl.m_aoiEnabled, 1);
  EXPECT_EQ(impl.m_aoiX, 100);
  EXPECT_EQ(impl.m_aoiY, 50);
  EXPECT_EQ(impl.m_aoiWidth, 400);
  EXPECT_EQ(impl.m_aoiHeight, 300);

  // Off: the rectangle is the destination size of the last prepared run.
  At(S::sAoiEnable).writeS("Off");
  ASSERT_EQ(Prepare(), 0);
  EXPECT_EQ(impl.m_aoiEnabled, 0);
  EXPECT_EQ(impl.m_aoiX, 0);
  EXPECT_EQ(impl.m_aoiWidth, 640);
  EXPECT_EQ(impl.m_aoiHeight, 480);
}

TEST_F(SoftScalerFuncTest, AFormatTheFilterCannotTakeIsSkipped) {
  At(S::sMode).writeS("On");
  ASSERT_EQ(Prepare(ibpfMono12Packed_V2), 0);
  CImageLayout2D& image = Image(ibpfMono12Packed_V2, 128, 96, -1);
  ASSERT_EQ(m_front->Execute(m_request), 0);
  EXPECT_EQ(m_request->GetImageLayout(), &image);
  EXPECT_EQ(static_cast<S*>(m_front)->GetSkipStatistics().m_skippedCount, 1);
}

}  // namespace
}  // namespace zo::imageproc_test
