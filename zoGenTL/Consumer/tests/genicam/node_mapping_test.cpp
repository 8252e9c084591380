// The node-to-property mapping over a hand-made description: lists, types, limits, flags,
// dictionaries, documentation, selectors and command methods.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>

#include "genicam/genicam_adapter.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "test_description.h"

namespace fs = std::filesystem;
namespace gapi = platform::genapi;

namespace {

// Maps CameraDescription into the list root once per test, with the registers filled before the
// adapter exists. CreateFeatures gets kNoMethod here; SynchronisationTest adds a second tree that
// has a property-changed method.
class NodeMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("zo_node_mapping_" + std::to_string(getpid()));
    fs::create_directories(m_dir / "Logs");
    setenv("ZOORVANT_DUZUDAV_DATA_DIR", m_dir.c_str(), 1);
    regs.put32(0, 640);
    regs.put32(4, 480);
    regs.putFloat(8, 6.5f);
    regs.put32(12, 17301505);
    regs.put32(16, 1);
    for (int i = 0; i < 8; ++i) regs.bytes[64 + i] = static_cast<uint8_t>(0xA0 + i);
    root = makeList("GenICam");
    adapter = std::make_unique<zo::GenICamAdapterRemoteDevice>(CameraDescription(), false, nullptr, &regs,
                                                               "statistics.mapping.txt");
    try {
      // An Ezo here becomes a fatal failure with its message and code; a fatal failure in SetUp
      // keeps the test body from running.
      adapter->CreateFeatures(root, zo::GenICamAdapter::kNoMethod, false, {});
    } catch (const zo::Ezo& e) {
      FAIL() << e.message() << " (" << e.code() << ")";
    }
  }
  void TearDown() override {
    // The adapter goes first, while the property lists it mapped into and the directory of its
    // statistics file still exist.
    adapter.reset();
    zoPropListDelete(container, 1);
    unsetenv("ZOORVANT_DUZUDAV_DATA_DIR");
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  // A list registered in the container: the kind of handle the owners pass.
  HOBJ makeList(const char* name) {
    // The container is made on the first call and takes in the lists of later calls too. EXPECT is
    // used in this function because ASSERT needs a void return type.
    if (container == -1) {
      EXPECT_EQ(zoPropListCreate(&container, "Container", 0, cfReadAccess | cfWriteAccess, 0), 0);
    }
    HOBJ list = -1;
    EXPECT_EQ(zoPropListCreate(&list, name, 0, cfReadAccess | cfWriteAccess, 0), 0);
    HOBJ entry = 0xFFFF;
    EXPECT_EQ(zoPropListRegisterList(container, list, &entry, 0), 0);
    return entry;
  }
  // The search starts at root with -1 and reaches features inside the category lists, such as
  // Width in ImageFormatControl. The return code is dropped, and the tests take a handle of -1 as
  // not found.
  HOBJ find(const char* name) const {
    HOBJ h = -1;
    zoPropListFindComp(&h, root, name, 0, -1, 0);
    return h;
  }
  static int param(HOBJ h, int id) {
    UParam out{};
    EXPECT_EQ(zoCompGetParam(h, id, nullptr, 0, &out, 1, 0), 0);
    return out.value.intVal;
  }

  fs::path m_dir;
  TestRegisters regs;
  HOBJ container = -1;
  HOBJ root = -1;
  std::unique_ptr<zo::GenICamAdapterRemoteDevice> adapter;
};

TEST_F(NodeMappingTest, CategoriesBecomeListsUnderTheirNewNames) {
  EXPECT_EQ(zo::ComponentRef(root).listSize(), 4u);
  EXPECT_NE(find("DeviceControl"), -1);
  EXPECT_EQ(find("DeviceInformation"), -1);
  EXPECT_NE(find("ImageFormatControl"), -1);
  EXPECT_NE(find("TestControl"), -1);
  EXPECT_NE(find("DeviceUserID"), -1);
}

