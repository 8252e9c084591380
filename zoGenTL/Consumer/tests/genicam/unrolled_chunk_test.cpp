// Unrolled selector trees, chunk info features, polling, node lookups and the chunk feature
// binding, over hand-made descriptions and register images.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "genicam/chunk_feature_binding.h"
#include "genicam/feature_bag_copies.h"
#include "genicam/genicam_adapter.h"
#include "genicam/node_lookup.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "test_description.h"

namespace fs = std::filesystem;
namespace gapi = platform::genapi;

namespace {

// Registers: 0x80 ChunkModeActive, 0x84 ChunkSelector, 0x88 ChunkEnable, 0x8C ChunkWidth,
// 0xA0 GainSelector, 0xA4 GainOffset, 0xA8 StepSelector, 0xB0 Polled.
std::string SelectorDescription(const std::string& chunkCategory = "ChunkDataControl",
                                const std::string& chunkWidthType = "IntReg") {
  // Either variant defines a node called ChunkWidth: the usual one reads the register at 0x8C, the
  // other is a float constant without a register, for the binding test that needs a different node
  // type.
  const std::string chunkWidth =
      chunkWidthType == "IntReg"
          ? IntReg("ChunkWidth", 0x8C)
          : "<Float Name=\"ChunkWidth\"><Value>1.5</Value></Float>";
  // GainRaw is computed as S*10+B from GainSelector and GainOffset, so each selector value gives a
  // different result: selector 2 and offset 5 make 25. StepSelector runs from 0 to 3 in steps of
  // 2, leaving 0 and 2. Both is selected by two selectors, and Outside selects Unlisted, which no
  // category lists. ChunkSub nests a category below the chunk category. GainAbs and
  // ExposureTimeAbs exist without nodes of the names Gain and ExposureTime.
  return Describe(
      "<pFeature>" + chunkCategory + "</pFeature><pFeature>SelectorControl</pFeature>"
      "<pFeature>OnlySelected</pFeature><pFeature>Polling</pFeature>",
      "<Category Name=\"" + chunkCategory + "\"><pFeature>ChunkModeActive</pFeature><pFeature>ChunkSelector</pFeature>"
      "<pFeature>ChunkEnable</pFeature><pFeature>ChunkWidth</pFeature><pFeature>ChunkGain</pFeature>"
      "<pFeature>ChunkSub</pFeature></Category>"
      "<Category Name=\"ChunkSub\"><pFeature>ChunkCounter</pFeature></Category>"
      "<Boolean Name=\"ChunkModeActive\"><pValue>ChunkModeReg</pValue></Boolean>" + IntReg("ChunkModeReg", 0x80) +
      "<Enumeration Name=\"ChunkSelector\"><EnumEntry Name=\"Width\"><Value>1</Value></EnumEntry>"
      "<EnumEntry Name=\"Gain\"><Value>2</Value></EnumEntry><pValue>ChunkSelectorReg</pValue>"
      "<pSelected>ChunkEnable</pSelected></Enumeration>" + IntReg("ChunkSelectorReg", 0x84) +
      "<Boolean Name=\"ChunkEnable\"><pValue>ChunkEnableReg</pValue></Boolean>" + IntReg("ChunkEnableReg", 0x88) +
      chunkWidth +
      "<Float Name=\"ChunkGain\"><Value>2.5</Value></Float>"
      "<Integer Name=\"ChunkCounter\"><Value>7</Value></Integer>"
      "<Category Name=\"SelectorControl\"><pFeature>GainSelector</pFeature><pFeature>GainRaw</pFeature>"
      "<pFeature>StepSelector</pFeature><pFeature>Stepped</pFeature><pFeature>Both</pFeature>"
      "<pFeature>Plain</pFeature><pFeature>Outside</pFeature><pFeature>Fire</pFeature></Category>"
      "<Integer Name=\"GainSelector\"><pValue>GainSelectorReg</pValue><Min>0</Min><Max>3</Max>"
      "<pSelected>GainRaw</pSelected><pSelected>Both</pSelected></Integer>" + IntReg("GainSelectorReg", 0xA0) +
      "<IntSwissKnife Name=\"GainRaw\"><pVariable Name=\"S\">GainSelector</pVariable>"
      "<pVariable Name=\"B\">GainOffset</pVariable><Formula>S*10+B</Formula></IntSwissKnife>" +
      IntReg("GainOffset", 0xA4) +
      "<Integer Name=\"StepSelector\"><pValue>StepSelectorReg</pValue><Min>0</Min><Max>3</Max><Inc>2</Inc>"
      "<pSelected>Stepped</pSelected><pSelected>Both</pSelected></Integer>" + IntReg("StepSelectorReg", 0xA8) +
      "<Integer Name=\"Stepped\"><Value>5</Value></Integer>"
      "<Integer Name=\"Both\"><Value>6</Value></Integer>"
      "<Integer Name=\"Plain\"><Value>8</Value></Integer>"
      "<Integer Name=\"Outside\"><pValue>OutsideReg</pValue><pSelected>Unlisted</pSelected></Integer>" +
      IntReg("OutsideReg", 0xAC) +
      "<Integer Name=\"Unlisted\"><Value>9</Value></Integer>"
      "<Command Name=\"Fire\"><pValue>FireReg</pValue><CommandValue>1</CommandValue></Command>" +
      IntReg("FireReg", 0xB4) +
      "<Category Name=\"OnlySelected\"><pFeature>GainRaw</pFeature></Category>"
      "<Category Name=\"Polling\"><pFeature>Polled</pFeature></Category>"
      "<IntReg Name=\"Polled\"><Address>176</Address><Length>4</Length><AccessMode>RO</AccessMode>"
      "<pPort>Device</pPort><Cachable>WriteThrough</Cachable><PollingTime>10</PollingTime>"
      "<Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>"
      "<Float Name=\"ExposureTimeAbs\"><Value>100</Value></Float>"
      "<Float Name=\"GainAbs\"><Value>1</Value></Float>"
      "<Integer Name=\"Gone\"><pIsImplemented>Zero</pIsImplemented><Value>1</Value></Integer>"
      "<Integer Name=\"Zero\"><Value>0</Value></Integer>"
      "<Enumeration Name=\"ReadOnlyEnum\"><EnumEntry Name=\"A\"><Value>1</Value></EnumEntry>"
      "<Value>1</Value><ImposedAccessMode>RO</ImposedAccessMode></Enumeration>");
}

// SetUp prepares the registers and an empty list root but no adapter; a test calls open first and
// may pass its own description. The adapter works on regs, which is declared before it and so
// outlives it.
class UnrolledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("zo_unrolled_" + std::to_string(getpid()));
    fs::create_directories(m_dir / "Logs");
    setenv("ZOORVANT_DUZUDAV_DATA_DIR", m_dir.c_str(), 1);
    // ChunkSelector starts at its entry Width. GainSelector starts at 2, which is neither the
    // first nor the last of its values, so the tests can tell whether unrolling put it back.
    // Polled starts at 1.
    regs.put32(0x84, 1);
    regs.put32(0xA0, 2);
    regs.put32(0xB0, 1);
    ASSERT_EQ(zoPropListCreate(&container, "Container", 0, cfReadAccess | cfWriteAccess, 0), 0);
    HOBJ list = -1;
    ASSERT_EQ(zoPropListCreate(&list, "GenICam", 0, cfReadAccess | cfWriteAccess, 0), 0);
    root = 0xFFFF;
    ASSERT_EQ(zoPropListRegisterList(container, list, &root, 0), 0);
  }
  void TearDown() override {
    adapter.reset();
    zoPropListDelete(container, 1);
    unsetenv("ZOORVANT_DUZUDAV_DATA_DIR");
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  void open(const std::string& description = SelectorDescription()) {
    adapter = std::make_unique<zo::GenICamAdapterRemoteDevice>(description, false, nullptr, &regs,
                                                               "statistics.unrolled.txt");
  }
  // Passes 0 where the recursive searches pass -1, so the lookup stays in the given list. The
  // handle counts only if the call succeeds; -1 stands for not found.
  static HOBJ child(HOBJ list, const char* name) {
    HOBJ h = -1;
    return zoPropListFindComp(&h, list, name, 0, 0, 0) == 0 ? h : -1;
  }
  // Keeps the order of the list, which the tests compare, and passes over positions without an
  // entry. Names of nested lists appear, their contents do not.
  static std::vector<std::string> childNames(HOBJ list) {
    std::vector<std::string> names;
    zo::ComponentRef l(list);
    for (unsigned int i = 0; i < l.listSize(); ++i) {
      HOBJ entry = zo::ComponentRef(l.contentList()).listEntry(i);
      if (entry != -1) names.push_back(zo::ComponentRef(entry).name());
    }
    return names;
  }
  // A missing feature is recorded as a failure and gives -1, so the calling test goes on to its
  // other checks.
  static int64_t valueOf(HOBJ list, const char* name) {
    const HOBJ h = child(list, name);
    EXPECT_NE(h, -1) << name;
    return h == -1 ? -1 : zo::ComponentRef(h).readI64();
  }

  fs::path m_dir;
  TestRegisters regs;
  HOBJ container = -1;
  HOBJ root = -1;
  std::unique_ptr<zo::GenICamAdapterRemoteDevice> adapter;
};

