// Setting files through the exports: round trips across processes, the documented form, hostile input.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <iterator>

#include "settings_test_support.h"

namespace {

using namespace settings_test;

// The tests write, export and load setting files in a directory of their own, and compare either
// the file's bytes or the object tree that results. The fixture makes that directory the working
// directory, so a setting called "camera" is the file camera.xml in it. Documents are written by
// hand where the reader is tested, and exported where the writer is. Several tests load the result
// in a child process, which shows that the file alone carries the data.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// library opens the file. Binary mode keeps CR LF pairs as given.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The example setting in words: Camera (slot 2 of its owner, three slots) with Gain (12, limits 0 to 100)
// and the sub-list Format with the two-valued string property Mode.
const char* const kGoldenCamera =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<PropList name=\"Camera\" default=\"0\" position=\"2\" flags=\"3\" size=\"3\" parent=\"none\" "
    "versionMajor=\"1\" versionMinor=\"0\" versionRelease=\"0\">\n"
    "<Property name=\"Gain\" default=\"0\" position=\"0\" flags=\"3\" size=\"1\" formatString=\"%d\" "
    "valType=\"1\">\n"
    "<ConstantsDictEntry key=\"-2\" value=\"0\"></ConstantsDictEntry>\n"
    "<ConstantsDictEntry key=\"-1\" value=\"100\"></ConstantsDictEntry>\n"
    "<Value index=\"0\" val=\"GAIN\"></Value>\n"
    "</Property>\n"
    "<PropList name=\"Format\" default=\"0\" position=\"1\" flags=\"3\" size=\"1\" parent=\"none\">\n"
    "<Property name=\"Mode\" default=\"0\" position=\"0\" flags=\"3\" size=\"2\" formatString=\"%s\" "
    "valType=\"4\">\n"
    "<Value index=\"0\" val=\"Mono8\"></Value>\n"
    "<Value index=\"1\" val=\"RGB8\"></Value>\n"
    "</Property>\n"
    "</PropList>\n"
    "</PropList>\n";

// Puts gain in place of the upper-case GAIN marker. The search is case-sensitive, so the property
// name Gain is left alone, and callers may pass text that is no number, such as "Maybe".
std::string golden(const std::string& gain, bool crlf = false) {
  std::string text = kGoldenCamera;
  text.replace(text.find("GAIN"), 4, gain);
  // Inserting "\r" moves the found "\n" one place on, so the scan continues at pos + 2. With a
  // step of 1 it would find the same "\n" again and never finish.
  if (crlf)
    for (size_t pos = 0; (pos = text.find('\n', pos)) != std::string::npos; pos += 2) text.insert(pos, "\r");
  return text;
}

class SettingFile : public testing::Test {
 protected:
  // The directory is named after the running test, so files of one test cannot reach another. The
  // working directory belongs to the whole process, and each test sets it anew before its body
  // runs.
  void SetUp() override {
    dir = freshDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  std::filesystem::path dir;
};

TEST_F(SettingFile, GoldenFileImportsAsDescribed) {
  // Both line-end styles must give the same tree, so the second pass overwrites the file with CR
  // LF endings and repeats all checks.
  for (const bool crlf : {false, true}) {
    writeFile(dir / "camera.xml", golden("12", crlf));
    HLIST camera = INVALID_ID;
    ASSERT_EQ(zoPropListImport(&camera, "camera", sfConstants | sfFile, 0, 0), 0) << lastErrorText();
    const HOBJ gain = find(camera, "Gain");
    EXPECT_EQ(getInt(gain), 12);
    // Negative indexes address constants: -1 is the upper limit and -2 the lower one, matching the
    // ConstantsDictEntry keys in the document. They are loaded here because sfConstants is set.
    EXPECT_EQ(getInt(gain, -1), 100);
    EXPECT_EQ(getInt(gain, -2), 0);
    const HOBJ mode = find(camera, "Mode");
    ASSERT_EQ(valCount(mode), 2);
    EXPECT_EQ(getText(mode, 0), "Mono8");
    EXPECT_EQ(getText(mode, 1), "RGB8");
    EXPECT_EQ(zoPropListDelete(camera, 1), 0);
  }
}

TEST_F(SettingFile, ExportWritesTheDescribedForm) {
  HLIST owner = newList("Owner", 3);
  // The owner exists to give Camera a place in slot 2, which the export must write as
  // position="2".
  HLIST camera = addList(owner, "Camera", 2);
  const HOBJ gain = addProp(camera, "Gain", vtInt, 1, 3, "%d");
  ASSERT_EQ(setInt(gain, 100, -1), 0);
  ASSERT_EQ(setInt(gain, 0, -2), 0);
  ASSERT_EQ(setInt(gain, 12), 0);
  HLIST format = addList(camera, "Format");
  const HOBJ mode = addProp(format, "Mode", vtString, 2, 3, "%s");
  ASSERT_EQ(setText(mode, "Mono8", 0), 0);
  ASSERT_EQ(setText(mode, "RGB8", 1), 0);
  // Registering a property at index 2 and removing it again leaves the list with three slots but
  // only two entries. The document has to say size="3", the slot count, and must not mention the
  // removed entry.
  HOBJ slot2 = 2;
  ASSERT_EQ(zoPropListRegisterProp(camera, "Spare", vtInt, 1, 3, "%d", &slot2, 0), 0);
  ASSERT_EQ(zoPropListRemoveComp(slot2, 1), 0);
  ASSERT_EQ(zoPropListExport(camera, "camera", sfConstants | sfFile | sfNoDefault, 0, 0), 0)
      << lastErrorText();
  std::string expected = golden("12");
  // sfNoDefault leaves the default attribute out, so it is cut from the expected text too. The
  // search restarts from the beginning after each erase and ends when no occurrence is left.
  for (const char* attr : {" default=\"0\""})
    for (size_t pos; (pos = expected.find(attr)) != std::string::npos;)
      expected.erase(pos, std::string(attr).size());
  EXPECT_EQ(readFile(dir / "camera.xml"), expected);
  // Exactly one directory entry may remain, the setting itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "temporary file left behind";
  zoPropListDelete(owner, 1);
}

TEST_F(SettingFile, RoundTripsIntoAnotherProcess) {
  HLIST list = newList("Device");
  setContentDescriptor(list, "CameraSettings");
  const HOBJ exposure = addProp(list, "Exposure", vtInt, 1, 3, "%d");
  ASSERT_EQ(setInt(exposure, 20000), 0);
  HLIST sub = addList(list, "Image");
  const HOBJ names = addProp(sub, "Names", vtString, 3);
  setText(names, "a", 0);
  setText(names, "", 1);
  setText(names, "c", 2);
  // The writer does not create directories: "sub" does not exist, so the export fails with -2025.
  ASSERT_EQ(zoPropListExport(list, "sub/dev.cfg", sfFile, 0, 0), -2025) << "missing directory";
  ASSERT_EQ(zoPropListExport(list, "dev", sfFile, 0, 0), 0) << lastErrorText();
  // Changed after the export, so that the 20000 read back further down can only come from the
  // file.
  ASSERT_EQ(setInt(exposure, 1), 0);
  // Each failed check returns its own number, so the value in a failure message tells which step
  // went wrong.
  EXPECT_EQ(runInChild([&] {
              HLIST copy = INVALID_ID;
              if (zoPropListImport(&copy, "dev", sfFile, 0, 0) != 0) return 1;
              const HOBJ n = find(copy, "Names");
              if (getInt(find(copy, "Exposure")) != 20000) return 2;
              // The empty middle string must survive as a value of its own. If it were skipped,
              // "c" would move to index 1 or the count would drop to 2.
              if (valCount(n) != 3 || getText(n, 0) != "a" || getText(n, 1) != "" || getText(n, 2) != "c")
                return 3;
              char descriptor[64] = {};
              unsigned size = sizeof(descriptor);
              if (zoSettingGetContentDescriptor("dev", sfFile, 0, descriptor, &size, 0) != 0) return 4;
              return std::string(descriptor) == "CameraSettings" ? 0 : 5;
            }),
            0);
  ASSERT_EQ(zoPropListUpdate(list, "dev", sfFile, 0, 0), 0) << lastErrorText();
  EXPECT_EQ(getInt(exposure), 20000);
  EXPECT_EQ(zoDoesSettingExist("dev", sfFile, 0, 0), 0);
  EXPECT_EQ(zoDeleteSetting("dev", sfFile, 0, 0), 0);
  EXPECT_EQ(zoDoesSettingExist("dev", sfFile, 0, 0), -2025);
  // A second delete finds nothing and reports the same code as the existence check, -2025.
  EXPECT_EQ(zoDeleteSetting("dev", sfFile, 0, 0), -2025);
  zoPropListDelete(list, 1);
}

// Texts from devices and users may hold anything; none may turn into markup or get lost.
TEST_F(SettingFile, HostileTextsRoundTripThroughAWellFormedFile) {
  // The set covers quotes, text that already looks like an entity, the CDATA end mark, line ends,
  // control characters and bytes that are not UTF-8. XML parsers turn literal tabs and line ends
  // in attributes into spaces, and XML 1.0 forbids most control characters even as references, so
  // both need an encoding that the reader can undo.
  const std::vector<std::string> texts = {"quote \" apostrophe ' <tag attr=\"x\"/>",
                                          "a & b &amp; &#65;",
                                          "]]>",
                                          "x]]>y]]]]>z",
                                          "tab\tline\nwindows\r\nend\r",
                                          std::string("ctl\x01\x02\x1f\x7f"),
                                          "\xff\xfe\xc0\xaf bytes",
                                          "\xef\x9c\x80 private use",
                                          "\"/><Property name=\"Injected\" valType=\"1\">",
                                          "",
                                          "plain"};
  HLIST list = newList("Hostile\"<&>List");
  const HOBJ values = addProp(list, "Texts", vtString, static_cast<unsigned>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(setText(values, texts[i], static_cast<int>(i)), 0);
  // Names go through the same escaping as values, so the lookup in the child uses the exact same
  // bytes.
  const HOBJ named = addProp(list, "na\"me<&>\x01", vtString, 1, 3, "%s");
  setText(named, "v");
  UParam doc{};
  doc.type = ptString;
  doc.value.pStr = const_cast<char*>("doc \"with\" <markup> & ]]> \x02");
  ASSERT_EQ(zoCompSetParam(values, cpDocString, &doc, 1, 1), 0);
  ASSERT_EQ(zoPropListExport(list, "hostile", sfFile | sfDocStrings, 0, 0), 0) << lastErrorText();
  // The outside check for well-formed XML runs where xmllint is installed and is passed over
  // elsewhere.
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("xmllint --noout " + (dir / "hostile.xml").string()).c_str()), 0);
  }
  EXPECT_EQ(runInChild([&] {
              HLIST copy = INVALID_ID;
              if (zoPropListImport(&copy, "hostile", sfFile | sfDocStrings, 0, 0) != 0) return 1;
              // Exactly two entries: a text that broke out of its attribute could show up as an
              // additional property.
              if (entries(copy).size() != 2) return 2;
              const HOBJ t = find(copy, "Texts");
              if (valCount(t) != static_cast<int>(texts.size())) return 3;
              // The result 10 + i names the text that changed, for example 13 for texts[3].
              for (size_t i = 0; i < texts.size(); ++i)
                if (getText(t, static_cast<int>(i)) != texts[i]) return 10 + static_cast<int>(i);
              if (getText(find(copy, "na\"me<&>\x01")) != "v") return 4;
              return 0;
            }),
            0);
  zoPropListDelete(list, 1);
}

