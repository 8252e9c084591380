// Tests of the debug-flags file, the data and log directories, and the log-file list.
#include "support/debug_flags.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "log_test_support.h"
#include "support/log_file_list.h"
#include "support/log_writer.h"

namespace zo {
namespace {

using test::ParseXml;
using test::ReadFile;
using test::WriteFile;

// Registered during static initialization, so it is in place before the tests run. GoogleTest
// takes ownership of the environment and deletes it; the variable exists only to make the call
// happen.
const ::testing::Environment* const g_store =
    ::testing::AddGlobalTestEnvironment(new test::NamedObjectStoreEnvironment);

// The getters return 0 on failure. This turns that into a visible text, so a failed call shows up
// in the comparison instead of leaving an uninitialized buffer to be read.
std::string Directory(size_t (*get)(char*, size_t)) {
  char buffer[1024];
  return get(buffer, sizeof buffer) > 0 ? std::string(buffer) : std::string("<failed>");
}

class DirectoryTest : public test::LogDirectoryTest {};

TEST_F(DirectoryTest, DataDirectoryComesFromTheVariableAndSuffixesFollowIt) {
  EXPECT_EQ(Directory(GetDataDirectory), dataDir_);
  EXPECT_EQ(Directory(GetLogDirectory), dataDir_ + "/Logs");
  EXPECT_EQ(Directory(GetGenICamDirectory), dataDir_ + "/GenICam");
  // Filled beforehand so that the check of its first character proves that a failed call empties
  // the buffer.
  char small[4] = "abc";
  EXPECT_EQ(GetDataDirectory(small, sizeof small), 0u);
  EXPECT_EQ(small[0], '\0');
  char exact[1024];
  // The returned length counts the terminator, so a buffer of size() + 1 is just enough. The log
  // directory adds "/Logs" and no longer fits in the same space.
  EXPECT_EQ(GetDataDirectory(exact, dataDir_.size() + 1), dataDir_.size() + 1);
  EXPECT_EQ(GetLogDirectory(exact, dataDir_.size() + 1), 0u);
}

TEST_F(DirectoryTest, EmptyVariableFallsBackToTheUsersDataDirectory) {
  ::setenv("ZOORVANT_DUZUDAV_DATA_DIR", "", 1);
  const std::string home = root_ + "/xdg";
  std::filesystem::create_directories(home);
  const char* previous = std::getenv("XDG_DATA_HOME");
  // Copied, because the pointer from getenv may become invalid once setenv changes the variable.
  const std::string saved = previous ? previous : "";
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  EXPECT_EQ(Directory(GetDataDirectory), home + "/Corvel/Orvant Duzudav");
  EXPECT_EQ(Directory(GetLogDirectory), home + "/Corvel/Orvant Duzudav/Logs");
  // A variable that was not set is removed again instead of being set to an empty text, so later
  // tests find the environment as it was.
  if (previous) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

// One row per rule for reading an entry. Null entries and entries without a match are different
// cases: without a file the default mask 0x02 stays, while a file that does not name the writer
// sets the mask to 0.
struct FlagsCase {
  const char* title;
  const char* entries;  // DebugWriter lines; null: no debug-flags file at all
  bool configured;      // IsDebugWriterConfigured("dev")
  // The attribute is a row of binary digits with bit 0 last, and the top bit is set in every row:
  // "100110" is 0x26 and gives 0x80000026. Positions from 32 on fold back, so a 1 at position 34
  // sets bit 2.
  uint32_t flags;
  // Read like the flags; bit 2 stands for the file. Without an outputfile that bit is cleared, so
  // "111" ends as 0x03.
  int outputMask;
  // Decides the extension added to the file name: 0 gives .xml, 1 gives .txt and 2 gives .zolog. A
  // silenced writer reports 2.
  int fileFormat;
  int timestampFormat;
  const char* logFile;  // below the log directory, empty for none
};

// GoogleTest finds this by name and prints the title in place of the raw bytes of the struct.
void PrintTo(const FlagsCase& c, std::ostream* os) { *os << c.title; }

class DebugFlagsTest : public test::LogDirectoryTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(DebugFlagsTest, EntryConfiguresTheWriter) {
  const FlagsCase& c = GetParam();
  // Null leaves the file unwritten, which an empty text would not do.
  if (c.entries) writeDebugFlags(c.entries);
  test::DebugOutputCapture quiet;
  EXPECT_EQ(IsDebugWriterConfigured("dev", kDebugFlagsFileName), c.configured);
  LogMsgWriter writer("dev", kDebugFlagsFileName);
  EXPECT_EQ(writer.debugFlags(), c.flags);
  EXPECT_EQ(writer.outputMask(), c.outputMask);
  EXPECT_EQ(writer.fileFormat(), c.fileFormat);
  EXPECT_EQ(writer.timestampFormat(), c.timestampFormat);
  // Tests the first character, so an empty name means that no log file is expected; the pointer
  // itself must not be null.
  const std::string expectedFile = *c.logFile ? logDir_ + "/" + c.logFile : "";
  EXPECT_EQ(writer.logFileName(), expectedFile);
  if (!expectedFile.empty()) {
    EXPECT_TRUE(std::filesystem::exists(expectedFile));
  }
}

// The silencing rows show that being configured and writing are separate: an entry without flags
// counts as configured, yet its outputmask "110" is ignored and the mask becomes 0. When two
// entries match, the second supplies flags, mask, file and format. A fileFormat other than the
// known words gives XML, and the words are matched without regard to case.
const FlagsCase kFlagsCases[] = {
    {"NoFileKeepsDefaults", nullptr, false, 0x80000000u, 0x02, 0, 1, ""},
    {"NoEntrySilences", "<DebugWriter name=\"other\" flags=\"1\" />", false, 0x80000000u, 0, 2, 1, ""},
    {"EntryWithoutFlagsSilences",
     "<DebugWriter name=\"dev\" outputmask=\"110\" outputfile=\"STDLOGDIR/d\" />", true, 0x80000000u, 0, 2, 1, ""},
    {"NameIgnoresCase", "<DebugWriter name=\"DEV\" flags=\"100110\" />", true, 0x80000026u, 0x02, 0, 1, ""},
    {"OutputmaskReadLikeFlags", "<DebugWriter name=\"dev\" flags=\"1\" outputmask=\"011\" />", true, 0x80000001u,
     0x03, 0, 1, ""},
    {"MissingOutputfileClearsFileBit", "<DebugWriter name=\"dev\" flags=\"1\" outputmask=\"111\" />", true,
     0x80000001u, 0x03, 0, 1, ""},
    {"FlagsFoldModulo32",
     "<DebugWriter name=\"dev\" flags=\"10000000000000000000000000000000000\" outputmask=\"0\" />", true,
     0x80000004u, 0, 0, 1, ""},
    {"TextInCapitals",
     "<DebugWriter name=\"dev\" flags=\"10\" outputmask=\"100\" outputfile=\"STDLOGDIR/t\" fileFormat=\"TEXT\" />",
     true, 0x80000002u, 0x04, 1, 1, "t.txt"},
    {"OtherWordIsXml",
     "<DebugWriter name=\"dev\" flags=\"10\" outputmask=\"100\" outputfile=\"STDLOGDIR/x\" fileFormat=\"xml\" "
     "timestampFormat=\"RELATIVE_MS\" />",
     true, 0x80000002u, 0x04, 0, 0, "x.xml"},
    {"ZologInLogDirectory",
     "<DebugWriter name=\"dev\" flags=\"10\" outputmask=\"100\" outputfile=\"STDLOGDIR\\z\" fileFormat=\"zolog\" />",
     true, 0x80000002u, 0x04, 2, 1, "z.zolog"},
    {"LaterEntryWins",
     "<DebugWriter name=\"dev\" flags=\"1\" outputmask=\"100\" outputfile=\"STDLOGDIR/first\" />\n"
     "<DebugWriter name=\"dev\" flags=\"11\" outputmask=\"101\" outputfile=\"STDLOGDIR/second\" fileFormat=\"text\" />",
     true, 0x80000003u, 0x05, 1, 1, "second.txt"},
    {"UnknownElementsAreSkippedButTheirChildrenRead",
     "<Extra a=\"1\"><DebugWriter name=\"dev\" flags=\"1000\" outputmask=\"0\" /></Extra>", true, 0x80000008u, 0, 0,
     1, ""},
};

// The titles become part of the test names, so they must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DebugFlagsTest, ::testing::ValuesIn(kFlagsCases),
                         [](const auto& p) { return std::string(p.param.title); });

TEST_F(DirectoryTest, UnknownTagAndMalformedFileAreReported) {
  // The unknown tag comes first and the unclosed element last, so the valid entry between them
  // shows that neither stops it from being used.
  writeDebugFlags("<Strange /><DebugWriter name=\"dev\" flags=\"1\" outputmask=\"010\" /><broken>");
  // Has to exist before the writer, because the messages are produced while the constructor reads
  // the file.
  test::DebugOutputCapture capture;
  LogMsgWriter writer("dev", kDebugFlagsFileName);
  EXPECT_NE(capture.text().find("CDebugFileParser::OnStartElement: Unrecognized XML tag: Strange\n"),
            std::string::npos);
  EXPECT_NE(capture.text().find("LogMsgWriter::processDebugData: ERROR!!! XML error: "), std::string::npos)
      << capture.text();
  EXPECT_EQ(writer.debugFlags(), 0x80000001u);  // what was read before the error applies
}

TEST_F(DirectoryTest, EmptyOutputfileWritesDefaultLogInCurrentDirectory) {
  // An empty outputfile is not the same as a missing one: the file bit stays set and a default
  // name is used.
  writeDebugFlags("<DebugWriter name=\"dev\" flags=\"1\" outputmask=\"100\" outputfile=\"\" />");
  const auto previous = std::filesystem::current_path();
  // The default name is relative, so the test moves to its own directory first and goes back
  // afterwards.
  std::filesystem::current_path(root_);
  {
    // The writer lives in an inner block so that its destructor has run before the file is parsed
    // as a complete XML document.
    LogMsgWriter writer("dev", kDebugFlagsFileName);
    EXPECT_EQ(writer.logFileName(), "defaultLog.xml");
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(ParseXml(ReadFile(root_ + "/defaultLog.xml")).wellFormed);
}

class LogFileListTest : public test::LogDirectoryTest {
 protected:
  // Reads the list back from disk on each call and also checks its form, so a test that compares
  // names would notice a damaged file too.
  std::vector<std::string> listed() const {
    std::vector<std::string> names;
    const test::ParsedXml parsed = ParseXml(ReadFile(logDir_ + "/files.zologlist"));
    EXPECT_TRUE(parsed.wellFormed) << parsed.error;
    EXPECT_EQ(parsed.root, "logfiles");
    for (const auto& entry : parsed.named("logfile")) names.push_back(entry.at("name"));
    return names;
  }
};

TEST_F(LogFileListTest, ListIsWrittenSortedUniqueWithBareNames) {
  test::DebugOutputCapture quiet;
  LogMsgWriter writer("w", kDebugFlagsFileName);
  // The input is unsorted, mixes both kinds of path separator and has two paths ending in
  // two.zolog. What remains is one line per bare name, in sorted order.
  writer.writeLogFileList(logDir_, {"/a/b/two.zolog", "C:\\x\\one.zolog", "/c/two.zolog"}, false);
  EXPECT_EQ(ReadFile(logDir_ + "/files.zologlist"),
            "<logfiles>\n  <logfile name=\"one.zolog\" />\n  <logfile name=\"two.zolog\" />\n</logfiles>");
}

TEST_F(LogFileListTest, FirstWriterRebuildsListAndOpeningZologFilesAddsThemOnce) {
  // This name has no entry in the debug-flags file, so its absence at the end proves that the old
  // list was replaced, not extended.
  WriteFile(logDir_ + "/files.zologlist", "<logfiles>\n  <logfile name=\"stale.zolog\" />\n</logfiles>");
  // An empty file is enough to count as existing. It gives the "gone" entry for old a place in the
  // list, while the one for absent gets none.
  WriteFile(logDir_ + "/old.zolog", "");
  writeDebugFlags("<DebugWriter name=\"dev\" flags=\"1\" outputmask=\"100\" outputfile=\"STDLOGDIR/dev\" "
                  "fileFormat=\"zolog\" />\n"
                  "<DebugWriter name=\"gone\" outputfile=\"STDLOGDIR/old\" fileFormat=\"zolog\" />\n"
                  "<DebugWriter name=\"gone\" outputfile=\"STDLOGDIR/absent\" fileFormat=\"zolog\" />\n"
                  "<DebugWriter outputfile=\"STDLOGDIR/not-zolog\" />\n");
  test::DebugOutputCapture quiet;
  {
    LogMsgWriter first("dev", kDebugFlagsFileName);
    LogMsgWriter second("dev", kDebugFlagsFileName);  // the file is in use: not entered again
    const std::string other = logDir_ + "/sub/more.zolog";
    std::filesystem::create_directories(logDir_ + "/sub");
    // Opening another file adds it to the existing list. It lies in a subdirectory but is entered
    // in the log directory's list under its bare name.
    first.setOutputToFile(other.c_str(), nullptr, lffZolog, true, false);
  }
  // The first writer rebuilt the list from the debug-flags file, keeping only existing files.
  EXPECT_EQ(listed(), (std::vector<std::string>{"dev.zolog", "more.zolog", "old.zolog"}));
  const std::string text = ReadFile(logDir_ + "/dev.zolog");
  // A zolog file is a fragment without XML declaration or closing root tag, which is why it is
  // wrapped in an element of its own before it is parsed below.
  EXPECT_EQ(text.find("<?xml"), std::string::npos);
  EXPECT_EQ(text.find(kLogFileRootEndTag), std::string::npos);
  EXPECT_TRUE(ParseXml("<r>" + text + "</r>").wellFormed);
}

TEST_F(LogFileListTest, MissingOrBrokenListIsWrittenAnew) {
  test::DebugOutputCapture capture;
  // The empty text stands for a list file that is not there. The second round replaces the list
  // from the first with one that lacks its end tag and contains an unknown element and an entry
  // without a name.
  for (const char* broken : {"", "<logfiles><other /><logfile /><logfile name=\"kept.zolog\" />"}) {
    if (*broken) WriteFile(logDir_ + "/files.zologlist", broken);
    LogMsgWriter writer("w", kDebugFlagsFileName);
    writer.setOutputToFile((logDir_ + "/n.zolog").c_str(), nullptr, lffZolog, true, false);
  }
  EXPECT_NE(capture.text().find("LogMsgWriter::setOutputToFile: ERROR!!! XML error: "), std::string::npos);
  EXPECT_NE(capture.text().find("CLogFileListParser::OnStartElement: Unrecognized XML tag: other\n"),
            std::string::npos);
  // The name read before the XML error is kept, the nameless entry adds nothing, and the file just
  // opened is added.
  EXPECT_EQ(listed(), (std::vector<std::string>{"kept.zolog", "n.zolog"}));
}

TEST_F(LogFileListTest, ThreeEntriesWithTwoSameNamesBecomeTwoLines) {
  // Entries already in the list are reduced to bare names as well, so the two x.zolog paths become
  // one line. Opening y.zolog adds nothing, since it is listed already.
  WriteFile(logDir_ + "/files.zologlist", "<logfiles>\n  <logfile name=\"/a/x.zolog\" />\n"
                                          "  <logfile name=\"/b/x.zolog\" />\n  <logfile name=\"y.zolog\" />\n"
                                          "</logfiles>");
  test::DebugOutputCapture quiet;
  LogMsgWriter writer("w", kDebugFlagsFileName);
  writer.setOutputToFile((logDir_ + "/y.zolog").c_str(), nullptr, lffZolog, true, false);
  EXPECT_EQ(listed(), (std::vector<std::string>{"x.zolog", "y.zolog"}));
}

}  // namespace
}  // namespace zo
