// The OBJ_ functions that read and write values, render them as text and read dictionaries.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhub/devhub.h"
#include "obj_tree_fixture.h"

namespace zo::devhub::test {
namespace {

// Reads and writes property values through the OBJ_ functions and checks results, error codes and
// the bytes left in the caller's buffers. Tests run on a new ObjTree, so the expected starting
// values are those the fixture wrote, such as Width 640 or Mode On. The tests move from single
// values over arrays and binary data to formatted text and dictionaries. Refused writes are
// followed in several places by a read, to show that the old value survived. Buffer handling
// differs between functions: some cut a text silently, some refuse and report the size needed, and
// some leave the text untouched.
class ObjValues : public ::testing::Test {
 protected:
  ObjTree tree;
};

// Must be called directly after the refused call and on the same thread, since a later call may
// replace the last error.
void ExpectRefused(int result, int code, const std::string& text) {
  EXPECT_EQ(result, code);
  int lastCode = 0;
  EXPECT_EQ(LastErrorText(&lastCode), text);
  EXPECT_EQ(lastCode, code);
}

TEST_F(ObjValues, ReadsAndWritesEveryValueType) {
  int i = 0;
  ASSERT_EQ(OBJ_GetI(tree.width, &i, 0), 0);
  EXPECT_EQ(i, 640);
  ASSERT_EQ(OBJ_SetI(tree.width, 1280, 0), 0);
  ASSERT_EQ(OBJ_GetI(tree.width, &i, 0), 0);
  EXPECT_EQ(i, 1280);

  double f = 0;
  ASSERT_EQ(OBJ_GetF(tree.gain, &f, 0), 0);
  EXPECT_DOUBLE_EQ(f, 1.5);
  ASSERT_EQ(OBJ_SetF(tree.gain, -2.25, 0), 0);
  ASSERT_EQ(OBJ_GetF(tree.gain, &f, 0), 0);
  EXPECT_DOUBLE_EQ(f, -2.25);

  int64_t big = 0;
  ASSERT_EQ(OBJ_GetI64(tree.big, &big, 0), 0);
  EXPECT_EQ(big, int64_t{1} << 40);
  // Negative and far beyond 32 bits, so both the sign and the upper half have to survive the round
  // trip.
  ASSERT_EQ(OBJ_SetI64(tree.big, -(int64_t{1} << 50), 0), 0);
  ASSERT_EQ(OBJ_GetI64(tree.big, &big, 0), 0);
  EXPECT_EQ(big, -(int64_t{1} << 50));

  // Starts non-null so that the null of the unset property is seen to be written.
  void* p = &i;
  ASSERT_EQ(OBJ_GetP(tree.pointer, &p, 0), 0);
  EXPECT_EQ(p, nullptr);
  // Just the address is stored and compared; nothing reads through it.
  ASSERT_EQ(OBJ_SetP(tree.pointer, &f, 0), 0);
  ASSERT_EQ(OBJ_GetP(tree.pointer, &p, 0), 0);
  EXPECT_EQ(p, &f);

  char text[16];
  ASSERT_EQ(OBJ_GetS(tree.pixelFormat, text, sizeof text, 0), 0);
  EXPECT_STREQ(text, "Mono8");
  ASSERT_EQ(OBJ_SetS(tree.pixelFormat, "BayerRG16", 0), 0);
  ASSERT_EQ(OBJ_GetS(tree.pixelFormat, text, sizeof text, 0), 0);
  EXPECT_STREQ(text, "BayerRG16");
}

// A text written to an integer property is a whole number of its range, or the write is refused and
// nothing changes (it was cut to 32 bits or skipped with result 0).
TEST_F(ObjValues, RefusesIntegerTextsThatAreNoNumberOfTheRange) {
  int i = 0;
  // Two numbers are out of range, -2147483649 by just one; the others are no number, empty, or a
  // number with trailing letters. None may be stored in part: 12abc must not become 12.
  for (const char* text : {"99999999999", "abc", "", "12abc", "-2147483649"}) {
    ExpectRefused(OBJ_SetS(tree.width, text, 0), PROPHANDLING_INVALID_PROP_VALUE,
                  std::string("Invalid value for property 'Width'(") + text + ")");
    ASSERT_EQ(OBJ_GetI(tree.width, &i, 0), 0);
    EXPECT_EQ(i, 640) << text;
  }
  ASSERT_EQ(OBJ_SetS(tree.width, "1024", 0), 0);
  ASSERT_EQ(OBJ_GetI(tree.width, &i, 0), 0);
  EXPECT_EQ(i, 1024);
  // Hexadecimal text is accepted: 0x200 is 512.
  ASSERT_EQ(OBJ_SetS(tree.width, "0x200", 0), 0);
  ASSERT_EQ(OBJ_GetI(tree.width, &i, 0), 0);
  EXPECT_EQ(i, 512);
  double f = 0;
  ExpectRefused(OBJ_SetS(tree.gain, "abc", 0), PROPHANDLING_INVALID_PROP_VALUE, "Invalid value for property 'Gain'(abc)");
  // Well formed, but too large for a double, so it is refused like text that is no number.
  ExpectRefused(OBJ_SetS(tree.gain, "1e999", 0), PROPHANDLING_INVALID_PROP_VALUE,
                "Invalid value for property 'Gain'(1e999)");
  ASSERT_EQ(OBJ_GetF(tree.gain, &f, 0), 0);
  EXPECT_DOUBLE_EQ(f, 1.5);
}

// Every value type reads as its text, cut to the buffer like a string.
TEST_F(ObjValues, ReadsEveryValueTypeAsText) {
  // Mode and BigMode have dictionaries and read as the entry's name, On rather than 1. The last
  // row reads a constant by passing plMaxValue as the index.
  const struct {
    HOBJ* prop;
    int index;
    const char* text;
  } cases[] = {{&tree.width, 0, "640"},          {&tree.big, 0, "1099511627776"},
               {&tree.gain, 0, "1.5"},           {&tree.mode, 0, "On"},
               {&tree.bigMode, 0, "Small"},      {&tree.bigArray, 1, "-5"},
               {&tree.width, plMaxValue, "4096"}};
  for (const auto& c : cases) {
    char text[32] = {};
    ASSERT_EQ(OBJ_GetS(*c.prop, text, sizeof text, c.index), 0) << c.text;
    EXPECT_STREQ(text, c.text);
  }
  char cut[3] = {'x', 'x', 'x'};
  // The full text is 1099511627776; three bytes keep 10 and the terminator, and the result is
  // still 0. A caller cannot tell from the result that a number was cut.
  ASSERT_EQ(OBJ_GetS(tree.big, cut, sizeof cut, 0), 0);
  EXPECT_STREQ(cut, "10");
  char text[8];
  // BigArray holds two values, so index 2 is one past the end.
  EXPECT_EQ(OBJ_GetS(tree.bigArray, text, sizeof text, 2), PROPHANDLING_PROP_VAL_ID_OUT_OF_BOUNDS);
}

TEST_F(ObjValues, CutsStringsToTheBufferWithoutError) {
  char text[3] = {'x', 'x', 'x'};
  ASSERT_EQ(OBJ_GetS(tree.pixelFormat, text, sizeof text, 0), 0);
  EXPECT_STREQ(text, "Mo");
  // Cutting needs room for at least the terminator, so size 0 is an error rather than an empty
  // text.
  ExpectRefused(OBJ_GetS(tree.pixelFormat, text, 0, 0), -2029, "'bufSize' must not be 0");
}

TEST_F(ObjValues, ReadsConstantsAndRefusesValuesOutsideLimits) {
  int i = 0;
  ASSERT_EQ(OBJ_GetI(tree.width, &i, plMaxValue), 0);
  EXPECT_EQ(i, 4096);
  ASSERT_EQ(OBJ_GetI(tree.width, &i, plMinValue), 0);
  EXPECT_EQ(i, 16);
  ASSERT_EQ(OBJ_GetI(tree.width, &i, plStepWidth), 0);
  EXPECT_EQ(i, 8);
  // 8192 and the 8 below are both multiples of the step, so it is the limits 4096 and 16 that
  // refuse them.
  EXPECT_EQ(OBJ_SetI(tree.width, 8192, 0), PROPHANDLING_PROP_VAL_TOO_LARGE);
  EXPECT_EQ(OBJ_SetI(tree.width, 8, 0), PROPHANDLING_PROP_VAL_TOO_SMALL);
  int code = 0;
  EXPECT_NE(LastErrorText(&code), "");
  EXPECT_EQ(code, PROPHANDLING_PROP_VAL_TOO_SMALL);
  ASSERT_EQ(OBJ_GetI(tree.width, &i, 0), 0);
  EXPECT_EQ(i, 640);
  // A property with a dictionary takes just the values listed there, for Mode 0, 1 and 2.
  EXPECT_EQ(OBJ_SetI(tree.mode, 5, 0), PROPHANDLING_INVALID_PROP_VALUE);
}

// One row of the table of failing calls: what is called and the code it must give.
struct BadCall {
  const char* name;
  std::function<int(const ObjTree&)> call;
  int code;
};

TEST_F(ObjValues, ReportsTheObjectModelsCodeForBadCalls) {
  // Static, so that the lambdas in the table can write to them without capturing anything.
  static int i = 0;
  static double f = 0;
  static int64_t big = 0;
  static char text[8];
  const BadCall calls[] = {
      {"invalid handle read", [](const ObjTree&) { return OBJ_GetI(INVALID_ID, &i, 0); }, PROPHANDLING_LIST_ID_INVALID},
      {"invalid handle write", [](const ObjTree&) { return OBJ_SetF(INVALID_ID, 1.0, 0); }, PROPHANDLING_LIST_ID_INVALID},
      {"list as property", [](const ObjTree& t) { return OBJ_GetI(t.setting, &i, 0); }, PROPHANDLING_NOT_A_PROPERTY},
      {"method as property", [](const ObjTree& t) { return OBJ_SetI(t.calc, 1, 0); }, PROPHANDLING_NOT_A_PROPERTY},
      {"pointer from int", [](const ObjTree& t) {
         void* p = nullptr;
         return OBJ_GetP(t.width, &p, 0);
       }, PROPHANDLING_INVALID_PROP_VALUE_TYPE},
      {"int64 into pointer", [](const ObjTree& t) { return OBJ_SetI64(t.pointer, 1, 0); },
       PROPHANDLING_INVALID_PROP_VALUE_TYPE},
      {"index out of bounds", [](const ObjTree& t) { return OBJ_GetI(t.width, &i, 3); },
       PROPHANDLING_PROP_VAL_ID_OUT_OF_BOUNDS},
      {"array beyond the end", [](const ObjTree& t) {
         // Array has four values, so asking for five from index 0 runs past the end and the whole
         // call fails.
         int values[5];
         return OBJ_GetIArray(t.array, values, 5, 0);
       }, PROPHANDLING_PROP_VAL_ID_OUT_OF_BOUNDS},
      {"read-only int", [](const ObjTree& t) { return OBJ_SetI(t.readOnly, 8, 0); }, PROPHANDLING_NO_WRITE_RIGHTS},
      {"read-only array", [](const ObjTree& t) {
         const int values[] = {1};
         return OBJ_SetIArray(t.readOnly, values, 1, 0);
       }, PROPHANDLING_NO_WRITE_RIGHTS},
      {"read-only string", [](const ObjTree& t) { return OBJ_SetS(t.readOnly, "9", 0); }, PROPHANDLING_NO_WRITE_RIGHTS},
      {"read-only binary", [](const ObjTree& t) { return OBJ_SetBinary(t.readOnly, "ab", 2, 0); },
       PROPHANDLING_NO_WRITE_RIGHTS},
      {"null binary data", [](const ObjTree& t) { return OBJ_SetBinary(t.blob, nullptr, 4, 0); }, -2029},
      {"null binary size", [](const ObjTree& t) { return OBJ_GetBinaryEx(t.blob, text, nullptr, 0); }, -2029},
      {"dictionary entry of a plain int", [](const ObjTree& t) {
         return OBJ_GetIDictEntry(t.width, text, sizeof text, &i, 0);
       }, PROPHANDLING_PROP_TRANSLATION_TABLE_NOT_DEFINED},
      {"dictionary entry beyond the end", [](const ObjTree& t) {
         return OBJ_GetFDictEntry(t.fMode, text, sizeof text, &f, 2);
       }, -2029},
      {"dictionary entries of a plain int", [](const ObjTree& t) {
         // Width has no dictionary, which is reported as such and not as a wrong number of
         // entries.
         int values[1];
         return OBJ_GetIDictEntries(t.width, nullptr, 0, values, 1);
       }, PROPHANDLING_PROP_TRANSLATION_TABLE_NOT_DEFINED},
      {"dictionary entries of a string", [](const ObjTree& t) {
         int64_t values[1];
         return OBJ_GetI64DictEntries(t.pixelFormat, nullptr, 0, values, 1);
       }, PROPHANDLING_PROP_TRANSLATION_TABLE_NOT_DEFINED},
      {"formatted without size", [](const ObjTree& t) { return OBJ_GetSFormattedEx(t.width, text, nullptr, "", 0); },
       -2029},
      {"dictionary of a list", [](const ObjTree& t) { return OBJ_GetI64DictEntry(t.setting, text, 8, &big, 0); },
       PROPHANDLING_NOT_A_PROPERTY},
  };
  for (const BadCall& c : calls) {
    SCOPED_TRACE(c.name);
    // Replaces the last error with a known text, so the check below proves that this very call set
    // a new one.
    objmodelSetLastError(0, "before");
    EXPECT_EQ(c.call(tree), c.code);
    int code = 0;
    EXPECT_NE(LastErrorText(&code), "before");
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(ObjValues, MovesArraysInOneCall) {
  int values[4] = {};
  ASSERT_EQ(OBJ_GetIArray(tree.array, values, 4, 0), 0);
  EXPECT_EQ(std::vector<int>(values, values + 4), (std::vector<int>{1, 2, 3, 4}));
  const int update[] = {30, 40};
  // The last two arguments are count and start index: 30 and 40 land at positions 2 and 3, making
  // the array 1, 2, 30, 40. Reading three values from index 1 then gives 2, 30, 40.
  ASSERT_EQ(OBJ_SetIArray(tree.array, update, 2, 2), 0);
  ASSERT_EQ(OBJ_GetIArray(tree.array, values, 3, 1), 0);
  EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{2, 30, 40}));

  double fv[2] = {};
  const double fUpdate[] = {7.5, -1.25};
  ASSERT_EQ(OBJ_SetFArray(tree.fArray, fUpdate, 2, 0), 0);
  ASSERT_EQ(OBJ_GetFArray(tree.fArray, fv, 2, 0), 0);
  EXPECT_EQ(std::vector<double>(fv, fv + 2), (std::vector<double>{7.5, -1.25}));

  int64_t bv[2] = {};
  ASSERT_EQ(OBJ_GetI64Array(tree.bigArray, bv, 2, 0), 0);
  EXPECT_EQ(std::vector<int64_t>(bv, bv + 2), (std::vector<int64_t>{int64_t{1} << 33, -5}));
  const int64_t bUpdate[] = {int64_t{1} << 62};
  // Writes one value at index 1; 2^62 would not survive a detour through int or, with odd
  // neighbours, double.
  ASSERT_EQ(OBJ_SetI64Array(tree.bigArray, bUpdate, 1, 1), 0);
  ASSERT_EQ(OBJ_GetI64Array(tree.bigArray, bv, 2, 0), 0);
  EXPECT_EQ(bv[1], int64_t{1} << 62);
}

TEST_F(ObjValues, RefusesArraysWithoutValuesOrCount) {
  int values[1] = {};
  // The casts just provide some non-null pointer of the right type. The count is 0, so nothing is
  // read or written through it.
  const std::vector<std::function<int(bool)>> calls = {
      [&](bool null) { return OBJ_GetIArray(tree.array, null ? nullptr : values, 0, 0); },
      [&](bool null) { return OBJ_SetIArray(tree.array, null ? nullptr : values, 0, 0); },
      [&](bool null) { return OBJ_GetI64Array(tree.bigArray, null ? nullptr : reinterpret_cast<int64_t*>(values), 0, 0); },
      [&](bool null) { return OBJ_SetI64Array(tree.bigArray, null ? nullptr : reinterpret_cast<int64_t*>(values), 0, 0); },
      [&](bool null) { return OBJ_GetFArray(tree.fArray, null ? nullptr : reinterpret_cast<double*>(values), 0, 0); },
      [&](bool null) { return OBJ_SetFArray(tree.fArray, null ? nullptr : reinterpret_cast<double*>(values), 0, 0); },
  };
  for (size_t n = 0; n < calls.size(); ++n) {
    SCOPED_TRACE(n);
    // Pointer and count are both wrong here, and the pointer is reported, so it is checked first.
    ExpectRefused(calls[n](true), -2029, "Invalid value for 'pVal'(NULL)");
    ExpectRefused(calls[n](false), -2029, "'valCount' must not be 0");
  }
}

TEST_F(ObjValues, WritesAndReadsBinaryValuesWithZeroBytes) {
  // Zero bytes inside the data: anything that treated it as a C string would stop after the first
  // letter.
  const char data[] = {'a', '\0', 'b', '\0', 'c'};
  ASSERT_EQ(OBJ_SetBinary(tree.blob, data, sizeof data, 0), 0);
  unsigned int size = 0;
  ASSERT_EQ(OBJ_GetBinaryBufferSize(tree.blob, &size, 0), 0);
  EXPECT_EQ(size, sizeof data);
  unsigned int maxSize = 0;
  ASSERT_EQ(OBJ_GetBinaryBufferMaxSize(tree.blob, &maxSize), 0);
  EXPECT_GE(maxSize, size);

  char out[8] = {};
  // Goes in as the room in the buffer (8) and comes back as the number of bytes stored (5).
  size = sizeof out;
  ASSERT_EQ(OBJ_GetBinaryEx(tree.blob, out, &size, 0), 0);
  EXPECT_EQ(size, sizeof data);
  EXPECT_EQ(std::memcmp(out, data, sizeof data), 0);
  // Clears the first result, so the comparison below rests on what OBJ_GetBinary itself copies.
  std::memset(out, 0, sizeof out);
  ASSERT_EQ(OBJ_GetBinary(tree.blob, out, sizeof data, 0), 0);
  EXPECT_EQ(std::memcmp(out, data, sizeof data), 0);
  // Two bytes cannot hold five. Binary data is refused, not cut as strings are.
  size = 2;
  EXPECT_EQ(OBJ_GetBinaryEx(tree.blob, out, &size, 0), PROPHANDLING_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(OBJ_GetBinary(tree.blob, out, 2, 0), PROPHANDLING_INPUT_BUFFER_TOO_SMALL);
}

TEST_F(ObjValues, RendersValuesWithTheSizeProtocol) {
  size_t size = 0;
  // A null buffer asks for the size needed: six digits and the terminator make 7.
  ASSERT_EQ(OBJ_GetSFormattedEx(tree.width, nullptr, &size, "%06d", 0), 0);
  EXPECT_EQ(size, 7u);
  std::vector<char> buf(size);
  ASSERT_EQ(OBJ_GetSFormattedEx(tree.width, buf.data(), &size, "%06d", 0), 0);
  EXPECT_STREQ(buf.data(), "000640");
  // One byte short. The call fails but stores the needed 7 in size, so the caller can allocate and
  // try again.
  size = 6;
  EXPECT_EQ(OBJ_GetSFormattedEx(tree.width, buf.data(), &size, "%06d", 0), PROPHANDLING_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 7u);
  // Without a format, a value from a dictionary is rendered as its name.
  ASSERT_EQ(OBJ_GetSFormatted(tree.mode, buf.data(), buf.size(), nullptr, 0), 0);
  EXPECT_STREQ(buf.data(), "On");
  EXPECT_EQ(OBJ_GetSFormatted(tree.width, buf.data(), 3, "%d", 0), PROPHANDLING_INPUT_BUFFER_TOO_SMALL);

  char text[64];
  size = sizeof text;
  // The end index lies far past the array and is taken as its last value. The size comes back as
  // 8: seven characters and the terminator.
  ASSERT_EQ(OBJ_GetSArrayFormattedEx(tree.array, text, &size, nullptr, ";", 0, 0x7FFFFFFF, 0), 0);
  EXPECT_STREQ(text, "1;2;3;4");
  EXPECT_EQ(size, 8u);
  // Start and end index are both included, and a null delimiter puts a space between the values.
  ASSERT_EQ(OBJ_GetSArrayFormatted(tree.array, text, sizeof text, "%d", nullptr, 1, 2, 0), 0);
  EXPECT_STREQ(text, "2 3");
  EXPECT_EQ(OBJ_GetSArrayFormatted(tree.array, text, 4, "%d", nullptr, 0, 3, 0), PROPHANDLING_INPUT_BUFFER_TOO_SMALL);
  // A start index behind the end index is refused, not treated as an empty range.
  EXPECT_EQ(OBJ_GetSArrayFormatted(tree.array, text, sizeof text, "%d", nullptr, 2, 1, 0), -2029);
}

TEST_F(ObjValues, ReadsSingleDictionaryEntries) {
  char text[16];
  int value = -1;
  // Entries are addressed by position, not by value. The position starts at 0 and follows the
  // order of registration, so 2 is Continuous.
  ASSERT_EQ(OBJ_GetIDictEntry(tree.mode, text, sizeof text, &value, 2), 0);
  EXPECT_STREQ(text, "Continuous");
  EXPECT_EQ(value, 2);
  double f = 0;
  ASSERT_EQ(OBJ_GetFDictEntry(tree.fMode, text, sizeof text, &f, 1), 0);
  EXPECT_STREQ(text, "Full");
  EXPECT_DOUBLE_EQ(f, 1.0);
  int64_t big = 0;
  // Text and value are optional: this call skips the text with a null buffer of size 0, and the
  // last one below skips the value.
  ASSERT_EQ(OBJ_GetI64DictEntry(tree.bigMode, nullptr, 0, &big, 1), 0);
  EXPECT_EQ(big, int64_t{1} << 40);
  ASSERT_EQ(OBJ_GetIDictEntry(tree.mode, text, sizeof text, nullptr, 0), 0);
  EXPECT_STREQ(text, "Off");
}

TEST_F(ObjValues, TooSmallEntryBufferGetsValueButNoText) {
  char text[4] = "xyz";
  int value = -1;
  // Off needs four bytes. With three, the text buffer keeps its old content instead of a cut text,
  // while the value is still delivered despite the error.
  ExpectRefused(OBJ_GetIDictEntry(tree.mode, text, 3, &value, 0), -2031, "Input buffer too small");
  EXPECT_STREQ(text, "xyz");
  EXPECT_EQ(value, 0);
  ASSERT_EQ(OBJ_GetIDictEntry(tree.mode, text, 4, &value, 1), 0);
  EXPECT_STREQ(text, "On");
  EXPECT_EQ(value, 1);
}

TEST_F(ObjValues, ReadsWholeDictionaries) {
  unsigned int size = 0;
  // The whole-dictionary functions require the exact number of entries, so it is asked for first.
  ASSERT_EQ(OBJ_GetDictSize(tree.mode, &size), 0);
  ASSERT_EQ(size, 3u);
  char storage[3][16];
  char* texts[3] = {storage[0], storage[1], storage[2]};
  int values[3] = {-1, -1, -1};
  ASSERT_EQ(OBJ_GetIDictEntries(tree.mode, texts, 16, values, size), 0);
  EXPECT_STREQ(storage[0], "Off");
  EXPECT_STREQ(storage[1], "On");
  EXPECT_STREQ(storage[2], "Continuous");
  EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{0, 1, 2}));