TEST_F(SettingFile, RefusedValuesAreClippedOrDefaultedInsteadOfFailing) {
  struct Case {
    const char* stored;
    int expected;
  };
  // With limits 0 and 100, a stored 150 becomes 100, -7 becomes 0, and 55 is taken as it is. The
  // list is built anew for each case, so no case sees the value left by the one before.
  for (const Case& c : {Case{"150", 100}, Case{"-7", 0}, Case{"55", 55}}) {
    HLIST camera = newList("Camera", 3);
    const HOBJ gain = addProp(camera, "Gain", vtInt, 1, 3, "%d");
    ASSERT_EQ(setInt(gain, 100, -1), 0);
    ASSERT_EQ(setInt(gain, 0, -2), 0);
    ASSERT_EQ(setInt(gain, 12), 0);
    writeFile(dir / "camera.xml", golden(c.stored));
    EXPECT_EQ(zoPropListUpdate(camera, "camera", sfFile, 0, 0), 0) << lastErrorText();
    EXPECT_EQ(getInt(gain), c.expected) << c.stored;
    zoPropListDelete(camera, 1);
  }
  // A text the dictionary lacks restores the default.
  HLIST camera = newList("Camera", 3);
  const HOBJ gain = addProp(camera, "Gain", vtInt, 1, 3, "%d");
  UValue on{}, off{};
  on.intVal = 1;
  ASSERT_EQ(zoPropRegisterTranslationEntry(gain, "On", on, 1), 0);
  ASSERT_EQ(zoPropRegisterTranslationEntry(gain, "Off", off, 1), 0);
  // Index -4 holds the default, here 0, and the current value is then set to 1. A result of 0
  // therefore proves that the default was restored; keeping the old value would give 1.
  ASSERT_EQ(setInt(gain, 0, -4), 0);
  ASSERT_EQ(setInt(gain, 1), 0);
  writeFile(dir / "camera.xml", golden("Maybe"));
  EXPECT_EQ(zoPropListUpdate(camera, "camera", sfFile, 0, 0), 0) << lastErrorText();
  EXPECT_EQ(getInt(gain), 0);
  zoPropListDelete(camera, 1);
}

