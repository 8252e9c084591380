// Tests of directory listing with wildcards and the path helpers.
#include "platform/directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Checks wildcard listing, the name matcher, path cutting and directory creation. The fixture
// gives each test a fresh directory holding four one-byte files and one sub-directory; the listing
// tests append a pattern to its path and compare the whole result, order included. The matcher and
// DirectoryOf are checked on strings alone and need no fixture.
class ListDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zo-directory-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : {"a.txt", "b.TXT", "c.log", "readme"}) std::ofstream(dir_ + "/" + name) << "x";
    fs::create_directory(dir_ + "/sub");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(ListDirectoryTest, MatchesTheLastElement) {
  // "*.*" must also find names without a dot, such as readme, while ".*" finds just the two dot
  // entries. An empty last element or a missing directory gives an empty list, not an error.
  const std::pair<std::string, Names> cases[] = {
      {"/*", {".", "..", "a.txt", "b.TXT", "c.log", "readme", "sub"}},
      {"/*.*", {".", "..", "a.txt", "b.TXT", "c.log", "readme", "sub"}},
      {"/*.txt", {"a.txt", "b.TXT"}},
      {"/?.log", {"c.log"}},
      {"/??.log", {}},
      {"/.*", {".", ".."}},
      {"/sub", {"sub"}},
      {"/README", {"readme"}},
      {"/r*m?", {"readme"}},
      {"/nomatch*", {}},
      {"/", {}},
      {"/missing/*", {}},
  };
  for (const auto& [suffix, expected] : cases) EXPECT_EQ(platform::ListDirectory(dir_ + suffix), expected) << suffix;
}

TEST_F(ListDirectoryTest, AcceptsBackslashesAndBareNames) {
  EXPECT_EQ(platform::ListDirectory(dir_ + "\\*.log"), Names{"c.log"});
  std::string sub = dir_ + "/sub";
  std::ofstream(sub + "/inner.xml") << "x";
  EXPECT_EQ(platform::ListDirectory(dir_ + "\\sub\\*.xml"), Names{"inner.xml"});
  // A bare pattern is looked up in the current directory. That directory belongs to the whole
  // process, so the old one is put back before TearDown deletes the tree.
  fs::path previous = fs::current_path();
  fs::current_path(sub);
  EXPECT_EQ(platform::ListDirectory("*.xml"), Names{"inner.xml"});
  fs::current_path(previous);
}

TEST(WildcardMatch, FollowsStarAndQuestionMark) {
  struct Case {
    const char* pattern;
    const char* name;
    bool caseInsensitive;
    bool matches;
  };
  // A star may stand for nothing, a question mark needs exactly one character. For "**a" on "bba"
  // the stars must take up both b's before the a can match.
  const Case cases[] = {
      {"", "", false, true},        {"", "a", false, false},         {"*", "", false, true},
      {"?", "", false, false},      {"a*b*c", "aXbYbZc", false, true}, {"a*b*c", "aXbYbZ", false, false},
      {"*.cti", "x.cti", false, true}, {"*.cti", "x.cti.bak", false, false}, {"a?c", "abc", false, true},
      {"**a", "bba", false, true},  {"ABC", "abc", false, false},    {"ABC", "abc", true, true},
      {"*X*", "axb", true, true},   {"a*", "b", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name, c.caseInsensitive), c.matches)
        << c.pattern << " / " << c.name;
}

TEST(DirectoryOf, CutsTheLastElement) {
  // A trailing slash counts as an empty last element, so "a/" gives "a"; the root keeps its slash.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c", "a/b"}, {"c", "."}, {"/c", "/"}, {"a\\b\\c.dll", "a\\b"}, {"a/", "a"}, {"", "."},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(platform::DirectoryOf(path), expected) << path;
}

TEST_F(ListDirectoryTest, CreatesNestedPrivateDirectories) {
  std::string deep = dir_ + "/one/two/three";
  ASSERT_TRUE(platform::CreateDirectories(deep));
  EXPECT_TRUE(platform::CreateDirectories(deep));  // already there
  EXPECT_TRUE(platform::DirectoryExists(deep));
  EXPECT_FALSE(platform::FileExists(deep));
  struct stat st {};
  // The mode is read on the topmost new directory, so intermediate levels must be private too.
  ASSERT_EQ(stat((dir_ + "/one").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(platform::FileExists(dir_ + "/a.txt"));
  EXPECT_FALSE(platform::DirectoryExists(dir_ + "/a.txt"));
  EXPECT_FALSE(platform::CreateDirectories(dir_ + "/a.txt/below"));
  EXPECT_FALSE(platform::CreateDirectories(""));
  EXPECT_FALSE(platform::FileExists(""));
}

}  // namespace
