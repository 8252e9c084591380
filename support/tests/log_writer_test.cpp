// Tests of the log writer: line formats, headers across writers and processes, escaping, levels, threads.
#include "support/log_writer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "log_test_support.h"
#include "platform/process.h"
#include "support/sync.h"
#include "support/system_info.h"

extern char** environ;

namespace zo {
namespace {

// Right-aligns the value with spaces, the form of the numeric columns in the log lines: 42 becomes
// eight spaces and "42". The width is a minimum, so a longer number is not cut, and 32 bytes hold
// the 20 digits of the largest 64-bit value.
std::string Padded(unsigned long long value, int width = 10) {
  char text[32];
  std::snprintf(text, sizeof text, "%*llu", width, value);
  return text;
}

// Clock times and deltas differ from run to run, so expected lines carry these patterns in their
// place and are compared with MatchesShape instead of for equality.
const std::string kClockShape = "##:##:##.###";
const std::string kDeltaShape = "~~~~~~~~~~";

using test::AsAttribute;
using test::CountOccurrences;
using test::LineWith;
using test::MatchesShape;
using test::ParseXml;
using test::ReadFile;

// Initialising this constant registers the environment before main runs the tests. GoogleTest owns
// the object from then on, so the pointer must not be deleted.
const ::testing::Environment* const g_store =
    ::testing::AddGlobalTestEnvironment(new test::NamedObjectStoreEnvironment);

// Only the first STDLOGDIR is replaced: "a/STDLOGDIR/STDLOGDIR" gives "a/" + "/logs" +
// "/STDLOGDIR". An extension already there is not doubled, but the comparison respects case, so
// "app.XML" still gets ".xml". The unknown format 7 falls back to XML, hence "x.txt.xml".
TEST(LogWriterHelpers, BuildLogFilePathReplacesFirstPlaceholderAndAddsExtension) {
  struct Case {
    const char* name;
    int format;
    const char* expected;
  } cases[] = {
      {"STDLOGDIR/app", lffXML, "/logs/app.xml"},
      {"STDLOGDIR/app.xml", lffXML, "/logs/app.xml"},
      {"STDLOGDIR/app.XML", lffXML, "/logs/app.XML.xml"},
      {"a/STDLOGDIR/STDLOGDIR", lffText, "a//logs/STDLOGDIR.txt"},
      {"plain", lffZolog, "plain.zolog"},
      {"x.txt", 7, "x.txt.xml"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogMsgWriter::buildLogFilePath("/logs", c.name, c.format), c.expected) << c.name;
  }
}

// Grouping starts at the lowest bit, so the leftmost group may be short: 0x1FF has nine bits and
// splits in fours into 1, 4 and 4. The last argument drops leading zeros; with false all 32 bits
// appear. Zero still yields one digit, not an empty text.
TEST(LogWriterHelpers, FormatBitmaskGroupsFromTheRight) {
  EXPECT_EQ(FormatBitmask(0x8000003E, ' ', '1', '0', 8, true), "10000000 00000000 00000000 00111110");
  EXPECT_EQ(FormatBitmask(0x26, ' ', '1', '0', 8, true), "100110");
  EXPECT_EQ(FormatBitmask(0x1FF, '.', 'X', '-', 4, true), "X.XXXX.XXXX");
  EXPECT_EQ(FormatBitmask(0x5, ' ', '1', '0', 8, false), "00000000 00000000 00000000 00000101");
  EXPECT_EQ(FormatBitmask(0, ' ', '1', '0', 8, true), "0");
}

// Slashes and backslashes both turn into '#', so paths that differ only in these characters share
// their named objects. The mutex and the semaphore of one file have different names because of the
// suffix. An unknown format gets the XML extension here too.
TEST(LogWriterHelpers, NamedObjectsOfAFileDeriveFromItsPath) {
  EXPECT_EQ(BuildLogFileMutexName("/tmp/a\\b.xml"), "#tmp#a#b.xml");
  EXPECT_EQ(BuildLogFileSemaphoreName("/tmp/a.xml"), "#tmp#a.xmlE1181EB1-E598-46ab-B2EB-FA5B9B2FBF03");
  EXPECT_EQ(GetLogFileExtension(lffText), ".txt");
  EXPECT_EQ(GetLogFileExtension(lffZolog), ".zolog");
  EXPECT_EQ(GetLogFileExtension(-1), ".xml");
}

// Bytes that XML 1.0 cannot hold become a visible \xNN, byte by byte: control characters, a lone
// 0xFF, a cut-off sequence, the overlong C0 80, the surrogate ED A0 80 and U+FFFF. Valid UTF-8,
// tab, CR and LF pass unchanged, and '>' stays as it is. The explicit length 19 keeps the embedded
// NUL, at which the string constructor would otherwise stop.
TEST(LogWriterHelpers, EscapeXMLTextLeavesNothingXmlCannotCarry) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a&b\"c<d>e", "a&amp;b&quot;c&lt;d>e"},
      {"]]> stays", "]]> stays"},
      {"tab\tcr\rlf\n", "tab\tcr\rlf\n"},
      {std::string("nul\0bell\a esc\x1b del\x7f", 19), "nul\\x00bell\\x07 esc\\x1B del\\x7F"},
      {"\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"bad \xFF \xC3 \xC0\x80 \xED\xA0\x80 \xEF\xBF\xBF", "bad \\xFF \\xC3 \\xC0\\x80 \\xED\\xA0\\x80 \\xEF\\xBF\\xBF"},
  };
  for (Case& c : cases) {
    std::string text = c.in;
    EscapeXMLText(text);
    EXPECT_EQ(text, c.out);
  }
}