// A crafted file cannot claim rights that the live list does not give, nor force huge allocations.
TEST_F(SettingFile, CraftedFileCannotWriteReadOnlyOrAllocateWildly) {
  HLIST list = newList("Device");
  const HOBJ serial = addProp(list, "Serial", vtString, 1, cfReadAccess);
  ASSERT_EQ(setText(serial, "GX000123"), 0);
  const HOBJ values = addProp(list, "Values", vtInt, 1);
  // The list is read-only while the property inside it is registered without such a limit, so
  // Inner tests that the list's rights also cover what it contains.
  HLIST locked = addList(list, "Locked", OBJMODEL_REGISTER_APPEND, cfReadAccess);
  const HOBJ inner = addProp(locked, "Inner", vtInt, 1);
  ASSERT_EQ(setInt(inner, 5), 0);
  // The file claims flags 3 throughout. Index 4000000000 does not fit a signed 32-bit int, and
  // 2147483646 fits but would ask for about two billion values. Both must be dropped while index 1
  // still grows Values from one value to two.
  writeFile(
      dir / "crafted.xml",
      "<PropList name=\"Device\" flags=\"3\">\n"
      "<Property name=\"Serial\" flags=\"3\" valType=\"4\"><Value index=\"0\" val=\"FORGED\"/></Property>\n"
      "<Property name=\"Values\" flags=\"3\" valType=\"1\">"
      "<Value index=\"4000000000\" val=\"1\"/><Value index=\"2147483646\" val=\"1\"/>"
      "<Value index=\"1\" val=\"7\"/></Property>\n"
      "<PropList name=\"Locked\" flags=\"3\"><Property name=\"Inner\" flags=\"3\" valType=\"1\">"
      "<Value index=\"0\" val=\"9\"/></Property></PropList>\n"
      "</PropList>\n");
  EXPECT_EQ(zoPropListUpdate(list, "crafted", sfFile, 0, 0), 0) << lastErrorText();
  EXPECT_EQ(getText(serial), "GX000123");
  EXPECT_EQ(valCount(values), 2);
  EXPECT_EQ(getInt(values, 1), 7);
  EXPECT_EQ(getInt(inner), 5);
  // The same file with sfIncludeReadOnly does change Serial, which shows that the live flags held
  // it back before and not a parsing problem.
  EXPECT_EQ(zoPropListUpdate(list, "crafted", sfFile | sfIncludeReadOnly, 0, 0), 0) << lastErrorText();
  EXPECT_EQ(getText(serial), "FORGED");
  zoPropListDelete(list, 1);
}