TEST_F(UnrolledTest, SelectorsBecomeValueListsWithTheirOwnValues) {
  open();
  // Each selector becomes a list and each of its values a child list named after the number. The
  // selected features are stored in there with the value they have at that setting.
  const HOBJ list = adapter->CreateListFromCategoryUnrolled(root, "SelectorControl", "", -1, {});
  ASSERT_NE(list, -1);
  // Selected features live only below their selectors; the command is left out; "Outside"
  // selects nothing of this category and is mapped neither as list nor as property.
  EXPECT_EQ(childNames(list), (std::vector<std::string>{"GainSelector", "StepSelector", "Plain"}));
  const HOBJ gain = child(list, "GainSelector");
  EXPECT_EQ(childNames(gain), (std::vector<std::string>{"0", "1", "2", "3"}));
  // GainOffset is 0, so the formula gives 0, 10, 20 and 30. Four different values can only arise
  // if the selector was moved for each list.
  for (int v = 0; v < 4; ++v) EXPECT_EQ(valueOf(child(gain, std::to_string(v).c_str()), "GainRaw"), v * 10);
  EXPECT_EQ(regs.get32(0xA0), 2u) << "the selector holds its earlier value again";
  const HOBJ step = child(list, "StepSelector");
  EXPECT_EQ(childNames(step), (std::vector<std::string>{"0", "2"}));
  EXPECT_EQ(childNames(child(step, "2")), (std::vector<std::string>{"Stepped"}));
  // "Both" is selected by both selectors: only the value lists below both hold it.
  EXPECT_EQ(childNames(child(gain, "1")), (std::vector<std::string>{"GainRaw"}));
  // GainRaw is the only feature of this category and is selected by GainSelector, so nothing is
  // left to list and -1 is returned. The next call gets -1 because the category is named in the
  // exclusion set.
  EXPECT_EQ(adapter->CreateListFromCategoryUnrolled(root, "OnlySelected", "", -1, {}), -1);
  EXPECT_EQ(adapter->CreateListFromCategoryUnrolled(root, "SelectorControl", "", -1, {"SelectorControl"}), -1);
}

