// Choosing the firmware image of a package: version rules around the breaking change, the most specific
// product key, and the hash files that must vouch for the image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware_package.h"
#include "support/zip_reader.h"

namespace {

namespace fs = std::filesystem;
using zo::FirmwarePackageEntry;
using zo::FirmwareVersionRules;
using zo::ParseVersionInfo;

FirmwarePackageEntry Entry(const std::string& name, const std::string& version,
                           const std::vector<std::string>& keys = {}, const std::string& packageVersion = "1.0") {
  FirmwarePackageEntry e;
  e.name = name;
  e.type = "Firmware";
  e.version = ParseVersionInfo(version);
  e.packageVersion = ParseVersionInfo(packageVersion);
  for (const std::string& k : keys) e.productKeys[k] = zo::ProductKey{k, ParseVersionInfo("1.0"), ParseVersionInfo("1.9")};
  return e;
}

struct RuleCase {
  const char* current;
  const char* candidate;
  FirmwareVersionRules rules;
  bool kept;
};

TEST(FirmwareSelection, VersionRulesAndTheBreakingChange) {
  const FirmwareVersionRules update;                        // newer only
  const FirmwareVersionRules breaking{true, false, false, true};
  const FirmwareVersionRules downgrade{false, true, false, true};
  const FirmwareVersionRules downgradeBreaking{true, true, false, true};
  const FirmwareVersionRules same{false, false, true, true};
  const FirmwareVersionRules verify{false, false, true, false};
  const RuleCase cases[] = {
      {"1.1.90.0", "1.2.0.0", update, true},
      {"1.1.85.0", "1.1.86.0", update, false},  // newer, but crosses the breaking change
      {"1.1.85.0", "1.1.86.0", breaking, true},
      {"1.1.86.0", "1.1.85.0", downgrade, false},
      {"1.1.86.0", "1.1.85.0", downgradeBreaking, true},
      {"1.1.90.0", "1.1.87.0", downgrade, true},
      {"2.0.0.0", "2.0.0.0", update, false},
      {"2.0.0.0", "2.0.0.0", same, true},
      {"2.0.0.0", "2.1.0.0", verify, false},  // the verification takes the device's own version only
      {"2.0.0.0", "2.0.0.0", verify, true},
  };
  for (const RuleCase& c : cases) {
    std::vector<FirmwarePackageEntry> result;
    const bool any = zo::FilterFirmwareEntriesByVersion({Entry("fw", c.candidate)}, result, ParseVersionInfo(c.current),
                                                        c.rules);
    EXPECT_EQ(any, c.kept) << c.current << " -> " << c.candidate;
    EXPECT_EQ(result.size(), c.kept ? 1u : 0u);
  }
}

TEST(FirmwareSelection, DeviceWithoutProperVersionTakesAnyImageButLosesItsUserSets) {
  bool withoutVersion = false;
  std::vector<FirmwarePackageEntry> result;
  EXPECT_TRUE(zo::FilterFirmwareEntriesByVersion({Entry("a", "2.0.0.0"), Entry("b", "1.0.0.0")}, result,
                                                 ParseVersionInfo("0.5.0.0"), FirmwareVersionRules{}, &withoutVersion));
  EXPECT_TRUE(withoutVersion);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].name, "a") << "the archive's order is kept";
  withoutVersion = false;
  EXPECT_FALSE(zo::IsBreakingChange(ParseVersionInfo("0.5.0.0"), ParseVersionInfo("0.5.0.0"), &withoutVersion));
  EXPECT_FALSE(withoutVersion) << "the same version is no change at all";
}

TEST(FirmwareSelection, MostSpecificProductKeyWins) {
  const std::vector<FirmwarePackageEntry> entries = {Entry("wide.fw", "2.0", {"HW-1*"}),
                                                     Entry("narrow.fw", "2.0", {"HW-1234?"}),
                                                     Entry("other.fw", "2.0", {"QX-*"})};
  std::string name;
  zo::SelectBestProductMatch(name, entries, "HW-12345");
  EXPECT_EQ(name, "narrow.fw");
  name.clear();
  zo::SelectBestProductMatch(name, {Entry("any.fw", "2.0", {"*"})}, "HW-12345");
  EXPECT_EQ(name, "") << "a key of specificity 0 never chooses; the caller takes the first entry";
  EXPECT_EQ(zo::GetAlternativeProductText("FW=1.2.3.4;HW-1234"), "HW-1234");
  EXPECT_EQ(zo::GetAlternativeProductText("HW-1234"), "HW-1234");
}

