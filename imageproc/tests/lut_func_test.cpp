// The look-up-table front end: its features, the tables it computes and what it hands to requests.
#include <algorithm>

#include "colour_lut_fixture.h"
#include "imageproc/image_proc_func_lut.h"

namespace zo::unit {
namespace {

using L = CImageProcFuncLUT;

// Tests the LUT front end at two depths: the Calculate methods are called directly and their
// tables read through GetTable, while other tests go through Prepare and inspect the tables, the
// filter and the image of a request. Features are reached by LUT and slot in the setting the
// request is bound to. Tables are kept for each setting and recalculated during Prepare when a
// value they depend on has changed, including an inherited one.
class LUTFuncTest : public ColourLutFrontEndTest<foiLUT, &CreateImageProcFuncLUT> {
 protected:
  ComponentRef F(int slot) const { return ComponentRef(Feature(L::kListIndex, slot)); }
  HOBJ LUTFirst(int lut) const {
    // The handle of a LUT's first feature also serves as that LUT's identity in the Calculate
    // methods, GetTable and IsRecalculationPending.
    return ComponentRef(fe::EntryOf(ComponentRef(F(L::luLUTs).handle()).firstChild(), lut)).firstChild();
  }
  ComponentRef E(int lut, int slot) const { return ComponentRef(fe::EntryOf(LUTFirst(lut), slot)); }
  L& Front() { return *static_cast<L*>(m_front); }
  CFltLUT& Filter() { return *static_cast<L::CData*>(m_front->GetData(m_request->GetNumber()))->m_pFilter; }
  const LUTRequestTables& Tables() { return CFltLUT::TablesOf(m_request); }
  // Binds the request to setting, whose features F and E then reach.
  void UseSetting(HOBJ setting) {
    const HOBJ control = ComponentRef(m_driver->GetRequestControlContainer()).firstChild();
    // The control feature stores the setting's handle as an integer. Writing it is not enough: the
    // request takes up the new setting in the refresh that follows.
    ComponentRef(fe::EntryOf(ComponentRef(control).firstChild(), 2)).writeI(int(setting));
    m_request->RefreshFromRequestControl();
  }
  void SetPairs(int lut, const std::vector<int>& in, const std::vector<int>& out) {
    // The count resizes both lists, so it must be written first; a list of two values has no
    // element 2 to take the third pair. Here, too, out must be as long as in.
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
  // The names stand in slot order and the import method is the last slot, so a slot added or moved
  // without its name breaks this loop.
  for (int slot = 0; slot <= L::lsImport; ++slot) EXPECT_EQ(E(2, slot).name(), names[slot]);
  EXPECT_DOUBLE_EQ(E(0, L::lsGamma).readF(), 1.0);
  EXPECT_EQ(E(0, L::lsGammaStartThreshold).readI(), 12);
  // Index -1 reads the upper limit, not a value: the threshold is 12 and may go up to 255.
  EXPECT_EQ(E(0, L::lsGammaStartThreshold).readI(-1), 255);
  // The two default pairs are (0, 255) and (255, 0), an inverted ramp on which later tests build.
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
  // The threshold matters only in this gamma mode, so it stays hidden until the mode is chosen.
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
  // Ten input bits need 1 << 10 = 1024 entries; the list follows the mapping at once, without a
  // Prepare.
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
  // With the inverter on, the exponent is 1 / gamma: 255 * (64 / 255)^0.5 is 127.7, cut to 127.
  // With it off the exponent is gamma, which gives 16. In mode 1 the entries below threshold 12
  // lie on a line to entry 12: 63 / 12 = 5.25, so entry 11 is 57.75, cut to 57. Alpha 1.0 turns x
  // into 2 * x - 255, held at 0 from below.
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
    // Calls the calculation directly, so Enable may stay off and no request is involved. The
    // inverter is an argument here, while gamma, alpha and mode are read from the features.
    Front().CalculateGammaLUT(LUTFirst(0), 0x80008, c.inverter != 0);
    ASSERT_EQ(Front().GetTable(LUTFirst(0)).size(), 256u);
    for (auto [x, v] : c.expected) EXPECT_EQ(Front().GetTable(LUTFirst(0))[size_t(x)], v) << x;
  }
}

TEST_F(LUTFuncTest, InterpolatedTables) {
  Front().CalculateInterpolatedLUT(LUTFirst(1), CFltLUT::lutimLinear, 0x80008);
  // The default pairs on a straight line give 255 - x for every entry.
  for (int x = 0; x < 256; ++x) ASSERT_EQ(Front().GetTable(LUTFirst(1))[size_t(x)], 255 - x) << x;

  SetPairs(1, {0, 100, 255}, {10, 200, 0});
  // Threshold mode holds an output from its input up to the next one: entry 99 still reads 10, and
  // 100 to 254 read 200.
  Front().CalculateInterpolatedLUT(LUTFirst(1), CFltLUT::lutimThreshold, 0x80008);
  EXPECT_EQ(Front().GetTable(LUTFirst(1))[0], 10);
  EXPECT_EQ(Front().GetTable(LUTFirst(1))[99], 10);
  EXPECT_EQ(Front().GetTable(LUTFirst(1))[100], 200);
  EXPECT_EQ(Front().GetTable(LUTFirst(1))[254], 200);
  EXPECT_EQ(Front().GetTable(LUTFirst(1))[255], 255);

  SetPairs(1, {20, 255}, {0, 255});
  Front().CalculateInterpolatedLUT(LUTFirst(1), CFltLUT::lutimLinear, 0x80008);
  // Entries below the first input are not interpolated but keep the input, scaled to the output
  // range. With 8 bits on both sides entry 19 stays 19, and the curve starts with 0 at entry 20.
  EXPECT_EQ(Front().GetTable(LUTFirst(1))[19], 19);
  EXPECT_EQ(Front().GetTable(LUTFirst(1))[20], 0);

  SetPairs(1, {0, 255}, {0, 255});
  Front().CalculateInterpolatedLUT(LUTFirst(1), CFltLUT::lutimCubic, 0x80008);
  EXPECT_EQ(Front().GetTable(LUTFirst(1))[0], 0);
  EXPECT_EQ(Front().GetTable(LUTFirst(1))[255], 255);
}

TEST_F(LUTFuncTest, CubicTablesCoverTheFullOutputRange) {
  struct Case {
    const char* mapping;
    std::vector<int> in, out;
    std::vector<std::pair<int, int>> expected;  // entry, value
  };
  // Pairs on a straight line must give that line in cubic mode too, up to 65535. In the last case
  // the curve swings past 255 and below 0 between its points, so results have to be limited to the
  // output range rather than wrap.
  const Case cases[] = {
      {"16To16",
       {0, 30000, 65535},
       {0, 30000, 65535},
       {{0, 0}, {30000, 30000}, {50000, 50000}, {65535, 65535}}},
      {"8To8",
       {100, 255},
       {100, 255},
       {{0, 0}, {99, 99}, {100, 100}, {200, 200}, {255, 255}}},            // scaled input below
      {"8To8", {0, 10, 20, 255}, {0, 255, 0, 255}, {{10, 255}, {20, 0}}},  // the curve overshoots between
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapping);
    // The mapping is set before the pairs, since an input of 65535 needs the 16-bit range.
    F(L::luMappingSoftware).writeS(c.mapping);
    SetPairs(1, c.in, c.out);
    const int mapping = F(L::luMappingSoftware).readI();
    Front().CalculateInterpolatedLUT(LUTFirst(1), CFltLUT::lutimCubic, mapping);
    const std::vector<int32_t> table = Front().GetTable(LUTFirst(1));
    // The upper half of the mapping holds the input bits and the lower half the output bits:
    // 0x80008 gives 1 << 8 = 256 entries with a maximum of 255.
    const int maximum = (1 << (mapping & 31)) - 1;
    ASSERT_EQ(table.size(), size_t(1) << (mapping >> 16));
    for (auto [x, v] : c.expected) EXPECT_EQ(table[size_t(x)], v) << x;
    EXPECT_EQ(*std::max_element(table.begin(), table.end()), maximum);
    EXPECT_EQ(*std::min_element(table.begin(), table.end()), 0);
  }
}

TEST_F(LUTFuncTest, PairsThatCannotBeInterpolatedLeaveTheRequestWithoutLUT) {
  struct Case {
    std::vector<int> in, out;
    const char* message;
  };
  const Case cases[] = {
      {{0, 100, 50}, {0, 10, 20}, "LUT-1: InputValues are not ascending (InputValues[2] = 50 follows 100)"},
      {{0, 255, 255}, {0, 10, 20}, "LUT-1: the last input value 255 appears twice"},
  };
  F(L::luEnable).writeI(1);
  F(L::luMode).writeI(CFltLUT::lutmInterpolated);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SetPairs(1, c.in, c.out);
    // Bad pairs do not fail the request. Prepare returns 0, logs the reason and leaves the LUT
    // off, so the image passes with its value 30.
    ASSERT_EQ(Prepare(ibpfMono8), 0);
    EXPECT_NE(DriverLog().find(c.message), std::string::npos) << DriverLog();
    EXPECT_FALSE(Filter().IsEnabled());
    EXPECT_EQ(LUTRequestInfoOf(*m_request).enabled, 0);
    CImageLayout2D* image = Image(ibpfMono8, 4, 2, 30);
    EXPECT_EQ(Run(image), iprNotActive);
    EXPECT_EQ(Bytes(image)[0], 30);
    // The same pairs raise an exception when calculated directly; it is Prepare that turns the
    // condition into a log entry.
    EXPECT_THROW(Front().CalculateInterpolatedLUT(LUTFirst(1), CFltLUT::lutimLinear, 0x80008),
                 EInvalidInputParameter);
  }
  // Valid pairs bring the LUT back at the next Prepare, so the earlier refusal leaves no lasting
  // state.
  SetPairs(1, {0, 128, 255}, {255, 128, 0});
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_TRUE(Filter().IsEnabled());
}

