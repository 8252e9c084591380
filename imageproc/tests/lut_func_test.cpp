// The look-up-table front end: its features, the tables it computes and what it hands to requests.
#include "imageproc/image_proc_func_lut.h"

#include "colour_lut_fixture.h"

namespace zo::unit {
namespace {

using L = CImageProcFuncLUT;

class LUTFuncTest : public ColourLutFrontEndTest<foiLUT, &CreateImageProcFuncLUT> {
 protected:
  ComponentRef F(int slot) const { return ComponentRef(Feature(L::kListIndex, slot)); }
  HOBJ LUTFirst(int lut) const {
    return ComponentRef(fe::EntryOf(ComponentRef(F(L::luLUTs).handle()).firstChild(), lut)).firstChild();
  }
  ComponentRef E(int lut, int slot) const { return ComponentRef(fe::EntryOf(LUTFirst(lut), slot)); }
  L& Front() { return *static_cast<L*>(m_front); }
  CFltLUT& Filter() { return *static_cast<L::CData*>(m_front->GetData(m_request->GetNumber()))->m_pFilter; }
  const LUTRequestTables& Tables() { return CFltLUT::TablesOf(m_request); }
  void SetPairs(int lut, const std::vector<int>& in, const std::vector<int>& out) {
    E(lut, L::lsValueCount).writeI(int(in.size()));
    for (size_t i = 0; i < in.size(); ++i) {
      E(lut, L::lsInputValues).writeI(in[i], int(i));
      E(lut, L::lsOutputValues).writeI(out[i], int(i));
    }
  }
};

TEST_F(LUTFuncTest, FeaturesCarryNamesAndDefaults) {
  EXPECT_EQ(F(L::luEnable).readS(), "Off");
  EXPECT_EQ(F(L::luMode).readS(), "Gamma");
  EXPECT_EQ(F(L::luInterpolationMode).readS(), "Linear");
  EXPECT_EQ(F(L::luImplementation).readS(), "Software");
  EXPECT_EQ(F(L::luMappingSoftware).readS(), "8To8");
  EXPECT_EQ(F(L::luLUTs).name(), "LUTs");
  EXPECT_EQ(ComponentRef(fe::EntryOf(ComponentRef(F(L::luLUTs).handle()).firstChild(), 3)).name(), "LUT-3");
  const char* names[] = {"Gamma", "GammaAlpha", "GammaMode", "GammaStartThreshold", "GammaInverter", "ValueCount",
                         "InputValues", "OutputValues", "DirectValues", "FileName", "Import@i"};
  for (int slot = 0; slot <= L::lsImport; ++slot) EXPECT_EQ(E(2, slot).name(), names[slot]);
  EXPECT_DOUBLE_EQ(E(0, L::lsGamma).readF(), 1.0);
  EXPECT_EQ(E(0, L::lsGammaStartThreshold).readI(), 12);
  EXPECT_EQ(E(0, L::lsGammaStartThreshold).readI(-1), 255);
  EXPECT_EQ(E(0, L::lsInputValues).readI(1), 255);
  EXPECT_EQ(E(0, L::lsOutputValues).readI(0), 255);
  EXPECT_THROW(E(0, L::lsGamma).writeF(10.5), Ezo);
  // The method runs the file import, which Gamma mode (the default) does not support.
  HOBJ method = E(0, L::lsImport).handle();
  int64_t result = 0;
  EXPECT_EQ(zoMethCall(method, nullptr, 0, &result, 1), 0);
  EXPECT_EQ(result, -2136);
}

TEST_F(LUTFuncTest, ModeShowsItsFeaturesAndSizesTheDirectValues) {
  EXPECT_TRUE(Hidden(F(L::luMode).handle()));
  F(L::luEnable).writeI(1);
  EXPECT_FALSE(Hidden(F(L::luMode).handle()));
  EXPECT_TRUE(Hidden(F(L::luInterpolationMode).handle()));
  EXPECT_FALSE(Hidden(E(1, L::lsGamma).handle()));
  EXPECT_TRUE(Hidden(E(1, L::lsGammaStartThreshold).handle()));
  EXPECT_TRUE(Hidden(E(1, L::lsInputValues).handle()));
  E(1, L::lsGammaMode).writeI(1);
  EXPECT_FALSE(Hidden(E(1, L::lsGammaStartThreshold).handle()));
  F(L::luMode).writeI(CFltLUT::lutmInterpolated);
  EXPECT_FALSE(Hidden(F(L::luInterpolationMode).handle()));
  EXPECT_FALSE(Hidden(E(1, L::lsInputValues).handle()));
  EXPECT_FALSE(Hidden(E(1, L::lsFileName).handle()));
  EXPECT_TRUE(Hidden(E(1, L::lsGamma).handle()));
  F(L::luMode).writeI(CFltLUT::lutmDirect);
  EXPECT_FALSE(Hidden(E(1, L::lsDirectValues).handle()));
  EXPECT_EQ(fe::ValueCount(E(1, L::lsDirectValues).handle()), 256);
  EXPECT_EQ(E(1, L::lsDirectValues).readI(-1), 255);
  F(L::luMappingSoftware).writeS("10To10");
  EXPECT_EQ(fe::ValueCount(E(1, L::lsDirectValues).handle()), 1024);
  F(L::luEnable).writeI(0);
  EXPECT_TRUE(Hidden(F(L::luLUTs).handle()));
  // ValueCount keeps both value lists at its size.
  E(2, L::lsValueCount).writeI(5);
  EXPECT_EQ(fe::ValueCount(E(2, L::lsInputValues).handle()), 5);
  EXPECT_EQ(fe::ValueCount(E(2, L::lsOutputValues).handle()), 5);
}

TEST_F(LUTFuncTest, GammaTables) {
  struct Case {
    double gamma;
    double alpha;
    int inverter;
    int mode;
    std::vector<std::pair<int, int>> expected;  // entry, value
  };
  const Case cases[] = {
      {1.0, 0.0, 1, 0, {{0, 0}, {64, 64}, {255, 255}}},
      {2.0, 0.0, 1, 0, {{64, 127}}},
      {2.0, 0.0, 0, 0, {{64, 16}}},
      {2.2, 0.0, 1, 1, {{0, 0}, {1, 5}, {2, 10}, {3, 15}, {4, 21}, {11, 57}, {12, 63}}},
      {1.0, 1.0, 1, 0, {{0, 0}, {126, 0}, {129, 2}, {255, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.gamma << "/" << c.alpha << "/" << c.inverter << "/" << c.mode);
    E(0, L::lsGamma).writeF(c.gamma);
    E(0, L::lsGammaAlpha).writeF(c.alpha);
    E(0, L::lsGammaInverter).writeI(c.inverter);
    E(0, L::lsGammaMode).writeI(c.mode);
    Front().CalculateGammaLUT(LUTFirst(0), 0x80008, c.inverter != 0);
    ASSERT_EQ(Front().GetTable(0).size(), 256u);
    for (auto [x, v] : c.expected) EXPECT_EQ(Front().GetTable(0)[size_t(x)], v) << x;
  }
}

TEST_F(LUTFuncTest, InterpolatedTables) {
  Front().CalculateInterpolatedLUT(LUTFirst(1), CFltLUT::lutimLinear, 0x80008);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(Front().GetTable(1)[size_t(x)], 255 - x) << x;

  SetPairs(1, {0, 100, 255}, {10, 200, 0});
  Front().CalculateInterpolatedLUT(LUTFirst(1), CFltLUT::lutimThreshold, 0x80008);
  EXPECT_EQ(Front().GetTable(1)[0], 10);
  EXPECT_EQ(Front().GetTable(1)[99], 10);
  EXPECT_EQ(Front().GetTable(1)[100], 200);
  EXPECT_EQ(Front().GetTable(1)[254], 200);
  EXPECT_EQ(Front().GetTable(1)[255], 255);

  SetPairs(1, {20, 255}, {0, 255});
  Front().CalculateInterpolatedLUT(LUTFirst(1), CFltLUT::lutimLinear, 0x80008);
  EXPECT_EQ(Front().GetTable(1)[19], 19);
  EXPECT_EQ(Front().GetTable(1)[20], 0);

  SetPairs(1, {0, 255}, {0, 255});
  Front().CalculateInterpolatedLUT(LUTFirst(1), CFltLUT::lutimCubic, 0x80008);
  EXPECT_EQ(Front().GetTable(1)[0], 0);
  EXPECT_EQ(Front().GetTable(1)[255], 255);
}

TEST_F(LUTFuncTest, PrepareFillsTheRequestAndSwitchesTheFilter) {
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_FALSE(Filter().IsEnabled());
  EXPECT_EQ(LUTRequestInfoOf(*m_request).enabled, 0);

  F(L::luEnable).writeI(1);
  State().acceptedInputFormats = {ibpfMono8, ibpfMono32};
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_TRUE(Filter().IsEnabled());
  EXPECT_EQ(State().outputBufferCount, 0);
  EXPECT_EQ(State().acceptedInputFormats, std::vector<int32_t>{ibpfMono8});
  EXPECT_EQ(LUTRequestInfoOf(*m_request).enabled, 1);
  EXPECT_EQ(Filter().GetLUTMode(), CFltLUT::lutmGamma);
  ASSERT_EQ(Tables().m_lutValues[0].size(), 256u);
  EXPECT_EQ(Tables().m_lutValues[0][77], 77);
  EXPECT_FALSE(Front().IsRecalculationPending(0));

  F(L::luMode).writeI(CFltLUT::lutmDirect);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  ASSERT_EQ(Tables().m_lutValues[2].size(), 257u);
  EXPECT_EQ(Tables().m_lutValues[2][256], 256);

  F(L::luMode).writeI(CFltLUT::lutmInterpolated);
  ASSERT_EQ(Prepare(ibpfMono8), 0);  // host filter: the pairs go to the request unchanged
  EXPECT_EQ(Tables().m_lutValues[0], (std::vector<int32_t>{255, 0}));
  EXPECT_EQ(Tables().m_lutLevels[0], (std::vector<int32_t>{0, 255}));
}

TEST_F(LUTFuncTest, GammaTableMapsTheImage) {
  F(L::luEnable).writeI(1);
  E(0, L::lsGamma).writeF(2.0);
  E(0, L::lsGammaInverter).writeI(0);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  CImageLayout2D* image = Image(ibpfMono8, 8, 2, 64);
  EXPECT_EQ(Run(image), iprApplied);
  EXPECT_EQ(Bytes(image)[0], 16);
  EXPECT_EQ(Run(Image(ibpfMono32, 8, 2)), iprFailed);  // skipped: the filter base reports Failed
}

}  // namespace
}  // namespace zo::unit
