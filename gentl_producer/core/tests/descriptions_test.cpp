// The five built-in module descriptions: well-formed, embedded unchanged, and every register address
// and length in them equal to the C++ register tables (and every table entry used).
#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "module.h"
#include "register_maps.h"
#include "skip_policy.h"

namespace {

namespace R = GenTL::Registers;

// Values stay as the text found in the XML, so an element that is absent leaves an empty string,
// which the tests tell apart from a written 0.
struct XmlRegister {
  std::string kind;
  std::string name;
  std::string address;
  std::string length;
  std::string pLength;
  std::string pIndex;
  std::string pIndexOffset;
};

struct XmlFile {
  std::map<std::string, std::string> rootAttributes;
  std::vector<XmlRegister> registers;
  std::set<std::string> names;
  std::vector<std::string> references;
  bool wellFormed = false;
  std::string error;
};

// Expat hands this to each callback as user data. `depth` counts the open elements, and `current`
// points into `file->registers` only while a register node is open.
struct ParseState {
  XmlFile* file = nullptr;
  int depth = 0;
  XmlRegister* current = nullptr;
  std::string element;
  std::string text;
  std::string indexOffset;
};

const std::set<std::string> kRegisterKinds = {"IntReg", "MaskedIntReg", "StringReg", "FloatReg", "Register"};

// Depth is tested before it is raised: 0 is the root element and 1 a direct child of it, so only
// direct children of the root enter `names` and `registers`.
void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* s = static_cast<ParseState*>(data);
  const std::string element = name;
  std::map<std::string, std::string> attrs;
  for (int i = 0; attributes[i]; i += 2) attrs[attributes[i]] = attributes[i + 1];
  if (s->depth == 0) s->file->rootAttributes = attrs;
  if (s->depth == 1 && attrs.count("Name")) s->file->names.insert(attrs["Name"]);
  if (s->depth == 1 && kRegisterKinds.count(element)) {
    s->file->registers.push_back({element, attrs["Name"], "", "", "", "", ""});
    // This pointer would dangle if the vector grew. It holds because the next push_back needs
    // another element at depth 1, and onEnd clears the pointer before one can start.
    s->current = &s->file->registers.back();
  }
  s->element = element;
  s->indexOffset = attrs.count("Offset") ? attrs["Offset"] : "";
  s->text.clear();
  ++s->depth;
}

// Depth is lowered first, so an element sees the same value here as in onStart: 2 for a child of a
// register node, 1 for the node itself.
void XMLCALL onEnd(void* data, const XML_Char* name) {
  auto* s = static_cast<ParseState*>(data);
  --s->depth;
  const std::string element = name;
  if (s->depth == 2 && s->current) {
    if (element == "Address") s->current->address = s->text;
    if (element == "Length") s->current->length = s->text;
    if (element == "pLength") s->current->pLength = s->text;
    if (element == "pIndex") {
      s->current->pIndex = s->text;
      s->current->pIndexOffset = s->indexOffset;
    }
  }
  // A tag of `p` plus a capital, such as pLength or pIndex, holds the name of another node. The
  // cast matters because isupper is undefined for negative char values.
  if (element.size() > 1 && element[0] == 'p' && std::isupper(static_cast<unsigned char>(element[1])))
    s->file->references.push_back(s->text);
  if (s->depth == 1) s->current = nullptr;
  s->text.clear();
}

// Expat may deliver one run of text in several calls, so pieces are appended; onStart and onEnd
// clear the buffer between elements.
void XMLCALL onText(void* data, const XML_Char* text, int length) {
  static_cast<ParseState*>(data)->text.append(text, static_cast<size_t>(length));
}

// A file that cannot be opened yields an empty string, not an error. Binary mode keeps line ends
// as stored, which the byte comparison with the embedded text needs.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

XmlFile Parse(const std::string& text) {
  XmlFile file;
  ParseState state;
  state.file = &file;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parser, onText);
  // The final argument 1 marks this as the whole document, so an element left open at the end also
  // counts as an error.
  file.wellFormed = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  if (!file.wellFormed) file.error = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return file;
}

// Base 0 lets the prefix choose the radix: "0x10" gives 16 and "16" gives 16. Empty text gives 0,
// so callers must check for absence themselves.
uint64_t Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