TEST_F(UnrolledTest, FeatureSelectedByTwoSelectorsSitsBelowBoth) {
  open();
  // With the step selector's values nested below the gain selector's, "Both" appears there.
  gapi::FeatureList_t all, roots;
  gapi::CCategoryPtr category = adapter->GetNodeByName("SelectorControl");
  category->GetFeatures(all);
  for (gapi::IValue* f : all)
    if (f->GetNode()->GetName() == "GainSelector") roots.push_back(f);
  HOBJ list = zo::ComponentRef(root).createList("Nested", 0, 0).handle();
  // The list is named after the second selector and takes the place of an enclosing selector list.
  // With both selectors on the path, the feature they share is due below GainSelector, next to
  // GainRaw.
  HOBJ outer = zo::ComponentRef(list).createList("StepSelector", 0, 0).handle();
  adapter->CreateFeaturesUnrolled(outer, roots, all, {});
  const HOBJ gain = child(outer, "GainSelector");
  ASSERT_NE(gain, -1);
  EXPECT_EQ(childNames(child(gain, "0")), (std::vector<std::string>{"GainRaw", "Both"}));
}

TEST_F(UnrolledTest, UpdateRefreshesEveryValueList) {
  open();
  const HOBJ list = adapter->CreateListFromCategoryUnrolled(root, "SelectorControl", "", -1, {});
  ASSERT_NE(list, -1);
  regs.put32(0xA4, 5);
  // The offset was changed in the bytes directly and GainOffset is cached, so without this step
  // the update would compute with the old 0.
  adapter->InvalidateNodes();
  adapter->UpdateUnrolledFeatureTree(zo::ComponentRef(list).firstChild());
  const HOBJ gain = child(list, "GainSelector");
  // With the offset of 5, the selector values 0 to 3 give 5, 15, 25 and 35.
  for (int v = 0; v < 4; ++v) EXPECT_EQ(valueOf(child(gain, std::to_string(v).c_str()), "GainRaw"), v * 10 + 5);
  // Creation puts back the 2 set in SetUp; an update leaves the register changed.
  EXPECT_EQ(regs.get32(0xA0), 3u) << "the selector stays at the last value visited";
}