TEST_F(NodeMappingTest, ValueNodesBecomeTypedPropertiesWithLimitsAndFlags) {
  const struct {
    const char* name;
    int type;
    int flags;  // cfAlwaysForceUpdate left out: it follows the caching of the node
    const char* format;
  } cases[] = {
      {"Width", ctPropInt64, 0x107, "%lld"},
      {"ReverseX", ctPropInt, 0x107, "%d"},
      {"Gain", ctPropFloat, 0x107, "%.3f"},
      {"DeviceUserID", ctPropString, 0x107, "%s"},
      {"PixelFormat", ctPropInt64, 0x1107, "%lld"},
      {"HexValue", ctPropInt64, 0x107, "0x%llx"},
      {"LUT", ctPropString, 0x907, "%s"},
      {"WriteOnly", ctPropInt64, 0x106, "%lld"},
  };
  for (const auto& c : cases) {
    const HOBJ h = find(c.name);
    ASSERT_NE(h, -1) << c.name;
    EXPECT_EQ(param(h, cpType), c.type) << c.name;
    EXPECT_EQ(param(h, cpFlags) & ~cfAlwaysForceUpdate, c.flags) << c.name;
    EXPECT_EQ(zo::ComponentRef(h).getStringParam(cpFormatString), c.format) << c.name;
  }
  zo::ComponentRef width(find("Width"));
  // The index selects what is read: no index gives the value, -1 the maximum, -2 the minimum and
  // -3 the increment. Width allows 16 to 4096 in steps of 16, and its register holds 640.
  EXPECT_EQ(width.readI64(), 640);
  EXPECT_EQ(width.readI64(-1), 4096);
  EXPECT_EQ(width.readI64(-2), 16);
  EXPECT_EQ(width.readI64(-3), 16);
  EXPECT_EQ(width.getStringParam(cpDocString), "Image width (px)");
  EXPECT_DOUBLE_EQ(zo::ComponentRef(find("Gain")).readF(), 6.5);
  EXPECT_EQ(zo::ComponentRef(find("ReverseX")).readI(), 1);
  // A write-only integer has the extreme limits and no value read from the device.
  zo::ComponentRef writeOnly(find("WriteOnly"));
  EXPECT_EQ(writeOnly.readI64(-1), INT64_MAX);
  EXPECT_EQ(writeOnly.readI64(-2), INT64_MIN);
  EXPECT_EQ(writeOnly.readI64(-3), 1);
  char lut[8] = {};
  // size goes in as the capacity of the buffer and comes back as the number of bytes copied.
  unsigned int size = sizeof(lut);
  ASSERT_EQ(zoPropGetValAsBinaryDataEx(find("LUT"), lut, &size, 0, 0), 0);
  EXPECT_EQ(size, 8u);
  // The cast is needed because a signed char holding 0xA7 would compare as a negative int.
  EXPECT_EQ(static_cast<uint8_t>(lut[7]), 0xA7);
}

TEST_F(NodeMappingTest, EnumerationsAndBooleansCarryDictionaries) {
  zo::ComponentRef pixelFormat(find("PixelFormat"));
  EXPECT_EQ(pixelFormat.readI64(), 17301505);
  EXPECT_EQ(pixelFormat.readS(), "Mono8");
  // RGB8 depends on RGB8Available, which is 0, so two of the three entries remain.
  EXPECT_EQ(param(pixelFormat.handle(), cpDictSize), 2) << "an entry that is not available now is not offered";
  zo::ComponentRef reverse(find("ReverseX"));
  EXPECT_EQ(reverse.readS(), "1");
  EXPECT_EQ(param(reverse.handle(), cpDictSize), 2);
}

