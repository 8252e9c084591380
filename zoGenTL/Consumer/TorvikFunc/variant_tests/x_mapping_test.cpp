// The X cameras' HDR (both flavours), lookup tables (both hardware mappings, old selector names) and
// burst count, from a setting's lists through the record onto sim/gev's X extension over
// camtransport.cti: the words in the camera's registers, what is not rewritten, and the retry of a
// write the camera refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver_framework/hdr_features.h"
#include "gev_torvik_x.h"
#include "list_utils.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "torvik_x_mapping.h"
#include "variant_fixture.h"

namespace {

using namespace varianttest;
using Ext = sim::gev::TorvikXExtension;
// Drives zo::TorvikXMapping from an edited property list to the simulated camera and compares what
// arrives there. Start opens the device, binds the HDR and LUT feature sets to its node map,
// builds the mapping on them and creates the list. A test then edits the list or a chain LUT and
// calls Apply, which prepares a new record, compares it with m_applied and writes when they
// differ. Because m_applied lives as long as the test, a second Apply with the same input has to
// return false. The assertions read the extension's registers and its counters of table and enable
// writes.
constexpr int kRWF = cfReadAccess | cfWriteAccess | cfFixedSize;

// A setting's camera list with the entries the mapping reads: the burst count (21) and HDRControl (22).
struct CameraList {
  // -1 marks a handle that has not been created yet; Destroy relies on it.
  HOBJ container = -1;
  HOBJ camera = -1;
  HOBJ hdr = -1;
  // Builds the list by position, since the entries are found by number. The ASSERT macros leave
  // this function at the first failure, so later handles can still be -1.
  void Create(int kneePoints, int fixedModes) {
    ASSERT_EQ(zoPropListCreate(&container, "Container", 0, cfReadAccess | cfWriteAccess, 0), 0);
    HOBJ list = -1;
    ASSERT_EQ(zoPropListCreate(&list, "Camera", 0, cfReadAccess | cfWriteAccess, 0), 0);
    ASSERT_EQ(zoPropListRegisterList(container, list, &camera, 0), 0);
    zo::ComponentRef ref(camera);
    // Fills positions 0 to 20 with plain integers so that the burst count can sit at 21 and the
    // HDR list at 22.
    for (int i = 0; i < 21; ++i) ref.registerProperty("Slot" + std::to_string(i), vtInt, kRWF, 1, std::string(), i);
    ref.registerProperty("AcquisitionBurstFrameCount", vtInt64, kRWF, 1, std::string(), 21).writeI64(1);
    zo::CreateHDRFeatures(camera, 22, kneePoints, fixedModes, true, hdr);
  }
  void Destroy() {
    // TearDown also runs for a skipped test or one that failed before Create, and then there is no
    // container to delete.
    if (container != -1) zoPropListDelete(container, 0);
  }
  zo::ComponentRef Hdr(unsigned index) const { return zo::ComponentRef(zo::ComponentRef(zo::ComponentRef(hdr).contentList()).listEntry(index)); }
  // Goes down two list levels: the knee point list holds one list per point, and that list holds
  // the point's values.
  zo::ComponentRef Knee(unsigned point, unsigned index) const {
    const HOBJ points = zo::ComponentRef(Hdr(zo::hdrKneePoints).contentList()).listEntry(point);
    return zo::ComponentRef(zo::ComponentRef(zo::ComponentRef(points).contentList()).listEntry(index));
  }
  // Writes the count from knees.size() and then just that many points, so points beyond it keep
  // their earlier list values. The knees have to fit the number of points given to Create.
  void SetUserMode(const std::vector<std::pair<int, int>>& knees) {  // (exposure ppm, voltage mV)
    Hdr(zo::hdrEnable).writeI(1);
    Hdr(zo::hdrMode).writeI(zo::kHDRUserMode);
    Hdr(zo::hdrKneePointCount).writeI(static_cast<int32_t>(knees.size()));
    for (size_t i = 0; i < knees.size(); ++i) {
      Knee(static_cast<unsigned>(i), zo::hdrKneePointExposure).writeI(knees[i].first);
      Knee(static_cast<unsigned>(i), zo::hdrKneePointControlVoltage).writeI(knees[i].second);
    }
  }
};

class XMapping : public testing::Test {
 protected:
  // The node map exists once the device is open, so binding comes after Open, and the mapping is
  // built after both feature sets are bound.
  void Start(Ext::Config config, int kneePoints, int fixedModes) {
    m_camera = std::make_shared<Ext>(config);
    m_device.Open(m_camera);
    // A fatal assertion in a called function ends that function alone, so the failure is looked
    // for here before the node map is used.
    ASSERT_FALSE(HasFatalFailure());
    m_hdr.Bind(m_device.NodeMap());
    m_lut.Bind(m_device.NodeMap());
    m_mapping = std::make_unique<zo::TorvikXMapping>(m_hdr, m_lut, m_device.Log());
    m_list.Create(kneePoints, fixedModes);
  }
  void TearDown() override {
    m_list.Destroy();
    // Takes things down in the reverse order of use: the mapping, then the feature sets it was
    // built on, then the device whose node map they are bound to.
    m_mapping.reset();
    m_hdr.Release();
    m_lut.Release();
    m_device.Close();
  }
  // One request: the setting into the record, then the writes when something differs.
  bool Apply(const zo::TorvikXChainLUT& chain = {}) {
    zo::TorvikXSettings record;
    m_mapping->Prepare(record, m_list.camera, false, chain);
    if (m_mapping->IsUnchanged(record, m_applied)) return false;
    // When Write throws, the refused part must still count as different from m_applied, or the
    // next Apply would skip it. RefusedTableIsRetriedAndLongTablesAreBounded depends on this.
    m_mapping->Write(record, m_applied, {});
    return true;
  }
  static zo::TorvikXChainLUT HardwareLUT(int channels, size_t entries, int32_t seed) {
    zo::TorvikXChainLUT chain;
    chain.enabled = true;
    chain.implementation = 0;
    for (int c = 0; c < channels; ++c) {
      std::vector<int32_t> values(entries);
      // The modulus keeps values within 0 to 1023, and the factor c + 1 makes the channels differ.
      // With seed 7, entry 3 is 10 in channel 0 and 13 in channel 1; entry 1020 of channel 0 wraps
      // to 3.
      for (size_t i = 0; i < entries; ++i) values[i] = static_cast<int32_t>((i * (c + 1) + seed) % 1024);
      chain.channels.push_back(values);
    }
    return chain;
  }
  static std::vector<uint32_t> Words(const std::vector<int32_t>& values, size_t size) {
    std::vector<uint32_t> words(values.begin(), values.end());
    // Brings the expected table to the camera's length: zeros are added to a short one and a long
    // one is cut.
    words.resize(size, 0);
    return words;
  }

