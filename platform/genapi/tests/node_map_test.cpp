// Node map behaviour on hand-made descriptions: loading and its errors, registers, caching,
// access modes, callbacks, polling, zipped files and feature bags.
#include "platform/genapi/node_map.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "memory_port.h"
#include "platform/genapi/feature_bag.h"

using namespace platform::genapi;

namespace {

// Loads node maps from inline XML, a features file or a zip archive, connects most of them to a
// MemoryPort and checks both what the nodes report and which bytes change. Tests on the Features
// fixture share its setup but not its state, because a new fixture is built for each of them.
// Writes go through the nodes and are verified in the port's bytes, while presets go straight into
// the bytes, where the map can't notice them. Several tests therefore depend on when a value was
// last read and cached.
std::string ReadData(const char* name) {
  std::ifstream in(std::string(ZO_GENAPI_TEST_DATA) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Supplies the Root category and a port named Device, so a body can use Device as its pPort
// without declaring it. An empty body still gives a loadable description.
std::string Wrap(const std::string& body) {
  return "<RegisterDescription ModelName=\"M\" VendorName=\"V\"><Category Name=\"Root\"/><Port Name=\"Device\"/>" + body +
         "</RegisterDescription>";
}

struct BadCase {
  const char* body;
  // A substring expected in the exception's text: the name of the faulty node, the missing target
  // or the kind of error.
  const char* mustMention;
};

TEST(NodeMapLoad, MalformedDescriptionsFailNamingTheCulprit) {
  const BadCase cases[] = {
      {"<Integer Name=\"A\"><pValue>Missing</pValue></Integer>", "Missing"},
      {"<Integer Name=\"A\"><Value>1</Value></Integer><Integer Name=\"A\"><Value>2</Value></Integer>", "'A': is defined twice"},
      {"<Integer Name=\"A\"><pValue>B</pValue></Integer><Integer Name=\"B\"><pValue>A</pValue></Integer>", "cycle"},
      {"<IntSwissKnife Name=\"K\"><Formula>1+</Formula></IntSwissKnife>", "'K'"},
      {"<IntSwissKnife Name=\"K\"><pVariable Name=\"X\">K</pVariable><Formula>X</Formula></IntSwissKnife>", "cycle"},
      {"<Integer Name=\"A\"><Value>12abc</Value></Integer>", "'A'"},
      {"<IntReg Name=\"R\"><Address>0</Address><Length>4</Length></IntReg>", "'R': has no pPort"},
      {"<IntReg Name=\"R\"><Address>0</Address><pPort>A</pPort><Length>4</Length></IntReg><Integer Name=\"A\"><Value>1</Value></Integer>", "not a Port"},
      {"<Enumeration Name=\"E\"><EnumEntry Name=\"X\"/></Enumeration>", "EnumEntry_E_X"},
      {"<Integer><Value>1</Value></Integer>", "without a Name"},
      {"<Integer Name=\"A\"><Visibility>Nobody</Visibility></Integer>", "'A'"},
      {"<Converter Name=\"C\"><FormulaTo>FROM</FormulaTo></Converter>", "'C'"},
      {"<Integer Name=\"A\"", "line"},
  };
  // Each case gets its own map, so nothing a failed load leaves behind can influence the next one.
  for (const auto& c : cases) {
    CNodeMapRef map;
    try {
      map._LoadXMLFromString(Wrap(c.body));
      // Reached only when a malformed description loads. The failure isn't fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "loaded: " << c.body;
    } catch (const GenericException& e) {
      EXPECT_NE(std::string(e.what()).find(c.mustMention), std::string::npos) << e.what() << " for " << c.body;
    }
  }
}

TEST(NodeMapLoad, BoundsNestingAndSize) {
  std::string deep = "<RegisterDescription>";
  for (int i = 0; i < 100; ++i) deep += "<Group>";
  CNodeMapRef a;
  EXPECT_THROW(a._LoadXMLFromString(deep), GenericException);
  CNodeMapFactory factory(ContentType_Xml, Wrap("").data(), Wrap("").size());
  LoadLimits tiny;
  // Ten bytes don't even hold the opening tag, so the limit has to reject a description that is
  // otherwise loadable.
  tiny.maxXmlBytes = 10;
  EXPECT_THROW(factory.CreateNodeMap("Device", tiny), RuntimeException);
  EXPECT_THROW(CNodeMapRef()._LoadXMLFromString("<NotADescription/>"), RuntimeException);
}

TEST(NodeMapLoad, EvaluationDepthIsBounded) {
  // A node whose availability is its own value is no cycle; a 300-node chain is too deep.
  std::string body = "<Integer Name=\"A\"><pIsAvailable>A</pIsAvailable><Value>1</Value></Integer>";
  // Each node forwards to the next one, and N300 at the end holds the value. Reading N100 takes
  // 200 hops and must work, reading N0 takes 300 and must fail, so the bound lies between the two.
  for (int i = 0; i < 300; ++i)
    body += "<Integer Name=\"N" + std::to_string(i) + "\"><pValue>N" + std::to_string(i + 1) + "</pValue></Integer>";
  body += "<Integer Name=\"N300\"><Value>7</Value></Integer>";
  CNodeMapRef map;
  map._LoadXMLFromString(Wrap(body));
  EXPECT_EQ(map._GetNode("A")->GetAccessMode(), RW);
  EXPECT_EQ(CIntegerPtr(map._GetNode("N100"))->GetValue(), 7);
  EXPECT_THROW(CIntegerPtr(map._GetNode("N0"))->GetValue(), LogicalErrorException);
}

class Features : public ::testing::Test {
 protected:
  // Connects the map first and then presets registers in an image that is otherwise zero. Nothing
  // has been read through a node by then, so no cached value can hide the presets.
  void SetUp() override {
    map._LoadXMLFromString(ReadData("features.xml"));
    ASSERT_TRUE(map._Connect(&port));
    port.putLE(0xF000, 1, 4);
    // The gain behind the selector's starting entry; the selector and cache tests begin from this
    // 105.
    port.putLE(0xF014, 105, 4);
    port.putLE(0xF050, 4000, 4);
  }
  // Looks a node up and converts it to the interface T. A missing node or a wrong interface is
  // reported by name, but the expectation isn't fatal, so the caller still gets the invalid
  // pointer.
  template <class T>
  CPointer<T> get(const char* name) {
    CPointer<T> p = map._GetNode(name);
    EXPECT_TRUE(p.IsValid()) << name;
    return p;
  }
  // Declared before the map and therefore destroyed after it, so the port outlives the map
  // connected to it.
  MemoryPort port;
  CNodeMapRef map;
};

TEST_F(Features, DeviceInfoAndNodeList) {
  CDeviceInfoPtr info = map._Ptr();
  EXPECT_EQ(info->GetModelName(), "Handmade");
  Version_t v;
  info->GetDeviceVersion(v);
  // Packs the three parts into one number: version 2.3.4 gives 200 + 30 + 4 = 234.
  EXPECT_EQ(v.Major * 100 + v.Minor * 10 + v.SubMinor, 234);
  NodeList_t nodes;
  map._GetNodes(nodes);
  EXPECT_GT(nodes.size(), 40u);
  // Enumeration entries are nodes of their own, found as EnumEntry_, the enumeration's name, an
  // underscore and the entry's name.
  EXPECT_EQ(map._GetNode("EnumEntry_Mode_On")->GetPrincipalInterfaceType(), intfIEnumEntry);
  // An unknown name gives null instead of an exception, so callers have to test the result.
  EXPECT_EQ(map._GetNode("NoSuchNode"), nullptr);
}

TEST_F(Features, WritesLandInTheRightBytes) {
  get<IInteger>("SignedLE")->SetValue(-2);
  // -2 in two bytes is 0xFFFE, stored little-endian as FE FF.
  EXPECT_EQ(port.getLE(0xF028, 2), 0xFFFEu);
  get<IInteger>("SignedBE")->SetValue(0x1234);
  EXPECT_EQ(port.bytes[0xF02A], 0x12);
  EXPECT_EQ(port.bytes[0xF02B], 0x34);
  // Starts from all ones, so that clearing the field would also show any neighbouring bit cleared
  // by mistake.
  port.putLE(0xF030, 0xFFFFFFFFu, 4);
  get<IInteger>("BitFieldLE")->SetValue(0);
  EXPECT_EQ(port.getLE(0xF030, 4), 0xFFFFF00Fu);  // only bits 4..11 change
  // Both fields live in the register at 0xF070: -1 fills the second byte with FF, then 7 goes into
  // the first. The result 0xFF07 shows that the second write kept the first field, and FieldB must
  // be sign-extended to read as -1.
  get<IInteger>("FieldB")->SetValue(-1);
  get<IInteger>("FieldA")->SetValue(7);
  EXPECT_EQ(port.getLE(0xF070, 4), 0xFF07u);
  EXPECT_EQ(get<IInteger>("FieldB")->GetValue(), -1);
  get<IString>("Label")->SetValue("abc");
  // Reading the bytes as a C string relies on a zero byte following the three letters.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&port.bytes[0xF060])), "abc");
  EXPECT_THROW(get<IString>("Label")->SetValue(std::string(17, 'x')), OutOfRangeException);
  get<IFloat>("Exposure")->SetValue(12.5);
  // Written through one node and read through another, so the value must have left Exposure and
  // reached what Temperature64 reads.
  EXPECT_DOUBLE_EQ(get<IFloat>("Temperature64")->GetValue(), 12.5);
}

TEST_F(Features, RangeIncrementAndAccessChecks) {
  auto gain = get<IInteger>("Gain");
  EXPECT_THROW(gain->SetValue(1001), OutOfRangeException);
  EXPECT_THROW(gain->SetValue(7), OutOfRangeException);  // not on the increment of 5
  gain->SetValue(7, false);                             // unverified writes pass
  EXPECT_EQ(gain->GetValue(), 7);
  EXPECT_EQ(get<IInteger>("BigCount")->GetAccessMode(), RO);
  EXPECT_THROW(get<IInteger>("BigCount")->SetValue(1), AccessException);
  EXPECT_EQ(get<IInteger>("Locked")->GetAccessMode(), RO);  // pIsLocked
  // Switches the mode in both directions, because an access mode remembered from before the switch
  // would pass only one of the two checks.
  get<IEnumeration>("Mode")->FromString("Off");
  EXPECT_EQ(get<IInteger>("OnlyInMode1")->GetAccessMode(), NA);
  get<IEnumeration>("Mode")->FromString("On");
  EXPECT_EQ(get<IInteger>("OnlyInMode1")->GetAccessMode(), RW);
  EXPECT_EQ(map._GetNode("EnumEntry_Mode_Hidden")->GetAccessMode(), NI);
  StringList_t symbolics;
  get<IEnumeration>("Mode")->GetSymbolics(symbolics);
  EXPECT_EQ(symbolics, (StringList_t{"Off", "On"})) << "neither the unimplemented nor the unavailable entry";
  EXPECT_EQ(map._GetNode("EnumEntry_Mode_Later")->GetAccessMode(), NA);
  // Three different refusals: Later exists but is unavailable at present, the integer 2 can't be
  // set, and Nope is no entry at all. Each has its own exception type.
  EXPECT_THROW(get<IEnumeration>("Mode")->FromString("Later"), AccessException);
  EXPECT_THROW(get<IEnumeration>("Mode")->SetIntValue(2), OutOfRangeException);
  EXPECT_THROW(get<IEnumeration>("Mode")->FromString("Nope"), InvalidArgumentException);
  // Takes effect without a new connection or an invalidation.
  port.mode = RO;  // the port's access mode bounds every register's
  EXPECT_EQ(get<IInteger>("Gain")->GetAccessMode(), RO);
}

TEST_F(Features, SelectorsIndexAddressesAndReportRelations) {
  auto sel = get<IEnumeration>("GainSelector");
  auto gain = get<IInteger>("Gain");
  EXPECT_EQ(gain->GetValue(), 105);
  // Changing the selector redirects the same Gain node to another register. The write must land at
  // 0xF018 and leave the 105 at 0xF014 alone.
  sel->FromString("Blue");
  gain->SetValue(200);
  EXPECT_EQ(port.getLE(0xF018, 4), 200u);
  EXPECT_EQ(port.getLE(0xF014, 4), 105u);
  // The relation is checked from both ends: the selector lists the gain, and the gain lists one
  // selector.
  FeatureList_t selected, selecting;
  CSelectorPtr(sel)->GetSelectedFeatures(selected);
  CSelectorPtr(gain)->GetSelectingFeatures(selecting);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0]->GetNode()->GetName(), "Gain");
  ASSERT_EQ(selecting.size(), 1u);
  EXPECT_TRUE(CSelectorPtr(sel)->IsSelector());
}

TEST_F(Features, CachingFollowsTheCachableMode) {
  auto gain = get<IInteger>("Gain");
  // Fills the cache before the counter is noted, so the reads of this first access stay out of the
  // later sums.
  gain->GetValue();
  const int reads = port.reads;
  gain->GetValue();
  EXPECT_EQ(port.reads, reads);  // WriteThrough: the second read is cached
  EXPECT_TRUE(gain->IsValueCacheValid());
  gain->GetValue(false, true);
  EXPECT_EQ(port.reads, reads + 1);  // ignoring the cache reads the device
  gain->SetValue(300);
  EXPECT_EQ(gain->GetValue(), 300);
  EXPECT_EQ(port.reads, reads + 1);  // the written value is cached
  auto reset = get<ICommand>("Reset");
  reset->Execute();
  // The image keeps what was written to the command register, so the command counts as pending
  // until the test clears it. IsDone has to read the port each time, or it would never see the
  // change.
  EXPECT_FALSE(reset->IsDone());
  port.putLE(0xF090, 0, 4);  // the device clears the command register itself
  EXPECT_TRUE(reset->IsDone());
  // Drops the cached selector as well as the gain. Since the selector determines the gain's
  // address, one GetValue now costs two reads.
  map._InvalidateNodes();
  gain->GetValue();
  EXPECT_EQ(port.reads, reads + 1 + 2 + 2);  // two IsDone reads, then selector and gain again
}

TEST_F(Features, CallbacksFireForTheWrittenNodeAndItsDependents) {
  std::vector<std::string> fired;
  auto record = [&fired](INode* n) { fired.push_back(n->GetName()); };
  // Knife and Mode are registered too, although the selector doesn't affect them: their absence
  // from the list shows that unrelated nodes stay quiet.
  for (const char* name : {"Gain", "GainSelector", "FloatKnife", "Knife", "Mode"})
    map._GetNode(name)->RegisterCallback(record, cbPostInsideLock);
  std::vector<std::string> outside;
  const auto h = map._GetNode("Gain")->RegisterCallback([&outside](INode* n) { outside.push_back(n->GetName()); }, cbPostOutsideLock);
  get<IEnumeration>("GainSelector")->FromString("Blue");
  // The selector moves the gain's address: gain and the formula reading it change too.
  EXPECT_EQ(fired, (std::vector<std::string>{"GainSelector", "Gain", "FloatKnife"}));
  EXPECT_EQ(outside, (std::vector<std::string>{"Gain"}));
  fired.clear();
  // SignedBE has no callback of its own, so only the formula depending on it is recorded.
  get<IInteger>("SignedBE")->SetValue(5);
  EXPECT_EQ(fired, (std::vector<std::string>{"Knife"}));
  fired.clear();
  // Invalidating a node fires its callbacks even though nothing was written.
  map._GetNode("Mode")->InvalidateNode();
  EXPECT_EQ(fired, (std::vector<std::string>{"Mode"}));
  EXPECT_TRUE(map._GetNode("Gain")->DeregisterCallback(h));
  // The handle was used up by the first call, so the second finds nothing to remove.
  EXPECT_FALSE(map._GetNode("Gain")->DeregisterCallback(h));
}

TEST(NodeMapPoll, PollingTimeInvalidatesAndNotifies) {
  CNodeMapRef map;
  map._LoadXMLFromString(Wrap(
      "<IntReg Name=\"Temp\"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>"
      "<PollingTime>1000</PollingTime></IntReg><Integer Name=\"TempView\"><pValue>Temp</pValue></Integer>"));
  MemoryPort port(16);
  ASSERT_TRUE(map._Connect(&port, "Device"));
  CIntegerPtr view = map._GetNode("TempView");
  // Puts the old 0 into the cache; without this read the later check for a stale value would see
  // 42.
  EXPECT_EQ(view->GetValue(), 0);
  int calls = 0;
  // Registered on the view, not on the polled register, so a call proves that the notification
  // travels to dependents.
  view->GetNode()->RegisterCallback([&calls](INode*) { ++calls; }, cbPostOutsideLock);
  port.putLE(0, 42, 4);
  map._Poll(400);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(view->GetValue(), 0);  // still cached
  // Elapsed times add up: 400 + 600 reaches the polling time of 1000, so the register is
  // invalidated and the view reads the new 42.
  map._Poll(600);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(view->GetValue(), 42);
}

TEST(NodeMapZip, LoadsZippedDescriptionsFromDataAndFiles) {
  const std::string xml = ReadData("features.xml");
  const std::string path = ::testing::TempDir() + "/genapi_features.zip";
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_TRUE(z);
  // The last argument 0 leaves the buffer with the caller. libzip reads it no earlier than
  // zip_close, so xml must stay alive until then.
  zip_source_t* src = zip_source_buffer(z, xml.data(), xml.size(), 0);
  // The text file goes in first and the description's extension is in capitals, so the loader can
  // neither take the first entry nor compare the extension case-sensitively.
  ASSERT_GE(zip_file_add(z, "readme.txt", zip_source_buffer(z, "x", 1, 0), 0), 0);
  ASSERT_GE(zip_file_add(z, "Features.XML", src, 0), 0);
  // The archive is written to disk here; opening the path earlier would find no finished file.
  ASSERT_EQ(zip_close(z), 0);

  CNodeMapRef fromFile;
  fromFile._LoadXMLFromFile(path);
  EXPECT_TRUE(fromFile._GetNode("Gain"));
  // Binary mode keeps newline translation from altering the archive's bytes.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CNodeMapRef fromData;
  fromData._LoadXMLFromZIPData(bytes.data(), bytes.size());
  EXPECT_TRUE(fromData._GetNode("Gain"));
  CNodeMapFactory factory(ContentType_ZippedXml, bytes.data(), bytes.size());
  std::unique_ptr<INodeMap> made(factory.CreateNodeMap());
  EXPECT_TRUE(made->GetNode("Gain"));
  CNodeMapRef garbage;
  // Starts with the signature of a zip entry but has no archive behind it, so a check of the first
  // bytes alone wouldn't reject it. The 16 bytes include the terminating zero.
  EXPECT_THROW(garbage._LoadXMLFromZIPData("PK\3\4 not really", 16), RuntimeException);
  std::remove(path.c_str());
}

TEST(NodeMapRef, RefusesASecondMap) {
  CNodeMapRef map;
  map._LoadXMLFromString(Wrap(""));
  // A reference that already holds a map refuses another, whether it comes from a load or from
  // _Attach.
  EXPECT_THROW(map._LoadXMLFromString(Wrap("")), RuntimeException);
  CNodeMapFactory factory(ContentType_Xml, Wrap("").c_str(), Wrap("").size());
  EXPECT_THROW(map._Attach(factory.CreateNodeMap()), RuntimeException);
  CNodeMapRef empty;
  EXPECT_THROW(empty._GetNode("x"), LogicalErrorException);
}

TEST_F(Features, FeatureBagRoundTripRestoresAChangedMap) {
  CFeatureBag bag;
  const int64_t n = bag.StoreToBag(map._Ptr());
  EXPECT_GT(n, 5);
  const std::string text = bag.ToString();
  // Every gain of the selector is in the bag, and the selector ends at its own value.
  EXPECT_NE(text.find("GainSelector\tAll\nGain\t"), std::string::npos) << text;
  EXPECT_NE(text.find("GainSelector\tRed\n"), std::string::npos);
  // Taken after storing, which steps through the selector's entries, and before any change. It
  // covers the whole image, so the final comparison also catches stray writes to registers the
  // test never names.
  const std::vector<uint8_t> before = port.bytes;

  // Changes the gain under two selector entries, so a restore that handled only the current entry
  // would leave one of them wrong.
  get<IEnumeration>("GainSelector")->FromString("Blue");
  get<IInteger>("Gain")->SetValue(995);
  get<IEnumeration>("GainSelector")->FromString("All");
  get<IInteger>("Gain")->SetValue(5);
  get<IEnumeration>("Mode")->FromString("On");
  get<IString>("Label")->SetValue("changed");
  get<IFloat>("Exposure")->SetValue(-3.25);
  // Without a real change the comparison at the end would prove nothing.
  ASSERT_NE(port.bytes, before);

  // Restores from a second bag parsed from the text, so everything needed must have survived in
  // the text itself.
  std::istringstream in(text);
  CFeatureBag loaded;
  in >> loaded;
  gcstring_vector errors;
  EXPECT_TRUE(loaded.LoadFromBag(map._Ptr(), true, &errors)) << (errors.empty() ? "" : errors[0]);
  EXPECT_EQ(port.bytes, before);
}

TEST_F(Features, BaggerTextHasSectionsAndRejectsASingleBag) {
  CFeatureBagger bagger;
  EXPECT_EQ(bagger.Bag(map._Ptr()), 1u);
  bagger.SetInfo("saved by a test");
  std::ostringstream out;
  out << bagger;
  const std::string text = out.str();
  // rfind with position 0 can match only at the start, which makes this a prefix test; the entries
  // after the [All] line are not compared here.
  EXPECT_EQ(text.rfind("# {4709CB3C-7322-4460-84C3-DA11DDA09939}\n# GenApi CFeatureBagger persistence file (version 3.4.1)\n# saved by a test\n[All]\n", 0), 0u);
  std::istringstream in(text);
  CFeatureBagger again;
  in >> again;
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again.Bags()[0].Entries(), bagger.Bags()[0].Entries());
  EXPECT_TRUE(again.UnBag(map._Ptr()));
  CFeatureBag single;
  single.StoreToBag(map._Ptr());
  // The text of a single bag lacks the bagger's section structure, so reading it as a bagger must
  // throw rather than yield an empty one.
  std::istringstream notBagger(single.ToString());
  EXPECT_THROW(notBagger >> again, RuntimeException);
}

}  // namespace