class LogWriterFileTest : public test::LogDirectoryTest {
 protected:
  // One writer entry "app" writing to STDLOGDIR/<file>, with extra attributes.
  void configure(const std::string& file, const std::string& extra, const std::string& flags = "111110") {
    // The pieces go into the XML unescaped, so callers must pass file names and attributes that
    // are already valid XML. Output mask 100 selects the file alone, and 110 adds the system debug
    // output. The default flags 111110 let the error messages of these tests through.
    writeDebugFlags("  <DebugWriter name=\"app\" flags=\"" + flags + "\" outputmask=\"100\" outputfile=\"STDLOGDIR/" +
                    file + "\" " + extra + " />\n");
  }
  std::string path(const std::string& name) const { return logDir_ + "/" + name; }
};

// Reads the file twice: while the writer lives, when the closing tag must be missing, and after
// its destruction, when the whole must parse as one document.
TEST_F(LogWriterFileTest, XmlFileHasOneHeaderLinesOfFixedFormAndClosingTagAtEnd) {
  configure("app", "");
  const std::string file = path("app.xml");
  auto writer = std::make_unique<LogMsgWriter>("app", "zoDebugFlags.zod");
  EXPECT_EQ(writer->logFileName(), file);
  writer->writeError("%s: ERROR!!! value %d.\n", "Test::run", 42);
  const std::string open = ReadFile(file);
  const std::string header = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
                             "<?xml-stylesheet href=\"zoORVANT_duzudavLogFile.xsl\" type=\"text/xsl\"?>\n"
                             "<zoORVANT_duzudavLogFile name=\"" + file + "\">\n";
  // rfind with position 0 can match only at the start, so this tests that the file begins with the
  // header.
  EXPECT_EQ(open.rfind(header, 0), 0u);
  EXPECT_EQ(CountOccurrences(open, kLogFileRootEndTag), 0);
  const std::string body = open.substr(header.size());
  const std::string pid = std::to_string(getpid());
  // In XML lines the process id is written without padding, while the thread id is padded to ten
  // characters. The first line of a new file has no predecessor, so its delta is 0.
  const std::string firstLine = "<logmsg ts=\"" + kClockShape + "\" td=\"         0\" procId=\"" + pid +
                                "\" threadId=\"" + Padded(platform::CurrentThreadId()) +
                                "\" df=\"5\" msg=\"LogMsgWriter::logCurrentConfiguration: Process " + pid +
                                " connected to logger app.\n\" />\n";
  EXPECT_TRUE(MatchesShape(body.substr(0, firstLine.size()), firstLine)) << body;
  EXPECT_EQ(CountOccurrences(body, "<logmsg ts=\""), 3);
  // The line end of a message stays inside the msg attribute, so an element spans two physical
  // lines. Three such ends for three messages show that none lost or doubled its line end.
  EXPECT_EQ(CountOccurrences(body, "\n\" />\n"), 3);
  EXPECT_EQ(body.substr(body.size() - 5), "\" />\n");

  // Destroying the last writer of the file adds the disconnect message and then the closing tag,
  // so the document is complete only from here on.
  writer.reset();
  const std::string closed = ReadFile(file);
  EXPECT_EQ(closed.substr(closed.size() - std::strlen(kLogFileRootEndTag)), kLogFileRootEndTag);
  const test::ParsedXml parsed = ParseXml(closed);
  ASSERT_TRUE(parsed.wellFormed) << parsed.error;
  EXPECT_EQ(parsed.rootAttributes.at("name"), file);
  const auto messages = parsed.named("logmsg");
  ASSERT_EQ(messages.size(), 4u);  // connected, configuration, the error, disconnected
  // An XML parser turns a line end inside an attribute value into a space, so the expected text
  // goes through AsAttribute before the comparison.
  EXPECT_EQ(messages[2].at("msg"), AsAttribute("Test::run: ERROR!!! value 42.\n"));
  EXPECT_EQ(messages[3].at("msg").rfind("LogMsgWriter::~LogMsgWriter: Process ", 0), 0u);
}

TEST_F(LogWriterFileTest, WritersShareOneHeaderAndTheLastClosesAReopenKeepsOldLines) {
  configure("shared", "clearFile=\"0\"");
  const std::string file = path("shared.xml");
  auto first = std::make_unique<LogMsgWriter>("app", "zoDebugFlags.zod");
  auto second = std::make_unique<LogMsgWriter>("app", "zoDebugFlags.zod");
  // The second writer still holds the file, so the first must leave without writing the closing
  // tag; otherwise the second one's later lines would follow the end of the root element.
  first.reset();
  EXPECT_EQ(CountOccurrences(ReadFile(file), kLogFileRootEndTag), 0);
  second.reset();
  std::string text = ReadFile(file);
  EXPECT_EQ(CountOccurrences(text, "<?xml version"), 1);
  EXPECT_EQ(CountOccurrences(text, kLogFileRootEndTag), 1);
  const size_t before = ParseXml(text).named("logmsg").size();
  // Each writer adds three lines of its own: connected, configuration and disconnected. Two
  // writers give 6, and the third, after the reopen, brings the total to 9.
  EXPECT_EQ(before, 6u);

  auto third = std::make_unique<LogMsgWriter>("app", "zoDebugFlags.zod");
  third.reset();
  text = ReadFile(file);
  EXPECT_EQ(CountOccurrences(text, "<?xml version"), 1);
  EXPECT_EQ(CountOccurrences(text, kLogFileRootEndTag), 1);
  const test::ParsedXml parsed = ParseXml(text);
  ASSERT_TRUE(parsed.wellFormed) << parsed.error;
  EXPECT_EQ(parsed.named("logmsg").size(), before + 3);
}