  PortDevice m_device;
  std::shared_ptr<Ext> m_camera;
  zo::TorvikXHDRFeatures m_hdr;
  zo::TorvikXLUTFeatures m_lut;
  std::unique_ptr<zo::TorvikXMapping> m_mapping;
  // What the camera was last given, carried from one Apply to the next; a new test starts with an
  // empty one.
  zo::TorvikXSettings m_applied;
  CameraList m_list;
};

TEST_F(XMapping, StandardHdrUserModeWritesEveryKneePointOnce) {
  ZO_REQUIRE_VARIANT_LAB();
  Start({}, 4, 3);
  ASSERT_TRUE(m_hdr.standardComplete);
  // Three of the four points are in use, so the fourth is expected to read 0 in the camera.
  m_list.SetUserMode({{100000, 1200}, {250000, 1800}, {600000, 2500}});
  ASSERT_TRUE(Apply());
  Ext::HdrState s = m_camera->Hdr();
  EXPECT_TRUE(s.enable);
  EXPECT_EQ(s.mode, 100);
  EXPECT_EQ(s.exposure_ppm, (std::array<int64_t, 4>{100000, 250000, 600000, 0}));
  EXPECT_EQ(s.voltage_mV, (std::array<int64_t, 4>{1200, 1800, 2500, 0}));
  EXPECT_FALSE(Apply()) << "an unchanged setting needs no write";

  // A fixed mode writes the mode alone; the knee points stay.
  m_list.Hdr(zo::hdrMode).writeI(2);
  ASSERT_TRUE(Apply());
  s = m_camera->Hdr();
  EXPECT_EQ(s.mode, 2);
  EXPECT_EQ(s.exposure_ppm[1], 250000);
}

// Here the camera offers the dual knee features instead of the standard ones. User mode has to
// show up as 100 in both the preset and the selector, while a fixed mode such as 1 goes into the
// preset.
TEST_F(XMapping, DualKneeHdrTakesAtMostTwoKneePoints) {
  ZO_REQUIRE_VARIANT_LAB();
  Ext::Config config;
  config.hdr = Ext::Hdr::kDualKnee;
  Start(config, 2, 3);
  ASSERT_TRUE(m_hdr.dualKneeComplete);
  ASSERT_FALSE(m_hdr.standardComplete);
  m_list.SetUserMode({{150000, 1100}, {450000, 2100}});
  ASSERT_TRUE(Apply());
  const Ext::HdrState s = m_camera->Hdr();
  EXPECT_TRUE(s.dualEnable);
  EXPECT_EQ(s.preset, 100);
  EXPECT_EQ(s.selector, 100);
  EXPECT_EQ(s.dualExposure, (std::array<int64_t, 2>{150000, 450000}));
  EXPECT_EQ(s.dualVoltage, (std::array<int64_t, 2>{1100, 2100}));

  m_list.Hdr(zo::hdrMode).writeI(1);
  ASSERT_TRUE(Apply());
  EXPECT_EQ(m_camera->Hdr().preset, 1);
}

// "HDRControl" filled from the camera: values and limits of each knee point, the mode by name.
TEST_F(XMapping, HdrListIsFilledFromTheCamera) {
  ZO_REQUIRE_VARIANT_LAB();
  Start({}, 4, 3);
  m_list.SetUserMode({{300000, 1500}, {700000, 2900}});
  ASSERT_TRUE(Apply());
  // Falsifies two list entries after the write, so the expected values can come back through
  // UpdateHDRFeatures alone.
  m_list.Hdr(zo::hdrEnable).writeI(0);
  m_list.Knee(1, zo::hdrKneePointExposure).writeI(0);
  m_mapping->UpdateHDRFeatures(m_list.hdr);
  EXPECT_EQ(m_list.Hdr(zo::hdrEnable).readI(), 1);
  EXPECT_EQ(m_list.Hdr(zo::hdrMode).readS(), "User");
  EXPECT_EQ(m_list.Knee(1, zo::hdrKneePointExposure).readI(), 700000);
  EXPECT_EQ(m_list.Knee(1, zo::hdrKneePointControlVoltage).readI(), 2900);
  EXPECT_EQ(m_list.Knee(0, zo::hdrKneePointControlVoltage).readI(plMaxValue), 3300);
}

struct LutCase {
  const char* name;
  int lutCount;
  // The highest index, thus one less than the number of entries: 1023 stands for 1024.
  int64_t indexMax;
  bool oldNames;
  const char* mapping;                 // the hardware mapping offered
  std::vector<int64_t> selectorOfChannel;  // where each channel's table lands
};

class XMappingLut : public XMapping, public testing::WithParamInterface<LutCase> {
 protected:
  // Holds the test itself, so that TEST_P can wrap it in one try block and report a zo::Ezo with
  // its message text.
  void Body();
};

TEST_P(XMappingLut, TablesArriveAsBigEndianWordsAndAreWrittenOnlyWhenChanged) {
  ZO_REQUIRE_VARIANT_LAB();
  try {
    Body();
  } catch (const zo::Ezo& e) {
    FAIL() << e.message();
  }
}

void XMappingLut::Body() {
  const LutCase& c = GetParam();
  Ext::Config config;
  config.lutCount = c.lutCount;
  config.lutIndexMax = c.indexMax;
  config.oldLutNames = c.oldNames;
  Start(config, 4, 3);
  ASSERT_TRUE(m_lut.lutComplete);
  ASSERT_EQ(m_lut.lutCount, c.lutCount);

  // The hardware implementation and the mapping the table size allows.
  HOBJ list = -1, operations = -1;
  ASSERT_EQ(zoPropListCreate(&list, "LUTOperations", 0, cfReadAccess | cfWriteAccess, 0), 0);
  ASSERT_EQ(zoPropListRegisterList(m_list.container, list, &operations, 0), 0);
  zo::ComponentRef ops(operations);
  // Starts with "Software" as the sole choice; "Hardware" has to be added by
  // AddDeviceLUTImplementations.
  ops.registerProperty("LUTImplementation", vtInt, kRWF, 1, std::string(), 0).addTranslationEntry("Software", 1);
  ops.registerProperty("LUTMappingHardware", vtInt, kRWF, 1, std::string(), 1);
  m_mapping->AddDeviceLUTImplementations(operations);
  EXPECT_TRUE(zo::ComponentRef(zo::FindChildByName(operations, "LUTImplementation")).isValueValid("Hardware"));
  EXPECT_TRUE(zo::ComponentRef(zo::FindChildByName(operations, "LUTMappingHardware")).isValueValid(c.mapping));

  const size_t entries = static_cast<size_t>(c.indexMax + 1);
  const zo::TorvikXChainLUT chain = HardwareLUT(c.lutCount, entries, 7);
  ASSERT_TRUE(Apply(chain));
  for (int ch = 0; ch < c.lutCount; ++ch) {
    SCOPED_TRACE(ch);
    // Channel 0 and 2 both select "Green" on current firmware: the later table stays.
    const int last = (!c.oldNames && ch == 0 && c.lutCount == 4) ? 2 : ch;
    EXPECT_EQ(m_camera->LutTable(c.selectorOfChannel[static_cast<size_t>(ch)]), Words(chain.channels[static_cast<size_t>(last)], entries));
    EXPECT_TRUE(m_camera->LutEnabled(c.selectorOfChannel[static_cast<size_t>(ch)]));
  }
  const uint32_t tables = m_camera->LutTableWrites();
  // Counts writes, not distinct tables: four channels make four writes even where two of them
  // share a selector.
  EXPECT_EQ(tables, static_cast<uint32_t>(c.lutCount));
  EXPECT_FALSE(Apply(chain)) << "an unchanged table is not rewritten";
  EXPECT_EQ(m_camera->LutTableWrites(), tables);

  // One changed channel: one table written. Switching off: only LUTEnable, once per channel.
  zo::TorvikXChainLUT changed = chain;
  // Changes a single entry of the last channel, for four channels from (3 * 4 + 7) = 19 to 20.
  changed.channels.back()[3] += 1;
  ASSERT_TRUE(Apply(changed));
  EXPECT_EQ(m_camera->LutTableWrites(), tables + 1);
  const uint32_t enables = m_camera->LutEnableWrites();
  ASSERT_TRUE(Apply({}));
  EXPECT_EQ(m_camera->LutTableWrites(), tables + 1);
  EXPECT_EQ(m_camera->LutEnableWrites(), enables + static_cast<uint32_t>(c.lutCount));
  EXPECT_FALSE(m_camera->LutEnabled(c.selectorOfChannel.back()));
}

// In the second case channels 0 and 2 both land in selector 0, which therefore ends with channel
// 2's table. With the old names each channel has its own selector.
INSTANTIATE_TEST_SUITE_P(
    Mappings, XMappingLut,
    testing::Values(LutCase{"OneLut10To10", 1, 1023, false, "10To10", {0}},
                    LutCase{"FourLuts12To10", 4, 4095, false, "12To10", {0, 1, 0, 3}},
                    LutCase{"OldSelectorNames", 4, 1023, true, "10To10", {0, 1, 2, 3}}),
    [](const testing::TestParamInfo<LutCase>& p) { return std::string(p.param.name); });

// A table longer than the record's is cut to 4096 entries; one the camera refused is written again
// with the next request.
TEST_F(XMapping, RefusedTableIsRetriedAndLongTablesAreBounded) {
  ZO_REQUIRE_VARIANT_LAB();
  Ext::Config config;
  config.lutCount = 1;
  config.lutIndexMax = 4095;
  Start(config, 4, 3);
  zo::TorvikXChainLUT chain = HardwareLUT(1, 5000, 3);
  // The fault hits one table write: the second Apply succeeds although nothing clears it in
  // between.
  m_camera->Inject(Ext::Fault::kLutTable);
  EXPECT_ANY_THROW(Apply(chain));
  EXPECT_EQ(m_camera->LutTableWrites(), 0u);
  ASSERT_TRUE(Apply(chain)) << "the refused table is still to be written";
  chain.channels[0].resize(4096);
  EXPECT_EQ(m_camera->LutTable(0), Words(chain.channels[0], 4096));
  // The same 5000 entries, built anew, count as unchanged because the comparison sees the cut
  // table.
  EXPECT_FALSE(Apply(HardwareLUT(1, 5000, 3)));
}

}  // namespace