TEST_F(LUTFuncTest, EachSettingKeepsItsOwnTables) {
  F(L::luEnable).writeI(1);
  E(0, L::lsGamma).writeF(2.0);
  E(0, L::lsGammaInverter).writeI(0);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_EQ(Tables().m_lutValues[0][64], 16);

  const HOBJ base = m_driver->GetDefaultSetting();
  // The new setting derives from Base and inherits gamma 2.0 and the inverter value 0. The write
  // below replaces gamma for "Other" alone, which makes its table the identity.
  const HOBJ other = m_driver->CreateSetting("Other", "Base");
  UseSetting(other);
  E(0, L::lsGamma).writeF(1.0);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_EQ(Tables().m_lutValues[0][64], 64);

  UseSetting(base);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_EQ(Tables().m_lutValues[0][64], 16) << "the base setting keeps its table";
  E(0, L::lsGammaAlpha).writeF(1.0);  // inherited by "Other"
  // Preparing with the base setting first uses up its own pending recalculation. "Other" must have
  // a separate mark, or its table would stay at the old alpha.
  ASSERT_EQ(Prepare(ibpfMono8), 0);

  UseSetting(other);
  // Nothing was written in "Other" since its last table, so only the inherited change can cause
  // the new one.
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_EQ(Tables().m_lutValues[0][64], 0) << "2 * 64 - 255, clamped: follows the inherited alpha";
  EXPECT_EQ(Tables().m_lutValues[0][200], 145);
}

