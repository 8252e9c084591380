// Tests of the GenICam description-URL parser: callbacks, their order and the error texts.
#include "support/description_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Records every callback as one line.
class RecordingParser : public zo::GenICamURLParser {
 public:
  // Kept in the order of arrival, because the tests compare the sequence of callbacks as well as
  // their values.
  std::vector<std::string> calls;

 protected:
  void OnLocation(uint32_t i, int32_t l) override { add("location", i, std::to_string(l)); }
  void OnFileName(uint32_t i, const std::string& f) override { add("file", i, f); }
  void OnAddress(uint32_t i, int64_t a) override { add("address", i, hex(a)); }
  // A number too long for 64 bits is reported as an error and still delivered with its low 64
  // bits: the 17 digits 12345678901234567 arrive as 2345678901234567.
  void OnLength(uint32_t i, int64_t l) override { add("length", i, hex(l)); }
  // Only two numbers are passed, so for SchemaVersion=1.1.0 the last part does not reach the
  // callback.
  void OnSchemaVersion(uint32_t i, int32_t a, int32_t b) override {
    add("schema", i, std::to_string(a) + "." + std::to_string(b));
  }
  // Version parts are decimal unless they start with 0x: 0x1F arrives as 31, and 12a, which is not
  // a decimal number, as 0. A part beyond 32 bits keeps its low bits after an error, so
  // 0x123456789 becomes 591751049.
  void OnFileVersion(uint32_t i, int32_t a, int32_t b, int32_t c) override {
    add("version", i, std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c));
  }
  void OnErrorMessage(const std::string& text) override { calls.push_back("error " + text); }

 private:
  static std::string hex(int64_t v) {
    char t[32];
    // The cast fits the format and prints negative values in two's complement, so an address of
    // -10 in hex reads fffffffffffffff0. Sixteen digits and the terminator fit the buffer easily.
    std::snprintf(t, sizeof(t), "%llx", static_cast<unsigned long long>(v));
    return t;
  }
  void add(const char* what, uint32_t i, const std::string& v) {
    calls.push_back(std::string(what) + " " + std::to_string(i) + " " + v);
  }
};

struct Case {
  // A std::string and not a char pointer, because a list of URLs is separated by zero bytes.
  // Inputs containing them need the s suffix, or they would end at the first one.
  std::string input;
  std::vector<std::string> calls;
};

// Going through c_str() stops at the first zero byte, so only the first URL of a list is printed.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.input.c_str() << '"'; }

class URLParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(URLParserCases, ReportsFieldsInOrder) {
  RecordingParser parser;
  parser.parse(GetParam().input);
  // Comparing the whole vector also catches callbacks that should not have come.
  EXPECT_EQ(parser.calls, GetParam().calls);
}

// Tags stand last in the text but are reported right after the location, before file name, address
// and length. Address and length are hexadecimal with or without 0x, so "10000" is 0x10000. A bad
// tag is reported and the rest of the URL still read, whereas a bad location, file name or
// extension ends that URL. An empty entry ends the list, so a URL after two zero bytes is not
// reached.
INSTANTIATE_TEST_SUITE_P(
    Table, URLParserCases,
    ::testing::Values(
        Case{"", {}},
        Case{"\0local:a.xml;1;2"s, {}},
        Case{"Local:MyCam.zip;10000;2A4C?SchemaVersion=1.1.0",
             {"location 0 0", "schema 0 1.1", "file 0 MyCam.zip", "address 0 10000", "length 0 2a4c"}},
        Case{"local:a.xml;0x100; 20", {"location 0 0", "file 0 a.xml", "address 0 100", "length 0 20"}},
        Case{"local:a.xml;-10;0X10", {"location 0 0", "file 0 a.xml", "address 0 fffffffffffffff0", "length 0 10"}},
        Case{"File:///C|/dir/x.xml", {"location 0 2", "file 0 C:/dir/x.xml"}},
        Case{"file:\\\\Dir\\My%20File.XML", {"location 0 2", "file 0 Dir/My File.XML"}},
        Case{"http://h/x.xml?FileVersion=2.0.5", {"location 0 1", "version 0 2.0.5", "file 0 h/x.xml"}},
        Case{"local:a.xml;1;2\0http://b.zip\0"s,
             {"location 0 0", "file 0 a.xml", "address 0 1", "length 0 2", "location 1 1", "file 1 b.zip"}},
        Case{"local:a.xml;1;2\0\0http://b.zip"s, {"location 0 0", "file 0 a.xml", "address 0 1", "length 0 2"}},
        Case{"nocolon", {"error Invalid string format(string: nocolon, URL index: 0)"}},
        Case{"local:", {"error Invalid string format(string: local:, URL index: 0)"}},
        Case{":x", {"error Unrecognized location string()(complete string: :x, URL index: 0)"}},
        Case{"FTP:x", {"error Unrecognized location string(ftp)(complete string: ftp:x, URL index: 0)"}},
        Case{"local:a.zip;1;2?Foo=1",
             {"location 0 0", "error Invalid tag string format(string: foo=1, URL index: 0)", "file 0 a.zip",
              "address 0 1", "length 0 2"}},
        Case{"local:a.zip;1",
             {"location 0 0", "error Invalid local location string format(string: local:a.zip;1, URL index: 0)"}},
        Case{"local:abc;1;2", {"location 0 0", "error Invalid filename(string: abc, URL index: 0)"}},
        Case{"local:a.txt;1;2", {"location 0 0", "error Invalid file extension(txt, URL index: 0)"}},
        Case{"local:a.;1;2", {"location 0 0", "error Invalid file extension(, URL index: 0)"}},
        Case{"http:x.xml?schemaversion=1",
             {"location 0 1", "error Invalid schema string(string: schemaversion=1, URL index: 0)", "file 0 x.xml"}},
        Case{"http:x.xml?schemaversion=1.2.3.4", {"location 0 1", "schema 0 1.2", "file 0 x.xml"}},
        Case{"http:x.xml?fileversion=1.2",
             {"location 0 1", "error Invalid file version string(string: fileversion=1.2, URL index: 0)",
              "file 0 x.xml"}},
        Case{"http:x.xml?fileversion=12a.0x1F.7?schemaversion=1.0",
             {"location 0 1", "version 0 0.31.7", "schema 0 1.0", "file 0 x.xml"}},
        Case{"http:x.xml?fileversion=0x123456789.1.1",
             {"location 0 1", "error Error during conversion of 0x123456789 to integer(-1/591751049), URL index: 0",
              "version 0 591751049.1.1", "file 0 x.xml"}},
        Case{"local:a.xml;1;12345678901234567",
             {"location 0 0", "file 0 a.xml", "address 0 1",
              "error Error during conversion of 12345678901234567 to integer(-1/2541551402847782247), URL index: 0",
              "length 0 2345678901234567"}}));