  double fValues[2] = {};
  ASSERT_EQ(OBJ_GetFDictEntries(tree.fMode, nullptr, 0, fValues, 2), 0);
  EXPECT_EQ(std::vector<double>(fValues, fValues + 2), (std::vector<double>{0.5, 1.0}));
  int64_t bigValues[2] = {};
  // A null among the text pointers skips that one text. Small is left out and Huge goes to the
  // first storage row, while both values are delivered.
  char* someTexts[2] = {nullptr, storage[0]};
  ASSERT_EQ(OBJ_GetI64DictEntries(tree.bigMode, someTexts, 16, bigValues, 2), 0);
  EXPECT_STREQ(storage[0], "Huge");
  EXPECT_EQ(bigValues[1], int64_t{1} << 40);
}

TEST_F(ObjValues, DictionaryOfWrongSizeWritesNothing) {
  char storage[3][16] = {"a", "b", "c"};
  char* texts[3] = {storage[0], storage[1], storage[2]};
  int values[3] = {-1, -1, -1};
  // Two is too few and zero is no request for the size; both fail before anything is copied, which
  // the untouched first text and value show.
  EXPECT_EQ(OBJ_GetIDictEntries(tree.mode, texts, 16, values, 2), PROPHANDLING_SIZE_MISMATCH);
  EXPECT_EQ(OBJ_GetIDictEntries(tree.mode, texts, 16, values, 0), PROPHANDLING_SIZE_MISMATCH);
  EXPECT_STREQ(storage[0], "a");
  EXPECT_EQ(values[0], -1);
}

TEST_F(ObjValues, TooLongEntryTextIsSkippedAndTheRestCopied) {
  char storage[3][4] = {"a", "b", "c"};
  char* texts[3] = {storage[0], storage[1], storage[2]};
  int values[3] = {-1, -1, -1};
  // Four bytes fit Off and On but not Continuous. The long text is left out and its buffer keeps
  // its c, its value 2 is still written, and the call reports the error at the end.
  ExpectRefused(OBJ_GetIDictEntries(tree.mode, texts, 4, values, 3), -2031, "Input buffer too small");
  EXPECT_STREQ(storage[0], "Off");
  EXPECT_STREQ(storage[1], "On");
  EXPECT_STREQ(storage[2], "c");
  EXPECT_EQ(values[2], 2);
}

TEST_F(ObjValues, ConvertsEntryValuesToTheCallersType) {
  int value = 0;
  // Small is stored as a 64-bit 1 and fits an int, so it is converted.
  ASSERT_EQ(OBJ_GetIDictEntry(tree.bigMode, nullptr, 0, &value, 0), 0);
  EXPECT_EQ(value, 1);
  double values[3] = {};
  // The integer entries of Mode arrive as doubles; the number of entries must match here as well.
  ASSERT_EQ(OBJ_GetFDictEntries(tree.mode, nullptr, 0, values, 3), 0);
  EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{0.0, 1.0, 2.0}));
}

}  // namespace
}  // namespace zo::devhub::test