TEST_F(NodeMappingTest, IgnoredAndNotImplementedNodesAreLeftOut) {
  EXPECT_EQ(find("GevCCP"), -1);
  EXPECT_EQ(find("Hidden"), -1);
  // The two names are missing from the first tree for different reasons: GevCCP is on the
  // adapter's ignore list, while Hidden has a pIsImplemented that leads to 0. The switch has to be
  // set before the features are created, hence a second list.
  const HOBJ list = makeList("WithNI");
  adapter->setIncludeNotImplemented(true);
  adapter->CreateFeatures(list, zo::GenICamAdapter::kNoMethod, false, {"DeviceControl"});
  HOBJ hidden = -1;
  zoPropListFindComp(&hidden, list, "Hidden", 0, -1, 0);
  ASSERT_NE(hidden, -1);
  EXPECT_EQ(param(hidden, cpFlags) & (cfInvisible | cfNotImplemented), cfInvisible | cfNotImplemented);
  HOBJ skipped = -1;
  zoPropListFindComp(&skipped, list, "DeviceControl", 0, -1, 0);
  EXPECT_EQ(skipped, -1);
}

TEST_F(NodeMappingTest, SelectorsRecordTheirSelectedFeatures) {
  HOBJ selected[4] = {};
  // count is the room in the array on the way in and the number of selected features on return.
  // The two handles come in the order of the pSelected entries, and the command DoIt appears under
  // its method name DoIt@i.
  unsigned int count = 4;
  ASSERT_EQ(zoCompGetSelectedFeatures(find("TestSelector"), 0, selected, &count, 0), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(selected[0], find("HexValue"));
  EXPECT_EQ(selected[1], find("DoIt@i"));
}

TEST_F(NodeMappingTest, CommandMethodExecutesTheNodeAndWaitsForCompletion) {
  const HOBJ method = find("DoIt@i");
  ASSERT_NE(method, -1);
  int64_t result = -1;
  // The test registers never clear the command: it is never done.
  adapter->setCommandPolling(2, 1);
  // Two results are kept apart: zoMethCall returns 0 because the method could be called, while
  // -2136 in result reports that the command did not complete. The register shows that the command
  // value 1 was written all the same.
  ASSERT_EQ(zoMethCall(method, nullptr, 0, &result, 0), 0);
  EXPECT_EQ(result, -2136);
  EXPECT_EQ(regs.get32(28), 1u);
  // Without completion polling the execution alone counts.
  regs.put32(28, 0);
  adapter->setCommandPolling(0, 1);
  ASSERT_EQ(zoMethCall(method, nullptr, 0, &result, 0), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(regs.get32(28), 1u);
  EXPECT_EQ(adapter->writeStatistics().get("DoIt@i"), 2);
}

}  // namespace

namespace {

// Features created with the property-changed method: writes reach the registers, register changes
// reach the properties.
class SynchronisationTest : public NodeMappingTest {
 protected:
  void SetUp() override {
    // The base builds its own tree and adapter first. adapter2 works on the same registers but
    // with a statistics file of its own, so the counts checked through it belong to the second
    // tree.
    NodeMappingTest::SetUp();
    synced = makeList("Synced");
    const HOBJ method = adapter->RegisterStubMethod(synced, "GenICamAdapter_PropertyChangedStub@ii",
                                                    &zo::GenICamAdapter::PropertyChangedStub);
    // The first tree holds the node callbacks already: map into a fresh adapter.
    adapter2 = std::make_unique<zo::GenICamAdapterRemoteDevice>(CameraDescription(), false, nullptr, &regs,
                                                                "statistics.sync.txt");
    const HOBJ method2 = adapter2->RegisterStubMethod(synced, "Stub2@ii", &zo::GenICamAdapter::PropertyChangedStub);
    (void)method;
    adapter2->CreateFeatures(synced, method2, false, {});
  }
  void TearDown() override {
    // adapter2 has to go before the base deletes the container, which also holds the synced list.
    adapter2.reset();
    NodeMappingTest::TearDown();
  }
  HOBJ findSynced(const char* name) const {
    HOBJ h = -1;
    zoPropListFindComp(&h, synced, name, 0, -1, 0);
    return h;
  }

  HOBJ synced = -1;
  std::unique_ptr<zo::GenICamAdapterRemoteDevice> adapter2;
};

TEST_F(SynchronisationTest, PropertyWritesReachTheRegistersOnlyWhenChanged) {
  zo::ComponentRef width(findSynced("Width"));
  width.writeI64(800);
  EXPECT_EQ(regs.get32(0), 800u);
  EXPECT_EQ(adapter2->writeStatistics().get("Width"), 1);
  const int writes = regs.writes;
  width.writeI64(800);
  EXPECT_EQ(regs.writes, writes);
  EXPECT_EQ(adapter2->writeStatistics().get("Width"), 1);

  // A float within 0.001 of the node's value is no write: not counted, not taken as the last gain.
  zo::ComponentRef gain(findSynced("Gain"));
  // 6.5005 differs from 6.5 by 0.0005, which is below the limit.
  gain.writeF(6.5005);
  EXPECT_EQ(regs.writes, writes);
  EXPECT_EQ(adapter2->writeStatistics().get("Gain"), 0);
  gain.writeF(2.0);
  float stored = 0;
  std::memcpy(&stored, regs.bytes.data() + 8, 4);
  EXPECT_FLOAT_EQ(stored, 2.0f);
  EXPECT_DOUBLE_EQ(adapter2->lastGain(), 2.0);
  EXPECT_EQ(adapter2->writeStatistics().get("Gain"), 1);

  zo::ComponentRef(findSynced("PixelFormat")).writeS("Mono16");
  EXPECT_EQ(regs.get32(12), 17825799u);
}

TEST_F(SynchronisationTest, RegisterChangesReachThePropertiesAfterInvalidation) {
  zo::ComponentRef width(findSynced("Width"));
  EXPECT_EQ(width.readI64(), 640);
  // put32 changes the bytes behind the node map's back, and WidthReg is cached, so 640 would still
  // be read without the invalidation.
  regs.put32(0, 1024);
  adapter2->InvalidateNodes();
  EXPECT_EQ(width.readI64(), 1024);
  // A write by another user of the node map invalidates the property too.
  gapi::CIntegerPtr(adapter2->nodeMap()._GetNode("Height"))->SetValue(720);
  EXPECT_EQ(zo::ComponentRef(findSynced("Height")).readI64(), 720);
}

TEST_F(SynchronisationTest, FailedWritesAreErrorsWhateverTheReportSwitch) {
  const HOBJ broken = findSynced("Broken");
  ASSERT_NE(broken, -1);
  // Broken lies at address 4096 while the image has 256 bytes, so TestRegisters::check throws on
  // the write. The error code is returned with reporting on and off, and the failed write is not
  // counted.
  for (bool report : {true, false}) {
    adapter2->setReportErrors(report);
    EXPECT_EQ(adapter2->OnPropertyChanged(broken), -2012) << report;
  }
  EXPECT_EQ(adapter2->writeStatistics().get("Broken"), 0);
}

int handlerCalls = 0;
int64_t CountingHandler(HOBJ, HOBJ, UParam* defaults, unsigned int count, UParam*, unsigned int) {
  // A call with the wrong defaults adds 100, so a total of 1 means exactly one call with the right
  // argument.
  handlerCalls += (count == 1 && defaults[0].value.intVal == 7) ? 1 : 100;
  return 0;
}
int64_t OtherHandler(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int) { return -1; }

TEST_F(SynchronisationTest, WriteHandlersRunBeforeWritesAndKeepTheirFirstRegistration) {
  UParam seven{};
  seven.type = ptInt;
  seven.value.intVal = 7;
  handlerCalls = 0;
  adapter2->RegisterWriteHandler("Width", CountingHandler, &seven, 1);
  // Had this replaced the first handler, the count below would stay 0.
  adapter2->RegisterWriteHandler("Width", OtherHandler, nullptr, 0);
  zo::ComponentRef(findSynced("Width")).writeI64(320);
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_EQ(regs.get32(0), 320u);
}

}  // namespace
