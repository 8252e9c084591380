// Escaping and the document tree of setting files, checked against expat and xmllint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "setting_file_reader.h"
#include "setting_file_store.h"
#include "setting_xml_escape.h"
#include "skip_policy.h"

namespace zo {
namespace {

// Texts that a careless writer turns into markup or that XML 1.0 cannot carry.
const std::string kAdversarialTexts[] = {
    "",
    "plain",
    "quote \" and apostrophe '",
    "<Value index=\"0\" val=\"evil\"/>",
    "a & b &amp; &#65;",
    "]]>",
    "x]]>y]]]]>z]]",
    "tab\there\nline\r\nwindows\rcr",
    std::string("ctl\x01\x02\x1f\x7f end"),
    "\xff\xfe invalid utf8 \xc0\xaf overlong \xed\xa0\x80 surrogate",
    "\xef\x9c\x80 private use already \xef\x9f\xbf",
    "umlaut \xc3\xa4 euro \xe2\x82\xac emoji \xf0\x9f\x98\x80",
    "\xef\xbf\xbe nonchar",
    "]]",
    "trailing ]",
};

// The same text goes through both escapers into one document, so a single parse checks them
// together: the attribute ends up on the root node and the content in the node after it.
std::string documentWith(const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Root a=\"" +
         escapeXMLAttribute(text) + "\">" + escapeXMLContent(text) + "</Root>\n";
}

// An XML parser turns a raw line end in an attribute into a space and a raw carriage return in
// content into a newline, so these texts come back unchanged only if the escapers encode such
// characters.
TEST(SettingXMLEscape, EveryTextRoundTripsThroughAttributeAndContent) {
  for (const auto& text : kAdversarialTexts) {
    const auto doc = parseSettingDocument(documentWith(text));
    ASSERT_TRUE(doc.wellFormed()) << doc.xmlErrorText << " for " << text;
    ASSERT_GE(doc.nodes.size(), 1u);
    ASSERT_EQ(doc.nodes[0].attributes.size(), 1u) << "text added an attribute: " << text;
    EXPECT_EQ(doc.nodes[0].attributes[0].second, text);
    // Character data is a node of its own whose name holds the text. Empty content yields no
    // second node, so the empty string stands in for it.
    const std::string content = doc.nodes.size() > 1 ? doc.nodes[1].name : std::string();
    EXPECT_EQ(content, text);
    // One root and at most one text node: this also fails if the reader leaves one run of text
    // split over several nodes.
    EXPECT_LE(doc.nodes.size(), 2u) << "text added an element: " << text;
  }
}

TEST(SettingXMLEscape, XmllintAcceptsTheEscapedDocument) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) ZO_SKIP_MISSING() << "xmllint not installed";
  // A folder of this run: a fixed name would meet another run's on a shared machine.
  std::string pattern = (std::filesystem::path(testing::TempDir()) / "escape_xmllint_XXXXXX").string();
  // mkdtemp fills in the X characters within the string itself, so the path may be taken from it
  // only afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  // All texts share one document, so a single badly escaped one makes the whole xmllint run fail.
  std::string all = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<All>\n";
  for (const auto& text : kAdversarialTexts)
    all += "<E a=\"" + escapeXMLAttribute(text) + "\">" + escapeXMLContent(text) + "</E>\n";
  all += "</All>\n";
  const auto file = dir / "all.xml";
  ASSERT_TRUE(writeFileReplacing(file.string(), all));
  EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0);
  std::filesystem::remove_all(dir);
}

TEST(SettingFileReader, ReportsErrorsAndKeepsDocumentOrder) {
  // Both elements are still open when the input ends, so the error can only be found at the end of
  // the text.
  const auto broken = parseSettingDocument("<PropList name=\"a\"><Property>");
  EXPECT_FALSE(broken.wellFormed());
  EXPECT_NE(broken.xmlErrorText, "");
  const auto empty = parseSettingDocument("");
  EXPECT_FALSE(empty.hasElement());

  const auto doc = parseSettingDocument("<r><a>x</a>y<b/>z</r>");
  ASSERT_TRUE(doc.wellFormed());
  ASSERT_EQ(doc.nodes.size(), 6u);
  // subtreeEnd is the index just past a node's last descendant. Here a is node 1 and its text x
  // node 2, so its end is 3, which is also the index of its next sibling y; the root's end equals
  // the node count.
  EXPECT_EQ(doc.nodes[0].subtreeEnd, 6u);
  EXPECT_EQ(doc.nodes[1].name, "a");
  EXPECT_EQ(doc.nodes[1].subtreeEnd, 3u);
  EXPECT_EQ(doc.nodes[2].name, "x");
  EXPECT_EQ(doc.nodes[3].name, "y");
  EXPECT_EQ(doc.nodes[4].name, "b");
  EXPECT_EQ(doc.nodes[5].name, "z");
}

// A reader or tree builder that called itself once per level would need 100,000 nested stack
// frames here.
TEST(SettingFileReader, DeepNestingNeedsNoRecursion) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "<x>";
  for (int i = 0; i < 100000; ++i) text += "</x>";
  const auto doc = parseSettingDocument(text);
  ASSERT_TRUE(doc.wellFormed());
  EXPECT_EQ(doc.nodes.size(), 100000u);
}

TEST(SettingFileStore, CompletesNamesWithoutExtension) {
  // Only a dot inside the last path component with something on both sides of it starts an
  // extension: the dot in "dir.old" belongs to the folder, and "camera." and ".hidden" still get
  // the suffix. An empty name stays empty instead of becoming ".xml".
  const std::pair<std::string, std::string> cases[] = {
      {"camera", "camera.xml"},
      {"camera.cfg", "camera.cfg"},
      {"camera.", "camera..xml"},
      {"dir.old/camera", "dir.old/camera.xml"},
      {"dir\\x.y", "dir\\x.y"},
      {".hidden", ".hidden.xml"},
      {"", ""},
  };
  for (const auto& [name, completed] : cases)
    EXPECT_EQ(addExtensionIfMissing(name, ".xml"), completed) << name;
}

TEST(SettingFileStore, ReplacesFilesWholeAndFindsDescriptors) {
  std::string pattern = (std::filesystem::path(testing::TempDir()) / "store_replace_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string path = (dir / "s.xml").string();
  ASSERT_TRUE(writeFileReplacing(path, "old"));
  // The second write meets an existing file and must replace it. Its text is a lone start tag, so
  // the descriptor search below must manage without a complete document.
  ASSERT_TRUE(writeFileReplacing(path, "<PropList contentDescriptor=\"a&quot;b&amp;c\" name=\"x\">\n"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "temporary file left behind";
  bool opened = false;
  // The entities come back decoded, and the fallback "-" turns a missing descriptor into a failed
  // comparison.
  EXPECT_EQ(findContentDescriptorInFile(path, &opened).value_or("-"), "a\"b&c");
  EXPECT_TRUE(opened);
  EXPECT_FALSE(findContentDescriptor("<PropList name=\"x\">").has_value());
  // The parent folder does not exist: the write reports failure and does not create it.
  EXPECT_FALSE(writeFileReplacing((dir / "missing" / "s.xml").string(), "x"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zo
