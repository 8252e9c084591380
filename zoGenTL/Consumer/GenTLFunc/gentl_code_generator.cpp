// zo::CGenTLFunc: the C++ header generator of a device's feature lists ("CodeGeneration" list).
#include "gentl_code_generator.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string_view>

#include "device_torvik.h"
#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func.h"
#include "gentl_func_helpers.h"
#include "objmodel/objmodel.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

using namespace platform::genapi;

namespace codegen {

namespace {

const std::set<std::string>& Keywords() {
  static const std::set<std::string> keywords = {
      "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
      "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval",
      "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
      "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
      "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
      "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
      "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
      "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
      "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
      "wchar_t", "while", "xor", "xor_eq",
      // names the generated constructor uses itself
      "pDev", "index", "settingName", "locator", "oss",
      // macros of the generated header's lines for the Python and Java wrappers, defined there only
      "PYTHON_OR_JAVA_ONLY", "ENUM_PROPERTY", "INVALID_ID"};
  return keywords;
}

// Every macro the compiler and the C, C++ and POSIX headers define (and the kit's own headers), read
// from the preprocessor when the kit is built; sorted.
constexpr std::string_view kMacroNames[] = {
#include "gentl_macro_names.inc"
};
static_assert(std::is_sorted(std::begin(kMacroNames), std::end(kMacroNames)));

bool IsMacroName(const std::string& name) {
  return std::binary_search(std::begin(kMacroNames), std::end(kMacroNames), std::string_view(name));
}

bool IsIdentifierChar(unsigned char c) { return std::isalnum(c) != 0 || c == '_'; }

std::string Unique(const std::string& wanted, std::set<std::string>& taken) {
  std::string name = wanted;
  for (int n = 2; !taken.insert(name).second; ++n) name = wanted + "_" + std::to_string(n);
  return name;
}

}  // namespace

std::string CommentText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == '?' && !out.empty() && out.back() == '?') {
      out += " ?";  // no trigraph
    } else {
      out += ch;
    }
  }
  // A backslash at the end of a line would join the next line to the comment.
  while (!out.empty() && (out.back() == '\\' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string StringLiteralText(const std::string& text) {
  std::string out;
  char octal[8];
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '?' && i + 1 < text.size() && text[i + 1] == '?') {
      out += "?\\";  // no trigraph
    } else if (c < 0x20 || c >= 0x7F) {
      std::snprintf(octal, sizeof(octal), "\\%03o", unsigned(c));
      out += octal;
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string Identifier(const std::string& text) {
  std::string out;
  for (const char ch : text) out += IsIdentifierChar(static_cast<unsigned char>(ch)) ? ch : '_';
  if (out.empty()) return "unnamed";
  // Leading digits, "__" and "_X" are not ours to use.
  if (std::isdigit(static_cast<unsigned char>(out[0])) || out[0] == '_') out = "x" + out;
  while (Keywords().count(out) || IsMacroName(out)) out += "_";
  return out;
}

std::string IncludeGuard(const std::string& path) {
  std::string name = path;
  std::replace(name.begin(), name.end(), '\\', '#');
  std::replace(name.begin(), name.end(), '/', '#');
  const size_t cut = name.rfind('#');
  if (cut != std::string::npos) name = name.substr(cut + 1);
  std::replace(name.begin(), name.end(), '.', '_');
  std::string guard;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (i > 0 && c >= 'A' && c <= 'Z') guard += '_';
    guard += IsIdentifierChar(c) ? char(std::toupper(c)) : '_';
  }
  guard += '_';
  if (std::isdigit(static_cast<unsigned char>(guard[0])) || guard[0] == '_') guard = "ZO" + guard;
  return guard;
}

std::string MemberIdentifier(const std::string& componentName) {
  std::string name = componentName.substr(0, componentName.find('@'));
  if (name.size() > 1 && !(name[1] >= 'A' && name[1] <= 'Z')) name[0] = char(std::tolower(static_cast<unsigned char>(name[0])));
  return Identifier(name);
}

std::string EnumerationBlock(const std::string& name, std::vector<std::pair<std::string, int64_t>> entries,
                             const std::string& typeLetters, const std::string& namespaceText,
                             std::set<std::string>& enumerators) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  const std::string separator = "//-----------------------------------------------------------------------------\n";
  std::string text = separator + "enum T" + name + "\n" + separator + "{";
  bool first = true;
  for (const auto& [entryName, value] : entries) {
    std::string entry = entryName;
    std::replace(entry.begin(), entry.end(), '-', '_');
    const std::string enumerator = Unique(Identifier(name + "_" + entry), enumerators);
    // INT64_MIN has no literal of its own.
    const std::string literal = value == INT64_MIN ? "(-9223372036854775807LL - 1)" : std::to_string(value);
    text += (first ? "" : ",") + std::string("\n\t") + enumerator + " = " + literal;
    first = false;
  }
  text += "\n};\n\n";
  text += "/// \\brief Defines a property for values defined by <b>" + CommentText(namespaceText) + "::T" + name +
          "</b>.\n";
  text += "typedef EnumProperty" + typeLetters + "<T" + name + "> Property" + typeLetters + name + ";\n";
  return text;
}

}  // namespace codegen