TEST(GenICamURLParserDevice, StoresRecordsPerIndex) {
  zo::GenICamURLParserDevice parser(nullptr);
  // The records exist before anything is parsed, so a test can read an index that no URL has
  // filled.
  ASSERT_EQ(parser.records().size(), 128u);
  parser.parse("Local:MyCam.zip;10000;2A4C?SchemaVersion=1.1.0?FileVersion=3.4.5\0http://h/x.xml"s);
  const auto& r0 = parser.records()[0];
  EXPECT_EQ(r0.location, zo::kURLLocationLocal);
  EXPECT_EQ(r0.fileName, "MyCam.zip");
  EXPECT_EQ(r0.address, 0x10000);
  EXPECT_EQ(r0.length, 0x2A4C);
  EXPECT_TRUE(r0.schemaVersionPresent);
  EXPECT_EQ(r0.schemaVersionMinor, 1);
  EXPECT_TRUE(r0.fileVersionPresent);
  EXPECT_EQ(r0.fileVersionSubMinor, 5);
  EXPECT_EQ(parser.records()[1].location, zo::kURLLocationHttp);
  EXPECT_FALSE(parser.records()[1].fileVersionPresent);
  // No third URL was given, so this record still has its initial location.
  EXPECT_EQ(parser.records()[2].location, zo::kURLLocationNone);

  // A later parse overwrites the indices it reports and keeps the others.
  parser.parse("ftp:x\0file:y.xml"s);
  // The first URL has an unknown location and triggers no field callback, so record 0 keeps its
  // earlier content, although the URL still uses up index 0.
  EXPECT_EQ(parser.records()[0].fileName, "MyCam.zip");
  EXPECT_EQ(parser.records()[1].location, zo::kURLLocationFile);
  EXPECT_EQ(parser.records()[1].fileName, "y.xml");
}

TEST(GenICamURLParserDevice, GrowsForIndexBeyondRecords) {
  zo::GenICamURLParserDevice parser(nullptr);
  std::string list;
  // Rejected URLs count as well: these take indices 0 to 129, so the valid one gets index 130,
  // beyond the 128 records made at the start, and the vector has to grow to 131.
  for (int i = 0; i < 130; ++i) list += "ftp:x"s + '\0';
  list += "http:last.xml"s + '\0';
  parser.parse(list);
  // Fatal on purpose, since the following lines index the vector up to 130.
  ASSERT_EQ(parser.records().size(), 131u);
  EXPECT_EQ(parser.records()[130].location, zo::kURLLocationHttp);
  EXPECT_EQ(parser.records()[130].fileName, "last.xml");
  EXPECT_EQ(parser.records()[129].location, zo::kURLLocationNone);
}

TEST(GenICamURLParserDevice, ParsesTextsGivenOneByOne) {
  zo::GenICamURLParserDevice parser(nullptr);
  // The position in the vector is the URL index. The empty text at position 2 reports nothing, so
  // its record stays unset.
  parser.parse(std::vector<std::string>{"http:a.xml", "local:b.zip;10;20", "", "file:c.xml"});
  EXPECT_EQ(parser.records()[0].fileName, "a.xml");
  EXPECT_EQ(parser.records()[1].length, 0x20);
  EXPECT_EQ(parser.records()[2].location, zo::kURLLocationNone);
}

}  // namespace
