// The text helpers of the C++ header generator: include guards, identifiers, comments and literals.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gentl_code_generator.h"

namespace {

using namespace zo::codegen;

// The guard is built from the text after the last slash of either kind. A change from lower to
// upper case starts a new word, so MyFile becomes MY_FILE, and other characters turn into
// underscores. A macro name cannot begin with a digit, hence the ZO in front of 9_H_.
TEST(CodeGeneratorText, IncludeGuardComesFromTheLastPartOfThePath) {
  struct Case {
    const char* path;
    const char* guard;
  };
  for (const Case& c : {Case{"MyFile.h", "MY_FILE_H_"}, Case{"/a/b/MyFile.h", "MY_FILE_H_"},
                        Case{"a\\b/MyFile.h", "MY_FILE_H_"}, Case{"my.file.hpp", "MY_FILE_HPP_"},
                        Case{"my-file h.h", "MY_FILE_H_H_"}, Case{"9.h", "ZO9_H_"}, Case{"", "ZO_"}}) {
    EXPECT_EQ(IncludeGuard(c.path), c.guard) << c.path;
  }
}

// A leading digit or underscore gets an x in front, and a name that is already a keyword or a
// macro gets an underscore behind it, since a macro would otherwise be expanded inside the
// generated header.
TEST(CodeGeneratorText, IdentifiersAreValidAndNoKeywords) {
  struct Case {
    const char* name;
    const char* identifier;
  };
  for (const Case& c : {Case{"Width", "Width"}, Case{"my-feature", "my_feature"}, Case{"9lives", "x9lives"},
                        Case{"class", "class_"}, Case{"__LINE__", "x__LINE__"}, Case{"_Gain", "x_Gain"},
                        Case{"", "unnamed"}, Case{"a b\"c", "a_b_c"}, Case{"pDev", "pDev_"},
                        // standard and compiler macros
                        Case{"NULL", "NULL_"}, Case{"EOF", "EOF_"}, Case{"errno", "errno_"},
                        Case{"INT_MAX", "INT_MAX_"}, Case{"linux", "linux_"}, Case{"assert", "assert_"},
                        // POSIX macros
                        Case{"EINTR", "EINTR_"}, Case{"LITTLE_ENDIAN", "LITTLE_ENDIAN_"},
                        Case{"PATH_MAX", "PATH_MAX_"}, Case{"SOCK_STREAM", "SOCK_STREAM_"},
                        // function-like macros of the C library's other headers
                        Case{"major", "major_"}, Case{"minor", "minor_"}, Case{"makedev", "makedev_"},
                        Case{"bswap_32", "bswap_32_"}}) {
    EXPECT_EQ(Identifier(c.name), c.identifier) << c.name;
  }
  EXPECT_EQ(MemberIdentifier("Enable"), "enable");
  EXPECT_EQ(MemberIdentifier("TLParamsLocked"), "TLParamsLocked");
  // The part from the @ on is dropped before the first letter is lowered.
  EXPECT_EQ(MemberIdentifier("AcquisitionStart@i"), "acquisitionStart");
  // The check for taken names runs on the lowered name: Delete is harmless as it stands, delete is
  // a keyword.
  EXPECT_EQ(MemberIdentifier("Delete"), "delete_");
  EXPECT_EQ(MemberIdentifier("NULL"), "NULL_");
  EXPECT_EQ(MemberIdentifier("Major"), "major_");
}

TEST(CodeGeneratorText, CommentsStayOnOneLineAndLiteralsAreEscaped) {
  EXPECT_EQ(CommentText("a\nb\r\n#error x"), "a b  #error x");
  // A backslash at the end of a // comment would pull the next line of code into the comment.
  EXPECT_EQ(CommentText("ends with \\"), "ends with");
  EXPECT_EQ(CommentText("what?\?/"), "what? ?/");
  // Octal escapes end after three digits. A hexadecimal \x0a followed by the d would be read as
  // one longer escape.
  EXPECT_EQ(StringLiteralText("a\"b\\c\nd?\?/"), "a\\\"b\\\\c\\012d?\\?/");
  EXPECT_EQ(StringLiteralText("\xc2\xb5s"), "\\302\\265s");
}

TEST(CodeGeneratorText, EnumerationBlockSortsAndKeepsEnumeratorsUnique) {
  std::set<std::string> taken;
  // Enumerators are ordered by value, so Off with 0 comes before On with 1 although it was passed
  // second.
  const std::string block = EnumerationBlock("Mode", {{"On", 1}, {"Off", 0}, {"Up-Down", 1}}, "I", "ns", taken);
  EXPECT_NE(block.find("enum TMode\n"), std::string::npos);
  EXPECT_NE(block.find("{\n\tMode_Off = 0,\n\tMode_On = 1,\n\tMode_Up_Down = 1\n};"), std::string::npos) << block;
  EXPECT_NE(block.find("typedef EnumPropertyI<TMode> PropertyIMode;\n"), std::string::npos);
  // The set taken is shared with the first block, which already holds Mode_Up_Down, so this one
  // becomes Mode_Up_Down_2. INT64_MIN is written as a subtraction because 9223372036854775808 does
  // not fit a long long literal.
  const std::string other = EnumerationBlock("Mode_Up", {{"Down", 2}, {"Low", INT64_MIN}}, "I64", "ns", taken);
  EXPECT_NE(other.find("\tMode_Up_Low = (-9223372036854775807LL - 1),\n\tMode_Up_Down_2 = 2\n"), std::string::npos)
      << other;
}

}  // namespace
