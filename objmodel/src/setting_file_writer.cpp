// Writes a list as the XML text of a setting, every text escaped.
#include "setting_file_writer.h"

#include "platform/module.h"
#include "prop_list.h"
#include "property.h"
#include "setting_log.h"
#include "setting_xml_escape.h"
#include "value_text.h"

namespace zo {
namespace {

// Renders a property list, and the entries below it that pass the flag filter, into one string
// without touching the disk. buildXMLSetting creates a SettingWriter for a single call; build
// emits the header and root tag, then walks the live slots and descends into nested lists by
// recursion. The methods append to the shared m_out in document order, so a tag's attributes must
// be added before the code that writes its closing '>'. The storage flags, fixed at construction,
// decide which components, attributes and inner elements appear.
const char* constantName(int id) {
  switch (id) {
    case kConstMax:
      return "Max";
    case kConstMin:
      return "Min";
    case kConstStep:
      return "Inc";
    case kConstDefault:
      return "Default";
    case kConstMaxBinarySize:
      return "MaxBinaryBufferSize";
    default:
      return nullptr;
  }
}

// The address of a function in this code leads to the module that contains it, which need not be
// the running executable. The static local makes the lookup happen once, on first use.
const platform::FileVersion& libraryVersion() {
  static const platform::FileVersion version = platform::ReadFileVersion(
      platform::ModulePathOfAddress(reinterpret_cast<const void*>(&buildXMLSetting)));
  return version;
}

class SettingWriter {
 public:
  explicit SettingWriter(int storageFlags) : m_flags(storageFlags) {}

  std::string build(CPropList& list) {
    m_out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    writeRootStart(list);
    writeTextFeatures(list);
    writeListEntries(list);
    m_out += "</PropList>\n";
    // The move hands the buffer over; returning a member by name would copy the whole text.
    return std::move(m_out);
  }

 private:
  bool has(int flag) const { return (m_flags & flag) != 0; }

  // Values are escaped here, so callers pass raw text. The element and attribute names go out as
  // they are and must already be valid XML names.
  void attribute(const char* name, const std::string& value) {
    m_out += ' ';
    m_out += name;
    m_out += "=\"";
    m_out += escapeXMLAttribute(value);
    m_out += '"';
  }
  void attribute(const char* name, long long value) { attribute(name, std::to_string(value)); }

  void writeRootStart(CPropList& list) {
    CPropList* owner = list.ownerList();
    int flags = list.flags();
    // The owner can hold further flags for the slot this list sits in; they are merged so that the
    // root tag shows the combined state.
    if (owner && list.index() != kNoIndex) flags |= owner->componentFlags(list.index());
    m_out += "<PropList";
    if (!list.contentDescriptor().empty()) attribute("contentDescriptor", list.contentDescriptor());
    attribute("name", list.name());
    if (!has(sfNoDefault)) attribute("default", 0);
    // A root carries either a content descriptor or a position, never both.
    if (list.contentDescriptor().empty()) attribute("position", list.index());
    attribute("flags", flags);
    attribute("size", static_cast<long long>(list.slotCount()));
    attribute("parent", list.baseList() ? list.baseList()->name() : std::string("none"));
    const auto& version = libraryVersion();
    // A negative major number means the version could not be read. The three attributes are then
    // left out and the export goes on with a logged error.
    if (version[0] >= 0) {
      attribute("versionMajor", version[0]);
      attribute("versionMinor", version[1]);
      attribute("versionRelease", version[2]);
    } else {
      settingError("%s: ERROR!!! Cannot obtain version info from library.\n",
                   "zo::CSetting::buildXMLSetting");
    }
    m_out += ">\n";
  }

  void writeTextFeatures(const CComponent& component) {
    const auto& shared = component.shared();
    if (has(sfDocStrings) && !shared.docString().empty()) writeEmptyElement("DocString", shared.docString());
    if (has(sfDisplayNames) && !shared.displayName().empty())
      writeEmptyElement("DisplayName", shared.displayName());
  }

  void writeEmptyElement(const char* element, const std::string& value) {
    m_out += '<';
    m_out += element;
    attribute("value", value);
    m_out += "></";
    m_out += element;
    m_out += ">\n";
  }

  // The order of the tests matters: the serialize ban beats every storage flag, and methods are
  // decided by sfExtended alone before write access is considered. The caller passes the
  // component's own flags combined with those the list holds for its slot.
  bool takesPart(const CComponent& component, int effectiveFlags) const {
    if (effectiveFlags & cfDisallowSerialize) return false;
    if (has(sfSkipInvisible) && (effectiveFlags & cfInvisible)) return false;
    if (component.isMethod()) return has(sfExtended);
    return has(sfIncludeReadOnly) || (effectiveFlags & cfWriteAccess);
  }