TEST_F(SettingFile, BrokenDocumentsFailWithTheirCodes) {
  HLIST camera = newList("Camera", 3);
  addProp(camera, "Gain", vtInt, 1, 3, "%d");
  // An empty file and a cut one share the code -2035; the message tells them apart, as only the
  // cut one reports an XML error.
  writeFile(dir / "empty.xml", "");
  EXPECT_EQ(zoPropListUpdate(camera, "empty", sfFile, 0, 0), -2035);
  EXPECT_EQ(lastErrorText().find("XML error"), std::string::npos);
  // 200 characters end inside the first Property tag, so neither that tag nor the root element is
  // closed.
  writeFile(dir / "cut.xml", golden("1").substr(0, 200));
  EXPECT_EQ(zoPropListUpdate(camera, "cut", sfFile, 0, 0), -2035);
  EXPECT_NE(lastErrorText().find("XML error"), std::string::npos);
  EXPECT_EQ(zoPropListUpdate(camera, "absent", sfFile, 0, 0), -2025);
  // Two storage places in one call are refused with -2029, and sfRaw together with a file with
  // -2008.
  EXPECT_EQ(zoPropListUpdate(camera, "x", sfFile | sfRAM, 0, 0), -2029);
  EXPECT_EQ(zoPropListExport(camera, "x", sfFile | sfRaw, 0, 0), -2008);
  // The replaced text, name="Camera", is 13 characters long. Its first occurrence is in the root
  // element. This case has to run before the list gets a descriptor, since it checks matching by
  // name.
  writeFile(dir / "other.xml",
            golden("1").replace(golden("1").find("name=\"Camera\""), 13, "name=\"Other\""));
  EXPECT_EQ(zoPropListUpdate(camera, "other", sfFile, 0, 0), -2025) << "root name differs, no descriptor";
  setContentDescriptor(camera, "A");
  // The root name matches again, but the file says descriptor B and the list A, which gives -2006.
  writeFile(dir / "typed.xml",
            std::string(golden("1")).insert(golden("1").find("name=\"Camera\""), "contentDescriptor=\"B\" "));
  EXPECT_EQ(zoPropListUpdate(camera, "typed", sfFile, 0, 0), -2006);
  zoPropListDelete(camera, 1);
}