namespace {

constexpr const char* kSeparator = "//-----------------------------------------------------------------------------\n";
constexpr int kCodeGenerationSlot = 13;

using codegen::CommentText;
using codegen::StringLiteralText;

std::string NamespaceText(const CodeGenerationContext& context) {
  return "zoORVANT::duzudav::" + context.layoutNamespace + "::" + context.deviceNamespace;
}

INode* NodeOfComponent(HOBJ component) {
  UParam out{};
  if (zoCompGetParam(component, cpUserData, nullptr, 0, &out, 1, 0) != 0) return nullptr;
  return static_cast<INode*>(out.value.pVal);
}

HOBJ NextSibling(HOBJ entry) {
  UParam out{};
  if (zoCompGetParam(entry, cpNextSibling, nullptr, 0, &out, 1, 0) != 0) return ComponentRef::kNoObject;
  return HOBJ(out.value.intVal);
}

bool IsLiveList(HOBJ h) {
  return h != ComponentRef::kNoObject && h != 0 && ComponentRef(h).isValid() && (ComponentRef(h).type() & ctList);
}

struct DictionaryEntries {
  std::vector<std::pair<std::string, int64_t>> integral;
  bool hasFractions = false;
};

DictionaryEntries ReadDictionary(HOBJ property) {
  DictionaryEntries dictionary;
  UParam size{};
  if (zoCompGetParam(property, cpDictSize, nullptr, 0, &size, 1, 0) != 0) return dictionary;
  for (int i = 0; i < size.value.intVal; ++i) {
    UParam in{};
    in.type = ptInt;
    in.value.intVal = i;
    UParam out[2] = {};
    if (zoCompGetParam(property, cpDictEntry, &in, 1, out, 2, 0) != 0) break;
    int64_t value = 0;
    if (out[1].type == ptDouble) {
      value = int64_t(out[1].value.doubleVal);
      if (double(value) != out[1].value.doubleVal) dictionary.hasFractions = true;
    } else if (out[1].type == ptInt64) {
      value = out[1].value.int64Val;
    } else {
      value = out[1].value.intVal;
    }
    dictionary.integral.emplace_back(out[0].value.pStr ? out[0].value.pStr : "", value);
  }
  return dictionary;
}

// The enumeration named name with its typedef over typeLetters; false when no typedef of that form
// exists (no entries, or the name is taken by a block of another form), the member then takes the
// plain property type.
bool AddEnumeration(CodeGenerationContext& context, const std::string& name,
                    const std::vector<std::pair<std::string, int64_t>>& entries, const std::string& typeLetters,
                    const std::string& propertyClass) {
  if (entries.empty()) return false;
  auto known = context.enumerations.find(name);
  if (known == context.enumerations.end()) {
    // The enumeration and its typedef share the namespace with the classes.
    const std::string enumType = "T" + name;
    const std::string typedefName = "Property" + typeLetters + name;
    if (context.classNames.count(enumType) || context.classNames.count(typedefName)) return false;
    context.classNames.insert({enumType, typedefName});
    const std::string text =
        codegen::EnumerationBlock(name, entries, typeLetters, NamespaceText(context), context.enumerators);
    known = context.enumerations.emplace(name, CodeGenerationContext::Enumeration{text, typeLetters}).first;
  }
  if (known->second.typeLetters != typeLetters) return false;
  context.trailingLines.push_back("PYTHON_OR_JAVA_ONLY( ENUM_PROPERTY( Property" + typeLetters + name + ", " +
                                  propertyClass + ", T" + name + ", " + NamespaceText(context) + ":: ) )");
  return true;
}

void AddBinding(CodeGenerationClass& record, const std::string& componentName, const std::string& memberType,
                const std::string& documentation) {
  std::string identifier = codegen::MemberIdentifier(componentName);
  if (identifier == record.className) identifier += "_";
  std::string unique = identifier;
  for (int n = 2; !record.identifiers.insert(unique).second; ++n) unique = identifier + "_" + std::to_string(n);
  record.initialisers += ",\n\t\t" + unique + "()";
  record.bindings += "\t\tlocator.bindComponent( " + unique + ", \"" + StringLiteralText(componentName) + "\" );\n";
  record.members += documentation + "\t" + memberType + " " + unique + ";\n";
}

std::string NodeDocumentation(INode* node) {
  std::string doc;
  const std::string tip = CommentText(node->GetToolTip());
  const std::string description = CommentText(node->GetDescription());
  if (!tip.empty()) doc += "\t/// \\brief " + tip + ".\n\t///\n";
  if (!description.empty()) doc += "\t/// " + description + "\n";
  return doc;
}

// The enumeration of an enumeration node, under its (identifier-safe) name; false without entries.
bool AddNodeEnumeration(CodeGenerationContext& context, IEnumeration* enumeration, const std::string& name) {
  NodeList_t entries;
  enumeration->GetEntries(entries);
  std::vector<std::pair<std::string, int64_t>> values;
  for (INode* n : entries) {
    CEnumEntryPtr entry = n;
    if (entry) values.emplace_back(entry->GetSymbolic(), entry->GetValue());
  }
  return AddEnumeration(context, name, values, "I64", "EnumPropertyI64");
}

bool FoundBelow(HOBJ list, const std::string& name) {
  HOBJ found = -1;
  return zoPropListFindComp(&found, list, name.c_str(), 0, INT_MAX, 0) == 0 && found != -1;
}

// The outermost list above list (list itself at the top).
HOBJ TopList(HOBJ list) {
  for (int depth = 0; depth < 64; ++depth) {
    UParam out{};
    if (zoCompGetParam(list, cpParent, nullptr, 0, &out, 1, 0) != 0 || out.value.hObj == -1 || out.value.hObj == list)
      break;
    list = out.value.hObj;
  }
  return list;
}

void AddGenApiMember(CodeGenerationClass& record, CodeGenerationContext& context, INode* node, HOBJ list) {
  const std::string nodeName = node->GetName();
  const std::string enumName = codegen::Identifier(nodeName);
  std::string componentName = nodeName;
  std::string type;
  switch (node->GetPrincipalInterfaceType()) {
    case intfIInteger:
      type = "PropertyI64";
      break;
    case intfIBoolean:
      type = AddEnumeration(context, enumName, {{"0", 0}, {"1", 1}}, "I", "EnumPropertyI") ? "PropertyI" + enumName
                                                                                            : "PropertyI";
      break;
    case intfICommand:
      type = "Method";
      componentName += "@i";
      break;
    case intfIFloat:
      type = "PropertyF";
      break;
    case intfIString:
    case intfIRegister:
      type = "PropertyS";
      break;
    case intfIEnumeration: {
      CEnumerationPtr enumeration = node;
      type = enumeration && AddNodeEnumeration(context, enumeration, enumName) ? "PropertyI64" + enumName
                                                                                : "PropertyI64";
      break;
    }
    default:
      // A node of no known type gets no member: a type name that does not exist would not compile.
      record.members += "\t// " + CommentText(nodeName) + ": UNKNOWN-DATA_TYPE\n";
      return;
  }
  // A feature of several categories is a component in one list only: the member goes where the locator finds
  // it, once.
  if (!record.boundComponents.insert(componentName).second) return;
  if (!FoundBelow(list, componentName) && FoundBelow(TopList(list), componentName)) return;
  AddBinding(record, componentName, type, NodeDocumentation(node));
}

void WalkCategory(CodeGenerationClass& record, CodeGenerationContext& context, INode* categoryNode, HOBJ list,
                  int depth) {
  CCategoryPtr category = categoryNode;
  if (!category || depth > 64) return;
  FeatureList_t features;
  category->GetFeatures(features);
  for (IValue* feature : features) {
    INode* node = feature->GetNode();
    if (node->GetPrincipalInterfaceType() == intfICategory) {
      WalkCategory(record, context, node, list, depth + 1);
    } else {
      AddGenApiMember(record, context, node, list);
    }
  }
}

void AddComponentMember(CodeGenerationClass& record, CodeGenerationContext& context, HOBJ component) {
  ComponentRef c(component);
  const std::string name = c.name();
  const std::string enumName = codegen::Identifier(name);
  INode* node = NodeOfComponent(component);
  CEnumerationPtr nodeEnumeration = node;
  const int type = c.type();
  std::string suffix;
  if (nodeEnumeration) {
    if (AddNodeEnumeration(context, nodeEnumeration, enumName)) suffix = enumName;
  } else if (type == ctPropInt || type == ctPropInt64) {
    const DictionaryEntries dictionary = ReadDictionary(component);
    const bool is64 = type == ctPropInt64;
    if (AddEnumeration(context, enumName, dictionary.integral, is64 ? "I64" : "I",
                       is64 ? "EnumPropertyI64" : "EnumPropertyI"))
      suffix = enumName;
  }
  // Float dictionaries get no enumeration: enumerators hold integers only, and a float property
  // over an enumeration type does not exist.
  std::string memberType;
  switch (type) {
    case ctPropInt:
      // The block of an enumeration node is a 64-bit one: an int32 mirror of it stays plain.
      memberType = nodeEnumeration ? "PropertyI" : "PropertyI" + suffix;
      break;
    case ctPropInt64:
      memberType = "PropertyI64" + suffix;
      break;
    case ctPropFloat:
      memberType = "PropertyF";
      break;
    case ctPropPtr:
      memberType = "PropertyPtr";
      break;
    case ctPropString:
      memberType = "PropertyS";
      break;
    case ctList:
      memberType = "ComponentList";
      break;
    case ctMeth:
      memberType = "Method";
      break;
    default:
      record.members += "\t// " + CommentText(name) + ": UNKNOWN-DATA_TYPE\n";
      return;
  }
  std::string doc;
  if (node) {
    doc = NodeDocumentation(node);
  } else {
    const std::string text = CommentText(c.getStringParam(cpDocString));
    if (!text.empty()) doc = "\t/// " + text + "\n";
  }
  AddBinding(record, name, memberType, doc);
}

void WalkList(CodeGenerationClass& record, CodeGenerationContext& context, HOBJ list, int depth) {
  if (depth > 64) return;
  for (HOBJ entry = ComponentRef(list).firstChild(); entry != ComponentRef::kNoObject && ComponentRef(entry).isValid();
       entry = NextSibling(entry)) {
    if (ComponentRef(entry).type() & ctList) {
      WalkList(record, context, entry, depth + 1);
    } else {
      AddComponentMember(record, context, entry);
    }
  }
}

std::string InstallationDirectory() {
  for (const char* variable : {"ZOORVANT_DUZUDAV_DIR", "ZOORVANT_DUZUDAV_SOURCE_DIR"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return std::string();
}

void WriteClass(std::ostream& out, const CodeGenerationClass& c, const CodeGenerationContext& context) {
  out << kSeparator << "/// \\brief " << CommentText(c.documentation) << "\n"
      << "class " << c.className << " : public zoORVANT::duzudav::ComponentCollection\n"
      << kSeparator << "{\npublic:\n"
      << "\t/// \\brief Constructs a new <b>zoORVANT::duzudav::" << context.layoutNamespace << "::"
      << context.deviceNamespace << "::" << c.className << "</b> object.\n"
      << "\texplicit " << c.className
      << "(\t/// A pointer to a <b>zoORVANT::duzudav::Device</b> object obtained from a "
         "<b>zoORVANT::duzudav::DeviceManager</b> object.\n"
      << "\t\t\t\t\t\t\tzoORVANT::duzudav::Device* pDev";
  if (!c.indexPrefix.empty()) {
    out << ",\n\t\t\t\t\t\t\t/// The \\a index of the instance this object shall be created for. Passing an invalid "
           "index will raise an exception.\n\t\t\t\t\t\t\tint index";
  }
  if (c.hasSettingName) {
    out << ",\n"
        << "\t\t\t\t\t\t\t/// The name of the driver internal setting to access with this instance.\n"
        << "\t\t\t\t\t\t\t/// A list of valid setting names can be obtained by a call to\n"
        << "\t\t\t\t\t\t\t/// <b>zoORVANT::duzudav::FunctionInterface::getAvailableSettings</b>, new\n"
        << "\t\t\t\t\t\t\t/// settings can be created with the function\n"
        << "\t\t\t\t\t\t\t/// <b>zoORVANT::duzudav::FunctionInterface::createSetting</b>\n"
        << "\t\t\t\t\t\t\tconst std::string& settingName = \"Base\"";
  }
  out << " ) : zoORVANT::duzudav::ComponentCollection(pDev)" << c.initialisers << "\n\t{\n"
      << c.locatorCode << c.bindings << "\t}\n"
      << "\t// *INDENT-OFF*\n\tPYTHON_OR_JAVA_ONLY(%immutable;)\n\t// *INDENT-ON*\n"
      << c.members << "\t// *INDENT-OFF*\n\tPYTHON_OR_JAVA_ONLY(%mutable;)\n\t// *INDENT-ON*\n"
      << "};\n\n";
}

std::string HeaderText(const CodeGenerationContext& context) {
  std::ostringstream out;
  const std::string& guard = context.includeGuard;
  out << kSeparator << "#ifndef " << guard << "\n#ifndef DOXYGEN_SHOULD_SKIP_THIS\n#\tdefine " << guard << " "
      << guard << "\n#endif // #ifndef DOXYGEN_SHOULD_SKIP_THIS\n"
      << kSeparator << "// AUTOMATICALLY GENERATED CODE. DO NOT EDIT!!!\n\n"
      << "#include <zoORVANT_CPP/zoORVANT_duzudav.h>\n\n"
      << "namespace zoORVANT {\n\tnamespace duzudav {\n\t\tnamespace " << context.layoutNamespace
      << " {\n\t\t\tnamespace " << context.deviceNamespace << " {\n\n";
  std::string typedefs;
  for (const auto& [name, enumeration] : context.enumerations) {
    out << enumeration.text << "\n";
    typedefs += "\ttypedef enum T" + name + " T" + name + ";\n";
  }
  out << "\n#if !defined(DOXYGEN_SHOULD_SKIP_THIS) && !defined(WRAP_ANY)\n"
      << typedefs << "#endif // #if !defined(DOXYGEN_SHOULD_SKIP_THIS) && !defined(WRAP_ANY)\n\n";
  for (const CodeGenerationClass& c : context.classes) WriteClass(out, c, context);
  out << "\t\t\t} // namespace " << context.deviceNamespace << "\n\t\t} // namespace " << context.layoutNamespace
      << "\n\t} // namespace duzudav\n} // namespace zoORVANT\n\n";
  for (const std::string& line : context.trailingLines) out << line << "\n";
  out << "\n#endif // " << guard << "\n";
  return out.str();
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void CGenTLFunc::CreateCodeGenerationList() {
  m_deviceNamespace = "Device";
  if (m_pRemoteDeviceAdapter) {
    CDeviceInfoPtr info = m_pRemoteDeviceAdapter->nodeMap()._Ptr();
    if (info) {
      Version_t version;
      info->GetDeviceVersion(version);
      m_deviceNamespace = FormatString("%s_%s_%d", std::string(info->GetVendorName()).c_str(),
                                       std::string(info->GetModelName()).c_str(), int(version.Major));
    }
  }
  const std::string layout = m_pDevice ? ComponentRef(SlotOf(m_pDevice->entryList(), desInterfaceLayout)).readS()
                                       : std::string("GenICam");
  ComponentRef list = ComponentRef(m_pCDriver->GetSystemBaseList())
                          .createList("CodeGeneration", 0, cfReadAccess, kCodeGenerationSlot);
  list.setVisibility(cvGuru).setDocString(
      "This list contains features that can be used to create C++ wrapper code classes from the GenICam XML file "
      "used to open this device for the interface layout used for opening.");
  m_codeGenerationOutputFileName = FormatString("%s/zoORVANT_CPP/zoORVANT_duzudav_%s_%s.h",
                                                InstallationDirectory().c_str(), codegen::Identifier(layout).c_str(),
                                                codegen::Identifier(m_deviceNamespace).c_str());
  list.registerProperty("OutputFileName", vtString, cfReadAccess | cfWriteAccess | cfFixedSize, 1, std::string(), 0)
      .writeS(m_codeGenerationOutputFileName)
      .setRepresentation(crFileName)
      .setVisibility(cvGuru)
      .setDocString(
          "This property must contain a valid file name when starting the code generation process. After a "
          "successful code generation this file will contain all the generated wrapper code. Please note that the "
          "default path and file name used here might need adjustment on some systems as you might not have write "
          "rights at this location.");
  const UParam self = ObjectHandlerParam(this);
  list.registerMethod("GenerateCode", "i", GenerateCodeStub, &self, 1, 0, 1)
      .setVisibility(cvGuru)
      .setDocString(
          "Calling this function will create wrapper code that maps GenICam features to Orvant Duzudav properties. "
          "Please note that the default path and file name used by 'OutputFileName' might need adjustment on some "
          "systems as you might not have write rights at this location.");
  list.registerProperty("LastResult", vtString, cfReadAccess | cfFixedSize, 1, std::string(), 2)
      .setVisibility(cvGuru)
      .setDocString("This property will contain the result of the last code generation run.");
  m_hCodeGenerationList = list.handle();
}

int64_t CGenTLFunc::GenerateCodeStub(HOBJ method, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*,
                                     unsigned int) {
  return ObjectHandlerCall(&CGenTLFunc::OnGenerateCode, int(method), defaults, defaultCount);
}

void CGenTLFunc::GenerateLocatorCode(HOBJ list, CodeGenerationContext& context, const std::string& locatorType,
                                     const std::string& indexPrefix, const std::string& className) {
  CodeGenerationClass record;
  record.indexPrefix = indexPrefix;
  record.hasSettingName = locatorType == "dltSetting";
  record.locatorCode = "\t\tzoORVANT::duzudav::DeviceComponentLocator locator(pDev, " + locatorType +
                       (record.hasSettingName ? ", settingName" : "") + ");\n";
  const bool valid = IsLiveList(list);
  const std::string listName = valid ? ComponentRef(list).name() : std::string();
  if (!indexPrefix.empty()) {
    record.locatorCode += "\t\tstd::ostringstream oss;\n\t\toss << \"" + StringLiteralText(indexPrefix) +
                          "\" << index;\n"
                          "\t\tlocator = zoORVANT::duzudav::DeviceComponentLocator(locator.findComponent( oss.str() ));\n";
  } else {
    record.locatorCode += "\t\tlocator = zoORVANT::duzudav::DeviceComponentLocator(locator.findComponent( \"" +
                          StringLiteralText(listName) + "\" ));\n";
  }
  // Two lists of one name would give two classes of one name.
  const std::string wanted = codegen::Identifier(className.empty() ? (valid ? listName : "List") : className);
  std::string unique = wanted;
  for (int n = 2; !context.classNames.insert(unique).second; ++n) unique = wanted + "_" + std::to_string(n);
  record.className = unique;
  if (valid) {
    record.documentation = ComponentRef(list).getStringParam(cpDocString);
    INode* category = NodeOfComponent(list);
    if (category && category->GetPrincipalInterfaceType() == intfICategory) {
      WalkCategory(record, context, category, list, 0);
    } else {
      WalkList(record, context, list, 0);
    }
  }
  context.classes.push_back(std::move(record));
}

int CGenTLFunc::OnGenerateCode(HOBJ method) {
  const char* function = "zo::CGenTLFunc::OnGenerateCode";
  const HOBJ first = HOBJ(uint32_t(method) & 0xFFFF0000u);
  const HOBJ lastResult = HOBJ(uint32_t(first) | 2u);
  auto result = [&](const std::string& text) {
    try {
      ComponentRef(lastResult).writeS(text);
    } catch (const Ezo&) {
      // The result text is a courtesy; the call's code says what happened.
    }
  };
  try {
    CodeGenerationContext context;
    context.outputPath = ComponentRef(first).readS();
    if (context.outputPath.empty()) throw EInvalidInputParameter("No file name specified");
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(context.outputPath.c_str(), "w"));
    if (!file) {
      throw EInvalidInputParameter(FormatString("Failed to create file %s (%s)", context.outputPath.c_str(),
                                                std::strerror(errno)));
    }
    context.includeGuard = codegen::IncludeGuard(context.outputPath);
    const HOBJ layoutEntry = m_pDevice ? SlotOf(m_pDevice->entryList(), desInterfaceLayout) : ComponentRef::kNoObject;
    if (layoutEntry == ComponentRef::kNoObject) throw EComponentNotFound("The device entry has no 'InterfaceLayout'");
    context.layoutNamespace = codegen::Identifier(ComponentRef(layoutEntry).readS());
    context.deviceNamespace = codegen::Identifier(m_deviceNamespace.empty() ? "Device" : m_deviceNamespace);
    if (IsLiveList(m_hInfoList)) GenerateLocatorCode(m_hInfoList, context, "dltInfo", "");
    for (unsigned slot : {5u, 6u}) {
      const HOBJ list = SlotOf(m_pCDriver->GetSystemBaseList(), slot);
      if (IsLiveList(list)) GenerateLocatorCode(list, context, "dltSystemSettings", "");
    }
    AddCustomCodeGeneratorLists(context);
    const std::string text = HeaderText(context);
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0) {
      throw EInvalidInputParameter(FormatString("Failed to write file %s (%s)", context.outputPath.c_str(),
                                                std::strerror(errno)));
    }
    if (std::fclose(file.release()) != 0) {
      throw EInvalidInputParameter(FormatString("Failed to write file %s", context.outputPath.c_str()));
    }
    result("Successfully generated code. Result has been written to file " + context.outputPath);
    return 0;
  } catch (const Ezo& e) {
    result(e.message());
    return ReportDriverError(GetLog(), function, __LINE__, e.code(), e.message());
  } catch (const GenericException& e) {
    result(e.GetDescription());
    return ReportDriverError(GetLog(), function, __LINE__, kDMR_INTERNAL_ERROR, e.GetDescription());
  }
}

}  // namespace zo