  void writeListEntries(CPropList& list) {
    for (size_t i = 0; i < list.slotCount(); ++i) {
      // Empty slots are skipped but not closed up: with slots 0 and 2 live, the entries carry
      // positions 0 and 2, and the list's size still counts all slots.
      if (!list.isLive(i)) continue;
      const auto index = static_cast<uint16_t>(i);
      CComponent& component = *list.slot(i)->component;
      // Rejecting a list here drops its whole subtree, even entries that would pass on their own.
      if (!takesPart(component, component.flags() | list.componentFlags(index))) continue;
      writeComponent(list, index, component);
    }
  }

  void writeComponent(CPropList& list, uint16_t index, CComponent& component) {
    writeComponentEnd(writeComponentStart(list, index, component));
  }

  // Start tag, inner elements and, for a list, its entries; returns the element name.
  const char* writeComponentStart(CPropList& list, uint16_t index, CComponent& component) {
    // A component that is neither a list nor a property is written as a method, here and in the
    // branches below.
    const char* element = component.isList() ? "PropList" : component.isProperty() ? "Property" : "Method";
    m_out += '<';
    m_out += element;
    attribute("name", component.name());
    if (!has(sfNoDefault)) attribute("default", list.isDefaultAt(index) ? 1 : 0);
    if (!has(sfCompact)) {
      attribute("position", index);
      attribute("flags", component.flags());
    }
    // The start tag is still open at this point. Each branch adds the attributes of its own kind
    // and then closes it, so nothing may write element content before this.
    if (component.isList()) {
      writeListBody(static_cast<CPropList&>(component));
    } else if (component.isProperty()) {
      writePropertyBody(static_cast<CProperty&>(component));
    } else {
      m_out += " >\n";
      writeTextFeatures(component);
    }
    return element;
  }

  void writeComponentEnd(const char* element) {
    m_out += "</";
    m_out += element;
    m_out += ">\n";
  }

  // Calls writeListEntries again for the nested list, so the recursion goes as deep as the lists
  // nest.
  void writeListBody(CPropList& list) {
    if (!has(sfCompact)) attribute("size", static_cast<long long>(list.slotCount()));
    attribute("parent", list.baseList() ? list.baseList()->name() : std::string("none"));
    m_out += ">\n";
    writeTextFeatures(list);
    writeListEntries(list);
  }

  void writePropertyBody(CProperty& property) {
    // sfCompact normally drops the size, but sfExtended brings it back; the value type below is
    // written in either case.
    if (!has(sfCompact) || has(sfExtended)) attribute("size", property.valueCount());
    if (!has(sfCompact)) attribute("formatString", property.formatString());
    attribute("valType", property.valueType());
    m_out += ">\n";
    if (has(sfTranslationDict)) writeDictionary(property);
    if (has(sfConstants)) writeConstants(property);
    // sfNoValues leaves out the Value elements only; dictionary, constants and texts still follow
    // their own flags.
    if (!has(sfNoValues))
      for (uint32_t i = 0; i < property.valueCount(); ++i)
        writeValue(i, property.getValAsString(nullptr, static_cast<int>(i)));
    writeTextFeatures(property);
  }

  void writeDictionary(const CProperty& property) {
    const auto& shared = property.propShared();
    for (const auto& entry : shared.dictionary()) {
      m_out += "<TranslationDictEntry";
      attribute("key", entry.text);
      // The value goes through the property's own type and format string, as the constants below
      // do.
      attribute("value", formatVal(property.valueType(), entry.value, entry.stringValue,
                                   property.formatString().c_str()));
      m_out += "></TranslationDictEntry>\n";
    }
  }

  void writeConstants(const CProperty& property) {
    for (const auto& [id, cell] : property.propShared().constants()) {
      m_out += "<ConstantsDictEntry";
      const char* name = constantName(id);
      // Names are used only with sfExtended; an id that constantName does not know keeps its
      // number even then.
      if (has(sfExtended) && name)
        attribute("key", std::string(name));
      else
        attribute("key", id);
      // On a string property this constant is a byte limit, not a string, so the integer is
      // written directly instead of being formatted as the property's type.
      if (id == kConstMaxBinarySize && property.valueType() == vtString)
        attribute("value", cell.intVal);
      else
        attribute("value",
                  formatVal(property.valueType(), cell, std::string(), property.formatString().c_str()));
      m_out += "></ConstantsDictEntry>\n";
    }
  }

  // Texts with markup characters or line structure go into the element; the rest into val.
  void writeValue(uint32_t index, const std::string& text) {
    m_out += "<Value";
    attribute("index", index);
    // XML parsers turn a literal tab or newline in an attribute into a space, while element
    // content keeps it. So "a b" becomes val="a b", but a text with a line break goes between the
    // tags. A double quote alone does not force content.
    if (text.find_first_of("\t\n<>&") == std::string::npos) {
      attribute("val", text);
      m_out += '>';
    } else {
      m_out += '>';
      m_out += escapeXMLContent(text);
    }
    m_out += "</Value>\n";
  }

  int m_flags;
  std::string m_out;
};

}  // namespace

std::string buildXMLSetting(CPropList& list, int storageFlags) {
  return SettingWriter(storageFlags).build(list);
}

}  // namespace zo