struct Expected {
  const char* file;
  const char* model;
  int major, minor, subminor;
  const char* tooltip;
};
// The row index is the module type, the same index that selects from R::kMaps and
// ModuleDescriptionText, so the order must agree with both.
const Expected kExpected[5] = {
    {"ORVANTDUZUDAV_GenTL_System_10_1_0.xml", "zoGenTL_System", 10, 1, 0, "Corvel GenICam GenTL system interface"},
    {"ORVANTDUZUDAV_GenTL_Interface_15_0_0.xml", "zoGenTL_Interface", 15, 0, 0, "Corvel GenICam GenTL interface interface"},
    {"ORVANTDUZUDAV_GenTL_Device_8_0_0.xml", "zoGenTL_Device", 8, 0, 0, "Corvel GenICam GenTL device interface"},
    {"ORVANTDUZUDAV_GenTL_DataStream_13_0_0.xml", "zoGenTL_DataStream", 13, 0, 0, "Corvel GenICam GenTL data stream interface"},
    {"ORVANTDUZUDAV_GenTL_Buffer_3_0_0.xml", "zoGenTL_Buffer", 3, 0, 0, "Corvel GenICam GenTL buffer interface"},
};

std::string Path(int type) { return std::string(ZO_GENTL_DESCRIPTION_DIR) + "/" + kExpected[type].file; }

class Descriptions : public testing::TestWithParam<int> {};

TEST_P(Descriptions, AreWellFormedAndCarryTheirVersionsAndNames) {
  const int type = GetParam();
  const std::string text = ReadFile(Path(type));
  ASSERT_FALSE(text.empty());
  const XmlFile file = Parse(text);
  ASSERT_TRUE(file.wellFormed) << file.error;
  // `at` throws for a missing attribute, so an absent one fails the test instead of comparing as
  // empty.
  const auto& root = file.rootAttributes;
  EXPECT_EQ(root.at("ModelName"), kExpected[type].model);
  EXPECT_EQ(root.at("VendorName"), "Corvel");
  EXPECT_EQ(root.at("ToolTip"), kExpected[type].tooltip);
  EXPECT_EQ(root.at("StandardNameSpace"), "GEV");
  EXPECT_EQ(root.at("SchemaMajorVersion"), "1");
  EXPECT_EQ(root.at("SchemaMinorVersion"), "1");
  EXPECT_EQ(root.at("SchemaSubMinorVersion"), "0");
  EXPECT_EQ(std::stoi(root.at("MajorVersion")), kExpected[type].major);
  EXPECT_EQ(std::stoi(root.at("MinorVersion")), kExpected[type].minor);
  EXPECT_EQ(std::stoi(root.at("SubMinorVersion")), kExpected[type].subminor);
  EXPECT_FALSE(root.at("ProductGuid").empty());
  EXPECT_FALSE(root.at("VersionGuid").empty());
  EXPECT_STREQ(ModuleDescriptionFileName(type), kExpected[type].file);
  // Every node reference names a node of the file.
  for (const std::string& reference : file.references) EXPECT_TRUE(file.names.count(reference)) << reference;
  EXPECT_TRUE(file.names.count("Root"));
}

TEST_P(Descriptions, AreEmbeddedUnchanged) {
  const int type = GetParam();
  size_t size = 0;
  const char* embedded = ModuleDescriptionText(type, &size);
  ASSERT_NE(embedded, nullptr);
  // The explicit size makes the comparison cover the full embedded length instead of stopping at a
  // first zero byte.
  EXPECT_EQ(std::string(embedded, size), ReadFile(Path(type)));
  EXPECT_EQ(embedded[size], '\0');
}