TEST_F(SettingFile, DefaultsRelinkInDerivedListsAndSkippedEntriesStayUntouched) {
  HLIST base = newList("Base");
  const HOBJ basePin = addProp(base, "Pin", vtInt);
  ASSERT_EQ(setInt(basePin, 1), 0);
  HLIST derived = INVALID_ID;
  ASSERT_EQ(zoPropListDerive(&derived, base, "Derived", 0), 0);
  // A property's handle has its list in the upper 16 bits and its slot in the lower 16. The
  // inherited Pin sits in the same slot as in the base: list 0x00050000 and basePin 0x00020007
  // would give 0x00050007.
  const HOBJ pin = (derived & 0xFFFF0000) | (basePin & 0xFFFF);
  ASSERT_EQ(setInt(pin, 5), 0);
  UParam doc{};
  doc.type = ptString;
  doc.value.pStr = const_cast<char*>("original");
  ASSERT_EQ(zoCompSetParam(basePin, cpDocString, &doc, 1, 1), 0);
  // Pin is marked as default yet carries a 9, Added is unknown to the list, and Absent is unknown
  // but has a documentation text. Each must be handled without affecting its neighbours.
  writeFile(dir / "derived.xml",
            "<PropList name=\"Derived\" flags=\"3\">\n"
            "<Property name=\"Pin\" default=\"1\" flags=\"3\" valType=\"1\"><Value index=\"0\" "
            "val=\"9\"/></Property>\n"
            "<Property name=\"Added\" flags=\"3\" size=\"1\" valType=\"1\"><Value index=\"0\" "
            "val=\"3\"/></Property>\n"
            "<Property name=\"Absent\" flags=\"3\" valType=\"1\"><DocString value=\"changed\"/></Property>\n"
            "<DocString value=\"list doc\"/>\n"
            "</PropList>\n");
  ASSERT_EQ(zoPropListUpdate(derived, "derived", sfFile | sfDocStrings, 0, 0), 0) << lastErrorText();
  // Three values are possible: 5 if the entry was ignored, 9 if the stored value was applied, and
  // 1 if Pin follows the base again.
  EXPECT_EQ(getInt(pin), 1) << "re-linked to the base, stored value not applied";
  EXPECT_EQ(find(derived, "Added"), INVALID_ID);
  UParam out{};
  ASSERT_EQ(zoCompGetParam(pin, cpDocString, nullptr, 0, &out, 1, 0), 0);
  // Absent is skipped, so its nested DocString must not land on the property handled before it.
  EXPECT_STRNE(out.value.pStr, "changed");
  // Pin gets its own value again, so the second update has a link to restore too.
  ASSERT_EQ(setInt(pin, 5), 0);
  ASSERT_EQ(zoPropListUpdate(derived, "derived", sfFile | sfCreateMissing, 0, 0), 0) << lastErrorText();
  EXPECT_EQ(getInt(pin), 1);
  EXPECT_EQ(getInt(find(derived, "Added")), 3) << "created right after a re-linked entry";
  zoPropListDelete(base, 1);
}