TEST_F(LogWriterFileTest, ReopenKeepsAForeignHeaderAndRemovesItsOwn) {
  const std::string file = path("foreign.xml");
  const std::string foreign = BuildLogFileHeader(file, "other.xsl");
  // The file holds a header as this writer builds it, one old line, the closing tag, and then a
  // header that differs only in its stylesheet.
  test::WriteFile(file, BuildLogFileHeader(file, kDefaultLogStylesheet) + "<logmsg ts=\"x\" msg=\"old\n\" />\n" +
                            kLogFileRootEndTag + foreign);
  configure("foreign", "clearFile=\"0\"");
  { LogMsgWriter writer("app", "zoDebugFlags.zod"); }
  const std::string text = ReadFile(file);
  // After the reopen one header of the writer's own form remains, and the one with the other
  // stylesheet is kept as content. The test counts pieces instead of parsing, because an XML
  // declaration in the middle of a document is not well formed.
  EXPECT_EQ(CountOccurrences(text, BuildLogFileHeader(file, kDefaultLogStylesheet)), 1);
  EXPECT_EQ(CountOccurrences(text, foreign), 1);
  EXPECT_EQ(CountOccurrences(text, "msg=\"old\n\""), 1);
}

TEST_F(LogWriterFileTest, RelativeReopenMeasuresFirstDeltaFromLastKeptTimestamp) {
  const std::string file = path("rel.xml");
  // The only kept line has the relative time 5. A first new line at 1005 must therefore carry the
  // delta 1000, not 0 as in a fresh file.
  test::WriteFile(file, BuildLogFileHeader(file, kDefaultLogStylesheet) +
                            "<logmsg ts=\"         5\" td=\"         0\" procId=\"1\" threadId=\"1\" df=\"5\" msg=\"old\n\" />\n" +
                            kLogFileRootEndTag);
  configure("rel", "clearFile=\"0\" timestampFormat=\"Relative_MS\"");
  { LogMsgWriter writer("app", "zoDebugFlags.zod"); }
  const auto messages = ParseXml(ReadFile(file)).named("logmsg");
  // One old line plus the three that a writer adds by itself. Index 1 is thus the first new line.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].at("msg"), AsAttribute("old\n"));
  // stoll skips the leading spaces of the padded number, so the column needs no trimming. The
  // check of the raw text below makes sure that the padding to ten is there.
  const long long ts = std::stoll(messages[1].at("ts"));
  EXPECT_EQ(std::stoll(messages[1].at("td")), ts - 5);
  EXPECT_EQ(messages[1].at("ts").size(), 10u);
}

TEST_F(LogWriterFileTest, TextFileLinesCarryAttributePrefixAndRawMessage) {
  // Unlike XML lines, text lines pad the process id and df as well, so that the messages start in
  // one column. There is no header, and markup characters in the message stay unescaped.
  configure("plain", "fileFormat=\"text\"");
  {
    LogMsgWriter writer("app", "zoDebugFlags.zod");
    writer.writeError("%s: ERROR!!! <raw> & \"kept\"\n", "Test::run");
  }
  const std::string text = ReadFile(path("plain.txt"));
  EXPECT_EQ(CountOccurrences(text, "<?xml"), 0);
  const std::string shape = "ts=\"" + kClockShape + "\" td=\"" + kDeltaShape + "\" procId=\"" + Padded(getpid()) +
                            "\" threadId=\"" + Padded(platform::CurrentThreadId()) +
                            "\" df=\" 5\":Test::run: ERROR!!! <raw> & \"kept\"\n";
  EXPECT_TRUE(MatchesShape(LineWith(text, "Test::run"), shape)) << text;
}

// A message is one line whether or not it ends with a line end (many producer messages do not): text
// files and the console get one, never a second, and XML lines end with their element.
TEST_F(LogWriterFileTest, EveryMessageIsOneLineWithOrWithoutItsLineEnd) {
  writeDebugFlags("  <DebugWriter name=\"app\" flags=\"111110\" outputmask=\"110\" outputfile=\"STDLOGDIR/lines\" "
                  "fileFormat=\"text\" />\n");
  // Declared before the writer, so the capture is in place for its first message and outlives its
  // disconnect message.
  test::DebugOutputCapture capture;
  {
    LogMsgWriter writer("app", "zoDebugFlags.zod");
    writer.writeError("%s: first, no line end", "Test::run");
    writer.writeError("%s: second\n", "Test::run");
    writer.writeError("%s: third, no line end", "Test::run");
  }
  const std::string text = ReadFile(path("lines.txt"));
  for (const char* piece : {"Test::run: first, no line end\n", "Test::run: second\n", "Test::run: third, no line end\n"}) {
    // Each piece includes its line end. A message without one that had been joined to the next
    // line would not be found, and one whose own line end was doubled fails the search for "\n\n"
    // below.
    EXPECT_EQ(CountOccurrences(text, piece), 1) << piece << "\n" << text;
    // The message must stand behind its own prefix. This fails if the line before it was left
    // open, because the prefix would then not begin a line.
    EXPECT_EQ(LineWith(text, piece).rfind("ts=\"", 0), 0u) << piece << "\n" << text;
    EXPECT_EQ(CountOccurrences(capture.text(), piece), 1) << piece << "\n" << capture.text();
  }
  EXPECT_EQ(CountOccurrences(text, "\n\n"), 0) << text;
  EXPECT_EQ(CountOccurrences(capture.text(), "\n\n"), 0) << capture.text();
}