// Works in both directions: each XML register looks for a table entry by address, then `used`
// shows entries that no XML register reached. Several XML registers may share one entry, since
// `used` is a set.
TEST_P(Descriptions, RegisterAddressesAndLengthsMatchTheRegisterTables) {
  const int type = GetParam();
  const XmlFile file = Parse(ReadFile(Path(type)));
  ASSERT_TRUE(file.wellFormed);
  const R::RegisterMap& map = R::kMaps[type];
  std::set<size_t> used;
  for (const XmlRegister& reg : file.registers) {
    // An empty address would convert to 0 and could match an entry located there.
    ASSERT_FALSE(reg.address.empty()) << reg.name;
    const uint64_t address = Number(reg.address);
    bool matched = false;
    for (size_t i = 0; i < map.count; ++i) {
      const R::Register& entry = map.registers[i];
      if (entry.address != address) continue;
      // Length 0 in the table stands for a variable size, so the XML must name the node that
      // supplies it.
      if (entry.length == 0) {
        EXPECT_FALSE(reg.pLength.empty()) << reg.name << " takes its length from another register";
      } else {
        EXPECT_EQ(Number(reg.length), entry.length) << reg.name;
        if (Number(reg.length) != entry.length) continue;
      }
      // An indexed register steps by its pIndex Offset, which must equal the table's stride.
      // MaskedIntReg is exempt from the single-count check below.
      if (!reg.pIndex.empty()) {
        EXPECT_GT(entry.count, 1u) << reg.name;
        EXPECT_EQ(Number(reg.pIndexOffset), entry.stride) << reg.name;
      } else if (reg.kind != "MaskedIntReg") {
        EXPECT_EQ(entry.count, 1u) << reg.name << " is indexed in the table";
      }
      matched = true;
      used.insert(i);
      break;
    }
    EXPECT_TRUE(matched) << reg.kind << " " << reg.name << " at " << reg.address << " (" << reg.length
                         << " bytes) is not in the " << map.module << " register table";
  }
  for (size_t i = 0; i < map.count; ++i)
    EXPECT_TRUE(used.count(i)) << map.registers[i].name << " of the table is not read by the description";
}

TEST_P(Descriptions, RegisterTablesLieInsideTheirRegions) {
  const int type = GetParam();
  const R::RegisterMap& map = R::kMaps[type];
  for (size_t i = 0; i < map.count; ++i) {
    const R::Register& r = map.registers[i];
    // Distance from the first byte to the end of the last element. With length 4, stride 8 and
    // count 3 it is 12 + 4 * 2 = 20, the same as 8 * 2 + 4. For a single register the stride plays
    // no part.
    const uint64_t span = uint64_t(r.length) * r.count + (r.count > 1 ? uint64_t(r.stride - r.length) * (r.count - 1) : 0);
    // Buffer registers are checked as offsets from 0, without a region base; variable-length ones
    // have no size here to check.
    if (type == mtBuffer) {
      if (r.length == 0) continue;
      EXPECT_LE(r.address + span, map.roLength) << r.name;
      continue;
    }
    // Access is tested before the address, so a writable register is always held to the RW region,
    // and the others are split at kAvailabilityBase.
    if (r.access == R::Access::RW) {
      EXPECT_GE(r.address, R::kRwBase) << r.name;
      EXPECT_LE(r.address + span, R::kRwBase + map.rwLength) << r.name;
    } else if (r.address >= R::kAvailabilityBase) {
      EXPECT_LE(r.address + span, R::kAvailabilityBase + map.availabilityLength) << r.name;
    } else {
      EXPECT_GE(r.address, R::kRoBase) << r.name;
      EXPECT_LE(r.address + span, R::kRoBase + map.roLength) << r.name;
    }
  }
  // Registers do not overlap each other.
  for (size_t i = 0; i < map.count; ++i) {
    for (size_t j = i + 1; j < map.count; ++j) {
      const R::Register& a = map.registers[i];
      const R::Register& b = map.registers[j];
      // Counting a zero-length entry as one byte lets two entries at the same address be reported.
      // Ends are exclusive, so a register ending at 0x14 may be followed by one starting at 0x14.
      const uint64_t aEnd = a.address + std::max<uint64_t>(1, uint64_t(a.length) * a.count);
      const uint64_t bEnd = b.address + std::max<uint64_t>(1, uint64_t(b.length) * b.count);
      EXPECT_TRUE(aEnd <= b.address || bEnd <= a.address) << a.name << " overlaps " << b.name;
    }
  }
}

TEST_P(Descriptions, XmllintFindsThemWellFormed) {
  // Without the tool the command below would also return nonzero and look like a malformed file.
  if (std::system("xmllint --version >/dev/null 2>&1") != 0) ZO_SKIP_MISSING() << "xmllint is not installed";
  EXPECT_EQ(std::system(("xmllint --noout '" + Path(GetParam()) + "'").c_str()), 0);
}

// These values index kExpected and R::kMaps directly, so another module needs a row in both.
INSTANTIATE_TEST_SUITE_P(AllModules, Descriptions, testing::Values(0, 1, 2, 3, 4));

}  // namespace