TEST_F(UnrolledTest, CreateFeaturesBuildsTheUnrolledLayoutOnRequest) {
  open();
  adapter->CreateFeatures(root, zo::GenICamAdapter::kNoMethod, true, {});
  const HOBJ list = child(root, "SelectorControl");
  ASSERT_NE(list, -1);
  EXPECT_NE(child(child(list, "GainSelector"), "3"), -1);
}

TEST_F(UnrolledTest, ChunkInfoFeaturesLeaveChunkControlOut) {
  open();
  // ChunkModeActive, ChunkSelector and ChunkEnable are missing from the set. The nested category
  // counts by its own name and with its content, so ChunkCounter is in the set although it is no
  // direct child of the list created below.
  EXPECT_EQ(adapter->chunkInfoFeatureNames(),
            (zo::GenICamAdapter::NameSet{"ChunkWidth", "ChunkGain", "ChunkSub", "ChunkCounter"}));
  EXPECT_EQ(adapter->chunkCategoryName(), "ChunkDataControl");
  const HOBJ chunks = adapter->CreateChunkInfoFeatures(root, -1);
  ASSERT_NE(chunks, -1);
  EXPECT_EQ(zo::ComponentRef(chunks).name(), "ChunkData");
  EXPECT_EQ(childNames(chunks), (std::vector<std::string>{"ChunkWidth", "ChunkGain", "ChunkSub"}));
}

TEST_F(UnrolledTest, ChunkCategoryFollowsChunkWidthInAnOtherCategory) {
  open(SelectorDescription("MyChunks"));
  EXPECT_EQ(adapter->chunkCategoryName(), "MyChunks");
  EXPECT_TRUE(adapter->chunkInfoFeatureNames().count("ChunkWidth"));
  EXPECT_NE(adapter->CreateChunkInfoFeatures(root, -1), -1);
}

TEST_F(UnrolledTest, PollingInvalidatesChangedNodes) {
  open();
  adapter->CreateListFromCategory(root, "Polling", zo::GenICamAdapter::kNoMethod, "", -1, {});
  const HOBJ polled = child(child(root, "Polling"), "Polled");
  ASSERT_NE(polled, -1);
  // This read also fills the node's cache, which the check after the register change depends on.
  EXPECT_EQ(zo::ComponentRef(polled).readI64(), 1);
  regs.put32(0xB0, 2);
  EXPECT_EQ(zo::ComponentRef(polled).readI64(), 1) << "the node's cache holds without polling";
  adapter->SetPollingInterval(5);
  adapter->EnablePolling(true);
  adapter->EnablePolling(true);  // already running: nothing happens
  EXPECT_TRUE(adapter->isPolling());
  // The loop ends as soon as the new value is seen; the 30 seconds only bound a run in which
  // polling fails. The steady clock is not moved by changes of the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (zo::ComponentRef(polled).readI64() != 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(zo::ComponentRef(polled).readI64(), 2);
  adapter->EnablePolling(false);
  EXPECT_FALSE(adapter->isPolling());
}

