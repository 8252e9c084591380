// Firmware packages: version texts, the description reader's errors, sorting, product keys as wildcards or
// patterns, revision ranges, and the bounded pattern matcher.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bounded_regex.h"
#include "firmware_package.h"
#include "support/zip_reader.h"

namespace {

namespace fs = std::filesystem;
using zo::VersionInfo;

std::vector<zo::FirmwarePackageEntry> Parse(const std::string& xml, std::string* error = nullptr) {
  zo::PackageDescriptionFileParser parser;
  EXPECT_TRUE(parser.ParseDescription(xml));
  if (error) *error = parser.lastError();
  return parser.entries();
}

std::string Package(const std::string& version, const std::string& files) {
  return "<PackageDescription Version=\"" + version + "\">" + files + "</PackageDescription>";
}

std::string File(const std::string& name, const std::string& version, const std::string& keys,
                 const std::string& type = "Firmware") {
  return "<File Name=\"" + name + "\" Type=\"" + type + "\" Description=\"d\" Version=\"" + version + "\">" + keys + "</File>";
}

std::string Key(const std::string& name, const std::string& min = "1.0", const std::string& max = "1.9") {
  return "<SuitableProductKey Name=\"" + name + "\" RevisionMin=\"" + min + "\" RevisionMax=\"" + max + "\"/>";
}

TEST(FirmwarePackage, VersionTexts) {
  EXPECT_EQ(zo::ParseVersionInfo("1.2"), (VersionInfo{1, 2, -1, 0}));
  EXPECT_EQ(zo::ParseVersionInfo("1.2.3.4.5"), (VersionInfo{1, 2, 3, 4}));
  EXPECT_EQ(zo::ParseVersionInfo(""), (VersionInfo{}));
  EXPECT_EQ(zo::ParseVersionInfo("..."), (VersionInfo{}));
  EXPECT_EQ(zo::ParseVersionInfo(" 7x..-2"), (VersionInfo{7, -2, -1, 0}));
  EXPECT_TRUE(zo::ParseVersionInfo("1.2") < zo::ParseVersionInfo("1.10"));
}

TEST(FirmwarePackage, ReaderReportsWhatItCannotUse) {
  std::string error;
  Parse(Package("2.0", File("a", "1", "")), &error);
  EXPECT_EQ(error, "Unsupported package description version: 2.0");
  Parse(Package("1.0", Key("X") + File("a", "1", "")), &error);
  EXPECT_EQ(error, "Orphaned 'SuitableProductKey' tag detected");
  Parse(Package("1.0", "<File Name=\"a\" Type=\"Firmware\" Version=\"1\"/>"), &error);
  EXPECT_EQ(error, "At least one required attribute for the file tag is missing");
  auto entries = Parse(Package("1.0", File("a", "1", "<SuitableProductKey Name=\"X\" RevisionMax=\"2\"/>")), &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].productKeys.empty()) << "a key without RevisionMin is skipped";
  Parse("<PackageDescription><File Name=\"a\" Type=\"t\" Description=\"d\" Version=\"1\"/></PackageDescription>", &error);
  EXPECT_EQ(error, "Unsupported package description version: -1.-1");
}

TEST(FirmwarePackage, NewestSuitableImageComesFirst) {
  auto entries = Parse(Package("1.0", File("old", "1.2.0.0", Key("DQ-J*")) + File("new", "1.10.0.0", Key("DQ-J*")) +
                                          File("boot", "9.0", Key("DQ-J*"), "Bootloader")));
  zo::SortFirmwareEntries(entries);
  EXPECT_EQ(entries.front().name, "boot");
  const auto chosen = zo::SelectCompatibleEntries(entries, "DQ-J100", "", zo::ParseVersionInfo("1.0"));
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].name, "new");
  EXPECT_TRUE(zo::SelectCompatibleEntries(entries, "DQ-J100", "", zo::ParseVersionInfo("2.0")).empty());
  EXPECT_TRUE(zo::SelectCompatibleEntries(entries, "DQ-K100", "", zo::ParseVersionInfo("1.0")).empty());
  EXPECT_EQ(zo::SelectCompatibleEntries(entries, "DQ-K100", "DQ-JX", zo::ParseVersionInfo("1.5")).size(), 2u)
      << "the alternative product text counts as well";
}