TEST_F(LogWriterFileTest, ClearingMovesThePreviousFileToBackup) {
  const std::string file = path("cleared.xml");
  test::WriteFile(file, "previous run");
  // A backup is there already, so the test also shows that the move replaces it: afterwards "older
  // run" is gone and only the latest previous content is kept.
  test::WriteFile(file + ".bak", "older run");
  configure("cleared", "clearFile=\"1\" backupPreviousFile=\"1\"");
  { LogMsgWriter writer("app", "zoDebugFlags.zod"); }
  EXPECT_EQ(ReadFile(file + ".bak"), "previous run");
  const test::ParsedXml parsed = ParseXml(ReadFile(file));
  ASSERT_TRUE(parsed.wellFormed) << parsed.error;
  EXPECT_EQ(parsed.named("logmsg").size(), 3u);
}

// Awkward characters go through each place where text enters the XML: the root's name attribute,
// the stylesheet instruction, the messages and the file list.
TEST_F(LogWriterFileTest, HostileTextsKeepFileAndListWellFormed) {
  const std::string dir = logDir_ + "/we\"ird<&\x01 dir";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/log\x02.xml";
  const std::string listed = logDir_ + "/z\"<&\x03.zolog";
  const std::vector<std::pair<std::string, std::string>> messages = {
      {"say \"hi\"\n", "say \"hi\"\n"},
      {"<tag attr='1'>&amp; ]]> -->\n", "<tag attr='1'>&amp; ]]> -->\n"},
      {"ctl \x01\x08\x0b\x0c\x1f\n", "ctl \\x01\\x08\\x0B\\x0C\\x1F\n"},
      {"bytes \xff\xfe \xc3\xa4\n", "bytes \\xFF\\xFE \xc3\xa4\n"},
  };
  {
    test::DebugOutputCapture quiet;
    LogMsgWriter writer("app", "zoDebugFlags.zod");
    // Written as it stands, the stylesheet text would end the processing instruction early at "?>"
    // and put an extra element before the root.
    writer.setOutputToFile(file.c_str(), "x\"?><evil/>", lffXML, true, false);
    for (const auto& m : messages) writer.writeAlways("%s", m.first.c_str());
    LogMsgWriter zolog("other", "zoDebugFlags.zod");
    zolog.setOutputToFile(listed.c_str(), nullptr, lffZolog, true, false);
  }
  const test::ParsedXml parsed = ParseXml(ReadFile(file));
  ASSERT_TRUE(parsed.wellFormed) << parsed.error;
  EXPECT_EQ(parsed.rootAttributes.at("name"), logDir_ + "/we\"ird<&\\x01 dir/log\\x02.xml");
  const auto lines = parsed.named("logmsg");
  // File output begins after construction, so the connect message is not in this file. Its lines
  // are the four messages followed by the disconnect message, which is the extra one.
  ASSERT_EQ(lines.size(), messages.size() + 1);
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(lines[i].at("msg"), AsAttribute(messages[i].second));

  const test::ParsedXml list = ParseXml(ReadFile(logDir_ + "/files.zologlist"));
  ASSERT_TRUE(list.wellFormed) << list.error;
  // Of the two files only the zolog one is entered in the list, and by its name without the log
  // directory. Its control character is shown as \x03, as in the messages.
  ASSERT_EQ(list.named("logfile").size(), 1u);
  EXPECT_EQ(list.named("logfile")[0].at("name"), "z\"<&\\x03.zolog");
}

struct LevelCase {
  const char* flags;
  // The entries equal the message texts without their line end, since the test collects its
  // results from the file in that form.
  std::set<std::string> expected;  // writer operations whose message reaches the file
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the parameter. Without it
// the struct would be printed as raw bytes.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << "flags " << c.flags; }

// The fixture already derives from a test class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second testing::Test base.
class LogWriterLevelTest : public LogWriterFileTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogWriterLevelTest, OnlyLevelsWhoseBitIsSetAreWritten) {
  configure("levels", "", GetParam().flags);
  {
    LogMsgWriter writer("app", "zoDebugFlags.zod");
    // The return value tells the same as the file: above zero for a message that went out, and not
    // above zero for one that the flags held back.
    EXPECT_EQ(writer.writeInformation("information\n") > 0, GetParam().expected.count("information") > 0);
    writer.writeWarning("warning\n");
    writer.writeError("error\n");
    writer.writeInternalError("internal\n");
    writer.writeImportantInformation("important\n");
    writer.writeAlways("always\n");
    writer.writeForced("forced\n");
  }
  std::set<std::string> written;
  for (const auto& line : ParseXml(ReadFile(path("levels.xml"))).named("logmsg")) {
    const std::string msg = line.at("msg");
    // Skips the writer's own connect, configuration and disconnect reports. The last character is
    // the space that the parser made of the line end, so "error " is collected as "error".
    if (msg.find("LogMsgWriter::") == std::string::npos) written.insert(msg.substr(0, msg.size() - 1));
    if (msg == "forced " || msg == "always ") {
      EXPECT_EQ(line.at("df"), msg == "forced " ? "31" : "5");
    }
  }
  EXPECT_EQ(written, GetParam().expected);
}

