// Importing a LUT's Direct values and Interpolated pairs from CSV files through its "Import@i" method.
#include "imageproc/lut_file_import.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "colour_lut_fixture.h"
#include "imageproc/image_proc_func_lut.h"

namespace zo::unit {
namespace {

using L = CImageProcFuncLUT;
// Writes small CSV files to a temporary directory, imports them through the method feature of LUT
// 1 and compares the value lists and the log with what each file should give. An import either
// replaces the values of the current mode or leaves all of them alone. Reset restores known values
// before each import, so a partial write would show, and the last test follows imported pairs
// through Prepare into the request's tables.
constexpr int kLUT = 1;
constexpr int kGamma = CFltLUT::lutmGamma;
constexpr int kInterpolated = CFltLUT::lutmInterpolated;
constexpr int kDirect = CFltLUT::lutmDirect;

// Ramp(256, 255, -1) counts down from 255 to 0, and a step of 0 repeats the start value. The end
// is not checked against the range of the LUT.
std::vector<int32_t> Ramp(int count, int start, int step) {
  std::vector<int32_t> values(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) values[size_t(i)] = start + i * step;
  return values;
}

// One line per value, or per pair "in;out".
std::string Lines(const std::vector<int32_t>& first, const std::vector<int32_t>& second = {}) {
  // A non-empty second must be at least as long as first, as it is read at the same index: {0, 1}
  // with {5, 6} gives the lines "0;5" and "1;6".
  std::string text;
  for (size_t i = 0; i < first.size(); ++i)
    text += std::to_string(first[i]) + (second.empty() ? "" : ";" + std::to_string(second[i])) + "\n";
  return text;
}

class LUTFileImportTest : public ColourLutFrontEndTest<foiLUT, &CreateImageProcFuncLUT> {
 protected:
  void SetUp() override {
    ColourLutFrontEndTest::SetUp();
    std::string pattern = (std::filesystem::path(testing::TempDir()) / "lutimport-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own buffer, and m_dir
    // may take the path only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing, so the base class is
    // still torn down.
    std::filesystem::remove_all(m_dir, ignored);
    ColourLutFrontEndTest::TearDown();
  }

  ComponentRef F(int slot) const { return ComponentRef(Feature(L::kListIndex, slot)); }
  ComponentRef E(int slot) const {
    // Steps down twice: from the LUTs list to the entry of LUT 1, and from there to the first of
    // its features.
    const HOBJ luts = ComponentRef(F(L::luLUTs).handle()).firstChild();
    return ComponentRef(fe::EntryOf(ComponentRef(fe::EntryOf(luts, kLUT)).firstChild(), slot));
  }
  std::vector<int32_t> Values(int slot) const {
    std::vector<int32_t> values(size_t(fe::ValueCount(E(slot).handle())));
    for (size_t i = 0; i < values.size(); ++i) values[i] = E(slot).readI(int(i));
    return values;
  }
  // Mode on 8To8, with the pairs (0, 255), (255, 0) and the Direct values 0..255.
  void Reset(int mode) {
    F(L::luEnable).writeI(1);
    // Direct mode comes first because it sizes the Direct values to their 256 entries; the mode
    // under test is set once they are filled.
    F(L::luMode).writeI(kDirect);
    for (int x = 0; x < 256; ++x) E(L::lsDirectValues).writeI(x, x);
    F(L::luMode).writeI(mode);
    // The count sizes both lists, so it is written before their elements. In the writes below the
    // value comes first and the index second.
    E(L::lsValueCount).writeI(2);
    E(L::lsInputValues).writeI(0, 0).writeI(255, 1);
    E(L::lsOutputValues).writeI(255, 0).writeI(0, 1);
  }
  int Import(const std::string& fileName) {
    E(L::lsFileName).writeS(fileName);
    int64_t result = 0;
    // The call itself succeeds even when the import fails; the import's own code comes back
    // through result.
    EXPECT_EQ(zoMethCall(E(L::lsImport).handle(), nullptr, 0, &result, 1), 0);
    return int(result);
  }
  // Everything the driver's log writer wrote to its files so far.
  std::string LogText() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(m_root + "/Logs")) {
      if (entry.path().extension() == ".zod") continue;
      std::ifstream file(entry.path(), std::ios::binary);
      text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
  }
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = (m_dir / name).string();
    // Binary mode keeps line ends such as "\r\n" as given. The stream is a temporary, so the file
    // is flushed and closed before its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path m_dir;
};

TEST_F(LUTFileImportTest, FilesFillTheTableOrLeaveItUnchanged) {
  struct Case {
    const char* label;
    int mode;
    const char* fileName;                // in the temporary directory; "" names no file
    std::optional<std::string> content;  // none: the file does not exist
    int code;
    std::vector<int32_t> first, second;  // in, out pairs or the Direct values; empty: unchanged
    const char* logged;
  };
  const std::vector<int32_t> descending = Ramp(256, 255, -1);
  std::vector<int32_t> tooLarge = descending;
  // Only entry 7 is out of range. The seven valid values before it differ from the reset table, so
  // an import that wrote while checking would be noticed.
  tooLarge[7] = 256;
  // clang-format off
  const Case cases[] = {
      {"pairs", kInterpolated, "pairs.csv", "0;0\n128,200\n255;255\n", 0, {0, 128, 255}, {0, 200, 255}, ""},
      {"separators and capitals", kInterpolated, "PAIRS.CSV", ";0;;0;\r\n\r\n255,,255,7\r\n", 0, {0, 255},
       {0, 255}, ""},
      {"too few values", kInterpolated, "few.csv", "0;0\n7\n255;255\n", -2035, {}, {},
       "Strange line in file detected: 7(not enough data)"},
      {"one pair", kInterpolated, "one.csv", "0;0\n", -2018, {}, {},
       "ERROR while importing LUT file(exception:"},
      {"more pairs than allowed", kInterpolated, "many.csv", Lines(Ramp(257, 0, 1), Ramp(257, 0, 0)), -2017,
       {}, {}, "(-2017)"},
      {"output out of range", kInterpolated, "range.csv", "0;0\n100;50\n255;300\n", -2017, {}, {}, "(-2017)"},
      {"negative input", kInterpolated, "negative.csv", "-1;0\n255;255\n", -2018, {}, {}, "(-2018)"},
      {"value not a number", kInterpolated, "text.csv", "0;0\n12abc;5\n255;255\n", -2012, {}, {}, "'12abc'"},
      {"two numbers in a value", kInterpolated, "dash.csv", "0;0\n5-3;5\n255;255\n", -2012, {}, {}, "'5-3'"},
      {"empty file", kInterpolated, "empty.csv", "", -2035, {}, {}, "No values found"},
      {"separators only", kDirect, "blank.csv", " \n;;\n,\n", -2035, {}, {}, "No values found"},
      {"missing file", kInterpolated, "missing.csv", std::nullopt, -2129, {}, {}, "Failed to open file"},
      {"other extension", kInterpolated, "pairs.txt", "0;0\n255;255\n", -2112, {}, {},
       "Invalid file type. Supported file extensions: .csv."},
      {"no file name", kInterpolated, "", std::nullopt, -2112, {}, {}, "Not input file name specified"},
      {"gamma mode", kGamma, "pairs.csv", "0;0\n255;255\n", -2136, {}, {}, "LUT mode Gamma does not support"},
      {"direct values", kDirect, "direct.csv", Lines(descending), 0, descending, {}, ""},
      {"more direct values than entries", kDirect, "long.csv", Lines(Ramp(257, 0, 0)), -2014, {}, {},
       "more than the 256 values"},
      {"direct value out of range", kDirect, "big.csv", Lines(tooLarge), -2017, {}, {}, "(-2017)"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The start values, ascending Direct values and the inverted pairs (0, 255), (255, 0), differ
    // from those of the files that import successfully.
    Reset(c.mode);
    const std::vector<int32_t> in = Values(L::lsInputValues), out = Values(L::lsOutputValues);
    const std::vector<int32_t> direct = Values(L::lsDirectValues);
    std::string path = c.fileName[0] ? (m_dir / c.fileName).string() : "";
    if (c.content) path = Write(c.fileName, *c.content);
    // The log grows over all cases, so only text added after this point counts; otherwise an
    // earlier "(-2017)" could satisfy a later case.
    const size_t logged = LogText().size();
    // The same excess has different codes by mode: 257 pairs give -2017, 257 Direct values give
    // -2014.
    EXPECT_EQ(Import(path), c.code);
    if (c.logged[0]) {
      const std::string text = LogText().substr(logged);
      EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    }
    const bool filled = !c.first.empty();
    const bool interpolated = c.mode == kInterpolated;
    // Even a successful import touches only its own mode's lists: pairs leave the Direct values
    // alone, and Direct values leave the pairs alone.
    EXPECT_EQ(Values(L::lsInputValues), filled && interpolated ? c.first : in);
    EXPECT_EQ(Values(L::lsOutputValues), filled && interpolated ? c.second : out);
    // The count must follow the lists: 3 after the file with three pairs, still 2 after a refused
    // one.
    EXPECT_EQ(E(L::lsValueCount).readI(), int(Values(L::lsInputValues).size()));
    EXPECT_EQ(Values(L::lsDirectValues), filled && !interpolated ? c.first : direct);
  }
}

TEST_F(LUTFileImportTest, OnlyRegularFilesAreRead) {
  Reset(kInterpolated);
  // The name ends in .csv, so the extension check lets it through and the file type itself has to
  // be refused, with the same code as a missing file.
  std::filesystem::create_directory(m_dir / "folder.csv");
  EXPECT_EQ(Import((m_dir / "folder.csv").string()), -2129);
  const std::string fifo = (m_dir / "pipe.csv").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Import(fifo), -2129);  // returns at once instead of waiting for a writer
}

TEST_F(LUTFileImportTest, ImportedPairsReachTheNextRequest) {
  Reset(kInterpolated);
  ASSERT_EQ(Import(Write("pairs.csv", "0;10\n128;200\n255;255\n")), 0);
  ASSERT_EQ(Prepare(ibpfMono8), 0);
  // Each pair is split: inputs become the levels and outputs the values, at the same index.
  EXPECT_EQ(CFltLUT::TablesOf(m_request).m_lutLevels[kLUT], (std::vector<int32_t>{0, 128, 255}));
  EXPECT_EQ(CFltLUT::TablesOf(m_request).m_lutValues[kLUT], (std::vector<int32_t>{10, 200, 255}));
}

}  // namespace
}  // namespace zo::unit