TEST(FirmwareSelection, HashTextsAndCompanionNames) {
  EXPECT_EQ(zo::FirmwareHashEntryBase("image.v2.bin"), "image.v2");
  EXPECT_EQ(zo::FirmwareHashEntryBase("image"), "image");
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(zo::ParseHashText("00aBfF\r\n", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0xAB, 0xFF}));
  for (const char* bad : {"", "abc", "zz", "12 34", "0x12"}) EXPECT_FALSE(zo::ParseHashText(bad, bytes)) << bad;
  EXPECT_EQ(zo::FirmwareCrc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}

// Archives made with python3's zipfile: the image and whatever hash files a case brings.
class PackageHashes : public testing::Test {
 protected:
  void SetUp() override {
    m_directory = fs::temp_directory_path() / ("producerlink_hash_" + std::to_string(getpid()));
    fs::create_directories(m_directory);
  }
  void TearDown() override { fs::remove_all(m_directory); }
  // entries: name -> python expression of the content.
  std::string Zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path path = m_directory / name;
    std::ofstream script(m_directory / "make.py");
    script << "import zipfile, hashlib, zlib\nimage = bytes(range(256)) * 64\n"
           << "sha1 = hashlib.sha1(image).hexdigest()\ncrc = '%08x' % (zlib.crc32(image) & 0xffffffff)\n"
           << "with zipfile.ZipFile(r'" << path.string() << "', 'w') as z:\n  z.writestr('fw.bin', image)\n";
    for (const auto& [entry, content] : entries) script << "  z.writestr('" << entry << "', " << content << ")\n";
    script.close();
    EXPECT_EQ(std::system(("python3 '" + (m_directory / "make.py").string() + "'").c_str()), 0);
    return path.string();
  }
  static std::vector<uint8_t> Image() {
    std::vector<uint8_t> image;
    for (int r = 0; r < 64; ++r)
      for (int i = 0; i < 256; ++i) image.push_back(uint8_t(i));
    return image;
  }
  fs::path m_directory;
};

TEST_F(PackageHashes, EveryHashFilePresentMustVouchForTheImage) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    bool ok;
    bool anyHash;
    const char* error;
  };
  const Case cases[] = {
      {"none.zip", {}, true, false, ""},
      {"sha1.zip", {{"fw.sha1", "sha1 + '\\n'"}}, true, true, ""},
      {"both.zip", {{"fw.sha1", "sha1.upper()"}, {"fw.crc32b", "crc"}}, true, true, ""},
      {"wrong.zip", {{"fw.sha1", "'0' * 40"}}, false, true, "does not match its hash file 'fw.sha1'"},
      {"wrongcrc.zip", {{"fw.sha1", "sha1"}, {"fw.crc32b", "'deadbeef'"}}, false, true, "'fw.crc32b'"},
      {"short.zip", {{"fw.sha1", "sha1[:39]"}}, false, true, "does not hold a hash of the expected form"},
      {"text.zip", {{"fw.sha1", "'not a hash'"}}, false, true, "does not hold a hash of the expected form"},
  };
  for (const Case& c : cases) {
    zo::ZipArchive archive(Zip(c.name, c.entries));
    ASSERT_TRUE(archive.isOpen()) << c.name;
    const zo::PackageHashCheck check = zo::CheckImageAgainstPackageHashes(archive, "fw.bin", Image());
    EXPECT_EQ(check.ok, c.ok) << c.name << ": " << check.error;
    EXPECT_EQ(check.anyHash, c.anyHash) << c.name;
    EXPECT_NE(check.error.find(c.error), std::string::npos) << c.name << ": " << check.error;
  }
}

}  // namespace