TEST_F(SettingFile, DeeplyNestedListsAreCutInsteadOfOverflowingTheStack) {
  std::string text;
  // 100000 levels would exhaust the call stack of a reader that recursed once for each of them.
  for (int i = 0; i < 100000; ++i) text += "<PropList name=\"L\" flags=\"3\">";
  text += "<Property name=\"Deep\" flags=\"3\" valType=\"1\"><Value index=\"0\" val=\"1\"/></Property>";
  for (int i = 0; i < 100000; ++i) text += "</PropList>";
  writeFile(dir / "deep.xml", text);
  HLIST imported = INVALID_ID;
  ASSERT_EQ(zoPropListImport(&imported, "deep", sfFile, 0, 0), 0) << lastErrorText();
  int depth = 0;
  // Walks down through the first entry of each list and counts levels until it meets an empty one.
  // The import itself succeeds; the levels beyond the limit are dropped.
  for (HLIST list = imported; !entries(list).empty(); ++depth) {
    UParam content{};
    ASSERT_EQ(zoCompGetParam(entries(list).front(), cpContentList, nullptr, 0, &content, 1, 0), 0);
    list = content.value.hObj;
  }
  EXPECT_LT(depth, 1000);
  EXPECT_EQ(zoPropListDelete(imported, 1), 0);
}

// Looks at the top level only and matches ".tmp" anywhere in the name, so a suffix after it does
// not hide a file.
size_t temporaryFiles(const std::filesystem::path& dir) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().find(".tmp") != std::string::npos) ++count;
  return count;
}

// Writers killed between creating their temporary file and renaming it leave it behind; the next
// writer of the same setting removes those whose process is gone.
TEST_F(SettingFile, TemporaryFilesOfKilledWritersAreRemoved) {
  HLIST list = newList("Big");
  const HOBJ text = addProp(list, "Text", vtString);
  // 256 << 10 is 262144 characters, which makes one export long enough for a kill to land in the
  // middle of it.
  ASSERT_EQ(setText(text, std::string(256 << 10, 'x')), 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(zoPropListExport(list, "big", sfFile, 0, 0), 0) << lastErrorText();
  const auto exportTime = std::chrono::steady_clock::now() - start;
  constexpr int kKills = 24;
  for (int k = 0; k < kKills; ++k) {
    // The child writes one byte once it runs, so the delay is measured from there and not from
    // fork. The parent closes its own write end first; otherwise its read would block forever if
    // the child died early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      const char go = 1;
      if (write(ready[1], &go, 1) != 1) _exit(2);
      for (;;) zoPropListExport(list, "big", sfFile, 0, 0);
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    // The delays go from a quarter of an export (k = 0) to two and a half exports (k = 9) and then
    // repeat. The child exports in a loop, so the later kills land in a second or third run.
    std::this_thread::sleep_for(exportTime * (k % 10 + 1) / 4);
    kill(child, SIGKILL);
    int status = 0;
    // Until it is reaped, a killed child remains a zombie whose process id still exists, and its
    // temporary file could pass for that of a live writer.
    waitpid(child, &status, 0);
  }
  // Timing decides how many files remain, so the number is reported in the message and not
  // checked.
  const size_t leftBehind = temporaryFiles(dir);
  ASSERT_EQ(zoPropListExport(list, "big", sfFile, 0, 0), 0) << lastErrorText();
  EXPECT_EQ(temporaryFiles(dir), 0u) << leftBehind << " left by " << kKills << " killed writers";
  HLIST copy = INVALID_ID;
  ASSERT_EQ(zoPropListImport(&copy, "big", sfFile, 0, 0), 0) << lastErrorText();
  EXPECT_EQ(getText(find(copy, "Text")).size(), size_t{256} << 10);
  zoPropListDelete(copy, 1);
  zoPropListDelete(list, 1);
}

}  // namespace