TEST_F(UnrolledTest, LookupsTolerateMissingAndOlderNames) {
  open();
  const auto& map = adapter->nodeMap();
  auto name = [](gapi::INode* n) { return n ? std::string(n->GetName()) : std::string("-"); };
  EXPECT_EQ(name(zo::GetImplementedNode(map, "Plain")), "Plain");
  EXPECT_EQ(name(zo::GetImplementedNode(map, "Gone")), "-");
  // Without a third argument the name with Abs appended is the fallback. With one, that name is
  // tried instead, so the next line gets Plain although ExposureTimeAbs exists. Gone is described
  // but not implemented, and counts as missing.
  EXPECT_EQ(name(zo::GetNodeWithAbsFallback(map, "ExposureTime")), "ExposureTimeAbs");
  EXPECT_EQ(name(zo::GetNodeWithAbsFallback(map, "ExposureTime", "Plain")), "Plain");
  EXPECT_EQ(name(zo::GetNodeWithAbsFallback(map, "Gone", "Missing")), "-");
  // The alternatives are tried in order: Gone is not implemented, Stepped is the first usable one,
  // and Plain is not reached.
  EXPECT_EQ(name(zo::GetNodeWithAlternatives(map, "Missing", {"Gone", "Stepped", "Plain"})), "Stepped");
  EXPECT_EQ(name(zo::GetNodeWithAlternatives(map, "Missing", {})), "-");
  gapi::CEnumerationPtr selector = map._GetNode("ChunkSelector");
  gapi::IEnumEntry* entry = zo::GetEnumEntryWithFallback(selector, "Height", "Gain");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetSymbolic(), "Gain");
  // Entry A exists, but the enumeration is imposed read-only, so no entry is returned. A null
  // enumeration pointer is accepted too and gives the same result.
  EXPECT_EQ(zo::GetEnumEntryWithFallback(gapi::CEnumerationPtr(map._GetNode("ReadOnlyEnum")), "A", ""), nullptr);
  EXPECT_EQ(zo::GetEnumEntryWithFallback(nullptr, "A", ""), nullptr);
  EXPECT_DOUBLE_EQ(adapter->lastGain(), 1.0) << "GainAbs stands in for Gain";
}

TEST_F(UnrolledTest, ChunkBindingNeedsAllThreeControls) {
  open();
  zo::ChunkFeatureBinding binding;
  binding.Bind(adapter->nodeMap());
  EXPECT_TRUE(binding.chunkControlAvailable);
  EXPECT_EQ(binding.selectorEntries.size(), 2u);
  EXPECT_TRUE(binding.chunkWidth.IsValid());
  EXPECT_FALSE(binding.chunkHeight.IsValid());

  // Without "ChunkEnable" and with a float "ChunkWidth".
  const std::string without = [] {
    std::string d = SelectorDescription("ChunkDataControl", "Float");
    // 11 is the length of ChunkEnable. The replacement also hits the pSelected reference and
    // ChunkEnableReg, so the description stays consistent. The loop ends because ChunkOn does not
    // contain the text searched for.
    for (size_t at; (at = d.find("ChunkEnable")) != std::string::npos;) d.replace(at, 11, "ChunkOn");
    return d;
  }();
  zo::GenICamAdapterTLI other(without, false, nullptr);
  zo::ChunkFeatureBinding partial;
  partial.Bind(other.nodeMap());
  // One missing control switches the whole chunk control off and leaves the entry list empty, yet
  // ChunkModeActive and ChunkSelector are still bound.
  EXPECT_FALSE(partial.chunkControlAvailable);
  EXPECT_TRUE(partial.selectorEntries.empty());
  EXPECT_TRUE(partial.chunkModeActive.IsValid());
  EXPECT_TRUE(partial.chunkSelector.IsValid());
  EXPECT_FALSE(partial.chunkWidth.IsValid()) << "a float node is no integer pointer";
}

}  // namespace