// Bits count from the right. Mask 100110 sets bits 1, 2 and 5 and passes information, warning and
// important; 11000 sets bits 3 and 4 and passes error and internal. The always and forced messages
// pass even with mask 0. Bit 0, set only in the last case, adds no message of its own.
INSTANTIATE_TEST_SUITE_P(
    Masks, LogWriterLevelTest,
    ::testing::Values(LevelCase{"0", {"always", "forced"}},
                      LevelCase{"100110", {"information", "warning", "important", "always", "forced"}},
                      LevelCase{"11000", {"error", "internal", "always", "forced"}},
                      LevelCase{"111111", {"information", "warning", "error", "internal", "important", "always",
                                           "forced"}}));

TEST_F(LogWriterFileTest, SilentWriterSendsOnlyForcedMessagesToDebugOutput) {
  // No entry carries the name "app", so the writer has no output at all. This differs from an
  // entry with flags 0, where the always messages still reach the file.
  writeDebugFlags("  <DebugWriter name=\"someone else\" flags=\"1\" />\n");
  test::DebugOutputCapture capture;
  LogMsgWriter writer("app", "zoDebugFlags.zod");
  EXPECT_EQ(writer.outputMask(), 0);
  EXPECT_EQ(writer.writeAlways("always\n"), 0);
  EXPECT_EQ(writer.writeError("error\n"), 0);
  EXPECT_GT(writer.writeForced("forced %d\n", 7), 0);
  const std::string shape = "{" + kClockShape + ", " + kDeltaShape + ", " + Padded(getpid()) + ", " +
                            Padded(platform::CurrentThreadId()) + "}: forced 7\n";
  // The whole captured text is compared, so this also proves that the silent writer announced
  // neither its connection nor its configuration. The prefix in braces is the line form of the
  // debug output.
  EXPECT_TRUE(MatchesShape(capture.text(), shape)) << capture.text();
}

TEST_F(LogWriterFileTest, ConfigurationReportNamesOutputsAndMask) {
  writeDebugFlags("  <DebugWriter name=\"app\" flags=\"111110\" outputmask=\"110\" outputfile=\"STDLOGDIR/a&quot;b\" />\n");
  test::DebugOutputCapture capture;
  LogMsgWriter writer("app", "zoDebugFlags.zod");
  // The quote in the configured name becomes '#' in the file name. The flags 111110 are reported
  // with the highest bit set as well, which gives 0x8000003E, the value of the first case in the
  // bitmask test.
  const std::string expected = "LogMsgWriter::logCurrentConfiguration: output set to system debug output, file(" +
                               logDir_ + "/a#b.xml), bitmask set to 10000000 00000000 00000000 00111110.\n";
  EXPECT_NE(capture.text().find(expected), std::string::npos) << capture.text();
  EXPECT_NE(capture.text().find("connected to logger app.\n"), std::string::npos);
}

TEST_F(LogWriterFileTest, LongMessageIsNeverCut) {
  configure("long", "");
  const std::string big(5000, 'x');
  {
    LogMsgWriter writer("app", "zoDebugFlags.zod");
    // The count is that of the formatted message with its line end: 5000 + 1 + 5000 + 1 = 10002. A
    // fixed formatting buffer shorter than that would show here.
    EXPECT_EQ(writer.writeError("%s|%s\n", big.c_str(), big.c_str()), 10002);
  }
  const auto lines = ParseXml(ReadFile(path("long.xml"))).named("logmsg");
  ASSERT_EQ(lines.size(), 4u);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not two texts of ten
  // thousand characters.
  EXPECT_TRUE(lines[2].at("msg") == AsAttribute(big + "|" + big + "\n")) << lines[2].at("msg").size();
}

TEST_F(LogWriterFileTest, UncreatableFileStopsFileOutputOnly) {
  configure("missing-dir/app", "");
  test::DebugOutputCapture capture;
  LogMsgWriter writer("app", "zoDebugFlags.zod");
  // The missing directory is not created. The writer gives up the file bit of its mask and remains
  // usable.
  EXPECT_EQ(writer.outputMask() & loFile, 0);
  writer.setOutputToFile(nullptr, nullptr, lffXML, false, false);
  // The name stays readable although the file could not be opened, and the call with a null path
  // has not replaced it.
  EXPECT_EQ(writer.logFileName(), logDir_ + "/missing-dir/app.xml");
}

TEST_F(LogWriterFileTest, ThreadsOfOneProcessWriteWholeLines) {
  configure("threads", "");
  constexpr int kThreads = 4;
  constexpr int kMessages = 100;
  {
    LogMsgWriter writer("app", "zoDebugFlags.zod");
    // Two writers on one file, so the threads compete both within one object and between objects:
    // threads 1 and 3 use the first, 0 and 2 the second.
    LogMsgWriter other("app", "zoDebugFlags.zod");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        LogMsgWriter& w = t % 2 ? writer : other;
        for (int i = 0; i < kMessages; ++i) w.writeError("thread %d message %d <&>\n", t, i);
      });
    }
    for (std::thread& t : threads) t.join();
  }
  const std::string text = ReadFile(path("threads.xml"));
  const test::ParsedXml parsed = ParseXml(text);
  ASSERT_TRUE(parsed.wellFormed) << parsed.error;
  EXPECT_EQ(CountOccurrences(text, "<?xml version"), 1);
  // 4 threads with 100 messages each, plus three own lines for each of the two writers, make 406.
  // A lost line changes the count, and a torn one would break the parse above.
  EXPECT_EQ(parsed.named("logmsg").size(), static_cast<size_t>(kThreads * kMessages + 6));
}