TEST_F(LUTFuncTest, PrepareFillsTheRequestAndSwitchesTheFilter) {
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_FALSE(Filter().IsEnabled());
  EXPECT_EQ(LUTRequestInfoOf(*m_request).enabled, 0);

  F(L::luEnable).writeI(1);
  // Mono32 is offered as well, to show that the enabled filter narrows the list to what it can
  // take.
  State().acceptedInputFormats = {ibpfMono8, ibpfMono32};
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  EXPECT_TRUE(Filter().IsEnabled());
  EXPECT_EQ(State().outputBufferCount, 0);
  EXPECT_EQ(State().acceptedInputFormats, std::vector<int32_t>{ibpfMono8});
  EXPECT_EQ(LUTRequestInfoOf(*m_request).enabled, 1);
  EXPECT_EQ(Filter().GetLUTMode(), CFltLUT::lutmGamma);
  ASSERT_EQ(Tables().m_lutValues[0].size(), 256u);
  EXPECT_EQ(Tables().m_lutValues[0][77], 77);
  // Prepare clears the mark once the table is calculated, so an unchanged LUT need not be
  // calculated again.
  EXPECT_FALSE(Front().IsRecalculationPending(LUTFirst(0)));

  F(L::luMode).writeI(CFltLUT::lutmDirect);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  // The request's table has one entry more than the 256 Direct values. The extra one holds 256,
  // which lies above the 8-bit maximum of 255.
  ASSERT_EQ(Tables().m_lutValues[2].size(), 257u);
  EXPECT_EQ(Tables().m_lutValues[2][256], 256);

  F(L::luMode).writeI(CFltLUT::lutmInterpolated);
  ASSERT_EQ(Prepare(ibpfMono8), 0);  // host filter: the pairs go to the request unchanged
  // The default pairs arrive as two entries, outputs in the values and inputs in the levels, not
  // as a table of 256.
  EXPECT_EQ(Tables().m_lutValues[0], (std::vector<int32_t>{255, 0}));
  EXPECT_EQ(Tables().m_lutLevels[0], (std::vector<int32_t>{0, 255}));
}

TEST_F(LUTFuncTest, GammaTableMapsTheImage) {
  F(L::luEnable).writeI(1);
  // Gamma 2.0 without the inverter squares the pixel: 255 * (64 / 255)^2 is 16.06, so 64 must come
  // out as 16.
  E(0, L::lsGamma).writeF(2.0);
  E(0, L::lsGammaInverter).writeI(0);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  CImageLayout2D* image = Image(ibpfMono8, 8, 2, 64);
  EXPECT_EQ(Run(image), iprApplied);
  EXPECT_EQ(Bytes(image)[0], 16);
  // The request is not prepared again, so the filter is still enabled when the Mono32 image
  // reaches it.
  EXPECT_EQ(Run(Image(ibpfMono32, 8, 2)), iprFailed);  // skipped: the filter base reports Failed
}

}  // namespace
}  // namespace zo::unit