namespace {

// A driver data tree as the framework lays it out: DriverData / Settings / Base / (Connector,
// Camera); the camera list holds the "GenICam" list and one plain property.
class FeatureBagCopyTest : public UnrolledTest {
 protected:
  // Between Settings and Base there is a further list called All. The adapter must be open before
  // the features can be created in the camera's GenICam list.
  void SetUp() override {
    UnrolledTest::SetUp();
    open();
    zo::ComponentRef driverData = zo::ComponentRef(root).createList("DriverData", 0, cfReadAccess | cfWriteAccess);
    zo::ComponentRef settings = driverData.createList("Settings", 0, cfReadAccess | cfWriteAccess);
    zo::ComponentRef all = settings.createList("All", 0, cfReadAccess | cfWriteAccess);
    zo::ComponentRef base = all.createList("Base", 0, cfReadAccess | cfWriteAccess);
    base.createList("Connector", 0, cfReadAccess | cfWriteAccess);
    zo::ComponentRef camera = base.createList("Camera", 0, cfReadAccess | cfWriteAccess);
    genicam = camera.createList("GenICam", 0, cfReadAccess | cfWriteAccess).handle();
    adapter->CreateFeatures(genicam, zo::GenICamAdapter::kNoMethod, false, {});
    camera.registerProperty("ImageDestination", vtInt, cfReadAccess | cfWriteAccess, 1).writeI(3);
    tree = driverData.handle();
    // The copies get a list next to the tree, so a copy can bear the same name DriverData as its
    // original.
    copies = zo::ComponentRef(root).createList("SettingCopies", 0, cfReadAccess | cfWriteAccess).handle();
  }
  HOBJ tree = -1, copies = -1, genicam = -1;
};

TEST_F(FeatureBagCopyTest, BagCopyReplacesTheGenICamListAndKeepsTheOriginal) {
  HOBJ copy = -1, bag = -1;
  zo::CreateFeatureBagCopy(copies, tree, copy, bag);
  ASSERT_NE(copy, -1);
  EXPECT_EQ(zo::ComponentRef(copy).name(), "DriverData");
  const HOBJ camera = zo::FindCameraList(copy);
  const HOBJ gone = child(camera, "GenICam");
  // Two outcomes count as deleted: the name is not found, or the handle found is no longer valid.
  EXPECT_TRUE(gone == -1 || !zo::ComponentRef(gone).isValid()) << "the copy's GenICam list is deleted";
  EXPECT_EQ(zo::ComponentRef(bag).name(), zo::FeatureBagPropertyName());
  EXPECT_EQ(valueOf(camera, "ImageDestination"), 3);
  zo::ComponentRef(bag).writeS("bag text");
  EXPECT_EQ(zo::ComponentRef(bag).readStringValue(), "bag text");
  // The original tree still has its features.
  EXPECT_NE(child(zo::FindCameraList(tree), "GenICam"), -1);
  HOBJ width = -1;
  // The handle taken before the copy still works, and -1 searches the category lists below it for
  // GainSelector.
  EXPECT_EQ(zoPropListFindComp(&width, genicam, "GainSelector", 0, -1, 0), 0);
  zo::ComponentRef(copy).deleteList();
}

TEST_F(FeatureBagCopyTest, UnrolledCopyHoldsTheUnrolledFeaturesWithoutTheLeftOutCategories) {
  HOBJ copy = -1;
  zo::CreateUnrolledCopy(copies, tree, *adapter, zo::GenICamAdapter::kNoMethod, copy);
  ASSERT_NE(copy, -1);
  const HOBJ camera = zo::FindCameraList(copy);
  // The unrolled list is expected as the first entry of the camera list, so it is fetched by
  // position and then checked by name.
  const HOBJ unrolled = zo::ComponentRef(zo::ComponentRef(camera).contentList()).listEntry(0);
  ASSERT_NE(unrolled, -1);
  EXPECT_EQ(zo::ComponentRef(unrolled).name(), "GenICamUnrolled");
  const HOBJ selectors = child(unrolled, "SelectorControl");
  // Selector 3 with offset 0 gives 30.
  EXPECT_EQ(valueOf(child(child(selectors, "GainSelector"), "3"), "GainRaw"), 30);
  const HOBJ chunks = child(unrolled, "ChunkDataControl");
  ASSERT_NE(chunks, -1);
  EXPECT_EQ(child(chunks, "ChunkModeActive"), -1) << "chunk control is left out";
  EXPECT_NE(child(chunks, "ChunkWidth"), -1);
  // Building the copy moves the selector through its values; afterwards the 2 from SetUp is back
  // in the register.
  EXPECT_EQ(regs.get32(0xA0), 2u);
  EXPECT_FALSE(adapter->EnableNodeUpdates(true)) << "node updates are on again";
  zo::ComponentRef(copy).deleteList();
}

}  // namespace
