// The context of one run of the C++ header generator, and the text helpers that keep device texts
// from breaking out of a comment, a string literal or an identifier.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zo {

// One class of the generated header: the members of one list.
struct CodeGenerationClass {
  bool hasSettingName = false;
  std::string indexPrefix;
  std::string documentation;
  std::string className;
  std::string initialisers;
  std::string locatorCode;
  std::string bindings;
  std::string members;
  std::set<std::string> identifiers;  // member identifiers taken in this class
  std::set<std::string> boundComponents;  // component names bound in this class
};

struct CodeGenerationContext {
  struct Enumeration {
    std::string text;
    std::string typeLetters;  // "I", "I64" or "F": which EnumProperty the block's typedef names
  };
  std::string layoutNamespace;
  std::string deviceNamespace;
  std::string includeGuard;
  std::string outputPath;
  std::map<std::string, Enumeration> enumerations;  // by base name; the first text of a name stays
  std::vector<CodeGenerationClass> classes;
  std::vector<std::string> trailingLines;
  std::set<std::string> classNames;   // class names taken
  std::set<std::string> enumerators;  // enumerator identifiers taken (they share the namespace)
};

namespace codegen {

// Text for a // comment: one line, no control characters, no line splice, no trigraph.
std::string CommentText(const std::string& text);
// The contents of a "..." literal: quotes, backslashes, '?' pairs and bytes outside printable ASCII
// escaped.
std::string StringLiteralText(const std::string& text);
// A C++ identifier made from a device text: other characters become '_', a leading digit or a
// reserved form gets a prefix, and keywords get a trailing '_'.
std::string Identifier(const std::string& text);
// The include guard of a path: its last part, "." as "_", "_" before inner upper-case letters, all
// upper case, "_" at the end; characters a macro name cannot hold become '_'.
std::string IncludeGuard(const std::string& path);
// The member identifier of a component name: first letter lower case unless the second is upper
// case, cut at '@'.
std::string MemberIdentifier(const std::string& componentName);
// An enumeration block: entries sorted by value, then name; enumerator names made unique within
// the context. namespaceText is the "zoORVANT::duzudav::<layout>::<device>" of the comment.
std::string EnumerationBlock(const std::string& name, std::vector<std::pair<std::string, int64_t>> entries,
                             const std::string& typeLetters, const std::string& namespaceText,
                             std::set<std::string>& enumerators);

}  // namespace codegen

}  // namespace zo