// The directory iterator holds a descriptor itself while it counts. That adds the same to each
// result, so two results can be compared, but one alone is not exact.
size_t OpenDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// One handle of the output lock serves every writer of the library, so the descriptors of the process do
// not grow with the writers (a device list makes one per device); it closes with the last writer.
TEST_F(LogWriterFileTest, ManyWritersShareOneHandleOfTheOutputLock) {
  configure("many", "");
  ASSERT_FALSE(NamedMutexExists(kOutputLockName));
  {
    constexpr int kWriters = 5000;
    std::vector<std::unique_ptr<LogMsgWriter>> writers;
    writers.push_back(std::make_unique<LogMsgWriter>("device", "zoDebugFlags.zod"));
    // Taken after the first writer, so the count already includes the shared lock handle. The 4999
    // writers that follow must not add a single descriptor.
    const size_t before = OpenDescriptorCount();
    while (writers.size() < size_t(kWriters))
      writers.push_back(std::make_unique<LogMsgWriter>("device", "zoDebugFlags.zod"));
    EXPECT_LE(OpenDescriptorCount(), before) << kWriters << " writers";
    // Messages still go out whole under the lock while writers come and go on another thread.
    LogMsgWriter app("app", "zoDebugFlags.zod");
    // The thread destroys the first 200 writers while the main thread logs. The vector must not be
    // touched elsewhere until the join, since it has no lock of its own.
    std::thread churn([&] {
      for (int i = 0; i < 200; ++i) writers[size_t(i)].reset();
    });
    for (int i = 0; i < 200; ++i) app.writeError("message %d\n", i);
    churn.join();
    writers.clear();
    EXPECT_TRUE(NamedMutexExists(kOutputLockName)) << "the last writer still holds it";
  }
  EXPECT_FALSE(NamedMutexExists(kOutputLockName)) << "closed with the last writer";
  const std::string text = ReadFile(path("many.xml"));
  EXPECT_TRUE(ParseXml(text).wellFormed);
  EXPECT_EQ(CountOccurrences(text, "message "), 200);
  // A writer after that opens it anew.
  LogMsgWriter again("device", "zoDebugFlags.zod");
  EXPECT_TRUE(NamedMutexExists(kOutputLockName));
}

// The helper program is looked for beside the running test binary, so both must be built into the
// same directory. The working directory plays no part.
std::string ChildProgram() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "log_writer_child").string();
}

TEST_F(LogWriterFileTest, ThreeProcessesLeaveOneWellFormedDocument) {
  writeDebugFlags("  <DebugWriter name=\"child\" flags=\"111110\" outputmask=\"100\" outputfile=\"STDLOGDIR/multi\" "
                  "clearFile=\"0\" />\n");
  constexpr int kProcesses = 3;
  constexpr int kMessages = 150;
  const std::string program = ChildProgram();
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  // Created unset and before the first spawn, so the children can be given its name and start
  // writing together once set() is called. Their writes then overlap instead of following one
  // another.
  CEvent start(true, false, "zoLogWriterTestStart");
  std::vector<pid_t> children;
  const std::string count = std::to_string(kMessages);
  for (int i = 0; i < kProcesses; ++i) {
    // posix_spawn wants an array of char pointers that ends in null. The pointers refer to program
    // and count, which outlive the call.
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("child"), const_cast<char*>(count.c_str()),
                    const_cast<char*>("zoLogWriterTestStart"), nullptr};
    pid_t pid = 0;
    // Passing environ hands the settings of the test environment on to the child.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    children.push_back(pid);
  }
  start.set();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string text = ReadFile(path("multi.xml"));
  const test::ParsedXml parsed = ParseXml(text);
  ASSERT_TRUE(parsed.wellFormed) << parsed.error;
  EXPECT_EQ(CountOccurrences(text, "<?xml version"), 1);
  EXPECT_EQ(CountOccurrences(text, kLogFileRootEndTag), 1);
  const auto lines = parsed.named("logmsg");
  std::set<std::string> processes;
  for (const auto& line : lines) processes.insert(line.at("procId"));
  EXPECT_EQ(processes.size(), static_cast<size_t>(kProcesses));
  // Each process leaves its 150 messages and three own lines: 3 * 153 = 459.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kProcesses * (kMessages + 3)));
}