TEST(FirmwarePackage, KeysAreWildcardsInVersionOnePackagesAndPatternsLater) {
  auto wildcards = Parse(Package("1.0", File("a", "1", Key("DQ-J*"))));
  auto patterns = Parse(Package("1.0.1", File("a", "1", Key("DQ-J*"))));
  const struct {
    const char* product;
    bool wildcard;
    bool pattern;
  } cases[] = {{"DQ-J", true, true}, {"DQ-JJJ", true, true}, {"DQ-J100", true, false}, {"DQ-", false, true},
               {"DQ-K", false, false}, {"XDQ-J", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(zo::MatchProductKeys(wildcards[0], c.product, "").size() == 1, c.wildcard) << c.product;
    EXPECT_EQ(zo::MatchProductKeys(patterns[0], c.product, "").size() == 1, c.pattern) << c.product;
  }
  EXPECT_EQ(zo::BuildProductKeyPattern(wildcards[0], "A?B*.x"), "A.B.*.x");
}

TEST(BoundedRegex, MatchesTheWholeTextInLinearTime) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"abc", "abc", true},          {"abc", "abcd", false},       {"a.c", "axc", true},
               {"[a-c]+", "abcab", true},     {"[^0-9]+", "ab1", false},    {"\\d{2,3}", "123", true},
               {"\\d{2,3}", "1234", false},   {"(?:ab|cd)*e", "abcde", true}, {"^a$", "a", true},
               {"a|b|c", "b", true},          {"\\.", ".", true},           {"x{0}", "", true},
               {"(a)\\1", "aa", false},       {"(?=a)a", "a", false},       {"a{3,1}", "aaa", false},
               {"[", "[", false},             {"a**", "aaa", true},         {"(", "", false}};
  for (const auto& c : cases) EXPECT_EQ(zo::BoundedRegexMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(zo::BoundedRegexMatch("(a*)*b", std::string(200, 'a')));
  EXPECT_FALSE(zo::BoundedRegexMatch("((a{0,256}){0,256}){0,256}", "a")) << "too many states";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(zo::MatchesProductPattern(std::string(300, 'a'), std::string(300, 'a'))) << "bounded in size";
}

class PackageArchive : public testing::Test {
 protected:
  void SetUp() override {
    m_directory = fs::temp_directory_path() / ("producerlink_pkg_" + std::to_string(getpid()));
    fs::create_directories(m_directory);
  }
  void TearDown() override { fs::remove_all(m_directory); }
  std::string Zip(const std::string& archive, const std::string& description) {
    if (!description.empty()) std::ofstream(m_directory / "packageDescription.xml") << description;
    std::ofstream(m_directory / "image.fw") << "image";
    const std::string command = "cd '" + m_directory.string() + "' && zip -q '" + archive + "' image.fw" +
                                (description.empty() ? "" : " packageDescription.xml");
    EXPECT_EQ(std::system(command.c_str()), 0);
    return (m_directory / archive).string();
  }
  bool Read(const std::string& path, std::vector<zo::FirmwarePackageEntry>& suitable, std::string& error) {
    zo::ZipArchive archive(path);
    std::string highest;
    return zo::PackageDescriptionFileParser::GetCompatibleFirmwareEntryFromZOU(path, "DQ-J1", zo::ParseVersionInfo("1.0"),
                                                                               archive, "", suitable, highest, error);
  }
  fs::path m_directory;
};

TEST_F(PackageArchive, ChoosesTheEntryAndNamesEveryFailure) {
  const std::string good = Package("1.0", File("image.fw", "1.0.0.0", Key("DQ-J?")));
  std::vector<zo::FirmwarePackageEntry> suitable;
  std::string error;
  EXPECT_TRUE(Read(Zip("firmware.zip", good), suitable, error)) << error;
  ASSERT_EQ(suitable.size(), 1u);
  EXPECT_EQ(suitable[0].name, "image.fw");
  const std::string bin = Zip("firmware.bin", good);
  EXPECT_FALSE(Read(bin, suitable, error));
  EXPECT_NE(error.find("Invalid file format of ZOU-file"), std::string::npos);
  EXPECT_FALSE(Read(Zip("empty.zou", ""), suitable, error));
  EXPECT_NE(error.find("No 'packageDescription.xml'"), std::string::npos);
  const std::string missing = (m_directory / "missing.zou").string();
  EXPECT_FALSE(Read(missing, suitable, error));
  EXPECT_NE(error.find("ZOU-file '" + missing + "' not found"), std::string::npos) << error;
  std::ofstream(m_directory / "cut.zou") << "PK\x03\x04 not a whole archive";
  EXPECT_FALSE(Read((m_directory / "cut.zou").string(), suitable, error));
  EXPECT_NE(error.find("could not be opened as an archive"), std::string::npos) << error;
  EXPECT_FALSE(Read(Zip("broken.zou", "<PackageDescription"), suitable, error));
  EXPECT_NE(error.find("Error while parsing"), std::string::npos);
  EXPECT_FALSE(Read(Zip("v2.zou", Package("2.0", File("image.fw", "1", ""))), suitable, error));
  EXPECT_NE(error.find("Package description file parser error (last error: Unsupported package description version: 2.0)"),
            std::string::npos);
  EXPECT_FALSE(Read(Zip("none.zou", Package("1.0", "")), suitable, error));
  EXPECT_NE(error.find("No device entries found"), std::string::npos);
}

}  // namespace