// The argument pointers refer to the caller's strings and the local path, which need to live only
// until posix_spawn returns. The caller has to wait for the returned process, or it remains as a
// zombie.
pid_t SpawnChild(const std::vector<std::string>& args) {
  const std::string program = ChildProgram();
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Folds both ways of ending into one number, as shells do: the exit code, or 128 plus the signal.
// A child ended by SIGKILL (9) gives 137.
int WaitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A writer killed while it holds the file does not count as a holder any more: the last writer
// that is left still writes the closing tag.
TEST_F(LogWriterFileTest, AKilledWriterDoesNotKeepTheClosingTagAway) {
  writeDebugFlags("  <DebugWriter name=\"child\" flags=\"111110\" outputmask=\"100\" outputfile=\"STDLOGDIR/killed\" "
                  "clearFile=\"0\" />\n");
  const std::string file = path("killed.xml");
  // Opened before the child, so the file has a living holder throughout. The start event is
  // created already set, so the child need not be released.
  auto survivor = std::make_unique<LogMsgWriter>("child", "zoDebugFlags.zod");
  CEvent start(true, true, "zoLogWriterKilledStart");
  const pid_t child = SpawnChild({"child", "5", "zoLogWriterKilledStart", "die"});
  ASSERT_GT(child, 0);
  // The child must really have died by the signal. An ordinary exit would run its destructor and
  // leave nothing to test.
  ASSERT_EQ(WaitFor(child), 128 + SIGKILL);
  survivor.reset();
  const std::string text = ReadFile(file);
  const test::ParsedXml parsed = ParseXml(text);
  ASSERT_TRUE(parsed.wellFormed) << parsed.error << "\n" << text.substr(text.size() > 200 ? text.size() - 200 : 0);
  EXPECT_EQ(CountOccurrences(text, "<?xml version"), 1);
  EXPECT_EQ(CountOccurrences(text, kLogFileRootEndTag), 1);
  EXPECT_EQ(CountOccurrences(text, "child message"), 5);
}

// Reopening a file that nobody holds writes it anew; writers killed at any point of that leave
// every old line in place.
TEST_F(LogWriterFileTest, AWriterKilledWhileReopeningLosesNoOldLine) {
  writeDebugFlags("  <DebugWriter name=\"child\" flags=\"111110\" outputmask=\"100\" outputfile=\"STDLOGDIR/reopen\" "
                  "clearFile=\"0\" />\n");
  const std::string file = path("reopen.xml");
  // So many lines make the rewriting slow enough for the kills to land inside it.
  constexpr int kOldLines = 100000;
  std::string old = BuildLogFileHeader(file, kDefaultLogStylesheet);
  for (int i = 0; i < kOldLines; ++i)
    old += "<logmsg ts=\"12:00:00.000\" td=\"         0\" procId=\"1\" threadId=\"         1\" df=\"5\" msg=\"old " +
           std::to_string(i) + "\n\" />\n";
  test::WriteFile(file, old + kLogFileRootEndTag);
  CEvent start(true, true, "zoLogWriterReopenStart");
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitFor(SpawnChild({"child", "0", "zoLogWriterReopenStart"})), 0);
  // The duration of one undisturbed run, process start included, is the scale for the kills below.
  const auto reopenTime = std::chrono::steady_clock::now() - began;
  constexpr int kKills = 20;
  int lossy = 0;
  for (int k = 0; k < kKills; ++k) {
    const pid_t child = SpawnChild({"child", "0", "zoLogWriterReopenStart"});
    ASSERT_GT(child, 0);
    // Spreads the kills evenly over that time: k = 0 strikes at once, k = 10 halfway and k = 19 at
    // 95 percent.
    std::this_thread::sleep_for(reopenTime * k / kKills);
    kill(child, SIGKILL);
    WaitFor(child);
    // Checked after each kill, since the next child reopens the same file and could not bring back
    // lines that were lost before.
    if (CountOccurrences(ReadFile(file), "msg=\"old ") != kOldLines) ++lossy;
  }
  EXPECT_EQ(lossy, 0) << "of " << kKills << " kills lost old lines";
  // The next reopen removes what killed ones left.
  ASSERT_EQ(WaitFor(SpawnChild({"child", "0", "zoLogWriterReopenStart"})), 0);
  const std::string text = ReadFile(file);
  EXPECT_EQ(CountOccurrences(text, "<?xml version"), 1);
  // An interrupted run may leave a temporary file beside the log. After one complete reopen none
  // may be left in the directory.
  for (const auto& entry : std::filesystem::directory_iterator(logDir_))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// On a full disk (here: a file size limit) a line is written whole or not at all, and the failure
// is reported once through the system debug output.
TEST_F(LogWriterFileTest, AFullDiskCutsNoLineAndIsReportedOnce) {
  configure("full", "clearFile=\"1\" backupPreviousFile=\"0\"");
  const std::string debugFile = root_ + "/debug_output.txt";
  constexpr rlim_t kLimit = 8000;
  // A forked child takes the limit, so that the test process and the tests after it can still
  // write larger files.
  const pid_t child = fork();
  if (child == 0) {
    ::setenv("ZO_DEBUG_OUTPUT_FILE", debugFile.c_str(), 1);
    // By default this signal ends a process that writes past its limit. When it is ignored, the
    // write fails with an error instead, as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    {
      LogMsgWriter writer("app", "zoDebugFlags.zod");
      // The message text alone has at least 53 characters, so 200 of them exceed 10600 bytes and
      // must run into the limit of 8000.
      for (int i = 0; i < 200; ++i) writer.writeError("%s: ERROR!!! message %d of a disk that fills up\n", "Test::run", i);
    }
    // Leaves without the exit handlers and stream flushing inherited from the test process. The
    // writer's block ends before this, because _exit runs no destructors.
    _exit(0);
  }
  ASSERT_EQ(WaitFor(child), 0);
  const std::string text = ReadFile(path("full.xml"));
  EXPECT_LE(text.size(), kLimit);
  // Both endings are accepted, because the closing tag itself may no longer fit. An end inside an
  // element is the failure.
  const bool endsWithLine = text.size() >= 5 && text.compare(text.size() - 5, 5, "\" />\n") == 0;
  const bool endsWithRoot = text.size() >= std::strlen(kLogFileRootEndTag) &&
                            text.compare(text.size() - std::strlen(kLogFileRootEndTag), std::string::npos,
                                         kLogFileRootEndTag) == 0;
  EXPECT_TRUE(endsWithLine || endsWithRoot) << "the file ends inside an element: "
                                            << text.substr(text.size() > 80 ? text.size() - 80 : 0);
  const std::string reports = ReadFile(debugFile);
  EXPECT_EQ(CountOccurrences(reports, "Can't write log file '" + path("full.xml") + "'"), 1) << reports;
}

// A log file is bounded: lines past the limit are left out with one note, and a reopened file
// keeps only the newest old lines within half the limit.
TEST_F(LogWriterFileTest, AFileStaysWithinItsSizeLimit) {
  configure("bounded", "clearFile=\"0\" maxFileSize=\"4096\"");
  const std::string file = path("bounded.xml");
  {
    LogMsgWriter writer("app", "zoDebugFlags.zod");
    EXPECT_EQ(writer.maxFileSize(), 4096u);
    for (int i = 0; i < 200; ++i) writer.writeError("%s: ERROR!!! message %d\n", "Test::run", i);
  }
  std::string text = ReadFile(file);
  EXPECT_LE(text.size(), 4096u + 400u) << "the limit and its note";
  // Many messages are dropped after the limit is reached, yet the note may appear only once.
  EXPECT_EQ(CountOccurrences(text, "reached its limit of 4096 bytes"), 1);
  EXPECT_TRUE(ParseXml(text).wellFormed);
  { LogMsgWriter writer("app", "zoDebugFlags.zod"); }
  text = ReadFile(file);
  const test::ParsedXml parsed = ParseXml(text);
  ASSERT_TRUE(parsed.wellFormed) << parsed.error;
  // Half of 4096 is 2048 for the kept old lines. The other 1200 bytes leave room for the header
  // and the lines that the second writer adds.
  EXPECT_LE(text.size(), 2048u + 1200u) << "kept lines, the header and the new lines";
  EXPECT_EQ(CountOccurrences(text, "<?xml version"), 1);
  // The second writer adds three lines itself, so a fourth proves that at least one old line
  // survived.
  EXPECT_GE(parsed.named("logmsg").size(), 4u);
}

// A planted link in a log file's place is refused: the file it points to stays untouched, and
// only file output stops.
TEST_F(LogWriterFileTest, ALinkInTheLogFilesPlaceIsNotFollowed) {
  const std::string victim = root_ + "/victim.txt";
  test::WriteFile(victim, "precious");
  // Appending and clearing are both tried with each format, since each combination must refuse the
  // link.
  for (const char* clear : {"0", "1"}) {
    for (const char* format : {"xml", "text", "zolog"}) {
      const std::string name = std::string("linked_") + format + clear;
      const std::string extension = std::string(format) == "text" ? ".txt" : std::string(".") + format;
      // The link has to be in place before the writer is built, because the constructor already
      // opens the file.
      std::filesystem::create_symlink(victim, path(name + extension));
      configure(name, std::string("clearFile=\"") + clear + "\" backupPreviousFile=\"0\" fileFormat=\"" + format + "\"");
      test::DebugOutputCapture quiet;
      LogMsgWriter writer("app", "zoDebugFlags.zod");
      writer.writeError("%s: ERROR!!! must not reach the victim\n", "Test::run");
      EXPECT_EQ(writer.outputMask() & loFile, 0) << name;
      EXPECT_EQ(ReadFile(victim), "precious") << name;
    }
  }
  // The log-file list is not written through a link either.
  std::filesystem::remove(logDir_ + "/files.zologlist");
  std::filesystem::create_symlink(victim, logDir_ + "/files.zologlist");
  configure("listed", "fileFormat=\"zolog\"");
  { LogMsgWriter writer("app", "zoDebugFlags.zod"); }
  EXPECT_EQ(ReadFile(victim), "precious");
}

// A relative outputfile stays below the log directory; an absolute one is the user's choice.
TEST_F(LogWriterFileTest, ARelativeOutputFileStaysInTheLogDirectory) {
  struct Case {
    std::string outputFile;
    std::string expected;  // empty: refused
  };
  const std::string elsewhere = root_ + "/elsewhere/abs";
  std::filesystem::create_directories(root_ + "/elsewhere");
  // "sub/../../escape" goes down one level and up two, so it ends outside although it begins
  // inside. The placeholder gives no exemption: "STDLOGDIR/../escape" is refused as well.
  const Case cases[] = {
      {"plain", logDir_ + "/plain.xml"},
      {"sub/../../escape", ""},
      {"../escape", ""},
      {"STDLOGDIR/../escape", ""},
      {"STDLOGDIR/inside", logDir_ + "/inside.xml"},
      {elsewhere, elsewhere + ".xml"},
  };
  // With sub in place, the path through it could be opened, so a refusal cannot be due to a
  // missing directory.
  std::filesystem::create_directories(logDir_ + "/sub");
  for (const Case& c : cases) {
    writeDebugFlags("  <DebugWriter name=\"app\" flags=\"111110\" outputmask=\"100\" outputfile=\"" + c.outputFile +
                    "\" />\n");
    test::DebugOutputCapture quiet;
    LogMsgWriter writer("app", "zoDebugFlags.zod");
    if (c.expected.empty()) {
      EXPECT_EQ(writer.outputMask() & loFile, 0) << c.outputFile;
      EXPECT_FALSE(std::filesystem::exists(root_ + "/data/escape.xml")) << c.outputFile;
    } else {
      EXPECT_EQ(writer.logFileName(), c.expected) << c.outputFile;
      EXPECT_NE(writer.outputMask() & loFile, 0) << c.outputFile;
    }
  }
}

}  // namespace
}  // namespace zo
